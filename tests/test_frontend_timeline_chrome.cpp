// The timeline panel's chrome: ruler, minimap, timeline bar and mode chips.
// The builders run headless in a window of the toolkit's harness; blocks are
// read back by ID and draw commands decoded. The application adapters run
// on the in-process core with a small timeline.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "lib/ui/widgets/key_binding.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/frontend_timeline/bar.h"
#include "src/dynamic/frontend_timeline/minimap.h"
#include "src/dynamic/frontend_timeline/mode_chips.h"
#include "src/dynamic/frontend_timeline/place.h"
#include "src/dynamic/frontend_timeline/playhead.h"
#include "src/dynamic/frontend_timeline/ruler.h"
#include "src/dynamic/frontend_timeline/section.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/timeline/time_index.h"
#include "tests/action_fixture.h"
#include "tests/ui_widget_frame.h"

namespace {

// Checks the strips around the timeline by building them headless and comparing block positions,
// sizes, colours and queued actions with worked numbers. The pure functions for intervals, labels,
// lane sizes and folding are tested with tables. The builders run through small fixtures whose
// build callback re-reads an input struct on each frame, so a test changes a field, builds a
// frame, then looks blocks up by ID. Those lookups see the last finished frame, so a change shows
// only after another frame call. The last part drives the application's adapters over a real
// document, where clicks end up in the action queue or in the transport state.
constexpr UI_ID PANEL = 0x1234567;
constexpr UI_ID OTHER_PANEL = 0x7654321;
constexpr float R = TIMELINE_RULER_HEIGHT;

// Last frame's children of a block, in order.
std::vector<const UI_Block*> children(UI_Context* ui, UI_ID id) {
  // A missing parent gives an empty list, so a test fails on its count instead of on a null
  // pointer. The pointers lead into blocks_previous, so they have to be used before the next frame
  // is built.
  std::vector<const UI_Block*> out;
  const UI_Block* b = ui_block_by_id(ui, id);
  if (!b) return out;
  // Sibling links are indices into the block array, and index 0 ends the chain.
  for (uint32_t c = b->first; c; c = ui->blocks_previous.data[c].next) out.push_back(&ui->blocks_previous.data[c]);
  return out;
}

// The text carries its own length, so it is copied by length and not read up to a terminator. A
// block without text gives an empty string, but the block pointer itself must not be null.
std::string text_of(const UI_Block* b) { return b->text ? std::string(b->text, (size_t)b->text_length) : ""; }

std::vector<std::string> texts_of(UI_Context* ui, UI_ID id) {
  std::vector<std::string> out;
  // Children without text, such as ticks, are left out, so the result holds the labels alone in
  // child order.
  for (const UI_Block* b : children(ui, id)) {
    if (b->text_length > 0) out.push_back(text_of(b));
  }
  return out;
}

// Every ID in the subtree of `id`, itself included.
void subtree_ids(UI_Context* ui, const UI_Block* b, std::set<UI_ID>* out) {
  // ID 0 is shared by the unnamed blocks. If it were collected, two unrelated panels would seem to
  // have an identity in common.
  if (b->id) out->insert(b->id);
  for (uint32_t c = b->first; c; c = ui->blocks_previous.data[c].next) subtree_ids(ui, &ui->blocks_previous.data[c], out);
}

// --- Ruler --------------------------------------------------------------------

struct Level_Case {
  // The columns are the zoom in points per second, the expected intervals in seconds of levels 0,
  // 1 and 4, and the blend from level 0 towards level 1 before clamping.
  double zoom;
  double l0, l1, l4;
  double blend;
};

TEST(TimelineRuler, LevelsFollowTheIntervalTable) {
  // The wanted interval is 310 / zoom seconds. At zoom 10 that is 31 s, which lies between the
  // entries 30 and 60, so level 0 is 60, level 1 is 30 and the blend is (31 - 60) / (30 - 60) =
  // 0.967. At zoom 31 the wanted 10 s is itself an entry, so the blend is 0.
  const Level_Case cases[] = {
      {10, 60, 30, 1, (31.0 - 60) / (30 - 60)},  // the initial zoom: 31 s wanted
      // wanted beyond a week: level 1 blends away from level 0, its labels gone
      {310.0 / 604800 / 2, 604800, 86400, 7200, (1209600.0 - 604800) / (86400 - 604800)},
      {310, 1, 1, 1, 0},                         // wanted 1 s: every level 1 s
      {1000, 1, 1, 1, 0},
      {31, 10, 5, 1, 0},                          // exactly an entry
  };
  for (const Level_Case& c : cases) {
    Ruler_Levels l = ruler_levels(c.zoom);
    EXPECT_EQ(l.interval[0], c.l0) << c.zoom;
    EXPECT_EQ(l.interval[1], c.l1) << c.zoom;
    EXPECT_EQ(l.interval[4], c.l4) << c.zoom;
    EXPECT_NEAR(l.blend, c.blend, 1e-9) << c.zoom;
    EXPECT_EQ(l.height[0], 1);
    EXPECT_EQ(l.label_opacity[0], 1);
    // The blend itself may leave 0 to 1: the week case gives 604800 / -518400, about -1.17. The
    // label opacity is clamped, so level 1 is then at 0 and not negative.
    EXPECT_FLOAT_EQ(l.label_opacity[1], (float)std::clamp(c.blend, 0.0, 1.0));
    EXPECT_EQ(l.label_opacity[2], 0);
  }
  // With a blend of 0.967, level 1 stands at 0.75 * 0.033 + 0.967 = 0.992 of the full height and
  // level 4 at 0.25 * 0.967 = 0.242. Each level grows towards the height of the next coarser one
  // as the zoom nears the switch, so ticks do not jump there.
  Ruler_Levels z10 = ruler_levels(10);
  EXPECT_NEAR(z10.blend, 0.967, 0.001);
  EXPECT_NEAR(z10.height[1], 0.75 * (1 - z10.blend) + z10.blend, 1e-6);
  EXPECT_NEAR(z10.height[4], 0.25 * z10.blend, 1e-6);
  Ruler_Levels same = ruler_levels(1000);
  EXPECT_EQ(same.height[4], 0) << "with L0 = L1 the finest level has no height";
}

TEST(TimelineRuler, FrameStepsDivideBySmallPrimes) {
  struct Case {
    int64_t fps;
    std::vector<int64_t> steps;
  };
  // Each step is the one before divided by a small prime: 30 / 2 = 15, 15 / 3 = 5, 5 / 5 = 1. A
  // prime rate such as 29 goes straight to 1, and a rate of 1 or less has no steps. For 512 the
  // list ends after eight entries at 2, before it would reach 1.
  const Case cases[] = {
      {30, {15, 5, 1}}, {24, {12, 6, 3, 1}}, {25, {5, 1}}, {29, {1}}, {60, {30, 15, 5, 1}},
      {2, {1}},         {1, {}},             {0, {}},      {-24, {}}, {512, {256, 128, 64, 32, 16, 8, 4, 2}},
  };
  for (const Case& c : cases) {
    // The function writes into a caller's array of this fixed size and returns how many entries it
    // filled. Only that many are compared, as the rest stay uninitialized.
    int64_t steps[TIMELINE_RULER_FRAME_STEPS_MAX];
    int32_t n = ruler_frame_steps(c.fps, steps);
    EXPECT_EQ(std::vector<int64_t>(steps, steps + n), c.steps) << c.fps;
  }
}

TEST(TimelineRuler, LabelsShowHoursWithoutAndMinutesAndSecondsWithLeadingZeros) {
  struct Case {
    int64_t seconds;
    double interval;
    const char* text;
  };
  // The interval picks the fields, not the time: 3900 s at an interval of 60 reads 1:05 without
  // seconds, while 30 s at 10 needs them and reads 0:00:30. Whole-hour intervals show the hours
  // alone. Hours are not folded into days, so a week reads 168.
  const Case cases[] = {
      {3900, 60, "1:05"},    {30, 10, "0:00:30"},  {7200, 7200, "2"},     {604800, 604800, "168"},
      {1209600, 604800, "336"}, {0, 1, "0:00:00"}, {36005, 5, "10:00:05"}, {3600, 3600, "1"},
  };
  for (const Case& c : cases) {
    std::string s;
    format_timeline_ruler_label(&s, c.seconds, c.interval);
    EXPECT_EQ(s, c.text) << c.seconds << " at " << c.interval;
  }
  struct Frame_Case {
    int64_t frame, fps;
    const char* text;
  };
  // The zero padding follows the digits of the rate, not of the highest frame: at 100 fps the last
  // frame is 99, yet frame 42 reads 042. All labels of one ruler thus have the same width.
  for (const Frame_Case& c : {Frame_Case{5, 30, "05"}, Frame_Case{29, 30, "29"}, Frame_Case{5, 120, "005"},
                              Frame_Case{42, 100, "042"}, Frame_Case{119, 120, "119"}}) {
    std::string s;
    format_frame_ruler_label(&s, c.frame, c.fps);
    EXPECT_EQ(s, c.text);
  }
  std::string s;
  write_u32(&s, 255, 16);
  EXPECT_EQ(s, "ff");
}

struct Ruler_Frame : UI_Widget_Frame_Fixture {
  Ruler_Input in = {};
  Ruler_Frame() : UI_Widget_Frame_Fixture(1400, 300, true) {
    in.zoom = 10;
    in.width = 1000;
    in.fps = 30;
    // The callback reads the input through this fixture when a frame is built, so a test may
    // change fields between frames. It also ties the callback to this object's address.
    build = [this] { timeline_ruler_build(&w, PANEL, in); };
  }
  // The time ticks: the rectangles inside the tick layer's shape group, as
  // (x of their left edge, height).
  std::vector<std::pair<float, float>> ticks() {
    std::vector<std::pair<float, float>> out;
    bool inside = false;
    for (const UI_Command* c : ui_test_commands(h.ui, ui_window_find(&h.ui, WINDOW))) {
      if (c->variant.tag == UI_Command_Tag::group) {
        // A group command without begin turns the reading on and one with begin turns it off.
        // Rectangles outside that stretch belong to other parts of the window and are skipped.
        inside = !((const UI_Command_Group*)c)->begin;
        continue;
      }
      if (!inside || c->variant.tag != UI_Command_Tag::rect) continue;
      auto* r = (const UI_Command_Rect*)c;
      EXPECT_EQ(r->color, 0xFFFFFF10u) << "the group's white at 16";
      // Rectangles are stored as centre and half size. The left edge is the centre minus the half
      // width, and the height is twice the half height.
      out.push_back({r->rect.center_position[0] - r->rect.half_size[0], 2 * r->rect.half_size[1]});
    }
    return out;
  }
  float tick_height_at(float x) {
    for (auto [tx, height] : ticks()) {
      // The tolerance absorbs float rounding of the positions. Where no tick stands at x the
      // result is 0, so a missing tick fails a height check.
      if (std::fabs(tx - x) < 0.01f) return height;
    }
    return 0;
  }
  // The frame ticks: untitled 1-point blocks of the layer.
  int frame_ticks() {
    int n = 0;
    for (const UI_Block* b : children(&h.ui, timeline_ruler_layer_id(PANEL))) {
      // A frame tick is known only by its shape: no ID, no text, exactly 1 point wide and no
      // shapes of its own. A change to how the builder draws these ticks has to be followed here,
      // or the count drops to 0.
      if (b->id == 0 && b->text_length == 0 && b->final_size[0] == 1 && !b->free_shapes) n++;
    }
    return n;
  }
};

TEST(TimelineRuler, AtTheInitialZoomMinutesAreFullTicksAndHalfMinutesAlmostSo) {
  Ruler_Frame f;
  f.frame();
  f.frame();
  // At zoom 10 a second is 10 points, so x = 600 is 60 s, x = 300 is 30 s, x = 100 is 10 s and x =
  // 10 is 1 s. With a blend of 0.967 their heights come to 1, 0.992, 0.742 and 0.242 of the
  // ruler's height.
  EXPECT_FLOAT_EQ(f.tick_height_at(600), R) << "60 s, level 0";
  float f_blend = (float)ruler_levels(10).blend;
  EXPECT_NEAR(f.tick_height_at(300), R * (0.75f * (1 - f_blend) + f_blend), 0.01) << "30 s, level 1";
  EXPECT_NEAR(f.tick_height_at(100), R * (0.5f * (1 - f_blend) + 0.75f * f_blend), 0.01) << "10 s, level 2";
  EXPECT_NEAR(f.tick_height_at(10), R * 0.25f * f_blend, 0.01) << "1 s, level 4";
  // Ticks exist 200 points beyond both ends, none beyond that.
  float first = 1e9f, last = -1e9f;
  for (auto [x, height] : f.ticks()) first = std::min(first, x), last = std::max(last, x);
  EXPECT_EQ(first, 0) << "time starts at 0";
  // The ruler is 1000 points wide and ticks reach 200 points past it. The tick at exactly 1200
  // points (120 s) is already excluded, which leaves 119 s at 1190.
  EXPECT_EQ(last, 1190) << "119 s, the last second before 1200 points";

  std::vector<std::string> labels = texts_of(&f.h.ui, timeline_ruler_layer_id(PANEL));
  auto has = [&](const char* s) { return std::find(labels.begin(), labels.end(), s) != labels.end(); };
  EXPECT_TRUE(has("0:01")) << "level 0 at 60 s: hours and minutes";
  EXPECT_TRUE(has("0:00:30")) << "level 1 at 30 s: with seconds";
  EXPECT_FALSE(has("0:00:10")) << "level 2 has no labels";
  // The loop checks nothing if the label is absent; the earlier check for 0:00:30 rules that out.
  // The label sits at 300 + 6 = 306, and its alpha is the theme's times 0.967 squared, about 0.93,
  // with 1.5 allowed for rounding.
  for (const UI_Block* b : children(&f.h.ui, timeline_ruler_layer_id(PANEL))) {
    if (text_of(b) != "0:00:30") continue;
    EXPECT_NEAR(b->final_position[0], 306, 0.01) << "6 points right of its tick";
    uint32_t alpha = b->style.colors[(int)UI_Color_Type::text] & 0xff;
    EXPECT_NEAR(alpha, (f.w.theme.text_dimmed[0] & 0xff) * f_blend * f_blend, 1.5) << "opacity squared";
  }
  EXPECT_EQ(f.frame_ticks(), 0) << "no frame ticks at zoom 10";
}

TEST(TimelineRuler, FrameTicksAppearAbove300AndNeverWithoutAFrameRate) {
  struct Case {
    double zoom;
    int64_t fps;
    bool ticks;
  };
  // The limit is exclusive: 300 has no frame ticks, 300.5 has them. At 1 fps there is no frame
  // between whole seconds, and a rate of 0 or below has no frames to place, so neither shows ticks
  // at whatever zoom.
  const Case cases[] = {
      {300, 30, false}, {300.5, 30, true}, {2000, 30, true}, {2000, 1, false},
      {2000, 0, false}, {2000, -30, false}, {5000, 29, true},
  };
  for (const Case& c : cases) {
    Ruler_Frame f;
    f.in.zoom = c.zoom;
    f.in.fps = c.fps;
    f.frame();
    f.frame();
    EXPECT_EQ(f.frame_ticks() > 0, c.ticks) << c.zoom << " at " << c.fps << " fps";
  }
  // fps 29 has one step level: every non-whole-second frame alike.
  Ruler_Frame f;
  f.in.zoom = 5000;
  f.in.fps = 29;
  f.frame();
  // A set drops equal values, so one remaining entry means that the frame ticks share one height.
  // It also proves that ticks exist, as an empty set would fail the check.
  std::set<float> heights;
  for (const UI_Block* b : children(&f.h.ui, timeline_ruler_layer_id(PANEL))) {
    if (b->id == 0 && b->text_length == 0 && b->final_size[0] == 1) heights.insert(b->final_size[1]);
  }
  EXPECT_EQ(heights.size(), 1u);
  // fps 30 zoomed in: frame 15 is on the coarsest step, with a label "15".
  Ruler_Frame g;
  g.in.zoom = 1500;
  g.in.fps = 30;
  g.frame();
  std::vector<std::string> labels = texts_of(&g.h.ui, timeline_ruler_layer_id(PANEL));
  EXPECT_NE(std::find(labels.begin(), labels.end(), "15"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "05"), labels.end());
}

TEST(TimelineRuler, RenderRangeMarksStandAtTheFramesStarts) {
  struct Case {
    int64_t fps;
    uint32_t begin, end;
    double begin_x, end_x;  // at zoom 100
  };
  // The end frame is inclusive, so its mark ends where the next frame starts: at 25 fps, frame 99
  // ends at 100 / 25 = 4.0 s, which is 400 points at zoom 100 plus 1. The begin mark uses the
  // frame's own start: frame 30 at 30 fps is 1 s, so 101.
  const Case cases[] = {
      {25, 0, 99, 1, 401},        // frame 100 starts at 4.0 s
      {30, 30, 59, 101, 201},
      {0, 5, 10, 1, 1},           // no frame rate: every frame at 0
      {24, 0, UINT32_MAX, 1, 0},  // the last frame: no wrap to frame 0
  };
  for (const Case& c : cases) {
    Ruler_Frame f;
    f.in.zoom = 100;
    f.in.fps = c.fps;
    f.in.begin_frame_set = f.in.end_frame_set = true;
    f.in.begin_frame = c.begin;
    f.in.end_frame = c.end;
    f.frame();
    f.frame();
    UI_Block* b = f.block(timeline_ruler_range_id(PANEL, false));
    UI_Block* e = f.block(timeline_ruler_range_id(PANEL, true));
    ASSERT_TRUE(b && e);
    EXPECT_NEAR(b->final_position[0], c.begin_x, 0.01) << c.fps;
    EXPECT_EQ(b->final_size[0], 20);
    EXPECT_EQ(b->final_size[1], R + 1);
    // Adding 1 to the largest 32-bit frame has to happen in a wider type. A wrap to frame 0 would
    // put the end mark at the left edge; the true place, 2^32 / 24 s at zoom 100, is far beyond
    // the 1e7 checked here. The table's end_x is not used for this case.
    if (c.end == UINT32_MAX) {
      EXPECT_GT(e->final_position[0] + e->final_size[0], 1e7) << "far to the right";
    } else {
      EXPECT_NEAR(e->final_position[0] + e->final_size[0], c.end_x, 0.01) << c.fps;
    }
    EXPECT_EQ(b->style.colors[(int)UI_Color_Type::fill], 0xFFFFFF0Au);
    EXPECT_EQ(e->style.colors[(int)UI_Color_Type::gradient], 0xFFFFFF0Au) << "the end mark fades leftward";
  }
  Ruler_Frame none;
  none.frame();
  EXPECT_EQ(none.block(timeline_ruler_range_id(PANEL, false)), nullptr);
}

TEST(TimelineRuler, ADamagedViewDrawsNoScaleAndTheBandLightsWhenScrubbing) {
  // Zooms that would divide by zero, run backwards or spread NaN through the positions. The last
  // entry is finite but tiny and comes with a huge scroll, where stepping from tick to tick could
  // run nearly without end. The band must still be built and the tick count stay bounded.
  for (double zoom : std::vector<double>{0.0, -5.0, NAN, INFINITY, 1e-12}) {
    Ruler_Frame f;
    f.in.zoom = zoom;
    f.in.scroll_x = zoom == 1e-12 ? 1e30 : 0;
    f.frame();
    EXPECT_TRUE(f.block(timeline_ruler_band_id(PANEL))) << zoom;
    EXPECT_LT(f.ticks().size(), 2000u) << zoom;
  }
  Ruler_Frame f;
  f.frame();
  UI_Color plain = f.block(timeline_ruler_band_id(PANEL))->style.colors[(int)UI_Color_Type::fill];
  EXPECT_EQ(plain, ui_color_lift(f.w.theme.background_shade, -2.55f));
  f.in.scrubbing = true;
  f.frame();
  EXPECT_EQ(f.block(timeline_ruler_band_id(PANEL))->style.colors[(int)UI_Color_Type::fill],
            ui_color_lift(f.w.theme.palette.color_frame_highlight, -178.5f));
  // The band is the block that takes the pointer, so without this flag a press on the ruler would
  // not reach it.
  EXPECT_TRUE(f.block(timeline_ruler_band_id(PANEL))->layout.flags & ui_block_hittest);
}

// --- Minimap --------------------------------------------------------------------

TEST(TimelineMinimap, TheMapSpansTenSecondsAtLeastAndReachesBeforeZero) {
  // The arguments are zoom, scroll in points, strip width and the timeline's end in seconds. Here
  // the view covers 50 / 10 = 5 s and the end is 0, so the minimum span of 10 s applies.
  Minimap_Map empty = minimap_map(10, 0, 50, 0);
  EXPECT_EQ(empty.start, 0);
  EXPECT_EQ(empty.span, 10) << "an empty timeline maps 10 s";
  // The scroll of -100 points at zoom 10 is -10 s, where the map then starts. The timeline's end
  // gets 5 percent of room, 60 * 1.05 = 63 s, so the span is 63 + 10 = 73 s.
  Minimap_Map before = minimap_map(10, -100, 500, 60);
  EXPECT_EQ(before.start, -10) << "scrolled before 0";
  EXPECT_DOUBLE_EQ(before.span, 63 + 10);
  Minimap_Map long_view = minimap_map(10, 0, 1000, 60);
  EXPECT_DOUBLE_EQ(long_view.span, 100) << "the view reaches past the timeline's end";
  Minimap_Map broken = minimap_map(NAN, NAN, 1000, NAN);
  EXPECT_TRUE(std::isfinite(broken.start) && std::isfinite(broken.span));
  double rect[2];
  // A view of 1000 / 20000 = 0.05 s on a map of 3780 s would be about 0.013 points wide, too thin
  // to see or grab, hence the minimum of 8 points. Scrolled to the timeline's end, the widened
  // rectangle must still lie inside the strip.
  minimap_view_rect(minimap_map(20000, 0, 1000, 3600), 1000, rect);
  EXPECT_EQ(rect[1], 8) << "never narrower than 8 points";
  minimap_view_rect(minimap_map(20000, 3600 * 20000.0, 1000, 3600), 1000, rect);
  EXPECT_LE(rect[0] + rect[1], 1000);
}

TEST(TimelineMinimap, LanesShrinkWithTheTrackCount) {
  struct Case {
    int64_t video, audio;
    float height, gap;
  };
  const Case cases[] = {{10, 10, 1, 0}, {1, 1, 5, 1}, {0, 0, 5, 1}, {7, 0, 3, 1}, {2047, 0, 1, 0}};
  for (const Case& c : cases) {
    Minimap_Lanes l = minimap_lanes(c.video, c.audio);
    EXPECT_EQ(l.height, c.height) << c.video << "+" << c.audio;
    EXPECT_EQ(l.gap, c.gap) << c.video << "+" << c.audio;
    // The gap lies between lanes only, so the block of lanes is one gap shorter than the count
    // times the pitch.
    EXPECT_EQ(l.block, (float)l.count * l.pitch - l.gap);
  }
}

struct Minimap_Frame : UI_Widget_Frame_Fixture {
  // The nested vectors own the clip entries, and the lane vectors hold only a pointer and a count
  // for each track. The lanes are rebuilt inside the build callback because a test assigns the
  // entries after construction, which would leave earlier pointers dangling.
  Panel_State_Timeline s = {};
  std::vector<std::vector<Clip_Time_Index_Entry>> video, audio;
  std::vector<Minimap_Lane> video_lanes, audio_lanes;
  Minimap_Input in = {};
  Minimap_Frame() : UI_Widget_Frame_Fixture(1200, 300, false) {
    s.zoom = s.target_zoom = 10;
    in.width = 1000;
    build = [this] {
      video_lanes.clear();
      audio_lanes.clear();
      for (auto& v : video) video_lanes.push_back({v.data(), (int64_t)v.size()});
      for (auto& a : audio) audio_lanes.push_back({a.data(), (int64_t)a.size()});
      in.video = video_lanes.data();
      in.video_count = (int64_t)video_lanes.size();
      in.audio = audio_lanes.data();
      in.audio_count = (int64_t)audio_lanes.size();
      timeline_minimap_build(&w, &s, PANEL, in);
    };
  }
  // The bars of the lanes as (x, y, width).
  std::vector<std::array<float, 3>> bars() {
    std::vector<std::array<float, 3>> out;
    for (const UI_Block* b : children(&h.ui, timeline_minimap_lanes_id(PANEL))) {
      out.push_back({b->final_position[0], b->final_position[1], b->final_size[0]});
    }
    return out;
  }
  float x_of(UI_ID id) { return block(id)->final_position[0]; }
};

TEST(TimelineMinimap, ClipsShowAsBarsOfTwoPointsAtLeastMergedWithinAPoint) {
  Minimap_Frame f;
  constexpr int64_t S = 1000000000;
  // A second is 1000 / 1050 = 0.95 points. The first clip, 0.04 s long, would be 0.04 points and
  // is widened to 2. The gap from 501 s to 501.5 s is under half a point, so the second and third
  // clips merge. The third, 1.43 points long, also counts as 2, which is why the merged bar ends 2
  // points after 501.5 s.
  f.in.timeline_end = 1000;  // the map spans 1050 s: about a second a point
  f.video = {{{1, 0, 40000000}, {2, 500 * S, 501 * S}, {3, 501 * S + S / 2, 503 * S}}};
  f.frame();
  f.frame();
  auto bars = f.bars();
  ASSERT_EQ(bars.size(), 2u) << "the two clips half a point apart are one bar";
  EXPECT_FLOAT_EQ(bars[0][2], 2) << "a 1-frame clip is 2 points wide";
  EXPECT_NEAR(bars[1][0], 1000.0 * 500 / 1050, 0.01);
  EXPECT_NEAR(bars[1][2], 1000.0 * 501.5 / 1050 + 2 - 1000.0 * 500 / 1050, 0.01) << "to the last clip's 2 points";
}

TEST(TimelineMinimap, TheFirstVideoTrackIsTheLowestVideoLaneAndAudioFollows) {
  Minimap_Frame f;
  constexpr int64_t S = 1000000000;
  f.in.timeline_end = 10;
  f.video = {{{1, 0, S}}, {{2, 2 * S, 3 * S}}};
  f.audio = {{{3, 4 * S, 5 * S}}};
  f.frame();
  f.frame();
  auto bars = f.bars();
  // Bars come in track order, video before audio, so index 0 is the first video track. With two
  // video lanes it lies one pitch below the top, and the audio lane starts after two pitches, plus
  // 1 point where the lanes ask for the nudge.
  ASSERT_EQ(bars.size(), 3u);
  Minimap_Lanes l = minimap_lanes(2, 1);
  float top = f.block(timeline_minimap_lanes_id(PANEL))->final_position[1];
  EXPECT_FLOAT_EQ(bars[0][1] - top, l.pitch) << "first video track, lower lane";
  EXPECT_FLOAT_EQ(bars[1][1] - top, 0) << "last video track on top";
  EXPECT_FLOAT_EQ(bars[2][1] - top, 2 * l.pitch + (l.audio_nudge ? 1 : 0));
}

TEST(TimelineMinimap, DoubleClickFitsTheTimelineAndAnEmptyOneStaysFinite) {
  struct Case {
    double end;
    float width;
    double zoom;
  };
  // The fit is (width - 17) / end: (1017 - 17) / 10 = 100. With an end of 0 there is nothing to
  // divide by, so the largest zoom is expected at both widths. At a width of 12 the numerator is
  // negative and the result is held at the smallest zoom.
  const Case cases[] = {
      {10, 1017, 100},                   // (w - 17) / end
      {0, 1000, TIMELINE_ZOOM_MAX},      // nothing to fit: all the way in
      {0, 10, TIMELINE_ZOOM_MAX},        // and no 0 / 0 on a tiny strip
      {100000, 100, TIMELINE_ZOOM_MIN},  // clamped
      {10, 12, TIMELINE_ZOOM_MIN},       // a strip narrower than the margin
  };
  for (const Case& c : cases) {
    Minimap_Frame f;
    f.in.timeline_end = c.end;
    f.in.width = c.width;
    f.s.target_scroll_x = 500;
    f.frame();
    // beside the handles, which take a double click for themselves
    f.move_onto(timeline_minimap_strip_id(PANEL), c.width < 20 ? c.width - 1 : 50, 3);
    f.frame();
    f.w.input.double_click = true;
    f.frame();
    EXPECT_DOUBLE_EQ(f.s.target_zoom, c.zoom) << c.end << " in " << c.width;
    EXPECT_EQ(f.s.target_scroll_x, 0);
    // The double click also presses on the strip, yet it must not leave a viewport drag running,
    // or the next pointer move would scroll away from the fitted view.
    EXPECT_FALSE(f.s.minimap_dragging);
  }
}

TEST(TimelineMinimap, DraggingTheRectangleScrollsAndAClickBesideItCentresIt) {
  Minimap_Frame f;
  f.in.timeline_end = 200;  // 210 s across 1000 points; the view shows 100 s
  f.frame();
  f.frame();
  UI_Block* rect = f.block(timeline_minimap_rect_id(PANEL));
  ASSERT_TRUE(rect);
  // The view shows 1000 / 10 = 100 s of the 210 s map, so the rectangle is 476.19 points wide and
  // starts at 0.
  double S = 210, vw = 1000 * 100 / S;
  EXPECT_NEAR(rect->final_size[0], vw, 0.01);
  // Grab it 10 points in and move right by 100 points: the view follows.
  f.h.move(1, 10, 5);
  f.frame();
  f.h.left_down = true;
  f.frame();
  EXPECT_TRUE(f.s.minimap_dragging);
  EXPECT_DOUBLE_EQ(f.s.minimap_drag_offset, 10);
  f.h.move(1, 110, 5);
  f.frame();
  // The drag keeps the 10-point grab offset, so the pointer at 110 puts the rectangle's left edge
  // at 100. That is 21 s on the map, or 210 points of scroll at zoom 10.
  EXPECT_NEAR(f.s.target_scroll_x, 10 * (S * 100 / 1000), 1e-6);
  f.h.move(1, 5000, 5);
  f.frame();
  // The left edge cannot pass 1000 - 476.19 = 523.81 points, so the view ends with the map at 210
  // s and the scroll stops at 110 s, or 1100 points.
  EXPECT_NEAR(f.s.target_scroll_x, 10 * (S * (1000 - vw) / 1000), 1e-6) << "stops at the right end";
  f.h.left_down = false;
  f.frame();
  EXPECT_FALSE(f.s.minimap_dragging);

  // A press beside the rectangle centres it on the pointer.
  Minimap_Frame g;
  g.in.timeline_end = 200;
  g.frame();
  g.h.move(1, 600, 5);
  g.frame();
  g.h.left_down = true;
  g.frame();
  // The press at 600 lies right of the rectangle, so the grab offset becomes half its width,
  // 238.1. Its left edge lands on 361.9 points, which is 76 s or 760 points of scroll.
  EXPECT_NEAR(g.s.minimap_drag_offset, vw / 2, 1e-6);
  EXPECT_NEAR(g.s.target_scroll_x, 10 * S * (600 - vw / 2) / 1000, 1e-6);
}

TEST(TimelineMinimap, TheEndHandleStopsAtATenthOfASecondOfViewAndTheZoomStaysInRange) {
  Minimap_Frame f;
  f.in.timeline_end = 200;
  f.frame();
  f.frame();
  UI_Block* end = f.block(timeline_minimap_handle_id(PANEL, true));
  ASSERT_TRUE(end);
  EXPECT_FLOAT_EQ(end->final_size[0], TIMELINE_MINIMAP_HANDLE_WIDTH);
  float x = end->final_position[0] + 2;
  f.h.move(1, x, 5);
  f.frame();
  EXPECT_EQ(f.h.ui.cursor_requested, UI_Cursor::size_we) << "a hovered handle asks for the resize cursor";
  f.h.left_down = true;
  f.frame();
  EXPECT_EQ(f.s.minimap_handle, Frontend_Handle_State::end);
  EXPECT_FALSE(f.s.minimap_dragging) << "a handle press is no viewport drag";
  // Halve the view: 100 s wide becomes 50 s.
  f.h.move(1, x - (float)(1000 * 50 / 210.0), 5);
  f.frame();
  EXPECT_NEAR(f.s.target_zoom, 20, 1e-6);
  EXPECT_EQ(f.s.target_scroll_x, 0);
  // Far past the begin handle: 0.01 s of view, which the zoom limit caps.
  f.h.move(1, -3000, 5);
  f.frame();
  EXPECT_EQ(f.s.target_zoom, TIMELINE_ZOOM_MAX);
  f.h.left_down = false;
  f.frame();
  EXPECT_EQ(f.s.minimap_handle, Frontend_Handle_State::none);

  // The begin handle dragged left past 0 stops at time 0.
  Minimap_Frame g;
  g.in.timeline_end = 200;
  g.s.scroll_x = g.s.target_scroll_x = 500;  // the view shows 50 s to 150 s
  g.frame();
  g.frame();
  float bx = g.block(timeline_minimap_handle_id(PANEL, false))->final_position[0] + 2;
  g.h.move(1, bx, 5);
  g.frame();
  g.h.left_down = true;
  g.frame();
  g.h.move(1, bx - 5000, 5);
  g.frame();
  // The begin handle moves the view's start and keeps its end at 150 s. Once the start is held at
  // 0, the 1000 points show 150 s, so the zoom is 1000 / 150 = 6.67.
  EXPECT_EQ(g.s.target_scroll_x, 0);
  EXPECT_NEAR(g.s.target_zoom, 1000.0 / 150, 1e-6);
}

TEST(TimelineMinimap, MarkersAndThePlayheadAreLinesOfTheStripsHeight) {
  Minimap_Frame f;
  Marker markers[2] = {};
  // The first marker keeps colour 0 and takes the theme's marker colour; the second has a colour
  // of its own. Both are drawn at 0.7 of their alpha.
  markers[0].time = 5'000'000'000;
  markers[1].time = 7'000'000'000;
  markers[1].color = 0x10203040;
  f.in.markers = markers;
  f.in.marker_count = 2;
  f.in.playhead = 2'500'000'000;
  f.in.timeline_end = 0;  // the view's 100 s make the map
  f.frame();
  f.frame();
  UI_Block* p = f.block(timeline_minimap_playhead_id(PANEL));
  ASSERT_TRUE(p);
  // The map is the view's 100 s over 1000 points, so a second is 10 points and the playhead at 2.5
  // s stands at 25.
  EXPECT_NEAR(p->final_position[0], 25, 0.01);
  EXPECT_EQ(p->final_size[1], TIMELINE_MINIMAP_HEIGHT);
  std::vector<UI_Color> lines;
  for (const UI_Block* b : children(&f.h.ui, timeline_minimap_strip_id(PANEL))) {
    // Marker lines have no ID, which tells them from the playhead, another narrow child of the
    // strip.
    if (b->id == 0 && b->final_size[0] == 1) lines.push_back(b->style.colors[(int)UI_Color_Type::fill]);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], ui_color_alpha_scaled(f.w.theme.palette.color_marker, 0.7f));
  EXPECT_EQ(lines[1], ui_color_alpha_scaled(0x10203040, 0.7f));
  f.in.playhead = 200'000'000'000;
  f.frame();
  EXPECT_EQ(f.block(timeline_minimap_playhead_id(PANEL)), nullptr) << "outside the strip";
}

