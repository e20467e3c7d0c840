#pragma once
// Presses on the timeline's background: a left press on the ruler band or
// on the empty part of a track area scrubs the playhead (it follows the
// pointer on whole frames until the button is released; playback pauses
// meanwhile and resumes afterwards), and a press on a track area makes the
// row under it the current track.

#include <cstdint>

#include "lib/ui/ui.h"

struct App_State;
struct Panel_State_Timeline;

// The panel's step: current track, scrub start, scrub step and scrub end
// for this panel's ruler band and track areas.
void timeline_background_presses(App_State* app, Panel_State_Timeline* state, UI_ID panel);

// Starts a scrub: playback (or an audio recording) stops, and whether it
// played is remembered for the end. `element` is the block whose press
// started it; the scrub lasts while it stays active.
void timeline_scrub_begin(App_State* app, UI_ID element);
// One step to pointer time `t` (ns): the nearest frame start, the playhead
// moved there when it differs.
void timeline_scrub_step(App_State* app, int64_t t);
// Ends a running scrub; playback resumes when it played at the start (or
// play was asked for meanwhile) unless the settings stop playback on seek.
void timeline_scrub_end(App_State* app);
// The frame's check after the interface: with the left button up, a scrub,
// marker drag or range selection still running ends here, even when the
// panel that started it was closed or not built at the release.
void timeline_gestures_release_check(App_State* app);
