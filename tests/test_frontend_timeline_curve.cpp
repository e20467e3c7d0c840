// Keyframe curves as line pieces: built headless in a window of the toolkit's
// harness and read back as the Command_Line free shapes of the curve's group.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lib/ui/draw.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/curve_draw.h"
#include "tests/keyframe_fixture.h"
#include "tests/ui_widget_frame.h"

namespace {

constexpr int64_t SEC = 1000000000;
constexpr UI_ID HOLDER = 0x7c0e0001;

struct Line {
  double x0, y0, x1, y1;
};

// A forward clip from 0 showing source time from 0.
Clip clip_at_zero() {
  Clip c = {};
  c.speed = 1;
  c.track_end_ts = 100 * SEC;
  return c;
}

struct Curve_Frame : UI_Widget_Frame_Fixture {
  explicit Curve_Frame(float width = 1600, float dpi = 1) : UI_Widget_Frame_Fixture(width, 400) {
    h.windows.back().dpi = dpi;
  }
  // Builds `draw` inside a 300-point-high holder at the window's top left
  // and returns the pieces of every group block it made (window points).
  template <class F>
  std::vector<Line> lines(F draw) {
    build = [&] {
      UI_Block* holder = ui_widget_block(&h.ui, HOLDER, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, 300),
                                         0, UI_Layout_Direction::horizontal, 0);
      ui_parent_push(&h.ui, holder);
      draw();
      ui_parent_pop(&h.ui);
    };
    frame();
    std::vector<Line> out;
    const UI_Block* b = block(HOLDER);
    if (!b) return out;
    for (uint32_t c = b->first; c; c = h.ui.blocks_previous.data[c].next) {
      for (const UI_Free_Shape* s = h.ui.blocks_previous.data[c].free_shapes; s; s = s->next_shape) {
        if (s->variant.tag != UI_Command_Tag::line) continue;
        auto* r = (const UI_Command_Line*)s->variant.record;
        double ox = s->position[0].value, oy = s->position[1].value, sx = s->size[0].value, sy = s->size[1].value;
        out.push_back({ox + r->line.position_a[0] * sx, oy + r->line.position_a[1] * sy, ox + r->line.position_b[0] * sx,
                       oy + r->line.position_b[1] * sy});
      }
    }
    return out;
  }
  Curve_View view(double zoom, float lo, float r) {
    Curve_View v = {};
    v.zoom = zoom;
    v.lo = lo;
    v.r = r;
    v.h = 300;
    v.window_width = h.windows.back().width;
    v.dpi = h.windows.back().dpi;
    return v;
  }
};

Keyframe_Channel channel_of(std::vector<Keyframe>& keys, bool enabled = true) {
  Keyframe_Channel c = {};
  c.enabled = enabled;
  c.keyframes.data = keys.data();
  c.keyframes.count = c.keyframes.capacity = (int64_t)keys.size();
  return c;
}

bool vertical(const Line& l) { return std::fabs(l.x1 - l.x0) < 1e-3 && std::fabs(l.y1 - l.y0) > 1e-3; }
bool horizontal(const Line& l) { return std::fabs(l.y1 - l.y0) < 1e-3; }

double distance_to_segment(double px, double py, const Line& l) {
  double dx = l.x1 - l.x0, dy = l.y1 - l.y0, len = dx * dx + dy * dy;
  double q = len > 0 ? std::clamp(((px - l.x0) * dx + (py - l.y0) * dy) / len, 0.0, 1.0) : 0;
  return std::hypot(px - (l.x0 + q * dx), py - (l.y0 + q * dy));
}

TEST(CurveDrawing, ADisabledChannelIsOneFlatLineAcrossTheWindow) {
  Curve_Frame f;
  Clip clip = clip_at_zero();
  std::vector<Keyframe> keys = {key(1 * SEC, 0), key(2 * SEC, 8)};
  Keyframe_Channel ch = channel_of(keys, false);
  Curve_View v = f.view(100, 0, 10);
  auto lines = f.lines([&] { timeline_draw_channel_curve(&f.h.ui, v, &clip, &ch, 0, 10 * SEC, 0xff0000ff, nullptr, 0, 5, 1, true); });
  ASSERT_FALSE(lines.empty());
  double lo = 1e9, hi = -1e9;
  for (const Line& l : lines) {
    EXPECT_TRUE(horizontal(l));
    EXPECT_NEAR(l.y0, 150, 1e-3) << "the static value 5 of 0..10 lies halfway";
    lo = std::min({lo, l.x0, l.x1});
    hi = std::max({hi, l.x0, l.x1});
  }
  EXPECT_LE(lo, -1 + 1e-3);
  EXPECT_GE(hi, 1601 - 1e-3);
}

