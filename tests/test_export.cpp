// The export in the running editor: a timeline of a counter clip (frame N
// shows N in its stripes) rendered through the GPU compositor on lavapipe,
// started, paused and cancelled over the script commands, and the file read
// back with ffprobe and ffmpeg.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "lib/asset/asset.h"
#include "lib/ui/widgets/combo.h"
#include "src/dynamic/effects/effect.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_panels/render_panel.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/translate.h"
#include "tests/core_video_fixture.h"
#include "tests/png_stripes.h"
#include "tests/process_helpers.h"
#include "tests/text_fonts.h"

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

// A full disk as a file size limit while it lives (none for 0); ignoring
// SIGXFSZ turns the kill into a failed write.
struct File_Size_Limit {
  struct rlimit before = {};
  bool set = false;
  explicit File_Size_Limit(int64_t bytes) {
    if (bytes <= 0 || getrlimit(RLIMIT_FSIZE, &before) != 0) return;
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {(rlim_t)bytes, before.rlim_max};
    set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  void lift() {
    if (!set) return;
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, SIG_DFL);
    set = false;
  }
  ~File_Size_Limit() { lift(); }
};

// A running editor on lavapipe with a 320 x 240, 30 fps sequence holding
// the first second of a counter clip.
struct Export : testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  Media_File* m = nullptr;
  Asset_Hash hash = 0;
  Clip* clip = nullptr;
  std::string out_dir;

  void SetUp() override {
    Core_Harness_Options options;
    options.graphics = true;
    options.encoder_probe = true;
    m = core_harness_start_with_counter_clip(&h, "export.mp4", options, &hash);
    app = h.app();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(core_script_run(&h, "project.set", R"({"video_width":320,"video_height":240,"frame_rate":30})")
                  .count("result"),
              1u);
    Timeline_Document* doc = app->project.timeline;
    clip = media_init_clip(doc, hash, Clip_Type::video, m->streams[0].index, doc->video_tracks[0]);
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
  // Neither the "Render failed" status message nor its popup, one frame
  // after the export ended.
  void expect_no_failure_shown() {
    ASSERT_TRUE(core_harness_frame(&h));
    EXPECT_EQ(app->open_popup, 0);
    EXPECT_EQ(app->status_message.text.rfind("Render failed", 0), std::string::npos) << app->status_message.text;
  }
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

// VAAPI encodes where the start-up probe opened it on this machine's device:
// the frames go up as surfaces and the file shows each timeline frame.
// Elsewhere the choice is refused and the test says why it skips; the
// fallback of a VAAPI choice without a device is checked in EncoderChoice.
TEST_F(Export, ChosenVaapiEncodesEachFrameWhereADeviceOpened) {
  int64_t row = encoder_candidate_row(&app->export_state.support, Encoder_Codec::h264, Encoder_Kind::vaapi);
  ASSERT_GE(row, 0);
  bool opens = encoder_has(app->export_state.support.rows[row], encoder_feature_opens);
  json set = core_script_run(&h, "render.settings.set", R"({"encoder":"vaapi"})");
  if (!opens) {
    EXPECT_EQ(set["error"]["code"], "not_allowed") << set.dump();
    GTEST_SKIP() << "h264_vaapi did not open here (VAAPI device: " << (app->hw_device_ctx ? "made" : "none") << ")";
  }
  ASSERT_EQ(set.count("result"), 1u) << set.dump();
  std::string path = out_dir + "/vaapi.mp4";
  EXPECT_EQ(start(path), json::parse(R"({"result":true})"));
  ASSERT_TRUE(wait_for("done"));
  EXPECT_NE(h.log().find("[Encoder] using hardware encoder: h264_vaapi"), std::string::npos);
  std::map<std::string, std::string> video = ffprobe_stream(path, "v");
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["nb_read_frames"], "30");
  std::vector<int32_t> codes = stripe_codes(path, 320, 240);
  ASSERT_EQ(codes.size(), 30u);
  for (int32_t n = 0; n < 30; n++) EXPECT_EQ(codes[(size_t)n], n) << "frame " << n;
}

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
  // composed on the GPU and read back as NV12, which the scaler only replanes
  EXPECT_NE(h.log().find("[Encoder] color conversion: GPU compute RGBA -> nv12 at 320x240 (BT.709), sws replanes "
                         "for the software encoder"),
            std::string::npos);
  EXPECT_NE(h.log().find("  conversion  : GPU compute RGBA -> yuv420p"), std::string::npos);
  expect_no_failure_shown();

  // Notes: compromises that still give a file. Each shows in the status bar
  // once per export, whatever the frames in between; the next export shows
  // it again. The support below claims an NVENC with ten bits and an x264
  // without, so the chosen NVENC (which never opens here) falls back to
  // x264 at eight bits.
  const Encoder_Support probed = app->export_state.support;
  auto claim_nvenc = [&] {
    Encoder_Support& support = app->export_state.support;
    for (int64_t i = 0; i < ENCODER_CANDIDATE_COUNT; i++) {
      std::string name = ENCODER_CANDIDATES[i].ffmpeg_name;
      if (name == "h264_nvenc") {
        support.rows[i] = ENCODER_CANDIDATES[i].features | encoder_bit(encoder_feature_opens) |
                          encoder_bit(encoder_feature_ten_bit);
      }
      if (name == "libx264") support.rows[i] &= ~encoder_bit(encoder_feature_ten_bit);
    }
    json r = core_script_run(&h, "render.settings.set", R"({"encoder":"nvenc","bit_depth":"ten"})");
    ASSERT_EQ(r.count("result"), 1u) << r.dump();
  };
  auto unclaim_nvenc = [&] {
    json r = core_script_run(&h, "render.settings.set", R"({"encoder":"auto","bit_depth":"eight"})");
    ASSERT_EQ(r.count("result"), 1u) << r.dump();
    app->export_state.support = probed;
  };
  // Below the 1 s mixdown (48 kHz stereo float), above the file.
  struct stat film = {};
  ASSERT_EQ(stat(path.c_str(), &film), 0);
  int64_t audio_limit = film.st_size + 64 * 1024;
  ASSERT_LT(audio_limit, 48000 * 8);
  const char* fallback = "Chosen encoder unavailable, used automatic selection";
  const char* eight_bit = "No 10-bit output on this encoder, rendered 8-bit";
  const char* no_audio = "Audio could not be rendered, the file has no audio";
  struct Note_Case {
    const char* name;
    std::string file;
    int64_t size_limit;
    std::function<void()> arrange, restore;
    std::vector<std::string> warnings;
    std::vector<const char*> shown;  // status messages in order
    const char* log_line;
  } notes[] = {
      {"the chosen encoder falls back at eight bits", "fell_back.mp4", 0, claim_nvenc, nullptr,
       {"encoder_fallback", "eight_bit"}, {fallback, eight_bit}, "[Encoder] 10-bit requested but libx264"},
      {"again, and the disk fills during the mixdown", "silent.mp4", audio_limit, nullptr, unclaim_nvenc,
       {"encoder_fallback", "eight_bit", "no_audio"}, {fallback, eight_bit, no_audio},
       "[Encoder] audio pass failed; proceeding with video-only mux"},
  };
  for (const Note_Case& c : notes) {
    SCOPED_TRACE(c.name);
    if (c.arrange) c.arrange();
    std::string target = out_dir + "/" + c.file;
    File_Size_Limit limit(c.size_limit);
    ASSERT_TRUE(c.size_limit <= 0 || limit.set);
    auto log_count = [&] {
      std::string log = h.log();
      int64_t n = 0;
      for (size_t at = log.find(c.log_line); at != std::string::npos; at = log.find(c.log_line, at + 1)) n++;
      return n;
    };
    int64_t log_lines = log_count();
    json started = start(target);
    // Every note text the status bar takes is taken off again, so a second
    // showing would be seen.
    std::vector<std::string> shown;
    json s;
    bool done = started == json::parse(R"({"result":true})") &&
                core_harness_frames_until(
                    &h,
                    [&] {
                      for (const char* text : {fallback, eight_bit, no_audio}) {
                        if (app->status_message.text == tr(text)) {
                          shown.push_back(text);
                          app->status_message.text.clear();
                        }
                      }
                      // over, and every note taken to the status bar
                      return (s = status())["state"] != "video" && s["state"] != "audio" &&
                             s["state"] != "muxing" && app->export_state.job.notes_status_pending.load() == 0;
                    },
                    nullptr, 120 * SEC);
    limit.lift();
    ASSERT_TRUE(done) << started.dump();
    EXPECT_EQ(s["state"], "done") << s.dump();
    EXPECT_EQ(s["warnings"], json(c.warnings)) << s.dump();
    ASSERT_TRUE(core_harness_frames(&h, 3));
    EXPECT_EQ(app->status_message.text, "") << "shown again after the export";
    EXPECT_EQ(shown, std::vector<std::string>(c.shown.begin(), c.shown.end()));
    EXPECT_EQ(log_count(), log_lines + 1) << h.log();
    EXPECT_EQ(ffprobe_stream(target, "v")["codec_name"], "h264");
    bool silent = std::find(c.warnings.begin(), c.warnings.end(), "no_audio") != c.warnings.end();
    EXPECT_EQ(run_capture("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" + target + "'")
                  .empty(),
              silent);
    if (c.restore) c.restore();
  }
}

