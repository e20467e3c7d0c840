// Moving selected clips together: the per-frame group drag (times live,
// never before 0, phantom rows), the row limits, the commit that changes
// tracks and resolves overlaps with one undo step, copies left behind by a
// copy drag, the relinking of duplicates and overlap resolution itself.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "src/dynamic/clipboard/clipboard.h"
#include "src/dynamic/frontend_timeline/group_drag.h"
#include "src/dynamic/project/history.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/group_move.h"
#include "tests/project_fixture.h"

namespace {

// One panel lives through a whole test, so successive group_drag_apply calls see the drag state
// the previous call left in it, as the frames of one gesture do. gtest builds a new fixture for
// each test, so nothing carries over between tests.
class Group_Move : public Project_Test {
 protected:
  // `n` video and `n` audio tracks in all.
  void tracks(int64_t n) {
    while (doc->video_track_count < n) track_create(doc, true);
    while (doc->audio_track_count < n) track_create(doc, false);
  }
  // Rows count outwards from the boundary between the two sides, row 0 being nearest to it on
  // either side. The row is not range checked, so tracks() has to have made it first.
  Track_Handle video(int64_t row) const { return doc->video_tracks[row]; }
  Track_Handle audio(int64_t row) const { return doc->audio_tracks[row]; }
  // Adds to the selection without clearing it, so repeated calls build up the group that a drag or
  // commit then moves.
  Clip* selected(Track_Handle track, int64_t start, int64_t length, Clip_Type type = Clip_Type::video) {
    Clip* c = add_clip(track, start, length, type);
    clip_select(doc, c);
    return c;
  }
  void lock(Track_Handle track) { track_get(doc, track)->flags |= track_locked; }
  // The state the commit's undo step must return to.
  Document_Image settle() {
    // Called after the setup and before the drag, so that one undo of the commit lands on this
    // step and the returned image can be compared with the result.
    EXPECT_TRUE(_history_checkpoint(state, true, "Setup"));
    return document_image(state);
  }
  // The message is read by its stored length, so no terminator is relied on.
  std::string last_step() const {
    const History_Snapshot& s = state->history.snapshots[state->history.current_step];
    return std::string(s.message, (size_t)s.message_length);
  }
  // Anything that is not audio is looked up among the video rows.
  int64_t row(const Clip* c) const { return track_row_of(doc, c->track, c->type != Clip_Type::audio); }

