// Shaping with bidi, scripts and fallback faces; line breaking, alignment and
// the shaping cache of the layout.
#include <gtest/gtest.h>
#include <hb.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <string>
#include <thread>
#include <vector>

#include "lib/text/sanitize.h"
#include "tests/log_capture.h"
#include "tests/text_fonts.h"

namespace {

// Drives the shaper and the layout with real faces and checks the glyphs, runs, lines and break
// flags that come out. Shaping tests pass their own arrays with capacities and read the counts
// back, while layout tests fill a Layout and read its lines and visual runs. Offsets into text are
// byte offsets, so a cluster can be compared with a position found in the string. Expected values
// are taken from HarfBuzz, from ICU, or from widths measured through the layout itself, which
// keeps the wrapping cases free of fixed pixel numbers. The destructor of Layout_Owner frees the
// layout even when a failed ASSERT leaves a test early.
struct Layout_Owner {
  Layout* layout = layout_create();
  ~Layout_Owner() { layout_destroy(layout); }
  Layout* operator->() { return layout; }
};

// Fields not set here stay zero, and the tests lean on that: a zero box_width means lines are not
// wrapped.
Layout_Params params_at(float pixel_size) {
  Layout_Params p = {};
  p.pixel_size = pixel_size;
  return p;
}

// Gives the byte offset at which each line starts, in line order. "A B i" broken after its first
// space gives {0, 2}.
std::vector<int32_t> line_starts(const Layout* layout) {
  std::vector<int32_t> starts;
  for (int32_t i = 0; i < layout->line_count; i++) starts.push_back(layout->lines[i].cluster_begin);
  return starts;
}

float line_width_px(Text_State* state, const Font* font, const std::string& text, float px) {
  Layout_Owner layout;
  Layout_Params params = params_at(px);
  layout_text(state, layout.layout, &font, 1, text_bytes(text), (int64_t)text.size(), &params);
  return layout->lines[0].natural_width;
}

// The four Hebrew letters take bytes 0 to 7, the space is byte 8 and "world" is 9 to 13. The text
// opens with Hebrew, so automatic direction gives a right to left paragraph and the Latin word is
// drawn at the left.
TEST(TextShape, HebrewThenLatinResolvesRightToLeftWithLatinRunFirst) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  Layout_Owner layout;
  std::string text = "שלום world";
  Layout_Params params = params_at(20);
  const Font* chain[] = {&dejavu.font};
  layout_text(state.get(), layout.layout, chain, 1, text_bytes(text), (int64_t)text.size(), &params);
  EXPECT_EQ(layout->resolved_direction, (uint32_t)text_run_direction_rtl);
  ASSERT_EQ(layout->line_count, 1);
  ASSERT_EQ(layout->visual_run_count, 2);
  const Shaped_Run& left = layout->visual_runs[0];
  const Shaped_Run& right = layout->visual_runs[1];
  // Run bounds are half open byte ranges, so end minus begin is the length: 14 - 9 = 5 bytes for
  // "world".
  EXPECT_EQ(text.substr((size_t)left.cluster_begin, (size_t)(left.cluster_end - left.cluster_begin)), "world");
  EXPECT_EQ(left.direction, (uint32_t)text_run_direction_ltr);
  EXPECT_EQ(right.cluster_begin, 0);
  EXPECT_EQ(right.direction, (uint32_t)text_run_direction_rtl);
  // within the Latin run clusters rise left to right, within the Hebrew one they fall
  EXPECT_LT(layout->glyphs[left.glyph_begin].glyph.cluster, layout->glyphs[left.glyph_end - 1].glyph.cluster);
  EXPECT_GT(layout->glyphs[right.glyph_begin].glyph.cluster, layout->glyphs[right.glyph_end - 1].glyph.cluster);
}