// A frame that is one picture shown as it is (a BT.709 counter clip fills
// the 320 x 240 sequence, unmoved and opaque) reaches the encoder as it was
// decoded, not rounded through RGB: at QP 1 every sample stays within the
// encoder's own loss of the source, the stripes' super-white (luma 255,
// which a composition clips to 235) included. The fixture's untagged clip
// is taken as BT.601, as standard-definition video is, so it is composed
// into BT.709 instead.
TEST_F(Export, APictureShownAsItIsIsEncodedAsDecoded) {
  g_video_dir = &h.folder;
  std::string source_path = counter_clip("export_709.mp4", "30", "320x240",
                                         "-c:v libx264 -preset ultrafast -g 10 -bf 2 -sc_threshold 0 -colorspace bt709 "
                                         "-color_primaries bt709 -color_trc bt709 -color_range tv");
  g_video_dir = nullptr;
  Asset_Hash source_hash = 0;
  Media_File* source_media = core_harness_load_media(&h, source_path, &source_hash);
  ASSERT_NE(source_media, nullptr);
  Timeline_Document* doc = app->project.timeline;
  ASSERT_TRUE(clip_delete(doc, clip->handle));
  Clip* c = media_init_clip(doc, source_hash, Clip_Type::video, source_media->streams[0].index, doc->video_tracks[0]);
  ASSERT_NE(c, nullptr);
  c->timeline_start = 0;
  c->track_begin_ts = 0;
  c->track_end_ts = SEC;
  doc->timeline_revision++;
  ASSERT_TRUE(core_harness_frames_until(&h, [&] {
    return source_media->streams[0].gradient && source_media->streams[0].gradient->intraframe_ready.load();
  }));
  json r = core_script_run(&h, "render.settings.set",
                           R"({"codec":"h264","encoder":"software","rate_method":"cqp","quality_qp":1})");
  ASSERT_EQ(r.count("result"), 1u) << r.dump();
  std::string path = out_dir + "/as_is.mp4";
  ASSERT_EQ(start(path), json::parse(R"({"result":true})"));
  ASSERT_TRUE(wait_for("done"));
  auto planes = [](const std::string& file) {
    return run_capture("ffmpeg -v error -i '" + file + "' -frames:v 30 -f rawvideo -pix_fmt yuv420p -");
  };
  std::string source = planes(source_path), file = planes(path);
  size_t frame_bytes = 320 * 240 * 3 / 2;
  ASSERT_EQ(source.size(), 30 * frame_bytes);
  ASSERT_EQ(file.size(), source.size());
  int32_t worst = 0;
  size_t worst_at = 0;
  for (size_t i = 0; i < source.size(); i++) {
    int32_t d = std::abs((int32_t)(uint8_t)source[i] - (int32_t)(uint8_t)file[i]);
    if (d > worst) worst = d, worst_at = i;
  }
  EXPECT_LE(worst, 2) << "frame " << worst_at / frame_bytes << ", byte " << worst_at % frame_bytes;
  EXPECT_NE(file.find('\xff'), std::string::npos) << "the super-white is kept";
}

