/*
 * Builds the main window's title bar anew each frame: logo and menus on the left, the project name
 * in the middle, and version, update notice, layout lock, layout combo and settings on the right.
 * title_bar_build calls the helpers in visual order, and each adds its blocks to the parent on top
 * of the stack, so every push needs its pop. Ids are hashed from fixed names, which lets a frame
 * ask for the rectangles and hover state of blocks laid out earlier. The combo keeps its state in
 * the editor between frames. Larger effects are handed on as popups, a layout request or an
 * action.
 */
#include "src/dynamic/frontend/title_bar.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "lib/ui/text.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/menu_bar.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

constexpr float NAME_SIZE = 16;
constexpr float VERSION_SIZE = 15;
constexpr UI_Color NAME_COLOR = 0xAAAAAAFFu;

// The bar lives in the main window only.
UI_ID _id(App_State*, const char* name) {
  // The app argument is not read, which is why _combo_row_id may pass null. The main window's id
  // is mixed in whatever window is current, so a name gives the same id each frame.
  return ui_id_mix(ui_id_hash(name, (int64_t)std::strlen(name), (uint32_t)UI_ID_SEED), MAIN_WINDOW_UI_ID);
}

// With `fill` set the width is ignored and the spacer stretches, pushing what follows towards the
// far end.
UI_Block* _title_spacer(App_State* app, float width, bool fill = false) {
  return ui_widget_block(&app->ui, 0, ui_size(fill ? UI_Size_Type::fill : UI_Size_Type::pixels, fill ? 1 : width),
                         ui_size(UI_Size_Type::pixels, 1), 0, UI_Layout_Direction::horizontal, 0);
}

// As wide as its children and as high as the bar, with the children centred vertically. It is
// returned without being pushed; the caller pushes and pops it.
UI_Block* _group(App_State* app, UI_ID id) {
  UI_Block* g = ui_widget_block(&app->ui, id, ui_size(UI_Size_Type::children, 0), ui_size(UI_Size_Type::fill, 1), 0,
                                UI_Layout_Direction::horizontal, 0);
  g->layout.align[1] = UI_Align::center;
  return g;
}

void _logo(App_State* app) {
  const UI_Widget_Theme& t = *app->ui_style;
  UI_Block* g = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::children, 0), ui_size(UI_Size_Type::children, 0), 0,
                                UI_Layout_Direction::vertical, 0);
  g->layout.align[0] = g->layout.align[1] = UI_Align::center;
  ui_parent_push(&app->ui, g);
  // An empty block 2 high above the glyph in the vertical stack, which sets the glyph slightly
  // below the centre.
  ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, 1), ui_size(UI_Size_Type::pixels, 2), 0,
                  UI_Layout_Direction::horizontal, 0);
  UI_Block* glyph = ui_icon_glyph(&app->ui, t, (uint32_t)UI_Icon::tarno_text_logo, t.palette.color_frame_highlight,
                                  false, 14);
  // Set on the block the icon helper returned: the flag turns the custom shader on and the id
  // picks it, so they belong together.
  glyph->layout.flags |= ui_block_custom_shader;
  glyph->custom_shader_id = 2;
  ui_parent_pop(&app->ui);
}

void _version(App_State* app) {
  const UI_Widget_Theme& t = *app->ui_style;
  int32_t mono = t.fonts[(int)UI_Font_Style::mono];
  // Sized by its texts, so the right group grows with a longer version or build id, and the room
  // left for the project name shrinks with it on a later frame.
  UI_Block* g = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::children, 0), ui_size(UI_Size_Type::fill, 1), 0,
                                UI_Layout_Direction::horizontal, 0);
  g->layout.align[0] = g->layout.align[1] = UI_Align::center;
  ui_parent_push(&app->ui, g);
  ui_text(&app->ui, mono, t.text_dimmed[0], APP_VERSION, (int64_t)std::strlen(APP_VERSION), VERSION_SIZE,
          UI_Text_Options{});
  _title_spacer(app, 5);
  // Built by appends: GCC 12 misreads a literal + string temporary here.
  std::string build = "\"";
  build += APP_BUILD_ID;
  build += '"';
  ui_text(&app->ui, mono, t.text_dimmed[2], build.data(), (int64_t)build.size(), VERSION_SIZE, UI_Text_Options{});
  _title_spacer(app, 5);
  ui_parent_pop(&app->ui);
}

