/*
 * Turns strings into cached runs of glyphs, measures them and builds the text blocks of the tree.
 * A widget call ends in ui_text, which copies the string for the frame, measures it if asked and
 * stores it on a block; ui_paragraph first splits its text into lines and sends each through
 * ui_text. Measuring goes through ui_text_shape to the run cache, where a miss is shaped from the
 * font's own tables for printable ASCII and by the text library otherwise. The cache hangs off the
 * context, is made on first use and lives until ui_text_fini. Glyph pointers given to callers
 * point into it, so they hold only until their entry is shaped anew or the cache is freed.
 */
#include "lib/ui/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/text/font.h"
#include "lib/text/layout.h"
#include "lib/text/layout_cache.h"
#include "lib/text/utf8.h"
#include "lib/ui/theme.h"
#include "lib/ui/fonts.h"
#include "lib/ui/layout_internal.h"

// One cached run. The font and full text are kept beside the key because the key is only a hash
// and two texts can share it.
struct UI_Run_Entry {
  uint64_t key;
  int32_t font_index;
  std::string text;
  std::vector<Shaped_Glyph> glyphs;
  int32_t newer, older;  // the use list; -1 at its ends
};

// One direct-mapped slot per (font, glyph) hash. The font's bytes are kept
// with the box, so a table whose fonts were replaced never reads a stale box.
struct UI_Glyph_Box_Slot {
  const uint8_t* font_data;
  int32_t font_index;
  int32_t glyph;  // -1: empty
  int32_t box[4];
  bool has_box;
};
// Must stay a power of two: ui_glyph_box masks its hash with this number less one.
constexpr int32_t UI_GLYPH_BOX_SLOTS = 4096;
// Room for a panel of a few thousand texts with few of them sharing a slot:
// the runs of a shared slot both go to the map every frame, twice when they
// are measured and drawn.
constexpr int32_t UI_RUN_RECENT_BITS = 14;
constexpr int32_t UI_RUN_RECENT_SLOTS = 1 << UI_RUN_RECENT_BITS;

// Entries are reused in place and not erased, so an index held by the map, the use list or
// `recent` stays in range. An index in `recent` may outlive its key, which is why its reader
// compares keys first.
struct UI_Run_Cache {
  std::vector<UI_Run_Entry> entries;
  std::unordered_map<uint64_t, int32_t> by_key;
  // A direct-mapped guess of the entry of a key, checked against the entry:
  // the same runs are asked for every frame, and the map's lookup costs more
  // than the rest of a cached run.
  int32_t recent[UI_RUN_RECENT_SLOTS];
  int32_t newest = -1, oldest = -1;
  std::vector<UI_Glyph_Box_Slot> boxes;
};

namespace {

// Takes an entry out of the use list, moving the list's ends when it was one of them. With 2, 5, 7
// from newest to oldest, unlinking 5 leaves 2.older = 7 and 7.newer = 2; unlinking a sole entry
// sets both ends to -1.
void _unlink(UI_Run_Cache* c, int32_t i) {
  UI_Run_Entry& e = c->entries[(size_t)i];
  if (e.newer >= 0) c->entries[(size_t)e.newer].older = e.older; else c->newest = e.older;
  if (e.older >= 0) c->entries[(size_t)e.older].newer = e.newer; else c->oldest = e.newer;
  e.newer = e.older = -1;
}

// The entry must be out of the list already, since its old neighbours are not patched here.
void _make_newest(UI_Run_Cache* c, int32_t i) {
  UI_Run_Entry& e = c->entries[(size_t)i];
  e.older = c->newest;
  e.newer = -1;
  if (c->newest >= 0) c->entries[(size_t)c->newest].newer = i;
  c->newest = i;
  if (c->oldest < 0) c->oldest = i;
}

// Bytes 32 to 126 only. Tabs, newlines and every byte of a multi-byte UTF-8 character send the run
// to the shaper.
bool _printable_ascii(const char* text, int64_t length) {
  for (int64_t i = 0; i < length; i++) {
    if ((uint8_t)text[i] < 32 || (uint8_t)text[i] > 126) return false;
  }
  return true;
}

// Saturates instead of wrapping, so an advance of 40000 becomes 32767 and not a negative number.
int16_t _clamp16(int64_t v) { return (int16_t)(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v)); }

