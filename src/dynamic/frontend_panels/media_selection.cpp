// The mouse on the Media panel's lines: plain, shift and ctrl clicks with
// the deferred select and deselect, line colours, drag starts, the locate
// dialog for a missing file, select-all, the right-button box and the
// context menus.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/tiling.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_panels/media_style.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/timeline/clip.h"

namespace {

bool _has(const std::vector<Asset_Hash>& v, Asset_Hash h) { return std::find(v.begin(), v.end(), h) != v.end(); }

// Ignores zero and media already selected, so the list holds each hash once, in the order it was
// picked. The search is linear; use _add_lines for many.
void _add_media(Media_Selection* sel, Asset_Hash h) {
  if (h != 0 && !_has(sel->media, h)) sel->media.push_back(h);
}
void _add_bin(Media_Selection* sel, Bin_ID b) {
  if (b != 0 && std::find(sel->bins.begin(), sel->bins.end(), b) == sel->bins.end()) sel->bins.push_back(b);
}

// Empties the selection only. The focus lives in the timeline document and is cleared separately
// by _focus_clear_asset.
void _clear(Media_Selection* sel) {
  sel->media.clear();
  sel->bins.clear();
}

bool _is_bin_line(const Media_Panel_Display_Row& l) { return l.bin_id != 0 && l.hash == 0; }

// The focus item of an asset: a font for a font asset, else a media.
Selected_Item _item_of(App_State* app, Asset_Hash hash) {
  // The hash goes into the media field for fonts too, so the focus can be compared through that
  // one field whichever tag it has. Without a registry the asset counts as media.
  Selected_Item it = {};
  bool font = app->asset_registry && asset_is_font(app->asset_registry, hash);
  it.tag = font ? Selected_Item_Tag::font : Selected_Item_Tag::media;
  it.media = hash;
  return it;
}

bool _focus_is_asset(const Timeline_Document* doc) {
  return doc && (doc->focused.tag == Selected_Item_Tag::media || doc->focused.tag == Selected_Item_Tag::font);
}

// Leaves the focus alone when it is on something other than a media or font, so a click here does
// not take it from such an item.
void _focus_clear_asset(App_State* app) {
  Timeline_Document* doc = app->project.timeline;
  if (_focus_is_asset(doc)) doc->focused = {};
}

void _focus(App_State* app, Asset_Hash hash) {
  if (app->project.timeline) app->project.timeline->focused = _item_of(app, hash);
}

// The last display line showing the focused media or font.
int64_t _anchor(App_State* app, const Media_Panel_Model& model) {
  // This is the fixed end of a shift range. Stream and proxy lines do not count, and -1 means that
  // nothing suitable is focused or that its line is not shown, for example inside a closed bin.
  const Timeline_Document* doc = app->project.timeline;
  if (!_focus_is_asset(doc)) return -1;
  for (int64_t i = (int64_t)model.lines.size() - 1; i >= 0; i--) {
    const Media_Panel_Display_Row& l = model.lines[(size_t)i];
    if (!_is_bin_line(l) && l.hash == doc->focused.media && l.stream < 0 && !l.proxy_line) return i;
  }
  return -1;
}

// Adds many lines at once without a quadratic search: select-all and a
// box over thousands of media.
void _add_lines(Media_Selection* sel, const Media_Panel_Model& model, int64_t first, int64_t end) {
  // The sets start from the present selection, and an insert that succeeds marks a new entry. The
  // vectors keep the order in which lines were picked, which the sets would lose.
  std::unordered_set<Asset_Hash> media(sel->media.begin(), sel->media.end());
  std::unordered_set<Bin_ID> bins(sel->bins.begin(), sel->bins.end());
  // The range is half-open and cut to the lines that exist, so callers may pass bounds past either
  // end.
  for (int64_t i = std::max<int64_t>(first, 0); i < end && i < (int64_t)model.lines.size(); i++) {
    const Media_Panel_Display_Row& l = model.lines[(size_t)i];
    if (_is_bin_line(l)) {
      if (bins.insert(l.bin_id).second) sel->bins.push_back(l.bin_id);
    } else if (l.hash != 0 && media.insert(l.hash).second) {
      sel->media.push_back(l.hash);
    }
  }
}

// The first line in [first, end) that is not a bin line; -1 none.
int64_t _first_item(const Media_Panel_Model& model, int64_t first, int64_t end) {
  for (int64_t i = std::max<int64_t>(first, 0); i < end && i < (int64_t)model.lines.size(); i++) {
    if (!_is_bin_line(model.lines[(size_t)i])) return i;
  }
  return -1;
}

float _distance(const float a[2], float x, float y) { return std::hypot(x - a[0], y - a[1]); }

// The line colours for hover, selection and press, over the zebra fill.
UI_Color _line_color(App_State* app, UI_ID block, bool selected, UI_Color fill) {
  const UI_Widget_Theme& th = *app->ui_style;
  // Hover replaces the fill, while selection and press each mix a share of the highlight into it.
  // In this order a hovered, selected line still differs from one that is only selected.
  if (ui_hovered(&app->ui, block)) fill = th.background_tints[2];
  if (selected) fill = media_color_toward(fill, th.frame_highlight_soft, 0.5f);
  if (ui_held(&app->ui, block)) fill = media_color_toward(fill, th.frame_highlight_soft, 0.3f);
  return fill;
}

// A press moved far enough: the drag starts, once.
bool _drag_started(const Media_Line_Context& c) {
  // Returns true in just one frame of a press, which lets callers collect the dragged items once.
  // It measures from the point that _press stored, and a distance equal to the threshold does not
  // start a drag.
  Panel_State_Media* s = c.state;
  if (s->press_moved) return false;
  float x = ui_mouse_logical(&c.app->ui, 0), y = ui_mouse_logical(&c.app->ui, 1);
  if (_distance(s->press_mouse, x, y) <= MEDIA_DRAG_THRESHOLD) return false;
  s->press_moved = true;
  s->is_media_dragged = true;
  c.app->editor.media_panel.drag_active = true;
  return true;
}

void _press(const Media_Line_Context& c) {
  c.state->press_mouse[0] = ui_mouse_logical(&c.app->ui, 0);
  c.state->press_mouse[1] = ui_mouse_logical(&c.app->ui, 1);
  c.state->press_moved = false;
}

// True in the frame where the block stops being the active one, wherever the pointer is by then. A
// drag that ends outside the panel is therefore still finished by the line it began on.
bool _released(const UI_Context* ui, UI_ID block) {
  return ui->active_id_previous == block && ui->active_id != block;
}

// Marks a drop only while the drag is over a timeline. The given item is used when nothing was
// collected, so a pending drop from here has at least one item.
void _drop_on_release(App_State* app, const Media_Drag_Item& item) {
  Media_Panel_Shared* shared = &app->editor.media_panel;
  if (!shared->drag_over_timeline) return;
  if (shared->drag_items.empty()) shared->drag_items.push_back(item);
  shared->drop_pending = true;
}

// The Monitor panel that shows the media: an open one, else a new one.
void _open_in_monitor(App_State* app, Asset_Hash hash, int32_t stream) {
  Panel_Handle monitor = panel_open(app, Panel_Type::monitor);
  if (monitor == 0) return;  // the pool is full: panel_open said so
  app->editor.focused_panel = monitor;
  Media_Panel_Shared* shared = &app->editor.media_panel;
  shared->monitor_open_panel = monitor;
  shared->monitor_open_media = hash;
  shared->monitor_open_stream = stream;
}

}  // namespace

