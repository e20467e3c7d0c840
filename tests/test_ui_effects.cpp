// UI effects: effect shapes cut into atlas blocks on the processor, and the
// effect kernels on the Vulkan device (lavapipe in CI) against a C++
// reference, seen through the painter in an offscreen window.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "src/dynamic/graphics/gpu_data.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/ui_effects.h"
#include "src/dynamic/graphics/ui_paint.h"
#include "src/dynamic/graphics/vulkan.h"
#include "lib/container/half.h"
#include "tests/ui_scene.h"
#include "tests/vulkan_device.h"

namespace {

// A command laid right after this one in an 8-byte aligned buffer is then aligned as well, which
// its pointer and 64-bit fields need.
static_assert(sizeof(UI_Command_Custom_Shader) % 8 == 0);

int32_t bits(float f) { return std::bit_cast<int32_t>(f); }

// Turns a top-left corner and size into the centre and half size a command holds: x 100 and w 1000
// become centre 600 and half size 500. The returned reference points into the scene's byte buffer,
// so finish with it before adding the next command, which may move that buffer.
UI_Command_Custom_Shader& effect(UI_Scene* s, int kind, float x, float y, float w, float h, UI_Color color) {
  auto& c = s->add<UI_Command_Custom_Shader>(UI_Command_Tag::custom_shader);
  c.shader_id = kind;
  c.rect.center_position[0] = x + w / 2, c.rect.center_position[1] = y + h / 2;
  c.rect.half_size[0] = w / 2, c.rect.half_size[1] = h / 2;
  c.color = color;
  return c;
}

// Converts without inputs, so there is no gain list to append to. The result is one unsplit record
// per shape: gfx_ui_effects_prepare takes it as input, and the reference evaluates it directly.
std::vector<GFX_Shape_Record> records_of(const UI_Scene& s) {
  std::vector<GFX_Shape_Record> out;
  gfx_ui_convert_commands(s.bytes.data(), s.bytes.size(), nullptr, &out);
  return out;
}

// ---- processor side

struct Frame_Counts {
  // samples counts the records left after prepare, plain shapes included. Slots are 32 x 32
  // texels, so a 128 x 128 cell counts as 16.
  int64_t samples, blocks_rendered, tiles, unplaced, used_slots;
};

// Plays one whole frame on the processor: begin lets go of cells the frame before did not use,
// prepare rewrites the records in place, commit makes the new blocks known to later frames. The
// record count therefore has to be read after prepare. waveform_id is part of what identifies a
// waveform block.
Frame_Counts run(GFX_UI_Effects* fx, const UI_Scene& s, int32_t w = 1280, int32_t h = 720, uint32_t waveform_id = 0) {
  gfx_ui_effects_begin_frame(fx);
  std::vector<GFX_Shape_Record> records = records_of(s);
  GFX_UI_Effect_Work work;
  GFX_UI_Effects_Result r = gfx_ui_effects_prepare(fx, &records, w, h, {waveform_id, 0}, &work);
  EXPECT_TRUE(r.ok);
  gfx_ui_effects_commit(fx, &work);
  return {(int64_t)records.size(), work.blocks_rendered, (int64_t)work.tiles.size(), work.blocks_unplaced,
          ui_atlas_used_slots(&fx->allocator)};
}

TEST(UiEffectBlocks, BlocksCellsAndRepaints) {
  UI_Scene wave;
  // Blocks are at most 128 pixels wide, so 1,002 pixels make seven full blocks and one of 106. In
  // 8 x 8 tiles that is 7 * 16 * 8 = 896 plus 14 * 8 = 112, together 1,008.
  effect(&wave, 1, 100, 50, 1000, 60, 0xFFFFFFFF);  // whole pixels: 1,002 x 62 with the margin
  UI_Scene one_pixel, small;
  auto& o = effect(&one_pixel, 3, 10, 10, 20, 20, 0xFF0000FF);
  // The clip leaves the single pixel from 12 to 13 on both axes, although the shape itself is 20 x
  // 20.
  o.clip_min[0] = o.clip_min[1] = 12, o.clip_max[0] = o.clip_max[1] = 13;
  auto& c = effect(&small, 4, 10, 10, 40, 40, 0xFF0000FF);
  // 33 pixels need 5 tiles across and 10 need 2 down, hence 10 tiles. One pixel more than a
  // 32-texel slot already forces the next square, 64 x 64, which is 4 slots.
  c.clip_min[0] = 12, c.clip_min[1] = 12, c.clip_max[0] = 45, c.clip_max[1] = 22;  // 33 x 10

  struct Case {
    const char* name;
    const UI_Scene* scene;
    Frame_Counts first, second;
  } cases[] = {
      {"1,000 x 60 waveform: 8 blocks, 1,008 tiles, then nothing", &wave, {8, 8, 1008, 0, 128}, {8, 0, 0, 0, 128}},
      {"1 x 1 block takes one slot", &one_pixel, {1, 1, 1, 0, 1}, {1, 0, 0, 0, 1}},
      {"33 x 10 block takes a 64 x 64 square", &small, {1, 1, 10, 0, 4}, {1, 0, 0, 0, 4}},
  };
  for (const Case& k : cases) {
    // A new atlas for each case, so that used_slots counts the cells of this case alone.
    GFX_UI_Effects fx;
    ASSERT_TRUE(gfx_ui_effects_init(&fx, 8192));
    // The declarators are initialised in order, so b is the second frame. It has to find every
    // block in the atlas and render none.
    Frame_Counts a = run(&fx, *k.scene), b = run(&fx, *k.scene);
    EXPECT_EQ(std::vector<int64_t>({a.samples, a.blocks_rendered, a.tiles, a.unplaced, a.used_slots}),
              std::vector<int64_t>({k.first.samples, k.first.blocks_rendered, k.first.tiles, k.first.unplaced,
                                    k.first.used_slots}))
        << k.name;
    EXPECT_EQ(std::vector<int64_t>({b.samples, b.blocks_rendered, b.tiles, b.unplaced, b.used_slots}),
              std::vector<int64_t>({k.second.samples, k.second.blocks_rendered, k.second.tiles, k.second.unplaced,
                                    k.second.used_slots}))
        << k.name;
  }
}

// Follows single records through prepare: one plain shape, eight waveform blocks, one textured
// shape and one noise block, at indices 0, 1 to 8, 9 and 10. Then it checks how gains are gathered
// and how an unknown kind is refused.
TEST(UiEffectBlocks, SamplesOfTheAtlas) {
  UI_Scene s;
  s.rect(0, 0, 10, 10, 0x112233FF);
  effect(&s, 1, 100, 50, 1000, 60, 0xFFFFFFFF).shader_data[0] = 7;
  auto& textured = s.add<UI_Command_Rect>(UI_Command_Tag::rect);  // a texture wins over the effect kind
  textured.shader_id = 3, textured.texture_id = 5;
  textured.rect.half_size[0] = textured.rect.half_size[1] = 4;
  effect(&s, 6, 0, 0, 20, 20, 0xFFFFFFFF);
  GFX_UI_Effects fx;
  ASSERT_TRUE(gfx_ui_effects_init(&fx, 4096));
  std::vector<GFX_Shape_Record> records = records_of(s);
  GFX_UI_Effect_Work work;
  ASSERT_TRUE(gfx_ui_effects_prepare(&fx, &records, 1280, 720, {3, 0}, &work).ok);
  ASSERT_EQ(records.size(), 1u + 8u + 1u + 1u);
  EXPECT_EQ(records[0].color, 0x112233FFu);  // plain shapes pass through in order
  const GFX_Shape_Record& first = records[1];
  EXPECT_EQ(first.texture_id, GFX_UI_EFFECT_ATLAS_ID);
  EXPECT_EQ(first.image_flags, 2u);
  // The sample no longer carries an effect kind, so it paints as an ordinary textured shape. The
  // parameters of the effect travel in the job's copy of the shape, checked below.
  EXPECT_EQ(first.header[3], 0);
  EXPECT_EQ(first.payload[0], 0u);
  // Clips pack x in the low and y in the high 16 bits. The margin moves 100,50 out to 99,49; one
  // block further is 99 + 128 = 227, and the full height ends at 49 + 62 = 111.
  EXPECT_EQ(first.clip_min, 99u | 49u << 16);
  EXPECT_EQ(first.clip_max, 227u | 111u << 16);
  EXPECT_EQ(work.jobs[0].content_revision, 3u);
  EXPECT_EQ(work.jobs[0].shape.payload[0], 7u);
  // The last block takes what seven full ones leave: 1,002 - 7 * 128 = 106.
  EXPECT_EQ(work.jobs[7].size[0], 106u);
  // the cell's corners in 16 bits of the atlas side
  uint32_t x = work.jobs[1].atlas_origin[0], y = work.jobs[1].atlas_origin[1];
  // The full 16-bit range spans the atlas side, so texel 128 of 4,096 is stored as 2,047.97
  // rounded to 2,048.
  EXPECT_EQ(records[2].texture_uv_tl, (uint32_t)std::lround(x * 65535.0 / 4096) |
                                          (uint32_t)std::lround(y * 65535.0 / 4096) << 16);
  EXPECT_EQ(records[9].texture_id, 5u);
  EXPECT_EQ(records[9].header[3], 3);
  EXPECT_EQ(records[10].image_flags, 3u);  // noise multiplies what is below it

  // Waveform gains go to the window's sample list; the shape points into it.
  UI_Scene gained;
  const float gains_a[3] = {1, 0.5f, 2}, gains_b[2] = {0.25f, 4};
  effect(&gained, 1, 0, 0, 100, 20, 0xFFFFFFFF).shader_samples = gains_a;
  auto& second = effect(&gained, 1, 0, 30, 100, 20, 0xFFFFFFFF);
  second.shader_samples = gains_b, second.shader_sample_count = 2;
  ((UI_Command_Custom_Shader*)gained.bytes.data())->shader_sample_count = 3;
  // The list starts with a value of another shape, which shows that gains are appended and that
  // the start indices count from the front of the whole list.
  std::vector<float> samples = {9};
  GFX_UI_Convert_Inputs in = {};
  in.samples = &samples;
  std::vector<GFX_Shape_Record> with_gains;
  gfx_ui_convert_commands(gained.bytes.data(), gained.bytes.size(), &in, &with_gains);
  ASSERT_EQ(with_gains.size(), 2u);
  EXPECT_EQ(samples, std::vector<float>({9, 1, 0.5f, 2, 0.25f, 4}));
  // For a waveform the texture coordinates are free to hold the gain list: the count in the low 16
  // bits of texture_uv_tl, the index of the first gain in texture_uv_br. The first shape has 3
  // gains from index 1, so the second starts at 4.
  EXPECT_EQ(with_gains[0].texture_uv_tl, 3u);
  EXPECT_EQ(with_gains[0].texture_uv_br, 1u);
  EXPECT_EQ(with_gains[1].texture_uv_br, 4u);
  EXPECT_NE(with_gains[0].gradient_color, with_gains[1].gradient_color);  // other gains, other keys

  // An unknown kind stops the window; nothing is taken.
  UI_Scene bad;
  // The kinds run from 1 to 6, so 7 is the first one without a kernel.
  effect(&bad, 7, 0, 0, 10, 10, 0xFFFFFFFF);
  std::vector<GFX_Shape_Record> bad_records = records_of(bad);
  GFX_UI_Effects_Result r = gfx_ui_effects_prepare(&fx, &bad_records, 1280, 720, {}, &work);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.unknown_kind, 7u);
}

