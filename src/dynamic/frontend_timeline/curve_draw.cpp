#include "src/dynamic/frontend_timeline/curve_draw.h"

#include <algorithm>
#include <cmath>

#include "lib/ui/draw.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/common.h"

namespace {

constexpr double CHORD_MARGIN = 8;     // pieces are kept this far beyond the window and the height
constexpr double VISIBLE_MARGIN = 4;   // source times are walked this far beyond the window
constexpr float CURVE_TOLERANCE = 0.25f;
constexpr int SUBDIVISION_STACK = 64;

// Narrows [q0, q1] to the parameters where p + q * dp lies in [lo, hi].
bool _slab(double p, double dp, double lo, double hi, double* q0, double* q1) {
  if (dp == 0) return p >= lo && p <= hi;
  double a = (lo - p) / dp, b = (hi - p) / dp;
  if (a > b) std::swap(a, b);
  *q0 = std::max(*q0, a);
  *q1 = std::min(*q1, b);
  return *q0 <= *q1;
}

bool _finite(double a, double b, double c, double d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

struct Interval {
  double a, b;
};

}  // namespace

Curve_View curve_view_make(UI_Context* ui, double zoom, double scroll_x, double d, float lo, float r, float h) {
  Curve_View v = {};
  v.zoom = zoom;
  v.scroll_x = scroll_x;
  v.d = d;
  v.lo = lo;
  v.r = r;
  v.h = h;
  UI_Window* window = ui_window_current(ui);
  v.dpi = window && window->dpi_scale > 0 ? window->dpi_scale : 1;
  v.window_width = window ? window->size[0] / v.dpi : 0;
  return v;
}

double curve_timeline_time(const Clip* clip, double t) {
  double u = std::trunc((t - (double)clip->track_begin_ts) / clip_speed(clip));
  if (clip->reversed) return (double)clip->timeline_start + (double)clip_length(clip) - u;
  return (double)clip->timeline_start + u;
}

double curve_x(const Curve_View& v, const Clip* clip, double t) {
  return v.d + curve_timeline_time(clip, t) / 1e9 * v.zoom - v.scroll_x;
}

double curve_y(const Curve_View& v, double value) {
  // A broken range (zero, negative, NaN) draws as a unit range, so nothing
  // below divides by it.
  double r = std::isfinite(v.r) && v.r > 0 ? (double)v.r : 1.0;
  return (double)v.h * (1 - (value - (double)v.lo) / r);
}

int64_t curve_source_time_at_x(const Curve_View& v, const Clip* clip, double x) {
  double T = v.zoom > 0 ? (x - v.d + v.scroll_x) / v.zoom * 1e9 : 0;
  return clip_source_time_at(clip, i64_from_double(T));
}

void curve_point_position(const Curve_View& v, const Clip* clip, double t, double value, float out[2]) {
  out[0] = (float)curve_x(v, clip, t);
  out[1] = (float)curve_y(v, value);
}

UI_Block* timeline_line_segment(UI_Context* ui, UI_Color color, UI_Block* group, float x0, float y0, float x1, float y1,
                                float thickness) {
  float p0[2] = {x0, y0}, p1[2] = {x1, y1}, s[2], o[2];
  for (int a = 0; a < 2; a++) {
    float span = std::fabs(p1[a] - p0[a]);
    s[a] = std::max(span, 1.0f);
    o[a] = std::min(p0[a], p1[a]) - (s[a] - span) / 2;
  }
  UI_Block* holder = group;
  if (!holder) {
    holder = ui_widget_block(ui, 0, UI_Size{UI_Size_Type::pixels, s[0], 0, 0, true},
                             UI_Size{UI_Size_Type::pixels, s[1], 0, 0, true}, 0, UI_Layout_Direction::horizontal, 0);
    holder->layout.position[0] = {UI_Position_Type::absolute, o[0], true};
    holder->layout.position[1] = {UI_Position_Type::pixel_offset, o[1], true};
  }
  UI_Free_Shape* shape = ui_free_shape_add(ui, holder, UI_Command_Tag::line);
  if (!shape) return holder;
  if (group) {
    shape->position[0] = {UI_Position_Type::absolute, o[0], true};
    shape->position[1] = {UI_Position_Type::pixel_offset, o[1], true};
    shape->size[0] = UI_Size{UI_Size_Type::pixels, s[0], 0, 0, true};
    shape->size[1] = UI_Size{UI_Size_Type::pixels, s[1], 0, 0, true};
  } else {
    shape->size[0] = shape->size[1] = ui_size(UI_Size_Type::fill, 1);
  }
  auto* r = (UI_Command_Line*)shape->variant.record;
  r->line = {{(p0[0] - o[0]) / s[0], (p0[1] - o[1]) / s[1]}, {(p1[0] - o[0]) / s[0], (p1[1] - o[1]) / s[1]}, thickness};
  r->color = group ? 0xffffffffu : color;
  return holder;
}

void curve_chord(UI_Context* ui, const Curve_View& v, UI_Block* group, UI_Color color, const Curve_Exclusion* exclusions,
                 int64_t count, double x0, double y0, double x1, double y1, float thickness) {
  if (!_finite(x0, y0, x1, y1)) return;
  double dx = x1 - x0, dy = y1 - y0, q0 = 0, q1 = 1;
  if (!_slab(x0, dx, -CHORD_MARGIN, v.window_width + CHORD_MARGIN, &q0, &q1) ||
      !_slab(y0, dy, -CHORD_MARGIN, v.h + CHORD_MARGIN, &q0, &q1)) {
    return;
  }
  double ax = x0 + dx * q0, ay = y0 + dy * q0, bx = x0 + dx * q1, by = y0 + dy * q1;
  if (count <= 0 || !exclusions) {
    timeline_line_segment(ui, color, group, (float)ax, (float)ay, (float)bx, (float)by, thickness);
    return;
  }
  // The parts of [0, 1] outside every exclusion; a piece meets few glyphs,
  // so the list rarely outgrows its first four entries (more come from the
  // frame's storage).
  Interval fixed[4];
  Interval* list = fixed;
  int64_t n = 1, capacity = 4;
  list[0] = {0, 1};
  double ex = bx - ax, ey = by - ay;
  double m = ((double)thickness + 0.75) / (double)v.dpi;
  for (int64_t i = 0; i < count && n > 0; i++) {
    const Curve_Exclusion& e = exclusions[i];
    double rx = ax - e.center[0], ry = ay - e.center[1], c0 = 0, c1 = 1;
    bool inside;
    if (e.is_diamond) {
      double R = e.radius + m * std::sqrt(2.0);
      inside = _slab(rx + ry, ex + ey, -R, R, &c0, &c1) && _slab(rx - ry, ex - ey, -R, R, &c0, &c1);
    } else {
      double R = e.radius + m;
      inside = _slab(rx, ex, -R, R, &c0, &c1) && _slab(ry, ey, -R, R, &c0, &c1);
    }
    if (!inside || !(c0 < c1)) continue;
    for (int64_t j = n - 1; j >= 0; j--) {
      Interval& it = list[j];
      if (c1 <= it.a || c0 >= it.b) continue;
      if (c0 > it.a && c1 < it.b) {
        if (n == capacity) {
          Interval* grown = arena_push_array<Interval>(&ui->frame_text[ui->frame_index & 1], (size_t)capacity * 2);
          if (!grown) return;  // out of frame memory: the piece is left out
          std::copy(list, list + n, grown);
          list = grown;
          capacity *= 2;
        }
        list[n++] = {c1, list[j].b};
        list[j].b = c0;
      } else if (c0 > it.a) {
        it.b = c0;
      } else if (c1 < it.b) {
        it.a = c1;
      } else {
        list[j] = list[--n];
      }
    }
  }
  for (int64_t j = 0; j < n; j++) {
    timeline_line_segment(ui, color, group, (float)(ax + ex * list[j].a), (float)(ay + ey * list[j].a),
                          (float)(ax + ex * list[j].b), (float)(ay + ey * list[j].b), thickness);
  }
}

UI_Block* timeline_hatched_segment(UI_Context* ui, UI_Color color, double x0, double y0, double x1, double y1,
                                   double min_x, double min_y, double max_x, double max_y) {
  if (!_finite(x0, y0, x1, y1)) return nullptr;
  double dx = x1 - x0, dy = y1 - y0, q0 = 0, q1 = 1;
  if (!_slab(x0, dx, std::min(min_x, max_x), std::max(min_x, max_x), &q0, &q1) ||
      !_slab(y0, dy, std::min(min_y, max_y), std::max(min_y, max_y), &q0, &q1)) {
    return nullptr;
  }
  UI_Block* b = timeline_line_segment(ui, color, nullptr, (float)(x0 + dx * q0), (float)(y0 + dy * q0),
                                      (float)(x0 + dx * q1), (float)(y0 + dy * q1), 1);
  b->layout.flags |= ui_block_hatched_frame;
  return b;
}

namespace {

// The walk of one channel's curve: the state the pieces share.
struct Curve_Walk {
  UI_Context* ui;
  const Curve_View* v;
  const Clip* clip;
  const Keyframe_Channel* channel;
  const Keyframe* keys;
  int64_t n;
  UI_Block* group;
  UI_Color color;
  const Curve_Exclusion* exclusions;
  int64_t exclusion_count;
  float static_value;
  float thickness;
  bool smoothed;
  double S, Wp;  // value span and smoothing window, pixels
  int64_t budget;

