// An idle editor costs nothing: with every panel open over a project with
// media and clips, once start-up settles and nothing plays or loads, the
// frames paced as the application thread paces them stop, and no panel
// asks for another one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend/tiling.h"
#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t MAIN = 0x7500, FLOATING = 0x7501;
constexpr int64_t SECOND = 1'000'000'000;

// With the Null backend, or on the real one (lavapipe), where the frames at
// the playhead become ready and the monitor is composed.
struct EditorIdle : ::testing::TestWithParam<bool> {
  Core_Harness h;
  App_State* app = nullptr;

  void SetUp() override {
    Core_Harness_Options options;
    options.graphics = GetParam();
    core_harness_start(&h, options);
    app = h.app();
    core_harness_main_window(&h, MAIN, 1920, 1080);
    Panel_Window_Services& s = app->editor.docking.services;
    s.user = app;
    s.open = [](void* user, UI_ID id, float width, float height, float x, float y) {
      return core_input_window_open((App_State*)user, FLOATING, id, width, height, x, y);
    };
    s.close = [](void* user, Window_Handle window) {
      if (Input_Window* w = input_window_find(&((App_State*)user)->input_windows, window)) {
        w->destroy_in_this_frame = true;
      }
    };
    s.move = nullptr;
    std::string why;
    ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->fonts != nullptr; }, &why)) << why;
  }
  void TearDown() override { core_harness_stop(&h); }

  // Every panel kind open, the Meters in a floating window, a picture and a
  // clip in the project, a coloured clip selected for the Effects panel.
  void open_everything() {
    std::string png = h.folder.path + "/blue.png";
    std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0x3366CC:s=64x48 -frames:v 1 '" +
                          png + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Asset_Hash hash{};
    ASSERT_NE(core_harness_load_media(&h, png, &hash), nullptr);
    Panel_Handle meters = 0;
    for (Panel_Type type : {Panel_Type::media, Panel_Type::monitor, Panel_Type::inspector, Panel_Type::timeline,
                            Panel_Type::meters, Panel_Type::render, Panel_Type::effects}) {
      Panel_Handle p = panel_open(app, type);
      ASSERT_NE(p, 0u) << (int)type;
      if (type == Panel_Type::meters) meters = p;
      ASSERT_TRUE(core_harness_frames(&h, 1));
    }
    uint64_t leaf = tile_of_panel(&app->tiles, meters);
    ASSERT_TRUE(leaf && panel_window_request(app, meters, app->tiles.nodes[leaf].id, 600, 200));
    Timeline_Document* doc = app->project.timeline;
    Media_Place_Stream stream{};
    stream.type = Clip_Type::image;
    stream.stream_index = 0;
    media_place_streams(doc, hash, &stream, 1, 0, -1, 0);
    Clip* colour = media_init_color_clip(doc, doc->video_tracks[0], 10 * SECOND);
    ASSERT_NE(colour, nullptr);
    clip_select(doc, colour);
    doc->timeline_revision++;
    ASSERT_TRUE(core_harness_frames(&h, 2));
  }
};

TEST_P(EditorIdle, EveryPanelOpenAsksForNoFrameOnceSettled) {
  open_everything();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(core_harness_settle(&h, 2 * SECOND, 90 * SECOND)) << "the editor never went idle";
  // On the real backend the picture at the playhead arrived and was composed
  // before the editor went to sleep.
  if (GetParam()) {
    EXPECT_TRUE(app->frame_ready);
    EXPECT_NE(app->composition_target_published, GFX_TEXTURE_NONE);
  }
  EXPECT_EQ(app->editor.docking.window_count, 1);
  uint64_t before = h.platform->frame_count;
  EXPECT_EQ(core_harness_paced_frames(&h, 10 * SECOND), 0);
  EXPECT_EQ(h.platform->frame_count, before);

  // A redraw asked of a sleeping editor costs one frame, after which it
  // sleeps again: the count above is of frames that would have run.
  platform_request_redraw(h.platform.get());
  EXPECT_EQ(core_harness_paced_frames(&h, SECOND), 1);
  // Input wakes it as the event pump does, and it goes idle again.
  Platform_Event move = core_window_event(Message_Mouse_Move, MAIN);
  move.message.mouse_move.pos_client[0] = move.message.mouse_move.pos_screen[0] = 900;
  move.message.mouse_move.pos_client[1] = move.message.mouse_move.pos_screen[1] = 500;
  ASSERT_TRUE(core_harness_frame(&h, {move}));
  EXPECT_GT(core_harness_paced_frames(&h, SECOND / 2), 0);
  EXPECT_TRUE(core_harness_settle(&h, 2 * SECOND, 30 * SECOND));
}

INSTANTIATE_TEST_SUITE_P(Backends, EditorIdle, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Gpu" : "Null"; });

}  // namespace
