// The Monitor panel: the view arithmetic (gutter, fit, zoom about the mouse,
// pan limits), the canvas geometry (rotated and mirrored boxes, handles,
// the move's axis lock and centre snap, edge scaling), the player's seek,
// and the panel built in the editor's UI context: the picture drawn from the
// timeline's composition, the wheel zooming about the mouse, a clip dragged
// on the canvas with one undo step, and a player's controls row.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/ui/draw.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/frontend/host.h"
#include "src/dynamic/frontend_panels/canvas_edit.h"
#include "src/dynamic/frontend_panels/canvas_text.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_panels/monitor.h"
#include "src/dynamic/frontend_panels/player_controls.h"
#include "src/dynamic/graphics/vulkan.h"
#include "src/dynamic/main.h"
#include "src/dynamic/playback/monitor_player.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/timeline/clip_create.h"
#include "lib/text/layout.h"
#include "src/dynamic/playback/text_clip.h"
#include "src/dynamic/playback/geometry.h"
#include "src/dynamic/effects/effect_evaluate.h"
#include "lib/ui/widgets/text_field.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/effects/effect_edit.h"
#include "lib/ui/theme.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t WINDOW = 0x7100;
constexpr float WIDTH = 1000, HEIGHT = 700;
constexpr UI_ID PANEL = 0x2a61;
constexpr int64_t SEC = 1'000'000'000;

// --- View arithmetic

TEST(MonitorView, GutterFitAndLimits) {
  EXPECT_FLOAT_EQ(monitor_gutter(1, 1), 17);
  EXPECT_FLOAT_EQ(monitor_gutter(2, 1), 17);
  EXPECT_FLOAT_EQ(monitor_gutter(1.5f, 1), (24 + 2) / 1.5f);

  struct Fit {
    float area[2], aspect, scale;
    float want[2];
  } fits[] = {
      {{802, 602}, 16.0f / 9, 1, {800, 450}},       // width-bound
      {{402, 1002}, 16.0f / 9, 1, {400, 225}},
      {{1002, 302}, 16.0f / 9, 1, {533, 300}},      // height-bound, width rounded
      {{1002, 302}, 16.0f / 9, 2, {533.5f, 300}},   // to half points at scale 2
      {{1, 1}, 1, 1, {1, 1}},                       // never below one device pixel
      {{102, 102}, NAN, 1, {100, 100}},             // no aspect: square
  };
  for (const Fit& f : fits) {
    float out[2];
    monitor_fit(f.area, f.aspect, f.scale, 1, out);
    EXPECT_FLOAT_EQ(out[0], f.want[0]) << f.area[0] << "x" << f.area[1] << " @" << f.scale;
    EXPECT_FLOAT_EQ(out[1], f.want[1]) << f.area[0] << "x" << f.area[1] << " @" << f.scale;
  }

  float fitted[2] = {800, 450};
  EXPECT_TRUE(monitor_needs_refit(fitted, 1, 16.0f / 9));
  EXPECT_FALSE(monitor_needs_refit(fitted, 2, 16.0f / 9));   // frozen while zoomed
  EXPECT_TRUE(monitor_needs_refit(fitted, 2, 4.0f / 3));     // another media's aspect
  float none[2] = {0, 0};
  EXPECT_TRUE(monitor_needs_refit(none, 2, 16.0f / 9));

  struct Wheel {
    float target, d;
    bool precise;
    float want;
  } wheels[] = {
      {1, 1, false, 1.33f},
      {1, -1, false, 1},  // never below the fitted size
      {15, 1, false, 16},
      {2, 1, true, 2 * std::pow(1.33f, 0.1f)},
      {2, NAN, false, 2},
  };
  for (const Wheel& w : wheels) EXPECT_NEAR(monitor_wheel_zoom(w.target, w.d, 1, w.precise), w.want, 1e-4f) << w.d;

  EXPECT_FLOAT_EQ(monitor_pan_clamp(-5, 900, 800), 0);
  EXPECT_FLOAT_EQ(monitor_pan_clamp(150, 900, 800), 100);
  EXPECT_FLOAT_EQ(monitor_pan_clamp(50, 700, 800), 0);
  EXPECT_FLOAT_EQ(monitor_pan_clamp(NAN, 900, 800), 0);
  EXPECT_FLOAT_EQ(monitor_content_offset(600, 800, 30, 1), 100);  // fits: centred, the pan unused
  EXPECT_FLOAT_EQ(monitor_content_offset(601, 800, 0, 1), 100);   // on whole pixels
  EXPECT_FLOAT_EQ(monitor_content_offset(1600, 800, 30, 1), -30);
}

// The picture point under the mouse stays there when the zoom changes.
TEST(MonitorView, ZoomKeepsThePointUnderTheMouse) {
  struct Case {
    float viewport, fitted, old_zoom, new_zoom, pan, mouse;
  } cases[] = {
      {800, 800, 1, 2, 0, 200},
      {800, 600, 1, 3, 0, 700},   // fitted smaller than the view: from the centred place
      {800, 800, 2, 4, 300, 50},
      {800, 800, 4, 2, 900, 799},
  };
  const float b = 1;
  for (const Case& c : cases) {
    float old_content = c.fitted * c.old_zoom + 2 * b, new_content = c.fitted * c.new_zoom + 2 * b;
    float o = monitor_content_offset(old_content, c.viewport, c.pan, 1);
    float pan = monitor_zoom_pan(c.new_zoom / c.old_zoom, c.mouse, b, o);
    float before = (c.mouse - o - b) / (c.fitted * c.old_zoom);
    float after = (c.mouse - monitor_content_offset(new_content, c.viewport, pan, 1) - b) / (c.fitted * c.new_zoom);
    if (new_content > c.viewport + 0.5f) {
      EXPECT_NEAR(after, before, 1e-5f) << c.mouse;
    }
  }
}

// --- Canvas geometry

// A point or delta as an argument.
struct V {
  float v[2];
  operator const float*() const { return v; }
};

Canvas_Box box(float ax, float ay, float w, float h, float fx, float fy, float turns) {
  return {{ax, ay}, {w, h}, {fx, fy}, turns};
}

