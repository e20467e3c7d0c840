#include "src/dynamic/audio/mixer.h"

#include <algorithm>
#include <cstring>

#include "src/dynamic/decoder/audio.h"
#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/effects/transitions.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/registry.h"

namespace {

constexpr int64_t NS = 1'000'000'000;

// ceil(ns x rate / 1e9) for ns >= 0.
int64_t _frames_ceil(int64_t ns, int32_t rate) { return (ns * rate + NS - 1) / NS; }
// Integer products: a float quotient may land a hair below a whole frame
// and truncate to the one before.
int64_t _frames_ns(int64_t frames, int32_t rate) { return (int64_t)((__int128)frames * NS / rate); }
int64_t _ns_frames(int64_t ns, int32_t rate) { return (int64_t)((__int128)ns * rate / NS); }

bool _media_loaded(Asset_Cache* registry, Asset_Hash hash) {
  if (!registry || hash == 0) return false;
  const Media_File* media = asset_get_media(registry, hash);
  return media && media_is_loaded(media);
}

// Ramps times the clip's volume at timeline time t.
float _gain_at(const Document_View* view, const Clip* clip, int64_t t) {
  float g = transition_factor_at(view, clip, t - clip->timeline_start + clip->track_begin_ts, true);
  Effect_Intrinsic_Audio audio;
  if (clip_audio_intrinsics_evaluate(view, clip, t, &audio)) g *= audio.value;
  return g;
}

void _mix_clip(const Document_View* view, const Clip* clip, const Clip_Time_Index_Entry* entry, float* output,
               int32_t count, int32_t rate, int64_t start_ns, int64_t end_ns, Mix_Sample_Fn samples, void* context,
               float* scratch, bool* heard) {
  int64_t last = _frames_ceil(std::min(entry->end, end_ns) - start_ns, rate);
  int64_t first = _frames_ceil(std::max<int64_t>(entry->start - start_ns, 0), rate);
  int64_t n = std::min<int64_t>(count, last) - first;
  if (n < 1) return;
  int64_t t0 = start_ns + _frames_ns(first, rate);
  double speed = clip_speed(clip);
  int64_t source_ns;
  if (!clip->reversed) {
    int64_t from_start = t0 - clip->timeline_start;
    source_ns = clip->track_begin_ts + (speed == 1 ? from_start : (int64_t)(speed * (double)from_start));
  } else {
    // the earliest source time of the portion: it is read forward and turned round
    int64_t from_end = clip_end(clip) - t0 - _frames_ns(n, rate);
    source_ns = clip->track_begin_ts + (speed == 1 ? from_end : (int64_t)(speed * (double)from_end));
  }
  int64_t position = _ns_frames(source_ns, rate);
  int32_t got = samples(clip->handle, clip, position, scratch, 2 * MIX_CHUNK_FRAMES, (int32_t)n, context);
  if (got <= 0) return;
  got = std::min<int32_t>(got, (int32_t)n);
  if (clip->reversed && got > 1) {
    for (int32_t i = 0, j = got - 1; i < j; i++, j--) {
      std::swap(scratch[2 * i], scratch[2 * j]);
      std::swap(scratch[2 * i + 1], scratch[2 * j + 1]);
    }
  }
  float g0 = _gain_at(view, clip, t0);
  float g1 = _gain_at(view, clip, t0 + _frames_ns(got, rate));
  float* out = output + 2 * first;
  if (g0 == 1 && g1 == 1) {
    for (int32_t i = 0; i < 2 * got; i++) out[i] += scratch[i];
  } else {
    float step = (g1 - g0) / (float)got;
    for (int32_t i = 0; i < got; i++) {
      float g = g0 + (float)i * step;
      out[2 * i] += scratch[2 * i] * g;
      out[2 * i + 1] += scratch[2 * i + 1] * g;
    }
  }
  *heard = true;
}

}  // namespace

