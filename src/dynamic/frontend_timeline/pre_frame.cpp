#include "src/dynamic/frontend_timeline/pre_frame.h"

#include <algorithm>
#include <cmath>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/clip_draw.h"
#include "src/dynamic/frontend_timeline/clip_drag.h"
#include "src/dynamic/frontend_timeline/clip_interact.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/selection.h"
#include "src/dynamic/frontend_timeline/trim_app.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/time_index.h"

namespace {

constexpr uint8_t PRE_FRAME_FLAG_BITS = clip_frame_trim_highlight | clip_frame_link_highlight |
                                        clip_frame_participant_highlight | clip_frame_knife_target |
                                        clip_frame_range_cursor_target;

// The selected range under the pointer: on an existing row holding the
// range's track (in the area of the range's kind, as laid out last frame),
// both ends included.
int64_t pre_frame_hovered_range(App_State* app, const Panel_State_Timeline* state, UI_ID panel) {
  Timeline_Document* doc = app->project.timeline;
  UI_Context* ui = &app->ui;
  float pointer[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  int64_t n = std::clamp<int64_t>(doc->selected_range_count, 0, SELECTED_RANGES_MAX);
  for (int64_t i = 0; i < n; i++) {
    const Time_Range& r = doc->selected_ranges[i];
    bool video = r.reserved != 0;
    float area[2], size[2];
    ui_block_logical_rect(ui, timeline_track_area_id(panel, video), area, size);
    Track_Handle track = 0;
    bool new_area = false;
    int64_t count = 0;
    timeline_track_list(app, video, &count);
    int64_t row = track_row_at_y(app, state, video, pointer[1] - area[1], &track, &new_area, nullptr);
    if (row < 0 || row >= count || new_area || track != r.track) continue;
    double t = (state->scroll_x + (double)(pointer[0] - area[0])) / state->zoom * 1e9;
    if (!std::isfinite(t)) continue;
    if ((double)r.start <= std::trunc(t) && std::trunc(t) <= (double)r.end) return i;
  }
  return -1;
}

}  // namespace

int64_t timeline_pointer_time(const Panel_State_Timeline* state, float pointer_x, float area_x) {
  double t = (state->scroll_x + (double)(pointer_x - area_x)) / state->zoom * 1e9;
  if (!(t > 0)) return 0;
  return t < (double)TIMELINE_TIME_MAX ? (int64_t)t : TIMELINE_TIME_MAX;
}

int64_t timeline_knife_time(int64_t t, int64_t fps, bool on_frames) {
  if (!on_frames || fps < 1) return t;
  if (t < 1) return 0;
  __int128 frames = ((__int128)t * fps + 500000000) / 1000000000;
  if (frames > 0xffffffffLL) frames = 0xffffffffLL;
  return (int64_t)(((__int128)frames * 1000000000 + fps - 1) / fps);
}

void timeline_pre_frame_pointer(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  g->range_select_hold_down = action_hold_is_down(app, Action_Type::timeline_range_select_hold);
  g->hovered_range = app->project.timeline->selected_range_count > 0 ? pre_frame_hovered_range(app, state, panel) : -1;
  // Relative mouse mode is released by the frame loop whenever no widget
  // asserts it, so nothing is left for this step.
}

void timeline_pre_frame_drag_detect(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  Timeline_Document* doc = app->project.timeline;
  UI_Context* ui = &app->ui;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  bool was_dragging = state->any_clip_dragging;
  // one clip or several: every clip drag ends through the same commit, but
  // a drag whose pressed clip went away (undo, a script) stores nothing
  state->was_group_dragging = was_dragging && clip_get(doc, g->pressed_clip);
  state->any_clip_dragging = false;
  state->any_trim_dragging = false;
  // A press ends with the button: a pressed clip that vanished meanwhile
  // leaves nothing behind.
  if (!ui->mouse_buttons.left_down && !ui->mouse_buttons.left_released) {
    g->press_drag_id = 0;
    g->press_moved = false;
    g->drag_announced = false;
    g->pressed_clip = 0;
  }
  if (ui->active_id == 0 || ui->active_id != g->press_drag_id) return;
  // The pressed body is still a live clip of this panel.
  const Clip* pressed = clip_get(doc, g->pressed_clip);
  if (!pressed || timeline_clip_block_id(panel, pressed->handle) != ui->active_id) return;
  float pointer[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  if (!g->press_moved && timeline_press_moved(g->press_origin, pointer)) g->press_moved = true;
  state->any_clip_dragging = g->press_moved;
  if (state->any_clip_dragging && !was_dragging && action_hold_is_down(app, Action_Type::timeline_add_hold)) {
    timeline_clip_drag_copy(app);
  }
}

void timeline_pre_frame_hover(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  Timeline_Document* doc = app->project.timeline;
  UI_Context* ui = &app->ui;
  Timeline_Gesture_State* g = &app->editor.timeline_gestures;
  const Timeline_Hold_Modes& holds = app->editor.hold_modes;
  for (int64_t i = 0; i <= doc->clips.highest_index && i < CLIP_POOL_SIZE; i++) {
    g->clip_frame_flags[i] &= (uint8_t)~PRE_FRAME_FLAG_BITS;
  }

  // The knife cursor: frames on video rows, and on audio rows with shift.
  if (holds.knife) {
    bool audio = ui_mouse_over(ui, timeline_track_area_id(panel, false));
    float area[2], size[2];
    ui_block_logical_rect(ui, timeline_track_area_id(panel, !audio), area, size);
    int64_t t = timeline_pointer_time(state, ui_mouse_logical(ui, 0), area[0]);
    state->knife_ns = timeline_knife_time(t, doc->sequence_timebase, !audio || app->widgets.input.shift);
  }

  // Highlights of the clip under the pointer, as the clips left it last frame.
  Clip* hovered = clip_get(doc, state->hover_clip);
  state->hover_clip = 0;
  bool on_trim_handle = timeline_panel_trim_hover(app, panel, holds.knife || holds.slip ? nullptr : hovered);
  if (!hovered || app->trim.state != Frontend_Handle_State::none) return;
  auto mark = [&](const Clip* c, uint8_t bit) {
    uint32_t slot = handle_index(c->handle);
    if (slot < CLIP_POOL_SIZE) g->clip_frame_flags[slot] |= bit;
  };
  if (holds.knife) {
    if (!app->widgets.input.shift) {
      std::vector<Clip*> group = clip_link_group_collect(doc, hovered, false);
      for (size_t i = 1; i < group.size(); i++) mark(group[i], clip_frame_knife_target);
    }
    return;
  }
  if (holds.slip) {
    for (Clip* c : clip_edit_participants_collect(app, hovered)) mark(c, clip_frame_link_highlight);
    return;
  }
  if (on_trim_handle || ui->active_id != 0 || ui->hot_id != timeline_clip_block_id(panel, hovered->handle)) return;
  std::vector<Clip*> chain = clip_link_group_collect(app, hovered);
  for (Clip* c : clip_edit_participants_collect(app, hovered)) {
    bool linked = std::find(chain.begin(), chain.end(), c) != chain.end();
    mark(c, linked ? clip_frame_link_highlight : clip_frame_participant_highlight);
  }
}