// Cells outlive the frame that last used them by one frame, so a changed picture briefly holds old
// and new cells together. The same sequence also covers shapes with nothing to show and an atlas
// too small for its window.
TEST(UiEffectBlocks, EvictionContentChangesAndAFullAtlas) {
  UI_Scene wave, empty, degenerate;
  effect(&wave, 1, 100, 50, 1000, 60, 0xFFFFFFFF);
  // A shape without width and one past the right edge at 1,280 cover no pixel, so prepare must
  // drop their records instead of making empty blocks.
  effect(&degenerate, 3, 10, 10, 0, 10, 0xFFFFFFFF);
  effect(&degenerate, 3, 2000, 10, 10, 10, 0xFFFFFFFF);  // off the window
  GFX_UI_Effects fx;
  ASSERT_TRUE(gfx_ui_effects_init(&fx, 8192));
  EXPECT_EQ(run(&fx, wave).blocks_rendered, 8);
  EXPECT_EQ(run(&fx, empty).used_slots, 128);  // kept until a frame starts after the hidden one
  EXPECT_EQ(run(&fx, empty).used_slots, 0);
  EXPECT_TRUE(fx.entries.empty());
  EXPECT_EQ(run(&fx, wave).blocks_rendered, 8);  // drawn again when it comes back
  // The cells of content 0 were used in the previous frame and are still held while this one
  // renders eight more. They go when the next frame begins, which is why the following check is
  // back at 128 slots.
  EXPECT_EQ(run(&fx, wave, 1280, 720, 1).blocks_rendered, 8);  // new waveform content: new keys
  EXPECT_EQ(run(&fx, wave, 1280, 720, 1).used_slots, 128);  // the old cells went
  EXPECT_EQ(run(&fx, degenerate).samples, 0);

  // 4 blocks of 128 x 128 fit a 256 x 256 atlas: the rest draw nothing,
  // frame after frame, while the window goes on.
  ASSERT_TRUE(gfx_ui_effects_init(&fx, 256));
  // Eight blocks compete for four cells. In the second frame the four placed ones are reused, so
  // nothing is rendered, while the other four are counted as unplaced again and yield no record.
  Frame_Counts a = run(&fx, wave), b = run(&fx, wave);
  EXPECT_EQ(std::vector<int64_t>({a.samples, a.blocks_rendered, a.unplaced}), std::vector<int64_t>({4, 4, 4}));
  EXPECT_EQ(std::vector<int64_t>({b.samples, b.blocks_rendered, b.unplaced}), std::vector<int64_t>({4, 0, 4}));
}

