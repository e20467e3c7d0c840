// Clipboard buffers: copy and paste of clips and keyframes, the CBOR payload
// and what a hostile one does, the system pasteboard between two processes,
// and the frame's pasteboard and autosave steps.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "lib/hash/hash.h"
#include "lib/platform/main_loop.h"
#include "lib/platform/pasteboard.h"
#include "lib/platform/requests.h"
#include "src/dynamic/clipboard/clipboard.h"
#include "src/dynamic/effects/effect_cbor.h"
#include "src/dynamic/effects/effect_clipboard.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/timeline/time_index.h"
#include "tests/core_harness.h"
#include "tests/test_files.h"
#include "tests/timeline_fixture.h"
#include "tests/x11_clipboard_manager.h"

// Takes clips, keyframes and effects through the clipboard: from a document into a numbered
// buffer, from there to CBOR bytes and back, and by paste into a document again. Clipboard_Test
// gives each test a fresh Clipboard_State on the fixture's document, with a Registry answering its
// service calls so that a test can read what was asked for. Buffer 0 is exchanged with other
// programs through the pasteboard, while buffers 1 to 5 belong to the project. The X11 tests need
// a display; one starts this same binary as a second editor and keeps in step with it through
// marker files.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- fixture

struct Registry {
  // Answers asset_path; a hash that is missing here counts as an unknown asset, which a paste then
  // hands to asset_load.
  std::map<Asset_Hash, std::string> paths;
  // Paths given to asset_load in call order. Nothing is really loaded, so files can be empty or
  // hold junk.
  std::vector<std::string> loads;
  std::vector<std::string> log;
};

// The callbacks capture nothing and get the registry back through the user pointer, so r has to
// live as long as cb may call its services.
void install_registry(Clipboard_State* cb, Registry* r) {
  cb->services.user = r;
  cb->services.asset_path = [](void* u, Asset_Hash h, std::string* path) {
    auto& m = ((Registry*)u)->paths;
    auto it = m.find(h);
    if (it == m.end()) return false;
    *path = it->second;
    return true;
  };
  cb->services.asset_load = [](void* u, const std::string& path) { ((Registry*)u)->loads.push_back(path); };
  cb->services.log_warning = [](void* u, const char* line) { ((Registry*)u)->log.push_back(line); };
}

// The sample timeline: a video clip with an animated transform and a fade,
// linked and synced to an audio clip, and a text clip on a second track.
struct Sample {
  // Kept as handles, so that a test looks a clip up in the document again each time it needs it.
  Clip_Handle video, audio, text;
};

// Fills a slot directly instead of going through the editing commands. With speed 1 the source
// span is as long as the span on the track, and begin lets the source in-point differ from the
// timeline start.
Clip* add_clip(Timeline_Document* doc, Track_Handle track, Clip_Type type, int64_t start, int64_t length,
               int64_t begin = 0) {
  Clip* c = clip_take_slot(doc, type);
  c->track = track;
  c->timeline_start = start;
  c->track_begin_ts = begin;
  c->track_end_ts = begin + length;
  c->speed = 1;
  // Raised by hand, since the fields above were written without an edit function that would mark
  // the timeline as changed.
  doc->timeline_revision++;
  return c;
}

// Expects at least one video and one audio track and makes the second video track itself if
// needed. It also registers both asset paths, because a copy looks them up by hash.
Sample build_sample(Timeline_Document* doc, Registry* registry) {
  if (doc->video_track_count < 2) track_create(doc, true);
  Asset_Hash media = hash_fnv1a64("/media/interview.mov");
  Asset_Hash font = hash_fnv1a64("/fonts/Inter.ttf");
  registry->paths[media] = "/media/interview.mov";
  registry->paths[font] = "/fonts/Inter.ttf";
  Clip* v = add_clip(doc, doc->video_tracks[0], Clip_Type::video, 10 * SEC, 4 * SEC, 2 * SEC);
  v->src = media;
  v->time_base_num = 1;
  v->time_base_den = 90000;
  Clip* a = add_clip(doc, doc->audio_tracks[0], Clip_Type::audio, 10 * SEC, 4 * SEC, 2 * SEC);
  a->src = media;
  a->stream_index = 1;
  // The link is stored on both sides, so a paste has to rewrite next on the video and prev on the
  // audio to the new handles.
  v->next = a->handle;
  a->prev = v->handle;
  // Zero means no group; the paste tests check that the value 3 does not turn up again in the
  // copies.
  v->sync_group = a->sync_group = 3;
  a->sync_clock_offset_ns = -1500;
  Effect_Variant transform = effect_schema(effect_transform)->defaults;
  Effect_Add_Result r = effect_add(doc, v, transform, false);
  Effect* e = effect_get(doc, r.handle);
  e->channels[4].enabled = true;
  // Keyframe times are source times. The clip shows source 2 s to 6 s, so these two lie at its
  // first moment and one second into it.
  keyframe_channel_add(doc, &e->channels[4], 2 * SEC, Keyframe_Preset::linear, 0.25f);
  keyframe_channel_add(doc, &e->channels[4], 3 * SEC, Keyframe_Preset::ease_in, 0.75f);
  transition_add(doc, v, Transition_Kind::fade_in, SEC / 2, false);
  Clip* t = add_clip(doc, doc->video_tracks[1], Clip_Type::text, 12 * SEC, 2 * SEC);
  t->src = font;
  t->text_align = 2;
  t->content_type = Text_Content_Type::timer;
  t->timer_fraction = Timer_Fraction::two_digits;
  // Negative on purpose, so a payload that lost the sign of a time would show up in the round
  // trip.
  t->timer_start_ns = -5 * SEC;
  // The text has 12 characters but 14 bytes in UTF-8, so a length counted in characters would cut
  // it short.
  clip_text_set(doc, t, "Grüße, world");
  return {v->handle, a->handle, t->handle};
}

// Polls every 5 ms, 200 times for each second, so the default makes 4000 tries. Time spent inside
// done is not counted, which lets the real wait run longer when done pumps an event loop.
bool wait_for(const std::function<bool()>& done, int seconds = 20) {
  for (int i = 0; i < seconds * 200; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void select_all(Timeline_Document* doc) {
  // Slots start at 1, as handle 0 stands for no clip, and freed slots below the highest index have
  // to be skipped.
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i)) clip_select(doc, &doc->clips.records[i]);
  }
}

std::vector<uint8_t> encode_bytes(const Clipboard_Buffer* b, std::string_view base = "") {
  Arena arena = {};
  arena_init(&arena, size_t(1) << 30, size_t(1) << 20);
  Cbor_Value v;
  std::vector<uint8_t> out;
  // The tree lives in the arena, so its bytes are written to out before the arena goes. These are
  // EXPECT and not ASSERT because ASSERT can only be used in a function that returns void.
  EXPECT_TRUE(clipboard_buffer_encode(b, base, &arena, &v));
  EXPECT_TRUE(cbor_encode(v, &out));
  arena_destroy(&arena);
  return out;
}

// A hand-made payload tree in its own arena.
struct Tree {
  // Values built by the helpers below live in this arena, so a payload may be used only while its
  // Tree exists.
  Arena arena = {};
  Tree() { arena_init(&arena, size_t(1) << 30, size_t(1) << 20); }
  ~Tree() { arena_destroy(&arena); }
  Cbor_Value map(std::initializer_list<std::pair<const char*, Cbor_Value>> entries) {
    std::vector<Cbor_Entry> e;
    for (auto& [k, v] : entries) e.push_back(cbor_entry(k, v, &arena));
    return cbor_map(e.data(), (int64_t)e.size(), &arena);
  }
  Cbor_Value array(const std::vector<Cbor_Value>& items) {
    return cbor_array(items.data(), (int64_t)items.size(), &arena);
  }
  Cbor_Value text(const char* s) { return cbor_string(s, &arena); }
  std::vector<uint8_t> bytes(const Cbor_Value& v) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(cbor_encode(v, &out));
    return out;
  }
};

