#pragma once
// The timeline's horizontal view (zoom in pixels per second, scroll in
// pixels: t seconds is drawn at t * zoom - scroll_x) and the row heights as
// the wheel, the trackpad and the middle button change them, the easing of
// the shown view toward its targets, and the time grid behind the clips.
//
// Everything here writes targets at once; the shown `zoom` and `scroll_x`
// change only through the frame's deferred updates, so every part of one
// frame sees the same view.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/place.h"

struct App_State;

constexpr double TIMELINE_ZOOM_STEP = 1.33;       // per wheel unit
constexpr double TIMELINE_ROW_ZOOM_STEP = 1.15;   // per wheel unit
constexpr float TIMELINE_SCROLL_STEP = 40.0f;     // pixels per wheel unit
constexpr float TIMELINE_PRECISE_PAN = 5.0f;      // a trackpad pans this much further per unit
constexpr double TIMELINE_PRECISE_ZOOM = 0.1;      // ...and zooms with this share of the exponent

// Zooms a view by `factor` about `anchor_x` (pixels from the track area's
// left edge): the zoom is clamped to its limits, the time under the anchor
// stays there, and the scroll never goes before time 0.
void timeline_zoom_about(double zoom, double scroll_x, double factor, double anchor_x, double* out_zoom,
                         double* out_scroll_x);

// Applies part of each section's pending row zoom to the track heights,
// scrolling the section so the row under the pointer stays there.
void timeline_step_zoom_animation(App_State* app, Panel_State_Timeline* state);
// Middle-button pan, then the easing of the shown zoom and scroll.
void timeline_middle_pan(App_State* app, Panel_State_Timeline* state, UI_ID panel);
void timeline_view_ease(App_State* app, Panel_State_Timeline* state);
// The wheel over the panel's content: pan, zoom or row zoom by modifier.
void timeline_wheel(App_State* app, Panel_State_Timeline* state, UI_ID panel);
// Ten-second bands and frame lines behind the track area, in the current
// parent (the content block), `left` points from its left edge.
void timeline_time_grid(App_State* app, const Panel_State_Timeline* state, UI_ID panel, float left, float width);
