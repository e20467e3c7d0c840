/*
 * Holds the application menus as a tree of entries, draws the open part of it in the title bar
 * each frame, and turns a chosen row into a queued action, a window request or the About box. The
 * tree is built once into `app->editor.menu_bar`, together with the flat form the script side
 * reads. Opening a menu or submenu copies its entries into `levels`, so folders are read at the
 * moment of opening and the open rows stay fixed until that level is closed. In a frame,
 * `menu_bar_build` handles the titles, then Escape and outside presses, then the dropdowns from
 * the outermost inwards, and acts on a choice last, because closing the menu empties the lists the
 * rows were drawn from.
 */
#include "src/dynamic/frontend/menu_bar.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/ui/text.h"
#include "lib/ui/widgets/key_binding.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/main.h"
#include "src/dynamic/project/autosave.h"
#include "src/dynamic/translate.h"

namespace {

using MK = Menu_Item_Kind;
using A = Action_Type;

// Level n is placed at 60 + n, so a submenu has a higher order than the dropdown it hangs from;
// the About box takes 80.
constexpr int32_t DROPDOWN_ROOT_ORDER = 60;
constexpr float DROPDOWN_MIN_WIDTH = 220;
constexpr float TITLE_MARGIN = 8;
// Deeper autosave folders than this are not listed (a tree that deep is no
// autosave folder the editor wrote).
constexpr int DIRECTORY_DEPTH_MAX = 16;

// `title` is a message identifier; null for none.
Menu_Item _menu_entry(MK kind, const char* title = nullptr) {
  // The braces zero the action, the time, the flags and both pointers. Entries of other kinds
  // therefore hold action value 0 as well, so `kind` must be tested before `action` is used. A
  // null title is skipped because a std::string cannot be assigned from a null pointer.
  Menu_Item m{};
  m.kind = kind;
  if (title) m.title = title;
  return m;
}

// The title stays empty on purpose: `menu_item_title` then looks it up in the action table when
// the row is drawn.
Menu_Item _action(A action) {
  Menu_Item m = _menu_entry(MK::action);
  m.action = action;
  return m;
}

Menu_Item _menu_tree(MK kind, const char* title, std::vector<Menu_Item> children) {
  Menu_Item m = _menu_entry(kind, title);
  m.children = std::move(children);
  return m;
}

// `children` stays empty here; `_submenu_items` calls `populate` at opening instead. Code that
// walks `children` directly, as `_script_tree` does, sees such a submenu as having none.
Menu_Item _menu_dynamic(const char* title, Menu_Populate populate) {
  Menu_Item m = _menu_entry(MK::submenu, title);
  m.populate = populate;
  return m;
}

// What a filled submenu shows, greyed, when it finds nothing.
Menu_Item _menu_empty_text(Menu_Item m, const char* empty_text) {
  // The pointer is stored, not the text, so it must outlive the entry; the callers here pass
  // string literals.
  m.empty_text = empty_text;
  return m;
}

bool _is_submenu(const Menu_Item& m) {
  return m.kind == MK::submenu || m.kind == MK::help_submenu || m.kind == MK::window_submenu;
}

// Kinds that have no place on Linux (hiding the application, arranging all
// windows in front) are never shown.
bool _shown(const Menu_Item& m) {
  // Applied when a submenu's entries are gathered, not when the tree is built, so these kinds
  // remain in the bar's data and in the script side's form of it.
  return m.kind != MK::hide && m.kind != MK::hide_others && m.kind != MK::show_all && m.kind != MK::bring_all_to_front;
}

// Both kinds are drawn as the same thin line; a section's title is not drawn.
bool _is_line(const Menu_Item& m) { return m.kind == MK::separator || m.kind == MK::section; }

// What a submenu shows when it opens: its children, or what `populate`
// finds, or its disabled empty text.
std::vector<Menu_Item> _submenu_items(App_State* app, const Menu_Item& m) {
  // `populate` wins over `children` when it is set. The result is a separate list that the caller
  // may keep.
  std::vector<Menu_Item> items = m.populate ? m.populate(app) : m.children;
  // Filtering comes before the empty test, so a submenu left with nothing but hidden kinds also
  // gets its empty text.
  std::erase_if(items, [](const Menu_Item& i) { return !_shown(i); });
  if (items.empty() && m.empty_text) {
    // An ordinary action entry in form, but the placeholder flag makes `_enabled` grey it and
    // `menu_item_choose` ignore it, so its zero action is not queued.
    Menu_Item empty = _menu_entry(MK::action, m.empty_text);
    empty.placeholder = true;
    items.push_back(std::move(empty));
  }
  return items;
}

bool _enabled(App_State* app, const Menu_Item& m) {
  if (m.placeholder || _is_line(m)) return false;
  // Submenus, window requests, About and Quit have no test of their own and count as enabled.
  if (m.kind != MK::action) return true;
  // An entry with a path is asked about with that path, the same one `menu_item_choose` queues it
  // with.
  Action_Params p = m.path.empty() ? action_params_none() : action_params_path(m.path.data(), (int64_t)m.path.size());
  return menu_item_enabled(app, m.action, p);
}

// Depth first: a submenu's children are finished and parked in `levels` before the submenu itself
// is added to `out`. The script side reads through the results, so neither the item tree nor
// `levels` may be changed while they are in use.
void _script_tree(const std::vector<Menu_Item>& items, std::vector<std::vector<Script_Menu_Item>>* levels,
                  std::vector<Script_Menu_Item>* out) {
  for (const Menu_Item& m : items) {
    Script_Menu_Item s{Script_Menu_Kind::other, m.title.c_str(), (int64_t)m.action, {}};
    if (m.kind == MK::action) s.kind = Script_Menu_Kind::action;
    if (_is_submenu(m)) {
      s.kind = Script_Menu_Kind::submenu;
      std::vector<Script_Menu_Item> children;
      _script_tree(m.children, levels, &children);
      levels->push_back(std::move(children));  // the moved buffer keeps its address
      s.children = levels->back();
    }
    out->push_back(s);
  }
}

// Seconds are widened to 64 bits before the multiplication, so it cannot overflow a narrower time
// type. For example, 2 s and 5 ns give 2000000005.
int64_t _mtime_ns(const struct stat& st) { return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec; }

// Device and inode together identify a folder whichever path led to it; comparing path texts would
// miss a folder reached again through a symbolic link.
struct Dir_Key {
  dev_t dev;
  ino_t ino;
};

// `chain` holds the folders from the root down to the parent of `folder`. This folder is added
// after the tests that can refuse it and removed at the end, so each way out leaves the chain as
// it was found. An unreadable, refused or empty folder gives no entries and a `newest` of 0.
std::vector<Menu_Item> _directory_items(const std::string& folder, std::vector<Dir_Key>* chain, int64_t* newest) {
  *newest = 0;
  std::vector<Menu_Item> items;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return items;
  struct stat self = {};
  // The identity is taken from the opened folder itself, so it belongs to what is about to be
  // read. The root arrives with a chain of 0 and a chain of 16 is refused, so the root and 15
  // levels below it are listed.
  if (fstat(dirfd(dir), &self) != 0 || chain->size() >= DIRECTORY_DEPTH_MAX) {
    closedir(dir);
    return items;
  }
  for (const Dir_Key& k : *chain) {
    if (k.dev == self.st_dev && k.ino == self.st_ino) {  // a link back into the tree
      closedir(dir);
      return items;
    }
  }
  chain->push_back({self.st_dev, self.st_ino});
  while (const dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // ".." must be skipped by name: the parent of the root folder is not in the chain, so the loop
    // test would not stop the listing from climbing out.
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st = {};
    // `stat` follows links, so a link to a file or folder is treated as its target.
    if (stat(path.c_str(), &st) != 0) continue;  // a dangling link
    if (S_ISDIR(st.st_mode)) {
      int64_t inner = 0;
      std::vector<Menu_Item> children = _directory_items(path, chain, &inner);
      // Drops folders without a project file anywhere below them, and those the call refused for
      // depth or as a loop.
      if (children.empty()) continue;
      Menu_Item m = _menu_entry(MK::submenu);
      m.title = autosave_display_name(name);
      m.children = std::move(children);
      // A folder carries the time of its newest file, so it sorts among its siblings by its latest
      // autosave and not by its own modification time.
      m.time_ns = inner;
      m.verbatim = true;
      items.push_back(std::move(m));
    } else if (S_ISREG(st.st_mode) && name.size() > 6 && name.ends_with(".tarno")) {
      // The size test above leaves out a file named just ".tarno", which has no stem to show.
      Menu_Item m = _action(A::load_from_platform);
      m.title = autosave_display_name(name);
      m.path = path;
      m.time_ns = _mtime_ns(st);
      m.verbatim = true;
      items.push_back(std::move(m));
    }
  }
  closedir(dir);
  // Only ancestors belong in the chain. With this folder removed, a sibling link to it is listed
  // again, which is harmless because it does not loop.
  chain->pop_back();
  // Newest first; entries of equal time go by title downwards, so "b" comes before "a". The first
  // entry then has the newest time, which is what is handed up to the parent folder.
  std::stable_sort(items.begin(), items.end(), [](const Menu_Item& a, const Menu_Item& b) {
    return a.time_ns != b.time_ns ? a.time_ns > b.time_ns : a.title > b.title;
  });
  *newest = items.empty() ? 0 : items[0].time_ns;
  return items;
}

const UI_Widget_Theme& _bar_theme(App_State* app) { return *app->ui_style; }

UI_Block* _bar_text(App_State* app, const std::string& text, UI_Color color) {
  return ui_text(&app->ui, _bar_theme(app).fonts[(int)UI_Font_Style::regular], color, text.data(),
                 (int64_t)text.size(), MENU_ITEM_TEXT_SIZE - 1, UI_Text_Options{});
}

// Must use the same font and size as `_bar_text`, or the dropdown width computed from it would not
// fit the drawn text.
float _text_width(App_State* app, const std::string& text) {
  float size[2] = {};
  ui_text_width(&app->ui, _bar_theme(app).fonts[(int)UI_Font_Style::regular], text.data(), (int64_t)text.size(),
                MENU_ITEM_TEXT_SIZE - 1, size);
  return size[0];
}

Menu_Bar_State* _state(App_State* app) { return &app->editor.menu_bar; }

// The bar lives in the main window only, so its identities are that
// window's whatever window is current when they are asked for.
UI_ID _main_window_id(const char* name, int length) {
  return ui_id_mix(ui_id_hash(name, length, (uint32_t)UI_ID_SEED), MAIN_WINDOW_UI_ID);
}

void _open_menu(App_State* app, int64_t index) {
  Menu_Bar_State* s = _state(app);
  // Stored as index + 1 so that 0 can mean closed: the first menu is 1.
  s->open_menu = index + 1;
  s->levels.clear();
  s->levels.push_back({_submenu_items(app, s->bar[(size_t)index]), -1});
}

// Opens the submenu of `row` at `level` (filling it now), or closes deeper
// levels for a row without one.
void _hover_row(App_State* app, int64_t level, int64_t row) {
  Menu_Bar_State* s = _state(app);
  Menu_Open_Level& l = s->levels[(size_t)level];
  // The pointer resting on an open row comes here each frame. Returning keeps the deeper levels
  // open and avoids filling the submenu, and so reading the autosave folders, again and again.
  if (l.open_row == row) return;
  // The deeper levels belong to the row that was open before, so they go first, whether or not the
  // new row has a submenu.
  s->levels.resize((size_t)level + 1);
  const Menu_Item& m = s->levels[(size_t)level].items[(size_t)row];
  if (!_is_submenu(m)) {
    s->levels[(size_t)level].open_row = -1;
    return;
  }
  std::vector<Menu_Item> items = _submenu_items(app, m);
  // `open_row` and the level after it are set together: a level with an open row is followed by
  // that row's entries.
  s->levels[(size_t)level].open_row = row;
  s->levels.push_back({std::move(items), -1});
}

// One dropdown; returns the chosen item's level and row through `chosen`.
void _dropdown(App_State* app, int64_t level, float x, float y, int64_t chosen[2]) {
  Menu_Bar_State* s = _state(app);
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& t = _bar_theme(app);
  const std::vector<Menu_Item>& items = s->levels[(size_t)level].items;

  // Texts are gathered for lines as well, so that `titles[i]` and `chords[i]` match `items[i]`.
  // This pass comes first because the block needs its width when it is made.
  std::vector<std::string> titles, chords;
  float width = DROPDOWN_MIN_WIDTH;
  for (const Menu_Item& m : items) {
    titles.push_back(menu_item_title(app, m));
    chords.push_back(menu_item_chord_text(app, m));
    // A title 150 wide with a chord 40 wide asks for 150 + 24 + 40 + 24 + 2 = 240 plus both
    // margins, which exceeds the minimum of 220.
    float w = _text_width(app, titles.back()) + 2 * MENU_ITEM_MARGIN + 24;
    if (!chords.back().empty()) w += _text_width(app, chords.back()) + 24;
    width = std::max(width, w + 2);
  }
  UI_Block* root = menu_popup_block(app, menu_bar_dropdown_id(app, level), width, x, y,
                                   DROPDOWN_ROOT_ORDER + (int32_t)level);
  ui_parent_push(ui, root);
  int64_t hovered = -1;
  for (size_t i = 0; i < items.size(); i++) {
    const Menu_Item& m = items[i];
    if (_is_line(m)) {
      UI_Block* line = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, 9), 0,
                                       UI_Layout_Direction::vertical, 0);
      line->layout.align[1] = UI_Align::center;
      line->layout.margin[0] = MENU_ITEM_MARGIN;
      ui_parent_push(ui, line);
      ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, 1), 0,
                      UI_Layout_Direction::horizontal, t.background_tints[2]);
      ui_parent_pop(ui);
      continue;
    }
    UI_ID id = menu_bar_row_id(app, level, (int64_t)i);
    bool enabled = _enabled(app, m);
    // Keeps the row lit while the pointer is in the submenu that hangs from it.
    bool open = s->levels[(size_t)level].open_row == (int64_t)i;
    UI_Color fill = enabled && (ui_hovered(ui, id) || open) ? t.background_tints[1] : 0;
    // A disabled row gets no hit test flag, so it takes neither hover nor click.
    UI_Block* row = ui_widget_block(ui, id, ui_size(UI_Size_Type::fill, 1),
                                    ui_size(UI_Size_Type::pixels, MENU_ITEM_ROW_HEIGHT + 2),
                                    enabled ? (uint32_t)ui_block_hittest : 0u, UI_Layout_Direction::horizontal, fill);
    row->layout.align[1] = UI_Align::center;
    row->layout.margin[0] = MENU_ITEM_MARGIN;
    for (UI_Half& r : row->style.corner_roundness) r = 4;
    ui_parent_push(ui, row);
    _bar_text(app, titles[i], enabled ? t.palette.color_text_0 : t.text_dimmed[2]);
    // An empty block that fills the spare width and so pushes the chord and the submenu mark to
    // the right edge.
    ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, 1), 0,
                    UI_Layout_Direction::horizontal, 0);
    if (!chords[i].empty()) _bar_text(app, chords[i], t.text_dimmed[1]);
    if (_is_submenu(m)) _bar_text(app, "\xE2\x80\xBA", t.text_dimmed[1]);  // a right-pointing angle
    ui_parent_pop(ui);
    // Disabled rows and lines are left out, so passing over them does not close a submenu that is
    // open.
    if (enabled && ui_hovered(ui, id)) hovered = (int64_t)i;
    // Clicking a submenu row chooses nothing, as hovering has already opened it. The choice is
    // only noted here; the caller acts on it after the levels are drawn.
    if (enabled && !_is_submenu(m) && ui_clicked(ui, id)) {
      chosen[0] = level;
      chosen[1] = (int64_t)i;
    }
  }
  ui_parent_pop(ui);
  // After the rows: opening a submenu changes the levels they were read from.
  if (hovered >= 0) _hover_row(app, level, hovered);
}

