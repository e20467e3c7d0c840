/*
 * Builds the tiles of one window area for a frame. panel_div walks a split of the tile tree, gives
 * its children whole device pixels, writes their position and size into the nodes, then recurses
 * into nested splits and calls tab_panel for leaves. tab_panel builds the strip of tabs and the
 * selected panel's body, and applies closing, focus, the start of a tab drag and the "+" list.
 * During a drag nothing is dropped here: the zones under the mouse only go into the
 * Panel_Area_Frame as overlays, a hovered target and a preview. Tabs, fractions, drag and selector
 * state persist between frames in App_State.
 */
#include "src/dynamic/frontend/host.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/ui/text.h"
#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_panels/inspector.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_panels/monitor.h"
#include "src/dynamic/frontend_panels/effects_panel.h"
#include "src/dynamic/frontend_panels/meters.h"
#include "src/dynamic/frontend_panels/render_panel.h"
#include "src/dynamic/frontend_timeline/panel.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

// Bounds the stack arrays in panel_div; children of a split past this number get no size and no
// blocks.
constexpr int32_t SPLIT_CHILDREN_MAX = 256;

UI_Size _host_px(float v) { return ui_size(UI_Size_Type::pixels, v); }
UI_Size _host_fill() { return ui_size(UI_Size_Type::fraction_of_parent, 1); }

void _corners(UI_Block* b, float r) {
  for (UI_Half& c : b->style.corner_roundness) c = r;
}

// r is x, y, width, height. The far edges are excluded, so two rectangles that touch never both
// claim a point: with x 10 and width 20, 29.9 is inside and 30 is not.
bool _inside(const float p[2], const float r[4]) {
  return p[0] >= r[0] && p[1] >= r[1] && p[0] < r[0] + r[2] && p[1] < r[1] + r[3];
}

// A range test, so it depends on the order of the enumerators: a kind placed between media and
// effects gets a translated label and the extra icon width in its tab.
bool _user_kind(Panel_Type type) { return type >= Panel_Type::media && type <= Panel_Type::effects; }

const char* _label(Panel_Type type) {
  const char* name = panel_type_name(type);
  return _user_kind(type) ? tr(name) : name;
}

// Past PANEL_AREA_ZONES_MAX the rectangle is silently dropped; the callers still set the hovered
// target and the preview, which do not depend on it.
void _overlay(Panel_Area_Frame* f, const float r[4], UI_Color fill, UI_Color frame, float thickness) {
  if (f->overlay_count >= PANEL_AREA_ZONES_MAX) return;
  Panel_Area_Overlay& o = f->overlays[f->overlay_count++];
  std::memcpy(o.rect, r, sizeof o.rect);
  o.fill = fill;
  o.frame = frame;
  o.frame_thickness = thickness;
}

// There is one preview per frame and the last call wins, so the order in which zones are tested
// decides which one is shown.
void _preview(Panel_Area_Frame* f, const float r[4]) {
  std::memcpy(f->preview, r, sizeof f->preview);
  f->has_preview = true;
}

// The zones at a tile's edges along its parent's direction.
void _edge_zones(App_State* app, Panel_Area_Frame* f, uint64_t tile) {
  const UI_Tile_Tree* tree = &app->tiles;
  const UI_Tile_Node& n = tree->nodes[tile];
  // Index 0 means no tile. A root has no parent, hence no direction along which a sibling could be
  // inserted.
  if (!n.parent) return;
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Layout_Direction axis = tree->nodes[n.parent].direction;
  float rect[4] = {n.position[0], n.position[1], n.size[0], n.size[1]};
  for (int side = 0; side < 2; side++) {
    bool leading = side == 0;
    // Only the last child offers its trailing edge; between two siblings, the leading zone of the
    // second already stands for that gap.
    if (!leading && tree->nodes[n.parent].last != tile) continue;
    float zone[4];
    tab_drop_edge_rect(axis, rect, leading, zone);
    bool hovered = f->mouse_inside && _inside(f->mouse, zone);
    _overlay(f, zone, th.palette.color_background_0,
             hovered ? th.text_dimmed[0] : ui_color_alpha_scaled(th.text_dimmed[3], 0.4f), 2);
    if (!hovered) continue;
    // The -1 says that the target is not a position in a tab strip.
    f->hovered = {leading ? Tab_Drop_Kind::edge_leading : Tab_Drop_Kind::edge_trailing, n.id, -1};
    float band[4];
    // The fourth argument is true where the tile has no sibling on that side: at the trailing edge
    // of the last child or the leading edge of the first.
    tab_drop_edge_preview(axis, rect, leading, !leading || !n.previous, band);
    _preview(f, band);
  }
}

