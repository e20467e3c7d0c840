// Text of the interface: shaped runs shared by measuring and drawing, widths,
// fallback glyphs, and the glyph records of a text block.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/text/layout_cache.h"
#include "lib/ui/fonts.h"
#include "lib/ui/theme.h"
#include "lib/ui/text.h"
#include "tests/text_fonts.h"
#include "tests/ui_harness.h"

namespace {

constexpr uint64_t MAIN = 101;

// Loads DejaVu as font 0 and, where present, a CJK face as its fallback, then connects font table,
// text state and layout cache to a harness by raw pointer. The file's bytes stay in `dejavu` for
// the whole test, because stb_truetype reads from the buffer it was initialised on and does not
// copy it.
struct Text_Test : ::testing::Test {
  std::vector<uint8_t> dejavu;
  std::unique_ptr<UI_Font_Table> fonts = std::make_unique<UI_Font_Table>();
  Text_State_Owner state;
  std::unique_ptr<Text_Layout_Cache> layouts = std::make_unique<Text_Layout_Cache>();
  std::unique_ptr<UI_Harness> h;
  // Index of the fallback face in the font table. It is negative when that face is not available,
  // so a test must check it before using it as an index.
  int32_t cjk = -1;

  void SetUp() override {
    ui_font_table_init(fonts.get(), nullptr);
    dejavu = text_read_file(TEXT_FONT_DEJAVU);
    Font f{};
    if (dejavu.empty() || !font_load_from_memory(&f, dejavu.data(), dejavu.size(), 0)) {
      GTEST_SKIP() << "font missing: " << TEXT_FONT_DEJAVU;
    }
    // The tests write font index 0 literally, so DejaVu has to be the first font added.
    ASSERT_EQ(ui_font_add(fonts.get(), f), 0);
    int32_t base = 0;
    // The list of base fonts holds just index 0, so the CJK face serves as fallback for DejaVu.
    // Failing to load it does not stop the setup; only tests that need it react.
    cjk = ui_font_push_fallback_from_file(fonts.get(), TEXT_FONT_CJK, 0, &base, 1);
    h = std::make_unique<UI_Harness>();
    h->ui.fonts = fonts.get();
    h->ui.text_state = state.get();
    text_layout_cache_init(layouts.get());
    h->ui.layout_cache = layouts.get();
    h->add_window(1, MAIN, 400, 300, 1);
  }
  void TearDown() override {
    // The harness goes first, since its UI holds pointers to the layout cache and the font table
    // that are released after it.
    h.reset();
    text_layout_cache_fini(layouts.get());
    ui_font_table_fini(fonts.get());
  }
  // Builds one whole frame inside window 1 and returns that window's draw commands in order. The
  // result holds pointers, not copies, so a test reads them before it builds another frame. Blocks
  // of the finished frame are found afterwards through blocks_previous.
  std::vector<const UI_Command*> frame(const std::function<void()>& build) {
    h->begin();
    h->push(1);
    build();
    ui_window_pop(&h->ui);
    h->end();
    return ui_test_commands(h->ui, ui_window_find(&h->ui, 1));
  }
};

// Positions and lengths are bytes, not characters: "h\xC3\xA9llo w\xC3\xB6rld" is 11 characters in
// 13 bytes. The width up to byte 0 is 0, the width up to the end equals the full width, and a
// position one past the end gives 0 instead of being clamped.
TEST_F(Text_Test, WidthUntilRunsFromZeroToTheWholeWidth) {
  for (const std::string text : {"Apply", "h\xC3\xA9llo w\xC3\xB6rld", "a\tb"}) {
    SCOPED_TRACE(text);
    float size[2];
    ui_text_width(&h->ui, 0, text.data(), (int64_t)text.size(), 14, size);
    EXPECT_GT(size[0], 0);
    EXPECT_NEAR(size[1], 14, 0.01);
    EXPECT_EQ(ui_text_width_until(&h->ui, 0, text.data(), (int64_t)text.size(), 0, 14), 0);
    EXPECT_FLOAT_EQ(ui_text_width_until(&h->ui, 0, text.data(), (int64_t)text.size(), (int64_t)text.size(), 14),
                    size[0]);
    EXPECT_EQ(ui_text_width_until(&h->ui, 0, text.data(), (int64_t)text.size(), (int64_t)text.size() + 1, 14), 0);
  }
}

// Covers an index below the table, one with no font loaded, and an empty string with a valid font.
TEST_F(Text_Test, NoFontOrNoTextShapesNothing) {
  UI_Shaped_Glyphs run;
  struct Case {
    int32_t font;
    const char* text;
  } cases[] = {{-1, "a"}, {31, "a"}, {0, ""}};
  for (const Case& c : cases) {
    EXPECT_FALSE(ui_text_shape(&h->ui, c.font, c.text, (int64_t)std::strlen(c.text), &run));
    // Starts at 1 so that the zeros checked below prove the call wrote both values.
    float size[2] = {1, 1};
    ui_text_width(&h->ui, c.font, c.text, (int64_t)std::strlen(c.text), 14, size);
    EXPECT_EQ(size[0], 0);
    EXPECT_EQ(size[1], 0);
  }
}

// Four shaping calls must leave two runs: the second call in each window reuses the first, but a
// run made in one window is not shared with the other.
TEST_F(Text_Test, TheSameLabelInTwoWindowsIsTwoRuns) {
  h->add_window(2, MAIN + 1, 200, 200, 1);
  h->begin();
  for (UI_ID w : {1, 2}) {
    h->push(w);
    UI_Shaped_Glyphs run;
    EXPECT_TRUE(ui_text_shape(&h->ui, 0, "Apply", 5, &run));
    EXPECT_TRUE(ui_text_shape(&h->ui, 0, "Apply", 5, &run));
    ui_window_pop(&h->ui);
  }
  h->end();
  EXPECT_EQ(ui_text_run_count(&h->ui), 2);
}

// "Ab" and "BA" hash alike (65 x 33 + 98 = 66 x 33 + 65): the cache
// compares the text on a hit, so neither label shows the other's glyphs.
TEST_F(Text_Test, TwoLabelsOfOneHashKeepTheirOwnGlyphs) {
  h->begin();
  h->push(1);
  // The two hashes agree for any seed, since a multiply-by-33 hash adds the same seed term to
  // both. Should this check ever fail, the rest of the test would no longer exercise a collision.
  EXPECT_EQ(ui_id_hash("Ab", 2, UI_ID_SEED), ui_id_hash("BA", 2, UI_ID_SEED));
  UI_Shaped_Glyphs first, second, again;
  ASSERT_TRUE(ui_text_shape(&h->ui, 0, "Ab", 2, &first));
  // The glyph indices are copied out, so the comparisons do not depend on what later shaping calls
  // do with the storage behind `first`.
  std::vector<uint32_t> ab;
  for (int32_t i = 0; i < first.count; i++) ab.push_back(first.glyphs[i].glyph_index);
  ASSERT_TRUE(ui_text_shape(&h->ui, 0, "BA", 2, &second));
  ASSERT_EQ(second.count, 2);
  ASSERT_EQ(ab.size(), 2u);
  EXPECT_NE(second.glyphs[0].glyph_index, ab[0]);
  EXPECT_EQ(second.glyphs[1].glyph_index, ab[0]) << "the A of both labels";
  // Asking for the first label again checks the other direction: the colliding label shaped in
  // between must not answer for it.
  ASSERT_TRUE(ui_text_shape(&h->ui, 0, "Ab", 2, &again));
  EXPECT_EQ(again.glyphs[1].glyph_index, ab[1]);
  ui_window_pop(&h->ui);
  h->end();
}

// Here the 0 after the UI is the font and 14 the size. The block is sized from its text and then
// drawn, and both must use the same run. All four letters have outlines, so four glyph commands
// result.
TEST_F(Text_Test, ALabelMeasuredAndDrawnIsShapedOnce) {
  auto cs = frame([&] { ui_text(&h->ui, 0, 0xFFFFFFFFu, "Once", 4, 14, UI_Text_Options{}); });
  EXPECT_EQ(ui_text_run_count(&h->ui), 1);
  EXPECT_EQ(ui_window_find(&h->ui, 1)->glyph_command_count, 4);
}

TEST_F(Text_Test, AGlyphFromTheFallbackNamesItsFontAndMeasuresAtItsScale) {
  if (cjk < 0) GTEST_SKIP() << "font missing: " << TEXT_FONT_CJK;
  const std::string text = "a\xE6\x97\xA5";  // "a日"
  UI_Shaped_Glyphs run;
  ASSERT_TRUE(ui_text_shape(&h->ui, 0, text.data(), (int64_t)text.size(), &run));
  ASSERT_EQ(run.count, 2);
  EXPECT_EQ(run.glyphs[0].font_index, 0);
  EXPECT_EQ(run.glyphs[1].font_index, cjk);
  // Clusters are byte offsets into the text: the second character starts at byte 1, after the
  // one-byte "a".
  EXPECT_EQ(run.glyphs[1].cluster, 1);
  float size[2];
  ui_text_width(&h->ui, 0, text.data(), (int64_t)text.size(), 20, size);
  // Advances are in each face's own design units, so each is scaled by its own font's factor for
  // 20 pixels before adding. Using font 0's factor for both would give a wrong width wherever the
  // faces differ in units or height.
  float expected = run.glyphs[0].advance_x * font_scale_for_pixel_height(&fonts->fonts[0], 20) +
                   run.glyphs[1].advance_x * font_scale_for_pixel_height(&fonts->fonts[cjk], 20);
  EXPECT_FLOAT_EQ(size[0], expected);
}

TEST_F(Text_Test, ATextBlockIsItsBackgroundThenOneGlyphPerVisibleGlyph) {
  auto cs = frame([&] {
    // This shorter overload takes the font size right after the UI, and the test sets the block's
    // size by hand.
    UI_Block* b = ui_text(&h->ui, 14, 0xFFFFFFFFu, "Ab c", 4);
    b->layout.size[0] = ui_test_px(100);
    b->layout.size[1] = ui_test_px(20);
  });
  ASSERT_EQ(cs.size(), 4u);  // the space has no outline
  EXPECT_EQ(cs[0]->variant.tag, UI_Command_Tag::rect);
  EXPECT_EQ(((const UI_Command_Rect*)cs[0])->color, 0u);
  const auto& a = *(const UI_Command_Glyph*)cs[1];
  EXPECT_EQ(a.header.variant.tag, UI_Command_Tag::glyph);
  EXPECT_EQ(a.color, 0xFFFFFFFFu);
  EXPECT_EQ(a.glyph_index, font_glyph_index(&fonts->fonts[0], 'A'));
  EXPECT_EQ(a.scale, 0);
  EXPECT_EQ(a.fade_width, 0);
  // Sizes are in 1/256 of a pixel and round up to whole texels, with one more when the glyph
  // starts part way into a pixel. For example 2000 gives (2000 + 255) / 256 = 8, and 9 with an
  // offset above 0.
  EXPECT_EQ(a.size_in_texels[0], (a.size_in_subpixels[0] + 255) / 256 + (a.offset_in_subpixels[0] > 0 ? 1 : 0));
  // The quad is as wide as its texels, so at a DPI of 1 each texel covers one pixel.
  EXPECT_FLOAT_EQ(a.rect.half_size[0] * 2, (float)a.size_in_texels[0]);
  // Counts glyph commands only, so the background rectangle is left out.
  EXPECT_EQ(ui_window_find(&h->ui, 1)->glyph_command_count, 3);
  // Centred on the block: the capital's top below the block's top, its bottom above the bottom.
  EXPECT_GT(a.rect.center_position[1] - a.rect.half_size[1], 0);
  EXPECT_LT(a.rect.center_position[1] + a.rect.half_size[1], 20);
}

// The cached box is the face's own, for a glyph with an outline and one
// without; a font replaced under the same index is asked afresh.
TEST_F(Text_Test, AGlyphBoxIsTheFacesOwnAndFollowsAReplacedFont) {
  ASSERT_GE(cjk, 0);
  // Compares ui_glyph_box with stb_truetype's own answer twice, so the cached reply is held to the
  // same result as the first. A glyph without an outline must report false both times, and its box
  // is then not compared.
  auto expect_face_box = [&](int32_t index, int32_t glyph) {
    int32_t want[4] = {}, got[4] = {};
    bool has = stbtt_GetGlyphBox(&fonts->fonts[index].info, glyph, &want[0], &want[1], &want[2], &want[3]) != 0;
    for (int round = 0; round < 2; round++) {  // asked, then cached
      EXPECT_EQ(ui_glyph_box(&h->ui, index, glyph, got), has) << glyph;
      if (has) {
        for (int i = 0; i < 4; i++) EXPECT_EQ(got[i], want[i]) << glyph;
      }
    }
    return has;
  };
  EXPECT_TRUE(expect_face_box(0, font_glyph_index(&fonts->fonts[0], 'A')));
  EXPECT_FALSE(expect_face_box(0, font_glyph_index(&fonts->fonts[0], ' ')));
  EXPECT_TRUE(expect_face_box(cjk, font_glyph_index(&fonts->fonts[cjk], 0x4E2D)));
  int32_t box[4];
  // One past the last font and -1 are both refused, which checks the two ends of the valid index
  // range.
  EXPECT_FALSE(ui_glyph_box(&h->ui, fonts->count, 1, box));
  EXPECT_FALSE(ui_glyph_box(&h->ui, -1, 1, box));

  int32_t glyph = font_glyph_index(&fonts->fonts[0], 'A');
  // Makes sure the box of "A" is cached under index 0 before the face behind that index changes.
  ASSERT_TRUE(expect_face_box(0, glyph));
  int32_t before[4] = {}, after[4] = {};
  ASSERT_TRUE(ui_glyph_box(&h->ui, 0, glyph, before));
  Font dejavu_font = fonts->fonts[0];
  fonts->fonts[0] = fonts->fonts[cjk];  // the same index now names another face
  // The same index and glyph number now mean another shape, so a cache keyed by those two alone
  // would return the old box. The inequality below shows that the two faces really differ here.
  expect_face_box(0, glyph);
  ui_glyph_box(&h->ui, 0, glyph, after);
  EXPECT_NE(std::vector<int32_t>(before, before + 4), std::vector<int32_t>(after, after + 4));
  // Puts DejaVu back, so TearDown gets the table with each face in its own slot again.
  fonts->fonts[0] = dejavu_font;
}

// The expected widths fit a fade of three times the overflow, held at 1.5 times the font size. An
// overflow of 30 reaches the limit of 1.5 x 14 = 21, an overflow of 5 gives 15, and a text that
// just fits has no fade.
TEST_F(Text_Test, ATextWiderThanItsClipFadesOutAtTheClipEdge) {
  struct Case {
    float clip_width, text_width, size, fade;
  } cases[] = {{50, 80, 14, 21}, {50, 55, 14, 15}, {50, 50, 14, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_width);
    auto cs = frame([&] {
      UI_Block* clip = ui_block(&h->ui, ui_test_layout(ui_test_px(c.clip_width), ui_test_px(20), ui_block_clip_children),
                                UI_Block_Style{});
      ui_parent_push(&h->ui, clip);
      UI_Block* b = ui_text(&h->ui, c.size, 0xFFFFFFFFu, "WWWWWW", 6);
      // The block's width is forced, so the overflow is exactly text_width minus clip_width,
      // whatever the letters measure.
      b->layout.size[0] = ui_test_px(c.text_width);
      b->layout.size[1] = ui_test_px(20);
      ui_parent_pop(&h->ui);
    });
    ASSERT_GE(cs.size(), 2u);
    const auto& g = *(const UI_Command_Glyph*)cs[1];
    EXPECT_FLOAT_EQ(g.fade_width, c.fade);
    if (c.fade > 0) {
      // The fade ends at the clip's right edge, 50, and not at the text block's own edge.
      EXPECT_FLOAT_EQ(g.fade_edge, c.clip_width);
    }
  }
}

TEST_F(Text_Test, ABlockWhoseFontIsMissingIsDrawnWithoutItsText) {
  auto cs = frame([&] {
    UI_Block* b = ui_text(&h->ui, 14, 0xFFFFFFFFu, "Ab", 2);
    // Index 20 has no font. It is set after the block was made, so the block does carry text that
    // drawing has to leave out while still filling its background.
    b->font_index = 20;
    b->style.colors[(int)UI_Color_Type::fill] = 0x336699FFu;
    b->layout.size[0] = ui_test_px(100);
    b->layout.size[1] = ui_test_px(20);
  });
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(((const UI_Command_Rect*)cs[0])->color, 0x336699FFu);
}

// At size 14 and a spacing of 1.5 the spacer is 14 x 0.5 = 7 high. It is a block without text
// between two lines, so n lines give 2n - 1 children, always an odd number.
TEST_F(Text_Test, AParagraphOfTwoLinesHasASpacerOfTheExtraLineSpacing) {
  const std::string text = "first words here second words there";
  frame([&] {
    UI_Block* p = ui_paragraph(&h->ui, 0, 0xFFFFFFFFu, text.data(), (int64_t)text.size(), 14, 130, 1.5f);
    p->id = 10;
  });
  const UI_Block* p = ui_block_by_id(&h->ui, 10);
  ASSERT_NE(p, nullptr);
  std::vector<const UI_Block*> children;
  // Children are linked by index into the block array, and index 0 ends the list.
  for (uint32_t c = p->first; c; c = h->ui.blocks_previous.data[c].next) children.push_back(&h->ui.blocks_previous.data[c]);
  ASSERT_GE(children.size(), 3u);
  EXPECT_EQ(children.size() % 2, 1u);  // line, spacer, line, ...
  EXPECT_FLOAT_EQ(children[1]->final_size[1], 7);
  EXPECT_GT(children[0]->text_length, 0);
  EXPECT_EQ(children[1]->text_length, 0);
  EXPECT_LE(children[0]->final_size[0], 130);
}

// ui_textf returns a parent without text of its own. Its first child is the shadow and the next
// the label, so the label is painted over the shadow.
TEST_F(Text_Test, FormattedLabelsCarryAShadowOnePixelDown) {
  frame([&] { ui_textf(&h->ui, 0, 0xFFFFFF80u, 14, UI_Source_Location::current(), "%d items", 12)->id = 10; });
  const UI_Block* b = ui_block_by_id(&h->ui, 10);
  ASSERT_NE(b, nullptr);
  const UI_Block* B = h->ui.blocks_previous.data;
  ASSERT_NE(b->first, 0u);
  const UI_Block& shadow = B[b->first];
  const UI_Block& text = B[shadow.next];
  EXPECT_EQ(b->text_length, 0);
  EXPECT_EQ(std::string(shadow.text, (size_t)shadow.text_length), "12 items");
  // The shadow's alpha follows the label's: 192 x 128 / 255 is about 96, which is 0x60. A
  // half-transparent label thus gets a weaker shadow.
  EXPECT_EQ(shadow.style.colors[(int)UI_Color_Type::text], 0x00000060u);  // 192 x 128 / 255
  EXPECT_EQ(text.style.colors[(int)UI_Color_Type::text], 0xFFFFFF80u);
  EXPECT_FLOAT_EQ(shadow.final_position[1], text.final_position[1] + 1);
  EXPECT_GT(b->final_size[0], 0);
}

// Only size 14 at a DPI of 1 meets both conditions and switches font 0 to font 5. Doubling the DPI
// or using size 13 breaks one of them and keeps the regular font.
TEST_F(Text_Test, TheRegularFontBecomesSemiboldAtTheDefaultSizeOnlyAtDpi1) {
  UI_Widget_Theme theme = {};
  theme.fonts[(int)UI_Font_Style::regular] = 0;
  theme.fonts[(int)UI_Font_Style::regular_semibold] = 5;
  theme.font_size_default = 14;
  struct Case {
    float dpi, size;
    int32_t font;
  } cases[] = {{1, 14, 5}, {2, 14, 0}, {1, 13, 0}};
  for (const Case& c : cases) {
    // The window is made again for each case because the DPI is given when it is added.
    h->windows.clear();
    h->add_window(1, MAIN, 400, 300, c.dpi);
    frame([] {});
    int32_t font = -1;
    frame([&] {
      UI_Text_Options o;
      o.theme = &theme;
      // Measuring is turned off because font 5 is not loaded. The test reads only the index chosen
      // for the block.
      o.measure = false;
      font = ui_text(&h->ui, 0, 0xFFFFFFFFu, "x", 1, c.size, o)->font_index;
    });
    EXPECT_EQ(font, c.font) << c.dpi << " " << c.size;
  }
}

}  // namespace
