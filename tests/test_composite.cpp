// The compositor: its plan (sources, chunks, materialising passes, source
// windows) and the pictures the kernel composes on the machine's Vulkan
// device (lavapipe in CI), read back and compared with values worked out by
// hand from the per-pixel rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "src/dynamic/graphics/composite.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/vulkan.h"
#include "tests/vulkan_device.h"

namespace {

using T = GFX_Composite_Effect_Type;

GFX_Composite_Effect effect(T type, float d0 = 0, float d1 = 0, float d2 = 0) { return {type, {d0, d1, d2, 0, 0, 0}}; }

GFX_Composite_Layer fill_layer(float x, float y, float w, float h, uint32_t rgba) {
  GFX_Composite_Layer l = {};
  l.position[0] = x;
  l.position[1] = y;
  l.size[0] = w;
  l.size[1] = h;
  l.fill_type = 1;
  l.fill_color_start = l.fill_color_end = rgba;
  return l;
}

// Gives every layer its range in `effects`, in order.
struct Scene {
  std::vector<GFX_Composite_Layer> layers;
  std::vector<GFX_Composite_Effect> effects;
  void add(GFX_Composite_Layer l, std::initializer_list<GFX_Composite_Effect> chain = {}) {
    l.effect_start = (uint32_t)effects.size();
    // One at a time: GCC 12 at -O3 sees a bulk insert of a list overflow.
    for (const GFX_Composite_Effect& e : chain) effects.push_back(e);
    l.effect_end = (uint32_t)effects.size();
    layers.push_back(l);
  }
  GFX_Composite_Request request(GFX_Texture target = GFX_TEXTURE_NONE) const {
    GFX_Composite_Request r = {};
    r.target = target;
    r.layers = layers.data();
    r.layer_count = (int64_t)layers.size();
    r.effects = effects.data();
    r.effect_count = (int64_t)effects.size();
    return r;
  }
};

// Handles below 1000 are RGBA, from 1000 planar, from 2000 live but unusable.
Composite_Source classify_by_number(void*, GFX_Texture t) {
  uint32_t n = (uint32_t)t;
  return n >= 2000 ? Composite_Source::unusable : n >= 1000 ? Composite_Source::planar : Composite_Source::rgba;
}

// ---- the plan

const char* _plan(const Scene& s, Composite_Classify_Fn classify, void*, Composite_Plan* plan) {
  GFX_Composite_Request r = s.request();
  return composite_plan_build(&r, classify, nullptr, plan);
}

TEST(Composite_Plan, NeighbourhoodPassesAlternateAndEndOnTheLayersOwnIntermediate) {
  Scene s;
  s.add(fill_layer(0, 0, 8, 8, 0xFFFFFFFF));  // no neighbourhood effect: no pass
  GFX_Composite_Layer picture = fill_layer(0, 0, 8, 8, 0);
  picture.fill_type = 0;
  picture.texture = (GFX_Texture)7;
  s.add(picture, {effect(T::decode_source), effect(T::sharpen, 1), effect(T::exposure, 1), effect(T::sharpen, 0.5f),
                  effect(T::sharpen, 0), effect(T::chromatic_aberration, 2), effect(T::opacity, 1)});
  Composite_Plan plan;
  ASSERT_EQ(_plan(s, classify_by_number, nullptr, &plan), nullptr);
  ASSERT_EQ(plan.passes.size(), 3u);  // the sharpen of amount 0 makes none
  // this layer's own intermediate is 1 (entry 2), the shared one 0 (entry 1)
  struct { uint32_t start, end, input, output; } want[] = {{0, 1, 0, 2}, {1, 3, 2, 1}, {3, 5, 1, 2}};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(plan.passes[i].layer, 1u);
    EXPECT_EQ(plan.passes[i].effect_start, want[i].start) << i;
    EXPECT_EQ(plan.passes[i].effect_end, want[i].end) << i;
    EXPECT_EQ(plan.passes[i].input, want[i].input) << i;
    EXPECT_EQ(plan.passes[i].output, want[i].output) << i;
  }
  EXPECT_EQ(plan.layers[1].effect_start, 5u);  // the final chain starts at the aberration
  EXPECT_EQ(plan.layers[1].effect_end, 7u);
  EXPECT_EQ(plan.layers[1].input, 2u);
  EXPECT_EQ(plan.layers[0].input, 0u);
  EXPECT_EQ(plan.intermediates, 2u);
}

