/*
 * Draws the caption and leader-line rows for property panels and keeps a panel's Tab order from
 * frame to frame. The row builders push a parent, add their blocks and pop it again, returning the
 * inner block for further styling. Tab handling brackets a frame: the begin call resets the
 * running index, the controls drawn in between advance it, and the end call turns it into the
 * largest index, which the next begin uses for clamping and wrapping.
 */
#include "src/dynamic/frontend_panels/rows.h"

#include <algorithm>
#include <cstring>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/main.h"

namespace {

// The toolkit's separator-line effect and its dotted variant.
constexpr int32_t ROWS_LINE_SHADER = 4;
constexpr int32_t ROWS_LINE_DOTTED = 2;
constexpr float ROWS_SPACING = 1;

}  // namespace

// The flag, the effect and its variant belong together: the variant in the first data slot has
// meaning only for this effect.
void panel_dotted_line_style(UI_Block* line) {
  line->layout.flags |= ui_block_custom_shader;
  line->custom_shader_id = ROWS_LINE_SHADER;
  line->custom_shader_data[0] = ROWS_LINE_DOTTED;
}

// A null `text` is drawn as an empty caption, so strlen never sees null and the row keeps its
// height.
UI_Block* panel_section_title(App_State* app, const char* text) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Block* row = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, PANEL_SECTION_TITLE_HEIGHT),
                                  0, UI_Layout_Direction::horizontal, 0);
  // The title height is fractional, 1.2 * 21 = 25.2 px, hence the subpixel flag on the vertical
  // size.
  row->layout.size[1].subpixel = true;
  row->layout.align[0] = UI_Align::begin;
  row->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, row);
  UI_Text_Options options;
  options.shadow = true;
  const char* caption = text ? text : "";
  UI_Block* label = ui_text(ui, th.fonts[(int)UI_Font_Style::regular_bold], th.text_dimmed[0], caption,
                            (int64_t)std::strlen(caption), PANEL_SECTION_TITLE_TEXT_SIZE, options);
  ui_parent_pop(ui);
  return label;
}

UI_Block* panel_filler_line(App_State* app) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Block* box = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                  UI_Layout_Direction::horizontal, 0);
  box->layout.align[0] = box->layout.align[1] = UI_Align::center;
  box->layout.margin[0] = 5 * ROWS_SPACING;
  box->layout.margin[1] = 1 * ROWS_SPACING;
  // 7 + 2 * 1 = 9 px: the height of the spacer below plus the margin above and under it.
  box->layout.size[1].minimum = PANEL_FILLER_MIN_HEIGHT + 2 * ROWS_SPACING;
  ui_parent_push(ui, box);
  // Keeps the row at least this high however small its label and value.
  ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 1), ui_size(UI_Size_Type::pixels, PANEL_FILLER_MIN_HEIGHT), 0,
                  UI_Layout_Direction::horizontal, 0);
  UI_Block* line = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, 1), 0,
                                   UI_Layout_Direction::horizontal, th.background_tints[2]);
  panel_dotted_line_style(line);
  ui_parent_pop(ui);
  return line;
}

void panel_tab_navigation_begin(App_State* app, UI_Tab_Navigation_Context* tab) {
  UI_Context* ui = &app->ui;
  // The largest index dates from the previous frame. If the panel has since lost controls, the
  // current index is pulled back: 7 with a largest of 4 becomes 4.
  tab->current_tab_index = std::min(tab->current_tab_index, tab->largest_tab_index);
  tab->running_tab_index = 0;
  // Tab is left alone while a widget holds the input focus. The first press only switches the mode
  // on and keeps the index; later ones move it. With a largest index of 4, Tab goes from 4 to 0
  // and Shift+Tab from 0 to 4.
  if (ui_key_went_down(&app->widgets, Key::tab) && !app->widgets.input.focus_id) {
    if (tab->is_in_tab_navigation_mode) {
      if (app->widgets.input.shift) {
        tab->current_tab_index = tab->current_tab_index == 0 ? tab->largest_tab_index : tab->current_tab_index - 1;
      } else {
        tab->current_tab_index = tab->current_tab_index >= tab->largest_tab_index ? 0 : tab->current_tab_index + 1;
      }
    }
    tab->is_in_tab_navigation_mode = true;
  }
  // Tested after the key, so a mouse press in the same frame as Tab wins. The index is kept for
  // the next time navigation starts.
  if (ui->mouse_buttons.left_pressed || ui->mouse_buttons.right_pressed || app->widgets.input.middle_pressed) {
    tab->is_in_tab_navigation_mode = false;
  }
}

// The running index counts the controls, so five of them give 4. With none the result stays at 0
// instead of -1.
void panel_tab_navigation_end(UI_Tab_Navigation_Context* tab) {
  tab->largest_tab_index = std::max(0, tab->running_tab_index - 1);
}