  Panel_State_Timeline panel = {};
};

// ---------------------------------------------------------------- the frame

TEST_F(Group_Move, TheDragStopsWhereTheEarliestSelectedClipReachesTimeZero) {
  Clip* a = selected(video(0), 5 * SEC, SEC);
  Clip* anchor = selected(video(0), 8 * SEC, SEC);
  Clip* c = selected(video(0), 20 * SEC, SEC);
  Clip* unselected = add_clip(video(0), 30 * SEC, SEC);
  tracks(2);
  lock(video(1));
  // Selected, but on a locked track. Starting at 2 s it would cut the limit to -2 s if it counted,
  // so the -5 s expected below also shows that locked clips are left out of the limit.
  Clip* locked = selected(video(1), 2 * SEC, SEC);
  EXPECT_EQ(selection_delta_limit(doc, anchor, -7 * SEC), -5 * SEC);
  EXPECT_EQ(group_drag_apply(doc, &panel, -7 * SEC, 0, true).delta, -5 * SEC);
  EXPECT_EQ(a->timeline_start, 0);
  EXPECT_EQ(anchor->timeline_start, 3 * SEC);
  EXPECT_EQ(c->timeline_start, 15 * SEC);
  EXPECT_EQ(unselected->timeline_start, 30 * SEC);
  EXPECT_EQ(locked->timeline_start, 2 * SEC) << "a clip on a locked track never moves";
  // The delta counts from where the clips are now, not from where the drag began: the first frame
  // left this clip at 0, so 4 s puts it at 4 s and not at 9 s.
  EXPECT_EQ(group_drag_apply(doc, &panel, 4 * SEC, 0, true).delta, 4 * SEC);
  EXPECT_EQ(a->timeline_start, 4 * SEC);
}

TEST_F(Group_Move, PhantomRowsCountTheRowsTheMoveWillMake) {
  tracks(2);
  Clip* v = selected(video(1), 0, SEC);
  Clip* low = selected(video(0), 0, SEC);
  Clip* au = selected(audio(1), 0, SEC, Clip_Type::audio);
  // the video clip dragged three rows up: the lowest may go one row past the
  // last track (two up), the one above it two past; the audio side moves
  // away from the boundary with them, one row past its last track
  group_drag_apply(doc, &panel, 0, -3, true);
  EXPECT_EQ(panel.drag_phantom_video_tracks, 2);
  EXPECT_EQ(panel.drag_phantom_audio_tracks, 1);
  // Rows are counted from the real tracks again, not from the previous frame. Audio goes from row
  // 1 to 2 and the upper video clip from 1 to 2, one missing row on each side.
  group_drag_apply(doc, &panel, 0, 1, false);
  EXPECT_EQ(panel.drag_phantom_audio_tracks, 1);
  EXPECT_EQ(panel.drag_phantom_video_tracks, 1);
  // Towards the boundary no new row is needed, and the counts of the frame before must drop back
  // to 0.
  group_drag_apply(doc, &panel, 0, -1, false);
  EXPECT_EQ(panel.drag_phantom_audio_tracks, 0);
  EXPECT_EQ(panel.drag_phantom_video_tracks, 0);
  EXPECT_EQ(row(v), 1);
  EXPECT_EQ(row(low), 0);
  EXPECT_EQ(row(au), 1) << "rows change only at the commit";
}

// ---------------------------------------------------------------- row limits

TEST_F(Group_Move, RowLimits) {
  tracks(4);
  // Offsets are in screen direction, positive meaning down: a video clip's new row is its row
  // minus the shift, an audio clip's new row is its row plus the shift. With four tracks a side,
  // video row 2 and offset -9 stop at -2, which is row 4, one past the last.
  struct Case {
    const char* name;
    int64_t video_row, audio_row;  // -1: no clip of that side
    int64_t locked_video;          // -1: none
    int64_t offset;
    // Names the side the offset is measured on. The other side gets the opposite sign, so both
    // move towards the boundary or both away from it.
    bool video_primary;
    Selection_Row_Shift want;
  } cases[] = {
      {"a linked pair one row towards the boundary", 1, 1, -1, 1, true, {1, -1}},
      {"the same from the audio side", 1, 1, -1, -1, false, {1, -1}},
      {"never below row 0", 1, -1, -1, 3, true, {1, 0}},
      {"audio never above its row 0", -1, 2, -1, -5, false, {0, -2}},
      {"the lowest clip one row past the last track at most", 2, -1, -1, -9, true, {-2, 0}},
      {"audio one row past the last track at most", -1, 1, -1, 9, false, {0, 3}},
      {"a locked row takes the offset back a row at a time", 0, -1, 2, -2, true, {-1, 0}},
      {"a locked row right above stops the move", 0, -1, 1, -1, true, {0, 0}},
      {"a locked row passed over is no obstacle", 0, -1, 1, -3, true, {-3, 0}},
      {"no clip of a side: that side does not move", -1, -1, -1, 2, true, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one document. Clips of earlier cases stay on the tracks, but once deselected
    // they no longer take part in the limits.
    clip_selection_clear(doc);
    // Unlocking comes before this case's own lock, otherwise a lock from an earlier case would
    // still hold clips back.
    for (int64_t i = 0; i < 4; i++) track_get(doc, video(i))->flags &= ~track_locked;
    if (c.locked_video >= 0) lock(video(c.locked_video));
    if (c.video_row >= 0) selected(video(c.video_row), 0, SEC);
    if (c.audio_row >= 0) selected(audio(c.audio_row), 0, SEC, Clip_Type::audio);
    Selection_Row_Shift got = selection_row_limits(doc, c.offset, c.video_primary);
    EXPECT_EQ(got.video, c.want.video);
    EXPECT_EQ(got.audio, c.want.audio);
  }
}

TEST_F(Group_Move, SelectionQueries) {
  tracks(3);
  // With nothing selected on a side the maximum lies below the minimum, so a loop from one to the
  // other runs zero times.
  EXPECT_EQ(selection_track_index_extremes(doc).video_min, 0);
  EXPECT_EQ(selection_track_index_extremes(doc).video_max, -1);
  Clip* a = selected(video(2), 7 * SEC, SEC);
  selected(video(1), 9 * SEC, SEC);
  selected(audio(2), 4 * SEC, SEC, Clip_Type::audio);
  lock(audio(0));
  Selection_Row_Extremes e = selection_track_index_extremes(doc);
  EXPECT_EQ(e.video_min, 1);
  EXPECT_EQ(e.video_max, 2);
  EXPECT_EQ(e.audio_min, 2);
  EXPECT_EQ(e.audio_max, 2);
  // The audio clip is on row 2 and row 0 is locked: a shift of -2 lands on the lock, a shift of -1
  // lands on row 1, which is free.
  EXPECT_TRUE(selection_track_shift_hits_locked(doc, false, -2));
  EXPECT_FALSE(selection_track_shift_hits_locked(doc, false, -1));
  EXPECT_FALSE(selection_track_shift_hits_locked(doc, true, 9)) << "targets outside the list are ignored";
  // The last argument is the value to start from. The clip at 7 s is excluded, leaving 9 s and 4
  // s, so a start of 100 s gives 4 s, while a start of 2 s is already lower and comes back
  // unchanged.
  EXPECT_EQ(selection_min_start_excluding(doc, a->handle, 100 * SEC), 4 * SEC);
  EXPECT_EQ(selection_min_start_excluding(doc, a->handle, 2 * SEC), 2 * SEC);
}

// ---------------------------------------------------------------- the commit

TEST_F(Group_Move, ALinkedPairMovesTowardsTheBoundaryInOneUndoStep) {
  tracks(2);
  Clip* v = selected(video(1), 0, 4 * SEC);
  Clip* a = selected(audio(1), 0, 4 * SEC, Clip_Type::audio);
  // A link is stored at both ends, so the two fields have to be set together, and before settle()
  // so that the image holds them.
  v->next = a->handle;
  a->prev = v->handle;
  Clip* under = add_clip(video(0), 2 * SEC, 4 * SEC);
  Document_Image before = settle();
  int64_t steps = state->history.count;
  // The drag has already written the new times into the clips, so the commit takes only the row
  // offset. The moved video clip then covers 1 s to 5 s on row 0, and the clip there, 2 s to 6 s,
  // keeps its last second.
  group_drag_apply(doc, &panel, SEC, 1, true);
  Selection_Move_Result r = selection_move_to_tracks(doc, 1, true, "Clip move");
  EXPECT_EQ(r.moved, 2);
  EXPECT_EQ(state->history.count, steps + 1) << "one step for the whole gesture";
  EXPECT_EQ(last_step(), "Clip move");
  EXPECT_EQ(row(v), 0);
  EXPECT_EQ(row(a), 0);
  EXPECT_EQ(v->timeline_start, SEC);
  EXPECT_EQ(under->timeline_start, 5 * SEC) << "the clip under the moved one lost its overlap";
  EXPECT_EQ(clip_length(under), SEC);
  // A single undo takes back both the live time change and the row change, since the drag frames
  // store no step of their own.
  history_undo(state);
  expect_same_document(document_image(state), before, "undo of the move");
}

TEST_F(Group_Move, MovingPastTheLastTrackMakesExactlyTheTracksNeeded) {
  tracks(2);
  Clip* high = selected(video(1), 0, SEC);
  Clip* low = selected(video(0), 5 * SEC, SEC);
  Document_Image before = settle();
  // The lower clip goes from row 0 to 2 and the upper one from 1 to 3, so rows 2 and 3 are made.
  // No audio clip is selected, so the audio side gains no track.
  Selection_Move_Result r = selection_move_to_tracks(doc, -2, true, "Clip move");
  EXPECT_EQ(r.tracks_made, 2);
  ASSERT_EQ(doc->video_track_count, 4);
  EXPECT_EQ(doc->audio_track_count, 2);
  EXPECT_EQ(row(low), 2);
  EXPECT_EQ(row(high), 3);
  for (int64_t i = 2; i < 4; i++) {
    const Track* t = track_get(doc, video(i));
    EXPECT_EQ(t->flags, (uint32_t)track_active);
    EXPECT_EQ(t->name[0], 0) << "new tracks carry no name";
  }
  history_undo(state);
  expect_same_document(document_image(state), before, "undo removes the new tracks");
}

TEST_F(Group_Move, ATimeOnlyMoveStillResolvesOverlapsAndStoresItsStep) {
  Clip* moved = selected(video(0), 0, 4 * SEC);
  Clip* other = selected(video(0), 10 * SEC, 4 * SEC);
  Clip* plain = add_clip(video(0), 20 * SEC, 4 * SEC);
  settle();
  // The first clip lands on 18 s to 22 s and cuts two seconds off the start of the unselected clip
  // at 20 s to 24 s. A row offset of 0 must not make the commit skip this.
  group_drag_apply(doc, &panel, 18 * SEC, 0, true);
  selection_move_to_tracks(doc, 0, true, "Clip move");
  EXPECT_EQ(last_step(), "Clip move");
  EXPECT_EQ(moved->timeline_start, 18 * SEC);
  EXPECT_EQ(other->timeline_start, 28 * SEC);
  EXPECT_EQ(plain->timeline_start, 22 * SEC);
  EXPECT_EQ(clip_length(plain), 2 * SEC);
}

TEST_F(Group_Move, MovedClipsThatOverlapEachOtherEndApartTheEarlierSlotKeepingItsSpan) {
  Clip* first = selected(video(0), 0, 4 * SEC);
  Clip* second = selected(video(0), 2 * SEC, 4 * SEC);
  // The slots are 0 s to 4 s and 2 s to 6 s. The one that starts earlier stays whole and the later
  // one loses its first two seconds.
  selection_move_to_tracks(doc, 0, true, "Clip move");
  EXPECT_EQ(first->timeline_start, 0);
  EXPECT_EQ(clip_length(first), 4 * SEC);
  EXPECT_EQ(second->timeline_start, 4 * SEC);
  EXPECT_EQ(clip_end(second), 6 * SEC);
}

TEST_F(Group_Move, AFullTrackTableKeepsTheClipOnItsTrackWithTheLimitMessage) {
  Clip* c = selected(video(0), 0, SEC);
  // Video and audio tracks share one table, so filling it with audio tracks also stops the video
  // side from growing past its single track.
  while (track_create(doc, false)) {
  }
  ASSERT_EQ(doc->tracks.free_count, 0);
  settle();
  Track_Handle was = c->track;
  // The clip would need video row 1, which cannot be made. It is counted as kept rather than
  // moved, and the undo step is stored all the same.
  Selection_Move_Result r = selection_move_to_tracks(doc, -1, true, "Clip move");
  EXPECT_EQ(r.kept, 1);
  EXPECT_EQ(r.moved, 0);
  EXPECT_EQ(c->track, was) << "never a missing row";
  EXPECT_EQ(doc->video_track_count, 1);
  ASSERT_FALSE(rec.status.empty());
  EXPECT_EQ(rec.status.back(), "Track limit reached (2048 total)");
  EXPECT_EQ(last_step(), "Clip move");
}

TEST_F(Group_Move, ACopyDragLeavesLinkedCopiesInANewSyncGroupBehind) {
  tracks(2);
  Clip* v = selected(video(0), 0, 4 * SEC);
  Clip* a = selected(audio(0), 0, 4 * SEC, Clip_Type::audio);
  Clip* alone = add_clip(video(1), 10 * SEC, SEC);
  v->next = a->handle;
  a->prev = v->handle;
  v->sync_group = a->sync_group = 3;
  // This clip is not selected, yet its group is the largest in use, so the copies must get 8 and
  // not 4.
  alone->sync_group = 7;
  Document_Image before = settle();
  int64_t steps = state->history.count;
  // Duplicating comes before the drag: the copies take the original places while the originals
  // stay selected and are the ones that move. The step count was read earlier, so copy and move
  // together must add just one step.
  ASSERT_EQ(selection_duplicate_in_place(doc), 2);
  // The video clip ends up at 6 s to 10 s on row 1, ending exactly where the unselected clip there
  // begins, so nothing is trimmed.
  group_drag_apply(doc, &panel, 6 * SEC, -1, true);
  selection_move_to_tracks(doc, -1, true, "Clip copy");
  EXPECT_EQ(state->history.count, steps + 1);
  EXPECT_EQ(last_step(), "Clip copy");
  EXPECT_EQ(v->timeline_start, 6 * SEC);
  EXPECT_EQ(row(v), 1);
  EXPECT_EQ(row(a), 1) << "the audio side moves away from the boundary with the video side";
  // the copies stay where the originals were, linked to each other only
  Clip *cv = nullptr, *ca = nullptr;
  // Slots are numbered from 1, and dead ones have to be skipped. The originals now start at 6 s
  // and the unselected clip at 10 s, so a start of 0 picks out the copies.
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    Clip* c = &doc->clips.records[i];
    if (c->timeline_start == 0 && c->type == Clip_Type::video) cv = c;
    if (c->timeline_start == 0 && c->type == Clip_Type::audio) ca = c;
  }
  ASSERT_NE(cv, nullptr);
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(row(cv), 0);
  EXPECT_EQ(cv->next, ca->handle);
  EXPECT_EQ(ca->prev, cv->handle);
  EXPECT_EQ(v->next, a->handle) << "the originals keep their own link";
  EXPECT_EQ(cv->sync_group, 8) << "one past the largest group in use";
  EXPECT_EQ(ca->sync_group, 8);
  EXPECT_EQ(v->sync_group, 3);
  EXPECT_FALSE(clip_is_selected(doc, cv));
  EXPECT_EQ(effect_get(doc, cv->effects[0]) != nullptr, true) << "the copy has effects of its own";
  EXPECT_NE(cv->effects[0], v->effects[0]);
  history_undo(state);
  expect_same_document(document_image(state), before, "undo of the copy");
}

TEST_F(Group_Move, RelinkingDuplicatesKeepsLinksInsideTheCopiedSetOnly) {
  Clip* a = add_clip(video(0), 0, SEC);
  Clip* b = add_clip(audio(0), 0, SEC, Clip_Type::audio);
  Clip* c = add_clip(video(0), 5 * SEC, SEC);
  // A chain of three, of which only the first two are copied, so the link to the third must not be
  // carried over.
  a->next = b->handle, b->prev = a->handle;
  b->next = c->handle, c->prev = b->handle;
  a->sync_group = b->sync_group = 4;
  c->sync_group = 9;
  Clip* ca = clip_duplicate(doc, a);
  Clip* cb = clip_duplicate(doc, b);
  // Each pair is original, then copy. Both originals share group 4, so their copies share one new
  // group: the largest in use is 9, which gives 10.
  clips_relink_duplicates(doc, {{a->handle, ca->handle}, {b->handle, cb->handle}});
  EXPECT_EQ(ca->prev, 0u);
  EXPECT_EQ(ca->next, cb->handle);
  EXPECT_EQ(cb->prev, ca->handle);
  EXPECT_EQ(cb->next, 0u) << "c was not copied";
  EXPECT_EQ(ca->sync_group, 10);
  EXPECT_EQ(cb->sync_group, 10);
  // group numbers at the top of the range: fresh ones are searched for
  c->sync_group = INT32_MAX;
  Clip* cc = clip_duplicate(doc, c);
  clips_relink_duplicates(doc, {{c->handle, cc->handle}});
  EXPECT_GT(cc->sync_group, 0);
  EXPECT_NE(cc->sync_group, INT32_MAX);
  EXPECT_NE(cc->sync_group, 4);
  EXPECT_NE(cc->sync_group, 10);
}

// ---------------------------------------------------------------- overlaps

struct Overlap_Case {
  const char* name;
  int64_t a, b;  // the range, seconds
  float speed;
  bool reversed;
  // what is left: up to two pieces (start, in, out), seconds; -1 for none
  int64_t left[3], right[3];
};

TEST_F(Group_Move, OverlapResolutionTable) {
  const int64_t none[3] = {-1, -1, -1};
  (void)none;
  // Out minus in stays equal to the length on the timeline, and speed only scales how far the in
  // point moves. At twice the speed, cutting 3 s moves it to 6 s, and the remaining 7 s put the
  // out point at 13 s. In reverse the timeline start plays the source end, so cutting 5 s off the
  // end raises the in point to 5 s.
  Overlap_Case cases[] = {
      {"touching the end", 10, 12, 1, false, {0, 0, 10}, {-1, -1, -1}},
      {"touching the start", -2, 0, 1, false, {0, 0, 10}, {-1, -1, -1}},
      {"equal: deleted", 0, 10, 1, false, {-1, -1, -1}, {-1, -1, -1}},
      {"covered: deleted", -1, 11, 1, false, {-1, -1, -1}, {-1, -1, -1}},
      {"middle cut out", 4, 6, 1, false, {0, 0, 4}, {6, 6, 10}},
      {"end trimmed", 5, 12, 1, false, {0, 0, 5}, {-1, -1, -1}},
      {"start trimmed", -2, 3, 1, false, {3, 3, 10}, {-1, -1, -1}},
      {"start trimmed at twice the speed", -2, 3, 2, false, {3, 6, 13}, {-1, -1, -1}},
      {"reversed, end trimmed: the source beginning goes", 5, 12, 1, true, {0, 5, 10}, {-1, -1, -1}},
      {"reversed, start trimmed: the source end goes", -2, 3, 1, true, {3, 0, 7}, {-1, -1, -1}},
      {"reversed, middle cut out", 4, 6, 1, true, {0, 6, 10}, {6, 0, 4}},
      {"no speed counts as 1", -2, 3, 0, false, {3, 3, 10}, {-1, -1, -1}},
  };
  for (const Overlap_Case& k : cases) {
    SCOPED_TRACE(k.name);
    clip_selection_clear(doc);
    // Everything from the previous case is deleted, or leftover pieces would be taken for the
    // right-hand piece in the search below.
    for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
      if (fixed_slot_map_is_live(&doc->clips, i)) clip_delete(doc, doc->clips.records[i].handle);
    }
    Clip* c = add_clip(video(0), 0, 10 * SEC);
    c->speed = k.speed;
    c->reversed = k.reversed;
    clip_select(doc, c);
    transition_add(doc, c, Transition_Kind::fade_in, SEC, false);
    Clip* occupant = add_clip(video(0), k.a * SEC, (k.b - k.a) * SEC);
    Clip* elsewhere = add_clip(audio(0), 0, 10 * SEC, Clip_Type::audio);
    // Read after all records of the case exist, so that any difference later comes from the
    // overlap resolution alone.
    int64_t effects_free = doc->effects.free_count, transitions_free = doc->transitions.free_count;
    // The handle is kept because the clip may be deleted, and looking it up afterwards tells
    // whether it still exists.
    Clip_Handle h = c->handle;
    clip_resolve_overlaps(doc, video(0), k.a * SEC, k.b * SEC, occupant->handle);
    EXPECT_EQ(occupant->timeline_start, k.a * SEC) << "the occupant is never changed";
    EXPECT_EQ(clip_length(occupant), (k.b - k.a) * SEC);
    EXPECT_EQ(elsewhere->timeline_start, 0);
    EXPECT_EQ(clip_length(elsewhere), 10 * SEC) << "other tracks are never changed";
    const Clip* left = clip_get(doc, h);
    if (k.left[0] < 0) {
      EXPECT_EQ(left, nullptr);
      EXPECT_EQ(doc->clip_selection.count, 0) << "a deleted clip leaves the selection";
      // Deleting the clip must also give back its one effect and its one transition, the fade
      // added above.
      EXPECT_EQ(doc->effects.free_count, effects_free + 1);
      EXPECT_EQ(doc->transitions.free_count, transitions_free + 1);
      continue;
    }
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->timeline_start, k.left[0] * SEC);
    EXPECT_EQ(left->track_begin_ts, k.left[1] * SEC);
    EXPECT_EQ(left->track_end_ts, k.left[2] * SEC);
    // When the middle is cut out, the left piece keeps the handle and the right piece is a new
    // clip, so it is found as the one other live clip on the track.
    const Clip* right = nullptr;
    for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
      const Clip* x = &doc->clips.records[i];
      if (fixed_slot_map_is_live(&doc->clips, i) && x->track == video(0) && x != left && x != occupant) right = x;
    }
    if (k.right[0] < 0) {
      EXPECT_EQ(right, nullptr);
      continue;
    }
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->timeline_start, k.right[0] * SEC);
    EXPECT_EQ(right->track_begin_ts, k.right[1] * SEC);
    EXPECT_EQ(right->track_end_ts, k.right[2] * SEC);
  }
}