// The About box: the program's name, version and build.
void _about(App_State* app) {
  Menu_Bar_State* s = _state(app);
  UI_Context* ui = &app->ui;
  const UI_Window* w = ui_window_current(ui);
  if (!s->about_open || !w) return;
  const UI_Widget_Theme& t = _bar_theme(app);
  UI_ID id = _main_window_id("menu_bar_about", 14);
  float scale = w->dpi_scale > 0 ? w->dpi_scale : 1;
  float size[2] = {320, 120};
  UI_Block* box = ui_widget_block(ui, id, ui_size(UI_Size_Type::pixels, size[0]), ui_size(UI_Size_Type::pixels, size[1]),
                                  ui_block_hittest, UI_Layout_Direction::vertical, 0);
  box->style = popup_style_make(app, true);
  box->root_order = DROPDOWN_ROOT_ORDER + 20;
  box->layout.align[0] = box->layout.align[1] = UI_Align::center;
  // The window size is divided by the scale to get logical units. A window of 2560 by 1440 at
  // scale 2 puts the box at 1280 / 2 - 160 = 480 across and 720 / 3 - 60 = 180 down. The lower
  // bound of 0 keeps its top left corner inside a small window.
  box->layout.position[0] = {UI_Position_Type::absolute, std::max(0.0f, w->size[0] / scale / 2 - size[0] / 2), false};
  box->layout.position[1] = {UI_Position_Type::absolute, std::max(0.0f, w->size[1] / scale / 3 - size[1] / 2), false};
  ui_parent_push(ui, box);
  ui_text(ui, t.fonts[(int)UI_Font_Style::regular_bold], t.palette.color_text_0, app->platform->desc.display_name.data(),
          (int64_t)app->platform->desc.display_name.size(), 20, UI_Text_Options{});
  _bar_text(app, tr_format("Version %s", std::string(APP_VERSION)), t.text_dimmed[0]);
  _bar_text(app, tr_format("Build %s", std::string(APP_BUILD_ID)), t.text_dimmed[1]);
  ui_parent_pop(ui);
  bool escape = ui_key_went_down(&app->widgets, Key::esc);
  if (escape) ui_key_consume(&app->widgets, Key::esc);
  // Tested after the box is built, so the box is still shown in the frame that closes it.
  if (escape || (ui->mouse_buttons.left_pressed && !ui_mouse_over(ui, id))) s->about_open = false;
}

}  // namespace

