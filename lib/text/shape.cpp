/*
 * Turns UTF-8 text into positioned glyphs grouped in runs, and marks where the text may break.
 * _shape first converts the text to UTF-16 for ICU, then walks its grapheme clusters, gathers
 * neighbours with the same face, bidi level and script into items, and has HarfBuzz shape each
 * item into one run. Offsets given out are mapped back to the caller's bytes. The HarfBuzz buffer,
 * ICU objects and scratch arena live in Text_State and are shared, so work on them sits between
 * text_scratch_enter and text_scratch_leave, which hold a recursive lock. text_init must have
 * succeeded before any shaping.
 */
#include "lib/text/shape.h"

#include <hb-icu.h>
#include <hb.h>
#include <pthread.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include <algorithm>

#include "lib/platform/futex.h"
#include "lib/platform/log.h"
#include "lib/text/sanitize.h"

namespace {

constexpr size_t SCRATCH_RESERVE = size_t(1) << 30;
constexpr size_t SCRATCH_COMMIT = size_t(1) << 20;

uint64_t _thread_id() { return (uint64_t)pthread_self(); }

// The text as the shaper reads it: valid UTF-8, its UTF-16 form for ICU, and
// the maps back to the caller's byte offsets.
struct Prepared_Text {
  const uint8_t* text;  // valid UTF-8
  int64_t length;
  const int32_t* input_offsets;  // per byte of `text` plus one; null when `text` is the caller's
  UChar* units;
  int32_t unit_count;
  int32_t* unit_to_byte;  // per unit plus one, into `text`
};

// Converts the text into scratch memory, so the caller must hold the lock and the result lasts
// until its scratch mark is restored. False when the scratch is full.
bool _prepare(Text_State* state, const uint8_t* text, int64_t length, Prepared_Text* out) {
  *out = {};
  out->text = text;
  out->length = length;
  if (!text_utf8_valid(text, length)) {
    Text_Sanitized clean;
    if (!text_sanitize_utf8(&state->scratch, text, length, state->logger, &clean)) return false;
    out->text = clean.text;
    out->length = clean.length;
    out->input_offsets = clean.offsets;
  }
  // One unit per byte is enough: a character of 1 to 3 bytes takes one unit, one of 4 bytes takes
  // two.
  out->units = arena_push_array<UChar>(&state->scratch, (size_t)out->length + 1);
  out->unit_to_byte = arena_push_array<int32_t>(&state->scratch, (size_t)out->length + 1);
  if (!out->units || !out->unit_to_byte) return false;
  int32_t units = 0;
  for (int64_t at = 0; at < out->length;) {
    uint32_t codepoint;
    int32_t width = text_utf8_decode(out->text, out->length, at, &codepoint);
    if (codepoint > 0xFFFF) {
      out->units[units] = U16_LEAD(codepoint);
      // Both halves of a surrogate pair map to the same byte: the bytes 61 F0 9F 98 80 give three
      // units with offsets 0 1 1, then the end offset 5.
      out->unit_to_byte[units++] = (int32_t)at;
      out->units[units] = U16_TRAIL(codepoint);
    } else {
      out->units[units] = (UChar)codepoint;
    }
    out->unit_to_byte[units++] = (int32_t)at;
    at += width;
  }
  out->unit_to_byte[units] = (int32_t)out->length;
  out->unit_count = units;
  return true;
}

// A code point of grapheme break class Other: between two of them there is
// always a cluster boundary, whatever came before.
bool _grapheme_plain(UChar32 c) {
  // Controls are not plain, since CR and LF must stay in one cluster.
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  return u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER;
}

// The cluster boundary after the one at `at` (< count). The break iterator,
// set to `units`, answers only where a neighbour is not plain: it costs more
// than all the rest of the shaping of ordinary text.
int32_t _grapheme_next(UBreakIterator* graphemes, const UChar* units, int32_t count, int32_t at) {
  // `at` must itself be a cluster boundary; the result lies beyond it, so loops that step with
  // this function end.
  int32_t next = at;
  UChar32 c;
  U16_NEXT(units, next, count, c);
  if (next >= count) return count;
  int32_t after = next;
  UChar32 d;
  U16_NEXT(units, after, count, d);
  if (_grapheme_plain(c) && _grapheme_plain(d)) return next;
  int32_t found = ubrk_following(graphemes, at);
  return found == UBRK_DONE ? count : found;
}

int32_t _input_offset(const Prepared_Text& p, int64_t at) {
  return p.input_offsets ? p.input_offsets[at] : (int32_t)at;
}

uint32_t _requested(Text_Direction direction) {
  return direction == text_direction_right_to_left ? text_run_direction_rtl : text_run_direction_ltr;
}

// Code points a face need not have for a cluster to be its own: joiners and
// variation selectors, which shaping consumes.
bool _ignorable(UChar32 c) {
  return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// A face serves a cluster only when it has every code point that is drawn, so a base and its marks
// are not split between faces.
bool _covers(const Font* font, const UChar* units, int32_t begin, int32_t end) {
  for (int32_t i = begin; i < end;) {
    UChar32 c;
    U16_NEXT(units, i, end, c);
    if (_ignorable(c)) continue;
    // Controls (line feeds, tabs) are laid out, not drawn: any face serves.
    if (c < 0x80 ? (c < 0x20 || c == 0x7F) : u_charType(c) == U_CONTROL_CHAR) continue;
    if (!font_has_codepoint(font, (uint32_t)c)) return false;
  }
  return true;
}

// The first code point with a script of its own decides; a cluster of common and inherited ones
// only, such as a digit, gives common.
UScriptCode _cluster_script(const UChar* units, int32_t begin, int32_t end) {
  for (int32_t i = begin; i < end;) {
    UChar32 c;
    U16_NEXT(units, i, end, c);
    if (c < 0x80) {  // ASCII letters are Latin, the rest common
      if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return USCRIPT_LATIN;
      continue;
    }
    UErrorCode error = U_ZERO_ERROR;
    UScriptCode script = uscript_getScript(c, &error);
    // Japanese mixes kana into Han text; one run for all of it shapes the
    // same with one call instead of one per change of script.
    if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_KATAKANA_OR_HIRAGANA) {
      script = USCRIPT_HAN;
    }
    if (U_SUCCESS(error) && script != USCRIPT_COMMON && script != USCRIPT_INHERITED) return script;
  }
  return USCRIPT_COMMON;
}

// The face slot of single code point clusters already looked up in this
// text: the same letters come back all through it, and a character map
// lookup through HarfBuzz costs far more than this.
struct Coverage_Memo {
  static constexpr int32_t SLOTS = 256;
  // -1 marks a free entry; `slot` means something only beside a matching code point.
  UChar32 codepoint[SLOTS];
  int32_t slot[SLOTS];
};

int32_t _face_slot(Coverage_Memo* memo, const Font_Chain_Entry* faces, int32_t face_count, const UChar* units,
                   int32_t begin, int32_t end) {
  // Only a cluster of one code point is memoised, since for a longer one the answer depends on all
  // its code points.
  UChar32 single = -1;
  if (end - begin == 1 && !U16_IS_SURROGATE(units[begin])) single = units[begin];
  if (end - begin == 2 && U16_IS_LEAD(units[begin]) && U16_IS_TRAIL(units[begin + 1])) {
    single = U16_GET_SUPPLEMENTARY(units[begin], units[begin + 1]);
  }
  // The top 8 bits of the product pick one of 256 entries; a code point landing on a taken entry
  // replaces it.
  uint32_t key = single >= 0 ? ((uint32_t)single * 0x9E3779B1u) >> 24 : 0;
  if (single >= 0 && memo->codepoint[key] == single) return memo->slot[key];
  int32_t slot = 0;
  while (slot < face_count && !_covers(faces[slot].font, units, begin, end)) slot++;
  if (slot == face_count) slot = 0;  // nobody has it: the primary face's .notdef
  if (single >= 0) {
    memo->codepoint[key] = single;
    memo->slot[key] = slot;
  }
  return slot;
}

// A stretch of text that becomes one run, as a half-open range of UTF-16 units; an odd level is
// right to left.
struct Item {
  int32_t unit_begin, unit_end;
  int32_t chain_slot;  // into the chain array
  UBiDiLevel level;
  UScriptCode script;
};

// Collects the runs and glyphs of one _shape call. The arrays are the caller's or scratch memory,
// and what exceeds their capacity is counted as dropped rather than written.
struct Shaper {
  Text_State* state;
  const Font_Chain_Entry* chain;
  int32_t chain_count;
  const Prepared_Text* text;
  Shaped_Glyph* glyphs;
  int32_t glyph_capacity, glyph_count;
  Shaped_Run* runs;
  int32_t run_capacity, run_count;
  int64_t dropped_glyphs, dropped_runs;
};

// Faces HarfBuzz cannot read: one glyph per code point, straight from the
// character map.
void _shape_direct(Shaper* s, const Font* font, int64_t begin, int64_t end, int16_t font_index) {
  for (int64_t at = begin; at < end;) {
    uint32_t codepoint;
    int32_t width = text_utf8_decode(s->text->text, s->text->length, at, &codepoint);
    // The walk goes on when the glyph array is full, so that the dropped count covers the whole
    // item.
    if (s->glyph_count == s->glyph_capacity) {
      s->dropped_glyphs++;
    } else {
      uint16_t glyph = font_glyph_index(font, codepoint);
      s->glyphs[s->glyph_count++] = {glyph,
                                     {0, 0},
                                     (int16_t)std::clamp(font_glyph_advance(font, glyph), -32768, 32767),
                                     font_index,
                                     _input_offset(*s->text, at)};
    }
    at += width;
  }
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536.
int16_t _i16(hb_position_t v) { return (int16_t)std::clamp<hb_position_t>(v, -32768, 32767); }

void _shape_item(Shaper* s, const Item& item) {
  const Prepared_Text& t = *s->text;
  int64_t begin = t.unit_to_byte[item.unit_begin], end = t.unit_to_byte[item.unit_end];
  const Font_Chain_Entry& face = s->chain[item.chain_slot];
  bool rtl = item.level & 1;
  // An item without room for its run is dropped whole, as glyphs outside any run could not be
  // reached.
  if (s->run_count == s->run_capacity) {
    s->dropped_runs++;
    return;
  }
  int32_t glyph_begin = s->glyph_count;
  if (!face.font->hb_font) {
    _shape_direct(s, face.font, begin, end, face.index);
  } else {
    hb_buffer_t* buffer = s->state->buffer;
    hb_buffer_clear_contents(buffer);
    // The whole text is passed with the item as a range, so HarfBuzz sees the neighbouring
    // characters, which matter to joining scripts, and its cluster values are byte offsets into
    // the whole text.
    hb_buffer_add_utf8(buffer, (const char*)t.text, (int)t.length, (unsigned)begin, (int)(end - begin));
    hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, hb_icu_script_to_script(item.script));
    hb_shape(face.font->hb_font, buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
    unsigned room = (unsigned)(s->glyph_capacity - s->glyph_count);
    // Keep the logical start of a run that does not fit; for right-to-left
    // runs that is the end of the shaper's order.
    unsigned first = 0, last = count;
    // With 10 glyphs and room for 4, left to right keeps 0 to 3 and right to left keeps 6 to 9.
    if (count > room) {
      s->dropped_glyphs += count - room;
      if (rtl) {
        first = count - room;
      } else {
        last = room;
      }
    }
    for (unsigned i = first; i < last; i++) {
      s->glyphs[s->glyph_count++] = {(uint16_t)std::min<hb_codepoint_t>(infos[i].codepoint, 0xFFFF),
                                     {_i16(positions[i].x_offset), _i16(positions[i].y_offset)},
                                     _i16(positions[i].x_advance),
                                     face.index,
                                     _input_offset(t, infos[i].cluster)};
    }
  }
  // The run names its face by the chain entry's own index, not by the slot, which shifts when
  // unusable faces are skipped.
  s->runs[s->run_count++] = {glyph_begin,
                             s->glyph_count,
                             _input_offset(t, begin),
                             _input_offset(t, end),
                             rtl ? (uint32_t)text_run_direction_rtl : (uint32_t)text_run_direction_ltr,
                             face.index};
}

}  // namespace

bool text_init(Text_State* state, const Logger* logger) {
  state->logger = logger;
  state->lock.word = 0;
  state->lock.owner = 0;
  state->lock.depth = 0;
  state->stamp = 0;
  state->shape_calls = 0;
  if (!arena_init(&state->scratch, SCRATCH_RESERVE, SCRATCH_COMMIT)) {
    if (logger) LOG_ERRORF(logger, "[text] cannot reserve the shaping scratch memory");
    return false;
  }
  state->buffer = hb_buffer_create();
  UErrorCode error = U_ZERO_ERROR;
  state->bidi = ubidi_open();
  state->graphemes = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &error);
  if (U_SUCCESS(error)) state->line_breaks = ubrk_open(UBRK_LINE, "", nullptr, 0, &error);
  // HarfBuzz never returns a null buffer, so its allocation is tested by asking. text_fini then
  // frees whatever was made.
  if (!hb_buffer_allocation_successful(state->buffer) || !state->bidi || U_FAILURE(error)) {
    if (logger) LOG_ERRORF(logger, "[text] cannot make the shaping context: %s", u_errorName(error));
    text_fini(state);
    return false;
  }
  return true;
}

