#version 450
// The interface's dirty tiles into the window's cache image: one work group
// per 16 x 16 tile, one invocation per pixel. Each pixel walks its tile's
// shape list front to back (topmost first) and stores the sRGB result;
// clean tiles are not dispatched and keep what the cache holds.
layout(local_size_x = 16, local_size_y = 16) in;

layout(set = 0, binding = 0, rgba8) uniform image2D cache;
// Fixed entries selected by a constant index: the device may not index
// texture arrays dynamically. Texels are fetched and filtered here, which
// keeps the code of each entry small.
layout(set = 0, binding = 1) uniform texture2D textures[40];
layout(set = 0, binding = 2) uniform sampler point;
// Storage buffers rather than buffer references: every invocation of a
// tile reads the same shape, and the device then loads it once.
layout(set = 0, binding = 3, std430) readonly buffer Commands { uint commands[]; };  // 16 words per shape
layout(set = 0, binding = 4, std430) readonly buffer Lists { uint lists[]; };  // 64 words per dirty tile
layout(set = 0, binding = 5, std430) readonly buffer Dirty { uint dirty[]; };  // x << 16 | y per dirty tile
// 40 texture ids, 40 modes, 40 sizes (width | height << 16); shapes carry
// the binding entry plus one in `texture_id`
layout(set = 0, binding = 6, std430) readonly buffer Table { uint table[]; };

// What a frame's shapes use, so a device that runs every branch under a
// mask (CPU rasterisers) compiles only those. Defaults: everything, with
// the filter read from the table.
layout(constant_id = 0) const uint SAMPLED = 0xFFFu;   // entries some shape samples
layout(constant_id = 1) const uint POINT = 0xFFFu;     // entries that may be texel for texel
layout(constant_id = 2) const uint BILINEAR = 0xFFFu;  // entries that may be filtered
layout(constant_id = 3) const uint KINDS = 0x3FFFu;    // shape types (bits 0-9) and F_ features
const uint F_DASHED = 1u << 10, F_GRADIENT = 1u << 11, F_TINT = 1u << 12, F_CLIP = 1u << 13;

layout(push_constant) uniform Paint_Root {
  uint dirty_count;
  uint groups_x;
  float time;
  uint heatmap;
  ivec2 size;
} root;

const uint T_CIRCLE = 0u, T_RECT = 1u, T_LINE = 2u, T_TRIANGLE = 3u, T_RING = 4u, T_DIAMOND = 5u,
           T_BEGIN_GROUP = 6u, T_END_GROUP = 7u, T_BEGIN_BARRIER = 8u, T_END_BARRIER = 9u;

struct Shape {
  uint header;
  vec2 c;
  uint texture_id, color, gradient_color, uv_tl, uv_br, clip_min, clip_max;
  uvec4 data;
  uint image_flags;
};

Shape load_shape(uint i) {
  uint b = i * 16u;
  Shape s;
  s.header = commands[b];
  s.c = vec2(uintBitsToFloat(commands[b + 1u]), uintBitsToFloat(commands[b + 2u]));
  s.texture_id = commands[b + 3u];
  s.color = commands[b + 4u];
  s.gradient_color = commands[b + 5u];
  s.uv_tl = commands[b + 6u];
  s.uv_br = commands[b + 7u];
  s.clip_min = commands[b + 8u];
  s.clip_max = commands[b + 9u];
  s.data = uvec4(commands[b + 10u], commands[b + 11u], commands[b + 12u], commands[b + 13u]);
  s.image_flags = commands[b + 14u];
  return s;
}

// A shape type no shape of the frame has compiles to nothing.
bool is(uint type, uint kind) { return (KINDS & (1u << kind)) != 0u && type == kind; }

vec4 unpack_color(uint c) {
  return vec4(float((c >> 24) & 0xFFu), float((c >> 16) & 0xFFu), float((c >> 8) & 0xFFu), float(c & 0xFFu)) / 255.0;
}
// The exact sRGB decode, the inverse of the encode at the end: an opaque
// colour comes back as itself. A cubic fit would darken dark tones by
// several levels (0x19 became 0x16).
vec3 linearise(vec3 x) {
  return mix(pow((x + 0.055) / 1.055, vec3(2.4)), x / 12.92, lessThanEqual(x, vec3(0.04045)));
}
vec2 unpack_u16(uint v) { return vec2(float(v & 0xFFFFu), float(v >> 16)); }
vec2 f32x2(uint a, uint b) { return vec2(uintBitsToFloat(a), uintBitsToFloat(b)); }
float sat(float x) { return clamp(x, 0.0, 1.0); }
float smooth01(float x) { return x * x * (3.0 - 2.0 * x); }