TEST(CanvasGeometry, RotatedAndMirroredBoxesHoldTheirPoints) {
  struct Case {
    const char* name;
    Canvas_Box b;
    float p[2];
    bool inside;
  } cases[] = {
      {"centre", box(500, 300, 200, 100, 0.5f, 0.5f, 0), {500, 300}, true},
      {"right of it", box(500, 300, 200, 100, 0.5f, 0.5f, 0), {605, 300}, false},
      {"on the edge", box(500, 300, 200, 100, 0.5f, 0.5f, 0), {600, 350}, true},
      // a quarter turn: the 200 px side is vertical now
      {"quarter turn, below", box(500, 300, 200, 100, 0.5f, 0.5f, 0.25f), {500, 390}, true},
      {"quarter turn, right", box(500, 300, 200, 100, 0.5f, 0.5f, 0.25f), {590, 300}, false},
      // an eighth turn: the corner of the axis box is outside
      {"eighth turn, corner", box(0, 0, 100, 100, 0.5f, 0.5f, 0.125f), {48, 48}, false},
      {"eighth turn, on the diagonal", box(0, 0, 100, 100, 0.5f, 0.5f, 0.125f), {0, 68}, true},
      // anchored at its left edge, mirrored: the anchor is then on the right
      {"mirrored, left of the anchor", box(500, 300, 200, 100, 1, 0.5f, 0), {350, 300}, true},
      {"mirrored, right of the anchor", box(500, 300, 200, 100, 1, 0.5f, 0), {550, 300}, false},
      {"mirrored and rotated half a turn", box(500, 300, 200, 100, 1, 0.5f, 0.5f), {650, 300}, true},
      {"no width", box(500, 300, 0, 100, 0.5f, 0.5f, 0), {500, 300}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(canvas_box_contains(c.b, c.p), c.inside) << c.name;

  float corners[4][2];
  canvas_box_corners(box(0, 0, 200, 100, 0.5f, 0.5f, 0.25f), corners);
  EXPECT_NEAR(corners[0][0], 50, 1e-3f);  // top left turned to the top right
  EXPECT_NEAR(corners[0][1], -100, 1e-3f);
}

TEST(CanvasGeometry, HandlesAnchorFirstThenEdgesInOrder) {
  Canvas_Box b = box(500, 300, 400, 200, 0.5f, 0.5f, 0);
  struct Case {
    float p[2], k;
    bool no_top_bottom;
    bool hit, anchor;
    uint8_t edge;
  } cases[] = {
      {{505, 305}, 1, false, true, true, 0},
      {{500, 203}, 1, false, true, false, canvas_handle_top},
      {{705, 300}, 1, false, true, false, canvas_handle_right},
      {{707, 300}, 1, false, false, false, 0},  // beyond 6 view px
      {{707, 300}, 2, false, true, false, canvas_handle_right},  // 6 view px are 12 frame px
      {{500, 400}, 1, false, true, false, canvas_handle_bottom},
      {{500, 400}, 1, true, false, false, 0},  // a width-only text box with Ctrl
      {{300, 250}, 1, false, true, false, canvas_handle_left},
      {{400, 250}, 1, false, false, false, 0},  // the body is not a handle
  };
  for (const Case& c : cases) {
    Canvas_Hit hit;
    EXPECT_EQ(canvas_handle_hit(b, c.p, c.k, c.no_top_bottom, &hit), c.hit) << c.p[0] << "," << c.p[1];
    EXPECT_EQ(hit.anchor, c.anchor) << c.p[0] << "," << c.p[1];
    EXPECT_EQ(hit.edge, c.edge) << c.p[0] << "," << c.p[1];
  }
  // a turned box has its right edge below the anchor
  Canvas_Hit hit;
  EXPECT_TRUE(canvas_handle_hit(box(500, 300, 400, 200, 0.5f, 0.5f, 0.25f), V{500, 502}, 1, false, &hit));
  EXPECT_EQ(hit.edge, canvas_handle_right);
}

TEST(CanvasGeometry, MovesLockAnAxisAndSnapToTheCentre) {
  const float k = 2;
  struct Step {
    float delta[2];
    bool shift, alt;
    float want[2];
    Move_Axis axis;
  };
  // one drag from (10, 20), step by step
  const Step steps[] = {
      {{2, 1}, true, true, {14, 22}, Move_Axis::free},            // under 3 px: still free
      {{10, 40}, true, true, {10, 100}, Move_Axis::vertical},     // decided: vertical
      {{60, 5}, true, true, {10, 30}, Move_Axis::vertical},       // kept for the drag
      {{60, 5}, false, true, {130, 30}, Move_Axis::free},         // released without Shift
      {{-4, -9}, false, false, {0, 0}, Move_Axis::free},          // within 4 view px: snapped
      {{-4, -9}, false, true, {2, 2}, Move_Axis::free},           // not with Alt
  };
  Move_Axis axis = Move_Axis::free;
  float start[2] = {10, 20};
  for (size_t i = 0; i < std::size(steps); i++) {
    const Step& s = steps[i];
    float out[2];
    canvas_move(start, s.delta, k, s.shift, s.alt, &axis, out);
    EXPECT_FLOAT_EQ(out[0], s.want[0]) << "step " << i;
    EXPECT_FLOAT_EQ(out[1], s.want[1]) << "step " << i;
    EXPECT_EQ(axis, s.axis) << "step " << i;
  }
  // |x| = 8 frame px = 4 view px snaps; 10 frame px does not
  float out[2];
  bool snapped[2];
  canvas_move(start, V{-9, -14}, k, false, false, &axis, out, snapped);
  EXPECT_FLOAT_EQ(out[0], 0);
  EXPECT_TRUE(snapped[0]);
  canvas_move(start, V{-10, -15}, k, false, false, &axis, out, snapped);
  EXPECT_FLOAT_EQ(out[0], -10);
  EXPECT_FLOAT_EQ(out[1], -10);
  EXPECT_FALSE(snapped[0] || snapped[1]);
  // a horizontal lock leaves y alone, even near the centre
  axis = Move_Axis::free;
  float zero[2] = {0, 0};
  canvas_move(zero, V{30, 1}, k, true, false, &axis, out, snapped);
  EXPECT_EQ(axis, Move_Axis::horizontal);
  EXPECT_FLOAT_EQ(out[0], 60);
  EXPECT_FLOAT_EQ(out[1], 0);
  EXPECT_FALSE(snapped[1]);
}

TEST(CanvasGeometry, EdgeDragsScale) {
  const float base[2] = {1920, 1080}, start_pos[2] = {0, 0};
  const float size[2] = {960, 540}, scale[2] = {50, 50}, centre[2] = {0.5f, 0.5f};
  struct Case {
    const char* name;
    uint8_t edge;
    float g[2];
    float rotation;
    bool free_aspect;
    float want_scale[2];
  } cases[] = {
      // the right edge 240 px out with the anchor in the middle: the width grows by 480
      {"uniform", canvas_handle_right, {240, 0}, 0, false, {75, 75}},
      {"free aspect", canvas_handle_right, {240, 0}, 0, true, {75, 50}},
      {"bottom edge", canvas_handle_bottom, {0, 135}, 0, false, {75, 75}},
      {"top edge dragged down shrinks", canvas_handle_top, {0, 135}, 0, false, {25, 25}},
      // past the anchor: the dragged axis mirrors
      {"mirrored past the anchor", canvas_handle_right, {-720, 0}, 0, false, {-25, 25}},
      // a quarter turn: the right edge points down
      {"turned", canvas_handle_right, {0, 240}, 0.25f, false, {75, 75}},
  };
  for (const Case& c : cases) {
    float pos[2], out[2];
    canvas_scale(c.edge, start_pos, size, scale, c.g, centre, c.rotation, base, c.free_aspect, pos, out);
    EXPECT_NEAR(out[0], c.want_scale[0], 1e-3f) << c.name;
    EXPECT_NEAR(out[1], c.want_scale[1], 1e-3f) << c.name;
    EXPECT_NEAR(pos[0], 0, 1e-3f) << c.name;
  }
  // anchored on the dragged edge's far side (f < 0.001): the box moves with the edge
  float left[2] = {0, 0.5f}, pos[2], out[2];
  canvas_scale(canvas_handle_left, start_pos, size, scale, V{-96, 0}, left, 0, base, true, pos, out);
  EXPECT_NEAR(out[0], 55, 1e-3f);
  EXPECT_NEAR(pos[0], -96, 1e-3f);
  // a negative start scale stays negative
  const float mirrored[2] = {-50, 50};
  canvas_scale(canvas_handle_right, start_pos, size, mirrored, V{240, 0}, centre, 0, base, false, pos, out);
  EXPECT_NEAR(out[0], -75, 1e-3f);
}

// A Ctrl edge drag resizes a text clip's box: the scale stays, the box's
// far side stays put, no side below 16.
TEST(CanvasGeometry, TextBoxesResizeByTheirEdges) {
  const float start_pos[2] = {0, 0}, start_size[2] = {300, 60}, centre[2] = {0.5f, 0.5f};
  struct Case {
    const char* name;
    uint8_t edge;
    float start_box[2];
    float g[2];
    float rotation;
    float scale[2];
    float want_box[2];
    float want_pos[2];
  } cases[] = {
      // at 50 % a frame pixel is two layout pixels; the anchor in the middle
      // moves by half the growth, in frame pixels
      {"right", canvas_handle_right, {400, 100}, {50, 0}, 0, {50, 50}, {500, 100}, {25, 0}},
      {"left", canvas_handle_left, {400, 100}, {50, 0}, 0, {50, 50}, {300, 100}, {25, 0}},
      {"bottom", canvas_handle_bottom, {400, 100}, {0, 20}, 0, {50, 50}, {400, 140}, {0, 10}},
      {"top", canvas_handle_top, {400, 100}, {0, 20}, 0, {50, 50}, {400, 60}, {0, 10}},
      {"never narrower than 16", canvas_handle_right, {400, 100}, {-1000, 0}, 0, {50, 50}, {16, 100}, {-96, 0}},
      {"never lower than 16", canvas_handle_bottom, {400, 100}, {0, -1000}, 0, {50, 50}, {400, 16}, {0, -21}},
      // an automatic width starts from the fitted one, less the 2 px margin
      {"automatic width", canvas_handle_right, {0, 100}, {0, 0}, 0, {50, 50}, {598, 100}, {0, 0}},
      // a quarter turn: the right edge points down
      {"turned", canvas_handle_right, {400, 100}, {0, 50}, 0.25f, {50, 50}, {500, 100}, {0, 25}},
      {"mirrored scale", canvas_handle_right, {400, 100}, {50, 0}, 0, {-50, 50}, {500, 100}, {25, 0}},
  };
  for (const Case& c : cases) {
    float pos[2], box[2];
    canvas_box_resize(c.edge, start_pos, start_size, c.start_box, c.g, centre, c.rotation, c.scale, pos, box);
    EXPECT_NEAR(box[0], c.want_box[0], 1e-3f) << c.name;
    EXPECT_NEAR(box[1], c.want_box[1], 1e-3f) << c.name;
    EXPECT_NEAR(pos[0], c.want_pos[0], 1e-3f) << c.name;
    EXPECT_NEAR(pos[1], c.want_pos[1], 1e-3f) << c.name;
  }
}

// The text editor's map from a clip's layout to the picture: the layout's
// corners land on the box's turned (and mirrored) corners, and the way back
// returns the same layout point.
TEST(CanvasGeometry, TextLayoutMapsOntoTheTurnedBox) {
  Canvas_Box box = {{100, 50}, {200, 40}, {0.5f, 0.5f}, 0.25f};
  const float layout[2] = {198, 40}, r1[2] = {1, 1};
  float corners[4][2];
  canvas_box_corners(box, corners);
  struct Case {
    const char* name;
    bool mirror[2];
    float l[2];
    int corner;
  } cases[] = {
      {"top left", {false, false}, {-1, 0}, 0},
      {"top right", {false, false}, {199, 0}, 1},
      {"bottom right", {false, false}, {199, 40}, 2},
      {"bottom left", {false, false}, {-1, 40}, 3},
      {"mirrored across", {true, false}, {-1, 0}, 1},
      {"mirrored upside down", {false, true}, {-1, 0}, 3},
  };
  for (const Case& c : cases) {
    Canvas_Text_Map m;
    ASSERT_TRUE(canvas_text_map_make(box, c.mirror, layout, r1, &m)) << c.name;
    float v[2];
    canvas_text_to_view(m, c.l[0], c.l[1], v);
    EXPECT_NEAR(v[0], corners[c.corner][0], 1e-3f) << c.name;
    EXPECT_NEAR(v[1], corners[c.corner][1], 1e-3f) << c.name;
  }
  // There and back, turned a little, mirrored, unevenly scaled, half size.
  Canvas_Box odd = {{640, 360}, {300, 20}, {0.2f, 0.7f}, 0.1f};
  const bool mirror[2] = {false, true};
  const float half[2] = {0.5f, 0.5f}, odd_layout[2] = {148, 40};
  Canvas_Text_Map m;
  ASSERT_TRUE(canvas_text_map_make(odd, mirror, odd_layout, half, &m));
  for (float lx : {-1.0f, 0.0f, 37.5f, 147.0f}) {
    for (float ly : {0.0f, 13.0f, 40.0f}) {
      float v[2], back[2];
      canvas_text_to_view(m, lx, ly, v);
      canvas_text_from_view(m, v, back);
      EXPECT_NEAR(back[0], lx, 1e-2f);
      EXPECT_NEAR(back[1], ly, 1e-2f);
    }
  }
  // Nothing to map onto.
  Canvas_Box empty = {{0, 0}, {0, 40}, {0.5f, 0.5f}, 0};
  EXPECT_FALSE(canvas_text_map_make(empty, mirror, layout, r1, &m));
}

// --- Player seek

TEST(PlayerSeek, LandsInsideTheMedia) {
  struct Case {
    int64_t target, duration, want;
  } cases[] = {
      {SEC, 3 * SEC, SEC},
      {5 * SEC, 3 * SEC, 3 * SEC},  // past the end: the duration
      {-1, 3 * SEC, 0},
      {SEC, 0, 0},                  // no duration: always 0
      {SEC, -5, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(player_seek_clamp(c.target, c.duration), c.want) << c.target;
}

// --- The panel in the editor's UI context

struct Monitor : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  Core_UI_Pointer previous;
  Panel_State_Monitor state = {};
  Track_Handle track = 0;
  bool ctrl = false;  // held through the frames

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(core_harness_start_ui(&h, &why)) << why;
    app = h.app();
    Timeline_Document* doc = app->project.timeline;
    ASSERT_GT(doc->video_track_count, 0);
    track = doc->video_tracks[0];
    app->editor.frame_dt = 1.0 / 60;
  }
  void TearDown() override { core_harness_stop(&h); }

  void frame(const Core_UI_Pointer& p = {}, float wheel = 0, bool shift = false, bool alt = false) {
    UI_Widget_Input& in = app->widgets.input;
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, p, &previous, [&] {
      in.wheel_lines[1] = wheel;
      in.shift = shift;
      in.alt = alt;
      if (ctrl) in.ctrl = true;
      UI_Block* box = ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, WIDTH), ui_size(UI_Size_Type::pixels, HEIGHT),
                                      0, UI_Layout_Direction::vertical, 0);
      ui_parent_push(&app->ui, box);
      panel_monitor(app, PANEL, &state, WIDTH, HEIGHT);
      ui_parent_pop(&app->ui);
    });
    in.shift = in.alt = false;
    if (ctrl) in.ctrl = false;
  }
  // The pointer moved to (x, y), pressed and released there.
  Core_UI_Pointer click(float x, float y) {
    Core_UI_Pointer p;
    p.x = x;
    p.y = y;
    frame(p);
    p.down = true;
    frame(p);
    p.down = false;
    frame(p);
    return p;
  }
  bool rect(Monitor_Block b, float pos[2], float size[2]) {
    ui_block_logical_rect(&app->ui, monitor_block_id(PANEL, b), pos, size);
    return size[0] > 0 && size[1] > 0;
  }
  // A full-frame colour clip at the start, selected.
  Clip* colour_clip() {
    Timeline_Document* doc = app->project.timeline;
    Clip* c = media_init_color_clip(doc, track, 0);
    doc->timeline_revision++;
    clip_select(doc, c);
    doc->focused = Selected_Item{};
    doc->focused.tag = Selected_Item_Tag::clip;
    doc->focused.clip = c->handle;
    return c;
  }
  // A text clip at the frame's centre in a font loaded before the first
  // frame, so its measured size does not change under a gesture.
  Clip* text_clip() {
    Timeline_Document* doc = app->project.timeline;
    Asset_Hash font = asset_load_with_hash(app->asset_registry, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", {},
                                           false);
    EXPECT_TRUE(asset_cache_drain(app->asset_registry, 20 * SEC));
    Clip* c = media_init_text_clip(doc, track, 0, (float)doc->master_video_size_x / 2,
                                   (float)doc->master_video_size_y / 2);
    if (!c) return nullptr;
    c->src = font;
    c->stream_index = 0;
    doc->timeline_revision++;
    return c;
  }
  void transform_pos(const Clip* c, float out[2]) {
    Timeline_Document* doc = app->project.timeline;
    for (int64_t i = 0; i < c->effect_count; i++) {
      Effect* e = effect_get(doc, c->effects[i]);
      if (!e || e->params.kind != effect_transform) continue;
      float v[4];
      effect_field_value_at(e, 2, clip_source_time_at(c, 0), v);
      out[0] = v[0], out[1] = v[1];
      return;
    }
    out[0] = out[1] = NAN;
  }
};