void text_fini(Text_State* state) {
  if (state->buffer) hb_buffer_destroy(state->buffer);
  if (state->bidi) ubidi_close(state->bidi);
  if (state->graphemes) ubrk_close(state->graphemes);
  if (state->line_breaks) ubrk_close(state->line_breaks);
  state->buffer = nullptr;
  state->bidi = nullptr;
  state->graphemes = state->line_breaks = nullptr;
  if (state->scratch.base) arena_destroy(&state->scratch);
  state->scratch = {};
  for (Text_Shape_Cache_Entry& entry : state->cache) entry = {};
}

void text_set_stamp(Text_State* state, uint64_t stamp) { state->stamp.store(stamp, std::memory_order_relaxed); }

// The word is 0 when free, 1 when held and 2 when held with possible waiters. The owner may take
// the lock again, which only raises the depth; a relaxed read of the owner is enough because no
// other thread ever stores this thread's id.
void text_lock_take(Text_Lock* lock) {
  uint64_t self = _thread_id();
  if (lock->owner.load(std::memory_order_relaxed) == self) {
    lock->depth++;
    return;
  }
  // The uncontended case costs one exchange. Otherwise the word is set to 2, even on getting the
  // lock, since others may still be asleep and the release must then wake one.
  uint32_t expected = 0;
  if (!lock->word.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    while (lock->word.exchange(2, std::memory_order_acquire) != 0) futex_wait(&lock->word, 2, -1);
  }
  lock->owner.store(self, std::memory_order_relaxed);
  lock->depth = 1;
}

