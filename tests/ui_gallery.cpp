// A gallery of the toolkit's widgets in a real window, for the window test:
// a text field, a button, a checkbox, a slider, a combo box, a long scroll
// view, a drag value box, a colour swatch and a key-binding slot, driven by
// the platform's input the way the editor drives them and painted through
// the Vulkan painter. It draws only while something happens: idle, the
// application thread sleeps.
//
// Output lines:
//   layout <screen x> <screen y> <width> <height>   once the window has kept a size for a few frames
//   rect <name> <x0> <y0> <x1> <y1>                  half-open pixel boxes in the window
//   ready                                            ends a layout round
//   <widget>: <value>                                one per result ("text: wörld", "checkbox: 1")
// and at the end "validation_errors <count>". SIGTERM (or closing the
// window) ends it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/hash/hash.h"
#include "lib/platform/main_loop.h"
#include "lib/ui/draw.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/color_picker.h"
#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/drag_value.h"
#include "lib/ui/widgets/key_binding.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/frontend/theme.h"
#include "src/dynamic/input.h"
#include "tests/ui_window.h"

namespace {

constexpr float GALLERY_WIDTH = 640, GALLERY_HEIGHT = 720;
constexpr int STABLE_FRAMES = 3;  // frames laid out at one size before it is reported
constexpr UI_ID WINDOW_ID = 0x67616C31;
constexpr int32_t SCROLL_ROWS = 200;
constexpr float ROW_HEIGHT = 30, ROW_GAP = 10, MARGIN = 20;

// The widgets' identities; fixed, so the report finds their blocks.
enum Gallery_ID : UI_ID {
  ID_FIELD = 0x7A01,
  ID_APPLY,
  ID_CHECKBOX,
  ID_SLIDER,
  ID_COMBO,
  ID_SCROLL,
  ID_VALUE,
  ID_SWATCH,
  ID_KEYBIND_ROW,
};
constexpr int32_t KEYBIND_ACTION = 1;

const char* const COMBO_ITEMS[] = {"xaxb", "a_b", "ab", "zz"};
constexpr int64_t COMBO_COUNT = (int64_t)(sizeof COMBO_ITEMS / sizeof COMBO_ITEMS[0]);

struct Gallery {
  UI_Window_Program w;
  UI_Widgets widgets{};
  bool widgets_ok = false;
  UI_Input input{};
  Input_Window_Set input_windows{};
  // The widgets' values.
  UI_Text_Edit_Context field{};
  std::string text;
  bool checked = false;
  float slider = 0;
  int64_t combo = 0;
  UI_Text_Edit_Context value_edit{};
  float value = 1;
  UI_Color color = 0x3080C0FF;
  uint32_t chords[UI_KEYBIND_SLOTS] = {};
  int64_t chord_count = 0;
  bool chords_overridden = false;
  // The input method's place as last asked of the platform.
  bool text_input_active = false;
  int32_t text_input_rect[4] = {};
  uint32_t painted_crc = 0;  // of the commands last painted and the window's size
  int reported_w = 0, reported_h = 0;
  int last_w = 0, last_h = 0, same_frames = 0;
};

Gallery gallery;

void _fail(const char* why) { ui_window_program_fail(&gallery.w, why); }

void gallery_init(Platform_State* state) {
  Gallery& g = gallery;
  if (const char* why = ui_window_program_open(&g.w, state, WINDOW_ID, GALLERY_WIDTH, GALLERY_HEIGHT)) {
    return _fail(why);
  }
  UI_Widget_Theme theme = ui_widget_theme_make(theme_default_palette());
  for (int32_t slot = 0; slot < UI_FONT_STYLE_COUNT; slot++) theme.fonts[slot] = g.w.fonts->slots[slot];
  g.widgets_ok = ui_widgets_init(&g.widgets, &g.w.ui, theme);
  if (!g.widgets_ok) return _fail("no widget state");
  // Styles land in their frame, so a settled window paints nothing new.
  g.widgets.input.animations_enabled = false;
  g.widgets.input.relative_mouse_allowed = false;
  g.input_windows.current = -1;
}

UI_Block_Layout _layout(UI_Size x, UI_Size y, UI_Layout_Direction direction = UI_Layout_Direction::horizontal) {
  UI_Block_Layout l = {};
  l.size[0] = x;
  l.size[1] = y;
  l.layout_direction = direction;
  return l;
}
UI_Size _px(float v) { return {UI_Size_Type::pixels, v, 0, 0, false}; }
UI_Size _fill() { return {UI_Size_Type::fill, 1, 0, 0, false}; }

void _gap(UI_Context* ui, float height) { ui_block(ui, _layout(_px(1), _px(height)), {}); }

// A row of the gallery: a caption on the left, the widget after it.
void _row_begin(UI_Context* ui, const char* caption, float height = ROW_HEIGHT) {
  UI_Block* row = ui_block(ui, _layout(_fill(), _px(height)), {});
  row->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, row);
  UI_Block* label = ui_block(ui, _layout(_px(120), _px(height)), {});
  label->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, label);
  const UI_Widget_Theme& t = gallery.widgets.theme;
  ui_text(ui, t.fonts[(int)UI_Font_Style::regular], t.palette.color_text_0, caption, (int64_t)strlen(caption),
          t.font_size_default, UI_Text_Options{});
  ui_parent_pop(ui);
}
void _row_end(UI_Context* ui) {
  ui_parent_pop(ui);
  _gap(ui, ROW_GAP);
}

