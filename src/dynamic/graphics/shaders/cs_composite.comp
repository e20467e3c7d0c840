#version 450
// One composition pass: each invocation walks the pass's layers bottom to
// top at its pixel, runs each layer's colour chain and blends it over what
// lies below. A materialising pass renders one layer up to a neighbourhood
// effect (sharpen, chromatic aberration) into an intermediate; the final
// pass writes the target. Colour inside a chain is straight linear RGBA;
// everything stored is premultiplied.
layout(local_size_x = 8, local_size_y = 8) in;

// Fixed entries selected by a constant index: the device may not index
// image arrays dynamically. Images and the sampler are bound apart and
// paired where they are read: a CPU device compiles combined samplers in
// branches extremely slowly. Entry 0 of `outputs` is the target, entry
// k + 1 intermediate k.
const uint SOURCES = 32u;
const uint INTERMEDIATES = 8u;
layout(set = 0, binding = 0) writeonly uniform image2D outputs[INTERMEDIATES + 1u];
layout(set = 0, binding = 1) uniform texture2D y_textures[SOURCES];
layout(set = 0, binding = 2) uniform texture2D uv_textures[SOURCES];
layout(set = 0, binding = 3) uniform texture2D rgba_textures[SOURCES];
layout(set = 0, binding = 4) uniform texture2D intermediates[INTERMEDIATES];
layout(set = 0, binding = 5, std430) readonly buffer Layers { uint layer_words[]; };    // 22 words a layer
layout(set = 0, binding = 6, std430) readonly buffer Effects { uint effect_words[]; };  // 7 words an effect
// What earlier passes of a composition too large for one set left in the
// target; read only when `accumulate` is set.
layout(set = 0, binding = 7) uniform texture2D base;
layout(set = 0, binding = 8) uniform sampler bilinear;  // clamped to the edge
// The same records as uniform blocks, read when they fit (`UNIFORM_RECORDS`):
// a CPU device gathers a uniform word for all lanes at once but walks the
// lanes one by one for a storage word.
const uint RECORD_VECS = 4096u;  // 64 KiB
layout(set = 0, binding = 9, std140) uniform Layer_Records { uvec4 layer_vecs[RECORD_VECS]; };
layout(set = 0, binding = 10, std140) uniform Effect_Records { uvec4 effect_vecs[RECORD_VECS]; };

// What a composition uses, so a device that runs every branch under a mask
// (CPU rasterisers) compiles only that: source and intermediate entries,
// effect types, transfer curves (bit 17: a gamut matrix). Defaults: all.
layout(constant_id = 0) const uint PLANAR = 0xFFFFFFFFu;
layout(constant_id = 1) const uint RGBA = 0xFFFFFFFFu;
layout(constant_id = 2) const uint INTER = 0xFFu;
layout(constant_id = 3) const uint EFFECTS = 0xFFFFFFu;
layout(constant_id = 4) const uint TRANSFERS = 0x3FFFFu;
layout(constant_id = 5) const uint UNIFORM_RECORDS = 0u;
// Per-layer steps any layer of the composition takes (the FEATURE_ bits);
// the others are not compiled, as a masked branch costs a CPU device its
// whole body at every pixel. The full kernel takes every step but the
// pixel-exact read, which is a promise about all its layers.
layout(constant_id = 6) const uint FEATURES = 0x1Fu;
const uint FEATURE_ROTATION = 1u;
const uint FEATURE_CROP = 2u;
const uint FEATURE_FILL = 4u;
const uint FEATURE_ACCUMULATE = 8u;
const uint FEATURE_SRGB = 16u;
// Every planar layer shows its whole source pixel for pixel (scale 1,
// whole-pixel offset, no rotation): luma is read one texel at a time, which
// is what a bilinear read at texel centres gives, and a CPU device does it
// for much less than a filtered read. Chroma, at half resolution, falls
// between texels and stays filtered.
const uint FEATURE_EXACT_PLANAR = 32u;
bool feature_on(uint f) { return (FEATURES & f) != 0u; }
// A composition of one layer without materialising passes may have its
// chain compiled in (`CHAIN` 1 + its length, 0 not): types 5 bits each, six
// to a word, records from CHAIN_START. Masked lanes run every case of a
// switch and read per lane a record indexed by a loop, so a chain of known
// types at constant offsets costs a fraction of the loop.
layout(constant_id = 7) const uint CHAIN = 0u;
layout(constant_id = 8) const uint CHAIN_START = 0u;
layout(constant_id = 9) const uint CHAIN_TYPES_0 = 0u;
layout(constant_id = 10) const uint CHAIN_TYPES_1 = 0u;
uint chain_type(uint k) { return ((k < 6u ? CHAIN_TYPES_0 : CHAIN_TYPES_1) >> (5u * (k % 6u))) & 31u; }

