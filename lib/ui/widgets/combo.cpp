// The combo box and the fuzzy score.

#include "lib/ui/widgets/combo.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

#include "lib/ui/draw.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"

namespace {

// Runs a combo box: a closed field that opens a popup over itself, with an optional text filter
// above or below a scrolling list of rows. Each call handles the toggle, takes the list's keys,
// feeds the remaining typing to the filter, scores and sorts the items, applies keys and presses,
// and only then builds the popup. Highlight and scrolling work on positions in the sorted list,
// while results and stored choices are indices into the caller's items. Rows and field are
// hit-tested where they stood last frame, which is why their IDs must stay the same between
// frames.
constexpr float ROW_HEIGHT = 20;
constexpr float FILTER_HEIGHT = 32;
constexpr float ROW_FONT_SIZE = 16;

// Lower-cased code points of UTF-8 text into `out` (room for `capacity`);
// returns the count. Malformed bytes become U+FFFD.
int64_t _lower_runes(const char* text, int64_t length, UChar32* out, int64_t capacity) {
  int64_t n = 0;
  int32_t i = 0;
  // U8_NEXT counts with a 32-bit index, so longer text is cut to what that can hold.
  int32_t end = (int32_t)std::min<int64_t>(length, INT32_MAX);
  while (i < end && n < capacity) {
    UChar32 c;
    // Advances `i` past one code point and sets `c` negative for a malformed sequence, so the loop
    // always moves on.
    U8_NEXT(text, i, end, c);
    out[n++] = c < 0 ? 0xFFFD : u_tolower(c);
  }
  return n;
}

// A match right after one of these counts as the start of a word and scores higher.
bool _separator(UChar32 c) { return c == ' ' || c == '/' || c == '_'; }

// Pairs an index into the caller's items with its score; the place in the sorted array is the row
// shown.
struct Scored {
  int64_t index;
  int64_t score;
};

// Turns an item index back into a row position. An item that was filtered out gives 0, the top
// row, so with an empty list the result must not be used as an index.
int64_t _position_of(const Scored* list, int64_t count, int64_t index) {
  for (int64_t i = 0; i < count; i++) {
    if (list[i].index == index) return i;
  }
  return 0;
}

}  // namespace

// Walks the text once and takes the earliest match for each query character, in order and with
// gaps allowed. It returns -1 for no match, 0 for an empty query, and otherwise a score where
// higher is better. It never goes back to look for a better alignment.
int64_t ui_fuzzy_match_score(const char* query, int64_t query_length, const char* text, int64_t text_length) {
  if (!query || query_length <= 0) return 0;
  if (!text) text_length = 0;
  // Entries and queries are short; longer ones are judged on their first 1024 runes.
  constexpr int64_t RUNES_MAX = 1024;
  UChar32 q[RUNES_MAX], t[RUNES_MAX];
  int64_t n = _lower_runes(query, query_length, q, RUNES_MAX);
  int64_t m = _lower_runes(text, text_length, t, RUNES_MAX);
  if (m == 0) return -1;
  int64_t i = 0, score = 0;
  // A match on the very first character is worth 6 and starts a run of length 1.
  if (t[0] == q[0]) {
    i = 1;
    score = 6;
  }
  // -1 marks that nothing has matched yet, so the first match in the loop cannot pass for a
  // neighbour of an earlier one.
  int64_t run = i, last = i ? 0 : -1;
  for (int64_t k = 1; k < m && i < n; k++) {
    if (t[k] != q[i]) continue;
    score += 1;
    if (_separator(t[k - 1])) score += 3;
    if (last == k - 1) {
      // Each further neighbour in a run earns more. For "ab" in "abc" the start gives 6, the "b"
      // adds 1 and 2 * 1 + 2, making 11, and the length bonus of 17 brings it to 28; "a_b" reaches
      // 6 + 1 + 3 + 17 = 27.
      score += 2 * run + 2;
      run += 1;
    } else {
      run = 0;
    }
    i += 1;
    last = k;
  }
  // The text ran out before the query did.
  if (i < n) return -1;
  // Shorter texts rank higher: 5 characters add 15 and 20 add nothing. From 21 on the bonus is
  // left out, as it would turn negative.
  return m < 21 ? score + 20 - m : score;
}

