#pragma once
// The immediate-mode UI toolkit: identifiers, blocks, windows, the tiling
// tree of docked panels, the style record with its colour scheme, and the
// frame calls the editor makes. Only what the editor's core needs exists so
// far: the toolkit's state, its identifiers, its window table and the style;
// a frame builds blocks but neither lays them out nor draws them yet.

#include <cstdint>
#include <vector>

#include "lib/memory/arena.h"

using UI_ID = uint32_t;
using UI_Color = uint32_t;  // 0xRRGGBBAA

constexpr int64_t UI_WINDOWS_MAX = 8;
constexpr int64_t UI_WINDOW_STACK_MAX = 8;
constexpr int64_t UI_PARENT_STACK_MAX = 64;
constexpr int64_t UI_TILE_TABS_MAX = 16;
constexpr int64_t UI_TILING_FLOATING_ROOTS_MAX = 8;

// Starts from the seed and, for each byte of the text (unsigned), multiplies
// by 33 and adds the byte, wrapping in 32 bits.
UI_ID ui_id_from_string(const char* text, int64_t length, UI_ID seed);

struct UI_Block_Layout {
  float size[2];
  float dpi_scale;
  float margin[4];
  uint32_t flags;
};

struct UI_Block {
  UI_ID id;
  int32_t parent;  // index into the frame's blocks; -1 for a window's root
  UI_Block_Layout layout;
  float final_size[2];
  float font_size;
  UI_Color color;
  const char* text;  // frame memory
  int64_t text_length;
};

enum UI_Window_Flag : uint32_t {
  ui_window_size_changed = 1u << 0,
  ui_window_position_changed = 1u << 1,
  ui_window_visible_rect_changed = 1u << 2,
  ui_window_opacity_changed = 1u << 3,
  ui_window_open_in_this_frame = 1u << 4,
  ui_window_hide_in_this_frame = 1u << 5,
  ui_window_unhide_in_this_frame = 1u << 6,
  ui_window_destroy_in_this_frame = 1u << 7,
  ui_window_popup = 1u << 8,
  ui_window_visible_this_frame = 1u << 9,
  ui_window_visible_previous_frame = 1u << 10,
};

struct UI_Window {
  UI_ID id;  // 0: free slot
  uint64_t platform_handle;
  uint64_t parent_window_handle;
  float mouse_client[2];
  float dpi_scale;
  float backing_factor;
  int32_t root_block;  // this frame's root, -1 before the window's first push
  float size[2];
  float screen_position[2];
  float visible_rect[4];
  float visible_rect_radius;
  float opacity;
  uint32_t flags;  // UI_Window_Flag
};

// The tiling tree of docked panels; node 0 is never a tile.
struct UI_Tile {
  UI_ID tile_id;
  int32_t parent, next, previous, first, last;
  float fraction;
  uint8_t direction;
  uint32_t tabs[UI_TILE_TABS_MAX];  // panel handles
  int32_t tab_count;
  int32_t active_tab;
};

struct UI_Tiling_Floating_Root {
  UI_ID window_id;
  int32_t root_tile;
};

struct UI_Tiling {
  std::vector<UI_Tile> nodes;
  UI_Tiling_Floating_Root floating[UI_TILING_FLOATING_ROOTS_MAX];
  int32_t floating_count;
  std::vector<int32_t> removals;  // node indices, pruned by ui_tile_prune_to_root
};

// The toolkit's state (one inside the application state).
// A texture atlas of small images (thumbnails, glyphs): elements are kept
// while some frame uses them.
struct UI_Atlas_Element {
  uint64_t key;
  int32_t rect[4];  // x, y, width, height in the atlas texture
  bool used;        // used in the current frame
};

struct UI_Atlas {
  std::vector<UI_Atlas_Element> elements;
};

// Elements the previous frame did not use are given back; the used set
// starts again.
void ui_atlas_begin_frame(UI_Atlas* atlas);
// The element of `key`, marked used; null when the atlas holds none.
UI_Atlas_Element* ui_atlas_use(UI_Atlas* atlas, uint64_t key);

// A colour picked from the screen: the frame samples the pixel under the
// mouse while it is active and ends it at the next left press.
struct UI_Color_Pick {
  bool active;
  bool done;
  UI_ID window;  // 0: the last window of the stack
  UI_Color color;
};

// The application's hooks (reading a pixel, translating, action
// availability, queueing an action with a path) live beside it in the
// application state.
struct UI_Context {
  // Two text hooks that return their text unchanged until the application
  // installs others.
  const char* (*text_hook)(const char* text);
  const char* (*text_hook_alt)(const char* text);
  Arena arenas[2];        // 64 KiB committed each: frame lists
  Arena small_arenas[2];  // 8 KiB committed each: per-frame strings
  bool arenas_ready;

