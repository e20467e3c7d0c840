// Video playback in the running editor: a clip of a real file on the
// timeline, the update thread's decode requests, the application thread's
// lookup at the playhead and the composed picture, on the Vulkan backend
// (lavapipe).

#include <gtest/gtest.h>

#include <sys/stat.h>


#include "src/dynamic/main.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/core_video_fixture.h"
#include "tests/png_stripes.h"

namespace {

// A running core with a 4 s counter clip at the start of the first video
// track and the playhead on frame 47 (30 fps).
struct Playback : testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  Media_File* m = nullptr;
  Track_Handle track = 0;
  int64_t t = (47 * 1'000'000'000LL + 29) / 30;
  int64_t pts47 = 0;

  void SetUp() override {
    Core_Harness_Options options;
    options.graphics = true;
    Asset_Hash hash = 0;
    m = core_harness_start_with_counter_clip(&h, "playback.mp4", options, &hash);
    app = h.app();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->streams[0].video, nullptr);
    Timeline_Document* doc = app->project.timeline;
    track = doc->video_tracks[0];
    Clip* clip = media_init_clip(doc, hash, Clip_Type::video, m->streams[0].index, track);
    ASSERT_NE(clip, nullptr);
    clip->timeline_start = 0;
    clip->track_begin_ts = 0;
    clip->track_end_ts = 4 * 1'000'000'000LL;
    doc->timeline_revision++;
    // its frame index: the stream tasks build it once a clip uses the file
    auto indexed = [&] { return m->streams[0].gradient && m->streams[0].gradient->intraframe_ready.load(); };
    ASSERT_TRUE(core_harness_frames_until(&h, indexed));
    doc->playhead.store(t);
    const Video_Frame_Index& index = m->streams[0].gradient->index;
    pts47 = index.frames[(size_t)index.start_index + 47].pts;
    auto shown = [&] {
      auto it = app->clip_textures.lanes.find(track);
      return app->frame_ready && app->frame_time == t && app->frame_elements.count == 1 &&
             it != app->clip_textures.lanes.end() && it->second.pts == pts47;
    };
    ASSERT_TRUE(core_harness_frames_until(&h, shown));
  }
  void TearDown() override { core_harness_stop(&h); }
};

TEST_F(Playback, TheTrackUnderThePlayheadShowsTheFrameAtItsTime) {
  EXPECT_NE(app->clip_textures.lanes[track].texture, GFX_TEXTURE_NONE);
  EXPECT_EQ(app->clip_textures.lanes[track].media, m);
  EXPECT_EQ(app->frame_elements.elements[0].key_pts, pts47);
  EXPECT_EQ(track_get(app->project.timeline, track)->shown_frame_ns, t);
  // the viewport composition draws it, filling the sequence frame
  ASSERT_EQ(app->viewport_layers.layer_count, 1);
  const GFX_Composite_Layer& layer = app->viewport_layers.layers[0];
  EXPECT_EQ(layer.texture, app->clip_textures.lanes[track].texture);
  EXPECT_FLOAT_EQ(layer.size[0], (float)app->project.timeline->master_video_size_x);
  EXPECT_FLOAT_EQ(layer.size[1], (float)app->project.timeline->master_video_size_y);
  EXPECT_EQ(app->render_parameters.viewport_composite_request.layers, app->viewport_layers.layers);
  EXPECT_EQ(app->render_parameters.viewport_composite_request.layer_count, 1);
}

// A screenshot asked for over the script server is the composed picture at
// the playhead: the file shows frame 47's stripes (bit k of the frame
// number white in stripe k of the top rows).
TEST_F(Playback, AScreenshotOfThePlayheadShowsThatFrame) {
  EXPECT_EQ(core_script_run(&h, "screenshot.start"), nlohmann::json::parse(R"({"result":true})"));
  EXPECT_EQ(core_script_run(&h, "screenshot.start"),
            nlohmann::json::parse(R"({"error":{"code":"not_ready","message":"A screenshot is in progress"}})"));
  nlohmann::json status;
  auto written = [&] {
    status = core_script_run(&h, "screenshot.status")["result"];
    return status["busy"] == false;
  };
  ASSERT_TRUE(core_harness_frames_until(&h, written));
  ASSERT_EQ(status["paths"].size(), 1u) << status.dump();
  std::string path = status["paths"][0];
  EXPECT_NE(path.find("/screenshots/untitled_00-00-01-17.png"), std::string::npos) << path;  // 47 = 1 s + 17
  EXPECT_EQ(app->status_message.text, "Screenshot saved: " + path);

  Png_Pixels png = png_read(path);
  ASSERT_FALSE(png.rgba.empty()) << path;
  Timeline_Document* doc = app->project.timeline;
  EXPECT_EQ(png.width, doc->master_video_size_x);
  EXPECT_EQ(png.height, doc->master_video_size_y);
  EXPECT_EQ(png_stripe_code(png), 47);
}

}  // namespace
