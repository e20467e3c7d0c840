// The frame end's command stream: which records a block becomes, in which
// order, with which pairs, and what a full buffer does. Read back with the
// harness's decoder; each test looks at a few records only.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui_harness.h"

namespace {

constexpr uint64_t MAIN = 101;
// Colours are 0xRRGGBBAA with the alpha in the lowest byte, so 0x11223300 is a colour that cannot
// be seen.
constexpr UI_Color RED = 0xFF0000FFu, GREEN = 0x00FF00FFu, BLUE = 0x0000FFFFu;

struct Draw_Test : ::testing::Test {
  UI_Harness h;
  float dpi = 1;
  // Runs one whole frame, with the blocks from build inside window 1. The window stays for later
  // calls, so block state carries over within a test. The pointers returned lead to the records
  // themselves: read them, or copy the bytes, before the next frame writes its own.
  std::vector<const UI_Command*> frame(const std::function<void()>& build, bool draw = true) {
    // A test that has added the window itself keeps its own scale, as the list is then not empty.
    if (h.windows.empty()) h.add_window(1, MAIN, 400, 300, dpi);
    h.begin();
    h.push(1);
    build();
    ui_window_pop(&h.ui);
    ui_frame_end(&h.ui, draw, 1.0 / 60);
    return ui_test_commands(h.ui, ui_window_find(&h.ui, 1));
  }
};

// A fill of 0 has alpha 0 and writes no record, so such a block can serve as a bare container. An
// id of 0 is for blocks that no test looks up.
UI_Block* styled(UI_Context* ui, UI_ID id, float w, float hgt, UI_Color fill, UI_Color frame = 0, int32_t thickness = 0,
                 float corners = 0) {
  UI_Block_Style s = {};
  s.colors[(int)UI_Color_Type::fill] = fill;
  s.colors[(int)UI_Color_Type::frame] = frame;
  s.frame_thickness = thickness;
  for (UI_Half& c : s.corner_roundness) c = corners;
  UI_Block* b = ui_block(ui, ui_test_layout(ui_test_px(w), ui_test_px(hgt)), s);
  b->id = id;
  return b;
}

// A plain cast that does not look at the tag. The caller has to check the tag, or know it from
// what was built, or the fields read are meaningless.
template <typename T>
const T& as(const UI_Command* c) {
  return *(const T*)c;
}

std::vector<UI_Command_Tag> tags(const std::vector<const UI_Command*>& cs) {
  std::vector<UI_Command_Tag> out;
  for (const UI_Command* c : cs) out.push_back(c->variant.tag);
  return out;
}

TEST_F(Draw_Test, PlainBlocksBecomeFillAndFrameRects) {
  struct Case {
    const char* what;
    float dpi;
    UI_Color fill, frame;
    int32_t thickness;
    float corners;
    std::vector<float> fill_half;  // empty: no fill record
    float fill_corner;
    float frame_thickness;  // 0: no frame record
  } cases[] = {
      {"nothing visible, nothing written", 1, 0x11223300u, 0, 0, 4, {}, 0, 0},
      {"a plain fill", 1, RED, 0, 0, 3, {50, 20}, 3, 0},
      {"2-px frame at dpi 2 with corners 6", 2, RED, GREEN, 2, 6, {96, 36}, 8, 4},
      {"a frame thicker than the corners keeps them at 0", 1, RED, GREEN, 5, 2, {45, 15}, 0, 5},
      {"an invisible frame writes only the shrunk fill", 1, RED, 0x00FF0000u, 2, 0, {48, 18}, 0, 0},
  };
  // The third case in numbers: 100 x 40 at dpi 2 has half sizes of 100 and 40 pixels. The frame is
  // 2 x 2 = 4 pixels thick, so the fill shrinks to 96 and 36 and its corners go from 12 to 8,
  // while the frame keeps 12. In the fourth, 2 - 5 is held at 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The scale is given when a window is added, so each case needs a new one.
    h.windows.clear();
    h.add_window(1, MAIN, 400, 300, c.dpi);
    // Settle the window's scale before the measured frame.
    frame([] {});
    auto cs = frame([&] { styled(&h.ui, 10, 100, 40, c.fill, c.frame, c.thickness, c.corners); });
    size_t expected = (c.fill_half.empty() ? 0 : 1) + (c.frame_thickness > 0 ? 1 : 0);
    ASSERT_EQ(cs.size(), expected);
    // The fill is written before the frame, so the frame's record is at 1 after a fill and at 0
    // without one.
    size_t at = 0;
    if (!c.fill_half.empty()) {
      const auto& r = as<UI_Command_Rect>(cs[at++]);
      EXPECT_EQ(r.header.variant.tag, UI_Command_Tag::rect);
      EXPECT_EQ(r.header.size, 152);
      EXPECT_FLOAT_EQ(r.rect.half_size[0], c.fill_half[0]);
      EXPECT_FLOAT_EQ(r.rect.half_size[1], c.fill_half[1]);
      EXPECT_FLOAT_EQ((float)r.rect.roundness[2], c.fill_corner);
      EXPECT_EQ(r.color, c.fill);
      EXPECT_EQ(r.frame_thickness, 0);
      // The fill shrinks equally on both sides, so its centre stays at the middle of the block.
      EXPECT_FLOAT_EQ(r.rect.center_position[0], 50 * c.dpi);
    }
    if (c.frame_thickness > 0) {
      const auto& f = as<UI_Command_Rect>(cs[at]);
      EXPECT_FLOAT_EQ(f.frame_thickness, c.frame_thickness);
      EXPECT_FLOAT_EQ((float)f.rect.roundness[0], c.corners * c.dpi);
      EXPECT_FLOAT_EQ(f.rect.half_size[0], 50 * c.dpi);
      EXPECT_EQ(f.color, c.frame);
    }
  }
}

