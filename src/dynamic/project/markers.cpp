/*
 * Finds and moves markers in a list sorted by time. The searches are binary and depend on that
 * order, so a move takes the marker out, searches among the rest and puts it back.
 */
#include "src/dynamic/project/markers.h"

#include <algorithm>
#include <cstring>

int64_t marker_find_time(const Project_Document* document, int64_t time) {
  const Marker* begin = document->markers;
  const Marker* end = begin + std::clamp<int64_t>(document->marker_count, 0, MARKERS_MAX);
  const Marker* at = std::lower_bound(begin, end, time, [](const Marker& m, int64_t v) { return m.time < v; });
  return at != end && at->time == time ? at - begin : -1;
}

Marker_Move_Result marker_move(Project_Document* document, int64_t index, int64_t time) {
  int64_t count = std::clamp<int64_t>(document->marker_count, 0, MARKERS_MAX);
  if (index < 0 || index >= count) return {-1, false};
  int64_t t = std::max<int64_t>(time, 0);
  if (document->markers[index].time == t) return {index, false};
  // A time already taken leaves the list untouched, which keeps times distinct for the exact
  // search.
  if (marker_find_time(document, t) >= 0) return {index, false};
  Marker moving = document->markers[index];
  moving.time = t;
  // The marker's new place among the others, counted without it.
  Marker* m = document->markers;
  // With times 10, 20, 30, 40, moving index 1 to 35 first leaves 10, 30, 40; the search then gives
  // 2, and the result is 10, 30, 35, 40.
  std::memmove(&m[index], &m[index + 1], (size_t)(count - index - 1) * sizeof(Marker));
  Marker* at = std::upper_bound(m, m + count - 1, t, [](int64_t v, const Marker& k) { return v < k.time; });
  int64_t to = at - m;
  std::memmove(&m[to + 1], &m[to], (size_t)(count - 1 - to) * sizeof(Marker));
  m[to] = moving;
  return {to, true};
}

// For a move from 1 to 3, old indices 2 and 3 become 1 and 2.
int64_t marker_index_after_move(int64_t k, int64_t from, int64_t to) {
  if (k == from) return to;
  if (from < k && k <= to) return k - 1;
  if (to <= k && k < from) return k + 1;
  return k;
}
