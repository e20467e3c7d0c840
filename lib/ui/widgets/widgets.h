#pragma once
// Widgets built on the toolkit: the shared widget context (theme, the input
// the widgets read, the per-ID memory store), scroll views and tables.
//
// Who owns what: `UI_Widgets` owns the per-ID store (reserved address space,
// records never move) and the open-scroll-view stack. It borrows the
// `UI_Context`. Application thread only.

#include <cstdint>
#include <string>

#include "lib/memory/arena.h"
#include "lib/platform/platform.h"
#include "lib/ui/icon.h"
#include "lib/ui/theme.h"
#include "lib/ui/ui.h"

// Room for every text event a frame can take from the event ring: a slow
// frame under a fast typist loses no character.
constexpr int32_t UI_RUNES_MAX = (int32_t)EVENT_RING_SIZE;
constexpr int32_t UI_COMPOSITION_MAX = 256;

// Bits of `UI_Widget_Input::keys`, the values of the application's key state.
enum UI_Key_State : uint8_t {
  ui_key_pressed = 0x01,   // went down this frame
  ui_key_released = 0x02,  // went up this frame
  ui_key_down = 0x04,      // held
  ui_key_repeat = 0x10,    // auto-repeat while held
};

struct UI_Text_Input_Request {
  bool active;
  UI_ID window;
  float rect[4];  // x, y, width, height in window coordinates, at least 1 x 1
};

// The part of the application's input record the widgets read and consume.
struct UI_Widget_Input {
  float wheel_lines[2];    // wheel notches this frame per axis (x, y); positive scrolls back
  float wheel_precise[2];  // precise (trackpad) deltas, 0 when the device has none
  bool shift;
  bool animations_enabled;
  bool modal_popup_open;
  bool enter_pressed;   // Enter went down this frame
  bool middle_pressed;  // the middle button went down this frame

  // --- Keyboard and text input (text fields, key-binding capture) ----------
  // Filled by the application before the build unless marked "out"; the
  // widgets consume key presses by clearing their pressed bit.
  uint8_t keys[KEY_COUNT];  // UI_Key_State bits per `Key`
  uint32_t runes[UI_RUNES_MAX];  // text typed this frame, code points
  int32_t rune_count;
  bool ctrl, alt;       // held (with `shift` above)
  bool double_click;    // this frame's left press is a double click
  float mouse_delta[2];  // raw relative pointer motion of the frame, for value drags
  int64_t clock_ns;     // the monotonic clock
  bool composition_active;  // the input method is composing
  char composition[UI_COMPOSITION_MAX];
  int32_t composition_length;
  int32_t composition_caret;
  bool relative_mouse_allowed;  // the settings let value drags capture the pointer
  UI_ID focus_id;    // in and out: the field holding keyboard focus, 0 none
  UI_ID capture_id;  // in and out: the key-binding slot listening for a chord, 0 none
  // Out, cleared by the application before the build: a focused text field
  // read this frame's keys (also one that took the focus this frame).
  bool text_keys_taken;
  // The system clipboard's plain text; null procedures mean no clipboard.
  bool (*set_clipboard)(void* user, const char* text, int64_t length);
  bool (*get_clipboard)(void* user, std::string* text);
  void* clipboard_user_data;
  // Out, cleared by the application before the build: where the input
  // method's candidate window goes (window coordinates, for
  // SDL_SetTextInputRect), and whether a value drag holds relative mouse
  // mode this frame (the frame loop releases it when nobody asserts it).
  UI_Text_Input_Request text_input;
  bool relative_mouse_requested;
  // --- End of keyboard and text input ----------------------------------------
  // The screen pick of the colour picker reads one pixel (r, g, b, a) of one
  // of our windows; the application fills it from its graphics. Null: the
  // pick reads nothing.
  bool (*read_pixel)(void* user, uint64_t window, const int32_t pixel[2], uint8_t color[4]);
  void* read_pixel_user;
};

constexpr int32_t UI_MEMORY_SLOTS = 16384;  // a power of two
constexpr int32_t UI_SCROLL_STACK_MAX = 64;

struct UI_Memory_Entry {
  UI_ID id;
  uint32_t length;
  uint64_t offset;
  void (*destroy)(void* object);  // set for objects: called when the widgets end
};

struct UI_Scroll_View_State;

struct UI_Scroll_Stack_Entry {
  UI_Scroll_View_State* state;
  UI_ID id;
  uint32_t content_block;  // index of the content block in this frame's array
};

