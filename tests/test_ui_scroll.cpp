// Scroll views and tables on the headless harness: wheel steps, bar
// geometry, nesting, anchoring, popups, track presses, sorting, column
// widths and row virtualization.

#include <gtest/gtest.h>

#include <cmath>

#include "lib/ui/widgets/widgets.h"
#include "tests/ui_widget_fixture.h"

namespace {

// The id of the window that frame() pushes around each build callback, so the content of every
// test that uses Fixture lands inside it.
constexpr UI_ID WIN = 1;
constexpr UI_ID VIEW = 777;

// One window of 400 x 300 with widget state initialised on the harness's UI. Tests drive it by
// setting mouse fields on `h` and calling frame(), and then read blocks or scroll state by id. The
// destructor body runs before the members are destroyed, so the widgets are torn down while the
// harness still exists.
struct Fixture {
  UI_Harness h;
  UI_Widgets w{};
  Fixture() {
    h.add_window(WIN, 1, 400, 300);
    ui_widgets_init(&w, &h.ui, ui_widget_theme_make(ui_test_palette()));
  }
  ~Fixture() { ui_widgets_fini(&w); }

  // One frame with the wheel set for it, building `build` inside the window.
  void frame(const std::function<void()>& build, float lines_y = 0, float precise_y = 0, double dt = 1.0 / 60) {
    // Both wheel values are written on every call and default to 0, so a notch handed to one frame
    // does not leak into the next. Index 1 is the vertical axis. Other input, such as
    // modal_popup_open, is left as the test set it.
    w.input.wheel_lines[1] = lines_y;
    w.input.wheel_precise[1] = precise_y;
    h.frame(
        [&] {
          h.push(WIN);
          build();
          ui_window_pop(&h.ui);
        },
        dt);
  }
  // Looks the state up under the id given to ui_scrollview_begin. Tests also write offsets through
  // this pointer, so the id and the size must match what the view itself uses.
  UI_Scroll_View_State* state(UI_ID id) {
    return (UI_Scroll_View_State*)ui_memory_get(&w, id, sizeof(UI_Scroll_View_State));
  }
  // Gives -1 when no block has the id, so a test of `> 0` treats a bar that was never built the
  // same as one of no size.
  float size_of(UI_ID id, int axis) {
    UI_Block* b = ui_block_by_id(&h.ui, id);
    return b ? b->final_size[axis] : -1;
  }
};

// A view that scrolls vertically only: axis 0 stays disabled by the zero initialisation, and a
// test that needs both axes must enable it. With `smooth` 0 a wheel notch reaches the offset in
// the same frame; with 1 it moves the target and the offset eases after it.
UI_Scroll_View_Args _args(uint8_t smooth, float step, float w = 200, float h = 100) {
  UI_Scroll_View_Args a = {};
  a.size[0] = ui_test_px(w);
  a.size[1] = ui_test_px(h);
  a.axis_enabled[1] = true;
  a.direction = UI_Layout_Direction::vertical;
  a.wheel = true;
  a.smooth = smooth;
  a.wheel_step = step;
  a.smoothing = 0.05f;
  return a;
}

// Builds `inside` ahead of the filler block, so a nested view comes first in the content and lies
// under a mouse near the top left. The filler alone sets the content height; it is 100 wide, less
// than the default view width of 200, so it calls for no horizontal scrolling.
void _view(Fixture& f, UI_ID id, const UI_Scroll_View_Args& a, float content_height,
           const std::function<void()>& inside = {}) {
  ui_scrollview_begin(&f.w, id, a);
  if (inside) inside();
  ui_block(&f.h.ui, ui_test_layout(ui_test_px(100), ui_test_px(content_height)), UI_Block_Style{});
  ui_scrollview_end(&f.w);
}

}  // namespace

