/*
 * Checks edge trimming on timeline clips at two levels. The first group draws a single clip block
 * by hand, calls the trim handle function for both edges each frame and looks at the resulting
 * blocks, their fill alpha and the press results. The second group runs whole editor frames: it
 * picks a point on a clip, drags it with or without a hold key, then looks the clip up by handle
 * and compares its times and the undo history. In that group the zoom has to be set before points
 * are picked, and mark() has to come before the gesture whose steps are checked.
 */
#include "src/dynamic/frontend_timeline/trim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "src/dynamic/frontend_timeline/clip_draw.h"
#include "src/dynamic/main.h"
#include "tests/timeline_gesture.h"
#include "tests/ui_widget_fixture.h"

namespace {

constexpr UI_ID PANEL = 0x7a11;
constexpr UI_ID CLIP_BLOCK = 0x51C0;
// The block covers x 100 to 300 and y 50 to 90, so a pointer parked at (5, 5) is clear of it.
constexpr float CLIP_X = 100, CLIP_Y = 50, CLIP_W = 200, CLIP_H = 40;

// One clip block on the headless harness with both trim handles inside it.
struct Handle_Fixture {
  UI_Widget_Fixture f;
  Timeline_Document* doc = timeline_document_create();
  Timeline_Draw_Context ctx{};
  Timeline_Trim_State trim{};
  Clip* clip = nullptr;
  bool locked = false;
  uint8_t frame_flags = 0;
  // Index 0 is the begin edge and 1 the end edge; every frame() overwrites both, so a press must
  // be read before the next frame.
  bool pressed[2] = {};

  Handle_Fixture() {
    UI_Theme_Palette palette = f.w.theme.palette;
    // Alpha sits in the low byte, as alpha() reads it, so this accent is fully opaque.
    palette.color_accent = 0xFF8800FF;
    ui_widget_theme_set_palette(&f.w.theme, palette);
    ctx.widgets = &f.w;
    ctx.doc = doc;
    clip = clip_take_slot(doc, Clip_Type::video);
    clip->track = doc->video_tracks[0];
    clip->track_end_ts = 2'000'000'000;
    clip->speed = 1;
  }
  ~Handle_Fixture() { timeline_document_destroy(doc); }

