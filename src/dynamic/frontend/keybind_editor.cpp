/*
 * Builds the key-binding table of the settings popup: a search field, a header row and a scrolling
 * list with one line per matching action. On each call keybind_editor_draw asks keymap_actions for
 * the filtered and sorted action types, then lets keymap_bind_cell build the cells of each line. A
 * cell edits a local copy of the action's chords and writes it back to app->actions only when
 * something differs. Blocks nest through ui_parent_push and ui_parent_pop, so the pushes and pops
 * have to stay balanced.
 */
#include "src/dynamic/frontend/keybind_editor.h"

#include <algorithm>
#include <cstring>

#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/key_binding.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/settings_rows.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

// Header cells and chord cells share this width, which keeps each slot under its column title.
constexpr float CELL_WIDTH = 150;
constexpr float LIST_HEIGHT = 320;

UI_Block* _kb_box(UI_Context* ui, UI_Size x, UI_Size y, UI_Layout_Direction d, UI_Color fill = 0) {
  return ui_widget_block(ui, 0, x, y, 0, d, fill);
}

UI_Block* _kb_text(App_State* app, const char* text, float size, UI_Color color) {
  UI_Block* b = ui_text(&app->ui, size, color, text, (int64_t)std::strlen(text));
  b->font_index = app->ui_style->fonts[(int)UI_Font_Style::regular];
  return b;
}

// Takes the untranslated title and translates it here; the caller marks its literals with TR_NOOP
// for that reason.
void _header_cell(App_State* app, const char* text) {
  UI_Context* ui = &app->ui;
  ui_parent_push(ui, _kb_box(ui, ui_size(UI_Size_Type::pixels, CELL_WIDTH), ui_size(UI_Size_Type::children, 1),
                          UI_Layout_Direction::horizontal));
  _kb_text(app, tr(text), app->ui_style->font_size_default * 0.85f, app->ui_style->text_dimmed[3]);
  ui_parent_pop(ui);
}

}  // namespace

// Equal titles give false, as std::stable_sort requires of its comparison. memcmp compares
// unsigned bytes, so "Zoom" comes before "add", and "Cut" before "Cut all" because the common
// three bytes tie.
bool keymap_title_less(const char* a, const char* b) {
  size_t la = std::strlen(a), lb = std::strlen(b);
  int c = std::memcmp(a, b, std::min(la, lb));
  return c != 0 ? c < 0 : la < lb;
}

std::vector<Action_Type> keymap_actions(const Action_Info* table, const std::string& query) {
  std::vector<Action_Type> kept;
  int64_t n = (int64_t)query.size();
  // Type 0 is not listed, so the walk starts at 1.
  for (int t = 1; t < ACTION_TYPE_COUNT; t++) {
    const Action_Info& info = table[t];
    // Skipping untitled actions also keeps titles[0] valid here and in the sort below.
    if (info.title_count == 0) continue;
    const char* english = info.titles[0];
    const char* translated = tr(english);
    // A negative score means no match. An action is dropped only when both titles miss, so an
    // English query still works in a translated interface; an empty query skips the test and keeps
    // the action.
    if (n > 0 && ui_fuzzy_match_score(query.data(), n, translated, (int64_t)std::strlen(translated)) < 0 &&
        ui_fuzzy_match_score(query.data(), n, english, (int64_t)std::strlen(english)) < 0) {
      continue;
    }
    kept.push_back((Action_Type)t);
  }
  // The stable sort leaves actions with equal translated titles in table order, so rows do not
  // swap places between frames.
  std::stable_sort(kept.begin(), kept.end(), [table](Action_Type a, Action_Type b) {
    return keymap_title_less(tr(table[(int)a].titles[0]), tr(table[(int)b].titles[0]));
  });
  return kept;
}

