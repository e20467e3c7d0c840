// The application core's start-up, frame and shutdown, through the core harness.

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/platform/pool.h"
#include "src/dynamic/project/autosave.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/translate.h"
#include "tests/catalogue_fixture.h"
#include "tests/core_harness.h"

namespace {

// Both strings are taken by value and moved on, so callers can pass temporaries. A test that
// leaves out no_home gets a start with a home folder.
Core_Harness_Options _options(std::vector<std::string> args, std::string settings,
                              bool no_home = false) {
  Core_Harness_Options o;
  o.args = std::move(args);
  o.settings_text = std::move(settings);
  o.no_home = no_home;
  return o;
}

// Each test gets its own harness, and TearDown stops it even when a failed ASSERT left the test
// early. Some tests stop the harness themselves and one never starts it, so core_harness_stop has
// to accept a second call and a harness that never ran.
struct Core_Test : ::testing::Test {
  Core_Harness h;
  void TearDown() override { core_harness_stop(&h); }
};

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa". The tests compare the result with 1 to show that a message was neither lost nor
// repeated.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST_F(Core_Test, StartsRunsAHundredFramesAndQuits) {
  core_harness_start(&h);
  App_State* app = h.app();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(g_app_state.load(), app);
  EXPECT_EQ(app->gfx->backend, GFX_Backend::Null);
  EXPECT_EQ(app->playback_speed, 1.0f);
  // This must be an ASSERT, because the next line reads the first snapshot.
  ASSERT_EQ(app->project.history.count, 1);
  EXPECT_STREQ(app->project.history.snapshots[0].message, "New project");
  EXPECT_EQ(app->project.timeline->video_track_count, 1);
  EXPECT_EQ(app->project.timeline->audio_track_count, 1);
  // The stem depends on the clock, so only its length is compared: 17 characters.
  EXPECT_EQ(app->session_stem.size(), std::strlen("yy-mm-dd_HH-MM-SS"));
  EXPECT_GE(h.platform->pool->threads.size(), 4u);
  EXPECT_EQ(app->app_pool->threads.size(), (size_t)APP_POOL_WORKERS);
  // Copied now because the application state is gone after the stop, while the count is needed
  // below to judge the warnings in the log.
  int unregistered = app->unregistered_actions;

  ASSERT_TRUE(core_harness_frames(&h, 100));
  // The quit event makes the frame call return false, which is the normal end of the loop and not
  // an error.
  EXPECT_FALSE(core_harness_frame(&h, {core_event(Message_Quit)}));
  EXPECT_TRUE(h.quit);
  core_harness_stop(&h);

  // Read after the stop, so that warnings logged during shutdown count in the checks below too.
  std::string log = h.log();
  EXPECT_EQ(count_of(log, "Initializing tarno."), 1);
  EXPECT_EQ(count_of(log, "Build: 0.5.2 ("), 1);
  EXPECT_EQ(count_of(log, "first frame"), 1);
  EXPECT_LT(log.find("Initializing tarno."), log.find("System information:"));
  // A missing folder line would make the left side npos, the largest size_t, and fail the check.
  // The build line on the right is known to be there, since it was counted above.
  EXPECT_LT(log.find("user data folder at: "), log.find("Build: 0.5.2"));
  // A start with a home folder and the Null backend predicts only the
  // warnings of actions without a title.
  std::vector<std::string> warnings = core_log_lines_at_least(log, LOG_WARNING);
  EXPECT_EQ((int)warnings.size(), unregistered) << log;
  // The total alone could be met by a different warning standing in for an expected one, so the
  // text of each line is checked as well.
  for (const std::string& w : warnings) {
    EXPECT_NE(w.find("' not registered!"), std::string::npos) << w;
  }
  EXPECT_EQ(g_app_state.load(), nullptr);
}

TEST_F(Core_Test, WithoutHomeWarnsOnceAndWritesNoSettings) {
  core_harness_start(&h, _options({}, "", true));
  // Taken before the stop, while the application state still exists.
  size_t unregistered = (size_t)h.app()->unregistered_actions;
  // Gives the editor something to save. With a home folder the same order of change, frames and
  // stop does write the file, as SettingsAreSavedAtQuit checks, so its absence here comes from the
  // missing home.
  h.app()->config.ui_scale = 1.5f;
  ASSERT_TRUE(core_harness_frames(&h, 80));
  core_harness_stop(&h);
  std::vector<std::string> warnings = core_log_lines_at_least(h.log(), LOG_WARNING);
  int folder_warnings = 0;
  for (const std::string& w : warnings) {
    folder_warnings += w.find("USER DATA FOLDER NOT FOUND!") != std::string::npos;
  }
  EXPECT_EQ(folder_warnings, 1) << h.log();
  // The exact total rules out any further warning, for instance one for each attempt to save
  // without a folder.
  EXPECT_EQ(warnings.size(), 1u + unregistered) << h.log();
  EXPECT_FALSE(file_exists(h.settings_path()));
}

TEST_F(Core_Test, ABrokenSettingsFileIsReportedInTheEditorsLog) {
  // The JSON ends after the colon and cannot be parsed. No frame runs between start and stop, so
  // the report must reach the log without one.
  core_harness_start(&h, _options({}, "{\"ui_scale\": "));
  core_harness_stop(&h);
  int found = 0;
  for (const std::string& w : core_log_lines_at_least(h.log(), LOG_WARNING)) {
    // The comparison yields a bool, which adds 0 or 1 to the count. The text includes the full
    // path of the file that was set aside, so the user can find it.
    found += w.find("[settings] Config file failed to parse, moved to " + h.settings_path() +
                    ".corrupt and starting from defaults") != std::string::npos;
  }
  EXPECT_EQ(found, 1) << h.log();
}

TEST_F(Core_Test, FiniWithoutStateDoesNothing) {
  Platform_State platform{};
  // Value-initialisation leaves 0 here, which is a valid file descriptor, so the logger is marked
  // as having no file. The null app_state it also leaves is the case under test.
  platform.source_logger.fd = -1;
  app_fini(&platform);
  EXPECT_EQ(platform.app_state, nullptr);
}