  // The handles are built while the clip block is the pushed parent, which places them inside it.
  // A locked clip's block loses its hit-test flag, so the tests can change locked or frame_flags
  // between frames and see the effect in the next one.
  void frame() {
    f.frame([&] {
      UI_Context* ui = &f.h.ui;
      UI_Block* b = tl_rect(ui, CLIP_BLOCK, CLIP_X, CLIP_Y, CLIP_W, CLIP_H, 0x3050A0FF,
                            locked ? 0u : (uint32_t)ui_block_hittest);
      ui_parent_push(ui, b);
      for (int e = 0; e < 2; e++) {
        Frontend_Handle_State edge = e ? Frontend_Handle_State::end : Frontend_Handle_State::begin;
        pressed[e] = timeline_clip_trim_handle(&ctx, &trim, clip, CLIP_BLOCK, edge, PANEL, CLIP_W, CLIP_H, locked,
                                               frame_flags, true);
      }
      ui_parent_pop(ui);
    });
  }
  UI_ID id(Frontend_Handle_State edge) const { return timeline_trim_handle_id(PANEL, clip->handle, edge); }
  UI_Block* handle(Frontend_Handle_State edge) { return f.block(id(edge)); }
  // A missing handle also gives 0, so a test that means "there but invisible" has to check
  // handle() for null first.
  uint8_t alpha(Frontend_Handle_State edge) {
    UI_Block* b = handle(edge);
    return b ? (uint8_t)(b->style.colors[(int)UI_Color_Type::fill] & 0xFF) : 0;
  }
};

TEST(TimelineTrimHandle, ShownOverAHoveredClipAndPressedAtTheEdges) {
  Handle_Fixture fx;
  fx.f.h.move(UI_Widget_Fixture::HANDLE, 5, 5);
  fx.frame();
  fx.frame();
  EXPECT_EQ(fx.handle(Frontend_Handle_State::begin), nullptr) << "nothing over a clip nobody points at";

  fx.f.h.move(UI_Widget_Fixture::HANDLE, CLIP_X + CLIP_W / 2, CLIP_Y + CLIP_H / 2);
  fx.frame();
  fx.frame();
  UI_Block* begin = fx.handle(Frontend_Handle_State::begin);
  UI_Block* end = fx.handle(Frontend_Handle_State::end);
  ASSERT_NE(begin, nullptr);
  ASSERT_NE(end, nullptr);
  EXPECT_FLOAT_EQ(begin->final_size[0], TIMELINE_TRIM_HANDLE_WIDTH);
  // Handles lie inside the clip: the end handle's right side is one clip width from the begin
  // handle's left side, 100 + 200 = 300.
  EXPECT_NEAR(end->final_position[0] + end->final_size[0], begin->final_position[0] + CLIP_W, 0.01f);
  EXPECT_EQ(fx.alpha(Frontend_Handle_State::begin), 0) << "invisible until hovered";

  // Onto the end handle: it lights up and asks for the resize cursor.
  fx.f.move_onto(fx.id(Frontend_Handle_State::end), 0.5f, 0.5f);
  fx.frame();
  fx.frame();
  EXPECT_EQ(fx.f.h.ui.cursor_requested, UI_Cursor::size_we);
  EXPECT_GT(fx.alpha(Frontend_Handle_State::end), 0);  // eases towards 0.67 of the accent
  EXPECT_FALSE(fx.pressed[1]);

  fx.f.h.left_down = true;
  fx.frame();
  EXPECT_TRUE(fx.pressed[1]);
  EXPECT_FALSE(fx.pressed[0]);
  fx.frame();
  EXPECT_FALSE(fx.pressed[1]) << "a press counts in its first frame only";
  fx.f.h.left_down = false;
  fx.frame();
}

TEST(TimelineTrimHandle, HighlightedParticipantsShowTheirEdgeAndLockedTracksTakeNoPress) {
  Handle_Fixture fx;
  fx.f.h.move(UI_Widget_Fixture::HANDLE, 5, 5);
  // The highlight needs an edge as well as the clip's flag: with end named here, the begin handle
  // stays absent.
  fx.trim.edge = Frontend_Handle_State::end;
  fx.frame_flags = clip_frame_trim_highlight;
  fx.frame();
  fx.frame();
  EXPECT_NE(fx.handle(Frontend_Handle_State::end), nullptr) << "a highlighted edge shows without the pointer";
  EXPECT_EQ(fx.handle(Frontend_Handle_State::begin), nullptr);
  EXPECT_EQ(timeline_trim_handle_alpha(false, false, true), 0.4f);
  EXPECT_EQ(timeline_trim_handle_alpha(true, false, true), 0.67f);
  EXPECT_EQ(timeline_trim_handle_alpha(false, false, false), 0.0f);

  fx.frame_flags = 0;
  fx.locked = true;
  fx.f.h.move(UI_Widget_Fixture::HANDLE, CLIP_X + 2, CLIP_Y + CLIP_H / 2);
  fx.frame();
  fx.frame();
  fx.f.h.left_down = true;
  fx.frame();
  EXPECT_FALSE(fx.pressed[0]);
  UI_Block* begin = fx.handle(Frontend_Handle_State::begin);
  // Either outcome is accepted on a locked clip: no begin handle, or one that is drawn but cannot
  // be hit.
  if (begin) {
    EXPECT_FALSE(begin->layout.flags & ui_block_hittest);
  }
}

// The gestures through real editor frames: the handles the panel builds,
// the drag after the minimap and the commit in the first frame the button
// is up.
struct Timeline_Trim : ::testing::Test {
  Timeline_Gesture g;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(g.start());
    g.tracks(1, 1);
  }
  void zoom(double points_per_second) {
    g.state()->target_zoom = points_per_second;
    g.settle();
    g.settle();
  }
  UI_ID handle_id(Clip_Handle c, Frontend_Handle_State edge) const {
    return timeline_trim_handle_id((UI_ID)g.panel(), c, edge);
  }
  // A point on the edge's handle of the clip's block.
  Point edge_point(Clip_Handle c, Frontend_Handle_State edge) {
    // Rounding goes inward before the 3 point inset, so the point stays inside a block with
    // fractional sides: from x 100.4 and width 200 the end gives 300 - 3 = 297 and the begin 101 +
    // 3 = 104.
    float r[4] = {};
    EXPECT_TRUE(g.clip_rect(c, r));
    float x = edge == Frontend_Handle_State::end ? std::floor(r[0] + r[2]) - 3 : std::ceil(r[0]) + 3;
    return {x, std::round(r[1] + r[3] / 2)};
  }
  // Press at `from`, travel `dx` points in three frames, release.
  void drag(Point from, float dx) {
    g.move(from);
    g.frame();  // the hover built the handles; this frame hit-tests them
    g.press();
    // Each position is measured from the press point, so a dx of 30 visits +10, +20 and +30 and
    // ends on the full distance.
    for (int i = 1; i <= 3; i++) g.move({from[0] + dx * (float)i / 3, from[1]});
    g.release();
    g.frame();
  }
  int64_t fps() const { return g.doc()->sequence_timebase; }
};

