// Glyph outlines packed for the GPU and rasterised there (lavapipe in CI),
// compared with stb_truetype's own rasteriser.
#include <gtest/gtest.h>

#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lib/text/font.h"
#include "src/dynamic/graphics/glyph_shapes.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/text_raster.h"
#include "src/dynamic/graphics/vulkan.h"
#include "src/dynamic/graphics/vulkan_shaders.h"
#include "tests/vulkan_device.h"

namespace {

const char* const DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const INTER = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";

using Log_Capture = Gfx_Log_Capture;

struct Loaded_Font {
  std::vector<uint8_t> bytes;
  Font font = {};
  bool ok = false;
  explicit Loaded_Font(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return;
    uint8_t chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    ok = font_load_from_memory(&font, bytes.data(), bytes.size(), 0);
  }
  ~Loaded_Font() {
    if (ok) font_release(&font);
  }
};

// ---- outline packing (processor side)

GFX_Glyph_Vertex vtx(uint8_t type, int16_t x, int16_t y, int16_t cx = 0, int16_t cy = 0, int16_t cx1 = 0,
                     int16_t cy1 = 0) {
  return {x, y, cx, cy, cx1, cy1, type, 0};
}

struct Packing_Case {
  const char* name;
  std::vector<GFX_Glyph_Vertex> vertices;
  std::vector<float> coords;
};

TEST(GlyphPacking, SegmentsBecomeQuadraticCurves) {
  const Packing_Case cases[] = {
      {"cubic becomes one quadratic",
       {vtx(STBTT_vmove, 0, 0), vtx(STBTT_vcubic, 3, 0, 0, 3, 3, 3)},
       {0, 0, 1.5f, 4.5f, 3, 0}},
      {"a line's control is its end",
       {vtx(STBTT_vmove, 1, 2), vtx(STBTT_vline, 5, 2), vtx(STBTT_vcurve, 1, 2, 3, 7)},
       {1, 2, 5, 2, 5, 2, 5, 2, 3, 7, 1, 2}},
      {"two contours, an empty move between them",
       {vtx(STBTT_vmove, 0, 0), vtx(STBTT_vline, 4, 0), vtx(STBTT_vmove, 9, 9), vtx(STBTT_vmove, 1, 1),
        vtx(STBTT_vline, 2, 2)},
       {0, 0, 4, 0, 4, 0, 1, 1, 2, 2, 2, 2}},
      {"unknown kinds are ignored",
       {vtx(STBTT_vmove, 0, 0), vtx(9, 7, 7), vtx(STBTT_vline, 4, 0)},
       {0, 0, 4, 0, 4, 0}},
  };
  for (const Packing_Case& c : cases) {
    std::vector<float> coords = {42};  // appends after what is there
    uint32_t n = gfx_glyph_append_curves(c.vertices.data(), (int64_t)c.vertices.size(), &coords);
    EXPECT_EQ(n, c.coords.size() / 6) << c.name;
    ASSERT_EQ(coords.size(), c.coords.size() + 1) << c.name;
    for (size_t i = 0; i < c.coords.size(); i++) EXPECT_FLOAT_EQ(coords[i + 1], c.coords[i]) << c.name << " " << i;
  }
}

TEST(GlyphPacking, WorkListHasOneWordPer64Texels) {
  GFX_Glyph_Instance g[3] = {};
  g[0].texel_size[0] = 10, g[0].texel_size[1] = 13;  // 130 texels: 3 runs
  g[1].texel_size[0] = 8, g[1].texel_size[1] = 8;    // exactly one run
  g[2].texel_size[0] = 0, g[2].texel_size[1] = 5;    // nothing
  std::vector<uint32_t> work;
  ASSERT_TRUE(gfx_glyph_work_list(g, 3, &work));
  EXPECT_EQ(work, (std::vector<uint32_t>{0, 1, 2, 1u << 16}));
  // 64 x 65,537 texels need a 17-bit run index: refused, the list unchanged
  g[0].texel_size[0] = 64, g[0].texel_size[1] = 65537;
  EXPECT_FALSE(gfx_glyph_work_list(g, 1, &work));
  EXPECT_EQ(work.size(), 4u);
  std::vector<GFX_Glyph_Instance> many((size_t)GFX_GLYPH_INSTANCES_MAX + 1);
  EXPECT_FALSE(gfx_glyph_work_list(many.data(), (int64_t)many.size(), &work));
}

TEST(GlyphPacking, ShapesFromAFontAreCachedAndBounded) {
  Loaded_Font dejavu(DEJAVU);
  if (!dejavu.ok) GTEST_SKIP() << "DejaVu Sans is not installed";
  const stbtt_fontinfo* f = &dejavu.font.info;
  Log_Capture log;
  GFX_Services services = log.services();
  GFX_Glyph_Log glyph_log = {&services, false};
  GFX_Glyph_Curves curves;
  GFX_Glyph_Shape_Map shapes;
  int a = stbtt_FindGlyphIndex(f, 'A');
  GFX_Glyph_Shape_Range r = gfx_get_or_create_glyph_shape(f, a, &curves, &shapes, gfx_glyph_key(0, a), &glyph_log);
  EXPECT_EQ(r.curve_offset, 0u);
  EXPECT_GT(r.curve_count, 0u);
  EXPECT_EQ(curves.coords.size(), r.curve_count * 6u);
  int box[4];
  stbtt_GetGlyphBox(f, a, &box[0], &box[1], &box[2], &box[3]);
  EXPECT_EQ(memcmp(r.bbox_em, box, sizeof box), 0);
  // the same key again: the same range, no new curves
  GFX_Glyph_Shape_Range again = gfx_get_or_create_glyph_shape(f, a, &curves, &shapes, gfx_glyph_key(0, a), &glyph_log);
  EXPECT_EQ(memcmp(&again, &r, sizeof r), 0);
  EXPECT_EQ(curves.coords.size(), r.curve_count * 6u);
  // a space has no outline; a glyph past the face's count has none either
  int space = stbtt_FindGlyphIndex(f, ' ');
  EXPECT_EQ(gfx_get_or_create_glyph_shape(f, space, &curves, &shapes, gfx_glyph_key(0, space), &glyph_log).curve_count, 0u);
  EXPECT_EQ(gfx_get_or_create_glyph_shape(f, 1 << 20, &curves, &shapes, gfx_glyph_key(0, 1 << 20), &glyph_log).curve_count, 0u);
  EXPECT_EQ(gfx_get_or_create_glyph_shape(f, -1, &curves, &shapes, gfx_glyph_key(0, 0xFFFFFFFF), &glyph_log).curve_count, 0u);
  // a full buffer: new glyphs stay empty, the line comes once per run
  // room for A under the rule that a glyph of n vertices needs 6 n coordinates
  stbtt_vertex* vertices = nullptr;
  int a_vertices = stbtt_GetGlyphShape(f, a, &vertices);
  stbtt_FreeShape(f, vertices);
  GFX_Glyph_Curves small;
  small.capacity = 6 * (int64_t)a_vertices;
  GFX_Glyph_Shape_Map small_shapes;
  gfx_get_or_create_glyph_shape(f, a, &small, &small_shapes, 1, &glyph_log);
  for (int c : {'B', 'C', 'D'}) {
    int g = stbtt_FindGlyphIndex(f, c);
    GFX_Glyph_Shape_Range cut = gfx_get_or_create_glyph_shape(f, g, &small, &small_shapes, 100 + c, &glyph_log);
    EXPECT_EQ(cut.curve_count, 0u);
    EXPECT_EQ(cut.curve_offset, r.curve_count);
  }
  EXPECT_EQ(log.count("Glyph curve buffer exhausted at " + std::to_string(curves.coords.size()) +
                      " coordinates, further new glyphs will not render this frame"), 1);
  EXPECT_EQ((int64_t)small.coords.size(), (int64_t)curves.coords.size());
}

TEST(GlyphPacking, NullBackendQueuesNothing) {
  GFX_Context* g = gfx_null_context();
  GFX_Glyph_Cell cell = {{10, 10}, {0, 0}, {0, 0}, {10, 10}};
  EXPECT_FALSE(g->queue_glyph_cell(g, nullptr, 0, 1, &cell));
}

// ---- rasterisation on the Vulkan device

class GpuGlyphs : public Vulkan_Device_Test {
 protected:
  void frame() {
    GFX_Render_Parameters p = {};
    g->render(g, &p);
    gfx_vulkan_wait_idle(g);
  }
  std::vector<uint8_t> atlas() {
    bool ok = false;
    const GFX_Texture_Desc* d = g->get_texture_desc(g, g->ui_glyph_atlas_texture, &ok);
    EXPECT_TRUE(ok);
    std::vector<uint8_t> out((size_t)d->size[0] * d->size[1]);
    EXPECT_TRUE(gfx_vulkan_read_texture(g, g->ui_glyph_atlas_texture, 0, out.data(), (int64_t)out.size()));
    atlas_width = d->size[0];
    return out;
  }
  int atlas_width = 0;
};

// One glyph as stb_truetype places it: its bitmaps and the atlas cell that
// should hold the same coverage.
struct Reference_Glyph {
  uint32_t codepoint;
  GFX_Glyph_Cell cell;
  std::vector<uint8_t> bitmap;  // stb_truetype at the size
  std::vector<uint8_t> fine;    // stb_truetype at 8 times the size, averaged down
};

Reference_Glyph reference(const stbtt_fontinfo* f, uint32_t cp, float px, float shift, int32_t at_x, int32_t at_y) {
  Reference_Glyph r = {cp, {}, {}, {}};
  int glyph = stbtt_FindGlyphIndex(f, (int)cp);
  float scale = stbtt_ScaleForPixelHeight(f, px);
  int ix0, iy0, ix1, iy1, x0, y0, x1, y1;
  stbtt_GetGlyphBitmapBoxSubpixel(f, glyph, scale, scale, shift, shift, &ix0, &iy0, &ix1, &iy1);
  stbtt_GetGlyphBox(f, glyph, &x0, &y0, &x1, &y1);
  int w = ix1 - ix0, h = iy1 - iy0;
  r.bitmap.assign((size_t)(w * h), 0);
  stbtt_MakeGlyphBitmapSubpixel(f, r.bitmap.data(), w, h, w, scale, scale, shift, shift, glyph);
  {
    // the glyph 8 times larger, box-filtered down: stb_truetype flattens
    // curves to 0.35 px of the raster it draws, so this reference is 8 times
    // closer to the outline. Fine texel (X, Y) lies in coarse texel (X/8, Y/8).
    const int k = 8;
    float sx = ((float)shift - (float)ix0) * k, sy = ((float)shift - (float)iy0) * k;
    int fx0, fy0, fx1, fy1;
    stbtt_GetGlyphBitmapBoxSubpixel(f, glyph, scale * k, scale * k, sx, sy, &fx0, &fy0, &fx1, &fy1);
    std::vector<uint8_t> big((size_t)(w * k * h * k), 0);
    r.fine.assign((size_t)(w * h), 0);
    int fw = std::min(fx1, w * k) - fx0, fh = std::min(fy1, h * k) - fy0;
    if (fx0 >= 0 && fy0 >= 0 && fw > 0 && fh > 0)
      stbtt_MakeGlyphBitmapSubpixel(f, big.data() + (size_t)fy0 * w * k + fx0, fw, fh, w * k, scale * k, scale * k,
                                    sx, sy, glyph);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        int sum = 0;
        for (int j = 0; j < k; j++)
          for (int i = 0; i < k; i++) sum += big[(size_t)(y * k + j) * w * k + x * k + i];
        r.fine[(size_t)(y * w + x)] = (uint8_t)((sum + k * k / 2) / (k * k));
      }
  }
  r.cell.size_in_pixels[0] = (float)(x1 - x0) * scale;
  r.cell.size_in_pixels[1] = (float)(y1 - y0) * scale;
  r.cell.offset_in_pixels[0] = (float)x0 * scale + shift - (float)ix0;
  r.cell.offset_in_pixels[1] = -(float)y1 * scale + shift - (float)iy0;
  r.cell.texel_top_left[0] = at_x, r.cell.texel_top_left[1] = at_y;
  r.cell.texel_size[0] = (uint32_t)w, r.cell.texel_size[1] = (uint32_t)h;
  return r;
}