enum UI_Widget_Fault : uint32_t {
  ui_widget_fault_memory_full = 1u << 0,
  ui_widget_fault_scroll_stack_full = 1u << 1,
  ui_widget_fault_scroll_stack_empty = 1u << 2,
};

constexpr int32_t UI_TOOLTIP_TEXT_MAX = 512;
constexpr int64_t UI_TOOLTIP_DELAY_NS = 600'000'000;
constexpr int32_t UI_TOOLTIP_ROOT_ORDER = 40;  // above popups (10) and their previews

// The hovered control's tooltip: this frame's text, and since when the same
// control has asked for it.
struct UI_Tooltip {
  UI_ID id;          // the control that asked this frame, 0 none
  UI_ID window;      // the window it was built in
  UI_ID shown_for;   // the control the timer runs for, across frames
  int64_t since_ns;  // when the pointer came onto it
  bool dismissed;    // a press hides it until the pointer moves to another control
  int32_t length;
  char text[UI_TOOLTIP_TEXT_MAX];
};

struct UI_Widgets {
  UI_Context* ui;
  UI_Widget_Theme theme;
  UI_Widget_Input input;
  Arena memory;                   // records of the per-ID store
  UI_Memory_Entry* memory_slots;  // UI_MEMORY_SLOTS entries, open addressing
  int32_t memory_count;
  alignas(16) uint8_t memory_spare[512];  // handed out (zeroed) when the store is full
  UI_Scroll_Stack_Entry scroll_stack[UI_SCROLL_STACK_MAX];
  int32_t scroll_stack_count;
  int32_t scroll_stack_overflow;  // begins refused at the top; their ends do nothing
  uint32_t faults_logged;
  const char* hover_hint;  // the hovered control's hint for the status bar, or null
  uint32_t hover_hint_chord;  // a key chord shown after the hint (key_binding.h's packing), 0 none
  UI_Tooltip tooltip;
};

void ui_widget_fault(UI_Widgets* w, uint32_t fault, const char* message);  // logged once per kind
bool ui_widgets_init(UI_Widgets* w, UI_Context* ui, const UI_Widget_Theme& theme);
void ui_widgets_fini(UI_Widgets* w);

// The record kept under `id`, zeroed when first used; stable for the
// widgets' lifetime. A later request with a larger length than the first
// gets a fresh zeroed record. When the store is full a zeroed spare record
// is handed out (logged once); null only for lengths over 512 bytes then.
void* ui_memory_get(UI_Widgets* w, UI_ID id, int64_t length);
// An object kept under `id` (text edit contexts of fields a widget makes for
// itself): constructed on first use, destroyed by `ui_widgets_fini`. Null
// when the store is full or `id` holds a plain record.
void* ui_memory_object(UI_Widgets* w, UI_ID id, int64_t length, void (*construct)(void* object),
                       void (*destroy)(void* object));

// --- Derived identities -------------------------------------------------------

// x ^ (x << 6) ^ (x >> 2), the shift copying the sign.
constexpr UI_ID ui_id_scramble(UI_ID v) {
  uint32_t x = (uint32_t)v;
  return (UI_ID)(x ^ (x << 6) ^ ui_shift_right_signed(x, 2));
}
// An identity derived from `x` and a small number, mixed like a window ID.
constexpr UI_ID ui_combine_id(UI_ID x, UI_ID n) { return ui_id_mix((uint32_t)x, n); }

constexpr UI_ID ui_scroll_viewport_id(UI_ID v) { return (UI_ID)((uint32_t)ui_id_scramble(v) ^ 0x7024a447u); }
constexpr UI_ID ui_scroll_content_id(UI_ID v) { return (UI_ID)((uint32_t)ui_id_scramble(v) ^ 0x48bc3eb2u); }
constexpr UI_ID ui_scroll_bar_id(UI_ID v, int axis) {
  return (UI_ID)((uint32_t)ui_id_scramble(v) ^ (axis == 0 ? 0x5f8fa118u : 0x62a4f32bu));
}
constexpr UI_ID ui_scroll_thumb_id(UI_ID bar) { return (UI_ID)((uint32_t)ui_id_scramble(bar) ^ 0x782e6fbeu); }

// --- Scroll views -------------------------------------------------------------