float dash(float s, float period, float half_dash) {
  return clamp(half_dash - abs((fract(s / period) - 0.5) * period), 0.0, 1.0);
}

// Rounded rectangle: distance and the outward direction groups blend with.
float rect_distance(vec2 q, vec2 h, vec4 r, out vec2 n) {
  float corner = q.y > 0.0 ? (q.x > 0.0 ? r.z : r.w) : (q.x > 0.0 ? r.y : r.x);
  float radius = min(min(h.x, h.y), corner);
  vec2 v = abs(q) - h + radius;
  vec2 w = abs(q) - max(h - r.x, vec2(0.0));
  if (w.x > 0.0 && w.y > 0.0) n = normalize(w) * sign(q);
  else n = w.x > w.y ? vec2(sign(q.x), 0.0) : vec2(0.0, sign(q.y));
  return length(max(v, vec2(0.0))) + min(max(v.x, v.y), 0.0) - radius;
}

float triangle_distance(vec2 p, vec2 p0, vec2 p1, vec2 p2) {
  vec2 e0 = p1 - p0, e1 = p2 - p1, e2 = p0 - p2;
  vec2 v0 = p - p0, v1 = p - p1, v2 = p - p2;
  vec2 pq0 = v0 - e0 * clamp(dot(v0, e0) / dot(e0, e0), 0.0, 1.0);
  vec2 pq1 = v1 - e1 * clamp(dot(v1, e1) / dot(e1, e1), 0.0, 1.0);
  vec2 pq2 = v2 - e2 * clamp(dot(v2, e2) / dot(e2, e2), 0.0, 1.0);
  float s = sign(e0.x * e2.y - e0.y * e2.x);
  vec2 d = min(min(vec2(dot(pq0, pq0), s * (v0.x * e0.y - v0.y * e0.x)),
                   vec2(dot(pq1, pq1), s * (v1.x * e1.y - v1.y * e1.x))),
               vec2(dot(pq2, pq2), s * (v2.x * e2.y - v2.y * e2.x)));
  return -sqrt(d.x) * sign(d.y);
}

// Glyph cells and effect atlas cells texel for texel, pictures bilinear,
// clamped to the edge.
vec4 sample_one(texture2D t, uint bit, vec2 uv, uint mode, uint size_word) {
  ivec2 size = ivec2(int(size_word & 0xFFFFu), int(size_word >> 16));
  ivec2 last = max(size - 1, ivec2(0));
  vec2 x = uv * vec2(size);
  if ((POINT & bit) != 0u && ((BILINEAR & bit) == 0u || mode == 1u || mode == 3u))
    return texelFetch(sampler2D(t, point), clamp(ivec2(floor(x)), ivec2(0), last), 0);
  x -= 0.5;
  ivec2 a = ivec2(floor(x));
  vec2 f = x - vec2(a);
  vec4 t00 = texelFetch(sampler2D(t, point), clamp(a, ivec2(0), last), 0);
  vec4 t10 = texelFetch(sampler2D(t, point), clamp(a + ivec2(1, 0), ivec2(0), last), 0);
  vec4 t01 = texelFetch(sampler2D(t, point), clamp(a + ivec2(0, 1), ivec2(0), last), 0);
  vec4 t11 = texelFetch(sampler2D(t, point), clamp(a + ivec2(1, 1), ivec2(0), last), 0);
  return mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y);
}

// Entries 12 to 39 (backend textures) are bound with the effect pass.
vec4 sample_entry(int i, vec2 uv) {
  uint mode = table[40 + i], size = table[80 + i];
  switch (i) {
#define E(n) case n: if ((SAMPLED & (1u << n)) != 0u) return sample_one(textures[n], 1u << n, uv, mode, size); break;
    E(0) E(1) E(2) E(3) E(4) E(5) E(6) E(7) E(8) E(9) E(10) E(11)
#undef E
  }
  return vec4(0.0);
}

