/*
 * Finds, counts, opens, moves and frees the panels held by the tile tree, and records the floating
 * windows torn off it. Nodes and tab lists share one index, with 0 meaning none; what has to
 * outlast a rebuild is stored as a tile ID and turned back into an index with ui_tile_find. Work
 * on a subtree goes through one visitor, while lookups by panel scan the whole array. A floating
 * window is known to the docking records, the tree's roots and the toolkit, so its removal has to
 * touch the three of them.
 */
#include "src/dynamic/frontend/tiling.h"

#include <cmath>

#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

// A tree loaded from a file may be deep or broken; walks stop here.
constexpr int32_t WALK_DEPTH_MAX = 256;

// Index 0 is the nil node, so the same test rejects "not found" and ends a chain of children or
// siblings.
bool _valid(const UI_Tile_Tree* tree, uint64_t i) { return i > 0 && i < tree->nodes.size(); }

// Visits the tile's own tab list, then its children, depth first.
template <typename F>
bool _visit(const UI_Tile_Tree* tree, uint64_t tile, F f, int32_t depth = 0) {
  // A refused tile reports false, the same as "not stopped", so the walk goes on with its
  // siblings.
  if (!_valid(tree, tile) || depth > WALK_DEPTH_MAX) return false;
  // A callback that returns true ends the whole walk; one that returns false sees the rest of the
  // subtree.
  if (f(tile)) return true;
  // Bounds the children of one tile, so a sibling chain that loops back on itself still ends.
  int32_t guard = 0;
  for (uint64_t c = tree->nodes[tile].first; _valid(tree, c) && guard < 4096; c = tree->nodes[c].next, guard++) {
    if (_visit(tree, c, f, depth + 1)) return true;
  }
  return false;
}

// The tag is tested first, so the effects state is read only for a panel that holds it.
bool _pinned(const Tab_Panel* panel) {
  return panel->state.tag == Panel_State_Tag::effects && panel->state.effects.locked;
}

UI_ID _current_window_id(App_State* app) {
  const UI_Window* w = ui_window_current(&app->ui);
  return w ? w->id : MAIN_WINDOW_UI_ID;
}

// Falls back to 1 when the main window is missing or has no positive scale, so callers can
// multiply by it unchecked.
float _main_dpi_scale(App_State* app) {
  const UI_Window* w = ui_window_find(&app->ui, MAIN_WINDOW_UI_ID);
  return w && w->dpi_scale > 0 ? w->dpi_scale : 1.0f;
}

}  // namespace

void tiling_reset(App_State* app) {
  Docking_State* d = &app->editor.docking;
  for (int32_t i = 0; i < d->window_count; i++) {
    UI_Window* w = ui_window_find(&app->ui, d->windows[i].id);
    // Only marks the window, so the ids must still be in the list here; the count is cleared after
    // the loop.
    if (w) w->flags |= ui_window_destroy_in_this_frame;
  }
  d->window_count = 0;
  // The counter survives because window ids are hashed from it: restarting it would offer the ids
  // of the windows just marked for destruction.
  d->request = {0, 0, 0, d->request.window_counter};
  // Carried across the init, so tile ids continue from the old tree instead of starting over.
  int32_t counter = app->tiles.id_counter;
  ui_tile_tree_init(&app->tiles);
  app->tiles.id_counter = counter;
}

void tile_panels_free(App_State* app, uint64_t tile) {
  UI_Tile_Tree* tree = &app->tiles;
  _visit(tree, tile, [&](uint64_t i) {
    UI_Tile_Tab_List& list = tree->tab_lists[i];
    // The count is checked against the array size as well, since a tree loaded from a file may
    // carry a larger one.
    for (int32_t k = 0; k < list.tab_count && k < UI_TILE_TABS_MAX; k++) tab_panel_free(app, list.tabs[k]);
    list.tab_count = 0;
    list.selected_tab = 0;
    return false;
  });
}

Panel_Handle tile_find_panel(App_State* app, uint64_t tile, Panel_Type type) {
  Panel_Handle found = 0;
  const UI_Tile_Tree* tree = &app->tiles;
  _visit(tree, tile, [&](uint64_t i) {
    const UI_Tile_Tab_List& list = tree->tab_lists[i];
    for (int32_t k = 0; k < list.tab_count && k < UI_TILE_TABS_MAX; k++) {
      const Tab_Panel* p = tab_panel_get(&app->editor.panels, list.tabs[k]);
      // A handle may no longer resolve to a panel; such tabs are skipped.
      if (p && p->type == type) {
        found = list.tabs[k];
        return true;
      }
    }
    return false;
  });
  return found;
}