// Only the owner may call this, once for each take.
void text_lock_release(Text_Lock* lock) {
  if (--lock->depth > 0) return;
  // The owner is cleared before the word: afterwards another thread may hold the lock, and this
  // would erase its id.
  lock->owner.store(0, std::memory_order_relaxed);
  if (lock->word.exchange(0, std::memory_order_release) == 2) futex_wake(&lock->word, 1);
}

void text_lock(Text_State* state) { text_lock_take(&state->lock); }

void text_unlock(Text_State* state) { text_lock_release(&state->lock); }

// Scratch users nest: each gets the position to return to, and the lock stays held until the
// matching leave.
size_t text_scratch_enter(Text_State* state) {
  text_lock(state);
  return state->scratch.position;
}

// Frees everything pushed since the mark, so pointers into it must not outlive this call. The
// rewind comes before the unlock, or it could discard another thread's memory.
void text_scratch_leave(Text_State* state, size_t mark) {
  state->scratch.position = mark;
  // With the arena empty again, an earlier failure is forgotten; at a higher mark the flag is kept
  // for the enclosing user.
  if (mark == 0) state->scratch.out_of_memory = false;
  text_unlock(state);
}

namespace {

// Flags are indexed by the caller's bytes and added with or, so that one offset can hold both a
// grapheme and a line break.
void _mark_break(const Prepared_Text& p, int32_t unit, uint32_t flag, uint32_t* flags) {
  flags[_input_offset(p, p.unit_to_byte[unit])] |= flag;
}

// Line breaks from ICU, onto flags whose grapheme breaks are set.
void _line_breaks(Text_State* state, const Prepared_Text& p, uint32_t* flags) {
  UErrorCode error = U_ZERO_ERROR;
  ubrk_setText(state->line_breaks, p.units, p.unit_count, &error);
  for (int32_t at = ubrk_first(state->line_breaks); at != UBRK_DONE; at = ubrk_next(state->line_breaks)) {
    if (at == 0) continue;
    int32_t status = ubrk_getRuleStatus(state->line_breaks);
    bool hard = status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT;
    // The end of the text is a break only after a line feed or the like.
    if (at == p.unit_count && !hard) continue;
    _mark_break(p, at, hard ? text_break_line_hard : text_break_line_soft, flags);
  }
}

// Shaping, and with `break_flags` (length + 1 words, zeroed) the text's break
// flags from the same UTF-16 form and the same walk over its clusters. False
// when the flags were not made.
bool _shape(Text_State* state, const Font_Chain_Entry* chain, int32_t chain_count, const uint8_t* text, int64_t length,
            Text_Direction direction, Shape_Output* out, uint32_t* break_flags, uint32_t* resolved_out) {
  out->glyph_count = 0;
  out->run_count = 0;
  uint32_t resolved = _requested(direction);
  *resolved_out = resolved;
  chain_count = std::min(chain_count, TEXT_CHAIN_MAX);
  if (!chain || chain_count <= 0 || !text || length <= 0) return false;
  Font_Chain_Entry faces[TEXT_CHAIN_MAX];
  int32_t face_count = 0;
  for (int32_t i = 0; i < chain_count; i++) {
    if (chain[i].font && chain[i].font->data) faces[face_count++] = chain[i];
  }
  if (face_count == 0) return false;

  size_t mark = text_scratch_enter(state);
  state->shape_calls++;
  Prepared_Text prepared;
  if (!_prepare(state, text, length, &prepared) || prepared.unit_count == 0) {
    text_scratch_leave(state, mark);
    return false;
  }
  const UChar* units = prepared.units;
  int32_t unit_count = prepared.unit_count;
  UErrorCode error = U_ZERO_ERROR;
  // In the automatic case the first strongly directional character decides, and left to right
  // holds if there is none.
  UBiDiLevel paragraph = direction == text_direction_left_to_right   ? 0
                         : direction == text_direction_right_to_left ? 1
                                                                     : UBIDI_DEFAULT_LTR;
  // ICU keeps a pointer to the units and returns levels it owns, so both are good only until the
  // next text is set or the scratch is rewound.
  ubidi_setPara(state->bidi, units, unit_count, paragraph, nullptr, &error);
  const UBiDiLevel* levels = U_SUCCESS(error) ? ubidi_getLevels(state->bidi, &error) : nullptr;
  if (levels && U_SUCCESS(error)) {
    resolved = (ubidi_getParaLevel(state->bidi) & 1) ? text_run_direction_rtl : text_run_direction_ltr;
    *resolved_out = resolved;
  } else {
    levels = nullptr;
  }

  // A null `runs` asks for the glyphs alone in visual order: they are shaped into scratch memory
  // and copied over at the end.
  bool want_runs = out->runs != nullptr;
  Shaper s = {};
  s.state = state;
  s.chain = faces;
  s.chain_count = face_count;
  s.text = &prepared;
  s.glyphs = want_runs ? out->glyphs : arena_push_array<Shaped_Glyph>(&state->scratch, (size_t)out->glyph_capacity);
  s.glyph_capacity = out->glyph_capacity;
  s.run_capacity = want_runs ? std::min(out->run_capacity, TEXT_RUNS_MAX) : TEXT_RUNS_MAX;
  s.runs = want_runs ? out->runs : arena_push_array<Shaped_Run>(&state->scratch, (size_t)s.run_capacity);
  if (!s.glyphs || !s.runs) {
    text_scratch_leave(state, mark);
    return false;
  }

  // Items: maximal stretches of grapheme clusters with one bidi level, one
  // script and one face. Common and inherited characters join the script
  // around them.
  ubrk_setText(state->graphemes, units, unit_count, &error);
  Coverage_Memo memo;
  std::fill(memo.codepoint, memo.codepoint + Coverage_Memo::SLOTS, -1);
  Item item = {0, 0, -1, 0, USCRIPT_COMMON};
  for (int32_t begin = 0, end; begin < unit_count; begin = end) {
    end = _grapheme_next(state->graphemes, units, unit_count, begin);
    if (break_flags && begin > 0) _mark_break(prepared, begin, text_break_grapheme, break_flags);
    int32_t slot = _face_slot(&memo, faces, face_count, units, begin, end);
    UBiDiLevel level = levels ? levels[begin] : (resolved == text_run_direction_rtl ? 1 : 0);
    UScriptCode script = _cluster_script(units, begin, end);
    // Only two different real scripts split an item: in a Latin "a, " followed by a Cyrillic
    // letter, the comma and space stay with the "a".
    bool script_changes = script != USCRIPT_COMMON && item.script != USCRIPT_COMMON && script != item.script;
    if (item.chain_slot >= 0 && (slot != item.chain_slot || level != item.level || script_changes)) {
      _shape_item(&s, item);
      item = {begin, begin, slot, level, USCRIPT_COMMON};
    }
    if (item.chain_slot < 0) item = {begin, begin, slot, level, USCRIPT_COMMON};
    // An item opened by common characters takes the first real script it meets, so "(a" is Latin
    // throughout.
    if (item.script == USCRIPT_COMMON) item.script = script;
    item.unit_end = end;
  }
  // Items are shaped when the next one begins, so the last is still waiting here.
  if (item.chain_slot >= 0) _shape_item(&s, item);
  if (break_flags) _line_breaks(state, prepared, break_flags);

  if (s.dropped_glyphs || s.dropped_runs) {
    if (state->logger) {
      LOG_WARNF(state->logger, "[text] shaping dropped %lld glyphs and %lld runs beyond the limits of %d and %d",
                (long long)s.dropped_glyphs, (long long)s.dropped_runs, s.glyph_capacity, s.run_capacity);
    }
  }

  if (want_runs) {
    out->glyph_count = s.glyph_count;
    out->run_count = s.run_count;
  } else {
    int32_t* order = arena_push_array<int32_t>(&state->scratch, (size_t)std::max(s.run_count, 1));
    if (order) {
      text_runs_visual_order(s.runs, s.run_count, resolved, order);
      int32_t count = 0;
      for (int32_t i = 0; i < s.run_count; i++) {
        const Shaped_Run& run = s.runs[order[i]];
        // Runs change places but the glyphs within each keep their order, as HarfBuzz already
        // gives right-to-left text in visual order.
        for (int32_t g = run.glyph_begin; g < run.glyph_end; g++) out->glyphs[count++] = s.glyphs[g];
      }
      out->glyph_count = count;
    }
  }
  text_scratch_leave(state, mark);
  return break_flags != nullptr;
}

}  // namespace

