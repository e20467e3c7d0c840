// The modal popups as the editor's frame builds them in its main window:
// driven with synthetic input, found through the toolkit's block positions.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/dynamic/action/action.h"
#include "src/dynamic/action/project.h"
#include "lib/ui/widgets/key_binding.h"
#include "src/dynamic/frontend/keybind_editor.h"
#include "src/dynamic/frontend/palette.h"
#include "src/dynamic/frontend/settings_popup.h"
#include "src/dynamic/frontend/settings_rows.h"
#include "src/dynamic/translate.h"
#include "tests/test_files.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t WINDOW = 0x7200;  // the stand-in system window's handle
constexpr int32_t WIDTH = 1280, HEIGHT = 800;
using K = Popup_Kind;

// Builds the id a block called `name` has in the main window: the name is hashed from UI_ID_SEED
// and the result mixed with MAIN_WINDOW_UI_ID. The strings passed to centre() and click() must
// therefore match the names the widgets are built with, not the labels on screen.
UI_ID main_id(const char* name) {
  return ui_id_mix(ui_id_hash(name, (int64_t)std::strlen(name), (uint32_t)UI_ID_SEED), MAIN_WINDOW_UI_ID);
}

// Every test on this fixture gets its own harness, so settings, tracks and popups left behind by
// one test do not reach the next. `app` is borrowed from the harness and must not be used after
// TearDown.
struct Popups : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;

  void SetUp() override {
    core_harness_start(&h);
    core_harness_main_window(&h, WINDOW, WIDTH, HEIGHT);
    app = h.app();
    std::string why;
    // The test body starts only once the fonts are there. A failed ASSERT in SetUp makes the test
    // framework skip the body, while TearDown still runs and stops the harness.
    ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->fonts != nullptr; }, &why)) << why;
  }
  void TearDown() override { core_harness_stop(&h); }

  Platform_Event event(Message_Tag tag) { return core_window_event(tag, WINDOW); }
  // The pressed flag is derived from the tag, so a tag other than Message_Key_Pressed produces a
  // release.
  Platform_Event key(Message_Tag tag, Key k) { return core_key_event(WINDOW, k, tag == Message_Key_Pressed); }
  // Press and release go into separate frames, so the interface sees the key held for one whole
  // frame. As in the other void helpers, a failing ASSERT leaves this helper and not the calling
  // test.
  void tap(Key k) {
    ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Pressed, k)}));
    ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Released, k)}));
  }
  // The block's centre in window pixels; false when it was not built last frame.
  bool centre(const char* name, int32_t out[2]) {
    const UI_Block* b = ui_block_by_id(&app->ui, main_id(name));
    if (!b) return false;
    // Position plus half the size, truncated to whole pixels: a block at 100 with size 25 gives
    // 112.
    for (int i = 0; i < 2; i++) out[i] = (int32_t)(b->final_position[i] + b->final_size[i] / 2);
    return true;
  }
  // Three frames: the pointer arrives, the button goes down, the button comes up. The separate
  // move lets the block under the pointer be known before the press. Client and screen positions
  // are set to the same values, and the mouse button travels as a key, Key::mouse_l.
  void click_at(const int32_t at[2]) {
    Platform_Event move = event(Message_Mouse_Move);
    for (int i = 0; i < 2; i++) move.message.mouse_move.pos_client[i] = move.message.mouse_move.pos_screen[i] = at[i];
    ASSERT_TRUE(core_harness_frame(&h, {move}));
    ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Pressed, Key::mouse_l)}));
    ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Released, Key::mouse_l)}));
  }
  void click(const char* name) {
    int32_t at[2];
    // `at` is uninitialised until centre() succeeds, so the ASSERT must return before click_at()
    // reads it.
    ASSERT_TRUE(centre(name, at)) << name << " is not on screen";
    click_at(at);
  }
  // Last frame drew this text somewhere.
  bool shows(const std::string& text) {
    const UI_Block_Array& blocks = app->ui.blocks_previous;
    // Index 0 is skipped because it stands for "no block", which is also how text_centre() reads a
    // parent of 0. The comparison covers the whole text by its stored length, so "Quarter" would
    // not match a block reading "Quarter size".
    for (uint32_t i = 1; i < blocks.count; i++) {
      const UI_Block& b = blocks.data[i];
      if (b.text && std::string(b.text, (size_t)b.text_length) == text) return true;
    }
    return false;
  }
  // The centre of the block holding the last frame's first text `text` (the
  // text itself takes no size); false when there is none.
  bool text_centre(const std::string& text, int32_t out[2]) {
    const UI_Block_Array& blocks = app->ui.blocks_previous;
    for (uint32_t i = 1; i < blocks.count; i++) {
      const UI_Block& b = blocks.data[i];
      if (!b.text || std::string(b.text, (size_t)b.text_length) != text || !b.parent) continue;
      // `parent` is an index into the same array, so the holder comes from the same frame as the
      // text it holds.
      const UI_Block& holder = blocks.data[b.parent];
      for (int k = 0; k < 2; k++) out[k] = (int32_t)(holder.final_position[k] + holder.final_size[k] / 2);
      return true;
    }
    return false;
  }
  // Frames until the modal layer is fully shown (it takes no input while fading).
  void settle() {
    std::string why;
    ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->editor.popups.opacity == 1; }, &why))
        << why;
    ASSERT_TRUE(core_harness_frame(&h));  // laid out at full opacity once
  }
  void open(K kind) {
    // Sets the popup directly rather than through a menu or shortcut. Whatever the popup reads,
    // such as popup_count or popup_track, has to be set before this call, because settle() already
    // builds it.
    app->open_popup = (int64_t)kind;
    settle();
  }
  // Stands for the user closing the window. One frame handles the request: either the program
  // quits and open_popup stays 0, or a question opens. settle() runs only in the second case,
  // since without a popup there is no layer to wait for.
  void close_window() {
    h.platform->quit_requested.store(true);
    ASSERT_TRUE(core_harness_frame(&h));
    if (app->open_popup != 0) settle();
  }
  // Sends the text as one event per byte, all in one frame, to whatever field has the focus. The
  // second frame lets the result be built before a test looks at it. The cast through uint8_t
  // stops bytes above 127 from being sign-extended, but a multi-byte character would still arrive
  // as several characters, so this suits plain ASCII.
  void type(const std::string& text) {
    std::vector<Platform_Event> events;
    for (char c : text) {
      Platform_Event e = event(Message_Text_Input);
      e.message.text_input.chr = (uint32_t)(uint8_t)c;
      events.push_back(e);
    }
    ASSERT_TRUE(core_harness_frame(&h, events));
    ASSERT_TRUE(core_harness_frame(&h));
  }
  void edit() {  // a new track: no clip, media or marker, yet work to lose
    action_queue_append(app, Action_Type::insert_track, action_params_none());
    ASSERT_TRUE(core_harness_frame(&h));
    // A fresh project counts one step, so more than one proves that the queued action has run and
    // that there is something to ask about.
    ASSERT_GT(h.steps(), 1);
  }
};

