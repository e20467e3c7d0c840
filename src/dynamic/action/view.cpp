// Transport, shuttle, playhead navigation, track cursor, zoom, UI scale,
// monitor, help and diagnostic actions. None of them is an edit of the
// document, so none stores an undo checkpoint.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "lib/platform/file_write.h"
#include "lib/platform/futex.h"
#include "lib/platform/open_path.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend_timeline/view.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/third_party_notices.h"
#include "src/dynamic/translate.h"

namespace {

// Both are nanoseconds. The first repeat waits half a second, twice the later interval, so a short
// tap moves one frame only.
constexpr int64_t FRAME_STEP_REPEAT_NS = 250000000;
constexpr int64_t FRAME_STEP_FIRST_REPEAT_NS = 500000000;
constexpr float UI_SCALE_STEP = 0.1f;

Timeline_Document* _timeline(App_State* app) { return app->project.timeline; }

// The acquire load pairs with the release store in _playhead_store.
int64_t _playhead(App_State* app) { return _timeline(app)->playhead.load(std::memory_order_acquire); }

bool _recording(App_State* app) { return app->audio.recording_active.load(std::memory_order_acquire); }

void _recording_stop_request(App_State* app) {
  app->audio.recording_stop_requested.store(true, std::memory_order_release);
}

// Null when nothing is focused or when the focused panel has another type, so callers use the
// result both as the test and as the panel.
Tab_Panel* _focused_panel_of(App_State* app, Panel_Type type) {
  Tab_Panel* panel = focused_panel_get(app);
  return panel && panel->type == type ? panel : nullptr;
}

void _pause_monitor_players(App_State* app) { monitor_player_pause_all(&app->monitor_players); }

// Declared early because seeking and stopping call each other: a seek may stop playback, and a
// stop may seek back to the play start. The recursion ends because the stop clears the playing
// flag before it seeks, and the seek calls the stop only while that flag is set.
void _playback_set_active(App_State* app, bool active);

// A recording owns the playhead: any seek only asks it to stop. The clock
// takes the seek at its next pass (a playing one freezes there until the
// frames are ready).
void _playhead_store(App_State* app, int64_t t) {
  Playback_Transport* tr = &app->transport;
  // Times before zero land on zero, so callers may subtract freely.
  if (t < 0) t = 0;
  tr->seek_target_ns.store(t, std::memory_order_release);
  _timeline(app)->playhead.store(t, std::memory_order_release);
  // A seek also moves the place that return_to_start goes back to; a stop after a seek returns to
  // the seek target, not to where play began.
  tr->play_start_ns.store(t, std::memory_order_release);
  // Stored last with release order: a thread that sees the flag through an acquire load also sees
  // the target, playhead and play start written above.
  tr->seek_pending.store(true, std::memory_order_release);
}

void _playhead_seek(App_State* app, int64_t t) {
  if (_recording(app)) {
    _recording_stop_request(app);
    return;
  }
  Playback_Transport* tr = &app->transport;
  if (app->config.stop_playback_on_seek && tr->playing.load(std::memory_order_acquire)) {
    // With return_to_start on, this stop first stores the old play start as the playhead. The
    // store below then overwrites it, so t wins; swapping the two steps would lose the requested
    // time.
    _playback_set_active(app, false);
  }
  _playhead_store(app, t);
}

// The one path for starting and for an ordinary stop. During a recording a start is ignored and a
// stop becomes a request to end the recording; asking for the state already in force changes
// nothing.
void _playback_set_active(App_State* app, bool active) {
  Playback_Transport* tr = &app->transport;
  if (_recording(app)) {
    if (!active) _recording_stop_request(app);
    return;
  }
  if (active) {
    // Play asked for during a drag starts when the drag ends.
    if (tr->scrubbing) {
      tr->resume_after_scrub = true;
      return;
    }
    if (tr->playing.load(std::memory_order_acquire)) return;
    _pause_monitor_players(app);
    // The playhead at this moment is kept for return_to_start. It and the cleared stop request
    // must be in place before the playing flag is released below, or a stop left from an earlier
    // run could end the new one.
    tr->play_start_ns.store(_playhead(app), std::memory_order_release);
    tr->stop_request.store(Transport_Stop::none, std::memory_order_release);
    // the clock sees the start and begins frozen where the playhead stands
    tr->playing.store(true, std::memory_order_release);
    return;
  }
  if (!tr->playing.load(std::memory_order_acquire)) return;
  tr->playing.store(false, std::memory_order_release);
  tr->stop_request.store(Transport_Stop::none, std::memory_order_release);
  // Stopping drops any shuttle or stepped speed, so the next plain start runs forward at normal
  // speed.
  tr->rate.store(1.0f, std::memory_order_relaxed);
  tr->target_rate.store(1.0f, std::memory_order_relaxed);
  // stopped, the meters read silence at once
  app->mixer.peak_left.store(0, std::memory_order_relaxed);
  app->mixer.peak_right.store(0, std::memory_order_relaxed);
  app->mixer.meter_request.store(0, std::memory_order_relaxed);
  // While a drag is in progress the playhead belongs to the pointer, so the jump back is skipped.
  // The playing flag is already false here, so the nested seek cannot stop playback a second time.
  if (tr->return_to_start && !tr->scrubbing) {
    _playhead_seek(app, tr->play_start_ns.load(std::memory_order_acquire));
    tr->follow_playhead_request = true;
  }
}

void _seek_and_follow(App_State* app, int64_t t) {
  _playhead_seek(app, t);
  app->transport.follow_playhead_request = true;
}

int64_t _frame_rate(App_State* app) { return _timeline(app)->sequence_timebase; }

// The frame under the playhead at the sequence rate. Frame steps are computed from this number
// rather than by adding nanoseconds, so they land on frame starts and rounding does not build up.
int64_t _frame_now(App_State* app) { return action_frame_at(_frame_rate(app), _playhead(app)); }

void _seek_frame(App_State* app, int64_t frame) {
  // Frames below zero become frame 0: one second back from frame 10 at rate 25 asks for -15 and
  // gets 0.
  _playhead_seek(app, action_frame_start(_frame_rate(app), std::max(frame, (int64_t)0)));
}

// A factor that is not a positive number would flip or stop the rate.
bool _step_factor(App_State* app, float* factor) {
  float f = app->config.shuttle_step_factor;
  // Written as a negated comparison so that NaN, for which every ordering test is false, is
  // refused too. On false the output is left unset, and callers must not read it.
  if (!(f > 0) || !std::isfinite(f)) return false;
  *factor = f;
  return true;
}

// Scales the magnitude and puts the sign back, so stepping never reverses direction or reaches a
// standstill. With factor 2, a rate of -2 becomes -1 when slower and -4 when faster, before the
// clamp to the shuttle limits.
float _rate_stepped(float rate, float factor, bool slower) {
  float magnitude = std::fabs(rate);
  magnitude = slower ? magnitude / factor : magnitude * factor;
  magnitude = std::clamp(magnitude, SHUTTLE_RATE_MIN, SHUTTLE_RATE_MAX);
  return std::signbit(rate) ? -magnitude : magnitude;
}

// Speed changes set both: the clock eases only toward frames that lag.
void _rate_set(App_State* app, float rate) {
  app->transport.rate.store(rate, std::memory_order_relaxed);
  app->transport.target_rate.store(rate, std::memory_order_relaxed);
}

void _playback_speed(App_State* app, bool slower) {
  float factor;
  if (_recording(app) || !_step_factor(app, &factor)) return;
  // Steps from the target rate, not the current one, because the current rate may be lagging
  // behind while the clock eases.
  _rate_set(app, _rate_stepped(app->transport.target_rate, factor, slower));
}

// Handles the press of a shuttle key in three ways: with the stop action held it steps single
// frames, during playback it changes the speed, and when stopped it starts playback in the pressed
// direction.
void _shuttle_step(App_State* app, int64_t direction) {
  Shuttle_State* s = &app->shuttle;
  Playback_Transport* tr = &app->transport;
  // Key repeats of a held shuttle key are the frame's business.
  if (s->direction != 0) return;
  s->direction = direction;
  s->press_time = clock_monotonic_ns();
  s->started = false;
  // The state before the press is recorded here, ahead of the branches below that change the rate
  // or start playback.
  s->was_playing = tr->playing;
  s->saved_rate = tr->target_rate;
  if (action_hold_is_down(app, Action_Type::playback_stop)) {
    s->frame_step = true;
    _seek_frame(app, _frame_now(app) + direction);
    app->audio.scrub_audio_request = true;
    s->repeat_interval = FRAME_STEP_REPEAT_NS;
    // The first step has just been taken, so the next is due 500 ms after the press;
    // repeat_interval holds the 250 ms spacing for those that follow.
    s->next_repeat = s->press_time + FRAME_STEP_FIRST_REPEAT_NS;
    return;
  }
  s->frame_step = false;
  if (tr->playing) {
    float factor;
    if (_recording(app) || !_step_factor(app, &factor)) return;
    float rate = tr->target_rate;
    // A key against the current direction slows down instead of reversing. With factor 2 and rate
    // -2, forward gives -1 and backward gives -4, within the limits.
    bool opposite = direction > 0 ? std::signbit(rate) : !std::signbit(rate);
    _rate_set(app, _rate_stepped(rate, factor, opposite));
    return;
  }
  // From a standstill the rate is exactly 1 or -1. It is set before the start so that the clock
  // does not begin at an older speed.
  if (!_recording(app)) _rate_set(app, (float)direction);
  _playback_set_active(app, true);
}

int64_t _track_count(App_State* app, int64_t section) {
  Timeline_Document* t = _timeline(app);
  return section == 0 ? t->video_track_count : t->audio_track_count;
}

Track_Cursor* _cursor(App_State* app) {
  Track_Cursor* c = &app->editor.track_cursor;
  // Section 0 is video and 1 is audio. Any other stored value is repaired to video here, so
  // callers can use the section as an index without checking it.
  if (c->section != 0 && c->section != 1) c->section = 0;
  return c;
}

int64_t _index_max(App_State* app, int64_t section) {
  // An empty section gives 0 rather than -1, which keeps the result usable as a clamp limit.
  return std::max(_track_count(app, section) - 1, (int64_t)0);
}

// Up is a higher video index or a lower audio index; past the lowest audio
// index the cursor enters the video section, past the lowest video index the
// audio section.
void _track_cursor_move(App_State* app, bool up) {
  Track_Cursor* c = _cursor(app);
  int64_t toward_end_section = up ? 0 : 1;
  int64_t& index = c->index[c->section];
  if (c->section == toward_end_section) {
    // The limit also repairs an index left too high after tracks were removed: with three tracks a
    // stored 7 becomes 2. The step down below is limited in the same way.
    index = std::min(index + 1, _index_max(app, c->section));
  } else if (index > 0) {
    index = std::min(index - 1, _index_max(app, c->section));
  } else if (_track_count(app, toward_end_section) > 0) {
    // Both sections meet at their index 0, so crossing over always lands on 0. If the other
    // section has no tracks the cursor stays where it is.
    c->section = toward_end_section;
    c->index[c->section] = 0;
  }
}

void _track_cursor_swap_section(App_State* app) {
  Track_Cursor* c = _cursor(app);
  int64_t other = 1 - c->section;
  int64_t count = _track_count(app, other);
  if (count == 0) return;
  c->section = other;
  // Each section remembers its own index, so swapping returns to the earlier track. A remembered 5
  // becomes 2 if only three tracks remain.
  c->index[other] = std::clamp(c->index[other], (int64_t)0, count - 1);
}

// Moves to the nearest clip start or end on the cursor's track, strictly before or after the
// playhead. With edges at 2, 5 and 8 s and the playhead at 5 s, forward goes to 8 and backward to
// 2; counting the edge at 5 would leave repeated presses stuck there.
void _go_clip_edge(App_State* app, bool forward) {
  Timeline_Document* t = _timeline(app);
  Track_Cursor* c = _cursor(app);
  const Track_Handle* list = c->section == 0 ? t->video_tracks : t->audio_tracks;
  int64_t index = c->index[c->section];
  // The cursor index may be stale because tracks can go away after it was set, so it is checked
  // before the list is read.
  if (index < 0 || index >= _track_count(app, c->section)) return;
  Track_Handle track = list[index];
  if (!track_get(t, track)) return;
  // Brings the index up to date with the document before reading, so that recent edits are
  // included in the search.
  clip_time_index_sync(t);
  int64_t p = _playhead(app);
  bool found = false;
  int64_t edge = 0;
  Clip_Time_Index_Reader reader = clip_time_index_read_begin(&t->time_index);
  const Clip_Time_Index_List& entries = reader.buffer->lists[handle_index(track)];
  // Scans every entry and keeps the closest edge, so the result does not depend on the order of
  // the entries.
  for (int64_t i = 0; i < entries.count; i++) {
    for (int64_t e : {entries.data[i].start, entries.data[i].end}) {
      bool beyond = forward ? e > p : e < p;
      bool nearer = !found || (forward ? e < edge : e > edge);
      if (beyond && nearer) {
        edge = e;
        found = true;
      }
    }
  }
  // Every read_begin needs its read_end, so nothing between the two may return early. The edge is
  // a copied number and stays valid for the seek after the reader is closed.
  clip_time_index_read_end(&t->time_index, reader);
  if (found) _seek_and_follow(app, edge);
}

void _go_timeline_start(App_State* app) {
  Timeline_Document* t = _timeline(app);
  int64_t target = 0;
  // Goes to the encode begin only if it lies before the current frame, otherwise to zero. With
  // encode begin at 100 and the playhead at frame 250, the first press goes to 100 and the second
  // to 0.
  if (t->has_encode_begin && (int64_t)t->encode_begin < _frame_now(app)) {
    target = action_frame_start(_frame_rate(app), t->encode_begin);
  }
  _seek_and_follow(app, target);
}

void _go_timeline_end(App_State* app) {
  Timeline_Document* t = _timeline(app);
  int64_t rate = _frame_rate(app);
  int64_t end = timeline_end_time(t);
  // The last frame that holds content is the one containing the final nanosecond, hence end - 1.
  // At rate 25 and an end of 2 s this gives 49, where the end itself would give frame 50, just
  // past the content. The 128-bit product avoids overflow for long timelines and high rates.
  int64_t last = rate < 1 || end < 2 ? 0 : (int64_t)((__int128)rate * (end - 1) / 1000000000);
  int64_t target = action_frame_start(rate, last);
  // Mirrors the start action: an encode end still ahead is the first stop, and once the playhead
  // has reached it the next press goes to the last frame.
  if (t->has_encode_end && _frame_now(app) < (int64_t)t->encode_end) {
    target = action_frame_start(rate, t->encode_end);
  }
  _seek_and_follow(app, target);
}

// Zooms about the playhead so it keeps its place on screen; a playhead
// outside the view pins the nearer edge instead.
void _zoom_on_playhead(App_State* app, double steps) {
  Tab_Panel* panel = _focused_panel_of(app, Panel_Type::timeline);
  if (!panel) return;
  Panel_State_Timeline* v = &panel->state.timeline;
  double z = v->zoom, x = v->scroll_x, w = std::max(v->view_width, 0.0);
  // Refuses NaN as well as zero and negative zoom.
  if (!(z > 0)) return;
  double p = (double)_playhead(app) / 1e9;
  double factor = std::pow(TIMELINE_ZOOM_STEP, steps * app->config.keyboard_zoom_sensitivity);
  if (std::isnan(factor)) return;
  // The playhead's offset in the view, in scroll units, with zoom as units per second. At zoom
  // 100, scroll 500 and playhead 7 s it is 200. At 2 s it would be -300 and is clamped to 0, which
  // pins the left edge.
  double a = std::clamp(p * z - x, 0.0, w);
  timeline_zoom_about(z, x, factor, a, &v->zoom, &v->scroll_x);
  // The view jumps: the easing toward the targets must not pull it back.
  v->target_zoom = v->zoom;
  v->target_scroll_x = v->scroll_x;
}

float _main_display_scale(App_State* app) {
  Platform_State* p = app->platform;
  if (!p) return 1.0f;
  // Bounded by the array size as well as by the count. Without a live main window, or with a scale
  // that is not positive, the answer is 1, so callers can divide by it.
  for (int i = 0; i < p->window_count && i < PLATFORM_MAX_WINDOWS; i++) {
    if (p->windows[i].live && p->windows[i].main) {
      float d = p->windows[i].backing_scale;
      return d > 0 ? d : 1.0f;
    }
  }
  return 1.0f;
}

void _ui_scale_step(App_State* app, float delta) {
  float d = _main_display_scale(app);
  float scale = app->config.ui_scale;
  // NaN marks a scale that has not been chosen; 1/d makes the product with the display scale
  // exactly 1.
  if (std::isnan(scale)) scale = 1.0f / d;
  // The step and the limits apply to the effective scale, display times UI, and the result is
  // divided back for storage. With d = 2 and no chosen scale, one step up gives 1.0 + 0.1 = 1.1,
  // stored as 0.55.
  app->config.ui_scale = std::clamp(d * scale + delta, 1.0f, 4.0f) / d;
  // The new scale must show in this frame, not after the next input.
  app_build_ui(app, 0.0);
}

// One key with several meanings, tested in order: end a recording, toggle the player of the
// focused monitor, change what happens after a drag, and last toggle the timeline. The recording
// test comes first so that a focused monitor cannot hide it.
void _toggle_playback(App_State* app) {
  if (_recording(app)) {
    audio_recording_set_active(&app->audio, false);
    return;
  }
  Monitor_Player* player = nullptr;
  if (_focused_panel_of(app, Panel_Type::monitor)) {
    player = monitor_player_find(&app->monitor_players, app->editor.focused_panel);
  }
  if (player) {
    monitor_player_set_playing(&app->monitor_players, player, !player->playing.load(std::memory_order_acquire));
    return;
  }
  Playback_Transport* tr = &app->transport;
  if (tr->scrubbing) {
    // Playback is not touched during a drag; only the decision to play afterwards flips, so
    // pressing twice cancels out.
    tr->resume_after_scrub = !tr->resume_after_scrub;
    return;
  }
  _playback_set_active(app, !tr->playing);
}

void _close_monitor_media(App_State* app) {
  if (!_focused_panel_of(app, Panel_Type::monitor)) return;
  monitor_player_close(&app->monitor_players, app->editor.focused_panel);
}

void _screenshot_monitor(App_State* app) {
  Screenshot_Capture* s = &app->screenshot;
  Panel_Handle monitor = app->editor.last_active_monitor;
  // The last active monitor is used instead of the focused panel, so the action also works from
  // elsewhere. The handle is kept only if that monitor has a player, otherwise 0 is stored.
  s->source_player = monitor_player_find(&app->monitor_players, monitor) ? monitor : 0;
  s->stage = screenshot_requested;
}

// The folder of the log (the state folder), made if missing.
std::string _logs_folder(App_State* app) {
  // An empty string means there is no folder; _open_or_tell reports it as a failure and the
  // licenses action stops on it.
  if (!app->folders_ok) return std::string();
  platform_make_folders(app->folders.state);
  return app->folders.state;
}

void _open_or_tell(App_State* app, const std::string& path) {
  if (path.empty() || !platform_open_path(path)) {
    status_message_set(app, tr("Could not open the file or folder."));
    LOG_WARNF(app->logger, "[action] could not open %s", path.empty() ? "(no folder)" : path.c_str());
  }
}

void _show_third_party_licenses(App_State* app) {
  std::string folder = _logs_folder(app);
  if (folder.empty()) return;
  std::string path = folder + "/THIRD-PARTY-LICENSES.txt";
  std::string error;
  // The notices are built into the program and written anew on each call, so the opened file
  // matches the running build even if an older copy was there.
  if (!file_write_replace(path, (const uint8_t*)THIRD_PARTY_NOTICES, std::strlen(THIRD_PARTY_NOTICES), 0644,
                          &error)) {
    LOG_ERRORF(app->logger, "[action] cannot write %s: %s", path.c_str(), error.c_str());
    status_message_set(app, tr("Could not write the third-party licenses."));
    return;
  }
  _open_or_tell(app, path);
}

void _open_documentation(App_State* app) {
  if (TARNO_DOCUMENTATION_URL[0] == 0) {
    status_message_set(app, tr("This build has no documentation address."));
    return;
  }
  _open_or_tell(app, TARNO_DOCUMENTATION_URL);
}

void _toggle(bool* flag) { *flag = !*flag; }

}  // namespace

