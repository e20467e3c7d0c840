// Glyph outlines packed for the GPU, and interface glyphs rasterised into
// the atlas on the machine's Vulkan device (lavapipe in CI) against
// stb_truetype drawing the same glyphs on the processor:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json bench_glyphs
#include <benchmark/benchmark.h>

#include <stb/stb_truetype.h>

#include <algorithm>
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

// New atlas cells of the printable ASCII glyphs over and over at a pixel
// size: as many as fit a grid of the 2,048-px atlas, at most 3,000.
struct Glyph_Cells {
  std::vector<GFX_Glyph_Cell> cells;
  std::vector<int> glyphs;
  float scale = 0;
};

Glyph_Cells glyph_cells(const Font* font, int pixels) {
  Glyph_Cells out;
  out.scale = stbtt_ScaleForPixelHeight(&font->info, (float)pixels);
  const int pitch = pixels + 4, columns = 2048 / pitch;
  const int count = std::min(3000, columns * columns);
  for (int i = 0; i < count; i++) {
    int g_index = stbtt_FindGlyphIndex(&font->info, 33 + i % 94);
    int x0, y0, x1, y1, ix0, iy0, ix1, iy1;
    stbtt_GetGlyphBox(&font->info, g_index, &x0, &y0, &x1, &y1);
    stbtt_GetGlyphBitmapBox(&font->info, g_index, out.scale, out.scale, &ix0, &iy0, &ix1, &iy1);
    GFX_Glyph_Cell c = {{(float)(x1 - x0) * out.scale, (float)(y1 - y0) * out.scale},
                        {(float)x0 * out.scale - (float)ix0, -(float)y1 * out.scale - (float)iy0},
                        {(i % columns) * pitch, (i / columns) * pitch},
                        {(uint32_t)(ix1 - ix0), (uint32_t)(iy1 - iy0)}};
    out.cells.push_back(c);
    out.glyphs.push_back(g_index);
  }
  return out;
}

// The cells rasterised by one frame on the Vulkan device, until it is done.
void BM_GlyphAtlas_Gpu(benchmark::State& state) {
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
  Glyph_Cells c = glyph_cells(font, (int)state.range(0));
  for (auto _ : state) {
    for (size_t i = 0; i < c.cells.size(); i++) g->queue_glyph_cell(g, &font->info, 0, c.glyphs[i], &c.cells[i]);
    GFX_Render_Parameters p = {};
    g->render(g, &p);
    gfx_vulkan_wait_idle(g);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)c.cells.size());
  state.counters["glyphs"] = (double)c.cells.size();
}
BENCHMARK(BM_GlyphAtlas_Gpu)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same cells drawn by stb_truetype on the processor, one thread, into a
// 2,048-px coverage image: the yardstick.
void BM_GlyphAtlas_StbTruetype(benchmark::State& state) {
  const Font* font = inter(state);
  if (!font) return;
  Glyph_Cells c = glyph_cells(font, (int)state.range(0));
  std::vector<uint8_t> atlas((size_t)2048 * 2048);
  for (auto _ : state) {
    for (size_t i = 0; i < c.cells.size(); i++) {
      const GFX_Glyph_Cell& cell = c.cells[i];
      uint8_t* at = atlas.data() + (size_t)cell.texel_top_left[1] * 2048 + (size_t)cell.texel_top_left[0];
      stbtt_MakeGlyphBitmapSubpixel(&font->info, at, (int)cell.texel_size[0], (int)cell.texel_size[1], 2048, c.scale,
                                    c.scale, 0, 0, c.glyphs[i]);
    }
    benchmark::DoNotOptimize(atlas.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)c.cells.size());
  state.counters["glyphs"] = (double)c.cells.size();
}
BENCHMARK(BM_GlyphAtlas_StbTruetype)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
