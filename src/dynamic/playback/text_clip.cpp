/*
 * Draws text clips into textures sized for the current zoom. text_clip_layer_bounds works out
 * which part of a layer the sequence frame can show, gets a texture for it and moves the layer's
 * rectangle onto that texture. Textures are cached under a key of text, font, style, scale, window
 * and reveal range; a texture that does not show its key yet gets glyph placements and one raster
 * job. Placements and jobs gather in Text_Clips over the frame: call text_clip_frame_jobs after
 * the last clip, and text_clip_frame_end once the jobs have been used.
 */
#include "src/dynamic/playback/text_clip.h"

#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "lib/hash/hash.h"
#include "lib/text/font.h"
#include "src/dynamic/effects/effect_evaluate.h"

namespace {

// One FNV-1a run over the raw bytes of v, continuing from h. Padding bytes would be hashed as
// well, so the key is fed in field by field and not as a whole struct.
template <typename T>
uint64_t _mix(uint64_t h, const T& v) {
  const uint8_t* b = (const uint8_t*)&v;
  for (size_t i = 0; i < sizeof v; i++) h = (h ^ b[i]) * 0x100000001b3ull;
  return h;
}

// Tab, line feed, carriage return and space. Bytes of multi-byte UTF-8 characters are 128 or more
// and never match, so text can be scanned byte by byte.
bool _whitespace(uint8_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// Rounds down to a multiple of 1/256: 0.3 becomes 76/256 = 0.296875.
float _floor_256(float v) { return std::floor(v * 256.0f) / 256.0f; }

void _release(GFX_Context* gfx, GFX_Texture texture) {
  if (gfx && texture != GFX_TEXTURE_NONE) gfx->release_texture(gfx, texture);
}

GFX_Texture _create(GFX_Context* gfx, int32_t w, int32_t h, const char* name) {
  GFX_Texture_Desc desc = {{w, h, 1}, GFX_Pixel_Format::RGBA8_UNORM, (uint8_t)(GFX_HAS_SRV | GFX_HAS_UAV),
                           GFX_Texture_Dim::DIM_2D};
  return gfx->create_texture(gfx, desc, nullptr, 0, name);
}

// The clip's font chain, style and content; false when nothing can be laid out.
struct Text_Clip_Source {
  std::vector<const Font*> chain;
  Effect_Intrinsic_Text style;
  // For a timer this views buffer below, so a copy of the struct would still point into the
  // original.
  std::string_view content;
  char buffer[TEXT_CLIP_CONTENT_BUFFER];
  Layout_Params params;
};

const Layout* _layout(const Text_Clip_Context& ctx, const Clip* clip, int64_t t, Text_Clip_Source* s) {
  s->style = {};
  // Written as a negated comparison so that a NaN size is refused too.
  if (!clip_text_intrinsics_evaluate(ctx.view, clip, t, &s->style) || !(s->style.size >= 1)) return nullptr;
  s->chain.clear();
  if (ctx.services.font_chain) ctx.services.font_chain(ctx.services.user, clip->src, clip->stream_index, &s->chain);
  if (s->chain.empty() || !ctx.layouts || !ctx.text) return nullptr;
  s->content = text_clip_resolve_content(ctx.view, clip, t, s->buffer);
  s->params = text_clip_layout_params(clip, s->style);
  return text_layout_cached(ctx.layouts, ctx.text, s->chain.data(), (int32_t)s->chain.size(),
                            (const uint8_t*)s->content.data(), (int64_t)s->content.size(), &s->params, ctx.spare);
}

// Texel counts from float arithmetic; absurd scales or windows (a huge zoom,
// a broken transform) stay in range instead of overflowing.
int64_t _texels(double v) { return std::isnan(v) ? 0 : (int64_t)std::clamp(v, -1e15, 1e15); }

// One axis of the raster geometry: texture size and window origin, the
// scale changed when the window alone is too wide for a texture.
void _axis(float extent, float* scale, float window_min, float window_max, int64_t margin, int64_t* size,
           int64_t* origin) {
  // The whole text with the margin on both sides: an extent of 400 at scale 2 with margin 3 needs
  // 806 texels.
  int64_t full = _texels(std::ceil(extent * *scale)) + 2 * margin;
  float visible = *scale * (window_max - window_min);
  // The window rounded up to steps of 256, plus 512 because the origin below may start up to 512
  // texels before the window. 1000 visible texels give 1024 + 512 = 1536. Small pans within a step
  // keep size and origin, and with them the cache key.
  int64_t candidate = _texels(std::ceil(visible / 256.0f)) * 256 + 512;
  if (std::min<int64_t>(candidate, TEXT_CLIP_TEXTURE_MAX) < full) {
    *size = std::min<int64_t>(candidate, TEXT_CLIP_TEXTURE_MAX);
    // Rescales so that the window spans 7680 texels; 15360 visible texels halve the scale. The
    // origin has to be computed after this, since it is in texels of the new scale.
    if (candidate > TEXT_CLIP_TEXTURE_MAX) *scale = *scale * 7680.0f / visible;
    *origin = _texels(std::floor(window_min * *scale / 256.0f)) * 256 - 256;
  } else {
    *size = std::max<int64_t>(full, 1);
    *origin = 0;
  }
}

// Per line, the range of reveal units it holds.
void _line_units(const Layout* layout, int32_t line, Text_Reveal_Unit unit, const std::vector<int32_t>& words,
                 int64_t* begin, int64_t* end) {
  const Layout_Line& l = layout->lines[line];
  switch (unit) {
    case Text_Reveal_Unit::line: *begin = line, *end = line + 1; return;
    case Text_Reveal_Unit::word: {
      // words has one entry more than the text has bytes, so a cluster at the very end still finds
      // a word. In "ab cd" a line holding bytes 3 to 5 gets the range 1 to 2, and a line without
      // text gets an empty range.
      auto word = [&](int32_t byte) { return words[(size_t)std::clamp<int32_t>(byte, 0, (int32_t)words.size() - 1)]; };
      *begin = word(l.cluster_begin);
      *end = l.cluster_end > l.cluster_begin ? word(l.cluster_end - 1) + 1 : *begin;
      return;
    }
    case Text_Reveal_Unit::character:
    default: *begin = l.glyph_begin, *end = l.glyph_end; return;
  }
}

}  // namespace

// The text itself is compared by hash and length. A new field that changes the pixels must be
// added here, or two texts that differ in it would share one texture; leaving it out of the hash
// would merely cause more collisions.
bool Text_Clip_Key::operator==(const Text_Clip_Key& o) const {
  auto same = [](const float* a, const float* b, int n) { return std::equal(a, a + n, b); };
  const Effect_Intrinsic_Text &a = style, &b = o.style;
  return text_hash == o.text_hash && length == o.length && font == o.font && face_index == o.face_index &&
         std::equal(layout, layout + 4, o.layout) && a.size == b.size && same(a.color, b.color, 4) &&
         same(a.box_size, b.box_size, 2) && a.line_spacing == b.line_spacing && a.word_spacing == b.word_spacing &&
         a.character_spacing == b.character_spacing && a.outline_width == b.outline_width &&
         same(a.outline_color, b.outline_color, 4) && same(scale, o.scale, 2) && origin[0] == o.origin[0] &&
         origin[1] == o.origin[1] && size[0] == o.size[0] && size[1] == o.size[1] && margin == o.margin &&
         reveal_begin == o.reveal_begin && reveal_end == o.reveal_end && reveal_unit == o.reveal_unit;
}

size_t Text_Clip_Key_Hash::operator()(const Text_Clip_Key& k) const {
  uint64_t h = 0xcbf29ce484222325ull;
  h = _mix(h, k.text_hash), h = _mix(h, k.length), h = _mix(h, k.font), h = _mix(h, k.face_index);
  // Arrays bind by reference in _mix, so sizeof covers all their elements.
  h = _mix(h, k.layout), h = _mix(h, k.style.size), h = _mix(h, k.style.color), h = _mix(h, k.style.box_size);
  h = _mix(h, k.style.line_spacing), h = _mix(h, k.style.word_spacing), h = _mix(h, k.style.character_spacing);
  h = _mix(h, k.style.outline_width), h = _mix(h, k.style.outline_color), h = _mix(h, k.scale);
  h = _mix(h, k.origin), h = _mix(h, k.size), h = _mix(h, k.margin), h = _mix(h, k.reveal_begin);
  h = _mix(h, k.reveal_end), h = _mix(h, k.reveal_unit);
  return (size_t)h;
}

// The first component lands in the top byte: {1, 0.5, 0, 1} becomes 0xFF8000FF. NaN is replaced
// first, because clamp would let it through and converting it to an integer is undefined.
uint32_t text_clip_pack_color(const float color[4]) {
  uint32_t out = 0;
  for (int i = 0; i < 4; i++) {
    float c = std::isnan(color[i]) ? 0.0f : std::clamp(color[i], 0.0f, 1.0f);
    out = out << 8 | (uint32_t)(c * 255.0f + 0.5f);
  }
  return out;
}

// Plain text is returned as a view of the document's own bytes, a timer is formatted into buffer.
// The result is valid only as long as whichever of the two it views.
std::string_view text_clip_resolve_content(const Document_View* view, const Clip* clip, int64_t t,
                                           char (&buffer)[TEXT_CLIP_CONTENT_BUFFER]) {
  if (clip->content_type != Text_Content_Type::timer) return clip_text_get(view, clip);
  int64_t d = clip_source_time_at(clip, t);
  int64_t f = clip->timer_count_down ? clip->timer_start_ns - d : clip->timer_start_ns + d;
  // A countdown stops at zero once its start time is used up.
  if (f < 0) f = 0;
  const int64_t S = f / 1000000000;
  int n = 0;
  // The largest unit is not wrapped, so no time is lost: 3725 seconds read 3725, 62:05 or
  // 01:02:05.
  switch (clip->timer_largest_unit) {
    case Timer_Unit::seconds: n = std::snprintf(buffer, sizeof buffer, "%lld", (long long)S); break;
    case Timer_Unit::minutes:
      n = std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", (long long)(f / 60000000000), (long long)(S % 60));
      break;
    case Timer_Unit::hours:
    default:
      n = std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", (long long)(f / 3600000000000),
                        (long long)(f / 60000000000 % 60), (long long)(S % 60));
      break;
  }
  // The clamp also keeps the index into DIVISOR within its four entries.
  int digits = std::clamp((int)clip->timer_fraction, 0, 3);
  if (digits > 0 && n > 0 && n < (int)sizeof buffer) {
    static const int64_t DIVISOR[] = {1, 100000000, 10000000, 1000000};
    // Cuts the fraction off instead of rounding, so the seconds never need a carry: 0.256 s with
    // two digits gives 256000000 / 10000000 = 25, shown as .25.
    int m = std::snprintf(buffer + n, sizeof buffer - (size_t)n, ".%0*lld", digits,
                          (long long)((f - S * 1000000000) / DIVISOR[digits]));
    if (m > 0) n += m;
  }
  // snprintf returns the length it wanted to write, or a negative value on error; the clamp keeps
  // the view inside the buffer.
  return std::string_view(buffer, (size_t)std::clamp(n, 0, (int)sizeof buffer - 1));
}