TEST_F(Draw_Test, OpacityScalesAlphaAndFlagsBecomeRenderFlags) {
  auto cs = frame([&] {
    UI_Block* outer = styled(&h.ui, 10, 200, 100, 0);
    outer->opacity = 0.5f;
    ui_parent_push(&h.ui, outer);
    UI_Block* inner = styled(&h.ui, 11, 50, 50, RED);
    inner->opacity = 0.5f;
    inner->layout.flags |= ui_block_hatched_frame | ui_block_marching_ants;
    ui_parent_pop(&h.ui);
  });
  ASSERT_EQ(cs.size(), 1u);
  const auto& r = as<UI_Command_Rect>(cs[0]);
  EXPECT_EQ(r.color, 0xFF00003Fu);  // 255 x 0.25, truncated
  EXPECT_EQ(r.render_flags, ui_render_hatched_frame | ui_render_marching_ants);
  // Pins the bit values as well as the names, so renumbering the flags shows up here.
  EXPECT_EQ(r.render_flags, 2 | 4);
  // The clip reaches the window's edge at 400; the parent, 200 wide, does not narrow it.
  EXPECT_FLOAT_EQ(r.clip_max[0], 400);
}

// Opacities multiply down the tree whatever the depth: after a sibling's
// subtree, under two faded levels, and 60 levels down.
TEST_F(Draw_Test, OpacitiesMultiplyDownTheTreeAtEveryDepth) {
  auto cs = frame([&] {
    UI_Block* a = styled(&h.ui, 10, 100, 100, RED);
    a->opacity = 0.8f;
    ui_parent_push(&h.ui, a);
    ui_parent_push(&h.ui, styled(&h.ui, 11, 50, 50, GREEN));  // opacity 1
    styled(&h.ui, 12, 10, 10, BLUE)->opacity = 0.6f;
    ui_parent_pop(&h.ui);
    // Comes after the subtree of block 11 and must start again from the 0.8 of block 10, not from
    // what that subtree left behind: 0.8 x 0.3 = 0.24.
    styled(&h.ui, 13, 10, 10, BLUE)->opacity = 0.3f;
    ui_parent_pop(&h.ui);
    UI_Block* e = styled(&h.ui, 14, 10, 10, 0);
    e->opacity = 0.5f;
    ui_parent_push(&h.ui, e);
    // These levels have opacity 1 and no visible fill. They add depth but neither records nor
    // fading, so block 15 ends at 0.5 x 0.5 = 0.25.
    for (int i = 0; i < 60; i++) ui_parent_push(&h.ui, styled(&h.ui, 0, 10, 10, 0));
    styled(&h.ui, 15, 10, 10, BLUE)->opacity = 0.5f;
    for (int i = 0; i < 60; i++) ui_parent_pop(&h.ui);
    styled(&h.ui, 16, 10, 10, RED)->opacity = 2;  // held at 1
    styled(&h.ui, 17, 10, 10, RED)->opacity = NAN;  // nothing
    ui_parent_pop(&h.ui);
  });
  std::vector<UI_Color> colors;
  for (const UI_Command* c : cs) colors.push_back(as<UI_Command_Rect>(c).color);
  // 255 x 0.8, x 0.8, x 0.48, x 0.24, x 0.25, x 0.5, truncated
  EXPECT_EQ(colors, (std::vector<UI_Color>{0xFF0000CCu, 0x00FF00CCu, 0x0000FF7Au, 0x0000FF3Du, 0x0000FF3Fu, 0xFF00007Fu}));
}

