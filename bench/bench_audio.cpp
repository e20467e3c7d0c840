// Audio at play time. Time-stretch: seconds of output per CPU second of each
// engine at speeds 0.5, 1.5 and 2, driven as the mixer drives it (a preroll,
// then 10 ms chunks) over a chord with a little noise. Decoding: a 3-minute
// AAC file (48 kHz) and a 44.1 kHz FLAC file resampled to 48 kHz, read from
// start to end through the audio decoder, against the ffmpeg CLI
// (`-vn -f null -`) on the same files in the same run; figures are seconds
// of media per second. The files are made once by the ffmpeg CLI and kept
// in /tmp between runs.

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/audio_stretch/stretch.h"
#include "src/dynamic/decoder/audio.h"
#include "src/dynamic/media/load.h"
#include "tests/media_fixture.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr int64_t CHUNK = RATE / 100;
constexpr double MEDIA_SECONDS = 180;

// ---- stretch

const std::vector<float>& _music() {
  static const std::vector<float> s = [] {
    std::vector<float> v((size_t)RATE * 12 * 2);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    for (size_t i = 0; 2 * i < v.size(); i++) {
      double t = (double)i / RATE;
      double x = 0.2 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * 277.2 * t) +
                 0.15 * std::sin(2 * M_PI * 329.6 * t);
      v[2 * i] = (float)x + noise(random);
      v[2 * i + 1] = (float)x + noise(random);
    }
    return v;
  }();
  return s;
}

void BM_Stretch(benchmark::State& state, Playback_Stretch_Mode engine, double speed) {
  const std::vector<float>& source = _music();
  int64_t total = (int64_t)source.size() / 2;
  std::vector<float> out(2 * CHUNK);
  Lib_Context c = {};
  double seconds = 0;
  for (auto _ : state) {
    // Five seconds of output from a reset, the reset and preroll included.
    stretch_init(&c, RATE, engine);
    int64_t fed = 0;
    auto push = [&](int64_t frames) {
      frames = std::min(frames, total - fed);
      stretch_push_source(&c, source.data() + 2 * fed, frames * 2);
      fed += frames;
    };
    push(stretch_preroll_frames(&c, speed));
    stretch_output_seek(&c, speed);
    for (int64_t made = 0; made < 5 * RATE;) {
      if (engine == Playback_Stretch_Mode::spectral) {
        push((int64_t)std::ceil(speed * CHUNK));
      } else {
        while (stretch_held_frames(&c) < CHUNK) push(CHUNK);
      }
      int64_t got = stretch_process(&c, out.data(), 2 * CHUNK, speed);
      benchmark::DoNotOptimize(out.data());
      if (got <= 0) return state.SkipWithError("the engine stopped");
      made += got;
    }
    seconds += 5;
  }
  stretch_destroy(&c);
  state.counters["output_s_per_cpu_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

#define STRETCH(engine, speed, label)                                                                \
  BENCHMARK_CAPTURE(BM_Stretch, label, Playback_Stretch_Mode::engine, speed)->Unit(benchmark::kMillisecond)
STRETCH(spectral, 0.5, spectral_0_5);
STRETCH(spectral, 1.5, spectral_1_5);
STRETCH(spectral, 2.0, spectral_2);
STRETCH(speech, 0.5, speech_0_5);
STRETCH(speech, 1.5, speech_1_5);
STRETCH(speech, 2.0, speech_2);
STRETCH(varispeed, 0.5, varispeed_0_5);
STRETCH(varispeed, 1.5, varispeed_1_5);
STRETCH(varispeed, 2.0, varispeed_2);

// ---- decoding

std::string _media(const char* name, int32_t rate, const char* codec) {
  std::string p = std::string("/tmp/tarno_bench_audio_") + name;
  struct stat st;
  if (stat(p.c_str(), &st) != 0 || st.st_size < 100000) {
    std::string tmp = p + ".part" + std::strrchr(name, '.');
    std::string command =
        "ffmpeg -y -loglevel error -f lavfi -i \"aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*331*t)+0.05*random(0)|"
        "0.3*sin(2*PI*277*t)+0.05*random(1):s=" + std::to_string(rate) + ":d=180\" " + codec + " '" + tmp +
        "' && mv '" + tmp + "' '" + p + "'";
    if (std::system(command.c_str()) != 0) return std::string();
  }
  return p;
}

const std::string& _aac() {
  static const std::string p = _media("3min.m4a", 48000, "-c:a aac -b:a 192k");
  return p;
}
const std::string& _flac() {
  static const std::string p = _media("3min_44k.flac", 44100, "-c:a flac");
  return p;
}

void BM_Decode(benchmark::State& state, const std::string& (*file)()) {
  if (file().empty()) return state.SkipWithError("no ffmpeg to make the file");
  Logger logger{-1, 0, 0, ""};
  auto media = std::make_unique<Media_File>();
  if (!media_fixture_load(media.get(), file(), &logger)) return state.SkipWithError("the file does not load");
  int32_t stream = media->streams[0].index;
  std::vector<float> out(2 * 4096);
  double seconds = 0;
  for (auto _ : state) {
    Media_Audio_Decoder* d = media_audio_decoder_open_media(media.get(), stream, RATE, &logger);
    if (!d) return state.SkipWithError("no decoder");
    int64_t position = 0;
    for (int32_t got; (got = media_audio_decoder_read(d, position, out.data(), 4096)) > 0;) position += got;
    media_audio_decoder_close(d);
    if (position < (int64_t)(MEDIA_SECONDS * RATE) - RATE) return state.SkipWithError("short read");
    seconds += (double)position / RATE;
  }
  media_load_release(media.get());
  state.counters["media_s_per_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void BM_FfmpegCli(benchmark::State& state, const std::string& (*file)()) {
  if (file().empty()) return state.SkipWithError("no ffmpeg to make the file");
  std::string command = "ffmpeg -v error -i '" + file() + "' -vn -f null -";
  double seconds = 0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    seconds += MEDIA_SECONDS;
  }
  state.counters["media_s_per_s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_Decode, aac_48k, _aac)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FfmpegCli, aac_48k, _aac)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Decode, flac_44k_to_48k, _flac)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FfmpegCli, flac_44k, _flac)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