TEST_F(Monitor, ThePictureIsTheTimelineCompositionFittedInThePanel) {
  app->composition_target_published = (GFX_Texture)0x00030007u;
  app->editor.monitor_shows_timeline = false;
  frame();
  frame();
  EXPECT_TRUE(app->editor.monitor_shows_timeline);
  const UI_Block* image = ui_block_by_id(&app->ui, monitor_block_id(PANEL, Monitor_Block::image));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->texture_id, 7);
  float pos[2], size[2], area_pos[2], area[2];
  ASSERT_TRUE(rect(Monitor_Block::image, pos, size));
  ASSERT_TRUE(rect(Monitor_Block::area, area_pos, area));
  const Timeline_Document* doc = app->project.timeline;
  EXPECT_NEAR(size[0] / size[1], (float)doc->master_video_size_x / (float)doc->master_video_size_y, 0.01f);
  // fitted: as wide or as high as the area allows, less the frame
  EXPECT_TRUE(std::fabs(size[0] - (area[0] - 2)) < 1 || std::fabs(size[1] - (area[1] - 2)) < 1);
  EXPECT_NEAR(pos[0] + size[0] / 2, area_pos[0] + area[0] / 2, 1);
  // the gutters: 17 px on every side, no controls row for the timeline
  EXPECT_NEAR(area[0], WIDTH - 2 * 2 - 2 * 1 - 2 * 17, 1);
  EXPECT_NEAR(area[1], HEIGHT - 2 * 2 - 2 * 1 - 2 * 17, 1);

  // Without a picture the image is black.
  app->composition_target_published = GFX_TEXTURE_NONE;
  frame();
  frame();
  image = ui_block_by_id(&app->ui, monitor_block_id(PANEL, Monitor_Block::image));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->texture_id, 0);
  EXPECT_EQ(image->style.colors[(int)UI_Color_Type::fill], 0x000000FFu);
}

