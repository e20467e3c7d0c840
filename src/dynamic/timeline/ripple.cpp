/*
 * Edits that work on spans of time, with the clip and track operations they rest on. A ripple
 * delete removes clips, merges their spans and closes the empty time from the latest span back,
 * all through one shift function. A range cut splits clips, then rebuilds the link chains so that
 * the parts inside and outside the ranges are no longer linked. The span edits pass over locked
 * tracks, while clip_delete and clip_duplicate leave that test to their callers.
 */
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/links.h"
#include "src/dynamic/timeline/trim.h"
#include "src/dynamic/translate.h"

namespace {

struct Span {
  int64_t start, end;
};

template <typename Fn>
void _for_each_live_clip(Timeline_Document* doc, Fn fn) {
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i)) fn(&doc->clips.records[i]);
  }
}

bool _track_locked(const Timeline_Document* doc, Track_Handle h) {
  const Track* t = track_get(doc, h);
  return t && (t->flags & track_locked) != 0;
}

}  // namespace

// Moves clips on all unlocked tracks, so that the tracks stay in step with each other. Only the
// start decides: with `from` at 50, a clip at [40, 80) stays and one starting at 50 moves,
// whatever the sign of delta.
void timeline_ripple_shift(Timeline_Document* doc, int64_t from, int64_t delta, const Clip_Handle* excluded,
                           int64_t excluded_count) {
  if (delta == 0) return;
  _for_each_live_clip(doc, [&](Clip* c) {
    if (c->timeline_start < from || clip_on_locked_track(doc, c)) return;
    for (int64_t i = 0; i < excluded_count; i++) {
      if (excluded[i] == c->handle) return;
    }
    c->timeline_start += delta;
  });
  doc->timeline_revision++;
}

// Removes the parts of [begin, end) where no unlocked clip lies on any track, and returns the time
// removed. For [0, 100) with clips at [20, 40) and [60, 120), the gaps are [0, 20) and [40, 60);
// the clips end up at [0, 20) and [20, 80), and 40 is returned.
int64_t timeline_ripple_close_gap(Timeline_Document* doc, int64_t begin, int64_t end) {
  std::vector<Span> extents;
  _for_each_live_clip(doc, [&](Clip* c) {
    if (clip_on_locked_track(doc, c)) return;
    int64_t s = c->timeline_start, e = clip_end(c);
    if (s < end && begin < e) extents.push_back({std::max(s, begin), std::min(e, end)});
  });
  std::sort(extents.begin(), extents.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> gaps;
  int64_t cursor = begin;
  for (const Span& x : extents) {
    if (x.start > cursor) gaps.push_back({cursor, x.start});
    // The cursor is the furthest end so far; without the max, a short clip inside a longer one
    // would pull it back and open a false gap.
    cursor = std::max(cursor, x.end);
  }
  if (cursor < end) gaps.push_back({cursor, end});
  int64_t removed = 0;
  // Last gap first: a shift moves only clips after its gap, so the positions of the earlier gaps
  // still hold.
  for (auto g = gaps.rbegin(); g != gaps.rend(); ++g) {
    bool some_after = false;
    _for_each_live_clip(doc, [&](Clip* c) {
      if (!clip_on_locked_track(doc, c) && c->timeline_start >= g->start) some_after = true;
    });
    if (!some_after) continue;
    timeline_ripple_shift(doc, g->start, -(g->end - g->start), nullptr, 0);
    removed += g->end - g->start;
  }
  return removed;
}

// Deletes the selected unlocked clips, then closes the time they leave. When ranges are given,
// they alone decide which time is closed, and the extents of the deleted clips are not used.
bool clip_selection_ripple_delete(Timeline_Document* doc, const Time_Range* ranges, int64_t range_count) {
  if (range_count < 0) range_count = 0;
  if (range_count == 0 && doc->clip_selection.count == 0) return false;
  std::vector<Span> spans;
  bool deleted = false;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!(doc->clip_selection.bits[i >> 6] >> (i & 63) & 1) || !fixed_slot_map_is_live(&doc->clips, i)) continue;
    Clip* c = &doc->clips.records[i];
    if (!clip_is_selected(doc, c) || clip_on_locked_track(doc, c)) continue;
    if (range_count == 0) spans.push_back({c->timeline_start, clip_end(c)});
    deleted |= clip_delete(doc, c->handle);
  }
  if (range_count == 0 && !deleted) return false;
  if (range_count > 0) {
    for (int64_t i = 0; i < range_count; i++) spans.push_back({ranges[i].start, ranges[i].end});
  }
  // Overlapping or touching spans become one, so [0, 50) and [30, 80) are closed once as [0, 80);
  // closing both would also test time that slid in after the first.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    if (!merged.empty() && s.start <= merged.back().end) merged.back().end = std::max(merged.back().end, s.end);
    else merged.push_back(s);
  }
  int64_t closed = 0;
  for (auto m = merged.rbegin(); m != merged.rend(); ++m) closed += timeline_ripple_close_gap(doc, m->start, m->end);
  doc->timeline_revision++;
  return deleted || closed > 0;
}

