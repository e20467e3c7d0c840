// Track, bin, effect, transition and keyframe actions, the copy dispatch and
// the keyframe paste; every edit is undone and redone against the whole
// document.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "src/dynamic/clipboard/clipboard.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/timeline/clip.h"
#include "tests/action_harness.h"
#include "tests/keyframe_fixture.h"
#include "tests/project_fixture.h"

namespace {

using A = Action_Type;

// Shared helpers that write clips, effects, bins and media straight into the project, without
// running an action. Tests set up their state with these and then run the one action they are
// about, usually through checkpoint_after, which gives the name of the checkpoint the action
// stored, or an empty string if it stored none.
class Action_Track_Test : public Action_Test {
 protected:
  // Puts a clip on a track at normal speed. Nothing here checks for overlaps, so the caller picks
  // free ranges. The length goes into track_end_ts as it is, not added to the start.
  Clip* add_clip(Track_Handle track, int64_t start, int64_t length, Clip_Type type = Clip_Type::video) {
    Clip* c = clip_take_slot(t, type);
    c->track = track;
    c->timeline_start = start;
    c->track_end_ts = length;
    c->speed = 1;
    // This first effect is at index 0 of the clip's list: the transform, or the intrinsic audio
    // effect on an audio clip. Tests count on that position and add one to the number of effects
    // they expect.
    effect_add(t, c, make(type == Clip_Type::audio ? effect_intrinsic_audio : effect_transform), false);
    // The fields above were written directly, so the change is counted by hand here.
    t->timeline_revision++;
    return c;
  }
  // Appends an effect and returns its handle. A refused effect fails the test here, close to its
  // cause, instead of surfacing later as a bad handle.
  Effect_Handle add_effect(Clip* c, Effect_Kind kind) {
    Effect_Add_Result r = effect_add(t, c, make(kind), false);
    EXPECT_TRUE(r.ok);
    return r.handle;
  }
  // Builds the parameters for the effect actions. The list inside has a fixed size and is not
  // checked while filling, so callers pass just a few handles. Entries that are not filled stay
  // zero.
  Action_Params targets(const Clip* c, std::vector<Effect_Handle> effects) {
    Action_Params p{};
    p.tag = Action_Params_Tag::effect_targets;
    p.effect_targets.clip = c->handle;
    for (Effect_Handle e : effects) p.effect_targets.effects[p.effect_targets.count++] = e;
    return p;
  }
  // Section 0 is video and 1 is audio. The whole cursor is cleared first, so the other section is
  // back at index 0. The index is not limited to the list, which lets tests place the cursor
  // outside it.
  void set_cursor(int64_t section, int64_t index) {
    app->editor.track_cursor = {};
    app->editor.track_cursor.section = section;
    app->editor.track_cursor.index[section] = index;
  }
  // Returns a copy of the track order, so a list taken earlier does not change when an action
  // reorders the tracks.
  std::vector<Track_Handle> list(bool video) const {
    const Track_Handle* l = video ? t->video_tracks : t->audio_tracks;
    return std::vector<Track_Handle>(l, l + (video ? t->video_track_count : t->audio_track_count));
  }
  // The transform field the keyframe tests work on. Its channel member is the channel of the first
  // component; the second component follows at channel + 1.
  const Effect_Field& transform_pos() const { return effect_schema(effect_transform)->fields[2]; }
  // The clip must have an effect at that index with a valid handle; the result is dereferenced
  // without a check.
  Keyframe_Channel* channel(Clip* c, int64_t effect_index, int64_t channel_idx) {
    return &effect_get(t, c->effects[effect_index])->channels[channel_idx];
  }
  // Finds a bin by id, or gives null once it is gone. The pointer is into the bins array, where
  // removing a bin shifts the later ones down, so look it up again after an action.
  Media_Bin* bin(Bin_ID id) {
    Project_Document* d = &app->project.document;
    for (int64_t i = 0; i < d->bin_count; i++) {
      if (d->bins[i].id == id) return &d->bins[i];
    }
    return nullptr;
  }
  void add_media(Asset_Hash hash, Bin_ID in) {
    Project_Document* d = &app->project.document;
    d->active_media[d->active_media_count++] = {hash, in};
  }
  // next_bin_id is raised before it is used, so it holds the id given out last and not the next
  // free one. Tests read the id of a newly created bin from it. A parent of 0 means the root.
  Bin_ID add_bin(Bin_ID parent) {
    Project_Document* d = &app->project.document;
    Media_Bin b = {};
    b.id = ++d->next_bin_id;
    b.parent = parent;
    d->bins[d->bin_count++] = b;
    return b.id;
  }
};

// Moves the track under the cursor one place and expects the cursor to stay on that same track.
TEST_F(Action_Track_Test, SwizzleMovesTheCursorTrackAndTheCursorFollows) {
  Track_Handle v0 = t->video_tracks[0], v1 = track_create(t, true);
  Track_Handle a0 = t->audio_tracks[0], a1 = track_create(t, false);
  struct Case {
    A action;
    int64_t section, index;
    std::vector<Track_Handle> video, audio;
    int64_t cursor;
    const char* checkpoint;
  };
  // The two lists run in opposite directions on screen: a higher video index is further up, a
  // higher audio index further down. So up on video index 0 gives {v1, v0} with the cursor at 1,
  // while up on audio index 1 gives {a1, a0} with the cursor at 0. Moves past either end change
  // nothing and store no checkpoint.
  const Case cases[] = {
      {A::track_swizzle_up, 0, 0, {v1, v0}, {a0, a1}, 1, "Track reordered"},
      {A::track_swizzle_up, 0, 1, {v0, v1}, {a0, a1}, 1, ""},  // already on top
      {A::track_swizzle_down, 0, 1, {v1, v0}, {a0, a1}, 0, "Track reordered"},
      {A::track_swizzle_down, 0, 0, {v0, v1}, {a0, a1}, 0, ""},
      {A::track_swizzle_up, 1, 1, {v0, v1}, {a1, a0}, 0, "Track reordered"},  // audio up: lower index
      {A::track_swizzle_down, 1, 0, {v0, v1}, {a1, a0}, 1, "Track reordered"},
      {A::track_swizzle_up, 1, 0, {v0, v1}, {a0, a1}, 0, ""},
      {A::track_swizzle_up, 0, 5, {v0, v1}, {a0, a1}, 5, ""},  // cursor outside the list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(action_type_name(c.action)) + " " + std::to_string(c.section) + "/" +
                 std::to_string(c.index));
    // Both lists are put back for each case, so the cases do not depend on one another and may be
    // reordered.
    t->video_tracks[0] = v0, t->video_tracks[1] = v1;
    t->audio_tracks[0] = a0, t->audio_tracks[1] = a1;
    set_cursor(c.section, c.index);
    // Read after the lists are reset and just before the action, so the difference checked below
    // belongs to the action alone.
    int64_t revision = t->timeline_revision;
    EXPECT_EQ(checkpoint_after(c.action), c.checkpoint);
    EXPECT_EQ(list(true), c.video);
    EXPECT_EQ(list(false), c.audio);
    EXPECT_EQ(app->editor.track_cursor.index[c.section], c.cursor);
    // the modified checkpoint counts the change
    EXPECT_EQ(t->timeline_revision, revision + (*c.checkpoint ? 1 : 0));
  }
}

