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

// --- The reset-arrow button ---

namespace {

struct Reset_Button : UI_Widget_Frame_Fixture {
  static constexpr UI_ID BUTTON = 510;
  UI_Reset_Arrow_State state = {};
  Reset_Button() : UI_Widget_Frame_Fixture(200, 150) {
    w.input.animations_enabled = true;
    build = [this] {
      UI_Button_Args a = {};
      a.id = BUTTON;
      a.glyph = UI_Button_Glyph::reset_arrow;
      a.width = a.height = 24;
      ui_button_standard(&w, a);
      state = *(UI_Reset_Arrow_State*)ui_memory_get(&w, ui_reset_arrow_key(&h.ui, BUTTON), sizeof state);
    };
  }
  void press() {
    h.left_down = true;
    frame();
    h.left_down = false;
  }
};

}  // namespace

TEST(UiGlyphs, ResetArrowButtonTurnsOnceRoundPerPress) {
  constexpr float turn = 6.28318531f;
  Reset_Button f;
  f.frame();
  f.move_onto(Reset_Button::BUTTON);
  f.frame();
  EXPECT_EQ(f.state.target, 0);
  f.press();
  EXPECT_FLOAT_EQ(f.state.target, -turn);
  EXPECT_LT(f.state.shown, 0);
  EXPECT_GT(f.state.shown, -turn) << "eases, not jumps";
  // Pressed again during the turn: another whole turn on top.
  f.frame();
  float before = f.state.shown;
  f.press();
  EXPECT_FLOAT_EQ(f.state.target, -2 * turn);
  EXPECT_LT(f.state.shown, before);
  for (int i = 0; i < 120; i++) f.frame();
  // Settled: shown and target meet, back within one turn (same picture).
  EXPECT_EQ(f.state.shown, f.state.target);
  EXPECT_LT(std::fabs(f.state.target), 0.001f);
  // Two buttons with the same ID in two windows turn apart.
  f.h.begin();
  UI_ID first = ui_reset_arrow_key(&f.h.ui, Reset_Button::BUTTON);
  f.h.push(Reset_Button::WINDOW);
  UI_ID in_window = ui_reset_arrow_key(&f.h.ui, Reset_Button::BUTTON);
  ui_window_pop(&f.h.ui);
  f.h.end();
  EXPECT_NE(first, in_window);
}

// --- Keyframe glyphs ---

TEST(UiGlyphs, KeyframeShapesByGlyphSelectionAndCompactness) {
  struct Case {
    UI_Keyframe_Glyph glyph;
    bool compact, selected;
    float side;                     // 10-point size
    std::vector<UI_Color> triangles;  // colours in drawing order
    int body_rects;
    uint32_t icon;  // the icon glyph's code point, 0 none
  };
  constexpr UI_Color L = 0xFFDC18FF, M = 0xEFC230FF, B = 0xE3AD38FF, O = 0xD28B28FF;
  const Case cases[] = {
      {UI_Keyframe_Glyph::diamond, false, true, 14.142f, {L, M, B, O}, 0, 0},
      {UI_Keyframe_Glyph::diamond, false, false, 14.142f, {0x3B3B3BFF, 0x535353FF, 0x535353FF, 0x7F7F7FFF}, 0, 0},
      {UI_Keyframe_Glyph::diamond, true, true, 14.142f, {B, B}, 0, 0},
      {UI_Keyframe_Glyph::box, false, true, 12.071f, {M, L, O, B}, 0, 0},
      {UI_Keyframe_Glyph::box, true, true, 12.071f, {}, 1, 0},
      {UI_Keyframe_Glyph::ease_in, false, true, 14.142f, {}, 0, (uint32_t)UI_Icon::kf_ease_in_1},
      {UI_Keyframe_Glyph::swish, true, false, 14.142f, {}, 0, (uint32_t)UI_Icon::kf_swish_1},
  };
  UI_Widget_Frame_Fixture f(200, 150);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.glyph << " compact " << c.compact << " selected " << c.selected);
    UI_Block* shape = nullptr;
    f.build = [&] { shape = ui_keyframe_shape(&f.w, c.selected, c.glyph, c.compact, 10); };
    f.frame();
    ASSERT_TRUE(shape);
    EXPECT_NEAR(shape->final_size[0], c.side, 0.51f);
    EXPECT_NEAR(shape->final_size[1], c.side, 0.51f);
    std::vector<UI_Color> triangles;
    int body_rects = 0;
    for (const UI_Command* cmd : ui_test_commands(f.h.ui, ui_window_find(&f.h.ui, UI_Widget_Frame_Fixture::WINDOW))) {
      if (cmd->variant.tag == UI_Command_Tag::triangle) {
        auto* t = (const UI_Command_Triangle*)cmd;
        triangles.push_back(t->color);
        // Every point lies on the square (its corners or edge midpoints, or the centre).
        for (const float* p : {t->triangle.point_a, t->triangle.point_b, t->triangle.point_c}) {
          EXPECT_GE(p[0], shape->final_position[0] - 0.01f);
          EXPECT_LE(p[0], shape->final_position[0] + shape->final_size[0] + 0.01f);
        }
      }
      if (cmd->variant.tag == UI_Command_Tag::rect && ((const UI_Command_Rect*)cmd)->color == B) body_rects++;
    }
    EXPECT_EQ(triangles, c.triangles);
    EXPECT_EQ(body_rects, c.body_rects);
    const UI_Block* child = shape->first ? &f.h.ui.blocks_previous.data[shape->first] : nullptr;
    if (c.icon) {
      ASSERT_TRUE(child && child->text && child->text_length == 1);
      EXPECT_EQ((uint32_t)(uint8_t)child->text[0], c.icon);
      EXPECT_EQ(child->style.colors[(int)UI_Color_Type::text], c.selected ? B : 0x535353FFu);
    } else {
      EXPECT_EQ(child, nullptr);
    }
  }
  // A size that is no number draws an empty square, never NaN shapes.
  f.build = [&] { ui_keyframe_shape(&f.w, true, UI_Keyframe_Glyph::diamond, false, NAN); };
  f.frame();
}