void keymap_bind_cell(App_State* app, Action_Type type, int32_t slot) {
  UI_Context* ui = &app->ui;
  Action_Info& info = app->actions[(int)type];
  // The widget edits plain words; the table keeps chords.
  uint32_t chords[UI_KEYBIND_SLOTS] = {};
  uint32_t defaults[ACTION_CHORD_CAPACITY] = {};
  // The clamp keeps the copy within the slots the widget shows, whatever number of chords the
  // table holds.
  int64_t count = std::clamp<int64_t>(info.chord_count, 0, UI_KEYBIND_SLOTS);
  for (int64_t i = 0; i < count; i++) chords[i] = info.chords[i].value;
  int64_t default_count = std::clamp<int64_t>(info.default_chord_count, 0, UI_KEYBIND_SLOTS);
  for (int64_t i = 0; i < default_count; i++) defaults[i] = info.default_chords[i].value;
  bool custom = info.custom;
  // The binding points at the locals above, so the widget's edits land in them and the action
  // table stays untouched until the comparison below.
  UI_Key_Binding binding = {chords, &count, defaults, default_count, &custom, info.hold};
  UI_ID row = ui_id_from_string(ui, "keymap_row", 10);
  ui_parent_push(ui, _kb_box(ui, ui_size(UI_Size_Type::pixels, CELL_WIDTH), ui_size(UI_Size_Type::children, 1),
                          UI_Layout_Direction::horizontal));
  // A slot past the last chord shows 0, the empty chord.
  uint32_t shown = slot < count ? chords[slot] : 0;
  ui_keybind_widget(&app->widgets, shown, app->ui_style->text_dimmed[1], &binding, (int32_t)type, slot, row,
                    app->ui_style->font_size_default);
  ui_parent_pop(ui);
  // Chords beyond the three slots stay only while the user changes nothing.
  bool changed = custom != info.custom || count != std::min<int64_t>(info.chord_count, UI_KEYBIND_SLOTS);
  // Runs only while custom and count agree with the table, so each index is valid on both sides.
  // With five stored chords count is 3 and is compared with min(5, 3) = 3: nothing changed, and
  // all five stay.
  for (int64_t i = 0; i < count && !changed; i++) changed = chords[i] != info.chords[i].value;
  if (!changed) return;
  info.chord_count = count;
  for (int64_t i = 0; i < count; i++) info.chords[i] = {chords[i]};
  info.custom = custom;
}

void keybind_editor_draw(App_State* app) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& t = *app->ui_style;
  settings_section_box_push(app);

  std::string query = settings_search_field(app, "keymap_search", 220, tr("search by action"), 0);

  UI_Block* header = _kb_box(ui, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1),
                          UI_Layout_Direction::horizontal);
  ui_parent_push(ui, header);
  // The filling box takes the width the fixed cells leave, in the header as in each action line,
  // which lines up the columns.
  ui_parent_push(ui, _kb_box(ui, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1),
                          UI_Layout_Direction::horizontal));
  _kb_text(app, tr("Action"), t.font_size_default * 0.85f, t.text_dimmed[3]);
  ui_parent_pop(ui);
  for (const char* slot : {TR_NOOP("Primary"), TR_NOOP("Secondary"), TR_NOOP("Tertiary")}) _header_cell(app, slot);
  ui_parent_pop(ui);

  ui_scrollview_begin(&app->widgets, ui_id_from_string(ui, "keymap_list", 11), settings_list_scroll(LIST_HEIGHT, 3 * app->ui_style->line_height));
  for (Action_Type type : keymap_actions(app->actions, query)) {
    UI_Block* line = _kb_box(ui, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1),
                          UI_Layout_Direction::horizontal);
    line->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, line);
    ui_parent_push(ui, _kb_box(ui, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1),
                            UI_Layout_Direction::horizontal));
    _kb_text(app, tr(app->actions[(int)type].titles[0]), t.font_size_default, t.text_dimmed[1]);
    ui_parent_pop(ui);
    for (int32_t slot = 0; slot < UI_KEYBIND_SLOTS; slot++) keymap_bind_cell(app, type, slot);
    ui_parent_pop(ui);
  }
  ui_scrollview_end(&app->widgets);
  // Closes the section box opened by settings_section_box_push.
  ui_parent_pop(ui);
}
