// Graphics backend speed on the machine's Vulkan device (lavapipe in CI):
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json bench_graphics
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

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
