// The volume band of audio clips: which keys show, how far a line drag
// moves the value, and the line drag itself through real frames of the
// editor, with the pointer captured in relative mode only while the button
// is down and one undo step for the whole drag.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lib/ui/draw.h"

#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/project/history.h"
#include "src/dynamic/frontend_timeline/volume_band.h"
#include "tests/timeline_gesture.h"

namespace {

constexpr int64_t MS = SEC / 1000;

TEST(Volume_Band_Rules, KeysShowFromTenPointsAndWholeFromTwentyFour) {
  struct Case {
    float d, visibility;
  } cases[] = {{9, 0}, {10, 0}, {17, 0.5f}, {24, 1}, {100, 1}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(volume_band_key_visibility(c.d), c.visibility) << c.d;
}

TEST(Volume_Band_Rules, ALineDragMovesAfterThreePointsAndStaysInTheRange) {
  struct Case {
    const char* what;
    float accum, low, high, want;
  } cases[] = {
      {"3 points up: the dead zone", -3, 1, 1, 0},
      {"103 points up: half a unit", -103, 1, 1, 0.5f},
      {"103 points down", 103, 1, 1, -0.5f},
      {"far up: held at the maximum", -10000, 1, 3.5f, 0.5f},
      {"far down: held at the minimum", 10000, 1, 3.5f, -1},
      // start values beyond both ends cannot turn the bounds round
      {"damaged starts", -10000, -1, 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(volume_band_drag_offset(c.accum, c.low, c.high, 0, 4), c.want, 1e-5) << c.what;
  }
}

struct Volume_Band : ::testing::Test {
  Timeline_Gesture g;
  Clip* clip = nullptr;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(g.start_rows(1, 1));
    clip = g.add_clip(false, 0, 0, 10 * SEC);
    g.state()->zoom = g.state()->target_zoom = 1000;
    g.ready();
  }
  Effect* effect() { return effect_get(g.doc(), clip->effects[0]); }
  UI_ID panel() const { return (UI_ID)g.panel(); }
  bool rect(UI_ID id, float out[4]) const { return g.block_rect(id, out); }
  struct Line {
    double x0, y0, x1, y1;
  };
  // The pieces of the band's line drawn `thickness` thick last frame: x in
  // window points, y below the band's top.
  std::vector<Line> lines(float thickness) {
    std::vector<Line> out;
    const UI_Context& ui = g.app->ui;
    const UI_Block* band = ui_block_by_id(&g.app->ui, volume_band_id(panel(), clip->handle));
    if (!band) return out;
    for (uint32_t c = band->first; c; c = ui.blocks_previous.data[c].next) {
      for (const UI_Free_Shape* s = ui.blocks_previous.data[c].free_shapes; s; s = s->next_shape) {
        if (s->variant.tag != UI_Command_Tag::line) continue;
        auto* r = (const UI_Command_Line*)s->variant.record;
        if (r->line.roundness != thickness) continue;
        double ox = s->position[0].value, oy = s->position[1].value, sx = s->size[0].value, sy = s->size[1].value;
        out.push_back({ox + r->line.position_a[0] * sx, oy + r->line.position_a[1] * sy,
                       ox + r->line.position_b[0] * sx, oy + r->line.position_b[1] * sy});
      }
    }
    return out;
  }
  // One frame whose pointer moved `dy` points in relative mode.
  void relative_move(float dy) {
    Platform_Event e = core_window_event(Message_Mouse_Move, 0x7100);
    Input_Window* w = input_window_find(&g.app->input_windows, (Window_Handle)(uintptr_t)0x7100);
    ASSERT_NE(w, nullptr);
    int32_t x = (int32_t)std::floor(w->mouse_client[0]), y = (int32_t)std::floor(w->mouse_client[1]);
    e.message.mouse_move = {{x, y}, {x, y}, {0, dy}};
    g.frame({e});
  }
};

TEST_F(Volume_Band, KeysNinePointsApartHideAndTwentyFourApartShow) {
  struct Case {
    int64_t gap_ms;
    bool shown;
  } cases[] = {{9, false}, {24, true}};
  for (const Case& c : cases) {
    Keyframe_Channel* ch = &effect()->channels[0];
    keyframe_array_free(&ch->keyframes);
    ch->keyframes = {};
    ch->enabled = true;
    keyframe_channel_add(g.doc(), ch, 500 * MS, Keyframe_Preset::linear, 1);
    keyframe_channel_add(g.doc(), ch, 500 * MS + c.gap_ms * MS, Keyframe_Preset::linear, 2);
    g.settle();
    for (int64_t k : {0, 1}) {
      EXPECT_EQ(ui_block_by_id(&g.app->ui, volume_band_key_id(panel(), clip->handle, k)) != nullptr, c.shown)
          << c.gap_ms << " ms, key " << k;
    }
  }
}

TEST_F(Volume_Band, DraggingTheStaticLineCapturesThePointerAndRaisesTheValue) {
  struct Case {
    float up;
    float want;
    bool step;
  } cases[] = {{3, 1, false}, {103, 1.5f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.up);
    effect()->params.intrinsic_audio.value = 1;
    g.settle();
    g.mark();
    float band[4];
    ASSERT_TRUE(rect(volume_band_id(panel(), clip->handle), band));
    // the static value 1 of 0..4 lies a quarter up the band
    g.move({band[0] + 200, band[1] + band[3] * 0.75f});
    g.frame();
    g.press();
    EXPECT_TRUE(g.app->relative_mouse_on) << "the pointer is captured while the button is down";
    for (float moved = 0; moved < c.up; moved += 20) ASSERT_NO_FATAL_FAILURE(relative_move(-std::min(20.0f, c.up - moved)));
    g.release();
    EXPECT_FALSE(g.app->relative_mouse_on) << "and given back at the release";
    g.frame();
    EXPECT_NEAR(effect()->params.intrinsic_audio.value, c.want, 1e-4);
    if (c.step) {
      // the press selected the clip first: its own step, then the drag's
      EXPECT_EQ(g.h.last_step(), "Effect value changed");
      history_undo(&g.app->project);
      EXPECT_FLOAT_EQ(effect()->params.intrinsic_audio.value, 1) << "one undo takes the drag back";
    } else {
      EXPECT_NE(g.h.last_step(), "Effect value changed");
    }
  }
}

TEST_F(Volume_Band, AKeyDragsInTimeAndValueInOneStep) {
  Keyframe_Channel* ch = &effect()->channels[0];
  ch->enabled = true;
  keyframe_channel_add(g.doc(), ch, 500 * MS, Keyframe_Preset::linear, 1);
  keyframe_channel_add(g.doc(), ch, 900 * MS, Keyframe_Preset::linear, 1);
  clip_select(g.doc(), clip);
  g.settle();
  g.mark();
  float key[4], band[4];
  ASSERT_TRUE(rect(volume_band_key_id(panel(), clip->handle, 0), key));
  ASSERT_TRUE(rect(volume_band_id(panel(), clip->handle), band));
  Point from = {key[0] + key[2] / 2, key[1] + key[3] / 2};
  // a quarter of the band up is a quarter of the 0..4 range: one unit
  g.drag(from, {{from[0] + 5, from[1]}, {from[0] + 100, from[1] - band[3] / 4}});
  const Keyframe& k = ch->keyframes.data[0];
  EXPECT_NEAR((double)k.time_ns, (double)(600 * MS), 50e3);
  EXPECT_NEAR(k.value, 2, 1e-3);
  g.expect_one_step("Keyframe(s) moved");
}

// The line is the shared curve drawing's: a bezier pair refined onto the
// curve, a hold as a step, nothing past the window, gaps at the keys.
TEST_F(Volume_Band, TheLineFollowsTheCurveOnlyWithinTheWindow) {
  struct Case {
    const char* what;
    Keyframe_Preset first;
    int64_t handle_ms;  // of both keys, toward each other
    int64_t far_ms;     // a third key, far right of the window
    float scroll;       // points the view scrolls in the frame looked at
  } cases[] = {
      {"a bezier pair", Keyframe_Preset::custom, 300, 0, 0},
      {"a hold", Keyframe_Preset::hold, 0, 0, 0},
      {"keys past the window", Keyframe_Preset::linear, 0, 9000, 0},
      // the line keeps to the keys in the very frame the clip moves
      {"a bezier pair while the view scrolls", Keyframe_Preset::custom, 300, 0, 120.5f},
  };
  const UI_Window& w = g.app->ui.windows[0];
  float W = w.size[0] / (w.dpi_scale > 0 ? w.dpi_scale : 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Keyframe_Channel* ch = &effect()->channels[0];
    keyframe_array_free(&ch->keyframes);
    ch->keyframes = {};
    ch->enabled = true;
    keyframe_channel_add(g.doc(), ch, 200 * MS, c.first, 0.5f);
    keyframe_channel_add(g.doc(), ch, SEC, Keyframe_Preset::linear, 3.5f);
    if (c.far_ms) keyframe_channel_add(g.doc(), ch, c.far_ms * MS, Keyframe_Preset::linear, 4);
    ch->keyframes.data[0].out_dt = c.handle_ms * MS;
    ch->keyframes.data[1].in_dt = -c.handle_ms * MS;
    g.state()->scroll_x = g.state()->target_scroll_x = 0;
    g.settle();
    if (c.scroll > 0) {
      g.state()->scroll_x = g.state()->target_scroll_x = c.scroll;
      g.frame();
    }
    float key[4], band[4];
    ASSERT_TRUE(rect(volume_band_key_id(panel(), clip->handle, 0), key));
    ASSERT_TRUE(rect(volume_band_id(panel(), clip->handle), band));
    double x0 = key[0] + key[2] / 2, x1 = x0 + 800;  // the two keys, 1000 points per second
    auto y_of = [&](double v) { return band[3] * (1 - v / 4); };
    // source time under window x: the clip starts at 0 showing 0
    if (c.scroll > 0) {
      ASSERT_NEAR(x0, 232 + 200 - c.scroll, 1) << "the view scrolled in that frame";
    }
    auto value_at_x = [&](double x) {
      float v = 0;
      keyframe_track_evaluate_smoothed(ch, (int64_t)((x - x0) / 1000 * 1e9) + 200 * MS, &v);
      return (double)v;
    };
    std::vector<Line> all = lines(0.8f);
    ASSERT_FALSE(all.empty());
    int64_t between = 0;
    bool step = false;
    for (const Line& l : all) {
      for (double x : {l.x0, l.x1}) EXPECT_TRUE(x >= -8 && x <= W + 8) << x << " outside the window";
      for (double y : {l.y0, l.y1}) EXPECT_TRUE(y >= -8 && y <= band[3] + 8) << y;
      if (l.x0 < x0 || l.x1 > x1 + 0.01) continue;
      between++;
      if (c.first == Keyframe_Preset::hold) {
        // flat at the first key's value, then one jump at the second key
        bool vertical = std::fabs(l.x1 - l.x0) < 1e-3;
        if (vertical) {
          EXPECT_NEAR(l.x0, x1, 0.01);
          step = true;
        } else {
          EXPECT_NEAR(l.y0, y_of(0.5), 0.01);
          EXPECT_NEAR(l.y1, y_of(0.5), 0.01);
        }
        continue;
      }
      for (auto [x, y] : {std::pair{l.x0, l.y0}, std::pair{l.x1, l.y1}}) {
        EXPECT_NEAR(y, y_of(value_at_x(x)), 0.5) << "on the curve at x " << x;
      }
    }
    if (c.first == Keyframe_Preset::hold) {
      EXPECT_TRUE(step) << "a vertical jump at the second key";
    }
    if (c.handle_ms) {
      EXPECT_GT(between, 3) << "the bezier is refined into several pieces";
    }
    if (c.first == Keyframe_Preset::linear) {
      EXPECT_EQ(between, 1) << "a straight pair is one piece";
    }
    // the line stops short of the first key's glyph on both sides
    for (const Line& l : all) {
      EXPECT_FALSE(std::fabs(l.x0 - x0) < 3 && std::fabs(l.x1 - x0) < 3) << "no piece under the key";
    }
  }
}

}  // namespace
