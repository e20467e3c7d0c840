// The volume band of audio clips: which keys show, how far a line drag
// moves the value, and the line drag itself through real frames of the
// editor, with the pointer captured in relative mode only while the button
// is down and one undo step for the whole drag.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "lib/ui/draw.h"
#include "lib/ui/icon.h"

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

// What a key's glyph is made of, in drawing order: "ring" (four lines
// painted as one, `r` their distance from the centre as a fraction of the
// glyph's side), "diamond" or "box" (a filled shape) or "icon" (a glyph of
// the icon font, `icon` its code point).
struct Glyph_Part {
  std::string what;
  UI_Color color;
  uint32_t icon;
  float r;
  bool operator==(const Glyph_Part& o) const {
    return what == o.what && color == o.color && icon == o.icon && std::fabs(r - o.r) < 1e-4f;
  }
};
std::ostream& operator<<(std::ostream& os, const Glyph_Part& p) {
  return os << p.what << " " << std::hex << p.color << std::dec << " icon " << p.icon << " r " << p.r;
}

std::vector<Glyph_Part> glyph_parts(const UI_Context& ui, const UI_Block* holder) {
  std::vector<Glyph_Part> out;
  if (!holder) return out;
  for (uint32_t c = holder->first; c; c = ui.blocks_previous.data[c].next) {
    const UI_Block& b = ui.blocks_previous.data[c];
    if (b.text && b.text_length > 0) {
      out.push_back({"icon", b.style.colors[(int)UI_Color_Type::text], (uint32_t)(uint8_t)b.text[0], 0});
      continue;
    }
    for (const UI_Free_Shape* s = b.free_shapes; s; s = s->next_shape) {
      if (s->variant.tag == UI_Command_Tag::line && b.shape_group_paint == UI_Shape_Group_Paint::fill) {
        auto* l = (const UI_Command_Line*)s->variant.record;
        float r = std::max(std::fabs(l->line.position_a[0] - 0.5f), std::fabs(l->line.position_a[1] - 0.5f));
        out.push_back({"ring", b.style.colors[(int)UI_Color_Type::fill], 0, r});
        break;  // one ring of four lines
      }
      if (s->variant.tag == UI_Command_Tag::diamond) {
        out.push_back({"diamond", ((const UI_Command_Diamond*)s->variant.record)->color, 0, 0});
      }
      if (s->variant.tag == UI_Command_Tag::rect) {
        out.push_back({"box", ((const UI_Command_Rect*)s->variant.record)->color, 0, 0});
      }
    }
  }
  return out;
}