struct UI_Scroll_View_State {
  bool wheel_in_popup;
  bool axis_enabled[2];
  bool wheel;
  uint8_t smooth;  // 1 eased, 0 immediate, other values no wheel
  float wheel_step;
  float smoothing;  // half-life of the easing, seconds
  bool anchor_end[2];
  bool overlay_bar[2];
  bool bar_background_off;
  bool dragging[2];
  float grab_offset[2];
  bool processed;
  float offset[2];
  float target[2];
  float* offset_out;
  float* target_out;
  bool hide_bar[2];
};

// Option bytes of `ui_scrollview_begin`, lowest first.
enum UI_Scroll_Option : uint32_t {
  ui_scroll_bar_background_off = 1u << 0,
  ui_scroll_handle_input_now = 1u << 8,
  ui_scroll_hide_bar_x = 1u << 16,
  ui_scroll_hide_bar_y = 1u << 24,
};

struct UI_Scroll_View_Args {
  UI_Size size[2];
  bool axis_enabled[2];
  UI_Layout_Direction direction;
  bool wheel;
  bool overlay_bar[2];
  bool anchor_end[2];
  uint8_t smooth;
  float wheel_step;
  float smoothing;
  float* offset;  // the caller's variables, or null
  float* target;
  uint32_t options;  // UI_Scroll_Option
  bool wheel_in_popup;  // lists inside a modal popup take the wheel
};

// Opens a scroll view; returns its content block, the current parent until
// `ui_scrollview_end`.
UI_Block* ui_scrollview_begin(UI_Widgets* w, UI_ID id, const UI_Scroll_View_Args& args,
                              UI_Source_Location location = UI_Source_Location::current());
void ui_scrollview_end(UI_Widgets* w, UI_Source_Location location = UI_Source_Location::current());

// The input step: wheel, easing and bar interaction, with viewport and
// content sizes per axis in logical units.
void ui_scrollbar_thumb(UI_Widgets* w, UI_ID id, UI_Scroll_View_State* s, const float viewport[2],
                        const float content[2]);
// Last frame's viewport and content sizes of the scroll view `id`, logical
// units, 0 when absent.
void ui_scroll_sizes(UI_Widgets* w, UI_ID id, float viewport[2], float content[2]);

struct UI_Bar_Geometry {
  float track;   // T
  float thumb;   // thumb length
  float range;   // R'
  float mouse;   // m, along the track
  float thumb_position;  // u
};
UI_Bar_Geometry ui_bar_geometry(UI_Widgets* w, const UI_Scroll_View_State* s, int axis, UI_ID bar, float viewport,
                                float content);
// Arrow presses and the thumb drag of one bar.
void ui_hover_press_offset(UI_Widgets* w, int axis, UI_ID bar, UI_Scroll_View_State* s, float viewport,
                           float content);
void ui_emit_bar(UI_Widgets* w, int axis, UI_ID bar, UI_Scroll_View_State* s, float thickness, float viewport,
                 float content);
void ui_scroll_axis(UI_Widgets* w, int axis, UI_ID bar, UI_Scroll_View_State* s, float thickness, float viewport,
                    float content);
void ui_scroll_arrow(UI_Widgets* w, int axis, bool forward, UI_ID bar, float thickness);

// --- Tables -------------------------------------------------------------------

enum class UI_Sort_Direction : uint8_t { none, ascending, descending };
constexpr int32_t UI_TABLE_COLUMNS_MAX = 16;
constexpr float UI_TABLE_COLUMN_MIN_WIDTH = 30;

struct UI_Table_Column {
  int32_t id;
  float width;
  bool fixed;
  UI_Sort_Direction sort_dir;
  int8_t sort_order;
};

struct UI_Table_State {
  float div_drag_start_mouse;
  float div_drag_start_value;
  UI_Table_Column columns[UI_TABLE_COLUMNS_MAX];
  int32_t column_count;
  int64_t pinned_count;
  UI_ID id;
  UI_ID scrollview_id;
  float row_height;
  float total_width;
  float pinned_width;
  float row_width;
  float scroll_x;
  float pinned_offset;
  float header_height;
  UI_Block* row_block;
  UI_Half position_anim_speed;
  float last_scroll_offset[2];
  int64_t cell_index;
  bool cell_open;
  bool scroll_area_open;
  int64_t virtual_end;
  int64_t virtual_count;
  bool drag_active;
  int64_t drag_index;
  int64_t drop_index;
  bool pin_clicked;
  UI_ID row_id;
  float drag_start_mouse[2];  // where the header press that armed the drag was
  bool drag_moved;            // the armed press became a drag (moved over 10 units)
};

