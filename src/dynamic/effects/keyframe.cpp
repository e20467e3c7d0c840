/*
 * Stores keyframes in a growable array and evaluates the curves between them. Two neighbouring
 * keyframes become a segment that is held, straight or cubic; time is solved for the curve
 * parameter, and that parameter gives the value. Smoothed reads instead integrate the flattened
 * curve over a window around the requested time. Evaluation expects keyframes in time order, which
 * the sort restores. Preset handles depend on neighbouring times and values, so they have to be
 * refreshed after those change.
 */
#include "src/dynamic/effects/keyframe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// An index equal to count appends; time order is the caller's concern. Capacity goes 0, 4, 8, 16.
// The keyframe passed in must not live in this array, because growing can release its block and
// the shift moves elements before the copy is made.
bool keyframe_array_insert(Keyframe_Array* a, int64_t index, const Keyframe& k) {
  if (index < 0 || index > a->count) return false;
  if (a->count == a->capacity) {
    int64_t capacity = a->capacity < 4 ? 4 : a->capacity * 2;
    auto* data = (Keyframe*)std::realloc(a->data, sizeof(Keyframe) * (size_t)capacity);
    // A failed realloc leaves the old block valid, and count and capacity are still unchanged, so
    // the array stays usable.
    if (!data) return false;
    a->data = data;
    a->capacity = capacity;
  }
  std::memmove(a->data + index + 1, a->data + index, sizeof(Keyframe) * (size_t)(a->count - index));
  a->data[index] = k;
  a->count++;
  return true;
}

void keyframe_array_remove(Keyframe_Array* a, int64_t index) {
  if (index < 0 || index >= a->count) return;
  std::memmove(a->data + index, a->data + index + 1, sizeof(Keyframe) * (size_t)(a->count - index - 1));
  a->count--;
}

void keyframe_array_free(Keyframe_Array* a) {
  std::free(a->data);
  *a = {};
}

Keyframe_Array keyframe_array_clone(const Keyframe_Array* a) {
  Keyframe_Array out = {};
  if (a->count <= 0) return out;
  out.data = (Keyframe*)std::malloc(sizeof(Keyframe) * (size_t)a->count);
  // Running out of memory gives an empty array, the same result as cloning an empty one; a caller
  // that must tell them apart compares counts.
  if (!out.data) return out;
  std::memcpy(out.data, a->data, sizeof(Keyframe) * (size_t)a->count);
  out.count = out.capacity = a->count;
  return out;
}

namespace {

// Tells whether curve time never runs backwards. A third of the time derivative is H*s*s + L*s +
// x1, which is x1 at s = 0 and 1 - x2 at s = 1, hence the first test. With H <= 0 the minimum lies
// at an end; otherwise a dip below zero inside (0, 1) fails. For x1 = 2, x2 = 0, L is -8 and H is
// 7, and 56 < 64 makes it false. An x1 above 1 can still pass, such as 1.2 with x2 = 0.9.
bool _is_monotonic(float x1, float x2) {
  if (x1 < 0 || x2 > 1) return false;
  float L = 2 * x2 - 4 * x1;
  float H = 3 * x1 - 3 * x2 + 1;
  if (H <= 0) return true;
  float vertex = -L / (2 * H);
  return !(vertex > 0 && vertex < 1 && 4 * x1 * H < L * L);
}

bool _is_straight(const Keyframe& k0, const Keyframe& k1) {
  return k0.out_dt == 0 && k0.out_dv == 0 && k1.in_dt == 0 && k1.in_dv == 0;
}

// Control values of the segment k0 -> k1 for end values y0, y1; with
// `fraction` the value handles are fractions of the change (colour fields).
void _control_values(const Keyframe_Segment& seg, const Keyframe& k0, const Keyframe& k1, float y0,
                     float* y1, float* c1, float* c2, bool fraction) {
  // A held segment also overwrites the caller's y1, so all four control values equal y0 and any
  // parameter gives y0. For 10 to 20, an out_dv of 5, or of 0.5 as a fraction, puts c1 at 15.
  if (seg.mode == 0) {
    *y1 = y0;
    *c1 = *c2 = y0;
  } else if (seg.mode == 1) {
    *c1 = y0 + (*y1 - y0) / 3;
    *c2 = y0 + 2 * (*y1 - y0) / 3;
  } else if (fraction) {
    *c1 = y0 + (*y1 - y0) * k0.out_dv;
    *c2 = *y1 + (*y1 - y0) * k1.in_dv;
  } else {
    *c1 = y0 + k0.out_dv;
    *c2 = *y1 + k1.in_dv;
  }
}

}  // namespace

