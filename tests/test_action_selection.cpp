// Selection and marker action bodies, and the timeline editor's selection
// helpers, hold test and track cursor they rely on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/action_fixture.h"

namespace {

// Runs one Row per test on a fresh Clip_Scene: the row's setup prepares the scene, its action runs
// with the row's params, and the label is compared with the undo step. Behaviour that a label
// can't express, such as which clips end up selected, is checked by the TEST_F cases further down.
class Selection_Action_Table : public Clip_Scene, public ::testing::WithParamInterface<Row> {};

void select_a(Clip_Scene* s) { s->select(s->clip(s->A)); }

// An empty label marks a row whose action should record no step: nothing to act on, a locked
// track, a marker index out of range, or an action that only changes editor state. To cover a new
// refusal, pair a setup that triggers it with "".
const Row ROWS[] = {
    {"deselect_all", Action_Type::deselect_all, select_a, none, "Deselect all", false},
    {"deselect_all_nothing_selected", Action_Type::deselect_all, [](Clip_Scene*) {}, none, "", false},
    {"deselect_all_media_focus", Action_Type::deselect_all,
     [](Clip_Scene* s) {
       // No clip is selected here, so a focused media item alone has to be enough for deselect_all
       // to count as a change.
       s->doc->focused.tag = Selected_Item_Tag::media;
       s->doc->focused.media = 0x99;
     },
     none, "Deselect all", false},
    {"deselect_all_ranges", Action_Type::deselect_all,
     [](Clip_Scene* s) {
       // Same idea with a single time range and no clips. The last field is the video-section
       // flag, so it is 1 for a range on a video track.
       s->doc->selected_ranges[0] = {s->video(), 0, SEC, 1};
       s->doc->selected_range_count = 1;
     },
     none, "Deselect all", false},
    {"select_all_clips", Action_Type::select_all_clips, [](Clip_Scene*) {}, none, "Select all clips", false},
    {"select_all_media", Action_Type::select_all_media, [](Clip_Scene*) {}, none, "", false},
    {"select_all_effects", Action_Type::select_all_effects, [](Clip_Scene*) {}, none, "", false},
    {"select_clip_at_playhead", Action_Type::select_clip_at_playhead, [](Clip_Scene*) {}, none,
     "Select clip at playhead", false},
    {"select_clip_at_playhead_in_a_gap", Action_Type::select_clip_at_playhead,
     [](Clip_Scene* s) { s->set_playhead(5 * SEC); }, none, "", false},
    {"select_clip_at_playhead_cursor_outside", Action_Type::select_clip_at_playhead,
     [](Clip_Scene* s) { s->cursor(0, 3); }, none, "", false},
    {"range_select_column", Action_Type::range_select_column, select_a, none, "Range select column", false},
    {"range_select_column_nothing", Action_Type::range_select_column, [](Clip_Scene*) {}, none, "", false},
    {"select_after_cursor", Action_Type::select_after_cursor, [](Clip_Scene*) {}, none,
     "Select clips after cursor on current track", false},
    {"select_before_cursor", Action_Type::select_before_cursor, [](Clip_Scene*) {}, none,
     "Select clips before cursor on current track", false},
    {"select_after_cursor_locked", Action_Type::select_after_cursor,
     [](Clip_Scene* s) {
       // A is selected first, so the row shows that a locked cursor track yields no step even when
       // there is a selection that could have been replaced.
       select_a(s);
       s->lock(s->video());
     },
     none, "", false},
    {"select_after_cursor_all", Action_Type::select_after_cursor_all, [](Clip_Scene*) {}, none,
     "Select clips after cursor on all tracks", false},
    {"select_before_cursor_all", Action_Type::select_before_cursor_all, [](Clip_Scene*) {}, none,
     "Select clips before cursor on all tracks", false},
    {"insert_marker_at_playhead", Action_Type::insert_marker_at_playhead, [](Clip_Scene*) {}, none, "Add marker",
     true},
    {"insert_marker_where_one_is", Action_Type::insert_marker_at_playhead,
     [](Clip_Scene* s) { marker_add(&s->app->project, 2 * SEC, nullptr, 0); }, none, "", true},
    {"delete_marker", Action_Type::delete_marker, [](Clip_Scene* s) { marker_add(&s->app->project, SEC, nullptr, 0); },
     [](Clip_Scene*) { return action_params_marker(0); }, "Delete marker", true},
    {"delete_marker_out_of_range", Action_Type::delete_marker,
     [](Clip_Scene* s) { marker_add(&s->app->project, SEC, nullptr, 0); },
     [](Clip_Scene*) { return action_params_marker(1); }, "", true},
    {"delete_marker_without_tag", Action_Type::delete_marker,
     [](Clip_Scene* s) { marker_add(&s->app->project, SEC, nullptr, 0); }, none, "", true},
    {"edit_marker", Action_Type::edit_marker, [](Clip_Scene* s) { marker_add(&s->app->project, SEC, nullptr, 0); },
     [](Clip_Scene*) { return action_params_marker(0); }, "", true},
};

// The row name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores; googletest rejects anything else.
INSTANTIATE_TEST_SUITE_P(Bodies, Selection_Action_Table, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_P(Selection_Action_Table, StoresItsStepAndUndoRestoresTheDocument) { expect_step_and_undo(this, GetParam()); }

// Reports which of the scene's own three clips are selected, in the fixed order A, B, a, whatever
// order they were selected in. Clips that a test adds itself are not reported and need their own
// clip_is_selected check.
std::vector<Clip_Handle> selected(Clip_Scene* s) {
  std::vector<Clip_Handle> out;
  for (Clip_Handle h : {s->A, s->B, s->a}) {
    if (clip_is_selected(s->doc, s->clip(h))) out.push_back(h);
  }
  return out;
}

// "After" means the clip ends later than the playhead and "before" means it starts earlier, so a
// clip spanning the playhead meets both conditions. Each run also replaces the previous selection:
// B and C drop out when the second action runs.
TEST_F(Clip_Scene, TheClipUnderThePlayheadIsBothAfterAndBefore) {
  // Starts past the end of B at 10 s, giving the track a third clip that only the "after" action
  // may pick.
  Clip_Handle C = add_clip(video(), 11 * SEC, SEC)->handle;
  run(Action_Type::select_after_cursor);
  EXPECT_EQ(selected(this), (std::vector<Clip_Handle>{A, B}));
  EXPECT_TRUE(clip_is_selected(doc, clip(C)));
  run(Action_Type::select_before_cursor);
  EXPECT_EQ(selected(this), (std::vector<Clip_Handle>{A}));
  EXPECT_FALSE(clip_is_selected(doc, clip(C)));

  set_playhead(4 * SEC);  // A ends here: not after, but started before
  run(Action_Type::select_after_cursor);
  EXPECT_EQ(selected(this), (std::vector<Clip_Handle>{B}));
  run(Action_Type::select_before_cursor_all);
  EXPECT_EQ(selected(this), (std::vector<Clip_Handle>{A, a}));
  // The same action at the same playhead now loses the audio clip, so the all-tracks variant
  // filters locked tracks one by one instead of refusing altogether.
  lock(audio());
  run(Action_Type::select_before_cursor_all);
  EXPECT_EQ(selected(this), (std::vector<Clip_Handle>{A}));
}

TEST_F(Clip_Scene, CursorSelectionMakesATextClipCurrent) {
  Clip* text = add_clip(video(), 11 * SEC, SEC, Clip_Type::text);
  // For a text clip src carries the font, which is why the same value is expected in
  // current_text_settings.font below.
  text->src = 0x77;
  run(Action_Type::select_after_cursor);
  // A and B are selected by the same run, so a text clip becomes current even as part of a mixed
  // selection.
  EXPECT_EQ(doc->current_text_clip, text->handle);
  EXPECT_EQ(doc->current_text_settings.font, 0x77u);
}

TEST_F(Clip_Scene, SelectAllClipsSkipsLockedTracks) {
  lock(audio());
  run(Action_Type::select_all_clips);
  EXPECT_EQ(selected(this), (std::vector<Clip_Handle>{A, B}));
  EXPECT_EQ(doc->clip_selection.count, 2);
}

// One combination of the two modifier holds: add is driven by Shift, ignore_links by Alt or
// Option.
struct Hold_Case {
  const char* name;
  bool add, ignore_links;
  std::vector<int> expected;  // indices into {A, B, a}
};

TEST_F(Clip_Scene, SelectClipAtPlayheadFollowsTheHolds) {
  const Hold_Case cases[] = {
      {"replaces, with links", false, false, {0, 2}},
      {"add hold keeps B", true, false, {0, 1, 2}},
      {"ignore-links hold", false, true, {0}},
      {"both", true, true, {0, 1}},
  };
  const Clip_Handle handles[] = {A, B, a};
  for (const Hold_Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The four cases share one scene, so each must start again from B alone and set both keys
    // explicitly, released ones included. Otherwise the result of one case would leak into the
    // next.
    clip_selection_clear(doc);
    select(clip(B));
    hold_key(Key::shift, c.add);
    hold_key(Key::alt_or_option, c.ignore_links);
    run(Action_Type::select_clip_at_playhead);
    std::vector<Clip_Handle> expected;
    // Indices are listed in ascending order to match the fixed order of selected(). For example
    // {0, 2} is A plus its linked audio clip a, with B replaced.
    for (int i : c.expected) expected.push_back(handles[i]);
    EXPECT_EQ(selected(this), expected);
    // Focus lands on the clip under the playhead in all four cases, even when B or the linked clip
    // is selected along with it.
    EXPECT_EQ(doc->focused.tag, Selected_Item_Tag::clip);
    EXPECT_EQ(doc->focused.clip, A);
  }
}

TEST_F(Clip_Scene, RangeSelectColumnMakesAtMost64Ranges) {
  for (int i = 0; i < 40; i++) track_create(doc, true);
  for (int i = 0; i < 29; i++) track_create(doc, false);
  lock(video(1));
  select(clip(A));
  select(clip(B));
  // The scene starts with one video and one audio track: 1 + 40 video and 1 + 29 audio make 71.
  // With one locked, 70 tracks still qualify, more than the range table can hold.
  ASSERT_EQ(doc->video_track_count + doc->audio_track_count, 71);
  run(Action_Type::range_select_column);
  ASSERT_EQ(doc->selected_range_count, SELECTED_RANGES_MAX);
  // The clip selection is converted into ranges, not kept beside them.
  EXPECT_EQ(doc->clip_selection.count, 0);
  const Time_Range& first = doc->selected_ranges[0];
  EXPECT_EQ(first.track, video(0));
  EXPECT_EQ(first.start, 0);
  // The span is the union of the selected clips, from the start of A at 0 to the end of B at 10 s,
  // and every range gets it.
  EXPECT_EQ(first.end, 10 * SEC);
  EXPECT_EQ(first.reserved, 1) << "video-section flag";
  EXPECT_EQ(doc->selected_ranges[1].track, video(2)) << "the locked track is left out";
  const Time_Range& last = doc->selected_ranges[SELECTED_RANGES_MAX - 1];
  // Video tracks fill the table first: 41 less the locked one gives 40 ranges, slots 0 to 39.
  // Audio takes the remaining 24, so slot 63 holds audio track 63 - 40 = 23 and the later audio
  // tracks are cut off.
  EXPECT_EQ(last.track, audio(SELECTED_RANGES_MAX - 1 - 40));
  EXPECT_EQ(last.reserved, 0);

  // the existing ranges count towards the span too
  doc->selected_ranges[0].start = -SEC;
  // No clips are selected any more, so the new span can come only from the ranges. Checking slot 5
  // shows that the start moved in slot 0 spreads to the other tracks.
  run(Action_Type::range_select_column);
  EXPECT_EQ(doc->selected_ranges[5].start, -SEC);
}

TEST_F(Clip_Scene, DeselectAllClearsMediaOnlyWhileTheMediaPanelAllows) {
  // A nonzero panel state keeps the media and bin selection, zero lets it be cleared. Clips and
  // the curve editor interaction are reset either way, so they are set up again on each pass.
  for (int64_t state : {1, 0}) {
    SCOPED_TRACE(state);
    select(clip(A));
    app->editor.media_selection.media = {0x10};
    app->editor.media_selection.bins = {3};
    app->editor.curve_editor.interaction = 2;
    app->editor.panel_requests.media_panel_state = state;
    run(Action_Type::deselect_all);
    EXPECT_EQ(doc->clip_selection.count, 0);
    EXPECT_EQ(app->editor.curve_editor.interaction, 0);
    EXPECT_EQ(app->editor.media_selection.media.empty(), state == 0);
    EXPECT_EQ(app->editor.media_selection.bins.empty(), state == 0);
  }
}

TEST_F(Clip_Scene, PanelSelectAllOnlyAsksThePanels) {
  run(Action_Type::select_all_media);
  run(Action_Type::select_all_effects);
  // The actions only raise request flags for the panels, leaving the document's selection alone,
  // which fits their empty labels in ROWS.
  EXPECT_TRUE(app->editor.panel_requests.media_select_all);
  EXPECT_TRUE(app->editor.panel_requests.effects_select_all);
  EXPECT_EQ(doc->clip_selection.count, 0);
}

// ---------------------------------------------------------------------------
// Markers.

TEST_F(Clip_Scene, AFullMarkerTableRefusesTheNextWithAMessage) {
  for (int64_t i = 0; i < MARKERS_MAX; i++) {
    // Each marker needs its own time, because inserting where a marker already sits is refused and
    // the table would never fill.
    set_playhead(i * SEC);
    run(Action_Type::insert_marker_at_playhead);
  }
  ASSERT_EQ(app->project.document.marker_count, MARKERS_MAX);
  EXPECT_EQ(last_checkpoint(), "Add marker");
  int64_t before = steps();
  // Well past the last marker at 255 s, so the refusal can only be due to the full table and not
  // to a marker at the same time.
  set_playhead(1000 * SEC);
  run(Action_Type::insert_marker_at_playhead);
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(app->project.document.marker_count, MARKERS_MAX);
  EXPECT_EQ(status(), "Tarno has space for 256 markers.");
}

// The edit is tracked by marker index, so deleting a lower marker must shift that index down,
// while deleting the edited marker must end the edit and release keyboard focus.
TEST_F(Clip_Scene, DeletingTheEditedMarkerEndsTheEdit) {
  marker_add(&app->project, SEC, (const uint8_t*)"one", 3);
  marker_add(&app->project, 2 * SEC, (const uint8_t*)"two", 3);
  run(Action_Type::edit_marker, action_params_marker(5));
  EXPECT_FALSE(app->editor.marker_editing) << "no such marker";
  run(Action_Type::edit_marker, action_params_marker(1));
  ASSERT_TRUE(app->editor.marker_editing);
  EXPECT_EQ(app->editor.editing_marker, 1);
  // Giving the comment field and the keyboard focus the same id simulates typing in the comment,
  // so the test can tell whether a delete keeps or drops that focus.
  app->editor.marker_comment_field_id = 0x5150;
  app->editor.keyboard_focus_id = 0x5150;

  run(Action_Type::delete_marker, action_params_marker(0));
  EXPECT_TRUE(app->editor.marker_editing) << "another marker's edit goes on";
  EXPECT_EQ(app->editor.editing_marker, 0) << "and follows its marker down";
  EXPECT_EQ(app->editor.keyboard_focus_id, 0x5150u);
  // The edited marker moved from index 1 to 0 with the previous delete, so this time index 0 is
  // the one being edited.
  run(Action_Type::delete_marker, action_params_marker(0));
  EXPECT_EQ(last_checkpoint(), "Delete marker");
  EXPECT_EQ(app->project.document.marker_count, 0);
  EXPECT_FALSE(app->editor.marker_editing);
  EXPECT_EQ(app->editor.keyboard_focus_id, 0u);
}

// ---------------------------------------------------------------------------
// The timeline editor's helpers.

struct Chord_Case {
  const char* name;
  std::vector<Key> down;
  uint32_t focus;
  bool held;
};

TEST_F(Clip_Scene, HoldIsDownWithAtLeastItsModifiersAndNoTextFocus) {
  app->actions[(int)Action_Type::timeline_knife_hold].chords[0] = key_chord_make(KEY_MODIFIER_CTRL, Key::K);
  app->actions[(int)Action_Type::timeline_knife_hold].chord_count = 1;
  const Chord_Case cases[] = {
      {"nothing", {}, 0, false},
      {"key without its modifier", {Key::K}, 0, false},
      {"key and modifier", {Key::K, Key::ctrl_or_cmd}, 0, true},
      {"more modifiers", {Key::K, Key::ctrl_or_cmd, Key::shift}, 0, true},
      {"a text field has focus", {Key::K, Key::ctrl_or_cmd}, 7, false},
  };
  for (const Chord_Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys stay down until released, so the whole keyboard is reset or keys from the previous case
    // would still count.
    for (Key_State& k : app->input.keys) k = {};
    for (Key k : c.down) hold_key(k);
    app->editor.keyboard_focus_id = c.focus;
    EXPECT_EQ(action_hold_is_down(app, Action_Type::timeline_knife_hold), c.held);
  }
  EXPECT_FALSE(action_hold_is_down(app, Action_Type::none));
  // ACTION_TYPE_COUNT is one past the last action, so it must give false and not be used to index
  // the actions table.
  EXPECT_FALSE(action_hold_is_down(app, (Action_Type)ACTION_TYPE_COUNT));
}

TEST_F(Clip_Scene, EffectsClipsComeTopToBottomThenByStart) {
  // video rows are listed bottom-up: the new row is drawn above A and B
  Track_Handle v1 = track_create(doc, true);
  Clip_Handle high = add_clip(v1, 0, SEC)->handle;
  // audio rows are listed top-down: the new row is drawn below a
  Track_Handle a1 = track_create(doc, false);
  Clip_Handle under = add_clip(a1, 0, SEC, Clip_Type::audio)->handle;
  // a track in neither list counts as place 0 of its clip's kind: the
  // lowest video row, the first audio row
  Track_Handle gone_v = track_create(doc, true), gone_a = track_create(doc, false);
  // Shortening the counts drops the newest track from each list while its handle stays usable,
  // which leaves gone_v and gone_a unlisted.
  doc->video_track_count--;
  doc->audio_track_count--;
  Clip_Handle stray_v = add_clip(gone_v, 2 * SEC, SEC)->handle;
  Clip_Handle stray_a = add_clip(gone_a, 5 * SEC, SEC, Clip_Type::audio)->handle;
  // Selected in a scrambled order so that the expected result can only come from sorting.
  for (Clip_Handle h : {stray_a, under, a, B, stray_v, high, A}) select(clip(h));
  // The upper video row gives high; the lowest gives A at 0, stray_v at 2 s, then B. Audio follows
  // with a, then stray_a at 5 s on the first row, and under on the row below.
  EXPECT_EQ(timeline_effects_clips_collect(app), (std::vector<Clip_Handle>{high, A, stray_v, B, a, stray_a, under}));
}

// Section 0 is video and 1 is audio. An index past the end, a negative index or an unknown section
// all give the null handle 0.
TEST_F(Clip_Scene, TrackCursorNamesATrackOnlyInsideItsList) {
  struct Case {
    int64_t section, index;
    Track_Handle expected;
  } cases[] = {{0, 0, video()}, {1, 0, audio()}, {0, 1, 0}, {1, -1, 0}, {2, 0, 0}};
  for (const Case& c : cases) {
    app->editor.track_cursor = {};
    app->editor.track_cursor.section = c.section;
    // index has an entry only for the two real sections, so the section 2 case must not write to
    // it.
    if (c.section == 0 || c.section == 1) app->editor.track_cursor.index[c.section] = c.index;
    EXPECT_EQ(track_cursor_track(app), c.expected) << c.section << " " << c.index;
  }
}

// selection_clear drops clips and their selected keyframes but leaves focus on a media item,
// whereas deselect_all treats such a focus as something to clear, as its row in ROWS shows.
TEST_F(Clip_Scene, SelectionClearLeavesAMediaFocus) {
  select(clip(A));
  select_keyframe(A);
  doc->focused.tag = Selected_Item_Tag::media;
  selection_clear(app);
  EXPECT_EQ(doc->clip_selection.count, 0);
  EXPECT_EQ(keyframes_count_selected(doc, clip(A)), 0);
  EXPECT_EQ(doc->focused.tag, Selected_Item_Tag::media);
}

}  // namespace
