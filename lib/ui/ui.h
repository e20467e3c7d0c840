#pragma once
// The immediate-mode UI toolkit: identifiers, blocks, windows, the tiling
// tree of docked panels, the style record with its colour scheme, and the
// frame calls the editor makes. Only what the editor's core needs exists so
// far: the toolkit's state, its identifiers, its window table and the style;
// a frame builds blocks but neither lays them out nor draws them yet.

#include <cstdint>
#include <vector>

#include "lib/memory/arena.h"

using ID = uint32_t;
using Color = uint32_t;  // 0xRRGGBBAA

constexpr int64_t UI_WINDOWS_MAX = 8;
constexpr int64_t UI_WINDOW_STACK_MAX = 8;
constexpr int64_t UI_PARENT_STACK_MAX = 64;
constexpr int64_t TILE_TABS_MAX = 16;
constexpr int64_t TILING_FLOATING_ROOTS_MAX = 8;

// h = h * 33 + byte for each byte of the text, h starting as the seed.
ID id_from_string(const char* text, int64_t length, ID seed);

struct Block_Layout {
  float size[2];
  float dpi_scale;
  float margin[4];
  uint32_t flags;
};

struct Block {
  ID id;
  int32_t parent;  // index into the frame's blocks; -1 for a window's root
  Block_Layout layout;
  float final_size[2];
  float font_size;
  Color color;
  const char* text;  // frame memory
  int64_t text_length;
};

enum Window_Flag : uint32_t {
  window_size_changed = 1u << 0,
  window_position_changed = 1u << 1,
  window_visible_rect_changed = 1u << 2,
  window_opacity_changed = 1u << 3,
  window_open_in_this_frame = 1u << 4,
  window_hide_in_this_frame = 1u << 5,
  window_unhide_in_this_frame = 1u << 6,
  window_destroy_in_this_frame = 1u << 7,
  window_popup = 1u << 8,
  window_visible_this_frame = 1u << 9,
  window_visible_previous_frame = 1u << 10,
};

struct Window {
  ID id;  // 0: free slot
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
  uint32_t flags;  // Window_Flag
};

// The tiling tree of docked panels; node 0 is never a tile.
struct Tile {
  ID tile_id;
  int32_t parent, next, previous, first, last;
  float fraction;
  uint8_t direction;
  uint32_t tabs[TILE_TABS_MAX];  // panel handles
  int32_t tab_count;
  int32_t active_tab;
};

struct Tiling_Floating_Root {
  ID window_id;
  int32_t root_tile;
};

struct Tiling {
  std::vector<Tile> nodes;
  Tiling_Floating_Root floating[TILING_FLOATING_ROOTS_MAX];
  int32_t floating_count;
  std::vector<int32_t> removals;  // node indices, pruned by tile_prune_to_root
};

// The toolkit's state (one inside the application state).
// A texture atlas of small images (thumbnails, glyphs): elements are kept
// while some frame uses them.
struct Atlas_Element {
  uint64_t key;
  int32_t rect[4];  // x, y, width, height in the atlas texture
  bool used;        // used in the current frame
};

struct Atlas {
  std::vector<Atlas_Element> elements;
};

// Elements the previous frame did not use are given back; the used set
// starts again.
void atlas_begin_frame(Atlas* atlas);
// The element of `key`, marked used; null when the atlas holds none.
Atlas_Element* atlas_use(Atlas* atlas, uint64_t key);

// A colour picked from the screen: the frame samples the pixel under the
// mouse while it is active and ends it at the next left press.
struct UI_Color_Pick {
  bool active;
  bool done;
  ID window;  // 0: the last window of the stack
  Color color;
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

  Window windows[UI_WINDOWS_MAX];
  int32_t window_stack[UI_WINDOW_STACK_MAX];  // indices into `windows`
  int32_t window_stack_count;
  int32_t parent_stack[UI_PARENT_STACK_MAX];  // indices into `blocks`
  int32_t parent_stack_count;
  std::vector<Block> blocks;  // this frame's

  ID active_id, active_id_previous;
  bool active_id_previous_set;
  uint64_t frame_number;
  uint64_t mouse_window;  // platform handle of the window under the mouse
  uint8_t mouse_bits;     // down, pressed, released of left (bits 0-2) and middle (3-5)
  bool frame_open;
  UI_Color_Pick color_pick;
  Tiling tiling;
};

// Sets up the toolkit's state: scratch arenas, lists and the text hooks.
bool ui_init(UI_Context* ui);
void ui_fini(UI_Context* ui);
void frame_begin(UI_Context* ui, uint64_t mouse_window, uint8_t mouse_bits);
// `draw` is false for a layout-only rebuild.
void frame_end(UI_Context* ui, bool draw);
// The window with `id`, made on first use; null when the stack or the window
// table is full. A non-zero forced size or position that differs from the
// current one is taken and flagged.
Window* window_push(UI_Context* ui, ID id, bool popup, uint64_t parent_window, const float initial_size[2],
                    const float forced_size[2], const float forced_position[2]);
void window_pop(UI_Context* ui);
Window* ui_window_find(UI_Context* ui, ID id);
// Appends a block under the current parent; null outside a window.
Block* block(UI_Context* ui, const Block_Layout& layout, ID id);
Block* text(UI_Context* ui, float font_size, Color color, const char* string, int64_t length);
void tile_schedule_remove(Tiling* tiling, int32_t node);
void tile_prune_to_root(Tiling* tiling);

// --- The style record and its colour scheme ---------------------------------

enum class Button_Color_Style : int64_t { default_, warn, alert, highlight };
constexpr int64_t BUTTON_COLOR_STYLE_COUNT = 4;

struct Theme_Palette {
  Color color_frame_highlight;
  Color color_background_0;
  Color color_text_0;
  Color color_text_drag_adjusting;
  Color color_keyframe;
  Color color_accent;
  Color color_clip_video_miss;
  Color color_clip_video;
  Color color_clip_video_light;
  Color color_clip_audio_miss;
  Color color_clip_audio;
  Color color_clip_audio_light;
  Color color_clip_map_audio;
  Color color_clip_hover_frame;
  Color color_marker;
  Color color_clip_drag;
  Color color_ghost;
  Color color_ghost_frame;
  Color color_meter_red;
  Color color_meter_yellow;
  Color color_meter_green_hi;
  Color color_meter_green_lo;
  Color color_std_default[BUTTON_COLOR_STYLE_COUNT];
  float contrast;
  float text_contrast;
};

// The style the widgets read: the palette, the colours derived from it and
// the default metrics. Fonts are indices into the font list, -1 until the
// interface fonts are loaded.
struct Widget_Theme {
  Theme_Palette palette;
  Color background_tints[5];
  Color background_shade;
  Color background_tints_fine[3];
  Color text_dimmed[4];
  Color button_disabled_fill;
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
Color color_lift(Color color, float amount);
// The default metrics around `palette`, with the derived colours filled.
Widget_Theme widget_theme_make(const Theme_Palette& palette);