// Looks through the live timeline panels and returns the source of the first hovered clip that has
// one. Zero means there is none, and media_row_interaction tests for it before comparing.
Asset_Hash media_hovered_clip_media(App_State* app) {
  const Timeline_Document* doc = app->project.timeline;
  if (!doc) return 0;
  for (int64_t i = 1; i < PANEL_POOL_SIZE; i++) {
    if (!fixed_slot_map_is_live(&app->editor.panels, i)) continue;
    const Tab_Panel& p = app->editor.panels.records[i];
    if (p.type != Panel_Type::timeline || p.state.tag != Panel_State_Tag::timeline) continue;
    const Clip* clip = p.state.timeline.hover_clip ? clip_get(doc, p.state.timeline.hover_clip) : nullptr;
    if (clip && clip->src != 0) return clip->src;
  }
  return 0;
}

// Handles one media or font line for this frame and returns its fill. The press goes first so that
// the colour and the drag see the new selection. Changes that would break up a selection wait for
// the release, because the same press may turn into a drag of everything selected.
UI_Color media_row_interaction(const Media_Line_Context& c, UI_Color fill) {
  App_State* app = c.app;
  UI_Context* ui = &app->ui;
  Panel_State_Media* s = c.state;
  Media_Selection* sel = &app->editor.media_selection;
  Media_Panel_Shared* shared = &app->editor.media_panel;
  const Media_Panel_Display_Row& line = c.model->lines[(size_t)c.line_index];
  const Media_Panel_Row& row = c.model->rows[(size_t)line.row];
  Asset_Hash hash = line.hash;
  bool font = row.type == Media_Row_Type::font;
  bool ctrl = app->widgets.input.ctrl, shift = app->widgets.input.shift;
  const Timeline_Document* doc = app->project.timeline;

  if (ui_pressed(ui, c.block)) {
    _press(c);
    int64_t anchor = _anchor(app, *c.model);
    bool selected = _has(sel->media, hash);
    if (shift && anchor >= 0) {
      if (!ctrl) _clear(sel);
      _add_lines(sel, *c.model, std::min(anchor, c.line_index), std::max(anchor, c.line_index) + 1);
    } else if (ctrl) {
      if (selected && sel->media.size() >= 2) {
        // Taking one of several selected media out waits for the release, so a ctrl press can
        // still drag the whole selection.
        s->click_deselect = {hash, line.stream};
        s->has_click_deselect = true;
      } else if (selected) {
        std::erase(sel->media, hash);
        if (anchor == c.line_index || (doc && _focus_is_asset(doc) && doc->focused.media == hash)) {
          _focus_clear_asset(app);
        }
      } else {
        _add_media(sel, hash);
        _focus(app, hash);
      }
    } else if (selected) {
      // A plain press on a selected line keeps the selection for now. If the pointer does not
      // move, the release reduces it to this media.
      s->click_select = {hash, line.stream};
      s->has_click_select = true;
    } else {
      // An unselected line is taken at once, so a drag begun by this same press already finds it
      // in the selection.
      _focus(app, hash);
      _clear(sel);
      _add_media(sel, hash);
    }
  }

  if (ui_hovered(ui, c.block)) {
    if (ui->mouse_buttons.right_pressed) {
      // Only notes what lies under the pointer. media_box_select_and_menus reads it when the right
      // button is let go, and opens a menu if no box was drawn.
      shared->context_media = hash;
      shared->context_stream = line.stream;
      shared->has_context_media = true;
    }
    // Only a loaded media opens in a monitor. Fonts have no media record here, and proxy lines are
    // excluded by name.
    if (app->widgets.input.double_click && ui->mouse_buttons.left_pressed && row.media && !line.proxy_line &&
        row.media->load_state.load(std::memory_order_acquire) == Media_Load_State::done) {
      _open_in_monitor(app, hash, line.stream);
    }
  }

  if (c.hovered_clip_media != 0 && hash == c.hovered_clip_media && line.stream < 0 && !line.proxy_line) {
    fill = ui_color_lift(fill, 12.75f);
  }
  // The focused media is drawn as selected even when it is missing from the selection list. For
  // its stream lines the focus does not count, only the list.
  bool focused_here = doc && _focus_is_asset(doc) && doc->focused.media == hash && line.stream < 0;
  bool selected_now = _has(sel->media, hash) || focused_here;
  fill = _line_color(app, c.block, selected_now, fill);

  if (ui_held(ui, c.block) && !line.proxy_line && _drag_started(c)) {
    // Dragging the item line of a selected media takes the whole selection. A stream line takes
    // just that stream, and clears what an earlier drag left behind.
    if (line.stream < 0 && _has(sel->media, hash)) {
      drag_collect_selection(app, *c.model);
    } else {
      shared->drag_items.clear();
      shared->drag_bins.clear();
      shared->drag_items.push_back({hash, line.stream, font});
    }
  }

  if (_released(ui, c.block)) {
    bool dragged = s->press_moved;
    if (s->has_click_select && !dragged) {
      _focus(app, s->click_select.media);
      _clear(sel);
      _add_media(sel, s->click_select.media);
    }
    // Dropped after a drag as well, so a click that was put off cannot take effect at a later
    // release.
    s->has_click_select = false;
    if (s->has_click_deselect && !dragged) {
      std::erase(sel->media, s->click_deselect.media);
      if (doc && _focus_is_asset(doc) && doc->focused.media == s->click_deselect.media) _focus_clear_asset(app);
    }
    s->has_click_deselect = false;
    // A release has one outcome: a drop on a timeline comes first, then one on a monitor, and only
    // a click without movement can ask to relocate a file that failed to load.
    if (shared->drag_over_timeline) {
      _drop_on_release(app, {hash, line.stream, font});
    } else if (shared->monitor_drop_panel != 0 && dragged) {
      shared->monitor_open_panel = shared->monitor_drop_panel;
      shared->monitor_open_media = hash;
      shared->monitor_open_stream = line.stream;
    } else if (!dragged && line.stream < 0 && !line.proxy_line && row.media &&
               row.media->load_state.load(std::memory_order_acquire) == Media_Load_State::fail) {
      // The same road as the menu's "Relocate media": the focused media.
      _focus(app, hash);
      push_action(app, Action_Type::relocate_media, Action_Params{});
    }
    s->is_media_dragged = false;
    // Reset last, after the release code has used it to tell a click from a drag. A pending drop
    // keeps drag_active set past the release.
    s->press_moved = false;
    if (!shared->drop_pending) shared->drag_active = false;
  }
  return fill;
}

