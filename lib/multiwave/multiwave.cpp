/*
 * Reduces each channel's samples to one point per `ratio` samples, holding peak, RMS and the
 * shares of low and high frequencies. A processor gathers samples in `history`; each full window
 * goes through the filters and becomes the point at `output_head`. `multiwave_merge_range` then
 * combines the channels' points into one waveform, and the blob functions store and reload several
 * such waveforms of different ratios. Peak and RMS are kept as half floats, the shares as bytes.
 */
#include "lib/multiwave/multiwave.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "lib/container/bytes.h"
#include "lib/container/half.h"

namespace {

constexpr double LOW_CORNER_HZ = 250.0;
constexpr double HIGH_CORNER_HZ = 6000.0;

// Second-order Butterworth sections by the bilinear transform, computed in
// double and kept as float.
Biquad _butterworth(double corner, double sample_rate, bool high) {
  Biquad b = {};
  // A zero, negative or NaN rate leaves all coefficients zero, so the section outputs silence.
  if (!(sample_rate > 0.0)) return b;
  // The tangent compensates for the frequency warping of the bilinear transform, so the corner
  // lands where it was asked for.
  double k = std::tan(M_PI * corner / sample_rate);
  double q = std::sqrt(2.0) * k;
  double norm = 1.0 / (k * k + q + 1.0);
  double b0 = high ? norm : k * k * norm;
  b.in0 = (float)b0;
  // The high-pass weights are in the ratio 1, -2, 1 and sum to zero, which removes a constant
  // offset; the low-pass ones are in the ratio 1, 2, 1.
  b.in1 = (float)(high ? -2.0 * norm : 2.0 * b0);
  b.in2 = (float)b0;
  b.fb1 = (float)(2.0 * (k * k - 1.0) * norm);
  b.fb2 = (float)((k * k - q + 1.0) * norm);
  return b;
}

// One step of a section; states stay in the caller's locals.
struct Section {
  float in0, in1, in2, fb1, fb2, n1, n2, o1, o2;
  explicit Section(const Biquad& b)
      : in0(b.in0), in1(b.in1), in2(b.in2), fb1(b.fb1), fb2(b.fb2), n1(b.n1), n2(b.n2), o1(b.o1), o2(b.o2) {}
  float step(float x) {
    // `n1` and `n2` are the last two inputs, `o1` and `o2` the last two outputs. The feedback
    // terms are subtracted, matching the signs `_butterworth` gives them.
    float y = in0 * x + in1 * n1 + in2 * n2 - fb1 * o1 - fb2 * o2;
    n2 = n1;
    n1 = x;
    o2 = o1;
    o1 = y;
    return y;
  }
  // Writes back only the history, as the coefficients do not change while filtering.
  void store(Biquad* b) const {
    b->n1 = n1;
    b->n2 = n2;
    b->o1 = o1;
    b->o2 = o2;
  }
};

// The shares are worked out in half precision, every step rounded.
float _h(float x) { return half_round(x); }

// Scales `part / total` to 0..255 and drops the fraction: 1 of 2 gives 127.5, stored as 127.
// Silence, with a total of zero, gives 0 instead of a division by zero.
uint8_t _share(float part, float total) {
  if (!(total > 0.0f) || !std::isfinite(total)) return 0;
  float v = _h(_h(part / total) * 255.0f);
  if (!(v > 0.0f)) return 0;  // also NaN
  return v >= 255.0f ? 255 : (uint8_t)v;
}

}  // namespace

Multiwave_Processor multiwave_create_processor(int64_t total_frames, int32_t sample_rate, int64_t ratio) {
  Multiwave_Processor p = {};
  double fs = (double)sample_rate;
  p.highpass = _butterworth(HIGH_CORNER_HZ, fs, true);
  p.lowpass = _butterworth(LOW_CORNER_HZ, fs, false);
  // The `_lr` copies are second stages in series with the first, which makes the slope steeper.
  // Each needs a history of its own, so one section cannot serve for both.
  p.lowpass_lr = p.lowpass;
  p.midhigh = _butterworth(LOW_CORNER_HZ, fs, true);
  p.midhigh_lr = p.midhigh;
  p.midlow = _butterworth(HIGH_CORNER_HZ, fs, false);
  p.product.ratio = ratio;
  // The history stays empty here, which makes later deliveries do nothing.
  if (ratio < 1) return p;
  // Only whole windows count: 1000 frames at ratio 300 give 3 points, and the last 100 frames give
  // none.
  size_t points = total_frames > 0 ? (size_t)(total_frames / ratio) : 0;
  p.product.peak.assign(points, 0);
  p.product.rms.assign(points, 0);
  p.product.low.assign(points, 0);
  p.product.high.assign(points, 0);
  p.history.assign((size_t)ratio, 0.0f);
  return p;
}