// Rewrites the links of the listed clips, which must be sorted by start. Overlapping clips form an
// island; a clip starting exactly at the island's end joins only if it shares the track of the
// clip before it in the list. Islands are then grouped into chains, linked in list order.
void relink_clips_by_islands(Clip* const* clips, int64_t count) {
  if (count <= 0) return;
  struct Island {
    int64_t first, last;  // [first, last) in the list
    int64_t start, end;
    bool cut;
  };
  std::vector<Island> islands;
  for (int64_t i = 0; i < count; i++) {
    const Clip* c = clips[i];
    bool cut = (c->flags & CLIP_FLAG_CUT_LINKED) != 0;
    if (!islands.empty()) {
      Island& cur = islands.back();
      const Clip* prev = clips[i - 1];
      bool joins = c->timeline_start < cur.end ||
                   (c->timeline_start == cur.end && (c == prev || c->track == prev->track));
      if (joins) {
        cur.last = i + 1;
        cur.end = std::max(cur.end, clip_end(c));
        cur.cut |= cut;
        continue;
      }
    }
    islands.push_back({i, i + 1, c->timeline_start, clip_end(c), cut});
  }
  // Merge: islands without a cut join the open island; a cut island joins it
  // only right after an uncut one, and then closes it.
  std::vector<std::vector<int64_t>> chains;
  // With U for an uncut island and C for a cut one, U U C U gives the chains U U C and U, while C
  // C gives two chains. A cut island that starts a chain leaves it open, so C U U stays one chain.
  bool open = false;
  for (size_t k = 0; k < islands.size(); k++) {
    const Island& is = islands[k];
    bool prev_uncut = k > 0 && !islands[k - 1].cut;
    bool merge = open && (!is.cut || prev_uncut);
    if (!merge) chains.emplace_back();
    for (int64_t i = is.first; i < is.last; i++) chains.back().push_back(i);
    if (merge && is.cut) open = false;
    else open = true;
  }
  for (const auto& chain : chains) {
    for (size_t j = 0; j < chain.size(); j++) {
      Clip* c = clips[chain[j]];
      c->prev = j > 0 ? clips[chain[j - 1]]->handle : 0;
      c->next = j + 1 < chain.size() ? clips[chain[j + 1]]->handle : 0;
    }
  }
}

