/*
 * Turns a list of composite elements into layers and effects for the GPU compositor, and answers
 * two questions about the result. composite_layers_build resolves clips again through the view,
 * applies their effects with _fit supplying the placement, and attaches a texture or text
 * reference. composite_layers_show_frame_as_is tells whether compositing would merely reproduce a
 * decoded frame, and composite_layers_key condenses the layers and effects into a checksum. Layers
 * refer to their effects by index range in one shared array, so both counts must be set before the
 * layers are read.
 */
#include "src/dynamic/playback/layers.h"

#include <cstddef>

#include "lib/hash/hash.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/playback/geometry.h"

namespace {

// `user` must be the Composite_Layers_Context passed along by composite_layers_build. Mind the
// names: the fit's `size` is the rectangle's layer_size, in the picture's own orientation, while
// the rectangle's `size` becomes display_size.
Clip_Fit _fit(void* user, const Clip* clip, const Effect_Transform* transform, int64_t t) {
  const Composite_Layers_Context* ctx = (const Composite_Layers_Context*)user;
  Clip_Fit_Rect r = clip_fit_rect(ctx->view, ctx->media, clip, *transform, t);
  Clip_Fit f = {};
  for (int i = 0; i < 2; i++) {
    f.position[i] = r.position[i];
    f.size[i] = r.layer_size[i];
    f.mirror[i] = r.mirror[i];
    f.anchor_offset[i] = r.anchor_offset[i];
    f.display_size[i] = r.size[i];
    f.source_size[i] = r.source_size[i];
  }
  f.source_rotation = r.rotation_degrees;
  return f;
}

}  // namespace

void composite_layers_build(const Composite_Layers_Context& ctx, const Composite_Element_List& elements, int64_t t,
                            Composite_Layers* out) {
  out->layer_count = 0;
  out->effect_count = 0;
  // Writes straight into the output's effect array, with one running count across the layers.
  Composite_Effect_List effects = {out->effects, 0, COMPOSITE_EFFECTS_MAX};
  for (int64_t i = 0; i < elements.count && out->layer_count < COMPOSITE_ELEMENTS_MAX; i++) {
    const Composite_Element& e = elements.elements[i];
    const Clip* clip = clip_get(ctx.view, e.clip);
    // A clip that has left the view is skipped, so layers and elements need not share the same
    // index.
    if (!clip) continue;
    GFX_Composite_Layer* layer = &out->layers[out->layer_count];
    *layer = {};
    Clip_Stream resolved = {};
    Clip_Color_Source color = {};
    bool picture = clip->type == Clip_Type::video || clip->type == Clip_Type::image;
    if (picture) {
      // resolved again, not carried from the upload at the frame's start:
      // the frame's jobs and interface may remove or relink media in between
      resolved = clip_resolve_stream(ctx.media, clip);
      if (resolved.stream) color = clip_color_source(resolved.stream);
    }
    // Without a resolved stream the colour source is null rather than a zeroed description. The
    // cast drops const only to fit the callback's pointer type; _fit just reads the context.
    composite_layer_apply_clip_effects(ctx.view, layer, &effects, clip, t, _fit, (void*)&ctx,
                                       resolved.stream ? &color : nullptr);
    if (clip->type == Clip_Type::text) {
      layer->text_clip = (uint64_t)clip->handle;
      layer->text_timeline_ns = t;
    } else if (picture) {
      // A texture set in the context takes precedence over the texture that the element carried
      // from its lookup.
      layer->texture = ctx.textures ? clip_texture_for_layer(ctx.textures, clip->handle, clip->track, resolved.media)
                                    : e.frame.texture;
      // 16-bit frames are linear samples, used as they are
      if (e.frame.format == GFX_Pixel_Format::RGBA16_UNORM) layer->color_conversion |= COLOR_CONVERSION_AS_SAMPLED;
    }
    out->layer_count++;
  }
  out->effect_count = effects.count;
}

