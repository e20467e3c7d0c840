// Draw commands into shape records, shape records into tile lists.
#include "src/dynamic/graphics/ui_paint.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "lib/container/half.h"
#include "lib/hash/hash.h"
#include "lib/ui/atlas.h"
#include "lib/ui/commands.h"
#include "lib/ui/fonts.h"

namespace {

uint32_t _bits(float f) { return std::bit_cast<uint32_t>(f); }
float _float(uint32_t u) { return std::bit_cast<float>(u); }

// The negated test sends NaN to 0 along with zero and negative values, so the cast only meets
// numbers a uint16_t can hold; converting a float outside that range is undefined. Fractions are
// cut, not rounded: 10.9 becomes 10.
uint16_t _u16_pixels(float v) {
  if (!(v > 0)) return 0;
  return v >= 65535.0f ? 65535 : (uint16_t)v;
}

// x goes in the low half and y in the high half, the order in which gfx_ui_shape_tiles takes the
// clip corners apart again.
uint32_t _pack_pixels(const float v[2]) { return (uint32_t)_u16_pixels(v[0]) | (uint32_t)_u16_pixels(v[1]) << 16; }

// Maps 0..1 onto 0..65535 by truncation, so 0.5 becomes 32767. NaN and negative values give 0, and
// anything from 1 up gives 65535.
uint16_t _u16_unit(float v) {
  if (!(v > 0)) return 0;
  return v >= 1.0f ? 65535 : (uint16_t)(v * 65535.0f);
}

// A texture a composition writes: its shapes repaint with each new picture.
bool _composed(const GFX_UI_Convert_Inputs& in, uint32_t id) {
  // Id 0 means no texture, and unused entries of player_ids are 0 too. Without this test an
  // untextured shape would match an empty player slot and count as composed.
  if (!id) return false;
  if (id == in.composition_id) return true;
  for (uint32_t p : in.player_ids)
    if (p == id) return true;
  return false;
}

uint32_t _pack_halves(float a, float b) { return (uint32_t)half_from_float(a) | (uint32_t)half_from_float(b) << 16; }

// Rounds up, so a frame of 0.2 pixels still gets thickness 1, and stops at 15 because the value
// shares its header byte with the style bits and has only four bits.
uint8_t _thickness(float t) {
  if (!(t > 0)) return 0;
  float c = std::ceil(t);
  return c >= 15 ? 15 : (uint8_t)c;
}

// Pass false for `roundness` when shape_data[2] and [3] hold something else, as the effect range
// and spread of a group do, or are to stay zero, as for a glyph.
void _rect_fields(GFX_Shape_Record* r, const UI_Shape_Rect& rect, bool roundness) {
  r->position[0] = rect.center_position[0];
  r->position[1] = rect.center_position[1];
  r->shape_data[0] = _bits(rect.half_size[0]);
  r->shape_data[1] = _bits(rect.half_size[1]);
  if (roundness) {
    r->shape_data[2] = (uint32_t)rect.roundness[0].bits | (uint32_t)rect.roundness[1].bits << 16;
    r->shape_data[3] = (uint32_t)rect.roundness[2].bits | (uint32_t)rect.roundness[3].bits << 16;
  }
}

void _clip(GFX_Shape_Record* r, const float min[2], const float max[2]) {
  r->clip_min = _pack_pixels(min);
  r->clip_max = _pack_pixels(max);
}

// Style bits in byte 2, and the auxiliary value in place of the texture
// coordinates when it is positive.
void _style(GFX_Shape_Record* r, uint8_t flags, float auxiliary) {
  // ORed in so that a thickness already in the low four bits survives. The byte must therefore
  // hold its thickness before this call, not be assigned afterwards.
  r->header[2] = (uint8_t)(r->header[2] | (flags & 0xF) << 4);
  // Overwrites texture_uv_tl, so a caller that also sets texture coordinates has to do so first.
  // Bit 7 tells gfx_ui_shape_tiles to read that field as a float margin.
  if (auxiliary > 0) {
    r->header[2] |= 0x80;
    r->texture_uv_tl = _bits(auxiliary);
  }
}

// Colour, style and clip, which every drawing kind but rectangles and
// glyphs takes the same way.
template <typename C>
void _paint_fields(GFX_Shape_Record* r, const C& c, float auxiliary) {
  r->color = c.color;
  _style(r, c.render_flags, auxiliary);
  _clip(r, c.clip_min, c.clip_max);
}

// Copies the command out instead of casting the pointer, since nothing here guarantees that the
// byte stream is aligned for T.
template <typename T>
T _read(const uint8_t* at) {
  T t;
  memcpy(&t, at, sizeof t);
  return t;
}

}  // namespace