TEST(Composite_Plan, WhatIsDrawnAndHowSourcesAreNumbered) {
  Scene s;
  auto with = [](uint32_t texture, uint32_t fill) {
    GFX_Composite_Layer l = fill_layer(0, 0, 4, 4, 0xFF0000FF);
    l.texture = (GFX_Texture)texture;
    l.fill_type = fill;
    return l;
  };
  s.add(with(0, 1));     // a colour clip: drawn without texture
  s.add(with(0, 0));     // nothing to draw
  s.add(with(2001, 0));  // a live texture the kernel cannot sample
  s.add(with(5, 0));     // RGBA 0
  s.add(with(1003, 0));  // planar 0
  s.add(with(6, 0));     // RGBA 1
  Composite_Plan plan;
  ASSERT_EQ(_plan(s, classify_by_number, nullptr, &plan), nullptr);
  ASSERT_EQ(plan.layers.size(), 4u);
  uint32_t ids[] = {0, 513, 1, 514};
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(plan.layers[i].texture_id, ids[i]) << i;
  ASSERT_EQ(plan.chunks.size(), 1u);
  EXPECT_EQ(plan.rgba, (std::vector<GFX_Texture>{(GFX_Texture)5, (GFX_Texture)6}));
  EXPECT_EQ(plan.planar, (std::vector<GFX_Texture>{(GFX_Texture)1003}));
  EXPECT_FLOAT_EQ(plan.layers[0].position[0], 2);  // the centre
  EXPECT_FLOAT_EQ(plan.layers[0].half_size[1], 2);
}

// More sources or intermediates than one descriptor set holds: the layers
// go on in the next chunk, numbered from 0 again, and none is dropped.
TEST(Composite_Plan, ChunksSplitAtTheSetCapacities) {
  Scene s;
  for (uint32_t i = 0; i < 40; i++) {
    GFX_Composite_Layer l = fill_layer((float)i, 0, 1, 1, 0);
    l.fill_type = 0;
    l.texture = (GFX_Texture)(1 + i);
    s.add(l);
  }
  for (uint32_t i = 0; i < 9; i++) s.add(fill_layer((float)i, 1, 1, 1, 0xFFFFFFFF), {effect(T::sharpen, 1)});
  Composite_Plan plan;
  ASSERT_EQ(_plan(s, classify_by_number, nullptr, &plan), nullptr);
  ASSERT_EQ(plan.layers.size(), 49u);
  ASSERT_EQ(plan.chunks.size(), 3u);
  EXPECT_EQ(plan.chunks[0].layer_end, 32u);
  EXPECT_EQ(plan.chunks[0].rgba_count, 32u);
  EXPECT_EQ(plan.layers[32].texture_id, 513u);  // the 33rd source is entry 0 of the next set
  EXPECT_EQ(plan.chunks[1].rgba_begin, 32u);
  // seven layers with their own intermediate per set
  EXPECT_EQ(plan.chunks[1].layer_end, 40u + 7u);
  EXPECT_EQ(plan.chunks[2].layer_begin, 47u);
  EXPECT_EQ(plan.passes[plan.chunks[2].pass_begin].output, 2u);  // numbered from 1 again
  EXPECT_EQ(plan.intermediates, 8u);
}