// Shapes one word twice, through shape_run and by calling HarfBuzz directly on the same hb_font,
// and expects equal glyphs. A separate count then shows that joining forms were really chosen.
TEST(TextShape, ArabicGetsTheShapersContextualForms) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  std::string text = "مرحبا";
  Shaped_Glyph glyphs[32];
  // Room for 32 glyphs and none for runs: shape_run has to work with a null run array of capacity
  // 0.
  Shape_Output out = {glyphs, 32, 0, nullptr, 0, 0};
  uint32_t direction =
      shape_run(state.get(), &dejavu.font, text_bytes(text), (int64_t)text.size(), text_direction_automatic, &out);
  EXPECT_EQ(direction, (uint32_t)text_run_direction_rtl);

  hb_buffer_t* buffer = hb_buffer_create();
  // HarfBuzz numbers clusters by byte offset when it is fed UTF-8, which makes them directly
  // comparable with the clusters of shape_run. The final -1 takes the text to its end.
  hb_buffer_add_utf8(buffer, text.data(), (int)text.size(), 0, -1);
  // Script, language and direction must be set before hb_shape; here they are derived from the
  // Arabic letters, which also selects right to left output.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(dejavu.font.hb_font, buffer, nullptr, 0);
  unsigned count = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
  // The loop indexes both results with this count, so a mismatch has to end the test here.
  ASSERT_EQ((unsigned)out.glyph_count, count);
  int contextual = 0;
  for (unsigned i = 0; i < count; i++) {
    EXPECT_EQ(glyphs[i].glyph_index, infos[i].codepoint) << i;
    EXPECT_EQ(glyphs[i].cluster, (int32_t)infos[i].cluster) << i;
    // Equality with HarfBuzz's position means that shape_run hands the advance on without scaling
    // it to pixels.
    EXPECT_EQ(glyphs[i].advance_x, positions[i].x_advance) << i;
    uint32_t codepoint;
    text_utf8_decode(text_bytes(text), (int64_t)text.size(), glyphs[i].cluster, &codepoint);
    // Decodes the code point at the glyph's own cluster and counts one when shaping chose
    // something other than the glyph the font maps that code point to. A shaper that did plain
    // lookups would leave the count at 0.
    contextual += glyphs[i].glyph_index != font_glyph_index(&dejavu.font, codepoint);
  }
  EXPECT_GE(contextual, 3);  // initial, medial and final forms, not the isolated letters
  hb_buffer_destroy(buffer);
}

// The digits take bytes 11 to 14, after five two-byte letters and a space. They must read 2025
// from left to right although the paragraph around them runs the other way.
TEST(TextShape, DigitsStayLeftToRightInArabic) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  Layout_Owner layout;
  std::string text = "العدد 2025 هنا";
  Layout_Params params = params_at(20);
  const Font* chain[] = {&dejavu.font};
  layout_text(state.get(), layout.layout, chain, 1, text_bytes(text), (int64_t)text.size(), &params);
  EXPECT_EQ(layout->resolved_direction, (uint32_t)text_run_direction_rtl);
  size_t digits_at = text.find("2025");
  std::vector<int32_t> digit_clusters;
  // Layout glyphs are stored in drawing order, so gathering the digit clusters in array order
  // shows how they appear from left to right. Reversed digits would give {14, 13, 12, 11}.
  for (int32_t g = 0; g < layout->glyph_count; g++) {
    int32_t c = layout->glyphs[g].glyph.cluster;
    if (c >= (int32_t)digits_at && c < (int32_t)digits_at + 4) digit_clusters.push_back(c);
  }
  int32_t d = (int32_t)digits_at;
  EXPECT_EQ(digit_clusters, (std::vector<int32_t>{d, d + 1, d + 2, d + 3}));
  // and the words around them swap sides: "هنا" is drawn left of the digits
  int32_t first_cluster = layout->glyphs[0].glyph.cluster;
  // The leftmost glyph must come from the last word, which starts at byte 16, after the digits and
  // a space.
  EXPECT_GT(first_cluster, d + 3);
}