// Shown from the offer until the update is installed or has failed; a click
// opens the update popup.
void _update_button(App_State* app) {
  // Read once into a local, so the test and the label below agree even if another thread changes
  // the status in between.
  Update_Status status = app->update_info.status.load(std::memory_order_acquire);
  // Relies on the order of the enum: statuses before `available` hide the button, those from it
  // onwards show it.
  if (status < Update_Status::available) return;
  const UI_Widget_Theme& t = *app->ui_style;
  // Any shown status other than failed or downloading reads as "Update available".
  const char* label = tr(status == Update_Status::failed        ? "Update failed"
                         : status == Update_Status::downloading ? TR_NOOP("Downloading update")
                                                                : TR_NOOP("Update available"));
  // The label is measured first, so the button fits it in any language: a text 90 wide gives a
  // button 102 wide.
  float size = 0.8f * VERSION_SIZE, measured[2] = {};
  ui_text_width(&app->ui, t.fonts[(int)UI_Font_Style::regular], label, (int64_t)std::strlen(label), size, measured);
  UI_Button_Args a = {};
  a.id = title_bar_update_id(app);
  a.label = label;
  a.font_size = size;
  a.width = measured[0] + 12;
  a.height = 14;
  a.style = UI_Button_Color_Style::highlight;
  a.hint = tr("A newer version is available. Click to update.");
  for (float& c : a.corners) c = -1;
  // The click only names the popup to open; the update itself is not started here.
  if (ui_button_standard(&app->widgets, a)) app->open_popup = (int64_t)Popup_Kind::update;
  _title_spacer(app, 5);
}

// A square button of the bar with an icon or a short label.
bool _square_button(App_State* app, UI_ID id, UI_Icon icon, const char* label, float size, float font_size,
                    UI_Button_Color_Style style, const char* hint) {
  // Value-initialised, so fields not set here keep their defaults. Both the label and the hint may
  // be null: the icon buttons pass no label, the delete button no hint.
  UI_Button_Args a = {};
  a.id = id;
  a.icon = icon;
  a.label = label;
  a.style = style;
  a.width = a.height = size;
  a.font_size = font_size;
  a.hint = hint;
  for (float& c : a.corners) c = -1;
  return ui_button_standard(&app->widgets, a);
}

bool _icon_button(App_State* app, UI_ID id, UI_Icon icon, const char* hint) {
  return _square_button(app, id, icon, nullptr, 20, 14, UI_Button_Color_Style::default_, hint);
}

// --- The layout combo -----------------------------------------------------------

constexpr float COMBO_WIDTH = 150;
// Also the height of the combo's field and of the name editor, so the field, the rows and the last
// line of the list match.
constexpr float COMBO_ROW_HEIGHT = 20;
// Limits the preset rows alone, 15 of them at 20 each; the blank strip at the top and the last
// line come on top of it.
constexpr float COMBO_LIST_MAX = 300;
constexpr int32_t COMBO_ROOT_ORDER = 200;
constexpr int64_t COMBO_NAME_MAX = 64;

// Made from the row's index, not the preset's name: after a new scan the same id may stand for
// another preset. The names are scanned when the list opens, so ids and names stay paired while it
// is open.
UI_ID _combo_row_id(int64_t i) { return ui_id_mix((uint32_t)i, _id(nullptr, "title_bar_layout_row")); }

// Ends naming as well as the list. The names are left in place, so a caller looping over them can
// close the combo midway.
void _combo_close(App_State* app) {
  Layout_Combo_State* s = &app->editor.layout_combo;
  s->open = s->naming = false;
  // Releases the focus when the name editor has it; otherwise it would stay on a field that is no
  // longer built.
  if (app->widgets.input.focus_id == title_bar_layout_name_id(app)) app->widgets.input.focus_id = 0;
}

