/*
 * Manages the transitions attached to clips and turns them into a factor from 0 to 1 at a given
 * time. The records live in a pool owned by the document, while a clip holds only a packed list of
 * handles, so adding and removing must update both. Handles can go stale, and the code here looks
 * each one up before using its record.
 */
#include "src/dynamic/effects/transitions.h"

#include <algorithm>
#include <cstring>

#include "src/dynamic/timeline/document.h"
#include "src/dynamic/timeline/view.h"
#include "src/dynamic/translate.h"

Transition* transition_get(Timeline_Document* doc, Transition_Handle h) {
  return fixed_slot_map_get(&doc->transitions, h);
}
const Transition* transition_get(const Timeline_Document* doc, Transition_Handle h) {
  return fixed_slot_map_get(&doc->transitions, h);
}

// Closes the gap to keep the list packed and zeroes the vacated last slot. The pool record is not
// freed here; the caller does that first if it is still live.
static void _remove_entry(Clip* clip, int64_t i) {
  std::memmove(&clip->transitions[i], &clip->transitions[i + 1],
               sizeof(Transition_Handle) * (size_t)(clip->transition_count - i - 1));
  clip->transition_count--;
  clip->transitions[clip->transition_count] = 0;
}

// A clip gets at most one transition of a kind through here: adding the same kind again only
// changes its duration.
bool transition_add(Timeline_Document* doc, Clip* clip, Transition_Kind kind, int64_t duration_ns,
                    bool checkpoint) {
  for (int64_t i = 0; i < clip->transition_count; i++) {
    if (Transition* t = transition_get(doc, clip->transitions[i]); t && t->kind == kind) {
      t->duration_ns = duration_ns;
      if (checkpoint) timeline_checkpoint(doc, true, tr("Transition resized"));
      return true;
    }
  }
  // Stale handles would otherwise fill the list and make the new transition
  // unreachable (its slot taken for nothing): drop them before checking room.
  for (int64_t i = clip->transition_count - 1; i >= 0; i--) {
    if (!transition_get(doc, clip->transitions[i])) _remove_entry(clip, i);
  }
  if (clip->transition_count >= CLIP_MAX_TRANSITIONS) return false;
  Transition_Handle h = fixed_slot_map_alloc(&doc->transitions);
  if (!h) {
    timeline_status(doc, tr_format("Transition limit reached (%v total)", TRANSITION_POOL_SIZE).c_str());
    return false;
  }
  Transition* t = transition_get(doc, h);
  t->handle = h;
  t->kind = kind;
  t->duration_ns = duration_ns;
  clip->transitions[clip->transition_count++] = h;
  if (checkpoint) timeline_checkpoint(doc, true, tr("Transition added"));
  return true;
}

void transition_remove(Timeline_Document* doc, Clip* clip, Transition_Kind kind, bool checkpoint) {
  // Walks backwards because removing an entry shifts the later ones down. Stale handles are
  // dropped along the way, whatever kind was asked for.
  for (int64_t i = clip->transition_count - 1; i >= 0; i--) {
    Transition* t = transition_get(doc, clip->transitions[i]);
    if (t && t->kind != kind) continue;
    if (t) fixed_slot_map_free(&doc->transitions, t->handle);
    _remove_entry(clip, i);
  }
  if (checkpoint) timeline_checkpoint(doc, true, tr("Transition removed"));
}

void transitions_free_clip(Timeline_Document* doc, Clip* clip) {
  for (int64_t i = 0; i < clip->transition_count; i++) {
    if (transition_get(doc, clip->transitions[i])) fixed_slot_map_free(&doc->transitions, clip->transitions[i]);
    clip->transitions[i] = 0;
  }
  clip->transition_count = 0;
}

float transition_factor_at(const Timeline_Document* doc, const Clip* clip, int64_t t, bool ramp) {
  Document_View view = document_view(doc);
  return transition_factor_at(&view, clip, t, ramp);
}

// Multiplies the factors of the matching transitions, either ramps or fades but not both. Where a
// fade in and a fade out overlap at 0.5 each, the result is 0.25; with no match it is 1.
float transition_factor_at(const Document_View* view, const Clip* clip, int64_t t, bool ramp) {
  float f = 1;
  int64_t B = clip->track_begin_ts, E = clip->track_end_ts;
  int64_t n = std::min<int64_t>(clip->transition_count, CLIP_MAX_TRANSITIONS);
  for (int64_t i = 0; i < n; i++) {
    const Transition* tr = transition_get(view, clip->transitions[i]);
    if (!tr) continue;
    bool is_ramp = tr->kind == Transition_Kind::ramp_in || tr->kind == Transition_Kind::ramp_out;
    if (is_ramp != ramp) continue;
    // A transition longer than the clip is cut to the clip's length. A length below 1 leaves the
    // factor at 1, which also avoids dividing by zero.
    int64_t h = std::min(tr->duration_ns, E - B);
    float c = 1;
    if (h >= 1) {
      bool in = tr->kind == Transition_Kind::fade_in || tr->kind == Transition_Kind::ramp_in;
      // With B = 0 and h = 100, t = 25 gives 0.25. The way out mirrors this: with E = 1000, t =
      // 950 gives 0.5.
      if (in) c = t <= B ? 0 : t < B + h ? (float)(t - B) / (float)h : 1;
      else c = t >= E ? 0 : t > E - h ? (float)(E - t) / (float)h : 1;
    }
    f *= c;
  }
  return f;
}