TEST(TextShape, EachClusterTakesTheFirstChainFaceThatCoversIt) {
  Test_Font dejavu, cjk;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  TEXT_NEED_FONT(cjk, TEXT_FONT_CJK);
  Text_State_Owner state;
  // U+0378 is unassigned: no face has it.
  std::string text = "Tarno שלום مرحبا 漢字かな \xCD\xB8 end";
  // The number in each entry equals its place in the chain, and it is what the checks below expect
  // back in font_index.
  Font_Chain_Entry chain[] = {{&dejavu.font, 0}, {&cjk.font, 1}};
  std::vector<Shaped_Glyph> glyphs(256);
  std::vector<Shaped_Run> runs(64);
  Shape_Output out = {glyphs.data(), 256, 0, runs.data(), 64, 0};
  shape_text(state.get(), chain, 2, text_bytes(text), (int64_t)text.size(), text_direction_automatic, &out);
  ASSERT_GT(out.glyph_count, 0);
  // Asks the face for its plain mapping of a code point. Glyph 0 is the missing glyph, so a lookup
  // that returns it does not count as coverage.
  auto has = [](const Font& font, uint32_t c) {
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(font.hb_font, c, &glyph) && glyph != 0;
  };
  size_t uncovered = text.find("\xCD\xB8");
  int32_t notdefs = 0;
  for (int32_t i = 0; i < out.glyph_count; i++) {
    const Shaped_Glyph& g = glyphs[(size_t)i];
    uint32_t c;
    text_utf8_decode(text_bytes(text), (int64_t)text.size(), g.cluster, &c);
    // First covering face wins, so a letter that both faces have stays with entry 0. Where neither
    // has it, entry 0 is expected as well and supplies the missing glyph.
    int16_t expected = has(dejavu.font, c) ? 0 : has(cjk.font, c) ? 1 : 0;
    EXPECT_EQ(g.font_index, expected) << "cluster " << g.cluster;
    if ((size_t)g.cluster == uncovered) {
      notdefs++;
      EXPECT_EQ(g.glyph_index, 0);
    }
  }
  // The uncovered code point is two bytes long but must give a single missing glyph, not one for
  // each byte.
  EXPECT_EQ(notdefs, 1);
  // the scripts went where expected
  auto face_at = [&](const std::string& piece) {
    // Finds the glyph by the byte offset of the first occurrence of the piece. The -1 for no match
    // equals neither chain index, so a missing glyph fails the check.
    int32_t at = (int32_t)text.find(piece);
    for (int32_t i = 0; i < out.glyph_count; i++) {
      if (glyphs[(size_t)i].cluster == at) return (int)glyphs[(size_t)i].font_index;
    }
    return -1;
  };
  EXPECT_EQ(face_at("T"), 0);
  EXPECT_EQ(face_at("שלום"), 0);
  EXPECT_EQ(face_at("مرحبا"), 0);
  EXPECT_EQ(face_at("漢"), 1);
  EXPECT_EQ(face_at("か"), 1);
  // every run has one face, and runs cover the text in order
  for (int32_t r = 0; r < out.run_count; r++) {
    for (int32_t g = runs[(size_t)r].glyph_begin; g < runs[(size_t)r].glyph_end; g++) {
      EXPECT_EQ(glyphs[(size_t)g].font_index, runs[(size_t)r].font_index);
    }
    if (r > 0) {
      // shape_text lists its runs in text order, right to left ones included, unlike visual_runs
      // of a layout, which follow the drawing order. Each run must start at the byte where the one
      // before ended, without gap or overlap.
      EXPECT_EQ(runs[(size_t)r].cluster_begin, runs[(size_t)r - 1].cluster_end);
    }
  }
  // Shaping with the break flags gives the same glyphs, runs and direction,
  // and the same flags as asking for them alone: repeated letters, clusters
  // of several code points, line feeds and bytes that are not UTF-8.
  const std::string texts[] = {text, "e\xCC\x81 e\xCC\x81 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD a\r\nb\n\xE6\xBC\xA2\xE6\xBC\xA2",
                               "ab\xFF\xC3 cd \xD7\xA9\xE0\x80", "\xD7\xA9\xD7\x9C x", ""};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    std::vector<Shaped_Glyph> alone_glyphs(256), both_glyphs(256);
    std::vector<Shaped_Run> alone_runs(64), both_runs(64);
    Shape_Output alone = {alone_glyphs.data(), 256, 0, alone_runs.data(), 64, 0};
    Shape_Output both = {both_glyphs.data(), 256, 0, both_runs.data(), 64, 0};
    // There is one flag word for each byte and one more for the end of the text, so even the empty
    // string has an entry to compare. The two arrays start from different values, so an entry that
    // either call leaves unwritten shows up as a difference.
    std::vector<uint32_t> alone_flags(t.size() + 1), both_flags(t.size() + 1, 0xFFFFFFFFu);
    uint32_t d0 = shape_text(state.get(), chain, 2, text_bytes(t), (int64_t)t.size(), text_direction_automatic, &alone);
    // The break flags take the direction that shaping resolved, so on this path shaping has to run
    // first; the combined call needs just one pass from the caller.
    text_break_flags(state.get(), text_bytes(t), (int64_t)t.size(), d0, alone_flags.data());
    uint32_t d1 = shape_text_and_breaks(state.get(), chain, 2, text_bytes(t), (int64_t)t.size(),
                                        text_direction_automatic, &both, both_flags.data());
    EXPECT_EQ(d1, d0);
    EXPECT_EQ(both_flags, alone_flags);
    // Equal counts are required before the loop, which indexes both glyph arrays with the same i.
    ASSERT_EQ(both.glyph_count, alone.glyph_count);
    ASSERT_EQ(both.run_count, alone.run_count);
    for (int32_t i = 0; i < both.glyph_count; i++) {
      EXPECT_EQ(both_glyphs[(size_t)i].glyph_index, alone_glyphs[(size_t)i].glyph_index);
      EXPECT_EQ(both_glyphs[(size_t)i].font_index, alone_glyphs[(size_t)i].font_index);
      EXPECT_EQ(both_glyphs[(size_t)i].cluster, alone_glyphs[(size_t)i].cluster);
    }
  }
}

// With no HarfBuzz font set, each code point is mapped on its own: f, i and é give three glyphs,
// where a shaper could have joined the first two into a ligature.
TEST(TextShape, FaceWithoutShaperLooksGlyphsUpPerCodePoint) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  // A copy of the struct, so clearing hb_font here leaves the pointer in dejavu as it was.
  Font direct = dejavu.font;
  direct.hb_font = nullptr;
  Text_State_Owner state;
  std::string text = "fi\xC3\xA9";
  Shaped_Glyph glyphs[8];
  Shaped_Run runs[4];
  Shape_Output out = {glyphs, 8, 0, runs, 4, 0};
  shape_run(state.get(), &direct, text_bytes(text), (int64_t)text.size(), text_direction_automatic, &out);
  ASSERT_EQ(out.glyph_count, 3);
  ASSERT_EQ(out.run_count, 1);
  EXPECT_EQ(glyphs[0].glyph_index, font_glyph_index(&direct, 'f'));
  EXPECT_EQ(glyphs[2].glyph_index, font_glyph_index(&direct, 0xE9));
  // é is the third glyph and starts at byte 2. It takes two bytes, so the run ends at 4, the size
  // of the text, and not at 3, the number of glyphs.
  EXPECT_EQ(glyphs[2].cluster, 2);
  EXPECT_EQ(glyphs[2].advance_x, font_glyph_advance(&direct, glyphs[2].glyph_index));
  EXPECT_EQ(runs[0].cluster_end, 4);
}

