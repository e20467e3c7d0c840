// What a media drag carries, the drop of dragged items and bins onto a bin
// line, the drop highlight, the target of files dropped from the system,
// and the ghost that follows the pointer inside the window.

#include <algorithm>
#include <cmath>
#include <span>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_panels/media_style.h"
#include "src/dynamic/frontend_timeline/drop.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/import.h"
#include "src/dynamic/project/bins.h"
#include "src/dynamic/translate.h"

namespace {

// Whether bin `b` is one of `bins` or lies below one of them.
bool _inside(const Project_Document* d, const std::vector<Bin_ID>& bins, Bin_ID b) {
  // Climbs from `b` through the parents until a listed bin is met. The top level (0), an unknown
  // bin or the step limit ends the walk with false, so 0 is never inside anything.
  for (int64_t step = 0; step < MEDIA_BIN_WALK_MAX && b != 0; step++) {
    if (std::find(bins.begin(), bins.end(), b) != bins.end()) return true;
    const Media_Bin* bin = bin_find(d, b);
    if (!bin) return false;
    b = bin->parent;
  }
  return false;
}

}  // namespace

// Fills the shared drag lists from the selection. The walk uses the visit list, which is
// depth-first and also holds hidden rows, so a bin comes before its contents and the contents of
// collapsed bins are found too.
void drag_collect_selection(App_State* app, const Media_Panel_Model& model) {
  Media_Panel_Shared* shared = &app->editor.media_panel;
  const Media_Selection& sel = app->editor.media_selection;
  const Project_Document* d = &app->project.document;
  shared->drag_items.clear();
  shared->drag_bins.clear();
  for (int64_t index : model.visit) {
    const Media_Panel_Row& r = model.rows[(size_t)index];
    if (r.type == Media_Row_Type::bin) {
      bool chosen = std::find(sel.bins.begin(), sel.bins.end(), r.bin_id) != sel.bins.end();
      // A chosen bin below one already collected is left out, since it travels with its ancestor.
      // With A and its child B both chosen, only A is listed, and B keeps its place under A.
      if (chosen && !_inside(d, shared->drag_bins, r.bin_id) &&
          (int64_t)shared->drag_bins.size() < MEDIA_DRAG_BINS_MAX) {
        shared->drag_bins.push_back(r.bin_id);
      }
      continue;
    }
    bool chosen = std::find(sel.media.begin(), sel.media.end(), r.hash) != sel.media.end();
    // Items in a dragged bin are listed even when not chosen themselves.
    if (chosen || _inside(d, shared->drag_bins, r.bin)) {
      shared->drag_items.push_back({r.hash, -1, r.type == Media_Row_Type::font});
    }
  }
}

// The top level is valid for every drag, because the walk ends at 0 before comparing anything.
bool media_drop_target_valid(const Project_Document* d, const std::vector<Bin_ID>& dragged_bins, Bin_ID target) {
  return !_inside(d, dragged_bins, target);
}

bool media_drop_into_bin(Project_Document* d, const std::vector<Bin_ID>& bins, const std::vector<Asset_Hash>& items,
                         Bin_ID target) {
  // Checked before any change, so a refused target leaves the document untouched.
  if (!media_drop_target_valid(d, bins, target)) return false;
  bool changed = false;
  for (Bin_ID b : bins) {
    Media_Bin* bin = bin_find(d, b);
    // Unknown bins and bins already directly in the target are passed over without counting as a
    // change.
    if (!bin || bin->parent == target || !bin_move_allowed(d, b, target)) continue;
    bin->parent = target;
    // The revision is part of the panel's model key, so raising it makes the kept rows rebuild
    // with the new parent.
    d->media_list_revision++;
    changed = true;
  }
  for (Asset_Hash h : items) {
    for (int64_t i = 0; i < d->active_media_count; i++) {
      const Active_Media& m = d->active_media[i];
      // An item inside a dragged bin keeps its bin, as it has already moved along with it; moving
      // it too would flatten the dragged tree into the target.
      if (m.hash != h || m.bin == target || _inside(d, bins, m.bin)) continue;
      changed |= media_move_to_bin(d, h, target) > 0;
      break;
    }
  }
  return changed;
}

