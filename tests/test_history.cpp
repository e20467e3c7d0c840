/*
 * Tests the undo history of a project by editing its document, storing steps with checkpoints, and
 * walking back and forth with undo and redo. A step is a snapshot of the document, and most tests
 * compare a document image taken before an operation with one taken after it. The fixture's
 * project starts with one step already stored, so step indexes and counts below include it.
 * Further tests limit memory through a failing allocator or a byte budget, group edits by
 * suspending the history, and replace the media services with a fake registry.
 */
#include "src/dynamic/project/history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "tests/project_fixture.h"

namespace {

// Fails every allocation once `remaining` reaches 0.
struct Failing_Allocator {
  // With 2, two calls succeed and the third returns null, as do later ones until a test sets the
  // field again.
  int64_t remaining = -1;  // -1: never fail
  static void* alloc(void* user, size_t bytes) {
    auto* f = (Failing_Allocator*)user;
    if (f->remaining == 0) return nullptr;
    if (f->remaining > 0) f->remaining--;
    return std::malloc(bytes);
  }
};

class History_Test : public Project_Test {
 protected:
  // For checkpoints that must succeed. A failed ASSERT returns from this helper only, so the
  // calling test goes on; a test that expects a failure calls _history_checkpoint itself.
  void checkpoint(const char* message, bool modified = true) { ASSERT_TRUE(_history_checkpoint(state, modified, message)); }
  const History& history() const { return state->history; }
  // Step 0 is the oldest one held, so the same index names another step once old ones were
  // dropped. The index is not checked. The text is read by its stored length.
  std::string message(int64_t step) const {
    const History_Snapshot& s = history().snapshots[step];
    return std::string(s.message, (size_t)s.message_length);
  }
  Track_Handle video() const { return doc->video_tracks[0]; }
  Track_Handle audio() const { return doc->audio_tracks[0]; }
};

// Runs a table of edits in order, keeps an image of the document after each, then undoes and
// redoes the whole way and compares every stop with its image.
TEST_F(History_Test, UndoAndRedoRestoreTheWholeDocumentAtEveryStep) {
  // The lambdas capture these by reference: early entries fill them in and later ones use them, so
  // the order of the table matters.
  Clip_Handle a = 0, b = 0, text = 0, spare = 0;
  Track_Handle extra = 0;
  float values[4] = {10, 20, 0, 0};
  auto effect_of = [&](Clip_Handle c, int64_t i) { return effect_get(doc, clip_get(doc, c)->effects[i]); };
  // An entry has to add exactly one step. Some call checkpoint; others, such as transition_add,
  // marker_delete and track_delete, rely on the edit function to store the step itself, and a
  // checkpoint after those would break the count below.
  const std::vector<std::pair<const char*, std::function<void()>>> edits = {
      {"clips added",
       [&] {
         Clip* va = add_clip(video(), 0, 10 * SEC);
         Clip* ab = add_clip(audio(), 0, 10 * SEC, Clip_Type::audio);
         // The link is set on both clips, so the split entry can pass a to clip_split_links_at.
         va->next = ab->handle;
         ab->prev = va->handle;
         a = va->handle, b = ab->handle;
         spare = add_clip(video(), 40 * SEC, 2 * SEC)->handle;
         checkpoint("Clips added");
       }},
      {"text clip",
       [&] {
         Clip* c = media_init_text_clip(doc, video(), 20 * SEC, 0.5f, 0.5f);
         ASSERT_NE(c, nullptr);
         // The two accented letters take two bytes each in UTF-8, so the 11 characters are 13
         // bytes. The letters after the escapes are not hex digits, which ends each escape in the
         // right place.
         ASSERT_TRUE(clip_text_set(doc, c, "h\xC3\xA9llo w\xC3\xB6rld"));
         text = c->handle;
         checkpoint("Text clip added");
       }},
      {"split",
       [&] {
         ASSERT_NE(media_split_clip(doc, clip_get(doc, a), 4 * SEC), nullptr);
         clip_split_links_at(doc, clip_get(doc, a), 4 * SEC);
         checkpoint("Clip(s) split at cursor");
       }},
      {"move",
       [&] {
         Clip* c = clip_get(doc, spare);
         // The clip is 2 seconds long, so moving it from 40 to 21 makes it cover 21 to 23, the
         // range handed to clip_resolve_overlaps.
         c->timeline_start = 21 * SEC;
         clip_resolve_overlaps(doc, video(), 21 * SEC, 23 * SEC, spare);
         checkpoint("Clip moved");
       }},
      {"selection",
       [&] {
         clip_select(doc, clip_get(doc, b));
         doc->focused.tag = Selected_Item_Tag::clip;
         doc->focused.clip = b;
         doc->selected_ranges[0] = {video(), SEC, 2 * SEC, 0};
         doc->selected_range_count = 1;
         // Not a modification, yet it takes a step of its own: undo also brings back selection,
         // focus and ranges.
         checkpoint("Selection changed", false);
       }},
      {"ripple delete",
       [&] {
         // Clears the range left by the entry before, while the clip selection made there stays
         // for the ripple delete.
         doc->selected_range_count = 0;
         ASSERT_TRUE(clip_selection_ripple_delete(doc, nullptr, 0));
         checkpoint("Ripple delete");
       }},
      {"effect", [&] { ASSERT_TRUE(effect_add(doc, clip_get(doc, text), make(effect_exposure), true).ok); }},
      {"keyframe",
       [&] {
         Effect* e = effect_of(text, clip_get(doc, text)->effect_count - 1);
         keyframe_add_to_field(doc, e, 0, 21 * SEC, true, Keyframe_Preset::linear, values);
       }},
      {"keyframes on transform",
       [&] {
         Effect* e = effect_of(a, 0);
         // Passing false stores no step, so both keyframes end up in the one step that the second
         // call stores.
         keyframe_add_to_field(doc, e, 0, SEC, false, Keyframe_Preset::ease_in, values);
         keyframe_add_to_field(doc, e, 0, 3 * SEC, true, Keyframe_Preset::easy_ease, values);
       }},
      {"transition", [&] { ASSERT_TRUE(transition_add(doc, clip_get(doc, text), Transition_Kind::fade_in, SEC, true)); }},
      {"marker",
       [&] {
         ASSERT_TRUE(marker_add(state, 5 * SEC, (const uint8_t*)"intro", 5).added);
         checkpoint("Add marker");
       }},
      {"second marker",
       [&] {
         // Placed at 2 seconds, before the first marker at 5, and without a text: null with length
         // 0.
         ASSERT_TRUE(marker_add(state, 2 * SEC, nullptr, 0).added);
         checkpoint("Add marker");
       }},
      {"marker delete", [&] { marker_delete(state, 1); }},
      {"bins and lists",
       [&] {
         // Mostly writes the fields directly, to show that a step covers them too. The id is
         // raised before it is used, so the bin and the media entry placed in it carry the same
         // one. The 3 and the 6 are the lengths of the texts beside them.
         Project_Document* d = &state->document;
         d->next_bin_id++;
         d->bins[d->bin_count++] = {d->next_bin_id, 0, 3, "Bin"};
         d->active_media[d->active_media_count++] = {0x1234, d->next_bin_id};
         d->sequence_rates[d->sequence_rate_count++] = {0x1234, 24};
         fixed_list16_push(&d->proxy_suffixes, {6, "_proxy"});
         d->render_settings.codec = (Encoder_Codec)1;
         d->audio_bitrate = 192000;
         checkpoint("Bin created");
       }},
      {"frame rate", [&] { ASSERT_TRUE(timeline_set_frame_rate(doc, 25, true)); }},
      {"track", [&] {
         extra = track_create(doc, true);
         add_clip(extra, 0, SEC);
         checkpoint("Track inserted");
       }},
      {"clip deleted", [&] {
         ASSERT_TRUE(clip_delete(doc, text));
         checkpoint("Clip deleted");
       }},
      {"track deleted", [&] { track_delete(doc, extra); }},
  };

  // images[0] is the document before the first edit, so images[i] is the state before edit i and
  // images[i + 1] the state after it.
  std::vector<Document_Image> images = {document_image(state)};
  for (size_t i = 0; i < edits.size(); i++) {
    SCOPED_TRACE(edits[i].first);
    edits[i].second();
    // The project's first step plus i + 1 edits: after edit 0 the count is 2.
    ASSERT_EQ(history().count, (int64_t)i + 2) << "one step per edit";
    images.push_back(document_image(state));
    // An edit without effect would let the undo and redo comparisons pass without proving
    // anything.
    ASSERT_FALSE(images[i] == images[i + 1]) << "the edit changed the document";
  }
  // Here i is the number of edits still applied before the undo, so undoing leads to images[i - 1]
  // and the last round ends at images[0].
  for (size_t i = edits.size(); i > 0; i--) {
    history_undo(state);
    expect_same_document(document_image(state), images[i - 1], std::string("undo of ") + edits[i - 1].first);
  }
  for (size_t i = 1; i <= edits.size(); i++) {
    history_redo(state);
    expect_same_document(document_image(state), images[i], std::string("redo of ") + edits[i - 1].first);
  }
}

TEST_F(History_Test, HoldsTheLast512StepsAndUndoesBack511) {
  // The first step and 600 edits make 601 steps, 89 more than fit. The first step and edits 1 to
  // 88 go, which leaves edit 89 at index 0 and edit 600 at index 511.
  for (int64_t i = 1; i <= 600; i++) {
    doc->master_video_size_x = i;
    checkpoint(("edit " + std::to_string(i)).c_str());
  }
  EXPECT_EQ(history().count, 512);
  EXPECT_EQ(history().current_step, 511);
  EXPECT_EQ(message(0), "edit 89");
  for (int i = 0; i < 511; i++) history_undo(state);
  EXPECT_EQ(doc->master_video_size_x, 89);
  // The 511 undos logged lines of their own; clearing them leaves only what the undo at the oldest
  // step writes.
  rec.log.clear();
  history_undo(state);
  EXPECT_EQ(doc->master_video_size_x, 89);
  EXPECT_EQ(rec.log, std::vector<std::string>{"[project] Nothing to undo"});
}

TEST_F(History_Test, The513thStepDropsTheOldest) {
  // the new project's step plus 512 edits: the oldest goes, 512 stay
  for (int64_t i = 1; i <= 512; i++) checkpoint("edit");
  EXPECT_EQ(history().count, 512);
  EXPECT_EQ(message(0), "edit");
}

TEST_F(History_Test, UndoShowsTheMessageOfTheStepThatBecameCurrent) {
  for (const char* m : {"one", "two", "three", "four"}) checkpoint(m);
  ASSERT_EQ(history().current_step, 4);
  history_undo(state);
  // The numbers leave out the project's first step: five steps are held, shown as 4, and step 3 is
  // now current.
  EXPECT_EQ(rec.status.back(), "Undo [3/4]: three.");
  history_redo(state);
  EXPECT_EQ(rec.status.back(), "Redo [4/4]: four.");
}

TEST_F(History_Test, EmptyDirectionsOnlyLog) {
  Document_Image before = document_image(state);
  rec.log.clear();
  // Only the project's first step exists, so there is nothing before it or after it.
  history_undo(state);
  history_redo(state);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"[project] Nothing to undo", "[project] Nothing to redo"}));
  expect_same_document(document_image(state), before, "after nothing");
}