uint layer_word(uint i) { return UNIFORM_RECORDS != 0u ? layer_vecs[i >> 2u][i & 3u] : layer_words[i]; }
uint effect_word(uint i) { return UNIFORM_RECORDS != 0u ? effect_vecs[i >> 2u][i & 3u] : effect_words[i]; }

bool effect_on(uint type) { return (EFFECTS & (1u << type)) != 0u; }
bool transfer_on(uint curve) { return (TRANSFERS & (1u << curve)) != 0u; }

layout(push_constant) uniform Composition_Root {
  ivec2 size;                   // of the output
  uint layer_begin, layer_end;  // the final pass's layers
  uint apply_srgb;
  uint materialize_layer;       // all bits set in the final pass
  uint effect_start, effect_end;  // of the materialised segment
  uint input_index;             // intermediate + 1 the segment reads, 0 none
  uint output_index;            // 0 the target, k + 1 intermediate k
  uint accumulate;
} root;

struct Layer {
  vec2 position;  // centre
  vec2 half_size;
  uint texture_id;
  uint uv_min, uv_max;
  uint color_conversion;
  float rotation_turns;
  vec2 anchor;
  uint fill_type;
  vec4 crop;  // left, top, right, bottom
  uint fill_color_start, fill_color_end;
  uint effect_start, effect_end;
  uint input_index;
};

float word_f(uint i) { return uintBitsToFloat(layer_word(i)); }

Layer load_layer(uint i) {
  uint b = i * 22u;
  Layer l;
  l.position = vec2(word_f(b), word_f(b + 1u));
  l.half_size = vec2(word_f(b + 2u), word_f(b + 3u));
  l.texture_id = layer_word(b + 4u);
  l.uv_min = layer_word(b + 5u);
  l.uv_max = layer_word(b + 6u);
  l.color_conversion = layer_word(b + 7u);
  l.rotation_turns = word_f(b + 8u);
  l.anchor = vec2(word_f(b + 9u), word_f(b + 10u));
  l.fill_type = layer_word(b + 11u);
  l.crop = vec4(word_f(b + 12u), word_f(b + 13u), word_f(b + 14u), word_f(b + 15u));
  l.fill_color_start = layer_word(b + 16u);
  l.fill_color_end = layer_word(b + 17u);
  l.effect_start = layer_word(b + 18u);
  l.effect_end = layer_word(b + 19u);
  l.input_index = layer_word(b + 20u);
  return l;
}

const float TAU = 6.28318530718;
const vec3 W = vec3(0.2125, 0.7154, 0.0721);

// ---- samplers by constant index

#define CASES8(F, b) F(b) F(b + 1) F(b + 2) F(b + 3) F(b + 4) F(b + 5) F(b + 6) F(b + 7)
#define CASES32(F) CASES8(F, 0) CASES8(F, 8) CASES8(F, 16) CASES8(F, 24)

// `texel`: the luma texel at t when the layer is pixel-exact.
float sample_luma(uint i, vec2 t, ivec2 texel) {
  return feature_on(FEATURE_EXACT_PLANAR) ? texelFetch(sampler2D(y_textures[i], bilinear), texel, 0).r
                                          : textureLod(sampler2D(y_textures[i], bilinear), t, 0.0).r;
}

vec3 sample_planar(uint n, vec2 t, ivec2 texel) {
  switch (n) {
#define PLANAR_AT(i) case i: if ((PLANAR & (1u << i)) == 0u) break; return vec3(sample_luma(i, t, texel), textureLod(sampler2D(uv_textures[i], bilinear), t, 0.0).rg);
    CASES32(PLANAR_AT)
  }
  return vec3(0.0);
}