TEST(UiScroll, DerivedIdentities) {
  // The list includes both ends of the int32 range and a negative id, where the sign matters to
  // the right shift. The left shift is done on uint32_t so that high bits drop off without signed
  // overflow. For x = 1 the mix is 1 ^ 64 ^ 0 = 65, and the id combined with 1 is 0x27922c9d ^
  // 0x41 = 0x27922cdc.
  for (UI_ID x : {1, 12345, -856734220, INT32_MIN, INT32_MAX}) {
    uint32_t u = (uint32_t)x;
    uint32_t mixed = u ^ (u << 6) ^ ui_shift_right_signed(u, 2);
    EXPECT_EQ(ui_combine_id(x, 1), (UI_ID)(mixed ^ 0x27922c9du)) << x;
    EXPECT_EQ(ui_combine_id(x, 2), (UI_ID)(mixed ^ 0x39873575u)) << x;
    EXPECT_EQ(ui_scroll_viewport_id(x), (UI_ID)(mixed ^ 0x7024a447u));
  }
}

// A negative wheel value moves a start-anchored view towards its end. With a step of 40, one
// immediate notch ends at 20, while the eased one sets its target to 40. Adding a precise value of
// -1.5 gives 50, which matches 20 x (1 + 1.5).
TEST(UiScroll, WheelSteps) {
  struct Case {
    const char* name;
    uint8_t smooth;
    float lines, precise;
    float offset_after_one, target_after_one;
  };
  const Case cases[] = {
      {"one notch, immediate", 0, -1, 0, 20, 20},
      {"one notch, eased", 1, -1, 0, -1, 40},  // -1: somewhere strictly between 0 and 40
      {"trackpad 1.5, immediate", 0, -1, -1.5f, 50, 50},
      {"one notch back at the top", 0, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.h.move(1, 50, 50);
    auto a = _args(c.smooth, 40);
    // Two frames without wheel movement come first, so the notch meets a view that has already
    // been laid out under the mouse.
    for (int i = 0; i < 2; i++) f.frame([&] { _view(f, VIEW, a, 1000); });
    f.frame([&] { _view(f, VIEW, a, 1000); }, c.lines, c.precise);
    UI_Scroll_View_State* s = f.state(VIEW);
    // The target is checked in eased and immediate cases alike: an immediate notch must move it
    // together with the offset, or later easing would have somewhere else to go.
    EXPECT_FLOAT_EQ(s->target[1], c.target_after_one) << c.name;
    if (c.offset_after_one >= 0) {
      EXPECT_FLOAT_EQ(s->offset[1], c.offset_after_one) << c.name;
    } else {
      EXPECT_GT(s->offset[1], 0) << c.name;
      EXPECT_LT(s->offset[1], 40) << c.name;
      // Sixty frames of the default 1/60 s make one second, by which time the ease must have
      // landed on 40 within float tolerance and not merely be close.
      for (int i = 0; i < 60; i++) f.frame([&] { _view(f, VIEW, a, 1000); });
      EXPECT_FLOAT_EQ(s->offset[1], 40) << c.name;
    }
    // `||` binds tighter than `?:`, so the expected value is 0 in all four cases. The notch at the
    // top is used up too, although it moves nothing.
    EXPECT_EQ(f.w.input.wheel_lines[1], c.target_after_one != 0 || c.lines > 0 ? 0 : c.lines) << c.name;
  }
}

// The thumb is the track's share of visible content: 68 x 100 / 200 = 34. For 100000 the share
// would be 0.068, so the lower limit of 12 applies. Content of exactly 100 fits the view and must
// not scroll, which puts the boundary case on the side of the full-length thumb.
TEST(UiScroll, ThumbGeometry) {
  struct Case {
    float content;
    bool scrolls;
    float thumb;  // logical units; -1: the whole track
  };
  // The view is 100 high; the track loses two 16-unit arrows: 68.
  const Case cases[] = {{50, false, -1}, {100, false, -1}, {200, true, 34}, {100000, true, 12}};
  for (const Case& c : cases) {
    Fixture f;
    f.h.move(1, 50, 50);
    auto a = _args(0, 40);
    for (int i = 0; i < 3; i++) f.frame([&] { _view(f, VIEW, a, c.content); });
    // Five notches at once, so content that can scroll must show an offset above 0 and content
    // that fits must stay at 0.
    f.frame([&] { _view(f, VIEW, a, c.content); }, -5);
    EXPECT_EQ(f.state(VIEW)->offset[1] > 0, c.scrolls) << c.content;
    UI_ID bar = ui_scroll_bar_id(VIEW, 1);
    float track = f.size_of(bar, 1);
    EXPECT_FLOAT_EQ(track, 68) << c.content;
    EXPECT_FLOAT_EQ(f.size_of(ui_scroll_thumb_id(bar), 1), c.thumb < 0 ? track : c.thumb) << c.content;
  }
}

// The mouse at (30, 30) is over both views and both have room to scroll. Only the innermost may
// use the notch; if it were passed on as well, the outer offset would also become 20.
TEST(UiScroll, NestedViewTakesTheWheelAlone) {
  Fixture f;
  f.h.move(1, 30, 30);
  auto outer = _args(0, 40, 300, 200);
  auto inner = _args(0, 40, 150, 100);
  constexpr UI_ID INNER = 888;
  auto build = [&] { _view(f, VIEW, outer, 2000, [&] { _view(f, INNER, inner, 1000); }); };
  for (int i = 0; i < 3; i++) f.frame(build);
  f.frame(build, -1);
  EXPECT_FLOAT_EQ(f.state(INNER)->offset[1], 20);
  EXPECT_FLOAT_EQ(f.state(VIEW)->offset[1], 0);
}

// With anchor_end the offset counts from the content's end, so 0 means fully scrolled down. A
// notch of +1, which does nothing at the top of an ordinary view, therefore raises the offset to
// 20.
TEST(UiScroll, EndAnchoredReversesTheWheel) {
  Fixture f;
  f.h.move(1, 50, 50);
  auto a = _args(0, 40);
  a.anchor_end[1] = true;
  for (int i = 0; i < 3; i++) f.frame([&] { _view(f, VIEW, a, 1000); });
  f.frame([&] { _view(f, VIEW, a, 1000); }, 1);
  EXPECT_FLOAT_EQ(f.state(VIEW)->offset[1], 20);
  // The content's far end stays at the viewport's far end when it grows.
  f.state(VIEW)->offset[1] = 0;
  // Content grows from 1000 to 1500 while the offset stays 0. The blocks are looked up after these
  // frames so that their positions belong to the new height.
  for (int i = 0; i < 2; i++) f.frame([&] { _view(f, VIEW, a, 1500); });
  UI_Block* view = ui_block_by_id(&f.h.ui, ui_scroll_viewport_id(VIEW));
  UI_Block* content = ui_block_by_id(&f.h.ui, ui_scroll_content_id(VIEW));
  ASSERT_TRUE(view && content);
  EXPECT_FLOAT_EQ(content->final_position[1] + content->final_size[1], view->final_position[1] + view->final_size[1]);
}

// The flag is raised only after the view has settled, and frame() does not reset it. A view that
// does not declare itself part of the popup ignores the notch; with wheel_in_popup it moves by the
// usual 20.
TEST(UiScroll, ModalPopupStopsTheWheelBehindIt) {
  struct Case {
    bool in_popup;
    float expected;
  };
  for (Case c : {Case{false, 0}, Case{true, 20}}) {
    Fixture f;
    f.h.move(1, 50, 50);
    auto a = _args(0, 40);
    a.wheel_in_popup = c.in_popup;
    for (int i = 0; i < 3; i++) f.frame([&] { _view(f, VIEW, a, 1000); });
    f.w.input.modal_popup_open = true;
    f.frame([&] { _view(f, VIEW, a, 1000); }, -1);
    EXPECT_FLOAT_EQ(f.state(VIEW)->offset[1], c.expected) << c.in_popup;
  }
}

TEST(UiScroll, TrackPressCentresTheThumbOnTheMouse) {
  Fixture f;
  auto a = _args(0, 40);
  for (int i = 0; i < 3; i++) f.frame([&] { _view(f, VIEW, a, 200); });
  UI_ID bar = ui_scroll_bar_id(VIEW, 1);
  UI_Block* track = ui_block_by_id(&f.h.ui, bar);
  ASSERT_TRUE(track);
  // The press point is the middle of the bar across and 50 units down the track. At offset 0 the
  // thumb covers 0 to 34, so the press lands on bare track and not on the thumb.
  float x = track->final_position[0] + track->final_size[0] / 2;
  float y = track->final_position[1] + 50;  // below the 34-unit thumb at the top
  f.h.move(1, x, y);
  // A frame with the button up puts the mouse over the track first, so the next frame sees a new
  // press there.
  f.frame([&] { _view(f, VIEW, a, 200); });
  f.h.left_down = true;
  f.frame([&] { _view(f, VIEW, a, 200); });
  UI_Scroll_View_State* s = f.state(VIEW);
  // A press on the track also starts a drag, so the thumb can be moved on without a second press;
  // releasing the button must end it. Content of 200 in a view of 100 leaves 100 units to scroll
  // over the thumb's 34 units of free travel.
  EXPECT_TRUE(s->dragging[1]);
  // Thumb centre at 50: offset = 100 × (50 − 17) / (68 − 34).
  EXPECT_NEAR(s->offset[1], 100.0f * 33 / 34, 0.01);
  f.h.left_down = false;
  f.frame([&] { _view(f, VIEW, a, 200); });
  EXPECT_FALSE(s->dragging[1]);
}

// The expected 48 is 3 x 16 and does not come from the wheel step of 40. The button stays down for
// two frames, so a handler that acted on the held state would give 96.
TEST(UiScroll, ArrowPressMovesThreeLines) {
  Fixture f;
  auto a = _args(0, 40);
  for (int i = 0; i < 3; i++) f.frame([&] { _view(f, VIEW, a, 1000); });
  // The forward arrow's id is the bar's id combined with 2. A point 4 units in from its corner is
  // well inside the 16-unit button.
  UI_Block* fwd = ui_block_by_id(&f.h.ui, ui_combine_id(ui_scroll_bar_id(VIEW, 1), 2));
  ASSERT_TRUE(fwd);
  f.h.move(1, fwd->final_position[0] + 4, fwd->final_position[1] + 4);
  f.frame([&] { _view(f, VIEW, a, 1000); });
  f.h.left_down = true;
  f.frame([&] { _view(f, VIEW, a, 1000); });
  f.frame([&] { _view(f, VIEW, a, 1000); });  // held: the press counts once
  EXPECT_FLOAT_EQ(f.state(VIEW)->offset[1], 48);
}

// Opens 10000 views with distinct ids, one inside another, before closing them, then closes once
// more. The stack count must come back to 0: levels beyond the storage have to be balanced by
// their ends, and the surplus end must not take the count to -1.
TEST(UiScroll, DeepNestingDoesNotCrash) {
  Fixture f;
  auto a = _args(0, 40);
  f.frame([&] {
    for (int i = 0; i < 10000; i++) ui_scrollview_begin(&f.w, 1000 + i, a);
    for (int i = 0; i < 10000; i++) ui_scrollview_end(&f.w);
    ui_scrollview_end(&f.w);  // one too many
  });
  EXPECT_EQ(f.w.scroll_stack_count, 0);
}

// --- Tables ---------------------------------------------------------------------

namespace {

constexpr UI_ID TABLE = 4242;
const char* const LABELS[] = {"Name", "Size", "Kind"};

// Builds a table in the order the calls need: open the table, ask for the visible range, open and
// close each row around its cells, then close the table. Only rows inside the range are built, and
// `built` receives their number for the last frame run.
void _table(Fixture& f, UI_Table_State& t, int64_t rows, int64_t* built = nullptr) {
  ui_table_scope(&f.w, &t, LABELS, 3);
  UI_Table_Range r = ui_table_virtual_range(&f.w, &t, rows);
  // The range is half-open, so first == end builds nothing. Row ids are the index plus one: index
  // 0 has id 1 and index 5000 has id 5001.
  for (int64_t i = r.first; i < r.end; i++) {
    ui_table_row_scope(&f.w, &t, (UI_ID)(i + 1), 0);
    for (int32_t c = 0; c < t.column_count; c++) ui_table_cell(&f.w, &t);
    ui_table_row_end(&f.w, &t);
  }
  if (built) *built = r.end - r.first;
  ui_table_end(&f.w, &t);
}

// The row height is passed on unchecked, since tests also use 0 and NAN. The state belongs to the
// test and is kept across frames, which is how widths, sorting and column order persist.
UI_Table_State _table_state(float row_height) {
  UI_Table_State t = {};
  t.id = TABLE;
  t.scrollview_id = 5151;
  t.row_height = row_height;
  t.column_count = 3;
  // Column ids start equal to their positions, so a later mismatch between the two shows a
  // reorder. Every column begins 100 wide and unsorted.
  for (int32_t i = 0; i < 3; i++) t.columns[i] = {i, 100, false, UI_Sort_Direction::none, 0};
  return t;
}

}  // namespace

// A limit of 16 leaves a little slack over the estimate of 15. A row height of 0 or NAN must give
// an empty range, as dividing by it gives no usable row number.
TEST(UiTable, BuildsOnlyVisibleRows) {
  struct Case {
    int64_t rows;
    float row_height;
    int64_t built_max;
  };
  // The window is 300 high: the body shows about 280 / 20 = 14 rows, +1.
  const Case cases[] = {{100000, 20, 16}, {100, 20, 16}, {5, 20, 5}, {100000, 0, 0}, {100000, NAN, 0}, {0, 20, 0}};
  for (const Case& c : cases) {
    Fixture f;
    UI_Table_State t = _table_state(c.row_height);
    int64_t built = 0;
    for (int i = 0; i < 3; i++) f.frame([&] { _table(f, t, c.rows, &built); });
    EXPECT_LE(built, c.built_max) << c.rows << " " << c.row_height;
    // NAN > 0 is false, so both bad heights skip these checks. For the others the content keeps
    // its full height, 100000 x 20 = 2000000, however few rows exist, so scrolling covers the
    // whole table.
    if (c.rows >= 5 && c.row_height > 0) {
      EXPECT_GE(built, 5) << c.rows;
      UI_Block* content = ui_block_by_id(&f.h.ui, ui_scroll_content_id(t.scrollview_id));
      ASSERT_TRUE(content);
      EXPECT_FLOAT_EQ(content->final_size[1], (float)c.rows * c.row_height) << c.rows;
    }
  }
}

TEST(UiTable, ScrolledTableStartsAtTheFirstVisibleRow) {
  Fixture f;
  UI_Table_State t = _table_state(20);
  f.h.move(1, 100, 150);
  for (int i = 0; i < 3; i++) f.frame([&] { _table(f, t, 100000); });
  auto* s = (UI_Scroll_View_State*)ui_memory_get(&f.w, t.scrollview_id, sizeof(UI_Scroll_View_State));
  // Offset 100007 over rows of 20 gives 5000.35, so index 5000, with id 5001, is the first row in
  // view and id 5000 has just left it. Offset and target are set together, so nothing eases the
  // table away from this position.
  s->offset[1] = s->target[1] = 20 * 5000 + 7;
  f.frame([&] { _table(f, t, 100000); });
  f.frame([&] { _table(f, t, 100000); });
  EXPECT_NE(ui_block_by_id(&f.h.ui, ui_table_row_block_id(5001)), nullptr);
  EXPECT_EQ(ui_block_by_id(&f.h.ui, ui_table_row_block_id(5000)), nullptr);
  EXPECT_EQ(ui_block_by_id(&f.h.ui, ui_table_row_block_id(1)), nullptr);
}

// Works on the state alone, without a frame. The last argument is the shift key: true adds or
// cycles a column among the sorted ones, false starts afresh. Repeated clicks on a column go
// through ascending, descending and none.
TEST(UiTable, SortClicks) {
  UI_Table_State t = _table_state(20);
  ui_table_sort_click(&t, 0, false);
  ui_table_sort_click(&t, 1, true);
  EXPECT_EQ(t.columns[0].sort_order, 1);
  EXPECT_EQ(t.columns[1].sort_order, 2);
  // The specs receive column indices in sort order, with the number filled in as the result, so an
  // entry beyond that number must not be read.
  int32_t specs[UI_TABLE_COLUMNS_MAX];
  ASSERT_EQ(ui_table_sort_specs(&t, specs), 2);
  EXPECT_EQ(specs[0], 0);
  EXPECT_EQ(specs[1], 1);
  // Shift-cycling the first column back to none moves the second to order 1.
  ui_table_sort_click(&t, 0, true);
  EXPECT_EQ(t.columns[0].sort_dir, UI_Sort_Direction::descending);
  ui_table_sort_click(&t, 0, true);
  EXPECT_EQ(t.columns[0].sort_dir, UI_Sort_Direction::none);
  EXPECT_EQ(t.columns[0].sort_order, 0);
  EXPECT_EQ(t.columns[1].sort_order, 1);
  // A plain click on a third header leaves only it sorted, with order 1.
  ui_table_sort_click(&t, 0, true);
  ui_table_sort_click(&t, 2, false);
  EXPECT_EQ(ui_table_sort_specs(&t, specs), 1);
  EXPECT_EQ(specs[0], 2);
  EXPECT_EQ(t.columns[2].sort_order, 1);
  EXPECT_EQ(t.columns[0].sort_dir, UI_Sort_Direction::none);
}

// A header sorts after the button goes down and up over it, hence the separate frames for hover,
// press and release. The second half drags the divider of column 0 with the button held, so its
// width follows the mouse from frame to frame.
TEST(UiTable, HeaderClickSortsAndDividerKeepsThirty) {
  Fixture f;
  UI_Table_State t = _table_state(20);
  for (int i = 0; i < 3; i++) f.frame([&] { _table(f, t, 50); });
  UI_Block* header = ui_block_by_id(&f.h.ui, ui_table_header_cell_id(TABLE, 1));
  ASSERT_TRUE(header);
  f.h.move(1, header->final_position[0] + 20, header->final_position[1] + 5);
  f.frame([&] { _table(f, t, 50); });
  f.h.left_down = true;
  f.frame([&] { _table(f, t, 50); });
  f.h.left_down = false;
  f.frame([&] { _table(f, t, 50); });
  EXPECT_EQ(t.columns[1].sort_dir, UI_Sort_Direction::ascending);

  // Drag the first column's divider far to the left.
  UI_Block* handle = ui_block_by_id(&f.h.ui, ui_table_divider_id(TABLE, 0));
  ASSERT_TRUE(handle);
  f.h.move(1, handle->final_position[0] + 2, handle->final_position[1] + 5);
  f.frame([&] { _table(f, t, 50); });
  f.h.left_down = true;
  f.frame([&] { _table(f, t, 50); });
  f.h.move(1, 5, handle->final_position[1] + 5);
  f.frame([&] { _table(f, t, 50); });
  // The mouse at x = 5 would leave almost no column, so the width stops at 30.
  EXPECT_FLOAT_EQ(t.columns[0].width, 30);
  f.h.move(1, handle->final_position[0] + 42, handle->final_position[1] + 5);
  f.frame([&] { _table(f, t, 50); });
  // The divider was grabbed 2 units in, so a mouse at 42 is 40 further right: 100 + 40 = 140. The
  // drag counts from the width at the press, not from the 30 it was held at in between.
  EXPECT_NEAR(t.columns[0].width, 140, 0.5);
  f.h.left_down = false;
  f.frame([&] { _table(f, t, 50); });
}

// Building the table repairs the caller's state in place. NAN needs its own care, because every
// ordering comparison with it is false and a plain `width < 30` would let it through.
TEST(UiTable, BadColumnsAreMended) {
  Fixture f;
  UI_Table_State t = _table_state(20);
  t.column_count = 99;
  t.columns[0].width = -5;
  t.columns[1].width = NAN;
  for (int i = 0; i < 2; i++) f.frame([&] { _table(f, t, 10); });
  EXPECT_EQ(t.column_count, UI_TABLE_COLUMNS_MAX);
  EXPECT_FLOAT_EQ(t.columns[0].width, 30);
  EXPECT_FLOAT_EQ(t.columns[1].width, 30);
}

// The press already makes the drag active, and the move to the third header sets the drop index to
// 2. On release column 0 is taken out and put in there, so the ids go from 0, 1, 2 to 1, 2, 0. The
// array itself is reordered, not only the display.
TEST(UiTable, DraggingAHeaderReordersColumns) {
  Fixture f;
  UI_Table_State t = _table_state(20);
  for (int i = 0; i < 3; i++) f.frame([&] { _table(f, t, 10); });
  UI_Block* first = ui_block_by_id(&f.h.ui, ui_table_header_cell_id(TABLE, 0));
  UI_Block* third = ui_block_by_id(&f.h.ui, ui_table_header_cell_id(TABLE, 2));
  ASSERT_TRUE(first && third);
  float y = first->final_position[1] + 5;
  f.h.move(1, first->final_position[0] + 50, y);
  f.frame([&] { _table(f, t, 10); });
  f.h.left_down = true;
  f.frame([&] { _table(f, t, 10); });
  EXPECT_TRUE(t.drag_active);
  f.h.move(1, third->final_position[0] + 50, y);
  f.frame([&] { _table(f, t, 10); });
  EXPECT_EQ(t.drop_index, 2);
  f.h.left_down = false;
  f.frame([&] { _table(f, t, 10); });
  EXPECT_FALSE(t.drag_active);
  EXPECT_EQ(t.columns[0].id, 1);
  EXPECT_EQ(t.columns[1].id, 2);
  EXPECT_EQ(t.columns[2].id, 0);
  // The drag was no click: nothing got sorted.
  int32_t specs[UI_TABLE_COLUMNS_MAX];
  EXPECT_EQ(ui_table_sort_specs(&t, specs), 0);
}

TEST(UiTable, PinButtonTogglesThePinnedColumn) {
  Fixture f;
  UI_Table_State t = _table_state(20);
  for (int i = 0; i < 3; i++) f.frame([&] { _table(f, t, 10); });
  // The pin button's id is the header cell's id combined with 1, so it is a block of its own and
  // can be pressed at its centre.
  UI_ID pin = ui_combine_id(ui_table_header_cell_id(TABLE, 0), 1);
  UI_Block* b = ui_block_by_id(&f.h.ui, pin);
  ASSERT_TRUE(b);
  f.h.move(1, b->final_position[0] + b->final_size[0] / 2, b->final_position[1] + b->final_size[1] / 2);
  f.frame([&] { _table(f, t, 10); });
  f.h.left_down = true;
  f.frame([&] { _table(f, t, 10); });
  f.h.left_down = false;
  f.frame([&] { _table(f, t, 10); });
  // One more frame runs after the release, so the pinned width is read once the table has been
  // built with the column pinned. It is that column's own 100.
  f.frame([&] { _table(f, t, 10); });
  EXPECT_EQ(t.pinned_count, 1);
  EXPECT_FLOAT_EQ(t.pinned_width, 100);
}

// Each axis's bar reads its own hide option, in both bar kinds: hiding the
// vertical bar never hides the horizontal one, nor the other way round.
TEST(UiScroll, EachBarReadsItsOwnHideOption) {
  struct Case {
    bool overlay;
    uint32_t options;
    bool bar_x, bar_y;
  };
  const Case cases[] = {{false, 0, true, true},
                        {false, ui_scroll_hide_bar_y, true, false},
                        {false, ui_scroll_hide_bar_x, false, true},
                        {true, 0, true, true},
                        {true, ui_scroll_hide_bar_y, true, false},
                        {true, ui_scroll_hide_bar_x, false, true}};
  for (const Case& c : cases) {
    Fixture f;
    auto a = _args(0, 40);
    // _args enables only the vertical axis. The 1000 x 1000 block overflows the 200 x 100 view
    // both ways, so a missing bar can only come from its hide option.
    a.axis_enabled[0] = true;
    a.overlay_bar[0] = a.overlay_bar[1] = c.overlay;
    a.options = c.options;
    auto build = [&] {
      ui_scrollview_begin(&f.w, VIEW, a);
      ui_block(&f.h.ui, ui_test_layout(ui_test_px(1000), ui_test_px(1000)), UI_Block_Style{});
      ui_scrollview_end(&f.w);
    };
    for (int i = 0; i < 3; i++) f.frame(build);
    // Each bar is measured along its own axis. One that was not built measures -1 and counts as
    // hidden.
    EXPECT_EQ(f.size_of(ui_scroll_bar_id(VIEW, 0), 0) > 0, c.bar_x) << c.overlay << " " << c.options;
    EXPECT_EQ(f.size_of(ui_scroll_bar_id(VIEW, 1), 1) > 0, c.bar_y) << c.overlay << " " << c.options;
  }
}
