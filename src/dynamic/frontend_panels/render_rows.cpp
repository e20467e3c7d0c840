/*
 * Builds the rows of the Render panel out of toolkit blocks and turns clicks and list choices into
 * return values. The begin functions push a block as the current parent and their end functions
 * pop it, so each begin needs its end before the next sibling is drawn; the other row helpers
 * restore the parent themselves. Controls take their identity from the panel and a fixed name, and
 * their place in the Tab order from the shared row context. Settings are not written here: callers
 * act on what is returned, and the encoder helpers work on copies.
 */
#include "src/dynamic/frontend_panels/render_rows.h"

#include <cstring>

#include "lib/ui/text.h"
#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_panels/render_panel.h"
#include "src/dynamic/frontend_panels/rows.h"
#include "src/dynamic/main.h"

// The two plain bitrate methods leave the switch for the shared return, so a value outside the
// listed ones also counts as bitrate.
Rate_Family render_rate_family(Encoder_Rate_Method method) {
  switch (method) {
    case Encoder_Rate_Method::cqp:
    case Encoder_Rate_Method::crf: return Rate_Family::quality;
    case Encoder_Rate_Method::capped_crf:
    case Encoder_Rate_Method::qvbr: return Rate_Family::hybrid;
    case Encoder_Rate_Method::cbr:
    case Encoder_Rate_Method::abr: break;
  }
  return Rate_Family::bitrate;
}

UI_Size render_fill() { return ui_size(UI_Size_Type::fill, 1); }
UI_Size render_children() { return ui_size(UI_Size_Type::children, 1); }
UI_Size render_px(float v) { return ui_size(UI_Size_Type::pixels, v); }

// An uncoloured block 1 px high that only takes up width, so it separates siblings of a horizontal
// parent; in a vertical parent use render_gap_v.
void render_gap(App_State* app, float width) {
  ui_widget_block(&app->ui, 0, render_px(width), render_px(1), 0, UI_Layout_Direction::horizontal, 0);
}

void render_gap_v(App_State* app, float height) {
  ui_widget_block(&app->ui, 0, render_px(1), render_px(height), 0, UI_Layout_Direction::vertical, 0);
}

// `text` must not be null, because its length in bytes is taken with strlen. An empty string is
// fine.
UI_Block* render_text(App_State* app, UI_Font_Style font, UI_Color color, const char* text, float size) {
  UI_Text_Options options;
  return ui_text(&app->ui, app->ui_style->fonts[(int)font], color, text, (int64_t)std::strlen(text), size, options);
}

// The box stays the current parent on return, so rows added until render_section_end become its
// children, and its height follows from theirs.
void render_section_begin(App_State* app) {
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Block* box = ui_widget_block(&app->ui, 0, render_fill(), render_children(), ui_block_clip_children,
                                  UI_Layout_Direction::vertical, th.background_tints[1]);
  box->layout.margin[0] = 6;
  box->layout.margin[1] = 8;
  for (int c = 0; c < 4; c++) box->style.corner_roundness[c] = 6;
  ui_parent_push(&app->ui, box);
}

void render_section_end(App_State* app) { ui_parent_pop(&app->ui); }

// A fraction of 1 or more becomes a fill size, a smaller one a share of the parent. The height is
// 20 + 4 = 24 px. The row is returned so that a caller can still adjust its layout, and it stays
// the parent until render_row_end.
UI_Block* render_row_begin(App_State* app, float width_fraction) {
  UI_Size width = width_fraction >= 1 ? render_fill() : ui_size(UI_Size_Type::fraction_of_parent, width_fraction);
  UI_Block* row = ui_widget_block(&app->ui, 0, width, render_px(RENDER_ROW_HEIGHT + 4), 0,
                                  UI_Layout_Direction::horizontal, 0);
  row->layout.margin[0] = 4;
  row->layout.align[1] = UI_Align::center;
  ui_parent_push(&app->ui, row);
  return row;
}

void render_row_end(App_State* app) { ui_parent_pop(&app->ui); }

// The column is popped before returning, so whatever the caller adds next lands beside it in the
// row, not inside it. The leader line comes after the label and takes the width left over; with a
// null or empty label it spans the column.
void render_label_column(App_State* app, const char* label, float fraction, UI_Color colour) {
  UI_Size width = fraction >= 1 ? render_fill() : ui_size(UI_Size_Type::fraction_of_parent, fraction);
  UI_Block* column = ui_widget_block(&app->ui, 0, width, render_fill(), ui_block_clip_children,
                                     UI_Layout_Direction::horizontal, 0);
  column->layout.align[1] = UI_Align::center;
  column->layout.margin[1] = 2;
  ui_parent_push(&app->ui, column);
  if (label && *label) {
    render_text(app, UI_Font_Style::regular, colour ? colour : app->ui_style->palette.color_text_0, label,
                RENDER_TEXT_SMALL);
  }
  panel_filler_line(app);
  ui_parent_pop(&app->ui);
}

// A `colour` of 0 means the dimmed text colour, so a fully zero colour cannot be asked for. The 5
// px gap keeps the leader line from touching the value.
void render_prop_row(App_State* app, const char* label, const std::string& value, uint32_t colour, float fraction) {
  render_row_begin(app);
  render_label_column(app, label, fraction);
  render_gap(app, 5);
  UI_Color c = colour ? (UI_Color)colour : app->ui_style->text_dimmed[1];
  render_text(app, UI_Font_Style::mono, c, value.c_str(), RENDER_TEXT_SMALL);
  render_row_end(app);
}