vec4 sample_rgba(uint n, vec2 t) {
  switch (n) {
#define RGBA_AT(i) case i: if ((RGBA & (1u << i)) == 0u) break; return textureLod(sampler2D(rgba_textures[i], bilinear), t, 0.0);
    CASES32(RGBA_AT)
  }
  return vec4(0.0);
}

// An intermediate at a point in output pixels, filtered between pixel centres.
vec4 sample_intermediate(uint k, vec2 p) {
  vec2 t = p / vec2(root.size);
  switch (k) {
#define INTER(i) case i: if ((INTER & (1u << i)) == 0u) break; return textureLod(sampler2D(intermediates[i], bilinear), t, 0.0);
    INTER(0) INTER(1) INTER(2) INTER(3) INTER(4) INTER(5) INTER(6) INTER(7)
  }
  return vec4(0.0);
}

void store_output(uint k, ivec2 xy, vec4 c) {
  switch (k) {
#define OUT(i) case i: if (i > 0 && (INTER & (1u << (i - 1))) == 0u) break; imageStore(outputs[i], xy, c); break;
    OUT(0) OUT(1) OUT(2) OUT(3) OUT(4) OUT(5) OUT(6) OUT(7) OUT(8)
  }
}

// ---- colour

float linear_to_srgb1(float x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055; }
vec3 linear_to_srgb(vec3 c) { return vec3(linear_to_srgb1(c.r), linear_to_srgb1(c.g), linear_to_srgb1(c.b)); }
vec3 srgb_to_linear(vec3 x) { return x * (x * (x * 0.305306011 + 0.682171111) + 0.012522878); }

vec3 yuv_to_rgb(vec3 yuv, uint bits) {
  float y = yuv.x, cb, cr;
  if ((bits & 8u) != 0u) {
    cb = yuv.y - 128.0 / 255.0;
    cr = yuv.z - 128.0 / 255.0;
  } else {
    y = (y - 16.0 / 255.0) * (255.0 / 219.0);
    cb = (yuv.y - 128.0 / 255.0) * (255.0 / 224.0);
    cr = (yuv.z - 128.0 / 255.0) * (255.0 / 224.0);
  }
  vec4 m;  // a, b, c, d
  switch (bits & 7u) {
    case 1u: m = vec4(1.402, 0.344136, 0.714136, 1.772); break;
    case 2u: m = vec4(1.4746, 0.164553, 0.571353, 1.8814); break;
    case 3u: m = vec4(1.4, 0.331864, 0.711864, 1.78); break;
    case 4u: m = vec4(1.576, 0.226622, 0.476622, 1.826); break;
    default: m = vec4(1.5748, 0.187324, 0.468124, 1.8556); break;
  }
  return clamp(vec3(y + m.x * cr, y - m.y * cb - m.z * cr, y + m.w * cb), 0.0, 1.0);
}

vec4 sample_video_texture(uint n, vec2 t, ivec2 texel, uint bits) {
  if (n > 1023u) return vec4(1.0, 0.0, 1.0, 1.0);
  if (n < 512u) return PLANAR != 0u ? vec4(yuv_to_rgb(sample_planar(n, t, texel), bits), 1.0) : vec4(0.0);
  if (RGBA == 0u) return vec4(0.0);
  vec4 c = sample_rgba(n - 512u, t);
  // An 8-bit source is an sRGB texture whose samples arrive linear: back to
  // code values, so the decode step treats every source alike.
  if ((bits & (1u << 15)) == 0u) c.rgb = linear_to_srgb(clamp(c.rgb, 0.0, 1.0));
  return c;
}

vec4 unpack_color(uint c) {
  return vec4(float(c >> 24), float((c >> 16) & 0xFFu), float((c >> 8) & 0xFFu), float(c & 0xFFu)) / 255.0;
}

vec4 composite_fill_color(Layer L, vec2 l, vec2 h) {
  vec4 a = unpack_color(L.fill_color_start), b = unpack_color(L.fill_color_end);
  float f;
  if (L.fill_type == 2u) f = l.x;
  else if (L.fill_type == 3u) f = l.y;
  else if (L.fill_type == 4u) f = length(2.0 * h * (l - 0.5)) / max(length(h), 1.0);
  else return a;
  vec4 m = mix(vec4(a.rgb * a.a, a.a), vec4(b.rgb * b.a, b.a), clamp(f, 0.0, 1.0));
  return vec4(m.a > 0.0 ? m.rgb / m.a : vec3(0.0), m.a);
}