// --- Timeline bar ------------------------------------------------------------------

struct Bar_Frame : UI_Widget_Frame_Fixture {
  Timeline_Bar_Input in = {};
  Timeline_Bar_Result result = {};
  std::string time = "00:00:12:00";
  Bar_Frame() : UI_Widget_Frame_Fixture(1200, 300, true) {
    in.width = 600;
    in.speed = 1;
    build = [this] {
      // The input holds a bare pointer into the time string, so it is taken anew for each frame; a
      // pointer kept from before a change of the string could dangle. The result is also replaced
      // on each frame and describes that frame's clicks only.
      in.time_text = time.c_str();
      in.time_length = (int64_t)time.size();
      result = timeline_bar_build(&w, PANEL, in);
    };
  }
  std::string speed_text() { return text_of(block(timeline_bar_speed_id(PANEL))); }
  UI_Color speed_color() { return block(timeline_bar_speed_id(PANEL))->style.colors[(int)UI_Color_Type::text]; }
  float group_width(Timeline_Bar_Group g) { return block(timeline_bar_group_id(PANEL, g))->final_size[0]; }
};

TEST(TimelineBar, TheSpeedReadOutIsAccentedAwayFromOne) {
  struct Case {
    float speed;
    const char* text;
    bool accent;
  };
  // The two leading bytes are the multiplication sign in UTF-8. A speed that is not a number is
  // shown as 1.00 without the accent, so it reads like normal speed.
  const Case cases[] = {{1, "\xC3\x97 1.00", false}, {-2, "\xC3\x97 -2.00", true}, {0.5f, "\xC3\x97 0.50", true},
                        {NAN, "\xC3\x97 1.00", false}};
  for (const Case& c : cases) {
    Bar_Frame f;
    f.in.speed = c.speed;
    f.frame();
    f.frame();
    EXPECT_EQ(f.speed_text(), c.text);
    EXPECT_EQ(f.speed_color(), c.accent ? f.w.theme.palette.color_accent : f.w.theme.text_dimmed[2]) << c.speed;
  }
}