// A row of the combo's list, lit while hovered, pushed as the parent.
void _combo_row_push(App_State* app, UI_ID id) {
  // The caller must pop the row. Hover is asked by id before the row is built, so the light
  // follows the layout of an earlier frame.
  UI_Context* ui = &app->ui;
  UI_Block* row = ui_widget_block(ui, id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, COMBO_ROW_HEIGHT),
                                  ui_block_hittest, UI_Layout_Direction::horizontal,
                                  ui_hovered(ui, id) ? app->ui_style->background_tints[2] : 0);
  row->layout.align[1] = UI_Align::center;
  row->layout.margin[0] = 8;
  ui_parent_push(ui, row);
}

UI_Block* _combo_text(App_State* app, const std::string& text, float size, UI_Color color) {
  const UI_Widget_Theme& t = *app->ui_style;
  return ui_text(&app->ui, t.fonts[(int)UI_Font_Style::regular], color, text.data(), (int64_t)text.size(), size,
                 UI_Text_Options{});
}

bool _combo_small_button(App_State* app, UI_ID id, const char* label, UI_Button_Color_Style style,
                         const char* hint) {
  // The letter stands in place of an icon, at 12 square, small enough to sit inside a row of 20.
  return _square_button(app, id, UI_Icon::none, label, 12, 11, style, hint);
}

// A typed name: saved at once, or asked about when the preset exists.
void _combo_name_commit(App_State* app, const char* typed) {
  // An empty or forbidden name returns early and leaves the editor open, so the user can go on
  // typing. Otherwise the name is saved or passed to the popup, and the combo closes either way.
  std::string name = layout_preset_name_trim(typed);
  if (name.empty()) return;
  if (name.find_first_of(LAYOUT_NAME_FORBIDDEN) != std::string::npos) {
    status_message_set(app, tr_format("A layout name cannot contain any of %s", std::string(LAYOUT_NAME_FORBIDDEN)).c_str());
    return;
  }
  std::string path;
  struct stat st;
  // A stat that succeeds means the file exists, and the popup then asks before anything is
  // overwritten. Every other outcome, including no path for the name, goes to layout_preset_save.
  if (layout_preset_path(app, name, &path) && ::stat(path.c_str(), &st) == 0) {
    popup_open_with_text(app, Popup_Kind::layout_overwrite, name);
  } else {
    layout_preset_save(app, name);
  }
  _combo_close(app);
}

