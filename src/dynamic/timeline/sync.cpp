/*
 * Measures how far a clip has drifted from its sync group and edits group membership. Each clip
 * yields an anchor, its source zero corrected by its stored offset, and clips in sync have equal
 * anchors. The consensus is the anchor and speed that cover the most timeline; clip_sync_offset
 * gives the distance to it, which is then undone by slipping the source range or by moving the
 * clip.
 */
#include "src/dynamic/timeline/sync.h"

#include <algorithm>
#include <limits>

#include "src/dynamic/common.h"
#include "src/dynamic/timeline/clip_edit.h"

// A clip at 10 s with an in point of 4 s at speed 2 has its source zero at 10 - 4 / 2 = 8 s.
int64_t clip_source_zero(const Clip* clip) {
  return i64_sub_saturating(clip->timeline_start, i64_from_double((double)clip->track_begin_ts / clip_speed(clip)));
}

int64_t clip_sync_anchor(const Clip* clip) {
  return i64_sub_saturating(clip_source_zero(clip), clip->sync_clock_offset_ns);
}

void clip_sync_candidate_add(std::vector<Sync_Candidate>* candidates, const Clip* clip) {
  if (clip->reversed) return;
  int64_t anchor = clip_sync_anchor(clip);
  double speed = clip_speed(clip);
  for (Sync_Candidate& c : *candidates) {
    // Clips that agree exactly on anchor and speed pool their lengths, so the vote goes by covered
    // time and not by number of clips.
    if (c.anchor == anchor && c.speed == speed) {
      c.weight += clip_length(clip);
      c.earliest = std::min(c.earliest, clip->timeline_start);
      return;
    }
  }
  candidates->push_back({anchor, speed, clip_length(clip), clip->timeline_start});
}

Sync_Consensus clip_sync_consensus(const Timeline_Document* doc, int32_t group, Clip_Handle excluded) {
  std::vector<Sync_Candidate> candidates;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* c = &doc->clips.records[i];
    if (c->sync_group == group && c->handle != excluded) clip_sync_candidate_add(&candidates, c);
  }
  if (candidates.empty()) return {0, 0, false};
  const Sync_Candidate* best = &candidates[0];
  for (const Sync_Candidate& c : candidates) {
    if (c.weight > best->weight || (c.weight == best->weight && c.earliest < best->earliest)) best = &c;
  }
  return {best->anchor, best->speed, true};
}

Sync_Offset clip_sync_offset(const Timeline_Document* doc, const Clip* clip) {
  if (clip->sync_group == 0 || clip->reversed) return {0, false};
  Sync_Consensus c = clip_sync_consensus(doc, clip->sync_group, 0);
  if (!c.ok) return {0, false};
  int64_t anchor = clip_sync_anchor(clip);
  double speed = clip_speed(clip);
  // A clip that agrees with the winner is measured against the rest, or a long clip would only
  // confirm itself. With 60 s at anchor 0 and 10 s at anchor 5 s, the long clip gets a shift of 5
  // s and the short one -5 s.
  if (c.anchor == anchor && c.speed == speed) {
    c = clip_sync_consensus(doc, clip->sync_group, clip->handle);
    if (!c.ok) return {0, false};
  }
  // At unequal speeds the distance changes along the timeline, so no single shift exists.
  if (c.speed != speed) return {0, false};
  return {c.anchor - anchor, true};
}

bool clip_slip_into_sync(Timeline_Document* doc, Clip* clip) {
  if (clip->type != Clip_Type::video && clip->type != Clip_Type::audio) return false;
  Media_Info info;
  if (!doc->services.media_info || !doc->services.media_info(doc->services.user, clip->src, &info)) return false;
  Sync_Offset off = clip_sync_offset(doc, clip);
  if (!off.ok) return false;
  // The shift is timeline time and the source moves by speed times that: 3 s at speed 2 is 6 s.
  // The limit from the in point comes last, which keeps it from going below 0. A slip cut short
  // still returns true.
  int64_t f = (int64_t)(clip_speed(clip) * (double)off.shift);
  int64_t lowest = clip->track_end_ts - info.duration_us * 1000;
  f = std::max(f, lowest);
  f = std::min(f, clip->track_begin_ts);
  if (f == 0) return false;
  clip->track_begin_ts -= f;
  clip->track_end_ts -= f;
  doc->timeline_revision++;
  return true;
}

// Reserves nothing: until a clip carries the number, another call returns the same one.
int32_t sync_group_new(const Timeline_Document* doc) {
  int32_t largest = 0;
  std::vector<int32_t> used;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    int32_t g = doc->clips.records[i].sync_group;
    largest = std::max(largest, g);
    if (g > 0) used.push_back(g);
  }
  if (largest < std::numeric_limits<int32_t>::max()) return largest + 1;
  // there are fewer clips than numbers, so a free one exists
  std::sort(used.begin(), used.end());
  // For used numbers 1, 2, 2, 4 the walk reaches 3, passes over the duplicate and stops at 4.
  int32_t fresh = 1;
  for (int32_t g : used) {
    if (g == fresh) fresh++;
    else if (g > fresh) break;
  }
  return fresh;
}

uint32_t sync_group_remap(std::unordered_map<uint32_t, uint32_t>* table, uint32_t* counter, uint32_t group) {
  if (group == 0) return 0;
  auto it = table->find(group);
  if (it != table->end()) return it->second;
  // Groups 3, 3, 5 with the counter at 7 become 7, 7, 8.
  uint32_t fresh = (*counter)++;
  (*table)[group] = fresh;
  return fresh;
}

int64_t clips_set_synced(Timeline_Document* doc, const Clip_Handle* clips, int64_t count) {
  int32_t group = sync_group_new(doc);
  int64_t joined = 0, reference = 0;
  for (int64_t i = 0; i < count; i++) {
    Clip* c = clip_get(doc, clips[i]);
    if (!c || c->reversed) continue;
    int64_t zero = clip_source_zero(c);
    if (joined == 0) reference = zero;
    c->sync_group = group;
    // Source zeros of 8 s and 11 s give offsets of 0 and 3 s, so both anchors come to 8 s.
    c->sync_clock_offset_ns = i64_sub_saturating(zero, reference);
    joined++;
  }
  if (joined > 0) doc->timeline_revision++;
  return joined;
}

bool clip_sync_clear(Timeline_Document* doc, Clip* clip) {
  if (clip->sync_group == 0 && clip->sync_clock_offset_ns == 0) return false;
  clip->sync_group = 0;
  clip->sync_clock_offset_ns = 0;
  doc->timeline_revision++;
  return true;
}

bool clip_move_into_sync(Timeline_Document* doc, Clip* clip) {
  Sync_Offset off = clip_sync_offset(doc, clip);
  if (!off.ok || off.shift == 0) return false;
  int64_t start = clip->timeline_start;
  // Stopping at 0 can leave part of the shift undone: a start of 2 s with a shift of -5 s ends at
  // 0.
  clip->timeline_start =
      std::clamp<int64_t>(i64_add_saturating(start, off.shift), 0, std::max(TIMELINE_TIME_MAX, start));
  clip_resolve_overlaps(doc, clip->track, clip->timeline_start,
                        i64_add_saturating(clip->timeline_start, clip_length(clip)), clip->handle);
  doc->timeline_revision++;
  return true;
}