TEST_F(History_Test, ANewEditAfterUndoDropsTheRedoSteps) {
  checkpoint("a");
  checkpoint("b");
  history_undo(state);
  checkpoint("c");
  // The first step, a and c: the new step took index 2, where b was waiting for a redo.
  EXPECT_EQ(history().count, 3);
  EXPECT_EQ(message(2), "c");
  rec.log.clear();
  history_redo(state);
  EXPECT_EQ(rec.log, std::vector<std::string>{"[project] Nothing to redo"});
}

// A handle has to find its record again when undo brings the record back, and must not find a
// different record that later takes the same index.
TEST_F(History_Test, HandlesResolveAgainAfterUndoAndStaleOnesStayStale) {
  Clip_Handle kept = add_clip(video(), 0, SEC)->handle;
  Clip_Handle gone = add_clip(video(), 2 * SEC, SEC)->handle;
  checkpoint("Clips added");
  ASSERT_TRUE(clip_delete(doc, kept));
  checkpoint("Clip deleted");
  history_undo(state);
  ASSERT_NE(clip_get(doc, kept), nullptr) << "a handle taken before the undone deletion resolves";
  EXPECT_EQ(clip_get(doc, kept)->timeline_start, 0);

  history_undo(state);  // back to the empty project: both clips go
  EXPECT_EQ(clip_get(doc, kept), nullptr);
  Clip* fresh = add_clip(video(), 0, SEC);
  // The index may be used again but the whole handle may not. If the restore also turned back the
  // part that tells two uses of an index apart, kept would silently name this new clip.
  EXPECT_EQ(handle_index(fresh->handle), 1u) << "the lowest free index comes first";
  EXPECT_NE(fresh->handle, kept) << "a handle of a record the undo removed must not name the new clip";
  EXPECT_EQ(clip_get(doc, gone), nullptr);
}