// Builds the open list as a box of its own: a blank strip as high as the field, the scrolling
// presets, then one line that is either "+ New layout" or the name editor. A choice may close the
// combo halfway, so later parts test `open` again.
void _combo_list(App_State* app, const float field_position[2], const float field_size[2]) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& t = *app->ui_style;
  Layout_Combo_State* s = &app->editor.layout_combo;
  // Four presets take 80; twenty would take 400 and are held to 300, the rest being reached by
  // scrolling. With a field 20 high the box is then 340 in total.
  float rows = std::min(COMBO_ROW_HEIGHT * (float)s->names.size(), COMBO_LIST_MAX);
  UI_Block* box = ui_widget_block(ui, title_bar_layout_list_id(app), ui_size(UI_Size_Type::pixels, COMBO_WIDTH),
                                  ui_size(UI_Size_Type::pixels, rows + field_size[1] + COMBO_ROW_HEIGHT),
                                  ui_block_hittest | ui_block_clip_children, UI_Layout_Direction::vertical,
                                  t.palette.color_background_0);
  box->root_order = COMBO_ROOT_ORDER;
  // Placed absolutely at the field's own corner, so it takes no part in the bar's row although it
  // is built inside it.
  box->layout.position[0] = {UI_Position_Type::absolute, field_position[0], false};
  box->layout.position[1] = {UI_Position_Type::absolute, field_position[1], false};
  box->style.colors[(int)UI_Color_Type::frame] = t.palette.color_frame_highlight;
  box->style.frame_thickness = 1;
  for (UI_Half& c : box->style.corner_roundness) c = 5;
  ui_parent_push(ui, box);
  // The blank strip over the field's area, so that the first preset starts just below the field.
  ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 1), ui_size(UI_Size_Type::pixels, field_size[1]), 0,
                  UI_Layout_Direction::horizontal, 0);
  UI_Scroll_View_Args scroll = {};
  scroll.size[0] = ui_size(UI_Size_Type::fill, 1);
  scroll.size[1] = ui_size(UI_Size_Type::pixels, rows);
  scroll.axis_enabled[1] = true;
  scroll.direction = UI_Layout_Direction::vertical;
  scroll.wheel = true;
  // One wheel step moves three rows, 60.
  scroll.wheel_step = 3 * COMBO_ROW_HEIGHT;
  ui_scrollview_begin(&app->widgets, title_bar_layout_scroll_id(app), scroll);
  // A copy, so every row is compared with the same name even if saving changes the config during
  // the loop.
  std::string selected = app->config.layout_preset;
  for (int64_t i = 0; i < (int64_t)s->names.size(); i++) {
    const std::string name = s->names[(size_t)i];
    UI_ID row_id = _combo_row_id(i);
    _combo_row_push(app, row_id);
    _combo_text(app, name, 15, name == selected ? t.palette.color_frame_highlight : t.palette.color_text_0);
    _title_spacer(app, 0, true);
    bool acted = false;
    // The overwrite button belongs to the selected preset's row, so its id needs no row index,
    // unlike the delete button's.
    if (name == selected &&
        _combo_small_button(app, title_bar_layout_overwrite_id(app), "h", UI_Button_Color_Style::default_,
                            tr("Overwrite this layout with the current arrangement."))) {
      // The list stays open after an overwrite; `acted` just keeps the row from being chosen as
      // well.
      layout_preset_save(app, name);
      acted = true;
    }
    _title_spacer(app, 5);
    // The index is mixed in because each row has a delete button, and equal ids would make them
    // one widget.
    if (_combo_small_button(app, ui_id_mix((uint32_t)i, title_bar_layout_delete_id(app)), "x",
                            UI_Button_Color_Style::alert, nullptr)) {
      // Nothing is deleted here: the popup takes the name, which it needs because the combo closes
      // right after.
      popup_open_with_text(app, Popup_Kind::layout_delete, name);
      _combo_close(app);
      acted = true;
    }
    // The row is popped before the click test and the break, so the parent stack is balanced
    // however the loop ends.
    ui_parent_pop(ui);
    // A click on a small button lies inside the row too; without `acted` it would also request
    // that layout.
    if (!acted && ui_clicked(ui, row_id)) {
      // Records a request instead of changing the arrangement in the middle of building the bar.
      layout_preset_request_set(&app->layout_preset_request, name);
      _combo_close(app);
    }
    // Once closed, the remaining rows are skipped, but the scroll view is still ended and the box
    // popped below.
    if (!s->open) break;
  }
  ui_scrollview_end(&app->widgets);
  if (s->open && !s->naming) {
    UI_ID new_id = title_bar_layout_new_id(app);
    _combo_row_push(app, new_id);
    _combo_text(app, tr("+ New layout"), 15, t.text_dimmed[0]);
    ui_parent_pop(ui);
    if (ui_clicked(ui, new_id)) {
      // The editor takes this line's place from the next frame on, as this frame has already taken
      // the other branch.
      s->naming = true;
      if (UI_Text_Edit_Context* c = ui_text_edit_context_stored(&app->widgets, title_bar_layout_name_id(app))) {
        // The stored context outlives the editor, so the text of an earlier attempt is cleared
        // before it shows again.
        ui_text_edit_set_text(c, "", 0);
      }
    }
  } else if (s->open) {
    UI_Text_Edit_Context* c = ui_text_edit_context_stored(&app->widgets, title_bar_layout_name_id(app));
    if (c) {
      UI_Text_Edit_Args a = {};
      a.id = title_bar_layout_name_id(app);
      a.font = -1;
      a.width = -1;
      a.height = COMBO_ROW_HEIGHT;
      a.font_size = 15;
      a.max_length = COMBO_NAME_MAX;
      // Asks for the focus only while no widget has it: the field becomes ready to type in when it
      // appears, without taking the focus from another widget on later frames.
      a.flags = app->widgets.input.focus_id == 0 ? (uint32_t)ui_field_focus_now : 0u;
      UI_Text_Edit_Text_Result r = ui_text_edit_text(&app->widgets, c, nullptr, a);
      if (r.committed) _combo_name_commit(app, ui_text_edit_text_of(c));
    }
  }
  ui_parent_pop(ui);
}