void _result(const char* name, const std::string& value) {
  printf("%s: %s\n", name, value.c_str());
  fflush(stdout);
}

void _build(float width, float height) {
  Gallery& g = gallery;
  UI_Widgets* w = &g.widgets;
  UI_Context* ui = &g.w.ui;
  const UI_Widget_Theme& t = w->theme;
  float size[2] = {width, height};
  ui_window_push(ui, WINDOW_ID, false, nullptr, size, nullptr, nullptr);
  UI_Block_Style fill = {};
  fill.colors[(int)UI_Color_Type::fill] = t.palette.color_background_0;
  UI_Block* page = ui_block(ui, _layout(_fill(), _fill(), UI_Layout_Direction::vertical), fill);
  page->layout.margin[0] = page->layout.margin[1] = MARGIN;
  ui_parent_push(ui, page);

  _row_begin(ui, "Text");
  UI_Text_Edit_Args field = {};
  field.id = ID_FIELD;
  field.kind = UI_Text_Field_Kind::text;
  field.font = -1;
  field.width = -1;
  field.height = 26;
  field.placeholder = "Type here";
  field.max_length = 256;
  if (ui_text_edit_text(w, &g.field, &g.text, field).committed) _result("text", g.text);
  _row_end(ui);

  _row_begin(ui, "Button");
  UI_Button_Args apply = {};
  apply.id = ID_APPLY;
  apply.label = "Apply";
  apply.width = 100;
  apply.height = 26;
  for (float& c : apply.corners) c = -1;
  if (ui_button_standard(w, apply)) _result("apply", "1");
  _row_end(ui);

  _row_begin(ui, "Checkbox");
  bool was_checked = g.checked;
  ui_checkbox(w, ID_CHECKBOX, 20, &g.checked, "A checkbox");
  if (g.checked != was_checked) _result("checkbox", g.checked ? "1" : "0");
  _row_end(ui);

  _row_begin(ui, "Slider");
  UI_Slider_Args slider = {};
  slider.id = ID_SLIDER;
  slider.value = &g.slider;
  slider.min = 0;
  slider.max = 100;
  slider.field_mode = UI_FIELD_MODE_NONE;
  if (ui_slider(w, slider).released) _result("slider", std::to_string((int)std::lround(g.slider)));
  _row_end(ui);

  _row_begin(ui, "Combo");
  UI_Combo_Args combo = {};
  combo.id = ID_COMBO;
  combo.label = COMBO_ITEMS[g.combo];
  combo.items = COMBO_ITEMS;
  combo.item_count = COMBO_COUNT;
  combo.layer = 10;
  combo.current = g.combo;
  combo.width = 200;
  combo.height = 26;
  combo.font_size = t.font_size_default;
  combo.max_list_height = 300;
  UI_Combo_Result chosen = ui_combo(w, combo);
  if (chosen.chosen_now && chosen.chosen >= 0 && chosen.chosen < COMBO_COUNT) {
    g.combo = chosen.chosen;
    _result("combo", std::to_string(g.combo));
  }
  _row_end(ui);

  _row_begin(ui, "Value");
  UI_Value_Args value = {};
  value.edit = &g.value_edit;
  value.id = ID_VALUE;
  value.value = &g.value;
  value.format = "%.2f";
  value.width = 120;
  value.height = 24;
  value.font_size = t.font_size_default;
  value.min = 0;
  value.max = 10;
  value.step = 0.1;
  for (float& c : value.corners) c = -1;
  if (ui_effect_value_widget(w, value) & ui_value_ended) {
    char text[32];
    ui_format_number(text, sizeof text, "%.2f", g.value);
    _result("value", text);
  }
  _row_end(ui);

  _row_begin(ui, "Colour");
  UI_Color_Picker_Args picker = {};
  picker.id = ID_SWATCH;
  picker.color = &g.color;
  picker.root_order = 20;
  picker.width = 60;
  picker.height = 24;
  picker.corner_radius = 4;
  if (ui_color_picker(w, picker) & ui_color_picker_commit) {
    char text[16];
    snprintf(text, sizeof text, "%08X", (unsigned)g.color);
    _result("color", text);
  }
  _row_end(ui);

  _row_begin(ui, "Key binding");
  uint32_t before = g.chord_count > 0 ? g.chords[0] : 0;
  UI_Key_Binding binding = {g.chords, &g.chord_count, nullptr, 0, &g.chords_overridden, false};
  ui_keybind_widget(w, 0, t.palette.color_text_0, &binding, KEYBIND_ACTION, 0, ID_KEYBIND_ROW, t.font_size_default);
  uint32_t after = g.chord_count > 0 ? g.chords[0] : 0;
  if (after != before) {
    char text[64];
    ui_chord_text(after, "none", text, sizeof text);
    _result("keybind", text);
  }
  _row_end(ui);

  // The long list takes what height is left.
  UI_Scroll_View_Args scroll = {};
  scroll.size[0] = _fill();
  scroll.size[1] = _fill();
  scroll.axis_enabled[1] = true;
  scroll.direction = UI_Layout_Direction::vertical;
  scroll.wheel = true;
  scroll.smooth = 0;
  scroll.wheel_step = 40;
  ui_scrollview_begin(w, ID_SCROLL, scroll);
  for (int32_t i = 0; i < SCROLL_ROWS; i++) {
    char line[32];
    int n = snprintf(line, sizeof line, "Row %d", i + 1);
    UI_Block* row = ui_block(ui, _layout(_fill(), _px(22)), {});
    row->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, row);
    ui_text(ui, t.fonts[(int)UI_Font_Style::regular], t.palette.color_text_0, line, n, t.font_size_default,
            UI_Text_Options{});
    ui_parent_pop(ui);
  }
  ui_scrollview_end(w);

  ui_parent_pop(ui);
  ui_window_pop(ui);
}

