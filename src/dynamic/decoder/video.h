#pragma once
// Video decoders and decode jobs. Every video stream keeps a small pool of
// FFmpeg decoders, each an open demuxer (through our own pread input, at its
// own position) and codec positioned somewhere in the stream. A decode
// request runs as `decode_work` on a pool worker: it takes the decoder best
// placed for the wanted frame (or a fresh one), seeks only when that
// decoder's position is unknown, at or past the target, or more than ten
// frames and a keyframe before it, decodes up to the target and hands the
// frame to the stream's caches (frame_cache.h).
//
// Hardware decoding goes through one VAAPI device made at start-up; its
// surfaces are copied into system memory at once and take the software
// upload path, so no cache ever holds a surface of the decoder's fixed pool.
//
// Who owns what: the stream owns its maps and store; a decoder slot belongs
// to the job that marked it `working` until the job marks it `done`; every
// selection and state change happens under the map's mutex. The reaper of
// idle decoders and the frame requests that queue jobs live with the
// playback thread; they reach this file through `decode_work`,
// the map's mutex and `video_decoder_free`.

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

extern "C" {
#include <libavutil/rational.h>
}

#include "lib/container/slot_map/lock_free_slot_map.h"
#include "lib/ffmpeg/io.h"
#include "src/dynamic/decoder/frame_cache.h"

struct AVBufferRef;
struct AVCodec;
struct AVCodecContext;
struct AVCodecParameters;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct Logger;
struct Media_File;
struct Media_Stream;
struct Media_Background_Jobs;
struct Video_Gradient_State;
struct Video_Frame_Pools;

constexpr int64_t DECODER_PTS_UNKNOWN = INT64_MIN;
// Slots of a stream's maps; slot 0 is never used, so 15 and 3 decoders.
constexpr int32_t DECODE_MAP_SLOTS = 16;
constexpr int32_t THUMBNAIL_DECODER_MAP_SLOTS = 4;
constexpr int64_t DECODER_IDLE_NS = 2000000000;

// Same values as the request states.
enum class Media_Decoder_State : uint8_t { none = 0, working = 1, done = 4 };
enum class Decode_Work_Unit_State : uint8_t { none = 0, working = 1, success = 2, fail = 3, done = 4 };

struct Media_Video_Decoder {
  std::atomic<Media_Decoder_State> state;
  AVFormatContext* format_ctx;
  AVCodecContext* codec_ctx;
  const AVCodec* codec;
  AVDictionary* codec_options;
  AVRational time_base;  // the stream's, set at every job
  Media_Input input;     // this decoder's own read position
  int32_t src_size[2];   // the stream's when the slot was initialised
  int32_t src_fmt;       // AVPixelFormat
  AVBufferRef* device_context;  // own reference to the VAAPI device, when used
  int64_t last_decoded_pts;     // DECODER_PTS_UNKNOWN: fresh, after an error or a reopen
  bool parked_for_preroll;
  AVFrame* staging_frame;
  AVFrame* transfer_frame;  // a hardware surface copied into system memory
  AVPacket* staging_packet;
  SwsContext* sws;               // conversion to the upload layout, kept between frames
  uint8_t* staging_buffer;       // the upload's packed rows, kept between frames
  int64_t staging_capacity;
  std::atomic<int64_t> time_idle;  // monotonic ns when the last job let go; the reaper sets it when 0
  bool use_hw_decoding;
  bool input_at_start;  // the demuxer has read nothing since it was opened
  int64_t last_decode_error_log;  // monotonic ns of the last logged decode error
  int64_t seeks;                  // seeks of this decoder, for tests and figures
  bool stream_info_from_load;     // its demuxer took the load's analysis (video.cpp), for tests
  // How its last frame came out, published for readers on other threads
  // (the inspector), which must not touch the codec context; unknown while
  // it has decoded nothing since it was made or reset.
  std::atomic<Video_Decoder_Kind> kind;
};

using Decoder_Handle = uint64_t;

struct Decoder_Map {
  std::mutex mutex;  // every selection, state change and freeing
  Lock_Free_Slot_Map<Decoder_Handle, Media_Video_Decoder> data;
};

bool decoder_map_init(Decoder_Map* map, int32_t slots);
// Frees every decoder and the slots; no job may still use the map.
void decoder_map_destroy(Decoder_Map* map);

// What the decoders need of the application; read-only after start-up
// except the counters.
struct Decoder_Services {
  void* user;
  const Logger* logger;
  AVBufferRef* hw_device;  // the VAAPI device made at start-up; null: none
  bool hw_available;       // cleared by `force_software_decoding`
  bool no_hwaccel;         // the program argument `ffmpeg_no_hwaccel`
  int32_t cpus;            // logical CPUs
  // Picture buffers the software decoders share (frame_pool.h). May be
  // null: each decoder keeps FFmpeg's own.
  Video_Frame_Pools* frame_pools;
  // The background-job count a project change drains; its stop and drain
  // flags end jobs at once. May be null.
  Media_Background_Jobs* background;
  // Whether the clip that asked still exists (a stale handle or a closed
  // monitor player slot does not). May be null: every clip resolves.
  bool (*clip_resolves)(void* user, uint64_t clip);
  // Posts the timeline update thread's wake semaphore. May be null.
  void (*wake_update_thread)(void* user);
};

