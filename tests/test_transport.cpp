// The transport clock: the update thread's pass with a fake clock, and the
// playhead of the running editor driven over the script server.
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <thread>

#include "src/dynamic/main.h"
#include "src/dynamic/playback/frame_request.h"
#include "src/dynamic/playback/transport.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/core_test.h"

namespace {

constexpr int64_t MS = 1'000'000;
constexpr int64_t SEC = 1'000'000'000;

// One transport and its playhead, updated at fake times.
struct Clock {
  std::unique_ptr<Playback_Transport> tr = std::make_unique<Playback_Transport>();
  std::atomic<int64_t> playhead{0};
  int64_t now = 1000 * SEC;
  Transport_Clock_Input in = {0, 25, 0, true, true};

  Clock(float rate, int64_t at) {
    tr->rate.store(rate);
    tr->target_rate.store(rate);
    playhead.store(at);
    tr->playing.store(true);
  }
  // A wake `after` ns after the last one.
  void wake(int64_t after) {
    now += after;
    in.now_ns = now;
    transport_clock_update(tr.get(), &playhead, in);
  }
  void seek(int64_t t) {
    tr->seek_target_ns.store(t);
    tr->seek_pending.store(true);
  }
};

// Playback begins frozen: the playhead stays until the frame there and the
// next ones are ready, then runs at the rate asked for on frame starts.
TEST(Transport_Clock, AStartWaitsForTheFramesThenRunsOnFrameStarts) {
  Clock c(1, 3 * SEC);
  c.in.ahead_ready = false;
  c.wake(0);
  EXPECT_TRUE(c.tr->frozen);
  c.wake(200 * MS);
  EXPECT_EQ(c.playhead.load(), 3 * SEC) << "held while the frames are decoded";
  c.in.ahead_ready = true;
  c.wake(10 * MS);
  EXPECT_FALSE(c.tr->frozen);
  EXPECT_EQ(c.playhead.load(), 3 * SEC);
  c.wake(100 * MS);
  EXPECT_EQ(c.playhead.load(), 3 * SEC + 80 * MS) << "100 ms at 25 fps: two whole frames on";
  c.wake(30 * MS);
  EXPECT_EQ(c.playhead.load(), 3 * SEC + 120 * MS);

  // at 24 fps frame starts are the ceiling of frame x 1e9 / 24
  Clock d(1, 0);
  d.in.fps = 24;
  d.wake(0);
  d.wake(0);
  for (int i = 0; i < 30; i++) {
    d.wake(7 * MS + 331);
    int64_t f = d.playhead.load() * 24 / SEC;
    EXPECT_EQ(d.playhead.load(), sequence_frame_start(f, 24)) << i;
  }
  EXPECT_EQ(d.playhead.load(), sequence_frame_start(5, 24)) << "30 x 7 ms is in frame 5";
}

// A seek while playing moves the playhead at once and freezes the clock
// until the frames there are ready; a seek while stopped only moves it.
TEST(Transport_Clock, ASeekWhilePlayingFreezesAtTheTarget) {
  Clock c(1, 0);
  c.wake(0);
  c.wake(0);
  c.wake(400 * MS);
  ASSERT_EQ(c.playhead.load(), 400 * MS);
  c.seek(10 * SEC);
  c.in.ahead_ready = false;
  c.wake(20 * MS);
  EXPECT_EQ(c.playhead.load(), 10 * SEC);
  EXPECT_TRUE(c.tr->frozen);
  c.wake(500 * MS);
  EXPECT_EQ(c.playhead.load(), 10 * SEC);
  c.in.ahead_ready = true;
  c.wake(1 * MS);
  c.wake(40 * MS);
  EXPECT_EQ(c.playhead.load(), 10 * SEC + 40 * MS);

  c.tr->playing.store(false);
  c.seek(2 * SEC);
  c.wake(100 * MS);
  EXPECT_EQ(c.playhead.load(), 2 * SEC);
  c.wake(100 * MS);
  EXPECT_EQ(c.playhead.load(), 2 * SEC) << "stopped, the clock does not run";
}

// Frames that cannot keep up at 2x ease the rate down to 0.5; after 300 ms
// there the clock freezes until they catch up. Shown again, the rate eases
// back and snaps to the target within 0.02.
TEST(Transport_Clock, LaggingFramesEaseTheRateDownThenFreeze) {
  Clock c(2, 0);
  c.wake(0);
  c.wake(0);
  ASSERT_FALSE(c.tr->frozen);
  c.in.shown = false;
  float last = 2;
  int64_t at_slow = -1;
  for (int i = 0; i < 200 && !c.tr->frozen; i++) {
    c.wake(10 * MS);
    float rate = c.tr->rate.load();
    EXPECT_LE(rate, last);
    EXPECT_GE(rate, 0.5f);
    last = rate;
    if (at_slow < 0 && rate <= 0.501f) at_slow = c.now;
  }
  ASSERT_TRUE(c.tr->frozen);
  ASSERT_GE(at_slow, 0);
  EXPECT_NEAR((double)(c.now - at_slow), 300.0 * MS, 20.0 * MS) << "300 ms at the slowest rate";
  int64_t held = c.playhead.load();
  c.wake(100 * MS);
  EXPECT_EQ(c.playhead.load(), held);

  c.in.shown = true;
  c.wake(10 * MS);
  EXPECT_FALSE(c.tr->frozen);
  EXPECT_FLOAT_EQ(c.tr->rate.load(), 2) << "unfrozen at the target";
  c.tr->rate.store(1.985f);
  c.wake(1 * MS);
  EXPECT_FLOAT_EQ(c.tr->rate.load(), 2) << "snapped";
  c.tr->rate.store(1.0f);
  c.wake(1 * MS);
  EXPECT_GT(c.tr->rate.load(), 1.0f);
  EXPECT_LT(c.tr->rate.load(), 1.1f) << "eased over 0.3 s, not jumped";
}

// The clock stops at either end by asking the application thread, and
// holds the playhead until the request is taken.
TEST(Transport_Clock, TheEndsAskTheFrameToStop) {
  struct Case {
    const char* name;
    float rate;
    int64_t from;
    int64_t end;
    Transport_Stop stop;
  } cases[] = {
      {"backwards to 0", -1, 100 * MS, 5 * SEC, Transport_Stop::at_start},
      {"forwards past the end", 1, 4900 * MS, 5 * SEC, Transport_Stop::at_end},
      {"at 4x past the end", 4, 4900 * MS, 5 * SEC, Transport_Stop::at_end},
      {"an empty timeline has no end", 1, 0, 0, Transport_Stop::none},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Clock c(k.rate, k.from);
    c.in.timeline_end = k.end;
    c.wake(0);
    c.wake(0);
    EXPECT_FLOAT_EQ(c.tr->rate.load(), k.rate) << "a backwards target is the rate at once";
    for (int i = 0; i < 20; i++) c.wake(20 * MS);
    EXPECT_EQ(c.tr->stop_request.load(), k.stop);
    if (k.stop == Transport_Stop::none) continue;
    int64_t held = c.playhead.load();
    EXPECT_TRUE(k.rate < 0 ? held <= 0 : held >= k.end) << held;
    c.wake(500 * MS);
    EXPECT_EQ(c.playhead.load(), held) << "held until the frame stops";
  }
}

TEST(Transport_Clock, TheWaitIsAFrameShorterAtHighRates) {
  auto tr = std::make_unique<Playback_Transport>();
  struct Case {
    float rate;
    int64_t fps;
    int64_t wait;
  } cases[] = {{1, 25, 40 * MS}, {4, 25, 10 * MS}, {-4, 25, 10 * MS}, {0.5f, 25, 40 * MS}, {1, 0, 16'666'667}};
  for (const Case& c : cases) {
    tr->target_rate.store(c.rate);
    EXPECT_EQ(transport_wait_ns(tr.get(), c.fps), c.wait) << c.rate << " " << c.fps;
  }
}

// The editor itself: after 1 s of playing at 2x, the playhead has moved
// 2 s, on frame starts.
struct Transport_Editor : Core_Script_Test {};

TEST_F(Transport_Editor, AtTwiceTheSpeedTheplayheadMovesTwoSecondsASecond) {
  // The spectral stretcher's start takes seconds in a sanitizer build on a
  // loaded machine, and the clock moves between mix passes: varispeed keeps
  // the passes short, so the playhead read here is a current one.
  std::atomic_ref(app->config.playback_stretch_mode).store(Playback_Stretch_Mode::varispeed, std::memory_order_relaxed);
  ASSERT_EQ(run("playhead.set_speed", R"({"speed":2})")["result"], true);
  ASSERT_EQ(run("action.run", R"({"name":"toggle_playback"})")["result"], true);
  auto moving = [&] { return run("playhead.get")["result"]["position_ns"].get<int64_t>() > 0; };
  ASSERT_TRUE(core_harness_frames_until(&h, moving));
  int64_t p0 = run("playhead.get")["result"]["position_ns"];
  auto t0 = std::chrono::steady_clock::now();
  auto second = [&] { return std::chrono::steady_clock::now() - t0 >= std::chrono::seconds(1); };
  ASSERT_TRUE(core_harness_frames_until(&h, second));
  nlohmann::json got = run("playhead.get")["result"];
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int64_t p1 = got["position_ns"];
  EXPECT_TRUE(got["playing"].get<bool>());
  EXPECT_NEAR((double)(p1 - p0) / SEC, 2 * elapsed, 0.1);
  int64_t fps = app->project.timeline->sequence_timebase;
  EXPECT_EQ(p1, sequence_frame_start(p1 * fps / SEC, fps)) << "on a frame start";

  ASSERT_EQ(run("action.run", R"({"name":"toggle_playback"})")["result"], true);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  int64_t stopped = run("playhead.get")["result"]["position_ns"];
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_EQ(run("playhead.get")["result"]["position_ns"], stopped) << "stopped, it stays";
}

// Stopped, the update thread sleeps: without frames it does not wake at all,
// and woken by frames at 60 a second it uses under 1% of a core (a sanitizer
// build runs the same wakes several times slower: five times the bound).
TEST_F(Transport_Editor, StoppedTheUpdateThreadSleeps) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int64_t SLOWER = 5;
#else
  constexpr int64_t SLOWER = 1;
#endif
  clockid_t clock;
  ASSERT_EQ(pthread_getcpuclockid((pthread_t)app->timeline_thread, &clock), 0);
  auto cpu_ns = [&] {
    timespec ts = {};
    if (clock_gettime(clock, &ts) != 0) return (int64_t)-1;
    return (int64_t)ts.tv_sec * SEC + ts.tv_nsec;
  };
  // On a busy machine the thread may not have run yet: let it catch up with
  // the frames so far before it is expected to sleep.
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return cpu_ns() > 0; })) << "the thread's clock";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int64_t before = cpu_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(cpu_ns() - before, 1 * MS) << "woken without a frame";

  before = cpu_ns();
  auto t0 = std::chrono::steady_clock::now();
  int frames = 0;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(1)) {
    ASSERT_TRUE(core_harness_frame(&h));
    frames++;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  EXPECT_LT(cpu_ns() - before, SLOWER * 10 * MS) << frames << " frames";
}