TEST_F(Draw_Test, LaterRootOrdersAreDrawnAboveEvenWhenMadeFirst) {
  auto cs = frame([&] {
    // Made first but with the highest order, so it is drawn last, with its child right after it.
    // The menu's own fill is invisible and only its child leaves a record.
    UI_Block* popup = styled(&h.ui, 10, 20, 20, BLUE);
    popup->root_order = 20;
    ui_parent_push(&h.ui, popup);
    styled(&h.ui, 11, 10, 10, GREEN);
    ui_parent_pop(&h.ui);
    UI_Block* menu = styled(&h.ui, 12, 20, 20, 0);
    menu->root_order = 5;
    ui_parent_push(&h.ui, menu);
    styled(&h.ui, 13, 10, 10, RED);
    ui_parent_pop(&h.ui);
    // A blue byte of 1 tells this red from the menu's child. The block keeps the default root
    // order and is drawn below the other two.
    styled(&h.ui, 14, 10, 10, RED | 0x00000100u);
  });
  std::vector<UI_Color> colors;
  for (const UI_Command* c : cs) colors.push_back(as<UI_Command_Rect>(c).color);
  EXPECT_EQ(colors, (std::vector<UI_Color>{RED | 0x100u, RED, BLUE, GREEN}));
}

// A block with one free rect covering its box, drawn as a painted group.
UI_Block* grouped(UI_Context* ui, UI_Shape_Group_Paint paint, bool inner_glow, bool outer_glow, bool shadow) {
  UI_Block* b = styled(ui, 10, 100, 40, RED, GREEN, 2, 0);
  b->shape_group_paint = paint;
  if (inner_glow || outer_glow) {
    b->layout.flags |= ui_block_group_glow;
    // The first field chooses the inner or the outer glow. A block has one glow, so if both
    // arguments were true it would be the inner one.
    b->group_glow = {inner_glow, BLUE, 1, 6};
  }
  if (shadow) {
    b->layout.flags |= ui_block_group_drop_shadow;
    b->group_drop_shadow = {0x000000FFu, {3, 4}, 8, 2};
  }
  UI_Free_Shape* s = ui_free_shape_add(ui, b, UI_Command_Tag::rect);
  EXPECT_NE(s, nullptr);
  s->size[0] = s->size[1] = {UI_Size_Type::fill, 0, 0, 0, false};
  auto* r = (UI_Command_Rect*)s->variant.record;
  // Centre and half size are fractions here: 0.5 is the middle and a half size of 1 reaches the
  // edges, which gives 50 pixels in a box 100 wide.
  r->rect.center_position[0] = r->rect.center_position[1] = 0.5f;
  r->rect.half_size[0] = r->rect.half_size[1] = 1;
  return b;
}