// ---------------------------------------------------------------- the clipboard's limit

TEST_F(Group_Move, CopyingMoreClipsThanABufferHoldsIsRefusedAndKeepsTheBuffer) {
  Clipboard_State* cb = new Clipboard_State();
  clipboard_state_init(cb, doc);
  Clip* first = selected(video(0), 0, SEC);
  ASSERT_TRUE(clipboard_copy_clips(cb, 1));
  ASSERT_EQ(clipboard_buffer_clip_count(cb, 1), 1);
  clip_selection_clear(doc);
  // One more than fits, laid end to end from 2 s so that they do not touch the first clip.
  for (int64_t i = 0; i < CLIPBOARD_MAX_CLIPS + 1; i++) selected(video(0), (i + 2) * SEC, SEC);
  rec.status.clear();
  EXPECT_FALSE(clipboard_copy_clips(cb, 1));
  EXPECT_EQ(clipboard_buffer_clip_count(cb, 1), 1) << "the earlier copy stays";
  // The count alone would not show an overwritten entry, so the stored handle is checked as well.
  EXPECT_EQ(cb->buffers[1].clips[0].original_handle, first->handle);
  EXPECT_EQ(rec.status, std::vector<std::string>{"Clipboard limit reached (256 clips), nothing copied"});
  // exactly a buffer's worth is copied
  clip_deselect(doc, clip_get(doc, doc->clips.records[doc->clips.highest_index].handle));
  EXPECT_TRUE(clipboard_copy_clips(cb, 1));
  EXPECT_EQ(clipboard_buffer_clip_count(cb, 1), CLIPBOARD_MAX_CLIPS);
  clipboard_state_fini(cb);
  delete cb;
}

}  // namespace
