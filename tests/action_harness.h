#pragma once
// The core started in process (core_harness.h) with helpers to run one queued
// action and to read what the undo history and the status bar got.

#include <gtest/gtest.h>

#include <string>

#include "src/dynamic/action/action.h"
#include "src/dynamic/main.h"
#include "tests/core_test.h"

class Action_Test : public Core_Harness_Test {
 protected:
  void SetUp() override {
    Core_Harness_Test::SetUp();
    t = app->project.timeline;
    tab_panel_pool_clear(&app->editor.panels);
    t->sequence_timebase = 30;
  }

  void run(Action_Type type, const Action_Params& params = action_params_none()) {
    ASSERT_TRUE(action_queue_append(app, type, params));
    process_actions(app);
  }

  int64_t steps() const { return h.steps(); }
  std::string last_checkpoint() const { return h.last_step(); }

  // The checkpoint message stored by the last run, or "" when none was.
  std::string checkpoint_after(Action_Type type, const Action_Params& params = action_params_none()) {
    int64_t before = steps();
    int64_t step = app->project.history.current_step;
    run(type, params);
    bool stored = steps() != before || app->project.history.current_step != step;
    return stored ? last_checkpoint() : "";
  }
  std::string status() const { return app->status_message.text; }

  int64_t playhead() const { return t->playhead.load(); }
  void set_playhead(int64_t ns) { t->playhead.store(ns); }

  // A panel of `type` that has the focus.
  Tab_Panel* focus_panel(Panel_Type type) {
    Panel_Handle h = tab_panel_alloc(&app->editor.panels, type);
    app->editor.focused_panel = h;
    app->editor.focused_panel_type = type;
    return tab_panel_get(&app->editor.panels, h);
  }

  Timeline_Document* t = nullptr;
};
