#pragma once
// The panel host: one leaf tile of a tiling tree per call, its tab strip
// (select, close, drag), the body of its selected panel, and while a tab is
// dragged the tile's drop zones. Also the walk that lays out split tiles
// with their dividers.

#include <cstdint>

#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend/tab_drop.h"

struct App_State;

constexpr float TAB_STRIP_HEIGHT = 19;
constexpr float TAB_LABEL_SIZE = 15;
constexpr float TAB_GAP = 3;
constexpr float TAB_FIXED_WIDTH = 28;
constexpr float TAB_ICON_WIDTH = 16;
constexpr float TAB_LOCKED_SAVING = 17.25f;
constexpr float TAB_LABEL_MIN = 26;
constexpr float TAB_PLUS_WIDTH = 19;
constexpr float TAB_PIN_WIDTH = 18;
constexpr float TAB_PIN_GLYPH = 11;
constexpr float TILE_GAP = 2;
constexpr float DIVIDER_HIT = 4.5f;
constexpr float FRACTION_MIN = 0.01f;
constexpr int32_t PANEL_AREA_ZONES_MAX = 64;

// One drop zone or preview, drawn above the panels once the tree is built.
struct Panel_Area_Overlay {
  float rect[4];  // points in the window
  UI_Color fill, frame;
  float frame_thickness;
};

// What the tiles of one window share while its panel area is built.
struct Panel_Area_Frame {
  UI_ID window;
  bool is_main;
  float mouse[2];     // points in the window
  bool mouse_inside;  // the mouse is over this window
  bool zones;         // an active tab drag whose zones show here
  bool released;      // the left button went up this frame
  Panel_Area_Overlay overlays[PANEL_AREA_ZONES_MAX];
  int32_t overlay_count;
  Tab_Drop hovered;  // the zone under the mouse
  float preview[4];
  bool has_preview;
};

// Fits the tabs of a strip: when their widths and gaps exceed `free_width`
// each width shrinks by the same factor but keeps `TAB_LABEL_MIN` of its
// label.
void tab_widths_fit(float* widths, const float* label_widths, int32_t count, float free_width);
// Closes the tab at `index` of the tile: frees its panel and keeps the same
// panel selected where it can.
void tab_close(App_State* app, uint64_t tile, int32_t index);
constexpr int32_t PANEL_SELECTOR_ROWS_MAX = 16;
constexpr int64_t MONITOR_PANELS_MAX = 8;
// The kinds the "+" list offers for `search`, best fuzzy score first (ties
// keep the kinds' order); Monitor only while fewer than 8 exist.
int32_t panel_selector_rows(const Panel_Pool* pool, const char* search, int32_t length,
                            Panel_Type out[PANEL_SELECTOR_ROWS_MAX]);
// Builds a leaf tile of `size` (points) at the current parent.
UI_Block* tab_panel(App_State* app, Panel_Area_Frame* frame, uint64_t tile, const float size[2]);
// Builds a split tile's children with dividers between them; `tile` has
// its size and position set.
void panel_div(App_State* app, Panel_Area_Frame* frame, uint64_t tile, float margin_x, float margin_y, float gap);
// The main window's status bar (the main window is UI window 1).
constexpr UI_ID STATUS_BAR_BLOCK_ID = ui_id_mix(ui_id_hash("status_bar", 10, UI_ID_SEED), 1);
// The ID of a tile's block `salt` in a window.
UI_ID tile_block_id(UI_ID tile, UI_ID window, uint32_t salt);
// The pin of the selected Inspector or Effects tab `panel` in a tile.
UI_ID tab_pin_id(UI_ID tile, UI_ID window, Panel_Handle panel);
