// The toolkit's identifiers, frames, hover and press, windows and blocks,
// through the headless harness.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include <cmath>

#include "tests/ui_harness.h"

namespace {

// These are system window handles, a different number space from the toolkit's own window IDs such
// as 1 or 7.
constexpr uint64_t MAIN = 101, OTHER = 202;

TEST(UI_Id, HashesMixWithTheWindowOnTopOfTheStack) {
  // The hash starts at 5381 and does h * 33 + byte: "abc" goes 177670, 5863208, 193485963. An
  // empty name leaves the seed as it is, and a window on the stack changes the result, which may
  // be negative because IDs are signed.
  struct Case {
    const char* name;
    UI_ID window;  // 0: empty window stack
    UI_ID expected;
  } cases[] = {
      {"abc", 0, 193485963},
      {"abc", 1, -856734220},
      {"", 0, 5381},
  };
  for (const Case& c : cases) {
    UI_Harness h;
    h.add_window(c.window, MAIN, 100, 100);
    h.begin();
    if (c.window) h.push(c.window);
    EXPECT_EQ(ui_id_from_string(&h.ui, c.name, (int64_t)std::strlen(c.name)), c.expected) << c.name << " " << c.window;
    h.end();
  }
}

TEST(UI_Id, OneNameInTwoWindowsGivesTwoIdentities) {
  UI_Harness h;
  h.begin();
  UI_ID plain = ui_id_from_string(&h.ui, "Apply", 5);
  EXPECT_EQ((uint32_t)plain, ui_id_hash("Apply", 5, 5381));
  h.push(7);
  UI_ID in_7 = ui_id_from_string(&h.ui, "Apply", 5);
  h.push(8);
  UI_ID in_8 = ui_id_from_string(&h.ui, "Apply", 5);
  ui_window_pop(&h.ui);
  // Popping window 8 puts 7 back on top, and the same name gives the same ID again: it depends on
  // the top window and the text, not on how often or when it is asked for.
  EXPECT_EQ(ui_id_from_string(&h.ui, "Apply", 5), in_7);
  EXPECT_NE(in_7, in_8);
  EXPECT_NE(in_7, plain);
  // Extreme window IDs and long names wrap without undefined arithmetic.
  for (UI_ID w : {INT32_MIN, INT32_MAX, -1}) {
    // The results are thrown away. Bytes of 0xff and the extreme IDs push the arithmetic past its
    // range, which a build that checks for undefined behaviour would report.
    std::string name(4096, '\xff');
    (void)ui_id_mix(ui_id_hash(name.data(), (int64_t)name.size(), 0xffffffffu), w);
  }
  h.end();
}

TEST(UI_Id, AWidgetNeedsALabelOrAnId) {
  UI_Harness h;
  h.begin();
  EXPECT_EQ(ui_id_for_label(&h.ui, "ok", 2, 0), ui_id_from_string(&h.ui, "ok", 2));
  EXPECT_EQ(ui_id_for_label(&h.ui, nullptr, 0, 42), 42);
  // In debug builds the block must die with this message. With NDEBUG the macro simply runs it in
  // the test's own process, so a zero ID has to end the program to be noticed.
  EXPECT_DEBUG_DEATH(
      {
        UI_ID a = ui_id_for_label(&h.ui, nullptr, 0, 0);
        UI_ID b = ui_id_for_label(&h.ui, "", 0, 0);
        // Release builds hash the call site instead.
        if (a == 0 || b == 0) std::abort();
      },
      "Need a label or id!");
  h.end();
}

// Block 10 covers x 0 to 40 and block 11 x 10 to 50, both y 0 to 40; the child 12 covers x 10 to
// 30 and y 0 to 20. The point (15, 10) is inside all three, while (35, 30) is inside 10 and 11
// alone.
struct Two_Siblings : ::testing::Test {
  UI_Harness h;
  void SetUp() override {
    h.add_window(1, MAIN, 200, 100);
    h.move(MAIN, 15, 10);
  }
  // Two overlapping hit-testable siblings (10 and 11) and a child (12) of
  // the second one, all under the pointer at (15, 10).
  void build() {
    h.push(1);
    UI_Block_Layout l = ui_test_layout(ui_test_px(40), ui_test_px(40), ui_block_hittest);
    l.position[0] = {UI_Position_Type::absolute, 0, false};
    ui_test_block(&h.ui, 10, l);
    l.position[0] = {UI_Position_Type::absolute, 10, false};
    ui_test_block(&h.ui, 11, l, [&] { ui_test_block(&h.ui, 12, ui_test_layout(ui_test_px(20), ui_test_px(20), ui_block_hittest)); });
    ui_window_pop(&h.ui);
  }
  void frame() {
    h.begin();
    build();
    h.end();
  }
};

TEST_F(Two_Siblings, TheEarlierSiblingAndTheChildOverItsParentWin) {
  frame();
  // The hit test at the start of a frame works on the blocks laid out by the one before, so a
  // single frame would leave nothing to be hot.
  frame();
  EXPECT_EQ(h.ui.hot_id, 12) << "a child over its parent";
  EXPECT_TRUE(ui_mouse_over(&h.ui, 11)) << "the parent is under the mouse too";
  EXPECT_TRUE(ui_mouse_over(&h.ui, 10));
  h.move(MAIN, 35, 30);  // past the child, over both siblings
  frame();
  EXPECT_EQ(h.ui.hot_id, 10) << "of two overlapping siblings the earlier one";
  h.move(OTHER, 35, 30);  // the mouse over a window the toolkit does not know
  frame();
  EXPECT_EQ(h.ui.hot_id, 0);
}

TEST_F(Two_Siblings, PressesAndClicksOfBothButtons) {
  frame();
  h.move(MAIN, 35, 30);
  frame();
  h.left_down = true;
  // The press is decided in begin, from last frame's layout, so it can be asked for before the
  // blocks of this frame are built.
  h.begin();
  EXPECT_TRUE(ui_pressed(&h.ui, 10));
  EXPECT_TRUE(ui_held(&h.ui, 10));
  build();
  h.end();
  h.begin();
  EXPECT_FALSE(ui_pressed(&h.ui, 10)) << "pressed only in the frame the button went down";
  EXPECT_TRUE(ui_held(&h.ui, 10));
  EXPECT_FALSE(ui_clicked(&h.ui, 10));
  build();
  h.end();
  h.left_down = false;
  h.begin();
  EXPECT_TRUE(ui_clicked(&h.ui, 10)) << "clicked in the frame the release is seen";
  build();
  h.end();
  h.begin();
  EXPECT_FALSE(ui_clicked(&h.ui, 10));
  build();
  h.end();

  // The right button has its own active ID; the middle one is not a toolkit button.
  h.right_down = true;
  h.begin();
  EXPECT_TRUE(ui_pressed_right(&h.ui, 10));
  // The left button's active ID stays 0, so a right press cannot be taken for a left one.
  EXPECT_EQ(h.ui.active_id, 0);
  build();
  h.end();
  h.right_down = false;
  h.begin();
  EXPECT_TRUE(ui_clicked_right(&h.ui, 10));
  EXPECT_FALSE(ui_clicked(&h.ui, 10));
  build();
  h.end();
}

TEST_F(Two_Siblings, APressOverNothingIsMinusOneUntilTheRelease) {
  frame();
  h.move(MAIN, 150, 80);
  frame();
  h.left_down = true;
  h.begin();
  // -1 marks a held press that began on no block. It differs from 0, which means no press, so a
  // block the pointer is later dragged onto is not mistaken for the pressed one.
  EXPECT_EQ(h.ui.active_id, -1);
  EXPECT_FALSE(ui_pressed(&h.ui, 10));
  build();
  h.end();
  h.left_down = false;
  h.begin();
  EXPECT_EQ(h.ui.active_id, 0);
  build();
  h.end();
  // A release and a press seen in one frame leave the new press active.
  h.move(MAIN, 35, 30);
  frame();
  h.left_down = true;
  h.left_pressed_again = true;
  h.begin();
  EXPECT_EQ(h.ui.active_id, 10);
  build();
  h.end();
}

TEST(UI_Hit, PopupLayersCoverWhatLiesBelowAndFadedBlocksAreNotHit) {
  // The popup is a full-size root over panel 20 and has no ID or hit flag itself; block 21 in it
  // is what can be hit. Where 21 is too faint, the panel stays under the mouse even at order 10,
  // so a popup layer covers through a block that is hit and not by merely being there.
  struct Case {
    const char* what;
    int32_t popup_order;
    float popup_opacity;
    float child_opacity;
    UI_ID hot;
    bool panel_mouse_over;
  } cases[] = {
      {"a popup layer of order 10 covers the panel", 10, 1, 1, 21, false},
      {"a layer below 10 does not raise the layer", 5, 1, 1, 21, true},
      {"a root below full opacity takes no part", 10, 0.99f, 1, 20, true},
      {"a block at 0.02 combined opacity is never hot", 10, 1, 0.02f, 20, true},
      {"one just above it is", 10, 1, 0.03f, 21, false},
  };
  for (const Case& c : cases) {
    UI_Harness h;
    h.add_window(1, MAIN, 200, 100);
    h.move(MAIN, 50, 50);
    auto build = [&] {
      h.push(1);
      ui_test_block(&h.ui, 20, ui_test_layout(ui_test_fill(), ui_test_fill(), ui_block_hittest), [&] {
        UI_Block* popup = ui_test_block(&h.ui, 0, ui_test_layout(ui_test_px(100), ui_test_px(100)), [&] {
          UI_Block* b = ui_test_block(&h.ui, 21, ui_test_layout(ui_test_px(100), ui_test_px(100), ui_block_hittest));
          // The opacity is set after the block is made. That is early enough, since the hit test
          // reads it in the next begin.
          b->opacity = c.child_opacity;
        });
        popup->root_order = c.popup_order;
        popup->opacity = c.popup_opacity;
      });
      ui_window_pop(&h.ui);
    };
    h.frame(build);
    h.begin();
    EXPECT_EQ(h.ui.hot_id, c.hot) << c.what;
    EXPECT_EQ(ui_mouse_over(&h.ui, 20), c.panel_mouse_over) << c.what;
    build();
    h.end();
  }
}

TEST(UI_Window, WindowsKeepCreationOrderAndGoWhenTheirSystemWindowIsGone) {
  UI_Harness h;
  // The IDs are neither rising nor falling, so an array sorted by ID could not pass for one in
  // creation order.
  for (UI_ID id : {5, 3, 9}) h.add_window(id, 1000 + (uint64_t)id, 100, 100);
  h.frame([&] {
    for (UI_ID id : {5, 3, 9}) {
      h.push(id);
      ui_window_pop(&h.ui);
    }
  });
  ASSERT_EQ(h.ui.window_count, 3);
  EXPECT_EQ(h.ui.windows[0].id, 5);
  EXPECT_EQ(h.ui.windows[1].id, 3);
  EXPECT_EQ(h.ui.windows[2].id, 9);
  // The application marks 3 for destruction; it is dropped once its system
  // window is gone, and the others keep their order.
  h.ui.windows[1].flags |= ui_window_destroy_in_this_frame;
  h.begin();
  ASSERT_EQ(h.ui.window_count, 2);
  EXPECT_EQ(h.ui.windows[0].id, 5);
  EXPECT_EQ(h.ui.windows[1].id, 9);
  h.end();
  // A destroyed window whose system window still exists stays.
  h.ui.windows[0].flags |= ui_window_destroy_in_this_frame;
  // A handle other than 0 stands for a system window that still exists. The flagged window has to
  // stay until the handle is cleared, or the toolkit would lose track of it.
  h.ui.windows[0].platform_handle = 77;
  ui_frame_begin(&h.ui, 0, {});
  EXPECT_EQ(h.ui.window_count, 2);
  ui_frame_end(&h.ui, true, 0);
}

TEST(UI_Window, HideAndUnhideFollowThePushes) {
  UI_Harness h;
  h.add_window(4, MAIN, 100, 100);
  auto shown = [&] {
    h.push(4);
    ui_window_pop(&h.ui);
  };
  h.frame(shown);
  // The pointer leads into the toolkit's own windows. It is used across the frames below because
  // no window is removed here; a removal moves the later ones up.
  UI_Window* w = ui_window_find(&h.ui, 4);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->flags & ui_window_open_in_this_frame);
  h.frame(shown);
  EXPECT_FALSE(w->flags & (ui_window_open_in_this_frame | ui_window_unhide_in_this_frame));
  // A frame without a push of the window is what hides it. The window stays known, so the next
  // push reports unhide and not open.
  h.frame([] {});
  EXPECT_TRUE(w->flags & ui_window_hide_in_this_frame);
  h.frame(shown);
  EXPECT_TRUE(w->flags & ui_window_unhide_in_this_frame);
  EXPECT_FALSE(w->flags & ui_window_hide_in_this_frame);
}

