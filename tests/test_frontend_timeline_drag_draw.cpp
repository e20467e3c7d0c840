// What the timeline shows while a gesture runs, through real frames of the
// editor: dragged clips on the rows their release gives them (and the empty
// rows they need), the snap mark at the edge a drag is caught on, the
// material a ripple trim moves, the drag colours of a clip whose edge is
// held, and the span of the source behind a trimmed or slipped clip.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/snap.h"
#include "src/dynamic/frontend_timeline/trim.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/ranges.h"
#include "tests/timeline_gesture.h"

namespace {

TEST(TimelineMediaExtent, TheWholeSourceAtTheClipsSpeedAndDirection) {
  Clip clip = {};
  clip.track_begin_ts = 2 * SEC;
  clip.track_end_ts = 6 * SEC;  // 4 s long
  struct Case {
    float speed;
    bool reversed;
    int64_t from, to;
  } cases[] = {
      {1, false, 10 * SEC - 2 * SEC, 10 * SEC + 8 * SEC},
      {2, false, 10 * SEC - SEC, 10 * SEC + 4 * SEC},
      {0, false, 10 * SEC - 2 * SEC, 10 * SEC + 8 * SEC},  // no speed counts as 1
      // reversed: the source's start lies at the clip's right
      {1, true, 14 * SEC - 8 * SEC, 14 * SEC + 2 * SEC},
  };
  for (const Case& c : cases) {
    clip.speed = c.speed;
    clip.reversed = c.reversed;
    int64_t from = 0, to = 0;
    ASSERT_TRUE(timeline_clip_media_extent(&clip, 10 * SEC, 10'000'000, &from, &to));
    EXPECT_EQ(from, c.from) << c.speed << " " << c.reversed;
    EXPECT_EQ(to, c.to) << c.speed << " " << c.reversed;
  }
  int64_t from = 0, to = 0;
  EXPECT_FALSE(timeline_clip_media_extent(&clip, 0, 0, &from, &to)) << "no duration, no extent";
}

TEST(TimelineSnapPull, HowFarTheValueWentPastTheCaughtTarget) {
  Snap_State s = {};
  EXPECT_EQ(timeline_snap_pull(&s), 0) << "not engaged";
  EXPECT_EQ(timeline_snap_pull(nullptr), 0);
  s.engaged = true;
  s.target = 10 * SEC;
  s.ref_offset = 4 * SEC;  // the snapped value is 6 s
  s.hold_ns = 2 * SEC;
  s.last_value = 6 * SEC + SEC / 2;
  EXPECT_FLOAT_EQ(timeline_snap_pull(&s), 0.25f);
  s.last_value = 6 * SEC - SEC;
  EXPECT_FLOAT_EQ(timeline_snap_pull(&s), 0.5f);
  s.last_value = 20 * SEC;
  EXPECT_FLOAT_EQ(timeline_snap_pull(&s), 1.0f);
  s.hold_ns = 0;  // never a division by nothing
  s.last_value = 6 * SEC;
  EXPECT_FLOAT_EQ(timeline_snap_pull(&s), 0.0f);
}

// Two video rows over three audio rows at 10 points per second, 30 frames
// per second, a 35-point snapping distance.
struct Timeline_Drag_Draw : ::testing::Test {
  Timeline_Gesture g;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(g.start_rows(2, 3));
    g.app->config.snapping_threshold = 35;
  }
  UI_ID panel() const { return (UI_ID)g.panel(); }
  // Last frame's rectangle of a block; fails the test when it was not built.
  std::vector<float> rect(UI_ID id) const {
    float r[4] = {};
    EXPECT_TRUE(g.block_rect(id, r));
    return {r[0], r[1], r[2], r[3]};
  }
  std::vector<float> clip_rect(Clip_Handle c) const { return rect(timeline_clip_block_id(panel(), c)); }
  // The window x of time `t` in a track area, from last frame.
  float x_of(int64_t t, bool video) const {
    float area[2], size[2];
    ui_block_logical_rect(&g.app->ui, timeline_track_area_id(panel(), video), area, size);
    return area[0] + (float)((double)t / 1e9 * g.state()->zoom - g.state()->scroll_x);
  }
  void zoom(double points_per_second) {
    g.state()->target_zoom = points_per_second;
    g.ready();
  }
  // Press at `from` and pass through the points, the button still down.
  void hold_through(Point from, const std::vector<Point>& through) {
    g.move(from);
    g.frame();  // the hover builds the trim handles, this frame hit-tests them
    g.press();
    for (Point p : through) g.move(p);
    g.frame();  // what the last move changed is drawn
  }
  // A point on an edge's handle of the clip's block.
  Point edge_point(Clip_Handle c, Frontend_Handle_State edge) const {
    std::vector<float> r = clip_rect(c);
    float x = edge == Frontend_Handle_State::end ? std::floor(r[0] + r[2]) - 3 : std::ceil(r[0]) + 3;
    return {x, std::round(r[1] + r[3] / 2)};
  }
};