TEST(TimelineBar, GroupsFoldInTurnAsTheColumnNarrowsAndTheTimeStays) {
  // Thresholds with a 50-point time and a 40-point speed sample.
  using G = Timeline_Bar_Group;
  struct Case {
    float width;
    bool speed, record, transport, end, return_toggle;
  };
  // With these sizes the speed folds first, at 245 but not yet at 246. Transport and end are
  // folded at 195, record at 149 and the return toggle at 124. The columns follow the struct's
  // order, not the order of folding.
  const Case cases[] = {
      {246, false, false, false, false, false}, {245, true, false, false, false, false},
      {195, true, false, true, true, false},    {149, true, true, true, true, false},
      {124, true, true, true, true, true},      {0, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timeline_bar_group_folded(G::speed, c.width, 50, 40), c.speed) << c.width;
    EXPECT_EQ(timeline_bar_group_folded(G::record, c.width, 50, 40), c.record) << c.width;
    EXPECT_EQ(timeline_bar_group_folded(G::transport, c.width, 50, 40), c.transport) << c.width;
    EXPECT_EQ(timeline_bar_group_folded(G::end, c.width, 50, 40), c.end) << c.width;
    EXPECT_EQ(timeline_bar_group_folded(G::return_toggle, c.width, 50, 40), c.return_toggle) << c.width;
  }
  Bar_Frame f;
  f.in.width = 1000;
  f.frame();
  f.frame();
  for (int g = 0; g < TIMELINE_BAR_GROUP_COUNT; g++) EXPECT_GT(f.group_width((G)g), 0) << g;
  float time_width = f.block(timeline_bar_time_id(PANEL))->final_size[0];
  EXPECT_GT(time_width, 0);
  f.in.width = 10;
  f.frame();
  // A folded group keeps its block at width 0. It is not left out of the tree, so the lookup by ID
  // still succeeds here.
  for (int g = 0; g < TIMELINE_BAR_GROUP_COUNT; g++) EXPECT_EQ(f.group_width((G)g), 0) << g;
  EXPECT_EQ(f.block(timeline_bar_time_id(PANEL))->final_size[0], time_width) << "the time never folds";
}

