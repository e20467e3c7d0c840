// The hovered control's tooltip: a small box by the pointer once the pointer
// has rested on the same control for a moment.

#include <algorithm>
#include <cstring>

#include "lib/text/utf8.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets.h"
#include "lib/ui/widgets/widgets_internal.h"

namespace {

// Where the box sits from the pointer, in points: below and right of the
// arrow's tip, clear of the cursor image.
constexpr float POINTER_OFFSET[2] = {12, 20};
constexpr float MARGIN[2] = {6, 3};

}  // namespace

UI_ID ui_tooltip_id(UI_ID window) { return ui_id_mix(0x7C3A91E5u, window); }

void ui_widgets_frame_begin(UI_Widgets* w) {
  w->hover_hint = nullptr;
  w->hover_hint_chord = 0;
  UI_Tooltip* t = &w->tooltip;
  // The wait starts again once no control asked in the last frame.
  if (t->id == 0) t->shown_for = 0;
  t->id = 0;
  t->length = 0;
  const UI_Mouse_Buttons& b = w->ui->mouse_buttons;
  bool wheel = w->input.wheel_lines[0] != 0 || w->input.wheel_lines[1] != 0 || w->input.wheel_precise[0] != 0 ||
               w->input.wheel_precise[1] != 0;
  if (b.left_pressed || b.right_pressed || b.left_down || wheel) t->dismissed = true;
}

void ui_tooltip_set(UI_Widgets* w, UI_ID id, const char* text, int64_t length) {
  if (id == 0 || !text || !ui_hovered(w->ui, id)) return;
  if (length < 0) length = (int64_t)std::strlen(text);
  if (length == 0) return;
  UI_Tooltip* t = &w->tooltip;
  if (t->shown_for != id) {
    t->shown_for = id;
    t->since_ns = w->input.clock_ns;
    t->dismissed = false;
  }
  const UI_Window* window = ui_window_current(w->ui);
  t->id = id;
  t->window = window ? window->id : 0;
  t->length = (int32_t)utf8_cut_length((const uint8_t*)text, length, UI_TOOLTIP_TEXT_MAX);
  std::memcpy(t->text, text, (size_t)t->length);
}

void ui_tooltip_draw(UI_Widgets* w, UI_Source_Location location) {
  const UI_Tooltip& t = w->tooltip;
  if (t.id == 0 || t.length == 0 || t.dismissed || w->input.clock_ns - t.since_ns < UI_TOOLTIP_DELAY_NS) return;
  UI_Context* ui = w->ui;
  const UI_Window* window = ui_window_find(ui, t.window);
  if (!window || !window->root_block || !(window->flags & ui_window_visible_this_frame)) return;
  const UI_Widget_Theme& th = w->theme;

  ui_window_push(ui, t.window, false, nullptr, nullptr, nullptr, nullptr, location);
  UI_Block* box = ui_widget_block(ui, ui_tooltip_id(t.window), ui_size(UI_Size_Type::children, 1),
                                  ui_size(UI_Size_Type::children, 1), 0, UI_Layout_Direction::horizontal,
                                  th.background_tints[0]);
  box->root_order = UI_TOOLTIP_ROOT_ORDER;
  box->layout.margin[0] = MARGIN[0];
  box->layout.margin[1] = MARGIN[1];
  box->style.colors[(int)UI_Color_Type::frame] = th.background_tints[3];
  box->style.frame_thickness = th.frame_thickness_default;
  for (UI_Half& r : box->style.corner_roundness) r = 0.6f * th.corner_roundness_default;
  ui_parent_push(ui, box);
  ui_text(ui, th.fonts[(int)UI_Font_Style::regular], th.palette.color_text_0, t.text, t.length,
          0.9f * th.font_size_default, UI_Text_Options{}, location);
  ui_parent_pop(ui);

  // Measured first, so that a box near an edge opens towards the inside.
  ui_layouter(ui, box, UI_Layout_Mode::sizes, 0, 0);
  float dpi = box->layout.dpi_scale > 0 ? box->layout.dpi_scale : 1;
  float size[2] = {box->final_size[0] / dpi, box->final_size[1] / dpi};
  float room[2] = {window->size[0] / dpi, window->size[1] / dpi};
  for (int axis = 0; axis < 2; axis++) {
    float mouse = window->mouse_logical[axis];
    float at = mouse + POINTER_OFFSET[axis];
    // Below the pointer when it fits, else above it; never outside the window.
    if (axis == 1 && at + size[1] > room[1]) at = mouse - size[1] - 4;
    at = std::max(0.0f, std::min(at, room[axis] - size[axis]));
    box->layout.position[axis] = {UI_Position_Type::absolute, at, false};
  }
  ui_window_pop(ui);
}
