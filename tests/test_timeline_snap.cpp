// Sticky snapping: targets are caught only when a reference point crosses
// them, held for the snapping distance or half the gap to the next target,
// and let go when the value moves back; the per-drag choice of targets; the
// drag time of a clip with its frame grid.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "src/dynamic/frontend_timeline/snap.h"
#include "src/dynamic/project/document.h"
#include "tests/timeline_fixture.h"

namespace {

// Times are int64_t nanoseconds, so MS is the number of nanoseconds in a millisecond.
constexpr int64_t MS = 1'000'000;
constexpr double ZOOM = 100;        // pixels per second: one pixel is 10 ms
constexpr float THRESHOLD = 35;     // pixels: 350 ms at this zoom

// One call of a drag: the raw value passed in, the value expected back, and whether the snap must
// hold after that call.
struct Step {
  int64_t value, want;
  bool engaged;
};

// Runs `steps` through one drag with the given targets and one reference
// point per entry of `refs` (absolute times at `anchor`).
void run_steps(const char* name, std::vector<int64_t> targets, std::vector<int64_t> refs, int64_t anchor,
               const std::vector<Step>& steps, double zoom = ZOOM) {
  SCOPED_TRACE(name);
  // A single state runs through all steps, so a step's result depends on the ones before it.
  // Reordering steps changes what counts as a crossing.
  Snap_State snap = {};
  snap_reset(&snap);
  snap.targets = targets;
  for (size_t i = 0; i < steps.size(); i++) {
    // A reference counts through its distance from the anchor: with anchor 9 s and value 10.03 s,
    // a reference at 14 s is tested at 15.03 s.
    int64_t got = snap_sticky_apply(&snap, refs.data(), (int64_t)refs.size(), steps[i].value, anchor, zoom, THRESHOLD);
    EXPECT_EQ(got, steps[i].want) << "step " << i << " value " << steps[i].value;
    EXPECT_EQ(snap.engaged, steps[i].engaged) << "step " << i;
  }
}

TEST(Snap_Sticky, CatchesOnCrossingHoldsAndLetsGo) {
  // one reference at the value itself; targets 0, 10 s and 20 s
  std::vector<int64_t> targets = {0, 10 * SEC, 20 * SEC};
  std::vector<int64_t> at_value = {9 * SEC};
  // 9.999 s is only a tenth of a pixel short of the target and still passes through, so closeness
  // alone must not engage the snap.
  run_steps("approaching without crossing is never snapped", targets, at_value, 9 * SEC,
            {{9'500 * MS, 9'500 * MS, false}, {9'999 * MS, 9'999 * MS, false}});
  // Both ends of the hold matter: 10.350 s is still held, 10.351 s is free. The last step is again
  // within 350 ms of 10 s but stays on the same side, so it is not a new crossing.
  run_steps("3 px past holds for 35 px (350 ms), then lets go", targets, at_value, 9 * SEC,
            {{9'500 * MS, 9'500 * MS, false},
             {10'030 * MS, 10 * SEC, true},
             {10'030 * MS, 10 * SEC, true},  // a frame without movement keeps it
             {10'350 * MS, 10 * SEC, true},
             {10'351 * MS, 10'351 * MS, false},
             {10'200 * MS, 10'200 * MS, false}});  // coming back without crossing stays free
  // The step from 10.03 s to 9.99 s also crosses 10 s backwards. It must only release and not
  // catch the same target from the other side, or the user could not pull away.
  run_steps("moving back across the snapped position releases, moving on catches again", targets, at_value, 9 * SEC,
            {{10'030 * MS, 10 * SEC, true},
             {9'990 * MS, 9'990 * MS, false},
             {10'020 * MS, 10 * SEC, true},
             {9'800 * MS, 9'800 * MS, false}});
  // The anchor at 12 s makes the first step a movement towards earlier times, so the hold runs
  // down from 10 s to 9.65 s inclusive.
  run_steps("moving earlier holds below the target", targets, {12 * SEC}, 12 * SEC,
            {{9'700 * MS, 10 * SEC, true}, {9'650 * MS, 10 * SEC, true}, {9'649 * MS, 9'649 * MS, false}});
  // The next target is 400 ms away, so the hold is 200 ms and not 350 ms. Past 10.2 s the value is
  // free until it crosses 10.4 s, which then catches it.
  run_steps("the hold stops at half the gap to the next target", {0, 10 * SEC, 10'400 * MS}, at_value, 9 * SEC,
            {{10'010 * MS, 10 * SEC, true},
             {10'200 * MS, 10 * SEC, true},
             {10'201 * MS, 10'201 * MS, false},
             {10'410 * MS, 10'400 * MS, true}});
  // With the start held at 10 s the second reference sits at 15 s. The extra targets are 5 ms and
  // 8 ms away, less than the 10 ms of a pixel; halving those gaps would end the hold after a few
  // milliseconds.
  run_steps("targets within one pixel of a snapped reference do not shorten the hold",
            {0, 10 * SEC, 10'005 * MS, 15'008 * MS, 20 * SEC}, {9 * SEC, 14 * SEC}, 9 * SEC,
            {{10 * SEC + 1, 10 * SEC, true}, {10'350 * MS, 10 * SEC, true}, {10'351 * MS, 10'351 * MS, false}});
  // The move from 9 s to 20.1 s passes 10 s and 20 s; 20 s lies 0.1 s behind the new position and
  // wins.
  run_steps("a jump over several targets takes the one nearest the new position", targets, at_value, 9 * SEC,
            {{20'100 * MS, 20 * SEC, true}});
  // zoom 1e11 px/s: 35 px is 0.35 ns, truncated to 0, held for 1 ns anyway
  run_steps("the hold is at least one nanosecond", {0, 1000}, {0}, 0,
            {{1001, 1000, true}, {1001, 1000, true}, {1002, 1002, false}}, 1e11);
}

TEST(Snap_Sticky, OfSeveralCrossingsTheNearestWinsAndTiesGoToTheEarlierReference) {
  Snap_State snap = {};
  snap_reset(&snap);
  snap.targets = {0, 10 * SEC, 15'050 * MS, 20 * SEC};
  // a clip [9 s, 14 s) moves 1.1 s later: its start crosses 10 s (0.1 s
  // behind), its end crosses 15.05 s (0.05 s behind): the end wins
  int64_t refs[] = {9 * SEC, 14 * SEC};
  // The result is the new clip start, not the target: the end is caught at 15.05 s, and taking off
  // its 5 s offset gives 10.05 s.
  EXPECT_EQ(snap_sticky_apply(&snap, refs, 2, 10'100 * MS, 9 * SEC, ZOOM, THRESHOLD), 10'050 * MS);
  EXPECT_EQ(snap.ref_offset, 5 * SEC);
  EXPECT_EQ(snap.target, 15'050 * MS);

  snap_reset(&snap);
  // The next call passes 10.1 s again. Without a remembered value the movement is measured from
  // the 9 s anchor once more; otherwise nothing would have moved and nothing could be crossed.
  snap.has_last = false;
  // Now the start ends up 0.1 s past 10 s and the end 0.1 s past 15 s, an exact tie.
  snap.targets = {0, 10 * SEC, 15 * SEC};
  EXPECT_EQ(snap_sticky_apply(&snap, refs, 2, 10'100 * MS, 9 * SEC, ZOOM, THRESHOLD), 10 * SEC);
  EXPECT_EQ(snap.ref_offset, 0) << "equal distances: the first reference point";
  EXPECT_EQ(snap.direction, 1);
}

TEST(Snap_Sticky, NoReferencesOrNoMovementPassTheValueThrough) {
  Snap_State snap = {};
  snap_reset(&snap);
  snap.targets = {0, 10 * SEC};
  EXPECT_EQ(snap_sticky_apply(&snap, nullptr, 0, 11 * SEC, 9 * SEC, ZOOM, THRESHOLD), 11 * SEC);
  int64_t ref = 9 * SEC;
  // This repeats the 11 s of the call before, so the reference has not moved between the calls and
  // 10 s is not caught, although it lies between the anchor and the value.
  EXPECT_EQ(snap_sticky_apply(&snap, &ref, 1, 11 * SEC, 9 * SEC, ZOOM, THRESHOLD), 11 * SEC);
  EXPECT_FALSE(snap.engaged);
  EXPECT_EQ(snap_pixels_to_ns(35, 100), 350 * MS);
  // At zoom 0 a pixel has no finite duration; the largest value stands in for it.
  EXPECT_EQ(snap_pixels_to_ns(1, 0), INT64_MAX);
}

// ---------------------------------------------------------------- targets

class Snap_Targets : public Timeline_Test {
 protected:
  // The layout gives each source of targets its own seconds: pressed 10 to 12, its linked partner
  // 11 to 13, another selected clip 20 to 25, an unselected one 30 to 31, a locked one 40 to 41,
  // playhead 7, markers 3 and 50. A wrong entry in a list therefore shows where it came from.
  void SetUp() override {
    Timeline_Test::SetUp();
    Track_Handle locked = track_create(doc, true);
    track_get(doc, locked)->flags |= track_locked;
    pressed = add(video_track(), 10 * SEC, 2 * SEC);
    partner = add(audio_track(), 11 * SEC, 2 * SEC, 0, Clip_Type::audio);
    link(pressed, partner);
    other = add(video_track(), 20 * SEC, 5 * SEC);
    add(video_track(), 30 * SEC, SEC);
    add(locked, 40 * SEC, SEC);
    clip_select(doc, pressed);
    clip_select(doc, partner);
    clip_select(doc, other);
    doc->playhead.store(7 * SEC);
    markers[0].time = 3 * SEC;
    markers[1].time = 50 * SEC;
  }

  // The selection count is passed separately from the document, where three clips stay selected
  // throughout. With a count of 1 the clip at 20 s becomes a target even though it is selected.
  std::vector<int64_t> collect(Snap_Drag drag, int64_t selected, bool ignore_links = false) {
    Clip_Handle participants[] = {pressed->handle};
    Snap_State snap = {};
    // Set beforehand so that the check below proves that collecting new targets forgets the last
    // value of an earlier drag.
    snap.has_last = true;
    // The only participant is the pressed clip and the ripple limit is 25 s. For a trim that
    // removes 10 and 12 as well as the clip starting at 30 s, while the partner's 11 and 13 stay.
    Snap_Collect_Params p = snap_drag_params(drag, pressed->handle, selected, participants, 1, 25 * SEC, ignore_links);
    snap_collect_targets(&snap, doc, p, markers, 2);
    EXPECT_FALSE(snap.has_last);
    return snap.targets;
  }

  Clip *pressed = nullptr, *partner = nullptr, *other = nullptr;
  Marker markers[2] = {};
};

std::vector<int64_t> secs(std::vector<int64_t> s) {
  for (int64_t& v : s) v *= SEC;
  return s;
}

// The lists are compared in order, so the targets must come out ascending, with time 0 among them.
// 40 and 41 appear in no list because that track is locked.
TEST_F(Snap_Targets, EachDragCollectsItsOwnTargets) {
  struct Case {
    const char* name;
    Snap_Drag drag;
    int64_t selected;
    bool ignore_links;
    std::vector<int64_t> want;
  } cases[] = {
      {"clip drag, several selected: pressed, its link and the selection out", Snap_Drag::clip, 3, false,
       secs({0, 3, 7, 30, 31, 50})},
      {"clip drag, one selected: only the pressed clip and its link out", Snap_Drag::clip, 1, false,
       secs({0, 3, 7, 20, 25, 30, 31, 50})},
      {"clip drag ignoring links: the partner is a target", Snap_Drag::clip, 1, true,
       secs({0, 3, 7, 11, 13, 20, 25, 30, 31, 50})},
      {"range move, two selected", Snap_Drag::range_move, 2, false, secs({0, 3, 7, 30, 31, 50})},
      {"range selection: every unlocked clip", Snap_Drag::range_select, 3, false,
       secs({0, 3, 7, 10, 11, 12, 13, 20, 25, 30, 31, 50})},
      {"scrub: no playhead", Snap_Drag::scrub, 3, false, secs({0, 3, 10, 11, 12, 13, 20, 25, 30, 31, 50})},
      {"marker drag: no markers", Snap_Drag::marker, 3, false, secs({0, 7, 10, 11, 12, 13, 20, 25, 30, 31})},
      {"trim: participants out, clips from the ripple limit on out", Snap_Drag::trim, 3, false,
       secs({0, 3, 7, 11, 13, 20, 25, 50})},
      {"media drop", Snap_Drag::media_drop, 3, false, secs({0, 3, 7, 10, 11, 12, 13, 20, 25, 30, 31, 50})},
  };
  for (const Case& c : cases) EXPECT_EQ(collect(c.drag, c.selected, c.ignore_links), c.want) << c.name;
}

// ---------------------------------------------------------------- clip drag time

class Snap_Drag_Time : public Timeline_Test {
 protected:
  void SetUp() override {
    Timeline_Test::SetUp();
    // The expected times below rest on 30 fps, where a frame lasts a third of 100 ms and most
    // boundaries are not whole nanoseconds.
    doc->sequence_timebase = 30;
  }
  // The start for a pointer at `seconds` (grab offset 0).
  int64_t drag(Snap_State* snap, const Clip* clip, bool group, double seconds) {
    Snap_Clip_Drag d = {seconds * ZOOM, 0, 0, ZOOM, 0, THRESHOLD};
    return timeline_clip_drag_time(snap, doc, clip, group, clip_length(clip), d);
  }
};

TEST_F(Snap_Drag_Time, FrameGridPointerOffsetAndTimeZero) {
  Clip* video = add(video_track(), 1'010 * MS, SEC);
  Clip* audio = add(audio_track(), 1'010 * MS, SEC, 0, Clip_Type::audio);
  Snap_State snap = {};
  snap_reset(&snap);
  // no target anywhere near: the first nanosecond of the frame under the pointer
  EXPECT_EQ(drag(&snap, video, false, 2.375), 2'366'666'667);
  snap_reset(&snap);
  snap.has_last = false;
  EXPECT_EQ(drag(&snap, audio, false, 2.375), 2'375 * MS) << "an audio clip alone keeps any position";
  EXPECT_EQ(drag(&snap, audio, false, -3), 0) << "never before time 0";
  Snap_Clip_Drag grabbed = {2.5 * ZOOM, 0, 0, ZOOM, 500 * MS, THRESHOLD};
  EXPECT_EQ(timeline_clip_drag_time(&snap, doc, audio, false, SEC, grabbed), 2 * SEC) << "the grab offset";
  // The pointer at 50 px, less the origin of 25 px, plus 300 px of scroll, is 325 px or 3.25 s.
  Snap_Clip_Drag scrolled = {0.5 * ZOOM, 0.25 * ZOOM, 3 * ZOOM, ZOOM, 0, THRESHOLD};
  EXPECT_EQ(timeline_clip_drag_time(&snap, doc, audio, false, SEC, scrolled), 3'250 * MS) << "scroll and origin";
}

TEST_F(Snap_Drag_Time, ASnappedStartSkipsTheFrameGrid) {
  Clip* target = add(video_track(), 5'001 * MS, SEC);  // not on a frame boundary
  Clip* clip = add(video_track(), 3 * SEC, SEC);
  Snap_State snap = {};
  snap_reset(&snap);
  // The dragged clip is left out of its own targets; its old edges at 3 s and 4 s would otherwise
  // catch it.
  snap_collect_targets(&snap, doc, snap_drag_params(Snap_Drag::clip, clip->handle, 1, nullptr, 0, INT64_MAX, false),
                       nullptr, 0);
  EXPECT_EQ(drag(&snap, clip, false, 3.5), 3'500 * MS);
  // The end moves from 4.5 s to 5.02 s and crosses 5.001 s, which puts the start at 4.001 s.
  // Rounding that to the grid would give 4 s and pull the end off its target.
  EXPECT_EQ(drag(&snap, clip, false, 4.02), 4'001 * MS) << "the clip's end caught the target's start";
  EXPECT_TRUE(snap.engaged);
  (void)target;
}

TEST_F(Snap_Drag_Time, OnlyTheFirst256SelectedClipsGiveReferences) {
  std::vector<Clip*> clips;
  for (int i = 0; i < 300; i++) {
    clips.push_back(add(video_track(), i * 10 * SEC, SEC));
    clip_select(doc, clips.back());
  }
  struct Case {
    // Each target lies 0.5 s after the start of one clip, the 256th or the 300th, so no other
    // clip's edge passes it during the move.
    int64_t target;
    bool caught;
  } cases[] = {{255 * 10 * SEC + 500 * MS, true}, {299 * 10 * SEC + 500 * MS, false}};
  for (const Case& c : cases) {
    Snap_State snap = {};
    snap_reset(&snap);
    snap.targets = {0, c.target};
    // the anchor (first clip) moves from 0 to 0.625 s, and every clip with it
    int64_t got = drag(&snap, clips[0], true, 0.625);
    EXPECT_EQ(snap.engaged, c.caught) << c.target;
    // Caught, the move is cut from 625 ms to 500 ms. Free, 0.625 s is 18.75 frames and falls back
    // to frame 18, at 600 ms.
    EXPECT_EQ(got, c.caught ? 500 * MS : 600 * MS) << c.target;
  }
}

TEST_F(Snap_Drag_Time, AGroupOfAudioClipsKeepsAnyPositionAMixedOneIsGridded) {
  Clip* a = add(audio_track(), 0, SEC, 0, Clip_Type::audio);
  Clip* b = add(audio_track(), 5 * SEC, SEC, 0, Clip_Type::audio);
  clip_select(doc, a);
  clip_select(doc, b);
  Snap_State snap = {};
  snap_reset(&snap);
  EXPECT_EQ(drag(&snap, a, true, 1.234375), 1'234'375'000);
  Clip* v = add(video_track(), 9 * SEC, SEC);
  clip_select(doc, v);
  // The pressed clip is still audio, but one video clip in the group is enough for the grid: 37.03
  // frames become frame 37.
  EXPECT_EQ(drag(&snap, a, true, 1.234375), 1'233'333'334);
}

}  // namespace
