/*
 * Turns a timeline time into the frames to draw, without waiting for a decode.
 * timeline_request_frames_at_ns snaps the time to a sequence frame, walks the video tracks and,
 * for a video clip, gets a key and target pts from clip_decode_window_at. frame_send_request then
 * looks that key up in the stream's caches and may hand a decode unit to the pool; a later call
 * with the same key can find the result there. Until the stream's frame index is flagged ready,
 * frame numbers and pts are worked out from the frame rate instead. Queue slots are reused once
 * their unit has finished.
 */
#include "src/dynamic/playback/frame_request.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "lib/platform/log.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/proxy.h"

namespace {

constexpr AVRational NS = {1, 1000000000};

const Video_Frame_Index* _index(const Media_Stream* stream) { return stream_frame_index(stream); }

// Frames from the stream's start time on: frame index i is entry i.
struct Start_Frames {
  const Media_Frame_Index_Entry* entries;
  int64_t count;
};

// An index whose start lies outside its frame list counts as having no frames, which sends the
// conversions between time, frame number and pts to their frame rate arithmetic.
Start_Frames _start_frames(const Video_Frame_Index* index) {
  if (!index || index->start_index < 0 || (size_t)index->start_index >= index->frames.size()) return {nullptr, 0};
  return {index->frames.data() + index->start_index, (int64_t)index->frames.size() - index->start_index};
}

int64_t _start_pts(const Media_Stream* stream) {
  const Video_Frame_Index* index = _index(stream);
  return index ? index->start_time_pts : 0;
}

AVRational _time_base(const Media_Stream* stream) { return {stream->time_base_num, stream->time_base_den}; }

// The stream's frame rate: `frame_rate` when whole, else the average.
AVRational _rate(const Media_Stream* stream) {
  if (stream->frame_rate_num >= 1 && stream->frame_rate_den >= 1) {
    return {stream->frame_rate_num, stream->frame_rate_den};
  }
  // The average is handed back unchecked, so a caller has to test it before dividing by it.
  return {stream->avg_frame_rate_num, stream->avg_frame_rate_den};
}

const Clip* _resolve_clip(const Frame_Request_Context* ctx, uint64_t clip) {
  uint32_t index = handle_index(clip);
  // Player clips do not live in the document view: slot index 32770 asks the player service for
  // player 2.
  if (index >= MONITOR_PLAYER_CLIP_BASE) {
    const Frame_Request_Services& s = ctx->requests->services;
    return s.player_clip ? s.player_clip(s.user, (int32_t)(index - MONITOR_PLAYER_CLIP_BASE)) : nullptr;
  }
  return clip_get(ctx->view, clip);
}

bool _finished(const Decode_Work_Unit& u) {
  // Relies on the order of the state enum: success and the states after it mean that the worker is
  // done with the unit.
  return u.state.load(std::memory_order_acquire) >= Decode_Work_Unit_State::success;
}

// Exact lookup in one cache; a hit counts as use.
bool _lookup(Frame_LRU* cache, int64_t key, Decoded_Frame* out) {
  // The frame is copied out while the lock is held, so the caller does not depend on the cache
  // entry afterwards.
  std::lock_guard lock(cache->mutex);
  Decoded_Frame* f = frame_lru_get(cache, key);
  if (!f) return false;
  *out = *f;
  return true;
}

// The cached key nearest `key`; an equally near later one does not replace it.
void _nearest(Frame_LRU* cache, int64_t key, bool* have, int64_t* best_key, Decoded_Frame* best) {
  std::lock_guard lock(cache->mutex);
  for (const auto& [k, frame] : cache->order) {
    uint64_t d = (uint64_t)std::llabs(k - key);
    if (*have && d >= (uint64_t)std::llabs(*best_key - key)) continue;
    *have = true;
    *best_key = k;
    *best = frame;
  }
}

// The end is exclusive: a clip starting at 1000 with length 500 covers 1000 to 1499.
bool _inside(const Clip* c, int64_t t) {
  int64_t local = t - c->timeline_start;
  return local >= 0 && local < clip_length(c);
}

}  // namespace