// Titles are message identifiers, translated when drawn. Positions matter: a menu's index here is
// what `open_menu` and the title identities are made from.
std::vector<Menu_Item> menu_bar_make() {
  std::vector<Menu_Item> bar;
  bar.push_back(_menu_tree(MK::submenu, nullptr,  // the application menu
                      {_menu_entry(MK::about, "About Tarno"), _action(A::show_third_party_licenses), _menu_entry(MK::separator),
                       _menu_entry(MK::hide, "Hide Tarno"), _menu_entry(MK::hide_others, "Hide Others"),
                       _menu_entry(MK::show_all, "Show All"), _menu_entry(MK::separator), _menu_entry(MK::quit, "Quit Tarno")}));
  bar.push_back(_menu_tree(MK::submenu, "File",
                      {_menu_entry(MK::section, "Project"), _action(A::clear_project), _action(A::save), _action(A::save_as),
                       _action(A::load), _action(A::load_recent),
                       _menu_empty_text(_menu_dynamic("Load recent project", recent_projects_populate),
                                        "No recent projects"),
                       _menu_empty_text(_menu_dynamic("Load autosave", autosave_items_populate), "No autosaves"),
                       _menu_entry(MK::section, "Import"), _action(A::import_media), _action(A::import_image_sequence),
                       _action(A::copy_media_to_project), _action(A::import_xml_timeline),
                       _menu_entry(MK::section, "Export"), _action(A::render_start), _action(A::render_toggle_pause),
                       _action(A::render_cancel), _action(A::render_rewind_playhead),
                       _action(A::export_xml_timeline)}));
  bar.push_back(_menu_tree(MK::submenu, "Edit",
                      {_action(A::copy), _action(A::paste), _action(A::copy_to_buffer), _action(A::paste_from_buffer),
                       _action(A::undo), _action(A::redo), _action(A::show_settings)}));
  bar.push_back(_menu_tree(MK::submenu, "View",
                      {_action(A::toggle_command_palette), _menu_entry(MK::fullscreen, "Enter Full Screen")}));
  bar.push_back(_menu_tree(MK::window_submenu, "Window",
                      {_menu_entry(MK::minimize, "Minimize"), _menu_entry(MK::zoom, "Zoom"), _menu_entry(MK::separator),
                       _menu_entry(MK::bring_all_to_front, "Bring All to Front")}));
  bar.push_back(_menu_tree(MK::help_submenu, "Help", {_action(A::open_documentation), _action(A::open_logs_folder)}));
  return bar;
}

