// Glyph outlines packed for the GPU, and interface glyphs rasterised into
// the atlas on the machine's Vulkan device (lavapipe in CI):
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json bench_glyphs
#include <benchmark/benchmark.h>

#include <stb/stb_truetype.h>

#include <cstdio>
#include <vector>

#include "lib/text/font.h"
#include "src/dynamic/graphics/glyph_shapes.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/vulkan.h"

namespace {

void print_line(void*, GFX_Log_Level, const char* area, const char* line) { fprintf(stderr, "[%s] %s\n", area, line); }

const Font* inter(benchmark::State& state) {
  static std::vector<uint8_t> bytes;
  static Font font = {};
  static bool ok = false, tried = false;
  if (!tried) {
    tried = true;
    if (FILE* f = fopen("/usr/share/fonts/opentype/inter/Inter-Regular.otf", "rb")) {
      uint8_t chunk[65536];
      for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
      fclose(f);
      ok = font_load_from_memory(&font, bytes.data(), bytes.size(), 0);
    }
  }
  if (!ok) state.SkipWithError("Inter is not installed");
  return ok ? &font : nullptr;
}

// The 95 printable ASCII glyphs of Inter (cubic outlines) into a fresh
// curve buffer and shape map: what a window pays the first time it shows them.
void BM_GlyphShapes_Ascii_Inter(benchmark::State& state) {
  const Font* font = inter(state);
  if (!font) return;
  GFX_Glyph_Curves curves;
  GFX_Glyph_Shape_Map shapes;
  GFX_Glyph_Log log = {};
  for (auto _ : state) {
    curves.coords.clear();
    shapes.clear();
    for (int c = 32; c < 127; c++) {
      int g = stbtt_FindGlyphIndex(&font->info, c);
      benchmark::DoNotOptimize(gfx_get_or_create_glyph_shape(&font->info, g, &curves, &shapes, (uint64_t)g, &log));
    }
  }
  state.SetItemsProcessed(state.iterations() * 95);
}
BENCHMARK(BM_GlyphShapes_Ascii_Inter);

// 3,000 new 16-px atlas cells (the ASCII set over and over) rasterised by one
// frame, until the GPU is done.
void BM_GlyphAtlas_3000_Cells_16px(benchmark::State& state) {
  const Font* font = inter(state);
  if (!font) return;
  static GFX_Context* g = nullptr;
  if (!g && gfx_vulkan_device_exists()) {
    GFX_Make_Result made = gfx_make(GFX_Backend::Vulkan, {}, {nullptr, print_line});
    if (made.ok && made.gfx->backend == GFX_Backend::Vulkan && made.gfx->init(made.gfx)) g = made.gfx;
  }
  if (!g) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  float scale = stbtt_ScaleForPixelHeight(&font->info, 16);
  std::vector<GFX_Glyph_Cell> cells;
  std::vector<int> glyphs;
  for (int i = 0; i < 3000; i++) {
    int g_index = stbtt_FindGlyphIndex(&font->info, 33 + i % 94);
    int x0, y0, x1, y1, ix0, iy0, ix1, iy1;
    stbtt_GetGlyphBox(&font->info, g_index, &x0, &y0, &x1, &y1);
    stbtt_GetGlyphBitmapBox(&font->info, g_index, scale, scale, &ix0, &iy0, &ix1, &iy1);
    GFX_Glyph_Cell c = {{(float)(x1 - x0) * scale, (float)(y1 - y0) * scale},
                        {(float)x0 * scale - (float)ix0, -(float)y1 * scale - (float)iy0},
                        {(i % 100) * 20, (i / 100) * 24},
                        {(uint32_t)(ix1 - ix0), (uint32_t)(iy1 - iy0)}};
    cells.push_back(c);
    glyphs.push_back(g_index);
  }
  for (auto _ : state) {
    for (size_t i = 0; i < cells.size(); i++) g->queue_glyph_cell(g, &font->info, 0, glyphs[i], &cells[i]);
    GFX_Render_Parameters p = {};
    g->render(g, &p);
    gfx_vulkan_wait_idle(g);
  }
  state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_GlyphAtlas_3000_Cells_16px)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
