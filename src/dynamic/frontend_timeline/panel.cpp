#include "src/dynamic/frontend_timeline/panel.h"

#include <algorithm>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/menu_items.h"
#include "src/dynamic/frontend_timeline/bar.h"
#include "src/dynamic/frontend_timeline/box_select.h"
#include "src/dynamic/frontend_timeline/clip_drag.h"
#include "src/dynamic/frontend_timeline/commit.h"
#include "src/dynamic/frontend_timeline/dope_sheet.h"
#include "src/dynamic/frontend_timeline/drop.h"
#include "src/dynamic/frontend_timeline/group_drag.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/markers.h"
#include "src/dynamic/frontend_timeline/minimap.h"
#include "src/dynamic/frontend_timeline/mode_chips.h"
#include "src/dynamic/frontend_timeline/playhead.h"
#include "src/dynamic/frontend_timeline/pre_frame.h"
#include "src/dynamic/frontend_timeline/ranges.h"
#include "src/dynamic/frontend_timeline/ruler.h"
#include "src/dynamic/frontend_timeline/scrub.h"
#include "src/dynamic/frontend_timeline/section.h"
#include "src/dynamic/frontend_timeline/snap_app.h"
#include "src/dynamic/frontend_timeline/tools.h"
#include "src/dynamic/frontend_timeline/trim_app.h"
#include "src/dynamic/frontend_timeline/view.h"
#include "src/dynamic/main.h"

namespace {

constexpr double PANEL_ZOOM_DEFAULT = 10.0;
constexpr float PANEL_SIDEBAR_DEFAULT = 0.15f;
constexpr float PANEL_VIDEO_SHARE_DEFAULT = 0.3f;
constexpr float PANEL_CURVE_SPLIT_DEFAULT = 0.5f;

void _panel_defaults(Panel_State_Timeline* s) {
  s->zoom = s->target_zoom = PANEL_ZOOM_DEFAULT;
  s->sidebar_div = PANEL_SIDEBAR_DEFAULT;
  s->div_0 = s->div_0_target = PANEL_VIDEO_SHARE_DEFAULT;
  s->div_1 = s->div_1_target = 0;
  s->curve_split = PANEL_CURVE_SPLIT_DEFAULT;
  s->range_cursor_ns = -1;
  s->media_drop_primary_lane = -1;
  s->init = true;
}

// The timeline panel clicked last owns the view follow; until one is
// clicked, the first one built does.
void _active_panel_update(App_State* app, UI_ID panel) {
  Panel_Handle& active = app->editor.active_timeline;
  const Tab_Panel* current = tab_panel_get(&app->editor.panels, active);
  if (!current || current->type != Panel_Type::timeline) active = (Panel_Handle)panel;
  if (app->ui.mouse_buttons.left_pressed && ui_mouse_over(&app->ui, timeline_block_id(panel, Timeline_Block::root))) {
    active = (Panel_Handle)panel;
  }
}

UI_Block* _panel_block(App_State* app, UI_ID id, UI_Size x, UI_Size y, uint32_t flags, UI_Layout_Direction direction,
                       UI_Color fill = 0) {
  return ui_widget_block(&app->ui, id, x, y, flags, direction, fill);
}

UI_Size _panel_px(float v) { return ui_size(UI_Size_Type::pixels, v); }

// A section's block, sized by the vertical layout; the section drawing fills
// it. Below one point of sections the share of the parent is used instead.
UI_Block* _section_block(App_State* app, UI_ID panel, Timeline_Block id, float height, float share, bool by_share) {
  UI_Size y = by_share ? ui_size(UI_Size_Type::fraction_of_parent, share) : _panel_px(height);
  return _panel_block(app, timeline_block_id(panel, id), ui_size(UI_Size_Type::fill, 1), y, ui_block_clip_children,
                      UI_Layout_Direction::horizontal);
}

// A row of the panel's chrome: the header column's part, then the track
// area's.
UI_Block* _chrome_row(App_State* app, float height) {
  UI_Block* row = _panel_block(app, 0, ui_size(UI_Size_Type::fill, 1), _panel_px(height), 0,
                               UI_Layout_Direction::horizontal);
  ui_parent_push(&app->ui, row);
  return row;
}

UI_Block* _chrome_cell(App_State* app, float width) {
  UI_Block* cell = _panel_block(app, 0, _panel_px(width), ui_size(UI_Size_Type::fill, 1), 0,
                                UI_Layout_Direction::vertical);
  ui_parent_push(&app->ui, cell);
  return cell;
}

}  // namespace