TEST_F(Action_Track_Test, InsertTrackGoesAboveAVideoCursorAndBelowAnAudioCursor) {
  Track_Handle v0 = t->video_tracks[0], a0 = t->audio_tracks[0];
  // The cursor is on the only video track. The new one goes in above it, at index 1, and the
  // cursor moves there too.
  set_cursor(0, 0);
  EXPECT_EQ(checkpoint_after(A::insert_track), "Track inserted");
  EXPECT_EQ(status(), "Track inserted");
  ASSERT_EQ(t->video_track_count, 2);
  EXPECT_EQ(t->video_tracks[0], v0);
  EXPECT_EQ(app->editor.track_cursor.index[0], 1);
  const Track* added = track_get(t, t->video_tracks[1]);
  ASSERT_NE(added, nullptr);
  // A new track is active and neither locked nor solo. Comparing the whole flag word also catches
  // any extra bit.
  EXPECT_EQ(added->flags, (uint32_t)track_active);
  // A track stores its own handle, which has to agree with the entry in the ordered list.
  EXPECT_EQ(added->handle, t->video_tracks[1]);

  set_cursor(1, -4);  // a negative cursor counts as 0
  run(A::insert_track);
  ASSERT_EQ(t->audio_track_count, 2);
  EXPECT_EQ(t->audio_tracks[0], a0);
  EXPECT_EQ(app->editor.track_cursor.index[1], 1);
}

TEST_F(Action_Track_Test, InsertTrackWithEveryTrackSlotTakenDoesNothing) {
  // Creates video tracks until track_create returns a zero handle.
  while (track_create(t, true)) {
  }
  ASSERT_EQ(t->tracks.free_count, 0);
  int64_t video = t->video_track_count, audio = t->audio_track_count;
  // The cursor is on audio although the slots went to video tracks: both kinds draw on one pool,
  // so a full pool blocks either.
  set_cursor(1, 0);
  EXPECT_EQ(checkpoint_after(A::insert_track), "");
  EXPECT_EQ(t->video_track_count, video);
  EXPECT_EQ(t->audio_track_count, audio);
}

// Lock, mute and solo change the flags without adding an undo step.
TEST_F(Action_Track_Test, TrackFlagTogglesStoreNoCheckpoint) {
  set_cursor(1, 0);
  Track* track = track_get(t, t->audio_tracks[0]);
  struct Case {
    A action;
    uint32_t flags;
  };
  // Each case starts from the flags the one before it left, so the order matters. Mute works by
  // clearing track_active: active | locked becomes just locked, and the last mute sets active
  // again.
  const Case cases[] = {
      {A::track_toggle_lock, track_active | track_locked},
      {A::track_toggle_mute, track_locked},
      {A::track_toggle_solo, track_locked | track_solo},
      {A::track_toggle_lock, track_solo},
      {A::track_toggle_mute, track_solo | track_active},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkpoint_after(c.action), "") << action_type_name(c.action);
    EXPECT_EQ(track->flags, c.flags) << action_type_name(c.action);
  }
  set_cursor(1, 3);
  run(A::track_toggle_lock);  // outside the list: nothing
  EXPECT_EQ(track->flags, track_solo | track_active);
}