TEST_F(Monitor, TheWheelZoomsAboutTheMouse) {
  frame();
  frame();
  float pos[2], size[2];
  ASSERT_TRUE(rect(Monitor_Block::image, pos, size));
  Core_UI_Pointer p;
  p.x = pos[0] + size[0] * 0.3f;
  p.y = pos[1] + size[1] * 0.6f;
  frame(p);
  for (int i = 0; i < 4; i++) frame(p, 1);  // four notches in
  frame(p);
  frame(p);
  EXPECT_NEAR(state.view_zoom_target, std::pow(1.33f, 4.0f), 1e-3f);
  EXPECT_FLOAT_EQ(state.view_zoom, state.view_zoom_target);  // no animation: at once
  float zpos[2], zsize[2];
  ASSERT_TRUE(rect(Monitor_Block::image, zpos, zsize));
  EXPECT_NEAR(zsize[0], size[0] * state.view_zoom, 1);
  EXPECT_NEAR((p.x - zpos[0]) / zsize[0], 0.3f, 0.003f);
  EXPECT_NEAR((p.y - zpos[1]) / zsize[1], 0.6f, 0.003f);

  // out again: never below the fitted size, centred
  for (int i = 0; i < 10; i++) frame(p, -1);
  frame(p);
  frame(p);
  EXPECT_FLOAT_EQ(state.view_zoom_target, 1);
  float fpos[2], fsize[2];
  ASSERT_TRUE(rect(Monitor_Block::image, fpos, fsize));
  EXPECT_NEAR(fsize[0], size[0], 0.5f);
  EXPECT_NEAR(fpos[0], pos[0], 0.5f);
  // Shift pans across instead of zooming (nothing to pan at the fitted size)
  frame(p, 1, true);
  EXPECT_FLOAT_EQ(state.view_zoom_target, 1);
}

TEST_F(Monitor, AClipDraggedOnThePictureMovesWithOneUndoStep) {
  Clip* c = colour_clip();
  frame();
  frame();
  float pos[2], size[2];
  ASSERT_TRUE(rect(Monitor_Block::image, pos, size));
  const Timeline_Document* doc = app->project.timeline;
  float k = (float)doc->master_video_size_x / size[0];
  int64_t steps = h.steps();

  // 100 px right, in steps, then released
  Core_UI_Pointer p;
  p.x = pos[0] + size[0] * 0.3f;
  p.y = pos[1] + size[1] * 0.3f;
  frame(p);
  p.down = true;
  frame(p);
  for (int i = 1; i <= 4; i++) {
    p.x += 25;
    frame(p);
  }
  float moved[2];
  transform_pos(c, moved);
  EXPECT_NEAR(moved[0], 100 * k, 1);
  EXPECT_NEAR(moved[1], 0, 1e-3f);
  EXPECT_EQ(h.steps(), steps) << "no step before the release";
  p.down = false;
  frame(p);
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Clip properties changed");
  EXPECT_EQ(app->editor.monitor_drag_clip, 0u);

  // A press and release without a move stores nothing.
  p.down = true;
  frame(p);
  p.down = false;
  frame(p);
  EXPECT_EQ(h.steps(), steps + 1);

  // Back near the centre: within 4 view px it snaps to 0, not with Alt.
  p.down = true;
  frame(p);
  p.x -= 97;
  frame(p);
  transform_pos(c, moved);
  EXPECT_FLOAT_EQ(moved[0], 0);
  frame(p, 0, false, true);
  transform_pos(c, moved);
  EXPECT_NEAR(moved[0], 3 * k, 0.01f);
  p.down = false;
  frame(p, 0, false, true);
  EXPECT_EQ(h.steps(), steps + 2);

  // With Shift the axis is chosen after 3 px and kept.
  float start[2];
  transform_pos(c, start);
  p.down = true;
  frame(p, 0, true, true);
  p.x += 1;
  p.y += 2;
  frame(p, 0, true, true);
  transform_pos(c, moved);
  EXPECT_NEAR(moved[1] - start[1], 2 * k, 0.01f);  // still free
  p.x += 1;
  p.y += 10;
  frame(p, 0, true, true);
  p.x += 40;
  frame(p, 0, true, true);
  transform_pos(c, moved);
  EXPECT_FLOAT_EQ(moved[0], start[0]);
  EXPECT_NEAR(moved[1] - start[1], 12 * k, 0.01f);
  EXPECT_EQ(state.move_axis, Move_Axis::vertical);
  p.down = false;
  frame(p);
  EXPECT_EQ(h.steps(), steps + 3);
}

TEST_F(Monitor, ClicksSelectAndLockedTracksAreLeftAlone) {
  Timeline_Document* doc = app->project.timeline;
  Clip* c = colour_clip();
  selection_clear(app);
  frame();
  frame();
  float pos[2], size[2];
  ASSERT_TRUE(rect(Monitor_Block::image, pos, size));
  int64_t steps = h.steps();
  Core_UI_Pointer p = click(pos[0] + size[0] / 2 + 40, pos[1] + size[1] / 2 + 40);
  EXPECT_TRUE(clip_is_selected(doc, c));
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Select clip");
  // the same click again changes nothing: no step
  p.down = true;
  frame(p);
  p.down = false;
  frame(p);
  EXPECT_EQ(h.steps(), steps + 1);

  // on a locked track the clip is neither selected nor moved
  selection_clear(app);
  track_get(doc, track)->flags |= track_locked;
  float before[2], after[2];
  transform_pos(c, before);
  p.down = true;
  frame(p);
  p.x += 50;
  frame(p);
  p.down = false;
  frame(p);
  transform_pos(c, after);
  EXPECT_FALSE(clip_is_selected(doc, c));
  EXPECT_FLOAT_EQ(after[0], before[0]);
  EXPECT_EQ(h.steps(), steps + 1);
}