TEST(UI_Window, RequestedSizeAndPositionAreFlaggedOnce) {
  UI_Harness h;
  const float initial[2] = {800, 600}, size[2] = {1024, 768}, position[2] = {10, 20};
  h.begin();
  // The initial size is taken over when the window is made and is not flagged as a change, since
  // there is no earlier size to differ from.
  ui_window_push(&h.ui, 77, false, nullptr, initial, nullptr, nullptr);
  UI_Window* w = ui_window_find(&h.ui, 77);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->size[0], 800);
  EXPECT_FALSE(w->flags & ui_window_size_changed);
  ui_window_pop(&h.ui);
  h.end();
  // The first pass asks for 1024 x 768 where 800 x 600 was in force, so it is flagged. The second
  // asks for the same values and finds no difference. Both flags therefore last one frame.
  for (int frame = 0; frame < 2; frame++) {
    ui_frame_begin(&h.ui, 0, {});
    ui_window_push(&h.ui, 77, false, nullptr, initial, size, position);
    EXPECT_EQ(bool(w->flags & ui_window_size_changed), frame == 0);
    EXPECT_EQ(bool(w->flags & ui_window_position_changed), frame == 0);
    EXPECT_EQ(w->size[1], 768);
    ui_window_pop(&h.ui);
    ui_frame_end(&h.ui, true, 0);
  }
}