// Plain ASCII needs no shaper: the font's own glyphs, advances and kerning.
void _shape_ascii(const Font& font, int32_t font_index, const char* text, int64_t length,
                  std::vector<Shaped_Glyph>* out) {
  out->resize((size_t)length);
  int32_t previous = 0;
  for (int64_t i = 0; i < length; i++) {
    uint16_t g = font_glyph_index(&font, (uint8_t)text[i]);
    if (i > 0) {
      // Kerning belongs to a pair but is stored on its left glyph, once the right one is known: an
      // advance of 1200 with a kern of -100 becomes 1100. Both are in font units; pixels come in
      // only when a width is summed.
      int32_t kern = stbtt_GetGlyphKernAdvance(&font.info, previous, g);
      (*out)[(size_t)i - 1].advance_x = _clamp16((*out)[(size_t)i - 1].advance_x + kern);
    }
    Shaped_Glyph& s = (*out)[(size_t)i];
    s = {};
    s.glyph_index = g;
    s.advance_x = _clamp16(font_glyph_advance(&font, g));
    s.font_index = (int16_t)font_index;
    // One glyph per byte here, so the cluster is simply the byte offset.
    s.cluster = (int32_t)i;
    previous = g;
  }
}

// Returns false without a text state or when the scratch arena has no room for the glyphs. Lock,
// scratch mark and profile zone are opened together and closed on the single way out, in reverse
// order.
bool _shape_with_shaper(UI_Context* ui, int32_t font_index, const char* text, int64_t length,
                        std::vector<Shaped_Glyph>* out) {
  Text_State* state = ui->text_state;
  if (!state) return false;
  const UI_Font_Table* table = ui->fonts;
  std::vector<const Font*> chain = ui_font_chain(table, font_index);
  Font_Chain_Entry entries[TEXT_CHAIN_MAX];
  int32_t count = 0;
  // A font's index is its distance from the start of the table, so the chain must point into that
  // same array. The shaper can then mark which font each glyph came from, fallbacks included.
  for (const Font* f : chain) entries[count++] = {f, (int16_t)(f - table->fonts)};

  ui->profile_begin("Shape Run", 9, UI_Source_Location::current());
  text_lock(state);
  size_t mark = text_scratch_enter(state);
  bool ok = false;
  Shape_Output shaped = {};
  shaped.glyphs = arena_push_array<Shaped_Glyph>(&state->scratch, TEXT_GLYPHS_MAX);
  shaped.glyph_capacity = TEXT_GLYPHS_MAX;
  if (shaped.glyphs) {
    const Font& font = table->fonts[font_index];
    bool shaper = font.hb_font != nullptr;
    if (shaper) {
      shape_text(state, entries, count, (const uint8_t*)text, length, text_direction_automatic, &shaped);
    } else {
      shape_run(state, &font, (const uint8_t*)text, length, text_direction_automatic, &shaped);
    }
    // Copied out before the scratch is released, as the shaped glyphs live there.
    out->assign(shaped.glyphs, shaped.glyphs + shaped.glyph_count);
    if (!shaper) {
      // shape_run gets a single font and no table index, so the index is written in afterwards.
      for (Shaped_Glyph& g : *out) g.font_index = (int16_t)font_index;
    }
    ok = true;
  }
  text_scratch_leave(state, mark);
  text_unlock(state);
  ui->profile_end();
  return ok;
}

const Font* _font(const UI_Context* ui, int32_t index) {
  const UI_Font_Table* t = ui->fonts;
  return t && index >= 0 && index < t->count ? &t->fonts[index] : nullptr;
}

