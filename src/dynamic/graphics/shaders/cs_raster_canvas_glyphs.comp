#version 450
// Text clip glyphs into the job's RGBA8 raster target: the text colour with
// its alpha scaled by the coverage; uncovered texels keep the cleared value.
#extension GL_EXT_buffer_reference : require
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64) in;
#include "glyph_coverage.glsl"

layout(set = 0, binding = 0, rgba8) writeonly uniform image2D target;
layout(push_constant) uniform Canvas_Glyph_Raster_Root {
  vec4 text_color;
  Glyph_Words work;
  Glyph_Floats points;
  Glyph_Words instances;
  uint work_count;
  uint groups_x;
} root;

void main() {
  uint group = gl_WorkGroupID.y * root.groups_x + gl_WorkGroupID.x;
  if (group >= root.work_count) return;
  uint word = root.work.w[group];
  Glyph_Instance g = glyph_instance_load(root.instances, word >> 16);
  uint i = (word & 0xFFFFu) * 64u + gl_LocalInvocationID.x;
  if (g.texel_size.x == 0u || i >= g.texel_size.x * g.texel_size.y) return;
  uvec2 texel = uvec2(i % g.texel_size.x, i / g.texel_size.x);
  ivec2 p = g.texel_top_left + ivec2(texel);
  if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, imageSize(target)))) return;
  float c = glyph_coverage(root.points, g, texel);
  if (c > 0.0) imageStore(target, p, vec4(root.text_color.rgb, root.text_color.a * c));
}