TEST_F(Export, PauseHoldsTheExportAndCancelLeavesNothing) {
  std::string path = out_dir + "/held.mp4";
  ASSERT_EQ(start(path), json::parse(R"({"result":true})"));
  // The first frames wait for the compositor's kernel to compile, which
  // takes lavapipe under the sanitizers tens of seconds on a loaded machine.
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return status()["frames_done"] >= 3; }, nullptr, 180 * SEC));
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
  expect_no_failure_shown();
}

// Quitting stops the export before the pools are joined: with no frame
// loop drawing any more, the job still ends at once, records no failure and
// leaves nothing behind.
TEST_F(Export, QuittingMidExportEndsItPromptly) {
  std::string path = out_dir + "/quit.mp4";
  ASSERT_EQ(start(path), json::parse(R"({"result":true})"));
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return status()["frames_done"] >= 2; }, nullptr, 180 * SEC));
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

  // A screenshot is listed on its own row; its buttons hand the file and
  // its folder to a stand-in "xdg-open" on PATH, and "Reset" empties the list.
  std::string bin = h.folder.path + "/bin", opened = h.folder.path + "/opened";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s|\\n' \"$@\" >> '" << opened << "'\n";
  chmod((bin + "/xdg-open").c_str(), 0700);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  ASSERT_EQ(core_script_run(&h, "screenshot.start"), json::parse(R"({"result":true})"));
  json shot;
  ASSERT_TRUE(core_harness_frames_until(
      &h,
      [&] {
        shot = core_script_run(&h, "screenshot.status")["result"];
        return shot["busy"] == false;
      },
      nullptr, 180 * SEC));
  ASSERT_EQ(shot["paths"].size(), 1u) << shot.dump();
  std::string picture = shot["paths"][0];
  frame({});
  frame({});
  EXPECT_TRUE(shows("Screenshots"));
  std::string name = picture.substr(picture.rfind('/') + 1);
  const UI_Block* label = nullptr;
  for (uint32_t i = 1; i < app->ui.blocks_previous.count && !label; i++) {
    const UI_Block& b = app->ui.blocks_previous.data[i];
    if (b.text && std::string(b.text, (size_t)b.text_length) == name) label = &b;
  }
  ASSERT_NE(label, nullptr) << name;
  float position[2], size[2];
  ui_block_logical_rect(&app->ui, render_control_id(PANEL, "shot_open_0"), position, size);
  EXPECT_NEAR(position[1] + size[1] / 2, label->final_position[1] + label->final_size[1] / 2, 3) << "one row";
  EXPECT_GT(position[0], label->final_position[0]);
  click(render_control_id(PANEL, "shot_open_0"));
  click(render_control_id(PANEL, "shot_reveal_0"));
  std::string folder = picture.substr(0, picture.rfind('/'));
  std::string got;
  for (int i = 0; i < 1000 && std::count(got.begin(), got.end(), '\n') < 2; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(opened);
    got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  setenv("PATH", old_path.c_str(), 1);
  // the two openers run at once: either may write first
  EXPECT_TRUE(got == picture + "|\n" + folder + "|\n" || got == folder + "|\n" + picture + "|\n") << got;
  click(render_control_id(PANEL, "shots_reset"));
  EXPECT_TRUE(app->screenshot.paths.empty());
  frame({});
  EXPECT_FALSE(shows("Screenshots"));
  EXPECT_TRUE(file_exists(picture)) << "the list only forgets it";
}

}  // namespace

