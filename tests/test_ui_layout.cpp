// The layouter: shares, fills, limits, rounding, alignment, animation and
// clipping, read back from last frame's blocks.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui_harness.h"

namespace {

// Builds small block trees in a simulated window, runs frames and compares the sizes, positions,
// colours and clip rectangles with numbers worked out by hand. Layout_Test keeps one harness for a
// whole test, and get() looks a block up by id once the frame is over. Blocks are matched by id
// from one frame to the next, which the easing tests depend on: one frame sets the start, the next
// one the target. Tables whose rows need their own dpi or a clean start make a new harness per
// row. The half-float type that carries the half-lives is checked at the end.
constexpr uint64_t MAIN = 101;

struct Layout_Test : ::testing::Test {
  UI_Harness h;
  float dpi = 1;
  void frame(const std::function<void()>& build, double dt = 1.0 / 60) {
    // The window is made on the first frame, so a test sets dpi before that; a later change would
    // not reach it.
    if (h.windows.empty()) h.add_window(1, MAIN, 1000, 1000, dpi);
    h.frame(
        [&] {
          h.push(1);
          build();
          ui_window_pop(&h.ui);
        },
        dt);
  }
  // A missing block records a failure and yields an empty block, so the checks that follow compare
  // zeros instead of reading through null.
  const UI_Block& get(UI_ID id) {
    const UI_Block* b = ui_block_by_id(&h.ui, id);
    EXPECT_NE(b, nullptr) << id;
    static const UI_Block none = {};
    return b ? *b : none;
  }
};

// A horizontal parent of the given inner width (pixels) holding `children`.
UI_Block_Layout parent_of_width(float width, float margin = 0) {
  // The margin is added on both sides: an inner width of 100 with margin 5 makes a block 110 wide
  // and 60 high, with 50 left inside.
  UI_Block_Layout l = ui_test_layout(ui_test_px(width + 2 * margin), ui_test_px(50 + 2 * margin));
  l.margin[0] = l.margin[1] = margin;
  return l;
}

TEST_F(Layout_Test, SharesAlongTheParentNeitherGapNorOverlap) {
  struct Case {
    const char* what;
    float inner;
    std::vector<UI_Size> children;
    // The sizes add up to the inner width. Thirds of 100 are 33.3 each, and the last takes 34; two
    // fills share 101 - 40 = 61 as 30 and 31; halves of 7 become 3 and 4. A fill beside a child
    // that is already too wide gets 0, not -10.
    std::vector<float> sizes;
  } cases[] = {
      {"three thirds of 100", 100, {ui_test_fraction(1 / 3.0f), ui_test_fraction(1 / 3.0f), ui_test_fraction(1 / 3.0f)}, {33, 33, 34}},
      {"two fills beside 40 in 101", 101, {ui_test_fill(), ui_test_px(40), ui_test_fill()}, {30, 40, 31}},
      {"fills share what is left, never below 0", 30, {ui_test_px(40), ui_test_fill()}, {40, 0}},
      {"halves of an odd width", 7, {ui_test_fraction(0.5f), ui_test_fraction(0.5f)}, {3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frame([&] {
      ui_test_block(&h.ui, 100, parent_of_width(c.inner, 5), [&] {
        for (size_t i = 0; i < c.children.size(); i++) {
          ui_test_block(&h.ui, 200 + (UI_ID)i, ui_test_layout(c.children[i], ui_test_fill()));
        }
      });
    });
    // Starts at the inner edge and then adds each size, so a gap or an overlap shows up as a wrong
    // position.
    float x = get(100).final_position[0] + 5;
    for (size_t i = 0; i < c.sizes.size(); i++) {
      const UI_Block& b = get(200 + (UI_ID)i);
      EXPECT_EQ(b.final_size[0], c.sizes[i]) << i;
      EXPECT_EQ(b.final_position[0], x) << i;
      EXPECT_EQ(b.final_size[1], 50) << "a fill across the direction takes the whole inner extent";
      x += b.final_size[0];
    }
  }
}

TEST_F(Layout_Test, PixelsRoundTiesToEvenAndLimitsScaleWithDpi) {
  struct Case {
    float dpi;
    // In the rows the fields after the type are the value, the minimum, the maximum and a flag
    // that keeps the fraction, as with 10.4. Limits are multiplied by the dpi: a maximum of 50
    // gives 100 at 2, and a minimum of 300 gives 600 although the parent is 400 wide.
    UI_Size size;
    float expected;
  } cases[] = {
      {1, ui_test_px(10.4f), 10},
      {1, ui_test_px(10.5f), 10},
      {1, ui_test_px(11.5f), 12},
      {1, {UI_Size_Type::pixels, 10.4f, 0, 0, true}, 10.4f},
      {2, ui_test_px(10.25f), 20},  // 20.5 to even
      {1, {UI_Size_Type::fill, 0, 0, 50, false}, 50},
      {2, {UI_Size_Type::fill, 0, 0, 50, false}, 100},
      {2, {UI_Size_Type::fill, 0, 300, 50, false}, 600},  // the minimum wins
      {1, {UI_Size_Type::pixels, 500, 0, 50, false}, 500},  // no limits on pixels
  };
  for (const Case& c : cases) {
    // A new harness per row, because the dpi belongs to the window and an old block 200 must not
    // carry over.
    UI_Harness fresh;
    fresh.add_window(1, MAIN, 1000, 1000, c.dpi);
    auto build = [&] {
      fresh.push(1);
      ui_test_block(&fresh.ui, 100, ui_test_layout(ui_test_px(200), ui_test_px(50)), [&] {
        ui_test_block(&fresh.ui, 200, ui_test_layout(c.size, ui_test_fill()));
      });
      ui_window_pop(&fresh.ui);
    };
    fresh.frame(build);
    // The second frame is the one that counts: the rows with a dpi of 2 get their scale only then.
    fresh.frame(build);
    const UI_Block* b = ui_block_by_id(&fresh.ui, 200);
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(b->final_size[0], c.expected) << "dpi " << c.dpi << " value " << c.size.value;
  }
}

TEST_F(Layout_Test, AChildrenSizedBlockWrapsItsChildAndMargin) {
  frame([&] {
    UI_Block_Layout l = ui_test_layout(ui_test_children(), ui_test_children());
    l.margin[0] = l.margin[1] = 4;
    ui_test_block(&h.ui, 100, l, [&] { ui_test_block(&h.ui, 200, ui_test_layout(ui_test_px(20), ui_test_px(10))); });
    // A children-sized block with no children stays 0.
    ui_test_block(&h.ui, 101, ui_test_layout(ui_test_children(), ui_test_px(5)));
  });
  // 20 + 2 x 4 across and 10 + 2 x 4 down.
  EXPECT_EQ(get(100).final_size[0], 28);
  EXPECT_EQ(get(100).final_size[1], 18);
  EXPECT_EQ(get(200).final_position[0] - get(100).final_position[0], 4);
  EXPECT_EQ(get(200).final_position[1] - get(100).final_position[1], 4);
  EXPECT_EQ(get(101).final_size[0], 0);
}

TEST_F(Layout_Test, CentredRunsTruncateAndCentredChildrenFloor) {
  struct Case {
    UI_Align main_align, cross_align;
    float child_width, child_height;
    // The inner extent is 106 - 2 x 3 = 100. Centring 51 leaves 24.5, which becomes 24 both ways.
    // Centring 151 across the direction gives -25.5, where floor makes -26 and truncation would
    // make -25. At the end the offsets are 100 - 51 = 49 and 100 - 20 = 80.
    float x, y;  // relative to the parent, margin 3 included
  } cases[] = {
      {UI_Align::center, UI_Align::center, 51, 51, 3 + 24, 3 + 24},
      {UI_Align::center, UI_Align::center, 51, 151, 3 + 24, 3 - 26},
      {UI_Align::end, UI_Align::end, 51, 20, 3 + 49, 3 + 80},
      {UI_Align::begin, UI_Align::begin, 51, 20, 3, 3},
  };
  for (const Case& c : cases) {
    frame([&] {
      UI_Block_Layout l = ui_test_layout(ui_test_px(106), ui_test_px(106));
      l.margin[0] = l.margin[1] = 3;
      l.align[0] = c.main_align;
      l.align[1] = c.cross_align;
      ui_test_block(&h.ui, 100, l, [&] {
        ui_test_block(&h.ui, 200, ui_test_layout(ui_test_px(c.child_width), ui_test_px(c.child_height)));
      });
    });
    EXPECT_EQ(get(200).final_position[0] - get(100).final_position[0], c.x) << c.child_width << "x" << c.child_height;
    EXPECT_EQ(get(200).final_position[1] - get(100).final_position[1], c.y) << c.child_width << "x" << c.child_height;
  }
}

TEST_F(Layout_Test, PositionsByType) {
  // Set before the first frame, which creates the window with it.
  dpi = 2;
  auto build = [&] {
    UI_Block_Layout parent = ui_test_layout(ui_test_px(100), ui_test_px(100));
    parent.position[0] = {UI_Position_Type::absolute, 10, false};
    parent.margin[0] = parent.margin[1] = 1;
    ui_test_block(&h.ui, 100, parent, [&] {
      UI_Block_Layout l = ui_test_layout(ui_test_px(5), ui_test_px(5));
      l.position[0] = {UI_Position_Type::pixel_offset, 3, false};
      l.position_offset[1] = 0.25f;
      ui_test_block(&h.ui, 200, l);
      // The same layout is reused, so the vertical offset of 0.25 stays in force for the two
      // blocks that follow.
      l.position[0] = {UI_Position_Type::fraction_of_parent, 0.333f, false};
      ui_test_block(&h.ui, 201, l);
      l.position[0] = {UI_Position_Type::absolute, 7, false};
      ui_test_block(&h.ui, 202, l);
    });
  };
  frame(build);
  frame(build);  // the window's scale arrives with the second frame
  EXPECT_EQ(get(100).final_position[0], 20);
  EXPECT_EQ(get(200).final_position[0], 20 + 2 + 6) << "parent, its margin, then the offset";
  EXPECT_EQ(get(200).final_position[1], 2 + 0.5f) << "position_offset is added unrounded";
  // The fraction is taken of the parent's full 200 pixels and counted from its edge; the margin of
  // 2 is not added here.
  EXPECT_EQ(get(201).final_position[0], 20 + 66) << "0.333 of 200 truncated";
  EXPECT_EQ(get(202).final_position[0], 14) << "absolute ignores the parent";
}

TEST_F(Layout_Test, AnimatedSizesEaseAndSnap) {
  struct Case {
    float from, to;
    float half_life;
    double dt;
    float expected, tolerance;
  } cases[] = {
      {100, 200, 0.1f, 0.1, 150, 0.5f},        // half of the distance in one half-life
      {100, 100.4f, 1.0f, 1.0 / 60, 100.4f, 0},  // within half a pixel: the target at once
      {100, 200, 0.0f, 1.0 / 60, 200, 0},        // no half-life: no easing
  };
  for (const Case& c : cases) {
    UI_Harness fresh;
    fresh.add_window(1, MAIN, 1000, 1000);
    auto build = [&](float width) {
      fresh.push(1);
      // The last field keeps the fraction, so that 100.4 and the values on the way can be told
      // from rounded ones.
      UI_Block* b = ui_test_block(&fresh.ui, 200, ui_test_layout({UI_Size_Type::pixels, width, 0, 0, true}, ui_test_px(10)));
      b->style.animation_flags = ui_animate_size_x;
      b->style.animation_alphas[ui_alpha_size] = (UI_Half)c.half_life;
      ui_window_pop(&fresh.ui);
    };
    // The first frame gives the block its starting size; without it there would be nothing to ease
    // from.
    fresh.frame([&] { build(c.from); });
    fresh.frame([&] { build(c.to); }, c.dt);
    EXPECT_NEAR(ui_block_by_id(&fresh.ui, 200)->final_size[0], c.expected, c.tolerance) << c.from << " to " << c.to;
  }
  EXPECT_NEAR(ui_animation_factor(0.1, 0.1f), 0.5f, 0.002f);
}

TEST_F(Layout_Test, AChildMovesWithItsParentAndOnlyItsOwnMoveEases) {
  auto build = [&](float parent_x, float child_offset) {
    UI_Block_Layout p = ui_test_layout(ui_test_px(100), ui_test_px(100));
    p.position[0] = {UI_Position_Type::absolute, parent_x, false};
    ui_test_block(&h.ui, 100, p, [&] {
      UI_Block_Layout l = ui_test_layout(ui_test_px(10), ui_test_px(10));
      l.position[0] = {UI_Position_Type::pixel_offset, child_offset, false};
      UI_Block* b = ui_test_block(&h.ui, 200, l);
      b->style.animation_flags = ui_animate_position;
      b->style.animation_alphas[ui_alpha_position] = (UI_Half)0.1f;
    });
  };
  frame([&] { build(0, 0); });
  // The child's own offset is still 0, so only the parent moves, and the child must follow the
  // whole 300 at once.
  frame([&] { build(300, 0); }, 0.1);
  EXPECT_EQ(get(200).final_position[0], 300) << "the parent's move is not eased";
  frame([&] { build(300, 40); }, 0.1);
  // The offset goes from 0 to 40 in one half-life, so half of it, 20, is added to the parent's
  // 300.
  EXPECT_NEAR(get(200).final_position[0], 320, 0.5f);
}

TEST_F(Layout_Test, ColoursEasePerChannelAndTruncate) {
  auto build = [&](UI_Color fill) {
    UI_Block* b = ui_test_block(&h.ui, 200, ui_test_layout(ui_test_px(10), ui_test_px(10)));
    b->style.colors[(int)UI_Color_Type::fill] = fill;
    b->style.colors[(int)UI_Color_Type::frame] = fill;  // not animated
    b->style.animation_flags = ui_animate_color;
    b->style.animation_alphas[ui_alpha_color] = (UI_Half)0.1f;
  };
  frame([&] { build(0x000000FFu); });
  frame([&] { build(0xC8C801FFu); }, 0.1);
  // Red and green head from 0 to 0xC8 = 200 and stand at 100 after one half-life.
  UI_Color c = get(200).style.colors[(int)UI_Color_Type::fill];
  EXPECT_EQ(c >> 24, 100u);
  EXPECT_EQ((c >> 8) & 0xffu, 1u) << "within one unit: snapped";
  EXPECT_EQ(c & 0xffu, 0xffu);
  EXPECT_EQ(get(200).style.colors[(int)UI_Color_Type::frame], 0xC8C801FFu);

  // Steps below one unit still move a channel a unit a frame, up as well as
  // down, so that a colour reaches its target instead of stopping short.
  for (UI_Color from : {0x434343FFu, 0x494949FFu}) {
    // Each of these frames lasts 10 seconds, a hundred half-lives, so the colour left by the
    // earlier steps is gone.
    for (int i = 0; i < 3; i++) frame([&] { build(from); }, 10.0);  // settled there
    // Both starts are three units from 0x46, one below and one above. A frame of 1/600 s covers
    // about 1% of the way, far less than a unit, so the least step of one unit is what brings the
    // colour home within four frames.
    for (int i = 0; i < 4; i++) frame([&] { build(0x464646FFu); }, 1.0 / 600);
    EXPECT_EQ(get(200).style.colors[(int)UI_Color_Type::fill], 0x464646FFu) << std::hex << from;
  }
}

TEST_F(Layout_Test, ClippingByParentsAndItsReset) {
  frame([&] {
    UI_Block_Layout panel = ui_test_layout(ui_test_px(100), ui_test_px(100), ui_block_clip_children);
    panel.position[0] = {UI_Position_Type::absolute, 50, false};
    ui_test_block(&h.ui, 100, panel, [&] {
      ui_test_block(&h.ui, 200, ui_test_layout(ui_test_px(300), ui_test_px(300)));
      ui_test_block(&h.ui, 201, ui_test_layout(ui_test_px(300), ui_test_px(300), ui_block_reset_clip_by_parents));
      // A block of no size that clips its children leaves block 203 an empty clip rectangle.
      ui_test_block(&h.ui, 202, ui_test_layout(ui_test_px(0), ui_test_px(0), ui_block_clip_children), [&] {
        ui_test_block(&h.ui, 203, ui_test_layout(ui_test_px(10), ui_test_px(10)));
      });
    });
  });
  const UI_Clip_Rect& clipped = get(200).clip_rect;
  // The panel spans 50 to 150, and the child of 300 is cut to that.
  EXPECT_EQ(clipped.min[0], 50);
  EXPECT_EQ(clipped.max[0], 150);
  const UI_Clip_Rect& reset = get(201).clip_rect;
  EXPECT_EQ(reset.min[0], 0);
  EXPECT_EQ(reset.max[0], 1000) << "only the window clips it";
  const UI_Clip_Rect& empty = get(203).clip_rect;
  EXPECT_EQ(empty.max[0], empty.min[0]) << "an empty intersection stays empty, never inverted";
}

TEST_F(Layout_Test, MeasuringFirstThenLayingOutGivesTheSameSizes) {
  h.add_window(1, MAIN, 1000, 1000);
  // The frame is opened and closed by hand because the layouter has to be called between building
  // the blocks and the end of the frame.
  h.begin();
  h.push(1);
  UI_Block_Layout l = ui_test_layout(ui_test_children(), ui_test_children());
  l.margin[0] = 2;
  UI_Block* popup = ui_test_block(&h.ui, 100, l, [&] {
    ui_test_block(&h.ui, 200, ui_test_layout(ui_test_px(30), ui_test_px(10)));
    ui_test_block(&h.ui, 201, ui_test_layout(ui_test_px(12), ui_test_px(14)));
  });
  ui_layouter(&h.ui, popup, UI_Layout_Mode::sizes, 0, 0);
  // Two margins of 2 and children of 30 and 12 make 46; the height is that of the taller child, as
  // no vertical margin is set.
  EXPECT_EQ(popup->final_size[0], 46);
  EXPECT_EQ(popup->final_size[1], 14);
  ui_window_pop(&h.ui);
  h.end();
  // The end of the frame lays the same blocks out again. The size would have grown if the first
  // pass had left scaled margins or child sums behind.
  EXPECT_EQ(get(100).final_size[0], 46) << "margins scaled once, children counted once";
  EXPECT_EQ(get(100).final_size[1], 14);
}

TEST_F(Layout_Test, TenThousandLevelsDeepLayOutWithoutFault) {
  // More than the 8192 levels named in the log message, so the limit is really met.
  const int depth = 10000;
  // Puts the pointer over the nested blocks, so that the search for the hovered block has to cope
  // with the depth too.
  h.move(MAIN, 1, 1);
  auto build = [&] {
    UI_Block* top = ui_parent(&h.ui);
    for (int i = 0; i < depth; i++) {
      // Fills inside children-sized blocks, so widths depend on levels both above and below.
      UI_Block_Layout l = ui_test_layout(i % 2 ? ui_test_fill() : ui_test_children(), ui_test_px(5));
      l.flags = ui_block_hittest;
      UI_Block* b = ui_block(&h.ui, l, UI_Block_Style{});
      b->id = 1000 + i;
      // Swaps the top of the parent stack for the new block: the tree gets a level deeper while
      // the stack keeps its height. After the loop the same swap puts the original parent back,
      // which the window's pop relies on.
      ui_parent_pop(&h.ui);
      ui_parent_push(&h.ui, b);
    }
    ui_test_block(&h.ui, 77, ui_test_layout(ui_test_px(9), ui_test_px(9), ui_block_clip_children));
    ui_parent_pop(&h.ui);
    ui_parent_push(&h.ui, top);
  };
  frame(build);
  frame(build);  // hovered over the deep tree
  EXPECT_NE(ui_block_by_id(&h.ui, 77), nullptr);
  EXPECT_NE(h.log.text().find("deeper than 8192"), std::string::npos);
  // Pixel sizes deep down are still exact.
  EXPECT_EQ(get(77).final_size[0], 9);
}

}  // namespace

TEST(UI_Half_Test, RoundsToTheNearestHalfAndBack) {
  struct Case {
    float in;
    // Ties go to the even pattern: 1 + 2^-11 lies halfway between 0x3C00 and 0x3C01 and falls to
    // 0x3C00, while 1 + 3 x 2^-11 rises to 0x3C02. 65520 is halfway past the largest value, 65504,
    // and becomes infinity. 2^-25 is half the smallest step and becomes 0.
    uint16_t bits;
  } cases[] = {
      {0.0f, 0x0000},        {-0.0f, 0x8000},       {1.0f, 0x3C00},         {0.1f, 0x2E66},
      {0.5f, 0x3800},        {-2.0f, 0xC000},       {65504.0f, 0x7BFF},     {65520.0f, 0x7C00},
      {0x1p-24f, 0x0001},    {0x1p-25f, 0x0000},    {0x1.8p-25f, 0x0001},   {0x1p-14f, 0x0400},
      {1.0f + 0x1p-11f, 0x3C00}, {1.0f + 0x3p-11f, 0x3C02}, {1e-9f, 0x0000}, {1e9f, 0x7C00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    UI_Half h = c.in;
    EXPECT_EQ(h.bits, c.bits);
    // Exponent bits of all zeros mean zero or a subnormal, and all ones an infinity; the relative
    // bound of 1/1024 does not suit either.
    if ((c.bits & 0x7C00) != 0 && (c.bits & 0x7C00) != 0x7C00) {  // normal values come back within their precision
      EXPECT_NEAR((float)h, c.in, std::fabs(c.in) / 1024);
    }
  }
  EXPECT_EQ((float)UI_Half(65520.0f), INFINITY);
  // A NaN differs from itself, so it cannot be checked with EXPECT_EQ.
  EXPECT_TRUE(std::isnan((float)UI_Half(NAN)));
}
