#version 450
// Effect blocks into the UI effect atlas: one work group per 8 x 8 tile of
// a block, one invocation per pixel. Each pixel evaluates its block's
// effect at its window position and stores premultiplied linear RGBA at
// the block's cell.
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0, rgba16f) uniform writeonly image2D atlas;
layout(set = 0, binding = 1, std430) readonly buffer Jobs { uint jobs[]; };    // 31 words per block
layout(set = 0, binding = 2, std430) readonly buffer Tiles { uint tiles[]; };  // block, x, y per tile
// Two words per point: f16 peak | f16 rms << 16, then the low and high bands.
layout(set = 0, binding = 3, std430) readonly buffer Waveform { uint waveform[]; };
layout(set = 0, binding = 4, std430) readonly buffer Gains { float gains[]; };  // the window's sample list
layout(set = 0, binding = 5, std430) readonly buffer Strip { uint strip[]; };   // 0xRRGGBBAA per colour
layout(set = 0, binding = 6) uniform texture2D noise_texture;
layout(set = 0, binding = 7) uniform sampler point;

const uint HAS_WAVEFORM = 1u, HAS_STRIP = 2u, HAS_NOISE = 4u;
layout(push_constant) uniform Effect_Root {
  uint tile_count;
  uint groups_x;
  uint flags;
  uint pad;
} root;

const float PI = 3.14159265358979;

vec4 unpack_color(uint c) {
  return vec4(float((c >> 24) & 0xFFu), float((c >> 16) & 0xFFu), float((c >> 8) & 0xFFu), float(c & 0xFFu)) / 255.0;
}
// The same exact sRGB decode as the paint kernel, so effect colours match
// plain shapes of the same colour.
vec3 linearise(vec3 x) {
  return mix(pow((x + 0.055) / 1.055, vec3(2.4)), x / 12.92, lessThanEqual(x, vec3(0.04045)));
}
float sat(float x) { return clamp(x, 0.0, 1.0); }

// Straight colour `top` over premultiplied `below`.
vec4 over(vec3 rgb, float a, vec4 below) { return vec4(rgb * a, a) + below * (1.0 - a); }

