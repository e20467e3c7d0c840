// Software decoding of a 10 s 1080p30 H.264 clip (a keyframe every second)
// frame after frame through the decode jobs and the frame cache (the
// conversion to NV12 and the staging copy included; textures are a no-op
// stand-in) against a bare avcodec loop over the same file and the ffmpeg
// CLI (`-f null -`, plain and with `-pix_fmt nv12`, which converts as the
// cache must). Figures are frames per second; the clip is made once by the
// ffmpeg CLI and kept in /tmp between runs.

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "src/dynamic/decoder/video.h"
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

void BM_DecodeJobsConsecutive(benchmark::State& state) {
  if (_clip().empty()) return state.SkipWithError("no ffmpeg to make the clip");
  Logger logger{-1, 0, 0, ""};
  auto media = std::make_unique<Media_File>();
  if (!media_fixture_load(media.get(), _clip(), &logger)) return state.SkipWithError("load failed");
  const Media_Stream* stream = nullptr;
  for (int32_t i = 0; i < media->stream_count; i++) {
    if (media->streams[i].kind == Media_Stream_Kind::video) stream = &media->streams[i];
  }
  Media_Input input;
  AVFormatContext* ctx = media_format_open(media.get(), &input, &logger);
  avformat_find_stream_info(ctx, nullptr);
  Video_Gradient_Decode d = {};
  d.input = ctx;
  d.stream_index = stream->index;
  d.collect = true;
  d.logger = &logger;
  gradient_decode(&d);
  media_format_close(&ctx);
  auto gradient = std::make_unique<Video_Gradient_State>();
  gradient->index = std::move(d.index);
  gradient->intraframe_ready.store(true);
  auto gfx = std::make_unique<GFX_Context>();
  gfx->create_texture = _create;
  gfx->release_texture = _release;
  auto video = std::make_unique<Video_Decode_Stream>();
  video_decode_stream_init(video.get(), stream, gradient.get(), gfx.get(), &logger, media->file_name.c_str());
  Decoder_Services services{};
  services.logger = &logger;
  services.cpus = (int32_t)std::thread::hardware_concurrency();
  const Video_Frame_Index& index = gradient->index;
  int64_t frames = 0;
  for (auto _ : state) {
    frame_lru_evict_all(&video->frames.lru);
    for (int32_t n = 0; n < FRAMES && index.start_index + n < (int32_t)index.frames.size(); n++) {
      Decode_Work_Unit u;
      u.state.store(Decode_Work_Unit_State::none);
      u.media = media.get();
      u.video = video.get();
      u.stream_index = stream->index;
      u.clip = 1;
      u.key_pts = u.target_pts = index.frames[(size_t)(index.start_index + n)].pts;
      u.decoder_map = &video->decode_map;
      u.target_cache = &video->frames.lru;
      u.keyframe_cache = nullptr;
      u.cancelled.store(false);
      u.preroll = u.backwards = false;
      u.services = &services;
      media->inflight_tasks.fetch_add(1);
      decode_work(&u);
      frames++;
    }
  }
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  video_decode_stream_release(video.get());
  media_load_release(media.get());
}
BENCHMARK(BM_DecodeJobsConsecutive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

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