float transfer_decode1(float x, uint curve) {
  switch (curve) {
    case 1u: if (!transfer_on(1u)) break; return x;
    case 2u: if (!transfer_on(2u)) break; return x > 0.5 ? (exp((x - 0.559910715) / 0.17883277) + 0.284668922) / 12.0 : x * x / 3.0;
    case 3u: if (!transfer_on(3u)) break; return x >= 0.167360991 ? pow(10.0, (x * 1023.0 - 420.0) / 261.5) * 0.19 - 0.01
                                     : 0.151013061 * x - 0.0140236961;
    case 4u: if (!transfer_on(4u)) break; return x >= 0.181 ? pow(10.0, (x - 0.598205984) / 0.24151400) - 0.00873 : (x - 0.125) / 5.6;
    case 5u: if (!transfer_on(5u)) break; return x >= 0.0300012231 ? (pow(10.0, (x - 0.646596014) * 2.31107545) - 0.0375839993) * 1.27161288
                                      : (x - 0.0300012231) * 0.254322559;
    case 6u: if (!transfer_on(6u)) break; return x > 0.149657995 ? (pow(10.0, (x - 0.385536999) * 4.04547119) - 0.0522719994) * 0.18
                                    : (x - 0.0928089991) * 0.186301097;
    case 7u: if (!transfer_on(7u)) break; return x >= 0.0 ? (exp2((x - 0.092864126) * 15.4331884 + 6.0) - 64.0) * 0.000448063511
                             : 0.113597228 * x - 0.0180569929;
    case 8u: if (!transfer_on(8u)) break; return x >= 0.092864126 ? (pow(10.0, (x - 0.092864126) * 4.1431756) - 1.0) * 0.0114811389
                                     : (1.0 - pow(10.0, (0.092864126 - x) * 4.1431756)) * 0.0114811389;
    case 9u: if (!transfer_on(9u)) break;
      if (x > 0.105357103) return (pow(10.0, (x - 0.0698866323) * 2.3315506) - 1.0) * 0.0667411983;
      if (x >= 0.0407616198) return (x - 0.0730593577) * 0.433466822;
      return (1.0 - pow(10.0, (0.0762320906 - x) * 2.3315506)) * 0.0667411983;
    case 10u: if (!transfer_on(10u)) break; return x > 0.133883789 ? exp((x - 0.530013323) * 11.5036726) - 0.00549407257
                                     : (x - 0.0924657509) * 0.120720379;
    case 11u: if (!transfer_on(11u)) break; return x >= 0.0 ? (pow(10.0, x * 4.45867252) - 1.0) * 0.00641127024 - 0.01 : 0.0658210814 * x - 0.01;
    case 12u: if (!transfer_on(12u)) break; return x >= 0.100537777 ? (pow(10.0, (x - 0.790453017) * 2.9012754) - 0.00946800038) * 1.79999852
                                      : (x - 0.0928639993) * 0.114473701;
    case 13u: if (!transfer_on(13u)) break; return x >= 0.100686684 ? (pow(10.0, (x - 0.384315997) * 4.07695675) - 0.0648289993) * 0.18
                                      : (x - 0.0928639993) * 0.113643318;
    case 14u: if (!transfer_on(14u)) break; {
      if (x * 1023.0 >= 452.0) return exp(6.82 * x - 4.12666655);
      float k = 1.5738461 * x;
      return k * k * k - 0.0075;
    }
    case 15u: if (!transfer_on(15u)) break; return x > 0.14 ? (pow(10.0, 3.89615989 * x - 2.27751994) - 0.0108) * 1.11111116
                              : (x - 0.0929) * 0.165975094;
    case 16u: if (!transfer_on(16u)) break; return x >= 0.208555311 ? exp2((x - 0.693369448) * 11.6952505) - 0.00964052044
                                      : sqrt(max(x, 0.0) * 0.0211474113) - 0.0564108789;
  }
  return srgb_to_linear(vec3(x)).x;
}