// The centre zones of a leaf tile whose body the mouse is over.
void _centre_zones(App_State* app, Panel_Area_Frame* f, uint64_t tile, const float body[4]) {
  const UI_Tile_Tree* tree = &app->tiles;
  const UI_Tile_Node& n = tree->nodes[tile];
  const UI_Widget_Theme& th = *app->ui_style;
  // a is the index of the axis along which the three zones line up, c the other one; the same code
  // then serves both directions.
  int a = tab_drop_centre_axis(tree, tile) == UI_Layout_Direction::horizontal ? 0 : 1, c = 1 - a;
  // The zones are centred on the whole tile, strip included, while the previews further down are
  // cut from the body alone.
  float mid[2] = {n.position[0] + n.size[0] / 2, n.position[1] + n.size[1] / 2};
  float step = TAB_DROP_CENTRE_LENGTH / 3;
  static const Tab_Drop_Kind kinds[3] = {Tab_Drop_Kind::centre_leading, Tab_Drop_Kind::centre_middle,
                                         Tab_Drop_Kind::centre_trailing};
  for (int z = 0; z < 3; z++) {
    float zone[4];
    // The three zones share TAB_DROP_CENTRE_LENGTH equally. For a length L and a middle m they
    // start at m - L/2, m - L/6 and m + L/6, and being half open they leave no point to two zones.
    zone[a] = mid[a] - TAB_DROP_CENTRE_LENGTH / 2 + step * (float)z;
    zone[c] = mid[c] - TAB_DROP_CENTRE_ACROSS / 2;
    zone[2 + a] = step;
    zone[2 + c] = TAB_DROP_CENTRE_ACROSS;
    bool hovered = f->mouse_inside && _inside(f->mouse, zone);
    _overlay(f, zone, th.palette.color_background_0, hovered ? th.text_dimmed[0] : ui_color_alpha_scaled(th.text_dimmed[1], 0.4f),
             2);
    if (!hovered) continue;
    f->hovered = {kinds[z], n.id, -1};
    float band[4];
    std::memcpy(band, body, sizeof band);
    // The middle zone previews the whole body, the others one half of it. For a body that starts
    // at 100 and is 400 long, leading covers 100 to 300 and trailing 300 to 500.
    if (z != 1) {
      band[2 + a] = body[2 + a] / 2;
      if (z == 2) band[a] = body[a] + body[2 + a] / 2;
    }
    _preview(f, band);
  }
}

// The mouse coordinate and both fractions as they were at the press. Each frame of a drag is
// computed from these, not from the previous frame, so rounding and clamping do not pile up.
struct Divider_Drag {
  float mouse;
  float a, b;
};

// Builds the line between two neighbouring tiles and the wider strip that takes the mouse. along
// is the axis index of the split, gap the thickness of the line, across its length, and extent the
// length of the whole split, against which mouse travel is turned into fractions.
void _divider(App_State* app, Panel_Area_Frame* f, uint64_t first, uint64_t second, int along, float gap,
              float across, float extent) {
  UI_Context* ui = &app->ui;
  UI_Tile_Tree* tree = &app->tiles;
  const UI_Widget_Theme& th = *app->ui_style;
  // Both ids come from the first tile of the pair, which has at most one divider after it, so they
  // stay apart from the other dividers of the window.
  UI_ID id = tile_block_id(tree->nodes[first].id, f->window, 7);
  bool locked = app->config.layout_locked;
  bool active = !locked && (ui_hovered(ui, id) || ui_held(ui, id));
  UI_Layout_Direction dir = along == 0 ? UI_Layout_Direction::horizontal : UI_Layout_Direction::vertical;
  UI_Block* line = ui_widget_block(ui, tile_block_id(tree->nodes[first].id, f->window, 8), along == 0 ? _host_px(gap) : _host_px(across),
                        along == 0 ? _host_px(across) : _host_px(gap), 0, dir, active ? th.text_dimmed[2] : th.background_shade);
  line->style.animation_flags = ui_animate_color;
  ui_parent_push(ui, line);
  UI_Block* hit = ui_widget_block(ui, id, along == 0 ? _host_px(DIVIDER_HIT) : _host_fill(), along == 0 ? _host_fill() : _host_px(DIVIDER_HIT),
                       locked ? 0u : (uint32_t)ui_block_hittest, dir, 0);
  // Centres the hit strip on the line by moving it back half of the difference. If DIVIDER_HIT
  // were 10 and the gap 4, it would start 3 before the line and end 3 after it.
  hit->layout.position[along] = {UI_Position_Type::pixel_offset, -(DIVIDER_HIT - gap) / 2, true};
  _corners(hit, DIVIDER_HIT / 2);
  ui_parent_pop(ui);
  // A locked layout still shows the line, since it fills the gap between the tiles, but everything
  // that could move it is left out.
  if (locked) return;
  if (active && f->mouse_inside) {
    ui_request_cursor(ui, along == 0 ? UI_Cursor::size_we : UI_Cursor::size_ns);
  }
  Divider_Drag* drag = (Divider_Drag*)ui_memory_get(&app->widgets, id, sizeof(Divider_Drag));
  if (!drag) return;
  if (ui_pressed(ui, id)) *drag = {f->mouse[along], tree->nodes[first].fraction, tree->nodes[second].fraction};
  // While the mouse is outside the area the fractions stay as last set; the drag goes on from the
  // same press values when it returns.
  if (ui_held(ui, id) && f->mouse_inside) {
    // The pair keeps its sum; the new shares apply from the next layout.
    float a = 0, b = 0;
    tile_divider_fractions(drag->a, drag->b, f->mouse[along] - drag->mouse, extent, &a, &b);
    tree->nodes[first].fraction = a;
    tree->nodes[second].fraction = b;
  }
}

constexpr float SELECTOR_WIDTH = 200;
// Height of one row; the popup's height is derived from it, so rows and popup have to change
// together.
constexpr float SELECTOR_ROW = 20;

// Opens a panel of the kind in the tile, when the pool and the tab list
// have room; the focus stays where it was.
void _selector_choose(App_State* app, uint64_t tile, Panel_Type type) {
  UI_Tile_Tab_List* list = &app->tiles.tab_lists[tile];
  // Tested before the panel is allocated, so a full tile cannot leave a panel in the pool that no
  // tab refers to.
  if (list->tab_count >= UI_TILE_TABS_MAX) {
    status_message_set(app, tr("That tile holds no more tabs."));
    return;
  }
  Panel_Handle h = tab_panel_alloc(&app->editor.panels, type);
  if (!h) {
    status_message_set(app, tr("No more panels can be opened."));
    return;
  }
  list->tabs[list->tab_count++] = h;
  // The new tab goes to the end and is selected at once; tab_panel has already built this frame's
  // strip and body, so it appears with the next frame.
  list->selected_tab = list->tab_count - 1;
}