Clip_Stream clip_video_stream_ready(const Media_Services* media, const Clip* clip) {
  Clip_Stream resolved = clip_resolve_stream(media, clip);
  // The order of the tests matters: the pointers come first, and the stream's kind is read only
  // after the acquire load has seen the media done.
  if (!resolved.media || !resolved.stream ||
      resolved.media->load_state.load(std::memory_order_acquire) != Media_Load_State::done ||
      resolved.media->remove_pending.load(std::memory_order_acquire) ||
      resolved.stream->kind != Media_Stream_Kind::video) {
    return {};
  }
  return resolved;
}

const Video_Frame_Index* stream_frame_index(const Media_Stream* stream) {
  const Video_Gradient_State* g = stream->gradient;
  // The flag is read with acquire before the index is handed out; a caller must be ready for null
  // and fall back to the frame rate.
  if (!g || !g->intraframe_ready.load(std::memory_order_acquire)) return nullptr;
  return &g->index;
}

// With an index, picks the last frame whose pts is not after the source time, which needs the
// entries sorted by pts. For pts 0, 1000 and 2000, a time of 1500 finds 2000 as the first later
// entry and returns frame 1. A time before the first frame gives frame 0.
int32_t clip_time_to_frame_index(const Clip* clip, const Media_Stream* stream, int64_t t) {
  AVRational tb = _time_base(stream);
  int64_t x = clip_source_time_at(clip, t);
  // Clip source times count from the stream's start while index entries hold absolute pts, so the
  // start is added before comparing.
  if (tb.num >= 1 && tb.den >= 1) x += av_rescale_q(_start_pts(stream), tb, NS);
  Start_Frames frames = _start_frames(_index(stream));
  if (frames.count > 0 && tb.num >= 1 && tb.den >= 1) {
    int64_t q = av_rescale_q(x, NS, tb);
    const Media_Frame_Index_Entry* end = frames.entries + frames.count;
    const Media_Frame_Index_Entry* it =
        std::upper_bound(frames.entries, end, q, [](int64_t v, const Media_Frame_Index_Entry& e) { return v < e.pts; });
    return it == frames.entries ? 0 : (int32_t)(it - frames.entries - 1);
  }
  AVRational rate = _rate(stream);
  if (rate.num < 1 || rate.den < 1) return 0;  // no usable rate: the first frame
  // Adding half a frame rounds to the nearest one, which absorbs truncated nanoseconds: at 30 fps,
  // 33333333 ns is frame 1, where plain division would give 0.
  return (int32_t)((x * rate.num + (int64_t)rate.den * 500000000) / ((int64_t)rate.den * 1000000000));
}

int64_t frame_index_to_pts(const Media_Stream* stream, uint32_t index) {
  Start_Frames frames = _start_frames(_index(stream));
  if ((int64_t)index < frames.count) return frames.entries[index].pts;
  AVRational tb = _time_base(stream);
  if (tb.num < 1 || tb.den < 1) return _start_pts(stream);
  if (stream->frame_rate_num >= 1 && stream->frame_rate_den >= 1) {
    // Multiplies before dividing to keep fractional rates exact: frame 30 at 30000/1001 is
    // 1001000000 ns, which is pts 30030 in a 1/30000 time base.
    return av_rescale_q((int64_t)index * stream->frame_rate_den * 1000000000 / stream->frame_rate_num, NS, tb);
  }
  if (stream->avg_frame_rate_num >= 1) {
    return av_rescale_q((int64_t)index * stream->avg_frame_rate_den * 1000000000 / stream->avg_frame_rate_num, NS,
                        tb);
  }
  return _start_pts(stream);
}

