/*
 * Runs trim, ripple, stretch and slip gestures on small hand-built timelines and checks the
 * resulting clip times, speeds and history steps. Most tests go through one helper that begins an
 * edit, sets the ripple hold, applies a single delta and finishes; the delta counts from the
 * press, and the finish stores the history step. Media lengths come from a global table behind the
 * document's media service, which is what limits how far a clip can grow. The last test drives the
 * layer above, where pointer positions become deltas and a press, several drags and a release make
 * up one gesture, and also checks highlights and handles.
 */
#include "src/dynamic/timeline/trim.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "src/dynamic/frontend_timeline/trim.h"
#include "src/dynamic/project/history.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "tests/project_fixture.h"

namespace {

constexpr int64_t MS = 1'000'000;
constexpr int64_t FRAME_30 = 33'333'334;  // one frame at 30 fps, rounded up
// Keys into the table below; a clip whose source is neither of them has no known length.
constexpr Asset_Hash MEDIA_10S = 0xA10, MEDIA_8S = 0xA08;

// Media length in microseconds, unlike the nanoseconds used for clips. It is global because the
// media_info callback captures nothing and so cannot reach the fixture.
std::map<Asset_Hash, int64_t> g_trim_media_us;

// A time is on the grid when rounding it down to its frame leaves it unchanged.
bool on_grid(int64_t t) { return trim_frame_floor(t, 30) == t; }

// A snap that pulls a proposed time within 10 ms onto one target.
struct One_Target_Snap {
  int64_t target;
  // The target travels through the untyped user pointer, so the struct must outlive the edit that
  // calls this. Outside 10 ms the proposed time goes back unchanged and the edit is told that
  // nothing was caught.
  static int64_t apply(void* user, int64_t, int64_t proposed, bool* engaged) {
    int64_t target = ((One_Target_Snap*)user)->target;
    *engaged = std::llabs(proposed - target) <= 10 * MS;
    return *engaged ? target : proposed;
  }
};

class Trim_Test : public Project_Test {
 protected:
  void SetUp() override {
    Project_Test::SetUp();
    // Assigned afresh for each test, so changes to the table do not carry over.
    g_trim_media_us = {{MEDIA_10S, 10'000'000}, {MEDIA_8S, 8'000'000}};
    doc->services.media_info = [](void*, Asset_Hash h, Media_Info* out) {
      auto it = g_trim_media_us.find(h);
      if (it == g_trim_media_us.end()) return false;
      *out = Media_Info{it->second, false, 0};
      return true;
    };
    // The expected numbers are worked out for 30 fps; if the default changes, stop here and not in
    // dozens of comparisons.
    ASSERT_EQ(doc->sequence_timebase, 30);
  }

  Track_Handle video(int64_t i = 0) { return doc->video_tracks[i]; }
  Track_Handle audio(int64_t i = 0) { return doc->audio_tracks[i]; }

  // Writes the source fields directly, with no checks on the values. The in point is a source
  // time, but the end is the in point plus the timeline length, even when the speed is not 1: at
  // speed 2 a 4 s clip reads 8 s of source. Other types than video and audio get source 0 and
  // therefore have no media limit.
  Clip* clip(Track_Handle track, int64_t start, int64_t length, int64_t in = 0, Clip_Type type = Clip_Type::video,
             float speed = 1, bool reversed = false, Asset_Hash media = MEDIA_10S) {
    Clip* c = add_clip(track, start, length, type);
    c->track_begin_ts = in;
    c->track_end_ts = in + length;
    c->speed = speed;
    c->reversed = reversed;
    c->src = type == Clip_Type::video || type == Clip_Type::audio ? media : 0;
    return c;
  }

  // Joins two neighbours only. A chain of three needs a call for each pair, in order.
  static void link(Clip* a, Clip* b) {
    a->next = b->handle;
    b->prev = a->handle;
  }

