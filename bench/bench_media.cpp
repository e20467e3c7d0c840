// Probing a media file: `media_load_file` on a 10 s 1080p30 H.264 MP4
// against a bare avformat_open_input + avformat_find_stream_info of the same
// file (ffprobe's own start-up of about 0.15 s makes the command line no
// yardstick).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "lib/platform/log.h"
#include "src/dynamic/media/load.h"

namespace {

struct Bench_Clip {
  std::string folder, path;
  bool ok = false;
  // An early return leaves `ok` false, which both benchmarks check before they use `path`.
  Bench_Clip() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char t[] = "/tmp/tarno_bench_XXXXXX";
    if (!mkdtemp(t)) return;
    folder = t;
    path = folder + "/clip.mp4";
    std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                          "testsrc2=size=1920x1080:rate=30:duration=10 -c:v libx264 -preset ultrafast "
                          "-pix_fmt yuv420p -g 60 " + path;
    ok = std::system(command.c_str()) == 0;
    av_log_set_level(AV_LOG_ERROR);
  }
  ~Bench_Clip() {
    // The name is empty when mkdtemp failed, and then there is nothing to remove; after a failed
    // ffmpeg run the folder still goes.
    if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
  }
};

// Built on the first call, so both benchmarks share one encode; destroyed at program exit.
Bench_Clip& clip() {
  static Bench_Clip c;
  return c;
}

void BM_MediaLoadFile(benchmark::State& state) {
  if (!clip().ok) {
    state.SkipWithError("the fixture could not be made");
    return;
  }
  Logger quiet = {-1, 0, LOG_FATAL, ""};
  Media_Load_Context context = {};
  context.logger = &quiet;
  for (auto _ : state) {
    // A new object each time, so no iteration starts from an earlier load's results; making and
    // releasing it is timed too.
    auto media = std::make_unique<Media_File>();
    media->full_path = clip().path;
    if (!media_load_file(media.get(), &context)) state.SkipWithError("load failed");
    media_load_release(media.get());
  }
}
BENCHMARK(BM_MediaLoadFile)->Unit(benchmark::kMillisecond);

void BM_BareAvformatProbe(benchmark::State& state) {
  if (!clip().ok) {
    state.SkipWithError("the fixture could not be made");
    return;
  }
  for (auto _ : state) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, clip().path.c_str(), nullptr, nullptr) != 0 ||
        avformat_find_stream_info(ctx, nullptr) < 0) {
      state.SkipWithError("probe failed");
    }
    // A failed open leaves `ctx` null, which this call accepts, so one close serves both outcomes.
    avformat_close_input(&ctx);
  }
}
BENCHMARK(BM_BareAvformatProbe)->Unit(benchmark::kMillisecond);

}  // namespace
