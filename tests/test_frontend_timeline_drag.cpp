// Dragging clip bodies through real frames of the editor: the time follows
// the pointer (snapped, on frames, never before 0), the rows change at the
// release with one undo step, and a drag started with the add hold leaves
// linked copies behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "src/dynamic/frontend_timeline/clip_drag.h"
#include "src/dynamic/frontend_timeline/snap_app.h"
#include "src/dynamic/timeline/links.h"
#include "src/dynamic/timeline/selection.h"
#include "tests/timeline_gesture.h"

namespace {

// Checks how dragged clips change rows and time, first as plain row arithmetic and then through
// whole gestures. The gesture tests share one path: add clips and keep their handles, call ready
// and mark, take a point on a clip, drag from it, then read the document again and compare the
// history with what mark noted. The last test calls the snapping functions directly, without a
// pointer gesture, so that it can choose the exact times passed in. The scale is 10 points per
// second, so 10 points of travel are one second.
TEST(TimelineClipDragRows, AudioRowsCountDownVideoRowsUp) {
  struct Case {
    int64_t row, anchor;
    bool video;
    // The offset is row - anchor for audio and anchor - row for video: 3 and 1 give 2 for audio
    // but -2 for video. A row or anchor of -1 gives 0, so the clips keep their rows.
    int64_t want;
  } cases[] = {
      {3, 1, false, 2}, {0, 1, false, -1}, {3, 1, true, -2}, {0, 2, true, 2}, {-1, 2, true, 0}, {2, -1, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timeline_clip_drag_row_offset(c.row, c.anchor, c.video), c.want) << c.row << " " << c.anchor;
  }
}

// Two video rows over three audio rows at 10 points per second, 30 frames
// per second.
struct Timeline_Drag : ::testing::Test {
  Timeline_Gesture g;

