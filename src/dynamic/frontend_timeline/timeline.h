#pragma once
// What the core uses of the timeline editor: the track cursor, the timeline
// panel's view state, the curve editor's channel, the hold-mode flags and the
// selection helpers. The timeline panel itself is not built yet.

#include <cstdint>
#include <vector>

#include "src/dynamic/action/table.h"
#include "src/dynamic/frontend_timeline/curve_edit.h"
#include "src/dynamic/timeline/document.h"

struct App_State;

// Current section (0 video, 1 audio) and one cursor per section. Video lists
// run bottom-up (index 0 is the lowest video track), audio lists top-down.
struct Track_Cursor {
  int64_t section;
  int64_t index[2];
};

enum class Timeline_Section_Type : uint8_t { video, audio, effects };
enum class Effects_Section_Mode : uint8_t { dope_sheet, curve_editor, both };
enum class Frontend_Handle_State : uint8_t { none, begin, end, slip, stretch };

// A track row height waiting for the end of the frame's interface build.
struct Track_Height_Update {
  Track_Handle track;
  int64_t height;
};

// What a timeline panel keeps that is not plain data; allocated by the
// panel's first frame, freed with the panel.
struct Timeline_Panel_Store;

// One timeline panel's view and gesture state. It lives in the panel slot's
// union, so it stays plain: zero is a fresh panel, and the first frame sets
// the defaults.
struct Panel_State_Timeline {
  bool init;
  float cursor_trail_scale;
  float zoom_pending_video, zoom_pending_audio;  // whole pixels of track height still to apply
  float zoom_anchor_video, zoom_anchor_audio;    // fractional row under the pointer
  double zoom;      // pixels per second; t seconds is drawn at t * zoom - scroll_x
  double scroll_x;  // pixels
  float scroll_y_video_offset[2], scroll_y_audio_offset[2], scroll_y_effects_offset[2];
  double target_zoom;
  double target_scroll_x;  // never below 0
  float scroll_target_video[2], scroll_target_audio[2], scroll_target_effects[2];
  float section_viewport_h_video, section_viewport_h_effects, section_viewport_h_audio;
  bool minimap_dragging;
  double minimap_drag_offset;
  Frontend_Handle_State minimap_handle;
  double minimap_handle_start_mouse_x, minimap_handle_start_scroll, minimap_handle_start_zoom;
  bool middle_pan_active;
  float sidebar_div;  // share of the width for the track headers, as the divider sets it
  float div_0, div_1;  // shares of the section height: video, keyframe view
  float div_0_target, div_1_target, div_1_last;
  bool effects_open;
  Effects_Section_Mode effects_mode;
  float curve_split;
  float curve_view_min, curve_view_max, curve_view_target_min, curve_view_target_max;
  Keyframe_Channel_ID curve_view_channel;
  bool curve_middle_pan_active;
  float sidebar_fract;  // the share used this frame: at least a 170-point sidebar
  bool any_keyframe_selected;
  bool mouse_near_curve;
  Clip_Handle effects_hover_clip;
  bool any_clip_dragging;
  int64_t drag_track_offset;
  bool drag_primary_is_video;
  int64_t drag_phantom_video_tracks, drag_phantom_audio_tracks;
  bool any_trim_dragging;
  Clip_Handle hover_clip;
  int64_t knife_ns;
  int64_t range_cursor_ns;  // -1 hidden
  bool any_track_div_dragging;
  int64_t group_drag_delta_ns;
  int64_t media_drop_primary_lane;  // -1 when nothing is dragged
  bool was_group_dragging;
  double view_width;  // points of the track area this frame; 0 until laid out
  int32_t frame_window;  // ID of the toolkit window the panel was built in this frame
  // Value-field contexts, tab order and the clips a drop created this frame.
  Timeline_Panel_Store* store;
  // Each track's row height this frame, by the track's slot index.
  float frame_track_heights[TRACK_POOL_SIZE];
};

// A press and drag of keyframes in the keyframe view's lanes.
struct Keyframe_Drag {
  bool active;
  bool moved;  // the selection was moved at least once
  bool started;  // the pointer went more than 10 points from the press
  int32_t id;    // the pressed glyph or bar (a UI_ID)
  float press[2];  // window points at the press
  int64_t grab_offset_ns;  // pointer time minus the pressed key's timeline time
  uint8_t duplicate;  // 0 none, 1 copies on the first move, 2 copies made
  int64_t run_first, run_last;  // keyframe indices of the pressed run
};

// A drag on an audio clip's volume band: of a key, or of the line.
struct Volume_Band_Drag {
  Clip_Handle clip;
  Effect_Handle effect;
  bool key_drag, key_moved;
  int32_t key_id;  // the dragged key's glyph (a UI_ID)
  int64_t grab_offset_ns;  // pointer time minus the key's timeline time
  float start_value, start_y;
  float press[2];
  int32_t curve_id;  // the line's grip while it is dragged
  bool curve_static, curve_changed;
  float accum;  // relative pointer travel in y
  int64_t around[2];  // the keys around the pointer at the press (-1 none)
  float around_start[2];
};

struct Curve_Editor_State {
  Keyframe_Channel_ID channel;  // clip 0: none
  Keyframe_Drag keyframe_drag;
  Volume_Band_Drag band;
  bool fit_view_request;
  uint8_t interaction;  // the timeline interaction byte deselect_all resets
  Curve_Drag drag;
  Curve_Transform transform;
};

// Written once per frame by the UI build, read by the timeline panel.
struct Timeline_Hold_Modes {
  bool knife, slip, text, color, marker, stretch, ripple;
};

// True when a chord of `type` is held with at least its modifiers and no text
// field has the keyboard focus.
bool action_hold_is_down(const App_State* app, Action_Type type);
// Selects the clip (and with `with_links` the partners of its link chain
// that are not on locked tracks); a text clip becomes the current text clip.
void selection_add_clip(App_State* app, Clip_Handle clip, bool with_links);
// Clears the clip selection, deselects keyframes, clears a clip or keyframe focus.
void selection_clear(App_State* app);
// The selected live clips as the keyframe view lists them, top to bottom:
// every kind but audio before audio; then by the track's row from the top
// of the screen (a track missing from its kind's list counts as the lowest
// video row or the first audio row); then by start.
std::vector<Clip_Handle> timeline_effects_clips_collect(App_State* app);
// The track under the cursor of the current section; 0 outside the list.
Track_Handle track_cursor_track(const App_State* app);
// Opens the comment editor of marker `index`; nothing outside the list.
void marker_edit_begin(App_State* app, int64_t index);
// Marker `index` is being deleted. When it is the one being edited, the
// comment field gives up the keyboard focus and the editing flags are
// cleared; an edit of a later marker follows that marker down one place.
void marker_edit_end(App_State* app, int64_t index);
