// Keyframe curves as line pieces: built headless in a window of the toolkit's
// harness and read back as the Command_Line free shapes of the curve's group.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lib/ui/draw.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/frontend_timeline/curve_draw.h"
#include "src/dynamic/frontend_timeline/curve_edit.h"
#include "src/dynamic/frontend_timeline/curve_editor.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/main.h"
#include "src/dynamic/project/history.h"
#include "tests/keyframe_fixture.h"
#include "tests/project_fixture.h"
#include "tests/timeline_gesture.h"
#include "tests/ui_widget_frame.h"

namespace {

// Times in these tests are integer nanoseconds. At the usual zoom of 100 points per second, one
// SEC is 100 points on screen and one MS is a tenth of a point.
constexpr int64_t SEC = 1000000000;
constexpr int64_t MS = SEC / 1000;
// A fixed id for the holder block, so that it can be looked up again once the frame has been
// built.
constexpr UI_ID HOLDER = 0x7c0e0001;

// One drawn piece by its two end points in window points, with y growing downwards.
struct Line {
  double x0, y0, x1, y1;
};

// A forward clip from 0 showing source time from 0.
Clip clip_at_zero() {
  // The value-initialised clip has speed 0, so the speed must be set. With speed 1 and a start at
  // 0, a source time of 3 s lies at x = 300 at zoom 100.
  Clip c = {};
  c.speed = 1;
  c.track_end_ts = 100 * SEC;
  return c;
}

// Draws curves without the timeline panel: lines() runs one frame and reads the shapes back, and
// view() gives the matching mapping from time and value to points.
struct Curve_Frame : UI_Widget_Frame_Fixture {
  explicit Curve_Frame(float width = 1600, float dpi = 1) : UI_Widget_Frame_Fixture(width, 400) {
    h.windows.back().dpi = dpi;
  }
  // Builds `draw` inside a 300-point-high holder at the window's top left
  // and returns the pieces of every group block it made (window points).
  template <class F>
  std::vector<Line> lines(F draw) {
    // The lambda holds draw by reference, and draw is a parameter of this call. It is therefore
    // good only for the frame run below, and a later frame needs a new build function.
    build = [&] {
      UI_Block* holder = ui_widget_block(&h.ui, HOLDER, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::pixels, 300),
                                         0, UI_Layout_Direction::horizontal, 0);
      ui_parent_push(&h.ui, holder);
      draw();
      ui_parent_pop(&h.ui);
    };
    // The frame must run before anything is read, because the loops below walk blocks_previous,
    // the blocks of the finished frame.
    frame();
    std::vector<Line> out;
    const UI_Block* b = block(HOLDER);
    // A missing holder gives an empty list, so a test that expects lines fails on the count
    // instead of reading through null.
    if (!b) return out;
    // Siblings are linked by index into the block array, and index 0 ends the chain.
    for (uint32_t c = b->first; c; c = h.ui.blocks_previous.data[c].next) {
      for (const UI_Free_Shape* s = h.ui.blocks_previous.data[c].free_shapes; s; s = s->next_shape) {
        // The record may be read as a UI_Command_Line only after its tag has been checked. Shapes
        // of other kinds are passed over.
        if (s->variant.tag != UI_Command_Tag::line) continue;
        auto* r = (const UI_Command_Line*)s->variant.record;
        // The end points of a line are stored as fractions of its shape's rectangle. A fraction of
        // 0.5 in a shape at x 100 that is 40 wide gives x = 100 + 0.5 * 40 = 120.
        double ox = s->position[0].value, oy = s->position[1].value, sx = s->size[0].value, sy = s->size[1].value;
        out.push_back({ox + r->line.position_a[0] * sx, oy + r->line.position_a[1] * sy, ox + r->line.position_b[0] * sx,
                       oy + r->line.position_b[1] * sy});
      }
    }
    return out;
  }
  // The third argument is the extent of the value range, not its upper end: lo -10 with r 40 shows
  // -10 to 30. The height of 300 must equal the holder's in lines(). With lo 0 and r 10, the value
  // 2 lies at 300 * (1 - 2 / 10) = 240.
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

// The channel borrows the vector's storage, so the vector must outlive it and must not grow
// meanwhile. Don't pass such a channel to code that inserts into or frees the array, since the
// memory belongs to the vector.
Keyframe_Channel channel_of(std::vector<Keyframe>& keys, bool enabled = true) {
  Keyframe_Channel c = {};
  c.enabled = enabled;
  c.keyframes.data = keys.data();
  c.keyframes.count = c.keyframes.capacity = (int64_t)keys.size();
  return c;
}

// A piece needs some height to count as vertical, so a single dot doesn't. The test for horizontal
// below accepts a dot, which has no height either.
bool vertical(const Line& l) { return std::fabs(l.x1 - l.x0) < 1e-3 && std::fabs(l.y1 - l.y0) > 1e-3; }
bool horizontal(const Line& l) { return std::fabs(l.y1 - l.y0) < 1e-3; }

// Projects the point onto the line and clamps the position to the segment's ends. For the segment
// (0,0) to (10,0) and the point (13,4), q is 1.3 clamped to 1, and the distance is hypot(3, 4) =
// 5.
double distance_to_segment(double px, double py, const Line& l) {
  double dx = l.x1 - l.x0, dy = l.y1 - l.y0, len = dx * dx + dy * dy;
  // Here len is the squared length. A zero-length piece would divide by zero, so q stays 0 and the
  // distance is taken to its start point.
  double q = len > 0 ? std::clamp(((px - l.x0) * dx + (py - l.y0) * dy) / len, 0.0, 1.0) : 0;
  return std::hypot(px - (l.x0 + q * dx), py - (l.y0 + q * dy));
}

TEST(CurveDrawing, ADisabledChannelIsOneFlatLineAcrossTheWindow) {
  Curve_Frame f;
  Clip clip = clip_at_zero();
  // The keys run from 0 to 8 while the static value passed below is 5, so a curve that still
  // followed the keys would not lie level at the middle.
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
  // The 10 s range covers just 1000 points at this zoom, yet the line has to run at least one
  // point past both edges of the 1600-point window.
  EXPECT_LE(lo, -1 + 1e-3);
  EXPECT_GE(hi, 1601 - 1e-3);
}

// Two cases where a curve has to jump: a held value that changes at the next key, and several keys
// too close together to be told apart on screen.
TEST(CurveDrawing, HoldKeyIsAStepAndKeysInOnePixelAreOneVerticalLine) {
  Curve_Frame f;
  Clip clip = clip_at_zero();
  Curve_View v = f.view(100, 0, 10);
  {
    // The value 2 is held from x = 100 to x = 300, at y = 240. At the second key the line rises
    // straight up to the value 8, at y = 60.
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
    // The keys are 1000 ns apart, or 0.0001 points. The extreme value is in the middle key, so a
    // line from the first value to the last would reach only 4 and fail the check for the top.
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

// Sets the number of pieces against accuracy: a curve may use at most half as many lines as the
// window is wide in points, and where distance is checked it must stay near the exact bezier.
TEST(CurveDrawing, BezierStaysWithinAQuarterPixelAndTheBudget) {
  struct Case {
    float width;
    double zoom;
    float dv;
    bool check_distance;
  };
  // The two seconds span 800, 1400 and 180 points. The last case has handles of 4000 in a view of
  // 40 units, so it is held to the line budget of 100 alone and not to the distance.
  for (Case c : {Case{1600, 400, 30, true}, Case{1600, 700, -60, true}, Case{200, 90, 4000, false}}) {
    Curve_Frame f(c.width);
    Clip clip = clip_at_zero();
    Curve_View v = f.view(c.zoom, -10, 40);
    std::vector<Keyframe> keys = {key(0, 0), key(2 * SEC, 10)};
    // As fractions of the 2 s segment the handles end at x1 = 0.25 and x2 = 1 - 0.125 = 0.875, so
    // time does not run evenly with the bezier parameter.
    keys[0].out_dt = SEC / 2;
    keys[0].out_dv = c.dv;
    keys[1].in_dt = -SEC / 4;
    keys[1].in_dv = -c.dv / 3;
    Keyframe_Channel ch = channel_of(keys);
    auto lines = f.lines([&] { timeline_draw_channel_curve(&f.h.ui, v, &clip, &ch, 0, 2 * SEC, 0xff, nullptr, 0, 0, 1, false); });
    ASSERT_FALSE(lines.empty());
    EXPECT_LE((int64_t)lines.size(), (int64_t)(c.width * 0.5f)) << c.width;
    if (!c.check_distance) continue;
    // The reference curve comes from the same segment helper, but is sampled at 20001 parameters
    // without regard to where the drawn pieces start and end.
    Keyframe_Segment seg = keyframe_segment_make(keys[0], keys[1]);
    for (int i = 0; i <= 20000; i++) {
      float q = (float)i / 20000;
      double t = 2.0 * SEC * bezier_time_at(seg.x1, seg.x2, q);
      // The four control values are the left key, the left key plus its out offset, the right key
      // plus its in offset, and the right key.
      double value = bezier_value_at(0, c.dv, 10 - c.dv / 3, 10, q);
      double px = curve_x(v, &clip, t), py = curve_y(v, value);
      // Points more than 8 beyond the top or bottom of the view are left out. With dv = -60 the
      // curve dips to about -21, well below the lowest visible value of -10.
      if (py < -8 || py > 308) continue;
      double best = 1e9;
      for (const Line& l : lines) best = std::min(best, distance_to_segment(px, py, l));
      // Window density is 1 here, so a point is a pixel. The extra 0.02 is slack for rounding on
      // top of the quarter pixel.
      ASSERT_LE(best, 0.25 + 0.02) << "q " << q << " zoom " << c.zoom;
    }
  }
}

// A line drawn through a key's glyph has to stop short of it on both sides, by an amount that
// depends on the stroke, the density and the shape of the glyph.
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
      // The group is made inside lines(), which makes it a child of the holder. Lines hung
      // elsewhere would not be collected.
      UI_Block* group = ui_widget_block(&f.h.ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                        UI_Layout_Direction::horizontal, 0xff);
      curve_chord(&f.h.ui, v, group, 0xff, &e, 1, 100, 50, 500, 50, c.thickness);
    });
    ASSERT_EQ(lines.size(), 2u);
    // Thickness and the 0.75 margin are in device pixels, hence the division by density: at
    // density 2 with thickness 1 the margin is 1.75 / 2 = 0.875 points, so the gap runs from
    // 294.125 to 305.875. A diamond's edges slope at 45 degrees, so the same clearance measured
    // along the horizontal is longer by the square root of 2.
    double m = (c.thickness + 0.75) / c.dpi * (c.diamond ? std::sqrt(2.0) : 1.0);
    EXPECT_NEAR(lines[0].x0, 100, 1e-3);
    EXPECT_NEAR(lines[0].x1, 300 - 5 - m, 1e-3) << c.dpi;
    EXPECT_NEAR(lines[1].x0, 300 + 5 + m, 1e-3) << c.dpi;
    EXPECT_NEAR(lines[1].x1, 500, 1e-3);
  }
}

