#include "src/dynamic/timeline/ranges.h"

#include <algorithm>
#include <cstring>

#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/group_move.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/timeline/trim.h"
#include "src/dynamic/translate.h"

namespace {

int64_t _ranges_count(const Timeline_Document* doc) {
  return std::clamp<int64_t>(doc->selected_range_count, 0, SELECTED_RANGES_MAX);
}

void _ranges_remove(Timeline_Document* doc, int64_t k) {
  int64_t n = _ranges_count(doc);
  std::memmove(&doc->selected_ranges[k], &doc->selected_ranges[k + 1], (size_t)(n - k - 1) * sizeof(Time_Range));
  doc->selected_range_count = n - 1;
  doc->selected_ranges[n - 1] = {};
}

// Latest start first, so that cutting one range never moves the clips of a
// range still to come.
std::vector<Time_Range> _ranges_by_start_desc(const Timeline_Document* doc) {
  std::vector<Time_Range> out(doc->selected_ranges, doc->selected_ranges + _ranges_count(doc));
  std::stable_sort(out.begin(), out.end(), [](const Time_Range& a, const Time_Range& b) { return a.start > b.start; });
  return out;
}

bool _ranges_track_locked(const Timeline_Document* doc, Track_Handle h) {
  const Track* t = track_get(doc, h);
  return t && (t->flags & track_locked);
}

void _ranges_select(Timeline_Document* doc, const Clip* c) {
  clip_select(doc, c);
  if (c->type == Clip_Type::text) {
    doc->current_text_clip = c->handle;
    text_style_capture_from_clip(doc, c);
  }
}

// Keeps [start, end) of a copy, moving its source the way an edge trim does
// (speed and reversal included).
void _range_copy_trim(Clip* c, int64_t start, int64_t end) {
  if (start > c->timeline_start) clip_trim_start_by(c, start - c->timeline_start);
  if (clip_end(c) > end) clip_trim_end_by(c, clip_end(c) - end);
}

std::vector<Clip_Handle> _ranges_copy_out(Timeline_Document* doc, const std::vector<Time_Range>& ranges) {
  std::vector<std::pair<Clip_Handle, Clip_Handle>> made;
  std::vector<Clip_Handle> taken;
  for (const Time_Range& range : ranges) {
    if (_ranges_track_locked(doc, range.track)) continue;
    uint32_t slot = handle_index(range.track);
    if (slot == 0 || slot >= TRACK_POOL_SIZE || !track_get(doc, range.track)) continue;
    // copies are not in the index; read this track's list as it was built
    int64_t current = doc->time_index.current.load(std::memory_order_acquire);
    const Clip_Time_Index_List& list = doc->time_index.buffers[current].lists[slot];
    std::vector<Clip_Time_Index_Entry> entries(list.data, list.data + list.count);
    for (const Clip_Time_Index_Entry& e : entries) {
      if (e.start >= range.end || e.end <= range.start) continue;
      const Clip* original = clip_get(doc, e.clip);
      if (!original) continue;
      Clip* copy = clip_duplicate(doc, original);
      if (!copy) {
        timeline_status(doc, tr_format("Clip limit reached (%v total)", CLIP_POOL_SIZE).c_str());
        return taken;
      }
      _range_copy_trim(copy, std::max(range.start, original->timeline_start), std::min(range.end, clip_end(original)));
      made.push_back({original->handle, copy->handle});
      taken.push_back(copy->handle);
    }
  }
  clips_relink_duplicates(doc, made);
  return taken;
}

}  // namespace

bool ranges_append(Timeline_Document* doc, const Time_Range& range) {
  int64_t n = _ranges_count(doc);
  if (n >= SELECTED_RANGES_MAX) return false;
  doc->selected_ranges[n] = range;
  doc->selected_range_count = n + 1;
  return true;
}