bool tile_has_panels(const UI_Tile_Tree* tree, uint64_t tile) {
  return _visit(tree, tile, [&](uint64_t i) { return tree->tab_lists[i].tab_count > 0; });
}

int64_t tile_panel_count(const UI_Tile_Tree* tree, uint64_t tile) {
  int64_t n = 0;
  _visit(tree, tile, [&](uint64_t i) {
    n += tree->tab_lists[i].tab_count;
    return false;
  });
  return n;
}

// The list is const here, so unlike tile_panels_free this frees the panels and leaves the list as
// it is.
void tile_refresh_free_tabs(void* user, uint64_t, const UI_Tile_Node&, const UI_Tile_Tab_List& tabs) {
  App_State* app = (App_State*)user;
  for (int32_t k = 0; k < tabs.tab_count && k < UI_TILE_TABS_MAX; k++) tab_panel_free(app, tabs.tabs[k]);
}

uint64_t tile_window_root(const UI_Tile_Tree* tree, UI_ID window) {
  for (int32_t i = 0; i < tree->root_count; i++) {
    // The root entry stores an ID, so the result is 0 too when that ID no longer resolves.
    if (tree->roots[i].window_id == window) return ui_tile_find(tree, tree->roots[i].root_tile_id);
  }
  return 0;
}

uint64_t tile_of_panel(const UI_Tile_Tree* tree, Panel_Handle panel) {
  // Handle 0 means no panel; without this test it could match a zero slot.
  if (!panel) return 0;
  for (uint64_t i = 1; i < tree->nodes.size(); i++) {
    const UI_Tile_Tab_List& list = tree->tab_lists[i];
    for (int32_t k = 0; k < list.tab_count && k < UI_TILE_TABS_MAX; k++) {
      if (list.tabs[k] == panel) return i;
    }
  }
  return 0;
}

// Tries three places in turn: an unlocked panel of the type is selected and focused; else a new
// one becomes a tab beside the first locked one; else the focused tile is split for it. Returns 0
// when the pool or the tile is full or there is no tree.
Panel_Handle panel_open(App_State* app, Panel_Type type) {
  UI_Tile_Tree* tree = &app->tiles;
  Panel_Pool* pool = &app->editor.panels;
  uint64_t pinned_tile = 0;
  for (uint64_t i = 1; i < tree->nodes.size(); i++) {
    if (tree->nodes[i].first) continue;
    UI_Tile_Tab_List& list = tree->tab_lists[i];
    for (int32_t k = 0; k < list.tab_count && k < UI_TILE_TABS_MAX; k++) {
      const Tab_Panel* p = tab_panel_get(pool, list.tabs[k]);
      if (!p || p->type != type) continue;
      // Noted before the lock test, but an unlocked match returns at once, so a value that
      // outlives the loop names a tile with a locked panel.
      if (!pinned_tile) pinned_tile = i;
      if (_pinned(p)) continue;
      list.selected_tab = k;
      app->editor.focused_panel = list.tabs[k];
      return list.tabs[k];
    }
  }
  // Room is checked before anything is made: a panel without a tab would
  // be invisible and never freed.
  if (!tab_panel_pool_has_room(pool, 1)) {
    status_message_set(app, tr("No more panels can be opened."));
    return 0;
  }
  uint64_t target = pinned_tile;
  if (target) {
    if (tree->tab_lists[target].tab_count >= UI_TILE_TABS_MAX) {
      status_message_set(app, tr("That tile holds no more tabs."));
      return 0;
    }
  } else {
    // Without a focused panel in the tree, the first childless tile by index is split instead.
    uint64_t focused = tile_of_panel(tree, app->editor.focused_panel);
    if (!focused) {
      for (uint64_t i = 1; i < tree->nodes.size() && !focused; i++) {
        if (!tree->nodes[i].first) focused = i;
      }
    }
    if (!focused && _valid(tree, 1)) focused = 1;
    if (focused) {
      // The panel handle doubles as the block id of its body. A 400 by 700 body is split
      // vertically, an 800 by 600 one horizontally, as is one with no block.
      const UI_Block* body = ui_block_by_id(&app->ui, (UI_ID)app->editor.focused_panel);
      bool tall = app->editor.focused_panel && body && body->final_size[1] > body->final_size[0];
      target = ui_tile_split(tree, focused, tall ? UI_Layout_Direction::vertical : UI_Layout_Direction::horizontal);
    }
    if (!target) return 0;  // no tree yet: the first panel area builds the default one
  }
  Panel_Handle handle = tab_panel_alloc(pool, type);
  if (!handle) return 0;
  // Taken after the split, which may grow the arrays and so move the lists.
  UI_Tile_Tab_List& list = tree->tab_lists[target];
  list.tabs[list.tab_count++] = handle;
  list.selected_tab = list.tab_count - 1;
  app->editor.focused_panel = handle;
  return handle;
}

