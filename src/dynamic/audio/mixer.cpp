/*
 * Mixes the timeline's audio clips into interleaved stereo floats, for playback and export alike.
 * timeline_mix_audio walks the tracks and fetches each clip's source frames through a callback,
 * which works either on a map of decoders by clip handle or on the decoders kept with the media
 * stream. For playback, mixer_fill_buffer tops up the output ring, directly at rate 1 and through
 * the stretcher at other rates. The next position to mix is mix_start_ns moved by frames_mixed;
 * audio_resync restarts that clock at the playhead and requests a flush, and filling pauses until
 * the device callback has done it.
 */
#include "src/dynamic/audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/platform/futex.h"
#include "lib/platform/log.h"
#include "src/dynamic/audio/audio.h"
#include "src/dynamic/decoder/audio.h"
#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/effects/transitions.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/registry.h"
#include "src/dynamic/playback/transport.h"

namespace {

constexpr int64_t NS = 1'000'000'000;

// ceil(ns x rate / 1e9) for ns >= 0.
int64_t _frames_ceil(int64_t ns, int32_t rate) { return (ns * rate + NS - 1) / NS; }
// Integer products: a float quotient may land a hair below a whole frame
// and truncate to the one before.
int64_t _frames_ns(int64_t frames, int32_t rate) { return (int64_t)((__int128)frames * NS / rate); }
// The product needs 128 bits: at 48 kHz a 64-bit one would overflow beyond about 53 hours.
int64_t _ns_frames(int64_t ns, int32_t rate) { return (int64_t)((__int128)ns * rate / NS); }

// Frames run backwards in place: a window read forward, heard reversed.
void _reverse_frames(float* frames, int64_t count) {
  for (int64_t i = 0, j = count - 1; i < j; i++, j--) {
    std::swap(frames[2 * i], frames[2 * j]);
    std::swap(frames[2 * i + 1], frames[2 * j + 1]);
  }
}

// Hash 0 means no source, so such a clip is turned away before the registry is asked.
bool _media_loaded(Asset_Cache* registry, Asset_Hash hash) {
  if (!registry || hash == 0) return false;
  const Media_File* media = asset_get_media(registry, hash);
  return media && media_is_loaded(media);
}

// Ramps times the clip's volume at timeline time t.
float _gain_at(const Document_View* view, const Clip* clip, int64_t t) {
  // The transition takes the clip's own time, counted from track_begin_ts, while the volume below
  // takes timeline time.
  float g = transition_factor_at(view, clip, t - clip->timeline_start + clip->track_begin_ts, true);
  Effect_Intrinsic_Audio audio;
  if (clip_audio_intrinsics_evaluate(view, clip, t, &audio)) g *= audio.value;
  return g;
}

// Adds one clip's share of the chunk onto what other clips left in output. Both edges round up to
// a whole frame, so clips that meet neither overlap nor leave a gap: at 48 kHz an edge 30,000 ns
// into the chunk is frame 1.44, so the earlier clip ends with frame 1 and the later one begins at
// frame 2.
void _mix_clip(const Document_View* view, const Clip* clip, const Clip_Time_Index_Entry* entry, float* output,
               int32_t count, int32_t rate, int64_t start_ns, int64_t end_ns, Mix_Sample_Fn samples, void* context,
               float* scratch, bool* heard) {
  // Rounding up also undoes the truncation in end_ns: 1024 frames at 48 kHz become 21,333,333 ns,
  // a hair under 1024 frames, and come back as 1024.
  int64_t last = _frames_ceil(std::min(entry->end, end_ns) - start_ns, rate);
  int64_t first = _frames_ceil(std::max<int64_t>(entry->start - start_ns, 0), rate);
  int64_t n = std::min<int64_t>(count, last) - first;
  // A portion that falls between two frames has nothing to add.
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
    // For example, 20 ms starting 3 s into a 10 s clip at speed 1 give 6.98 s from the end's side;
    // the source is read from 6.98 to 7.00 s and then reversed.
    source_ns = clip->track_begin_ts + (speed == 1 ? from_end : (int64_t)(speed * (double)from_end));
  }
  // The position counts source time in frames at the output rate, whereas n counts output frames;
  // at speeds other than 1 the two advance differently.
  int64_t position = _ns_frames(source_ns, rate);
  int32_t got = samples(clip->handle, clip, position, scratch, 2 * MIX_CHUNK_FRAMES, (int32_t)n, context);
  // Without frames the heard flag stays as it was, so a chunk in which no clip delivers counts as
  // silent.
  if (got <= 0) return;
  got = std::min<int32_t>(got, (int32_t)n);
  if (clip->reversed) _reverse_frames(scratch, got);
  float g0 = _gain_at(view, clip, t0);
  // The second gain belongs to the frame just after the portion, so the next chunk starts at the
  // value this one was heading for and no step is heard.
  float g1 = _gain_at(view, clip, t0 + _frames_ns(got, rate));
  float* out = output + 2 * first;
  if (g0 == 1 && g1 == 1) {
    for (int32_t i = 0; i < 2 * got; i++) out[i] += scratch[i];
  } else {
    // Volume is sampled at the two ends and runs straight between them: from 0 to 1 over 100
    // frames, frame 50 gets 0.5 and frame 99 gets 0.99.
    float step = (g1 - g0) / (float)got;
    for (int32_t i = 0; i < got; i++) {
      float g = g0 + (float)i * step;
      out[2 * i] += scratch[2 * i] * g;
      out[2 * i + 1] += scratch[2 * i + 1] * g;
    }
  }
  *heard = true;
}