namespace {

// The luma plane of every frame of the file.
std::vector<std::string> luma_frames(const std::string& path, int32_t w, int32_t h) {
  std::string raw = run_capture("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt gray -");
  std::vector<std::string> frames;
  size_t size = (size_t)w * (size_t)h;
  for (size_t at = 0; at + size <= raw.size(); at += size) frames.push_back(raw.substr(at, size));
  return frames;
}

double psnr_db(const std::string& a, const std::string& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    double d = (double)(uint8_t)a[i] - (double)(uint8_t)b[i];
    sum += d * d;
  }
  double mse = sum / (double)std::max<size_t>(1, a.size());
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The decode times of the video packets, in file order.
std::vector<int64_t> video_dts(const std::string& path) {
  std::istringstream lines(
      run_capture("ffprobe -v error -select_streams v -show_entries packet=dts -of csv=p=0 '" + path + "'"));
  std::vector<int64_t> values;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) values.push_back(std::stoll(line));
  }
  return values;
}

// The byte counts of the chunk files the log says were written.
std::vector<int64_t> flushed_chunk_bytes(const std::string& log) {
  std::vector<int64_t> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find("[Encoder] chunk ");
    size_t packets = line.find(" packets, ", at);
    if (at == std::string::npos || line.find(" flushed: ", at) == std::string::npos || packets == std::string::npos) {
      continue;
    }
    out.push_back(std::stoll(line.substr(packets + 10)));
  }
  return out;
}