// The open list of the "+" button `plus`: typed text filters it, the arrows
// and Enter choose, Escape or a press elsewhere closes it.
void _panel_selector(App_State* app, Panel_Area_Frame* f, uint64_t tile, UI_ID plus) {
  UI_Context* ui = &app->ui;
  Panel_Selector_State* sel = &app->editor.docking.selector;
  const UI_Widget_Theme& th = *app->ui_style;
  UI_Widget_Input& in = app->widgets.input;
  for (int32_t i = 0; i < in.rune_count; i++) {
    uint32_t r = in.runes[i];
    // Accepts printable ASCII only, and keeps one byte back for the terminator: a buffer of 64
    // would take 63 characters, and further ones are ignored.
    if (r >= 0x20 && r < 0x7f && sel->search_length + 1 < (int32_t)sizeof sel->search) {
      sel->search[sel->search_length++] = (char)r;
    }
  }
  if ((in.keys[(int)Key::backspace] & ui_key_pressed) && sel->search_length > 0) sel->search_length--;
  sel->search[sel->search_length] = 0;
  Panel_Type rows[PANEL_SELECTOR_ROWS_MAX];
  int32_t count = panel_selector_rows(&app->editor.panels, sel->search, sel->search_length, rows);
  if (in.keys[(int)Key::down] & ui_key_pressed) sel->keyboard_index++;
  if (in.keys[(int)Key::up] & ui_key_pressed) sel->keyboard_index--;
  // Clamped after the filter has run, because typing may have shortened the list under the index:
  // index 5 with three rows left becomes 2. An empty list gives 0, which is why Enter checks the
  // count as well.
  sel->keyboard_index = std::clamp<int64_t>(sel->keyboard_index, 0, std::max(count - 1, 0));
  const UI_Window* w = ui_window_current(ui);
  float dpi = w && w->dpi_scale > 0 ? w->dpi_scale : 1.0f;
  // The window's size is divided by its scale to reach the units of the layout. Without a window
  // both are 0 and the popup ends up at the origin.
  float window[2] = {w ? w->size[0] / dpi : 0, w ? w->size[1] / dpi : 0};
  // 30 for heading and margins, 22 for the search field, then the rows: five rows make 152.
  float height = 30 + 22 + SELECTOR_ROW * (float)count;
  // Keeps the popup from starting too far right or down: in a window 1000 wide, x is at most 800.
  // The vertical limit does not depend on the number of rows, so the popup stays in place while
  // typing changes the list.
  float r[4] = {std::clamp(sel->open_position[0], 0.0f, std::max(window[0] - SELECTOR_WIDTH, 0.0f)),
                std::clamp(sel->open_position[1], 0.0f, std::max(window[1] - 275, 0.0f)), SELECTOR_WIDTH, height};
  UI_ID popup_id = tile_block_id(plus, f->window, 11);
  UI_Block* popup = ui_widget_block(ui, popup_id, _host_px(r[2]), _host_px(r[3]), ui_block_hittest, UI_Layout_Direction::vertical,
                         th.palette.color_background_0);
  popup->layout.position[0] = {UI_Position_Type::absolute, r[0], false};
  popup->layout.position[1] = {UI_Position_Type::absolute, r[1], false};
  // Lets the popup reach beyond the blocks it is nested in, whose clipping would otherwise cut it.
  popup->layout.flags |= ui_block_reset_clip_by_parents;
  popup->root_order = 40;
  popup->style.colors[(int)UI_Color_Type::frame] = th.background_tints[1];
  popup->style.frame_thickness = 1;
  _corners(popup, 5);
  popup->layout.margin[0] = popup->layout.margin[1] = 4;
  ui_parent_push(ui, popup);
  UI_Text_Options options;
  int32_t font = th.fonts[(int)UI_Font_Style::regular];
  UI_Block* field = ui_widget_block(ui, 0, _host_px(192), _host_px(22), 0, UI_Layout_Direction::horizontal, th.background_tints[0]);
  _corners(field, 3);
  field->layout.margin[0] = 4;
  field->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, field);
  if (sel->search_length) ui_text(ui, font, th.palette.color_text_0, sel->search, sel->search_length, 16, options);
  else ui_text(ui, font, th.text_dimmed[2], tr("Search"), (int64_t)std::strlen(tr("Search")), 16, options);
  ui_parent_pop(ui);
  const char* heading = tr("Panels");
  ui_text(ui, th.fonts[(int)UI_Font_Style::regular_bold], th.text_dimmed[1], heading, (int64_t)std::strlen(heading),
          13.5f, options);
  int32_t chosen = -1;
  for (int32_t k = 0; k < count; k++) {
    // The id follows the kind and not the row number, so hover and press stay with the same kind
    // when the filter moves it to another row.
    UI_ID row_id = tile_block_id(plus, f->window, 200 + (uint32_t)rows[k]);
    bool lit = k == sel->keyboard_index || ui_hovered(ui, row_id);
    UI_Block* row = ui_widget_block(ui, row_id, _host_fill(), _host_px(SELECTOR_ROW), ui_block_hittest, UI_Layout_Direction::horizontal,
                         ui_held(ui, row_id) ? th.background_tints[0] : lit ? th.background_tints[1] : 0);
    row->style.animation_flags = ui_animate_color;
    _corners(row, 3);
    row->layout.margin[0] = 8;
    row->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, row);
    const char* label = _label(rows[k]);
    ui_text(ui, font, th.palette.color_text_0, label, (int64_t)std::strlen(label), 16, options);
    ui_parent_pop(ui);
    if (ui_pressed(ui, row_id)) chosen = k;
  }
  ui_parent_pop(ui);
  // Runs after the rows, so Enter takes precedence over a row pressed in the same frame.
  if (count > 0 && (in.keys[(int)Key::enter] & ui_key_pressed || in.keys[(int)Key::num_enter] & ui_key_pressed)) {
    chosen = (int32_t)sel->keyboard_index;
  }
  // The "+" button has to be excluded: the press that opened the list in tab_panel is still set
  // when this runs in the same frame, and would close it again at once.
  bool outside = ui->mouse_buttons.left_pressed && !ui_mouse_over(ui, popup_id) && !ui_mouse_over(ui, plus);
  if (chosen >= 0) _selector_choose(app, tile, rows[chosen]);
  // Clearing the state also clears its owner, and that is what closes the list. It closes after a
  // choice even when no panel could be opened.
  if (chosen >= 0 || outside || (in.keys[(int)Key::esc] & ui_key_pressed)) *sel = {};
}

}  // namespace

