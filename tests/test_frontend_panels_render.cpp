// The Render panel: its field arithmetic as tables, and the panel built in
// the editor's UI context, driven by typing and clicks at the blocks of the
// last frame, read back from the project document and the undo steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <regex>

#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/encoder/transcode.h"
#include "src/dynamic/frontend_panels/render_panel.h"
#include "src/dynamic/scripting/commands_media.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t WINDOW = 0x7300;
constexpr float WIDTH = 700, HEIGHT = 1600;
// Seeds both panel_render and render_control_id, so the ids the tests compute are those of the
// blocks the panel drew. A different value in either place would make each lookup miss.
constexpr UI_ID PANEL = 0x2e77;

TEST(RenderPanelFields, SizesListsAndFormats) {
  // The rounding follows the direction of the edit, not the nearest even number: from 1920, typing
  // 1921 goes up to 1922 and 1919 goes down to 1918. The result is held between 2 and 16384.
  struct Size {
    int64_t old_value, typed, want;
  } sizes[] = {{1920, 1921, 1922}, {1920, 1919, 1918}, {1920, 1, 2}, {1920, 20000, 16384}, {1080, 1081, 1082}};
  for (const Size& s : sizes) EXPECT_EQ(render_size_step(s.old_value, s.typed), s.want) << s.typed;
  float aspect = 1920.0f / 1080.0f;
  // The last argument tells whether the typed side is the width. 1280 / 1.7778 gives 720; a height
  // of 1082 gives 1923.6, which becomes the even 1924; 1 / 1000 would round to nothing and is held
  // at 2.
  EXPECT_EQ(render_linked_size(1280, aspect, true), 720);
  EXPECT_EQ(render_linked_size(1082, aspect, false), 1924);
  EXPECT_EQ(render_linked_size(1, 1000.0f, true), 2);

  // A typed value below the stored one lands on a lower list entry and one above it on a higher
  // entry: 47000 typed over 48000 gives 44100, although 48000 is nearer. With typed equal to
  // stored there is no direction and the nearest entry wins; 46050 lies exactly between 44100 and
  // 48000 and takes the lower.
  struct Step {
    int64_t stored, typed, want;
  } rates[] = {{48000, 47000, 44100}, {48000, 50000, 88200}, {192000, 999999, 192000},
               {8000, 1, 8000},       {47000, 47000, 48000}, {46050, 46050, 44100}};
  for (const Step& s : rates) EXPECT_EQ(render_list_step(s.stored, s.typed, RENDER_SAMPLE_RATES), s.want) << s.typed;

  // The argument is in nanoseconds. 12.34 s is shown in seconds with one decimal, while 90 s
  // already takes the clock form.
  EXPECT_EQ(render_format_elapsed(12'340'000'000), "12.3s");
  EXPECT_EQ(render_format_elapsed(90'000'000'000), "00:01:30");
  // The clock goes past a day rather than wrapping to 01:00:00.
  EXPECT_EQ(render_format_elapsed(25 * 3600 * 1'000'000'000ll), "25:00:00");
  // Takes whole seconds, unlike render_format_elapsed: 360061 s is 100 hours, 1 minute and 1
  // second, and the hours grow to three digits.
  EXPECT_EQ(render_clock(100 * 3600 + 61), "100:01:01");
  EXPECT_EQ(render_encoder_display_name("NVENC", false), "NVENC (hardware)");
  EXPECT_EQ(render_encoder_display_name("x264 (Software)", true), "x264 (Software)");
  // 1741356330 s after the epoch is 14:05:30 UTC on that day; the title drops the seconds.
  EXPECT_EQ(render_last_title(1741356330ll * 1'000'000'000), "Last render 2025-03-07 14:05");
  // Seconds times bits per second, in decimal units: 60 * 8,000,000 / 8 is 60,000,000 bytes, so 60
  // MB and not 57 MiB.
  EXPECT_EQ(render_size_estimate(60, 8'000'000), "~60.00 MB");
  EXPECT_EQ(render_size_estimate(3600, 8'000'000), "~3.60 GB");
  EXPECT_EQ(render_path_name("/media/proxies/a_proxy.mp4"), "a_proxy.mp4");
  EXPECT_EQ(render_path_name("a.png"), "a.png");
  // An empty path has no last part and gives ".", so the result is not an empty string.
  EXPECT_EQ(render_path_name(""), ".");
}

// A proxy job's status text and colour per state; `pulse` rows take the
// render's pulse colour.
TEST(RenderPanelFields, ProxyJobStatusTexts) {
  // NOW lies well above zero because a start time of 0 means the job has not begun: such a row
  // shows its percentage without a rate or a time left.
  constexpr int64_t S = 1'000'000'000, NOW = 1000 * S;
  // The time left extends the pace so far: 10 of 100 frames in 20 s is 0.5 fps, so the other 90
  // need 3:00. With a source size the rate is in bytes: half of 100 MiB in 20 s is 2.5 MiB/s. At 1
  // % no rate is shown even after 20 s. 250 frames of 100 are held at 100 % with 0:00 left, but
  // the rate still counts all 250.
  struct Case {
    Transcode_Job_State state;
    int32_t done, total;
    int64_t started, source_size, elapsed;
    const char* error;
    const char* text;
    // 0 where the state sets no colour of its own; this includes the pulse rows, whose colour is
    // signalled by the flag instead.
    uint32_t colour;
    bool pulse;
  } cases[] = {
      {Transcode_Job_State::pending, 0, 0, 0, 0, 0, "", "Pending", 0, false},
      {Transcode_Job_State::working, 42, 0, NOW - S, 0, 0, "", "42 frames", 0, true},
      {Transcode_Job_State::working, 1, 100, NOW - 20 * S, 0, 0, "", "1%", 0, true},
      {Transcode_Job_State::working, 50, 100, 0, 0, 0, "", "50%", 0, true},  // not begun on its worker
      // 50 % after 20 s without a source size: its frame rate and 0:20 left
      {Transcode_Job_State::working, 50, 100, NOW - 20 * S, 0, 0, "", "50%   2.5 fps   ETA 0:20", 0, true},
      {Transcode_Job_State::working, 50, 100, NOW - 20 * S, 100 << 20, 0, "", "50%   2.5 MiB/s   ETA 0:20", 0, true},
      {Transcode_Job_State::working, 10, 100, NOW - 20 * S, 0, 0, "", "10%   0.5 fps   ETA 3:00", 0, true},
      {Transcode_Job_State::working, 250, 100, NOW - 10 * S, 0, 0, "", "100%   25.0 fps   ETA 0:00", 0, true},
      {Transcode_Job_State::done, 0, 0, 0, 0, 12'400'000'000, "", "Done in 12s", 0x7BC47BFF, false},
      {Transcode_Job_State::failed, 0, 0, 0, 0, 0, "could not open the source (ENOENT)",
       "Failed: could not open the source (ENOENT)", 0xFF5050FF, false},
      {Transcode_Job_State::cancelled, 0, 0, 0, 0, 0, "", "Cancelled", 0, false},
  };
  for (const Case& c : cases) {
    // A new job for each case, so no counter or error text carries over from the row before.
    Transcode_Job job = {};
    job.state.store(c.state);
    job.frames_done.store(c.done);
    job.frames_total.store(c.total);
    job.started_ns.store(c.started);
    job.source_size = c.source_size;
    job.elapsed_ns = c.elapsed;
    job.error = c.error;
    Render_Proxy_Status status = render_proxy_status(job, NOW);
    EXPECT_EQ(status.text, c.text);
    EXPECT_EQ(status.colour, c.colour) << c.text;
    EXPECT_EQ(status.pulse, c.pulse) << c.text;
  }
}

// Runs the panel without a real window: each frame() builds the interface once, and the helpers
// find blocks by id in the last frame, feed the pointer and keys into the next ones and read texts
// back. A test must run frames before its first lookup, since positions exist only once the panel
// has been laid out.
struct RenderPanel : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  Panel_State_Render state = {};
  Core_UI_Pointer previous;
  // A combo row's identity depends on the window, so it is taken inside a frame.
  std::string row_combo, row_item;
  // Written by frame() while row_item is set, and read by choose() after the list has opened.
  UI_ID row = 0;

  void SetUp() override {
    std::string why;
    Core_Harness_Options options;
    options.encoder_probe = true;
    ASSERT_TRUE(core_harness_start_ui(&h, &why, options)) << why;
    app = h.app();
    // The tests pick codecs and expect the rows of particular encoders, so they start once the
    // probe has finished; if the wait runs out, the set-up fails with the reason.
    ASSERT_TRUE(core_harness_frames_until(&h, [&] { return app->export_state.encoder_probe_done.load(); }, &why,
                                          120'000'000'000))
        << why;
    Timeline_Document* t = app->project.timeline;
    // A fixed 16:9 size, which the typed and linked size checks count from.
    t->master_video_size_x = 1920;
    t->master_video_size_y = 1080;
    t->sequence_timebase = 30;
  }
  void TearDown() override { core_harness_stop(&h); }

  // Runs one frame with the given pointer and typed text. Each char becomes one rune, so `typed`
  // must be plain ASCII and fit the rune buffer.
  void frame(const Core_UI_Pointer& p, const std::string& typed = "") {
    app->widgets.input.rune_count = 0;
    for (char ch : typed) app->widgets.input.runes[app->widgets.input.rune_count++] = (uint32_t)ch;
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, p, &previous, [&] {
      panel_render(app, PANEL, &state);
      // Computed after panel_render but inside the same frame, since the row's id needs the
      // current window.
      if (!row_item.empty()) row = ui_combo_row_id(&app->ui, id(row_combo.c_str()), row_item.c_str());
    });
    // Cleared so that text typed in this frame is not seen again by code that runs before the next
    // one.
    app->widgets.input.rune_count = 0;
  }
  // A pointer at the middle of the block as last laid out, with no button down. A block that was
  // not drawn fails the test here but still returns a position, so the failures that follow may
  // only be echoes of this one.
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
  // Hover, press and release each get a frame of their own, so the panel sees the button change
  // between frames. The position is taken once at the start: a block that moves during the click
  // would be missed.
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
    // The text goes in one frame after the release, when the box already has the focus and its old
    // text is selected, so it replaces the value instead of adding to it.
    frame(p, text);
    p.key = Key::enter;
    frame(p);
    // One frame with no key, so that a later Enter counts as a new press and not as the same key
    // still held.
    p.key = Key::unknown;
    frame(p);
  }
  void choose(const char* combo, const char* item) {
    // Both names are set before the first click, so the frames that follow already compute the
    // row's id. The extra frame lays out the open list before the row is looked up, and clearing
    // row_item afterwards stops the lookup.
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
    // Starts at 1 because index 0 stands for "no block", as icon_of also takes it. The texts are
    // copied with their stored length, so they stay valid after further frames.
    for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
      const UI_Block& b = app->ui.blocks_previous.data[i];
      if (b.text && b.text_length > 0) out.emplace_back(b.text, (size_t)b.text_length);
    }
    return out;
  }
  // Used for the failure message of the working proxy job, to show which progress texts were on
  // screen.
  std::vector<std::string> percent_texts() {
    std::vector<std::string> out;
    for (const std::string& t : texts()) {
      if (t.find('%') != std::string::npos) out.push_back(t);
    }
    return out;
  }
  // Matches a block's whole text, not a part of it: "Done" would not find "Done in 12s".
  bool shows(const std::string& s) {
    std::vector<std::string> t = texts();
    return std::find(t.begin(), t.end(), s) != t.end();
  }
  // The icon a button shows in front of its label: its first child drawn
  // in the icon font; none when the first child is anything else.
  UI_Icon icon_of(UI_ID button) {
    UI_Block* b = ui_block_by_id(&app->ui, button);
    if (!b || !b->first) return UI_Icon::none;
    // `first` is an index into the same frame's block array, with 0 for no child.
    const UI_Block& glyph = app->ui.blocks_previous.data[b->first];
    if (glyph.font_index != app->widgets.theme.fonts[(int)UI_Font_Style::icon] || glyph.text_length != 1)
      return UI_Icon::none;
    // An icon's enum value is its character code in the icon font. The cast to uint8_t keeps codes
    // above 127 from turning negative where char is signed.
    return (UI_Icon)(uint8_t)glyph.text[0];
  }
  // Tells whether the last frame laid the block out with a width. Unlike at() it does not fail on
  // a missing block, so it can check that a row is absent.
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
  // Unlinked, so the width edits below leave the height at 1080, which the linked case then relies
  // on for its ratio.
  state.resolution_linked = false;
  int64_t steps = h.steps();
  type_into("width", "1921");
  EXPECT_EQ(t->master_video_size_x, 1922);
  // The click, the typed text and Enter together make one step, not one for each frame or key.
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Resolution changed");
  type_into("width", "20000");
  EXPECT_EQ(t->master_video_size_x, 16384);
  // Linked: the height follows the ratio from before the edit.
  t->master_video_size_x = 1920;
  // The ratio is 1920:1080, so a width of 1280 gives 1280 * 1080 / 1920 = 720.
  state.resolution_linked = true;
  frame({});
  type_into("width", "1280");
  EXPECT_EQ(t->master_video_size_x, 1280);
  EXPECT_EQ(t->master_video_size_y, 720);
}

TEST_F(RenderPanel, CodecPresetAndAdvancedRows) {
  // A reference into the document, so every check below reads what the panel has just stored.
  Render_Settings& rs = app->project.document.render_settings;
  frame({});
  frame({});
  EXPECT_TRUE(shows("Balanced"));
  choose("codec", "AV1");
  EXPECT_EQ(rs.codec, Encoder_Codec::av1);
  // The codec change carries the preset over: under "Balanced", AV1 brings its own quality value
  // of 30.
  EXPECT_EQ(rs.quality_qp, 30);
  EXPECT_EQ(h.last_step(), "Codec changed");

  // The advanced block opens on its header and follows the encoder's rows:
  // SVT-AV1 has no B-frame or spatial AQ rows.
  EXPECT_FALSE(drawn(id("quality_qp")));
  click(id("advanced_header"));
  // The click toggles the block; one more frame shows its rows for certain before they are looked
  // up.
  frame({});
  EXPECT_TRUE(drawn(id("quality_qp")));
  EXPECT_TRUE(drawn(id("keyframe_seconds")));
  EXPECT_FALSE(drawn(id("b_frames")));
  EXPECT_FALSE(drawn(id("aq_strength")));
  type_into("quality_qp", "70");
  // 70 is past the end of AV1's range and is held at 63.
  EXPECT_EQ(rs.quality_qp, 63);
  EXPECT_EQ(h.last_step(), "Encoder setting changed");
  frame({});
  // A hand-typed quality no longer matches a preset, so the preset field changes its text.
  EXPECT_TRUE(shows("(Custom)"));
  // Picking a preset overwrites the hand-typed value: the quality goes from 63 to 24 and the
  // method to constant quality.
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
  // The quality row was there while a QP method was in use; under the average-bitrate method it
  // must be gone, not just disabled.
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
  // 47000 is below the stored 48000, so the value goes down one list entry.
  type_into("sample_rate", "47000");
  EXPECT_EQ(d->audio_sample_rate, 44100);
  EXPECT_EQ(h.last_step(), "Audio sample rate changed");
  // The field counts in thousands: 1000 is above the stored 192, so the value moves one entry up
  // to 224000 and does not jump to the top of the list.
  type_into("audio_bitrate", "1000");
  EXPECT_EQ(d->audio_bitrate, 224000);

  // A typed extension is dropped; the name keeps no undo step.
  int64_t steps = h.steps();
  // Driven by hand instead of type_into because the text arrives in the very frame of the release,
  // one frame earlier: the field has to accept keys in the frame that gives it the focus.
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

  // The Render and Browse... buttons carry their icons, disabled or not.
  EXPECT_EQ(icon_of(id("render")), UI_Icon::media);
  EXPECT_EQ(icon_of(id("browse")), UI_Icon::open);

  // With no clips the Render button does nothing; with one it queues the
  // render action.
  click(id("render"));
  EXPECT_TRUE(app->action_queue.empty());
  Timeline_Document* t = app->project.timeline;
  // The Render button needs at least one clip on the timeline; this puts one at the start of the
  // first video track.
  Clip* c = media_init_color_clip(t, t->video_tracks[0], 0);
  ASSERT_NE(c, nullptr);
  // The clip was added directly and not through an editing action, so the revision is raised by
  // hand to mark the timeline as changed.
  t->timeline_revision++;
  frame({});
  EXPECT_EQ(icon_of(id("render")), UI_Icon::media);
  click(id("render"));
  ASSERT_EQ(app->action_queue.size(), 1u);
  // The click leaves the action in the queue; these frames build the panel and do not carry
  // actions out, so no render starts here.
  EXPECT_EQ(app->action_queue[0].type, Action_Type::render_start);
}

// The first block of the last frame showing `text`; null when none does.
const UI_Block* text_block(const App_State* app, const std::string& text) {
  // The pointer leads into the last frame's blocks, so use it before running another frame. Index
  // 0 is skipped as "no block".
  for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
    const UI_Block& b = app->ui.blocks_previous.data[i];
    if (b.text && std::string(b.text, (size_t)b.text_length) == text) return &b;
  }
  return nullptr;
}

float centre_y(const UI_Block& b) { return b.final_position[1] + b.final_size[1] / 2; }

// Proxy jobs made through proxy.generate on media made by ffmpeg, listed
// under "Proxy generation": a pending job cancelled by its row's button, a
// working one with its progress cancelled the same way, a finished one, and
// "Clear list" once nothing is open.
TEST_F(RenderPanel, ProxyJobsAreListedWithTheirStateAndCancelledFromTheirRow) {
  std::string slow = h.folder.path + "/slow.mp4", quick = h.folder.path + "/quick.mp4";
  // Long enough that the working job cannot end between the check of its
  // progress and its cancel on a fast machine.
  for (auto [path, seconds] : {std::pair{slow, 40}, std::pair{quick, 1}}) {
    std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=1280x720:r=30:d=" +
                          std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  Asset_Hash slow_hash = 0, quick_hash = 0;
  ASSERT_NE(core_harness_load_media(&h, slow, &slow_hash), nullptr);
  ASSERT_NE(core_harness_load_media(&h, quick, &quick_hash), nullptr);
  // Goes through the script command, so the job enters the queue the way a script's request would.
  auto generate = [&](Asset_Hash hash) {
    return core_script_run(&h, "proxy.generate", nlohmann::json{{"media", script_hash_text(hash)}}.dump());
  };
  Transcode_Queue& q = app->transcodes;
  app->config.proxy_long_edge = 1920;  // full size: slow enough to be seen working

  // Pending until a frame starts it: the row says so and its button cancels it.
  ASSERT_EQ(generate(slow_hash), nlohmann::json::parse(R"({"result":true})"));
  ASSERT_EQ(q.count, 1);
  // The row is labelled with the target's file name, without its folder.
  std::string name = q.jobs[0].target_path.substr(q.jobs[0].target_path.rfind('/') + 1);
  // frame() builds the interface and does not start jobs, so the job is still pending after both
  // calls. The core_harness_frames_until wait further down is what gets a job working.
  frame({});
  frame({});
  EXPECT_TRUE(shows("Proxy generation"));
  const UI_Block* label = text_block(app, name);
  const UI_Block* pending = text_block(app, "Pending");
  ASSERT_TRUE(label && pending);
  EXPECT_NEAR(centre_y(*label), centre_y(*pending), 2) << "one row";
  EXPECT_LT(label->final_position[0], pending->final_position[0]);
  EXPECT_FALSE(shows("Clear list"));
  // The id is made from the job's position in the list, so it serves again for the second job,
  // which takes position 0 after the first has left.
  UI_ID cancel = id("proxy_cancel_0");
  float position[2], size[2];
  ui_block_logical_rect(&app->ui, cancel, position, size);
  EXPECT_EQ(size[0], 16);
  EXPECT_NEAR(position[1] + size[1] / 2, centre_y(*pending), 2);
  click(cancel);
  EXPECT_EQ(q.jobs[0].state.load(), Transcode_Job_State::cancelled);
  frame({});
  EXPECT_TRUE(shows("Cancelled"));
  // A finished or cancelled row has nothing left to cancel, so its button goes; with no open job
  // in the list, "Clear list" appears.
  EXPECT_FALSE(drawn(cancel));
  EXPECT_TRUE(shows("Clear list"));

  // Working: percentage, byte rate and time left in the pulse colour.
  ASSERT_EQ(generate(slow_hash), nlohmann::json::parse(R"({"result":true})"));
  ASSERT_EQ(q.count, 1) << "the cancelled job left the list";
  std::string why;
  ASSERT_TRUE(core_harness_frames_until(
      &h,
      [&] {
        // Past 1 %, below which the row shows the percentage alone.
        int64_t done = q.jobs[0].frames_done.load();
        // The product test is "more than 1 %" in whole numbers: the 40 s source at 30 fps has 1200
        // frames, so it takes 13 of them, as 12 * 100 only equals 1200. `done` is 64-bit, so the
        // product cannot overflow.
        return q.jobs[0].state.load() == Transcode_Job_State::working && done >= 10 &&
               done * 100 > q.jobs[0].frames_total.load();
      },
      &why, 90'000'000'000))
      << why;
  frame({});
  frame({});
  std::string progress;
  for (const std::string& t : texts()) {
    if (t.find("ETA") != std::string::npos) progress = t;
  }
  // The source size is known here, so the rate is in bytes and not in frames. The numbers depend
  // on the machine and are matched by shape alone.
  EXPECT_TRUE(std::regex_match(progress, std::regex(R"(\d+%   \d+\.\d (B|KiB|MiB|GiB)/s   ETA \d+:\d\d)")))
      << progress << " in " << testing::PrintToString(percent_texts()) << ", frames " << q.jobs[0].frames_done.load()
      << " of " << q.jobs[0].frames_total.load();
  const UI_Block* working = text_block(app, progress);
  ASSERT_NE(working, nullptr);
  // The shift drops the lowest byte, so the comparison covers the colour's upper three bytes and
  // ignores the last one.
  EXPECT_EQ(working->style.colors[(int)UI_Color_Type::text] >> 8, 0x58AEC4u);
  click(cancel);
  // A pending job was cancelled within the click; a working one must first be stopped by its
  // worker, so the state is waited for.
  ASSERT_TRUE(core_harness_frames_until(
      &h, [&] { return q.jobs[0].state.load() == Transcode_Job_State::cancelled; }, &why, 90'000'000'000))
      << why << "; state " << (int)q.jobs[0].state.load();
  struct stat st;
  // stat failing means the partial output is gone. It is checked as soon as the state reads
  // cancelled, so the file has to be removed before that state is set.
  EXPECT_NE(::stat((q.jobs[0].target_path + ".part").c_str(), &st), 0);
  frame({});
  EXPECT_TRUE(shows("Cancelled"));

  // Done and linked: "Done in", and "Clear list" empties the list.
  app->config.proxy_long_edge = -1;
  ASSERT_EQ(generate(quick_hash), nlohmann::json::parse(R"({"result":true})"));
  // The state alone is not enough: `linked` is waited for too, so that the job is wholly finished
  // before its list is cleared.
  ASSERT_TRUE(core_harness_frames_until(
      &h, [&] { return q.count == 1 && q.jobs[0].state.load() == Transcode_Job_State::done && q.jobs[0].linked; },
      &why, 90'000'000'000))
      << why;
  frame({});
  frame({});
  bool done_row = false;
  for (const std::string& t : texts()) done_row = done_row || std::regex_match(t, std::regex(R"(Done in \d+s)"));
  EXPECT_TRUE(done_row);
  click(id("proxy_clear"));
  EXPECT_EQ(q.count, 0);
  frame({});
  // With no jobs left the section goes away together with its heading.
  EXPECT_FALSE(shows("Proxy generation"));
}

// The value of the first row with `label`; "(none)" when there is none.
std::string row_value(const std::vector<Render_Info_Row>& rows, const std::string& label) {
  // The first match counts, so a label that can repeat, such as "Warning:", has to be checked by
  // position instead. "(none)" lets a table demand that a row is absent.
  for (const Render_Info_Row& r : rows) {
    if (r.label == label) return r.value;
  }
  return "(none)";
}

int32_t candidate_row(const char* ffmpeg_name) {
  // The result is an index into ENCODER_CANDIDATES, the form in which the job and its result name
  // their encoder; -1 when the name is not in the table.
  for (int32_t i = 0; i < (int32_t)ENCODER_CANDIDATE_COUNT; i++) {
    if (std::string(ENCODER_CANDIDATES[i].ffmpeg_name) == ffmpeg_name) return i;
  }
  return -1;
}

TEST_F(RenderPanel, StatusRowsOfARunningRenderPerStage) {
  // The job's fields are filled in by hand and no render runs, so nothing else changes them
  // between the stores and the reads.
  Render_Job* job = &app->export_state.job;
  // Taken once and passed in as the current time, so each elapsed time comes out exact however
  // long the test takes.
  int64_t now = clock_monotonic_ns();
  constexpr int64_t S = 1'000'000'000;
  job->config.begin_frame = 0;
  // The last frame is included: 0 to 99 is 100 frames.
  job->config.end_frame = 99;
  job->opened.row = candidate_row("libx264");
  ASSERT_GE(job->opened.row, 0);
  // Time left is the stage's pace carried on: 50 of 100 frames in 10 s leaves 10 s, a quarter of
  // the audio in 3 s leaves 9 s, one chunk of four in 2 s leaves 6 s. With nothing counted yet it
  // is "--:--:--". The dots follow the elapsed seconds: one at 10 s, two at 2 s, three at 3 s.
  struct Case {
    Render_Stage stage;
    int64_t elapsed, setup, read, audio_done, audio_total, muxed, chunks, stage_elapsed;
    uint32_t paused;
    // Lists just the rows that matter to the case; other rows are not checked.
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {Render_Stage::video_ready, 10 * S, 0, 50, 0, 0, 0, 0, 0, 0,
       {{"Status:", "Encoding video."}, {"Progress:", "50/100  50.00%"}, {"Elapsed:", "00:00:10"},
        {"Remaining:", "00:00:10"}, {"Audio:", "(none)"}, {"Muxing:", "(none)"}}},
      // The set-up before the first frame is not counted into the estimate.
      {Render_Stage::video_waiting, 12 * S, 2 * S, 50, 0, 0, 0, 0, 0, 0, {{"Remaining:", "00:00:10"}}},
      {Render_Stage::video_empty, 2 * S, 0, 0, 0, 0, 0, 0, 0, 0,
       {{"Status:", "Encoding video.."}, {"Progress:", "0/100  0.00%"}, {"Remaining:", "--:--:--"}}},
      {Render_Stage::video_ready, 25 * 3600 * S, 0, 100, 0, 0, 0, 0, 0, 1,
       {{"Status:", "Paused"}, {"Progress:", "100/100  100.00%"}, {"Elapsed:", "25:00:00"}}},
      {Render_Stage::audio, 3 * S, 0, 0, 250, 1000, 0, 0, 3 * S, 0,
       {{"Status:", "Encoding audio..."}, {"Progress:", "100/100  100.00%"}, {"Remaining:", "00:00:09"},
        {"Audio:", "25.0%"}}},
      {Render_Stage::muxing, 3 * S, 0, 0, 0, 0, 0, 0, S, 0,
       {{"Status:", "Muxing..."}, {"Remaining:", "--:--:--"}, {"Muxing:", "100.0%"}, {"Audio:", "(none)"}}},
      {Render_Stage::muxing, 3 * S, 0, 0, 0, 0, 1, 4, 2 * S, 0, {{"Remaining:", "00:00:06"}, {"Muxing:", "25.0%"}}},
  };
  for (const Case& c : cases) {
    job->stage.store(c.stage);
    // Times are stored as starting points, so an elapsed time is set by going back from `now`.
    job->start_ns.store(now - c.elapsed);
    job->video_setup_ns.store(c.setup);
    job->read_idx.store((uint32_t)c.read);
    job->audio_done.store(c.audio_done);
    job->audio_total = c.audio_total;
    job->chunks_muxed.store((uint32_t)c.muxed);
    job->chunk_count.store((uint32_t)c.chunks);
    job->stage_start_ns.store(now - c.stage_elapsed);
    job->pause.store(c.paused);
    std::vector<Render_Info_Row> rows = render_info_rows(&app->export_state, now);
    for (const auto& [label, value] : c.want) EXPECT_EQ(row_value(rows, label), value) << label << " " << (int)c.stage;
    EXPECT_EQ(row_value(rows, "Encoder:"), "x264 (Software)");
    EXPECT_EQ(row_value(rows, "Proxies:"), "(none)");
  }
  job->pause.store(0);
  job->low_disk.store(true);
  job->disk_free_mib.store(100);
  job->disk_needed_mib.store(900);
  // The third argument is the number of media rendered from proxies; without it, as in the loop
  // above, there is no "Proxies:" row.
  std::vector<Render_Info_Row> rows = render_info_rows(&app->export_state, now, 3);
  EXPECT_EQ(row_value(rows, "Proxies:"), "3 media items render from proxies");
  EXPECT_EQ(row_value(rows, "Low disk space:"), "100 MiB free, need ~900 MiB");
  // The disk warning is the last row and in the error colour; the status row comes first in a
  // colour of its own.
  EXPECT_EQ(rows.back().colour, 0xFF5050FFu);
  EXPECT_EQ(rows.front().colour, 0xDE5DC4FFu);

  // The panel draws them under "Info" while the render runs.
  frame({});
  EXPECT_TRUE(shows("Info"));
  EXPECT_TRUE(shows("100 MiB free, need ~900 MiB"));
  job->low_disk.store(false);
  // Back to idle, so the harness is not stopped with a render that seems to be running.
  job->stage.store(Render_Stage::idle);
}

TEST_F(RenderPanel, StatusRowsOfAFinishedOrFailedRender) {
  Render_Job* job = &app->export_state.job;
  constexpr int64_t S = 1'000'000'000;
  // A reference into the export state, so the values set here reach both render_info_rows and the
  // panel.
  Render_Result& r = job->result;
  r = Render_Result{};
  r.has_result = true;
  r.finished_at_ns = 1741356330ll * S;
  // The three passes add up to the total: 60 + 12.34 + 17.66 = 90 s. The finished video is 180 s
  // long, twice that, which gives "x2.0"; 17.66 s is rounded to 17.7.
  r.video_ns = 60 * S;
  r.audio_ns = 12'340'000'000;
  r.mux_ns = 17'660'000'000;
  r.length_ns = 180 * S;
  r.output_size = 1536 * 1024;
  r.encoder_row = candidate_row("libx264");
  r.speed_preset = Encoder_Speed::balanced;
  // The rows do not follow the order of the flags as written here: the 8-bit warning comes before
  // the missing audio.
  r.warnings = ENCODER_NOTE_NO_AUDIO | ENCODER_NOTE_EIGHT_BIT;
  app->export_state.target_path = h.folder.path + "/out.mp4";
  std::vector<Render_Info_Row> rows = render_info_rows(&app->export_state, clock_monotonic_ns());
  std::vector<std::pair<std::string, std::string>> want = {
      {"Video encode:", "00:01:00"},
      {"Audio pass:", "12.3s"},
      {"Muxing:", "17.7s"},
      {"Total:", "00:01:30 (x2.0)"},
      {"Output file:", app->export_state.target_path},
      {"File size:", "1.5 MiB"},
      {"Encoder:", "x264 (Software)"},
      {"Preset:", "Balanced"},
      {"Warning:", "No 10-bit output on this encoder, rendered 8-bit"},
      {"Warning:", "Audio could not be rendered, the file has no audio"},
  };
  // Stops the test on a different count, since the loop below indexes both lists by the same
  // position.
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(rows[i].label, want[i].first);
    EXPECT_EQ(rows[i].value, want[i].second);
  }
  frame({});
  EXPECT_TRUE(shows("Last render 2025-03-07 14:05"));
  EXPECT_TRUE(shows("00:01:30 (x2.0)"));

  // A failure: the first line of its message, its hint, the whole detail.
  r.failure = Encoder_Failure::encoder_resolution;
  r.detail = "h264_vaapi: 5000x5000\nsecond line";
  r.warnings = ENCODER_NOTE_FALLBACK;
  rows = render_info_rows(&app->export_state, clock_monotonic_ns());
  want = {
      {"Status:", "Failed"},
      {"Reason:", "No H.264 encoder on this machine supports this resolution."},
      {"Try:", "Render as AV1, or lower the resolution."},
      {"Details:", r.detail},
      {"Warning:", "Chosen encoder unavailable, used automatic selection"},
  };
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(rows[i].label, want[i].first);
    EXPECT_EQ(rows[i].value, want[i].second);
  }
  EXPECT_EQ(rows[0].colour, 0xFF5050FFu);
  // 0 is the plain text colour: of a failure's rows the status stands out, while the reason does
  // not.
  EXPECT_EQ(rows[1].colour, 0u);
  frame({});
  EXPECT_TRUE(shows("Render as AV1, or lower the resolution."));
  r = Render_Result{};
}

}  // namespace