  double value(int64_t t) const {
    float out = static_value;
    if (n >= 1 && !keyframe_track_evaluate_smoothed(channel, t, &out)) out = static_value;
    return (double)out;
  }
  // curve_x and curve_y with the view's divisions done once: the walk maps
  // every keyframe in view, and a dense channel has thousands.
  double x_origin, x_scale, speed, in, start, length, y_scale;
  bool reversed;
  void map_init() {
    x_origin = v->d - v->scroll_x;
    x_scale = v->zoom / 1e9;
    speed = clip_speed(clip);
    in = (double)clip->track_begin_ts;
    start = (double)clip->timeline_start;
    length = (double)clip_length(clip);
    reversed = clip->reversed;
    double r = std::isfinite(v->r) && v->r > 0 ? (double)v->r : 1.0;
    y_scale = (double)v->h / r;
  }
  double x(double t) const {
    double u = speed == 1 ? t - in : std::trunc((t - in) / speed);
    return x_origin + (reversed ? start + length - u : start + u) * x_scale;
  }
  double y(double value) const { return (double)v->h - (value - (double)v->lo) * y_scale; }
  void chord(double x0, double y0, double x1, double y1) const {
    if (x0 == x1 && y0 == y1) return;  // a keyframe at the span's end adds no piece
    curve_chord(ui, *v, group, color, exclusions, exclusion_count, x0, y0, x1, y1, thickness);
  }

