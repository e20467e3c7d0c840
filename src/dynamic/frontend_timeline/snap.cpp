/*
 * Turns the proposed time of a drag into the time to use, catching on clip edges, markers and
 * other targets. The press resets the state and collects a sorted target list; each frame then
 * goes through snap_sticky_apply, which tests for crossings, stores the catch in Snap_State and
 * holds it over a limited distance. timeline_clip_drag_time builds on that for clips, adding
 * pointer conversion and frame rounding. Collection must come before the first frame, since the
 * crossing search relies on sorted targets.
 */
#include "src/dynamic/frontend_timeline/snap.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "src/dynamic/project/document.h"
#include "src/dynamic/timeline/group_move.h"

namespace {

// A double as nanoseconds, truncated, held inside the i64 range (NaN is 0).
int64_t _snap_ns_saturating(double ns) {
  if (!(ns == ns)) return 0;
  // The bounds lie just inside the int64_t range, because casting a double outside it is
  // undefined.
  if (ns >= 9.2e18) return INT64_MAX;
  if (ns <= -9.2e18) return INT64_MIN;
  return (int64_t)ns;
}

bool _snap_handle_listed(const std::vector<Clip_Handle>& sorted, Clip_Handle h) {
  return std::binary_search(sorted.begin(), sorted.end(), h);
}

// The nearest target that a reference moving from `old_pos` to `new_pos`
// passed over (old < t <= new moving later, new <= t < old moving earlier).
bool _snap_crossed(const std::vector<int64_t>& targets, int64_t old_pos, int64_t new_pos, int64_t* out) {
  if (new_pos > old_pos) {
    // Of several targets passed in one step, the one nearest the new position wins: with targets
    // 100 and 200, a move from 90 to 210 gives 200. A reference starting exactly on a target does
    // not catch it again.
    auto it = std::upper_bound(targets.begin(), targets.end(), new_pos);
    if (it == targets.begin() || *(it - 1) <= old_pos) return false;
    *out = *(it - 1);
  } else {
    auto it = std::lower_bound(targets.begin(), targets.end(), new_pos);
    if (it == targets.end() || *it >= old_pos) return false;
    *out = *it;
  }
  return true;
}

// How far the snapped value may go on: the snapping distance, but never past
// half the way to the next target that some reference point would meet in
// the direction of travel (targets within a pixel of a reference are its own).
int64_t _snap_hold(const Snap_State* snap, const int64_t* refs, int64_t ref_count, int64_t value, int64_t anchor,
                   double zoom, float threshold_px) {
  // The value at which the catching reference sits exactly on the target.
  int64_t v = snap->target - snap->ref_offset;
  // bounded so that positions plus distances cannot overflow at any zoom
  constexpr int64_t far = (int64_t)1 << 60;
  int64_t max_hold = std::clamp<int64_t>(snap_pixels_to_ns(threshold_px, zoom), 0, far);
  int64_t one_px = std::clamp<int64_t>(snap_pixels_to_ns(1, zoom), 1, far);
  int64_t nearest = -1;
  if (value != v) {
    const std::vector<int64_t>& t = snap->targets;
    for (int64_t i = 0; i < ref_count; i++) {
      // Where this reference stands while the snap holds.
      int64_t p = refs[i] - anchor + v;
      int64_t gap = -1;
      if (value > v) {
        auto it = std::lower_bound(t.begin(), t.end(), p + one_px);
        if (it != t.end()) gap = *it - p;
      } else {
        auto it = std::upper_bound(t.begin(), t.end(), p - one_px);
        if (it != t.begin()) gap = p - *(it - 1);
      }
      if (gap >= 0 && (nearest < 0 || gap < nearest)) nearest = gap;
    }
  }
  int64_t hold = max_hold;
  // With max_hold 100, a next target 60 away leaves a hold of 30, one 150 away 75, and one 200 or
  // more away the full 100.
  if (nearest >= 0) hold = std::min(nearest - std::min(nearest / 2, max_hold), max_hold);
  return std::max<int64_t>(hold, 1);
}

}  // namespace