TEST_F(Timeline_Trim, AnEndTrimStoresOneStepAndLandsOnTheFrameGrid) {
  Clip* c = g.add_clip(true, 0, 1 * SEC, 4 * SEC);
  // The handle is kept because the clip is looked up again after the gesture.
  Clip_Handle h = c->handle;
  zoom(47);  // 30 points are 0.638... s: off every frame grid
  ASSERT_GE(fps(), 1);
  g.mark();

  Point at = edge_point(h, Frontend_Handle_State::end);
  g.move(at);
  g.frame();
  EXPECT_EQ(g.app->ui.hot_id, handle_id(h, Frontend_Handle_State::end));
  g.frame();
  EXPECT_EQ(g.app->trim.edge, Frontend_Handle_State::end) << "the hovered handle names the highlighted edge";
  EXPECT_TRUE(g.app->editor.timeline_gestures.clip_frame_flags[handle_index(h)] & clip_frame_trim_highlight);

  drag(at, 30);
  const Clip* after = clip_get(g.doc(), h);
  ASSERT_NE(after, nullptr);
  // 30 points at 47 per second are 638297872 ns, so the pointer proposes an end of 5.638 s. At 30
  // frames per second, for example, that is frame 169.1, which floors to frame 169 at about 5.633
  // s.
  int64_t proposed = 5 * SEC + (int64_t)std::trunc(30.0 / 47.0 * 1e9);
  EXPECT_EQ(clip_end(after), trim_frame_floor(proposed, fps()));
  EXPECT_EQ(trim_frame_floor(clip_end(after), fps()), clip_end(after)) << "on the frame grid";
  EXPECT_EQ(after->timeline_start, 1 * SEC);
  EXPECT_EQ(g.app->trim.state, Frontend_Handle_State::none);
  EXPECT_TRUE(clip_is_selected(g.doc(), after)) << "the press selects as an edit does";
  g.expect_one_step("Clip trim");
}

TEST_F(Timeline_Trim, TheRippleHoldMovesTheFollowingMaterialInOneStep) {
  Clip_Handle a = g.add_clip(true, 0, 1 * SEC, 4 * SEC)->handle;
  Clip_Handle b = g.add_clip(true, 0, 5 * SEC, 4 * SEC)->handle;
  zoom(50);  // 30 points: 0.6 s, on the 25 and 30 frame grids alike
  g.mark();
  g.key(Key::A, true);
  drag(edge_point(a, Frontend_Handle_State::end), -30);
  g.key(Key::A, false);
  const Clip* ca = clip_get(g.doc(), a);
  const Clip* cb = clip_get(g.doc(), b);
  ASSERT_TRUE(ca && cb);
  // The end goes from 5 s to 4.4 s, which is frame 110 at 25 and frame 132 at 30, so flooring
  // takes nothing off.
  EXPECT_EQ(clip_end(ca), trim_frame_floor(5 * SEC - 600'000'000, fps()));
  EXPECT_EQ(cb->timeline_start, clip_end(ca)) << "the next clip follows the edge";
  EXPECT_EQ(clip_length(cb), 4 * SEC);
  g.expect_one_step("Ripple trim");
}