// Keys show as glyphs by their preset and selection, in two passes (a halo
// under the line, the ring and fill or the preset's icon over it), only
// where they are far enough apart; the add hold shows the ghost of the key
// a click would add while the pointer is on the line and nothing is dragged.
TEST_F(Volume_Band, KeysNinePointsApartHideAndTwentyFourApartShow) {
  const UI_Context& ui = g.app->ui;
  const UI_Widget_Theme& th = *g.app->ui_style;
  Keyframe_Channel* ch = &effect()->channels[0];
  auto reset = [&] {
    keyframe_array_free(&ch->keyframes);
    ch->keyframes = {};
    ch->enabled = true;
  };
  auto key_block = [&](int64_t k) { return ui_block_by_id(&g.app->ui, volume_band_key_id(panel(), clip->handle, k)); };
  // the halo of key k: the block without an ID centred where the key's is
  auto halo_block = [&](int64_t k) -> const UI_Block* {
    const UI_Block* key = key_block(k);
    const UI_Block* band = ui_block_by_id(&g.app->ui, volume_band_id(panel(), clip->handle));
    if (!key || !band) return nullptr;
    for (uint32_t c = band->first; c; c = ui.blocks_previous.data[c].next) {
      const UI_Block& b = ui.blocks_previous.data[c];
      if (b.id == 0 && b.first && std::fabs(b.final_position[0] - key->final_position[0]) < 0.01f &&
          std::fabs(b.final_position[1] - key->final_position[1]) < 0.01f) {
        return &b;
      }
    }
    return nullptr;
  };

  struct Spacing {
    int64_t gap_ms;
    bool select_first;
    bool shown[2];
  } spacings[] = {{9, false, {false, false}}, {9, true, {true, false}}, {24, false, {true, true}}};
  for (const Spacing& c : spacings) {
    SCOPED_TRACE(testing::Message() << c.gap_ms << " ms apart, first selected " << c.select_first);
    reset();
    keyframe_channel_add(g.doc(), ch, 500 * MS, Keyframe_Preset::linear, 1);
    keyframe_channel_add(g.doc(), ch, 500 * MS + c.gap_ms * MS, Keyframe_Preset::linear, 2);
    ch->keyframes.data[0].selected = c.select_first;
    g.settle();
    for (int64_t k : {0, 1}) {
      EXPECT_EQ(key_block(k) != nullptr, c.shown[k]) << "key " << k;
      EXPECT_EQ(!glyph_parts(ui, key_block(k)).empty(), c.shown[k]) << "key " << k;
      EXPECT_EQ(!glyph_parts(ui, halo_block(k)).empty(), c.shown[k]) << "key " << k;
    }
  }

  // Glyphs by preset and selection, with the first key 300 ms (points)
  // from the second: fully shown. A band this tall has both factors at 1.
  float band[4];
  ASSERT_TRUE(rect(volume_band_id(panel(), clip->handle), band));
  // (a band of 21.4 points or more lies in a row of 32 or more)
  ASSERT_GE(band[3], 21.4f) << "the row is tall enough for whole colours";
  UI_Color halo = tl_alpha(th.background_tints[1], 0.7f), ring = th.palette.color_text_0;
  UI_Color lit = tl_alpha(th.text_dimmed[0], 0.9f), dark = tl_alpha(th.background_tints[1], 0.8f);
  using I = UI_Icon;
  auto icon = [](UI_Icon i, UI_Color c) { return Glyph_Part{"icon", c, (uint32_t)i, 0}; };
  struct Look {
    Keyframe_Preset preset;
    bool selected;
    std::vector<Glyph_Part> main, under;
  } looks[] = {
      {Keyframe_Preset::linear, false, {{"ring", ring, 0, 0.12f}, {"diamond", dark, 0, 0}}, {{"ring", halo, 0, 0.17f}}},
      {Keyframe_Preset::linear, true, {{"ring", ring, 0, 0.12f}, {"diamond", lit, 0, 0}}, {{"ring", halo, 0, 0.17f}}},
      {Keyframe_Preset::hold, false, {{"ring", ring, 0, 0.102f}, {"box", dark, 0, 0}}, {{"ring", halo, 0, 0.1445f}}},
      {Keyframe_Preset::hold, true, {{"ring", ring, 0, 0.102f}, {"box", lit, 0, 0}}, {{"ring", halo, 0, 0.1445f}}},
      {Keyframe_Preset::ease_in, true, {icon(I::kf_ease_in_1, lit)}, {icon(I::kf_ease_in_background, halo)}},
      {Keyframe_Preset::ease_out, false, {icon(I::kf_ease_out_0, dark)}, {icon(I::kf_ease_out_background, halo)}},
      {Keyframe_Preset::easy_ease, true, {icon(I::kf_easy_ease_1, lit)}, {icon(I::kf_easy_ease_background, halo)}},
      {Keyframe_Preset::custom, false, {icon(I::kf_easy_ease_0, dark)}, {icon(I::kf_easy_ease_background, halo)}},
      {Keyframe_Preset::swish, true, {icon(I::kf_swish_1, lit)}, {icon(I::kf_swish_background, halo)}},
  };
  for (const Look& c : looks) {
    SCOPED_TRACE(testing::Message() << "preset " << (int)c.preset << " selected " << c.selected);
    reset();
    keyframe_channel_add(g.doc(), ch, 500 * MS, c.preset, 1);
    keyframe_channel_add(g.doc(), ch, 800 * MS, Keyframe_Preset::linear, 2);
    ch->keyframes.data[0].selected = c.selected;
    g.settle();
    EXPECT_EQ(glyph_parts(ui, key_block(0)), c.main);
    EXPECT_EQ(glyph_parts(ui, halo_block(0)), c.under);
  }

  // The ghost, between an eased key and a custom one: it takes the eased
  // key's preset (a custom key passes its predecessor's on).
  reset();
  keyframe_channel_add(g.doc(), ch, 500 * MS, Keyframe_Preset::ease_in, 1);
  keyframe_channel_add(g.doc(), ch, 800 * MS, Keyframe_Preset::custom, 2);
  g.settle();
  float key[4];
  ASSERT_TRUE(rect(volume_band_key_id(panel(), clip->handle, 0), key));
  double x0 = key[0] + key[2] / 2;
  auto on_line = [&](double dx) {
    float v = 0;
    keyframe_track_evaluate_smoothed(ch, 500 * MS + (int64_t)(dx * MS), &v);
    return Point{(float)(x0 + dx), band[1] + band[3] * (1 - v / 4)};
  };
  auto ghost = [&] { return ui_block_by_id(&g.app->ui, volume_band_ghost_id(panel(), clip->handle)); };
  UI_Color faint = tl_alpha(th.palette.color_accent, 0.35f);
  struct Hover {
    const char* what;
    bool add_hold;
    Point at;
    std::vector<Glyph_Part> want;  // the ghost's parts; none for no ghost
  } hovers[] = {
      {"on the line with the add hold", true, on_line(150), {icon(I::kf_ease_in_1, faint)}},
      {"before the first key: the field's own preset", true, on_line(-150), {{"diamond", faint, 0, 0}}},
      {"on the line without it", false, on_line(150), {}},
      {"off the line", true, {on_line(150)[0], on_line(150)[1] - 15}, {}},
      {"on a key", true, on_line(0), {}},
  };
  for (const Hover& c : hovers) {
    SCOPED_TRACE(c.what);
    g.move(c.at);
    g.key(Key::l_shift, c.add_hold);
    g.frame();
    EXPECT_EQ(ghost() != nullptr, !c.want.empty());
    if (!c.want.empty()) {
      EXPECT_EQ(glyph_parts(ui, ghost()), c.want);
      float r[4];
      ASSERT_TRUE(rect(volume_band_ghost_id(panel(), clip->handle), r));
      EXPECT_NEAR(r[2], 56.57f, 0.5f);
      EXPECT_NEAR(r[0] + r[2] / 2, c.at[0], 0.5f) << "centred on the line under the pointer";
      EXPECT_NEAR(r[1] + r[3] / 2, c.at[1], 1.0f);
    }
    g.key(Key::l_shift, false);
  }
  // a hovered key turns red while the add hold is down (a click removes it)
  g.move(on_line(0));
  g.key(Key::l_shift, true);
  g.frame();
  std::vector<Glyph_Part> red = glyph_parts(ui, key_block(0));
  ASSERT_FALSE(red.empty());
  EXPECT_EQ(red[0].color, th.palette.color_meter_red);
  g.key(Key::l_shift, false);

  // No ghost while a drag holds the button: a box begun on the empty
  // video row and carried onto the line.
  g.move({on_line(150)[0], band[1] - 40});
  g.press();
  g.move({on_line(150)[0], band[1] - 20});
  g.move(on_line(150));
  g.key(Key::l_shift, true);
  g.frame();
  EXPECT_EQ(ghost(), nullptr) << "no ghost during a drag";
  g.release();
  g.key(Key::l_shift, false);
  g.frame();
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

// With the add hold, the ghost's press adds a key on the line and goes on
// as that key's drag: the add is one undo step and a move a second one.
TEST_F(Volume_Band, PressingTheGhostAddsAKeyAndDragsItAtOnce) {
  const std::string added = "Added keyframe to effect channel", moved = "Keyframe(s) moved";
  struct Case {
    const char* what;
    std::vector<Point> through;  // pointer travel from the press, points
    int64_t other_ms;            // a third key on the line (0 none)
    float dx, dy;                // where the key ends, from the press
    int64_t index;               // the new key's index at the end
    std::vector<std::string> steps;
  } cases[] = {
      {"pressed and released", {}, 0, 0, 0, 1, {added}},
      {"dragged 30 points right and up", {{10, -2}, {30, -5}}, 0, 30, -5, 1, {added, moved}},
      // (a key's glyph reaches 20 points round it and is pressed before the ghost)
      {"dragged across another key", {{10, 0}, {30, 0}}, 725, 30, 0, 2, {added, moved}},
  };
  Keyframe_Channel* ch = &effect()->channels[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keyframe_array_free(&ch->keyframes);
    ch->keyframes = {};
    ch->enabled = true;
    keyframe_channel_add(g.doc(), ch, 500 * MS, Keyframe_Preset::linear, 1);
    if (c.other_ms) keyframe_channel_add(g.doc(), ch, c.other_ms * MS, Keyframe_Preset::linear, 1);
    keyframe_channel_add(g.doc(), ch, 1500 * MS, Keyframe_Preset::linear, 1);
    int64_t count = ch->keyframes.count + 1;
    clip_select(g.doc(), clip);
    g.settle();
    float key[4], band[4];
    ASSERT_TRUE(rect(volume_band_key_id(panel(), clip->handle, 0), key));
    ASSERT_TRUE(rect(volume_band_id(panel(), clip->handle), band));
    // 700 ms on the flat line at 1 of 0..4, 1000 points per second
    Point on = {key[0] + key[2] / 2 + 200, band[1] + band[3] * 0.75f};
    g.mark();
    g.move(on);
    g.key(Key::l_shift, true);
    g.frame();
    ASSERT_NE(ui_block_by_id(&g.app->ui, volume_band_ghost_id(panel(), clip->handle)), nullptr) << "the ghost shows";
    g.press();
    g.key(Key::l_shift, false);
    for (Point p : c.through) g.move({on[0] + p[0], on[1] + p[1]});
    if (!c.through.empty()) {
      g.frame();
      std::vector<Glyph_Part> held =
          glyph_parts(g.app->ui, ui_block_by_id(&g.app->ui, volume_band_key_id(panel(), clip->handle, c.index)));
      ASSERT_FALSE(held.empty());
      EXPECT_EQ(held[0].color, g.app->ui_style->palette.color_accent) << "the dragged key is lit";
    }
    g.release();
    g.frame();
    const Keyframe_Array& a = ch->keyframes;
    ASSERT_EQ(a.count, count);
    g.expect_focused_key(a, c.index, (double)(700 * MS) + c.dx * MS, 50e3, 1 - c.dy / band[3] * 4, 1e-3f);
    if (c.steps.size() == 2) {
      history_undo(&g.app->project);
      ASSERT_EQ(a.count, count);
      EXPECT_NEAR((double)a.data[1].time_ns, (double)(700 * MS), 50e3) << "one undo leaves the key where it was added";
      EXPECT_NEAR(a.data[1].value, 1, 1e-4);
      history_redo(&g.app->project);
    }
    g.expect_steps(c.steps);
  }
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