// The field shows the selected preset ("Layout" for none, a "*" once the
// arrangement differs); a press opens the list of presets below it.
void _layout_combo(App_State* app) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& t = *app->ui_style;
  Layout_Combo_State* s = &app->editor.layout_combo;
  UI_ID field_id = title_bar_layout_combo_id(app);
  float position[2] = {}, size[2] = {};
  // Read before the field is built again, so this is the rectangle of an earlier layout; the list
  // is placed by it.
  ui_block_logical_rect(ui, field_id, position, size);
  // Fills the bar's height and centres the field in it, since the field is lower than the bar.
  UI_Block* group = ui_widget_block(ui, 0, ui_size(UI_Size_Type::children, 0), ui_size(UI_Size_Type::fill, 1), 0,
                                    UI_Layout_Direction::vertical, 0);
  group->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, group);
  UI_Block* field = ui_widget_block(ui, field_id, ui_size(UI_Size_Type::pixels, COMBO_WIDTH),
                                    ui_size(UI_Size_Type::pixels, COMBO_ROW_HEIGHT), ui_block_hittest | ui_block_clip_children,
                                    UI_Layout_Direction::horizontal,
                                    ui_pressed(ui, field_id)   ? t.std_pressed[0]
                                    : ui_hovered(ui, field_id) ? t.std_hover[0]
                                                               : t.palette.color_std_default[0]);
  field->layout.align[1] = UI_Align::center;
  field->layout.margin[0] = 6;
  for (UI_Half& c : field->style.corner_roundness) c = 5;
  ui_parent_push(ui, field);
  _combo_text(app, title_bar_layout_text(app), 14, t.palette.color_text_0);
  ui_parent_pop(ui);
  ui_parent_pop(ui);
  // A press toggles the list. The presets are scanned at each opening, so files added or removed
  // since then show up, but not while the list stays open.
  if (ui_pressed(ui, field_id)) {
    if (s->open) {
      _combo_close(app);
    } else {
      s->open = true;
      s->naming = false;
      s->names = layout_preset_scan(app);
    }
  }
  if (!s->open) return;
  _combo_list(app, position, size);
  // Looked at after the list is built, and consumed so that later code in the frame does not act
  // on the same key.
  bool escape = ui_key_went_down(&app->widgets, Key::esc);
  if (escape) ui_key_consume(&app->widgets, Key::esc);
  // A press on the field does not count as outside: it has just toggled the list, and counting it
  // would close the list in the frame that opened it.
  bool outside = ui->mouse_buttons.left_pressed && !ui_mouse_over(ui, field_id) &&
                 !ui_mouse_over(ui, title_bar_layout_list_id(app));
  // Tests `open` again because a choice in the list may already have closed the combo.
  if (s->open && (escape || outside)) _combo_close(app);
}

}  // namespace

// The modified flag counts only with a preset selected: "Mix" turns into "Mix *", while no preset
// reads "Layout" either way.
std::string title_bar_layout_text(const App_State* app) {
  const std::string& name = app->config.layout_preset;
  if (name.empty()) return tr("Layout");
  return app->layout_preset_modified ? name + " *" : name;
}

