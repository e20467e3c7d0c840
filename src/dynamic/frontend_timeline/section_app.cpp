// The sections as the editor draws them: the drawing context filled from the
// application's state for one panel, kept apart so the drawing itself needs
// no application.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "src/dynamic/frontend_timeline/clip_drag.h"
#include "src/dynamic/frontend_timeline/clip_interact.h"
#include "src/dynamic/frontend_timeline/group_drag.h"
#include "src/dynamic/frontend_timeline/headers.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/panel.h"
#include "src/dynamic/frontend_timeline/ranges.h"
#include "src/dynamic/frontend_timeline/section.h"
#include "src/dynamic/frontend_timeline/trim.h"
#include "src/dynamic/frontend_timeline/trim_app.h"
#include "src/dynamic/frontend_timeline/volume_band.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/asset.h"

namespace {

// A hash of 0 yields null without asking the registry. The user pointer is the App_State that
// timeline_draw_context_fill stored as media_user.
Media_File* section_app_media(void* user, Asset_Hash hash) {
  return hash ? asset_get_media(((App_State*)user)->asset_registry, hash) : nullptr;
}

void section_app_sidebar(void* user, Panel_State_Timeline* panel, Timeline_Section_Type section, UI_Color fill,
                         UI_ID seed, bool interactive) {
  App_State* app = (App_State*)user;
  section_draw_sidebar_and_dividers(app, panel, section, fill, seed, interactive, &app->frame_arena);
}

// Runs one drawn clip's gestures in a fixed order: interaction, trim press, drag press, drag
// frame. Drawing hands over a const clip, so the one to change is looked up again by its handle in
// the open document; if that fails, nothing runs for it.
void section_app_clip_gestures(void* user, Panel_State_Timeline* panel, const Clip* drawn, UI_Block* block,
                               const Timeline_Clip_Row& row, bool video, UI_ID panel_id) {
  App_State* app = (App_State*)user;
  Clip* clip = clip_get(app->project.timeline, drawn->handle);
  if (!clip) return;
  Timeline_Clip_Gesture gesture = timeline_clip_interact(app, panel, clip, block, row, video, panel_id);
  const Timeline_Draw_Context& ctx = panel->store->draw;
  if (ctx.trim_pressed_clip == clip->handle) timeline_panel_trim_press(app, panel_id, clip, ctx.trim_pressed_edge, false);
  // The drag's commit comes in the next frame's pre-frame, for one clip as
  // for a selection.
  if (gesture.pressed) timeline_clip_drag_press(app, clip);
  // Comes after the press, so a gesture reporting both in one frame has its drag set up first.
  if (gesture.dragging) timeline_clip_drag_frame(app, panel, clip, video, panel_id);
}

void section_app_volume_band(void* user, Panel_State_Timeline* panel, Clip_Handle clip, const Timeline_Clip_Row& row,
                             double clip_x, float visible, UI_ID panel_id) {
  timeline_volume_band((App_State*)user, panel, clip, row, clip_x, visible, panel_id);
}

// Gives the stage number of a running export. 0 covers the other states, and
// timeline_draw_context_fill copies no job data for it.
int32_t section_app_stage(Script_Render_State state) {
  switch (state) {
    case Script_Render_State::video: return 2;
    case Script_Render_State::audio: return 4;
    case Script_Render_State::muxing: return 5;
    default: return 0;
  }
}

// What the running gestures show: the rows a moving selection goes to (and
// the empty rows it needs, which the rows' layout below counts in), the
// ripple of a ripple trim and the caught snap.
void timeline_draw_context_gestures(App_State* app, Panel_State_Timeline* panel, Timeline_Draw_Context* ctx) {
  Timeline_Document* doc = app->project.timeline;
  const Range_Drag& range = app->editor.range_drag;
  // A range move counts only in phase 2, with an anchor clip that still resolves and the left
  // button held, so letting go or losing the anchor ends it at once.
  bool range_moving = range.phase == 2 && range.anchor_clip && clip_get(doc, range.anchor_clip) &&
                      app->ui.mouse_buttons.left_down;
  ctx->drag = {};
  ctx->drag.moving = panel->any_clip_dragging || range_moving;
  if (ctx->drag.moving) {
    // The wanted row offset becomes the shift the selection can take, and the phantom rows follow
    // from that shift, so the limit has to come first.
    ctx->drag.shift = selection_row_limits(doc, panel->drag_track_offset, panel->drag_primary_is_video);
    group_drag_phantom_rows(doc, panel, ctx->drag.shift);
  }
  const Timeline_Trim_State& trim = app->trim;
  Timeline_Ripple_Preview& ripple = ctx->ripple;
  // A slip trim and a ripple of zero length show no ripple. Time and delta are written only while
  // active, so readers must test active before using them.
  ripple.active = trim.state != Frontend_Handle_State::none && trim.state != Frontend_Handle_State::slip &&
                  trim.edit.ripple && trim.edit.ripple_delta_ns != 0;
  // Cleared even when no ripple runs, so participants of an earlier trim do not linger.
  ripple.participants.clear();
  if (ripple.active) {
    ripple.time_ns = trim.edit.ripple_time_ns;
    ripple.delta_ns = trim.edit.ripple_delta_ns;
    for (const Trim_Participant& p : trim.edit.participants) ripple.participants.push_back(p.clip);
    std::sort(ripple.participants.begin(), ripple.participants.end());
  }
  ctx->snap = &app->editor.timeline_gestures.snap;
}

}  // namespace

