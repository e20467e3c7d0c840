// render.settings.get and render.settings.set on the running core: the
// settings record, the writes with their limits and one undo step, and the
// refusals, each with its code and message, changing nothing.

#include <gtest/gtest.h>

#include <string>

#include "src/dynamic/main.h"
#include "tests/core_harness.h"

namespace {

using nlohmann::json;

// Drives the render settings commands through a running core, one fresh core for each test. SetUp
// starts it and waits for the encoder probe, then writes a known frame size and rate, since the
// bitrate limit depends on them. The tests write with set, read back with get, and watch the
// harness's step count to see what reached the undo history. Cases within a test share one core,
// so each starts from the settings the previous one left.
struct RenderSettings : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;

  void SetUp() override {
    Core_Harness_Options options;
    options.encoder_probe = true;
    core_harness_start(&h, options);
    app = h.app();
    std::string why;
    // Refusals about encoders depend on the probe's result, so no test may begin before it is
    // done. A failed wait ends SetUp here; the test body is then skipped, but TearDown still stops
    // the core.
    ASSERT_TRUE(core_harness_frames_until(&h, [&] { return app->export_state.encoder_probe_done.load(); }, &why,
                                          120'000'000'000))
        << why;
    Timeline_Document* t = app->project.timeline;
    t->master_video_size_x = 1920;
    t->master_video_size_y = 1080;
    t->sequence_timebase = 30;
  }
  void TearDown() override { core_harness_stop(&h); }

  json get() { return core_script_run(&h, "render.settings.get")["result"]; }
  // Returns the whole reply, unlike get, because the refusal test compares the error object.
  json set(const std::string& params) { return core_script_run(&h, "render.settings.set", params); }
};

TEST_F(RenderSettings, GetShowsTheNewProjectsSettings) {
  json s = get();
  EXPECT_EQ(s["codec"], "h264");
  EXPECT_EQ(s["bit_depth"], "eight");
  EXPECT_EQ(s["preset"], "balanced");
  EXPECT_EQ(s["custom"], false);
  EXPECT_EQ(s["encoder"], "auto");
  EXPECT_EQ(s["rate_method"], "capped_crf");
  EXPECT_EQ(s["quality_qp"], 23);
  EXPECT_EQ(s["advanced"]["speed"], "balanced");
  EXPECT_EQ(s["advanced"]["keyframe_seconds"], 2);
  EXPECT_EQ(s["advanced"]["multipass"], "off");
  EXPECT_EQ(s["begin_frame_set"], false);
  EXPECT_EQ(s["overwrite"], false);
}

TEST_F(RenderSettings, WritesWithLimitsAndOneStep) {
  int64_t steps = h.steps();
  // Empty parameters are accepted and still store a step, although they name no setting.
  json r = set("{}");
  ASSERT_TRUE(r.contains("result")) << r.dump();
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Encoder setting changed");

  // A codec change re-applies a preset that still holds.
  r = set(R"({"codec":"av1"})")["result"];
  // The settings are not custom yet, so the balanced preset is applied again for the new codec and
  // the QP goes from 23 to 30.
  EXPECT_EQ(r["quality_qp"], 30);
  struct Case {
    const char* params;
    const char* field;
    json want;
  } cases[] = {
      {R"({"quality_qp":70})", "quality_qp", 63},
      {R"({"quality_qp":0})", "quality_qp", 1},
      {R"({"audio_bitrate":1000})", "audio_bitrate", 64000},
      {R"({"video_bitrate":0})", "video_bitrate", (int64_t)(1920.0 * 1080 * 30 * (double)0.01f)},
      {R"({"keyframe_seconds":45})", "advanced", nullptr},
      {R"({"speed":"fast"})", "advanced", nullptr},
      {R"({"rate_method":"crf","quality_qp":40})", "rate_method", "crf"},
      {R"({"bit_depth":"ten"})", "bit_depth", "ten"},
      {R"({"overwrite":true})", "overwrite", true},
  };
  // The cases build on each other and run under AV1, whose QP range explains the clamp from 70 to
  // 63. The lowest bitrate is 1920 * 1080 * 30 * 0.01f, which is just under 622080 and truncates
  // to 622079.
  for (const Case& c : cases) {
    json got = set(c.params);
    ASSERT_TRUE(got.contains("result")) << c.params << " " << got.dump();
    // A null want marks a setting nested under "advanced"; those are checked after the loop.
    if (!c.want.is_null()) {
      EXPECT_EQ(got["result"][c.field], c.want) << c.params;
    }
  }
  json s = get();
  EXPECT_EQ(s["advanced"]["keyframe_seconds"], 30);
  EXPECT_EQ(s["advanced"]["speed"], "fast");
  EXPECT_EQ(s["custom"], true);
  EXPECT_EQ(app->export_state.overwrite, true);
  // Back to H.264 with custom settings: the QP is only clamped.
  set(R"({"quality_qp":60})");
  // A QP of 60 is valid for AV1 but above the H.264 limit, so it becomes 51 instead of returning
  // to the preset's 23.
  EXPECT_EQ(set(R"({"codec":"h264"})")["result"]["quality_qp"], 51);
  // A preset rewrites the rate method, QP and advanced settings.
  r = set(R"({"preset":"max_quality"})")["result"];
  EXPECT_EQ(r["quality_qp"], 18);
  EXPECT_EQ(r["rate_method"], "crf");
  EXPECT_EQ(r["custom"], false);
  EXPECT_EQ(r["advanced"]["lookahead_frames"], 32);

  // The range: a begin past the set end frees the end; -1 frees a bound.
  set(R"({"end_frame":50})");
  r = set(R"({"begin_frame":100})")["result"];
  EXPECT_EQ(r["begin_frame"], 100);
  EXPECT_EQ(r["begin_frame_set"], true);
  EXPECT_EQ(r["end_frame_set"], false);
  r = set(R"({"begin_frame":-1})")["result"];
  EXPECT_EQ(r["begin_frame_set"], false);
  EXPECT_EQ(r["begin_frame"], 0);
}

TEST_F(RenderSettings, RefusalsChangeNothing) {
  set(R"({"codec":"h264","encoder":"auto"})");
  struct Case {
    const char* params;
    const char* code;
    const char* message;
  } cases[] = {
      {R"({"codec":"H264"})", "bad_params", R"(The parameter "codec" must be one of ["h264", "av1", "prores"])"},
      {R"({"multipass":"half"})", "bad_params",
       R"(The parameter "multipass" must be one of ["off", "quarter_res", "full_res"])"},
      {R"({"encoder":"nvenc"})", "not_allowed", R"(The encoder "nvenc" cannot encode "h264" on this computer)"},
      {R"({"codec":"prores","rate_method":"crf"})", "not_allowed",
       "ProRes has no rate control. Its profile sets the size"},
      {R"({"codec":"av1","rate_method":"cbr"})", "not_allowed",
       R"(The encoder SVT-AV1 (Software) cannot use the rate method "cbr". It can use "cqp", "crf", "capped_crf", "abr")"},
      {R"({"two_pass":true,"preset":"fast"})", "not_allowed", R"(Two passes need the rate method "abr")"},
      {R"({"two_pass":true,"rate_method":"abr"})", "not_allowed", "The encoder x264 (Software) cannot do two passes"},
      {R"({"codec":"av1","spatial_aq":false})", "not_allowed",
       R"(The encoder SVT-AV1 (Software) does not use the setting "spatial_aq")"},
      {R"({"codec":"av1","b_frame_count":2})", "not_allowed",
       R"(The encoder SVT-AV1 (Software) does not use the setting "b_frame_count")"},
  };
  json before = get();
  int64_t steps = h.steps();
  for (const Case& c : cases) {
    json r = set(c.params);
    EXPECT_EQ(r, (json{{"error", {{"code", c.code}, {"message", c.message}}}})) << c.params;
    // Checked after every case because some pair a valid codec change with a refused setting, and
    // the codec must not be kept on its own.
    EXPECT_EQ(get(), before) << c.params;
  }
  EXPECT_EQ(h.steps(), steps);
}

}  // namespace