  // The bezier of keyframes L and R from source time s to e, refined until
  // every chord is within a quarter pixel of the curve or the line budget
  // is spent. (N, M) is the point at s; the end at e is `end` when set.
  void bezier(const Keyframe& L, const Keyframe& R, int64_t s, int64_t e, double N, double M, const double* end) {
    int64_t g = R.time_ns - L.time_ns;
    float x1 = 1.0f / 3, x2 = 2.0f / 3, c1, c2;
    float y0 = L.value, y1 = R.value;
    if (L.preset == Keyframe_Preset::hold || g < 1) {
      y1 = c1 = c2 = y0;
    } else if (L.out_dt != 0 || L.out_dv != 0 || R.in_dt != 0 || R.in_dv != 0) {
      bezier_handles_clamp_monotonic((float)((double)L.out_dt / (double)g), (float)(((double)g + (double)R.in_dt) / (double)g),
                                     &x1, &x2);
      c1 = L.value + L.out_dv;
      c2 = R.value + R.in_dv;
    } else {
      c1 = y0 + (y1 - y0) / 3;
      c2 = y0 + 2 * (y1 - y0) / 3;
    }
    Keyframe_Segment seg = keyframe_segment_make(L, R);
    seg.x1 = x1;
    seg.x2 = x2;
    float ps = g >= 1 ? keyframe_segment_progress(seg, s) : 0.0f;
    float pe = g >= 1 ? keyframe_segment_progress(seg, e) : 1.0f;
    double xl = x((double)L.time_ns), xr = x((double)R.time_ns);
    float sy = v->r > 0 && std::isfinite(v->r) ? v->h / v->r : v->h;
    const Bezier_Point p[4] = {{0, y0}, {x1, c1}, {x2, c2}, {1, y1}};
    auto point = [&](float q, double* px, double* py) {
      if (q == ps) {
        *px = N;
        *py = M;
      } else if (q == pe && end) {
        *px = end[0];
        *py = end[1];
      } else {
        *px = x((double)L.time_ns + (double)g * (double)bezier_time_at(x1, x2, q));
        *py = y((double)bezier_value_at(y0, c1, c2, y1, q));
      }
    };
    float stack[SUBDIVISION_STACK][2];
    int top = 0;
    stack[top][0] = ps;
    stack[top][1] = pe;
    top++;
    while (top > 0) {
      top--;
      float q = stack[top][0], q2 = stack[top][1];
      double ax, ay, bx, by;
      point(q, &ax, &ay);
      point(q2, &bx, &by);
      int64_t c = bezier_flatten_count(p, (float)(xr - xl), sy, q, q2, CURVE_TOLERANCE);
      double bulge = (double)c * (double)c / 4;
      if (std::min(ay, by) - bulge > v->h + CHORD_MARGIN || std::max(ay, by) + bulge < -CHORD_MARGIN) continue;
      float mid = (q + q2) / 2;
      // Every piece still on the stack needs a line of its own, so a split
      // is made only while the budget covers them too.
      if (c >= 2 && budget - top >= 2 && top + 2 <= SUBDIVISION_STACK && mid > q && mid < q2) {
        stack[top][0] = mid;
        stack[top][1] = q2;
        stack[top + 1][0] = q;
        stack[top + 1][1] = mid;
        top += 2;
      } else {
        chord(ax, ay, bx, by);
        budget--;
      }
    }
  }