// Gives each byte the zero-based index of its word and returns the number of words. Whitespace
// counts to the word before it, leading whitespace to word 0. " ab cd" yields 0 0 0 0 1 1, and a
// last entry of 1 for the position after the text.
int64_t text_clip_word_indices(const uint8_t* text, int64_t length, std::vector<int32_t>* out) {
  out->resize((size_t)length + 1);
  int32_t starts = 0;
  for (int64_t i = 0; i < length; i++) {
    if (!_whitespace(text[i]) && (i == 0 || _whitespace(text[i - 1]))) starts++;
    (*out)[(size_t)i] = std::max(starts - 1, 0);
  }
  (*out)[(size_t)length] = std::max(starts - 1, 0);
  return starts;
}

// Turns percentages into a half-open range of units, rounding outward so that a partly covered
// unit counts whole: 25 to 55 percent of 10 units gives 2 to 6. When from lies above to, begin can
// pass end, and then no unit matches.
void text_clip_reveal_range(int64_t count, float from_percent, float to_percent, int64_t* begin, int64_t* end) {
  if (count <= 0) {
    *begin = *end = 0;
    return;
  }
  // A NaN bound falls back to its end of the full range.
  double from = std::isnan(from_percent) ? 0.0 : from_percent, to = std::isnan(to_percent) ? 100.0 : to_percent;
  *begin = (int64_t)std::clamp(std::floor(from / 100.0 * (double)count), 0.0, (double)count);
  *end = (int64_t)std::clamp(std::ceil(to / 100.0 * (double)count), 0.0, (double)count);
}

