// The document snapshot: a published revision reads as the live document
// did (through the same evaluators), stays whole while it is held, reuses
// its memory, and under concurrent edits, undo and loads every reader sees
// exactly one revision; the real core publishes from its frame.
#include <atomic>
#include <thread>
#include <vector>

#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/playback/snapshot.h"
#include "src/dynamic/timeline/time_index.h"
#include "tests/core_harness.h"
#include "tests/project_file_fixture.h"

namespace {

// Running hash that mixes in one byte at a time by xor and multiply, so the order of the calls
// matters as much as the values. It reads the raw bytes of a value, padding included, which is why
// view_checksum feeds it single fields instead of whole records.
struct Checksum {
  uint64_t h = 1469598103934665603ull;
  template <typename T>
  void add(const T& v) {
    const auto* p = (const uint8_t*)&v;
    for (size_t i = 0; i < sizeof v; i++) h = (h ^ p[i]) * 1099511628211ull;
  }
  void bytes(std::string_view s) {
    for (char c : s) h = (h ^ (uint8_t)c) * 1099511628211ull;
  }
};

// Used both as offsets from a clip's start, for the transition factor, and as plain timeline
// times, for the index lookup. The odd 7 keeps one probe off the round values.
constexpr int64_t PROBE_TIMES[] = {0, SEC / 3, SEC, 2 * SEC + 7, 5 * SEC, 9 * SEC};

// What readers take from a revision, all through the view: the clips with
// their texts, effects and keyframes, transitions, tracks, lookups at times
// and evaluated transforms and fades.
uint64_t view_checksum(const Document_View* v) {
  Checksum c;
  // Slots count from 1 and highest_index is itself a slot, hence the inclusive bound.
  for (int64_t i = 1; i <= v->clips.highest_index; i++) {
    // Has to come before the record is fetched, because a snapshot keeps no record for a freed
    // slot.
    if (!view_pool_is_live(&v->clips, i)) continue;
    const Clip* clip = view_pool_record(&v->clips, i);
    c.add(clip->handle), c.add(clip->track), c.add(clip->timeline_start), c.add(clip->track_begin_ts);
    c.add(clip->track_end_ts), c.add(clip->speed), c.add(clip->src);
    c.bytes(clip_text_get(v, clip));
    for (int64_t k = 0; k < clip->effect_count; k++) {
      View_Effect e;
      if (!effect_get(v, clip->effects[k], &e)) continue;
      c.add(e.params.kind);
      c.add(e.channel_count);
      for (int64_t m = 0; m < e.channel_count; m++) {
        const Keyframe_Channel& ch = e.channels[m];
        // The count goes in along with the keys, so a lost or extra key changes the sum even where
        // the evaluated values happen to agree.
        c.add(ch.enabled), c.add(ch.smoothing), c.add(ch.keyframes.count);
        for (int64_t j = 0; j < ch.keyframes.count; j++) {
          c.add(ch.keyframes.data[j].time_ns);
          c.add(ch.keyframes.data[j].value);
        }
      }
    }
    for (int64_t k = 0; k < clip->transition_count; k++) {
      // The comma joins both adds into one statement under the if; split in two, the second would
      // run without a resolved transition.
      if (const Transition* t = transition_get(v, clip->transitions[k])) c.add(t->kind), c.add(t->duration_ns);
    }
    for (int64_t t : PROBE_TIMES) {
      Effect_Transform tr;
      if (clip_transform_evaluate(v, clip, t, &tr)) c.add(tr.opacity), c.add(tr.scale[0]), c.add(tr.pos[0]);
      c.add(transition_factor_at(v, clip, clip->track_begin_ts + t, true));
    }
  }
  for (int64_t k = 0; k < v->video_track_count; k++) {
    Track_Handle h = v->video_tracks[k];
    if (const Track* t = track_get(v, h)) c.add(t->flags);
    for (int64_t t : PROBE_TIMES) c.add(clip_time_index_lookup(v, handle_index(h), t));
  }
  for (int64_t k = 0; k < v->audio_track_count; k++) c.add(v->audio_tracks[k]);
  // The revision number itself is left out of the sum, so the same content gives the same checksum
  // under different revisions. The undo test relies on this.
  c.add(timeline_end_time(v));
  c.add(v->sequence_timebase), c.add(v->master_video_size_x), c.add(v->encode_begin);
  return c.h;
}

// Wraps the live document in the same view type that snapshots carry, so both sides run through
// identical code and a difference can only come from the data. The time index is synced first
// because the checksum includes lookups in it.
uint64_t live_checksum(Timeline_Document* doc) {
  clip_time_index_sync(doc);
  Document_View v = document_view(doc);
  return view_checksum(&v);
}

// Adds a set of snapshot slots to the project fixture, which supplies the document and state. The
// base is set up first and torn down last, so the slots never outlive the document they are filled
// from.
class Snapshot_Test : public Project_File_Test {
 protected:
  void SetUp() override {
    Project_File_Test::SetUp();
    ASSERT_TRUE(document_snapshots_init(&snaps, nullptr));
  }
  void TearDown() override {
    document_snapshots_fini(&snaps);
    Project_File_Test::TearDown();
  }
  Snapshot_Publish publish() { return document_snapshot_publish(&snaps, doc, &state->document); }
  // Moves every live clip by a tenth of a second. The checkpoint is what gives the document a new
  // revision; without it the next publish would answer unchanged.
  void nudge() {
    fixed_slot_map_each_live(&doc->clips, [&](int64_t i) { doc->clips.records[i].timeline_start += SEC / 10; });
    timeline_checkpoint(doc, true, "Clip nudged");
  }
  Document_Snapshots snaps = {};
};

// Every evaluator gives through the snapshot what it gives on the document.
TEST_F(Snapshot_Test, PublishedRevisionReadsAsTheDocument) {
  build_rich_document();
  ASSERT_EQ(publish(), Snapshot_Publish::published);
  const Document_Snapshot* s = document_snapshot_acquire(&snaps);
  ASSERT_NE(s, nullptr);
  const Document_View* v = &s->view;
  EXPECT_EQ(v->revision, doc->timeline_revision);
  EXPECT_EQ(view_checksum(v), live_checksum(doc));
  EXPECT_EQ(s->settings.render_settings.quality_qp, 30);
  EXPECT_EQ(s->settings.audio_sample_rate, state->document.audio_sample_rate);

  int64_t clips = 0, keyframes = 0;
  // A failed ASSERT returns from the lambda only, so the remaining clips are still visited. The
  // totals after the loop catch a walk that found too little to compare.
  fixed_slot_map_each_live(&doc->clips, [&](int64_t i) {
    const Clip* live = &doc->clips.records[i];
    const Clip* copy = clip_get(v, live->handle);
    ASSERT_NE(copy, nullptr);
    // Equal addresses would mean the snapshot points into the live pool and would change with the
    // next edit.
    ASSERT_NE(copy, live);
    clips++;
    EXPECT_EQ(clip_text_get(v, copy), clip_text_get(doc, live));
    if (copy->type == Clip_Type::text) {
      // The characters must be copied too, not just the record that refers to them.
      EXPECT_NE(clip_text_get(v, copy).data(), clip_text_get(doc, live).data());
    }
    for (int64_t t : PROBE_TIMES) {
      Effect_Variant a[CLIP_MAX_EFFECTS], b[CLIP_MAX_EFFECTS];
      // Both buffers start as zeroes because whole variants are compared by memcmp, and bytes that
      // the evaluator leaves alone, such as padding, would otherwise differ at random.
      std::memset((void*)a, 0, sizeof a);
      std::memset((void*)b, 0, sizeof b);
      int64_t n = clip_effects_evaluate_all(doc, live, t, a, CLIP_MAX_EFFECTS);
      ASSERT_EQ(clip_effects_evaluate_all(v, copy, t, b, CLIP_MAX_EFFECTS), n);
      EXPECT_EQ(std::memcmp((const void*)a, (const void*)b, sizeof(Effect_Variant) * (size_t)n), 0) << i << " " << t;

      Composite_Layer_Params la, lb;
      std::memset(&la, 0, sizeof la);
      std::memset(&lb, 0, sizeof lb);
      GFX_Composite_Effect ea[64], eb[64];
      Composite_Effect_List xa = {ea, 0, 64}, xb = {eb, 0, 64};
      composite_layer_apply_clip_effects(doc, &la, &xa, live, t, nullptr, nullptr, nullptr);
      composite_layer_apply_clip_effects(v, &lb, &xb, copy, t, nullptr, nullptr, nullptr);
      EXPECT_EQ(std::memcmp(&la, &lb, sizeof la), 0);
      ASSERT_EQ(xa.count, xb.count);
      EXPECT_EQ(std::memcmp(ea, eb, sizeof(GFX_Composite_Effect) * (size_t)xa.count), 0);
    }
    for (int64_t k = 0; k < copy->effect_count; k++) {
      View_Effect e;
      ASSERT_TRUE(effect_get(v, copy->effects[k], &e));
      for (int64_t m = 0; m < e.channel_count; m++) {
        const Keyframe_Channel& ch = e.channels[m];
        keyframes += ch.keyframes.count;
        // the keyframes are the snapshot's own, not the live arrays
        if (ch.keyframes.count > 0) {
          // The bounds are the used part of the snapshot's own memory, from base up to but not
          // including base + position.
          EXPECT_GE((const uint8_t*)ch.keyframes.data, s->memory.base);
          EXPECT_LT((const uint8_t*)ch.keyframes.data, s->memory.base + s->memory.position);
        }
      }
    }
  });
  // Exact totals keep the test from passing on an empty document, where no comparison above would
  // run.
  EXPECT_EQ(clips, 4);
  EXPECT_EQ(keyframes, 5);
  for (int64_t k = 0; k < doc->video_track_count; k++) {
    uint32_t slot = handle_index(doc->video_tracks[k]);
    for (int64_t t = 0; t < 8 * SEC; t += SEC / 4) {
      // The live index is current here: live_checksum synced it above and nothing has edited the
      // document since.
      EXPECT_EQ(clip_time_index_lookup(v, slot, t), clip_time_index_lookup(doc, slot, t)) << k << " " << t;
    }
  }
  EXPECT_EQ(timeline_end_time(v), timeline_end_time(doc));
  // a handle of an older generation stays stale in the copy
  Clip_Handle stale = view_pool_record(&v->clips, v->clips.highest_index)->handle + ((Clip_Handle)1 << 32);
  EXPECT_EQ(clip_get(doc, stale), nullptr);
  EXPECT_EQ(clip_get(v, stale), nullptr);
  document_snapshot_release(&snaps, s);
}

// Publishes follow the revision only; a held revision stays as it was while
// later ones are published; when every other slot is held the publish waits.
TEST_F(Snapshot_Test, HeldRevisionsStayWholeAndPublishingWaitsForAFreeSlot) {
  // Nothing has been published yet, so there is nothing to hold.
  EXPECT_EQ(document_snapshot_acquire(&snaps), nullptr);
  add_clip(doc->video_tracks[0], 0, 2 * SEC);
  timeline_checkpoint(doc, true, "Clip added");
  ASSERT_EQ(publish(), Snapshot_Publish::published);
  EXPECT_EQ(publish(), Snapshot_Publish::unchanged);

  std::vector<const Document_Snapshot*> held;
  std::vector<uint64_t> sums;
  held.push_back(document_snapshot_acquire(&snaps));
  sums.push_back(live_checksum(doc));
  // Starts at 1 because the first revision is already held. Afterwards every slot has one holder
  // and a different revision.
  for (int i = 1; i < DOCUMENT_SNAPSHOT_SLOTS; i++) {
    nudge();
    ASSERT_EQ(publish(), Snapshot_Publish::published) << i;
    held.push_back(document_snapshot_acquire(&snaps));
    sums.push_back(live_checksum(doc));
  }
  nudge();
  // No slot can be overwritten, so this revision stays unpublished for now and only the busy
  // counter moves.
  EXPECT_EQ(publish(), Snapshot_Publish::busy);
  EXPECT_EQ(snaps.busy_count, 1);
  for (size_t i = 0; i < held.size(); i++) {
    EXPECT_EQ(view_checksum(&held[i]->view), sums[i]) << i;
    if (i > 0) {
      // Neighbouring sums must differ, or the comparison above could not tell a kept revision from
      // an overwritten one.
      EXPECT_NE(sums[i], sums[i - 1]);
    }
  }
  // the newest published revision is still readable, and a second holder of
  // it shares the slot
  const Document_Snapshot* again = document_snapshot_acquire(&snaps);
  // The document has moved on, but acquire returns the last revision that was really published.
  EXPECT_EQ(again, held.back());
  document_snapshot_release(&snaps, again);

  // Freeing one slot is enough: the publish below succeeds without another edit, since the
  // revision refused as busy is still newer than the published one.
  document_snapshot_release(&snaps, held[1]);
  ASSERT_EQ(publish(), Snapshot_Publish::published);
  const Document_Snapshot* newest = document_snapshot_acquire(&snaps);
  EXPECT_EQ(newest, held[1]);  // the only free slot
  EXPECT_EQ(newest->view.revision, doc->timeline_revision);
  EXPECT_EQ(view_checksum(&newest->view), live_checksum(doc));
  EXPECT_EQ(view_checksum(&held[0]->view), sums[0]);
  document_snapshot_release(&snaps, newest);
  for (size_t i = 0; i < held.size(); i++) {
    // held[1] was given back earlier and its slot has been refilled since, so releasing it again
    // would unbalance the holder count.
    if (i != 1) document_snapshot_release(&snaps, held[i]);
  }
}

// With brief readers two slots take turns and their memory is reused: no
// growth after the first publishes, the other slots untouched.
TEST_F(Snapshot_Test, SteadyPublishesReuseTheSameMemory) {
  for (int i = 0; i < 300; i++) {
    Clip* c = add_clip(doc->video_tracks[0], i * SEC, SEC);
    if (i % 10 == 0) add_keyframes(effect_of(c, 0), 0, 4);
  }
  timeline_checkpoint(doc, true, "Clips added");
  ASSERT_EQ(publish(), Snapshot_Publish::published);
  nudge();
  ASSERT_EQ(publish(), Snapshot_Publish::published);
  // Read only after two publishes, when both slots have been filled once and have committed what
  // they need.
  size_t committed[2] = {snaps.slots[0].memory.committed, snaps.slots[1].memory.committed};
  size_t used = snaps.slots[0].memory.position;
  // The lower bound shows that all 300 clips are in; the upper one shows that an effect takes less
  // room than its full record.
  EXPECT_GT(used, 300 * sizeof(Clip));
  // effects come without their unused channels
  EXPECT_LT(used, 300 * (sizeof(Clip) + sizeof(Effect)));
  for (int i = 0; i < 20; i++) {
    nudge();
    ASSERT_EQ(publish(), Snapshot_Publish::published);
    const Document_Snapshot* s = document_snapshot_acquire(&snaps);
    // Slot 1 holds the newest revision when the loop starts, so the first pass writes slot 0, the
    // next slot 1, and so on in turn.
    EXPECT_EQ(s, &snaps.slots[i % 2]);
    // A nudge changes start times but no counts or lengths, so each revision needs exactly as many
    // bytes as the first.
    EXPECT_EQ(s->memory.position, used);
    EXPECT_EQ(view_checksum(&s->view), live_checksum(doc));
    document_snapshot_release(&snaps, s);
  }
  EXPECT_EQ(snaps.slots[0].memory.committed, committed[0]);
  EXPECT_EQ(snaps.slots[1].memory.committed, committed[1]);
  // Slots beyond the first two were never written, and a slot commits memory only when a publish
  // needs it.
  EXPECT_EQ(snaps.slots[2].memory.committed, 0u);
  EXPECT_EQ(snaps.slots[3].memory.committed, 0u);
}

// Freed slots are not copied: the snapshot of a pool with holes shrinks by
// the freed records, and their handles stay unresolved in it as in the
// document while the clips around them read as before.
TEST_F(Snapshot_Test, FreedSlotsTakeNoRecordBytes) {
  std::vector<Clip_Handle> clips;
  // Keeps handles, not the returned pointers: a handle can still be looked up after its clip is
  // freed and then resolves to null.
  for (int i = 0; i < 300; i++) clips.push_back(add_clip(doc->video_tracks[0], i * SEC, SEC)->handle);
  timeline_checkpoint(doc, true, "Clips added");
  ASSERT_EQ(publish(), Snapshot_Publish::published);
  size_t whole = snaps.slots[0].memory.position;
  // Frees positions 0, 2, ... 298, which is 150 clips. Position 299 stays, so the pool still ends
  // in a live slot and the holes all lie below it.
  for (int i = 0; i < 299; i += 2) ASSERT_TRUE(clip_free_slot(doc, clips[(size_t)i]));
  timeline_checkpoint(doc, true, "Clips deleted");
  ASSERT_EQ(publish(), Snapshot_Publish::published);
  const Document_Snapshot* s = document_snapshot_acquire(&snaps);
  ASSERT_EQ(s, &snaps.slots[1]);
  // Adding to the smaller side avoids an unsigned subtraction. The strict comparison asks for more
  // than the 150 clip records to disappear.
  EXPECT_LT(s->memory.position + 150 * sizeof(Clip), whole);
  EXPECT_EQ(s->view.clips.highest_index, doc->clips.highest_index);
  EXPECT_EQ(view_checksum(&s->view), live_checksum(doc));
  for (size_t i = 0; i < clips.size(); i++) {
    const Clip* copy = clip_get(&s->view, clips[i]);
    // Even positions must be null on both sides and odd ones live on both, so this covers the
    // holes as well as the survivors.
    ASSERT_EQ(copy != nullptr, clip_get(doc, clips[i]) != nullptr) << i;
    if (copy) {
      EXPECT_EQ(copy->timeline_start, (int64_t)i * SEC);
    }
  }
  document_snapshot_release(&snaps, s);
}

// Undo and a load change the revision, so each is published.
TEST_F(Snapshot_Test, UndoAndLoadArePublished) {
  build_rich_document();
  _history_checkpoint(state, true, "Rich");
  std::string path = dir + "/film.tarno";
  ASSERT_TRUE(project_save(&files, path));
  ASSERT_EQ(publish(), Snapshot_Publish::published);
  // Taken before the nudge, as the reference for what undo has to bring back.
  uint64_t rich = live_checksum(doc);
  nudge();
  ASSERT_EQ(publish(), Snapshot_Publish::published);
  history_undo(state);
  ASSERT_EQ(publish(), Snapshot_Publish::published);
  const Document_Snapshot* s = document_snapshot_acquire(&snaps);
  // Compares content, not revision numbers: undo must restore the clips as they were before the
  // nudge.
  EXPECT_EQ(view_checksum(&s->view), rich);
  document_snapshot_release(&snaps, s);

  // Publishing the cleared project first makes it the newest revision, so the load that follows
  // has to show up as a change of its own.
  project_clear_with_test_defaults(state);
  ASSERT_EQ(publish(), Snapshot_Publish::published);
  ASSERT_EQ(project_load(&files, path, false), Project_Load_Result::loaded);
  ASSERT_EQ(publish(), Snapshot_Publish::published);
  s = document_snapshot_acquire(&snaps);
  EXPECT_EQ(s->view.revision, doc->timeline_revision);
  EXPECT_EQ(view_checksum(&s->view), live_checksum(doc));
  EXPECT_EQ(s->settings.render_settings.quality_qp, 30);
  document_snapshot_release(&snaps, s);
}

// The application thread moves clips, regrows keyframe arrays and texts,
// undoes and loads, publishing after each change, while two readers take
// snapshots and checksum them: each sees exactly the revision it was given.
TEST_F(Snapshot_Test, ConcurrentReadersEachSeeOneRevision) {
  build_rich_document();
  std::string path = dir + "/film.tarno";
  ASSERT_TRUE(project_save(&files, path));
  _history_checkpoint(state, true, "Rich");

  constexpr int64_t REVISIONS = 1 << 16;
  // Indexed by revision, one expected checksum each. The vector gets its full size at once because
  // atomics cannot be moved, which growing would require.
  std::vector<std::atomic<uint64_t>> expected(REVISIONS);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> mismatches{0}, reads{0};
  // The checksum is stored before the publish. In the other order a reader could acquire the new
  // snapshot and compare it with an entry not yet written.
  auto publish_checked = [&] {
    clip_time_index_sync(doc);
    ASSERT_LT(doc->timeline_revision, REVISIONS);
    expected[(size_t)doc->timeline_revision].store(live_checksum(doc), std::memory_order_release);
    publish();
  };
  auto reader = [&] {
    while (!stop.load(std::memory_order_acquire)) {
      const Document_Snapshot* s = document_snapshot_acquire(&snaps);
      // Before a first publish there is nothing to read, so the loop just tries again.
      if (!s) continue;
      uint64_t sum = view_checksum(&s->view);
      uint64_t want = expected[(size_t)s->view.revision].load(std::memory_order_acquire);
      // The second checksum runs while the snapshot is still held and catches a writer reusing the
      // slot during the read, even if the first sum came out right.
      if (sum != want || view_checksum(&s->view) != sum) mismatches.fetch_add(1);
      reads.fetch_add(1);
      document_snapshot_release(&snaps, s);
    }
  };
  // One revision is out before the threads start, so they have something to read from the
  // beginning.
  publish_checked();
  std::thread a(reader), b(reader);

  for (int round = 0; round < 60; round++) {
    nudge();
    publish_checked();
    // keyframe arrays regrow (reallocate) a key at a time
    fixed_slot_map_each_live(&doc->effects, [&](int64_t i) {
      Keyframe_Array* keys = &doc->effects.records[i].channels[0].keyframes;
      for (int k = 0; k < 5; k++) {
        Keyframe key = {};
        // The time follows the count, so with 3 keys present the next goes to 4 * SEC / 8, half a
        // second.
        key.time_ns = (keys->count + 1) * SEC / 8;
        key.value = (float)round;
        keyframe_array_insert(keys, keys->count, key);
      }
    });
    fixed_slot_map_each_live(&doc->clips, [&](int64_t i) {
      const Clip* c = &doc->clips.records[i];
      // The length grows by 50 each round, from 1 character to 2951 in the last, so the text is
      // replaced by a longer one every time.
      if (c->type == Clip_Type::text) clip_text_set(doc, c, std::string((size_t)(round * 50 + 1), 'x'));
    });
    // A new revision is needed here. Under the old number publish_checked would overwrite the
    // expected sum of a revision that readers may still hold, and they would count a mismatch.
    timeline_checkpoint(doc, true, "Keyframes added");
    publish_checked();
    if (round % 3 == 2) {
      history_undo(state);
      publish_checked();
    }
    if (round % 10 == 9) {
      ASSERT_EQ(project_load(&files, path, false), Project_Load_Result::loaded);
      publish_checked();
    }
  }
  // let the readers see the last revision too
  while (reads.load() < 100) std::this_thread::yield();
  stop.store(true, std::memory_order_release);
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
  // publish_checked runs 1 + 2 * 60 + 20 undos + 6 loads = 147 times. The limit of 100 leaves room
  // for calls that find every slot busy.
  EXPECT_GT(snaps.publish_count, 100);
}

}  // namespace