// Mean absolute difference (in 1/255) and ink difference (in %) of the
// atlas cells against the reference bitmaps.
struct Glyph_Figures {
  double mean, ink, worst_glyph;
};

Glyph_Figures compare(const std::vector<uint8_t>& atlas, int atlas_width, const std::vector<Reference_Glyph>& glyphs,
                      bool fine) {
  double diff = 0, gpu_ink = 0, cpu_ink = 0, texels = 0, worst = 0;
  for (const Reference_Glyph& r : glyphs) {
    const std::vector<uint8_t>& ref = fine ? r.fine : r.bitmap;
    double glyph_diff = 0;
    for (uint32_t y = 0; y < r.cell.texel_size[1]; y++) {
      for (uint32_t x = 0; x < r.cell.texel_size[0]; x++) {
        int gpu = atlas[(size_t)(r.cell.texel_top_left[1] + (int)y) * atlas_width + r.cell.texel_top_left[0] + x];
        int cpu = ref[y * r.cell.texel_size[0] + x];
        glyph_diff += std::abs(gpu - cpu);
        gpu_ink += gpu, cpu_ink += cpu;
      }
    }
    double n = (double)r.cell.texel_size[0] * r.cell.texel_size[1];
    diff += glyph_diff, texels += n;
    if (n > 0) worst = std::max(worst, glyph_diff / n);
  }
  return {diff / texels, (gpu_ink - cpu_ink) / cpu_ink * 100, worst};
}