class Clipboard_Test : public Timeline_Test {
 protected:
  // The base comes first because the clipboard state is bound to its document. project_saved
  // points at the fixture's own flag, which lets a test see a copy mark the project as modified.
  void SetUp() override {
    Timeline_Test::SetUp();
    cb = std::make_unique<Clipboard_State>();
    clipboard_state_init(cb.get(), doc);
    install_registry(cb.get(), &registry);
    cb->project_saved = &saved;
  }
  void TearDown() override {
    // Ended while the document it was bound to still exists, the reverse of SetUp.
    clipboard_state_fini(cb.get());
    Timeline_Test::TearDown();
  }
  Clipboard_Buffer* buffer(int64_t i) { return &cb->buffers[i]; }
  std::vector<const Clip*> clips_on(Track_Handle track) {
    std::vector<const Clip*> out;
    for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
      if (fixed_slot_map_is_live(&doc->clips, i) && doc->clips.records[i].track == track) {
        out.push_back(&doc->clips.records[i]);
      }
    }
    // Slot order need not be time order, so the clips are sorted by start. The tests lean on this:
    // after a paste behind everything else, back() is the clip just pasted. The list is a snapshot
    // and is taken again after each paste.
    std::sort(out.begin(), out.end(), [](const Clip* a, const Clip* b) { return a->timeline_start < b->timeline_start; });
    return out;
  }
  // Decodes bytes into buffer `i` as the pasteboard check does.
  Clipboard_Bytes_Result decode_into(int64_t i, const std::vector<uint8_t>& bytes) {
    // The error text is dropped, as the tests judge a decode by its result code and by what the
    // buffer holds.
    std::string error;
    return clipboard_decode_bytes(bytes.data(), bytes.size(), buffer(i), &error);
  }

  std::unique_ptr<Clipboard_State> cb;
  Registry registry;
  // Starts as true, so a false value can only come from a copy that marked the project.
  bool saved = true;
};

}  // namespace

// ---------------------------------------------------------------- buffers and copy

// Each kind of copy fills its buffer with one kind of content, replacing
// what the buffer held; clearing frees everything.
TEST_F(Clipboard_Test, BufferKinds) {
  Sample s = build_sample(doc, &registry);
  clip_select(doc, clip_get(doc, s.video));
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 2));
  EXPECT_EQ(buffer(2)->kind, Clipboard_Kind::clips);
  // The video clip is linked to the audio clip, yet only the selected one is taken: a link does
  // not widen the copy.
  EXPECT_EQ(buffer(2)->clip_count, 1);
  EXPECT_EQ(buffer(2)->asset_count, 1) << "the clip's media with its path";
  EXPECT_EQ(rec.status.back(), "1 clip(s) copied");

  Effect* e = effect_get(doc, clip_get(doc, s.video)->effects[0]);
  // Channel 4 has two keyframes and just the second is selected, which is why one is copied below.
  e->channels[4].keyframes.data[1].selected = true;
  clipboard_copy_keyframes(cb.get(), {s.video}, 2);
  EXPECT_EQ(buffer(2)->kind, Clipboard_Kind::keyframes);
  EXPECT_EQ(buffer(2)->clip_count, 0);
  EXPECT_EQ(buffer(2)->keyframe_count, 1);
  EXPECT_EQ(rec.status.back(), "1 keyframe(s) copied");

  Effect_Handle chosen[] = {e->handle};
  effects_copy_to_clipboard(doc, clip_get(doc, s.video), chosen, 1, buffer(2), 2, Clipboard_Kind::effect_parameters);
  EXPECT_EQ(buffer(2)->kind, Clipboard_Kind::effect_parameters);
  EXPECT_EQ(buffer(2)->keyframe_count, 0);
  EXPECT_EQ(buffer(2)->effect_count, 1);

  clipboard_clear(buffer(2));
  EXPECT_EQ(buffer(2)->kind, Clipboard_Kind::none);
  // Counts are not negative, so a sum of zero means that each of them is zero.
  EXPECT_EQ(buffer(2)->effect_count + buffer(2)->clip_count + buffer(2)->asset_count, 0);
}

// Buffers 1 to 5 live in the project file, so a copy into them modifies the
// project; buffer 0 does not.
TEST_F(Clipboard_Test, CopiesIntoNumberedBuffersModifyTheProject) {
  Sample s = build_sample(doc, &registry);
  clip_select(doc, clip_get(doc, s.text));
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 0));
  EXPECT_TRUE(saved);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 4));
  EXPECT_FALSE(saved);
}

TEST_F(Clipboard_Test, CopyWithNothingSelectedChangesNothing) {
  Sample s = build_sample(doc, &registry);
  clip_select(doc, clip_get(doc, s.video));
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 1));
  clip_selection_clear(doc);
  // Emptied here so that the list, still empty after the refused copy, proves that no message was
  // shown.
  rec.status.clear();
  EXPECT_FALSE(clipboard_copy_clips(cb.get(), 1));
  EXPECT_EQ(buffer(1)->clip_count, 1) << "the earlier copy stays";
  EXPECT_TRUE(rec.status.empty());
  clipboard_copy_keyframes(cb.get(), {s.video}, 1);
  EXPECT_EQ(buffer(1)->kind, Clipboard_Kind::clips) << "no selected keyframe: nothing copied";
  // The buffers run from 0 to 5, so these are the first indices past either end.
  EXPECT_FALSE(clipboard_copy_clips(cb.get(), 6));
  EXPECT_FALSE(clipboard_copy_clips(cb.get(), -1));
}

// A copy takes up to 1,024 selected keyframes; one more is refused whole
// with the limit, and the buffer keeps what it held.
TEST_F(Clipboard_Test, KeyframeCopyStopsAt1024) {
  // The last count that fits and the first that does not. Both rounds work in one document, so the
  // second still sees the clips of the first.
  for (int64_t selected : {1024, 1025}) {
    SCOPED_TRACE(selected);
    // Long enough that the last keyframe, at 1024 s in the second round, still lies inside the
    // clip.
    Clip* c = add(video_track(), 0, 2000 * SEC);
    effect_add(doc, c, effect_schema(effect_exposure)->defaults, false);
    Keyframe_Channel* ch = &effect_get(doc, c->effects[0])->channels[0];
    ch->enabled = true;
    for (int64_t i = 0; i < selected; i++) {
      int64_t at = keyframe_channel_add(doc, ch, i * SEC, Keyframe_Preset::linear, (float)i);
      // The new keyframe is reached through the index that the add returned, not through a pointer
      // kept from an earlier add, since the array grows in this loop.
      ch->keyframes.data[at].selected = true;
    }
    clipboard_clear(buffer(1));
    // Gives the buffer clips to hold, so a refused keyframe copy has something to leave alone and
    // an accepted one something to replace.
    Clip* earlier = add(video_track(), 3000 * SEC, SEC);
    clip_select(doc, earlier);
    ASSERT_TRUE(clipboard_copy_clips(cb.get(), 1));
    // clip_select adds to the selection, so the second round also copies the clip selected in the
    // first. The count is therefore read and not fixed at one.
    int64_t clips = buffer(1)->clip_count;
    rec.status.clear();
    bool copied = clipboard_copy_keyframes(cb.get(), {c->handle}, 1);
    ASSERT_FALSE(rec.status.empty());
    if (selected <= CLIPBOARD_MAX_KEYFRAMES) {
      EXPECT_TRUE(copied);
      ASSERT_EQ(buffer(1)->keyframe_count, 1024);
      // Keyframe i sits at i seconds with the value i, and the earliest, at 0 s, is the origin.
      // The last entry therefore shows that order, times and values all held.
      EXPECT_EQ(buffer(1)->keyframes[1023].time_offset, 1023 * SEC);
      EXPECT_EQ(buffer(1)->keyframes[1023].value, 1023);
      EXPECT_EQ(rec.status.back(), "1024 keyframe(s) copied");
    } else {
      EXPECT_FALSE(copied);
      EXPECT_EQ(buffer(1)->kind, Clipboard_Kind::clips) << "the earlier copy stays";
      EXPECT_EQ(buffer(1)->clip_count, clips);
      EXPECT_EQ(buffer(1)->keyframe_count, 0);
      EXPECT_EQ(rec.status.back(), "Clipboard limit reached (1024 keyframes), nothing copied");
    }
  }
}

