#pragma once
// The editor's frame as the core uses it: the interface build, the colour
// scheme, the status bar, the panel pool with the panel focus, popups and
// context menus.

#include <cstdint>
#include <string>

#include "lib/container/slot_map/fixed_slot_map.h"
#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/frontend/layout_presets.h"
#include "src/dynamic/frontend/menu_bar.h"
#include "src/dynamic/frontend/palette.h"
#include "src/dynamic/frontend/popups.h"
#include "src/dynamic/frontend/theme.h"
#include "src/dynamic/frontend/tiling.h"
#include "src/dynamic/frontend_panels/panels.h"
#include "src/dynamic/frontend_timeline/gesture_state.h"
#include "src/dynamic/frontend_timeline/headers.h"
#include "src/dynamic/frontend_timeline/markers.h"
#include "src/dynamic/frontend_timeline/ranges.h"
#include "src/dynamic/frontend_timeline/timeline.h"

struct App_State;

constexpr int64_t PANEL_POOL_SIZE = 256;
// The toolkit's ID of the main window.
constexpr int32_t MAIN_WINDOW_UI_ID = 1;

constexpr int64_t STATUS_MESSAGE_MS = 2400;

struct Status_Message {
  std::string text;
  int64_t remaining_ms;  // counts down by the frames' time, at most 16 ms a frame
};

// Values stored in layout presets.
enum class Panel_Type : int64_t {
  none = 0,
  media = 1,
  monitor = 2,
  inspector = 3,
  timeline = 4,
  meters = 5,
  render = 6,
  effects = 7,
  dev_theme = 8,
  dev_debug = 9,
  dev_debug_texture_inspector = 10,
};

// Slot index in bits 0-15, the slot's generation (low 16 bits) in 16-31; 0 = none.
using Panel_Handle = uint32_t;

enum class Panel_State_Tag : uint8_t {
  none = 0,
  media = 1,
  monitor = 2,
  timeline = 3,
  effects = 4,
  render = 5,
  inspector = 6,
  dev_debug = 7,
  dev_debug_texture_inspector = 8,
  dev_theme = 9,
};

struct Panel_State {
  Panel_State_Tag tag;
  union {
    Panel_State_Media media;
    Panel_State_Monitor monitor;
    Panel_State_Timeline timeline;
    Panel_State_Effects effects;
    Panel_State_Render render;
    Panel_State_Inspector inspector;
  };
};

struct Tab_Panel {
  Panel_Type type;
  Panel_State state;
};

// Slot 0 is never handed out; generations wrap at 16 bits like the handles.
using Panel_Pool = Fixed_Slot_Map<Tab_Panel, PANEL_POOL_SIZE, Panel_Handle>;

// The one modal popup (`App_State::open_popup`, 0 for none); the values are
// fixed. The palette and the clipboard-buffers chooser share the field but
// are not modal. `unsaved_changes` is the question a project load asks.
enum class Popup_Kind : int64_t {
  none = 0,
  gather_media = 2,
  new_project = 3,
  settings = 4,
  quit = 5,
  delete_track = 6,
  layout_delete = 7,
  layout_overwrite = 8,
  command_palette = 9,
  clipboard_buffers = 10,
  remove_selection = 11,
  render_failed = 12,
  import_runs = 13,
  gather_collisions = 14,
  update = 15,  // the update offer, opened from the title bar
  unsaved_changes = 16,
};

// Switches of the view and diagnostic actions, read by the panels, the
// presentation and the frame pacing.
struct Editor_View_Flags {
  bool clip_sync_debug, clip_intraframe_debug, clip_cache_debug;
  bool profiler_frozen;
  uint64_t profiler_frozen_frame;  // the frame shown while frozen
  bool profiler_refresh_request;
  bool thumbnails_hidden;
  bool skip_frames;
  bool settings_opened;
  // The settings' cache rows count the cache folders again (opening the
  // settings and clearing a cache set it).
  bool cache_sizes_stale;
};