int64_t snap_pixels_to_ns(double pixels, double zoom) {
  if (!(zoom > 0)) return INT64_MAX;
  return _snap_ns_saturating(pixels / zoom * 1e9);
}

Snap_Collect_Params snap_drag_params(Snap_Drag drag, Clip_Handle pressed, int64_t selected_count,
                                     const Clip_Handle* participants, int64_t participant_count,
                                     int64_t ripple_limit, bool ignore_links) {
  Snap_Collect_Params p = {};
  p.include_playhead = true;
  p.include_markers = true;
  p.start_limit = INT64_MAX;
  p.ignore_links = ignore_links;
  switch (drag) {
    case Snap_Drag::clip:
    case Snap_Drag::range_move:
      p.left_out = pressed;
      p.exclude_selected = selected_count >= 2;
      break;
    case Snap_Drag::scrub: p.include_playhead = false; break;
    case Snap_Drag::marker: p.include_markers = false; break;
    case Snap_Drag::trim:
      // A trim drops pressed; the participant list alone names the clips left out.
      p.left_out_list = participants;
      p.left_out_count = participant_count;
      p.start_limit = ripple_limit;
      break;
    case Snap_Drag::range_select:
    case Snap_Drag::media_drop: break;
  }
  return p;
}

void snap_reset(Snap_State* snap) {
  snap->engaged = false;
  snap->ref_offset = 0;
  snap->target = -1;
}

void snap_collect_targets(Snap_State* snap, const Timeline_Document* doc, const Snap_Collect_Params& params,
                          const Marker* markers, int64_t marker_count) {
  snap->targets.clear();
  // The next snap_sticky_apply call then measures its step from the anchor.
  snap->has_last = false;
  std::vector<Clip_Handle> left_out;
  for (int64_t i = 0; i < params.left_out_count; i++) left_out.push_back(params.left_out_list[i]);
  if (params.left_out) left_out.push_back(params.left_out);
  const Clip* pressed = clip_get(doc, params.left_out);
  if (pressed && !params.ignore_links) {
    // bounded, so a damaged chain with a cycle cannot hang the press
    int64_t steps = 0;
    for (const Clip* c = clip_get(doc, pressed->prev); c && c != pressed && steps < CLIP_POOL_SIZE;
         c = clip_get(doc, c->prev), steps++) left_out.push_back(c->handle);
    for (const Clip* c = clip_get(doc, pressed->next); c && c != pressed && steps < CLIP_POOL_SIZE;
         c = clip_get(doc, c->next), steps++) left_out.push_back(c->handle);
  }
  std::sort(left_out.begin(), left_out.end());
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* c = &doc->clips.records[i];
    if (!left_out.empty() && _snap_handle_listed(left_out, c->handle)) continue;
    if (params.exclude_selected && clip_is_selected(doc, c)) continue;
    // A clip starting at or after the limit loses both edges; one starting before it keeps its end
    // as a target even beyond the limit.
    if (clip_on_locked_track(doc, c) || c->timeline_start >= params.start_limit) continue;
    snap->targets.push_back(c->timeline_start);
    snap->targets.push_back(clip_end(c));
  }
  snap->targets.push_back(0);
  if (params.include_playhead) snap->targets.push_back(doc->playhead.load(std::memory_order_acquire));
  if (params.include_markers) {
    for (int64_t i = 0; i < marker_count; i++) snap->targets.push_back(markers[i].time);
  }
  std::sort(snap->targets.begin(), snap->targets.end());
  snap->targets.erase(std::unique(snap->targets.begin(), snap->targets.end()), snap->targets.end());
}

