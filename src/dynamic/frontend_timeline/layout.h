#pragma once
// Where things sit inside a timeline panel: each track row's height, the rows
// of the video and audio sections, the split of the panel into the header
// column and the track area, the section heights and their dividers, and the
// small drawings that sit on a row (range cursor, range highlight, recording).
//
// Heights are logical points snapped to whole device pixels. Video rows are
// stacked upwards from the boundary with the keyframe view (row 0 lowest),
// under an empty band where new tracks are made; audio rows run downwards
// from the top of their section. Every height used for drawing and hit
// testing goes through `track_height`, so one frame sees one set of heights.

#include <cstdint>

#include "lib/ui/theme.h"
#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/timeline.h"

struct App_State;

// Where a time in ns is drawn in the track area: t seconds at t * zoom - scroll_x.
inline double timeline_x_of(const Panel_State_Timeline* state, double t_ns) {
  return t_ns / 1e9 * state->zoom - state->scroll_x;
}

// Metrics of the timeline, in points.
constexpr float TIMELINE_TRACK_HEIGHT_DEFAULT = 45.0f;
constexpr float TIMELINE_TRACK_HEIGHT_MIN = 23.0f;
constexpr float TIMELINE_RULER_HEIGHT = 20.0f;   // reserved above the sections (ruler and bar)
constexpr float TIMELINE_MINIMAP_HEIGHT = 32.0f; // reserved below the sections (minimap and chips)
constexpr float TIMELINE_DIVIDER_MARGIN = 4.0f;  // least a section keeps beside a divider, with half the ruler
constexpr float TIMELINE_PANEL_PADDING = 1.0f;  // half the panel body's margin
constexpr float TIMELINE_SIDEBAR_MIN = 170.0f;   // narrowest header column
constexpr float TIMELINE_SIDEBAR_MAX_SHARE = 0.95f;
constexpr float TIMELINE_SIDEBAR_FALLBACK_MARGIN = 8.0f;
constexpr float TIMELINE_EMPTY_BAND = 24.0f;     // least height of the new-track band above the video rows
constexpr float TIMELINE_SECTION_GAP = 5.0f;     // divider space between the video and audio sections

// --- Identifiers ------------------------------------------------------------

// Every block of a panel hashes one of these with the panel's ID, so two
// timeline panels never share an identifier.
enum class Timeline_Block : uint32_t {
  root = 0x5f1d0c01u,
  content = 0x5f1d0c02u,
  video_section = 0x5f1d0c03u,
  effects_section = 0x5f1d0c04u,
  audio_section = 0x5f1d0c05u,
  video_track_area = 0x5f1d0c06u,  // the section's scrolled content holding the rows
  audio_track_area = 0x5f1d0c07u,
  time_grid = 0x5f1d0c08u,
  divider_video = 0x5f1d0c09u,
  divider_effects = 0x5f1d0c0au,
  divider_sidebar = 0x5f1d0c0bu,
  effects_header = 0x5f1d0c0cu,
  playhead_layer = 0x5f1d0c0du,
  recording_indicator = 0x5f1d0c0eu,
  sections = 0x5f1d0c0fu,
  export_overlay = 0x5f1d0c10u,
};

UI_ID timeline_block_id(UI_ID panel, Timeline_Block block);
// The block that holds a section's track rows (laid out by the section
// drawing); row tops below are relative to its top.
UI_ID timeline_track_area_id(UI_ID panel, bool is_video);

// --- Track heights ------------------------------------------------------------

// The track's height from `track_heights` (the default on a miss, stored),
// snapped to the current window's device pixels.
float _track_height_uncached(App_State* app, Track_Handle track);
// This frame's height of the track: the snapshot when it has one, else
// `_track_height_uncached`.
float track_height(App_State* app, const Panel_State_Timeline* state, Track_Handle track);
float tracks_height_sum(App_State* app, const Panel_State_Timeline* state, const Track_Handle* tracks,
                        int64_t count);
// Resets `frame_track_heights` and fills it for every listed track.
void timeline_snapshot_track_heights(App_State* app, Panel_State_Timeline* state);
// A new height for a track's row, written with the frame's other deferred
// values after the interface is built. Keyed by the track, never by the
// address of a map entry, which a later insert may move; a track gone by
// then is skipped.
void timeline_track_height_schedule(App_State* app, Track_Handle track, int64_t height);
// Writes the heights scheduled this frame (called by the frame loop).
void timeline_track_heights_apply(App_State* app);

// --- Rows -----------------------------------------------------------------------

// The video or audio track list in row order; a count outside the pool (a
// damaged project) reads as empty.
const Track_Handle* timeline_track_list(App_State* app, bool is_video, int64_t* count);
// Whether the track exists and is locked.
bool timeline_track_locked(App_State* app, Track_Handle track);