TEST(TextShape, OutputBeyondTheLimitsIsDroppedAndLogged) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Captured_Log log;
  Text_State_Owner state(&log.logger);
  // Alternating scripts make a run per letter: far more than the run limit.
  std::string text;
  // Each round adds a Latin and a Hebrew letter, three bytes in all: 36000 bytes and 24000 changes
  // of script for the shaper to split on.
  for (int i = 0; i < 12000; i++) text += "a\xD7\x90";
  std::vector<Shaped_Glyph> glyphs(TEXT_GLYPHS_MAX);
  std::vector<Shaped_Run> runs(TEXT_RUNS_MAX);
  Shape_Output out = {glyphs.data(), TEXT_GLYPHS_MAX, 0, runs.data(), TEXT_RUNS_MAX, 0};
  Font_Chain_Entry chain = {&dejavu.font, 0};
  shape_text(state.get(), &chain, 1, text_bytes(text), (int64_t)text.size(), text_direction_left_to_right, &out);
  // The run array is filled up to its capacity and no further, and the loss is reported in the log
  // instead of passing silently.
  EXPECT_EQ(out.run_count, TEXT_RUNS_MAX);
  EXPECT_LE(out.glyph_count, TEXT_GLYPHS_MAX);
  EXPECT_NE(log.text().find("[text] shaping dropped"), std::string::npos);

  // Here the glyph array is the one that runs out: 100 letters meet room for 10. The first 10 are
  // kept and their run is still recorded.
  Shape_Output small = {glyphs.data(), 10, 0, runs.data(), TEXT_RUNS_MAX, 0};
  std::string latin(100, 'x');
  shape_text(state.get(), &chain, 1, text_bytes(latin), 100, text_direction_left_to_right, &small);
  EXPECT_EQ(small.glyph_count, 10);
  EXPECT_EQ(small.run_count, 1);
  // and the layout of the long text stays inside its fixed capacity
  Layout_Owner layout;
  Layout_Params params = params_at(12);
  params.box_width = 300;
  const Font* font = &dejavu.font;
  // The layout has its own run limit, apart from the arrays above. Dropped runs must not stop it
  // from wrapping what is left into several lines.
  layout_text(state.get(), layout.layout, &font, 1, text_bytes(text), (int64_t)text.size(), &params);
  EXPECT_LE(layout->visual_run_count, LAYOUT_RUNS_MAX);
  EXPECT_GT(layout->line_count, 1);
}

TEST(TextLayout, MixedScriptsBreakAtTheRightBytesInANarrowBox) {
  Test_Font dejavu, cjk;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  TEXT_NEED_FONT(cjk, TEXT_FONT_CJK);
  Text_State_Owner state;
  const Font* chain[] = {&dejavu.font, &cjk.font};
  std::string text = "é€漢字 wörd";  // é 0, € 2, 漢 5, 字 8, space 11, w 12
  Layout_Owner wide;
  Layout_Params params = params_at(20);
  layout_text(state.get(), wide.layout, chain, 2, text_bytes(text), (int64_t)text.size(), &params);
  ASSERT_EQ(wide->line_count, 1);
  // Adds the advances of the glyphs whose cluster starts before the given byte. width_until(8) is
  // thus é€漢, and width_until(17) - width_until(12) is the word alone.
  auto width_until = [&](int32_t end) {
    float w = 0;
    for (int32_t g = 0; g < wide->glyph_count; g++) {
      if (wide->glyphs[g].glyph.cluster < end) w += wide->glyphs[g].advance;
    }
    return w;
  };
  float first = width_until(8), word = width_until(17) - width_until(12);
  // The box below is sized by the wider of the two pieces. If the word were as wide as é€漢字, the
  // first line would have room for 字 and the expected break at byte 8 would not happen.
  ASSERT_LT(word, width_until(11));
  // The extra pixel keeps rounding in the summed advances from deciding whether a piece fits.
  params.box_width = std::max(first, word) + 1;
  Layout_Owner narrow;
  layout_text(state.get(), narrow.layout, chain, 2, text_bytes(text), (int64_t)text.size(), &params);
  // The first break falls between two ideographs, with no space there, and the second after the
  // space at byte 11. The starts are byte offsets, so the three-byte characters make them 8 and
  // 12, not 3 and 5.
  EXPECT_EQ(line_starts(narrow.layout), (std::vector<int32_t>{0, 8, 12}));
  EXPECT_EQ(narrow->lines[2].cluster_end, 17);
  for (int32_t l = 0; l < narrow->line_count; l++) {
    EXPECT_LE(narrow->lines[l].natural_width, params.box_width);
  }
}