namespace {

// The real core publishes from its frame: the first frame's project, then
// each change made between frames, undo included.
TEST(Snapshot_Core, TheFramePublishesEachNewRevision) {
  Core_Harness h;
  core_harness_start(&h);
  App_State* app = h.app();
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(core_harness_frame(&h));
  Timeline_Document* doc = app->project.timeline;
  // Copies the two numbers out before the release, since the slot may be refilled afterwards. The
  // pair of -1 stands for no snapshot and matches no expected result.
  auto published = [&] {
    const Document_Snapshot* s = document_snapshot_acquire(&app->document_snapshots);
    if (!s) return std::pair<int64_t, int64_t>{-1, -1};
    std::pair<int64_t, int64_t> r = {s->view.revision, s->view.video_track_count};
    document_snapshot_release(&app->document_snapshots, s);
    return r;
  };
  EXPECT_EQ(published(), std::make_pair(doc->timeline_revision, (int64_t)1));

  // The edit happens between frames, and the checkpoint gives it a revision for the next frame to
  // notice.
  track_create(doc, true);
  timeline_checkpoint(doc, true, "Track added");
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(published(), std::make_pair(doc->timeline_revision, (int64_t)2));

  history_undo(&app->project);
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(published(), std::make_pair(doc->timeline_revision, (int64_t)1));
  // Frames without an edit must not publish, so the counter has to stand still over the next
  // three.
  int64_t count = app->document_snapshots.publish_count;
  ASSERT_TRUE(core_harness_frames(&h, 3));
  EXPECT_EQ(app->document_snapshots.publish_count, count);
  core_harness_stop(&h);
}

}  // namespace