TEST_F(History_Test, AFailedCheckpointKeepsThePreviousHistory) {
  Failing_Allocator failing;
  state->history.allocator = {Failing_Allocator::alloc, &failing};
  Clip* c = add_clip(video(), 0, 10 * SEC);
  Effect* e = effect_get(doc, c->effects[0]);
  float v[4] = {1, 2, 0, 0};
  keyframe_add_to_field(doc, e, 0, SEC, false, Keyframe_Preset::linear, v);
  checkpoint("Clip added");
  checkpoint("second");
  // Now step 1 is current and step 2 can be redone. A successful checkpoint would drop step 2, so
  // its survival below shows that a failed one changes nothing.
  history_undo(state);  // a redo step exists
  Document_Image stored = document_image(state);
  int64_t bytes = history().bytes;

  // This move exists only in the live document, since the checkpoint that should store it fails at
  // its first allocation.
  c->timeline_start = 5 * SEC;
  failing.remaining = 0;
  EXPECT_FALSE(_history_checkpoint(state, true, "Clip moved"));
  EXPECT_EQ(rec.status.back(), "Undo history: out of memory");
  EXPECT_EQ(history().count, 3);
  EXPECT_EQ(history().current_step, 1);
  EXPECT_EQ(history().bytes, bytes);
  EXPECT_EQ(message(2), "second");

  failing.remaining = -1;
  // Going to step 2 and back loads both from their snapshots. That also discards the unstored
  // move, so the document matches the image taken at step 1.
  history_redo(state);
  history_undo(state);
  expect_same_document(document_image(state), stored, "the stored step still restores");
}

