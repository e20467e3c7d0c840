/*
 * Takes a requested screenshot through the stages of Screenshot_Capture: a composition is told to
 * copy its picture back, the pixels are collected once they are ready, and a PNG is written. A
 * request function moves the stage from requested to reading back, screenshot_readback_poll moves
 * it on to writing, and screenshot_write ends at idle. Each of these checks the stage before it
 * changes anything, so a call out of turn leaves the capture as it was.
 */
#include "src/dynamic/playback/screenshot.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

std::string screenshot_path_make(const std::string& folder, const std::string& stem, int64_t time_ns, int64_t fps) {
  int64_t r = fps >= 2 ? fps : 1;
  // The product needs 128 bits, as nanoseconds times the frame rate can exceed 64. At 30 fps,
  // 1500000000 ns gives frame 45, which the divisions below split into _00-00-01-15.
  int64_t n = time_ns > 0 ? (int64_t)((__int128)time_ns * r / 1'000'000'000) : 0;
  char name[64];
  std::snprintf(name, sizeof name, "_%02" PRId64 "-%02" PRId64 "-%02" PRId64 "-%02" PRId64 ".png", n / (3600 * r),
                n / (60 * r) % 60, n / r % 60, n % r);
  return folder + "/" + stem + name;
}

namespace {

// Whether a request for `source` (0 the timeline) may be served now.
bool _servable(const Screenshot_Capture* s, uint32_t source, int32_t w, int32_t h) {
  // A readback whose internal is set still belongs to an earlier request, so a new one has to wait
  // for it.
  return s->stage == screenshot_requested && s->source_player == source && !s->readback.internal && w >= 1 && h >= 1;
}

// The composition `r` draws the screenshot, encoded for display, and reads it back.
void _read_back(Screenshot_Capture* s, int32_t w, int32_t h, const std::string& path, GFX_Composite_Request* r) {
  // The request keeps a pointer into the capture, so the capture must not move while the readback
  // runs.
  r->readback = &s->readback;
  r->apply_srgb = true;
  s->width = w;
  s->height = h;
  s->path = path;
  s->stage = screenshot_reading_back;
}

}  // namespace

bool screenshot_viewport_request(Screenshot_Capture* s, GFX_Context* gfx, const GFX_Composite_Request& viewport,
                                 int32_t w, int32_t h, const std::string& path, GFX_Composite_Request* out) {
  if (!_servable(s, 0, w, h)) return false;
  bool ok = false;
  const GFX_Texture_Desc* d = s->scratch != GFX_TEXTURE_NONE ? gfx->get_texture_desc(gfx, s->scratch, &ok) : nullptr;
  // Without a scratch texture ok stays false, so the null d is not read.
  if (!ok || d->size[0] != w || d->size[1] != h) {
    if (s->scratch != GFX_TEXTURE_NONE) gfx->release_texture(gfx, s->scratch);
    GFX_Texture_Desc desc = {{w, h, 1}, GFX_Pixel_Format::RGBA8_UNORM, (uint8_t)(GFX_HAS_SRV | GFX_HAS_UAV),
                             GFX_Texture_Dim::DIM_2D};
    s->scratch = gfx->create_texture(gfx, desc, nullptr, 0, "screenshot_scratch");
    // The stage is still requested here, so a later frame can try again.
    if (s->scratch == GFX_TEXTURE_NONE) return false;
  }
  // The request points at these copies, which therefore have to stay unchanged until it has been
  // drawn.
  s->layers.assign(viewport.layers, viewport.layers + viewport.layer_count);
  s->effects.assign(viewport.effects, viewport.effects + viewport.effect_count);
  *out = {};
  out->target = s->scratch;
  out->num_layers_previous_frame = viewport.layer_count;
  out->layers = s->layers.data();
  out->layer_count = (int64_t)s->layers.size();
  out->effects = s->effects.data();
  out->effect_count = (int64_t)s->effects.size();
  _read_back(s, w, h, path, out);
  return true;
}

bool screenshot_player_request(Screenshot_Capture* s, uint32_t player, int32_t w, int32_t h, const std::string& path,
                               GFX_Composite_Request* request) {
  if (player == 0 || !_servable(s, player, w, h)) return false;
  _read_back(s, w, h, path, request);
  return true;
}

void screenshot_readback_poll(Screenshot_Capture* s, GFX_Context* gfx) {
  if (s->stage != screenshot_reading_back) return;
  // The frame that took the request could not prepare its readback (the
  // records were all pending, or the composition was refused): ask again.
  if (!s->readback.internal) {
    s->stage = screenshot_requested;
    return;
  }
  if (!gfx->readback_is_ready(gfx, &s->readback)) return;
  // Four bytes per pixel without row padding, widened before the product so that it does not
  // overflow 32 bits.
  s->pixels.resize((size_t)s->width * (size_t)s->height * 4);
  if (gfx->finish_readback(gfx, &s->readback, s->pixels.data(), (int64_t)s->pixels.size())) {
    s->stage = screenshot_writing;
  }
}

std::string screenshot_write(Screenshot_Capture* s, GFX_Context* gfx) {
  if (s->stage != screenshot_writing) return {};
  std::string written;
  std::error_code ec;
  std::filesystem::path file(s->path);
  std::filesystem::create_directories(file.parent_path(), ec);
  if (!ec && stbi_write_png(s->path.c_str(), s->width, s->height, 4, s->pixels.data(), s->width * 4)) {
    written = s->path;
    s->paths.push_back(s->path);
  }
  // A failed write ends here too: the request is dropped, not tried again.
  screenshot_release(s, gfx);
  s->pixels.clear();
  s->path.clear();
  s->stage = screenshot_idle;
  return written;
}

void screenshot_release(Screenshot_Capture* s, GFX_Context* gfx) {
  if (s->scratch != GFX_TEXTURE_NONE) gfx->release_texture(gfx, s->scratch);
  s->scratch = GFX_TEXTURE_NONE;
}
