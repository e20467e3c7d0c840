#pragma once
// Playing audio at another speed, whatever engine does it: Rubber Band
// (R3 engine, real-time mode) for `spectral`, sonic for `speech` and
// `varispeed`. All audio is interleaved stereo float; counts of frames are
// stereo frames. A context belongs to one thread at a time.
//
// Use: `stretch_init` (reset), then the preroll (push the
// `stretch_preroll_frames` input frames that begin at the source position
// the first output must play, then `stretch_output_seek`), then steady state
// (push about ratio x N frames, `stretch_process` N frames). The engine keeps
// the preroll's worth of input ahead of what it plays: its own look-ahead
// and a small reserve, so that output that comes a hop at a time never runs
// dry in mid-stream. The sonic engines need no preroll.

#include <cstdint>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}
struct sonicStreamStruct;

// Also the type of the user setting; the file's values, so never reordered.
enum class Playback_Stretch_Mode : uint8_t { spectral, speech, varispeed };

// A stored value outside the enumeration (a hand-edited settings file) plays
// as `spectral`.
Playback_Stretch_Mode stretch_mode_valid(Playback_Stretch_Mode mode);

struct Stretcher {
  sonicStreamStruct* stream;  // null when none
  int32_t sample_rate;
  // `varispeed` runs one mono stream per channel: sonic 0.2 resamples
  // interleaved stereo wrongly (a 440 Hz tone at rate 2 comes out at 480 Hz),
  // mono rightly. Then `stream` is the left channel's.
  sonicStreamStruct* right;
};

struct Lib_Context {
  int32_t sample_rate;  // the rate the engine was made for
  bool active;          // the owner routes audio through this context
  bool primed;          // the preroll is in: output may come
  Playback_Stretch_Mode engine;
  // Rubber Band's preferred start pad (input frames) and start delay
  // (output frames) at the last ratio handed to it.
  int64_t input_latency_frames;
  int64_t output_latency_frames;
  RubberBand::RubberBandStretcher* handle;  // null when no spectral engine exists
  std::vector<float> source_fifo;           // input queued for the spectral engine
  Stretcher speech;                         // the sonic stream of `speech` and `varispeed`
  // Spectral output already made and not yet handed out, and how much of
  // the engine's next output is its start-up delay, to be dropped.
  std::vector<float> output;
  int64_t output_head;  // floats of `output` already handed out
  int64_t discard_frames;
  double time_ratio;  // input frames per output frame last handed to the engine
  std::vector<float> planar[2];  // one channel each, for the engines that take them apart
  int64_t handles_created;  // spectral engines made by this context
};

// Creates the engine, or resets it: a spectral engine at the same rate is
// reset, not made again. Always sets `sample_rate`, empties the queues and
// clears `active` and `primed`.
void stretch_init(Lib_Context* context, int32_t sample_rate, Playback_Stretch_Mode engine);
// Frees the engines and the queues; the context can be initialised again.
void stretch_destroy(Lib_Context* context);
// Queues input (`float_count` / 2 frames). Without a sonic stream the input
// of `speech` and `varispeed` is dropped.
void stretch_push_source(Lib_Context* context, const float* frames, int64_t float_count);
// Input frames the engine must hold beyond the position of its next output
// at `ratio` (source frames per output frame); 0 for the sonic engines.
int64_t stretch_preroll_frames(const Lib_Context* context, double ratio);
// Ends the preroll: the queued input goes to the engine, whose next output
// plays the first queued frame; sets `primed`.
void stretch_output_seek(Lib_Context* context, double ratio);
// Writes up to `float_count` / 2 frames at `ratio`; 0 unless `float_count`
// >= 2 and `primed`. The spectral engine takes all queued input and always
// reports the full count, filling what it could not make yet with silence;
// the sonic engines return what they had.
int64_t stretch_process(Lib_Context* context, float* out, int64_t float_count, double ratio);
// Up to `float_count` / 2 frames the engine has made, at `ratio`, without
// the silence `stretch_process` fills in: the tail that fades out when the
// mix goes back to playing directly. Returns the frames written.
int64_t stretch_drain(Lib_Context* context, float* out, int64_t float_count, double ratio);
// Input the engine holds that it has not played: queued spectral input, or
// frames a sonic stream has ready.
int64_t stretch_held_frames(const Lib_Context* context);
