// Colour strip and frame index of a 60 s 1080p30 H.264 clip (4 Mbit/s, a
// keyframe every 2 s) against the ffmpeg CLI decoding the same keyframes
// the same way and scaling them to 8 x 8. The clip is made once by the
// ffmpeg CLI and kept in /tmp between runs. With TARNO_BENCH_HOUR=1 in the
// environment the same pair also runs on an hour of it (60 copies joined
// with `-f concat -c copy`, 1.8 GB in /tmp). Then the reopening of the same
// file once its cache files exist, against its bare probe.

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "lib/platform/log.h"
#include "src/dynamic/media/cache.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/load.h"

namespace {

const std::string& _clip() {
  static const std::string path = [] {
    std::string p = "/tmp/tarno_bench_strip_1080p30_60s.mp4";
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || st.st_size < 1000000) {
      std::string tmp = p + ".part.mp4";
      std::string command =
          "ffmpeg -y -loglevel error -f lavfi -i testsrc2=s=1920x1080:r=30:d=60 -c:v libx264 -preset veryfast "
          "-b:v 4M -maxrate 4M -bufsize 8M -g 60 -keyint_min 60 -sc_threshold 0 -pix_fmt yuv420p '" +
          tmp + "' && mv '" + tmp + "' '" + p + "'";
      if (std::system(command.c_str()) != 0) return std::string();
    }
    return p;
  }();
  return path;
}

const std::string& _hour() {
  static const std::string path = [] {
    std::string p = "/tmp/tarno_bench_strip_1080p30_1h.mp4";
    struct stat st;
    if (_clip().empty()) return std::string();
    if (stat(p.c_str(), &st) != 0 || st.st_size < 1000000000) {
      std::string list = p + ".txt", tmp = p + ".part.mp4";
      std::string lines;
      for (int i = 0; i < 60; i++) lines += "file '" + _clip() + "'\n";
      FILE* f = fopen(list.c_str(), "w");
      if (!f) return std::string();
      fputs(lines.c_str(), f);
      fclose(f);
      std::string command = "ffmpeg -y -loglevel error -f concat -safe 0 -i '" + list + "' -c copy '" + tmp +
                            "' && mv '" + tmp + "' '" + p + "'";
      if (std::system(command.c_str()) != 0) return std::string();
    }
    return p;
  }();
  return path;
}

const std::string& _input(const benchmark::State& st) { return st.range(0) ? _hour() : _clip(); }

// The strip and frame index of the input's video, as the stream task makes
// them; the caller closes the input.
bool _strip_and_index(AVFormatContext* input, Video_Gradient_Decode* d) {
  avformat_find_stream_info(input, nullptr);
  int32_t video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return false;
  AVRational rate = input->streams[video]->avg_frame_rate;
  d->input = input;
  d->stream_index = video;
  d->frames = gradient_frame_count(input->duration, rate.num, rate.den);
  d->rate_num = rate.num;
  d->rate_den = rate.den;
  d->collect = true;
  bool ok = gradient_decode(d);
  if (ok) gradient_smooth(d->strip.colours.data(), d->frames);
  return ok;
}

void BM_StripAndIndex(benchmark::State& st) {
  const std::string& clip = _input(st);
  if (clip.empty()) {
    st.SkipWithError("the ffmpeg CLI could not make the clip");
    return;
  }
  int64_t frames = 0;
  for (auto _ : st) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, clip.c_str(), nullptr, nullptr) < 0) {
      st.SkipWithError("open failed");
      return;
    }
    Video_Gradient_Decode d = {};
    bool ok = _strip_and_index(input, &d);
    avformat_close_input(&input);
    if (!ok || !d.reached_end) {
      st.SkipWithError("decode failed");
      return;
    }
    frames = (int64_t)d.index.frames.size();
    benchmark::DoNotOptimize(d.strip.colours.data());
  }
  st.counters["index_frames"] = (double)frames;
}
// Argument 0: the 60 s clip; 1: the hour.
void _inputs(benchmark::internal::Benchmark* b) {
  b->Arg(0);
  const char* hour = getenv("TARNO_BENCH_HOUR");
  if (hour && hour[0] == '1') b->Arg(1);
}