  UI_Window windows[UI_WINDOWS_MAX];
  int32_t window_stack[UI_WINDOW_STACK_MAX];  // indices into `windows`
  int32_t window_stack_count;
  int32_t parent_stack[UI_PARENT_STACK_MAX];  // indices into `blocks`
  int32_t parent_stack_count;
  std::vector<UI_Block> blocks;  // this frame's

  UI_ID active_id, active_id_previous;
  bool active_id_previous_set;
  uint64_t frame_number;
  uint64_t mouse_window;  // platform handle of the window under the mouse
  uint8_t mouse_bits;     // down, pressed, released of left (bits 0-2) and middle (3-5)
  bool frame_open;
  UI_Color_Pick color_pick;
  UI_Tiling tiling;
};

// Sets up the toolkit's state: scratch arenas, lists and the text hooks.
bool ui_init(UI_Context* ui);
void ui_fini(UI_Context* ui);
void ui_frame_begin(UI_Context* ui, uint64_t mouse_window, uint8_t mouse_bits);
// `draw` is false for a layout-only rebuild.
void ui_frame_end(UI_Context* ui, bool draw);
// The window with `id`, made on first use; null when the stack or the window
// table is full. A non-zero forced size or position that differs from the
// current one is taken and flagged.
UI_Window* ui_window_push(UI_Context* ui, UI_ID id, bool popup, uint64_t parent_window, const float initial_size[2],
                          const float forced_size[2], const float forced_position[2]);
void ui_window_pop(UI_Context* ui);
UI_Window* ui_window_find(UI_Context* ui, UI_ID id);
// Appends a block under the current parent; null outside a window.
UI_Block* ui_block(UI_Context* ui, const UI_Block_Layout& layout, UI_ID id);
UI_Block* ui_text(UI_Context* ui, float font_size, UI_Color color, const char* string, int64_t length);
void ui_tile_schedule_remove(UI_Tiling* tiling, int32_t node);
void ui_tile_prune_to_root(UI_Tiling* tiling);

// --- The style record and its colour scheme ---------------------------------

enum class UI_Button_Color_Style : int64_t { default_, warn, alert, highlight };
constexpr int64_t UI_BUTTON_COLOR_STYLE_COUNT = 4;

// The colour scheme. It carries the editor's clip, marker, keyframe and meter
// colours too: a scheme text sets every colour at once, keyed by field name.
struct UI_Theme_Palette {
  UI_Color color_frame_highlight;
  UI_Color color_background_0;
  UI_Color color_text_0;
  UI_Color color_text_drag_adjusting;
  UI_Color color_keyframe;
  UI_Color color_accent;
  UI_Color color_clip_video_miss;
  UI_Color color_clip_video;
  UI_Color color_clip_video_light;
  UI_Color color_clip_audio_miss;
  UI_Color color_clip_audio;
  UI_Color color_clip_audio_light;
  UI_Color color_clip_map_audio;
  UI_Color color_clip_hover_frame;
  UI_Color color_marker;
  UI_Color color_clip_drag;
  UI_Color color_ghost;
  UI_Color color_ghost_frame;
  UI_Color color_meter_red;
  UI_Color color_meter_yellow;
  UI_Color color_meter_green_hi;
  UI_Color color_meter_green_lo;
  UI_Color color_std_default[UI_BUTTON_COLOR_STYLE_COUNT];
  float contrast;
  float text_contrast;
};

// The style the widgets read: the palette, the colours derived from it and
// the default metrics. Fonts are indices into the font list, -1 until the
// interface fonts are loaded.
struct UI_Widget_Theme {
  UI_Theme_Palette palette;
  UI_Color background_tints[5];
  UI_Color background_shade;
  UI_Color background_tints_fine[3];
  UI_Color text_dimmed[4];
  UI_Color button_disabled_fill;
  int32_t fonts[6];
  float font_size_default;
  float line_height;
  float divider_handle_width;
  float corner_roundness_default;
  float bar_thickness;
  float hairline;
  int32_t frame_thickness_default;
  float animation_half_lives[4];
  float animation_time;
  float row_height;
};

// Moves the largest channel of r, g, b to clamp(max + amount, 0, 255),
// scaling the others with it; alpha stays.
UI_Color ui_color_lift(UI_Color color, float amount);
// The default metrics around `palette`, with the derived colours filled.
UI_Widget_Theme ui_widget_theme_make(const UI_Theme_Palette& palette);