bool clip_decode_window_at(const Clip* clip, const Media_Stream* stream, int64_t t, int64_t* key, int64_t* target) {
  int32_t i = clip_time_to_frame_index(clip, stream, t);
  AVRational tb = _time_base(stream);
  // A stream without a time base borrows the one stored on the clip.
  if (tb.den < 1) tb = {clip->time_base_num, clip->time_base_den};
  if (tb.num < 1 || tb.den < 1) return false;
  // The source time at which the clip ends, in nanoseconds: a clip that begins 1 s into its source
  // and runs 3 s at speed 2 ends at 7 s.
  int64_t source_end = clip->track_begin_ts + (int64_t)(clip_speed(clip) * (double)clip_length(clip));
  int64_t end = av_rescale_q(source_end, NS, tb);
  int64_t start = _start_pts(stream);
  *target = start + av_rescale_q(clip_source_time_at(clip, t), NS, tb);
  *key = frame_index_to_pts(stream, (uint32_t)i);
  const Video_Frame_Index* index = _index(stream);
  if (index) {
    Start_Frames frames = _start_frames(index);
    if (i >= frames.count) return false;
    // past the end of the stream's last frame there is nothing to show
    int64_t last = index->last_frame_pts > 0 ? index->last_frame_pts : frames.entries[frames.count - 1].pts;
    AVRational rate = _rate(stream);
    // One frame's length in stream units, 3000 for 30 fps in a 1/90000 time base. With the last
    // frame at 87000, a target of 89999 still shows it and 90000 is refused. Without a rate the
    // length counts as 1, so only targets up to the last pts pass.
    int64_t duration = rate.num >= 1 && rate.den >= 1 ? av_rescale_q(1, {rate.den, rate.num}, tb) : 0;
    if (*target > last + std::max<int64_t>(duration, 1) - 1) return false;
    *target = *key;
    // The target is now the frame's own pts rather than the raw time. A frame that starts after
    // the clip's source end is refused.
    if (start + end < *key) return false;
    *key = std::min(*key, last);
    *target = std::min(*target, last);
    // frames before the first keyframe cannot be decoded: show that keyframe
    if (!index->keyframes.empty() && index->keyframes[0].frame_index >= 1 && *target < index->keyframes[0].pts) {
      *key = *target = index->keyframes[0].pts;
    }
  }
  // Without a ready index none of the range checks ran, so true then means only that the pts could
  // be computed.
  return true;
}