  // A fatal failure inside start_rows returns only from that function; the macro ends SetUp too,
  // and gtest then skips the test body.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(g.start_rows(2, 3)); }
  void ready() { g.ready(); }
  void drag(Point from, const std::vector<Point>& through) { g.drag(from, through); }
  const Clip* clip(Clip_Handle h) const { return clip_get(g.doc(), h); }
  // Finds the clips a gesture created by leaving out the handles known before it. The pointers
  // lead into the document's own records, so read them before changing the document again.
  std::vector<const Clip*> others(const std::vector<Clip_Handle>& known) const {
    std::vector<const Clip*> out;
    for (int64_t i = 1; i <= g.doc()->clips.highest_index; i++) {
      // Slots up to highest_index can be empty, and their records must not be taken for clips.
      if (!fixed_slot_map_is_live(&g.doc()->clips, i)) continue;
      const Clip* c = &g.doc()->clips.records[i];
      if (std::find(known.begin(), known.end(), c->handle) == known.end()) out.push_back(c);
    }
    return out;
  }
};

TEST_F(Timeline_Drag, OneClipFollowsThePointerOnFramesAndStoresOneMove) {
  Clip_Handle v = g.add_clip(true, 0, 2 * SEC, 4 * SEC)->handle;
  ready();
  g.mark();
  Point p = g.clip_point(v, 0.3f);
  // 100.25 points is 10.025 s: the start lands on the first nanosecond of
  // its frame, 12 s
  drag(p, {{p[0] + 40, p[1]}, {p[0] + 100.25f, p[1]}});
  // 2 s + 10.025 s is 12.025 s. A frame lasts about 33.3 ms, so this lies three quarters into
  // frame 360, which starts at 12 s; rounding to the nearest frame would give 361 instead.
  EXPECT_EQ(clip(v)->timeline_start, 12 * SEC);
  EXPECT_EQ(clip(v)->track, g.track(true, 0));
  EXPECT_FALSE(g.state()->any_clip_dragging);
  g.expect_one_step("Clip move");
  // nothing more is stored in the frames after
  g.frame();
  g.frame();
  EXPECT_EQ(g.app->project.history.current_step, g.current_before + 1);
}

TEST_F(Timeline_Drag, ThreeSelectedClipsGoTwoRowsDownTogetherInOneStep) {
  std::vector<Clip_Handle> moved = {g.add_clip(false, 0, 0, 2 * SEC)->handle,
                                    g.add_clip(false, 0, 5 * SEC, 2 * SEC)->handle,
                                    g.add_clip(false, 1, 10 * SEC, 2 * SEC)->handle};
  Clip_Handle marker = g.add_clip(false, 2, 40 * SEC, 2 * SEC)->handle;  // shows row 2
  for (Clip_Handle h : moved) clip_select(g.doc(), clip_get(g.doc(), h));
  ready();
  g.mark();
  Point p = g.clip_point(moved[1]);
  float row2 = g.clip_point(marker)[1];
  // The grabbed clip goes from row 0 to row 2, and that offset of 2 applies to the whole
  // selection, so the clip on row 1 needs row 3. The x stays the same, which is why no start may
  // change.
  drag(p, {{p[0], p[1] + 20}, {p[0], row2}});
  EXPECT_EQ(clip(moved[0])->track, g.track(false, 2));
  EXPECT_EQ(clip(moved[1])->track, g.track(false, 2));
  EXPECT_EQ(g.doc()->audio_track_count, 4) << "the clip on row 1 needs a fourth row";
  EXPECT_EQ(clip(moved[2])->track, g.track(false, 3));
  EXPECT_EQ(clip(moved[0])->timeline_start, 0);
  EXPECT_EQ(clip(moved[1])->timeline_start, 5 * SEC);
  EXPECT_EQ(clip(moved[2])->timeline_start, 10 * SEC);
  g.expect_one_step("Clip move");
}

TEST_F(Timeline_Drag, TheAddHoldLeavesCopiesInANewSyncGroupAndStoresOneCopy) {
  Clip_Handle v = g.add_clip(true, 0, 0, 4 * SEC)->handle;
  Clip_Handle a = g.add_clip(false, 0, 0, 4 * SEC)->handle;
  Clip_Handle chain[] = {v, a};
  clips_link(g.doc(), chain, 2);
  // A known nonzero group on the originals lets the checks below tell a new group from an
  // inherited one and from none.
  clip_get(g.doc(), v)->sync_group = clip_get(g.doc(), a)->sync_group = 7;
  clip_select(g.doc(), clip_get(g.doc(), v));
  clip_select(g.doc(), clip_get(g.doc(), a));
  ready();
  g.mark();
  Point p = g.clip_point(v, 0.3f);
  // The key goes down before the press and up after the release, so the hold covers the whole
  // drag.
  g.key(Key::l_shift, true);
  drag(p, {{p[0] + 40, p[1]}, {p[0] + 100.25f, p[1]}});
  g.key(Key::l_shift, false);
  EXPECT_EQ(clip(v)->timeline_start, 10 * SEC);
  EXPECT_EQ(clip(a)->timeline_start, 10 * SEC);
  std::vector<const Clip*> copies = others({v, a});
  // Fatal, because the checks below index both copies.
  ASSERT_EQ(copies.size(), 2u);
  for (const Clip* c : copies) {
    EXPECT_EQ(c->timeline_start, 0) << "left behind";
    EXPECT_FALSE(clip_is_selected(g.doc(), c));
    EXPECT_NE(c->sync_group, 0);
    EXPECT_NE(c->sync_group, 7) << "a group of their own";
  }
  EXPECT_EQ(copies[0]->sync_group, copies[1]->sync_group);
  // The order of the slots says nothing about the order of the chain, so a link in either
  // direction passes.
  EXPECT_TRUE(copies[0]->next == copies[1]->handle || copies[1]->next == copies[0]->handle) << "linked together";
  g.expect_one_step("Clip copy");
}

TEST_F(Timeline_Drag, AGroupStopsWhereItsEarliestClipReachesZero) {
  std::vector<Clip_Handle> clips = {g.add_clip(true, 0, 5 * SEC, 2 * SEC)->handle,
                                    g.add_clip(true, 0, 8 * SEC, 2 * SEC)->handle,
                                    g.add_clip(true, 1, 20 * SEC, 2 * SEC)->handle};
  for (Clip_Handle h : clips) clip_select(g.doc(), clip_get(g.doc(), h));
  ready();
  g.mark();
  Point p = g.clip_point(clips[1]);
  // 70 points left ask for -7 s, but the earliest clip starts at 5 s, so the whole group moves by
  // -5 s: 8 becomes 3 and 20 becomes 15. The grabbed clip alone could have gone the full way, to 1
  // s.
  drag(p, {{p[0] - 20, p[1]}, {p[0] - 70, p[1]}});
  EXPECT_EQ(clip(clips[0])->timeline_start, 0);
  EXPECT_EQ(clip(clips[1])->timeline_start, 3 * SEC);
  EXPECT_EQ(clip(clips[2])->timeline_start, 15 * SEC);
  g.expect_one_step("Clip move");
}

TEST_F(Timeline_Drag, ADropBelowTheLastAudioRowMakesATrack) {
  g.tracks(1, 1);
  Clip_Handle a = g.add_clip(false, 0, 0, 4 * SEC)->handle;
  ready();
  g.mark();
  float r[4];
  ASSERT_TRUE(g.clip_rect(a, r));
  Point p = g.clip_point(a);
  drag(p, {{p[0], p[1] + 20}, {p[0], r[1] + r[3] + 20}});
  ASSERT_EQ(g.doc()->audio_track_count, 2);
  EXPECT_EQ(clip(a)->track, g.track(false, 1));
  EXPECT_EQ(clip(a)->timeline_start, 0);
  g.expect_one_step("Clip move");
}

TEST_F(Timeline_Drag, ThePointDragsSnapToTheTargetsOfTheirPress) {
  g.add_clip(true, 0, 5 * SEC, 2 * SEC);
  ready();
  bool engaged = false;
  // The targets are gathered here, so clips have to exist before this call to be caught.
  timeline_snap_begin(g.app, Snap_Drag::scrub, 0);
  // crossing the clip's start catches it; moving on within the hold keeps it
  EXPECT_EQ(timeline_snap_point(g.app, g.state(), 4 * SEC, 5 * SEC + SEC / 10, &engaged), 5 * SEC);
  EXPECT_TRUE(engaged);
  // The previous value passed in is the snapped 5 s, not the raw 5.1 s of the call before.
  EXPECT_EQ(timeline_snap_point(g.app, g.state(), 5 * SEC, 5 * SEC + SEC / 5, &engaged), 5 * SEC);
  // far past the hold it lets go
  EXPECT_EQ(timeline_snap_point(g.app, g.state(), 5 * SEC, 6 * SEC + SEC / 2, &engaged), 6 * SEC + SEC / 2);
  EXPECT_FALSE(engaged);
  // a clip added after the press is no target of that drag
  g.add_clip(true, 1, 20 * SEC, 2 * SEC);
  EXPECT_EQ(timeline_snap_point(g.app, g.state(), 6 * SEC + SEC / 2, 15 * SEC, &engaged), 15 * SEC)
      << "the clip's end is passed by far more than the hold";
  // This passes the new clip's start by 0.1 s, the same distance that was caught at 5 s, so only
  // the missing target explains the free value.
  EXPECT_EQ(timeline_snap_point(g.app, g.state(), 15 * SEC, 20 * SEC + SEC / 10, &engaged), 20 * SEC + SEC / 10);
  EXPECT_FALSE(engaged);
}

}  // namespace