// Camera and display gamuts to BT.709 primaries; row r of gamut g is
// GAMUTS[g * 3 + r].
const vec3 GAMUTS[39] = vec3[39](
    vec3(1.6605, -0.5876, -0.0728), vec3(-0.1245, 1.1329, -0.0083), vec3(-0.0182, -0.1006, 1.1187),  // rec2020
    vec3(1.2249, -0.2249, 0.0000), vec3(-0.0421, 1.0421, 0.0000), vec3(-0.0196, -0.0786, 1.0983),    // p3d65
    vec3(1.8779, -0.7942, -0.0837), vec3(-0.1768, 1.3510, -0.1742), vec3(-0.0262, -0.1484, 1.1746),  // sgamut3
    vec3(1.6269, -0.5401, -0.0868), vec3(-0.1785, 1.4179, -0.2394), vec3(-0.0444, -0.1959, 1.2404),  // sgamut3_cine
    vec3(1.7879, -0.6747, -0.1132), vec3(-0.1278, 1.2665, -0.1387), vec3(-0.0547, -0.1498, 1.2045),  // vgamut
    vec3(0.9395, 0.0502, 0.0103), vec3(0.0178, 0.9658, 0.0164), vec3(-0.0016, -0.0044, 1.0060),      // smpte_c
    vec3(1.0440, -0.0440, 0.0000), vec3(0.0000, 1.0000, 0.0000), vec3(0.0000, 0.0118, 0.9882),       // ebu
    vec3(1.6175, -0.5373, -0.0802), vec3(-0.0706, 1.3346, -0.2640), vec3(-0.0211, -0.2270, 1.2481),  // awg3
    vec3(1.8931, -0.7809, -0.1122), vec3(-0.2057, 1.3403, -0.1346), vec3(-0.0127, -0.1522, 1.1649),  // awg4
    vec3(1.9239, -0.7988, -0.1251), vec3(-0.2043, 1.4959, -0.2916), vec3(-0.0237, -0.4201, 1.4438),  // cinema_gamut
    vec3(1.5684, -0.5227, -0.0457), vec3(-0.0864, 1.3450, -0.2586), vec3(-0.0520, -0.2491, 1.3012),  // bmd_wide_gamut
    vec3(1.9820, -0.9004, -0.0815), vec3(-0.1781, 1.5005, -0.3223), vec3(-0.1018, -0.5353, 1.6371),  // red_wide_gamut
    vec3(1.6747, -0.5798, -0.0949), vec3(-0.0981, 1.3340, -0.2359), vec3(-0.0410, -0.2430, 1.2840)); // dgamut

vec3 input_color_decode(vec3 rgb, uint bits) {
  uint curve = (bits >> 4) & 31u;
  rgb = vec3(transfer_decode1(rgb.r, curve), transfer_decode1(rgb.g, curve), transfer_decode1(rgb.b, curve));
  uint g = (bits >> 9) & 15u;
  if (transfer_on(17u) && g >= 1u && g <= 13u) {
    uint b = (g - 1u) * 3u;
    rgb = vec3(dot(GAMUTS[b], rgb), dot(GAMUTS[b + 1u], rgb), dot(GAMUTS[b + 2u], rgb));
  }
  return max(rgb, 0.0);
}

vec4 apply_chroma_key(vec4 c, vec3 key, float tolerance, float softness, float despill) {
  const vec3 K = vec3(0.2126, 0.7152, 0.0722);
  vec3 e = linear_to_srgb(clamp(c.rgb, 0.0, 1.0));
  float y = dot(e, K);
  vec2 ch = vec2((e.b - y) * 0.5389, (e.r - y) * 0.635);
  float yk = dot(key, K);
  vec2 ck = vec2((key.b - yk) * 0.5389, (key.r - yk) * 0.635);
  vec2 n = length(ck) > 0.0001 ? ck / length(ck) : vec2(0.0);
  float u = clamp((length(ch - ck) - tolerance) / max(softness, 0.0001), 0.0, 1.0);
  float mask = u * u * (3.0 - 2.0 * u);
  vec2 cd = ch - max(dot(ch, n), 0.0) * despill * n;
  float b = cd.x * 1.85563183 + y;
  float r = cd.y * 1.57480311 + y;
  float g = (y - 0.2126 * r - 0.0722 * b) * 1.39821029;
  return vec4(srgb_to_linear(clamp(vec3(r, g, b), 0.0, 1.0)), c.a * mask);
}

