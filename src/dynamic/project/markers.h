#pragma once
// Moving a marker of the document's list. The list stays in ascending time
// order at every step, so an index read during a drag always names a marker
// in its place and an insertion by another road keeps the order.

#include <cstdint>

#include "src/dynamic/project/document.h"

// The index of the marker at exactly `time`; -1 when none.
int64_t marker_find_time(const Project_Document* document, int64_t time);

struct Marker_Move_Result {
  int64_t index;  // where the marker stands now; -1 when `index` named none
  bool moved;     // its time changed
};
// Gives marker `index` the time max(`time`, 0) and puts it in its place in
// the order. A time another marker holds is refused: the marker stays.
// Stores no checkpoint; the gesture that moved it does when it ends.
Marker_Move_Result marker_move(Project_Document* document, int64_t index, int64_t time);

// Where the marker that stood at `k` stands after the marker at `from`
// moved to `to` (the ones between shift by one place).
int64_t marker_index_after_move(int64_t k, int64_t from, int64_t to);