// An exact hit returns false with `found` set, and a substitute returns true with `found` clear,
// so a caller has to test both. The work goes from cheap to costly: exact lookup, nearest lookup,
// a scan of the pending units, then a new unit.
bool frame_send_request(const Frame_Request_Context* ctx, uint64_t clip_handle, int64_t key, int64_t target,
                        bool request, bool allow_nearest, bool exporting, bool preroll, Composite_Element* result,
                        bool* found) {
  Frame_Requests* r = ctx->requests;
  *result = {};
  *found = false;
  const Clip* clip = _resolve_clip(ctx, clip_handle);
  if (!clip) return false;
  Clip_Stream resolved = clip_resolve_stream(r->media, clip);
  if (!resolved.media || !resolved.stream || resolved.media->remove_pending.load(std::memory_order_acquire)) {
    return false;
  }
  // the decoding state is made before the media is done
  if (resolved.media->load_state.load(std::memory_order_acquire) != Media_Load_State::done) return false;
  const Media_Stream* stream = resolved.stream;
  Video_Decode_Stream* video = stream->video;
  if (!video || stream->kind != Media_Stream_Kind::video) return false;
  Video_Frame_Store* frames = &video->frames;

  // Exports have their own queue and target cache, so they take no playback slots and their
  // decoded target frames do not crowd the playback cache.
  Decode_Queue* queue = exporting ? &r->exports : &r->playback;
  Frame_LRU* target_cache = exporting ? &frames->encoder_lru : &frames->lru;
  // Stamped before the lookups, so that an export served wholly from cache also counts as using
  // the stream.
  if (exporting) frames->encoder_last_used_frame.store(ctx->export_frame, std::memory_order_relaxed);

  // Both modes search the same three caches, so an export can reuse a frame that playback decoded.
  // One lock is taken at a time.
  for (Frame_LRU* cache : {&frames->intraframe_lru, &frames->lru, &frames->encoder_lru}) {
    if (_lookup(cache, key, &result->frame)) {
      *result = {clip_handle, key, target, result->frame};
      *found = true;
      return false;
    }
  }

  bool substituted = false;
  if (allow_nearest && !exporting) {
    int64_t best_key = 0;
    Decoded_Frame best = {};
    _nearest(&frames->intraframe_lru, key, &substituted, &best_key, &best);
    _nearest(&frames->lru, key, &substituted, &best_key, &best);
    // Carries the substitute's own key, not the requested one.
    if (substituted) *result = {clip_handle, best_key, 0, best};
  }
  // Callers that only look leave here, before the queue is touched, because it allows a single
  // producer.
  if (!request) return substituted;

  // W: sixteen frames of the stream, or a second without a rate
  AVRational tb = _time_base(stream);
  if (tb.den < 1) tb = {clip->time_base_num, clip->time_base_den};
  if (tb.num < 1 || tb.den < 1) return substituted;
  AVRational rate = _rate(stream);
  // At 30 fps in a 1/90000 time base the window is 48000; without a rate it is 90000.
  int64_t window = rate.num >= 1 ? av_rescale_q(16000000000LL * rate.den / rate.num, NS, tb)
                                 : av_rescale_q(1000000000, NS, tb);

  int32_t free_slot = -1;
  for (int32_t i = 0; i < queue->count; i++) {
    Decode_Work_Unit& u = queue->units[i];
    // Remembers the first reusable slot but keeps scanning, since a later unit may still be
    // pending for this track.
    if (_finished(u)) {
      if (free_slot < 0) free_slot = i;
      continue;
    }
    const Clip* other = _resolve_clip(ctx, u.clip);
    // A pending unit matters here when it decodes the same media for this clip or for another clip
    // on its track.
    if (!other || u.media != resolved.media || (u.clip != clip_handle && other->track != clip->track)) continue;
    // Preroll and ordinary units do not block each other. A preroll is skipped only when one for
    // the very same clip is pending.
    if (preroll != u.preroll) continue;
    if (preroll) {
      if (u.clip == clip_handle) return substituted;
      continue;
    }
    // A backwards unit stays useful for requests at or below its key, down to eight windows. With
    // a window of 48000 and a unit at 480000, requests from 96000 to 480000 keep it; a forward
    // unit there covers 432000 to 528000.
    bool stale = u.backwards ? (u.key_pts < key || u.key_pts > key + 8 * window) : std::llabs(key - u.key_pts) > window;
    // Cancelling is only a request to the worker: the slot stays taken until the unit's state says
    // finished.
    if (stale) u.cancelled.store(true, std::memory_order_release);
    // a later call queues the new frame once this one has finished
    return substituted;
  }

  if (free_slot < 0) {
    if (queue->count >= DECODE_QUEUE_SLOTS) {
      LOG_WARNF(r->logger, "[%s] decode queue full, frame %lld not requested", resolved.media->file_name.c_str(),
                (long long)key);
      return substituted;
    }
    free_slot = queue->count++;
  }
  Decode_Work_Unit& u = queue->units[free_slot];
  // The state must leave its finished value, or the next scan would take this slot for a free one.
  // The worker gets the unit only at queue_decode, after the fields are filled in.
  u.state.store(Decode_Work_Unit_State::none, std::memory_order_relaxed);
  u.media = resolved.media;
  u.video = video;
  u.stream_index = stream->index;
  u.clip = clip_handle;
  u.key_pts = key;
  u.target_pts = target;
  u.decoder_map = &video->decode_map;
  u.target_cache = target_cache;
  u.keyframe_cache = allow_nearest ? &frames->intraframe_lru : nullptr;
  u.cancelled.store(false, std::memory_order_relaxed);
  u.preroll = preroll;
  // A reversed clip flips the direction: negative transport over a reversed clip reads the source
  // forwards.
  u.backwards = (ctx->rate < 0) != clip->reversed;
  u.services = r->decoder;
  // Both counters rise before the handover, so a unit is never in a worker's hands uncounted.
  resolved.media->inflight_tasks.fetch_add(1, std::memory_order_acq_rel);
  if (r->decoder && r->decoder->background) r->decoder->background->pending.fetch_add(1, std::memory_order_acq_rel);
  r->services.queue_decode(r->services.user, &u);
  return substituted;
}