// "Ag@ß8%" in a quadratic and a cubic face, three sizes, three sub-pixel
// offsets. The goal (mean difference <= 4/255, ink within 3 %) is checked
// against stb_truetype's bitmap of the glyph drawn 8 times larger and
// averaged down: at the target size stb_truetype replaces curves by chords
// up to 0.35 px inside them, which alone thins small DejaVu text by about
// 4 % of its ink. Against that direct bitmap a looser bound guards the
// figures, which are printed for both.
TEST_F(GpuGlyphs, CoverageMatchesStbTruetype) {
  struct Face_Case {
    const char* name;
    const char* path;
  } faces[] = {{"DejaVu Sans (quadratic)", DEJAVU}, {"Inter (CFF cubic)", INTER}};
  const float sizes[] = {12, 16, 64};
  const float shifts[] = {0, 0.25f, 0.5f};
  const uint32_t text[] = {'A', 'g', '@', 0xDF, '8', '%'};  // "Ag@ß8%"
  for (const Face_Case& face : faces) {
    Loaded_Font font(face.path);
    if (!font.ok) {
      ADD_FAILURE() << face.name << " not loadable from " << face.path;
      continue;
    }
    for (float px : sizes) {
      for (float shift : shifts) {
        // one row of cells per case, 2 texels apart
        std::vector<Reference_Glyph> glyphs;
        int32_t x = 0;
        uint32_t font_index = face.path == INTER ? 1 : 0;
        for (uint32_t cp : text) {
          glyphs.push_back(reference(&font.font.info, cp, px, shift, x, 0));
          x += (int32_t)glyphs.back().cell.texel_size[0] + 2;
          int glyph = stbtt_FindGlyphIndex(&font.font.info, (int)cp);
          ASSERT_TRUE(g->queue_glyph_cell(g, &font.font.info, font_index, glyph, &glyphs.back().cell));
        }
        frame();
        std::vector<uint8_t> pixels = atlas();
        Glyph_Figures fine = compare(pixels, atlas_width, glyphs, true);
        Glyph_Figures direct = compare(pixels, atlas_width, glyphs, false);
        printf("%-24s %2.0f px +%.2f: 8x reference %.2f/255 (worst glyph %.2f) ink %+.2f %%;"
               " direct %.2f/255 (worst glyph %.2f) ink %+.2f %%\n",
               face.name, px, shift, fine.mean, fine.worst_glyph, fine.ink, direct.mean, direct.worst_glyph,
               direct.ink);
        std::string where = std::string(face.name) + " " + std::to_string((int)px) + " px +" + std::to_string(shift);
        EXPECT_LE(fine.mean, 4.0) << where;
        EXPECT_LE(std::abs(fine.ink), 3.0) << where;
        EXPECT_LE(direct.mean, 12.0) << where;
        EXPECT_LE(std::abs(direct.ink), 5.0) << where;
      }
    }
  }
}

