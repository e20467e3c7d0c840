/*
 * Draws the command palette and acts on what is chosen in it. Each frame reads the query, has
 * palette_candidates filter and rank the rows, applies the keys, builds the blocks, and only then
 * carries out a choice, once every pushed block is popped. editor.popup_action selects the mode: 0
 * lists actions and settings, an action's number lists the values that action can take. Selection,
 * opacity and size persist in app->editor.palette, while the query text lives in the widgets'
 * stored edit context. Keys must be read before the search field is drawn, because the field takes
 * some of them.
 */
#include "src/dynamic/frontend/palette.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/key_binding.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/settings_rows.h"
#include "src/dynamic/frontend/ui_build.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

constexpr float BOX_WIDTH = 640;
constexpr float BOX_TOP = 120;
constexpr float SEARCH_HEIGHT = 56;
// The literal 12 in the sums for `fit` and `target_height` is twice this margin, so the three
// change together.
constexpr float LIST_MARGIN = 6;

// The label stays in English here because _score matches it both as it is and translated. The
// value is the raw number of an enum that depends on the list.
struct Choice_Row {
  const char* label;
  uint8_t value;
};
constexpr Choice_Row TRANSITION_CHOICES[] = {{TR_NOOP("Add fade in"), (uint8_t)Transition_Kind::fade_in},
                                             {TR_NOOP("Add fade out"), (uint8_t)Transition_Kind::fade_out}};
constexpr Choice_Row PRESET_CHOICES[] = {
    {TR_NOOP("Linear"), (uint8_t)Keyframe_Preset::linear},
    {TR_NOOP("Hold"), (uint8_t)Keyframe_Preset::hold},
    {TR_NOOP("Ease in"), (uint8_t)Keyframe_Preset::ease_in},
    {TR_NOOP("Ease out"), (uint8_t)Keyframe_Preset::ease_out},
    {TR_NOOP("Easy ease"), (uint8_t)Keyframe_Preset::easy_ease},
    {TR_NOOP("Swish"), (uint8_t)Keyframe_Preset::swish},
};

// The better of the two matches counts, so a query works in English or in the interface language.
// A negative result means no match: with -1 for the English and 7 for the translation the row
// stays, at 7.
int64_t _score(const std::string& query, const char* english) {
  const char* translated = tr(english);
  int64_t n = (int64_t)query.size();
  return std::max(ui_fuzzy_match_score(query.data(), n, english, (int64_t)std::strlen(english)),
                  ui_fuzzy_match_score(query.data(), n, translated, (int64_t)std::strlen(translated)));
}

// Decays the distance to the target exponentially, so the pace does not depend on the frame rate:
// from 0 towards 1, a dt of one half-life gives 0.5. The 1e-6 keeps a half-life of 0 from dividing
// by zero, and `snap` ends the approach, which would otherwise never quite arrive.
float _approach(float value, float target, double dt, float half_life, bool animate, float snap) {
  if (!animate) return target;
  float next = target + (value - target) * (float)std::exp2(-dt / (half_life + 1e-6));
  return std::fabs(next - target) <= snap ? target : next;
}

UI_Block* _palette_box(UI_Context* ui, UI_ID id, UI_Size x, UI_Size y, uint32_t flags, UI_Layout_Direction d, UI_Color fill = 0) {
  return ui_widget_block(ui, id, x, y, flags, d, fill);
}

// The regular font is set after the text block is made; callers that want semibold overwrite
// font_index on the result.
UI_Block* _label(App_State* app, const std::string& text, float size, UI_Color color) {
  UI_Block* b = ui_text(&app->ui, size, color, text.data(), (int64_t)text.size());
  b->font_index = app->ui_style->fonts[(int)UI_Font_Style::regular];
  return b;
}

// Leaves the palette's opacity alone, so app_command_palette goes on drawing it until the fade
// ends.
void _palette_close(App_State* app) {
  app->open_popup = 0;
  app->editor.popup_action = 0;
  app->widgets.input.focus_id = 0;
}

// Built from the position in the list, not from the content, so an id passes to another candidate
// when the query reorders the rows.
UI_ID _row_id(UI_Context* ui, int64_t index) {
  return ui_combine_id(ui_id_from_string(ui, "palette_row", 11), (UI_ID)index);
}

}  // namespace