  // One whole gesture: press, one drag to `delta`, release.
  bool edit(Clip_Handle pressed, Trim_Mode mode, bool end_edge, int64_t delta, std::vector<Clip_Handle> with = {},
            bool ripple = false, const Trim_Snap* snap = nullptr) {
    if (!trim_edit_begin(doc, &e, pressed, mode, end_edge, with.data(), (int64_t)with.size())) return false;
    trim_edit_set_ripple(doc, &e, ripple);
    trim_edit_apply(doc, &e, delta, snap);
    trim_edit_finish(doc, &e);
    return true;
  }

  std::string last_step() const {
    const History_Snapshot& s = state->history.snapshots[state->history.current_step];
    // Built from the stored length, so the message need not end in a zero byte.
    return std::string(s.message, (size_t)s.message_length);
  }

  // Reused by each gesture of a test, so a begin also has to cope with what the previous gesture
  // left behind.
  Trim_Edit e;
};

TEST_F(Trim_Test, TrimsStayInsideTheMediaLandOnTheFrameGridAndKeepAudioExact) {
  // Each row is one gesture on a fresh clip. Room is counted in source time and divided by the
  // speed: with 1 s of source before the in point, a begin can move 1 s at speed 1, 0.5 s at speed
  // 2 and 1.333 s at speed 0.75. Reversed clips swap the ends, so their begin is limited by the
  // end of the media and moving their end changes the in point.
  struct Case {
    const char* name;
    Clip_Type type;
    float speed;
    bool reversed;
    int64_t start, in, length;
    bool end_edge;
    int64_t delta;
    int64_t want_start, want_in, want_length;
  };
  // 1/48000 s is 20833.3 ns. A move this small would vanish in frame rounding, so these rows show
  // that audio is not rounded.
  const int64_t AUDIO_SAMPLE = 20'833;  // one sample at 48 kHz, in whole ns
  // Images have no source to run out of, so their in point may go negative: the begin moves from 3
  // s to 2.45 s, falls back to frame 73 at 2.433 s, and the in point becomes -0.567 s. Their begin
  // is still stopped at time 0.
  const Case cases[] = {
      {"begin stops at the first frame", Clip_Type::video, 1, false, 3 * SEC, SEC, 4 * SEC, false, -5 * SEC, 2 * SEC, 0,
       5 * SEC},
      {"begin room at speed 2", Clip_Type::video, 2, false, 3 * SEC, SEC, 4 * SEC, false, -5 * SEC, 2500 * MS, 0,
       4500 * MS},
      {"begin room at speed 0.75", Clip_Type::video, 0.75f, false, 3 * SEC, SEC, 4 * SEC, false, -5 * SEC,
       1'666'666'667, 1, 5'333'333'333},
      // rounding down to 2.4667 s would show source before the first frame
      {"grid rounds inwards at the media start", Clip_Type::video, 1, false, 3 * SEC, 510 * MS, 4 * SEC, false,
       -5 * SEC, 2500 * MS, 10 * MS, 4500 * MS},
      {"reversed begin keeps the in point", Clip_Type::video, 1, true, 6 * SEC, SEC, 4 * SEC, false, -8 * SEC, SEC,
       SEC, 9 * SEC},
      {"reversed end moves the in point", Clip_Type::video, 1, true, 3 * SEC, SEC, 4 * SEC, true, 5 * SEC, 3 * SEC, 0,
       5 * SEC},
      {"end stops at the last frame", Clip_Type::video, 1, false, 3 * SEC, SEC, 4 * SEC, true, 10 * SEC, 3 * SEC, SEC,
       9 * SEC},
      {"end room at speed 2", Clip_Type::video, 2, false, 3 * SEC, SEC, 4 * SEC, true, 10 * SEC, 3 * SEC, SEC,
       4500 * MS},
      {"reversed end at speed 2", Clip_Type::video, 2, true, 3 * SEC, SEC, 4 * SEC, true, 10 * SEC, 3 * SEC, 0,
       4500 * MS},
      {"image begin on the grid", Clip_Type::image, 1, false, 3 * SEC, 0, 4 * SEC, false, -550 * MS, 2'433'333'334,
       -566'666'666, 4'566'666'666},
      {"image begin stops at 0", Clip_Type::image, 1, false, 3 * SEC, 0, 4 * SEC, false, -50 * SEC, 0, -3 * SEC,
       7 * SEC},
      {"image end on the grid", Clip_Type::image, 1, false, 3 * SEC, 0, 4 * SEC, true, 550 * MS, 3 * SEC, 0,
       4'533'333'334},
      {"image end without limit", Clip_Type::image, 1, false, 3 * SEC, 0, 4 * SEC, true, 5000 * SEC, 3 * SEC, 0,
       5004 * SEC},
      {"end keeps one frame", Clip_Type::video, 1, false, 3 * SEC, SEC, 4 * SEC, true, -10 * SEC, 3 * SEC, SEC,
       FRAME_30},
      // rounding down from 3.0433 s would leave 0.7 frames
      {"off-grid start keeps one frame", Clip_Type::image, 1, false, 3010 * MS, 0, SEC, true, -10 * SEC, 3010 * MS, 0,
       3'066'666'667 - 3010 * MS},
      {"audio begin by one sample", Clip_Type::audio, 1, false, 3 * SEC, SEC, 4 * SEC, false, -AUDIO_SAMPLE,
       3 * SEC - AUDIO_SAMPLE, SEC - AUDIO_SAMPLE, 4 * SEC + AUDIO_SAMPLE},
      {"audio end by one sample", Clip_Type::audio, 1, false, 3 * SEC, SEC, 4 * SEC, true, AUDIO_SAMPLE, 3 * SEC, SEC,
       4 * SEC + AUDIO_SAMPLE},
      {"pressed audio keeps one frame", Clip_Type::audio, 1, false, 3 * SEC, SEC, 4 * SEC, true, -10 * SEC, 3 * SEC,
       SEC, FRAME_30},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Clip* c = clip(video(), k.start, k.length, k.in, k.type, k.speed, k.reversed);
    // The helper built the clip on the video track; only its track is changed here, so the rest of
    // the row is the same for both kinds.
    if (k.type == Clip_Type::audio) c->track = audio();
    ASSERT_TRUE(edit(c->handle, Trim_Mode::trim, k.end_edge, k.delta));
    EXPECT_EQ(c->timeline_start, k.want_start);
    EXPECT_EQ(c->track_begin_ts, k.want_in);
    EXPECT_EQ(clip_length(c), k.want_length);
    // The source range used, which is the timeline length times the speed, must stay within the 10
    // s of media.
    if (c->src) {
      EXPECT_GE(c->track_begin_ts, 0);
      EXPECT_LE(c->track_begin_ts + (int64_t)(clip_speed(c) * (double)clip_length(c)), 10 * SEC);
    }
    // Only the edge that moved has to be on the grid; the other may start off it, as in the row
    // that begins at 3.01 s.
    if (k.type != Clip_Type::audio) {
      EXPECT_TRUE(on_grid(k.end_edge ? clip_end(c) : c->timeline_start));
      EXPECT_GE(clip_length(c), FRAME_30);
    }
    EXPECT_EQ(last_step(), "Clip trim");
    // The rows reuse the same times on the same tracks, so a clip left behind would overlap the
    // next one.
    clip_delete(doc, c->handle);
  }
}

TEST_F(Trim_Test, AudioMinimumIsOneMillisecondAndNoFrameRateMeansNoRounding) {
  Clip* a = clip(audio(), 3 * SEC, 2 * SEC, SEC, Clip_Type::audio);
  Clip* v = clip(video(), 3 * SEC, 4 * SEC, 0, Clip_Type::image);
  // The pressed clip keeps one frame; its shorter partner 1 ms.
  ASSERT_TRUE(edit(v->handle, Trim_Mode::trim, true, -10 * SEC, {a->handle}));
  // The pressed clip can give up all but one frame of its 4 s. That is more than the partner's 2
  // s, so the partner stops at its own minimum and does not hold the gesture back.
  EXPECT_EQ(clip_length(v), FRAME_30);
  EXPECT_EQ(clip_length(a), MS);
  // With no frame rate there is no grid and no frame to keep: the odd delta arrives to the
  // nanosecond and the minimum length falls to 1 ms.
  doc->sequence_timebase = 0;
  ASSERT_TRUE(edit(v->handle, Trim_Mode::trim, false, -1'234'567));
  EXPECT_EQ(v->timeline_start, 3 * SEC - 1'234'567);
  ASSERT_TRUE(edit(v->handle, Trim_Mode::trim, true, -10 * SEC));
  EXPECT_EQ(clip_length(v), MS);
}

TEST_F(Trim_Test, LinkedPartnersFollowOnePerLaneWithinTheirOwnMedia) {
  // The video and the first audio clip cover 2 to 6 s; the second audio clip follows from 6 to 8 s
  // on the same track. All three are in one link chain.
  Clip* v = clip(video(), 2 * SEC, 4 * SEC, SEC);
  Clip* a = clip(audio(), 2 * SEC, 4 * SEC, SEC, Clip_Type::audio, 1, false, MEDIA_8S);
  Clip* a2 = clip(audio(), 6 * SEC, 2 * SEC, SEC, Clip_Type::audio);
  link(v, a);
  link(a, a2);
  std::vector<Clip_Handle> chain = {v->handle, a->handle, a2->handle};

  // Both edges: on the audio track only the clip whose edge is nearest moves.
  EXPECT_EQ(trim_participants_one_per_lane(doc, v, false, chain.data(), 3),
            (std::vector<Clip_Handle>{v->handle, a->handle}));
  auto lanes = trim_participants_one_per_lane(doc, v, true, chain.data(), 3);
  ASSERT_TRUE(edit(v->handle, Trim_Mode::trim, false, SEC, lanes));
  EXPECT_EQ(v->timeline_start, 3 * SEC);
  EXPECT_EQ(a->timeline_start, 3 * SEC);
  EXPECT_EQ(a->track_begin_ts, 2 * SEC);
  EXPECT_EQ(a2->timeline_start, 6 * SEC);

  // The end edge: the video has 4 s of media left, its sound only 2 s.
  ASSERT_TRUE(edit(v->handle, Trim_Mode::trim, true, 5 * SEC, lanes));
  // The video ended at 6 s with its source used up to 5 s, so the 10 s of media just cover the 5 s
  // asked for.
  EXPECT_EQ(clip_end(v), 11 * SEC);
  EXPECT_EQ(v->track_begin_ts + clip_length(v), 10 * SEC);
  EXPECT_EQ(a->track_begin_ts + clip_length(a), 8 * SEC);  // the end of its media
  // The partner's shorter media stops it 2 s before the video. Each participant is limited on its
  // own and the pressed clip still gets its full move.
  EXPECT_EQ(clip_end(a), 9 * SEC);
  // a2 lay under the partner's new end: the overlap is resolved.
  EXPECT_EQ(clip_get(doc, a2->handle), nullptr);
}

TEST_F(Trim_Test, RippleTrimStopsAtTheLatestEarlierClipAndSkipsLockedTracks) {
  Clip* pressed = clip(video(), 0, 4 * SEC, 0, Clip_Type::image);
  Clip* after = clip(video(), 5 * SEC, 3 * SEC, 0, Clip_Type::image);
  // It begins before the pressed edge at 4 s, so the ripple does not shift it, but its end at 4.5
  // s limits how far later clips may move back.
  Clip* earlier = clip(audio(), SEC, 3500 * MS, 0, Clip_Type::audio);  // ends at 4.5 s
  Track_Handle locked = track_create(doc, true);
  Clip* on_locked = clip(locked, 0, 20 * SEC, 0, Clip_Type::image);
  track_get(doc, locked)->flags |= track_locked;

  // Shrinking by 2 s would pull the clip at 5 s back to 3 s, past 4.5 s.
  ASSERT_TRUE(edit(pressed->handle, Trim_Mode::trim, true, -2 * SEC, {}, true));
  EXPECT_EQ(last_step(), "Ripple trim");
  // Only 0.5 s of the 2 s is allowed, because the clip at 5 s may come back no further than 4.5 s.
  // The pressed clip shrinks by the same 0.5 s, so the trim and the shift stay equal.
  EXPECT_EQ(clip_length(pressed), 3500 * MS);
  EXPECT_EQ(after->timeline_start, 4500 * MS);
  EXPECT_EQ(earlier->timeline_start, SEC);
  EXPECT_EQ(on_locked->timeline_start, 0);
  EXPECT_EQ(clip_length(on_locked), 20 * SEC);

  // Growing pushes the material after it.
  ASSERT_TRUE(edit(pressed->handle, Trim_Mode::trim, true, SEC, {}, true));
  EXPECT_EQ(clip_length(pressed), 4500 * MS);
  EXPECT_EQ(after->timeline_start, 5500 * MS);
  EXPECT_EQ(clip_length(after), 3 * SEC);

  // A begin ripple keeps the clip in place and moves what follows.
  ASSERT_TRUE(edit(after->handle, Trim_Mode::trim, false, SEC, {}, true));
  // 1 s is cut from the front, yet the start stays at 5.5 s: the ripple closes the gap that the
  // cut would have left.
  EXPECT_EQ(after->timeline_start, 5500 * MS);
  EXPECT_EQ(clip_length(after), 2 * SEC);

  // With a participant outside the link chain the ripple hold is ignored.
  ASSERT_TRUE(edit(pressed->handle, Trim_Mode::trim, true, -SEC, {earlier->handle}, true));
  EXPECT_EQ(last_step(), "Clip trim");
  EXPECT_EQ(after->timeline_start, 5500 * MS);
}

TEST_F(Trim_Test, StretchKeepsTheSourceSpanAndSnapsToNaturalSpeed) {
  Clip* v = clip(video(), SEC, 2 * SEC, 500 * MS);
  Clip* a = clip(audio(), SEC, 2 * SEC, 500 * MS, Clip_Type::audio);
  link(v, a);
  // The 2 s of source now fill 4 s of timeline, so the speed is 2 / 4 = 0.5. In point and start
  // stay as they were, for the linked sound too.
  ASSERT_TRUE(edit(v->handle, Trim_Mode::stretch, true, 2 * SEC, {a->handle}));
  EXPECT_EQ(last_step(), "Clip stretch");
  for (Clip* c : {v, a}) {
    EXPECT_EQ(c->speed, 0.5f);
    EXPECT_EQ(c->track_begin_ts, 500 * MS);
    EXPECT_EQ(clip_length(c), 4 * SEC);
    EXPECT_EQ(c->timeline_start, SEC);
  }

  // An odd speed: the natural edge lies off the frame grid.
  Clip* odd = clip(track_create(doc, true), 10 * SEC, 3 * SEC, 0, Clip_Type::video, 0.77f);
  for (bool end_edge : {true, false}) {
    SCOPED_TRACE(end_edge ? "end" : "begin");
    // The stretch before this one changed start, length and speed, so all three are put back for
    // the second edge.
    odd->timeline_start = 10 * SEC;
    odd->track_end_ts = 3 * SEC;
    odd->speed = 0.77f;
    ASSERT_TRUE(trim_edit_begin(doc, &e, odd->handle, Trim_Mode::stretch, end_edge, nullptr, 0));
    int64_t natural = e.natural_edge_ns;
    EXPECT_FALSE(on_grid(natural));
    // Aims 3 ms beyond the natural edge, which is within the 10 ms reach of the test snap. The
    // delta counts from the pressed edge, 13 s for the end and 10 s for the begin.
    int64_t delta = end_edge ? natural - 13 * SEC + 3 * MS : natural - 10 * SEC - 3 * MS;
    trim_edit_apply(doc, &e, delta, nullptr);
    EXPECT_NE(odd->speed, 1.0f);  // rounded to the grid, off the natural edge
    One_Target_Snap target{natural};
    Trim_Snap snap{&target, One_Target_Snap::apply};
    // The same delta again in the same gesture: it is applied to the state at the press, not on
    // top of the first result. Now the snap puts the edge on the natural position, and that must
    // survive without frame rounding for the speed to be exactly 1.
    trim_edit_apply(doc, &e, delta, &snap);
    trim_edit_finish(doc, &e);
    EXPECT_EQ(odd->speed, 1.0f);
    EXPECT_EQ(end_edge ? clip_end(odd) : odd->timeline_start, natural);
    // Whichever edge is dragged, the opposite one must not move.
    EXPECT_EQ(end_edge ? odd->timeline_start : clip_end(odd), end_edge ? 10 * SEC : 13 * SEC);
  }
}

TEST_F(Trim_Test, SlipKeepsTheClipInPlaceAndStopsAtTheFirstMediaEnd) {
  Clip* v = clip(video(), 5 * SEC, 3 * SEC, 2 * SEC);
  Clip* a = clip(audio(), 5 * SEC, 3 * SEC, 2 * SEC, Clip_Type::audio, 1, false, MEDIA_8S);
  Clip* r = clip(audio(), 5 * SEC, 3 * SEC, 2 * SEC, Clip_Type::audio, 1, true);
  // Put on its own audio track so that it does not overlap the other audio clip, which has the
  // same times.
  r->track = track_create(doc, false);
  link(v, a);
  link(a, r);
  struct Case {
    int64_t delta, want_forward_in, want_reversed_in;
  };
  // All three clips share one limited delta. In the second row the forward clips have 2 s of
  // source before them, so 5 s becomes 2 s. In the third the 8 s media would allow 3 s, but the
  // reversed clip has only 2 s left and stops everyone there.
  const Case cases[] = {
      {SEC, SEC, 3 * SEC},        // dragging right shows earlier source
      {5 * SEC, 0, 4 * SEC},      // stops at the start of the media
      {-10 * SEC, 4 * SEC, 0},    // stops where the reversed clip's source reaches its start
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.delta);
    // Restores the source range, since each row counts from an in point of 2 s.
    for (Clip* c : {v, a, r}) c->track_begin_ts = 2 * SEC, c->track_end_ts = 5 * SEC;
    ASSERT_TRUE(edit(v->handle, Trim_Mode::slip, false, k.delta, {a->handle, r->handle}));
    EXPECT_EQ(last_step(), "Clip slip");
    EXPECT_EQ(v->track_begin_ts, k.want_forward_in);
    EXPECT_EQ(a->track_begin_ts, k.want_forward_in);
    EXPECT_EQ(r->track_begin_ts, k.want_reversed_in);
    for (Clip* c : {v, a, r}) {
      EXPECT_EQ(c->timeline_start, 5 * SEC);
      EXPECT_EQ(clip_length(c), 3 * SEC);
      EXPECT_GE(c->track_begin_ts, 0);
    }
    EXPECT_LE(a->track_begin_ts + 3 * SEC, 8 * SEC);
  }
  // Only video and audio clips with a media file slip.
  Clip* image = clip(video(), 20 * SEC, SEC, 0, Clip_Type::image);
  EXPECT_FALSE(edit(image->handle, Trim_Mode::slip, false, SEC));
}

TEST_F(Trim_Test, LockedTracksAreUntouched) {
  Clip* v = clip(video(), 2 * SEC, 4 * SEC, SEC);
  Clip* a = clip(audio(), 2 * SEC, 4 * SEC, SEC, Clip_Type::audio);
  link(v, a);
  // The sound is still passed as a participant below, so it is the lock that keeps it out of the
  // edit and not its absence from the list.
  track_get(doc, audio())->flags |= track_locked;
  for (Trim_Mode mode : {Trim_Mode::trim, Trim_Mode::stretch, Trim_Mode::slip}) {
    ASSERT_TRUE(edit(v->handle, mode, false, 500 * MS, {a->handle}, true));
    EXPECT_EQ(a->timeline_start, 2 * SEC);
    EXPECT_EQ(a->track_begin_ts, SEC);
    EXPECT_EQ(clip_length(a), 4 * SEC);
    EXPECT_EQ(a->speed, 1.0f);
  }
  // Shows that the gestures really edited the pressed clip; otherwise the checks on its partner
  // would pass for no reason.
  EXPECT_NE(clip_length(v), 4 * SEC);
  // A pressed clip on a locked track starts nothing and stores nothing.
  int64_t steps = state->history.current_step;
  EXPECT_FALSE(edit(a->handle, Trim_Mode::trim, true, SEC));
  EXPECT_EQ(state->history.current_step, steps);
  // A track locked during the gesture stops the drag.
  track_get(doc, audio())->flags &= ~track_locked;
  // The press succeeds while the track is unlocked. The lock comes between press and drag, so the
  // drag has to check it again and not rely on the check at the start.
  ASSERT_TRUE(trim_edit_begin(doc, &e, a->handle, Trim_Mode::trim, true, nullptr, 0));
  track_get(doc, audio())->flags |= track_locked;
  trim_edit_apply(doc, &e, -SEC, nullptr);
  trim_edit_finish(doc, &e);
  EXPECT_EQ(clip_length(a), 4 * SEC);
}

TEST_F(Trim_Test, EachEditStoresOneStepThatUndoRestores) {
  struct Case {
    const char* message;
    Trim_Mode mode;
    bool end_edge, ripple;
  };
  const Case cases[] = {
      {"Clip trim", Trim_Mode::trim, false, false},
      {"Ripple trim", Trim_Mode::trim, true, true},
      {"Clip slip", Trim_Mode::slip, false, false},
      {"Clip stretch", Trim_Mode::stretch, true, false},
  };
  Clip* v = clip(video(), 2 * SEC, 4 * SEC, SEC);
  Clip* a = clip(audio(), 2 * SEC, 4 * SEC, SEC, Clip_Type::audio);
  link(v, a);
  clip(video(), 7 * SEC, 2 * SEC, 0, Clip_Type::image);
  clip(audio(), 6500 * MS, 2 * SEC, 0, Clip_Type::audio);  // cut by the growing end
  // The clips were built behind the history's back. This step gives undo a state that contains
  // them.
  ASSERT_TRUE(_history_checkpoint(state, true, "Clips added"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    Document_Image before = document_image(state);
    int64_t steps = state->history.current_step;
    // Two edits in a row, shorter and longer, so that each gesture has to store its own step and
    // not merge with the one before.
    ASSERT_TRUE(edit(v->handle, k.mode, k.end_edge, -700 * MS, {a->handle}, k.ripple));
    ASSERT_TRUE(edit(v->handle, k.mode, k.end_edge, 900 * MS, {a->handle}, k.ripple));
    EXPECT_EQ(state->history.current_step, steps + 2);
    EXPECT_EQ(last_step(), k.message);
    // Without a real change the comparison after the undo would prove nothing.
    EXPECT_NE(document_image(state), before);
    // One undo for each of the two edits; a third would go back past this row.
    history_undo(state);
    history_undo(state);
    expect_same_document(document_image(state), before, "undo");
  }
}

TEST_F(Trim_Test, TheGestureAppliesLiveAndCommitsOnceAtRelease) {
  Clip* v = clip(video(), 2 * SEC, 4 * SEC, SEC);
  Clip* a = clip(audio(), 2 * SEC, 4 * SEC, SEC, Clip_Type::audio);
  Clip* a2 = clip(audio(), 6 * SEC, SEC, 0, Clip_Type::audio);
  link(v, a);
  link(a, a2);
  Clip_Handle chain[] = {v->handle, a->handle, a2->handle};
  Timeline_Trim_State trim = {};
  // The press is at x = 100 and names the whole chain; narrowing it to one clip per track is left
  // to timeline_trim_start.
  Timeline_Trim_Press press = {v->handle, Frontend_Handle_State::end, false, false, true, 100, chain, 3};
  ASSERT_TRUE(timeline_trim_start(doc, &trim, press));
  EXPECT_EQ(trim.state, Frontend_Handle_State::end);
  // a2's end is farther from the pressed edge than a's: it stays.
  EXPECT_EQ(trim_edit_participant_handles(&trim.edit), (std::vector<Clip_Handle>{v->handle, a->handle}));
  EXPECT_TRUE(trim.edit.ripple);
  int64_t steps = state->history.current_step;
  // 10 points per second: -10 points is one second earlier, each frame from the press.
  for (float x : {95.0f, 90.0f, 80.0f}) {
    timeline_handle_trim_drag(doc, &trim, {x, 10.0, true, true, nullptr});
    // Measured from the press and not from the last frame: 95 gives 3.5 s, 90 gives 3 s and 80
    // gives 2 s. Adding up the deltas would shrink the clip by 3.5 s in all.
    EXPECT_EQ(clip_length(v), 4 * SEC - (int64_t)(100 - x) * SEC / 10);
    EXPECT_EQ(clip_length(a), clip_length(v));
    // The shift for later clips is only recorded during the drag, negative when the clip gets
    // shorter.
    EXPECT_EQ(trim.edit.ripple_delta_ns, clip_length(v) - 4 * SEC);
  }
  EXPECT_EQ(a2->timeline_start, 6 * SEC);  // moved only at the release
  // With true as the last argument the gesture goes on and nothing is stored; the call with false
  // ends it and commits.
  EXPECT_FALSE(timeline_trim_finish(doc, &trim, true));
  EXPECT_EQ(state->history.current_step, steps);
  EXPECT_TRUE(timeline_trim_finish(doc, &trim, false));
  EXPECT_EQ(state->history.current_step, steps + 1);
  EXPECT_EQ(last_step(), "Ripple trim");
  // The recorded shift of -2 s is applied at the release, from 6 s to 4 s.
  EXPECT_EQ(a2->timeline_start, 4 * SEC);
  EXPECT_EQ(trim.state, Frontend_Handle_State::none);
  // The gesture is over, so a repeated release must not store a second step.
  EXPECT_FALSE(timeline_trim_finish(doc, &trim, false));
  EXPECT_EQ(state->history.current_step, steps + 1);

  // The stretch hold turns an edge press into a stretch; the slip hold a slip of every participant.
  press.stretch_held = true;
  ASSERT_TRUE(timeline_trim_start(doc, &trim, press));
  EXPECT_EQ(trim.state, Frontend_Handle_State::stretch);
  timeline_trim_finish(doc, &trim, false);
  // The stretch hold is still set here, so this also shows that slip wins over it.
  press.slip = true;
  ASSERT_TRUE(timeline_trim_start(doc, &trim, press));
  EXPECT_EQ(trim.state, Frontend_Handle_State::slip);
  // A slip moves source and no edges, so there is no nearest edge to choose by and both audio
  // clips take part. The ripple hold has no effect on it either.
  EXPECT_EQ(trim.edit.participants.size(), 3u);
  EXPECT_FALSE(trim.edit.ripple);
  timeline_trim_finish(doc, &trim, false);
  EXPECT_EQ(last_step(), "Clip slip");

  // Highlights: the hovered edge's clips one per track, then a gesture's participants.
  std::vector<uint8_t> flags(CLIP_POOL_SIZE, 0);
  auto lit = [&](const Clip* c) { return (flags[handle_index(c->handle)] & clip_frame_trim_highlight) != 0; };
  timeline_trim_highlight(doc, &trim, v->handle, Frontend_Handle_State::begin, chain, 3, flags.data());
  EXPECT_EQ(trim.edge, Frontend_Handle_State::begin);
  EXPECT_TRUE(lit(v) && lit(a) && !lit(a2));
  // Cleared so that marks from the hover above cannot pass for marks of the gesture.
  flags.assign(flags.size(), 0);
  // With its track locked the sound is no longer a participant, so only the video may light up,
  // although the chain still names all three.
  track_get(doc, audio())->flags |= track_locked;
  press.slip = false;
  press.stretch_held = false;
  ASSERT_TRUE(timeline_trim_start(doc, &trim, press));
  // Nothing is hovered now; the marks must come from the running gesture.
  timeline_trim_highlight(doc, &trim, 0, Frontend_Handle_State::none, nullptr, 0, flags.data());
  EXPECT_TRUE(lit(v) && !lit(a) && !lit(a2));
  timeline_trim_finish(doc, &trim, false);

  EXPECT_EQ(timeline_trim_handle_x(Frontend_Handle_State::begin, 80), 0);
  // The end handle starts 6 points before the clip's right edge at 80, so it lies inside the clip.
  EXPECT_EQ(timeline_trim_handle_x(Frontend_Handle_State::end, 80), 74);
  // Both handles belong to the same clip, so the edge has to be part of the id to tell them apart.
  EXPECT_NE(timeline_trim_handle_id(7, v->handle, Frontend_Handle_State::begin),
            timeline_trim_handle_id(7, v->handle, Frontend_Handle_State::end));
}

}  // namespace
