// The frame index and colour strip builder: its pure steps as tables, and
// whole builds on clips made by the ffmpeg CLI whose colour changes at known
// keyframes.

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "src/dynamic/media/gradient.h"
#include "tests/log_capture.h"
#include "tests/test_files.h"

namespace {

// Colours are packed with red in the top byte, then green and blue, and 0xFF in the lowest byte.
// The shift binds tighter than the mask, so no brackets are needed.
uint32_t R(uint32_t c) { return c >> 24 & 0xFF; }
uint32_t G(uint32_t c) { return c >> 16 & 0xFF; }
uint32_t B(uint32_t c) { return c >> 8 & 0xFF; }

// ---- pure steps

TEST(GradientFrameCount, FromDurationAndRate) {
  // The product is cut down, not rounded: 6 s at 30000/1001 is 179.82 frames and gives 179. One
  // microsecond would give 0 and is raised to 1, while a duration of zero or less stays at 0. The
  // claimed 3e9 s is held to a day, 24 * 3600 * 30 = 2592000 frames.
  struct Case {
    int64_t duration_us;
    int32_t num, den;
    int64_t frames;
  } cases[] = {
      {10'000'000, 30, 1, 300},
      {6'000'000, 30000, 1001, 179},
      {1, 30, 1, 1},  // at least one frame
      {0, 30, 1, 0},
      {-5, 30, 1, 0},
      {10'000'000, 30, 0, 0},  // a zero denominator is no rate
      {10'000'000, 0, 1, 0},
      {10'000'000, -30, 1, 0},
      {3'000'000'000ll * 1'000'000, 30, 1, 24ll * 3600 * 30},  // a claimed 3e9 s sizes a day
      {1'000'000, 1'000'000'000, 1, GRADIENT_FRAMES_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gradient_frame_count(c.duration_us, c.num, c.den), c.frames)
        << c.duration_us << " us at " << c.num << "/" << c.den;
  }
}

TEST(GradientFramePosition, SecondsTimesRateClamped) {
  // The time base turns pts into seconds and the rate turns seconds into a frame: 512 * 45 / 15360
  // is 1.5 s, and at 30 fps that is position 45. 100 s would be frame 3000 and is held to n - 1 =
  // 179. INT64_MAX checks that the product does not wrap to a small or negative position.
  struct Case {
    int64_t pts;
    int32_t tb_num, tb_den, rate_num, rate_den;
    int64_t n, position;
  } cases[] = {
      {0, 1, 15360, 30, 1, 180, 0},     {15360, 1, 15360, 30, 1, 180, 30},  {512 * 45, 1, 15360, 30, 1, 180, 45},
      {-1000, 1, 15360, 30, 1, 180, 0},  // before zero counts as zero
      {15360 * 100, 1, 15360, 30, 1, 180, 179},  // past the end: the last
      {1001, 1, 30000, 30000, 1001, 100, 1},     {INT64_MAX, 1, 1, 30, 1, 10, 9},
      {5, 1, 0, 30, 1, 10, 0},  // a broken time base gives the start
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gradient_frame_position(c.pts, c.tb_num, c.tb_den, c.rate_num, c.rate_den, c.n), c.position) << c.pts;
  }
}

TEST(GradientAverage, VividBrightPixelsDominate) {
  // Unpacks the words into 8 x 8 RGBA pixels, where a row is 8 * 4 = 32 bytes. It needs 64 words,
  // and their low byte is replaced by 255.
  auto average = [](std::vector<uint32_t> rgba_words) {
    std::vector<uint8_t> px;
    for (uint32_t w : rgba_words) {
      px.insert(px.end(), {(uint8_t)(w >> 24), (uint8_t)(w >> 16), (uint8_t)(w >> 8), 255});
    }
    return gradient_average_rgba(px.data(), 8, 8, 32);
  };
  EXPECT_EQ(average(std::vector<uint32_t>(64, 0xFF0000FF)), 0xFF0000FFu);
  EXPECT_EQ(average(std::vector<uint32_t>(64, 0x808080FF)), 0x808080FFu);  // grey alone stays grey
  EXPECT_EQ(average(std::vector<uint32_t>(64, 0x000000FF)), 0x000000FFu);
  std::vector<uint32_t> half(64, 0x808080FF);
  for (int i = 0; i < 32; i++) half[i] = 0x0000FFFF;
  uint32_t c = average(half);
  // Blue weighs 1.01 a pixel, grey 0.01: the mean is nearly pure blue.
  EXPECT_GE(B(c), 250u);
  EXPECT_LE(R(c), 2u);
  EXPECT_EQ(c & 0xFF, 0xFFu);
}

TEST(GradientStrip, InterpolatesForwardOverwritesBackwardFillsTail) {
  Gradient_Strip s;
  gradient_strip_init(&s, 200);
  const uint32_t red = gradient_pack(200, 0, 0), blue = gradient_pack(0, 0, 100);
  // The return value is the first position written. The first keyframe fills just its own place,
  // so that is 10. The second fills the gap from 11 to 110 and returns 11.
  EXPECT_EQ(gradient_strip_put(&s, 10, red), 10);
  EXPECT_EQ(gradient_strip_put(&s, 110, blue), 11);
  // Each step moves 1/100 of the way from red at 10 to blue at 110: position 60 is halfway, 200 /
  // 2 = 100 red and 100 / 2 = 50 blue. A value of 0 has a zero low byte, which tells an unwritten
  // place from black.
  struct Case {
    int64_t position;
    uint32_t colour;
  } cases[] = {
      {0, 0},  // before the first keyframe: unwritten until smoothing
      {9, 0},
      {10, red},
      {11, gradient_pack(198, 0, 1)},
      {60, gradient_pack(100, 0, 50)},
      {109, gradient_pack(2, 0, 99)},
      {110, blue},
      {111, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(s.colours[c.position], c.colour) << c.position;
  // A frame that comes back in time only overwrites its own position, and
  // becomes the one the tail repeats.
  const uint32_t green = gradient_pack(0, 50, 0);
  EXPECT_EQ(gradient_strip_put(&s, 50, green), 50);
  // 39 of 100 steps along the old line: 200 - 78 = 122 red and 39 blue. The neighbours still lie
  // on that line because a step back in time starts no new one.
  EXPECT_EQ(s.colours[49], gradient_pack(122, 0, 39));
  EXPECT_EQ(s.colours[50], green);
  EXPECT_EQ(s.colours[51], gradient_pack(118, 0, 41));
  gradient_strip_fill_tail(&s);
  EXPECT_EQ(s.colours[49], gradient_pack(122, 0, 39));
  // The tail starts after the last frame put, at 51, not after the highest position written. It
  // therefore replaces the old line up to 110, blue included.
  for (int64_t k = 51; k < 200; k++) ASSERT_EQ(s.colours[k], green) << k;
  // The strip has positions 0 to 199, so 200 is refused and handed back unchanged.
  EXPECT_EQ(gradient_strip_put(&s, 200, red), 200);  // outside: nothing
}

// Three box passes of 49 positions, the plain way.
std::vector<uint32_t> _smooth_reference(std::vector<uint32_t> v) {
  int64_t n = (int64_t)v.size();
  if (n < 3) return v;
  for (int pass = 0; pass < 3; pass++) {
    // Each pass writes to a new buffer, so a window never mixes smoothed and unsmoothed colours of
    // the same pass.
    std::vector<uint32_t> out(v.size());
    for (int64_t k = 0; k < n; k++) {
      float s[3] = {0, 0, 0};
      int64_t count = 0;
      // 24 positions on either side plus the middle make 49. Near the ends the window shrinks, and
      // the sum is divided by the real count: position 0 averages the 25 positions 0 to 24.
      for (int64_t j = std::max<int64_t>(0, k - 24); j <= std::min(n - 1, k + 24); j++, count++) {
        s[0] += (float)R(v[j]);
        s[1] += (float)G(v[j]);
        s[2] += (float)B(v[j]);
      }
      // The mean is cut to a whole number after every pass, not once at the end. The test asks for
      // exact equality, so this loss belongs to the expected result.
      out[k] = gradient_pack((uint32_t)(s[0] / count), (uint32_t)(s[1] / count), (uint32_t)(s[2] / count));
    }
    v = out;
  }
  return v;
}

TEST(GradientSmooth, MatchesThreeBoxPassesOnEveryThreadCount) {
  // A fixed seed gives the same colours on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // The sizes cover strips too short to smooth, one exactly as long as the window, one just
  // longer, and 12305, which does not split evenly into blocks of 4096.
  for (int64_t n : {1, 2, 3, 49, 50, 4096 * 3 + 17}) {
    std::vector<uint32_t> v((size_t)n);
    for (uint32_t& c : v) c = gradient_pack(rng() % 256, rng() % 256, rng() % 256);
    std::vector<uint32_t> expected = n < 3 ? v : _smooth_reference(v);
    // The result must not depend on how the work is divided, so every CPU count is held to the
    // same reference.
    for (int32_t cpus : {1, 2, 4, 16}) {
      std::vector<uint32_t> got = v;
      gradient_smooth(got.data(), n, cpus);
      ASSERT_EQ(got, expected) << n << " colours on " << cpus << " CPUs";
    }
  }
  std::vector<uint32_t> flat(1000, gradient_pack(10, 20, 30));
  gradient_smooth(flat.data(), 1000);
  // The mean of equal values is that value, even at the ends where the window is shorter, so a
  // flat strip must come back unchanged.
  EXPECT_EQ(flat, std::vector<uint32_t>(1000, gradient_pack(10, 20, 30)));
}

TEST(Spmd, WorkerCountAndRanges) {
  // The count is limited by the CPUs less one and by how many grains the work holds. 100000 items
  // on 8 CPUs give 7 workers; 8192 items are two grains of 4096 and give 2; 100 items still give
  // 1.
  struct Case {
    int64_t n, grain;
    int32_t cpus, workers;
  } cases[] = {
      {100000, 4096, 8, 7}, {100000, 4096, 2, 1},  // two CPUs: the caller does it all
      {8192, 4096, 8, 2},   {100, 4096, 8, 1},    {100000, 4096, 0, 0},  // unknown count
      {100000, 4096, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(spmd_worker_count(c.n, c.grain, c.cpus), c.workers) << c.n << " " << c.cpus;

  struct Seen {
    // One counter for each index. Atomics can be neither copied nor moved, so the vector gets its
    // full size in the constructor and never grows.
    std::vector<std::atomic<int32_t>> hits;
    pthread_t caller;
    // Counts the ranges that ran on some thread other than the caller's.
    std::atomic<int32_t> off_caller{0};
    explicit Seen(size_t n) : hits(n) {}
  };
  for (int32_t cpus : {2, 5}) {
    Seen seen(50000);
    seen.caller = pthread_self();
    // 50000 items hold about 12 grains of 4096, so with 5 CPUs it is the CPU count that limits the
    // split, to four workers with one range each.
    spmd_for_ranges(
        50000,
        [](void* data, int32_t, int64_t begin, int64_t end) {
          Seen* s = (Seen*)data;
          if (!pthread_equal(pthread_self(), s->caller)) s->off_caller++;
          for (int64_t i = begin; i < end; i++) s->hits[i]++;
        },
        &seen, 4096, cpus);
    // A count of 0 would mean a gap between two ranges, and 2 an overlap.
    for (auto& h : seen.hits) ASSERT_EQ(h.load(), 1);
    // With two CPUs the caller does it all; otherwise it only waits.
    EXPECT_EQ(seen.off_caller.load(), cpus == 2 ? 0 : 4) << cpus;
  }
}

// Feeds packets out of order and with missing times, then checks the sorted index. Of the seven
// packets five are kept: the one with no time and the one discarded after the start drop out.
TEST(GradientIndex, CollectsSortsAndFindsKeyframes) {
  Video_Frame_Index index = {};
  index.start_time_pts = 100;
  const int64_t none = GRADIENT_NO_PTS;
  struct Packet {
    int64_t pts, dts, pos;
    // The discarded keyframe before the start has to stay, because the frame at the start, pts
    // 100, is not a keyframe and needs an earlier one to decode from.
    uint32_t flags;
  } packets[] = {
      {none, none, 5, GRADIENT_PACKET_KEY},                       // no time at all: never indexed
      {0, -10, 10, GRADIENT_PACKET_KEY | GRADIENT_PACKET_DISCARD},  // before the start: kept
      {300, 50, 30, 0},
      {none, 200, 20, 0},                                          // its dts stands in
      {400, 300, 40, GRADIENT_PACKET_DISCARD},                     // discarded after the start
      {500, 400, 50, GRADIENT_PACKET_KEY},
      {100, 100, 15, 0},
  };
  // Collecting only gathers the packets. gradient_index_finish then sorts them by pts and fills in
  // the keyframe list and the start index.
  for (const Packet& p : packets) gradient_collect_packet(&index, p.pts, p.dts, p.pos, p.flags, 100);
  gradient_index_finish(&index);
  struct Entry {
    int64_t pts, pos;
    uint8_t key;
  } expected[] = {{0, 10, 1}, {100, 15, 0}, {200, 20, 0}, {300, 30, 0}, {500, 50, 1}};
  ASSERT_EQ(index.frames.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); i++) {
    EXPECT_EQ(index.frames[i].pts, expected[i].pts);
    EXPECT_EQ(index.frames[i].byte_offset, expected[i].pos);
    EXPECT_EQ(index.frames[i].is_intraframe, expected[i].key);
  }
  ASSERT_EQ(index.keyframes.size(), 2u);
  EXPECT_EQ(index.keyframes[0].frame_index, 0);
  // A keyframe refers to its place after sorting: pts 500 arrives sixth but ends up as entry 4.
  EXPECT_EQ(index.keyframes[1].frame_index, 4);
  EXPECT_EQ(index.keyframes[1].pts, 500);
  // Entry 1 is the first one that is not before the start time of 100.
  EXPECT_EQ(index.start_index, 1);
}

TEST(GradientPayloads, RoundTripAndHostileBytes) {
  Video_Frame_Index index = {};
  index.start_time_pts = -7;
  index.last_frame_pts = 9000;
  for (int i = 0; i < 5; i++) {
    // Frames 0, 2 and 4 are keyframes, and the offsets run 48, 1048, 2048 and so on, so each entry
    // can be told apart after the round trip.
    gradient_collect_packet(&index, i * 512, i * 512, 48 + i * 1000, i % 2 ? 0 : GRADIENT_PACKET_KEY, -7);
  }
  gradient_index_finish(&index);
  std::vector<uint8_t> bytes = gradient_index_serialise(&index);
  // A fixed part of 24 bytes and 24 bytes for each of the five frames, 144 in all.
  ASSERT_EQ(bytes.size(), 24u + 5 * 24);
  Video_Frame_Index back = {};
  ASSERT_TRUE(gradient_index_deserialise(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.start_time_pts, -7);
  EXPECT_EQ(back.last_frame_pts, 9000);
  EXPECT_EQ(back.start_index, 0);
  ASSERT_EQ(back.frames.size(), 5u);
  EXPECT_EQ(back.frames[3].byte_offset, 3048);
  ASSERT_EQ(back.keyframes.size(), 3u);
  EXPECT_EQ(back.keyframes[2].frame_index, 4);

  std::vector<uint32_t> colours = {gradient_pack(1, 2, 3), gradient_pack(250, 0, 9)};
  std::vector<uint8_t> strip = gradient_strip_serialise(colours.data(), 2);
  std::vector<uint32_t> strip_back;
  ASSERT_TRUE(gradient_strip_deserialise(strip.data(), strip.size(), &strip_back));
  EXPECT_EQ(strip_back, colours);
  // An empty strip gives no bytes at all, and the reader in turn refuses a payload whose count is
  // 0.
  EXPECT_TRUE(gradient_strip_serialise(nullptr, 0).empty());

  // Overwrites four bytes with a little-endian number. The bytes are passed by value, so each bad
  // case starts from an intact payload.
  auto with_u32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
    return b;
  };
  struct Bad {
    const char* what;
    // The index payload holds its start index at byte 16 and its frame count at byte 20. Start
    // index 6 lies beyond the five entries, and 0xFFFFFFFE reads as -2 when signed. A count of
    // 0xFFFFFFFF checks that count times entry size cannot wrap round to something that seems to
    // fit.
    std::vector<uint8_t> bytes;
  } bad_index[] = {
      {"empty", {}},
      {"short fixed part", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20)},
      {"truncated entries", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)},
      {"count 0", with_u32(bytes, 20, 0)},
      {"count past the bytes", with_u32(bytes, 20, 0xFFFFFFFF)},
      {"start index past the count", with_u32(bytes, 16, 6)},
      {"negative start index", with_u32(bytes, 16, 0xFFFFFFFE)},
  };
  for (const Bad& b : bad_index) {
    Video_Frame_Index out = {};
    EXPECT_FALSE(gradient_index_deserialise(b.bytes.data(), b.bytes.size(), &out)) << b.what;
  }
  // The strip payload begins with its count. It holds two colours, so a claimed 3 already asks for
  // more than the bytes contain.
  Bad bad_strip[] = {
      {"empty", {}},
      {"count 0", with_u32(strip, 0, 0)},
      {"count past the bytes", with_u32(strip, 0, 3)},
      {"huge count", with_u32(strip, 0, 0xFFFFFFFF)},
  };
  for (const Bad& b : bad_strip) {
    std::vector<uint32_t> out;
    EXPECT_FALSE(gradient_strip_deserialise(b.bytes.data(), b.bytes.size(), &out)) << b.what;
  }
}

TEST(BackgroundJobs, DrainWaitsForEveryJobEvenAfterAnEarlyFinish) {
  Media_Background_Jobs jobs = {};
  // A job that ends while nobody drains must not leave the next drain a
  // wake-up to return on while another job still runs.
  media_stream_job_queued(&jobs);
  media_stream_job_done(&jobs);
  // Nothing is pending here, so this returns at once. It also takes the queue through one full
  // cycle before the real check.
  media_background_jobs_wait(&jobs);
  media_stream_job_queued(&jobs);
  media_stream_job_queued(&jobs);
  std::atomic<int32_t> finished{0};
  // Ends the two jobs one after the other, each after a pause. A drain that returned on the first
  // finish would see finished at 1.
  std::thread worker([&] {
    for (int i = 0; i < 2; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      while (!jobs.draining.load()) std::this_thread::yield();  // jobs see the drain as a cancel
      // Counted before the job reports itself done, so the main thread sees both increments once
      // the wait returns.
      finished++;
      media_stream_job_done(&jobs);
    }
  });
  media_background_jobs_wait(&jobs);
  EXPECT_EQ(finished.load(), 2);
  EXPECT_EQ(jobs.pending.load(), 0);
  // The flag must be down again after the drain, because jobs take it as a cancel and later ones
  // would stop at once.
  EXPECT_FALSE(jobs.draining.load());
  worker.join();
}

// ---- builds on real clips

bool _run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Red for 2 s, green for 2 s, blue for 2 s at 30 fps, a keyframe every 30
// frames and nowhere else, and a silent audio track beside it.
struct Clip_Fixture {
  // Members are set up in the order they are declared, and each of these uses the one before: path
  // needs the folder, and the ffmpeg run needs the path.
  Temp_Folder folder;
  std::string path = folder.path + "/rgb.mp4";
  // False when ffmpeg is missing or fails, so a test must assert it before using the clip. The
  // fixed keyframe distance with scene detection off puts the colour changes at frames 60 and 120
  // on keyframes. Without B-frames the packets are stored in display order. The silent audio has
  // no end of its own, so -t 6 stops it.
  bool made = _run("ffmpeg -y -f lavfi -i color=c=red:s=64x48:r=30:d=2 -f lavfi -i color=c=lime:s=64x48:r=30:d=2 "
                   "-f lavfi -i color=c=blue:s=64x48:r=30:d=2 -f lavfi -i anullsrc=r=48000:cl=stereo "
                   "-filter_complex '[0:v][1:v][2:v]concat=n=3:v=1:a=0[v]' -map '[v]' -map 3:a -t 6 "
                   "-c:v libx264 -g 30 -keyint_min 30 -sc_threshold 0 -bf 0 -pix_fmt yuv420p -c:a aac "
                   "-movflags +faststart '" +
                   path + "'");
};

// Opens a clip for one scope. When opening fails, input stays null and video stays -1, so a test
// checks video before it uses either.
struct Opened {
  AVFormatContext* input = nullptr;
  int32_t video = -1;
  explicit Opened(const std::string& path) {
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return;
    avformat_find_stream_info(input, nullptr);
    video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  }
  ~Opened() { avformat_close_input(&input); }
};

// A decode of the whole clip into a strip of its 180 frames at 30 fps.
Video_Gradient_Decode _whole_clip(const Opened& opened) {
  Video_Gradient_Decode d = {};
  // Only borrowed: the Opened object still owns the context and must outlive the decode.
  d.input = opened.input;
  d.stream_index = opened.video;
  d.frames = 180;
  d.rate_num = 30;
  d.rate_den = 1;
  return d;
}

// In-memory stand-ins for the media cache files, holding the payloads.
struct Fake_Media {
  explicit Fake_Media(std::string p) : path(std::move(p)) {}
  std::string path;
  int32_t opens = 0;
  int32_t progress_calls = 0;
  // At the default of -1 the check never cancels and the counter does not move.
  int32_t cancel_after = -1;  // cancel once this many cancel checks passed
  int32_t checks = 0;
  // Empty bytes act as a cache miss, since both readers refuse them. A test can clear one of the
  // two to lose just that part of the cache.
  std::vector<uint8_t> index_bytes, strip_bytes;
  bool strip_write_fails = false;
};

AVFormatContext* _open(void* user) {
  Fake_Media* m = (Fake_Media*)user;
  // Counted before the attempt, so a failed open counts too. The cache test relies on this number
  // to show that a hit opens nothing.
  m->opens++;
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, m->path.c_str(), nullptr, nullptr) < 0) return nullptr;
  avformat_find_stream_info(input, nullptr);
  return input;
}
void _close(void*, AVFormatContext* input) { avformat_close_input(&input); }
bool _cancelled(void* user) {
  Fake_Media* m = (Fake_Media*)user;
  // The counter goes up after the comparison: with cancel_after at 3, three checks pass and the
  // fourth cancels.
  return m->cancel_after >= 0 && m->checks++ >= m->cancel_after;
}
void _cache_load(void* user, Video_Frame_Index* index, bool* index_loaded, std::vector<uint32_t>* strip,
                 bool* strip_loaded) {
  Fake_Media* m = (Fake_Media*)user;
  *index_loaded = gradient_index_deserialise(m->index_bytes.data(), m->index_bytes.size(), index);
  *strip_loaded = gradient_strip_deserialise(m->strip_bytes.data(), m->strip_bytes.size(), strip);
}
bool _write_index(void* user, const Video_Frame_Index* index) {
  ((Fake_Media*)user)->index_bytes = gradient_index_serialise(index);
  return true;
}
bool _write_strip(void* user, const uint32_t* colours, int64_t n) {
  Fake_Media* m = (Fake_Media*)user;
  // A refused write leaves the stored bytes as they were, so the build can be seen to succeed
  // without its cache.
  if (m->strip_write_fails) return false;
  m->strip_bytes = gradient_strip_serialise(colours, n);
  return true;
}

Video_Gradient_Job _job(Fake_Media* media, Video_Gradient_State* state, const Captured_Log* log,
                        int64_t duration_us = 6'000'000, int32_t rate_num = 30, int32_t rate_den = 1) {
  Video_Gradient_Job job = {};
  // Filled by position, so the order must match the declaration of the services. Two entries are
  // left null, and the builds run without them.
  job.services = {media, _open, _close, _cancelled, nullptr, _cache_load, _write_index, _write_strip, nullptr};
  job.logger = &log->logger;
  job.media_name = "rgb.mp4";
  job.stream_index = 0;
  job.duration_us = duration_us;
  job.frame_rate_num = rate_num;
  job.frame_rate_den = rate_den;
  job.out = state;
  return job;
}

// One build of the test clip's strip, with its own log and cache stand-in.
struct Clip_Build {
  // The order matters: the clip must exist before media takes its path, and the job comes last
  // because it points at media, state and log. For the same reason a Clip_Build must stay where it
  // was made.
  Clip_Fixture clip;
  Fake_Media media{clip.path};
  Captured_Log log;
  Video_Gradient_State state = {};
  Video_Gradient_Job job = _job(&media, &state, &log);
};

bool _near(uint32_t got, uint32_t want, uint32_t tolerance = 4) {
  // Subtracts the smaller from the larger, because an unsigned difference below zero would wrap to
  // a huge number.
  auto d = [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; };
  // The colours may differ a little, since they went through lossy video coding and a change of
  // colour format. The low byte must be exactly 0xFF, so an unwritten place never counts as near.
  return d(R(got), R(want)) <= tolerance && d(G(got), G(want)) <= tolerance && d(B(got), B(want)) <= tolerance &&
         (got & 0xFF) == 0xFF;
}

TEST(GradientDecode, KeyframeColoursInterpolatedAndTheFrameIndex) {
  Clip_Fixture clip;
  ASSERT_TRUE(clip.made);
  Opened opened(clip.path);
  ASSERT_GE(opened.video, 0);
  Video_Gradient_Decode d = _whole_clip(opened);
  // Asks for the frame index along with the strip, so one pass over the packets gives both.
  d.collect = true;
  ASSERT_TRUE(gradient_decode(&d));
  EXPECT_TRUE(d.reached_end);
  // 180 frames with a keyframe every 30 make 6.
  EXPECT_EQ(d.decoded, 6);  // keyframes only

  // Keyframes at 0, 30, ..., 150: red, red, green, green, blue, blue;
  // between them straight lines, after the last its colour.
  const uint32_t red = gradient_pack(255, 0, 0), green = gradient_pack(0, 255, 0), blue = gradient_pack(0, 0, 255);
  // Position 45 lies halfway between red at 30 and green at 60, so both channels are near 127.
  // Position 75 lies between two green keyframes and stays green. After 150 there is no further
  // keyframe, and its blue is repeated to 179.
  struct Case {
    int64_t position;
    uint32_t colour;
  } cases[] = {
      {0, red},    {15, red},   {30, red},   {45, gradient_pack(127, 127, 0)}, {60, green}, {75, green}, {90, green},
      {105, gradient_pack(0, 127, 127)},      {120, blue}, {150, blue},        {151, blue}, {179, blue},
  };
  ASSERT_EQ(d.strip.colours.size(), 180u);
  for (const Case& c : cases) {
    EXPECT_TRUE(_near(d.strip.colours[c.position], c.colour))
        << c.position << ": " << std::hex << d.strip.colours[c.position];
  }

  // One entry per frame, pts mapping to the frame number, a keyframe each 30.
  const AVStream* s = opened.input->streams[opened.video];
  ASSERT_EQ(d.index.frames.size(), 180u);
  EXPECT_EQ(d.index.start_index, 0);
  for (size_t k = 0; k < d.index.frames.size(); k++) {
    const Video_Frame_Entry& e = d.index.frames[k];
    // Converts the pts from the stream's time base into units of 1/30 s, which is the frame number
    // itself for this clip.
    int64_t frame = av_rescale_q(e.pts, s->time_base, AVRational{1, 30});
    EXPECT_EQ(frame, (int64_t)k);
    EXPECT_EQ(e.is_intraframe, k % 30 == 0 ? 1 : 0) << k;
    EXPECT_GT(e.byte_offset, 0);
    if (k > 0) {
      // Offsets that repeat would mean that two entries point at the same packet.
      EXPECT_NE(e.byte_offset, d.index.frames[k - 1].byte_offset);
    }
  }
  ASSERT_EQ(d.index.keyframes.size(), 6u);
  for (int32_t j = 0; j < 6; j++) EXPECT_EQ(d.index.keyframes[j].frame_index, j * 30);
}

TEST(GradientBuild, BuildsThenServesFromTheCache) {
  Clip_Build run;
  ASSERT_TRUE(run.clip.made);
  std::atomic<bool> changed{false};
  // The build sets this flag to tell its reader that there is something new to show.
  run.job.video_gradient_data_changed = &changed;
  ASSERT_EQ(media_generate_video_gradient(&run.job), Video_Gradient_Result::built);
  EXPECT_TRUE(changed.load());
  EXPECT_TRUE(run.state.gradient_ready.load());
  EXPECT_TRUE(run.state.intraframe_ready.load());
  EXPECT_EQ(run.state.total_frames.load(), 180);
  EXPECT_EQ(run.state.index.frames.size(), 180u);
  std::vector<uint32_t> strip = gradient_strip_snapshot(&run.state);
  ASSERT_EQ(strip.size(), 180u);
  // Smoothed: the ends keep their colour, the middle of green stays green,
  // a change spreads over the 3 x 49 positions around it.
  // Three passes of 49 reach 72 positions out: the first frame sees a
  // little of the ramp to green, the last one nothing but blue.
  EXPECT_GT(R(strip[0]), 200u);
  EXPECT_LT(G(strip[0]), 40u);
  // 179 is 59 positions after the last change at 120, where the strip is already blue, and the
  // ramp before it adds next to nothing; hence a tolerance of 6.
  EXPECT_TRUE(_near(strip[179], gradient_pack(0, 0, 255), 6));
  EXPECT_GT(G(strip[75]), 150u);
  EXPECT_GT(R(strip[75]), 20u);  // the red to green ramp reaches it
  // Green may only rise over the first 45 positions. The 1 allows for whole-number cuts in the
  // three passes.
  for (size_t k = 1; k < 45; k++) EXPECT_LE(G(strip[k - 1]), G(strip[k]) + 1) << k;
  {
    // Exactly the keyframe strip, smoothed.
    Opened opened(run.clip.path);
    // Decodes the clip again without the build and smooths the result, then asks for exact
    // equality. The build must add nothing else to the colours.
    Video_Gradient_Decode d = _whole_clip(opened);
    ASSERT_TRUE(gradient_decode(&d));
    gradient_smooth(d.strip.colours.data(), 180);
    EXPECT_EQ(strip, d.strip.colours);
  }
  EXPECT_FALSE(run.media.index_bytes.empty());
  EXPECT_FALSE(run.media.strip_bytes.empty());
  EXPECT_NE(run.log.text().find("[rgb.mp4] video gradient built: 6 frames in"), std::string::npos) << run.log.text();

  // The next build finds both in the cache and opens nothing.
  Video_Gradient_State again = {};
  Video_Gradient_Job job2 = _job(&run.media, &again, &run.log);
  EXPECT_EQ(media_generate_video_gradient(&job2), Video_Gradient_Result::cache_hit);
  // Still the one open of the first build.
  EXPECT_EQ(run.media.opens, 1);
  EXPECT_EQ(gradient_strip_snapshot(&again), strip);
  EXPECT_EQ(again.index.frames.size(), 180u);
  EXPECT_NE(run.log.text().find("[rgb.mp4] video gradient served from cache"), std::string::npos);

  // A cached strip without its index reads the packets and decodes nothing.
  run.media.index_bytes.clear();
  Video_Gradient_State third = {};
  Video_Gradient_Job job3 = _job(&run.media, &third, &run.log);
  EXPECT_EQ(media_generate_video_gradient(&job3), Video_Gradient_Result::index_built);
  // One more open, needed to read the packets; the strip still matches the cached one exactly.
  EXPECT_EQ(run.media.opens, 2);
  EXPECT_EQ(third.index.frames.size(), 180u);
  EXPECT_EQ(gradient_strip_snapshot(&third), strip);
  EXPECT_NE(run.log.text().find("[rgb.mp4] intraframe index built: 180 frames in"), std::string::npos);
}

// Runs builds on damaged files, odd numbers, a cancel and a failing cache. Each row checks the
// result, which parts of the state are ready, and the log line.
TEST(GradientBuild, EdgeCasesEndSoundly) {
  Clip_Fixture clip;
  ASSERT_TRUE(clip.made);
  Temp_Folder folder;
  std::string garbage = folder.path + "/garbage.mp4", truncated = folder.path + "/truncated.mp4";
  std::string stream = folder.path + "/rgb.ts", truncated_stream = folder.path + "/truncated.ts";
  // Repacks the same streams without encoding them again. A transport stream can be read from the
  // packets it has, so half of one still builds, while the half MP4 in the table fails to open.
  ASSERT_TRUE(_run("ffmpeg -y -i '" + clip.path + "' -c copy '" + stream + "'"));
  {
    // The inner block closes the stream, which writes out what is still buffered before the file
    // is used.
    std::ofstream out(garbage, std::ios::binary);
    std::mt19937 rng(3);
    for (int i = 0; i < 65536; i++) out.put((char)(rng() & 0xFF));
  }
  std::string whole = read_file(clip.path);
  {
    std::ofstream out(truncated, std::ios::binary);
    out.write(whole.data(), (std::streamsize)whole.size() / 2);
  }
  {
    std::string ts = read_file(stream);
    std::ofstream out(truncated_stream, std::ios::binary);
    out.write(ts.data(), (std::streamsize)ts.size() / 2);
  }
  struct Case {
    const char* what;
    std::string path;
    int64_t duration_us;
    int32_t rate_num, rate_den;
    int32_t cancel_after;
    bool write_fails;
    Video_Gradient_Result result;
    // Set before the file is opened: a file that will not open still reports 180, and so does a
    // cancelled build. It stays 0 when the duration or the rate gives no frame count.
    int64_t total_frames;
    // The two parts are judged apart. With a zero rate denominator no strip can be sized, but the
    // index needs no rate and is still built.
    bool gradient_ready, intraframe_ready;
    const char* message;
  } cases[] = {
      {"no duration", clip.path, 0, 30, 1, -1, false, Video_Gradient_Result::no_duration, 0, false, false,
       "container has no duration, skipping video gradient"},
      {"zero rate denominator", clip.path, 6'000'000, 30, 0, -1, false, Video_Gradient_Result::no_duration, 0, false,
       true, "intraframe index built"},
      {"a claimed 3e9 s", clip.path, 3'000'000'000ll * 1'000'000, 30, 1, -1, false, Video_Gradient_Result::built,
       24ll * 3600 * 30, true, true, "video gradient built"},
      {"garbage", garbage, 6'000'000, 30, 1, -1, false, Video_Gradient_Result::open_failed, 180, false, false,
       "failed to open video for gradient"},
      {"truncated MP4", truncated, 6'000'000, 30, 1, -1, false, Video_Gradient_Result::open_failed, 180, false,
       false, "failed to open video for gradient"},
      {"truncated stream", truncated_stream, 6'000'000, 30, 1, -1, false, Video_Gradient_Result::built, 180, true,
       true, "video gradient built"},
      {"cancelled", clip.path, 6'000'000, 30, 1, 3, false, Video_Gradient_Result::cancelled, 180, false, false,
       "video gradient generation cancelled"},
      {"cache write fails", clip.path, 6'000'000, 30, 1, -1, true, Video_Gradient_Result::built, 180, true, true,
       "but cache write skipped"},
  };
  for (const Case& c : cases) {
    Fake_Media media(c.path);
    media.cancel_after = c.cancel_after;
    media.strip_write_fails = c.write_fails;
    Captured_Log log;
    Video_Gradient_State state = {};
    Video_Gradient_Job job = _job(&media, &state, &log, c.duration_us, c.rate_num, c.rate_den);
    EXPECT_EQ(media_generate_video_gradient(&job), c.result) << c.what;
    EXPECT_EQ(state.total_frames.load(), c.total_frames) << c.what;
    EXPECT_EQ(state.gradient_ready.load(), c.gradient_ready) << c.what;
    EXPECT_EQ(state.intraframe_ready.load(), c.intraframe_ready) << c.what;
    // A build that stopped early leaves the index to the next one.
    EXPECT_EQ(state.intraframe_collect_claimed.load(), c.intraframe_ready) << c.what;
    EXPECT_NE(log.text().find(c.message), std::string::npos) << c.what << "\n" << log.text();
  }
}

}  // namespace