// A single pass can leave two grown ranges overlapping (a range that grows
// is not compared again with those it already passed), and the range edits
// would then cut or ripple the same span twice: passes repeat until one
// joins nothing.
void ranges_merge(Timeline_Document* doc) {
  for (bool joined = true; joined;) {
    joined = false;
    for (int64_t i = 0; i < _ranges_count(doc); i++) {
      for (int64_t k = _ranges_count(doc) - 1; k > i; k--) {
        Time_Range& a = doc->selected_ranges[i];
        const Time_Range& b = doc->selected_ranges[k];
        // a track lies on one side, so its handle alone says which ranges meet
        if (a.track != b.track || a.start > b.end || b.start > a.end) continue;
        a.start = std::min(a.start, b.start);
        a.end = std::max(a.end, b.end);
        _ranges_remove(doc, k);
        joined = true;
      }
    }
  }
}

Ranges_Add_Result ranges_add(Timeline_Document* doc, const Time_Range* list, int64_t count) {
  Ranges_Add_Result r = {};
  for (int64_t i = 0; i < count; i++) {
    if (!ranges_append(doc, list[i])) {
      r.limit_reached = true;
      break;
    }
    r.added++;
  }
  if (r.added > 0) ranges_merge(doc);
  if (r.limit_reached) timeline_status(doc, tr_format("Range limit reached (%v total)", SELECTED_RANGES_MAX).c_str());
  return r;
}

bool ranges_track_is_video(const Timeline_Document* doc, Track_Handle track) {
  for (int64_t i = 0; i < doc->video_track_count; i++) {
    if (doc->video_tracks[i] == track) return true;
  }
  return false;
}

int64_t ranges_at(const Timeline_Document* doc, Track_Handle track, int64_t t) {
  for (int64_t i = 0; i < _ranges_count(doc); i++) {
    const Time_Range& r = doc->selected_ranges[i];
    if (r.track == track && r.start <= t && t <= r.end) return i;
  }
  return -1;
}

std::vector<Clip_Handle> ranges_begin_move(Timeline_Document* doc, bool copy) {
  std::vector<Time_Range> ranges = _ranges_by_start_desc(doc);
  // the cuts and the copies read the index: make sure it shows every clip
  doc->timeline_revision++;
  clip_time_index_sync(doc);
  std::vector<Clip_Handle> taken;
  if (copy) {
    clip_selection_clear(doc);
    keyframes_deselect_all(doc);
    if (doc->focused.tag == Selected_Item_Tag::clip || doc->focused.tag == Selected_Item_Tag::keyframe) doc->focused = {};
    taken = _ranges_copy_out(doc, ranges);
  } else {
    // the split also clears the selection, the keyframes' and the focus
    taken = ranges_split_and_collect(doc, ranges.data(), (int64_t)ranges.size());
  }
  for (Clip_Handle h : taken) {
    if (const Clip* c = clip_get(doc, h)) _ranges_select(doc, c);
  }
  doc->timeline_revision++;
  clip_time_index_sync(doc);
  return taken;
}

void ranges_from_selection(Timeline_Document* doc) {
  doc->selected_range_count = 0;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* c = &doc->clips.records[i];
    if (!clip_is_selected(doc, c)) continue;
    // one range per run of touching clips: a range over the gap between
    // two runs would let a later range delete take unselected material
    bool widened = false;
    for (int64_t k = 0; k < doc->selected_range_count && !widened; k++) {
      Time_Range& r = doc->selected_ranges[k];
      if (r.track != c->track || c->timeline_start > r.end || clip_end(c) < r.start) continue;
      r.start = std::min(r.start, c->timeline_start);
      r.end = std::max(r.end, clip_end(c));
      widened = true;
    }
    if (!widened) ranges_append(doc, {c->track, c->timeline_start, clip_end(c), c->type == Clip_Type::audio ? 0 : 1});
  }
  // a clip that bridges two runs found earlier joins them
  ranges_merge(doc);
}

void ranges_finish_move(Timeline_Document* doc, int64_t row_offset, bool primary_is_video, bool copy) {
  // the move to the rows clears what the moved clips now cover
  selection_move_to_tracks_apply(doc, row_offset, primary_is_video);
  ranges_from_selection(doc);
  timeline_checkpoint(doc, true, copy ? tr("Range copy") : tr("Range move"));
  clip_time_index_sync(doc);
}
