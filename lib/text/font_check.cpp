// stb_truetype is compiled here, next to the checks that guard it, so the
// CFF check can read dictionaries with stb_truetype's own readers and get
// exactly the values its set-up will act on.
#include "lib/text/font_check.h"

#include <cstring>
#include <vector>

// Every assertion of stb_truetype is about data from the file; with the
// checks below its reads stay inside the file, so a failed one only means a
// malformed glyph draws wrong.
#define STBTT_assert(x) ((void)0)
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace {

// Composite glyphs deeper than this, or expanding to more outline points,
// are refused: stb_truetype recurses per level and copies every point.
constexpr int COMPOSITE_DEPTH_MAX = 16;
constexpr uint64_t GLYPH_POINTS_MAX = uint64_t(1) << 20;

// Font files store numbers with the high byte first. Neither reader checks bounds, so the caller
// makes sure the bytes exist.
uint16_t _u16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t _u32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// Subtracts rather than adds, so large offsets and lengths from the file cannot overflow. For size
// 100 and offset 90, length 10 passes and 11 does not; an empty range at the very end passes.
bool _inside(uint64_t size, uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; }

// The first directory record with the tag, as stb_truetype looks tables up.
bool _find_table(const uint8_t* data, uint32_t face_offset, const char* tag, uint32_t* offset, uint32_t* length) {
  // The caller has already checked that the 12-byte header and its 16-byte records lie inside the
  // file.
  uint16_t count = _u16(data + face_offset + 4);
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* record = data + face_offset + 12 + 16 * i;
    if (std::memcmp(record, tag, 4) != 0) continue;
    *offset = _u32(record + 8);
    *length = _u32(record + 12);
    return true;
  }
  return false;
}

// The components of glyph g are `components` from component_begin[g] up to component_begin[g + 1].
// If glyph 0 has none and glyph 1 has two, the entries are 0, 0, 2. _check_glyph fills points and
// components in glyph order; _expand then works on state and total.
struct Glyph_Walk {
  std::vector<uint32_t> component_begin;  // per glyph, into `components`; one more entry at the end
  std::vector<uint16_t> components;
  std::vector<uint64_t> points;  // outline points of the glyph itself (simple glyphs)
  std::vector<uint8_t> state;    // 0 not seen, 1 on the current path, 2 done
  std::vector<uint64_t> total;   // points after expanding components
};