TEST(TimelineBar, ButtonsReportClicksAndTheRecordButtonItsPress) {
  Bar_Frame f;
  f.frame();
  f.frame();
  f.move_onto(timeline_bar_record_id(PANEL));
  f.frame();
  EXPECT_STREQ(f.w.hover_hint, "Record audio onto the selected audio track.");
  f.h.left_down = true;
  f.frame();
  EXPECT_TRUE(f.result.record) << "on the press";
  f.h.left_down = false;
  f.frame();
  EXPECT_FALSE(f.result.record);

  struct Case {
    int32_t button;
    bool Timeline_Bar_Result::*flag;
  };
  // Each button is paired with a pointer to the result flag it should raise. These four report on
  // the release, unlike the record button above, which reports on the press and is false again on
  // the release.
  for (Case c : {Case{0, &Timeline_Bar_Result::go_start}, Case{1, &Timeline_Bar_Result::toggle_playback},
                 Case{2, &Timeline_Bar_Result::go_end}, Case{3, &Timeline_Bar_Result::toggle_return}}) {
    f.move_onto(timeline_bar_button_id(PANEL, c.button));
    f.frame();
    f.h.left_down = true;
    f.frame();
    EXPECT_FALSE(f.result.*c.flag) << "not on the press: " << c.button;
    f.h.left_down = false;
    f.frame();
    EXPECT_TRUE(f.result.*c.flag) << c.button;
  }
  // The pointer still rests on button 3, the return toggle, after the loop, so the hint read here
  // is that button's text for the switched-on state.
  f.in.return_on = true;
  f.frame();
  EXPECT_STREQ(f.w.hover_hint, "When playback reaches the end, stop and return to start.");
}