int64_t snap_sticky_apply(Snap_State* snap, const int64_t* refs, int64_t ref_count, int64_t value, int64_t anchor,
                          double zoom, float threshold_px) {
  int64_t prev = snap->has_last ? snap->last_value : anchor;
  // The raw proposal is kept, not the snapped result, so crossings follow the pointer while a
  // target holds.
  snap->last_value = value;
  snap->has_last = true;
  if (!snap->engaged) {
    if (value == prev || ref_count <= 0) return value;
    bool found = false;
    int64_t best_distance = 0;
    for (int64_t i = 0; i < ref_count; i++) {
      int64_t d = refs[i] - anchor;
      int64_t t = 0;
      // Each reference travels with the value at its fixed offset d. For a clip from 1000 to 1500
      // moved to 1210, the end goes from 1500 to 1710 and crosses a target at 1700, so d is 500
      // and the snapped start 1200.
      if (!_snap_crossed(snap->targets, d + prev, d + value, &t)) continue;
      int64_t distance = t > d + value ? t - (d + value) : d + value - t;
      if (!found || distance < best_distance) {
        found = true;
        best_distance = distance;
        snap->ref_offset = d;
        snap->target = t;
      }
    }
    if (!found) return value;
    snap->engaged = true;
    snap->direction = value > prev ? 1 : -1;
    snap->hold_ns = _snap_hold(snap, refs, ref_count, value, anchor, zoom, threshold_px);
  }
  int64_t v = snap->target - snap->ref_offset;
  // The hold reaches only onward in the direction of the catch; turning back past the snapped
  // value lets go at once. A step that overshoots by more than hold_ns is caught and released
  // within this same call.
  bool held = snap->direction > 0 ? (v <= value && value - v <= snap->hold_ns)
                                  : (value <= v && v - value <= snap->hold_ns);
  if (held) return v;
  snap->engaged = false;
  snap->ref_offset = 0;
  return value;
}

int64_t timeline_clip_drag_time(Snap_State* snap, const Timeline_Document* doc, const Clip* clip, bool group,
                                int64_t length, const Snap_Clip_Drag& drag) {
  double pointer_ns = (drag.scroll_x + drag.pointer_x - drag.origin_x) / drag.zoom * 1e9;
  int64_t t = _snap_ns_saturating(pointer_ns);
  t = std::clamp<int64_t>(t, -TIMELINE_TIME_MAX, TIMELINE_TIME_MAX);
  // Both operands are bounded before the subtraction, so extreme values cannot distort it. At zoom
  // 100, 300 pixels give 3 s, and a grab offset of 1 s puts the start at 2 s.
  t = std::clamp<int64_t>(t - std::clamp<int64_t>(drag.grab_offset_ns, -TIMELINE_TIME_MAX, TIMELINE_TIME_MAX), 0,
                          TIMELINE_TIME_MAX);

  // a fixed array: the drag runs every frame and allocates nothing
  int64_t refs[SNAP_REFS_MAX];
  int64_t ref_count = 0;
  bool audio_only = true;
  if (!group) {
    refs[ref_count++] = clip->timeline_start;
    refs[ref_count++] = clip->timeline_start + length;
  } else {
    selection_for_each_clip(doc, [&](const Clip* c) {
      // Noted ahead of the early return, so locked clips and those past the limit still count
      // towards audio_only.
      audio_only &= clip_is_audio_side(c);
      if (ref_count >= SNAP_REFS_MAX || clip_on_locked_track(doc, c)) return;
      refs[ref_count++] = c->timeline_start;
      refs[ref_count++] = clip_end(c);
    });
  }
  int64_t result = snap_sticky_apply(snap, refs, ref_count, t, clip->timeline_start, drag.zoom, drag.threshold_px);
  result = std::clamp<int64_t>(result, 0, TIMELINE_TIME_MAX);

  // Audio starts may fall between frames, but an unsnapped group keeps such a position only if
  // every selected clip is audio.
  bool keep_position = snap->engaged || (clip_is_audio_side(clip) && (!group || audio_only));
  int64_t fps = doc->sequence_timebase;
  if (keep_position || fps < 1) return result;
  // Seconds and remainder are multiplied separately to keep result times fps from overflowing.
  int64_t frame = std::min<int64_t>(result / 1'000'000'000 * fps + result % 1'000'000'000 * fps / 1'000'000'000,
                                    4294967295);
  // Rounds up so that the time falls inside its frame. At 30 fps, 1050000000 lies in frame 31 and
  // becomes 1033333334; 1033333333 would still count as frame 30.
  result = (frame * 1'000'000'000 + fps - 1) / fps;
  return result < 1 ? 0 : result;
}