// One TrueType glyph's bytes [p, q), read exactly as stb_truetype decodes it.
const char* _check_glyph(const uint8_t* data, uint64_t p, uint64_t q, Glyph_Walk* walk, std::vector<uint8_t>* flags) {
  // The header is the contour count and four box values, two bytes each. Empty glyphs do not get
  // here.
  if (q - p < 10) return "a glyph is shorter than its header";
  int16_t contours = (int16_t)_u16(data + p);
  if (contours > 0) {
    uint64_t at = p + 10;
    // Two bytes for each contour's end and two more for the length of the instructions.
    if (at + 2 * (uint64_t)contours + 2 > q) return "a glyph's contour ends lie past the glyph";
    int32_t previous = -1;
    for (int32_t c = 0; c < contours; c++) {
      int32_t end = _u16(data + at + 2 * c);
      // Ends that strictly increase make the last one the largest, so the point count below covers
      // every contour.
      if (end <= previous) return "a glyph's contour ends do not increase";
      previous = end;
    }
    // The ends are indices from 0: ends 3 and 7 mean 8 points.
    uint32_t n = (uint32_t)previous + 1;
    at += 2 * (uint64_t)contours;
    // Skips the instruction length and the instructions. This may land past the glyph; the first
    // flag read below checks for that, and there is at least one point.
    at += 2 + (uint64_t)_u16(data + at);
    flags->resize(n);
    uint8_t flag = 0, repeat = 0;
    // Flags are run-length coded. Bit 8 says the next byte counts the repeats, so a flag with a
    // count of 3 covers four points: one read and three decrements.
    for (uint32_t i = 0; i < n; i++) {
      if (repeat == 0) {
        if (at >= q) return "a glyph's point flags run past the glyph";
        flag = data[at++];
        if (flag & 8) {
          if (at >= q) return "a glyph's point flags run past the glyph";
          repeat = data[at++];
        }
      } else {
        repeat--;
      }
      (*flags)[i] = flag;
    }
    for (uint32_t i = 0; i < n; i++) {
      uint8_t f = (*flags)[i];
      // The coordinates are measured, not read. An x takes one byte with flag 2, none with flag 16
      // when it repeats the previous value, and two otherwise; the loop below does the same for y
      // with flags 4 and 32.
      at += (f & 2) ? 1 : (f & 16) ? 0 : 2;
    }
    for (uint32_t i = 0; i < n; i++) {
      uint8_t f = (*flags)[i];
      at += (f & 4) ? 1 : (f & 32) ? 0 : 2;
    }
    if (at > q) return "a glyph's coordinates run past the glyph";
    // A contour that starts on its last point off the curve makes the decoder
    // look one point beyond the outline.
    uint32_t last_start = contours > 1 ? (uint32_t)_u16(data + p + 10 + 2 * (contours - 2)) + 1 : 0;
    // With ends 3 and 4 there are 5 points and the last contour starts at 4, which is also the
    // last point. It is refused when bit 1, on the curve, is clear.
    if (last_start == n - 1 && !((*flags)[n - 1] & 1)) return "a glyph ends on a lone off-curve point";
    // The decoder may add vertices when it closes contours, so two are allowed for each: 8 points
    // in 2 contours count as 12.
    walk->points.back() = n + 2 * (uint64_t)contours;
  } else if (contours < 0) {
    uint64_t at = p + 10;
    for (bool more = true; more;) {
      // Each component starts with a flag word and a glyph index, two bytes each.
      if (at + 4 > q) return "a composite glyph's component runs past the glyph";
      uint16_t flags_word = _u16(data + at);
      // The index is stored unchecked; _expand skips one beyond the glyph count.
      walk->components.push_back(_u16(data + at + 2));
      at += 4;
      // Flag 2 marks the arguments as offsets, and flag 1 makes them two words rather than two
      // bytes.
      if (flags_word & 2) at += (flags_word & 1) ? 4 : 2;
      // The transform is one scale, two scales or four matrix values of two bytes each, tested in
      // that order. A component with flags 1, 2 and 8 takes 4 + 4 + 2 = 10 bytes.
      if (flags_word & 8) {
        at += 2;
      } else if (flags_word & 64) {
        at += 4;
      } else if (flags_word & 128) {
        at += 8;
      }
      if (at > q) return "a composite glyph's component runs past the glyph";
      // Flag 32 announces another component; the checks above end the loop if the glyph runs out
      // first.
      more = flags_word & 32;
    }
  }
  return nullptr;
}

// Points of a glyph with its components expanded; 0 refuses the font.
uint64_t _expand(Glyph_Walk* walk, uint32_t glyph, int depth) {
  // A finished glyph answers from its stored total, so a component shared by many glyphs is
  // expanded once.
  if (walk->state[glyph] == 2) return walk->total[glyph];
  // State 1 means the glyph is being expanded further up this same path, so it contains itself.
  if (walk->state[glyph] == 1 || depth > COMPOSITE_DEPTH_MAX) return 0;
  walk->state[glyph] = 1;
  // The extra 1 keeps the total of an empty glyph from being 0, which is the answer for a refusal.
  uint64_t total = walk->points[glyph] + 1;
  uint32_t count = (uint32_t)walk->points.size();
  for (uint32_t i = walk->component_begin[glyph]; i < walk->component_begin[glyph + 1]; i++) {
    uint16_t component = walk->components[i];
    if (component >= count) continue;  // the decoder skips it
    uint64_t inner = _expand(walk, component, depth + 1);
    if (inner == 0) return 0;
    total += inner;
    // Tested after each addition, so the sum stops soon after the limit and cannot overflow. Three
    // components of 400000 points pass 1048576 at the third.
    if (total > GLYPH_POINTS_MAX) return 0;
  }
  walk->state[glyph] = 2;
  walk->total[glyph] = total;
  return total;
}

