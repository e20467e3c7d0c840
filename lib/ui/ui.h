#pragma once
// The immediate-mode UI toolkit: identifiers, blocks, windows, the frame
// calls and the layouter.
//
// Every frame the interface is built again as a tree of blocks, laid out at
// the frame's end and read back during the next frame; only a block's ID
// links it to the block of the frame before. Hover and press are decided at
// `ui_frame_begin` against last frame's finished layout, so a widget sees
// this frame's input on the layout the user saw.
//
// Who owns what: the context owns both block arrays, the ID maps and the
// window table. Block references returned during a frame stay valid for the
// whole frame and the next one (the arrays live in reserved address space and
// never move); window records stay at their slot until a window is dropped at
// `ui_frame_begin`. Everything runs on the application thread.

#include <bit>
#include <cstdint>
#include <source_location>
#include <vector>

#include "lib/memory/arena.h"
#include "lib/platform/log.h"
#include "lib/ui/atlas.h"
#include "lib/container/half.h"
#include "lib/ui/theme.h"

// Marks a text of lib/ that the application's text hook translates later,
// so the catalogue check extracts it where it is written.
#define UI_TR_NOOP(english) english

// 0 is no identity; -1 stands in the active fields after a press over no
// identified block.
using UI_ID = int32_t;

// A 16-bit float for the style's small fields.
struct UI_Half {
  uint16_t bits;
  UI_Half() = default;
  constexpr UI_Half(float f) : bits(half_from_float(f)) {}
  constexpr operator float() const { return half_to_float(bits); }
};

constexpr int32_t UI_WINDOWS_MAX = 8;
constexpr int32_t UI_WINDOW_STACK_MAX = 8;
constexpr int32_t UI_PARENT_STACK_MAX = 64;
// Roots gathered per window, and levels of the layouter's walks.
constexpr int32_t UI_STACK_LEVELS = 8192;
constexpr UI_ID UI_ID_SEED = 5381;

// --- Identifiers --------------------------------------------------------------

// Right shift that copies the sign bit, on the bits of a 32-bit signed value.
constexpr uint32_t ui_shift_right_signed(uint32_t x, int n) {
  return (x >> n) | ((x & 0x80000000u) ? ~(0xFFFFFFFFu >> n) : 0u);
}

// The name's plain hash: h × 33 + byte for each byte, from the seed, wrapping
// in 32 bits.
constexpr uint32_t ui_id_hash(const char* name, int64_t length, uint32_t seed) {
  uint32_t h = seed;
  for (int64_t i = 0; i < length; i++) h = h * 33u + (uint8_t)name[i];
  return h;
}

// Mixes a hash with a window's ID, so that one name in two windows gives two
// identities. Unsigned arithmetic keeps the wrap-around defined; the shifts
// of the signed value are emulated.
constexpr UI_ID ui_id_mix(uint32_t h, UI_ID window_id) {
  uint32_t s = (uint32_t)window_id;
  s = (s ^ ui_shift_right_signed(s, 16) ^ 0x3du) * 9u;
  s = s ^ ui_shift_right_signed(s, 4);
  s = s * 0x27d4eb2du;
  return (UI_ID)(h ^ s ^ ui_shift_right_signed(s, 15) ^ (h << 6) ^ ui_shift_right_signed(h, 2));
}

// --- Blocks -------------------------------------------------------------------

enum class UI_Size_Type : uint32_t { children, pixels, fraction_of_parent, fill };
enum class UI_Position_Type : uint32_t { auto_, pixel_offset, absolute, fraction_of_parent };
enum class UI_Layout_Direction : uint8_t { horizontal, vertical };
enum class UI_Align : uint8_t { begin, center, end };
enum class UI_Gradient_Direction : uint8_t { none, horizontal, vertical, toward_mouse, text_fade };
enum class UI_Color_Type : uint8_t { fill, frame, text, gradient, frame_gradient };
constexpr int32_t UI_COLOR_TYPE_COUNT = 5;

// Minimum and maximum are logical units; 0 or less means no limit.
struct UI_Size {
  UI_Size_Type type;
  float value;
  float minimum;
  float maximum;
  bool subpixel;
};

struct UI_Position {
  UI_Position_Type type;
  float value;
  bool subpixel;
};

