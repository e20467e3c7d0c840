/*
 * Builds the rows and frames of menus out of UI blocks, afresh on each call. An action row is made
 * in two halves: _entry_begin works out the id and the enabled state and leaves the row pushed as
 * the current parent, the caller may add a glyph or a box, and _entry_end adds the label, pops the
 * row and queues the action if the press ended. The halves must be paired, or later blocks land
 * inside the row. Colours, fonts and half-lives come from the theme at app->ui_style.
 */
#include "src/dynamic/frontend/menu_items.h"

#include <cstring>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/main.h"

namespace {

const UI_Widget_Theme& _items_theme(App_State* app) { return *app->ui_style; }

float _half_life(App_State* app, int index) {
  return app->animations_enabled ? _items_theme(app).animation_half_lives[index] : 0.0f;
}

int32_t _font(App_State* app, UI_Font_Style style) { return _items_theme(app).fonts[(int)style]; }

// The row every entry shares; hit-tested only when it can be used.
UI_Block* _entry_row(App_State* app, UI_ID id, bool enabled) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& t = _items_theme(app);
  UI_Color fill = 0;
  // Held is tested before hovered, so a pressed row under the pointer shows the held tint. A
  // disabled row fails both tests and keeps fill 0.
  if (enabled && ui_held(ui, id)) {
    fill = t.background_tints[0];
  } else if (enabled && ui_hovered(ui, id)) {
    fill = t.background_tints[1];
  }
  UI_Block* row = ui_widget_block(ui, id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, MENU_ITEM_ROW_HEIGHT),
                                  enabled ? (uint32_t)ui_block_hittest : 0u, UI_Layout_Direction::horizontal, fill);
  row->layout.align[0] = UI_Align::begin;
  row->layout.align[1] = UI_Align::center;
  row->layout.margin[0] = row->layout.margin[1] = MENU_ITEM_MARGIN;
  row->style.animation_flags = ui_animate_color;
  row->style.animation_alphas[ui_alpha_color] = _half_life(app, 0);
  return row;
}

UI_Block* _items_spacer(App_State* app, float width) {
  return ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, width), ui_size(UI_Size_Type::pixels, 1), 0,
                         UI_Layout_Direction::horizontal, 0);
}

UI_Block* _label(App_State* app, const char* label, UI_Color color) {
  return ui_text(&app->ui, _font(app, UI_Font_Style::regular), color, label, (int64_t)std::strlen(label),
                 MENU_ITEM_TEXT_SIZE, UI_Text_Options{});
}

// The press that began on the row ended in this frame.
void _released_on(App_State* app, UI_ID id, bool enabled, Action_Type action, const Action_Params& params) {
  const UI_Context* ui = &app->ui;
  // During the press both ids equal the row's and nothing happens; in the frame where active_id
  // moves on, active_id_previous still names the row, so the action is queued once per press.
  if (!enabled || ui->active_id_previous != id || ui->active_id == id) return;
  push_action(app, action, params);
  context_menu_close(app);
}

// Carries the id and enabled state from _entry_begin to _entry_end, so the row, the label colour
// and the release test agree within one entry.
struct Entry {
  UI_ID id;
  bool enabled;
  float text_height;
};

Entry _entry_begin(App_State* app, const char* label, Action_Type action, const Action_Params& params) {
  // The id has to be taken before the row is pushed: menu_item_id hashes under the current parent,
  // which would be the row itself afterwards.
  Entry e{menu_item_id(app, label), menu_item_enabled(app, action, params), 0};
  float size[2] = {};
  ui_text_width(&app->ui, _font(app, UI_Font_Style::regular), label, (int64_t)std::strlen(label), MENU_ITEM_TEXT_SIZE,
                size);
  // A label that measures no height falls back to 16, so that boxes sized from text_height do not
  // collapse.
  e.text_height = size[1] > 0 ? size[1] : MENU_ITEM_TEXT_SIZE;
  ui_parent_push(&app->ui, _entry_row(app, e.id, e.enabled));
  return e;
}

UI_Block* _entry_end(App_State* app, const Entry& e, const char* label, Action_Type action,
                     const Action_Params& params) {
  const UI_Widget_Theme& t = _items_theme(app);
  UI_Block* text = _label(app, label, e.enabled ? t.palette.color_text_0 : t.text_dimmed[2]);
  ui_parent_pop(&app->ui);
  _released_on(app, e.id, e.enabled, action, params);
  return text;
}