// Works in two passes, because a composite may name a glyph that comes later: the first decodes
// every glyph and records its components, the second expands the composites.
const char* _check_glyphs(const uint8_t* data, const Font_Tables& t, uint16_t loca_format, uint32_t loca_length) {
  if (loca_format > 1) return "unknown glyph location format";
  uint64_t entry = loca_format == 0 ? 2 : 4;
  // A glyph ends where the next one starts, so n glyphs need n + 1 entries: 100 glyphs in the
  // two-byte format need 202 bytes.
  if ((uint64_t)(t.glyph_count + 1) * entry > loca_length) return "glyph locations are shorter than the glyph count";
  Glyph_Walk walk;
  walk.component_begin.reserve(t.glyph_count + 1);
  walk.points.reserve(t.glyph_count);
  std::vector<uint8_t> flags;
  for (uint32_t g = 0; g < t.glyph_count; g++) {
    const uint8_t* at = data + t.loca + g * entry;
    // The short format stores half the offset, so an entry of 80 means byte 160.
    uint64_t g1 = entry == 2 ? 2 * (uint64_t)_u16(at) : _u32(at);
    uint64_t g2 = entry == 2 ? 2 * (uint64_t)_u16(at + 2) : _u32(at + 4);
    if (g1 > g2 || g2 > t.glyf_length) return "a glyph lies outside the glyph table";
    // Both entries are added before an empty glyph is skipped, so the index into these arrays
    // stays the glyph number. _check_glyph writes its count to the last entry of `points`.
    walk.component_begin.push_back((uint32_t)walk.components.size());
    walk.points.push_back(0);
    if (g1 == g2) continue;
    if (const char* why = _check_glyph(data, t.glyf + g1, t.glyf + g2, &walk, &flags)) return why;
  }
  // The closing entry lets component_begin[g + 1] be read for the last glyph too.
  walk.component_begin.push_back((uint32_t)walk.components.size());
  walk.state.assign(t.glyph_count, 0);
  walk.total.assign(t.glyph_count, 0);
  for (uint32_t g = 0; g < t.glyph_count; g++) {
    // A glyph without components has nothing to expand.
    if (walk.component_begin[g] == walk.component_begin[g + 1]) continue;
    if (_expand(&walk, g, 0) == 0) return "a composite glyph nests too deeply, loops or expands too far";
  }
  return nullptr;
}