// With no audio device at all the clock runs on: the playhead moves.
TEST(Transport_Without_Audio, ThePlayheadStillMoves) {
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  Core_Harness h;
  core_harness_start(&h);
  App_State* app = h.app();
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return app->audio.output_ready.load(); }));
  EXPECT_EQ(app->audio.sample_rate.load(), 0) << "no output";
  ASSERT_EQ(core_script_run(&h, "action.run", R"({"name":"toggle_playback"})")["result"], true);
  auto moved = [&] {
    return core_script_run(&h, "playhead.get")["result"]["position_ns"].get<int64_t>() >= 300 * MS;
  };
  EXPECT_TRUE(core_harness_frames_until(&h, moved));
  core_harness_stop(&h);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// Stopping sets the peak meters and their request counter to zero at once.
TEST_F(Transport_Editor, StoppingZeroesTheMeters) {
  ASSERT_EQ(run("action.run", R"({"name":"toggle_playback"})")["result"], true);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  app->mixer.meter_request.store(7);
  app->mixer.peak_left.store(0.5f);
  app->mixer.peak_right.store(0.25f);
  ASSERT_EQ(run("action.run", R"({"name":"toggle_playback"})")["result"], true);
  EXPECT_FALSE(run("playhead.get")["result"]["playing"].get<bool>());
  EXPECT_EQ(app->mixer.meter_request.load(), 0);
  EXPECT_EQ(app->mixer.peak_left.load(), 0.0f);
  EXPECT_EQ(app->mixer.peak_right.load(), 0.0f);
}

