// Audio at play time. Time-stretch: seconds of output per CPU second of each
// engine at speeds 0.5, 1.5 and 2, driven as the mixer drives it (a preroll,
// then 10 ms chunks) over a chord with a little noise. Decoding: a 3-minute
// AAC file (48 kHz) and a 44.1 kHz FLAC file resampled to 48 kHz, read from
// start to end through the audio decoder, against the ffmpeg CLI
// (`-vn -f null -`) on the same files in the same run; figures are seconds
// of media per second. Mixing: 32 stereo 48 kHz tracks, each clip with a
// fade in, a fade out and keyframed volume, in windows of 512 and 4,096
// frames, its samples read from memory; then the same timeline over 32 AAC
// files decoded through the export's sample source, beside 32 runs of the
// ffmpeg CLI on those files. Mix figures are CPU milliseconds per second of
// timeline (the CLI's: its processes' CPU, start-up included). The files are
// made once by the ffmpeg CLI and kept in /tmp between runs.

#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/audio_stretch/stretch.h"
#include "src/dynamic/audio/mixer.h"
#include "src/dynamic/decoder/audio.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/effects/transitions.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/load.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/time_index.h"
#include "tests/core_harness.h"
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

// ---- mixing

constexpr int32_t MIX_TRACKS = 32;
constexpr int64_t MIX_SECONDS = 10;
constexpr int64_t MIX_FRAMES = MIX_SECONDS * RATE;
constexpr int64_t NS = 1'000'000'000;

int64_t _ns(int64_t frames) { return frames * NS / RATE; }

// An editor with 32 active audio tracks, each holding one clip of the
// timeline's whole length over `files[k % files.size()]`, with ramps in
// and out and two volume keys.
struct Mix_Timeline {
  Core_Harness h;
  Timeline_Document* doc = nullptr;
  Document_View view;
  bool ok = false;

  explicit Mix_Timeline(const std::vector<std::string>& files) {
    core_harness_start(&h);
    App_State* app = h.app();
    doc = app->project.timeline;
    std::vector<Asset_Hash> hashes;
    for (const std::string& f : files) {
      Asset_Hash hash = 0;
      if (!core_harness_load_media(&h, f, &hash)) return;
      hashes.push_back(hash);
    }
    while (doc->audio_track_count < MIX_TRACKS) {
      if (track_create(doc, false) == 0) return;
    }
    for (int32_t k = 0; k < MIX_TRACKS; k++) {
      Track_Handle track = doc->audio_tracks[k];
      track_get(doc, track)->flags = track_active;
      Clip* c = media_init_clip(doc, hashes[(size_t)k % hashes.size()], Clip_Type::audio, 0, track);
      if (!c) return;
      c->timeline_start = 0;
      c->track_begin_ts = 0;
      c->track_end_ts = _ns(MIX_FRAMES);
      transition_add(doc, c, Transition_Kind::ramp_in, NS / 2, false);
      transition_add(doc, c, Transition_Kind::ramp_out, NS, false);
      Effect* e = effect_get(doc, c->effects[0]);
      float low[4] = {0.3f}, high[4] = {1.2f};
      e->channels[0].enabled = true;
      keyframe_add_to_field(doc, e, 0, NS + k * NS / 100, false, Keyframe_Preset::linear, low);
      keyframe_add_to_field(doc, e, 0, 8 * NS - k * NS / 50, false, Keyframe_Preset::linear, high);
    }
    doc->timeline_revision++;
    clip_time_index_sync(doc);
    view = document_view(doc);
    ok = true;
  }
  ~Mix_Timeline() { core_harness_stop(&h); }

  // The whole timeline once, `window` frames at a time; false when a
  // window heard nothing.
  bool mix(std::vector<float>* out, int32_t window, Mix_Sample_Fn samples, void* context) {
    Mix_Source source = {&view, h.app()->asset_registry, 0};
    for (int64_t w = 0; w < MIX_FRAMES; w += window) {
      int32_t n = (int32_t)std::min<int64_t>(window, MIX_FRAMES - w);
      std::fill(out->begin(), out->begin() + 2 * n, 0.0f);
      if (!timeline_mix_audio(&source, out->data(), n, RATE, _ns(w), samples, context)) return false;
      benchmark::DoNotOptimize(out->data());
    }
    return true;
  }
};

std::string _mix_folder() {
  std::string folder = "/tmp/tarno_bench_audio_mix";
  mkdir(folder.c_str(), 0755);
  return folder;
}

// The memory case's samples: the file the clips name, and its frames.
struct Memory_Source {
  std::vector<float> samples;
  std::string path;
  Memory_Source() {
    samples.resize(2 * MIX_FRAMES);
    for (int64_t i = 0; i < MIX_FRAMES; i++) {
      double t = (double)i / RATE;
      samples[2 * i] = (float)(0.2 * std::sin(2 * M_PI * 220 * t));
      samples[2 * i + 1] = (float)(0.2 * std::sin(2 * M_PI * 331 * t));
    }
    path = _mix_folder() + "/memory.wav";
    if (!media_fixture_write_wav(samples, path)) path.clear();
  }
};

