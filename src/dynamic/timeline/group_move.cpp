/*
 * Moves the selected clips between tracks as one group and makes the copies that a copy drag
 * leaves behind. An offset is first limited against the list ends and locked tracks, then turned
 * into target rows, for which tracks are made if needed; after that each moved clip clears the
 * span it covers on its track. Start times are read but not changed by the move itself, so a
 * caller has to set them beforehand. Clips on locked tracks take no part.
 */
#include "src/dynamic/timeline/group_move.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/sync.h"
#include "src/dynamic/translate.h"

namespace {

// Rows of every track slot on one side, so a commit over many clips looks
// each row up once instead of searching the list per clip.
struct Row_Table {
  std::vector<int32_t> row;  // by track slot index, -1 absent
};

// The table is a snapshot of one side's list and must be built again once tracks are added or
// reordered. Should a track be listed twice, its first row counts, as in `track_row_of`; dead
// handles leave -1.
Row_Table _row_table(const Timeline_Document* doc, bool video) {
  Row_Table t;
  t.row.assign(TRACK_POOL_SIZE, -1);
  const Track_Handle* list = video ? doc->video_tracks : doc->audio_tracks;
  int64_t count = video ? doc->video_track_count : doc->audio_track_count;
  for (int64_t i = 0; i < count; i++) {
    uint32_t slot = handle_index(list[i]);
    if (slot < TRACK_POOL_SIZE && t.row[slot] < 0 && track_get(doc, list[i])) t.row[slot] = (int32_t)i;
  }
  return t;
}

// Gives -1 for a track that is no longer live or that stands in the other side's list. The
// liveness test comes first because the table is indexed by slot alone and can't tell an old
// handle from the slot's present one.
int64_t _row_in(const Row_Table& t, const Timeline_Document* doc, Track_Handle track) {
  uint32_t slot = handle_index(track);
  if (slot >= TRACK_POOL_SIZE || !track_get(doc, track)) return -1;
  return t.row[slot];
}

}  // namespace

int64_t track_row_of(const Timeline_Document* doc, Track_Handle track, bool video) {
  const Track_Handle* list = video ? doc->video_tracks : doc->audio_tracks;
  int64_t count = video ? doc->video_track_count : doc->audio_track_count;
  if (track == 0) return -1;
  for (int64_t i = 0; i < count; i++) {
    if (list[i] == track) return i;
  }
  return -1;
}

Selection_Row_Extremes selection_track_index_extremes(const Timeline_Document* doc) {
  // The minimums start at the largest value so that the first clip found replaces them; a side
  // where none was found is set back to 0 below, with its maximum still -1 to mark it empty.
  Selection_Row_Extremes e = {INT64_MAX, INT64_MAX, -1, -1};
  Row_Table video = _row_table(doc, true), audio = _row_table(doc, false);
  selection_for_each_clip(doc, [&](const Clip* c) {
    if (clip_on_locked_track(doc, c)) return;
    bool is_audio = clip_is_audio_side(c);
    int64_t row = _row_in(is_audio ? audio : video, doc, c->track);
    if (row < 0) return;
    int64_t& lo = is_audio ? e.audio_min : e.video_min;
    int64_t& hi = is_audio ? e.audio_max : e.video_max;
    lo = std::min(lo, row);
    hi = std::max(hi, row);
  });
  if (e.video_max < 0) e.video_min = 0;
  if (e.audio_max < 0) e.audio_min = 0;
  return e;
}

bool selection_track_shift_hits_locked(const Timeline_Document* doc, bool video_side, int64_t offset) {
  const Track_Handle* list = video_side ? doc->video_tracks : doc->audio_tracks;
  int64_t count = video_side ? doc->video_track_count : doc->audio_track_count;
  Row_Table rows = _row_table(doc, video_side);
  bool hit = false;
  selection_for_each_clip(doc, [&](const Clip* c) {
    // The comparison drops the clips of the other side: an audio clip gives true, which equals
    // `video_side` when the video side is asked for. The visit can't be stopped early, so `hit`
    // turns the remaining calls into no-ops.
    if (hit || clip_is_audio_side(c) == video_side || clip_on_locked_track(doc, c)) return;
    int64_t j = _row_in(rows, doc, c->track);
    if (j < 0) return;
    int64_t target = video_side ? j - offset : j + offset;
    // Rows beyond the list hold no track yet and so can't be locked.
    if (target < 0 || target >= count) return;
    const Track* t = track_get(doc, list[target]);
    hit = t && (t->flags & track_locked) != 0;
  });
  return hit;
}

int64_t selection_min_start_excluding(const Timeline_Document* doc, Clip_Handle clip, int64_t fallback) {
  int64_t m = fallback;
  selection_for_each_clip(doc, [&](const Clip* c) {
    if (c->handle != clip && !clip_on_locked_track(doc, c)) m = std::min(m, c->timeline_start);
  });
  return m;
}