BENCHMARK(BM_StripAndIndex)->Apply(_inputs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// The yardstick: the same keyframe-only decode in the CLI, process start
// included.
void BM_FfmpegKeyframesTo8x8(benchmark::State& st) {
  const std::string& clip = _input(st);
  if (clip.empty()) {
    st.SkipWithError("the ffmpeg CLI could not make the clip");
    return;
  }
  std::string command =
      "ffmpeg -loglevel error -skip_loop_filter all -skip_idct nokey -skip_frame nokey -flags2 fast -threads 2 -i '" +
      clip + "' -an -vf scale=8:8 -f null -";
  for (auto _ : st) {
    if (std::system(command.c_str()) != 0) {
      st.SkipWithError("ffmpeg failed");
      return;
    }
  }
}
BENCHMARK(BM_FfmpegKeyframesTo8x8)->Apply(_inputs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);


// The clip's cache files, written once into a folder of their own by the
// same decode the stream task runs.
struct Cached_Input {
  std::string folder;
  Media_Cache_Folders folders;
  bool ok = false;
  explicit Cached_Input(const std::string& clip) {
    char t[] = "/tmp/tarno_bench_cache_XXXXXX";
    if (clip.empty() || !mkdtemp(t)) return;
    folder = t;
    folders.cache_dir = folder;
    auto media = std::make_unique<Media_File>();
    media->full_path = clip;
    Logger quiet = {-1, 0, LOG_FATAL, ""};
    Media_Load_Context context = {};
    context.logger = &quiet;
    if (!media_load_file(media.get(), &context)) return;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, clip.c_str(), nullptr, nullptr) < 0) return;
    Video_Gradient_Decode d = {};
    bool decoded = _strip_and_index(input, &d) && d.reached_end;
    avformat_close_input(&input);
    if (!decoded) return;
    Media_Cache_Source source = source_of(media.get(), d.stream_index);
    ok = media_intraframe_cache_write(&folders, &source, &quiet, &d.index) &&
         media_gradient_cache_write(&folders, &source, &quiet, d.strip.colours);
    media_load_release(media.get());
  }
  ~Cached_Input() {
    if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
  }
  static Media_Cache_Source source_of(const Media_File* media, int32_t stream_index) {
    Media_Cache_Source s;
    s.file_name = media->file_name;
    s.stat_path = media->full_path;
    s.size = media->input.size;
    s.stream_index = stream_index;
    return s;
  }
};

Cached_Input& _cached_clip() {
  static Cached_Input c(_clip());
  return c;
}

Cached_Input& _cached_hour() {
  static Cached_Input c(_hour());
  return c;
}

Cached_Input& _cached(const benchmark::State& st) { return st.range(0) ? _cached_hour() : _cached_clip(); }

// Reopening: the probe, then the frame index and the strip from their cache
// files, as the stream task reads them when a clip uses the media.
void BM_ReopenWithCaches(benchmark::State& st) {
  Cached_Input& cached = _cached(st);
  if (!cached.ok) {
    st.SkipWithError("the cache files could not be made");
    return;
  }
  Logger quiet = {-1, 0, LOG_FATAL, ""};
  Media_Load_Context context = {};
  context.logger = &quiet;
  for (auto _ : st) {
    auto media = std::make_unique<Media_File>();
    media->full_path = _input(st);
    bool ok = media_load_file(media.get(), &context);
    Video_Frame_Index index = {};
    std::vector<uint32_t> strip;
    Media_Cache_Source source = Cached_Input::source_of(media.get(), 0);
    ok = ok && media_intraframe_cache_load(&cached.folders, &source, media->file_name, &quiet, &index) &&
         media_gradient_cache_load(&cached.folders, &source, media->file_name, &quiet, &strip);
    media_load_release(media.get());
    if (!ok) {
      st.SkipWithError("a cache file was not read");
      return;
    }
    benchmark::DoNotOptimize(strip.data());
  }
}
BENCHMARK(BM_ReopenWithCaches)->Apply(_inputs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareProbe(benchmark::State& st) {
  const std::string& clip = _input(st);
  if (clip.empty()) {
    st.SkipWithError("the ffmpeg CLI could not make the clip");
    return;
  }
  for (auto _ : st) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, clip.c_str(), nullptr, nullptr) != 0 || avformat_find_stream_info(ctx, nullptr) < 0) {
      st.SkipWithError("probe failed");
    }
    avformat_close_input(&ctx);
  }
}
BENCHMARK(BM_BareProbe)->Apply(_inputs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
