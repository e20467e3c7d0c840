#pragma once
// One export: composed RGBA frames in, an MP4 or MOV file out. The video
// pass encodes into chunk files (chunks.h) so the export can be rewound to
// any chunk start; the audio pass mixes the range into "mixdown.f32" and
// encodes it to AAC; the mux writes both into the target.
//
// The job runs on one worker thread. Frames and audio come through
// procedure tables, so the job never reads the live document: the editor's
// sources read the frame's published snapshot.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "lib/platform/futex.h"
#include "src/dynamic/encoder/candidates.h"
#include "src/dynamic/encoder/progress.h"

struct Logger;
struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

enum class Render_Stage : int64_t { idle, video_empty, video_waiting, video_ready, audio, muxing };

enum class Encoder_Failure : uint8_t {
  none,
  encoder_open,
  encoder_resolution,
  encoder_error,
  out_of_memory,
  output_write,
  media_unavailable,
  stalled,
  gpu_stalled,
};
const char* encoder_failure_name(Encoder_Failure f);
// The failure's English message (may hold a line break) and the hint of
// what to try, both catalogue ids; empty for `none`.
struct Encoder_Failure_Text {
  const char* message;
  const char* hint;
};
Encoder_Failure_Text encoder_failure_text(Encoder_Failure f);

// Bit n is the note of value n, the order the render status lists them in
// and a user meets them: the encoder first, audio last.
enum Encoder_Warning : uint32_t {
  ENCODER_NOTE_FALLBACK = 1u << 0,   // the chosen encoder failed; another one rendered
  ENCODER_NOTE_EIGHT_BIT = 1u << 1,  // 10 bits were asked for, the encoder gave 8
  ENCODER_NOTE_SOFTWARE = 1u << 2,   // a value of the enumeration; no encoder here raises it
  ENCODER_NOTE_LOW_DISK = 1u << 3,
  ENCODER_NOTE_NO_AUDIO = 1u << 4,
};
constexpr int32_t ENCODER_NOTE_COUNT = 5;
// The note's text for the status bar and the Render panel, a catalogue id;
// empty for anything but one ENCODER_NOTE_* bit that is raised.
const char* encoder_note_text(uint32_t note);

struct Render_Result {
  bool has_result;
  int64_t finished_at_ns;  // wall clock (UTC)
  int64_t video_ns, audio_ns, mux_ns;
  int64_t length_ns;
  int64_t output_size;
  std::string encoder_name;
  int32_t encoder_row;          // of ENCODER_CANDIDATES, -1 before one opened
  Encoder_Speed speed_preset;   // the speed the encoder ran at
  Encoder_Failure failure;
  std::string detail;
  uint32_t warnings;
};

enum class Render_Frame_Status : uint8_t { ready, waiting, failed };

// How a frame's pixels are laid out, tightly packed rows: `rgba` width * 4
// bytes a row, sRGB; `nv12` the luma rows, then height / 2 rows of
// interleaved Cb and Cr, limited-range BT.709.
enum class Render_Frame_Layout : uint8_t { rgba, nv12 };

// Where the frames come from. `frame` fills `pixels` (room for width *
// height * 4 bytes) with the composed picture of absolute frame `index` in
// `layout` and says `ready`; `waiting` when the picture is not there yet
// (the job asks again for the same frame, or after a rewind for another
// one); `failed` ends the export with `failure` (preset to
// `media_unavailable`) and the text in `error`. `layout` is set before the
// job runs.
struct Render_Frame_Source {
  void* user;
  Render_Frame_Status (*frame)(void* user, uint32_t index, uint8_t* pixels, int64_t size, std::string* error,
                               Encoder_Failure* failure);
  Render_Frame_Layout layout;
};

// Where the audio comes from: adds `count` (<= 4096) interleaved stereo
// frames at `rate` starting at `start_ns` into `out` (zeroed by the caller).
// Null `mix` exports without audio.
struct Render_Audio_Source {
  void* user;
  void (*mix)(void* user, float* out, int32_t count, int32_t rate, int64_t start_ns);
};

// Who hears of a new note: the editor draws a frame to show it. Any thread.
struct Render_Notify {
  void* user;
  void (*changed)(void* user);
};

// What the job's sources hold (frames in flight, the document snapshot) is
// let go before the job goes idle: from then on the next export may set the
// sources up again.
struct Render_Sources_End {
  void* user;
  void (*end)(void* user);
};

