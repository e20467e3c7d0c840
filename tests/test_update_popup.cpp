// The update popup in the editor's frame, and the handler of its
// development-only command.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/dynamic/frontend/update_popup.h"
#include "src/dynamic/scripting/scripting.h"
#include "tests/core_harness.h"
#include "tests/http_loopback.h"

namespace {

// Runs the editor core frame by frame in a test harness and checks the update popup from the
// outside. The popup tests write the wanted state straight into the app's update record, open the
// popup, click its blocks with synthetic mouse events, and read back the record and the drawn
// texts. The command test calls the handler directly and compares the record with a table. The
// start test builds its own harness beside a loopback HTTP server and counts the requests.
constexpr uint64_t WINDOW = 0x7300;

// The name is hashed first, then mixed with the main window's id, so a lookup finds the block of
// that name in the main window.
UI_ID main_id(const char* name) {
  return ui_id_mix(ui_id_hash(name, (int64_t)std::strlen(name), (uint32_t)UI_ID_SEED), MAIN_WINDOW_UI_ID);
}

struct Update_Popup : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  // Points into the app's own state, so it is valid from SetUp until core_harness_stop.
  Update_Info* info = nullptr;

  void SetUp() override {
    core_harness_start(&h);
    core_harness_main_window(&h, WINDOW, 1280, 900);
    app = h.app();
    info = &app->update_info;
    std::string why;
    // The tests compare drawn text and block positions, so they start once the fonts are there.
    ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->fonts != nullptr; }, &why)) << why;
  }
  void TearDown() override { core_harness_stop(&h); }

  Platform_Event key(Key k, bool down) { return core_key_event(WINDOW, k, down); }
  // Waits for the fade to reach full opacity, then runs one more frame. In a loop the popup may
  // still be open from the last row, and that extra frame draws the state just stored. An ASSERT
  // that fails in here leaves this helper, not the calling test.
  void open() {
    app->open_popup = (int64_t)Popup_Kind::update;
    std::string why;
    ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->editor.popups.opacity == 1; }, &why)) << why;
    ASSERT_TRUE(core_harness_frame(&h));
  }
  // Matches a block's whole text, not a part of it, and returns the first hit or null. The search
  // starts at index 1, so slot 0 is not looked at. The pointer goes into the UI's block array: use
  // it before running another frame.
  const UI_Block* text_block(const std::string& text) {
    const UI_Block_Array& blocks = app->ui.blocks_previous;
    for (uint32_t i = 1; i < blocks.count; i++) {
      const UI_Block& b = blocks.data[i];
      if (b.text && std::string(b.text, (size_t)b.text_length) == text) return &b;
    }
    return nullptr;
  }
  bool shows(const std::string& text) { return text_block(text) != nullptr; }
  // Move, press and release go in as three separate frames, so the pointer is over the block
  // before the button goes down. The position comes from the last layout, so the block must have
  // been drawn already.
  void click(const char* name) {
    const UI_Block* b = ui_block_by_id(&app->ui, main_id(name));
    ASSERT_NE(b, nullptr) << name;
    Platform_Event move = core_window_event(Message_Mouse_Move, WINDOW);
    // Aims at the centre: a block at 100 with size 40 is hit at 120. Client and screen position
    // get the same value.
    for (int i = 0; i < 2; i++)
      move.message.mouse_move.pos_client[i] = move.message.mouse_move.pos_screen[i] =
          (int32_t)(b->final_position[i] + b->final_size[i] / 2);
    ASSERT_TRUE(core_harness_frame(&h, {move}));
    ASSERT_TRUE(core_harness_frame(&h, {key(Key::mouse_l, true)}));
    ASSERT_TRUE(core_harness_frame(&h, {key(Key::mouse_l, false)}));
  }
};

