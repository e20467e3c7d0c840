#pragma once
// The text field: the one editable-text widget. Each frame a field first
// takes its input (focus, mouse, keys, typed text, composition, clipboard,
// value drags of number boxes) and then draws itself (box, text,
// placeholder, selection, composition underline, caret). Editing is the
// model of lib/text/edit; caret positions and hit tests come from the
// field's text layout.
//
// Who owns what: the caller owns one `UI_Text_Edit_Context` per field (in
// its panel state or a map keyed by the field's ID), value-initialised, and
// ends it with `ui_text_edit_context_destroy`. The context owns its text,
// both undo stacks and, when the shared layout cache cannot serve it, a
// layout of its own. Application thread only.
//
// Keys follow Linux habits: Ctrl+Left/Right move by word, Home/End to the
// line's ends, Ctrl+Home/End to the text's, Ctrl+Backspace/Delete remove a
// word, Ctrl+C/V/X/A/Z and Ctrl+Shift+Z; Ctrl+Enter commits a multi-line box.

#include <cstdint>
#include <string>

#include "lib/text/edit/edit.h"
#include "lib/text/layout.h"
#include "lib/text/layout_cache.h"
#include "lib/ui/widgets/widgets.h"

enum UI_Text_Field_Flag : uint32_t {
  ui_field_live = 1u << 0,        // the bound value follows every change, not only commits
  ui_field_focus_now = 1u << 1,   // takes focus this frame without a click (selects all)
  ui_field_disabled = 1u << 2,    // no input at all
  ui_field_keep_focus = 1u << 3,  // a click elsewhere or Tab does not end editing
  ui_field_vertical = 1u << 4,    // a value drag follows the pointer's y
  ui_field_double_click_focus = 1u << 6,  // an unfocused field takes only a double click
  ui_field_unclamped = 1u << 7,   // drags and typed values ignore min and max
  ui_field_multi_line = 1u << 11,  // Enter types a line feed, the text wraps, Up/Down move by line
};

enum class UI_Text_Field_Kind : int32_t { text, integer, real };

// Box styles; the others (0, 2) are the standard field.
enum UI_Text_Field_Style : int32_t {
  ui_field_style_standard = 0,
  ui_field_style_transparent = 1,
  ui_field_style_standard_2 = 2,
  ui_field_style_number_box = 3,  // a press starts a value drag
  ui_field_style_filter = 4,      // the combo's filter: lifted while focused, no frame
  ui_field_style_multi_line = 6,  // a scrolling multi-line box
  ui_field_style_no_fill = 7,
  ui_field_style_dark = 8,        // darker fill with a frame
};

struct UI_Text_Edit_Context {
  Text_Edit_State state;
  Text_Edit_Builder sb;
  int64_t caret_time_acc;  // ns since the caret last moved; drives the blink
  float scroll_x, scroll_y;
  bool initialized;
  bool dragging;  // a mouse selection drag
  bool was_focused;
  bool modified_while_focused;
  bool drag_adjusting;  // a press on a number box waits to become a value drag or a click
  bool drag_active;     // the value drag has begun
  float drag_origin[2];
  float drag_last[2];
  double drag_accum;  // value change not applied yet
  bool drag_release_checkpoint;  // the value drag ended this frame: store the undo step now
  const Layout* layout;  // this frame's layout of the displayed text
  std::string composition_display;
  Layout_Params layout_params;
  float visible_height;
  float desired_caret_x;
  bool vertical_motion;
  Layout* own_layout;  // when the shared cache has no room
  // What `own_layout` holds, so a field the cache cannot serve lays its text
  // out again only when the text, font or parameters change.
  bool own_valid;
  Text_Layout_Key own_key;
  std::string own_text;
  uint64_t own_layouts_made;  // for tests
  int32_t tab_index;   // the field's index in its tab navigation this frame
  // The application's clipboard, called through the state's own procedures
  // so a paste is cut to the room the field has.
  bool (*set_clipboard)(void* user, const char* text, int64_t length);
  bool (*get_clipboard)(void* user, std::string* text);
  void* clipboard_user_data;
  int64_t paste_room;  // bytes a paste may add; -1 no limit
};

