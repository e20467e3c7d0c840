#pragma once
// What the core uses of the timeline editor: the track cursor, the timeline
// panel's view state, the curve editor's channel, the hold-mode flags and the
// selection helpers. The timeline panel itself is not built yet.

#include <cstdint>
#include <vector>

#include "src/dynamic/action/table.h"
#include "src/dynamic/timeline/document.h"

struct App_State;

// Current section (0 video, 1 audio) and one cursor per section. Video lists
// run bottom-up (index 0 is the lowest video track), audio lists top-down.
struct Track_Cursor {
  int64_t section;
  int64_t index[2];
};

struct Panel_State_Timeline {
  double zoom;      // pixels per second
  double scroll_x;  // pixels
  double view_width;  // points of the timeline view; 0 until laid out
};

struct Curve_Editor_State {
  Keyframe_Channel_ID channel;  // clip 0: none
  bool fit_view_request;
  uint8_t interaction;  // the timeline interaction byte deselect_all resets
};

// Written once per frame by the UI build, read by the timeline panel.
struct Timeline_Hold_Modes {
  bool knife, slip, text, color, marker, stretch, ripple;
};

// True when a chord of `type` is held with at least its modifiers and no text
// field has the keyboard focus.
bool action_hold_is_down(const App_State* app, Action_Type type);
// Selects the clip (and its link chain with `with_links`); a text clip
// becomes the current text clip.
void selection_add_clip(App_State* app, Clip_Handle clip, bool with_links);
// Clears the clip selection, deselects keyframes, clears a clip or keyframe focus.
void selection_clear(App_State* app);
// The selected live clips: video before audio, then track order, then start.
std::vector<Clip_Handle> timeline_effects_clips_collect(App_State* app);
// The track under the cursor of the current section; 0 outside the list.
Track_Handle track_cursor_track(const App_State* app);
// Opens the comment editor of marker `index`; nothing outside the list.
void marker_edit_begin(App_State* app, int64_t index);
// Marker `index` is being deleted. When it is the one being edited, the
// comment field gives up the keyboard focus and the editing flags are
// cleared; an edit of a later marker follows that marker down one place.
void marker_edit_end(App_State* app, int64_t index);
