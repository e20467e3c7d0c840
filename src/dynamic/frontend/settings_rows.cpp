#include "src/dynamic/frontend/settings_rows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

constexpr float CONTROL_HEIGHT = 24;
constexpr int32_t COMBO_LAYER = 150;  // above the modal layer that holds the row

UI_ID _derived(UI_ID id, uint32_t salt) { return (UI_ID)((uint32_t)ui_id_scramble(id) ^ salt); }

int64_t _read_integer(const Setting_Field_Ref& f) {
  switch (f.type) {
    case Field_Type::i8: return *(int8_t*)f.location;
    case Field_Type::i32: return *(int32_t*)f.location;
    case Field_Type::i64:
    case Field_Type::timecode_format: return *(int64_t*)f.location;
    default: return *(uint8_t*)f.location;  // the one-byte enumerations
  }
}

void _write_integer(const Setting_Field_Ref& f, int64_t v) {
  switch (f.type) {
    case Field_Type::i8: *(int8_t*)f.location = (int8_t)v; break;
    case Field_Type::i32: *(int32_t*)f.location = (int32_t)v; break;
    case Field_Type::i64:
    case Field_Type::timecode_format: *(int64_t*)f.location = v; break;
    case Field_Type::playback_stretch_mode:
      // the update thread reads it while playing
      std::atomic_ref(*(Playback_Stretch_Mode*)f.location).store((Playback_Stretch_Mode)v, std::memory_order_relaxed);
      break;
    default: *(uint8_t*)f.location = (uint8_t)v; break;
  }
}

UI_Text_Edit_Args _field_args(App_State* app, UI_ID id, const Setting_Desc& row) {
  UI_Text_Edit_Args a = {};
  a.id = id;
  a.font = -1;
  a.width = -1;
  a.height = CONTROL_HEIGHT;
  a.font_size = app->ui_style->font_size_default;
  a.min = row.min;
  a.max = row.max;
  if (row.min == 0 && row.max == 0) a.flags |= ui_field_unclamped;
  a.drag_format = row.format && *row.format ? row.format : "%.0f";
  a.unit = row.unit && *row.unit ? tr(row.unit) : nullptr;
  return a;
}

void _number(App_State* app, const Setting_Desc& row, UI_ID id, const Setting_Field_Ref& f) {
  UI_Text_Edit_Context* c = ui_text_edit_context_stored(&app->widgets, id);
  if (!c) return;
  UI_Text_Edit_Args a = _field_args(app, id, row);
  if (f.type == Field_Type::f32) ui_number_field_f32(&app->widgets, c, (float*)f.location, a);
  else if (f.type == Field_Type::i32) ui_number_field_i32(&app->widgets, c, (int32_t*)f.location, a);
  else if (f.type == Field_Type::i64) ui_number_field_int(&app->widgets, c, (int64_t*)f.location, a);
}

void _text(App_State* app, const Setting_Desc& row, UI_ID id, const Setting_Field_Ref& f) {
  if (f.type != Field_Type::string) return;
  UI_Text_Edit_Context* c = ui_text_edit_context_stored(&app->widgets, id);
  if (!c) return;
  UI_Text_Edit_Args a = _field_args(app, id, row);
  a.flags = 0;
  ui_text_edit_text(&app->widgets, c, (std::string*)f.location, a);
}

// The reset arrow stores the row's default folder again, then the text field.
void _path(App_State* app, const Setting_Desc& row, UI_ID id, const Setting_Field_Ref& f) {
  if (f.type != Field_Type::string) return;
  UI_Context* ui = &app->ui;
  UI_Block* line = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1), 0,
                                   UI_Layout_Direction::horizontal, 0);
  ui_parent_push(ui, line);
  float side = app->ui_style->font_size_default * 1.2f;
  UI_Button_Args reset = {};
  reset.id = _derived(id, 0x5E7A11u);
  reset.flat = true;
  reset.width = reset.height = side;
  for (float& c : reset.corners) c = -1;
  UI_Block* square = nullptr;
  reset.out_block = &square;
  if (ui_button_standard(&app->widgets, reset)) {
    if (row.default_path) {
      *(std::string*)f.location = row.default_path(app->folders_ok ? &app->folders : nullptr);
    } else if (const char* const* text = std::get_if<const char*>(&row.default_value)) {
      *(std::string*)f.location = *text;
    }
  }
  if (square) {
    ui_parent_push(ui, square);
    ui_draw_reset_arrow(&app->widgets, app->ui_style->palette.color_text_0, side, 0);
    ui_parent_pop(ui);
  }
  ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 5), ui_size(UI_Size_Type::pixels, 1), 0,
                  UI_Layout_Direction::horizontal, 0);
  _text(app, row, id, f);
  ui_parent_pop(ui);
}

UI_Combo_Result _combo(App_State* app, UI_ID id, const std::vector<const char*>& items, int64_t current,
                       float max_list_height = 320) {
  current = std::clamp<int64_t>(current, 0, (int64_t)items.size() - 1);
  UI_Combo_Args a = {};
  a.id = id;
  a.label = items.empty() ? "" : items[(size_t)current];
  a.items = items.data();
  a.item_count = (int64_t)items.size();
  a.layer = COMBO_LAYER;
  a.current = current;
  a.width = -1;
  a.height = CONTROL_HEIGHT;
  a.font_size = app->ui_style->font_size_default;
  a.max_list_height = max_list_height;
  a.flags = ui_combo_no_filter;
  return ui_combo(&app->widgets, a);
}

