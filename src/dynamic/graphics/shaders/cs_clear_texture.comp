#version 450
// Fills a whole storage image with one colour.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) writeonly uniform image2D target;
layout(push_constant) uniform Clear_Root {
  vec4 color;
  ivec2 size;
} root;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= root.size.x || p.y >= root.size.y) return;
  imageStore(target, p, root.color);
}