TEST_F(History_Test, ARestoreThatCannotAllocateLeavesTheLiveDocument) {
  Failing_Allocator failing;
  state->history.allocator = {Failing_Allocator::alloc, &failing};
  Clip* c = media_init_text_clip(doc, video(), 0, 0.5f, 0.5f);
  ASSERT_TRUE(clip_text_set(doc, c, "text"));
  Effect* e = effect_get(doc, c->effects[0]);
  float v[4] = {1, 2, 3, 4};
  keyframe_add_to_field(doc, e, 0, SEC, false, Keyframe_Preset::linear, v);
  checkpoint("Text clip");
  ASSERT_TRUE(clip_delete(doc, c->handle));
  checkpoint("Clip deleted");
  Document_Image live = document_image(state);
  // Lets 0, 1 and then 2 allocations succeed before one fails, so the restore is broken off at
  // different points. Even when part of the copies were made, the live document and the current
  // step must stay as they were.
  for (int64_t fail_at : {0, 1, 2}) {
    failing.remaining = fail_at;
    history_undo(state);
    EXPECT_EQ(history().current_step, 2) << fail_at;
    expect_same_document(document_image(state), live, "failed undo " + std::to_string(fail_at));
  }
  // With memory available again the same undo works, so the failed attempts did not damage the
  // stored step.
  failing.remaining = -1;
  history_undo(state);
  EXPECT_EQ(history().current_step, 1);
  EXPECT_EQ(clip_text_get(doc, clip_get(doc, c->handle)), "text");
}