TEST_F(Popups, QuittingAFreshProjectAsksNothing) {
  close_window();
  EXPECT_TRUE(h.quit);
  EXPECT_EQ(app->open_popup, 0);
}

TEST_F(Popups, QuittingAfterATrackWasAddedAsksAndEscapeWithdraws) {
  edit();
  close_window();
  EXPECT_FALSE(h.quit);
  EXPECT_EQ(app->open_popup, (int64_t)K::quit);
  EXPECT_TRUE(shows("You have unsaved changes."));
  int32_t at[2];
  ASSERT_TRUE(centre("quit_discard", at));
  // the popup sits inside the main window
  EXPECT_GT(at[0], 0);
  EXPECT_LT(at[0], WIDTH);
  EXPECT_GT(at[1], 0);
  EXPECT_LT(at[1], HEIGHT);

  tap(Key::esc);
  EXPECT_EQ(app->open_popup, 0);
  EXPECT_FALSE(h.quit);
  std::string why;
  // Escape sets open_popup to 0 at once, yet the text is still built while the layer fades, so its
  // disappearance has to be waited for.
  EXPECT_TRUE(core_harness_frames_until(&h, [this] { return !shows("You have unsaved changes."); }, &why,
                                        30'000'000'000))
      << "fades out: " << why;

  // Withdrawing leaves the unsaved track in place, so closing the window asks the same question
  // again. The discard comes last because it really ends the program.
  close_window();
  click("quit_cancel");
  EXPECT_EQ(app->open_popup, 0);
  EXPECT_FALSE(h.quit);

  close_window();
  click("quit_discard");
  EXPECT_TRUE(h.quit) << "Don't save quits";
}

TEST_F(Popups, TheCloseButtonAndTheDimmerWithdrawTheQuit) {
  edit();
  // Both rounds share the one edit made above: a withdrawn quit changes nothing in the project, so
  // the second round is asked again.
  for (bool dimmer : {false, true}) {
    SCOPED_TRACE(dimmer ? "dimmer" : "close button");
    close_window();
    ASSERT_EQ(app->open_popup, (int64_t)K::quit);
    if (dimmer) {
      // Close to the window's top left corner, well away from the popup in the middle, so the
      // press lands on the dimmed area.
      int32_t corner[2] = {5, 5};
      click_at(corner);
    } else {
      click("popup_close");
    }
    EXPECT_EQ(app->open_popup, 0);
    EXPECT_FALSE(h.quit);
  }
}

TEST_F(Popups, YesNoConfirmations) {
  struct Case {
    const char* name;
    K kind;
    int64_t clips;       // remove-selection companions
    const char* second;  // the second line
  } cases[] = {
      {"new project", K::new_project, 0, "The current project will be cleared."},
      {"delete track", K::delete_track, 0, "Its clips will be deleted with it."},
      {"one clip", K::remove_selection, 1, "1 clip on the timeline will be removed as well."},
      {"three clips", K::remove_selection, 3, "3 clips on the timeline will be removed as well."},
  };
  edit();  // so that the new-project question is asked
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be set before open(), as the second line is worded from it: 1 gives "1 clip", 3 gives
    // "3 clips". The other kinds do not mention it and use 0.
    app->editor.popup_count = c.clips;
    open(c.kind);
    EXPECT_TRUE(shows(c.second));
    // a press on the dimmed area closes without "Yes"
    int64_t steps = h.steps();
    int32_t corner[2] = {5, HEIGHT - 5};
    click_at(corner);
    EXPECT_EQ(app->open_popup, 0);
    EXPECT_EQ(h.steps(), steps);
    open(c.kind);
    click("popup_no");
    EXPECT_EQ(app->open_popup, 0);
    EXPECT_EQ(h.steps(), steps);
  }
}

TEST_F(Popups, EnterAnswersYes) {
  Timeline_Document* t = app->project.timeline;
  edit();
  // Video and audio tracks are added up, so exactly one track fewer means that one was deleted and
  // none was created on the other side.
  int64_t tracks = t->video_track_count + t->audio_track_count;
  app->editor.popup_track = t->video_tracks[0];
  open(K::delete_track);
  tap(Key::enter);
  EXPECT_EQ(app->open_popup, 0);
  EXPECT_EQ(t->video_track_count + t->audio_track_count, tracks - 1);

  open(K::new_project);
  // The project still has unsaved work here, so the question stays open. On a fresh project the
  // same popup closes itself, as the end of this test shows.
  ASSERT_EQ(app->open_popup, (int64_t)K::new_project);
  click("popup_yes");
  EXPECT_EQ(app->open_popup, 0);
  EXPECT_EQ(h.steps(), 1) << "a fresh project";
  // a fresh project is cleared again without a question
  app->open_popup = (int64_t)K::new_project;
  // A single frame rather than open(): the popup answers itself in that frame, so settle() would
  // wait for a layer that never becomes fully shown.
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(app->open_popup, 0);
}

TEST_F(Popups, AHeldProjectLoadIsAnsweredInItsPopup) {
  edit();
  // This file is never created. The load is held back by the question and then cancelled, so
  // nothing tries to read it.
  std::string other = h.folder.path + "/other.tarno";
  ASSERT_TRUE(project_load_request_checked(app, other, false));
  ASSERT_EQ(app->open_popup, (int64_t)K::unsaved_changes);
  settle();
  EXPECT_TRUE(shows("Would you like to save them before opening the other project?"));
  click("quit_cancel");
  EXPECT_EQ(app->open_popup, 0);
  // Cancel has to drop the waiting load as well as close the popup.
  EXPECT_FALSE(app->project_actions.held_load);
  EXPECT_FALSE(h.quit);
}

// A failure recorded by the export shows its first line in the status bar
// at once; its popup waits for the open question, then shows the whole
// message, the hint and the detail, and "OK" closes it for good.
TEST_F(Popups, ARenderFailureIsToldInTheStatusBarThenInItsPopup) {
  edit();
  open(K::new_project);
  Render_Job* job = &app->export_state.job;
  // Two failures are recorded in a row and the first one is kept: the status text and the popup
  // lines checked below all belong to encoder_resolution, none to output_write.
  encoder_fail(job, Encoder_Failure::encoder_resolution, "libx264: 4100x2160 refused");
  encoder_fail(job, Encoder_Failure::output_write, "a later failure only goes to the log");
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(app->status_message.text, "Render failed: No H.264 encoder on this machine supports this resolution.");
  // The failure must not replace a question that is already open. Its popup appears in the frame
  // after that question has been answered.
  EXPECT_EQ(app->open_popup, (int64_t)K::new_project);
  click("popup_no");
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(app->open_popup, (int64_t)K::render_failed);
  settle();
  for (const char* line : {"Render failed", "No H.264 encoder on this machine supports this resolution.",
                           "Most H.264 encoders stop at 4096 pixels on either side.",
                           "Render as AV1, or lower the resolution.", "libx264: 4100x2160 refused"}) {
    EXPECT_TRUE(shows(line)) << line;
  }
  const UI_Block* frame = ui_block_by_id(&app->ui, main_id("popup_frame"));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->final_size[0], 640);
  int32_t ok[2];
  ASSERT_TRUE(centre("render_failed_ok", ok));
  // The button's centre lies above the frame's lower edge, so the frame has grown enough to hold
  // the message, the hint and the detail along with the button.
  EXPECT_LT(ok[1], frame->final_position[1] + frame->final_size[1]);
  click_at(ok);
  EXPECT_EQ(app->open_popup, 0);
  // A few more frames give a failure that was still pending the chance to open its popup again.
  ASSERT_TRUE(core_harness_frames(&h, 3));
  EXPECT_EQ(app->open_popup, 0) << "shown once";
  // Puts the job's cancel flag and result back to their empty values before the harness is
  // stopped.
  job->cancel.store(0);
  job->result = Render_Result{};
}