// ---- geometry

float sharp_rectangle_sdf(vec2 d, vec2 h) {
  vec2 k = abs(d) - h;
  return length(max(k, 0.0)) + min(max(k.x, k.y), 0.0);
}

vec2 rotate(vec2 v, float a) { return vec2(v.x * cos(a) - v.y * sin(a), v.x * sin(a) + v.y * cos(a)); }

vec2 unpack_uv(uint v) { return vec2(float(v & 0xFFFFu), float(v >> 16)) / 65535.0; }

vec4 straight(vec4 s) { return vec4(s.a > 0.0 ? s.rgb / s.a : vec3(0.0), s.a); }

vec4 fetch_clamped(uint k, ivec2 xy) {
  vec2 p = vec2(clamp(xy, ivec2(0), root.size - 1)) + 0.5;
  return sample_intermediate(k, p);
}

// One effect of a chain on the colour reached so far, its record at word b.
// With `type` a constant only its own case is compiled.
vec4 apply_effect(uint type, uint b, vec4 C, uint bits, vec2 l, vec2 h, vec2 d, vec2 o, vec2 hc) {
  float d0 = uintBitsToFloat(effect_word(b + 1u)), d1 = uintBitsToFloat(effect_word(b + 2u)),
        d2 = uintBitsToFloat(effect_word(b + 3u)), d3 = uintBitsToFloat(effect_word(b + 4u)),
        d4 = uintBitsToFloat(effect_word(b + 5u)), d5 = uintBitsToFloat(effect_word(b + 6u));
  vec3 x = C.rgb;
  float L_ = dot(W, x);
  switch (type) {
    case 0u: if (!effect_on(0u)) break; C.rgb = input_color_decode(x, bits); break;
    case 1u: if (!effect_on(1u)) break; C.rgb = x * vec3(1.0 + d0, 1.0 - d1, 1.0 - d0); break;
    case 2u: if (!effect_on(2u)) break; C.rgb = x * exp2(d0); break;
    case 3u: if (!effect_on(3u)) break; {
      float cs = cos(d0), k = (1.0 - cs) * 0.333333, m = sin(d0) * 0.57735;
      C.rgb = vec3((cs + k) * x.r + (k - m) * x.g + (k + m) * x.b, (k + m) * x.r + (cs + k) * x.g + (k - m) * x.b,
                   (k - m) * x.r + (k + m) * x.g + (cs + k) * x.b);
      break;
    }
    case 4u: if (!effect_on(4u)) break; C.rgb = L_ + (x - L_) * d0; break;
    case 5u: if (!effect_on(5u)) break; {
      float f = 1.0 + (1.0 - max(x.r, max(x.g, x.b)) + min(x.r, min(x.g, x.b))) * d0;
      C.rgb = L_ + (x - L_) * f;
      break;
    }
    case 6u: if (!effect_on(6u)) break; {
      int kind = floatBitsToInt(d2);
      if (kind == 1) {
        C.rgb = (x - d1) * d0 + d1;
      } else if (kind == 0) {
        float qm = clamp(d1, 0.001, 0.999);
        vec3 lo = qm * pow(max(x / qm, 0.0), vec3(d0));
        vec3 hi = 1.0 - (1.0 - qm) * pow(max((1.0 - x) / (1.0 - qm), 0.0), vec3(d0));
        C.rgb = mix(hi, lo, lessThan(x, vec3(qm)));
      }
      break;
    }
    case 7u: if (!effect_on(7u)) break; C.rgb = x + d0; break;
    // a gamma or grey point of 0 from keyframes or scripts would make
    // every pixel infinite
    case 8u: if (!effect_on(8u)) break; C.rgb = sign(x) * pow(abs(x), vec3(1.0 / max(d0, 0.0001))); break;
    case 9u: if (!effect_on(9u)) break; {
      vec3 yv = clamp((x - d0) / max(d1 - d0, 0.0001), 0.0, 1.0);
      C.rgb = pow(yv, vec3(1.0 / max(d2, 0.0001)));
      break;
    }
    case 10u: if (!effect_on(10u)) break; C.rgb = vec3(d0 * x.r + d1 * x.g + d2 * x.b); break;
    case 11u: if (!effect_on(11u)) break; C.rgb = x + (L_ * vec3(1.07, 0.74, 0.43) - x) * d0; break;
    case 12u: if (!effect_on(12u)) break; {
      float n = max(d0, 2.0);
      C.rgb = floor(x * n + 0.5) / n;
      break;
    }
    case 13u: if (!effect_on(13u)) break; C.rgb = L_ >= d0 ? vec3(1.0) : vec3(0.0); break;
    case 14u: if (!effect_on(14u)) break; C.rgb = x + (1.0 - 2.0 * x) * d0; break;
    case 15u: if (!effect_on(15u)) break; {
      vec2 qv = 2.0 * l - 1.0;
      float a = h.x / max(h.y, 0.0001);
      float r = length(vec2(qv.x * a, qv.y)) / sqrt(a * a + 1.0);
      float u = clamp((d1 - 1.0 + r) / d1, 0.0, 1.0);
      C.rgb = x * (1.0 - d0 * u * u * (3.0 - 2.0 * u));
      break;
    }
    case 16u: if (!effect_on(16u)) break; {
      vec2 m = max(hc, 0.0);
      float rad = min(m.x, m.y) * d0;
      vec2 ev = abs(d - o) - m + rad;
      float s2 = length(max(ev, 0.0)) + min(max(ev.x, ev.y), 0.0) - rad;
      C.a *= clamp(0.5 - s2, 0.0, 1.0);
      break;
    }
    case 17u: if (!effect_on(17u)) break; C = apply_chroma_key(C, vec3(d0, d1, d2), d3, d4, d5); break;
    case 18u: if (!effect_on(18u)) break; C.rgb = pow(max(x, 0.0), vec3(d0)); break;
    case 19u: if (!effect_on(19u)) break; C.rgb = x * (1.0 + x / (d0 * d0)) / (1.0 + x); break;
    case 20u: if (!effect_on(20u)) break; C.rgb = clamp(x, 0.0, 1.0); break;
    case 21u: if (!effect_on(21u)) break; C.a *= d0; break;
    // 22 sharpen and 23 chromatic aberration: above, before the loop
  }
  return C;
}

