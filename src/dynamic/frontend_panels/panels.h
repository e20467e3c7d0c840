#pragma once
// What the core uses of the editor panels: the per-kind panel states the
// actions read, the panels' requests, and the media panel's shared selection.
// The bodies are in their own files beside this one.

#include <cstdint>
#include <vector>

#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/frontend_panels/meters.h"
#include "src/dynamic/timeline/document.h"
#include "src/dynamic/project/document.h"

constexpr int64_t EFFECT_SELECTION_MAX = 32;

// The media table's columns; the values are the column ids of its table.
enum class Media_Panel_Column_Type : int32_t {
  name,
  duration,
  frame_rate,
  clips,
  status,
  proxy,
  type,
  modified,
  path,
};
constexpr int32_t MEDIA_PANEL_COLUMN_COUNT = 9;

struct Panel_State_Media {
  UI_Table_State table;  // its columns and pinned count are kept in layout presets
};

struct Panel_State_Monitor {
  bool text_tool_armed;
  float view_zoom_target;
  int64_t view_target;  // kept in layout presets; the body does not read it
};

// The nine columns in their default order and widths, unsorted; other
// table fields are left as they are.
void media_panel_default_columns(UI_Table_State* table);
// The column's name in layout presets ("name" .. "path"); null for an id
// outside the nine.
const char* media_panel_column_name(int32_t id);

// What an Effects panel keeps beyond its plain record (text-edit states):
// allocated by the panel's first frame, freed with the panel.
struct Effects_Panel_Store;

struct Panel_State_Effects {
  bool init;
  bool locked;                  // pinned to `locked_clip`
  Clip_Handle locked_clip;
  Selected_Item selection;
  Clip_Handle effect_selection_clip;  // the clip `effect_selection` belongs to
  Effect_Handle effect_selection[EFFECT_SELECTION_MAX];
  int64_t effect_selection_count;
  Effect_Handle effect_selection_anchor;
  Effect_Handle effect_drag;    // the effect being dragged to a new place; 0 none
  UI_Tab_Navigation_Context tab_navigation;
  float keyframe_column_width;  // animated toward the row layout's target; 0 before the first frame
  Effects_Panel_Store* store;
};
// Frees the panel's store; the record stays plain and may be reused.
void effects_panel_store_free(Panel_State_Effects* state);

struct Panel_State_Render {
  int64_t reserved;
};

// Cleared when the panel is made, loaded from a layout preset or reset.
struct Panel_State_Inspector {
  bool init;
  bool locked;               // keeps showing `selection` instead of the focused item
  Selected_Item selection;   // the item it is pinned to; tag none when unset
};

// Requests to panels, raised by actions and consumed by the panels.
struct Panel_Requests {
  bool effects_copy, effects_paste, effects_delete, effects_select_all;
  int64_t effects_buffer_index;
  bool media_select_all;
  int64_t media_panel_state;  // deselect_all clears the media selection only while 0
};

// The media panel's selection, shared by every media panel.
struct Media_Selection {
  std::vector<Asset_Hash> media;
  std::vector<Bin_ID> bins;
  Bin_ID bin_renaming;  // 0 = none
  Bin_ID current_bin;   // where imports go; 0 = top level
};

bool media_selection_has(const Media_Selection* selection, Asset_Hash hash);
bool bin_selection_has(const Media_Selection* selection, Bin_ID bin);