void timeline_panel_store_free(Panel_State_Timeline* state) {
  delete state->store;
  state->store = nullptr;
}

void panel_timeline_pre_frame(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  timeline_pre_frame_pointer(app, state, panel);
  // The sync groups' offsets are recomputed by the sync consensus pass.
  // Commit of a finished range move, or its start as a clip drag.
  timeline_range_move_pre_frame(app, state, panel);
  timeline_ranges_press_outside(app, panel);

  // Flags that describe one frame start cleared; the steps that see their
  // condition set them again.
  state->any_keyframe_selected = false;
  state->mouse_near_curve = false;
  state->effects_hover_clip = 0;
  state->group_drag_delta_ns = 0;
  state->drag_phantom_video_tracks = 0;
  state->drag_phantom_audio_tracks = 0;
  state->any_track_div_dragging = false;
  if (state->store) state->store->media_drop_clips.clear();
  timeline_pre_frame_drag_detect(app, state, panel);
  // The commit of a finished trim, then of a finished clip drag.
  timeline_panel_trim_finish(app, state);
  timeline_clip_drag_commit(app, state);
  timeline_snap_release_when_idle(app);
  timeline_pre_frame_hover(app, state, panel);
  // after the hover marks, which start by clearing the frame's marks
  timeline_range_cursor_update(app, state, panel);
}

