// The overlay a script's input draws over the main window, built in the
// editor's UI context and read back from the frame's blocks and shapes: when
// it draws at all, the pointer in the shape the interface asks for, the
// click rings growing and fading, and the row of key caps with their labels
// and fading.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/ui/draw.h"
#include "src/dynamic/scripting/scripting.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t WINDOW = 0x7300;
constexpr float WIDTH = 1200, HEIGHT = 800;

struct Shape_Box {
  float x0, y0, x1, y1;
  UI_Color color;
  bool contains(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

struct Triangle {
  float p[3][2];
  UI_Color color;
};

struct Overlay : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  Core_UI_Pointer previous;

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(core_harness_start_ui(&h, &why)) << why;
    app = h.app();
    app->script_ctx.development_commands = true;
    app->script_input.owned = true;
    app->script_input.cursor = true;
    app->script_input.pointer[0] = 400;
    app->script_input.pointer[1] = 300;
    app->wall_time = 100;
  }
  void TearDown() override { core_harness_stop(&h); }

  // One frame whose interface asks for `cursor`, with the overlay on top.
  void frame(UI_Cursor cursor = UI_Cursor::arrow) {
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, {}, &previous, [&] {
      app->ui.cursor_requested = cursor;
      script_input_overlay(app);
    });
  }
  // The finished frame's blocks: its end swapped them to the previous array.
  UI_Block_Array& built() { return app->ui.blocks_previous; }
  UI_Block* layer() {
    for (uint32_t i = 1; i < built().count; i++) {
      if (built().data[i].root_order == SCRIPT_INPUT_OVERLAY_ORDER) return &built().data[i];
    }
    return nullptr;
  }
  // Each free shape of kind `tag` on the layer, with its box in window units.
  template <typename Fn>
  void each_shape(UI_Command_Tag tag, Fn fn) {
    const UI_Block* l = layer();
    for (const UI_Free_Shape* s = l ? l->free_shapes : nullptr; s; s = s->next_shape) {
      if (s->variant.tag != tag) continue;
      // A frame that is not drawn leaves the shapes' own layout undone: the
      // overlay's are placed by pixel offsets and sized in pixels or to fill.
      float box[2][2];
      for (int a = 0; a < 2; a++) {
        float at = s->position[a].type == UI_Position_Type::pixel_offset ? s->position[a].value : 0;
        float size = s->size[a].type == UI_Size_Type::pixels ? s->size[a].value : l->final_size[a] - at;
        box[0][a] = l->final_position[a] + at;
        box[1][a] = size;
      }
      fn(s->variant.record, box[0][0], box[0][1], box[1][0], box[1][1]);
    }
  }
  std::vector<Triangle> triangles() {
    std::vector<Triangle> out;
    each_shape(UI_Command_Tag::triangle, [&](const void* record, float x, float y, float w, float h) {
      const auto* t = (const UI_Command_Triangle*)record;
      const float* corners[3] = {t->triangle.point_a, t->triangle.point_b, t->triangle.point_c};
      Triangle tri{};
      for (int k = 0; k < 3; k++) {
        tri.p[k][0] = x + corners[k][0] * w;
        tri.p[k][1] = y + corners[k][1] * h;
      }
      tri.color = t->color;
      out.push_back(tri);
    });
    return out;
  }
  std::vector<Shape_Box> rects() {
    std::vector<Shape_Box> out;
    each_shape(UI_Command_Tag::rect, [&](const void* record, float x, float y, float w, float h) {
      out.push_back({x, y, x + w, y + h, ((const UI_Command_Rect*)record)->color});
    });
    return out;
  }
  // The text blocks under the layer, in building order, with their caps.
  std::vector<std::pair<std::string, const UI_Block*>> labels() {
    std::vector<std::pair<std::string, const UI_Block*>> out;
    const UI_Block* l = layer();
    if (!l) return out;
    for (uint32_t i = l->index + 1; i < built().count; i++) {
      const UI_Block& b = built().data[i];
      if (!b.text || b.text_length <= 0 || b.parent >= built().count) continue;
      out.push_back({std::string(b.text, (size_t)b.text_length), &built().data[b.parent]});
    }
    return out;
  }
  UI_Color fill() const { return app->ui_style->palette.color_text_0 | 0xffu; }
  UI_Color outline() const { return app->ui_style->background_shade | 0xffu; }
};