// The cubic has fixed ends 0 and 1: A + B + C is 1 whatever the handles are.
float bezier_time_at(float x1, float x2, float s) {
  float A = 3 * x1, B = 3 * x2 - 6 * x1, C = 3 * x1 + 1 - 3 * x2;
  return s * (A + s * (B + C * s));
}

float bezier_value_at(float y0, float c1, float c2, float y1, float s) {
  float u = 1 - s;
  return y0 * u * u * u + 3 * c1 * u * u * s + 3 * c2 * u * s * s + y1 * s * s * s;
}

// Changes the handles only as far as needed for time to run forward. If just one handle is past
// the far end, bisection moves it back to the limit and keeps the other: (2, 0) becomes about (1,
// 0). Remaining cases clamp both, so (-0.2, 1.3) becomes (0, 1).
void bezier_handles_clamp_monotonic(float x1, float x2, float* out_x1, float* out_x2) {
  if (_is_monotonic(x1, x2)) {
    *out_x1 = x1;
    *out_x2 = x2;
    return;
  }
  if (x2 >= 0 && x2 <= 1 && x1 > 1) {
    // The end called good passes the test for any x2 from 0 to 1, and only passing midpoints
    // replace it, so the result is taken from the passing side.
    float bad = x1, good = 1;
    for (int i = 0; i < 24; i++) {
      float m = (bad + good) / 2;
      if (_is_monotonic(m, x2)) good = m;
      else bad = m;
    }
    *out_x1 = good;
    *out_x2 = x2;
  } else if (x2 < 0 && x1 >= 0 && x1 <= 1) {
    float bad = x2, good = 0;
    for (int i = 0; i < 24; i++) {
      float m = (bad + good) / 2;
      if (_is_monotonic(x1, m)) good = m;
      else bad = m;
    }
    *out_x1 = x1;
    *out_x2 = good;
  } else {
    *out_x1 = std::clamp(x1, 0.0f, 1.0f);
    *out_x2 = std::clamp(x2, 0.0f, 1.0f);
  }
}

// Mode 0 holds, 1 is straight, 2 is cubic. Only the left keyframe's hold preset counts. Equal or
// reversed times also hold, which avoids dividing by a zero duration. For a span of 1000 with
// out_dt 600 and in_dt -600, x1 is 0.6 and x2 is 0.4.
Keyframe_Segment keyframe_segment_make(const Keyframe& k0, const Keyframe& k1) {
  Keyframe_Segment s = {};
  s.start = k0.time_ns;
  s.duration = k1.time_ns - k0.time_ns;
  if (k0.preset == Keyframe_Preset::hold || s.duration < 1) {
    s.mode = 0;
  } else if (_is_straight(k0, k1)) {
    s.mode = 1;
    // Handles at the thirds cancel the square and cubic terms, so curve time equals the parameter
    // and no solving is needed.
    s.x1 = 1.0f / 3;
    s.x2 = 2.0f / 3;
  } else {
    s.mode = 2;
    double D = (double)s.duration;
    bezier_handles_clamp_monotonic((float)((double)k0.out_dt / D), (float)((D + (double)k1.in_dt) / D),
                                   &s.x1, &s.x2);
  }
  return s;
}

// Returns the curve parameter at time t, not the elapsed share, though the two agree in modes 0
// and 1. For mode 2 Newton's method starts from the elapsed share and gives up on a nearly flat
// slope or after 8 rounds.
float keyframe_segment_progress(const Keyframe_Segment& seg, int64_t t) {
  if (seg.duration <= 0) return 0;
  float c = (float)((double)(t - seg.start) / (double)seg.duration);
  if (seg.mode != 2) return std::clamp(c, 0.0f, 1.0f);
  if (c <= 0) return 0;
  if (c >= 1) return 1;
  float A = 3 * seg.x1, B = 3 * seg.x2 - 6 * seg.x1, C = 3 * seg.x1 + 1 - 3 * seg.x2;
  float s = c;
  for (int i = 0; i < 8; i++) {
    float x = s * (A + s * (B + C * s));
    if (std::fabs(x - c) < 1e-6f) return s;
    float dx = A + s * (2 * B + 3 * C * s);
    if (std::fabs(dx) < 1e-6f) break;
    s = std::clamp(s - (x - c) / dx, 0.0f, 1.0f);
  }
  // Bisection needs curve time to be non-decreasing, which the handle clamping in
  // keyframe_segment_make provides. Twenty halvings narrow the parameter to about one millionth.
  float lo = 0, hi = 1, m = 0.5f;
  for (int i = 0; i < 20; i++) {
    m = (lo + hi) / 2;
    if (bezier_time_at(seg.x1, seg.x2, m) < c) lo = m;
    else hi = m;
  }
  return m;
}

