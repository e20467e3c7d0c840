// The UI toolkit's identifiers, windows and blocks, and the style record
// with its colour scheme.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend/theme.h"

// Xlib declares its own Window; the toolkit's names must leave room for it in
// the same translation unit, so this file stops building when one collides.
#include <X11/Xlib.h>
static_assert(sizeof(Window) == sizeof(XID), "Window is Xlib's, not the toolkit's");

namespace {

TEST(UI, IdFromStringMultipliesBy33AndAddsEachByte) {
  EXPECT_EQ(ui_id_hash("", 0, 5381), 5381u);
  EXPECT_EQ(ui_id_hash("a", 1, 5381), 5381u * 33 + 'a');
  EXPECT_EQ(ui_id_hash("ab", 2, 0), (uint32_t)('a' * 33 + 'b'));
  // Bytes above 127 count as unsigned, and the sum wraps in 32 bits.
  EXPECT_EQ(ui_id_hash("\xff", 1, 0xffffffffu), 0xffffffffu * 33u + 255u);
  std::string long_text(1000, 'x');
  EXPECT_EQ(ui_id_hash(long_text.data(), 1000, 7), ui_id_hash(long_text.data(), 1000, 7));
}

struct UI_Test : ::testing::Test {
  UI_Context ui{};
  void SetUp() override { ASSERT_TRUE(ui_init(&ui)); }
  void TearDown() override { ui_fini(&ui); }
};

TEST_F(UI_Test, WindowsAreMadeOnFirstPushAndFlagForcedChanges) {
  const float initial[2] = {800, 600}, forced[2] = {1024, 768}, position[2] = {10, 20};
  ui_frame_begin(&ui, 0, {});
  UI_Block* root = ui_window_push(&ui, 77, false, nullptr, initial, nullptr, nullptr);
  UI_Window* w = ui_window_find(&ui, 77);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->size[0], 800);
  EXPECT_TRUE(w->flags & ui_window_open_in_this_frame);
  EXPECT_FALSE(w->flags & ui_window_size_changed);
  ASSERT_EQ(w->root_block, root->index);
  UI_Block* child = ui_block(&ui, UI_Block_Layout{}, UI_Block_Style{});
  EXPECT_EQ(child->parent, w->root_block);
  ui_window_pop(&ui);
  ui_frame_end(&ui, true, 0);

  ui_frame_begin(&ui, 0, {});
  ui_window_push(&ui, 77, false, nullptr, initial, forced, position);
  EXPECT_EQ(ui_window_find(&ui, 77), w);
  EXPECT_FALSE(w->flags & ui_window_open_in_this_frame);
  EXPECT_TRUE(w->flags & ui_window_visible_previous_frame);
  EXPECT_TRUE(w->flags & ui_window_size_changed);
  EXPECT_TRUE(w->flags & ui_window_position_changed);
  EXPECT_EQ(w->size[1], 768);
  ui_window_pop(&ui);
  ui_frame_end(&ui, true, 0);

  // The same forced values again change nothing.
  ui_frame_begin(&ui, 0, {});
  ui_window_push(&ui, 77, false, nullptr, initial, forced, position);
  EXPECT_FALSE(w->flags & (ui_window_size_changed | ui_window_position_changed));
  ui_window_pop(&ui);
  ui_frame_end(&ui, true, 0);
}

// A block outside every window is a root of its own, and a window past the
// table's eight gets a root that belongs to no window.
TEST_F(UI_Test, AtMostEightWindowsAndBlocksOutsideOneBelongToNone) {
  ui_frame_begin(&ui, 0, {});
  UI_Block* loose = ui_block(&ui, UI_Block_Layout{}, UI_Block_Style{});
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->parent, 0u);
  for (UI_ID id = 1; id <= 8; id++) {
    ASSERT_NE(ui_window_push(&ui, id, false, nullptr, nullptr, nullptr, nullptr), nullptr);
    ui_window_pop(&ui);
  }
  UI_Block* refused = ui_window_push(&ui, 9, false, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(ui_window_find(&ui, 9), nullptr);
  EXPECT_EQ(ui_window_current(&ui), nullptr);
  for (int i = 0; i < UI_WINDOWS_MAX; i++) EXPECT_NE(ui.windows[i].root_block, refused->index);
  ui_window_pop(&ui);
  for (UI_ID id = 1; id <= 8; id++) ui_window_push(&ui, id, false, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(ui.window_stack_count, UI_WINDOW_STACK_MAX);
  EXPECT_NE(ui_window_push(&ui, 1, false, nullptr, nullptr, nullptr, nullptr), nullptr) << "the stack is full";
  EXPECT_EQ(ui.window_stack_count, UI_WINDOW_STACK_MAX);
  ui_frame_end(&ui, true, 0);
}

TEST_F(UI_Test, TextBlocksKeepACopyOfTheirText) {
  ui_frame_begin(&ui, 0, {});
  ui_window_push(&ui, 3, false, nullptr, nullptr, nullptr, nullptr);
  char label[] = "label";
  UI_Block* b = ui_text(&ui, 15, 0xFFFFFFFFu, label, 5);
  ASSERT_NE(b, nullptr);
  label[0] = 'X';
  EXPECT_EQ(std::string(b->text, (size_t)b->text_length), "label");
  ui_frame_end(&ui, true, 0);
}

TEST(UI_Style, ColorLift) {
  struct Case {
    UI_Color in;
    float amount;
    UI_Color out;
  } cases[] = {
      {0x191919FFu, 26.775f, 0x333333FFu},  // 25 + 26.775 truncates to 51
      {0x804020AAu, 127.0f, 0xFF7F3FAAu},   // scaled with the largest channel; alpha kept
      {0x000000FFu, 10.0f, 0x0A0A0AFFu},    // black: every channel becomes the target
      {0xFF550000u, -51.0f, 0xCC440000u},   // lowered
      {0x20202080u, -100.0f, 0x00000080u},  // clamped at 0
      {0xF0F0F0FFu, 100.0f, 0xFFFFFFFFu},   // clamped at 255
  };
  for (const Case& c : cases) EXPECT_EQ(ui_color_lift(c.in, c.amount), c.out) << std::hex << c.in;
}

TEST(UI_Style, TheDefaultSchemeAndItsDerivedColours) {
  UI_Theme_Palette p = theme_default_palette();
  EXPECT_EQ(p.color_text_0, 0xFFFFFFD2u);
  EXPECT_EQ(p.color_ghost, 0x5E5E5E44u);
  EXPECT_EQ(p.color_meter_green_lo, 0x0A5F2CFFu);
  EXPECT_EQ(p.text_contrast, 1.0f);
  UI_Widget_Theme t = ui_widget_theme_make(p);
  EXPECT_EQ(t.background_tints[0], ui_color_lift(0x191919FFu, 0.06f * 255));
  EXPECT_EQ(t.background_tints[4], ui_color_lift(0x191919FFu, 0.25f * 255));
  EXPECT_EQ(t.background_shade, ui_color_lift(0x191919FFu, -0.02f * 255));
  // Secondary text: alpha 0xD2 (210) times 0.8, 0.5 and 0.2.
  EXPECT_EQ(t.text_dimmed[0] & 0xffu, 168u);
  EXPECT_EQ(t.text_dimmed[1] & 0xffu, 105u);
  EXPECT_EQ(t.text_dimmed[2] & 0xffu, 42u);
  EXPECT_EQ(t.frame_thickness_default, 1);
  EXPECT_EQ(t.line_height, 16);
}

}  // namespace