// Ranges on one track should come latest start first: after a cut the old handle names the left
// piece, and the copied index list lacks the new pieces. For a clip at [0, 100), cutting [50, 60)
// first leaves the handle at [0, 50), where a range [10, 20) still finds it; in the other order
// the later range would find only [0, 10).
std::vector<Clip_Handle> ranges_split_and_collect(Timeline_Document* doc, const Time_Range* ranges,
                                                  int64_t range_count) {
  std::vector<Clip_Handle> taken;
  for (int64_t r = 0; r < range_count; r++) {
    const Time_Range& range = ranges[r];
    if (_track_locked(doc, range.track)) continue;
    uint32_t slot = handle_index(range.track);
    if (slot >= TRACK_POOL_SIZE) continue;
    // The index is not rebuilt between cuts: copy the list of this track.
    int64_t current = doc->time_index.current.load(std::memory_order_acquire);
    const Clip_Time_Index_List& list = doc->time_index.buffers[current].lists[slot];
    std::vector<Clip_Time_Index_Entry> entries(list.data, list.data + list.count);
    auto first = std::lower_bound(entries.begin(), entries.end(), range.start,
                                  [](const Clip_Time_Index_Entry& e, int64_t v) { return e.start < v; });
    // The search gives the first clip starting at or after the range start, so the one before it
    // may still reach into the range.
    if (first != entries.begin()) --first;
    for (auto it = first; it != entries.end(); ++it) {
      if (it->start >= range.end) break;
      if (it->end <= range.start) continue;
      Clip* c = clip_get(doc, it->clip);
      // an earlier range may have cut this clip since the index was built
      if (!c || clip_end(c) <= range.start || c->timeline_start >= range.end) continue;
      // The split returns the right piece, which is the one to go on with. For a clip [0, 100) and
      // a range [30, 60), the first cut moves c to [30, 100) and the second shortens it to [30,
      // 60).
      if (c->timeline_start < range.start) {
        c = media_split_clip(doc, c, range.start);
        if (!c) continue;
      }
      // When the cut at the range end fails (full clip pool) the clip is left
      // alone: taking it whole would delete material outside the range.
      if (clip_end(c) > range.end && !media_split_clip(doc, c, range.end)) continue;
      taken.push_back(c->handle);
    }
  }
  std::vector<bool> handled(taken.size(), false);
  std::unordered_map<Clip_Handle, size_t> taken_at;
  taken_at.reserve(taken.size());
  for (size_t i = 0; i < taken.size(); i++) taken_at.emplace(taken[i], i);
  auto taken_index = [&](Clip_Handle h) -> int64_t {
    auto it = taken_at.find(h);
    return it == taken_at.end() ? -1 : (int64_t)it->second;
  };
  for (size_t i = 0; i < taken.size(); i++) {
    if (handled[i]) continue;
    Clip* start = clip_get(doc, taken[i]);
    if (!start) continue;
    // The whole chain is gathered before any relinking, because relinking overwrites the links
    // these walks follow. Clips that no range touched are gathered too.
    std::vector<Clip*> chain = {start};
    for (Clip* c = clip_get(doc, start->prev); c && c != start && chain.size() < (size_t)CLIP_POOL_SIZE;
         c = clip_get(doc, c->prev)) chain.push_back(c);
    for (Clip* c = clip_get(doc, start->next); c && c != start && chain.size() < (size_t)CLIP_POOL_SIZE;
         c = clip_get(doc, c->next)) chain.push_back(c);
    std::vector<Clip*> inside, outside;
    for (Clip* c : chain) {
      int64_t k = taken_index(c->handle);
      if (k >= 0) {
        handled[k] = true;
        inside.push_back(c);
      } else {
        outside.push_back(c);
      }
    }
    auto by_start = [](const Clip* a, const Clip* b) { return a->timeline_start < b->timeline_start; };
    std::stable_sort(inside.begin(), inside.end(), by_start);
    std::stable_sort(outside.begin(), outside.end(), by_start);
    // Taken and remaining parts get separate chains, so an edit that follows links from a taken
    // clip does not reach the rest.
    relink_clips_by_islands(inside.data(), (int64_t)inside.size());
    relink_clips_by_islands(outside.data(), (int64_t)outside.size());
    // the chains are separated now: no cut mark may outlive this edit
    for (Clip* c : chain) c->flags &= (uint8_t)~CLIP_FLAG_CUT_LINKED;
  }
  clip_selection_clear(doc);
  for (int64_t i = 1; i <= doc->effects.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->effects, i)) continue;
    for (Keyframe_Channel& ch : doc->effects.records[i].channels) {
      for (int64_t k = 0; k < ch.keyframes.count; k++) ch.keyframes.data[k].selected = false;
    }
  }
  if (doc->focused.tag == Selected_Item_Tag::clip || doc->focused.tag == Selected_Item_Tag::keyframe) doc->focused = {};
  return taken;
}

// The slot is freed last, since removing the effects, transitions, links and selection needs the
// live record. Focus and the current text clip are cleared so that neither names a deleted clip.
bool clip_delete(Timeline_Document* doc, Clip_Handle h) {
  if (doc->focused.tag == Selected_Item_Tag::clip && doc->focused.clip == h) doc->focused = {};
  Clip* c = clip_get(doc, h);
  if (!c) return false;
  while (c->effect_count > 0) effect_delete(doc, c, c->effect_count - 1, false);
  transitions_free_clip(doc, c);
  clip_unlink(doc, c);
  clip_deselect(doc, c);
  if (doc->current_text_clip == h) doc->current_text_clip = 0;
  return clip_free_slot(doc, h);
}

// The new slot starts as a copy of the record, so its handles still name the original's effects
// and transitions; the counts are reset and the items made anew, or both clips would share them.
// If an effect cannot be copied, the remaining effects are skipped but the copy is still returned.
// It comes back unlinked, for the caller to link.
Clip* clip_duplicate(Timeline_Document* doc, const Clip* clip) {
  Clip* copy = clip_copy_to_new_slot(doc, clip);
  if (!copy) return nullptr;
  copy->effect_count = 0;
  copy->prev = copy->next = 0;
  copy->flags = 0;
  for (int64_t i = 0; i < clip->effect_count; i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    if (e && !effect_copy_to_clip(doc, e, copy)) break;
  }
  copy->transition_count = 0;
  for (int64_t i = 0; i < CLIP_MAX_TRANSITIONS; i++) copy->transitions[i] = 0;
  for (int64_t i = 0; i < clip->transition_count; i++) {
    if (const Transition* t = transition_get(doc, clip->transitions[i])) {
      transition_add(doc, copy, t->kind, t->duration_ns, false);
    }
  }
  return copy;
}

