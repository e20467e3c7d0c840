// Selected time ranges: merging until no two ranges of a track meet, the
// 64-range limit said in the status bar, and the range move's model: ranges
// cut out of their clips or copied out of them (speed and reversal kept),
// the ranges made again from the moved clips, one undo step that undo takes
// back to the document image before the gesture.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "src/dynamic/project/history.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/ranges.h"
#include "src/dynamic/timeline/time_index.h"
#include "tests/project_fixture.h"

namespace {

struct Span {
  int64_t track;  // index into the fixture's tracks
  int64_t start, end;
  bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Span& s) {
  return o << "{" << s.track << ", " << s.start << ", " << s.end << "}";
}

class Ranges : public Project_Test {
 protected:
  void SetUp() override {
    Project_Test::SetUp();
    tracks[0] = doc->video_tracks[0];
    tracks[1] = doc->audio_tracks[0];
  }
  void set(const std::vector<Span>& spans) {
    doc->selected_range_count = 0;
    for (const Span& s : spans) ASSERT_TRUE(ranges_append(doc, {tracks[s.track], s.start, s.end, s.track == 0}));
  }
  std::vector<Span> get() {
    std::vector<Span> out;
    for (int64_t i = 0; i < doc->selected_range_count; i++) {
      const Time_Range& r = doc->selected_ranges[i];
      out.push_back({r.track == tracks[0] ? 0 : 1, r.start, r.end});
    }
    return out;
  }
  std::vector<const Clip*> selected() {
    std::vector<const Clip*> out;
    for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
      if (fixed_slot_map_is_live(&doc->clips, i) && clip_is_selected(doc, &doc->clips.records[i])) {
        out.push_back(&doc->clips.records[i]);
      }
    }
    return out;
  }
  Track_Handle tracks[2] = {};
};

TEST_F(Ranges, MergingJoinsRangesThatMeetUntilNoneDo) {
  struct Case {
    const char* what;
    std::vector<Span> in, want;
  };
  const std::vector<Case> cases = {
      {"touching end to start", {{0, 0, 10}, {0, 10, 20}}, {{0, 0, 20}}},
      {"apart", {{0, 0, 10}, {0, 11, 20}}, {{0, 0, 10}, {0, 11, 20}}},
      {"other track", {{0, 0, 10}, {1, 5, 20}}, {{0, 0, 10}, {1, 5, 20}}},
      {"inside", {{0, 0, 30}, {1, 0, 1}, {0, 10, 20}}, {{0, 0, 30}, {1, 0, 1}}},
      // one pass grows the first by the second after passing the third: a
      // second pass joins them
      {"grown past", {{0, 0, 10}, {0, 5, 25}, {0, 20, 30}}, {{0, 0, 30}}},
      {"chain", {{0, 40, 50}, {0, 0, 10}, {0, 30, 40}, {0, 10, 30}, {1, 0, 5}}, {{0, 0, 50}, {1, 0, 5}}},
  };
  for (const Case& c : cases) {
    set(c.in);
    ranges_merge(doc);
    EXPECT_EQ(get(), c.want) << c.what;
  }
}

TEST_F(Ranges, The64RangeLimitIsSaidAndAFullListAddsNothing) {
  std::vector<Span> full;
  for (int64_t i = 0; i < SELECTED_RANGES_MAX - 1; i++) full.push_back({0, i * 10, i * 10 + 5});
  set(full);
  const Time_Range more[] = {{tracks[1], 0, 5, 0}, {tracks[1], 10, 15, 0}, {tracks[1], 20, 25, 0}};
  Ranges_Add_Result r = ranges_add(doc, more, 3);
  EXPECT_EQ(r.added, 1);
  EXPECT_TRUE(r.limit_reached);
  EXPECT_EQ(doc->selected_range_count, SELECTED_RANGES_MAX);
  ASSERT_FALSE(rec.status.empty());
  EXPECT_EQ(rec.status.back(), "Range limit reached (64 total)");

  rec.status.clear();
  r = ranges_add(doc, more + 1, 1);
  EXPECT_EQ(r.added, 0) << "the caller stores no step and opens no menu";
  EXPECT_TRUE(r.limit_reached);
  EXPECT_EQ(rec.status.size(), 1u);

  // a range that merges into one stored makes room only after the merge
  set({{0, 0, 10}});
  rec.status.clear();
  const Time_Range touching = {tracks[0], 10, 20, 1};
  r = ranges_add(doc, &touching, 1);
  EXPECT_EQ(r.added, 1);
  EXPECT_FALSE(r.limit_reached);
  EXPECT_EQ(get(), (std::vector<Span>{{0, 0, 20}}));
  EXPECT_TRUE(rec.status.empty());
}

TEST_F(Ranges, AMoveCutsTheRangesOutOfTheirClipsAndSelectsTheParts) {
  add_clip(tracks[0], 0, 10 * SEC);
  add_clip(tracks[1], 0, 10 * SEC, Clip_Type::audio);
  set({{0, 2 * SEC, 5 * SEC}, {1, 6 * SEC, 7 * SEC}});
  std::vector<Clip_Handle> taken = ranges_begin_move(doc, false);
  ASSERT_EQ(taken.size(), 2u);
  std::vector<Span> parts;
  for (const Clip* c : selected()) parts.push_back({c->track == tracks[0] ? 0 : 1, c->timeline_start, clip_end(c)});
  EXPECT_EQ(parts.size(), 2u);
  for (const Span& want : {Span{0, 2 * SEC, 5 * SEC}, Span{1, 6 * SEC, 7 * SEC}}) {
    EXPECT_NE(std::find(parts.begin(), parts.end(), want), parts.end()) << want;
  }
  // the material outside the ranges stays: 0-2, 5-10 and 0-6, 7-10
  int64_t live = 0;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) live += fixed_slot_map_is_live(&doc->clips, i);
  EXPECT_EQ(live, 6);
}