// The clip's speed and varispeed (never speech) on its decoder; true when
// they changed, and the decoder then repositions at its next read.
bool _decoder_mode(Media_Audio_Decoder* d, const Document_View* view, const Clip* clip) {
  double speed = clip_speed(clip);
  bool varispeed = clip_audio_varispeed(view, clip);
  // A decoder left in speech mode counts as changed even when speed and varispeed already match.
  if (d->speed == speed && d->varispeed == varispeed && !d->speech_mode) return false;
  d->speed = speed;
  d->varispeed = varispeed;
  d->speech_mode = false;
  d->synced = false;
  return true;
}

}  // namespace

// Adds to output without clearing it, so the caller zeroes it first. A count above
// MIX_CHUNK_FRAMES is cut to that, and the frames beyond stay untouched. Returns true when at
// least one clip delivered frames, even if their samples are zero.
bool timeline_mix_audio(const Mix_Source* source, float* output, int32_t count, int32_t rate, int64_t start_ns,
                        Mix_Sample_Fn samples, void* context) {
  const Document_View* view = source->view;
  if (!view || rate <= 0 || count <= 0 || !samples) return false;
  count = std::min(count, MIX_CHUNK_FRAMES);
  // A single solo track switches the whole mix to the solo flag, and a solo track then plays
  // whether or not it is also flagged active.
  uint32_t mask = track_active;
  for (int64_t k = 0; k < view->audio_track_count; k++) {
    const Track* track = track_get(view, view->audio_tracks[k]);
    if (track && (track->flags & track_solo)) mask = track_solo;
  }
  if (view->audio_track_count == 0) return false;
  int64_t end_ns = start_ns + _frames_ns(count, rate);
  // One buffer serves every clip in turn; the cut of count above guarantees that a clip's portion
  // fits.
  float scratch[2 * MIX_CHUNK_FRAMES] = {};
  bool heard = false;
  for (int64_t k = 0; k < view->audio_track_count; k++) {
    Track_Handle handle = view->audio_tracks[k];
    const Track* track = track_get(view, handle);
    if (!track || !(track->flags & mask)) continue;
    // Skipped here and not in the solo search, so a silenced track that is solo still mutes the
    // others.
    if (source->silent_track != 0 && handle == source->silent_track) continue;
    uint32_t slot = handle_index(handle);
    // Time lists are indexed by the slot in the track handle, not by the track's place in
    // audio_tracks.
    if ((int64_t)slot >= view->time_list_count) continue;
    const Clip_Time_Index_List* list = &view->time_lists[slot];
    for (int64_t e = 0; e < list->count; e++) {
      const Clip_Time_Index_Entry* entry = &list->data[e];
      if (entry->end <= start_ns) continue;
      // Stopping here relies on entries ordered by start; one placed after a later entry would go
      // unheard.
      if (entry->start >= end_ns) break;
      const Clip* clip = clip_get(view, entry->clip);
      // Clips whose media is not loaded yet are passed over and join the mix in the first chunk
      // after loading.
      if (!clip || clip->type != Clip_Type::audio || !_media_loaded(source->registry, clip->src)) continue;
      _mix_clip(view, clip, entry, output, count, rate, start_ns, end_ns, samples, context, scratch, &heard);
    }
  }
  return heard;
}