// Layer i over the accumulator at pixel p.
void layer_over(inout vec4 A, uint i, bool materialize, vec2 p, ivec2 xy) {
  Layer L = load_layer(i);
  uint es = materialize ? root.effect_start : L.effect_start;
  uint ee = materialize ? root.effect_end : L.effect_end;
  uint input_index = materialize ? root.input_index : L.input_index;

  vec2 c = L.position, h = L.half_size;
  vec2 q = p;
  if (feature_on(FEATURE_ROTATION) && L.rotation_turns != 0.0) {
    vec2 pivot = c - h + L.anchor;
    q = pivot + rotate(p - pivot, -TAU * L.rotation_turns);
  }
  vec2 d = q - c;
  float s = sharp_rectangle_sdf(d, h);
  float v = clamp(0.5 - s, 0.0, 1.0);
  vec2 o = vec2(L.crop.x - L.crop.z, L.crop.y - L.crop.w) * 0.5;
  vec2 hc = h - vec2(L.crop.x + L.crop.z, L.crop.y + L.crop.w) * 0.5;
  if (feature_on(FEATURE_CROP) && L.crop.x + L.crop.y + L.crop.z + L.crop.w > 0.0) {
    v = min(v, clamp(0.5 - sharp_rectangle_sdf(d - o, max(hc, 0.0)), 0.0, 1.0));
  }
  if (input_index == 0u && !((L.texture_id != 0u || L.fill_type != 0u) && s <= -0.0001)) return;

  vec2 l = (d + h) / max(2.0 * h, vec2(0.000001));
  vec2 uv0 = unpack_uv(L.uv_min), uv1 = unpack_uv(L.uv_max);
  vec2 t = uv0 + (uv1 - uv0) * l;

  vec4 C;
  if (INTER != 0u && input_index != 0u) {
    C = straight(sample_intermediate(input_index - 1u, p));
  } else if (feature_on(FEATURE_FILL) && L.fill_type != 0u) {
    C = composite_fill_color(L, l, h);
    C.a *= v;
  } else {
    // lanes outside the box read too, under the mask: kept inside the picture
    ivec2 texel = feature_on(FEATURE_EXACT_PLANAR) ? clamp(ivec2(d + h), ivec2(0), ivec2(2.0 * h) - 1) : ivec2(0);
    C = sample_video_texture(L.texture_id - 1u, t, texel, L.color_conversion);
    C.a *= v;
  }

  // Sharpen and chromatic aberration act only as the first effect of a
  // chain that reads an intermediate (the plan splits a layer's effects
  // there; elsewhere they do nothing), so they are taken here, once a
  // layer: a CPU device runs every case of the loop's switch under a mask
  // at every effect, and these two read several pixels each.
  uint first_effect = es;
  if (CHAIN == 0u && es < ee && (effect_on(22u) || effect_on(23u))) {
    uint b = es * 7u;
    uint type = effect_word(b);
    float d0 = uintBitsToFloat(effect_word(b + 1u));
    if ((type == 22u && effect_on(22u)) || (type == 23u && effect_on(23u))) {
      first_effect++;
      if (d0 != 0.0 && input_index != 0u) {
        uint k = input_index - 1u;
        if (type == 22u) {
          vec4 S = fetch_clamped(k, xy);
          vec4 N = (fetch_clamped(k, xy + ivec2(1, 0)) + fetch_clamped(k, xy - ivec2(1, 0)) +
                    fetch_clamped(k, xy + ivec2(0, 1)) + fetch_clamped(k, xy - ivec2(0, 1))) * 0.25;
          C = vec4(S.a > 0.0 ? (S.rgb + (S.rgb - N.rgb) * d0) / S.a : vec3(0.0), S.a);
        } else {
          vec2 w = (l - 0.5) * 16.0 * d0;
          if (feature_on(FEATURE_ROTATION) && L.rotation_turns != 0.0) w = rotate(w, TAU * L.rotation_turns);
          vec4 sr = sample_intermediate(k, p + w), sg = sample_intermediate(k, p), sb = sample_intermediate(k, p - w);
          float a = max(sr.a, max(sg.a, sb.a));
          C = vec4(a > 0.0 ? vec3(sr.r, sg.g, sb.b) / a : vec3(0.0), a);
        }
      }
    }
  }

  // One call site each: the compiler inlines a call, and every copy of the
  // effect switch costs it time even where a constant removes it later. A
  // chain compiled in is this loop with a constant count, unrolled.
  uint n = CHAIN != 0u ? CHAIN - 1u : ee - first_effect;
  for (uint k = 0u; k < n; k++) {
    uint b = CHAIN != 0u ? (CHAIN_START + k) * 7u : (first_effect + k) * 7u;
    uint type = CHAIN != 0u ? chain_type(k) : effect_word(b);
    C = apply_effect(type, b, C, L.color_conversion, l, h, d, o, hc);
  }

  vec3 P = C.a > 0.0 ? C.rgb * C.a : vec3(0.0);
  A.rgb = A.rgb * (1.0 - C.a) + P;
  A.a = A.a * (1.0 - C.a) + C.a;
}

void main() {
  ivec2 xy = ivec2(gl_GlobalInvocationID.xy);
  if (xy.x >= root.size.x || xy.y >= root.size.y) return;
  vec2 p = vec2(xy) + 0.5;
  vec4 A = feature_on(FEATURE_ACCUMULATE) && root.accumulate != 0u ? texelFetch(sampler2D(base, bilinear), xy, 0) : vec4(0.0);
  bool materialize = root.materialize_layer != 0xFFFFFFFFu;
  uint first = materialize ? root.materialize_layer : root.layer_begin;
  uint last = materialize ? root.materialize_layer + 1u : root.layer_end;

  // a chain compiled in has the composition's one layer, at constant offsets
  if (CHAIN != 0u) {
    materialize = false;
    first = 0u;
    last = 1u;
  }
  for (uint i = first; i < last; i++) layer_over(A, i, materialize, p, xy);
  if (feature_on(FEATURE_SRGB) && root.apply_srgb != 0u) A.rgb = linear_to_srgb(A.rgb);
  store_output(root.output_index, xy, A);
}