float keyframe_interpolate(const Keyframe& k0, const Keyframe& k1, int64_t t, float y0, float y1) {
  Keyframe_Segment seg = keyframe_segment_make(k0, k1);
  float c1, c2;
  _control_values(seg, k0, k1, y0, &y1, &c1, &c2, false);
  float s = keyframe_segment_progress(seg, t);
  return bezier_value_at(y0, c1, c2, y1, s);
}

// Times outside the keyframes take the nearest end value; an empty channel returns false and
// leaves out untouched. With keys at 0, 10 and 20, t = 10 finds the key at 20 as next, so i is 1
// and the segment starts exactly at t.
bool keyframe_channel_value_at(const Keyframe_Channel* channel, int64_t t, float* out) {
  const Keyframe_Array& a = channel->keyframes;
  int64_t n = a.count;
  if (n == 0) return false;
  if (t <= a.data[0].time_ns) {
    *out = a.data[0].value;
  } else if (t >= a.data[n - 1].time_ns) {
    *out = a.data[n - 1].value;
  } else {
    // the last keyframe at or before t; a search, so whole-curve readers stay n log n
    const Keyframe* next = std::upper_bound(a.data, a.data + n, t, [](int64_t x, const Keyframe& k) { return x < k.time_ns; });
    int64_t i = std::clamp<int64_t>(next - a.data - 1, 0, n - 2);  // held in range on a damaged order
    *out = keyframe_interpolate(a.data[i], a.data[i + 1], t, a.data[i].value, a.data[i + 1].value);
  }
  return true;
}

// A chord strays from its curve by at most step squared times the largest second derivative over
// 8. That derivative is linear in s, so its length peaks at s0 or s1. With M = 0.8 and tolerance
// 0.001 over the whole curve, the square root of 100 gives 10 pieces.
int64_t bezier_flatten_count(const Bezier_Point p[4], float sx, float sy, float s0, float s1,
                             float tolerance) {
  float ax = p[0].x - 2 * p[1].x + p[2].x, ay = p[0].y - 2 * p[1].y + p[2].y;
  float bx = p[1].x - 2 * p[2].x + p[3].x, by = p[1].y - 2 * p[2].y + p[3].y;
  auto second = [&](float s) {
    float dx = 6 * ((1 - s) * ax + s * bx) * sx;
    float dy = 6 * ((1 - s) * ay + s * by) * sy;
    return std::sqrt(dx * dx + dy * dy);
  };
  float M = std::max({second(s0), second(s1), 0.0f});
  float n = std::ceil((s1 - s0) * std::sqrt(M / (8 * tolerance)));
  // Written as a negation so that NaN yields one piece, as a straight curve does; the cap below
  // keeps the integer cast in range.
  if (!(n >= 1)) return 1;
  return n > 1e6f ? 1000000 : (int64_t)n;
}

namespace {

// Running integrals of the window average (y runs from 0 to 2 over the window).
struct Window_Accumulator {
  double lo, T, W;
  double I = 0, J = 0, J1 = 0;
  bool j1_set = false;

  // Pieces must arrive in time order and must not straddle T, because J1 is captured at the first
  // piece whose midpoint reaches T. The midpoint tolerates rounding at the cut.
  void piece(double ta, double tb, double fa, double fb) {
    ta = std::clamp(ta, lo, lo + 2 * W);
    tb = std::clamp(tb, lo, lo + 2 * W);
    if (tb <= ta) return;
    if (!j1_set && (ta + tb) / 2 >= T) {
      J1 = J;
      j1_set = true;
    }
    double q = (tb - ta) / W;
    J += I * q + q * q * (2 * fa + fb) / 6;
    I += q * (fa + fb) / 2;
  }
  void constant(double ta, double tb, double f) {
    if (ta < T && T < tb) {
      piece(ta, T, f, f);
      piece(T, tb, f, f);
    } else {
      piece(ta, tb, f, f);
    }
  }
};

// Bound on the pieces of one flattened segment (the count of a segment
// normalised to its value range stays far below it).
constexpr int64_t MAX_PIECES = 4096;

}  // namespace