uint32_t shape_text(Text_State* state, const Font_Chain_Entry* chain, int32_t chain_count, const uint8_t* text,
                    int64_t length, Text_Direction direction, Shape_Output* out) {
  uint32_t resolved;
  _shape(state, chain, chain_count, text, length, direction, out, nullptr, &resolved);
  return resolved;
}

uint32_t shape_text_and_breaks(Text_State* state, const Font_Chain_Entry* chain, int32_t chain_count,
                               const uint8_t* text, int64_t length, Text_Direction direction, Shape_Output* out,
                               uint32_t* flags) {
  uint32_t resolved;
  if (length >= 0) std::fill(flags, flags + length + 1, 0u);
  // Shaping can fail, for instance with no usable face, and the text still needs its breaks, so
  // they are then made from the text alone.
  if (!_shape(state, chain, chain_count, text, length, direction, out, flags, &resolved)) {
    text_break_flags(state, text, length, resolved, flags);
  }
  return resolved;
}


uint32_t shape_run(Text_State* state, const Font* font, const uint8_t* text, int64_t length, Text_Direction direction,
                   Shape_Output* out) {
  out->glyph_count = 0;
  out->run_count = 0;
  if (!font) return _requested(direction);
  Font_Chain_Entry entry = {font, 0};
  return shape_text(state, &entry, 1, text, length, direction, out);
}