// Ordinals count from the first copied clip, times from the earliest
// keyframe; two effects of one kind are told apart; a reversed clip's
// keyframe at its source in-point lies at its end.
TEST_F(Clipboard_Test, KeyframeCopyOrdinalsAndTimes) {
  Clip* a = add(video_track(), 10 * SEC, 4 * SEC, 0);
  Clip* b = add(video_track(), 20 * SEC, 4 * SEC, 1 * SEC);
  b->reversed = true;
  Effect_Variant ex = effect_schema(effect_exposure)->defaults;
  effect_add(doc, a, ex, false);
  // The same effect twice on one clip: kind alone cannot tell them apart, so the copy also stores
  // which one of its kind a keyframe came from. The keyframe goes on the second, giving ordinal 1.
  effect_add(doc, a, ex, false);
  effect_add(doc, b, ex, false);
  Effect* a2 = effect_get(doc, a->effects[1]);
  Effect* b1 = effect_get(doc, b->effects[0]);
  a2->channels[0].enabled = b1->channels[0].enabled = true;
  keyframe_channel_add(doc, &a2->channels[0], 3 * SEC, Keyframe_Preset::linear, 1);
  keyframe_channel_add(doc, &b1->channels[0], 1 * SEC, Keyframe_Preset::linear, 2);
  a2->channels[0].keyframes.data[0].selected = true;
  b1->channels[0].keyframes.data[0].selected = true;
  // Passed first in the list although it has no keyframe, to show that a clip which gives nothing
  // takes no ordinal.
  Clip* unused = add(video_track(), 40 * SEC, SEC);
  clipboard_copy_keyframes(cb.get(), {unused->handle, a->handle, b->handle}, 3);
  ASSERT_EQ(buffer(3)->keyframe_count, 2);
  const Clipboard_Keyframe& ka = buffer(3)->keyframes[0];
  const Clipboard_Keyframe& kb = buffer(3)->keyframes[1];
  EXPECT_EQ(ka.effect_kind, effect_exposure - 1);
  EXPECT_EQ(ka.effect_ordinal, 1);
  EXPECT_EQ(kb.effect_ordinal, 0);
  EXPECT_EQ(ka.clip_ordinal, 0) << "counted from the first clip that gave a keyframe";
  EXPECT_EQ(kb.clip_ordinal, 1);
  EXPECT_EQ(ka.time_offset, 0);
  // The keyframe on a lies at 10 + 3 = 13 s on the timeline and is the origin. The one on b is at
  // its source in-point, which plays last when reversed, so it lies at 24 s and the offset is 11
  // s. Played forwards it would be 20 s and 7 s.
  EXPECT_EQ(kb.time_offset, 24 * SEC - 13 * SEC) << "reversed: source in-point at the clip's end";
}

// A range copy takes the part of each clip inside the range, source points
// moved by the same amount.
TEST_F(Clipboard_Test, RangeCopyTakesThePartInside) {
  add(video_track(), 4 * SEC, 6 * SEC, 100 * SEC);
  add(video_track(), 20 * SEC, 2 * SEC);
  // The first clip runs from 4 s to 10 s and starts at source 100 s. The range starts 1 s into it
  // and is 2 s long, so source 101 s to 103 s is taken; the clip at 20 s lies outside.
  doc->selected_ranges[0] = {video_track(), 5 * SEC, 7 * SEC, 0};
  doc->selected_range_count = 1;
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 1));
  ASSERT_EQ(buffer(1)->clip_count, 1);
  const Clipboard_Clip& c = buffer(1)->clips[0];
  EXPECT_EQ(c.timeline_offset, 0);
  EXPECT_EQ(c.track_begin_ts, 101 * SEC);
  EXPECT_EQ(c.track_end_ts, 103 * SEC);
  EXPECT_EQ(rec.status.back(), "1 range(s) copied");
  // This range falls into the gap between the two clips, which end at 10 s and start at 20 s.
  // Unlike a copy with nothing selected, a range that finds nothing does empty the buffer.
  doc->selected_ranges[0] = {video_track(), 14 * SEC, 16 * SEC, 0};
  EXPECT_FALSE(clipboard_copy_clips(cb.get(), 1));
  EXPECT_EQ(buffer(1)->clip_count, 0) << "emptied even though nothing was found";
}

// ---------------------------------------------------------------- paste

TEST_F(Clipboard_Test, PasteLandsAtThePlayheadAndMovesItToTheEnd) {
  add(video_track(), 10 * SEC, SEC);
  add(video_track(), 12 * SEC, 2 * SEC);
  add(video_track(), 15 * SEC, 3 * SEC);
  select_all(doc);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 0));
  // The copied clips lie 0, 2 and 5 s after the earliest one, so they land at 60, 62 and 65 s. The
  // last is 3 s long, which puts the playhead at 68 s.
  doc->playhead.store(60 * SEC);
  ASSERT_TRUE(clipboard_paste_clips(cb.get(), 0, 0, 0, "Clip(s) pasted"));
  std::vector<const Clip*> on = clips_on(video_track());
  ASSERT_EQ(on.size(), 6u);
  EXPECT_EQ(on[3]->timeline_start, 60 * SEC);
  EXPECT_EQ(on[4]->timeline_start, 62 * SEC);
  EXPECT_EQ(on[5]->timeline_start, 65 * SEC);
  EXPECT_EQ(doc->playhead.load(), 68 * SEC);
  // Three clips make one checkpoint, so a single undo takes the whole paste back.
  EXPECT_EQ(rec.checkpoints, std::vector<std::string>{"Clip(s) pasted"});
  EXPECT_EQ(rec.status.back(), "3 clip(s) pasted");
  clipboard_clear(buffer(0));
  EXPECT_FALSE(clipboard_paste_clips(cb.get(), 0, 0, 0, "Clip(s) pasted"));
  EXPECT_EQ(rec.checkpoints.size(), 1u) << "an empty buffer stores no step";
}

// Tracks are taken relative to the track cursor; missing tracks are made,
// locked tracks skip their clips.
TEST_F(Clipboard_Test, PasteFollowsTheTrackCursor) {
  for (int i = 0; i < 4; i++) track_create(doc, true);  // video tracks 0..4
  add(doc->video_tracks[3], 0, SEC);
  add(doc->video_tracks[4], 0, SEC);
  select_all(doc);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 1));
  clip_selection_clear(doc);
  doc->playhead.store(10 * SEC);
  // The third argument is the video track cursor. The clips came from tracks 3 and 4 and keep
  // their distance from the lowest, so cursor 1 places them on tracks 1 and 2.
  ASSERT_TRUE(clipboard_paste_clips(cb.get(), 1, 1, 0, "Clip(s) pasted"));
  EXPECT_EQ(clips_on(doc->video_tracks[1]).size(), 1u);
  EXPECT_EQ(clips_on(doc->video_tracks[2]).size(), 1u);
  // Cursor 4 needs tracks 4 and 5. Five tracks exist, so only the last has to be made.
  ASSERT_TRUE(clipboard_paste_clips(cb.get(), 1, 4, 0, "Clip(s) pasted"));
  ASSERT_EQ(doc->video_track_count, 6) << "one new track for the second clip";
  EXPECT_EQ(clips_on(doc->video_tracks[5]).size(), 1u);
  track_get(doc, doc->video_tracks[1])->flags |= track_locked;
  // A time with no clips on these tracks, so the lock is the only thing that can keep a clip out.
  doc->playhead.store(30 * SEC);
  rec.status.clear();
  ASSERT_TRUE(clipboard_paste_clips(cb.get(), 1, 1, 0, "Clip(s) pasted"));
  EXPECT_EQ(clips_on(doc->video_tracks[1]).size(), 1u) << "locked: skipped";
  EXPECT_EQ(clips_on(doc->video_tracks[2]).size(), 2u);
  EXPECT_EQ(rec.status.back(), "1 clip(s) pasted");
}

// Clips that shared a sync group share a new one in each paste; links stay
// only between clips pasted together.
TEST_F(Clipboard_Test, PasteKeepsLinksAndSyncGroupsInsideThePaste) {
  Sample s = build_sample(doc, &registry);
  select_all(doc);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 0));
  uint32_t groups[2];
  for (int round = 0; round < 2; round++) {
    // Pastes land at 100 s and then 150 s, each behind all clips so far, so back() below gives the
    // clip of this round on every track.
    doc->playhead.store((100 + 50 * round) * SEC);
    ASSERT_TRUE(clipboard_paste_clips(cb.get(), 0, 0, 0, "Clip(s) pasted"));
    const Clip* v = clips_on(video_track()).back();
    const Clip* a = clips_on(audio_track()).back();
    const Clip* t = clips_on(doc->video_tracks[1]).back();
    // Compared with the new audio clip: a link copied as it stood would still point at the
    // original, which is alive and would go unnoticed.
    EXPECT_EQ(v->next, a->handle);
    EXPECT_EQ(a->prev, v->handle);
    EXPECT_NE(v->sync_group, 3);
    EXPECT_EQ(v->sync_group, a->sync_group);
    EXPECT_EQ(t->sync_group, 0) << "no group stays no group";
    groups[round] = (uint32_t)v->sync_group;
  }
  EXPECT_NE(groups[0], groups[1]);

  clip_selection_clear(doc);
  clip_select(doc, clip_get(doc, s.audio));
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 0));
  doc->playhead.store(300 * SEC);
  ASSERT_TRUE(clipboard_paste_clips(cb.get(), 0, 0, 0, "Clip(s) pasted"));
  const Clip* alone = clips_on(audio_track()).back();
  // The original video clip is still in the document, so the old handle would look valid. The link
  // has to become 0 because the partner is not part of this paste.
  EXPECT_EQ(alone->prev, 0u) << "its partner was not pasted";
}