// y of the first row inside the section's track area: for video the empty
// band (at least 24 points, with the rows a dragged clip would add) sits
// above the rows, which are bottom-aligned in the section; audio starts at 0.
float section_tracks_top(App_State* app, const Panel_State_Timeline* state, Timeline_Section_Type section);
// Top of row `row` (0 <= row < count) of the video or audio list.
float track_row_top(App_State* app, const Panel_State_Timeline* state, int64_t row, bool is_video);
// Like `track_row_top`, and rows of default height beyond the list.
float track_row_top_any(App_State* app, const Panel_State_Timeline* state, int64_t row, bool is_video);
// The row at `y` of the section's track area. Above the video rows and below
// the audio rows it answers the row one past the list (its count) with
// `new_track_area` set; under the video rows and anywhere else, -1. The out
// values may be null.
int64_t track_row_at_y(App_State* app, const Panel_State_Timeline* state, bool is_video, float y,
                       Track_Handle* track, bool* new_track_area, float* row_top);
// Whether the pointer (current window) lies over the section's rows, the
// track area's top being `area_y`.
bool section_pointer_over_tracks(App_State* app, const Panel_State_Timeline* state, bool is_video, float area_y);
// Makes the row at `y` the track cursor when it is an existing row; returns
// the row as `track_row_at_y` does.
int64_t track_cursor_set_from_y(App_State* app, const Panel_State_Timeline* state, bool is_video, float y);

// --- Small drawings ---------------------------------------------------------------

// A hatched selection rectangle under `parent` (nothing without one).
UI_Block* timeline_overlay_rect(App_State* app, UI_Block* parent, UI_Color fill, UI_Color frame, UI_ID id, float x0,
                                float y0, float x1, float y1, float opacity);
// The range cursor on the track's row, in the current parent (the track area).
void timeline_range_cursor_draw(App_State* app, const Panel_State_Timeline* state, Track_Handle track, bool is_video,
                                int64_t time_ns);
// A rounded rectangle over the track's row from start to end, appended to
// the parent's free shapes; nothing when the track is not listed.
void range_highlight_shape(App_State* app, UI_Block* parent, const Panel_State_Timeline* state, Track_Handle track,
                           bool is_video, int64_t start_ns, int64_t end_ns);

// --- Panel layout -------------------------------------------------------------------

// The header column and track-area widths of this frame, in points.
struct Timeline_Columns {
  float sidebar;    // header column
  float track_area; // the rest
};
// Horizontal layout: the header column's share (at least 170 points, at
// most 95 %) and the track area, from the panel width.
Timeline_Columns timeline_layout_columns(App_State* app, Panel_State_Timeline* state, UI_ID panel, float width);
// Vertical layout: eases the dividers and sets the three section heights
// from the content block's height of the previous frame.
void timeline_layout_sections(App_State* app, Panel_State_Timeline* state, UI_ID panel);
// The least share a section keeps beside a divider.
float timeline_divider_margin(float sections_height);
// The divider under the video section (and the one under the keyframe view
// when it is open), in the current parent.
void timeline_section_divider(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool below_video);
// The keyframe view's header over the header column (`sidebar` points
// wide): its three mode chips, and its open or close control. Open, it is
// the top of the view; closed, it sits on the divider the view opens from,
// and a click on it opens the view.
void timeline_effects_header(App_State* app, Panel_State_Timeline* state, UI_ID panel, float sidebar);
UI_ID timeline_effects_chip_id(UI_ID panel, Effects_Section_Mode mode);
UI_ID timeline_effects_close_id(UI_ID panel);
float timeline_effects_header_height(const UI_Widget_Theme& th);
// Opening restores the view's last share (half the sections the first
// time, never more than leaves both neighbours their margin); closing
// remembers it. Both write at the end of the frame.
void timeline_effects_open(App_State* app, Panel_State_Timeline* state, float sections_height);
void timeline_effects_close(App_State* app, Panel_State_Timeline* state, float sections_height);
// The divider between the header column and the track area, over the
// sections. Dragged, it writes the column's share of the width (from where
// the press found it, between 170 points and 95 %), which the next frame's
// horizontal layout takes.
void timeline_sidebar_divider(App_State* app, Panel_State_Timeline* state, UI_ID panel, Timeline_Columns columns);
UI_ID timeline_sidebar_divider_line_id(UI_ID panel);
// The recording indicator on the recording track's row, in the current
// parent (the audio section's block), whose track area starts `area_x`
// points in.
void timeline_recording_indicator(App_State* app, const Panel_State_Timeline* state, UI_ID panel, float area_x);