// Returns -1 when the id is unknown. An index holds until the next removal, which shifts the later
// records down.
int32_t panel_window_index(const Docking_State* docking, UI_ID id) {
  for (int32_t i = 0; i < docking->window_count; i++) {
    if (docking->windows[i].id == id) return i;
  }
  return -1;
}

UI_ID panel_window_request(App_State* app, Panel_Handle panel, UI_ID source_tile, float x, float y) {
  Docking_State* d = &app->editor.docking;
  UI_Tile_Tree* tree = &app->tiles;
  // A request still waiting blocks a new one, as there is a single request slot.
  if (!panel || d->request.panel || d->window_count >= PANEL_WINDOWS_CREATED_MAX || !source_tile) return 0;
  uint64_t source = ui_tile_find(tree, source_tile);
  if (!source) return 0;
  // The last tab of a window cannot leave it.
  if (!tree->nodes[source].parent && tree->tab_lists[source].tab_count <= 1) return 0;
  float scale = _main_dpi_scale(app);
  float size[2] = {PANEL_WINDOW_DEFAULT_SIZE[0] * scale, PANEL_WINDOW_DEFAULT_SIZE[1] * scale};
  if (const UI_Block* b = ui_block_by_id(&app->ui, source_tile)) {
    if (b->final_size[0] > 0 && b->final_size[1] > 0) {
      // Pixels are brought to points by the tile's own scale, then to the main window's: 1200 by
      // 800 at scale 2 becomes 600 by 400 at scale 1.
      float dpi = b->layout.dpi_scale > 0 ? b->layout.dpi_scale : 1.0f;
      size[0] = b->final_size[0] / dpi * scale;
      size[1] = b->final_size[1] / dpi * scale;
    }
  }
  UI_ID base = _current_window_id(app);
  UI_ID id = 0;
  // The counter advances on each attempt, so a rejected candidate gives way to a different hash
  // input.
  for (int32_t attempt = 0; attempt < PANEL_WINDOW_ID_ATTEMPTS && !id; attempt++) {
    d->request.window_counter++;
    UI_ID candidate = ui_id_mix((uint32_t)d->request.window_counter, base);
    // 0 means no window, and an id in the records or in the toolkit is already taken.
    if (candidate == 0 || panel_window_index(d, candidate) >= 0 || ui_window_find(&app->ui, candidate)) continue;
    id = candidate;
  }
  if (!id) return 0;
  d->windows[d->window_count++] = {id, size[0], size[1], x, y, false};
  d->request.panel = panel;
  d->request.source_tile = source_tile;
  d->request.window = id;
  return id;
}

void panel_window_remove(App_State* app, int32_t index) {
  Docking_State* d = &app->editor.docking;
  if (index < 0 || index >= d->window_count) return;
  // Copied first, because the shift below overwrites this record.
  UI_ID id = d->windows[index].id;
  UI_Tile_Tree* tree = &app->tiles;
  uint64_t root = tile_window_root(tree, id);
  // Must come before the root entries are dropped, since the root was looked up through them.
  if (root) ui_tile_schedule_remove(tree, root);
  // Compacts in place and keeps the order: roots M, A, B without A become M, B.
  int32_t kept = 0;
  for (int32_t i = 0; i < tree->root_count; i++) {
    if (tree->roots[i].window_id != id) tree->roots[kept++] = tree->roots[i];
  }
  tree->root_count = kept;
  for (int32_t i = index; i + 1 < d->window_count; i++) d->windows[i] = d->windows[i + 1];
  d->window_count--;
  if (UI_Window* w = ui_window_find(&app->ui, id)) w->flags |= ui_window_destroy_in_this_frame;
}