bool timeline_mix_audio(const Mix_Source* source, float* output, int32_t count, int32_t rate, int64_t start_ns,
                        Mix_Sample_Fn samples, void* context) {
  const Document_View* view = source->view;
  if (!view || rate <= 0 || count <= 0 || !samples) return false;
  count = std::min(count, MIX_CHUNK_FRAMES);
  uint32_t mask = track_active;
  for (int64_t k = 0; k < view->audio_track_count; k++) {
    const Track* track = track_get(view, view->audio_tracks[k]);
    if (track && (track->flags & track_solo)) mask = track_solo;
  }
  if (view->audio_track_count == 0) return false;
  int64_t end_ns = start_ns + _frames_ns(count, rate);
  float scratch[2 * MIX_CHUNK_FRAMES] = {};
  bool heard = false;
  for (int64_t k = 0; k < view->audio_track_count; k++) {
    Track_Handle handle = view->audio_tracks[k];
    const Track* track = track_get(view, handle);
    if (!track || !(track->flags & mask)) continue;
    if (source->silent_track != 0 && handle == source->silent_track) continue;
    uint32_t slot = handle_index(handle);
    if ((int64_t)slot >= view->time_list_count) continue;
    const Clip_Time_Index_List* list = &view->time_lists[slot];
    for (int64_t e = 0; e < list->count; e++) {
      const Clip_Time_Index_Entry* entry = &list->data[e];
      if (entry->end <= start_ns) continue;
      if (entry->start >= end_ns) break;
      const Clip* clip = clip_get(view, entry->clip);
      if (!clip || clip->type != Clip_Type::audio || !_media_loaded(source->registry, clip->src)) continue;
      _mix_clip(view, clip, entry, output, count, rate, start_ns, end_ns, samples, context, scratch, &heard);
    }
  }
  return heard;
}

bool clip_audio_varispeed(const Document_View* view, const Clip* clip) {
  for (int64_t i = 0; i < std::min(clip->effect_count, CLIP_MAX_EFFECTS); i++) {
    View_Effect e;
    if (!effect_get(view, clip->effects[i], &e)) continue;
    if (e.params.kind == effect_intrinsic_audio) return e.params.intrinsic_audio.varispeed != 0;
  }
  return false;
}

int32_t audio_decoder_get_samples(Clip_Handle handle, const Clip* clip, int64_t position, float* destination,
                                  int64_t destination_floats, int32_t count, void* context) {
  auto* map = (Export_Audio_Decoders*)context;
  count = (int32_t)std::min<int64_t>(count, destination_floats / 2);
  if (count <= 0 || map->rate <= 0) return 0;
  auto it = std::find_if(map->decoders.begin(), map->decoders.end(),
                         [&](const auto& e) { return e.first == handle; });
  if (it == map->decoders.end()) {
    Media_Audio_Decoder* d = media_audio_decoder_open(map->registry, clip, map->rate, map->logger);
    if (!d) return 0;
    map->decoders.emplace_back(handle, d);
    it = map->decoders.end() - 1;
  }
  Media_Audio_Decoder* d = it->second;
  double speed = clip_speed(clip);
  bool varispeed = clip_audio_varispeed(map->view, clip);
  if (d->speed != speed || d->varispeed != varispeed || d->speech_mode) {
    d->speed = speed;
    d->varispeed = varispeed;
    d->speech_mode = false;
    d->synced = false;
  }
  // a reversed clip is read forward window by window, never as one run
  if (clip->reversed) d->synced = false;
  int32_t got = media_audio_decoder_read(d, position, destination, count);
  if (got < 0) {
    media_audio_decoder_close(d);
    map->decoders.erase(it);
    return 0;
  }
  return got;
}

void export_audio_decoders_close(Export_Audio_Decoders* map) {
  for (auto& [handle, d] : map->decoders) media_audio_decoder_close(d);
  map->decoders.clear();
}
