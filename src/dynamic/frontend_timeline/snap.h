#pragma once
// Sticky snapping for every timeline drag that moves a time (clips, clip
// edges, range ends, the scrubbed playhead, markers, media drops).
//
// A drag collects its snap targets once, at the press, into one sorted list;
// every frame the proposed value is passed through `snap_sticky_apply`, which
// catches a reference point only when it crosses a target between two
// frames (never a nearest-target search) and then holds the value there for
// a short distance. The module is pure: the caller hands in the document, the
// view's zoom, the threshold setting and the hold-key state.

#include <cstdint>
#include <vector>

#include "src/dynamic/timeline/document.h"

struct Marker;

// At most this many clips give reference points to a group drag (two each).
constexpr int64_t SNAP_GROUP_CLIPS_MAX = 256;
constexpr int64_t SNAP_REFS_MAX = 2 * SNAP_GROUP_CLIPS_MAX;

// One per application, shared by all drags (only one runs at a time).
struct Snap_State {
  bool engaged;      // a target holds the value
  bool has_last;     // `last_value` is valid
  int64_t direction;   // +1: moving to later times when the target was caught
  int64_t ref_offset;  // the catching reference point's offset from the anchor
  std::vector<int64_t> targets;  // ascending, no duplicates
  int64_t target;      // the caught target
  int64_t hold_ns;     // how far past the snapped value the value may go
  int64_t last_value;  // the value proposed in the previous call
};

// What a drag leaves out of or adds to its targets.
struct Snap_Collect_Params {
  Clip_Handle left_out;        // with its link chain unless links are ignored; 0 none
  const Clip_Handle* left_out_list;  // further clips to leave out (the trim participants)
  int64_t left_out_count;
  bool exclude_selected;
  bool include_playhead;
  int64_t start_limit;  // only clips starting before it count; INT64_MAX for none
  bool include_markers;
  bool ignore_links;  // the ignore-links hold is down
};

// The drags that snap, each with its own choice of targets.
enum class Snap_Drag : uint8_t { clip, range_move, range_select, scrub, marker, trim, media_drop };

// The targets a drag collects: `pressed` is the pressed clip of a clip drag
// or the anchor clip of a range move (ignored by the others); other selected
// clips are left out when two or more clips are selected; a trim passes its
// participants and its ripple limit (INT64_MAX without one).
Snap_Collect_Params snap_drag_params(Snap_Drag drag, Clip_Handle pressed, int64_t selected_count,
                                     const Clip_Handle* participants, int64_t participant_count,
                                     int64_t ripple_limit, bool ignore_links);

// The reset every drag makes at its press, before collecting.
void snap_reset(Snap_State* snap);

// Fills `targets` (clip starts and ends, 0, the playhead, the markers;
// sorted, unique) and forgets the last value.
void snap_collect_targets(Snap_State* snap, const Timeline_Document* doc, const Snap_Collect_Params& params,
                          const Marker* markers, int64_t marker_count);

// The value to use this frame. `refs` are absolute times measured with the
// value at `anchor`; `zoom` is pixels per second and `threshold_px` the
// snapping threshold in pixels.
int64_t snap_sticky_apply(Snap_State* snap, const int64_t* refs, int64_t ref_count, int64_t value, int64_t anchor,
                          double zoom, float threshold_px);

// A pixel distance as nanoseconds at `zoom` (truncated; saturated for a
// zoom at or below 0).
int64_t snap_pixels_to_ns(double pixels, double zoom);

// The pointer and view of one frame of a clip drag.
struct Snap_Clip_Drag {
  double pointer_x;  // window coordinates
  double origin_x;   // the clip area's left edge, window coordinates
  double scroll_x;
  double zoom;
  int64_t grab_offset_ns;  // pointer time minus the clip start at the press
  float threshold_px;
};

// The new start of a dragged clip: the pointer time (never before 0),
// snapped with the clip's edges as references (with `group`, the edges of the
// first 256 selected clips on unlocked tracks), then put on the first
// nanosecond of its frame unless snapped or the drag moves audio only.
int64_t timeline_clip_drag_time(Snap_State* snap, const Timeline_Document* doc, const Clip* clip, bool group,
                                int64_t length, const Snap_Clip_Drag& drag);