std::string hash_text(Asset_Hash hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", (unsigned long long)hash);
  return text;
}

std::vector<std::string> chunk_files(const std::string& folder) {
  std::vector<std::string> names = entries_starting(folder, "chunk_");
  std::sort(names.begin(), names.end());
  return names;
}

// Rewinding a running export to the playhead: the chunk holding the
// playhead's frame and every later one are dropped, the export goes on from
// that chunk's first frame, and the file is as whole as a clean export.
TEST_F(Export, RewindToThePlayheadReencodesFromItsChunk) {
  constexpr int32_t FRAMES = 240;  // four chunks of 60 frames
  std::string source = h.folder.path + "/testsrc2.mp4";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=320x240:r=30:d=8 "
                         "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p '" + source + "'")
                            .c_str()),
            0);
  json clips = core_script_run(&h, "clips.list")["result"];
  ASSERT_EQ(core_script_run(&h, "clip.delete", json{{"clip", clips[0]["handle"]}}.dump()).count("result"), 1u);
  Asset_Hash source_hash = 0;
  Media_File* src = core_harness_load_media(&h, source, &source_hash);
  ASSERT_NE(src, nullptr);
  Timeline_Document* doc = app->project.timeline;
  Clip* c = media_init_clip(doc, source_hash, Clip_Type::video, src->streams[0].index, doc->video_tracks[0]);
  ASSERT_NE(c, nullptr);
  c->timeline_start = 0;
  c->track_begin_ts = 0;
  c->track_end_ts = FRAMES / 30 * SEC;
  doc->timeline_revision++;
  ASSERT_TRUE(core_harness_frames_until(&h, [&] {
    return src->streams[0].gradient && src->streams[0].gradient->intraframe_ready.load();
  }));
  json settings = core_script_run(&h, "render.settings.set",
                                  R"({"codec":"h264","encoder":"software","rate_method":"crf","quality_qp":12,)"
                                  R"("scene_cut_keyframes":false})");
  ASSERT_EQ(settings.count("result"), 1u) << settings.dump();

  std::string clean = out_dir + "/clean.mp4";
  ASSERT_EQ(start(clean), json::parse(R"({"result":true})"));
  ASSERT_TRUE(wait_for("done", 600 * SEC));

  std::string path = out_dir + "/rewound.mp4";
  ASSERT_EQ(start(path), json::parse(R"({"result":true})"));
  Render_Job* job = &app->export_state.job;
  // The encoder holds frames back for its lookahead: chunk 1 (frames
  // 60-119) is on disk once the keyframe of frame 120 came out.
  ASSERT_TRUE(core_harness_frames_until(
      &h, [&] { return status()["frames_done"] >= 140 && job->chunk_count.load() >= 2; }, nullptr, 600 * SEC));
  ASSERT_EQ(core_script_run(&h, "action.run", R"({"name":"render_toggle_pause"})"),
            json::parse(R"({"result":true})"));
  int64_t frame_70 = (70 * SEC + 29) / 30;
  ASSERT_EQ(core_script_run(&h, "playhead.set", json{{"position_ns", frame_70}}.dump()),
            json::parse(R"({"result":true})"));
  std::vector<std::string> folders = entries_starting(out_dir, "rewound.mp4.chunks-");
  ASSERT_EQ(folders.size(), 1u);
  std::string chunk_folder = out_dir + "/" + folders[0];
  ASSERT_GE(chunk_files(chunk_folder).size(), 2u);
  ASSERT_EQ(core_script_run(&h, "action.run", R"({"name":"render_rewind_playhead"})"),
            json::parse(R"({"result":true})"));
  // Looked at in the frame that saw the rewind: the export needs 60 more
  // frames before it writes chunk 1 again.
  std::vector<std::string> left;
  json resumed;
  ASSERT_TRUE(core_harness_frames_until(&h, [&] {
    if (h.log().find("[Encoder] rewound to frame 60 (chunk 1)") == std::string::npos) return false;
    left = chunk_files(chunk_folder);
    resumed = status();
    return true;
  }));
  EXPECT_EQ(left, (std::vector<std::string>{"chunk_00000000.bin"}));
  EXPECT_EQ(resumed["state"], "video") << resumed.dump();
  EXPECT_LE(resumed["frames_done"].get<int32_t>(), 62) << resumed.dump();
  ASSERT_TRUE(wait_for("done", 600 * SEC));
  EXPECT_EQ(status()["failure"], "none");

  EXPECT_EQ(ffprobe_stream(path, "v")["nb_read_frames"], std::to_string(FRAMES));
  std::vector<int64_t> dts = video_dts(path);
  ASSERT_EQ(dts.size(), (size_t)FRAMES);
  for (size_t i = 1; i < dts.size(); i++) ASSERT_EQ(dts[i] - dts[i - 1], dts[1] - dts[0]) << "packet " << i;
  std::vector<std::string> rewound = luma_frames(path, 320, 240), reference = luma_frames(clean, 320, 240);
  ASSERT_EQ(rewound.size(), (size_t)FRAMES);
  ASSERT_EQ(reference.size(), (size_t)FRAMES);
  for (int32_t n = 60; n <= 80; n++) EXPECT_GE(psnr_db(rewound[(size_t)n], reference[(size_t)n]), 38) << "frame " << n;
  std::string log = h.log();
  size_t first = log.find("[Encoder] rewound to");
  EXPECT_EQ(log.find("[Encoder] rewound to", first + 1), std::string::npos) << "one rewind";
  EXPECT_EQ(entries_starting(out_dir, "rewound.mp4."), std::vector<std::string>{});
}

