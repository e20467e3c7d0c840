// Glyph coverage of one texel from the glyph's quadratic curves, by casting a
// horizontal and a vertical ray from the sample point and weighting each by
// how close its crossings are (the dual-ray method for quadratic outlines).
// Needs GL_EXT_buffer_reference; the includer declares the buffer types.

layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer Glyph_Words { uint w[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer Glyph_Floats { float f[]; };

struct Glyph_Instance {
  vec2 size_in_pixels;
  vec2 offset_in_pixels;
  ivec2 texel_top_left;
  uvec2 texel_size;
  uint curve_offset;
  uint curve_count;
  ivec4 bbox_em;
};

// 56 bytes, 14 words, packed as the processor writes them.
Glyph_Instance glyph_instance_load(Glyph_Words instances, uint index) {
  uint b = index * 14u;
  Glyph_Instance g;
  g.size_in_pixels = vec2(uintBitsToFloat(instances.w[b + 0u]), uintBitsToFloat(instances.w[b + 1u]));
  g.offset_in_pixels = vec2(uintBitsToFloat(instances.w[b + 2u]), uintBitsToFloat(instances.w[b + 3u]));
  g.texel_top_left = ivec2(int(instances.w[b + 4u]), int(instances.w[b + 5u]));
  g.texel_size = uvec2(instances.w[b + 6u], instances.w[b + 7u]);
  g.curve_offset = instances.w[b + 8u];
  g.curve_count = instances.w[b + 9u];
  g.bbox_em = ivec4(int(instances.w[b + 10u]), int(instances.w[b + 11u]), int(instances.w[b + 12u]),
                    int(instances.w[b + 13u]));
  return g;
}

// Which roots of a curve cross the ray, from the signs of its three points.
uint glyph_root_code(float a, float b, float c) {
  uint code = (a < 0.0 ? 1u : 0u) + (b < 0.0 ? 2u : 0u) + (c < 0.0 ? 4u : 0u);
  return (0x2E74u >> code) & 0x101u;
}

vec2 glyph_roots(float p1, float a, float b) {
  if (abs(a) < 0.00001) {
    float t = p1 * 0.5 / b;
    return vec2(t, t);
  }
  float d = sqrt(max(b * b - a * p1, 0.0));
  return vec2((b - d) / a, (b + d) / a);
}

// Coverage of a footprint 1/s em wide centred on P (em units).
float glyph_coverage_at(Glyph_Floats points, Glyph_Instance g, vec2 P, vec2 s) {
  float xcov = 0.0, ycov = 0.0, xwgt = 0.0, ywgt = 0.0;
  for (uint k = 0u; k < g.curve_count; k++) {
    uint o = (g.curve_offset + k) * 6u;
    vec2 p1 = vec2(points.f[o + 0u], points.f[o + 1u]) - P;
    vec2 p2 = vec2(points.f[o + 2u], points.f[o + 3u]) - P;
    vec2 p3 = vec2(points.f[o + 4u], points.f[o + 5u]) - P;
    vec2 a = p1 - 2.0 * p2 + p3;
    vec2 b = p1 - p2;
    uint e = glyph_root_code(p1.y, p2.y, p3.y);
    if (e != 0u) {
      vec2 t = glyph_roots(p1.y, a.y, b.y);
      float x1 = ((a.x * t.x - 2.0 * b.x) * t.x + p1.x) * s.x;
      float x2 = ((a.x * t.y - 2.0 * b.x) * t.y + p1.x) * s.x;
      if ((e & 1u) != 0u) {
        xcov += clamp(x1 + 0.5, 0.0, 1.0);
        xwgt = max(xwgt, clamp(1.0 - 2.0 * abs(x1), 0.0, 1.0));
      }
      if (e > 1u) {
        xcov -= clamp(x2 + 0.5, 0.0, 1.0);
        xwgt = max(xwgt, clamp(1.0 - 2.0 * abs(x2), 0.0, 1.0));
      }
    }
    e = glyph_root_code(p1.x, p2.x, p3.x);
    if (e != 0u) {
      vec2 t = glyph_roots(p1.x, a.x, b.x);
      float y1 = ((a.y * t.x - 2.0 * b.y) * t.x + p1.y) * s.y;
      float y2 = ((a.y * t.y - 2.0 * b.y) * t.y + p1.y) * s.y;
      if ((e & 1u) != 0u) {
        ycov -= clamp(y1 + 0.5, 0.0, 1.0);
        ywgt = max(ywgt, clamp(1.0 - 2.0 * abs(y1), 0.0, 1.0));
      }
      if (e > 1u) {
        ycov += clamp(y2 + 0.5, 0.0, 1.0);
        ywgt = max(ywgt, clamp(1.0 - 2.0 * abs(y2), 0.0, 1.0));
      }
    }
  }
  float blended = abs(xcov * xwgt + ycov * ywgt) / max(xwgt + ywgt, 1.0 / 65536.0);
  return clamp(max(blended, min(abs(xcov), abs(ycov))), 0.0, 1.0);
}

// The texel's coverage: the mean of four sub-samples on a 2 x 2 grid, each
// with rays filtered over half a texel. One sample per texel is up to
// 9/255 off area coverage at 12-16 px; four bring it within 3/255.
float glyph_coverage(Glyph_Floats points, Glyph_Instance g, uvec2 texel) {
  vec2 box0 = vec2(float(g.bbox_em.x), float(g.bbox_em.w));
  vec2 box1 = vec2(float(g.bbox_em.z), float(g.bbox_em.y));
  vec2 extent = vec2(float(g.bbox_em.z - g.bbox_em.x), float(g.bbox_em.w - g.bbox_em.y));
  vec2 s = g.size_in_pixels / max(extent, vec2(1.0));
  vec2 texel_em = (box1 - box0) / g.size_in_pixels;  // one texel in em units, y downwards
  vec2 P = box0 + (vec2(texel) + 0.5 - g.offset_in_pixels) * texel_em;
  float c = 0.0;
  for (int i = 0; i < 4; i++) {
    vec2 o = vec2((i & 1) != 0 ? 0.25 : -0.25, (i & 2) != 0 ? 0.25 : -0.25);
    c += glyph_coverage_at(points, g, P + o * texel_em, s * 2.0);
  }
  return c * 0.25;
}