TEST(UI_Window, ANinthWindowIsRefusedWithoutDisturbingTheOthers) {
  UI_Harness h;
  for (UI_ID id = 1; id <= 9; id++) h.add_window(id, 100 + (uint64_t)id, 50, 50);
  // Handle 108 belongs to window 8, the last one that fits and the one a ninth would overwrite if
  // it were squeezed into the array.
  h.move(108, 5, 5);
  auto build = [&] {
    for (UI_ID id = 1; id <= 9; id++) {
      UI_Block* root = h.push(id);
      // A refused push still returns a block, so the caller can build into it and pop as usual
      // without checking for null.
      ASSERT_NE(root, nullptr);
      ui_test_block(&h.ui, 1000 + id, ui_test_layout(ui_test_px(10), ui_test_px(10), ui_block_hittest));
      ui_window_pop(&h.ui);
    }
  };
  h.frame(build);
  h.frame(build);
  EXPECT_EQ(h.ui.window_count, 8);
  EXPECT_EQ(ui_window_find(&h.ui, 9), nullptr);
  EXPECT_NE(ui_block_by_id(&h.ui, 1008), nullptr);
  EXPECT_EQ(ui_block_by_id(&h.ui, 1009), nullptr) << "the refused window's content is not laid out";
  EXPECT_EQ(h.ui.hot_id, 1008) << "window 8 keeps its own content";
  UI_Window* eighth = ui_window_find(&h.ui, 8);
  EXPECT_EQ(eighth->size[0], 50);
  EXPECT_EQ(eighth->flags & ui_window_size_changed, 0);
  std::string text = h.log.text();
  // Window 9 is refused in both frames, so a message per refusal would appear twice.
  size_t first = text.find("More than 8 windows");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("More than 8 windows", first + 1), std::string::npos) << "logged once";
}