// The character map subtable stb_truetype picks: the last Unicode one.
const char* _check_cmap(const uint8_t* data, uint64_t size, uint32_t cmap, uint32_t cmap_length, Font_Tables* t) {
  if (cmap_length < 4) return "the character map is too short";
  uint16_t count = _u16(data + cmap + 2);
  // A 4-byte header is followed by records of 8 bytes: platform, encoding and a four-byte offset
  // from the start of the map.
  if (4 + 8 * (uint64_t)count > cmap_length) return "the character map's records lie past it";
  // Zero can stand for "none" because the caller refuses a map at offset 0, and the 64-bit sum
  // below cannot wrap back to it.
  uint64_t chosen = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* record = data + cmap + 4 + 8 * i;
    uint16_t platform = _u16(record), encoding = _u16(record + 2);
    if ((platform == STBTT_PLATFORM_ID_MICROSOFT &&
         (encoding == STBTT_MS_EID_UNICODE_BMP || encoding == STBTT_MS_EID_UNICODE_FULL)) ||
        platform == STBTT_PLATFORM_ID_UNICODE) {
      chosen = (uint64_t)cmap + _u32(record + 4);
    }
  }
  if (chosen == 0) return "the character map has no Unicode subtable";
  // The bound is the file, not the table: what counts is that the reads stay inside the data in
  // memory.
  if (!_inside(size, chosen, 4)) return "the character map's subtable lies outside the file";
  t->index_map = (uint32_t)chosen;
  const uint8_t* m = data + chosen;
  switch (_u16(m)) {
    case 0: {
      uint16_t bytes = _u16(m + 2);
      // The glyph bytes follow a 6-byte header, so a length of 6 or less holds no entries to read.
      if (bytes > 6 && !_inside(size, chosen, bytes)) return "the character map's byte table lies outside the file";
      return nullptr;
    }
    case 6: {
      if (!_inside(size, chosen, 10)) return "the character map's subtable lies outside the file";
      // The count is at 8 and the two-byte glyph numbers begin at 10, so 95 entries need 190 bytes
      // there.
      if (!_inside(size, chosen + 10, 2 * (uint64_t)_u16(m + 8))) {
        return "the character map's glyph array lies outside the file";
      }
      return nullptr;
    }
    case 4: {
      if (!_inside(size, chosen, 14)) return "the character map's subtable lies outside the file";
      // This field and the search fields hold twice the number of segments, because they count
      // bytes of two-byte arrays.
      uint64_t segments = _u16(m + 6) >> 1;
      uint64_t search_range = _u16(m + 8) >> 1, range_shift = _u16(m + 12) >> 1;
      if (search_range > segments || range_shift > segments) {
        return "the character map's search fields are out of range";
      }
      // The binary search can land on any segment below this bound, and
      // reads the four segment arrays there.
      uint64_t reachable = search_range + range_shift + 1;
      // After the 14-byte header come the end codes, two bytes of padding, the start codes, the
      // deltas and the range offsets, each array with one entry per segment. `arrays` is the last
      // of them, 46 bytes in for 5 segments, so checking it covers the same entries of the earlier
      // ones.
      uint64_t arrays = chosen + 14 + segments * 6 + 2;
      if (!_inside(size, arrays, 2 * reachable)) return "the character map's segments lie outside the file";
      for (uint64_t item = 0; item < reachable; item++) {
        uint64_t start = _u16(data + chosen + 14 + segments * 2 + 2 + 2 * item);
        uint64_t last = _u16(data + chosen + 14 + 2 * item);
        uint64_t offset = _u16(data + arrays + 2 * item);
        // An offset of 0 means the glyph comes from the delta alone, with no array to read; a
        // start past the end matches no code point.
        if (offset == 0 || start > last) continue;
        // The offset counts from its own slot in the array, and each code reads two bytes. A
        // segment from 65 to 90 has 26 codes: 2 * 25 + 2 = 52 bytes.
        if (!_inside(size, arrays + 2 * item + offset, 2 * (last - start) + 2)) {
          return "the character map's glyph ranges lie outside the file";
        }
      }
      return nullptr;
    }
    case 12:
    case 13: {
      if (!_inside(size, chosen, 16)) return "the character map's subtable lies outside the file";
      // Groups of 12 bytes follow a 16-byte header. The product is made in 64 bits since the count
      // comes straight from the file.
      if (!_inside(size, chosen + 16, 12 * (uint64_t)_u32(m + 12))) {
        return "the character map's groups lie outside the file";
      }
      return nullptr;
    }
    default:
      return nullptr;  // stb_truetype maps nothing through other formats
  }
}

// The end of the CFF INDEX at `at` inside a table of `length` bytes.
bool _cff_index(const uint8_t* cff, uint64_t length, uint64_t at, uint64_t* end, uint32_t* count_out) {
  if (!_inside(length, at, 2)) return false;
  uint32_t count = _u16(cff + at);
  if (count_out) *count_out = count;
  // An empty INDEX is just its two-byte count, with no offset size or offsets after it.
  if (count == 0) {
    *end = at + 2;
    return true;
  }
  if (!_inside(length, at, 3)) return false;
  uint32_t offset_size = cff[at + 2];
  if (offset_size < 1 || offset_size > 4) return false;
  uint64_t offsets = at + 3;
  if (!_inside(length, offsets, (uint64_t)(count + 1) * offset_size)) return false;
  // Offsets count from the byte before the data, so the last one minus 1 is the data's size. With
  // count 2, one-byte offsets 1, 4 and 9 and the INDEX at 0, the offsets begin at 3, the data at
  // 6, and the end is 6 + 9 - 1 = 14.
  uint64_t last = 0;
  for (uint32_t i = 0; i < offset_size; i++) last = last << 8 | cff[offsets + (uint64_t)count * offset_size + i];
  if (last < 1) return false;
  *end = offsets + (uint64_t)(count + 1) * offset_size + last - 1;
  return *end <= length;
}

