// The Render panel: its field arithmetic as tables, and the panel built in
// the editor's UI context, driven by typing and clicks at the blocks of the
// last frame, read back from the project document and the undo steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_panels/render_panel.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t WINDOW = 0x7300;
constexpr float WIDTH = 700, HEIGHT = 1600;
constexpr UI_ID PANEL = 0x2e77;

TEST(RenderPanelFields, SizesListsAndFormats) {
  struct Size {
    int64_t old_value, typed, want;
  } sizes[] = {{1920, 1921, 1922}, {1920, 1919, 1918}, {1920, 1, 2}, {1920, 20000, 16384}, {1080, 1081, 1082}};
  for (const Size& s : sizes) EXPECT_EQ(render_size_step(s.old_value, s.typed), s.want) << s.typed;
  float aspect = 1920.0f / 1080.0f;
  EXPECT_EQ(render_linked_size(1280, aspect, true), 720);
  EXPECT_EQ(render_linked_size(1082, aspect, false), 1924);
  EXPECT_EQ(render_linked_size(1, 1000.0f, true), 2);

  struct Step {
    int64_t stored, typed, want;
  } rates[] = {{48000, 47000, 44100}, {48000, 50000, 88200}, {192000, 999999, 192000},
               {8000, 1, 8000},       {47000, 47000, 48000}, {46050, 46050, 44100}};
  for (const Step& s : rates) EXPECT_EQ(render_list_step(s.stored, s.typed, RENDER_SAMPLE_RATES), s.want) << s.typed;

  EXPECT_EQ(render_format_elapsed(12'340'000'000), "12.3s");
  EXPECT_EQ(render_format_elapsed(90'000'000'000), "00:01:30");
  EXPECT_EQ(render_format_elapsed(25 * 3600 * 1'000'000'000ll), "01:00:00");
  EXPECT_EQ(render_size_estimate(60, 8'000'000), "~60.00 MB");
  EXPECT_EQ(render_size_estimate(3600, 8'000'000), "~3.60 GB");
}

struct RenderPanel : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  Panel_State_Render state = {};
  Core_UI_Pointer previous;
  // A combo row's identity depends on the window, so it is taken inside a frame.
  std::string row_combo, row_item;
  UI_ID row = 0;

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(core_harness_start_ui(&h, &why)) << why;
    app = h.app();
    ASSERT_TRUE(core_harness_frames_until(&h, [&] { return app->export_state.encoder_probe_done.load(); }, &why,
                                          120'000'000'000))
        << why;
    Timeline_Document* t = app->project.timeline;
    t->master_video_size_x = 1920;
    t->master_video_size_y = 1080;
    t->sequence_timebase = 30;
  }
  void TearDown() override { core_harness_stop(&h); }

  void frame(const Core_UI_Pointer& p, const std::string& typed = "") {
    app->widgets.input.rune_count = 0;
    for (char ch : typed) app->widgets.input.runes[app->widgets.input.rune_count++] = (uint32_t)ch;
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, p, &previous, [&] {
      panel_render(app, PANEL, &state);
      if (!row_item.empty()) row = ui_combo_row_id(&app->ui, id(row_combo.c_str()), row_item.c_str());
    });
    app->widgets.input.rune_count = 0;
  }
  Core_UI_Pointer at(UI_ID id) {
    float position[2], size[2];
    ui_block_logical_rect(&app->ui, id, position, size);
    EXPECT_GT(size[0], 0) << "no block " << id;
    Core_UI_Pointer p;
    p.x = position[0] + size[0] / 2;
    p.y = position[1] + size[1] / 2;
    return p;
  }
  UI_ID id(const char* name) { return render_control_id(PANEL, name); }
  void click(UI_ID block) {
    Core_UI_Pointer p = at(block);
    frame(p);
    p.down = true;
    frame(p);
    p.down = false;
    frame(p);
  }
  // A click without a drag focuses a number box with its text selected;
  // types over it and presses Enter.
  void type_into(const char* name, const std::string& text) {
    Core_UI_Pointer p = at(id(name));
    frame(p);
    p.down = true;
    frame(p);
    p.down = false;
    frame(p);
    frame(p, text);
    p.key = Key::enter;
    frame(p);
    p.key = Key::unknown;
    frame(p);
  }
  void choose(const char* combo, const char* item) {
    row_combo = combo;
    row_item = item;
    click(id(combo));
    frame({});
    click(row);
    row_item.clear();
    frame({});
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
      const UI_Block& b = app->ui.blocks_previous.data[i];
      if (b.text && b.text_length > 0) out.emplace_back(b.text, (size_t)b.text_length);
    }
    return out;
  }
  bool shows(const std::string& s) {
    std::vector<std::string> t = texts();
    return std::find(t.begin(), t.end(), s) != t.end();
  }
  bool drawn(UI_ID block) {
    float position[2], size[2];
    ui_block_logical_rect(&app->ui, block, position, size);
    return size[0] > 0;
  }
};

TEST_F(RenderPanel, TypedSizesAreEvenAndClampedWithOneStepEach) {
  frame({});
  frame({});
  Timeline_Document* t = app->project.timeline;
  state.resolution_linked = false;
  int64_t steps = h.steps();
  type_into("width", "1921");
  EXPECT_EQ(t->master_video_size_x, 1922);
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Resolution changed");
  type_into("width", "20000");
  EXPECT_EQ(t->master_video_size_x, 16384);
  // Linked: the height follows the ratio from before the edit.
  t->master_video_size_x = 1920;
  state.resolution_linked = true;
  frame({});
  type_into("width", "1280");
  EXPECT_EQ(t->master_video_size_x, 1280);
  EXPECT_EQ(t->master_video_size_y, 720);
}

TEST_F(RenderPanel, CodecPresetAndAdvancedRows) {
  Render_Settings& rs = app->project.document.render_settings;
  frame({});
  frame({});
  EXPECT_TRUE(shows("Balanced"));
  choose("codec", "AV1");
  EXPECT_EQ(rs.codec, Encoder_Codec::av1);
  EXPECT_EQ(rs.quality_qp, 30);
  EXPECT_EQ(h.last_step(), "Codec changed");

  // The advanced block opens on its header and follows the encoder's rows:
  // SVT-AV1 has no B-frame or spatial AQ rows.
  EXPECT_FALSE(drawn(id("quality_qp")));
  click(id("advanced_header"));
  frame({});
  EXPECT_TRUE(drawn(id("quality_qp")));
  EXPECT_TRUE(drawn(id("keyframe_seconds")));
  EXPECT_FALSE(drawn(id("b_frames")));
  EXPECT_FALSE(drawn(id("aq_strength")));
  type_into("quality_qp", "70");
  EXPECT_EQ(rs.quality_qp, 63);
  EXPECT_EQ(h.last_step(), "Encoder setting changed");
  frame({});
  EXPECT_TRUE(shows("(Custom)"));
  choose("preset", "Max");
  EXPECT_EQ(rs.quality_qp, 24);
  EXPECT_EQ(rs.rate_method, Encoder_Rate_Method::crf);
  frame({});
  EXPECT_TRUE(shows("Max"));

  choose("codec", "H.264");
  frame({});
  // x264 offers the B-frame and AQ rows; the Bitrate family shows no QP.
  EXPECT_TRUE(drawn(id("b_frames")));
  EXPECT_TRUE(drawn(id("aq_strength")));
  click(id("rc_b_bitrate"));
  EXPECT_EQ(rs.rate_method, Encoder_Rate_Method::abr);
  EXPECT_EQ(h.last_step(), "Rate control changed");
  frame({});
  EXPECT_FALSE(drawn(id("quality_qp")));

  // ProRes: no preset, bitrate or 8-bit; the file becomes .mov.
  choose("codec", "ProRes");
  frame({});
  EXPECT_TRUE(drawn(id("prores_profile")));
  EXPECT_FALSE(drawn(id("video_bitrate")));
  EXPECT_TRUE(shows(".mov"));
  EXPECT_TRUE(shows("varies with footage"));
  EXPECT_TRUE(shows("ProRes does not expose finer advanced options."));
}

TEST_F(RenderPanel, AudioStepsFileNameAndRenderButton) {
  Project_Document* d = &app->project.document;
  d->audio_sample_rate = 48000;
  d->audio_bitrate = 192000;
  frame({});
  frame({});
  type_into("sample_rate", "47000");
  EXPECT_EQ(d->audio_sample_rate, 44100);
  EXPECT_EQ(h.last_step(), "Audio sample rate changed");
  type_into("audio_bitrate", "1000");
  EXPECT_EQ(d->audio_bitrate, 224000);

  // A typed extension is dropped; the name keeps no undo step.
  int64_t steps = h.steps();
  Core_UI_Pointer p = at(id("file_name"));
  frame(p);
  p.down = true;
  frame(p);
  p.down = false;
  frame(p, "clip.mp4");
  p.key = Key::enter;
  frame(p);
  p.key = Key::unknown;
  frame(p);
  EXPECT_EQ(app->project_files.render_filename, "clip");
  EXPECT_EQ(h.steps(), steps);

  // With no clips the Render button does nothing; with one it queues the
  // render action.
  click(id("render"));
  EXPECT_TRUE(app->action_queue.empty());
  Timeline_Document* t = app->project.timeline;
  Clip* c = media_init_color_clip(t, t->video_tracks[0], 0);
  ASSERT_NE(c, nullptr);
  t->timeline_revision++;
  frame({});
  click(id("render"));
  ASSERT_EQ(app->action_queue.size(), 1u);
  EXPECT_EQ(app->action_queue[0].type, Action_Type::render_start);
}

}  // namespace
