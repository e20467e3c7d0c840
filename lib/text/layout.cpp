/*
 * Turns a text into placed lines of glyphs. The whole text is shaped once, through a cache in
 * Text_State; the glyphs are then walked in logical order to find line ends, the shaped runs are
 * cut at those ends, the pieces are put in visual order line by line, and the lines are aligned.
 * Size, spacing and box are not part of the cache key, so changing them needs no new shaping. The
 * lock is held from the cache look-up to the last copy, because the entry and the scratch arrays
 * belong to the shared state.
 */
#include "lib/text/layout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/hash/hash.h"
#include "lib/platform/log.h"

namespace {

// A glyph in reading order, used to find line ends. Because x runs on through the whole text, the
// width of a stretch is one subtraction.
struct Logical_Glyph {
  Shaped_Glyph glyph;
  float advance;
  float x;  // from the start of the text
};

// Both ranges are half-open. Line-ending bytes have no logical glyph but do lie in the cluster
// range, and it is the cluster range that later cuts the runs.
struct Logical_Line {
  int32_t glyph_begin, glyph_end;  // logical glyphs
  int32_t cluster_begin, cluster_end;
  bool paragraph_end;
};

// Testing single bytes works in UTF-8, since the bytes of a multi-byte character are all 0x80 or
// above.
bool _whitespace(uint8_t b) { return b == 9 || b == 10 || b == 13 || b == 32; }

// Part of the cache key: the same text can resolve differently under another requested direction.
uint32_t _direction_code(Text_Direction direction) {
  return direction == text_direction_left_to_right ? 1 : direction == text_direction_right_to_left ? 2 : 0;
}

// The cache entry of the text, shaped and analysed on a miss. Under the lock.
Text_Shape_Cache_Entry* _shaping(Text_State* state, const Font* const* chain, int32_t chain_count, const uint8_t* text,
                                 int64_t length, Text_Direction direction) {
  // CRC-32 runs several bytes a cycle where FNV takes one; a hit compares
  // the bytes, so the narrower hash costs nothing but a rare compare.
  uint64_t text_hash = hash_crc32(text, (size_t)length);
  uint64_t chain_hash = text_font_chain_hash(chain, std::min(chain_count, TEXT_CHAIN_MAX));
  uint32_t code = _direction_code(direction);
  uint64_t stamp = state->stamp.load(std::memory_order_relaxed);
  uint64_t start = ((uint64_t)length ^ text_hash ^ chain_hash * 21) % TEXT_SHAPE_CACHE_ENTRIES;
  Text_Shape_Cache_Entry* free_entry = nullptr;
  // The probe visits all slots instead of stopping at the first free one, because
  // layout_forget_chain can empty a slot in the middle of a probe sequence and the wanted entry
  // may lie beyond it.
  for (int32_t probe = 0; probe < TEXT_SHAPE_CACHE_ENTRIES; probe++) {
    Text_Shape_Cache_Entry* entry = &state->cache[(start + probe) % TEXT_SHAPE_CACHE_ENTRIES];
    if (!entry->occupied) {
      if (!free_entry) free_entry = entry;
      continue;
    }
    if (entry->text_hash == text_hash && entry->length == length && entry->chain_hash == chain_hash &&
        entry->direction_code == code &&
        (length == 0 || std::memcmp(entry->text.data(), text, (size_t)length) == 0)) {
      entry->stamp = stamp;
      return entry;
    }
  }
  // With no free slot, the entry with the oldest stamp is overwritten; hits renew the stamp, so
  // this is the one unused for longest.
  Text_Shape_Cache_Entry* entry = free_entry;
  if (!entry) {
    entry = &state->cache[0];
    for (Text_Shape_Cache_Entry& candidate : state->cache) {
      if (candidate.stamp < entry->stamp) entry = &candidate;
    }
  }
  entry->occupied = true;
  entry->text_hash = text_hash;
  entry->chain_hash = chain_hash;
  entry->length = length;
  entry->direction_code = code;
  entry->stamp = stamp;
  entry->text.assign(text, text + length);

  Font_Chain_Entry faces[TEXT_CHAIN_MAX];
  int32_t face_count = 0;
  for (int32_t i = 0; i < chain_count && i < TEXT_CHAIN_MAX; i++) {
    // Null fonts are dropped, but the position in the chain goes along with the font, since
    // glyph_advance looks up scales by chain position.
    if (chain[i]) faces[face_count++] = {chain[i], (int16_t)i};
  }
  size_t mark = text_scratch_enter(state);
  Shape_Output out = {};
  out.glyphs = arena_push_array<Shaped_Glyph>(&state->scratch, TEXT_GLYPHS_MAX);
  out.glyph_capacity = out.glyphs ? TEXT_GLYPHS_MAX : 0;
  out.runs = arena_push_array<Shaped_Run>(&state->scratch, TEXT_RUNS_MAX);
  out.run_capacity = out.runs ? TEXT_RUNS_MAX : 0;
  entry->resolved_direction = text_run_direction_ltr;
  // One flag more than there are bytes: index length stands for the position after the last byte.
  entry->break_flags.resize((size_t)length + 1);
  if (out.glyphs && out.runs) {
    entry->resolved_direction =
        shape_text_and_breaks(state, faces, face_count, text, length, direction, &out, entry->break_flags.data());
  } else {
    text_break_flags(state, text, length, entry->resolved_direction, entry->break_flags.data());
  }
  // The shaper wrote into scratch memory, so the results are copied into the entry before the
  // scratch is given back.
  entry->glyphs.assign(out.glyphs, out.glyphs + out.glyph_count);
  entry->runs.assign(out.runs, out.runs + out.run_count);
  text_scratch_leave(state, mark);
  return entry;
}

// Collects lines up to a fixed capacity. When full, add stores nothing and returns false, which
// ends the breaking; layout_text later fills layout->lines without a check of its own and relies
// on this cap.
struct Line_Builder {
  Logical_Line* lines;
  int32_t count;
  int32_t capacity;
  bool add(int32_t glyph_begin, int32_t glyph_end, int32_t cluster_begin, int32_t cluster_end, bool paragraph_end) {
    if (count == capacity) return false;
    lines[count++] = {glyph_begin, glyph_end, cluster_begin, cluster_end, paragraph_end};
    return true;
  }
};

// The glyph range [first, last) of a run, in the shaper's order, whose
// clusters lie in [begin, end). Clusters rise along a left-to-right run and
// fall along a right-to-left one.
void _run_piece(const Shaped_Glyph* glyphs, const Shaped_Run& run, int32_t begin, int32_t end, int32_t* first,
                int32_t* last) {
  const Shaped_Glyph* a = glyphs + run.glyph_begin;
  const Shaped_Glyph* b = glyphs + run.glyph_end;
  if (run.direction == text_run_direction_rtl) {
    // Two binary searches, valid because clusters fall along the run. For clusters 8 6 4 2 0 at
    // glyphs 0 to 4 and the range [2, 6), the first stops at glyph 2 and the second at glyph 4,
    // giving the glyphs with clusters 4 and 2.
    const Shaped_Glyph* lo = std::partition_point(a, b, [&](const Shaped_Glyph& g) { return g.cluster >= end; });
    const Shaped_Glyph* hi = std::partition_point(lo, b, [&](const Shaped_Glyph& g) { return g.cluster >= begin; });
    *first = (int32_t)(lo - glyphs);
    *last = (int32_t)(hi - glyphs);
  } else {
    const Shaped_Glyph* lo = std::partition_point(a, b, [&](const Shaped_Glyph& g) { return g.cluster < begin; });
    const Shaped_Glyph* hi = std::partition_point(lo, b, [&](const Shaped_Glyph& g) { return g.cluster < end; });
    *first = (int32_t)(lo - glyphs);
    *last = (int32_t)(hi - glyphs);
  }
}

}  // namespace