TEST_F(Draw_Test, PaintedGroupPassesComeInOrderEachBracketedByAPair) {
  using Op = UI_Shape_Group_Operation;
  struct Case {
    const char* what;
    bool inner, outer, shadow;
    std::vector<Op> passes;
    std::vector<UI_Color> colors, frame_colors;
  } cases[] = {
      {"shadow, inner glow, fill and frame", true, false, true,
       {Op::shadow, Op::paint, Op::inner_glow, Op::paint},
       {0x000000FFu, RED, BLUE, 0},
       {0, 0, 0, GREEN}},
      {"outer glow, fill and frame in one paint", false, true, false, {Op::glow, Op::paint}, {BLUE, RED}, {0, GREEN}},
      {"shadow, outer glow, paint", false, true, true, {Op::shadow, Op::glow, Op::paint}, {0x000000FFu, BLUE, RED},
       {0, 0, GREEN}},
  };
  // An inner glow lies over the fill but under the frame, so the paint is split around it: one
  // pass with the fill colour, then one with the frame colour. Without an inner glow a single pass
  // carries both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cs = frame([&] { grouped(&h.ui, UI_Shape_Group_Paint::fill_and_frame, c.inner, c.outer, c.shadow); });
    // Three records a pass: one that opens it, the shape, and one that closes it.
    ASSERT_EQ(cs.size(), 3 * c.passes.size());
    for (size_t p = 0; p < c.passes.size(); p++) {
      SCOPED_TRACE(p);
      const auto& open = as<UI_Command_Group>(cs[3 * p]);
      const auto& shape = as<UI_Command_Rect>(cs[3 * p + 1]);
      const auto& close = as<UI_Command_Group>(cs[3 * p + 2]);
      EXPECT_EQ(open.header.variant.tag, UI_Command_Tag::group);
      EXPECT_EQ(shape.header.variant.tag, UI_Command_Tag::rect);
      EXPECT_EQ(open.operation, c.passes[p]);
      // The record that comes first in the stream has begin false and the one after the shape has
      // it true. Alpha barrier pairs are the same way round.
      EXPECT_FALSE(open.begin);
      EXPECT_TRUE(close.begin);
      EXPECT_EQ(close.operation, open.operation);
      EXPECT_EQ(open.color, c.colors[p]);
      EXPECT_EQ(open.frame_color, c.frame_colors[p]);
      // The shape is written anew for each pass, with the colours of the pass in place of its own.
      // The frame colour travels in gradient_color.
      EXPECT_EQ(shape.color, open.color);
      EXPECT_EQ(shape.gradient_color, open.frame_color);
      EXPECT_FLOAT_EQ(shape.rect.half_size[0], 50);
    }
    // The shadow's shape is displaced by its offset.
    if (c.shadow) {
      // The shadow is the first pass wherever there is one, so its shape is record 1. The middle
      // of the 40-pixel block is 20, and the offset adds 4.
      EXPECT_FLOAT_EQ(as<UI_Command_Rect>(cs[1]).rect.center_position[1], 20 + 4);
    }
  }
}

TEST_F(Draw_Test, AGroupWithoutShapesDrawsNothingButItsChildren) {
  auto cs = frame([&] {
    UI_Block* b = styled(&h.ui, 10, 100, 40, RED);
    // A group paint hands the block's fill over to its shapes. With no shapes, the red is not
    // drawn as a plain rect either, and no empty pair is written.
    b->shape_group_paint = UI_Shape_Group_Paint::fill;
    ui_parent_push(&h.ui, b);
    styled(&h.ui, 11, 10, 10, GREEN);
    ui_parent_pop(&h.ui);
  });
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(as<UI_Command_Rect>(cs[0]).color, GREEN);
}

TEST_F(Draw_Test, AlphaBarrierCarriesTheOpacityAndLeavesColoursWhole) {
  auto cs = frame([&] {
    UI_Block* parent = styled(&h.ui, 10, 200, 100, 0);
    parent->opacity = 0.5f;
    ui_parent_push(&h.ui, parent);
    UI_Block* barrier = styled(&h.ui, 11, 100, 50, 0);
    barrier->opacity = 0.5f;
    barrier->layout.flags |= ui_block_alpha_barrier;
    ui_parent_push(&h.ui, barrier);
    styled(&h.ui, 12, 30, 20, RED);
    ui_parent_pop(&h.ui);
    ui_parent_pop(&h.ui);
  });
  ASSERT_EQ(tags(cs), (std::vector<UI_Command_Tag>{UI_Command_Tag::alpha_barrier, UI_Command_Tag::rect,
                                                   UI_Command_Tag::alpha_barrier}));
  const auto& open = as<UI_Command_Alpha_Barrier>(cs[0]);
  const auto& close = as<UI_Command_Alpha_Barrier>(cs[2]);
  EXPECT_FALSE(open.begin);
  EXPECT_EQ(open.opacity, 0);
  EXPECT_TRUE(close.begin);
  // The parent's 0.5 times the barrier's own 0.5. It is carried here once, so the colours inside
  // keep their full alpha; folding it into them as well would fade them twice.
  EXPECT_FLOAT_EQ(close.opacity, 0.25f);
  EXPECT_EQ(as<UI_Command_Rect>(cs[1]).color, RED);
  // The rect's extent grown by 1 px, to whole pixels, kept inside the window.
  EXPECT_FLOAT_EQ(close.rect.center_position[0] - close.rect.half_size[0], 0);
  // The red block spans 0 to 30. Grown by 1 that is -1 to 31, and the window's edge holds the left
  // side at 0. The barrier's own box, 100 wide, plays no part.
  EXPECT_FLOAT_EQ(close.rect.center_position[0] + close.rect.half_size[0], 31);
  // The opening record stands before the content whose extent it has to carry, so both rects are
  // compared byte for byte.
  EXPECT_EQ(std::memcmp(&open.rect, &close.rect, sizeof open.rect), 0);
}