TEST(TextLayout, BreaksLines) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  const Font* font = &dejavu.font;
  float px = 20;
  // Boxes are set half a pixel above or below these measured widths, so each case sits just on one
  // side of the point where a line must wrap.
  float w_a_space_b = line_width_px(state.get(), font, "A B", px);
  float w_abc = line_width_px(state.get(), font, "ABC", px);
  float w_wi = line_width_px(state.get(), font, "WI", px);
  float w_ab = line_width_px(state.get(), font, "AB", px);
  // Each row expects one start and one paragraph flag for each line. In "AB AB" the box holds just
  // "AB", yet the space stays on line one because trailing space is not counted, so the next line
  // starts at 3. "ABCDEF" has no place to break, so it is cut where D no longer fits, also at 3.
  struct Case {
    const char* what;
    std::string text;
    // Zero leaves wrapping off, so in the rows that use it the line feeds alone make the lines.
    float box;
    std::vector<int32_t> starts;
    // True for a line ended by a line feed or by the end of the text, false for one that was
    // wrapped: "A B i" gives false, then true.
    std::vector<bool> paragraph_ends;
  } cases[] = {
      {"soft break before B", "A B i", w_a_space_b - 0.5f, {0, 2}, {false, true}},
      {"a space hangs past the box", "AB AB", w_ab + 0.5f, {0, 3}, {false, true}},
      {"a word wider than the box breaks between clusters", "ABCDEF", w_abc + 0.5f, {0, 3}, {false, true}},
      {"a glyph wider than the box stays", "W", 1, {0}, {true}},
      {"two line feeds make an empty line", "A\n\nB", 0, {0, 2, 3}, {true, true, true}},
      {"a leading line feed", "\nB", 0, {0, 1}, {true, true}},
      {"a trailing line feed", "A\n", 0, {0, 2}, {true, true}},
      {"carriage return and line feed break once", "A\r\nB", 0, {0, 3}, {true, true}},
      {"no glyphs", "", 0, {0}, {true}},
      {"just a box wide enough", "WI WI", w_wi + 0.5f, {0, 3}, {false, true}},
  };
  // A fresh layout for each case keeps the results of one from reaching the next; the text state,
  // and so its shaping cache, is shared by them.
  for (const Case& c : cases) {
    Layout_Owner layout;
    Layout_Params params = params_at(px);
    params.box_width = c.box;
    layout_text(state.get(), layout.layout, &font, 1, text_bytes(c.text), (int64_t)c.text.size(), &params);
    EXPECT_EQ(line_starts(layout.layout), c.starts) << c.what;
    std::vector<bool> ends;
    for (int32_t l = 0; l < layout->line_count; l++) ends.push_back(layout->lines[l].is_paragraph_end);
    EXPECT_EQ(ends, c.paragraph_ends) << c.what;
  }
  // the first line of "A B i" leaves its trailing space out of its width
  Layout_Owner layout;
  Layout_Params params = params_at(px);
  params.box_width = w_a_space_b - 0.5f;
  layout_text(state.get(), layout.layout, &font, 1, text_bytes("A B i"), 5, &params);
  // B does not fit by half a pixel, so line one holds "A " and must measure the same as "A" alone.
  EXPECT_FLOAT_EQ(layout->lines[0].natural_width, line_width_px(state.get(), font, "A", px));
  // no line feed is drawn
  Layout_Owner feeds;
  layout_text(state.get(), feeds.layout, &font, 1, text_bytes("A\n\nB"), 4, &params);
  // The text has four bytes but only A and B give glyphs. The two line feeds still end their
  // lines.
  EXPECT_EQ(feeds->glyph_count, 2);
}