TEST(TimelineBar, ThePlayButtonShowsPauseWhilePlayingAndTheDotBlinksWhileRecording) {
  Bar_Frame f;
  f.frame();
  auto triangles = [&] {
    int n = 0;
    for (const UI_Command* c : ui_test_commands(f.h.ui, ui_window_find(&f.h.ui, UI_Widget_Frame_Fixture::WINDOW))) {
      n += c->variant.tag == UI_Command_Tag::triangle;
    }
    return n;
  };
  f.frame();
  // The count covers the whole window, so any other triangle drawn by the bar would shift it. Play
  // and the two skip buttons have one each; pausing replaces the play triangle by bars and leaves
  // two.
  EXPECT_EQ(triangles(), 3) << "skip back, play, skip forward";
  f.in.playing = true;
  f.frame();
  EXPECT_EQ(triangles(), 2) << "pause is two bars";

  f.in.recording = true;
  f.in.capture_rate = 48000;
  UI_Color red = f.w.theme.palette.color_meter_red;
  struct Case {
    int64_t frames;
    bool dim;
  };
  // The blink follows the captured frames and not a clock: at 48000 per second, 12000 to 36000 is
  // 0.25 s to 0.75 s, dimmed to a quarter of the alpha, while 0 and 47000 near the ends of the
  // second are bright.
  for (Case c : {Case{0, false}, Case{12000, true}, Case{24000, true}, Case{36000, true}, Case{47000, false}}) {
    f.in.frames_captured = c.frames;
    f.frame();
    EXPECT_EQ(f.block(timeline_bar_record_dot_id(PANEL))->style.colors[(int)UI_Color_Type::fill],
              c.dim ? ui_color_alpha_scaled(red, 0.25f) : red)
        << c.frames;
  }
}