TEST_F(History_Test, AScriptBatchIsOneStep) {
  Document_Image before = document_image(state);
  // Set by hand so that the batch can be seen to clear it.
  state->saved = true;
  int64_t revision = doc->timeline_revision;
  history_suspend(state);
  for (int i = 0; i < 10; i++) {
    add_clip(video(), i * SEC, SEC);
    checkpoint("Clip added");
  }
  // While suspended, checkpoint reports success but stores nothing, so only the first step is
  // there. The saved mark and the revision still follow the edits at once.
  EXPECT_EQ(history().count, 1);
  EXPECT_FALSE(state->saved);
  EXPECT_GT(doc->timeline_revision, revision);
  Document_Image after = document_image(state);

  history_undo(state);  // stores "Script", then undoes it
  EXPECT_EQ(history().count, 2);
  EXPECT_EQ(message(1), "Script");
  expect_same_document(document_image(state), before, "undo of the batch");
  history_redo(state);
  expect_same_document(document_image(state), after, "redo of the batch");
}

// An undo inside a batch takes back what the batch did so far; what it does
// afterwards still ends as one step.
TEST_F(History_Test, UndoInsideABatchKeepsTheRestOfTheBatchOneStep) {
  Document_Image before = document_image(state);
  history_suspend(state);
  for (int i = 0; i < 3; i++) {
    add_clip(video(), i * SEC, SEC);
    checkpoint("Clip added");
  }
  history_undo(state);
  expect_same_document(document_image(state), before, "undo inside the batch");
  for (int i = 0; i < 2; i++) {
    add_clip(video(), (10 + i) * SEC, SEC);
    checkpoint("Clip added");
  }
  // The two are the first step and the "Script" step that the undo stored and then left, which is
  // now waiting for a redo.
  EXPECT_EQ(history().count, 2) << "the later edits stored no steps of their own";
  history_end_suspension(state);
  // Ending the suspension stores the later edits as a new "Script" step. It replaces the one
  // waiting for a redo, so the count stays at 2.
  EXPECT_EQ(history().count, 2);
  EXPECT_EQ(message(1), "Script");
  history_undo(state);
  expect_same_document(document_image(state), before, "undo of the rest of the batch");
}

TEST_F(History_Test, SavedMarkAndChangeCounter) {
  state->saved = true;
  int64_t revision = doc->timeline_revision;
  checkpoint("Selection changed", false);
  EXPECT_TRUE(state->saved);
  checkpoint("Edit");
  EXPECT_FALSE(state->saved);
  state->saved = true;
  history_undo(state);
  EXPECT_FALSE(state->saved) << "an undo counts as a change";
  // At least two above the start: the edit and the undo both have to raise the counter, as an undo
  // must not bring back an old revision.
  EXPECT_GT(doc->timeline_revision, revision + 1);
}

TEST_F(History_Test, TheByteBudgetDropsTheOldestSteps) {
  for (int i = 0; i < 50; i++) add_clip(video(), i * SEC, SEC);
  checkpoint("Clips");
  int64_t one = history().snapshots[history().current_step].block_bytes;
  // Room for three steps of the size just measured. The document does not change in the loop, so
  // of the 12 steps made in total only the newest three stay.
  state->history.budget_bytes = one * 3;
  for (int i = 0; i < 10; i++) checkpoint("edit");
  EXPECT_EQ(history().count, 3);
  EXPECT_LE(history().bytes, one * 3);
  EXPECT_EQ(history().current_step, 2);
}

// A registry that knows one media file; restores and stream resolves are
// recorded.
struct Fake_Registry {
  // The lambdas below capture nothing, so they reach this object through the services' user
  // pointer.
  std::string path = "/media/clip one.mov";
  std::vector<History_Media> restored;
  std::vector<std::string> restored_paths;
  int resolves = 0;
};

