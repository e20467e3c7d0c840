// The Meters panel and the panel rows: the level-to-height curve, the
// smoothing and peak hold of the shared levels, the marker colours, and the
// bars built in the editor's UI context, found by their IDs in the last
// frame; the levels move once per frame however many Meters panels are
// drawn, and a silent meter settles and stops asking for frames.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend/host.h"
#include "src/dynamic/frontend_panels/meters.h"
#include "src/dynamic/frontend_panels/rows.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t WINDOW = 0x7100;
constexpr float WIDTH = 800, HEIGHT = 600;
constexpr UI_ID PANEL = 0x4d31, OTHER = 0x4d32;
constexpr UI_ID BOX = 0x4d40;
constexpr float DT = 1.0f / 60;

TEST(MeterCurve, LevelsToBarShares) {
  struct Case {
    float level, share;
  } cases[] = {
      {0, 0},
      {-1, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {1e-9f, 0},  // below -144 dB
      {0.5f, 0.833818f},
      {0.75f, 1 - 0.0717823f},
      {1, 1},
      {4, 1},  // above full scale the bar stays full
  };
  for (const Case& c : cases) EXPECT_NEAR(meter_bar_fraction(c.level), c.share, 2e-6f) << c.level;
  // The zones the bar is painted with.
  EXPECT_NEAR(1 - meter_bar_fraction(METER_LEVEL_RED), 0.0717823f, 1e-6f);
  EXPECT_NEAR(meter_bar_fraction(METER_LEVEL_RED) - meter_bar_fraction(METER_LEVEL_YELLOW), 1 - 0.0717823f - 0.833818f,
              2e-6f);
}

TEST(MeterCurve, SmoothingCoversHalfTheWayEveryHalfLife) {
  EXPECT_NEAR(meter_smoothing_factor(0.01, 0.01f), 0.5f, 0.002f);
  EXPECT_NEAR(meter_smoothing_factor(0.02, 0.01f), 0.75f, 0.01f);
  // Without animations the bars follow the mixer at once.
  EXPECT_GT(meter_smoothing_factor(DT, 0), 0.999999f);
  Meters_State s = {};
  float loud[2] = {0.8f, 0.3f};
  meters_step(&s, loud, DT, 0);
  EXPECT_EQ(s.level[0], 0.8f);
  EXPECT_EQ(s.level[1], 0.3f);
}

TEST(MeterPeak, HeldForASecondThenFallingFasterAndFaster) {
  Meters_State s = {};
  float loud[2] = {1, 1}, silent[2] = {0, 0};
  meters_step(&s, loud, DT, 0);
  EXPECT_EQ(s.peak[0], 1.0f);
  EXPECT_FALSE(s.settled);
  int frames = 0;
  for (; frames < 59; frames++) {
    meters_step(&s, silent, DT, 0);
    ASSERT_EQ(s.level[0], 0.0f);
    ASSERT_EQ(s.peak[0], 1.0f) << "held at frame " << frames;
    ASSERT_FALSE(s.settled);
  }
  std::vector<float> drops;
  float before = s.peak[0];
  while (!s.settled && frames < 600) {
    meters_step(&s, silent, DT, 0);
    if (s.peak[0] < before) drops.push_back(before - s.peak[0]);
    before = s.peak[0];
    frames++;
  }
  ASSERT_TRUE(s.settled);
  EXPECT_EQ(s.peak[0], 0.0f);  // rests on the level, never below it
  ASSERT_GE(drops.size(), 3u);
  for (size_t i = 1; i + 1 < drops.size(); i++) EXPECT_GT(drops[i], drops[i - 1]);
  EXPECT_LT(frames, 60 + 60);  // falls from full scale within a second after the hold
}

TEST(MeterPeak, MarkerColours) {
  UI_Theme_Palette p = {};
  p.color_meter_red = 0xFF0000FFu;
  p.color_meter_yellow = 0xFFFF00FFu;
  p.color_meter_green_hi = 0x00FF00FFu;
  p.color_meter_green_lo = 0x004000FFu;
  EXPECT_EQ(meter_peak_color(p, 0), 0u);  // silence: no marker
  EXPECT_EQ(meter_peak_color(p, 1), p.color_meter_red);
  EXPECT_EQ(meter_peak_color(p, 0.76f), p.color_meter_red);
  EXPECT_EQ(meter_peak_color(p, 0.75f), p.color_meter_yellow);
  EXPECT_EQ(meter_peak_color(p, 0.6f), p.color_meter_yellow);
  EXPECT_EQ(meter_peak_color(p, 0.5f), p.color_meter_green_hi);
  EXPECT_EQ(meter_peak_color(p, 0.25f), 0x009F00FFu);  // halfway from lo to hi
}

struct Meters : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  Core_UI_Pointer previous;

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(core_harness_start_ui(&h, &why)) << why;
    app = h.app();
    app->editor.meters = {};
  }
  void TearDown() override { core_harness_stop(&h); }

  void peaks(float left, float right) {
    app->mixer.peak_left.store(left);
    app->mixer.peak_right.store(right);
  }
  // One frame of the toolkit with `panels` Meters panels side by side;
  // true when it asked for another frame.
  bool frame(int panels = 1) {
    h.platform->redraw_requested.store(false);
    app->editor.frame_dt = DT;
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, {}, &previous, [&] {
      UI_Block* box = ui_widget_block(&app->ui, BOX, ui_size(UI_Size_Type::pixels, 400), ui_size(UI_Size_Type::pixels, 500),
                                      0, UI_Layout_Direction::horizontal, 0);
      ui_parent_push(&app->ui, box);
      for (int i = 0; i < panels; i++) panel_meters(app, i == 0 ? PANEL : OTHER);
      ui_parent_pop(&app->ui);
    });
    return h.platform->redraw_requested.load();
  }
  // Last frame's share of the bar's height that a block of it takes, and
  // its top as a share from the bar's top.
  bool share(UI_ID id, float* height, float* top = nullptr, UI_Color* fill = nullptr) {
    const UI_Block* b = ui_block_by_id(&app->ui, id);
    if (!b || !b->parent) return false;
    const UI_Block& bar = app->ui.blocks_previous.data[b->parent];
    if (bar.final_size[1] <= 0) return false;
    *height = b->final_size[1] / bar.final_size[1];
    if (top) *top = (b->final_position[1] - bar.final_position[1]) / bar.final_size[1];
    if (fill) *fill = b->style.colors[(int)UI_Color_Type::fill];
    return true;
  }
};