TEST_F(Draw_Test, ANestedBarrierIsDrawnPlainWithItsOpacityFolded) {
  auto cs = frame([&] {
    UI_Block* outer = styled(&h.ui, 10, 200, 100, 0);
    outer->opacity = 0.5f;
    outer->layout.flags |= ui_block_alpha_barrier;
    ui_parent_push(&h.ui, outer);
    UI_Block* inner = styled(&h.ui, 11, 100, 50, GREEN);
    inner->opacity = 0.5f;
    // Inside an open barrier this flag brings no second pair. The 0.5 goes into the colours
    // instead: 255 x 0.5 = 127, or 0x7F. The outer 0.5 stays on the closing record; folded in as
    // well, it would give 0x3F.
    inner->layout.flags |= ui_block_alpha_barrier;
    ui_parent_push(&h.ui, inner);
    styled(&h.ui, 12, 30, 20, RED);
    ui_parent_pop(&h.ui);
    ui_parent_pop(&h.ui);
    // Drawn after the barrier has closed, to show that later colours are whole and outside the
    // pair.
    styled(&h.ui, 13, 30, 20, BLUE);
  });
  ASSERT_EQ(tags(cs), (std::vector<UI_Command_Tag>{UI_Command_Tag::alpha_barrier, UI_Command_Tag::rect,
                                                   UI_Command_Tag::rect, UI_Command_Tag::alpha_barrier,
                                                   UI_Command_Tag::rect}));
  EXPECT_EQ(as<UI_Command_Rect>(cs[1]).color, 0x00FF007Fu);
  EXPECT_EQ(as<UI_Command_Rect>(cs[2]).color, 0xFF00007Fu);
  EXPECT_FLOAT_EQ(as<UI_Command_Alpha_Barrier>(cs[3]).opacity, 0.5f);
  EXPECT_EQ(as<UI_Command_Rect>(cs[4]).color, BLUE);
}

TEST_F(Draw_Test, WithoutTheDrawFlagNothingIsWrittenButTheFrameEnds) {
  frame([&] { styled(&h.ui, 10, 100, 40, RED); });
  // The frame before left records behind, so an empty result here means they were cleared. Layout
  // still runs without drawing, which the size check below relies on.
  auto cs = frame([&] { styled(&h.ui, 10, 100, 40, RED); }, false);
  EXPECT_TRUE(cs.empty());
  EXPECT_EQ(h.ui.command_count, 0u);
  ASSERT_NE(ui_block_by_id(&h.ui, 10), nullptr);
  EXPECT_FLOAT_EQ(ui_block_by_id(&h.ui, 10)->final_size[0], 100);
}

TEST_F(Draw_Test, ASettledInterfaceWritesTheSameRecordsEveryFrame) {
  auto build = [&] {
    UI_Block* a = styled(&h.ui, 10, 100, 40, RED, GREEN, 1, 4);
    ui_parent_push(&h.ui, a);
    styled(&h.ui, 11, 10, 10, BLUE);
    ui_parent_pop(&h.ui);
    grouped(&h.ui, UI_Shape_Group_Paint::fill, false, true, true)->id = 12;
  };
  // Nothing in this build animates, so even the first frame is in its final state and can serve as
  // the reference.
  auto first = frame(build);
  std::vector<std::string> before;
  // Past the variant, whose reference names the record's own address.
  for (const UI_Command* c : first) before.emplace_back((const char*)c + 16, (size_t)c->size - 16);
  for (int f = 0; f < 3; f++) {
    auto again = frame(build);
    ASSERT_EQ(again.size(), before.size());
    for (size_t i = 0; i < again.size(); i++) {
      EXPECT_EQ(std::string((const char*)again[i] + 16, (size_t)again[i]->size - 16), before[i]) << f << " " << i;
    }
  }
}