// Fills out with the kinds that match the search, best score first, and returns how many there
// are. out has no bounds check, so PANEL_SELECTOR_ROWS_MAX has to cover every kind the loop can
// let through.
int32_t panel_selector_rows(const Panel_Pool* pool, const char* search, int32_t length,
                            Panel_Type out[PANEL_SELECTOR_ROWS_MAX]) {
  int64_t monitors = 0;
  // Counts the monitors that are open, so that the kind leaves the list once MONITOR_PANELS_MAX is
  // reached.
  fixed_slot_map_each_live(pool, [&](int64_t i) { monitors += pool->records[i].type == Panel_Type::monitor; });
  int64_t scores[PANEL_SELECTOR_ROWS_MAX];
  int32_t n = 0;
  for (int64_t t = (int64_t)Panel_Type::media; t <= (int64_t)Panel_Type::dev_debug_texture_inspector; t++) {
    Panel_Type type = (Panel_Type)t;
    if (type == Panel_Type::dev_theme || type == Panel_Type::dev_debug) continue;
    if (type == Panel_Type::monitor && monitors >= MONITOR_PANELS_MAX) continue;
    const char* name = _label(type);
    // Matches against the label as shown, translated where _label translates. An empty search
    // scores every kind 0, which leaves them all in the order of the enumerators.
    int64_t score = length > 0 ? ui_fuzzy_match_score(search, length, name, (int64_t)std::strlen(name)) : 0;
    if (score < 0) continue;
    // Insertion keeps equal scores in the kinds' order.
    int32_t at = n;
    // Moves lower scores one place back until the new one fits. With 5 and 3 present, a 4 shifts
    // the 3 and lands between them; another 3 shifts nothing and goes behind the first.
    while (at > 0 && scores[at - 1] < score) {
      scores[at] = scores[at - 1];
      out[at] = out[at - 1];
      at--;
    }
    scores[at] = score;
    out[at] = type;
    n++;
  }
  return n;
}

// Derives a stable id for one part of a tile in one window. The salt is spread by an odd factor,
// so different salts stay different in 32 bits, and unsigned overflow simply wraps. Small salts
// name fixed parts; 100, 50000 and 60000 plus a handle name a tab, its close button and its pin. A
// new part needs a salt that the same tile does not use yet.
UI_ID tile_block_id(UI_ID tile, UI_ID window, uint32_t salt) {
  return ui_id_mix((uint32_t)tile + salt * 0x9E3779B9u, window);
}

// Shrinks the tabs in place when they and their gaps exceed free_width. All are scaled by one
// factor, but none goes below its fixed part plus a minimum of label, so the result can still be
// wider than the room. Leaving gaps aside, widths 100 and 60 in a room of 80 give a factor of 0.5,
// so 50 and 30; a first label of 70 with a minimum of 30 would hold the first tab at 60.
void tab_widths_fit(float* widths, const float* label_widths, int32_t count, float free_width) {
  float sum = 0;
  for (int32_t i = 0; i < count; i++) sum += widths[i] + TAB_GAP;
  if (count <= 0 || sum <= free_width) return;
  float gaps = TAB_GAP * (float)count;
  // Gaps do not shrink, so they are taken off both sides of the ratio. The test avoids a division
  // by zero when all widths are 0, as they are for handles without a live panel.
  float f = sum - gaps > 0 ? std::max(free_width - gaps, 0.0f) / (sum - gaps) : 0;
  for (int32_t i = 0; i < count; i++) {
    // What is not label stays whole, and a label already shorter than TAB_LABEL_MIN keeps its full
    // width.
    float keep = widths[i] - label_widths[i] + std::min(label_widths[i], TAB_LABEL_MIN);
    widths[i] = std::max(widths[i] * f, keep);
  }
}

// Frees the panel and closes the gap in the list; a tile or index out of range does nothing. A
// tile left without tabs stays in the tree here: tab_panel decides about it when it next builds
// the tile.
void tab_close(App_State* app, uint64_t tile, int32_t index) {
  if (tile == 0 || tile >= app->tiles.nodes.size()) return;
  UI_Tile_Tab_List* list = &app->tiles.tab_lists[tile];
  if (index < 0 || index >= list->tab_count) return;
  tab_panel_free(app, list->tabs[index]);
  for (int32_t k = index; k + 1 < list->tab_count; k++) list->tabs[k] = list->tabs[k + 1];
  list->tab_count--;
  // Keeps the same tab selected when one before it goes: with tab 3 selected, closing 1 makes it
  // 2. Closing the selected tab selects the one that moves into its place, or the new last one if
  // it was at the end.
  if (index < list->selected_tab) list->selected_tab--;
  if (list->selected_tab >= list->tab_count) list->selected_tab = list->tab_count > 0 ? list->tab_count - 1 : 0;
}

