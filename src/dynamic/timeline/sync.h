#pragma once
// Sync groups: clips that share a common clock. Measuring how far a clip is
// out of sync with its group and slipping its source range back into sync.

#include <cstdint>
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

// The clip's position on its group's clock (reversed clips have none).
int64_t clip_sync_anchor(const Clip* clip);
void clip_sync_candidate_add(std::vector<Sync_Candidate>* candidates, const Clip* clip);
Sync_Consensus clip_sync_consensus(const Timeline_Document* doc, int32_t group, Clip_Handle excluded);
Sync_Offset clip_sync_offset(const Timeline_Document* doc, const Clip* clip);
bool clip_slip_into_sync(Timeline_Document* doc, Clip* clip);