  // Widens [*lo, *hi] (screen y) by the heights the bezier between keys L
  // and R reaches beyond its end values. A piece narrower than a pixel is
  // drawn as part of a vertical span, so its overshoot must be in the span.
  void overshoot(const Keyframe& L, const Keyframe& R, double* lo, double* hi) const {
    if (L.preset == Keyframe_Preset::hold || R.time_ns - L.time_ns < 1) return;
    if (L.out_dt == 0 && L.out_dv == 0 && R.in_dt == 0 && R.in_dv == 0) return;
    double y0 = L.value, y1 = R.value, c1 = y0 + (double)L.out_dv, c2 = y1 + (double)R.in_dv;
    double a = std::min(y0, y1), b = std::max(y0, y1);
    if (c1 >= a && c1 <= b && c2 >= a && c2 <= b) return;  // within its ends (also false for NaN)
    // The value's turning points: roots of the derivative's quadratic.
    double d0 = c1 - y0, d1 = c2 - c1, d2 = y1 - c2;
    double A = d0 - 2 * d1 + d2, B = 2 * (d1 - d0), C = d0;
    double roots[2];
    int count = 0;
    if (std::fabs(A) < 1e-12) {
      if (B != 0) roots[count++] = -C / B;
    } else {
      double disc = B * B - 4 * A * C;
      if (disc >= 0) {
        double q = std::sqrt(disc);
        roots[count++] = (-B - q) / (2 * A);
        roots[count++] = (-B + q) / (2 * A);
      }
    }
    for (int i = 0; i < count; i++) {
      double q = roots[i];
      if (!(q > 0 && q < 1)) continue;
      double value = (double)bezier_value_at(L.value, (float)c1, (float)c2, R.value, (float)q);
      double py = y(value);
      if (!std::isfinite(py)) continue;
      *lo = std::min(*lo, py);
      *hi = std::max(*hi, py);
    }
  }