// Which rows a query finds, by label (the section title counts).
TEST(SettingsSearch, QueriesFindTheirRows) {
  struct Case {
    const char* query;
    // Expected labels in table order, since `found` is filled by walking settings_table(). "Mouse
    // zoom step" is listed twice for "zoom" because two rows carry that label.
    std::vector<std::string> labels;
  } cases[] = {
      {"zoom", {"Mouse zoom step", "Keyboard zoom step", "Mouse zoom step"}},
      {"keyb", {"Keyboard zoom step"}},
      {"keybind", {}},
      {"timeline snap", {"Snapping threshold"}},
      {"zzzz", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    // A negative score means that the row does not match. Rows without a label are left out, as
    // there is nothing to compare by name.
    for (const Setting_Desc& row : settings_table())
      if (*row.label && settings_search_score(row, c.query) >= 0) found.push_back(row.label);
    EXPECT_EQ(found, c.labels) << c.query;
  }
  // A looser query finds more rows; the one it names scores best.
  const Setting_Desc* best = nullptr;
  // Starting at -1 with a strict comparison means that a row without a match can never become the
  // best, and that the earlier row wins a tie: scores of -1, 3, 3 keep the second row.
  int64_t best_score = -1;
  for (const Setting_Desc& row : settings_table()) {
    int64_t score = *row.label ? settings_search_score(row, "snap") : -1;
    if (score > best_score) best = &row, best_score = score;
  }
  ASSERT_NE(best, nullptr);
  EXPECT_STREQ(best->label, "Snapping threshold");
  // The key bindings are not rows of the table, so their section has its own test for a query.
  // That is why "keybind" finds no row above and yet shows the section here.
  EXPECT_TRUE(settings_popup_shows_keybindings(""));
  EXPECT_TRUE(settings_popup_shows_keybindings("keyb"));
  EXPECT_TRUE(settings_popup_shows_keybindings("keybind"));
  EXPECT_FALSE(settings_popup_shows_keybindings("zoom"));
}

TEST(SettingsSearch, PopupSizeFollowsTheWindow) {
  // The size is in unscaled units. A 900x600 window gives 860x560, 40 less each way, while
  // 2400x1600 stops at 1170x800. 1800x1200 at scale 2 is first brought down to 900x600 and again
  // gives 860x560. A scale of 0 is treated as 1.
  struct Case {
    float w, h, scale, expected_w, expected_h;
  } cases[] = {{900, 600, 1, 860, 560}, {2400, 1600, 1, 1170, 800}, {900, 600, 0, 860, 560}, {1800, 1200, 2, 860, 560}};
  for (const Case& c : cases) {
    float size[2];
    settings_popup_size(c.w, c.h, c.scale, size);
    EXPECT_EQ(size[0], c.expected_w);
    EXPECT_EQ(size[1], c.expected_h);
  }
}

TEST_F(Popups, SettingsSectionsFollowTheSearch) {
  open(K::settings);
  // shows() asks whether a block was built, not whether it is inside the visible part of the list,
  // so titles further down count too. A click needs the row in view, which is why other tests
  // search for it first.
  for (const char* title : {"Interface", "Startup", "Playback", "Audio devices", "Shuttle controls", "Timeline",
                            "Monitor", "Autosave", "Export", "Cache", "New project defaults", "Proxy generation",
                            "Scripting", "Keybindings"})
    EXPECT_TRUE(shows(title)) << title;
  click("settings_search");
  type("zoom");
  EXPECT_TRUE(shows("Timeline"));
  EXPECT_TRUE(shows("Monitor"));
  EXPECT_TRUE(shows("Keyboard zoom step"));
  // A section's title goes away together with its last matching row. Timeline and Monitor stay
  // because they have zoom rows.
  EXPECT_FALSE(shows("Interface"));
  EXPECT_FALSE(shows("Keybindings"));
  EXPECT_FALSE(shows("Snapping threshold"));
}

TEST_F(Popups, TickingASettingReachesTheSettingsFile) {
  ASSERT_FALSE(app->config.disable_animations);
  // The first frame's settings snapshot is what later ones are compared with.
  ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->settings_snapshot.has_encoding; }));
  open(K::settings);
  const Setting_Desc* row = nullptr;
  // The key does three jobs: it identifies the row in the table, names the checkbox block that is
  // clicked, and is the name written to the settings file.
  for (const Setting_Desc& r : settings_table())
    if (std::string(r.key) == "disable_animations") row = &r;
  ASSERT_NE(row, nullptr);
  const UI_Block* box = ui_block_by_id(&app->ui, main_id("disable_animations"));
  ASSERT_NE(box, nullptr) << "the row's checkbox";
  click("disable_animations");
  EXPECT_TRUE(app->config.disable_animations);
  std::string why;
  // The record changes with the click, but the file is written some time later, so the test keeps
  // running frames until the text turns up. The search is literal, including the space after the
  // colon.
  EXPECT_TRUE(core_harness_frames_until(
      &h, [this] { return read_file(h.settings_path()).find("\"disable_animations\": true") != std::string::npos; },
      &why, 90'000'000'000))  // the thread-sanitizer build runs this too, slowly on a busy machine
      << why << "\n" << read_file(h.settings_path());
  tap(Key::esc);
  EXPECT_EQ(app->open_popup, 0);
}

// The update thread reads "Audio at speed" at every wake: each pick in the
// settings is stored while frames keep waking it (the thread-sanitizer build
// runs this too).
TEST_F(Popups, TheStretchModePickedInTheSettingsReachesTheRunningUpdateThread) {
  ASSERT_TRUE(app->timeline_thread_started);
  app->config.disable_animations = true;  // the combo's list opens at once
  open(K::settings);
  click("settings_search");
  type("Audio at speed");
  struct Row {
    const char* option;
    Playback_Stretch_Mode mode;
  } rows[] = {
      {"Varispeed (tape)", Playback_Stretch_Mode::varispeed},
      {"Speech", Playback_Stretch_Mode::speech},
      {"Spectral (music)", Playback_Stretch_Mode::spectral},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.option);
    click("playback_stretch_mode");
    int32_t at[2];
    // The option can be found only once the list is built. The lambda fills `at` in the same call
    // that ends the wait, so the position is from the latest frame.
    ASSERT_TRUE(core_harness_frames_until(&h, [&] { return text_centre(row.option, at); }));
    click_at(at);
    // The update thread reads this field while the test runs, so it is read through atomic_ref
    // here too. Mixing plain and atomic access to the same object while a reference is in use is
    // not allowed.
    EXPECT_EQ(std::atomic_ref(app->config.playback_stretch_mode).load(), row.mode);
    ASSERT_TRUE(core_harness_frames(&h, 3));
  }
}