// A choice_action from 1 to ACTION_TYPE_COUNT - 1 lists that action's values; any other number
// lists actions and, with a query, settings. Rows come back best score first.
std::vector<Palette_Candidate> palette_candidates(App_State* app, int64_t choice_action, const std::string& query) {
  std::vector<Palette_Candidate> rows;
  if (choice_action > 0 && choice_action < ACTION_TYPE_COUNT) {
    Action_Type type = (Action_Type)choice_action;
    Action_Choice choice = action_choice(type);
    // Stays empty for an action with neither kind of choice, which then yields no rows.
    std::span<const Choice_Row> list;
    if (choice == Action_Choice::transition_kind) list = TRANSITION_CHOICES;
    if (choice == Action_Choice::keyframe_preset) list = PRESET_CHOICES;
    for (const Choice_Row& c : list) {
      Palette_Candidate row = {};
      if (!action_make_params(app, type, action_choice_value(choice, c.value), &row.params)) continue;
      row.score = _score(query, c.label);
      if (row.score < 0) continue;
      row.label = tr(c.label);
      row.action = type;
      rows.push_back(std::move(row));
    }
  } else {
    for (int t = 1; t < ACTION_TYPE_COUNT; t++) {
      Action_Type type = (Action_Type)t;
      const Action_Info& info = app->actions[t];
      if (info.title_count == 0 || info.hold) continue;
      Action_Params params;
      // The order matters: the first call fills `params`, which the availability test then reads.
      if (!action_subject_params(app, type, &params) || !action_is_available(app, type, params)) continue;
      if (!action_panel_admits(type, (int64_t)app->editor.focused_panel_type)) continue;
      // The first two titles are searched, but the row shows the first one. If title 0 scores -1
      // and title 1 scores 4, one row appears under title 0 with score 4; the break prevents a
      // second row for the same action.
      for (int64_t k = 0; k < info.title_count && k < 2; k++) {
        int64_t score = _score(query, info.titles[k]);
        if (score < 0) continue;
        rows.push_back({tr(info.titles[0]), type, params, &info, score, nullptr});
        break;
      }
    }
    if (!query.empty()) {
      for (const Setting_Desc& s : settings_table()) {
        if (!*s.label || (s.visible && !s.visible(&app->config))) continue;
        int64_t score = settings_search_score(s, query);
        // A setting's row has an empty action and null info, so readers must test `setting` before
        // they use `action`.
        if (score >= 0) rows.push_back({tr(s.label), Action_Type{}, {}, nullptr, score, &s});
      }
    }
  }
  // Stable, so an empty query keeps the action order.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  return rows;
}