// ---- the reference of the effect kernels

struct V2 {
  float x, y;
};
float sat(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Uses floor and not truncation, so negative input wraps upwards: -0.25 gives 0.75. Repeating
// patterns to the left of their origin depend on it.
float fract(float v) { return v - std::floor(v); }
// sRGB to linear for one channel. Alpha is stored linear and must not go through here.
float lin(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }
// Holds either straight or premultiplied colour, depending on the function: over works with
// premultiplied layers, while straight and the effects it calls return straight colour.
struct RGBA {
  float r, g, b, a;
};
// Puts a straight colour of coverage a over a premultiplied one; the result is premultiplied.
// White at 0.5 over nothing gives 0.5 in all four channels, so a caller that wants straight colour
// divides by alpha at the end.
RGBA over(float r, float g, float b, float a, RGBA below) {
  return {r * a + below.r * (1 - a), g * a + below.g * (1 - a), b * a + below.b * (1 - a), a + below.a * (1 - a)};
}

// Computes the expected colour from the shape record and the pixel centre alone, with no blocks or
// tiles, so a seam or a misplaced cell on the device shows up as a difference. The pointers are
// borrowed and must outlive it. Waveform and strip may be null and then draw transparent; the
// noise may be null only while no noise shape is evaluated.
struct Effect_Reference {
  const std::vector<uint8_t>* noise;  // red channel, noise_side squared
  int noise_side;
  // what the device's data buffers and the window's gain list hold
  const std::vector<GFX_Waveform_Frame>* waveform = nullptr;
  const std::vector<uint32_t>* strip = nullptr;
  const std::vector<float>* gains = nullptr;

  // peak, low band, high band of a waveform point, the index kept inside the buffer
  std::array<float, 3> point_at(uint32_t first, uint32_t k) const {
    // size() - 1 wraps around on an empty buffer, so callers check for that first, as
    // waveform_effect does.
    const GFX_Waveform_Frame& w = (*waveform)[std::min<size_t>(first + k, waveform->size() - 1)];
    return {half_to_float(w.peak), w.low / 255.0f, w.high / 255.0f};
  }
  RGBA waveform_effect(const GFX_Shape_Record& r, V2 p, V2 tl, V2 S) const {
    auto f = [&](int i) { return std::bit_cast<float>(r.payload[i]); };
    V2 uv = {(p.x - tl.x) / S.x, (p.y - tl.y) / S.y};
    float count = f(1);
    // Pixels in the one-pixel margin around the shape lie outside 0..1 and stay transparent.
    if (!waveform || waveform->empty() || uv.x < 0 || uv.y < 0 || uv.x > 1 || uv.y > 1 || count == 0) return {};
    uint32_t first = r.payload[0];
    // The sign of the count is a flag: negative asks for the end to fade out. The offset is the
    // waveform point at the left edge, and z is the number of points per pixel.
    float N = std::fabs(count), offset = f(2), z = f(3);
    uint32_t last = (uint32_t)std::max(N, 1.0f) - 1;
    // At 1.25 points per pixel and offset 0.3, the first pixel has x = 0.5 and F = 0.925.
    float x = p.x - std::round(tl.x), F = x * z + offset;
    float g = 1;
    uint32_t gain_count = r.texture_uv_tl & 0xFFFF, gain_start = r.texture_uv_br;
    if (gain_count) {
      // One gain per pixel column. Columns beyond the list repeat its last entry: with 3 gains, x
      // = 7.5 reads index 2. An index outside the shared list falls back to a gain of 1.
      size_t i = gain_start + (uint32_t)std::min(std::max(std::floor(x), 0.0f), (float)(gain_count - 1));
      g = gains && i < gains->size() ? (*gains)[i] : 1;
    }
    std::array<float, 3> fine = {}, coarse = {}, value = {};  // peak, low, mid
    // Two methods overlap. Up to 0.4 points per pixel only the curve counts, from 1.5 only the
    // summary of points, and between them line 'm' below blends both, so zooming does not jump.
    if (z < 1.5f) {
      float at = std::clamp(F, 0.0f, N), t = at - std::floor(at);
      uint32_t i = (uint32_t)std::floor(at);
      auto v0 = point_at(first, std::min(i > 0 ? i - 1 : 0, last)), v1 = point_at(first, std::min(i, last));
      auto v2 = point_at(first, std::min(i + 1, last)), v3 = point_at(first, std::min(i + 2, last));
      // Cubic Hermite through v1 at t = 0 and v2 at t = 1, with half the distance between the
      // neighbours as slopes. The indices are held in 0..last, so the end points repeat instead of
      // reading the next stream.
      float t2 = t * t, t3 = t2 * t;
      float h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = 3 * t2 - 2 * t3, h11 = t3 - t2;
      float v[3];
      for (int j = 0; j < 3; j++)
        v[j] = h00 * v1[j] + h01 * v2[j] + 0.5f * (h10 * (v2[j] - v0[j]) + h11 * (v3[j] - v1[j]));
      fine = {v[0], v[1], 1 - v[1] - v[2]};
    }
    if (z > 0.4f) {
      // Takes ceil(z) points from the one under the pixel: z = 2.5 reads 3, fewer at the end of
      // the stream. The peak is their maximum so that short spikes survive zooming out, while the
      // bands are averaged.
      uint32_t from = (uint32_t)std::floor(std::clamp(F, 0.0f, N - 1));
      uint32_t to = std::min(from + (uint32_t)std::max(std::ceil(z), 1.0f) - 1, last);
      float peak = 0, low = 0, mid = 0;
      for (uint32_t k = from; k <= to; k++) {
        auto v = point_at(first, k);
        peak = k == from ? v[0] : std::max(peak, v[0]);
        low += v[1];
        mid += 1 - v[1] - v[2];
      }
      float n = (float)(to - from + 1);
      coarse = {peak, low / n, mid / n};
    }
    // z = 0.9 gives m = 0.5 / 1.1, about 0.45, so a little under half comes from the summary.
    float m = std::min(std::max(z - 0.4f, 0.0f) / 1.1f, 1.0f);
    for (int j = 0; j < 3; j++) value[j] = fine[j] * (1 - m) + coarse[j] * m;
    // The height is the square root of the gained peak: 0.25 already fills half the shape. The
    // cubic can swing below zero, which the maximum catches before the root.
    float a = std::sqrt(std::max(value[0], 0.0f) * g);
    bool clipped = value[0] * g > 1;
    if (count < 0) {
      // Fade length in points: 64, or 16 pixels' worth when zoomed out, but no more than 256
      // pixels' worth when zoomed in. At z = 0.9 it is 64 points. k falls from 1 at the start of
      // the fade to 0 at the end of the stream and is then smoothed.
      float w = std::min(std::max(64.0f, 16 * z), 256 * z);
      float k = sat((N - F) / w);
      a *= k * k * (3 - 2 * k);
    }
    // e is one pixel row in units of the shape's height and b the row's distance from the bottom.
    // cover gives the part of the row below a height: in a shape 40 high e is 0.025, and a height
    // of 0.0125 covers half of the bottom row.
    float e = 1 / S.y, b = uv.y - 1 + e / 2;
    auto cover = [&](float height) { return std::clamp(b + height, 0.0f, e) / e; };
    auto mix = [](float u, float v, float t) { return u * (1 - t) + v * t; };
    // The layers share the bottom edge, so the tallest is painted first: the whole peak, then low
    // plus mid, then low. In the other order the taller ones would hide the rest.
    float L = mix(mix(0.05f, 0.15f, cover(a)), 0.95f, cover(a));
    L = mix(L, 0.5f, cover(a * (value[1] + value[2])));
    L = mix(L, 0.1f, cover(a * value[1]));
    return clipped ? RGBA{L * 1.6f, L * 0.25f, L * 0.3f, 1} : RGBA{L, L, L, 1};
  }
  RGBA strip_effect(const GFX_Shape_Record& r, V2 p, V2 tl) const {
    // Here the count is a plain integer, unlike the float of a waveform; the offset and the
    // colours per pixel are float bits.
    uint32_t count = r.payload[1];
    if (count == 0 || !strip || strip->empty()) return {};
    float at = std::clamp((p.x - tl.x) * std::bit_cast<float>(r.payload[3]) + std::bit_cast<float>(r.payload[2]),
                          0.0f, (float)(count - 1));
    // Positions outside the stream hold its first or last colour. The count keeps the read inside
    // this stream, and end keeps it inside the buffer.
    uint32_t i = (uint32_t)std::floor(at), j = std::min(i + 1, count - 1), end = (uint32_t)strip->size() - 1;
    auto colour = [&](uint32_t k) {
      uint32_t c = (*strip)[std::min(r.payload[0] + k, end)];
      return RGBA{lin(((c >> 24) & 0xFF) / 255.0f), lin(((c >> 16) & 0xFF) / 255.0f), lin(((c >> 8) & 0xFF) / 255.0f),
                  (c & 0xFF) / 255.0f};
    };
    // Neighbours are blended after decoding to linear, each channel on its own and not weighted by
    // alpha. From offset 0.5 at 0.25 colours per pixel, the first pixel sits at 0.625 between
    // colours 0 and 1.
    RGBA a = colour(i), b = colour(j);
    float t = fract(at);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
  }

  float noise_texel(int x, int y) const {
    // The remainder of a negative number is negative in C++, so the side is added before a second
    // remainder: -1 on a side of 64 becomes 63.
    x = ((x % noise_side) + noise_side) % noise_side, y = ((y % noise_side) + noise_side) % noise_side;
    return (*noise)[(size_t)y * noise_side + x] / 255.0f;
  }
  float noise_sample(V2 uv) const {
    // Texel centres lie at half positions. At uv 0 the filter therefore mixes texels -1 and 0
    // equally, which needs the wrap of noise_texel.
    float x = uv.x * noise_side - 0.5f, y = uv.y * noise_side - 0.5f;
    int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
    float fx = x - x0, fy = y - y0;
    float top = noise_texel(x0, y0) * (1 - fx) + noise_texel(x0 + 1, y0) * fx;
    float bottom = noise_texel(x0, y0 + 1) * (1 - fx) + noise_texel(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
  }
  // Adds 20 layers of the same texture at doubling frequencies and divides by the sum of their
  // weights. Vertical distances are measured from the middle of the shape.
  float noise_value(V2 p, V2 tl, V2 S, float offset, float scale, float phase) const {
    float U = (p.x - tl.x) * scale + offset, V = (p.y - tl.y - S.y / 2) * 8;
    float sum = 0, wsum = 0;
    for (int k = 0; k < 20; k++) {
      float q = (float)k - phase;
      // Wraps the layer's place into 0..20. The cosine weight is zero at both ends of that range,
      // so as the phase moves, a layer jumps from the finest to the coarsest level while it is
      // invisible.
      q -= 20 * std::floor(q / 20);
      float level = std::floor(q);
      float weight = (1 - std::cos(q * 3.14159265358979f / 10)) / (std::exp2(level) * std::max(std::fabs(scale), 1e-6f));
      V2 uv = {fract(2 * (std::exp2(level) * U / 20480 + 0.05f * k)), fract(2 * (V / 20480 + 0.05f * k))};
      sum += noise_sample(uv) * weight;
      wsum += weight;
    }
    // Averaging pulls the sum towards 0.5, so the contrast is stretched about that middle: 0.6
    // becomes 0.84.
    return sat((sum / std::max(wsum, 0.00001f) - 0.5f) * 3.4f + 0.5f);
  }

  // Signed distance to a triangle, negative inside. s takes the winding of the corners out of the
  // sign test, so either order works.
  static float tri(V2 p, V2 a, V2 b, V2 c) {
    auto dot = [](V2 u, V2 v) { return u.x * v.x + u.y * v.y; };
    V2 e[3] = {{b.x - a.x, b.y - a.y}, {c.x - b.x, c.y - b.y}, {a.x - c.x, a.y - c.y}};
    V2 v[3] = {{p.x - a.x, p.y - a.y}, {p.x - b.x, p.y - b.y}, {p.x - c.x, p.y - c.y}};
    float s = (e[0].x * e[2].y - e[0].y * e[2].x) > 0 ? 1.0f : -1.0f;
    float dmin = 1e30f, smin = 1e30f;
    for (int i = 0; i < 3; i++) {
      // Holding the projection in 0..1 keeps the nearest point on the edge itself, so distances
      // past a corner are measured to the corner.
      float k = sat(dot(v[i], e[i]) / dot(e[i], e[i]));
      V2 pq = {v[i].x - e[i].x * k, v[i].y - e[i].y * k};
      dmin = std::min(dmin, dot(pq, pq));
      smin = std::min(smin, s * (v[i].x * e[i].y - v[i].y * e[i].x));
    }
    return -std::sqrt(dmin) * (smin > 0 ? 1.0f : (smin < 0 ? -1.0f : 0.0f));
  }
  // Returns linear channels, ready for over. Hue 0 at full saturation and value gives 1, 0, 0;
  // saturation 0 gives a grey.
  static void hsv(float h, float s, float v, float out[3]) {
    const float shift[3] = {0, 2.0f / 3, 1.0f / 3};
    for (int i = 0; i < 3; i++) {
      float k = sat(std::fabs(fract(h + shift[i]) * 6 - 3) - 1);
      out[i] = lin(v * (1 + (k - 1) * s));
    }
  }

  // Straight colour of the effect of `r` at window pixel centre p.
  RGBA straight(const GFX_Shape_Record& r, V2 p) const {
    V2 c = {r.position[0], r.position[1]};
    V2 h = {std::bit_cast<float>(r.shape_data[0]), std::bit_cast<float>(r.shape_data[1])};
    V2 tl = {c.x - h.x, c.y - h.y}, S = {2 * h.x, 2 * h.y};
    float base[4] = {lin(((r.color >> 24) & 0xFF) / 255.0f), lin(((r.color >> 16) & 0xFF) / 255.0f),
                     lin(((r.color >> 8) & 0xFF) / 255.0f), (r.color & 0xFF) / 255.0f};
    auto f = [&](int i) { return std::bit_cast<float>(r.payload[i]); };
    switch (r.header[3]) {
      case 1:
        return waveform_effect(r, p, tl, S);
      case 2:
        return strip_effect(r, p, tl);
      case 3: {
        // Uses window and not shape coordinates, so the stripes of neighbouring shapes line up.
        // Half pixels cancel in x - y, so the position in the 14-pixel period is whole: 1 to 6 are
        // full, 0 and 7 half, and 8 to 13 drop to 0.35 of the alpha.
        float k = sat(4 - std::fabs(fract((p.x - p.y) / 14) * 14 - 3.5f));
        return {base[0], base[1], base[2], base[3] * (0.35f + 0.65f * k)};
      }
      case 4: {
        // An integer radius, not float bits. Zero or less is turned away before it becomes a
        // divisor. For 4 the cells are 8 pixels wide and each dot has a radius of 2 with a
        // one-pixel soft edge.
        float rr = (float)(int32_t)r.payload[0];
        if (rr <= 0) return {};
        V2 q = {(fract((p.x - tl.x) / (2 * rr)) - 0.5f) * 2 * rr, p.y - tl.y - S.y / 2};
        return {base[0], base[1], base[2], base[3] * sat(rr / 2 + 0.5f - std::hypot(q.x, q.y))};
      }
      case 5: {
        float H = f(0), s = f(1), v = f(2), w = f(3);
        V2 q = {p.x - tl.x - S.x / 2, p.y - tl.y - S.y / 2};
        // Outer and inner radius of the hue ring, then the triangle's corner radius 2 pixels
        // further in. For a 150-pixel square and width 0.2 they are 74, 59.2 and 57.2.
        float Ro = std::min(S.x, S.y) / 2 - 1, Ri = Ro * (1 - std::max(w, 0.001f)), Rt = Ri - 2;
        float a = 2 * 3.14159265358979f * H, ca = std::cos(a), sa = std::sin(a);
        // Angles run clockwise from the top, as in the atan2 below, so corner A points at its own
        // hue on the ring. A is the pure hue, B black and C white.
        V2 A = {Rt * sa, -Rt * ca};
        V2 B = {Rt * (-0.8660254f * ca - 0.5f * sa), Rt * (-0.8660254f * sa + 0.5f * ca)};
        V2 C = {Rt * (0.8660254f * ca - 0.5f * sa), Rt * (0.8660254f * sa + 0.5f * ca)};
        V2 e1 = {B.x - A.x, B.y - A.y}, e2 = {C.x - A.x, C.y - A.y}, d = {q.x - A.x, q.y - A.y};
        float den = e1.x * e2.y - e2.x * e1.y;
        // u and k are the shares of corners B and C. Value is what B leaves, and saturation is A's
        // part of that. At B itself both are zero, hence the guard against dividing by nothing.
        float u = (e2.y * d.x - e2.x * d.y) / den, k = (e1.x * d.y - e1.y * d.x) / den;
        float tv = sat(1 - u), ts = tv > 0.0001f ? sat((1 - u - k) / (1 - u)) : 0;
        float rgb[3];
        hsv(fract(std::atan2(q.x, -q.y) / (2 * 3.14159265358979f)), 1, 1, rgb);
        float len = std::hypot(q.x, q.y);
        RGBA out = over(rgb[0], rgb[1], rgb[2], sat((Ro - Ri) / 2 + 0.5f - std::fabs(len - (Ri + Ro) / 2)), {});
        hsv(H, ts, tv, rgb);
        out = over(rgb[0], rgb[1], rgb[2], sat(0.5f - tri(q, A, B, C)), out);
        float mr = (Ri + Ro) / 2;
        // The hue marker is a circle around the middle of the ring. The black band is painted
        // first and wider, so it remains as an outline on both sides of the white one.
        float em = std::fabs(std::hypot(q.x - mr * sa, q.y + mr * ca) - 0.425f * (Ro - Ri));
        out = over(0, 0, 0, sat(2.5f - em), out);
        out = over(1, 1, 1, sat(1.4f - em), out);
        // The inverse of the shares above: the marker sits where the triangle shows the chosen
        // saturation and value. Its discs go from large to small, black, white, then the shape's
        // colour, so each leaves a rim of the one before.
        V2 P = {A.x * v * s + C.x * v * (1 - s) + B.x * (1 - v), A.y * v * s + C.y * v * (1 - s) + B.y * (1 - v)};
        float rp = std::max(0.08f * Rt, 7.0f), dp = std::hypot(q.x - P.x, q.y - P.y);
        out = over(0, 0, 0, sat(3 - dp + rp), out);
        out = over(1, 1, 1, sat(2 - dp + rp), out);
        out = over(base[0], base[1], base[2], sat(0.5f - dp + rp), out);
        // Nothing was painted here, and the division below needs an alpha above zero.
        if (out.a <= 0.00001f) return {};
        return {out.r / out.a, out.g / out.a, out.b / out.a, out.a};
      }
      case 6: {
        float v = noise_value(p, tl, S, f(1), f(2), f(3));
        return {v, v, v, 0.55f};
      }
    }
    return {};
  }

  // The window pixel as the painter shows it over `below` (opaque, linear):
  // the atlas texel (premultiplied, 16-bit floats), its rim coverage, then
  // sRGB and the dither.
  void pixel(const GFX_Shape_Record& r, int px, int py, const float below[3], uint8_t out[4]) const {
    V2 p = {px + 0.5f, py + 0.5f};
    // Distance of the pixel centre to the shape's edge, negative inside. The half-pixel soft rim
    // is applied here and not in the effect itself.
    V2 q = {std::fabs(p.x - r.position[0]) - std::bit_cast<float>(r.shape_data[0]),
            std::fabs(p.y - r.position[1]) - std::bit_cast<float>(r.shape_data[1])};
    float d = std::hypot(std::max(q.x, 0.0f), std::max(q.y, 0.0f)) + std::min(std::max(q.x, q.y), 0.0f);
    float A[4] = {below[0], below[1], below[2], 1};
    if (d <= 0.5f) {
      RGBA s = straight(r, p);
      // The atlas stores premultiplied half floats. Rounding at the same point keeps that loss of
      // precision in the expected value too.
      float t[4] = {half_round(s.r * s.a), half_round(s.g * s.a), half_round(s.b * s.a), half_round(s.a)};
      float rgb[3] = {0, 0, 0};
      if (t[3] > 0)
        for (int i = 0; i < 3; i++) rgb[i] = t[i] / t[3];
      float alpha = t[3] * sat(0.5f - d);
      for (int i = 0; i < 3; i++) {
        if (r.header[3] == 6) A[i] = below[i] * (1 + (rgb[i] - 1) * alpha);  // multiplies what is below
        else A[i] = rgb[i] * alpha + below[i] * (1 - alpha);
      }
    }
    float nd = fract(p.x * 0.7548776865f + p.y * 0.5698403120f), td = 2 * nd - 1;
    // Spreads the noise to less than one 8-bit step either way. td = 0 is set apart because it
    // would divide zero by zero. The value depends on the window position alone, so a capture can
    // be repeated exactly.
    float offset = td == 0 ? 0 : (std::max(-1.0f, td / std::sqrt(std::fabs(td))) - (td > 0 ? 1.0f : -1.0f)) / 255;
    for (int i = 0; i < 3; i++) {
      float x = sat(A[i]);
      // The offset is added after the sRGB encoding, since one step of 1/255 has an even size only
      // there.
      float e = x <= 0.0031308f ? x * 12.92f : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f;
      out[i] = (uint8_t)std::lround(sat(e + offset) * 255);
    }
    out[3] = 255;
  }
};

// The largest channel difference between a captured window and the
// reference of its one effect shape; the first few misses are reported.
int worst_difference(const Effect_Reference& ref, const GFX_Shape_Record& r, const float below[3],
                     const std::vector<uint8_t>& got, const int32_t size[2]) {
  int worst = 0, bad = 0;
  for (int y = 0; y < size[1]; y++) {
    for (int x = 0; x < size[0]; x++) {
      uint8_t want[4];
      // One background colour serves all pixels, so the scene must lay the effect over a uniform,
      // opaque backdrop that fills the window.
      ref.pixel(r, x, y, below, want);
      const uint8_t* have = &got[((size_t)y * size[0] + x) * 4];
      int diff = 0;
      for (int i = 0; i < 4; i++) diff = std::max(diff, std::abs((int)want[i] - (int)have[i]));
      // Up to 2 steps are allowed for rounding between the device and the processor. bad counts
      // only real misses, because the left side is tested first.
      if (diff > 2 && bad++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " want " << (int)want[0] << " " << (int)want[1] << " "
                      << (int)want[2] << " have " << (int)have[0] << " " << (int)have[1] << " " << (int)have[2];
      worst = std::max(worst, diff);
    }
  }
  return worst;
}

// ---- on the Vulkan device

GFX_Context* shared_gfx = nullptr;
// Has to live as long as the shared device, which logs through its services; each test clears it
// in SetUp.
Gfx_Log_Capture shared_log;

// The tests share one device, started by the first suite set-up, so whatever a test changes on it
// must be put back. Each test brings its own offscreen window under the same id.
class UiEffects : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!shared_gfx) shared_gfx = test_vulkan_start(shared_log.services());
  }
  void SetUp() override {
    if (!gfx_vulkan_device_exists()) GTEST_SKIP() << "no Vulkan device on this machine";
    ASSERT_NE(shared_gfx, nullptr);
    g = shared_gfx;
    // The count belongs to the shared device, so a test compares with its own starting value.
    errors_before = gfx_vulkan_validation_error_count(g);
    shared_log.clear();
  }
  void TearDown() override {
    // g stays null when the test was skipped or the device did not start; there is then nothing to
    // destroy.
    if (!g) return;
    gfx_vulkan_wait_idle(g);
    g->destroy_swapchain(g, window);
    EXPECT_EQ(gfx_vulkan_validation_error_count(g), errors_before);
  }
  // Takes the parameters by value, so the pointer to the local window frame stays out of the
  // caller's copy. Waiting for the device means statistics and captures read afterwards belong to
  // this frame.
  void frame(const UI_Scene& scene, GFX_Render_Parameters p = {}) {
    GFX_Window_Frame w = {window, {0, 0, 0, 1}, scene.bytes.data(), scene.bytes.size()};
    p.windows = &w;
    p.window_count = 1;
    g->render(g, &p);
    gfx_vulkan_wait_idle(g);
  }
  GFX_Vulkan_UI_Stats stats() { return test_ui_stats(g, window); }
  std::vector<uint8_t> capture(int32_t size[2]) { return test_capture_window(g, window, size); }

  GFX_Context* g = nullptr;
  int64_t errors_before = 0;
  uint64_t window = 91;
};

