#pragma once
// The rules of the clip selection that the timeline panel, the actions and
// the script commands share: which clips a selection takes along through
// their link chains, which clips an edit started on one clip carries with it
// (its edit participants), and the queries a drag of the selection asks.
// The hold keys come in as flags, so the rules need no input state.

#include <cstdint>
#include <vector>

#include "src/dynamic/timeline/document.h"
#include "src/dynamic/timeline/group_move.h"

// The two hold keys that change what a press selects.
struct Selection_Holds {
  bool add;           // extend the selection; every selected clip takes part
  bool ignore_links;  // act on the pressed clip alone
};

// Same tag, and the same payload for the tag (none is always equal).
bool selected_item_same(const Selected_Item& a, const Selected_Item& b);

// Selects the clip; a text clip becomes the current text clip and lends its
// style to new text clips. With `with_links` the live clips of its link
// chain are selected too, except those on locked tracks (the walk goes on
// through them); linked clips never become the current text clip.
void clip_selection_add(Timeline_Document* doc, Clip_Handle clip, bool with_links);

// The clip, then the live clips of its chain through link previous, then
// through link next; each side stops at the first handle that does not
// resolve. Locked tracks are not tested. `ignore_links`: the clip alone.
std::vector<Clip*> clip_link_group_collect(Timeline_Document* doc, Clip* clip, bool ignore_links);

// The clips an edit started on `clip` moves or trims with it. An unselected
// clip brings its link group (locked partners included); a selected one
// brings the other selected clips, and its partners only when they are
// selected themselves. Clips added from the selection are never on locked
// tracks.
std::vector<Clip*> clip_edit_participants_collect(Timeline_Document* doc, Clip* clip, Selection_Holds holds);

// The selection bits and the focus as they were, for telling whether an
// edit changed the selection.
struct Selection_Mark {
  uint64_t bits[CLIP_POOL_SIZE / 64];
  Selected_Item focused;
};
void selection_mark_take(const Timeline_Document* doc, Selection_Mark* mark);
bool selection_mark_changed(const Timeline_Document* doc, const Selection_Mark& mark);