TEST_F(Timeline_Drag_Draw, SelectedClipsShowOnTheRowsTheyAreDraggedTo) {
  Clip_Handle a0 = g.add_clip(false, 0, 0, 4 * SEC)->handle;
  Clip_Handle a1 = g.add_clip(false, 1, 10 * SEC, 4 * SEC)->handle;
  Clip_Handle row2 = g.add_clip(false, 2, 40 * SEC, 4 * SEC)->handle;  // shows where row 2 is
  clip_select(g.doc(), clip_get(g.doc(), a0));
  clip_select(g.doc(), clip_get(g.doc(), a1));
  g.ready();
  std::vector<float> r1 = clip_rect(a1), r2 = clip_rect(row2);
  g.mark();
  Point p = g.clip_point(a0);
  hold_through(p, {{p[0] + 5, p[1] + 15}, {p[0], r1[1] + r1[3] / 2}});
  ASSERT_TRUE(g.state()->any_clip_dragging);
  // both a row down, in the model still on their own tracks
  EXPECT_NEAR(clip_rect(a0)[1], r1[1], 0.5f);
  EXPECT_NEAR(clip_rect(a0)[3], r1[3], 0.5f);
  EXPECT_NEAR(clip_rect(a1)[1], r2[1], 0.5f);
  EXPECT_EQ(clip_get(g.doc(), a0)->track, g.track(false, 0));
  EXPECT_EQ(clip_get(g.doc(), a1)->track, g.track(false, 1));
  EXPECT_NEAR(clip_rect(row2)[1], r2[1], 0.5f) << "the clip not selected stays";
  EXPECT_EQ(g.state()->drag_phantom_audio_tracks, 0);
  g.release();
  g.frame();
  EXPECT_EQ(clip_get(g.doc(), a0)->track, g.track(false, 1));
  EXPECT_EQ(clip_get(g.doc(), a1)->track, g.track(false, 2));
  g.expect_one_step("Clip move");
}

TEST_F(Timeline_Drag_Draw, AClipDraggedBelowTheLastRowShowsOnTheNewRow) {
  Clip_Handle a = g.add_clip(false, 1, 0, 4 * SEC)->handle;
  Clip_Handle row2 = g.add_clip(false, 2, 40 * SEC, 4 * SEC)->handle;
  g.ready();
  std::vector<float> r2 = clip_rect(row2);
  float bottom = r2[1] + r2[3];
  g.mark();
  Point p = g.clip_point(a);
  hold_through(p, {{p[0], p[1] + 20}, {p[0], bottom + 25}});
  EXPECT_EQ(g.state()->drag_phantom_audio_tracks, 1) << "one empty row under the last";
  std::vector<float> r = clip_rect(a);
  EXPECT_GT(r[1], bottom) << "below the last row";
  EXPECT_NEAR(r[3], TIMELINE_TRACK_HEIGHT_DEFAULT - 2, 0.5f);
  EXPECT_EQ(g.doc()->audio_track_count, 3) << "the track is made at the release";
  g.release();
  g.frame();
  ASSERT_EQ(g.doc()->audio_track_count, 4);
  EXPECT_EQ(clip_get(g.doc(), a)->track, g.track(false, 3));
  EXPECT_EQ(g.state()->drag_phantom_audio_tracks, 0);
  g.expect_one_step("Clip move");
}

TEST_F(Timeline_Drag_Draw, AMovedRangeShowsOnTheRowItIsDraggedTo) {
  Clip_Handle a = g.add_clip(true, 0, 0, 10 * SEC)->handle;
  Clip_Handle top = g.add_clip(true, 1, 20 * SEC, 10 * SEC)->handle;
  ranges_append(g.doc(), {g.track(true, 0), 2 * SEC, 5 * SEC, 1});
  g.ready();
  std::vector<float> rt = clip_rect(top);
  g.mark();
  Point from = {x_of(3 * SEC, true) + 0.5f, g.clip_point(a)[1]};
  hold_through(from, {{from[0] + 40, from[1]}, {from[0] + 40, rt[1] + rt[3] / 2}});
  ASSERT_EQ(g.app->editor.range_drag.phase, 2);
  Clip_Handle moving = g.app->editor.range_drag.anchor_clip;
  ASSERT_NE(clip_get(g.doc(), moving), nullptr) << "the range became a clip";
  EXPECT_EQ(clip_get(g.doc(), moving)->track, g.track(true, 0));
  EXPECT_NEAR(clip_rect(moving)[1], rt[1], 0.5f) << "drawn on the row above";
  EXPECT_NEAR(clip_rect(moving)[0], x_of(clip_get(g.doc(), moving)->timeline_start, true), 0.5f) << "at its time";
  g.release();
  g.frame();
  EXPECT_EQ(clip_get(g.doc(), moving)->track, g.track(true, 1));
  g.expect_one_step("Range move");
}