void track_delete(Timeline_Document* doc, Track_Handle handle) {
  Track* track = track_get(doc, handle);
  if (!track || (track->flags & track_locked)) return;
  Track_Handle* list = nullptr;
  int64_t* count = nullptr;
  int64_t at = -1;
  for (int64_t i = 0; i < doc->video_track_count && at < 0; i++) {
    if (doc->video_tracks[i] == handle) list = doc->video_tracks, count = &doc->video_track_count, at = i;
  }
  for (int64_t i = 0; i < doc->audio_track_count && at < 0; i++) {
    if (doc->audio_tracks[i] == handle) list = doc->audio_tracks, count = &doc->audio_track_count, at = i;
  }
  // The last track of a side is not deleted; a negative `at` means that neither list names the
  // track.
  if (at < 0 || *count <= 1) return;
  int64_t deleted = 0;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i) && doc->clips.records[i].track == handle) {
      deleted += clip_delete(doc, doc->clips.records[i].handle);
    }
  }
  int64_t kept = 0;
  for (int64_t i = 0; i < doc->selected_range_count; i++) {
    if (doc->selected_ranges[i].track != handle) doc->selected_ranges[kept++] = doc->selected_ranges[i];
  }
  doc->selected_range_count = kept;
  for (int64_t i = at; i + 1 < *count; i++) list[i] = list[i + 1];
  (*count)--;
  fixed_slot_map_free(&doc->tracks, handle);
  timeline_checkpoint(doc, true, tr("Track deleted"));
  if (deleted == 0) timeline_status(doc, tr("Track deleted"));
  else timeline_status(doc, tr_format("Track and %v clip(s) deleted", deleted).c_str());
  if (doc->services.request_redraw) doc->services.request_redraw(doc->services.user);
}

void clip_resolve_overlaps(Timeline_Document* doc, Track_Handle track, int64_t start, int64_t end,
                           Clip_Handle clip) {
  if (end <= start || _track_locked(doc, track)) return;
  std::vector<Clip_Handle> others;
  _for_each_live_clip(doc, [&](Clip* c) {
    if (c->track == track && c->handle != clip && c->timeline_start < end && start < clip_end(c)) {
      others.push_back(c->handle);
    }
  });
  clip_resolve_overlaps_among(doc, track, start, end, clip, others.data(), (int64_t)others.size(), nullptr);
}

// Clears [start, end) on the track around `clip`. For [40, 60), a clip at [45, 55) is deleted, [0,
// 100) becomes [0, 40) and [60, 100), [20, 50) is trimmed to [20, 40), and [50, 90) to [60, 90).
// Right pieces made by a split are added to `made`, since the caller's candidates do not include
// them.
void clip_resolve_overlaps_among(Timeline_Document* doc, Track_Handle track, int64_t start, int64_t end,
                                 Clip_Handle clip, const Clip_Handle* candidates, int64_t count,
                                 std::vector<Clip_Handle>* made) {
  if (end <= start || _track_locked(doc, track)) return;
  // planned first: the changes below delete clips and make new ones
  std::vector<Clip_Handle> others;
  for (int64_t i = 0; i < count; i++) {
    const Clip* c = clip_get(doc, candidates[i]);
    if (c && c->track == track && c->handle != clip && c->timeline_start < end && start < clip_end(c)) {
      others.push_back(c->handle);
    }
  }
  for (Clip_Handle h : others) {
    Clip* c = clip_get(doc, h);
    if (!c) continue;
    int64_t s = c->timeline_start, e = clip_end(c);
    if (s >= start && e <= end) {
      clip_delete(doc, h);
    } else if (s < start && e > end) {
      // when the pool is full the part after the range is lost rather than
      // left overlapping the new clip
      Clip* right = media_split_clip(doc, c, end);
      if (right && made) made->push_back(right->handle);
      c = clip_get(doc, h);
      // Both pieces stay in the clip's chain; a cut mark left here would
      // outlive the edit (the undo step does not keep it) and change what a
      // later knife cut or ripple delete does to the chain.
      c->flags &= (uint8_t)~CLIP_FLAG_CUT_LINKED;
      if (right) right->flags &= (uint8_t)~CLIP_FLAG_CUT_LINKED;
      // The end is read again so that one line serves both outcomes: in the [0, 100) example it
      // trims 20 after a split and 60 without one, ending at 40 either way.
      clip_trim_end_by(c, clip_end(c) - start);
    } else if (s < start) {
      clip_trim_end_by(c, e - start);
    } else {
      clip_trim_start_by(c, end - s);
    }
  }
}