enum UI_Block_Flags : uint32_t {
  ui_block_hittest = 1u << 0,
  ui_block_clip_children = 1u << 1,
  ui_block_reset_clip_by_parents = 1u << 2,
  ui_block_custom_shader = 1u << 3,
  ui_block_hatched_frame = 1u << 4,
  ui_block_marching_ants = 1u << 5,
  ui_block_group_glow = 1u << 6,
  ui_block_group_drop_shadow = 1u << 7,
  ui_block_alpha_barrier = 1u << 8,
};

enum UI_Block_Animation_Flags : uint32_t {
  ui_animate_position = 1u << 0,
  ui_animate_position_x = 1u << 1,
  ui_animate_position_y = 1u << 2,
  ui_animate_size = 1u << 3,
  ui_animate_size_x = 1u << 4,
  ui_animate_size_y = 1u << 5,
  ui_animate_corner_roundness = 1u << 6,
  ui_animate_color = 1u << 7,
  ui_animate_frame_color = 1u << 8,
  ui_animate_text_color = 1u << 9,
  ui_animate_gradient_color = 1u << 10,
};
constexpr int32_t UI_ANIMATION_COUNT = 11;
// Indices of `animation_alphas`, in the bit order above.
enum UI_Animation_Index : int32_t {
  ui_alpha_position, ui_alpha_position_x, ui_alpha_position_y, ui_alpha_size, ui_alpha_size_x,
  ui_alpha_size_y, ui_alpha_corner_roundness, ui_alpha_color, ui_alpha_frame_color, ui_alpha_text_color,
  ui_alpha_gradient_color,
};

enum UI_Layouter_Flag : uint8_t {
  ui_layouter_size_x_resolved = 1u << 0,
  ui_layouter_size_y_resolved = 1u << 1,
  ui_layouter_children_resolved = 1u << 2,
  ui_layouter_touched = 1u << 3,
  ui_layouter_size_x_cached = 1u << 4,
  ui_layouter_size_y_cached = 1u << 5,
};

struct UI_Block_Layout {
  UI_Size size[2];
  UI_Position position[2];
  float position_offset[2];  // logical units, added after placement
  UI_Layout_Direction layout_direction;
  UI_Align align[2];
  float margin[2];  // inner space on each side; pixels once the layouter touched the block
  uint32_t flags;   // UI_Block_Flags
  float dpi_scale;
};

struct UI_Block_Style {
  UI_Color colors[UI_COLOR_TYPE_COUNT];
  UI_Gradient_Direction gradient_direction;
  UI_Gradient_Direction frame_gradient_direction;
  UI_Half corner_roundness[4];  // top-left, top-right, bottom-right, bottom-left
  int32_t frame_thickness;
  uint32_t animation_flags;                  // UI_Block_Animation_Flags
  UI_Half animation_alphas[UI_ANIMATION_COUNT];  // half-lives in seconds
};

struct UI_Clip_Rect {
  float min[2];
  float max[2];
};

// Where a call was written. As a default argument, current() takes the
// caller's place; UI_Source_Location is missing from clang 14.
struct UI_Source_Location {
  const char* file;
  uint32_t line;
  uint32_t column;
  const char* procedure;

#if __has_builtin(__builtin_COLUMN)
  static constexpr UI_Source_Location current(const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE(),
                                              uint32_t column = __builtin_COLUMN(),
                                              const char* procedure = __builtin_FUNCTION()) {
    return {file, line, column, procedure};
  }
#else
  static constexpr UI_Source_Location current(std::source_location l = std::source_location::current()) {
    return {l.file_name(), l.line(), l.column(), l.function_name()};
  }
#endif
};

// A block's free shapes drawn as one group, with glow and drop shadow.
enum class UI_Shape_Group_Paint : uint8_t { none, fill, frame, fill_and_frame };
struct UI_Shape_Group_Glow {
  bool inner;
  UI_Color color;
  float strength;
  float range;
};
struct UI_Shape_Group_Shadow {
  UI_Color color;
  float offset[2];
  float softness;
  float spread;
};

struct UI_Context;
struct UI_Block;
struct UI_Free_Shape;
using UI_Custom_Draw_Proc = void (*)(UI_Context* ui, UI_Block* block, void* data);