void text_break_flags(Text_State* state, const uint8_t* text, int64_t length, uint32_t direction, uint32_t* flags) {
  (void)direction;  // line breaks do not depend on it
  std::fill(flags, flags + length + 1, 0u);
  if (!text || length <= 0) return;
  size_t mark = text_scratch_enter(state);
  Prepared_Text p;
  if (!_prepare(state, text, length, &p)) {
    text_scratch_leave(state, mark);
    return;
  }
  UErrorCode error = U_ZERO_ERROR;
  ubrk_setText(state->graphemes, p.units, p.unit_count, &error);
  // Starting from the first boundary after 0 and stopping before the end leaves both ends without
  // a grapheme flag, as in _shape.
  for (int32_t at = _grapheme_next(state->graphemes, p.units, p.unit_count, 0); at < p.unit_count;
       at = _grapheme_next(state->graphemes, p.units, p.unit_count, at)) {
    _mark_break(p, at, text_break_grapheme, flags);
  }
  _line_breaks(state, p, flags);
  text_scratch_leave(state, mark);
}

void text_runs_visual_order(const Shaped_Run* runs, int32_t count, uint32_t paragraph_direction, int32_t* order) {
  bool rtl_paragraph = paragraph_direction == text_run_direction_rtl;
  int32_t out = 0;
  // Left to right: stretches of right-to-left runs are reversed in place, so for directions L R R
  // L the order is 0 2 1 3.
  if (!rtl_paragraph) {
    for (int32_t i = 0; i < count;) {
      int32_t j = i;
      if (runs[i].direction == text_run_direction_rtl) {
        while (j < count && runs[j].direction == text_run_direction_rtl) j++;
        for (int32_t k = j - 1; k >= i; k--) order[out++] = k;
      } else {
        order[out++] = j++;
      }
      i = j;
    }
    return;
  }
  // Right to left: runs are taken from the last to the first, but a stretch of left-to-right ones
  // keeps its logical order, so R L L R gives 3 1 2 0.
  for (int32_t i = count - 1; i >= 0;) {
    int32_t j = i;
    if (runs[i].direction != text_run_direction_rtl) {
      while (j >= 0 && runs[j].direction != text_run_direction_rtl) j--;
      for (int32_t k = j + 1; k <= i; k++) order[out++] = k;
    } else {
      order[out++] = j--;
    }
    i = j;
  }
}

// Faces are told apart by the address and size of their bytes and their collection index, not by
// contents, so other bytes at a reused address can hash the same. The order of the faces counts.
uint64_t text_font_chain_hash(const Font* const* chain, int32_t count) {
  uint64_t h = 14695981039346656037ull;
  const uint64_t prime = 1099511628211ull;
  for (int32_t i = 0; i < count; i++) {
    const Font* font = chain[i];
    // Empty places are skipped, so a chain with gaps hashes like the same faces without them.
    if (!font) continue;
    h = (h ^ (uint64_t)(uintptr_t)font->data) * prime;
    h = (h ^ (uint64_t)font->data_size) * prime;
    h = (h ^ (uint64_t)(uint32_t)font->collection_index) * prime;
  }
  return h;
}
