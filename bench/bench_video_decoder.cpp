// Software decoding of a 10 s 1080p30 H.264 clip (a keyframe every second):
// frame after frame through the decode jobs and the frame cache (the
// conversion to NV12 and the staging copy included; textures are a no-op
// stand-in) against a bare avcodec loop over the same file and the ffmpeg
// CLI (`-f null -`, plain and with `-pix_fmt nv12`, which converts as the
// cache must), in frames per second; and the first frame after jumps to
// random times against the CLI's `-ss`. The clip is made once by the ffmpeg
// CLI and kept in /tmp between runs.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "src/dynamic/decoder/frame_pool.h"
#include "src/dynamic/decoder/video.h"
#include "src/dynamic/graphics/vulkan.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/load.h"
#include "tests/media_fixture.h"

namespace {

constexpr int32_t FRAMES = 300;

const std::string& _clip() {
  static const std::string path = [] {
    std::string p = "/tmp/tarno_bench_decoder_1080p30_10s.mp4";
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || st.st_size < 100000) {
      std::string tmp = p + ".part.mp4";
      std::string command =
          "ffmpeg -y -loglevel error -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 -c:v libx264 -preset veryfast "
          "-b:v 8M -g 30 -keyint_min 30 -sc_threshold 0 -pix_fmt yuv420p '" + tmp + "' && mv '" + tmp + "' '" + p + "'";
      if (std::system(command.c_str()) != 0) return std::string();
    }
    return p;
  }();
  return path;
}

std::atomic<uint32_t> g_next_texture{1};
GFX_Texture _create(GFX_Context*, GFX_Texture_Desc, const uint8_t*, int64_t, const char*) {
  return (GFX_Texture)g_next_texture.fetch_add(1);
}
void _release(GFX_Context*, GFX_Texture) {}

std::unique_ptr<GFX_Context> _stub_gfx() {
  auto gfx = std::make_unique<GFX_Context>();
  gfx->create_texture = _create;
  gfx->release_texture = _release;
  return gfx;
}

// The clip loaded and indexed as the editor has it, with one stream's
// decoders and frame caches over `gfx`.
struct Decode_Fixture {
  Logger logger{-1, 0, 0, ""};
  std::unique_ptr<Media_File> media = std::make_unique<Media_File>();
  const Media_Stream* stream = nullptr;
  std::unique_ptr<Video_Gradient_State> gradient = std::make_unique<Video_Gradient_State>();
  std::unique_ptr<Video_Decode_Stream> video = std::make_unique<Video_Decode_Stream>();
  std::unique_ptr<Video_Frame_Pools> frame_pools = std::make_unique<Video_Frame_Pools>();
  Decoder_Services services{};
  bool loaded = false, streaming = false;

  // The error, or null.
  const char* open(GFX_Context* gfx) {
    if (_clip().empty()) return "no ffmpeg to make the clip";
    if (!media_fixture_load(media.get(), _clip(), &logger)) return "load failed";
    loaded = true;
    for (int32_t i = 0; i < media->stream_count; i++) {
      if (media->streams[i].kind == Media_Stream_Kind::video) stream = &media->streams[i];
    }
    if (!stream) return "no video stream";
    Media_Input input;
    AVFormatContext* ctx = media_format_open(media.get(), &input, &logger);
    if (!ctx) return "open failed";
    avformat_find_stream_info(ctx, nullptr);
    Video_Gradient_Decode d = {};
    d.input = ctx;
    d.stream_index = stream->index;
    d.collect = true;
    d.logger = &logger;
    gradient_decode(&d);
    media_format_close(&ctx);
    gradient->index = std::move(d.index);
    gradient->intraframe_ready.store(true);
    if (gradient->index.frames.empty()) return "no frame index";
    video_decode_stream_init(video.get(), stream, gradient.get(), gfx, &logger, media->file_name.c_str());
    streaming = true;
    services.logger = &logger;
    services.cpus = (int32_t)std::thread::hardware_concurrency();
    services.frame_pools = frame_pools.get();
    return nullptr;
  }