// The reads stb_truetype's set-up makes in a CFF table, against the table's
// real length (stb_truetype itself assumes 512 MiB).
const char* _check_cff(const uint8_t* data, uint32_t cff_offset, uint32_t length) {
  const uint8_t* cff = data + cff_offset;
  if (length < 4) return "the CFF table is too short";
  // The third header byte is the header's size, where the name index starts. The name, top
  // dictionary, string and global subroutine indexes follow one another, so the end of each is the
  // start of the next.
  uint64_t at = cff[2], end = 0;
  uint32_t count = 0;
  if (!_cff_index(cff, length, at, &end, nullptr)) return "the CFF name index lies outside the table";
  uint64_t top_at = end;
  // At least one entry is needed because dictionary 0 is fetched below.
  if (!_cff_index(cff, length, top_at, &end, &count) || count == 0) return "the CFF top dictionary index is broken";
  if (!_cff_index(cff, length, end, &end, nullptr)) return "the CFF string index lies outside the table";
  if (!_cff_index(cff, length, end, &end, nullptr)) return "the CFF subroutine index lies outside the table";

  // stb_truetype's readers are used from here on, after the indexes they walk have been measured.
  stbtt__buf table = stbtt__new_buf(cff, length);
  stbtt__buf b = table;
  stbtt__buf_seek(&b, (int)top_at);
  stbtt__buf top_index = stbtt__cff_get_index(&b);
  stbtt__buf top = stbtt__cff_index_get(top_index, 0);
  // A key missing from the dictionary leaves its 0, which the checks below take as "not there".
  stbtt_uint32 charstrings = 0, fdarray = 0, fdselect = 0, private_loc[2] = {0, 0};
  stbtt__dict_get_ints(&top, 17, 1, &charstrings);
  stbtt__dict_get_ints(&top, 0x100 | 36, 1, &fdarray);
  stbtt__dict_get_ints(&top, 0x100 | 37, 1, &fdselect);
  // The private entry is a pair, the size first and then the offset from the start of the table.
  stbtt__dict_get_ints(&top, 18, 2, private_loc);
  if (private_loc[0] && private_loc[1]) {
    if (!_inside(length, private_loc[1], private_loc[0])) return "the CFF private dictionary lies outside the table";
    stbtt__buf pdict = stbtt__buf_range(&table, (int)private_loc[1], (int)private_loc[0]);
    stbtt_uint32 subrs = 0;
    stbtt__dict_get_ints(&pdict, 19, 1, &subrs);
    // This offset counts from the private dictionary, not from the table: a dictionary at 3000
    // with 120 here puts the subroutines at 3120.
    if (subrs && !_cff_index(cff, length, (uint64_t)private_loc[1] + subrs, &end, nullptr)) {
      return "the CFF local subroutines lie outside the table";
    }
  }
  if (charstrings && !_cff_index(cff, length, charstrings, &end, nullptr)) {
    return "the CFF glyph index lies outside the table";
  }
  if (fdarray && fdselect) {
    if (!_cff_index(cff, length, fdarray, &end, nullptr)) return "the CFF font dictionaries lie outside the table";
    if (fdselect > length) return "the CFF font selector lies outside the table";
  }
  return nullptr;
}

}  // namespace

bool font_face_offset(const uint8_t* data, size_t size, int32_t index, uint32_t* offset) {
  // Twelve bytes cover the tag, version and face count read below.
  if (size < 12 || index < 0) return false;
  uint32_t tag = _u32(data);
  if (tag == 0x00010000 || tag == 0x31000000 || std::memcmp(data, "typ1", 4) == 0 ||
      std::memcmp(data, "OTTO", 4) == 0 || std::memcmp(data, "true", 4) == 0) {
    *offset = 0;
    // A file that is not a collection holds one face, so any other index fails.
    return index == 0;
  }
  if (std::memcmp(data, "ttcf", 4) != 0) return false;
  uint32_t version = _u32(data + 4);
  if (version != 0x00010000 && version != 0x00020000) return false;
  // The face offsets start at byte 12, four bytes each, so face 2 is read at byte 20. The offset
  // found is not checked here; font_tables_check does that.
  if ((uint32_t)index >= _u32(data + 8) || !_inside(size, 12 + 4 * (uint64_t)index, 4)) return false;
  *offset = _u32(data + 12 + 4 * index);
  return true;
}