TEST_F(Update_Popup, TheActionButtonFollowsTheUpdate) {
  struct Row {
    // The first four fields are the input and the expected label. Terms decide what retry does: a
    // failed portable update goes back to available once they are accepted and stays failed
    // without them.
    Update_Status status;
    Install_Kind kind;
    bool terms;
    const char* label;
    // What a click leaves: the status, whether the popup is open, and the
    // install-at-quit flag.
    Update_Status after;
    bool open_after;
  } rows[] = {
      {Update_Status::failed, Install_Kind::portable, true, "Try again", Update_Status::available, true},
      {Update_Status::failed, Install_Kind::portable, false, "Try again", Update_Status::failed, true},
      {Update_Status::ready, Install_Kind::download_only, false, "Show the file", Update_Status::ready, true},
      {Update_Status::ready, Install_Kind::portable, false, "Restart and install", Update_Status::ready, true},
      {Update_Status::downloading, Install_Kind::portable, true, "Downloading 40%", Update_Status::downloading, true},
      {Update_Status::available, Install_Kind::download_only, false, "Download", Update_Status::available, true},
      {Update_Status::available, Install_Kind::portable, false, "Download and install", Update_Status::available, true},
      {Update_Status::idle, Install_Kind::portable, true, "Download and install", Update_Status::idle, true},
      {Update_Status::checking, Install_Kind::portable, true, "Download and install", Update_Status::checking, true},
  };
  for (const Row& r : rows) {
    // Rows share one app, and a click can change the status (the first row leaves available), so
    // each row stores the whole input again.
    info->status.store(r.status);
    info->install_kind = r.kind;
    info->terms_accepted = r.terms;
    info->size = 1000;
    // 400 of 1000 gives the 40% in the downloading row's label.
    info->progress.store(400);
    open();
    EXPECT_TRUE(shows(r.label)) << r.label;
    click("update_action");
    EXPECT_EQ(info->status.load(), r.after) << r.label << " terms " << r.terms;
    EXPECT_EQ(app->open_popup == (int64_t)Popup_Kind::update, r.open_after) << r.label;
    // The ready rows have the terms not accepted, so no click here may arm the install.
    EXPECT_FALSE(info->install_at_quit) << r.label;
  }
  // With a size below 1 the download shows 0%.
  info->status.store(Update_Status::downloading);
  // Progress still holds 400 from the loop, so the 0% comes from the size.
  info->size = 0;
  open();
  EXPECT_TRUE(shows("Downloading 0%"));
}

TEST_F(Update_Popup, RestartAndInstallQuitsThroughTheInstallWhichRefusesAFolderWithoutTheMarker) {
  info->status.store(Update_Status::ready);
  info->install_kind = Install_Kind::portable;
  // With the terms accepted the same button starts the quit, unlike the ready row in the table
  // above.
  info->terms_accepted = true;
  open();
  click("update_action");
  ASSERT_TRUE(core_harness_frames(&h, 3));
  // The test program's folder is no release install folder: the quit is
  // withdrawn and the popup shows why.
  EXPECT_FALSE(h.quit);
  EXPECT_EQ(info->status.load(), Update_Status::failed);
  EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::update);
  // More frames, so that the drawn blocks show the failed state.
  ASSERT_TRUE(core_harness_frames(&h, 3));
  EXPECT_TRUE(shows("Try again"));
  EXPECT_NE(text_block("You can also"), nullptr);
}

TEST_F(Update_Popup, LaterClosesAndTheTermsBoxIsTheRecords) {
  info->status.store(Update_Status::available);
  open();
  EXPECT_FALSE(info->terms_accepted);
  // The box writes the record at once; closing with Later does not take it back.
  click("update_terms");
  EXPECT_TRUE(info->terms_accepted);
  click("update_later");
  EXPECT_EQ(app->open_popup, 0);
  EXPECT_TRUE(info->terms_accepted);
}

TEST_F(Update_Popup, TheChangelogIsDrawnAsHeadingsItemsAndParagraphs) {
  info->status.store(Update_Status::available);
  // Headings lose their marks, the carriage return and a trailing colon. A dash needs a space
  // after it to make an item, so "-word" stays a paragraph with its dash.
  info->changelog = "# Tarno 0.7.0:\r\n## Fixes:\n- top item\n  - inner item\n-word\nplain line\n\nx\n";
  open();
  EXPECT_TRUE(shows("Tarno 0.7.0"));
  EXPECT_FALSE(shows("Tarno 0.7.0:"));
  EXPECT_TRUE(shows("Fixes"));
  EXPECT_TRUE(shows("-word"));
  EXPECT_TRUE(shows("plain line"));
  EXPECT_TRUE(shows("x"));
  const UI_Block* top = text_block("top item");
  const UI_Block* inner = text_block("inner item");
  ASSERT_NE(top, nullptr);
  ASSERT_NE(inner, nullptr);
  // One level of nesting (two spaces) moves the text 18 to the right.
  EXPECT_NEAR(inner->final_position[0] - top->final_position[0], 18, 0.5);
}