// The scale of each glyph's font at one pixel size, asked again only when
// the font changes along a run (rarely: fallback glyphs).
struct Font_Scales {
  const UI_Context* ui;
  float pixel_size;
  int32_t font_index = -1;
  float scale = 0;
  Font_Scales(const UI_Context* u, float p) : ui(u), pixel_size(p) {}
  bool of(int32_t index, float* out) {
    // The test for a negative index keeps -1 from matching the initial font_index and passing off
    // a scale of 0 as found.
    if (index != font_index || index < 0) {
      const Font* f = _font(ui, index);
      if (!f) return false;
      font_index = index;
      scale = font_scale_for_pixel_height(f, pixel_size);
    }
    *out = scale;
    return true;
  }
};

}  // namespace

// Clearing the pointer lets a later call build a fresh cache.
void ui_text_fini(UI_Context* ui) {
  delete ui->runs;
  ui->runs = nullptr;
}

bool ui_text_shape(UI_Context* ui, int32_t font_index, const char* text, int64_t length, UI_Shaped_Glyphs* out) {
  UI_Window* w = ui_window_current(ui);
  // The window takes part in the key, so the same text in two windows has two entries. With
  // windows on the stack but no current one, the refused window's id stands in; outside any window
  // it is 0.
  UI_ID window = w ? w->id : (ui->window_stack_count > 0 ? ui->refused_window_id : 0);
  return ui_text_shape_in_window(ui, window, font_index, text, length, out);
}

namespace {

UI_Run_Cache* _runs(UI_Context* ui) {
  if (!ui->runs) {
    ui->runs = new UI_Run_Cache;
    // The array has no initializer, and 0 would be a valid entry index, so empty guesses are
    // marked -1.
    std::fill(std::begin(ui->runs->recent), std::end(ui->runs->recent), -1);
    ui->runs->entries.reserve(UI_RUN_CACHE_ENTRIES);
    ui->runs->by_key.reserve(2 * UI_RUN_CACHE_ENTRIES);
  }
  return ui->runs;
}

}  // namespace

// The box is in unscaled font units. It means something only when true is returned: a glyph
// without an outline, such as a space, gives false, and that answer is cached too.
bool ui_glyph_box(UI_Context* ui, int32_t font_index, int32_t glyph, int32_t box[4]) {
  const Font* font = _font(ui, font_index);
  if (!font) return false;
  UI_Run_Cache* c = _runs(ui);
  if (c->boxes.empty()) c->boxes.assign(UI_GLYPH_BOX_SLOTS, UI_Glyph_Box_Slot{nullptr, -1, -1, {}, false});
  uint32_t h = ((uint32_t)font_index * 0x9E3779B1u) ^ ((uint32_t)glyph * 0x85EBCA77u);
  UI_Glyph_Box_Slot& s = c->boxes[(h ^ (h >> 15)) & (UI_GLYPH_BOX_SLOTS - 1)];
  // Any mismatch overwrites the slot, so two glyphs that share one evict each other.
  if (s.glyph != glyph || s.font_index != font_index || s.font_data != font->data) {
    s.font_data = font->data;
    s.font_index = font_index;
    s.glyph = glyph;
    s.has_box = stbtt_GetGlyphBox(&font->info, glyph, &s.box[0], &s.box[1], &s.box[2], &s.box[3]) != 0;
  }
  for (int i = 0; i < 4; i++) box[i] = s.box[i];
  return s.has_box;
}