// The two sides are limited separately and may end up moving by different distances. At the end
// each shift steps towards 0 until no clip lands on a locked track; 0 ends the search, as the
// clips then stay on their own unlocked tracks.
Selection_Row_Shift selection_row_limits(const Timeline_Document* doc, int64_t offset, bool primary_is_video) {
  // a pointer far outside the rows cannot ask for more than the lists hold
  offset = std::clamp<int64_t>(offset, -TRACK_POOL_SIZE, TRACK_POOL_SIZE);
  int64_t v = primary_is_video ? offset : -offset;
  int64_t d = -v;
  Selection_Row_Extremes e = selection_track_index_extremes(doc);
  v = std::min(v, e.video_min);
  // Video rows change by -v, so this lower bound lets the lowest selected row reach the track
  // count, one past the last. With 3 tracks and lowest row 1, v may go down to -2, which puts that
  // row at 3.
  if (e.video_max >= 0) v = std::max(v, e.video_min - doc->video_track_count);
  d = std::max(d, -e.audio_min);
  if (e.audio_max >= 0) d = std::min(d, doc->audio_track_count - e.audio_min);
  // a side without selected clips does not move
  if (e.video_max < 0) v = 0;
  if (e.audio_max < 0) d = 0;
  while (v != 0 && selection_track_shift_hits_locked(doc, true, v)) v += v > 0 ? -1 : 1;
  while (d != 0 && selection_track_shift_hits_locked(doc, false, d)) d += d > 0 ? -1 : 1;
  return {v, d};
}

int64_t selection_delta_limit(const Timeline_Document* doc, const Clip* anchor, int64_t delta) {
  // The anchor's own start is the fallback and thus always counts. With starts at 2 s and 5 s, a
  // delta of -3 s is cut to -2 s, so the earliest clip lands on 0.
  int64_t m = selection_min_start_excluding(doc, anchor->handle, anchor->timeline_start);
  return delta < -m ? -m : delta;
}

Selection_Move_Result selection_move_to_tracks_apply(Timeline_Document* doc, int64_t offset, bool primary_is_video) {
  Selection_Move_Result r = {};
  Selection_Row_Shift shift = selection_row_limits(doc, offset, primary_is_video);
  // the clips that move, in slot order, gathered once
  std::vector<Clip*> movers;
  selection_for_each_clip(doc, [&](Clip* c) {
    if (!clip_on_locked_track(doc, c)) movers.push_back(c);
  });
  if (shift.video != 0 || shift.audio != 0) {
    Row_Table video = _row_table(doc, true), audio = _row_table(doc, false);
    // All target rows are worked out before any clip changes track, from the lists as they were. A
    // row of -1 marks a clip whose track has no row; it keeps its track.
    std::vector<int64_t> rows(movers.size(), -1);
    int64_t needed_video = -1, needed_audio = -1;
    for (size_t i = 0; i < movers.size(); i++) {
      const Clip* c = movers[i];
      bool is_audio = clip_is_audio_side(c);
      int64_t j = _row_in(is_audio ? audio : video, doc, c->track);
      if (j < 0) continue;
      rows[i] = is_audio ? j + shift.audio : j - shift.video;
      int64_t& needed = is_audio ? needed_audio : needed_video;
      needed = std::max(needed, rows[i]);
    }
    for (bool video_side : {true, false}) {
      int64_t needed = video_side ? needed_video : needed_audio;
      const int64_t* count = video_side ? &doc->video_track_count : &doc->audio_track_count;
      // `needed` is the highest target row, so the list must grow to needed + 1: with 2 tracks and
      // row 3 wanted, two are made. A failed creation ends the loop, and the clips beyond the list
      // are counted as kept below.
      while (*count <= needed) {
        if (!track_create(doc, video_side)) break;
        r.tracks_made++;
      }
    }
    for (size_t i = 0; i < movers.size(); i++) {
      Clip* c = movers[i];
      bool is_audio = clip_is_audio_side(c);
      int64_t target = rows[i];
      if (target < 0) continue;
      int64_t count = is_audio ? doc->audio_track_count : doc->video_track_count;
      // a row the full track table could not make: the clip stays where it is
      if (target >= count) {
        r.kept++;
        continue;
      }
      Track_Handle track = (is_audio ? doc->audio_tracks : doc->video_tracks)[target];
      if (track != c->track) {
        c->track = track;
        r.moved++;
      }
    }
  }
  // by handle: an earlier clip's pass may remove one of them, and a cut may
  // reuse its slot at once
  std::vector<Clip_Handle> handles(movers.size());
  for (size_t i = 0; i < movers.size(); i++) handles[i] = movers[i]->handle;
  // The clips of the movers' tracks, gathered once: each mover then looks
  // only at its own track's clips instead of the whole pool.
  std::vector<std::vector<Clip_Handle>> on_track(TRACK_POOL_SIZE);
  std::vector<bool> wanted(TRACK_POOL_SIZE, false);
  // Runs after the track changes, so these are the destination tracks, and the walk below files
  // the movers under them too. That is how two movers that now overlap come to see each other.
  for (const Clip* c : movers) {
    if (handle_index(c->track) < TRACK_POOL_SIZE) wanted[handle_index(c->track)] = true;
  }
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    uint32_t slot = handle_index(doc->clips.records[i].track);
    if (slot < TRACK_POOL_SIZE && wanted[slot]) on_track[slot].push_back(doc->clips.records[i].handle);
  }
  for (Clip_Handle h : handles) {
    const Clip* c = clip_get(doc, h);
    if (!c || handle_index(c->track) >= TRACK_POOL_SIZE) continue;
    std::vector<Clip_Handle>& list = on_track[handle_index(c->track)];
    // New clips are collected apart and appended after the call, because growing `list` during it
    // could move the data being read. Once appended, they are also cleared by later movers on the
    // same track.
    std::vector<Clip_Handle> made;
    clip_resolve_overlaps_among(doc, c->track, c->timeline_start, clip_end(c), h, list.data(), (int64_t)list.size(),
                                &made);
    list.insert(list.end(), made.begin(), made.end());
  }
  if (r.kept > 0) timeline_status(doc, tr_format("Track limit reached (%v total)", TRACK_POOL_SIZE).c_str());
  return r;
}