// The label column is asked to fill rather than to take a fixed share, so the leader line gets
// only the width that the value leaves free.
void render_prop_row_long(App_State* app, const std::string& value) {
  render_row_begin(app);
  render_label_column(app, "", 1);
  render_gap(app, 5);
  render_text(app, UI_Font_Style::mono, app->ui_style->text_dimmed[1], value.c_str(), RENDER_TEXT_SMALL);
  render_row_end(app);
}

// The identity comes from `name` and not from the translated `label`, so it survives a change of
// language; names must therefore be unique within the panel. The result is checked against
// `disabled` once more, so a disabled button cannot report a click whatever the widget returns.
bool render_button(App_State* app, Render_Row_Context& r, const char* name, const char* label, const char* hint,
                   bool disabled, UI_Button_Color_Style style, UI_Icon icon) {
  UI_Button_Args b = {};
  b.id = render_control_id(r.panel, name);
  b.label = label;
  b.disabled = disabled;
  b.style = style;
  b.icon = icon;
  b.width = -1;
  b.height = RENDER_ROW_HEIGHT + 4;
  b.font_size = RENDER_TEXT_NORMAL;
  for (float& c : b.corners) c = -1;
  b.hint = hint;
  b.tab_navigation = r.tab;
  return ui_button_standard(&app->widgets, b) && !disabled;
}

// The return value alone cannot tell "nothing chosen" from "the current item chosen again", which
// is what `chosen_any` is for. With current 2, choosing item 2 returns 2 and sets it to 2; with no
// choice the function also returns 2 but sets it to -1.
int64_t render_combo_row(App_State* app, Render_Row_Context& r, const char* label, const char* name,
                         const char* const* items, int64_t count, int64_t current, bool disabled,
                         const char* closed_label, int64_t* chosen_any, float label_fraction) {
  render_row_begin(app);
  render_label_column(app, label, label_fraction);
  render_gap(app, 5);
  UI_Combo_Args c = {};
  c.id = render_control_id(r.panel, name);
  // `items` is indexed only when `current` is in range, so -1 is a valid way to say that no item
  // matches and shows an empty label.
  c.label = closed_label ? closed_label : current >= 0 && current < count ? items[current] : "";
  c.items = items;
  c.item_count = count;
  c.current = current;
  c.tab_navigation = r.tab;
  c.width = -1;
  // With the present row height this is 0.7 * 24 = 16.8 px; the floor of 10 matters only if the
  // rows are made much lower.
  c.height = std::max(10.0f, 0.7f * (RENDER_ROW_HEIGHT + 4));
  c.font_size = RENDER_TEXT_SMALL;
  c.max_list_height = 320;
  c.flags = ui_combo_no_filter | (disabled ? ui_combo_disabled : 0u);
  UI_Combo_Result result = ui_combo(&app->widgets, c);
  render_row_end(app);
  if (chosen_any) *chosen_any = result.chosen_now ? result.chosen : -1;
  if (result.chosen_now && result.chosen >= 0 && result.chosen < count && result.chosen != current) return result.chosen;
  return current;
}

// Without an explicit fraction the buttons share half of the row, the other half being the label
// column's: three buttons get 0.5 / 3, a sixth of the row each. `count` must then be above zero.
bool render_segment_button(App_State* app, Render_Row_Context& r, const char* name, const char* label,
                           bool highlighted, bool disabled, const char* hint, int32_t position, int32_t count,
                           float column_fraction) {
  float fraction = column_fraction > 0 ? column_fraction : 0.5f / (float)count;
  UI_Block* column = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::fraction_of_parent, fraction), render_fill(),
                                     0, UI_Layout_Direction::horizontal, 0);
  column->layout.align[1] = UI_Align::center;
  ui_parent_push(&app->ui, column);
  UI_Button_Args b = {};
  b.id = render_control_id(r.panel, name);
  b.label = label;
  b.disabled = disabled;
  b.style = highlighted ? UI_Button_Color_Style::highlight : UI_Button_Color_Style::default_;
  b.width = -1;
  b.height = 0.7f * (RENDER_ROW_HEIGHT + 4);
  b.font_size = RENDER_TEXT_SMALL;
  float round = app->ui_style->corner_roundness_default;
  bool first = position == 0, last = position == count - 1;
  // Only the outer ends of the group are rounded, so neighbouring buttons meet with square
  // corners. A group of one is both first and last and gets all four rounded.
  b.corners[0] = b.corners[3] = first ? round : 0;
  b.corners[1] = b.corners[2] = last ? round : 0;
  b.hint = hint;
  b.tab_navigation = r.tab;
  bool clicked = ui_button_standard(&app->widgets, b);
  ui_parent_pop(&app->ui);
  return clicked && !disabled;
}

// Validation takes the settings by pointer and may change the selection, so it runs on a copy, and
// the encoder is then looked up from the validated codec and kind, not from those passed in.
Encoder_Resolved render_resolved_encoder(const App_State* app, const Render_Settings& rs) {
  Encoder_Support s = encoder_support_of(&app->export_state);
  Render_Settings effective = rs;
  encoder_validate_selection(&s, &effective);
  return encoder_resolved_support(&s, effective.codec, effective.encoder);
}

Render_Settings render_effective_settings(const App_State* app, const Render_Settings& rs) {
  return encoder_effective_settings(&app->export_state, rs);
}

// A slash at position 0 is kept, so that a file in the root gives "/" and not an empty string.
// "/a/b.mp4" gives "/a", "/b.mp4" gives "/", and "b.mp4" gives ".".
std::string render_running_folder(const Export_State* e) {
  size_t slash = e->target_path.rfind('/');
  return slash == std::string::npos ? std::string(".") : e->target_path.substr(0, slash == 0 ? 1 : slash);
}
