#pragma once
// Glyph outlines packed for the GPU rasteriser: every glyph becomes a run of
// quadratic curves (6 floats each: start, control, end; font units, y up) in
// a curve buffer of fixed capacity, and the instances that ask a compute
// kernel to fill a texel rectangle with the glyph's coverage. Pure CPU work:
// no bitmap is made here, only the curves the kernel reads.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "src/dynamic/graphics/graphics.h"

struct stbtt_fontinfo;

// The buffer never grows past this, so ranges handed out stay valid.
constexpr int64_t GFX_GLYPH_CURVE_CAPACITY = 393216;
// A work item names its instance in 16 bits and its 64-texel run in 16 bits.
constexpr int64_t GFX_GLYPH_INSTANCES_MAX = 65536;
constexpr int64_t GFX_GLYPH_RUNS_PER_INSTANCE_MAX = 65536;

struct GFX_Glyph_Shape_Range {
  uint32_t curve_offset;  // first curve: its first coordinate / 6
  uint32_t curve_count;
  int32_t bbox_em[4];  // x0, y0, x1, y1 in font units
};
static_assert(sizeof(GFX_Glyph_Shape_Range) == 24);

// What the kernel reads per glyph; little-endian, as the GPU sees it.
struct GFX_Glyph_Instance {
  float size_in_pixels[2];  // the glyph box in pixels
  float offset_in_pixels[2];  // where the box starts inside its first texel, >= 0
  int32_t texel_top_left[2];
  uint32_t texel_size[2];
  uint32_t curve_offset;
  uint32_t curve_count;
  int32_t bbox_em[4];
};
static_assert(sizeof(GFX_Glyph_Instance) == 56);

struct GFX_Glyph_Curves {
  std::vector<float> coords;  // reserved to `capacity` at first use
  int64_t capacity = GFX_GLYPH_CURVE_CAPACITY;
};

// Glyph key (font index or identity low, glyph index high) to its range.
using GFX_Glyph_Shape_Map = std::unordered_map<uint64_t, GFX_Glyph_Shape_Range>;

// Where the once-per-run exhaustion line goes; one record per context.
struct GFX_Glyph_Log {
  const GFX_Services* services;
  bool curves_exhausted_logged;
};

inline uint64_t gfx_glyph_key(uint32_t font, uint32_t glyph) { return (uint64_t)font | (uint64_t)glyph << 32; }

// The glyph's range, converting its outline into `curves` the first time the
// key is seen. A glyph with no outline, one outside the face, or one that no
// longer fits the buffer gets an empty range (also remembered, so a glyph
// cut off stays empty while the map lives).
GFX_Glyph_Shape_Range gfx_get_or_create_glyph_shape(const stbtt_fontinfo* font, int32_t glyph,
                                                    GFX_Glyph_Curves* curves, GFX_Glyph_Shape_Map* shapes,
                                                    uint64_t key, GFX_Glyph_Log* log);

// The outline conversion itself, for any vertex list in stb_truetype's form
// (type 1 move, 2 line, 3 quadratic, 4 cubic). Appends 6 floats per segment
// and returns the number of curves appended; a cubic becomes the one
// quadratic with control (3 c1 + 3 c2 - start - end) / 4. A move that starts
// no segment appends nothing.
struct GFX_Glyph_Vertex {
  int16_t x, y, cx, cy, cx1, cy1;
  uint8_t type, padding;
};
uint32_t gfx_glyph_append_curves(const GFX_Glyph_Vertex* vertices, int64_t count, std::vector<float>* coords);

// The work list of a batch: for each instance in order, one word per run of
// 64 texels of its rectangle (run index low 16 bits, instance high 16 bits).
// False, leaving `work` as it was, when the batch breaks the 16-bit fields.
bool gfx_glyph_work_list(const GFX_Glyph_Instance* instances, int64_t count, std::vector<uint32_t>* work);
