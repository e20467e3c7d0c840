/*
 * Checks how a project document is reset, which render settings a new one gets and how its marker
 * table is kept. The tests work on the fixture's state and its timeline, and read from a recorder
 * which outside calls, status texts and log lines the code under test produced. The history ties
 * the groups together: clearing leaves a single step, adding a marker stores none, and deleting
 * one does.
 */
#include "src/dynamic/project/document.h"

#include <gtest/gtest.h>

#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/settings/settings.h"
#include "tests/project_fixture.h"

namespace {

using Project_Document_Test = Project_Test;

TEST_F(Project_Document_Test, ClearingAFullProjectLeavesTwoTracksAndOneStep) {
  while (track_create(doc, true)) {
  }
  EXPECT_EQ(doc->tracks.free_count, 0);
  float v[4] = {1, 2, 3, 4};
  // Takes clips until the pool has none left. Each clip has a start second of its own, so clips
  // that share one of the 16 tracks do not overlap.
  for (int64_t i = 0; doc->clips.free_count > 0; i++) {
    Clip* c = add_clip(doc->video_tracks[i % 16], i * SEC, SEC);
    if (i % 1000 == 0) keyframe_add_to_field(doc, effect_get(doc, c->effects[0]), 0, 0, false, Keyframe_Preset::linear, v);
  }
  marker_add(state, SEC, nullptr, 0);
  Project_Document* d = &state->document;
  d->bins[d->bin_count++] = {1, 0, 1, "B"};
  d->next_bin_id = 1;
  d->active_media[d->active_media_count++] = {7, 1};
  d->sequence_rates[d->sequence_rate_count++] = {7, 12};
  fixed_list16_push(&d->proxy_suffixes, {2, "_p"});
  d->render_settings.quality_qp = 40;
  doc->selected_range_count = 3;
  state->project_path = "/tmp/x.tarno";
  state->saved = true;
  for (int i = 0; i < 3; i++) _history_checkpoint(state, true, "edit");

  New_Project_Defaults defaults = {};
  defaults.video_width = 1280;
  defaults.video_height = 720;
  defaults.frame_rate = 50;
  defaults.audio_sample_rate = 44100;
  defaults.audio_bitrate = 128000;
  defaults.bits_per_pixel = 0.2f;
  // Drops what filling the project recorded, so the first call in the list is the first one made
  // by project_clear.
  rec = {};
  project_clear(state, &defaults);

  ASSERT_FALSE(rec.calls.empty());
  EXPECT_EQ(rec.calls.front(), "audio_recording_stop");
  EXPECT_EQ(rec.clipboards_cleared, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(doc->video_track_count, 1);
  EXPECT_EQ(doc->audio_track_count, 1);
  EXPECT_EQ(doc->video_tracks[0], 1u);
  EXPECT_EQ(doc->audio_tracks[0], 2u);
  // Slot 0 is not handed out, so an empty pool has one slot less than its size. The two new
  // tracks, with handles 1 and 2, make the difference 3 here and 1 for the other pools.
  EXPECT_EQ(doc->tracks.free_count, TRACK_POOL_SIZE - 3);
  EXPECT_EQ(doc->clips.free_count, CLIP_POOL_SIZE - 1);
  EXPECT_EQ(doc->effects.free_count, EFFECT_POOL_SIZE - 1);
  EXPECT_EQ(doc->transitions.free_count, TRANSITION_POOL_SIZE - 1);
  EXPECT_EQ(doc->selected_range_count, 0);
  EXPECT_EQ(doc->master_video_size_x, 1280);
  EXPECT_EQ(doc->master_video_size_y, 720);
  EXPECT_EQ(doc->sequence_timebase, 50);
  EXPECT_EQ(d->audio_sample_rate, 44100);
  EXPECT_EQ(d->audio_bitrate, 128000);
  EXPECT_FLOAT_EQ(d->bits_per_pixel, 0.2f);
  // Counts do not go below zero, so a sum of 0 means that each of the five lists is empty.
  EXPECT_EQ(d->active_media_count + d->marker_count + d->bin_count + d->sequence_rate_count + d->proxy_suffixes.count, 0);
  EXPECT_EQ(d->next_bin_id, 0);
  EXPECT_EQ(d->render_settings.quality_qp, 23);
  EXPECT_TRUE(state->project_path.empty());
  EXPECT_FALSE(state->saved);
  EXPECT_EQ(state->history.count, 1);
  EXPECT_EQ(state->history.current_step, 0);
  EXPECT_EQ(std::string(state->history.snapshots[0].message, 11), "New project");
  EXPECT_EQ(rec.status.back(), "New project.");

  Clip* first = add_clip(doc->video_tracks[0], 0, SEC);
  // The slot was in use before the clear, so generation 0 shows that the pool was reset and not
  // merely given its slots back.
  EXPECT_EQ(first->handle, 1u) << "index 1, generation 0";
  rec.log.clear();
  history_undo(state);
  EXPECT_EQ(rec.log, std::vector<std::string>{"[project] Nothing to undo"});
}

TEST_F(Project_Document_Test, NewProjectRenderSettings) {
  Render_Settings r = render_settings_new_project();
  EXPECT_EQ(r.rate_method, Encoder_Rate_Method::capped_crf);
  EXPECT_EQ(r.quality_qp, 23);
  EXPECT_FALSE(r.two_pass);
  EXPECT_EQ(r.preset, Encoder_Preset::balanced);
  EXPECT_EQ(r.advanced.speed, Encoder_Speed::balanced);
  EXPECT_EQ(r.advanced.keyframe_seconds, 2);
  EXPECT_EQ(r.advanced.b_frame_count, 3);
  EXPECT_EQ(r.advanced.lookahead_frames, 0);
  EXPECT_EQ(r.advanced.multipass, Encoder_Multipass::off);
  EXPECT_EQ(r.advanced.aq_strength, 8);
  EXPECT_FALSE(r.advanced.scene_cut_keyframes || r.advanced.b_frames_as_refs || r.advanced.spatial_aq ||
               r.advanced.temporal_aq || r.advanced.weighted_prediction || r.advanced.nonref_p_frames);
  EXPECT_EQ(r.encoder, Encoder_Kind::auto_);
  EXPECT_EQ(r.codec, Encoder_Codec::h264);
  EXPECT_EQ(r.bit_depth, Encoder_Bit_Depth::eight);
  EXPECT_EQ(r.prores_profile, Encoder_ProRes_Profile::hq);
  EXPECT_EQ(state->document.render_settings.quality_qp, 23);
  EXPECT_FALSE(doc->has_encode_begin || doc->has_encode_end);
}

std::string comment_of(const Marker& m) { return std::string((const char*)m.comment, (size_t)m.comment_length); }

TEST_F(Project_Document_Test, MarkerAddKeepsTheTableSortedAndUnique) {
  // Traced in seconds: 5, then 2 before it, then 9 at the end give 2, 5, 9. The second 5 is
  // refused. -3 is raised to 0 and goes in front, so the later 0 is a duplicate. 7 lands at index
  // 3, leaving 0, 2, 5, 7, 9.
  struct Case {
    int64_t time;
    int64_t index;  // -1: refused
  } cases[] = {{5 * SEC, 0}, {2 * SEC, 0}, {9 * SEC, 2}, {5 * SEC, -1}, {-3, 0}, {0, -1}, {7 * SEC, 3}};
  for (const Case& k : cases) {
    Marker_Add_Result r = marker_add(state, k.time, nullptr, 0);
    EXPECT_EQ(r.index, k.index) << k.time;
    EXPECT_EQ(r.added, k.index >= 0) << k.time;
  }
  const Project_Document& d = state->document;
  ASSERT_EQ(d.marker_count, 5);
  for (int64_t i = 1; i < d.marker_count; i++) EXPECT_LT(d.markers[i - 1].time, d.markers[i].time);
  EXPECT_EQ(d.markers[0].time, 0);
  EXPECT_EQ(state->history.count, 1) << "marker_add stores no checkpoint";
}

TEST_F(Project_Document_Test, MarkerCommentIsCutOnACharacter) {
  std::string ascii(70, 'a');
  // The limit is 64 bytes. Cutting there would keep the first half of the two-byte character, so
  // the cut moves back to 63.
  std::string two_byte = std::string(63, 'b') + "\xC3\xA9" + "tail";  // bytes 64 and 65 are one character
  struct Case {
    std::string text;
    int64_t kept;
  } cases[] = {{ascii, 64}, {two_byte, 63}, {"short", 5}, {"", 0}};
  int64_t t = 0;
  for (const Case& k : cases) {
    Marker_Add_Result r = marker_add(state, t += SEC, (const uint8_t*)k.text.data(), (int64_t)k.text.size());
    ASSERT_TRUE(r.added);
    EXPECT_EQ(comment_of(state->document.markers[r.index]), k.text.substr(0, (size_t)k.kept));
    EXPECT_EQ(state->document.markers[r.index].color, 0u);
  }
}

TEST_F(Project_Document_Test, The257thMarkerIsRefusedWithAMessage) {
  for (int64_t i = 0; i < MARKERS_MAX; i++) ASSERT_TRUE(marker_add(state, i * SEC, nullptr, 0).added);
  // The table holds times from 0 to 255 seconds, so 1000 is a new time, and the refusal comes from
  // the full table rather than from a duplicate.
  Marker_Add_Result r = marker_add(state, 1000 * SEC, nullptr, 0);
  EXPECT_EQ(r.index, -1);
  EXPECT_FALSE(r.added);
  EXPECT_EQ(rec.status.back(), "Tarno has space for 256 markers.");
  EXPECT_EQ(state->document.marker_count, MARKERS_MAX);
}

TEST_F(Project_Document_Test, MarkerDeleteEndsItsEditAndStoresAStep) {
  for (int64_t t : {1, 2, 3}) marker_add(state, t * SEC, nullptr, 0);
  marker_delete(state, -1);
  // With three markers the valid indices are 0 to 2, so -1 and 3 test the nearest values outside
  // on both sides.
  marker_delete(state, 3);
  EXPECT_EQ(state->history.count, 1) << "out-of-range indices are ignored";
  marker_delete(state, 1);
  EXPECT_EQ(rec.marker_edits_ended, std::vector<int64_t>{1});
  ASSERT_EQ(state->document.marker_count, 2);
  EXPECT_EQ(state->document.markers[1].time, 3 * SEC);
  EXPECT_EQ(state->history.count, 2);
  const History_Snapshot& s = state->history.snapshots[1];
  EXPECT_EQ(std::string(s.message, (size_t)s.message_length), "Delete marker");
  history_undo(state);
  // Adding the three markers stored no step, so undoing the delete does not bring back the table
  // as it was just before.
  EXPECT_EQ(state->document.marker_count, 0) << "the new project's step had none";
}

TEST_F(Project_Document_Test, SortByTime) {
  Project_Document* d = &state->document;
  // Written straight into the table, since marker_add would put them in order itself and leave
  // nothing to sort.
  for (int64_t t : {5, 1, 3}) d->markers[d->marker_count++] = {t, 0, {}, 0};
  markers_sort_by_time(d);
  EXPECT_EQ(d->markers[0].time, 1);
  EXPECT_EQ(d->markers[1].time, 3);
  EXPECT_EQ(d->markers[2].time, 5);
}

}  // namespace