TEST(Composite_Plan, RefusalsNameTheirReason) {
  struct Case {
    const char* name;
    void (*edit)(Scene*);
    const char* reason;
  } cases[] = {
      {"range past the effects", [](Scene* s) { s->layers[0].effect_end = 3; }, "Invalid Vulkan compositor effect range"},
      {"range backwards", [](Scene* s) { s->layers[0].effect_start = 2, s->layers[0].effect_end = 1; },
       "Invalid Vulkan compositor effect range"},
      {"type 24", [](Scene* s) { s->effects[1].effect_type = (T)24; }, "Unknown Vulkan compositor effect"},
      {"513 RGBA sources",
       [](Scene* s) {
         for (uint32_t i = 0; i < 513; i++) {
           GFX_Composite_Layer l = fill_layer(0, 0, 1, 1, 0);
           l.fill_type = 0;
           l.texture = (GFX_Texture)(1 + i % 900);
           s->add(l);
         }
       },
       "Vulkan compositor RGBA texture capacity exceeded"},
      {"513 planar sources",
       [](Scene* s) {
         for (uint32_t i = 0; i < 513; i++) {
           GFX_Composite_Layer l = fill_layer(0, 0, 1, 1, 0);
           l.fill_type = 0;
           l.texture = (GFX_Texture)1500;
           s->add(l);
         }
       },
       "Vulkan compositor planar texture capacity exceeded"},
  };
  for (const Case& k : cases) {
    Scene s;
    s.add(fill_layer(0, 0, 4, 4, 0xFFFFFFFF), {effect(T::clamp_color), effect(T::opacity, 1)});
    k.edit(&s);
    Composite_Plan plan;
    const char* reason = _plan(s, classify_by_number, nullptr, &plan);
    EXPECT_STREQ(reason, k.reason) << k.name;
  }
}

TEST(Composite_Plan, SourceWindowFollowsZoomAndMirror) {
  struct Case {
    float zoom, cx, cy;
    bool mirror_x, mirror_y;
    uint32_t u0, v0, u1, v1;
  } cases[] = {
      {0, 0, 0, false, false, 0, 0, 65535, 65535},
      {1, 0.2f, 0.2f, false, false, 0, 0, 65535, 65535},  // 1 is no zoom
      {2, 0.5f, 0.5f, false, false, 16383, 16383, 49151, 49151},
      {2, 0.5f, 0.5f, true, false, 49151, 16383, 16383, 49151},
      {2, 0.5f, 0.5f, false, true, 16383, 49151, 49151, 16383},
      {4, 1, 0, false, false, 49151, 0, 65535, 16383},
  };
  for (const Case& k : cases) {
    GFX_Composite_Layer l = {};
    l.zoom = k.zoom;
    l.zoom_center[0] = k.cx;
    l.zoom_center[1] = k.cy;
    l.mirror[0] = k.mirror_x;
    l.mirror[1] = k.mirror_y;
    uint32_t lo, hi;
    composite_layer_uv(l, &lo, &hi);
    EXPECT_EQ(lo & 0xFFFF, k.u0) << k.zoom << k.mirror_x;
    EXPECT_EQ(lo >> 16, k.v0) << k.zoom << k.mirror_y;
    EXPECT_EQ(hi & 0xFFFF, k.u1) << k.zoom << k.mirror_x;
    EXPECT_EQ(hi >> 16, k.v1) << k.zoom << k.mirror_y;
  }
  EXPECT_EQ(composite_groups(1921), 241u);
  EXPECT_EQ(composite_groups(1081), 136u);
}

// ---- pictures on the device

Gfx_Log_Capture& shared_log = test_vulkan_log;

float srgb_encode(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f; }

class Composite : public Vulkan_Device_Test {
 protected:
  void TearDown() override {
    if (g) {
      gfx_vulkan_wait_idle(g);
      for (GFX_Texture t : made) g->release_texture(g, t);
    }
    Vulkan_Device_Test::TearDown();
  }

  GFX_Texture texture(int w, int h, GFX_Pixel_Format f, uint8_t flags, const void* data = nullptr, int64_t size = 0) {
    GFX_Texture_Desc d = {{w, h, 1}, f, flags, GFX_Texture_Dim::DIM_2D};
    GFX_Texture t = g->create_texture(g, d, (const uint8_t*)data, size, "composite test");
    EXPECT_NE(t, GFX_TEXTURE_NONE);
    made.push_back(t);
    return t;
  }
  GFX_Texture target(int w, int h) {
    return texture(w, h, GFX_Pixel_Format::RGBA32F, (uint8_t)(GFX_HAS_SRV | GFX_HAS_UAV));
  }