UI_Block* _rule(App_State* app, UI_Size width) {
  UI_Block* r = ui_widget_block(&app->ui, 0, width, ui_size(UI_Size_Type::pixels, 1), ui_block_custom_shader,
                                UI_Layout_Direction::horizontal, _items_theme(app).background_tints[2]);
  r->custom_shader_id = 4;
  r->custom_shader_data[0] = 2;
  return r;
}

}  // namespace

Keyframe_Preset_Glyph keyframe_preset_glyph(Keyframe_Preset preset) {
  auto icons = [](UI_Icon body, float scale, UI_Icon unselected, UI_Icon background, UI_Icon outline) {
    return Keyframe_Preset_Glyph{(uint32_t)body, scale, (uint32_t)unselected, (uint32_t)background, (uint32_t)outline};
  };
  using I = UI_Icon;
  switch (preset) {
    case Keyframe_Preset::linear: return icons(I::kf_linear_1, 1.2f, I::kf_linear_0, I::none, I::kf_linear_outline);
    case Keyframe_Preset::hold: return icons(I::kf_hold_1, 1.0f, I::kf_hold_0, I::none, I::kf_hold_outline);
    case Keyframe_Preset::ease_in:
      return icons(I::kf_ease_in_1, 1.0f, I::kf_ease_in_0, I::kf_ease_in_background, I::kf_ease_in_outline);
    case Keyframe_Preset::ease_out:
      return icons(I::kf_ease_out_1, 1.0f, I::kf_ease_out_0, I::kf_ease_out_background, I::kf_ease_out_outline);
    case Keyframe_Preset::swish:
      return icons(I::kf_swish_1, 1.3f, I::kf_swish_0, I::kf_swish_background, I::kf_swish_outline);
    // These two leave the switch for the return below it, so a custom curve is shown with the
    // easy-ease icons, as is a value outside the enum.
    case Keyframe_Preset::easy_ease:
    case Keyframe_Preset::custom: break;
  }
  return icons(I::kf_easy_ease_1, 1.0f, I::kf_easy_ease_0, I::kf_easy_ease_background, I::kf_easy_ease_outline);
}

bool menu_item_enabled(App_State* app, Action_Type action, const Action_Params& params) {
  return action_can_push(app, action, params);
}

// Equal labels under one parent give equal ids, so the entries of one menu need distinct labels.
// The id also changes when the label text does, for instance with the language.
UI_ID menu_item_id(App_State* app, const char* label) {
  UI_Block* parent = ui_parent(&app->ui);
  // A parent whose id is 0 cannot serve as seed, so the fixed seed is used, as it is when there is
  // no parent.
  UI_ID seed = parent && parent->id ? parent->id : UI_ID_SEED;
  return ui_id_from_string(&app->ui, label, (int64_t)std::strlen(label), seed);
}

UI_Block* item_button(App_State* app, const char* label, Action_Type action, const Action_Params& params) {
  Entry e = _entry_begin(app, label, action, params);
  // The glyph sits in a box of fixed width, so labels start at the same place whatever the glyph's
  // scale: swish gives 0.65 * 16 * 1.3 = 13.52 and linear 12.48, both under 16.
  if (params.tag == Action_Params_Tag::keyframe_preset) {
    const UI_Widget_Theme& t = _items_theme(app);
    UI_Block* box = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, 16),
                                    ui_size(UI_Size_Type::pixels, e.text_height), 0, UI_Layout_Direction::horizontal, 0);
    box->layout.align[0] = box->layout.align[1] = UI_Align::center;
    ui_parent_push(&app->ui, box);
    Keyframe_Preset_Glyph g = keyframe_preset_glyph(params.keyframe_preset);
    ui_icon_glyph(&app->ui, t, g.codepoint, e.enabled ? t.palette.color_text_0 : t.text_dimmed[2], false,
                  0.65f * MENU_ITEM_TEXT_SIZE * g.scale);
    ui_parent_pop(&app->ui);
    _items_spacer(app, 8);
  }
  return _entry_end(app, e, label, action, params);
}