namespace {

// The interface reads the strip while it is built: whatever it can read is
// written, up to the ready count, and never past the room reserved.
TEST(GradientBuild, PartialStripReadableWhileBuilding) {
  Clip_Build run;
  ASSERT_TRUE(run.clip.made);
  std::atomic<bool> done{false};
  std::atomic<int32_t> partial_reads{0}, bad_reads{0};
  // Takes snapshots as fast as it can while the main thread builds, and leaves all checking of its
  // counters to the main thread.
  std::thread reader([&] {
    while (!done.load()) {
      std::vector<uint32_t> seen = gradient_strip_snapshot(&run.state);
      // A strip with content before the ready flag is set is a partial one. The flag is read after
      // the snapshot, so a build that ends in between is not counted.
      if (!seen.empty() && !run.state.gradient_ready.load()) partial_reads++;
      for (uint32_t c : seen) {
        // gradient_pack puts 0xFF in the low byte, and an unwritten place is 0, so another value
        // here means the reader saw a place too early.
        if ((c & 0xFF) != 0xFF) bad_reads++;
      }
      // The frame count is read after the snapshot, so it must have been set before any colour
      // became readable.
      if ((int64_t)seen.size() > run.state.total_frames.load()) bad_reads++;
    }
  });
  Video_Gradient_Result result = media_generate_video_gradient(&run.job);
  done = true;
  // The reader uses run and both counters, so it has to end before they are read or destroyed.
  reader.join();
  EXPECT_EQ(result, Video_Gradient_Result::built);
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_EQ(gradient_strip_snapshot(&run.state).size(), 180u);
  // How many partial reads happen depends on the timing; none is wrong.
  RecordProperty("partial_reads", partial_reads.load());
}

}  // namespace
