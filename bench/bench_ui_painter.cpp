// The UI painter on a 1920 x 1080 offscreen window of 5,000 shapes (2,000
// rectangles, 3,000 glyphs), on the machine's Vulkan device:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json bench_ui_painter
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/ui/atlas.h"
#include "lib/ui/fonts.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/vulkan.h"
#include "tests/ui_scene.h"

namespace {

void print_line(void*, GFX_Log_Level level, const char* area, const char* line) {
  if (level >= GFX_Log_Level::warning) fprintf(stderr, "[%s] %s\n", area, line);
}

constexpr uint64_t WINDOW = 1;

struct Painter_Bench {
  GFX_Context* gfx = nullptr;
  std::vector<uint8_t> font_bytes;
  UI_Font_Table fonts = {};
  UI_Atlas atlas;
  UI_Scene scene;
  size_t button_color = 0;  // byte offset of one button's colour
  size_t hidden_color = 0;  // byte offset of the colour of a shape clipped away
  bool ok = false;

  Painter_Bench() {
    if (!gfx_vulkan_device_exists()) return;
    GFX_Make_Result made = gfx_make(GFX_Backend::Vulkan, {}, {nullptr, print_line});
    if (!made.ok || made.gfx->backend != GFX_Backend::Vulkan || !made.gfx->init(made.gfx)) return;
    gfx = made.gfx;
    gfx_vulkan_set_shader_pack_path(gfx, nullptr);
    gfx_vulkan_create_offscreen_window(gfx, WINDOW, 1920, 1080);
    if (FILE* f = fopen("/usr/share/fonts/opentype/inter/Inter-Regular.otf", "rb")) {
      uint8_t chunk[65536];
      for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) font_bytes.insert(font_bytes.end(), chunk, chunk + n);
      fclose(f);
    }
    Font font = {};
    if (font_bytes.empty() || !font_load_from_memory(&font, font_bytes.data(), font_bytes.size(), 0)) return;
    ui_font_table_init(&fonts, nullptr);
    ui_font_add(&fonts, font);
    ui_atlas_init(&atlas, UI_GLYPH_ATLAS_SIZE, UI_GLYPH_ATLAS_BASE_SLOT);
    // A background, 1,998 buttons in a grid, each with a label of 1 or 2
    // glyphs (3,000 in all), and one shape clipped away.
    scene.rect(0, 0, 1920, 1080, 0x1A1A1AFF);
    const char* text = "Hamburgefonstiv0123456789";
    int glyphs = 0;
    for (int i = 0; i < 1998; i++) {
      float x = 4 + (float)(i % 54) * 35.5f, y = 4 + (float)(i / 54) * 29;
      auto& b = scene.rect(x, y, 32, 24, 0x303640FF);
      b.rect.roundness[0] = b.rect.roundness[1] = b.rect.roundness[2] = b.rect.roundness[3] = 4;
      if (i == 500) button_color = scene.bytes.size() - sizeof(UI_Command_Rect) + offsetof(UI_Command_Rect, color);
      for (int k = 0; k < (i % 2 == 0 ? 2 : 1) && glyphs < 3000; k++, glyphs++) {
        int g = stbtt_FindGlyphIndex(&font.info, text[(i + k) % 25]);
        scene.glyph(font, 0, g, 13, x + 6 + 10 * (float)k, y + 6, 0xE0E0E0FF);
      }
    }
    while (glyphs < 3000) scene.glyph(font, 0, stbtt_FindGlyphIndex(&font.info, 'x'), 13, 10, 1060, 0xE0E0E0FF), glyphs++;
    auto& hidden = scene.rect(0, 0, 10, 10, 0xFFFFFFFF);
    hidden.clip_min[0] = 5, hidden.clip_max[0] = 5, hidden.clip_max[1] = 5;
    hidden_color = scene.bytes.size() - sizeof(UI_Command_Rect) + offsetof(UI_Command_Rect, color);
    frame(false);
    gfx_vulkan_wait_idle(gfx);
    ok = true;
  }
  ~Painter_Bench() {
    if (!gfx) return;
    gfx_vulkan_wait_idle(gfx);
    gfx->destroy_swapchain(gfx, WINDOW);
    gfx_vulkan_destroy(gfx);
    ui_font_table_fini(&fonts);
  }
  void frame(bool revealed) {
    GFX_Window_Frame w = {WINDOW, {0, 0, 0, 1}, scene.bytes.data(), scene.bytes.size()};
    GFX_Render_Parameters p = {};
    p.windows = &w;
    p.window_count = 1;
    p.ui_glyph_atlas = &atlas;
    p.ui_fonts = &fonts;
    p.revealed_window = revealed ? WINDOW : 0;
    ui_atlas_begin_frame(&atlas);
    gfx->render(gfx, &p);
  }
  GFX_Vulkan_UI_Stats stats() {
    GFX_Vulkan_UI_Stats s = {};
    gfx_vulkan_ui_stats(gfx, WINDOW, &s);
    return s;
  }
};