TEST_F(Ranges, ACopyTakesTheSourceTheClipShowsInTheRange) {
  // a clip of 10 s on the timeline from 1 s, source from 3 s
  struct Case {
    float speed;
    bool reversed;
    int64_t in, out;  // of the copy of [2 s, 5 s)
  };
  const Case cases[] = {
      {1, false, 4 * SEC, 7 * SEC},
      {2, false, 5 * SEC, 8 * SEC},  // one second of timeline is two of source
      // reversed: the copy ends 6 s before the clip's end, which shows the
      // earliest source
      {1, true, 9 * SEC, 12 * SEC},
      {2, true, 15 * SEC, 18 * SEC},
  };
  for (const Case& c : cases) {
    project_clear_with_test_defaults(state);
    tracks[0] = doc->video_tracks[0];
    Clip* clip = add_clip(tracks[0], 1 * SEC, 10 * SEC);
    clip->track_begin_ts = 3 * SEC;
    clip->track_end_ts = 13 * SEC;
    clip->speed = c.speed;
    clip->reversed = c.reversed;
    Clip original = *clip;
    set({{0, 2 * SEC, 5 * SEC}});
    std::vector<Clip_Handle> taken = ranges_begin_move(doc, true);
    ASSERT_EQ(taken.size(), 1u);
    const Clip* copy = clip_get(doc, taken[0]);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->timeline_start, 2 * SEC);
    EXPECT_EQ(copy->track_begin_ts, c.in) << c.speed << c.reversed;
    EXPECT_EQ(copy->track_end_ts, c.out) << c.speed << c.reversed;
    EXPECT_EQ(selected(), std::vector<const Clip*>{copy});
    const Clip* still = clip_get(doc, original.handle);
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(raw_bytes(still), raw_bytes(&original)) << "the original is untouched";
  }
}

TEST_F(Ranges, CopiesOfLinkedClipsAreLinkedAmongThemselves) {
  Clip* v = add_clip(tracks[0], 0, 10 * SEC);
  Clip* a = add_clip(tracks[1], 0, 10 * SEC, Clip_Type::audio);
  v->next = a->handle;
  a->prev = v->handle;
  set({{0, 2 * SEC, 5 * SEC}, {1, 2 * SEC, 5 * SEC}});
  std::vector<Clip_Handle> taken = ranges_begin_move(doc, true);
  ASSERT_EQ(taken.size(), 2u);
  const Clip* c0 = clip_get(doc, taken[0]);
  const Clip* c1 = clip_get(doc, taken[1]);
  ASSERT_TRUE(c0 && c1);
  const Clip* cv = c0->type == Clip_Type::video ? c0 : c1;
  const Clip* ca = c0->type == Clip_Type::video ? c1 : c0;
  EXPECT_EQ(cv->next, ca->handle);
  EXPECT_EQ(ca->prev, cv->handle);
  EXPECT_EQ(cv->prev, 0u);
  EXPECT_EQ(ca->next, 0u);
  EXPECT_EQ(clip_get(doc, v->handle)->next, a->handle) << "the originals keep their link";
}

TEST_F(Ranges, AFinishedMoveIsOneStepAndTheRangesFollowTheClips) {
  for (bool copy : {false, true}) {
    project_clear_with_test_defaults(state);
    tracks[0] = doc->video_tracks[0];
    tracks[1] = doc->audio_tracks[0];
    add_clip(tracks[0], 0, 10 * SEC);
    add_clip(tracks[0], 20 * SEC, 10 * SEC);
    set({{0, 2 * SEC, 5 * SEC}, {0, 6 * SEC, 8 * SEC}});
    _history_checkpoint(state, false, "Range selection");
    Document_Image before = document_image(state);
    int64_t steps = state->history.count;

    ranges_begin_move(doc, copy);
    // the group drag moves the selected clips 20 s later, onto the second clip
    for (const Clip* c : selected()) const_cast<Clip*>(c)->timeline_start += 20 * SEC;
    doc->timeline_revision++;
    ranges_finish_move(doc, 0, true, copy);

    EXPECT_EQ(state->history.count, steps + 1);
    const History_Snapshot& s = state->history.snapshots[state->history.current_step];
    EXPECT_EQ(std::string(s.message, (size_t)s.message_length), copy ? "Range copy" : "Range move");
    // one range per run of moved clips, never over the gap between them
    std::vector<Span> got = get();
    std::sort(got.begin(), got.end(), [](const Span& x, const Span& y) { return x.start < y.start; });
    EXPECT_EQ(got, (std::vector<Span>{{0, 22 * SEC, 25 * SEC}, {0, 26 * SEC, 28 * SEC}}));
    // the moved clips cleared the second clip under them
    for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
      if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
      const Clip* c = &doc->clips.records[i];
      if (clip_is_selected(doc, c)) continue;
      bool under = c->timeline_start < 28 * SEC && clip_end(c) > 22 * SEC;
      bool between = c->timeline_start >= 25 * SEC && clip_end(c) <= 26 * SEC;
      EXPECT_TRUE(!under || between) << c->timeline_start << " " << clip_end(c);
    }
    history_undo(state);
    expect_same_document(document_image(state), before, copy ? "copy undone" : "move undone");
  }
}

}  // namespace