Layout_Params text_clip_layout_params(const Clip* clip, const Effect_Intrinsic_Text& style) {
  Layout_Params p = {};
  p.pixel_size = style.size;
  // Values beyond the last known mode are cut to that mode, as are the two alignments below.
  p.box_mode = (Text_Box_Mode)std::min<uint8_t>(clip->text_box_mode, text_box_width_and_height);
  p.box_width = style.box_size[0];
  p.box_height = style.box_size[1];
  p.line_spacing = style.line_spacing;
  p.word_spacing = style.word_spacing;
  p.character_spacing = style.character_spacing;
  p.align = (Text_Align)std::min<uint8_t>(clip->text_align, text_align_justify);
  p.vertical_align = (Text_Vertical_Align)std::min<uint8_t>(clip->text_vertical_align, text_vertical_align_end);
  p.direction = (Text_Direction)clip->text_direction;
  return p;
}

bool text_clip_measure(const Text_Clip_Context& ctx, const Clip* clip, int64_t t, float size[2]) {
  size[0] = size[1] = 0;
  Text_Clip_Source s;
  const Layout* layout = _layout(ctx, clip, t, &s);
  if (!layout) return false;
  // The 2 extra pixels match the width that text_clip_raster_geometry gives the texture; change
  // both together. The minimums keep a clip with empty text from having no area.
  size[0] = std::max(layout->size[0] + 2, 2.0f);
  size[1] = std::max(layout->size[1], 1.0f);
  return true;
}