TEST(TextLayout, AlignsLines) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  const Font* font = &dejavu.font;
  float px = 20, box = 300;
  float w = line_width_px(state.get(), font, "AB", px);
  float w_rtl = line_width_px(state.get(), font, "שלום", px);
  struct Case {
    const char* what;
    std::string text;
    Text_Align align;
    float origin;
  } cases[] = {
      {"start", "AB", text_align_start, 0},
      {"center", "AB", text_align_center, (box - w) / 2},
      {"end", "AB", text_align_end, box - w},
      {"justify, a paragraph's last line", "AB", text_align_justify, 0},
      {"right to left start is flush right", "שלום", text_align_start, box - w_rtl},
      {"right to left end is flush left", "שלום", text_align_end, 0},
      {"right to left center", "שלום", text_align_center, (box - w_rtl) / 2},
  };
  for (const Case& c : cases) {
    Layout_Owner layout;
    Layout_Params params = params_at(px);
    params.box_width = box;
    params.align = c.align;
    layout_text(state.get(), layout.layout, &font, 1, text_bytes(c.text), (int64_t)c.text.size(), &params);
    ASSERT_EQ(layout->line_count, 1) << c.what;
    EXPECT_NEAR(layout->lines[0].origin_x, c.origin, 1e-3) << c.what;
    // With a box width set, the reported width is that of the box and not that of the text.
    EXPECT_FLOAT_EQ(layout->size[0], box) << c.what;
  }

  // Justify stretches the spaces of every line but a paragraph's last, and
  // leaves a line without spaces at the start.
  float w_line = line_width_px(state.get(), font, "AA BB", px);
  Layout_Owner justified;
  Layout_Params params = params_at(px);
  // Five pixels more than "AA BB" needs: too little for CC to join, so the first line has those 5
  // pixels to spread, and its one inner space takes them all.
  params.box_width = w_line + 5;
  params.align = text_align_justify;
  // The run of D is wider than the box and gets cut between letters, which supplies lines with no
  // space to stretch.
  std::string text = "AA BB CC DDDDDDDDDDDDDDDDDD E";
  layout_text(state.get(), justified.layout, &font, 1, text_bytes(text), (int64_t)text.size(), &params);
  ASSERT_GE(justified->line_count, 3);
  const Layout_Line& first = justified->lines[0];
  // Once a line is justified, natural_width holds the stretched width, so it equals the box.
  EXPECT_FLOAT_EQ(first.natural_width, params.box_width);
  float sum = 0;
  for (int32_t g = first.glyph_begin; g < first.glyph_end; g++) {
    // Bytes 0 to 4 are "AA BB". The space at byte 5 hangs past the edge and does not belong to the
    // justified width, so it is left out of the sum.
    if (justified->glyphs[g].glyph.cluster < 5) sum += justified->glyphs[g].advance;
  }
  EXPECT_NEAR(sum, params.box_width, 1e-3);
  for (int32_t l = 1; l < justified->line_count; l++) {
    const Layout_Line& line = justified->lines[l];
    std::string piece = text.substr((size_t)line.cluster_begin, (size_t)(line.cluster_end - line.cluster_begin));
    // Selects lines with no space, with their first space as the last byte, or at the end of a
    // paragraph. None of these may be stretched: they start at 0 and stay narrower than the box.
    if (piece.find(' ') == std::string::npos || piece.find(' ') == piece.size() - 1 || line.is_paragraph_end) {
      EXPECT_EQ(line.origin_x, 0) << piece;
      EXPECT_LT(line.natural_width, params.box_width) << piece;
    }
  }
}

TEST(TextLayout, PlacesBaselinesAndBoxHeight) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  const Font* font = &dejavu.font;
  float px = 24, scale = font_scale_for_pixel_height(font, px);
  // Font units times scale gives pixels. Descent is negative, so ascent - descent below adds the
  // two distances.
  float ascent = scale * 1901, descent = scale * -483;
  // Two lines have one baseline step between them, hence the factor 1. The spacing of 1.5
  // stretches that step only and adds nothing above the first line or below the last.
  float content = ascent - descent + 1 * (1.5f * scale * (float)font->height);
  // With the width only mode, both the box height of 200 and the end alignment are ignored: the
  // text starts at the top and the height is that of the content. In the other mode the free space
  // goes above the text, half of it for center and all of it for end. Content 80 high would move
  // down by 60 or 120.
  struct Case {
    Text_Box_Mode mode;
    Text_Vertical_Align align;
    float box_height, first_baseline, height;
  } cases[] = {
      {text_box_width_only, text_vertical_align_end, 200, ascent, content},
      {text_box_width_and_height, text_vertical_align_start, 200, ascent, 200},
      {text_box_width_and_height, text_vertical_align_center, 200, ascent + (200 - content) / 2, 200},
      {text_box_width_and_height, text_vertical_align_end, 200, ascent + (200 - content), 200},
  };
  for (const Case& c : cases) {
    Layout_Owner layout;
    Layout_Params params = params_at(px);
    params.line_spacing = 1.5f;
    params.box_mode = c.mode;
    params.box_height = c.box_height;
    params.vertical_align = c.align;
    layout_text(state.get(), layout.layout, &font, 1, text_bytes("Top\nBottom"), 10, &params);
    ASSERT_EQ(layout->line_count, 2);
    EXPECT_NEAR(layout->baseline_advance, 1.5f * scale * (float)font->height, 1e-3);
    EXPECT_NEAR(layout->lines[0].baseline_y, c.first_baseline, 1e-3);
    // Alignment moves the lines together, so the step between baselines must be the same in each
    // case.
    EXPECT_NEAR(layout->lines[1].baseline_y - layout->lines[0].baseline_y, layout->baseline_advance, 1e-3);
    EXPECT_NEAR(layout->size[1], c.height, 1e-3);
    EXPECT_NEAR(layout->lines[0].ascent, ascent, 1e-3);
    EXPECT_NEAR(layout->lines[0].descent, descent, 1e-3);
  }
}