int64_t timeline_snap_to_frame(int64_t t, int64_t fps) {
  if (t <= 0 || fps < 1) return 0;
  // the frame number in 128 bits: t x fps overflows 64 bits past 1e8 s at 240 fps
  __int128 f = (__int128)t * fps / 1000000000;
  // Caps the frame number at the largest unsigned 32-bit value.
  if (f > 4294967295) f = 4294967295;
  return sequence_frame_start((int64_t)f, fps);
}

// Rounds up so that snapping a frame's start returns the same frame. At 30 fps frame 1 starts at
// 33333334; 33333333 would snap back to frame 0.
int64_t sequence_frame_start(int64_t frame, int64_t fps) {
  return (int64_t)(((__int128)frame * 1000000000 + fps - 1) / fps);
}

namespace {

// An export never leaves out a clip whose media is still loading or failed
// to load (it has no streams then): it waits, and names a failed one.
bool _export_waits_for(const Clip_Stream& resolved) {
  // A clip that resolves to no media at all is not waited for.
  return resolved.media && resolved.media->load_state.load(std::memory_order_acquire) != Media_Load_State::done;
}

}  // namespace

// A missing frame clears `ready` but does not end the walk, so the remaining tracks still get
// their decodes queued in the same call.
bool timeline_request_frames_at_ns(const Frame_Request_Context* ctx, int64_t t, bool request, bool allow_nearest,
                                   bool exporting, Composite_Element_List* out, bool* ready, Shown_Frames* shown) {
  const Document_View* view = ctx->view;
  out->count = 0;
  *ready = true;
  if (shown) shown->count = 0;
  int64_t ts = timeline_snap_to_frame(t, view->sequence_timebase);

  // Once one video track is solo, the solo flag alone decides which tracks are visited.
  uint32_t mask = track_active;
  for (int64_t i = 0; i < view->video_track_count; i++) {
    const Track* track = track_get(view, view->video_tracks[i]);
    if (!track) break;
    if (track->flags & track_solo) mask = track_solo;
  }
  if (view->video_track_count == 0) return true;

  bool empty = true;
  auto add = [&](const Composite_Element& e) {
    empty = false;
    // A clip dropped here still makes the result non-empty and leaves `ready` alone.
    if (out->count >= COMPOSITE_ELEMENTS_MAX) {
      LOG_WARNF(ctx->requests->logger, "[composite] element list full, a clip will not render this frame");
      return;
    }
    out->elements[out->count++] = e;
  };

  for (int64_t i = 0; i < view->video_track_count; i++) {
    Track_Handle track_handle = view->video_tracks[i];
    const Track* track = track_get(view, track_handle);
    if (!track || !(track->flags & mask)) continue;
    // 0: nothing shown; INT64_MIN: keep what the track shows
    int64_t shown_ns = 0;
    const Clip* clip = clip_get(view, clip_time_index_lookup(view, handle_index(track_handle), ts));
    // The looked-up clip is checked again: it must belong to this track and cover the snapped
    // time.
    if (clip && clip->track == track_handle && _inside(clip, ts)) {
      switch (clip->type) {
        case Clip_Type::text:
        case Clip_Type::color: add({clip->handle, 0, 0, {}}); break;
        case Clip_Type::image: {
          Clip_Stream resolved = clip_resolve_stream(ctx->requests->media, clip);
          if (exporting && _export_waits_for(resolved)) {
            *ready = false;
            break;
          }
          const Media_Stream* s = resolved.stream;
          if (!s || s->kind != Media_Stream_Kind::picture) break;
          // Stamped before the texture test, so a picture still waiting for its texture already
          // counts as in use.
          std::atomic_ref<uint64_t>(s->last_used_frame).store(ctx->frame_counter, std::memory_order_relaxed);
          if (resolved.media->load_state.load(std::memory_order_acquire) != Media_Load_State::done ||
              std::atomic_ref<uint32_t>(s->texture).load(std::memory_order_acquire) == 0) {
            *ready = false;
            break;
          }
          Composite_Element e = {clip->handle, 0, 0, {}};
          e.frame.texture = (GFX_Texture)std::atomic_ref<uint32_t>(s->texture).load(std::memory_order_relaxed);
          e.frame.size[0] = s->coded_width;
          e.frame.size[1] = s->coded_height;
          e.frame.linesize = s->linesize;
          e.frame.format = GFX_Pixel_Format::RGBA8_UNORM_SRGB;
          add(e);
          break;
        }
        case Clip_Type::video: {
          Clip_Stream resolved = clip_resolve_stream(ctx->requests->media, clip);
          if (!resolved.media) break;
          // a track keeps its shown frame until this clip's frame is there
          shown_ns = INT64_MIN;
          if (exporting && _export_waits_for(resolved)) {
            empty = false;
            *ready = false;
            break;
          }
          const Media_Stream* s = resolved.stream;
          if (!s || s->kind != Media_Stream_Kind::video) break;
          if (resolved.media->load_state.load(std::memory_order_acquire) != Media_Load_State::done) {
            empty = false;
            *ready = false;
            break;
          }
          // read once the media is done: the decoding state is made before
          if (!s->video) break;
          empty = false;
          int64_t key, target;
          // A time the stream cannot deliver adds no element but leaves `ready` set, so an
          // overlong clip does not hold back the other tracks.
          if (!clip_decode_window_at(clip, s, ts, &key, &target)) break;
          Composite_Element e;
          bool found = false;
          bool nearest =
              frame_send_request(ctx, clip->handle, key, target, request, allow_nearest && !exporting, exporting,
                                 false, &e, &found);
          if (!found && !nearest) {
            *ready = false;
            break;
          }
          add(e);
          AVRational tb = _time_base(s);
          // Works back from the pts of the frame actually carried, which may be a substitute. With
          // speed 2, a source begin of 1 s and a frame at 3 s, `local` is 1 s; a clip starting at
          // 10 s then records 11 s, or 13 s if it is reversed and 4 s long.
          int64_t p = av_rescale_q(e.frame.pts, tb, NS) - av_rescale_q(_start_pts(s), tb, NS);
          int64_t local = (int64_t)((double)(p - clip->track_begin_ts) / clip_speed(clip));
          shown_ns = clip->reversed ? clip->timeline_start + clip_length(clip) - local : clip->timeline_start + local;
          break;
        }
        default: break;
      }
    }
    if (shown && shown_ns != INT64_MIN && shown->count < TRACK_POOL_SIZE) {
      shown->track[shown->count] = track_handle;
      shown->ns[shown->count++] = shown_ns;
    }
  }
  // A partial list is withheld, while the shown times gathered so far stay in `shown`.
  if (!*ready) out->count = 0;
  return empty;
}

// Workers hold pointers into the slots, so the count may drop to zero only when no unit is
// pending.
bool decode_queue_reset_if_idle(Decode_Queue* queue) {
  for (int32_t i = 0; i < queue->count; i++) {
    if (!_finished(queue->units[i])) return false;
  }
  queue->count = 0;
  return true;
}