// Group 0 stays 0 and uses up no number. Group 5 takes 8 and group 2 takes 9; seeing 5 again finds
// its entry and gives 8 without touching the counter, which ends at 10, the next free number.
TEST(Clipboard_Sync_Groups, RemapTable) {
  std::unordered_map<uint32_t, uint32_t> table;
  uint32_t counter = 8;
  EXPECT_EQ(sync_group_remap(&table, &counter, 0), 0u);
  EXPECT_EQ(sync_group_remap(&table, &counter, 5), 8u);
  EXPECT_EQ(sync_group_remap(&table, &counter, 2), 9u);
  EXPECT_EQ(sync_group_remap(&table, &counter, 5), 8u);
  EXPECT_EQ(counter, 10u);
}

// The pool limits stop a paste; what was placed stays, linked, in one step.
TEST_F(Clipboard_Test, PasteStopsAtThePoolLimit) {
  Sample s = build_sample(doc, &registry);
  (void)s;
  select_all(doc);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 0));
  // Uses up the pool until one slot is left, so the first of the three copied clips is placed and
  // the second finds no room.
  std::vector<Clip_Handle> filler;
  while (doc->clips.free_count > 1) filler.push_back(clip_take_slot(doc, Clip_Type::color)->handle);
  doc->playhead.store(100 * SEC);
  // Still true, because something was placed, and that part gets its one checkpoint.
  ASSERT_TRUE(clipboard_paste_clips(cb.get(), 0, 0, 0, "Clip(s) pasted"));
  EXPECT_EQ(rec.checkpoints.size(), 1u);
  EXPECT_EQ(rec.status.back(), "1 clip(s) pasted");
  // The limit message comes before the final count, so the whole list is searched and not just its
  // end.
  EXPECT_NE(std::find(rec.status.begin(), rec.status.end(), "Clip limit reached, paste stopped"), rec.status.end());
}

// ---------------------------------------------------------------- payload

// Copy, payload bytes, decode, paste: the same clips come out, and the
// decoded buffer encodes to the very same bytes.
TEST_F(Clipboard_Test, PayloadRoundTrip) {
  Sample s = build_sample(doc, &registry);
  select_all(doc);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 0));
  std::vector<uint8_t> bytes = encode_bytes(buffer(0));
  ASSERT_EQ(decode_into(5, bytes), Clipboard_Bytes_Result::ok);
  // Equal bytes show that decoding lost nothing the encoder writes, including fields that the
  // paste checks below do not compare.
  EXPECT_EQ(encode_bytes(buffer(5)), bytes);
  EXPECT_EQ(buffer(5)->clips[1].sync_clock_offset_ns, -1500) << "negative values survive";

  doc->playhead.store(100 * SEC);
  ASSERT_TRUE(clipboard_paste_clips(cb.get(), 5, 0, 0, "Clip(s) pasted"));
  auto check = [&](Clip_Handle original, const Clip* pasted) {
    const Clip* o = clip_get(doc, original);
    EXPECT_EQ(pasted->type, o->type);
    EXPECT_EQ(pasted->src, o->src);
    EXPECT_EQ(pasted->stream_index, o->stream_index);
    // The earliest copied clip started at 10 s and the playhead is at 100 s, so each clip moves by
    // 90 s; the text clip goes from 12 s to 102 s.
    EXPECT_EQ(pasted->timeline_start, o->timeline_start - 10 * SEC + 100 * SEC);
    EXPECT_EQ(pasted->track_begin_ts, o->track_begin_ts);
    EXPECT_EQ(pasted->track_end_ts, o->track_end_ts);
    EXPECT_EQ(pasted->time_base_den, o->time_base_den);
    EXPECT_EQ(pasted->sync_clock_offset_ns, o->sync_clock_offset_ns);
    EXPECT_EQ(clip_text_get(doc, pasted), clip_text_get(doc, o));
    EXPECT_EQ(pasted->timer_start_ns, o->timer_start_ns);
    EXPECT_EQ(pasted->timer_fraction, o->timer_fraction);
    EXPECT_EQ(pasted->text_align, o->text_align);
    ASSERT_EQ(pasted->effect_count, o->effect_count);
    for (int64_t k = 0; k < o->effect_count; k++) {
      const Effect* pe = effect_get(doc, pasted->effects[k]);
      const Effect* oe = effect_get(doc, o->effects[k]);
      ASSERT_TRUE(pe && oe);
      // A pasted clip must own its effects. With a shared handle, changing the copy would change
      // the original too.
      EXPECT_NE(pe->handle, oe->handle);
      EXPECT_EQ(pe->params.kind, oe->params.kind);
      for (int64_t ch = 0; ch < EFFECT_CHANNEL_COUNT; ch++) {
        const Keyframe_Array& pk = pe->channels[ch].keyframes;
        const Keyframe_Array& ok = oe->channels[ch].keyframes;
        ASSERT_EQ(pk.count, ok.count);
        // Filled arrays must have different addresses, which shows a deep copy. When both are
        // empty the sides become null and 1, so the check passes without comparing pointers that
        // mean nothing.
        EXPECT_NE(pk.count > 0 ? pk.data : nullptr, ok.count > 0 ? ok.data : (Keyframe*)1) << "own copies";
        for (int64_t i = 0; i < pk.count; i++) {
          EXPECT_EQ(pk.data[i].time_ns, ok.data[i].time_ns);
          EXPECT_EQ(pk.data[i].value, ok.data[i].value);
          EXPECT_EQ(pk.data[i].preset, ok.data[i].preset);
        }
      }
    }
    ASSERT_EQ(pasted->transition_count, o->transition_count);
    for (int64_t k = 0; k < o->transition_count; k++) {
      EXPECT_EQ(transition_get(doc, pasted->transitions[k])->kind, transition_get(doc, o->transitions[k])->kind);
      EXPECT_EQ(transition_get(doc, pasted->transitions[k])->duration_ns,
                transition_get(doc, o->transitions[k])->duration_ns);
    }
  };
  check(s.video, clips_on(video_track()).back());
  check(s.audio, clips_on(audio_track()).back());
  check(s.text, clips_on(doc->video_tracks[1]).back());
  EXPECT_EQ(clips_on(video_track()).back()->next, clips_on(audio_track()).back()->handle);
}

// The payload's keys in their fixed order.
TEST_F(Clipboard_Test, PayloadKeyOrder) {
  build_sample(doc, &registry);
  select_all(doc);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 0));
  Arena arena = {};
  arena_init(&arena, size_t(1) << 30, size_t(1) << 20);
  Cbor_Value v;
  // With /media as the base folder, the asset /media/interview.mov gets the relative path
  // interview.mov, checked at the end.
  ASSERT_TRUE(clipboard_buffer_encode(buffer(0), "/media", &arena, &v));
  // Lists the keys as they are stored, without sorting, since the order itself is under test.
  auto keys = [](const Cbor_Value& m) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < m.map.count; i++) out.emplace_back(cbor_value_to_text(m.map.entries[i].key));
    return out;
  };
  EXPECT_EQ(keys(v), (std::vector<std::string>{"schema_version", "kind", "assets", "clips", "keyframes", "effects"}));
  const Cbor_Value& clip = cbor_array_items(cbor_map_get(v, "clips"))[0];
  std::vector<std::string> clip_keys = keys(clip);
  // The count together with a key at the front, in the middle and at the back pins the layout: a
  // key added, removed or moved across one of these points fails here.
  ASSERT_EQ(clip_keys.size(), 31u);
  EXPECT_EQ(clip_keys.front(), "type");
  EXPECT_EQ(clip_keys[16], "text");
  EXPECT_EQ(clip_keys.back(), "transitions");
  const Cbor_Value& asset = cbor_array_items(cbor_map_get(v, "assets"))[0];
  EXPECT_EQ(keys(asset), (std::vector<std::string>{"hash", "path", "rel_path"}));
  EXPECT_EQ(cbor_value_to_text(cbor_map_get(asset, "rel_path")), "interview.mov");
  arena_destroy(&arena);
}