// One scene per case, each effect over an opaque grey (linear 0.2).
TEST_F(UiEffects, KernelsMatchTheReference) {
  // A noise texture of our own (the device started without its start-up
  // textures), coarse enough that the filtering matters.
  std::vector<uint8_t> noise((size_t)64 * 64);
  // A fixed hash in place of random numbers gives neighbouring texels unrelated values and every
  // run the same image.
  for (size_t i = 0; i < noise.size(); i++) noise[i] = (uint8_t)((i * 2654435761u) >> 13);
  // Kept to be put back at the end, since the device outlives this test.
  GFX_Texture old_noise = g->ui_noise_texture;
  g->ui_noise_texture = g->create_texture(
      g, {{64, 64, 1}, GFX_Pixel_Format::R8_UNORM, GFX_HAS_SRV, GFX_Texture_Dim::DIM_2D}, noise.data(),
      (int64_t)noise.size(), "effects test noise");
  Effect_Reference ref = {&noise, 64};
  struct Case {
    const char* name;
    int kind;
    float x, y, w, h;
    UI_Color color;
    float data[4];
  } cases[] = {
      {"stripes", 3, 3.25f, 4.5f, 150, 40, 0x3366CCB0, {}},
      {"dots of radius 4", 4, 10, 8, 140.5f, 12, 0xFFAA00FF, {}},
      {"colour picker", 5, 8, 4, 150, 150, 0x20C040FF, {0.3f, 0.6f, 0.7f, 0.2f}},
      {"noise", 6, 2, 30, 160, 40, 0xFFFFFFFF, {0, 3.5f, 0.75f, 2.25f}},
      // without waveform points or strip colours on the device: transparent
      {"waveform without points", 1, 5, 5, 100, 30, 0xFFFFFFFF, {0, 100, 0, 1}},
      {"colour strip without colours", 2, 5, 5, 100, 30, 0xFFFFFFFF, {0, 4, 0, 0.1f}},
  };
  const float grey[3] = {0.2f, 0.2f, 0.2f};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    gfx_vulkan_create_offscreen_window(g, window, 170, 160);
    UI_Scene s;
    s.rect(0, 0, 170, 160, 0x7C7C7CFF);  // sRGB 124: linear 0.2
    auto& c = effect(&s, k.kind, k.x, k.y, k.w, k.h, k.color);
    // The dot radius is an integer in the shader data, the other parameters are float bits.
    for (int i = 0; i < 4; i++) c.shader_data[i] = k.kind == 4 && i == 0 ? 4 : bits(k.data[i]);
    frame(s);
    GFX_Vulkan_UI_Stats st = stats();
    // Also holds for the two transparent cases: their blocks are rendered, so a match does not
    // come from the effect being left out.
    EXPECT_GT(st.effect_blocks_rendered, 0);
    int32_t size[2] = {};
    std::vector<uint8_t> got = capture(size);
    ASSERT_EQ(size[0], 170);
    // Index 0 is the backdrop. Conversion does not split shapes, so this is the whole effect as
    // the reference expects it.
    GFX_Shape_Record r = records_of(s)[1];
    EXPECT_LE(worst_difference(ref, r, grey, got, size), 2);
  }
  g->release_texture(g, g->ui_noise_texture);
  g->ui_noise_texture = old_noise;
}