// Goes through the answers to a delete one by one: refused for the last track of its kind and for
// a locked track, a question for a track with clips, and done at once for an empty one.
TEST_F(Action_Track_Test, DeleteTrackRefusesAndAsks) {
  Track_Handle a0 = t->audio_tracks[0];
  EXPECT_EQ(checkpoint_after(A::delete_track, action_params_track(a0)), "");  // the only audio track
  EXPECT_EQ(t->audio_track_count, 1);

  Track_Handle v1 = track_create(t, true);
  // With two video tracks present, the lock is the one reason left for refusing.
  track_get(t, v1)->flags |= track_locked;
  EXPECT_EQ(checkpoint_after(A::delete_track, action_params_track(v1)), "");
  EXPECT_EQ(t->video_track_count, 2);
  track_get(t, v1)->flags = track_active;

  add_clip(v1, 0, SEC);
  // The track stays until the popup is answered; the action just opens it and records which track
  // it is about.
  run(A::delete_track, action_params_track(v1));
  EXPECT_EQ(t->video_track_count, 2);
  EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::delete_track);
  EXPECT_EQ(app->editor.popup_track, v1);

  // Closed by hand, so the check further down proves that deleting an empty track does not ask.
  app->open_popup = 0;
  Track_Handle v0 = t->video_tracks[0];
  EXPECT_EQ(checkpoint_after(A::delete_track, action_params_track(v0)), "Track deleted");
  EXPECT_EQ(list(true), std::vector<Track_Handle>{v1});
  EXPECT_EQ(app->open_popup, 0);
  // The handle of the deleted track no longer resolves to one, so a repeated delete does nothing.
  EXPECT_EQ(checkpoint_after(A::delete_track, action_params_track(v0)), "");  // stale handle
}

TEST_F(Action_Track_Test, BinFromNoSelectionIsAnEmptyBinUnderTheRoot) {
  // This entry is not selected and has to stay in the root, as checked at the end.
  add_media(0x11, 0);
  EXPECT_EQ(checkpoint_after(A::bin_create_from_selection), "Bin created");
  Project_Document* d = &app->project.document;
  ASSERT_EQ(d->bin_count, 1);
  EXPECT_EQ(d->bins[0].id, d->next_bin_id);
  EXPECT_EQ(d->bins[0].parent, 0);
  // The name is built from its stored length, so the check does not depend on a terminating zero.
  EXPECT_EQ(std::string(d->bins[0].name, (size_t)d->bins[0].name_length), "Bin");
  EXPECT_EQ(d->active_media[0].bin, 0);
  // The new bin goes straight into renaming, since it starts out with a generic name.
  EXPECT_EQ(app->editor.media_selection.bin_renaming, d->bins[0].id);
}

TEST_F(Action_Track_Test, BinFromSelectionTakesTheMediaAndTheFirstOnesParent) {
  Bin_ID outer = add_bin(0);
  add_media(0x11, 0);
  add_media(0x22, outer);
  add_media(0x33, 0);
  add_media(0x44, outer);
  // The selection order differs from the document order and mixes parents: 0x44 and 0x22 are in
  // outer, 0x33 is in the root. The new bin takes all three, whichever bin they came from.
  app->editor.media_selection.media = {0x44, 0x22, 0x33};
  run(A::bin_create_from_selection);
  Bin_ID id = app->project.document.next_bin_id;
  ASSERT_NE(bin(id), nullptr);
  EXPECT_EQ(bin(id)->parent, outer);  // the first listed entry was in `outer`
  const Active_Media* m = app->project.document.active_media;
  // 0x11 was not selected, so it stays in the root.
  EXPECT_EQ(m[0].bin, 0);
  EXPECT_EQ(m[1].bin, id);
  EXPECT_EQ(m[2].bin, id);
  EXPECT_EQ(m[3].bin, id);
}

TEST_F(Action_Track_Test, NoBinBeyondTheLimit) {
  for (int i = 0; i < BINS_MAX; i++) add_bin(0);
  Bin_ID next = app->project.document.next_bin_id;
  EXPECT_EQ(checkpoint_after(A::bin_create_from_selection), "");
  EXPECT_EQ(app->project.document.bin_count, BINS_MAX);
  // The id counter must not move either: a refused bin uses up no id.
  EXPECT_EQ(app->project.document.next_bin_id, next);
}

// The tree is top > middle > child, with other beside top. Dissolving middle should lift its
// contents by one level and leave everything else alone.
TEST_F(Action_Track_Test, DissolvedBinHandsMediaAndChildrenToItsParent) {
  Bin_ID top = add_bin(0);
  Bin_ID middle = add_bin(top);
  Bin_ID child = add_bin(middle);
  Bin_ID other = add_bin(0);
  add_media(0x11, middle);
  add_media(0x22, child);
  app->editor.media_selection.current_bin = middle;
  app->editor.media_selection.bins = {middle, other};
  EXPECT_EQ(checkpoint_after(A::bin_dissolve, action_params_bin(middle)), "Bin dissolved");
  Project_Document* d = &app->project.document;
  ASSERT_EQ(d->bin_count, 3);
  // The bins after the removed one move down by one and keep their order.
  EXPECT_EQ(d->bins[0].id, top);
  EXPECT_EQ(d->bins[1].id, child);
  EXPECT_EQ(d->bins[2].id, other);
  EXPECT_EQ(bin(child)->parent, top);
  EXPECT_EQ(d->active_media[0].bin, top);
  // Media inside child moves along with its bin; only entries directly in the dissolved bin get a
  // new parent.
  EXPECT_EQ(d->active_media[1].bin, child);
  // The view was inside the dissolved bin, so it moves to the parent instead of keeping an id that
  // no longer exists. The selection drops that id as well.
  EXPECT_EQ(app->editor.media_selection.current_bin, top);
  EXPECT_EQ(app->editor.media_selection.bins, std::vector<Bin_ID>{other});
  EXPECT_EQ(checkpoint_after(A::bin_dissolve, action_params_bin(middle)), "");  // gone already
}