// The memory is zeroed without a constructor and freed without a destructor, so Layout has to
// remain plain data. Null when the allocation fails.
Layout* layout_create() { return (Layout*)std::calloc(1, sizeof(Layout)); }

void layout_destroy(Layout* layout) { std::free(layout); }

void layout_text(Text_State* state, Layout* layout, const Font* const* chain, int32_t chain_count, const uint8_t* text,
                 int64_t length, const Layout_Params* params) {
  // Cleared before the first check, so an early return leaves an empty layout and not the previous
  // text's lines.
  layout->size[0] = layout->size[1] = 0;
  layout->baseline_advance = 0;
  layout->resolved_direction = text_run_direction_ltr;
  layout->glyph_count = layout->line_count = layout->visual_run_count = layout->break_flag_count = 0;
  // Written as a negated comparison so that a NaN pixel size is refused too.
  if (!chain || chain_count < 1 || !chain[0] || !params || !(params->pixel_size >= 1)) return;
  if (!text) length = 0;
  if (length > LAYOUT_TEXT_MAX) {
    // text[cut] is the first byte dropped. If it continues a character, the cut moves back to that
    // character's lead byte, so a three-byte character starting one byte before the limit is
    // dropped whole.
    int64_t cut = LAYOUT_TEXT_MAX;
    while (cut > 0 && (text[cut] & 0xC0) == 0x80) cut--;
    if (state->logger) {
      LOG_WARNF(state->logger, "[text] layout dropped %lld bytes past offset %lld of %lld", (long long)(length - cut),
                (long long)cut, (long long)length);
    }
    length = cut;
  }
  const Font* primary = chain[0];
  chain_count = std::min(chain_count, TEXT_CHAIN_MAX);
  float scales[TEXT_CHAIN_MAX];
  for (int32_t i = 0; i < chain_count; i++) {
    scales[i] = chain[i] ? font_scale_for_pixel_height(chain[i], params->pixel_size) : 0.0f;
  }
  float scale = scales[0];
  float spacing = params->line_spacing > 0 ? params->line_spacing : 1.0f;
  // Line distance comes from the primary font alone, so fallback glyphs do not spread the lines. A
  // scale of 0.01, a height of 1200 and a spacing of 1.5 give 18.
  layout->baseline_advance = spacing * scale * (float)primary->height;

  // The pointers into the entry taken below hold until the unlock; after it, another layout may
  // reuse the slot.
  text_lock(state);
  Text_Shape_Cache_Entry* entry = _shaping(state, chain, chain_count, text, length, params->direction);
  size_t mark = text_scratch_enter(state);
  uint32_t paragraph_direction = entry->resolved_direction;
  bool rtl = paragraph_direction == text_run_direction_rtl;
  const uint32_t* flags = entry->break_flags.data();
  const Shaped_Glyph* glyphs = entry->glyphs.data();
  const Shaped_Run* runs = entry->runs.data();
  int32_t run_count = (int32_t)entry->runs.size();

  auto glyph_advance = [&](const Shaped_Glyph& g) {
    float face_scale = g.font_index >= 0 && g.font_index < chain_count ? scales[g.font_index] : scale;
    // Character spacing is added per glyph, so a ligature gets it once.
    float advance = face_scale * (float)g.advance_x + params->character_spacing;
    uint8_t b = g.cluster < length ? text[g.cluster] : 0;
    if (b == 32 || b == 9) advance += params->word_spacing;
    return advance;
  };
  // Line endings take no room and are not drawn. The breaking pass and the placing pass both use
  // this test, so they agree on widths.
  auto skipped = [&](const Shaped_Glyph& g) {
    return g.cluster < length && (text[g.cluster] == 10 || text[g.cluster] == 13);
  };

  // Glyphs in logical order with their advances and running x.
  Logical_Glyph* logical = arena_push_array<Logical_Glyph>(&state->scratch, entry->glyphs.size() + 1);
  Line_Builder lines = {arena_push_array<Logical_Line>(&state->scratch, LAYOUT_LINES_MAX), 0, LAYOUT_LINES_MAX};
  int32_t* order = arena_push_array<int32_t>(&state->scratch, (size_t)run_count + 1);
  if (!logical || !lines.lines || !order) {
    text_scratch_leave(state, mark);
    text_unlock(state);
    return;
  }
  int32_t count = 0;
  float x = 0;
  for (int32_t r = 0; r < run_count; r++) {
    const Shaped_Run& run = runs[r];
    bool reversed = run.direction == text_run_direction_rtl;
    for (int32_t k = 0; k < run.glyph_end - run.glyph_begin; k++) {
      // Right-to-left runs are walked backwards so that clusters rise: a run over glyphs [5, 8)
      // gives 7, 6, 5.
      const Shaped_Glyph& g = glyphs[reversed ? run.glyph_end - 1 - k : run.glyph_begin + k];
      if (skipped(g)) continue;
      float advance = glyph_advance(g);
      logical[count++] = {g, advance, x};
      x += advance;
    }
  }
  // Clamped to length, the last valid index of the break flags.
  auto cluster_of = [&](int32_t m) { return (int32_t)std::min<int64_t>(logical[m].glyph.cluster, length); };
  // Width from glyph p through glyph m, both included. Advances of 10, 12 and 8 give x of 0, 10
  // and 22, so width_of(1, 2) is 22 + 8 - 10 = 20.
  auto width_of = [&](int32_t p, int32_t m) { return logical[m].x + logical[m].advance - logical[p].x; };

  // Line breaking.
  int32_t p = 0, soft = -1, line_start = 0;
  bool full = false;
  for (int32_t m = 0; m < count && !full; m++) {
    int32_t c = cluster_of(m);
    if ((flags[c] & text_break_line_hard) && c > line_start) {
      bool first = true;
      // Blank lines have no glyphs, so they are found by walking the flags up to this glyph. For
      // "a\n\nb" with hard flags at 2 and 3, reaching b adds [0, 2) with the glyph of a, then the
      // empty line [2, 3).
      for (int32_t b = line_start + 1; b <= c && !full; b++) {
        if (!(flags[b] & text_break_line_hard)) continue;
        full = !lines.add(first ? p : m, m, line_start, b, true);
        first = false;
        line_start = b;
      }
      line_start = c;
      p = m;
      soft = -1;
      continue;
    }
    // No break is made before a line's first glyph, so a glyph wider than the box still gets
    // placed.
    if (m == p) continue;
    if (flags[c] & text_break_line_soft) soft = m;
    // Spaces hang past the box: a line is measured without its trailing ones.
    uint8_t byte = c < length ? text[c] : 0;
    if (byte == 32 || byte == 9) continue;
    // With advances of 10 and a box of 35, "ab cd" overflows at c, where the width is 40. A soft
    // flag there ends the line before c, and the next line starts with it.
    if (params->box_width > 0 && width_of(p, m) > params->box_width) {
      int32_t j = soft > p ? soft : m;
      // Without a soft break the line is cut before this glyph, moved back to the start of its
      // cluster so that a base and its marks stay together. If the cluster fills the whole line, j
      // reaches p and the line runs over.
      if (soft <= p) {
        while (j > p && cluster_of(j - 1) == cluster_of(m)) j--;
      }
      if (j > p) {
        full = !lines.add(p, j, line_start, cluster_of(j), false);
        line_start = cluster_of(j);
        p = j;
        soft = -1;
      }
    }
  }
  if (!full) {
    // Line endings after the last glyph are handled here. For "a\n" with a hard flag at 2 this
    // adds [0, 2), and the add after the loop makes the empty line [2, 2). Empty text gets one
    // empty line the same way.
    for (int64_t b = line_start + 1; b <= length && !full; b++) {
      if (!(flags[b] & text_break_line_hard)) continue;
      full = !lines.add(p, count, line_start, (int32_t)b, true);
      p = count;
      line_start = (int32_t)b;
    }
    if (!full) lines.add(p, count, line_start, (int32_t)length, true);
  }

  // Lines: each run's piece inside the line, in visual order.
  Shaped_Run* pieces = arena_push_array<Shaped_Run>(&state->scratch, (size_t)run_count + 1);
  if (!pieces) {
    text_scratch_leave(state, mark);
    text_unlock(state);
    return;
  }
  float ascent = scale * (float)primary->ascender, descent = scale * (float)primary->descender;
  float widest = 0;
  for (int32_t l = 0; l < lines.count; l++) {
    const Logical_Line& logical_line = lines.lines[l];
    Layout_Line& line = layout->lines[layout->line_count++];
    line = {};
    line.cluster_begin = logical_line.cluster_begin;
    line.cluster_end = logical_line.cluster_end;
    line.is_paragraph_end = logical_line.paragraph_end;
    line.ascent = ascent;
    line.descent = descent;
    line.direction = paragraph_direction;
    line.glyph_begin = layout->glyph_count;
    line.visual_run_begin = layout->visual_run_count;
    int32_t piece_count = 0;
    for (int32_t r = 0; r < run_count; r++) {
      const Shaped_Run& run = runs[r];
      if (run.cluster_begin >= line.cluster_end || run.cluster_end <= line.cluster_begin) continue;
      int32_t first, last;
      _run_piece(glyphs, run, line.cluster_begin, line.cluster_end, &first, &last);
      if (first == last) continue;
      // A copy is clipped to the line, because the run itself belongs to the cache entry and
      // serves later layouts.
      Shaped_Run piece = run;
      piece.glyph_begin = first;
      piece.glyph_end = last;
      piece.cluster_begin = std::max(run.cluster_begin, line.cluster_begin);
      piece.cluster_end = std::min(run.cluster_end, line.cluster_end);
      pieces[piece_count++] = piece;
    }
    // Visual order depends on where lines end, so it is worked out per line, after breaking.
    text_runs_visual_order(pieces, piece_count, paragraph_direction, order);
    // Trailing whitespace is placed but left out of the natural width, so it does not shift
    // centred or end-aligned text.
    int64_t trailing = line.cluster_end;
    while (trailing > line.cluster_begin && _whitespace(text[trailing - 1])) trailing--;
    float natural = 0;
    for (int32_t i = 0; i < piece_count && layout->visual_run_count < LAYOUT_RUNS_MAX; i++) {
      Shaped_Run visual = pieces[order[i]];
      int32_t begin = layout->glyph_count;
      for (int32_t g = visual.glyph_begin; g < visual.glyph_end && layout->glyph_count < LAYOUT_GLYPHS_MAX; g++) {
        if (skipped(glyphs[g])) continue;
        float advance = glyph_advance(glyphs[g]);
        layout->glyphs[layout->glyph_count++] = {glyphs[g], advance};
        if (glyphs[g].cluster < trailing) natural += advance;
      }
      // The piece's range pointed into the cached glyphs; from here it points into layout->glyphs,
      // where skipped line endings are gone.
      visual.glyph_begin = begin;
      visual.glyph_end = layout->glyph_count;
      layout->visual_runs[layout->visual_run_count++] = visual;
    }
    line.glyph_end = layout->glyph_count;
    line.visual_run_end = layout->visual_run_count;
    line.natural_width = natural;
    widest = std::max(widest, natural);
  }

  // Alignment.
  float width = params->box_width > 0 ? params->box_width : widest;
  for (int32_t l = 0; l < layout->line_count; l++) {
    Layout_Line& line = layout->lines[l];
    // Negative when a line is wider than the box: a line of 120 in a box of 100, centred, starts
    // at -10 and sticks out on both sides.
    float slack = width - line.natural_width;
    float start = rtl ? slack : 0;
    switch (params->align) {
      case text_align_start:
        line.origin_x = start;
        break;
      case text_align_center:
        line.origin_x = slack / 2;
        break;
      case text_align_end:
        line.origin_x = rtl ? 0 : slack;
        break;
      case text_align_justify: {
        line.origin_x = start;
        // The last line of a paragraph, an unboxed text and a line with no room to spare keep
        // their start alignment.
        if (line.is_paragraph_end || params->box_width <= 0 || slack <= 0) break;
        int64_t trailing = line.cluster_end;
        while (trailing > line.cluster_begin && _whitespace(text[trailing - 1])) trailing--;
        auto stretchable = [&](const Placed_Glyph& g) {
          return g.glyph.cluster < trailing && (text[g.glyph.cluster] == 32 || text[g.glyph.cluster] == 9);
        };
        int32_t spaces = 0;
        for (int32_t g = line.glyph_begin; g < line.glyph_end; g++) spaces += stretchable(layout->glyphs[g]);
        if (spaces == 0) break;
        for (int32_t g = line.glyph_begin; g < line.glyph_end; g++) {
          // The slack is shared equally: a box of 100, a line of 88 and 3 inner spaces add 4 to
          // each space.
          if (stretchable(layout->glyphs[g])) layout->glyphs[g].advance += slack / (float)spaces;
        }
        line.natural_width = width;
        line.origin_x = 0;
        break;
      }
    }
    line.baseline_y = ascent + (float)l * layout->baseline_advance;
  }
  float content_height = ascent - descent + (float)std::max(layout->line_count - 1, 0) * layout->baseline_advance;
  layout->size[0] = width;
  layout->size[1] = content_height;
  if (params->box_mode == text_box_width_and_height && params->box_height > 0) {
    // Negative when the content is taller than the box; end alignment then moves the first lines
    // above its top.
    float shift = params->box_height - content_height;
    if (params->vertical_align == text_vertical_align_end) {
      for (int32_t l = 0; l < layout->line_count; l++) layout->lines[l].baseline_y += shift;
    } else if (params->vertical_align == text_vertical_align_center) {
      for (int32_t l = 0; l < layout->line_count; l++) layout->lines[l].baseline_y += shift / 2;
    }
    layout->size[1] = params->box_height;
  }
  layout->resolved_direction = paragraph_direction;
  layout->break_flag_count = (int32_t)std::min<int64_t>(length + 1, LAYOUT_BREAK_FLAGS_MAX);
  // Copied before the unlock, since flags points into the cache entry.
  std::memcpy(layout->break_flags, flags, sizeof(uint32_t) * (size_t)layout->break_flag_count);
  text_scratch_leave(state, mark);
  text_unlock(state);
}

// Frees the entries shaped with one font chain. The hash has to come from text_font_chain_hash, as
// in _shaping, or nothing matches.
void layout_forget_chain(Text_State* state, uint64_t chain_hash) {
  text_lock(state);
  for (Text_Shape_Cache_Entry& entry : state->cache) {
    if (entry.occupied && entry.chain_hash == chain_hash) entry.occupied = false;
  }
  text_unlock(state);
}