TEST_F(UiEffects, NewBlocksAreRenderedOnceAndUnknownKindsKeepTheImage) {
  gfx_vulkan_create_offscreen_window(g, window, 1200, 120);
  UI_Scene s;
  effect(&s, 3, 100, 50, 1000, 60, 0xFFFFFFFF);
  frame(s);
  GFX_Vulkan_UI_Stats a = stats();
  EXPECT_EQ(a.effect_blocks_rendered, 8);
  EXPECT_EQ(a.effect_tiles_rendered, 1008);
  std::vector<std::string> regions = test_timed_regions(g);
  if (!regions.empty()) {  // a device that takes timestamps
    EXPECT_EQ(regions, (std::vector<std::string>{"UI Effects", "UI Paint + Output (Tile Stage)"}));
  }
  frame(s);
  GFX_Vulkan_UI_Stats b = stats();
  EXPECT_EQ(b.paints, a.paints);  // nothing changed: not even painted
  // A plain shape changes the window but not the effect, so the frame must paint again from the
  // cells already in the atlas.
  s.rect(0, 0, 8, 8, 0xFF0000FF);
  frame(s);
  GFX_Vulkan_UI_Stats c = stats();
  EXPECT_EQ(c.paints, a.paints + 1);
  EXPECT_EQ(c.effect_blocks_rendered, 0);
  EXPECT_EQ(c.effect_tiles_rendered, 0);
  GFX_Vulkan_UI_Effect_Stats fx;
  ASSERT_TRUE(gfx_vulkan_ui_effect_stats(g, &fx));
  EXPECT_EQ(fx.atlas_size, 4096);  // lavapipe is a CPU device
  EXPECT_EQ(fx.used_slots, 128);

  UI_Scene bad = s;
  effect(&bad, 7, 0, 0, 10, 10, 0xFFFFFFFF);
  // Two frames show both halves of the rule: neither paints, so the last good image stays, and the
  // error is logged once and not per frame.
  frame(bad);
  frame(bad);
  EXPECT_EQ(stats().paints, c.paints);
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "Unknown UI effect: 7"), 1);
}