GFX_UI_Convert_Result gfx_ui_convert_commands(const uint8_t* bytes, uint64_t size,
                                              const GFX_UI_Convert_Inputs* in,
                                              std::vector<GFX_Shape_Record>* out) {
  GFX_UI_Convert_Result result = {};
  uint64_t at = 0;
  // A whole header must fit before it is read. Fewer leftover bytes than that end the walk without
  // counting as a skipped command, and null `bytes` gives an empty result.
  while (bytes && at + sizeof(UI_Command) <= size) {
    UI_Command header = _read<UI_Command>(bytes + at);
    int64_t tag = (int64_t)header.variant.tag;
    // The tag is range-checked before it indexes the size table. The size is also the step to the
    // next command, so once it is wrong the next start is unknown and the walk has to stop;
    // skipped_commands therefore rises by at most one per call.
    if (tag <= 0 || tag >= UI_COMMAND_TAG_COUNT || header.size != UI_COMMAND_SIZES[tag] ||
        at + (uint64_t)header.size > size) {
      result.skipped_commands++;
      break;
    }
    const uint8_t* p = bytes + at;
    // Advanced before the switch, so the cases that leave with `continue` still move on to the
    // next command. Moving this below the switch would make a skipped glyph loop forever.
    at += (uint64_t)header.size;
    // Zero-filled because the window hash covers every byte of the record: fields a kind leaves
    // unset must be equal from one conversion to the next.
    GFX_Shape_Record r = {};
    switch ((UI_Command_Tag)tag) {
      case UI_Command_Tag::rect: {
        auto c = _read<UI_Command_Rect>(p);
        r.header[0] = (uint8_t)((uint8_t)GFX_Shape_Command_Type::rectangle | ((uint8_t)c.gradient_direction & 0xF) << 4);
        r.header[2] = _thickness(c.frame_thickness);
        // An id outside 1 to 15 becomes 0, which leaves a plain rectangle with no effect kind.
        r.header[3] = (uint8_t)(c.shader_id > 0 && c.shader_id < 16 ? c.shader_id : 0);
        _rect_fields(&r, c.rect, true);
        r.texture_id = (uint32_t)c.texture_id & 0xFFFFu;
        // The texture id stays the same when a new picture is composed, so the low four bits of
        // the content id go into the header to change the shape's hash and repaint its tiles.
        // Content id 0x25 stores 0x50.
        if (in && _composed(*in, r.texture_id)) r.header[1] = (uint8_t)((in->composition_content_id & 0xF) << 4);
        r.color = c.color;
        r.gradient_color = c.gradient_color;
        r.texture_uv_tl = (uint32_t)_u16_unit(c.uv_min[0]) | (uint32_t)_u16_unit(c.uv_min[1]) << 16;
        r.texture_uv_br = (uint32_t)_u16_unit(c.uv_max[0]) | (uint32_t)_u16_unit(c.uv_max[1]) << 16;
        _clip(&r, c.clip_min, c.clip_max);
        // Has to follow both the thickness and the texture coordinates: it adds to header byte 2,
        // and a positive influence margin replaces texture_uv_tl.
        _style(&r, c.render_flags, c.influence_margin);
        if (c.render_flags & ui_render_marching_ants) result.animated = true;
        break;
      }
      case UI_Command_Tag::group: {
        auto c = _read<UI_Command_Group>(p);
        auto type = c.begin ? GFX_Shape_Command_Type::begin_group : GFX_Shape_Command_Type::end_group;
        r.header[0] = (uint8_t)((uint8_t)type | ((uint8_t)c.operation & 0xF) << 4);
        // Packed by hand instead of through _style, because texture_uv_tl carries the effect
        // strength for a group and is written whatever its value.
        r.header[2] = (uint8_t)(_thickness(c.frame_thickness) | (c.render_flags & 0xF) << 4);
        _rect_fields(&r, c.rect, false);
        r.shape_data[2] = _bits(c.effect_range);
        r.shape_data[3] = _bits(c.effect_spread);
        r.color = c.color;
        r.gradient_color = c.frame_color;
        r.texture_uv_tl = _bits(c.effect_strength);
        _clip(&r, c.clip_min, c.clip_max);
        if (c.render_flags & ui_render_marching_ants) result.animated = true;
        break;
      }
      case UI_Command_Tag::alpha_barrier: {
        auto c = _read<UI_Command_Alpha_Barrier>(p);
        r.header[0] = (uint8_t)(c.begin ? GFX_Shape_Command_Type::begin_alpha_barrier
                                        : GFX_Shape_Command_Type::end_alpha_barrier);
        // No clip is stored for a barrier; gfx_ui_shape_tiles does not clip markers in any case.
        _rect_fields(&r, c.rect, false);
        if (c.begin) r.texture_uv_tl = _bits(c.opacity);
        break;
      }
      case UI_Command_Tag::glyph: {
        auto c = _read<UI_Command_Glyph>(p);
        if (!in || !in->glyph_atlas || in->glyph_atlas_size[0] <= 0 || in->glyph_atlas_size[1] <= 0) continue;
        UI_Atlas_Key key = ui_atlas_glyph_key(c.font_index, c.glyph_index, c.size_in_subpixels, c.offset_in_subpixels);
        UI_Atlas_Place cell = ui_atlas_get_element_or_allocate(in->glyph_atlas, key, c.size_in_texels[0],
                                                               c.size_in_texels[1]);
        if (!cell.placed) continue;  // a full atlas leaves the glyph out
        // Only a fresh cell is queued for drawing; a glyph met again reuses the cell it already
        // has. The index test guards the access to the font table below.
        if (cell.fresh && in->gfx && in->fonts && c.font_index >= 0 && c.font_index < in->fonts->count) {
          GFX_Glyph_Cell g = {};
          // Sizes arrive in 1/256 pixel steps: 640 is 2.5 pixels.
          g.size_in_pixels[0] = (float)c.size_in_subpixels[0] / 256.0f;
          g.size_in_pixels[1] = (float)c.size_in_subpixels[1] / 256.0f;
          g.offset_in_pixels[0] = std::max(c.offset_in_subpixels[0], 0.0f);
          g.offset_in_pixels[1] = std::max(c.offset_in_subpixels[1], 0.0f);
          g.texel_top_left[0] = cell.position[0], g.texel_top_left[1] = cell.position[1];
          g.texel_size[0] = (uint32_t)c.size_in_texels[0], g.texel_size[1] = (uint32_t)c.size_in_texels[1];
          in->gfx->queue_glyph_cell(in->gfx, &in->fonts->fonts[c.font_index].info, (uint32_t)c.font_index,
                                    c.glyph_index, &g);
        }
        bool fades = c.fade_width > 0;
        r.header[0] = (uint8_t)((uint8_t)GFX_Shape_Command_Type::rectangle |
                                (fades ? (uint8_t)UI_Gradient_Direction::text_fade << 4 : 0));
        _rect_fields(&r, c.rect, false);
        r.texture_id = in->glyph_atlas_id;
        // The cell's texel corners become fractions of the atlas and then 16-bit units: texel 512
        // in an atlas 2048 wide is 0.25, stored as 16383.
        float u0 = (float)cell.position[0] / (float)in->glyph_atlas_size[0];
        float v0 = (float)cell.position[1] / (float)in->glyph_atlas_size[1];
        float u1 = (float)(cell.position[0] + c.size_in_texels[0]) / (float)in->glyph_atlas_size[0];
        float v1 = (float)(cell.position[1] + c.size_in_texels[1]) / (float)in->glyph_atlas_size[1];
        r.texture_uv_tl = (uint32_t)_u16_unit(u0) | (uint32_t)_u16_unit(v0) << 16;
        r.texture_uv_br = (uint32_t)_u16_unit(u1) | (uint32_t)_u16_unit(v1) << 16;
        r.color = c.color;
        // The edge is stored relative to the shape's centre because half floats get coarse as they
        // grow: above 2048 they no longer hold every whole number. With the centre at 2990 and the
        // edge at 3000, the stored value is an exact 10.
        if (fades) r.gradient_color = _pack_halves(c.fade_edge - r.position[0], c.fade_width);
        // Which glyph the cell holds: a cell given to another glyph of the
        // same size would otherwise look unchanged to the tile hashes.
        r.payload[0] = (uint32_t)c.font_index;
        r.payload[1] = (uint32_t)c.glyph_index;
        _clip(&r, c.clip_min, c.clip_max);
        break;
      }
      case UI_Command_Tag::circle: {
        auto c = _read<UI_Command_Circle>(p);
        r.header[0] = (uint8_t)GFX_Shape_Command_Type::circle;
        r.position[0] = c.circle.position[0], r.position[1] = c.circle.position[1];
        r.shape_data[0] = _bits(c.circle.radius);
        _paint_fields(&r, c, 0);
        break;
      }
      case UI_Command_Tag::line: {
        auto c = _read<UI_Command_Line>(p);
        r.header[0] = (uint8_t)GFX_Shape_Command_Type::line;
        r.position[0] = c.line.position_a[0], r.position[1] = c.line.position_a[1];
        r.shape_data[0] = _bits(c.line.position_b[0]);
        r.shape_data[1] = _bits(c.line.position_b[1]);
        r.shape_data[2] = _bits(c.line.roundness);
        _paint_fields(&r, c, c.influence_margin);
        break;
      }
      case UI_Command_Tag::triangle: {
        auto c = _read<UI_Command_Triangle>(p);
        r.header[0] = (uint8_t)GFX_Shape_Command_Type::triangle;
        r.position[0] = c.triangle.point_a[0], r.position[1] = c.triangle.point_a[1];
        r.shape_data[0] = _bits(c.triangle.point_b[0]);
        r.shape_data[1] = _bits(c.triangle.point_b[1]);
        r.shape_data[2] = _bits(c.triangle.point_c[0]);
        r.shape_data[3] = _bits(c.triangle.point_c[1]);
        _paint_fields(&r, c, c.influence_margin);
        break;
      }
      case UI_Command_Tag::diamond: {
        auto c = _read<UI_Command_Diamond>(p);
        r.header[0] = (uint8_t)GFX_Shape_Command_Type::diamond;
        r.position[0] = c.diamond.center[0], r.position[1] = c.diamond.center[1];
        r.shape_data[0] = _bits(c.diamond.half_size[0]);
        r.shape_data[1] = _bits(c.diamond.half_size[1]);
        _paint_fields(&r, c, 0);
        break;
      }
      case UI_Command_Tag::ring: {
        auto c = _read<UI_Command_Ring>(p);
        r.header[0] = (uint8_t)GFX_Shape_Command_Type::ring;
        r.position[0] = c.ring.center[0], r.position[1] = c.ring.center[1];
        // Each offset is packed as two half floats, x in the low half, which leaves a full float
        // for the thickness. gfx_ui_shape_tiles unpacks them in the same order.
        r.shape_data[0] = _pack_halves(c.ring.offset_a[0], c.ring.offset_a[1]);
        r.shape_data[1] = _pack_halves(c.ring.offset_b[0], c.ring.offset_b[1]);
        r.shape_data[2] = _bits(c.ring.thickness);
        _paint_fields(&r, c, c.influence_margin);
        break;
      }
      case UI_Command_Tag::custom_shader: {
        auto c = _read<UI_Command_Custom_Shader>(p);
        r.header[0] = (uint8_t)GFX_Shape_Command_Type::rectangle;
        uint32_t kind = c.shader_id > 0 ? (uint32_t)c.shader_id : 0;
        // Capped instead of cut to a byte: kind 257 would otherwise wrap around and pass for kind
        // 1.
        r.header[3] = (uint8_t)(kind < 16 ? kind : 15);  // 7 and above are refused by the effect pass
        uint32_t content = 0;
        // Kinds 1 and 2 draw content that lives outside the command, so the content id enters the
        // header; otherwise new content would leave the record, and with it the hashes, unchanged.
        if (in && kind == 1) content = in->gfx ? in->gfx->waveform_content_id : 0;
        if (in && kind == 2) content = in->gfx ? in->gfx->video_gradient_content_id : 0;
        r.header[1] = (uint8_t)((content & 0xF) << 4);
        r.header[2] = (uint8_t)((c.render_flags & 0xF) << 4);
        _rect_fields(&r, c.rect, true);
        r.color = c.color;
        for (int i = 0; i < 4; i++) r.payload[i] = (uint32_t)c.shader_data[i], r.noise_data[i] = (uint32_t)c.shader_noise_data[i];
        _clip(&r, c.clip_min, c.clip_max);
        if (in && in->samples && kind == 1 && c.shader_samples && c.shader_sample_count > 0) {
          // Gains along the waveform; the count field is 16 bits.
          int64_t count = std::min<int64_t>(c.shader_sample_count, 0xFFFF);
          r.texture_uv_tl = (uint32_t)count;
          // Taken before the insert below, so it is the index of this shape's first gain in the
          // window's shared list. With 300 gains already collected, the shape points at 300.
          r.texture_uv_br = (uint32_t)in->samples->size();
          // The record itself holds only a count and a start index, which stay the same when gain
          // values change. The checksum over the gains that are kept makes such a change visible
          // to the hashes.
          r.gradient_color = hash_crc32(c.shader_samples, (size_t)count * sizeof(float));
          in->samples->insert(in->samples->end(), c.shader_samples, c.shader_samples + count);
        }
        break;
      }
      default:
        continue;
    }
    // Counts only untextured shapes: a rectangle with both a texture and an effect kind is left
    // out.
    if (r.header[3] && !r.texture_id) result.effect_shapes++;
    out->push_back(r);
  }
  return result;
}