struct UI_Text_Edit_Args {
  UI_ID id;       // the field block's ID
  UI_ID text_id;  // the caret block's ID; 0: derived from `id`
  UI_Text_Field_Kind kind;
  uint32_t flags;  // UI_Text_Field_Flag
  int32_t style;   // UI_Text_Field_Style
  const char* placeholder;
  const char* drag_format;  // number boxes: how a dragged float is written; null "%.3f"
  float font_size;          // 0 or below: the theme's default
  int32_t font;             // font index; -1: the theme's regular font
  float drag_speed;
  double min, max;
  int64_t max_length;  // bytes of text; 0 no limit
  UI_Tab_Navigation_Context* tab_navigation;
  Layout_Params layout_params;
  bool mirrored[2];  // a rotated on-canvas text mirrored on x / y swaps its arrow keys
  // Drawing.
  float width, height;  // below 0 fill; height 0 the line height + 12
  const char* prefix;   // drawn before the text
  const char* unit;     // drawn after it
  UI_Color text_color;  // 0: the palette's text colour
  bool center_placeholder;
};

struct UI_Text_Edit_Result {
  const char* text;  // the displayed text, the composition included while composing
  int64_t length;
  int64_t caret, selection_lo, selection_hi;
  bool focused;
  bool drag_replaced;  // a value drag rewrote the text this frame
  bool committed;      // Enter, focus lost after changes, or a value drag step
  bool modified;       // the text changed this frame
  bool cancelled;      // Escape
  int64_t composition_lo, composition_hi;
};

// The field's text, zero-terminated.
const char* ui_text_edit_text_of(const UI_Text_Edit_Context* c);
void ui_text_edit_set_text(UI_Text_Edit_Context* c, const char* text, int64_t length);

UI_Text_Edit_Result ui_process_text_edit(UI_Widgets* w, UI_Text_Edit_Context* c, const UI_Text_Edit_Args& args);
void ui_render_text_edit(UI_Widgets* w, UI_Text_Edit_Context* c, const UI_Text_Edit_Args& args,
                         const UI_Text_Edit_Result& result);

struct UI_Text_Edit_Text_Result {
  bool committed, modified;
};
// A field bound to `value` (may be null): shows the value while unfocused,
// stores the text on commit (every change with ui_field_live), and restores
// the field from the value on Escape.
UI_Text_Edit_Text_Result ui_text_edit_text(UI_Widgets* w, UI_Text_Edit_Context* c, std::string* value,
                                           const UI_Text_Edit_Args& args);

// Number fields: the text shows the value while unfocused; a commit parses
// it and stores it clamped (a text that is no number keeps the old value);
// Escape shows the value again. True when the value changed.
bool ui_number_field_i32(UI_Widgets* w, UI_Text_Edit_Context* c, int32_t* value, const UI_Text_Edit_Args& args);
bool ui_number_field_int(UI_Widgets* w, UI_Text_Edit_Context* c, int64_t* value, const UI_Text_Edit_Args& args);
// A drag box over a 64-bit integer; its drag read-out shows two decimals.
bool ui_number_field_int_drag(UI_Widgets* w, UI_Text_Edit_Context* c, int64_t* value, const UI_Text_Edit_Args& args);
// `args.drag_format` is the display format ("%.3f" when null), `args.unit`
// is drawn after the number.
bool ui_number_field_f32(UI_Widgets* w, UI_Text_Edit_Context* c, float* value, const UI_Text_Edit_Args& args);

// Lays `text` out with the font's chain into `c->layout`; false without a
// font or a layout.
bool ui_text_edit_layout_sync(UI_Widgets* w, UI_Text_Edit_Context* c, int32_t font, const Layout_Params& params,
                              const char* text, int64_t length);

struct UI_Caret_Position {
  float x, line_top, line_height;
};
UI_Caret_Position ui_layout_caret_x(const Layout* layout, int64_t offset, float empty_line_height);
// The byte offset nearest to (x, y) in layout pixels.
int64_t ui_layout_hit_test(const Layout* layout, const char* text, int64_t length, float x, float y);
// Rectangles (x, y, width, height) covering [lo, hi), one per line; returns
// how many were written, at most `max`.
int32_t ui_layout_selection_rects(const Layout* layout, int64_t lo, int64_t hi, float (*out)[4], int32_t max);

void ui_text_edit_context_destroy(UI_Text_Edit_Context* c);
// A context kept in the widget store under `id` for a field its widget makes
// for itself, ended with the widgets; null when the store is full.
UI_Text_Edit_Context* ui_text_edit_context_stored(UI_Widgets* w, UI_ID id);

// Identities of a field's inner blocks.
constexpr UI_ID ui_text_edit_caret_id(UI_ID id) { return (UI_ID)((uint32_t)ui_id_scramble(id) ^ 0x3C1B5E27u); }
constexpr UI_ID ui_text_edit_content_id(UI_ID id) { return (UI_ID)((uint32_t)ui_id_scramble(id) ^ 0x51D0A4E9u); }
