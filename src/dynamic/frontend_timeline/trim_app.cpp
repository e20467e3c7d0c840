/*
 * Connects the trim gestures to the running editor: it gathers pointer, zoom, hold keys and
 * participants from the app and passes them to the timeline_trim functions. All panels share the
 * one record in `app->trim`, so a press is refused while a gesture runs, and only the panel that
 * started it drives the drag. Snap targets are collected after a successful start and again when
 * the ripple choice changes. The finish step ends the gesture and copies its running state into
 * the panel.
 */
#include "src/dynamic/frontend_timeline/trim_app.h"

#include <vector>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/clip_draw.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/pre_frame.h"
#include "src/dynamic/frontend_timeline/selection.h"
#include "src/dynamic/frontend_timeline/snap_app.h"
#include "src/dynamic/frontend_timeline/trim.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/timeline/time_index.h"

namespace {

// Keeps the order of the clips; the entries must not be null.
std::vector<Clip_Handle> trim_app_handles(const std::vector<Clip*>& clips) {
  std::vector<Clip_Handle> out;
  out.reserve(clips.size());
  for (const Clip* c : clips) out.push_back(c->handle);
  return out;
}

// A clip the slip tool can take: video or audio with its media loaded, on
// an unlocked track.
bool trim_app_slippable(App_State* app, const Clip* clip) {
  if (!clip || (clip->type != Clip_Type::video && clip->type != Clip_Type::audio)) return false;
  // A clip without a source is turned away before the asset lookup.
  if (clip_on_locked_track(app->project.timeline, clip) || !clip->src) return false;
  const Media_File* media = asset_get_media(app->asset_registry, clip->src);
  // The acquire load ensures that once `done` is seen, whatever was written before a matching
  // release store is visible as well.
  return media && media->load_state.load(std::memory_order_acquire) == Media_Load_State::done;
}

}  // namespace

bool timeline_panel_trim_press(App_State* app, UI_ID panel, Clip* clip, Frontend_Handle_State edge, bool slip) {
  Timeline_Trim_State* trim = &app->trim;
  // Checked before clip_edit_begin, so a press during a running gesture does not touch the
  // selection.
  if (!clip || trim->state != Frontend_Handle_State::none) return false;
  // Must outlive timeline_trim_start, because the press record only points at its data.
  std::vector<Clip_Handle> participants = trim_app_handles(clip_edit_begin(app, clip));
  Timeline_Trim_Press press = {};
  press.clip = clip->handle;
  press.edge = edge;
  press.slip = slip;
  press.stretch_held = app->editor.hold_modes.stretch;
  press.ripple_held = app->editor.hold_modes.ripple;
  press.mouse_x = ui_mouse_logical(&app->ui, 0);
  press.edit_participants = participants.data();
  press.edit_participant_count = (int64_t)participants.size();
  if (!timeline_trim_start(app->project.timeline, trim, press)) return false;
  // Set only on success; timeline_panel_trim_drag compares against it.
  trim->panel = panel;
  // Needs the edit that timeline_trim_start has just filled in, as the clips being trimmed must be
  // left out of the snap targets.
  timeline_snap_begin_trim(app, &trim->edit);
  return true;
}

void timeline_panel_slip_tool(App_State* app, Panel_State_Timeline* state, UI_ID panel, bool video) {
  UI_Context* ui = &app->ui;
  Timeline_Document* doc = app->project.timeline;
  // The knife wins when both holds are down, as it does among the pointer tools.
  if (!app->editor.hold_modes.slip || app->editor.hold_modes.knife) return;
  UI_ID area_id = timeline_track_area_id(panel, video);
  if (!ui_mouse_over(ui, area_id)) return;
  float area[2], size[2];
  ui_block_logical_rect(ui, area_id, area, size);
  Track_Handle track_handle = 0;
  bool new_area = false;
  int64_t row = track_row_at_y(app, state, video, ui_mouse_logical(ui, 1) - area[1], &track_handle, &new_area, nullptr);
  const Track* track = track_get(doc, track_handle);
  // The new-track area and the space outside the rows have no clip to slip.
  if (row < 0 || new_area || !track) return;
  int64_t t = timeline_pointer_time(state, ui_mouse_logical(ui, 0), area[0]);
  // The index returns a handle for the time under the pointer; when that resolves to no clip, the
  // null is caught by trim_app_slippable.
  Clip* clip = clip_get(doc, clip_time_index_lookup(doc, handle_index(track_handle), t));
  if (!trim_app_slippable(app, clip)) return;
  state->hover_clip = clip->handle;
  ui_request_cursor(ui, UI_Cursor::size_we);
  // The edge is passed as none because a slip ignores it. The press itself returns false if a
  // gesture is already running.
  if (ui->mouse_buttons.left_pressed) timeline_panel_trim_press(app, panel, clip, Frontend_Handle_State::none, true);
}