TEST_F(Meters, BarsShowTheLevelAndThePeak) {
  const UI_Theme_Palette& p = app->ui_style->palette;
  struct Case {
    float level;
    UI_Color marker;
  } cases[] = {
      {0, 0},
      {0.5f, p.color_meter_green_hi},
      {0.75f, p.color_meter_yellow},
      {1, p.color_meter_red},
  };
  for (const Case& c : cases) {
    app->editor.meters = {};
    peaks(c.level, c.level);
    frame();
    frame();
    for (int32_t channel = 0; channel < 2; channel++) {
      float cover = 0, top = 0, marker_height = 0;
      UI_Color marker = 1;
      ASSERT_TRUE(share(meter_cover_id(PANEL, channel), &cover, &top)) << c.level;
      EXPECT_NEAR(cover, 1 - meter_bar_fraction(c.level), 0.01f) << c.level;
      EXPECT_NEAR(top, 0, 0.01f);
      ASSERT_TRUE(share(meter_marker_id(PANEL, channel), &marker_height, &top, &marker));
      EXPECT_NEAR(top, 1 - meter_bar_fraction(c.level), 0.01f) << c.level;
      EXPECT_EQ(marker, c.marker) << c.level;
    }
  }
}

TEST_F(Meters, LevelsMoveOncePerFrameWhateverThePanelCount) {
  app->animations_enabled = true;
  peaks(1, 0.5f);
  int64_t request = app->mixer.meter_request.load();
  frame(2);
  EXPECT_EQ(app->mixer.meter_request.load(), request + 1);
  Meters_State once = {};
  float mixer[2] = {1, 0.5f};
  meters_step(&once, mixer, DT, app->ui_style->animation_half_lives[1]);
  EXPECT_EQ(app->editor.meters.level[0], once.level[0]);
  EXPECT_EQ(app->editor.meters.level[1], once.level[1]);
  // Both panels draw the same bars.
  float a = 0, b = 0;
  ASSERT_TRUE(share(meter_cover_id(PANEL, 0), &a));
  ASSERT_TRUE(share(meter_cover_id(OTHER, 0), &b));
  EXPECT_NEAR(a, b, 0.005f);

  // After the loud burst, two panels hold and drop the peak as one does.
  Meters_State alone = once;
  float silent[2] = {0, 0};
  peaks(0, 0);
  for (int i = 0; i < 90; i++) {
    frame(2);
    meters_step(&alone, silent, DT, app->ui_style->animation_half_lives[1]);
  }
  EXPECT_EQ(app->editor.meters.peak[0], alone.peak[0]);
  EXPECT_EQ(app->editor.meters.hold[0], alone.hold[0]);
  EXPECT_EQ(app->mixer.meter_request.load(), request + 91);
}

