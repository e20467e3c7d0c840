#pragma once
// The application's one snapping state, fed from the open project: a drag
// collects its targets at its press and passes each frame's proposed time
// through the sticky snap.

#include <cstdint>

#include "src/dynamic/frontend_timeline/snap.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/timeline/trim.h"

struct App_State;

// The press of a drag: the snap starts over with the targets `drag` takes
// (`pressed`: the clip of a clip drag, else 0).
void timeline_snap_begin(App_State* app, Snap_Drag drag, Clip_Handle pressed);
// The targets taken afresh for a snap that runs without a press (the range
// cursor): a target already caught stays held.
void timeline_snap_refresh_targets(App_State* app, Snap_Drag drag);
// The press of a trim: the snap starts over with every clip but the edit's
// participants, clips starting before the ripple edge when a ripple trim
// runs, and the stretch's natural edge.
void timeline_snap_begin_trim(App_State* app, const Trim_Edit* edit);
// One frame of a drag of a single time now at `reference` towards
// `proposed`; `engaged` (may be null) tells whether a target holds it.
int64_t timeline_snap_point(App_State* app, const Panel_State_Timeline* state, int64_t reference, int64_t proposed,
                            bool* engaged);
// Between drags the snap lets go, so nothing shows a caught edge: in a frame
// with no drag that snaps running (no button down, no media dragged, no
// range cursor), the snap is released and forgets its last value.
void timeline_snap_release_when_idle(App_State* app);