vec3 hsv(float h, float s, float v) {
  vec3 k = clamp(abs(fract(vec3(h) + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
  return linearise(v * mix(vec3(1.0), k, s));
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

// The noise texture's red channel, bilinear and repeating.
float noise_sample(vec2 uv) {
  ivec2 size = textureSize(sampler2D(noise_texture, point), 0);
  vec2 x = uv * vec2(size) - 0.5;
  ivec2 a = ivec2(floor(x));
  vec2 f = x - vec2(a);
  float t00 = texelFetch(sampler2D(noise_texture, point), (a + size) % size, 0).r;
  float t10 = texelFetch(sampler2D(noise_texture, point), (a + ivec2(1, 0) + size) % size, 0).r;
  float t01 = texelFetch(sampler2D(noise_texture, point), (a + ivec2(0, 1) + size) % size, 0).r;
  float t11 = texelFetch(sampler2D(noise_texture, point), (a + ivec2(1, 1) + size) % size, 0).r;
  return mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y);
}

vec4 noise(vec2 p, vec2 tl, vec2 S, float offset, float scale, float phase) {
  float U = (p.x - tl.x) * scale + offset, V = (p.y - tl.y - S.y / 2.0) * 8.0;
  float sum = 0.0, wsum = 0.0;
  for (int k = 0; k < 20; k++) {
    float q = float(k) - phase;
    q -= 20.0 * floor(q / 20.0);
    float level = floor(q);
    float weight = (1.0 - cos(q * PI / 10.0)) / (exp2(level) * max(abs(scale), 1e-6));
    vec2 uv = fract(2.0 * (vec2(exp2(level) * U, V) / 20480.0 + 0.05 * float(k)));
    sum += noise_sample(uv) * weight;
    wsum += weight;
  }
  float value = clamp((sum / max(wsum, 0.00001) - 0.5) * 3.4 + 0.5, 0.0, 1.0);
  return vec4(vec3(value), 0.55);
}

// One point of the waveform: peak, low band, high band.
vec3 point_at(uint first, uint k) {
  uint i = min(first + k, uint(waveform.length()) / 2u - 1u);
  return vec3(unpackHalf2x16(waveform[2u * i]).x, float(waveform[2u * i + 1u] & 0xFFu) / 255.0,
              float((waveform[2u * i + 1u] >> 8) & 0xFFu) / 255.0);
}

vec4 waveform_effect(vec2 p, vec2 tl, vec2 S, uvec4 payload, uint gain_start, uint gain_count) {
  vec2 uv = (p - tl) / S;
  float count = uintBitsToFloat(payload.y);
  if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))) || count == 0.0 ||
      waveform.length() < 2)
    return vec4(0.0);
  uint first = payload.x;
  float N = abs(count), offset = uintBitsToFloat(payload.z), z = uintBitsToFloat(payload.w);
  uint last = uint(max(N, 1.0)) - 1u;  // points past this one belong to other waveforms
  float x = p.x - round(tl.x);
  float F = x * z + offset;
  float g = 1.0;
  if (gain_count != 0u) {
    uint i = gain_start + uint(min(max(floor(x), 0.0), float(gain_count - 1u)));
    g = i < uint(gains.length()) ? gains[i] : 1.0;
  }
  vec3 fine = vec3(0.0), coarse = vec3(0.0);  // peak, low, mid
  if (z < 1.5) {
    float f = clamp(F, 0.0, N), t = f - floor(f);
    uint i = uint(floor(f));
    vec3 v0 = point_at(first, min(i > 0u ? i - 1u : 0u, last)), v1 = point_at(first, min(i, last));
    vec3 v2 = point_at(first, min(i + 1u, last)), v3 = point_at(first, min(i + 2u, last));
    float t2 = t * t, t3 = t2 * t;
    float h00 = 2.0 * t3 - 3.0 * t2 + 1.0, h10 = t3 - 2.0 * t2 + t, h01 = 3.0 * t2 - 2.0 * t3, h11 = t3 - t2;
    vec3 v = h00 * v1 + h01 * v2 + 0.5 * (h10 * (v2 - v0) + h11 * (v3 - v1));
    fine = vec3(v.x, v.y, 1.0 - v.y - v.z);
  }
  if (z > 0.4) {
    float f = clamp(F, 0.0, N - 1.0);
    uint from = uint(floor(f)), to = min(from + uint(max(ceil(z), 1.0)) - 1u, last);
    float peak = 0.0, low = 0.0, mid = 0.0;
    for (uint k = from; k <= to; k++) {
      vec3 v = point_at(first, k);
      peak = k == from ? v.x : max(peak, v.x);
      low += v.y;
      mid += 1.0 - v.y - v.z;
    }
    float n = float(to - from + 1u);
    coarse = vec3(peak, low / n, mid / n);
  }
  vec3 value = mix(fine, coarse, min(max(z - 0.4, 0.0) / 1.1, 1.0));
  float a = sqrt(max(value.x, 0.0) * g);
  bool clipped = value.x * g > 1.0;
  if (count < 0.0) {
    float w = clamp(64.0, 16.0 * z, 256.0 * z);
    float r = clamp((N - F) / w, 0.0, 1.0);
    a *= r * r * (3.0 - 2.0 * r);
  }
  float e = 1.0 / S.y, b = uv.y - 1.0 + e / 2.0;
  float ca = clamp(b + a, 0.0, e) / e;
  float L = mix(mix(0.05, 0.15, ca), 0.95, ca);
  L = mix(L, 0.5, clamp(b + a * (value.y + value.z), 0.0, e) / e);
  L = mix(L, 0.1, clamp(b + a * value.y, 0.0, e) / e);
  return vec4(clipped ? L * vec3(1.6, 0.25, 0.3) : vec3(L), 1.0);
}

vec4 strip_effect(vec2 p, vec2 tl, uvec4 payload) {
  uint count = payload.y;
  if (count == 0u || strip.length() == 0) return vec4(0.0);
  float last = float(count - 1u);
  float f = clamp((p.x - tl.x) * uintBitsToFloat(payload.w) + uintBitsToFloat(payload.z), 0.0, last);
  uint i = uint(floor(f)), j = min(i + 1u, count - 1u), end = uint(strip.length()) - 1u;
  vec4 a = unpack_color(strip[min(payload.x + i, end)]), b = unpack_color(strip[min(payload.x + j, end)]);
  a.rgb = linearise(a.rgb);
  b.rgb = linearise(b.rgb);
  return mix(a, b, fract(f));
}

