// The export in the running editor: a timeline of a counter clip (frame N
// shows N in its stripes) rendered through the GPU compositor on lavapipe,
// started, paused and cancelled over the script commands, and the file read
// back with ffprobe and ffmpeg.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_panels/render_panel.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/core_video_fixture.h"
#include "tests/png_stripes.h"
#include "tests/process_helpers.h"

namespace {

using nlohmann::json;

constexpr int64_t SEC = 1'000'000'000;

json error_of(const char* code, const char* message) {
  return json{{"error", {{"code", code}, {"message", message}}}};
}

// The stripe code of every frame of the file, decoded to RGBA.
std::vector<int32_t> stripe_codes(const std::string& path, int32_t w, int32_t h) {
  std::string raw = run_capture("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgba -");
  std::vector<int32_t> codes;
  size_t size = (size_t)w * (size_t)h * 4;
  for (size_t at = 0; at + size <= raw.size(); at += size) {
    Png_Pixels frame;
    frame.width = w;
    frame.height = h;
    frame.rgba.assign(raw.begin() + (std::ptrdiff_t)at, raw.begin() + (std::ptrdiff_t)(at + size));
    codes.push_back(png_stripe_code(frame));
  }
  return codes;
}

// Names in `folder` that start with `prefix`.
std::vector<std::string> entries_starting(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  DIR* d = opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
  }
  closedir(d);
  return out;
}

// A running editor on lavapipe with a 320 x 240, 30 fps sequence holding
// the first second of a counter clip.
struct Export : testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  Media_File* m = nullptr;
  std::string out_dir;

  void SetUp() override {
    Core_Harness_Options options;
    options.graphics = true;
    Asset_Hash hash = 0;
    m = core_harness_start_with_counter_clip(&h, "export.mp4", options, &hash);
    app = h.app();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(core_script_run(&h, "project.set", R"({"video_width":320,"video_height":240,"frame_rate":30})")
                  .count("result"),
              1u);
    Timeline_Document* doc = app->project.timeline;
    Clip* clip = media_init_clip(doc, hash, Clip_Type::video, m->streams[0].index, doc->video_tracks[0]);
    ASSERT_NE(clip, nullptr);
    clip->timeline_start = 0;
    clip->track_begin_ts = 0;
    clip->track_end_ts = SEC;
    doc->timeline_revision++;
    auto ready = [&] {
      return app->export_state.encoder_probe_done.load() && m->streams[0].gradient &&
             m->streams[0].gradient->intraframe_ready.load();
    };
    ASSERT_TRUE(core_harness_frames_until(&h, ready));
    out_dir = h.folder.path + "/renders";
    ASSERT_EQ(mkdir(out_dir.c_str(), 0700), 0);
  }
  void TearDown() override { core_harness_stop(&h); }

  json status() { return core_script_run(&h, "render.status")["result"]; }
  bool wait_for(const char* state, int64_t timeout_ns = 120 * SEC) {
    json s;
    std::string why;
    bool ok = core_harness_frames_until(&h, [&] { return (s = status())["state"] == state; }, &why, timeout_ns);
    EXPECT_TRUE(ok) << why << " " << s.dump();
    return ok;
  }
  json start(const std::string& path) {
    return core_script_run(&h, "render.start", json{{"path", path}}.dump());
  }
};

TEST_F(Export, TheFileShowsEachTimelineFrameAndAudioAsLongAsTheVideo) {
  std::string path = out_dir + "/film.mp4";
  EXPECT_EQ(start(path), json::parse(R"({"result":true})"));
  // the export is visible from the start reply on
  json s = status();
  EXPECT_EQ(s["state"], "video") << s.dump();
  EXPECT_EQ(s["frames_total"], 30);
  EXPECT_EQ(s["path"], path);
  ASSERT_TRUE(wait_for("done"));
  s = status();
  EXPECT_EQ(s["failure"], "none");
  EXPECT_EQ(s["warnings"], json::array());

  std::map<std::string, std::string> video = ffprobe_stream(path, "v");
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(video["width"], "320");
  EXPECT_EQ(video["nb_read_frames"], "30");
  std::map<std::string, std::string> audio = ffprobe_stream(path, "a");
  EXPECT_EQ(audio["codec_name"], "aac");
  EXPECT_NEAR(std::stod(audio["duration"].empty() ? "0" : audio["duration"]), 1.0, 0.03);

  std::vector<int32_t> codes = stripe_codes(path, 320, 240);
  ASSERT_EQ(codes.size(), 30u);
  for (int32_t n = 0; n < 30; n++) EXPECT_EQ(codes[(size_t)n], n) << "frame " << n;
  // nothing of the work is left beside the file
  EXPECT_EQ(entries_starting(out_dir, "film.mp4."), std::vector<std::string>{});
  EXPECT_NE(h.log().find("[Encoder] total wall time"), std::string::npos);
  EXPECT_NE(h.log().find("[Encoder] progress 30/30 100.0% | "), std::string::npos);
  EXPECT_NE(h.log().find("[Encoder] render summary\n  output      : " + path), std::string::npos);
}

