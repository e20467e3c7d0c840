// The audio setting the settings popup changes under the running update
// thread: the thread reads it at every wake, so the popup's store must be
// atomic (the thread-sanitizer build runs this test too).

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "src/dynamic/frontend/settings_popup.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t WINDOW = 0x7300;  // the stand-in system window's handle
constexpr int32_t WIDTH = 1280, HEIGHT = 800;

UI_ID main_id(const char* name) {
  return ui_id_mix(ui_id_hash(name, (int64_t)std::strlen(name), (uint32_t)UI_ID_SEED), MAIN_WINDOW_UI_ID);
}

struct Audio_Settings : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;

  void SetUp() override {
    core_harness_start(&h);
    core_harness_main_window(&h, WINDOW, WIDTH, HEIGHT);
    app = h.app();
    std::string why;
    ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->fonts != nullptr; }, &why)) << why;
    app->config.disable_animations = true;  // the combo's list opens at once
  }
  void TearDown() override { core_harness_stop(&h); }

  // The centre of the last frame's block `id`, or of the block holding the
  // first text `text` (the text itself takes no size); false when there is none.
  bool centre(const std::string& text, UI_ID id, int32_t out[2]) {
    const UI_Block_Array& blocks = app->ui.blocks_previous;
    for (uint32_t i = 1; i < blocks.count; i++) {
      const UI_Block* b = &blocks.data[i];
      bool match = id ? b->id == id : b->text && std::string(b->text, (size_t)b->text_length) == text;
      if (!match) continue;
      if (!id && b->parent) b = &blocks.data[b->parent];
      if (b->final_size[0] <= 0) continue;
      for (int k = 0; k < 2; k++) out[k] = (int32_t)(b->final_position[k] + b->final_size[k] / 2);
      return true;
    }
    return false;
  }
  void click(const std::string& text, UI_ID id = 0) {
    int32_t at[2];
    ASSERT_TRUE(core_harness_frames_until(&h, [&] { return centre(text, id, at); })) << text << " is not on screen";
    Platform_Event move = core_window_event(Message_Mouse_Move, WINDOW);
    for (int i = 0; i < 2; i++) move.message.mouse_move.pos_client[i] = move.message.mouse_move.pos_screen[i] = at[i];
    ASSERT_TRUE(core_harness_frame(&h, {move}));
    ASSERT_TRUE(core_harness_frame(&h, {core_key_event(WINDOW, Key::mouse_l, true)}));
    ASSERT_TRUE(core_harness_frame(&h, {core_key_event(WINDOW, Key::mouse_l, false)}));
    ASSERT_TRUE(core_harness_frame(&h));
  }
};

// Each pick of "Audio at speed" is stored while frames keep waking the
// update thread that reads it.
TEST_F(Audio_Settings, TheStretchModePickedInThePopupReachesTheRunningUpdateThread) {
  app->open_popup = (int64_t)Popup_Kind::settings;
  std::string why;
  ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->editor.popups.opacity == 1; }, &why)) << why;
  ASSERT_TRUE(core_harness_frame(&h));
  ASSERT_TRUE(app->timeline_thread_started);
  UI_ID combo = main_id("playback_stretch_mode");
  struct Row {
    const char* option;
    Playback_Stretch_Mode mode;
  } rows[] = {
      {"Varispeed (tape)", Playback_Stretch_Mode::varispeed},
      {"Speech", Playback_Stretch_Mode::speech},
      {"Spectral (music)", Playback_Stretch_Mode::spectral},
  };
  // "Audio at speed" sits below the fold: the search brings it up
  click("", main_id("settings_search"));
  std::vector<Platform_Event> typed;
  for (char c : std::string("Audio at speed")) {
    Platform_Event e = core_window_event(Message_Text_Input, WINDOW);
    e.message.text_input.chr = (uint32_t)(uint8_t)c;
    typed.push_back(e);
  }
  ASSERT_TRUE(core_harness_frame(&h, typed));
  ASSERT_TRUE(core_harness_frame(&h));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.option);
    click("", combo);
    click(row.option);
    EXPECT_EQ(std::atomic_ref(app->config.playback_stretch_mode).load(), row.mode);
    ASSERT_TRUE(core_harness_frames(&h, 3));
  }
}

}  // namespace
