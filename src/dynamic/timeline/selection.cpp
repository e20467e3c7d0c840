/*
 * Works out which clips a selection or an edit takes along, by walking link chains and reading the
 * selection bits. Both selecting and editing get a clip's partners from one chain walk, which puts
 * the clip itself first; the other functions rely on that order. A mark taken before an edit can
 * be compared afterwards to tell whether the selection or the focus changed.
 */
#include "src/dynamic/timeline/selection.h"

#include <algorithm>
#include <cstring>

#include "src/dynamic/timeline/clip_create.h"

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
  // Entry 0 is the clip itself, already selected above.
  for (size_t i = 1; i < group.size(); i++) {
    if (!clip_on_locked_track(doc, group[i])) clip_select(doc, group[i]);
  }
}

std::vector<Clip*> clip_link_group_collect(Timeline_Document* doc, Clip* clip, bool ignore_links) {
  std::vector<Clip*> out = {clip};
  if (ignore_links) return out;
  // bounded: a damaged chain with a cycle cannot hang the editor
  int64_t steps = 0;
  // The test against `clip` ends a chain that loops back to its start; the step count, shared by
  // both walks, ends a cycle that never returns to it.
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
  // Partners are dropped here and come back below only if they are selected and unlocked. An
  // unselected clip gets this far only with the add hold, and keeps its link group.
  if (selected) out.resize(1);
  // Fixed before the loop, because `out` grows while only the starting entries need testing for
  // repeats.
  size_t group = out.size();
  selection_for_each_clip(doc, [&](Clip* c) {
    if (clip_on_locked_track(doc, c)) return;
    for (size_t i = 0; i < group; i++) {
      if (out[i]->handle == c->handle) return;
    }
    out.push_back(c);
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
