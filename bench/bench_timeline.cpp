/*
 * Measures three timeline costs: rebuilding the clip time index, looking up the clips under a
 * time, and evaluating a clip's animated effects. The first two share a builder that lays clips
 * end to end on several tracks; the index must be synced before any lookup. The third builds its
 * own single clip with keyframed effects and evaluates it at random times.
 */
#include <benchmark/benchmark.h>

#include <random>

#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/timeline/time_index.h"

namespace {

constexpr int64_t SEC = 1'000'000'000;

// `clips` back-to-back clips of 2 s spread round-robin over `tracks` tracks.
Timeline_Document* make_timeline(int64_t clips, int64_t tracks) {
  // Tracks are added only until the count is reached, so those a new document already has are used
  // too.
  Timeline_Document* doc = timeline_document_create();
  while (doc->video_track_count < tracks) track_create(doc, true);
  for (int64_t i = 0; i < clips; i++) {
    Clip* c = clip_take_slot(doc, Clip_Type::video);
    c->track = doc->video_tracks[i % tracks];
    // With 16 tracks, clip 17 lands on the second track at 2 s, right after clip 1.
    c->timeline_start = (i / tracks) * 2 * SEC;
    c->track_end_ts = 2 * SEC;
    c->speed = 1;
    c->src = 1 + (uint64_t)(i % 500);  // 500 media files
  }
  doc->timeline_revision++;
  return doc;
}

void BM_clip_time_index_sync(benchmark::State& state) {
  Timeline_Document* doc = make_timeline(32767, 64);
  // The first build happens here, outside the timed loop.
  clip_time_index_sync(doc);
  for (auto _ : state) {
    // Raising the revision marks the timeline as changed, so that the next sync has work to do.
    doc->timeline_revision++;
    clip_time_index_sync(doc);
  }
  timeline_document_destroy(doc);
}
BENCHMARK(BM_clip_time_index_sync)->Unit(benchmark::kMillisecond);

// All clips under one time on a 10,000-clip timeline of 16 tracks.
void BM_clips_at_time(benchmark::State& state) {
  constexpr int64_t tracks = 16;
  Timeline_Document* doc = make_timeline(10000, tracks);
  clip_time_index_sync(doc);
  std::mt19937_64 rng(1);
  // 10,000 clips on 16 tracks give 625 per track, so the end is 1,250 s and every random time
  // falls inside a clip on each track.
  int64_t end = (10000 / tracks) * 2 * SEC;
  for (auto _ : state) {
    int64_t t = (int64_t)(rng() % (uint64_t)end);
    Clip_Handle found[tracks];
    for (int64_t k = 0; k < tracks; k++) found[k] = clip_time_index_lookup(doc, handle_index(doc->video_tracks[k]), t);
    benchmark::DoNotOptimize(found);
  }
  timeline_document_destroy(doc);
}
BENCHMARK(BM_clips_at_time)->Unit(benchmark::kMicrosecond);

// A clip with 32 effects whose every channel carries 8 eased keyframes.
void BM_evaluate_32_effects(benchmark::State& state) {
  Timeline_Document* doc = timeline_document_create();
  Clip* c = clip_take_slot(doc, Clip_Type::video);
  c->track = doc->video_tracks[0];
  c->track_end_ts = 60 * SEC;
  c->speed = 1;
  Effect_Kind kinds[] = {effect_transform, effect_exposure, effect_contrast, effect_levels,
                         effect_black_white, effect_chroma_key, effect_vignette, effect_white_balance};
  Effect_Variant v = {};
  v.kind = effect_transform;
  effect_add(doc, c, v, false);
  for (int i = 1; c->effect_count < 32; i++) {
    // The index runs from 1 to 7 and skips the transform at 0, which was added once above.
    v.kind = kinds[1 + i % 7];
    effect_add(doc, c, v, false);
  }
  Keyframe_Preset presets[] = {Keyframe_Preset::easy_ease, Keyframe_Preset::linear, Keyframe_Preset::ease_in};
  int64_t channels = 0;
  for (int64_t e = 0; e < c->effect_count; e++) {
    Effect* fx = effect_get(doc, c->effects[e]);
    int64_t n = effect_type_channel_count(fx);
    for (int64_t ch = 0; ch < n; ch++) {
      fx->channels[ch].enabled = true;
      // The arguments 0 and 3 give a smoothing of 0 and 0.3.
      fx->channels[ch].smoothing = (float)state.range(0) / 10;
      for (int k = 0; k < 8; k++) {
        // Keys sit at 0, 7, up to 49 s, so random times in the last 11 s of the clip fall after
        // the final key.
        keyframe_channel_add(doc, &fx->channels[ch], k * 7 * SEC, presets[(k + ch) % 3], (float)((k * 37 + ch) % 11));
      }
      channels++;
    }
  }
  std::mt19937_64 rng(2);
  Effect_Variant out[32];
  for (auto _ : state) {
    int64_t t = (int64_t)(rng() % (uint64_t)(60 * SEC));
    benchmark::DoNotOptimize(clip_effects_evaluate_all(doc, c, t, out, 32));
  }
  state.counters["channels"] = (double)channels;
  timeline_document_destroy(doc);
}
BENCHMARK(BM_evaluate_32_effects)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