// A double click on a text clip edits its words on the picture: typing goes
// into the clip at once, and the edit's end stores one step.
TEST_F(Monitor, ATextClipDoubleClickedTakesTypedText) {
  Timeline_Document* doc = app->project.timeline;
  Clip* c = text_clip();
  ASSERT_NE(c, nullptr);
  Clip_Handle handle = c->handle;
  frame();
  frame();
  float pos[2], size[2];
  ASSERT_TRUE(rect(Monitor_Block::image, pos, size));
  const UI_Block* block = ui_block_by_id(&app->ui, canvas_clip_block_id(PANEL, handle));
  ASSERT_NE(block, nullptr) << "the text clip takes part";
  ASSERT_GT(block->final_size[0], 0) << "the text clip has a size";
  int64_t steps = h.steps();

  Core_UI_Pointer p = click(pos[0] + size[0] / 2, pos[1] + size[1] / 2);
  app->widgets.input.double_click = true;
  p.down = true;
  frame(p);
  app->widgets.input.double_click = false;
  p.down = false;
  frame(p);
  ASSERT_EQ(state.canvas_edit_clip, handle);
  EXPECT_EQ(app->widgets.input.focus_id, canvas_text_field_id(PANEL));
  int64_t selected = h.steps();  // the first click selected it
  EXPECT_LE(selected, steps + 1) << h.last_step();

  // Select all, then type.
  UI_Widget_Input& in = app->widgets.input;
  const char32_t typed[] = U"Hello";
  in.ctrl = true;
  Core_UI_Pointer key = p;
  key.key = Key::A;
  frame(key);
  in.ctrl = false;
  for (char32_t ch : std::u32string_view(typed)) {
    in.runes[0] = (uint32_t)ch;
    in.rune_count = 1;
    frame(p);
    in.rune_count = 0;
  }
  EXPECT_EQ(std::string(clip_text_get(doc, clip_get(doc, handle))), "Hello");
  EXPECT_EQ(h.steps(), selected) << "no step while typing";

  // Clicking outside the clip's box ends the edit with one step.
  click(pos[0] - 8, pos[1] - 8);
  EXPECT_EQ(state.canvas_edit_clip, 0u);
  EXPECT_EQ(h.steps(), selected + 1);
  EXPECT_EQ(h.last_step(), "Edit text clip");

  // A clip whose font is gone cannot be edited: the edit ends at once.
  Asset_Hash font = clip_get(doc, handle)->src;
  clip_get(doc, handle)->src = 0x5eed;
  canvas_text_edit_begin(app, &state, handle, PANEL);
  frame();
  EXPECT_EQ(state.canvas_edit_clip, 0u);
  EXPECT_EQ(h.steps(), selected + 1);
  clip_get(doc, handle)->src = font;

  // An edit that changes nothing stores nothing; locking the track ends it.
  canvas_text_edit_begin(app, &state, handle, PANEL);
  frame();
  track_get(doc, track)->flags |= track_locked;
  frame();
  EXPECT_EQ(state.canvas_edit_clip, 0u);
  EXPECT_EQ(h.steps(), selected + 1);
}

// The add-text tool, armed by the action or held, previews the words under
// the mouse and makes the clip where the picture is clicked; the colour hold
// covers the picture and makes a colour clip. Each click is one step, and
// neither selects nor drags the clip below.
TEST_F(Monitor, TheToolsAddTextAndColourClipsWhereClicked) {
  Timeline_Document* doc = app->project.timeline;
  Clip* below = colour_clip();
  Clip_Handle below_handle = below->handle;
  frame();
  frame();
  float pos[2], size[2];
  ASSERT_TRUE(rect(Monitor_Block::image, pos, size));
  UI_ID ghost_id = monitor_block_id(PANEL, Monitor_Block::tool_ghost);
  float fw = (float)doc->master_video_size_x, fh = (float)doc->master_video_size_y;
  int64_t steps = h.steps();

  // Not armed: no preview.
  Core_UI_Pointer p;
  p.x = pos[0] + size[0] * 0.25f;
  p.y = pos[1] + size[1] * 0.75f;
  frame(p);
  frame(p);
  EXPECT_EQ(ui_block_by_id(&app->ui, ghost_id), nullptr);

  // Armed: the words' box, scaled to the picture, centred on the mouse;
  // Esc disarms.
  state.text_tool_armed = true;
  frame(p);
  frame(p);
  const UI_Block* ghost = ui_block_by_id(&app->ui, ghost_id);
  ASSERT_NE(ghost, nullptr);
  float words[2];
  monitor_text_ghost_size(app, words);
  EXPECT_NEAR(ghost->final_size[0], words[0] * size[0] / fw, 0.5f);
  EXPECT_NEAR(ghost->final_position[0] + ghost->final_size[0] / 2, p.x, 0.5f);
  EXPECT_NEAR(ghost->final_position[1] + ghost->final_size[1] / 2, p.y, 0.5f);
  Core_UI_Pointer esc = p;
  esc.key = Key::esc;
  frame(esc);
  EXPECT_FALSE(state.text_tool_armed);
  frame(p);
  EXPECT_EQ(ui_block_by_id(&app->ui, ghost_id), nullptr);

  // Armed again, a click makes the text clip there.
  state.text_tool_armed = true;
  frame(p);
  p.down = true;
  frame(p);
  p.down = false;
  frame(p);
  EXPECT_FALSE(state.text_tool_armed);
  EXPECT_EQ(state.start_handle, 0u) << "the click drags nothing";
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Add text clip");
  ASSERT_EQ(doc->focused.tag, Selected_Item_Tag::clip);
  const Clip* made = clip_get(doc, doc->focused.clip);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->type, Clip_Type::text);
  EXPECT_TRUE(clip_is_selected(doc, made));
  EXPECT_FALSE(clip_is_selected(doc, clip_get(doc, below_handle)));
  float at[2];
  transform_pos(made, at);
  EXPECT_NEAR(at[0], 0.25f * fw - fw / 2, 1);
  EXPECT_NEAR(at[1], 0.75f * fh - fh / 2, 1);

  // The colour hold: the whole picture previewed, a colour clip made.
  app->editor.hold_modes.color = true;
  frame(p);
  frame(p);
  ghost = ui_block_by_id(&app->ui, ghost_id);
  ASSERT_NE(ghost, nullptr);
  EXPECT_NEAR(ghost->final_size[0], size[0], 0.5f);
  EXPECT_NEAR(ghost->final_size[1], size[1], 0.5f);
  p.down = true;
  frame(p);
  p.down = false;
  frame(p);
  app->editor.hold_modes.color = false;
  EXPECT_EQ(h.steps(), steps + 2);
  EXPECT_EQ(h.last_step(), "Add color clip");
  made = clip_get(doc, doc->focused.clip);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->type, Clip_Type::color);

  // Outside the picture the tool neither previews nor adds.
  state.text_tool_armed = true;
  p.x = pos[0] - 6;
  p.y = pos[1] - 6;
  frame(p);
  p.down = true;
  frame(p);
  p.down = false;
  frame(p);
  EXPECT_EQ(ui_block_by_id(&app->ui, ghost_id), nullptr);
  EXPECT_EQ(h.steps(), steps + 2);
  EXPECT_TRUE(state.text_tool_armed);
}