struct UI_Table_Range {
  int64_t first;
  int64_t end;
};

constexpr UI_ID ui_table_header_row_id(UI_ID table) {
  return (UI_ID)((uint32_t)ui_id_scramble(table) ^ 0x7892d14cu);
}
constexpr UI_ID ui_table_header_cell_id(UI_ID table, int32_t column) {
  return ui_combine_id((UI_ID)((uint32_t)ui_id_scramble(table) ^ 0x61bf7152u), column);
}
constexpr UI_ID ui_table_divider_id(UI_ID table, int32_t column) {
  return ui_combine_id((UI_ID)((uint32_t)ui_id_scramble(table) ^ 0x66b438cdu), column);
}
constexpr UI_ID ui_table_row_block_id(UI_ID row) { return (UI_ID)((uint32_t)ui_id_scramble(row) ^ 0x6b2fd6c6u); }
constexpr UI_ID ui_table_cell_id(UI_ID row, int32_t column) { return ui_combine_id(row, column + 200); }

// `labels` is indexed by the columns' `id` (the caller's column kind).
void ui_table_scope(UI_Widgets* w, UI_Table_State* t, const char* const* labels, int32_t label_count,
                    UI_Source_Location location = UI_Source_Location::current());
UI_Table_Range ui_table_virtual_range(UI_Widgets* w, UI_Table_State* t, int64_t row_count);
void ui_table_row_scope(UI_Widgets* w, UI_Table_State* t, UI_ID row, UI_Color background);
void ui_table_cell(UI_Widgets* w, UI_Table_State* t, UI_Source_Location location = UI_Source_Location::current());
void ui_table_row_end(UI_Widgets* w, UI_Table_State* t);
void ui_table_end(UI_Widgets* w, UI_Table_State* t);
// The sorted columns' indices by `sort_order`; returns their count.
int32_t ui_table_sort_specs(const UI_Table_State* t, int32_t out[UI_TABLE_COLUMNS_MAX]);
// Moves column `from` to position `to`, the others keeping their order.
void ui_table_move_column(UI_Table_State* t, int32_t from, int32_t to);
// A click on the header of column `index`: the next sort direction, with
// shift adding to the sorted set instead of replacing it.
void ui_table_sort_click(UI_Table_State* t, int32_t index, bool shift);

// --- Buttons, checkboxes, slider ----------------------------------------------

// Keyboard focus among a panel's controls; the panel resets
// `running_tab_index` at the start of its frame.
struct UI_Tab_Navigation_Context {
  int32_t current_tab_index;
  int32_t running_tab_index;
  int32_t largest_tab_index;
  bool is_in_tab_navigation_mode;
};

// What a button draws besides its label. Shape glyphs are drawn in a
// square of the button's font size.
enum class UI_Button_Glyph : uint8_t {
  none = 0,
  icon = 1,  // the `icon` argument
  triangle_up = 2,
  triangle_down = 3,
  triangle_left = 4,
  triangle_right = 5,  // play
  cross = 6,
  reset_arrow = 7,  // turns once round per press
  skip_back = 8,
  skip_forward = 9,
  pause = 10,
};

// Size arguments of buttons: below 0 fill, 0..1 a fraction of the parent,
// above 1 that many pixels but at least 10.
UI_Size ui_button_size(float value);

struct UI_Button_Args {
  UI_ID id;  // 0: hash the label
  const char* label;
  int32_t font;  // 0: the regular font
  UI_Block** out_block;
  bool disabled;
  UI_Button_Color_Style style;
  bool flat;
  float width, height;
  float font_size;
  float corners[4];  // negative: the default roundness
  UI_Icon icon;      // drawn left of the label when not none
  UI_Button_Glyph glyph;  // none: the icon, when there is one
  const char* hint;
  UI_Color text_color;  // 0: the palette's text colour
  UI_Tab_Navigation_Context* tab_navigation;
};
// True when clicked this frame, or focused by keyboard with Enter pressed.
bool ui_button_standard(UI_Widgets* w, const UI_Button_Args& args,
                        UI_Source_Location location = UI_Source_Location::current());

// The value toggles when a press that began on the box is released,
// wherever the pointer is then.
UI_Block* ui_checkbox(UI_Widgets* w, UI_ID id, int32_t size, bool* value, const char* hint);
bool ui_checkbox_icon(UI_Widgets* w, UI_Icon icon_off, UI_Icon icon_on, UI_ID id, bool* value, bool disabled,
                      const char* hint, float size);

