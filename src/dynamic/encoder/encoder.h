#pragma once
// The export as the frame sees it. The encoder is not built yet: no export
// ever runs.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>
#include <string>
#include <string_view>

#include "lib/platform/futex.h"
#include "src/dynamic/graphics/graphics.h"

struct Pool_Task;
struct Logger;
struct App_Config;
struct Platform_Folders;
struct Project_Files;

constexpr int64_t ENCODER_COMPOSITE_RING_SIZE = 256;

// One export frame the export thread wants composed.
struct Encoder_Composite_Entry {
  const GFX_Composite_Layer* layers;
  int64_t layer_count;
  bool apply_srgb;
  GFX_Texture planar_target;
};

// Export thread -> frame. The export thread writes an entry, then advances
// `write` (release); the frame reads up to `write` and advances `read`.
struct Encoder_Composite_Ring {
  Encoder_Composite_Entry entries[ENCODER_COMPOSITE_RING_SIZE];
  std::atomic<uint64_t> read;
  std::atomic<uint64_t> write;
};

// Export thread: false when the ring is full.
bool encoder_composite_ring_push(Encoder_Composite_Ring* ring, const Encoder_Composite_Entry& e);
// Frame: moves up to `max` pending entries, oldest first, into `out` as
// composite requests; returns how many.
int64_t encoder_composite_ring_take(Encoder_Composite_Ring* ring, GFX_Composite_Request* out,
                                    int64_t max);

enum class Script_Render_State : uint8_t { idle, video, audio, muxing, done, failed };

// What the export needs of the editor above it; any slot may be null.
struct Encoder_Services {
  void* user;
  // Shows an already translated text in the status bar.
  void (*status_message)(void* user, const char* message);
};

struct Export_State {
  Script_Render_State state;  // idle: no export runs
  uint32_t frame_counter;
  // Written by the export job, read by the frame's actions.
  std::atomic<bool> encoder_probe_done;  // the encoder support probe finished
  std::atomic<uint32_t> first_frame;     // the export's first frame
  std::atomic<uint32_t> next_frame;      // the frame being produced now
  std::atomic<int64_t> start_ns;         // clock_monotonic_ns at the export's start
  // Frames at which the export's chunks start, ascending; under the lock.
  std::mutex frame_list_lock;
  std::vector<uint32_t> frame_list;
  // The export thread's controls, written by the render actions: it waits
  // on `pause` while it is 1; `cancel` and `rewind_requested` are read at its
  // next frame (`rewind_chunk` is the frame-list index to restart from).
  Wait_Word pause;
  std::atomic<int32_t> cancel;
  std::atomic<int32_t> rewind_requested;
  std::atomic<int64_t> rewind_chunk;
  std::string target_path;  // the output file the next export writes
  // Set once at start-up.
  Encoder_Services services;
  const Logger* logger;
};

inline bool export_running(const Export_State* e) {
  return e->state == Script_Render_State::video || e->state == Script_Render_State::audio ||
         e->state == Script_Render_State::muxing;
}

// Pool task queued at start-up: finds which encoders this machine has.
void encoder_thread_probe_support(Pool_Task* task);

// Starts the export on the application pool. The export is not built yet:
// says so and starts nothing.
void encoder_export_start(Export_State* e);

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