// With Ctrl held an edge of a selected text clip resizes its box instead of
// scaling it, with one step at the release; a width-only box offers no top
// or bottom edge then.
TEST_F(Monitor, CtrlDraggedEdgesResizeATextBox) {
  Timeline_Document* doc = app->project.timeline;
  float fw = (float)doc->master_video_size_x;
  Clip* c = text_clip();
  ASSERT_NE(c, nullptr);
  clip_select(doc, c);
  Clip_Handle handle = c->handle;
  doc->focused = Selected_Item{};
  doc->focused.tag = Selected_Item_Tag::clip;
  doc->focused.clip = handle;
  frame();
  frame();
  float pos[2], size[2];
  ASSERT_TRUE(rect(Monitor_Block::image, pos, size));
  float k = fw / size[0];
  const UI_Block* b = ui_block_by_id(&app->ui, canvas_clip_block_id(PANEL, handle));
  ASSERT_NE(b, nullptr);
  float bx = b->final_position[0], by = b->final_position[1], bw = b->final_size[0], bh = b->final_size[1];
  ASSERT_GT(bh, 30) << "the box is tall enough to tell its edges from its anchor";
  auto field = [&](Effect_Kind kind, int64_t index, float out[2]) {
    const Clip* clip = clip_get(doc, handle);
    for (int64_t i = 0; i < clip->effect_count; i++) {
      Effect* e = effect_get(doc, clip->effects[i]);
      if (!e || e->params.kind != kind) continue;
      float v[4];
      effect_field_value_at(e, index, clip_source_time_at(clip, 0), v);
      out[0] = v[0], out[1] = v[1];
      return;
    }
    FAIL() << "no such effect";
  };
  float box0[2], scale0[2], pos0[2];
  field(effect_intrinsic_text, 2, box0);
  field(effect_transform, 3, scale0);
  field(effect_transform, 2, pos0);
  float sx = std::fabs(scale0[0]) / 100;
  float width0 = box0[0] > 0 ? box0[0] : bw * k / sx - 2;
  int64_t steps = h.steps();

  ctrl = true;
  Core_UI_Pointer p;
  p.x = bx + bw - 1;
  p.y = by + bh / 2;
  frame(p);
  p.down = true;
  frame(p);
  EXPECT_TRUE(state.box_resize);
  for (int i = 0; i < 4; i++) {
    p.x += 10;
    frame(p);
  }
  p.down = false;
  frame(p);
  float box[2], scale[2], moved[2];
  field(effect_intrinsic_text, 2, box);
  field(effect_transform, 3, scale);
  field(effect_transform, 2, moved);
  EXPECT_NEAR(box[0], width0 + 40 * k / sx, 1);
  EXPECT_FLOAT_EQ(box[1], box0[1]);
  EXPECT_FLOAT_EQ(scale[0], scale0[0]);
  EXPECT_FLOAT_EQ(scale[1], scale0[1]);
  EXPECT_NEAR(moved[0] - pos0[0], 20 * k, 0.5f);  // the left side stays
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Clip properties changed");

  // A width-only box: the top edge is no handle with Ctrl held; a press there
  // grabs the body, and a release without a move stores nothing.
  ASSERT_EQ(clip_get(doc, handle)->text_box_mode, text_box_width_only);
  frame();
  b = ui_block_by_id(&app->ui, canvas_clip_block_id(PANEL, handle));
  ASSERT_NE(b, nullptr);
  p.x = b->final_position[0] + b->final_size[0] * 0.3f;
  p.y = b->final_position[1] + 1;
  frame(p);
  p.down = true;
  frame(p);
  EXPECT_EQ(state.handle, 0);
  EXPECT_TRUE(state.is_dragging);
  p.down = false;
  frame(p);
  EXPECT_EQ(h.steps(), steps + 1) << h.last_step();
  ctrl = false;
}

// A selected clip's outline follows its rotation: four lines between the
// turned corners, the one under the mouse drawn thicker; the anchor's ring
// sits on the anchor and is brighter while the anchor is hovered.
TEST_F(Monitor, SelectedClipsShowTheirTurnedOutlineAndAnchor) {
  Timeline_Document* doc = app->project.timeline;
  Clip* c = colour_clip();
  for (int64_t i = 0; i < c->effect_count; i++) {
    Effect* e = effect_get(doc, c->effects[i]);
    if (!e || e->params.kind != effect_transform) continue;
    float scale[4] = {50, 50, 0, 0}, turn[4] = {0.125f, 0, 0, 0};
    effect_field_set_at(doc, e, 3, clip_source_time_at(c, 0), scale);
    effect_field_set_at(doc, e, 6, clip_source_time_at(c, 0), turn);
  }
  doc->timeline_revision++;
  Clip_Handle handle = c->handle;
  float pos[2], size[2];
  frame();
  frame();
  ASSERT_TRUE(rect(Monitor_Block::image, pos, size));
  float centre[2] = {pos[0] + size[0] / 2, pos[1] + size[1] / 2};

  struct Edge {
    float a[2], b[2], half_width;
  };
  auto edges = [&] {
    std::vector<Edge> out;
    const UI_Block* b = ui_block_by_id(&app->ui, canvas_clip_block_id(PANEL, handle));
    if (!b) return out;
    for (const UI_Free_Shape* f = b->free_shapes; f; f = f->next_shape) {
      if (f->variant.tag != UI_Command_Tag::line) continue;
      auto* l = (const UI_Command_Line*)f->variant.record;
      Edge e;
      for (int k = 0; k < 2; k++) {
        e.a[k] = b->final_position[k] + l->line.position_a[k] * b->final_size[k];
        e.b[k] = b->final_position[k] + l->line.position_b[k] * b->final_size[k];
      }
      e.half_width = l->line.roundness;
      out.push_back(e);
    }
    return out;
  };
  // The mouse over the top edge's middle.
  std::vector<Edge> e = edges();
  ASSERT_EQ(e.size(), 4u);
  Core_UI_Pointer p;
  p.x = (e[0].a[0] + e[0].b[0]) / 2;
  p.y = (e[0].a[1] + e[0].b[1]) / 2;
  frame(p);
  frame(p);
  e = edges();
  ASSERT_EQ(e.size(), 4u);
  float mid[2] = {0, 0};
  for (int i = 0; i < 4; i++) {
    const Edge& now = e[i];
    const Edge& next = e[(i + 1) % 4];
    EXPECT_NEAR(now.b[0], next.a[0], 0.01f) << "edge " << i << " ends where the next begins";
    EXPECT_NEAR(now.b[1], next.a[1], 0.01f);
    float dx = now.b[0] - now.a[0], dy = now.b[1] - now.a[1];
    float nx = next.b[0] - next.a[0], ny = next.b[1] - next.a[1];
    EXPECT_NEAR(dx * nx + dy * ny, 0, 0.01f * std::hypot(dx, dy) * std::hypot(nx, ny)) << "square corners";
    mid[0] += now.a[0] / 4, mid[1] += now.a[1] / 4;
  }
  // the top edge turned an eighth of a turn clockwise on the screen
  EXPECT_NEAR(std::atan2(e[0].b[1] - e[0].a[1], e[0].b[0] - e[0].a[0]), 3.14159265f / 4, 1e-3f);
  EXPECT_NEAR(mid[0], centre[0], 0.5f);
  EXPECT_NEAR(mid[1], centre[1], 0.5f);
  EXPECT_FLOAT_EQ(e[0].half_width, 1.5f) << "the hovered edge is 3 px";
  for (int i = 1; i < 4; i++) EXPECT_FLOAT_EQ(e[i].half_width, 0.75f) << "the others 1.5 px";

  const UI_Color accent = app->ui_style->palette.color_accent;
  auto ring_alpha = [&] {
    const UI_Block* ring = ui_block_by_id(&app->ui, canvas_anchor_block_id(PANEL, handle));
    return ring ? (float)(ring->style.colors[(int)UI_Color_Type::frame] & 0xFF) : -1.0f;
  };
  const UI_Block* ring = ui_block_by_id(&app->ui, canvas_anchor_block_id(PANEL, handle));
  ASSERT_NE(ring, nullptr);
  EXPECT_NEAR(ring->final_position[0] + ring->final_size[0] / 2, centre[0], 0.5f);
  EXPECT_NEAR(ring->final_position[1] + ring->final_size[1] / 2, centre[1], 0.5f);
  EXPECT_NEAR(ring_alpha(), (float)(accent & 0xFF) * 0.73f, 1);
  p.x = centre[0] + 3;
  p.y = centre[1] - 3;
  frame(p);
  frame(p);
  EXPECT_NEAR(ring_alpha(), (float)(accent & 0xFF), 1);
  // Away from the picture the clip is not highlighted: the marker hides.
  frame();
  frame();
  EXPECT_EQ(ring_alpha(), 0);

  // Smoothed keyframes that pull the box off its keyframe curve show the
  // outline in the lifted highlight colour instead.
  Effect* transform = nullptr;
  for (int64_t i = 0; i < c->effect_count; i++) {
    Effect* e = effect_get(doc, c->effects[i]);
    if (e && e->params.kind == effect_transform) transform = e;
  }
  ASSERT_NE(transform, nullptr);
  const float keys[3][4] = {{0, 0, 0, 0}, {400, 0, 0, 0}, {0, 0, 0, 0}};
  for (int i = 0; i < 3; i++)
    keyframe_add_to_field(doc, transform, 2, clip_source_time_at(c, i * SEC), false, Keyframe_Preset::linear, keys[i]);
  const Effect_Field& field = effect_schema(effect_transform)->fields[2];
  for (int64_t j = 0; j < field.components; j++) transform->channels[field.channel + j].enabled = true;
  doc->playhead.store(SEC);
  doc->timeline_revision++;
  auto edge_colour = [&] {
    frame();
    frame();
    const UI_Block* b = ui_block_by_id(&app->ui, canvas_clip_block_id(PANEL, handle));
    if (!b || !b->free_shapes) return (UI_Color)0;
    return ((const UI_Command_Line*)b->free_shapes->variant.record)->color;
  };
  const UI_Theme_Palette& pal = app->ui_style->palette;
  EXPECT_EQ(edge_colour(), ui_color_alpha_scaled(pal.color_accent, 0.6f)) << "no smoothing";
  ASSERT_TRUE(effect_row_smoothing_set(doc, transform, effect_row_channels(transform, 2, 0), 1, false));
  doc->timeline_revision++;
  EXPECT_EQ(edge_colour(), ui_color_alpha_scaled(ui_color_lift(pal.color_frame_highlight, 102), 0.6f));
}

