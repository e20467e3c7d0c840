#pragma once
// What the core uses of the editor panels: the per-kind panel states the
// actions read, the panels' requests, and the media panel's shared selection.
// The bodies are in their own files beside this one.

#include <cstdint>
#include <vector>

#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/action/action.h"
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

// A sweep over the proxy column that switches proxies on or off.
struct Proxy_Sweep {
  bool active;
  bool use_proxy;      // what every swept media gets
  int64_t first_row;   // the display line it started on
};

// Zeroed with its panel slot. The expanded items, collapsed bins, filter
// texts and the sweep's frozen order live in the panel's memory object
// (media_panel.h), since this record sits in a union.
struct Panel_State_Media {
  bool init;
  UI_Table_State table;  // its columns and pinned count are kept in layout presets
  bool is_media_dragged;  // a drag started here and still runs
  Proxy_Sweep proxy_sweep;
  bool proxy_gen_active;
  int64_t proxy_gen_first_row;
  UI_ID monotonic;
  Bin_ID bin_rename_id;  // 0 = none
  bool bin_rename_focus;
  Selected_Media click_select;
  bool has_click_select;
  Selected_Media click_deselect;
  bool has_click_deselect;
  Bin_ID bin_click_select;
  Bin_ID bin_click_deselect;
  bool box_select_additive;
  Asset_Hash rate_edit_hash;
  bool rate_edit_focus;
  int64_t rate_edit_value;
  float press_mouse[2];  // where the press on a line was
  bool press_moved;      // that press became a drag
};

// The media panels' shared drag, box and context state.
struct Media_Drag_Item {
  Asset_Hash hash;
  int32_t stream;
  bool font;
};
struct Media_Panel_Shared {
  bool drag_active;
  std::vector<Media_Drag_Item> drag_items;
  std::vector<Bin_ID> drag_bins;  // at most 256
  bool drag_over_timeline;  // the timeline sets it while the drag hovers a track
  bool drop_pending;        // released over the timeline; the lists stay until it placed the clips
  uint32_t monitor_drop_panel;  // the Monitor panel under the drag, 0 none
  // The line under the mouse when the right button went down.
  Asset_Hash context_media;
  int32_t context_stream;
  bool has_context_media;
  Bin_ID context_bin;
  // The right-button box.
  bool box_active;
  bool box_moved;
  float box_start[2];
  float box_scroll[2];
  UI_ID box_owner;
  float box_alpha;  // the released box fading out
  float box_rect[4];
  // A Monitor panel is to show this media (read by the Monitor panel).
  uint32_t monitor_open_panel;
  Asset_Hash monitor_open_media;
  int32_t monitor_open_stream;
};

// The axis a moved clip is held to; decided once per drag.
enum class Move_Axis : uint8_t { free, horizontal, vertical };

// Edge handles of a clip on the monitor's canvas, as bits.
enum Canvas_Handle_Bits : uint8_t {
  canvas_handle_top = 1,
  canvas_handle_right = 2,
  canvas_handle_bottom = 4,
  canvas_handle_left = 8,
};

struct Panel_State_Monitor {
  bool init;
  int64_t view_target;  // kept in layout presets; the body does not read it
  float view_zoom;         // shown, eased towards the target; never below 1
  float view_zoom_target;  // 1 (fitted) to 16
  float view_fitted_size[2];  // the picture at zoom 1; frozen while zoomed in
  float viewport_size[2];     // the picture area of the previous frame
  bool middle_pan_active;
  // A canvas drag: the clip, what it started from and how it goes.
  uint8_t handle;  // Canvas_Handle_Bits of the dragged edge; 0 none
  bool box_resize;
  bool is_dragging;
  Clip_Handle start_handle;
  float start_mouse[2];
  float start_pos[2];
  float start_size[2];
  float start_scale[2];
  float start_box[2];
  Move_Axis move_axis;
  bool text_tool_armed;
  Clip_Handle canvas_edit_clip;  // the text clip edited on the canvas; 0 none
  bool canvas_edit_modified;     // the edit changed the clip's text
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

// Zeroed with its panel slot; the text fields live in the widget store.
struct Panel_State_Render {
  bool init;
  bool resolution_linked;        // width and height keep their ratio
  float resolution_link_aspect;  // width / height kept while linked
  bool advanced_expanded;
  UI_Tab_Navigation_Context tab_navigation;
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