// The first audio intrinsic that resolves decides, and later ones are ignored. Effects whose
// handle no longer resolves are skipped.
bool clip_audio_varispeed(const Document_View* view, const Clip* clip) {
  for (int64_t i = 0; i < std::min(clip->effect_count, CLIP_MAX_EFFECTS); i++) {
    View_Effect e;
    if (!effect_get(view, clip->effects[i], &e)) continue;
    if (e.params.kind == effect_intrinsic_audio) return e.params.intrinsic_audio.varispeed != 0;
  }
  return false;
}

// Keeps one decoder per clip handle, opened at the clip's first read and held in the map until a
// read fails or export_audio_decoders_close runs. Returns frames, not floats, and 0 when nothing
// can be read.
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
  // Must precede the read, which is where a decoder whose synced flag was cleared repositions.
  _decoder_mode(d, map->view, clip);
  // a reversed clip is read forward window by window, never as one run
  if (clip->reversed) d->synced = false;
  int32_t got = media_audio_decoder_read(d, position, destination, count);
  // A negative result is a failure: the decoder is dropped, so the next request for this clip
  // opens a new one. Zero frames keep it.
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

// ---- playback

namespace {

// Fills the gap with the last decoder, so the order changes and the count shrinks at once.
void _decoder_remove(Media_Stream* s, int32_t k) {
  media_audio_decoder_close(s->audio_decoders[k]);
  s->audio_decoders[k] = s->audio_decoders[--s->audio_decoder_count];
}

// Null unless the media is loaded and the clip's stream index names an audio stream.
Media_Stream* _audio_stream(Asset_Cache* registry, const Clip* clip) {
  if (!registry || clip->src == 0) return nullptr;
  Media_File* media = asset_get_media(registry, clip->src);
  if (!media || !media_is_loaded(media)) return nullptr;
  Media_Stream* s = media_stream_find(media, clip->stream_index);
  return s && s->kind == Media_Stream_Kind::audio ? s : nullptr;
}

// A decoder another clip used goes to its new owner's position: left
// synced, a read within 100 ms of its cursor would go on from where the old
// owner stopped, and clips sharing a source would be heard out of step.
Media_Audio_Decoder* _take_over(Media_Audio_Decoder* d, const Clip* clip) {
  d->last_clip = clip->handle;
  d->synced = false;
  return d;
}

// This clip's decoder, one near the position, a new one, or the farthest.
Media_Audio_Decoder* _pick_decoder(Media_Stream* s, const Playback_Samples* p, const Clip* clip, int64_t position) {
  // The clip's own decoder wins however far its cursor is from the position, which keeps clips
  // from swapping decoders at each chunk.
  for (int32_t k = 0; k < s->audio_decoder_count; k++) {
    if (s->audio_decoders[k]->last_clip == clip->handle) return s->audio_decoders[k];
  }
  for (int32_t k = 0; k < s->audio_decoder_count; k++) {
    int64_t behind = position - s->audio_decoders[k]->cursor_sample;
    // At most one second behind the position qualifies: at 48 kHz a cursor at 100,000 suits
    // position 120,000, while a cursor past the position does not.
    if (behind >= 0 && behind <= p->rate) return _take_over(s->audio_decoders[k], clip);
  }
  if (s->audio_decoder_count < MIXER_STREAM_DECODERS) {
    Media_Audio_Decoder* d = media_audio_decoder_open(p->registry, clip, p->rate, p->logger);
    if (!d) return nullptr;
    d->last_clip = clip->handle;
    s->audio_decoders[s->audio_decoder_count++] = d;
    return d;
  }
  // With the stream's decoders used up, the one whose cursor is farthest in either direction
  // changes owner; on a tie the lower index goes.
  int32_t far = 0;
  for (int32_t k = 1; k < s->audio_decoder_count; k++) {
    if (std::llabs(s->audio_decoders[k]->cursor_sample - position) >
        std::llabs(s->audio_decoders[far]->cursor_sample - position)) {
      far = k;
    }
  }
  return _take_over(s->audio_decoders[far], clip);
}

}  // namespace