  void sampled(int64_t s, int64_t e, double N, double M) {
    double span = std::fabs(x((double)e) - N);
    double want = std::min({std::sqrt(S) * span / Wp, span / 3, (double)budget});
    int64_t steps = std::max<int64_t>(1, (int64_t)std::ceil(std::isfinite(want) ? std::max(want, 0.0) : 1.0));
    double px = N, py = M;
    for (int64_t j = 1; j <= steps; j++) {
      int64_t t = s + (int64_t)(((__int128)j * (__int128)(e - s)) / steps);
      double qx = x((double)t), qy = y(value(t));
      chord(px, py, qx, qy);
      px = qx;
      py = qy;
    }
    budget -= steps;
  }
};

}  // namespace

UI_Block* timeline_draw_channel_curve(UI_Context* ui, const Curve_View& v, const Clip* clip,
                                      const Keyframe_Channel* channel, int64_t a, int64_t b, UI_Color color,
                                      const Curve_Exclusion* exclusions, int64_t exclusion_count, float static_value,
                                      float thickness, bool extend) {
  UI_Block* group = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                    UI_Layout_Direction::horizontal, color);
  group->layout.position[0] = {UI_Position_Type::pixel_offset, 0, true};
  group->layout.position[1] = {UI_Position_Type::pixel_offset, 0, true};
  group->shape_group_paint = UI_Shape_Group_Paint::fill;

  Curve_Walk w = {};
  w.ui = ui;
  w.v = &v;
  w.clip = clip;
  w.channel = channel;
  w.n = channel && channel->enabled ? std::max<int64_t>(channel->keyframes.count, 0) : 0;
  w.keys = w.n > 0 ? channel->keyframes.data : nullptr;
  if (!w.keys) w.n = 0;
  w.group = group;
  w.color = color;
  w.exclusions = exclusions;
  w.exclusion_count = exclusion_count;
  w.static_value = static_value;
  w.thickness = thickness;
  w.budget = (int64_t)(v.window_width * 0.5f);
  w.map_init();

  int64_t H = std::min(a, b), Z = std::max(a, b);
  if (w.n >= 1) {
    double smoothing = (double)channel->smoothing;
    int64_t window = std::isfinite(smoothing) ? i64_from_double(smoothing * smoothing * 1e9) : 0;
    if (window >= 1) {
      w.smoothed = true;
      float lo = w.keys[0].value, hi = lo;
      for (int64_t i = 0; i < w.n; i++) {
        const Keyframe& k = w.keys[i];
        for (float value : {k.value, k.value + k.in_dv, k.value + k.out_dv}) {
          lo = std::fmin(lo, value);
          hi = std::fmax(hi, value);
        }
      }
      double r = v.r > 0 && std::isfinite(v.r) ? (double)v.r : 1.0;
      w.S = std::fabs((double)(hi - lo) * v.h / r);
      w.Wp = std::max(std::fabs(w.x((double)H + (double)window) - w.x((double)H)), 0.001);
    }
  }
  int64_t t_left = curve_source_time_at_x(v, clip, -VISIBLE_MARGIN);
  int64_t t_right = curve_source_time_at_x(v, clip, v.window_width + VISIBLE_MARGIN);
  int64_t V0 = std::min(t_left, t_right), V1 = std::max(t_left, t_right);

  // First keyframe at or after H, one past the last at or before Z.
  const Keyframe* keys = w.keys;
  int64_t u = std::lower_bound(keys, keys + w.n, H, [](const Keyframe& k, int64_t t) { return k.time_ns < t; }) - keys;
  int64_t m = std::upper_bound(keys, keys + w.n, Z, [](int64_t t, const Keyframe& k) { return t < k.time_ns; }) - keys;
  m = std::max(m, u);