// A stored code that is no interface language shows English and stays until
// a pick; a pick stores the code and the next frame loads its catalogue.
TEST_F(Popups, TheLanguageRowShowsTheStoredLanguageAndLoadsThePickedOne) {
  app->config.disable_animations = true;  // the combo's list opens at once
  app->config.language = "pt";
  open(K::settings);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_TRUE(shows("English"));
  EXPECT_EQ(app->config.language, "pt");
  // An empty code means that no catalogue is loaded and the built-in English texts are in use. For
  // the same reason the "English" row below expects "" although "en" is stored.
  EXPECT_STREQ(language_catalogue_code(), "");
  struct Row {
    const char* name;
    const char* code;
    const char* loaded;
  } rows[] = {{"Deutsch", "de", "de"}, {"English", "en", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Found by block name and not by label, so it still works in the second round, when the
    // interface is no longer in English.
    click("language");
    int32_t at[2];
    // The list holds every language, the field's own name included.
    ASSERT_TRUE(core_harness_frames_until(&h, [&] { return text_centre("한국어", at); }));
    // The wait above looks for a language that the closed field never shows here, so the list is
    // known to be open. The name picked also differs from the one in the field in both rounds, so
    // the first match is the list's item.
    ASSERT_TRUE(text_centre(row.name, at));
    click_at(at);
    EXPECT_EQ(app->config.language, row.code);
    ASSERT_TRUE(core_harness_frame(&h));
    EXPECT_STREQ(language_catalogue_code(), row.loaded);
  }
}

// The rows that draw their own controls: each takes room of its own, and an
// edit reaches the settings record at once and the settings file after.
TEST_F(Popups, TheSettingsRowsWithControlsOfTheirOwnEditTheRecordAndTheFile) {
  app->config.disable_animations = true;  // combo lists open at once
  ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->settings_snapshot.has_encoding; }));
  std::string why;
  // The audio output must be up before the device settings are changed, because the playback
  // device edit below also checks the name the audio side holds.
  ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->audio.output_ready.load(); }, &why,
                                        90'000'000'000))
      << why;
  // Three cache files, a text file and a folder in the general cache folder.
  std::filesystem::path cache = app->folders.media_cache;
  std::filesystem::create_directories(cache);
  // Each file holds 10 bytes, and the three cache files add up to the "30.0 B freed" expected
  // below. notes.txt has to survive because of its extension. The temporary stream closes at the
  // end of each statement, so the contents are written before the next step.
  for (const char* name : {"a.ifi", "b.ubr", "c.mw", "notes.txt"}) std::ofstream(cache / name) << "0123456789";
  std::filesystem::create_directories(cache / "folder.ifi");  // a folder is never deleted
  app->config.playback_device = "Unplugged box";
  app->config.proxy_location = Proxy_Location::custom;  // shows the Custom folder row
  // Matches none of the combo's items. The row shows a nearby item, "Quarter size", but the stored
  // 4000 must stay until the user picks something.
  app->config.proxy_long_edge = 4000;
  // Replaces the system dialog, which a test could not answer. Any kind other than a folder choice
  // is refused, so a Browse button asking for a file would leave proxy_dir unchanged and fail its
  // edit.
  app->project_actions.show_file_dialog = [](void*, const File_Dialog_Desc& d, std::string* path,
                                             std::vector<std::string>*) {
    if (d.kind != File_Dialog_Kind::pick_directory) return false;
    *path = "/tmp/picked proxies";
    return true;
  };
  open(K::settings);

  // Every control has height and none reaches into the next row.
  const char* controls[] = {"ui_scale", "language", "disable_vertical_value_drag", "Device list",
                            "playback_device", "recording_device", "General cache", "Project cache folder",
                            "Project cache", "new_project.video_width", "proxy_dir", "proxy_long_edge",
                            "proxy_codec", "proxy_quality"};
  // The names above are in order from top to bottom. Each control must start at or below the end
  // of the previous one: one at 100 with height 24 sets this to 124. The very low start lets the
  // first control pass.
  float bottom = -1e9f;
  for (const char* name : controls) {
    const UI_Block* b = ui_block_by_id(&app->ui, main_id(name));
    ASSERT_NE(b, nullptr) << name;
    EXPECT_GT(b->final_size[1], 0) << name;
    EXPECT_GE(b->final_position[1], bottom) << name << " overlaps the row above";
    bottom = b->final_position[1] + b->final_size[1];
  }
  EXPECT_TRUE(shows("Quarter size")) << "an edge that is no item";
  EXPECT_TRUE(shows("Unplugged box (unavailable)"));
  EXPECT_TRUE(shows("Open/save a project first"));
  EXPECT_TRUE(shows("Custom folder"));
  EXPECT_EQ(app->config.proxy_long_edge, 4000);

  auto pick = [&](const char* combo, const char* item) {
    click(combo);
    int32_t at[2];
    ASSERT_TRUE(core_harness_frames_until(&h, [&] { return text_centre(item, at); })) << item;
    click_at(at);
  };
  // Nothing clears the field between searches, so the click has to leave the old query ready to be
  // overwritten by the typed one.
  auto search = [&](const char* query) {
    click("settings_search");
    type(query);
  };
  // One edit: `act` works the controls, `stored` must hold a frame later, and `in_file` must turn
  // up in the settings file in the end. An empty `in_file` means that the edit changes no setting.
  // The functions capture locals of this test by reference, so the array must not outlive it.
  struct Edit {
    const char* query;  // brings the row into view
    std::function<void()> act;
    std::function<bool()> stored;
    const char* in_file;
  } edits[] = {
      {"Drag vertical", [&] { click("disable_vertical_value_drag"); },
       [&] { return !app->config.disable_vertical_value_drag; }, "\"disable_vertical_value_drag\": false"},
      {"Long edge", [&] { pick("proxy_long_edge", "Half size"); },
       [&] { return app->config.proxy_long_edge == -1; }, "\"proxy_long_edge\": -1"},
      {"Codec", [&] { pick("proxy_codec", "AV1"); },
       [&] { return app->config.proxy_codec == Encoder_Codec::av1; }, "\"proxy_codec\""},
      {"Resolution",
       [&] {
         click("new_project.video_width");
         type("1");  // below the range: the smallest width
         tap(Key::enter);
         click("new_project.video_height");
         type("720");
         tap(Key::enter);
       },
       [&] { return app->config.new_project.video_width == 2 && app->config.new_project.video_height == 720; },
       "\"video_height\": 720"},
      {"Custom folder",
       [&] {
         int32_t at[2];
         ASSERT_TRUE(text_centre("Browse", at));
         click_at(at);
       },
       [&] { return app->config.proxy_dir == "/tmp/picked proxies"; }, "\"proxy_dir\": \"/tmp/picked proxies\""},
      {"Playback device", [&] { pick("playback_device", "System default"); },
       [&] { return app->config.playback_device.empty() && app->audio.playback_device_name.empty(); },
       "\"playback_device\": \"\""},
      {"General cache", [&] { click("General cache"); },
       [&] {
         // rfind with position 0 tests how the text starts, so the message may go on after
         // "freed".
         return app->status_message.text.rfind("Cache cleared: 3 file(s), 30.0 B freed", 0) == 0 &&
                !std::filesystem::exists(cache / "a.ifi") && !std::filesystem::exists(cache / "c.mw") &&
                std::filesystem::exists(cache / "notes.txt") && std::filesystem::exists(cache / "folder.ifi");
       },
       ""},
      {"UI scale",
       [&] {
         // Last: a press on the track's far end makes the pending scale 4, and Apply
         // stores it, which quadruples every row.
         const UI_Block* track = ui_block_by_id(&app->ui, main_id("ui_scale"));
         ASSERT_NE(track, nullptr);
         // One less than the right edge, because position plus size is already outside: a track at
         // 200 with width 100 is pressed at 299.
         int32_t at[2] = {(int32_t)(track->final_position[0] + track->final_size[0] - 1),
                          (int32_t)(track->final_position[1] + track->final_size[1] / 2)};
         click_at(at);
         // The drag alone only sets a pending scale. What Apply stores is relative to the window's
         // backing scale, so the check multiplies the two: with a backing scale of 2 the record
         // holds 2 and the product is 4.
         ASSERT_TRUE(text_centre("Apply", at));
         click_at(at);
       },
       [&] { return std::fabs(app->config.ui_scale * h.platform->windows[0].backing_scale - 4) < 1e-3f; },
       "\"ui_scale\""},
  };
  // A never-saved project's cache cannot be cleared.
  search("Project cache");
  const UI_Block* clear = ui_block_by_id(&app->ui, main_id("Project cache"));
  ASSERT_NE(clear, nullptr);
  click("Project cache");
  EXPECT_EQ(app->status_message.text.rfind("Project cache", 0), std::string::npos);
  // Refresh takes a new device list and is offered again once it is in.
  search("Device list");
  // A name that no real device list contains marks the old list, so its absence proves that a new
  // one has arrived. An empty list is accepted as well, for machines without a playback device.
  app->audio.playback_devices = {{"Stale entry"}};
  click("Device list");
  EXPECT_TRUE(core_harness_frames_until(
      &h,
      [this] {
        // The state is tested first, so the list is read only when no refresh is under way.
        return app->audio.refresh_state.load() == Audio_Devices_Refresh::idle &&
               (app->audio.playback_devices.empty() || app->audio.playback_devices[0].name != "Stale entry");
      },
      &why, 90'000'000'000))
      << why;
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.query);
    search(e.query);
    e.act();
    ASSERT_TRUE(core_harness_frame(&h));
    EXPECT_TRUE(e.stored()) << app->status_message.text;
  }
  // A separate pass after all the edits: each text is looked for once everything has been changed,
  // so an edit undone by a later one would fail here.
  for (const Edit& e : edits) {
    if (!*e.in_file) continue;
    EXPECT_TRUE(core_harness_frames_until(
        &h, [&] { return read_file(h.settings_path()).find(e.in_file) != std::string::npos; }, &why,
        90'000'000'000))
        << e.in_file << "\n" << read_file(h.settings_path());
  }
}

TEST_F(Popups, PaletteMatches) {
  app->editor.focused_panel_type = Panel_Type::timeline;  // the marker action's panel
  struct Case {
    const char* query;
    const char* first;  // the best row's label; empty: no row
    bool setting;
  } cases[] = {
      {"insert marker", "Insert marker at playhead", false},
      {"snap", "Snapping threshold", true},
      {"zzzz", "", false},
  };
  for (const Case& c : cases) {
    // Action 0 asks for the full list of commands and settings. With an action's number, as at the
    // end of this test, the choices of that action are listed instead.
    std::vector<Palette_Candidate> rows = palette_candidates(app, 0, c.query);
    if (!*c.first) {
      EXPECT_TRUE(rows.empty()) << c.query;
      continue;
    }
    ASSERT_FALSE(rows.empty()) << c.query;
    bool found = false;
    // Label and kind must agree in the same row. A non-null `setting` marks a settings row, a null
    // one an action.
    for (const Palette_Candidate& r : rows) found |= r.label == c.first && (r.setting != nullptr) == c.setting;
    EXPECT_TRUE(found) << c.query << " offers " << c.first;
  }
  // An empty query lists actions in their order and no settings; hold actions never.
  std::vector<Palette_Candidate> all = palette_candidates(app, 0, "");
  ASSERT_FALSE(all.empty());
  for (size_t i = 0; i < all.size(); i++) {
    EXPECT_EQ(all[i].setting, nullptr);
    EXPECT_FALSE(all[i].info->hold);
    if (i > 0) {
      // Strictly rising numbers mean both that the order is kept and that no action is listed
      // twice.
      EXPECT_LT((int)all[i - 1].action, (int)all[i].action);
    }
  }
  // Without a selected keyframe no preset payload can be built: no choice is listed.
  EXPECT_TRUE(palette_candidates(app, (int64_t)Action_Type::keyframe_set_preset, "").empty());
}

TEST_F(Popups, PaletteRunsTheTypedCommand) {
  int64_t markers = app->project.document.marker_count;
  app->editor.focused_panel_type = Panel_Type::timeline;
  action_queue_append(app, Action_Type::toggle_command_palette, action_params_none());
  ASSERT_TRUE(core_harness_frames(&h, 3));
  ASSERT_EQ(app->open_popup, (int64_t)K::command_palette);
  EXPECT_TRUE(shows("Search commands & settings"));
  type("zzzz");
  EXPECT_TRUE(shows("No matching commands"));
  // One backspace for each of the four letters typed above. The field has the focus from the
  // moment the palette opens, so no click is needed.
  for (int i = 0; i < 4; i++) tap(Key::backspace);
  type("insert marker");
  tap(Key::enter);
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(app->open_popup, 0) << "the palette closes";
  EXPECT_EQ(app->project.document.marker_count, markers + 1);
}

TEST_F(Popups, PaletteChoiceModeAndEscape) {
  // Set before the popup is opened, so that the palette starts with this action's choices instead
  // of the full list. The first Escape then clears it, and only the second closes the palette.
  app->editor.popup_action = (int64_t)Action_Type::keyframe_set_preset;
  app->open_popup = (int64_t)K::command_palette;
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_TRUE(shows(app->actions[(int)Action_Type::keyframe_set_preset].titles[0])) << "the chip";
  EXPECT_TRUE(shows("No matching commands")) << "no keyframe is selected";
  tap(Key::esc);
  EXPECT_EQ(app->open_popup, (int64_t)K::command_palette) << "back to the full list";
  EXPECT_EQ(app->editor.popup_action, 0);
  tap(Key::esc);
  EXPECT_EQ(app->open_popup, 0);
}

TEST(Keymap, TitleOrderAndSearch) {
  EXPECT_TRUE(keymap_title_less("Add", "Add marker"));
  EXPECT_FALSE(keymap_title_less("Add marker", "Add"));
  EXPECT_TRUE(keymap_title_less("Undo", "a"));  // bytes: capitals first
  // A title must not be less than itself, as a sort's comparison function requires.
  EXPECT_FALSE(keymap_title_less("Same", "Same"));
}

TEST_F(Popups, BindingAChordInTheSettingsReachesTheKeyMapAndTheFile) {
  app->editor.focused_panel_type = Panel_Type::timeline;
  constexpr Action_Type A = Action_Type::insert_marker_at_playhead;
  Action_Info& info = app->actions[(int)A];
  ASSERT_GT(info.chord_count, 0);
  // A copy, not a reference: the slot is overwritten twice below, and the reset at the end is
  // compared with this value.
  Key_Chord original = info.chords[0];
  open(K::settings);
  click("settings_search");
  type("keyb");  // the bindings come into view
  click("keymap_search");
  type("insert marker at");
  // The id is made from the action, the slot number (0 is the Primary one) and the row's id.
  // centre() and click() take plain names, so the position is worked out by hand here.
  UI_ID cell = ui_keybind_cell_id((int32_t)A, 0, main_id("keymap_row"));
  const UI_Block* b = ui_block_by_id(&app->ui, cell);
  ASSERT_NE(b, nullptr) << "the Primary cell";
  int32_t at[2] = {(int32_t)(b->final_position[0] + b->final_size[0] / 2),
                   (int32_t)(b->final_position[1] + b->final_size[1] / 2)};
  click_at(at);
  EXPECT_NE(app->widgets.input.capture_id, 0) << "the cell listens";
  // Escape is a chord like any other while the slot listens; the popup stays.
  tap(Key::esc);
  EXPECT_EQ(app->widgets.input.capture_id, 0);
  EXPECT_EQ(app->open_popup, (int64_t)K::settings);
  EXPECT_EQ(info.chords[0], key_chord_make(0, Key::esc));
  // Looked up again because frames have run since, and the earlier pointer belongs to a layout
  // that has been replaced.
  b = ui_block_by_id(&app->ui, cell);
  ASSERT_NE(b, nullptr);
  at[0] = (int32_t)(b->final_position[0] + 4);  // clear of the slot's own buttons
  at[1] = (int32_t)(b->final_position[1] + b->final_size[1] / 2);
  click_at(at);
  ASSERT_NE(app->widgets.input.capture_id, 0);
  tap(Key::F8);
  EXPECT_EQ(info.chords[0], key_chord_make(0, Key::F8));
  EXPECT_TRUE(info.custom);
  std::string why;
  EXPECT_TRUE(core_harness_frames_until(
      &h, [this] { return read_file(h.settings_path()).find("\"F8\"") != std::string::npos; }, &why))
      << why;
  // F8 has ended the listening, so this Escape is not taken as a chord and closes the popup
  // instead.
  tap(Key::esc);
  ASSERT_EQ(app->open_popup, 0);
  ASSERT_TRUE(core_harness_frames(&h, 3));

  int64_t markers = app->project.document.marker_count;
  tap(Key::F8);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_EQ(app->project.document.marker_count, markers + 1) << "F8 adds a marker";
  // Shift is held across the whole tap of M so that the two arrive as one chord. The marker count
  // must stay as it was, since F8 has taken that chord's place.
  ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Pressed, Key::shift)}));
  tap(Key::M);
  ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Released, Key::shift)}));
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_EQ(app->project.document.marker_count, markers + 1) << "Shift+M no longer does";

  // The reset arrow brings the built-in chords back.
  open(K::settings);
  click("settings_search");
  type("keyb");
  click("keymap_search");
  type("insert marker at");
  // The reset button's id is derived from the cell's id, which depends on the action and slot and
  // not on the bound chord, so `cell` from the first visit is still right.
  const UI_Block* reset = ui_block_by_id(&app->ui, ui_keybind_reset_id(cell));
  ASSERT_NE(reset, nullptr);
  int32_t reset_at[2] = {(int32_t)(reset->final_position[0] + reset->final_size[0] / 2),
                         (int32_t)(reset->final_position[1] + reset->final_size[1] / 2)};
  click_at(reset_at);
  EXPECT_EQ(info.chords[0], original);
  EXPECT_FALSE(info.custom);
}

}  // namespace