void action_bodies_view(Action_Body_Table table) {
  // Stores a body in the slot of its action's number, so the order of the rows does not matter,
  // but a second row for the same action would replace the first.
  auto row = [&](Action_Type type, Action_Body body) { table[(int)type] = body; };
  using A = Action_Type;
  using P = const Action_Params&;

  row(A::toggle_playback, [](App_State* app, P) { _toggle_playback(app); });
  row(A::playback_speed_down, [](App_State* app, P) { _playback_speed(app, true); });
  row(A::playback_speed_up, [](App_State* app, P) { _playback_speed(app, false); });
  row(A::playback_stop, [](App_State* app, P) {
    // Forgets a held shuttle key first; a direction left set would make _shuttle_step ignore the
    // next press.
    app->shuttle.direction = 0;
    _playback_set_active(app, false);
  });
  row(A::shuttle_forward, [](App_State* app, P) { _shuttle_step(app, 1); });
  row(A::shuttle_backward, [](App_State* app, P) { _shuttle_step(app, -1); });
  row(A::start_audio_recording, [](App_State* app, P) { audio_recording_set_active(&app->audio, true); });

  row(A::go_next_frame, [](App_State* app, P) { _seek_frame(app, _frame_now(app) + 1); });
  row(A::go_previous_frame, [](App_State* app, P) { _seek_frame(app, _frame_now(app) - 1); });
  row(A::go_next_second, [](App_State* app, P) { _seek_frame(app, _frame_now(app) + _frame_rate(app)); });
  row(A::go_previous_second, [](App_State* app, P) { _seek_frame(app, _frame_now(app) - _frame_rate(app)); });
  row(A::go_timeline_start, [](App_State* app, P) { _go_timeline_start(app); });
  row(A::go_timeline_end, [](App_State* app, P) { _go_timeline_end(app); });
  row(A::go_next_clip_edge, [](App_State* app, P) { _go_clip_edge(app, true); });
  row(A::go_prev_clip_edge, [](App_State* app, P) { _go_clip_edge(app, false); });

  row(A::track_cursor_up, [](App_State* app, P) { _track_cursor_move(app, true); });
  row(A::track_cursor_down, [](App_State* app, P) { _track_cursor_move(app, false); });
  row(A::track_cursor_swap_section, [](App_State* app, P) { _track_cursor_swap_section(app); });

  row(A::zoom_in_on_playhead, [](App_State* app, P) { _zoom_on_playhead(app, 1); });
  row(A::zoom_out_on_playhead, [](App_State* app, P) { _zoom_on_playhead(app, -1); });
  row(A::curve_fit_view, [](App_State* app, P) { app->editor.curve_editor.fit_view_request = true; });
  row(A::increase_ui_scale, [](App_State* app, P) { _ui_scale_step(app, UI_SCALE_STEP); });
  row(A::decrease_ui_scale, [](App_State* app, P) { _ui_scale_step(app, -UI_SCALE_STEP); });

  row(A::toggle_monitor_maximize, [](App_State* app, P) { _toggle(&app->editor.monitor_maximized); });
  // The focused panel leaves its leaf tile for a window of its own at the
  // pointer; a refusal (a window's last tab, six windows) keeps it in place.
  row(A::panel_to_new_window, [](App_State* app, P) {
    Panel_Handle panel = app->editor.focused_panel;
    uint64_t tile = tile_of_panel(&app->tiles, panel);
    // Tile 0 means the panel is in no tile, and the panel handle must still resolve before the
    // node's id is read.
    if (!tile || !tab_panel_get(&app->editor.panels, panel)) return;
    panel_window_request(app, panel, app->tiles.nodes[tile].id, (float)app->input.mouse_pos[0],
                         (float)app->input.mouse_pos[1]);
  });
  row(A::reset_monitor_zoom, [](App_State* app, P) {
    if (Tab_Panel* m = _focused_panel_of(app, Panel_Type::monitor)) m->state.monitor.view_zoom_target = 1.0f;
  });
  row(A::pause_monitor_players, [](App_State* app, P) { _pause_monitor_players(app); });
  row(A::close_monitor_media, [](App_State* app, P) { _close_monitor_media(app); });

  // Only opens the quit popup; nothing is closed from here.
  row(A::quit_application, [](App_State* app, P) { app->open_popup = (int64_t)Popup_Kind::quit; });
  row(A::toggle_command_palette, [](App_State* app, P) {
    bool open = app->open_popup == (int64_t)Popup_Kind::command_palette;
    app->open_popup = open ? 0 : (int64_t)Popup_Kind::command_palette;
    app->editor.popup_action = 0;  // the whole list
  });
  row(A::show_settings, [](App_State* app, P) {
    app->open_popup = (int64_t)Popup_Kind::settings;
    app->editor.view.settings_opened = true;
    app->editor.view.cache_sizes_stale = true;
  });
  row(A::screenshot_monitor, [](App_State* app, P) { _screenshot_monitor(app); });
  row(A::open_logs_folder, [](App_State* app, P) { _open_or_tell(app, _logs_folder(app)); });
  row(A::show_third_party_licenses, [](App_State* app, P) { _show_third_party_licenses(app); });
  row(A::open_documentation, [](App_State* app, P) { _open_documentation(app); });

  row(A::toggle_renderer_heatmap, [](App_State* app, P) {
    if (app->gfx) _toggle(&app->gfx->render_tile_heatmap);
  });
  row(A::toggle_debug_redraw_ui, [](App_State* app, P) {
    if (app->gfx) _toggle(&app->gfx->debug_redraw);
  });
  // the update thread's mix reads the sync flag
  row(A::toggle_sync_debug, [](App_State* app, P) {
    bool* f = &app->editor.view.clip_sync_debug;
    // Another thread reads this flag, so it is written through atomic_ref; the flags toggled with
    // the plain helper do not get this treatment.
    std::atomic_ref(*f).store(!*f, std::memory_order_relaxed);
  });
  row(A::toggle_intraframe_debug, [](App_State* app, P) { _toggle(&app->editor.view.clip_intraframe_debug); });
  row(A::toggle_cache_debug, [](App_State* app, P) { _toggle(&app->editor.view.clip_cache_debug); });
  row(A::disable_clip_visualizations, [](App_State* app, P) {
    Editor_View_Flags* v = &app->editor.view;
    std::atomic_ref(v->clip_sync_debug).store(false, std::memory_order_relaxed);
    v->clip_intraframe_debug = v->clip_cache_debug = false;
  });
  row(A::toggle_profiler_update, [](App_State* app, P) {
    Editor_View_Flags* v = &app->editor.view;
    v->profiler_frozen = !v->profiler_frozen;
    if (v->profiler_frozen) {
      uint64_t frame = app->gfx ? app->gfx->frame_index : 0;
      // Freezes on the frame before the current index, so index 120 shows 119. The test for zero
      // keeps the unsigned subtraction from wrapping.
      v->profiler_frozen_frame = frame > 0 ? frame - 1 : 0;
    } else {
      v->profiler_refresh_request = true;
    }
  });
  row(A::toggle_thumbnails, [](App_State* app, P) { _toggle(&app->editor.view.thumbnails_hidden); });
  row(A::toggle_vsync, [](App_State* app, P) { _toggle(&app->vsync_disabled); });
  row(A::toggle_skip_frames, [](App_State* app, P) { _toggle(&app->editor.view.skip_frames); });
  row(A::toggle_low_fps, [](App_State* app, P) { _toggle(&app->low_frame_rate_debug); });
}

