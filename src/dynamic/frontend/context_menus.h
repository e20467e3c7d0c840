#pragma once
// The right-click menus. A panel hands over what was clicked with
// `context_menu_open`; once per frame and window `frontend_context_menu_update`
// draws the one menu of the application in a popup inside the window it was
// opened in. Every entry queues an action; the menu edits nothing itself.
// Application thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "src/dynamic/action/action.h"

struct App_State;

struct Selected_Font {
  Asset_Hash font;
  int32_t face_index;
};

enum class Context_Menu_Data_Tag : uint8_t {
  none = 0,
  clip = 1,
  keyframe = 2,
  keyframe_channel = 3,
  keyframe_handle = 4,
  transition = 5,
  marker = 6,
  selected_media = 7,
  selected_font = 8,
  track = 9,
  bin = 10,
  effect_targets = 11,
};

// What was clicked; tag none carries nothing.
struct Context_Menu_Data {
  Context_Menu_Data_Tag tag;
  union {
    Clip_Handle clip;
    Keyframe_ID keyframe;
    Keyframe_Channel_ID keyframe_channel;
    Keyframe_Handle_Ref keyframe_handle;
    Transition_Ref transition;
    Marker_Ref marker;
    Selected_Media selected_media;
    Selected_Font selected_font;
    Track_Handle track;
    Bin_ID bin;
    Effect_Targets effect_targets;
  };
};

enum class Context_Menu_Kind : int64_t {
  none = 0,
  clip = 1,
  timeline_area = 2,
  timeline_range = 3,
  monitor_area = 4,
  monitor_clip = 5,
  keyframe = 6,
  keyframe_channel = 7,
  keyframe_handle = 8,
  curve_area = 9,
  transition = 10,
  media = 11,
  media_area = 12,
  bin = 13,
  font = 14,
  track = 15,
  marker = 16,
  effects = 17,
};

struct Context_Menu_State {
  Context_Menu_Kind requested_kind;  // stays set while the menu should stay open; none closes it
  int32_t window_id;                 // the toolkit window it was opened in
  float open_mouse[2];               // window coordinates at opening
  float open_dpi_scale;
  float open_window_size[2];
  Context_Menu_Data requested_data;
  float grow;  // the popup's opening, 0 to 1
  Context_Menu_Kind open_kind;  // the kind shown; none when nothing is shown
  Context_Menu_Data open_data;
  float opacity;  // 1 while requested, fading to 0 after
};

// One row of a menu, as data. `keyframe_value` is the number field of the
// one selected keyframe (its `Keyframe_ID` in the params).
enum class Context_Menu_Row : uint8_t { section, button, checkbox, keyframe_value };
struct Context_Menu_Entry {
  Context_Menu_Row row;
  std::string label;  // translated
  Action_Type action;
  Action_Params params;
  bool checked;
};

// Opens (or replaces) the menu in the window on top of the window stack.
void context_menu_open(App_State* app, Context_Menu_Kind kind, const Context_Menu_Data& data);
// Drops the request: the menu fades out.
void context_menu_close(App_State* app);
// Draws the menu when it belongs to the window on top of the window stack;
// call once per window, after its panel area.
void frontend_context_menu_update(App_State* app);
// The rows of a menu, in order. Handles in `data` that no longer resolve
// remove only the rows that need them.
std::vector<Context_Menu_Entry> context_menu_entries(App_State* app, Context_Menu_Kind kind,
                                                     const Context_Menu_Data& data);
// The label of the paste-effects command for `count` effects.
std::string paste_effects_label(int64_t count, bool keep_keyframes);
// The menu's root block identity in the current window.
int32_t context_menu_root_id(App_State* app);
