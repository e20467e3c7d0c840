#version 450
// Interface glyphs into their atlas cells: one work group per run of 64
// texels of one glyph, the coverage written to the single-channel atlas.
#extension GL_EXT_buffer_reference : require
#extension GL_GOOGLE_include_directive : require
layout(local_size_x = 64) in;
#include "glyph_coverage.glsl"

layout(set = 0, binding = 0, r8) writeonly uniform image2D atlas;
layout(push_constant) uniform Glyph_Raster_Root {
  Glyph_Words work;
  Glyph_Floats points;
  Glyph_Words instances;
  uint work_count;
  uint groups_x;  // work groups per row of the dispatch grid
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
  if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, imageSize(atlas)))) return;
  imageStore(atlas, p, vec4(glyph_coverage(root.points, g, texel)));
}
