#pragma once
// Bounds checks of the font tables stb_truetype reads. stb_truetype trusts
// every offset and count in a font file, and fonts come from outside (font
// assets, projects from other machines), so a face is checked here before
// stb_truetype touches it: the table directory, the tables it needs, the
// character map it will search, every TrueType glyph it may decode
// (contours, composite components and their nesting) and the CFF indexes its
// set-up walks. A face that fails is refused like one that does not parse.

#include <cstddef>
#include <cstdint>

struct Font_Tables {
  uint32_t face_offset;
  uint32_t head, hhea, hmtx, maxp, cmap, loca, glyf, cff, kern;
  uint32_t glyf_length, cff_length, kern_length;
  uint32_t index_map;  // the character map subtable stb_truetype will use
  uint32_t glyph_count;
};

// Finds the face's offset in a file or collection; false when `index` names
// no face. The collection header is checked before it is read.
bool font_face_offset(const uint8_t* data, size_t size, int32_t index, uint32_t* offset);

// Null when the face at `face_offset` is safe for stb_truetype, else a short
// English reason for the log. Fills `tables` either way, as far as it got.
const char* font_tables_check(const uint8_t* data, size_t size, uint32_t face_offset, Font_Tables* tables);
