#pragma once
// Fades at a clip's start or end: fades multiply a picture's opacity, ramps
// a sound's gain. At most one transition of each kind per clip.

#include <cstdint>

#include "src/dynamic/timeline/clip.h"

struct Document_View;

enum class Transition_Kind : uint8_t { fade_in, fade_out, ramp_in, ramp_out };

struct Transition {
  Transition_Handle handle;
  Transition_Kind kind;
  int64_t duration_ns;
};

struct Transition_Ref {
  Clip_Handle clip;
  Transition_Kind kind;
};

struct Script_Reply_Transition {
  Transition_Kind kind;
  int64_t duration_ns;
};

Transition* transition_get(Timeline_Document* doc, Transition_Handle h);
const Transition* transition_get(const Timeline_Document* doc, Transition_Handle h);
// Adds a transition of `kind` or resizes the clip's existing one; false when
// nothing changed (pool full: "Transition limit reached (%v total)").
bool transition_add(Timeline_Document* doc, Clip* clip, Transition_Kind kind, int64_t duration_ns,
                    bool checkpoint);
void transition_remove(Timeline_Document* doc, Clip* clip, Transition_Kind kind, bool checkpoint);
// Frees every transition of the clip and empties its list.
void transitions_free_clip(Timeline_Document* doc, Clip* clip);
// Factor in [0, 1] at track time t (track_begin_ts + (T - timeline_start)).
float transition_factor_at(const Timeline_Document* doc, const Clip* clip, int64_t t, bool ramp);
float transition_factor_at(const Document_View* view, const Clip* clip, int64_t t, bool ramp);