// Distance of a drawing shape (negative inside), its dash factor and, for
// rectangles, the outward direction.
float shape_distance(Shape s, vec2 p, bool plain, out float dash_factor, out vec2 n) {
  uint type = s.header & 0xFu;
  uint flags = (s.header >> 20) & 0xFu;
  bool dashed = (KINDS & F_DASHED) != 0u && (flags & 6u) != 0u;
  float ants = (flags & 4u) != 0u ? 16.0 * root.time : 0.0;
  dash_factor = 1.0;
  n = vec2(0.0);
  if (is(type, T_RECT)) {
    vec2 h = f32x2(s.data.x, s.data.y);
    vec4 r = vec4(unpackHalf2x16(s.data.z), unpackHalf2x16(s.data.w));
    vec2 q = p - s.c;
    float d = rect_distance(q, h, r, n);
    float f = float((s.header >> 16) & 0xFu);
    if (!plain && f > 0.0) {
      d = abs(d + f / 2.0) - f / 2.0;
      if (dashed) {
        vec2 dir = (h.x - abs(q.x) < h.y - abs(q.y)) ? vec2(sign(q.x), 0.0) : vec2(0.0, sign(q.y));
        dash_factor = dash(dot(p, vec2(-dir.y, dir.x)) + ants, 6.0 * f, 1.5 * f + 0.5);
      }
    }
    return d;
  }
  if (is(type, T_CIRCLE)) return length(p - s.c) - uintBitsToFloat(s.data.x);
  if (is(type, T_LINE)) {
    vec2 a = s.c, b = f32x2(s.data.x, s.data.y);
    float w = uintBitsToFloat(s.data.z);
    vec2 ba = b - a, pa = p - a;
    float k = dot(ba, ba) > 0.0 ? clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0) : 0.0;
    float d = length(pa - ba * k) - w;
    if (dashed && dot(ba, ba) > 0.0) {
      float m = max(w, 1.0);
      dash_factor = dash(dot(p, normalize(ba)) + ants, 6.0 * m, 1.5 * m + 0.5);
    }
    return d;
  }
  if (is(type, T_TRIANGLE)) return triangle_distance(p, s.c, f32x2(s.data.x, s.data.y), f32x2(s.data.z, s.data.w));
  if (is(type, T_RING)) {
    vec2 a = unpackHalf2x16(s.data.x), b = unpackHalf2x16(s.data.y);
    vec2 q = p - s.c;
    float s1 = dot(q, vec2(a.y, -a.x)), s2 = dot(q, vec2(-b.y, b.x));
    float m = dot(a, vec2(-b.y, b.x)) < 0.0 ? max(s1, s2) : min(s1, s2);
    float arc = m > 0.0 ? min(length(a - q), length(b - q)) : abs(length(q) - length(a));
    return arc - uintBitsToFloat(s.data.z);
  }
  if (is(type, T_DIAMOND)) {
    vec2 b = f32x2(s.data.x, s.data.y);
    vec2 q = abs(p - s.c);
    float k = clamp((b.x * (b.x - 2.0 * q.x) - b.y * (b.y - 2.0 * q.y)) / dot(b, b), -1.0, 1.0);
    return length(q - 0.5 * b * vec2(1.0 - k, 1.0 + k)) * sign(q.x * b.y + q.y * b.x - b.x * b.y);
  }
  return 1e9;
}

vec4 A = vec4(0.0);
vec3 T = vec3(1.0);
bool in_barrier = false;

void blend(vec3 rgb, float alpha) {
  A.rgb += rgb * T * alpha * (1.0 - A.a);
  A.a += alpha * (1.0 - A.a);
}

bool outside_clip(Shape s, vec2 p) {
  if ((KINDS & F_CLIP) == 0u) return false;
  vec2 cmax = unpack_u16(s.clip_max);
  if (!(cmax.x > 0.0 || cmax.y > 0.0)) return false;
  vec2 cmin = unpack_u16(s.clip_min);
  return p.x < cmin.x || p.y < cmin.y || p.x > cmax.x || p.y > cmax.y;
}

vec3 heat(int i) {
  if (i <= 0) return vec3(0.0);
  if (i == 1) return vec3(0.0, 0.0, 1.0);
  if (i == 2) return vec3(0.0, 1.0, 1.0);
  if (i == 3) return vec3(0.0, 1.0, 0.0);
  if (i == 4) return vec3(1.0, 1.0, 0.0);
  return vec3(1.0, 0.0, 0.0);
}