// The cases a reader must get right, on hand-made payloads.
TEST_F(Clipboard_Test, DecodeEdgeCases) {
  Tree t;
  // Builds the six top-level keys around the parts given, so each case varies only what it is
  // about.
  auto payload = [&](uint64_t schema, std::vector<Cbor_Value> clips, std::vector<Cbor_Value> keyframes = {},
                     std::vector<Cbor_Value> assets = {}) {
    return t.map({{"schema_version", cbor_u64(schema)},
                  {"kind", cbor_u64(1)},
                  {"assets", t.array(assets)},
                  {"clips", t.array(clips)},
                  {"keyframes", t.array(keyframes)},
                  {"effects", t.array({})}});
  };
  // speed as an integer reads 0, as a float 1
  std::vector<uint8_t> bytes =
      t.bytes(payload(5, {t.map({{"speed", cbor_u64(1)}}), t.map({{"speed", cbor_f32(1.0f)}})}));
  ASSERT_EQ(decode_into(1, bytes), Clipboard_Bytes_Result::ok);
  // A number of the wrong CBOR type is not converted. The field falls back to 0 while the rest of
  // the payload is still read.
  EXPECT_EQ(buffer(1)->clips[0].speed, 0.0f);
  EXPECT_EQ(buffer(1)->clips[1].speed, 1.0f);

  // 300 clip maps give 256 clips; 40 effects in one clip give 32
  std::vector<Cbor_Value> effects;
  for (int i = 0; i < 40; i++) effects.push_back(t.map({{"variant_type", t.text("Exposure")}}));
  std::vector<Cbor_Value> clips(300, t.map({{"type", cbor_u64(0)}}));
  clips[0] = t.map({{"effects", t.array(effects)}});
  ASSERT_EQ(decode_into(1, t.bytes(payload(5, clips))), Clipboard_Bytes_Result::ok);
  // Entries over a limit are dropped and the decode still succeeds: 44 of the 300 clips and 8 of
  // the 40 effects are left out.
  EXPECT_EQ(buffer(1)->clip_count, 256);
  EXPECT_EQ(buffer(1)->clips[0].effect_count, 32);

  // a keyframe naming no effect is dropped, the others kept
  auto keyframe = [&](const char* kind) {
    return t.map({{"variant_type", t.text(kind)}, {"time_offset", cbor_i64(-7)}, {"value", cbor_f32(2.5f)}});
  };
  Cbor_Value wild = t.map({{"variant_type", t.text("Exposure")}, {"field_idx", cbor_u64(16)}});
  ASSERT_EQ(decode_into(1, t.bytes(payload(5, {}, {keyframe("Exposure"), keyframe("Warp Drive"), wild, keyframe("Hue")}))),
            Clipboard_Bytes_Result::ok);
  ASSERT_EQ(buffer(1)->keyframe_count, 2) << "unknown kinds and impossible fields are dropped";
  EXPECT_EQ(buffer(1)->keyframes[0].time_offset, -7);
  // Two of the four keyframes are dropped, and the survivors close the gap in their old order, so
  // Hue moves from place 3 to index 1.
  EXPECT_EQ(buffer(1)->keyframes[1].effect_kind, effect_hue - 1);

  // schema 6, a text schema or no schema: refused, the buffer keeps its content
  build_sample(doc, &registry);
  select_all(doc);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 2));
  int64_t before = buffer(2)->clip_count;
  Tree u;
  // The last two are valid CBOR but no maps, so they cannot carry a schema at all.
  Cbor_Value refused[] = {payload(6, {t.map({})}),
                          t.map({{"schema_version", t.text("5")}, {"clips", t.array({t.map({})})}}),
                          t.map({{"clips", t.array({t.map({})})}}), cbor_u64(5), t.array({})};
  for (Cbor_Value& v : refused) {
    EXPECT_FALSE(clipboard_buffer_decode(&v, buffer(2), "", &u.arena));
    EXPECT_EQ(buffer(2)->clip_count, before);
  }
  // Going through the byte decoder leaves the buffer with kind none, whereas the direct decode
  // above leaves it as it was.
  EXPECT_EQ(decode_into(1, t.bytes(refused[0])), Clipboard_Bytes_Result::unknown_schema);
  EXPECT_EQ(buffer(1)->kind, Clipboard_Kind::none);

  // schema 4 is upgraded: a combined kind split into its parts
  Cbor_Value old = t.map({{"schema_version", cbor_u64(4)},
                          {"kind", cbor_u64(3)},
                          {"effects", t.array({t.map({{"variant_type", t.text("Hue & Saturation")}})})}});
  // This payload has no clips, assets or keyframes keys; missing arrays read as empty and are no
  // reason to refuse it.
  ASSERT_EQ(decode_into(1, t.bytes(old)), Clipboard_Bytes_Result::ok);
  EXPECT_EQ(buffer(1)->kind, Clipboard_Kind::effects);
  ASSERT_GE(buffer(1)->effect_count, 2);
  EXPECT_EQ(buffer(1)->effects[0].params.kind, effect_hue);
}

// A relative path next to the base folder wins when the file is there; a
// stored hash is never trusted, clips follow the hash of the path.
TEST_F(Clipboard_Test, AssetsResolveAndRehash) {
  Temp_Folder folder;
  fs::create_directories(folder.path + "/project/media");
  std::ofstream(folder.path + "/project/media/clip.mov") << "x";
  // Both files exist, so finding the one under the project folder shows that the relative path is
  // preferred, not that the other was missing. The relative path is also written with a backslash,
  // which has to work as a folder separator here.
  std::ofstream(folder.path + "/elsewhere.mov") << "y";
  Tree t;
  // A made-up value that matches neither path. Asset and clip both carry it, so the clip can be
  // followed to the new hash.
  Asset_Hash stored = 1234;
  Cbor_Value payload = t.map(
      {{"schema_version", cbor_u64(5)},
       {"kind", cbor_u64(1)},
       {"assets", t.array({t.map({{"hash", cbor_u64(stored)},
                                  {"path", t.text((folder.path + "/elsewhere.mov").c_str())},
                                  {"rel_path", t.text("media\\clip.mov")}})})},
       {"clips", t.array({t.map({{"src", cbor_u64(stored)}, {"track_end_ts", cbor_u64(SEC)}})})}});
  // Decoded directly, because this call takes the base folder. The remap that gives assets and
  // clips their path hashes is therefore run by hand before the buffer is checked.
  ASSERT_TRUE(clipboard_buffer_decode(&payload, buffer(1), folder.path + "/project", &t.arena));
  std::unordered_map<Asset_Hash, Asset_Hash> remap;
  clipboard_buffer_remap_assets(buffer(1), &remap, &cb->services);
  ASSERT_EQ(buffer(1)->asset_count, 1);
  std::string path = buffer(1)->assets[0].path;
  EXPECT_EQ(path, folder.path + "/project/media/clip.mov");
  EXPECT_EQ(buffer(1)->assets[0].hash, hash_fnv1a64(path));
  EXPECT_EQ(buffer(1)->clips[0].src, hash_fnv1a64(path));
  // pasting loads the unknown file, but nothing that is not a regular file
  doc->playhead.store(0);
  ASSERT_TRUE(clipboard_paste_clips(cb.get(), 1, 0, 0, "Clip(s) pasted"));
  // Nothing was put into the registry in this test, so the asset is unknown and the paste asks for
  // it once.
  EXPECT_EQ(registry.loads, std::vector<std::string>{path});
  // The buffer owns the path as malloc memory, so it is released with free and its replacement
  // made with strdup, for the buffer to release later in the same way.
  std::free(buffer(1)->assets[0].path);
  // It exists but is a character device that can be read without end, so a plain check for
  // existence would not be enough to keep it from asset_load.
  buffer(1)->assets[0].path = strdup("/dev/zero");
  registry.loads.clear();
  ASSERT_TRUE(clipboard_paste_clips(cb.get(), 1, 0, 0, "Clip(s) pasted"));
  EXPECT_TRUE(registry.loads.empty());
}