// Runs each frame while a drag is on: finds the bin under the pointer, draws the highlight, and
// moves the dragged things on the frame the left button is released. An invalid target gets
// neither highlight nor drop.
void media_drop_frame(App_State* app, Panel_State_Media* state, Media_Panel_Memory* memory, UI_ID panel,
                      const Media_Panel_Model& model) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  Media_Panel_Shared* shared = &app->editor.media_panel;
  bool own_drag = !shared->drag_items.empty() || !shared->drag_bins.empty();
  // While a column filter is active the panel takes no drops.
  if (media_filter_active(memory->filter) || !own_drag) return;
  UI_ID body = media_panel_body_id(panel);
  if (!ui_mouse_over(ui, ui_scroll_viewport_id(body))) return;
  float view_pos[2], view_size[2], content_pos[2], content_size[2];
  ui_block_logical_rect(ui, ui_scroll_viewport_id(body), view_pos, view_size);
  ui_block_logical_rect(ui, ui_scroll_content_id(body), content_pos, content_size);
  float h = state->table.row_height;
  // Written as a negation so that a NaN height is refused along with zero and negative ones before
  // the division.
  if (!(h > 0)) return;
  double at = std::floor((ui_mouse_logical(ui, 1) - content_pos[1]) / h);
  Bin_ID target = 0;
  int64_t target_line = -1;
  if (at >= 0 && at < (double)model.lines.size()) {
    const Media_Panel_Display_Row& l = model.lines[(size_t)at];
    bool bin_line = l.bin_id != 0 && l.hash == 0;
    // An item line, or a stream or proxy line under it, stands for the bin that holds the item.
    // Below the last line the target stays 0, the top level.
    target = bin_line ? l.bin_id : model.rows[(size_t)l.row].bin;
    if (bin_line) target_line = (int64_t)at;
  }
  // The pointer is on an item in a bin, so the bin's own line is looked up for the highlight to
  // start there.
  if (target != 0 && target_line < 0) {
    for (size_t i = 0; i < model.lines.size(); i++) {
      if (model.lines[i].bin_id == target && model.lines[i].hash == 0) target_line = (int64_t)i;
    }
  }
  const Project_Document* d = &app->project.document;
  if (!media_drop_target_valid(d, shared->drag_bins, target)) return;

  // The highlight: the target bin's line and its visible contents, or the
  // whole body for the top level.
  float y0 = view_pos[1], y1 = view_pos[1] + view_size[1];
  if (target_line >= 0) {
    int64_t end = target_line + 1;
    while (end < (int64_t)model.lines.size() && model.lines[(size_t)end].depth > model.lines[(size_t)target_line].depth) {
      end++;
    }
    // Both edges are held to the viewport, as the bin may begin or end outside the scrolled view.
    y0 = std::max(y0, content_pos[1] + (float)target_line * h);
    y1 = std::min(y1, content_pos[1] + (float)end * h);
  }
  if (y1 > y0) {
    UI_Block* mark = ui_widget_block(ui, ui_combine_id(panel, 0x64726f70u), ui_size(UI_Size_Type::pixels, view_size[0]),
                                     ui_size(UI_Size_Type::pixels, y1 - y0), 0, UI_Layout_Direction::horizontal,
                                     ui_color_alpha_scaled(th.palette.color_frame_highlight, 0.12f));
    mark->root_order = 3;
    mark->layout.position[0] = {UI_Position_Type::absolute, view_pos[0], false};
    mark->layout.position[1] = {UI_Position_Type::absolute, y0, false};
    mark->style.colors[(int)UI_Color_Type::frame] = th.palette.color_frame_highlight;
    mark->style.frame_thickness = (float)th.frame_thickness_default;
    for (UI_Half& r : mark->style.corner_roundness) r = th.corner_roundness_default;
  }

  // Up to here only the highlight is drawn. A release during a system drag moves nothing.
  if (!ui->mouse_buttons.left_released || app->input_app.os_drag_active) return;
  std::vector<Asset_Hash> items;
  for (const Media_Drag_Item& it : shared->drag_items) items.push_back(it.hash);
  if (media_drop_into_bin(&app->project.document, shared->drag_bins, items, target)) {
    // Opens the target bin so the moved things show. The tree revision has to rise with it, or the
    // kept lines would not be flattened again.
    memory->collapsed_bins.erase(target);
    memory->tree_revision++;
    action_checkpoint(app, true, "Moved to bin");
  }
}

// Uses the geometry stored when each panel was last drawn. The first matching panel wins; when
// none matches, `*bin` is left as it was.
bool media_panel_drop_bin_at(App_State* app, uint64_t window, float x, float y, Bin_ID* bin) {
  for (int64_t i = 1; i < PANEL_POOL_SIZE; i++) {
    if (!fixed_slot_map_is_live(&app->editor.panels, i) || app->editor.panels.records[i].type != Panel_Type::media) {
      continue;
    }
    UI_ID panel = (UI_ID)fixed_slot_map_handle(&app->editor.panels, i);
    Media_Panel_Memory* m = media_panel_memory(app, panel);
    // Only the low 32 bits of the stored window id are compared.
    if (!m || m->window == 0 || (uint64_t)(uint32_t)m->window != window) continue;
    const float* r = m->body_rect;
    // The left and top edges belong to the body, the right and bottom ones do not.
    if (x < r[0] || y < r[1] || x >= r[0] + r[2] || y >= r[1] + r[3]) continue;
    double at = m->row_height > 0 ? std::floor((y - m->first_line_y) / m->row_height) : -1;
    *bin = at >= 0 && at < (double)m->line_bins.size() ? m->line_bins[(size_t)at] : 0;
    // The stored lines may be older than the document, so a bin that is gone falls back to the top
    // level.
    if (!bin_find(&app->project.document, *bin)) *bin = 0;
    return true;
  }
  return false;
}