// --- Mode chips -----------------------------------------------------------------

struct Chip_Frame : UI_Widget_Frame_Fixture {
  Timeline_Mode_Chips_Input in = {};
  Chip_Frame() : UI_Widget_Frame_Fixture(1200, 300, false) {
    in.width = 500;
    // Gives each mode in the table a key of its own, A plus its type, because a mode without a key
    // gets no chip.
    for (const Timeline_Mode_Chip_Row& c : TIMELINE_MODE_CHIPS) in.chord[c.type] = ui_chord(0, (Key)((int)Key::A + c.type));
    build = [this] { timeline_mode_chips_build(&w, PANEL, in); };
  }
  UI_Color glyph_color(int32_t type) {
    UI_Block* b = block(timeline_mode_chip_glyph_id(PANEL, type));
    if (!b || !b->free_shapes) return 0;
    const UI_Free_Shape* s = b->free_shapes;
    // The colour is taken from the glyph's first shape, which is read as a triangle whenever it is
    // not a line. A glyph that starts with another kind of shape needs its own case here. The
    // result is 0 when the chip or its shapes are missing.
    return s->variant.tag == UI_Command_Tag::line ? ((const UI_Command_Line*)s->variant.record)->color
                                                  : ((const UI_Command_Triangle*)s->variant.record)->color;
  }
};

TEST(TimelineModeChips, AModeWithoutAKeyHasNoChipAndTheOthersCloseUp) {
  Chip_Frame f;
  f.frame();
  f.frame();
  std::vector<float> xs;
  for (const Timeline_Mode_Chip_Row& c : TIMELINE_MODE_CHIPS) {
    UI_Block* b = f.block(timeline_mode_chip_id(PANEL, c.type));
    ASSERT_TRUE(b) << c.type;
    xs.push_back(b->final_position[0]);
  }
  EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end())) << "in the table's order";
  EXPECT_EQ(xs[0], 8) << "after the 8-point spacer";
  float width = f.block(timeline_mode_chip_id(PANEL, 0))->final_size[0];
  EXPECT_GE(width, 16);
  EXPECT_LE(width, 50);
  float slip_x = f.block(timeline_mode_chip_id(PANEL, 5))->final_position[0];
  f.in.chord[4] = 0;  // the knife unbound
  f.frame();
  EXPECT_EQ(f.block(timeline_mode_chip_id(PANEL, 4)), nullptr);
  EXPECT_LT(f.block(timeline_mode_chip_id(PANEL, 5))->final_position[0], slip_x) << "the slip chip moved left";
  // A chord made of modifiers alone is not zero, so testing the value against 0 is not enough to
  // tell a bound mode from an unbound one.
  f.in.chord[4] = ui_chord(KEY_MODIFIER_SHIFT, Key::unknown);  // modifiers without a key
  f.frame();
  EXPECT_EQ(f.block(timeline_mode_chip_id(PANEL, 4)), nullptr);
}