  ~Decode_Fixture() {
    if (streaming) video_decode_stream_release(video.get());
    video_frame_pools_release(frame_pools.get());
    if (loaded) media_load_release(media.get());
  }

  int64_t pts(int32_t n) const { return gradient->index.frames[(size_t)(gradient->index.start_index + n)].pts; }

  int32_t frame_count() const {
    const Video_Frame_Index& index = gradient->index;
    return (int32_t)index.frames.size() - index.start_index;
  }

  // The playback request for frame n, run on this thread as a worker would.
  void decode(int32_t n) {
    Decode_Work_Unit u;
    u.state.store(Decode_Work_Unit_State::none);
    u.media = media.get();
    u.video = video.get();
    u.stream_index = stream->index;
    u.clip = 1;
    u.key_pts = u.target_pts = pts(n);
    u.decoder_map = &video->decode_map;
    u.target_cache = &video->frames.lru;
    u.keyframe_cache = nullptr;
    u.cancelled.store(false);
    u.preroll = u.backwards = false;
    u.services = &services;
    media->inflight_tasks.fetch_add(1);
    decode_work(&u);
  }

  int64_t seeks() const {
    int64_t n = 0;
    const Decoder_Map& map = video->decode_map;
    for (int64_t i = 1; i < map.data.base.capacity; i++) n += map.data.items[i].seeks;
    return n;
  }
};