// The handle is part of the id, so each panel of a tile has its own pin.
UI_ID tab_pin_id(UI_ID tile, UI_ID window, Panel_Handle panel) { return tile_block_id(tile, window, 60000 + (uint32_t)panel); }

namespace {

// The pin beside a selected Inspector or Effects tab: while on, the panel
// keeps the item that had the focus when it was pinned.
void _tab_pin(App_State* app, UI_ID tile, UI_ID window, Panel_Handle handle) {
  Tab_Panel* p = tab_panel_get(&app->editor.panels, handle);
  if (!p) return;
  bool* locked = nullptr;
  Selected_Item* selection = nullptr;
  const char* hint = nullptr;
  // The tag is checked along with the type, since the pointers taken here lead into the state
  // member that the tag names.
  if (p->type == Panel_Type::inspector && p->state.tag == Panel_State_Tag::inspector) {
    locked = &p->state.inspector.locked;
    selection = &p->state.inspector.selection;
    hint = TR_NOOP("Keep showing current clip/media info when the selection changes.");
  } else if (p->type == Panel_Type::effects && p->state.tag == Panel_State_Tag::effects) {
    locked = &p->state.effects.locked;
    selection = &p->state.effects.selection;
    hint = TR_NOOP("Keep showing current clip effects when the selection changes.");
  } else {
    return;
  }
  const Timeline_Document* doc = app->project.timeline;
  Selected_Item focused = doc ? doc->focused : Selected_Item{};
  // With nothing focused there is nothing to pin, but a panel that is already pinned must remain
  // operable so that it can be released.
  bool disabled = focused.tag == Selected_Item_Tag::none && !*locked;
  UI_Context* ui = &app->ui;
  UI_Block* area = ui_widget_block(ui, 0, _host_px(TAB_PIN_WIDTH), _host_px(TAB_STRIP_HEIGHT), 0,
                                   UI_Layout_Direction::horizontal, 0);
  area->layout.align[0] = area->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, area);
  if (ui_checkbox_icon(&app->widgets, UI_Icon::pin_off, UI_Icon::pin_on, tab_pin_id(tile, window, handle), locked,
                       disabled, tr(hint), TAB_PIN_GLYPH))
    *selection = focused;
  ui_parent_pop(ui);
}

}  // namespace