bool timeline_panel_trim_hover(App_State* app, UI_ID panel, Clip* hovered) {
  Timeline_Document* doc = app->project.timeline;
  Timeline_Trim_State* trim = &app->trim;
  uint8_t* flags = app->editor.timeline_gestures.clip_frame_flags;
  // A running gesture takes its clips from its own participants, so no hovered clip is passed and
  // the result is false even with the pointer on a handle.
  if (trim->state != Frontend_Handle_State::none) {
    timeline_trim_highlight(doc, trim, 0, Frontend_Handle_State::none, nullptr, 0, flags);
    return false;
  }
  // Cleared in each idle pass, so a highlight ends as soon as the pointer leaves the handle.
  trim->edge = Frontend_Handle_State::none;
  if (!hovered) return false;
  UI_Context* ui = &app->ui;
  // The active widget comes before the hot one: while something else is held, a handle under the
  // pointer matches neither ID and nothing lights.
  UI_ID focus = ui->active_id ? ui->active_id : ui->hot_id;
  for (Frontend_Handle_State edge : {Frontend_Handle_State::begin, Frontend_Handle_State::end}) {
    if (focus != timeline_trim_handle_id(panel, hovered->handle, edge)) continue;
    // Collects the participants without clip_edit_begin, which belongs to the press; hovering only
    // needs to know who would move.
    std::vector<Clip_Handle> participants = trim_app_handles(clip_edit_participants_collect(app, hovered));
    timeline_trim_highlight(doc, trim, hovered->handle, edge, participants.data(), (int64_t)participants.size(), flags);
    return true;
  }
  return false;
}

void timeline_panel_trim_drag(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  Timeline_Trim_State* trim = &app->trim;
  // Another panel may have a different zoom and would turn the same pointer travel into a
  // different time offset.
  if (trim->state == Frontend_Handle_State::none || trim->panel != panel) return;
  Timeline_Trim_Drag_Input in = {};
  in.mouse_x = ui_mouse_logical(&app->ui, 0);
  in.zoom = state->zoom;
  in.left_down = app->ui.mouse_buttons.left_down;
  in.ripple_held = app->editor.hold_modes.ripple;
  // Carries the context for the snap callback, which captures nothing and receives it as a void
  // pointer. Both this and `snap` live on the stack, so they are valid only during this call.
  struct Trim_Snap_User {
    App_State* app;
    const Panel_State_Timeline* state;
  } user = {app, state};
  Trim_Snap snap = {&user, [](void* u, int64_t reference, int64_t proposed, bool* engaged) {
                      auto* t = (Trim_Snap_User*)u;
                      return timeline_snap_point(t->app, t->state, reference, proposed, engaged);
                    }};
  in.snap = &snap;
  // A ripple choice changed mid-drag changes which clips may catch the edge.
  if (timeline_handle_trim_drag(app->project.timeline, trim, in)) timeline_snap_begin_trim(app, &trim->edit);
}

// Has no panel check: the first panel to call it with the button up commits, and later ones find
// the gesture idle. The drag does nothing once the button is up, so the committed edit is the one
// from the last frame it was down.
void timeline_panel_trim_finish(App_State* app, Panel_State_Timeline* state) {
  timeline_trim_finish(app->project.timeline, &app->trim, app->ui.mouse_buttons.left_down);
  // Read after the finish, so it is already false in the frame of the commit. The record is
  // shared, so a panel also sees true for a gesture started in another one.
  state->any_trim_dragging = app->trim.state != Frontend_Handle_State::none;
}