TEST_F(Meters, ASilentMeterSettlesAndAsksForNoMoreFrames) {
  app->animations_enabled = true;
  EXPECT_FALSE(frame()) << "an idle editor draws nothing";
  peaks(0.9f, 0.4f);
  EXPECT_TRUE(frame());
  peaks(0, 0);  // playback stopped
  int frames = 0;
  while (frame() && frames < 600) frames++;
  EXPECT_LT(frames, 150);
  EXPECT_EQ(app->editor.meters.level[0], 0.0f);
  EXPECT_EQ(app->editor.meters.peak[0], 0.0f);
  EXPECT_EQ(app->editor.meters.peak[1], 0.0f);
  for (int i = 0; i < 5; i++) EXPECT_FALSE(frame());
  // A level the mixer keeps steady is settled too, once reached.
  peaks(0.3f, 0.3f);
  frames = 0;
  while (frame() && frames < 600) frames++;
  EXPECT_LT(frames, 150);
  EXPECT_EQ(app->editor.meters.level[0], 0.3f);
  EXPECT_FALSE(frame());
}

TEST_F(Meters, TheEditorDrawsItsMetersPanel) {
  core_harness_main_window(&h, WINDOW, 1600, 900);
  ASSERT_TRUE(core_harness_frames(&h, 3));
  Panel_Handle meters = tile_find_panel(app, tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID), Panel_Type::meters);
  ASSERT_NE(meters, 0u);
  peaks(1, 1);
  std::string why;
  ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->editor.meters.level[0] == 1.0f; }, &why)) << why;
  ASSERT_TRUE(core_harness_frames(&h, 1));
  float cover = 1;
  ASSERT_TRUE(share(meter_cover_id((UI_ID)meters, 0), &cover));
  EXPECT_NEAR(cover, 0, 0.01f);
}

// --- Panel rows

struct Rows : Meters {
  // Builds `rows` in a column that takes its children's height.
  void build(const std::function<void()>& rows) {
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, {}, &previous, [&] {
      UI_Block* box = ui_widget_block(&app->ui, BOX, ui_size(UI_Size_Type::pixels, 400), ui_size(UI_Size_Type::children, 1),
                                      0, UI_Layout_Direction::vertical, 0);
      ui_parent_push(&app->ui, box);
      UI_Block* before = ui_parent(&app->ui);
      rows();
      EXPECT_EQ(ui_parent(&app->ui), before) << "the parent is left as it was";
      ui_parent_pop(&app->ui);
    });
  }
  float box_height() {
    const UI_Block* b = ui_block_by_id(&app->ui, BOX);
    return b ? b->final_size[1] : -1;
  }
};

TEST_F(Rows, SectionTitleKeepsItsHeightForAnyCaption) {
  for (const char* caption : {"", "Font info"}) {
    build([&] { panel_section_title(app, caption); });
    EXPECT_NEAR(box_height(), PANEL_SECTION_TITLE_HEIGHT, 0.5f) << caption;
  }
}

TEST_F(Rows, LeaderRowNeverCollapsesBelowItsSpacer) {
  build([&] {
    UI_Block* row = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1), 0,
                                    UI_Layout_Direction::horizontal, 0);
    ui_parent_push(&app->ui, row);
    UI_Block* line = panel_filler_line(app);
    EXPECT_EQ(line->custom_shader_id, 4);
    EXPECT_EQ(line->custom_shader_data[0], 2);
    EXPECT_TRUE(line->layout.flags & ui_block_custom_shader);
    EXPECT_EQ(line->style.colors[(int)UI_Color_Type::fill], app->ui_style->background_tints[2]);
    ui_parent_pop(&app->ui);
  });
  const UI_Block* line = nullptr;
  for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
    if (app->ui.blocks_previous.data[i].custom_shader_id == 4) line = &app->ui.blocks_previous.data[i];
  }
  ASSERT_NE(line, nullptr);
  const UI_Block& holder = app->ui.blocks_previous.data[line->parent];
  EXPECT_GE(holder.final_size[1], PANEL_FILLER_MIN_HEIGHT);
  EXPECT_EQ(line->final_size[1], 1.0f);
}

}  // namespace
