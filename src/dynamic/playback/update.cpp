#include "src/dynamic/playback/update.h"

#include <algorithm>
#include <iterator>

#include "src/dynamic/media/cache.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/proxy.h"

namespace {

uint32_t _visible_mask(const Document_View* view) {
  for (int64_t i = 0; i < view->video_track_count; i++) {
    const Track* track = track_get(view, view->video_tracks[i]);
    if (!track) break;
    if (track->flags & track_solo) return track_solo;
  }
  return track_active;
}

// Calls fn with the time list of each visible video track (the solo mask
// as for sound).
template <typename Fn>
void _visible_time_lists(const Document_View* view, Fn&& fn) {
  uint32_t mask = _visible_mask(view);
  for (int64_t i = 0; i < view->video_track_count; i++) {
    Track_Handle track_handle = view->video_tracks[i];
    const Track* track = track_get(view, track_handle);
    if (!track || !(track->flags & mask)) continue;
    uint32_t slot = handle_index(track_handle);
    if (!view->time_lists || slot >= view->time_list_count) continue;
    fn(view->time_lists[slot]);
  }
}

// The first frame of each video clip starting within the prefetch window,
// and the one after it.
void _prefetch_starts(const Frame_Request_Context* ctx, int64_t playhead) {
  const Document_View* view = ctx->view;
  int64_t fps = view->sequence_timebase;
  if (fps < 1) return;
  _visible_time_lists(view, [&](const Clip_Time_Index_List& list) {
    for (int64_t k = 0; k < list.count; k++) {
      const Clip_Time_Index_Entry& entry = list.data[k];
      if (entry.start <= playhead) continue;
      if (entry.start > playhead + UPDATE_PREFETCH_NS) break;
      const Clip* clip = clip_get(view, entry.clip);
      if (!clip || clip->type != Clip_Type::video) continue;
      Clip_Stream resolved = clip_video_stream_ready(ctx->requests->media, clip);
      if (!resolved.stream) continue;
      // the first frame starting inside the clip, and the next one
      int64_t f = (int64_t)((__int128)clip->timeline_start * fps / 1'000'000'000);
      if (sequence_frame_start(f, fps) < clip->timeline_start) f++;
      for (int64_t n = f; n < f + 2; n++) {
        int64_t tn = sequence_frame_start(n, fps);
        if (tn >= clip_end(clip)) break;
        int64_t key, target;
        if (!clip_decode_window_at(clip, resolved.stream, tn, &key, &target)) break;
        Composite_Element e;
        bool found;
        frame_send_request(ctx, clip->handle, key, target, true, false, false, true, &e, &found);
      }
    }
  });
}

// A clip read backwards decodes each group of pictures from its keyframe:
// close after a keyframe, the frame before it (the end of the previous
// group) is decoded ahead so that the step back across it does not wait.
void _prefetch_across_keyframes(const Frame_Request_Context* ctx, int64_t playhead) {
  const Document_View* view = ctx->view;
  _visible_time_lists(view, [&](const Clip_Time_Index_List& list) {
    for (int64_t k = 0; k < list.count; k++) {
      const Clip_Time_Index_Entry& entry = list.data[k];
      if (entry.start > playhead) break;
      const Clip* clip = clip_get(view, entry.clip);
      if (!clip || clip->type != Clip_Type::video || playhead >= clip_end(clip)) continue;
      if (clip->reversed == (ctx->rate < 0)) continue;
      Clip_Stream resolved = clip_video_stream_ready(ctx->requests->media, clip);
      if (!resolved.stream) continue;
      const Video_Frame_Index* index = stream_frame_index(resolved.stream);
      if (!index || index->keyframes.empty()) continue;
      // frames count from the stream's start; keyframes name entries of the whole index
      int64_t start = index->start_index;
      int64_t frame = clip_time_to_frame_index(clip, resolved.stream, playhead);
      auto after = std::upper_bound(index->keyframes.begin(), index->keyframes.end(), frame + start,
                                    [](int64_t f, const Video_Keyframe_Entry& e) { return f < e.frame_index; });
      if (after == index->keyframes.begin()) continue;
      int64_t keyframe = std::prev(after)->frame_index - start;
      if (keyframe <= 0 || frame - keyframe > UPDATE_REVERSE_PREFETCH_FRAMES) continue;
      int64_t key = frame_index_to_pts(resolved.stream, (uint32_t)(keyframe - 1));
      Composite_Element e;
      bool found;
      frame_send_request(ctx, clip->handle, key, key, true, false, false, true, &e, &found);
    }
  });
}

}  // namespace

void timeline_update_video(Timeline_Update* u, const Document_View* view) {
  Frame_Requests* r = &u->requests;
  decode_queue_reset_if_idle(&r->playback);
  decode_queue_reset_if_idle(&r->exports);

  bool playing = u->playing.load(std::memory_order_acquire);
  float rate = u->rate.load(std::memory_order_relaxed);
  int64_t playhead = u->playhead.load(std::memory_order_acquire);
  Frame_Request_Context ctx = {r, view, rate, 0, u->frame_counter.load(std::memory_order_relaxed)};
  int64_t fps = view->sequence_timebase;

  // the frame at the playhead
  int64_t t = timeline_snap_to_frame(playhead, fps);
  u->requested_time.store(t, std::memory_order_release);
  bool nearest = !playing || u->skip_frames.load(std::memory_order_relaxed);
  Composite_Element_List list;
  bool ready = false;
  timeline_request_frames_at_ns(&ctx, t, true, nearest, false, &list, &ready, nullptr);

  // the next frames in the playing direction
  bool ahead = true;
  if (fps >= 1) {
    int64_t frame = t * fps / 1'000'000'000;
    int64_t dir = playing && rate < 0 ? -1 : 1;
    Composite_Element_List next;
    for (int64_t n = 0; n < 4 && ahead; n++) {
      int64_t f = frame + n * dir;
      if (f < 0) break;
      timeline_request_frames_at_ns(&ctx, sequence_frame_start(f, fps), true, false, false, &next, &ahead, nullptr);
    }
  }
  u->ahead_ready.store(ahead, std::memory_order_release);

  if (playing) {
    _prefetch_starts(&ctx, playhead);
    _prefetch_across_keyframes(&ctx, playhead);
  }
  if (list.count > 0 || ready) u->ready_time.store(t, std::memory_order_release);
}
