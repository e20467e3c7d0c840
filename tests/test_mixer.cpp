// The timeline mix against a sum built here: two float WAV files of known
// samples placed as clips, mixed in 10 ms windows through the export's
// sample source, compared sample by sample. Gains are the ramps and the
// volume keys taken at each window's ends, linear between.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/dynamic/action/action.h"
#include "src/dynamic/audio/audio.h"
#include "src/dynamic/audio/mixer.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/effects/transitions.h"
#include "src/dynamic/main.h"
#include "src/dynamic/playback/transport.h"
#include "src/dynamic/project/history.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/time_index.h"
#include "tests/audio_signal.h"
#include "tests/core_harness.h"
#include "tests/media_fixture.h"
#include "tests/core_test.h"
#include "tests/log_capture.h"
#include "tests/test_files.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr int64_t SECONDS = 3;
constexpr int64_t FRAMES = SECONDS * RATE;
constexpr int32_t WINDOW = RATE / 100;
constexpr int64_t NS_PER_FRAME_NUM = 1'000'000'000;

int64_t ns(int64_t frames) { return frames * NS_PER_FRAME_NUM / RATE; }

struct Signal {
  std::vector<float> samples;  // interleaved stereo
  std::string path;
};

// `samples` written as a float WAV file.
Signal write_signal(const std::string& folder, const std::string& name, std::vector<float> samples) {
  Signal s;
  s.samples = std::move(samples);
  s.path = folder + "/" + name + ".wav";
  EXPECT_TRUE(media_fixture_write_wav(s.samples, s.path)) << s.path;
  return s;
}

Signal make_signal(const std::string& folder, const std::string& name, double fl, double al, double fr, double ar) {
  std::vector<float> v(2 * FRAMES);
  for (int64_t i = 0; i < FRAMES; i++) {
    double t = (double)i / RATE;
    v[2 * i] = (float)(al * std::sin(2 * M_PI * fl * t));
    v[2 * i + 1] = (float)(ar * std::sin(2 * M_PI * fr * t));
  }
  return write_signal(folder, name, std::move(v));
}

// A sweep rising linearly from `from` to `to` Hz over the file, both channels.
Signal make_chirp(const std::string& folder, const std::string& name, double from, double to) {
  std::vector<float> v(2 * FRAMES);
  double length = (double)SECONDS;
  for (int64_t i = 0; i < FRAMES; i++) {
    double t = (double)i / RATE;
    v[2 * i] = v[2 * i + 1] = (float)(0.3 * std::sin(2 * M_PI * (from * t + (to - from) * t * t / (2 * length))));
  }
  return write_signal(folder, name, std::move(v));
}

struct Suite_Media {
  Temp_Folder folder;
  Signal a = make_signal(folder.path, "a", 440, 0.25, 660, 0.2);
  Signal b = make_signal(folder.path, "b", 250, 0.3, 1000, 0.1);
};
Suite_Media* g_media = nullptr;

// A clip as the reference sees it (frames), with its gain at timeline frame f.
struct Ref_Clip {
  const Signal* signal;
  int64_t start, begin, length;
  bool reversed;
  std::function<double(int64_t f)> gain;
};

// The expected mix of [0, frames) in windows of WINDOW frames.
std::vector<float> reference(const std::vector<Ref_Clip>& clips, int64_t frames) {
  std::vector<float> out(2 * frames, 0.0f);
  for (int64_t w = 0; w < frames; w += WINDOW) {
    for (const Ref_Clip& c : clips) {
      int64_t first = std::max(c.start, w), last = std::min(c.start + c.length, w + WINDOW);
      int64_t n = last - first;
      if (n < 1) continue;
      float g0 = (float)c.gain(first), g1 = (float)c.gain(last);
      for (int64_t i = 0; i < n; i++) {
        int64_t f = first + i;
        int64_t src = c.reversed ? c.begin + c.start + c.length - 1 - f : c.begin + (f - c.start);
        float g = g0 + (float)i * ((g1 - g0) / (float)n);
        out[2 * f] += c.signal->samples[2 * src] * g;
        out[2 * f + 1] += c.signal->samples[2 * src + 1] * g;
      }
    }
  }
  return out;
}

double ramp(double x) { return std::clamp(x, 0.0, 1.0); }

struct Mixer_Test : testing::Test {
  static void SetUpTestSuite() { g_media = new Suite_Media(); }
  static void TearDownTestSuite() {
    delete g_media;
    g_media = nullptr;
  }

  std::unique_ptr<Core_Harness> h;
  App_State* app = nullptr;
  Timeline_Document* doc = nullptr;
  Asset_Hash hash_a = 0, hash_b = 0;
  std::vector<Track_Handle> tracks;
  Track_Handle recorded = 0;  // the track a recording runs on: left out of the mix

  void SetUp() override { start(); }
  void TearDown() override { core_harness_stop(h.get()); }

