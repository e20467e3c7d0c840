// A proxy of a 10 s 1080p30 H.264 clip with stereo sound at 960x540 (libx264
// veryfast, qp 23, no B-frames, a keyframe every 30 frames, AAC) by one
// transcode job, against the ffmpeg CLI making the same file. Both run the
// whole job per iteration; the figure is real time (the CLI is a child
// process) and frames per second. The clip is made once and kept in /tmp.
//
// The export anchor: two 30 s 1080p30 clips with a 1 s dissolve and audio
// crossfade, exported by the editor (composed on the machine's Vulkan device,
// lavapipe here: VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json)
// against the ffmpeg CLI's xfade/acrossfade of the same clips. The goal is
// the editor within 1.10x the CLI's wall time; the counters split the
// editor's time into its video pass, audio pass and mux.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "lib/platform/log.h"
#include "lib/platform/pool.h"
#include "src/dynamic/effects/transitions.h"
#include "src/dynamic/encoder/candidates.h"
#include "src/dynamic/encoder/transcode.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/core_harness.h"

namespace {

constexpr int32_t FRAMES = 300;
constexpr int32_t QP = 23;

// `path` made by ffmpeg from `inputs` and `codecs` unless an earlier run
// left it; empty when ffmpeg fails.
std::string _made(const std::string& path, const std::string& inputs, const std::string& codecs) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size >= 100000) return path;
  std::string tmp = path + ".part.mp4";
  std::string command = "ffmpeg -y -loglevel error " + inputs + " " + codecs + " '" + tmp + "' && mv '" + tmp +
                        "' '" + path + "'";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

const std::string& _clip() {
  static const std::string path =
      _made("/tmp/tarno_bench_transcode_1080p30_10s.mp4",
            "-f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -f lavfi -i sine=f=440:d=10",
            "-c:v libx264 -preset veryfast -b:v 8M -g 30 -pix_fmt yuv420p -c:a aac -ac 2");
  return path;
}

const std::string OUT = "/tmp/tarno_bench_transcode_out";