// A payload whose assets name one stored hash twice, for two files, and one
// without a hash: what is read encodes to bytes that read back to the same
// bytes, references follow the first asset of a hash, and a clip without a
// font keeps none.
TEST_F(Clipboard_Test, PayloadWithRepeatedAssetHashesReencodesStably) {
  Tree t;
  Asset_Hash stored = 0x2cd698aef254d39aull;
  Cbor_Value payload = t.map(
      {{"schema_version", cbor_u64(5)},
       {"kind", cbor_u64(1)},
       {"assets", t.array({t.map({{"hash", cbor_u64(stored)}, {"path", t.text("/media/interview.mov")}}),
                           t.map({{"hash", cbor_u64(stored)}, {"path", t.text("/fonts/Inter.ttf")}}),
                           t.map({{"path", t.text("/media/b-roll.mov")}})})},
       {"clips", t.array({t.map({{"src", cbor_u64(stored)}, {"font_src", cbor_u64(0)}, {"track_end_ts", cbor_u64(SEC)}})})}});
  ASSERT_EQ(decode_into(1, t.bytes(payload)), Clipboard_Bytes_Result::ok);
  EXPECT_EQ(buffer(1)->clips[0].src, hash_fnv1a64("/media/interview.mov"));
  // One asset in the payload has no hash. A clip whose font is 0 must not be matched with it,
  // since 0 on a clip means that there is no font.
  EXPECT_EQ(buffer(1)->clips[0].font_src, 0u);
  for (int64_t i = 0; i < buffer(1)->asset_count; i++) {
    // Holds for the asset that came without a hash too: each one is given the hash of its own
    // path, which also tells the two that shared a value apart.
    EXPECT_EQ(buffer(1)->assets[i].hash, hash_fnv1a64(buffer(1)->assets[i].path)) << i;
  }
  // The first encoding already differs from the hand-made payload, as its hashes were replaced.
  // Stability is therefore judged between the first and second encoding, not against the input.
  std::vector<uint8_t> first = encode_bytes(buffer(1));
  ASSERT_EQ(decode_into(1, first), Clipboard_Bytes_Result::ok);
  std::vector<uint8_t> second = encode_bytes(buffer(1));
  EXPECT_EQ(second, first);
}

// Hostile bytes: every prefix of a real payload, wrong types everywhere,
// huge length claims and counts, out-of-range enums, times and handles.
// Nothing crashes, nothing is trusted, a paste of what survives is sane.
TEST_F(Clipboard_Test, HostilePayloads) {
  build_sample(doc, &registry);
  select_all(doc);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 0));
  std::vector<uint8_t> good = encode_bytes(buffer(0));
  // Starts at length 0, so empty input is covered too. The payload is one outer map, so each
  // shorter cut leaves an item unfinished and has to be malformed.
  for (size_t n = 0; n < good.size(); n++) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + (ptrdiff_t)n);
    EXPECT_EQ(decode_into(1, cut), Clipboard_Bytes_Result::malformed) << n;
  }
  // an array claiming 2^40 elements, a text claiming 1 GiB
  std::vector<uint8_t> huge_array = {0xa1, 0x65, 'c', 'l', 'i', 'p', 's', 0x9b, 0, 0, 1, 0, 0, 0, 0, 0};
  std::vector<uint8_t> huge_text = {0x7a, 0x40, 0, 0, 0};
  // Far fewer bytes follow than are claimed, so the claim has to be checked against the input
  // before any memory is set aside for it.
  EXPECT_EQ(decode_into(1, huge_array), Clipboard_Bytes_Result::malformed);
  EXPECT_EQ(decode_into(1, huge_text), Clipboard_Bytes_Result::malformed);
  // nesting beyond the decoder's depth
  std::vector<uint8_t> deep(100000, 0x81);
  // The closing number makes the input complete, so its depth is the only ground for refusing it.
  // A decoder that recursed without a limit would run out of stack.
  deep.push_back(0);
  EXPECT_EQ(decode_into(1, deep), Clipboard_Bytes_Result::malformed);

  Tree t;
  // The fields decode as CBOR but make no sense in a clip. Handle and prev are both 7, so the clip
  // claims to precede itself, and next names a handle that no clip in the payload has.
  Cbor_Value weird_clip = t.map({{"type", cbor_u64(99)},
                                 {"track_index", cbor_u64(UINT64_MAX)},
                                 {"timeline_offset", cbor_i64(INT64_MIN)},
                                 {"track_begin_ts", cbor_i64(INT64_MIN)},
                                 {"track_end_ts", cbor_i64(INT64_MAX)},
                                 {"speed", cbor_f64(NAN)},
                                 {"text", cbor_u64(3)},
                                 {"text_align", cbor_u64(200)},
                                 {"timer_fraction", cbor_u64(9)},
                                 {"original_handle", cbor_u64(7)},
                                 {"original_prev", cbor_u64(7)},
                                 {"original_next", cbor_u64(0xdeadbeef00000001ull)},
                                 {"effects", t.map({})},
                                 {"transitions", t.array({t.map({{"kind", cbor_u64(40)}, {"duration_ns", cbor_i64(-5)}})})}});
  Cbor_Value wrong_types = t.map({{"schema_version", cbor_u64(5)},
                                  {"kind", cbor_u64(77)},
                                  {"assets", t.array({cbor_u64(1), t.map({{"path", cbor_u64(2)}})})},
                                  {"clips", t.array({cbor_u64(1), t.text("clip"), weird_clip})},
                                  {"keyframes", t.map({})},
                                  {"effects", t.array({t.map({{"variant_type", cbor_u64(1)}})})}});
  ASSERT_EQ(decode_into(1, t.bytes(wrong_types)), Clipboard_Bytes_Result::ok);
  EXPECT_EQ(buffer(1)->kind, Clipboard_Kind::none) << "an unknown kind reads as none";
  EXPECT_EQ(buffer(1)->effect_count, 0);
  // The number and the text in the clip list still count as clips, with default fields, so the odd
  // one keeps index 2.
  ASSERT_EQ(buffer(1)->clip_count, 3);
  const Clipboard_Clip& w = buffer(1)->clips[2];
  // Values out of range fall back to a default and not to the nearest limit: type 99 reads as
  // video, alignment 200 and timer fraction 9 as 0, transition kind 40 as fade_in and a duration
  // of -5 as 0.
  EXPECT_EQ(w.type, Clip_Type::video);
  EXPECT_EQ(w.speed, 0.0f);
  EXPECT_EQ(w.text_length, 0);
  EXPECT_EQ(w.text_align, 0);
  EXPECT_EQ(w.timer_fraction, 0);
  EXPECT_EQ(w.transitions[0].kind, Transition_Kind::fade_in);
  EXPECT_EQ(w.transitions[0].duration_ns, 0);
  // INT64_MAX minus INT64_MIN does not fit into 64 bits. Bounding each time while decoding keeps
  // this subtraction, and the sums made by a paste, in range.
  EXPECT_LE(w.track_end_ts - w.track_begin_ts, int64_t(1) << 62) << "times bounded: no overflow downstream";

  // pasting it: the clip with an impossible track is skipped, self and
  // foreign links are not kept, nothing overflows
  int64_t clips_before = doc->clips.free_count;
  doc->playhead.store(5 * SEC);
  // The result is not checked, because how many of these clips can be placed is not the point. The
  // loop looks at all live clips, the originals included.
  clipboard_paste_clips(cb.get(), 1, 0, 0, "Clip(s) pasted");
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip& c = doc->clips.records[i];
    EXPECT_TRUE(c.prev == 0 || clip_get(doc, c.prev));
    EXPECT_TRUE(c.next == 0 || clip_get(doc, c.next));
    EXPECT_NE(c.next, c.handle);
    EXPECT_NE(c.prev, c.handle);
  }
  // Each clip placed takes one free slot, so the pool may shrink by at most the three clips in the
  // buffer.
  EXPECT_LE(clips_before - doc->clips.free_count, 3);
}

// ---------------------------------------------------------------- the editor

