#pragma once
// Moving the selected clips together: the queries over the selection that a
// group drag needs (row extremes, locked targets, the earliest start), the
// row limits shared by the per-frame drag and its commit, the commit itself
// (`selection_move_to_tracks`), and the in-place duplicates a copy drag
// leaves behind. The clip drag, the range move, the actions and the script
// commands all move selections through these.
//
// Rows: a clip's row is the index of its track in its side's list (video
// side: video, image, text and colour clips; audio side: audio clips). Video
// rows count upwards from the boundary between the sections, audio rows
// downwards, so a row offset moves both sides towards or away from that
// boundary together: the video side by -offset, the audio side by +offset.

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "src/dynamic/timeline/document.h"

inline bool clip_is_audio_side(const Clip* clip) { return clip->type == Clip_Type::audio; }

// Visits every selected live clip in slot order, word by word of the
// selection's bits; a set bit whose generation is stale is passed over.
template <typename Doc, typename Fn>
void selection_for_each_clip(Doc* doc, Fn fn) {
  int64_t words = (doc->clips.highest_index >> 6) + 1;
  for (int64_t w = 0; w < words && w < CLIP_POOL_SIZE / 64; w++) {
    for (uint64_t bits = doc->clip_selection.bits[w]; bits; bits &= bits - 1) {
      int64_t i = w * 64 + std::countr_zero(bits);
      if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
      auto* clip = &doc->clips.records[i];
      if (clip_is_selected(doc, clip)) fn(clip);
    }
  }
}

// The index of `track` in the video (or audio) list; -1 when absent.
int64_t track_row_of(const Timeline_Document* doc, Track_Handle track, bool video);

struct Selection_Row_Extremes {
  int64_t video_min, audio_min, video_max, audio_max;  // an empty side: min 0, max -1
};
// Lowest and highest rows of the selected clips on unlocked tracks, per side.
Selection_Row_Extremes selection_track_index_extremes(const Timeline_Document* doc);
// Whether moving the selected clips of one side by `offset` rows (audio
// rows + offset, video rows - offset) puts any on a locked track.
bool selection_track_shift_hits_locked(const Timeline_Document* doc, bool video_side, int64_t offset);
// The earliest start among `fallback` and the selected clips on unlocked
// tracks other than `clip`.
int64_t selection_min_start_excluding(const Timeline_Document* doc, Clip_Handle clip, int64_t fallback);

// How far each side moves: video rows change by -video, audio rows by +audio.
struct Selection_Row_Shift {
  int64_t video, audio;
};
// The row offset `offset` of the primary (pressed) clip's side, limited so
// that no selected clip goes below row 0, the lowest clip of a side goes at
// most one row past the last track, and no clip lands on a locked track.
Selection_Row_Shift selection_row_limits(const Timeline_Document* doc, int64_t offset, bool primary_is_video);

// A group drag's time delta limited so that no selected clip on an unlocked
// track starts before 0; `anchor` is the dragged clip.
int64_t selection_delta_limit(const Timeline_Document* doc, const Clip* anchor, int64_t delta);

struct Selection_Move_Result {
  int64_t moved;         // clips that changed track
  int64_t kept;          // clips kept on their track for want of a free track slot
  int64_t tracks_made;
};
// Finishes a group move: the selected clips change rows by the limited
// offset (tracks are made where the rows do not exist yet), every selected
// clip on an unlocked track clears the other clips under it (later slots win
// where two selected clips now overlap), and one undo step named `message`
// (already translated) is stored. When the track table is full, a clip whose
// row cannot be made stays on its track and the user is told.
Selection_Move_Result selection_move_to_tracks(Timeline_Document* doc, int64_t offset, bool primary_is_video,
                                               const char* message);
// The same without the undo step, for a gesture that stores more with it.
Selection_Move_Result selection_move_to_tracks_apply(Timeline_Document* doc, int64_t offset, bool primary_is_video);

// Duplicates every selected live clip on an unlocked track in place (same
// track and times) and relinks the copies among themselves; the selected
// originals are the ones a copy drag then moves. Returns the copies made; a
// full clip pool stops early with the pool's limit message.
int64_t selection_duplicate_in_place(Timeline_Document* doc);

// For copies made of clips (source, copy): links between two copied clips
// are rebuilt between their copies, and each copied sync group becomes one
// new group shared by the copies of its clips (group 0 stays 0).
void clips_relink_duplicates(Timeline_Document* doc, const std::vector<std::pair<Clip_Handle, Clip_Handle>>& copies);
