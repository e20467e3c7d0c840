#pragma once
// Sync groups: clips that share a common clock. Measuring how far a clip is
// out of sync with its group and slipping its source range back into sync.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "src/dynamic/timeline/document.h"

struct Sync_Candidate {
  int64_t anchor;
  double speed;
  int64_t weight;
  int64_t earliest;
};

struct Sync_Consensus {
  int64_t anchor;
  double speed;
  bool ok;
};

struct Sync_Offset {
  int64_t shift;
  bool ok;
};

// The timeline position of the clip's source time 0: start minus in point
// over speed, truncated, and saturating on a damaged clip.
int64_t clip_source_zero(const Clip* clip);
// The clip's position on its group's clock (reversed clips have none).
int64_t clip_sync_anchor(const Clip* clip);
void clip_sync_candidate_add(std::vector<Sync_Candidate>* candidates, const Clip* clip);
Sync_Consensus clip_sync_consensus(const Timeline_Document* doc, int32_t group, Clip_Handle excluded);
Sync_Offset clip_sync_offset(const Timeline_Document* doc, const Clip* clip);
bool clip_slip_into_sync(Timeline_Document* doc, Clip* clip);

// The edits of sync groups, shared by the action bodies and the script
// commands; none stores an undo step, the caller does.

// A number for a new group: one more than the largest in use, or, when that
// would overflow, the lowest number no clip uses.
int32_t sync_group_new(const Timeline_Document* doc);
// Sync groups of a paste or of duplicated clips: 0 stays 0, every other group
// gets one new number from the counter, the same for every clip of it.
uint32_t sync_group_remap(std::unordered_map<uint32_t, uint32_t>* table, uint32_t* counter, uint32_t group);
// Makes the listed clips one new group, in sync with each other where they
// lie now: reversed clips are passed over, the first other clip is the
// reference (offset 0) and every clip's offset is its source zero minus the
// reference's. Returns how many clips joined; with none nothing changed.
int64_t clips_set_synced(Timeline_Document* doc, const Clip_Handle* clips, int64_t count);
// Takes the clip out of its group (group and offset 0); false when both were
// 0 already.
bool clip_sync_clear(Timeline_Document* doc, Clip* clip);
// Moves the clip by its sync shift, to no earlier than 0 and no later than
// TIMELINE_TIME_MAX (or where it is, when that is later), and resolves the
// overlaps on its track. False when the clip has no shift or a shift of 0.
bool clip_move_into_sync(Timeline_Document* doc, Clip* clip);