bool ui_text_shape_in_window(UI_Context* ui, UI_ID window, int32_t font_index, const char* text, int64_t length,
                             UI_Shaped_Glyphs* out) {
  *out = {};
  const Font* font = _font(ui, font_index);
  if (!font || !text || length <= 0) return false;
  UI_Run_Cache* c = _runs(ui);
  ui_zone_begin(ui, "text_shape", 10);
  uint32_t h = ui_id_hash(text, length, (uint32_t)UI_ID_SEED);
  // Font index in the high half, text hash in the low: font 3 with hash 0x12345678 gives
  // 0x0000000312345678.
  uint64_t key = ((uint64_t)(uint32_t)font_index << 32) | (uint32_t)(window ? ui_id_mix(h, window) : (UI_ID)h);
  int32_t slot = -1;
  // The multiply spreads the folded key and the shift keeps its top 14 bits, which is exactly the
  // range of the table. Being a reference, the slot can be corrected below after the map has
  // answered.
  int32_t& recent = c->recent[(uint32_t)(key ^ (key >> 32)) * 0x9E3779B1u >> (32 - UI_RUN_RECENT_BITS)];
  // Key 0 is left to the map because entries whose shaping failed carry it.
  if (key != 0 && recent >= 0 && (size_t)recent < c->entries.size() && c->entries[(size_t)recent].key == key) {
    slot = recent;
  } else if (auto it = c->by_key.find(key); it != c->by_key.end()) {
    slot = it->second;
  }
  if (slot >= 0) {
    recent = slot;
    UI_Run_Entry& e = c->entries[(size_t)slot];
    // The window is not compared, as the glyphs depend on font and text alone.
    if (e.font_index == font_index && e.text.size() == (size_t)length && e.text.compare(0, e.text.size(), text, (size_t)length) == 0) {
      _unlink(c, slot);
      _make_newest(c, slot);
      out->glyphs = e.glyphs.data();
      out->count = (int32_t)e.glyphs.size();
      ui_zone_end(ui);
      return true;
    }
    // Another text with the same hash: the entry is shaped anew for this one.
    _unlink(c, slot);
  } else if ((int32_t)c->entries.size() < UI_RUN_CACHE_ENTRIES) {
    slot = (int32_t)c->entries.size();
    c->entries.emplace_back();
    c->by_key[key] = slot;
  } else {
    // The cache is full, so the least recently used entry gives up its place. Its old key must
    // leave the map, or a lookup of that key would land on the new text.
    slot = c->oldest;
    _unlink(c, slot);
    c->by_key.erase(c->entries[(size_t)slot].key);
    c->by_key[key] = slot;
  }
  UI_Run_Entry& e = c->entries[(size_t)slot];
  e.key = key;
  e.font_index = font_index;
  e.text.assign(text, (size_t)length);
  // Clearing keeps the vector's memory for the new run.
  e.glyphs.clear();
  bool ok = true;
  if (_printable_ascii(text, length)) {
    _shape_ascii(*font, font_index, text, length, &e.glyphs);
  } else {
    ok = _shape_with_shaper(ui, font_index, text, length, &e.glyphs);
  }
  if (!ok) {
    // Nothing is kept for a run that could not be shaped.
    c->by_key.erase(key);
    // The slot stays in the use list, unreachable by key, until it becomes the oldest and is taken
    // again.
    e.key = 0;
    e.text.clear();
  }
  _make_newest(c, slot);
  ui_zone_end(ui);
  if (!ok) return false;
  out->glyphs = e.glyphs.data();
  out->count = (int32_t)e.glyphs.size();
  return true;
}

// Both results stay 0 for a missing font, empty text or a failed shaping, so an empty string has
// no height either. Glyphs whose font is gone add nothing to the width.
void ui_text_width(UI_Context* ui, int32_t font_index, const char* text, int64_t length, float pixel_size,
                   float out[2]) {
  out[0] = out[1] = 0;
  const Font* font = _font(ui, font_index);
  UI_Shaped_Glyphs run;
  if (!font || !ui_text_shape(ui, font_index, text, length, &run)) return;
  Font_Scales scales(ui, pixel_size);
  float width = 0;
  for (int32_t i = 0; i < run.count; i++) {
    float s;
    if (scales.of(run.glyphs[i].font_index, &s)) width += (float)run.glyphs[i].advance_x * s;
  }
  out[0] = width;
  // The descender is normally negative, so subtracting it adds the part below the baseline. The
  // height comes from the requested font even when fallback glyphs are in the run.
  out[1] = font_scale_for_pixel_height(font, pixel_size) * (float)(font->ascender - font->descender);
}

