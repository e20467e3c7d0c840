/*
 * Exercises the timeline model: clip slots, time lookups, cuts, ripple edits, links, sync groups,
 * frame rate and clip creation, ending with random edits checked against a brute-force search. The
 * tests edit the fixture's doc and read back from rec what the timeline reported, such as log
 * lines, status texts and checkpoints; rec also supplies the media, streams and proxies that clip
 * creation asks for. Times are nanoseconds, written as multiples of SEC. Lookups answer from an
 * index built by clip_time_index_sync, so a test syncs after its edits, and a field changed by
 * hand needs a new timeline_revision first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <map>
#include <thread>

#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/timeline/sync.h"
#include "src/dynamic/timeline/time_index.h"
#include "tests/timeline_fixture.h"

// ---------------------------------------------------------------- clip pool

TEST_F(Timeline_Test, FirstClipGetsHandleOneAndReuseBumpsGeneration) {
  // A handle holds the slot index in its low 32 bits and a generation above them. The first clip
  // is slot 1, generation 0; after the delete the same slot comes back as 2^32 + 1 = 4294967297,
  // so the old handle 1 no longer matches. Slot 0 is not handed out, which leaves handle 0 free to
  // mean no clip.
  Clip* c = clip_take_slot(doc, Clip_Type::video);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->handle, 1u);
  EXPECT_TRUE(clip_delete(doc, c->handle));
  Clip* d = clip_take_slot(doc, Clip_Type::video);
  EXPECT_EQ(d->handle, 4294967297ull);
  EXPECT_EQ(clip_get(doc, 1), nullptr);  // stale handle resolves to nothing
}

TEST_F(Timeline_Test, PoolHolds32767ClipsAndRefusesTheNextWithTheLogLine) {
  // The pool has 32768 slots, but slot 0 is reserved, so 32767 clips fit although the status text
  // names the full total.
  for (int i = 0; i < 32767; i++) ASSERT_NE(clip_take_slot(doc, Clip_Type::audio), nullptr) << i;
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(clip_take_slot(doc, Clip_Type::audio), nullptr);
  ASSERT_EQ(rec.log.size(), 1u);
  EXPECT_EQ(rec.log[0], "[timeline] Can't add clip, max number of clips reached!");
  ASSERT_EQ(rec.status.size(), 1u);
  EXPECT_EQ(rec.status[0], "Clip limit reached (32768 total)");
  // the constructors change nothing when the pool is full
  int64_t effects_free = doc->effects.free_count;
  EXPECT_EQ(media_init_text_clip(doc, video_track(), 0, 0, 0), nullptr);
  EXPECT_EQ(media_init_color_clip(doc, video_track(), 0), nullptr);
  EXPECT_EQ(doc->effects.free_count, effects_free);
}

TEST_F(Timeline_Test, TextIsStoredOutOfLineAndCutOnACharacter) {
  Clip* c = clip_take_slot(doc, Clip_Type::text);
  // The limit is 65535 bytes, which would keep the first half of the character at bytes 65534 and
  // 65535. The cut therefore steps back to 65534 so that the stored text stays valid UTF-8.
  std::string long_text(70000, 'a');
  long_text[65534] = '\xC3';  // a two-byte character straddling the limit
  long_text[65535] = '\xA9';
  ASSERT_TRUE(clip_text_set(doc, c, long_text));
  EXPECT_EQ(clip_text_get(doc, c).size(), 65534u);
  ASSERT_TRUE(clip_text_set(doc, c, "short"));
  EXPECT_EQ(clip_text_get(doc, c), "short");
  // Text of up to 64 KB is kept outside the record; inside it, each of the pool's 32768 slots
  // would have to carry that space.
  EXPECT_LT(sizeof(Clip), 1024u);
}

// ---------------------------------------------------------------- time index

TEST_F(Timeline_Test, LookupBoundaries) {
  Clip* a = add(video_track(), 0, 5 * SEC);
  Clip* b = add(video_track(), 5 * SEC, 3 * SEC);
  clip_time_index_sync(doc);
  // The index is addressed by the track's slot, not by its full handle. A clip covers its start
  // but not its end, so 5 s belongs to the second clip and 8 s to none; a miss gives handle 0.
  uint32_t slot = handle_index(video_track());
  struct Case { int64_t t; Clip_Handle want; } cases[] = {
      {0, a->handle}, {5 * SEC - 1, a->handle}, {5 * SEC, b->handle}, {8 * SEC - 1, b->handle},
      {8 * SEC, 0},   {-1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(clip_time_index_lookup(doc, slot, c.t), c.want) << c.t;
  EXPECT_EQ(clip_time_index_lookup(doc, handle_index(audio_track()), SEC), 0u);
  EXPECT_EQ(doc->timeline_end_seconds, 8.0);
}

TEST_F(Timeline_Test, SyncRebuildsOnlyOnRevisionChangeAndFlipsBuffers) {
  add(video_track(), 0, SEC);
  clip_time_index_sync(doc);
  // current is 0 or 1 and names the buffer that readers use. A rebuild fills the other one and
  // then switches, hence 1 - first below. The usage call belongs to a rebuild too, so an unchanged
  // call count confirms that the second sync did no work.
  int64_t first = doc->time_index.current.load();
  int calls = rec.usage_calls;
  clip_time_index_sync(doc);
  EXPECT_EQ(doc->time_index.current.load(), first);
  EXPECT_EQ(rec.usage_calls, calls);
  doc->timeline_revision++;
  clip_time_index_sync(doc);
  EXPECT_EQ(doc->time_index.current.load(), 1 - first);
}

TEST_F(Timeline_Test, EditsOfEffectsAloneKeepTheIndexAndAnyOtherEditAfterThemRebuildsIt) {
  Clip* a = add(video_track(), 0, SEC);
  clip_time_index_sync(doc);
  int64_t first = doc->time_index.current.load();
  int calls = rec.usage_calls;
  int64_t revision = doc->timeline_revision;
  // Changes to effects raise timeline_revision, which redraws depend on, but do not move clips.
  // The sync has to tell the two apart and leave both the buffer and the usage count as they were.
  timeline_checkpoint_effects(doc, true, "Added keyframe to effect channel");
  timeline_checkpoint_effects(doc, false, "Keyframe box selection");
  EXPECT_GT(doc->timeline_revision, revision) << "the picture's readers still see the change";
  clip_time_index_sync(doc);
  EXPECT_EQ(doc->time_index.current.load(), first);
  EXPECT_EQ(rec.usage_calls, calls);
  // A clip moved next, with the effect-only count as it was.
  a->timeline_start = 4 * SEC;
  timeline_checkpoint(doc, true, "Move clip");
  clip_time_index_sync(doc);
  EXPECT_EQ(doc->time_index.current.load(), 1 - first);
  EXPECT_EQ(clip_time_index_lookup(doc, handle_index(video_track()), 4 * SEC), a->handle);
  EXPECT_EQ(clip_time_index_lookup(doc, handle_index(video_track()), 0), 0u);
}

TEST_F(Timeline_Test, EmptyTimeline) {
  clip_time_index_sync(doc);
  EXPECT_EQ(timeline_end_time(doc), 0);
  EXPECT_EQ(doc->timeline_end_seconds, 0.0);
  const Clip_Time_Index_Buffer& b = doc->time_index.buffers[doc->time_index.current.load()];
  EXPECT_EQ(b.kinds_present, 0);
  // Looks at the lists of unused track slots too: a count left over there would answer lookups
  // once a track takes that slot.
  for (const auto& l : b.lists) EXPECT_EQ(l.count, 0);
}

TEST_F(Timeline_Test, MediaCountsAndProxiesCountAsUsed) {
  rec.media[10] = {10'000'000, false, 20};  // media 10 has proxy 20
  rec.media[20] = {10'000'000, false, 0};
  Clip* c = add(video_track(), 0, SEC);
  // The source is set after the clip is placed but before the sync, because the counts are
  // gathered when the index is built.
  c->src = 10;
  add(video_track(), SEC, SEC)->src = 10;
  clip_time_index_sync(doc);
  bool used = false;
  EXPECT_EQ(clip_time_index_media_count(&doc->time_index, 10, &used), 2);
  EXPECT_TRUE(used);
  // No clip names media 20 itself, so its count is 0, yet it is in use as the proxy of media 10.
  // Media 30 then has to turn used back to false.
  EXPECT_EQ(clip_time_index_media_count(&doc->time_index, 20, &used), 0);
  EXPECT_TRUE(used);
  EXPECT_EQ(clip_time_index_media_count(&doc->time_index, 30, &used), 0);
  EXPECT_FALSE(used);
}

TEST_F(Timeline_Test, VideoTrackForRange) {
  add(video_track(), 0, 5 * SEC);
  EXPECT_EQ(video_track_for_range(doc, 5 * SEC, SEC), video_track());  // touches the end only
  EXPECT_EQ(doc->video_track_count, 1);
  // The clip covers 0 to 5 s without its end, so a range that starts at 5 s fits behind it, while
  // one that starts 1 ns earlier overlaps and gets a new track.
  Track_Handle t = video_track_for_range(doc, 5 * SEC - 1, SEC);  // 1 ns overlap
  EXPECT_NE(t, video_track());
  EXPECT_EQ(doc->video_track_count, 2);
  EXPECT_EQ(doc->video_tracks[1], t);
  EXPECT_EQ(track_get(doc, t)->flags, (uint32_t)track_active);
  // This range overlaps the clip on the first track, but the last video track has room, so it is
  // reused rather than a third one made.
  EXPECT_EQ(video_track_for_range(doc, 0, SEC), t);  // the new last track is empty
}

// A reader on another thread keeps its buffer while the builder runs twice.
TEST_F(Timeline_Test, BuilderNeverRewritesABufferAReaderHolds) {
  add(video_track(), 0, SEC);
  clip_time_index_sync(doc);
  // Holds the current buffer until read_end. With two buffers, one rebuild can go to the free one;
  // the next would have to write the held one and must wait.
  Clip_Time_Index_Reader r = clip_time_index_read_begin(&doc->time_index);
  const Clip_Time_Index_Entry* held = r.buffer->lists[handle_index(video_track())].data;
  Clip_Handle seen = held[0].clip;
  doc->timeline_revision++;
  clip_time_index_sync(doc);  // writes the other buffer
  std::atomic<bool> done{false};
  std::thread builder([&] {
    add(video_track(), 2 * SEC, SEC);
    clip_time_index_sync(doc);  // must wait for the reader
    done = true;
  });
  // Gives the builder thread time to reach its wait. A sync that did not wait would very likely
  // have set done by now and rewritten the entry that held points to.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(held[0].clip, seen);
  // The reader has to let go before the join: the builder waits for the reader, so joining first
  // would never return.
  clip_time_index_read_end(&doc->time_index, r);
  builder.join();
  EXPECT_TRUE(done.load());
}

// ---------------------------------------------------------------- splitting

struct Split_Case {
  // The left values are the source range of the original clip after the call and the right ones
  // that of the new clip. Where nothing is cut, left is the untouched range and right is not
  // looked at.
  const char* name;
  bool reversed;
  int64_t t;
  bool cuts;
  int64_t left_begin, left_end, right_begin, right_end;
};

TEST_F(Timeline_Test, SplitSourceMath) {
  const Split_Case cases[] = {
      {"forward", false, 13 * SEC, true, 2 * SEC, 5 * SEC, 8 * SEC, 11 * SEC},
      {"reversed", true, 13 * SEC, true, 8 * SEC, 11 * SEC, 2 * SEC, 5 * SEC},
      {"at start", false, 10 * SEC, false, 2 * SEC, 8 * SEC, 0, 0},
      {"at end", false, 16 * SEC, false, 2 * SEC, 8 * SEC, 0, 0},
      {"outside", false, 20 * SEC, false, 2 * SEC, 8 * SEC, 0, 0},
  };
  for (const Split_Case& k : cases) {
    timeline_document_reset(doc);
    Clip* c = add(video_track(), 10 * SEC, 6 * SEC, 2 * SEC);
    // track_begin_ts is a source time, but end minus begin is the length on the timeline. At speed
    // 2 these 6 s play source 2 to 14 s. A cut 3 s in uses up 6 s of source, so the right piece
    // begins at 2 + 6 = 8 and ends at 8 + 3 = 11. Reversed, the left piece plays 14 down to 8 and
    // the right one 8 down to 2, so their begins are 8 and 2.
    c->speed = 2;
    c->reversed = k.reversed;
    Clip* r = media_split_clip(doc, c, k.t);
    EXPECT_EQ(r != nullptr, k.cuts) << k.name;
    EXPECT_EQ(c->track_begin_ts, k.left_begin) << k.name;
    EXPECT_EQ(c->track_end_ts, k.left_end) << k.name;
    if (!r) continue;
    EXPECT_EQ(r->timeline_start, k.t) << k.name;
    EXPECT_EQ(r->track_begin_ts, k.right_begin) << k.name;
    EXPECT_EQ(r->track_end_ts, k.right_end) << k.name;
  }
}

TEST_F(Timeline_Test, SplitMovesFadeOutAndSelectionRight) {
  Clip* c = add(video_track(), 0, 4 * SEC);
  // A fade in belongs to the start of the clip and a fade out to its end, so after the cut each
  // must sit on one piece alone. The exposure effect applies to the whole clip and is needed on
  // both.
  ASSERT_TRUE(transition_add(doc, c, Transition_Kind::fade_in, SEC, false));
  ASSERT_TRUE(transition_add(doc, c, Transition_Kind::fade_out, SEC, false));
  Effect_Variant exposure = {};
  exposure.kind = effect_exposure;
  ASSERT_TRUE(effect_add(doc, c, exposure, false).ok);
  clip_select(doc, c);
  Clip* r = media_split_clip(doc, c, 2 * SEC);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(c->transition_count, 1);
  EXPECT_EQ(transition_get(doc, c->transitions[0])->kind, Transition_Kind::fade_in);
  ASSERT_EQ(r->transition_count, 1);
  EXPECT_EQ(transition_get(doc, r->transitions[0])->kind, Transition_Kind::fade_out);
  ASSERT_EQ(r->effect_count, 1);
  EXPECT_NE(r->effects[0], c->effects[0]);  // a deep copy in its own slot
  EXPECT_FALSE(clip_is_selected(doc, c));
  EXPECT_TRUE(clip_is_selected(doc, r));
  // The selection moves from the left piece to the right one instead of growing.
  EXPECT_EQ(doc->clip_selection.count, 1);
}

TEST_F(Timeline_Test, SplittingLinkedClipsKeepsPartnersTogether) {
  Clip* v = add(video_track(), 0, 10 * SEC);
  Clip* a = add(audio_track(), 0, 10 * SEC, 0, Clip_Type::audio);
  link(v, a);
  // only the video: the audio still spans t, so the chain stays whole
  Clip* vr = media_split_clip(doc, v, 4 * SEC);
  ASSERT_NE(vr, nullptr);
  // media_split_clip puts the new piece into the chain right behind the original and marks the
  // cut; clip_split_links_at then decides whether the chain parts and removes the mark. Here the
  // audio runs across 4 s, so the order v, vr, a stays one chain.
  clip_split_links_at(doc, v, 4 * SEC);
  EXPECT_EQ(v->next, vr->handle);
  EXPECT_EQ(vr->next, a->handle);
  EXPECT_EQ(vr->flags & CLIP_FLAG_CUT_LINKED, 0);
  // both at 6 s: pieces before and after form their own chains
  Clip* vr2 = media_split_clip(doc, vr, 6 * SEC);
  Clip* ar = media_split_clip(doc, a, 6 * SEC);
  ASSERT_TRUE(vr2 && ar);
  clip_split_links_at(doc, vr, 6 * SEC);
  std::set<Clip_Handle> left, right;
  // Walks in both directions because the test fixes which clips share a chain, not their order in
  // it.
  for (Clip* c = vr2; c; c = clip_get(doc, c->prev)) right.insert(c->handle);
  for (Clip* c = vr2; c; c = clip_get(doc, c->next)) right.insert(c->handle);
  for (Clip* c = v; c; c = clip_get(doc, c->prev)) left.insert(c->handle);
  for (Clip* c = v; c; c = clip_get(doc, c->next)) left.insert(c->handle);
  EXPECT_EQ(right, (std::set<Clip_Handle>{vr2->handle, ar->handle}));
  EXPECT_EQ(left, (std::set<Clip_Handle>{v->handle, vr->handle, a->handle}));
}

TEST_F(Timeline_Test, SplittingASyncGroupCleanlyGivesTheRightPiecesANewGroup) {
  Clip* v = add(video_track(), 0, 10 * SEC);
  Clip* a = add(audio_track(), 0, 10 * SEC, 0, Clip_Type::audio);
  v->sync_group = a->sync_group = 3;
  Clip* vr = media_split_clip(doc, v, 5 * SEC);
  EXPECT_EQ(vr->sync_group, 3);  // the audio still spans the cut
  // With this cut no member of group 3 spans 5 s any more. The right pieces move to the next
  // unused number, 4, including vr, which was cut earlier and had kept 3 until now.
  Clip* ar = media_split_clip(doc, a, 5 * SEC);
  EXPECT_EQ(ar->sync_group, 4);
  EXPECT_EQ(vr->sync_group, 4);
  EXPECT_EQ(v->sync_group, 3);
  EXPECT_EQ(a->sync_group, 3);
}

TEST_F(Timeline_Test, SplitWithAFullPoolChangesNothing) {
  Clip* c = add(video_track(), 0, 10 * SEC);
  while (doc->clips.free_count > 0) clip_take_slot(doc, Clip_Type::audio);
  // Compares the whole record byte by byte, so a split that shortens the clip or marks it before
  // it fails to get a slot is noticed.
  Clip before = *c;
  EXPECT_EQ(media_split_clip(doc, c, 5 * SEC), nullptr);
  EXPECT_EQ(std::memcmp(&before, c, sizeof before), 0);
}

// ---------------------------------------------------------------- ripple

TEST_F(Timeline_Test, RippleShiftSkipsEarlierAndLockedClips) {
  Track_Handle locked = track_create(doc, true);
  track_get(doc, locked)->flags |= track_locked;
  Clip* at10 = add(video_track(), 10 * SEC, SEC);
  Clip* at15 = add(video_track(), 15 * SEC, SEC);
  // Spans the ripple point, from 8 to 12 s, but starts before it. The start decides what moves, so
  // this clip stays whole and in place.
  Clip* at8 = add(audio_track(), 8 * SEC, 4 * SEC, 0, Clip_Type::audio);
  Clip* on_locked = add(locked, 12 * SEC, SEC);
  int64_t rev = doc->timeline_revision;
  timeline_ripple_shift(doc, 10 * SEC, 2 * SEC, nullptr, 0);
  EXPECT_EQ(at10->timeline_start, 12 * SEC);
  EXPECT_EQ(at15->timeline_start, 17 * SEC);
  EXPECT_EQ(at8->timeline_start, 8 * SEC);
  EXPECT_EQ(on_locked->timeline_start, 12 * SEC);
  // Two clips moved, yet the shift counts as one change. The zero shift below must not raise the
  // revision, or it would cause a needless rebuild.
  EXPECT_EQ(doc->timeline_revision, rev + 1);
  timeline_ripple_shift(doc, 0, 0, nullptr, 0);
  EXPECT_EQ(doc->timeline_revision, rev + 1);
}

TEST_F(Timeline_Test, CloseGapsRightToLeft) {
  Clip* a = add(video_track(), 2 * SEC, 3 * SEC);
  Clip* b = add(video_track(), 8 * SEC, 4 * SEC);
  // There are two gaps, 0 to 2 s and 5 to 8 s, 5 s together. Closing the later one first brings b
  // from 8 to 5; closing the earlier one then moves both by 2, to 0 and 3. Working from the right
  // keeps the earlier gap's times valid. The empty stretch behind b is not counted.
  EXPECT_EQ(timeline_ripple_close_gap(doc, 0, 20 * SEC), 5 * SEC);
  EXPECT_EQ(a->timeline_start, 0);
  EXPECT_EQ(b->timeline_start, 3 * SEC);
}

TEST_F(Timeline_Test, RippleDeleteOfSelectedClip) {
  // The selected clip leaves a hole from 5 to 8 s, and closing it brings the later clip from 10 to
  // 7. In the second case an audio clip from 4 to 9 s lies across that hole, so it stays open and
  // nothing moves.
  struct Case { bool cover_on_other_track; int64_t later_start; } cases[] = {{false, 7 * SEC}, {true, 10 * SEC}};
  for (const Case& k : cases) {
    timeline_document_reset(doc);
    Clip* sel = add(video_track(), 5 * SEC, 3 * SEC);
    Clip* later = add(video_track(), 10 * SEC, SEC);
    if (k.cover_on_other_track) add(audio_track(), 4 * SEC, 5 * SEC, 0, Clip_Type::audio);
    clip_select(doc, sel);
    Clip_Handle h = sel->handle;
    EXPECT_TRUE(clip_selection_ripple_delete(doc, nullptr, 0));
    EXPECT_EQ(clip_get(doc, h), nullptr);
    EXPECT_EQ(later->timeline_start, k.later_start);
  }
}

TEST_F(Timeline_Test, RippleDeleteMovesLinkedAndSyncedPartnersTogether) {
  Clip* gone = add(video_track(), 2 * SEC, 3 * SEC);
  Clip* v = add(video_track(), 10 * SEC, 4 * SEC, 4 * SEC);
  Clip* a = add(audio_track(), 10 * SEC, 4 * SEC, 4 * SEC, Clip_Type::audio);
  link(v, a);
  v->sync_group = a->sync_group = 1;
  clip_select(doc, gone);
  ASSERT_TRUE(clip_selection_ripple_delete(doc, nullptr, 0));
  // The hole is 3 s long, so both partners go from 10 to 7. Had just one track been shifted, the
  // link would survive but the sync offset checked below would become 3 s.
  EXPECT_EQ(v->timeline_start, 7 * SEC);
  EXPECT_EQ(a->timeline_start, 7 * SEC);
  EXPECT_EQ(v->next, a->handle);
  EXPECT_EQ(clip_sync_offset(doc, a).shift, 0);
  EXPECT_TRUE(clip_sync_offset(doc, a).ok);
}

TEST_F(Timeline_Test, RippleDeleteLeavesLockedSelectedClips) {
  track_get(doc, video_track())->flags |= track_locked;
  Clip* c = add(video_track(), 0, SEC);
  clip_select(doc, c);
  // The clip is selected, but its track is locked, so nothing is deleted and the call reports
  // false.
  EXPECT_FALSE(clip_selection_ripple_delete(doc, nullptr, 0));
  EXPECT_NE(clip_get(doc, c->handle), nullptr);
}

TEST_F(Timeline_Test, RangesCutAndCollectTheMiddle) {
  Clip* c = add(video_track(), 0, 10 * SEC);
  clip_time_index_sync(doc);
  Time_Range range = {video_track(), 3 * SEC, 6 * SEC, 0};
  std::vector<Clip_Handle> got = ranges_split_and_collect(doc, &range, 1);
  ASSERT_EQ(got.size(), 1u);
  Clip* mid = clip_get(doc, got[0]);
  EXPECT_EQ(mid->timeline_start, 3 * SEC);
  EXPECT_EQ(clip_end(mid), 6 * SEC);
  EXPECT_EQ(clip_end(c), 3 * SEC);
  // Two cuts turn one clip into three, 0 to 3, 3 to 6 and 6 to 10 s, and slot 0 is not part of the
  // free count. The original handle stays with the first piece.
  EXPECT_EQ(doc->clips.free_count, CLIP_POOL_SIZE - 1 - 3);
}

TEST_F(Timeline_Test, TwoRangesOnOneClipWithoutARebuild) {
  add(video_track(), 0, 10 * SEC);
  clip_time_index_sync(doc);
  // The later range comes first. It cuts the clip into 0 to 6, 6 to 8 and 8 to 10 s, and the
  // original handle keeps the part from 0 to 6. The index still gives that handle for 2 to 4 s, so
  // the second range can be cut without a sync in between. That makes five pieces, returned in the
  // order of the ranges.
  Time_Range ranges[] = {{video_track(), 6 * SEC, 8 * SEC, 0}, {video_track(), 2 * SEC, 4 * SEC, 0}};
  std::vector<Clip_Handle> got = ranges_split_and_collect(doc, ranges, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(clip_get(doc, got[0])->timeline_start, 6 * SEC);
  EXPECT_EQ(clip_get(doc, got[1])->timeline_start, 2 * SEC);
  EXPECT_EQ(clip_end(clip_get(doc, got[1])), 4 * SEC);
  EXPECT_EQ(doc->clips.free_count, CLIP_POOL_SIZE - 1 - 5);
}

TEST_F(Timeline_Test, RangesOnLockedTracksAreLeftAlone) {
  track_get(doc, video_track())->flags |= track_locked;
  Clip* c = add(video_track(), 0, 10 * SEC);
  clip_time_index_sync(doc);
  Time_Range range = {video_track(), 3 * SEC, 6 * SEC, 0};
  // The return value alone would not show a cut that was made and then not reported, so the length
  // is checked as well.
  EXPECT_TRUE(ranges_split_and_collect(doc, &range, 1).empty());
  EXPECT_EQ(clip_length(c), 10 * SEC);
}

TEST_F(Timeline_Test, RangesKeepLinkedPartnersInOneChain) {
  Clip* v = add(video_track(), 0, 10 * SEC);
  Clip* a = add(audio_track(), 0, 10 * SEC, 0, Clip_Type::audio);
  link(v, a);
  clip_time_index_sync(doc);
  Time_Range ranges[] = {{audio_track(), 3 * SEC, 6 * SEC, 0}, {video_track(), 3 * SEC, 6 * SEC, 0}};
  std::vector<Clip_Handle> got = ranges_split_and_collect(doc, ranges, 2);
  ASSERT_EQ(got.size(), 2u);
  Clip* m0 = clip_get(doc, got[0]);
  Clip* m1 = clip_get(doc, got[1]);
  // the two middle pieces are one chain of their own
  EXPECT_TRUE((m0->next == m1->handle && m1->prev == m0->handle) ||
              (m1->next == m0->handle && m0->prev == m1->handle));
  // One next and one prev make two ends in total. A third would mean that a middle piece is still
  // linked to a piece outside the range, which a later delete could then drag along.
  EXPECT_EQ((m0->prev ? 1 : 0) + (m0->next ? 1 : 0) + (m1->prev ? 1 : 0) + (m1->next ? 1 : 0), 2);
}

// A range delete as the actions run it: collect the pieces inside, select
// them, ripple-delete with the range.
TEST_F(Timeline_Test, RangesWithAFullPoolRemoveNothingOutsideTheRange) {
  // The track holds 10 + 2 = 12 s of clips. With both cuts made, 3 s go, which leaves 9 s and
  // moves the later clip from 12 to 9. With one slot the clip is cut at 3 s, but the piece from 3
  // to 10 cannot be cut at 6. It reaches past the range, so it is not returned, and the 12 s
  // remain as two pieces.
  struct Case {
    const char* name;
    int64_t start, end, free_slots;
    size_t taken;
    int64_t material, later_start;  // clip time left on the track; where the clip at 12 s ends up
  } cases[] = {
      {"right edge cut fails", 0, 4 * SEC, 0, 0, 12 * SEC, 12 * SEC},
      {"left edge cut fails", 6 * SEC, 10 * SEC, 0, 0, 12 * SEC, 12 * SEC},
      {"left cut takes the last slot, right cut fails", 3 * SEC, 6 * SEC, 1, 0, 12 * SEC, 12 * SEC},
      {"both cuts fit", 3 * SEC, 6 * SEC, 2, 1, 9 * SEC, 9 * SEC},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    timeline_document_reset(doc);
    Clip* c = add(video_track(), 0, 10 * SEC);
    Clip* later = add(video_track(), 12 * SEC, 2 * SEC);
    while (doc->clips.free_count > k.free_slots) ASSERT_NE(clip_take_slot(doc, Clip_Type::audio), nullptr);
    clip_time_index_sync(doc);
    Time_Range range = {video_track(), k.start, k.end, 0};
    std::vector<Clip_Handle> got = ranges_split_and_collect(doc, &range, 1);
    EXPECT_EQ(got.size(), k.taken);
    for (Clip_Handle h : got) {
      const Clip* piece = clip_get(doc, h);
      ASSERT_NE(piece, nullptr);
      EXPECT_GE(piece->timeline_start, k.start);
      EXPECT_LE(clip_end(piece), k.end);
      clip_select(doc, piece);
    }
    // When no piece was taken, the selection is empty and the range is passed on its own. It must
    // not pull the later clip over material that is still there.
    clip_selection_ripple_delete(doc, &range, 1);
    int64_t material = 0;
    for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
      const Clip& x = doc->clips.records[i];
      // Slots below highest_index may be free, so each is tested before it is read. The fillers
      // that used up the pool are live too, hence the check of the track.
      if (fixed_slot_map_is_live(&doc->clips, i) && x.track == video_track()) material += clip_length(&x);
    }
    EXPECT_EQ(material, k.material);
    EXPECT_EQ(later->timeline_start, k.later_start);
    EXPECT_EQ(c->timeline_start, 0);
  }
}

// Many linked clips and many ranges: exactly the pieces inside the ranges are
// returned, in range order, no clip time is lost by the cuts, and the taken
// pieces end up in chains of their own.
TEST_F(Timeline_Test, RangesOverManyLinkedClipsTakeExactlyThePiecesInside) {
  // A fixed seed makes the layout the same on each run with the same library, so a failure can be
  // repeated.
  std::mt19937_64 rng(7);
  auto rnd = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  Track_Handle tracks[] = {video_track(), track_create(doc, true), audio_track()};
  std::map<Track_Handle, int64_t> material;
  int64_t t = 0;
  for (int i = 0; i < 400; i++) {
    int64_t len = rnd(1, 8) * SEC / 4;
    Clip* v = add(tracks[0], t, len);
    Clip* a = add(tracks[2], t, len, 0, Clip_Type::audio);
    link(v, a);
    // Not linked, and laid out from the middle of the pair to 1 ns past its end, so its edges do
    // not fall together with those of the linked clips.
    Clip* b = add(tracks[1], t + len / 2, len / 2 + 1);
    material[tracks[0]] += len;
    material[tracks[2]] += len;
    material[tracks[1]] += len / 2 + 1;
    t += len + rnd(0, 2) * SEC / 8;
    (void)b;
  }
  // non-overlapping ranges per track, passed latest first
  std::vector<Time_Range> ranges;
  for (Track_Handle tr : tracks) {
    // A range lasts 0.2 to 1.2 s. Setting s to its end before the step of 2/3 to 4 s is added
    // keeps the ranges of one track apart.
    for (int64_t s = rnd(0, SEC); s < t; s += rnd(2, 12) * SEC / 3) {
      int64_t e = s + rnd(1, 6) * SEC / 5;
      ranges.push_back({tr, s, e, 0});
      s = e;
    }
  }
  // Starts can be equal across tracks. The stable sort keeps those in track order, so the expected
  // list has one definite order.
  std::stable_sort(ranges.begin(), ranges.end(), [](const Time_Range& x, const Time_Range& y) { return x.start > y.start; });
  clip_time_index_sync(doc);
  std::vector<Clip_Handle> got = ranges_split_and_collect(doc, ranges.data(), (int64_t)ranges.size());

  // Finds the expected pieces by searching the whole pool after the cuts. With each range cut at
  // both edges, whatever overlaps it lies fully inside, so a missed cut shows up as a piece that
  // is absent from the search or as a difference in the lists.
  std::vector<Clip_Handle> want;
  for (const Time_Range& r : ranges) {
    std::vector<const Clip*> inside;
    for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
      const Clip& x = doc->clips.records[i];
      if (fixed_slot_map_is_live(&doc->clips, i) && x.track == r.track && x.timeline_start >= r.start &&
          clip_end(&x) <= r.end) inside.push_back(&x);
    }
    std::sort(inside.begin(), inside.end(), [](const Clip* x, const Clip* y) { return x->timeline_start < y->timeline_start; });
    for (const Clip* x : inside) want.push_back(x->handle);
  }
  // Makes sure there was real work to compare; two short or empty lists could agree by chance.
  ASSERT_GT(want.size(), 300u);
  EXPECT_EQ(got, want);

  std::set<Clip_Handle> taken(got.begin(), got.end());
  std::map<Track_Handle, int64_t> after;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip& x = doc->clips.records[i];
    after[x.track] += clip_length(&x);
    for (Clip_Handle h : {x.prev, x.next}) {
      const Clip* partner = clip_get(doc, h);
      if (!partner) continue;
      // Both counts are 0 or 1, so they differ exactly when a link joins a taken piece to a kept
      // one. The next check asks that the partner points back, from the side that matches the
      // direction of the link.
      EXPECT_EQ(taken.count(h), taken.count(x.handle)) << "a chain mixes taken and kept clips";
      EXPECT_TRUE(h == x.prev ? partner->next == x.handle : partner->prev == x.handle);
    }
    if (taken.count(x.handle)) {
      EXPECT_EQ(x.flags & CLIP_FLAG_CUT_LINKED, 0);
    }
  }
  // Collecting cuts but does not delete, so the clip time on each track must add up to what was
  // placed, to the nanosecond. It also leaves the selection alone; choosing the pieces is up to
  // the caller.
  EXPECT_EQ(after, material);
  EXPECT_EQ(doc->clip_selection.count, 0);
}

// Islands are runs of overlapping clips; uncut islands join the open chain,
// a cut island joins only right after an uncut one and then closes it.
TEST_F(Timeline_Test, RelinkByIslands) {
  struct Island { int64_t start; bool cut; };
  // chain_of gives the expected chain number of each island. In the third case the first island
  // opens chain 0, the cut one joins and closes it, and the last starts chain 1. In the fourth the
  // cut island starts chain 0 itself and leaves it open, so the uncut one joins, and the last, cut
  // but right after an uncut one, joins too.
  struct Case { std::vector<Island> islands; std::vector<int> chain_of; } cases[] = {
      {{{0, false}, {5, false}}, {0, 0}},
      {{{0, true}, {5, true}}, {0, 1}},
      {{{0, false}, {5, true}, {10, false}}, {0, 0, 1}},
      {{{0, true}, {5, false}, {10, true}}, {0, 0, 0}},
  };
  for (const Case& k : cases) {
    timeline_document_reset(doc);
    std::vector<Clip*> clips;
    for (const Island& is : k.islands) {
      Clip* v = add(video_track(), is.start * SEC, 2 * SEC);
      Clip* a = add(audio_track(), is.start * SEC, 2 * SEC, 0, Clip_Type::audio);
      // One marked clip is enough to make its island a cut one; the audio stays unmarked.
      if (is.cut) v->flags |= CLIP_FLAG_CUT_LINKED;
      clips.push_back(v);
      clips.push_back(a);
    }
    relink_clips_by_islands(clips.data(), (int64_t)clips.size());
    // chain ids by walking from each head
    std::map<Clip_Handle, int> chain;
    int next_id = 0;
    for (Clip* c : clips) {
      // Only a clip without a predecessor is a head. The clips were stored in time order, so
      // chains are numbered from the earliest island on, which is what chain_of expects.
      if (c->prev) continue;
      for (Clip* x = c; x; x = clip_get(doc, x->next)) chain[x->handle] = next_id;
      next_id++;
    }
    for (size_t i = 0; i < k.islands.size(); i++) {
      // Each island stored two clips, the video at 2i and the audio at 2i + 1.
      EXPECT_EQ(chain[clips[2 * i]->handle], k.chain_of[i]) << "island " << i;
      EXPECT_EQ(chain[clips[2 * i + 1]->handle], k.chain_of[i]) << "island " << i;
    }
  }
}

TEST_F(Timeline_Test, TrackDeleteReportsTheCount) {
  Track_Handle t = track_create(doc, true);
  for (int i = 0; i < 3; i++) add(t, i * SEC, SEC);
  track_delete(doc, t);
  EXPECT_EQ(track_get(doc, t), nullptr);
  // The track and its three clips go as one step: a single checkpoint and a single status line,
  // not one for each clip.
  ASSERT_EQ(rec.checkpoints.size(), 1u);
  EXPECT_EQ(rec.checkpoints[0], "Track deleted");
  ASSERT_EQ(rec.status.size(), 1u);
  EXPECT_EQ(rec.status[0], "Track and 3 clip(s) deleted");
  // the last video track and a locked track are refused silently
  track_delete(doc, video_track());
  EXPECT_NE(track_get(doc, video_track()), nullptr);
  // With this track added there are two video tracks again, so the refusal below comes from the
  // lock and not from the rule about the last one.
  Track_Handle locked = track_create(doc, true);
  track_get(doc, locked)->flags |= track_locked;
  track_delete(doc, locked);
  EXPECT_NE(track_get(doc, locked), nullptr);
}

TEST_F(Timeline_Test, DuplicateOfALinkedClipIsUnlinkedInTheSameSyncGroup) {
  Clip* v = add(video_track(), 0, SEC);
  Clip* a = add(audio_track(), 0, SEC, 0, Clip_Type::audio);
  link(v, a);
  v->sync_group = 2;
  transition_add(doc, v, Transition_Kind::fade_in, SEC / 2, false);
  Clip* d = clip_duplicate(doc, v);
  ASSERT_NE(d, nullptr);
  // A link has to be answered by the partner, and the audio already points back to the original,
  // so the copy starts outside the chain. The sync group is a plain number and is kept.
  EXPECT_EQ(d->prev, 0u);
  EXPECT_EQ(d->next, 0u);
  EXPECT_EQ(d->sync_group, 2);
  ASSERT_EQ(d->transition_count, 1);
  // The fade has its own slot, so editing or deleting one clip leaves the other's fade alone.
  EXPECT_NE(d->transitions[0], v->transitions[0]);
}

TEST_F(Timeline_Test, DeletingAClipJoinsItsChainAndFreesItsEffects) {
  Clip* a = add(video_track(), 0, SEC);
  Clip* b = add(video_track(), SEC, SEC);
  Clip* c = add(video_track(), 2 * SEC, SEC);
  link(a, b);
  link(b, c);
  Effect_Variant e = {};
  e.kind = effect_exposure;
  effect_add(doc, b, e, false);
  int64_t free_effects = doc->effects.free_count;
  EXPECT_TRUE(clip_delete(doc, b->handle));
  // The neighbours of the deleted middle clip are joined directly; otherwise both would hold a
  // handle that resolves to nothing.
  EXPECT_EQ(a->next, c->handle);
  EXPECT_EQ(c->prev, a->handle);
  EXPECT_EQ(doc->effects.free_count, free_effects + 1);
  EXPECT_FALSE(clip_delete(doc, b->handle));
}

TEST_F(Timeline_Test, ResolveOverlapsTrimsSplitsAndDeletes) {
  Clip* before = add(video_track(), 0, 4 * SEC);
  Clip* covered = add(video_track(), 5 * SEC, SEC);
  Clip* after = add(video_track(), 7 * SEC, 4 * SEC);
  Clip* dropped = add(video_track(), 3 * SEC, 5 * SEC);
  // Clears 3 to 8 s except for the dropped clip, named by its handle. The first clip loses its
  // last second, the one from 5 to 6 is covered and goes, and the one from 7 to 11 now starts at
  // 8. Its source start moves by the same second, so the remaining picture stays where it was.
  clip_resolve_overlaps(doc, video_track(), 3 * SEC, 8 * SEC, dropped->handle);
  EXPECT_EQ(clip_end(before), 3 * SEC);
  EXPECT_EQ(clip_get(doc, covered->handle), nullptr);
  EXPECT_EQ(after->timeline_start, 8 * SEC);
  EXPECT_EQ(after->track_begin_ts, SEC);
  Clip* wide = add(video_track(), 20 * SEC, 10 * SEC);
  Clip* partner = add(audio_track(), 20 * SEC, 10 * SEC, 0, Clip_Type::audio);
  link(wide, partner);
  Clip* inner = add(video_track(), 22 * SEC, 2 * SEC);
  // The range lies within the wide clip, so that is split in two: 20 to 22 s, and 24 to 30 s with
  // a source start of 4 s.
  clip_resolve_overlaps(doc, video_track(), 22 * SEC, 24 * SEC, inner->handle);
  EXPECT_EQ(clip_end(wide), 22 * SEC);
  // The call does not hand back the new piece, so it is looked up by time, which needs a fresh
  // index.
  clip_time_index_sync(doc);
  Clip_Handle tail = clip_time_index_lookup(doc, handle_index(video_track()), 25 * SEC);
  ASSERT_NE(tail, 0u);
  EXPECT_EQ(clip_get(doc, tail)->timeline_start, 24 * SEC);
  EXPECT_EQ(clip_get(doc, tail)->track_begin_ts, 4 * SEC);
  // the pieces of a linked clip stay in its chain, with no cut mark left
  // behind (the undo step would not keep one)
  EXPECT_EQ(wide->next, tail);
  EXPECT_EQ(clip_get(doc, tail)->next, partner->handle);
  EXPECT_EQ(wide->flags, 0);
  EXPECT_EQ(clip_get(doc, tail)->flags, 0);
}

// ---------------------------------------------------------------- sync groups

TEST_F(Timeline_Test, SyncOffsets) {
  Clip* v = add(video_track(), 10 * SEC, 60 * SEC, 4 * SEC);
  Clip* a = add(audio_track(), 6 * SEC, 10 * SEC, 0, Clip_Type::audio);
  v->sync_group = a->sync_group = 1;
  // The anchor is the timeline start less the source start: 10 - 4 = 6 and 6 - 0 = 6. Equal
  // anchors mean that the two are in sync.
  EXPECT_EQ(clip_sync_anchor(v), 6 * SEC);
  EXPECT_EQ(clip_sync_anchor(a), 6 * SEC);
  Sync_Offset ov = clip_sync_offset(doc, v), oa = clip_sync_offset(doc, a);
  EXPECT_TRUE(ov.ok && oa.ok);
  EXPECT_EQ(ov.shift, 0);
  EXPECT_EQ(oa.shift, 0);
  a->timeline_start += SEC;
  // The shift is what would bring a clip back in line with the other. After the audio moved 1 s
  // later, it needs -1 s, or else the video needs +1 s.
  EXPECT_EQ(clip_sync_offset(doc, a).shift, -SEC);
  EXPECT_EQ(clip_sync_offset(doc, v).shift, SEC);
  a->reversed = true;
  // A clip played backwards or at another speed has no single offset to its partner, so no shift
  // is given.
  EXPECT_FALSE(clip_sync_offset(doc, a).ok);
  a->reversed = false;
  a->speed = 2;
  EXPECT_FALSE(clip_sync_offset(doc, a).ok);
}

TEST_F(Timeline_Test, EqualWeightsPickTheEarliest) {
  Clip* a = add(video_track(), 0, SEC);
  Clip* b = add(audio_track(), 5 * SEC, SEC, 0, Clip_Type::audio);
  a->sync_group = b->sync_group = 1;
  // The two clips are equally long and differ in their anchors, 0 and 5 s. Neither outweighs the
  // other, so the earlier anchor is taken.
  Sync_Consensus c = clip_sync_consensus(doc, 1, 0);
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.anchor, 0);
}

TEST_F(Timeline_Test, SlipIntoSyncIsClampedToTheMedia) {
  rec.media[7] = {20'000'000, false, 0};  // 20 s
  struct Case { int64_t shift; int64_t want_begin; } cases[] = {{SEC, 0}, {-SEC, SEC + SEC / 2}};
  for (const Case& k : cases) {
    timeline_document_reset(doc);
    Clip* ref = add(video_track(), 0, 30 * SEC);
    // The start is chosen so that the anchor is -shift. For +1 s the clip starts at -0.5 s, and
    // its source start would have to go from 0.5 to -0.5 s; media begins at 0, so it stops there.
    // For -1 s it goes from 0.5 to 1.5 s, which the 20 s of media allow. The position and length
    // on the timeline stay.
    Clip* a = add(audio_track(), SEC / 2 - k.shift, 2 * SEC, SEC / 2, Clip_Type::audio);
    ref->sync_group = a->sync_group = 1;
    a->src = 7;
    // anchor of a = start - 0.5 s, of ref 0: clip_sync_offset of a is `shift`
    EXPECT_TRUE(clip_slip_into_sync(doc, a));
    EXPECT_EQ(a->track_begin_ts, k.want_begin);
    EXPECT_EQ(clip_length(a), 2 * SEC);
  }
}

// ---------------------------------------------------------------- frame rate

TEST_F(Timeline_Test, FrameRateClampsAndRescales) {
  // The document is not reset between these cases: the third asks for the 240 that the second was
  // clamped to, so nothing changes and no checkpoint is added.
  struct Case { int64_t set; int64_t want; bool changed; } cases[] = {{0, 1, true}, {300, 240, true}, {240, 240, false}};
  for (const Case& k : cases) {
    size_t checkpoints = rec.checkpoints.size();
    EXPECT_EQ(timeline_set_frame_rate(doc, k.set, true), k.changed) << k.set;
    EXPECT_EQ(doc->sequence_timebase, k.want);
    EXPECT_EQ(rec.checkpoints.size(), checkpoints + (k.changed ? 1 : 0));
  }
  timeline_set_frame_rate(doc, 25, false);
  doc->has_encode_begin = doc->has_encode_end = true;
  // The encode marks are frame numbers and are rescaled to keep their times: frame 25 at 25 fps is
  // 1 s, which is frame 50 at 50 fps. The playhead is a time and snaps to the new frames: 1.01 s
  // is 50.5 frames of 20 ms, which goes to frame 51 at 1.02 s.
  doc->encode_begin = 25;
  doc->encode_end = 50;
  doc->playhead = 1'010'000'000;
  EXPECT_TRUE(timeline_set_frame_rate(doc, 50, false));
  EXPECT_EQ(doc->encode_begin, 50u);
  EXPECT_EQ(doc->encode_end, 100u);
  EXPECT_EQ(doc->playhead.load(), 1'020'000'000);
  // While an export is running the rate is refused, and the document keeps 50.
  rec.exporting = true;
  EXPECT_FALSE(timeline_set_frame_rate(doc, 24, false));
  EXPECT_EQ(doc->sequence_timebase, 50);
}

TEST_F(Timeline_Test, TimeDisplay) {
  // 3725.5 s is 1 h, 2 min and 5.5 s. At 30 fps the half second is frame 15, and the total is
  // 3725.5 x 30 = 111765 frames. At 120 fps the frame field has three digits. 41666667 ns lies
  // just past the start of frame 5. A negative time shows as 0.
  struct Case { int64_t rate; int64_t t; Timecode_Format f; const char* want; } cases[] = {
      {30, 3'725'500'000'000, Timecode_Format::timecode, "01:02:05:15"},
      {30, 3'725'500'000'000, Timecode_Format::timecode_ms, "01:02:05.500"},
      {30, 3'725'500'000'000, Timecode_Format::frames, "111765"},
      {30, 3'725'500'000'000, Timecode_Format::seconds, "3725.50"},
      {120, 41'666'667, Timecode_Format::timecode, "00:00:00:005"},
      {30, 12 * 3600 * SEC, Timecode_Format::timecode, "12:00:00:00"},
      {30, -5, Timecode_Format::frames, "0"},
  };
  for (const Case& k : cases) {
    doc->sequence_timebase = k.rate;
    EXPECT_EQ(timeline_format_time(doc, k.t, k.f), k.want);
  }
  // INT64_MAX ns at 240 fps is about 2.2 million million frames, far more than 32 bits hold, so
  // the result stops at the largest value instead of wrapping.
  EXPECT_EQ(time_to_frame(INT64_MAX, 240), UINT32_MAX);
}

// ---------------------------------------------------------------- creation

struct Format_Case {
  // The coded size, pixel aspect and rotation of a stream, and the sequence size expected from
  // them.
  const char* name;
  int32_t w, h, sar_num, sar_den, rotation;
  int64_t want_w, want_h;
};

TEST_F(Timeline_Test, FirstVideoClipSetsTheSequenceFormat) {
  // 1440 pixels at an aspect of 4:3 are shown 1920 wide. The 90 degree rotation is applied after
  // that and swaps the sides to 1080 x 1920. An odd width of 853 is raised to the even 854.
  const Format_Case cases[] = {
      {"anamorphic", 1440, 1080, 4, 3, 0, 1920, 1080},
      {"rotated", 1440, 1080, 4, 3, 90, 1080, 1920},
      {"odd width", 853, 480, 1, 1, 0, 854, 480},
  };
  for (const Format_Case& k : cases) {
    timeline_document_reset(doc);
    rec.media[5] = {10'000'000, false, 0};
    Media_Stream_Info s = {};
    s.is_video = true;
    s.coded_width = k.w;
    s.coded_height = k.h;
    s.sample_aspect_num = k.sar_num;
    s.sample_aspect_den = k.sar_den;
    s.rotation = k.rotation;
    // 30000/1001 is 29.97 frames per second; the sequence uses whole rates, so it becomes 30.
    s.avg_frame_rate_num = 30000;
    s.avg_frame_rate_den = 1001;
    s.time_base_num = 1;
    s.time_base_den = 30000;
    rec.streams[{5, 0}] = s;
    Clip* c = media_init_clip(doc, 5, Clip_Type::video, 0, 0);
    ASSERT_NE(c, nullptr) << k.name;
    EXPECT_EQ(doc->master_video_size_x, k.want_w) << k.name;
    EXPECT_EQ(doc->master_video_size_y, k.want_h) << k.name;
    EXPECT_EQ(doc->sequence_timebase, 30) << k.name;
    EXPECT_EQ(c->track, video_track());
    // The stream gives no duration of its own here, so the length comes from the media: 10,000,000
    // microseconds are 10 s.
    EXPECT_EQ(c->track_end_ts, 10 * SEC);
    EXPECT_EQ(c->time_base_den, 30000);
    ASSERT_EQ(c->effect_count, 1);
    const Effect* t = effect_get(doc, c->effects[0]);
    EXPECT_EQ(t->params.transform.base_scale, Base_Scale_Mode::fill);
    EXPECT_EQ(t->params.transform.zoom, 100);
  }
}

// A stream that reports no picture size keeps the sequence's own.
TEST_F(Timeline_Test, AVideoStreamWithoutAPictureSizeKeepsTheSequenceSize) {
  rec.media[5] = {10'000'000, false, 0};
  Media_Stream_Info s = {};
  s.is_video = true;
  rec.streams[{5, 0}] = s;
  // Sizes set by hand before the clip is made, so that overwriting them with the stream's zeros
  // would be seen.
  doc->master_video_size_x = 1280;
  doc->master_video_size_y = 720;
  ASSERT_NE(media_init_clip(doc, 5, Clip_Type::video, 0, 0), nullptr);
  EXPECT_EQ(doc->master_video_size_x, 1280);
  EXPECT_EQ(doc->master_video_size_y, 720);
}

TEST_F(Timeline_Test, OnlyTheFirstVideoClipOfAnUnsavedEmptyProjectSetsTheRate) {
  rec.media[5] = {10'000'000, false, 0};
  Media_Stream_Info s = {};
  s.is_video = true;
  s.coded_width = 640;
  s.coded_height = 360;
  s.avg_frame_rate_num = 25;
  s.avg_frame_rate_den = 1;
  rec.streams[{5, 0}] = s;
  rec.streams[{5, 1}] = {};
  // The audio clip leaves the size at 0 but makes the document no longer empty. The video clip
  // after it therefore sets the size, which was still unset, but not its rate of 25.
  ASSERT_NE(media_init_clip(doc, 5, Clip_Type::audio, 1, 0), nullptr);
  EXPECT_EQ(doc->master_video_size_x, 0);
  ASSERT_NE(media_init_clip(doc, 5, Clip_Type::video, 0, 0), nullptr);
  EXPECT_EQ(doc->sequence_timebase, 30);  // a clip existed already
  EXPECT_EQ(doc->master_video_size_x, 640);
  EXPECT_EQ(rec.wanted.size(), 2u);
  // a saved project keeps its rate
  timeline_document_reset(doc);
  // The document is empty again, so the project path alone is what keeps the rate at 30.
  doc->has_project_path = true;
  ASSERT_NE(media_init_clip(doc, 5, Clip_Type::video, 0, 0), nullptr);
  EXPECT_EQ(doc->sequence_timebase, 30);
  // unknown media: nothing made, no slot taken
  int64_t free_before = doc->clips.free_count;
  EXPECT_EQ(media_init_clip(doc, 99, Clip_Type::video, 0, 0), nullptr);
  EXPECT_EQ(media_init_clip(doc, 0, Clip_Type::video, 0, 0), nullptr);
  EXPECT_EQ(doc->clips.free_count, free_before);
}

TEST_F(Timeline_Test, ProxyRedirectAndImageDefaults) {
  rec.media[5] = {10'000'000, false, 0};
  rec.media[6] = {10'000'000, false, 0};
  rec.proxies[6] = {5, 2};
  Clip* c = media_init_clip(doc, 6, Clip_Type::audio, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->src, 5u);
  EXPECT_EQ(c->stream_index, 2);
  EXPECT_EQ(c->track, audio_track());
  Clip* img = media_init_clip(doc, 5, Clip_Type::image, 0, 0);
  // A still image has no length of its own and gets 5 s, even though this media reports 10 s.
  EXPECT_EQ(img->track_end_ts, 5 * SEC);
  // a video stream that is not there: media duration, no time base, no effect
  Clip* v = media_init_clip(doc, 5, Clip_Type::video, 9, 0);
  EXPECT_EQ(v->effect_count, 0);
  EXPECT_EQ(v->track_end_ts, 10 * SEC);
}

TEST_F(Timeline_Test, TextAndColorClips) {
  // At a height of 1080 the text size is 90, one twelfth. The same ratio would give about 17 at a
  // height of 200, so the lower limit of 24 applies.
  struct Case { int64_t h; float size; } cases[] = {{1080, 90}, {200, 24}};
  for (const Case& k : cases) {
    timeline_document_reset(doc);
    doc->master_video_size_x = 1920;
    doc->master_video_size_y = k.h;
    // The text is placed at the middle of the sequence. The transform stores the distance from the
    // centre, so both parts of its position are 0.
    Clip* t = media_init_text_clip(doc, video_track(), 0, 960, (float)k.h / 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(clip_text_get(doc, t), "your text here");
    ASSERT_EQ(t->effect_count, 2);
    const Effect* text = effect_get(doc, t->effects[0]);
    const Effect* transform = effect_get(doc, t->effects[1]);
    EXPECT_EQ(text->params.intrinsic_text.size, k.size);
    EXPECT_EQ(transform->params.transform.pos[0], 0);
    EXPECT_EQ(transform->params.transform.pos[1], 0);
    EXPECT_EQ(transform->params.transform.base_scale, Base_Scale_Mode::manual);
  }
  // Uses the document of the last case, so the colour clip is expected to take the sequence width
  // of 1920.
  Clip* c = media_init_color_clip(doc, video_track(), SEC);
  ASSERT_EQ(c->effect_count, 2);
  const Effect* color = effect_get(doc, c->effects[0]);
  EXPECT_EQ(color->params.intrinsic_color.size[0], 1920);
  EXPECT_EQ(color->params.intrinsic_color.color_end[0], 1);
  EXPECT_EQ(effect_get(doc, c->effects[1])->params.transform.base_scale, Base_Scale_Mode::stretch);
}

TEST_F(Timeline_Test, DefaultTextStyleComesFromTheCurrentTextClip) {
  doc->master_video_size_y = 1080;
  Clip* t = media_init_text_clip(doc, video_track(), 0, 0, 0);
  // Changes the current text clip by hand, so the values read back must come from it and not from
  // the built-in defaults. For a text clip, src holds the font.
  effect_get(doc, t->effects[0])->params.intrinsic_text.size = 55;
  effect_get(doc, t->effects[0])->params.intrinsic_text.line_spacing = 0;
  t->src = 42;
  t->text_align = 2;
  doc->current_text_clip = t->handle;
  Text_Clip_Style s = text_clip_default_style(doc);
  EXPECT_EQ(s.font, 42u);
  EXPECT_EQ(s.style.size, 55);
  EXPECT_EQ(s.layout[0], 2);
  EXPECT_EQ(s.style.line_spacing, 1);  // 0 or below reads as 1
  text_style_capture_from_clip(doc, t);
  // current_text_clip now names a clip that is gone, so the style has to fall back to what was
  // captured just before.
  clip_delete(doc, t->handle);
  EXPECT_EQ(text_clip_default_style(doc).font, 42u);  // from the captured settings
}

// ---------------------------------------------------------------- property

namespace {

// A clip made by a cut inside an operation carries its parent's offset, so
// its offset must be one that a known clip had.
void check_invariants(Timeline_Document* doc, std::map<Clip_Handle, int64_t>& offsets,
                      const std::vector<std::pair<Clip_Handle, Clip>>& locked, std::mt19937_64& rng) {
  std::vector<const Clip*> live;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i)) live.push_back(&doc->clips.records[i]);
  }
  for (const Clip* a : live) {
    ASSERT_GT(clip_length(a), 0);
    for (const Clip* b : live) {
      // Two clips overlap when each starts before the other ends. Clips that merely touch, such as
      // 0 to 5 and 5 to 8 s, pass.
      if (a != b && a->track == b->track) {
        ASSERT_FALSE(a->timeline_start < clip_end(b) && b->timeline_start < clip_end(a))
            << "overlap on a track";
      }
    }
    if (const Clip* n = clip_get(doc, a->next)) {
      ASSERT_EQ(n->prev, a->handle);
    }
    if (const Clip* p = clip_get(doc, a->prev)) {
      ASSERT_EQ(p->next, a->handle);
    }
    // A link is either 0 or resolves to a live clip. The pointers back were checked above, but
    // those checks are skipped when the handle is stale, so this one is needed too.
    ASSERT_EQ(a->next != 0, clip_get(doc, a->next) != nullptr) << "dangling link";
    ASSERT_EQ(a->prev != 0, clip_get(doc, a->prev) != nullptr) << "dangling link";
    // offsets remembers the offset a clip had when it was first seen, and no edit may change it.
    // Entries of deleted clips stay in the map, so a piece whose parent is already gone can still
    // be matched. After that the piece is held to its own entry.
    auto it = offsets.find(a->handle);
    if (it == offsets.end()) {
      bool known = false;
      for (const auto& [h, off] : offsets) known |= off == a->sync_clock_offset_ns;
      ASSERT_TRUE(known) << "a new piece with an offset no clip had";
      offsets[a->handle] = a->sync_clock_offset_ns;
      continue;
    }
    ASSERT_EQ(a->sync_clock_offset_ns, it->second) << "sync offset changed";
  }
  for (const auto& [h, before] : locked) {
    const Clip* c = clip_get(doc, h);
    ASSERT_NE(c, nullptr) << "clip on a locked track deleted";
    ASSERT_EQ(std::memcmp(c, &before, sizeof before), 0) << "clip on a locked track changed";
  }
  clip_time_index_sync(doc);
  // Reaches from before 0 to far behind the usual end, so that lookups which must find nothing are
  // tested as well.
  std::uniform_int_distribution<int64_t> any_t(-SEC, 120 * SEC);
  for (int k = 0; k < 40; k++) {
    int64_t t = any_t(rng);
    // One counter runs over the video tracks and then the audio tracks; past the video count it is
    // reduced to an audio position.
    for (int64_t ti = 0; ti < doc->video_track_count + doc->audio_track_count; ti++) {
      Track_Handle track = ti < doc->video_track_count ? doc->video_tracks[ti]
                                                      : doc->audio_tracks[ti - doc->video_track_count];
      Clip_Handle brute = 0;
      for (const Clip* c : live) {
        // At most one clip can match, because overlaps were ruled out above. brute stays 0 in a
        // gap, the value the lookup gives there.
        if (c->track == track && c->timeline_start <= t && t < clip_end(c)) brute = c->handle;
      }
      ASSERT_EQ(clip_time_index_lookup(doc, handle_index(track), t), brute);
    }
  }
}

}  // namespace

TEST_F(Timeline_Test, RandomEditsKeepTheInvariants) {
  for (uint64_t seed = 1; seed <= 12; seed++) {
    timeline_document_reset(doc);
    std::mt19937_64 rng(seed);
    Track_Handle v2 = track_create(doc, true);
    Track_Handle locked_track = track_create(doc, true);
    Track_Handle tracks[] = {video_track(), v2, audio_track()};
    std::map<Clip_Handle, int64_t> offsets;
    std::vector<std::pair<Clip_Handle, Clip>> locked;
    for (int i = 0; i < 3; i++) {
      Clip* c = add(locked_track, i * 10 * SEC, 5 * SEC);
      offsets[c->handle] = 0;
    }
    // The clips are placed before the track is locked. The copies are taken after that, while
    // these are the only live clips, and serve as the reference for the byte comparison.
    track_get(doc, locked_track)->flags |= track_locked;
    for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
      if (fixed_slot_map_is_live(&doc->clips, i)) locked.push_back({doc->clips.records[i].handle, doc->clips.records[i]});
    }
    auto rnd = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    auto random_clip = [&]() -> Clip* {
      std::vector<Clip*> pick;
      for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
        if (fixed_slot_map_is_live(&doc->clips, i) && doc->clips.records[i].track != locked_track) {
          pick.push_back(&doc->clips.records[i]);
        }
      }
      return pick.empty() ? nullptr : pick[rnd(0, (int64_t)pick.size() - 1)];
    };
    auto place = [&](Track_Handle t, int64_t start, int64_t len) {
      Clip* c = add(t, start, len, rnd(0, 5) * SEC);
      c->sync_clock_offset_ns = rnd(-3, 3) * SEC;
      offsets[c->handle] = c->sync_clock_offset_ns;
      // The new clip is put in first and its range cleared afterwards, with its own handle spared.
      // Its offset is recorded before that, so pieces cut here can be matched to a known one.
      clip_resolve_overlaps(doc, t, start, start + len, c->handle);
      return c;
    };
    for (int step = 0; step < 150; step++) {
      int op = (int)rnd(0, 5);
      if (op == 0) {
        place(tracks[rnd(0, 2)], rnd(0, 60) * SEC / 2, rnd(1, 10) * SEC / 2);
      } else if (op == 1) {
        // linked video and audio with one sync group
        int64_t start = rnd(0, 60) * SEC / 2, len = rnd(1, 10) * SEC / 2;
        Clip* v = place(video_track(), start, len);
        Clip* a = place(audio_track(), start, len);
        // The pair is linked after both were placed: clearing the range for the audio touches just
        // the audio track, so the video clip is still there.
        link(v, a);
        int32_t group = 0;
        for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
          if (fixed_slot_map_is_live(&doc->clips, i)) group = std::max(group, doc->clips.records[i].sync_group);
        }
        // One above the highest group in use, so that the pair does not join an older group by
        // accident.
        v->sync_group = a->sync_group = group + 1;
      } else if (op == 2) {
        Clip* c = random_clip();
        if (!c) continue;
        // Both ends can be drawn too. The split must refuse them and return nothing, which is
        // covered by the condition below.
        int64_t t = rnd(c->timeline_start, clip_end(c));
        std::vector<Clip*> cut = {c};
        // The chain is gathered before the first cut, because a split adds its new piece to the
        // chain and a walk during the cuts would meet it.
        for (Clip* p = clip_get(doc, c->prev); p; p = clip_get(doc, p->prev)) cut.push_back(p);
        for (Clip* n = clip_get(doc, c->next); n; n = clip_get(doc, n->next)) cut.push_back(n);
        std::vector<Clip*> flagged;
        for (Clip* x : cut) {
          if (x->track == locked_track) continue;
          int64_t anchor = clip_sync_anchor(x);
          if (Clip* r = media_split_clip(doc, x, t)) {
            offsets[r->handle] = offsets[x->handle];
            // The anchor was taken before the cut. Both pieces must keep it, with 1 ns allowed for
            // rounding, or the cut would move picture against sound.
            ASSERT_LE(std::llabs(clip_sync_anchor(r) - anchor), 1);
            ASSERT_LE(std::llabs(clip_sync_anchor(x) - anchor), 1);
          }
        }
        // Runs after the whole chain is cut. Earlier, partners not yet cut would still span t and
        // hold the chain together. One call can settle several clips, so the mark is tested again
        // for each.
        for (Clip* x : cut) {
          if (x->flags & CLIP_FLAG_CUT_LINKED) clip_split_links_at(doc, x, t);
        }
      } else if (op == 3) {
        Clip* c = random_clip();
        if (!c) continue;
        int64_t start = rnd(0, 60) * SEC / 2;
        // A move writes the start directly and then clears the new place on the track, sparing the
        // moved clip. Links and sync offsets must come through unchanged.
        c->timeline_start = start;
        clip_resolve_overlaps(doc, c->track, start, clip_end(c), c->handle);
      } else if (op == 4) {
        for (int k = 0; k < 2; k++) {
          // May pick the same clip twice, so selecting a selected clip is covered too.
          if (Clip* c = random_clip()) clip_select(doc, c);
        }
        clip_select(doc, clip_get(doc, locked[0].first));  // selected but locked: stays
        clip_selection_ripple_delete(doc, nullptr, 0);
        clip_selection_clear(doc);
      } else {
        clip_time_index_sync(doc);
        Track_Handle t = tracks[rnd(0, 2)];
        int64_t s = rnd(0, 50) * SEC / 2;
        Time_Range r = {t, s, s + rnd(1, 8) * SEC / 2, 0};
        std::vector<Clip_Handle> got = ranges_split_and_collect(doc, &r, 1);
        // Selects exactly the pieces that were returned, so the delete below takes nothing that
        // reaches outside the range.
        for (Clip_Handle h : got) clip_select(doc, clip_get(doc, h));
        clip_selection_ripple_delete(doc, &r, 1);
        clip_selection_clear(doc);
      }
      // These edits write fields without a checkpoint, so the revision is raised by hand;
      // otherwise the sync in check_invariants could keep the old index and lookups would disagree
      // with the search.
      doc->timeline_revision++;
      check_invariants(doc, offsets, locked, rng);
      // A failed ASSERT leaves only the function it is in, so the caller has to ask. The seed,
      // step and operation are reported for a repeat run, and the test stops because later steps
      // would start from a broken document.
      if (HasFatalFailure()) {
        ADD_FAILURE() << "seed " << seed << " step " << step << " op " << op;
        return;
      }
    }
  }
}