TEST_F(Timeline_Drag_Draw, TheEdgeADragIsCaughtOnCarriesTheSnapMark) {
  Clip_Handle a = g.add_clip(true, 1, 0, 4 * SEC)->handle;
  Clip_Handle b = g.add_clip(true, 0, 10 * SEC, 4 * SEC)->handle;
  g.ready();
  g.mark();
  Point p = g.clip_point(a, 0.3f);
  // 61 points are 6.1 s: a's end passes b's start at 10 s and is held there
  hold_through(p, {{p[0] + 20, p[1]}, {p[0] + 40, p[1]}, {p[0] + 61, p[1]}});
  EXPECT_EQ(clip_get(g.doc(), a)->timeline_start, 6 * SEC) << "snapped, off the pointer's frame";
  ASSERT_TRUE(g.app->editor.timeline_gestures.snap.engaged);
  std::vector<float> bar = rect(timeline_snap_mark_id(panel(), b, false));
  std::vector<float> rb = clip_rect(b);
  EXPECT_NEAR(bar[0], x_of(10 * SEC, true), 0.5f) << "at the snapped time, b's start";
  EXPECT_NEAR(bar[0], rb[0], 0.5f);
  EXPECT_NEAR(bar[2], TIMELINE_SNAP_MARK_WIDTH, 0.5f);  // on whole pixels
  EXPECT_NEAR(bar[3], rb[3], 1.0f);
  std::vector<float> meter = rect(timeline_snap_mark_fill_id(panel(), b, false));
  EXPECT_GT(meter[3], 0) << "pulled 0.1 s of a 2 s hold";
  EXPECT_LT(meter[3], bar[3] / 4);
  float none[4];
  EXPECT_FALSE(g.block_rect(timeline_snap_mark_id(panel(), b, true), none)) << "b's end is not caught";
  EXPECT_FALSE(g.block_rect(timeline_snap_mark_id(panel(), a, true), none)) << "the dragged clip marks no target";

  // pulled further the meter grows; past the hold the mark goes
  g.move({p[0] + 71, p[1]});
  g.frame();
  EXPECT_EQ(clip_get(g.doc(), a)->timeline_start, 6 * SEC);
  EXPECT_GT(rect(timeline_snap_mark_fill_id(panel(), b, false))[3], meter[3]);
  g.move({p[0] + 90, p[1]});
  g.frame();
  EXPECT_FALSE(g.block_rect(timeline_snap_mark_id(panel(), b, false), none));
  g.release();
  g.frame();
  EXPECT_EQ(clip_get(g.doc(), a)->timeline_start, 9 * SEC) << "let go: back on the pointer's frame";
  EXPECT_FALSE(g.app->editor.timeline_gestures.snap.engaged) << "released between drags";
  EXPECT_FALSE(g.block_rect(timeline_snap_mark_id(panel(), b, false), none));
  g.expect_one_step("Clip move");
}

TEST_F(Timeline_Drag_Draw, ARippleTrimShowsTheFollowingClipsMovedBeforeTheRelease) {
  Clip_Handle a = g.add_clip(true, 0, 1 * SEC, 4 * SEC)->handle;
  Clip_Handle b = g.add_clip(true, 0, 5 * SEC, 4 * SEC)->handle;
  Clip_Handle c = g.add_clip(true, 0, 20 * SEC, 4 * SEC)->handle;
  Clip_Handle other = g.add_clip(true, 1, 7 * SEC, 4 * SEC)->handle;
  g.lock(true, 1);
  zoom(50);  // 30 points are 0.6 s
  std::vector<float> rb = clip_rect(b), rc = clip_rect(c), ro = clip_rect(other);
  g.mark();
  g.key(Key::A, true);
  Point e = edge_point(a, Frontend_Handle_State::end);
  hold_through(e, {{e[0] - 10, e[1]}, {e[0] - 30, e[1]}});
  ASSERT_EQ(g.app->trim.state, Frontend_Handle_State::end);
  ASSERT_TRUE(g.app->trim.edit.ripple);
  EXPECT_EQ(clip_get(g.doc(), b)->timeline_start, 5 * SEC) << "the document moves at the release";
  EXPECT_NEAR(clip_rect(b)[0], rb[0] - 30, 0.5f);
  EXPECT_NEAR(clip_rect(b)[0], clip_rect(a)[0] + clip_rect(a)[2], 0.5f) << "b follows a's end";
  EXPECT_NEAR(clip_rect(c)[0], rc[0] - 30, 0.5f);
  EXPECT_NEAR(clip_rect(other)[0], ro[0], 0.01f) << "a locked track keeps its clips";
  g.release();
  g.frame();
  g.key(Key::A, false);
  EXPECT_EQ(clip_get(g.doc(), b)->timeline_start, 5 * SEC - 600'000'000);
  EXPECT_NEAR(clip_rect(b)[0], rb[0] - 30, 0.5f) << "the same place after the commit";
  g.expect_one_step("Ripple trim");
}