// `checked` affects the drawing alone. The release queues the action as item_button does, and the
// caller must pass the new state when it builds the row again.
UI_Block* item_checkbox(App_State* app, const char* label, Action_Type action, const Action_Params& params,
                        bool checked) {
  Entry e = _entry_begin(app, label, action, params);
  const UI_Widget_Theme& t = _items_theme(app);
  // For a text height of 16 the box is 12 on a side and the tick 6, centred by the box's
  // alignment.
  float side = 0.75f * e.text_height;
  UI_Block* box = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, side), ui_size(UI_Size_Type::pixels, side),
                                  0, UI_Layout_Direction::horizontal, e.enabled ? t.text_dimmed[2] : t.text_dimmed[3]);
  box->layout.align[0] = box->layout.align[1] = UI_Align::center;
  for (UI_Half& r : box->style.corner_roundness) r = 2;
  if (checked) {
    ui_parent_push(&app->ui, box);
    UI_Block* tick = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, 0.5f * side),
                                     ui_size(UI_Size_Type::pixels, 0.5f * side), 0, UI_Layout_Direction::horizontal,
                                     e.enabled ? t.text_dimmed[0] : t.text_dimmed[2]);
    for (UI_Half& r : tick->style.corner_roundness) r = 1;
    ui_parent_pop(&app->ui);
  }
  _items_spacer(app, 8);
  return _entry_end(app, e, label, action, params);
}

// Has no id and no hit-test flag, so it takes no press. The first rule has a fixed width and the
// second fills what the label leaves.
UI_Block* item_section_label(App_State* app, const char* label) {
  UI_Block* row = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::fill, 1),
                                  ui_size(UI_Size_Type::pixels, MENU_ITEM_ROW_HEIGHT), 0,
                                  UI_Layout_Direction::horizontal, 0);
  row->layout.align[1] = UI_Align::center;
  row->layout.margin[0] = row->layout.margin[1] = MENU_ITEM_MARGIN;
  ui_parent_push(&app->ui, row);
  _rule(app, ui_size(UI_Size_Type::pixels, 15));
  _items_spacer(app, 5);
  _label(app, label, _items_theme(app).text_dimmed[3]);
  _items_spacer(app, 5);
  UI_Block* last = _rule(app, ui_size(UI_Size_Type::fill, 1));
  ui_parent_pop(&app->ui);
  return last;
}

// The block is returned without being pushed: the caller pushes it, adds the rows and pops it. Its
// height comes from those children.
UI_Block* menu_popup_block(App_State* app, UI_ID id, float width, float x, float y, int32_t root_order) {
  const UI_Widget_Theme& t = _items_theme(app);
  UI_Block* root = ui_widget_block(&app->ui, id, ui_size(UI_Size_Type::pixels, width), ui_size(UI_Size_Type::children, 0),
                                   ui_block_hittest | ui_block_clip_children | ui_block_reset_clip_by_parents,
                                   UI_Layout_Direction::vertical, t.palette.color_background_0);
  root->root_order = root_order;
  root->layout.position[0] = {UI_Position_Type::absolute, x, false};
  root->layout.position[1] = {UI_Position_Type::absolute, y, false};
  root->layout.margin[0] = root->layout.margin[1] = 1;
  root->style.colors[(int)UI_Color_Type::frame] = t.background_tints[1];
  root->style.frame_thickness = 1;
  for (UI_Half& r : root->style.corner_roundness) r = 5;
  return root;
}

UI_Block_Style popup_style_make(App_State* app, bool highlight) {
  const UI_Widget_Theme& t = _items_theme(app);
  UI_Block_Style s = {};
  s.colors[(int)UI_Color_Type::fill] = t.palette.color_background_0;
  s.colors[(int)UI_Color_Type::frame] = highlight ? t.palette.color_frame_highlight : t.background_tints_fine[1];
  s.frame_thickness = 1;
  for (UI_Half& r : s.corner_roundness) r = 5;
  return s;
}

// Changes `body` in place and returns the same pointer. Sizes, margins, frame and corners are
// overwritten; fields not named here stay as the caller left them.
UI_Block* panel_row_style_make(App_State* app, UI_Block* body, bool focused) {
  const UI_Widget_Theme& t = _items_theme(app);
  body->layout.size[0] = body->layout.size[1] = ui_size(UI_Size_Type::fill, 1);
  body->layout.margin[0] = body->layout.margin[1] = 2;
  body->style.colors[(int)UI_Color_Type::fill] = t.palette.color_background_0;
  body->style.colors[(int)UI_Color_Type::frame] = focused ? t.palette.color_frame_highlight : t.background_tints_fine[1];
  body->style.frame_thickness = 1;
  for (UI_Half& r : body->style.corner_roundness) r = 5;
  // Added with |= so that animations the caller has already asked for on this block survive.
  body->style.animation_flags |= ui_animate_frame_color;
  body->style.animation_alphas[ui_alpha_frame_color] = _half_life(app, 1);
  return body;
}