// Follows the same press, drag and release pattern as media_row_interaction. Shift adds the one
// bin here, as ctrl does, and does not select a range. Choosing a bin without a modifier also
// clears the focus from a media or font.
UI_Color media_bin_interaction(const Media_Line_Context& c, UI_Color fill) {
  App_State* app = c.app;
  UI_Context* ui = &app->ui;
  Panel_State_Media* s = c.state;
  Media_Selection* sel = &app->editor.media_selection;
  Media_Panel_Shared* shared = &app->editor.media_panel;
  Bin_ID bin = c.model->lines[(size_t)c.line_index].bin_id;
  bool selected = std::find(sel->bins.begin(), sel->bins.end(), bin) != sel->bins.end();
  bool modifier = app->widgets.input.ctrl || app->widgets.input.shift;

  if (ui_pressed(ui, c.block)) {
    _press(c);
    if (!selected && !modifier) {
      _clear(sel);
      _focus_clear_asset(app);
      _add_bin(sel, bin);
    } else if (!selected) {
      _add_bin(sel, bin);
    } else if (!modifier) {
      // A press on a selected bin is put off until the release, so the selection can be dragged.
      // The id itself is the marker, with zero for none.
      s->bin_click_select = bin;
    } else {
      s->bin_click_deselect = bin;
    }
  }
  if (ui_hovered(ui, c.block)) {
    if (ui->mouse_buttons.right_pressed) shared->context_bin = bin;
    // Skipped when this bin is already being renamed, so a double click does not start the rename
    // again.
    if (app->widgets.input.double_click && ui->mouse_buttons.left_pressed && s->bin_rename_id != bin) {
      s->bin_rename_id = bin;
      s->bin_rename_focus = true;
    }
  }
  // Looked up again because the press above may have added the bin; the earlier value was needed
  // to choose the branch.
  selected = std::find(sel->bins.begin(), sel->bins.end(), bin) != sel->bins.end();
  fill = _line_color(app, c.block, selected, fill);
  // By now the pressed bin is in the selection, either from before or added by the press, so
  // collecting the selection includes it.
  if (ui_held(ui, c.block) && _drag_started(c)) drag_collect_selection(app, *c.model);
  if (_released(ui, c.block)) {
    bool dragged = s->press_moved;
    if (s->bin_click_select == bin && !dragged) {
      _clear(sel);
      _focus_clear_asset(app);
      _add_bin(sel, bin);
    }
    if (s->bin_click_deselect == bin && !dragged) std::erase(sel->bins, bin);
    s->bin_click_select = s->bin_click_deselect = 0;
    // There is no item to fall back on here, so a drag that collected no media, such as one of
    // empty bins, makes no drop.
    if (shared->drag_over_timeline && !shared->drag_items.empty()) shared->drop_pending = true;
    s->is_media_dragged = false;
    s->press_moved = false;
    if (!shared->drop_pending) shared->drag_active = false;
  }
  return fill;
}

