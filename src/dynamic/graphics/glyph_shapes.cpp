// Outline packing for the GPU glyph rasteriser (see glyph_shapes.h).
#include "src/dynamic/graphics/glyph_shapes.h"

#include <stb/stb_truetype.h>

#include <cstring>

uint32_t gfx_glyph_append_curves(const GFX_Glyph_Vertex* vertices, int64_t count, std::vector<float>* coords) {
  uint32_t curves = 0;
  bool have_point = false;  // a move or a segment gave the current point
  float px = 0, py = 0;
  for (int64_t i = 0; i < count; i++) {
    const GFX_Glyph_Vertex& v = vertices[i];
    float x = v.x, y = v.y, cx, cy;
    switch (v.type) {
      case STBTT_vmove:
        px = x, py = y, have_point = true;
        continue;
      case STBTT_vline: cx = x, cy = y; break;
      case STBTT_vcurve: cx = v.cx, cy = v.cy; break;
      case STBTT_vcubic:
        // one quadratic: the mean of the controls that fit the cubic at either end
        cx = (3.0f * v.cx + 3.0f * v.cx1 - px - x) / 4.0f;
        cy = (3.0f * v.cy + 3.0f * v.cy1 - py - y) / 4.0f;
        break;
      default: continue;
    }
    // A segment without a start point (a list not opened by a move) starts
    // at its own end; it adds nothing to the coverage but keeps the 6-float
    // stride, so no later curve is misread.
    if (!have_point) px = x, py = y, have_point = true;
    float c[6] = {px, py, cx, cy, x, y};
    coords->insert(coords->end(), c, c + 6);
    curves++;
    px = x, py = y;
  }
  return curves;
}

GFX_Glyph_Shape_Range gfx_get_or_create_glyph_shape(const stbtt_fontinfo* font, int32_t glyph,
                                                    GFX_Glyph_Curves* curves, GFX_Glyph_Shape_Map* shapes,
                                                    uint64_t key, GFX_Glyph_Log* log) {
  auto found = shapes->find(key);
  if (found != shapes->end()) return found->second;
  if (curves->coords.capacity() < (size_t)curves->capacity) curves->coords.reserve((size_t)curves->capacity);
  int64_t length = (int64_t)curves->coords.size();
  GFX_Glyph_Shape_Range range = {};
  range.curve_offset = (uint32_t)(length / 6);
  // stb_truetype asserts on a CFF glyph past the face's count; such a glyph
  // has no outline.
  if (font && glyph >= 0 && glyph < font->numGlyphs) {
    int box[4] = {};
    if (stbtt_GetGlyphBox(font, glyph, &box[0], &box[1], &box[2], &box[3]))
      memcpy(range.bbox_em, box, sizeof box);
    stbtt_vertex* vertices = nullptr;
    int n = stbtt_GetGlyphShape(font, glyph, &vertices);
    if (n > 0 && vertices) {
      if (length + 6 * (int64_t)n > curves->capacity) {
        if (log && !log->curves_exhausted_logged) {
          log->curves_exhausted_logged = true;
          gfx_log(log->services, GFX_Log_Level::error, "graphics",
                  "Glyph curve buffer exhausted at %lld coordinates, further new glyphs will not render this frame",
                  (long long)length);
        }
      } else {
        std::vector<GFX_Glyph_Vertex> copy((size_t)n);
        for (int i = 0; i < n; i++) {
          const stbtt_vertex& s = vertices[i];
          copy[(size_t)i] = {s.x, s.y, s.cx, s.cy, s.cx1, s.cy1, s.type, 0};
        }
        range.curve_count = gfx_glyph_append_curves(copy.data(), n, &curves->coords);
      }
    }
    if (vertices) stbtt_FreeShape(font, vertices);
  }
  shapes->emplace(key, range);
  return range;
}

bool gfx_glyph_work_list(const GFX_Glyph_Instance* instances, int64_t count, std::vector<uint32_t>* work) {
  if (count < 0 || count > GFX_GLYPH_INSTANCES_MAX) return false;
  size_t start = work->size();
  for (int64_t i = 0; i < count; i++) {
    uint64_t texels = (uint64_t)instances[i].texel_size[0] * instances[i].texel_size[1];
    uint64_t runs = (texels + 63) / 64;
    if (runs > (uint64_t)GFX_GLYPH_RUNS_PER_INSTANCE_MAX) {
      work->resize(start);
      return false;
    }
    for (uint64_t r = 0; r < runs; r++) work->push_back((uint32_t)i << 16 | (uint32_t)r);
  }
  return true;
}