TEST(UI_Window, PushesPastTheStacksAreUndoneByTheirOwnPops) {
  UI_Harness h;
  h.begin();
  UI_Block* root = h.push(1);
  // Far more nested parents than the stack holds. The pushes beyond its end must be counted, so
  // that the same number of pops first uses up those and then the stored ones, ending at the root.
  for (int i = 0; i < 10000; i++) {
    UI_Block* b = ui_block(&h.ui, UI_Block_Layout{}, UI_Block_Style{});
    ui_parent_push(&h.ui, b);
  }
  for (int i = 0; i < 10000; i++) ui_parent_pop(&h.ui);
  EXPECT_EQ(ui_parent(&h.ui), root) << "the overflowing pushes' pops did not pop the window's root";
  // Nine nested windows: the ninth is refused and its pop pops only itself.
  for (UI_ID id = 2; id <= 9; id++) ui_window_push(&h.ui, id, false, nullptr, nullptr, nullptr, nullptr);
  ui_window_pop(&h.ui);
  EXPECT_EQ(ui_window_current(&h.ui)->id, 8);
  // Window 9 is already undone, so seven pops take off 8 down to 2 and leave window 1 with its own
  // root as parent.
  for (int i = 0; i < 7; i++) ui_window_pop(&h.ui);
  EXPECT_EQ(ui_window_current(&h.ui)->id, 1);
  EXPECT_EQ(ui_parent(&h.ui), root);
  ui_window_pop(&h.ui);
  ui_window_pop(&h.ui);  // one too many does nothing
  EXPECT_EQ(ui_window_current(&h.ui), nullptr);
  h.end();
}

