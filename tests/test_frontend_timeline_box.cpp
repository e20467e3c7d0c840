// The right button on the timeline through real frames of the editor: a
// drag draws a box that selects the clips it overlaps (touching edges and
// locked tracks never count, the add hold keeps the selection of the press),
// and a right-click adjusts the selection and opens the menu of what lies
// under the pointer; a gap becomes a range and takes the playhead.

#include <gtest/gtest.h>

#include <vector>

#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/frontend_timeline/box_select.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/links.h"
#include "src/dynamic/timeline/ranges.h"
#include "tests/timeline_gesture.h"

namespace {

TEST(TimelineBoxOverlap, TouchingEdgesDoNotCount) {
  const float box[4] = {10, 10, 20, 20};
  struct Case {
    float rect[4];
    bool inside;
  } cases[] = {
      {{20, 10, 30, 20}, false},  // touches the right edge
      {{0, 10, 10, 20}, false},   // touches the left edge
      {{12, 20, 18, 30}, false},  // touches the bottom
      {{12, 0, 18, 10}, false},   // touches the top
      {{19.9f, 12, 30, 18}, true},
      {{0, 0, 30, 30}, true},  // the box inside the clip
      {{12, 12, 14, 14}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(box_overlaps(box, c.rect), c.inside) << c.rect[0] << " " << c.rect[1];
}

TEST(TimelineBoxGap, TheFirstClipEndingAfterThePointerDecides) {
  // clips [2, 4), [3, 6), [8, 10)
  const int64_t starts[] = {2, 3, 8}, ends[] = {4, 6, 10};
  struct Case {
    int64_t t;
    bool gap;
    int64_t in, out;
  } cases[] = {{0, true, 0, 2}, {1, true, 0, 2}, {2, false, 0, 0}, {5, false, 0, 0}, {6, true, 6, 8},
               {7, true, 6, 8}, {9, false, 0, 0}, {10, false, 0, 0}, {12, false, 0, 0}};
  for (const Case& c : cases) {
    int64_t in = -1, out = -1;
    EXPECT_EQ(box_gap_at(starts, ends, 3, c.t, &in, &out), c.gap) << c.t;
    if (c.gap) {
      EXPECT_EQ(in, c.in) << c.t;
      EXPECT_EQ(out, c.out) << c.t;
    }
  }
  int64_t in = 0, out = 0;
  EXPECT_FALSE(box_gap_at(starts, ends, 0, 5, &in, &out)) << "an empty track has no gap";
}

// Two video rows over two audio rows at 10 points per second, 30 frames per
// second.
struct Timeline_Box : ::testing::Test {
  Timeline_Gesture g;

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(g.start_rows(2, 2)); }
  void ready() { g.ready(); }
  // A right-button drag through the points.
  void box(Point from, const std::vector<Point>& through) { g.drag(from, through, true); }
  void right_click(Point p) { box(p, {}); }
  bool selected(Clip_Handle h) const {
    const Clip* c = clip_get(g.doc(), h);
    return c && clip_is_selected(g.doc(), c);
  }
  Context_Menu_Kind menu() const { return g.app->editor.context_menu.requested_kind; }
  float rect(Clip_Handle h, int i) const {
    float r[4] = {};
    EXPECT_TRUE(g.clip_rect(h, r));
    return r[i];
  }
};

TEST_F(Timeline_Box, ABoxSelectsTheClipsItOverlapsInOneStep) {
  Clip_Handle a = g.add_clip(true, 0, 2 * SEC, 4 * SEC)->handle;
  Clip_Handle b = g.add_clip(true, 0, 10 * SEC, 4 * SEC)->handle;
  Clip_Handle far = g.add_clip(true, 0, 30 * SEC, 4 * SEC)->handle;
  ready();
  g.mark();
  Point pa = g.clip_point(a, 0.5f), pb = g.clip_point(b, 0.5f);
  // from the gap left of a to the middle of b
  box({pa[0] - 30, pa[1]}, {{pa[0], pa[1] + 3}, {pb[0], pb[1] + 3}});
  EXPECT_TRUE(selected(a));
  EXPECT_TRUE(selected(b));
  EXPECT_FALSE(selected(far));
  EXPECT_EQ(g.doc()->clip_selection.count, 2);
  EXPECT_EQ(g.doc()->focused.tag, Selected_Item_Tag::clip);
  EXPECT_EQ(g.doc()->focused.clip, b) << "the clip last entered nearest the pointer takes the focus";
  EXPECT_FALSE(g.app->editor.timeline_gestures.box.active);
  EXPECT_EQ(menu(), Context_Menu_Kind::none) << "a box opens no menu";
  g.expect_one_step("Box selection");
}

TEST_F(Timeline_Box, EdgesLockedTracksHoldsAndTheThreshold) {
  struct Case {
    const char* name;
    bool add_hold;
    bool lock_lower;
    float travel;  // box width past the threshold, or 0 for a box ending on b's left edge
    bool want_a, want_b, want_c;
  } cases[] = {
      {"plain box over a and b", false, false, 1, true, true, false},
      {"box ending exactly on b's left edge", false, false, 0, true, false, false},
      {"add hold keeps c", true, false, 1, true, true, true},
      {"locked lower row keeps b out", false, true, 1, true, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    g.tracks(2, 2);
    // a on the upper video row (1), b below it on row 0, c far right
    Clip_Handle a = g.add_clip(true, 1, 2 * SEC, 4 * SEC)->handle;
    Clip_Handle b = g.add_clip(true, 0, 10 * SEC, 4 * SEC)->handle;
    Clip_Handle c = g.add_clip(true, 0, 40 * SEC, 4 * SEC)->handle;
    clip_select(g.doc(), clip_get(g.doc(), c));
    if (k.lock_lower) g.lock(true, 0);
    ready();
    g.mark();
    Point pa = g.clip_point(a, 0.5f), pb = g.clip_point(b, 0.5f);
    float end_x = k.travel > 0 ? pb[0] : rect(b, 0);
    if (k.add_hold) g.key(Key::l_shift, true);
    box({pa[0], pa[1]}, {{pa[0] + 20, pa[1] + 20}, {end_x, pb[1]}});
    if (k.add_hold) g.key(Key::l_shift, false);
    EXPECT_EQ(selected(a), k.want_a);
    EXPECT_EQ(selected(b), k.want_b);
    EXPECT_EQ(selected(c), k.want_c);
    g.expect_one_step("Box selection");
    g.lock(true, 0, false);
  }
}

TEST_F(Timeline_Box, ARightDragWithinTenPointsIsAClick) {
  Clip_Handle a = g.add_clip(true, 0, 2 * SEC, 4 * SEC)->handle;
  Clip_Handle b = g.add_clip(true, 0, 10 * SEC, 4 * SEC)->handle;
  clip_select(g.doc(), clip_get(g.doc(), b));
  ready();
  g.mark();
  Point p = g.clip_point(a, 0.5f);
  // 10 points exactly is still a click: no box, the clip menu
  box(p, {{p[0] + 6, p[1] + 8}});
  EXPECT_TRUE(selected(a));
  EXPECT_FALSE(selected(b)) << "an unselected clip replaces the selection";
  EXPECT_EQ(menu(), Context_Menu_Kind::clip);
  EXPECT_EQ(g.app->editor.context_menu.requested_data.clip, a);
  EXPECT_EQ(g.app->editor.timeline_gestures.box.overlay_opacity, 0.0f) << "no box was drawn";
  g.expect_one_step("Box selection");
}

TEST_F(Timeline_Box, ARightClickOnASelectedClipOrAnEmptyBoxStoresNothing) {
  Clip_Handle a = g.add_clip(true, 0, 2 * SEC, 4 * SEC)->handle;
  Clip_Handle b = g.add_clip(false, 0, 2 * SEC, 4 * SEC)->handle;
  Clip_Handle chain[] = {a, b};
  clips_link(g.doc(), chain, 2);
  clip_select(g.doc(), clip_get(g.doc(), a));
  clip_select(g.doc(), clip_get(g.doc(), b));
  g.doc()->focused.tag = Selected_Item_Tag::clip;
  g.doc()->focused.clip = a;
  ready();
  g.mark();
  right_click(g.clip_point(a));
  EXPECT_EQ(menu(), Context_Menu_Kind::clip);
  g.expect_no_step_and_unchanged();

  // a box over the same two clips, with the add hold, ends where it began
  g.mark();
  Point pa = g.clip_point(a), pb = g.clip_point(b);
  g.key(Key::l_shift, true);
  box({pa[0] - 2, pa[1]}, {{pb[0] + 2, pb[1]}});
  g.key(Key::l_shift, false);
  EXPECT_TRUE(selected(a));
  EXPECT_TRUE(selected(b));
  g.expect_no_step_and_unchanged();
}

TEST_F(Timeline_Box, ARightClickInAGapSelectsItAsARangeAndMovesThePlayhead) {
  Clip_Handle a = g.add_clip(true, 0, 2 * SEC, 4 * SEC)->handle;
  Clip_Handle b = g.add_clip(true, 0, 10 * SEC, 4 * SEC)->handle;
  ready();
  g.mark();
  // a third of the way from a's end to b's start, a little past a frame
  float x = rect(a, 0) + rect(a, 2) + 20.005f;
  right_click({x, g.clip_point(a)[1]});
  ASSERT_EQ(g.doc()->selected_range_count, 1);
  const Time_Range& r = g.doc()->selected_ranges[0];
  EXPECT_EQ(r.track, g.track(true, 0));
  EXPECT_EQ(r.start, 6 * SEC);
  EXPECT_EQ(r.end, 10 * SEC);
  EXPECT_EQ(r.reserved, 1) << "a video range";
  EXPECT_EQ(menu(), Context_Menu_Kind::timeline_range);
  // the pointer time 8.0005 s lands on the first nanosecond of its frame
  EXPECT_EQ(g.doc()->playhead.load(), 8 * SEC);
  EXPECT_EQ(g.app->editor.track_cursor.section, 0);
  g.expect_one_step("Range selection");

  // inside a clip, past the last clip: the background menu, nothing stored
  for (Point p : {g.clip_point(b), Point{rect(b, 0) + rect(b, 2) + 50, g.clip_point(b)[1]}}) {
    g.doc()->selected_range_count = 0;
    clip_selection_clear(g.doc());
    // the menu of the last click would lie over the next point
    context_menu_close(g.app);
    g.settle();
    g.mark();
    right_click(p);
    if (p[0] > rect(b, 0) + rect(b, 2)) {
      EXPECT_EQ(menu(), Context_Menu_Kind::timeline_area);
      EXPECT_EQ(g.doc()->selected_range_count, 0);
    } else {
      EXPECT_EQ(menu(), Context_Menu_Kind::clip);
    }
  }
}

TEST_F(Timeline_Box, AFullRangeListAddsNothingStoresNothingAndOpensNoRangeMenu) {
  Clip_Handle a = g.add_clip(true, 0, 2 * SEC, 4 * SEC)->handle;
  g.add_clip(true, 0, 10 * SEC, 4 * SEC);
  for (int64_t i = 0; i < SELECTED_RANGES_MAX; i++) {
    ranges_append(g.doc(), {g.track(true, 1), i * 2 * SEC, i * 2 * SEC + SEC, 1});
  }
  ready();
  g.mark();
  g.key(Key::l_shift, true);
  right_click({rect(a, 0) + rect(a, 2) + 20, g.clip_point(a)[1]});
  g.key(Key::l_shift, false);
  EXPECT_EQ(g.doc()->selected_range_count, SELECTED_RANGES_MAX);
  EXPECT_EQ(menu(), Context_Menu_Kind::timeline_area);
  EXPECT_EQ(std::string(g.app->status_message.text), "Range limit reached (64 total)");
  g.expect_no_step_and_unchanged();
}

TEST_F(Timeline_Box, ABoxClearsTheRangesFirstWithItsOwnStep) {
  Clip_Handle a = g.add_clip(true, 0, 2 * SEC, 4 * SEC)->handle;
  ranges_append(g.doc(), {g.track(true, 0), 20 * SEC, 22 * SEC, 1});
  ready();
  g.mark();
  Point p = g.clip_point(a);
  box({p[0] - 30, p[1]}, {{p[0], p[1] + 2}});
  EXPECT_EQ(g.doc()->selected_range_count, 0);
  EXPECT_TRUE(selected(a));
  const History& history = g.app->project.history;
  ASSERT_EQ(history.current_step, g.current_before + 2) << "\"Clear range\", then \"Box selection\"";
  EXPECT_EQ(g.h.last_step(), "Box selection");
}

TEST_F(Timeline_Box, AClipDeletedMidBoxEndsItWithoutACrash) {
  Clip_Handle a = g.add_clip(true, 0, 2 * SEC, 4 * SEC)->handle;
  ready();
  g.mark();
  Point p = g.clip_point(a);
  g.move({p[0] - 30, p[1]});
  g.press_right();
  g.move({p[0], p[1] + 2});
  ASSERT_TRUE(selected(a));
  ASSERT_TRUE(clip_delete(g.doc(), a));
  g.move({p[0] + 5, p[1] + 2});
  g.release_right();
  g.frame();
  EXPECT_FALSE(g.app->editor.timeline_gestures.box.active);
  EXPECT_EQ(g.doc()->clip_selection.count, 0);
}

}  // namespace
