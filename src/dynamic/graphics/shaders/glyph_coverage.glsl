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

// Which roots of a curve cross the ray, from the signs of its three points,
// for four rays at once: bit 0 the first root, bit 8 the second.
uvec4 glyph_root_codes(vec4 a, vec4 b, vec4 c) {
  uvec4 code = uvec4(lessThan(a, vec4(0.0))) + 2u * uvec4(lessThan(b, vec4(0.0))) + 4u * uvec4(lessThan(c, vec4(0.0)));
  return (uvec4(0x2E74u) >> code) & uvec4(0x101u);
}

// Where the curve crosses each of four rays, along the ray, in pixels: the
// curve is p1 - 2 b t + a t^2 across the ray (p1 per ray, a and b shared)
// and p1x - 2 bx t + ax t^2 along it.
void glyph_crossings(vec4 p1, float a, float b, vec4 p1x, float ax, float bx, float scale, out vec4 r1, out vec4 r2) {
  vec4 t1, t2;
  if (abs(a) < 0.00001) {
    t1 = p1 * 0.5 / b;
    t2 = t1;
  } else {
    vec4 d = sqrt(max(vec4(b * b) - a * p1, vec4(0.0)));
    t1 = (b - d) / a;
    t2 = (b + d) / a;
  }
  r1 = ((ax * t1 - 2.0 * bx) * t1 + p1x) * scale;
  r2 = ((ax * t2 - 2.0 * bx) * t2 + p1x) * scale;
}

// The texel's coverage: the mean of four sub-samples on a 2 x 2 grid, each
// with its two rays filtered over half a texel, from the curves read once.
// One sample per texel is up to 9/255 off area coverage at 12-16 px; four
// bring it within 3/255. Per sample: coverage along each ray, weighted by
// how close its nearest crossing is, with the smaller of the two where
// neither ray is close to an edge.
float glyph_coverage(Glyph_Floats points, Glyph_Instance g, uvec2 texel) {
  vec2 box0 = vec2(float(g.bbox_em.x), float(g.bbox_em.w));
  vec2 box1 = vec2(float(g.bbox_em.z), float(g.bbox_em.y));
  vec2 extent = vec2(float(g.bbox_em.z - g.bbox_em.x), float(g.bbox_em.w - g.bbox_em.y));
  vec2 s = 2.0 * g.size_in_pixels / max(extent, vec2(1.0));  // pixels per em unit, in half texels
  vec2 texel_em = (box1 - box0) / g.size_in_pixels;  // one texel in em units, y downwards
  vec2 P = box0 + (vec2(texel) + 0.5 - g.offset_in_pixels) * texel_em;
  vec4 px = P.x + vec4(-0.25, 0.25, -0.25, 0.25) * texel_em.x;
  vec4 py = P.y + vec4(-0.25, -0.25, 0.25, 0.25) * texel_em.y;
  vec4 xcov = vec4(0.0), ycov = vec4(0.0), xwgt = vec4(0.0), ywgt = vec4(0.0);
  for (uint k = 0u; k < g.curve_count; k++) {
    uint o = (g.curve_offset + k) * 6u;
    vec2 q1 = vec2(points.f[o + 0u], points.f[o + 1u]);
    vec2 q2 = vec2(points.f[o + 2u], points.f[o + 3u]);
    vec2 q3 = vec2(points.f[o + 4u], points.f[o + 5u]);
    vec2 a = q1 - 2.0 * q2 + q3;
    vec2 b = q1 - q2;
    vec4 p1x = q1.x - px, p1y = q1.y - py;
    // horizontal rays
    uvec4 e = glyph_root_codes(p1y, q2.y - py, q3.y - py);
    if (any(notEqual(e, uvec4(0u)))) {
      vec4 x1, x2;
      glyph_crossings(p1y, a.y, b.y, p1x, a.x, b.x, s.x, x1, x2);
      bvec4 first = notEqual(e & uvec4(1u), uvec4(0u)), second = greaterThan(e, uvec4(1u));
      xcov += mix(vec4(0.0), clamp(x1 + 0.5, 0.0, 1.0), first);
      xwgt = max(xwgt, mix(vec4(0.0), clamp(1.0 - 2.0 * abs(x1), 0.0, 1.0), first));
      xcov -= mix(vec4(0.0), clamp(x2 + 0.5, 0.0, 1.0), second);
      xwgt = max(xwgt, mix(vec4(0.0), clamp(1.0 - 2.0 * abs(x2), 0.0, 1.0), second));
    }
    // vertical rays: x and y exchanged, opposite signs
    e = glyph_root_codes(p1x, q2.x - px, q3.x - px);
    if (any(notEqual(e, uvec4(0u)))) {
      vec4 y1, y2;
      glyph_crossings(p1x, a.x, b.x, p1y, a.y, b.y, s.y, y1, y2);
      bvec4 first = notEqual(e & uvec4(1u), uvec4(0u)), second = greaterThan(e, uvec4(1u));
      ycov -= mix(vec4(0.0), clamp(y1 + 0.5, 0.0, 1.0), first);
      ywgt = max(ywgt, mix(vec4(0.0), clamp(1.0 - 2.0 * abs(y1), 0.0, 1.0), first));
      ycov += mix(vec4(0.0), clamp(y2 + 0.5, 0.0, 1.0), second);
      ywgt = max(ywgt, mix(vec4(0.0), clamp(1.0 - 2.0 * abs(y2), 0.0, 1.0), second));
    }
  }
  vec4 blended = abs(xcov * xwgt + ycov * ywgt) / max(xwgt + ywgt, vec4(1.0 / 65536.0));
  vec4 c = clamp(max(blended, min(abs(xcov), abs(ycov))), 0.0, 1.0);
  return dot(c, vec4(0.25));
}
