/*
 * Turns the panel arrangement (tile tree, floating windows, panel pool) into CBOR bytes and back,
 * and manages the preset files in the layouts folder. Saving gathers the live state into a value
 * in a temporary arena, encodes it and replaces the file. Loading serves a pending request: it
 * decodes the file, checks it into a Layout_In and only then lets _apply tear down and rebuild the
 * live state. The encoding made at the last save or load stays in layout_preset_saved_bytes, and
 * layout_preset_process_modified compares a new encoding with it to tell whether the arrangement
 * has changed since.
 */
#include "src/dynamic/frontend/layout_presets.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "lib/platform/file_write.h"
#include "src/dynamic/main.h"
#include "src/dynamic/project/load.h"
#include "src/dynamic/translate.h"

#define LAYOUT_LOG(app, level, format, ...) LOG_AT((app)->logger, level, "[layout] " format, __VA_ARGS__)

namespace {

constexpr size_t LAYOUT_ARENA_RESERVE = size_t(512) << 20;
constexpr size_t LAYOUT_ARENA_COMMIT = size_t(64) << 10;
constexpr int32_t LAYOUT_WINDOW_MIN_WIDTH = 120;
constexpr int32_t LAYOUT_WINDOW_MIN_HEIGHT = 80;
constexpr int32_t LAYOUT_SCREENS_MAX = 16;
constexpr const char LAYOUT_WINDOW_ID_TEXT[] = "panel window saved";

// An arena that lives as long as one gather, encode or load.
struct Layout_Arena {
  Arena arena{};
  // Members initialize in declaration order, so `arena` has to stay above `ok`, whose initializer
  // sets it up.
  bool ok = arena_init(&arena, LAYOUT_ARENA_RESERVE, LAYOUT_ARENA_COMMIT);
  ~Layout_Arena() {
    if (ok) arena_destroy(&arena);
  }
};

// A tagged value is judged by what its tag wraps. Callers use this to pass over handles and root
// indexes of another kind instead of converting them to some number.
bool _is_unsigned(const Cbor_Value& v) {
  switch (cbor_untag(v).kind) {
    case Cbor_Kind::u8:
    case Cbor_Kind::u16:
    case Cbor_Kind::u32:
    case Cbor_Kind::u64:
    case Cbor_Kind::simple: return true;
    default: return false;
  }
}

// NaN goes to the lower bound, as every clamp of a loaded value does.
float _clamp_low(double v, float lo, float hi) {
  // The negated test is what catches NaN: `v < lo` would be false for it and let it through.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : (float)v;
}

// --- Gather ------------------------------------------------------------------

Cbor_Value _media_state(const Panel_State_Media& s, Arena* arena) {
  Cbor_Record column{arena, {}};
  std::vector<Cbor_Value> columns;
  int32_t count = std::clamp(s.table.column_count, 0, UI_TABLE_COLUMNS_MAX);
  for (int32_t i = 0; i < count; i++) {
    const UI_Table_Column& c = s.table.columns[i];
    // Columns are stored by name, and _media_restore looks the name up again, so a file does not
    // depend on the numeric column ids.
    const char* name = media_panel_column_name(c.id);
    column.add("name", cbor_text_borrowed(name ? name : ""));
    column.f("width", c.width);
    column.u("sort_dir", (uint64_t)c.sort_dir);
    column.i("sort_order", c.sort_order);
    columns.push_back(column.map());
  }
  Cbor_Record r{arena, {}};
  r.add("columns", cbor_array_of(columns, arena));
  // A negative count becomes 0 before the cast, which would otherwise turn -1 into a huge unsigned
  // number.
  r.u("pinned_count", (uint64_t)std::max<int64_t>(s.table.pinned_count, 0));
  return r.map();
}

// Stores the divider targets but not div_0 and div_1, so a divider that has not reached its target
// does not make the encoding differ. Zoom is left out too, and _timeline_restore gives it a fixed
// start value.
Cbor_Value _timeline_state(const Panel_State_Timeline& s, Arena* arena) {
  Cbor_Record r{arena, {}};
  r.f("sidebar_div", s.sidebar_div);
  r.f("div_0_target", s.div_0_target);
  r.f("div_1_target", s.div_1_target);
  r.u("effects_open", s.effects_open ? 1 : 0);
  r.u("effects_mode", (uint64_t)s.effects_mode);
  r.f("curve_split", s.curve_split);
  return r.map();
}

// The state map of the panels that keep one; absent for the others.
Cbor_Value _panel_state(const Tab_Panel& p, Arena* arena) {
  switch (p.state.tag) {
    case Panel_State_Tag::media: return _media_state(p.state.media, arena);
    case Panel_State_Tag::monitor: {
      Cbor_Record r{arena, {}};
      r.i("view_target", p.state.monitor.view_target);
      return r.map();
    }
    case Panel_State_Tag::timeline: return _timeline_state(p.state.timeline, arena);
    // layout_preset_gather sees the absent kind and writes no "state" key for such a panel.
    default: return Cbor_Value{};
  }
}

// --- Load: what the file holds, read and checked before anything changes ---

struct Layout_Node_In {
  // Links are positions in Layout_In::nodes, with 0 for none.
  uint64_t index, parent, next, previous, first, last;
  uint8_t direction;
  double fraction;
  uint64_t selected_tab;
  Cbor_Value tabs;  // tags looked through; absent or another kind holds no tab
};

struct Layout_Panel_In {
  int64_t slot;
  uint32_t generation;
  Panel_Type type;
  Cbor_Value state;  // absent when the entry has none
};

// The tabs, states and windows are still decoded values, so the arena they were decoded with has
// to outlive this struct; layout_preset_load keeps both until _apply has returned.
struct Layout_In {
  std::vector<Layout_Node_In> nodes;  // element 0 is the nil node
  std::vector<Layout_Panel_In> panels;
  Cbor_Value windows;
};

// Child lists that agree with the parent links, no cycle, every node reached
// from a node without parent: the tiling walks rely on it.
bool _tree_consistent(const std::vector<Layout_Node_In>& n, std::string* why) {
  // Expects links already checked to be within the vector, as _read_nodes does before calling;
  // they are used as indexes here without another test.
  size_t count = n.size();
  std::vector<uint8_t> listed(count);
  for (uint64_t p = 1; p < count; p++) {
    uint64_t previous = 0;
    // The `listed` test also ends the walk on a looping list. With links 2 -> 3 -> 2 the second
    // visit finds node 2 already listed and refuses the file.
    for (uint64_t c = n[p].first; c != 0; c = n[c].next) {
      if (listed[c] || n[c].parent != p || n[c].previous != previous) {
        *why = "node " + std::to_string(c) + " does not fit the child list of node " + std::to_string(p);
        return false;
      }
      listed[c] = 1;
      previous = c;
    }
    // A node without children leaves `previous` at 0, so its `last` has to be 0 as well.
    if (n[p].last != previous) {
      *why = "node " + std::to_string(p) + " names a last child its list does not end with";
      return false;
    }
  }
  std::vector<uint64_t> stack;
  for (uint64_t i = 1; i < count; i++) {
    // The walk above only checked nodes that some list names; this catches one that claims a
    // parent which does not list it.
    if (n[i].parent != 0 && !listed[i]) {
      *why = "node " + std::to_string(i) + " is missing from its parent's child list";
      return false;
    }
    if (n[i].parent == 0) {
      if (n[i].next != 0 || n[i].previous != 0) {
        *why = "root node " + std::to_string(i) + " has siblings";
        return false;
      }
      stack.push_back(i);
    }
  }
  // Every node is in at most one list, so a walk down from the roots reaches
  // each node once at most; a node it misses sits on a cycle.
  size_t reached = 0;
  while (!stack.empty()) {
    uint64_t i = stack.back();
    stack.pop_back();
    reached++;
    for (uint64_t c = n[i].first; c != 0; c = n[c].next) stack.push_back(c);
  }
  // Element 0 is the nil node and is not counted. If node 1 is a root while 2 and 3 are each
  // other's parent and only child, their lists pass the checks above, but the walk reaches 1 node
  // of 3.
  if (reached != count - 1) {
    *why = "the node links form a cycle";
    return false;
  }
  return true;
}

bool _read_nodes(const Cbor_Value& layout, Layout_In* in, std::string* why) {
  int64_t count = cbor_array_count(layout);
  if (count < 1) {
    *why = "\"layout\" is not an array with at least one tile";
    return false;
  }
  // One extra element for the nil node makes the first tile of the file node 1, so stored links
  // serve as vector positions unchanged.
  in->nodes.assign((size_t)count + 1, Layout_Node_In{});
  uint64_t limit = (uint64_t)count;
  int64_t i = 0;
  for (const Cbor_Value& e : cbor_items(layout)) {
    i++;
    Layout_Node_In& n = in->nodes[(size_t)i];
    n.index = cbor_get_u64(e, "index");
    n.parent = cbor_get_u64(e, "parent");
    n.next = cbor_get_u64(e, "next");
    n.previous = cbor_get_u64(e, "previous");
    n.first = cbor_get_u64(e, "first");
    n.last = cbor_get_u64(e, "last");
    // Only the low byte is kept, so 256 reads as 0. A byte that names no direction is not refused
    // here; _tiles_restore replaces it.
    n.direction = (uint8_t)(cbor_value_to_u64(cbor_map_get(e, "direction")) & 0xff);
    n.fraction = cbor_value_to_f64(cbor_map_get(e, "fraction"));
    n.selected_tab = cbor_get_u64(e, "selected_tab");
    n.tabs = cbor_map_get(e, "tabs");
    // This has to come before _tree_consistent, which follows the links. A link equal to the tile
    // count is still valid because the tiles are numbered from 1.
    for (uint64_t link : {n.index, n.parent, n.next, n.previous, n.first, n.last}) {
      if (link > limit) {
        *why = "tile " + std::to_string(i) + " links to node " + std::to_string(link) + " of " + std::to_string(count);
        return false;
      }
    }
    // Only NaN refuses the file. Infinite or out-of-range fractions pass and are clamped in
    // _tiles_restore.
    if (std::isnan(n.fraction)) {
      *why = "tile " + std::to_string(i) + " has no number as its fraction";
      return false;
    }
    // The stored index must match the position in the array, as the links refer to nodes by that
    // number.
    if (n.index != (uint64_t)i) {
      *why = "tile " + std::to_string(i) + " says it is node " + std::to_string(n.index);
      return false;
    }
  }
  return _tree_consistent(in->nodes, why);
}

// A malformed handle or an impossible slot skips just that panel, and its tabs are dropped later.
// An unknown kind refuses the whole file.
bool _read_panels(const Cbor_Value& panels, Layout_In* in, std::string* why) {
  for (const Cbor_Value& e : cbor_items(panels)) {
    Cbor_Value handle = cbor_map_get(e, "handle");
    if (!_is_unsigned(handle)) continue;
    uint32_t h = (uint32_t)cbor_value_to_u64(handle);
    // A handle carries the slot in its low 16 bits and the generation in the high 16: 0x00030005
    // is slot 5, generation 3.
    int64_t slot = h & 0xffff;
    if (slot < 1 || slot >= PANEL_POOL_SIZE) continue;
    uint64_t type = cbor_get_u64(e, "type");
    // The test takes the kinds as one unbroken range, so a kind added outside these two ends would
    // be refused until the bounds move with it.
    if (type < (uint64_t)Panel_Type::media || type > (uint64_t)Panel_Type::dev_debug_texture_inspector) {
      *why = "panel " + std::to_string(slot) + " is of unknown kind " + std::to_string(type);
      return false;
    }
    in->panels.push_back({slot, h >> 16, (Panel_Type)type, cbor_map_get(e, "state")});
  }
  return true;
}

// The checks of the whole file; false with the reason when it is refused.
bool _read_layout(const Cbor_Value& top, Layout_In* in, std::string* why) {
  const Cbor_Value& root = cbor_untag(top);
  if (root.kind != Cbor_Kind::map) {
    *why = "the file is not a map";
    return false;
  }
  if (!_read_nodes(cbor_map_get(root, "layout"), in, why)) return false;
  Cbor_Value panels = cbor_map_get(root, "panels");
  // Panels are required, while "panel_windows" may be missing: the layout then has no floating
  // windows.
  if (panels.kind == Cbor_Kind::absent) {
    *why = "the file has no \"panels\"";
    return false;
  }
  if (!_read_panels(panels, in, why)) return false;
  in->windows = cbor_map_get(root, "panel_windows");
  return true;
}

// --- Load: applying a checked file ------------------------------------------

void _media_restore(Panel_State_Media* s, const Cbor_Value& state) {
  // The defaults go in first and remain when the stored columns are not taken.
  media_panel_default_columns(&s->table);
  Cbor_Value columns = cbor_map_get(state, "columns");
  // Stored columns are taken all together or not at all. Requiring the exact count also bounds the
  // writes to `read` in the loop.
  bool take = cbor_array_count(columns) == MEDIA_PANEL_COLUMN_COUNT;
  UI_Table_Column read[MEDIA_PANEL_COLUMN_COUNT] = {};
  int32_t i = 0;
  for (const Cbor_Value& c : cbor_items(columns)) {
    if (!take) break;
    int32_t id = -1;
    if (c.kind == Cbor_Kind::map) {
      std::string_view name = cbor_get_text(c, "name");
      for (int32_t k = 0; k < MEDIA_PANEL_COLUMN_COUNT; k++) {
        if (name == media_panel_column_name(k)) id = k;
      }
    }
    // One unknown column name discards the order, widths and sorting of all stored columns.
    if (id < 0) {
      take = false;
      break;
    }
    uint64_t dir = cbor_value_to_u64(cbor_map_get(c, "sort_dir")) & 0xff;
    // A direction this table does not know sorts nothing.
    read[i++] = UI_Table_Column{id, cbor_value_to_f32(cbor_map_get(c, "width")), false,
                                dir <= (uint64_t)UI_Sort_Direction::descending ? (UI_Sort_Direction)dir
                                                                               : UI_Sort_Direction::none,
                                (int8_t)(cbor_get_i64(c, "sort_order") & 0xff)};
  }
  if (take) std::copy(read, read + MEDIA_PANEL_COLUMN_COUNT, s->table.columns);
  // The table pins no more columns than it has.
  s->table.pinned_count = (int64_t)std::min<uint64_t>(cbor_get_u64(state, "pinned_count"), MEDIA_PANEL_COLUMN_COUNT);
}

void _timeline_restore(Panel_State_Timeline* s, const Cbor_Value& state) {
  if (state.kind == Cbor_Kind::absent) return;  // the panel sets itself up
  s->sidebar_div = cbor_value_to_f32(cbor_map_get(state, "sidebar_div"));
  // The two dividers have different lower bounds: 0 becomes 0.05 for the first and stays 0 for the
  // second. A stored 1.2 becomes 0.95 for both.
  s->div_0_target = _clamp_low(cbor_value_to_f64(cbor_map_get(state, "div_0_target")), 0.05f, 0.95f);
  s->div_1_target = _clamp_low(cbor_value_to_f64(cbor_map_get(state, "div_1_target")), 0.0f, 0.95f);
  // Starting at the targets leaves the dividers no distance to travel after a load.
  s->div_0 = s->div_0_target;
  s->div_1 = s->div_1_target;
  s->effects_open = cbor_get_u64(state, "effects_open") != 0;
  uint64_t mode = cbor_get_u64(state, "effects_mode");
  s->effects_mode = mode <= (uint64_t)Effects_Section_Mode::both ? (Effects_Section_Mode)mode
                                                                   : Effects_Section_Mode::dope_sheet;
  // A file without this key gets the even split; a stored 0.9 becomes 0.8.
  s->curve_split = cbor_has(state, "curve_split")
                       ? _clamp_low(cbor_value_to_f64(cbor_map_get(state, "curve_split")), 0.2f, 0.8f)
                       : 0.5f;
  s->zoom = s->target_zoom = 10.0;
  // Marks the panel as set up, so its own first-time setup does not replace the values restored
  // here.
  s->init = true;
}

void _panels_restore(App_State* app, const Layout_In& in) {
  Panel_Pool* pool = &app->editor.panels;
  for (const Layout_Panel_In& p : in.panels) {
    // Each panel goes back to its stored slot and generation, so the handles in the stored tab
    // lists find it again.
    Tab_Panel* panel = tab_panel_place(pool, p.slot, p.generation, p.type);
    // A panel that could not be placed is left out; _tiles_restore then finds nothing behind its
    // handle and drops the tab.
    if (!panel) continue;
    switch (panel->state.tag) {
      case Panel_State_Tag::media: _media_restore(&panel->state.media, p.state); break;
      case Panel_State_Tag::monitor:
        panel->state.monitor.view_target = p.state.kind != Cbor_Kind::absent ? cbor_get_i64(p.state, "view_target") : 0;
        break;
      case Panel_State_Tag::timeline: _timeline_restore(&panel->state.timeline, p.state); break;
      default: break;
    }
  }
  // Panels were placed at chosen slots rather than taken from the free list, which therefore has
  // to be rebuilt to match.
  tab_panel_pool_rebuild_free_list(pool);
}

void _tiles_restore(App_State* app, const Layout_In& in) {
  UI_Tile_Tree* t = &app->tiles;
  Panel_Pool* pool = &app->editor.panels;
  std::vector<uint8_t> shown(PANEL_POOL_SIZE);
  // Counter and seed start from fixed values, so loading a preset again gives its tiles the same
  // IDs: node i is mixed from the start value plus i.
  t->id_counter = LAYOUT_PRESET_ID_COUNTER;
  t->id_seed = MAIN_WINDOW_UI_ID + 1;
  for (size_t i = 1; i < in.nodes.size(); i++) {
    const Layout_Node_In& s = in.nodes[i];
    UI_Tile_Node n = {};
    // Adding as unsigned avoids signed overflow, which is undefined behavior.
    t->id_counter = (int32_t)((uint32_t)t->id_counter + 1u);
    n.id = ui_id_mix((uint32_t)t->id_counter, t->id_seed);
    // Two directions exist; a byte this program does not know lays out as the first.
    n.direction = s.direction <= (uint8_t)UI_Layout_Direction::vertical ? (UI_Layout_Direction)s.direction
                                                                          : UI_Layout_Direction::horizontal;
    n.fraction = _clamp_low(s.fraction, 0.01f, 100.0f);
    // The links are copied unchanged, so each node must land at its old index: the tree has to
    // hold just the nil node when this loop starts, which is why _apply calls tiling_reset first.
    n.index = s.index;
    n.parent = s.parent;
    n.next = s.next;
    n.previous = s.previous;
    n.first = s.first;
    n.last = s.last;
    UI_Tile_Tab_List list = {};
    for (const Cbor_Value& tab : cbor_items(s.tabs)) {
      // Tabs past the capacity of a tile are ignored; their panels are freed by
      // _unshown_panels_free unless another tile shows them.
      if (list.tab_count >= UI_TILE_TABS_MAX) break;
      if (!_is_unsigned(tab)) continue;
      Panel_Handle h = (Panel_Handle)cbor_value_to_u64(tab);
      // A panel that was not restored, or one already shown in a tab, is dropped.
      if (!tab_panel_get(pool, h) || shown[h & 0xffff]) continue;
      shown[h & 0xffff] = 1;
      list.tabs[list.tab_count++] = h;
    }
    // The index is limited to the tabs that were kept: 5 with three tabs becomes 2, and an empty
    // tile gets 0.
    list.selected_tab = list.tab_count > 0 ? (int32_t)std::min<uint64_t>(s.selected_tab, (uint64_t)list.tab_count - 1) : 0;
    t->nodes.push_back(n);
    // tab_lists runs parallel to nodes, so both must grow together for one index to serve both.
    t->tab_lists.push_back(list);
  }
}

// Returns 0 when no screen service is set. `out` needs room for LAYOUT_SCREENS_MAX rectangles.
int32_t _screens(App_State* app, float (*out)[4]) {
  const Panel_Window_Services& s = app->editor.docking.services;
  return s.screens ? std::clamp(s.screens(s.user, out, LAYOUT_SCREENS_MAX), 0, LAYOUT_SCREENS_MAX) : 0;
}

void _windows_restore(App_State* app, const Cbor_Value& windows) {
  UI_Tile_Tree* t = &app->tiles;
  Docking_State* d = &app->editor.docking;
  const UI_Window* main = ui_window_find(&app->ui, MAIN_WINDOW_UI_ID);
  // Window sizes are in pixels but places and screens are in points, so sizes are divided by the
  // main window's scale below; without a usable factor it is 1.
  float scale = main && main->backing_factor > 0 ? main->backing_factor : 1.0f;
  float screens[LAYOUT_SCREENS_MAX][4];
  int32_t screen_count = _screens(app, screens);
  uint32_t text_id = ui_id_hash(LAYOUT_WINDOW_ID_TEXT, (int64_t)sizeof LAYOUT_WINDOW_ID_TEXT - 1, (uint32_t)UI_ID_SEED);
  for (const Cbor_Value& e : cbor_items(windows)) {
    Cbor_Value root_value = cbor_map_get(e, "root");
    if (!_is_unsigned(root_value)) continue;
    uint64_t root = cbor_value_to_u64(root_value);
    // Only an existing node without a parent can fill a window. The range test comes first because
    // it guards the node access.
    if (root < 1 || root >= t->nodes.size() || t->nodes[root].parent != 0) continue;
    // A window takes an entry in both arrays, so both need room. The tree of a window skipped here
    // stays unclaimed and is handled by _main_root_restore.
    if (d->window_count >= PANEL_WINDOWS_CREATED_MAX || t->root_count >= UI_TILE_ROOTS_MAX) continue;
    // The ID is derived from the root's node index, so the same tree gets the same window ID at
    // each load, and a second entry for that tree is recognized below.
    UI_ID id = ui_id_mix(text_id, (UI_ID)root);
    if (panel_window_index(d, id) >= 0) continue;  // one window per tree
    float width = cbor_value_to_f32(cbor_map_get(e, "width"));
    float height = cbor_value_to_f32(cbor_map_get(e, "height"));
    // One side being too small replaces both: 100 by 700 opens at the default size, not at 120 by
    // 700.
    if (width < LAYOUT_WINDOW_MIN_WIDTH || height < LAYOUT_WINDOW_MIN_HEIGHT) {
      width = PANEL_WINDOW_DEFAULT_SIZE[0];
      height = PANEL_WINDOW_DEFAULT_SIZE[1];
    }
    float x = cbor_value_to_f32(cbor_map_get(e, "x"));
    float y = cbor_value_to_f32(cbor_map_get(e, "y"));
    // The top left part of the window, at most 160 by 40 pixels, has to touch a screen so the
    // window can still be grabbed. For 800 by 600 pixels at scale 2 that is 80 by 20 points.
    float grip[4] = {x, y, std::min(width, 160.0f) / scale, std::min(height, 40.0f) / scale};
    // Without any screen known the saved place is kept.
    if (screen_count > 0 && !rect_overlaps_any(grip, screens, screen_count)) {
      // Centers the window on the first screen. With a screen 1440 points wide starting at 0 and a
      // window of 800 pixels at scale 2, x is (1440 - 400) * 0.5 = 520.
      x = screens[0][0] + (screens[0][2] - width / scale) * 0.5f;
      y = screens[0][1] + (screens[0][3] - height / scale) * 0.5f;
    }
    d->windows[d->window_count++] = Panel_Window{id, width, height, x, y, false};
    // The shared ID ties the window to its tree; layout_preset_gather searches the roots by it.
    t->roots[t->root_count++] = {id, t->nodes[root].id};
  }
}

bool _is_root_registered(const UI_Tile_Tree* t, UI_ID id) {
  for (int32_t r = 0; r < t->root_count; r++) {
    if (t->roots[r].root_tile_id == id) return true;
  }
  return false;
}

// The main window takes the last tree no floating window took; trees left
// over (windows beyond the limit) go with their panels.
void _main_root_restore(App_State* app) {
  UI_Tile_Tree* t = &app->tiles;
  uint64_t main_root = 0;
  bool orphans = false;
  for (uint64_t i = 1; i < t->nodes.size(); i++) {
    if (t->nodes[i].parent != 0 || _is_root_registered(t, t->nodes[i].id)) continue;
    // Finding a second unclaimed tree leaves the earlier one without a window. With roots 1, 4 and
    // 6 and a floating window on 4, the main window gets 6, and tree 1 is an orphan.
    if (main_root) orphans = true;
    main_root = i;
  }
  if (main_root && t->root_count < UI_TILE_ROOTS_MAX) {
    t->roots[t->root_count++] = {MAIN_WINDOW_UI_ID, t->nodes[main_root].id};
  } else if (main_root) {
    orphans = true;
  }
  // The roots are registered before this call, since they decide which trees are kept.
  if (orphans) ui_tile_rebuild(t, nullptr, nullptr);
}

// Reads the tab lists as they stand after _main_root_restore, so panels of dropped trees are freed
// along with panels that no tab of the file named.
void _unshown_panels_free(App_State* app) {
  const UI_Tile_Tree* t = &app->tiles;
  Panel_Pool* pool = &app->editor.panels;
  std::vector<uint8_t> shown(PANEL_POOL_SIZE);
  for (size_t i = 1; i < t->tab_lists.size(); i++) {
    const UI_Tile_Tab_List& l = t->tab_lists[i];
    for (int32_t k = 0; k < l.tab_count; k++) shown[l.tabs[k] & 0xffff] = 1;
  }
  for (int64_t i = 1; i <= pool->highest_index; i++) {
    if (fixed_slot_map_is_live(pool, i) && !shown[(size_t)i]) tab_panel_free(app, fixed_slot_map_handle(pool, i));
  }
}

// Handles kept elsewhere would resolve to the restored panels, which reuse
// the stored generations.
void _panel_references_reset(App_State* app) {
  Editor_State* e = &app->editor;
  e->focused_panel = 0;
  e->last_active_monitor = 0;
  e->focused_panel_type = Panel_Type::none;
  e->monitor_maximized = false;
  e->docking.drag = Tab_Drag{};
  e->docking.pending = Pending_Tab_Move{};
  e->docking.drop = Tab_Drop{};
  e->docking.selector = Panel_Selector_State{};
}

// The order matters. The old panels are freed before the pool is cleared and refilled. Panels come
// back before tiles, because a tab is kept only when its handle resolves. Floating windows claim
// their trees before the main window takes what remains, and unshown panels can be told only after
// that. The input must have passed _read_layout, as nothing here can refuse it any more.
void _apply(App_State* app, const Layout_In& in) {
  monitor_player_close_all(&app->monitor_players);
  Panel_Pool* pool = &app->editor.panels;
  for (int64_t i = 1; i <= pool->highest_index; i++) {
    if (fixed_slot_map_is_live(pool, i)) tab_panel_free(app, fixed_slot_map_handle(pool, i));
  }
  tab_panel_pool_clear(pool);
  _panel_references_reset(app);
  _panels_restore(app, in);
  tiling_reset(app);
  _tiles_restore(app, in);
  _windows_restore(app, in.windows);
  _main_root_restore(app);
  _unshown_panels_free(app);
  // The next panel made takes the lowest free slot, whatever was freed last.
  tab_panel_pool_rebuild_free_list(pool);
}

bool _file_missing(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link whose target is gone still counts as present.
  // Other errors, such as a denied folder, do not count as missing either.
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

void _load_failed(App_State* app, const std::string& name, bool have_path, const std::string& path,
                  const std::string& why) {
  // The user sees only that the layout did not open; the reason goes to the log.
  status_message_set(app, tr_format("Layout \"%s\" could not be opened.", name).c_str());
  LAYOUT_LOG(app, LOG_WARNING, "layout \"%s\" not loaded: %s", name.c_str(), why.c_str());
  // A selected preset whose file is gone is forgotten, so the next start
  // does not ask again.
  if (have_path && name == app->config.layout_preset && _file_missing(path)) {
    layout_preset_select(app, "");
    app->layout_preset_saved_bytes.clear();
    app->layout_preset_modified = false;
  }
}

void _delete_selected_forget(App_State* app, const std::string& name) {
  // Deleting a preset other than the selected one leaves the selection and its comparison bytes
  // alone.
  if (name != app->config.layout_preset) return;
  layout_preset_select(app, "");
  app->layout_preset_saved_bytes.clear();
  app->layout_preset_modified = false;
}

}  // namespace

// Only records the name; layout_preset_load does the work when it next runs. A second request
// before that replaces the first, and a name that is too long leaves the request as it was. The
// copied name has no terminator, so it is read by its length.
bool layout_preset_request_set(Layout_Preset_Request* request, std::string_view name) {
  if ((int64_t)name.size() > LAYOUT_PRESET_NAME_MAX) return false;
  std::memcpy(request->name, name.data(), name.size());
  request->name_length = (int64_t)name.size();
  request->pending = true;
  return true;
}

bool layout_preset_name_valid(std::string_view name) {
  if (name.empty() || (int64_t)name.size() > LAYOUT_PRESET_NAME_MAX) return false;
  for (char c : name) {
    uint8_t b = (uint8_t)c;
    // The byte is compared as unsigned because char may be signed, which would put UTF-8 bytes
    // from 0x80 up below 0x20 and refuse them.
    if (b < 0x20 || b == 0x7f || LAYOUT_NAME_FORBIDDEN.find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Text of nothing but white space gives an empty string. For "  My layout " begin is 2 and end is
// 10, so 10 - 2 + 1 = 9 bytes are kept.
std::string layout_preset_name_trim(std::string_view text) {
  constexpr std::string_view SPACE = " \t\n\r\f\v";
  size_t begin = text.find_first_not_of(SPACE);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(SPACE);
  return std::string(text.substr(begin, end - begin + 1));
}

bool layout_presets_dir(const App_State* app, std::string* out) {
  if (!app->folders_ok || app->folders.layouts.empty()) return false;
  *out = app->folders.layouts;
  return true;
}

// On failure `out` is left alone; layout_preset_save relies on this to log the plain name when
// there is no path.
bool layout_preset_path(const App_State* app, std::string_view name, std::string* out) {
  std::string dir;
  if (!layout_preset_name_valid(name) || !layout_presets_dir(app, &dir)) return false;
  *out = dir + "/" + std::string(name) + std::string(LAYOUT_PRESET_EXTENSION);
  return true;
}

void layout_preset_select(App_State* app, std::string_view name) {
  if (app->config.layout_preset != name) app->config.layout_preset.assign(name);
}

// The same arrangement has to give the same bytes, since they are compared to detect changes. Keys
// are therefore added in a fixed order, and panels follow their slots. One record is reused for
// the tiles, windows, panels and finally the outer map, each finished by map() before the next
// begins.
Cbor_Value layout_preset_gather(App_State* app, Arena* arena) {
  const UI_Tile_Tree* t = &app->tiles;
  Cbor_Record r{arena, {}};
  std::vector<Cbor_Value> tiles, windows, panels, tabs;
  // Element 0 is the nil node and is not written, so the first tile in the file is node 1, as
  // _read_nodes expects.
  for (uint64_t i = 1; i < t->nodes.size(); i++) {
    const UI_Tile_Node& n = t->nodes[i];
    const UI_Tile_Tab_List& l = t->tab_lists[i];
    tabs.clear();
    for (int32_t k = 0; k < std::clamp(l.tab_count, 0, UI_TILE_TABS_MAX); k++) tabs.push_back(cbor_u64(l.tabs[k]));
    r.u("index", n.index);
    r.u("parent", n.parent);
    r.u("next", n.next);
    r.u("previous", n.previous);
    r.u("first", n.first);
    r.u("last", n.last);
    r.u("direction", (uint64_t)n.direction);
    r.f("fraction", n.fraction);
    r.u("selected_tab", (uint64_t)std::max(l.selected_tab, 0));
    r.add("tabs", cbor_array_of(tabs, arena));
    tiles.push_back(r.map());
  }
  const Docking_State* d = &app->editor.docking;
  for (int32_t i = 0; i < d->window_count; i++) {
    const Panel_Window& w = d->windows[i];
    UI_ID root_id = 0;
    for (int32_t k = 0; k < t->root_count; k++) {
      if (t->roots[k].window_id == w.id) {
        root_id = t->roots[k].root_tile_id;
        break;
      }
    }
    // Roots are kept by tile ID but written as node indexes, which the stored links use too. A
    // window without a tree is left out.
    uint64_t root = root_id ? ui_tile_find(t, root_id) : 0;
    if (!root) continue;
    r.u("root", root);
    r.f("x", w.x);
    r.f("y", w.y);
    r.f("width", w.width);
    r.f("height", w.height);
    windows.push_back(r.map());
  }
  Panel_Pool* pool = &app->editor.panels;
  for (int64_t i = 1; i <= pool->highest_index; i++) {
    if (!fixed_slot_map_is_live(pool, i)) continue;
    const Tab_Panel& p = pool->records[i];
    Cbor_Value state = _panel_state(p, arena);
    // The whole handle is written, generation included, so it equals the values in the tab lists.
    r.u("handle", fixed_slot_map_handle(pool, i));
    r.u("type", (uint64_t)p.type);
    if (state.kind != Cbor_Kind::absent) r.add("state", state);
    panels.push_back(r.map());
  }
  r.add("layout", cbor_array_of(tiles, arena));
  r.add("panel_windows", cbor_array_of(windows, arena));
  r.add("panels", cbor_array_of(panels, arena));
  return r.map();
}

// The gathered value lives in the local arena, so it has to be encoded before this returns. If the
// arena cannot be made, `out` keeps its contents.
bool layout_preset_encode(App_State* app, std::vector<uint8_t>* out) {
  Layout_Arena a;
  if (!a.ok) return false;
  Cbor_Value value = layout_preset_gather(app, &a.arena);
  out->clear();
  // Gathering has no result of its own for a full arena, so the flag is checked before the value
  // is encoded.
  return !a.arena.out_of_memory && cbor_encode(value, out);
}

bool layout_preset_save(App_State* app, const std::string& name) {
  std::string path, dir;
  if (!layout_presets_dir(app, &dir)) return false;
  std::vector<uint8_t> bytes;
  std::string error;
  // Each branch that fails leaves its reason in `error`, which alone decides the outcome below.
  // The comma expression makes the folder before the encoding, so it exists when the file is
  // written.
  if (!layout_preset_path(app, name, &path)) {
    error = "not a valid layout name";
  } else if (platform_make_folders(dir), !layout_preset_encode(app, &bytes)) {
    error = "the arrangement could not be encoded";
  } else {
    file_write_replace(path, bytes.data(), bytes.size(), 0644, &error);
  }
  if (!error.empty()) {
    status_message_set(app, tr_format("Failed to save layout \"%s\".", name).c_str());
    LAYOUT_LOG(app, LOG_ERROR, "layout preset save failed: %s (%s)", path.empty() ? name.c_str() : path.c_str(),
               error.c_str());
    return false;
  }
  layout_preset_select(app, name);
  // From here on these bytes are what layout_preset_process_modified compares with.
  app->layout_preset_saved_bytes = std::move(bytes);
  app->layout_preset_modified = false;
  status_message_set(app, tr_format("Layout \"%s\" saved.", name).c_str());
  return true;
}

bool layout_preset_delete(App_State* app, const std::string& name) {
  std::string path;
  if (!layout_preset_path(app, name, &path)) return false;
  if (::unlink(path.c_str()) != 0) {
    LAYOUT_LOG(app, LOG_WARNING, "cannot delete %s (%s)", path.c_str(), std::strerror(errno));
    status_message_set(app, tr_format("Failed to delete layout \"%s\".", name).c_str());
    return false;
  }
  // Reached only once the file is gone, so a failed deletion keeps the preset selected.
  _delete_selected_forget(app, name);
  status_message_set(app, tr_format("Layout \"%s\" deleted.", name).c_str());
  return true;
}

std::vector<std::string> layout_preset_scan(const App_State* app) {
  std::vector<std::string> names;
  std::string dir;
  if (!layout_presets_dir(app, &dir)) return names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  const size_t ext = LAYOUT_PRESET_EXTENSION.size();
  while (const dirent* e = ::readdir(d)) {
    std::string_view file = e->d_name;
    // With `<=` a file named just like the extension is skipped, as it would leave an empty name.
    if (file.size() <= ext || file.substr(file.size() - ext) != LAYOUT_PRESET_EXTENSION) continue;
    struct stat st;
    // Flag 0 follows symbolic links: a link to a file is listed, a link to a folder or to nothing
    // is not.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
    // Only names a load can open again are listed.
    std::string_view name = file.substr(0, file.size() - ext);
    if (layout_preset_name_valid(name)) names.emplace_back(name);
  }
  ::closedir(d);
  // Sorted by bytes, since readdir returns entries in no set order; "Zoom" comes before "audio".
  std::sort(names.begin(), names.end());
  return names;
}

void layout_preset_load(App_State* app) {
  Layout_Preset_Request* request = &app->layout_preset_request;
  if (!request->pending) return;
  // Cleared before the work starts, so a load that fails is not tried again on the next call.
  request->pending = false;
  std::string name(request->name, (size_t)std::clamp<int64_t>(request->name_length, 0, LAYOUT_PRESET_NAME_MAX));
  std::string path, why, bytes;
  bool have_path = layout_preset_path(app, name, &path);
  // Declared before the decoded values and `in`, which use it, and alive until the function
  // returns, so _apply can still read them.
  Layout_Arena a;
  Cbor_Value root = {};
  Layout_In in;
  if (!have_path) {
    // A path can fail for two reasons; checking the name again tells them apart.
    why = layout_preset_name_valid(name) ? "no layouts folder" : "not a valid layout name";
  } else if (file_read_all(path, LAYOUT_PRESET_FILE_MAX, &bytes, &why)) {
    Cbor_Decode_Limits limits;
    limits.max_depth = LAYOUT_PRESET_DEPTH_MAX;
    limits.max_bytes = project_decode_budget(bytes.size());
    // An arena that could not be made is reported as a decode error and takes the same way out.
    Cbor_Decode_Error e = !a.ok ? Cbor_Decode_Error::out_of_memory
                                : cbor_decode((const uint8_t*)bytes.data(), bytes.size(), &a.arena, &root, limits);
    if (e != Cbor_Decode_Error::none) why = cbor_decode_error_text(e);
    else _read_layout(root, &in, &why);
  }
  // `why` collects the reason from each step above, including _read_layout, whose result is not
  // looked at. Up to here the arrangement is untouched, so a refused file leaves the tiles and
  // panels as they were.
  if (!why.empty()) {
    _load_failed(app, name, have_path, path, why);
    return;
  }
  _apply(app, in);
  layout_preset_select(app, name);
  app->layout_preset_saved_bytes.clear();
  // Encodes the restored state instead of keeping the file's bytes. A load may clamp values or
  // drop tabs, and comparing with the file would then show the layout as modified at once. If
  // encoding fails, the empty bytes turn the comparison off.
  if (!layout_preset_encode(app, &app->layout_preset_saved_bytes)) app->layout_preset_saved_bytes.clear();
  app->layout_preset_modified = false;
  LAYOUT_LOG(app, LOG_INFO, "layout \"%s\" loaded", name.c_str());
}

void layout_preset_process_modified(App_State* app) {
  if (app->config.layout_preset.empty() || app->layout_preset_saved_bytes.empty()) {
    app->layout_preset_modified = false;
    return;
  }
  std::vector<uint8_t> now;
  // When encoding fails the flag keeps its last value.
  if (!layout_preset_encode(app, &now)) return;
  // The whole encodings are compared, so undoing a change by hand clears the flag again.
  app->layout_preset_modified = now != app->layout_preset_saved_bytes;
}
