#pragma once
// Timeline-model edits on clips: splitting, ripple shifting and gap closing,
// ripple delete, cutting and collecting time ranges, relinking, deleting and
// duplicating clips, deleting tracks, and resolving overlaps after a drop.
// None of them stores an undo checkpoint except track deletion; the caller's
// edit stores one.

#include <cstdint>
#include <vector>

#include "src/dynamic/timeline/document.h"

// Cuts the clip at timeline time t (strictly inside); the new right-hand
// piece, or nullptr when nothing was cut.
Clip* media_split_clip(Timeline_Document* doc, Clip* clip, int64_t t);
// Separates the link chain of a cut clip into the pieces before t and after.
void clip_split_links_at(Timeline_Document* doc, Clip* clip, int64_t t);
struct Clips_Split_Result {
  bool split;        // at least one clip was cut
  Clip_Handle last;  // the right-hand clip of the last cut
};
// Cuts every listed live clip on an unlocked track at `t`, then separates
// the link chains of the cut clips.
Clips_Split_Result clips_split_at(Timeline_Document* doc, const Clip_Handle* list, int64_t n, int64_t t);

void timeline_ripple_shift(Timeline_Document* doc, int64_t from, int64_t delta, const Clip_Handle* excluded,
                           int64_t excluded_count);
int64_t timeline_ripple_close_gap(Timeline_Document* doc, int64_t begin, int64_t end);
bool clip_selection_ripple_delete(Timeline_Document* doc, const Time_Range* ranges, int64_t range_count);
// Ranges sorted by start, latest first; the index must be current.
std::vector<Clip_Handle> ranges_split_and_collect(Timeline_Document* doc, const Time_Range* ranges,
                                                  int64_t range_count);
void relink_clips_by_islands(Clip* const* clips, int64_t count);

bool clip_delete(Timeline_Document* doc, Clip_Handle clip);
Clip* clip_duplicate(Timeline_Document* doc, const Clip* clip);
void track_delete(Timeline_Document* doc, Track_Handle track);

// After `clip` landed on [start, end) of `track`: every other clip there is
// deleted when covered, split with its middle removed when it covers the
// range, or trimmed where it overlaps one end. Clips on a locked track stay.
void clip_resolve_overlaps(Timeline_Document* doc, Track_Handle track, int64_t start, int64_t end,
                           Clip_Handle clip);
// The same over a list of candidates, for a caller that knows which clips
// can lie on the track (the others are left alone); the right-hand pieces of
// clips it cuts are appended to `made` when given.
void clip_resolve_overlaps_among(Timeline_Document* doc, Track_Handle track, int64_t start, int64_t end,
                                 Clip_Handle clip, const Clip_Handle* candidates, int64_t count,
                                 std::vector<Clip_Handle>* made);