// Rounds the running boundaries instead of each extent, so errors don't add up: 100 pixels over 1,
// 1, 1 gives boundaries 33, 67, 100 and extents 33, 34, 33. The extents sum to the space.
void tile_child_extents(int64_t space, const float* fractions, int32_t count, int64_t* extents) {
  if (count <= 0) return;
  if (space < 0) space = 0;
  double total = 0;
  for (int32_t i = 0; i < count; i++) total += fractions[i];
  double running = 0;
  int64_t start = 0;
  for (int32_t i = 0; i < count; i++) {
    running += fractions[i];
    int64_t end = start;
    // With a total of zero the earlier children get nothing and the last one takes the full space.
    if (i + 1 == count) end = space;
    else if (total > 0) end = (int64_t)std::llround((double)space * running / total);
    if (end > space) end = space;
    // A negative fraction can pull a boundary back; that child gets 0 and the start stays where it
    // was.
    extents[i] = end > start ? end - start : 0;
    if (end > start) start = end;
  }
}

void tile_divider_fractions(float a, float b, float delta, float extent, float* out_a, float* out_b) {
  *out_a = a;
  *out_b = b;
  if (!(extent > 0)) return;
  float d = delta / extent;
  // The shifts that bring a, or b, down to 0.01. For 0.3 and 0.7 they are -0.29 and 0.69, so a
  // drag over the full extent ends at 0.99 and 0.01. They cross when a + b is below 0.02.
  float lo = 0.01f - a, hi = b - 0.01f;
  if (lo > hi) return;  // already at the floor on both sides
  d = d < lo ? lo : d > hi ? hi : d;
  *out_a = a + d;
  *out_b = b - d;
}

bool pending_tab_move_apply(App_State* app, const Pending_Tab_Move& move) {
  UI_Tile_Tree* tree = &app->tiles;
  if (!move.panel) return false;
  uint64_t source = ui_tile_find(tree, move.source_tile);
  uint64_t target = ui_tile_find(tree, move.target_tile);
  // Tabs live in leaves, so a target that has children is refused.
  if (!source || !target || tree->nodes[target].first) return false;
  UI_Tile_Tab_List* from = &tree->tab_lists[source];
  UI_Tile_Tab_List* to = &tree->tab_lists[target];
  int32_t at = -1;
  for (int32_t k = 0; k < from->tab_count && k < UI_TILE_TABS_MAX; k++) {
    if (from->tabs[k] == move.panel) at = k;
  }
  if (at < 0) {
    // A split of a root leaf moves its tabs into a new child: the panel is
    // then found where it went.
    source = tile_of_panel(tree, move.panel);
    if (!source) return false;
    from = &tree->tab_lists[source];
    for (int32_t k = 0; k < from->tab_count && k < UI_TILE_TABS_MAX; k++) {
      if (from->tabs[k] == move.panel) at = k;
    }
  }
  bool same = source == target;
  // A full list takes no tab from elsewhere: pushing its last tab out
  // would leave that panel in no list, invisible and never freed.
  if (!same && to->tab_count >= UI_TILE_TABS_MAX) return false;
  int64_t position = move.position >= 0 && move.position < to->tab_count ? move.position : to->tab_count;
  // The tab is taken out before it is put back, which shifts later slots left. In A, B, C, moving
  // A to 2 becomes 1 and gives B, A, C; moving it to 1 becomes 0, its own place.
  if (same && at < position) position--;
  if (same && position == at) return false;
  // Removal comes first: within one list both pointers share the count, so it must have dropped
  // before the insertion reads it.
  for (int32_t k = at; k + 1 < from->tab_count; k++) from->tabs[k] = from->tabs[k + 1];
  from->tab_count--;
  for (int64_t k = to->tab_count; k > position; k--) to->tabs[k] = to->tabs[k - 1];
  to->tabs[position] = move.panel;
  to->tab_count++;
  to->selected_tab = (int32_t)position;
  if (!same) {
    // Keeps the source showing the same tab: with tab 2 selected, removing tab 0 makes it 1. If
    // the selected last tab left, the new last one is selected; an emptied list gets 0.
    if (at < from->selected_tab) from->selected_tab--;
    if (from->selected_tab >= from->tab_count) from->selected_tab = from->tab_count > 0 ? from->tab_count - 1 : 0;
    if (from->selected_tab < 0) from->selected_tab = 0;
  }
  return true;
}