  // A fresh editor with the two files loaded and three active audio tracks.
  void start() {
    if (h) core_harness_stop(h.get());
    h = std::make_unique<Core_Harness>();
    tracks.clear();
    recorded = 0;
    core_harness_start(h.get());
    app = h->app();
    doc = app->project.timeline;
    ASSERT_NE(core_harness_load_media(h.get(), g_media->a.path, &hash_a), nullptr);
    ASSERT_NE(core_harness_load_media(h.get(), g_media->b.path, &hash_b), nullptr);
    while (doc->audio_track_count < 3) ASSERT_NE(track_create(doc, false), 0u);
    for (int64_t k = 0; k < 3; k++) {
      tracks.push_back(doc->audio_tracks[k]);
      track_get(doc, doc->audio_tracks[k])->flags = track_active;
    }
  }

  Clip* place(Asset_Hash media, int64_t track, int64_t start, int64_t begin, int64_t length) {
    Clip* c = media_init_clip(doc, media, Clip_Type::audio, 0, tracks[track]);
    EXPECT_NE(c, nullptr);
    if (!c) return nullptr;
    c->timeline_start = ns(start);
    c->track_begin_ts = ns(begin);
    c->track_end_ts = ns(begin + length);
    return c;
  }

  // The mix of [0, frames) through the live document's view (this thread
  // edits it, so it may read it), one window at a time.
  std::vector<float> mix(int64_t frames, bool* any = nullptr) {
    doc->timeline_revision++;
    clip_time_index_sync(doc);
    Document_View view = document_view(doc);
    Export_Audio_Decoders decoders = {app->asset_registry, &view, app->logger, RATE, {}};
    Mix_Source source = {&view, app->asset_registry, recorded};
    std::vector<float> out(2 * frames, 0.0f);
    bool heard = false;
    for (int64_t w = 0; w < frames; w += WINDOW) {
      heard |= timeline_mix_audio(&source, &out[2 * w], WINDOW, RATE, ns(w), audio_decoder_get_samples, &decoders);
    }
    export_audio_decoders_close(&decoders);
    if (any) *any = heard;
    return out;
  }
};

void expect_near(const std::vector<float>& got, const std::vector<float>& want, const char* name) {
  ASSERT_EQ(got.size(), want.size());
  int64_t bad = -1;
  for (size_t i = 0; i < got.size() && bad < 0; i++) {
    if (std::fabs(got[i] - want[i]) > 1e-5f) bad = (int64_t)i;
  }
  EXPECT_EQ(bad, -1) << name << ": frame " << bad / 2 << " channel " << bad % 2 << " got " << got[bad]
                     << " want " << want[bad];
}