// Hashing raw bytes works because the fields of a record add up to its 92 bytes, leaving no
// padding with stray values. The order of the records counts as well.
uint32_t gfx_ui_window_hash(const GFX_Shape_Record* records, int64_t count, bool animated, float clock) {
  uint32_t crc = hash_crc32(records, (size_t)count * sizeof(GFX_Shape_Record));
  if (animated) crc ^= _bits(clock);
  return crc;
}

// Header byte 3 and the noise data are not carried over, so they have no part in the tile hashes.
// The payload survives only as a checksum, which is how a glyph's font and index still reach them.
GFX_Shape_Command gfx_ui_shape_command(const GFX_Shape_Record& r) {
  GFX_Shape_Command c;
  c.header = (uint32_t)r.header[0] | (uint32_t)r.header[1] << 8 | (uint32_t)r.header[2] << 16;
  c.position[0] = r.position[0], c.position[1] = r.position[1];
  c.texture_id = r.texture_id;
  c.color = r.color;
  c.gradient_color = r.gradient_color;
  c.texture_uv_tl = r.texture_uv_tl;
  c.texture_uv_br = r.texture_uv_br;
  c.clip_min = r.clip_min;
  c.clip_max = r.clip_max;
  memcpy(c.shape_data, r.shape_data, sizeof c.shape_data);
  c.image_flags = r.image_flags;
  c.content_hash = hash_crc32(r.payload, sizeof r.payload);
  return c;
}