TEST_F(Export, PauseHoldsTheExportAndCancelLeavesNothing) {
  std::string path = out_dir + "/held.mp4";
  ASSERT_EQ(start(path), json::parse(R"({"result":true})"));
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return status()["frames_done"] >= 3; }));
  ASSERT_EQ(core_script_run(&h, "action.run", R"({"name":"render_toggle_pause"})"),
            json::parse(R"({"result":true})"));
  // a frame under way may still finish; then nothing moves
  core_harness_frames(&h, 20);
  json held = status();
  core_harness_frames(&h, 40);
  EXPECT_EQ(status()["frames_done"], held["frames_done"]);
  EXPECT_EQ(held["state"], "video");
  EXPECT_LT(held["frames_done"].get<int32_t>(), 30);

  // busy: a second export and a settings change wait
  EXPECT_EQ(start(out_dir + "/other.mp4"), error_of("not_allowed", "A render is in progress"));
  EXPECT_EQ(core_script_run(&h, "render.cancel"), json::parse(R"({"result":true})"));
  ASSERT_TRUE(wait_for("idle"));
  json s = status();
  EXPECT_EQ(s["failure"], "none");
  EXPECT_EQ(s["frames_done"], 0);
  EXPECT_EQ(entries_starting(out_dir, "held.mp4"), std::vector<std::string>{});
  EXPECT_EQ(entries_starting(out_dir, "other.mp4"), std::vector<std::string>{});
  EXPECT_EQ(core_script_run(&h, "render.cancel"), error_of("not_allowed", "No render is in progress"));
  EXPECT_NE(h.log().find("[Encoder] render cancelled"), std::string::npos);
}

// Quitting stops the export before the pools are joined: with no frame
// loop drawing any more, the job still ends at once, records no failure and
// leaves nothing behind.
TEST_F(Export, QuittingMidExportEndsItPromptly) {
  std::string path = out_dir + "/quit.mp4";
  ASSERT_EQ(start(path), json::parse(R"({"result":true})"));
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return status()["frames_done"] >= 2; }));
  auto began = std::chrono::steady_clock::now();
  encoder_export_quit(&app->export_state);
  while (export_running(&app->export_state) && std::chrono::steady_clock::now() - began < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(export_running(&app->export_state));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  EXPECT_FALSE(app->export_state.job.result.has_result);
  EXPECT_EQ(entries_starting(out_dir, "quit.mp4"), std::vector<std::string>{});
  std::istringstream log(h.log());
  for (std::string line; std::getline(log, line);) {
    EXPECT_FALSE(line.find("[ERROR]") != std::string::npos && line.find("[Encoder]") != std::string::npos) << line;
  }
}

TEST_F(Export, AFolderThatCannotBeMadeFailsWithThePathAndLeavesNoFile) {
  std::string blocker = out_dir + "/plain";
  std::ofstream(blocker) << "a file, not a folder";
  std::string path = blocker + "/film.mp4";
  ASSERT_EQ(start(path), json::parse(R"({"result":true})"));
  ASSERT_TRUE(wait_for("failed"));
  json s = status();
  EXPECT_EQ(s["failure"], "output_write");
  EXPECT_NE(s["detail"].get<std::string>().find(path), std::string::npos) << s.dump();
  EXPECT_EQ(entries_starting(out_dir, "film"), std::vector<std::string>{});
  // the next export starts afresh
  EXPECT_EQ(start(out_dir + "/again.mp4"), json::parse(R"({"result":true})"));
  EXPECT_EQ(status()["failure"], "none");
  ASSERT_TRUE(wait_for("done"));
}

// A clip whose media failed to load fails the export with the file's name
// and the frame; the target is never written.
TEST_F(Export, MediaThatFailedToLoadFailsTheExport) {
  m->load_state.store(Media_Load_State::fail);
  std::string path = out_dir + "/broken.mp4";
  ASSERT_EQ(start(path), json::parse(R"({"result":true})"));
  bool failed = wait_for("failed", 30 * SEC);
  m->load_state.store(Media_Load_State::done);
  ASSERT_TRUE(failed);
  json s = status();
  EXPECT_EQ(s["failure"], "media_unavailable");
  EXPECT_EQ(s["detail"], m->file_name + " (frame 0)");
  EXPECT_EQ(entries_starting(out_dir, "broken.mp4"), std::vector<std::string>{});
}