TEST_F(Timeline_Drag_Draw, AClipWhoseEdgeIsHeldTakesTheDragColours) {
  Clip_Handle a = g.add_clip(true, 0, 1 * SEC, 4 * SEC)->handle;
  zoom(50);
  const UI_Theme_Palette& palette = g.app->widgets.theme.palette;
  UI_Block* before = ui_block_by_id(&g.app->ui, timeline_clip_block_id(panel(), a));
  ASSERT_NE(before, nullptr);
  EXPECT_NE(before->style.colors[(int)UI_Color_Type::fill], palette.color_clip_drag);
  Point e = edge_point(a, Frontend_Handle_State::end);
  hold_through(e, {{e[0] + 5, e[1]}});
  ASSERT_EQ(g.app->trim.state, Frontend_Handle_State::end);
  UI_Block* held = ui_block_by_id(&g.app->ui, timeline_clip_block_id(panel(), a));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->style.colors[(int)UI_Color_Type::fill], palette.color_clip_drag);
  EXPECT_EQ(held->style.colors[(int)UI_Color_Type::frame], TIMELINE_SELECTED_FRAME) << "the press selected it";
  g.release();
  g.frame();
}

// A 10 s video file under a 4 s clip that shows its source from 3 s.
struct Timeline_Extent : Timeline_Drag_Draw {
  Clip_Handle clip = 0;
  Clip_Handle plain = 0;  // a clip without media, never given an extent

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Timeline_Drag_Draw::SetUp());
    Clip* c = g.add_media_clip(0, 1 * SEC, 3 * SEC, 4 * SEC);
    ASSERT_NE(c, nullptr);
    clip = c->handle;
    plain = g.add_clip(true, 1, 1 * SEC, 4 * SEC)->handle;
    zoom(50);
  }
};

TEST_F(Timeline_Extent, ATrimOrSlipShowsTheWholeSourceBehindTheClip) {
  struct Case {
    const char* name;
    Key hold;  // unknown: a trim of the end edge
    float travel;
    const char* step;
  } cases[] = {
      {"trim", Key::unknown, 20, "Clip trim"},
      {"slip", Key::D, 20, "Clip slip"},
  };
  float none[4];
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    g.mark();
    EXPECT_FALSE(g.block_rect(timeline_clip_extent_id(panel(), clip), none)) << "nothing before the gesture";
    if (k.hold != Key::unknown) g.key(k.hold, true);
    Point at = k.hold == Key::unknown ? edge_point(clip, Frontend_Handle_State::end) : g.clip_point(clip);
    hold_through(at, {{at[0] + k.travel / 2, at[1]}, {at[0] + k.travel, at[1]}});
    ASSERT_NE(g.app->trim.state, Frontend_Handle_State::none);
    const Clip* c = clip_get(g.doc(), clip);
    ASSERT_NE(c, nullptr);
    // the source's 10 s, placed by where its in point now lies
    int64_t from = c->timeline_start - c->track_begin_ts;
    std::vector<float> extent = rect(timeline_clip_extent_id(panel(), clip));
    std::vector<float> r = clip_rect(clip);
    EXPECT_NEAR(extent[0], x_of(from, true), 0.5f);
    EXPECT_NEAR(extent[0] + extent[2], x_of(from + 10 * SEC, true), 0.5f);
    EXPECT_NEAR(extent[1], r[1], 0.5f) << "on the clip's row";
    EXPECT_NEAR(extent[3], r[3], 0.5f);
    UI_Block* b = ui_block_by_id(&g.app->ui, timeline_clip_extent_id(panel(), clip));
    EXPECT_TRUE(b->layout.flags & ui_block_hatched_frame);
    EXPECT_LT(b, ui_block_by_id(&g.app->ui, timeline_clip_block_id(panel(), clip))) << "behind the clip";
    EXPECT_FALSE(g.block_rect(timeline_clip_extent_id(panel(), plain), none));
    g.release();
    g.frame();
    if (k.hold != Key::unknown) g.key(k.hold, false);
    EXPECT_FALSE(g.block_rect(timeline_clip_extent_id(panel(), clip), none)) << "gone with the gesture";
    g.expect_one_step(k.step);
  }
}

}  // namespace
