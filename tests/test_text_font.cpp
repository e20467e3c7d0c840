// Font loading, the table checks that guard stb_truetype, face names and the
// UTF-8 sanitiser.
#include <gtest/gtest.h>
#include <hb.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/text/font_check.h"
#include "lib/text/font_names.h"
#include "lib/text/sanitize.h"
#include "tests/log_capture.h"
#include "tests/text_fonts.h"

namespace {

// Font files store numbers with the high byte first. Going byte by byte works on any host and at
// odd addresses.
uint16_t be16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
void put16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)(v >> 8), p[1] = (uint8_t)v; }
void put32(uint8_t* p, uint32_t v) { put16(p, (uint16_t)(v >> 16)), put16(p + 2, (uint16_t)v); }

// The directory record of a table in a single-face file; null when absent.
uint8_t* table_record(std::vector<uint8_t>& file, const char* tag) {
  // The table count is at byte 4 and the records start at byte 12, 16 bytes each: tag, checksum,
  // offset at +8 and length at +12.
  uint16_t count = be16(file.data() + 4);
  for (uint16_t i = 0; i < count; i++) {
    uint8_t* record = file.data() + 12 + 16 * i;
    if (std::memcmp(record, tag, 4) == 0) return record;
  }
  return nullptr;
}
// The recorded offset counts from the start of the file. The pointer leads into the vector's own
// storage, so resizing the vector ends its use.
uint8_t* table(std::vector<uint8_t>& file, const char* tag) {
  uint8_t* record = table_record(file, tag);
  return record ? file.data() + be32(record + 8) : nullptr;
}

TEST(TextFont, LoadsDejaVuMetrics) {
  Test_Font f;
  TEXT_NEED_FONT(f, TEXT_FONT_DEJAVU);
  const Font& font = f.font;
  EXPECT_EQ(font.units_per_em, 2048);
  EXPECT_EQ(font.ascender, 1901);
  EXPECT_EQ(font.descender, -483);
  EXPECT_EQ(font.line_gap, 0);
  // The descender is negative, so the height is ascender minus descender, 2384, with the line gap
  // of 0 adding nothing.
  EXPECT_EQ(font.height, 1901 + 483);
  EXPECT_EQ(font.cap_height, 1493);
  EXPECT_EQ(font.x_height, 1120);
  EXPECT_EQ(font.space_width, 651);
  EXPECT_EQ(font.fallback, -1);
  EXPECT_EQ(font.collection_index, 0);
  // The font points at the caller's bytes and makes no copy, so they have to outlive it.
  EXPECT_EQ(font.data, f.bytes.data());
  ASSERT_NE(font.hb_font, nullptr);
  // the two readers of the face agree
  EXPECT_EQ((int64_t)hb_face_get_upem(hb_font_get_face(font.hb_font)), font.units_per_em);
  EXPECT_EQ(hb_font_get_glyph_h_advance(font.hb_font, font_glyph_index(&font, ' ')), font.space_width);
}

// Covers the two file kinds that differ from a plain TrueType face: CFF outlines, and a collection
// whose faces are picked by index. The second part is skipped when the collection is not
// installed.
TEST(TextFont, LoadsCffOutlinesAndCollectionFaces) {
  Test_Font inter;
  TEXT_NEED_FONT(inter, TEXT_FONT_INTER);
  EXPECT_NE(inter.font.info.cff.size, 0);
  for (uint32_t c : {0x41u, 0x67u, 0x40u, 0xDFu, 0x38u, 0x25u}) {
    stbtt_vertex* vertices = nullptr;
    int n = stbtt_GetGlyphShape(&inter.font.info, font_glyph_index(&inter.font, c), &vertices);
    // A closed shape with any area needs more than three entries, counting its opening move, so a
    // smaller count means the outline was not really read.
    EXPECT_GT(n, 3) << c;
    // stb_truetype allocates the vertex list, and it has to be given back for each glyph.
    stbtt_FreeShape(&inter.font.info, vertices);
  }
  std::vector<uint8_t> cjk = text_read_file(TEXT_FONT_CJK);
  if (cjk.empty()) GTEST_SKIP() << "font missing: " << TEXT_FONT_CJK;
  for (int32_t index : {0, 1}) {
    Font face;
    ASSERT_TRUE(font_load_from_memory(&face, cjk.data(), cjk.size(), index)) << index;
    EXPECT_EQ(face.collection_index, index);
    EXPECT_TRUE(font_has_codepoint(&face, 0x6F22));
    font_release(&face);
  }
  Font none;
  const char* why = nullptr;
  // Faces 0 and 1 loaded above, so 2 is the first index past the end.
  EXPECT_FALSE(font_load_from_memory(&none, cjk.data(), cjk.size(), 2, &why));
  EXPECT_STREQ(why, "the file holds no such face");
}