TEST_F(Overlay, DrawsOnlyWhileTheScriptOwnsTheInputWithTheCursorOnInABuildThatServesTheRows) {
  struct Case {
    bool served, owned, cursor, drawn;
  };
  const Case cases[] = {
      {true, true, true, true},
      {true, true, false, false},  // "Turn it off for still captures"
      {true, false, true, false},
      {false, true, true, false},  // a release build: the rows never run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "served " << c.served << ", owned " << c.owned << ", cursor " << c.cursor);
    app->script_ctx.development_commands = c.served;
    app->script_input.owned = c.owned;
    app->script_input.cursor = c.cursor;
    app->script_input.key_caps[0] = {Key::A, 0};
    app->script_input.key_cap_count = 1;
    frame();
    EXPECT_EQ(layer() != nullptr, c.drawn);
    EXPECT_EQ(!triangles().empty(), c.drawn);
    EXPECT_EQ(labels().size(), c.drawn ? 1u : 0u);
  }
}

TEST_F(Overlay, ThePointerTakesTheShapeTheInterfaceAsksFor) {
  const float px = app->script_input.pointer[0], py = app->script_input.pointer[1];
  // Shapes of triangles come nine times: eight outline copies, then the fill.
  struct Case {
    UI_Cursor cursor;
    size_t triangles;
  };
  const Case shapes[] = {
      {UI_Cursor::arrow, 5 * 9},      {UI_Cursor::hidden, 0},        {UI_Cursor::ibeam, 6 * 9},
      {UI_Cursor::size_we, 4 * 9},    {UI_Cursor::size_ns, 4 * 9},   {UI_Cursor::size_nwse, 4 * 9},
      {UI_Cursor::size_nesw, 4 * 9},  {UI_Cursor::move, 8 * 9},      {UI_Cursor::crosshair, 4 * 9},
  };
  for (const Case& c : shapes) {
    SCOPED_TRACE((int)c.cursor);
    frame(c.cursor);
    std::vector<Triangle> t = triangles();
    ASSERT_EQ(t.size(), c.triangles);
    EXPECT_TRUE(rects().empty());
    for (size_t i = 0; i < t.size(); i++) EXPECT_EQ(t[i].color, i < t.size() * 8 / 9 ? outline() : fill()) << i;
  }
  // The arrow's fill has its tip on the point and spans 14 x 23.
  frame(UI_Cursor::arrow);
  std::vector<Triangle> t = triangles();
  float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
  for (size_t i = 40; i < t.size(); i++) {
    for (const auto& p : t[i].p) {
      for (int a = 0; a < 2; a++) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    }
  }
  EXPECT_NEAR(lo[0], px, 0.01f);
  EXPECT_NEAR(lo[1], py, 0.01f);
  EXPECT_NEAR(hi[0] - lo[0], 14, 0.01f);
  EXPECT_NEAR(hi[1] - lo[1], 23, 0.01f);

  // The hands are pictures of cells, each run a rectangle grown by 0.35 on
  // every side, placed so that the named cell lies on the point.
  struct Hand {
    UI_Cursor cursor;
    float width, height, hot_x, hot_y;
    bool hot_is_outline;
  };
  const Hand hands[] = {
      {UI_Cursor::hand_point, 14, 21, 3, 0, true},
      {UI_Cursor::open_hand, 18, 18, 10, 10, false},
      {UI_Cursor::closed_hand, 14, 14, 7, 6, false},
  };
  for (const Hand& hand : hands) {
    SCOPED_TRACE((int)hand.cursor);
    frame(hand.cursor);
    EXPECT_TRUE(triangles().empty());
    std::vector<Shape_Box> r = rects();
    ASSERT_FALSE(r.empty());
    // Every run lies on the grid of cells whose named cell is on the point,
    // inside the picture's size.
    const float left = px - hand.hot_x - 0.5f, top = py - hand.hot_y - 0.5f;
    for (const Shape_Box& b : r) {
      EXPECT_NEAR(b.y1 - b.y0, 1.7f, 0.01f) << "a run is one cell high";
      float column = b.x0 + 0.35f - left, row = b.y0 + 0.35f - top, end = b.x1 - 0.35f - left;
      EXPECT_NEAR(column, std::round(column), 0.01f);
      EXPECT_NEAR(row, std::round(row), 0.01f);
      EXPECT_GE(column, -0.01f);
      EXPECT_GE(row, -0.01f);
      EXPECT_LE(end, hand.width + 0.01f);
      EXPECT_LE(row + 1, hand.height + 0.01f);
    }
    // The cell on the point, away from the overlaps of its neighbours.
    std::vector<UI_Color> under;
    for (const Shape_Box& b : r) {
      if (b.contains(px, py)) under.push_back(b.color);
    }
    ASSERT_EQ(under.size(), 1u);
    EXPECT_EQ(under[0], hand.hot_is_outline ? outline() : fill());
  }
}