// The editor frame's state that the core and the actions read and write.
struct Editor_State {
  Panel_Pool panels;
  Panel_Handle focused_panel;
  Panel_Handle last_active_monitor;  // the monitor panel focused last; 0 none
  Panel_Type focused_panel_type;
  Panel_Type hovered_panel_type;
  // companions of the open popup (`App_State::open_popup`)
  Track_Handle popup_track;
  // The Action_Type a buffer popup asks for, or the palette's argument: an
  // action whose choice it offers (0 for the whole list).
  int64_t popup_action;
  int64_t popup_count;
  Popup_State popups;
  Command_Palette_State palette;
  char popup_text[256];  // a layout confirmation's name
  int64_t popup_text_length;
  bool context_menu_open;  // a context menu is requested (`context_menu.requested_kind` set)
  Context_Menu_State context_menu;
  Menu_Bar_State menu_bar;
  Layout_Combo_State layout_combo;
  bool monitor_maximized;
  // the toolkit's keyboard focus (0 = no text field) and capture word
  uint32_t keyboard_focus_id;
  uint32_t keyboard_capture;
  Track_Cursor track_cursor;
  Track_Headers_State track_headers;  // the toggle sweep and the height divider's press
  Curve_Editor_State curve_editor;
  Timeline_Hold_Modes hold_modes;
  Panel_Requests panel_requests;
  Media_Selection media_selection;
  Media_Panel_Shared media_panel;  // drags, box and context targets of the media panels
  bool marker_editing;  // a marker's comment is being edited
  int64_t editing_marker;  // its index
  uint32_t marker_comment_field_id;  // the comment field's UI id while it exists
  Marker_Drag marker_drag;
  UI_ID scrub_element;  // the timeline block whose press runs the playhead scrub, 0 none
  Range_Drag range_drag;
  Editor_View_Flags view;
  Docking_State docking;
  // The hovered area the status bar explains (1 clip area, 2 ruler, 3
  // keyframes, 4 a marker, 5 the monitor image); 0 at every frame's start.
  int64_t status_hint_mode;
  double frame_dt;  // the interface's time step of this frame, seconds
  // The timeline panel clicked last (the first one built until then): it
  // pages after the playhead and owns the playhead's full colour.
  Panel_Handle active_timeline;
  int64_t monitor_pixel_readout[2];
  // A monitor showed the timeline picture in this frame's interface, and
  // in the last one: the viewport is composed only for them.
  bool monitor_shows_timeline, monitor_showed_timeline;
  Clip_Handle monitor_drag_clip;  // the clip a monitor canvas drags; 0 none
  Meters_State meters;  // shared by every Meters panel
  Timeline_Gesture_State timeline_gestures;  // presses, drags and hover of the timeline panels
};

// The whole interface of all windows, between the toolkit's frame begin and
// end; `dt` is already capped at 1/30 s.
void app_build_ui(App_State* app, double dt);
// Replaces the status-bar text (already translated) and restarts its timer.
void status_message_set(App_State* app, const char* text);
// The panel area of the current UI window: its tiling tree (built, healed,
// laid out), the dragged tab's ghost and, in the main window, the status
// bar. `title_height` is the space above it in points.
void app_panels_ui(App_State* app, bool is_main, float title_height);

// Panel pool.
// Every slot free again, the next panels taking 1, 2, 3, ...; handles issued
// before stay stale (the slots in use move their generation on).
void tab_panel_pool_clear(Panel_Pool* pool);
// Whether `count` more panels fit; creators ask before making anything.
bool tab_panel_pool_has_room(const Panel_Pool* pool, int64_t count);
// After panels were placed at chosen slots: every other slot free, the
// lowest on top.
void tab_panel_pool_rebuild_free_list(Panel_Pool* pool);
// A zeroed panel of that kind at slot `index` with `generation` (layout
// presets restore panels this way, then rebuild the free list); null when
// the index is out of range.
Tab_Panel* tab_panel_place(Panel_Pool* pool, int64_t index, uint32_t generation, Panel_Type type);
// The panels' view of a project that was replaced: timeline zoom and scroll
// back to the start, effects panels no longer pinned to a clip.
void tab_panels_reset_on_project_load(Panel_Pool* pool);
// A zeroed panel of that kind, 0 when the pool is full.
Panel_Handle tab_panel_alloc(Panel_Pool* pool, Panel_Type type);
// Releases what the panel owns (a monitor's player), then its slot; stale
// handles are ignored.
void tab_panel_free(App_State* app, Panel_Handle handle);
Tab_Panel* tab_panel_get(Panel_Pool* pool, Panel_Handle handle);
const char* panel_type_name(Panel_Type type);
// The focused panel, or null.
Tab_Panel* focused_panel_get(App_State* app);
// Selects an open panel of that kind or opens one; it gets the focus.
Panel_Handle panel_open(App_State* app, Panel_Type type);
// An effects panel's clip: the pinned clip when locked, else the clip of its selection.
Clip_Handle panel_target_clip(App_State* app, const Panel_State_Effects* state);
