// The UI painter: commands into shape records and tile lists on the
// processor, and the paint kernel on the Vulkan device (lavapipe in CI)
// against a C++ reference of the same per-pixel rules.
#include <gtest/gtest.h>

#include <stb/stb_truetype.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/container/half.h"
#include "lib/text/font.h"
#include "lib/ui/atlas.h"
#include "lib/ui/fonts.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/ui_paint.h"
#include "src/dynamic/graphics/vulkan.h"
#include "lib/ui/widgets/widgets.h"
#include "tests/ui_harness.h"
#include "tests/ui_scene.h"
#include "tests/vulkan_device.h"

namespace {

// Turns hand-built UI commands into shape records, sorts them into lists for tiles of 16 pixels
// and paints them, checking the stages on the processor first and the painted window afterwards.
// Reference works out a pixel in C++ from the same shapes and tile lists; UiPainter::compare
// paints a scene, reads the window back and returns the largest channel difference, which the
// tests hold to 2. The tests share one graphics context. What a frame paints depends on what the
// window's last frame left, so the order of frames within a test matters.
std::vector<GFX_Shape_Command> to_commands(const std::vector<GFX_Shape_Record>& records) {
  std::vector<GFX_Shape_Command> out;
  for (const GFX_Shape_Record& r : records) out.push_back(gfx_ui_shape_command(r));
  return out;
}

std::vector<GFX_Shape_Command> convert(const UI_Scene& scene, GFX_UI_Convert_Result* result = nullptr) {
  std::vector<GFX_Shape_Record> records;
  // Null inputs: scenes converted here use no fonts, atlas or content ids.
  GFX_UI_Convert_Result r = gfx_ui_convert_commands(scene.bytes.data(), scene.bytes.size(), nullptr, &records);
  if (result) *result = r;
  return to_commands(records);
}

// Several words of a shape command hold the bits of a float.
float f32(uint32_t u) { return std::bit_cast<float>(u); }

// ---- processor side

TEST(UiPainterShapes, CommandsBecomeRecords) {
  UI_Scene s;
  // The reference points into the scene's byte buffer, which may move when a command is added, so
  // the fields of one command are set before the next is added.
  auto& r = s.rect(10, 20, 40, 30, 0x11223344);
  r.gradient_direction = UI_Gradient_Direction::vertical;
  r.gradient_color = 0xAABBCCDD;
  r.frame_thickness = 2.2f;
  r.render_flags = ui_render_marching_ants;
  r.rect.roundness[0] = 4;
  r.clip_max[0] = 100, r.clip_max[1] = 90;
  auto& g = s.add<UI_Command_Group>(UI_Command_Tag::group);
  g.begin = true;
  g.operation = UI_Shape_Group_Operation::glow;
  g.effect_strength = 0.5f;
  g.effect_range = 10;
  auto& ring = s.add<UI_Command_Ring>(UI_Command_Tag::ring);
  ring.ring.offset_a[0] = 3, ring.ring.thickness = 2, ring.influence_margin = 1.5f;
  s.add<UI_Command_Custom_Shader>(UI_Command_Tag::custom_shader).shader_id = 3;
  GFX_UI_Convert_Result result;
  std::vector<GFX_Shape_Command> c = convert(s, &result);
  ASSERT_EQ(c.size(), 4u);
  // The marching ants make the scene animated; the glow group is the one effect shape.
  EXPECT_TRUE(result.animated);
  EXPECT_EQ(result.effect_shapes, 1);
  // type 1, vertical gradient; thickness 3; marching ants in the flags
  EXPECT_EQ(c[0].header, 0x21u | 3u << 16 | 4u << 20);
  // Records keep a centre and half sizes: 10 + 40 / 2 = 30 across, and 30 / 2 = 15 for the half
  // height below.
  EXPECT_EQ(c[0].position[0], 30.0f);
  EXPECT_EQ(f32(c[0].shape_data[1]), 15.0f);
  // Corner radii are packed as two half floats to a word, the first in the low bits.
  EXPECT_EQ(half_to_float((uint16_t)c[0].shape_data[2]), 4.0f);
  EXPECT_EQ(c[0].clip_max, 100u | 90u << 16);
  EXPECT_EQ(c[1].header, 0x16u);  // begin group, glow
  // A group has no texture, so the coordinate word carries its strength.
  EXPECT_EQ(f32(c[1].texture_uv_tl), 0.5f);
  EXPECT_EQ(c[2].header & 0xFFu, 4u);
  EXPECT_EQ(c[2].header >> 16, 0x80u);  // the auxiliary value replaces the texture coordinates
  EXPECT_EQ(f32(c[2].texture_uv_tl), 1.5f);
  // a malformed size ends the walk, keeping what came before
  UI_Scene bad = s;
  ((UI_Command*)(bad.bytes.data() + UI_COMMAND_SIZES[1]))->size = 7;
  // The second command claims 7 bytes, so the walk stops there and the rectangle before it is
  // kept.
  EXPECT_EQ(convert(bad, &result).size(), 1u);
  EXPECT_EQ(result.skipped_commands, 1);
}

// A new picture in the composition texture or a player's (the content id)
// dirties the tiles of the shapes that show them and no others.
TEST(UiPainterTiles, ANewCompositionContentDirtiesOnlyTheTilesShowingIt) {
  constexpr uint32_t COMPOSITION = 5, PLAYER = 7;
  UI_Scene s;
  s.rect(0, 0, 100, 50, 0x202020FF);
  // From x 34 to 62 this covers the columns starting at 32 and 48, and y 2 to 14 stays in row 0.
  s.rect(34, 2, 28, 12, 0xFFFFFFFF).texture_id = COMPOSITION;  // tiles (2..3, 0)
  s.rect(70, 30, 10, 10, 0xFFFFFFFF).texture_id = 6;           // another texture, tile (4, 1..2)
  s.rect(2, 34, 10, 10, 0xFFFFFFFF).texture_id = PLAYER;       // tile (0, 2)
  GFX_UI_Convert_Inputs in = {};
  in.composition_id = COMPOSITION;
  in.player_ids[3] = PLAYER;
  // Converts the scene afresh with the given content id but bins into the caller's tiles, so the
  // dirty list is the difference from the previous call.
  auto bin = [&](uint32_t content, GFX_UI_Tiles* tiles) {
    in.composition_content_id = content;
    std::vector<GFX_Shape_Record> records;
    gfx_ui_convert_commands(s.bytes.data(), s.bytes.size(), &in, &records);
    std::vector<GFX_Shape_Command> c = to_commands(records);
    gfx_ui_bin_shapes(c.data(), (int64_t)c.size(), 100, 50, 0, false, tiles);
  };
  GFX_UI_Tiles tiles = {};
  // The first call meets an empty grid and dirties it whole; the second is the one that shows the
  // steady state.
  bin(1, &tiles);
  bin(1, &tiles);
  EXPECT_TRUE(tiles.dirty.empty()) << "the same picture paints nothing";
  bin(2, &tiles);
  // Tiles are written as x << 16 | y and listed row by row. The player's tile (0, 2) is there as
  // well, since the one content id covers both textures; tile (4, 1) of the other texture is not.
  EXPECT_EQ(tiles.dirty, (std::vector<uint32_t>{2u << 16 | 0, 3u << 16 | 0, 0u << 16 | 2}));
  bin(2, &tiles);
  EXPECT_TRUE(tiles.dirty.empty());
}

TEST(UiPainterTiles, TopmostShapesAndDirtyTiles) {
  UI_Scene s;
  // Each has its own colour, so that a change to one of them can be told from its neighbours.
  for (int i = 0; i < 200; i++) s.rect(2, 2, 4, 4, 0xFF000010u + (uint32_t)i);  // all in tile (0, 0)
  s.rect(40, 40, 20, 4, 0x00FF00FF);  // tiles (2..3, 2)
  std::vector<GFX_Shape_Command> c = convert(s);
  GFX_UI_Tiles tiles = {};
  gfx_ui_bin_shapes(c.data(), (int64_t)c.size(), 100, 50, 0, false, &tiles);
  // Partial tiles count: 100 / 16 rounds up to 7 and 50 / 16 to 4, which makes 28 tiles.
  EXPECT_EQ(tiles.tiles_x, 7);
  EXPECT_EQ(tiles.tiles_y, 4);
  EXPECT_EQ(tiles.dirty.size(), 28u);  // a new grid paints everything
  const uint16_t* list = &tiles.lists[0];
  // The first entry of a list is the count joined with the dirty bit; the shape indices follow.
  EXPECT_EQ(list[0], GFX_UI_TILE_SHAPES_MAX | GFX_UI_TILE_DIRTY);
  EXPECT_EQ(list[1], 199);  // topmost first
  // The list holds 127 shapes, from 199 down to 199 - 126 = 73; shapes 0 to 72 are cut.
  EXPECT_EQ(list[127], 73);

  gfx_ui_bin_shapes(c.data(), (int64_t)c.size(), 100, 50, 0, false, &tiles);
  EXPECT_TRUE(tiles.dirty.empty());
  // The same shapes again: the count stays and the dirty bit is gone.
  EXPECT_EQ(tiles.lists[0], GFX_UI_TILE_SHAPES_MAX);

  struct Change {
    const char* name;
    int shape;
    float dx;
    uint32_t color;
    std::vector<uint32_t> dirty;  // x << 16 | y
  } changes[] = {
      {"a colour under one tile", 199, 0, 0x123456FF, {0}},
      {"a shape beyond the 127 topmost changes nothing", 10, 0, 0x123456FF, {}},
      {"moved across a tile edge: old and new tiles", 200, 30, 0x00FF00FF, {2u << 16 | 2, 3u << 16 | 2, 4u << 16 | 2, 5u << 16 | 2}},
  };
  for (const Change& ch : changes) {
    std::vector<GFX_Shape_Command> moved = c;
    // Shape 200 spans 40 to 60 and lies in columns 2 and 3; moved by 30 it spans 70 to 90, columns
    // 4 and 5. The old tiles are dirty too, because its picture has to be wiped there.
    moved[(size_t)ch.shape].position[0] += ch.dx;
    moved[(size_t)ch.shape].color = ch.color;
    // A copy of the settled tiles, so that each change is measured against the same state and not
    // against the change before it.
    GFX_UI_Tiles t = tiles;
    gfx_ui_bin_shapes(moved.data(), (int64_t)moved.size(), 100, 50, 0, false, &t);
    EXPECT_EQ(t.dirty, ch.dirty) << ch.name;
  }
  // a clipped-away shape is in no tile; a resize repaints everything
  UI_Scene clipped;
  auto& r = clipped.rect(0, 0, 50, 50, 0xFFFFFFFF);
  // The clip starts at 20 and ends at 10, so nothing is left of the rectangle.
  r.clip_min[0] = 20, r.clip_max[0] = 10, r.clip_max[1] = 10;
  std::vector<GFX_Shape_Command> cc = convert(clipped);
  int32_t lo[2], hi[2];
  EXPECT_FALSE(gfx_ui_shape_tiles(cc[0], 7, 4, lo, hi));
  gfx_ui_bin_shapes(c.data(), (int64_t)c.size(), 113, 50, 0, false, &tiles);
  // 113 pixels need an eighth column, and 8 x 4 = 32.
  EXPECT_EQ(tiles.dirty.size(), 32u);
}

// ---- the reference of the paint kernel

struct V2 {
  float x, y;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, float k) { return {a.x * k, a.y * k}; }
V2 operator*(V2 a, V2 b) { return {a.x * b.x, a.y * b.y}; }
V2 operator/(V2 a, V2 b) { return {a.x / b.x, a.y / b.y}; }
float dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
float len(V2 a) { return std::sqrt(dot(a, a)); }
float sgn(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }
V2 vabs(V2 a) { return {std::fabs(a.x), std::fabs(a.y)}; }
float sat(float v) { return std::clamp(v, 0.0f, 1.0f); }
float fract(float v) { return v - std::floor(v); }
// The low 16 bits come first, as in the records.
V2 halves(uint32_t w) { return {half_to_float((uint16_t)(w & 0xFFFF)), half_to_float((uint16_t)(w >> 16))}; }
V2 u16s(uint32_t w) { return {(float)(w & 0xFFFF), (float)(w >> 16)}; }

struct Color {
  float r, g, b, a;
};
// Colours are written 0xRRGGBBAA, with red in the top byte.
Color unpack(uint32_t c) {
  return {(float)((c >> 24) & 0xFF) / 255, (float)((c >> 16) & 0xFF) / 255, (float)((c >> 8) & 0xFF) / 255,
          (float)(c & 0xFF) / 255};
}
// The sRGB curve to linear light: a straight piece near black, a power of 2.4 above it. Blending
// is done on the linear values.
float lin(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }
Color mixc(Color a, Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// A bound texture of the reference: RGBA or single-channel texels.
struct Ref_Texture {
  uint32_t id = 0;
  uint32_t mode = 0;
  int w = 0, h = 0, channels = 4;
  std::vector<uint8_t> texels;
  // Coordinates past an edge repeat the edge texel, so sampling at a border stays within the
  // array. A single-channel texture gives its value in red.
  Color fetch(int x, int y) const {
    x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
    const uint8_t* t = &texels[((size_t)y * w + x) * channels];
    if (channels == 1) return {t[0] / 255.0f, 0, 0, 1};
    return {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f};
  }
  Color sample(V2 uv) const {
    // Texel centres lie at half coordinates, hence the shift of 0.5. For glyphs that shift is
    // undone again, so 3.2 texels picks texel 3 without any filtering.
    float x = uv.x * w - 0.5f, y = uv.y * h - 0.5f;
    if (mode == gfx_ui_texture_glyph) return fetch((int)std::floor(x + 0.5f), (int)std::floor(y + 0.5f));
    int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    // The fractions weigh the four texels around the point, first across and then down.
    float fx = x - x0, fy = y - y0;
    Color top = mixc(fetch(x0, y0), fetch(x0 + 1, y0), fx), bottom = mixc(fetch(x0, y0 + 1), fetch(x0 + 1, y0 + 1), fx);
    return mixc(top, bottom, fy);
  }
};

struct Reference {
  const std::vector<GFX_Shape_Command>* shapes;
  const std::vector<Ref_Texture>* textures;
  float time;

  float dash(float s, float period, float half) const {
    // Coverage is full in the middle of a period and falls off over one pixel at the ends of the
    // dash. With a period of 18 and a half length of 5, s = 9 gives 1, s = 4.5 gives 0.5 and s = 0
    // gives 0.
    return sat(half - std::fabs((fract(s / period) - 0.5f) * period));
  }

  // Returns the signed distance from p to the shape's edge, negative inside. It also sets df, the
  // dash coverage, and n, the outward normal of a rectangle, which group blending needs. With
  // plain set, a rectangle's frame is ignored and its full area counts.
  float distance(const GFX_Shape_Command& s, V2 p, bool plain, float* df, V2* n) const {
    uint32_t type = s.header & 0xF, flags = (s.header >> 20) & 0xF;
    // Bits 2 and 4 both mean dashes; bit 4 makes them move as well, by 16 pixels a second.
    bool dashed = (flags & 6) != 0;
    float ants = (flags & 4) ? 16 * time : 0;
    *df = 1;
    *n = {0, 0};
    V2 c = {s.position[0], s.position[1]};
    float d0 = f32(s.shape_data[0]), d1 = f32(s.shape_data[1]), d2 = f32(s.shape_data[2]), d3 = f32(s.shape_data[3]);
    if (type == 1) {
      V2 h = {d0, d1};
      V2 r01 = halves(s.shape_data[2]), r23 = halves(s.shape_data[3]);
      V2 q = p - c;
      // Picks the radius of the quadrant p lies in. With y pointing down, the radii run clockwise
      // from the top left: r01.x, r01.y, r23.x, r23.y.
      float corner = q.y > 0 ? (q.x > 0 ? r23.x : r23.y) : (q.x > 0 ? r01.y : r01.x);
      // A radius larger than half the rectangle is cut down, so opposite corners cannot cross.
      float radius = std::min({h.x, h.y, corner});
      V2 v = vabs(q) - h + V2{radius, radius};
      // The normal is found with the first radius for all four corners, the same radius that sets
      // the reach of the blend in pixel().
      V2 w = vabs(q) - V2{std::max(h.x - r01.x, 0.0f), std::max(h.y - r01.x, 0.0f)};
      // Past both straight sides the normal points out from the corner's centre; elsewhere it is
      // that of the nearer side.
      if (w.x > 0 && w.y > 0) *n = (w * (1 / len(w))) * V2{sgn(q.x), sgn(q.y)};
      else *n = w.x > w.y ? V2{sgn(q.x), 0} : V2{0, sgn(q.y)};
      float d = len({std::max(v.x, 0.0f), std::max(v.y, 0.0f)}) + std::min(std::max(v.x, v.y), 0.0f) - radius;
      float f = (float)((s.header >> 16) & 0xF);
      if (!plain && f > 0) {
        // Turns the filled shape into a band of width f along the inside of its edge. With f = 2,
        // a distance of 0 or -2 gives 0, and -1, the middle of the band, gives -1.
        d = std::fabs(d + f / 2) - f / 2;
        if (dashed) {
          // The nearer side decides which way the dashes run: along the side, at a right angle to
          // dir.
          V2 dir = (h.x - std::fabs(q.x) < h.y - std::fabs(q.y)) ? V2{sgn(q.x), 0} : V2{0, sgn(q.y)};
          *df = dash(dot(p, {-dir.y, dir.x}) + ants, 6 * f, 1.5f * f + 0.5f);
        }
      }
      return d;
    }
    if (type == 0) return len(p - c) - d0;
    // A line is every point within d2 of the segment from c to b, so its ends are round.
    if (type == 2) {
      V2 b = {d0, d1}, ba = b - c, pa = p - c;
      // k is the nearest point along the segment, held to 0..1. Ends that coincide give a length
      // of 0, and k = 0 then makes a circle.
      float k = dot(ba, ba) > 0 ? sat(dot(pa, ba) / dot(ba, ba)) : 0;
      float d = len(pa - ba * k) - d2;
      if (dashed && dot(ba, ba) > 0) {
        // Dashes are sized as if the line were at least 1 thick, so a hairline still shows them.
        float m = std::max(d2, 1.0f);
        *df = dash(dot(p, ba * (1 / len(ba))) + ants, 6 * m, 1.5f * m + 0.5f);
      }
      return d;
    }
    if (type == 3) {
      V2 p0 = c, p1 = {d0, d1}, p2 = {d2, d3};
      V2 e0 = p1 - p0, e1 = p2 - p1, e2 = p0 - p2, v0 = p - p0, v1 = p - p1, v2 = p - p2;
      // The nearest point on each edge; the smallest of the squared distances below saves two
      // square roots.
      V2 q0 = v0 - e0 * sat(dot(v0, e0) / dot(e0, e0)), q1 = v1 - e1 * sat(dot(v1, e1) / dot(e1, e1)),
         q2 = v2 - e2 * sat(dot(v2, e2) / dot(e2, e2));
      // The sign of the winding, so the inside comes out negative whichever way round the points
      // are given.
      float sg = sgn(e0.x * e2.y - e0.y * e2.x);
      float dx = std::min({dot(q0, q0), dot(q1, q1), dot(q2, q2)});
      float dy = std::min({sg * (v0.x * e0.y - v0.y * e0.x), sg * (v1.x * e1.y - v1.y * e1.x),
                           sg * (v2.x * e2.y - v2.y * e2.x)});
      return -std::sqrt(dx) * sgn(dy);
    }
    if (type == 4) {
      // a and b are the ends of the arc as offsets from the centre, and q is the pixel in the same
      // frame.
      V2 a = halves(s.shape_data[0]), b = halves(s.shape_data[1]), q = p - c;
      float s1 = dot(q, {a.y, -a.x}), s2 = dot(q, {-b.y, b.x});
      // Tells whether q lies outside the sweep. For a = (0, -12) and b = (12, 0) the test is
      // negative, so the larger of -12 q.x and 12 q.y counts: points to the left or below are
      // outside, which leaves the upper right quarter.
      float m = dot(a, {-b.y, b.x}) < 0 ? std::max(s1, s2) : std::min(s1, s2);
      // Outside the sweep the nearer end counts, which rounds the ends; inside it, the distance to
      // the circle through a.
      float arc = m > 0 ? std::min(len(a - q), len(b - q)) : std::fabs(len(q) - len(a));
      return arc - d2;
    }
    if (type == 5) {
      V2 b = {d0, d1}, q = vabs(p - c);
      // Finds the nearest point on one slanted edge; taking absolute values first lets one
      // quadrant stand for all four.
      float k = std::clamp((b.x * (b.x - 2 * q.x) - b.y * (b.y - 2 * q.y)) / dot(b, b), -1.0f, 1.0f);
      // The last factor gives the sign. At the centre it is -b.x * b.y, which is negative, so the
      // inside is negative.
      return len(q - (b * 0.5f) * V2{1 - k, 1 + k}) * sgn(q.x * b.y + q.y * b.x - b.x * b.y);
    }
    // An unknown type is far from everything and covers no pixel.
    return 1e9f;
  }

  static bool outside(const GFX_Shape_Command& s, V2 p) {
    V2 mx = u16s(s.clip_max);
    // A clip maximum of 0 in both directions means no clip at all.
    if (!(mx.x > 0 || mx.y > 0)) return false;
    V2 mn = u16s(s.clip_min);
    return p.x < mn.x || p.y < mn.y || p.x > mx.x || p.y > mx.y;
  }

  // Straight sRGB RGBA8 of one pixel from its tile list.
  void pixel(const uint16_t* list, int px, int py, uint8_t out[4]) const {
    // Distances are measured from the centre of the pixel.
    V2 p = {px + 0.5f, py + 0.5f};
    float A[4] = {0, 0, 0, 0}, T[3] = {1, 1, 1};
    bool in_barrier = false, in_group = false;
    float D = 1e9f, S = 1;
    V2 E = {0, 0};
    GFX_Shape_Command g = {};
    float saved_A[4] = {}, saved_T[3] = {1, 1, 1}, opacity = 1;
    // Shapes arrive from the top down, so a colour fills only the part of the pixel that is still
    // open, 1 - A[3]. Half-transparent white over opaque black gives 0.5 for each colour and an
    // alpha of 1.
    auto blend = [&](float r, float gg, float b, float alpha) {
      A[0] += r * T[0] * alpha * (1 - A[3]);
      A[1] += gg * T[1] * alpha * (1 - A[3]);
      A[2] += b * T[2] * alpha * (1 - A[3]);
      A[3] += alpha * (1 - A[3]);
    };
    // The top bit is the dirty mark and no part of the count.
    int count = list[0] & 0x7FFF;
    for (int k = 1; k <= count; k++) {
      const GFX_Shape_Command& s = (*shapes)[list[k]];
      uint32_t type = s.header & 0xF;
      // A barrier opens: what lies above it is put aside and the shapes within start from an empty
      // pixel, so they hide one another fully before the opacity is applied.
      if (type == 8) {
        memcpy(saved_A, A, sizeof A);
        opacity = f32(s.texture_uv_tl);
        memcpy(saved_T, T, sizeof T);
        T[0] = T[1] = T[2] = 1;
        in_barrier = true;
        A[0] = A[1] = A[2] = A[3] = 0;
        continue;
      }
      if (type == 9) {
        if (!in_barrier) continue;
        for (int i = 0; i < 4; i++) {
          // The finished inside is scaled by the opacity and laid under what was put aside. An
          // opaque red at opacity 0.5 with nothing above it becomes 0.5 red with alpha 0.5.
          float inner = A[i] * opacity * (i < 3 ? saved_T[i] : 1);
          A[i] = inner * (1 - saved_A[3]) + saved_A[i];
        }
        memcpy(T, saved_T, sizeof T);
        in_barrier = false;
        continue;
      }
      if (type == 6) {
        // The shapes that follow add no colour themselves; they shape one distance D, which is
        // coloured when the group closes. The opening record is kept, as the closing step reads
        // colours and range from it.
        in_group = true, D = 1e9f, S = 1, E = {0, 0}, g = s;
        continue;
      }
      if (type == 7) {
        if (!in_group) continue;
        in_group = false;
        if (outside(g, p)) continue;
        uint32_t op = (g.header >> 4) & 0xF;
        Color fill = unpack(g.color);
        float range = f32(g.shape_data[2]), spread = f32(g.shape_data[3]);
        if (op == 0) {
          float f = (float)((g.header >> 16) & 0xF), w = S * f;
          // D still at 1e9 means that no shape of the group reached this pixel. S makes the frame
          // thinner where two rectangles blend.
          if (D <= 1e8f && w > 0) {
            uint32_t flags = (g.header >> 20) & 0xF;
            float df = 1;
            if (flags & 6) df = dash(dot(p, {-E.y, E.x}) + ((flags & 4) ? 16 * time : 0), 6 * f, 1.5f * f + 0.5f);
            Color fr = unpack(g.gradient_color);
            // The frame goes in before the fill because whatever is blended first lies on top. Its
            // band runs from the edge to w inside it.
            blend(lin(fr.r), lin(fr.g), lin(fr.b), fr.a * df * sat(w / 2 + 0.5f - std::fabs(D + w / 2)));
          }
          // Half covered when the edge runs through the pixel's centre, full from half a pixel
          // inside.
          blend(lin(fill.r), lin(fill.g), lin(fill.b), fill.a * sat(0.5f - D));
        } else {
          float alpha;
          if (op == 1 || op == 3) {
            // A glow measures outwards and an inner glow inwards, hence the flipped sign; t is the
            // distance as a share of the range.
            float e = op == 1 ? D : -D, t = std::max(e, 0.0f) / std::max(range, 0.000001f);
            float x = sat((t - 0.75f) * 4);
            // The strength halves six times over the range, so t = 0.5 leaves an eighth. The last
            // quarter is faded out, reaching 0 at the range, and sat(e + 0.5) keeps the glow on
            // its own side of the edge.
            alpha = std::exp2(-6 * t) * f32(g.texture_uv_tl) * sat(e + 0.5f) * (1 - x * x * (3 - 2 * x));
          } else {
            // The spread pushes the shadow's edge outwards before it is softened.
            float e = D - spread;
            if (range > 0) {
              // A smooth step centred on that edge: half strength at e = 0, full at half the range
              // inside and none at half the range outside.
              float r = std::max(range, 1.0f), u = sat((r / 2 + e) / r);
              alpha = 1 - u * u * (3 - 2 * u);
            } else {
              alpha = sat(0.5f - e);
            }
          }
          blend(lin(fill.r), lin(fill.g), lin(fill.b), sat(alpha * fill.a));
        }
        // Nothing below an opaque pixel can show. Within a barrier the walk must go on, since the
        // alpha there is only the barrier's own and still has to be merged.
        if (!in_barrier && A[3] >= 1) break;
        continue;
      }
      if (outside(s, p)) continue;
      float df;
      V2 n;
      if (in_group) {
        float d = distance(s, p, true, &df, &n);
        if (type == 1) {
          // The reach of the blend follows the angle between the two normals: none for parallel
          // sides, 1.15 times the radius for sides at a right angle.
          float kk = 1.15f * halves(s.shape_data[2]).x * (1 - std::fabs(dot(n, E)));
          if (D == 1e9f) {
            D = d, E = n;
          } else {
            float next;
            if (kk > 0) {
              // gg is 1 where both shapes are equally near and 0 from kk apart. With a radius of 8
              // and sides at a right angle kk is 9.2, so equal distances are pulled down by 9.2 /
              // 4 = 2.3, which fills the notch, and S drops to about 0.71.
              float gg = std::max(kk - std::fabs(D - d), 0.0f) / kk;
              next = std::min(D, d) - gg * gg * kk / 4;
              S = std::min(S, std::sqrt(1 - gg + gg * gg / 2));
            } else {
              next = std::min(D, d);
            }
            // Later rectangles are compared with the normal of the nearest one so far, so this
            // comes before D is replaced.
            if (d < D) E = n;
            D = next;
          }
        } else {
          // Shapes other than rectangles join by the plain minimum, without a rounded seam.
          D = std::min(D, d);
        }
        continue;
      }
      float d = distance(s, p, false, &df, &n);
      Color color = unpack(s.color);
      uint32_t dir = (s.header >> 4) & 0xF;
      V2 c = {s.position[0], s.position[1]}, h = {f32(s.shape_data[0]), f32(s.shape_data[1])};
      // Where the pixel lies in the shape's box, 0 to 1 from the top left; gradients and texture
      // coordinates both use it.
      V2 t = (p - c + h) / (h * 2);
      if (dir == 4) {
        // In this mode the gradient word holds no colour but two half floats: the edge, relative
        // to the centre, and the width of the fade. Halfway through the fade the alpha is 0.5
        // squared, a quarter.
        V2 fade = halves(s.gradient_color);
        float f = sat((c.x + fade.x - p.x) / fade.y);
        color.a *= f * f;
      } else if (dir == 1) {
        color = mixc(color, unpack(s.gradient_color), sat(t.x));
      } else if (dir == 2 || dir == 3) {
        color = mixc(color, unpack(s.gradient_color), sat(t.y));
      }
      // Comes after the gradient, which is mixed on the encoded values.
      color.r = lin(color.r), color.g = lin(color.g), color.b = lin(color.b);
      // The texture is read just inside the edge; pixels beyond it keep the plain colour.
      if (s.texture_id && d <= -0.0001f) {
        // Corners are stored as 16-bit fractions, 65535 standing for 1.
        V2 tl = u16s(s.texture_uv_tl) * (1 / 65535.0f), br = u16s(s.texture_uv_br) * (1 / 65535.0f);
        V2 uv = tl + (br - tl) * t;
        for (const Ref_Texture& tex : *textures) {
          if (tex.id != s.texture_id) continue;
          Color x = tex.sample(uv);
          // Mode 1 uses the texel as coverage of the shape's colour, and mode 2 shows it as
          // opaque. The others divide by alpha, because their texels are premultiplied and blend()
          // multiplies again; an alpha of 0 gives black instead of a division by zero.
          if (tex.mode == 1) color.a = x.r * color.a;
          else if (tex.mode == 2) color = {x.r, x.g, x.b, 1};
          else color = x.a > 0 ? Color{x.r / x.a, x.g / x.a, x.b / x.a, x.a} : Color{0, 0, 0, x.a};
          // Mode 4 holds encoded colours, and the curve has to be undone after the division by
          // alpha, not before.
          if (tex.mode == 4) color.r = lin(color.r), color.g = lin(color.g), color.b = lin(color.b);
          break;
        }
      }
      blend(color.r, color.g, color.b, color.a * df * sat(0.5f - d));
      if (!in_barrier && A[3] >= 1) break;
    }
    // A noise value that depends on the pixel's position alone, so a repainted tile gets the same
    // dither as before.
    float nd = fract(p.x * 0.7548776865f + p.y * 0.5698403120f), td = 2 * nd - 1;
    // Keeps the shift under one level either way, with small shifts more common than large ones:
    // td = 0.25 gives half a level down.
    float offset = td == 0 ? 0 : (std::max(-1.0f, td / std::sqrt(std::fabs(td))) - sgn(td)) / 255;
    for (int i = 0; i < 3; i++) {
      float x = sat(A[i]);
      float e = x <= 0.0031308f ? x * 12.92f : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f;
      // Values of exactly 0 and 1 get no dither, so black and full channels come back unchanged.
      out[i] = (uint8_t)std::lround(sat(e + (x > 0 && x < 1 ? offset : 0)) * 255);
    }
    out[3] = (uint8_t)std::lround(sat(A[3]) * 255);
  }
};

// ---- on the Vulkan device

void print_line(void*, GFX_Log_Level, const char* area, const char* line) { fprintf(stderr, "[%s] %s\n", area, line); }

// Made once by the suite's setup and used by each test, so a test has to put back whatever it
// changes in it.
GFX_Context* shared_gfx = nullptr;

class UiPainter : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!shared_gfx) shared_gfx = test_vulkan_start({nullptr, print_line});
  }
  void SetUp() override {
    // A skip here still runs TearDown, which is why that one checks g for null.
    if (!gfx_vulkan_device_exists()) GTEST_SKIP() << "no Vulkan device on this machine";
    ASSERT_NE(shared_gfx, nullptr);
    g = shared_gfx;
    // The context outlives the test, so errors are judged by how much the count has grown.
    errors_before = gfx_vulkan_validation_error_count(g);
    ASSERT_TRUE(ui_atlas_init(&atlas, UI_GLYPH_ATLAS_SIZE, UI_GLYPH_ATLAS_BASE_SLOT));
  }
  void TearDown() override {
    if (!g) return;
    // The device may still be using the window and the textures; it has to finish before they are
    // released.
    gfx_vulkan_wait_idle(g);
    g->destroy_swapchain(g, window);
    for (GFX_Texture t : made) g->release_texture(g, t);
    // Checked last, so that mistakes made while releasing are counted as well.
    EXPECT_EQ(gfx_vulkan_validation_error_count(g), errors_before);
  }
  void frame(const UI_Scene& scene, float time = 0, const UI_Font_Table* fonts = nullptr) {
    GFX_Window_Frame w = {window, {0, 0, 0, 1}, scene.bytes.data(), scene.bytes.size()};
    // A copy of the fixture's parameters: settings a test makes there last from frame to frame,
    // while the window list and time are set anew.
    GFX_Render_Parameters p = params;
    p.windows = &w;
    p.window_count = 1;
    p.wall_time = time;
    p.ui_glyph_atlas = &atlas;
    p.ui_fonts = fonts;
    ui_atlas_begin_frame(&atlas);
    g->render(g, &p);
    // Waiting here lets the callers read statistics and pixels of a finished frame.
    gfx_vulkan_wait_idle(g);
  }
  GFX_Vulkan_UI_Stats stats() { return test_ui_stats(g, window); }
  std::vector<uint8_t> capture(int32_t size[2]) { return test_capture_window(g, window, size); }
  GFX_Texture texture(int w, int h, GFX_Pixel_Format format, const std::vector<uint8_t>& texels) {
    GFX_Texture_Desc d = {{w, h, 1}, format, GFX_HAS_SRV, GFX_Texture_Dim::DIM_2D};
    GFX_Texture t = g->create_texture(g, d, texels.data(), (int64_t)texels.size(), "painter test");
    // Remembered so that TearDown releases it.
    made.push_back(t);
    return t;
  }
  // The window painted from `scene` compared with the reference; returns
  // the largest channel difference.
  int compare(const UI_Scene& scene, float time, const UI_Font_Table* fonts, std::vector<Ref_Texture> textures) {
    // Painting comes first because it places the glyphs in the atlas; the conversion below then
    // finds the same cells and produces the same shapes.
    frame(scene, time, fonts);
    int32_t size[2] = {};
    std::vector<uint8_t> got = capture(size);
    GFX_UI_Convert_Inputs in = {};
    in.glyph_atlas = &atlas;  // the cells the painter took
    in.fonts = fonts;
    // Shapes name a texture by the low 16 bits of its handle.
    in.glyph_atlas_id = (uint32_t)g->ui_glyph_atlas_texture & 0xFFFF;
    in.glyph_atlas_size[0] = in.glyph_atlas_size[1] = UI_GLYPH_ATLAS_SIZE;
    std::vector<GFX_Shape_Record> records;
    gfx_ui_convert_commands(scene.bytes.data(), scene.bytes.size(), &in, &records);
    std::vector<GFX_Shape_Command> shapes = to_commands(records);
    // An empty grid, so the reference gets complete lists even when the device painted only a few
    // tiles.
    GFX_UI_Tiles tiles = {};
    gfx_ui_bin_shapes(shapes.data(), (int64_t)shapes.size(), size[0], size[1], time, true, &tiles);
    Reference ref = {&shapes, &textures, time};
    int worst = 0, bad = 0;
    for (int y = 0; y < size[1]; y++) {
      for (int x = 0; x < size[0]; x++) {
        // Lists lie row after row, each GFX_UI_TILE_ENTRIES long. With 16 columns, pixel (40, 20)
        // is in tile (2, 1), list 1 x 16 + 2 = 18.
        const uint16_t* list = &tiles.lists[((size_t)(y / 16) * tiles.tiles_x + x / 16) * GFX_UI_TILE_ENTRIES];
        uint8_t want[4];
        ref.pixel(list, x, y, want);
        const uint8_t* have = &got[((size_t)y * size[0] + x) * 4];
        int diff = 0;
        for (int i = 0; i < 4; i++) diff = std::max(diff, std::abs((int)want[i] - (int)have[i]));
        // At most five pixels are reported in detail, yet all of them count towards the worst
        // difference.
        if (diff > 2 && bad++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " want " << (int)want[0] << " " << (int)want[1] << " "
                        << (int)want[2] << " " << (int)want[3] << " have " << (int)have[0] << " " << (int)have[1]
                        << " " << (int)have[2] << " " << (int)have[3];
        worst = std::max(worst, diff);
      }
    }
    return worst;
  }

  GFX_Context* g = nullptr;
  int64_t errors_before = 0;
  uint64_t window = 77;
  UI_Atlas atlas;
  GFX_Render_Parameters params = {};
  std::vector<GFX_Texture> made;
};

