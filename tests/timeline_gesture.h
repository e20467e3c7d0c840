#pragma once
// A headless timeline gesture: the editor core with its timeline panel in a
// 1600 x 900 main window, driven by synthetic pointer and key frames that go
// through input digestion and the toolkit into panel_timeline. Targets are
// found from the panel's own blocks of the last frame (never fixed
// coordinates), and the undo history is checked against document images.
//
//   Timeline_Gesture g;
//   g.start();
//   Clip* c = g.add_clip(true, 0, 0, 4 * SEC);
//   g.settle();
//   g.mark();                                 // image before the press
//   g.click(g.clip_point(c->handle));
//   g.expect_one_step("Select clip");         // and one undo gives the image back

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "src/dynamic/frontend/host.h"
#include "src/dynamic/frontend_timeline/clip_draw.h"
#include "src/dynamic/frontend_timeline/panel.h"
#include "tests/core_harness.h"
#include "tests/project_fixture.h"

using Point = std::array<float, 2>;

struct Timeline_Gesture {
  Core_Harness h;
  App_State* app = nullptr;

  // The editor with its default layout, fonts loaded, animations off.
  void start();
  // start(), then `video` and `audio` fresh rows at 10 points per second and
  // 30 frames per second.
  void start_rows(int video, int audio);
  ~Timeline_Gesture();

  Timeline_Document* doc() const { return app->project.timeline; }
  Panel_Handle panel() const;
  Panel_State_Timeline* state() const;

  // The track lists replaced by `video` and `audio` fresh tracks.
  void tracks(int video, int audio);
  Track_Handle track(bool video, int64_t row) const;
  void lock(bool video, int64_t row, bool locked = true);
  // A clip on a row (audio clips on audio rows), as project_fixture makes it.
  Clip* add_clip(bool video, int64_t row, int64_t start, int64_t length);
  // A video clip on row `row` over a 10 s test video made with ffmpeg (25
  // frames per second), showing its source from `in` for `length`; null,
  // with a test failure, when the file cannot be made or loaded.
  Clip* add_media_clip(int64_t row, int64_t start, int64_t in, int64_t length);
  // Frames until the panel has laid out what the document holds.
  void settle();
  // Settles twice: the zoom and the rows of a fresh setup take effect.
  void ready();

  // Last frame's rectangle of block `id` (x, y, w, h in window points);
  // false when it was not built.
  bool block_rect(UI_ID id, float out[4]) const;
  // Last frame's rectangle of the clip's block (x, y, w, h in window
  // points); false when the clip was not drawn.
  bool clip_rect(Clip_Handle clip, float out[4]) const;
  // A point inside the clip's block at fractions of its width and height.
  // Fails the test (and answers far off-window) when the clip was not drawn.
  Point clip_point(Clip_Handle clip, float fx = 0.5f, float fy = 0.5f) const;

  // One frame; the pointer stays where it is.
  void frame(const std::vector<Platform_Event>& events = {});
  // One frame with the pointer at `p`; fractions of a point are kept.
  void move(Point p);
  void press();    // left button down where the pointer is
  void release();  // left button up
  void press_right();
  void release_right();
  void key(Key k, bool down);
  // Move, press, release and one frame more.
  void click(Point p);
  // Press at `from` (the right button with `right`), pass through the
  // points, release, and one frame more.
  void drag(Point from, const std::vector<Point>& through, bool right = false);

  // The document image and the step count, taken before a gesture. A
  // baseline undo step is stored first (not marking the project modified),
  // so that what the test set up directly in the model is in the history.
  void mark();
  // Exactly one step since mark(), named `message`; one undo gives the
  // marked image back exactly, and redo the state after the gesture.
  void expect_one_step(const std::string& message);
  // The steps since mark(), oldest first; undoing them all gives the marked
  // image back exactly, and redoing them the state after the gesture.
  void expect_steps(const std::vector<std::string>& messages);
  // The keys in time order, key `index` selected and focused, at time `t`
  // and value `v` within the tolerances.
  void expect_focused_key(const Keyframe_Array& keys, int64_t index, double t, double t_within, float v,
                          float v_within) const;
  // No step since mark(), and the document is as marked.
  void expect_no_step_and_unchanged();

  Document_Image image_before;
  int64_t steps_before = 0;
  int64_t current_before = 0;
};