// A cell whose update a frame could not encode is filled by a later frame.
TEST_F(GpuGlyphs, CellNotEncodedIsRasterisedNextFrame) {
  Loaded_Font font(DEJAVU);
  if (!font.ok) GTEST_SKIP() << "DejaVu Sans is not installed";
  Reference_Glyph r = reference(&font.font.info, 'W', 32, 0, 1000, 1000);
  int glyph = stbtt_FindGlyphIndex(&font.font.info, 'W');
  // a shader library without the glyph kernel: the frame cannot encode it
  std::vector<Vulkan_Shader_Blob> without;
  for (int64_t i = 0; i < vulkan_shader_blob_count; i++)
    if (strcmp(vulkan_shader_blobs[i].name, "cs_raster_glyphs") != 0) without.push_back(vulkan_shader_blobs[i]);
  gfx_vulkan_load_shaders(g, without.data(), (int64_t)without.size());
  ASSERT_TRUE(g->queue_glyph_cell(g, &font.font.info, 0, glyph, &r.cell));
  frame();
  auto ink = [&](const std::vector<uint8_t>& px) {
    int64_t sum = 0;
    for (uint32_t y = 0; y < r.cell.texel_size[1]; y++)
      for (uint32_t x = 0; x < r.cell.texel_size[0]; x++) sum += px[(size_t)(1000 + y) * atlas_width + 1000 + x];
    return sum;
  };
  int64_t before = ink(atlas());
  std::vector<std::string> regions = test_timed_regions(g);
  EXPECT_EQ(std::count(regions.begin(), regions.end(), "Glyph Atlas Update"), 0) << "nothing was encoded";
  gfx_vulkan_load_shaders(g, vulkan_shader_blobs, vulkan_shader_blob_count);
  frame();
  int64_t after = ink(atlas());
  regions = test_timed_regions(g);
  if (!regions.empty()) {  // a device that takes timestamps
    EXPECT_EQ(regions[0], "Glyph Atlas Update");
  }
  int64_t expected = 0;
  for (uint8_t v : r.bitmap) expected += v;
  EXPECT_NEAR((double)after, (double)expected, expected * 0.03) << "ink before the kernel came back: " << before;
}