// A video stream's decoding state: made when the media is loaded, freed with
// it. `stream` and `gradient` belong to the media file.
struct Video_Decode_Stream {
  const Media_Stream* stream;
  Video_Gradient_State* gradient;  // frame and keyframe index; may be null
  Decoder_Map decode_map;             // timeline, monitors, export
  Decoder_Map thumbnail_decoder_map;  // thumbnails
  Video_Frame_Store frames;
};

bool video_decode_stream_init(Video_Decode_Stream* video, const Media_Stream* stream, Video_Gradient_State* gradient,
                              GFX_Context* gfx, const Logger* logger, const char* file_name);
void video_decode_stream_release(Video_Decode_Stream* video);

// One decode request. The requester fills it and queues `decode_work`; the
// job writes `state` in place, last, with release order.
struct Decode_Work_Unit {
  std::atomic<Decode_Work_Unit_State> state;
  Media_File* media;
  Video_Decode_Stream* video;  // the stream named by `stream_index`
  int32_t stream_index;
  uint64_t clip;
  int64_t key_pts;     // canonical pts: the key the frame is cached under
  int64_t target_pts;  // what the decoder decodes up to
  Decoder_Map* decoder_map;
  Frame_LRU* target_cache;
  Frame_LRU* keyframe_cache;  // null unless nearest frames were allowed
  std::atomic<bool> cancelled;
  bool preroll;
  bool backwards;
  const Decoder_Services* services;
};

// The job procedure (a `Pool_Task_Procedure` body): the data is the unit.
void decode_work(Decode_Work_Unit* unit);

// Chooses a decoder for target `x` (one second = `second` in the stream's
// time base) and marks it `working`; 0 when none can be had. The caller
// holds the map's mutex.
Decoder_Handle decoder_allocate(Decoder_Map* map, int64_t x, int64_t second, bool preroll);

// Opens the codec of a decoder: VAAPI when allowed and available, software
// otherwise.
bool video_decoder_open(Media_Video_Decoder* d, const AVCodecParameters* params, bool allow_hardware,
                        const Decoder_Services* services);
// Reopens the demuxer from the file's start; the position becomes unknown.
bool decoder_reopen_input(Media_Video_Decoder* d, const Media_File* media, const Logger* logger);

struct Decode_Range_Result {
  bool got;
  int32_t error;
};
Decode_Range_Result video_decode_frame_range(Media_Video_Decoder* d, Video_Decode_Stream* video, int64_t x,
                                             Decode_Work_Unit* unit);

// Frees one decoder's FFmpeg objects; the slot becomes fresh.
void video_decoder_free(Media_Video_Decoder* d);

// Idle decoders taken out of their maps, freed together on a worker so that
// no frame or update pass waits for FFmpeg's teardown.
constexpr int32_t DECODER_BATCH_MAX = 512;
constexpr int32_t DECODER_REAP_PER_STREAM = 16;
constexpr int64_t DECODER_REAP_INTERVAL_NS = 250'000'000;

struct Decoder_Remains {
  AVFormatContext* format_ctx;
  AVCodecContext* codec_ctx;
  AVDictionary* codec_options;
  AVBufferRef* device_context;
  AVFrame* staging_frame;
  AVFrame* transfer_frame;
  AVPacket* staging_packet;
  SwsContext* sws;
  uint8_t* staging_buffer;
  Media_File* media;  // kept from release (a counted in-flight task) until freed
};

struct Decoder_Batch {
  Decoder_Remains items[DECODER_BATCH_MAX];
  int32_t count;
};

// Under the map's mutex: a decoder slot nobody works with starts its idle
// time at `now`; one idle for DECODER_IDLE_NS or more leaves the map (its
// slot freed, generation advanced) into `*batch`, at most
// DECODER_REAP_PER_STREAM a call and while the batch has room. The batch is
// made with the first decoder that leaves: a pass with none idle allocates
// nothing. Returns how many left.
int32_t decoder_map_reap_idle(Decoder_Map* map, Media_File* media, int64_t now, std::unique_ptr<Decoder_Batch>* batch);
// Frees the batch's decoders and lets their media go (any thread).
void decoder_batch_free(Decoder_Batch* batch);
// The pass over the video streams of `media` (loaded, not being removed).
void media_reap_idle_decoders(std::span<Media_File* const> media, int64_t now, std::unique_ptr<Decoder_Batch>* batch);

// Frame rate as an integer, 15 when below 1 or invalid.
int32_t decoder_integer_rate(const Media_Stream* stream);
