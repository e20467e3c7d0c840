// Selecting clips on the timeline: the selection rules on a plain document
// (link chains, locked tracks, the add and ignore-links holds, the queries a
// drag of the selection asks), then clicks and presses driven through real
// frames of the editor into the timeline panel, with their undo steps.

#include <gtest/gtest.h>

#include <string>

#include "src/dynamic/frontend_timeline/clip_interact.h"
#include "src/dynamic/frontend_timeline/commit.h"
#include "src/dynamic/frontend_timeline/group_drag.h"
#include "src/dynamic/frontend_timeline/pre_frame.h"
#include "src/dynamic/frontend_timeline/selection.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/links.h"
#include "src/dynamic/timeline/selection.h"
#include "tests/timeline_gesture.h"

namespace {

// --- The rules on a document --------------------------------------------------------

// Two video rows and two audio rows; V linked to A1 and A2 (A2 on a locked
// row), W alone on the second video row.
struct Selection_Rules : Project_Test {
  Track_Handle v0 = 0, v1 = 0, a0 = 0, a1 = 0;
  Clip *v = nullptr, *w = nullptr, *x1 = nullptr, *x2 = nullptr;

  void SetUp() override {
    Project_Test::SetUp();
    // Zeroing both counts first makes the four new tracks the whole list, so v0 and v1 are video
    // rows 0 and 1, and a0 and a1 are audio rows 0 and 1. The row numbers expected in the tests
    // depend on this.
    doc->video_track_count = doc->audio_track_count = 0;
    v0 = track_create(doc, true);
    v1 = track_create(doc, true);
    a0 = track_create(doc, false);
    a1 = track_create(doc, false);
    // The start times feed the minimum-start checks: v, x1 and x2 start at 0, and w spans 6 to 8
    // seconds, so it is the one clip that can give a minimum above zero.
    v = add_clip(v0, 0, 4 * SEC);
    w = add_clip(v1, 6 * SEC, 2 * SEC);
    x1 = add_clip(a0, 0, 4 * SEC, Clip_Type::audio);
    x2 = add_clip(a1, 0, 4 * SEC, Clip_Type::audio);
    // Chain order is part of the fixture: the participant test compares lists position by position
    // and expects v, x1, x2.
    Clip_Handle chain[] = {v->handle, x1->handle, x2->handle};
    clips_link(doc, chain, 3);
    track_get(doc, a1)->flags |= track_locked;
  }
  bool selected(const Clip* c) const { return clip_is_selected(doc, c); }
};

TEST_F(Selection_Rules, TheLinkWalkNeverSelectsAPartnerOnALockedTrack) {
  // from either end of the chain: the walk passes through the locked clip
  for (Clip* from : {v, x1}) {
    // Clearing inside the loop makes the count of 2 belong to this pass, not to clips left
    // selected by the walk from the other end.
    clip_selection_clear(doc);
    clip_selection_add(doc, from->handle, true);
    EXPECT_TRUE(selected(v));
    EXPECT_TRUE(selected(x1));
    EXPECT_FALSE(selected(x2)) << "the partner on the locked row";
    EXPECT_EQ(doc->clip_selection.count, 2);
  }
  // the locked clip itself can still be selected directly
  clip_selection_add(doc, x2->handle, false);
  EXPECT_TRUE(selected(x2));
  // but its group, walked from it, keeps every live clip (no lock test)
  EXPECT_EQ(clip_link_group_collect(doc, x2, false).size(), 3u);
  // With the flag set, the group from x2 shrinks to x2 itself. A filter on locked rows would
  // instead have left v and x1, a size of 2, so the flag cuts the link walk and is no lock test.
  EXPECT_EQ(clip_link_group_collect(doc, x2, true).size(), 1u);
}

TEST_F(Selection_Rules, ParticipantsFollowTheHolds) {
  struct Case {
    const char* what;
    bool v_selected, w_selected, x2_selected;
    // The first member is the add hold and the second is ignore-links, as the rows below fill
    // them: {true, false} is add.
    Selection_Holds holds;
    std::vector<const Clip*> want;  // in order
  };
  // Built per case: handles are known only after SetUp.
  // The chain is V, X1, X2: a group lists V, its previous side (none), then
  // X1 and X2 in chain order.
  const Case cases[] = {
      {"unselected: its whole group, locked partner included", false, false, false, {false, false}, {v, x1, x2}},
      {"unselected with ignore-links: itself", false, true, false, {false, true}, {v}},
      {"unselected with add: group and every selected clip", false, true, false, {true, false}, {v, x1, x2, w}},
      {"selected: itself and the selected clips, partners only when selected", true, true, false, {false, false}, {v, w}},
      {"selected with ignore-links: itself", true, true, false, {false, true}, {v}},
      {"selected with add: itself and the selected clips", true, true, false, {true, false}, {v, w}},
      {"a selected clip on a locked row never comes from the selection", true, false, true, {false, false}, {v}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clip_selection_clear(doc);
    // Each clip is marked on its own here, without its chain. That is what lets a case have v
    // selected while its partner x1 is not, and so show that x1 then stays out of the list.
    if (c.v_selected) clip_select(doc, v);
    if (c.w_selected) clip_select(doc, w);
    if (c.x2_selected) clip_select(doc, x2);
    std::vector<Clip*> got = clip_edit_participants_collect(doc, v, c.holds);
    // The size check has to be fatal, because the loop below indexes want by positions taken from
    // got and would read past its end if got were longer.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], c.want[i]) << "at " << i;
  }
}

TEST_F(Selection_Rules, DragQueriesSeeOnlyMovableSelectedClips) {
  // With nothing selected, each side comes back as 0 to -1, an empty range: a loop from min to max
  // inclusive runs zero times, with no separate test for an empty selection.
  Selection_Row_Extremes none = selection_track_index_extremes(doc);
  EXPECT_EQ(none.video_min, 0);
  EXPECT_EQ(none.video_max, -1);
  EXPECT_EQ(none.audio_min, 0);
  EXPECT_EQ(none.audio_max, -1);
  clip_select(doc, v);
  clip_select(doc, w);
  clip_select(doc, x1);
  clip_select(doc, x2);  // locked: left out of every query
  Selection_Row_Extremes e = selection_track_index_extremes(doc);
  EXPECT_EQ(e.video_min, 0);
  EXPECT_EQ(e.video_max, 1);
  EXPECT_EQ(e.audio_min, 0);
  // x2 sits on audio row 1, so a maximum of 0 shows that its lock kept it out. Counting it would
  // give 1.
  EXPECT_EQ(e.audio_max, 0);
  // audio rows count down: x1 at row 0 moved one down lands on the locked row
  EXPECT_TRUE(selection_track_shift_hits_locked(doc, false, 1));
  EXPECT_FALSE(selection_track_shift_hits_locked(doc, false, 2)) << "past the list: ignored";
  // A video clip's target is its row minus the shift, while an audio clip's is its row plus the
  // shift. A shift of 1 sends v from 0 to -1 and w from 1 to 0, and row 0 is still unlocked here.
  EXPECT_FALSE(selection_track_shift_hits_locked(doc, true, 1)) << "video rows 0 and 1 go down; -1 is ignored";
  track_get(doc, v0)->flags |= track_locked;
  EXPECT_TRUE(selection_track_shift_hits_locked(doc, true, 1)) << "w moves onto the locked row 0";
  // The lock has to come off before the start-time queries. With v0 still locked, v would be left
  // out, and the query that excludes x1 would find w at 6 seconds instead of v at 0.
  track_get(doc, v0)->flags &= ~(uint32_t)track_locked;
  EXPECT_EQ(selection_min_start_excluding(doc, v->handle, 100 * SEC), 0) << "x1 starts at 0";
  EXPECT_EQ(selection_min_start_excluding(doc, x1->handle, 100 * SEC), 0) << "v starts at 0";
  clip_deselect(doc, v);
  // With v deselected, x1 excluded and x2 locked, w is the one clip left to count, so the answer
  // is its start at 6 seconds.
  EXPECT_EQ(selection_min_start_excluding(doc, x1->handle, 100 * SEC), 6 * SEC);
  // The last argument is the value the minimum starts from, so it caps the result: w at 6 seconds
  // cannot raise a starting value of 1 second.
  EXPECT_EQ(selection_min_start_excluding(doc, x1->handle, 1 * SEC), 1 * SEC);
}

TEST_F(Selection_Rules, RowLimitsKeepClipsOnRowsAndOffLockedTracks) {
  clip_select(doc, v);
  clip_select(doc, w);
  clip_select(doc, x1);
  // The offset is in rows of the primary clip's side, and the other side gets it with the sign
  // flipped, since video rows count up the screen and audio rows count down. Each side is then
  // limited separately. For -5 with a video primary, video stops at -2, which takes v from row 0
  // to row 2, one past the last track. Audio stops at 2, which takes x1 from row 0 to row 2,
  // beyond the locked row 1.
  struct Case {
    int64_t offset;
    bool primary_video;
    int64_t video, audio;
    const char* why;
  } cases[] = {
      {0, true, 0, 0, "no move"},
      {1, true, 0, 0, "video row 0 cannot go lower; audio cannot go above row 0"},
      {-1, true, -1, 0, "away from the boundary; audio stops short of the locked row"},
      {1, false, -1, 0, "the same move with an audio primary"},
      {-5, true, -2, 2, "one row past each side's last track; a target past the list is never locked"},
  };
  for (const Case& c : cases) {
    Selection_Row_Shift s = selection_row_limits(doc, c.offset, c.primary_video);
    EXPECT_EQ(s.video, c.video) << c.why;
    EXPECT_EQ(s.audio, c.audio) << c.why;
  }
}

TEST_F(Selection_Rules, AReusedSlotIsNotSelectedUntilSelectedAgain) {
  clip_select(doc, w);
  uint32_t slot = handle_index(w->handle);
  ASSERT_TRUE(clip_delete(doc, w->handle));
  Clip* reused = add_clip(v1, 0, SEC);
  // The test rests on the new clip landing in the freed slot. In a different slot there would be
  // no leftover selection bit to be confused by, and the checks below would prove nothing.
  ASSERT_EQ(handle_index(reused->handle), slot);
  EXPECT_FALSE(selected(reused));
  clip_selection_add(doc, reused->handle, false);
  EXPECT_TRUE(selected(reused));
  EXPECT_EQ(doc->clip_selection.count, 1) << "a stale bit is not counted twice";
}

TEST(TimelineDragThreshold, TenPointsIsAClickAndTenPointOneAHundredthIsADrag) {
  // The distance is the straight line, and exactly ten still counts as a click: (6, 8) gives the
  // root of 36 + 64, which is 10. The diagonal (-7.08, 7.08) gives about 10.01 and is a drag,
  // though neither axis alone passes ten.
  struct Case {
    float dx, dy;
    bool drag;
  } cases[] = {
      {10.00f, 0, false}, {0, -10.00f, false}, {6, 8, false},  // 10.00 straight-line
      {10.01f, 0, true},  {0, 10.01f, true},   {-7.08f, 7.08f, true},
      {0, 0, false},      {9.99f, 0, false},
  };
  for (const Case& c : cases) {
    // The starting coordinates are exact in binary floating point, so adding 10 and subtracting
    // again gives exactly 10, and the boundary cases are not blurred by rounding.
    float from[2] = {100.5f, 200.25f}, to[2] = {100.5f + c.dx, 200.25f + c.dy};
    EXPECT_EQ(timeline_press_moved(from, to), c.drag) << c.dx << ", " << c.dy;
  }
}

TEST(TimelineKnife, VideoRowsLandOnFramesAudioRowsStaySampleExact) {
  // At 30 frames per second, 1.02 seconds is frame 30.6 and goes to frame 31, while 1.01 seconds
  // is frame 30.3 and goes back to frame 30. Frame 31 begins at 1,033,333,333.33 ns, and the
  // expected value is that time rounded up to a whole nanosecond.
  struct Case {
    int64_t t, fps;
    bool on_frames;
    int64_t want;
  } cases[] = {
      {1'020'000'000, 30, true, 1'033'333'334},  // frame 31 is nearer than 30
      {1'010'000'000, 30, true, 1'000'000'000},
      {1'010'000'000, 30, false, 1'010'000'000},
      {1'010'000'000, 0, true, 1'010'000'000},  // no frame grid
      {0, 30, true, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(timeline_knife_time(c.t, c.fps, c.on_frames), c.want) << c.t;
}

// --- Gestures in the panel -------------------------------------------------------------

// One video row over two audio rows: V on video row 0 linked to A on audio
// row 0, and U alone on video row 0 further on.
struct Timeline_Select : ::testing::Test {
  Timeline_Gesture g;
  Clip_Handle v = 0, a = 0, u = 0;

  void SetUp() override {
    // A fatal failure inside start() returns from start() alone. The wrapper makes SetUp stop as
    // well, so it does not go on to build tracks in an editor that failed to start.
    ASSERT_NO_FATAL_FAILURE(g.start());
    g.tracks(1, 2);
    v = g.add_clip(true, 0, 0, 4 * SEC)->handle;
    a = g.add_clip(false, 0, 0, 4 * SEC)->handle;
    u = g.add_clip(true, 0, 6 * SEC, 4 * SEC)->handle;
    Clip_Handle chain[] = {v, a};
    clips_link(g.doc(), chain, 2);
    g.state()->target_zoom = 100;  // 4 seconds: 400 points
    g.settle();
    g.settle();
    // Set last, after the document has been filled, so that a later check that the project is
    // still saved measures the gesture and not this setup.
    g.app->project.saved = true;
  }
  // Takes a handle and looks the clip up on every call, so a clip that has since been deleted
  // reads as not selected.
  bool selected(Clip_Handle h) {
    const Clip* c = clip_get(g.doc(), h);
    return c && clip_is_selected(g.doc(), c);
  }
  // Returns 0 both when nothing is focused and when the focused item is something other than a
  // clip. The tag is tested before the clip member is read.
  Clip_Handle focused() {
    return g.doc()->focused.tag == Selected_Item_Tag::clip ? g.doc()->focused.clip : 0;
  }
};

TEST_F(Timeline_Select, AClickSelectsTheClipWithItsChainInOneStepThatKeepsTheProjectSaved) {
  g.mark();
  g.click(g.clip_point(v));
  EXPECT_TRUE(selected(v));
  EXPECT_TRUE(selected(a)) << "the linked partner";
  EXPECT_FALSE(selected(u));
  EXPECT_EQ(focused(), v);
  EXPECT_TRUE(g.app->project.saved) << "a selection does not mark the project modified";
  g.expect_one_step("Select clip");

  // The same click again (and a double click) changes nothing: no step.
  g.mark();
  g.click(g.clip_point(v));
  g.click(g.clip_point(v));
  g.expect_no_step_and_unchanged();

  // The ignore-links hold selects the clip alone.
  g.mark();
  g.key(Key::l_alt, true);
  // v and a are still selected from the clicks above. Clicking u first moves the selection away
  // from both, so the final click finds v unselected, and a staying out is the work of the hold.
  g.click(g.clip_point(u));
  g.click(g.clip_point(v));
  g.key(Key::l_alt, false);
  EXPECT_TRUE(selected(v));
  EXPECT_FALSE(selected(a));
  EXPECT_FALSE(selected(u));
}

TEST_F(Timeline_Select, TheAddHoldAddsAGroupAndTakesASelectedGroupOut) {
  g.click(g.clip_point(u));
  ASSERT_TRUE(selected(u));
  struct Step {
    const char* what;
    Clip_Handle clip;
    bool v, a, u;
    Clip_Handle focus;
  };
  // The steps build on each other: each starts from the selection the previous one left, beginning
  // with u alone, so their order cannot change. Taking a clip out clears the focus even when, as
  // in the second step, u remains selected.
  const Step steps[] = {
      {"an unselected clip joins with its chain", v, true, true, true, v},
      {"a selected clip leaves with its chain", v, false, false, true, 0},
      {"the one clip left leaves too", u, false, false, false, 0},
      {"and comes back", u, false, false, true, u},
  };
  g.key(Key::l_shift, true);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    g.mark();
    g.click(g.clip_point(s.clip));
    EXPECT_EQ(selected(v), s.v);
    EXPECT_EQ(selected(a), s.a);
    EXPECT_EQ(selected(u), s.u);
    EXPECT_EQ(focused(), s.focus);
    g.expect_one_step("Select clip");
  }
  g.key(Key::l_shift, false);
}

TEST_F(Timeline_Select, APartnerOnALockedTrackIsNotSelected) {
  g.lock(false, 0);
  g.settle();
  // the locked clip takes no press at all
  g.mark();
  g.click(g.clip_point(a));
  EXPECT_FALSE(selected(a));
  g.expect_no_step_and_unchanged();
  // a click on its partner leaves it out
  g.mark();
  g.click(g.clip_point(v));
  EXPECT_TRUE(selected(v));
  EXPECT_FALSE(selected(a));
  g.expect_one_step("Select clip");
}

TEST_F(Timeline_Select, TenPointsOfTravelIsAClickAndTenPointOneAHundredthADrag) {
  struct Case {
    float dx, dy;
    bool drag;
  } cases[] = {{10, 0, false}, {6, -8, false}, {10.01f, 0, true}, {7.08f, -7.08f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
    // Without this, v could still be selected from the previous case, and a click on a selected
    // clip stores no step, so the click cases would fail.
    selection_clear(g.app);
    g.settle();
    // Asked for again in each case, because an earlier drag may have moved the clip.
    Point p = g.clip_point(v, 0.3f);
    g.mark();
    g.move(p);
    g.press();
    g.move({p[0] + c.dx, p[1] + c.dy});
    EXPECT_EQ(g.state()->any_clip_dragging, c.drag);
    g.move({p[0] + c.dx, p[1] + c.dy});
    EXPECT_EQ(g.state()->any_clip_dragging, c.drag) << "the drag holds while the button does";
    g.release();
    g.frame();
    EXPECT_FALSE(g.state()->any_clip_dragging);
    // The step name alone is not enough, since a "Select clip" step from an earlier case could
    // still be the last one. The history must also have advanced past the position noted by
    // mark().
    bool select_step = g.app->project.history.current_step > g.current_before && g.h.last_step() == "Select clip";
    EXPECT_EQ(select_step, !c.drag) << "a click stores the selection; a drag's release is the drag's";
  }
}

TEST_F(Timeline_Select, ClickSelectStoresAStepOnlyForAnUnselectedClip) {
  g.mark();
  clip_click_select(g.app, clip_get(g.doc(), u));
  EXPECT_TRUE(selected(u));
  EXPECT_EQ(focused(), 0u) << "the focus does not move";
  g.expect_one_step("Select clip");
  g.mark();
  clip_click_select(g.app, clip_get(g.doc(), u));
  g.expect_no_step_and_unchanged();
}

TEST_F(Timeline_Select, HoverHighlightsTheChainAndTheKnifeTargets) {
  // The flags are stored by slot index and reflect the last frame that ran, so a frame has to
  // follow each pointer, key or selection change before they are read.
  auto flags = [&](Clip_Handle h) { return g.app->editor.timeline_gestures.clip_frame_flags[handle_index(h)]; };
  g.move(g.clip_point(v));
  g.frame();
  EXPECT_TRUE(flags(v) & clip_frame_link_highlight);
  EXPECT_TRUE(flags(a) & clip_frame_link_highlight) << "its linked partner";
  EXPECT_FALSE(flags(u) & (clip_frame_link_highlight | clip_frame_participant_highlight));
  // With u selected too, pressing v would take u along: u is a participant.
  clip_select(g.doc(), clip_get(g.doc(), v));
  clip_select(g.doc(), clip_get(g.doc(), u));
  g.frame();
  g.frame();
  EXPECT_TRUE(flags(u) & clip_frame_participant_highlight);
  EXPECT_FALSE(flags(a) & (clip_frame_link_highlight | clip_frame_participant_highlight))
      << "an unselected partner of a selected clip stays behind";
  // The knife marks the partners it would cut too.
  g.key(Key::S, true);
  g.frame();
  EXPECT_TRUE(flags(a) & clip_frame_knife_target);
  // v is the clip under the pointer, and it does not carry the mark: the flag is for the linked
  // partners that the cut would reach as well.
  EXPECT_FALSE(flags(v) & clip_frame_knife_target);
  g.key(Key::S, false);
  g.move({1, 1});
  g.frame();
  EXPECT_EQ(flags(v), 0);
}

TEST_F(Timeline_Select, ADragStartedWithTheAddHoldLeavesLinkedCopiesBehind) {
  g.click(g.clip_point(v));
  ASSERT_TRUE(selected(v) && selected(a));
  Point p = g.clip_point(v);
  g.key(Key::l_shift, true);
  g.move(p);
  g.press();
  EXPECT_FALSE(g.app->editor.timeline_gestures.drag_is_copy) << "not before the drag starts";
  // 30 points is past the ten-point threshold, so this move turns the press into a drag, and the
  // copies are made from here.
  g.move({p[0] + 30, p[1]});
  EXPECT_TRUE(g.app->editor.timeline_gestures.drag_is_copy);
  // A second move within the same drag, so the count below would show it if copies were made again
  // on a later frame.
  g.move({p[0] + 40, p[1]});
  std::vector<const Clip*> copies;
  // Slots are counted from 1 up to and including highest_index, and dead ones are skipped.
  // Whatever is live and is not one of the three clips from SetUp must be a copy.
  for (int64_t i = 1; i <= g.doc()->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&g.doc()->clips, i)) continue;
    const Clip* c = &g.doc()->clips.records[i];
    if (c->handle != v && c->handle != a && c->handle != u) copies.push_back(c);
  }
  ASSERT_EQ(copies.size(), 2u) << "one copy each of the two selected clips, once";
  for (const Clip* c : copies) {
    EXPECT_EQ(c->timeline_start, 0) << "in place";
    EXPECT_FALSE(clip_is_selected(g.doc(), c)) << "the selected clips are the ones that move";
  }
  EXPECT_EQ(copies[0]->next, copies[1]->handle) << "linked among themselves";
  EXPECT_EQ(copies[1]->prev, copies[0]->handle);
  g.release();
  g.key(Key::l_shift, false);
}

TEST_F(Timeline_Select, AGroupDragFrameShiftsTheMovableSelectedClipsAndCountsNewRows) {
  g.lock(false, 0);
  for (Clip_Handle h : {v, u, a}) clip_select(g.doc(), clip_get(g.doc(), h));
  // One second later and one row up, with a video clip as primary. v goes from 0 to 1 second and u
  // from 6 to 7. Row 0 minus -1 is row 1, one past the single video track, hence one phantom row.
  group_drag_apply(g.app->project.timeline, g.state(), SEC, -1, true);
  EXPECT_EQ(clip_get(g.doc(), v)->timeline_start, SEC);
  EXPECT_EQ(clip_get(g.doc(), u)->timeline_start, 7 * SEC);
  EXPECT_EQ(clip_get(g.doc(), a)->timeline_start, 0) << "on a locked track";
  EXPECT_EQ(g.state()->drag_phantom_video_tracks, 1) << "one row above the only video track";
  EXPECT_EQ(g.state()->drag_phantom_audio_tracks, 0);
  // the next frame starts without them
  g.frame();
  EXPECT_EQ(g.state()->drag_phantom_video_tracks, 0);
}

TEST_F(Timeline_Select, ATransitionHandleResizesOrRemovesWithOneStep) {
  // At 100 points per second, -50 points takes half a second off the one-second fade, leaving 0.5
  // seconds; the range allows up to 5 points less. -200 points would leave -1 second, so the
  // transition is removed. A negative min_ns marks that case.
  struct Case {
    float travel;  // points, from the handle's middle
    const char* step;
    int64_t min_ns, max_ns;
  } cases[] = {
      {-50, "Transition resized", 450'000'000, 500'000'000},
      {-200, "Transition removed", -1, -1},  // past the clip's start: down to nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // Starts at 10.5 seconds, clear of u, which ends at 10 on the same row.
    Clip* clip = fixture_add_clip(g.doc(), g.track(true, 0), 10500 * SEC / 1000, 4 * SEC, Clip_Type::color);
    Clip_Handle h = clip->handle;
    ASSERT_TRUE(transition_add(g.doc(), clip, Transition_Kind::fade_in, SEC, false));
    g.settle();
    UI_Block* handle = ui_block_by_id(&g.app->ui, timeline_transition_handle_id((UI_ID)g.panel(), h, Transition_Kind::fade_in));
    ASSERT_NE(handle, nullptr);
    Point p = {std::round(handle->final_position[0] + handle->final_size[0] / 2),
               std::round(handle->final_position[1] + handle->final_size[1] / 2)};
    g.mark();
    g.move(p);
    g.press();
    g.move({p[0] + c.travel, p[1]});
    g.move({p[0] + c.travel, p[1]});
    g.release();
    g.frame();
    // Looked up again by handle, so the checks do not rely on a pointer taken before the gesture's
    // frames ran.
    clip = clip_get(g.doc(), h);
    ASSERT_NE(clip, nullptr);
    if (c.min_ns < 0) {
      EXPECT_EQ(clip->transition_count, 0);
    } else {
      ASSERT_EQ(clip->transition_count, 1);
      const Transition* t = transition_get(g.doc(), clip->transitions[0]);
      ASSERT_NE(t, nullptr);
      EXPECT_GE(t->duration_ns, c.min_ns);
      EXPECT_LE(t->duration_ns, c.max_ns);
    }
    EXPECT_FALSE(clip_is_selected(g.doc(), clip)) << "a transition gesture leaves the selection alone";
    g.expect_one_step(c.step);
    // Frees the spot at 10.5 seconds, where the next case puts its own clip.
    ASSERT_TRUE(clip_delete(g.doc(), h));
  }
}

TEST_F(Timeline_Select, AClipDeletedMidGestureEndsItWithoutAStep) {
  struct Case {
    const char* what;
    bool by_script;
    float travel;
  } cases[] = {
      {"deleted through the model during a press", false, 0},
      {"deleted through the model during a drag", false, 30},
      {"deleted by a script during a drag", true, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clip* clip = g.add_clip(true, 0, 10500 * SEC / 1000, 4 * SEC);
    Clip_Handle gone = clip->handle;
    g.settle();
    Point p = g.clip_point(gone);
    g.move(p);
    g.press();
    // 30 points is past the threshold and starts a drag. With zero travel the gesture is still a
    // plain press when the clip goes away.
    if (c.travel > 0) g.move({p[0] + c.travel, p[1]});
    if (c.by_script) {
      // The script names a clip by the two halves of its handle: the slot index from handle_index,
      // then the upper 32 bits.
      std::string params = "{\"clip\": [" + std::to_string(handle_index(gone)) + ", " +
                           std::to_string(gone >> 32) + "]}";
      nlohmann::json reply = core_script_run(&g.h, "clip.delete", params);
      ASSERT_TRUE(reply.contains("result")) << reply.dump();
    } else {
      ASSERT_TRUE(clip_delete(g.doc(), gone));
    }
    // Marked after the deletion, so the check below covers how the gesture ends and not the
    // deletion itself. The frame that follows runs with the button still down, so the press has to
    // cope with the missing clip before any release arrives.
    g.mark();
    g.frame();
    g.release();
    g.frame();
    EXPECT_FALSE(g.state()->any_clip_dragging);
    EXPECT_EQ(g.app->editor.timeline_gestures.press_drag_id, 0u) << "the press is over";
    g.expect_no_step_and_unchanged();
    // the next click works as usual
    selection_clear(g.app);
    g.mark();
    g.click(g.clip_point(u));
    EXPECT_TRUE(selected(u));
    g.expect_one_step("Select clip");
  }
}

}  // namespace