void main() {
  uint group = gl_WorkGroupID.y * root.groups_x + gl_WorkGroupID.x;
  if (group >= root.dirty_count) return;
  uint tile = dirty[group];
  ivec2 pixel = ivec2(int(tile >> 16), int(tile & 0xFFFFu)) * 16 + ivec2(gl_LocalInvocationID.xy);
  if (any(greaterThanEqual(pixel, root.size))) return;
  vec2 p = vec2(pixel) + 0.5;
  uint list = group * 64u;
  uint count = lists[list] & 0x7FFFu;

  bool in_group = false;
  float D = 1e9, S = 1.0;
  vec2 E = vec2(0.0);
  Shape g;
  vec4 saved_A = vec4(0.0);
  vec3 saved_T = vec3(1.0);
  float opacity = 1.0;

  for (uint k = 1u; k <= count; k++) {
    uint word = lists[list + k / 2u];
    uint index = (k & 1u) != 0u ? (word >> 16) : (word & 0xFFFFu);
    Shape s = load_shape(index);
    uint type = s.header & 0xFu;
    if (is(type, T_BEGIN_BARRIER)) {
      saved_A = A;
      opacity = uintBitsToFloat(s.uv_tl);
      saved_T = T;
      T = vec3(1.0);
      in_barrier = true;
      A = vec4(0.0);
      continue;
    }
    if (is(type, T_END_BARRIER)) {
      if (!in_barrier) continue;
      vec4 inner = A * opacity;
      inner.rgb *= saved_T;
      A = inner * (1.0 - saved_A.a) + saved_A;
      T = saved_T;
      in_barrier = false;
      continue;
    }
    if (is(type, T_BEGIN_GROUP)) {
      in_group = true;
      D = 1e9, S = 1.0, E = vec2(0.0);
      g = s;
      continue;
    }
    if (is(type, T_END_GROUP)) {
      if (!in_group) continue;
      in_group = false;
      if (outside_clip(g, p)) continue;
      uint operation = (g.header >> 4) & 0xFu;
      vec4 fill = unpack_color(g.color);
      fill.rgb = linearise(fill.rgb);
      float range = uintBitsToFloat(g.data.z), spread = uintBitsToFloat(g.data.w);
      if (operation == 0u) {
        float f = float((g.header >> 16) & 0xFu);
        float w = S * f;
        if (D <= 1e8 && w > 0.0) {
          uint flags = (g.header >> 20) & 0xFu;
          float df = 1.0;
          if ((KINDS & F_DASHED) != 0u && (flags & 6u) != 0u) {
            float s_ = dot(p, vec2(-E.y, E.x)) + ((flags & 4u) != 0u ? 16.0 * root.time : 0.0);
            df = dash(s_, 6.0 * f, 1.5 * f + 0.5);
          }
          vec4 frame = unpack_color(g.gradient_color);
          float coverage = clamp(w / 2.0 + 0.5 - abs(D + w / 2.0), 0.0, 1.0);
          blend(linearise(frame.rgb), frame.a * df * coverage);
        }
        blend(fill.rgb, fill.a * clamp(0.5 - D, 0.0, 1.0));
      } else {
        float alpha;
        if (operation == 1u || operation == 3u) {
          float e = operation == 1u ? D : -D;
          float t = max(e, 0.0) / max(range, 0.000001);
          alpha = exp2(-6.0 * t) * uintBitsToFloat(g.uv_tl) * clamp(e + 0.5, 0.0, 1.0) *
                  (1.0 - smooth01(clamp((t - 0.75) * 4.0, 0.0, 1.0)));
        } else {
          float e = D - spread;
          if (range > 0.0) {
            float r = max(range, 1.0);
            alpha = 1.0 - smooth01(clamp((r / 2.0 + e) / r, 0.0, 1.0));
          } else {
            alpha = clamp(0.5 - e, 0.0, 1.0);
          }
        }
        blend(fill.rgb, clamp(alpha * fill.a, 0.0, 1.0));
      }
      if (!in_barrier && A.a >= 1.0) break;
      continue;
    }
    if (outside_clip(s, p)) continue;
    float df;
    vec2 n;
    if ((KINDS & (1u << T_BEGIN_GROUP)) != 0u && in_group) {
      float d = shape_distance(s, p, true, df, n);
      if (is(type, T_RECT)) {
        float r0 = unpackHalf2x16(s.data.z).x;
        float k_ = 1.15 * r0 * (1.0 - abs(dot(n, E)));
        if (D == 1e9) {
          D = d;
          E = n;
        } else {
          float next;
          if (k_ > 0.0) {
            float gg = max(k_ - abs(D - d), 0.0) / k_;
            next = min(D, d) - gg * gg * k_ / 4.0;
            S = min(S, sqrt(1.0 - gg + gg * gg / 2.0));
          } else {
            next = min(D, d);
          }
          if (d < D) E = n;
          D = next;
        }
      } else {
        D = min(D, d);
      }
      continue;
    }
    float d = shape_distance(s, p, false, df, n);
    // colour by the gradient rule, mixed before it is made linear
    vec4 color = unpack_color(s.color);
    uint direction = (s.header >> 4) & 0xFu;
    vec2 h = f32x2(s.data.x, s.data.y);
    vec2 t = (p - s.c + h) / (2.0 * h);
    if ((KINDS & F_GRADIENT) == 0u) {
    } else if (direction == 4u) {
      vec2 fade = unpackHalf2x16(s.gradient_color);
      float f = sat((s.c.x + fade.x - p.x) / fade.y);
      color.a *= f * f;
    } else if (direction == 1u) {
      color = mix(color, unpack_color(s.gradient_color), sat(t.x));
    } else if (direction == 2u || direction == 3u) {
      color = mix(color, unpack_color(s.gradient_color), sat(t.y));
    }
    color.rgb = linearise(color.rgb);
    bool atlas_sample = (s.image_flags & 2u) != 0u;
    if (s.texture_id != 0u && d <= (atlas_sample ? 0.5 : -0.0001)) {
      vec2 uv_tl = unpack_u16(s.uv_tl) / 65535.0, uv_br = unpack_u16(s.uv_br) / 65535.0;
      if (atlas_sample) {
        vec2 cmin = unpack_u16(s.clip_min), cmax = unpack_u16(s.clip_max);
        t = (p - cmin) / (cmax - cmin);
      }
      vec2 uv = uv_tl + (uv_br - uv_tl) * t;
      // The processor has resolved the id to its binding entry plus one
      // (0: no entry binds it); the table's ids stay for the hash.
      int entry = int(s.texture_id) - 1;
      if (entry >= 0) {
        vec4 texel = sample_entry(entry, uv);
        uint mode = table[40 + entry];
        if (mode == 1u) color.a = texel.r * color.a;
        else if (mode == 2u) color = vec4(texel.rgb, 1.0);
        else color = vec4(texel.a > 0.0 ? texel.rgb / texel.a : vec3(0.0), texel.a);
        if (mode == 4u) color.rgb = linearise(color.rgb);
      }
    }
    float coverage = clamp(0.5 - d, 0.0, 1.0);
    if ((KINDS & F_TINT) != 0u && (s.image_flags & 1u) != 0u) {
      T = mix(vec3(1.0), color.rgb, color.a * coverage) * T;
      continue;
    }
    blend(color.rgb, color.a * df * coverage);
    if (!in_barrier && A.a >= 1.0) break;
  }

  if (root.heatmap != 0u) {
    float x = sat(float(count) / 127.0) * 5.0;
    vec3 hc = mix(heat(int(floor(x))), heat(int(ceil(x))), fract(x));
    A = vec4(hc * 0.8, 0.64) + A * 0.2;
  }
  vec3 rgb = clamp(A.rgb, 0.0, 1.0);
  vec3 encoded = mix(1.055 * pow(rgb, vec3(1.0 / 2.4)) - 0.055, rgb * 12.92, lessThanEqual(rgb, vec3(0.0031308)));
  float nd = fract(dot(p, vec2(0.7548776865, 0.5698403120)));
  float td = 2.0 * nd - 1.0;
  float offset = td == 0.0 ? 0.0 : (max(-1.0, td / sqrt(abs(td))) - sign(td)) / 255.0;
  // A channel at either end of the range is left undithered: there the
  // store's clamp keeps only one side of the noise, so it would only darken
  // full colours and lift black.
  vec3 inside = vec3(greaterThan(rgb, vec3(0.0))) * vec3(lessThan(rgb, vec3(1.0)));
  imageStore(cache, pixel, vec4(encoded + offset * inside, A.a));
}