  double N = w.x((double)H), M = w.y(w.value(H));
  int64_t prev_t = H;
  double first[2] = {N, M};
  // Keyframes wholly before the visible times draw nothing: the walk starts
  // at the last one before them, found by bisection. (A view without a
  // usable zoom has no visible times and walks everything.)
  bool cull = std::isfinite(v.zoom) && v.zoom > 0;
  int64_t begin = u, stop = m;
  if (cull) {
    begin = std::lower_bound(keys + u, keys + m, V0, [](const Keyframe& k, int64_t t) { return k.time_ns < t; }) - keys;
    stop = std::upper_bound(keys + begin, keys + m, V1, [](int64_t t, const Keyframe& k) { return t < k.time_ns; }) - keys;
    if (begin > u) {
      const Keyframe& before = keys[begin - 1];
      prev_t = before.time_ns;
      N = w.x((double)prev_t);
      M = w.y((double)before.value);
    }
  }
  // Two vertical spans this close leave no gap between their strokes (the
  // thickness is half the stroke, in device pixels).
  double reach = std::max(1.0, 2 * (double)thickness / (double)v.dpi);
  double last_x = N, run_lo = M, run_hi = M;
  bool run = false;
  for (int64_t k = begin; k <= m; k++) {
    if (cull && k > stop && k < m) {
      // The first keyframe past the visible times closed the last visible
      // piece; the rest lie beyond the window, and only the span's end is
      // needed (for the extension).
      N = w.x((double)Z);
      M = w.y(w.value(Z));
      break;
    }
    bool at_end = k >= m;
    int64_t t = at_end ? Z : keys[k].time_ns;
    double I = w.x((double)t);
    bool merged = !at_end && std::fabs(I - last_x) < 1;
    // A piece narrower than a pixel after a merged run is not subdivided:
    // it joins a new span at its end when that span's stroke touches the
    // run's, so a dense curve costs one vertical line per pixel column.
    bool narrow = !merged && !at_end && run && std::fabs(I - N) < 1;
    // A smoothed value costs a walk over its window: a keyframe merged into
    // the last point or outside the visible times is only passed through,
    // and the smoothed curve barely moves within a pixel.
    double J;
    if (!w.smoothed || at_end) J = w.y(at_end ? w.value(t) : (double)keys[k].value);
    else if (merged) J = M;
    else J = w.y(t >= V0 && t <= V1 ? w.value(t) : (double)keys[k].value);
    bool from_key = !at_end && k >= 1 && prev_t == keys[k - 1].time_ns;
    if (merged) {
      if (!run) run_lo = run_hi = M;  // the last drawn point's height
      run = true;
      run_lo = std::min(run_lo, J);
      run_hi = std::max(run_hi, J);
      if (from_key && !w.smoothed) w.overshoot(keys[k - 1], keys[k], &run_lo, &run_hi);
      N = I;
      M = J;
      prev_t = t;
      continue;
    }
    if (run) {
      // a run of keyframes at one height adds nothing to the line
      if (run_hi > run_lo) w.chord(last_x, run_lo, last_x, run_hi);
      run = false;
    }
    if (narrow) {
      // The new span starts at the piece's far end; it takes in the piece's
      // start when its stroke meets the last span's, else the piece is one
      // straight line.
      bool touching = std::fabs(I - last_x) <= reach;
      if (!touching) w.chord(N, M, I, J);
      run = true;
      run_lo = touching ? std::min(M, J) : J;
      run_hi = touching ? std::max(M, J) : J;
      if (from_key && !w.smoothed) w.overshoot(keys[k - 1], keys[k], &run_lo, &run_hi);
    } else if (std::max(N, I) >= 0 && std::min(N, I) <= v.window_width) {
      int64_t L = at_end ? m - 1 : k - 1, R = at_end ? m : k;
      bool pair = L >= 0 && R < w.n;
      bool flat_handles = !pair || (keys[L].out_dt == 0 && keys[L].out_dv == 0 && keys[R].in_dt == 0 && keys[R].in_dv == 0);
      if (pair && keys[L].preset == Keyframe_Preset::hold && !w.smoothed) {
        w.chord(N, M, I, M);
        w.chord(I, M, I, J);
      } else if (flat_handles && !w.smoothed) {
        w.chord(N, M, I, J);
      } else {
        int64_t s = std::max(V0, prev_t), e = std::min(t, V1);
        if (s < e) {
          double sN = N, sM = M;
          if (prev_t < V0) {
            sN = w.x((double)s);
            sM = w.y(w.value(s));
          }
          if (w.smoothed) {
            w.sampled(s, e, sN, sM);
          } else {
            double end[2] = {I, J};
            w.bezier(keys[L], keys[R], s, e, sN, sM, e == t ? end : nullptr);
          }
        }
      }
    }
    N = I;
    M = J;
    prev_t = t;
    last_x = I;
  }
  if (run && run_hi > run_lo) w.chord(last_x, run_lo, last_x, run_hi);
  if (extend) {
    const double* left = first[0] <= N ? first : nullptr;
    double end[2] = {N, M};
    const double* l = left ? first : end;
    const double* r = left ? end : first;
    w.chord(-1, l[1], l[0], l[1]);
    w.chord(r[0], r[1], v.window_width + 1, r[1]);
  }
  return group;
}