// Works on decoders stored with the media stream, so they outlast the call and are shared by the
// clips that use the same stream.
int32_t playback_audio_get_samples(Clip_Handle, const Clip* clip, int64_t position, float* destination,
                                   int64_t destination_floats, int32_t count, void* context) {
  auto* p = (Playback_Samples*)context;
  count = (int32_t)std::min<int64_t>(count, destination_floats / 2);
  if (p->rate <= 0 || count <= 0) return 0;
  Media_Stream* s = _audio_stream(p->registry, clip);
  if (!s) return 0;
  // Decoders made for another output rate are dropped, as after a device reopens at a new rate.
  // The loop runs downwards because removal moves the last decoder, already checked, into the gap.
  for (int32_t k = s->audio_decoder_count - 1; k >= 0; k--) {
    if (s->audio_decoders[k]->out_rate != p->rate) _decoder_remove(s, k);
  }
  Media_Audio_Decoder* d = _pick_decoder(s, p, clip, position);
  if (!d) return 0;
  // Moving a clip by 1 s shifts this offset and forces a reposition. Trimming 1 s off its head
  // moves both terms alike, so the decoder may run on.
  int64_t mapping = clip->timeline_start - clip->track_begin_ts;
  if (mapping != d->last_clip_mapping) {
    d->last_clip_mapping = mapping;
    d->synced = false;
  }
  if (_decoder_mode(d, p->view, clip) && p->debug) {
    LOG_INFOF(p->logger, "[stretch] audio clip mode speed=%.3f varispeed=%s speech=false", d->speed,
              d->varispeed ? "true" : "false");
  }
  // heard backwards: read forward window by window
  if (clip->reversed != (p->transport_rate < 0)) d->synced = false;
  int32_t got = media_audio_decoder_read(d, position, destination, count);
  if (got < 0) {
    for (int32_t k = 0; k < s->audio_decoder_count; k++) {
      if (s->audio_decoders[k] == d) _decoder_remove(s, k);
    }
    return 0;
  }
  return got;
}

// Timeline position of the next frame to mix. From a start of 10 s, 24,000 frames at 48 kHz give
// 10.5 s forwards or 9.5 s backwards. Deriving it from the total count keeps rounding from adding
// up over chunks.
int64_t mix_clock_ns(const Mixer_State* m, float transport_rate, int32_t rate) {
  if (rate <= 0) return m->mix_start_ns;
  int64_t run = _frames_ns(m->frames_mixed, rate);
  return transport_rate >= 0 ? m->mix_start_ns + run : m->mix_start_ns - run;
}

