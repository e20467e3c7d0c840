#include "src/dynamic/timeline/selection.h"

#include <algorithm>
#include <cstring>

#include "src/dynamic/timeline/clip_create.h"

namespace {

bool selection_side_is_video(const Clip* c) { return c->type != Clip_Type::audio; }

// Index of each listed track by its slot: the row of a clip in its kind's
// list in one look-up instead of a search of the list per clip.
struct Selection_Rows {
  std::vector<int64_t> row;  // by track slot; -1 when in neither list
  std::vector<uint8_t> video;

  explicit Selection_Rows(const Timeline_Document* doc)
      : row((size_t)TRACK_POOL_SIZE, -1), video((size_t)TRACK_POOL_SIZE, 0) {
    for (int k = 0; k < 2; k++) {
      bool is_video = k == 0;
      const Track_Handle* list = is_video ? doc->video_tracks : doc->audio_tracks;
      int64_t count = std::clamp<int64_t>(is_video ? doc->video_track_count : doc->audio_track_count, 0, TRACK_POOL_SIZE);
      for (int64_t i = 0; i < count; i++) {
        size_t slot = handle_index(list[i]) % TRACK_POOL_SIZE;
        row[slot] = i;
        video[slot] = is_video;
      }
    }
  }
  // The clip's row in its kind's list, or -1 when its track is not there.
  int64_t of(const Timeline_Document* doc, const Clip* c) const {
    size_t slot = handle_index(c->track) % TRACK_POOL_SIZE;
    bool is_video = selection_side_is_video(c);
    if (row[slot] < 0 || (video[slot] != 0) != is_video) return -1;
    const Track_Handle* list = is_video ? doc->video_tracks : doc->audio_tracks;
    return list[row[slot]] == c->track ? row[slot] : -1;
  }
};

// The selected live clips on unlocked tracks (the ones a drag can move).
template <typename Fn>
void selection_for_each_movable(const Timeline_Document* doc, Fn fn) {
  selection_for_each(doc, [&](const Clip* c) {
    if (!clip_on_locked_track(doc, c)) fn(c);
  });
}

}  // namespace

bool selected_item_same(const Selected_Item& a, const Selected_Item& b) {
  if (a.tag != b.tag) return false;
  switch (a.tag) {
    case Selected_Item_Tag::none: return true;
    case Selected_Item_Tag::media: return a.media == b.media;
    case Selected_Item_Tag::font: return a.font == b.font;
    case Selected_Item_Tag::clip: return a.clip == b.clip;
    case Selected_Item_Tag::keyframe:
      return a.keyframe.clip == b.keyframe.clip && a.keyframe.effect == b.keyframe.effect &&
             a.keyframe.channel_idx == b.keyframe.channel_idx && a.keyframe.keyframe_idx == b.keyframe.keyframe_idx;
  }
  return false;
}

void clip_selection_add(Timeline_Document* doc, Clip_Handle handle, bool with_links) {
  Clip* clip = clip_get(doc, handle);
  if (!clip) return;
  clip_select(doc, clip);
  if (clip->type == Clip_Type::text) {
    doc->current_text_clip = clip->handle;
    text_style_capture_from_clip(doc, clip);
  }
  if (!with_links) return;
  // A partner on a locked track stays unselected: the lock protects it from
  // every edit the selection drives.
  std::vector<Clip*> group = clip_link_group_collect(doc, clip, false);
  for (size_t i = 1; i < group.size(); i++) {
    if (!clip_on_locked_track(doc, group[i])) clip_select(doc, group[i]);
  }
}

std::vector<Clip*> clip_link_group_collect(Timeline_Document* doc, Clip* clip, bool ignore_links) {
  std::vector<Clip*> out = {clip};
  if (ignore_links) return out;
  // bounded: a damaged chain with a cycle cannot hang the editor
  int64_t steps = 0;
  for (Clip* c = clip_get(doc, clip->prev); c && c != clip && steps < CLIP_POOL_SIZE; c = clip_get(doc, c->prev), steps++) {
    out.push_back(c);
  }
  for (Clip* c = clip_get(doc, clip->next); c && c != clip && steps < CLIP_POOL_SIZE; c = clip_get(doc, c->next), steps++) {
    out.push_back(c);
  }
  return out;
}

