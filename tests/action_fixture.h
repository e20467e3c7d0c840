#pragma once
// An application state block with a fresh project (one video and one audio
// track, 1920 x 1080 at 30 fps), the built-in key bindings and an empty panel
// pool, for running action bodies through the queue and the processor. No
// threads, windows or files.

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "src/dynamic/action.h"
#include "src/dynamic/effects/effect.h"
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
