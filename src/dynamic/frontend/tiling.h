#pragma once
// Docking: the records of floating panel windows, tab drags and the dock
// decided in a frame, and the operations on the panels of a tiling subtree.
// The tree storage itself is the toolkit's (lib/ui/tiling.h); this file
// knows what the tabs hold (panel handles of the editor's pool).

#include <cstdint>

#include "lib/platform/platform.h"
#include "lib/ui/tiling.h"

struct App_State;
enum class Panel_Type : int64_t;
using Panel_Handle = uint32_t;

// The list has room for 8; at most 6 are ever created, so that the main
// window, a media ghost and a popup still fit the toolkit's window table.
constexpr int32_t PANEL_WINDOWS_MAX = 8;
constexpr int32_t PANEL_WINDOWS_CREATED_MAX = 6;
constexpr float PANEL_WINDOW_DEFAULT_SIZE[2] = {600, 400};
constexpr int32_t PANEL_WINDOW_ID_ATTEMPTS = 32;
// Points of movement before a pressed tab becomes a drag.
constexpr float TAB_DRAG_THRESHOLD = 10;

struct Panel_Window {
  UI_ID id;             // the UI window; also its key in the tree's roots
  float width, height;  // pixels; the system window's once it is open
  float x, y;           // screen position
  bool opened;
};

// At most one floating window is asked for per frame.
struct Panel_Window_Request {
  Panel_Handle panel;  // 0 = no request
  UI_ID source_tile;
  UI_ID window;
  int32_t window_counter;  // window ids are hashed from it; never reset
};

struct Tab_Drag {
  Panel_Handle panel;  // 0 = no tab pressed
  UI_ID source_tile;
  bool active;  // past the threshold: zones and the ghost show
  int64_t tab_index;
  float tab_width;
  UI_ID moving_window;  // a floating window that follows the mouse, 0 none
  float grab_offset[2];    // mouse minus the tab's position at the press, points
  float window_offset[2];  // window screen position minus the global mouse
  bool window_follows;
  float press_position[2];  // the mouse in its window at the press, points
};

struct Pending_Tab_Move {
  Panel_Handle panel;  // 0 = nothing to do
  UI_ID source_tile;
  UI_ID target_tile;  // by ID: the tree is rebuilt between decision and move
  int64_t position;   // -1 = at the end
};

// What a drop zone decided: the tree change is made after the panels are
// built, since the walk must not see the tree change under it.
enum class Tab_Drop_Kind : uint8_t { none, strip, centre_leading, centre_middle, centre_trailing, edge_leading, edge_trailing };
struct Tab_Drop {
  Tab_Drop_Kind kind;
  UI_ID tile;      // the tile the zone belongs to (for edges: the target)
  int64_t index;   // strip position, -1 = the end
};

// Opens and closes the system windows of floating panel windows. Either
// slot may be null: the window then exists in the toolkit only.
struct Panel_Window_Services {
  // Creates the system window and enters it as the UI window `id`; null
  // when it could not be made.
  Window_Handle (*open)(void* user, UI_ID id, float width, float height, float x, float y);
  void (*close)(void* user, Window_Handle window);
  // Moves the system window to the screen position.
  void (*move)(void* user, Window_Handle window, float x, float y);
  // The screens' frames (x, y, width, height), the main screen first; how
  // many were written, at most `max`. Null: no screen is known.
  int32_t (*screens)(void* user, float (*out)[4], int32_t max);
  void* user;
};

// The "+" button's list of panel kinds; at most one is open.
struct Panel_Selector_State {
  UI_ID owner;  // the "+" button whose list is open; 0 = closed
  float open_position[2];  // the mouse in the window when it opened, points
  int64_t keyboard_index;
  char search[64];
  int32_t search_length;
};

struct Docking_State {
  Panel_Window windows[PANEL_WINDOWS_MAX];
  int32_t window_count;
  Panel_Window_Request request;
  Tab_Drag drag;
  Pending_Tab_Move pending;
  Tab_Drop drop;
  int32_t request_age;  // frames a window request waited to be taken
  Panel_Selector_State selector;
  Panel_Window_Services services;
};

// Closes every floating window and leaves the tree with only its nil node;
// the panels are the caller's to free or clear.
void tiling_reset(App_State* app);
// Frees every panel of the subtree and empties its tab lists.
void tile_panels_free(App_State* app, uint64_t tile);
// The first panel of the kind in the subtree, 0 when none.
Panel_Handle tile_find_panel(App_State* app, uint64_t tile, Panel_Type type);
bool tile_has_panels(const UI_Tile_Tree* tree, uint64_t tile);
// Tabs in the subtree, resolved or not.
int64_t tile_panel_count(const UI_Tile_Tree* tree, uint64_t tile);
// The removal visitor of `ui_tile_refresh`: frees the tabs' panels; `user`
// is the App_State.
void tile_refresh_free_tabs(void* user, uint64_t index, const UI_Tile_Node& node, const UI_Tile_Tab_List& tabs);
// The window's root tile, 0 when the window shows no tree.
uint64_t tile_window_root(const UI_Tile_Tree* tree, UI_ID window);
// The leaf whose tab list holds the panel, 0 when none.
uint64_t tile_of_panel(const UI_Tile_Tree* tree, Panel_Handle panel);

// Asks for a floating window for `panel`, torn off the tile `source_tile`,
// at the screen position (x, y); returns its id, or 0 when refused (nothing
// changed then).
UI_ID panel_window_request(App_State* app, Panel_Handle panel, UI_ID source_tile, float x, float y);
int32_t panel_window_index(const Docking_State* docking, UI_ID id);
// Drops the window's record and its tree's root entry (the tree itself is
// removed at the next refresh).
void panel_window_remove(App_State* app, int32_t index);

// Pixel extents of a split's children: `space` whole pixels shared by
// `fractions` (relative), each boundary rounded to the nearest pixel (half
// away from zero), the last child ending at the full space.
void tile_child_extents(int64_t space, const float* fractions, int32_t count, int64_t* extents);
// The pair of fractions a divider drag leaves: moved by `delta / extent`,
// neither below 0.01, their sum kept; unchanged while `extent` is not
// positive.
void tile_divider_fractions(float a, float b, float delta, float extent, float* out_a, float* out_b);

// Moves a tab between (or within) tab lists as the frame's dock decided.
// False when nothing moved: a missing source, target or panel, the same
// place, or a full target list (the tab then stays where it was).
bool pending_tab_move_apply(App_State* app, const Pending_Tab_Move& move);