// A text clip over the counter clip is in the exported frames while it is
// on the timeline, and only then.
TEST_F(Export, ATextClipIsInTheExportedFrames) {
  if (!file_exists(TEXT_FONT_DEJAVU)) GTEST_SKIP() << "font missing: " << TEXT_FONT_DEJAVU;
  Asset_Hash font = asset_load_with_hash(app->asset_registry, TEXT_FONT_DEJAVU, {}, false);
  ASSERT_TRUE(asset_cache_drain(app->asset_registry, 20 * SEC));
  Timeline_Document* doc = app->project.timeline;
  if (doc->video_track_count < 2) {
    ASSERT_NE(track_create(doc, true), 0u);
  }
  Clip* text = media_init_text_clip(doc, doc->video_tracks[1], SEC / 2, 160, 170);
  ASSERT_NE(text, nullptr);
  text->track_begin_ts = 0;
  text->track_end_ts = SEC / 2;
  text->src = font;
  text->stream_index = 0;
  ASSERT_TRUE(clip_text_set(doc, text, "Tarno"));
  for (int64_t i = 0; i < text->effect_count; i++) {
    Effect* e = effect_get(doc, text->effects[i]);
    if (e && e->params.kind == effect_intrinsic_text) {
      Effect_Intrinsic_Text& style = e->params.intrinsic_text;
      style.size = 60;
      for (float& v : style.color) v = 1;
      style.outline_width = 0;
    }
  }
  doc->timeline_revision++;
  core_harness_frames(&h, 2);

  std::string path = out_dir + "/titled.mp4";
  ASSERT_EQ(start(path), json::parse(R"({"result":true})"));
  ASSERT_TRUE(wait_for("done"));
  std::string raw = run_capture("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -");
  const size_t size = 320 * 240 * 3;
  ASSERT_EQ(raw.size(), 30 * size);
  // White ink below the stripes, where the counter clip is a flat grey.
  auto ink = [&](int32_t frame, int32_t* x0, int32_t* x1) {
    const uint8_t* p = (const uint8_t*)raw.data() + (size_t)frame * size;
    int32_t count = 0;
    *x0 = 320, *x1 = -1;
    for (int32_t y = 80; y < 240; y++) {
      for (int32_t x = 0; x < 320; x++) {
        const uint8_t* px = p + ((size_t)y * 320 + (size_t)x) * 3;
        if (px[0] > 220 && px[1] > 220 && px[2] > 220) {
          count++;
          *x0 = std::min(*x0, x);
          *x1 = std::max(*x1, x);
        }
      }
    }
    return count;
  };
  int32_t x0 = 0, x1 = 0;
  for (int32_t frame : {5, 14}) EXPECT_EQ(ink(frame, &x0, &x1), 0) << "frame " << frame << " is before the text";
  for (int32_t frame : {15, 22, 29}) {
    EXPECT_GT(ink(frame, &x0, &x1), 200) << "frame " << frame;
    // centred on x = 160, about as wide as five letters at 60 px
    EXPECT_NEAR((x0 + x1) / 2.0, 160, 12) << "frame " << frame;
    EXPECT_GT(x1 - x0, 90) << "frame " << frame;
  }
}