Painter_Bench* bench(benchmark::State& state) {
  static Painter_Bench b;
  if (!b.ok) state.SkipWithError("no Vulkan device or no Inter font");
  return b.ok ? &b : nullptr;
}

void report(benchmark::State& state, Painter_Bench* b, const GFX_Vulkan_UI_Stats& before) {
  GFX_Vulkan_UI_Stats after = b->stats();
  double n = (double)state.iterations();
  state.counters["tiles_per_frame"] = (double)(after.tiles_dispatched_total - before.tiles_dispatched_total) / n;
  state.counters["acquires_per_frame"] = (double)(after.acquires - before.acquires) / n;
  state.counters["shapes"] = (double)after.shapes;
}

// The same commands again: the conversion, the glyph cells' lookups and one
// CRC-32; nothing dispatched, nothing taken or presented.
void BM_UiPainter_Unchanged_5000_Shapes(benchmark::State& state) {
  Painter_Bench* b = bench(state);
  if (!b) return;
  GFX_Vulkan_UI_Stats before = b->stats();
  for (auto _ : state) b->frame(false);
  gfx_vulkan_wait_idle(b->gfx);
  report(state, b, before);
}
BENCHMARK(BM_UiPainter_Unchanged_5000_Shapes)->Unit(benchmark::kMicrosecond);

// Every tile repainted (a revealed window), until the device is done.
void BM_UiPainter_Full_Repaint(benchmark::State& state) {
  Painter_Bench* b = bench(state);
  if (!b) return;
  GFX_Vulkan_UI_Stats before = b->stats();
  for (auto _ : state) {
    b->frame(true);
    gfx_vulkan_wait_idle(b->gfx);
  }
  report(state, b, before);
}
BENCHMARK(BM_UiPainter_Full_Repaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// One button changes colour every frame: its tiles are repainted and the
// window copied out.
void BM_UiPainter_One_Changed_Button(benchmark::State& state) {
  Painter_Bench* b = bench(state);
  if (!b) return;
  GFX_Vulkan_UI_Stats before = b->stats();
  uint32_t flip = 0;
  for (auto _ : state) {
    UI_Color c = (flip++ & 1) ? 0x303640FF : 0x4060A0FF;
    memcpy(b->scene.bytes.data() + b->button_color, &c, sizeof c);
    b->frame(false);
    gfx_vulkan_wait_idle(b->gfx);
  }
  report(state, b, before);
}
BENCHMARK(BM_UiPainter_One_Changed_Button)->Unit(benchmark::kMillisecond)->UseRealTime();

// A change no tile shows (a shape clipped away): the window is taken and
// copied out with no tile dispatched, the floor of any painted frame.
void BM_UiPainter_Copy_Only(benchmark::State& state) {
  Painter_Bench* b = bench(state);
  if (!b) return;
  GFX_Vulkan_UI_Stats before = b->stats();
  uint32_t flip = 0;
  for (auto _ : state) {
    UI_Color c = (flip++ & 1) ? 0xFFFFFFFF : 0xFF0000FF;
    memcpy(b->scene.bytes.data() + b->hidden_color, &c, sizeof c);
    b->frame(false);
    gfx_vulkan_wait_idle(b->gfx);
  }
  report(state, b, before);
}
BENCHMARK(BM_UiPainter_Copy_Only)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