TEST_F(Core_Test, SettingsAreWrittenOnlyWhenTheyChanged) {
  core_harness_start(&h);
  App_State* app = h.app();
  // The first snapshot of a run is only remembered.
  ASSERT_TRUE(core_harness_frames(&h, 40));
  EXPECT_FALSE(file_exists(h.settings_path()));
  // Another 1600 ms of 16 ms frames pass the save mark several times, so a write that ignored
  // whether anything changed would show up here.
  ASSERT_TRUE(core_harness_frames(&h, 100));
  EXPECT_FALSE(file_exists(h.settings_path())) << "unchanged settings are never written";

  app->config.ui_scale = 1.25f;
  int frames = 0;
  // The limit of 100 frames turns a file that is never written into a failed check instead of an
  // endless loop.
  while (!file_exists(h.settings_path()) && frames < 100) {
    ASSERT_TRUE(core_harness_frame(&h));
    frames++;
  }
  // 16 ms frames reach the 500 ms mark within 32 frames.
  EXPECT_LE(frames, 32);
  EXPECT_NE(read_file(h.settings_path()).find("\"ui_scale\": 1.25"), std::string::npos);
  // With the file deleted, its return would prove a second write. The saved value must have become
  // the new point of comparison, or the same change would be written again at every mark.
  std::remove(h.settings_path().c_str());
  ASSERT_TRUE(core_harness_frames(&h, 100));
  EXPECT_FALSE(file_exists(h.settings_path()));
}

// Calls config_process_save directly with chosen frame lengths. At 16 ms, 31 frames give 496 ms
// and the 32nd gives 512, which saves; at 499 ms the second frame reaches 998. A length of 0 never
// gets there, so the loop ends at its limit with frames still 0, as that row expects.
TEST_F(Core_Test, SettingsTimerCountsWholeMilliseconds) {
  core_harness_start(&h);
  App_State* app = h.app();
  ASSERT_TRUE(core_harness_frames(&h, 1));  // the first frame takes the baseline
  struct Case {
    int64_t frame_ms;
    int frames_to_save;  // frames until the timer passes 500 ms
  } cases[] = {{16, 32}, {200, 3}, {500, 1}, {0, 0}, {499, 2}};
  for (const Case& c : cases) {
    app->settings_timer_ms = 0;
    int frames = 0;
    for (int i = 1; i <= 40 && frames == 0; i++) {
      int64_t before = app->settings_timer_ms;
      config_process_save(app, c.frame_ms);
      // The test works out from the old timer value whether this call should reach the mark. The
      // timer must then be exactly 0: the excess is dropped, so 512 ms does not leave 12 ms for
      // the next round.
      if (before + c.frame_ms >= SETTINGS_SNAPSHOT_INTERVAL_MS) {
        EXPECT_EQ(app->settings_timer_ms, 0);
        frames = i;
      }
    }
    EXPECT_EQ(frames, c.frames_to_save) << c.frame_ms;
  }
}