// Selects what has a line, bins included; the content of a closed bin has none and stays out. The
// focus goes to the first line that is not a bin, and stays where it was if there is none.
void media_select_all(App_State* app, const Media_Panel_Model& model) {
  Media_Selection* sel = &app->editor.media_selection;
  _clear(sel);
  _add_lines(sel, model, 0, (int64_t)model.lines.size());
  int64_t first = _first_item(model, 0, (int64_t)model.lines.size());
  if (first >= 0) _focus(app, model.lines[(size_t)first].hash);
}

void media_box_lines(float top, float bottom, float row_height, int64_t line_count, int64_t* first, int64_t* end) {
  *first = *end = 0;
  // No lines, a row height that is zero or NaN, or a box wholly above the content all leave the
  // range empty.
  if (!(row_height > 0) || line_count <= 0 || bottom < 0) return;
  // Worked out in doubles and clamped before the cast, so a huge quotient cannot overflow the
  // integer. A box below the last line gives first and end both equal to the line count.
  double a = std::floor(std::max(top, 0.0f) / row_height);
  double b = std::floor(bottom / row_height) + 1;
  *first = (int64_t)std::clamp(a, 0.0, (double)line_count);
  *end = (int64_t)std::clamp(b, (double)*first, (double)line_count);
}

// One id for each panel, shared by the box being drawn and the box fading out.
UI_ID media_box_block_id(UI_ID panel) { return ui_combine_id(panel, 0x626f7873u); }