  // Composes the scene into `t` in one frame and reads it back: w x h
  // premultiplied RGBA floats.
  std::vector<float> compose(const Scene& s, GFX_Texture t, int w, int h, bool apply_srgb = false) {
    GFX_Composite_Request req = s.request(t);
    req.apply_srgb = apply_srgb;
    GFX_Texture_Readback_Request rb = {};
    req.readback = &rb;
    GFX_Render_Parameters p = {};
    p.encoder_composite_requests = &req;
    p.encoder_composite_request_count = 1;
    g->render(g, &p);
    gfx_vulkan_wait_idle(g);
    std::vector<float> out((size_t)w * h * 4);
    EXPECT_TRUE(g->readback_is_ready(g, &rb));
    EXPECT_TRUE(g->finish_readback(g, &rb, (uint8_t*)out.data(), (int64_t)(out.size() * sizeof(float))));
    return out;
  }
  static const float* at(const std::vector<float>& px, int w, int x, int y) { return &px[((size_t)y * w + x) * 4]; }

  std::vector<GFX_Texture> made;
};

TEST_F(Composite, HalfOpaqueWhiteEncodedForDisplayIsPremultiplied) {
  Scene s;
  s.add(fill_layer(0, 0, 4, 4, 0xFFFFFFFF), {effect(T::clamp_color), effect(T::opacity, 0.5f)});
  std::vector<float> px = compose(s, target(4, 4), 4, 4, true);
  for (int c = 0; c < 3; c++) EXPECT_NEAR(at(px, 4, 1, 1)[c], 0.7354f, 1e-3);  // the encoding of 0.5
  EXPECT_NEAR(at(px, 4, 1, 1)[3], 0.5f, 1e-4);
}

// Coverage counts only for pixels whose centre lies inside the box.
TEST_F(Composite, PixelCentresDecideWhatALayerTouches) {
  struct Case {
    float width;
    float alpha_of_pixel_10;
  } cases[] = {{10.2f, 0}, {10.8f, 0.8f}, {11, 1}};
  for (const Case& k : cases) {
    Scene s;
    s.add(fill_layer(0, 0, k.width, 4, 0xFFFFFFFF));
    std::vector<float> px = compose(s, target(16, 4), 16, 4);
    EXPECT_NEAR(at(px, 16, 10, 1)[3], k.alpha_of_pixel_10, 1e-4) << k.width;
    EXPECT_NEAR(at(px, 16, 9, 1)[3], 1, 1e-4) << k.width;
    EXPECT_EQ(at(px, 16, 12, 1)[3], 0) << k.width;
  }
}

// A quarter turn about the layer's centre turns it clockwise on screen: the
// red left end of a horizontal gradient ends up at the top.
TEST_F(Composite, AQuarterTurnRotatesClockwiseAboutTheAnchor) {
  GFX_Composite_Layer l = fill_layer(4, 14, 24, 4, 0xFF0000FF);
  l.fill_type = 2;
  l.fill_color_end = 0x0000FFFF;
  l.rotation_turns = 0.25f;
  l.anchor_x = 12;  // the centre, in layer pixels
  l.anchor_y = 2;
  Scene s;
  s.add(l);
  std::vector<float> px = compose(s, target(32, 32), 32, 32);
  const float* top = at(px, 32, 16, 5);
  const float* bottom = at(px, 32, 16, 26);
  EXPECT_GT(top[0], 0.8f);
  EXPECT_LT(top[2], 0.2f);
  EXPECT_GT(bottom[2], 0.8f);
  EXPECT_LT(bottom[0], 0.2f);
  EXPECT_EQ(at(px, 32, 5, 16)[3], 0);  // where the unrotated box was
  EXPECT_EQ(at(px, 32, 26, 16)[3], 0);
}

TEST_F(Composite, TwoPlaneSourcesDecodeByRange) {
  // 4 x 4 NV12: luma 16, chroma 128 (black in limited range)
  std::vector<uint8_t> nv12(4 * 4 + 4 * 2, 128);
  std::memset(nv12.data(), 16, 16);
  GFX_Texture source = texture(4, 4, GFX_Pixel_Format::NV12, GFX_HAS_SRV, nv12.data(), (int64_t)nv12.size());
  struct Case {
    uint32_t bits;
    float want;
  } cases[] = {{0, 0}, {COLOR_CONVERSION_FULL_RANGE, 16.0f / 255}};
  for (const Case& k : cases) {
    GFX_Composite_Layer l = fill_layer(0, 0, 4, 4, 0);
    l.fill_type = 0;
    l.texture = source;
    l.color_conversion = k.bits;
    Scene s;
    s.add(l);  // no decoding step: the code values come through as they are
    std::vector<float> px = compose(s, target(4, 4), 4, 4);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(at(px, 4, 2, 2)[c], k.want, 1e-3) << k.bits;
    EXPECT_NEAR(at(px, 4, 2, 2)[3], 1, 1e-5);
  }
}