// Adding 17 first keeps an input of 0 from coming out as 0, which the shifts and multiplications
// alone would do.
uint32_t gfx_ui_hash_mix(uint32_t x) {
  x += 17;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return x;
}

// The result depends on the order of the calls, so two shapes that swap depth change the hash of a
// tile even though the set of shapes is the same.
uint32_t gfx_ui_hash_combine(uint32_t h, uint32_t v) { return h ^ (v + 0x9E3779B9u + (h << 6) + (h >> 2)); }

uint32_t gfx_ui_shape_hash(const GFX_Shape_Command& c, float time) {
  uint32_t h = gfx_ui_hash_mix(c.header);
  const uint32_t fields[] = {c.image_flags,   _bits(c.position[0]), _bits(c.position[1]), c.texture_id,
                             c.color,         c.gradient_color,     c.texture_uv_tl,       c.texture_uv_br,
                             c.clip_min,      c.clip_max,           c.shape_data[0],       c.shape_data[1],
                             c.shape_data[2], c.shape_data[3],      c.content_hash};
  for (uint32_t f : fields) h = gfx_ui_hash_combine(h, gfx_ui_hash_mix(f));
  // Bit 22 is bit 6 of header byte 2, where _style and the group case put render flag 4. A shape
  // with it hashes differently whenever `time` changes, which dirties the tiles that list it.
  if (c.header & (1u << 22)) h = gfx_ui_hash_combine(h, gfx_ui_hash_mix(_bits(time)));
  return h;
}

