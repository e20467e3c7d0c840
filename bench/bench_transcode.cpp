// A proxy of a 10 s 1080p30 H.264 clip with stereo sound at 960x540 (libx264
// veryfast, qp 23, no B-frames, a keyframe every 30 frames, AAC) by one
// transcode job, against the ffmpeg CLI making the same file. Both run the
// whole job per iteration; the figure is real time (the CLI is a child
// process) and frames per second. The clip is made once and kept in /tmp.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "lib/platform/log.h"
#include "lib/platform/pool.h"
#include "src/dynamic/encoder/transcode.h"

namespace {

constexpr int32_t FRAMES = 300;
constexpr int32_t QP = 23;

const std::string& _clip() {
  static const std::string path = [] {
    std::string p = "/tmp/tarno_bench_transcode_1080p30_10s.mp4";
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || st.st_size < 100000) {
      std::string tmp = p + ".part.mp4";
      std::string command =
          "ffmpeg -y -loglevel error -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -f lavfi -i sine=f=440:d=10 "
          "-c:v libx264 -preset veryfast -b:v 8M -g 30 -pix_fmt yuv420p -c:a aac -ac 2 '" + tmp + "' && mv '" +
          tmp + "' '" + p + "'";
      if (std::system(command.c_str()) != 0) return std::string();
    }
    return p;
  }();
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

}  // namespace