// The buffers in the application state: bad indices, and buffers 1 to 5
// saved with the project and read back from it.
TEST(Clipboard_App, NumberedBuffersTravelWithTheProject) {
  Core_Harness h;
  core_harness_start(&h);
  App_State* app = h.app();
  // A bad index gives null here and a count of 0 below, so callers can ask for a count without
  // checking the index first.
  EXPECT_EQ(clipboard_buffer_get(app, 6), nullptr);
  EXPECT_EQ(clipboard_buffer_get(app, -1), nullptr);
  EXPECT_EQ(clipboard_buffer_clip_count(app, 9), 0);
  Timeline_Document* doc = app->project.timeline;
  Registry registry;
  build_sample(doc, &registry);
  select_all(doc);
  ASSERT_TRUE(clipboard_copy_clips(app, 3));
  // Buffers 3 and 0 get the same clips, so the reset below shows which of them belongs to the
  // project.
  ASSERT_TRUE(clipboard_copy_clips(app, 0));
  std::vector<uint8_t> before = encode_bytes(clipboard_buffer_get(app, 3));
  std::string file = h.folder.path + "/film.tarno";
  ASSERT_TRUE(project_save(&app->project_files, file));
  clip_selection_clear(doc);
  app->project.timeline->selected_range_count = 0;
  project_clear(&app->project, &app->config.new_project);
  EXPECT_EQ(clipboard_buffer_clip_count(app, 3), 0) << "a new project empties buffers 1 to 5";
  EXPECT_EQ(clipboard_buffer_clip_count(app, 0), 3) << "but not the shared one";
  ASSERT_EQ(project_load(&app->project_files, file, false), Project_Load_Result::loaded);
  // The bytes were taken before saving, so this covers the whole way through the project file with
  // one comparison.
  EXPECT_EQ(encode_bytes(clipboard_buffer_get(app, 3)), before);
  ASSERT_TRUE(clipboard_paste_clips_at_playhead(app, 3, "Clip(s) pasted"));
  EXPECT_EQ(app->status_message.text, "3 clip(s) pasted");
  core_harness_stop(&h);
}

// The autosave that falls due in a frame is handed to a pool worker: the
// frame returns while the worker is still writing.
TEST(Clipboard_App, AutosaveInTheFrameDoesNotBlockIt) {
  Core_Harness h;
  core_harness_start(&h);
  App_State* app = h.app();
  app->config.autosave_interval_minutes = 1;
  struct Gate {
    // Set by the test and read by the worker, with reached going the other way; both are atomic
    // because two threads use them.
    std::atomic<bool> open{false};
    std::atomic<int> reached{0};
  } gate;
  app->project_files.write_hooks = {&gate, [](void* u, const char*) {
                                      Gate* g = (Gate*)u;
                                      g->reached++;
                                      // Gives up after 2000 waits of 5 ms, about 10 s, so a test
                                      // that failed before opening the gate does not hold the
                                      // worker forever.
                                      for (int i = 0; i < 2000 && !g->open.load(); i++) {
                                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                      }
                                    }};
  auto autosaves = [&] {
    int n = 0;
    // Counts by file extension, so a write still in progress must not show up under the final one;
    // the count of 0 while the worker is held depends on that.
    for (auto& e : fs::recursive_directory_iterator(h.home)) n += e.path().extension() == ".tarno";
    return n;
  };
  auto frame = [&](int64_t ns) {
    // The frame length is made up and set in both places, so a minute of editing passes in two
    // frames.
    h.frame_ns = h.platform->frame_ns = ns;
    return core_harness_frame(&h);
  };
  ASSERT_TRUE(frame(30 * SEC));
  EXPECT_EQ(autosaves(), 0) << "not due yet";
  // 30 s and 31 s add up to 61 s, past the interval of one minute, so this is the first frame in
  // which the autosave is due.
  ASSERT_TRUE(frame(31 * SEC));
  EXPECT_NE(app->status_message.text.find("Project autosave to: "), std::string::npos) << app->status_message.text;
  // the worker is inside the write, held before its rename, and the frame is over
  EXPECT_TRUE(wait_for([&] { return gate.reached.load() == 1; }));
  EXPECT_EQ(autosaves(), 0);
  // Another frame while the worker is still held: it has to return as well and must not start a
  // second job.
  ASSERT_TRUE(frame(SEC));
  gate.open = true;
  // Waits for the file and for the pool to run empty. The worker uses the gate on this stack, so
  // the job should be over before the function returns.
  for (int i = 0; i < 2000 && (app->platform->pool->outstanding.load() > 0 || autosaves() == 0); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(autosaves(), 1);
  EXPECT_EQ(gate.reached.load(), 1) << "one job for one interval";
  core_harness_stop(&h);
}

// ---------------------------------------------------------------- two editors

// Another process offers the payload on the X11 clipboard; this one sees
// the change, reads it without waiting in a frame, and pastes it. Run under
// Xvfb; skipped where there is no display.
namespace {

// Holds the folder for the marker files. Its presence also decides whether PeerOffers acts as the
// second editor or is skipped in a normal run.
constexpr const char* PEER_ENV = "TARNO_CLIPBOARD_PEER_DIR";

void touch(const std::string& path) { std::ofstream(path) << "1"; }

}  // namespace

// The other editor: it copies the sample, offers it, then offers a payload
// of a newer schema, then another program takes the clipboard with text.
TEST_F(Clipboard_Test, PeerOffers) {
  const char* dir = std::getenv(PEER_ENV);
  if (!dir) GTEST_SKIP() << "started by Clipboard_X11 only";
  std::string d = dir;
  cb->pasteboard = pasteboard_open(nullptr);
  ASSERT_NE(cb->pasteboard, nullptr);
  build_sample(doc, &registry);
  select_all(doc);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 0));
  // The marker is written only once the change count shows that the offer reached the X server;
  // written earlier, it could let the parent look at the clipboard too soon.
  ASSERT_TRUE(wait_for([&] { return pasteboard_status(cb->pasteboard).change_count > 0; }));
  touch(d + "/offered");
  ASSERT_TRUE(wait_for([&] { return file_exists(d + "/next"); }));
  // The payload is made when a reader asks for it, possibly much later, so the callback builds its
  // own Tree and captures nothing from this function.
  pasteboard_declare(cb->pasteboard, [](void*) {
    Tree t;
    return t.bytes(t.map({{"schema_version", cbor_u64(6)}, {"clips", t.array({})}}));
  }, nullptr);
  ASSERT_TRUE(wait_for([&] { return pasteboard_status(cb->pasteboard).change_count > 1; }));
  touch(d + "/newer");
  ASSERT_TRUE(wait_for([&] { return file_exists(d + "/text"); }));
  // A second pasteboard in the same process plays the other program, declared without a payload
  // callback. Seen from cb it is a foreign owner, so the change count rises once more.
  Pasteboard* other = pasteboard_open(nullptr);
  ASSERT_NE(other, nullptr);
  pasteboard_declare(other, nullptr, nullptr);
  ASSERT_TRUE(wait_for([&] { return pasteboard_status(cb->pasteboard).change_count > 2; }));
  touch(d + "/taken");
  // On X11 the owner of a selection serves its data itself, so this process has to stay until the
  // parent has read everything.
  wait_for([&] { return file_exists(d + "/done"); });
  pasteboard_close(other);
}