// An atlas that stays full leaves the blocks without a cell out, says so
// once, and the window keeps painting.
TEST_F(UiEffects, AFullAtlasDoesNotStopTheWindow) {
  gfx_vulkan_set_ui_effect_atlas_size(g, 512);  // 16 cells of 128 x 128
  gfx_vulkan_create_offscreen_window(g, window, 256, 256);
  UI_Scene s;
  // The one-pixel margin widens each shape to the full 256 x 256, which is 4 blocks, so five
  // shapes ask for 20 cells and 16 exist. The colours differ so that no two shapes can share a
  // block.
  for (int i = 0; i < 5; i++) effect(&s, 3, 1, 1, 254, 254, 0x10203000u + (uint32_t)i * 0x100 + 0xFF);
  frame(s);
  GFX_Vulkan_UI_Stats a = stats();
  EXPECT_EQ(a.effect_blocks_rendered, 16);
  for (int i = 0; i < 3; i++) {
    // Moving to a new place each time makes every frame a changed one, so three paints prove that
    // the full atlas does not hold them back.
    s.rect((float)i, 0, 4, 4, 0xFF0000FF);
    frame(s);
  }
  EXPECT_EQ(stats().paints, a.paints + 3);
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "UI effect atlas capacity exhausted"), 1);
  // the painted window: the topmost shapes that had cells, over the rest left out
  int32_t size[2] = {};
  std::vector<uint8_t> got = capture(size);
  ASSERT_EQ(got.size(), (size_t)256 * 256 * 4);
  EXPECT_GT(got[((size_t)100 * 256 + 100) * 4 + 3], 200);
  // The size forced above belongs to the shared device and must not stay for later tests.
  gfx_vulkan_set_ui_effect_atlas_size(g, 0);
}