namespace {

// The next `count` frames at the mix clock, into `out` (zeroed here); the
// clock does not move.
bool _mix_chunk(Mixer_State* m, const Mixer_Input* in, float* out, int32_t count, int32_t rate) {
  // timeline_mix_audio adds to the buffer and can return early without touching it, so old ring
  // contents would otherwise be heard.
  std::fill(out, out + 2 * count, 0.0f);
  float transport_rate = in->transport->rate.load(std::memory_order_relaxed);
  Playback_Samples samples = {in->source.registry, in->source.view, in->logger, rate, transport_rate, in->debug};
  if (transport_rate >= 0) {
    return timeline_mix_audio(&in->source, out, count, rate, mix_clock_ns(m, transport_rate, rate),
                              playback_audio_get_samples, &samples);
  }
  // Backwards, the window lies before the clock: at 10 s with nothing mixed yet, 480 frames at 48
  // kHz cover 9.99 to 10 s and are then reversed.
  int64_t start = m->mix_start_ns - _frames_ns(m->frames_mixed + count, rate);
  bool heard = timeline_mix_audio(&in->source, out, count, rate, start, playback_audio_get_samples, &samples);
  _reverse_frames(out, count);
  return heard;
}

// Mixes `frames` frames in pieces into the stretcher; the clock moves on.
void _feed_stretcher(Mixer_State* m, const Mixer_Input* in, int64_t frames, int32_t rate) {
  float piece[2 * MIX_CHUNK_FRAMES];
  while (frames > 0) {
    int32_t n = (int32_t)std::min<int64_t>(frames, MIX_CHUNK_FRAMES);
    // Silence is pushed too, whatever the result, so the stretcher's input stays in step with
    // frames_mixed.
    _mix_chunk(m, in, piece, n, rate);
    stretch_push_source(&m->stretch, piece, 2 * n);
    m->frames_mixed += n;
    frames -= n;
  }
}

void _fade_and_meter(Mixer_State* m, float* span, int64_t g, int32_t rate) {
  // At 66 Hz or less, 15 ms is less than one frame (66 x 15 / 1000 truncates to 0) and the fade
  // would divide by zero.
  if (rate <= 66) m->fade_in_frames = 0;
  int32_t fade = rate * 15 / 1000;
  for (int64_t i = 0; i < g && m->fade_in_frames > 0; i++, m->fade_in_frames--) {
    // fade_in_frames counts down across calls, so the fade spans chunks: at 48 kHz it starts at
    // 720, and after 360 frames the gain is 0.5.
    float k = (float)(fade - m->fade_in_frames) / (float)fade;
    span[2 * i] *= k;
    span[2 * i + 1] *= k;
  }
  int64_t request = m->meter_request.load(std::memory_order_relaxed);
  // Peaks are measured once per new request number, over this span alone and after the fade.
  if (request != m->meter_served) {
    m->meter_served = request;
    float l = 0, r = 0;
    for (int64_t i = 0; i < g; i++) {
      l = std::max(l, std::fabs(span[2 * i]));
      r = std::max(r, std::fabs(span[2 * i + 1]));
    }
    m->peak_left.store(l, std::memory_order_relaxed);
    m->peak_right.store(r, std::memory_order_relaxed);
  }
}

// Back at rate 1 while stretching: the stretcher's last output fades out
// over the first 256 frames as the direct mix, rewound to where that output
// stood, fades in. Leaves the stretcher idle.
bool _crossfade_to_direct(Mixer_State* m, const Mixer_Input* in, float* span, int64_t g, int32_t rate) {
  constexpr int64_t FADE = 256;
  int64_t n = std::min(g, FADE);
  float scratch[2 * FADE], tail[2 * FADE];
  _mix_chunk(m, in, scratch, (int32_t)n, rate);
  // Pushing n more frames gives the stretcher input from which to drain the tail that fades out.
  stretch_push_source(&m->stretch, scratch, 2 * n);
  m->frames_mixed += n;
  int64_t made = stretch_drain(&m->stretch, tail, 2 * n, 1.0);
  // the sonic engines hold next to nothing; the spectral one its look-ahead
  int64_t rewind = 0;
  if (m->stretch.engine == Playback_Stretch_Mode::spectral) {
    // Has to be read before stretch_init below resets the stretcher.
    rewind = stretch_held_frames(&m->stretch) + stretch_preroll_frames(&m->stretch, 1.0);
  }
  // Source still held in the stretcher was counted as mixed but never heard; the clock steps back
  // by it, though not before the start of the mix.
  m->frames_mixed = std::max<int64_t>(0, m->frames_mixed - rewind);
  stretch_init(&m->stretch, rate, m->stretch.engine);
  bool heard = _mix_chunk(m, in, span, (int32_t)g, rate);
  m->frames_mixed += g;
  for (int64_t i = 0; i < n; i++) {
    float k = (float)i / (float)n;
    for (int64_t ch = 0; ch < 2; ch++) {
      float direct = span[2 * i + ch];
      // At n = 256 the first frame is all tail and frame 128 is half of each. Where the stretcher
      // made fewer frames, the direct mix stands in at full level.
      span[2 * i + ch] = k * direct + (1 - k) * (i < made ? tail[2 * i + ch] : direct);
    }
  }
  return heard || made > 0;
}

// Plays the short burst set up by audio_resync while the transport is stopped. Its edges ramp over
// 2 ms or an eighth of the burst, whichever is shorter: at 48 kHz, 1920 frames get 96, while 400
// frames get 50.
void _scrub(Mixer_State* m, const Mixer_Input* in, Audio_Ring* ring, int32_t rate) {
  int64_t u = std::max<int64_t>(1, std::min<int64_t>(rate / 500, m->scrub_frames_total / 8));
  while (m->scrub_frames_left > 0 && audio_ring_frames(ring) < m->scrub_frames_total) {
    float* span = nullptr;
    int64_t g = audio_ring_write_acquire(ring, std::min<int64_t>(m->scrub_frames_left, MIX_CHUNK_FRAMES), &span);
    if (g <= 0) return;
    bool heard = _mix_chunk(m, in, span, (int32_t)g, rate);
    m->frames_mixed += g;
    for (int64_t i = 0; i < g; i++) {
      // Counted from the start of the whole burst, not of this piece, so the ramps hold when the
      // burst is written in several pieces.
      int64_t k = m->scrub_frames_total - m->scrub_frames_left + i;
      float gain = k < u ? std::min((float)k / (float)u, 1.0f) : 1.0f;
      int64_t left = m->scrub_frames_left - i;
      if (left < u) gain = std::min(gain, (float)std::max<int64_t>(left, 0) / (float)u);
      span[2 * i] *= gain;
      span[2 * i + 1] *= gain;
    }
    m->scrub_frames_left -= g;
    audio_ring_write_commit(ring, g);
    m->frames_written += g;
    // A piece in which no clip delivered ends the burst early.
    if (!heard) m->scrub_frames_left = 0;
  }
}

}  // namespace