// Tree links are indices into the frame's block array; 0 is none. What the
// layouter's walks read of every block comes first: a frame walks thousands
// of blocks several times, and every cache line of a block that a walk need
// not touch is one it does not miss.
struct UI_Block {
  UI_ID id;
  uint32_t index;
  uint32_t parent, next, previous, first, last;
  int32_t root_order;
  float final_position[2];
  float final_size[2];
  UI_Clip_Rect clip_rect;
  uint8_t layouter_flags;  // UI_Layouter_Flag
  float opacity;
  UI_Block_Layout layout;
  UI_Block_Style style;
  // then what drawing reads of nearly every block
  int32_t font_index;
  float text_size;
  const char* text;  // frame memory or caller-owned for the frame
  int64_t text_length;
  UI_Free_Shape* free_shapes;  // in the frame's command buffer
  UI_Custom_Draw_Proc custom_draw;
  UI_Shape_Group_Paint shape_group_paint;
  UI_Source_Location source_location;
  int32_t texture_id;
  float texture_uv_min[2];
  float texture_uv_max[2];
  int32_t custom_shader_id;
  // and the rest
  int32_t custom_shader_data[4];
  const float* custom_shader_samples;
  int64_t custom_shader_sample_count;
  int32_t custom_shader_noise_data[4];
  void* custom_draw_data;
  UI_Free_Shape* free_shapes_last;  // the tail, so adding one is not a walk of the list
  UI_Shape_Group_Glow group_glow;          // with ui_block_group_glow
  UI_Shape_Group_Shadow group_drop_shadow;  // with ui_block_group_drop_shadow
};

// The mouse cursors, in the order of the platform's `Cursor`, which the
// application converts by value (Xlib's own `Cursor` must stay free here).
enum class UI_Cursor : int8_t {
  arrow, hidden, ibeam, size_we, size_ns, size_nwse, size_nesw, move, hand_point, open_hand,
  closed_hand, crosshair,
};

// --- Windows ------------------------------------------------------------------

enum UI_Window_Flag : uint16_t {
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

// The application stores `platform_handle` once the system window exists and
// fills the mouse, scale, size and position fields every frame.
struct UI_Window {
  uint64_t platform_handle;  // 0 before the system window exists
  float mouse_client[2];     // pixels
  float dpi_scale;
  float backing_factor;
  float mouse_logical[2];
  uint64_t parent_window_handle;
  uint32_t root_block;  // index of this frame's root in the block array, 0 none
  UI_ID id;
  float size[2];
  float screen_position[2];
  UI_Clip_Rect visible_rect;
  float visible_rect_radius;
  float opacity;
  uint16_t flags;  // UI_Window_Flag
  uint64_t begin_command_byte;
  uint64_t end_command_byte;
  int32_t command_count;
  int32_t glyph_command_count;
  uint64_t custom_shader_sample_count;
  int32_t command_hash_previous;
};

// --- The context --------------------------------------------------------------

struct UI_Mouse_Buttons {
  bool left_down, left_pressed, left_released;
  bool right_down, right_pressed, right_released;
};

// An array in reserved address space: growing never moves it.
struct UI_Block_Array {
  Arena memory;
  UI_Block* data;
  uint32_t count;
  uint32_t capacity;
};

// Open addressing from ID (never 0) to a 32-bit value, in reserved address
// space.
struct UI_Id_Map_Entry {
  UI_ID id;
  uint32_t value;
};
struct UI_Id_Map {
  Arena memory;
  UI_Id_Map_Entry* slots;
  uint32_t capacity;  // a power of two, 0 before the first insert
  uint32_t count;
};

struct UI_Layout_Accumulator;

// One mistake of the caller per bit, logged the first time only.
enum UI_Fault : uint32_t {
  ui_fault_window_table_full = 1u << 0,
  ui_fault_window_stack_full = 1u << 1,
  ui_fault_parent_stack_full = 1u << 2,
  ui_fault_blocks_full = 1u << 3,
  ui_fault_map_full = 1u << 4,
  ui_fault_too_deep = 1u << 5,
  ui_fault_too_many_roots = 1u << 6,
  ui_fault_commands_full = 1u << 7,
};

// A source-location pair for the profiler hooks.
using UI_Profile_Begin = void (*)(const char* name, int64_t length, UI_Source_Location location);
using UI_Profile_End = void (*)();

// What a colour picked from the screen hands back: while active the frame
// samples the pixel under the mouse and ends at the next left press.
struct UI_Color_Pick {
  bool active;
  bool done;
  UI_ID window;  // 0: the window under the pointer
  UI_Color color;
  UI_ID requester;    // the block that started the pick; its loss cancels it
  float position[2];  // the pointer in the read window, logical units
  UI_ID read_window;  // the window the pointer was last read in
};

struct UI_Context {
  UI_Profile_Begin profile_begin;
  UI_Profile_End profile_end;
  UI_Id_Map blocks_by_id;           // this frame's blocks, filled by the layouter's clip pass
  UI_Id_Map blocks_by_id_previous;  // last frame's
  UI_Id_Map mouse_over_ids;         // ID to the root order of its layer
  uint32_t mouse_over_layer;
  UI_Block_Array blocks;  // element 0 is the all-zero block
  UI_Block_Array blocks_previous;
  uint32_t parent_stack[UI_PARENT_STACK_MAX];
  int32_t parent_stack_count;
  int32_t parent_stack_overflow;  // pushes refused at the top; their pops do nothing
  // Indices into `windows`; -1 for a window refused because the table was
  // full (its content goes nowhere).
  int32_t window_stack[UI_WINDOW_STACK_MAX];
  int32_t window_stack_parents[UI_WINDOW_STACK_MAX];  // parent stack depth at the push
  int32_t window_stack_count;
  int32_t window_stack_overflow;
  UI_ID refused_window_id;
  UI_ID hot_id;
  UI_ID active_id;
  UI_ID active_id_previous;
  UI_ID active_id_right;
  UI_ID active_id_right_previous;
  uint64_t mouse_window;
  UI_Mouse_Buttons mouse_buttons;
  double dt;
  UI_Window windows[UI_WINDOWS_MAX];  // in creation order
  int32_t window_count;

