#pragma once
// The application menus: the menu bar's `Menu_Item` trees as data, drawn as
// a row of menus in the title bar (a press opens a menu, hovering another
// title switches to it, Escape or a press elsewhere closes it). Two submenus
// are filled each time they open: the recent projects from the live
// settings and the autosaves from the autosave folder. A chosen entry goes
// the road of every other command: an action through the action queue, or a
// window request to the main thread. Application thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "src/dynamic/action/table.h"
#include "src/dynamic/scripting/scripting.h"

struct App_State;
struct UI_Block;

enum class Menu_Item_Kind : int8_t {
  action,
  separator,
  section,
  submenu,
  help_submenu,
  window_submenu,
  about,
  quit,
  hide,
  hide_others,
  show_all,
  minimize,
  zoom,
  fullscreen,
  bring_all_to_front,
};

struct Menu_Item;
using Menu_Populate = std::vector<Menu_Item> (*)(App_State* app);

struct Menu_Item {
  Menu_Item_Kind kind;
  std::string title;  // a message identifier; empty for an action: the action's first title
  Action_Type action;
  std::string path;   // handed to the action; an entry with a path shows no chord
  std::vector<Menu_Item> children;
  Menu_Populate populate;  // fills the submenu when it opens; may be null
  const char* empty_text;  // shown, disabled, when `populate` gives nothing
  int64_t time_ns;         // modification time of autosave entries (newest inside a folder)
  bool verbatim;           // a file name: shown as it is, never translated
  bool placeholder;        // a submenu's empty text: shown greyed, never chosen
};

// The open menus: level 0 is the open menu of the bar, each further level a
// submenu opened from a row of the level before.
struct Menu_Open_Level {
  std::vector<Menu_Item> items;
  int64_t open_row;  // the row whose submenu is the next level; -1 none
};

struct Menu_Bar_State {
  std::vector<Menu_Item> bar;
  // `keymap.list` reads the bar through these; they never change after init.
  std::vector<std::vector<Script_Menu_Item>> script_levels;
  std::vector<Script_Menu_Item> script_bar;
  int64_t open_menu;  // index in `bar` + 1; 0 when closed
  std::vector<Menu_Open_Level> levels;
  bool fullscreen;    // as last asked of the main window
  bool about_open;
};

// The bar's trees as data, in order (the application menu keeps its empty title).
std::vector<Menu_Item> menu_bar_make();
// Builds the bar into the state and hands it to the script server's key map.
void menu_bar_init(App_State* app);
// The menus in the current parent (the title bar row), `height` pixels high,
// their dropdowns above everything, and F11. Returns the last title's block.
UI_Block* menu_bar_build(App_State* app, float height);
// Shown text of an entry: its translated title, an action's first title,
// "Tarno" for the untitled application menu, or a file name as it is.
std::string menu_item_title(App_State* app, const Menu_Item& item);
// The current first chord of an action entry ("Ctrl+S"); "" for none.
std::string menu_item_chord_text(App_State* app, const Menu_Item& item);
// What choosing an entry does: queue its action, or ask the main window.
void menu_item_choose(App_State* app, const Menu_Item& item);
// Closes every open menu.
void menu_bar_close(App_State* app);

// Dynamic submenus.
std::vector<Menu_Item> recent_projects_populate(App_State* app);
std::vector<Menu_Item> autosave_items_populate(App_State* app);
// The ".tarno" files of a folder tree as entries, folders holding some as
// submenus, newest first; `newest_ns` gets the newest time (0 for none).
// Symbolic links are followed, but never into a folder already being
// listed, so a link loop ends.
std::vector<Menu_Item> directory_items(const std::string& folder, int64_t* newest_ns);
// "24-05-01_13-45-10.tarno" reads "2024-05-01 @ 13:45:10"; other names lose ".tarno".
std::string autosave_display_name(const std::string& name);
// The identity of the bar's title `index` and of row `row` at `level`.
int32_t menu_bar_title_id(App_State* app, int64_t index);
int32_t menu_bar_row_id(App_State* app, int64_t level, int64_t row);
int32_t menu_bar_dropdown_id(App_State* app, int64_t level);