void playback_set_active(App_State* app, bool active) { _playback_set_active(app, active); }

// Carries out a stop that was posted in stop_request. The exchange takes and clears it in one
// step, so each request is handled once, and one that arrives when playback has already stopped is
// dropped.
void playback_take_stop_request(App_State* app) {
  Playback_Transport* tr = &app->transport;
  Transport_Stop stop = tr->stop_request.exchange(Transport_Stop::none, std::memory_order_acq_rel);
  if (stop == Transport_Stop::none || !tr->playing.load(std::memory_order_acquire)) return;
  if (stop == Transport_Stop::at_start) {
    _playback_set_active(app, false);
    return;
  }
  // past the end: the rates stay as they were
  tr->playing.store(false, std::memory_order_release);
  if (tr->return_to_start) {
    int64_t end = timeline_end_time(_timeline(app));
    // Play may have started beyond the end of the content: with a start at 12 s and an end at 10 s
    // the playhead returns to 10 s.
    _playhead_seek(app, std::min(tr->play_start_ns.load(std::memory_order_acquire), end));
    tr->follow_playhead_request = true;
  }
}

void playhead_seek(App_State* app, int64_t t) { _playhead_seek(app, t); }

// Unlike playhead_seek, this neither stops playback nor asks a recording to end. A drag during a
// recording is simply ignored.
void playhead_scrub_to(App_State* app, int64_t t) {
  if (_recording(app)) return;
  _playhead_store(app, t);
}