TEST_F(Export, StartRefusals) {
  // app.info follows the editor's own probe, which has finished by now.
  EXPECT_EQ(core_script_run(&h, "app.info")["result"]["encoders_ready"], true);
  app->export_state.encoder_probe_done = false;
  EXPECT_EQ(core_script_run(&h, "app.info")["result"]["encoders_ready"], false);
  EXPECT_EQ(start(out_dir + "/x.mp4"),
            error_of("not_ready", "Tarno did not yet examine the encoders of this computer. Try again in a moment"));
  app->export_state.encoder_probe_done = true;
  app->audio.recording_active = true;
  EXPECT_EQ(start(out_dir + "/x.mp4"), error_of("not_allowed", "A render cannot start now"));
  app->audio.recording_active = false;
  json clips = core_script_run(&h, "clips.list")["result"];
  ASSERT_EQ(clips.size(), 1u) << clips.dump();
  ASSERT_EQ(core_script_run(&h, "clip.delete", json{{"clip", clips[0]["handle"]}}.dump()).count("result"), 1u);
  EXPECT_EQ(start(out_dir + "/x.mp4"), error_of("not_allowed", "The project has no clips"));
  EXPECT_EQ(status()["state"], "idle");
  EXPECT_EQ(entries_starting(out_dir, "x"), std::vector<std::string>{});
}

}  // namespace

namespace {

// The Render panel's own road: a preset chosen in the panel reaches the
// export's configuration, its Render button starts the export, and the
// panel shows the progress and then the finished file.
TEST_F(Export, ThePanelsRenderButtonExportsAndShowsProgress) {
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return app->fonts != nullptr; }));
  app->animations_enabled = false;
  app->widgets.input.animations_enabled = false;
  encoder_output_path_set(&app->project_files, out_dir + "/panel.mp4");
  constexpr UI_ID PANEL = 0x3e11;
  Panel_State_Render state = {};
  Core_UI_Pointer previous;
  UI_ID fast_row = 0;  // taken inside a frame: it depends on the window
  auto frame = [&](const Core_UI_Pointer& p) {
    core_ui_frame(app, 0x7400, 700, 1600, p, &previous, [&] {
      panel_render(app, PANEL, &state);
      fast_row = ui_combo_row_id(&app->ui, render_control_id(PANEL, "preset"), "Fast");
    });
  };
  auto click = [&](UI_ID id) {
    float position[2], size[2];
    ui_block_logical_rect(&app->ui, id, position, size);
    ASSERT_GT(size[0], 0) << id;
    Core_UI_Pointer p;
    p.x = position[0] + size[0] / 2;
    p.y = position[1] + size[1] / 2;
    frame(p);
    p.down = true;
    frame(p);
    p.down = false;
    frame(p);
  };
  auto shows = [&](const std::string& text) {
    for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
      const UI_Block& b = app->ui.blocks_previous.data[i];
      if (b.text && std::string(b.text, (size_t)b.text_length) == text) return true;
    }
    return false;
  };
  frame({});
  frame({});
  click(render_control_id(PANEL, "preset"));
  frame({});
  click(fast_row);
  ASSERT_EQ(app->project.document.render_settings.quality_qp, 28);
  frame({});
  click(render_control_id(PANEL, "render"));
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return export_running(&app->export_state) || status()["state"] == "done"; }));
  const Render_Config& c = app->export_state.job.config;
  EXPECT_EQ(c.settings.quality_qp, 28);
  EXPECT_EQ(c.settings.advanced.speed, Encoder_Speed::fast);
  EXPECT_EQ(c.target_path, out_dir + "/panel.mp4");
  if (export_running(&app->export_state)) {
    frame({});
    EXPECT_TRUE(shows("Progress:"));
    EXPECT_TRUE(shows("Cancel"));
  }
  ASSERT_TRUE(wait_for("done"));
  frame({});
  frame({});
  // The block's title carries the render's UTC date and minute.
  EXPECT_TRUE(shows(render_last_title(app->export_state.job.result.finished_at_ns)));
  EXPECT_GT(app->export_state.job.result.finished_at_ns, 1'700'000'000'000'000'000);
  std::vector<Render_Info_Row> rows = render_info_rows(&app->export_state, clock_monotonic_ns());
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                          [](const Render_Info_Row& r) { return r.label == "Preset:" && r.value == "Fast"; }));
  EXPECT_TRUE(shows(out_dir + "/panel.mp4"));
  EXPECT_TRUE(shows("Show in folder"));
  EXPECT_EQ(ffprobe_stream(out_dir + "/panel.mp4", "v")["nb_read_frames"], "30");
}

}  // namespace