TEST(TimelineModeChips, LitChipsTakeTheAccentAndAHoveredChipShowsItsHintAndChord) {
  Chip_Frame f;
  f.in.lit[9] = true;
  f.frame();
  f.frame();
  // Only chip 9 is lit at this point, so its neighbour 10 and chip 1 have to stay dimmed: lighting
  // one mode must not light others.
  EXPECT_EQ(f.glyph_color(1), f.w.theme.text_dimmed[2]);
  EXPECT_EQ(f.glyph_color(10), f.w.theme.text_dimmed[2]);
  f.in.lit[10] = true;
  f.frame();
  EXPECT_EQ(f.glyph_color(10), f.w.theme.palette.color_accent);
  f.move_onto(timeline_mode_chip_id(PANEL, 9));
  f.frame();
  f.frame();
  EXPECT_STREQ(f.w.hover_hint, "(Hold): Rate stretch mode");
  EXPECT_EQ(f.w.hover_hint_chord, f.in.chord[9]);
}

// --- Identities ---------------------------------------------------------------------

TEST(TimelineChrome, TwoPanelsShareNoBlockIdentities) {
  UI_Widget_Frame_Fixture f(1600, 600, true);
  Panel_State_Timeline s[2] = {};
  const UI_ID panels[2] = {PANEL, OTHER_PANEL};
  for (auto& v : s) v.zoom = v.target_zoom = 10;
  f.build = [&] {
    for (int i = 0; i < 2; i++) {
      UI_Block* column = ui_block(&f.h.ui, ui_test_layout(ui_test_px(700), ui_test_children(), 0, UI_Layout_Direction::vertical), {});
      // The column carries an ID derived from the panel, so each panel's whole subtree can be
      // found and collected after the frame.
      column->id = timeline_part_id(panels[i], 0xC011u);
      ui_parent_push(&f.h.ui, column);
      Timeline_Bar_Input bar = {};
      bar.width = 700;
      bar.speed = 1;
      timeline_bar_build(&f.w, panels[i], bar);
      // The fields are set by position, so this line depends on the order of the members in
      // Ruler_Input. Both panels get the same values, which leaves the panel ID as the only source
      // of difference.
      Ruler_Input ruler = {10, 0, 700, 30, true, true, 0, 99, false};
      timeline_ruler_build(&f.w, panels[i], ruler);
      Timeline_Mode_Chips_Input chips = {};
      chips.width = 700;
      for (const Timeline_Mode_Chip_Row& c : TIMELINE_MODE_CHIPS) chips.chord[c.type] = ui_chord(0, Key::A);
      timeline_mode_chips_build(&f.w, panels[i], chips);
      Minimap_Input map = {};
      map.width = 700;
      timeline_minimap_build(&f.w, &s[i], panels[i], map);
      ui_parent_pop(&f.h.ui);
    }
  };
  f.frame();
  f.frame();
  std::set<UI_ID> ids[2];
  for (int i = 0; i < 2; i++) {
    UI_Block* column = f.block(timeline_part_id(panels[i], 0xC011u));
    ASSERT_TRUE(column);
    subtree_ids(&f.h.ui, column, &ids[i]);
    // Guards the comparison below, which would pass without checking anything if the first set
    // were empty.
    EXPECT_GT(ids[i].size(), 20u);
  }
  for (UI_ID id : ids[0]) EXPECT_EQ(ids[1].count(id), 0u) << id;
}

// --- The application's side --------------------------------------------------------

// Runs the chrome's adapters in frames of their own on the core's toolkit
// context, in a window of the test's.
class Chrome_Scene : public Clip_Scene {
 protected:
  static constexpr UI_ID WINDOW = 0x51515;
  static constexpr uint64_t HANDLE = 0x9100;
  // The pointer starts far outside the window, so nothing is hovered until a test moves it.
  float mouse[2] = {-1000, -1000};
  bool left = false, left_was = false;
  Panel_State_Timeline view = {};
  Timeline_Draw_Context draw = {};

  // The frame's one reading of the document, as the panel takes it.
  const Timeline_Draw_Context* reading() {
    timeline_draw_context_fill(app, &view, &draw);
    return &draw;
  }

  void SetUp() override {
    Clip_Scene::SetUp();
    ASSERT_TRUE(core_harness_frame(&h));  // the widgets get their style
    app->widgets.input.animations_enabled = false;
    // Zoom and target zoom are equal, so the view is at rest. A second is 100 points and the
    // 1000-point view shows 10 s.
    view.zoom = view.target_zoom = 100;
    view.view_width = 1000;
  }
  void frame(const std::function<void()>& build) {
    UI_Context* ui = &app->ui;
    // The window first comes into being when it is pushed further down, so on the first call this
    // loop finds no match. Size, scale and pointer take effect from the second frame on, one
    // reason why tests build twice before they read positions.
    for (int32_t i = 0; i < ui->window_count; i++) {
      UI_Window& w = ui->windows[i];
      if (w.id != WINDOW) continue;
      w.platform_handle = HANDLE;
      w.size[0] = 1400, w.size[1] = 400;
      w.dpi_scale = w.backing_factor = 1;
      w.mouse_client[0] = mouse[0], w.mouse_client[1] = mouse[1];
    }
    UI_Mouse_Buttons b = {};
    b.left_down = left;
    // Pressed and released are edges worked out from the state of the last call, so each is true
    // for one frame only. A test just sets left and builds a frame.
    b.left_pressed = left && !left_was;
    b.left_released = !left && left_was;
    left_was = left;
    ui_frame_begin(ui, HANDLE, b);
    float size[2] = {1400, 400};
    UI_Block* root = ui_window_push(ui, WINDOW, false, nullptr, size, nullptr, nullptr);
    root->layout.layout_direction = UI_Layout_Direction::vertical;
    build();
    ui_window_pop(ui);
    ui_frame_end(ui, true, 1.0 / 60);
  }
  void press_on(UI_ID id, const std::function<void()>& build) {
    // The block must exist from an earlier frame. The assertion leaves only this helper, so the
    // calling test goes on after a failure here.
    UI_Block* b = ui_block_by_id(&app->ui, id);
    ASSERT_TRUE(b);
    mouse[0] = b->final_position[0] + b->final_size[0] / 2;
    mouse[1] = b->final_position[1] + b->final_size[1] / 2;
    // Three frames make a click: one to hover, one with the button down, one to release. This
    // serves both kinds of button, those that report on the press and those that report on the
    // release.
    frame(build);
    left = true;
    frame(build);
    left = false;
    frame(build);
  }
  std::vector<Action_Type> queued() {
    std::vector<Action_Type> out;
    for (const Queued_Action& a : app->action_queue) out.push_back(a.type);
    return out;
  }
};

TEST_F(Chrome_Scene, TheBarQueuesTheTransportsActionsAndRecordingEndsThroughPlayback) {
  focus_panel(Panel_Type::timeline);
  auto build = [&] { timeline_bar(app, reading(), PANEL, 800); };
  frame(build);
  frame(build);
  EXPECT_EQ(text_of(ui_block_by_id(&app->ui, timeline_bar_time_id(PANEL))),
            timeline_format_time(doc, 2 * SEC, app->config.timecode_format));
  press_on(timeline_bar_button_id(PANEL, 0), build);
  press_on(timeline_bar_button_id(PANEL, 1), build);
  press_on(timeline_bar_button_id(PANEL, 2), build);
  EXPECT_EQ(queued(), (std::vector<Action_Type>{Action_Type::go_timeline_start, Action_Type::toggle_playback,
                                                Action_Type::go_timeline_end}));
  // These frames only build the interface and do not run the queued actions, so the queue grows
  // until it is cleared. Without this, the next comparison would also see the three actions above.
  app->action_queue.clear();
  press_on(timeline_bar_record_id(PANEL), build);
  EXPECT_EQ(queued(), std::vector<Action_Type>{Action_Type::start_audio_recording});
  app->action_queue.clear();
  app->audio.recording_active.store(true);
  press_on(timeline_bar_record_id(PANEL), build);
  EXPECT_EQ(queued(), std::vector<Action_Type>{Action_Type::toggle_playback}) << "not a second recording";
  app->audio.recording_active.store(false);
  app->action_queue.clear();

  // The return toggle: on at 12 s makes 12 s the return position.
  set_playhead(12 * SEC);
  app->transport.return_to_start = false;
  press_on(timeline_bar_button_id(PANEL, 3), build);
  EXPECT_TRUE(app->transport.return_to_start);
  // Switching the toggle on stores the current playhead as the return position. Switching it off
  // at 3 s leaves the stored 12 s alone.
  EXPECT_EQ(app->transport.play_start_ns.load(), 12 * SEC);
  set_playhead(3 * SEC);
  press_on(timeline_bar_button_id(PANEL, 3), build);
  EXPECT_FALSE(app->transport.return_to_start);
  EXPECT_EQ(app->transport.play_start_ns.load(), 12 * SEC) << "turning it off keeps the position";
}