// Each way an export can fail in the running editor, one row: the status
// names the failure and what failed, and no target or temporary file is
// left (a failed mux keeps its chunks for another try).
TEST_F(Export, FailuresNameTheirCauseAndLeaveNoTarget) {
  // four seconds of the counter clip: two chunks of 60 frames
  clip->track_end_ts = 4 * SEC;
  app->project.timeline->timeline_revision++;
  std::string measure = out_dir + "/measure.mp4";
  ASSERT_EQ(start(measure), json::parse(R"({"result":true})"));
  ASSERT_TRUE(wait_for("done"));
  std::vector<int64_t> chunks = flushed_chunk_bytes(h.log());
  ASSERT_EQ(chunks.size(), 2u) << h.log();
  int64_t largest = *std::max_element(chunks.begin(), chunks.end());
  int64_t all = std::accumulate(chunks.begin(), chunks.end(), (int64_t)0);
  ASSERT_EQ(unlink(measure.c_str()), 0);
  expect_no_failure_shown();
  std::string corrupt = h.folder.path + "/corrupt.mp4";
  std::ofstream(corrupt) << std::string(65536, 'x');

  auto refuse_wide = [](AVCodecContext* ctx, const AVCodec* codec, AVDictionary** options) {
    return ctx->width > 4096 ? AVERROR(EINVAL) : avcodec_open2(ctx, codec, options);
  };
  struct Case {
    const char* name;
    std::string file;
    int64_t size_limit;  // RLIMIT_FSIZE while the export runs; 0 none
    std::function<void()> arrange, restore;
    const char* failure;
    std::vector<std::string> detail;  // parts of the detail
    bool chunks_kept;
  } cases[] = {
      {"output folder under a regular file", "plain/film.mp4", 0,
       [&] { std::ofstream(out_dir + "/plain") << "a file, not a folder"; }, [&] { unlink((out_dir + "/plain").c_str()); },
       "output_write", {out_dir + "/plain/film.mp4"}, false},
      {"disk full below one chunk", "full.mp4", 1000, nullptr, nullptr, "output_write",
       {"chunk_00000000.bin", "File too large"}, false},
      {"disk full between a chunk and the file", "fuller.mp4", largest + (all - largest) / 3, nullptr, nullptr,
       "output_write", {out_dir + "/fuller.mp4", "File too large"}, true},
      {"no H.264 encoder opens at 4100x2160", "wide.mp4", 0,
       [&] {
         app->export_state.open_video = refuse_wide;
         ASSERT_EQ(core_script_run(&h, "project.set", R"({"video_width":4100,"video_height":2160})").count("result"),
                   1u);
       },
       [&] {
         app->export_state.open_video = nullptr;
         ASSERT_EQ(core_script_run(&h, "project.set", R"({"video_width":320,"video_height":240})").count("result"),
                   1u);
       },
       "encoder_resolution", {"4100x2160", "libx264"}, false},
      {"media relinked to a corrupt file", "relinked.mp4", 0,
       [&] {
         json r = core_script_run(&h, "media.relink", json{{"media", hash_text(hash)}, {"path", corrupt}}.dump());
         ASSERT_EQ(r.count("result"), 1u) << r.dump();
         // the export reads the timeline the next frame publishes
         core_harness_frames(&h, 2);
       },
       nullptr, "media_unavailable", {"corrupt.mp4 (frame 0)"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.arrange) c.arrange();
    std::string path = out_dir + "/" + c.file;
    File_Size_Limit limit(c.size_limit);
    ASSERT_TRUE(c.size_limit <= 0 || limit.set);
    json started = start(path);
    bool failed = started == json::parse(R"({"result":true})") && wait_for("failed");
    limit.lift();
    ASSERT_TRUE(failed) << started.dump();
    json s = status();
    EXPECT_EQ(s["failure"], c.failure) << s.dump();
    // The status bar has the first line of the message; the popup opens
    // once the export is over, with the failure and its detail.
    const Render_Result& r = app->export_state.job.result;
    std::string message = encoder_failure_text(r.failure).message;
    ASSERT_TRUE(core_harness_frame(&h));
    EXPECT_EQ(app->status_message.text, "Render failed: " + message.substr(0, message.find('\n')));
    EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::render_failed);
    EXPECT_EQ(app->editor.popups.render_failure, (uint8_t)r.failure);
    EXPECT_EQ(app->editor.popups.render_detail, s["detail"]);
    app->open_popup = 0;
    for (const std::string& part : c.detail) {
      EXPECT_NE(s["detail"].get<std::string>().find(part), std::string::npos) << part << " in " << s.dump();
    }
    std::string name = c.file.substr(c.file.rfind('/') + 1);
    std::string folder = path.substr(0, path.rfind('/'));
    std::vector<std::string> left = entries_starting(folder, name);
    if (c.chunks_kept) {
      ASSERT_EQ(left.size(), 1u) << "only the chunks";
      EXPECT_EQ(left[0].rfind(name + ".chunks-", 0), 0u) << left[0];
      EXPECT_EQ(chunk_files(folder + "/" + left[0]).size(), 2u);
      std::system(("rm -rf '" + folder + "/" + left[0] + "'").c_str());
    } else {
      EXPECT_EQ(left, std::vector<std::string>{});
    }
    if (c.restore) c.restore();
  }

}

}  // namespace