// Adds one of the two records that enclose a group; callers give both the same values, apart from
// begin.
void group(UI_Scene* s, bool begin, UI_Shape_Group_Operation op, float x, float y, float w, float h, UI_Color fill,
           UI_Color frame, float thickness, float range, float spread, float strength) {
  auto& c = s->add<UI_Command_Group>(UI_Command_Tag::group);
  c.begin = begin;
  c.operation = op;
  c.rect.center_position[0] = x + w / 2, c.rect.center_position[1] = y + h / 2;
  c.rect.half_size[0] = w / 2, c.rect.half_size[1] = h / 2;
  c.color = fill, c.frame_color = frame, c.frame_thickness = thickness;
  c.effect_range = range, c.effect_spread = spread, c.effect_strength = strength;
}

// Every shape kind, the group operations, a barrier, gradients and dashes.
UI_Scene shape_scene() {
  UI_Scene s;
  s.rect(0, 0, 256, 192, 0x202830FF);  // background
  auto& r = s.rect(8, 8, 40, 28, 0xE04020FF);
  // Four different radii, so that a mix-up of the corners would show.
  r.rect.roundness[0] = 6, r.rect.roundness[1] = 2, r.rect.roundness[2] = 10, r.rect.roundness[3] = 0;
  auto& framed = s.rect(56, 8, 40, 28, 0x40C0F0FF);
  framed.frame_thickness = 3, framed.render_flags = ui_render_hatched_frame;
  framed.rect.roundness[0] = 4, framed.rect.roundness[1] = 4, framed.rect.roundness[2] = 4, framed.rect.roundness[3] = 4;
  auto& ants = s.rect(104, 8, 40, 28, 0xF0F040FF);
  ants.frame_thickness = 2, ants.render_flags = ui_render_marching_ants;
  auto& gh = s.rect(152, 8, 44, 28, 0xFF0000FF);
  gh.gradient_direction = UI_Gradient_Direction::horizontal, gh.gradient_color = 0x0000FF80;
  auto& gv = s.rect(204, 8, 44, 28, 0x00FF00FF);
  gv.gradient_direction = UI_Gradient_Direction::vertical, gv.gradient_color = 0xFFFFFF00;
  gv.clip_min[0] = 204, gv.clip_min[1] = 8, gv.clip_max[0] = 240, gv.clip_max[1] = 30;  // clipped
  auto& circle = s.add<UI_Command_Circle>(UI_Command_Tag::circle);
  circle.circle.position[0] = 24.3f, circle.circle.position[1] = 62.7f, circle.circle.radius = 13.4f;
  circle.color = 0x80FF80C0;
  auto& line = s.add<UI_Command_Line>(UI_Command_Tag::line);
  line.line.position_a[0] = 44, line.line.position_a[1] = 50, line.line.position_b[0] = 92, line.line.position_b[1] = 76;
  line.line.roundness = 1.5f, line.color = 0xFFFFFFFF, line.render_flags = ui_render_hatched_frame;
  auto& tri = s.add<UI_Command_Triangle>(UI_Command_Tag::triangle);
  tri.triangle.point_a[0] = 100, tri.triangle.point_a[1] = 76, tri.triangle.point_b[0] = 120;
  tri.triangle.point_b[1] = 48, tri.triangle.point_c[0] = 142, tri.triangle.point_c[1] = 74;
  tri.color = 0xFF8000FF;
  auto& ring = s.add<UI_Command_Ring>(UI_Command_Tag::ring);
  // The arc runs from straight up to straight right, a quarter circle of radius 12.
  ring.ring.center[0] = 170, ring.ring.center[1] = 62, ring.ring.offset_a[0] = 0, ring.ring.offset_a[1] = -12;
  ring.ring.offset_b[0] = 12, ring.ring.offset_b[1] = 0, ring.ring.thickness = 2.5f, ring.color = 0xC080FFFF;
  auto& diamond = s.add<UI_Command_Diamond>(UI_Command_Tag::diamond);
  diamond.diamond.center[0] = 220, diamond.diamond.center[1] = 62, diamond.diamond.half_size[0] = 18;
  diamond.diamond.half_size[1] = 11, diamond.color = 0x40FFC0FF;
  // A painted group of two rounded rectangles with a frame; written end
  // first, as the toolkit writes pairs.
  group(&s, false, UI_Shape_Group_Operation::paint, 8, 88, 80, 40, 0x3060F0FF, 0xFFFFFFFF, 2, 0, 0, 0);
  auto& a = s.rect(8, 88, 50, 40, 0);
  a.rect.roundness[0] = 8, a.rect.roundness[1] = 8, a.rect.roundness[2] = 8, a.rect.roundness[3] = 8;
  auto& b = s.rect(40, 96, 48, 24, 0);
  b.rect.roundness[0] = 8, b.rect.roundness[1] = 8, b.rect.roundness[2] = 8, b.rect.roundness[3] = 8;
  // Added last, the begin record is the topmost, and a list read from the top meets it before the
  // rectangles and the end record after them.
  group(&s, true, UI_Shape_Group_Operation::paint, 8, 88, 80, 40, 0x3060F0FF, 0xFFFFFFFF, 2, 0, 0, 0);
  // glow, shadow and inner glow around one rectangle each
  const UI_Shape_Group_Operation ops[3] = {UI_Shape_Group_Operation::glow, UI_Shape_Group_Operation::shadow,
                                           UI_Shape_Group_Operation::inner_glow};
  for (int i = 0; i < 3; i++) {
    float x = 104 + 50.0f * i;
    // The group's box leaves 10 pixels round the 24-pixel rectangle, as much as the effect's
    // range, so the effect is not cut off.
    group(&s, false, ops[i], x - 10, 86, 44, 44, 0xFFC040FF, 0, 0, 10, 2, 0.9f);
    s.rect(x, 96, 24, 24, 0).rect.roundness[0] = 3;
    group(&s, true, ops[i], x - 10, 86, 44, 44, 0xFFC040FF, 0, 0, 10, 2, 0.9f);
  }
  // an alpha barrier: two overlapping opaque shapes shown at half opacity
  auto& end_record = s.add<UI_Command_Alpha_Barrier>(UI_Command_Tag::alpha_barrier);
  end_record.rect.center_position[0] = 40, end_record.rect.center_position[1] = 160;
  end_record.rect.half_size[0] = 32, end_record.rect.half_size[1] = 24;
  // A copy, because the rectangles added next may move the buffer and leave end_record pointing at
  // old memory.
  UI_Command_Alpha_Barrier end = end_record;
  s.rect(10, 140, 40, 30, 0xFF0000FF);
  s.rect(30, 150, 40, 30, 0x0000FFFF);
  auto& begin = s.add<UI_Command_Alpha_Barrier>(UI_Command_Tag::alpha_barrier);
  // Takes over the whole end record, box included; the next line changes what sets a begin apart.
  begin = end;
  begin.begin = true, begin.opacity = 0.5f;
  return s;
}

