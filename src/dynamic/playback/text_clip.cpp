#include "src/dynamic/playback/text_clip.h"

#include <vector>

void text_clip_prune_stale(Text_Clip_Cache* cache, GFX_Context* gfx, uint64_t frame_count) {
  std::vector<uint64_t> stale;
  for (auto& [key, entry] : cache->entries) {
    if (entry.last_used_frame + TEXT_CLIP_STALE_FRAMES < frame_count) stale.push_back(key);
  }
  // Removed after the scan so the walk never sees a changing map.
  for (uint64_t key : stale) {
    Text_Clip_Texture& entry = cache->entries[key];
    if (entry.texture != GFX_TEXTURE_NONE && gfx) gfx->release_texture(gfx, entry.texture);
    cache->entries.erase(key);
  }
}