// Restarts the mix at the playhead: decoders reposition, queued output is flushed, and the clock,
// drift measurement and stretcher start over. What it sets up is mixed by a later
// mixer_fill_buffer.
void audio_resync(Mixer_State* m, const Mixer_Input* in) {
  const Document_View* view = in->source.view;
  // Covers muted tracks as well, since their streams may still hold decoders synced to the old
  // position.
  for (int64_t k = 0; view && k < view->audio_track_count; k++) {
    uint32_t slot = handle_index(view->audio_tracks[k]);
    if ((int64_t)slot >= view->time_list_count) continue;
    const Clip_Time_Index_List* list = &view->time_lists[slot];
    for (int64_t e = 0; e < list->count; e++) {
      const Clip* clip = clip_get(view, list->data[e].clip);
      Media_Stream* s = clip ? _audio_stream(in->source.registry, clip) : nullptr;
      for (int32_t d = 0; s && d < s->audio_decoder_count; d++) s->audio_decoders[d]->synced = false;
    }
  }
  Audio_State* audio = in->audio;
  int32_t rate = audio->sample_rate.load(std::memory_order_acquire);
  audio->flush_request.store(true, std::memory_order_release);
  m->mix_start_ns = in->playhead_ns;
  m->frames_mixed = 0;
  m->drift_measured = false;
  m->fade_in_frames = rate * 15 / 1000;
  if (rate > 0) stretch_init(&m->stretch, rate, Playback_Stretch_Mode::spectral);
  m->stretch.active = false;
  m->scrub_frames_left = m->scrub_frames_total = 0;
  // Taken even while playing, so a stale request cannot sound at a later stop.
  bool scrub = audio->scrub_audio_request.exchange(false, std::memory_order_acq_rel);
  if (!in->transport->playing.load(std::memory_order_acquire) && scrub && rate > 0) {
    m->fade_in_frames = 0;
    // One video frame's worth of audio, at most 250 ms: 40 ms at 48 kHz make 1920 frames. The
    // general fade-in is cleared above because _scrub shapes its own edges.
    int64_t length = (int64_t)((__int128)rate * std::min<int64_t>(in->frame_duration_ns, 250'000'000) / NS);
    m->scrub_frames_left = m->scrub_frames_total = length;
  }
}