int32_t _memory_samples(Clip_Handle, const Clip*, int64_t position, float* destination, int64_t destination_floats,
                        int32_t count, void* context) {
  const std::vector<float>& s = ((const Memory_Source*)context)->samples;
  int64_t total = (int64_t)s.size() / 2;
  if (position < 0 || position >= total) return 0;
  int64_t n = std::min<int64_t>({count, destination_floats / 2, total - position});
  std::memcpy(destination, s.data() + 2 * position, (size_t)n * 2 * sizeof(float));
  return (int32_t)n;
}

// CPU seconds of this thread, and of the child processes waited for.
double _thread_cpu_s() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}
double _children_cpu_s() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  auto s = [](const timeval& v) { return (double)v.tv_sec + (double)v.tv_usec * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

void BM_MixMemory(benchmark::State& state) {
  static Memory_Source memory;
  if (memory.path.empty()) return state.SkipWithError("no ffmpeg to make the file");
  Mix_Timeline timeline({memory.path});
  if (!timeline.ok) return state.SkipWithError("the timeline could not be built");
  std::vector<float> out(2 * MIX_CHUNK_FRAMES);
  double seconds = 0, cpu = _thread_cpu_s();
  for (auto _ : state) {
    if (!timeline.mix(&out, (int32_t)state.range(0), _memory_samples, &memory)) {
      return state.SkipWithError("a window was silent");
    }
    seconds += MIX_SECONDS;
  }
  state.counters["cpu_ms_per_audio_s"] = 1000 * (_thread_cpu_s() - cpu) / seconds;
}
BENCHMARK(BM_MixMemory)->Arg(512)->Arg(MIX_CHUNK_FRAMES)->Unit(benchmark::kMillisecond);

const std::vector<std::string>& _aac_tracks() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> v;
    std::string one = _mix_folder() + "/track.m4a";
    struct stat st;
    if (stat(one.c_str(), &st) != 0) {
      std::string tmp = _mix_folder() + "/track.part.m4a";
      std::string command =
          "ffmpeg -y -loglevel error -f lavfi -i \"aevalsrc=0.3*sin(2*PI*220*t)+0.05*random(0)|"
          "0.3*sin(2*PI*277*t)+0.05*random(1):s=48000:d=" + std::to_string(MIX_SECONDS) +
          "\" -c:a aac -b:a 192k '" + tmp + "' && mv '" + tmp + "' '" + one + "'";
      if (std::system(command.c_str()) != 0) return v;
    }
    for (int32_t k = 0; k < MIX_TRACKS; k++) {
      std::string p = _mix_folder() + "/track_" + std::to_string(k) + ".m4a";
      if (stat(p.c_str(), &st) != 0 && std::system(("cp '" + one + "' '" + p + "'").c_str()) != 0) return v;
      v.push_back(p);
    }
    return v;
  }();
  return files;
}

// As an export reads them: a decoder per clip, opened in the first window.
void BM_MixAacDecoded(benchmark::State& state) {
  if (_aac_tracks().size() != MIX_TRACKS) return state.SkipWithError("no ffmpeg to make the files");
  Mix_Timeline timeline(_aac_tracks());
  if (!timeline.ok) return state.SkipWithError("the timeline could not be built");
  App_State* app = timeline.h.app();
  std::vector<float> out(2 * MIX_CHUNK_FRAMES);
  double seconds = 0, cpu = _thread_cpu_s();
  for (auto _ : state) {
    Export_Audio_Decoders decoders = {app->asset_registry, &timeline.view, app->logger, RATE, {}};
    bool heard = timeline.mix(&out, (int32_t)state.range(0), audio_decoder_get_samples, &decoders);
    export_audio_decoders_close(&decoders);
    if (!heard) return state.SkipWithError("a window was silent");
    seconds += MIX_SECONDS;
  }
  state.counters["cpu_ms_per_audio_s"] = 1000 * (_thread_cpu_s() - cpu) / seconds;
}
BENCHMARK(BM_MixAacDecoded)->Arg(MIX_CHUNK_FRAMES)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The 32 files one after the other; the CPU figure is the children's.
void BM_FfmpegCliTracks(benchmark::State& state) {
  if (_aac_tracks().size() != MIX_TRACKS) return state.SkipWithError("no ffmpeg to make the files");
  double seconds = 0, cpu = _children_cpu_s();
  for (auto _ : state) {
    for (const std::string& f : _aac_tracks()) {
      std::string command = "ffmpeg -v error -i '" + f + "' -vn -f null -";
      if (std::system(command.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    }
    seconds += MIX_SECONDS;
  }
  state.counters["cpu_ms_per_audio_s"] = 1000 * (_children_cpu_s() - cpu) / seconds;
}
BENCHMARK(BM_FfmpegCliTracks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
