/*
 * Draws the settings body as a header with the search field above one scroll view. Each frame the
 * field's text becomes the query; the settings table is then walked once, and consecutive rows of
 * one section are gathered, filtered and drawn in a titled box. The control beside a label comes
 * from `setting_widget_draw`, and the key bindings close the list. Boxes nest through a stack of
 * parents, so a push needs its pop, in reverse order.
 */
#include "src/dynamic/frontend/settings_popup.h"

#include <algorithm>
#include <cstring>

#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/keybind_editor.h"
#include "src/dynamic/frontend/settings_rows.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

constexpr int64_t SEARCH_MAX = 4096;
// The most matching rows one run of a section draws. The gathering loop stops at it, which keeps
// the stack array `shown` in bounds.
constexpr int64_t SECTION_ROWS_MAX = 50;

UI_Block* _settings_box(UI_Context* ui, UI_Size x, UI_Size y, UI_Layout_Direction direction, UI_Color fill = 0) {
  return ui_widget_block(ui, 0, x, y, 0, direction, fill);
}

void _settings_gap(UI_Context* ui, float height) {
  _settings_box(ui, ui_size(UI_Size_Type::pixels, 1), ui_size(UI_Size_Type::pixels, height), UI_Layout_Direction::horizontal);
}

// `text` must be a terminated string, since its length is measured here. The font is set to the
// regular style after the block is made.
UI_Block* _settings_text(App_State* app, const char* text, float size, UI_Color color) {
  UI_Block* b = ui_text(&app->ui, size, color, text, (int64_t)std::strlen(text));
  b->font_index = app->ui_style->fonts[(int)UI_Font_Style::regular];
  return b;
}

// A row without a label is never drawn, whatever the query. A search score of 0 already counts as
// a match; only a negative one hides the row.
bool _row_shown(const App_Config* config, const Setting_Desc& row, const std::string& query) {
  if (!row.label || !*row.label) return false;
  if (row.visible && !row.visible(config)) return false;
  return query.empty() || settings_search_score(row, query) >= 0;
}

// The label takes 60 percent of the line and the control what is left. The description is added
// after the line is popped, so it lands below the line in the section box and not beside the
// control.
void _row(App_State* app, const Setting_Desc& row) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& t = *app->ui_style;
  UI_Block* line = _settings_box(ui, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1),
                        UI_Layout_Direction::horizontal);
  line->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, line);
  UI_Block* label = _settings_box(ui, ui_size(UI_Size_Type::fraction_of_parent, 0.6f), ui_size(UI_Size_Type::children, 1),
                         UI_Layout_Direction::horizontal);
  ui_parent_push(ui, label);
  _settings_text(app, tr(row.label), t.font_size_default, t.text_dimmed[0]);
  ui_parent_pop(ui);
  UI_Block* control = _settings_box(ui, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1),
                           UI_Layout_Direction::horizontal);
  ui_parent_push(ui, control);
  setting_widget_draw(app, row, setting_widget_id(ui, row));
  ui_parent_pop(ui);
  ui_parent_pop(ui);
  // A description computed from the configuration wins over the fixed one.
  const char* description = row.description_proc ? row.description_proc(&app->config) : row.description;
  if (description && *description) {
    _settings_gap(ui, 3);
    _settings_text(app, tr(description), t.font_size_default * 0.85f, t.text_dimmed[1]);
  }
}

}  // namespace

// Pixels are divided by the scale before the 40 unit allowance comes off. A 2880 x 1800 window at
// scale 2 is 1440 x 900 units, so 1400 x 860 is capped to 1170 x 800; 1600 x 1000 at scale 2 gives
// 760 x 460.
void settings_popup_size(float window_width, float window_height, float scale, float out[2]) {
  if (scale <= 0) scale = 1;
  out[0] = std::min(window_width / scale - 40, 1170.0f);
  out[1] = std::min(window_height / scale - 40, 800.0f);
}

// Both the English and the translated title are tried, so either finds the section under a
// translated interface. The macro's result serves as the English text and as the key for `tr`.
bool settings_popup_shows_keybindings(const std::string& query) {
  if (query.empty()) return true;
  const char* english = TR_NOOP("Keybindings");
  const char* translated = tr(english);
  int64_t n = (int64_t)query.size();
  return ui_fuzzy_match_score(query.data(), n, english, (int64_t)std::strlen(english)) >= 0 ||
         ui_fuzzy_match_score(query.data(), n, translated, (int64_t)std::strlen(translated)) >= 0;
}

void settings_popup_draw(App_State* app) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& t = *app->ui_style;
  UI_Block* body = _settings_box(ui, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1),
                        UI_Layout_Direction::vertical);
  body->layout.margin[0] = 10;
  body->layout.margin[1] = 16;
  ui_parent_push(ui, body);

  // Header: the title and the search.
  UI_Block* header = _settings_box(ui, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1),
                          UI_Layout_Direction::horizontal);
  header->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, header);
  _settings_text(app, tr("Settings"), t.font_size_default * 1.5f, t.palette.color_text_0);
  _settings_box(ui, ui_size(UI_Size_Type::pixels, 16), ui_size(UI_Size_Type::pixels, 1), UI_Layout_Direction::horizontal);
  std::string query = settings_search_field(app, "settings_search", 360, tr("Search settings"), SEARCH_MAX);
  ui_parent_pop(ui);
  _settings_gap(ui, 16);

  ui_scrollview_begin(&app->widgets, ui_id_from_string(ui, "settings_scroll", 15), settings_list_scroll(0, 3 * app->ui_style->line_height));

  std::span<const Setting_Desc> table = settings_table();
  // Rows are grouped only while neighbours share a section, so the table must keep a section's
  // rows together; a section split in two would get its title and box twice.
  for (size_t run = 0; run < table.size();) {
    Setting_Section section = table[run].section;
    size_t end = run;
    while (end < table.size() && table[end].section == section) end++;
    const Setting_Desc* shown[SECTION_ROWS_MAX];
    int64_t count = 0;
    for (size_t i = run; i < end && count < SECTION_ROWS_MAX; i++) {
      if (section != Setting_Section::none && _row_shown(&app->config, table[i], query)) shown[count++] = &table[i];
    }
    // Advanced before the `continue` below: a section whose rows are all filtered out draws no
    // title, and the loop must still move past it.
    run = end;
    if (count == 0) continue;
    _settings_text(app, tr(SETTING_SECTION_TITLES[(int)section]), t.font_size_default, t.text_dimmed[0]);
    _settings_gap(ui, 6);
    settings_section_box_push(app);
    for (int64_t i = 0; i < count; i++) {
      if (i > 0) _settings_gap(ui, 2);
      _row(app, *shown[i]);
    }
    ui_parent_pop(ui);
    _settings_gap(ui, 16);
  }

  if (settings_popup_shows_keybindings(query)) {
    _settings_text(app, tr("Keybindings"), t.font_size_default, t.text_dimmed[0]);
    _settings_gap(ui, 6);
    keybind_editor_draw(app);
  }
  ui_scrollview_end(&app->widgets);
  ui_parent_pop(ui);
}
