// The left-button tools of the track areas through real frames: a press on
// a selected range and a drag moves (or with shift copies) the material
// under the ranges; the knife splits at its cursor; the text and colour
// holds make a clip on the frame grid. Each is one undo step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/draw_context.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/ranges.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/links.h"
#include "src/dynamic/timeline/ranges.h"
#include "tests/timeline_gesture.h"

namespace {

struct Span {
  Track_Handle track;
  int64_t start, end;
  bool operator==(const Span&) const = default;
};

// Two video rows over two audio rows at 10 points per second, 30 frames per
// second.
struct Timeline_Tools : ::testing::Test {
  Timeline_Gesture g;

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(g.start_rows(2, 2)); }
  void ready() { g.ready(); }
  void drag(Point from, const std::vector<Point>& through) { g.drag(from, through); }
  // A 10-second clip at 0 on video row 0 with the range [2 s, 5 s] selected
  // over it.
  Clip_Handle clip_with_range() {
    Clip_Handle a = g.add_clip(true, 0, 0, 10 * SEC)->handle;
    ranges_append(g.doc(), {g.track(true, 0), 2 * SEC, 5 * SEC, 1});
    return a;
  }
  // Inside the range over `a`, at 3 s.
  Point range_point(Clip_Handle a) const { return {x_of(3 * SEC) + 0.5f, g.clip_point(a)[1]}; }
  // clip_with_range() laid out and marked; the point inside the range.
  Point marked_range() {
    Clip_Handle a = clip_with_range();
    ready();
    g.mark();
    return range_point(a);
  }
  // The clips of a track as (start, end), in start order.
  std::vector<std::pair<int64_t, int64_t>> spans(Track_Handle track) const {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (int64_t i = 1; i <= g.doc()->clips.highest_index; i++) {
      if (!fixed_slot_map_is_live(&g.doc()->clips, i)) continue;
      const Clip* c = &g.doc()->clips.records[i];
      if (c->track == track) out.push_back({c->timeline_start, clip_end(c)});
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<Span> ranges() const {
    std::vector<Span> out;
    for (int64_t i = 0; i < g.doc()->selected_range_count; i++) {
      const Time_Range& r = g.doc()->selected_ranges[i];
      out.push_back({r.track, r.start, r.end});
    }
    return out;
  }
  // The window x of time `t` in the video track area, from last frame.
  float x_of(int64_t t, bool video = true) const {
    float area[2], size[2];
    ui_block_logical_rect(&g.app->ui, timeline_track_area_id((UI_ID)g.panel(), video), area, size);
    return area[0] + (float)((double)t / 1e9 * g.state()->zoom - g.state()->scroll_x);
  }
  // The time under window x, as the panel reads it.
  double time_at(float x, bool video = true) const {
    float area[2], size[2];
    ui_block_logical_rect(&g.app->ui, timeline_track_area_id((UI_ID)g.panel(), video), area, size);
    return (g.state()->scroll_x + (double)(x - area[0])) / g.state()->zoom * 1e9;
  }
  // A click at `p` with the hold key `k` (and shift) down, and one frame
  // more for the queued action.
  void click_holding(Key k, Point p, bool shift = false) {
    g.key(k, true);
    if (shift) g.key(Key::l_shift, true);
    g.click(p);
    if (shift) g.key(Key::l_shift, false);
    g.key(k, false);
    g.frame();
  }
  // The caps of the range cursor marks drawn last frame (two per mark, at
  // the row's top and bottom): the window x of the mark's line, the cap's
  // y and its colour.
  struct Cursor_Cap {
    float x, y;
    UI_Color color;
  };
  std::vector<Cursor_Cap> cursor_caps() const {
    std::vector<Cursor_Cap> caps;
    const UI_Context* ui = &g.app->ui;
    for (uint32_t i = 1; i < ui->blocks_previous.count; i++) {
      const UI_Block& b = ui->blocks_previous.data[i];
      UI_Color color = b.style.colors[(int)UI_Color_Type::fill], cursor = g.app->ui_style->palette.color_frame_highlight;
      if (b.id != 0 || b.final_size[0] != 8 || b.final_size[1] != 1) continue;
      if (color != cursor && color != ui_color_alpha_scaled(cursor, 0.4f)) continue;
      caps.push_back({b.final_position[0] + 3.5f, b.final_position[1], b.style.colors[(int)UI_Color_Type::fill]});
    }
    return caps;
  }
  bool cap_near(const std::vector<Cursor_Cap>& caps, float y) const {
    return std::any_of(caps.begin(), caps.end(), [&](const Cursor_Cap& c) { return std::abs(c.y - y) <= 1.5f; });
  }
  uint8_t frame_flags(Clip_Handle c) const { return g.app->editor.timeline_gestures.clip_frame_flags[handle_index(c)]; }
};

// --- Range cursor -----------------------------------------------------------

// With the range-select hold the cursor follows the pointer over a clip
// and catches an edge it crosses; the linked audio clip shows it on its
// own row. Over an empty place it shows only with the option key, on a
// locked row never; a pending range press shows it faintly at the press.
TEST_F(Timeline_Tools, TheRangeCursorMarksItsRowAndTheLinkedClips) {
  Clip_Handle v = g.add_clip(true, 0, 0, 10 * SEC)->handle;
  Clip_Handle a = g.add_clip(false, 0, 0, 10 * SEC)->handle;
  Clip_Handle chain[] = {v, a};
  clips_link(g.doc(), chain, 2);
  Clip_Handle later = g.add_clip(true, 1, 5 * SEC, 5 * SEC)->handle;
  ready();
  float rv[4], ra[4], rl[4];
  ASSERT_TRUE(g.clip_rect(v, rv) && g.clip_rect(a, ra) && g.clip_rect(later, rl));
  float y = g.clip_point(v)[1], empty_y = g.clip_point(later)[1];
  float x = x_of(3 * SEC) + 0.3f;
  g.move({x, y});
  EXPECT_EQ(g.state()->range_cursor_ns, -1) << "no hold, no cursor";
  EXPECT_TRUE(cursor_caps().empty());

  g.key(Key::l_ctrl, true);
  g.frame();
  EXPECT_NEAR((double)g.state()->range_cursor_ns, time_at(x), 2.0);
  EXPECT_TRUE(frame_flags(a) & clip_frame_range_cursor_target);
  EXPECT_FALSE(frame_flags(v) & clip_frame_range_cursor_target);
  std::vector<Cursor_Cap> caps = cursor_caps();
  ASSERT_EQ(caps.size(), 4u) << "on the pointer's row and on the linked clip's row";
  for (const Cursor_Cap& c : caps) {
    EXPECT_NEAR(c.x, x_of(g.state()->range_cursor_ns), 0.6f);
    EXPECT_EQ(c.color, g.app->ui_style->palette.color_frame_highlight);
  }
  EXPECT_TRUE(cap_near(caps, rv[1] - 1)) << "the video row's top";
  EXPECT_TRUE(cap_near(caps, ra[1] - 1)) << "the audio row's top";

  // crossing the start of the clip on the row above catches it
  g.move({x_of(5 * SEC) - 3, y});
  EXPECT_LT(g.state()->range_cursor_ns, 5 * SEC);
  g.move({x_of(5 * SEC) + 2, y});
  EXPECT_EQ(g.state()->range_cursor_ns, 5 * SEC);

  // an empty place: the time, no mark; with the option key the mark
  float ex = x_of(2 * SEC) + 0.3f;
  g.move({ex, empty_y});
  EXPECT_NEAR((double)g.state()->range_cursor_ns, time_at(ex), 2.0);
  EXPECT_TRUE(cursor_caps().empty());
  g.key(Key::l_alt, true);
  g.frame();
  EXPECT_EQ(cursor_caps().size(), 2u);
  g.lock(true, 1);
  g.frame();
  EXPECT_TRUE(cursor_caps().empty()) << "a locked row shows none";
  g.key(Key::l_alt, false);
  g.lock(true, 1, false);

  // a range press that has not moved: faint, at the press, on the partner too
  g.mark();
  g.move({x, y});
  g.press();
  g.frame();
  int64_t anchor = g.app->editor.range_drag.anchor_ns;
  EXPECT_EQ(g.app->editor.range_drag.phase, 1);
  EXPECT_EQ(g.state()->range_cursor_ns, anchor);
  EXPECT_TRUE(frame_flags(a) & clip_frame_range_cursor_target);
  caps = cursor_caps();
  ASSERT_EQ(caps.size(), 4u);
  for (const Cursor_Cap& c : caps) {
    EXPECT_EQ(c.color, ui_color_alpha_scaled(g.app->ui_style->palette.color_frame_highlight, 0.4f));
  }
  g.release();
  g.key(Key::l_ctrl, false);
  g.frame();
  EXPECT_EQ(g.state()->range_cursor_ns, -1);
  EXPECT_TRUE(cursor_caps().empty());
  g.expect_no_step_and_unchanged();
}

// --- Range move -------------------------------------------------------------

TEST_F(Timeline_Tools, ARangeMovesItsMaterialInOneStepAndFollowsIt) {
  Clip_Handle a = g.add_clip(true, 0, 0, 10 * SEC)->handle;
  g.add_clip(true, 0, 30 * SEC, 5 * SEC);
  ranges_append(g.doc(), {g.track(true, 0), 2 * SEC, 5 * SEC, 1});
  ready();
  g.mark();
  float y = g.clip_point(a)[1];
  Point from = {x_of(3 * SEC) + 0.5f, y};
  // 100 points is 10 s
  drag(from, {{from[0] + 40, y}, {from[0] + 100, y}});
  EXPECT_EQ(spans(g.track(true, 0)),
            (std::vector<std::pair<int64_t, int64_t>>{{0, 2 * SEC}, {5 * SEC, 10 * SEC}, {12 * SEC, 15 * SEC},
                                                      {30 * SEC, 35 * SEC}}));
  EXPECT_EQ(ranges(), (std::vector<Span>{{g.track(true, 0), 12 * SEC, 15 * SEC}}));
  EXPECT_EQ(g.app->editor.range_drag.phase, 0);
  EXPECT_FALSE(g.app->transport.scrubbing) << "the press on a range does not scrub";
  g.expect_one_step("Range move");
}

TEST_F(Timeline_Tools, ARangeMovedUpARowAndOverAClipClearsWhatItCovers) {
  Clip_Handle a = g.add_clip(true, 0, 0, 10 * SEC)->handle;
  Clip_Handle top = g.add_clip(true, 1, 10 * SEC, 10 * SEC)->handle;
  ranges_append(g.doc(), {g.track(true, 0), 2 * SEC, 5 * SEC, 1});
  ready();
  g.mark();
  Point from = range_point(a);
  float row1 = g.clip_point(top)[1];
  drag(from, {{from[0] + 40, from[1]}, {from[0] + 100, row1}});
  EXPECT_EQ(spans(g.track(true, 0)), (std::vector<std::pair<int64_t, int64_t>>{{0, 2 * SEC}, {5 * SEC, 10 * SEC}}));
  EXPECT_EQ(spans(g.track(true, 1)),
            (std::vector<std::pair<int64_t, int64_t>>{{10 * SEC, 12 * SEC}, {12 * SEC, 15 * SEC}, {15 * SEC, 20 * SEC}}));
  EXPECT_EQ(ranges(), (std::vector<Span>{{g.track(true, 1), 12 * SEC, 15 * SEC}}));
  g.expect_one_step("Range move");
}

TEST_F(Timeline_Tools, ShiftAtTheStartCopiesTheMaterial) {
  Point from = marked_range();
  g.move(from);
  g.press();
  g.key(Key::l_shift, true);
  g.move({from[0] + 40, from[1]});
  g.key(Key::l_shift, false);
  g.move({from[0] + 150, from[1]});
  g.release();
  g.frame();
  EXPECT_EQ(spans(g.track(true, 0)),
            (std::vector<std::pair<int64_t, int64_t>>{{0, 10 * SEC}, {17 * SEC, 20 * SEC}}));
  g.expect_one_step("Range copy");
}

TEST_F(Timeline_Tools, APressOnARangeWithoutTravelChangesNothing) {
  Point from = marked_range();
  drag(from, {{from[0] + 6, from[1] + 7}});
  g.expect_no_step_and_unchanged();
}

// A press beside the range lets the ranges go and stores nothing (a press
// on the clip under it would select the clip); a press on the range keeps
// them (above).
TEST_F(Timeline_Tools, APressOutsideEveryRangeClearsThem) {
  Clip_Handle a = clip_with_range();
  ready();
  int64_t steps = g.h.steps();
  Point inside = range_point(a);
  g.click({x_of(12 * SEC), inside[1]});
  EXPECT_TRUE(ranges().empty());
  EXPECT_EQ(g.h.steps(), steps);
}

TEST_F(Timeline_Tools, ARangeMoveWhoseLeadingClipIsDeletedEndsWithoutAStep) {
  Point from = marked_range();
  g.move(from);
  g.press();
  g.move({from[0] + 40, from[1]});
  Clip_Handle anchor = g.app->editor.range_drag.anchor_clip;
  ASSERT_NE(anchor, 0u);
  // as a script's delete would: the clip goes, with its own step
  ASSERT_TRUE(clip_delete(g.doc(), anchor));
  ASSERT_TRUE(_history_checkpoint(&g.app->project, true, "Delete clip"));
  g.move({from[0] + 80, from[1]});
  g.release();
  g.frame();
  EXPECT_EQ(g.app->editor.range_drag.phase, 0);
  EXPECT_EQ(g.app->project.history.current_step, g.current_before + 1);
  EXPECT_EQ(g.h.last_step(), "Delete clip");
}

// --- Knife ------------------------------------------------------------------

TEST_F(Timeline_Tools, TheKnifeSplitsAtTheNearestFrameWithTheLinkedClip) {
  Clip_Handle v = g.add_clip(true, 0, 0, 10 * SEC)->handle;
  Clip_Handle a = g.add_clip(false, 0, 0, 10 * SEC)->handle;
  Clip_Handle chain[] = {v, a};
  clips_link(g.doc(), chain, 2);
  Clip_Handle other = g.add_clip(true, 1, 0, 10 * SEC)->handle;
  ready();
  g.mark();
  float x = x_of(3 * SEC) + 1.234f;
  double t = time_at(x);
  int64_t frame = (int64_t)std::floor(t * 30 / 1e9 + 0.5);
  int64_t want = (frame * 1000000000 + 29) / 30;
  ASSERT_NE((int64_t)t, want) << "the pointer is off the grid";
  click_holding(Key::S, {x, g.clip_point(v)[1]});
  EXPECT_EQ(spans(g.track(true, 0)), (std::vector<std::pair<int64_t, int64_t>>{{0, want}, {want, 10 * SEC}}));
  EXPECT_EQ(spans(g.track(false, 0)), (std::vector<std::pair<int64_t, int64_t>>{{0, want}, {want, 10 * SEC}}));
  EXPECT_EQ(spans(g.track(true, 1)), (std::vector<std::pair<int64_t, int64_t>>{{0, 10 * SEC}}));
  (void)other;
  g.expect_one_step("Clip(s) split at cursor");
}

TEST_F(Timeline_Tools, TheKnifeOnAnAudioRowIsExactAndWithShiftCutsEveryTrack) {
  Clip_Handle a = g.add_clip(false, 0, 0, 10 * SEC)->handle;
  g.add_clip(true, 1, 0, 10 * SEC);
  ready();
  g.mark();
  float x = x_of(3 * SEC, false) + 1.234f;
  int64_t exact = (int64_t)time_at(x, false);
  click_holding(Key::S, {x, g.clip_point(a)[1]});
  EXPECT_EQ(spans(g.track(false, 0)), (std::vector<std::pair<int64_t, int64_t>>{{0, exact}, {exact, 10 * SEC}}));
  EXPECT_EQ(spans(g.track(true, 1)).size(), 1u) << "one row only";
  g.expect_one_step("Clip(s) split at cursor");

  // with shift: every track, on the frame grid
  g.mark();
  int64_t frame = (int64_t)std::floor(time_at(x, false) * 30 / 1e9 + 0.5);
  int64_t on_grid = (frame * 1000000000 + 29) / 30;
  click_holding(Key::S, {x, g.clip_point(a)[1]}, true);
  EXPECT_EQ(spans(g.track(true, 1)), (std::vector<std::pair<int64_t, int64_t>>{{0, on_grid}, {on_grid, 10 * SEC}}));
  g.expect_one_step("Clip(s) split at cursor");
}

// --- Text and colour clips ----------------------------------------------------

TEST_F(Timeline_Tools, TheTextHoldMakesASelectedTextClipOnTheFrameGrid) {
  Clip_Handle marker = g.add_clip(true, 0, 40 * SEC, 2 * SEC)->handle;  // shows row 0
  ready();
  g.mark();
  float x = x_of(3 * SEC) + 1.234f;
  int64_t frame = (int64_t)std::floor(time_at(x) * 30 / 1e9);
  int64_t want = (frame * 1000000000 + 29) / 30;
  click_holding(Key::T, {x, g.clip_point(marker)[1]});
  const Clip* made = nullptr;
  for (int64_t i = 1; i <= g.doc()->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&g.doc()->clips, i) && g.doc()->clips.records[i].type == Clip_Type::text) {
      made = &g.doc()->clips.records[i];
    }
  }
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->timeline_start, want);
  EXPECT_EQ(made->track, g.track(true, 0));
  EXPECT_TRUE(clip_is_selected(g.doc(), made));
  EXPECT_EQ(g.doc()->clip_selection.count, 1);
  EXPECT_EQ(g.doc()->focused.clip, made->handle);
  g.expect_one_step("Add text clip");
}

TEST_F(Timeline_Tools, TheColourHoldAboveTheRowsMakesATrackAndALockedRowTakesNothing) {
  Clip_Handle top = g.add_clip(true, 1, 40 * SEC, 2 * SEC)->handle;
  ready();
  g.mark();
  float r[4];
  ASSERT_TRUE(g.clip_rect(top, r));
  // 12 points above the top row is the new-track band
  click_holding(Key::C, {x_of(3 * SEC) + 1, r[1] - 12});
  ASSERT_EQ(g.doc()->video_track_count, 3);
  EXPECT_EQ(spans(g.track(true, 2)).size(), 1u);
  g.expect_one_step("Add color clip");

  g.lock(true, 1);
  g.settle();
  g.mark();
  click_holding(Key::C, {x_of(3 * SEC) + 1, g.clip_point(top)[1]});
  g.expect_no_step_and_unchanged();
}

}  // namespace
