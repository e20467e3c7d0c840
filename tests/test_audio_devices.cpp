// The output ring, the device callback's fades, the output device through
// SDL's dummy and disk drivers, the device check that reopens a lost device,
// and the pause handshake with the update thread.

#include <SDL2/SDL.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/platform/futex.h"
#include "src/dynamic/audio/devices.h"
#include "src/dynamic/audio/ring.h"
#include "tests/log_capture.h"

namespace {

using namespace std::chrono_literals;

// ---- the ring

struct Ring {
  Audio_Ring ring{};
  explicit Ring(int64_t frames) { EXPECT_TRUE(audio_ring_init(&ring, frames, 2)); }
  ~Ring() { audio_ring_fini(&ring); }
};

// Writes frames numbered from `first` (left = n, right = -n); returns how many fit.
int64_t _write(Audio_Ring* ring, int64_t first, int64_t frames) {
  int64_t done = 0;
  while (done < frames) {
    float* span = nullptr;
    int64_t got = audio_ring_write_acquire(ring, frames - done, &span);
    if (got == 0) break;
    for (int64_t i = 0; i < got; i++) {
      span[i * 2] = (float)(first + done + i);
      span[i * 2 + 1] = -(float)(first + done + i);
    }
    audio_ring_write_commit(ring, got);
    done += got;
  }
  return done;
}

// Reads up to `frames`, checking they continue the numbering at `*next`.
int64_t _read(Audio_Ring* ring, int64_t* next, int64_t frames) {
  int64_t done = 0;
  while (done < frames) {
    const float* span = nullptr;
    int64_t got = audio_ring_read_acquire(ring, frames - done, &span);
    if (got == 0) break;
    for (int64_t i = 0; i < got; i++) {
      if (span[i * 2] != (float)*next || span[i * 2 + 1] != -(float)*next) {
        ADD_FAILURE() << "frame " << *next << " read as " << span[i * 2];
        return done;
      }
      ++*next;
    }
    audio_ring_read_commit(ring, got);
    done += got;
  }
  return done;
}

TEST(AudioRing, RefusesEmptySizes) {
  Audio_Ring ring{};
  EXPECT_FALSE(audio_ring_init(&ring, 0, 2));
  EXPECT_FALSE(audio_ring_init(&ring, 16, 0));
  float* span = nullptr;
  EXPECT_EQ(audio_ring_write_acquire(&ring, 4, &span), 0);
  EXPECT_EQ(span, nullptr);
  audio_ring_fini(&ring);
}

TEST(AudioRing, FullEmptyAndWrapAround) {
  Ring r(8);
  const float* out = nullptr;
  EXPECT_EQ(audio_ring_read_acquire(&r.ring, 4, &out), 0) << "empty";
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(_write(&r.ring, 0, 20), 8) << "only the capacity fits";
  float* span = nullptr;
  EXPECT_EQ(audio_ring_write_acquire(&r.ring, 1, &span), 0) << "full";
  EXPECT_EQ(audio_ring_space(&r.ring), 0);
  int64_t next = 0;
  EXPECT_EQ(_read(&r.ring, &next, 5), 5);
  // Writing from position 8 wraps to the start: 5 free frames in one span.
  EXPECT_EQ(audio_ring_write_acquire(&r.ring, 10, &span), 5);
  EXPECT_EQ(_write(&r.ring, 8, 5), 5);
  EXPECT_EQ(audio_ring_frames(&r.ring), 8);
  // Reading from position 5 stops at the buffer's end: 3 frames, then 5 more.
  EXPECT_EQ(audio_ring_read_acquire(&r.ring, 8, &out), 3);
  EXPECT_EQ(_read(&r.ring, &next, 8), 8);
  EXPECT_EQ(next, 13);
  // A commit larger than what is there moves only over what is there.
  EXPECT_EQ(_write(&r.ring, 13, 2), 2);
  audio_ring_read_commit(&r.ring, 100);
  EXPECT_EQ(audio_ring_frames(&r.ring), 0);
  audio_ring_write_commit(&r.ring, 100);
  EXPECT_EQ(audio_ring_frames(&r.ring), 1) << "clamped to the span one acquire hands out (to the buffer's end)";
}

// One producer and one consumer thread with uneven chunk sizes: every frame
// arrives once and in order (the thread-sanitizer build checks the publication).
TEST(AudioRing, ProducerAndConsumerThreads) {
  Ring r(257);
  constexpr int64_t TOTAL = 200000;
  std::thread producer([&] {
    int64_t sent = 0;
    for (int64_t k = 0; sent < TOTAL; k++) {
      int64_t n = _write(&r.ring, sent, std::min<int64_t>(1 + k % 97, TOTAL - sent));
      sent += n;
      if (n == 0) std::this_thread::yield();
    }
  });
  int64_t next = 0;
  for (int64_t k = 0; next < TOTAL && !::testing::Test::HasFailure(); k++) {
    if (_read(&r.ring, &next, 1 + k % 61) == 0) std::this_thread::yield();
  }
  producer.join();
  EXPECT_EQ(next, TOTAL);
  EXPECT_EQ(audio_ring_frames(&r.ring), 0);
}

// ---- the callback

constexpr int32_t RATE = 8000;       // 2 ms = 16 frames, 15 ms = 120 frames
constexpr int32_t TWO_MS = RATE / 500;
constexpr int32_t FIFTEEN_MS = RATE * 15 / 1000;

std::unique_ptr<Audio_State> _callback_state(int64_t queued, float value) {
  auto a = std::make_unique<Audio_State>();
  a->sample_rate.store(RATE);
  EXPECT_TRUE(audio_ring_init(&a->output_ring, RATE / 2, 2));
  float* span = nullptr;
  EXPECT_EQ(audio_ring_write_acquire(&a->output_ring, queued, &span), queued);
  for (int64_t i = 0; i < queued; i++) {
    span[i * 2] = value;
    span[i * 2 + 1] = -value;
  }
  audio_ring_write_commit(&a->output_ring, queued);
  return a;
}

struct Fill_Case {
  const char* name;
  int64_t queued;  // frames of 0.5 in the ring
  bool flush;
  int32_t recover, tail;  // fade state before the callback
  float last;             // last frame heard before (left; right is its negative)
  int64_t frames;         // asked for by the device
  float (*expected)(int64_t j);
  int64_t played, left_queued;
  int32_t recover_after, tail_after;
};

float _ramp_down(int64_t j, int64_t length) { return j < length ? 0.5f * (1.0f - (float)j / (float)length) : 0.0f; }

const Fill_Case FILL_CASES[] = {
    {"steady sound passes unchanged", 256, false, 0, 0, 0, 128, [](int64_t) { return 0.5f; }, 128, 128, 0,
     TWO_MS},
    {"a dry ring decays the last frame over 2 ms, then silence", 64, false, 0, 0, 0, 128,
     [](int64_t j) {
       if (j < 64) return 0.5f;
       int64_t k = j - 64;
       return k < TWO_MS ? 0.5f * (float)(TWO_MS - 1 - k) / TWO_MS : 0.0f;
     },
     64, 0, TWO_MS, 0},
    {"an empty ring after silence stays silent", 0, false, 0, 0, 0, 64, [](int64_t) { return 0.0f; }, 0, 0,
     TWO_MS, 0},
    {"sound after an underrun fades in over 2 ms", 64, false, TWO_MS, 0, 0, 64,
     [](int64_t j) { return j < TWO_MS ? 0.5f * (float)j / TWO_MS : 0.5f; }, 64, 0, 0, TWO_MS},
    {"the fade-in crosses what is left of the decay", 64, false, TWO_MS, 6, 0.25f, 64,
     [](int64_t j) {
       float in = j < TWO_MS ? 0.5f * (float)j / TWO_MS : 0.5f;
       return j < 6 ? in + 0.25f * (float)(5 - j) / TWO_MS : in;
     },
     64, 0, 0, TWO_MS},
    {"a flush fades the queue out over 15 ms and drops the rest", 400, true, 0, TWO_MS, 0.5f, 256,
     [](int64_t j) { return _ramp_down(j, FIFTEEN_MS); }, FIFTEEN_MS, 0, TWO_MS, 0},
    {"a flush with less queued than the fade ends where the queue does", 50, true, 0, 0, 0, 256,
     [](int64_t j) { return j < 50 ? _ramp_down(j, FIFTEEN_MS) : 0.0f; }, 50, 0, TWO_MS, 0},
    {"a flush in a callback shorter than 15 ms fades over the callback", 400, true, 0, 0, 0, 64,
     [](int64_t j) { return _ramp_down(j, 64); }, 64, 0, TWO_MS, 0},
    {"a flush of an empty ring is silence", 0, true, 0, TWO_MS, 0.5f, 64, [](int64_t) { return 0.0f; }, 0, 0,
     TWO_MS, 0},
};

class AudioCallback : public ::testing::TestWithParam<Fill_Case> {};

TEST_P(AudioCallback, Fill) {
  const Fill_Case& c = GetParam();
  auto a = _callback_state(c.queued, 0.5f);
  a->flush_request.store(c.flush);
  a->recover_fade_frames = c.recover;
  a->tail_frames = c.tail;
  a->last_left = c.last;
  a->last_right = -c.last;
  std::vector<float> out((size_t)c.frames * 2, 7.0f);
  audio_output_fill(a.get(), out.data(), c.frames);
  for (int64_t j = 0; j < c.frames; j++) {
    ASSERT_NEAR(out[(size_t)j * 2], c.expected(j), 1e-6) << "left of frame " << j;
    ASSERT_NEAR(out[(size_t)j * 2 + 1], -c.expected(j), 1e-6) << "right of frame " << j;
  }
  EXPECT_EQ(a->frames_played.load(), c.played);
  EXPECT_EQ(audio_ring_frames(&a->output_ring), c.left_queued);
  EXPECT_EQ(a->recover_fade_frames, c.recover_after);
  EXPECT_EQ(a->tail_frames, c.tail_after);
  EXPECT_FALSE(a->flush_request.load());
  audio_ring_fini(&a->output_ring);
}

INSTANTIATE_TEST_SUITE_P(Cases, AudioCallback, ::testing::ValuesIn(FILL_CASES),
                         [](const ::testing::TestParamInfo<Fill_Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; p++) {
                             if (std::isalnum((unsigned char)*p)) name += *p;
                           }
                           return name;
                         });