// Needs calling while the palette is closed too, since the closing fade advances here; once the
// opacity is 0 it returns at once.
void app_command_palette(App_State* app) {
  Command_Palette_State* s = &app->editor.palette;
  UI_Context* ui = &app->ui;
  UI_Widgets* w = &app->widgets;
  const UI_Widget_Theme& t = *app->ui_style;
  bool open = app->open_popup == (int64_t)Popup_Kind::command_palette;
  UI_ID query_id = 0;
  bool first = false;
  UI_Text_Edit_Context* query_edit = nullptr;

  // Opening restarts with an empty query; closing fades.
  if (open) {
    // Opacity is set to 1 a few lines below, so this holds for one frame per opening. Reopening in
    // the middle of a fade also counts as a fresh start.
    if (s->opacity < 1) {
      first = true;
      s->selected = 0;
      s->grow = 0;
      s->hover_selects = false;
      s->query_previous.clear();
    }
    s->opacity = 1;
  } else {
    if (s->opacity <= 0) return;
    s->opacity = _approach(s->opacity, 0, ui->dt, 0.6f * t.animation_half_lives[2], app->animations_enabled, 0.01f);
    if (s->opacity <= 0.01f) s->opacity = 0;
    if (s->opacity <= 0) return;
  }
  // The half-life is 0.024: after a step of that length from 0, grow is 0.5 and the box is 320 of
  // its 640 wide.
  s->grow = _approach(s->grow, 1, ui->dt, 0.8f * 0.03f, app->animations_enabled, 0.001f);

  const Input_Window* main = frame_input_window(app, MAIN_WINDOW_UI_ID);
  if (!main) return;
  // Pairs with the ui_window_pop near the end, so nothing in between may return.
  ui_window_push(ui, MAIN_WINDOW_UI_ID, false, nullptr, nullptr, nullptr, nullptr);
  UI_Window* window = ui_window_current(ui);
  float dpi = window && window->dpi_scale > 0 ? window->dpi_scale : 1;
  query_id = ui_id_from_string(ui, "palette_query", 13);
  query_edit = ui_text_edit_context_stored(w, query_id);
  if (first && query_edit) ui_text_edit_set_text(query_edit, "", 0);
  // Taken before the field handles this frame's input, so a typed letter filters the rows in the
  // next frame.
  std::string query = query_edit ? ui_text_edit_text_of(query_edit) : "";
  int64_t choice_action = app->editor.popup_action;

  // Rounds to whole device pixels so that rows do not blur or drift: at a scale of 1.25, 47.5
  // becomes 48 and the row is 38.4 high.
  float row_height = std::round(38 * dpi) / dpi;
  float window_height = main->size[1] / dpi;
  // A window 1080 high at scale 1 leaves 769 for rows of 38, hence 20. The count never drops below
  // 8, however low the window.
  int64_t fit = std::max<int64_t>(8, (int64_t)std::floor((window_height - 240 - SEARCH_HEIGHT - 12 - 3) / row_height));

  std::vector<Palette_Candidate> rows = palette_candidates(app, choice_action, query);
  int64_t count = (int64_t)rows.size();

  // Keyboard, unless another text field has the focus.
  bool other_focus = w->input.focus_id != 0 && w->input.focus_id != query_id;
  bool capture = w->input.capture_id != 0;
  // Read before the search field, which takes both keys for itself.
  bool enter = ui_enter_went_down(w) && !(w->input.keys[(int)Key::enter] & ui_key_repeat);
  bool escape = (w->input.keys[(int)Key::esc] & ui_key_pressed) && !capture && !other_focus;
  // Lets the scrolling code below tell a move made by the keys from one made by hovering, which
  // happens later in the frame and must not scroll the list.
  int64_t selected_before = s->selected;
  if (open && !other_focus) {
    int64_t step = w->input.ctrl ? 5 : 1;
    struct Move {
      Key key;
      int64_t delta;
    } moves[] = {{Key::up, -step}, {Key::down, step}, {Key::pgup, -fit}, {Key::pgdn, fit}};
    for (const Move& m : moves) {
      if (ui_key_went_down(w, m.key)) {
        s->selected += m.delta;
        // Otherwise a pointer resting on the list would take the selection straight back.
        s->hover_selects = false;
        ui_key_consume(w, m.key);
      }
    }
    if (ui_key_went_down(w, Key::home)) s->selected = 0, s->hover_selects = false;
    if (ui_key_went_down(w, Key::end)) s->selected = count - 1, s->hover_selects = false;
  }
  if (w->input.wheel_lines[0] != 0 || w->input.wheel_lines[1] != 0 || w->input.wheel_precise[0] != 0 ||
      w->input.wheel_precise[1] != 0) {
    s->hover_selects = true;
  }
  // Repairs what the moves above may leave, such as -1 from End on an empty list, and a list that
  // has shrunk. With no rows the result is 0, which is not a valid index, so later uses check the
  // count.
  s->selected = std::clamp<int64_t>(s->selected, 0, std::max<int64_t>(count - 1, 0));
  // At least one row high, to hold the message shown when nothing matches.
  int64_t visible = std::min(std::max<int64_t>(count, 1), fit);

  // Backdrop and box.
  UI_ID backdrop_id = ui_id_from_string(ui, "palette_backdrop", 16);
  UI_Block* backdrop = _palette_box(ui, backdrop_id, ui_size(UI_Size_Type::fraction_of_parent, 1),
                            ui_size(UI_Size_Type::fraction_of_parent, 1), ui_block_hittest,
                            UI_Layout_Direction::vertical);
  backdrop->root_order = PALETTE_ROOT_ORDER;
  backdrop->opacity = s->opacity;
  backdrop->layout.position[0] = backdrop->layout.position[1] = {UI_Position_Type::absolute, 0, false};
  backdrop->layout.align[0] = UI_Align::center;
  ui_parent_push(ui, backdrop);
  float target_height = row_height * (float)visible + 12 + SEARCH_HEIGHT + 3;
  // The stored height is left from the previous opening, so the first frame jumps to the target;
  // later changes in the row count are eased.
  s->height = first ? target_height : _approach(s->height, target_height, ui->dt, 0.8f * 0.03f, app->animations_enabled, 0.5f);
  float grown[2] = {BOX_WIDTH * s->grow, s->height * s->grow};
  UI_ID box_id = ui_id_from_string(ui, "palette_box", 11);
  UI_Block* box = _palette_box(ui, box_id, ui_size(UI_Size_Type::pixels, grown[0]), ui_size(UI_Size_Type::pixels, grown[1]),
                       ui_block_hittest | ui_block_clip_children, UI_Layout_Direction::vertical,
                       t.palette.color_background_0);
  // Half the missing height is added on top, so the box grows about its middle: at a full height
  // of 261 and grow 0.5 it is 130.5 high at 185.25, and its centre stays at 250.5.
  box->layout.position[1] = {UI_Position_Type::pixel_offset, BOX_TOP + (s->height - grown[1]) / 2, false};
  box->style.colors[(int)UI_Color_Type::frame] = t.palette.color_frame_highlight;
  box->style.frame_thickness = 1;
  for (UI_Half& r : box->style.corner_roundness) r = 5.0f;
  box->layout.margin[0] = box->layout.margin[1] = 1;
  ui_parent_push(ui, box);

  // The search row: in choice mode a chip with the action's title first.
  UI_Block* search = _palette_box(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, SEARCH_HEIGHT), 0,
                          UI_Layout_Direction::horizontal);
  search->layout.margin[0] = 18;
  search->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, search);
  if (choice_action > 0 && choice_action < ACTION_TYPE_COUNT && app->actions[choice_action].title_count > 0) {
    UI_Block* chip = _palette_box(ui, 0, ui_size(UI_Size_Type::children, 1), ui_size(UI_Size_Type::pixels, 28), 0,
                          UI_Layout_Direction::horizontal, ui_color_alpha_scaled(t.palette.color_frame_highlight, 0.15f));
    chip->layout.margin[0] = 10;
    chip->layout.align[1] = UI_Align::center;
    for (UI_Half& r : chip->style.corner_roundness) r = 5.0f;
    ui_parent_push(ui, chip);
    UI_Block* title = _label(app, tr(app->actions[choice_action].titles[0]), 16, t.palette.color_frame_highlight);
    title->font_index = t.fonts[(int)UI_Font_Style::regular_semibold];
    ui_parent_pop(ui);
    _palette_box(ui, 0, ui_size(UI_Size_Type::pixels, 10), ui_size(UI_Size_Type::pixels, 1), 0, UI_Layout_Direction::horizontal);
  }
  if (query_edit) {
    UI_Text_Edit_Args a = {};
    a.id = query_id;
    a.font = -1;
    a.width = -1;
    a.height = 40;
    a.font_size = 24;
    a.style = ui_field_style_transparent;
    a.placeholder = tr("Search commands & settings");
    a.flags = ui_field_live | ui_field_keep_focus;
    // The search holds the keyboard unless another field took it.
    if (open && (first || w->input.focus_id == 0)) a.flags |= ui_field_focus_now;
    ui_text_edit_text(w, query_edit, nullptr, a);
  }
  ui_parent_pop(ui);
  std::string query_now = query_edit ? ui_text_edit_text_of(query_edit) : "";
  // Compared with the last frame's text, so this also catches a query that was cleared below on
  // entering or leaving choice mode.
  bool query_changed = query_now != s->query_previous;
  if (query_changed) {
    s->selected = 0;
    s->query_previous = query_now;
  }

  // The list.
  UI_Scroll_View_Args scroll = {};
  scroll.size[0] = ui_size(UI_Size_Type::fill, 1);
  scroll.size[1] = ui_size(UI_Size_Type::pixels, row_height * (float)visible + 2 * LIST_MARGIN);
  scroll.axis_enabled[1] = true;
  scroll.direction = UI_Layout_Direction::vertical;
  scroll.wheel = true;
  scroll.wheel_in_popup = true;
  UI_ID scroll_id = ui_id_from_string(ui, "palette_list", 12);
  // The view follows the selection: offset and target, per axis.
  float* view = (float*)ui_memory_get(w, ui_combine_id(scroll_id, 1), sizeof(float) * 4);
  float viewport = row_height * (float)visible;
  if (view) {
    float y = view[1];
    if (first || query_changed) y = 0;
    // Scrolls just far enough to show the selected row. With 20 rows of 38 in view from 0,
    // selecting index 20 gives 760 + 38 - 760, an offset of 38.
    if (s->selected != selected_before) {
      float top = row_height * (float)s->selected;
      if (top < y) y = top;
      if (top + row_height > y + viewport) y = top + row_height - viewport;
    }
    // The upper bound is 0 when the rows all fit, so a shortened list returns to the top.
    y = std::clamp(y, 0.0f, std::max(row_height * (float)count - viewport, 0.0f));
    view[0] = view[2] = 0;
    view[1] = view[3] = y;
    scroll.offset = view;
    scroll.target = view + 2;
  }
  UI_Block* content = ui_scrollview_begin(w, scroll_id, scroll);
  content->layout.margin[1] = LIST_MARGIN;
  // Only noted in the loop and acted on after the pops, so that no exit leaves a parent pushed.
  int64_t pressed = -1;
  if (count == 0) {
    UI_Block* row = _palette_box(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, row_height), 0,
                         UI_Layout_Direction::horizontal);
    row->layout.margin[0] = 12;
    row->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, row);
    _label(app, tr("No matching commands"), 21, t.text_dimmed[1]);
    ui_parent_pop(ui);
  } else {
    UI_Block* bar = _palette_box(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, row_height), 0,
                         UI_Layout_Direction::horizontal, ui_color_alpha_scaled(t.palette.color_frame_highlight, 0.14f));
    bar->root_order = 0;
    // One bar is moved to the selected row instead of each row having its own fill, which lets the
    // selection glide between rows.
    bar->layout.position[1] = {UI_Position_Type::pixel_offset, row_height * (float)s->selected, false};
    bar->layout.position[0] = {UI_Position_Type::pixel_offset, 0, false};
    for (UI_Half& r : bar->style.corner_roundness) r = 5.0f;
    bar->style.animation_flags = ui_animate_position_y;
    bar->style.animation_alphas[ui_alpha_position_y] = app->animations_enabled ? 0.01f : 0.0f;
  }
  for (int64_t i = 0; i < count; i++) {
    const Palette_Candidate& c = rows[(size_t)i];
    UI_ID id = _row_id(ui, i);
    bool hovered = ui_mouse_over(ui, id);
    // The bar has already been placed for this frame, so it follows the pointer in the next one.
    if (hovered && s->hover_selects && open) s->selected = i;
    bool selected = i == s->selected;
    UI_Color fill = hovered && !selected ? ui_color_alpha_scaled(t.palette.color_frame_highlight, 0.05f) : 0;
    UI_Block* row = _palette_box(ui, id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, row_height),
                         ui_block_hittest, UI_Layout_Direction::horizontal, fill);
    row->layout.margin[0] = 12;
    row->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, row);
    UI_Color text = selected ? t.palette.color_text_0 : t.text_dimmed[0];
    if (c.setting) {
      UI_Block* left = _palette_box(ui, 0, ui_size(UI_Size_Type::fraction_of_parent, 0.6f), ui_size(UI_Size_Type::children, 1),
                            ui_block_clip_children, UI_Layout_Direction::vertical);
      ui_parent_push(ui, left);
      // The clamp keeps an unexpected section number inside the title table.
      const char* section = SETTING_SECTION_TITLES[std::clamp((int)c.setting->section, 0, SETTING_SECTION_COUNT - 1)];
      std::string where = std::string(tr("Settings")) + " · " + tr(section);
      _label(app, where, 12, selected ? t.text_dimmed[0] : t.text_dimmed[1]);
      _label(app, c.label, 16, text);
      ui_parent_pop(ui);
      // The control draws on a quiet copy of the theme, so the list stays calm.
      UI_Widget_Theme saved = w->theme;
      UI_Color base = t.palette.color_text_0;
      w->theme.palette.color_std_default[0] = ui_color_alpha_scaled(base, 0.04f);
      w->theme.std_hover[0] = ui_color_alpha_scaled(base, 0.065f);
      w->theme.std_pressed[0] = ui_color_alpha_scaled(base, 0.05f);
      w->theme.button_disabled_fill = ui_color_alpha_scaled(base, 0.02f);
      w->theme.background_tints[2] = ui_color_alpha_scaled(base, 0.02f);
      UI_Block* control = _palette_box(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1), 0,
                               UI_Layout_Direction::horizontal);
      ui_parent_push(ui, control);
      setting_widget_draw(app, *c.setting, setting_widget_id(ui, *c.setting));
      ui_parent_pop(ui);
      // Without this the following rows and widgets would keep the pale colours.
      w->theme = saved;
    } else {
      _label(app, c.label, 21, text);
      // Takes up the free width, which pushes the key chords to the right edge.
      _palette_box(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, 1), 0, UI_Layout_Direction::horizontal);
      if (c.info) {
        // Capped so that the loop stays inside the fixed array of chords.
        int64_t chords = std::min<int64_t>(c.info->chord_count, ACTION_CHORD_CAPACITY);
        if (chords == 0) ui_keybind_display(w, 0, t.text_dimmed[0], "", t.text_dimmed[0], 15);
        for (int64_t k = 0; k < chords; k++) {
          if (k > 0) {
            UI_Block* comma = _label(app, "  ,  ", 16, t.text_dimmed[1]);
            comma->font_index = t.fonts[(int)UI_Font_Style::regular_semibold];
          }
          ui_keybind_display(w, c.info->chords[k].value, t.text_dimmed[0], "", t.text_dimmed[0], 15);
        }
      }
    }
    ui_parent_pop(ui);
    if (open && ui_pressed(ui, id)) pressed = i;
  }
  ui_scrollview_end(w);
  ui_parent_pop(ui);  // box
  ui_parent_pop(ui);  // backdrop
  ui_window_pop(ui);

  // A palette that is fading out is still drawn but no longer takes a choice.
  if (!open) return;
  // Choosing: Enter takes the selected row, a press the row pressed.
  int64_t chosen = -1;
  if (!capture) {
    // Enter wins over a press in the same frame; the count test is what makes `selected` a valid
    // index.
    if (enter && count > 0) chosen = s->selected;
    else if (pressed >= 0) chosen = pressed;
  }
  if (chosen >= 0) {
    const Palette_Candidate& c = rows[(size_t)chosen];
    if (c.setting) {
      // Enter on a setting runs nothing and returns the keyboard to the search, while a press
      // leaves the focus to the row's control.
      if (enter) w->input.focus_id = query_id;
    } else if (choice_action == 0 && action_choice(c.action) != Action_Choice::none) {
      // An action that needs a value is not queued yet: the next frame lists its values, and
      // choosing one takes the branch below. Key repeats were left out of `enter`, so holding the
      // key does not pick the first value as well.
      app->editor.popup_action = (int64_t)c.action;
      if (query_edit) ui_text_edit_set_text(query_edit, "", 0);
      s->selected = 0;
    } else {
      action_queue_append(app, c.action, c.params);
      _palette_close(app);
    }
    return;
  }
  if (escape) {
    // Escape goes back one level, from the values to the full list, and closes the palette only
    // from there.
    if (choice_action != 0) {
      app->editor.popup_action = 0;
      if (query_edit) ui_text_edit_set_text(query_edit, "", 0);
      s->selected = 0;
    } else {
      _palette_close(app);
    }
    return;
  }
  // A press outside the box closes the palette from either mode.
  if (ui_pressed(ui, backdrop_id)) _palette_close(app);
}