// Damaged copies of a real face: each is refused with a reason, and nothing
// reads outside the file (the sanitiser build checks that).
TEST(TextFont, RefusesFacesWhoseTablesLieOutsideTheFile) {
  std::vector<uint8_t> good = text_read_file(TEXT_FONT_DEJAVU);
  if (good.empty()) GTEST_SKIP() << "font missing: " << TEXT_FONT_DEJAVU;
  struct Case {
    const char* name;
    // Edits a copy of the good file in place. The offsets used in the cases are those of the
    // OpenType tables.
    void (*damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"truncated", [](std::vector<uint8_t>& f) { f.resize(f.size() / 2); }},
      {"directory past the end", [](std::vector<uint8_t>& f) { put16(f.data() + 4, 0xFFFF); }},
      {"metrics table past the end", [](std::vector<uint8_t>& f) { put32(table_record(f, "hmtx") + 12, 0x7FFFFFF0); }},
      {"no long metrics", [](std::vector<uint8_t>& f) { put16(table(f, "hhea") + 34, 0); }},
      {"glyph past the glyph table",
       [](std::vector<uint8_t>& f) {
         // The head table says how glyph offsets are stored: 1 means 32-bit values, otherwise
         // 16-bit values holding half the offset.
         bool long_loca = be16(table(f, "head") + 50) == 1;
         uint16_t glyphs = be16(table(f, "maxp") + 4);
         uint8_t* loca = table(f, "loca");
         if (long_loca) {
           // The offset list has one entry more than there are glyphs. The extra one ends the last
           // glyph, so raising it makes that glyph run past its table.
           put32(loca + 4 * glyphs, 0x7FFFFFF0);
         } else {
           put16(loca + 2 * glyphs, 0xFFFF);
         }
       }},
      {"composite glyph that contains itself",
       [](std::vector<uint8_t>& f) {
         bool long_loca = be16(table(f, "head") + 50) == 1;
         uint16_t glyphs = be16(table(f, "maxp") + 4);
         uint8_t* loca = table(f, "loca");
         uint8_t* glyf = table(f, "glyf");
         for (uint16_t g = 0; g < glyphs; g++) {
           uint32_t at = long_loca ? be32(loca + 4 * g) : 2u * be16(loca + 2 * g);
           uint32_t end = long_loca ? be32(loca + 4 * g + 4) : 2u * be16(loca + 2 * g + 2);
           // A negative contour count marks a composite glyph. Glyphs without data have equal
           // offsets and are passed over, since there is no header to read.
           if (end > at && (int16_t)be16(glyf + at) < 0) {
             // After the 10-byte glyph header come 2 bytes of flags and then the component's glyph
             // number. Setting it to the glyph's own number would make a reader that follows
             // components recurse without end.
             put16(glyf + at + 12, g);
             return;
           }
         }
       }},
      {"character map searches past its subtable",
       [](std::vector<uint8_t>& f) {
         uint8_t* cmap = table(f, "cmap");
         uint16_t count = be16(cmap + 2);
         for (uint16_t i = 0; i < count; i++) {
           // Each 8-byte record after the 4-byte header holds its subtable's offset in the last
           // four bytes, counted from the start of the cmap table.
           uint8_t* sub = cmap + be32(cmap + 4 + 8 * i + 4);
           // In format 4 this is the range shift, which moves the binary search forward; in format
           // 12 below it is the number of groups. Both are made far larger than the data behind
           // them.
           if (be16(sub) == 4) put16(sub + 12, 0xFFFE);
           if (be16(sub) == 12) put32(sub + 12, 0x0FFFFFFF);
         }
       }},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so the faults do not add up.
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    Font font;
    const char* why = nullptr;
    EXPECT_FALSE(font_load_from_memory(&font, bad.data(), bad.size(), 0, &why)) << c.name;
    EXPECT_NE(why, nullptr) << c.name;
    // A refused load must leave the font without a pointer to the bytes, which are gone at the end
    // of the loop body.
    EXPECT_EQ(font.data, nullptr) << c.name;
  }
  Font font;
  const char* why = nullptr;
  EXPECT_FALSE(font_load_from_memory(&font, nullptr, 0, 0, &why));
  EXPECT_STREQ(why, "the font data is empty");
  std::vector<uint8_t> noise(4096);
  // A fixed formula instead of random bytes, so each run tests the same input.
  for (size_t i = 0; i < noise.size(); i++) noise[i] = (uint8_t)(i * 2654435761u >> 13);
  EXPECT_FALSE(font_load_from_memory(&font, noise.data(), noise.size(), 0));
}