void BM_DecodeJobsConsecutive(benchmark::State& state) {
  auto gfx = _stub_gfx();
  Decode_Fixture f;
  if (const char* error = f.open(gfx.get())) return state.SkipWithError(error);
  int32_t count = std::min(FRAMES, f.frame_count());
  int64_t frames = 0;
  for (auto _ : state) {
    frame_lru_evict_all(&f.video->frames.lru);
    for (int32_t n = 0; n < count; n++) f.decode(n);
    frames += count;
  }
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeJobsConsecutive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The same with the textures uploaded to the Vulkan device (lavapipe in
// CI), a frame's texture housekeeping and an empty frame after each
// picture, as the update and render loops do, until the device is idle.
void BM_DecodeJobsConsecutive_Vulkan(benchmark::State& state) {
  // One device for every run, as the editor has.
  static GFX_Context* g = [] {
    GFX_Make_Result made = gfx_make(GFX_Backend::Vulkan, {}, {});
    bool ok = made.ok && made.gfx->backend == GFX_Backend::Vulkan && made.gfx->init(made.gfx);
    return ok ? made.gfx : nullptr;
  }();
  if (!g) return state.SkipWithError("no Vulkan device");
  int64_t frames = 0;
  {
    Decode_Fixture f;
    if (const char* error = f.open(g)) return state.SkipWithError(error);
    int32_t count = std::min(FRAMES, f.frame_count());
    GFX_Render_Parameters empty = {};
    // Not emptied between passes: the cache holds the last 64 frames, not
    // the first, so every pass decodes them all again, and the textures are
    // recycled as in steady playback.
    for (auto _ : state) {
      for (int32_t n = 0; n < count; n++) {
        f.decode(n);
        frame_deferred_release_update(&f.video->frames, false, 0);
        g->render(g, &empty);
      }
      gfx_vulkan_wait_idle(g);
      frames += count;
    }
    gfx_vulkan_wait_idle(g);
  }
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeJobsConsecutive_Vulkan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The first frame after a jump to a random time (a fixed seed, the same
// times for both), one at a time: through the playback request of an open
// decoder that sits where the previous jump left it, against a fresh
// `ffmpeg -ss T -i f.mp4 -frames:v 1 -f null -` (its start and probe
// included, as a user waits for them too). Counters: median and slowest
// jump in ms; the decoders' own seeks.
constexpr int32_t SEEK_TARGETS = 24;

std::vector<int32_t> _seek_frames(int32_t count) {
  std::mt19937 random(16);
  std::uniform_int_distribution<int32_t> pick(0, count - 1);
  std::vector<int32_t> frames((size_t)SEEK_TARGETS);
  for (int32_t& n : frames) n = pick(random);
  return frames;
}

void _seek_counters(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
}

double _ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_SeekFirstFrame_Jobs(benchmark::State& state) {
  auto gfx = _stub_gfx();
  Decode_Fixture f;
  if (const char* error = f.open(gfx.get())) return state.SkipWithError(error);
  std::vector<int32_t> targets = _seek_frames(f.frame_count());
  std::vector<double> ms;
  f.decode(0);  // the decoder is open, as for a clip already on the timeline
  int64_t seeks_before = f.seeks();
  for (auto _ : state) {
    for (int32_t n : targets) {
      frame_lru_evict_all(&f.video->frames.lru);
      auto start = std::chrono::steady_clock::now();
      f.decode(n);
      ms.push_back(_ms_since(start));
      if (!frame_lru_contains(&f.video->frames.lru, f.pts(n))) return state.SkipWithError("the frame did not arrive");
    }
  }
  _seek_counters(state, std::move(ms));
  state.counters["seeks"] = (double)(f.seeks() - seeks_before) / (double)state.iterations();
}
BENCHMARK(BM_SeekFirstFrame_Jobs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SeekFirstFrame_FfmpegCli(benchmark::State& state) {
  Decode_Fixture f;  // for the same frame times
  if (const char* error = f.open(nullptr)) return state.SkipWithError(error);
  double time_base = (double)f.stream->time_base_num / (double)f.stream->time_base_den;
  std::vector<std::string> commands;
  for (int32_t n : _seek_frames(f.frame_count())) {
    char t[32];
    snprintf(t, sizeof t, "%.6f", (double)(f.pts(n) - f.pts(0)) * time_base);
    commands.push_back(std::string("ffmpeg -loglevel error -ss ") + t + " -i '" + _clip() + "' -frames:v 1 -f null -");
  }
  std::vector<double> ms;
  for (auto _ : state) {
    for (const std::string& command : commands) {
      auto start = std::chrono::steady_clock::now();
      if (std::system(command.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
      ms.push_back(_ms_since(start));
    }
  }
  _seek_counters(state, std::move(ms));
}
BENCHMARK(BM_SeekFirstFrame_FfmpegCli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_AvcodecBare(benchmark::State& state) {
  if (_clip().empty()) return state.SkipWithError("no ffmpeg to make the clip");
  int64_t frames = 0;
  for (auto _ : state) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, _clip().c_str(), nullptr, nullptr) < 0) return state.SkipWithError("open failed");
    avformat_find_stream_info(ctx, nullptr);
    int stream = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(ctx->streams[stream]->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, ctx->streams[stream]->codecpar);
    c->thread_count = 0;
    avcodec_open2(c, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool draining = false;
    for (;;) {
      int err = avcodec_receive_frame(c, frame);
      if (err == AVERROR(EAGAIN)) {
        if (av_read_frame(ctx, pkt) < 0) {
          avcodec_send_packet(c, nullptr);
          draining = true;
          continue;
        }
        if (pkt->stream_index == stream) avcodec_send_packet(c, pkt);
        av_packet_unref(pkt);
        continue;
      }
      if (err < 0) break;
      frames++;
      av_frame_unref(frame);
    }
    (void)draining;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&ctx);
  }
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AvcodecBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_FfmpegCli(benchmark::State& state, const char* extra) {
  if (_clip().empty()) return state.SkipWithError("no ffmpeg to make the clip");
  std::string command = "ffmpeg -loglevel error -i '" + _clip() + "' " + extra + " -f null -";
  int64_t frames = 0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    frames += FRAMES;
  }
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_FfmpegCli, plain, "")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_FfmpegCli, nv12, "-pix_fmt nv12")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