// An idle editor sleeps until woken, but not past its next autosave: the
// frame sets the sleep's end to the autosave's due time plus a second.
TEST_F(Core_Test, ASleepingEditorWakesForItsNextAutosave) {
  core_harness_start(&h);
  App_State* app = h.app();
  ASSERT_TRUE(core_harness_frames(&h, 1));
  app->config.autosave_interval_minutes = 1;
  for (int64_t left_ms : {30'000, 2'000}) {
    // With an interval of one minute, this leaves left_ms until the autosave: for 2'000 the timer
    // starts at 58'000.
    app->autosave.timer_ms = 60'000 - left_ms;
    h.platform->frame_ns = 0;
    ASSERT_TRUE(core_harness_frames(&h, 1));
    int64_t due_ms = autosave_due_in_ms(&app->autosave, &app->project_files);
    int64_t sleep_ns = platform_idle_sleep_ns(h.platform.get(), clock_monotonic_ns());
    // The sleep should end 1'000 ms after the due time. The clock moves on between the frame and
    // this query, so up to 100 ms less is accepted: with 2'000 ms due, the sleep must be above
    // 2'900 ms and at most 3'000 ms.
    EXPECT_GT(sleep_ns, (due_ms + 900) * 1'000'000) << left_ms;
    EXPECT_LE(sleep_ns, (due_ms + 1'000) * 1'000'000) << left_ms;
    // The frame may itself advance the autosave timer, so the remaining time may shrink, but by
    // less than 1'500 ms.
    EXPECT_LE(due_ms, left_ms);
    EXPECT_GT(due_ms, left_ms - 1'500);
  }
  // A wake time of 0 means that no end is set and gives -1. A wake time of 1 has long passed and
  // must give 0, not a negative number that would read as sleeping without an end.
  h.platform->wake_at_ns = 0;
  EXPECT_EQ(platform_idle_sleep_ns(h.platform.get(), clock_monotonic_ns()), -1);
  h.platform->wake_at_ns = 1;
  EXPECT_EQ(platform_idle_sleep_ns(h.platform.get(), clock_monotonic_ns()), 0);
}

TEST_F(Core_Test, ASettingChangedInTheFirstFramesIsSavedAtTheNextTick) {
  core_harness_start(&h);
  // One frame is needed first, because it records the settings that later ones are compared with.
  // The 40 frames after the change last 640 ms and so pass the 500 ms mark once.
  ASSERT_TRUE(core_harness_frames(&h, 1));
  h.app()->config.ui_scale = 1.5f;
  ASSERT_TRUE(core_harness_frames(&h, 40));
  EXPECT_NE(read_file(h.settings_path()).find("\"ui_scale\": 1.5"), std::string::npos);
}

TEST_F(Core_Test, SettingsAreSavedAtQuit) {
  core_harness_start(&h);
  h.app()->config.ui_scale = 1.75f;
  // Two frames are only 32 ms, far from the 500 ms mark, so the file can only have been written by
  // the stop.
  ASSERT_TRUE(core_harness_frames(&h, 2));
  core_harness_stop(&h);
  EXPECT_NE(read_file(h.settings_path()).find("\"ui_scale\": 1.75"), std::string::npos);
}

TEST_F(Core_Test, PathArgumentsKeepOnlyExistingOnesInOrder) {
  std::string a = h.folder.path + "/a.tarno", b = h.folder.path + "/b.mov";
  std::ofstream(a) << "x";
  std::ofstream(b) << "x";
  std::string last = h.folder.path + "/last.tarno";
  std::ofstream(last) << "x";
  // Autoload is switched on and the last project exists, yet it must not appear in the result:
  // paths given as arguments take its place. The missing file is dropped without disturbing the
  // order of the other two.
  std::string settings = "{\"autoload_last_project\": true, \"recent_projects\": [\"" + last + "\"]}";
  core_harness_start(&h, _options({a, h.folder.path + "/missing.mov", b}, settings));
  EXPECT_EQ(h.app()->input_app.pending_open_paths, (std::vector<std::string>{a, b}));
}

TEST_F(Core_Test, TheLastProjectIsReopenedWhenNothingElseIsOpened) {
  std::string last = h.folder.path + "/last.tarno";
  std::ofstream(last) << "x";
  std::string settings = "{\"autoload_last_project\": true, \"recent_projects\": [\"" + last + "\"]}";
  // The only argument names a missing file. Once that is dropped nothing is left to open, so the
  // last project is used just as if there had been no argument.
  core_harness_start(&h, _options({h.folder.path + "/missing.mov"}, settings));
  EXPECT_EQ(h.app()->input_app.pending_open_paths, (std::vector<std::string>{last}));
}

TEST_F(Core_Test, SettingsEdgeCasesAtStart) {
  // Theme numbers outside the range, 9 as well as -1, both end up as 5, while 3 is kept. A preset
  // length of 0 means that no layout request may be pending; "Editing" gives 7.
  struct Case {
    const char* settings;
    int theme;
    int64_t preset_length;
    bool update_check;
  } cases[] = {
      {"{}", 0, 0, true},
      {"{\"theme_scheme\": 9}", 5, 0, true},
      {"{\"theme_scheme\": -1}", 5, 0, true},
      {"{\"theme_scheme\": 3, \"disable_update_check\": true}", 3, 0, false},
      {"{\"layout_preset\": \"Editing\"}", 0, 7, true},
  };
  for (const Case& c : cases) {
    // The settings are read during start, so every row needs a harness of its own. The fixture's
    // harness stays unused here.
    Core_Harness one;
    core_harness_start(&one, _options({}, c.settings));
    App_State* app = one.app();
    EXPECT_EQ(app->theme_scheme, c.theme) << c.settings;
    EXPECT_EQ(app->layout_preset_request.pending, c.preset_length > 0) << c.settings;
    EXPECT_EQ(app->layout_preset_request.name_length, c.preset_length) << c.settings;
    // Only the disabled check has a fixed outcome, idle. For the other rows the status is left
    // unchecked.
    if (!c.update_check) {
      EXPECT_EQ(app->update_info.status.load(), Update_Status::idle);
    }
    core_harness_stop(&one);
  }
}

// Cut, it would name another preset; it is refused with the load's message.
TEST_F(Core_Test, LongLayoutPresetNameIsRefusedNotCut) {
  std::string name(300, 'p');
  core_harness_start(&h, _options({}, "{\"layout_preset\": \"" + name + "\"}"));
  EXPECT_FALSE(h.app()->layout_preset_request.pending);
  // The message carries all 300 characters, so the user sees the name as it was stored.
  EXPECT_EQ(h.app()->status_message.text, "Layout \"" + name + "\" could not be opened.");
}

TEST_F(Core_Test, TheSelectedLayoutPresetIsRequestedAtStart) {
  core_harness_start(&h, _options({}, "{\"layout_preset\": \"Edit\"}"));
  EXPECT_TRUE(h.app()->layout_preset_request.pending);
  // The string is built from the buffer and its stored length, so this checks both together.
  EXPECT_EQ(std::string(h.app()->layout_preset_request.name, (size_t)h.app()->layout_preset_request.name_length), "Edit");
}

TEST_F(Core_Test, SoftwareDecodingSettingClearsHardwareDecoding) {
  core_harness_start(&h, _options({}, "{\"force_software_decoding\": true}"));
  EXPECT_FALSE(h.app()->hw_decoding_available);
}

TEST(Core_Frame, UiScaleBounds) {
  // The rows fit a lower bound of one divided by the backing scale: 0.2 at backing 2 rises to 0.5,
  // and 0.1 at backing 1 rises to 1. At backing 2 a scale of 10 is cut to 2. A backing of 0 must
  // not break the division, and NaN, which fails every ordered comparison, must still come out as
  // the lower bound.
  struct Case {
    float scale, backing, expected;
  } cases[] = {{0.2f, 2.0f, 0.5f}, {10.0f, 2.0f, 2.0f}, {1.0f, 1.0f, 1.0f},
               {0.1f, 1.0f, 1.0f}, {3.0f, 0.0f, 3.0f}, {NAN, 2.0f, 0.5f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(ui_scale_bounded(c.scale, c.backing), c.expected) << c.scale << " " << c.backing;
  }
}

TEST_F(Core_Test, WallTimeFollowsTheRealFrameDuration) {
  core_harness_start(&h);
  // 200 ms is far longer than the usual 16 ms frame, so a fixed step or a cap on the frame time
  // would show in the difference.
  h.frame_ns = 200000000;
  ASSERT_TRUE(core_harness_frame(&h));  // frame_ns of the first frame is 0
  double before = h.app()->wall_time;
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_NEAR(h.app()->wall_time - before, 0.2, 1e-9);
}

TEST_F(Core_Test, ACompositionChangeIsComposedInFourFrames) {
  core_harness_start(&h);
  App_State* app = h.app();
  ASSERT_TRUE(core_harness_frames(&h, 10));
  // Ten frames let the compositions caused by start-up finish. Five more with the same id prove
  // that the picture really is at rest before the change is made.
  uint32_t settled = app->gfx->composition_texture_content_id;
  ASSERT_TRUE(core_harness_frames(&h, 5));
  EXPECT_EQ(app->gfx->composition_texture_content_id, settled);
  EXPECT_FALSE(h.platform->activity) << "an idle frame asks for no further frame";

  // Raising the revision alone stands for an edit; no clip is touched.
  app->project.timeline->timeline_revision++;
  std::vector<uint32_t> ids;
  for (int i = 0; i < 6; i++) {
    ASSERT_TRUE(core_harness_frame(&h));
    ids.push_back(app->gfx->composition_texture_content_id);
  }
  // The id moves on once in each of four frames and then stays. It wraps at 16, so a settled id of
  // 14 would give 15, 0, 1, 2, 2, 2.
  EXPECT_EQ(ids, (std::vector<uint32_t>{(settled + 1) % 16, (settled + 2) % 16, (settled + 3) % 16,
                                        (settled + 4) % 16, (settled + 4) % 16, (settled + 4) % 16}));
}

TEST_F(Core_Test, EventsKeepTheEditorAwake) {
  core_harness_start(&h);
  // Start-up itself causes activity, so the editor first has to come to rest. Otherwise the
  // activity seen after the mouse move would prove nothing.
  ASSERT_TRUE(core_harness_frames(&h, 10));
  EXPECT_FALSE(h.platform->activity);
  EXPECT_TRUE(h.platform->idle_running);
  Platform_Event move = core_event(Message_Mouse_Move);
  ASSERT_TRUE(core_harness_frame(&h, {move}));
  EXPECT_TRUE(h.platform->activity);
  EXPECT_FALSE(h.platform->idle_running) << "activity stops the idle stopwatch";
}

TEST_F(Core_Test, ClipsUnderThePlayheadInSlotOrder) {
  core_harness_start(&h);
  App_State* app = h.app();
  Timeline_Document* t = app->project.timeline;
  Track_Handle track = t->video_tracks[0];
  // A clip covers the timeline from start up to, but not including, start + (end - begin). The
  // second row thus covers 100 to 199, although its source range begins at 50, and the third
  // covers 50 to 59. The last has no length.
  struct Span {
    int64_t start, begin, end;
  } spans[] = {{0, 0, 100}, {100, 50, 150}, {50, 0, 10}, {200, 0, 0}};
  std::vector<Clip_Handle> handles;
  for (const Span& s : spans) {
    // The helper makes a valid clip in the track; its three times are then overwritten, so
    // whatever length it chose plays no part.
    Clip* c = media_init_color_clip(t, track, s.start);
    ASSERT_NE(c, nullptr);
    c->timeline_start = s.start;
    c->track_begin_ts = s.begin;
    c->track_end_ts = s.end;
    handles.push_back(c->handle);
  }
  struct Case {
    int64_t playhead;
    std::vector<Clip_Handle> expected;
  } cases[] = {
      {0, {handles[0]}},
      {50, {handles[0], handles[2]}},
      {99, {handles[0]}},
      {100, {handles[1]}},       // the end is outside the span
      {199, {handles[1]}},
      {200, {}},                 // a clip without length holds no time
      {-1, {}},
  };
  for (const Case& c : cases) {
    t->playhead.store(c.playhead);
    // The list is rebuilt by the frame, so the playhead must be set before it runs.
    ASSERT_TRUE(core_harness_frame(&h));
    EXPECT_EQ(app->clips_under_playhead, c.expected) << c.playhead;
  }
}

TEST(Core_Frame, TextClipTexturesGoAfter240UnusedFrames) {
  // An entry is kept while frame_count - last_used is at most 240. Last used in frame 100, it
  // survives frame 340 and goes in frame 341.
  struct Case {
    uint64_t last_used, frame_count;
    bool kept;
  } cases[] = {{0, 240, true}, {0, 241, false}, {100, 340, true}, {100, 341, false}};
  for (const Case& c : cases) {
    Text_Clips clips;
    Text_Clip_Key key = {};
    key.text_hash = 7;
    // The entry holds no texture, so only its age decides and the null context is enough.
    clips.cache[key] = {key, GFX_TEXTURE_NONE, 1, c.last_used};
    text_clip_prune_stale(&clips, gfx_null_context(), c.frame_count);
    EXPECT_EQ(clips.cache.count(key) == 1, c.kept) << c.last_used << " " << c.frame_count;
  }
}

TEST(Core_Frame, AtMostTwoTranscodesWork) {
  // A stopped pool drops the tasks, so started jobs stay working.
  Worker_Pool pool;
  ASSERT_TRUE(pool_init(&pool, 1, "t", nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(pool_stop(&pool, 1000000000ll), 0);
  Transcode_Job jobs[5] = {};
  std::atomic<int32_t> pending{0};
  // The limit covers all jobs already working, not the jobs started by one call. Hence 2 here, 0
  // for the repeated call, and 1 once a job is done and its place is free.
  EXPECT_EQ(transcode_jobs_start(jobs, 5, &pool, &pending), 2);
  EXPECT_EQ(jobs[0].state.load(), Transcode_Job_State::working);
  EXPECT_EQ(jobs[1].state.load(), Transcode_Job_State::working);
  EXPECT_EQ(jobs[2].state.load(), Transcode_Job_State::pending);
  EXPECT_EQ(transcode_jobs_start(jobs, 5, &pool, &pending), 0);
  jobs[1].state.store(Transcode_Job_State::done);
  EXPECT_EQ(transcode_jobs_start(jobs, 5, &pool, &pending), 1);
  EXPECT_EQ(jobs[2].state.load(), Transcode_Job_State::working);
  // Each start adds one to the counter, 2 + 0 + 1. Storing the done state by hand does not lower
  // it, and the stopped pool runs no task that could.
  EXPECT_EQ(pending.load(), 3);

  // Each state is treated differently: a working job is only asked to stop through its flag, a
  // pending one becomes cancelled at once, and a finished one keeps its result.
  transcode_jobs_cancel_all(jobs, 5);
  EXPECT_TRUE(jobs[0].cancel.load());
  EXPECT_EQ(jobs[1].state.load(), Transcode_Job_State::done);
  EXPECT_EQ(jobs[3].state.load(), Transcode_Job_State::cancelled);
}

// One byte of the path buffer is kept for the terminator, so 1023 characters fit and 1024 do not.
// A path that is too long is refused whole, since a shortened one would name another file, and a
// refusal leaves no request pending.
TEST(Core_Frame, ProjectLoadRequestTakesOnlyPathsThatFit) {
  Project_Load_Request r{};
  EXPECT_FALSE(project_load_request_set(&r, "", false));
  EXPECT_FALSE(project_load_request_set(&r, std::string(1024, 'a'), false));
  EXPECT_FALSE(r.pending);
  EXPECT_TRUE(project_load_request_set(&r, std::string(1023, 'a'), true));
  EXPECT_TRUE(r.pending && r.from_autosave);
  EXPECT_EQ(r.path_length, 1023);
  EXPECT_EQ(r.path[1023], 0);
}

// The input already counts local time, so no time zone may be applied. The expected text is then
// the same on every machine.
TEST(Core_Frame, DatetimeStem) {
  // 2025-03-01 09:04:05 as local nanoseconds
  EXPECT_EQ(datetime_stem(1740819845ll * 1000000000ll), "25-03-01_09-04-05");
}

}  // namespace

namespace {

// Nanoseconds in one millisecond; the shuttle's times are all in nanoseconds.
constexpr int64_t MS = 1000000;

// Starts the editor before each test and keeps its state at hand. The inherited TearDown stops it,
// after which app must not be used.
struct Shuttle_Test : Core_Test {
  App_State* app = nullptr;
  void SetUp() override {
    core_harness_start(&h);
    app = h.app();
  }
  // Puts the transport and the shuttle into the state a key press would leave, without sending
  // events. The zeroed shuttle makes the hold begin at time 0, so the times in the tests are also
  // the length of the hold. was_playing and saved_rate are what a release goes back to.
  void press(int64_t direction, bool playing, float rate) {
    app->transport.playing = playing;
    app->transport.rate = app->transport.target_rate = rate;
    app->shuttle = {};
    app->shuttle.direction = direction;
    app->shuttle.was_playing = playing;
    app->shuttle.saved_rate = rate;
  }
};

TEST_F(Shuttle_Test, HoldingRampsTheRate) {
  struct Step {
    int64_t at_ms;
    float rate;
  };
  // Nothing changes up to 500 ms; after that the rate doubles or halves for every further 500 ms.
  // Holding with the playback direction doubles it: 2 at 1000 ms, 4 at 1500, and 32 at 3000, where
  // it stays. Holding against it halves it, down to 0.125 and no lower, so the direction never
  // flips. Starting at -2, a backward hold speeds up to -4.
  struct Case {
    const char* name;
    int64_t direction;
    float start_rate;
    std::vector<Step> steps;
  } cases[] = {
      {"forward while playing forward", 1, 1.0f,
       {{400, 1.0f}, {500, 1.0f}, {1000, 2.0f}, {1500, 4.0f}, {3000, 32.0f}, {4000, 32.0f}}},
      {"backward while playing forward", -1, 1.0f,
       {{400, 1.0f}, {1000, 0.5f}, {1500, 0.25f}, {2000, 0.125f}, {3000, 0.125f}}},
      {"backward while playing backward", -1, -2.0f, {{500, -2.0f}, {1000, -4.0f}}},
  };
  for (const Case& c : cases) {
    press(c.direction, true, c.start_rate);
    for (const Step& s : c.steps) {
      shuttle_hold_update(app, true, s.at_ms * MS);
      EXPECT_FLOAT_EQ(app->transport.rate, s.rate) << c.name << " at " << s.at_ms;
      EXPECT_FLOAT_EQ(app->transport.target_rate, s.rate) << c.name << " at " << s.at_ms;
    }
    // Passing false reports the key as released, which ends the shuttle and brings back the rate
    // from before the press.
    shuttle_hold_update(app, false, 5000 * MS);
    EXPECT_EQ(app->shuttle.direction, 0);
    EXPECT_FLOAT_EQ(app->transport.rate, c.start_rate) << "release restores the rate: " << c.name;
    EXPECT_TRUE(app->transport.playing);
  }
}

TEST_F(Shuttle_Test, ReleasingARampFromAStoppedTransportStopsPlayback) {
  // was_playing is false here, and that value decides what a release does, not the playing flag
  // set on the next line.
  press(1, false, 1.0f);
  app->transport.playing = true;  // the key press itself started playback
  shuttle_hold_update(app, true, 1000 * MS);
  EXPECT_FLOAT_EQ(app->transport.rate, 2.0f);
  shuttle_hold_update(app, false, 1100 * MS);
  EXPECT_FALSE(app->transport.playing);
  EXPECT_FLOAT_EQ(app->transport.rate, 1.0f);
  EXPECT_FLOAT_EQ(app->transport.target_rate, 1.0f);
}

TEST_F(Shuttle_Test, HoldingAStoppedTransportEndsTheShuttle) {
  // Unlike the test above, playback never begins. Past the 500 ms delay there is neither a running
  // transport to ramp nor a frame step to repeat, so the shuttle clears its direction.
  press(1, false, 1.0f);
  shuttle_hold_update(app, true, 600 * MS);
  EXPECT_EQ(app->shuttle.direction, 0);
}

TEST_F(Shuttle_Test, FrameStepsRepeatFasterDownToTwoFrames) {
  // At 25 frames a second one frame lasts 40 ms, which gives the 40 * MS steps and the floor of 80
  // ms used below.
  app->project.timeline->sequence_timebase = 25;
  app->project.timeline->playhead.store(40 * MS);  // frame 1, where the press stepped to
  press(1, false, 1.0f);
  app->shuttle.frame_step = true;
  app->shuttle.repeat_interval = 250 * MS;
  app->shuttle.next_repeat = 500 * MS;

  shuttle_hold_update(app, true, 499 * MS);
  EXPECT_EQ(app->project.timeline->playhead.load(), 40 * MS) << "no step before 500 ms";
  std::vector<int64_t> intervals;
  for (int i = 0; i < 12; i++) {
    // Calling at exactly next_repeat makes one step due each time. The playhead starts on frame 1,
    // so the first pass must end on frame 2, at 80 ms.
    shuttle_hold_update(app, true, app->shuttle.next_repeat);
    intervals.push_back(app->shuttle.repeat_interval);
    EXPECT_EQ(app->project.timeline->playhead.load(), (int64_t)(i + 2) * 40 * MS);
  }
  // Each step shortens the interval to 85 percent: 250 ms, 212.5, 180.625, 153.53125. The eighth
  // step would fall to about 68 ms and is held at 80 instead, so twelve passes are enough to reach
  // the floor.
  EXPECT_EQ(intervals[0], 212500000);
  EXPECT_EQ(intervals[1], 180625000);
  EXPECT_EQ(intervals[2], 153531250);
  EXPECT_EQ(intervals.back(), 80 * MS) << "never below two frames";
  EXPECT_TRUE(app->audio.scrub_audio_request);
}

TEST_F(Shuttle_Test, FrameStepBackwardStopsAtFrameZero) {
  // From 50 ms, inside frame 1, a step back lands on frame 0, and from frame 0 it stays there. A
  // timebase of 0 gives position 0 instead of a division by zero. At 30 frames a second frame 1
  // starts at 33333333.3 ns, rounded up to 33333334 so that the position lies inside that frame.
  struct Case {
    int64_t fps, playhead, direction, expected;
  } cases[] = {
      {25, 0, -1, 0},   {25, 0, 1, 40 * MS},      {25, 40 * MS, -1, 0},
      {25, 50 * MS, -1, 0}, {0, 500 * MS, 1, 0}, {30, 1, 1, 33333334},
  };
  for (const Case& c : cases) {
    app->project.timeline->sequence_timebase = c.fps;
    app->project.timeline->playhead.store(c.playhead);
    press(c.direction, false, 1.0f);
    app->shuttle.frame_step = true;
    app->shuttle.repeat_interval = 250 * MS;
    // press zeroed next_repeat, so a step is already due at time 0.
    shuttle_hold_update(app, true, 0);
    EXPECT_EQ(app->project.timeline->playhead.load(), c.expected)
        << c.fps << " " << c.playhead << " " << c.direction;
  }
}

}  // namespace

namespace {

// A graphics context that hands out textures and remembers them.
struct Recording_Gfx {
  // Must stay the first member: the callbacks receive a pointer to it and cast that back to the
  // whole record.
  GFX_Context base;
  // Textures made and not yet released. It has to be empty after shutdown.
  std::vector<std::pair<GFX_Texture, GFX_Texture_Desc>> live;
  std::vector<std::string> created;
  uint32_t next = 1;
  int renders = 0;
};

// Valid only for a context that is the base of a Recording_Gfx. The fixture guarantees this by
// installing &rec.base.
Recording_Gfx* _rec(GFX_Context* g) { return (Recording_Gfx*)g; }

GFX_Texture _rec_create(GFX_Context* g, GFX_Texture_Desc desc, const uint8_t*, int64_t,
                        const char* name) {
  Recording_Gfx* r = _rec(g);
  // The counter fills the low 16 bits and bit 16 is always set, so the first handle is 0x10001. A
  // handle therefore differs from its low 16 bits, which lets a test notice if the full value is
  // passed where the short id belongs.
  GFX_Texture t = (GFX_Texture)(r->next++ | (1u << 16));
  r->live.push_back({t, desc});
  r->created.push_back(name);
  return t;
}
void _rec_release(GFX_Context* g, GFX_Texture t) {
  auto& live = _rec(g)->live;
  for (size_t i = 0; i < live.size(); i++) {
    if (live[i].first == t) {
      live.erase(live.begin() + (long)i);
      return;
    }
  }
  // A released handle leaves the list, so a second release finds nothing and fails the running
  // test.
  ADD_FAILURE() << "released a texture twice or one never made";
}
const GFX_Texture_Desc* _rec_desc(GFX_Context* g, GFX_Texture t, bool* ok) {
  for (auto& [handle, desc] : _rec(g)->live) {
    if (handle == t) {
      *ok = true;
      // Points into the live list, so it holds only until the next texture is made or released.
      return &desc;
    }
  }
  // Static, so the returned pointer stays valid even when the handle is unknown.
  static const GFX_Texture_Desc none = {};
  *ok = false;
  return &none;
}
void _rec_render(GFX_Context* g, const GFX_Render_Parameters*) { _rec(g)->renders++; }

struct Frame_Gfx_Test : Core_Test {
  Recording_Gfx rec;
  void SetUp() override {
    core_harness_start(&h);
    // Copies the null context first and then replaces four functions, so everything else keeps its
    // null behaviour. The swap comes after the start and before any frame, which lets the record
    // see the first composition target being made.
    rec.base = *gfx_null_context();
    rec.base.create_texture = _rec_create;
    rec.base.release_texture = _rec_release;
    rec.base.get_texture_desc = _rec_desc;
    rec.base.render = _rec_render;
    h.app()->gfx = &rec.base;
  }
  // The stop has to come before the check, because shutdown is what releases the last target. rec
  // is a member, so it outlives the stop that still calls into it.
  void TearDown() override {
    core_harness_stop(&h);
    EXPECT_TRUE(rec.live.empty()) << "shutdown releases the composition targets";
  }
};

TEST_F(Frame_Gfx_Test, CompositionTargetFollowsTheProjectSize) {
  Timeline_Document* t = h.app()->project.timeline;
  ASSERT_TRUE(core_harness_frames(&h, 3));
  // Three frames of unchanged size share one target; making one per frame would list the name
  // three times.
  ASSERT_EQ(rec.created, (std::vector<std::string>{"composition_target"}));
  EXPECT_EQ(rec.renders, 3);
  GFX_Texture first = h.app()->composition_target;
  EXPECT_EQ(h.app()->composition_target_published, first);
  EXPECT_EQ(h.app()->render_parameters.composition_target, first);
  // The interface gets only the low 16 bits of the handle as its texture id.
  EXPECT_EQ(h.app()->render_parameters.ui_composition_texture_id, (uint32_t)first & 0xffffu);
  bool ok = false;
  const GFX_Texture_Desc* d = _rec_desc(&rec.base, first, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(d->size[0], t->master_video_size_x);
  EXPECT_EQ(d->size[1], t->master_video_size_y);
  EXPECT_EQ(d->format, GFX_Pixel_Format::RGBA16F);
  EXPECT_EQ(d->flags, GFX_HAS_SRV | GFX_HAS_UAV);

  t->master_video_size_x = 640;
  t->master_video_size_y = 360;
  h.app()->editor.monitor_shows_timeline = true;  // a monitor asks for the picture
  ASSERT_TRUE(core_harness_frame(&h));
  GFX_Texture second = h.app()->composition_target;
  EXPECT_NE(second, first);
  // The new target is published after the GPU frame that composed into it;
  // the old one goes then.
  EXPECT_EQ(h.app()->composition_target_published, second);
  EXPECT_EQ(rec.live.size(), 1u);
  // With the new size unchanged, no third target may be made.
  ASSERT_TRUE(core_harness_frames(&h, 3));
  EXPECT_EQ(rec.created.size(), 2u);
}

TEST_F(Frame_Gfx_Test, IdleThrottleFollowsTheDebugFlags) {
  // Either debug flag alone is enough to turn the throttle off; it is on only when both are clear.
  struct Case {
    bool vsync_disabled, low_frame_rate, throttle;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
  for (const Case& c : cases) {
    h.app()->vsync_disabled = c.vsync_disabled;
    h.app()->low_frame_rate_debug = c.low_frame_rate;
    ASSERT_TRUE(core_harness_frame(&h));
    EXPECT_EQ(h.platform->idle_throttle, c.throttle) << c.vsync_disabled << c.low_frame_rate;
  }
}

TEST_F(Frame_Gfx_Test, LowFrameRateFramesAreAtLeastOne24thApart) {
  h.app()->low_frame_rate_debug = true;
  int64_t start = clock_monotonic_ns();
  ASSERT_TRUE(core_harness_frames(&h, 4));
  // Four frames have three gaps between them, so only three intervals are certain.
  EXPECT_GE(clock_monotonic_ns() - start, 3 * LOW_FRAME_RATE_NS);
}

TEST_F(Frame_Gfx_Test, CursorRequestsAreSentOnceWhenTheWishChanges) {
  // Collects the cursor messages from all requests since the start, so the last check sees the
  // complete sequence and not just the latest frames.
  auto cursor_requests = [&] {
    std::vector<Cursor> out;
    for (const App_Message& m : h.requests) {
      if (m.tag == App_Message_Set_Cursor) out.push_back(m.set_cursor.desired_cursor);
    }
    return out;
  };
  ASSERT_TRUE(core_harness_frames(&h, 3));
  EXPECT_TRUE(cursor_requests().empty());
  h.app()->crosshair_cursor = true;
  // The wish is held for three frames but may be sent only once.
  ASSERT_TRUE(core_harness_frames(&h, 3));
  h.app()->crosshair_cursor = false;  // back to what the interface asks for: the arrow
  ASSERT_TRUE(core_harness_frames(&h, 3));
  EXPECT_EQ(cursor_requests(), (std::vector<Cursor>{Cursor::crosshair, Cursor::arrow}));
}

}  // namespace

namespace {

TEST_F(Core_Test, ADroppedProjectIsLoadedInTheSameFrame) {
  core_harness_start(&h);
  std::string project = h.folder.path + "/dropped.tarno";
  // A single letter is not a valid project, so the load has to fail. The decoding error in the log
  // then proves that the load was tried.
  std::ofstream(project) << "x";
  Platform_Event drop = core_event(Message_Drop_Files);
  drop.message.drop_files = path_list_make({project});
  ASSERT_TRUE(core_harness_frame(&h, {drop}));
  // Input comes before the pending requests: the same frame takes the load.
  EXPECT_FALSE(h.app()->project_load_request.pending);
  EXPECT_EQ(count_of(h.log(), "Failed to decode project file"), 1) << h.log();
  EXPECT_EQ(h.app()->project.document.marker_count, 0) << "a bad file changes nothing";
}

TEST_F(Core_Test, ASavedProjectDroppedOnTheEditorIsLoadedAsOneUndoStep) {
  core_harness_start(&h);
  App_State* app = h.app();
  const char comment[] = "cut here";
  // The length leaves out the string's terminating zero.
  marker_add(&app->project, 2000000000, (const uint8_t*)comment, (int64_t)sizeof comment - 1);
  std::string project = h.folder.path + "/saved.tarno";
  ASSERT_TRUE(project_save(&app->project_files, project));
  // Empties the project, so the marker found later can only have come from the file.
  project_clear(&app->project, &app->config.new_project);
  ASSERT_EQ(app->project.document.marker_count, 0);

  Platform_Event drop = core_event(Message_Drop_Files);
  drop.message.drop_files = path_list_make({project});
  ASSERT_TRUE(core_harness_frame(&h, {drop}));
  ASSERT_EQ(app->project.document.marker_count, 1) << h.log();
  EXPECT_EQ(app->project.document.markers[0].time, 2000000000);
  const History& history = app->project.history;
  const History_Snapshot& step = history.snapshots[history.current_step];
  // The step's message is stored with its length, and both are used to build the text compared
  // here.
  EXPECT_EQ(std::string(step.message, (size_t)step.message_length), "Project loaded");
  EXPECT_TRUE(app->project.saved);
  EXPECT_EQ(count_of(h.log(), "Project loaded: " + project), 1) << h.log();
}

}  // namespace

namespace {

TEST_F(Core_Test, ArgumentErrorsAreLoggedAndStartUpGoesOn) {
  // Together the two arguments leave exactly one line at error level, and neither keeps the frames
  // after it from running.
  core_harness_start(&h, _options({"-help", "-no_such_option"}, ""));
  ASSERT_TRUE(core_harness_frames(&h, 2));
  std::string log = h.log();
  EXPECT_EQ(count_of(log, "TODO: Program Arguments Help"), 1) << log;
  EXPECT_EQ(core_log_lines_at_least(log, LOG_ERROR).size(), 1u) << log;
}

}  // namespace

namespace {

TEST_F(Core_Test, TextInputRequestsFollowChangesOnly) {
  core_harness_start(&h);
  auto count = [&] {
    int n = 0;
    for (const App_Message& m : h.requests) n += m.tag == App_Message_Set_Text_Input;
    return n;
  };
  // the main system window, as the main thread enters it
  Platform_Window& main = h.platform->windows[0];
  // An invented handle, used only to recognise the window in the request that is sent.
  main.window = (Window_Handle)(uintptr_t)0x7100;
  main.live = main.main = main.visible = true;
  main.width = 640;
  main.height = 480;
  main.backing_scale = 1;
  h.platform->window_count = 1;
  ASSERT_TRUE(core_harness_frames(&h, 3));
  EXPECT_EQ(count(), 0);
  // a focused field asks every frame for the input method at its caret
  auto frames_asking = [&](float x) {
    for (int i = 0; i < 3; i++) {
      // The wish lasts for one frame and has to be set again before each. The rectangle holds x,
      // y, width and height.
      h.app()->widgets.input.text_input = {true, MAIN_WINDOW_UI_ID, {x, 20.4f, 0.5f, 16}};
      if (!core_harness_frame(&h)) return false;
    }
    return true;
  };
  ASSERT_TRUE(frames_asking(10));
  // Three equal wishes in a row give one request; moving the caret by a pixel gives the second.
  EXPECT_EQ(count(), 1);
  ASSERT_TRUE(frames_asking(11));
  ASSERT_EQ(count(), 2);
  // Refers into the request list, so it is read before any further frame can add to that list.
  const auto& sent = h.requests.back().set_text_input;
  EXPECT_TRUE(sent.active);
  EXPECT_EQ(sent.window, main.window);
  EXPECT_EQ(std::vector<int32_t>(sent.caret_rectangle, sent.caret_rectangle + 4),
            (std::vector<int32_t>{11, 20, 1, 16}));  // window pixels, at least 1 x 1
  // nobody asks: the wish for none is sent once (text events stay on)
  ASSERT_TRUE(core_harness_frames(&h, 3));
  ASSERT_EQ(count(), 3);
  EXPECT_FALSE(h.requests.back().set_text_input.active);
}

}  // namespace

namespace {

TEST_F(Core_Test, ExportFramesComeFirstAndAtMostEightAFrame) {
  core_harness_start(&h);
  App_State* app = h.app();
  // a player with a picture to compose in every frame of the test
  Monitor_Player* player = core_stand_in_player(app, 0, 1, false);
  player->has_frame = true;
  player->target = (GFX_Texture)1;
  app->clip_textures.lanes[player->track_handle] = {(GFX_Texture)2, 0, nullptr};
  // Export entries fill the eight slots first and the monitor gets one only if it is left: 7
  // pending make 7 + 1, while 8 leave the monitor out. Of 10 pending, 8 are taken and 2 stay in
  // the ring.
  struct Case {
    int pending;
    int64_t export_taken, total;
  } cases[] = {{0, 0, 1}, {3, 3, 4}, {7, 7, 8}, {8, 8, 8}, {10, 8, 8}};
  for (const Case& c : cases) {
    for (int i = 0; i < c.pending; i++) {
      Encoder_Composite_Entry e{};
      e.layer_count = i + 1;  // marks the order
      ASSERT_TRUE(encoder_composite_ring_push(&app->encoder_ring, e));
    }
    encoder_and_monitor_compositions(app, true);
    EXPECT_EQ(app->encoder_request_count, c.total) << c.pending;
    for (int64_t i = 0; i < c.export_taken; i++) {
      EXPECT_EQ(app->encoder_requests[i].layer_count, i + 1) << "oldest first";
    }
    // What is left waits for the next frame.
    while (app->encoder_ring.read.load() != app->encoder_ring.write.load()) {
      encoder_and_monitor_compositions(app, true);
    }
  }
  // stand-ins, not textures: nothing of them may reach the GPU
  player->target = GFX_TEXTURE_NONE;
  app->clip_textures.lanes.clear();
}

TEST(Core_Frame, EncoderRingRefusesWhenFull) {
  // make_unique value-initialises the ring, so it starts empty.
  auto ring = std::make_unique<Encoder_Composite_Ring>();
  // All ENCODER_COMPOSITE_RING_SIZE places can be used; none is held back to tell a full ring from
  // an empty one. Taking entries makes room again, as the last push shows.
  for (int64_t i = 0; i < ENCODER_COMPOSITE_RING_SIZE; i++) {
    ASSERT_TRUE(encoder_composite_ring_push(ring.get(), {}));
  }
  EXPECT_FALSE(encoder_composite_ring_push(ring.get(), {}));
  GFX_Composite_Request out[GFX_MAX_ENCODER_SLOTS];
  EXPECT_EQ(encoder_composite_ring_take(ring.get(), out, GFX_MAX_ENCODER_SLOTS), 8);
  EXPECT_TRUE(encoder_composite_ring_push(ring.get(), {}));
}

}  // namespace

namespace {

TEST_F(Core_Test, StartUpMakesTheDefaultStyleTheHooksAndTheAssetRegistry) {
  core_harness_start(&h);
  App_State* app = h.app();
  ASSERT_EQ(app->ui_style, &app->ui_style_record);
  const UI_Theme_Palette& p = app->ui_style->palette;
  EXPECT_EQ(p.color_frame_highlight, 0xFF5500FFu);
  EXPECT_EQ(p.color_background_0, 0x191919FFu);
  EXPECT_EQ(p.color_std_default[(int)UI_Button_Color_Style::warn], 0xAF7F16FFu);
  // These two colours are derived from the base colours checked above, so the expected values are
  // computed with the same function: a positive amount for the default button and a negative one
  // for the highlight.
  EXPECT_EQ(p.color_std_default[(int)UI_Button_Color_Style::default_], ui_color_lift(0x191919FFu, 26.775f));
  EXPECT_EQ(p.color_std_default[(int)UI_Button_Color_Style::highlight], ui_color_lift(0xFF5500FFu, -51));
  EXPECT_EQ(p.contrast, 1.0f);
  EXPECT_EQ(app->ui_style->font_size_default, 15.0f);
  EXPECT_EQ(app->ui_style->fonts[0], -1) << "the slots wait for a frame to install the fonts the task builds";

  EXPECT_STREQ(app->ui_hooks.translate("Media removed"), "Media removed");
  // The values just outside both ends of the action range must be answered with false rather than
  // used as an index.
  EXPECT_FALSE(app->ui_hooks.action_available(app, -1));
  EXPECT_FALSE(app->ui_hooks.action_available(app, ACTION_TYPE_COUNT));
  EXPECT_TRUE(app->ui.arenas_ready);
  ASSERT_NE(app->asset_registry, nullptr);
  EXPECT_EQ(app->asset_registry->thread_count, ASSET_LOADER_THREADS);
  // An id that belongs to no media gives null through the service the media jobs use.
  EXPECT_EQ(app->media_jobs.services.media_get(app, 42), nullptr);
  EXPECT_STREQ(language_catalogue_code(), "");
  ASSERT_TRUE(core_harness_frames(&h, 3));
}

TEST_F(Core_Test, TheLanguageSettingChoosesTheCatalogueAtStartAndOnReload) {
  core_harness_start(&h, _options({}, R"({"language": "de"})"));
  App_State* app = h.app();
  EXPECT_EQ(app->config.language, "de");
  EXPECT_STREQ(language_catalogue_code(), "de") << "the stored language's built-in catalogue";
  EXPECT_STREQ(tr("Save"), "Speichern");
  EXPECT_STREQ(app->ui_hooks.translate("Save"), "Speichern");
  EXPECT_EQ(h.log().find("[translate]"), std::string::npos) << "no catalogue is refused";

  // The Language row sets the code and the flag; the next frame loads it.
  language_catalogue_load_from(TEST_CATALOGUES, TEST_CATALOGUE_COUNT, "fr", nullptr);
  ASSERT_STREQ(tr("Save"), "Enregistrer");
  EXPECT_STREQ(app->ui.text_hook("Save"), "Enregistrer") << "the toolkit's own hints are translated too";
  app->config.language = "en";
  // Changing the setting is not enough; this flag makes the next frame load the catalogue. The
  // frame clears it again, so the load happens once.
  app->language_reload = true;
  ASSERT_TRUE(core_harness_frames(&h, 1));
  EXPECT_FALSE(app->language_reload);
  EXPECT_STREQ(language_catalogue_code(), "");
  EXPECT_STREQ(tr("Save"), "Save");
  EXPECT_STREQ(app->ui_hooks.translate("Save"), "Save");
}

TEST_F(Core_Test, NewProjectEmptiesTheXmlFixups) {
  core_harness_start(&h);
  App_State* app = h.app();
  // Fills both lists and the flag by hand. project_clear is given only the project and its
  // defaults, yet it must reach this import state too, or fixups for the old project's clips would
  // remain in the new one.
  app->xml.fixups.streams.push_back({1, -1, 0});
  app->xml.fixups.texts.push_back({2, {0.5f, 0.5f}});
  app->xml.fixups.changed = true;
  project_clear(&app->project, &app->config.new_project);
  EXPECT_TRUE(app->xml.fixups.streams.empty());
  EXPECT_TRUE(app->xml.fixups.texts.empty());
  EXPECT_FALSE(app->xml.fixups.changed);
}

TEST_F(Core_Test, AProjectLoadWaitsWhileTheUnsavedChangesQuestionIsOpen) {
  core_harness_start(&h);
  App_State* app = h.app();
  std::string project = h.folder.path + "/next.tarno";
  std::ofstream(project) << "x";
  // The request is set directly instead of by a drop, so nothing but the popup decides when it is
  // taken.
  ASSERT_TRUE(project_load_request_set(&app->project_load_request, project, false));
  app->open_popup = (int64_t)Popup_Kind::unsaved_changes;
  ASSERT_TRUE(core_harness_frames(&h, 3));
  EXPECT_TRUE(app->project_load_request.pending);
  EXPECT_EQ(count_of(h.log(), "Failed to decode project file"), 0);
  // Other popups do not hold it.
  app->open_popup = (int64_t)Popup_Kind::settings;
  // The request that waited is taken in the very next frame. The unreadable file leaves one error
  // in the log, which shows that it was tried exactly once.
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_FALSE(app->project_load_request.pending);
  EXPECT_EQ(count_of(h.log(), "Failed to decode project file"), 1) << h.log();
}

}  // namespace