// Seven glyphs cut one piece eight times over, which shows that the cuts go on through the whole
// list and don't stop after the first few.
TEST(CurveDrawing, APieceThroughManyGlyphsKeepsEveryGap) {
  Curve_Frame f;
  Curve_View v = f.view(100, 0, 10);
  std::vector<Curve_Exclusion> glyphs;
  for (int i = 1; i <= 7; i++) glyphs.push_back({{100.0f * (float)i, 50}, 5, false});
  auto lines = f.lines([&] {
    UI_Block* group = ui_widget_block(&f.h.ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                      UI_Layout_Direction::horizontal, 0xff);
    curve_chord(&f.h.ui, v, group, 0xff, glyphs.data(), (int64_t)glyphs.size(), 0, 50, 800, 50, 1);
  });
  ASSERT_EQ(lines.size(), 8u);
  // The order in which the pieces are emitted is not part of what is tested, so they are sorted
  // from left to right before being matched with the gaps.
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.x0 < b.x0; });
  double m = 1 + 0.75;
  for (size_t i = 0; i < lines.size(); i++) {
    // With m = 1.75 the first piece runs from 0 to 93.25 and the second from 106.75 to 193.25. The
    // outermost ends have no glyph and keep the line's own ends.
    EXPECT_NEAR(lines[i].x0, i == 0 ? 0 : 100.0 * (double)i + 5 + m, 1e-3) << i;
    EXPECT_NEAR(lines[i].x1, i == 7 ? 800 : 100.0 * (double)(i + 1) - 5 - m, 1e-3) << i;
  }
}

// Feeds in values that a sound project would not hold, and asks for finite coordinates and fewer
// lines than there are keys.
TEST(CurveDrawing, ADamagedChannelStaysBounded) {
  Curve_Frame f;
  Clip clip = clip_at_zero();
  Curve_View v = f.view(100, 0, 10);
  float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Keyframe> keys;
  for (int i = 0; i < 20000; i++) {
    // Dividing by 3 as integers puts three keys at each millisecond, so zero-length segments occur
    // throughout. Each seventh value is NaN as well.
    Keyframe k = key((int64_t)(i / 3) * (SEC / 1000), i % 7 == 0 ? nan : (float)(i % 11));
    k.out_dt = SEC;       // handles far past the neighbours
    k.out_dv = i % 5 == 0 ? nan : 1e30f;
    k.in_dv = -1e30f;
    keys.push_back(k);
  }
  Keyframe_Channel ch = channel_of(keys);
  // Runs the same keys with and without smoothing, so the bounds hold for both settings.
  for (float smoothing : {0.0f, 0.5f}) {
    ch.smoothing = smoothing;
    auto lines = f.lines([&] { timeline_draw_channel_curve(&f.h.ui, v, &clip, &ch, -SEC, 20 * SEC, 0xff, nullptr, 0, 0, 1, true); });
    for (const Line& l : lines) {
      ASSERT_TRUE(std::isfinite(l.x0) && std::isfinite(l.y0) && std::isfinite(l.x1) && std::isfinite(l.y1));
    }
    EXPECT_LT(lines.size(), 20000u) << smoothing;
  }
}

