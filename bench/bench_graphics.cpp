// Graphics backend speed on the machine's Vulkan device (lavapipe in CI):
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json bench_graphics
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "src/dynamic/graphics/composite.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/vulkan.h"

namespace {

// The backend's lines go to the benchmark's output.
void print_line(void*, GFX_Log_Level, const char* area, const char* line) {
  fprintf(stderr, "[%s] %s\n", area, line);
}

GFX_Context* vulkan(benchmark::State& state) {
  static GFX_Context* gfx = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    GFX_Make_Result made = gfx_make(GFX_Backend::Vulkan, {}, {nullptr, print_line});
    if (made.ok && made.gfx->backend == GFX_Backend::Vulkan && made.gfx->init(made.gfx)) gfx = made.gfx;
  }
  if (!gfx) state.SkipWithError("no Vulkan device");
  return gfx;
}

// One decoded 1080p frame into an NV12 texture, until the GPU has it.
void BM_UploadNv12_1080p(benchmark::State& state) {
  GFX_Context* g = vulkan(state);
  if (!g) return;
  int w = 1920, h = 1080;
  GFX_Texture t = g->create_texture(g, {{w, h, 1}, GFX_Pixel_Format::NV12, GFX_HAS_SRV, GFX_Texture_Dim::DIM_2D},
                                    nullptr, 0, "bench nv12");
  std::vector<uint8_t> y((size_t)w * h, 90), uv((size_t)w * h / 2, 128);
  for (auto _ : state) {
    g->update_texture_nv12(g, t, y.data(), (int64_t)y.size(), w, uv.data(), (int64_t)uv.size(), w);
    gfx_vulkan_wait_idle(g);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)(y.size() + uv.size()));
  g->release_texture(g, t);
}
BENCHMARK(BM_UploadNv12_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The monitor's picture at 1080p: one frame composed from `count`
// full-frame NV12 video layers, each with the decoding, clamp and opacity
// steps every clip gets around its own effects, into an RGBA16F target,
// until the GPU is done. With `sharpen` the top layer ends its chain with a
// sharpen, which renders it into an intermediate first. The CPU column is
// the whole process's, which on lavapipe is the kernel's cost.
void _composite(benchmark::State& state, int64_t count, std::initializer_list<GFX_Composite_Effect> own, bool sharpen) {
  GFX_Context* g = vulkan(state);
  if (!g) return;
  int w = 1920, h = 1080;
  GFX_Texture target = g->create_texture(
      g, {{w, h, 1}, GFX_Pixel_Format::RGBA16F, (uint8_t)(GFX_HAS_SRV | GFX_HAS_UAV), GFX_Texture_Dim::DIM_2D}, nullptr,
      0, "bench target");
  std::vector<uint8_t> y((size_t)w * h, 90), uv((size_t)w * h / 2, 128);
  std::vector<GFX_Texture> sources;
  std::vector<GFX_Composite_Layer> layers;
  std::vector<GFX_Composite_Effect> effects;
  using T = GFX_Composite_Effect_Type;
  for (int64_t i = 0; i < count; i++) {
    GFX_Texture t = g->create_texture(g, {{w, h, 1}, GFX_Pixel_Format::NV12, GFX_HAS_SRV, GFX_Texture_Dim::DIM_2D},
                                      nullptr, 0, "bench nv12");
    g->update_texture_nv12(g, t, y.data(), (int64_t)y.size(), w, uv.data(), (int64_t)uv.size(), w);
    sources.push_back(t);
    GFX_Composite_Layer l = {};
    l.texture = t;
    l.size[0] = (float)w;
    l.size[1] = (float)h;
    l.opacity = 1;
    l.effect_start = (uint32_t)effects.size();
    effects.push_back({T::decode_source, {}});
    effects.insert(effects.end(), own);
    if (sharpen && i + 1 == count) effects.push_back({T::sharpen, {0.5f}});
    effects.push_back({T::clamp_color, {}});
    effects.push_back({T::opacity, {i == 0 ? 1.0f : 0.5f}});
    l.effect_end = (uint32_t)effects.size();
    layers.push_back(l);
  }
  GFX_Render_Parameters p = {};
  p.viewport_composite_request.target = target;
  p.viewport_composite_request.layers = layers.data();
  p.viewport_composite_request.layer_count = count;
  p.viewport_composite_request.effects = effects.data();
  p.viewport_composite_request.effect_count = (int64_t)effects.size();
  // A kernel of its own for this composition is compiled off the frame once
  // it has been asked for a few times; the figure is the frames after that.
  for (int i = 0; i < 16; i++) g->render(g, &p);
  gfx_vulkan_settle_variants(g);
  g->render(g, &p);
  gfx_vulkan_wait_idle(g);
  for (auto _ : state) {
    g->render(g, &p);
    gfx_vulkan_wait_idle(g);
  }
  for (GFX_Texture t : sources) g->release_texture(g, t);
  g->release_texture(g, target);
}

// `state.range(0)` layers with an exposure and a saturation step.
void BM_Composite_1080p(benchmark::State& state) {
  using T = GFX_Composite_Effect_Type;
  _composite(state, state.range(0), {{T::exposure, {0.5f}}, {T::saturation, {1.2f}}}, false);
}
BENCHMARK(BM_Composite_1080p)
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// One NV12 layer with none of its own effects: the monitor showing a plain
// clip, the case the compositor's frame time is meant for.
void BM_Composite_1080p_Nv12NoEffects(benchmark::State& state) { _composite(state, 1, {}, false); }
BENCHMARK(BM_Composite_1080p_Nv12NoEffects)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Four layers with three effects each (exposure, an S-curve contrast,
// saturation) and a sharpen on the top one.
void BM_Composite_1080p_FourLayersSharpen(benchmark::State& state) {
  using T = GFX_Composite_Effect_Type;
  _composite(state, 4, {{T::exposure, {0.5f}}, {T::contrast, {1.2f, 0.5f, 0.0f}}, {T::saturation, {1.2f}}}, true);
}
BENCHMARK(BM_Composite_1080p_FourLayersSharpen)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A 1080p RGBA8 image copied back through a frame and collected.
void BM_Readback_1080p_Rgba8(benchmark::State& state) {
  GFX_Context* g = vulkan(state);
  if (!g) return;
  int w = 1920, h = 1080;
  std::vector<uint8_t> pixels((size_t)w * h * 4, 77);
  GFX_Texture t = g->create_texture(g, {{w, h, 1}, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV, GFX_Texture_Dim::DIM_2D},
                                    pixels.data(), (int64_t)pixels.size(), "bench rgba");
  std::vector<uint8_t> out(pixels.size());
  for (auto _ : state) {
    GFX_Texture_Readback_Request rb = {};
    GFX_Composite_Request req = {};
    req.target = t;
    req.readback = &rb;
    GFX_Render_Parameters p = {};
    p.encoder_composite_requests = &req;
    p.encoder_composite_request_count = 1;
    g->render(g, &p);
    while (!g->readback_is_ready(g, &rb)) gfx_vulkan_wait_idle(g);
    g->finish_readback(g, &rb, out.data(), (int64_t)out.size());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)out.size());
  g->release_texture(g, t);
}
BENCHMARK(BM_Readback_1080p_Rgba8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CPU cost of a frame with nothing to draw.
void BM_EmptyRenderPresent(benchmark::State& state) {
  GFX_Context* g = vulkan(state);
  if (!g) return;
  GFX_Render_Parameters p = {};
  for (auto _ : state) {
    g->render(g, &p);
    g->present(g, true);
  }
  gfx_vulkan_wait_idle(g);
}
BENCHMARK(BM_EmptyRenderPresent)->Unit(benchmark::kMicrosecond);

}  // namespace