TEST_F(Draw_Test, AFullBufferStopsEmissionClosesTheBarrierAndLogsOnce) {
  // 60,000 rects of 152 bytes are more than 8 MiB.
  auto build = [&] {
    UI_Block* barrier = styled(&h.ui, 10, 400, 300, 0);
    barrier->opacity = 0.5f;
    barrier->layout.flags |= ui_block_alpha_barrier;
    ui_parent_push(&h.ui, barrier);
    for (int i = 0; i < 60000; i++) styled(&h.ui, 0, 0, 0, RED);  // all at the corner, inside the clip
    ui_parent_pop(&h.ui);
  };
  for (int f = 0; f < 2; f++) {
    // 60,000 x 152 = 9,120,000 bytes against 8,388,608, so about 55,000 rects fit. 60,002 would be
    // every rect and both barrier records.
    auto cs = frame(build);
    ASSERT_GT(cs.size(), 50000u);
    EXPECT_LT(cs.size(), 60002u);
    EXPECT_EQ(cs.front()->variant.tag, UI_Command_Tag::alpha_barrier);
    // Room for the closing record has to be held back while the rects are written, or the opening
    // one would be left without its partner.
    EXPECT_EQ(cs.back()->variant.tag, UI_Command_Tag::alpha_barrier);
    EXPECT_TRUE(as<UI_Command_Alpha_Barrier>(cs.back()).begin);
    EXPECT_LE(h.ui.command_write_position, UI_COMMAND_BUFFER_BYTES);
  }
  // Both frames overflow, yet the message may appear once in all.
  int logged = 0;
  for (const std::string& line : h.log.lines()) logged += line.find("8 MiB") != std::string::npos;
  EXPECT_EQ(logged, 1);
}

TEST_F(Draw_Test, FreeShapesOutsideGroupsKeepTheirOwnColoursInTheBlocksBox) {
  auto cs = frame([&] {
    UI_Block* b = styled(&h.ui, 10, 100, 40, 0);
    b->opacity = 0.5f;
    UI_Free_Shape* s = ui_free_shape_add(&h.ui, b, UI_Command_Tag::circle);
    // ASSERT leaves the lambda and not the test, so the count check after the frame is what stops
    // it.
    ASSERT_NE(s, nullptr);
    s->position[0] = {UI_Position_Type::pixel_offset, 10, false};
    s->size[0] = s->size[1] = {UI_Size_Type::pixels, 20, 0, 0, false};
    auto* c = (UI_Command_Circle*)s->variant.record;
    c->circle.position[0] = c->circle.position[1] = 0.5f;
    c->circle.radius = 7;
    c->color = GREEN;
  });
  ASSERT_EQ(cs.size(), 1u);
  const auto& c = as<UI_Command_Circle>(cs[0]);
  EXPECT_EQ(c.header.variant.tag, UI_Command_Tag::circle);
  // The offset of 10 plus half of the 20-pixel shape; the other axis has no offset. The position
  // is a fraction of the shape, but the radius is in pixels and stays 7.
  EXPECT_FLOAT_EQ(c.circle.position[0], 10 + 10);
  EXPECT_FLOAT_EQ(c.circle.position[1], 10);
  EXPECT_FLOAT_EQ(c.circle.radius, 7);
  EXPECT_EQ(c.color, 0x00FF007Fu);
}

// A ruler adds thousands of ticks to one block: they come out in the order
// they were added, with none lost.
TEST_F(Draw_Test, ThousandsOfFreeShapesOnOneBlockKeepTheirOrder) {
  constexpr int N = 5000;
  auto cs = frame([&] {
    UI_Block* b = styled(&h.ui, 10, 100, 40, 0);
    for (int i = 0; i < N; i++) {
      UI_Free_Shape* s = ui_free_shape_add(&h.ui, b, UI_Command_Tag::circle);
      ASSERT_NE(s, nullptr);
      s->size[0] = s->size[1] = {UI_Size_Type::pixels, 4, 0, 0, false};
      auto* c = (UI_Command_Circle*)s->variant.record;
      c->circle.radius = 1;
      // The colour carries the order: i + 1 fills the green and blue bytes above a full alpha. For
      // i = 299 that is 300 = 0x12C, so 0x00012CFF. 5000 fits in those 16 bits.
      c->color = (UI_Color)(i + 1) << 8 | 0xFFu;
    }
  });
  ASSERT_EQ(cs.size(), (size_t)N);
  for (int i = 0; i < N; i++) ASSERT_EQ(as<UI_Command_Circle>(cs[(size_t)i]).color, (UI_Color)(i + 1) << 8 | 0xFFu) << i;
}