// Builds the shape's bounding box in pixels, cuts it to the clip and divides by the tile size. The
// grid must have at least one tile each way, or the upper bound of the clamp would fall below its
// lower one; gfx_ui_bin_shapes returns early on an empty grid.
bool gfx_ui_shape_tiles(const GFX_Shape_Command& c, int32_t tiles_x, int32_t tiles_y, int32_t out_min[2],
                        int32_t out_max[2]) {
  auto type = (GFX_Shape_Command_Type)(c.header & 0xF);
  float cx = c.position[0], cy = c.position[1];
  // Plain reinterpretation; what the values mean depends on the type. For a ring the first two
  // words are packed half floats, so only d2 is used there.
  float d0 = _float(c.shape_data[0]), d1 = _float(c.shape_data[1]), d2 = _float(c.shape_data[2]);
  bool auxiliary = (c.header & (1u << 23)) != 0;
  float aux = auxiliary ? _float(c.texture_uv_tl) : 0;
  float lo[2] = {0, 0}, hi[2] = {0, 0};
  auto around = [&](float rx, float ry) { lo[0] = cx - rx, lo[1] = cy - ry, hi[0] = cx + rx, hi[1] = cy + ry; };
  switch (type) {
    case GFX_Shape_Command_Type::rectangle: {
      float r0 = half_to_float((uint16_t)(c.shape_data[2] & 0xFFFF));
      // One pixel, twice the first corner's roundness and the auxiliary margin, if there is one.
      // Half width 20 with roundness 4 and no margin reaches 20 + 1 + 8 = 29 pixels from the
      // centre.
      float pad = (auxiliary ? aux + 1 : 1) + 2 * r0;
      around(d0 + pad, d1 + pad);
      break;
    }
    case GFX_Shape_Command_Type::begin_group:
    case GFX_Shape_Command_Type::end_group:
    case GFX_Shape_Command_Type::begin_alpha_barrier:
    case GFX_Shape_Command_Type::end_alpha_barrier:
    case GFX_Shape_Command_Type::diamond: around(d0, d1); break;
    case GFX_Shape_Command_Type::circle: around(d0, d0); break;
    case GFX_Shape_Command_Type::line:
      lo[0] = std::min(cx, d0) - 1 - d2, lo[1] = std::min(cy, d1) - 1 - d2;
      hi[0] = std::max(cx, d0) + 1 + d2, hi[1] = std::max(cy, d1) + 1 + d2;
      break;
    case GFX_Shape_Command_Type::triangle: {
      float d3 = _float(c.shape_data[3]);
      lo[0] = std::min({cx, d0, d2}) - 1, lo[1] = std::min({cy, d1, d3}) - 1;
      hi[0] = std::max({cx, d0, d2}) + 1, hi[1] = std::max({cy, d1, d3}) + 1;
      break;
    }
    case GFX_Shape_Command_Type::ring: {
      float ax = half_to_float((uint16_t)(c.shape_data[0] & 0xFFFF));
      float ay = half_to_float((uint16_t)(c.shape_data[0] >> 16));
      // The length of offset_a serves as the radius, widened by the thickness and one pixel:
      // offset (3, 4) with thickness 2 gives 5 + 2 + 1 = 8.
      float r = d2 + 1 + std::sqrt(ax * ax + ay * ay);
      around(r, r);
      break;
    }
  }
  // A rectangle has already added its margin above. Groups are left out because their bit 23 may
  // be just a render flag, while texture_uv_tl holds the effect strength.
  if (auxiliary && (type == GFX_Shape_Command_Type::line || type == GFX_Shape_Command_Type::triangle ||
                    type == GFX_Shape_Command_Type::ring)) {
    lo[0] -= aux, lo[1] -= aux, hi[0] += aux, hi[1] += aux;
  }
  // A drawing shape is cut to its clip rectangle, so a clipped-away shape
  // takes no place in the tile lists; group and barrier markers keep their
  // extent so their pairs stay whole.
  bool marker = type >= GFX_Shape_Command_Type::begin_group;
  // A maximum of 0 on both axes stands for no clip, as in a record that never had one set.
  // Otherwise the box ends just short of the maximum: a clip ending at 32 gives 31.999, which
  // stays in tile 1 and does not touch tile 2.
  if (!marker && (c.clip_max & 0xFFFF || c.clip_max >> 16)) {
    float cmin[2] = {(float)(c.clip_min & 0xFFFF), (float)(c.clip_min >> 16)};
    float cmax[2] = {(float)(c.clip_max & 0xFFFF), (float)(c.clip_max >> 16)};
    if (cmin[0] >= cmax[0] || cmin[1] >= cmax[1]) return false;
    // the last pixel inside the clip is below its maximum
    for (int i = 0; i < 2; i++) lo[i] = std::max(lo[i], cmin[i]), hi[i] = std::min(hi[i], cmax[i] - 0.001f);
    if (lo[0] > hi[0] || lo[1] > hi[1]) return false;
  }
  if (!(lo[0] <= hi[0]) || !(lo[1] <= hi[1])) return false;  // NaN extents draw nowhere
  int32_t count[2] = {tiles_x, tiles_y};
  for (int i = 0; i < 2; i++) {
    // Clamped while still a float, so the casts below always fit the grid. A box wholly outside
    // the window is moved to the nearest edge tile, not dropped; a marker left of the window lands
    // in column 0.
    float a = std::clamp(lo[i] / GFX_UI_TILE_SIZE, 0.0f, (float)(count[i] - 1));
    float b = std::clamp(hi[i] / GFX_UI_TILE_SIZE, 0.0f, (float)(count[i] - 1));
    out_min[i] = (int32_t)a;
    out_max[i] = (int32_t)b;
  }
  return true;
}