void _choice(App_State* app, const Setting_Desc& row, UI_ID id, const Setting_Field_Ref& f) {
  if (row.options.empty()) return;
  std::vector<const char*> items;
  for (const char* o : row.options) items.push_back(tr(o));
  // An out-of-range stored value shows the nearest option and stays until a pick.
  UI_Combo_Result r = _combo(app, id, items, _read_integer(f));
  if (r.chosen_now && r.chosen >= 0) _write_integer(f, r.chosen);
}

void _color_scheme(App_State* app, UI_ID id) {
  std::vector<const char*> items;
  for (const char* name : THEME_SCHEME_NAMES) items.push_back(tr(name));
  UI_Combo_Result r = _combo(app, id, items, config_theme_scheme_index(&app->config));
  const UI_Combo_State* s = (const UI_Combo_State*)ui_memory_get(&app->widgets, id, sizeof(UI_Combo_State));
  Color_Scheme_Row_Input in = {r.chosen_now ? r.chosen : -1, s && s->open, s && s->open ? s->preview : -1};
  settings_color_scheme_row(app, in);
}

// The names are each language's own, never translated. A stored code that
// is none of them shows English and stays until another pick.
void _language(App_State* app, UI_ID id) {
  std::vector<const char*> items;
  for (const Interface_Language& l : INTERFACE_LANGUAGES) items.push_back(l.name);
  UI_Combo_Result r = _combo(app, id, items, interface_language_index(app->config.language.c_str()), 125);
  if (!r.chosen_now || r.chosen < 0 || r.chosen >= INTERFACE_LANGUAGE_COUNT) return;
  app->config.language = INTERFACE_LANGUAGES[r.chosen].code;
  app->language_reload = true;
}

void _slider(App_State* app, const Setting_Desc& row, UI_ID id, const Setting_Field_Ref& f, float min, float max) {
  if (f.type != Field_Type::f32) return;
  UI_Slider_Args a = {};
  a.id = id;
  a.value = (float*)f.location;
  a.min = min;
  a.max = max;
  a.field_mode = ui_field_style_number_box;
  a.format = "%.2f";
  a.unit = row.unit && *row.unit ? tr(row.unit) : nullptr;
  ui_slider(&app->widgets, a);
}

}  // namespace

UI_ID setting_widget_id(const UI_Context* ui, const Setting_Desc& row) {
  const char* name = row.key && *row.key ? row.key : row.label;
  return ui_id_from_string(ui, name, (int64_t)std::strlen(name));
}

void setting_widget_draw(App_State* app, const Setting_Desc& row, UI_ID id) {
  if (row.custom_draw == Setting_Custom_Draw::color_scheme) {
    _color_scheme(app, id);
    return;
  }
  if (row.custom_draw == Setting_Custom_Draw::language) {
    _language(app, id);
    return;
  }
  // The other rows with drawing of their own (scale, devices,
  // caches, resolution, proxies) show their label only until it is built.
  if (row.custom_draw != Setting_Custom_Draw::none) return;
  std::optional<Setting_Field_Ref> field = settings_key_resolve(&app->config, row.key);
  if (!field) return;
  const Setting_Field_Ref& f = *field;
  switch (row.widget) {
    case Setting_Widget::toggle:
      if (f.type == Field_Type::bool_) ui_checkbox(&app->widgets, id, (int32_t)app->ui_style->font_size_default + 4, (bool*)f.location, nullptr);
      break;
    case Setting_Widget::slider:
      _slider(app, row, id, f, row.min, row.max);
      break;
    case Setting_Widget::number:
      _number(app, row, id, f);
      break;
    case Setting_Widget::choice:
      _choice(app, row, id, f);
      break;
    case Setting_Widget::custom:
      break;
    case Setting_Widget::text:
      _text(app, row, id, f);
      break;
    case Setting_Widget::path:
      _path(app, row, id, f);
      break;
  }
}

std::string settings_search_field(App_State* app, const char* name, float width, const char* placeholder,
                                  int64_t max_length) {
  UI_ID id = ui_id_from_string(&app->ui, name, (int64_t)std::strlen(name));
  UI_Text_Edit_Context* c = ui_text_edit_context_stored(&app->widgets, id);
  if (!c) return "";
  UI_Text_Edit_Args a = {};
  a.id = id;
  a.font = -1;
  a.width = width;
  a.height = CONTROL_HEIGHT;
  a.max_length = max_length;
  a.placeholder = placeholder;
  a.flags = ui_field_live;
  ui_text_edit_text(&app->widgets, c, nullptr, a);
  return ui_text_edit_text_of(c);
}

UI_Scroll_View_Args settings_list_scroll(float height) {
  UI_Scroll_View_Args scroll = {};
  scroll.size[0] = ui_size(UI_Size_Type::fill, 1);
  scroll.size[1] = height > 0 ? ui_size(UI_Size_Type::pixels, height) : ui_size(UI_Size_Type::fill, 1);
  scroll.axis_enabled[1] = true;
  scroll.direction = UI_Layout_Direction::vertical;
  scroll.wheel = true;
  scroll.smooth = 1;
  scroll.wheel_in_popup = true;
  return scroll;
}

void settings_section_box_push(App_State* app) {
  UI_Context* ui = &app->ui;
  UI_Block* box = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1), 0,
                                  UI_Layout_Direction::vertical, app->ui_style->palette.color_background_0);
  for (UI_Half& r : box->style.corner_roundness) r = 6.0f;
  box->layout.margin[0] = 10;
  box->layout.margin[1] = 12;
  ui_parent_push(ui, box);
}
