#pragma once
// The export as the editor sees it: the job record and its sources, the
// ring of frames the frame loop composes for it, start and quit.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>

#include "lib/platform/futex.h"
#include "src/dynamic/encoder/gpu_frames.h"
#include "src/dynamic/encoder/render_job.h"
#include "src/dynamic/encoder/timeline_audio.h"
#include "src/dynamic/graphics/graphics.h"

struct Pool_Task;
struct Worker_Pool;
struct Platform_State;
struct Asset_Cache;
struct Document_Snapshots;
struct Frame_Requests;
struct Logger;
struct App_Config;
struct Platform_Folders;
struct Project_Files;
struct Timeline_Document;

constexpr int64_t ENCODER_COMPOSITE_RING_SIZE = 256;

// One export frame the export thread wants composed, with the readback
// record the backend fills.
struct Encoder_Composite_Entry {
  GFX_Texture target;
  const GFX_Composite_Layer* layers;
  int64_t layer_count;
  const GFX_Composite_Effect* effects;
  int64_t effect_count;
  GFX_Texture_Readback_Request* readback;
  bool apply_srgb;
  GFX_Texture planar_target;
  GFX_Texture copy_source;  // the picture as it is; see GFX_Composite_Request
};

// Export thread -> frame. The export thread writes an entry, then advances
// `write` (release); the frame reads up to `write` and advances `read`, and
// once the GPU frame holding them has been recorded, `rendered` to `read`.
struct Encoder_Composite_Ring {
  Encoder_Composite_Entry entries[ENCODER_COMPOSITE_RING_SIZE];
  std::atomic<uint64_t> read;
  std::atomic<uint64_t> write;
  std::atomic<uint64_t> rendered;
};

// Export thread: false when the ring is full; `position` (may be null) gets
// the entry's place, which `rendered` passes once the frame drew it.
bool encoder_composite_ring_push(Encoder_Composite_Ring* ring, const Encoder_Composite_Entry& e,
                                 uint64_t* position = nullptr);
// Frame: moves up to `max` pending entries, oldest first, into `out` as
// composite requests; returns how many.
int64_t encoder_composite_ring_take(Encoder_Composite_Ring* ring, GFX_Composite_Request* out,
                                    int64_t max);
// Frame, after the GPU frame was recorded: the entries taken are drawn.
void encoder_composite_ring_rendered(Encoder_Composite_Ring* ring);

enum class Script_Render_State : uint8_t { idle, video, audio, muxing, done, failed };

// What the export needs of the editor above it; any slot may be null.
struct Encoder_Services {
  void* user;
  // Shows an already translated text in the status bar.
  void (*status_message)(void* user, const char* message);
};

// The export as the editor holds it: the one job record, the sources it
// reads and what the render actions need besides.
struct Export_State {
  Render_Job job;
  Render_GPU_Frames frames;
  Render_Timeline_Audio audio;
  std::atomic<bool> encoder_probe_started;  // the probe task began on its worker
  std::atomic<bool> encoder_probe_done;     // the encoder support probe finished
  Encoder_Support support;  // written by the probe before `encoder_probe_done`
  // Set when the program quits: the export's waits for the frame loop end.
  std::atomic<bool> quitting;
  std::string target_path;  // the output file the next export writes
  bool overwrite;           // replace an existing output file; else a free name is taken
  Encoder_Open_Proc open_video;  // the exports' encoder open; null: avcodec_open2
  // Set once at start-up.
  Encoder_Services services;
  const Logger* logger;
};

inline bool export_running(const Export_State* e) {
  return e->job.stage.load(std::memory_order_acquire) != Render_Stage::idle;
}

// The export as the script commands and the timeline name it: the running
// pass, else the outcome of the last export (idle after a cancel).
Script_Render_State export_script_state(const Export_State* e);

// What the probe found, as far as it has finished (`ready` false before).
Encoder_Support encoder_support_of(const Export_State* e);
// The settings an export uses: the stored ones with the encoder kind and bit
// depth made to fit what this computer has. The document keeps the choice.
Render_Settings encoder_effective_settings(const Export_State* e, const Render_Settings& stored);

// Pool task queued at start-up (`data`: the Export_State): finds which
// encoders this machine has and then sets `encoder_probe_done`.
void encoder_thread_probe_support(Pool_Task* task);

// What an export starts from, gathered by the render action.
struct Export_Start {
  Render_Config config;
  Document_Snapshots* snapshots;
  Asset_Cache* registry;
  GFX_Context* gfx;
  Encoder_Composite_Ring* ring;
  const Frame_Requests* requests;  // the decoders and media to copy from
  Worker_Pool* pool;               // the application pool
  Platform_State* platform;        // woken when a frame is queued
};

// Starts the export on the application pool; `stage` is a video stage from
// here on, so a status read right after tells the export runs. False (and
// nothing started) when an export runs or no snapshot is published yet.
bool encoder_export_start(Export_State* e, const Export_Start& start);
// The program quits: stops a running export at once.
void encoder_export_quit(Export_State* e);

// A render needs at least one live clip on the timeline.
bool render_timeline_has_clips(const Timeline_Document* doc);

// The path without a final ".mov", ".mp4", ".MOV" or ".MP4".
std::string encoder_strip_extension(std::string_view path);
// Splits a picked output path into the export's name (extension stripped)
// and folder (`render_filename`, `render_dir`).
void encoder_output_path_set(Project_Files* files, const std::string& path);
// The folder an export writes to: the chosen folder, else the project's
// folder with the relative output folder, else the default output folder,
// else documents/exports/<local date>.
std::string encoder_compute_target_dir(const Project_Files* files, const App_Config* config,
                                       const Platform_Folders* folders);
// The file an export writes: `name` (extension stripped; "untitled_output"
// when empty) with `extension` in `folder`, which is made. Unless
// `overwrite`, a taken name becomes "name (1).mp4", "name (2).mp4", ...
std::string encoder_resolve_target_path(const std::string& folder, const std::string& name, const char* extension,
                                        bool overwrite);
// The last frame of the render range: the set end, else the last frame that
// starts before the timeline's end (0 for an empty timeline or no rate).
uint32_t encoder_range_end_frame(bool end_set, uint32_t end_frame, int64_t timeline_end_ns, int64_t fps);