const Layout* text_clip_layout(const Text_Clip_Context& ctx, const Clip* clip, int64_t t) {
  Text_Clip_Source s;
  return _layout(ctx, clip, t, &s);
}

// Fills in the scale, origin, size and margin of the key from its style and the visible window,
// which is left, top, right, bottom in layout pixels. The scale stored may differ from the one
// asked for, so callers must place the texture by the key's values.
Text_Clip_Key text_clip_raster_geometry(Text_Clip_Key key, const float layout_size[2], float scale_x, float scale_y,
                                        const float window[4]) {
  float w = key.style.outline_width;
  w = std::isnan(w) ? 0.0f : std::clamp(w, 0.0f, TEXT_CLIP_OUTLINE_MAX);
  int64_t margin = 0;
  if (w > 0) {
    // An outlined text uses one scale for both axes, the larger one, limited so that the outline
    // stays within TEXT_CLIP_OUTLINE_MAX texels. A width of 4 at scales 1.5 and 2, if under that
    // limit, gives s = 2 and a margin of 8 + 1 = 9.
    float s = std::min(std::max(scale_x, scale_y), TEXT_CLIP_OUTLINE_MAX / w);
    margin = (int64_t)std::ceil(w * s) + 1;
    scale_x = scale_y = s;
  }
  _axis(layout_size[0] + 2, &scale_x, window[0], window[2], margin, &key.size[0], &key.origin[0]);
  _axis(layout_size[1], &scale_y, window[1], window[3], margin, &key.size[1], &key.origin[1]);
  key.scale[0] = scale_x, key.scale[1] = scale_y;
  key.margin = margin;
  // The caller sets the reveal range afterwards, as it depends on the count of units and not on
  // the geometry.
  key.reveal_begin = key.reveal_end = 0;
  return key;
}

// Numbers each pair of font and chain position on first use. The counter does not go back when
// text_clips_drop_font erases pairs, so a font that returns under the same hash gets new numbers.
int32_t text_clip_font_identity(Text_Clips* clips, Asset_Hash font, int32_t chain_index) {
  auto [it, added] = clips->font_identities.try_emplace({font, chain_index}, clips->next_font_identity);
  if (added) clips->next_font_identity++;
  return it->second;
}

// Looks the clip up by its key and otherwise takes over its entry from an earlier frame, then lets
// text_clip_build_placements queue a redraw if the texture does not show the key. Returns
// GFX_TEXTURE_NONE when there is nothing to lay out or no texture could be made.
GFX_Texture text_clip_get_or_update_texture(Text_Clips* clips, const Text_Clip_Context& ctx, const Clip* clip,
                                            int64_t t, Text_Reveal_Unit unit, float scale_x, float scale_y,
                                            const float window[4], float reveal_from, float reveal_to,
                                            Text_Clip_Key* key_out) {
  // The scales are divided by later on, and a window that is not finite has no usable origin.
  bool usable = std::isfinite(scale_x) && std::isfinite(scale_y) && scale_x > 0 && scale_y > 0;
  for (int i = 0; i < 4; i++) usable = usable && std::isfinite(window[i]);
  if (!usable) return GFX_TEXTURE_NONE;
  Text_Clip_Source s;
  const Layout* layout = _layout(ctx, clip, t, &s);
  if (!layout || layout->line_count <= 0) return GFX_TEXTURE_NONE;
  int64_t words = text_clip_word_indices((const uint8_t*)s.content.data(), (int64_t)s.content.size(),
                                         &clips->word_indices);
  // text_clip_build_placements counts units in the same way and compares the range against its
  // count, so the two choices have to agree.
  int64_t units = unit == Text_Reveal_Unit::word ? words
                  : unit == Text_Reveal_Unit::line ? layout->line_count
                                                   : layout->glyph_count;
  Text_Clip_Key key = {};
  key.text_hash = hash_fnv1a64(s.content);
  key.length = (int64_t)s.content.size();
  key.font = clip->src;
  key.face_index = clip->stream_index;
  // Copies four bytes in a row starting at text_align, so the key depends on the order of the
  // clip's fields there.
  std::memcpy(key.layout, &clip->text_align, 4);
  key.style = s.style;
  // This resets the reveal range, so the range must be set after it.
  key = text_clip_raster_geometry(key, layout->size, scale_x, scale_y, window);
  text_clip_reveal_range(units, reveal_from, reveal_to, &key.reveal_begin, &key.reveal_end);
  key.reveal_unit = unit;

  Text_Clip_Entry* entry = nullptr;
  auto found = clips->cache.find(key);
  if (found != clips->cache.end()) {
    entry = &found->second;
  } else {
    // the clip's entry of an earlier frame becomes this one, its texture reused
    GFX_Texture carried = GFX_TEXTURE_NONE;
    Text_Clip_Key carried_key = {};
    for (auto it = clips->cache.begin(); it != clips->cache.end(); ++it) {
      // An entry already used this frame is left alone: the same clip may be drawn twice with
      // different keys, and both textures are needed.
      if (it->second.clip == clip->handle && it->second.last_used_frame != ctx.frame) {
        carried = it->second.texture;
        carried_key = it->second.key;
        // Texture and key are copied out first, because erasing destroys the entry.
        clips->cache.erase(it);
        break;
      }
    }
    // The entry is filed under the new key but holds the old one, which is how
    // text_clip_build_placements sees that the carried texture is out of date.
    entry = &clips->cache[key];
    *entry = {carried_key, carried, clip->handle, ctx.frame};
  }
  entry->last_used_frame = ctx.frame;
  if (!text_clip_build_placements(clips, ctx, entry, layout, s.content, s.chain, key)) return GFX_TEXTURE_NONE;
  if (key_out) *key_out = key;
  return entry->texture;
}

