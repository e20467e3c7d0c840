#pragma once
// Text clips as compositor textures. A clip's content (its text, or a timer
// read at the composed time) is laid out with its font chain and style; the
// part of the layout that the frame shows is rasterised on the GPU into one
// texture per clip, rebuilt only when something that changes its pixels
// changes. Large titles seen up close get a texture around the visible
// window only, so zooming in never allocates beyond 8,192 pixels a side.
//
// The frame loop fills layers (text_clip_layer_bounds), hands the frame's
// raster jobs to the renderer (text_clip_frame_jobs) and, once rendered,
// releases what was retired (text_clip_frame_end).

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/text/layout.h"
#include "lib/text/layout_cache.h"
#include "src/dynamic/effects/effect_kinds.h"
#include "src/dynamic/graphics/composite.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/text_raster.h"
#include "src/dynamic/timeline/view.h"

constexpr int64_t TEXT_CLIP_STALE_FRAMES = 240;
constexpr int32_t TEXT_CLIP_TEXTURE_MAX = 8192;
constexpr float TEXT_CLIP_OUTLINE_MAX = 32;
constexpr int64_t TEXT_CLIP_PIECE_TEXELS = 4194304;
constexpr int32_t TEXT_CLIP_FIRST_FONT_IDENTITY = 32;
constexpr size_t TEXT_CLIP_CONTENT_BUFFER = 32;  // a timer's text

// Everything that decides a text clip texture's pixels.
struct Text_Clip_Key {
  uint64_t text_hash;
  int64_t length;
  Asset_Hash font;
  int32_t face_index;
  uint8_t layout[4];  // align, vertical align, direction, box mode
  Effect_Intrinsic_Text style;
  float scale[2];       // raster scale
  int64_t origin[2];    // window origin, texture pixels
  int64_t size[2];      // texture size
  int64_t margin;       // outline margin P
  int64_t reveal_begin, reveal_end;
  Text_Reveal_Unit reveal_unit;
  bool operator==(const Text_Clip_Key& other) const;
};

struct Text_Clip_Key_Hash {
  size_t operator()(const Text_Clip_Key& key) const;
};

struct Text_Clip_Entry {
  Text_Clip_Key key;  // what the texture was last built for
  GFX_Texture texture;
  Clip_Handle clip;
  uint64_t last_used_frame;
};

struct Text_Clip_Font_Key {
  Asset_Hash font;
  int32_t chain_index;
  bool operator==(const Text_Clip_Font_Key&) const = default;
};
struct Text_Clip_Font_Key_Hash {
  size_t operator()(const Text_Clip_Font_Key& key) const { return (size_t)(key.font * 31 + (uint64_t)key.chain_index); }
};

struct Text_Clips {
  std::unordered_map<Text_Clip_Key, Text_Clip_Entry, Text_Clip_Key_Hash> cache;
  // Identities the GPU glyph code caches outlines under.
  std::unordered_map<Text_Clip_Font_Key, int32_t, Text_Clip_Font_Key_Hash> font_identities;
  int32_t next_font_identity = TEXT_CLIP_FIRST_FONT_IDENTITY;
  // The frame's lists, emptied once the frame is rendered.
  std::vector<GFX_Text_Glyph_Placement> placements;
  std::vector<GFX_Text_Raster_Job> jobs;
  // Shared by every outlined text; it only grows.
  GFX_Texture outline_scratch = GFX_TEXTURE_NONE;
  int32_t outline_scratch_size[2] = {0, 0};
  // Replaced textures, released after the frame that may still draw them.
  std::vector<GFX_Texture> retired;
  std::vector<int32_t> word_indices;  // scratch
};

// What the text clips need from the rest of the editor.
struct Text_Clip_Services {
  void* user;
  // The faces of font asset `font` for face `face_index` (all for a negative
  // one); empty when the font is not loaded. Good for the current frame.
  void (*font_chain)(void* user, Asset_Hash font, int32_t face_index, std::vector<const Font*>* out);
};