std::vector<Clip*> clip_edit_participants_collect(Timeline_Document* doc, Clip* clip, Selection_Holds holds) {
  std::vector<Clip*> out = clip_link_group_collect(doc, clip, holds.ignore_links);
  bool selected = clip_is_selected(doc, clip);
  if (!holds.add) {
    if (!selected) return out;
    if (holds.ignore_links) return out;
  }
  if (selected) out.resize(1);
  size_t group = out.size();
  selection_for_each(doc, [&](Clip* c) {
    if (clip_on_locked_track(doc, c)) return;
    for (size_t i = 0; i < group; i++) {
      if (out[i]->handle == c->handle) return;
    }
    out.push_back(c);
  });
  return out;
}

Selection_Row_Extremes selection_track_index_extremes(const Timeline_Document* doc) {
  Selection_Row_Extremes e = {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
  Selection_Rows rows(doc);
  selection_for_each_movable(doc, [&](const Clip* c) {
    int64_t j = rows.of(doc, c);
    if (j < 0) return;
    int64_t& lo = selection_side_is_video(c) ? e.video_min : e.audio_min;
    int64_t& hi = selection_side_is_video(c) ? e.video_max : e.audio_max;
    lo = std::min(lo, j);
    hi = std::max(hi, j);
  });
  if (e.video_max < 0) e.video_min = 0, e.video_max = -1;
  if (e.audio_max < 0) e.audio_min = 0, e.audio_max = -1;
  return e;
}

bool selection_track_shift_hits_locked(const Timeline_Document* doc, bool video_side, int64_t offset) {
  Selection_Rows rows(doc);
  const Track_Handle* list = video_side ? doc->video_tracks : doc->audio_tracks;
  int64_t count = std::clamp<int64_t>(video_side ? doc->video_track_count : doc->audio_track_count, 0, TRACK_POOL_SIZE);
  bool hit = false;
  selection_for_each_movable(doc, [&](const Clip* c) {
    if (hit || selection_side_is_video(c) != video_side) return;
    int64_t j = rows.of(doc, c);
    if (j < 0) return;
    int64_t target = video_side ? j - offset : j + offset;
    if (target < 0 || target >= count) return;
    const Track* t = track_get(doc, list[target]);
    hit = t && (t->flags & track_locked);
  });
  return hit;
}

Selection_Row_Shift selection_row_limits(const Timeline_Document* doc, int64_t offset, bool primary_is_video) {
  Selection_Row_Shift s = {primary_is_video ? offset : -offset, primary_is_video ? -offset : offset};
  Selection_Row_Extremes e = selection_track_index_extremes(doc);
  int64_t videos = std::clamp<int64_t>(doc->video_track_count, 0, TRACK_POOL_SIZE);
  int64_t audios = std::clamp<int64_t>(doc->audio_track_count, 0, TRACK_POOL_SIZE);
  s.video = std::min(s.video, e.video_max >= 0 ? e.video_min : 0);
  if (e.video_max >= 0) s.video = std::max(s.video, e.video_min - videos);
  s.audio = std::max(s.audio, e.audio_max >= 0 ? -e.audio_min : 0);
  if (e.audio_max >= 0) s.audio = std::min(s.audio, audios - e.audio_min);
  while (s.video != 0 && selection_track_shift_hits_locked(doc, true, s.video)) s.video += s.video > 0 ? -1 : 1;
  while (s.audio != 0 && selection_track_shift_hits_locked(doc, false, s.audio)) s.audio += s.audio > 0 ? -1 : 1;
  return s;
}

int64_t selection_min_start_excluding(const Timeline_Document* doc, Clip_Handle clip, int64_t fallback) {
  int64_t out = fallback;
  selection_for_each_movable(doc, [&](const Clip* c) {
    if (c->handle != clip) out = std::min(out, c->timeline_start);
  });
  return out;
}

void selection_mark_take(const Timeline_Document* doc, Selection_Mark* mark) {
  std::memcpy(mark->bits, doc->clip_selection.bits, sizeof mark->bits);
  mark->focused = doc->focused;
}

bool selection_mark_changed(const Timeline_Document* doc, const Selection_Mark& mark) {
  return std::memcmp(mark.bits, doc->clip_selection.bits, sizeof mark.bits) != 0 ||
         !selected_item_same(mark.focused, doc->focused);
}