// The checks refuse damaged files, not real ones: every face installed in the
// system font folder loads.
TEST(TextFont, EveryInstalledFaceLoads) {
  int32_t faces = 0;
  std::error_code error;
  // With the error code a missing folder gives an empty walk instead of an exception, and the test
  // then ends as skipped.
  for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/share/fonts", error)) {
    std::string ext = entry.path().extension().string();
    if (ext != ".ttf" && ext != ".otf" && ext != ".ttc") continue;
    std::vector<uint8_t> bytes = text_read_file(entry.path().string());
    uint32_t offset;
    // Counts up until no face has that index, so a collection has all its faces loaded and a
    // single font just one.
    for (int32_t index = 0; font_face_offset(bytes.data(), bytes.size(), index, &offset); index++) {
      Font font;
      const char* why = nullptr;
      EXPECT_TRUE(font_load_from_memory(&font, bytes.data(), bytes.size(), index, &why))
          << entry.path() << " face " << index << ": " << (why ? why : "");
      font_release(&font);
      faces++;
    }
  }
  if (faces == 0) GTEST_SKIP() << "no fonts in /usr/share/fonts";
}

// An empty GSUB table is legal, so the face must still load and shape, only without substitutions.
TEST(TextFont, EmptyLayoutTablesStillShapeAndTheCallersBytesStayUntouched) {
  std::vector<uint8_t> file = text_read_file(TEXT_FONT_DEJAVU);
  if (file.empty()) GTEST_SKIP() << "font missing: " << TEXT_FONT_DEJAVU;
  uint8_t* gsub = table(file, "GSUB");
  ASSERT_NE(gsub, nullptr);
  // Zeroes the offsets of the script, feature and lookup lists.
  put16(gsub + 4, 0), put16(gsub + 6, 0), put16(gsub + 8, 0);
  // Taken after the edit above, so the comparison at the end finds only changes made by loading
  // and shaping.
  std::vector<uint8_t> before = file;
  Font font;
  ASSERT_TRUE(font_load_from_memory(&font, file.data(), file.size(), 0));
  EXPECT_EQ(font.data, file.data());
  Text_State_Owner state;
  Shaped_Glyph glyphs[16];
  Shape_Output out = {glyphs, 16, 0, nullptr, 0, 0};
  shape_run(state.get(), &font, text_bytes("office"), 6, text_direction_automatic, &out);
  ASSERT_EQ(out.glyph_count, 6);  // no ligatures without lookups
  for (int32_t i = 0; i < 6; i++) EXPECT_NE(glyphs[i].glyph_index, 0);
  EXPECT_EQ(file, before);
  font_release(&font);
}

// A file holding only a name table with the given records.
std::vector<uint8_t> name_only_font(
    const std::vector<std::tuple<uint16_t, uint16_t, uint16_t, uint16_t, std::string>>& records) {
  // A name table is a 6-byte header, 12 bytes for each record, then the strings. Its size at this
  // point is therefore also the string offset written into the header.
  std::vector<uint8_t> name(6 + 12 * records.size());
  put16(name.data() + 2, (uint16_t)records.size());
  put16(name.data() + 4, (uint16_t)name.size());
  std::string strings;
  for (size_t i = 0; i < records.size(); i++) {
    auto& [platform, encoding, language, id, text] = records[i];
    uint8_t* r = name.data() + 6 + 12 * i;
    put16(r, platform), put16(r + 2, encoding), put16(r + 4, language), put16(r + 6, id);
    // The string's offset is the length of the text gathered so far, so it must be written before
    // this text is appended: names of 6 and 3 bytes get offsets 0 and 6.
    put16(r + 8, (uint16_t)text.size()), put16(r + 10, (uint16_t)strings.size());
    strings += text;
  }
  name.insert(name.end(), strings.begin(), strings.end());
  std::vector<uint8_t> file(12 + 16 + name.size());
  put32(file.data(), 0x00010000);
  put16(file.data() + 4, 1);
  std::memcpy(file.data() + 12, "name", 4);
  // The one table follows the 12-byte header and its single 16-byte record, at byte 28.
  put32(file.data() + 12 + 8, 12 + 16);
  put32(file.data() + 12 + 12, (uint32_t)name.size());
  std::copy(name.begin(), name.end(), file.begin() + 12 + 16);
  return file;
}