void menu_bar_init(App_State* app) {
  Menu_Bar_State* s = _state(app);
  s->bar = menu_bar_make();
  s->script_levels.clear();
  s->script_bar.clear();
  // Built from the stored bar and not from a temporary, since the script entries refer to its
  // titles. `s->bar` must not be changed afterwards without running this again.
  _script_tree(s->bar, &s->script_levels, &s->script_bar);
  app->script_ctx.menu_bar = s->script_bar;
}

std::string menu_item_title(App_State* app, const Menu_Item& item) {
  // Tested first so that a project file named "Edit" is not translated like the menu of that name.
  if (item.verbatim) return item.title;
  // The range test guards the index into the action table.
  if (item.title.empty() && item.kind == MK::action && !item.placeholder && (int)item.action >= 0 && (int)item.action < ACTION_TYPE_COUNT) {
    const Action_Info& info = app->actions[(int)item.action];
    return info.title_count > 0 ? tr(info.titles[0]) : "";
  }
  if (item.title.empty() && _is_submenu(item)) return app->platform->desc.display_name;
  return tr(item.title.c_str());
}

std::string menu_item_chord_text(App_State* app, const Menu_Item& item) {
  // Fixed text, because `menu_bar_build` reads F11 itself and not through the action table.
  if (item.kind == MK::fullscreen) return "F11";
  // Quit is a kind of its own, so it borrows the chord of the quit action.
  Action_Type action = item.kind == MK::quit ? A::quit_application : item.action;
  // Entries with a path share one action, so a chord beside them would not tell which file it
  // loads.
  if ((item.kind != MK::action && item.kind != MK::quit) || item.placeholder || !item.path.empty() || (int)action < 0 ||
      (int)action >= ACTION_TYPE_COUNT) {
    return "";
  }
  const Action_Info& info = app->actions[(int)action];
  if (info.chord_count < 1 || !ui_key_short_name(key_chord_key(info.chords[0]))) return "";
  char text[64];
  int64_t n = ui_chord_text(info.chords[0].value, "", text, sizeof text);
  // A negative length would turn into a huge size, so it is raised to 0 and gives an empty text.
  return std::string(text, (size_t)std::max<int64_t>(n, 0));
}