// Expects `history` to hold a complete window, as `multiwave_deliver` ensures before calling. Does
// nothing once all points are written.
void multiwave_compute_point(Multiwave_Processor* p) {
  int64_t at = p->output_head;
  if (at >= (int64_t)p->product.peak.size() || p->history.empty()) return;
  int64_t n = (int64_t)p->history.size();
  const float* x = p->history.data();

  float sum = 0.0f, peak = 0.0f;
  for (int64_t i = 0; i < n; i++) {
    sum += x[i] * x[i];
    peak = std::max(peak, std::fabs(x[i]));
  }
  float rms = std::sqrt(sum / (float)n);

  // The six sections run side by side over the window: each keeps its own
  // order of operations, so the result is that of filtering band after
  // band, while the independent recurrences overlap in the processor.
  Section lp(p->lowpass), lp_lr(p->lowpass_lr), hp(p->highpass);
  Section mh(p->midhigh), mh_lr(p->midhigh_lr), ml(p->midlow);
  float low_e = 0.0f, high_e = 0.0f, mid_e = 0.0f;
  for (int64_t i = 0; i < n; i++) {
    float v = x[i];
    float low = lp_lr.step(lp.step(v));
    float high = hp.step(v);
    // The middle band is what passes both the two high-pass stages at the low corner and the
    // low-pass at the high corner.
    float mid = ml.step(mh_lr.step(mh.step(v)));
    low_e += low * low;
    high_e += high * high;
    mid_e += mid * mid;
  }
  lp.store(&p->lowpass);
  lp_lr.store(&p->lowpass_lr);
  hp.store(&p->highpass);
  mh.store(&p->midhigh);
  mh_lr.store(&p->midhigh_lr);
  ml.store(&p->midlow);

  // Each band's energy becomes an RMS value and is weighted before the shares are taken. The order
  // of the roundings is part of the result: merging steps or leaving out a `_h` can change the
  // stored bytes.
  float r = _h((float)n);
  float low = _h(_h(std::sqrt(_h(_h(low_e) / r))) * _h(0.45f));
  float high = _h(_h(std::sqrt(_h(_h(high_e) / r))) * _h(1.4f));
  float mid = _h(_h(std::sqrt(_h(_h(mid_e) / r))) * _h(0.7f));
  // The middle band is not stored; it shows only in the total, by lowering the other two shares.
  float total = _h(high + _h(low + mid));

  p->product.peak[(size_t)at] = half_from_float(peak);
  p->product.rms[(size_t)at] = half_from_float(rms);
  p->product.low[(size_t)at] = _share(low, total);
  p->product.high[(size_t)at] = _share(high, total);
  p->output_head = at + 1;
}

// Accepts blocks of any length, since `history_head` remembers a partly filled window. At ratio 4,
// a block of 3 samples and then one of 6 give two points and leave one sample waiting.
void multiwave_deliver(Multiwave_Processor* p, const float* samples, int64_t count) {
  int64_t ratio = (int64_t)p->history.size();
  if (ratio == 0) return;
  int64_t points = (int64_t)p->product.peak.size();
  int64_t i = 0;
  while (i < count) {
    if (p->output_head >= points) return;  // the rest lies past the last point
    int64_t take = std::min(count - i, ratio - p->history_head);
    std::memcpy(p->history.data() + p->history_head, samples + i, (size_t)take * sizeof(float));
    p->history_head += take;
    i += take;
    if (p->history_head == ratio) {
      // The window is not cleared: the next one overwrites it completely before it is used.
      p->history_head = 0;
      multiwave_compute_point(p);
    }
  }
}

// Peak and both shares come from the channel with the highest peak, so the shares describe the
// sound that set the peak. The RMS is the highest of all channels and may come from another one.
// The caller sizes `merged` beforehand; the range is cut to it and to the shortest channel.
void multiwave_merge_range(Multiwave* merged, const Multiwave_Processor* const* channels, int32_t count,
                           int64_t from, int64_t to) {
  if (count < 1) return;
  int64_t end = std::min<int64_t>(to, (int64_t)merged->peak.size());
  for (int32_t c = 0; c < count; c++) end = std::min<int64_t>(end, (int64_t)channels[c]->product.peak.size());
  for (int64_t at = std::max<int64_t>(from, 0); at < end; at++) {
    size_t i = (size_t)at;
    int32_t loudest = 0;
    float peak = half_to_float(channels[0]->product.peak[i]);
    float rms = half_to_float(channels[0]->product.rms[i]);
    for (int32_t c = 1; c < count; c++) {
      float cp = half_to_float(channels[c]->product.peak[i]);
      // On equal peaks the earlier channel stays: 0.5, 0.8, 0.8 selects channel 1.
      if (cp > peak) {
        peak = cp;
        loudest = c;
      }
      rms = std::max(rms, half_to_float(channels[c]->product.rms[i]));
    }
    const Multiwave& from_channel = channels[loudest]->product;
    merged->peak[i] = from_channel.peak[i];
    merged->rms[i] = half_from_float(rms);
    merged->low[i] = from_channel.low[i];
    merged->high[i] = from_channel.high[i];
  }
}