TEST_F(UiPainter, EveryShapeKindMatchesTheReference) {
  gfx_vulkan_create_offscreen_window(g, window, 256, 192);
  EXPECT_LE(compare(shape_scene(), 0.3f, nullptr, {}), 2);
  // the same scene later: only the marching ants moved
  GFX_Vulkan_UI_Stats before = stats();
  EXPECT_LE(compare(shape_scene(), 0.55f, nullptr, {}), 2);
  GFX_Vulkan_UI_Stats after = stats();
  EXPECT_EQ(after.paints, before.paints + 1);
  // From 104 to 144 it touches columns 6 to 9, its right edge lying on the border of column 9, and
  // from 8 to 36 rows 0 to 2.
  EXPECT_EQ(after.tiles_dispatched, 4 * 3);  // the tiles under the 40 x 28 rectangle at (104, 8)
}

// An opaque colour over nothing comes back as itself, up to the dither's
// one level, dark tones included, and 0 and 255 exactly: one column per
// value, greys in the top half, below them each channel carrying the values
// in a different order.
TEST_F(UiPainter, OpaqueColoursComeBackWithinOneLevel) {
  gfx_vulkan_create_offscreen_window(g, window, 256, 8);
  auto channels = [](int v, int y) {
    // 167 is odd, so v x 167 + 13 modulo 256 takes each value once over the 256 columns; v = 1
    // gives 180.
    return y < 4 ? std::array<int, 3>{v, v, v} : std::array<int, 3>{v, 255 - v, (v * 167 + 13) & 0xFF};
  };
  UI_Scene s;
  for (int y : {0, 4})
    for (int v = 0; v < 256; v++) {
      std::array<int, 3> c = channels(v, y);
      // Alpha is 255, so nothing shows through and what comes back is the colour itself after
      // going to linear light and back.
      s.rect((float)v, (float)y, 1, 4, (uint32_t)c[0] << 24 | (uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | 0xFF);
    }
  frame(s);
  int32_t size[2] = {};
  std::vector<uint8_t> got = capture(size);
  ASSERT_EQ(size[0], 256);
  ASSERT_EQ(size[1], 8);
  int bad = 0;
  for (int y = 0; y < size[1]; y++) {
    for (int v = 0; v < 256; v++) {
      std::array<int, 3> c = channels(v, y);
      const uint8_t* have = &got[((size_t)y * size[0] + v) * 4];
      bool near = have[3] == 255;
      // The dither may move a channel by one level, but leaves 0 and 255 alone, so those must
      // match exactly.
      for (int i = 0; i < 3; i++) near = near && std::abs(have[i] - c[i]) <= (c[i] == 0 || c[i] == 255 ? 0 : 1);
      if (!near && bad++ < 8)
        ADD_FAILURE() << "pixel " << v << "," << y << " want " << c[0] << " " << c[1] << " " << c[2]
                      << " 255 have " << (int)have[0] << " " << (int)have[1] << " " << (int)have[2] << " "
                      << (int)have[3];
    }
  }
  EXPECT_EQ(bad, 0);
}

// Frames of a few kinds are painted by a kernel made for just those kinds;
// switching between such frames keeps every one exact.
TEST_F(UiPainter, FramesOfFewKindsMatchTheReference) {
  gfx_vulkan_create_offscreen_window(g, window, 128, 96);
  auto plain = [] {
    UI_Scene s;
    s.rect(0, 0, 128, 96, 0x202830FF);
    s.rect(10, 10, 60, 30, 0xE04020FF).rect.roundness[0] = 6;
    return s;
  };
  auto curves = [] {
    UI_Scene s;
    auto& circle = s.add<UI_Command_Circle>(UI_Command_Tag::circle);
    circle.circle.position[0] = 30.3f, circle.circle.position[1] = 40.7f, circle.circle.radius = 20.4f;
    circle.color = 0x80FF80C0;
    auto& line = s.add<UI_Command_Line>(UI_Command_Tag::line);
    line.line.position_a[0] = 10, line.line.position_a[1] = 80, line.line.position_b[0] = 120;
    line.line.position_b[1] = 20, line.line.roundness = 2, line.color = 0xFFFFFFFF;
    return s;
  };
  auto dashed_group = [] {
    UI_Scene s;
    group(&s, false, UI_Shape_Group_Operation::paint, 8, 8, 100, 60, 0x3060F0FF, 0xFFFFFFFF, 2, 0, 0, 0);
    s.rect(8, 8, 60, 60, 0).rect.roundness[0] = 8;
    s.rect(50, 20, 58, 30, 0).rect.roundness[0] = 8;
    group(&s, true, UI_Shape_Group_Operation::paint, 8, 8, 100, 60, 0x3060F0FF, 0xFFFFFFFF, 2, 0, 0, 0);
    auto& ants = s.rect(20, 70, 80, 20, 0xF0F040FF);
    ants.frame_thickness = 2, ants.render_flags = ui_render_marching_ants;
    return s;
  };
  // Kinds alternate, and plain and curves return after other frames, so the kernel is changed and
  // changed back. The full scene is larger than this window and is cut at its borders.
  const UI_Scene scenes[] = {plain(), curves(), dashed_group(), plain(), shape_scene(), curves()};
  for (const UI_Scene& scene : scenes) {
    SCOPED_TRACE(&scene - scenes);
    EXPECT_LE(compare(scene, 0.25f, nullptr, {}), 2);
  }
}

TEST_F(UiPainter, TextureModesAndGlyphsMatchTheReference) {
  // DejaVu Sans for a glyph, a picture for colour mode (the composition), the
  // same picture as a player's encoded one, and the thumbnail atlas
  std::vector<uint8_t> bytes;
  if (FILE* f = fopen("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb")) {
    uint8_t chunk[65536];
    // fread returns 0 at the end of the file, which ends the loop; a short last chunk is added by
    // its true length.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
  }
  Font font = {};
  // The test is skipped before a window or texture is made, so nothing is left to undo.
  if (bytes.empty() || !font_load_from_memory(&font, bytes.data(), bytes.size(), 0)) GTEST_SKIP() << "no DejaVu Sans";
  UI_Font_Table fonts;
  ui_font_table_init(&fonts, nullptr);
  ui_font_add(&fonts, font);
  gfx_vulkan_create_offscreen_window(g, window, 128, 64);

  const int tw = 16, th = 16;
  std::vector<uint8_t> picture((size_t)tw * th * 4);
  for (int y = 0; y < th; y++)
    for (int x = 0; x < tw; x++) {
      uint8_t* t = &picture[((size_t)y * tw + x) * 4];
      // Alpha runs from 128 to 248 across the picture, so a wrong order of dividing and decoding
      // shows up in the colours.
      uint8_t a = (uint8_t)(128 + 8 * x);
      t[0] = (uint8_t)(x * 16 * a / 255), t[1] = (uint8_t)(y * 16 * a / 255), t[2] = 0, t[3] = a;  // premultiplied
    }
  // Three textures with the same texels: differences between their rectangles come from the mode
  // alone.
  GFX_Texture color = texture(tw, th, GFX_Pixel_Format::RGBA8_UNORM, picture);
  GFX_Texture encoded = texture(tw, th, GFX_Pixel_Format::RGBA8_UNORM, picture);
  GFX_Texture thumbs = texture(tw, th, GFX_Pixel_Format::RGBA8_UNORM, picture);
  params.composition_target = color;
  params.ui_composition_texture_id = (uint32_t)color & 0xFFFF;
  params.ui_textures[0] = encoded;
  // The thumbnail atlas belongs to the shared context and is put back at the end of the test.
  GFX_Texture old_thumbs = g->ui_thumbnail_atlas_texture;
  g->ui_thumbnail_atlas_texture = thumbs;

  UI_Scene s;
  s.rect(0, 0, 128, 64, 0x000000FF);
  s.rect(4, 4, 16, 16, 0xFFFFFFFF).texture_id = (int32_t)color;
  auto& t2 = s.rect(24, 4, 16, 16, 0xFFFFFFFF);
  t2.texture_id = (int32_t)thumbs;
  t2.uv_max[0] = t2.uv_max[1] = 1;
  ((UI_Command_Rect*)(s.bytes.data() + UI_COMMAND_SIZES[1]))->uv_max[0] = 1;
  ((UI_Command_Rect*)(s.bytes.data() + UI_COMMAND_SIZES[1]))->uv_max[1] = 1;
  auto& t3 = s.rect(4, 24, 16, 16, 0xFFFFFFFF);
  t3.texture_id = (int32_t)encoded;
  t3.uv_max[0] = t3.uv_max[1] = 1;
  ASSERT_TRUE(s.glyph(font, 0, stbtt_FindGlyphIndex(&font.info, 'A'), 32, 48, 8, 0xFFE0C0FF));
  // The glyph was added last, so its command is the final piece of the buffer.
  auto& gc = *(UI_Command_Glyph*)(s.bytes.data() + s.bytes.size() - sizeof(UI_Command_Glyph));
  gc.fade_edge = 48 + (float)gc.size_in_texels[0];  // fades out over its right half
  gc.fade_width = (float)gc.size_in_texels[0] / 2;
  gc.clip_max[0] = 128, gc.clip_max[1] = 64;

  frame(s, 0, &fonts);  // rasterises the glyph's cell
  std::vector<Ref_Texture> refs(4);
  // The second field is the mode pixel() acts on: 0 for the composition, 2 for thumbnails, 1 for
  // glyphs and 4 for the encoded picture.
  refs[0] = {(uint32_t)color & 0xFFFF, 0, tw, th, 4, picture};
  refs[1] = {(uint32_t)thumbs & 0xFFFF, 2, tw, th, 4, picture};
  refs[2] = {(uint32_t)g->ui_glyph_atlas_texture & 0xFFFF, 1, 2048, 2048, 1, {}};
  refs[3] = {(uint32_t)encoded & 0xFFFF, 4, tw, th, 4, picture};
  refs[2].texels.resize((size_t)2048 * 2048);
  // Reads the atlas as the device has it, so the reference samples the same coverage; this has to
  // come after the frame that drew the glyph.
  ASSERT_TRUE(gfx_vulkan_read_texture(g, g->ui_glyph_atlas_texture, 0, refs[2].texels.data(),
                                      (int64_t)refs[2].texels.size()));
  // An empty atlas would make both sides agree on nothing, so some dark ink is demanded first.
  int ink = 0;
  for (uint8_t v : refs[2].texels) ink += v > 128;
  EXPECT_GT(ink, 50);  // the glyph is in the atlas
  // A new cache image makes the compared frame paint every tile.
  gfx_vulkan_create_offscreen_window(g, window, 128, 65);
  EXPECT_LE(compare(s, 0, &fonts, refs), 2);
  g->ui_thumbnail_atlas_texture = old_thumbs;
  params.composition_target = GFX_TEXTURE_NONE;
  params.ui_composition_texture_id = 0;
  params.ui_textures[0] = GFX_TEXTURE_NONE;
  ui_font_table_fini(&fonts);
}

TEST_F(UiPainter, UnchangedFramesPaintNothingAndChangesOnlyTheirTiles) {
  gfx_vulkan_create_offscreen_window(g, window, 200, 100);
  UI_Scene s;
  s.rect(0, 0, 200, 100, 0x101010FF);
  s.rect(20, 20, 10, 10, 0xFF0000FF);   // tile (1, 1)
  s.rect(100, 50, 40, 20, 0x00FF00FF);  // tiles (6..8, 3..4)
  frame(s);
  GFX_Vulkan_UI_Stats first = stats();
  EXPECT_EQ(first.paints, 1);
  // Partial tiles included, 200 pixels need 13 columns and 100 need 7 rows.
  EXPECT_EQ(first.tiles_dispatched, 13 * 7);
  EXPECT_EQ(first.shapes, 3);
  GFX_Timings timings = g->get_timings(g, {});
  if (timings.total > 0) {  // the device takes timestamps
    ASSERT_GE(timings.region_count, 1);
    EXPECT_STREQ(timings.regions[0].name, "UI Paint + Output (Tile Stage)");
    EXPECT_GT(timings.regions[0].time, 0);
  }
  // The list of regions is the caller's to free, here with the default allocator.
  gfx_default_allocator.free(nullptr, timings.regions);

  frame(s);  // identical: nothing taken, nothing dispatched
  GFX_Vulkan_UI_Stats second = stats();
  EXPECT_EQ(second.paints, 1);
  // An unchanged frame does not even acquire an image.
  EXPECT_EQ(second.acquires, first.acquires);
  EXPECT_EQ(second.tiles_dispatched_total, first.tiles_dispatched_total);

  ((UI_Command_Rect*)(s.bytes.data() + UI_COMMAND_SIZES[1]))->color = 0x0000FFFF;  // one button changes
  frame(s);
  GFX_Vulkan_UI_Stats third = stats();
  EXPECT_EQ(third.paints, 2);
  // The rectangle from 20 to 30 lies wholly in tile (1, 1), and its colour is all that changed.
  EXPECT_EQ(third.tiles_dispatched, 1);
  int32_t size[2];
  std::vector<uint8_t> px = capture(size);
  // Pixel (25, 25) is in the middle of the changed rectangle, away from its soft edges.
  const uint8_t* blue = &px[((size_t)25 * size[0] + 25) * 4];
  EXPECT_EQ(blue[0], 0);
  EXPECT_GE(blue[2], 253);
  const uint8_t* green = &px[((size_t)60 * size[0] + 120) * 4];
  EXPECT_GE(green[1], 253);

  // a revealed window repaints everything; a resize makes a new cache
  params.revealed_window = window;
  frame(s);
  // Left set, it would go on asking for full repaints and spoil the counts below.
  params.revealed_window = 0;
  EXPECT_EQ(stats().tiles_dispatched, 13 * 7);
  gfx_vulkan_create_offscreen_window(g, window, 801, 600);
  frame(s);
  // 801 pixels need 51 columns and 600 need 38 rows.
  EXPECT_EQ(stats().tiles_dispatched, 51 * 38);
  frame(s);
  // Two paints before, one for the reveal and one for the new size; the last, identical frame adds
  // none. The count carries on across the resize.
  EXPECT_EQ(stats().paints, 4);
}

TEST_F(UiPainter, AnimatedShapesPaintEveryFrameAndDeepShapesAreCut) {
  gfx_vulkan_create_offscreen_window(g, window, 64, 32);
  UI_Scene s;
  s.rect(0, 0, 64, 32, 0x000000FF);
  // With the background that makes 141 shapes in the first tile, more than the 127 a list holds.
  // The lowest ones drop out, the background among them, and the device has to cut at the same
  // place as the reference.
  for (int i = 0; i < 140; i++) s.rect(2, 2, 12, 12, 0xFFFFFF08);  // faint: each shows through the next
  auto& ants = s.rect(34, 4, 20, 20, 0xFFFF00FF);
  ants.frame_thickness = 2, ants.render_flags = ui_render_marching_ants;
  EXPECT_LE(compare(s, 0.1f, nullptr, {}), 2);
  int64_t paints = stats().paints;
  frame(s, 0.2f);
  frame(s, 0.3f);
  // The commands are the same and only the time differs, which is enough for the moving dashes.
  EXPECT_EQ(stats().paints, paints + 2);
  // The rectangle from (34, 4) to (54, 24) touches columns 2 and 3 in rows 0 and 1.
  EXPECT_EQ(stats().tiles_dispatched, 4);  // the animated rectangle's tiles only
}


// A glyph built by the widgets, painted: the reset arrow in a 64-pixel
// square paints its colour inside the square and nothing outside it; its arc
// leaves the gap on the left at angle 0.
TEST_F(UiPainter, ResetArrowPaintsOnlyInsideItsSquare) {
  constexpr UI_Color ARROW = 0x33CC66FF;
  constexpr int SIZE = 128, AT = 32, SIDE = 64;
  UI_Harness h;
  h.add_window(1, 1, SIZE, SIZE);
  UI_Widgets w{};
  ASSERT_TRUE(ui_widgets_init(&w, &h.ui, ui_widget_theme_make(ui_test_palette())));
  for (int i = 0; i < 2; i++) {  // the first frame makes the window
    h.frame([&] {
      h.push(1);
      UI_Block_Layout l = ui_test_layout(ui_test_px(SIDE), ui_test_px(SIDE));
      l.position[0] = l.position[1] = {UI_Position_Type::pixel_offset, AT, false};
      ui_test_block(&h.ui, 9, l, [&] { ui_draw_reset_arrow(&w, ARROW, SIDE, 0); });
      ui_window_pop(&h.ui);
    });
  }
  UI_Scene scene;
  // Copies the commands out of the toolkit, each by its own size, into the flat buffer the painter
  // reads. It is done before the widgets are torn down.
  for (const UI_Command* c : ui_test_commands(h.ui, ui_window_find(&h.ui, 1))) {
    const uint8_t* bytes = (const uint8_t*)c;
    scene.bytes.insert(scene.bytes.end(), bytes, bytes + c->size);
  }
  ui_widgets_fini(&w);
  ASSERT_FALSE(scene.bytes.empty());

  gfx_vulkan_create_offscreen_window(g, window, SIZE, SIZE);
  EXPECT_LE(compare(scene, 0, nullptr, {}), 2);
  int32_t size[2] = {};
  std::vector<uint8_t> got = capture(size);
  ASSERT_EQ(size[0], SIZE);
  ASSERT_EQ(size[1], SIZE);
  auto px = [&](int x, int y) { return &got[((size_t)y * SIZE + x) * 4]; };
  // The corner is well outside the square, which starts at 32, so it serves as the measure of an
  // untouched pixel.
  const uint8_t* background = px(0, 0);
  EXPECT_LT(background[1], 0x40);  // the cleared window, not the arrow
  int solid = 0, outside = 0;
  for (int y = 0; y < SIZE; y++) {
    for (int x = 0; x < SIZE; x++) {
      const uint8_t* p = px(x, y);
      bool inside = x >= AT && x < AT + SIDE && y >= AT && y < AT + SIDE;
      bool as_background = true;  // up to the dither's level or two
      for (int i = 0; i < 4; i++) as_background = as_background && std::abs(p[i] - background[i]) <= 2;
      if (!inside && !as_background && outside++ < 5)
        ADD_FAILURE() << "painted outside the square at " << x << "," << y;
      // Counts pixels of the full arrow colour; half-covered ones at the edges do not match and
      // are left out.
      if (inside && std::abs(p[0] - 0x33) <= 2 && std::abs(p[1] - 0xCC) <= 2 && std::abs(p[2] - 0x66) <= 2) solid++;
    }
  }
  EXPECT_GE(solid, 20);  // the head at least
  // The arc, radius 16 round the square's centre: through the right, not
  // through the left.
  auto greenest = [&](int cx, int cy) {
    // Takes the strongest green of a 5 x 5 patch, so the thin arc is found even if it passes a
    // pixel or two beside the point.
    int best = 0;
    for (int y = cy - 2; y <= cy + 2; y++)
      for (int x = cx - 2; x <= cx + 2; x++) best = std::max(best, (int)px(x, y)[1]);
    return best;
  };
  // 32 + 64 / 2 = 64, so the points tried lie at (80, 64), (64, 48) and (48, 64).
  int centre = AT + SIDE / 2;
  EXPECT_GT(greenest(centre + 16, centre), background[1] + 0x40);
  EXPECT_GT(greenest(centre, centre - 16), background[1] + 0x40);
  // The gap may differ from the background by the dither alone.
  EXPECT_LE(greenest(centre - 16, centre), background[1] + 2);
}

}  // namespace
