#pragma once
// Textures of text clips, kept while the clips are shown and released once
// they have not been drawn for a while.

#include <cstdint>
#include <unordered_map>

#include "src/dynamic/graphics/graphics.h"

constexpr int64_t TEXT_CLIP_STALE_FRAMES = 240;

struct Text_Clip_Texture {
  GFX_Texture texture;
  uint64_t last_used_frame;
};

struct Text_Clip_Cache {
  std::unordered_map<uint64_t, Text_Clip_Texture> entries;  // text-clip key
};

// Releases every entry last used more than 240 frames before `frame_count`.
void text_clip_prune_stale(Text_Clip_Cache* cache, GFX_Context* gfx, uint64_t frame_count);
