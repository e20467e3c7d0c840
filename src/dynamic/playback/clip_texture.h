#pragma once
// The texture each display lane shows: a timeline track, or a monitor
// player's own lane. A lane records the texture of the frame it shows last,
// so the compositor draws every clip from one texture and a track keeps its
// last picture until all frames at a new time are ready.
//
// Every frame reaching a lane is already on the GPU: decoded frames are
// uploaded by their stream's frame store and pictures get their texture
// from image_textures_update, so a lane only borrows textures and never
// makes or releases one. Application thread only.

#include <cstdint>
#include <span>
#include <unordered_map>

#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/playback/frame_request.h"

struct Logger;
struct Media_File;

struct Clip_Texture_Entry {
  GFX_Texture texture;  // none: 0
  int64_t pts;          // of the frame the texture holds
  const Media_File* media;
};

struct Clip_Textures {
  std::unordered_map<uint64_t, Clip_Texture_Entry> lanes;  // by track handle (or a player's)
  GFX_Context* gfx;
  const Logger* logger;
};

// Points the lane `lane` at the element's frame, from `media`.
void clip_texture_upload(Clip_Textures* textures, uint64_t lane, const Composite_Element& element,
                         const Media_File* media);

// The texture a layer of `clip` on `track` draws, warning about a lane
// that shows nothing, another source's frame or a released texture; 0 when
// the lane has none.
GFX_Texture clip_texture_for_layer(const Clip_Textures* textures, Clip_Handle clip, Track_Handle track,
                                   const Media_File* media);

// Whether a lane of a live track (or a player) shows the texture: the
// frame store keeps such frames.
bool clip_textures_showing(const Clip_Textures* textures, const Document_View* view, GFX_Texture texture);

// Forgets every lane (all media released).
void clip_textures_clear(Clip_Textures* textures);

// Pictures requested within this many frames keep their texture.
constexpr uint64_t IMAGE_TEXTURE_KEEP_FRAMES = 240;
constexpr int64_t IMAGE_TEXTURE_BUDGET_BYTES = 512ll << 20;

// Once per frame over the project's media: makes textures for pictures
// requested recently and, over the budget, releases those not requested for
// 240 frames, least recently requested first.
void image_textures_update(GFX_Context* gfx, std::span<Media_File* const> media, uint64_t frame_counter);
// Releases the textures of the media's pictures (the media is released).
void image_textures_release(GFX_Context* gfx, Media_File* media);
