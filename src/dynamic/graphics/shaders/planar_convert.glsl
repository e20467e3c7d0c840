// Shared body of the NV12 and P010 conversions: one thread turns a 2 x 2
// block of the RGBA source into four luma codes and one Cb/Cr pair. The
// target is one single-channel image: `height` rows of luma, then the
// interleaved chroma rows.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D source_rgba;
layout(set = 0, binding = 1) writeonly uniform image2D dest_planar;
layout(push_constant) uniform Convert_Root {
  ivec2 size;  // of the source
} root;

float luma(vec3 c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

void write_code(ivec2 p, float code) {
  ivec2 extent = imageSize(dest_planar);
  if (p.x >= extent.x || p.y >= extent.y) return;
#ifdef PLANAR_P010
  // Triangular dither into 10 bits, stored in the high bits of 16.
  float n = fract(0.754877687 * float(p.x) + 0.569840312 * float(p.y));
  float t = 2.0 * n - 1.0;
  float r = t == 0.0 ? 0.0 : max(-1.0, t / sqrt(abs(t))) - sign(t);
  float q = clamp(floor(4.0 * code + 0.5 + r), 0.0, 1023.0);
  imageStore(dest_planar, p, vec4(q * 64.0 / 65535.0));
#else
  imageStore(dest_planar, p, vec4(code / 255.0));
#endif
}

void main() {
  ivec2 block = ivec2(gl_GlobalInvocationID.xy);
  ivec2 origin = block * 2;
  if (origin.x >= root.size.x || origin.y >= root.size.y) return;
  vec3 sum = vec3(0.0);
  for (int dy = 0; dy < 2; dy++) {
    for (int dx = 0; dx < 2; dx++) {
      // An odd edge repeats its last pixel for the chroma mean.
      ivec2 p = min(origin + ivec2(dx, dy), root.size - 1);
      vec3 c = texelFetch(source_rgba, p, 0).rgb;
      sum += c;
      ivec2 q = origin + ivec2(dx, dy);
      if (q.x < root.size.x && q.y < root.size.y) write_code(q, 16.0 + 219.0 * luma(c));
    }
  }
  vec3 m = sum * 0.25;
  float ym = luma(m);
  write_code(ivec2(origin.x, root.size.y + block.y), 128.0 + 120.715675 * (m.b - ym));
  write_code(ivec2(origin.x + 1, root.size.y + block.y), 128.0 + 142.24028 * (m.r - ym));
}