TEST(TextLayout, SpacingWidensAdvances) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  const Font* font = &dejavu.font;
  float plain = line_width_px(state.get(), font, "a b\tc", 20);
  Layout_Owner layout;
  Layout_Params params = params_at(20);
  params.character_spacing = 2;
  params.word_spacing = 5;
  layout_text(state.get(), layout.layout, &font, 1, text_bytes("a b\tc"), 5, &params);
  // Character spacing goes to all five clusters, the last one included, for 5 * 2 = 10 pixels.
  // Word spacing goes to the space and to the tab, for 2 * 5 = 10 more.
  EXPECT_NEAR(layout->lines[0].natural_width, plain + 5 * 2 + 2 * 5, 1e-3);
}

TEST(TextLayout, ReusesShapingAndRefusesTinySizes) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  const Font* font = &dejavu.font;
  Layout_Owner layout;
  Layout_Params params = params_at(16);
  std::string text = "The same text twice";
  layout_text(state.get(), layout.layout, &font, 1, text_bytes(text), (int64_t)text.size(), &params);
  // The counter is read after the first layout, and the checks compare against it, so they do not
  // depend on how many shapings that first call took.
  uint64_t shaped = state.get()->shape_calls;
  // A new box width changes the line breaks but not the glyphs, so the lines are rebuilt from the
  // cached shaping.
  params.box_width = 60;
  layout_text(state.get(), layout.layout, &font, 1, text_bytes(text), (int64_t)text.size(), &params);
  EXPECT_EQ(state.get()->shape_calls, shaped);
  EXPECT_GT(layout->line_count, 1);
  params.direction = text_direction_right_to_left;
  layout_text(state.get(), layout.layout, &font, 1, text_bytes(text), (int64_t)text.size(), &params);
  // Direction changes the shaping result, so it has to be part of the cache key: the same text is
  // shaped once more.
  EXPECT_EQ(state.get()->shape_calls, shaped + 1);

  // Too small a size gives no lines. The layout is the one used just before for right to left
  // text, so zero lines, zero width and left to right also show that old results are cleared.
  params = params_at(0.5f);
  layout_text(state.get(), layout.layout, &font, 1, text_bytes(text), (int64_t)text.size(), &params);
  EXPECT_EQ(layout->line_count, 0);
  EXPECT_EQ(layout->size[0], 0);
  EXPECT_EQ(layout->resolved_direction, (uint32_t)text_run_direction_ltr);
  // an empty text (an empty field) is found again: its stored copy has no bytes to compare
  params = params_at(16);
  layout_text(state.get(), layout.layout, &font, 1, text_bytes(""), 0, &params);
  // Read after the first empty layout, so only the second request is tested.
  shaped = state.get()->shape_calls;
  layout_text(state.get(), layout.layout, &font, 1, text_bytes(""), 0, &params);
  EXPECT_EQ(state.get()->shape_calls, shaped);
  const Font* none = nullptr;
  // A chain whose single entry is null gives a layout without lines, even for text that was laid
  // out before.
  layout_text(state.get(), layout.layout, &none, 1, text_bytes(text), (int64_t)text.size(), &params);
  EXPECT_EQ(layout->line_count, 0);

  // more texts than cache entries: the oldest is shaped again, the newest not
  for (int i = 0; i < TEXT_SHAPE_CACHE_ENTRIES + 8; i++) {
    // A rising stamp gives each label its own age, which makes "label 0" the oldest of them.
    text_set_stamp(state.get(), (uint64_t)i + 1);
    std::string t = "label " + std::to_string(i);
    layout_text(state.get(), layout.layout, &font, 1, text_bytes(t), (int64_t)t.size(), &params);
  }
  shaped = state.get()->shape_calls;
  // The loop ends at TEXT_SHAPE_CACHE_ENTRIES + 8, so its last label carries the number one below
  // that.
  std::string newest = "label " + std::to_string(TEXT_SHAPE_CACHE_ENTRIES + 7);
  layout_text(state.get(), layout.layout, &font, 1, text_bytes(newest), (int64_t)newest.size(), &params);
  EXPECT_EQ(state.get()->shape_calls, shaped);
  layout_text(state.get(), layout.layout, &font, 1, text_bytes("label 0"), 7, &params);
  // Exactly one more shaping: "label 0" lost its entry to later labels, while the newest was still
  // found above.
  EXPECT_EQ(state.get()->shape_calls, shaped + 1);
}