Selection_Move_Result selection_move_to_tracks(Timeline_Document* doc, int64_t offset, bool primary_is_video,
                                               const char* message) {
  Selection_Move_Result r = selection_move_to_tracks_apply(doc, offset, primary_is_video);
  timeline_checkpoint(doc, true, message);
  return r;
}

int64_t selection_duplicate_in_place(Timeline_Document* doc) {
  // The handles are gathered first, so that the selection isn't walked while duplication fills
  // further slots of the pool.
  std::vector<Clip_Handle> originals;
  selection_for_each_clip(doc, [&](const Clip* c) {
    if (!clip_on_locked_track(doc, c)) originals.push_back(c->handle);
  });
  std::vector<std::pair<Clip_Handle, Clip_Handle>> copies;
  for (Clip_Handle h : originals) {
    const Clip* c = clip_get(doc, h);
    if (!c) continue;
    if (doc->clips.free_count <= 0) {
      timeline_status(doc, tr_format("Clip limit reached (%v total)", CLIP_POOL_SIZE).c_str());
      break;
    }
    Clip* copy = clip_duplicate(doc, c);
    if (!copy) break;
    copies.push_back({h, copy->handle});
  }
  // Waits until all copies exist, since a link can only be rebuilt when the copies at both ends
  // are known.
  clips_relink_duplicates(doc, copies);
  // Only the revision is counted; storing an undo step is left to the caller.
  if (!copies.empty()) doc->timeline_revision++;
  return (int64_t)copies.size();
}

void clips_relink_duplicates(Timeline_Document* doc, const std::vector<std::pair<Clip_Handle, Clip_Handle>>& copies) {
  if (copies.empty()) return;
  std::unordered_map<Clip_Handle, Clip_Handle> copy_of;
  copy_of.reserve(copies.size());
  for (const auto& [source, copy] : copies) copy_of.emplace(source, copy);
  // Returns 0 for an empty link or a neighbour that wasn't copied; the copy's own link is then
  // left as it was.
  auto mapped = [&](Clip_Handle h) -> Clip_Handle {
    auto it = h ? copy_of.find(h) : copy_of.end();
    return it == copy_of.end() ? 0 : it->second;
  };
  int64_t largest = 0;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i)) largest = std::max<int64_t>(largest, doc->clips.records[i].sync_group);
  }
  // fresh numbers count up from one past the largest in use; only when that
  // could pass the largest number is each one searched for instead
  bool counting = largest + (int64_t)copies.size() <= INT32_MAX;
  // With 7 as the largest group in use, copies of clips in groups 4, 4 and 0 get 8, 8 and 0.
  uint32_t counter = (uint32_t)(largest + 1);
  std::unordered_map<uint32_t, uint32_t> groups;
  for (const auto& [source_handle, copy_handle] : copies) {
    const Clip* source = clip_get(doc, source_handle);
    Clip* copy = clip_get(doc, copy_handle);
    if (!source || !copy) continue;
    if (Clip_Handle p = mapped(source->prev)) copy->prev = p;
    if (Clip_Handle n = mapped(source->next)) copy->next = n;
    uint32_t group = (uint32_t)source->sync_group;
    // Without counting, a group is searched for only when it first turns up. The number found is
    // kept in `groups`, so later copies from the same group take this branch and share it.
    if (counting || group == 0 || groups.count(group)) {
      copy->sync_group = (int32_t)sync_group_remap(&groups, &counter, group);
    } else {
      int32_t fresh = sync_group_new(doc);
      groups[group] = (uint32_t)fresh;
      copy->sync_group = fresh;
    }
  }
}