// One pass of topping up the ring. It first settles how to mix (direct, stretched or crossing back
// to direct), then writes chunks until the target is reached, the ring has no room or a chunk
// turns out silent.
void mixer_fill_buffer(Mixer_State* m, const Mixer_Input* in) {
  Audio_State* audio = in->audio;
  const Playback_Transport* tr = in->transport;
  if (!audio->output_ready.load(std::memory_order_acquire)) return;
  if (!in->source.view || in->source.view->audio_track_count == 0) return;
  // Anything written before the callback finishes the flush could be dropped along with the old
  // sound.
  if (audio->flush_request.load(std::memory_order_acquire)) return;
  int32_t rate = audio->sample_rate.load(std::memory_order_acquire);
  Audio_Ring* ring = &audio->output_ring;
  if (rate <= 0 || !ring->samples) return;
  int64_t target = rate / MIXER_TARGET_DIVISOR;
  if (!tr->playing.load(std::memory_order_acquire)) {
    if (m->scrub_frames_left > 0) _scrub(m, in, ring, rate);
    return;
  }
  if (tr->frozen) return;
  float transport_rate = tr->rate.load(std::memory_order_relaxed);
  float target_rate = tr->target_rate.load(std::memory_order_relaxed);
  // The target rate picks the engine, not the current one: at 1 or -1 it is spectral whatever the
  // setting says.
  Playback_Stretch_Mode wanted =
      std::fabs(target_rate) == 1 ? Playback_Stretch_Mode::spectral : stretch_mode_valid(in->stretch_mode);
  double q = std::fabs((double)transport_rate);
  int64_t dir = transport_rate < 0 ? -1 : 1;
  bool stretching = false, crossfade = false;
  double ratio = 1;
  int64_t err_ns = 0;
  if (m->stretch.active) {
    // another engine wanted: the mix starts again there
    if (m->stretch.engine != wanted) {
      audio_resync(m, in);
      return;
    }
    m->drift_measured = false;
    stretching = true;
    crossfade = q == 1;
  } else if (q == 1) {
    int64_t queued_ns = _frames_ns(audio_ring_frames(ring), rate);
    // Compares the mix position, less what still waits in the ring, with the transport's clock
    // base.
    int64_t offset = dir * (mix_clock_ns(m, transport_rate, rate) - tr->clock_base_pos_ns) - queued_ns;
    if (!m->drift_measured) {
      // The baseline is taken after half a second of mixing, and from then on the change since it
      // counts, so a constant offset never causes a resync.
      if (m->frames_mixed >= rate / 2) {
        m->drift_baseline_ns = offset;
        m->drift_measured = true;
      }
    } else {
      int64_t drift = offset - m->drift_baseline_ns;
      if (std::llabs(drift) > MIXER_RESYNC_DRIFT_NS) {
        if (in->debug) LOG_INFOF(in->logger, "[stretch] resync, audio drifted %dms", (int)(drift / 1'000'000));
        audio_resync(m, in);
        return;
      }
    }
  } else {
    m->drift_measured = false;
    stretch_init(&m->stretch, rate, wanted);
    m->stretch.active = true;
    // Feeding the preroll moves the clock ahead of what is heard; the sum in behind takes it off
    // again.
    _feed_stretcher(m, in, stretch_preroll_frames(&m->stretch, q), rate);
    stretch_output_seek(&m->stretch, q);
    stretching = true;
  }
  if (stretching) {
    int64_t held = stretch_held_frames(&m->stretch);
    // Each ring frame stands for q source frames: at double speed, 960 queued frames cover 1920 of
    // the source.
    int64_t behind = held + stretch_preroll_frames(&m->stretch, q) + (int64_t)(q * (double)audio_ring_frames(ring));
    err_ns = dir * (mix_clock_ns(m, transport_rate, rate) - in->playhead_ns) - _frames_ns(behind, rate);
    // Audio ahead of the playhead slows down and audio behind speeds up. An error of 5 ms changes
    // the ratio by 1 %, and from 10 ms on it stays at the 2 % limit.
    ratio = q * (1 + std::clamp(-(double)err_ns / 5e8, -0.02, 0.02));
  }
  // One pass writes a ring's target at most: a mix slower than the device
  // must not hold the thread that also runs the clock and the frame requests.
  for (int64_t written = 0; written < target && audio_ring_frames(ring) < target;) {
    float* span = nullptr;
    int64_t g = audio_ring_write_acquire(ring, MIX_CHUNK_FRAMES, &span);
    if (g <= 0) break;
    bool audible;
    if (crossfade) {
      audible = _crossfade_to_direct(m, in, span, g, rate);
      // The crossing takes a single chunk; the rest of this pass mixes directly.
      crossfade = stretching = false;
    } else if (!stretching) {
      audible = _mix_chunk(m, in, span, (int32_t)g, rate);
      m->frames_mixed += g;
    } else {
      int64_t h;
      if (m->stretch.engine == Playback_Stretch_Mode::spectral) {
        // Tops up what the stretcher holds to the need: 1000 frames at ratio 1.5 with 200 held
        // take 1300 more.
        h = std::max<int64_t>(0, (int64_t)std::ceil((double)g * ratio) - stretch_held_frames(&m->stretch));
      } else {
        // The other engines keep a 20 ms reserve and are fed at least 20 ms at a time. At 48 kHz
        // with 1024 frames wanted, ratio 2 and none held, need is 1984 and 3968 frames go in.
        int64_t need = rate / 50 + g - stretch_held_frames(&m->stretch);
        h = need > 0 ? std::max<int64_t>(rate / 50, (int64_t)std::ceil(ratio * (double)need)) : 0;
      }
      _feed_stretcher(m, in, h, rate);
      int64_t made = stretch_process(&m->stretch, span, 2 * g, ratio);
      // The whole span is committed below, so the part the stretcher did not fill must be silence
      // and not old ring contents.
      std::fill(span + 2 * std::max<int64_t>(made, 0), span + 2 * g, 0.0f);
      audible = made > 0;
    }
    // Comes before the commit, after which the device callback may already be reading the span.
    _fade_and_meter(m, span, g, rate);
    audio_ring_write_commit(ring, g);
    m->frames_written += g;
    written += g;
    // The silent chunk stays written and the clock has moved past it, so the next pass carries on
    // from there.
    if (!audible) break;
  }
  int64_t now = clock_monotonic_ns();
  if (in->debug && now - m->last_debug_log_ns >= 250'000'000) {
    m->last_debug_log_ns = now;
    LOG_INFOF(in->logger, "[stretch] rate=%.2f ratio=%.3f ring=%dms err=%dms", transport_rate, ratio,
              (int)(audio_ring_frames(ring) * 1000 / rate), (int)(err_ns / 1'000'000));
  }
}

// Playback decoders are not closed here, as they belong to their media streams.
void mixer_fini(Mixer_State* m) { stretch_destroy(&m->stretch); }
