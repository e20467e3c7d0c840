#include "src/dynamic/timeline/sync.h"

#include <algorithm>

int64_t clip_sync_anchor(const Clip* clip) {
  return clip->timeline_start - clip->sync_clock_offset_ns -
         (int64_t)((double)clip->track_begin_ts / clip_speed(clip));
}

void clip_sync_candidate_add(std::vector<Sync_Candidate>* candidates, const Clip* clip) {
  if (clip->reversed) return;
  int64_t anchor = clip_sync_anchor(clip);
  double speed = clip_speed(clip);
  for (Sync_Candidate& c : *candidates) {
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
  if (c.anchor == anchor && c.speed == speed) {
    c = clip_sync_consensus(doc, clip->sync_group, clip->handle);
    if (!c.ok) return {0, false};
  }
  if (c.speed != speed) return {0, false};
  return {c.anchor - anchor, true};
}

bool clip_slip_into_sync(Timeline_Document* doc, Clip* clip) {
  if (clip->type != Clip_Type::video && clip->type != Clip_Type::audio) return false;
  Media_Info info;
  if (!doc->services.media_info || !doc->services.media_info(doc->services.user, clip->src, &info)) return false;
  Sync_Offset off = clip_sync_offset(doc, clip);
  if (!off.ok) return false;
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