// Dense channels: keyframes closer than a pixel cost one vertical span per
// pixel column (two lines where a span's stroke cannot reach the last one),
// and the line still passes within a pixel of every point of the curve in
// the window: every keyframe and every bezier overshoot. The channels run
// past both window edges, so the pieces across the edges are checked too.
TEST(CurveDrawing, ADenseCurveCostsASpanPerColumnAndStillCoversTheCurve) {
  enum class Shape { saw, hold_steps };
  struct Case {
    const char* name;
    int count;
    int64_t spacing_ns;  // source time between keys
    Shape shape;
    bool reversed;
    double speed;
    double scroll_x;
    float thickness;
    float dpi;
    // The line budget as a factor of the window's width in points. At density 2 a point holds two
    // pixel columns, which is why thin strokes may use 2.
    double lines_per_column;
  };
  // At 100 points per second 1.6 ms is 0.16 points. The thickness is half
  // the stroke in device pixels: at density 2 a stroke of 1 is one point.
  const Case cases[] = {
      {"bezier saw 0.16 pt apart", 20000, 1'600'000, Shape::saw, false, 1, 800, 1.2f, 1, 1},
      {"hold steps 0.25 pt apart", 12000, 2'500'000, Shape::hold_steps, false, 1, 700, 1, 1, 1},
      {"bezier saw 0.45 pt apart", 6000, 4'500'000, Shape::saw, false, 1, 500, 1, 1, 1},
      {"bezier saw 0.45 pt apart, thin stroke", 6000, 4'500'000, Shape::saw, false, 1, 500, 1, 2, 2},
      {"bezier saw 0.9 pt apart, thin stroke", 3000, 9'000'000, Shape::saw, false, 1, 500, 1, 2, 2},
      {"reversed at double speed", 20000, 3'200'000, Shape::saw, true, 2, 800, 1.2f, 1, 1},
      {"sparse bezier keys 300 pt apart", 10, 3 * SEC, Shape::saw, false, 1, 450, 1, 1, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Curve_Frame f(1600, c.dpi);
    Clip clip = clip_at_zero();
    clip.speed = c.speed;
    clip.reversed = c.reversed;
    // The key times are source times, so the length on the track shrinks with speed. 20000 keys
    // 3.2 ms apart make 64 s of source and 32 s on the track at double speed, which again puts the
    // keys 0.16 points apart.
    clip.track_end_ts = (int64_t)((double)(c.count * c.spacing_ns) / c.speed);  // the clip's timeline length
    Curve_View v = f.view(100, -6, 25);
    // Scrolling into the channel leaves keys to the left of the window as well as to the right.
    v.scroll_x = c.scroll_x;
    std::vector<Keyframe> keys;
    for (int i = 0; i < c.count; i++) {
      if (c.shape == Shape::saw) {
        Keyframe k = key(i * c.spacing_ns, (float)(i % 13), Keyframe_Preset::custom);
        // With handles at a third of the spacing, time runs evenly with the bezier parameter and
        // only the value bends.
        k.in_dt = -c.spacing_ns / 3;
        k.out_dt = c.spacing_ns / 3;
        k.in_dv = -2;  // every segment overshoots its ends
        k.out_dv = 2;
        keys.push_back(k);
      } else {
        // Neighbouring values differ by +7 or -4, never by 0, so each hold segment ends in a real
        // step.
        keys.push_back(key(i * c.spacing_ns, (float)((i * 7) % 11), Keyframe_Preset::hold));
      }
    }
    Keyframe_Channel ch = channel_of(keys);
    int64_t end = c.count * c.spacing_ns;
    auto lines = f.lines([&] {
      timeline_draw_channel_curve(&f.h.ui, v, &clip, &ch, 0, end, 0xff, nullptr, 0, 0, c.thickness, false);
    });
    // Pieces are kept up to 8 points beyond either window edge.
    double columns = v.window_width;
    // For the 1600-point window and a factor of 1 this allows 1616 + 4 = 1620 lines, however many
    // thousand keys there are.
    EXPECT_LE((double)lines.size(), c.lines_per_column * (columns + 16) + 4);

    // Lines by the pixel columns they cross, so each point is checked
    // against its neighbourhood only.
    std::vector<std::vector<int>> by_column((size_t)columns + 40);
    for (int i = 0; i < (int)lines.size(); i++) {
      const Line& l = lines[i];
      int a = std::clamp((int)std::floor(std::min(l.x0, l.x1)) + 20, 0, (int)by_column.size() - 1);
      int b = std::clamp((int)std::floor(std::max(l.x0, l.x1)) + 20, 0, (int)by_column.size() - 1);
      // A long piece is entered in each column it crosses, so it is found from a point near its
      // middle as well as near its ends.
      for (int col = a; col <= b; col++) by_column[col].push_back(i);
    }
    int checked = 0;
    for (int i = 0; i + 1 < c.count; i++) {
      const Keyframe& L = keys[i];
      const Keyframe& R = keys[i + 1];
      Keyframe_Segment seg = keyframe_segment_make(L, R);
      for (int j = 0; j <= 16; j++) {
        float q = (float)j / 16;
        double t, value;
        if (c.shape == Shape::hold_steps) {
          t = (double)L.time_ns + (double)(R.time_ns - L.time_ns) * q;
          // The last sample takes the right key's value at the right key's time, so both the held
          // level and the far end of the step are checked.
          value = j == 16 ? R.value : L.value;
        } else {
          t = (double)L.time_ns + (double)(R.time_ns - L.time_ns) * bezier_time_at(seg.x1, seg.x2, q);
          value = bezier_value_at(L.value, L.value + L.out_dv, R.value + R.in_dv, R.value, q);
        }
        // The clip takes part in the mapping, so the expected points follow its speed and
        // direction just as the drawn line has to.
        double px = curve_x(v, &clip, t), py = curve_y(v, value);
        if (px < 0 || px > columns || py < -8 || py > 308) continue;
        double best = 1e9;
        int col = (int)std::floor(px) + 20;
        // A line within the allowed 1.01 points lies at most two columns away, so this search
        // can't miss a valid match. The indices run from 18 to 1622 and stay inside the 1640
        // buckets.
        for (int n = col - 2; n <= col + 2; n++) {
          for (int k : by_column[(size_t)n]) best = std::min(best, distance_to_segment(px, py, lines[k]));
        }
        ASSERT_LE(best, 1.01) << "key " << i << " q " << q << " at " << px << ", " << py;
        checked++;
      }
    }
    // Guards against an empty pass: if the scroll or the mapping put the samples outside the
    // window, no distance would have been checked at all.
    EXPECT_GT(checked, 16);
  }
}

// --- Editing helpers ------------------------------------------------------------

const Effect_Field* field_named(const Effect* e, const char* name, int64_t* index = nullptr) {
  // A kind without a schema gives null, and the loop condition then skips the search and falls
  // through to the failure.
  const Effect_Schema* s = effect_schema(e->params.kind);
  for (int64_t i = 0; s && i < s->field_count; i++) {
    if (std::string(s->fields[i].name) == name) {
      if (index) *index = i;
      return &s->fields[i];
    }
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so a null still goes
  // back to the caller.
  ADD_FAILURE() << "no field " << name;
  return nullptr;
}

TEST(CurveEditing, HandlesStayOnTheirSideAndTheSegmentMonotonic) {
  // The last two keys share one time on purpose, to give a segment of no length in which neither
  // side has room for a handle.
  std::vector<Keyframe> keys = {key(0, 0), key(SEC, 1), key(SEC + 0, 2)};
  keys[1].in_dt = -SEC / 2;
  struct Case {
    int64_t index;
    bool out;
    int64_t dt;
    int64_t want;
  };
  const Case cases[] = {
      {0, true, -SEC / 4, 0},           // an out handle left of its keyframe
      {1, false, SEC / 4, 0},           // an in handle right of its keyframe
      {0, true, SEC / 3, SEC / 3},      // inside the segment
      {2, true, 5 * SEC, 5 * SEC},      // no neighbour: only the side counts
      {1, true, SEC / 3, 0},            // neighbours less than 1 ns apart
  };
  for (const Case& c : cases) {
    Curve_Handle_Offsets o = keyframe_handle_clamp(keys.data(), (int64_t)keys.size(), c.index, c.out, c.dt, 0.5f);
    // The offset may differ by up to 100 ns, while the value offset must come back exactly as it
    // was given: the clamp acts on time alone.
    EXPECT_NEAR((double)o.dt, (double)c.want, 100) << c.index << " " << c.out << " " << c.dt;
    EXPECT_EQ(o.dv, 0.5f);
  }
  // Beyond the next keyframe's in handle: held back so that time runs forwards.
  Curve_Handle_Offsets o = keyframe_handle_clamp(keys.data(), 3, 0, true, 3 * SEC, 0);
  // The handle asks for 3 s in a 1 s segment. It has to be shortened, but not dropped to zero.
  EXPECT_GT(o.dt, 0);
  EXPECT_LT(o.dt, 3 * SEC);
  float x1, x2;
  // Clamping the result again must leave it as it was, which shows that it was already within the
  // monotonic limit. The 0.5 is the next key's in handle: 1 - 0.5 s / 1 s.
  bezier_handles_clamp_monotonic((float)o.dt / SEC, 0.5f, &x1, &x2);
  EXPECT_NEAR(x1, (float)o.dt / SEC, 1e-4);
}

TEST(CurveEditing, ZoomKeepsTheAnchorAndRefusesATinyRange) {
  float lo = -2, hi = 6;
  float anchor = 1;
  // Each end moves towards the anchor by the factor: 1 + (-2 - 1) * 0.5 = -0.5 and 1 + (6 - 1) *
  // 0.5 = 3.5.
  curve_zoom_range(&lo, &hi, anchor, 0.5f);
  EXPECT_FLOAT_EQ(lo, -0.5f);
  EXPECT_FLOAT_EQ(hi, 3.5f);
  // Half of this span would be 0.00025, below the limit of 0.00001 * 100 = 0.001, so the whole
  // step is refused and neither end moves.
  float a = 100, b = 100.0005f;
  curve_zoom_range(&a, &b, 100, 0.5f);
  EXPECT_FLOAT_EQ(a, 100);
  EXPECT_FLOAT_EQ(b, 100.0005f) << "never below 0.00001 x max(|anchor|, 1)";
}

// A project with one selected clip and no panel, for calling the editing functions directly. The
// keys go into the clip's first effect, so they belong to the document and not to a test's vector.
struct Doc_Fixture : ::testing::Test {
  Project_State* project = nullptr;
  // The project is given this recorder's address. TearDown destroys the project while the
  // recorder, a member of the fixture, still exists.
  Project_Recorder rec;
  Timeline_Document* doc = nullptr;
  Clip* clip = nullptr;
  Effect* effect = nullptr;
  void SetUp() override {
    project = project_state_create();
    ASSERT_NE(project, nullptr);
    install_project_recorder(project, &rec);
    project_clear_with_test_defaults(project);
    doc = project->timeline;
    Track_Handle t = track_create(doc, true);
    clip = fixture_add_clip(doc, t, 0, 100 * SEC);
    effect = effect_get(doc, clip->effects[0]);
    clip_select(doc, clip);
  }
  void TearDown() override { project_state_destroy(project); }
  // Appends the keys in the order given, so they must be in time order. Keys from an earlier call
  // remain, and a second set needs the array freed first.
  Keyframe_Channel* keyed(const char* name, const std::vector<Keyframe>& keys, int64_t component = 0) {
    const Effect_Field* F = field_named(effect, name);
    // A field with several components takes consecutive channels, starting at F->channel.
    Keyframe_Channel* ch = &effect->channels[F->channel + component];
    ch->enabled = true;
    for (const Keyframe& k : keys) keyframe_array_insert(&ch->keyframes, ch->keyframes.count, k);
    return ch;
  }
  // Resolves the channel from handles, as the editor names it, into the set that the fit and
  // transform functions work on.
  Curve_Channels shown(const char* name, int64_t component = 0) {
    const Effect_Field* F = field_named(effect, name);
    Curve_Channels c;
    EXPECT_TRUE(curve_channels_of(doc, {clip->handle, effect->handle, F->channel + component}, &c));
    return c;
  }
};

TEST_F(Doc_Fixture, FitShowsEveryValueWithAMargin) {
  struct Case {
    std::vector<float> values;
    float lo, hi;
  };
  const Case cases[] = {
      {{4, 4}, 2, 6},            // flat at v: v +- |v| / 2
      {{0.5f}, -0.5f, 1.5f},     // ...at least 1
      {{0, 10}, -1, 11},         // a tenth of the span
  };
  for (const Case& c : cases) {
    std::vector<Keyframe> keys;
    for (size_t i = 0; i < c.values.size(); i++) keys.push_back(key((int64_t)i * SEC, c.values[i]));
    Keyframe_Channel* ch = keyed("opacity", keys);
    float lo, hi;
    // For 0 to 10 the margin is 1, giving -1 to 11. A flat 4 gets 2 either side, and 0.5 gets the
    // minimum of 1 because half of it is too little.
    curve_fit_range(shown("opacity"), &lo, &hi);
    EXPECT_FLOAT_EQ(lo, c.lo);
    EXPECT_FLOAT_EQ(hi, c.hi);
    // keyed() appends, so without this the next case would be fitted over the keys of this one
    // too.
    keyframe_array_free(&ch->keyframes);
  }
  // A handle reaching past the values widens the range.
  Keyframe_Channel* ch = keyed("opacity", {key(0, 0), key(SEC, 10)});
  // The handle's end lies at 10 + 10 = 20. The span is then 20 and its tenth 2, hence -2 to 22.
  ch->keyframes.data[1].in_dv = 10;
  float lo, hi;
  curve_fit_range(shown("opacity"), &lo, &hi);
  EXPECT_FLOAT_EQ(lo, -2);
  EXPECT_FLOAT_EQ(hi, 22);
}

TEST_F(Doc_Fixture, TransformMirrorsPastTheOppositeEdgeAndSwapsHandles) {
  std::vector<Keyframe> keys = {key(1 * SEC, 0), key(2 * SEC, 5), key(3 * SEC, 10)};
  for (Keyframe& k : keys) k.selected = true;
  keys[0].out_dt = SEC / 5;
  keys[0].out_dv = 1;
  keys[0].preset = Keyframe_Preset::custom;
  Keyframe_Channel* ch = keyed("opacity", keys);
  Curve_Channels c = shown("opacity");
  Curve_Transform* t = new Curve_Transform{};
  // Captures the selected keys and their extent. The scaling steps below give new edges against
  // this base, not against the result of the previous step.
  curve_transform_take(t, doc, c);
  EXPECT_TRUE(t->active);
  EXPECT_EQ(t->base_min_ns, 1 * SEC);
  EXPECT_EQ(t->base_max_ns, 3 * SEC);
  // The left edge dragged past the right one: A at 3 s, B at 1 s.
  ASSERT_TRUE(curve_transform_scale(t, doc, c, 3 * SEC, 1 * SEC, 0, 10));
  ASSERT_EQ(ch->keyframes.count, 3);
  // With the edges swapped a time t becomes 4 s - t, so the keys change places and the array is
  // sorted by time again. The value edges stay at 0 and 10, so each key keeps its value.
  EXPECT_EQ(ch->keyframes.data[0].time_ns, 1 * SEC);
  EXPECT_EQ(ch->keyframes.data[0].value, 10);
  EXPECT_EQ(ch->keyframes.data[2].time_ns, 3 * SEC);
  EXPECT_EQ(ch->keyframes.data[2].value, 0);
  EXPECT_EQ(ch->keyframes.data[2].in_dt, -SEC / 5) << "the out handle became the in handle";
  EXPECT_EQ(ch->keyframes.data[2].in_dv, 1);
  EXPECT_EQ(ch->keyframes.data[2].out_dt, 0);
  // A step that makes two keyframes coincide changes nothing.
  std::vector<Keyframe> before(ch->keyframes.data, ch->keyframes.data + ch->keyframes.count);
  EXPECT_FALSE(curve_transform_scale(t, doc, c, 2 * SEC, 2 * SEC, 0, 10));
  ASSERT_EQ(ch->keyframes.count, 3);
  // Comparing the bytes covers handles, preset and selection too, not just time and value.
  for (int i = 0; i < 3; i++) EXPECT_EQ(std::memcmp(&before[i], &ch->keyframes.data[i], sizeof(Keyframe)), 0) << i;
  EXPECT_EQ(t->min_ns, 3 * SEC) << "the box keeps its last extent";
  delete t;
}

TEST_F(Doc_Fixture, TransformPastTheEntryLimitLeavesTheOtherSelectedKeyframes) {
  std::vector<Keyframe> keys;
  for (int64_t i = 0; i < 5000; i++) {
    // 5000 selected keys 1 ms apart are more than a transform can capture, so some of them have to
    // be left where they are.
    keys.push_back(key(i * (SEC / 1000), (float)(i % 7)));
    keys.back().selected = true;
  }
  Keyframe_Channel* ch = keyed("opacity", keys);
  Curve_Channels c = shown("opacity");
  Curve_Transform* t = new Curve_Transform{};
  curve_transform_take(t, doc, c);
  ASSERT_EQ(t->entry_count, CURVE_TRANSFORM_MAX);
  ASSERT_TRUE(curve_transform_scale(t, doc, c, t->base_min_ns + 10 * SEC, t->base_max_ns + 10 * SEC, t->base_min_value,
                                    t->base_max_value));
  EXPECT_EQ(ch->keyframes.count, 5000) << "nothing is lost";
  // The first 4096 keys, 0 to 4095 ms, move 10 s to the right. The remaining 904 stay and so come
  // first in the sorted array, and the last moved key ends up at index 4999.
  EXPECT_EQ(ch->keyframes.data[0].time_ns, 4096 * (SEC / 1000)) << "the uncaptured ones stay";
  EXPECT_EQ(ch->keyframes.data[4999].time_ns, 10 * SEC + 4095 * (SEC / 1000));
  delete t;
}

// --- The editor in the timeline panel ---------------------------------------------

struct Curve_Gesture : Timeline_Gesture {
  Clip* clip = nullptr;
  Effect* effect = nullptr;
  // The index of the edited channel within the effect. key_point() and keyframe() use it, so a
  // test that switches channels has to name the other one itself.
  int64_t channel = 0;
  UI_ID panel_id() const { return (UI_ID)panel(); }

  // A 10-second video clip with its opacity keyed at 2 s and 5 s, selected,
  // and the keyframe view open on the curve editor.
  void open(std::vector<Keyframe> keys = {::key(2 * SEC, 0.2f), ::key(5 * SEC, 0.8f)}, const char* name = "opacity") {
    // A fatal assertion leaves only the function it stands in, so the helper and its callers wrap
    // such calls to stop at the first failure.
    ASSERT_NO_FATAL_FAILURE(start_rows(1, 1));
    // At 100 points per second, a drag of 30 points is 0.3 s.
    state()->target_zoom = 100;
    clip = add_clip(true, 0, 0, 10 * SEC);
    effect = effect_get(doc(), clip->effects[0]);
    const Effect_Field* F = field_named(effect, name);
    channel = F->channel;
    Keyframe_Channel* ch = &effect->channels[channel];
    ch->enabled = true;
    for (const Keyframe& k : keys) keyframe_array_insert(&ch->keyframes, ch->keyframes.count, k);
    // The clip is both selected and focused, because the editor chooses its channel from the
    // focused clip and falls back to its hint without a selection.
    clip_select(doc(), clip);
    doc()->focused = {};
    doc()->focused.tag = Selected_Item_Tag::clip;
    doc()->focused.clip = clip->handle;
    state()->effects_mode = Effects_Section_Mode::curve_editor;
    timeline_effects_open(app, state(), 600);
    ready();
    ready();
  }
  // Gives x, y, width and height. If the block was not drawn, out is left untouched, so the result
  // must be checked before it is used.
  bool rect(UI_ID id, float out[4]) const {
    float p[2], s[2];
    ui_block_logical_rect(&app->ui, id, p, s);
    if (!ui_block_by_id(&app->ui, id)) return false;
    out[0] = p[0], out[1] = p[1], out[2] = s[0], out[3] = s[1];
    return true;
  }
  Point center(UI_ID id) const {
    float r[4];
    if (!rect(id, r)) {
      ADD_FAILURE() << "block not drawn";
      // A point far outside the panel, so that a gesture which goes on after the failure does not
      // land on some other block.
      return {-1000, -1000};
    }
    return {r[0] + r[2] / 2, r[1] + r[3] / 2};
  }
  // The index is the key's current place in time order. After a drag past another key, the same
  // index names a different key.
  Point key_point(int64_t k) const { return center(curve_editor_key_id(panel_id(), channel, k)); }
  // The reference points into the live array. Take it after a gesture that may add, remove or
  // reorder keys, not before.
  const Keyframe& keyframe(int64_t k) const { return effect->channels[channel].keyframes.data[k]; }
};

TEST(CurveEditor, AKeyedChannelIsFittedAndItsKeysAreDrawn) {
  Curve_Gesture g;
  ASSERT_NO_FATAL_FAILURE(g.open());
  EXPECT_EQ(g.app->editor.curve_editor.channel.channel_idx, g.channel);
  // The values 0.2 and 0.8 span 0.6, and a tenth of that on either side gives 0.14 and 0.86.
  EXPECT_NEAR(g.state()->curve_view_target_min, 0.14f, 1e-5);
  EXPECT_NEAR(g.state()->curve_view_target_max, 0.86f, 1e-5);
  Point a = g.key_point(0), b = g.key_point(1);
  EXPECT_NEAR(b[0] - a[0], 300, 1) << "3 s at 100 points per second";
  EXPECT_LT(b[1], a[1]) << "the higher value is drawn higher";
}

Point operator+(Point a, Point b) { return {a[0] + b[0], a[1] + b[1]}; }

TEST(CurveEditor, AKeyDraggedUpRisesInOneStep) {
  Curve_Gesture g;
  ASSERT_NO_FATAL_FAILURE(g.open());
  // Marked after open(), so that the edits made while setting up don't count towards the steps
  // expected below.
  g.mark();
  Point p = g.key_point(1);
  // The pointer has no sideways travel, so the key's time must come out exactly equal and not
  // merely close.
  g.drag(p, {p + Point{0, -6}, p + Point{0, -40}});
  EXPECT_GT(g.keyframe(1).value, 0.8f);
  EXPECT_EQ(g.keyframe(1).time_ns, 5 * SEC);
  g.expect_one_step("Keyframe(s) moved");
}

TEST(CurveEditor, KeysSnapToClipEdgesAndElsewhereToFrames) {
  struct Case {
    float dx;  // points right of the keyframe at 5 s (100 points per second)
    int64_t want;
  };
  // 30 fps: 7.01 s is nearest frame 210, 7 s; within 8 points of the end, the end.
  const Case cases[] = {{495, 10 * SEC}, {-494, 0}, {201, 7 * SEC}, {150.2f, (int64_t)(6.5 * SEC)}};
  // A move of 495 points reaches 9.95 s, 5 points from the clip's end, and snaps to 10 s. A move
  // of -494 reaches 0.06 s and snaps to 0. With 150.2 the time is 6.502 s, nearest to frame 195 at
  // 6.5 s.
  for (const Case& c : cases) {
    Curve_Gesture g;
    ASSERT_NO_FATAL_FAILURE(g.open({::key(2 * SEC, 0.2f), ::key(5 * SEC, 0.8f)}));
    Point p = g.key_point(1);
    g.drag(p, {p + Point{c.dx / 2, 0}, p + Point{c.dx, 0}});
    // Dragged to the clip's start, the key passes the one at 2 s and becomes index 0.
    int64_t k = c.dx < 0 ? 0 : 1;
    EXPECT_NEAR((double)g.keyframe(k).time_ns, (double)c.want, 1) << c.dx;
  }
}

TEST(CurveEditor, ShiftLocksAnAxisAndAVerticalLockCancelsThePendingCopy) {
  struct Case {
    Point move;
    bool time_changes, value_changes;
    int64_t count;
    const char* message;
  };
  const Case cases[] = {
      {{60, -2}, true, false, 3, "Keyframe(s) duplicated"},  // sideways: the copy is made
      {{2, -60}, false, true, 2, "Keyframe(s) moved"},       // up: the copy is cancelled
  };
  for (const Case& c : cases) {
    Curve_Gesture g;
    ASSERT_NO_FATAL_FAILURE(g.open());
    g.mark();
    Point p = g.key_point(1);
    g.move(p);
    // Shift goes down with the pointer already on the key and before the press, so the press
    // starts a copy. It is let go after the button, so the axis stays locked to the end of the
    // drag.
    g.key(Key::l_shift, true);
    g.press();
    // The first step is only about 3 points long, yet it already leans clearly towards one axis.
    g.move(p + Point{c.move[0] / 20, c.move[1] / 20});
    g.move(p + Point{c.move[0] / 2, c.move[1] / 2});
    g.move(p + c.move);
    g.release();
    g.key(Key::l_shift, false);
    g.frame();
    const Keyframe_Array& a = g.effect->channels[g.channel].keyframes;
    ASSERT_EQ(a.count, c.count) << c.message;
    // The copy is dropped at 5.6 s, after the original, so it is the last key. Without a copy the
    // last key is the dragged one itself.
    const Keyframe& moved = a.data[a.count - 1];
    EXPECT_EQ(moved.time_ns != 5 * SEC, c.time_changes) << c.message;
    EXPECT_EQ(moved.value != 0.8f, c.value_changes) << c.message;
    g.expect_one_step(c.message);
  }
}

TEST(CurveEditor, WheelZoomKeepsTheValueUnderThePointer) {
  Curve_Gesture g;
  ASSERT_NO_FATAL_FAILURE(g.open());
  float r[4];
  ASSERT_TRUE(g.rect(curve_editor_root_id(g.panel_id()), r));
  // 30 percent down from the top is 70 percent up the range, or 0.14 + 0.7 * 0.72 = 0.644 in the
  // fitted view.
  Point at = {r[0] + 150, r[1] + r[3] * 0.3f};
  auto value_at = [&] {
    // Reads the target range and not the one currently shown, so the result does not depend on how
    // far the view has moved towards it.
    float lo = g.state()->curve_view_target_min, hi = g.state()->curve_view_target_max;
    return lo + (hi - lo) * (1 - (at[1] - r[1]) / r[3]);
  };
  float before = value_at();
  float span = g.state()->curve_view_target_max - g.state()->curve_view_target_min;
  g.move(at);
  Platform_Event s = core_event(Message_Mouse_Scroll_Y);
  s.window = (Window_Handle)(uintptr_t)0x7100;
  s.message.scroll = {1.0f, 1.0f, false};
  // Shift and the wheel arrive in the same frame, with the key first, so that it already counts as
  // held when the scroll is handled.
  g.frame({core_key_event(0x7100, Key::l_shift, true), s});
  g.key(Key::l_shift, false);
  g.frame();
  float after_span = g.state()->curve_view_target_max - g.state()->curve_view_target_min;
  EXPECT_NE(after_span, span) << "the range zoomed";
  EXPECT_NEAR(value_at(), before, 1e-5);
}

TEST(CurveEditor, ASiblingCurveClickSwitchesChannelsWithoutRefit) {
  Curve_Gesture g;
  ASSERT_NO_FATAL_FAILURE(g.open({::key(2 * SEC, 0), ::key(5 * SEC, 100)}, "pos"));
  // the components keyed apart: the other one is a sibling at its stored value
  g.effect->channels[g.channel].coupled = g.effect->channels[g.channel + 1].coupled = false;
  // Enabled but without keys, so this component has nothing to draw but a level line at its stored
  // value of 50.
  g.effect->channels[g.channel + 1].enabled = true;
  g.effect->params.transform.pos[1] = 50;
  g.app->editor.curve_editor.channel = {g.clip->handle, g.effect->handle, g.channel};
  g.state()->curve_view_channel = {};
  g.ready();
  // Taken once the view has settled, as the values that the click must leave unchanged.
  float lo = g.state()->curve_view_min, hi = g.state()->curve_view_max;
  float r[4];
  ASSERT_TRUE(g.rect(curve_editor_root_id(g.panel_id()), r));
  Point a = g.key_point(0);
  // Turns the value 50 into a height within the editor. The other curve holds its first value of 0
  // to the left of its first key, so a click there can hit only the sibling's line.
  float y50 = r[1] + r[3] * (1 - (50 - lo) / (hi - lo));
  g.click({a[0] - 100, y50});
  EXPECT_EQ(g.app->editor.curve_editor.channel.channel_idx, g.channel + 1);
  g.frame();
  // Compared exactly: even a refit that came out almost the same would show here.
  EXPECT_EQ(g.state()->curve_view_min, lo);
  EXPECT_EQ(g.state()->curve_view_max, hi);
}

TEST(CurveEditor, HandlesStayMonotonicAndTurnTheOppositeOne) {
  Curve_Gesture g;
  std::vector<Keyframe> keys = {::key(2 * SEC, 0.2f, Keyframe_Preset::custom), ::key(4 * SEC, 0.5f, Keyframe_Preset::custom),
                                ::key(6 * SEC, 0.8f, Keyframe_Preset::custom)};
  // The middle key has a handle on each side, so dragging one shows whether the other turns with
  // it.
  keys[1].in_dt = -SEC / 2;
  keys[1].out_dt = SEC / 2;
  keys[1].selected = true;
  ASSERT_NO_FATAL_FAILURE(g.open(keys));
  g.mark();
  UI_ID out = curve_editor_handle_id(curve_editor_key_id(g.panel_id(), g.channel, 1), true);
  Point h = g.center(out);
  // The drag ends 6 s to the right, far beyond the next key, which is 2 s away. The handle has to
  // be held back.
  g.drag(h, {h + Point{20, -5}, h + Point{600, -40}});
  const Keyframe& k = g.keyframe(1);
  EXPECT_GT(k.out_dt, SEC / 2);
  // held back so that the segment's time runs forwards
  const Keyframe& next = g.keyframe(2);
  float x1, x2, g2 = 2.0f * SEC;
  // Offsets are turned into fractions of the 2 s segment. If clamping leaves x1 unchanged, the
  // stored handle already keeps time running forwards.
  bezier_handles_clamp_monotonic((float)k.out_dt / g2, 1 + (float)next.in_dt / g2, &x1, &x2);
  EXPECT_NEAR(x1, (float)k.out_dt / g2, 1e-3);
  EXPECT_LT(k.out_dt, 3 * SEC);
  EXPECT_GT(k.out_dv, 0);
  EXPECT_LT(k.in_dv, 0) << "the opposite handle turned with it";
  g.expect_one_step("Keyframe handle adjusted");
}

TEST(CurveEditor, KeysCloserThanThreePointsAreHidden) {
  Curve_Gesture g;
  // 20 ms is 2 points at this zoom, so the first two keys crowd each other and neither is drawn.
  // The one at 5 s stands clear.
  ASSERT_NO_FATAL_FAILURE(g.open({::key(2 * SEC, 0.5f), ::key(2 * SEC + 20000000, 0.5f), ::key(5 * SEC, 0.8f)}));
  EXPECT_EQ(ui_block_by_id(&g.app->ui, curve_editor_key_id(g.panel_id(), g.channel, 0)), nullptr) << "2 points apart";
  EXPECT_EQ(ui_block_by_id(&g.app->ui, curve_editor_key_id(g.panel_id(), g.channel, 1)), nullptr);
  EXPECT_NE(ui_block_by_id(&g.app->ui, curve_editor_key_id(g.panel_id(), g.channel, 2)), nullptr);
}

TEST(CurveEditor, TheLeftGripPastTheRightEdgeMirrorsTheSelection) {
  Curve_Gesture g;
  std::vector<Keyframe> keys = {::key(2 * SEC, 0.2f), ::key(5 * SEC, 0.8f)};
  for (Keyframe& k : keys) k.selected = true;
  ASSERT_NO_FATAL_FAILURE(g.open(keys));
  // Keys that are selected when the editor opens must bring up the transform box without a further
  // click.
  ASSERT_TRUE(g.app->editor.curve_editor.transform.active);
  g.mark();
  Point grip = g.center(curve_editor_grip_id(g.panel_id(), 8));
  // the grip sits on the box, 6 points left of the first keyframe
  g.drag(grip, {grip + Point{20, 0}, grip + Point{406, 0}});
  const Keyframe_Array& a = g.effect->channels[g.channel].keyframes;
  ASSERT_EQ(a.count, 2);
  EXPECT_EQ(a.data[0].time_ns, 5 * SEC);
  EXPECT_EQ(a.data[0].value, 0.8f) << "the right keyframe keeps its place";
  EXPECT_EQ(a.data[1].time_ns, 6 * SEC) << "the left one lands on the grip's frame";
  EXPECT_EQ(a.data[1].value, 0.2f);
  g.expect_one_step("Keyframe selection scaled");
}

TEST(CurveEditor, ABoxOffTheCurveSelectsTheKeysInsideAndBringsTheTransformBox) {
  struct Case {
    const char* what;
    bool both;  // the box spans both keys' heights
    std::vector<bool> want;
  } cases[] = {{"around both keys", true, {true, true}}, {"around the first", false, {true, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Curve_Gesture g;
    ASSERT_NO_FATAL_FAILURE(g.open());
    g.mark();
    Point a = g.key_point(0), b = g.key_point(1);
    // right of the higher key the curve runs flat at its height: a press
    // level with the lower key, or halfway, is far from it
    float mid = (a[1] + b[1]) / 2;
    // The box is dragged from right to left. In the first case it reaches 5 points beyond both
    // keys in height; in the second it starts halfway between them, so the higher key stays
    // outside.
    Point from = {b[0] + 60, c.both ? a[1] + 5 : mid}, to = {a[0] - 20, c.both ? b[1] - 5 : a[1] + 5};
    g.move(from);
    g.press_right();
    g.move({from[0] - 20, from[1]});
    g.move(to);
    float r[4];
    // Must be read before the button is released, while the box is still being dragged.
    ASSERT_TRUE(g.rect(curve_editor_marquee_id(g.panel_id()), r)) << "the editor draws the box";
    // The pointer ends on the left, so the drawn rectangle's left edge is where the drag ended and
    // its right edge is where it began.
    EXPECT_NEAR(r[0], to[0], 1.0f);
    EXPECT_NEAR(r[0] + r[2], from[0], 1.0f);
    g.release_right();
    g.frame();
    EXPECT_EQ(g.keyframe(0).selected, c.want[0]);
    EXPECT_EQ(g.keyframe(1).selected, c.want[1]);
    EXPECT_EQ(g.app->editor.curve_editor.transform.active, c.both) << "a transform box needs two keys";
    // The drag uses the right button, and ending it must not also count as a right click that asks
    // for a menu.
    EXPECT_EQ(g.app->editor.context_menu.requested_kind, Context_Menu_Kind::none);
    g.expect_one_step("Keyframe box selection");
  }
}

TEST(CurveEditor, ARightClickOffTheCurveOpensTheEditorsMenu) {
  Curve_Gesture g;
  ASSERT_NO_FATAL_FAILURE(g.open());
  g.mark();
  Point a = g.key_point(0);
  // With no points to pass through, this is a press and release in one place.
  g.drag({a[0] + 100, a[1] - 80}, {}, true);
  EXPECT_EQ(g.app->editor.context_menu.requested_kind, Context_Menu_Kind::curve_area);
  EXPECT_EQ(g.app->project.history.current_step, g.current_before) << "the focus stays on the clip: no step";
}

TEST(CurveEditor, ADamagedChannelShowsTheHintOrStaysBounded) {
  Curve_Gesture g;
  float nan = std::numeric_limits<float>::quiet_NaN();
  // Two keys share one time and two values are NaN, so neither the fit nor the segment lengths can
  // be taken for granted.
  ASSERT_NO_FATAL_FAILURE(g.open({::key(2 * SEC, nan), ::key(2 * SEC, 0.5f), ::key(5 * SEC, nan)}));
  EXPECT_NE(ui_block_by_id(&g.app->ui, curve_editor_root_id(g.panel_id())), nullptr);
  EXPECT_TRUE(std::isfinite(g.state()->curve_view_min) && std::isfinite(g.state()->curve_view_max));
  // A stale channel falls back to the focused clip's first keyed channel;
  // without a selected clip, the hint.
  g.app->editor.curve_editor.channel = {g.clip->handle, g.effect->handle + (1ull << 32), 99};
  g.frame();
  EXPECT_EQ(g.app->editor.curve_editor.channel.channel_idx, g.channel);
  clip_selection_clear(g.doc());
  g.frame();
  EXPECT_EQ(g.app->editor.curve_editor.channel.clip, 0u);
}

TEST(CurveEditing, DefaultHandlesAreSixTenthsOfTheNeighbouringSpans) {
  std::vector<Keyframe> keys = {key(1 * SEC, 0), key(2 * SEC, 1), key(4 * SEC, 0)};
  Keyframe_Channel ch = channel_of(keys);
  // The key at 2 s has 1 s before it and 2 s after it, so its handles are 0.6 s and 1.2 s long.
  // The results are read from keys because the channel shares that storage.
  keyframe_default_handles(&ch, 1);
  EXPECT_EQ(keys[1].in_dt, -SEC * 6 / 10);
  EXPECT_EQ(keys[1].out_dt, SEC * 12 / 10);
  EXPECT_EQ(keys[1].preset, Keyframe_Preset::custom);
  keyframe_default_handles(&ch, 0);  // no keyframe before: the span after serves
  EXPECT_EQ(keys[0].in_dt, -SEC * 6 / 10);
  EXPECT_EQ(keys[0].out_dt, SEC * 6 / 10);
}

TEST(CurveEditor, AFlatChannelFitsAroundItsValue) {
  // The margin is half the magnitude but at least 1: 4 gives 2 to 6, 0.5 gives -0.5 to 1.5, and
  // -30 gives -45 to -15.
  for (float v : {4.0f, 0.5f, -30.0f}) {
    Curve_Gesture g;
    ASSERT_NO_FATAL_FAILURE(g.open({::key(2 * SEC, v), ::key(5 * SEC, v)}, "rotation"));
    float m = std::max(std::fabs(v) * 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(g.state()->curve_view_target_min, v - m) << v;
    EXPECT_FLOAT_EQ(g.state()->curve_view_target_max, v + m) << v;
  }
}

TEST(CurveEditor, AColourChannelShowsItsKeysByIndex) {
  Curve_Gesture g;
  ASSERT_NO_FATAL_FAILURE(g.open({}));
  // With opacity switched off, the new effect holds the clip's first keyed channels, which is
  // where the editor goes once its channel is cleared.
  g.effect->channels[g.channel].enabled = false;
  Effect_Add_Result added = effect_add(g.doc(), g.clip, make(effect_chroma_key), false);
  ASSERT_TRUE(added.ok);
  Effect* chroma = effect_get(g.doc(), added.handle);
  const Effect_Field* F = field_named(chroma, "key_color");
  for (int64_t j = 0; j < F->components; j++) {
    Keyframe_Channel* ch = &chroma->channels[F->channel + j];
    ch->enabled = ch->is_color = true;
    ch->coupled = false;
    // The values 0, 0.3 and 0.6 differ from the indices 0, 1 and 2, so the check on heights can
    // tell the two apart.
    for (int64_t k = 0; k < 3; k++) keyframe_array_insert(&ch->keyframes, k, ::key((k + 1) * SEC, 0.3f * (float)k));
  }
  g.app->editor.curve_editor.channel = {};
  g.ready();
  EXPECT_EQ(g.app->editor.curve_editor.channel.effect, chroma->handle);
  EXPECT_EQ(g.state()->curve_view_min, -1);
  EXPECT_EQ(g.state()->curve_view_max, 3);
  float r[4];
  ASSERT_TRUE(g.rect(curve_editor_root_id(g.panel_id()), r));
  for (int64_t k = 0; k < 3; k++) {
    Point p = g.center(curve_editor_key_id(g.panel_id(), F->channel, k));
    // The view runs from -1 to 3, four units in all. Index 0 is one unit above the bottom and so
    // lies at 3/4 of the height from the top.
    EXPECT_NEAR(p[1] - r[1], r[3] * (1 - ((float)k + 1) / 4), 0.5) << "keyframe " << k << " at height " << k;
  }
}

TEST(CurveEditor, TheIgnoreLinksHoldDeletesThePressedKey) {
  Curve_Gesture g;
  ASSERT_NO_FATAL_FAILURE(g.open());
  g.mark();
  Point p = g.key_point(1);
  g.move(p);
  // Alt goes down before the press, and the pointer does not move between press and release, so
  // this is a click and not a drag.
  g.key(Key::l_alt, true);
  g.press();
  g.release();
  g.key(Key::l_alt, false);
  g.frame();
  ASSERT_EQ(g.effect->channels[g.channel].keyframes.count, 1);
  EXPECT_EQ(g.keyframe(0).time_ns, 2 * SEC);
  g.expect_one_step("Removed keyframe from effect channel");
}

TEST(CurveEditor, ADoubleClickOnTheCurveAddsAKey) {
  Curve_Gesture g;
  ASSERT_NO_FATAL_FAILURE(g.open());
  g.mark();
  Point a = g.key_point(0), b = g.key_point(1);
  Point mid = {a[0] + 100, a[1] + (b[1] - a[1]) / 3};  // 3 s, a third of the way up
  g.move(mid);
  Platform_Event e = core_key_event(0x7100, Key::mouse_l, true);
  // The flag alone makes this a double click: no first click is sent, so the step checked below
  // comes from this press.
  e.message.key_pressed.double_click = true;
  g.frame({e});
  g.release();
  g.frame();
  const Keyframe_Array& k = g.effect->channels[g.channel].keyframes;
  ASSERT_EQ(k.count, 3);
  EXPECT_EQ(k.data[1].time_ns, 3 * SEC);
  EXPECT_NEAR(k.data[1].value, 0.4f, 1e-4) << "on the curve";
  EXPECT_TRUE(k.data[1].selected);
  g.expect_one_step("Added keyframe to effect channel");
}

TEST(CurveEditor, ThePlayheadAndTheViewEdgesReadTheCurve) {
  Curve_Gesture g;
  ASSERT_NO_FATAL_FAILURE(g.open());
  // 3.5 s is midway between the keys at 2 s and 5 s, where the value is 0.5.
  g.doc()->playhead.store(3500000000);
  g.frame();
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < g.app->ui.blocks_previous.count; i++) {
    const UI_Block& b = g.app->ui.blocks_previous.data[i];
    // The text is copied by its stored length instead of relying on a terminating zero.
    if (b.text_length > 0) texts.emplace_back(b.text, (size_t)b.text_length);
  }
  auto has = [&](const char* t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  EXPECT_TRUE(has("0.50")) << "halfway between 0.2 and 0.8";
  EXPECT_TRUE(has("0.20")) << "the left edge holds the first value";
}

// The ghost's press adds the key on the curve and goes on as its drag: the
// add is one undo step and a move a second one. A double-click adds without
// a drag.
TEST(CurveEditor, TheAddHoldGhostAddsAKeyAndDragsItAtOnce) {
  const std::string added = "Added keyframe to effect channel", moved = "Keyframe(s) moved";
  struct Case {
    const char* what;
    bool double_click;
    std::vector<Point> through;  // pointer travel from the press
    int64_t other_ns;            // a third key on the curve (0 none)
    int64_t want_ns;
    float rise;     // points the new key's value rises
    int64_t index;  // the new key's index at the end
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"pressed and released", false, {}, 0, 3 * SEC, 0, 1, {added}},
      {"dragged up", false, {{0, -6}, {0, -40}}, 0, 3 * SEC, 40, 1, {added, moved}},
      {"dragged 30 right and up", false, {{10, -10}, {30, -30}}, 0, 3300 * MS, 30, 1, {added, moved}},
      {"dragged across another key", false, {{10, 0}, {30, 0}}, 3200 * MS, 3300 * MS, 0, 2, {added, moved}},
      {"double-clicked, then moved", true, {{10, -10}, {30, -30}}, 0, 3 * SEC, 0, 1, {added}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Curve_Gesture g;
    std::vector<Keyframe> keys = {::key(2 * SEC, 0.2f), ::key(5 * SEC, 0.8f)};
    // on the straight line between the two: the curve keeps its shape
    if (c.other_ns) keys.insert(keys.begin() + 1, ::key(c.other_ns, 0.2f + 0.6f * (float)(c.other_ns - 2 * SEC) / (3 * SEC)));
    ASSERT_NO_FATAL_FAILURE(g.open(keys));
    int64_t count = (int64_t)keys.size() + 1;
    // count already includes the key to be added, so count - 2 is the last key present before the
    // press.
    Point a = g.key_point(0), b = g.key_point(count - 2);
    float per_unit = (a[1] - b[1]) / 0.6f;  // points per value unit
    // The value 0.4 is 0.2 above the first key, and a higher value means a smaller y.
    Point on = {a[0] + 100, a[1] - 0.2f * per_unit};  // 3 s, 0.4 on the curve
    g.mark();
    g.move(on);
    if (c.double_click) {
      Platform_Event e = core_key_event(0x7100, Key::mouse_l, true);
      e.message.key_pressed.double_click = true;
      g.frame({e});
    } else {
      g.key(Key::l_shift, true);
      // The ghost appears only once a frame has run with shift held, and its block is looked up
      // right after.
      g.frame();
      Point ghost = g.center(curve_editor_ghost_id(g.panel_id()));
      EXPECT_NEAR(ghost[0], on[0], 0.5);
      EXPECT_NEAR(ghost[1], on[1], 1);
      g.press();
      g.key(Key::l_shift, false);  // shift would lock an axis
    }
    // Each point is measured from where the press was made, not from the previous point.
    for (Point p : c.through) g.move(on + p);
    g.release();
    g.frame();
    const Keyframe_Array& k = g.effect->channels[g.channel].keyframes;
    ASSERT_EQ(k.count, count);
    // A rise of 40 points is turned back into a value through per_unit, so the expected value
    // holds whatever the height of the editor is.
    g.expect_focused_key(k, c.index, (double)c.want_ns, 1e3, 0.4f + c.rise / per_unit, 2e-3f);
    if (c.steps.size() == 2) {
      history_undo(&g.app->project);
      ASSERT_EQ(k.count, count);
      // Index 1 is right for each case with two steps: before its move the key is at 3 s, even
      // where it later crosses the key at 3.2 s and ends at index 2.
      EXPECT_EQ(k.data[1].time_ns, 3 * SEC) << "one undo leaves the key where it was added";
      EXPECT_NEAR(k.data[1].value, 0.4f, 1e-4);
      // The move is put back before the steps are compared, so the history is again where the
      // gesture left it.
      history_redo(&g.app->project);
    }
    g.expect_steps(c.steps);
  }
}

TEST(CurveEditor, NoFrameGridWithoutAFrameRate) {
  Curve_Gesture g;
  ASSERT_NO_FATAL_FAILURE(g.open());
  auto thin_blocks = [&] {
    int n = 0;
    const UI_Block* root = ui_block_by_id(&g.app->ui, curve_editor_root_id(g.panel_id()));
    // -1 can't be mistaken for a count, so a missing editor fails the checks below instead of
    // passing for an empty grid.
    if (!root) return -1;
    for (uint32_t c = root->first; c; c = g.app->ui.blocks_previous.data[c].next) {
      const UI_Block& b = g.app->ui.blocks_previous.data[c];
      // Counts the editor's direct children that are one point wide and have no id, which takes in
      // the frame lines as well as the clip's edges.
      if (b.final_size[0] == 1 && b.id == 0) n++;
    }
    return n;
  };
  g.state()->target_zoom = 1000;  // 33 points a frame at 30 fps
  g.ready();
  int with_rate = thin_blocks();
  // With a timebase of 0 there is no frame length to space a grid by, so the frame lines must go
  // while the clip's edges stay.
  g.doc()->sequence_timebase = 0;
  g.ready();
  int without = thin_blocks();
  EXPECT_EQ(without, 2) << "only the clip's two edges";
  EXPECT_GT(with_rate, without + 10);
}

}  // namespace