TEST_F(GpuGlyphs, CellsOutsideTheAtlasAreRefused) {
  Loaded_Font font(DEJAVU);
  if (!font.ok) GTEST_SKIP() << "DejaVu Sans is not installed";
  const GFX_Glyph_Cell cells[] = {
      {{10, 10}, {0, 0}, {2040, 0}, {10, 10}},  // past the right edge
      {{10, 10}, {0, 0}, {-1, 0}, {10, 10}},
      {{10, 10}, {0, 0}, {0, 0}, {0, 10}},
  };
  for (const GFX_Glyph_Cell& c : cells) EXPECT_FALSE(g->queue_glyph_cell(g, &font.font.info, 0, 36, &c));
  frame();
}

// ---- text clip jobs

struct Text_Job_Case {
  const char* name;
  uint32_t codepoint;
  float outline_radius;
  bool scratch;
};

TEST_F(GpuGlyphs, TextJobsRasteriseAndOutline) {
  Loaded_Font font(DEJAVU);
  if (!font.ok) GTEST_SKIP() << "DejaVu Sans is not installed";
  const int W = 72, H = 72;
  auto make = [&](const char* name) {
    GFX_Texture_Desc d = {{W, H, 1}, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV | GFX_HAS_UAV, GFX_Texture_Dim::DIM_2D};
    std::vector<uint8_t> junk((size_t)W * H * 4, 0xAB);  // whatever was there must go
    return g->create_texture(g, d, junk.data(), (int64_t)junk.size(), name);
  };
  auto read = [&](GFX_Texture t) {
    std::vector<uint8_t> px((size_t)W * H * 4);
    EXPECT_TRUE(gfx_vulkan_read_texture(g, t, 0, px.data(), (int64_t)px.size()));
    return px;
  };
  const uint32_t text_color = 0x3366CCFF, outline_color = 0xFF0000FF;
  const Text_Job_Case cases[] = {
      {"plain", 'A', 0, false},
      {"outlined", 'A', 3, true},
      {"outline asked, no scratch: plain", 'A', 3, false},
      {"only a space", ' ', 0, false},
      {"outlined space", ' ', 3, true},
  };
  int64_t plain_ink = -1;
  for (const Text_Job_Case& c : cases) {
    GFX_Texture target = make("text target"), scratch = c.scratch ? make("text_outline_scratch") : GFX_TEXTURE_NONE;
    Reference_Glyph r = reference(&font.font.info, c.codepoint, 48, 0.25f, 12, 10);
    GFX_Text_Glyph_Placement p = {&font.font, 32, stbtt_FindGlyphIndex(&font.font.info, (int)c.codepoint),
                                  {r.cell.texel_top_left[0], r.cell.texel_top_left[1]},
                                  {(int32_t)r.cell.texel_size[0], (int32_t)r.cell.texel_size[1]},
                                  {r.cell.size_in_pixels[0], r.cell.size_in_pixels[1]},
                                  {r.cell.offset_in_pixels[0], r.cell.offset_in_pixels[1]}};
    GFX_Text_Raster_Job job = {target, text_color, &p, 1, 0, 1, scratch, c.outline_radius, outline_color, {W, H}};
    GFX_Render_Parameters params = {};
    params.text_raster_jobs = &job;
    params.text_raster_job_count = 1;
    g->render(g, &params);
    gfx_vulkan_wait_idle(g);
    std::vector<uint8_t> px = read(target);
    int64_t ink = 0, wrong_fill = 0, outline_texels = 0;
    double diff = 0;
    for (int y = 0; y < H; y++) {
      for (int x = 0; x < W; x++) {
        const uint8_t* t = &px[(size_t)(y * W + x) * 4];
        ink += t[3];
        int lx = x - r.cell.texel_top_left[0], ly = y - r.cell.texel_top_left[1];
        bool in_cell = lx >= 0 && ly >= 0 && lx < (int)r.cell.texel_size[0] && ly < (int)r.cell.texel_size[1];
        int expected = in_cell && !r.fine.empty() ? r.fine[(size_t)(ly * (int)r.cell.texel_size[0] + lx)] : 0;
        diff += std::abs(t[3] - expected);
        bool text_rgb = std::abs(t[0] - 0x33) <= 1 && std::abs(t[1] - 0x66) <= 1 && std::abs(t[2] - 0xCC) <= 1;
        if (c.outline_radius > 0 && c.scratch) {
          if (t[3] > 0 && expected == 0 && t[0] == 255 && t[1] == 0 && t[2] == 0) outline_texels++;
        } else if (!text_rgb) {
          wrong_fill++;  // covered or not, the text colour: only alpha carries the glyph
        }
      }
    }
    double mean = diff / (W * H);
    if (c.codepoint == ' ') {
      EXPECT_EQ(ink, 0) << c.name << ": the target is rewritten transparent";
    } else if (c.outline_radius > 0 && c.scratch) {
      EXPECT_GT(ink, plain_ink + 300 * 255) << c.name << ", plain ink " << plain_ink;  // a band about 3 px wide
      EXPECT_GT(outline_texels, 200) << c.name;
      // inside the glyph the text colour stays
      int cx = r.cell.texel_top_left[0], cy = r.cell.texel_top_left[1];
      int64_t solid = 0;
      for (int y = 0; y < (int)r.cell.texel_size[1]; y++)
        for (int x = 0; x < (int)r.cell.texel_size[0]; x++)
          if (r.fine[(size_t)(y * (int)r.cell.texel_size[0] + x)] == 255) {
            const uint8_t* t = &px[(size_t)((cy + y) * W + cx + x) * 4];
            solid += t[3] == 255 && std::abs(t[2] - 0xCC) <= 1;
          }
      EXPECT_GT(solid, 100) << c.name;
    } else {
      EXPECT_LE(mean, 4.0) << c.name;
      EXPECT_EQ(wrong_fill, 0) << c.name;
      if (plain_ink < 0) plain_ink = ink;
      EXPECT_EQ(ink, plain_ink) << c.name;
    }
    g->release_texture(g, target);
    if (scratch != GFX_TEXTURE_NONE) g->release_texture(g, scratch);
  }
}