// Reads the changing state once, so both sections are drawn from the same playhead, cursor and row
// positions. Widgets, document, trim and snap are pointers into the application's state rather
// than copies, so that state must outlive the context's use.
void timeline_draw_context_fill(App_State* app, Panel_State_Timeline* panel, Timeline_Draw_Context* ctx) {
  Timeline_Document* doc = app->project.timeline;
  ctx->widgets = &app->widgets;
  ctx->doc = doc;
  ctx->media_get = section_app_media;
  ctx->media_user = app;
  ctx->draw_sidebar = section_app_sidebar;
  ctx->sidebar_user = app;
  ctx->clip_gestures = section_app_clip_gestures;
  ctx->clip_gestures_user = app;
  ctx->volume_band = section_app_volume_band;
  ctx->volume_band_user = app;
  ctx->trim = &app->trim;
  ctx->clip_frame_flags = app->editor.timeline_gestures.clip_frame_flags;
  ctx->holds = app->editor.hold_modes;
  const Timeline_Gesture_State& gestures = app->editor.timeline_gestures;
  ctx->ranges_take_presses = gestures.range_select_hold_down || gestures.hovered_range != -1;
  ctx->track_cursor = app->editor.track_cursor;
  ctx->playing = app->transport.playing.load(std::memory_order_relaxed);
  ctx->playhead_ns = doc->playhead.load(std::memory_order_relaxed);
  ctx->sequence_fps = doc->sequence_timebase;
  ctx->time_seconds = app->wall_time;
  ctx->dpi = 1;
  ctx->window_width = 0;
  if (UI_Window* w = ui_window_find(&app->ui, panel->frame_window)) {
    // A scale at or below 0 becomes 1, which keeps the division below valid. A window 3000 wide at
    // scale 2 gives a window_width of 1500.
    ctx->dpi = w->dpi_scale > 0 ? w->dpi_scale : 1;
    ctx->window_width = w->size[0] / ctx->dpi;
  }
  // Has to precede the row loop, whose content height reads the panel's phantom row counts.
  timeline_draw_context_gestures(app, panel, ctx);
  for (int k = 0; k < 2; k++) {
    bool video = k == 0;
    const Track_Handle* list = video ? doc->video_tracks : doc->audio_tracks;
    // The clamp keeps a negative count from turning into a huge size_t in resize and stops the
    // loops at TRACK_POOL_SIZE entries.
    int64_t count = std::clamp<int64_t>(video ? doc->video_track_count : doc->audio_track_count, 0, TRACK_POOL_SIZE);
    Timeline_Section_Rows& rows = ctx->rows[k];
    rows.top.resize((size_t)count);
    rows.height.resize((size_t)count);
    float sum = 0;
    for (int64_t i = 0; i < count; i++) {
      rows.height[i] = track_height(app, panel, list[i]);
      sum += rows.height[i];
    }
    // The tops summed once: video rows stack upwards from the lowest, audio
    // rows downwards from the first; a top per row by itself would sum its
    // predecessors again for every row.
    if (video) {
      // The last list entry gets the top position. With heights 40, 60 and 50 and a start of 20,
      // row 2 sits at 20, row 1 at 70 and row 0 at 130.
      float y = count > 0 ? section_tracks_top(app, panel, Timeline_Section_Type::video) : 0;
      for (int64_t i = count - 1; i >= 0; i--) {
        rows.top[i] = y;
        y += rows.height[i];
      }
    } else {
      float y = 0;
      for (int64_t i = 0; i < count; i++) {
        rows.top[i] = y;
        y += rows.height[i];
      }
    }
    int64_t phantoms = video ? panel->drag_phantom_video_tracks : panel->drag_phantom_audio_tracks;
    // Phantom rows add height but get no entry in top or height. Two audio rows of 40 and one
    // phantom make 95 plus TIMELINE_TRACK_HEIGHT_DEFAULT.
    rows.content_height = sum + (video ? TIMELINE_EMPTY_BAND : 15.0f) +
                          (float)std::clamp<int64_t>(phantoms, 0, TRACK_POOL_SIZE) * TIMELINE_TRACK_HEIGHT_DEFAULT;
  }
  // The export, copied; the chunk list under its lock.
  Render_Job* job = &app->export_state.job;
  Timeline_Export_Progress& p = ctx->export_progress;
  p.stage = section_app_stage(export_script_state(&app->export_state));
  p.chunk_starts.clear();
  // At stage 0 the frame numbers keep their earlier values and only the chunk list is emptied, so
  // readers have to look at stage first.
  if (p.stage != 0) {
    p.begin_frame = job->config.begin_frame;
    p.current_frame = job->read_idx.load(std::memory_order_relaxed);
    // Without a set encode end, the range ends at the frame reached so far.
    p.end_frame = doc->has_encode_end ? doc->encode_end : p.current_frame;
    // Held only for the copy, so drawing works on its own list without the job's mutex.
    std::lock_guard hold(job->chunk_mutex);
    p.chunk_starts = job->chunk_start_frames;
  }
  // TODO(export counters): the mixdown's sample counts, the mux's progress
  // and the export's start time are read here once the export records them.
  p.samples_done = p.samples_total = p.mux_done = p.mux_total = 0;
  p.seconds_since_start = app->wall_time;
  timeline_draw_context_begin_frame(ctx);
}

UI_Block* timeline_draw_section_app(App_State* app, Panel_State_Timeline* panel, Timeline_Draw_Context* ctx,
                                    Timeline_Section_Type kind, UI_ID panel_id, float playhead_x) {
  bool video = kind == Timeline_Section_Type::video;
  // Needs a context already filled for this frame. The solo question is asked for this section's
  // kind only.
  UI_Block* overlay = timeline_draw_section(ctx, panel, kind, timeline_any_solo(app->project.timeline, video),
                                            panel->was_group_dragging, panel_id, playhead_x);
  timeline_panel_slip_tool(app, panel, panel_id, video);
  return overlay;
}