TEST_F(Update_Popup, TheCommandIsHiddenAndItsHandlerSetsWhatThePopupShows) {
  Script_Text out;
  // As a shipped editor answers: the test builds serve the development rows.
  bool development = app->script_ctx.development_commands;
  app->script_ctx.development_commands = false;
  EXPECT_FALSE(script_command_run(&app->script_ctx, "update.popup", Script_Params::object(), &out));
  EXPECT_NE(out.find("unknown_method"), std::string::npos) << out;
  // The reply is JSON text, so the quotes around the name arrive with a backslash before them.
  EXPECT_NE(out.find("No command has the name \\\"update.popup\\\""), std::string::npos) << out;
  app->script_ctx.development_commands = development;

  struct Case {
    const char* params;
    const char* error;  // null: success
    // From here on, the fields are the record's expected values after the call. Percent is clamped
    // (150 gives 100, -5 gives 0), and a failure without a reason clears the old message.
    Update_Status status;
    // The install kind is handled before the step: a bad kind changes nothing, while a bad step
    // leaves the new kind in place.
    Install_Kind kind;
    int64_t progress;
    const char* message;
  } cases[] = {
      {"{}", nullptr, Update_Status::idle, Install_Kind::installed, 0, "old"},
      {R"({"step": "downloading", "percent": 150})", nullptr, Update_Status::downloading, Install_Kind::installed, 100, "old"},
      {R"({"step": "downloading", "percent": -5})", nullptr, Update_Status::downloading, Install_Kind::installed, 0, "old"},
      {R"({"step": "downloading"})", nullptr, Update_Status::downloading, Install_Kind::installed, 0, "old"},
      {R"({"step": "failed"})", nullptr, Update_Status::failed, Install_Kind::installed, 0, ""},
      {R"({"step": "failed", "reason": "disk full"})", nullptr, Update_Status::failed, Install_Kind::installed, 0, "disk full"},
      {R"({"install_kind": "Portable", "step": "ready"})", "No install kind has the name \"Portable\"", Update_Status::idle,
       Install_Kind::installed, 0, "old"},
      {R"({"install_kind": "portable", "step": "paused"})", "No step has the name \"paused\"", Update_Status::idle,
       Install_Kind::portable, 0, "old"},
      {R"({"step": "offer", "version": "0.9.0"})", nullptr, Update_Status::available, Install_Kind::installed, 0, "old"},
  };
  for (const Case& c : cases) {
    info->status.store(Update_Status::idle);
    info->install_kind = Install_Kind::installed;
    info->size = 0;
    info->progress.store(0);
    info->message = "old";
    // Closed beforehand, so an open popup afterwards is this call's doing.
    app->open_popup = 0;
    Script_Text reply;
    Script_Error e = script_cmd_update_popup(&app->script_ctx, Script_Params::parse(c.params), &reply);
    EXPECT_EQ(e.failed, c.error != nullptr) << c.params;
    if (c.error) {
      EXPECT_STREQ(e.code, "bad_params");
      EXPECT_EQ(e.message, c.error);
      EXPECT_EQ(app->open_popup, 0);
    } else {
      EXPECT_EQ(reply, "true");
      EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::update);
    }
    EXPECT_EQ(info->status.load(), c.status) << c.params;
    EXPECT_EQ(info->install_kind, c.kind) << c.params;
    EXPECT_EQ(info->progress.load(), c.progress) << c.params;
    EXPECT_EQ(info->message, c.message) << c.params;
    if (c.status == Update_Status::downloading) {
      // A size of 100 makes the progress value equal to the percentage.
      EXPECT_EQ(info->size, 100) << c.params;
    }
  }
  // The loop does not reset the version, so this reads what the last row set.
  EXPECT_EQ(info->version, "0.9.0");
}

// The start asks the feed once, on a worker, unless the setting is off.
TEST(Update_Start, TheCheckRunsOnlyWhenTheSettingAllowsIt) {
  for (bool disabled : {true, false}) {
    Http_Loopback server;
    server.route("/releases/tarno.json", {200, R"({"versions": []})", "", false});
    Core_Harness h;
    Core_Harness_Options options;
    options.update_check = true;
    options.update_feed_url = server.url("/releases/tarno.json");
    options.settings_text = disabled ? R"({"disable_update_check": true})" : "{}";
    core_harness_start(&h, options);
    Update_Info* info = &h.app()->update_info;
    std::string why;
    // With the setting off the condition holds at once; otherwise it waits for the worker's answer
    // to move the status on from checking.
    bool settled = core_harness_frames_until(
        &h, [&] { return disabled || info->status.load() != Update_Status::checking; }, &why);
    EXPECT_TRUE(settled) << why;
    EXPECT_EQ(server.requests.load(), disabled ? 0 : 1);
    // An empty version list ends like no check at all: idle, with no message.
    EXPECT_EQ(info->status.load(), Update_Status::idle);
    EXPECT_EQ(info->message, "");
    core_harness_stop(&h);
  }
}

}  // namespace
