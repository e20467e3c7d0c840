/*
 * Runs a playhead scrub from press to release. Its state is the transport's scrubbing and resume
 * flags plus editor.scrub_element, the block that owns the drag. timeline_background_presses
 * drives it for each panel: it begins a scrub, steps it while that block stays active, and ends it
 * otherwise. timeline_gestures_release_check closes whatever still runs once the button is up.
 * Pointer x becomes a time, which is snapped and then rounded to a frame.
 */
#include "src/dynamic/frontend_timeline/scrub.h"

#include <algorithm>
#include <cmath>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/markers.h"
#include "src/dynamic/frontend_timeline/ranges.h"
#include "src/dynamic/frontend_timeline/ruler.h"
#include "src/dynamic/frontend_timeline/snap_app.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/frame_rate.h"

namespace {

// Where the sticky snap puts the playhead dragged to `proposed`.
int64_t _scrub_snap(App_State* app, const Panel_State_Timeline* state, int64_t playhead, int64_t proposed) {
  return timeline_snap_point(app, state, playhead, proposed, nullptr);
}

// Tested ahead of the range gestures, so a press made during one of these modes reaches neither
// them nor the scrub.
bool _scrub_holds_down(const App_State* app) {
  const Timeline_Hold_Modes& h = app->editor.hold_modes;
  return h.knife || h.slip || h.text || h.color || h.marker;
}

// The row under the pointer becomes the current track of its section.
void _scrub_current_track(App_State* app, const Panel_State_Timeline* state, UI_ID panel) {
  UI_Context* ui = &app->ui;
  for (bool video : {true, false}) {
    UI_ID area = timeline_track_area_id(panel, video);
    if (!ui_mouse_over(ui, area)) continue;
    float position[2], size[2];
    ui_block_logical_rect(ui, area, position, size);
    track_cursor_set_from_y(app, state, video, ui_mouse_logical(ui, 1) - position[1]);
  }
}

}  // namespace

void timeline_scrub_begin(App_State* app, UI_ID element) {
  Playback_Transport* tr = &app->transport;
  // Both flags are set before the stop below: the stop depends on the first, and reading `playing`
  // after it would lose whether to resume.
  tr->scrubbing = true;
  tr->resume_after_scrub = tr->playing.load(std::memory_order_acquire);
  app->editor.scrub_element = element;
  timeline_snap_begin(app, Snap_Drag::scrub, 0);
  // while scrubbing a stop keeps the playhead where it is (no return to the
  // start); during a recording this only asks it to stop
  if (app->audio.recording_active.load(std::memory_order_acquire) || tr->resume_after_scrub) {
    playback_set_active(app, false);
  }
}

void timeline_scrub_step(App_State* app, int64_t t) {
  Timeline_Document* doc = app->project.timeline;
  int64_t v = time_round_to_frame(std::max<int64_t>(t, 0), doc->sequence_timebase);
  // A pointer moving within one frame rounds to the same time and causes no further seek.
  if (v != doc->playhead.load(std::memory_order_acquire)) playhead_scrub_to(app, v);
}

void timeline_scrub_end(App_State* app) {
  Playback_Transport* tr = &app->transport;
  app->editor.scrub_element = 0;
  if (!tr->scrubbing) return;
  tr->scrubbing = false;
  bool resume = tr->resume_after_scrub;
  tr->resume_after_scrub = false;
  if (resume && !app->config.stop_playback_on_seek) playback_set_active(app, true);
}

void timeline_background_presses(App_State* app, Panel_State_Timeline* state, UI_ID panel) {
  UI_Context* ui = &app->ui;
  Playback_Transport* tr = &app->transport;
  UI_ID band = timeline_ruler_band_id(panel);
  UI_ID video = timeline_track_area_id(panel, true), audio = timeline_track_area_id(panel, false);
  auto ours = [&](UI_ID id) { return id != 0 && (id == band || id == video || id == audio); };

  if (ui->mouse_buttons.left_pressed) _scrub_current_track(app, state, panel);

  UI_ID pressed = ui->active_id != ui->active_id_previous ? ui->active_id : 0;
  // A band press scrubs at once. On a track area the range selection and then the range move are
  // offered the press, and a true from either keeps the scrub from starting.
  if (ours(pressed) && !tr->scrubbing && !_scrub_holds_down(app) &&
      (pressed == band || (!timeline_range_select_press(app, state, panel, pressed == video) &&
                           !timeline_range_move_press(app, state, panel, pressed == video)))) {
    timeline_scrub_begin(app, pressed);
  }

  UI_ID element = app->editor.scrub_element;
  // A panel that does not own the element must neither step nor end the scrub.
  if (!tr->scrubbing || !ours(element)) return;
  if (ui->active_id != element) {
    timeline_scrub_end(app);
    return;
  }
  float position[2], size[2];
  ui_block_logical_rect(ui, band, position, size);
  if (!(state->zoom > 0)) return;
  // Zoom is pixels per second: scroll 100, pointer 50 right of the band's left edge and zoom 50
  // give 3 s, or 3e9 ns.
  double v = std::trunc((state->scroll_x + ui_mouse_logical(ui, 0) - position[0]) / state->zoom * 1e9);
  // NaN and negatives become 0. The cap comes before the cast because an out-of-range double has
  // no defined integer value.
  int64_t t = v > 0 ? (int64_t)std::min(v, (double)TIMELINE_TIME_MAX) : 0;
  Timeline_Document* doc = app->project.timeline;
  timeline_scrub_step(app, _scrub_snap(app, state, doc->playhead.load(std::memory_order_acquire), t));
}

void timeline_gestures_release_check(App_State* app) {
  // a box whose panel did not see the release ends with the button
  if (!app->ui.mouse_buttons.right_down) app->editor.timeline_gestures.box.active = false;
  if (app->ui.mouse_buttons.left_down) return;
  if (app->transport.scrubbing) timeline_scrub_end(app);
  timeline_marker_drag_finish(app);
  // a range selection whose panel did not see the release adds nothing
  app->editor.range_drag = {};
}
