#pragma once
// Link chains: clips that are edited together (a video clip and its sound).
// Each clip names its link previous and link next; following them gives one
// chain in which every clip's next names a clip whose previous names it back.
// The action bodies and the script commands both edit chains through these
// functions, so a chain made by a key and one made by a script are the same.

#include <cstdint>
#include <string>

#include "src/dynamic/timeline/document.h"

// Takes the clip out of its chain: its live neighbours are joined to each
// other (a stale neighbour handle is dropped, never copied) and its own links
// become 0. The rest of the chain stays linked.
void clip_unlink(Timeline_Document* doc, Clip* clip);

// Takes every listed clip out of its chain, in list order.
void clips_unlink(Timeline_Document* doc, const Clip_Handle* clips, int64_t count);

// Takes every listed clip out of its chain, then chains them in list order:
// the first's next is the second, the second's previous the first, and so on.
// Handles that do not resolve and repeats of a clip are passed over.
void clips_link(Timeline_Document* doc, const Clip_Handle* clips, int64_t count);

// "3 clips linked" or "3 clips unlinked", translated: the undo step and status
// text of both edits.
std::string clips_link_message(int64_t count, bool link);

// Visits the clips linked to `clip`: through link next to the end of the
// chain, then through link previous. The walks are bounded, so a damaged
// chain with a cycle cannot hang the editor.
template <typename Fn>
void clip_for_each_linked(Timeline_Document* doc, Clip* clip, Fn fn) {
  int64_t steps = 0;
  for (Clip* c = clip_get(doc, clip->next); c && c != clip && steps < CLIP_POOL_SIZE; c = clip_get(doc, c->next)) {
    fn(c);
    steps++;
  }
  for (Clip* c = clip_get(doc, clip->prev); c && c != clip && steps < CLIP_POOL_SIZE; c = clip_get(doc, c->prev)) {
    fn(c);
    steps++;
  }
}
