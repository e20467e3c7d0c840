#pragma once
// The frame index and colour strip builder: one pass over a video stream
// that records every packet's time and position (the index the decoders
// seek with) and decodes only the keyframes, scaled to 8 x 8, into one
// average colour per frame (the strip drawn along video clips). Frames
// between keyframes are interpolated, the strip is smoothed, and both
// results go to the media cache files through `Video_Gradient_Services`.
//
// This file never opens a path: the services hand it an input that is
// already open (through the media layer's own I/O in the editor), and the
// decode takes that context and a stream index. Sizes claimed by the file
// are bounded (a day of frames at most) and a rate with a zero denominator
// means no strip.
//
// Also here, shared with the waveform builder: the split of a range of work
// over short-lived threads (`spmd_for_ranges`) and the pending-job count
// that a project change drains.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/dynamic/media/cache.h"

struct AVFormatContext;
struct Logger;

// A claimed duration past a day counts as a day; at most a day at 240 fps
// of frames, strip colours or index entries (about 500 MB of index).
constexpr int64_t GRADIENT_DURATION_MAX_US = 24ll * 3600 * 1000000;
constexpr int64_t GRADIENT_FRAMES_MAX = 24ll * 3600 * 240;
// Smoothing: three box passes of 49 positions, split in ranges of this many.
constexpr int32_t GRADIENT_SMOOTH_RADIUS = 24;
constexpr int64_t GRADIENT_SMOOTH_GRAIN = 4096;

// Colour word: red in bits 24-31, green 16-23, blue 8-15, 0xFF below; 0 for
// a position not written yet.
constexpr uint32_t gradient_pack(uint32_t r, uint32_t g, uint32_t b) {
  return (r & 0xFF) << 24 | (g & 0xFF) << 16 | (b & 0xFF) << 8 | 0xFF;
}

// ---- the frame index

// One packet of the stream. The index (`Video_Frame_Index`) and its entries
// are the records the "ifi" cache file stores (cache.h).
using Video_Frame_Entry = Media_Frame_Index_Entry;

// Packet flags as the demuxer sets them.
constexpr uint32_t GRADIENT_PACKET_KEY = 1u << 0;
constexpr uint32_t GRADIENT_PACKET_DISCARD = 1u << 1;
constexpr int64_t GRADIENT_NO_PTS = INT64_MIN;  // AV_NOPTS_VALUE

// Appends one demuxed packet of the stream: its pts (else its dts; a packet
// with neither is ignored), kept unless flagged for discard at or after
// `start_time`; a keyframe also enters `keyframes`.
void gradient_collect_packet(Video_Frame_Index* index, int64_t pts, int64_t dts, int64_t position, uint32_t flags,
                             int64_t start_time);
// After the last packet: sorts by pts, gives each keyframe its position and
// finds the start index.
void gradient_index_finish(Video_Frame_Index* index);

// ---- the colour strip

// Frames of the strip: duration x rate, at least 1; 0 (no strip) without a
// duration or a usable rate. The duration is bounded to a day, the count to
// GRADIENT_FRAMES_MAX.
int64_t gradient_frame_count(int64_t duration_us, int32_t rate_num, int32_t rate_den);
// The strip position of a frame time: seconds (at least 0) x rate,
// truncated, at most n - 1.
int64_t gradient_frame_position(int64_t pts, int32_t time_base_num, int32_t time_base_den, int32_t rate_num,
                                int32_t rate_den, int64_t n);
// Weighted mean of packed RGBA pixels: vivid, bright pixels weigh most
// (max x saturation + 0.01), grey and dark ones little.
uint32_t gradient_average_rgba(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride);

// A strip being written position by position.
struct Gradient_Strip {
  std::vector<uint32_t> colours;  // n words, 0 where nothing was written
  int64_t last;                   // the position written last; -1 before any
};
void gradient_strip_init(Gradient_Strip* strip, int64_t n);
// Stores a colour; a forward jump of 2 or more interpolates the positions
// between, a step back only overwrites. Returns the lowest position changed.
int64_t gradient_strip_put(Gradient_Strip* strip, int64_t position, uint32_t colour);
// Positions after the one written last repeat its colour.
void gradient_strip_fill_tail(Gradient_Strip* strip);

// Three box passes of radius 24 (running sums), each split over threads;
// strips of fewer than 3 colours stay as they are. `cpus` 0 reads the
// process's CPU count.
void gradient_smooth(uint32_t* colours, int64_t n, int32_t cpus = 0);

// ---- splitting work over threads

using Spmd_Body = void (*)(void* data, int32_t worker, int64_t begin, int64_t end);
// Workers for n items: n / grain, at least 1, at most cpus - 1 (0 when the
// count is unknown); below 2 the caller runs the whole range itself.
int32_t spmd_worker_count(int64_t n, int64_t grain, int32_t cpus);
// Calls body over [0, n) split in equal half-open ranges, one per new
// thread, and returns when all are done. `cpus` 0 reads the process's CPU
// count (sched_getaffinity).
void spmd_for_ranges(int64_t n, Spmd_Body body, void* data, int64_t grain, int32_t cpus = 0);

// ---- cache payloads

// The payload after the 32-byte header of an "ifi" file (start time, last
// frame time, start index, count, entries) and of a "ubr" file (count,
// colours), little-endian. Reading checks every count against the bytes.
std::vector<uint8_t> gradient_index_serialise(const Video_Frame_Index* index);
bool gradient_index_deserialise(const uint8_t* bytes, size_t size, Video_Frame_Index* out);
std::vector<uint8_t> gradient_strip_serialise(const uint32_t* colours, int64_t n);
bool gradient_strip_deserialise(const uint8_t* bytes, size_t size, std::vector<uint32_t>* out);