// Changes little at once: actions go into the queue and window changes are requests. Kinds without
// an effect, such as submenus and lines, fall through to the redraw.
void menu_item_choose(App_State* app, const Menu_Item& item) {
  Platform_State* p = app->platform;
  Menu_Bar_State* s = _state(app);
  switch (item.kind) {
    case MK::action:
      if (item.placeholder) break;
      if (item.path.empty()) {
        push_action(app, item.action, action_params_none());
      } else {
        push_action_with_path(app, item.action, item.path.data(), (int64_t)item.path.size());
      }
      break;
    case MK::quit: push_action(app, A::quit_application, action_params_none()); break;
    case MK::about: s->about_open = true; break;
    case MK::minimize: platform_window_request(p, p->main_window, App_Message_Window_Minimize); break;
    case MK::zoom:
      if (!s->fullscreen) platform_window_request(p, p->main_window, App_Message_Window_Maximize_Toggle);
      break;
    case MK::fullscreen:
      // The state is flipped here and not read back from the window, so it tells what was last
      // asked for. Zoom relies on it to do nothing in full screen.
      s->fullscreen = !s->fullscreen;
      platform_window_set_fullscreen(p, p->main_window, s->fullscreen);
      break;
    default: break;
  }
  platform_request_redraw(p);
}