vec4 picker_effect(vec2 p, vec2 tl, vec2 S, vec4 payload, vec3 chosen) {
  float H = payload.x, s = payload.y, v = payload.z, w = payload.w;
  vec2 q = p - tl - S / 2.0;
  float Ro = min(S.x, S.y) / 2.0 - 1.0, Ri = Ro * (1.0 - max(w, 0.001)), Rt = Ri - 2.0, a = 2.0 * PI * H;
  float ca = cos(a), sa = sin(a);
  vec2 A = Rt * vec2(sa, -ca);
  vec2 B = Rt * vec2(-0.8660254 * ca - 0.5 * sa, -0.8660254 * sa + 0.5 * ca);
  vec2 C = Rt * vec2(0.8660254 * ca - 0.5 * sa, 0.8660254 * sa + 0.5 * ca);
  vec2 e1 = B - A, e2 = C - A, d = q - A;
  float den = e1.x * e2.y - e2.x * e1.y;
  float u = (e2.y * d.x - e2.x * d.y) / den, k = (e1.x * d.y - e1.y * d.x) / den;
  float tv = sat(1.0 - u);
  float ts = tv > 0.0001 ? sat((1.0 - u - k) / (1.0 - u)) : 0.0;

  float hue = fract(atan(q.x, -q.y) / (2.0 * PI));
  vec4 r = over(hsv(hue, 1.0, 1.0), sat((Ro - Ri) / 2.0 + 0.5 - abs(length(q) - (Ri + Ro) / 2.0)), vec4(0.0));
  r = over(hsv(H, ts, tv), sat(0.5 - triangle_distance(q, A, B, C)), r);
  vec2 M = ((Ri + Ro) / 2.0) * vec2(sa, -ca);
  float em = abs(length(q - M) - 0.425 * (Ro - Ri));
  r = over(vec3(0.0), sat(2.5 - em), r);
  r = over(vec3(1.0), sat(1.4 - em), r);
  vec2 P = A * v * s + C * v * (1.0 - s) + B * (1.0 - v);
  float rp = max(0.08 * Rt, 7.0), dp = length(q - P);
  r = over(vec3(0.0), sat(3.0 - dp + rp), r);
  r = over(vec3(1.0), sat(2.0 - dp + rp), r);
  r = over(chosen, sat(0.5 - dp + rp), r);
  return r.a > 0.00001 ? vec4(r.rgb / r.a, r.a) : vec4(0.0);
}

void main() {
  uint group = gl_WorkGroupID.y * root.groups_x + gl_WorkGroupID.x;
  if (group >= root.tile_count) return;
  uint j = tiles[3u * group] * 31u;
  uvec2 local = uvec2(tiles[3u * group + 1u], tiles[3u * group + 2u]) + gl_LocalInvocationID.xy;
  if (local.x >= jobs[j + 27u] || local.y >= jobs[j + 28u]) return;
  vec2 p = vec2(uvec2(jobs[j + 23u], jobs[j + 24u]) + local) + 0.5;
  vec2 c = vec2(uintBitsToFloat(jobs[j + 1u]), uintBitsToFloat(jobs[j + 2u]));
  vec2 h = vec2(uintBitsToFloat(jobs[j + 10u]), uintBitsToFloat(jobs[j + 11u]));
  vec2 tl = c - h, S = 2.0 * h;
  uint kind = (jobs[j] >> 24) & 0xFu;
  uvec4 payload = uvec4(jobs[j + 14u], jobs[j + 15u], jobs[j + 16u], jobs[j + 17u]);
  uvec4 noise_data = uvec4(jobs[j + 19u], jobs[j + 20u], jobs[j + 21u], jobs[j + 22u]);
  vec4 base = unpack_color(jobs[j + 4u]);
  base.rgb = linearise(base.rgb);
  bool has_noise = (root.flags & HAS_NOISE) != 0u;

  vec4 result = vec4(0.0);
  if (kind == 1u) {
    if ((root.flags & HAS_WAVEFORM) != 0u) result = waveform_effect(p, tl, S, payload, jobs[j + 7u], jobs[j + 6u] & 0xFFFFu);
  } else if (kind == 2u) {
    if ((root.flags & HAS_STRIP) != 0u) result = strip_effect(p, tl, payload);
  } else if (kind == 3u) {
    float f = clamp(4.0 - abs(fract((p.x - p.y) / 14.0) * 14.0 - 3.5), 0.0, 1.0);
    result = vec4(base.rgb, base.a * (0.35 + 0.65 * f));
  } else if (kind == 4u) {
    float r = float(int(payload.x));
    if (r > 0.0) {
      vec2 q = vec2((fract((p.x - tl.x) / (2.0 * r)) - 0.5) * 2.0 * r, p.y - tl.y - S.y / 2.0);
      result = vec4(base.rgb, base.a * clamp(r / 2.0 + 0.5 - length(q), 0.0, 1.0));
    }
  } else if (kind == 5u) {
    result = picker_effect(p, tl, S, uintBitsToFloat(payload), base.rgb);
  } else if (kind == 6u) {
    if (has_noise)
      result = noise(p, tl, S, uintBitsToFloat(payload.y), uintBitsToFloat(payload.z), uintBitsToFloat(payload.w));
  }
  if ((kind == 1u || kind == 2u) && noise_data.z != 0u && has_noise) {
    vec4 n = noise(p, tl, S, uintBitsToFloat(noise_data.y), uintBitsToFloat(noise_data.z),
                   uintBitsToFloat(noise_data.w));
    result.rgb *= 1.0 + (n.rgb - 1.0) * n.a;
  }
  ivec2 at = ivec2(uvec2(jobs[j + 25u], jobs[j + 26u]) + local);
  imageStore(atlas, at, vec4(result.rgb * result.a, result.a));
}