// Width of the glyphs whose cluster starts before the byte `offset`. For "abc" and offset 2 these
// are clusters 0 and 1; an offset inside a ligature counts it whole.
float ui_text_width_until(UI_Context* ui, int32_t font_index, const char* text, int64_t length, int64_t offset,
                          float pixel_size) {
  UI_Shaped_Glyphs run;
  if (offset > length || !_font(ui, font_index) || !ui_text_shape(ui, font_index, text, length, &run)) return 0;
  Font_Scales scales(ui, pixel_size);
  float width = 0;
  // The whole run is scanned, without stopping at the first later cluster, because right-to-left
  // text can put clusters in descending order.
  for (int32_t i = 0; i < run.count; i++) {
    float s;
    if (run.glyphs[i].cluster < offset && scales.of(run.glyphs[i].font_index, &s)) {
      width += (float)run.glyphs[i].advance_x * s;
    }
  }
  return width;
}

// Counts keys and not entries, so slots left by a failed shaping are not included.
int32_t ui_text_run_count(const UI_Context* ui) {
  if (!ui->runs) return 0;
  return (int32_t)ui->runs->by_key.size();
}

// --- Text widgets -----------------------------------------------------------------

namespace {

// Blocks keep a pointer to their text past the call, so the caller's buffer may go away. The low
// bit of the frame index picks one of two arenas, which keeps neighbouring frames apart. The copy
// is not null-terminated; its length must travel with it.
const char* _frame_copy(UI_Context* ui, const char* text, int64_t length) {
  if (!text || length <= 0) return nullptr;
  char* copy = arena_push_array<char>(&ui->frame_text[ui->frame_index & 1], (size_t)length);
  if (copy) std::memcpy(copy, text, (size_t)length);
  return copy;
}

UI_Size _pixels(float v) { return {UI_Size_Type::pixels, v, 0, 0, false}; }

UI_Block_Layout ui_text_layout_px(float w, float h) {
  UI_Block_Layout l = {};
  l.size[0] = _pixels(w);
  l.size[1] = _pixels(h);
  return l;
}

}  // namespace

UI_Block* ui_text(UI_Context* ui, int32_t font_index, UI_Color color, const char* text, int64_t length,
                  float pixel_size, const UI_Text_Options& options, UI_Source_Location location) {
  UI_Block* b = ui_block(ui, UI_NO_LAYOUT, UI_NO_STYLE, location);
  const UI_Widget_Theme* theme = options.theme;
  // Semibold replaces the theme's regular font only at a scale of exactly 1 and the default size.
  // This comes before measuring, so the size fits the font that is stored on the block.
  if (theme && b->layout.dpi_scale == 1 && font_index == theme->fonts[(int)UI_Font_Style::regular] &&
      pixel_size == theme->font_size_default) {
    font_index = theme->fonts[(int)UI_Font_Style::regular_semibold];
  }
  if (length < 0) length = 0;
  const char* copy = _frame_copy(ui, text, length);
  // Covers both empty text and a full arena: the block is still made, with no text.
  if (!copy) length = 0;
  if (options.measure) {
    float size[2];
    ui_text_width(ui, font_index, copy, length, pixel_size, size);
    b->layout.size[0] = _pixels(size[0]);
    b->layout.size[1] = _pixels(size[1]);
  }
  b->text = copy;
  b->text_length = length;
  b->font_index = font_index;
  b->text_size = pixel_size;
  b->style.colors[(int)UI_Color_Type::text] = color;
  if (!options.shadow) return b;

  UI_Color shadow = options.shadow_color ? options.shadow_color : 0x000000C0u;
  // The low byte is alpha, and the shadow fades with the text: the default 0xC0 (192) under a text
  // alpha of 128 gives 192 * 128 / 255 = 96.
  shadow = (shadow & ~0xFFu) | (uint32_t)((shadow & 0xFFu) * (color & 0xFFu) / 255u);
  // With a shadow the block becomes a holder that keeps the measured size, and the text moves to
  // two children. Leaving it here as well would have the same text on three blocks.
  b->text = nullptr;
  b->text_length = 0;
  ui_parent_push(ui, b);
  for (int layer = 0; layer < 2; layer++) {
    UI_Block_Layout l = {};
    // Each layer fills the holder from a pixel offset, so the two overlap instead of stacking;
    // only the shadow is shifted.
    l.size[0] = l.size[1] = {UI_Size_Type::fraction_of_parent, 1, 0, 0, false};
    l.position[0] = l.position[1] = {UI_Position_Type::pixel_offset, 0, false};
    if (layer == 0) {
      l.position_offset[0] = options.shadow_offset[0];
      l.position_offset[1] = options.shadow_offset[1];
    }
    UI_Block* c = ui_block(ui, l, UI_Block_Style{}, location);
    c->text = copy;
    c->text_length = length;
    c->font_index = font_index;
    c->text_size = pixel_size;
    c->style.colors[(int)UI_Color_Type::text] = layer == 0 ? shadow : color;
  }
  ui_parent_pop(ui);
  return b;
}