// Waveforms and colour strips read the device's data buffers, synced from
// the streams as the editor's frame hands them in.
TEST_F(UiEffects, WaveformsAndColourStripsFromTheDataBuffers) {
  // Two audio streams of 400 and 300 points (peaks up to 1.2, so some clip)
  // and two video streams of 40 and 24 colours, some half transparent.
  std::vector<GFX_Waveform_Frame> points;
  std::vector<uint16_t> peak, rms;
  std::vector<uint8_t> low, high;
  for (int i = 0; i < 700; i++) {
    peak.push_back(half_from_float(0.05f + 1.15f * (0.5f + 0.5f * std::sin((float)i * 0.37f))));
    rms.push_back(half_from_float(0.3f));
    // Low stays within 10..110 and high within 10..70, so together they reach at most 180 of 255
    // and the mid band, which is the remainder, remains positive.
    low.push_back((uint8_t)(60 + 50 * std::sin((float)i * 0.21f)));
    high.push_back((uint8_t)(40 + 30 * std::cos((float)i * 0.13f)));
    points.push_back({peak.back(), rms.back(), low.back(), high.back(), 0});
  }
  // The renderer writes a stream's place in the buffer and its uploaded points through these, so
  // they must outlive the frames that use the streams.
  int64_t offsets[2] = {}, uploaded[2] = {};
  GFX_Waveform_Stream audio[2] = {
      {400, 400, peak.data(), rms.data(), low.data(), high.data(), &offsets[0], &uploaded[0]},
      {300, 300, peak.data() + 400, rms.data() + 400, low.data() + 400, high.data() + 400, &offsets[1], &uploaded[1]}};
  GFX_Video_Gradient_Stream video[2] = {{0x51, 0, 0, 40}, {0x52, 1, 0, 24}};
  ASSERT_EQ(gfx_prepare_video_gradient_layout(video, 2), 64);
  std::vector<uint32_t> colours;
  // Red, green and blue sit above the alpha byte. Every fifth colour is half transparent, so
  // blending of alpha is covered too.
  for (uint32_t i = 0; i < 64; i++) colours.push_back((i * 0x3A5F1D7u) << 8 | (i % 5 == 0 ? 0x80u : 0xFFu));
  std::atomic<bool> waveform_changed{false}, strip_changed{false};
  GFX_Render_Parameters p = {};
  p.waveform_dirty = true;
  p.waveform_streams = audio;
  p.waveform_stream_count = 2;
  p.video_gradient_streams = video;
  p.video_gradient_stream_count = 2;
  p.updated_video_gradient_buffer_data = (const GFX_Video_Gradient_Frame*)colours.data();
  p.updated_video_gradient_buffer_count = 64;
  p.waveform_data_changed = &waveform_changed;
  p.video_gradient_data_changed = &strip_changed;

  gfx_vulkan_create_offscreen_window(g, window, 170, 60);
  UI_Scene grey_only;
  grey_only.rect(0, 0, 170, 60, 0x7C7C7CFF);  // sRGB 124: linear 0.2
  // The first frame lays the second audio stream out behind the first and
  // takes colours of a layout the buffer did not know: no window is
  // painted, and both layouts are asked for again.
  frame(grey_only, p);
  EXPECT_EQ(stats().paints, 0);
  EXPECT_TRUE(waveform_changed.exchange(false));
  EXPECT_TRUE(strip_changed.exchange(false));
  EXPECT_EQ(offsets[1], 400);
  EXPECT_EQ(uploaded[0], 400);
  EXPECT_EQ(uploaded[1], 300);
  p.waveform_dirty = false;
  p.updated_video_gradient_buffer_count = 0;  // nothing new: the buffers are ready

  std::vector<float> gains;
  // One gain for each of the 150 columns of the case with gains, rising from 0.25 to about 2.73 so
  // that the later peaks clip.
  for (int i = 0; i < 150; i++) gains.push_back(0.25f + (float)i / 60);
  Effect_Reference ref = {nullptr, 0, &points, &colours, &gains};
  auto u = [](float f) { return std::bit_cast<uint32_t>(f); };
  struct Case {
    const char* name;
    int kind;
    float x, w;
    // 0.3, 0.9 and 2.5 points per pixel pick the curve, the blend and the summary. In the fading
    // case the last pixel is at 200 + 159.5 * 0.9 = 343.55, which is 56.45 points before the end
    // and so inside the 64-point fade.
    uint32_t data[4];
    bool gains;
  } cases[] = {
      {"waveform, fine", 1, 5, 160, {0, u(400), u(1.25f), u(0.3f)}, false},
      {"waveform, blended, its end fading", 1, 5, 160, {0, u(-400), u(200), u(0.9f)}, false},
      {"waveform, coarse, the second stream", 1, 5, 120, {400, u(300), u(3), u(2.5f)}, false},
      {"waveform with gains, some clipping", 1, 8, 150, {0, u(400), u(10), u(0.6f)}, true},
      {"colour strip, blended", 2, 5, 160, {0, 40, u(0.5f), u(40.0f / 160)}, false},
      {"colour strip, the second stream", 2, 5, 120, {40, 24, u(0), u(0.25f)}, false},
  };
  const float grey[3] = {0.2f, 0.2f, 0.2f};
  // `drawn`: whether the shape shows at all, so that a transparent one on
  // both sides cannot pass for a match
  auto check = [&](const Case& k, bool drawn) {
    SCOPED_TRACE(k.name);
    UI_Scene s = grey_only;
    auto& c = effect(&s, k.kind, k.x, 10, k.w, 40, 0xFFFFFFFF);
    for (int i = 0; i < 4; i++) c.shader_data[i] = (int32_t)k.data[i];
    if (k.gains) c.shader_samples = gains.data(), c.shader_sample_count = (int64_t)gains.size();
    frame(s, p);
    int32_t size[2] = {};
    std::vector<uint8_t> got = capture(size);
    ASSERT_EQ(size[0], 170);
    GFX_Shape_Record r = records_of(s)[1];
    // records_of converts without a gain list, so the fields a real frame fills in are set by
    // hand: the count, and a start of 0.
    r.texture_uv_tl = k.gains ? (uint32_t)gains.size() : 0, r.texture_uv_br = 0;  // the window's only gain list
    EXPECT_LE(worst_difference(ref, r, grey, got, size), 2);
    // Counts pixels whose red or green is more than 8 steps from the backdrop, well beyond the
    // dither and the tolerance above.
    int64_t shown = 0;
    for (size_t i = 0; i < got.size(); i += 4)
      shown += std::abs((int)got[i] - 124) > 8 || std::abs((int)got[i + 1] - 124) > 8;
    EXPECT_EQ(shown > 0, drawn) << shown;
  };
  int64_t painted = stats().paints;
  for (const Case& k : cases) check(k, true);
  EXPECT_EQ(stats().paints, painted + 6);
  EXPECT_FALSE(waveform_changed.load());
  EXPECT_FALSE(strip_changed.load());

  // A waveform buffer that cannot be made does not hold the window back:
  // waveforms draw transparent, the line is logged once, colour strips stay.
  GFX_Waveform_Stream too_long = {GFX_WAVEFORM_POINTS_MAX + 1, 0, nullptr, nullptr, nullptr, nullptr, &offsets[0],
                                  &uploaded[0]};
  p.waveform_dirty = true;
  p.waveform_streams = &too_long;
  p.waveform_stream_count = 1;
  // An empty list makes the reference transparent, which is what the device has to show without a
  // waveform buffer.
  std::vector<GFX_Waveform_Frame> none;
  ref.waveform = &none;
  for (int i = 0; i < 3; i++) {
    // Cases 0 to 2 were rendered before with their points. Without a new content id their old
    // cells would still match and be shown.
    g->waveform_content_id = (g->waveform_content_id + 1) % 16;  // as the frame does when waveforms change
    painted = stats().paints;
    check(cases[i], false);
    EXPECT_EQ(stats().paints, painted + 1);
  }
  check(cases[4], true);
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "Waveform data exceeds persistent pool capacity"), 1);
  EXPECT_FALSE(waveform_changed.load());

  // no data any more: the buffers go, and the next test starts from nothing
  GFX_Render_Parameters empty = {};
  empty.waveform_dirty = true;
  for (int i = 0; i < 2; i++) g->render(g, &empty);
  gfx_vulkan_wait_idle(g);
}

}  // namespace