struct Text_Clip_Context {
  const Document_View* view;
  GFX_Context* gfx;  // null: nothing is rasterised
  Text_State* text;
  Text_Layout_Cache* layouts;
  Layout* spare;  // used when every cached layout is pinned this frame; may be null
  Text_Clip_Services services;
  uint64_t frame;
};

// The text shown at timeline time t, a timer's written into `buffer`.
std::string_view text_clip_resolve_content(const Document_View* view, const Clip* clip, int64_t t,
                                           char (&buffer)[TEXT_CLIP_CONTENT_BUFFER]);

// One word index per content byte plus a final one; returns the word count.
int64_t text_clip_word_indices(const uint8_t* text, int64_t length, std::vector<int32_t>* out);

// Units [begin, end) of `count` that the reveal percentages show.
void text_clip_reveal_range(int64_t count, float from_percent, float to_percent, int64_t* begin, int64_t* end);

Layout_Params text_clip_layout_params(const Clip* clip, const Effect_Intrinsic_Text& style);

// The laid-out size of the content at t: (width + 2, height), at least
// (2, 1); false without a usable font or size.
bool text_clip_measure(const Text_Clip_Context& ctx, const Clip* clip, int64_t t, float size[2]);

// The clip's content laid out at t, as it is drawn (good for this frame);
// null without a usable font or size.
const Layout* text_clip_layout(const Text_Clip_Context& ctx, const Clip* clip, int64_t t);

// The key with the texture's geometry: scales, window origin, size and
// margin. `window` is min x, min y, max x, max y in layout pixels.
Text_Clip_Key text_clip_raster_geometry(Text_Clip_Key key, const float layout_size[2], float scale_x, float scale_y,
                                        const float window[4]);

// The clip's texture for this frame, rebuilt (and queued for rasterising)
// when its key changed. GFX_TEXTURE_NONE when there is nothing to show.
GFX_Texture text_clip_get_or_update_texture(Text_Clips* clips, const Text_Clip_Context& ctx, const Clip* clip,
                                            int64_t t, Text_Reveal_Unit unit, float scale_x, float scale_y,
                                            const float window[4], float reveal_from, float reveal_to,
                                            Text_Clip_Key* key_out);

// Glyph pieces and the raster job of `entry` for `key`; false when its
// texture cannot be made.
bool text_clip_build_placements(Text_Clips* clips, const Text_Clip_Context& ctx, Text_Clip_Entry* entry,
                                const Layout* layout, std::string_view content, const std::vector<const Font*>& chain,
                                const Text_Clip_Key& key);

// Gives a text clip layer its texture and moves its rectangle onto it.
void text_clip_layer_bounds(Text_Clips* clips, const Text_Clip_Context& ctx, GFX_Composite_Layer* layer,
                            const Clip* clip, int64_t t);

int32_t text_clip_font_identity(Text_Clips* clips, Asset_Hash font, int32_t chain_index);

// Points the frame's jobs at their placements; call once they are all in.
void text_clip_frame_jobs(Text_Clips* clips);
// After the frame is rendered: empties the lists, releases retired textures.
void text_clip_frame_end(Text_Clips* clips, GFX_Context* gfx);

// Releases every entry last used more than 240 frames before `frame_count`.
void text_clip_prune_stale(Text_Clips* clips, GFX_Context* gfx, uint64_t frame_count);
// Before font asset `font` is removed, while its faces are still loaded:
// releases the textures drawn with it, forgets its glyph identities and
// the layouts and shapings of its chains, so that nothing made from its
// bytes is found again (a font loaded later may reuse its hash or address).
void text_clips_drop_font(Text_Clips* clips, const Text_Clip_Context& ctx, Asset_Hash font);
// Releases every texture (the project's media are torn down or the editor ends).
void text_clips_release(Text_Clips* clips, GFX_Context* gfx);

// Packs a colour as R << 24 | G << 16 | B << 8 | A.
uint32_t text_clip_pack_color(const float color[4]);
