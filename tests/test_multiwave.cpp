/*
 * Checks how audio samples become waveform points and how those points are merged and stored.
 * Samples built by tone or white_noise go through run, which creates a processor for the whole
 * length, delivers them chunk by chunk and hands back the processor with its product of peak, rms,
 * low and high vectors. The merge test combines such products, and the blob tests write products
 * to bytes, read them back and feed the reader damaged headers and tables. At the rate and ratio
 * used here one second of sound gives 120 points, which is where 1200, 240 and 120 come from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "lib/container/half.h"
#include "lib/multiwave/multiwave.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr int64_t RATIO = 400;

std::vector<float> tone(double hz, double seconds, float amplitude = 0.5f) {
  std::vector<float> out((size_t)(seconds * RATE));
  for (size_t i = 0; i < out.size(); i++) out[i] = amplitude * (float)std::sin(2.0 * M_PI * hz * (double)i / RATE);
  return out;
}

// The fixed seed repeats the same samples on each run, so the bounds set for noise can't pass one
// time and fail the next.
std::vector<float> white_noise(double seconds) {
  std::mt19937 random(1234);
  std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
  std::vector<float> out((size_t)(seconds * RATE));
  for (float& x : out) x = sample(random);
  return out;
}

// The processor is created with the full sample count because that fixes how many points it can
// hold. chunk must be above zero, or the loop would not advance. Neither 1024 nor 7 is a multiple
// of 400, so windows straddle deliveries.
Multiwave_Processor run(const std::vector<float>& samples, int64_t chunk = 1024) {
  Multiwave_Processor p = multiwave_create_processor((int64_t)samples.size(), RATE, RATIO);
  for (size_t at = 0; at < samples.size(); at += (size_t)chunk) {
    // The last chunk is cut to what is left: 480000 samples in chunks of 7 are 68571 full chunks
    // and one of 3.
    multiwave_deliver(&p, samples.data() + at, std::min<int64_t>(chunk, (int64_t)(samples.size() - at)));
  }
  return p;
}

TEST(Multiwave, PointCountIsFramesOverRatio) {
  // The division rounds down: 1000 / 400 gives 2 and leaves 200 frames without a point. A ratio of
  // 0 has to give an empty product instead of a division by zero.
  struct Case {
    int64_t frames, ratio, points;
  } cases[] = {{480000, 400, 1200}, {400, 400, 1}, {399, 400, 0}, {1000, 400, 2}, {1000, 0, 0}, {0, 400, 0}};
  for (const Case& c : cases) {
    Multiwave_Processor p = multiwave_create_processor(c.frames, RATE, c.ratio);
    EXPECT_EQ((int64_t)p.product.peak.size(), c.points) << c.frames << "/" << c.ratio;
    EXPECT_EQ(p.product.low.size(), p.product.peak.size());
  }
}

TEST(Multiwave, TenSecondsGiveTwelveHundredPointsWhateverTheChunking) {
  std::vector<float> samples = tone(440, 10);
  // Equal vectors from both chunk sizes mean that whatever a half-filled window has gathered
  // carries over to the next delivery.
  Multiwave_Processor a = run(samples, 1024), b = run(samples, 7);
  EXPECT_EQ(a.output_head, 1200);
  EXPECT_EQ(a.product.peak, b.product.peak);
  EXPECT_EQ(a.product.low, b.product.low);
  // Samples past the last point are dropped, not written past the end.
  std::vector<float> more(4000, 0.25f);
  multiwave_deliver(&a, more.data(), (int64_t)more.size());
  EXPECT_EQ(a.output_head, 1200);
}

TEST(Multiwave, BandSharesFollowTheSignal) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    // Inclusive bounds on a scale up to 255: 201 asks for nearly four fifths of it in the tone's
    // own band, and 2 leaves the other band almost empty. Silence has no energy to share out, yet
    // must give exact zeros.
    int low_min, low_max, high_min, high_max;
    float peak_min, peak_max;
  } cases[] = {
      {"100 Hz tone", tone(100, 2), 201, 255, 0, 2, 0.49f, 0.51f},
      {"10 kHz tone", tone(10000, 2), 0, 2, 201, 255, 0.49f, 0.51f},
      {"white noise", white_noise(2), 0, 100, 128, 255, 0.4f, 0.51f},
      {"silence", std::vector<float>(2 * RATE, 0.0f), 0, 0, 0, 0, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    Multiwave_Processor p = run(c.samples);
    // Without this check a processor that produced no points would skip the loop below and pass.
    ASSERT_EQ(p.output_head, 240) << c.name;
    // The first windows hold the filters' start-up; look past them.
    for (int64_t i = 10; i < p.output_head; i++) {
      int low = p.product.low[(size_t)i], high = p.product.high[(size_t)i];
      float peak = half_to_float(p.product.peak[(size_t)i]);
      ASSERT_TRUE(low >= c.low_min && low <= c.low_max) << c.name << " point " << i << " low " << low;
      ASSERT_TRUE(high >= c.high_min && high <= c.high_max) << c.name << " point " << i << " high " << high;
      ASSERT_TRUE(peak >= c.peak_min && peak <= c.peak_max) << c.name << " point " << i << " peak " << peak;
    }
  }
  // 1200 Hz fits ten whole periods into a window.
  Multiwave_Processor sine = run(tone(1200, 1));
  // A sine's RMS is its amplitude over the square root of 2, here 0.5 / 1.4142 = 0.3536. A window
  // ending inside a period would stray from that.
  EXPECT_NEAR(half_to_float(sine.product.rms[100]), 0.5f / std::sqrt(2.0f), 0.001f);
}

// The channels differ in band as well as in loudness. A merge that took the maximum of each field
// on its own would pick up the quiet channel's low share and fail, so all four fields have to come
// from the louder channel.
TEST(Multiwave, MergeTakesTheLoudestChannel) {
  Multiwave_Processor quiet = run(tone(100, 1, 0.2f)), loud = run(tone(10000, 1, 0.8f));
  Multiwave_Processor merged = multiwave_create_processor(RATE, RATE, RATIO);
  const Multiwave_Processor* both[] = {&quiet, &loud};
  multiwave_merge_range(&merged.product, both, 2, 0, 120);
  for (size_t i = 20; i < 120; i++) {
    ASSERT_EQ(merged.product.peak[i], loud.product.peak[i]);
    ASSERT_EQ(merged.product.high[i], loud.product.high[i]);
    ASSERT_EQ(merged.product.low[i], loud.product.low[i]);
    ASSERT_EQ(merged.product.rms[i], loud.product.rms[i]);
  }
  // One channel: the merged points are that channel's.
  Multiwave_Processor mono = multiwave_create_processor(RATE, RATE, RATIO);
  const Multiwave_Processor* one[] = {&quiet};
  multiwave_merge_range(&mono.product, one, 1, 0, 120);
  EXPECT_EQ(mono.product.peak, quiet.product.peak);
  EXPECT_EQ(mono.product.rms, quiet.product.rms);
  EXPECT_EQ(mono.product.low, quiet.product.low);
  EXPECT_EQ(mono.product.high, quiet.product.high);
  // A tie goes to the first channel.
  Multiwave_Processor a = run(tone(100, 1, 0.5f)), b = run(tone(10000, 1, 0.5f));
  const Multiwave_Processor* tie[] = {&a, &b};
  Multiwave_Processor m = multiwave_create_processor(RATE, RATE, RATIO);
  // The end of the range is exclusive, so 60, 61 merges point 60 alone.
  multiwave_merge_range(&m.product, tie, 2, 60, 61);
  // The two tones tie only if their stored peaks are equal, so that is confirmed before the low
  // share, which tells the channels apart, is compared.
  if (a.product.peak[60] == b.product.peak[60]) {
    EXPECT_EQ(m.product.low[60], a.product.low[60]);
  }
}

TEST(Multiwave, BlobRoundTripSortsLevels) {
  Multiwave_Processor p = run(white_noise(1));
  // The coarser level is handed over first but comes back second: levels return by rising ratio,
  // 400 before 1600, so back[0] is levels[1].
  Multiwave coarse = {1600, {1, 2}, {3, 4}, {5, 6}, {7, 8}};
  Multiwave levels[] = {coarse, p.product};
  std::vector<uint8_t> blob;
  ASSERT_TRUE(multiwave_blob_write(levels, 2, &blob));
  // Five header bytes, a 20-byte table entry for each level and 6 bytes for each point: 5 + 40 +
  // 732 = 777.
  EXPECT_EQ(blob.size(), 5u + 2 * 20 + 6 * (120 + 2));
  EXPECT_EQ(std::memcmp(blob.data(), "mw00", 4), 0);
  std::vector<Multiwave> back;
  std::string error;
  ASSERT_TRUE(multiwave_blob_read(blob.data(), blob.size(), &back, &error)) << error;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].ratio, 400);
  EXPECT_EQ(back[0].peak, p.product.peak);
  EXPECT_EQ(back[0].rms, p.product.rms);
  EXPECT_EQ(back[0].low, p.product.low);
  EXPECT_EQ(back[0].high, p.product.high);
  EXPECT_EQ(back[1].ratio, 1600);
  EXPECT_EQ(back[1].high, coarse.high);
}

// Builds a blob with one table entry holding any offset and point count, true or not. Header and
// entry take 5 + 20 bytes, so the data really starts at 25. Numbers are stored lowest byte first.
std::vector<uint8_t> blob_with_level(uint64_t offset, uint64_t points, size_t data_bytes) {
  std::vector<uint8_t> b = {'m', 'w', '0', '0', 1};
  for (int i = 0; i < 8; i++) b.push_back((uint8_t)(offset >> (8 * i)));
  for (int i = 0; i < 8; i++) b.push_back((uint8_t)(points >> (8 * i)));
  // The ratio in four bytes, lowest first: 0x0190 is 400.
  b.insert(b.end(), {0x90, 0x01, 0, 0});
  b.resize(b.size() + data_bytes, 0);
  return b;
}

TEST(Multiwave, CraftedBlobsAreRefused) {
  // The last cases aim at 64-bit overflow. ~0ull / 3 points of 6 bytes wrap to 2^64 - 2, and
  // adding offset 25 gives 23, which looks as if it were inside the 31-byte blob. Likewise offset
  // 2^64 - 3 plus 6 wraps to 3. The reader has to compare without such sums.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;  // empty: accepted
  } cases[] = {
      {"empty", {}, "multiwave: data too small for header"},
      {"four bytes", {'m', 'w', '0', '0'}, "multiwave: data too small for header"},
      {"wrong identifier", {'w', 'm', '0', '0', 0}, "multiwave: malformed header ID in multiwave data"},
      {"wrong version", {'m', 'w', '0', '1', 0}, "multiwave: unsupported version, expected v00, got v01"},
      {"no levels", {'m', 'w', '0', '0', 0}, ""},
      {"table past the end", {'m', 'w', '0', '0', 3, 0, 0}, "multiwave: level table lies outside the data"},
      {"one point", blob_with_level(25, 1, 6), ""},
      {"points past the end", blob_with_level(25, 2, 6), "multiwave: level 0 lies outside the data"},
      {"huge point count", blob_with_level(25, ~0ull / 3, 6), "multiwave: level 0 lies outside the data"},
      {"offset past the end", blob_with_level(1u << 20, 1, 6), "multiwave: level 0 lies outside the data"},
      {"offset wraps", blob_with_level(~0ull - 2, 1, 6), "multiwave: level 0 lies outside the data"},
  };
  for (const Case& c : cases) {
    std::vector<Multiwave> levels;
    std::string error;
    bool ok = multiwave_blob_read(c.bytes.data(), c.bytes.size(), &levels, &error);
    EXPECT_EQ(ok, c.error[0] == 0) << c.name;
    if (!ok) {
      EXPECT_EQ(error, c.error) << c.name;
      // A refused blob must leave no half-read levels behind for the caller.
      EXPECT_TRUE(levels.empty()) << c.name;
    }
  }
}

}  // namespace