UI_Block* ui_textf(UI_Context* ui, int32_t font_index, UI_Color color, float pixel_size, UI_Source_Location location,
                   const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, so 1500 is cut to the 1023 bytes
  // that fit before the terminator. A formatting error gives an empty text.
  int64_t length = n < 0 ? 0 : (int64_t)std::min<size_t>((size_t)n, sizeof buffer - 1);
  length = utf8_cut_length((const uint8_t*)buffer, length, length);  // never half a character
  UI_Text_Options options;
  options.shadow = true;
  return ui_text(ui, font_index, color, buffer, length, pixel_size, options, location);
}

UI_Block* ui_icon_glyph(UI_Context* ui, const UI_Widget_Theme& theme, uint32_t codepoint, UI_Color color, bool shadow,
                        float pixel_size, UI_Source_Location location) {
  // Four bytes hold the longest UTF-8 sequence; no terminator is needed as the length is passed
  // on.
  char bytes[4];
  int64_t n = utf8_encode(codepoint, bytes);
  UI_Text_Options options;
  options.shadow = shadow;
  return ui_text(ui, theme.fonts[(int)UI_Font_Style::icon], color, bytes, n, pixel_size, options, location);
}

UI_Block* ui_paragraph(UI_Context* ui, int32_t font_index, UI_Color color, const char* text, int64_t length,
                       float pixel_size, float width, float line_spacing, UI_Source_Location location) {
  UI_Block_Layout l = {};
  l.size[0] = _pixels(width);
  l.size[1] = {UI_Size_Type::children, 0, 0, 0, false};
  l.layout_direction = UI_Layout_Direction::vertical;
  // Made before the checks, so a caller gets a block even when there is nothing to lay out or the
  // layout fails.
  UI_Block* b = ui_block(ui, l, UI_Block_Style{}, location);
  if (!_font(ui, font_index) || !text || length <= 0 || !ui->layout_cache || !ui->text_state) return b;
  std::vector<const Font*> chain = ui_font_chain(ui->fonts, font_index);
  Layout_Params params = {};
  params.pixel_size = pixel_size;
  params.box_mode = text_box_width_only;
  params.box_width = width;
  // Only the line breaks are taken from the layout. Extra spacing is added below as blocks of its
  // own.
  params.line_spacing = 1;
  const Layout* layout = text_layout_cached(ui->layout_cache, ui->text_state, chain.data(), (int32_t)chain.size(),
                                            (const uint8_t*)text, length, &params, nullptr);
  if (!layout) return b;
  ui_parent_push(ui, b);
  UI_Text_Options options;
  for (int32_t i = 0; i < layout->line_count; i++) {
    const Layout_Line& line = layout->lines[i];
    if (i > 0) {
      // A spacer between lines, none before the first: 16 pixels at a spacing of 1.5 gives a gap
      // of 8.
      ui_block(ui, ui_text_layout_px(1, pixel_size * (line_spacing - 1)), UI_Block_Style{}, location);
    }
    int64_t begin = std::clamp<int64_t>(line.cluster_begin, 0, length);
    // Clamped from `begin`, so a line cannot get a negative length or reach past the text.
    int64_t end = std::clamp<int64_t>(line.cluster_end, begin, length);
    ui_text(ui, font_index, color, text + begin, end - begin, pixel_size, options, location);
  }
  ui_parent_pop(ui);
  return b;
}
