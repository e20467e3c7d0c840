#pragma once
// The waveform builder: decodes an audio stream once, feeds each channel
// through a multiwave processor (one point per `waveform_base_ratio` sample
// frames), merges the channels into one waveform while it runs, and stores
// the result in the stream's "mw" cache file, which the next build (or load)
// reads instead.
//
// It reaches the file only through `Waveform_Services`: the opener hands it
// an input whose stream information has been read (the media layer's own
// I/O in the editor), so this file never opens a path itself.

#include <atomic>
#include <cstdint>
#include <string>

#include "lib/multiwave/multiwave.h"
#include "src/dynamic/media/cache.h"

struct AVFormatContext;
struct Logger;

// Source sample frames per point of every waveform.
constexpr int64_t waveform_base_ratio = 400;

// An audio stream's waveform. The builder writes it on a pool worker; the
// interface reads it on the application thread: while a build runs through
// `waveform_processor` and the first `waveform_points_built` points of its
// product (written before the count is stored, release), once ready through
// `waveform`.
struct Audio_Waveform {
  Multiwave waveform;  // the finished waveform (when `waveform_ready`)
  std::atomic<Multiwave_Processor*> waveform_processor;  // the merged result while building, else null
  std::atomic<int64_t> waveform_points_built;             // points of that product readable now
  std::atomic<int32_t> waveform_total_frames;            // the points the waveform will have
  std::atomic<bool> waveform_ready;
  std::atomic<bool> mw_ready;
  // The arrays of that product, set before `waveform_processor` is
  // published. Readers on other threads take points through these alone:
  // the build moves the product's vectors into `waveform` when it ends
  // (their storage stays with the stream), so the vectors themselves change
  // under a reader.
  const uint16_t* building_peak;
  const uint16_t* building_rms;
  const uint8_t* building_low;
  const uint8_t* building_high;
  int64_t building_size;
  // The graphics side's (application thread): the first point in the GPU
  // waveform buffer and the points already uploaded there.
  int64_t waveform_gpu_offset;
  int64_t waveform_gpu_uploaded;
};

struct Waveform_Services {
  void* user;
  // Opens the media and reads its stream information; null on failure.
  AVFormatContext* (*open_input)(void* user);
  // Closes what open_input returned (and its I/O).
  void (*close_input)(void* user, AVFormatContext* input);
  // The build should stop (shutdown, removal); may be null.
  bool (*cancelled)(void* user);
  // Asks the interface to draw again; may be null.
  void (*request_redraw)(void* user);
};

struct Waveform_Job {
  Waveform_Services services;
  const Logger* logger;
  std::string media_name;  // as in log lines (media_cache_media_name)
  Media_Cache_Folders cache_folders;
  Media_Cache_Source cache_source;  // its stream index is the stream built
  Audio_Waveform* out;
  std::atomic<bool>* waveform_data_changed;  // the interface rebuilds its copies; may be null
};

enum class Waveform_Result : uint8_t { built, cache_hit, too_short, open_failed, cancelled };

// Builds (or reads from the cache) the waveform of one audio stream.
Waveform_Result media_generate_waveform(Waveform_Job* job);

// Limits for sizes claimed by a file: a duration past a day counts as a day,
// and a stream whose points for all channels would pass this count is
// refused (a crafted header must not allocate gigabytes).
constexpr int64_t WAVEFORM_DURATION_MAX_US = 24ll * 3600 * 1000000;
constexpr int64_t WAVEFORM_POINTS_MAX = int64_t(1) << 26;
