// Clip editing action bodies, run through the queue and the processor on a
// small project: their undo steps, what they change, and what they leave alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dynamic/clipboard/clipboard.h"
#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/sync.h"
#include "src/dynamic/timeline/time_index.h"
#include "tests/action_fixture.h"

namespace {

// Times are whole nanoseconds, so 3990 * MS is 3.99 s, which leaves 10 ms of a clip that ends at 4
// s.
constexpr int64_t MS = 1'000'000;

// Joins the scene to one Row per test. Both TEST_P bodies below run for every row, and gtest
// builds a new fixture object for each run, so a setup may change the scene without touching the
// next row. A new row therefore has to hold for the undo check and for the locked-track check
// alike.
class Clip_Action_Table : public Clip_Scene, public ::testing::WithParamInterface<Row> {};

// A row reads: name, action, a setup run on the fresh scene, a function that builds the payload,
// and the message of the expected step. An empty message marks a case that stores no step. Several
// rows pair a case with work and one without: a split at 2 s cuts A, which covers 0 to 4 s, while
// one at 5 s falls in the gap before B starts at 6 s. The payload comes from a function because
// handles such as s->A exist only once the scene does.
const Row ROWS[] = {
    {"cut_clips", Action_Type::cut_clips, [](Clip_Scene*) {}, none, "Clip(s) splitted", true},
    {"split_at_ns", Action_Type::split_at_ns, [](Clip_Scene*) {},
     [](Clip_Scene* s) { return action_params_split(2 * SEC, s->video(), false, false); }, "Clip(s) split at cursor",
     true},
    {"split_at_ns_in_a_gap", Action_Type::split_at_ns, [](Clip_Scene*) {},
     [](Clip_Scene* s) { return action_params_split(5 * SEC, s->video(), false, false); }, "", true},
    {"split_at_ns_without_tag", Action_Type::split_at_ns, [](Clip_Scene*) {}, none, "", true},
    {"toggle_link", Action_Type::toggle_link, [](Clip_Scene* s) { s->select(s->clip(s->A)); }, none,
     "1 clips unlinked", true},
    {"link_selected_clips", Action_Type::link_selected_clips,
     [](Clip_Scene* s) { s->select(s->clip(s->A)), s->select(s->clip(s->B)); }, none, "2 clips linked", true},
    {"unlink_selected_clips", Action_Type::unlink_selected_clips, [](Clip_Scene* s) { s->select(s->clip(s->a)); },
     none, "1 clips unlinked", true},
    {"link_nothing_selected", Action_Type::link_selected_clips, [](Clip_Scene*) {}, none, "", true},
    {"set_clips_synced", Action_Type::set_clips_synced,
     [](Clip_Scene* s) { s->select(s->clip(s->A)), s->select(s->clip(s->B)); }, none, "2 clips set as synced", true},
    {"clear_clip_sync", Action_Type::clear_clip_sync, [](Clip_Scene* s) { s->clip(s->A)->sync_group = 3; },
     [](Clip_Scene* s) { return action_params_clip(s->A); }, "Clip sync cleared", true},
    {"clear_clip_sync_not_synced", Action_Type::clear_clip_sync, [](Clip_Scene*) {},
     [](Clip_Scene* s) { return action_params_clip(s->A); }, "", true},
    {"move_clip_into_sync", Action_Type::move_clip_into_sync, [](Clip_Scene* s) { s->group_out_of_sync(); },
     [](Clip_Scene* s) { return action_params_clip(s->B); }, "Clip moved into sync", true},
    {"move_clip_in_sync", Action_Type::move_clip_into_sync, [](Clip_Scene* s) { s->group_out_of_sync(); },
     [](Clip_Scene* s) { return action_params_clip(s->A); }, "", true},
    {"slip_clip_into_sync", Action_Type::slip_clip_into_sync,
     [](Clip_Scene* s) {
       s->group_out_of_sync();
       // The two move rows above do without this service; the slip row installs it. The lambda
       // ignores the context and the hash, so whichever media is asked about gets the same answer,
       // and returning true reports the lookup as successful.
       s->doc->services.media_info = [](void*, Asset_Hash, Media_Info* out) {
         *out = {60'000'000, false, 0};
         return true;
       };
     },
     [](Clip_Scene* s) { return action_params_clip(s->B); }, "Clip slipped into sync", true},
    {"delete_clip", Action_Type::delete_, [](Clip_Scene* s) { s->select(s->clip(s->B)); }, none, "Clip(s) deleted",
     true},
    {"delete_keyframes", Action_Type::delete_,
     [](Clip_Scene* s) {
       // Clip and keyframe are both selected, yet the expected message names keyframes: selected
       // keyframes take precedence over the clip that holds them.
       s->select(s->clip(s->A));
       s->select_keyframe(s->A);
     },
     none, "Keyframe(s) deleted", true},
    {"delete_range", Action_Type::delete_,
     [](Clip_Scene* s) {
       // Ranges sit in a fixed array with a separate count, so the entry and the count have to be
       // written together. This range covers 1 s to 3 s of the video track, inside A, and no clip
       // is selected, so the range alone drives the delete.
       s->doc->selected_ranges[0] = {s->video(), SEC, 3 * SEC, 1};
       s->doc->selected_range_count = 1;
     },
     none, "Range delete", true},
    {"delete_nothing", Action_Type::delete_, [](Clip_Scene*) {}, none, "", true},
    {"cut_keyframes", Action_Type::cut,
     [](Clip_Scene* s) {
       s->select(s->clip(s->A));
       s->select_keyframe(s->A);
     },
     none, "Cut", true},
    {"ripple_delete", Action_Type::ripple_delete, [](Clip_Scene* s) { s->select(s->clip(s->A)); }, none,
     "Ripple delete", true},
    {"ripple_delete_nothing", Action_Type::ripple_delete, [](Clip_Scene*) {}, none, "", true},
    {"ripple_delete_clip_at_playhead", Action_Type::ripple_delete_clip_at_playhead, [](Clip_Scene*) {}, none,
     "Ripple delete at playhead", true},
    {"ripple_delete_gap_at_playhead", Action_Type::ripple_delete_gap_at_playhead,
     [](Clip_Scene* s) { s->set_playhead(5 * SEC); }, none, "Ripple delete gap at playhead", true},
    {"ripple_trim_start_to_playhead", Action_Type::ripple_trim_start_to_playhead, [](Clip_Scene*) {}, none,
     "Ripple trim start to playhead", true},
    {"ripple_trim_end_to_playhead", Action_Type::ripple_trim_end_to_playhead, [](Clip_Scene*) {}, none,
     "Ripple trim end to playhead", true},
    {"trim_start_to_playhead", Action_Type::trim_start_to_playhead, [](Clip_Scene*) {}, none,
     "Trim start to playhead", true},
    {"trim_end_to_playhead", Action_Type::trim_end_to_playhead, [](Clip_Scene*) {}, none, "Trim end to playhead",
     true},
    {"trim_in_a_gap", Action_Type::trim_end_to_playhead, [](Clip_Scene* s) { s->set_playhead(5 * SEC); }, none, "", true},
    {"add_text_clip", Action_Type::add_text_clip, [](Clip_Scene* s) { s->focus_panel(Panel_Type::timeline); }, none,
     "Add text clip", true},
    {"add_text_clip_monitor", Action_Type::add_text_clip, [](Clip_Scene* s) { s->focus_panel(Panel_Type::monitor); },
     none, "", true},
    {"add_text_clip_no_panel", Action_Type::add_text_clip, [](Clip_Scene*) {}, none, "", true},
    {"add_color_clip", Action_Type::add_color_clip, [](Clip_Scene*) {}, none, "Add color clip", true},
    {"reset_clip_speed", Action_Type::reset_clip_speed,
     [](Clip_Scene* s) {
       // The speed has to differ from 1 before the action runs; the next row leaves A at speed 1
       // and expects no step.
       s->clip(s->A)->speed = 2;
       s->select(s->clip(s->A));
     },
     none, "Reset clip speed", true},
    {"reset_clip_speed_at_speed_1", Action_Type::reset_clip_speed, [](Clip_Scene* s) { s->select(s->clip(s->A)); },
     none, "", true},
    {"toggle_clip_reverse", Action_Type::toggle_clip_reverse, [](Clip_Scene* s) { s->select(s->clip(s->A)); }, none,
     "Clip reverse toggled", true},
    {"center_in_frame", Action_Type::center_in_frame,
     [](Clip_Scene* s) {
       // Moves A off centre so that there is something to correct. The next row omits the move and
       // expects no step, as a clip that is already centred gives nothing to store.
       s->transform(s->A)->params.transform.pos[0] = 100;
       s->select(s->clip(s->A));
     },
     none, "Center clip in frame", true},
    {"center_in_frame_centred", Action_Type::center_in_frame, [](Clip_Scene* s) { s->select(s->clip(s->A)); }, none,
     "", true},
    {"flip_clip_horizontal", Action_Type::flip_clip_horizontal, [](Clip_Scene* s) { s->select(s->clip(s->A)); }, none,
     "Clip flipped", true},
    {"flip_clip_vertical", Action_Type::flip_clip_vertical, [](Clip_Scene* s) { s->select(s->clip(s->A)); }, none,
     "Clip flipped", true},
    // the key stays down: the burst stays open and its one step comes later
    {"nudge_clip_left", Action_Type::nudge_clip_left,
     [](Clip_Scene* s) {
       s->select(s->clip(s->A));
       s->hold_key(Key::left);
     },
     none, "", true, true},
};

// The row's name becomes the last part of the test name. It has to be unique and made of letters,
// digits and underscores, or gtest refuses it. The action type would not do here, as delete_ alone
// has four rows.
INSTANTIATE_TEST_SUITE_P(Bodies, Clip_Action_Table, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_P(Clip_Action_Table, StoresItsStepAndUndoRestoresTheDocument) { expect_step_and_undo(this, GetParam()); }

// Every editing body leaves clips on locked tracks as they are and stores
// nothing, even with them selected and under the playhead.
TEST_P(Clip_Action_Table, LeavesLockedTracksAlone) {
  const Row& row = GetParam();
  // The add rows that act create a clip on a track that is not locked, so the clip comparison
  // below would fail for them. They return here and count as passed; NewClipsAvoidALockedTrack
  // covers the colour clip's case.
  if (row.type == Action_Type::add_text_clip || row.type == Action_Type::add_color_clip) return;  // new clips
  // The setup runs before the locks so that its selections and edits are in place whatever a lock
  // would refuse. Both tracks are then locked, because a lock on one alone would leave A or its
  // linked audio clip a open to the action.
  row.setup(this);
  lock(video());
  lock(audio());
  // the ranges of a locked track cut nothing either
  settle();
  // Taken after settle(), so the changes made by the setup belong to the baseline and only what
  // the action does can show up as a difference.
  Document_Image before = document_image(&app->project);
  int64_t before_steps = steps();
  run(row.type, row.params(this));
  EXPECT_EQ(steps(), before_steps);
  Document_Image after = document_image(&app->project);
  // Clips and effects are compared, not the whole document. For the nudge row this is the check
  // that counts: its key is held, so the number of steps would stay the same even if the clip had
  // moved, but the move would show in the transform's parameters.
  EXPECT_EQ(before.clips, after.clips);
  EXPECT_EQ(before.effects, after.effects);
}

TEST_F(Clip_Scene, NewClipsAvoidALockedTrack) {
  lock(video());
  // B, the last clip, ends at 10 s, so nothing occupies the track at 20 s and the lock is the only
  // reason for the new clip to go elsewhere.
  set_playhead(20 * SEC);  // the video track is free there
  settle();
  run(Action_Type::add_color_clip);
  ASSERT_EQ(last_checkpoint(), "Add color clip");
  ASSERT_EQ(doc->video_track_count, 2);
  // The action returns no handle, so the new clip is found through the focus it leaves behind. The
  // tag is asserted first, as focused.clip only has meaning while the tag says clip.
  ASSERT_EQ(doc->focused.tag, Selected_Item_Tag::clip);
  const Clip* c = clip(doc->focused.clip);
  EXPECT_EQ(c->track, video(1));
  EXPECT_EQ(c->timeline_start, 20 * SEC);
  EXPECT_EQ(doc->clip_selection.count, 1);
}

// One action, two results, chosen by the focused panel. The monitor run comes first, so the
// untouched pool count proves that no clip was made before the timeline run adds one.
TEST_F(Clip_Scene, AddTextClipArmsTheMonitorOrPlacesAClip) {
  Tab_Panel* monitor = focus_panel(Panel_Type::monitor);
  run(Action_Type::add_text_clip);
  EXPECT_TRUE(monitor->state.monitor.text_tool_armed);
  // The 3 counts the scene's clips A, B and a; the 1 is a slot that is not available for clips.
  // The same sum is used below wherever the number of clips is checked.
  EXPECT_EQ(doc->clips.free_count, CLIP_POOL_SIZE - 1 - 3) << "the monitor only arms its text tool";

  focus_panel(Panel_Type::timeline);
  set_playhead(8 * SEC);
  run(Action_Type::add_text_clip);
  ASSERT_EQ(last_checkpoint(), "Add text clip");
  const Clip* text = clip(doc->current_text_clip);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->type, Clip_Type::text);
  // the last video track is busy at 8 s: the text goes onto a new one
  EXPECT_EQ(text->track, video(1));
  EXPECT_TRUE(clip_is_selected(doc, text));
}

// Stale handles, from a clip deleted and its slot reused, are ignored.
TEST_F(Clip_Scene, StaleHandlesAreIgnored) {
  // Copied before the delete, while B is still live. A handle holds the slot's index, read with
  // handle_index, and a generation in its upper 32 bits; the generation is what tells the old clip
  // from the next one in the slot.
  Clip_Handle stale = B;
  clip_delete(doc, B);
  Clip* reused = add_clip(video(), 6 * SEC, 4 * SEC);
  // The rest of the test means nothing unless the new clip really took the freed slot, hence the
  // assertion.
  ASSERT_EQ(handle_index(reused->handle), handle_index(stale));
  // Gives clear_clip_sync something to clear: were the stale handle accepted, the group would drop
  // from 2 and a step would be stored.
  reused->sync_group = 2;
  settle();
  int64_t before = steps();
  for (Action_Type t : {Action_Type::clear_clip_sync, Action_Type::move_clip_into_sync,
                        Action_Type::slip_clip_into_sync}) {
    run(t, action_params_clip(stale));
  }
  // Adding 1 << 32 raises the generation of the track handle by one and leaves its index alone, so
  // it points at the slot of a live track without naming that track.
  run(Action_Type::split_at_ns, action_params_split(2 * SEC, video() + (1ull << 32), false, false));
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(reused->sync_group, 2);
  EXPECT_EQ(doc->clips.free_count, CLIP_POOL_SIZE - 1 - 3);

  // a selection bit left by the deleted clip does not select the new one
  doc->clip_selection.bits[0] |= 1ull << handle_index(stale);
  // The bit, the old generation and the count are written by hand to rebuild the selection as the
  // deleted clip would have left it. The bit matches the reused slot, but the generation does not
  // match the new clip, so the reverse must find nothing to act on.
  doc->clip_selection.generation[handle_index(stale)] = (uint32_t)(stale >> 32);
  doc->clip_selection.count = 1;
  run(Action_Type::toggle_clip_reverse);
  EXPECT_FALSE(reused->reversed);
  EXPECT_EQ(steps(), before);
}

// ---------------------------------------------------------------------------
// Clips under the playhead.

struct Under_Case {
  const char* name;
  int64_t t;
  std::vector<int> selected;  // indices into {A, B, a}
  // 0 puts the cursor in the video section, 1 in the audio section.
  int64_t cursor_section;
  bool lock_audio;
  // Compared element by element, so the order counts: the clip on the current track comes first
  // and its linked clip after it.
  std::vector<int> expected;
};

// Two ways of collecting are covered. With a selection, only selected clips that hold t count, and
// an empty result does not fall back to the current track. Without one, the clip on the current
// track is taken together with its links, except those on locked tracks. A clip holds its start
// but not its end: A covers 0 to 4 s, so t = 4 s finds nothing, while t = 6 s finds B.
TEST_F(Clip_Scene, ClipsUnderTimeCollect) {
  const Under_Case cases[] = {
      {"selection holding t", 2 * SEC, {0, 1}, 0, false, {0}},
      {"selection, none at t: nothing else", 5 * SEC, {1}, 0, false, {}},
      {"current track and its links", 2 * SEC, {}, 0, false, {0, 2}},
      {"from the audio track", 2 * SEC, {}, 1, false, {2, 0}},
      {"linked clip on a locked track", 2 * SEC, {}, 0, true, {0}},
      {"current track locked", 2 * SEC, {}, 1, true, {}},
      {"end is not inside", 4 * SEC, {}, 0, false, {}},
      {"start is inside", 6 * SEC, {}, 0, false, {1}},
  };
  const Clip_Handle handles[] = {A, B, a};
  for (const Under_Case& c : cases) {
    SCOPED_TRACE(c.name);
    clip_selection_clear(doc);
    for (int i : c.selected) select(clip(handles[i]));
    cursor(c.cursor_section, 0);
    // The scene is not rebuilt between cases, so the lock bit is set or cleared each time and the
    // track's other flags are kept.
    uint32_t& flags = track_get(doc, audio())->flags;
    flags = c.lock_audio ? (flags | track_locked) : (flags & ~track_locked);
    // The collector writes into a plain array, so the vector is first made as large as the longest
    // list and then cut down to the returned count.
    std::vector<Clip_Handle> out(ACTION_CLIP_LIST_MAX);
    out.resize((size_t)clips_under_time_collect(app, c.t, out.data()));
    std::vector<Clip_Handle> expected;
    for (int i : c.expected) expected.push_back(handles[i]);
    EXPECT_EQ(out, expected);
  }
}

// ---------------------------------------------------------------------------
// Splits.

TEST_F(Clip_Scene, CutClipsWithoutSelectionSkipsLockedTracksAndClipsStartingAtThePlayhead) {
  // C covers the same span as B on the audio track without being linked to it, so a cut of C comes
  // from its own track being searched and not from a link.
  Clip_Handle C = add_clip(audio(), 6 * SEC, 4 * SEC, Clip_Type::audio)->handle;
  Track_Handle locked = track_create(doc, false);
  Clip_Handle L = add_clip(locked, 0, 8 * SEC, Clip_Type::audio)->handle;
  lock(locked);
  // At 6 s A and a have ended, B and C are just starting and L is locked. A cut here would leave
  // an empty left part, so the count stays at the one step of the setup.
  set_playhead(6 * SEC);
  run(Action_Type::cut_clips);
  EXPECT_EQ(steps(), 1) << "B and C start at the playhead: nothing to cut";
  set_playhead(7 * SEC);
  run(Action_Type::cut_clips);
  EXPECT_EQ(last_checkpoint(), "Clip(s) splitted");
  // The left part keeps the old handle, so B and C now measure 7 s - 6 s = 1 s. L keeps its 8 s
  // although the playhead is inside it.
  EXPECT_EQ(clip_length(clip(B)), SEC);
  EXPECT_EQ(clip_length(clip(C)), SEC);
  EXPECT_EQ(clip_length(clip(L)), 8 * SEC);
  // Seven clips: A, B, a, C, L and the two right halves.
  EXPECT_EQ(doc->clips.free_count, CLIP_POOL_SIZE - 1 - 7);
}

TEST_F(Clip_Scene, SplitAtNsFollowsLinksUnlessIgnored) {
  struct Case {
    bool all, ignore_links;
    // Only A is on the given track. Its link brings in a, for two new clips; with links ignored A
    // alone is cut, for one; with all set, both clips at 2 s are cut again.
    int64_t new_clips;
  } cases[] = {{false, false, 2}, {false, true, 1}, {true, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "all " << c.all << " ignore_links " << c.ignore_links);
    // Each case needs an uncut scene. The teardown goes before the setup, so the calls stay paired
    // with those gtest makes around the whole test.
    Action_Test::TearDown();
    SetUp();
    int64_t free_before = doc->clips.free_count;
    run(Action_Type::split_at_ns, action_params_split(2 * SEC, video(), c.all, c.ignore_links));
    EXPECT_EQ(free_before - doc->clips.free_count, c.new_clips);
    EXPECT_EQ(last_checkpoint(), "Clip(s) split at cursor");
    // The lookup goes through an index, which has to be brought up to date after the split. At 3
    // s, past the cut at 2 s, it must then find the right half and not A.
    clip_time_index_sync(doc);
    Clip* right = clip(clip_time_index_lookup(doc, handle_index(video()), 3 * SEC));
    ASSERT_NE(right, nullptr);
    ASSERT_NE(right->handle, A);
    if (c.new_clips == 2) {
      // the clips before the cut stay linked to each other, those after too
      EXPECT_EQ(clip(A)->next, a);
      EXPECT_EQ(clip(a)->prev, A);
      EXPECT_EQ(right->prev, 0u);
      ASSERT_NE(clip(right->next), nullptr);
      EXPECT_EQ(clip(right->next)->timeline_start, 2 * SEC);
    } else {
      // a still spans the cut: the chain stays whole
      EXPECT_EQ(clip(A)->next, right->handle);
      EXPECT_EQ(right->next, a);
    }
    // No live clip may keep CLIP_FLAG_CUT_LINKED once the split is done. Records of freed slots
    // are passed over, and the bound is inclusive because highest_index is itself a usable slot.
    for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
      if (fixed_slot_map_is_live(&doc->clips, i)) {
        EXPECT_EQ(doc->clips.records[i].flags & CLIP_FLAG_CUT_LINKED, 0);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Links and sync.

TEST_F(Clip_Scene, LinkingDetachesSelectedClipsFromUnselectedNeighbours) {
  // chain A - a - C; select a and B and link them
  Clip_Handle C = add_clip(audio(), 6 * SEC, 4 * SEC, Clip_Type::audio)->handle;
  // The scene links A to a; this lengthens the chain so that a, which is about to be relinked, has
  // an unselected neighbour on either side.
  link(clip(a), clip(C));
  select(clip(a));
  select(clip(B));
  run(Action_Type::link_selected_clips);
  EXPECT_EQ(last_checkpoint(), "2 clips linked");
  EXPECT_EQ(status(), "2 clips linked");
  // Taking a out of the middle must join A and C to each other, not leave them pointing at a.
  EXPECT_EQ(clip(A)->next, C);
  EXPECT_EQ(clip(C)->prev, A);
  // selection order is slot order (B before a): each links back to the one before
  EXPECT_EQ(clip(a)->next, B);
  EXPECT_EQ(clip(B)->prev, a);
  EXPECT_EQ(clip(B)->next, 0u);
  EXPECT_EQ(clip(a)->prev, 0u);

  run(Action_Type::toggle_link);
  EXPECT_EQ(last_checkpoint(), "2 clips unlinked");
  // The four handles combined with OR give 0 only when each of them is 0, so one check covers both
  // directions of both clips.
  EXPECT_EQ(clip(a)->next | clip(a)->prev | clip(B)->next | clip(B)->prev, 0u);
  run(Action_Type::toggle_link);
  EXPECT_EQ(last_checkpoint(), "2 clips linked");
}

TEST_F(Clip_Scene, SetClipsSyncedSkipsReversedClipsAndTakesTheFirstOtherAsReference) {
  // A is the first clip in the selection, so it would become the reference if reversed clips were
  // not passed over.
  clip(A)->reversed = true;
  clip(a)->timeline_start = SEC;  // source zero at 1 s
  clip(B)->track_begin_ts = SEC;  // source zero at 6 s - 1 s = 5 s
  clip(B)->track_end_ts = 5 * SEC;
  // B starts out in group 7 and both synced clips must end up in 8, a fresh number, so B does not
  // stay in its old group.
  doc->clips.records[handle_index(B)].sync_group = 7;
  for (Clip_Handle h : {A, B, a}) select(clip(h));
  run(Action_Type::set_clips_synced);
  EXPECT_EQ(last_checkpoint(), "2 clips set as synced");
  EXPECT_EQ(status(), "2 clips set as synced");
  EXPECT_EQ(clip(A)->sync_group, 0);
  EXPECT_EQ(clip(B)->sync_group, 8);
  EXPECT_EQ(clip(a)->sync_group, 8);
  // B has the lower slot: it is the reference
  EXPECT_EQ(clip(B)->sync_clock_offset_ns, 0);
  // The offset is the clip's source zero less that of the reference: 1 s - 5 s = -4 s. As the
  // offset records the present positions, clip_sync_offset must then report a shift of 0.
  EXPECT_EQ(clip(a)->sync_clock_offset_ns, SEC - 5 * SEC);
  Sync_Offset off = clip_sync_offset(doc, clip(a));
  EXPECT_TRUE(off.ok);
  EXPECT_EQ(off.shift, 0);
}

// ---------------------------------------------------------------------------
// Ripple edits and trims.

TEST_F(Clip_Scene, RippleDeleteGapOnlyInAGap) {
  // The gap runs from 4 s, where A ends, up to but not including 6 s, where B starts. At 2 s and 6
  // s a clip is in the way, and at 11 s nothing follows that could be pulled back.
  struct Case {
    int64_t t;
    bool closes;
  } cases[] = {{2 * SEC, false}, {6 * SEC, false}, {4 * SEC, true}, {5 * SEC, true}, {11 * SEC, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    // The cases share one scene, so B goes back to 6 s each time. The start is written directly,
    // past the edit functions, which is why the revision is raised by hand.
    clip(B)->timeline_start = 6 * SEC;
    doc->timeline_revision++;
    set_playhead(c.t);
    int64_t before = steps();
    run(Action_Type::ripple_delete_gap_at_playhead);
    EXPECT_EQ(steps(), before + (c.closes ? 1 : 0));
    EXPECT_EQ(clip(B)->timeline_start, c.closes ? 4 * SEC : 6 * SEC);
  }
}

TEST_F(Clip_Scene, RippleDeleteOfRangesClosesTheirSpans) {
  // Both ranges span 1 s to 2 s on different tracks. The shared second closes once, so B moves
  // from 6 s to 5 s and not to 4 s. B is selected as well, but the ranges win and B survives.
  doc->selected_ranges[0] = {video(), SEC, 2 * SEC, 1};
  doc->selected_ranges[1] = {audio(), SEC, 2 * SEC, 0};
  doc->selected_range_count = 2;
  select(clip(B));
  run(Action_Type::ripple_delete);
  EXPECT_EQ(last_checkpoint(), "Ripple delete");
  EXPECT_EQ(doc->selected_range_count, 0);
  EXPECT_EQ(clip_length(clip(A)), SEC);
  EXPECT_EQ(clip(B)->timeline_start, 5 * SEC) << "the 1 s span closed; B was not selected for deletion any more";
}

struct Trim_Case {
  const char* name;
  Action_Type type;
  int64_t playhead;
  int64_t length;  // of A
  // Frames per second of the sequence; it sets the shortest length a trim may leave.
  int64_t rate;
  bool reversed;
  // A afterwards
  int64_t start, in, out;
  int64_t b_start;        // B afterwards
  // Differs from the playhead before only for the ripple start trim, where the playhead follows
  // the cut back to where A begins.
  int64_t new_playhead;
};

TEST_F(Clip_Scene, TrimsToThePlayhead) {
  // A start trim at 2 s normally drops source 0 to 2 s; a reversed clip plays its source
  // backwards, so it loses 2 to 4 s instead and keeps 0 to 2 s. At 25 fps a frame lasts 40 ms:
  // with the playhead at 3.99 s the start stops at 3.96 s. A 1.2 ms clip is already shorter than a
  // frame and stays as it is. The ripple trims also pull B back by the 2 s removed, from 6 s to 4
  // s.
  const Trim_Case cases[] = {
      {"start", Action_Type::trim_start_to_playhead, 2 * SEC, 4 * SEC, 30, false, 2 * SEC, 2 * SEC, 4 * SEC, 6 * SEC,
       2 * SEC},
      {"start reversed", Action_Type::trim_start_to_playhead, 2 * SEC, 4 * SEC, 30, true, 2 * SEC, 0, 2 * SEC,
       6 * SEC, 2 * SEC},
      {"start never below one frame", Action_Type::trim_start_to_playhead, 3990 * MS, 4 * SEC, 25, false,
       3960 * MS, 3960 * MS, 4 * SEC, 6 * SEC, 3990 * MS},
      {"1.2 ms clip at 25 fps", Action_Type::trim_start_to_playhead, MS / 2, 1200000, 25, false, 0, 0, 1200000,
       6 * SEC, MS / 2},
      {"ripple start", Action_Type::ripple_trim_start_to_playhead, 2 * SEC, 4 * SEC, 30, false, 0, 2 * SEC,
       4 * SEC, 4 * SEC, 0},
      {"end", Action_Type::trim_end_to_playhead, 2 * SEC, 4 * SEC, 30, false, 0, 0, 2 * SEC, 6 * SEC, 2 * SEC},
      {"end reversed", Action_Type::trim_end_to_playhead, 2 * SEC, 4 * SEC, 30, true, 0, 2 * SEC, 4 * SEC,
       6 * SEC, 2 * SEC},
      {"ripple end", Action_Type::ripple_trim_end_to_playhead, 2 * SEC, 4 * SEC, 30, false, 0, 0, 2 * SEC, 4 * SEC,
       2 * SEC},
  };
  for (const Trim_Case& c : cases) {
    SCOPED_TRACE(c.name);
    Action_Test::TearDown();
    SetUp();
    doc->sequence_timebase = c.rate;
    // A starts at 0 and its source begins at 0, so writing the source end alone sets its length.
    clip(A)->track_end_ts = c.length;
    clip(A)->reversed = c.reversed;
    clip_delete(doc, a);  // nothing under the gaps the ripples close
    select(clip(A));
    set_playhead(c.playhead);
    run(c.type);
    EXPECT_EQ(clip(A)->timeline_start, c.start);
    EXPECT_EQ(clip(A)->track_begin_ts, c.in);
    EXPECT_EQ(clip(A)->track_end_ts, c.out);
    EXPECT_EQ(clip(B)->timeline_start, c.b_start);
    EXPECT_EQ(doc->playhead.load(), c.new_playhead);
  }
}

// ---------------------------------------------------------------------------
// Cut and delete.

TEST_F(Clip_Scene, DeleteWithTheEffectsPanelFocusedOnlyAsksThePanel) {
  focus_panel(Panel_Type::effects);
  select(clip(A));
  run(Action_Type::delete_);
  // The action leaves a request for the panel and stops there: A is still present, and the only
  // step is the one from the setup.
  EXPECT_TRUE(app->editor.panel_requests.effects_delete);
  EXPECT_NE(clip(A), nullptr);
  EXPECT_EQ(steps(), 1);
}

// A focused keyframe makes delete mean keyframes. With none selected it must do nothing, not fall
// through to the selected clip A.
TEST_F(Clip_Scene, DeleteWithAKeyframeFocusButNoneSelectedDeletesNoClip) {
  select(clip(A));
  doc->focused.tag = Selected_Item_Tag::keyframe;
  doc->focused.keyframe = {A, clip(A)->effects[0], 0, 0};
  run(Action_Type::delete_);
  EXPECT_NE(clip(A), nullptr);
  EXPECT_EQ(steps(), 1);
}

TEST_F(Clip_Scene, CutOfKeyframesFocusesTheirClip) {
  select(clip(A));
  select_keyframe(A);
  doc->focused.tag = Selected_Item_Tag::keyframe;
  doc->focused.keyframe = {A, clip(A)->effects[0], 0, 0};
  run(Action_Type::cut);
  EXPECT_EQ(last_checkpoint(), "Cut");
  EXPECT_EQ(transform(A)->channels[0].keyframes.count, 0);
  // The focus pointed at a key that no longer exists, so it has to move to something that does:
  // the clip that held the key.
  EXPECT_EQ(doc->focused.tag, Selected_Item_Tag::clip);
  EXPECT_EQ(doc->focused.clip, A);
}

// More keys than the clipboard holds: the copy is refused, so the cut
// deletes none of them and stores no step.
TEST_F(Clip_Scene, CutOfMoreKeyframesThanTheClipboardHoldsDeletesNone) {
  select(clip(A));
  Keyframe_Channel* ch = &transform(A)->channels[0];
  ch->enabled = true;
  // The loop watches the key count, not i, and ends with one key more than the clipboard's limit.
  // The keys are 1 ms apart, so each has a time of its own.
  for (int64_t i = 0; ch->keyframes.count <= CLIPBOARD_MAX_KEYFRAMES; i++) {
    keyframe_channel_add(doc, ch, i * SEC / 1000, Keyframe_Preset::linear, (float)i);
  }
  for (int64_t i = 0; i < ch->keyframes.count; i++) ch->keyframes.data[i].selected = true;
  int64_t keys = ch->keyframes.count;
  settle();
  int64_t before = steps();
  run(Action_Type::cut);
  EXPECT_EQ(ch->keyframes.count, keys);
  EXPECT_EQ(steps(), before);
}

// Cut and ripple cut delete only what the clipboard took.
TEST_F(Clip_Scene, CutDeletesOnlyWhatWasCopied) {
  for (Action_Type type : {Action_Type::cut, Action_Type::ripple_cut}) {
    SCOPED_TRACE(action_type_name(type));
    Action_Test::TearDown();
    SetUp();
    select(clip(B));
    // the same selection copied once beforehand tells what the clipboard does
    bool copies = clipboard_copy_clips(app, 0);
    // Stores the rebuilt scene as "Setup", the message the last line expects when the clipboard
    // took nothing and the cut therefore did nothing.
    settle();
    run(type);
    EXPECT_EQ(clip(B) == nullptr, copies);
    EXPECT_EQ(last_checkpoint(), copies ? (type == Action_Type::cut ? "Cut" : "Ripple cut") : "Setup");
  }
}

// ---------------------------------------------------------------------------
// Speed, direction and transform edits.

TEST_F(Clip_Scene, ResetClipSpeedKeepsTheSourceSpanAndResolvesOverlaps) {
  // Speed 2 over 4 s of timeline uses 8 s of source. Back at speed 1 the same source needs 8 s, so
  // A grows over the start of B.
  clip(A)->speed = 2;
  clip(A)->track_end_ts = 4 * SEC;  // 4 s of timeline at double speed
  // B already plays at speed 1; being reversed is enough for the reset to change it.
  clip(B)->reversed = true;
  select(clip(A));
  select(clip(B));
  run(Action_Type::reset_clip_speed);
  EXPECT_EQ(last_checkpoint(), "Reset clip speed");
  EXPECT_EQ(clip_length(clip(A)), 8 * SEC);
  EXPECT_EQ(clip(A)->speed, 1.0f);
  // A now covers [0, 8 s): B loses its first 2 s to it
  ASSERT_NE(clip(B), nullptr);
  EXPECT_FALSE(clip(B)->reversed);
  EXPECT_EQ(clip(B)->timeline_start, 8 * SEC);
  EXPECT_EQ(clip_length(clip(B)), 2 * SEC);
}

TEST_F(Clip_Scene, ReverseTogglesOnlyVideoAndAudioClips) {
  // Placed at 11 s, past the end of B, so that it overlaps no other clip on the track.
  Clip_Handle text = add_clip(video(), 11 * SEC, SEC, Clip_Type::text)->handle;
  for (Clip_Handle h : {A, a, text}) select(clip(h));
  run(Action_Type::toggle_clip_reverse);
  EXPECT_TRUE(clip(A)->reversed);
  EXPECT_TRUE(clip(a)->reversed);
  EXPECT_FALSE(clip(text)->reversed);
}

TEST_F(Clip_Scene, CenterAndFlipWriteTheTransform) {
  Clip* c = add_clip(video(), 11 * SEC, 2 * SEC, Clip_Type::color);
  effect_add(doc, c, make(effect_intrinsic_color), false);
  effect_get(doc, c->effects[1])->params.intrinsic_color.size[0] = 400;
  effect_get(doc, c->effects[1])->params.intrinsic_color.size[1] = 200;
  Effect* t = effect_get(doc, c->effects[0]);
  t->params.transform.anchor[0] = 0;
  t->params.transform.anchor[1] = 100;
  select(c);
  set_playhead(12 * SEC);
  run(Action_Type::center_in_frame);
  EXPECT_EQ(last_checkpoint(), "Center clip in frame");
  // The results follow from reading the anchor as a percentage of the size, measured from the
  // middle: (0 % - 50 %) of 400 gives -200, and (100 % - 50 %) of 200 gives 100.
  EXPECT_FLOAT_EQ(t->params.transform.pos[0], -200);
  EXPECT_FLOAT_EQ(t->params.transform.pos[1], 100);

  // Each flip is checked against the scale read before it: a flip changes the sign along its own
  // axis and keeps the magnitude.
  float sx = t->params.transform.scale[0], sy = t->params.transform.scale[1];
  run(Action_Type::flip_clip_horizontal);
  EXPECT_FLOAT_EQ(t->params.transform.scale[0], -sx);
  run(Action_Type::flip_clip_vertical);
  EXPECT_FLOAT_EQ(t->params.transform.scale[1], -sy);
  EXPECT_EQ(last_checkpoint(), "Clip flipped");
}

struct Nudge_Case {
  const char* name;
  uint32_t track_flags;
  uint32_t other_video_flags;  // a second video track
  bool moves;
};

TEST_F(Clip_Scene, NudgesMoveClipsOnEligibleTracksAndOpenABurst) {
  // Solo outranks the active flag: a soloed track takes nudges even without track_active, and an
  // active one is shut out as soon as another track is soloed.
  const Nudge_Case cases[] = {
      {"active", track_active, track_active, true},
      {"muted", 0, track_active, false},
      {"locked", track_active | track_locked, track_active, false},
      {"soloed", track_solo, track_solo | track_active, true},
      {"another track soloed", track_active, track_solo, false},
  };
  Track_Handle other = track_create(doc, true);
  for (const Nudge_Case& c : cases) {
    SCOPED_TRACE(c.name);
    track_get(doc, video())->flags = c.track_flags;
    track_get(doc, other)->flags = c.other_video_flags;
    clip_selection_clear(doc);
    select(clip(A));
    // The key is still held from the case before, so its burst would still be open and would hide
    // whether this case opens one.
    app->nudge_burst = false;
    transform(A)->params.transform.pos[0] = transform(A)->params.transform.pos[1] = 0;
    hold_key(Key::left);
    int64_t before = steps();
    for (Action_Type t : {Action_Type::nudge_clip_left, Action_Type::nudge_clip_left, Action_Type::nudge_clip_down}) {
      run(t);
    }
    EXPECT_EQ(steps(), before) << "no step while the key is held";
    EXPECT_EQ(app->nudge_burst, c.moves);
    // Two nudges left and one down, one unit each, give x = -2 and y = 1, with y growing
    // downwards.
    EXPECT_FLOAT_EQ(transform(A)->params.transform.pos[0], c.moves ? -2 : 0);
    EXPECT_FLOAT_EQ(transform(A)->params.transform.pos[1], c.moves ? 1 : 0);
  }
}

}  // namespace