// Builds a leaf tile and returns its outer block. The node's position must already be set for this
// frame, as panel_div does, because the drop zones are tested against it; size only shapes the
// blocks. Closing a tab and opening one from the list come after the strip and body, since both
// change the tab list these read.
UI_Block* tab_panel(App_State* app, Panel_Area_Frame* f, uint64_t tile, const float size[2]) {
  UI_Context* ui = &app->ui;
  UI_Tile_Tree* tree = &app->tiles;
  Docking_State* d = &app->editor.docking;
  const UI_Widget_Theme& th = *app->ui_style;
  Panel_Pool* pool = &app->editor.panels;
  const UI_ID tile_id = tree->nodes[tile].id;
  const bool locked = app->config.layout_locked;
  const bool dragging = d->drag.active;
  // While a text field owns the keyboard, presses on tabs and bodies select and act but leave the
  // focused panel alone.
  const bool typing = app->editor.keyboard_focus_id != 0;
  UI_Tile_Tab_List* list = &tree->tab_lists[tile];
  // A stored selection may no longer fit the list; it falls back to the first tab. An empty list
  // yields handle 0, which stands for no panel throughout.
  if (list->selected_tab >= list->tab_count || list->selected_tab < 0) list->selected_tab = 0;
  Panel_Handle selected = list->tab_count > 0 ? list->tabs[list->selected_tab] : 0;
  const Tab_Panel* shown = tab_panel_get(pool, selected);

  UI_Block* outer = ui_widget_block(ui, tile_block_id(tile_id, f->window, 0), _host_px(size[0]), _host_px(size[1]),
                         ui_block_clip_children | (dragging ? (uint32_t)ui_block_hittest : 0u), UI_Layout_Direction::vertical,
                         th.palette.color_background_0);
  bool focused = shown && selected == app->editor.focused_panel;
  outer->style.colors[(int)UI_Color_Type::frame] = focused ? th.palette.color_frame_highlight : th.background_tints_fine[1];
  outer->style.frame_thickness = 1;
  _corners(outer, 5);
  ui_parent_push(ui, outer);

  // The strip: tabs measured, fitted to the room the strip leaves them.
  int32_t font = th.fonts[(int)UI_Font_Style::regular_semibold];
  float widths[UI_TILE_TABS_MAX] = {}, labels[UI_TILE_TABS_MAX] = {};
  int32_t count = std::min(list->tab_count, UI_TILE_TABS_MAX);
  for (int32_t k = 0; k < count; k++) {
    const Tab_Panel* p = tab_panel_get(pool, list->tabs[k]);
    // A handle without a live panel keeps width 0 and is skipped in the strip as well, but it
    // still occupies its index, so k remains valid for list->tabs.
    if (!p) continue;
    const char* label = _label(p->type);
    float measured[2] = {};
    ui_text_width(ui, font, label, (int64_t)std::strlen(label), TAB_LABEL_SIZE, measured);
    labels[k] = measured[0];
    widths[k] = measured[0] + TAB_FIXED_WIDTH + (_user_kind(p->type) ? TAB_ICON_WIDTH : 0) -
                (locked ? TAB_LOCKED_SAVING : 0);
  }
  // These kinds leave extra room in the strip while selected; for Inspector and Effects, _tab_pin
  // puts the pin there.
  bool reserved = shown && (shown->type == Panel_Type::monitor || shown->type == Panel_Type::inspector ||
                            shown->type == Panel_Type::effects);
  // A locked layout has no "+" button, so its width goes to the tabs.
  tab_widths_fit(widths, labels, count, size[0] - (locked ? 0 : TAB_PLUS_WIDTH) - (reserved ? 31.5f : 0));

  UI_Block* strip = ui_widget_block(ui, tile_block_id(tile_id, f->window, 1), _host_fill(), _host_px(TAB_STRIP_HEIGHT), ui_block_hittest,
                         UI_Layout_Direction::horizontal, th.background_shade);
  ui_parent_push(ui, strip);
  // Closing is only noted here and done near the end: tab_close frees the panel and shifts the
  // list, which the loop and the body still read.
  int32_t close_index = -1;
  for (int32_t k = 0; k < count; k++) {
    Panel_Handle handle = list->tabs[k];
    const Tab_Panel* p = tab_panel_get(pool, handle);
    if (!p) continue;
    UI_ID tab_id = tile_block_id(tile_id, f->window, 100 + (uint32_t)handle);
    bool is_selected = handle == selected;
    bool dragged = dragging && d->drag.panel == handle;
    UI_Color fill = 0;
    if (is_selected) fill = dragging ? th.background_shade : th.palette.color_background_0;
    else if (ui_hovered(ui, tab_id)) fill = p->type == Panel_Type::timeline ? th.background_tints_fine[0] : th.palette.color_background_0;
    UI_Block* tab = ui_widget_block(ui, tab_id, _host_px(widths[k]), _host_px(TAB_STRIP_HEIGHT), ui_block_hittest | ui_block_clip_children,
                         UI_Layout_Direction::horizontal, fill);
    tab->style.corner_roundness[0] = tab->style.corner_roundness[1] = 4;
    tab->layout.margin[0] = 1;
    tab->layout.align[1] = UI_Align::center;
    tab->layout.align[0] = locked ? UI_Align::center : UI_Align::begin;
    ui_parent_push(ui, tab);
    // The dragged tab keeps its place and width but is left blank, so the other tabs do not move
    // during the drag.
    if (!dragged) {
      const char* label = _label(p->type);
      UI_Text_Options options;
      ui_text(ui, font, th.palette.color_text_0, label, (int64_t)std::strlen(label), TAB_LABEL_SIZE, options);
      if (!locked) {
        UI_ID close_id = tile_block_id(tile_id, f->window, 50000 + (uint32_t)handle);
        bool over = ui_hovered(ui, close_id);
        UI_Block* close = ui_widget_block(ui, close_id, _host_px(14.25f), _host_px(14.25f), ui_block_hittest, UI_Layout_Direction::horizontal,
                               over ? ui_color_alpha_scaled(th.palette.color_frame_highlight, 0.15f) : 0);
        close->layout.position_offset[0] = 3;
        close->layout.align[0] = close->layout.align[1] = UI_Align::center;
        _corners(close, 3);
        if (over) {
          ui_parent_push(ui, close);
          ui_text(ui, font, th.palette.color_frame_highlight, "x", 1, 12, options);
          ui_parent_pop(ui);
          app->widgets.hover_hint = tr("Close tab.");
        }
        if (ui_clicked(ui, close_id)) close_index = k;
      }
    }
    ui_parent_pop(ui);
    if (is_selected && !dragged) _tab_pin(app, tile_id, f->window, handle);
    // The selection changes now, but selected was read at the top, so the body of the pressed tab
    // first appears in the next frame.
    if (ui_pressed(ui, tab_id)) {
      list->selected_tab = k;
      if (!typing) app->editor.focused_panel = handle;
      if (!locked) {
        float position[2] = {};
        ui_block_position_by_id(ui, tab_id, position);
        // A press only prepares a drag and drops what an earlier one left behind; active stays
        // off, except for the floating window case below.
        d->drag = {};
        d->drag.panel = handle;
        d->drag.source_tile = tile_id;
        d->drag.tab_index = k;
        d->drag.tab_width = widths[k];
        // Where in the tab the mouse took hold, measured with f->mouse in the coordinates of the
        // tiles. The press position and window offset below use app->input.mouse_pos instead.
        d->drag.grab_offset[0] = f->mouse[0] - position[0];
        d->drag.grab_offset[1] = f->mouse[1] - position[1];
        d->drag.press_position[0] = (float)app->input.mouse_pos[0];
        d->drag.press_position[1] = (float)app->input.mouse_pos[1];
        // The only tab of a floating window moves the window itself.
        int32_t w = panel_window_index(d, f->window);
        if (w >= 0 && tile_panel_count(tree, tile_window_root(tree, f->window)) == 1) {
          d->drag.active = true;
          d->drag.moving_window = f->window;
          if (d->windows[w].opened) {
            // Window position relative to the mouse, to be added to later mouse positions: a
            // window at 300 grabbed at 340 stores -40. It is taken only once the window is open.
            d->drag.window_offset[0] = d->windows[w].x - (float)app->input.mouse_pos[0];
            d->drag.window_offset[1] = d->windows[w].y - (float)app->input.mouse_pos[1];
            d->drag.window_follows = true;
          }
        }
      }
    }
    if (!locked && app->widgets.input.middle_pressed && ui_hovered(ui, tab_id)) close_index = k;
  }
  UI_ID plus = tile_block_id(tile_id, f->window, 10);
  Panel_Selector_State* sel = &d->selector;
  if (!locked) {
    // All tiles share one selector state, and the owner's id tells whose list is open. Pressing
    // another "+" therefore moves the list there with an empty search.
    bool open = sel->owner == plus;
    bool lit = open || ui_hovered(ui, plus);
    UI_Block* button = ui_widget_block(ui, plus, _host_px(TAB_PLUS_WIDTH), _host_px(TAB_STRIP_HEIGHT), ui_block_hittest,
                            UI_Layout_Direction::horizontal, lit ? ui_color_alpha_scaled(th.background_tints[1], 0.8f) : 0);
    button->layout.align[0] = button->layout.align[1] = UI_Align::center;
    _corners(button, 3);
    ui_parent_push(ui, button);
    UI_Text_Options options;
    ui_text(ui, font, lit ? th.palette.color_frame_highlight : th.text_dimmed[1], "+", 1, TAB_PLUS_WIDTH, options);
    ui_parent_pop(ui);
    if (ui_hovered(ui, plus)) app->widgets.hover_hint = tr("Open new tab.");
    if (ui_pressed(ui, plus)) {
      if (open) {
        *sel = {};
      } else {
        *sel = {};
        sel->owner = plus;
        sel->open_position[0] = f->mouse[0];
        sel->open_position[1] = f->mouse[1];
      }
    }
  }
  ui_parent_pop(ui);

  // The body of the selected panel; its block carries the panel's handle so
  // that others can ask for its shape.
  UI_ID body_id = selected ? (UI_ID)selected : tile_block_id(tile_id, f->window, 2);
  bool empty = count == 0;
  UI_Block* body = ui_widget_block(ui, body_id, _host_fill(), _host_px(std::max(size[1] - TAB_STRIP_HEIGHT, 0.0f)), ui_block_hittest,
                        UI_Layout_Direction::vertical, 0);
  if (empty) {
    uint64_t root = tile_window_root(tree, f->window);
    // A floating window may lose any empty leaf. The main window gives one up only if another of
    // its tiles has panels; otherwise the leaf stays as a placeholder.
    bool elsewhere = !f->is_main || (root && tile_has_panels(tree, root));
    // The leaf a torn-off tab is about to move into is empty for one frame;
    // removing it then would drop the tab with it.
    bool awaited = d->pending.panel && d->pending.target_tile == tile_id;
    if (elsewhere && !dragging && !awaited && d->request.window != f->window) {
      // Scheduled and not done here, because panel_div still holds this tile's index and reads its
      // fraction for the divider after this call.
      ui_tile_schedule_remove(tree, tile);
    } else {
      body->id = tile_id;  // the placeholder carries the tile's own id
      body->style.colors[(int)UI_Color_Type::fill] = th.background_tints_fine[0];
      body->style.colors[(int)UI_Color_Type::frame] = th.background_tints[1];
      body->style.frame_thickness = 1;
      body->layout.margin[0] = body->layout.margin[1] = 2;
    }
  }
  // The bodies of the panel kinds are called here by kind once they exist;
  // until then a panel shows its empty area.
  Tab_Panel* built = tab_panel_get(pool, selected);
  // A branch runs only if the state's tag fits the type, as it hands out a pointer to that member
  // of the state; the meters take no state. The body is the parent meanwhile, so each push needs
  // its pop in the same branch.
  if (built && built->type == Panel_Type::timeline && built->state.tag == Panel_State_Tag::timeline) {
    ui_parent_push(ui, body);
    panel_timeline(app, &built->state.timeline, (UI_ID)selected, &app->frame_arena, size[0]);
    ui_parent_pop(ui);
  } else if (built && built->type == Panel_Type::meters) {
    ui_parent_push(ui, body);
    panel_meters(app, (UI_ID)selected);
    ui_parent_pop(ui);
  } else if (built && built->type == Panel_Type::inspector && built->state.tag == Panel_State_Tag::inspector) {
    ui_parent_push(ui, body);
    panel_inspector(app, (UI_ID)selected, &built->state.inspector);
    ui_parent_pop(ui);
  } else if (built && built->type == Panel_Type::monitor && built->state.tag == Panel_State_Tag::monitor) {
    ui_parent_push(ui, body);
    panel_monitor(app, (UI_ID)selected, &built->state.monitor, size[0], std::max(size[1] - TAB_STRIP_HEIGHT, 0.0f));
    ui_parent_pop(ui);
  } else if (built && built->type == Panel_Type::media && built->state.tag == Panel_State_Tag::media) {
    ui_parent_push(ui, body);
    panel_media(app, &built->state.media, (UI_ID)selected);
    ui_parent_pop(ui);
  } else if (built && built->type == Panel_Type::effects && built->state.tag == Panel_State_Tag::effects) {
    ui_parent_push(ui, body);
    panel_effects(app, (UI_ID)selected, &built->state.effects, size[0]);
    ui_parent_pop(ui);
  } else if (built && built->type == Panel_Type::render && built->state.tag == Panel_State_Tag::render) {
    ui_parent_push(ui, body);
    panel_render(app, (UI_ID)selected, &built->state.render);
    ui_parent_pop(ui);
  }
  ui_parent_pop(ui);

  if (shown) {
    bool over = ui_mouse_over(ui, body->id);
    // A left or right press anywhere in the body focuses the panel, whether or not something
    // inside it also reacts.
    if (over && !typing && (ui->mouse_buttons.left_pressed || ui->mouse_buttons.right_pressed)) {
      app->editor.focused_panel = selected;
    }
    if (selected == app->editor.focused_panel) app->editor.focused_panel_type = shown->type;
    if (over) app->editor.hovered_panel_type = shown->type;
  }
  // After the last use of shown and built, which point at the panel that may be freed here.
  if (close_index >= 0) tab_close(app, tile, close_index);
  // Runs after the outer block was popped, so the popup is not a child of the tile, and after the
  // button was handled, so the list shows in the frame of the press.
  if (sel->owner == plus && !locked) _panel_selector(app, f, tile, plus);

  // Drop zones of a tab drag over this tile.
  const UI_Tile_Node& n = tree->nodes[tile];
  float rect[4] = {n.position[0], n.position[1], n.size[0], n.size[1]};
  if (f->zones && f->mouse_inside && _inside(f->mouse, rect)) {
    bool own = d->drag.source_tile == tile_id;
    // Splitting a tile with its own only tab would lead back to the same layout, so it gets
    // neither centre nor edge zones.
    bool only_tab = own && list->tab_count == 1;
    float strip_rect[4] = {rect[0], rect[1], rect[2], TAB_STRIP_HEIGHT};
    if (_inside(f->mouse, strip_rect)) {
      // Passes the tab's own index when it comes from this strip, else -1; a negative result means
      // there is no place to insert at.
      int64_t index = tab_strip_insert_index(widths, count, TAB_GAP, f->mouse[0] - rect[0], own ? d->drag.tab_index : -1);
      if (index >= 0) {
        float x = rect[0];
        // The marker starts after the tabs before the index: for widths 80 and 60 and index 2 that
        // is 140 plus two gaps from the tile's left edge.
        for (int64_t k = 0; k < index; k++) x += widths[k] + TAB_GAP;
        float marker[4] = {x, rect[1] + 1, d->drag.tab_width, TAB_LABEL_SIZE + 2};
        _overlay(f, marker, th.background_tints[0], th.palette.color_frame_highlight, 1);
        f->hovered = {Tab_Drop_Kind::strip, tile_id, index};
        // A strip target has its marker and needs no preview; an edge zone tested below can still
        // replace both target and preview.
        f->has_preview = false;
      }
    } else if (!only_tab) {
      float body_rect[4] = {rect[0], rect[1] + TAB_STRIP_HEIGHT, rect[2], std::max(rect[3] - TAB_STRIP_HEIGHT, 0.0f)};
      _centre_zones(app, f, tile, body_rect);
    }
    // Tested last, so that an edge zone wins wherever it overlaps the strip or a centre zone.
    if (!only_tab) _edge_zones(app, f, tile);
  }
  return outer;
}