// Times and time handles come from time_keys, values and value handles depend on the same split:
// kt shapes the segments while kv gives their end values. Only the common count is used, and the
// end values extend outward, so the window is covered even beyond the keyframes.
float keyframe_curve_window_average(const Keyframe_Array* time_keys, const Keyframe_Array* value_keys,
                                    bool fraction, int64_t T, int64_t W) {
  if (W <= 0) return 0;
  int64_t n = std::min(time_keys->count, value_keys->count);
  if (n <= 0) return 0;
  const Keyframe* kt = time_keys->data;
  const Keyframe* kv = value_keys->data;
  Window_Accumulator acc;
  // times relative to T keep doubles exact enough for long timelines
  acc.lo = -(double)W;
  acc.T = 0;
  acc.W = (double)W;
  double hi = (double)W;
  auto rel = [&](int64_t t) { return (double)(t - T); };

  if (rel(kt[0].time_ns) > acc.lo) acc.constant(acc.lo, std::min(rel(kt[0].time_ns), hi), kv[0].value);
  for (int64_t i = 0; i + 1 < n; i++) {
    double ta = rel(kt[i].time_ns), tb = rel(kt[i + 1].time_ns);
    if (tb <= acc.lo || ta >= hi) continue;
    Keyframe_Segment seg = keyframe_segment_make(kt[i], kt[i + 1]);
    float y0 = kv[i].value, y1 = kv[i + 1].value, c1, c2;
    _control_values(seg, kt[i], kt[i + 1], y0, &y1, &c1, &c2, fraction);
    if (seg.mode == 0) {
      acc.constant(std::max(ta, acc.lo), std::min(tb, hi), y0);
      continue;
    }
    float r = std::max({y0, c1, c2, y1}) - std::min({y0, c1, c2, y1});
    int64_t pieces = 1;
    if (r > 0) {
      Bezier_Point p[4] = {{0, y0}, {seg.x1, c1}, {seg.x2, c2}, {1, y1}};
      // Dividing by the range r makes the tolerance a thousandth of the segment's own value range,
      // so large and small values get equally fine pieces.
      pieces = std::min<int64_t>(bezier_flatten_count(p, 1, 1 / r, 0, 1, 0.001f), MAX_PIECES);
    }
    // Only the pieces inside the window are visited: from the window's (or
    // segment's) start parameter to its end, cut at T.
    double D = (double)seg.duration;
    float s_begin = ta < acc.lo ? keyframe_segment_progress(seg, T - W) : 0.0f;
    float s_end = tb > hi ? keyframe_segment_progress(seg, T + W) : 1.0f;
    bool cut_at_T = ta < 0 && 0 < tb;
    // The value 2 lies past every parameter and means there is no cut left to make at T.
    float s_T = cut_at_T ? keyframe_segment_progress(seg, T) : 2.0f;
    float prev = s_begin;
    auto emit_to = [&](float next) {
      if (next <= prev) return;
      double pa = ta + D * bezier_time_at(seg.x1, seg.x2, prev);
      double pb = ta + D * bezier_time_at(seg.x1, seg.x2, next);
      acc.piece(pa, pb, bezier_value_at(y0, c1, c2, y1, prev), bezier_value_at(y0, c1, c2, y1, next));
      prev = next;
    };
    // The first grid line after the start: with 8 pieces and s_begin 0.3, k is 3 and the first
    // step ends at 0.375.
    int64_t k = (int64_t)std::floor(s_begin * (float)pieces) + 1;
    for (; k < pieces && (float)k / (float)pieces < s_end; k++) {
      float next = (float)k / (float)pieces;
      if (s_T < next) {
        emit_to(s_T);
        s_T = 2.0f;
      }
      emit_to(next);
    }
    // Covers a T that falls after the last grid line visited, where the loop had no chance to cut.
    if (s_T < s_end) emit_to(s_T);
    emit_to(s_end);
  }
  double last = rel(kt[n - 1].time_ns);
  if (last < hi) acc.constant(std::max(last, acc.lo), hi, kv[n - 1].value);
  if (!acc.j1_set) acc.J1 = acc.J;
  return (float)(acc.J - 2 * acc.J1);
}