// More placements than a work item can name (16 bits) and more work groups
// than one row of the dispatch grid holds: every piece is still drawn.
TEST_F(GpuGlyphs, TextJobBeyondSixteenBitFieldsDrawsEveryPiece) {
  Loaded_Font font(DEJAVU);
  if (!font.ok) GTEST_SKIP() << "DejaVu Sans is not installed";
  const int W = 280, H = 260, N = 70000;  // 72,800 texels, 70,000 pieces of one texel
  GFX_Texture_Desc d = {{W, H, 1}, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV | GFX_HAS_UAV, GFX_Texture_Dim::DIM_2D};
  GFX_Texture target = g->create_texture(g, d, nullptr, 0, "text target");
  int glyph = stbtt_FindGlyphIndex(&font.font.info, 'I');
  std::vector<GFX_Text_Glyph_Placement> pieces((size_t)N);
  for (int i = 0; i < N; i++)
    // one texel at the middle of a 20-px box of the bar "I": fully covered
    pieces[(size_t)i] = {&font.font, 32, glyph, {i % W, i / W}, {1, 1}, {20, 20}, {-9.5f, -9.5f}};
  GFX_Text_Raster_Job job = {target, 0xFFFFFFFF, pieces.data(), N, 0, N, GFX_TEXTURE_NONE, 0, 0, {W, H}};
  GFX_Render_Parameters params = {};
  params.text_raster_jobs = &job;
  params.text_raster_job_count = 1;
  g->render(g, &params);
  gfx_vulkan_wait_idle(g);
  std::vector<uint8_t> px((size_t)W * H * 4);
  ASSERT_TRUE(gfx_vulkan_read_texture(g, target, 0, px.data(), (int64_t)px.size()));
  int drawn = 0, stray = 0;
  for (int i = 0; i < W * H; i++) {
    bool full = px[(size_t)i * 4 + 3] == 255;
    if (i < N) drawn += full;
    else stray += px[(size_t)i * 4 + 3] != 0;
  }
  EXPECT_EQ(drawn, N);
  EXPECT_EQ(stray, 0);
  g->release_texture(g, target);
}

}  // namespace