// These ids are computed from the names on each call, so other code can address a block without
// holding on to anything. The names must differ from one another, or two blocks would share an id.
int32_t title_bar_layout_combo_id(App_State* app) { return _id(app, "title_bar_layout_combo"); }
int32_t title_bar_layout_list_id(App_State* app) { return _id(app, "title_bar_layout_list"); }
int32_t title_bar_layout_scroll_id(App_State* app) { return _id(app, "title_bar_layout_scroll"); }
int32_t title_bar_layout_overwrite_id(App_State* app) { return _id(app, "title_bar_layout_overwrite"); }
// The base for the delete buttons; a row's actual id has its index mixed in.
int32_t title_bar_layout_delete_id(App_State* app) { return _id(app, "title_bar_layout_delete"); }
int32_t title_bar_layout_new_id(App_State* app) { return _id(app, "title_bar_layout_new"); }
int32_t title_bar_layout_name_id(App_State* app) { return _id(app, "title_bar_layout_name"); }
int32_t title_bar_layout_row_id(App_State*, int64_t index) { return _combo_row_id(index); }

int32_t title_bar_id(App_State* app) { return _id(app, "title_bar"); }
int32_t title_bar_left_group_id(App_State* app) { return _id(app, "title_bar_left"); }
int32_t title_bar_right_group_id(App_State* app) { return _id(app, "title_bar_right"); }
int32_t title_bar_name_id(App_State* app) { return _id(app, "title_bar_name"); }
int32_t title_bar_lock_id(App_State* app) { return _id(app, "title_bar_layout_lock"); }
int32_t title_bar_update_id(App_State* app) { return _id(app, "title_bar_update"); }
int32_t title_bar_settings_id(App_State* app) { return _id(app, "title_bar_settings"); }

// Shortens the name until it fits between the bounds and returns the text with its width and its
// offset in the bar. A name that fits comes back unchanged.
Title_Bar_Name title_bar_name_fit(UI_Context* ui, int32_t font, const std::string& name, float size,
                                  float bar_width, float left_bound, float right_bound) {
  // Crossed bounds, as in a very narrow window, count as no room at all.
  float available = std::max(right_bound - left_bound, 0.0f);
  float measured[2] = {};
  ui_text_width(ui, font, name.data(), (int64_t)name.size(), size, measured);
  Title_Bar_Name out{name, measured[0], 0};
  if (measured[0] > available) {
    float dots[2] = {};
    ui_text_width(ui, font, "...", 3, size, dots);
    // The longest prefix, cut between characters, that leaves room for the dots.
    int64_t keep = 0;
    for (int64_t i = 1; i <= (int64_t)name.size(); i++) {
      // In UTF-8 a byte of the form 10xxxxxx continues a character, so cutting before it would
      // split one. For a leading "é", two bytes long, length 1 is passed over and length 2 is
      // tried.
      if (i < (int64_t)name.size() && ((uint8_t)name[(size_t)i] & 0xC0) == 0x80) continue;
      float w = ui_text_width_until(ui, font, name.data(), (int64_t)name.size(), i, size);
      if (i == (int64_t)name.size()) w = measured[0];
      // Stops at the first prefix that is too wide. If the dots alone don't fit, `keep` stays 0
      // and the result is just "...".
      if (w > available - dots[0]) break;
      keep = i;
    }
    out.text = name.substr(0, (size_t)keep) + "...";
    // Measured again, since the offset needs the width of the shortened text.
    ui_text_width(ui, font, out.text.data(), (int64_t)out.text.size(), size, measured);
    out.width = measured[0];
  }
  float w = out.width;
  // Centred, then held between the bounds. In a bar of 1000, a text 200 wide wants 400; a right
  // bound of 500 moves it to 300, a left bound of 450 moves it to 450. If it is wider than the
  // room, the left bound wins.
  out.offset = std::min(std::max(bar_width / 2 - w / 2, left_bound), std::max(right_bound - w, left_bound));
  return out;
}