// Returns null when the face may be loaded, else a fixed text that need not be freed. Each later
// check relies on the earlier ones: the directory is inside the file, then the tables are, then
// their fields are read.
const char* font_tables_check(const uint8_t* data, size_t size, uint32_t face_offset, Font_Tables* t) {
  *t = {};
  t->face_offset = face_offset;
  // stb_truetype computes offsets in int
  if (size > 0x7fffffff) return "the file is larger than 2 GiB";
  if (!_inside(size, face_offset, 12)) return "the table directory lies outside the file";
  if (!_inside(size, (uint64_t)face_offset + 12, 16 * (uint64_t)_u16(data + face_offset + 4))) {
    return "the table directory lies outside the file";
  }
  // The rows are addressed by position below: the first five are required, and 5 to 8 are loca,
  // glyf, CFF and kern. A new row belongs at the end, or those indices shift.
  struct Wanted {
    const char* tag;
    uint32_t* offset;
    uint32_t minimum;
    uint32_t length;
    bool found;
  } wanted[] = {
      {"cmap", &t->cmap, 4, 0, false}, {"head", &t->head, 54, 0, false}, {"hhea", &t->hhea, 36, 0, false},
      {"hmtx", &t->hmtx, 4, 0, false}, {"maxp", &t->maxp, 6, 0, false},  {"loca", &t->loca, 0, 0, false},
      {"glyf", &t->glyf, 0, 0, false}, {"CFF ", &t->cff, 4, 0, false},   {"kern", &t->kern, 0, 0, false},
  };
  for (Wanted& w : wanted) {
    w.found = _find_table(data, face_offset, w.tag, w.offset, &w.length);
    // A table that is not found keeps the offset 0 from the reset above.
    if (!w.found) continue;
    // Offset 0 is refused because it stands for a missing table afterwards. The minimum lengths
    // cover the fixed fields read below, such as the two bytes at 34 in hhea, which needs 36.
    if (!_inside(size, *w.offset, w.length) || w.length < w.minimum || *w.offset == 0) {
      if (w.offset == &t->kern) {
        t->kern = 0;  // kerning is optional: the face loads without it
        w.found = false;
        continue;
      }
      return "a table lies outside the file or is too short";
    }
  }
  for (int i = 0; i < 5; i++) {
    if (!wanted[i].found) return "a required table is missing";
  }
  t->glyph_count = _u16(data + t->maxp + 4);
  uint32_t long_metrics = _u16(data + t->hhea + 34);
  if (long_metrics == 0) return "the horizontal metrics are empty";
  // The first glyphs have an advance and a bearing, 4 bytes; the rest have just a bearing of 2.
  // With 100 glyphs and 60 long entries that is 240 + 80 = 320 bytes.
  uint64_t metrics = 4 * (uint64_t)long_metrics;
  if (t->glyph_count > long_metrics) metrics += 2 * (uint64_t)(t->glyph_count - long_metrics);
  if (metrics > wanted[3].length) return "the horizontal metrics are shorter than the glyph count";
  if (const char* why = _check_cmap(data, size, t->cmap, wanted[0].length, t)) return why;

  // A glyf table decides the outline kind: when it is present the CFF table is not examined and
  // cff_length stays 0.
  if (wanted[6].found) {
    if (!wanted[5].found) return "the glyph locations are missing";
    t->glyf_length = wanted[6].length;
    if (const char* why = _check_glyphs(data, *t, _u16(data + t->head + 50), wanted[5].length)) return why;
  } else {
    if (!wanted[7].found) return "the face has neither TrueType nor CFF outlines";
    t->cff_length = wanted[7].length;
    if (const char* why = _check_cff(data, t->cff, t->cff_length)) return why;
  }

  if (t->kern) {
    uint32_t length = wanted[8].length;
    t->kern_length = length;
    const uint8_t* k = data + t->kern;
    // Twelve bytes reach through the pair count at 10. The pairs start at 18 with 6 bytes each, so
    // 100 pairs need 618; a table too short for its count is dropped by zeroing the offset, and
    // the face still loads.
    if (length < 12) {
      t->kern = 0;
    } else if (_u16(k + 2) >= 1 && _u16(k + 8) == 1 && 18 + 6 * (uint64_t)_u16(k + 10) > length) {
      t->kern = 0;
    }
  }
  return nullptr;
}