TEST_F(Mixer_Test, MixMatchesTheReferenceSum) {
  struct Row {
    const char* name;
    // places the clips and says what the reference hears
    std::function<std::vector<Ref_Clip>(Mixer_Test*)> build;
  };
  auto one = [](double) { return 1.0; };
  const Row rows[] = {
      {"two overlapping clips on two tracks, trimmed",
       [&](Mixer_Test* t) -> std::vector<Ref_Clip> {
         t->place(t->hash_a, 0, 0, 0, RATE);
         t->place(t->hash_b, 1, RATE / 2 + 137, 4800, RATE);
         return {{&g_media->a, 0, 0, RATE, false, one}, {&g_media->b, RATE / 2 + 137, 4800, RATE, false, one}};
       }},
      {"ramps in and out",
       [&](Mixer_Test* t) -> std::vector<Ref_Clip> {
         Clip* c = t->place(t->hash_a, 0, 4800, 9600, RATE);
         transition_add(t->doc, c, Transition_Kind::ramp_in, ns(RATE / 4), false);
         transition_add(t->doc, c, Transition_Kind::ramp_out, ns(RATE / 8), false);
         auto g = [](int64_t f) {
           double x = (double)(f - 4800);
           return ramp(x / (RATE / 4)) * ramp(((double)RATE - x) / (RATE / 8));
         };
         return {{&g_media->a, 4800, 9600, RATE, false, g}};
       }},
      {"constant volume",
       [&](Mixer_Test* t) -> std::vector<Ref_Clip> {
         Clip* c = t->place(t->hash_b, 0, 0, 0, RATE);
         Effect* e = effect_get(t->doc, c->effects[0]);
         e->params.intrinsic_audio.value = 0.5f;
         return {{&g_media->b, 0, 0, RATE, false, [](int64_t) { return 0.5; }}};
       }},
      {"keyframed volume",
       [&](Mixer_Test* t) -> std::vector<Ref_Clip> {
         Clip* c = t->place(t->hash_a, 0, 0, 0, RATE);
         Effect* e = effect_get(t->doc, c->effects[0]);
         float low[4] = {0.2f}, high[4] = {1.5f};
         e->channels[0].enabled = true;
         keyframe_add_to_field(t->doc, e, 0, ns(RATE / 5), false, Keyframe_Preset::linear, low);
         keyframe_add_to_field(t->doc, e, 0, ns(RATE * 7 / 10), false, Keyframe_Preset::linear, high);
         auto g = [](int64_t f) {
           double x = std::clamp((double)(f - RATE / 5) / (RATE / 2), 0.0, 1.0);
           return 0.2 + x * 1.3;
         };
         return {{&g_media->a, 0, 0, RATE, false, g}};
       }},
      {"solo silences the other tracks",
       [&](Mixer_Test* t) -> std::vector<Ref_Clip> {
         t->place(t->hash_a, 0, 0, 0, RATE);
         t->place(t->hash_b, 1, 0, 0, RATE);
         track_get(t->doc, t->tracks[1])->flags = track_active | track_solo;
         return {{&g_media->b, 0, 0, RATE, false, one}};
       }},
      {"a track without active is silent",
       [&](Mixer_Test* t) -> std::vector<Ref_Clip> {
         t->place(t->hash_a, 0, 0, 0, RATE);
         t->place(t->hash_b, 1, 0, 0, RATE);
         track_get(t->doc, t->tracks[0])->flags = 0;
         return {{&g_media->b, 0, 0, RATE, false, one}};
       }},
      {"reversed clip with a ramp in",
       [&](Mixer_Test* t) -> std::vector<Ref_Clip> {
         Clip* c = t->place(t->hash_a, 0, 2400, 4800, RATE);
         c->reversed = true;
         transition_add(t->doc, c, Transition_Kind::ramp_in, ns(RATE / 10), false);
         auto g = [](int64_t f) { return ramp((double)(f - 2400) / (RATE / 10)); };
         return {{&g_media->a, 2400, 4800, RATE, true, g}};
       }},
      {"the track recorded onto is silent",
       [&](Mixer_Test* t) -> std::vector<Ref_Clip> {
         t->place(t->hash_a, 0, 0, 0, RATE);
         t->place(t->hash_b, 1, 0, 0, RATE);
         t->recorded = t->tracks[0];
         return {{&g_media->b, 0, 0, RATE, false, one}};
       }},
      {"a clip of media not loaded is silent",
       [&](Mixer_Test* t) -> std::vector<Ref_Clip> {
         t->place(t->hash_a, 0, 0, 0, RATE / 2);
         Clip* c = t->place(t->hash_b, 1, 0, 0, RATE);
         c->src = 0x5eed;
         return {{&g_media->a, 0, 0, RATE / 2, false, one}};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<Ref_Clip> want = row.build(this);
    int64_t frames = 2 * RATE;
    expect_near(mix(frames), reference(want, frames), row.name);
  }
}

TEST_F(Mixer_Test, NothingHeardGivesFalse) {
  Clip* c = place(hash_a, 0, 0, 0, RATE);
  c->src = 0x5eed;
  bool any = true;
  std::vector<float> out = mix(RATE / 10, &any);
  EXPECT_FALSE(any);
  for (float s : out) ASSERT_EQ(s, 0.0f);
  place(hash_a, 0, RATE, 0, RATE);  // after the mixed span
  mix(RATE / 10, &any);
  EXPECT_FALSE(any);
}

// An output of the test's own, fed from the fixture's live document (this
// thread edits it, so it may read it): a ring the test drains as the device
// would, a transport playing at `speed` from `start_ns` and a mixer just
// resynced.
struct Local_Output {
  std::unique_ptr<Audio_State> audio = std::make_unique<Audio_State>();
  std::unique_ptr<Playback_Transport> transport = std::make_unique<Playback_Transport>();
  std::unique_ptr<Mixer_State> mixer = std::make_unique<Mixer_State>();
  Document_View view;
  Mixer_Input in;

  Local_Output(App_State* app, Timeline_Document* doc, float speed, int64_t start_ns = 0) {
    doc->timeline_revision++;
    clip_time_index_sync(doc);
    view = document_view(doc);
    EXPECT_TRUE(audio_ring_init(&audio->output_ring, RATE, 2));
    audio->sample_rate.store(RATE);
    audio->output_ready.store(true);
    transport->playing.store(true);
    transport->rate.store(speed);
    transport->target_rate.store(speed);
    transport->clock_base_pos_ns = start_ns;
    in = {audio.get(), transport.get(), start_ns, {&view, app->asset_registry, 0}, 0,
          Playback_Stretch_Mode::spectral, false, app->logger};
    audio_resync(mixer.get(), &in);
    audio->flush_request.store(false);  // the device's answer: the ring is empty already
  }
  ~Local_Output() {
    mixer_fini(mixer.get());
    audio_ring_fini(&audio->output_ring);
  }
  void fill() { mixer_fill_buffer(mixer.get(), &in); }
  // The device's side: takes every queued frame (into `heard` when given);
  // a flush drops them.
  void drain(std::vector<float>* heard) {
    bool flush = audio->flush_request.exchange(false);
    for (;;) {
      const float* span = nullptr;
      int64_t got = audio_ring_read_acquire(&audio->output_ring, RATE, &span);
      if (got <= 0) return;
      if (heard && !flush) heard->insert(heard->end(), span, span + 2 * got);
      audio_ring_read_commit(&audio->output_ring, got);
    }
  }
  // One pass with the transport's clock where the device has played to
  // (all it was handed, `lag_ns` behind for its own latency), then drained;
  // true when the pass asked for a flush.
  bool play(std::vector<float>* heard, int64_t lag_ns = 5'000'000) {
    float speed = transport->rate.load();
    int64_t dir = speed < 0 ? -1 : 1;
    transport->clock_base_pos_ns = mix_clock_ns(mixer.get(), speed, RATE) - dir * lag_ns;
    fill();
    bool flush = audio->flush_request.load();
    drain(heard);
    return flush;
  }
};

// A device that takes samples faster than the mix makes them (a loaded
// machine, a sanitizer build) must not keep one pass going: the thread that
// runs it also runs the playhead clock. Each pass writes the ring's target
// at most, at rate 1 and through the stretcher.
TEST_F(Mixer_Test, APassEndsWhenTheDeviceOutrunsTheMix) {
  place(hash_a, 0, 0, 0, FRAMES);
  for (float speed : {1.0f, 2.0f}) {
    SCOPED_TRACE(speed);
    Local_Output out(app, doc, speed);
    std::atomic<bool> done{false};
    std::thread device([&] {
      while (!done.load()) out.drain(nullptr);
    });
    for (int pass = 0; pass < 3; pass++) {
      while (audio_ring_frames(&out.audio->output_ring) > 0) std::this_thread::yield();
      int64_t before = out.mixer->frames_written;
      out.fill();
      EXPECT_GT(out.mixer->frames_written, before);
      EXPECT_LE(out.mixer->frames_written - before, RATE / MIXER_TARGET_DIVISOR + MIX_CHUNK_FRAMES);
    }
    done.store(true);
    device.join();
  }
}

// Coming back to rate 1 from 2x, the spectral stretcher hands over to the
// direct mix within one pass: nothing queued is flushed, the pass starts
// with the stretcher's own sound (no fade up from silence), after 256
// frames it is the source itself, rewound behind what had been fed to the
// stretcher, and the next pass goes on from there.
TEST_F(Mixer_Test, BackAtRateOneTheStretchHandsOverToTheDirectMix) {
  place(hash_a, 0, 0, 0, FRAMES);
  Local_Output out(app, doc, 2.0f);
  std::vector<float> heard;
  while ((int64_t)heard.size() / 2 < RATE / 4) {
    out.fill();
    out.drain(&heard);
  }
  ASSERT_TRUE(out.mixer->stretch.active);
  int64_t s = (int64_t)heard.size() / 2, fed = out.mixer->frames_mixed;
  out.transport->rate.store(1.0f);
  out.transport->target_rate.store(1.0f);
  out.fill();
  EXPECT_FALSE(out.audio->flush_request.load()) << "no resync";
  EXPECT_FALSE(out.mixer->stretch.active);
  out.drain(&heard);
  int64_t w = (int64_t)heard.size() / 2 - s;
  ASSERT_GE(w, 512);
  int64_t first = out.mixer->frames_mixed - w;  // the source frame under the pass's first frame
  EXPECT_LT(first, fed) << "rewound behind the stretcher's input";
  ASSERT_GE(first, 0);

  float peak = 0;
  for (int64_t i = 0; i < 32; i++) peak = std::max(peak, std::fabs(heard[2 * (s + i)]));
  EXPECT_GT(peak, 0.1f) << "the stretcher's tail starts the pass";

  out.fill();
  out.drain(&heard);
  int64_t end = (int64_t)heard.size() / 2;
  ASSERT_GT(end, s + w);
  int64_t bad = -1;
  for (int64_t i = 256; i < end - s && bad < 0; i++) {
    for (int64_t ch = 0; ch < 2; ch++) {
      if (std::fabs(heard[2 * (s + i) + ch] - g_media->a.samples[2 * (first + i) + ch]) > 1e-5f) bad = i;
    }
  }
  EXPECT_EQ(bad, -1) << "frame " << bad << " of " << end - s << " after the switch is not the source";
}

// Frequency of the left channel of `samples` (stereo) by rising zero
// crossings in [start, start + frames).
double crossing_frequency(const std::vector<float>& samples, int32_t rate, int64_t start, int64_t frames) {
  if (start < 0 || start + frames > (int64_t)samples.size() / 2) return 0;
  int64_t first = -1, last = -1, count = 0;
  for (int64_t i = start + 1; i < start + frames; i++) {
    if (samples[2 * (i - 1)] < 0 && samples[2 * i] >= 0) {
      if (first < 0) first = i;
      last = i;
      count++;
    }
  }
  return count > 1 ? (double)(count - 1) * rate / (double)(last - first) : 0;
}

// The same from the first sound on, past the fade-in.
// The frequency of the first `frames` past the first sound (and its first
// tenth of a second) that hold no gap: a device starved for a moment by a
// busy machine decays to silence, which would count as a slower tone.
double tone_frequency(const std::vector<float>& samples, int32_t rate, int64_t frames) {
  int64_t total = (int64_t)samples.size() / 2, start = 0;
  while (start < total && std::fabs(samples[2 * start]) < 1e-3f) start++;
  for (start += rate / 10; start + frames <= total; start += rate / 50) {
    if (signal_longest_zero_run(samples, start, start + frames) <= 2) return crossing_frequency(samples, rate, start, frames);
  }
  return 0;
}

// At rate 1 the mix measures once, after its first half second, how far it
// runs from the transport's clock. A clock that then falls 50 ms further
// behind restarts the mix at the playhead once: a flush, the debug line,
// and the sound fading in from silence over 15 ms. A device with no
// latency of its own measures exactly 0, and that is kept as the baseline
// too, not taken again from the first pass that has drifted.
TEST_F(Mixer_Test, FiftyMillisecondsOfDriftResyncOnceWithAFadeIn) {
  place(hash_a, 0, 0, 0, FRAMES);
  for (int64_t lag : {int64_t{5'000'000}, int64_t{0}}) {
    SCOPED_TRACE(lag);
    Captured_Log log;
    Local_Output out(app, doc, 1.0f);
    out.in.debug = true;
    out.in.logger = &log.logger;
    int flushes = 0;
    for (int pass = 0; pass < 100 && !out.mixer->drift_measured; pass++) flushes += out.play(nullptr, lag);
    ASSERT_TRUE(out.mixer->drift_measured);
    EXPECT_EQ(out.mixer->drift_baseline_ns, lag);
    EXPECT_GE(out.mixer->frames_mixed - RATE / MIXER_TARGET_DIVISOR, RATE / 2) << "measured after half a second";
    flushes += out.play(nullptr, lag);
    EXPECT_EQ(flushes, 0) << "a steady clock";

    // The clock 50 ms further behind; the playhead on it, at a frame whose
    // time is whole nanoseconds.
    int64_t at = (out.mixer->frames_mixed - RATE * (lag + 50'000'000) / 1'000'000'000) / 48 * 48;
    out.in.playhead_ns = ns(at);
    EXPECT_TRUE(out.play(nullptr, lag + 50'000'000));
    EXPECT_EQ(log.count("[stretch] resync, audio drifted 50ms"), 1) << log.text();
    EXPECT_EQ(out.mixer->mix_start_ns, ns(at));
    EXPECT_FALSE(out.mixer->drift_measured) << "a new run measures again";

    std::vector<float> heard;
    for (int pass = 0; pass < 25; pass++) flushes += out.play(&heard, lag);
    EXPECT_EQ(flushes, 0) << "one resync";
    EXPECT_EQ(log.count("resync"), 1);
    int32_t fade = RATE * 15 / 1000;
    ASSERT_GT((int64_t)heard.size() / 2, RATE);
    int64_t bad = -1;
    for (int64_t i = 0; i < RATE && bad < 0; i++) {
      float k = i < fade ? (float)i / (float)fade : 1.0f;
      for (int64_t ch = 0; ch < 2; ch++) {
        if (std::fabs(heard[2 * i + ch] - g_media->a.samples[2 * (at + i) + ch] * k) > 1e-5f) bad = i;
      }
    }
    EXPECT_EQ(bad, -1) << "frame " << bad << " is not the source from the playhead faded in over " << fade;
  }
}

// Another engine chosen while the stretcher runs at 2x restarts the mix
// once, and the stretcher comes back with that engine.
TEST_F(Mixer_Test, AnotherEngineAtTwiceTheSpeedResyncs) {
  place(hash_a, 0, 0, 0, FRAMES);
  Local_Output out(app, doc, 2.0f);
  for (int pass = 0; pass < 4; pass++) EXPECT_FALSE(out.play(nullptr));
  ASSERT_TRUE(out.mixer->stretch.active);
  ASSERT_EQ(out.mixer->stretch.engine, Playback_Stretch_Mode::spectral);
  out.in.stretch_mode = Playback_Stretch_Mode::speech;
  EXPECT_TRUE(out.play(nullptr));
  EXPECT_FALSE(out.mixer->stretch.active);
  for (int pass = 0; pass < 3; pass++) EXPECT_FALSE(out.play(nullptr)) << "one resync";
  EXPECT_TRUE(out.mixer->stretch.active);
  EXPECT_EQ(out.mixer->stretch.engine, Playback_Stretch_Mode::speech);
}

// Stopped, a scrub request plays one frame's time from the playhead (a
// quarter second at most), faded in and out over 2 ms or an eighth of it.
TEST_F(Mixer_Test, AScrubPlaysOneFrameWithShortFades) {
  place(hash_a, 0, 0, 0, FRAMES);
  struct Row {
    int64_t frame_ns, frames, fade;
  } rows[] = {{40'000'000, RATE / 25, RATE / 500}, {1'000'000'000, RATE / 4, RATE / 500}, {5'000'000, 240, 30}};
  int64_t at = RATE / 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.frame_ns);
    Local_Output out(app, doc, 1.0f, ns(at));
    out.transport->playing.store(false);
    out.in.frame_duration_ns = row.frame_ns;
    out.audio->scrub_audio_request.store(true);
    audio_resync(out.mixer.get(), &out.in);
    out.audio->flush_request.store(false);
    std::vector<float> heard;
    for (int pass = 0; pass < 3; pass++) {
      out.fill();
      out.drain(&heard);
    }
    ASSERT_EQ((int64_t)heard.size() / 2, row.frames);
    int64_t bad = -1;
    for (int64_t i = 0; i < row.frames && bad < 0; i++) {
      float k = std::min({1.0f, (float)i / (float)row.fade, (float)(row.frames - i) / (float)row.fade});
      for (int64_t ch = 0; ch < 2; ch++) {
        if (std::fabs(heard[2 * i + ch] - g_media->a.samples[2 * (at + i) + ch] * k) > 1e-5f) bad = i;
      }
    }
    EXPECT_EQ(bad, -1) << "frame " << bad << " is not the source under the snippet's fades";
  }
}

// Heard backwards: a reversed clip at rate 1 and a clip at rate -1 from its
// end; a reversed clip at rate -1 is heard forwards. Sample by sample
// against a sweep rising from 300 to 3,000 Hz, and by zero crossings
// near each end: a sweep heard backwards falls.
TEST_F(Mixer_Test, ReversedClipsAndReversePlaybackRunTheSourceBackwards) {
  Temp_Folder folder;
  Signal sweep = make_chirp(folder.path, "sweep", 300, 3000);
  Asset_Hash hash = 0;
  ASSERT_NE(core_harness_load_media(h.get(), sweep.path, &hash), nullptr);
  auto sweep_at = [](double t) { return 300 + (3000 - 300) * t / (double)SECONDS; };
  struct Row {
    const char* name;
    bool reversed;
    float speed;
    bool backwards;
  } rows[] = {{"clip at rate 1", false, 1, false},
              {"reversed clip at rate 1", true, 1, true},
              {"clip at rate -1 from its end", false, -1, true},
              {"reversed clip at rate -1 from its end", true, -1, false}};
  Clip_Handle previous = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (previous) {
      ASSERT_TRUE(clip_delete(doc, previous));
    }
    Clip* c = place(hash, 0, 0, 0, FRAMES);
    ASSERT_NE(c, nullptr);
    previous = c->handle;
    c->reversed = row.reversed;
    Local_Output out(app, doc, row.speed, row.speed < 0 ? ns(FRAMES) : 0);
    std::vector<float> heard;
    int flushes = 0;
    for (int pass = 0; pass < 100 && (int64_t)heard.size() / 2 < FRAMES; pass++) flushes += out.play(&heard);
    EXPECT_EQ(flushes, 0);
    ASSERT_GE((int64_t)heard.size() / 2, FRAMES);

    const std::vector<float>& source = sweep.samples;
    int32_t fade = RATE * 15 / 1000;
    int64_t bad = -1;
    for (int64_t i = 0; i < FRAMES && bad < 0; i++) {
      int64_t from = row.backwards ? FRAMES - 1 - i : i;
      float k = i < fade ? (float)i / (float)fade : 1.0f;
      if (std::fabs(heard[2 * i] - source[2 * from] * k) > 1e-5f) bad = i;
    }
    EXPECT_EQ(bad, -1) << "frame " << bad;

    int64_t span = RATE / 4, early = RATE / 10, late = FRAMES - RATE / 10 - span;
    for (int64_t start : {early, late}) {
      double mid = (double)(start + span / 2) / RATE;
      double want = sweep_at(row.backwards ? (double)SECONDS - mid : mid);
      EXPECT_NEAR(crossing_frequency(heard, RATE, start, span), want, want / 50) << "at " << mid << " s";
    }
  }
}

// The editor playing a 440 Hz clip through the disk audio driver writes
// 440 Hz to the file. Played faster or slower, the spectral and speech
// stretchers keep the pitch and varispeed follows the speed; a clip at twice
// its speed keeps the pitch too, unless its own varispeed is on.
TEST(Mixer_Playback, PlayingTheTimelineWritesItsSound) {
  g_media = new Suite_Media();
  struct Row {
    float rate;
    Playback_Stretch_Mode mode;
    float clip_speed;
    bool clip_varispeed;
    double frequency;
  } rows[] = {{1, Playback_Stretch_Mode::spectral, 1, false, 440},
              {0.5, Playback_Stretch_Mode::spectral, 1, false, 440},
              {1.5, Playback_Stretch_Mode::spectral, 1, false, 440},
              {2, Playback_Stretch_Mode::spectral, 1, false, 440},
              {0.5, Playback_Stretch_Mode::speech, 1, false, 440},
              {1.5, Playback_Stretch_Mode::speech, 1, false, 440},
              {2, Playback_Stretch_Mode::speech, 1, false, 440},
              {0.5, Playback_Stretch_Mode::varispeed, 1, false, 220},
              {1.5, Playback_Stretch_Mode::varispeed, 1, false, 660},
              {2, Playback_Stretch_Mode::varispeed, 1, false, 880},
              {1, Playback_Stretch_Mode::spectral, 2, false, 440},
              {1, Playback_Stretch_Mode::spectral, 2, true, 880}};
  for (const Row& row : rows) {
#if defined(__SANITIZE_THREAD__)
    // Under the thread sanitizer the spectral and speech engines run slower
    // than real time, so their sound is starved throughout; the other builds
    // check their pitch, and the threads are the same as for varispeed.
    bool stretched = (row.rate != 1 && row.mode != Playback_Stretch_Mode::varispeed) ||
                     (row.clip_speed != 1 && !row.clip_varispeed);
    if (stretched) continue;
#endif
    SCOPED_TRACE(row.rate);
    SCOPED_TRACE((int)row.mode);
    SCOPED_TRACE(testing::Message() << "clip at " << row.clip_speed << (row.clip_varispeed ? " varispeed" : ""));
    Temp_Folder out;
    std::string disk = out.path + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", disk.c_str(), 1);
    Core_Harness h;
    core_harness_start(&h);
    App_State* app = h.app();
    Asset_Hash hash = 0;
    ASSERT_NE(core_harness_load_media(&h, g_media->a.path, &hash), nullptr);
    Timeline_Document* doc = app->project.timeline;
    if (doc->audio_track_count == 0) {
      ASSERT_NE(track_create(doc, false), 0u);
    }
    track_get(doc, doc->audio_tracks[0])->flags = track_active;
    Clip* clip = media_init_clip(doc, hash, Clip_Type::audio, 0, doc->audio_tracks[0]);
    ASSERT_NE(clip, nullptr);
    clip->speed = row.clip_speed;
    Effect* intrinsic = clip->effect_count > 0 ? effect_get(doc, clip->effects[0]) : nullptr;
    ASSERT_NE(intrinsic, nullptr);
    ASSERT_EQ(intrinsic->params.kind, effect_intrinsic_audio);
    intrinsic->params.intrinsic_audio.varispeed = row.clip_varispeed ? 1.0f : 0.0f;
    doc->timeline_revision++;
    ASSERT_TRUE(core_harness_frames(&h, 2));
    int32_t rate = 0;
    ASSERT_TRUE(core_harness_frames_until(&h, [&] {
      rate = app->audio.sample_rate.load();
      return app->audio.output_ready.load() && rate > 0;
    }));
    // the update thread reads the setting as it runs
    std::atomic_ref(app->config.playback_stretch_mode).store(row.mode, std::memory_order_relaxed);
    playback_set_active(app, true);
    app->transport.target_rate.store(row.rate);
    app->transport.rate.store(row.rate);
    // 1.2 s of play, longer while the file holds no gap-free stretch yet: a
    // stretcher's start in a sanitizer build on a busy machine takes seconds.
    int64_t begin = clock_monotonic_ns(), checked = begin;
    auto heard = [&] {
      std::string sofar = read_file(disk);
      std::vector<float> got(sofar.size() / sizeof(float));
      std::memcpy(got.data(), sofar.data(), got.size() * sizeof(float));
      return tone_frequency(got, rate, rate / 4) > 0;
    };
    ASSERT_TRUE(core_harness_frames_until(
        &h,
        [&] {
          int64_t now = clock_monotonic_ns();
          if (now - begin < 1'200'000'000) return false;
          if (now - begin > 20'000'000'000) return true;
          if (now - checked < 250'000'000) return false;
          checked = now;
          return heard();
        },
        nullptr, 30'000'000'000));
    playback_set_active(app, false);
    core_harness_stop(&h);
    unsetenv("SDL_DISKAUDIOFILE");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string bytes = read_file(disk);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    double f = tone_frequency(samples, rate, rate / 4);
    EXPECT_NEAR(f, row.frequency, row.frequency / 100) << samples.size() / 2 << " frames at " << rate << " Hz";
  }
  delete g_media;
  g_media = nullptr;
}

// An output that fails its writes is given up by SDL's disk driver, as an
// unplugged device would be. The device check reopens it, and once the output
// can be written again the playing timeline is heard there: the mixer starts
// again where the transport is. The file name stays the same throughout; only
// what it points at changes, so SDL's environment is never touched while its
// threads run.
TEST(Mixer_Playback, TheToneResumesAfterALostDevice) {
  Temp_Folder out;
  Signal tone = make_signal(out.path, "tone", 440, 0.25, 660, 0.2);
  const std::string name = out.path + "/out.raw", file = out.path + "/real.raw";
  std::filesystem::create_symlink("/dev/full", name);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", name.c_str(), 1);
  Core_Harness h;
  core_harness_start(&h);
  App_State* app = h.app();
  Asset_Hash hash = 0;
  ASSERT_NE(core_harness_load_media(&h, tone.path, &hash), nullptr);
  Timeline_Document* doc = app->project.timeline;
  if (doc->audio_track_count == 0) {
    ASSERT_NE(track_create(doc, false), 0u);
  }
  track_get(doc, doc->audio_tracks[0])->flags = track_active;
  // Ten copies back to back: the loss and the reopening take seconds in a
  // sanitizer build, longer than one 3 s clip lasts.
  for (int64_t k = 0; k < 10; k++) {
    timeline_ripple_shift(doc, 0, ns(FRAMES), nullptr, 0);
    ASSERT_NE(media_init_clip(doc, hash, Clip_Type::audio, 0, doc->audio_tracks[0]), nullptr);
  }
  doc->timeline_revision++;
  ASSERT_TRUE(core_harness_frames(&h, 2));
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return app->audio.output_ready.load(); }));
  playback_set_active(app, true);
  auto logged = [&](const char* line) { return h.log().find(line) != std::string::npos; };
  // No restart was asked for: only a lost device is reopened.
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return logged("audio: restarting output device"); }, nullptr,
                                        30'000'000'000));
  {
    std::ofstream(file, std::ios::binary).flush();
    std::string next = out.path + "/next";
    std::filesystem::create_symlink(file, next);
    std::filesystem::rename(next, name);
  }
  int32_t rate = 0;
  std::vector<float> samples;
  int64_t checked = 0;
  auto heard = [&] {
    int64_t now = clock_monotonic_ns();
    if (now - checked < 250'000'000) return false;
    checked = now;
    rate = app->audio.sample_rate.load();
    std::string bytes = read_file(file);
    samples.assign(bytes.size() / sizeof(float), 0.0f);
    if (samples.empty()) return false;
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return rate > 0 && tone_frequency(samples, rate, rate / 4) > 0;
  };
  EXPECT_TRUE(core_harness_frames_until(&h, heard, nullptr, 30'000'000'000)) << h.log();
  EXPECT_TRUE(logged("audio: device restarted at"));
  EXPECT_TRUE(app->transport.playing.load());
  playback_set_active(app, false);
  core_harness_stop(&h);
  unsetenv("SDL_DISKAUDIOFILE");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_NEAR(tone_frequency(samples, rate, rate / 4), 440, 440 / 100.0) << samples.size() / 2 << " frames";
}

// The mix reads published revisions only, never the live document that an
// edit or an undo rewrites under it. 2,000 scripted edits and undos, a frame
// after each, while the update thread mixes 32 tracks of one file: its worth
// is in the sanitizer runs (both build this test). The document ends as it
// began, the timeline is still playing, and its 32 clips, twice as many as
// a file keeps decoders for, are heard in step.
struct Mixer_Editing : Core_Script_Test {};

TEST_F(Mixer_Editing, EditsAndUndosWhileThirtyTwoTracksPlay) {
  using nlohmann::json;
  Temp_Folder folder;
  Signal tone = make_signal(folder.path, "tone", 440, 0.02, 550, 0.02);
  Asset_Hash hash = 0;
  ASSERT_NE(core_harness_load_media(&h, tone.path, &hash), nullptr);
  Timeline_Document* doc = app->project.timeline;
  while (doc->audio_track_count < 32) ASSERT_NE(track_create(doc, false), 0u);
  std::vector<Clip_Handle> clips;
  for (int64_t k = 0; k < 32; k++) {
    track_get(doc, doc->audio_tracks[k])->flags = track_active;
    Clip* c = media_init_clip(doc, hash, Clip_Type::audio, 0, doc->audio_tracks[k]);
    ASSERT_NE(c, nullptr);
    c->track_end_ts = c->track_begin_ts + ns(FRAMES);
    clips.push_back(c->handle);
  }
  doc->timeline_revision++;
  _history_checkpoint(&app->project, true, "32 clips");
  ASSERT_TRUE(core_harness_frame(&h));
  json before = run("clips.list")["result"];
  ASSERT_EQ(before.size(), 32u);

  auto handle = [](Clip_Handle c) { return json::array({(uint32_t)c, (uint32_t)(c >> 32)}); };
  auto playing = [&] { return run("playhead.get")["result"]["playing"].get<bool>(); };
  constexpr int64_t MS = 1'000'000;
  const std::function<json(int64_t i, const json& clip)> edits[] = {
      [](int64_t i, const json& c) { return json{{"clip.move", {{"clip", c}, {"to_ns", (i % 7 + 1) * 10 * MS}}}}; },
      [](int64_t, const json& c) { return json{{"clip.trim", {{"clip", c}, {"start_ns", 100 * MS}}}}; },
      [](int64_t, const json& c) { return json{{"clip.trim", {{"clip", c}, {"end_ns", 2500 * MS}}}}; },
      [](int64_t, const json& c) { return json{{"clip.set", {{"clip", c}, {"reversed", true}}}}; },
      [](int64_t, const json& c) { return json{{"clip.set", {{"clip", c}, {"speed", 2}}}}; },
      [](int64_t i, const json& c) { return json{{"clip.split", {{"clip", c}, {"at_ns", (i % 20 + 1) * 100 * MS}}}}; },
      [](int64_t, const json& c) { return json{{"clip.delete", {{"clip", c}}}}; },
  };
  int64_t refused = 0;
  for (int64_t i = 0; i < 1000; i++) {
    if (i % 100 == 0) {
      // back near the start, and playing again should the end have stopped it
      ASSERT_EQ(run("playhead.set", R"({"position_ns":0})")["result"], true);
      if (!playing()) {
        ASSERT_EQ(run("action.run", R"({"name":"toggle_playback"})")["result"], true);
      }
    }
    json edit = edits[(size_t)i % std::size(edits)](i, handle(clips[(size_t)(i * 5 % 32)]));
    json reply = run(edit.begin().key(), edit.begin().value().dump());
    if (!reply.contains("result")) {
      if (refused++ == 0) ADD_FAILURE() << edit.dump() << " -> " << reply.dump();
    }
    ASSERT_TRUE(core_harness_frame(&h));
    ASSERT_TRUE(run("action.run", R"({"name":"undo"})").contains("result"));
    ASSERT_TRUE(core_harness_frame(&h));
  }
  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(playing());
  EXPECT_EQ(run("clips.list")["result"], before);
  // All 32 heard, each at its own place in the file: as they share one
  // position, the loudest of some readings of the meters (each over one
  // chunk, which may be shorter than a period) over 0.4 s is 32 times one clip's peak.
  ASSERT_EQ(run("playhead.set", R"({"position_ns":500000000})")["result"], true);
  float peak = 0;
  int64_t since = clock_monotonic_ns();
  ASSERT_TRUE(core_harness_frames_until(&h, [&] {
    peak = std::max(peak, app->mixer.peak_left.load());
    app->mixer.meter_request.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return clock_monotonic_ns() - since > 400'000'000;
  }));
  // A slowed reader may catch no chunk at a crest: a tenth of slack, while
  // out of step would read about half.
  EXPECT_NEAR(peak, 32 * 0.02f, 32 * 0.002f) << "out of step reads about half";
  ASSERT_EQ(run("action.run", R"({"name":"toggle_playback"})")["result"], true);
}

}  // namespace