void _rect(const char* name, UI_ID id) {
  UI_Block* b = ui_block_by_id(&gallery.w.ui, id);
  if (!b) return _fail("a widget has no block");
  int x0 = (int)std::lround(b->final_position[0]), y0 = (int)std::lround(b->final_position[1]);
  printf("rect %s %d %d %d %d\n", name, x0, y0, x0 + (int)std::lround(b->final_size[0]),
         y0 + (int)std::lround(b->final_size[1]));
}

void _report(const Platform_Window& pw, int width, int height) {
  printf("layout %d %d %d %d\n", (int)pw.screen_x, (int)pw.screen_y, width, height);
  _rect("field", ID_FIELD);
  _rect("apply", ID_APPLY);
  _rect("checkbox", ID_CHECKBOX);
  _rect("slider", ID_SLIDER);
  _rect("slider_knob", ui_slider_knob_id(ID_SLIDER));
  _rect("combo", ID_COMBO);
  _rect("value", ID_VALUE);
  _rect("swatch", ID_SWATCH);
  _rect("keybind", ui_keybind_cell_id(KEYBIND_ACTION, 0, ID_KEYBIND_ROW));
  _rect("scroll", ui_scroll_viewport_id(ID_SCROLL));
  printf("ready\n");
  fflush(stdout);
}

// The input method follows the focused field; asked of the platform only
// when that changes.
void _text_input_request() {
  Gallery& g = gallery;
  const UI_Text_Input_Request& r = g.widgets.input.text_input;
  int32_t rect[4] = {};
  for (int i = 0; i < 4; i++) rect[i] = (int32_t)std::lround(r.rect[i]);
  rect[2] = std::max(rect[2], 1), rect[3] = std::max(rect[3], 1);
  if (r.active == g.text_input_active && (!r.active || std::equal(rect, rect + 4, g.text_input_rect))) return;
  App_Message m{};
  m.tag = App_Message_Set_Text_Input;
  m.set_text_input.window = g.w.window;
  m.set_text_input.active = r.active;
  std::copy(rect, rect + 4, m.set_text_input.caret_rectangle);
  if (!platform_push_request(g.w.platform, m)) return;
  platform_wake_main(g.w.platform);
  g.text_input_active = r.active;
  std::copy(rect, rect + 4, g.text_input_rect);
}