void menu_bar_close(App_State* app) {
  Menu_Bar_State* s = _state(app);
  s->open_menu = 0;
  // Destroys the open entries, so a reference into `levels` must not be used after this call.
  s->levels.clear();
}

// Drawing and the later queries for position and pointer both derive the identity from the index,
// so no block pointer has to be kept between frames. The row and dropdown identities work the same
// way.
int32_t menu_bar_title_id(App_State*, int64_t index) {
  char name[32];
  int n = std::snprintf(name, sizeof name, "menu_bar_title_%lld", (long long)index);
  return _main_window_id(name, n);
}

int32_t menu_bar_row_id(App_State*, int64_t level, int64_t row) {
  char name[48];
  int n = std::snprintf(name, sizeof name, "menu_bar_row_%lld_%lld", (long long)level, (long long)row);
  return _main_window_id(name, n);
}

int32_t menu_bar_dropdown_id(App_State*, int64_t level) {
  char name[40];
  int n = std::snprintf(name, sizeof name, "menu_bar_dropdown_%lld", (long long)level);
  return _main_window_id(name, n);
}

UI_Block* menu_bar_build(App_State* app, float height) {
  Menu_Bar_State* s = _state(app);
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& t = _bar_theme(app);
  if (s->bar.empty()) menu_bar_init(app);

  // Full screen is F11 wherever the pointer is, unless a text field types.
  if (app->widgets.input.focus_id == 0 && ui_key_went_down(&app->widgets, Key::F11)) {
    ui_key_consume(&app->widgets, Key::F11);
    // A temporary entry sends the key through the same code as the menu's own full screen row.
    menu_item_choose(app, _menu_entry(MK::fullscreen));
  }

  UI_Block* last = nullptr;
  bool over_bar = false;
  for (size_t i = 0; i < s->bar.size(); i++) {
    UI_ID id = menu_bar_title_id(app, (int64_t)i);
    // Read before the press is handled, so a press on the open title closes its menu and a press
    // on another one opens that.
    bool open = s->open_menu == (int64_t)i + 1;
    UI_Color fill = open ? t.background_tints[2] : ui_hovered(ui, id) ? t.background_tints[1] : 0;
    UI_Block* title = ui_widget_block(ui, id, ui_size(UI_Size_Type::children, 0), ui_size(UI_Size_Type::pixels, height - 6),
                                      ui_block_hittest, UI_Layout_Direction::horizontal, fill);
    title->layout.align[1] = UI_Align::center;
    title->layout.margin[0] = TITLE_MARGIN;
    for (UI_Half& r : title->style.corner_roundness) r = 4;
    ui_parent_push(ui, title);
    _bar_text(app, menu_item_title(app, s->bar[i]), t.palette.color_text_0);
    ui_parent_pop(ui);
    last = title;
    // Remembered for the test below, where a press on a title would otherwise count as a press
    // elsewhere and close the menu it has just opened.
    over_bar = over_bar || ui_mouse_over(ui, id);
    if (ui_pressed(ui, id)) {
      if (open) {
        menu_bar_close(app);
      } else {
        _open_menu(app, (int64_t)i);
      }
    } else if (s->open_menu && !open && ui_hovered(ui, id)) {
      _open_menu(app, (int64_t)i);  // hovering another title switches menus
    }
  }

  if (s->open_menu) {
    bool escape = ui_key_went_down(&app->widgets, Key::esc);
    if (escape) ui_key_consume(&app->widgets, Key::esc);
    bool over_dropdown = false;
    // The pointer may be over any open level, not just the deepest, so all of them are asked.
    for (size_t l = 0; l < s->levels.size(); l++) over_dropdown |= ui_mouse_over(ui, menu_bar_dropdown_id(app, (int64_t)l));
    if (escape || (ui->mouse_buttons.left_pressed && !over_bar && !over_dropdown)) menu_bar_close(app);
  }

  int64_t chosen[2] = {-1, -1};
  if (s->open_menu) {
    // Each dropdown hangs under its title, each submenu beside its row, as
    // they were placed in the last frame.
    float pos[2] = {}, size[2] = {};
    // A title at 40, 4 that is 24 high puts its dropdown at 40, 31.
    ui_block_logical_rect(ui, menu_bar_title_id(app, s->open_menu - 1), pos, size);
    float x = pos[0], y = pos[1] + size[1] + 3;
    // `_dropdown` can add or drop levels through `_hover_row`, so the size and the open row are
    // read anew on each round. A submenu opened by a row in this frame is therefore drawn in the
    // same frame.
    for (size_t l = 0; l < s->levels.size(); l++) {
      _dropdown(app, (int64_t)l, x, y, chosen);
      int64_t row = s->levels[l].open_row;
      if (row < 0) break;
      float drop[2] = {}, drop_size[2] = {}, r[2] = {}, r_size[2] = {};
      ui_block_logical_rect(ui, menu_bar_dropdown_id(app, (int64_t)l), drop, drop_size);
      ui_block_logical_rect(ui, menu_bar_row_id(app, (int64_t)l, row), r, r_size);
      // Overlaps the parent by 2: a dropdown at 40 that is 220 wide puts its submenu at 258.
      x = drop[0] + drop_size[0] - 2;
      y = r[1] - 1;
    }
  }
  if (chosen[0] >= 0) {
    // Must be a copy, since closing the menu destroys the list the entry is in.
    Menu_Item item = s->levels[(size_t)chosen[0]].items[(size_t)chosen[1]];
    menu_bar_close(app);
    menu_item_choose(app, item);
  }
  // Runs after the choice, so an About box asked for just now appears in this frame.
  _about(app);
  return last;
}