TEST(CurveDrawing, HoldKeyIsAStepAndKeysInOnePixelAreOneVerticalLine) {
  Curve_Frame f;
  Clip clip = clip_at_zero();
  Curve_View v = f.view(100, 0, 10);
  {
    std::vector<Keyframe> keys = {key(1 * SEC, 2, Keyframe_Preset::hold), key(3 * SEC, 8)};
    Keyframe_Channel ch = channel_of(keys);
    auto lines = f.lines([&] { timeline_draw_channel_curve(&f.h.ui, v, &clip, &ch, 1 * SEC, 3 * SEC, 0xff, nullptr, 0, 0, 1, false); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(horizontal(lines[0]));
    EXPECT_NEAR(lines[0].x0, 100, 1e-3);
    EXPECT_NEAR(lines[0].x1, 300, 1e-3);
    EXPECT_NEAR(lines[0].y0, 240, 1e-3);
    EXPECT_TRUE(vertical(lines[1]));
    EXPECT_NEAR(lines[1].x0, 300, 1e-3);
    EXPECT_NEAR(std::min(lines[1].y0, lines[1].y1), 60, 1e-3);
  }
  {
    std::vector<Keyframe> keys = {key(1 * SEC, 0), key(1 * SEC + 1000, 10), key(1 * SEC + 2000, 4)};
    Keyframe_Channel ch = channel_of(keys);
    auto lines = f.lines([&] { timeline_draw_channel_curve(&f.h.ui, v, &clip, &ch, 0, 2 * SEC, 0xff, nullptr, 0, 0, 1, false); });
    int verticals = 0;
    for (const Line& l : lines) {
      if (!vertical(l)) continue;
      verticals++;
      EXPECT_NEAR(l.x0, 100, 1e-3);
      EXPECT_NEAR(std::min(l.y0, l.y1), 0, 1e-3) << "up to the highest value";
      EXPECT_NEAR(std::max(l.y0, l.y1), 300, 1e-3) << "down to the lowest";
    }
    EXPECT_EQ(verticals, 1);
  }
}

TEST(CurveDrawing, BezierStaysWithinAQuarterPixelAndTheBudget) {
  struct Case {
    float width;
    double zoom;
    float dv;
    bool check_distance;
  };
  for (Case c : {Case{1600, 400, 30, true}, Case{1600, 700, -60, true}, Case{200, 90, 4000, false}}) {
    Curve_Frame f(c.width);
    Clip clip = clip_at_zero();
    Curve_View v = f.view(c.zoom, -10, 40);
    std::vector<Keyframe> keys = {key(0, 0), key(2 * SEC, 10)};
    keys[0].out_dt = SEC / 2;
    keys[0].out_dv = c.dv;
    keys[1].in_dt = -SEC / 4;
    keys[1].in_dv = -c.dv / 3;
    Keyframe_Channel ch = channel_of(keys);
    auto lines = f.lines([&] { timeline_draw_channel_curve(&f.h.ui, v, &clip, &ch, 0, 2 * SEC, 0xff, nullptr, 0, 0, 1, false); });
    ASSERT_FALSE(lines.empty());
    EXPECT_LE((int64_t)lines.size(), (int64_t)(c.width * 0.5f)) << c.width;
    if (!c.check_distance) continue;
    Keyframe_Segment seg = keyframe_segment_make(keys[0], keys[1]);
    for (int i = 0; i <= 20000; i++) {
      float q = (float)i / 20000;
      double t = 2.0 * SEC * bezier_time_at(seg.x1, seg.x2, q);
      double value = bezier_value_at(0, c.dv, 10 - c.dv / 3, 10, q);
      double px = curve_x(v, &clip, t), py = curve_y(v, value);
      if (py < -8 || py > 308) continue;
      double best = 1e9;
      for (const Line& l : lines) best = std::min(best, distance_to_segment(px, py, l));
      ASSERT_LE(best, 0.25 + 0.02) << "q " << q << " zoom " << c.zoom;
    }
  }
}

TEST(CurveDrawing, ExclusionGapsAreTheRadiusPlusTheStrokeMargin) {
  struct Case {
    float dpi;
    float thickness;
    bool diamond;
  };
  for (Case c : {Case{1, 1.2f, false}, Case{2, 1, false}, Case{1, 2, true}}) {
    Curve_Frame f(1600, c.dpi);
    Curve_View v = f.view(100, 0, 10);
    Curve_Exclusion e = {{300, 50}, 5, c.diamond};
    auto lines = f.lines([&] {
      UI_Block* group = ui_widget_block(&f.h.ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                        UI_Layout_Direction::horizontal, 0xff);
      curve_chord(&f.h.ui, v, group, 0xff, &e, 1, 100, 50, 500, 50, c.thickness);
    });
    ASSERT_EQ(lines.size(), 2u);
    double m = (c.thickness + 0.75) / c.dpi * (c.diamond ? std::sqrt(2.0) : 1.0);
    EXPECT_NEAR(lines[0].x0, 100, 1e-3);
    EXPECT_NEAR(lines[0].x1, 300 - 5 - m, 1e-3) << c.dpi;
    EXPECT_NEAR(lines[1].x0, 300 + 5 + m, 1e-3) << c.dpi;
    EXPECT_NEAR(lines[1].x1, 500, 1e-3);
  }
}

TEST(CurveDrawing, ADamagedChannelStaysBounded) {
  Curve_Frame f;
  Clip clip = clip_at_zero();
  Curve_View v = f.view(100, 0, 10);
  float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Keyframe> keys;
  for (int i = 0; i < 20000; i++) {
    Keyframe k = key((int64_t)(i / 3) * (SEC / 1000), i % 7 == 0 ? nan : (float)(i % 11));
    k.out_dt = SEC;       // handles far past the neighbours
    k.out_dv = i % 5 == 0 ? nan : 1e30f;
    k.in_dv = -1e30f;
    keys.push_back(k);
  }
  Keyframe_Channel ch = channel_of(keys);
  for (float smoothing : {0.0f, 0.5f}) {
    ch.smoothing = smoothing;
    auto lines = f.lines([&] { timeline_draw_channel_curve(&f.h.ui, v, &clip, &ch, -SEC, 20 * SEC, 0xff, nullptr, 0, 0, 1, true); });
    for (const Line& l : lines) {
      ASSERT_TRUE(std::isfinite(l.x0) && std::isfinite(l.y0) && std::isfinite(l.x1) && std::isfinite(l.y1));
    }
    EXPECT_LT(lines.size(), 20000u) << smoothing;
  }
}

}  // namespace
