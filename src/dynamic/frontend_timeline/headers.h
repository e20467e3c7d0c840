#pragma once
// The track headers: one per row of the video and audio sections, in the
// column left of the tracks. A header shows the track's name (editable), its
// lock, show-or-hear and solo toggles, a divider that changes the row's
// height, the current track's highlight and, while audio is recorded onto
// the track, the input level.
//
// One press on a toggle followed by a drag paints the same state across
// every header the pointer passes, in both sections, even those a fast
// pointer skips between two frames; the release stores one undo step for all
// of it. Application thread only.

#include <cstdint>

#include "lib/memory/arena.h"
#include "lib/ui/icon.h"
#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/timeline.h"

struct App_State;

// A toggle being painted across headers. Sweep rows number the tracks of
// both sections: video row i is i + 1, audio row i is -(i + 1), so 0 is the
// boundary and the numbers grow away from it on both sides.
struct Toggle_Sweep {
  bool value;     // the state being painted
  uint32_t bit;   // the Media_Track_Flag painted
  bool active;    // a sweep runs until the left button goes up
  int64_t start_row, current_row;
};

// What the headers keep across frames, shared by every timeline panel.
struct Track_Headers_State {
  Toggle_Sweep sweep;
  // At the press of a height divider: the pointer's y (points) and the row's
  // height (whole points).
  float divider_press_y;
  int64_t divider_press_height;
};

// Bytes of a shown name: a stored name, or a default one with its number.
constexpr int64_t TRACK_DISPLAY_NAME_MAX = 96;

constexpr int64_t track_sweep_row(bool is_video, int64_t row) { return is_video ? row + 1 : -(row + 1); }

// The header's position of the current track: its marker and row tint.
constexpr float TRACK_CURRENT_ALPHA = 0.18f;
// Points of the divider under (audio) or above (video) a header.
constexpr float TRACK_DIVIDER_HEIGHT = 5.0f;

// --- Identifiers -----------------------------------------------------------------

// The header of `track` in the panel `seed`; the blocks inside it derive from it.
UI_ID track_header_id(UI_ID seed, Track_Handle track);
UI_ID track_row_id(UI_ID seed, Track_Handle track, bool interactive);
// `bit` is the toggle's Media_Track_Flag.
UI_ID track_toggle_id(UI_ID header, uint32_t bit);
UI_ID track_name_field_id(UI_ID header);
UI_ID track_divider_id(UI_ID header);
UI_ID track_current_marker_id(UI_ID header);
UI_ID track_level_meter_id(UI_ID header);
// The block over the header that a running sweep paints.
UI_ID track_toggle_area_id(UI_ID header);

// --- Pieces ----------------------------------------------------------------------

// The name a header shows: the stored one, or "Video 3" / "Audio 2" from the
// row (row 0 is number 1, next to the boundary). Returns its length in bytes.
int64_t track_display_name(const Track* track, bool is_video, int64_t row, char out[TRACK_DISPLAY_NAME_MAX]);
// How much of the level meter a peak level (linear, 0..1) fills: its decibels
// on a 144 dB scale, bent by the power 1 / 0.235; 0 for silence.
float track_level_meter_fraction(float level);

// The header column of a section (nothing for the keyframe view). The section
// calls it twice a frame: the interactive pass in its header column, with the
// rows filled with `fill`, builds the headers; the second pass in its track
// area draws the rows' bands and, in `fill`, the lines between them. IDs
// derive from `seed`, the panel's ID. Names are built in `arena`.
void section_draw_sidebar_and_dividers(App_State* app, Panel_State_Timeline* state, Timeline_Section_Type section,
                                       UI_Color fill, UI_ID seed, bool interactive, Arena* arena);

// One header's controls in the current parent: the three toggles as one
// segmented group, the name field and the current track's marker.
// `toggle_size` is the side of a toggle in points.
void sidebar_track_widget(App_State* app, Toggle_Sweep* sweep, float toggle_size, int64_t sweep_row,
                          const char* display_name, int64_t display_name_length, Track_Handle track,
                          bool is_video, UI_ID seed, bool is_current);

// Which outer corners of a toggle are rounded: the group's first and last.
enum Toggle_Corners : uint8_t { toggle_corners_none = 0, toggle_corners_left = 1, toggle_corners_right = 2 };
// One toggle of `bit` on the track: a glyph of the icon font (`glyph_set`
// while the bit is set; none for the same), or `text` when `glyph` is none.
// A press flips the bit and starts a sweep painting the new state. Returns
// whether the bit was flipped this frame.
bool icon_toggle(App_State* app, Toggle_Sweep* sweep, int64_t sweep_row, UI_ID id, Track_Handle track,
                 uint32_t bit, float size, UI_Icon glyph, UI_Icon glyph_set, const char* text, bool is_video,
                 uint8_t corners);

// The block over a header that a running sweep paints, placed `y` points
// down its row and `height` tall: the pointer over it sets the sweep's bit on
// this track and on every track between the last painted row and this one.
void toggle_group_icon_area(App_State* app, Toggle_Sweep* sweep, int64_t sweep_row, Track_Handle track, UI_ID seed,
                            float y, float height);

// The divider that drags the row height of `track`: +1 for audio rows (drag
// down to grow), -1 for video rows (drag up to grow); never below
// `min_height`. The new height is written after the interface is built.
void track_div_h_draggable(App_State* app, Panel_State_Timeline* state, UI_ID id, Track_Handle track,
                           int64_t min_height, int32_t direction);
