/*
 * Keeps a table of the texture each lane shows, and separately manages the GPU textures of still
 * pictures. clip_texture_upload points a lane at a frame's texture, clip_texture_for_layer hands
 * it to the drawing side, and clip_textures_showing tells whether a texture is still on a lane.
 * The table only borrows handles; the image functions create and release textures and store the
 * handle in the media stream, where 0 means none. They do not touch the lanes, so a lane can hold
 * a handle that has since been released, which clip_texture_for_layer reports.
 */
#include "src/dynamic/playback/clip_texture.h"

#include <atomic>

#include "lib/platform/log.h"
#include "src/dynamic/media/media.h"

void clip_texture_upload(Clip_Textures* textures, uint64_t lane, const Composite_Element& element,
                         const Media_File* media) {
  auto it = textures->lanes.find(lane);
  // A new lane is recorded even if its frame has no texture; clip_texture_for_layer then warns
  // about a null texture until a frame with one arrives.
  if (it == textures->lanes.end()) {
    textures->lanes[lane] = {element.frame.texture, element.frame.pts, media};
    return;
  }
  Clip_Texture_Entry& e = it->second;
  if (e.media == media && e.pts == element.frame.pts && e.texture == element.frame.texture) return;
  // a frame without a texture leaves the lane on its last picture
  if (element.frame.texture == GFX_TEXTURE_NONE) return;
  // Texture, time and media change together, so the entry always describes one frame.
  e = {element.frame.texture, element.frame.pts, media};
}

// The warnings do not change the result: another source's texture or a released one is still
// returned. The null test comes first, so the graphics layer is asked only about real handles.
GFX_Texture clip_texture_for_layer(const Clip_Textures* textures, Clip_Handle clip, Track_Handle track,
                                   const Media_File* media) {
  auto it = textures->lanes.find(track);
  if (it == textures->lanes.end()) {
    LOG_WARNF(textures->logger, "[composite] no texture for clip %llu on track %llu", (unsigned long long)clip,
              (unsigned long long)track);
    return GFX_TEXTURE_NONE;
  }
  const Clip_Texture_Entry& e = it->second;
  bool known = false;
  if (e.texture == GFX_TEXTURE_NONE) {
    LOG_WARNF(textures->logger, "[composite] null texture for clip %llu on track %llu", (unsigned long long)clip,
              (unsigned long long)track);
  } else if (e.media != media) {
    LOG_WARNF(textures->logger, "[composite] clip %llu on track %llu is showing another source's texture",
              (unsigned long long)clip, (unsigned long long)track);
  } else if (textures->gfx->get_texture_desc(textures->gfx, e.texture, &known), !known) {
    LOG_WARNF(textures->logger, "[composite] clip %llu on track %llu references a released texture",
              (unsigned long long)clip, (unsigned long long)track);
  }
  return e.texture;
}

bool clip_textures_showing(const Clip_Textures* textures, const Document_View* view, GFX_Texture texture) {
  for (const auto& [lane, e] : textures->lanes) {
    // Several lanes may show one texture, so a lane whose track is gone does not end the search.
    if (e.texture != texture) continue;
    // player lanes lie outside the track pool; closing a player drops its lane
    if (handle_index(lane) >= TRACK_POOL_SIZE || track_get(view, (Track_Handle)lane)) return true;
  }
  return false;
}

void clip_textures_clear(Clip_Textures* textures) { textures->lanes.clear(); }

namespace {

// Four bytes per RGBA8 pixel; the cast comes first so that the product is computed in 64 bits. A
// 3840 x 2160 picture takes 33,177,600 bytes, so sixteen fit in the budget of 512 MiB.
int64_t _bytes(const Media_Stream& s) { return (int64_t)s.coded_width * s.coded_height * 4; }

// Relaxed is enough because the number only ranks pictures by age; no other data is read on the
// strength of it.
uint64_t _last_used(const Media_Stream& s) {
  return std::atomic_ref<uint64_t>(s.last_used_frame).load(std::memory_order_relaxed);
}

// The release order lets a thread that loads the handle with acquire also see what was written
// before it was stored.
void _set_texture(Media_Stream& s, uint32_t texture) {
  std::atomic_ref<uint32_t>(s.texture).store(texture, std::memory_order_release);
}

}  // namespace

void image_textures_update(GFX_Context* gfx, std::span<Media_File* const> media, uint64_t frame_counter) {
  int64_t total = 0;
  for (Media_File* m : media) {
    for (int32_t i = 0; i < m->stream_count && i < MEDIA_STREAMS_MAX; i++) {
      Media_Stream& s = m->streams[i];
      if (s.kind != Media_Stream_Kind::picture) continue;
      uint64_t used = _last_used(s);
      // A stamp of 0 means never requested. A picture last requested at frame 1000 counts as
      // recent through frame 1239. If creation yields 0, the next call tries again.
      if (s.texture == 0 && used != 0 && used + IMAGE_TEXTURE_KEEP_FRAMES > frame_counter && s.decoded_data) {
        GFX_Texture_Desc desc = {{s.coded_width, s.coded_height, 1},
                                 GFX_Pixel_Format::RGBA8_UNORM_SRGB,
                                 (uint8_t)(GFX_HAS_SRV | GFX_IS_DYNAMIC_WRITE),
                                 GFX_Texture_Dim::DIM_2D};
        _set_texture(s, (uint32_t)gfx->create_texture(gfx, desc, s.decoded_data, s.decoded_size, "image_texture"));
      }
      // Counts textures from earlier calls too, whether or not they are still in use.
      if (s.texture != 0) total += _bytes(s);
    }
  }
  while (total > IMAGE_TEXTURE_BUDGET_BYTES) {
    Media_Stream* oldest = nullptr;
    for (Media_File* m : media) {
      for (int32_t i = 0; i < m->stream_count && i < MEDIA_STREAMS_MAX; i++) {
        Media_Stream& s = m->streams[i];
        if (s.kind != Media_Stream_Kind::picture || s.texture == 0) continue;
        // The same window as for creation, so a texture made above is not released in the same
        // call.
        if (_last_used(s) + IMAGE_TEXTURE_KEEP_FRAMES > frame_counter) continue;
        if (!oldest || _last_used(s) < _last_used(*oldest)) oldest = &s;
      }
    }
    // When all that remain are recent, the total may stay over the budget.
    if (!oldest) break;
    gfx->release_texture(gfx, (GFX_Texture)oldest->texture);
    _set_texture(*oldest, 0);
    // Subtracts what the first pass added for this picture, so the loop can stop without counting
    // again.
    total -= _bytes(*oldest);
  }
}

void image_textures_release(GFX_Context* gfx, Media_File* media) {
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    Media_Stream& s = media->streams[i];
    if (s.kind != Media_Stream_Kind::picture || s.texture == 0) continue;
    gfx->release_texture(gfx, (GFX_Texture)s.texture);
    // With the handle at 0, a second call finds nothing to release.
    _set_texture(s, 0);
  }
}