void panel_timeline(App_State* app, Panel_State_Timeline* state, UI_ID panel, Arena* alloc, float width) {
  (void)alloc;
  UI_Context* ui = &app->ui;
  panel_timeline_pre_frame(app, state, panel);
  timeline_step_zoom_animation(app, state);
  timeline_snapshot_track_heights(app, state);
  if (!state->init) _panel_defaults(state);
  if (!state->store) state->store = new Timeline_Panel_Store{};
  UI_Window* window = ui_window_current(ui);
  state->frame_window = window ? window->id : 0;
  _active_panel_update(app, panel);

  // The root block stays the parent of everything below.
  UI_Block* root = _panel_block(app, timeline_block_id(panel, Timeline_Block::root), ui_size(UI_Size_Type::fill, 1),
                                ui_size(UI_Size_Type::fill, 1), ui_block_hittest | ui_block_clip_children,
                                UI_Layout_Direction::vertical);
  panel_row_style_make(app, root, app->editor.focused_panel == (Panel_Handle)panel);
  ui_parent_push(ui, root);


  timeline_middle_pan(app, state, panel);
  timeline_view_ease(app, state);

  Timeline_Columns columns = timeline_layout_columns(app, state, panel, width);
  timeline_layout_sections(app, state, panel);
  // The playhead is read once here; the bar, the sections, the playhead
  // layer and the minimap all draw this reading.
  Timeline_Draw_Context* draw = &state->store->draw;
  timeline_draw_context_fill(app, state, draw);

  UI_Block* content = _panel_block(app, timeline_block_id(panel, Timeline_Block::content), ui_size(UI_Size_Type::fill, 1),
                                   ui_size(UI_Size_Type::fill, 1), ui_block_hittest, UI_Layout_Direction::vertical);
  ui_parent_push(ui, content);
  timeline_wheel(app, state, panel);
  timeline_time_grid(app, state, panel, columns.sidebar, columns.track_area);

  // The timeline bar over the header column, the ruler over the tracks.
  _chrome_row(app, TIMELINE_RULER_HEIGHT + 1);
  _chrome_cell(app, columns.sidebar);
  timeline_bar(app, draw, panel, columns.sidebar);
  ui_parent_pop(ui);
  _chrome_cell(app, columns.track_area);
  timeline_ruler(app, state, panel, columns.track_area);
  timeline_markers_update_and_draw(app, state, panel, columns.track_area);
  ui_parent_pop(ui);
  ui_parent_pop(ui);

  float pos[2], size[2];
  ui_block_logical_rect(ui, content->id, pos, size);
  bool by_share = size[1] - (TIMELINE_RULER_HEIGHT + 1) < 1;
  UI_Block* video = _section_block(app, panel, Timeline_Block::video_section, state->section_viewport_h_video,
                                   state->div_0, by_share);
  float playhead_x = (float)timeline_x_of(state, (double)draw->playhead_ns);
  ui_parent_push(ui, video);
  timeline_draw_section_app(app, state, draw, Timeline_Section_Type::video, panel, playhead_x);
  ui_parent_pop(ui);
  timeline_pointer_tools(app, state, panel, true);
  timeline_drop_target(app, state, panel, true);

  timeline_section_divider(app, state, panel, true);
  // The keyframe view's header lies over the header column: it is built
  // after the sections, below.
  if (state->section_viewport_h_effects > 0 || (by_share && state->div_1 > 0)) {
    UI_Block* effects = _section_block(app, panel, Timeline_Block::effects_section, state->section_viewport_h_effects,
                                       state->div_1, by_share);
    ui_parent_push(ui, effects);
    timeline_draw_effects_section(app, state, panel, columns.sidebar, state->section_viewport_h_effects);
    ui_parent_pop(ui);
    timeline_section_divider(app, state, panel, false);
  }

  UI_Block* audio = _section_block(app, panel, Timeline_Block::audio_section, state->section_viewport_h_audio,
                                   1 - state->div_0 - state->div_1, by_share);
  ui_parent_push(ui, audio);
  timeline_draw_section_app(app, state, draw, Timeline_Section_Type::audio, panel, playhead_x);
  timeline_recording_indicator(app, state, panel, columns.sidebar);
  ui_parent_pop(ui);
  timeline_pointer_tools(app, state, panel, false);
  timeline_drop_target(app, state, panel, false);
  timeline_effects_header(app, state, panel, columns.sidebar);
  timeline_sidebar_divider(app, state, panel, columns);

  // A drag of several selected clips moves them in time live; their rows
  // change at its commit.
  timeline_range_move_frame(app, state, panel);
  if (state->group_drag_delta_ns != 0 || state->drag_track_offset != 0) {
    group_drag_apply(app->project.timeline, state, state->group_drag_delta_ns, state->drag_track_offset,
                     state->drag_primary_is_video);
  }
  // Presses on the track background, playhead scrubbing, box
  // selection, context menus and range selection come with the editing
  // gestures; the timeline bar, the ruler and the markers with the panel's
  // chrome.
  timeline_background_presses(app, state, panel);
  timeline_box_select(app, state, panel);
  timeline_ranges_update_and_draw(app, state, panel);

  timeline_track_cursor_clamp(app, state);
  timeline_playhead_layer(app, state, draw, panel, columns.sidebar, columns.track_area);
  timeline_view_follow(app, state, draw, panel, columns.track_area);
  if (export_running(&app->export_state)) {
    // The status rows are the render panel's; the box shows them once it
    // hands them over.
    timeline_export_overlay(app, panel, columns.sidebar, {}, app->export_state.job.start_ns.load(std::memory_order_relaxed));
  }

  _chrome_row(app, TIMELINE_MINIMAP_HEIGHT);
  _chrome_cell(app, columns.sidebar);
  timeline_mode_chips(app, panel, columns.sidebar);
  ui_parent_pop(ui);
  _chrome_cell(app, columns.track_area);
  timeline_minimap(app, state, draw, panel, columns.track_area);
  ui_parent_pop(ui);
  ui_parent_pop(ui);
  // The trim drag closes the frame; a drop was placed by its section.
  timeline_drop_finish(app, state, panel);
  timeline_panel_trim_drag(app, state, panel);
  ui_parent_pop(ui);
  ui_parent_pop(ui);
}