TEST_F(Timeline_Trim, TheStretchHoldStretchesFromAnEdgeWhileTheBodyStaysPut) {
  Clip_Handle h = g.add_clip(true, 0, 1 * SEC, 2 * SEC)->handle;
  zoom(50);  // 100 points are 2 s
  g.key(Key::R, true);
  g.settle();
  // the body takes no press with the hold down: no drag, no step
  g.mark();
  Point body = g.clip_point(h);
  drag(body, 30);
  EXPECT_EQ(clip_get(g.doc(), h)->timeline_start, 1 * SEC);
  g.expect_no_step_and_unchanged();

  Point at = edge_point(h, Frontend_Handle_State::end);
  g.move(at);
  g.frame();
  EXPECT_EQ(g.app->ui.hot_id, handle_id(h, Frontend_Handle_State::end)) << "the edge is there under the hold";
  // A fresh baseline, so the single step expected below belongs to the edge drag alone.
  g.mark();
  drag(at, 100);
  g.key(Key::R, false);
  const Clip* after = clip_get(g.doc(), h);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->timeline_start, 1 * SEC);
  // The end travels from 3 s to 5 s, doubling the 2 s length, and the speed halves to match.
  EXPECT_EQ(clip_length(after), 4 * SEC);
  EXPECT_FLOAT_EQ(after->speed, 0.5f) << "the same 2 s of source over 4 s";
  EXPECT_EQ(after->track_begin_ts, 0) << "the in point stays";
  g.expect_one_step("Clip stretch");
}

TEST_F(Timeline_Trim, TheSlipHoldSlidesTheSourceUnderAClipInOneStep) {
  Clip* c = g.add_media_clip(0, 1 * SEC, 3 * SEC, 4 * SEC);
  ASSERT_NE(c, nullptr);
  Clip_Handle h = c->handle;
  zoom(50);
  g.mark();
  Point at = g.clip_point(h);
  g.key(Key::D, true);
  drag(at, 20);  // 0.4 s to the right shows earlier source
  g.key(Key::D, false);
  const Clip* after = clip_get(g.doc(), h);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->timeline_start, 1 * SEC);
  // 20 points at 50 per second are 0.4 s, so the in point drops from 3 s to 2.6 s while the clip's
  // place and length hold.
  EXPECT_EQ(after->track_begin_ts, 3 * SEC - 400'000'000);
  EXPECT_EQ(clip_length(after), 4 * SEC);
  g.expect_one_step("Clip slip");
}

TEST_F(Timeline_Trim, ALockedTracksClipShowsNoHandleAndTakesNoTrim) {
  Clip_Handle h = g.add_clip(true, 0, 1 * SEC, 4 * SEC)->handle;
  g.lock(true, 0);
  zoom(50);
  // Marked after the lock, so the step compared at the end can differ only through the drag.
  g.mark();
  Point at = edge_point(h, Frontend_Handle_State::end);
  g.move(at);
  g.frame();
  EXPECT_EQ(ui_block_by_id(&g.app->ui, handle_id(h, Frontend_Handle_State::end)), nullptr);
  EXPECT_EQ(ui_block_by_id(&g.app->ui, handle_id(h, Frontend_Handle_State::begin)), nullptr);
  drag(at, 30);
  const Clip* after = clip_get(g.doc(), h);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->timeline_start, 1 * SEC);
  EXPECT_EQ(clip_length(after), 4 * SEC);
  EXPECT_EQ(g.app->project.history.current_step, g.current_before) << "no undo step";
}

}  // namespace