// Windows names are big-endian UTF-16, so D83D DE00 has to be joined into U+1F600 before it is
// written as four UTF-8 bytes. The literals pass their length because they contain zero bytes. A
// missing id returns false and leaves the name empty.
TEST(TextFont, ReadsFaceNames) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint16_t id;
    bool ok;
    std::string expected;
  } cases[] = {
      {"windows name with a surrogate pair", name_only_font({{3, 1, 0x409, 4, std::string("\0a\xD8\x3D\xDE\x00", 6)}}),
       4, true, "a\xF0\x9F\x98\x80"},
      {"macintosh name only", name_only_font({{1, 0, 0, 4, "Mac Only"}}), 4, true, "Mac Only"},
      {"missing id", name_only_font({{3, 1, 0x409, 1, std::string("\0F", 2)}}), 4, false, ""},
  };
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(font_name(c.file.data(), c.file.size(), 0, c.id, &name), c.ok) << c.what;
    EXPECT_EQ(name, c.expected) << c.what;
  }
  std::vector<uint8_t> dejavu = text_read_file(TEXT_FONT_DEJAVU);
  if (dejavu.empty()) GTEST_SKIP() << "font missing: " << TEXT_FONT_DEJAVU;
  std::string name;
  EXPECT_TRUE(font_name(dejavu.data(), dejavu.size(), 0, 4, &name));
  EXPECT_EQ(name, "DejaVu Sans");
  EXPECT_TRUE(font_name(dejavu.data(), dejavu.size(), 0, 1, &name));
  EXPECT_EQ(name, "DejaVu Sans");
}

TEST(TextSanitize, ReplacesBadBytesAndMapsOffsets) {
  Arena arena;
  ASSERT_TRUE(arena_init(&arena, 1 << 24, 1 << 16));
  Text_Sanitized out;
  const uint8_t input[] = {0x41, 0xFF, 0x42};
  ASSERT_TRUE(text_sanitize_utf8(&arena, input, 3, nullptr, &out));
  ASSERT_EQ(out.length, 5);
  EXPECT_EQ(std::vector<uint8_t>(out.text, out.text + 5), (std::vector<uint8_t>{0x41, 0xEF, 0xBF, 0xBD, 0x42}));
  // One entry for each output byte plus one for the end, each giving the input offset it came
  // from. The three bytes that replace 0xFF all point back to offset 1.
  EXPECT_EQ(std::vector<int32_t>(out.offsets, out.offsets + 6), (std::vector<int32_t>{0, 1, 1, 1, 2, 3}));

  Captured_Log log;
  // Each bad byte grows to three, so 30,000 would need 90,000. The output stops at 65,535, which
  // is 21,845 input bytes, and the other 8,155 are reported as dropped.
  std::vector<uint8_t> bad(30000, 0x80);
  ASSERT_TRUE(text_sanitize_utf8(&arena, bad.data(), (int64_t)bad.size(), &log.logger, &out));
  EXPECT_EQ(out.length, 65535);
  EXPECT_EQ(out.offsets[out.length], 21845);
  EXPECT_NE(log.text().find("[text] utf-8 sanitize dropped 8155 bytes past offset 21845 of 30000"), std::string::npos)
      << log.text();
  arena_destroy(&arena);
}

// Overlong forms, surrogates, cut-off sequences and values above U+10FFFF give U+FFFD with width
// 1, so decoding resumes at the very next byte. A genuine U+FFFD in the text has width 3, which
// tells it apart from an error.
TEST(TextSanitize, DecodesOnlyValidSequences) {
  struct Case {
    std::string bytes;
    uint32_t codepoint;
    int32_t width;
  } cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC0\xAF", 0xFFFD, 1},
      {"\xED\xA0\x80", 0xFFFD, 1},
      {"\xE2\x82", 0xFFFD, 1},
      {"\xF4\x90\x80\x80", 0xFFFD, 1},
      {"\xEF\xBF\xBD", 0xFFFD, 3},
  };
  for (const Case& c : cases) {
    uint32_t codepoint = 0;
    EXPECT_EQ(text_utf8_decode(text_bytes(c.bytes), (int64_t)c.bytes.size(), 0, &codepoint), c.width) << c.bytes;
    EXPECT_EQ(codepoint, c.codepoint) << c.bytes;
  }
}

}  // namespace