UI_ID ui_combo_outer_id(UI_Context* ui, UI_ID id) { return ui_widget_mixed_id(ui, id, 0x21FB5EFDu, 0x57523602u); }
UI_ID ui_combo_list_id(UI_Context* ui, UI_ID id) { return ui_widget_mixed_id(ui, id, 0xDC86ADC1u, 0x0A0C76F1u); }
UI_ID ui_combo_popup_id(UI_Context* ui, UI_ID id) {
  return (UI_ID)((uint32_t)ui_id_scramble(ui_combo_list_id(ui, id)) ^ 0x3C1D94A5u);
}
// Hashed from the item's text and not its position, so a row keeps its ID when the filter moves
// it. Items of one combo need distinct texts for their rows to be told apart.
UI_ID ui_combo_row_id(UI_Context* ui, UI_ID id, const char* item) {
  uint32_t h = ui_id_hash(item, item ? (int64_t)std::strlen(item) : 0, (uint32_t)UI_ID_SEED);
  return ui_id_mix(h, ui_widget_mixed_id(ui, id, 0x7EFE82C3u, 0xDEE192B3u));
}

// Returns the chosen item only in the frame of the choice, and the previewed item only when it
// changed during the call; -1 stands for neither. The popup state is kept under the combo's ID,
// and without room for it nothing is built.
UI_Combo_Result ui_combo(UI_Widgets* w, const UI_Combo_Args& a) {
  UI_Context* ui = w->ui;
  UI_Widget_Input& in = w->input;
  ui_widget_half_lives(w);
  const UI_Widget_Theme& t = w->theme;
  UI_Combo_Result result = {false, -1, -1};
  UI_ID id = a.id;
  auto* s = (UI_Combo_State*)ui_memory_get(w, id, sizeof(UI_Combo_State));
  if (!s) return result;
  // Saved before anything can change it, so that the end of the call can tell whether the preview
  // moved.
  s->preview_previous = s->preview;
  bool disabled = (a.flags & ui_combo_disabled) != 0;
  // A missing array or a negative count is treated as an empty list.
  int64_t item_count = a.items ? std::max<int64_t>(a.item_count, 0) : 0;
  float font_size = a.font_size > 0 ? a.font_size : t.font_size_default;
  UI_ID list_id = ui_combo_list_id(ui, id);
  UI_ID popup_id = ui_combo_popup_id(ui, id);
  UI_ID spacer_id = (UI_ID)((uint32_t)ui_id_scramble(popup_id) ^ 0x51E7A2C9u);

  // Tab navigation: Enter on the focused, closed combo opens it; a Tab
  // press elsewhere closes it.
  bool tab_focused = false, enter_opens = false;
  // A disabled combo is left out of tab navigation altogether.
  UI_Tab_Navigation_Context* tab = disabled ? nullptr : a.tab_navigation;
  if (tab) {
    int32_t index = ui_tab_stop(tab, &tab_focused);
    enter_opens = tab_focused && !s->open && ui_enter_went_down(w);
    if (!tab_focused && ui_key_went_down(w, Key::tab)) s->open = false;
    if (ui_held(ui, id)) tab->current_tab_index = index;
  }

  bool just_opened = false;
  // While the popup is open it covers the field, so a click there lands on the spacer; both clicks
  // must toggle.
  bool toggle = !disabled && (ui_clicked(ui, id) || enter_opens || (s->open && ui_clicked(ui, spacer_id)));
  if (toggle) {
    s->open = !s->open;
    if (s->open) {
      just_opened = true;
      in.focus_id = id;
      if (tab) tab->current_tab_index = tab->running_tab_index - 1;
    }
  }
  // Also closes a popup that was open when the combo became disabled.
  if (disabled) s->open = false;

  // The closed field.
  UI_Block* outer = ui_widget_block(ui, ui_combo_outer_id(ui, id), a.width < 0 ? ui_size(UI_Size_Type::fill, 1)
                                                                             : ui_size(UI_Size_Type::pixels, std::max(a.width, 10.0f)),
                                    a.height < 0 ? ui_size(UI_Size_Type::fill, 1)
                                                 : ui_size(UI_Size_Type::pixels, std::max(a.height, 10.0f)),
                                    0, UI_Layout_Direction::horizontal, 0);
  ui_parent_push(ui, outer);
  bool hovered = !disabled && ui_hovered(ui, id);
  UI_Color base = t.palette.color_std_default[0];
  UI_Color fill = disabled ? t.button_disabled_fill
                           : (ui_held(ui, id) ? t.std_pressed[0] : (hovered ? t.std_hover[0] : base));
  UI_Block* field = ui_widget_block(ui, id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1),
                                    disabled ? 0u : (uint32_t)ui_block_hittest, UI_Layout_Direction::horizontal, fill);
  field->layout.align[1] = UI_Align::center;
  field->layout.margin[0] = field->layout.margin[1] = 6;
  for (UI_Half& r : field->style.corner_roundness) r = t.corner_roundness_default;
  if (tab_focused && !s->open) {
    field->style.colors[(int)UI_Color_Type::frame] = t.palette.color_frame_highlight;
    field->style.frame_thickness = t.frame_thickness_default;
  }
  field->style.animation_flags = ui_animate_color;
  field->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[2];
  ui_widget_hover(w, id, nullptr);
  ui_parent_push(ui, field);
  UI_Color label_color = disabled ? t.text_dimmed[3] : t.palette.color_text_0;
  const char* label = a.label ? a.label : "";
  // Measured, so the label takes the room it is drawn in and is found where
  // it shows; a label longer than the field leaves the arrow in place.
  UI_Block* text = ui_text(ui, t.fonts[(int)UI_Font_Style::regular], label_color, label, (int64_t)std::strlen(label),
                           font_size, UI_Text_Options{});
  float arrow_size = 0.8f * font_size;
  float last_position[2], last_size[2];
  ui_block_logical_rect(ui, id, last_position, last_size);
  // The width is last frame's, so the first frame has none and leaves the label as measured.
  if (last_size[0] > 0) {
    // The room is what the margins and the arrow leave: a field 200 wide with 16-point text has
    // 200 - 12 - 12.8 = 175.2.
    float room = std::max(last_size[0] - 2 * field->layout.margin[0] - arrow_size, 1.0f);
    text->layout.size[0].value = std::min(text->layout.size[0].value, room);
  }
  // Takes up the free width and so pushes the arrow to the right edge.
  ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, 1), 0,
                  UI_Layout_Direction::horizontal, 0);
  UI_Block* arrow = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, arrow_size),
                                    ui_size(UI_Size_Type::pixels, arrow_size), 0, UI_Layout_Direction::horizontal, 0);
  if (UI_Free_Shape* shape = ui_free_shape_add(ui, arrow, UI_Command_Tag::triangle)) {
    shape->size[0] = shape->size[1] = ui_size(UI_Size_Type::fill, 1);
    auto* tri = (UI_Command_Triangle*)shape->variant.record;
    // Corners as fractions of the arrow's block; the third lies lowest, so the triangle points
    // down.
    tri->triangle = {{0.15f, 0.3f}, {0.85f, 0.3f}, {0.5f, 0.72f}};
    tri->color = label_color;
  }
  ui_parent_pop(ui);

  UI_ID filter_id = ui_combo_filter_id(id);
  if (!s->open) {
    ui_parent_pop(ui);
    // Gives the focus up only if the combo, its popup or its filter holds it, so a closed combo
    // never takes it from another widget.
    if (in.focus_id == id || in.focus_id == popup_id || in.focus_id == filter_id) in.focus_id = 0;
    return result;
  }

  // The keys the list answers to are taken before the filter field sees
  // them: Enter chooses, Escape closes, Up and Down move the highlight.
  bool enter = ui_enter_went_down(w) && !just_opened;
  // Consumed even in the opening frame, where `enter` is held false so that the press that opened
  // the list does not choose from it.
  ui_enter_consume(w);
  bool escape = ui_key_went_down(w, Key::esc), up = ui_key_went_down(w, Key::up),
       down = ui_key_went_down(w, Key::down);
  for (Key k : {Key::esc, Key::up, Key::down}) ui_key_consume(w, k);

  // The filter: typing goes to it while the popup is open; opening starts
  // it empty.
  UI_Text_Edit_Context* filter_edit =
      (a.flags & ui_combo_no_filter) ? nullptr : ui_text_edit_context_stored(w, filter_id);
  UI_Text_Edit_Args filter_args = {};
  filter_args.id = filter_id;
  filter_args.flags = ui_field_live | ui_field_focus_now | ui_field_keep_focus;
  filter_args.style = ui_field_style_filter;
  filter_args.font_size = ROW_FONT_SIZE;
  filter_args.font = t.fonts[(int)UI_Font_Style::regular];
  filter_args.max_length = UI_COMBO_FILTER_MAX - 1;
  filter_args.width = -1;
  filter_args.height = FILTER_HEIGHT;
  UI_Text_Edit_Result filter_result = {};
  if (filter_edit) {
    if (just_opened) ui_text_edit_context_destroy(filter_edit);  // empty, its undo steps gone
    // The combo's own ID holds the focus for the rest of the program; the
    // field sees its own while it takes the typing.
    if (in.focus_id == id) in.focus_id = filter_id;
    filter_result = ui_process_text_edit(w, filter_edit, filter_args);
    // Swapped back only if the filter still holds the focus after processing, so a focus that went
    // elsewhere is not overwritten.
    if (in.focus_id == filter_id) in.focus_id = id;
  }
  // Read after the edit was processed, so the list follows a keystroke in the same frame.
  const char* filter_text = filter_edit ? ui_text_edit_text_of(filter_edit) : "";

  // The filtered list, best first; equal scores keep the items' order so an
  // unfiltered list reads as given.
  Arena* frame = &ui->frame_text[ui->frame_index & 1];
  // Room for every item, since an empty filter keeps them all. The memory belongs to the frame's
  // arena and must not be kept in the stored state.
  Scored* list = item_count ? arena_push_array<Scored>(frame, (size_t)item_count) : nullptr;
  int64_t count = 0;
  for (int64_t i = 0; list && i < item_count; i++) {
    const char* item = a.items[i] ? a.items[i] : "";
    int64_t score = ui_fuzzy_match_score(filter_text, (int64_t)std::strlen(filter_text), item, (int64_t)std::strlen(item));
    // Only -1 drops an item; with an empty filter all of them score 0 and stay.
    if (score >= 0) list[count++] = {i, score};
  }
  std::stable_sort(list, list + count, [](const Scored& x, const Scored& y) { return x.score > y.score; });
  if (just_opened) {
    // Opens on the caller's current item, or on the top row if that is not in the list.
    s->highlight = _position_of(list, count, a.current);
    s->current = s->preview = a.current;
  }
  // The filter may have shortened the list: a highlight of 7 with three rows left becomes 2. The
  // lookups below rely on this range whenever `count` is not 0.
  s->highlight = count ? std::clamp<int64_t>(s->highlight, 0, count - 1) : 0;

  // Geometry from last frame's field.
  float field_position[2], field_size[2];
  ui_block_logical_rect(ui, id, field_position, field_size);
  float filter_height = (a.flags & ui_combo_no_filter) ? 0 : FILTER_HEIGHT;
  float list_height = ROW_HEIGHT * (float)count;
  if (!(a.flags & ui_combo_unlimited)) {
    // The caller's limit includes the filter: 200 leaves 168 for rows, or 8.4 of them, and the
    // rest is reached by scrolling.
    list_height = std::min(list_height, std::max(a.max_list_height - filter_height, 0.0f));
  }
  // The popup lies over the field, so its height includes the field's: 24 + 32 + 5 * 20 = 156.
  float popup_height = field_size[1] + filter_height + list_height;
  UI_Window* win = ui_window_current(ui);
  float window_height = win && win->dpi_scale > 0 ? win->size[1] / win->dpi_scale : 0;
  float below = window_height - (field_position[1] + field_size[1]);
  if (just_opened) {
    // Opens upwards when the popup would pass the window's bottom and the field's lower edge has
    // more room above it than below. In a window 600 high, a field at 500 with the sizes above
    // ends at 656, and 524 is more than 76, so it flips. It is decided on opening only, so typing
    // in the filter cannot make the popup change sides.
    s->flipped = field_position[1] + popup_height > window_height && field_position[1] + field_size[1] > below;
  }

  // Keys and presses, against last frame's rows.
  auto* scroll = (UI_Scroll_View_State*)ui_memory_get(w, list_id, sizeof(UI_Scroll_View_State));
  auto close = [&] {
    s->open = false;
    if (in.focus_id == id || in.focus_id == popup_id || in.focus_id == filter_id) in.focus_id = 0;
  };
  int64_t chosen_position = -1;
  if (up) s->highlight = std::max<int64_t>(s->highlight - 1, 0);
  if (down && count) s->highlight = std::min<int64_t>(s->highlight + 1, count - 1);
  if ((up || down) && scroll) {
    float view = list_height;
    // Scrolls just far enough to show the highlighted row. With a view of 100 and highlight 7 the
    // row spans 140 to 160, so an offset of 0 becomes 60.
    float y = ROW_HEIGHT * (float)s->highlight;
    float offset = std::min(scroll->target[1], y);
    if (offset + view < y + ROW_HEIGHT) offset = y + ROW_HEIGHT - view;
    offset = std::clamp(offset, 0.0f, std::max(ROW_HEIGHT * (float)count - view, 0.0f));
    // Sets target and present offset together, so the list jumps with the key instead of gliding
    // after it.
    scroll->target[1] = scroll->offset[1] = offset;
  }
  float mouse[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  // Only a moving pointer takes the highlight; one resting on a row would otherwise undo each Up
  // or Down.
  bool moved = mouse[0] != s->mouse_previous[0] || mouse[1] != s->mouse_previous[1];
  s->mouse_previous[0] = mouse[0];
  s->mouse_previous[1] = mouse[1];
  for (int64_t p = 0; p < count; p++) {
    UI_ID row = ui_combo_row_id(ui, id, a.items[list[p].index]);
    if (moved && ui_hovered(ui, row)) s->highlight = p;
    if (ui->mouse_buttons.left_pressed && ui_pressed(ui, row)) chosen_position = p;
  }
  // Checked after the rows, so Enter on the highlight wins over a press in the same frame. An
  // empty list has nothing to choose and stays open.
  if (enter && count) chosen_position = s->highlight;
  if (chosen_position >= 0) {
    result.chosen_now = true;
    // Translates the row position into the item's index, which is what the caller knows.
    result.chosen = s->current = s->preview = list[chosen_position].index;
    s->highlight = 0;
    close();
  } else if (escape || (ui->mouse_buttons.left_pressed && !just_opened && !ui_mouse_over(ui, popup_id) &&
                                   !ui_mouse_over(ui, id))) {
    if (tab) tab->is_in_tab_navigation_mode = false;
    s->highlight = _position_of(list, count, s->current);
    // Leaving without a choice puts the preview back to the current item, and the result reports
    // that if it had moved.
    s->preview = s->current;
    close();
  } else if (count) {
    // The preview follows the highlight, so the caller can show an item before it is chosen.
    s->preview = list[s->highlight].index;
  }

  // A choice or a cancel above has already cleared `open`, so the popup is gone in that same
  // frame.
  if (s->open) {
    // The popup, over the field: the field shows through its first rows. It
    // starts flat and transparent, so that it grows open and fades in.
    float shown_height = just_opened ? 0 : popup_height;
    // A flipped popup keeps its lower edge on the field's and grows upwards, so its top depends on
    // the height shown.
    float y = s->flipped ? field_position[1] + field_size[1] - shown_height : field_position[1];
    UI_Block* popup = ui_widget_block(ui, popup_id, ui_size(UI_Size_Type::pixels, field_size[0]),
                                      ui_size(UI_Size_Type::pixels, shown_height),
                                      ui_block_hittest | ui_block_reset_clip_by_parents | ui_block_clip_children,
                                      UI_Layout_Direction::vertical, 0);
    popup->root_order = a.layer;
    popup->layout.position[0] = {UI_Position_Type::absolute, field_position[0], false};
    popup->layout.position[1] = {UI_Position_Type::absolute, y, false};
    // Clears the alpha byte and keeps the colour, so the frame fades in without shifting its hue.
    popup->style.colors[(int)UI_Color_Type::frame] =
        just_opened ? t.palette.color_frame_highlight & 0xFFFFFF00u : t.palette.color_frame_highlight;
    popup->style.frame_thickness = t.frame_thickness_default;
    for (UI_Half& r : popup->style.corner_roundness) r = t.corner_roundness_default;
    popup->style.animation_flags = ui_animate_size | ui_animate_frame_color | ui_animate_position;
    // Size and position share one half-life, so that a flipped popup's moving top and growing
    // height keep in step.
    popup->style.animation_alphas[ui_alpha_size] = t.animation_half_lives[2];
    popup->style.animation_alphas[ui_alpha_frame_color] = t.animation_half_lives[2];
    popup->style.animation_alphas[ui_alpha_position] = t.animation_half_lives[2];
    ui_parent_push(ui, popup);
    // Leaves the field visible through the popup and catches clicks on it, which the toggle reads
    // in the next frame.
    auto spacer = [&] {
      ui_widget_block(ui, spacer_id, ui_size(UI_Size_Type::fill, 1),
                      ui_size(UI_Size_Type::pixels, std::max(field_size[1] - 2, 0.0f)), ui_block_hittest,
                      UI_Layout_Direction::horizontal, 0);
    };
    auto filter = [&] {
      // Draws with the arguments and result of the processing done earlier; the keys are not
      // handled a second time.
      if (filter_edit) ui_render_text_edit(w, filter_edit, filter_args, filter_result);
    };
    auto rows = [&] {
      UI_Scroll_View_Args sa = {};
      sa.size[0] = ui_size(UI_Size_Type::fill, 1);
      sa.size[1] = ui_size(UI_Size_Type::pixels, list_height);
      sa.axis_enabled[1] = true;
      sa.direction = UI_Layout_Direction::vertical;
      // An unlimited list shows every row at once, so it has no use for the wheel.
      sa.wheel = !(a.flags & ui_combo_unlimited);
      sa.smooth = 1;
      sa.wheel_step = 3 * ROW_HEIGHT;
      sa.smoothing = t.animation_half_lives[2];
      sa.wheel_in_popup = true;
      ui_scrollview_begin(w, list_id, sa);
      // As tall as its rows, so it can exceed the scroll view, which shows a part of it.
      UI_Block* back = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 0), 0,
                                       UI_Layout_Direction::vertical, t.palette.color_background_0);
      for (UI_Half& r : back->style.corner_roundness) r = t.corner_roundness_default;
      ui_parent_push(ui, back);
      for (int64_t p = 0; p < count; p++) {
        const char* item = a.items[list[p].index] ? a.items[list[p].index] : "";
        // The ID must be made the same way as in the hit test above, or hovering and presses would
        // miss the rows.
        UI_Block* row = ui_widget_block(ui, ui_combo_row_id(ui, id, item), ui_size(UI_Size_Type::fill, 1),
                                        ui_size(UI_Size_Type::pixels, ROW_HEIGHT), ui_block_hittest,
                                        UI_Layout_Direction::horizontal, p == s->highlight ? t.background_tints[1] : 0);
        row->layout.align[1] = UI_Align::center;
        row->layout.margin[0] = row->layout.margin[1] = 8;
        row->style.animation_flags = ui_animate_color;
        row->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[0];
        ui_parent_push(ui, row);
        ui_text(ui, t.fonts[(int)UI_Font_Style::regular], t.palette.color_text_0, item, (int64_t)std::strlen(item),
                ROW_FONT_SIZE, UI_Text_Options{});
        ui_parent_pop(ui);
      }
      ui_parent_pop(ui);
      ui_scrollview_end(w);
    };
    // The spacer has to lie on the field, at the bottom of a flipped popup and at the top
    // otherwise. The filter stays next to it both ways.
    if (s->flipped) {
      rows();
      filter();
      spacer();
    } else {
      spacer();
      filter();
      rows();
    }
    ui_parent_pop(ui);
  }
  ui_parent_pop(ui);

  // Covers choosing, cancelling and moving the highlight alike, because it compares with the value
  // saved at the start of the call.
  result.preview = s->preview != s->preview_previous ? s->preview : -1;
  return result;
}