  // The cursor the frame asks for and the one the platform shows now.
  UI_Cursor cursor_requested;
  UI_Cursor cursor_shown;

  const Logger* logger;  // may be null
  uint32_t faults_logged;
  UI_Block sink;  // handed out when the block array cannot grow; never linked

  // Per-frame text, alternating between frames like the blocks.
  Arena frame_text[2];
  int64_t frame_index;
  Arena scratch;  // the walks' fixed stacks, reserved at init
  UI_Layout_Accumulator* accumulators;
  float* cursors;
  UI_Clip_Rect* clips;
  uint32_t* roots;
  uint32_t* roots_sorted;  // the other half of the roots' merge sort
  float* opacities;
  bool arenas_ready;
  // Where the painter keeps each glyph's pixels (2048 x 2048, 16-pixel slots).
  UI_Atlas glyph_atlas;

  // Text hooks that return their text unchanged until the application
  // installs others. Texts of lib/ passed to them later are marked with
  // UI_TR_NOOP() where written, so the catalogue check extracts them.
  const char* (*text_hook)(const char* text);
  const char* (*text_hook_alt)(const char* text);
  UI_Color_Pick color_pick;

  // Two alternating 8 MiB buffers, each holding one frame's free shapes and
  // then, from `command_stream`, the commands its frame end writes. The
  // stream stays valid until the next frame end; free shapes are read back
  // for one more frame.
  Arena command_buffers[2];
  uint8_t* command_stream;
  uint64_t command_write_position;
  uint64_t command_count;
  Arena draw_scratch;  // the emission's root lists