void multiwave_free_buffers(Multiwave_Processor* p) {
  // With an empty history, further deliveries are ignored; the points already computed stay in
  // `product`.
  p->history = {};
  p->history_head = 0;
}

void multiwave_free_product(Multiwave* m) {
  m->peak = {};
  m->rms = {};
  m->low = {};
  m->high = {};
}


bool multiwave_blob_write(const Multiwave* levels, size_t count, std::vector<uint8_t>* out) {
  // The level count is stored in a single byte.
  if (count > 255) return false;
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), (size_t)0);
  // Sorts indices, not the levels themselves, so the caller's array keeps its order. Levels of
  // equal ratio stay in their given order.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return levels[a].ratio < levels[b].ratio; });
  // All levels are checked before the first byte is appended, so a refusal leaves `out` as it was.
  for (size_t i = 0; i < count; i++) {
    const Multiwave& m = levels[i];
    size_t n = m.peak.size();
    if (m.rms.size() != n || m.low.size() != n || m.high.size() != n) return false;
    if (m.ratio < 0 || m.ratio > (int64_t)UINT32_MAX) return false;
  }
  out->insert(out->end(), {'m', 'w', '0', '0', (uint8_t)count});
  // Offsets count from the first byte of this blob, not of `out`, which may already hold other
  // data. The first level's points follow the whole table.
  uint64_t offset = MULTIWAVE_BLOB_HEADER + MULTIWAVE_LEVEL_ROW * count;
  for (size_t i : order) {
    uint64_t points = levels[i].peak.size();
    bytes_put_le(out, offset, 8);
    bytes_put_le(out, points, 8);
    bytes_put_le(out, (uint64_t)levels[i].ratio, 4);
    offset += MULTIWAVE_POINT_BYTES * points;
  }
  out->reserve((size_t)offset + out->size());
  // Must use the same order as the table above, or the offsets would point at another level's
  // data.
  for (size_t i : order) {
    const Multiwave& m = levels[i];
    for (size_t k = 0; k < m.peak.size(); k++) {
      bytes_put_le(out, m.peak[k], 2);
      bytes_put_le(out, m.rms[k], 2);
      out->push_back(m.low[k]);
      out->push_back(m.high[k]);
    }
  }
  return true;
}

// Levels are built in a local vector and handed over at the end, so `levels` is empty after a
// failure. `error` must not be null. A count of zero is valid and gives an empty list.
bool multiwave_blob_read(const uint8_t* data, size_t size, std::vector<Multiwave>* levels, std::string* error) {
  levels->clear();
  if (size < MULTIWAVE_BLOB_HEADER) {
    *error = "multiwave: data too small for header";
    return false;
  }
  if (data[0] != 'm' || data[1] != 'w') {
    *error = "multiwave: malformed header ID in multiwave data";
    return false;
  }
  if (data[2] != '0' || data[3] != '0') {
    *error = std::string("multiwave: unsupported version, expected v00, got v") + (char)data[2] + (char)data[3];
    return false;
  }
  size_t count = data[4];
  if ((size - MULTIWAVE_BLOB_HEADER) / MULTIWAVE_LEVEL_ROW < count) {
    *error = "multiwave: level table lies outside the data";
    return false;
  }
  std::vector<Multiwave> out(count);
  for (size_t l = 0; l < count; l++) {
    const uint8_t* row = data + MULTIWAVE_BLOB_HEADER + MULTIWAVE_LEVEL_ROW * l;
    uint64_t offset = bytes_get_le(row, 8), points = bytes_get_le(row + 8, 8);
    // Both bounds are checked without overflow: points first, then the offset
    // against what is left after them.
    if (points > size / MULTIWAVE_POINT_BYTES || offset > size - points * MULTIWAVE_POINT_BYTES) {
      *error = "multiwave: level " + std::to_string(l) + " lies outside the data";
      return false;
    }
    Multiwave& m = out[l];
    m.ratio = (int64_t)bytes_get_le(row + 16, 4);
    // Resized only after the bounds check, so a false point count cannot ask for more points than
    // the data could hold.
    m.peak.resize((size_t)points);
    m.rms.resize((size_t)points);
    m.low.resize((size_t)points);
    m.high.resize((size_t)points);
    const uint8_t* p = data + offset;
    for (size_t k = 0; k < (size_t)points; k++, p += MULTIWAVE_POINT_BYTES) {
      m.peak[k] = (uint16_t)bytes_get_le(p, 2);
      m.rms[k] = (uint16_t)bytes_get_le(p + 2, 2);
      m.low[k] = p[4];
      m.high[k] = p[5];
    }
  }
  *levels = std::move(out);
  return true;
}