// At either end playback stops through the frame: backwards at 0 with the
// rate back to 1; past the end of a 1 s clip with the rate kept and, with
// return to start, back where playback started.
TEST_F(Transport_Editor, PlaybackStopsAtTheEnds) {
  Timeline_Document* t = app->project.timeline;
  Clip* clip = media_init_color_clip(t, t->video_tracks[0], 0);
  ASSERT_NE(clip, nullptr);
  clip->track_end_ts = clip->track_begin_ts + SEC;
  t->timeline_revision++;
  struct Case {
    const char* name;
    double speed;
    int64_t from;
    bool return_to_start;
    int64_t stopped_at;  // -1: at or past the end
    float rate_after;
  } cases[] = {
      {"backwards to 0", -2, 300 * MS, false, 0, 1},
      {"past the end", 2, 500 * MS, false, -1, 2},
      {"past the end, back to the start", 2, 500 * MS, true, 500 * MS, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->transport.return_to_start = c.return_to_start;
    app->transport.follow_playhead_request = false;
    ASSERT_EQ(run("playhead.set", R"({"position_ns":)" + std::to_string(c.from) + "}")["result"], true);
    ASSERT_EQ(run("playhead.set_speed", R"({"speed":)" + std::to_string(c.speed) + "}")["result"], true);
    ASSERT_EQ(run("action.run", R"({"name":"toggle_playback"})")["result"], true);
    auto started = [&] { return run("playhead.get")["result"]["playing"].get<bool>(); };
    ASSERT_TRUE(core_harness_frames_until(&h, started));
    auto stopped = [&] { return !run("playhead.get")["result"]["playing"].get<bool>(); };
    ASSERT_TRUE(core_harness_frames_until(&h, stopped));
    ASSERT_TRUE(core_harness_frames(&h, 2));  // the clock takes the return's seek
    int64_t at = run("playhead.get")["result"]["position_ns"];
    if (c.stopped_at < 0) {
      // where past the end depends on how late the clock's pass came
      EXPECT_GE(at, SEC);
    } else {
      EXPECT_EQ(at, c.stopped_at);
    }
    EXPECT_FLOAT_EQ(app->transport.target_rate.load(), c.rate_after);
    EXPECT_EQ(app->transport.follow_playhead_request, c.return_to_start);
  }
}

}  // namespace