bool keyframe_track_evaluate_smoothed(const Keyframe_Channel* channel, int64_t t, float* out) {
  if (channel->keyframes.count == 0) return false;
  // Smoothing is squared and read as seconds on each side of t: 0.5 gives 0.25, a W of 250,000,000
  // ns. When W truncates to zero the plain curve value is used.
  float sm = channel->smoothing * channel->smoothing;
  int64_t W = (int64_t)(sm * 1e9f);
  if (W > 0) {
    *out = keyframe_curve_window_average(&channel->keyframes, &channel->keyframes, false, t, W);
    return true;
  }
  return keyframe_channel_value_at(channel, t, out);
}

namespace {

struct Preset_Factors { float a, b, c, d; };
// Indexed by the preset's numeric value, so rows must keep the enumeration's order. a and b scale
// the in handle's time and value, c and d the out handle's.
constexpr Preset_Factors _factors[] = {
    {0, 0, 0, 0},        // linear
    {0, 0, 0, 0},        // hold
    {-0.7f, 0, 0, 0},    // ease_in
    {0, 0, 0.7f, 0},     // ease_out
    {-0.6f, 0, 0.6f, 0}, // easy_ease
    {0, 0.5f, 0, 0.5f},  // swish
};

}  // namespace

void keyframe_set_preset(Keyframe_Channel* channel, int64_t i, Keyframe_Preset preset) {
  Keyframe_Array& a = channel->keyframes;
  if (i < 0 || i >= a.count) return;
  Keyframe& k = a.data[i];
  k.preset = preset;
  // Custom keeps the handles it has, and values past it would index outside the table.
  if (preset == Keyframe_Preset::custom || (uint8_t)preset > (uint8_t)Keyframe_Preset::custom) return;
  Preset_Factors f = _factors[(int)preset];
  k.in_dt = k.out_dt = 0;
  k.in_dv = k.out_dv = 0;
  // A side without a neighbour keeps zero handles. With easy_ease, 1000 after the previous key and
  // 500 before the next, in_dt is -600 and out_dt is 300. Colour channels store value handles as
  // fractions of the change rather than as differences.
  if (i > 0) {
    const Keyframe& p = a.data[i - 1];
    k.in_dt = (int64_t)(f.a * (float)(k.time_ns - p.time_ns));
    k.in_dv = channel->is_color ? f.b * -1 : f.b * (p.value - k.value);
  }
  if (i + 1 < a.count) {
    const Keyframe& n = a.data[i + 1];
    k.out_dt = (int64_t)(f.c * (float)(n.time_ns - k.time_ns));
    k.out_dv = channel->is_color ? f.d * 1 : f.d * (n.value - k.value);
  }
}

// Needed after times or values change, since derived handles are measured against the neighbours.
// Custom handles are not derived and stay put.
void keyframe_channel_update_handles(Keyframe_Channel* channel) {
  for (int64_t i = 0; i < channel->keyframes.count; i++) {
    Keyframe_Preset p = channel->keyframes.data[i].preset;
    if (p != Keyframe_Preset::hold && p != Keyframe_Preset::custom) keyframe_set_preset(channel, i, p);
  }
}

// Insertion sort in place, without allocating. The strict comparison keeps keyframes with equal
// times in their existing order.
void keyframe_channel_sort(Keyframe_Channel* channel) {
  Keyframe* k = channel->keyframes.data;
  for (int64_t i = 1; i < channel->keyframes.count; i++) {
    Keyframe x = k[i];
    int64_t j = i;
    while (j > 0 && x.time_ns < k[j - 1].time_ns) {
      k[j] = k[j - 1];
      j--;
    }
    k[j] = x;
  }
}

// Takes the last non-custom preset at or before t, and stops at the first later key, so it needs
// time order. With linear at 0 and custom at 10, t = 20 gives linear.
Keyframe_Preset keyframe_starting_preset(const Keyframe_Channel* channel, int64_t t,
                                         Keyframe_Preset fallback) {
  Keyframe_Preset p = fallback;
  for (int64_t i = 0; i < channel->keyframes.count && channel->keyframes.data[i].time_ns <= t; i++) {
    if (channel->keyframes.data[i].preset != Keyframe_Preset::custom) p = channel->keyframes.data[i].preset;
  }
  return p;
}