// Luma is read bilinearly between texel centres: a layer placed on whole
// pixels shows its texels as they are, one placed between them (alone or
// beside one on whole pixels) their blend. Full range and flat chroma: the
// code value comes through as it is.
TEST_F(Composite, TwoPlaneSourcesOnAndBetweenWholePixels) {
  constexpr int SW = 8, SH = 4, W = 16, H = 12;
  std::vector<uint8_t> nv12(SW * SH + SW * SH / 2, 128);
  auto luma = [](int x, int y) { return 16 + 24 * std::clamp(x, 0, SW - 1) + 8 * std::clamp(y, 0, SH - 1); };
  for (int y = 0; y < SH; y++) {
    for (int x = 0; x < SW; x++) nv12[(size_t)y * SW + x] = (uint8_t)luma(x, y);
  }
  GFX_Texture source = texture(SW, SH, GFX_Pixel_Format::NV12, GFX_HAS_SRV, nv12.data(), (int64_t)nv12.size());
  struct Place {
    float x, y;
  };
  struct Case {
    std::vector<Place> places;
  } cases[] = {{{{3, 2}}}, {{{3.5f, 2}}}, {{{3, 2.5f}}}, {{{0, 0}, {8.5f, 6}}}, {{{8.5f, 6}, {0, 0}}}};
  for (const Case& k : cases) {
    Scene s;
    for (Place at : k.places) {
      GFX_Composite_Layer l = fill_layer(at.x, at.y, SW, SH, 0);
      l.fill_type = 0;
      l.texture = source;
      l.color_conversion = COLOR_CONVERSION_FULL_RANGE;
      s.add(l);
    }
    std::vector<float> px = compose(s, target(W, H), W, H);
    for (Place o : k.places) {
      for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
          // the pixel centre in texels, and whether it lies inside the layer
          float u = x + 0.5f - o.x, v = y + 0.5f - o.y;
          if (u <= 0 || v <= 0 || u >= SW || v >= SH) continue;
          float fx = u - 0.5f, fy = v - 0.5f;
          int x0 = (int)std::floor(fx), y0 = (int)std::floor(fy);
          float ax = fx - x0, ay = fy - y0;
          float top = luma(x0, y0) * (1 - ax) + luma(x0 + 1, y0) * ax;
          float bottom = luma(x0, y0 + 1) * (1 - ax) + luma(x0 + 1, y0 + 1) * ax;
          float want = (top * (1 - ay) + bottom * ay) / 255;
          for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(at(px, W, x, y)[c], want, 1e-3) << o.x << "," << o.y << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// An 8-bit sRGB picture arrives linear and is re-encoded to its code
// values, so the decoding step treats every source alike.
TEST_F(Composite, EightBitPicturesComeBackAsTheirCodeValues) {
  std::vector<uint8_t> ramp(256 * 4);
  for (int i = 0; i < 256; i++) ramp[i * 4] = ramp[i * 4 + 1] = ramp[i * 4 + 2] = (uint8_t)i, ramp[i * 4 + 3] = 255;
  GFX_Composite_Layer l = fill_layer(0, 0, 256, 1, 0);
  l.fill_type = 0;
  l.texture = texture(256, 1, GFX_Pixel_Format::RGBA8_UNORM_SRGB, GFX_HAS_SRV, ramp.data(), (int64_t)ramp.size());
  Scene s;
  s.add(l);
  std::vector<float> px = compose(s, target(256, 1), 256, 1);
  // within half a step: lavapipe's sRGB sampling is not exact
  for (int i = 0; i < 256; i++) EXPECT_NEAR(at(px, 256, i, 0)[0] * 255, i, 0.5) << i;
}

// Code values decode by the polynomial, within 0.0017 of the exact sRGB
// curve (the largest difference near code value 0.082).
TEST_F(Composite, DecodingIsCloseToExactSrgb) {
  std::vector<uint16_t> ramp(256 * 4);
  for (int i = 0; i < 256; i++) {
    ramp[i * 4] = ramp[i * 4 + 1] = ramp[i * 4 + 2] = (uint16_t)(i * 257);
    ramp[i * 4 + 3] = 65535;
  }
  GFX_Composite_Layer l = fill_layer(0, 0, 256, 1, 0);
  l.fill_type = 0;
  l.texture = texture(256, 1, GFX_Pixel_Format::RGBA16_UNORM, GFX_HAS_SRV, ramp.data(), (int64_t)ramp.size() * 2);
  l.color_conversion = COLOR_CONVERSION_AS_SAMPLED;
  Scene s;
  s.add(l, {effect(T::decode_source)});
  std::vector<float> px = compose(s, target(256, 1), 256, 1);
  float worst = 0;
  int worst_at = 0;
  for (int i = 0; i < 256; i++) {
    float v = i / 255.0f;
    float exact = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    float d = std::fabs(at(px, 256, i, 0)[0] - exact);
    if (d > worst) worst = d, worst_at = i;
  }
  EXPECT_LE(worst, 0.0017f);
  EXPECT_NEAR(worst_at, 21, 2);  // the polynomial, not the exact curve
}

TEST_F(Composite, EffectsOnAFlatColour) {
  const float v = 128.0f / 255;  // the fill's code value
  struct Case {
    const char* name;
    GFX_Composite_Effect e;
    float want;
  } cases[] = {
      {"posterize never below 2 levels", effect(T::posterize, 1), 0.5f},
      {"contrast of an unknown type", [] {
         GFX_Composite_Effect e = effect(T::contrast, 3, 0.5f);
         int32_t type = 2;
         std::memcpy(&e.data[2], &type, 4);
         return e;
       }(), v},
      {"linear contrast", [] {
         GFX_Composite_Effect e = effect(T::contrast, 2, 0.25f);
         int32_t type = 1;
         std::memcpy(&e.data[2], &type, 4);
         return e;
       }(), (v - 0.25f) * 2 + 0.25f},
      {"levels with white at black", effect(T::levels, 0.4f, 0.4f, 1), 1},
      {"gamma of 0 stays finite", effect(T::gamma, 0), 0},
      {"grey point of 0 stays finite", effect(T::levels, 0, 1, 0), 0},
      {"exposure", effect(T::exposure, 1), 2 * v},
      {"invert", effect(T::invert, 1), 1 - v},
      {"brightness", effect(T::brightness, 0.1f), v + 0.1f},
      {"threshold below", effect(T::threshold, 0.6f), 0},
      {"system gamma", effect(T::system_gamma, 2), v * v},
  };
  for (const Case& k : cases) {
    Scene s;
    s.add(fill_layer(0, 0, 4, 4, 0x808080FF), {k.e});
    std::vector<float> px = compose(s, target(4, 4), 4, 4);
    EXPECT_NEAR(at(px, 4, 1, 1)[0], k.want, 2e-4) << k.name;
    EXPECT_TRUE(std::isfinite(at(px, 4, 1, 1)[0])) << k.name;
  }
  // A chain too long for the kernel's uniform blocks is read from storage,
  // to the same pixels as a short one.
  Scene s;
  s.add(fill_layer(0, 0, 4, 4, 0x808080FF));
  s.effects.assign(2400, effect(T::brightness, 0));
  s.effects.back() = effect(T::brightness, 0.1f);
  s.layers[0].effect_end = (uint32_t)s.effects.size();
  Scene short_chain;
  short_chain.add(fill_layer(0, 0, 4, 4, 0x808080FF), {effect(T::brightness, 0.1f)});
  std::vector<float> px = compose(s, target(4, 4), 4, 4);
  EXPECT_NEAR(at(px, 4, 1, 1)[0], v + 0.1f, 2e-4);
  EXPECT_EQ(px, compose(short_chain, target(4, 4), 4, 4));
}

// A composition asked for again and again gets a kernel of just its steps,
// compiled off the frame; until then one with every step draws the same.
TEST_F(Composite, AKernelCompiledForACompositionDrawsWhatTheFullKernelDrew) {
  GFX_Composite_Layer turned = fill_layer(4, 10, 24, 8, 0xFF2040FF);
  turned.fill_type = 2;
  turned.fill_color_end = 0x20C0FFFF;
  turned.rotation_turns = 0.125f;
  turned.anchor_x = 12;
  turned.anchor_y = 4;
  turned.crop_left = 3;
  Scene one;  // one layer: its effect chain is compiled in
  one.add(turned, {effect(T::exposure, 0.5f), effect(T::saturation, 1.5f), effect(T::invert, 0.5f)});
  Scene two;  // two layers: the chain stays a loop
  two.add(turned, {effect(T::brightness, 0.05f)});
  two.add(fill_layer(8, 8, 16, 16, 0x40FF40FF), {effect(T::clamp_color), effect(T::opacity, 0.5f)});
  uint32_t was = gfx_vulkan_set_composite_compile_after(g, 8);
  for (const Scene* s : {&one, &two}) {
    GFX_Texture t = target(32, 32);
    std::vector<float> every_step = compose(*s, t, 32, 32, true);
    gfx_vulkan_settle_variants(g);
    int64_t after_one = gfx_vulkan_composite_variants_ready(g);
    for (int i = 1; i < 7; i++) compose(*s, t, 32, 32, true);
    gfx_vulkan_settle_variants(g);
    EXPECT_EQ(gfx_vulkan_composite_variants_ready(g), after_one) << "seven frames compile nothing more";
    compose(*s, t, 32, 32, true);
    gfx_vulkan_settle_variants(g);
    EXPECT_EQ(gfx_vulkan_composite_variants_ready(g), after_one + 1);
    std::vector<float> own = compose(*s, t, 32, 32, true);
    float worst = 0;
    for (size_t i = 0; i < own.size(); i++) worst = std::max(worst, std::fabs(own[i] - every_step[i]));
    EXPECT_LT(worst, 1e-5f) << (s == &one ? "one layer" : "two layers");
  }
  gfx_vulkan_set_composite_compile_after(g, 0);
  Scene three;
  three.add(turned, {effect(T::gamma, 1.2f)});
  GFX_Texture t = target(32, 32);
  for (int i = 0; i < 8; i++) compose(three, t, 32, 32, true);
  int64_t made = gfx_vulkan_composite_variants_ready(g);
  compose(three, t, 32, 32, true);
  gfx_vulkan_settle_variants(g);
  EXPECT_EQ(gfx_vulkan_composite_variants_ready(g), made) << "with the compiles off, none is made";
  gfx_vulkan_set_composite_compile_after(g, was);
}

TEST_F(Composite, CropsRemoveEdgesOfTheLayer) {
  GFX_Composite_Layer l = fill_layer(0, 0, 16, 8, 0xFFFFFFFF);
  l.crop_left = 4;
  l.crop_bottom = 2;
  Scene s;
  s.add(l);
  std::vector<float> px = compose(s, target(16, 8), 16, 8);
  EXPECT_EQ(at(px, 16, 3, 1)[3], 0);
  EXPECT_NEAR(at(px, 16, 4, 1)[3], 1, 1e-5);
  EXPECT_NEAR(at(px, 16, 15, 5)[3], 1, 1e-5);
  EXPECT_EQ(at(px, 16, 8, 6)[3], 0);
}

// A refused composition leaves what the target held.
TEST_F(Composite, ARefusedCompositionLeavesTheTargetAlone) {
  GFX_Texture t = target(4, 4);
  Scene red;
  red.add(fill_layer(0, 0, 4, 4, 0xFF0000FF));
  compose(red, t, 4, 4);
  Scene bad;
  bad.add(fill_layer(0, 0, 4, 4, 0x00FF00FF), {effect(T::opacity, 1)});
  bad.layers[0].effect_end = 2;
  std::vector<float> px = compose(bad, t, 4, 4);
  EXPECT_NEAR(at(px, 4, 2, 2)[0], 1, 1e-5);
  EXPECT_EQ(at(px, 4, 2, 2)[1], 0);
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "[vulkan] Invalid Vulkan compositor effect range"), 1);
  // no layer at all still writes the target: empty
  px = compose(Scene{}, t, 4, 4);
  EXPECT_EQ(at(px, 4, 2, 2)[3], 0);
}

// Sharpen reads the layer's neighbours through an intermediate: the dark
// side of an edge gets darker, the bright side brighter; amount 0 changes
// nothing. Layers past one set's intermediates are still drawn.
TEST_F(Composite, SharpenAndAberrationAcrossEdgesAndChunks) {
  Scene plain, sharp;
  for (Scene* s : {&plain, &sharp}) {
    s->add(fill_layer(0, 0, 8, 4, 0x404040FF));
    s->add(fill_layer(8, 0, 8, 4, 0xC0C0C0FF), {effect(T::sharpen, s == &sharp ? 1.0f : 0.0f)});
  }
  std::vector<float> a = compose(plain, target(16, 4), 16, 4);
  std::vector<float> b = compose(sharp, target(16, 4), 16, 4);
  EXPECT_NEAR(at(a, 16, 8, 1)[0], 0xC0 / 255.0f, 1e-4);
  EXPECT_GT(at(b, 16, 8, 1)[0], at(a, 16, 8, 1)[0] + 0.05f);  // the bright side of the edge
  EXPECT_NEAR(at(b, 16, 12, 1)[0], 0xC0 / 255.0f, 1e-4);      // inside the flat part
  EXPECT_NEAR(at(b, 16, 3, 1)[0], 0x40 / 255.0f, 1e-4);       // the layer below, untouched

  // ten sharpened columns: more than one set's seven own intermediates
  Scene many;
  for (int i = 0; i < 10; i++) many.add(fill_layer((float)i, 0, 1, 1, 0xFFFFFFFF), {effect(T::sharpen, 0.5f)});
  std::vector<float> c = compose(many, target(10, 1), 10, 1);
  for (int i = 0; i < 10; i++) EXPECT_GT(at(c, 10, i, 0)[3], 0.99f) << i;

  // aberration, a sharpen of 0 (no pass of its own) and aberration again:
  // red is read from further out and blue from further in, so at both
  // sides of the layer blue stays and red is gone; its middle stays white
  Scene fringe;
  fringe.add(fill_layer(4, 0, 8, 4, 0xFFFFFFFF), {effect(T::chromatic_aberration, 0.25f), effect(T::sharpen, 0),
                                                  effect(T::chromatic_aberration, 0.25f)});
  std::vector<float> d = compose(fringe, target(16, 4), 16, 4);
  for (int x : {4, 11}) {
    EXPECT_NEAR(at(d, 16, x, 1)[0], 0.0f, 1e-4) << x;
    EXPECT_NEAR(at(d, 16, x, 1)[2], 1.0f, 1e-4) << x;
  }
  for (int c = 0; c < 4; c++) EXPECT_NEAR(at(d, 16, 8, 1)[c], 1.0f, 1e-4) << c;
}

// Forty picture sources need two descriptor sets; the second chunk blends
// over the first, and the display encoding is applied once at the end.
TEST_F(Composite, FortySourcesInTwoChunksAreAllDrawn) {
  Scene s;
  for (int i = 0; i < 40; i++) {
    uint8_t code[4] = {(uint8_t)(i * 6), 0, 0, 255};
    GFX_Composite_Layer l = fill_layer((float)i, 0, 1, 2, 0);
    l.fill_type = 0;
    l.texture = texture(1, 1, GFX_Pixel_Format::RGBA8_UNORM_SRGB, GFX_HAS_SRV, code, 4);
    s.add(l);
  }
  // a half-transparent white over everything, across the chunk boundary
  s.add(fill_layer(0, 1, 40, 1, 0xFFFFFF80));
  std::vector<float> px = compose(s, target(40, 2), 40, 2, true);
  for (int i = 0; i < 40; i++) {
    float code = i * 6 / 255.0f;  // re-encoded code values come through undecoded
    EXPECT_NEAR(at(px, 40, i, 0)[0], srgb_encode(code), 4e-3) << i;
    float a = 128 / 255.0f;
    EXPECT_NEAR(at(px, 40, i, 1)[0], srgb_encode(code * (1 - a) + a), 4e-3) << i;
  }
}

}  // namespace