// Adds the placements of the visible, revealed glyphs and one raster job, or does nothing when the
// texture already shows the key. On failure no placements are left behind and the entry's key is
// unchanged, so the next call tries again.
bool text_clip_build_placements(Text_Clips* clips, const Text_Clip_Context& ctx, Text_Clip_Entry* entry,
                                const Layout* layout, std::string_view content, const std::vector<const Font*>& chain,
                                const Text_Clip_Key& key) {
  if (entry->texture != GFX_TEXTURE_NONE && entry->key == key) return true;
  if (!ctx.gfx || chain.empty()) return false;
  const float sx = key.scale[0], sy = key.scale[1];
  const float P = (float)key.margin, ox = (float)key.origin[0], oy = (float)key.origin[1];
  const int64_t W = key.size[0], H = key.size[1];
  std::vector<int32_t>& words = clips->word_indices;
  int64_t word_count = text_clip_word_indices((const uint8_t*)content.data(), (int64_t)content.size(), &words);
  int64_t units = key.reveal_unit == Text_Reveal_Unit::word   ? word_count
                  : key.reveal_unit == Text_Reveal_Unit::line ? layout->line_count
                                                              : layout->glyph_count;
  // With every unit revealed, the tests per line and per glyph can be skipped.
  bool reveal_all = key.reveal_begin < 1 && key.reveal_end >= units;

  // visible lines: the first whose bottom lies below the window's top, up to
  // the first whose top is at or below the window's bottom
  float top = (oy - P) / sy, bottom = ((float)H - (P - oy)) / sy;
  // Binary search, which relies on the line bottoms growing from line to line.
  int32_t lo = 0, hi = layout->line_count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    const Layout_Line& l = layout->lines[mid];
    if (l.baseline_y - l.descent > top) hi = mid;
    else lo = mid + 1;
  }
  // Kept as an index, since the shared vector may move when it grows.
  int64_t placement_begin = (int64_t)clips->placements.size();
  std::vector<std::pair<int32_t, int32_t>> by_cluster;
  for (int32_t li = lo; li < layout->line_count; li++) {
    const Layout_Line& line = layout->lines[li];
    if (line.baseline_y - line.ascent >= bottom) break;
    int64_t line_begin = 0, line_end = 0;
    _line_units(layout, li, key.reveal_unit, words, &line_begin, &line_end);
    bool line_all = reveal_all || (line_begin >= key.reveal_begin && line_end <= key.reveal_end);
    if (!reveal_all && (line_end <= key.reveal_begin || line_begin >= key.reveal_end)) continue;
    if (!line_all && key.reveal_unit == Text_Reveal_Unit::character) {
      // glyphs of one cluster share the rank of its first glyph
      by_cluster.clear();
      // Ranks glyphs by their place in the text, which differs from their order on the line in
      // right-to-left runs.
      for (int32_t g = line.glyph_begin; g < line.glyph_end; g++) {
        by_cluster.push_back({layout->glyphs[g].glyph.cluster, g});
      }
      std::stable_sort(by_cluster.begin(), by_cluster.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // A layout position p lands at texel margin - origin + scale * p.
    float pen_x = P - ox + sx * line.origin_x, pen_y = P - oy + sy * line.baseline_y;
    for (int32_t g = line.glyph_begin; g < line.glyph_end; g++) {
      const Placed_Glyph& pg = layout->glyphs[g];
      float advance = sx * pg.advance;
      bool drawn = line_all;
      if (!drawn) {
        int64_t u = li;
        if (key.reveal_unit == Text_Reveal_Unit::word) {
          u = words[(size_t)std::clamp<int64_t>(pg.glyph.cluster, 0, (int64_t)words.size() - 1)];
        } else if (key.reveal_unit == Text_Reveal_Unit::character) {
          // The rank is the number of glyphs with a smaller cluster. With glyph_begin 10 and
          // clusters 5, 3, 3, the first glyph gets unit 12 and the other two share unit 10.
          auto first = std::lower_bound(by_cluster.begin(), by_cluster.end(), pg.glyph.cluster,
                                        [](const auto& e, int32_t c) { return e.first < c; });
          u = line.glyph_begin + (int64_t)(first - by_cluster.begin());
        }
        drawn = u >= key.reveal_begin && u < key.reveal_end;
      }
      if (!drawn) {
        // Hidden glyphs still advance the pen, so the revealed ones stand where they do in the
        // full text.
        pen_x += advance;
        continue;
      }
      int32_t chain_index = std::clamp<int32_t>(pg.glyph.font_index, 0, (int32_t)chain.size() - 1);
      const Font* face = chain[(size_t)chain_index];
      float scale = font_scale_for_pixel_height(face, key.style.size);
      float gx = scale * sx, gy = scale * sy;
      int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      // Glyphs without an outline, such as a space, have no box; they are skipped below, after the
      // pen has advanced.
      bool boxed = stbtt_GetGlyphBox(&face->info, pg.glyph.glyph_index, &x0, &y0, &x1, &y1) != 0;
      float size_x = _floor_256((float)(x1 - x0) * gx), size_y = _floor_256((float)(y1 - y0) * gy);
      float pos_x = pen_x + (float)pg.glyph.offset[0] * gx + (float)x0 * gx;
      // Font units grow upward and texels downward, so the box's top is y1: a pen at 100 with y1 =
      // 700 and gy = 0.05 starts at 65.
      float pos_y = pen_y - (float)pg.glyph.offset[1] * gy - (float)y1 * gy;
      pen_x += advance;
      if (!boxed || size_x <= 0 || size_y <= 0) continue;
      float fx = std::floor(pos_x), fy = std::floor(pos_y);
      float sub_x = _floor_256(pos_x - fx), sub_y = _floor_256(pos_y - fy);
      int64_t tx0 = _texels(fx), ty0 = _texels(fy);
      int64_t tx1 = _texels(std::ceil(pos_x + size_x)), ty1 = _texels(std::ceil(pos_y + size_y));
      // Cuts the glyph to the texture; the part cut off at the left and top is made up for in
      // offset_in_pixels.
      int64_t cx0 = std::max<int64_t>(tx0, 0), cy0 = std::max<int64_t>(ty0, 0);
      int64_t cx1 = std::min<int64_t>(tx1, W), cy1 = std::min<int64_t>(ty1, H);
      if (cx1 <= cx0 || cy1 <= cy0) continue;
      int32_t identity = text_clip_font_identity(clips, key.font, chain_index);
      int64_t width = cx1 - cx0;
      // Tall glyphs are split into bands of limited area. If the limit were 1000 texels, a width
      // of 300 would give bands of 3 rows; a glyph wider than the limit still gets one row per
      // band.
      int64_t rows = std::max<int64_t>(1, TEXT_CLIP_PIECE_TEXELS / width);
      for (int64_t y = cy0; y < cy1; y += rows) {
        int64_t h = std::min(rows, cy1 - y);
        GFX_Text_Glyph_Placement p = {};
        p.font = face;
        p.font_identity = identity;
        p.glyph_index = pg.glyph.glyph_index;
        p.texel_top_left[0] = (int32_t)cx0, p.texel_top_left[1] = (int32_t)y;
        p.texel_size[0] = (int32_t)width, p.texel_size[1] = (int32_t)h;
        p.size_in_pixels[0] = size_x, p.size_in_pixels[1] = size_y;
        // The glyph's start relative to this band's corner. At pos_x = -3.25 the whole texel is -4
        // and the fraction 0.75; the band starts at 0, so the offset is 0.75 - 4 = -3.25.
        p.offset_in_pixels[0] = sub_x - (float)(cx0 - tx0);
        p.offset_in_pixels[1] = sub_y - (float)(y - ty0);
        clips->placements.push_back(p);
      }
    }
  }
  int64_t placement_count = (int64_t)clips->placements.size() - placement_begin;

  // the target: reused at the same size, else made anew
  GFX_Context* gfx = ctx.gfx;
  if (entry->texture != GFX_TEXTURE_NONE) {
    bool ok = false;
    const GFX_Texture_Desc* d = gfx->get_texture_desc(gfx, entry->texture, &ok);
    if (!ok || d->size[0] != W || d->size[1] != H) {
      // The release waits for text_clip_frame_end.
      clips->retired.push_back(entry->texture);
      entry->texture = GFX_TEXTURE_NONE;
    }
  }
  if (entry->texture == GFX_TEXTURE_NONE) entry->texture = _create(gfx, (int32_t)W, (int32_t)H, "text_clip_texture");
  if (entry->texture == GFX_TEXTURE_NONE) {
    clips->placements.resize((size_t)placement_begin);
    return false;
  }
  // Set only now that a target exists, so a failed attempt is not taken for a finished one.
  entry->key = key;

  // the job, with the shared outline scratch grown to the texture
  float w = std::clamp(key.style.outline_width, 0.0f, TEXT_CLIP_OUTLINE_MAX);
  float radius = std::min(w * std::min(sx, sy), TEXT_CLIP_OUTLINE_MAX);
  GFX_Texture scratch = GFX_TEXTURE_NONE;
  // The geometry gives a margin exactly when there is an outline.
  if (key.margin >= 1) {
    if (clips->outline_scratch_size[0] < W || clips->outline_scratch_size[1] < H ||
        clips->outline_scratch == GFX_TEXTURE_NONE) {
      // Each axis keeps its largest size so far: 512 x 128 followed by a need for 256 x 300 makes
      // 512 x 300.
      int32_t sw = std::max(clips->outline_scratch_size[0], (int32_t)W);
      int32_t sh = std::max(clips->outline_scratch_size[1], (int32_t)H);
      // Jobs queued earlier this frame may still name the old scratch texture, so it must outlive
      // them.
      if (clips->outline_scratch != GFX_TEXTURE_NONE) clips->retired.push_back(clips->outline_scratch);
      clips->outline_scratch = _create(gfx, sw, sh, "text_outline_scratch");
      clips->outline_scratch_size[0] = clips->outline_scratch != GFX_TEXTURE_NONE ? sw : 0;
      clips->outline_scratch_size[1] = clips->outline_scratch != GFX_TEXTURE_NONE ? sh : 0;
    }
    scratch = clips->outline_scratch;
  } else {
    radius = 0;
  }
  GFX_Text_Raster_Job job = {};
  job.target = entry->texture;
  job.text_color = text_clip_pack_color(key.style.color);
  job.placement_begin = placement_begin;
  job.placement_count = placement_count;
  job.scratch = scratch;
  // Without a scratch texture the radius is 0 and the job has no outline.
  job.outline_radius = scratch != GFX_TEXTURE_NONE ? radius : 0;
  job.outline_color = text_clip_pack_color(key.style.outline_color);
  job.target_size[0] = (int32_t)W, job.target_size[1] = (int32_t)H;
  clips->jobs.push_back(job);
  return true;
}

// Finds the part of the layer that the sequence frame can show, gets a texture for it and rewrites
// the layer's position, size, anchor and crops so that the text stays where it was. Without a
// texture the layer is left unchanged.
void text_clip_layer_bounds(Text_Clips* clips, const Text_Clip_Context& ctx, GFX_Composite_Layer* layer,
                            const Clip* clip, int64_t t) {
  if (!(layer->text_scale[0] > 0) || !(layer->text_scale[1] > 0)) return;
  // the sequence frame in the layer's own axes, then in layout pixels
  const float frame_w = (float)ctx.view->master_video_size_x, frame_h = (float)ctx.view->master_video_size_y;
  const float corners[4][2] = {{0, 0}, {frame_w, 0}, {0, frame_h}, {frame_w, frame_h}};
  const float angle = -layer->rotation_turns * 6.28318530717958647692f;
  const float c = std::cos(angle), s = std::sin(angle);
  const float anchor[2] = {layer->anchor_x, layer->anchor_y};
  float window[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  // Turns each frame corner back by the layer's rotation about its anchor and takes the box around
  // them. Without rotation, a layer at x = 100 in a 1920 wide frame gets the window -100 to 1820.
  for (const auto& corner : corners) {
    float dx = corner[0] - layer->position[0] - anchor[0], dy = corner[1] - layer->position[1] - anchor[1];
    float p[2] = {anchor[0] + dx * c - dy * s, anchor[1] + dx * s + dy * c};
    for (int i = 0; i < 2; i++) {
      window[i] = std::min(window[i], p[i]);
      window[2 + i] = std::max(window[2 + i], p[i]);
    }
  }
  for (int i = 0; i < 2; i++) {
    // A mirrored axis shows the text from its other end, so the window is flipped within the
    // layer: for a size of 400, -100 to 1820 becomes -1420 to 500.
    if (layer->mirror[i]) {
      float a = window[i], b = window[2 + i];
      window[i] = layer->size[i] - b;
      window[2 + i] = layer->size[i] - a;
    }
    window[i] /= layer->text_scale[i];
    window[2 + i] /= layer->text_scale[i];
  }
  Text_Clip_Key key = {};
  GFX_Texture texture =
      text_clip_get_or_update_texture(clips, ctx, clip, t, layer->text_reveal_unit, layer->text_scale[0],
                                      layer->text_scale[1], window, layer->text_reveal[0], layer->text_reveal[1], &key);
  if (texture == GFX_TEXTURE_NONE) return;
  layer->texture = texture;
  layer->color_conversion |= COLOR_CONVERSION_AS_SAMPLED;
  // The crops below need the size from before the loop replaces it.
  const float old_size[2] = {layer->size[0], layer->size[1]};
  float D[2] = {0, 0}, S[2] = {0, 0}, fP[2] = {0, 0};
  for (int i = 0; i < 2; i++) {
    // Layer pixels per texel, 1 unless the geometry changed the scale. At text scale 2 and key
    // scale 1, a texture of 500 texels covers 1000 layer pixels.
    float f = layer->text_scale[i] / key.scale[i];
    S[i] = (float)key.size[i] * f;
    fP[i] = f * (float)key.margin;
    float O = f * (float)key.origin[i] - fP[i];
    // The same offset seen from the mirrored side: an old size of 400, a texture span of 300 and
    // an offset of 20 leave 80.
    float R = old_size[i] - (S[i] + O);
    D[i] = layer->mirror[i] ? R : O;
    layer->position[i] += D[i];
    layer->size[i] = S[i];
  }
  // The anchor is relative to the position, so it moves the opposite way and the centre of
  // rotation stays put.
  layer->anchor_x -= D[0];
  layer->anchor_y -= D[1];
  // The crops lose what the window has already left out, down to zero. With an unmirrored origin
  // of 256 at one layer pixel per texel, a left crop of 300 becomes 44.
  layer->crop_top = std::max(layer->crop_top - (fP[1] + D[1]), 0.0f);
  layer->crop_bottom = std::max(layer->crop_bottom - (old_size[1] - (S[1] + D[1] - fP[1])), 0.0f);
  layer->crop_left = std::max(layer->crop_left - (fP[0] + D[0]), 0.0f);
  layer->crop_right = std::max(layer->crop_right - (old_size[0] - (S[0] + D[0] - fP[0])), 0.0f);
}

// Turns the stored indices into pointers. Run it after the last placement of the frame, since a
// later one could move the vector and leave the pointers dangling.
void text_clip_frame_jobs(Text_Clips* clips) {
  for (GFX_Text_Raster_Job& job : clips->jobs) {
    job.glyphs = job.placement_count > 0 ? clips->placements.data() + job.placement_begin : nullptr;
    job.glyph_count = job.placement_count;
  }
}

// Must follow the use of the jobs, as it clears the placements they point to and releases the
// replaced textures.
void text_clip_frame_end(Text_Clips* clips, GFX_Context* gfx) {
  clips->placements.clear();
  clips->jobs.clear();
  for (GFX_Texture t : clips->retired) _release(gfx, t);
  clips->retired.clear();
}

void text_clip_prune_stale(Text_Clips* clips, GFX_Context* gfx, uint64_t frame_count) {
  for (auto it = clips->cache.begin(); it != clips->cache.end();) {
    // Adding on the left avoids an unsigned subtraction that would wrap in the first frames.
    if (it->second.last_used_frame + TEXT_CLIP_STALE_FRAMES < frame_count) {
      _release(gfx, it->second.texture);
      it = clips->cache.erase(it);
    } else {
      ++it;
    }
  }
}

// Forgets all that was derived from a font: textures, identities and cached layouts. The faces
// come from the font service, so call it while the service can still supply them; with none, the
// layouts are not touched.
void text_clips_drop_font(Text_Clips* clips, const Text_Clip_Context& ctx, Asset_Hash font) {
  std::erase_if(clips->cache, [&](const auto& item) {
    if (item.second.key.font != font) return false;
    _release(ctx.gfx, item.second.texture);
    return true;
  });
  std::erase_if(clips->font_identities, [font](const auto& item) { return item.first.font == font; });
  // a clip's chain is one face of the file or all of them
  std::vector<const Font*> faces;
  if (ctx.services.font_chain) ctx.services.font_chain(ctx.services.user, font, -1, &faces);
  if (faces.empty()) return;
  // Layouts are filed by the hash of their chain, so the full chain, cut to TEXT_CHAIN_MAX, and
  // each single face are dropped separately.
  std::vector<uint64_t> chains = {text_font_chain_hash(faces.data(), std::min((int32_t)faces.size(), TEXT_CHAIN_MAX))};
  for (const Font* face : faces) chains.push_back(text_font_chain_hash(&face, 1));
  for (uint64_t chain : chains) {
    if (ctx.layouts) text_layout_cache_forget_chain(ctx.layouts, chain);
    if (ctx.text) layout_forget_chain(ctx.text, chain);
  }
}

void text_clips_release(Text_Clips* clips, GFX_Context* gfx) {
  for (auto& [key, entry] : clips->cache) _release(gfx, entry.texture);
  clips->cache.clear();
  _release(gfx, clips->outline_scratch);
  clips->outline_scratch = GFX_TEXTURE_NONE;
  clips->outline_scratch_size[0] = clips->outline_scratch_size[1] = 0;
  // Also drops jobs not yet used and releases the textures still waiting in retired.
  text_clip_frame_end(clips, gfx);
}
