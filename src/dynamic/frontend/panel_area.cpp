/*
 * Builds one window's dockable panels for a frame. app_panels_ui finds or makes the window's root
 * tile, sizes it from the window, and lets panel_div or tab_panel walk the tiles below it. Those
 * calls share one Panel_Area_Frame, from which the overlays, the drop preview and a finished drop
 * are read once the panels are built. Docking works across frames: a drop or a torn-off tab is
 * only recorded in the docking state here. The main window ends with the status bar, which shows a
 * timed message, else a hover hint, else mouse and key hints.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/ui/text.h"
#include "lib/ui/widgets/key_binding.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/host.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

constexpr float STATUS_BAR_HEIGHT = 18;
// The most one frame may take off a message's time, so that a stall does not eat it: a 500 ms
// frame costs the message 16 ms.
constexpr int64_t STATUS_FRAME_MS_MAX = 16;
// Layers above the panels: zones, previews and the dragged tab's ghost.
constexpr int32_t OVERLAY_ORDER = 30;

UI_Size _px(float v) { return ui_size(UI_Size_Type::pixels, v); }
UI_Size _fill() { return ui_size(UI_Size_Type::fraction_of_parent, 1); }

UI_Block* _box(UI_Context* ui, UI_ID id, UI_Size w, UI_Size h, UI_Layout_Direction direction, UI_Color fill,
               UI_Source_Location location = UI_Source_Location::current()) {
  return ui_widget_block(ui, id, w, h, 0, direction, fill, location);
}

// An absolutely placed block above the panels.
UI_Block* _overlay_block(UI_Context* ui, UI_ID id, const float r[4], UI_Color fill, UI_Color frame, float thickness) {
  UI_Block* b = _box(ui, id, _px(r[2]), _px(r[3]), UI_Layout_Direction::horizontal, fill);
  b->layout.position[0] = {UI_Position_Type::absolute, r[0], false};
  b->layout.position[1] = {UI_Position_Type::absolute, r[1], false};
  b->layout.flags |= ui_block_reset_clip_by_parents;
  b->root_order = OVERLAY_ORDER;
  b->style.colors[(int)UI_Color_Type::frame] = frame;
  b->style.frame_thickness = (int32_t)thickness;
  for (UI_Half& c : b->style.corner_roundness) c = 5;
  return b;
}

// Appends a node under `parent` (a new root of the window for 0).
uint64_t _push(UI_Tile_Tree* tree, uint64_t parent, UI_ID window, UI_Layout_Direction direction, float fraction) {
  // ui_tile_push takes the parent from tree->current, which goes back to 0 afterwards so that a
  // later push does not land under this node by accident.
  tree->current = parent;
  uint64_t n = ui_tile_push(tree, window);
  tree->nodes[n].direction = direction;
  tree->nodes[n].fraction = fraction;
  tree->current = 0;
  return n;
}

// The main window: Media | Monitor | Inspector, Effects, Render over
// Timeline | Meters. Panels are made in that order, so after a clear they
// take the slots 1 to 7.
void _default_main_tree(App_State* app, UI_ID window) {
  constexpr auto H = UI_Layout_Direction::horizontal;
  UI_Tile_Tree* tree = &app->tiles;
  Panel_Pool* pool = &app->editor.panels;
  // A column of two equal rows. The top row is split in thirds, the bottom one 95 to 5 between the
  // timeline and the meters.
  uint64_t root = _push(tree, 0, window, UI_Layout_Direction::vertical, 1);
  uint64_t top = _push(tree, root, window, H, 0.5f);
  uint64_t bottom = _push(tree, root, window, H, 0.5f);
  uint64_t leaves[5];
  for (int i = 0; i < 3; i++) leaves[i] = _push(tree, top, window, H, 1.0f / 3.0f);
  leaves[3] = _push(tree, bottom, window, H, 0.95f);
  leaves[4] = _push(tree, bottom, window, H, 0.05f);
  struct Placement {
    int leaf;
    Panel_Type type;
  };
  // The order counts twice: it sets the pool slots and the order of the tabs within a leaf, so
  // leaf 2 shows inspector, effects, render.
  static const Placement placements[] = {
      {0, Panel_Type::media},   {1, Panel_Type::monitor},  {2, Panel_Type::inspector}, {2, Panel_Type::effects},
      {2, Panel_Type::render},  {3, Panel_Type::timeline}, {4, Panel_Type::meters},
  };
  // All seven panels or none. The tiles exist by now, so a pool without room leaves five empty
  // leaves, not a partly filled layout.
  if (!tab_panel_pool_has_room(pool, (int64_t)std::size(placements))) return;
  for (const Placement& p : placements) {
    // tab_lists is indexed by the same node index as tree->nodes.
    UI_Tile_Tab_List& list = tree->tab_lists[leaves[p.leaf]];
    list.tabs[list.tab_count++] = tab_panel_alloc(pool, p.type);
  }
}

// A floating window starts as one empty leaf that the torn-off tab fills.
void _default_floating_tree(App_State* app, UI_ID window) {
  // The child is needed even though it is alone: app_panels_ui hands over a torn-off tab only when
  // the root has a first child to receive it.
  uint64_t root = _push(&app->tiles, 0, window, UI_Layout_Direction::horizontal, 1);
  _push(&app->tiles, root, window, UI_Layout_Direction::horizontal, 1);
}

// Gives the window the first parentless node that no root entry claims yet, and returns its index.
// The result is 0 when the root table is full or no such node is left. The search starts at 1
// because index 0 stands for "no node".
uint64_t _adopt_root(UI_Tile_Tree* tree, UI_ID window) {
  if (tree->root_count >= UI_TILE_ROOTS_MAX) return 0;
  for (uint64_t i = 1; i < tree->nodes.size(); i++) {
    if (tree->nodes[i].parent) continue;
    bool taken = false;
    // Root entries hold tile ids, not node indexes, so the comparison goes through the node's id.
    for (int32_t r = 0; r < tree->root_count; r++) taken |= tree->roots[r].root_tile_id == tree->nodes[i].id;
    if (taken) continue;
    tree->roots[tree->root_count++] = {window, tree->nodes[i].id};
    return i;
  }
  return 0;
}

void _text(UI_Context* ui, int32_t font, UI_Color color, const char* text, float size) {
  UI_Text_Options options;
  ui_text(ui, font, color, text, (int64_t)std::strlen(text), size, options);
}

void _gap(UI_Context* ui, float width) { _box(ui, 0, _px(width), _px(1), UI_Layout_Direction::horizontal, 0); }

// One hint cell: the chord, a 6 gap, the label (translated by the caller)
// and the gap after it.
void _keybind_custom(App_State* app, uint32_t chord, const char* label, float gap = 20) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  ui_keybind_display(&app->widgets, chord, th.text_dimmed[1], nullptr, th.text_dimmed[1], 13.5f);
  _gap(ui, 6);
  _text(ui, th.fonts[(int)UI_Font_Style::regular_bold], th.text_dimmed[2], label, 13.5f);
  _gap(ui, gap);
}

void _keybind_auto(App_State* app, Action_Type action, const char* label, float gap) {
  // Shows the action's first chord only; an action without one passes chord 0.
  const Action_Info& info = app->actions[(int)action];
  _keybind_custom(app, info.chord_count > 0 ? info.chords[0].value : 0u, label, gap);
}

// The wheel with the modifier of each scroll gesture, and the middle
// button's pan.
void _scroll_hints(App_State* app) {
  static const uint8_t bits[] = {0, 2, 4, 1};  // none, ctrl_or_cmd, shift, alt_or_option
  auto wheel = [&](Scroll_Binding b) {
    // The setting is an index into bits, not a modifier mask: 1 gives 2 (ctrl_or_cmd), 3 gives 1
    // (alt_or_option). A value of 4 or more counts as no modifier and does not read past the
    // table.
    uint8_t m = (uint8_t)app->config.scroll_bindings[(size_t)b];
    return ui_chord(m < 4 ? bits[m] : 0, Key::mouse_scroll_up);
  };
  _keybind_custom(app, wheel(Scroll_Binding::zoom_x), tr("Zoom X"));
  _keybind_custom(app, wheel(Scroll_Binding::zoom_y), tr("Zoom Y"));
  _keybind_custom(app, wheel(Scroll_Binding::pan_x), tr("Pan X"));
  _keybind_custom(app, ui_chord(0, Key::mouse_m), tr("Pan X"));
  _keybind_custom(app, wheel(Scroll_Binding::pan_y), tr("Pan Y"));
}

// Draws the cells for editor.status_hint_mode; a mode outside 1 to 4 adds none.
void _mode_cells(App_State* app, int64_t mode) {
  const uint32_t left = ui_chord(0, Key::mouse_l), right = ui_chord(0, Key::mouse_r);
  switch (mode) {
    case 1:
      _scroll_hints(app);
      _keybind_custom(app, left, tr("Seek / Select clip"));
      _keybind_custom(app, right, tr("Box select / Context menu"));
      break;
    case 2:
      _scroll_hints(app);
      _keybind_custom(app, left, tr("Seek"));
      _keybind_auto(app, Action_Type::timeline_marker_hold, tr("+ Click: Add marker"), 20);
      break;
    case 3:
      _scroll_hints(app);
      _keybind_custom(app, left, tr("Seek / Select keyframe"));
      _keybind_custom(app, right, tr("Box select keyframe(s)"));
      // 4 and 1 are the same modifier bits as in _scroll_hints: shift here, alt_or_option on the
      // next line.
      _keybind_custom(app, ui_chord(4, Key::mouse_l), tr("Add keyframe"));
      _keybind_custom(app, ui_chord(1, Key::mouse_l), tr("Delete keyframe"));
      break;
    case 4:
      _keybind_custom(app, left, tr("Drag: Move marker"));
      _keybind_custom(app, left, tr("Double click: Edit marker"));
      _keybind_custom(app, right, tr("Marker menu"));
      break;
    default: break;
  }
}

// Must run once per frame, since it also counts the message's time down; app_panels_ui calls it
// for the main window alone. The message hides both kinds of hint until its time is up.
void _status_bar(App_State* app) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  _box(ui, 0, _fill(), _px(1), UI_Layout_Direction::horizontal, th.background_shade);
  UI_Block* bar = _box(ui, STATUS_BAR_BLOCK_ID, _fill(), _px(STATUS_BAR_HEIGHT),
                       UI_Layout_Direction::horizontal, th.background_tints_fine[2]);
  bar->layout.margin[0] = 3;
  bar->layout.margin[1] = 2;
  bar->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, bar);
  _box(ui, 0, _px(5), _px(1), UI_Layout_Direction::horizontal, 0);
  Status_Message* m = &app->status_message;
  const char* hint = app->widgets.hover_hint;
  if (m->remaining_ms > 0) {
    // Seconds to whole milliseconds, then capped: 0.0167 s rounds to 17 and counts as 16. A
    // negative step is taken as 0 below, so the time left cannot grow.
    int64_t step = std::min<int64_t>((int64_t)std::llround(app->editor.frame_dt * 1000.0), STATUS_FRAME_MS_MAX);
    m->remaining_ms = std::max<int64_t>(m->remaining_ms - std::max<int64_t>(step, 0), 0);
    float r = std::clamp((float)m->remaining_ms / (float)STATUS_MESSAGE_MS, 0.0f, 1.0f);
    // Keeps the text near full strength and fades it late: with half the time left alpha is about
    // 0.98, with a tenth left about 0.47.
    float alpha = 1.0f - std::pow(1.0f - r, 6.0f);
    _text(ui, th.fonts[(int)UI_Font_Style::regular_semibold], ui_color_alpha_scaled(0xffffffffu, alpha), m->text.c_str(), 15);
  } else if (!hint || !*hint) {
    if (app->editor.hovered_panel_type != Panel_Type::none) {
      std::string label = std::string(tr(panel_type_name(app->editor.hovered_panel_type))) + tr(" Panel");
      _text(ui, th.fonts[(int)UI_Font_Style::regular_bold], th.text_dimmed[0], label.c_str(), 13.5f);
      _gap(ui, 20);
    }
    _mode_cells(app, app->editor.status_hint_mode);
  } else {
    _text(ui, th.fonts[(int)UI_Font_Style::regular], th.text_dimmed[1], hint, 13.5f);
    if (app->widgets.hover_hint_chord != 0) {
      _gap(ui, 8);
      ui_keybind_display(&app->widgets, app->widgets.hover_hint_chord, th.text_dimmed[1], nullptr, th.text_dimmed[1],
                         13.5f);
    }
  }
  // Flexible gap, then the way to every command.
  _box(ui, 0, ui_size(UI_Size_Type::fill, 1), _px(1), UI_Layout_Direction::horizontal, 0);
  // The flexible gap before this pushes the cell to the right end, so only a small gap of 5
  // follows it.
  _keybind_auto(app, Action_Type::toggle_command_palette, tr("All commands"), 5);
  ui_parent_pop(ui);
}

// The dragged tab's box under the mouse, faded in from its second frame.
void _tab_ghost(App_State* app, const Panel_Area_Frame& f) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  const Tab_Drag& drag = app->editor.docking.drag;
  const Tab_Panel* p = tab_panel_get(&app->editor.panels, drag.panel);
  if (!p) return;
  UI_ID id = ui_id_from_string(ui, "tab_drag_ghost", 14);
  // The lookup finds no block on the ghost's first frame, so its colours start at alpha 0. From
  // then on k is 1 and the animation flags below carry the colours up to their targets.
  float k = ui_block_by_id(ui, id) ? 1.0f : 0.0f;
  float height = 16 + 3 + 5;
  // Centred on the mouse: a tab 100 wide with the mouse at 300, 200 gives the box 250, 188, 100,
  // 24.
  float r[4] = {f.mouse[0] - drag.tab_width / 2, f.mouse[1] - height / 2, drag.tab_width, height};
  UI_Block* ghost =
      _overlay_block(ui, id, r, ui_color_alpha_scaled(th.palette.color_accent, 0.17f * k), ui_color_alpha_scaled(th.palette.color_accent, 0.2f * k), 1);
  ghost->layout.align[0] = ghost->layout.align[1] = UI_Align::center;
  ghost->style.animation_flags = ui_animate_color | ui_animate_frame_color | ui_animate_text_color;
  ui_parent_push(ui, ghost);
  // panel_type_name returns the untranslated name. Types ordered after effects are shown as they
  // are, so a new type's place in the enum decides whether its name is translated here.
  const char* name = panel_type_name(p->type);
  _text(ui, th.fonts[(int)UI_Font_Style::regular_semibold], ui_color_alpha_scaled(th.palette.color_text_0, k),
        p->type <= Panel_Type::effects ? tr(name) : name, 15);
  ui_parent_pop(ui);
}

}  // namespace

// Replaces the message that is showing and restarts the full time. Null counts as empty text,
// which still holds the bar for that time.
void status_message_set(App_State* app, const char* text) {
  app->status_message.text = text ? text : "";
  app->status_message.remaining_ms = STATUS_MESSAGE_MS;
}

// Works on the current UI window and returns at once when there is none. Positions and sizes are
// in UI units, that is window pixels divided by the dpi scale. The steps before the layout may
// remove, clear or add tiles, so the root is looked up again after them.
void app_panels_ui(App_State* app, bool is_main, float title_height) {
  UI_Context* ui = &app->ui;
  UI_Window* w = ui_window_current(ui);
  if (!w) return;
  UI_Tile_Tree* tree = &app->tiles;
  Docking_State* d = &app->editor.docking;
  const UI_Widget_Theme& th = *app->ui_style;
  // A scale of 0 or less counts as 1, which keeps the divisions below defined.
  float dpi = w->dpi_scale > 0 ? w->dpi_scale : 1.0f;
  float window_size[2] = {w->size[0] / dpi, w->size[1] / dpi};

  // A maximised monitor takes the whole window.
  if (app->editor.monitor_maximized) {
    uint64_t root = tile_window_root(tree, w->id);
    // Only a window whose own tiles hold a monitor goes black; other windows carry on with their
    // layout. The return also skips this window's overlays and status bar. Escape ends the mode,
    // and the panels come back on the next frame.
    if (root && tile_find_panel(app, root, Panel_Type::monitor)) {
      if (input_key_pressed(&app->input, Key::esc)) app->editor.monitor_maximized = false;
      _box(ui, 0, _fill(), _fill(), UI_Layout_Direction::vertical, 0x000000ffu);
      return;
    }
  }

  // Done before a node index is looked up for the layout, since the refresh changes the tree.
  if (!tree->pending_removals.empty()) ui_tile_refresh(tree, tile_refresh_free_tabs, app);
  tree->id_seed = w->id + 1;
  // Slot 0 is no real node, so a size of 1 means an empty tree. The monitor players are keyed by
  // panel handle and are closed before the pool clear makes those handles stale.
  if (tree->nodes.size() <= 1) {
    tiling_reset(app);
    monitor_player_close_all(&app->monitor_players);
    tab_panel_pool_clear(&app->editor.panels);
  }
  uint64_t root = tile_window_root(tree, w->id);
  // Only the main window may take over a root without a window. A floating window without a root
  // gets a fresh one below.
  if (!root && is_main) root = _adopt_root(tree, w->id);
  if (!root) {
    if (is_main) _default_main_tree(app, w->id);
    else _default_floating_tree(app, w->id);
    root = tile_window_root(tree, w->id);
  }
  if (!root) return;

  // The first frame of a torn-off tab's window takes the tab in.
  if (d->request.panel && d->request.window == w->id && tree->nodes[root].first) {
    UI_ID child = tree->nodes[tree->nodes[root].first].id;
    // The move is queued, not done here: d->pending names the tab, the tile it leaves and this
    // window's first leaf as its target.
    d->pending = {d->request.panel, d->request.source_tile, child, -1};
    app->editor.focused_panel = d->request.panel;
    // When this window is the one moving with the drag, the drag now starts from the new leaf,
    // where the tab is the first.
    if (d->drag.moving_window == w->id) {
      d->drag.source_tile = child;
      d->drag.tab_index = 0;
    }
    // The request is used up, but its window_counter is carried over, so the count runs on over
    // later requests.
    d->request = {0, 0, 0, d->request.window_counter};
    d->request_age = 0;
  }

  // Zeroed, so the overlay count starts at 0 and no preview is set; the panel calls below fill it
  // in. The memory belongs to the frame, so nothing may keep the pointer longer.
  Panel_Area_Frame* f = (Panel_Area_Frame*)arena_push_zero(&app->frame_arena, sizeof(Panel_Area_Frame), 8);
  if (!f) return;
  f->window = w->id;
  f->is_main = is_main;
  f->mouse_inside = w->platform_handle && w->platform_handle == ui->mouse_window;
  f->mouse[0] = w->mouse_client[0] / dpi;
  f->mouse[1] = w->mouse_client[1] / dpi;
  // Drop zones appear only in the window under the mouse, and not in the one carried by the drag,
  // which would otherwise offer itself as a target.
  f->zones = d->drag.active && f->mouse_inside && d->drag.moving_window != w->id;
  f->released = ui->mouse_buttons.left_released;

  float margin[2] = {is_main ? 3.0f : 6.0f, is_main ? 1.0f : 6.0f};
  float status = is_main ? STATUS_BAR_HEIGHT + 1 : 0;
  {
    UI_Tile_Node& r = tree->nodes[root];
    r.position[0] = 0;
    r.position[1] = title_height;
    r.size[0] = window_size[0];
    // What is left between the title and the status bar: a main window 800 high with a title of 30
    // gives 800 - 19 - 30 = 751. A tiny window gives 0, not a negative size.
    r.size[1] = std::max(window_size[1] - status - title_height, 0.0f);
  }
  const UI_Tile_Node& r = tree->nodes[root];
  UI_Block* area = _box(ui, tile_block_id(r.id, w->id, 3), _px(r.size[0]), _px(r.size[1]), r.direction, 0);
  area->layout.margin[0] = margin[0];
  area->layout.margin[1] = margin[1];
  ui_parent_push(ui, area);
  if (tree->nodes[root].first) {
    panel_div(app, f, root, margin[0], margin[1], TILE_GAP);
  } else {
    // A root without children is drawn as a leaf and takes the margins itself: 400 by 300 in a
    // floating window becomes 388 by 288. The size is worked out first because r and leaf are the
    // same node.
    float inner[2] = {std::max(r.size[0] - 2 * margin[0], 0.0f), std::max(r.size[1] - 2 * margin[1], 0.0f)};
    UI_Tile_Node& leaf = tree->nodes[root];
    leaf.position[0] += margin[0];
    leaf.position[1] += margin[1];
    leaf.size[0] = inner[0];
    leaf.size[1] = inner[1];
    tab_panel(app, f, root, inner);
  }
  ui_parent_pop(ui);

  // Zones and the preview of the zone under the mouse, above the panels.
  for (int32_t i = 0; i < f->overlay_count; i++) {
    const Panel_Area_Overlay& o = f->overlays[i];
    // The index keeps the overlays' ids apart, and 900, 901 and the area's 3 keep the three kinds
    // apart within a window.
    _overlay_block(ui, tile_block_id((UI_ID)i, w->id, 900), o.rect, o.fill, o.frame, o.frame_thickness);
  }
  if (f->has_preview) {
    // Inset by 5 on each side, so a zone of 200 by 100 shows a preview of 190 by 90; small zones
    // stop at 0.
    float p[4] = {f->preview[0] + 5, f->preview[1] + 5, std::max(f->preview[2] - 10, 0.0f),
                  std::max(f->preview[3] - 10, 0.0f)};
    UI_Block* b = _overlay_block(ui, tile_block_id(0, w->id, 901), p, ui_color_alpha_scaled(th.text_dimmed[0], 0.12f),
                                 ui_color_alpha_scaled(th.text_dimmed[0], 0.25f), 2);
    // The id is the same for each zone of the window, so the preview glides from one zone to the
    // next.
    b->style.animation_flags = ui_animate_position | ui_animate_size | ui_animate_color | ui_animate_frame_color;
  }
  // On the frame of the release the hovered target is passed to the docking state; the tiles are
  // not changed here.
  if (f->released && f->hovered.kind != Tab_Drop_Kind::none && d->drag.active) d->drop = f->hovered;
  // The ghost stands in for the tab only while no window moves with the drag.
  if (d->drag.active && !d->drag.moving_window && f->mouse_inside) _tab_ghost(app, *f);

  if (is_main) _status_bar(app);
}