TEST_F(Draw_Test, AFreeShapeWithAShapeIdMovesFromWhereItWasAndSettles) {
  auto build = [&](float x) {
    return frame([&] {
      UI_Block* b = styled(&h.ui, 10, 200, 40, 0);
      UI_Free_Shape* s = ui_free_shape_add(&h.ui, b, UI_Command_Tag::diamond);
      ASSERT_NE(s, nullptr);
      // Shapes are added anew each frame, so this id is what ties one to its place in the frame
      // before. Without it there would be nothing to move from.
      s->shape_id = 7;
      s->animation_flags = ui_animate_position_x;
      s->animation_alphas[ui_alpha_position_x] = 0.05f;
      s->position[0] = {UI_Position_Type::pixel_offset, x, false};
      s->size[0] = s->size[1] = {UI_Size_Type::pixels, 10, 0, 0, false};
      auto* d = (UI_Command_Diamond*)s->variant.record;
      d->color = RED;
    });
  };
  // Sets the starting point at 0; the next frame asks for 100 and must land strictly between the
  // two.
  build(0);
  auto moving = build(100);
  ASSERT_EQ(moving.size(), 1u);
  float x = as<UI_Command_Diamond>(moving[0]).diamond.center[0];
  EXPECT_GT(x, 0);
  EXPECT_LT(x, 100);
  std::vector<const UI_Command*> last;
  // 120 frames of 1/60 s are two seconds, enough at this alpha to arrive at 100.
  for (int f = 0; f < 120; f++) last = build(100);
  EXPECT_FLOAT_EQ(as<UI_Command_Diamond>(last[0]).diamond.center[0], 100);
}

TEST_F(Draw_Test, ACustomShaderBlockWithAFrameIsShrunkAndFramed) {
  // The record holds this pointer and not a copy of the samples, so the array has to live until
  // the record has been read.
  static const float samples[3] = {1, 2, 3};
  auto cs = frame([&] {
    UI_Block* b = styled(&h.ui, 10, 100, 40, RED, GREEN, 2, 3);
    b->layout.flags |= ui_block_custom_shader;
    b->custom_shader_id = 9;
    b->custom_shader_samples = samples;
    b->custom_shader_sample_count = 3;
    b->custom_shader_data[2] = 77;
  });
  ASSERT_EQ(tags(cs), (std::vector<UI_Command_Tag>{UI_Command_Tag::custom_shader, UI_Command_Tag::rect}));
  const auto& c = as<UI_Command_Custom_Shader>(cs[0]);
  EXPECT_EQ(c.header.size, 168);
  EXPECT_EQ(c.shader_id, 9);
  EXPECT_EQ(c.shader_data[2], 77);
  EXPECT_EQ(c.shader_samples, samples);
  // The shader's rect takes the place of the fill and shrinks like one: 50 - 2 = 48, and the
  // corners 3 - 2 = 1. The frame follows as an ordinary rect.
  EXPECT_FLOAT_EQ(c.rect.half_size[0], 48);
  EXPECT_FLOAT_EQ((float)c.rect.roundness[0], 1);
  EXPECT_FLOAT_EQ(as<UI_Command_Rect>(cs[1]).frame_thickness, 2);
  EXPECT_EQ(ui_window_find(&h.ui, 1)->custom_shader_sample_count, 3u);
}

TEST_F(Draw_Test, TenThousandLevelsOfNestingDrawWithoutHarm) {
  auto cs = frame([&] {
    for (int i = 0; i < 10000; i++) {
      UI_Block* b = styled(&h.ui, 0, 0, 0, i % 1000 == 0 ? RED : 0);
      if (i % 2500 == 0) b->layout.flags |= ui_block_alpha_barrier;
      ui_parent_push(&h.ui, b);
    }
    for (int i = 0; i < 10000; i++) ui_parent_pop(&h.ui);
  });
  EXPECT_FALSE(cs.empty());
  // Ten levels are red: 0, 1000 and so on to 9000. Of the barrier levels 0, 2500, 5000 and 7500,
  // the last three lie inside the first and add no pair, so there are at most 10 + 2 records.
  EXPECT_LE(cs.size(), 12u);
}

}  // namespace
