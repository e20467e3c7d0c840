#pragma once
// Waveform points of an audio signal: every `ratio` samples of a channel
// become one point holding the window's peak and RMS level and how its energy
// divides between a low (below 250 Hz), middle and high (above 6 kHz) band.
// Pure signal arithmetic and the serialised form of the points; no decoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One level of a waveform. All four arrays have the point count's length.
struct Multiwave {
  int64_t ratio;               // source sample frames per point
  std::vector<uint16_t> peak;  // half floats: the largest |x| of the window
  std::vector<uint16_t> rms;   // half floats: root mean square of the window
  std::vector<uint8_t> low;    // share of the weighted low band, 0 to 255
  std::vector<uint8_t> high;   // share of the weighted high band, 0 to 255
};

// One second-order section, direct form I. The state carries on from window
// to window over the whole stream.
struct Biquad {
  float in0, in1, in2;  // feed-forward coefficients b0, b1, b2
  float fb1, fb2;       // feedback coefficients a1, a2
  float n1, n2;         // the last two inputs
  float o1, o2;         // the last two outputs
};

// One channel's filter bank and point reducer (one more holds the merged
// points of all channels). Writers store a point's four values before they
// advance `output_head`, so a reader on another thread may read the first
// `output_head` points while the product grows (the builder publishes the
// head with an atomic store of its own).
struct Multiwave_Processor {
  Biquad highpass;    // 6 kHz high-pass: the high band
  Biquad lowpass;     // 250 Hz low-pass, first section of the low band
  Biquad lowpass_lr;  // second section (a fourth-order Linkwitz-Riley low band)
  Biquad midhigh;     // 250 Hz high-pass, first section of the middle band
  Biquad midhigh_lr;  // second section
  Biquad midlow;      // 6 kHz low-pass, last section of the middle band
  Multiwave product;            // sized for every point at creation, never resized
  int64_t output_head;          // points produced
  std::vector<float> history;   // the current window's samples
  int64_t history_head;         // samples in the current window
};

// A processor whose product has total_frames / ratio points (none when the
// ratio is below 1) and whose windows hold `ratio` samples.
Multiwave_Processor multiwave_create_processor(int64_t total_frames, int32_t sample_rate, int64_t ratio);

// Feeds one channel's samples; every full window becomes a point until the
// product is full, samples beyond its last point are dropped.
void multiwave_deliver(Multiwave_Processor* p, const float* samples, int64_t count);

// Computes one point over the whole window as it stands (the end of a stream
// shorter than announced repeats its last window) when the product has room.
void multiwave_compute_point(Multiwave_Processor* p);

// Merges points [from, to) of `count` channel products into `merged`: the
// largest peak (the first channel wins a tie) with that channel's shares, and
// the largest rms. Positions past any product's end are skipped.
void multiwave_merge_range(Multiwave* merged, const Multiwave_Processor* const* channels, int32_t count,
                           int64_t from, int64_t to);

// Frees the window (the product stays).
void multiwave_free_buffers(Multiwave_Processor* p);
// Frees a product's four arrays.
void multiwave_free_product(Multiwave* m);

// The serialised form of a list of levels, sorted by ratio ascending: "mw",
// "00", the level count, a 20-byte row per level (data offset and point count
// as u64, ratio as u32, little-endian) and 6 bytes per point (peak, rms, low,
// high).
constexpr size_t MULTIWAVE_BLOB_HEADER = 5;
constexpr size_t MULTIWAVE_LEVEL_ROW = 20;
constexpr size_t MULTIWAVE_POINT_BYTES = 6;

// Appends the blob of `levels` (at most 255) to `out`; false when there are
// more levels or a level's arrays differ in length or its ratio does not fit.
bool multiwave_blob_write(const Multiwave* levels, size_t count, std::vector<uint8_t>* out);

// Reads a blob. Every level's table row and points must lie inside `size`
// bytes; on failure `levels` is empty and `error` holds the log line.
bool multiwave_blob_read(const uint8_t* data, size_t size, std::vector<Multiwave>* levels, std::string* error);
