/*
 * Cuts clips at a timeline position and carries their effects, transitions, selection, links and
 * sync groups over to the pieces. clips_split_at cuts each listed clip with media_split_clip,
 * which shortens the given clip to the left piece and returns a new right one. Link chains are
 * divided in a second pass, found by the CUT_LINKED flag the cuts leave; sync groups are divided
 * at the end of each single cut.
 */
#include <vector>

#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/sync.h"
#include "src/dynamic/timeline/trim.h"

// Gives the group's clips starting at or after t a new number, but not while another clip of the
// group still spans t. With two synced clips over 0 to 10 cut at 5, the first cut changes nothing;
// the second finds none spanning and renumbers those that start at 5.
static void _split_sync_group(Timeline_Document* doc, const Clip* left, const Clip* right, int64_t t) {
  int32_t group = left->sync_group;
  int64_t before = 0, after = 0;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* c = &doc->clips.records[i];
    if (c->sync_group != group) continue;
    if (c != left && c != right && c->timeline_start < t && t < clip_end(c)) return;
    if (c->timeline_start < t) before++;
    else after++;
  }
  if (before == 0 || after == 0) return;
  int32_t fresh = sync_group_new(doc);
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    Clip* c = &doc->clips.records[i];
    if (c->sync_group == group && c->timeline_start >= t) c->sync_group = fresh;
  }
}

Clip* media_split_clip(Timeline_Document* doc, Clip* clip, int64_t t) {
  int64_t L = clip_length(clip);
  int64_t a = t - clip->timeline_start;
  if (!(clip->timeline_start < t && t < clip->timeline_start + L)) return nullptr;
  // The copy comes before either trim, so a failed copy leaves the clip untouched. A clip at 100
  // with length 50 cut at 120 has a = 20: the right piece starts at 120 with length 30, and the
  // left one loses 30.
  Clip* right = clip_copy_to_new_slot(doc, clip);
  if (!right) return nullptr;
  clip_trim_start_by(right, a);
  clip_trim_end_by(clip, L - a);

  right->effect_count = 0;
  for (int64_t i = 0; i < clip->effect_count; i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    if (e && !effect_copy_to_clip(doc, e, right)) break;
  }

  right->transition_count = 0;
  // Walks backwards because a removal shifts the later entries down. Fade-outs and ramp-outs
  // belong to the end and go right; a handle that no longer resolves is dropped.
  for (int64_t i = clip->transition_count - 1; i >= 0; i--) {
    const Transition* tr = transition_get(doc, clip->transitions[i]);
    bool moves = tr && (tr->kind == Transition_Kind::fade_out || tr->kind == Transition_Kind::ramp_out);
    if (tr && !moves) continue;
    if (moves && right->transition_count < CLIP_MAX_TRANSITIONS) {
      right->transitions[right->transition_count++] = clip->transitions[i];
    } else if (moves) {
      continue;  // no room on the right: the left piece keeps it
    }
    for (int64_t j = i; j + 1 < clip->transition_count; j++) clip->transitions[j] = clip->transitions[j + 1];
    clip->transition_count--;
    clip->transitions[clip->transition_count] = 0;
  }

  if (clip_is_selected(doc, clip)) {
    clip_deselect(doc, clip);
    clip_select(doc, right);
    if (right->type == Clip_Type::text) {
      doc->current_text_clip = right->handle;
      text_style_capture_from_clip(doc, right);
    }
  }

  if (clip->prev || clip->next) {
    // The right piece goes between the clip and its old successor: A, B becomes A, right, B.
    Clip* old_next = clip_get(doc, clip->next);
    right->prev = clip->handle;
    right->next = clip->next;
    if (old_next) old_next->prev = right->handle;
    clip->next = right->handle;
    clip->flags |= CLIP_FLAG_CUT_LINKED;
    right->flags |= CLIP_FLAG_CUT_LINKED;
  }

  if (clip->sync_group != 0) _split_sync_group(doc, clip, right, t);
  return right;
}

static void _relink_in_order(const std::vector<Clip*>& part) {
  for (size_t i = 0; i < part.size(); i++) {
    part[i]->prev = i > 0 ? part[i - 1]->handle : 0;
    part[i]->next = i + 1 < part.size() ? part[i + 1]->handle : 0;
  }
}

void clip_split_links_at(Timeline_Document* doc, Clip* clip, int64_t t) {
  if (!clip->prev && !clip->next) return;
  std::vector<Clip*> chain = {clip};
  // bounded walks: a damaged chain with a cycle must not hang the editor
  for (Clip* c = clip_get(doc, clip->prev); c && chain.size() < (size_t)CLIP_POOL_SIZE; c = clip_get(doc, c->prev)) {
    if (c == clip) break;
    chain.push_back(c);
  }
  for (Clip* c = clip_get(doc, clip->next); c && chain.size() < (size_t)CLIP_POOL_SIZE; c = clip_get(doc, c->next)) {
    if (c == clip) break;
    chain.push_back(c);
  }
  // Cleared on the whole chain before any return, so clips_split_at handles a chain once even if
  // several of its clips were cut.
  for (Clip* c : chain) c->flags &= (uint8_t)~(CLIP_FLAG_CUT_LINKED | CLIP_FLAG_EDITOR_1);
  for (Clip* c : chain) {
    if (c->timeline_start < t && t < clip_end(c)) return;
  }
  // Linked V and A, both cut, arrive as V, VR, A, AR and leave as the chains V, A and VR, AR. Had
  // A not been cut, it would span t and all would stay linked.
  std::vector<Clip*> before, after;
  for (Clip* c : chain) (c->timeline_start < t ? before : after).push_back(c);
  if (before.empty() || after.empty()) return;
  _relink_in_order(before);
  _relink_in_order(after);
}

Clips_Split_Result clips_split_at(Timeline_Document* doc, const Clip_Handle* list, int64_t n, int64_t t) {
  Clips_Split_Result result = {false, 0};
  for (int64_t i = 0; i < n; i++) {
    Clip* c = clip_get(doc, list[i]);
    if (!c || clip_on_locked_track(doc, c)) continue;
    if (Clip* right = media_split_clip(doc, c, t)) {
      result.split = true;
      result.last = right->handle;
    }
  }
  if (!result.split) return result;
  // Needs all cuts done: a linked clip still waiting for its cut would span t and keep the chain
  // whole.
  for (int64_t i = 0; i < n; i++) {
    Clip* c = clip_get(doc, list[i]);
    if (c && (c->flags & CLIP_FLAG_CUT_LINKED)) clip_split_links_at(doc, c, t);
  }
  doc->timeline_revision++;
  return result;
}
