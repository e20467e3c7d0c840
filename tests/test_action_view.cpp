// Playback, navigation and view actions: transport arithmetic, frame steps,
// the track cursor, zoom about the playhead, UI scale and the view switches.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/third_party_notices.h"
#include "tests/action_harness.h"

namespace {

// Runs editor actions against a live app object and checks the state they leave behind. A test
// sets up the transport, timeline, track cursor or focused panel, sends one action through run or
// checkpoint_after, then reads the same fields back. checkpoint_after also returns text, expected
// empty here because these actions must store no checkpoint. Tests that loop over a table keep one
// app for all the rows, so state carries from row to row unless the loop body sets it again. Times
// are whole nanoseconds, and SEC is one second of them.
constexpr int64_t SEC = 1000000000;

using A = Action_Type;

// Zoom is in pixels per second and scroll_x and view_width are in pixels, so the view's left edge
// lies at scroll_x / zoom seconds.
static void _set_view(Panel_State_Timeline* v, double zoom, double scroll_x, double view_width) {
  v->zoom = zoom;
  v->scroll_x = scroll_x;
  v->view_width = view_width;
}

class Action_View_Test : public Action_Test {
 protected:
  // Fills a clip slot directly instead of running an edit action, so the setup adds no checkpoint
  // of its own. That matters to the test that expects a single stored step at its end.
  Clip* add_clip(Track_Handle track, int64_t start, int64_t length) {
    Clip* c = clip_take_slot(t, Clip_Type::video);
    c->track = track;
    c->timeline_start = start;
    // Measured from the clip's own start, not from the start of the timeline: start 3 s with
    // length 2 s at speed 1 gives an end edge at 5 s.
    c->track_end_ts = length;
    c->speed = 1;
    // The slot was written by hand, so the change to the timeline has to be signalled by hand too.
    t->timeline_revision++;
    return c;
  }
  // Section 0 is video and section 1 is audio, and each keeps its own index. Nothing is clamped
  // here, so a test can place the cursor past the end of a track list on purpose.
  void set_cursor(int64_t section, int64_t index) {
    app->editor.track_cursor.section = section;
    app->editor.track_cursor.index[section] = index;
  }
};

// One row of the step table: fps goes into sequence_timebase, and from and to are playhead times
// in nanoseconds.
struct Step_Case {
  A action;
  int64_t fps;
  int64_t from;
  int64_t to;
};

// A step finds the frame under the playhead, moves by whole frames and rounds the new frame's
// start up to a nanosecond. Rounding down would land inside the frame before: frame 31 at 30 fps
// starts at 1033333333.3, so 1033333334 is the first whole nanosecond in it. Stepping back from 1
// s gives frame 29, or 966666667. A second is fps frames, so going back one from 0.5 s means frame
// 15 - 30, held at 0.
TEST_F(Action_View_Test, FrameAndSecondStepsLandOnFrameStarts) {
  const Step_Case cases[] = {
      {A::go_next_frame, 30, SEC, 1033333334},  // ceil(31e9 / 30)
      {A::go_previous_frame, 30, SEC, 966666667},
      {A::go_next_second, 30, SEC, 2 * SEC},
      {A::go_previous_second, 30, SEC, 0},
      {A::go_previous_second, 30, SEC / 2, 0},  // not below frame 0
      {A::go_next_frame, 30, 0, 33333334},      // from 0 to frame 1
      {A::go_previous_frame, 30, 0, 0},
      {A::go_next_frame, 30, SEC + 1, 1033333334},  // inside frame 30
      {A::go_next_frame, 0, SEC, 0},  // no frame rate: every step goes to 0
      {A::go_next_second, 0, SEC, 0},
      {A::go_previous_frame, 0, SEC, 0},
  };
  for (const Step_Case& c : cases) {
    SCOPED_TRACE(std::string(action_type_name(c.action)) + " fps " + std::to_string(c.fps) + " from " +
                 std::to_string(c.from));
    t->sequence_timebase = c.fps;
    set_playhead(c.from);
    // Cleared for each row so the check below shows that a step does not ask the view to follow
    // the playhead, unlike the jumps to the timeline's start and end.
    app->transport.follow_playhead_request = false;
    EXPECT_EQ(checkpoint_after(c.action), "");
    EXPECT_EQ(playhead(), c.to);
    EXPECT_FALSE(app->transport.follow_playhead_request);
  }
}

// While audio is being recorded the playhead must stay where it is; the action just raises
// recording_stop_requested and drops the seek itself.
TEST_F(Action_View_Test, ASeekWhileRecordingOnlyAsksTheRecordingToStop) {
  app->audio.recording_active.store(true);
  set_playhead(SEC);
  run(A::go_next_frame);
  EXPECT_EQ(playhead(), SEC);
  EXPECT_TRUE(app->audio.recording_stop_requested.load());
  // Lowered again so the fixture is not torn down with a recording marked as running.
  app->audio.recording_active.store(false);
}

struct Speed_Case {
  A action;
  float rate;
  float factor;
  float expected;
};

// Speeding up multiplies the rate by the configured factor and slowing down divides by it, so
// reverse playback stays reverse. The size of the rate is held between 0.125 and 32: 20 x 2 would
// be 40 and becomes 32, while -0.125 cannot get any slower. With a factor of 0 or NaN the rate is
// left as it was.
TEST_F(Action_View_Test, SpeedStepsKeepTheSignAndStayInRange) {
  const Speed_Case cases[] = {
      {A::playback_speed_up, 32.0f, 2.0f, 32.0f},
      {A::playback_speed_down, -0.125f, 2.0f, -0.125f},
      {A::playback_speed_up, 1.0f, 2.0f, 2.0f},
      {A::playback_speed_up, -1.0f, 2.0f, -2.0f},
      {A::playback_speed_down, 1.0f, 2.0f, 0.5f},
      {A::playback_speed_down, -4.0f, 1.5f, -4.0f / 1.5f},
      {A::playback_speed_up, 20.0f, 2.0f, 32.0f},
      {A::playback_speed_up, 1.0f, 0.0f, 1.0f},  // a factor of 0 changes nothing
      {A::playback_speed_up, 1.0f, NAN, 1.0f},
  };
  for (const Speed_Case& c : cases) {
    SCOPED_TRACE(std::string(action_type_name(c.action)) + " at " + std::to_string(c.rate));
    app->config.shuttle_step_factor = c.factor;
    // Both fields start equal and both are checked, because a speed step must move the current
    // rate and its target together.
    app->transport.rate = app->transport.target_rate = c.rate;
    run(c.action);
    EXPECT_FLOAT_EQ(app->transport.rate, c.expected);
    EXPECT_FLOAT_EQ(app->transport.target_rate, c.expected);
  }
  app->config.shuttle_step_factor = 2;  // the settings file cannot hold NaN
}

TEST_F(Action_View_Test, SpeedIsNotChangedWhileRecording) {
  app->config.shuttle_step_factor = 2;
  app->transport.rate = app->transport.target_rate = 1;
  app->audio.recording_active.store(true);
  run(A::playback_speed_up);
  EXPECT_FLOAT_EQ(app->transport.rate, 1.0f);
  app->audio.recording_active.store(false);
}

// Pressing against the direction of play divides the rate by the factor, so 2 becomes 1, then 0.5,
// and never jumps to a negative rate. Pressing with it multiplies, which brings 0.5 back to 1.
// Each press has to be released through shuttle_hold_update before the next one counts.
TEST_F(Action_View_Test, ShuttleAgainstThePlayingDirectionSlowsDownWithoutReversing) {
  app->config.shuttle_step_factor = 2;
  app->transport.playing = true;
  app->transport.rate = app->transport.target_rate = 2;
  run(A::shuttle_backward);
  EXPECT_FLOAT_EQ(app->transport.rate, 1.0f);
  EXPECT_EQ(app->shuttle.direction, -1);
  EXPECT_TRUE(app->shuttle.was_playing);
  // The rate from before the press is kept apart from the slowed one.
  EXPECT_FLOAT_EQ(app->shuttle.saved_rate, 2.0f);
  // a key repeat while held does nothing
  run(A::shuttle_backward);
  EXPECT_FLOAT_EQ(app->transport.rate, 1.0f);
  // The false argument says the key is up. A short tap keeps the slowed rate: the next press gives
  // 0.5, which is 1 / 2, whereas going back to the saved 2 would give 1.
  shuttle_hold_update(app, false, app->shuttle.press_time + 1);  // released before the ramp
  EXPECT_EQ(app->shuttle.direction, 0);
  run(A::shuttle_backward);
  EXPECT_FLOAT_EQ(app->transport.rate, 0.5f);
  EXPECT_TRUE(app->transport.playing);
  shuttle_hold_update(app, false, app->shuttle.press_time + 1);
  run(A::shuttle_forward);
  EXPECT_FLOAT_EQ(app->transport.rate, 1.0f);
}

// With nothing playing there is no speed to reduce, so the press starts playback at once, at -1
// for backward, and records the playhead as the place where play began.
TEST_F(Action_View_Test, ShuttleFromStopStartsPlaybackInItsDirection) {
  set_playhead(3 * SEC);
  run(A::shuttle_backward);
  EXPECT_TRUE(app->transport.playing);
  EXPECT_FLOAT_EQ(app->transport.rate, -1.0f);
  EXPECT_FLOAT_EQ(app->transport.target_rate, -1.0f);
  EXPECT_EQ(app->transport.play_start_ns, 3 * SEC);
  EXPECT_FALSE(app->shuttle.was_playing);
  EXPECT_FALSE(app->shuttle.frame_step);
}

// Playback must not run while the playhead is being dragged. The press sets the rate straight away
// but leaves only a request to resume once the drag is over.
TEST_F(Action_View_Test, ShuttleDuringADragPlaysWhenTheDragEnds) {
  app->transport.scrubbing = true;
  run(A::shuttle_forward);
  EXPECT_FALSE(app->transport.playing);
  EXPECT_TRUE(app->transport.resume_after_scrub);
  EXPECT_FLOAT_EQ(app->transport.rate, 1.0f);
}

// Here the press must change neither the rate nor the playing flag.
TEST_F(Action_View_Test, ShuttleStartsNoPlaybackWhileRecording) {
  app->transport.rate = app->transport.target_rate = 1;
  app->audio.recording_active.store(true);
  run(A::shuttle_backward);
  EXPECT_FLOAT_EQ(app->transport.rate, 1.0f);
  EXPECT_FALSE(app->transport.playing);
  app->audio.recording_active.store(false);
}

// One action serves several targets: a focused monitor with a player gets the toggle, a drag in
// progress flips resume_after_scrub, and otherwise the timeline starts or stops.
TEST_F(Action_View_Test, TogglePlaybackPicksMonitorPlayerDragOrTimeline) {
  // timeline
  run(A::toggle_playback);
  EXPECT_TRUE(app->transport.playing);
  // A fast rate set before stopping shows that the stop puts it back to 1, so the next start does
  // not run at 4.
  app->transport.rate = app->transport.target_rate = 4;
  run(A::toggle_playback);
  EXPECT_FALSE(app->transport.playing);
  EXPECT_FLOAT_EQ(app->transport.rate, 1.0f);
  // a drag in progress
  app->transport.scrubbing = true;
  run(A::toggle_playback);
  EXPECT_TRUE(app->transport.resume_after_scrub);
  run(A::toggle_playback);
  EXPECT_FALSE(app->transport.resume_after_scrub);
  EXPECT_FALSE(app->transport.playing);
  app->transport.scrubbing = false;
  // a monitor panel showing a media file
  focus_panel(Panel_Type::monitor);
  // The arguments after app are the player slot, the panel it belongs to and whether it is
  // playing. Using the focused panel's id is what lets the action find this player.
  core_stand_in_player(app, 1, app->editor.focused_panel, false);
  run(A::toggle_playback);
  EXPECT_TRUE(app->monitor_players.players[1].playing);
  EXPECT_FALSE(app->transport.playing);
  run(A::toggle_playback);
  EXPECT_FALSE(app->monitor_players.players[1].playing);
}

// Starting the timeline stops a playing monitor player even though its panel is not the focused
// one. With return_to_start set, stopping takes the playhead back to where play began, here 2 s,
// and asks the view to follow.
TEST_F(Action_View_Test, TimelinePlaybackPausesMonitorPlayersAndStopReturnsToStart) {
  core_stand_in_player(app, 0, 7, true);
  app->transport.return_to_start = true;
  set_playhead(2 * SEC);
  run(A::toggle_playback);
  EXPECT_FALSE(app->monitor_players.players[0].playing);
  set_playhead(5 * SEC);  // as if it had played
  // Makes it look as if a shuttle key were held, so the check after the stop proves that the hold
  // is dropped too.
  app->shuttle.direction = 1;
  run(A::playback_stop);
  EXPECT_EQ(app->shuttle.direction, 0);
  EXPECT_FALSE(app->transport.playing);
  EXPECT_EQ(playhead(), 2 * SEC);
  EXPECT_TRUE(app->transport.follow_playhead_request);
}

// The first jump goes to the render range's edge if that edge lies ahead in the direction of
// travel; otherwise it goes to the edge of the whole timeline. Pressing start twice from 5 s with
// begin at frame 30 therefore reaches 1 s, then 0. The far end is the start of the last frame, not
// the end of the clip: 299e9 / 30 rounded up is 9966666667.
TEST_F(Action_View_Test, TimelineStartAndEndFollowTheRenderRange) {
  add_clip(t->video_tracks[0], 0, 10 * SEC);  // last frame 299
  struct Case {
    A action;
    int64_t from;
    bool begin_set;
    uint32_t begin;
    bool end_set;
    uint32_t end;
    int64_t to;
  };
  const Case cases[] = {
      {A::go_timeline_start, 5 * SEC, false, 0, false, 0, 0},
      {A::go_timeline_start, 5 * SEC, true, 30, false, 0, SEC},
      {A::go_timeline_start, SEC, true, 30, false, 0, 0},  // begin at the current frame
      {A::go_timeline_start, SEC / 2, true, 30, false, 0, 0},  // begin after it
      {A::go_timeline_end, 0, false, 0, false, 0, 9966666667},
      {A::go_timeline_end, 0, false, 0, true, 60, 2 * SEC},
      {A::go_timeline_end, 3 * SEC, false, 0, true, 60, 9966666667},  // past the end frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(action_type_name(c.action)) + " from " + std::to_string(c.from));
    set_playhead(c.from);
    // Whether an edge is set is a separate flag, since 0 is itself a valid frame number.
    t->has_encode_begin = c.begin_set;
    t->encode_begin = c.begin;
    t->has_encode_end = c.end_set;
    t->encode_end = c.end;
    app->transport.follow_playhead_request = false;
    EXPECT_EQ(checkpoint_after(c.action), "");
    EXPECT_EQ(playhead(), c.to);
    EXPECT_TRUE(app->transport.follow_playhead_request);
  }
}

// With no clips there is no last frame, and the result must be 0 rather than a negative time for
// frame -1.
TEST_F(Action_View_Test, TimelineEndOfAnEmptyTimelineIsZero) {
  set_playhead(4 * SEC);
  run(A::go_timeline_end);
  EXPECT_EQ(playhead(), 0);
}

// The edges on this track are 1, 2, 3 and 5 s. The search is strict both ways, so an edge under
// the playhead is skipped and repeated presses keep moving. With no edge left the playhead stays
// put and no follow request is made; going back from 1 s does not fall through to 0.
TEST_F(Action_View_Test, ClipEdgesOnTheCursorTrack) {
  Track_Handle v = t->video_tracks[0];
  add_clip(v, SEC, SEC);
  add_clip(v, 3 * SEC, 2 * SEC);
  // Starts at 2.5 s, between the two video clips, so if it were counted the step forward from 2.1
  // s would stop there instead of at 3 s.
  add_clip(t->audio_tracks[0], 2500000000, SEC);  // another track: not an edge here
  set_cursor(0, 0);
  struct Case {
    A action;
    int64_t from;
    int64_t to;
    bool moved;
  };
  const Case cases[] = {
      {A::go_next_clip_edge, 0, SEC, true},
      {A::go_next_clip_edge, SEC, 2 * SEC, true},  // strictly after
      {A::go_next_clip_edge, 2100000000, 3 * SEC, true},
      {A::go_prev_clip_edge, 2100000000, 2 * SEC, true},
      {A::go_prev_clip_edge, 3 * SEC, 2 * SEC, true},
      {A::go_next_clip_edge, 5 * SEC, 5 * SEC, false},
      {A::go_prev_clip_edge, SEC, SEC, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(action_type_name(c.action)) + " from " + std::to_string(c.from));
    set_playhead(c.from);
    app->transport.follow_playhead_request = false;
    run(c.action);
    EXPECT_EQ(playhead(), c.to);
    EXPECT_EQ(app->transport.follow_playhead_request, c.moved);
  }
  set_cursor(0, 7);  // outside the list
  set_playhead(0);
  run(A::go_next_clip_edge);
  EXPECT_EQ(playhead(), 0);
}

// Video indexes grow upwards and audio indexes grow downwards, with index 0 of both lists meeting
// in the middle. Up therefore adds 1 in video but subtracts 1 in audio, and crossing between
// sections goes through index 0.
TEST_F(Action_View_Test, TrackCursorMovesAndCrossesSections) {
  track_create(t, true);
  track_create(t, true);  // three video tracks
  track_create(t, false);
  track_create(t, false);  // three audio tracks
  struct Case {
    A action;
    int64_t section, index;
    int64_t want_section, want_index;
  };
  const Case cases[] = {
      {A::track_cursor_up, 0, 2, 0, 2},    // top video track stays
      {A::track_cursor_up, 0, 0, 0, 1},
      {A::track_cursor_down, 0, 1, 0, 0},
      {A::track_cursor_down, 0, 0, 1, 0},  // lowest video to the first audio track
      {A::track_cursor_up, 1, 0, 0, 0},    // first audio to the lowest video track
      {A::track_cursor_up, 1, 2, 1, 1},
      {A::track_cursor_down, 1, 1, 1, 2},
      {A::track_cursor_down, 1, 2, 1, 2},  // last audio track stays
      {A::track_cursor_up, 0, 9, 0, 2},    // an index past the list comes back into it
      {A::track_cursor_swap_section, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(action_type_name(c.action)) + " " + std::to_string(c.section) + "/" +
                 std::to_string(c.index));
    // Clears both remembered indexes, so the one a row expects after a change of section does not
    // come from an earlier row.
    app->editor.track_cursor = {};
    set_cursor(c.section, c.index);
    EXPECT_EQ(checkpoint_after(c.action), "");
    EXPECT_EQ(app->editor.track_cursor.section, c.want_section);
    EXPECT_EQ(app->editor.track_cursor.index[c.want_section], c.want_index);
  }
}

// Neither moving down past the lowest video track nor swapping may leave the cursor in a section
// that has no tracks.
TEST_F(Action_View_Test, TrackCursorStaysWhenTheOtherSectionIsEmpty) {
  t->audio_track_count = 0;  // a timeline of video tracks only
  set_cursor(0, 0);
  run(A::track_cursor_down);
  EXPECT_EQ(app->editor.track_cursor.section, 0);
  run(A::track_cursor_swap_section);
  EXPECT_EQ(app->editor.track_cursor.section, 0);
}

// The index kept for the other section can be out of date. The fixture has a single video track,
// so 40 must come back as 0 when the swap makes it current.
TEST_F(Action_View_Test, SwapSectionClampsTheOtherIndex) {
  set_cursor(1, 0);
  app->editor.track_cursor.index[0] = 40;
  run(A::track_cursor_swap_section);
  EXPECT_EQ(app->editor.track_cursor.section, 0);
  EXPECT_EQ(app->editor.track_cursor.index[0], 0);
}

// The scroll changes with the zoom so the playhead keeps its pixel: at 133 px per second 5 s lies
// at 665 px, and a scroll of 365 leaves it 300 px into the view. Zooming out divides by the same
// 1.33 and returns to the starting view.
TEST_F(Action_View_Test, ZoomKeepsThePlayheadInPlaceOnScreen) {
  app->config.keyboard_zoom_sensitivity = 1;
  Tab_Panel* panel = focus_panel(Panel_Type::timeline);
  Panel_State_Timeline* v = &panel->state.timeline;
  _set_view(v, 100, 200, 800);
  set_playhead(5 * SEC);  // 500 px from 0, 300 px into the view
  run(A::zoom_in_on_playhead);
  EXPECT_NEAR(v->zoom, 133, 1e-9);
  EXPECT_NEAR(5 * v->zoom - v->scroll_x, 300, 1e-6);
  run(A::zoom_out_on_playhead);
  EXPECT_NEAR(v->zoom, 100, 1e-9);
  EXPECT_NEAR(5 * v->zoom - v->scroll_x, 300, 1e-6);
}

// A playhead that is off screen is no use as the fixed point. It sits at 200 px while the view
// begins at 1000 px, so the time at the left edge, 10 s, is held instead.
TEST_F(Action_View_Test, ZoomWithThePlayheadLeftOfTheViewKeepsTheLeftEdge) {
  app->config.keyboard_zoom_sensitivity = 1;
  Panel_State_Timeline* v = &focus_panel(Panel_Type::timeline)->state.timeline;
  _set_view(v, 100, 1000, 800);  // view starts at 10 s
  set_playhead(2 * SEC);
  run(A::zoom_in_on_playhead);
  EXPECT_NEAR(v->scroll_x / v->zoom, 10.0, 1e-9);
}

TEST_F(Action_View_Test, ZoomAtTheLimitOrOutsideATimelineChangesNothing) {
  app->config.keyboard_zoom_sensitivity = 1;
  Panel_State_Timeline* v = &focus_panel(Panel_Type::timeline)->state.timeline;
  // 20000 is the largest zoom. The scroll is checked as well, because moving it when the zoom
  // cannot change would make the view slide on each press.
  _set_view(v, 20000, 3000, 800);
  set_playhead(SEC);
  run(A::zoom_in_on_playhead);
  EXPECT_EQ(v->zoom, 20000);
  EXPECT_EQ(v->scroll_x, 3000);
  // Taken while the timeline still has the focus, for the check made after the focus has moved to
  // a monitor.
  Tab_Panel* timeline = focused_panel_get(app);
  _set_view(&timeline->state.timeline, 100, 0, 800);
  focus_panel(Panel_Type::monitor);
  run(A::zoom_in_on_playhead);
  EXPECT_EQ(timeline->state.timeline.zoom, 100);
}

TEST_F(Action_View_Test, UiScaleStepsWithinTheDisplayBounds) {
  struct Case {
    A action;
    float backing;  // 0: no window
    float from, to;
  };
  const Case cases[] = {
      {A::increase_ui_scale, 0, 1.0f, 1.1f},
      {A::decrease_ui_scale, 0, 1.0f, 1.0f},
      {A::increase_ui_scale, 0, 4.0f, 4.0f},
      {A::increase_ui_scale, 2, 1.0f, 1.05f},  // 2 x 1 + 0.1, over 2
      {A::decrease_ui_scale, 2, 0.5f, 0.5f},
      {A::increase_ui_scale, 2, 2.0f, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(action_type_name(c.action)) + " backing " + std::to_string(c.backing));
    Platform_State* p = app->platform;
    p->window_count = c.backing > 0 ? 1 : 0;
    // The window is marked live and main as well as counted, so that its backing scale is the one
    // used.
    p->windows[0].live = p->windows[0].main = c.backing > 0;
    p->windows[0].backing_scale = c.backing;
    app->config.ui_scale = c.from;
    run(c.action);
    EXPECT_NEAR(app->config.ui_scale, c.to, 1e-6);
  }
  app->platform->window_count = 0;
}

// Each row flips its flag once and does not put it back. The checks after the loop rely on that:
// the three clip overlays are on for the action that clears them together, and the profiler is
// frozen, so one more toggle unfreezes it.
TEST_F(Action_View_Test, SwitchesToggleAndClipOverlaysClearTogether) {
  Editor_View_Flags* v = &app->editor.view;
  struct Case {
    A action;
    bool* flag;
  };
  const Case cases[] = {
      {A::toggle_sync_debug, &v->clip_sync_debug},
      {A::toggle_intraframe_debug, &v->clip_intraframe_debug},
      {A::toggle_cache_debug, &v->clip_cache_debug},
      {A::toggle_thumbnails, &v->thumbnails_hidden},
      {A::toggle_skip_frames, &v->skip_frames},
      {A::toggle_vsync, &app->vsync_disabled},
      {A::toggle_low_fps, &app->low_frame_rate_debug},
      {A::toggle_monitor_maximize, &app->editor.monitor_maximized},
      {A::toggle_renderer_heatmap, &app->gfx->render_tile_heatmap},
      {A::toggle_debug_redraw_ui, &app->gfx->debug_redraw},
      {A::toggle_profiler_update, &v->profiler_frozen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(action_type_name(c.action));
    bool before = *c.flag;
    EXPECT_EQ(checkpoint_after(c.action), "");
    EXPECT_EQ(*c.flag, !before);
  }
  EXPECT_TRUE(v->clip_sync_debug && v->clip_intraframe_debug && v->clip_cache_debug);
  run(A::disable_clip_visualizations);
  EXPECT_FALSE(v->clip_sync_debug || v->clip_intraframe_debug || v->clip_cache_debug);
  run(A::toggle_profiler_update);  // unfreezing asks for a refresh
  EXPECT_FALSE(v->profiler_frozen);
  EXPECT_TRUE(v->profiler_refresh_request);
}

TEST_F(Action_View_Test, PopupsAndRequests) {
  struct Case {
    A action;
    Popup_Kind popup;
  };
  const Case cases[] = {
      {A::quit_application, Popup_Kind::quit},
      {A::toggle_command_palette, Popup_Kind::command_palette},
      {A::show_settings, Popup_Kind::settings},
  };
  for (const Case& c : cases) {
    // Reset for each row, so a popup left open by the row before can neither satisfy the check nor
    // be toggled shut.
    app->open_popup = 0;
    run(c.action);
    EXPECT_EQ(app->open_popup, (int64_t)c.popup) << action_type_name(c.action);
  }
  EXPECT_TRUE(app->editor.view.settings_opened);
  run(A::curve_fit_view);
  EXPECT_TRUE(app->editor.curve_editor.fit_view_request);
}

TEST_F(Action_View_Test, MonitorActions) {
  Tab_Panel* monitor = focus_panel(Panel_Type::monitor);
  core_stand_in_player(app, 0, app->editor.focused_panel, true);
  // Belongs to a different panel id, to tell actions on all players from those on the focused
  // monitor: the pause must reach it and the close must not.
  core_stand_in_player(app, 1, app->editor.focused_panel + 1, true);
  run(A::pause_monitor_players);
  EXPECT_FALSE(app->monitor_players.players[0].playing || app->monitor_players.players[1].playing);

  // The action is checked through the zoom target, the value it must set back to 1.
  monitor->state.monitor.view_zoom_target = 3.0f;
  run(A::reset_monitor_zoom);
  EXPECT_EQ(monitor->state.monitor.view_zoom_target, 1.0f);
  // only the focused monitor's player closes
  run(A::close_monitor_media);
  EXPECT_FALSE(app->monitor_players.players[0].in_use);
  EXPECT_TRUE(app->monitor_players.players[1].in_use);
  EXPECT_EQ(monitor_player_find(&app->monitor_players, app->editor.focused_panel), nullptr);
}

// The request is made in every case, but its source is 0 unless the last active monitor has an
// open player.
TEST_F(Action_View_Test, ScreenshotTargetsTheLastActiveMonitorsPlayerOnlyWhileItIsOpen) {
  core_stand_in_player(app, 1, 0x10002, false);
  // The closed slot still carries its panel id, so a lookup by id that ignored in_use would
  // wrongly pick it.
  core_stand_in_player(app, 0, 0x10001, false)->in_use = false;
  struct Case {
    uint32_t monitor;
    uint32_t target;
  };
  const Case cases[] = {{0x10002, 0x10002}, {0x10001, 0}, {0, 0}, {9, 0}};
  for (const Case& c : cases) {
    app->editor.last_active_monitor = c.monitor;
    // A value that no row expects, so a result of 0 must have been written by the action.
    app->screenshot.source_player = 5;
    app->screenshot.stage = screenshot_idle;
    run(A::screenshot_monitor);
    EXPECT_EQ(app->screenshot.source_player, c.target) << c.monitor;
    EXPECT_EQ(app->screenshot.stage, screenshot_requested);
  }
}

// A stand-in "xdg-open" on PATH appends each argument list to a file.
TEST_F(Action_View_Test, HelpActionsOpenTheLogsFolderAndTheNotices) {
  std::string bin = h.folder.path + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  std::string out = h.folder.path + "/opened";
  // one write per opener, so two openers running at once cannot interleave
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s|\\n' \"$@\" >> '" << out << "'\n";
  chmod((bin + "/xdg-open").c_str(), 0700);
  // Copied before setenv, because the pointer from getenv may stop being valid once the variable
  // changes.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

  EXPECT_EQ(checkpoint_after(A::open_logs_folder), "");
  EXPECT_EQ(checkpoint_after(A::show_third_party_licenses), "");
  std::string notices = app->folders.state + "/THIRD-PARTY-LICENSES.txt";
  std::string expected = app->folders.state + "|\n" + notices + "|\n";
  std::string got;
  // The openers run on their own after the actions return, so the file is polled for up to 500 x
  // 10 ms, about 5 seconds, until it holds as many bytes as both lines need.
  for (int i = 0; i < 500; i++) {
    std::ifstream in(out);
    got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (got.size() >= expected.size()) break;
    usleep(10000);
  }
  // the two openers run at once: either may write first
  std::string swapped = notices + "|\n" + app->folders.state + "|\n";
  EXPECT_TRUE(got == expected || got == swapped) << got;
  struct stat st {};
  ASSERT_EQ(stat(notices.c_str(), &st), 0);
  // The notices are written out as a file before being opened, so its mode and its full length are
  // checked against the built-in text.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ((size_t)st.st_size, std::strlen(THIRD_PARTY_NOTICES));

  // This build names no documentation page: the user is told, nothing starts.
  run(A::open_documentation);
  EXPECT_EQ(status(), "This build has no documentation address.");
  setenv("PATH", old_path.c_str(), 1);
}

}  // namespace

namespace {

// Runs every action that the view table has a body for, in one app, so a newly added view action
// is covered without being listed here. The clip and the timeline view give the actions something
// to work on.
TEST_F(Action_View_Test, NoViewActionStoresACheckpoint) {
  add_clip(t->video_tracks[0], 0, 4 * SEC);
  _set_view(&focus_panel(Panel_Type::timeline)->state.timeline, 100, 0, 800);
  Action_Body_Table view = {};
  action_bodies_view(view);
  int rows = 0;
  for (int i = 1; i < ACTION_TYPE_COUNT; i++) {
    // An empty entry means the view table supplies no body for that action.
    if (!view[i]) continue;
    rows++;
    EXPECT_EQ(checkpoint_after((A)i), "") << action_type_name((A)i);
  }
  // Guards the loop itself: an empty table would otherwise pass. The number has to change whenever
  // a view action is added or removed.
  EXPECT_EQ(rows, 46);
  EXPECT_EQ(steps(), 1);  // "New project" only
}

// Both functions fill tables indexed by action type, so a row filled by both would give one action
// two bodies.
TEST_F(Action_View_Test, TopicTablesFillSeparateRows) {
  Action_Body_Table view = {}, track = {};
  action_bodies_view(view);
  action_bodies_track(track);
  for (int i = 0; i < ACTION_TYPE_COUNT; i++) {
    EXPECT_FALSE(view[i] && track[i]) << action_type_name((A)i);
  }
}

}  // namespace
