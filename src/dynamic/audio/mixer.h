#pragma once
// Mixing the audio clips of a timeline revision into stereo float: the
// clip-mixing routine shared by playback and export, and the export's
// sample source (one decoder per clip, at the export's rate).
//
// The mix reads only the revision it is given (a published document
// snapshot on any thread other than the application thread), never the
// live document, which an edit or an undo rewrites under it.

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "lib/audio_stretch/stretch.h"
#include "src/dynamic/timeline/view.h"

struct Asset_Cache;
struct Audio_State;
struct Logger;
struct Media_Audio_Decoder;
struct Playback_Transport;

// Largest window `timeline_mix_audio` mixes at once, in frames.
constexpr int32_t MIX_CHUNK_FRAMES = 4096;

// Writes at most `count` interleaved stereo frames of the clip's source,
// from `position` (frames at the caller's rate from source time 0), into
// `destination` (room for `destination_floats` floats); returns the frames
// written, 0 for none.
using Mix_Sample_Fn = int32_t (*)(Clip_Handle handle, const Clip* clip, int64_t position, float* destination,
                                  int64_t destination_floats, int32_t count, void* context);

struct Mix_Source {
  const Document_View* view;
  Asset_Cache* registry;     // clips of media not loaded in it are silent
  Track_Handle silent_track; // the track being recorded onto; 0 for none
};

// Adds the clips heard in [start_ns, start_ns + count / rate) into `output`
// (`count` <= MIX_CHUNK_FRAMES stereo frames; the caller zeroes it). Gains
// (ramps times the clip's volume) are taken at each clip portion's ends and
// run linearly between. True when some clip contributed.
bool timeline_mix_audio(const Mix_Source* source, float* output, int32_t count, int32_t rate, int64_t start_ns,
                        Mix_Sample_Fn samples, void* context);

// The export's sample source: `context` is an Export_Audio_Decoders.
struct Export_Audio_Decoders {
  Asset_Cache* registry;
  const Document_View* view;  // the exported revision
  const Logger* logger;
  int32_t rate;
  std::vector<std::pair<Clip_Handle, Media_Audio_Decoder*>> decoders;
};
int32_t audio_decoder_get_samples(Clip_Handle handle, const Clip* clip, int64_t position, float* destination,
                                  int64_t destination_floats, int32_t count, void* context);
void export_audio_decoders_close(Export_Audio_Decoders* decoders);

// Whether the clip's first audio Intrinsics effect asks for varispeed.
bool clip_audio_varispeed(const Document_View* view, const Clip* clip);

// ---- playback

// Decoders a media stream keeps for the playback mix.
constexpr int32_t MIXER_STREAM_DECODERS = 16;
// Audio kept queued in the output ring: a tenth of a second.
constexpr int32_t MIXER_TARGET_DIVISOR = 10;
// Drift between the mix and the playhead clock that restarts the mix.
constexpr int64_t MIXER_RESYNC_DRIFT_NS = 40'000'000;

// The timeline update thread's own, except the meters.
struct Mixer_State {
  int64_t frames_written;     // committed to the ring since start
  int64_t mix_start_ns;       // the playhead at the last resync
  int64_t frames_mixed;       // output-rate frames of timeline consumed since then
  int64_t drift_baseline_ns;  // mix against clock, measured once per run
  bool drift_measured;        // a baseline of 0 is a measurement too
  int32_t fade_in_frames;     // left of the fade-in after a resync
  int64_t scrub_frames_left;
  int64_t scrub_frames_total;
  Lib_Context stretch;  // the whole mix goes through it at rates other than 1
  std::atomic<float> peak_left, peak_right;
  std::atomic<int64_t> meter_request;  // bumped by the meters each reading
  int64_t meter_served;
  int64_t last_debug_log_ns;
};

// What one wake of the update thread hands the mixer.
struct Mixer_Input {
  Audio_State* audio;
  const Playback_Transport* transport;
  int64_t playhead_ns;
  Mix_Source source;
  int64_t frame_duration_ns;          // of the sequence; 0 without a frame rate
  Playback_Stretch_Mode stretch_mode; // the setting, for rates other than 1
  bool debug;                         // log the stretch lines
  const Logger* logger;
};

// The timeline position the mix has reached at output rate `rate`.
int64_t mix_clock_ns(const Mixer_State* mixer, float transport_rate, int32_t rate);
// Keeps about 100 ms of the timeline mix in the output ring (or plays the
// scrub snippet while stopped).
void mixer_fill_buffer(Mixer_State* mixer, const Mixer_Input* input);
// Restarts the mix at the playhead: the ring is flushed and the sound fades
// in; while stopped a scrub snippet of one frame may start.
void audio_resync(Mixer_State* mixer, const Mixer_Input* input);
void mixer_fini(Mixer_State* mixer);

// The playback sample source: `context` is a Playback_Samples.
struct Playback_Samples {
  Asset_Cache* registry;
  const Document_View* view;
  const Logger* logger;
  int32_t rate;           // the device's
  float transport_rate;   // negative plays backwards
  bool debug;
};
int32_t playback_audio_get_samples(Clip_Handle handle, const Clip* clip, int64_t position, float* destination,
                                   int64_t destination_floats, int32_t count, void* context);