void BM_ProxyTranscodeJob(benchmark::State& state) {
  if (_clip().empty()) return state.SkipWithError("no ffmpeg to make the clip");
  Logger logger{-1, 0, 0, ""};
  for (auto _ : state) {
    auto job = std::make_unique<Transcode_Job>();
    job->source_path = _clip();
    job->video_stream = 0;
    job->target_path = OUT + "/proxy.mp4";
    job->gop = 30;
    job->long_edge = 960;
    job->codec = Encoder_Codec::h264;
    job->qp = QP;
    job->logger = &logger;
    job->state.store(Transcode_Job_State::working);
    Pool_Task task{transcode_thread_run, job.get(), 0, nullptr};
    transcode_thread_run(&task);
    if (job->state.load() != Transcode_Job_State::done) return state.SkipWithError(job->error.c_str());
    benchmark::DoNotOptimize(job->frames_done.load());
  }
  state.counters["fps"] = benchmark::Counter((double)FRAMES * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProxyTranscodeJob)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProxyFFmpegCli(benchmark::State& state) {
  if (_clip().empty()) return state.SkipWithError("no ffmpeg to make the clip");
  std::system(("mkdir -p '" + OUT + "'").c_str());
  std::string command = "ffmpeg -y -loglevel error -i '" + _clip() +
                        "' -vf scale=960:540:flags=bicubic -c:v libx264 -preset veryfast -bf 0 -g 30 -qp " +
                        std::to_string(QP) + " -c:a aac -movflags +faststart '" + OUT + "/cli.mp4'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
  }
  state.counters["fps"] = benchmark::Counter((double)FRAMES * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProxyFFmpegCli)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor's two clips: 30 s each, a keyframe a second, stereo AAC.
const std::string& _anchor_a() {
  static const std::string path =
      _made("/tmp/tarno_bench_anchor_a.mp4", "-f lavfi -i testsrc2=s=1920x1080:r=30:d=30 -f lavfi -i sine=f=440:d=30",
            "-c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -c:a aac -ac 2");
  return path;
}
const std::string& _anchor_b() {
  static const std::string path =
      _made("/tmp/tarno_bench_anchor_b.mp4",
            "-f lavfi -i smptehdbars=s=1920x1080:r=30:d=30 -f lavfi -i sine=f=660:d=30",
            "-c:v libx264 -preset veryfast -g 30 -pix_fmt yuv420p -c:a aac -ac 2");
  return path;
}

const std::string ANCHOR_OUT = "/tmp/tarno_bench_anchor_out";
constexpr int64_t SEC = 1'000'000'000;

// Places the video and audio of `hash` at `start` on the rows given; the
// two clips it made (video first).
std::vector<Clip*> _place(Timeline_Document* doc, Asset_Hash hash, const Media_File* m, int64_t row, int64_t start) {
  std::vector<Media_Place_Stream> streams;
  for (Media_Stream_Kind kind : {Media_Stream_Kind::video, Media_Stream_Kind::audio}) {
    for (int32_t i = 0; i < m->nb_streams; i++) {
      if (m->streams[i].kind != kind) continue;
      streams.push_back({kind == Media_Stream_Kind::video ? Clip_Type::video : Clip_Type::audio, m->streams[i].index});
      break;
    }
  }
  std::vector<Clip*> out;
  for (Clip_Handle c : media_place_streams(doc, hash, streams.data(), (int64_t)streams.size(), row, row, start)) {
    out.push_back(clip_get(doc, c));
  }
  return out;
}

// A on V2/A2 0-30 s with a 1 s fade out and ramp out, B on V1/A1 29-59 s
// with a 1 s ramp in: H.264 software, speed fast, crf 23, AAC 192 kbit/s.
void BM_ExportAnchor(benchmark::State& state) {
  if (_anchor_a().empty() || _anchor_b().empty()) return state.SkipWithError("no ffmpeg to make the clips");
  std::system(("mkdir -p '" + ANCHOR_OUT + "'").c_str());
  Core_Harness h;
  Core_Harness_Options options;
  options.graphics = true;
  options.encoder_probe = true;
  core_harness_start(&h, options);
  App_State* app = h.app();
  Asset_Hash a_hash = 0, b_hash = 0;
  Media_File* a = core_harness_load_media(&h, _anchor_a(), &a_hash);
  Media_File* b = core_harness_load_media(&h, _anchor_b(), &b_hash);
  auto probed = [&] { return app->export_state.encoder_probe_done.load(); };
  if (!a || !b || !core_harness_frames_until(&h, probed, nullptr, 120 * SEC)) {
    core_harness_stop(&h);
    return state.SkipWithError("the clips or the encoders are not ready");
  }
  core_script_run(&h, "project.set", R"({"video_width":1920,"video_height":1080,"frame_rate":30})");
  nlohmann::json set = core_script_run(
      &h, "render.settings.set",
      R"({"codec":"h264","encoder":"software","rate_method":"crf","quality_qp":23,"speed":"fast",)"
      R"("audio_bitrate":192000,"overwrite":true})");
  Timeline_Document* doc = app->project.timeline;
  std::vector<Clip*> top = _place(doc, a_hash, a, 1, 0);
  std::vector<Clip*> bottom = _place(doc, b_hash, b, 0, 29 * SEC);
  if (!set.contains("result") || top.size() != 2 || bottom.size() != 2) {
    core_harness_stop(&h);
    return state.SkipWithError(("the timeline was not built: " + set.dump()).c_str());
  }
  transition_add(doc, top[0], Transition_Kind::fade_out, SEC, false);
  transition_add(doc, top[1], Transition_Kind::ramp_out, SEC, false);
  transition_add(doc, bottom[1], Transition_Kind::ramp_in, SEC, false);
  doc->timeline_revision++;
  core_harness_frames(&h, 3);
  const std::string path = ANCHOR_OUT + "/tarno.mp4";
  int64_t frames = 0;
  double video_s = 0, audio_s = 0, mux_s = 0;
  for (auto _ : state) {
    nlohmann::json started = core_script_run(&h, "render.start", nlohmann::json{{"path", path}}.dump());
    nlohmann::json s;
    auto over = [&] {
      s = core_script_run(&h, "render.status")["result"];
      return s["state"] == "done" || s["state"] == "failed";
    };
    if (!started.contains("result") || !core_harness_frames_until(&h, over, nullptr, 1800 * SEC) ||
        s["state"] != "done") {
      state.SkipWithError(("the export did not finish: " + started.dump() + " " + s.dump()).c_str());
      break;
    }
    const Render_Result& r = app->export_state.job.result;
    frames = r.length_ns * 30 / SEC;
    video_s += (double)r.video_ns / 1e9;
    audio_s += (double)r.audio_ns / 1e9;
    mux_s += (double)r.mux_ns / 1e9;
  }
  core_harness_stop(&h);
  double n = state.iterations() > 0 ? (double)state.iterations() : 1.0;
  state.counters["frames"] = (double)frames;
  state.counters["video_s"] = video_s / n;
  state.counters["audio_s"] = audio_s / n;
  state.counters["mux_s"] = mux_s / n;
}
BENCHMARK(BM_ExportAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ExportAnchorFFmpegCli(benchmark::State& state) {
  if (_anchor_a().empty() || _anchor_b().empty()) return state.SkipWithError("no ffmpeg to make the clips");
  std::system(("mkdir -p '" + ANCHOR_OUT + "'").c_str());
  std::string command = "ffmpeg -y -loglevel error -i '" + _anchor_a() + "' -i '" + _anchor_b() +
                        "' -filter_complex \"[0:v][1:v]xfade=transition=fade:duration=1:offset=29,format=yuv420p[v];"
                        "[0:a][1:a]acrossfade=d=1[a]\" -map \"[v]\" -map \"[a]\" -c:v libx264 -preset veryfast "
                        "-c:a aac -b:a 192k -movflags +faststart '" + ANCHOR_OUT + "/cli.mp4'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
  }
}
BENCHMARK(BM_ExportAnchorFFmpegCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One row of the start-up encoder probe: its plain open and one open per
// capability it may have (rows this build has no encoder for return at once).
void BM_EncoderProbeRow(benchmark::State& state) {
  int64_t row = state.range(0);
  uint32_t features = 0;
  for (auto _ : state) features = encoder_probe_row(row);
  state.SetLabel(std::string(ENCODER_CANDIDATES[row].ffmpeg_name) +
                 (encoder_has(features, encoder_feature_opens) ? " opens" : " does not open"));
}
BENCHMARK(BM_EncoderProbeRow)->DenseRange(0, ENCODER_CANDIDATE_COUNT - 1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

