#version 450
// Outlined text: grows the rasterised glyphs' alpha (the scratch image) by
// the radius and composes text over outline into the job's target.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0, rgba8) readonly uniform image2D source;
layout(set = 0, binding = 1, rgba8) writeonly uniform image2D target;
layout(push_constant) uniform Text_Outline_Root {
  vec4 outline_color;
  float radius;
  uint width_texels;
  uint height_texels;
  float fill_opacity;
} root;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = min(ivec2(root.width_texels, root.height_texels), min(imageSize(source), imageSize(target)));
  if (p.x >= size.x || p.y >= size.y) return;
  vec4 S = imageLoad(source, p);
  float o = S.a;
  int R = int(ceil(root.radius));
  if (S.a < 1.0 && R >= 0) {
    for (int dy = -R; dy <= R; dy++) {
      for (int dx = -R; dx <= R; dx++) {
        ivec2 q = p + ivec2(dx, dy);
        if (q.x < 0 || q.y < 0 || q.x >= size.x || q.y >= size.y) continue;
        float a = imageLoad(source, q).a;
        if (a > 0.0) o = max(o, clamp(a + root.radius - sqrt(float(dx * dx + dy * dy)), 0.0, 1.0));
      }
    }
  }
  float ta = root.fill_opacity * S.a;
  float oa = root.outline_color.a * max(o - S.a, 0.0);
  float total = ta + oa;
  vec3 rgb = total > 0.0001 ? (ta * S.rgb + oa * root.outline_color.rgb) / total : root.outline_color.rgb;
  imageStore(target, p, vec4(rgb, total));
}