bool composite_layers_show_frame_as_is(const Composite_Layers& layers, const Decoded_Frame& frame, int32_t width,
                                       int32_t height) {
  // NV12 stores chroma at half size in both directions, so an output with an odd side cannot match
  // a frame as it is.
  if (layers.layer_count != 1 || width < 2 || height < 2 || width % 2 || height % 2) return false;
  const GFX_Composite_Layer& l = layers.layers[0];
  if (l.texture == GFX_TEXTURE_NONE || l.texture != frame.texture || frame.format != GFX_Pixel_Format::NV12 ||
      frame.size[0] != width || frame.size[1] != height)
    return false;
  // The single layer must cover the output exactly, with no mirror, zoom, turn or crop.
  bool placed = l.position[0] == 0 && l.position[1] == 0 && l.size[0] == (float)width &&
                l.size[1] == (float)height && !l.mirror[0] && !l.mirror[1] && l.zoom <= 1 && l.rotation_turns == 0 &&
                l.crop_top == 0 && l.crop_bottom == 0 && l.crop_left == 0 && l.crop_right == 0;
  if (!placed || l.fill_type != 0 || l.text_clip != 0 || l.opacity != 1 || l.color_conversion != 0) return false;
  // The range is checked against the effect count before the loop indexes the array; effect_end is
  // exclusive.
  if (l.effect_start > l.effect_end || (int64_t)l.effect_end > layers.effect_count) return false;
  for (uint32_t i = l.effect_start; i < l.effect_end; i++) {
    const GFX_Composite_Effect& e = layers.effects[i];
    using T = GFX_Composite_Effect_Type;
    // Opacity passes only at exactly 1; an effect type not named here forces a composite.
    bool unchanged = e.effect_type == T::decode_source || e.effect_type == T::clamp_color ||
                     (e.effect_type == T::opacity && e.data[0] == 1);
    if (!unchanged) return false;
  }
  return true;
}

// The checksum is chained, so the order of layers matters. Different contents can share a 32-bit
// key, so equal keys do not prove equal layers.
uint32_t composite_layers_key(const Composite_Layers& layers) {
  uint32_t crc = 0;
  for (int64_t i = 0; i < layers.layer_count; i++) {
    const GFX_Composite_Layer& l = layers.layers[i];
    crc = hash_crc32(&l.texture, sizeof l.texture, crc);
    // the parameters from position through zoom, field by field: padding
    // between them holds no value
    const Composite_Layer_Params& p = l;
    crc = hash_crc32(p.position, sizeof p.position, crc);
    crc = hash_crc32(p.size, sizeof p.size, crc);
    crc = hash_crc32(p.mirror, sizeof p.mirror, crc);
    crc = hash_crc32(&p.opacity, sizeof p.opacity, crc);
    crc = hash_crc32(&p.color_conversion, sizeof p.color_conversion, crc);
    crc = hash_crc32(&p.tone_map_white, sizeof p.tone_map_white, crc);
    crc = hash_crc32(&p.rotation_turns, sizeof p.rotation_turns, crc);
    crc = hash_crc32(&p.anchor_x, sizeof p.anchor_x, crc);
    crc = hash_crc32(&p.anchor_y, sizeof p.anchor_y, crc);
    // Gathered into an array so that the hashed bytes are contiguous and hold values only.
    float crops[4] = {p.crop_top, p.crop_bottom, p.crop_left, p.crop_right};
    crc = hash_crc32(crops, sizeof crops, crc);
    crc = hash_crc32(&p.zoom, sizeof p.zoom, crc);
    crc = hash_crc32(p.zoom_center, sizeof p.zoom_center, crc);
    uint32_t fill[5] = {p.fill_type, p.fill_color_start, p.fill_color_end, p.effect_start, p.effect_end};
    crc = hash_crc32(fill, sizeof fill, crc);
  }
  for (int64_t i = 0; i < layers.effect_count; i++) {
    // Effects are hashed as whole structs, so a field added to them enters the key by itself,
    // whereas a new layer parameter has to be added to the list above by hand.
    crc = hash_crc32(&layers.effects[i], sizeof(GFX_Composite_Effect), crc);
  }
  return crc;
}