// The callback captures nothing and reaches the app through `user`.
void media_panel_services_install(App_State* app) {
  app->input_services.media_import_scan_request = [](void* user, std::span<const std::string> paths, int32_t bin) {
    App_State* app = (App_State*)user;
    Bin_ID target = bin;
    // The system reports drops without a hover before them: the bin is the
    // one under the pointer where the files were let go.
    const UI_Input& input = app->input;
    // Let go over a timeline's tracks, the files are placed there once loaded.
    if (target == 0 && input.mouse_window) {
      if (const Input_Window* w = input_window_find(&app->input_windows, input.mouse_window)) {
        // Turns client pixels into the logical units the panels store: at a factor of 2, x = 600
        // becomes 300. A factor of 0 counts as 1.
        float scale = w->backing_factor != 0 ? w->backing_factor : 1.0f;
        float x = w->mouse_client[0] / scale, y = w->mouse_client[1] / scale;
        // The return value decides here, not `target`: a drop on a Media panel's top level also
        // leaves 0 but must not go to the timeline.
        if (!media_panel_drop_bin_at(app, w->id, x, y, &target)) {
          timeline_system_drop_request(app, w->id, x, y, std::vector<std::string>(paths.begin(), paths.end()));
        }
      }
    }
    // The import is requested in every case, also when the timeline was asked to place the files.
    media_import_scan_request(&app->media_jobs, std::vector<std::string>(paths.begin(), paths.end()), false, target);
  };
}

void media_drag_ghost(App_State* app) {
  UI_Context* ui = &app->ui;
  const UI_Widget_Theme& th = *app->ui_style;
  Media_Panel_Shared* shared = &app->editor.media_panel;
  // A drag holding only empty bins has no items and shows no ghost.
  if (!shared->drag_active || shared->drag_over_timeline || shared->drag_items.empty()) return;
  float width = 200, height = 3 * MEDIA_SPACING + MEDIA_TEXT_SIZE;
  float mouse[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  UI_Window* window = ui_window_current(ui);
  if (window) {
    // The ghost stays inside the window: no window of its own is made.
    mouse[0] = std::clamp(mouse[0], width / 2, std::max(width / 2, window->size[0] - width / 2));
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp does
    // not allow. On the x axis, a window 150 wide would give 50 against 100; the max makes both
    // 100.
    mouse[1] = std::clamp(mouse[1], height / 2, std::max(height / 2, window->size[1] - height / 2));
  }
  UI_Block* ghost = ui_widget_block(ui, ui_combine_id(MAIN_WINDOW_UI_ID, 0x67686f73u), ui_size(UI_Size_Type::pixels, width),
                                    ui_size(UI_Size_Type::pixels, height), ui_block_clip_children,
                                    UI_Layout_Direction::horizontal, ui_color_alpha_scaled(th.palette.color_accent, 0.17f));
  ghost->root_order = 5;
  ghost->layout.position[0] = {UI_Position_Type::absolute, mouse[0] - width / 2, false};
  ghost->layout.position[1] = {UI_Position_Type::absolute, mouse[1] - height / 2, false};
  ghost->layout.align[1] = UI_Align::center;
  ghost->style.colors[(int)UI_Color_Type::frame] = ui_color_alpha_scaled(th.palette.color_accent, 0.8f);
  ghost->style.frame_thickness = (float)th.frame_thickness_default;
  for (UI_Half& r : ghost->style.corner_roundness) r = th.corner_roundness_default;
  // Blocks made from here to the matching pop become children of the ghost.
  ui_parent_push(ui, ghost);
  media_gap(app, 4 * MEDIA_SPACING);
  std::string label;
  if (shared->drag_items.size() == 1 && app->asset_registry) {
    const Asset* a = asset_get(app->asset_registry, shared->drag_items[0].hash);
    if (a) {
      // Keeps what follows the last slash, so "a/b/clip.mov" shows as "clip.mov"; a path without a
      // slash is shown whole.
      size_t slash = a->path.rfind('/');
      label = std::string(slash == std::string_view::npos ? a->path : a->path.substr(slash + 1));
    }
  } else {
    char text[64];
    // A translation too long for the buffer is cut, not overrun.
    std::snprintf(text, sizeof(text), tr("%d items"), (int)shared->drag_items.size());
    label = text;
  }
  UI_Text_Options options;
  ui_text(ui, th.fonts[(int)UI_Font_Style::regular], th.palette.color_text_0, label.data(), (int64_t)label.size(),
          MEDIA_TEXT_SIZE, options);
  ui_parent_pop(ui);
}