TEST_F(Clipboard_Test, X11PasteFromASecondEditor) {
  cb->pasteboard = pasteboard_open(nullptr);
  if (!cb->pasteboard) GTEST_SKIP() << "no X11 display";
  Temp_Folder folder;
  std::string d = folder.path;
  std::string env = std::string(PEER_ENV) + "=" + d;
  std::vector<std::string> env_strings;
  // The child gets the whole environment, DISPLAY included, plus the one variable that turns it
  // into the peer.
  for (char** e = environ; *e; e++) env_strings.push_back(*e);
  env_strings.push_back(env);
  std::vector<char*> envp;
  // Pointers are taken only after the last string was added. Growing the vector moves the strings,
  // and short ones keep their characters inside the object, so earlier pointers would dangle.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=Clipboard_Test.PeerOffers";
  // This path leads to the running program itself, so the child is the same test binary, and the
  // filter limits it to the peer's test.
  char* argv[] = {(char*)"/proc/self/exe", filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  // Stands in for the editor's frames: one pump per poll. The pump does not wait for the other
  // process, so a read may need several polls to finish.
  auto pump_until = [&](const std::function<bool()>& done) {
    return wait_for([&] {
      clipboard_sync_pump(cb.get());
      return done();
    });
  };

  ASSERT_TRUE(wait_for([&] { return file_exists(d + "/offered"); }));
  ASSERT_TRUE(pump_until([&] { return buffer(0)->clip_count == 3; }));
  EXPECT_EQ(buffer(0)->kind, Clipboard_Kind::clips);
  // Three clips but two assets, as video and audio share one media file and the text clip adds the
  // font.
  EXPECT_EQ(buffer(0)->asset_count, 2);
  doc->playhead.store(40 * SEC);
  ASSERT_TRUE(clipboard_paste_clips(cb.get(), 0, 0, 0, "Clip(s) pasted"));
  std::vector<const Clip*> video = clips_on(video_track());
  std::vector<const Clip*> audio = clips_on(audio_track());
  // Nothing was built in this document, so the clips found here can only come from the other
  // process.
  ASSERT_EQ(video.size(), 1u);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(video[0]->timeline_start, 40 * SEC);
  EXPECT_EQ(video[0]->next, audio[0]->handle);
  EXPECT_EQ(video[0]->sync_group, audio[0]->sync_group);
  // The document began with one video track, so the track looked up here was made by the paste.
  EXPECT_EQ(clip_text_get(doc, clips_on(doc->video_tracks[1])[0]), "Grüße, world");
  EXPECT_EQ(effect_get(doc, video[0]->effects[0])->channels[4].keyframes.count, 2);

  touch(d + "/next");
  ASSERT_TRUE(wait_for([&] { return file_exists(d + "/newer"); }));
  rec.status.clear();
  ASSERT_TRUE(pump_until([&] { return !rec.status.empty(); }));
  EXPECT_EQ(rec.status.back(), "Clipboard from a different Tarno version was ignored");
  // A refused payload still means that the clipboard has changed hands, so the earlier clips must
  // not stay in buffer 0.
  EXPECT_EQ(buffer(0)->clip_count, 0);

  // our own copy is not read back
  clip_select(doc, video[0]);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 0));
  // Waits until the X server has made us the owner; before that the pump would still be looking at
  // the peer's offer.
  ASSERT_TRUE(pump_until([&] { return pasteboard_status(cb->pasteboard).own; }));
  for (int i = 0; i < 20; i++) clipboard_sync_pump(cb.get());
  EXPECT_EQ(buffer(0)->clip_count, 1);

  touch(d + "/text");
  ASSERT_TRUE(wait_for([&] { return file_exists(d + "/taken"); }));
  // read_pending is checked as well, so that no read is still under way when the kind is looked
  // at.
  ASSERT_TRUE(pump_until([&] { return buffer(0)->clip_count == 0 && !cb->read_pending; }));
  EXPECT_EQ(buffer(0)->kind, Clipboard_Kind::none) << "text elsewhere empties buffer 0";

  touch(d + "/done");
  int status = 0;
  // Collects the child, whose failed checks would show up here as a nonzero exit status.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// At quit the promised data goes to a running clipboard manager, which asks
// for it before it answers; here the test plays the manager.
TEST_F(Clipboard_Test, X11HandOverToAClipboardManagerAtQuit) {
  Fake_Clipboard_Manager* manager = fake_clipboard_manager_start();
  if (!manager) GTEST_SKIP() << "no X11 display";
  cb->pasteboard = pasteboard_open(nullptr);
  ASSERT_NE(cb->pasteboard, nullptr);
  build_sample(doc, &registry);
  select_all(doc);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 0));
  ASSERT_TRUE(wait_for([&] { return pasteboard_status(cb->pasteboard).change_count > 0; }));
  Pasteboard* quitting = cb->pasteboard;
  // Taken out of the state so that nothing else there touches the pasteboard while the other
  // thread closes it.
  cb->pasteboard = nullptr;
  // Closing waits for the manager to answer, and this thread plays the manager, so the two have to
  // run at the same time.
  std::thread quit([quitting] { pasteboard_close(quitting); });
  std::vector<uint8_t> bytes;
  bool answered = fake_clipboard_manager_serve(manager, &bytes, 10000);
  // Joined before any ASSERT can leave the function, because destroying a std::thread that is
  // still joinable ends the program.
  quit.join();
  fake_clipboard_manager_stop(manager);
  ASSERT_TRUE(answered);
  ASSERT_EQ(decode_into(1, bytes), Clipboard_Bytes_Result::ok);
  EXPECT_EQ(buffer(1)->clip_count, 3);
}

// ---------------------------------------------------------------- plain text

namespace {

std::unique_ptr<Platform_State> text_platform() {
  auto s = std::make_unique<Platform_State>();
  // 0 would be a valid descriptor, standard input, so both are set to -1 to mean that there is
  // none.
  s->event_dump_fd = -1;
  s->source_logger.fd = -1;
  return s;
}

}  // namespace

// Text goes to the main thread's clipboard and comes back; an empty
// clipboard and a system without one give no text.
TEST(Clipboard_Text, SetAndGetThroughTheMainThread) {
  auto s = text_platform();
  struct Fake {
    std::string text;
    bool has = true;
  } fake;
  Window_System ws{};
  ws.data = &fake;
  // One callback serves both directions: a non-null set stores the text, a null one reads into
  // got.
  ws.clipboard_text = [](void* d, const char* set, std::string* got) {
    Fake* f = (Fake*)d;
    if (!f->has) return false;
    if (set) f->text = set;
    else *got = f->text;
    // Storing succeeds even for an empty string, while reading succeeds only if there is text. The
    // two calls with an empty string below rely on this difference.
    return set || !f->text.empty();
  };
  std::atomic<bool> stop{false};
  // Plays the main thread. The clipboard calls made from the test's thread are passed to it as
  // messages, so it has to keep processing them while the test runs.
  std::thread main_thread([&] {
    while (!stop.load()) {
      process_app_messages(s.get(), &ws);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::string text = "stale";
  EXPECT_TRUE(_clipboard_set_text(s.get(), "abc", 3));
  EXPECT_EQ(fake.text, "abc");
  EXPECT_TRUE(_clipboard_get_text(s.get(), &text));
  EXPECT_EQ(text, "abc");
  EXPECT_TRUE(_clipboard_set_text(s.get(), "", 0));
  // text still holds abc from the read before, so the next check shows that a failed read also
  // clears the string.
  EXPECT_FALSE(_clipboard_get_text(s.get(), &text)) << "an empty clipboard string is no text";
  EXPECT_EQ(text, "");
  fake.has = false;
  EXPECT_FALSE(_clipboard_set_text(s.get(), "x", 1));
  // The thread uses the fake and the window system on this stack, so it is stopped and joined
  // before they go. The checks above are EXPECT, which do not leave the function, so this point is
  // reached even when one fails.
  stop.store(true);
  main_thread.join();
}

// Text copied through SDL reaches other programs as UTF8_STRING and takes
// the clipboard from our private type: buffer 0 empties.
TEST_F(Clipboard_Test, X11TextCopyReplacesThePrivateType) {
  cb->pasteboard = pasteboard_open(nullptr);
  if (!cb->pasteboard) GTEST_SKIP() << "no X11 display";
  auto s = text_platform();
  Sdl_Pump* pump = sdl_pump_init(s.get());
  ASSERT_NE(pump, nullptr);
  build_sample(doc, &registry);
  select_all(doc);
  ASSERT_TRUE(clipboard_copy_clips(cb.get(), 0));
  // SDL and the clipboard state are both stepped on this thread, as they would be in the editor's
  // loop.
  auto pump_until = [&](const std::function<bool()>& done) {
    return wait_for([&] {
      sdl_pump_step(pump, s.get());
      clipboard_sync_pump(cb.get());
      return done();
    });
  };
  // Our private offer must be in place before the text is set, or the text would have nothing to
  // replace.
  ASSERT_TRUE(pump_until([&] { return pasteboard_status(cb->pasteboard).change_count > 0; }));

  std::atomic<int> step{0};
  std::string read_back, other_program;
  bool set_ok = false, get_ok = false, other_ok = false;
  // These calls wait for answers that come from the loop on the test's thread, so they need a
  // thread of their own. The last one reads as another program would.
  std::thread app([&] {
    set_ok = _clipboard_set_text(s.get(), "abc", 3);
    get_ok = _clipboard_get_text(s.get(), &read_back);
    other_ok = x11_clipboard_read_text(&other_program, 5000);
    // Set last, so seeing 1 means that all three calls are done. The strings and flags are plain
    // variables and are read only after the join.
    step = 1;
  });
  ASSERT_TRUE(pump_until([&] { return step.load() == 1 && buffer(0)->clip_count == 0 && !cb->read_pending; }));
  app.join();
  EXPECT_TRUE(set_ok);
  EXPECT_TRUE(get_ok);
  EXPECT_EQ(read_back, "abc");
  EXPECT_TRUE(other_ok);
  EXPECT_EQ(other_program, "abc");
  EXPECT_EQ(buffer(0)->kind, Clipboard_Kind::none);
  sdl_pump_fini(pump, s.get());
}