// ---- the build

// A video stream's index and strip as the interface and the decoders read
// them. The builder publishes: colours below `frames_ready` are stored
// before the count (release); `strip` and `total_frames` are set before the
// build decodes and stay until the stream is released; `index` is read only
// once `intraframe_ready` is set.
struct Video_Gradient_State {
  std::unique_ptr<std::atomic<uint32_t>[]> strip;
  int64_t strip_capacity;  // set with `strip`, by the build that allocates it
  std::atomic<int64_t> total_frames;
  std::atomic<int64_t> frames_ready;
  std::atomic<bool> gradient_ready;
  Video_Frame_Index index;
  std::atomic<bool> intraframe_collect_claimed;  // one build at a time makes the index
  std::atomic<bool> intraframe_ready;
  int64_t gpu_offset;  // the graphics side's: the first colour in the GPU colour-strip buffer
};

// The colours readable now (up to `frames_ready`).
std::vector<uint32_t> gradient_strip_snapshot(const Video_Gradient_State* state);

struct Video_Gradient_Services {
  void* user;
  // Opens the media and reads its stream information; null on failure.
  AVFormatContext* (*open_input)(void* user);
  void (*close_input)(void* user, AVFormatContext* input);
  // Shutdown, a drain, the media's removal or no one wanting it; may be null.
  bool (*cancelled)(void* user);
  void (*request_redraw)(void* user);  // may be null
  // The media cache files; any may be null (no cache). The loader fills
  // what it finds: an index (true in *index_loaded) and a strip (true in
  // *strip_loaded).
  void (*cache_load)(void* user, Video_Frame_Index* index, bool* index_loaded, std::vector<uint32_t>* strip,
                     bool* strip_loaded);
  bool (*cache_write_index)(void* user, const Video_Frame_Index* index);
  bool (*cache_write_strip)(void* user, const uint32_t* colours, int64_t n);
  // The index is ready: record the earliest keyframes (under the stream's
  // lock); may be null.
  void (*index_ready)(void* user, const Video_Frame_Index* index);
};

struct Video_Gradient_Job {
  Video_Gradient_Services services;
  const Logger* logger;
  std::string media_name;  // as in log lines
  int32_t stream_index;    // the stream's index in its file
  int64_t duration_us;     // the container's
  int32_t frame_rate_num, frame_rate_den;  // the stream's average rate
  int64_t last_frame_pts;                  // kept in the index as the stream holds it
  Video_Gradient_State* out;
  std::atomic<bool>* video_gradient_data_changed;  // may be null
  int32_t cpus;  // for smoothing; 0 reads the process's count
};

enum class Video_Gradient_Result : uint8_t {
  built,           // strip (and index when this build made it) built
  cache_hit,       // both came from the cache files
  index_built,     // the strip was cached, the index was read from the packets
  no_duration,     // no strip without a duration or a rate
  open_failed,
  decoder_failed,  // no decoder, or it would not open
  cancelled,
};

// The whole build of one video stream (the pool task's body; the caller
// does the job-end accounting).
Video_Gradient_Result media_generate_video_gradient(Video_Gradient_Job* job);

// What one decode pass over an open input does and gives.
struct Video_Gradient_Decode {
  AVFormatContext* input;  // open, stream information read
  int32_t stream_index;
  int64_t frames;        // strip length n; 0: no strip, packets only
  int32_t rate_num, rate_den;  // frames per second of the strip; 0/0: the stream's average
  bool collect;          // build the frame index
  bool (*cancelled)(void* user);  // may be null
  void* user;
  // Called after every decoded frame with the strip so far, the lowest
  // position changed and the new ready count; may be null.
  void (*progress)(void* user, const Gradient_Strip* strip, int64_t changed_from, int64_t ready, int64_t decoded);
  const Logger* logger;

  Gradient_Strip strip;      // before smoothing, tail filled
  Video_Frame_Index index;   // finished when `reached_end`
  int64_t decoded;           // keyframes decoded
  bool reached_end;          // the input was read to its end
  bool decoder_failed;
  std::string error;         // the FFmpeg error of a failed decoder open
};
// Decodes the keyframes of the stream into the strip and, when collecting,
// reads every packet into the index. The input is read to its end (or as
// far as it can be read) and its other streams are set to be discarded, so
// it serves this pass only. False when the decoder failed (`error` holds
// FFmpeg's text; empty when there is no decoder for the codec).
bool gradient_decode(Video_Gradient_Decode* d);

// ---- background jobs of the stream builders

// The count of queued or running builder jobs and the drain of a project
// change. The drain waits on the count itself, so a job that ends just
// before or after the drain starts can never leave the next drain a stale
// wake-up.
struct Media_Background_Jobs {
  std::atomic<int32_t> pending;
  std::atomic<bool> draining;  // builders treat it as a cancel
  std::atomic<bool> stop;      // shutdown
};
void media_stream_job_queued(Media_Background_Jobs* jobs);
// The last step of every exit of a builder job.
void media_stream_job_done(Media_Background_Jobs* jobs);
// Blocks until no builder job is pending; jobs see `draining` meanwhile.
void media_background_jobs_wait(Media_Background_Jobs* jobs);