TEST(UI_Blocks, ReferencesHoldForTheWholeFrame) {
  UI_Harness h;
  h.add_window(1, MAIN, 100, 100);
  h.begin();
  UI_Block* root = h.push(1);
  UI_Block* first = ui_block(&h.ui, UI_Block_Layout{}, UI_Block_Style{});
  first->id = 5;
  // Callers keep block pointers while they add further blocks, as this file does with root and
  // popup. If growing moved the array, those pointers would dangle.
  for (int i = 0; i < 100000; i++) ui_block(&h.ui, UI_Block_Layout{}, UI_Block_Style{});
  EXPECT_EQ(first, ui_block_at(&h.ui, first->index)) << "the array grew in place";
  EXPECT_EQ(first->id, 5);
  EXPECT_EQ(root->first, first->index);
  EXPECT_EQ(ui_parent(&h.ui), root);
  ui_window_pop(&h.ui);
  h.end();
  // The block is found at the same address after the frame's end, so the finished frame's blocks
  // are kept where they are and not copied.
  EXPECT_EQ(ui_block_by_id(&h.ui, 5), first) << "still there, as last frame's block";
  // ID 0 means no identity. Thousands of blocks here have it, and a lookup must not return one of
  // them.
  EXPECT_EQ(ui_block_by_id(&h.ui, 0), nullptr);
}

