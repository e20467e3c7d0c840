#include "lib/ui/text.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "lib/text/font.h"
#include "lib/ui/fonts.h"
#include "lib/ui/layout_internal.h"

struct UI_Run_Entry {
  uint64_t key;
  int32_t font_index;
  std::string text;
  std::vector<Shaped_Glyph> glyphs;
  int32_t newer, older;  // the use list; -1 at its ends
};

struct UI_Run_Cache {
  std::vector<UI_Run_Entry> entries;
  std::unordered_map<uint64_t, int32_t> by_key;
  int32_t newest = -1, oldest = -1;
};

namespace {

void _unlink(UI_Run_Cache* c, int32_t i) {
  UI_Run_Entry& e = c->entries[(size_t)i];
  if (e.newer >= 0) c->entries[(size_t)e.newer].older = e.older; else c->newest = e.older;
  if (e.older >= 0) c->entries[(size_t)e.older].newer = e.newer; else c->oldest = e.newer;
  e.newer = e.older = -1;
}

void _make_newest(UI_Run_Cache* c, int32_t i) {
  UI_Run_Entry& e = c->entries[(size_t)i];
  e.older = c->newest;
  e.newer = -1;
  if (c->newest >= 0) c->entries[(size_t)c->newest].newer = i;
  c->newest = i;
  if (c->oldest < 0) c->oldest = i;
}

bool _printable_ascii(const char* text, int64_t length) {
  for (int64_t i = 0; i < length; i++) {
    if ((uint8_t)text[i] < 32 || (uint8_t)text[i] > 126) return false;
  }
  return true;
}

int16_t _clamp16(int64_t v) { return (int16_t)(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v)); }

// Plain ASCII needs no shaper: the font's own glyphs, advances and kerning.
void _shape_ascii(const Font& font, int32_t font_index, const char* text, int64_t length,
                  std::vector<Shaped_Glyph>* out) {
  out->resize((size_t)length);
  int32_t previous = 0;
  for (int64_t i = 0; i < length; i++) {
    uint16_t g = font_glyph_index(&font, (uint8_t)text[i]);
    if (i > 0) {
      int32_t kern = stbtt_GetGlyphKernAdvance(&font.info, previous, g);
      (*out)[(size_t)i - 1].advance_x = _clamp16((*out)[(size_t)i - 1].advance_x + kern);
    }
    Shaped_Glyph& s = (*out)[(size_t)i];
    s = {};
    s.glyph_index = g;
    s.advance_x = _clamp16(font_glyph_advance(&font, g));
    s.font_index = (int16_t)font_index;
    s.cluster = (int32_t)i;
    previous = g;
  }
}

bool _shape_with_shaper(UI_Context* ui, int32_t font_index, const char* text, int64_t length,
                        std::vector<Shaped_Glyph>* out) {
  Text_State* state = ui->text_state;
  if (!state) return false;
  const UI_Font_Table* table = ui->fonts;
  std::vector<const Font*> chain = ui_font_chain(table, font_index);
  Font_Chain_Entry entries[TEXT_CHAIN_MAX];
  int32_t count = 0;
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
    out->assign(shaped.glyphs, shaped.glyphs + shaped.glyph_count);
    if (!shaper) {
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

}  // namespace

void ui_text_fini(UI_Context* ui) {
  delete ui->runs;
  ui->runs = nullptr;
}

bool ui_text_shape(UI_Context* ui, int32_t font_index, const char* text, int64_t length, UI_Shaped_Glyphs* out) {
  *out = {};
  const Font* font = _font(ui, font_index);
  if (!font || !text || length <= 0) return false;
  if (!ui->runs) {
    ui->runs = new UI_Run_Cache;
    ui->runs->entries.reserve(UI_RUN_CACHE_ENTRIES);
    ui->runs->by_key.reserve(2 * UI_RUN_CACHE_ENTRIES);
  }
  UI_Run_Cache* c = ui->runs;
  ui->profile_begin("text_shape", 10, UI_Source_Location::current());
  uint64_t key = ((uint64_t)(uint32_t)font_index << 32) | (uint32_t)ui_id_from_string(ui, text, length);
  int32_t slot = -1;
  if (auto it = c->by_key.find(key); it != c->by_key.end()) {
    slot = it->second;
    UI_Run_Entry& e = c->entries[(size_t)slot];
    if (e.font_index == font_index && e.text.size() == (size_t)length && e.text.compare(0, e.text.size(), text, (size_t)length) == 0) {
      _unlink(c, slot);
      _make_newest(c, slot);
      out->glyphs = e.glyphs.data();
      out->count = (int32_t)e.glyphs.size();
      ui->profile_end();
      return true;
    }
    // Another text with the same hash: the entry is shaped anew for this one.
    _unlink(c, slot);
  } else if ((int32_t)c->entries.size() < UI_RUN_CACHE_ENTRIES) {
    slot = (int32_t)c->entries.size();
    c->entries.emplace_back();
    c->by_key[key] = slot;
  } else {
    slot = c->oldest;
    _unlink(c, slot);
    c->by_key.erase(c->entries[(size_t)slot].key);
    c->by_key[key] = slot;
  }
  UI_Run_Entry& e = c->entries[(size_t)slot];
  e.key = key;
  e.font_index = font_index;
  e.text.assign(text, (size_t)length);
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
    e.key = 0;
    e.text.clear();
  }
  _make_newest(c, slot);
  ui->profile_end();
  if (!ok) return false;
  out->glyphs = e.glyphs.data();
  out->count = (int32_t)e.glyphs.size();
  return true;
}

void ui_text_width(UI_Context* ui, int32_t font_index, const char* text, int64_t length, float pixel_size,
                   float out[2]) {
  out[0] = out[1] = 0;
  const Font* font = _font(ui, font_index);
  UI_Shaped_Glyphs run;
  if (!font || !ui_text_shape(ui, font_index, text, length, &run)) return;
  float width = 0;
  for (int32_t i = 0; i < run.count; i++) {
    const Font* f = _font(ui, run.glyphs[i].font_index);
    if (f) width += (float)run.glyphs[i].advance_x * font_scale_for_pixel_height(f, pixel_size);
  }
  out[0] = width;
  out[1] = font_scale_for_pixel_height(font, pixel_size) * (float)(font->ascender - font->descender);
}

float ui_text_width_until(UI_Context* ui, int32_t font_index, const char* text, int64_t length, int64_t offset,
                          float pixel_size) {
  UI_Shaped_Glyphs run;
  if (offset > length || !_font(ui, font_index) || !ui_text_shape(ui, font_index, text, length, &run)) return 0;
  float width = 0;
  for (int32_t i = 0; i < run.count; i++) {
    const Font* f = _font(ui, run.glyphs[i].font_index);
    if (f && run.glyphs[i].cluster < offset) {
      width += (float)run.glyphs[i].advance_x * font_scale_for_pixel_height(f, pixel_size);
    }
  }
  return width;
}

int32_t ui_text_run_count(const UI_Context* ui) {
  if (!ui->runs) return 0;
  return (int32_t)ui->runs->by_key.size();
}
