#pragma once
// Reading a written screenshot back: its pixels, and the frame number the
// counter clip's stripes show in it (bit k white in stripe k of the top
// rows, the stripes scaled with the picture from the clip's 320 x 240).
// One test file of a binary includes this.

#include <cstdint>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

struct Png_Pixels {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // empty when the file could not be read
  uint8_t red(int32_t x, int32_t y) const { return rgba[((size_t)y * (size_t)width + (size_t)x) * 4]; }
};

inline Png_Pixels png_read(const std::string& path) {
  Png_Pixels out;
  int w = 0, h = 0, channels = 0;
  uint8_t* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
  if (!data) return out;
  out.width = w;
  out.height = h;
  out.rgba.assign(data, data + (size_t)w * (size_t)h * 4);
  stbi_image_free(data);
  return out;
}

inline int32_t png_stripe_code(const Png_Pixels& png) {
  int32_t code = 0;
  for (int32_t bit = 0; bit < 10; bit++) {
    int32_t x = (bit * 32 + 16) * png.width / 320, y = 32 * png.height / 240;
    if (png.red(x, y) > 190) code |= 1 << bit;
  }
  return code;
}