// A turned text clip is edited in its own layout: the caret stands across
// the turned line, and a press in the box puts the caret on the character
// under the mouse.
TEST_F(Monitor, ATurnedTextClipPlacesItsCaretInItsOwnLayout) {
  Timeline_Document* doc = app->project.timeline;
  Clip* c = text_clip();
  ASSERT_NE(c, nullptr);
  Clip_Handle handle = c->handle;
  for (int64_t i = 0; i < c->effect_count; i++) {
    Effect* e = effect_get(doc, c->effects[i]);
    if (!e || e->params.kind != effect_transform) continue;
    float turn[4] = {0.25f, 0, 0, 0};
    effect_field_set_at(doc, e, 6, clip_source_time_at(c, 0), turn);
  }
  doc->timeline_revision++;
  frame();
  frame();
  float pos[2], size[2];
  ASSERT_TRUE(rect(Monitor_Block::image, pos, size));
  canvas_text_edit_begin(app, &state, handle, PANEL);
  frame();
  frame();
  ASSERT_EQ(state.canvas_edit_clip, handle);

  // The clip's layout and where it lies on the picture, as the editor sees it.
  const Clip* clip = clip_get(doc, handle);
  Document_View view = document_view(doc);
  const Layout* layout = text_clip_layout(app_text_clip_context(app, &view), clip, 0);
  ASSERT_NE(layout, nullptr);
  Effect_Transform tr = {};
  ASSERT_TRUE(clip_transform_evaluate(doc, clip, 0, &tr));
  Clip_Fit_Rect fit = clip_fit_rect(&view, &app->media_jobs.services, clip, tr, 0);
  float frame_size[2] = {(float)doc->master_video_size_x, (float)doc->master_video_size_y};
  Canvas_Box box = canvas_box_make(tr, fit, frame_size);
  float r[2] = {size[0] / frame_size[0], size[1] / frame_size[1]};
  Canvas_Text_Map map;
  ASSERT_TRUE(canvas_text_map_make(box, fit.mirror, layout->size, r, &map));

  // The caret: the field's last line shape, across the (now upright) line.
  const UI_Block* field = ui_block_by_id(&app->ui, canvas_text_field_id(PANEL));
  ASSERT_NE(field, nullptr);
  const UI_Command_Line* caret = nullptr;
  int lines = 0;
  for (const UI_Free_Shape* f = field->free_shapes; f; f = f->next_shape) {
    if (f->variant.tag != UI_Command_Tag::line) continue;
    caret = (const UI_Command_Line*)f->variant.record;
    lines++;
  }
  ASSERT_EQ(lines, 5) << "four edges and the caret";
  float dx = (caret->line.position_b[0] - caret->line.position_a[0]) * field->final_size[0];
  float dy = (caret->line.position_b[1] - caret->line.position_a[1]) * field->final_size[1];
  EXPECT_GT(std::fabs(dx), 4);
  EXPECT_NEAR(dy, 0, 0.01f) << "a quarter turn lays the caret flat";

  UI_Text_Edit_Context* ctx = ui_text_edit_context_stored(&app->widgets, canvas_text_field_id(PANEL));
  ASSERT_NE(ctx, nullptr);
  std::string_view words = clip_text_get(doc, clip);
  struct Press {
    float lx;
    int64_t want;
  } presses[] = {{layout->size[0] - 1, (int64_t)words.size()}, {1, 0}};
  for (const Press& press : presses) {
    float v[2];
    canvas_text_to_view(map, press.lx, layout->size[1] / 2, v);
    Core_UI_Pointer p;
    p.x = pos[0] + v[0];
    p.y = pos[1] + v[1];
    frame(p);
    p.down = true;
    frame(p);
    p.down = false;
    frame(p);
    EXPECT_EQ(ctx->state.selection[0], press.want) << press.lx;
    EXPECT_EQ(ctx->state.selection[1], press.want) << press.lx;
    EXPECT_EQ(state.canvas_edit_clip, handle) << "still editing";
  }

  // Everything selected: the one line's selection is filled in the turned box.
  app->widgets.input.ctrl = true;
  Core_UI_Pointer key;
  key.key = Key::A;
  frame(key);
  app->widgets.input.ctrl = false;
  frame();
  field = ui_block_by_id(&app->ui, canvas_text_field_id(PANEL));
  ASSERT_NE(field, nullptr);
  int filled = 0;
  for (const UI_Free_Shape* f = field->free_shapes; f; f = f->next_shape) {
    if (f->variant.tag != UI_Command_Tag::triangle) continue;
    EXPECT_EQ(((const UI_Command_Triangle*)f->variant.record)->color, CANVAS_TEXT_SELECTION);
    filled++;
  }
  EXPECT_EQ(filled, 2) << "one rectangle, two triangles";
}

// --- A player's picture and controls

struct Player_Media {
  Temp_Folder folder;
  std::string video, still;
  bool ok = true;
  Player_Media() {
    video = folder.path + "/clip.mp4";
    still = folder.path + "/solid.png";
    std::string a = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=320x180:r=30:d=2 -f lavfi -i "
                    "sine=d=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + video + "'";
    std::string b = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0x3366CC:s=64x48 -frames:v 1 '" +
                    still + "'";
    ok = std::system(a.c_str()) == 0 && std::system(b.c_str()) == 0;
  }
};

TEST_F(Monitor, APlayerShowsItsControlsAndSeeksInsideTheMedia) {
  Player_Media media;
  ASSERT_TRUE(media.ok);
  Asset_Hash video = 0, still = 0;
  ASSERT_NE(core_harness_load_media(&h, media.video, &video), nullptr);
  ASSERT_NE(core_harness_load_media(&h, media.still, &still), nullptr);
  Monitor_Players* players = &app->monitor_players;
  monitor_player_open(players, (uint32_t)PANEL, video, 0);
  Monitor_Player* p = monitor_player_find(players, (uint32_t)PANEL);
  ASSERT_NE(p, nullptr);
  app->editor.monitor_shows_timeline = false;
  frame();
  frame();
  EXPECT_FALSE(app->editor.monitor_shows_timeline) << "a player's monitor asks for no timeline picture";
  float pos[2], size[2];
  ASSERT_TRUE(rect(Monitor_Block::image, pos, size));
  EXPECT_NEAR(size[0] / size[1], 320.0f / 180.0f, 0.01f);
  ASSERT_NE(ui_block_by_id(&app->ui, player_control_id(PANEL, Player_Control::row)), nullptr);
  float area_pos[2], area[2];
  ASSERT_TRUE(rect(Monitor_Block::area, area_pos, area));
  EXPECT_NEAR(area[1], HEIGHT - 2 * 2 - 2 * 1 - 2 * 17 - MONITOR_CONTROLS_HEIGHT, 1);

  // "to end" lands on the duration, a seek past it too
  float bpos[2], bsize[2];
  ui_block_logical_rect(&app->ui, player_control_id(PANEL, Player_Control::to_end), bpos, bsize);
  ASSERT_GT(bsize[0], 0);
  click(bpos[0] + bsize[0] / 2, bpos[1] + bsize[1] / 2);
  EXPECT_EQ(p->position_ns.load(), p->duration_ns);
  EXPECT_EQ(p->seek_target_ns.load(), p->duration_ns);
  monitor_player_seek(players, p, p->duration_ns + 10 * SEC);
  EXPECT_EQ(p->position_ns.load(), p->duration_ns);

  // a still picture: no controls row, the whole height for the picture
  monitor_player_open(players, (uint32_t)PANEL, still, 0);
  frame();
  frame();
  EXPECT_EQ(ui_block_by_id(&app->ui, player_control_id(PANEL, Player_Control::row)), nullptr);
  ASSERT_TRUE(rect(Monitor_Block::area, area_pos, area));
  EXPECT_NEAR(area[1], HEIGHT - 2 * 2 - 2 * 1 - 2 * 17, 1);
  ASSERT_TRUE(rect(Monitor_Block::image, pos, size));
  EXPECT_NEAR(size[0] / size[1], 64.0f / 48.0f, 0.01f);

  // closed: the timeline again
  monitor_player_close(players, (uint32_t)PANEL);
  frame();
  EXPECT_TRUE(app->editor.monitor_shows_timeline);
}

}  // namespace

