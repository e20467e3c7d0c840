#pragma once
// The selected time ranges of the document: spans of time on tracks, apart
// from clip edges, that the copy, cut, delete and ripple edits and the range
// move act on. `reserved` of a range carries its side (1 video, 0 audio).
// At most SELECTED_RANGES_MAX are stored; an add that would pass that says so
// in the status bar instead of dropping ranges unseen.
//
// The range move: pressing on a range and dragging turns the ranges into
// selected clips (cut out of the clips under them, or copied out of them),
// which then move as a group; at the release the ranges are made again
// from the moved clips.

#include <cstdint>
#include <vector>

#include "src/dynamic/timeline/document.h"

// Appends when fewer than SELECTED_RANGES_MAX are stored; false when full.
bool ranges_append(Timeline_Document* doc, const Time_Range& range);
// Joins ranges of one track that overlap or touch, until no two do; the
// first of two joined ranges keeps its place.
void ranges_merge(Timeline_Document* doc);

struct Ranges_Add_Result {
  int64_t added;
  bool limit_reached;  // some were left out: the list is full
};
// Appends `list` while there is room and merges when something was added.
// Ranges left out put "Range limit reached (64 total)" in the status bar.
// No checkpoint: the gesture stores "Range selection" when `added` > 0.
Ranges_Add_Result ranges_add(Timeline_Document* doc, const Time_Range* list, int64_t count);

// Whether the track is one of the video list (the side a range records).
bool ranges_track_is_video(const Timeline_Document* doc, Track_Handle track);
// The index of the stored range whose track is `track` and whose span holds
// `t` (both ends included); -1 when none.
int64_t ranges_at(const Timeline_Document* doc, Track_Handle track, int64_t t);

// The start of a range move. Without `copy` the clips under the ranges are
// cut at the range edges and the parts inside become the selection; with
// `copy` the parts inside are duplicated instead and the duplicates become
// the selection, linked among themselves as their originals were. Keyframes
// are deselected and a clip or keyframe focus cleared. Returns the selected
// clips; the index is current afterwards.
std::vector<Clip_Handle> ranges_begin_move(Timeline_Document* doc, bool copy);
// Makes the ranges again from the selected clips: one range per run of
// selected clips of a track that overlap or touch.
void ranges_from_selection(Timeline_Document* doc);
// The end of a range move whose clips were moved in time: they change rows
// by `row_offset` (as `selection_move_to_tracks` moves them), the clips they
// now cover are cleared away, the ranges are made from the moved clips and
// one undo step "Range move" (or "Range copy") is stored.
void ranges_finish_move(Timeline_Document* doc, int64_t row_offset, bool primary_is_video, bool copy);