TEST_F(Action_Track_Test, RenameNamesOneBin) {
  Bin_ID b = add_bin(0);
  run(A::bin_rename, action_params_bin(b));
  EXPECT_EQ(app->editor.media_selection.bin_renaming, b);
  // Cleared so that the next check shows the id without a bin, b + 7, did not start a rename.
  app->editor.media_selection.bin_renaming = 0;
  run(A::bin_rename, action_params_bin(b + 7));
  EXPECT_EQ(app->editor.media_selection.bin_renaming, 0);
}

TEST_F(Action_Track_Test, DuplicateEffectsPlacesDeepCopiesAfterTheirOriginals) {
  Clip* c = add_clip(t->video_tracks[0], 0, 4 * SEC);
  Effect_Handle ex = add_effect(c, effect_exposure);
  Effect_Handle hue = add_effect(c, effect_hue);
  Effect_Handle sat = add_effect(c, effect_saturation);
  Keyframe_Channel* ch = &effect_get(t, ex)->channels[0];
  keyframe_array_insert(&ch->keyframes, 0, key(SEC, 0.5f));
  // Starts from transform, exposure, hue, saturation and ends as transform, exposure, its copy,
  // hue, saturation, its copy. The transform is among the targets but is passed over, so two
  // copies are made and the checkpoint name is plural.
  EXPECT_EQ(checkpoint_after(A::duplicate_effects, targets(c, {ex, sat, c->effects[0]})), "Effects duplicated");
  ASSERT_EQ(c->effect_count, 6);  // the transform is unique on a clip
  EXPECT_EQ(c->effects[1], ex);
  EXPECT_EQ(c->effects[3], hue);
  EXPECT_EQ(c->effects[4], sat);
  const Effect* copy = effect_get(t, c->effects[2]);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->params.kind, effect_exposure);
  EXPECT_EQ(effect_get(t, c->effects[5])->params.kind, effect_saturation);
  ASSERT_EQ(copy->channels[0].keyframes.count, 1);
  // The keyframes must have storage of their own; with a shared array, editing the copy would also
  // change the original.
  EXPECT_NE(copy->channels[0].keyframes.data, effect_get(t, ex)->channels[0].keyframes.data);
  // With just the transform as target nothing can be copied, so no undo step is stored.
  EXPECT_EQ(checkpoint_after(A::duplicate_effects, targets(c, {c->effects[0]})), "");
  EXPECT_EQ(checkpoint_after(A::duplicate_effects, targets(c, {hue})), "Effect duplicated");
}

TEST_F(Action_Track_Test, DuplicateEffectsStopsAtThirtyTwoPerClip) {
  Clip* c = add_clip(t->video_tracks[0], 0, 4 * SEC);
  while (c->effect_count < 31) add_effect(c, effect_exposure);
  // There are 31 effects, the transform and 30 exposures, so the last sits at index 30 and one
  // place is left.
  Effect_Handle last = c->effects[30], before = c->effects[29];
  EXPECT_EQ(checkpoint_after(A::duplicate_effects, targets(c, {before, last})), "Effect duplicated");
  EXPECT_EQ(c->effect_count, 32);
  // The targets are worked through from the end: last gets the single free place, at index 31, and
  // itself stays at 30. Had the earlier target been copied first, last would have moved to 31.
  EXPECT_EQ(c->effects[30], last);  // the copy of the last one sits after it
  EXPECT_EQ(status(), "Effect limit reached (32 per clip)");
}

TEST_F(Action_Track_Test, DuplicateEffectsStopsWhenThePoolIsFull) {
  Clip* c = add_clip(t->video_tracks[0], 0, 4 * SEC);
  Effect_Handle ex = add_effect(c, effect_exposure);
  // Takes the remaining slots of the pool directly, so the clip is far below its own limit and the
  // shared pool is what runs out.
  while (fixed_slot_map_alloc(&t->effects)) {
  }
  EXPECT_EQ(checkpoint_after(A::duplicate_effects, targets(c, {ex})), "");
  // The transform and the exposure: a failed copy leaves no empty entry in the clip's list.
  EXPECT_EQ(c->effect_count, 2);
  EXPECT_EQ(status(), "Effect limit reached (32768 total)");
}

