#pragma once
// Edge edits of clips: trim, ripple trim, rate stretch and slip. The small
// clip operations move one edge of one clip through the time model; a
// `Trim_Edit` is one whole gesture over a snapshot of the clips that move
// with the pressed edge: begun once, applied with the pointer's offset as
// often as wanted (each apply recomputes the result from the snapshot, so
// rounding never piles up), and finished once with a single undo step.

#include <cstdint>
#include <vector>

#include "src/dynamic/timeline/document.h"

// What every clip other than the pressed one keeps at least.
constexpr int64_t TRIM_OTHER_MIN_LENGTH = 1'000'000;
constexpr int64_t TRIM_UNLIMITED = INT64_MAX;

enum class Trim_Mode : uint8_t { trim, stretch, slip };

// How far the begin edge may still move earlier and the end edge later
// inside the source media, in timeline ns; TRIM_UNLIMITED for clips without
// a media file (images, text, colour, missing media). Never negative.
struct Trim_Room {
  int64_t start_room;
  int64_t end_room;
};
Trim_Room clip_trim_limits(const Timeline_Document* doc, const Clip* clip);

// Moves the begin edge later by d (earlier for negative d); the source under
// the rest of the clip stays where it was. The length shrinks by d.
void clip_trim_start_by(Clip* clip, int64_t d);
// Moves the end edge earlier by d (later for negative d); the start stays.
void clip_trim_end_by(Clip* clip, int64_t d);

// The shortest the pressed clip may become: one frame, at least 1 ms.
int64_t trim_min_length(int64_t fps);
// The start of the frame that holds t (0 below 1 ns); t itself when fps < 1.
int64_t trim_frame_floor(int64_t t, int64_t fps);

// Of `clips` (the pressed clip's edit participants), the one per track whose
// same edge lies nearest the pressed clip's edge; the pressed clip always
// keeps its own track. List order is kept.
std::vector<Clip_Handle> trim_participants_one_per_lane(const Timeline_Document* doc, const Clip* clip, bool end_edge,
                                                        const Clip_Handle* clips, int64_t count);

struct Trim_Participant {
  Clip_Handle clip;
  int64_t start_ns, in_ns, out_ns;
  float speed;
};

struct Trim_Edit {
  Trim_Mode mode;
  bool end_edge;     // the end edge is dragged (trim and stretch)
  Clip_Handle clip;  // the pressed clip
  int64_t initial_edge_source;
  int64_t initial_start;
  int64_t initial_length;
  float initial_speed;
  // stretch: the edge time at which the pressed clip plays at speed 1; -1 none
  int64_t natural_edge_ns;
  std::vector<Trim_Participant> participants;  // the pressed clip among them
  bool ripple;
  int64_t ripple_time_ns;       // the dragged edge's time at the start
  int64_t ripple_min_delta_ns;  // 0 or below
  int64_t ripple_delta_ns;      // how far material at or after ripple_time_ns moves
  int64_t edge_ns;              // the dragged edge's time after the last apply
};

// Sticky snapping of a proposed edge time, given the edge's time of the
// previous apply. Sets *engaged when the result sits on a snap target.
struct Trim_Snap {
  void* user;
  int64_t (*apply)(void* user, int64_t reference, int64_t proposed, bool* engaged);
};

// Starts an edit of `clip` over `participants` (the pressed clip is added
// first when missing). The snapshot, the ripple room and the stretch's
// natural edge are taken here; false, with nothing started, when the clip
// does not resolve or lies on a locked track. Slip needs a video or audio
// clip with a media file.
bool trim_edit_begin(Timeline_Document* doc, Trim_Edit* edit, Clip_Handle clip, Trim_Mode mode, bool end_edge,
                     const Clip_Handle* participants, int64_t count);
// True when every participant other than the pressed clip is in its link
// chain: only then does a ripple hold ripple.
bool trim_edit_participants_linked(Timeline_Document* doc, const Trim_Edit* edit);
// Sets whether the edit ripples from the next apply on: the ripple hold is
// down and the participants are linked (slip never ripples). True when this
// changed it.
bool trim_edit_set_ripple(Timeline_Document* doc, Trim_Edit* edit, bool ripple_held);
// The clips of the snapshot, in order.
std::vector<Clip_Handle> trim_edit_participant_handles(const Trim_Edit* edit);
// Applies the pointer's offset `delta` (timeline ns since the press) to the
// participants. `snap` may be null.
void trim_edit_apply(Timeline_Document* doc, Trim_Edit* edit, int64_t delta, const Trim_Snap* snap);
// Ends the edit: the ripple shift, the overlaps the participants now cover,
// and one undo step ("Clip trim", "Ripple trim", "Clip stretch", "Clip slip").
void trim_edit_finish(Timeline_Document* doc, Trim_Edit* edit);
