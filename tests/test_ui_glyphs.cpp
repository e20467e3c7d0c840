// Glyphs drawn from free shapes: the reset arrow's ring arc and head as the
// frame end writes them.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/ui/widgets/widgets.h"
#include "tests/ui_widget_frame.h"

namespace {

constexpr UI_ID SQUARE = 500;
constexpr UI_Color ARROW = 0x33CC66FF;

// The arrow in a 40 x 40 pixel square at (20, 30) of the window.
struct Arrow : UI_Widget_Frame_Fixture {
  float angle = 0;
  float square[2] = {};  // the square's top-left, last frame
  std::vector<UI_Command_Ring> rings;
  std::vector<UI_Command_Triangle> triangles;

  Arrow() : UI_Widget_Frame_Fixture(200, 150) {
    build = [this] {
      UI_Block_Layout l = ui_test_layout(ui_test_px(40), ui_test_px(40));
      l.position[0] = {UI_Position_Type::pixel_offset, 20, false};
      l.position[1] = {UI_Position_Type::pixel_offset, 30, false};
      ui_test_block(&h.ui, SQUARE, l, [this] { ui_draw_reset_arrow(&w, ARROW, 40, angle); });
    };
  }
  void draw(float a) {
    angle = a;
    frame();
    UI_Block* b = block(SQUARE);
    ASSERT_TRUE(b);
    square[0] = b->final_position[0], square[1] = b->final_position[1];
    rings.clear();
    triangles.clear();
    for (const UI_Command* c : ui_test_commands(h.ui, ui_window_find(&h.ui, WINDOW))) {
      if (c->variant.tag == UI_Command_Tag::ring) rings.push_back(*(const UI_Command_Ring*)c);
      if (c->variant.tag == UI_Command_Tag::triangle) triangles.push_back(*(const UI_Command_Triangle*)c);
    }
  }
};

}  // namespace

// Size 40: radius 10, thickness 0.8; the arc runs three quarters round from
// the head; the head's points are relative to the square's top-left.
TEST(UiGlyphs, ResetArrowArcAndHead) {
  constexpr float pi = 3.14159265358979f, r = 7.0710678f;
  struct Case {
    const char* name;
    float angle;
    float offset_a[2], offset_b[2];
    float head[3][2];
  };
  const Case cases[] = {
      {"angle 0: the head at the upper left", 0, {-r, -r}, {-r, r},
       {{16.3230f, 9.5348f}, {10.6662f, 8.9691f}, {17.4544f, 15.7574f}}},
      {"a quarter turn: the head at the upper right", pi / 2, {r, -r}, {-r, -r},
       {{30.4652f, 16.3230f}, {31.0309f, 10.6662f}, {24.2426f, 17.4544f}}},
  };
  Arrow f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.draw(c.angle);
    EXPECT_EQ(f.square[0], 20);
    EXPECT_EQ(f.square[1], 30);
    ASSERT_EQ(f.rings.size(), 1u);
    ASSERT_EQ(f.triangles.size(), 1u);
    const UI_Command_Ring& ring = f.rings[0];
    EXPECT_FLOAT_EQ(ring.ring.center[0], 40);
    EXPECT_FLOAT_EQ(ring.ring.center[1], 50);
    EXPECT_FLOAT_EQ(ring.ring.radius, 10);
    EXPECT_NEAR(ring.ring.thickness, 0.8f, 1e-5f);
    for (int i = 0; i < 2; i++) {
      EXPECT_NEAR(ring.ring.offset_a[i], c.offset_a[i], 1e-4f) << i;
      EXPECT_NEAR(ring.ring.offset_b[i], c.offset_b[i], 1e-4f) << i;
    }
    EXPECT_EQ(ring.color, ARROW);
    const UI_Command_Triangle& head = f.triangles[0];
    const float* points[3] = {head.triangle.point_a, head.triangle.point_b, head.triangle.point_c};
    for (int p = 0; p < 3; p++) {
      EXPECT_NEAR(points[p][0] - f.square[0], c.head[p][0], 1e-3f) << "point " << p;
      EXPECT_NEAR(points[p][1] - f.square[1], c.head[p][1], 1e-3f) << "point " << p;
    }
    EXPECT_EQ(head.color, ARROW);
  }
}

// The shapes' layers cover the square without taking room in its layout:
// a block after the arrow still starts at the square's top-left.
TEST(UiGlyphs, ResetArrowLayersOverlapTheSquare) {
  Arrow f;
  constexpr UI_ID AFTER = 501;
  f.build = [&] {
    UI_Block_Layout l = ui_test_layout(ui_test_px(40), ui_test_px(40));
    ui_test_block(&f.h.ui, SQUARE, l, [&] {
      ui_draw_reset_arrow(&f.w, ARROW, 40, 0);
      ui_test_block(&f.h.ui, AFTER, ui_test_layout(ui_test_px(5), ui_test_px(5)));
    });
  };
  f.frame();
  UI_Block* square = f.block(SQUARE);
  UI_Block* after = f.block(AFTER);
  ASSERT_TRUE(square && after);
  EXPECT_EQ(after->final_position[0], square->final_position[0]);
  EXPECT_EQ(after->final_position[1], square->final_position[1]);
  // A non-finite angle or size draws a finite arrow, never NaN shapes.
  f.build = [&] {
    ui_test_block(&f.h.ui, SQUARE, ui_test_layout(ui_test_px(40), ui_test_px(40)),
                  [&] { ui_draw_reset_arrow(&f.w, ARROW, NAN, INFINITY); });
  };
  f.frame();
  for (const UI_Command* c : ui_test_commands(f.h.ui, ui_window_find(&f.h.ui, Arrow::WINDOW))) {
    if (c->variant.tag != UI_Command_Tag::triangle) continue;
    auto* t = (const UI_Command_Triangle*)c;
    for (float v : {t->triangle.point_a[0], t->triangle.point_a[1], t->triangle.point_b[0], t->triangle.point_c[1]})
      EXPECT_TRUE(std::isfinite(v));
  }
}