TEST(UI_Blocks, LastFramesPositionsAndTheLaterOfTwoEqualIds) {
  UI_Harness h;
  h.add_window(1, MAIN, 300, 300, 2);
  auto build = [&] {
    h.push(1);
    UI_Block_Layout l = ui_test_layout(ui_test_px(10), ui_test_px(10));
    l.position[0] = {UI_Position_Type::absolute, 30, false};
    l.position[1] = {UI_Position_Type::absolute, 40, false};
    ui_test_block(&h.ui, 3, l);
    // The second block repeats ID 3 twenty units further right, so the position returned tells
    // which of the two was found.
    l.position[0].value = 50;
    ui_test_block(&h.ui, 3, l);
    ui_window_pop(&h.ui);
  };
  h.frame(build);
  h.frame(build);  // the window's scale is known from the second frame on
  float p[2];
  ui_block_position_by_id(&h.ui, 3, p);
  EXPECT_EQ(p[0], 50) << "the later block with the ID, in logical units";
  EXPECT_EQ(p[1], 40);
  ui_block_position_by_id(&h.ui, 4, p);
  EXPECT_EQ(p[0], 0);
  // final_position is in scaled pixels: 50 logical units times the window's scale of 2. The lookup
  // by ID above divides that out again.
  EXPECT_EQ(ui_block_by_id(&h.ui, 3)->final_position[0], 100);
}

TEST(UI_Cursor, RequestsComeFromTheWindowUnderTheMouseAndResizeCursorsStick) {
  UI_Harness h;
  h.add_window(1, MAIN, 100, 100);
  h.add_window(2, OTHER, 100, 100);
  // Both windows must have been through a frame before the mouse can be recognised as being over
  // one of them.
  h.frame([&] {
    h.push(1);
    ui_window_pop(&h.ui);
    h.push(2);
    ui_window_pop(&h.ui);
  });
  h.move(MAIN, 10, 10);
  h.begin();
  h.push(2);
  ui_request_cursor(&h.ui, UI_Cursor::ibeam);
  EXPECT_EQ(h.ui.cursor_requested, UI_Cursor::arrow) << "a panel in another window has no say";
  ui_window_pop(&h.ui);
  h.push(1);
  ui_request_cursor(&h.ui, UI_Cursor::size_we);
  EXPECT_EQ(h.ui.cursor_requested, UI_Cursor::size_we);
  ui_window_pop(&h.ui);
  h.end();

  // The test sets the shown cursor in the application's place. Together with the held button it
  // tells the toolkit that a resize drag is under way, so the request for the hand is turned down.
  h.ui.cursor_shown = UI_Cursor::size_we;
  h.left_down = true;
  h.begin();
  h.push(1);
  ui_request_cursor(&h.ui, UI_Cursor::hand_point);
  EXPECT_EQ(h.ui.cursor_requested, UI_Cursor::size_we) << "a drag keeps its resize cursor";
  ui_request_cursor(&h.ui, UI_Cursor::hidden);
  EXPECT_EQ(h.ui.cursor_requested, UI_Cursor::hidden) << "hiding always goes through";
  ui_window_pop(&h.ui);
  h.end();
}

}  // namespace

// Heap allocations made through operator new, counted while `counting`.
namespace {
// Switched on around the code to be measured alone, since the replaced operators serve the whole
// test program, GoogleTest included. Array new goes through them too by default.
std::atomic<bool> counting{false};
std::atomic<int64_t> allocations{0};
}  // namespace

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which operator new must not do, so at least one byte is asked for.
  void* p = std::malloc(size ? size : 1);
  if (!p) std::abort();
  return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  // Unlike the version above, this one passes a null result on, as callers of the nothrow form
  // expect.
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(UI_Blocks, ASteadyFrameAllocatesNothing) {
  UI_Harness h;
  h.add_window(1, MAIN, 800, 600);
  h.move(MAIN, 20, 20);
  auto build = [&] {
    h.push(1)->layout.layout_direction = UI_Layout_Direction::vertical;
    for (int r = 0; r < 200; r++) {
      UI_Block* popup = ui_test_block(&h.ui, 10000 + r, ui_test_layout(ui_test_fill(), ui_test_px(20), ui_block_hittest), [&] {
        // The cells get the IDs 1 to 800, clear of the rows' IDs from 10000 on; row r's first cell
        // is r * 4 + 1.
        for (int c = 0; c < 4; c++) ui_test_block(&h.ui, r * 4 + c + 1, ui_test_layout(ui_test_fraction(0.25f), ui_test_fill(), ui_block_hittest));
      });
      popup->root_order = 3 - r % 3;  // layers to gather and sort in the hit test, out of tree order
    }
    ui_window_pop(&h.ui);
  };
  // The first frames may allocate while the arrays grow to the size this tree needs. Counting
  // starts once they have reached it.
  for (int i = 0; i < 3; i++) h.frame(build);
  h.begin();
  counting = true;
  build();
  h.end();
  // The next begin is counted as well, because that is where the hit test gathers and sorts the
  // 200 layers.
  h.begin();
  // Counting stops before the checks, as a failing EXPECT builds its message on the heap and would
  // add to the number.
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  // Rows 0 (layer 3) and 1 (layer 2) meet under the pointer: the higher
  // layer wins though it comes first in the tree.
  EXPECT_EQ(h.ui.hot_id, 1);
  EXPECT_EQ(h.ui.mouse_over_layer, 0u) << "layers below 10 are not popups";
  h.end();
}

}  // namespace

