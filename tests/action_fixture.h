#pragma once
// A small timeline on the in-process core of action_harness.h, and a table
// runner that checks a body's undo step and its undo and redo.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "src/dynamic/action/action.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/main.h"
#include "tests/action_harness.h"
#include "tests/project_fixture.h"

// A small timeline: on the first video track A [0, 4 s) and B [6 s, 10 s); on
// the audio track a [0, 4 s), linked to A. Playhead at 2 s, current track the
// video track, nothing selected. settle() stores the scene as a "Setup" step.
class Clip_Scene : public Action_Test {
 public:
  using Action_Test::app;
  using Action_Test::focus_panel;
  using Action_Test::last_checkpoint;
  using Action_Test::run;
  using Action_Test::set_playhead;
  using Action_Test::status;
  using Action_Test::steps;

  void SetUp() override {
    Action_Test::SetUp();
    doc = t;
    A = add_clip(video(), 0, 4 * SEC)->handle;
    B = add_clip(video(), 6 * SEC, 4 * SEC)->handle;
    a = add_clip(audio(), 0, 4 * SEC, Clip_Type::audio)->handle;
    link(clip(A), clip(a));
    set_playhead(2 * SEC);
    cursor(0, 0);
  }

  Track_Handle video(int64_t i = 0) const { return doc->video_tracks[i]; }
  Track_Handle audio(int64_t i = 0) const { return doc->audio_tracks[i]; }
  Clip* add_clip(Track_Handle track, int64_t start, int64_t length, Clip_Type type = Clip_Type::video) {
    return fixture_add_clip(doc, track, start, length, type);
  }
  void link(Clip* a, Clip* b) {
    a->next = b->handle;
    b->prev = a->handle;
  }
  void lock(Track_Handle track) { track_get(doc, track)->flags |= track_locked; }
  void select(const Clip* c) { clip_select(doc, c); }
  // The current track: section 0 video, 1 audio.
  void cursor(int64_t section, int64_t index) {
    app->editor.track_cursor.section = section;
    app->editor.track_cursor.index[section] = index;
  }
  void hold_key(Key key, bool down = true) { app->input.keys[(int)key].state = down ? KEY_STATE_DOWN : 0; }
  Clip* clip(Clip_Handle h) { return clip_get(doc, h); }
  Effect* transform(Clip_Handle h) { return effect_get(doc, clip(h)->effects[0]); }
  void settle() {
    _history_checkpoint(&app->project, false, "Setup");
    app->project.saved = true;
  }
  void select_keyframe(Clip_Handle h) {
    Keyframe_Channel* ch = &transform(h)->channels[0];
    int64_t k = keyframe_channel_add(doc, ch, 0, Keyframe_Preset::linear, 1.0f);
    ch->keyframes.data[k].selected = true;
  }
  // Puts A, a and B in one sync group, B showing its source 1 s ahead.
  void group_out_of_sync() {
    for (Clip_Handle h : {A, a, B}) clip(h)->sync_group = 1;
    clip(B)->track_begin_ts = 7 * SEC;
    clip(B)->track_end_ts = 11 * SEC;
  }
  Timeline_Document* doc = nullptr;
  Clip_Handle A = 0, B = 0, a = 0;
};

// One row of a table over the bodies: what to prepare, the payload, and the
// undo step expected ("" for none).
struct Row {
  const char* name;
  Action_Type type;
  std::function<void(Clip_Scene*)> setup;
  std::function<Action_Params(Clip_Scene*)> params;
  const char* message;
  bool modified;  // the step marks the project changed
  bool burst = false;  // the body edits now and leaves its step to the end of a nudge burst
};

inline Action_Params none(Clip_Scene*) { return action_params_none(); }

// gtest prints the parameter on failure; the row's name says enough
inline void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Runs the row on the scene: the body stores its step (or none, and then
// changes nothing); undo brings back the whole document as it was, redo the
// edited one.
inline void expect_step_and_undo(Clip_Scene* s, const Row& row) {
  row.setup(s);
  s->settle();
  int64_t before_steps = s->steps();
  Document_Image before = document_image(&s->app->project);
  s->run(row.type, row.params(s));
  Document_Image after = document_image(&s->app->project);
  if (row.message[0] == '\0') {
    EXPECT_EQ(s->steps(), before_steps);
    EXPECT_EQ(s->last_checkpoint(), "Setup");
    if (!row.burst) expect_same_document(before, after, "nothing changes");
    EXPECT_TRUE(s->app->project.saved);
    return;
  }
  ASSERT_EQ(s->steps(), before_steps + 1);
  EXPECT_EQ(s->last_checkpoint(), row.message);
  EXPECT_EQ(s->app->project.saved, !row.modified);
  EXPECT_NE(before, after) << "a stored step changes the document";
  history_undo(&s->app->project);
  expect_same_document(before, document_image(&s->app->project), "undo");
  history_redo(&s->app->project);
  expect_same_document(after, document_image(&s->app->project), "redo");
}