std::vector<Menu_Item> recent_projects_populate(App_State* app) {
  std::vector<Menu_Item> items;
  for (const std::string& path : app->config.recent_projects) {
    // Both kinds of slash end a folder name. "/work/cut.v2.tarno" becomes "cut.v2.tarno" and then
    // "cut.v2", because just the part from the last dot on is dropped.
    size_t slash = path.find_last_of("/\\");
    std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
    if (size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
    Menu_Item m = _action(A::load_from_platform);
    m.title = stem;
    m.path = path;
    m.verbatim = true;
    items.push_back(std::move(m));
  }
  return items;
}

std::vector<Menu_Item> autosave_items_populate(App_State* app) {
  std::string folder = app->config.autosave_dir;
  // A folder from the settings wins. Without one and without known default folders the list is
  // empty, and the submenu shows its empty text.
  if (folder.empty()) {
    if (!app->folders_ok) return {};
    folder = default_autosave_dir(&app->folders);
  }
  int64_t newest = 0;
  return directory_items(folder, &newest);
}

std::vector<Menu_Item> directory_items(const std::string& folder, int64_t* newest_ns) {
  std::vector<Dir_Key> chain;
  return _directory_items(folder, &chain, newest_ns);
}

std::string autosave_display_name(const std::string& name) {
  std::string_view stem = name;
  if (stem.ends_with(".tarno")) stem.remove_suffix(6);
  // The pattern must be confirmed first, since the code below reads pairs of characters at fixed
  // places up to the 17th.
  if (!datetime_stem_matches(stem)) return std::string(stem);
  const char* d = stem.data();
  char out[32];
  // Each "%.2s" takes two characters and the steps of 3 skip the separators: in
  // "24-05-01_13-45-10" offset 9 gives "13" and offset 15 gives "10". The fixed "20" puts the year
  // in this century, and the 21 characters fit the buffer.
  int n = std::snprintf(out, sizeof out, "20%.2s-%.2s-%.2s @ %.2s:%.2s:%.2s", d, d + 3, d + 6, d + 9, d + 12, d + 15);
  return std::string(out, (size_t)std::max(n, 0));
}