TEST(UI_Window, ScaleIsTheBackingTimesTheInterfaceScaleWithinOneToFour) {
  struct Case {
    float backing, interface_scale, dpi;
  };
  // The product is held between 1 and 4: 2 * 3 = 6 becomes 4, and 0.5, 0 and -2 become 1. NaN and
  // infinity fall back to 1, so an infinite scale does not end up at the upper limit.
  const Case cases[] = {{1, 1, 1},   {2, 1, 2},     {2, 1.5f, 3},  {2, 3, 4},
                        {1, 0.5f, 1}, {0, 1, 1},    {1, -2, 1},    {NAN, 1, 1},
                        {2, INFINITY, 1}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(ui_window_dpi_scale(c.backing, c.interface_scale), c.dpi) << c.backing << " x " << c.interface_scale;
  }
}

// A popup window is made with the popup flag, its owner's system window and
// its owner's scales; the flag and owner stay while it is pushed.
TEST(UI_Window, APopupWindowKnowsItsOwner) {
  UI_Harness h;
  h.add_window(1, 41, 800, 600, 2);
  const float popup_size[2] = {200, 120}, at[2] = {300, 200};
  h.frame([&] {  // the owner learns its system window
    h.push(1);
    ui_window_pop(&h.ui);
  });
  for (int frame = 0; frame < 2; frame++) {
    h.begin();
    h.push(1);
    UI_Window* owner = ui_window_find(&h.ui, 1);
    ASSERT_NE(owner, nullptr);
    // Set before the popup is pushed, because the push is where the popup takes over its owner's
    // scales.
    owner->backing_factor = 2;
    // The fifth argument is the initial size and the sixth, null here, a requested one; the last
    // is the position on the screen. The owner has to be a window already known, since its system
    // handle is copied from it.
    UI_Block* root = ui_window_push(&h.ui, 90, true, owner, popup_size, nullptr, at);
    ASSERT_NE(root, nullptr);
    UI_Window* popup = ui_window_find(&h.ui, 90);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->flags & ui_window_popup);
    EXPECT_EQ(bool(popup->flags & ui_window_open_in_this_frame), frame == 0);
    EXPECT_EQ(popup->parent_window_handle, 41u);
    EXPECT_EQ(popup->dpi_scale, 2);
    EXPECT_EQ(popup->backing_factor, 2);
    EXPECT_EQ(popup->size[0], 200);
    EXPECT_EQ(popup->screen_position[1], 200);
    EXPECT_EQ(ui_window_current(&h.ui), popup);
    ui_window_pop(&h.ui);
    // Popups nest on the same window stack, so the pop has to bring the owner back as the current
    // window for whatever is built after it.
    EXPECT_EQ(ui_window_current(&h.ui), owner);
    ui_window_pop(&h.ui);
    h.end();
  }
  // Not pushed for a frame: it hides, and the application may destroy it.
  h.frame([&] {
    h.push(1);
    ui_window_pop(&h.ui);
  });
  EXPECT_TRUE(ui_window_find(&h.ui, 90)->flags & ui_window_hide_in_this_frame);
}