// Lays out the children of a split, first to last, with a divider between each pair. The node's
// own position and size must be set beforehand. The margins only reduce the room and shift the
// node positions; nested splits are called with 0, so they apply once, at the outermost level.
void panel_div(App_State* app, Panel_Area_Frame* f, uint64_t tile, float margin_x, float margin_y, float gap) {
  UI_Context* ui = &app->ui;
  UI_Tile_Tree* tree = &app->tiles;
  const UI_Window* w = ui_window_current(ui);
  float s = w && w->dpi_scale > 0 ? w->dpi_scale : 1.0f;
  // A copy, so that position, size and first child hold still while the nested calls work on the
  // tree.
  const UI_Tile_Node self = tree->nodes[tile];
  int along = self.direction == UI_Layout_Direction::horizontal ? 0 : 1, across = 1 - along;
  float margin[2] = {margin_x, margin_y};
  // Lengths are rounded to whole device pixels before they are shared out, so tile edges do not
  // fall between pixels: 401 units at a scale of 1.5 are 601.5 and become 602.
  int64_t extent_along = (int64_t)std::llround((self.size[along] - 2 * margin[along]) * s);
  int64_t extent_across = (int64_t)std::llround((self.size[across] - 2 * margin[across]) * s);
  int64_t gap_px = (int64_t)std::llround(gap * s);

  uint64_t children[SPLIT_CHILDREN_MAX];
  float fractions[SPLIT_CHILDREN_MAX];
  int32_t n = 0;
  for (uint64_t c = self.first; c && c < tree->nodes.size() && n < SPLIT_CHILDREN_MAX; c = tree->nodes[c].next) {
    children[n] = c;
    fractions[n++] = tree->nodes[c].fraction;
  }
  if (n == 0) return;
  int64_t extents[SPLIT_CHILDREN_MAX];
  // The gaps come off first and the fractions divide the rest: 1000 pixels with three children and
  // gaps of 6 leave 988. A split too small for its gaps shares out 0.
  tile_child_extents(std::max<int64_t>(extent_along - gap_px * (n - 1), 0), fractions, n, extents);
  float running = self.position[along] + margin[along];
  float across_size = (float)std::max<int64_t>(extent_across, 0) / s;
  for (int32_t k = 0; k < n; k++) {
    uint64_t c = children[k];
    float size[2];
    size[along] = (float)extents[k] / s;
    size[across] = across_size;
    {
      // Must be written before the calls below, which read these nodes for their own layout and
      // for the drop zones. The reference ends with this scope and is not kept across those calls.
      UI_Tile_Node& child = tree->nodes[c];
      child.size[0] = size[0];
      child.size[1] = size[1];
      child.position[along] = running;
      child.position[across] = self.position[across] + margin[across];
    }
    running += size[along] + (float)gap_px / s;
    // A tile without a first child is a leaf and holds tabs; any other is a nested split.
    if (!tree->nodes[c].first) {
      tab_panel(app, f, c, size);
    } else {
      UI_Block* box = ui_widget_block(ui, tree->nodes[c].id, _host_px(size[0]), _host_px(size[1]), 0, tree->nodes[c].direction, 0);
      ui_parent_push(ui, box);
      panel_div(app, f, c, 0, 0, gap);
      ui_parent_pop(ui);
      // Comes after the split's contents, so where zones overlap, the edge of the outer split wins
      // over those of the tiles inside it.
      if (f->zones && f->mouse_inside) _edge_zones(app, f, c);
    }
    if (k + 1 < n) {
      // Built between the two children because its line is what fills the gap in the parent block.
      // A drag changes fractions that were already read above, so the sizes of this frame stay
      // consistent.
      _divider(app, f, c, children[k + 1], along, (float)gap_px / s, across_size, (float)extent_along / s);
    }
  }
}