// The slider's flags share their 16 bits with the flags of its number field
// (UI_Text_Field_Flag), which it passes on.
enum UI_Slider_Flag : uint16_t {
  ui_slider_keyframe_color = 1u << 5,
  ui_slider_exponential = 1u << 8,
};
// The `field_mode` of a slider without a number field.
constexpr int32_t UI_FIELD_MODE_NONE = 5;

struct UI_Slider_Args {
  UI_ID id;
  float* value;
  bool disabled;
  float min, max;
  uint16_t flags;  // UI_Slider_Flag and UI_Text_Field_Flag bits
  bool has_default;
  float default_value;  // what a middle click sets, with `has_default`
  // The number field right of the track: its box style (UI_Text_Field_Style;
  // the number box style drags the value), or UI_FIELD_MODE_NONE.
  int32_t field_mode;
  const char* format;     // the field's printf format of the value; null "%.3f"
  const char* unit;       // drawn after the number; may be null
  float field_font_size;  // 0 or below: the theme's default
  float field_width;      // 0 or below: 50
};
struct UI_Slider_Result {
  bool changed;   // the track, a middle-click reset or the field changed the value
  bool active;    // the track is held or the field's value drag runs
  bool released;  // the track's press or the field's value drag ended this frame
  bool engaged;   // active, or the field has focus or waits to become a drag
};
// A horizontal slider, with a number field after it unless its mode is
// UI_FIELD_MODE_NONE; the field keeps its editing state in the widget store.
UI_Slider_Result ui_slider(UI_Widgets* w, const UI_Slider_Args& args);
constexpr UI_ID ui_slider_knob_id(UI_ID id) { return (UI_ID)((uint32_t)ui_id_scramble(id) ^ 0x09A7EC35u); }
// The slider's number field, and the store key of its editing state.
constexpr UI_ID ui_slider_field_id(UI_ID id) { return (UI_ID)((uint32_t)ui_id_scramble(id) ^ 0x27922C9Du); }

// --- Glyphs -------------------------------------------------------------------

// The reset-to-default arrow in the current parent's square: a ring arc
// three quarters round, centred, radius 0.25 `size`, with an arrow head at
// its start, turned by `angle` radians (0: the head at the upper left).
// `size` is the square's side in window pixels. The arc and the head each
// take a full-size child of the square, the two overlapping.
void ui_draw_reset_arrow(UI_Widgets* w, UI_Color color, float size, float angle,
                         UI_Source_Location location = UI_Source_Location::current());
// The angles of a reset-arrow button, kept in the widget store under
// `ui_reset_arrow_key`: each press turns the target back by a full turn and
// the shown angle eases after it.
struct UI_Reset_Arrow_State {
  float shown;
  float target;
};
UI_ID ui_reset_arrow_key(UI_Context* ui, UI_ID button);

enum class UI_Keyframe_Glyph : uint8_t { diamond, box, ease_in, ease_out, easy_ease, swish };
// A keyframe's glyph in fixed (not themed) colours, as a square block under
// the current parent: a diamond or box of triangles (one flat shape when
// compact), or the eased presets' icons. `size` is in points.
UI_Block* ui_keyframe_shape(UI_Widgets* w, bool selected, UI_Keyframe_Glyph glyph, bool compact, float size,
                            UI_Source_Location location = UI_Source_Location::current());

// --- Tooltips -------------------------------------------------------------------

// Starts the widgets' part of a frame, after `ui_frame_begin`: the hint and
// tooltip of the last frame are cleared, and a tooltip no control asked for
// in the last frame starts its wait again.
void ui_widgets_frame_begin(UI_Widgets* w);
// The hovered control `id` asks for a tooltip this frame (the text is
// copied, cut at a character). Controls with a hover hint ask through
// their hint.
void ui_tooltip_set(UI_Widgets* w, UI_ID id, const char* text, int64_t length = -1);
// Once per frame after everything was built: once the same control has
// asked for UI_TOOLTIP_DELAY_NS, its tooltip is drawn by the pointer in the
// control's window, above every layer and inside the window.
void ui_tooltip_draw(UI_Widgets* w, UI_Source_Location location = UI_Source_Location::current());
// The tooltip box's block ID in a window.
UI_ID ui_tooltip_id(UI_ID window);