  // Text: the application's font table and shaping context (both may be
  // null: text blocks then draw no glyphs), and the shaped-run cache.
  const struct UI_Font_Table* fonts;
  struct Text_State* text_state;
  struct Text_Layout_Cache* layout_cache;  // for paragraphs; may be null
  struct UI_Run_Cache* runs;
};

// Reserves the block arrays, ID maps and the walks' stacks. False when the
// address space could not be reserved; the context then still answers every
// call without crashing, with no blocks.
bool ui_init(UI_Context* ui);
void ui_fini(UI_Context* ui);

// The identity of a name in the current window (seed UI_ID_SEED).
UI_ID ui_id_from_string(const UI_Context* ui, const char* name, int64_t length, UI_ID seed = UI_ID_SEED);
// The identity of a widget that has a label or an explicit ID. Calling it
// with neither is a programming error: debug builds stop with "Need a label
// or id!", release builds hash the caller's source location instead.
UI_ID ui_id_for_label(const UI_Context* ui, const char* label, int64_t length, UI_ID id,
                      UI_Source_Location location = UI_Source_Location::current());

void ui_frame_begin(UI_Context* ui, uint64_t mouse_window, UI_Mouse_Buttons buttons);
// Lays out every window pushed this frame, then makes this frame's blocks
// the previous ones and advances the windows' visibility flags. With
// `draw`, every visible window's commands are written first (lib/ui/draw.h);
// without it the windows' command ranges are empty.
void ui_frame_end(UI_Context* ui, bool draw, double dt);

// Appends a block as the last child of the current parent (a root without
// one). Never null: when the block array cannot grow, a detached block is
// handed out and the failure is logged once.
UI_Block* ui_block(UI_Context* ui, const UI_Block_Layout& layout, const UI_Block_Style& style,
                   UI_Source_Location location = UI_Source_Location::current());
UI_Block* ui_push_root_block(UI_Context* ui, uint64_t platform_window,
                             UI_Source_Location location = UI_Source_Location::current());
// A block holding a copy of the text in frame memory.
UI_Block* ui_text(UI_Context* ui, float text_size, UI_Color color, const char* text, int64_t length,
                  UI_Source_Location location = UI_Source_Location::current());
void ui_parent_push(UI_Context* ui, UI_Block* block);
void ui_parent_pop(UI_Context* ui);
UI_Block* ui_parent(UI_Context* ui);  // the top of the parent stack, or null

// Makes the window with `id` current and returns its root block, which is
// also the current parent. `size` and `screen_position` request a change
// when not (0,0). A window beyond the table's 8 is refused: the returned root
// belongs to no window, so its content is never drawn or hit, and the
// refusal is logged once.
UI_Block* ui_window_push(UI_Context* ui, UI_ID id, bool popup, const UI_Window* parent,
                         const float initial_size[2], const float size[2], const float screen_position[2],
                         UI_Source_Location location = UI_Source_Location::current());
void ui_window_pop(UI_Context* ui);
UI_Window* ui_window_find(UI_Context* ui, UI_ID id);
// A window's `dpi_scale` from its system window's backing scale and the
// interface scale setting: their product, kept within 1..4 (1 when either
// is not a usable number).
float ui_window_dpi_scale(float backing_scale, float interface_scale);
UI_Window* ui_window_current(UI_Context* ui);  // null with an empty stack or a refused window

// This frame's block at `index`, null for 0 or past the end.
UI_Block* ui_block_at(UI_Context* ui, uint32_t index);
// Last frame's block with the ID; null for 0 or an ID absent last frame.
UI_Block* ui_block_by_id(UI_Context* ui, UI_ID id);
// Last frame's `final_position` / `dpi_scale`; (0,0) when there is none.
void ui_block_position_by_id(UI_Context* ui, UI_ID id, float out[2]);

void ui_request_cursor(UI_Context* ui, UI_Cursor cursor);

// Interaction, as decided at this frame's begin.
bool ui_hovered(const UI_Context* ui, UI_ID id);
bool ui_pressed(const UI_Context* ui, UI_ID id);
bool ui_held(const UI_Context* ui, UI_ID id);
bool ui_clicked(const UI_Context* ui, UI_ID id);
bool ui_pressed_right(const UI_Context* ui, UI_ID id);
bool ui_held_right(const UI_Context* ui, UI_ID id);
bool ui_clicked_right(const UI_Context* ui, UI_ID id);
bool ui_mouse_over(const UI_Context* ui, UI_ID id);

// --- Layouter -----------------------------------------------------------------

enum class UI_Layout_Mode : int32_t { sizes, positions, clip };

// Mode `sizes` resolves sizes only; `positions` also places and animates;
// `clip` also gives clip rectangles and fills `blocks_by_id`. Resolved sizes
// stay resolved for the rest of the frame, so measuring a subtree first and
// laying it out later measures it once.
void ui_layouter(UI_Context* ui, UI_Block* root, UI_Layout_Mode mode, float available_width, float available_height);

// Pixels from logical units: rounded to whole pixels, ties to even.
float ui_round_pixels(float value);
// The animation step: the share of the distance to the target covered in
// `dt` seconds with half-life `half_life`.
float ui_animation_factor(double dt, float half_life);

// --- ID maps (exposed for tests and the script server's tree) -------------------

bool ui_id_map_set(UI_Id_Map* map, UI_ID id, uint32_t value);
bool ui_id_map_get(const UI_Id_Map* map, UI_ID id, uint32_t* value);
void ui_id_map_clear(UI_Id_Map* map);