struct Render_Config {
  std::string target_path;  // ".mp4" or ".mov"; the folder must exist
  int32_t width, height;    // even
  int32_t frame_rate;       // whole frames per second, >= 1
  uint32_t begin_frame;     // inclusive
  uint32_t end_frame;       // inclusive
  Render_Settings settings;  // codec, encoder, rate control and the advanced options
  Encoder_Support support;   // what the start-up probe found
  int32_t audio_sample_rate;  // < 1: 48000
  int64_t audio_bitrate;      // < 1: 192000
  bool overwrite;             // false: an existing target fails the export
  float bits_per_pixel;       // of the estimated video size (disk check); 0: the encoder's rate alone
  Encoder_Open_Proc open_video;  // null: avcodec_open2
  AVBufferRef* hw_device;        // the VAAPI device the application keeps past every export; null: none
};

struct Render_Job {
  Render_Config config;
  Render_Frame_Source frames;
  Render_Audio_Source audio;
  Render_Notify notify;  // null `changed`: nobody
  Render_Sources_End sources_end;  // null `end`: nothing to let go
  const Logger* logger;

  std::atomic<Render_Stage> stage;
  Render_Result result;
  // The notes of the running export (encoder_add_note); other threads read
  // them for the render status.
  std::atomic<uint32_t> notes;
  // Notes raised and not yet shown: the application thread takes them to
  // the status bar, so each shows once per export however often it is raised.
  std::atomic<uint32_t> notes_status_pending;
  // Set with the recorded failure, once `result` holds it: the editor takes
  // one to show "Render failed: ..." in the status bar and the other to open
  // the failure popup once the job is idle and no other popup is open.
  std::atomic<bool> failure_status_pending;
  std::atomic<bool> failure_popup_pending;
  std::atomic<int64_t> start_ns;
  std::atomic<int64_t> paused_ns;
  // From the start to the first frame the encoder can take (its set-up),
  // and when the audio or mux stage began; for the remaining-time estimates.
  std::atomic<int64_t> video_setup_ns;
  std::atomic<int64_t> stage_start_ns;
  std::atomic<uint32_t> read_idx;
  Wait_Word pause;
  std::atomic<uint32_t> cancel;
  std::atomic<uint32_t> rewind_requested;
  std::atomic<uint32_t> rewind_chunk;
  // Free space of the target's folder, read at the start and with each
  // progress line (the Render panel shows them).
  std::atomic<bool> low_disk;
  std::atomic<int64_t> disk_free_mib;
  std::atomic<int64_t> disk_needed_mib;
  Render_Timing timing;  // of the video pass; job thread only

  std::string chunk_folder;  // private, made at start (mkdtemp in the target's folder)
  uint32_t chunk_packet_limit;
  std::mutex chunk_mutex;
  std::vector<uint32_t> chunk_start_frames;  // under chunk_mutex
  uint32_t next_chunk_start_frame;           // under chunk_mutex
  std::atomic<uint32_t> chunk_count;
  std::atomic<uint32_t> chunks_muxed;
  std::vector<uint8_t> chunk_buffer;
  uint32_t chunk_packets;
  uint32_t chunk_start_frame;
  int64_t max_reorder;

  AVCodecContext* video_context;
  Encoder_Opened opened;  // the configuration that opened, for the reopen after a rewind
  AVFrame* encoder_frame;
  AVFrame* surface_frame;  // the encoder frame uploaded, for a VAAPI encoder
  AVPacket* video_packet;
  SwsContext* sws_context;  // from the frames' layout
  std::vector<uint8_t> pixel_buffer;

  AVCodecContext* audio_context;
  std::vector<uint8_t> audio_packets;  // chunk record layout
  uint32_t audio_packet_count;
  int32_t audio_sample_rate;
  std::atomic<int64_t> audio_done;
  int64_t audio_total;
};

// Runs one whole export on the calling thread; the result is in
// `job->result` (has_result false after a user cancel). `stage` is idle
// again on return.
void render_job_run(Render_Job* job);

// Logs a failure, records the first one of the export (raising the two
// failure flags) and stops it.
void encoder_fail(Render_Job* job, Encoder_Failure failure, const std::string& detail);
// Records a compromise the export made (ENCODER_NOTE_* bits); a note
// already recorded in this export is not raised for the status bar again.
void encoder_add_note(Render_Job* job, uint32_t notes);
// A failure detail as the result keeps it: at most 512 bytes, whole characters.
std::string encoder_detail_cut(const std::string& detail);

// Render actions, from any thread.
void render_toggle_pause(Render_Job* job);
void render_cancel(Render_Job* job);
// Asks for a rewind to the chunk holding `frame`; false when the frame is
// not encoded yet, the job is not in its video pass, or a rewind is pending.
bool render_request_rewind(Render_Job* job, uint32_t frame);

// The chunk index holding `frame`, or -1 (under the chunk mutex).
int64_t render_frame_list_index(Render_Job* job, uint32_t frame);