TEST_F(Overlay, ClickRingsGrowAndFadeOverHalfASecond) {
  struct Case {
    double age;
    float radius, alpha;
  };
  const Case cases[] = {{0, 6, 1}, {0.225, 14, 0.5}, {0.45, 22, 0}};
  Script_Input_State& s = app->script_input;
  s.cursor = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    s.clicks[0] = {{800, 500}, app->wall_time - c.age};
    s.click_count = 1;
    frame(UI_Cursor::hidden);
    std::vector<Triangle> t = triangles();
    ASSERT_EQ(t.size(), 64u) << "one ring, no pointer";
    float near = 1e9f, far = 0;
    for (const Triangle& tri : t) {
      EXPECT_NEAR((float)(tri.color & 0xffu), 255 * c.alpha, 1.0f);
      EXPECT_EQ(tri.color >> 8, fill() >> 8);
      for (const auto& p : tri.p) {
        float d = std::hypot(p[0] - 800, p[1] - 500);
        near = std::min(near, d);
        far = std::max(far, d);
      }
    }
    EXPECT_NEAR(near, c.radius - 1, 0.01f) << "2 units thick";
    EXPECT_NEAR(far, c.radius + 1, 0.01f);
  }
}

TEST_F(Overlay, KeyCapsNameTheKeysOldestFirstAndFadeWithinEightTenthsOfASecondOfTheirRelease) {
  Script_Input_State& s = app->script_input;
  const double now = app->wall_time;
  struct Cap {
    Key key;
    double released_ago;  // < 0 held
    const char* label;
    float opacity;
  };
  const Cap caps[] = {
      {Key::ctrl_or_cmd, -1, "Ctrl", 1},       {Key::alt_or_option, 0.4, "Alt", 0.5},
      {Key::shift, 0.8, "Shift", 0},           {Key::d_7, 0.2, "7", 0.75},
      {Key::del, -1, "Del", 1},                {Key::F2, -1, "F2", 1},
      {Key::num_enter, -1, "Enter", 1},        {Key::mouse_scroll_down, -1, "Scroll down", 1},
  };
  for (int32_t i = 0; i < 8; i++) {
    s.key_caps[i] = {caps[i].key, caps[i].released_ago < 0 ? 0 : now - caps[i].released_ago};
  }
  s.key_cap_count = 8;
  frame(UI_Cursor::hidden);
  std::vector<std::pair<std::string, const UI_Block*>> got = labels();
  ASSERT_EQ(got.size(), 8u);
  float right = -1e9f, top = 1e9f, bottom = -1e9f, left = 1e9f;
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].first, caps[i].label);
    const UI_Block* cap = got[i].second;
    EXPECT_NEAR(cap->opacity, caps[i].opacity, 0.001f) << caps[i].label;
    if (i > 0) {
      EXPECT_NEAR(cap->final_position[0] - right, 8, 0.5f) << "caps are 8 units apart";
    }
    right = cap->final_position[0] + cap->final_size[0];
    left = std::min(left, cap->final_position[0]);
    top = std::min(top, cap->final_position[1]);
    bottom = std::max(bottom, cap->final_position[1] + cap->final_size[1]);
  }
  EXPECT_NEAR((left + right) / 2, WIDTH / 2, 1) << "centred in the window";
  EXPECT_NEAR(top, HEIGHT - 96, 1) << "96 units above the bottom edge";

  // Placed by the script: its top centre at key_caps_at.
  s.key_caps_at[0] = 300;
  s.key_caps_at[1] = 200;
  s.key_cap_count = 2;
  frame(UI_Cursor::hidden);
  got = labels();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR((got[0].second->final_position[0] + got[1].second->final_position[0] + got[1].second->final_size[0]) / 2,
              300, 1);
  EXPECT_NEAR(got[0].second->final_position[1], 200, 1);
}

}  // namespace
