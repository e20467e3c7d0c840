#pragma once
// The Monitor panel: one picture fitted into the panel, either the timeline
// composed at the playhead or the frame of the media opened in this
// monitor's player, zoomed 1 to 16 times about the mouse and panned. While
// it shows the timeline the picture is also the canvas of the visual clips
// (canvas_edit.h); a player gets its controls row (player_controls.h).
//
// The view arithmetic is kept in plain functions, so it can be checked
// without a window.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_panels/panels.h"

struct App_State;

constexpr float MONITOR_ZOOM_MAX = 16;
constexpr float MONITOR_ZOOM_STEP = 1.33f;
constexpr float MONITOR_SCROLL_BAR = 16;    // the scroll bars' thickness
constexpr float MONITOR_CONTROLS_HEIGHT = 24;
// Trackpad scrolling pans and zooms by these shares of a wheel notch.
constexpr float MONITOR_PRECISE_PAN = 0.2f;
constexpr float MONITOR_PRECISE_ZOOM = 0.1f;

// The gutter that holds a scroll bar and its hairline, in logical pixels:
// each part rounded to whole device pixels at window scale `scale`.
float monitor_gutter(float scale, float frame_thickness);
// The largest rectangle of `aspect` (width / height) inside `area` less the
// frame on each side, its free side rounded to device pixels.
void monitor_fit(const float area[2], float aspect, float scale, float frame_thickness, float out[2]);
// Whether a view fitted to `fitted` must fit again for zoom target `target`
// and the current `aspect`: at the fitted size, without a height, or when
// the aspect changed.
bool monitor_needs_refit(const float fitted[2], float target, float aspect);
// The zoom target after a wheel step `d` (notches, or trackpad deltas with
// `precise`), clamped to [1, 16].
float monitor_wheel_zoom(float target, float d, float sensitivity, bool precise);
// The pan that keeps the picture point under `mouse` (relative to the
// picture area) in place when the zoom changes by `ratio`; `offset` is
// where the content sat, `margin` the content's frame.
float monitor_zoom_pan(float ratio, float mouse, float margin, float offset);
// The pan kept inside the content: [0, max(content - viewport, 0)].
float monitor_pan_clamp(float pan, float content, float viewport);
// The content's place in the viewport: centred on whole device pixels when
// it fits, else moved by the pan.
float monitor_content_offset(float content, float viewport, float pan, float scale);
// One animation step from `value` to `target` with share `a`, snapped when
// within `snap`.
float monitor_ease(float value, float target, float a, float snap);

// Identities of the panel's blocks.
enum class Monitor_Block : uint32_t { root = 1, view, area, content, image, controls, tool_ghost };
UI_ID monitor_block_id(UI_ID panel, Monitor_Block block);

// The add-text tool's preview size in frame pixels: the words a new text
// clip starts with, in the current text style.
void monitor_text_ghost_size(App_State* app, float out[2]);

// The panel body, `width` x `height` available.
void panel_monitor(App_State* app, UI_ID panel, Panel_State_Monitor* s, float width, float height);

