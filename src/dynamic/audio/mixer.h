#pragma once
// Mixing the audio clips of a timeline revision into stereo float: the
// clip-mixing routine shared by playback and export, and the export's
// sample source (one decoder per clip, at the export's rate).
//
// The mix reads only the revision it is given (a published document
// snapshot on any thread other than the application thread), never the
// live document, which an edit or an undo rewrites under it.

#include <cstdint>
#include <utility>
#include <vector>

#include "src/dynamic/timeline/view.h"

struct Asset_Cache;
struct Logger;
struct Media_Audio_Decoder;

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

