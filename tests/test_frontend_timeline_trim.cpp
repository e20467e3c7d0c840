#include "src/dynamic/frontend_timeline/trim.h"

#include <gtest/gtest.h>

#include "src/dynamic/frontend_timeline/clip_draw.h"
#include "tests/ui_widget_fixture.h"

namespace {

constexpr UI_ID PANEL = 0x7a11;
constexpr UI_ID CLIP_BLOCK = 0x51C0;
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
  bool pressed[2] = {};

  Handle_Fixture() {
    UI_Theme_Palette palette = f.w.theme.palette;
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
  if (begin) {
    EXPECT_FALSE(begin->layout.flags & ui_block_hittest);
  }
}

}  // namespace
