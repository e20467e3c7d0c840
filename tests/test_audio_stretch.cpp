// The time-stretch front over the real engines: Rubber Band for the
// spectral mode, sonic for speech and varispeed. Each is driven the way the
// mixer drives it: a preroll, then steady chunks of 10 ms.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/audio_stretch/stretch.h"
#include "tests/audio_signal.h"

namespace {

// Rates and chunk sizes count stereo frames, while the buffers hold floats, so sizes double on the
// way to the engine: a CHUNK of 480 frames is 960 floats.
constexpr int32_t RATE = 48000;
constexpr int64_t CHUNK = RATE / 100;

// `seconds` of stereo source: silence up to `onset` seconds, then a 440 Hz
// tone at half scale.
std::vector<float> tone(double seconds, double onset) {
  std::vector<float> s((size_t)(seconds * RATE) * 2);
  // The index walks frames and both channels get the same value, so the measurements later need no
  // channel of their own.
  for (size_t i = 0; 2 * i < s.size(); i++) {
    double t = (double)i / RATE;
    float v = t >= onset ? (float)(0.5 * std::sin(2 * M_PI * 440 * t)) : 0.0f;
    s[2 * i] = s[2 * i + 1] = v;
  }
  return s;
}

// Plays `source` from its start at `speed` until it is used up.
std::vector<float> play(Playback_Stretch_Mode engine, double speed, const std::vector<float>& source) {
  // The calls have an order: init, push the preroll, seek, then process chunk by chunk. Before the
  // seek the front is not primed and makes nothing.
  Lib_Context c = {};
  stretch_init(&c, RATE, engine);
  int64_t total = (int64_t)source.size() / 2, fed = 0;
  auto push = [&](int64_t frames) {
    // Clamps to what is left of the source. Once it is used up the push does nothing and `fed`
    // stays at `total`, so the loop below can keep asking.
    frames = std::min(frames, total - fed);
    if (frames > 0) stretch_push_source(&c, source.data() + 2 * fed, frames * 2);
    fed += frames;
  };
  push(stretch_preroll_frames(&c, speed));
  stretch_output_seek(&c, speed);
  std::vector<float> out;
  std::vector<float> chunk((size_t)CHUNK * 2);
  // Stops 200 ms short of the ideal length, so the engine's tail is not demanded. Three seconds at
  // 1.5 give 144000 / 1.5 - 9600 = 86400 frames.
  int64_t wanted = (int64_t)((double)total / speed) - RATE / 5;
  while ((int64_t)out.size() / 2 < wanted) {
    if (engine == Playback_Stretch_Mode::spectral) {
      // Spectral gets a fixed share of source per output chunk, 720 frames at 1.5 and 240 at 0.5.
      // The other modes are topped up until a chunk is held.
      push((int64_t)std::ceil(speed * CHUNK));
    } else {
      while (fed < total && stretch_held_frames(&c) < CHUNK) push(CHUNK);
    }
    int64_t got = stretch_process(&c, chunk.data(), CHUNK * 2, speed);
    // Without this an engine that makes nothing would loop forever; the caller's length check
    // catches the short result.
    if (got <= 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + got * 2);
  }
  stretch_destroy(&c);
  return out;
}

const Playback_Stretch_Mode ENGINES[] = {Playback_Stretch_Mode::spectral, Playback_Stretch_Mode::speech,
                                          Playback_Stretch_Mode::varispeed};
const char* name(Playback_Stretch_Mode e) {
  if (e == Playback_Stretch_Mode::spectral) return "spectral";
  return e == Playback_Stretch_Mode::speech ? "speech" : "varispeed";
}

TEST(AudioStretch, PitchKeptOrFollowingSpeedAndOnsetOnTime) {
  std::vector<float> source = tone(3.0, 1.0);
  for (Playback_Stretch_Mode engine : ENGINES) {
    for (double speed : {0.5, 1.5, 2.0}) {
      std::vector<float> out = play(engine, speed, source);
      SCOPED_TRACE(testing::Message() << name(engine) << " at " << speed);
      // The tone starts one second into the source, so at 1.5 it is due at output frame 32000 and
      // at 0.5 at frame 96000.
      int64_t onset_expected = (int64_t)(RATE / speed);
      ASSERT_GT((int64_t)out.size() / 2, onset_expected + RATE / 2);
      int64_t onset = signal_onset(out, 0.1f);
      EXPECT_NEAR((double)onset, (double)onset_expected, RATE / 100.0) << "the onset within 10 ms";
      // Leaves out 100 ms after the onset and 50 ms before the end, where the signal may not be
      // steady yet or any more.
      int64_t from = onset_expected + RATE / 10, to = (int64_t)out.size() / 2 - RATE / 20;
      // Varispeed moves pitch with speed, so 440 Hz at 1.5 becomes 660 Hz; the other two must hold
      // 440.
      double expected = engine == Playback_Stretch_Mode::varispeed ? 440 * speed : 440;
      EXPECT_NEAR(signal_frequency(out, from, to, RATE), expected, expected * 0.01);
      EXPECT_LE(signal_longest_zero_run(out, from, to), RATE / 1000) << "no gap over 1 ms once playing";
    }
  }
}

TEST(AudioStretch, SameRateResetsTheHandleAndANewRateMakesOne) {
  Lib_Context c = {};
  stretch_init(&c, RATE, Playback_Stretch_Mode::spectral);
  ASSERT_NE(c.handle, nullptr);
  auto* first = c.handle;
  EXPECT_GT(c.input_latency_frames, 0);
  EXPECT_GT(c.output_latency_frames, 0);
  // Set by hand so that the second init has something to clear while it keeps the handle.
  c.active = true;
  stretch_init(&c, RATE, Playback_Stretch_Mode::spectral);
  EXPECT_EQ(c.handle, first);
  EXPECT_EQ(c.handles_created, 1);
  EXPECT_FALSE(c.active);
  stretch_init(&c, 22050, Playback_Stretch_Mode::spectral);
  EXPECT_EQ(c.handles_created, 2);
  EXPECT_EQ(c.sample_rate, 22050);
  EXPECT_GT(c.input_latency_frames, 0);
  stretch_destroy(&c);
}

// The last case is a mode outside the enum, which must behave as spectral does.
TEST(AudioStretch, PrerollOnlyForSpectralAndNothingBeforeIt) {
  struct Case {
    Playback_Stretch_Mode engine;
    bool preroll;
  } cases[] = {{Playback_Stretch_Mode::spectral, true},
               {Playback_Stretch_Mode::speech, false},
               {Playback_Stretch_Mode::varispeed, false},
               {(Playback_Stretch_Mode)7, true}};
  std::vector<float> source = tone(0.5, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE((int)k.engine);
    Lib_Context c = {};
    stretch_init(&c, RATE, k.engine);
    EXPECT_EQ(stretch_preroll_frames(&c, 2.0) > 0, k.preroll);
    float out[2 * 64] = {};
    stretch_push_source(&c, source.data(), (int64_t)source.size());
    int64_t held = stretch_held_frames(&c);
    EXPECT_EQ(stretch_process(&c, out, 128, 2.0), 0) << "not primed";
    stretch_output_seek(&c, 2.0);
    EXPECT_EQ(stretch_process(&c, out, 1, 2.0), 0) << "one float is no frame";
    // With a preroll the seek has used up the queue; without one neither the seek nor the refused
    // calls may take a frame.
    EXPECT_EQ(stretch_held_frames(&c), k.preroll ? 0 : held) << "the queue stays as it was";
    stretch_destroy(&c);
  }
  EXPECT_EQ(stretch_mode_valid((Playback_Stretch_Mode)3), Playback_Stretch_Mode::spectral);
  EXPECT_EQ(stretch_mode_valid(Playback_Stretch_Mode::varispeed), Playback_Stretch_Mode::varispeed);
}

TEST(AudioStretch, SpectralReportsTheFullCountWhenInputIsShort) {
  Lib_Context c = {};
  stretch_init(&c, RATE, Playback_Stretch_Mode::spectral);
  stretch_output_seek(&c, 1.5);
  // Filled with ones, so the zeros below prove that silence was written. No source is pushed at
  // all.
  std::vector<float> out(2 * CHUNK, 1.0f);
  EXPECT_EQ(stretch_process(&c, out.data(), 2 * CHUNK, 1.5), CHUNK);
  for (float v : out) ASSERT_EQ(v, 0.0f) << "what the engine could not make is silence";
  stretch_destroy(&c);
}

}  // namespace
