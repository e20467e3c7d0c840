#pragma once
// An application state block with a fresh project (one video and one audio
// track, 1920 x 1080 at 30 fps), the built-in key bindings and an empty panel
// pool, for running action bodies through the queue and the processor. No
// threads, windows or files.

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <ostream>
#include <string>

#include "src/dynamic/action.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/main.h"
#include "tests/project_fixture.h"

class Action_Test : public ::testing::Test {
 public:
  void SetUp() override {
    void* memory = mmap(nullptr, sizeof(App_State), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    app = new (memory) App_State();
    ASSERT_TRUE(project_state_init(&app->project));
    Project_Services& s = app->project.services;
    s.user = app;
    s.status_message = [](void* user, const char* text) { status_message_set((App_State*)user, text); };
    s.marker_edit_end = [](void* user, int64_t index) { marker_edit_end((App_State*)user, index); };
    project_clear_with_test_defaults(&app->project);
    action_infos_make(app->actions, nullptr);  // a few actions have no title yet
    tab_panel_pool_clear(&app->editor.panels);
    doc = app->project.timeline;
  }

  void TearDown() override {
    if (!app) return;
    project_state_fini(&app->project);
    app->~App_State();
    munmap(app, sizeof(App_State));
  }

  Track_Handle video(int64_t i = 0) const { return doc->video_tracks[i]; }
  Track_Handle audio(int64_t i = 0) const { return doc->audio_tracks[i]; }

  // A clip of `length` at `start` (speed 1, source from 0) with a Transform
  // effect (video, image, text, colour) or the audio intrinsics.
  Clip* add_clip(Track_Handle track, int64_t start, int64_t length, Clip_Type type = Clip_Type::video) {
    Clip* c = clip_take_slot(doc, type);
    EXPECT_NE(c, nullptr);
    c->track = track;
    c->timeline_start = start;
    c->track_end_ts = length;
    c->speed = 1;
    c->src = 0x1234;
    effect_add(doc, c, make(type == Clip_Type::audio ? effect_intrinsic_audio : effect_transform), false);
    doc->timeline_revision++;
    return c;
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
  void playhead(int64_t t) { doc->playhead.store(t); }
  Tab_Panel* focus_panel(Panel_Type type) {
    app->editor.focused_panel = tab_panel_alloc(&app->editor.panels, type);
    return focused_panel_get(app);
  }
  void hold_key(Key key, bool down = true) {
    app->input.keys[(int)key].state = down ? KEY_STATE_DOWN : 0;
  }

  void run(Action_Type type, const Action_Params& params = action_params_none()) {
    ASSERT_TRUE(action_queue_append(app, type, params));
    process_actions(app);
  }

  int64_t steps() const { return app->project.history.count; }
  // The message of the step that matches the live document.
  std::string last_step() const {
    const History& h = app->project.history;
    const History_Snapshot& s = h.snapshots[h.current_step];
    return std::string(s.message, (size_t)s.message_length);
  }
  const std::string& status() const { return app->status_message.text; }

  App_State* app = nullptr;
  Timeline_Document* doc = nullptr;
};

// A small timeline: on the first video track A [0, 4 s) and B [6 s, 10 s); on
// the audio track a [0, 4 s), linked to A. Playhead at 2 s, current track the
// video track, nothing selected. settle() stores the scene as a "Setup" step.
class Clip_Scene : public Action_Test {
 public:
  void SetUp() override {
    Action_Test::SetUp();
    A = add_clip(video(), 0, 4 * SEC)->handle;
    B = add_clip(video(), 6 * SEC, 4 * SEC)->handle;
    a = add_clip(audio(), 0, 4 * SEC, Clip_Type::audio)->handle;
    link(clip(A), clip(a));
    playhead(2 * SEC);
    cursor(0, 0);
  }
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
    EXPECT_EQ(s->last_step(), "Setup");
    if (!row.burst) expect_same_document(before, after, "nothing changes");
    EXPECT_TRUE(s->app->project.saved);
    return;
  }
  ASSERT_EQ(s->steps(), before_steps + 1);
  EXPECT_EQ(s->last_step(), row.message);
  EXPECT_EQ(s->app->project.saved, !row.modified);
  EXPECT_NE(before, after) << "a stored step changes the document";
  history_undo(&s->app->project);
  expect_same_document(before, document_image(&s->app->project), "undo");
  history_redo(&s->app->project);
  expect_same_document(after, document_image(&s->app->project), "redo");
}