namespace {

// The editor's own layout has a monitor: it draws the timeline's
// composition, which the frame composes only while a monitor shows it. On
// the Vulkan backend (lavapipe) with an offscreen window, read back.
// A media dragged from the editor's Media panel onto its Monitor: while the
// drag hovers the monitor it is the drop target and its picture frame takes
// the accent; let go there, the monitor plays the media.
TEST(MonitorEditor, MediaDroppedFromTheMediaPanelPlayThere) {
  Core_Harness h;
  std::string why;
  ASSERT_TRUE(core_harness_start_ui(&h, &why)) << why;
  App_State* app = h.app();
  std::string path = h.folder.path + "/drop.mkv";
  std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x36:rate=25:duration=0.4 "
                        "-c:v mpeg4 '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Asset_Hash hash = 0;
  ASSERT_NE(core_harness_load_media(&h, path, &hash), nullptr);
  core_harness_main_window(&h, WINDOW, 1600, 900);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  UI_ID root = tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID);
  Panel_Handle media = tile_find_panel(app, root, Panel_Type::media);
  Panel_Handle monitor = tile_find_panel(app, root, Panel_Type::monitor);
  ASSERT_NE(media, 0u);
  ASSERT_NE(monitor, 0u);
  for (UI_Tile_Tab_List& list : app->tiles.tab_lists) {
    for (int32_t k = 0; k < list.tab_count; k++) {
      if (list.tabs[k] == media || list.tabs[k] == monitor) list.selected_tab = k;
    }
  }
  ASSERT_TRUE(core_harness_frames(&h, 3));
  auto move = [&](float x, float y) {
    Platform_Event e = core_window_event(Message_Mouse_Move, WINDOW);
    e.message.mouse_move.pos_client[0] = e.message.mouse_move.pos_screen[0] = (int32_t)x;
    e.message.mouse_move.pos_client[1] = e.message.mouse_move.pos_screen[1] = (int32_t)y;
    return core_harness_frame(&h, {e});
  };
  Media_Panel_Display_Row line = {};
  line.hash = hash;
  line.stream = -1;
  float row[2], row_size[2], pic[2], pic_size[2];
  ui_block_logical_rect(&app->ui, media_line_block_id((UI_ID)media, line), row, row_size);
  ASSERT_GT(row_size[1], 0) << "the media's line is drawn";
  ui_block_logical_rect(&app->ui, monitor_block_id((UI_ID)monitor, Monitor_Block::image), pic, pic_size);
  ASSERT_GT(pic_size[0], 8) << "the monitor's picture is drawn";

  float x = row[0] + 60, y = row[1] + row_size[1] / 2;
  int64_t steps = h.steps();
  ASSERT_TRUE(move(x, y));
  ASSERT_TRUE(core_harness_frame(&h, {core_key_event(WINDOW, Key::mouse_l, true)}));
  ASSERT_TRUE(move(x + 15, y));
  ASSERT_TRUE(app->editor.media_panel.drag_active);
  float tx = pic[0] + pic_size[0] / 2, ty = pic[1] + pic_size[1] / 2;
  ASSERT_TRUE(move((x + tx) / 2, (y + ty) / 2));
  ASSERT_TRUE(move(tx, ty));
  ASSERT_TRUE(core_harness_frames(&h, 1));
  EXPECT_EQ(app->editor.media_panel.monitor_drop_panel, (uint32_t)monitor);
  const UI_Block* content = ui_block_by_id(&app->ui, monitor_block_id((UI_ID)monitor, Monitor_Block::content));
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->style.colors[(int)UI_Color_Type::frame], app->ui_style->palette.color_accent);
  ASSERT_TRUE(core_harness_frame(&h, {core_key_event(WINDOW, Key::mouse_l, false)}));
  ASSERT_TRUE(core_harness_frames(&h, 3));
  const Monitor_Player* player = monitor_player_find(&app->monitor_players, monitor);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->media, hash);
  EXPECT_EQ(app->editor.media_panel.monitor_drop_panel, 0u) << "the target ends with the drag";
  EXPECT_EQ(h.steps(), steps) << "opening a media in a monitor is no edit";
  core_harness_stop(&h);
}

TEST(MonitorEditor, ShowsTheComposedPicture) {
  constexpr int32_t W = 1280, H = 800;
  Core_Harness h;
  Core_Harness_Options options;
  options.graphics = true;
  core_harness_start(&h, options);
  App_State* app = h.app();
  GFX_Context* gfx = app->gfx;
  if (gfx->backend != GFX_Backend::Vulkan) {
    core_harness_stop(&h);
    GTEST_SKIP() << "no Vulkan device";
  }
  gfx_vulkan_create_offscreen_window(gfx, WINDOW, W, H);
  core_harness_main_window(&h, WINDOW, W, H);
  Timeline_Document* doc = app->project.timeline;
  ASSERT_GT(doc->video_track_count, 0);
  Clip* c = media_init_color_clip(doc, doc->video_tracks[0], 0);
  ASSERT_NE(c, nullptr);
  Effect_Intrinsic_Color& colour = effect_get(doc, c->effects[0])->params.intrinsic_color;
  colour.fill = Color_Clip_Fill::solid;
  const float red[4] = {1, 0, 0, 1};
  std::copy(red, red + 4, colour.color_start);
  std::copy(red, red + 4, colour.color_end);
  doc->timeline_revision++;
  std::string why;
  auto composed = [&] {
    return app->fonts && app->render_parameters.viewport_composite_request.target != GFX_TEXTURE_NONE;
  };
  ASSERT_TRUE(core_harness_frames_until(&h, composed, &why)) << why;
  EXPECT_TRUE(app->editor.monitor_showed_timeline);
  Panel_Handle monitor = tile_find_panel(app, tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID), Panel_Type::monitor);
  ASSERT_NE(monitor, 0u);
  ASSERT_TRUE(core_harness_frames(&h, 6));
  const UI_Block* image = ui_block_by_id(&app->ui, monitor_block_id((UI_ID)monitor, Monitor_Block::image));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ((uint32_t)image->texture_id, (uint32_t)app->composition_target_published & 0xFFFFu);
  float pos[2], size[2];
  ui_block_logical_rect(&app->ui, monitor_block_id((UI_ID)monitor, Monitor_Block::image), pos, size);
  ASSERT_GT(size[0], 8);

  gfx_vulkan_wait_idle(gfx);
  int32_t got[2] = {};
  bool ok = false;
  uint8_t* pixels = gfx->capture_window(gfx, WINDOW, {}, got, &ok);
  ASSERT_TRUE(ok && pixels);
  int x = (int)(pos[0] + size[0] / 2), y = (int)(pos[1] + size[1] / 2);
  ASSERT_TRUE(x < got[0] && y < got[1]);
  const uint8_t* p = pixels + ((size_t)y * got[0] + x) * 4;
  EXPECT_NEAR(p[0], 255, 3);
  EXPECT_NEAR(p[1], 0, 3);
  EXPECT_NEAR(p[2], 0, 3);
  gfx_default_allocator.free(nullptr, pixels);
  core_harness_stop(&h);
}

}  // namespace