void gfx_ui_bin_shapes(const GFX_Shape_Command* commands, int64_t count, int32_t width, int32_t height, float time,
                       bool force_dirty, GFX_UI_Tiles* t) {
  // Rounded up so that a partial tile at the edge is covered: a width of 100 gives 7 tiles.
  int32_t tx = (width + GFX_UI_TILE_SIZE - 1) / GFX_UI_TILE_SIZE;
  int32_t ty = (height + GFX_UI_TILE_SIZE - 1) / GFX_UI_TILE_SIZE;
  if (tx < 0) tx = 0;
  if (ty < 0) ty = 0;
  size_t tiles = (size_t)tx * (size_t)ty;
  // The history is indexed by tile number, so after a change of size its hashes would belong to
  // other tiles. The zeros written here are no proof of change by themselves, hence force_dirty.
  if (tx != t->tiles_x || ty != t->tiles_y || t->history.size() != tiles) {
    t->tiles_x = tx, t->tiles_y = ty;
    t->history.assign(tiles, 0);
    force_dirty = true;
  }
  // The lists are rebuilt from nothing on each call; only the history carries over to the next
  // one.
  t->lists.assign(tiles * GFX_UI_TILE_ENTRIES, 0);
  t->dirty.clear();
  if (tiles == 0) return;
  // Topmost first: the shapes are walked from the last drawn; a full list
  // takes no more.
  if (count > GFX_UI_SHAPES_MAX) count = GFX_UI_SHAPES_MAX;
  // With the count capped, the largest index is 65533 and fits the 16-bit list entries. Shapes
  // that touch no tile keep hash 0 here, which is never read because no list names them.
  std::vector<uint32_t> hashes((size_t)count);
  for (int64_t i = count - 1; i >= 0; i--) {
    int32_t lo[2], hi[2];
    if (!gfx_ui_shape_tiles(commands[i], tx, ty, lo, hi)) continue;
    hashes[(size_t)i] = gfx_ui_shape_hash(commands[i], time);
    for (int32_t y = lo[1]; y <= hi[1]; y++) {
      uint16_t* row = &t->lists[((size_t)y * tx) * GFX_UI_TILE_ENTRIES];
      for (int32_t x = lo[0]; x <= hi[0]; x++) {
        uint16_t* list = row + (size_t)x * GFX_UI_TILE_ENTRIES;
        // The walk starts at the top, so what a full tile leaves out are the shapes furthest down.
        // They are missing from the tile's hash too.
        if (list[0] >= GFX_UI_TILE_SHAPES_MAX) continue;
        // Entry 0 is the count and is raised in the same step: the first shape goes to entry 1 and
        // the count becomes 1.
        list[1 + list[0]++] = (uint16_t)i;
      }
    }
  }
  for (int32_t y = 0; y < ty; y++) {
    for (int32_t x = 0; x < tx; x++) {
      size_t tile = (size_t)y * tx + x;
      uint16_t* list = &t->lists[tile * GFX_UI_TILE_ENTRIES];
      // Starting from the count gives an empty tile a hash of its own, so a tile that loses its
      // last shape differs from its history and is repainted.
      uint32_t h = gfx_ui_hash_mix(list[0]);
      for (int32_t k = 1; k <= list[0]; k++) h = gfx_ui_hash_combine(h, hashes[list[k]]);
      bool dirty = force_dirty || h != t->history[tile];
      t->history[tile] = h;
      if (!dirty) continue;
      // Set only after the hash loop, which uses entry 0 as its bound. The count never exceeds
      // 127, so the top bit is free for the flag, but a reader has to mask it off to get the
      // count.
      list[0] |= GFX_UI_TILE_DIRTY;
      t->dirty.push_back((uint32_t)x << 16 | (uint32_t)y);
    }
  }
}