// Each of the two bad bytes becomes its own U+FFFD. In UTF-8 that character takes three bytes, so
// offsets into a repaired copy would put B at 7; clusters must point into the input, where B is at
// 3.
TEST(TextLayout, InvalidUtf8ShapesReplacementsAtInputOffsets) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  const Font* font = &dejavu.font;
  Layout_Owner layout;
  Layout_Params params = params_at(16);
  const uint8_t text[] = {'A', 0xFF, 0xFE, 'B'};
  layout_text(state.get(), layout.layout, &font, 1, text, 4, &params);
  ASSERT_EQ(layout->glyph_count, 4);
  uint16_t replacement = font_glyph_index(font, 0xFFFD);
  std::vector<int32_t> clusters;
  for (int32_t g = 0; g < 4; g++) clusters.push_back(layout->glyphs[g].glyph.cluster);
  EXPECT_EQ(clusters, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(layout->glyphs[1].glyph.glyph_index, replacement);
  EXPECT_EQ(layout->glyphs[2].glyph.glyph_index, replacement);
  // One flag for each of the four input bytes and one for the end of the text.
  EXPECT_EQ(layout->break_flag_count, 5);
}

TEST(TextLayout, TwoThreadsShareTheState) {
  Test_Font dejavu;
  TEXT_NEED_FONT(dejavu, TEXT_FONT_DEJAVU);
  Text_State_Owner state;
  const Font* font = &dejavu.font;
  // Each thread has its own layout, and only the text state and the font are shared.
  auto work = [&](int seed) {
    Layout_Owner layout;
    Layout_Params params = params_at(14);
    params.box_width = 80;
    for (int i = 0; i < 200; i++) {
      // The seed keeps the texts of the two threads apart. 200 rounds over 90 numbers repeat each
      // text at least twice, so a thread comes back to texts it has already laid out, and the
      // Hebrew word adds a second direction.
      std::string t = "thread " + std::to_string(seed) + " text " + std::to_string(i % 90) + " שלום";
      layout_text(state.get(), layout.layout, &font, 1, text_bytes(t), (int64_t)t.size(), &params);
      ASSERT_GE(layout->line_count, 1);
    }
  };
  std::thread a(work, 1), b(work, 2);
  // Both joins must come before the end of the test, because the threads use state and font by
  // reference.
  a.join();
  b.join();
}

}  // namespace

// The cluster flags against ICU's own character iterator, on text where the
// class of a neighbour decides: marks, joiners, emoji sequences, flags,
// Hangul jamo, CR LF, prepend and spacing marks.
TEST(TextBreaks, GraphemeFlagsMatchTheCharacterIterator) {
  const char* cases[] = {
      "plain ascii, digits 123",
      "e\xCC\x81\xCC\x81 a\xCC\x8A",                              // combining marks
      "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB x",          // woman ZWJ laptop
      "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xAE",  // three and a half flags
      "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8 \xEA\xB0\x80",        // jamo L V T, then a syllable
      "a\r\nb\n\rc",
      "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xBF",        // Devanagari with virama and a vowel sign
      "\xD8\xB3\xD9\x8E\xD9\x84\xD8\xA7\xD9\x85",                // Arabic with a harakat
      "\xEF\xB8\x8F\xE2\x80\x8D",                                // a selector and a joiner first
      "\xE0\xB8\x81\xE0\xB8\xB3",                                // Thai sara am
      "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!",                       // a skin tone
  };
  Text_State_Owner state;
  UErrorCode error = U_ZERO_ERROR;
  // Opened once without text; each case then points the same iterator at its own units.
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &error);
  ASSERT_TRUE(U_SUCCESS(error));
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string t = text;
    std::vector<uint32_t> flags(t.size() + 1);
    text_break_flags(state.get(), (const uint8_t*)t.data(), (int64_t)t.size(), 0, flags.data());
    // UTF-16 never needs more units than UTF-8 needs bytes, so the byte count plus a terminator is
    // always enough.
    std::vector<UChar> units(t.size() + 1);
    int32_t length = 0;
    u_strFromUTF8(units.data(), (int32_t)units.size(), &length, t.data(), (int32_t)t.size(), &error);
    ubrk_setText(it, units.data(), length, &error);
    std::vector<int64_t> expected, got;
    // The first call to ubrk_next already moves past offset 0, and the end is excluded by the
    // length test, so expected holds inner boundaries only. The flag at byte 0 must therefore be
    // clear too.
    for (int32_t at = ubrk_next(it); at != UBRK_DONE && at < length; at = ubrk_next(it)) {
      int32_t bytes = 0;
      // With no destination the call only measures: the UTF-8 length of the first units is the
      // byte offset of the boundary. An e with two accents ends at unit 3, which is byte 1 + 2 + 2
      // = 5.
      u_strToUTF8(nullptr, 0, &bytes, units.data(), at, &error);
      // Measuring without a buffer reports an overflow, and ICU functions do nothing when handed a
      // failed status, so it has to be reset before the next call.
      error = U_ZERO_ERROR;
      expected.push_back(bytes);
    }
    for (size_t i = 0; i < t.size(); i++) {
      if (flags[i] & text_break_grapheme) got.push_back((int64_t)i);
    }
    EXPECT_EQ(got, expected);
  }
  ubrk_close(it);
}