void gallery_loop(Platform_State* state) {
  Gallery& g = gallery;
  if (!g.w.window || g.w.exit_code) return;
  const Platform_Window* pw = ui_window_program_slot(&g.w);
  if (!pw) return platform_request_quit(state);
  platform_frame_begin(state);
  state->idle_throttle = true;
  if (state->frame_event_count > 0) state->activity = true;

  Input_Window_Set* set = &g.input_windows;
  if (set->count == 0) {
    set->count = 1;
    set->windows[0] = Input_Window{};
    set->windows[0].platform_handle = g.w.window;
    set->windows[0].id = WINDOW_ID;
    set->windows[0].mouse_client[0] = set->windows[0].mouse_client[1] = -100000;
  }
  Input_Window* iw = &set->windows[0];
  iw->size[0] = pw->width, iw->size[1] = pw->height;
  iw->screen_position[0] = pw->screen_x, iw->screen_position[1] = pw->screen_y;
  iw->backing_factor = 1;
  digest_input(&g.input, state->frame_events, state->frame_event_count, false, false, set, &state->source_logger);

  UI_Widget_Input& in = g.widgets.input;
  input_widget_fill(&g.input, &in);
  in.text_input = {};
  in.relative_mouse_requested = false;
  bool here = g.input.mouse_window == g.w.window;
  float mouse[2] = {here ? iw->mouse_client[0] : -100000.0f, here ? iw->mouse_client[1] : -100000.0f};
  ui_window_program_frame_prepare(&g.w, *pw, mouse);
  UI_Mouse_Buttons buttons = {};
  input_mouse_buttons(&g.input, &buttons);
  ui_frame_begin(&g.w.ui, (uint64_t)(uintptr_t)g.input.mouse_window, buttons);
  _build(pw->width, pw->height);
  ui_frame_end(&g.w.ui, true, 1.0 / 60);
  // A frame that draws what the window shows already is not painted again:
  // a focused field's caret blinks twice a second, its frames in between
  // cost only the build.
  const UI_Window* uw = ui_window_find(&g.w.ui, WINDOW_ID);
  const uint8_t* stream = ui_command_stream(&g.w.ui);
  float size[2] = {pw->width, pw->height};
  uint32_t crc = hash_crc32(size, sizeof size);
  if (uw && stream && uw->end_command_byte > uw->begin_command_byte) {
    crc = hash_crc32(stream + uw->begin_command_byte, (size_t)(uw->end_command_byte - uw->begin_command_byte), crc);
  }
  if (crc != g.painted_crc || g.same_frames < STABLE_FRAMES) {
    ui_window_program_paint(&g.w, g.widgets.theme.palette.color_background_0);
    g.painted_crc = crc;
  }
  _text_input_request();
  // A focused field blinks its caret, a listening slot waits for its chord.
  if (in.focus_id || in.capture_id) state->activity = true;

  int w = (int)pw->width, h = (int)pw->height;
  g.same_frames = w == g.last_w && h == g.last_h ? g.same_frames + 1 : 0;
  g.last_w = w, g.last_h = h;
  if (g.same_frames >= STABLE_FRAMES && (w != g.reported_w || h != g.reported_h)) {
    g.reported_w = w, g.reported_h = h;
    _report(*pw, w, h);
  } else if (w != g.reported_w || h != g.reported_h) {
    state->activity = true;  // keeps frames coming until the new size is reported
  }
  platform_frame_end(state);
}

void gallery_fini(Platform_State*) {
  Gallery& g = gallery;
  ui_text_edit_context_destroy(&g.field);
  ui_text_edit_context_destroy(&g.value_edit);
  if (g.widgets_ok) ui_widgets_fini(&g.widgets);
  ui_window_program_close(&g.w);
}

}  // namespace

int main(int argc, char** argv) {
  static Platform_State state;
  Platform_Start start = {{"ui_gallery", "ui_gallery", 0}, {gallery_init, gallery_loop, gallery_fini}, nullptr};
  int code = platform_main(&state, argc, argv, start);
  return code != 0 ? code : gallery.w.exit_code;
}
