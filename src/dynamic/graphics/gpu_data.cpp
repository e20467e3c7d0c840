/*
 * Places the colour strips end to end in one buffer and hashes that placement; the layout runs
 * first, as the hash reads the offsets it sets.
 */
#include "src/dynamic/graphics/gpu_data.h"

namespace {

uint64_t _fnv_u64(uint64_t hash, uint64_t value) {
  for (int i = 0; i < 8; i++) {
    hash ^= (value >> (8 * i)) & 0xFFu;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

uint64_t gfx_video_gradient_layout_hash(const GFX_Video_Gradient_Stream* streams, int64_t count) {
  uint64_t hash = 0;
  for (int64_t i = 0; i < count; i++) {
    const GFX_Video_Gradient_Stream& s = streams[i];
    // Frameless streams take no space, so adding one leaves the hash unchanged.
    if (s.total_frames <= 0) continue;
    hash = _fnv_u64(hash, s.asset_hash);
    hash = _fnv_u64(hash, (uint64_t)(int64_t)s.stream_index);
    hash = _fnv_u64(hash, (uint64_t)s.gpu_offset);
    hash = _fnv_u64(hash, (uint64_t)s.total_frames);
  }
  return hash;
}

int64_t gfx_prepare_video_gradient_layout(GFX_Video_Gradient_Stream* streams, int64_t count) {
  int64_t run = 0;
  for (int64_t i = 0; i < count; i++) {
    GFX_Video_Gradient_Stream& s = streams[i];
    // Lengths 10, 0 and 5 get offsets 0, 0 and 10, total 15.
    s.gpu_offset = s.total_frames > 0 ? run : 0;
    if (s.total_frames > 0) run += s.total_frames;
  }
  return run;
}