// ---- the device through SDL

// Each test picks its driver before SDL's audio starts and stops it after.
struct AudioDevice : ::testing::Test {
  Captured_Log log;
  std::unique_ptr<Audio_State> audio = std::make_unique<Audio_State>();
  std::string folder;

  void SetUp() override {
    char pattern[] = "/tmp/tarno-audio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    audio->services.logger = &log.logger;
  }
  void TearDown() override {
    audio_engine_release(audio.get());
    std::filesystem::remove_all(folder);
  }
  void use_driver(const char* driver, const std::string& file = "") {
    setenv("SDL_AUDIODRIVER", driver, 1);
    if (!file.empty()) setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  }
};

TEST_F(AudioDevice, DiskDriverWritesWhatTheRingHeld) {
  std::string file = folder + "/out.raw";
  use_driver("disk", file);
  audio_devices_enumerate(audio.get(), clock_monotonic_ns());
  ASSERT_TRUE(audio->output_ready.load());
  ASSERT_TRUE(audio_output_running(audio.get())) << log.text();
  // The disk driver cannot name a preferred rate.
  ASSERT_EQ(audio->sample_rate.load(), AUDIO_FALLBACK_RATE);
  EXPECT_EQ(audio->output_ring.capacity, AUDIO_FALLBACK_RATE / 2);
  // A few callbacks find the ring empty first, so the sound fades in.
  std::this_thread::sleep_for(50ms);

  constexpr int64_t FRAMES = 4800;
  float* span = nullptr;
  ASSERT_EQ(audio_ring_write_acquire(&audio->output_ring, FRAMES, &span), FRAMES);
  for (int64_t i = 0; i < FRAMES; i++) {
    span[i * 2] = 0.5f;
    span[i * 2 + 1] = -0.25f;
  }
  audio_ring_write_commit(&audio->output_ring, FRAMES);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (audio->frames_played.load() < FRAMES && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(audio->frames_played.load(), FRAMES);
  std::this_thread::sleep_for(50ms);  // the decay's callback reaches the file
  audio_engine_release(audio.get());

  std::ifstream in(file, std::ios::binary);
  std::vector<float> samples;
  float pair[2];
  while (in.read((char*)pair, sizeof pair)) samples.insert(samples.end(), pair, pair + 2);
  // Silence, the 2 ms fade-in, the queued frames as they were, the decay.
  const int64_t fade = AUDIO_FALLBACK_RATE / 500;
  int64_t first = -1, exact = 0;
  for (size_t f = 0; f + 1 < samples.size(); f += 2) {
    if (first < 0 && samples[f] != 0) first = (int64_t)f / 2;
    if (samples[f] == 0.5f && samples[f + 1] == -0.25f) exact++;
  }
  ASSERT_GE(first, 0) << "nothing but silence in " << samples.size() / 2 << " frames";
  EXPECT_EQ(exact, FRAMES - fade);
  for (int64_t j = 1; j < fade; j++) {
    EXPECT_NEAR(samples[(size_t)(first + j - 1) * 2], 0.5f * (float)j / (float)fade, 1e-6);
  }
}

TEST_F(AudioDevice, DeviceNamesCompareByteExactAndUnknownOnesPlayTheDefault) {
  use_driver("dummy");
  std::vector<Audio_Device_Entry> playback, capture;
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
  audio_devices_list(&playback, &capture);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  ASSERT_FALSE(playback.empty());
  const std::string real = playback[0].name;
  struct Case {
    std::string name;
    bool found;
  };
  const Case cases[] = {{real, true}, {"", false}, {real + " ", false}, {"no such device", false}};
  for (const Case& c : cases) {
    Audio_State* a = audio.get();
    a->playback_device_name = c.name;
    audio_devices_enumerate(a, clock_monotonic_ns());
    EXPECT_EQ(a->playback_device_found.load(), c.found) << "\"" << c.name << "\"";
    EXPECT_TRUE(audio_output_running(a)) << "\"" << c.name << "\"";
    EXPECT_GT(a->sample_rate.load(), 0);
    audio_engine_release(a);
  }
  EXPECT_EQ(log.count("not found, the default plays"), 2);
}

TEST_F(AudioDevice, WithoutAnyDeviceNothingPlaysAndNothingBreaks) {
  use_driver("no_such_driver");
  audio_devices_enumerate(audio.get(), 0);
  EXPECT_FALSE(audio->context_ok);
  EXPECT_TRUE(audio->output_ready.load());
  EXPECT_EQ(audio->sample_rate.load(), 0) << "0 means no audio output";
  EXPECT_EQ(audio->output_ring.capacity, AUDIO_RING_FRAMES_WITHOUT_DEVICE);
  EXPECT_FALSE(audio_devices_refresh_start(audio.get()));
  // Every check finds no device and tries again, logging the first failure only.
  for (int64_t s = 1; s <= 6; s++) aux_update(audio.get(), s * AUDIO_DEVICE_CHECK_NS);
  EXPECT_TRUE(audio->output_ready.load());
  EXPECT_EQ(audio->sample_rate.load(), 0);
  EXPECT_EQ(log.count("no audio driver could start"), 1);
  EXPECT_EQ(log.count("restarting output device"), 0);
}

// A write that fails makes SDL's disk driver give the device up, as an
// unplugged device would be; the next checks reopen it (once the file can be
// written again), and a running recording is asked to stop first.
TEST_F(AudioDevice, LostDeviceRestartsWithinTwoChecks) {
  use_driver("disk", "/dev/full");
  bool playing = true;
  audio->services.user = &playing;
  audio->services.transport_playing = [](void* user) { return *(bool*)user; };
  const int64_t t0 = 1'000'000'000'000;
  audio_devices_enumerate(audio.get(), t0);
  uint32_t lost = audio->playback_device;
  ASSERT_NE(lost, 0u);
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (SDL_GetAudioDeviceStatus(lost) != SDL_AUDIO_STOPPED && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(SDL_GetAudioDeviceStatus(lost), SDL_AUDIO_STOPPED);
  EXPECT_FALSE(audio_output_running(audio.get()));
  setenv("SDL_DISKAUDIOFILE", (folder + "/out.raw").c_str(), 1);

  aux_update(audio.get(), t0 + AUDIO_DEVICE_CHECK_NS / 2);
  EXPECT_FALSE(audio->restart_pending) << "not a second yet";
  aux_update(audio.get(), t0 + AUDIO_DEVICE_CHECK_NS);
  EXPECT_TRUE(audio->restart_pending) << "the first check finds it stopped";
  audio->recording_active.store(true);
  aux_update(audio.get(), t0 + 2 * AUDIO_DEVICE_CHECK_NS);
  EXPECT_TRUE(audio->recording_stop_requested.load());
  EXPECT_TRUE(audio->restart_pending) << "left for after the recording";
  audio->recording_active.store(false);
  aux_update(audio.get(), t0 + 3 * AUDIO_DEVICE_CHECK_NS);
  EXPECT_FALSE(audio->restart_pending);
  EXPECT_TRUE(audio_output_running(audio.get())) << log.text();
  EXPECT_TRUE(audio->resync_request.load()) << "the transport plays: the mix starts again";
  EXPECT_EQ(log.count("audio: restarting output device"), 1);
  EXPECT_EQ(log.count("audio: device restarted at 48000 Hz"), 1);

  // A requested restart (another device chosen) reopens one check later.
  audio->resync_request.store(false);
  playing = false;
  audio->restart_requested.store(true);
  aux_update(audio.get(), t0 + 4 * AUDIO_DEVICE_CHECK_NS);
  EXPECT_EQ(log.count("audio: device restarted"), 1);
  aux_update(audio.get(), t0 + 5 * AUDIO_DEVICE_CHECK_NS);
  EXPECT_EQ(log.count("audio: device restarted"), 2);
  EXPECT_TRUE(audio_output_running(audio.get()));
  EXPECT_FALSE(audio->resync_request.load()) << "stopped transport: nothing to resync";
}

// ---- the pause handshake

struct Pause_Services {
  std::atomic<bool> running{true};
  std::atomic<bool> quitting{false};
  std::atomic<int64_t> wakes{0};
};

void _install(Audio_State* a, Pause_Services* p) {
  a->services.user = p;
  a->services.update_thread_running = [](void* u) { return ((Pause_Services*)u)->running.load(); };
  a->services.quitting = [](void* u) { return ((Pause_Services*)u)->quitting.load(); };
  a->services.wake_update_thread = [](void* u) { ((Pause_Services*)u)->wakes++; };
}

bool _lock_free(Audio_State* a) {
  bool free = false;
  std::thread([&] {
    free = a->engine_lock.try_lock();
    if (free) a->engine_lock.unlock();
  }).join();
  return free;
}

TEST(AudioPause, WithoutAnUpdateThreadPausesAtOnce) {
  auto a = std::make_unique<Audio_State>();
  Pause_Services p;
  p.running = false;
  _install(a.get(), &p);
  ASSERT_TRUE(audio_pause_and_wait(a.get()));
  EXPECT_FALSE(_lock_free(a.get()));
  audio_resume(a.get());
  EXPECT_TRUE(_lock_free(a.get()));
}

// While paused the update side does no work, so the pauser may change what
// it reads; the thread-sanitizer build checks that the two never overlap.
TEST(AudioPause, UpdateThreadStandsStillWhilePaused) {
  auto a = std::make_unique<Audio_State>();
  Pause_Services p;
  _install(a.get(), &p);
  int64_t shared = 0;  // no lock of its own: the handshake orders it
  std::atomic<bool> stop{false};
  std::atomic<int64_t> wakes_done{0};
  std::atomic<int64_t> worked{0};  // what the test may read while the update side runs
  std::thread update([&] {
    while (!stop.load()) {
      if (!audio_pause_point(a.get())) {
        shared++;
        worked++;
      }
      wakes_done++;
      std::this_thread::yield();
    }
  });
  int rounds_resumed = 0;
  for (int round = 0; round < 50; round++) {
    ASSERT_TRUE(audio_pause_and_wait(a.get()));
    int64_t seen = shared;
    int64_t wakes = wakes_done.load();
    while (wakes_done.load() < wakes + 3) std::this_thread::yield();
    EXPECT_EQ(shared, seen) << "the update side worked while paused";
    shared = 0;
    int64_t before = worked.load();
    audio_resume(a.get());
    // Wakes alone say nothing here: paused, the loop goes round as fast as unpaused.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (worked.load() == before && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    if (worked.load() > before) rounds_resumed++;
  }
  stop = true;
  update.join();
  EXPECT_EQ(rounds_resumed, 50) << "it works again after each resume";
}

// An acknowledgement left from an earlier pause does not count, and a pause
// that is never acknowledged gives up at quit without holding the lock.
TEST(AudioPause, GivesUpAtQuitWithoutReportingPaused) {
  auto a = std::make_unique<Audio_State>();
  Pause_Services p;
  _install(a.get(), &p);
  std::thread ack_once([&] {
    while (!audio_pause_point(a.get())) std::this_thread::yield();
  });
  ASSERT_TRUE(audio_pause_and_wait(a.get()));
  ack_once.join();
  audio_resume(a.get());
  ASSERT_TRUE(a->pause_ack.load()) << "the earlier answer is still there";

  std::thread quit([&] {
    std::this_thread::sleep_for(30ms);
    p.quitting = true;
  });
  EXPECT_FALSE(audio_pause_and_wait(a.get()));
  quit.join();
  EXPECT_GT(p.wakes.load(), 0) << "the update thread was woken while waiting";
  EXPECT_TRUE(_lock_free(a.get()));
  EXPECT_FALSE(a->pause_request.load());
}

// The settings' device choice changes nothing when the pause gave up.
TEST(AudioPause, DeviceChoiceOnlyWhilePaused) {
  auto a = std::make_unique<Audio_State>();
  Pause_Services p;
  _install(a.get(), &p);
  p.quitting = true;
  EXPECT_FALSE(audio_playback_device_set(a.get(), "USB Audio"));
  EXPECT_EQ(a->playback_device_name, "");
  EXPECT_FALSE(a->restart_requested.load());
  p.running = false;
  EXPECT_TRUE(audio_playback_device_set(a.get(), "USB Audio"));
  EXPECT_EQ(a->playback_device_name, "USB Audio");
  EXPECT_TRUE(a->playback_device_found.load());
  EXPECT_TRUE(a->restart_requested.load());
  EXPECT_TRUE(_lock_free(a.get()));
}

}  // namespace