// Follows the right button from press to release. Moving past the threshold draws a box that
// selects lines, and releasing without such movement opens a menu. The state is shared between
// Media panels, so box_owner makes the others leave a running box alone.
void media_box_select_and_menus(App_State* app, Panel_State_Media* state, UI_ID panel, const Media_Panel_Model& model) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  Media_Panel_Shared* shared = &app->editor.media_panel;
  Media_Selection* sel = &app->editor.media_selection;
  UI_ID body = media_panel_body_id(panel);
  float view_pos[2], view_size[2], content_pos[2], content_size[2];
  ui_block_logical_rect(ui, ui_scroll_viewport_id(body), view_pos, view_size);
  ui_block_logical_rect(ui, ui_scroll_content_id(body), content_pos, content_size);
  float mouse[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  bool over = ui_mouse_over(ui, ui_scroll_viewport_id(body));

  if (ui->mouse_buttons.right_pressed && over && !shared->box_active) {
    shared->box_active = true;
    shared->box_moved = false;
    shared->box_owner = panel;
    shared->box_start[0] = mouse[0];
    shared->box_start[1] = mouse[1];
    // Remembers where the content lay at the press, so later scrolling can be measured against it.
    shared->box_scroll[0] = content_pos[0];
    shared->box_scroll[1] = content_pos[1];
    app->editor.focused_panel = (Panel_Handle)panel;
    // Read once at the press, so letting go of ctrl during the drag does not change how the box
    // selects.
    state->box_select_additive = app->widgets.input.ctrl;
  }
  if (shared->box_active && shared->box_owner == panel) {
    // Moves the starting corner with the content, so it stays on the line where it began. A press
    // at 300 with the content at 100, then scrolled to 60, starts from 260.
    float start[2] = {shared->box_start[0] + content_pos[0] - shared->box_scroll[0],
                      shared->box_start[1] + content_pos[1] - shared->box_scroll[1]};
    if (ui->mouse_buttons.right_down) {
      // Measured from the unscrolled press point, so scrolling alone does not begin a box. Once
      // set, the flag stays for the rest of the press, even if the pointer returns.
      if (!shared->box_moved && _distance(shared->box_start, mouse[0], mouse[1]) > MEDIA_DRAG_THRESHOLD) {
        shared->box_moved = true;
      }
      if (shared->box_moved) {
        float x0 = std::clamp(std::min(start[0], mouse[0]), view_pos[0], view_pos[0] + view_size[0]);
        float x1 = std::clamp(std::max(start[0], mouse[0]), view_pos[0], view_pos[0] + view_size[0]);
        float y0 = std::clamp(std::min(start[1], mouse[1]), view_pos[1], view_pos[1] + view_size[1]);
        float y1 = std::clamp(std::max(start[1], mouse[1]), view_pos[1], view_pos[1] + view_size[1]);
        // Kept in shared state because the fade after the release draws this same rectangle.
        shared->box_rect[0] = x0, shared->box_rect[1] = y0, shared->box_rect[2] = x1, shared->box_rect[3] = y1;
        float rows_right = content_pos[0] + state->table.row_width;
        int64_t first = 0, end = 0;
        // A box drawn entirely to the left or right of the rows covers no lines.
        if (x1 >= content_pos[0] && x0 <= rows_right) {
          media_box_lines(y0 - content_pos[1], y1 - content_pos[1], state->table.row_height,
                          (int64_t)model.lines.size(), &first, &end);
        }
        // The selection is built again on each frame, so lines are let go as the box shrinks. With
        // ctrl nothing is cleared, and lines once touched stay selected.
        if (!state->box_select_additive) _clear(sel);
        _add_lines(sel, model, first, end);
        int64_t item = _first_item(model, first, end);
        if (item >= 0) _focus(app, model.lines[(size_t)item].hash);
        else if (!state->box_select_additive) _focus_clear_asset(app);
        UI_Block* box = ui_widget_block(ui, media_box_block_id(panel), ui_size(UI_Size_Type::pixels, x1 - x0),
                                        ui_size(UI_Size_Type::pixels, y1 - y0), 0, UI_Layout_Direction::horizontal,
                                        ui_color_alpha_scaled(th.palette.color_text_0, 0.06f));
        box->root_order = 3;
        box->layout.position[0] = {UI_Position_Type::absolute, x0, false};
        box->layout.position[1] = {UI_Position_Type::absolute, y0, false};
        box->style.colors[(int)UI_Color_Type::frame] = th.palette.color_frame_highlight;
        box->style.frame_thickness = (float)th.frame_thickness_default;
        for (UI_Half& r : box->style.corner_roundness) r = th.corner_roundness_default;
      }
    } else {
      if (shared->box_moved) {
        shared->box_alpha = 1;
      } else {
        bool modifier = app->widgets.input.ctrl || app->widgets.input.shift;
        Context_Menu_Data data = {};
        if (shared->has_context_media) {
          Asset_Hash h = shared->context_media;
          // A right click outside the selection replaces it, or adds to it with a modifier held.
          // One on a selected media keeps the whole selection and only moves the focus.
          if (!_has(sel->media, h)) {
            if (!modifier) _clear(sel);
            _add_media(sel, h);
          }
          _focus(app, h);
          bool font = app->asset_registry && asset_is_font(app->asset_registry, h);
          if (font) {
            data.tag = Context_Menu_Data_Tag::selected_font;
            data.selected_font = {h, shared->context_stream};
            context_menu_open(app, Context_Menu_Kind::font, data);
          } else {
            data.tag = Context_Menu_Data_Tag::selected_media;
            data.selected_media = {h, shared->context_stream};
            context_menu_open(app, Context_Menu_Kind::media, data);
          }
        } else if (shared->context_bin != 0) {
          Bin_ID b = shared->context_bin;
          if (std::find(sel->bins.begin(), sel->bins.end(), b) == sel->bins.end()) {
            if (!modifier) media_selection_clear(app);
            _add_bin(sel, b);
          }
          data.tag = Context_Menu_Data_Tag::bin;
          data.bin = b;
          context_menu_open(app, Context_Menu_Kind::bin, data);
        } else {
          context_menu_open(app, Context_Menu_Kind::media_area, data);
        }
      }
      shared->box_active = false;
      shared->box_moved = false;
      // The line code sets the target only when a line is under the pointer, so it is cleared
      // here. Otherwise the next click on empty space would open the menu of the previous line.
      shared->has_context_media = false;
      shared->context_bin = 0;
    }
  }
  // The released box fades out.
  if (!shared->box_active && shared->box_owner == panel && shared->box_alpha > 0) {
    double x = ui->dt * 0.69314718 / (th.animation_time + 0.00001);
    // Approximates exponential decay, so the speed does not depend on the frame rate: over one
    // animation_time the alpha falls to about half. The small term added above avoids dividing by
    // zero when animations have no duration.
    double k = 1 - 1 / (1 + x + 0.48 * x * x + 0.235 * x * x * x);
    shared->box_alpha *= (float)(1 - k);
    // Decay alone would come close to zero without ending, so a barely visible box is cut off and
    // is no longer built.
    if (shared->box_alpha <= 0.005f) shared->box_alpha = 0;
    const float* r = shared->box_rect;
    UI_Block* box = ui_widget_block(ui, media_box_block_id(panel), ui_size(UI_Size_Type::pixels, r[2] - r[0]),
                                    ui_size(UI_Size_Type::pixels, r[3] - r[1]), 0, UI_Layout_Direction::horizontal,
                                    ui_color_alpha_scaled(th.palette.color_text_0, 0.06f * shared->box_alpha));
    box->root_order = 3;
    box->layout.position[0] = {UI_Position_Type::absolute, r[0], false};
    box->layout.position[1] = {UI_Position_Type::absolute, r[1], false};
    box->style.colors[(int)UI_Color_Type::frame] =
        ui_color_alpha_scaled(th.palette.color_frame_highlight, shared->box_alpha);
    box->style.frame_thickness = (float)th.frame_thickness_default;
  }
}