TEST_F(History_Test, MediaEntriesAreCapturedAndHandedBackOnRestore) {
  Fake_Registry registry;
  Project_Services& sv = state->services;
  sv.user = &registry;  // the recorder's hooks are not needed here
  // The fixture's hooks would be called with the registry as their user pointer, so they are
  // cleared.
  sv.status_message = nullptr;
  sv.log_info = nullptr;
  sv.audio_recording_stop = nullptr;
  sv.media_entry = [](void* u, Asset_Hash hash, History_Media* out) {
    auto* r = (Fake_Registry*)u;
    if (hash != 0x1111) return false;
    // Lends a pointer into the registry's own string, which the test changes later; the history
    // has to copy the text during the checkpoint.
    out->path = r->path.data();
    out->path_length = (int64_t)r->path.size();
    out->sequence = {1, 24, 4, 25};
    out->proxy_role = Proxy_Role::source;
    out->proxy = 0x2222;
    out->use_proxy = true;
    return true;
  };
  sv.media_restore = [](void* u, const History_Media* e) {
    auto* r = (Fake_Registry*)u;
    r->restored.push_back(*e);
    // Copies the text during the call; the path pointer kept in restored is not read afterwards.
    r->restored_paths.emplace_back(e->path, (size_t)e->path_length);
  };
  sv.clips_resolve_stream_ids = [](void* u) { ((Fake_Registry*)u)->resolves++; };

  Project_Document* d = &state->document;
  d->active_media[d->active_media_count++] = {0x1111, 0};
  d->active_media[d->active_media_count++] = {0x9999, 0};  // unknown to the registry
  checkpoint("Media added");
  // The second checkpoint sees this path, while the undo goes back to the first one, which must
  // still hold the old path.
  registry.path = "changed after the checkpoint";
  checkpoint("Later");
  history_undo(state);

  // An entry is handed back even for the hash the registry refused, then with an empty path and no
  // proxy role.
  ASSERT_EQ(registry.restored.size(), 2u);
  EXPECT_EQ(registry.restored_paths[0], "/media/clip one.mov") << "the snapshot owns its copy of the path";
  EXPECT_EQ(registry.restored[0].hash, 0x1111u);
  EXPECT_EQ(registry.restored[0].sequence.frame_count, 24);
  EXPECT_EQ(registry.restored[0].proxy_role, Proxy_Role::source);
  EXPECT_EQ(registry.restored[0].proxy, 0x2222u);
  EXPECT_TRUE(registry.restored[0].use_proxy);
  EXPECT_EQ(registry.restored[1].hash, 0x9999u);
  EXPECT_EQ(registry.restored_paths[1], "");
  EXPECT_EQ(registry.restored[1].proxy_role, Proxy_Role::none);
  // Once for the whole restore, not once per media entry.
  EXPECT_EQ(registry.resolves, 1);
}

TEST_F(History_Test, UndoLeavesNoKeyframeOrTextMemoryBehind) {
  // Leak Sanitizer checks this test: every copy made on restore is owned by
  // the document and freed when it is replaced again.
  Clip* c = media_init_text_clip(doc, video(), 0, 0.5f, 0.5f);
  ASSERT_TRUE(clip_text_set(doc, c, "first"));
  Effect* e = effect_get(doc, c->effects[0]);
  float v[4] = {1, 2, 3, 4};
  // Passing true stores a step here, while the text is still "first"; the checkpoint below stores
  // the longer one.
  keyframe_add_to_field(doc, e, 0, SEC, true, Keyframe_Preset::linear, v);
  ASSERT_TRUE(clip_text_set(doc, c, "second, longer"));
  checkpoint("Text changed");
  // A round goes from "second, longer" to "first", to the empty project and back the same way, so
  // texts and keyframes are replaced or removed at its stops.
  for (int i = 0; i < 5; i++) {
    history_undo(state);
    history_undo(state);
    history_redo(state);
    history_redo(state);
  }
  EXPECT_EQ(clip_text_get(doc, clip_get(doc, c->handle)), "second, longer");
}

}  // namespace