// Builds the bar under the current parent and returns the right group. That group is already
// popped, so a caller adding to it has to push it again.
UI_Block* title_bar_build(App_State* app, float height) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& t = *app->ui_style;
  const UI_Window* window = ui_window_current(ui);
  float scale = window && window->dpi_scale > 0 ? window->dpi_scale : 1;
  // Pixels to logical units, the measure of the rectangles below: 1600 pixels at scale 2 are 800.
  // With no current window the width is 0.
  float bar_width = window ? window->size[0] / scale : 0;

  UI_Block* bar = ui_widget_block(ui, title_bar_id(app), ui_size(UI_Size_Type::fill, 1),
                                  ui_size(UI_Size_Type::pixels, height), 0, UI_Layout_Direction::horizontal,
                                  t.background_shade);
  bar->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, bar);

  UI_ID left_id = title_bar_left_group_id(app), right_id = title_bar_right_group_id(app);
  // The menus are built while this group is the parent, so its width covers the logo and the menus
  // together.
  ui_parent_push(ui, _group(app, left_id));
  _title_spacer(app, 6);
  _logo(app);
  _title_spacer(app, 4);
  menu_bar_build(app, height);
  ui_parent_pop(ui);

  // The name sits centred in the window when there is room, else between
  // the two groups as they were last laid out.
  float left[2] = {}, left_size[2] = {}, right[2] = {}, right_size[2] = {}, origin[2] = {}, origin_size[2] = {};
  ui_block_logical_rect(ui, left_id, left, left_size);
  ui_block_logical_rect(ui, right_id, right, right_size);
  ui_block_logical_rect(ui, title_bar_id(app), origin, origin_size);
  // Measured from the bar's own left edge, since the rectangles are in window coordinates and the
  // offset is counted within the bar.
  float left_edge = left[0] - origin[0] + left_size[0];
  float l = left_edge + 8;
  // The 20 is the spacer at the bar's right end, outside the group, and the 8 a gap; a change to
  // that spacer has to be made here too. With a bar of 1280 and a group of 400, the name must end
  // by 852.
  float r = bar_width - right_size[0] - 20 - 8;
  std::string name = app->project.project_path.empty() ? std::string(tr("New project")) : [&] {
    const std::string& p = app->project.project_path;
    size_t slash = p.find_last_of('/');
    std::string stem = slash == std::string::npos ? p : p.substr(slash + 1);
    // Cuts the last extension only, so "song.v2.prj" shows as "song.v2"; a name whose single dot
    // comes first, like ".cfg", stays whole.
    if (size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
    return stem;
  }();
  int32_t font = t.fonts[(int)UI_Font_Style::regular];
  Title_Bar_Name fit = title_bar_name_fit(ui, font, name, NAME_SIZE, bar_width, l, r);
  // Turns the offset in the bar into a distance from the left group: offset 500 with the group
  // ending at 300 gives 200.
  _title_spacer(app, std::max(fit.offset - left_edge, 0.0f));
  UI_Block* text = ui_text(ui, font, NAME_COLOR, fit.text.data(), (int64_t)fit.text.size(), NAME_SIZE, UI_Text_Options{});
  text->id = title_bar_name_id(app);
  // Takes up the remaining width, so the right group ends at the bar's right side, before the last
  // spacer.
  _title_spacer(app, 0, true);

  UI_Block* right_group = _group(app, right_id);
  ui_parent_push(ui, right_group);
  _version(app);
  _update_button(app);
  // Read once, so the icon, the hint and the toggled value agree; the new state shows from the
  // next frame.
  bool locked = app->config.layout_locked;
  if (_icon_button(app, title_bar_lock_id(app), locked ? UI_Icon::lock_closed : UI_Icon::lock_open,
                   locked ? tr("Unlock the layout so panel dividers and tabs can be moved again.")
                          : tr("Lock the layout so panel dividers and tabs can't be moved."))) {
    app->config.layout_locked = !locked;
  }
  _title_spacer(app, 2);
  // Its field is part of this group's row, while the open list places itself and leaves the
  // group's width alone.
  _layout_combo(app);
  _title_spacer(app, 5);
  if (_icon_button(app, title_bar_settings_id(app), UI_Icon::gear, tr("Show Settings menu."))) {
    app->widgets.input.focus_id = 0;
    app->editor.keyboard_focus_id = 0;  // the action's gate reads the focus of this frame
    push_action(app, Action_Type::show_settings, action_params_none());
  }
  ui_parent_pop(ui);
  _title_spacer(app, 20);
  ui_parent_pop(ui);
  return right_group;
}