TEST_F(Chrome_Scene, TheRulerAndTheMinimapReadTheDocument) {
  doc->sequence_timebase = 25;
  doc->has_encode_end = true;
  doc->encode_end = 99;
  // The lanes are built from the time index of the clips, so it is brought up to date by hand
  // before the frames read it.
  clip_time_index_sync(doc);
  auto build = [&] {
    timeline_ruler(app, &view, PANEL, 1000);
    timeline_minimap(app, &view, reading(), PANEL, 1000);
  };
  frame(build);
  frame(build);
  UI_Block* end = ui_block_by_id(&app->ui, timeline_ruler_range_id(PANEL, true));
  ASSERT_TRUE(end);
  EXPECT_NEAR(end->final_position[0] + end->final_size[0], 4.0 * 100 + 1, 0.01) << "frame 100 starts at 4.0 s";
  // Two video clips (A, B) and one audio clip: three bars, the playhead at 2 s.
  EXPECT_EQ(children(&app->ui, timeline_minimap_lanes_id(PANEL)).size(), 3u);
  ASSERT_TRUE(ui_block_by_id(&app->ui, timeline_minimap_playhead_id(PANEL)));

  // A stale track handle in the list draws an empty lane, not a crash.
  doc->video_tracks[doc->video_track_count++] = ((Track_Handle)77 << 32) | 5;
  frame(build);
  EXPECT_EQ(children(&app->ui, timeline_minimap_lanes_id(PANEL)).size(), 3u);
  doc->video_track_count--;
}

// The playback thread moves the playhead while the frame is built: the bar,
// the minimap and the playhead layer all show the one reading taken at the
// frame's start, never a later one.
TEST_F(Chrome_Scene, TheChromeDrawsTheFramesOneReadingOfThePlayhead) {
  clip_time_index_sync(doc);
  bool moved = false;
  auto build = [&] {
    const Timeline_Draw_Context* d = reading();
    // Stands in for the playback thread: the playhead jumps after the reading is taken but before
    // the three parts are built. A part that loaded the playhead itself would show 50 s and not 2
    // s.
    if (moved) set_playhead(50 * SEC);
    timeline_bar(app, d, PANEL, 800);
    timeline_minimap(app, &view, d, PANEL, 1000);
    timeline_playhead_layer(app, &view, d, PANEL, 0, 1000);
  };
  auto shown = [&](std::string* time, float* map_x, float* line_x) {
    const UI_Block* t = ui_block_by_id(&app->ui, timeline_bar_time_id(PANEL));
    const UI_Block* m = ui_block_by_id(&app->ui, timeline_minimap_playhead_id(PANEL));
    const UI_Block* l = ui_block_by_id(&app->ui, timeline_playhead_line_id(PANEL));
    ASSERT_TRUE(t && m && l);
    *time = text_of(t);
    *map_x = m->final_position[0];
    *line_x = l->final_position[0];
  };
  set_playhead(2 * SEC);
  frame(build);
  frame(build);
  std::string time;
  float map_x = 0, line_x = 0;
  ASSERT_NO_FATAL_FAILURE(shown(&time, &map_x, &line_x));
  EXPECT_EQ(time, timeline_format_time(doc, 2 * SEC, app->config.timecode_format));
  moved = true;
  for (int i = 0; i < 2; i++) {
    // The last frame left the playhead at 50 s, so it is put back before each reading; otherwise
    // the second round would take 50 s as its starting value.
    set_playhead(2 * SEC);
    frame(build);
  }
  std::string time_after;
  float map_after = 0, line_after = 0;
  ASSERT_NO_FATAL_FAILURE(shown(&time_after, &map_after, &line_after));
  EXPECT_EQ(time_after, time);
  EXPECT_EQ(map_after, map_x);
  EXPECT_EQ(line_after, line_x);
  // Proves that the jump took place during the frames; without it the equal positions above would
  // show nothing.
  EXPECT_EQ(doc->playhead.load(), 50 * SEC);
}

TEST_F(Chrome_Scene, ChipsLightWithTheirChordsHeldAndStayDarkWhileTypingOrWithAModifierAlone) {
  Action_Info& add = app->actions[(int)Action_Type::timeline_add_hold];
  add.chords[0] = key_chord_make(KEY_MODIFIER_SHIFT, Key::A);
  add.chord_count = 1;
  app->actions[(int)Action_Type::timeline_knife_hold].chord_count = 0;
  auto build = [&] { timeline_mode_chips(app, PANEL, 500); };
  auto add_color = [&] {
    UI_Block* b = ui_block_by_id(&app->ui, timeline_mode_chip_glyph_id(PANEL, 1));
    // A missing chip gives 0, which matches neither theme colour expected below, so it cannot pass
    // for a dark one.
    return b && b->free_shapes ? ((const UI_Command_Line*)b->free_shapes->variant.record)->color : 0u;
  };
  const UI_Widget_Theme& t = app->widgets.theme;
  frame(build);
  EXPECT_EQ(ui_block_by_id(&app->ui, timeline_mode_chip_id(PANEL, 4)), nullptr) << "no knife key, no chip";
  EXPECT_EQ(add_color(), t.text_dimmed[2]);
  // Shift is held both as the general key and as the left one, the way a real key press would
  // report it. The chord is Shift+A, so the chip stays dark until A is down too.
  hold_key(Key::shift);
  hold_key(Key::l_shift);
  frame(build);
  EXPECT_EQ(add_color(), t.text_dimmed[2]) << "shift alone";
  hold_key(Key::A);
  frame(build);
  EXPECT_EQ(add_color(), t.palette.color_accent);
  // With a keyboard focus set, the held keys count as typing, so the chip goes dark although Shift
  // and A are still down.
  app->editor.keyboard_focus_id = 1234;
  frame(build);
  EXPECT_EQ(add_color(), t.text_dimmed[2]) << "a text field has the keys";
  app->editor.keyboard_focus_id = 0;
  app->editor.hold_modes.stretch = true;
  frame(build);
  UI_Block* stretch = ui_block_by_id(&app->ui, timeline_mode_chip_id(PANEL, 9));
  ASSERT_TRUE(stretch);
  // Hovered, it names its mode and the first chord that has a key.
  Action_Info& info = app->actions[(int)Action_Type::timeline_stretch_hold];
  // The first chord has a modifier but no key and is passed over; the hint shows the second,
  // Alt+R.
  info.chords[0] = key_chord_make(KEY_MODIFIER_CTRL, Key::unknown);
  info.chords[1] = key_chord_make(KEY_MODIFIER_ALT, Key::R);
  info.chord_count = 2;
  mouse[0] = stretch->final_position[0] + stretch->final_size[0] / 2;
  mouse[1] = stretch->final_position[1] + stretch->final_size[1] / 2;
  frame(build);
  frame(build);
  EXPECT_STREQ(app->widgets.hover_hint, "(Hold): Rate stretch mode");
  EXPECT_EQ(app->widgets.hover_hint_chord, info.chords[1].value);
}

}  // namespace