TEST_F(Action_Track_Test, DeleteEffectsDeletesTheTargets) {
  Clip* c = add_clip(t->video_tracks[0], 0, 4 * SEC);
  Effect_Handle ex = add_effect(c, effect_exposure);
  Action_Params overlong = targets(c, {});
  overlong.effect_targets.count = 100000;  // a count past the list reads nothing beyond it
  EXPECT_EQ(checkpoint_after(A::delete_effects, overlong), "");
  EXPECT_EQ(checkpoint_after(A::duplicate_effects, overlong), "");
  // One real target, and the name is singular. The effect leaves the clip's list and its handle no
  // longer resolves, as the next two checks show.
  EXPECT_EQ(checkpoint_after(A::delete_effects, targets(c, {ex})), "Effect deleted from clip");
  EXPECT_EQ(c->effect_count, 1);
  EXPECT_EQ(effect_get(t, ex), nullptr);
}

// One request covers a mixed selection. Audio clips get the ramp kinds and video and image clips
// the fade kinds, whichever of the two was asked for; the direction, in or out, is kept.
TEST_F(Action_Track_Test, TransitionKindFollowsClipType) {
  Clip* audio = add_clip(t->audio_tracks[0], 0, 4 * SEC, Clip_Type::audio);
  Clip* video = add_clip(t->video_tracks[0], 0, 4 * SEC);
  Clip* image = add_clip(t->video_tracks[0], 5 * SEC, 4 * SEC, Clip_Type::image);
  clip_select(t, audio);
  clip_select(t, video);
  clip_select(t, image);
  struct Case {
    Transition_Kind asked, on_audio, on_other;
  };
  const Case cases[] = {
      {Transition_Kind::fade_in, Transition_Kind::ramp_in, Transition_Kind::fade_in},
      {Transition_Kind::ramp_in, Transition_Kind::ramp_in, Transition_Kind::fade_in},
      {Transition_Kind::fade_out, Transition_Kind::ramp_out, Transition_Kind::fade_out},
      {Transition_Kind::ramp_out, Transition_Kind::ramp_out, Transition_Kind::fade_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((int)c.asked);
    // Removes what the previous case added, so each clip starts without transitions and the count
    // of 1 belongs to this case.
    for (Clip* clip : {audio, video, image}) transitions_free_clip(t, clip);
    // A clip handle of 0 means the selected clips. With the selection cleared at the end of the
    // test, the same request does nothing.
    EXPECT_EQ(checkpoint_after(A::add_transition, action_params_transition(0, c.asked)), "Transition added");
    for (Clip* clip : {audio, video, image}) {
      ASSERT_EQ(clip->transition_count, 1);
      const Transition* tr = transition_get(t, clip->transitions[0]);
      ASSERT_NE(tr, nullptr);
      EXPECT_EQ(tr->kind, clip == audio ? c.on_audio : c.on_other);
      // In nanoseconds, so 1.5 seconds.
      EXPECT_EQ(tr->duration_ns, 1500000000);
    }
  }
  // The last case left a fade_out on the video clip, although ramp_out was asked for. The delete
  // names the clip and the kind it really has.
  run(A::delete_transition, action_params_transition(video->handle, Transition_Kind::fade_out));
  EXPECT_EQ(video->transition_count, 0);
  clip_selection_clear(t);
  EXPECT_EQ(checkpoint_after(A::add_transition, action_params_transition(0, Transition_Kind::fade_in)), "");
}

// Adds a 10 second clip with three keyframes on the first component of the transform field: at 1,
// 2 and 3 seconds with the values 0, 10 and 20. The second component starts without keyframes.
class Keyframe_Action_Test : public Action_Track_Test {
 protected:
  void SetUp() override {
    Action_Track_Test::SetUp();
    clip = add_clip(t->video_tracks[0], 0, 10 * SEC);
    effect = clip->effects[0];
    channel_idx = transform_pos().channel;
    Keyframe_Channel* ch = channel(clip, 0, channel_idx);
    ch->enabled = true;
    for (int64_t i = 0; i < 3; i++) keyframe_array_insert(&ch->keyframes, i, key((i + 1) * SEC, (float)i * 10));
  }
  // Looks the keyframe up again on each call. A reference kept across an action that adds
  // keyframes could point into storage that has been replaced.
  Keyframe& at(int64_t i) { return channel(clip, 0, channel_idx)->keyframes.data[i]; }
  // Names one side of keyframe i: out true is the outgoing handle, false the incoming one. The
  // index is not checked, so a test can ask for a keyframe that does not exist.
  Action_Params handle_ref(int64_t i, bool out) {
    Action_Params p{};
    p.tag = Action_Params_Tag::keyframe_handle;
    p.keyframe_handle = {{clip->handle, effect, channel_idx, i}, out};
    return p;
  }

  Clip* clip = nullptr;
  Effect_Handle effect = 0;
  int64_t channel_idx = 0;
};

TEST_F(Keyframe_Action_Test, RemovingAHandle) {
  Keyframe_Channel* ch = channel(clip, 0, channel_idx);
  // Records what the two one-sided presets give for the middle keyframe. Taking one handle off
  // easy_ease has to produce these same values, and they are read from keyframe_set_preset instead
  // of being written out here.
  Keyframe ease_in = {}, ease_out = {};
  {
    keyframe_set_preset(ch, 1, Keyframe_Preset::ease_in);
    ease_in = at(1);
    keyframe_set_preset(ch, 1, Keyframe_Preset::ease_out);
    ease_out = at(1);
  }
  struct Case {
    Keyframe_Preset preset;
    int64_t in_dt;
    float in_dv;
    int64_t out_dt;
    float out_dv;
    bool out;
    Keyframe_Preset want;
    int64_t want_in_dt, want_out_dt;
  };
  // A one-sided preset becomes linear, even when the side named is the one already empty.
  // easy_ease falls back to the preset of the side that is left. Other keyframes just lose the
  // named side: -5 and 7 without the out handle become -5 and 0, still custom. When nothing is
  // left on either side, the result is linear.
  const Case cases[] = {
      {Keyframe_Preset::ease_in, -700, 0, 0, 0, true, Keyframe_Preset::linear, 0, 0},
      {Keyframe_Preset::ease_out, 0, 0, 700, 0, false, Keyframe_Preset::linear, 0, 0},
      {Keyframe_Preset::easy_ease, -600, 0, 600, 0, true, Keyframe_Preset::ease_in, ease_in.in_dt, ease_in.out_dt},
      {Keyframe_Preset::easy_ease, -600, 0, 600, 0, false, Keyframe_Preset::ease_out, ease_out.in_dt, ease_out.out_dt},
      {Keyframe_Preset::custom, -5, 1, 7, 2, true, Keyframe_Preset::custom, -5, 0},
      {Keyframe_Preset::custom, 0, 0, 7, 2, true, Keyframe_Preset::linear, 0, 0},
      {Keyframe_Preset::custom, -5, 0, 0, 0, false, Keyframe_Preset::linear, 0, 0},
      {Keyframe_Preset::swish, -5, 1, 7, 2, false, Keyframe_Preset::custom, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string((int)c.preset) + (c.out ? " out" : " in"));
    Keyframe& k = at(1);
    // Preset and handles are all overwritten, so what the previous case left behind does not
    // matter.
    k.preset = c.preset;
    k.in_dt = c.in_dt, k.in_dv = c.in_dv, k.out_dt = c.out_dt, k.out_dv = c.out_dv;
    EXPECT_EQ(checkpoint_after(A::keyframe_remove_handle, handle_ref(1, c.out)), "Keyframe handle removed");
    EXPECT_EQ(at(1).preset, c.want);
    EXPECT_EQ(at(1).in_dt, c.want_in_dt);
    EXPECT_EQ(at(1).out_dt, c.want_out_dt);
  }
  // The keyframes are numbered 0 to 2, so 3 is the first index past the end.
  EXPECT_EQ(checkpoint_after(A::keyframe_remove_handle, handle_ref(3, true)), "");  // no such keyframe
}

TEST_F(Keyframe_Action_Test, MirroringNegatesTheOtherSide) {
  Keyframe& k = at(1);
  k.preset = Keyframe_Preset::ease_in;
  k.broken = true;
  // The two sides start out unrelated, so a match afterwards can come only from mirroring.
  k.in_dt = -300, k.in_dv = 2, k.out_dt = 5, k.out_dv = 9;
  // The named side is the source: the in handle (-300, 2) gives the out handle (300, -2). The
  // keyframe becomes custom, since its shape is no longer the preset's, and it is no longer
  // broken, because its two sides are in line again.
  EXPECT_EQ(checkpoint_after(A::keyframe_mirror_handle, handle_ref(1, false)), "Keyframe handle mirrored");
  EXPECT_EQ(at(1).out_dt, 300);
  EXPECT_EQ(at(1).out_dv, -2);
  EXPECT_EQ(at(1).preset, Keyframe_Preset::custom);
  EXPECT_FALSE(at(1).broken);
  // Mirroring back from the out side negates both numbers again and gives the original in handle.
  run(A::keyframe_mirror_handle, handle_ref(1, true));
  EXPECT_EQ(at(1).in_dt, -300);
  EXPECT_EQ(at(1).in_dv, 2);
}

TEST_F(Keyframe_Action_Test, PresetGoesToSelectedKeyframesOfSelectedClips) {
  // The middle keyframe is left unselected, so it shows whether the preset spreads beyond the
  // selection.
  at(0).selected = at(2).selected = true;
  clip_select(t, clip);
  EXPECT_EQ(checkpoint_after(A::keyframe_set_preset, action_params_keyframe_preset(Keyframe_Preset::ease_out)),
            "Keyframe preset changed");
  EXPECT_EQ(at(0).preset, Keyframe_Preset::ease_out);
  // The preset has to set the handle lengths too and not just the label.
  EXPECT_NE(at(0).out_dt, 0);
  EXPECT_EQ(at(1).preset, Keyframe_Preset::linear);
  EXPECT_EQ(at(2).preset, Keyframe_Preset::ease_out);
  EXPECT_EQ(checkpoint_after(A::keyframe_set_preset, action_params_keyframe_preset(Keyframe_Preset::ease_out)),
            "");  // nothing changed
  // A number outside the presets is turned down before anything is written, so the keyframes keep
  // ease_out.
  EXPECT_EQ(checkpoint_after(A::keyframe_set_preset, action_params_keyframe_preset((Keyframe_Preset)9)), "");
  EXPECT_EQ(at(0).preset, Keyframe_Preset::ease_out);
  clip_selection_clear(t);
  // The keyframes are still selected, but their clip is not, and both are needed.
  EXPECT_EQ(checkpoint_after(A::keyframe_set_preset, action_params_keyframe_preset(Keyframe_Preset::hold)), "");
}

TEST_F(Keyframe_Action_Test, CouplingKeysEveryComponentAndDecouplingKeepsThem) {
  Action_Params p{};
  p.tag = Action_Params_Tag::keyframe_channel;
  // Points at the second component on purpose: coupling acts on the whole field, whichever of its
  // channels is named.
  p.keyframe_channel = {clip->handle, effect, channel_idx + 1};
  EXPECT_EQ(checkpoint_after(A::keyframe_couple_components, p), "Components coupled");
  Keyframe_Channel* x = channel(clip, 0, channel_idx);
  Keyframe_Channel* y = channel(clip, 0, channel_idx + 1);
  // This channel had no keyframes and gets one for each of the three on the first component.
  EXPECT_EQ(y->keyframes.count, 3);
  EXPECT_TRUE(x->coupled && y->coupled);
  EXPECT_TRUE(x->enabled && y->enabled);
  // The curve editor moves to the first component, although the second was named.
  EXPECT_EQ(app->editor.curve_editor.channel.channel_idx, channel_idx);
  // Decoupling just clears the flag. The keyframes added by coupling stay, so the count below is
  // still 3.
  EXPECT_EQ(checkpoint_after(A::keyframe_decouple_components, p), "Components decoupled");
  EXPECT_FALSE(x->coupled || y->coupled);
  EXPECT_EQ(y->keyframes.count, 3);
}

TEST_F(Keyframe_Action_Test, KeyframePasteKeysAtThePlayheadOnTheFocusedClip) {
  t->focused = {};
  t->focused.tag = Selected_Item_Tag::clip;
  t->focused.clip = clip->handle;
  set_playhead(4 * SEC);
  Keyframe_Paste_Item item = {};
  // A paste item stores the effect kind as one less than the enumerator.
  item.effect_kind = effect_transform - 1;
  item.field_idx = 2;
  item.component_idx = 1;
  // The time counts from the playhead: half a second with the playhead at 4 seconds lands at 4.5
  // seconds.
  item.key = key(SEC / 2, 7, Keyframe_Preset::custom);
  item.key.out_dt = 100;
  // items that address nothing, as a foreign pasteboard could hold them
  Keyframe_Paste_Item bad[7] = {item, item, item, item, item, item, item};
  bad[0].field_idx = 40;
  bad[1].component_idx = 2;
  // One clip is focused, so 0 is the one clip ordinal that leads anywhere; the effect ordinal in
  // the next item goes past the single transform in the same way.
  bad[2].clip_ordinal = 1;
  bad[3].effect_ordinal = 1;
  bad[4].effect_kind = INT64_MAX;
  // Adding the playhead to this time would overflow a 64-bit integer, so the item has to be
  // rejected before the sum is formed.
  bad[5].key.time_ns = INT64_MAX;
  bad[6].key.preset = (Keyframe_Preset)40;
  std::vector<Keyframe_Paste_Item> items(bad, bad + 7);
  // The good item sits between bad ones, so the test shows that a bad item is skipped and does not
  // end the paste.
  items.insert(items.begin() + 3, item);
  int64_t before = steps();
  EXPECT_EQ(action_keyframes_paste(app, items.data(), (int64_t)items.size()), 1);
  // The whole paste is a single undo step, however many items it holds.
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(last_checkpoint(), "Keyframe(s) pasted");
  EXPECT_EQ(status(), "1 keyframe(s) pasted");
  Keyframe_Channel* y = channel(clip, 0, channel_idx + 1);
  // both components are keyed at every key time of the field
  Keyframe_Channel* x = channel(clip, 0, channel_idx);
  ASSERT_EQ(y->keyframes.count, 4);
  EXPECT_EQ(x->keyframes.count, 4);
  // 4.5 seconds is later than the three existing times, so the pasted keyframe comes last.
  const Keyframe& pasted = y->keyframes.data[3];
  EXPECT_EQ(pasted.time_ns, 4 * SEC + SEC / 2);
  EXPECT_EQ(pasted.value, 7);
  EXPECT_EQ(pasted.out_dt, 100);
  EXPECT_EQ(pasted.preset, Keyframe_Preset::custom);
  EXPECT_EQ(x->keyframes.data[3].time_ns, 4 * SEC + SEC / 2);
  EXPECT_TRUE(x->enabled && y->enabled);
  t->focused = {};
  EXPECT_EQ(action_keyframes_paste(app, &item, 1), 0);  // nothing focused
}

// copy, then paste elsewhere: the keyframes come back through the clipboard
// buffer at the playhead, their spacing kept.
TEST_F(Keyframe_Action_Test, CopiedKeyframesPasteAtThePlayhead) {
  at(1).selected = at(2).selected = true;  // 2 s and 3 s
  clip_select(t, clip);
  t->focused = {};
  t->focused.tag = Selected_Item_Tag::clip;
  t->focused.clip = clip->handle;
  run(A::copy);
  // A copy that names no buffer goes to buffer 0.
  ASSERT_EQ(clipboard_buffer_keyframe_count(app, 0), 2);
  at(1).selected = at(2).selected = false;
  // The earliest copied keyframe lands on the playhead and the others keep their distance from it:
  // 2 and 3 seconds become 6 and 7. The values 10 and 20 come along unchanged.
  set_playhead(6 * SEC);
  EXPECT_EQ(checkpoint_after(A::paste), "Keyframe(s) pasted");
  EXPECT_EQ(status(), "2 keyframe(s) pasted");
  Keyframe_Channel* x = channel(clip, 0, channel_idx);
  ASSERT_EQ(x->keyframes.count, 5);
  EXPECT_EQ(x->keyframes.data[3].time_ns, 6 * SEC);
  EXPECT_EQ(x->keyframes.data[3].value, 10);
  EXPECT_EQ(x->keyframes.data[4].time_ns, 7 * SEC);
  EXPECT_EQ(x->keyframes.data[4].value, 20);
}

TEST_F(Action_Track_Test, CopyInTheEffectsPanelAsksThePanel) {
  focus_panel(Panel_Type::effects);
  // With this panel focused the action copies nothing itself; it leaves a request carrying the
  // buffer number for the panel to pick up.
  run(A::copy, action_params_clipboard_buffer(3));
  EXPECT_TRUE(app->editor.panel_requests.effects_copy);
  EXPECT_EQ(app->editor.panel_requests.effects_buffer_index, 3);
  // Clears the first request; otherwise the flag would still be set when the rejected buffer is
  // checked.
  app->editor.panel_requests = {};
  run(A::copy, action_params_clipboard_buffer(6));  // no such buffer
  EXPECT_FALSE(app->editor.panel_requests.effects_copy);
}

// Every edit restores the whole document on undo and the edited one on redo.
TEST_F(Action_Track_Test, UndoAndRedoOfEachEdit) {
  Clip* audio = add_clip(t->audio_tracks[0], 0, 4 * SEC, Clip_Type::audio);
  Clip* video = add_clip(t->video_tracks[0], 0, 4 * SEC);
  Effect_Handle ex = add_effect(video, effect_exposure);
  Keyframe_Channel* pos = channel(video, 0, transform_pos().channel);
  for (int64_t i = 0; i < 3; i++) keyframe_array_insert(&pos->keyframes, i, key((i + 1) * SEC, (float)i));
  // Prepares the middle keyframe for three edits below: being selected lets the preset edit reach
  // it, and it has handles to remove and to mirror.
  pos->keyframes.data[1].preset = Keyframe_Preset::easy_ease;
  pos->keyframes.data[1].selected = true;
  clip_select(t, audio);
  clip_select(t, video);
  Bin_ID parent = add_bin(0);
  // Nested, so that dissolving it has a parent to hand over to.
  Bin_ID inner = add_bin(parent);
  add_media(0x11, inner);
  app->editor.media_selection.media = {0x11};
  // The setup was written directly into the project. Storing it as a checkpoint gives the first
  // undo a state to return to that contains the whole setup.
  action_checkpoint(app, true, "fixture");

  Action_Params handle{};
  handle.tag = Action_Params_Tag::keyframe_handle;
  handle.keyframe_handle = {{video->handle, video->effects[0], transform_pos().channel, 1}, true};
  Action_Params couple{};
  couple.tag = Action_Params_Tag::keyframe_channel;
  couple.keyframe_channel = {video->handle, video->effects[0], transform_pos().channel};
  struct Edit {
    A action;
    Action_Params params;
  };
  // The edits build on one another: each runs on the document the previous one left. The
  // parameters hold handles and ids instead of pointers, so they still work after undo and redo
  // have restored the document.
  const Edit edits[] = {
      {A::track_swizzle_up, action_params_none()},
      {A::insert_track, action_params_none()},
      {A::bin_create_from_selection, action_params_none()},
      {A::bin_dissolve, action_params_bin(inner)},
      {A::duplicate_effects, targets(video, {ex})},
      {A::delete_effects, targets(video, {ex})},
      {A::add_transition, action_params_transition(0, Transition_Kind::fade_in)},
      {A::keyframe_set_preset, action_params_keyframe_preset(Keyframe_Preset::swish)},
      {A::keyframe_remove_handle, handle},
      {A::keyframe_mirror_handle, handle},
      {A::keyframe_couple_components, couple},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(action_type_name(e.action));
    // Swizzling needs a second track to swap with. It gets a checkpoint of its own, so undoing the
    // swizzle takes back the move and not the track.
    if (e.action == A::track_swizzle_up) {
      track_create(t, true);
      action_checkpoint(app, true, "second track");
      set_cursor(0, 0);
    }
    Document_Image before = document_image(&app->project);
    // An edit that stored no checkpoint would make the undo below take back the previous edit, and
    // the comparison would then mislead.
    ASSERT_NE(checkpoint_after(e.action, e.params), "");
    Document_Image after = document_image(&app->project);
    // If the edit had changed nothing, the undo and redo comparisons would pass without proving
    // anything.
    ASSERT_FALSE(before == after);
    history_undo(&app->project);
    expect_same_document(document_image(&app->project), before, "undo");
    // Besides being checked, the redo puts the edit back in place for the next one to build on.
    history_redo(&app->project);
    expect_same_document(document_image(&app->project), after, "redo");
  }
}

}  // namespace
