// Text clips: what a clip shows at a time (text or timer), how much of it a
// reveal draws, how large its texture is for the visible window, its cache,
// and its glyphs rasterised on the GPU (lavapipe in CI) where the layout
// puts them, with an outline of the asked radius.
#include <gtest/gtest.h>

#include <stb/stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/asset/asset.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/main.h"
#include "src/dynamic/graphics/vulkan.h"
#include "src/dynamic/playback/text_clip.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/core_harness.h"
#include "tests/text_fonts.h"
#include "tests/timeline_fixture.h"
#include "tests/vulkan_device.h"

namespace {

// ---- content

struct Timer_Case {
  const char* name;
  Timer_Unit unit;
  Timer_Fraction fraction;
  // A start value in nanoseconds: the time the timer counts up from, or down from when count_down
  // is set.
  int64_t start_ns;
  bool count_down;
  bool reversed;
  // Time into the clip, in nanoseconds, at which the content is asked for.
  int64_t t;
  const char* expected;
};

// Digits beyond the chosen unit and fraction are cut, not rounded: 1,999 ms with one digit reads
// 1.9. The largest unit takes all that is above it, so 3,725.5 s reads 01:02:05.50 in hours and
// 62:05.50 in minutes. A count down stops at zero instead of going negative.
TEST(TextClipContent, TimersReadTheirTimeInTheChosenUnits) {
  const int64_t MS = 1'000'000;
  const Timer_Case cases[] = {
      {"hours", Timer_Unit::hours, Timer_Fraction::two_digits, 0, false, false, 3725500 * MS, "01:02:05.50"},
      {"minutes", Timer_Unit::minutes, Timer_Fraction::two_digits, 0, false, false, 3725500 * MS, "62:05.50"},
      {"seconds", Timer_Unit::seconds, Timer_Fraction::two_digits, 0, false, false, 3725500 * MS, "3725.50"},
      {"one digit", Timer_Unit::seconds, Timer_Fraction::one_digit, 0, false, false, 1999 * MS, "1.9"},
      {"three digits", Timer_Unit::minutes, Timer_Fraction::three_digits, 0, false, false, 61234 * MS, "01:01.234"},
      {"from a start", Timer_Unit::hours, Timer_Fraction::none, 3600 * SEC, false, false, 5 * SEC, "01:00:05"},
      {"counting down", Timer_Unit::seconds, Timer_Fraction::none, 10 * SEC, true, false, 4 * SEC, "6"},
      {"counted down past zero", Timer_Unit::hours, Timer_Fraction::two_digits, 10 * SEC, true, false, 12 * SEC,
       "00:00:00.00"},
      {"reversed: from its end", Timer_Unit::seconds, Timer_Fraction::none, 0, false, true, 0, "20"},
      {"reversed, later", Timer_Unit::seconds, Timer_Fraction::none, 0, false, true, 5 * SEC, "15"},
  };
  for (const Timer_Case& c : cases) {
    Clip clip = {};
    clip.type = Clip_Type::text;
    clip.content_type = Text_Content_Type::timer;
    // The clip's end gives the reversed cases their numbers: played backwards, 20 s of clip read
    // 20 at t = 0 and 15 at t = 5 s.
    clip.track_end_ts = 20 * SEC;
    clip.speed = 1;
    clip.reversed = c.reversed;
    clip.timer_largest_unit = c.unit;
    clip.timer_fraction = c.fraction;
    clip.timer_start_ns = c.start_ns;
    clip.timer_count_down = c.count_down;
    char buffer[TEXT_CLIP_CONTENT_BUFFER];
    // The null first argument shows that a timer's content comes from the clip and the time alone.
    EXPECT_EQ(text_clip_resolve_content(nullptr, &clip, c.t, buffer), c.expected) << c.name;
  }
}

// The output has one entry for each byte plus one for the end, and the return value counts the
// words. Space after a word still carries that word's index, and space before the first word
// carries 0: in "  ab c" the bytes up to the second gap are 0, while c and the end are 1.
TEST(TextClipContent, WordIndicesCountWordStarts) {
  struct Case {
    std::string text;
    std::vector<int32_t> expected;
    int64_t words;
  };
  const Case cases[] = {
      {"  ab c", {0, 0, 0, 0, 0, 1, 1}, 2},
      {"", {0}, 0},
      {"one\ttwo\nthree\rfour", {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3}, 4},
      {"   ", {0, 0, 0, 0}, 0},
  };
  // Shared by the cases on purpose: the empty text must leave just {0}, although the case before
  // it left seven entries.
  std::vector<int32_t> out;
  for (const Case& c : cases) {
    EXPECT_EQ(text_clip_word_indices(text_bytes(c.text), (int64_t)c.text.size(), &out), c.words) << c.text;
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

// The begin is rounded down and the end up, so a unit that is partly revealed counts as revealed:
// 50 % of 7 is 3.5, which ends a range at 4 and begins one at 3. Percentages outside 0 to 100 are
// clamped. An inverted range is not swapped: 60..40 gives begin 4 and end 3, so a reader of the
// range has to expect begin past end.
TEST(TextClipContent, RevealRangesRoundOutward) {
  struct Case {
    int64_t units;
    float from, to;
    int64_t begin, end;
  };
  const Case cases[] = {
      {7, 0, 100, 0, 7}, {7, 0, 50, 0, 4}, {7, 50, 100, 3, 7}, {0, 0, 50, 0, 0}, {7, -20, 300, 0, 7}, {7, 60, 40, 4, 3},
  };
  for (const Case& c : cases) {
    // No case expects -1, so an output that is never written fails the comparison.
    int64_t b = -1, e = -1;
    text_clip_reveal_range(c.units, c.from, c.to, &b, &e);
    EXPECT_EQ(b, c.begin) << c.units << " " << c.from << ".." << c.to;
    EXPECT_EQ(e, c.end) << c.units << " " << c.from << ".." << c.to;
  }
}

// ---- raster geometry

struct Geometry_Case {
  const char* name;
  float outline;
  // Size of the laid-out text in layout pixels, before any scale.
  float layout[2];
  float scale[2];
  // Visible part as left, top, right and bottom, in layout pixels; multiplied by the scale it
  // becomes texels.
  float window[4];
  float expected_scale[2];
  // All in texels. The origin is where the texture starts within the scaled text, and the margin
  // is the border added on each side for the outline.
  int64_t size[2], origin[2], margin;
};

// A whole texture is the layout plus 2 px of width, scaled: (300.5 + 2) x 2 = 605. A windowed axis
// is cut in steps of 256 with one step spare at each end: 5000..6000 spans 1,000 texels, so the
// size is 4 x 256 + 512 = 1536 and the origin is 19 x 256 - 256 = 4608. Where 10,000 texels would
// not fit, the scale drops to (8192 - 512) / 10000 = 0.768.
TEST(TextClipGeometry, TexturesCoverTheTextOrTheVisibleWindow) {
  const Geometry_Case cases[] = {
      {"fits whole", 0, {300.5f, 80}, {2, 2}, {0, 0, 960, 540}, {2, 2}, {605, 160}, {0, 0}, 0},
      {"outline 40 is 32", 40, {100, 50}, {1, 1}, {0, 0, 960, 540}, {1, 1}, {102 + 66, 50 + 66}, {0, 0}, 33},
      {"outline 4 at scale 16: common scale 8", 4, {100, 50}, {16, 12}, {0, 0, 960, 540}, {8, 8},
       {816 + 66, 400 + 66}, {0, 0}, 33},
      {"1,536-px title texture", 0, {19998, 100}, {1, 1}, {5000, -10, 6000, 90}, {1, 1}, {1536, 100}, {4608, 0}, 0},
      {"window wider than a texture", 0, {99998, 100}, {1, 1}, {1100, 0, 11100, 90}, {0.768f, 1}, {8192, 100},
       {512, 0}, 0},
      {"tall text", 0, {100, 30000}, {1, 1}, {0, 20000.5f, 100, 20700}, {1, 1}, {102, 1280}, {0, 19712}, 0},
  };
  for (const Geometry_Case& c : cases) {
    Text_Clip_Key key = {};
    // The scaled outline is held to 32 texels, and the margin is one more. A width of 4 at scale
    // 16 would need 64, so both axes fall to the common scale 32 / 4 = 8; a width of 40 at scale 1
    // is itself cut to 32.
    key.style.outline_width = c.outline;
    // Goes in as 5 and is expected back as 0 in each case, so the geometry step settles this field
    // as well instead of copying it through.
    key.reveal_begin = 5;
    Text_Clip_Key k = text_clip_raster_geometry(key, c.layout, c.scale[0], c.scale[1], c.window);
    EXPECT_FLOAT_EQ(k.scale[0], c.expected_scale[0]) << c.name;
    EXPECT_FLOAT_EQ(k.scale[1], c.expected_scale[1]) << c.name;
    EXPECT_EQ(k.size[0], c.size[0]) << c.name;
    EXPECT_EQ(k.size[1], c.size[1]) << c.name;
    EXPECT_EQ(k.origin[0], c.origin[0]) << c.name;
    EXPECT_EQ(k.origin[1], c.origin[1]) << c.name;
    EXPECT_EQ(k.margin, c.margin) << c.name;
    EXPECT_EQ(k.reveal_begin, 0) << c.name;
  }
}

// Red sits in the highest byte and alpha in the lowest. Values are clamped to 0..1 and rounded to
// the nearest byte, so 0.2 becomes 0x33 and 0.5 becomes 0x80; NaN has to come out as 0.
TEST(TextClipGeometry, ColoursPackClampedToBytes) {
  const float a[4] = {1, 0.2f, 0, 1}, b[4] = {2, -1, 0.5f, NAN};
  EXPECT_EQ(text_clip_pack_color(a), 0xFF3300FFu);
  EXPECT_EQ(text_clip_pack_color(b), 0xFF008000u);
}

// ---- clips on the GPU

const float WHOLE[4] = {-100000, -100000, 100000, 100000};

// Fixture that plays the part of the frame loop. A test makes clips with text_clip(), asks for
// textures with texture(), which queues raster jobs, and calls render() to run them; only after
// that does read() find pixels. The frame counter that render() advances is what ages the cache
// entries.
class TextClipGpu : public Vulkan_Device_Test {
 protected:
  void SetUp() override {
    Vulkan_Device_Test::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!font.load(TEXT_FONT_DEJAVU)) GTEST_SKIP() << "font missing: " << TEXT_FONT_DEJAVU;
    doc = timeline_document_create();
    ASSERT_NE(doc, nullptr);
    install_recorder(doc, &rec);
    doc->master_video_size_x = 1920;
    doc->master_video_size_y = 1080;
    text_layout_cache_init(&layouts);
  }
  void TearDown() override {
    // The clip textures are given back through the device, so this has to happen before the base
    // TearDown.
    if (g) {
      text_clips_release(&clips, g);
      gfx_vulkan_wait_idle(g);
    }
    // A skipped SetUp never reaches the document or the layout cache. The cache is set up after
    // the document, so a null document also means there is no cache to finish.
    if (doc) {
      text_layout_cache_fini(&layouts);
      timeline_document_destroy(doc);
    }
    Vulkan_Device_Test::TearDown();
  }

  // Makes a clip at time 0 on the first video track, with white text and an opaque red outline, so
  // that a test can tell fill from outline by colour. The style is not on the clip but in its
  // intrinsic text effect, which the loop finds by kind.
  Clip* text_clip(const std::string& text, float size, float outline = 0) {
    Clip* c = media_init_text_clip(doc, doc->video_tracks[0], 0, 960, 540);
    EXPECT_NE(c, nullptr);
    // The number that the callback in context() answers with the fixture's main font.
    c->src = 77;
    c->stream_index = 0;
    EXPECT_TRUE(clip_text_set(doc, c, text));
    for (int64_t i = 0; i < c->effect_count; i++) {
      Effect* e = effect_get(doc, c->effects[i]);
      if (e && e->params.kind == effect_intrinsic_text) {
        Effect_Intrinsic_Text& s = e->params.intrinsic_text;
        s.size = size;
        s.color[0] = s.color[1] = s.color[2] = s.color[3] = 1;
        s.outline_width = outline;
        s.outline_color[0] = s.outline_color[3] = 1;
        s.outline_color[1] = s.outline_color[2] = 0;
        s.box_size[0] = s.box_size[1] = 0;
      }
    }
    // The view is taken again after the edits. A test that changes the clip later, such as its
    // src, has to do the same before using context().
    view = document_view(doc);
    return c;
  }

  // Build a new context for each call: it copies the current frame number, and one kept across
  // render() would carry the old one.
  Text_Clip_Context context() {
    Text_Clip_Context ctx = {};
    ctx.view = &view;
    ctx.gfx = g;
    ctx.text = state.get();
    ctx.layouts = &layouts;
    ctx.services = {this, [](void* user, Asset_Hash hash, int32_t, std::vector<const Font*>* out) {
                      // Cleared first, so an unknown hash yields no fonts at all. Hash 78 is
                      // answered only once a test has loaded the second font.
                      out->clear();
                      TextClipGpu* self = (TextClipGpu*)user;
                      if (hash == 77) out->push_back(&self->font.font);
                      if (hash == 78 && self->other.loaded) out->push_back(&self->other.font);
                    }};
    ctx.frame = frame;
    return ctx;
  }

  // Asks for the clip's texture at time 0 with one scale for both axes; by default all of the text
  // is visible and revealed. The handle comes back at once, but its pixels are drawn only by the
  // next render().
  GFX_Texture texture(const Clip* c, float scale = 1, const float* window = WHOLE, float from = 0, float to = 100,
                      Text_Reveal_Unit unit = Text_Reveal_Unit::character, Text_Clip_Key* key = nullptr) {
    return text_clip_get_or_update_texture(&clips, context(), c, 0, unit, scale, scale, window, from, to, key);
  }

  // Rasterises the frame's jobs and empties the lists.
  void render() {
    text_clip_frame_jobs(&clips);
    GFX_Render_Parameters p = {};
    // The parameters borrow the job list, so the lists are emptied only after the render call and
    // the wait for the device.
    p.text_raster_jobs = clips.jobs.data();
    p.text_raster_job_count = (int64_t)clips.jobs.size();
    g->render(g, &p);
    gfx_vulkan_wait_idle(g);
    text_clip_frame_end(&clips, g);
    frame++;
  }

  // Expects tightly packed RGBA, four bytes per pixel, so w and h must be the texture's own size,
  // as reported in the key.
  std::vector<uint8_t> read(GFX_Texture t, int64_t w, int64_t h) {
    std::vector<uint8_t> px((size_t)(w * h * 4));
    EXPECT_TRUE(gfx_vulkan_read_texture(g, t, 0, px.data(), (int64_t)px.size()));
    return px;
  }

  Test_Font font, other;
  Text_State_Owner state;
  Text_Layout_Cache layouts;
  Timeline_Document* doc = nullptr;
  Recorder rec;
  Document_View view = {};
  Text_Clips clips;
  uint64_t frame = 1;
};

// Bounding box of inked pixels with exclusive right and bottom edges: a single pixel at (3, 5)
// gives 3, 5, 4, 6. The starting values are an inverted box, so the first add() replaces all four,
// and x1 still at -1 means that no ink was found.
struct Ink_Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  void add(int x, int y) {
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
  }
};

// Works out the ink box on the CPU from the layout and the font outlines, then compares it with
// the pixels the GPU drew. The second half repeats the text with an outline and measures against
// the first half's ink.
TEST_F(TextClipGpu, InkLandsWhereTheLayoutPutsItAndTheOutlineHasItsRadius) {
  const float SIZE = 48;
  Clip* plain = text_clip("Hg", SIZE);
  Text_Clip_Key key = {};
  GFX_Texture t = texture(plain, 1, WHOLE, 0, 100, Text_Reveal_Unit::character, &key);
  ASSERT_NE(t, GFX_TEXTURE_NONE);
  ASSERT_EQ(clips.jobs.size(), 1u);
  // the layout as the clip sees it, and the ink stb_truetype would give there
  Effect_Intrinsic_Text style = {};
  ASSERT_TRUE(clip_text_intrinsics_evaluate(&view, plain, 0, &style));
  Layout_Params params = text_clip_layout_params(plain, style);
  const Font* chain[] = {&font.font};
  const Layout* layout =
      text_layout_cached(&layouts, state.get(), chain, 1, text_bytes("Hg"), 2, &params, nullptr);
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->glyph_count, 2);
  float scale = font_scale_for_pixel_height(&font.font, SIZE);
  Ink_Box expected;
  float pen = layout->lines[0].origin_x;
  for (int32_t i = 0; i < layout->glyph_count; i++) {
    int x0, y0, x1, y1;
    const Placed_Glyph& pg = layout->glyphs[i];
    // Glyph offsets are in font units and need the scale, while the pen and the advances are
    // already in pixels.
    float px = pen + (float)pg.glyph.offset[0] * scale;
    // The position is split in two: the fraction goes to stb_truetype, which shifts the outline by
    // it, and the whole part is added to the resulting box. A pen at 12.75 gives a shift of 0.75
    // and a base of 12.
    float shift = px - std::floor(px);
    // Subtracted because font coordinates point up and texture rows run down.
    float py = layout->lines[0].baseline_y - (float)pg.glyph.offset[1] * scale;
    stbtt_GetGlyphBitmapBoxSubpixel(&font.font.info, pg.glyph.glyph_index, scale, scale, shift,
                                    py - std::floor(py), &x0, &y0, &x1, &y1);
    int bx = (int)std::floor(px), by = (int)std::floor(py);
    expected.add(bx + x0, by + y0);
    // The box from stb_truetype has exclusive far edges, so its last pixel is x1 - 1; add() turns
    // it back into an exclusive edge.
    expected.add(bx + x1 - 1, by + y1 - 1);
    pen += pg.advance;
  }
  render();
  std::vector<uint8_t> px = read(t, key.size[0], key.size[1]);
  Ink_Box ink;
  for (int64_t y = 0; y < key.size[1]; y++)
    for (int64_t x = 0; x < key.size[0]; x++)
      if (px[(size_t)(y * key.size[0] + x) * 4 + 3] > 0) ink.add((int)x, (int)y);
  EXPECT_NEAR(ink.x0, expected.x0, 1);
  EXPECT_NEAR(ink.y0, expected.y0, 1);
  EXPECT_NEAR(ink.x1, expected.x1, 1);
  EXPECT_NEAR(ink.y1, expected.y1, 1);

  // the same text outlined by 3 px: a margin of 4, ink 3 px further out on every side, in the outline colour
  Clip* outlined = text_clip("Hg", SIZE, 3);
  Text_Clip_Key okey = {};
  GFX_Texture o = texture(outlined, 1, WHOLE, 0, 100, Text_Reveal_Unit::character, &okey);
  ASSERT_NE(o, GFX_TEXTURE_NONE);
  EXPECT_EQ(okey.margin, 4);
  // The margin of 4 is added on both sides, hence 8 more texels of width.
  EXPECT_EQ(okey.size[0], key.size[0] + 8);
  ASSERT_NE(clips.outline_scratch, GFX_TEXTURE_NONE);
  EXPECT_FLOAT_EQ(clips.jobs.back().outline_radius, 3);
  render();
  std::vector<uint8_t> opx = read(o, okey.size[0], okey.size[1]);
  Ink_Box outline;
  int64_t red = 0;
  for (int64_t y = 0; y < okey.size[1]; y++)
    for (int64_t x = 0; x < okey.size[0]; x++) {
      const uint8_t* p = &opx[(size_t)(y * okey.size[0] + x) * 4];
      if (p[3] > 0) outline.add((int)x, (int)y);
      // Counts solid outline pixels. The white fill has a high green value and is left out by the
      // last condition.
      red += p[3] > 128 && p[0] > 200 && p[1] < 60;
    }
  // The margin moves the text 4 px right and down, and the outline reaches 3 px back, so the near
  // edges shift by 1 and the far edges by 7.
  EXPECT_NEAR(outline.x0, ink.x0 + 4 - 3, 1);
  EXPECT_NEAR(outline.y0, ink.y0 + 4 - 3, 1);
  EXPECT_NEAR(outline.x1, ink.x1 + 4 + 3, 1);
  EXPECT_NEAR(outline.y1, ink.y1 + 4 + 3, 1);
  EXPECT_GT(red, 200);
}

struct Reveal_Case {
  const char* name;
  const char* text;
  Text_Reveal_Unit unit;
  float from, to;
  // Expected number of placed glyphs in the raster job; spaces and line breaks do not add to it.
  int64_t glyphs;
};

// Units are rounded outward before they are turned into glyphs: half of 3 words is 1.5, so 2 words
// and 4 letters are drawn. For lines, 67 % of 3 is 2.01, which begins at the third line; 66 %
// would give 1.98 and let the second one in too. An empty reveal still gets a texture and a job,
// with no glyphs in it.
TEST_F(TextClipGpu, RevealDrawsItsUnits) {
  const Reveal_Case cases[] = {
      {"all", "abcdefg", Text_Reveal_Unit::character, 0, 100, 7},
      {"0-50 % of 7 characters: 4", "abcdefg", Text_Reveal_Unit::character, 0, 50, 4},
      {"50-100 % of 7 characters: from the 4th", "abcdefg", Text_Reveal_Unit::character, 50, 100, 4},
      {"0-50 % of 3 words: 2", "ab cd ef", Text_Reveal_Unit::word, 0, 50, 4},
      {"the last of 3 lines", "a\nb\nc", Text_Reveal_Unit::line, 67, 100, 1},
      {"nothing", "abc", Text_Reveal_Unit::character, 0, 0, 0},
  };
  for (const Reveal_Case& c : cases) {
    Clip* clip = text_clip(c.text, 32);
    ASSERT_NE(texture(clip, 1, WHOLE, c.from, c.to, c.unit), GFX_TEXTURE_NONE) << c.name;
    ASSERT_FALSE(clips.jobs.empty());
    EXPECT_EQ(clips.jobs.back().placement_count, c.glyphs) << c.name;
    // The count alone cannot tell the first four letters from the last four, so this case also
    // checks which glyph comes first.
    if (std::string(c.name).find("from the 4th") != std::string::npos) {
      uint16_t d = font_glyph_index(&font.font, 'd');
      EXPECT_EQ(clips.placements[(size_t)clips.jobs.back().placement_begin].glyph_index, d) << c.name;
    }
    // Empties the job list, so the next case finds only its own job.
    render();
  }
  // every placement of one font shares an identity handed out from 32
  EXPECT_EQ(text_clip_font_identity(&clips, 77, 0), 32);
  // The same hash with another stream index is a different font, so it takes the next number.
  EXPECT_EQ(text_clip_font_identity(&clips, 77, 1), 33);
}

TEST_F(TextClipGpu, CacheKeepsOneEntryPerWindowShownAndReplacesTheUnused) {
  // a title about 7,000 px wide at this scale, seen through 1,000-px windows
  Clip* title = text_clip("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 100);
  // Windows in layout pixels. At scale 4 each spans 1,000 texels, which gives equal texture sizes,
  // and that is what allows one texture to be handed on to another window.
  const float a[4] = {0, 0, 250, 30}, b[4] = {1000, 0, 1250, 30}, c[4] = {2000, 0, 2250, 30};
  Text_Clip_Key ka = {}, kb = {}, kc = {};
  GFX_Texture ta = texture(title, 4, a, 0, 100, Text_Reveal_Unit::character, &ka);
  GFX_Texture tb = texture(title, 4, b, 0, 100, Text_Reveal_Unit::character, &kb);
  ASSERT_NE(ta, GFX_TEXTURE_NONE);
  ASSERT_NE(tb, GFX_TEXTURE_NONE);
  EXPECT_NE(ta, tb);
  EXPECT_EQ(ka.size[0], 1536);
  // The spare step is kept even before the start of the text, so the origin can be negative.
  EXPECT_EQ(ka.origin[0], -256);
  EXPECT_EQ(kb.origin[0], 15 * 256 - 256);
  EXPECT_EQ(clips.cache.size(), 2u);
  render();
  // the next frame: a again, and c in place of b
  EXPECT_EQ(texture(title, 4, a), ta);
  EXPECT_TRUE(clips.jobs.empty()) << "an unchanged key rasterises nothing";
  GFX_Texture tc = texture(title, 4, c, 0, 100, Text_Reveal_Unit::character, &kc);
  EXPECT_EQ(tc, tb) << "the texture of the same size is carried over";
  EXPECT_EQ(clips.cache.size(), 2u);
  EXPECT_EQ(clips.cache.count(ka), 1u);
  EXPECT_EQ(clips.cache.count(kc), 1u);
  EXPECT_EQ(clips.cache.count(kb), 0u);
  render();
  // unused for 240 frames: released
  text_clip_prune_stale(&clips, g, frame + TEXT_CLIP_STALE_FRAMES + 1);
  EXPECT_TRUE(clips.cache.empty());
}

// Removing a font drops what was made from its bytes: its clips' textures,
// its glyph identities and its layouts and shapings; another font's stay.
TEST_F(TextClipGpu, DroppingAFontForgetsWhatItsBytesMade) {
  if (!other.load("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")) GTEST_SKIP() << "DejaVu Sans Bold missing";
  Clip* a = text_clip("Alpha", 40);
  Clip* b = text_clip("Beta", 40);
  // Moves the second clip to the other font, so each cache entry belongs to a different hash.
  b->src = 78;
  view = document_view(doc);
  ASSERT_NE(texture(a), GFX_TEXTURE_NONE);
  ASSERT_NE(texture(b), GFX_TEXTURE_NONE);
  render();
  const Font* chain[1] = {&font.font};
  Effect_Intrinsic_Text style = {};
  style.size = 40;
  Layout_Params params = text_clip_layout_params(a, style);
  std::string alpha = "Alpha";
  // Holds on to a layout across the drop, to see that its memory can still be read afterwards in
  // the same frame.
  const Layout* held = text_layout_cached(&layouts, state.get(), chain, 1, text_bytes(alpha), 5, &params, nullptr);
  ASSERT_NE(held, nullptr);
  const int32_t held_glyphs = held->glyph_count;
  // Read after the lookup above, so that the later comparisons count only what happens after the
  // drop.
  const uint64_t made = layouts.layouts_made, shaped = state.get()->shape_calls;

  text_clips_drop_font(&clips, context(), 77);
  ASSERT_EQ(clips.cache.size(), 1u);
  EXPECT_EQ(clips.cache.begin()->second.key.font, 78u);
  for (const auto& [key, identity] : clips.font_identities) EXPECT_NE(key.font, 77u);
  EXPECT_EQ(held->glyph_count, held_glyphs) << "a layout handed out this frame stays whole";

  // the other font's clip is still served from its texture and layout
  EXPECT_NE(texture(b), GFX_TEXTURE_NONE);
  EXPECT_TRUE(clips.jobs.empty());
  EXPECT_EQ(layouts.layouts_made, made);
  // the dropped font's clip is laid out and shaped again, with a new identity
  EXPECT_NE(texture(a), GFX_TEXTURE_NONE);
  EXPECT_EQ(clips.jobs.size(), 1u);
  EXPECT_EQ(layouts.layouts_made, made + 1);
  EXPECT_GT(state.get()->shape_calls, shaped);
  // The texture request above has already taken this identity; the call only reads it back.
  // Numbers of a dropped font are not handed out again, so 32 stays unused.
  EXPECT_EQ(text_clip_font_identity(&clips, 77, 0), 34) << "32 and 33 went to the first two fonts";
  render();
}

// Follows one clip from its measured size to the layer that shows it: the bounds step picks the
// texture, then moves and resizes the layer so that the text stays where it was. It is checked at
// scale 1, far zoomed in, at zero scale and without a font.
TEST_F(TextClipGpu, MeasureAndLayerBoundsPutTheTextureOnTheLayer) {
  Clip* clip = text_clip("Title", 64, 2);
  float size[2] = {};
  ASSERT_TRUE(text_clip_measure(context(), clip, 0, size));
  EXPECT_GT(size[0], 100);
  EXPECT_GT(size[1], 60);
  GFX_Composite_Layer layer = {};
  layer.text_scale[0] = layer.text_scale[1] = 1;
  layer.text_reveal[1] = 100;
  layer.position[0] = 500, layer.position[1] = 300;
  layer.size[0] = size[0], layer.size[1] = size[1];
  // The anchor is put in the middle of the text, so that a shift of the layer without a matching
  // shift of its anchor would show.
  layer.anchor_x = size[0] / 2, layer.anchor_y = size[1] / 2;
  layer.opacity = 1;
  text_clip_layer_bounds(&clips, context(), &layer, clip, 0);
  ASSERT_NE(layer.texture, GFX_TEXTURE_NONE);
  EXPECT_TRUE(layer.color_conversion & 0x8000u);
  // margin P = ceil(2) + 1 = 3 around the text, the anchor kept in place
  EXPECT_FLOAT_EQ(layer.position[0], 497);
  EXPECT_FLOAT_EQ(layer.position[1], 297);
  EXPECT_FLOAT_EQ(layer.size[0], std::ceil(size[0]) + 6);
  EXPECT_FLOAT_EQ(layer.size[1], std::ceil(size[1]) + 6);
  // The layer moves 3 px left for the margin, so its anchor has to grow by 3 to stay at the same
  // point of the frame.
  EXPECT_FLOAT_EQ(layer.position[0] + layer.anchor_x, 500 + size[0] / 2);
  // only the texture's rounding beyond the laid-out size is cropped
  EXPECT_FLOAT_EQ(layer.crop_left + layer.crop_top, 0);
  // The texture size is rounded up to whole texels, so the surplus is less than one.
  EXPECT_LT(layer.crop_right, 1);
  EXPECT_LT(layer.crop_bottom, 1);

  // zoomed 25 times, only the window around the frame is rendered, and the
  // layer still covers the frame where the text does
  GFX_Composite_Layer zoomed = {};
  zoomed.text_scale[0] = zoomed.text_scale[1] = 25;
  zoomed.text_reveal[1] = 100;
  // At 25 times, the frame's left edge is 2100 / 25 = 84 layout pixels into the text, and the
  // 1,920 px of the frame show 76.8 of them.
  zoomed.position[0] = -2100, zoomed.position[1] = -500;
  zoomed.size[0] = size[0] * 25, zoomed.size[1] = size[1] * 25;
  text_clip_layer_bounds(&clips, context(), &zoomed, clip, 0);
  ASSERT_NE(zoomed.texture, GFX_TEXTURE_NONE);
  bool ok = false;
  const GFX_Texture_Desc* d = g->get_texture_desc(g, zoomed.texture, &ok);
  ASSERT_TRUE(ok);
  // the 2-px outline limits the raster scale to 16 (margin 33): the frame's
  // 76.8 layout pixels are 1,228.8 texels, in ceil(1228.8 / 256) x 256 + 512
  EXPECT_EQ(d->size[0], 1792);
  EXPECT_LE(d->size[1], TEXT_CLIP_TEXTURE_MAX);
  // the window origin floor(84 x 16 / 256) x 256 - 256, less the margin, at 25 / 16
  EXPECT_FLOAT_EQ(zoomed.position[0], -2100 + 1.5625f * (1024 - 33));
  EXPECT_LE(zoomed.position[0], 0);
  EXPECT_GE(zoomed.position[0] + zoomed.size[0], 1920);

  // a zero text scale leaves the layer alone
  GFX_Composite_Layer flat = {};
  flat.text_scale[0] = 0, flat.text_scale[1] = 1;
  text_clip_layer_bounds(&clips, context(), &flat, clip, 0);
  EXPECT_EQ(flat.texture, GFX_TEXTURE_NONE);

  // without its font nothing is measured or drawn
  clip->src = 78;
  view = document_view(doc);
  EXPECT_FALSE(text_clip_measure(context(), clip, 0, size));
  EXPECT_EQ(texture(clip), GFX_TEXTURE_NONE);
  // Runs the jobs that the two bounds calls queued, so none are left at teardown.
  render();
}

// ---- in the editor

// A text clip on the timeline is measured, rasterised and composed by the
// frame loop: its layer takes the texture, and the composed frame has the
// ink where the texture has it, at the layer's place.
float _half(uint16_t h) {
  // Splits a 16-bit float into 5 exponent and 10 fraction bits. Exponent 0 means a subnormal in
  // steps of 2^-24; otherwise the hidden bit 1024 is added. For 0x3C00, e is 15 and m is 0, giving
  // 1024 x 2^-10 = 1.
  int e = (h >> 10) & 31, m = h & 1023;
  float v = e == 0 ? std::ldexp((float)m, -24) : std::ldexp((float)(m | 1024), e - 25);
  return (h & 0x8000) ? -v : v;
}

struct TextClipEditor : testing::Test {
  Core_Harness h;
  // Set once the harness runs, so that a test skipped for want of a device does not stop a harness
  // that was never started.
  bool started = false;
  void TearDown() override {
    if (started) core_harness_stop(&h);
  }
};

TEST_F(TextClipEditor, TheViewportShowsATextClipWhereItsLayoutPutsIt) {
  if (!gfx_vulkan_device_exists()) GTEST_SKIP() << "no Vulkan device on this machine";
  Core_Harness_Options options;
  options.graphics = true;
  core_harness_start(&h, options);
  started = true;
  App_State* app = h.app();
  ASSERT_EQ(app->gfx->backend, GFX_Backend::Vulkan);
  Asset_Hash font = asset_load_with_hash(app->asset_registry, TEXT_FONT_DEJAVU, {}, false);
  // The font is loaded through the asset registry, so the test waits, for 20 s at most, before a
  // clip refers to it by its hash.
  ASSERT_TRUE(asset_cache_drain(app->asset_registry, 20 * SEC));
  Timeline_Document* doc = app->project.timeline;
  Clip* c = media_init_text_clip(doc, doc->video_tracks[0], 0, 700, 400);
  ASSERT_NE(c, nullptr);
  c->src = font;
  c->stream_index = 0;
  ASSERT_TRUE(clip_text_set(doc, c, "Tarno"));
  for (int64_t i = 0; i < c->effect_count; i++) {
    Effect* e = effect_get(doc, c->effects[i]);
    if (e && e->params.kind == effect_intrinsic_text) {
      Effect_Intrinsic_Text& s = e->params.intrinsic_text;
      s.size = 120;
      for (float& v : s.color) v = 1;
      // Without an outline there is no margin, which is why the layer's size can be compared
      // directly with the measured text below.
      s.outline_width = 0;
    }
  }
  // The style was written straight into the effect, so the revision is raised by hand to mark the
  // document as changed.
  doc->timeline_revision++;
  auto drawn = [&] {
    return app->frame_ready && app->viewport_layers.layer_count == 1 &&
           app->viewport_layers.layers[0].texture != GFX_TEXTURE_NONE;
  };
  ASSERT_TRUE(core_harness_frames_until(&h, drawn));
  // A copy, because more frames run before it is compared with the composed picture.
  const GFX_Composite_Layer layer = app->viewport_layers.layers[0];
  Document_View view = document_view(doc);
  Text_Clip_Context ctx = app_text_clip_context(app, &view);
  float size[2] = {};
  ASSERT_TRUE(text_clip_measure(ctx, c, 0, size));
  EXPECT_FLOAT_EQ(layer.size[0], std::ceil(size[0])) << "the layer is the laid-out text";
  EXPECT_FLOAT_EQ(layer.size[1], std::ceil(size[1]));
  EXPECT_TRUE(app->text_clips.jobs.empty()) << "the frame's lists are emptied once rendered";

  // the composed frame, once the change has been composed; a monitor showing
  // the timeline is what asks for the composition
  int64_t composed_frames = 0;
  // Sets the flag again before each check and returns true on the seventh call, so several frames
  // pass with the monitor asking for the timeline.
  ASSERT_TRUE(core_harness_frames_until(&h, [&] {
    app->editor.monitor_shows_timeline = true;
    return composed_frames++ >= 6;
  }));
  GFX_Texture target = app->composition_target_published;
  const int32_t fw = (int32_t)doc->master_video_size_x, fh = (int32_t)doc->master_video_size_y;
  // The composed frame has four half floats per pixel, so its size in bytes is twice the element
  // count.
  std::vector<uint16_t> frame_px((size_t)fw * fh * 4);
  ASSERT_TRUE(gfx_vulkan_read_texture(app->gfx, target, 0, (uint8_t*)frame_px.data(), (int64_t)frame_px.size() * 2));
  // the texture's ink, moved to the layer's place, is the frame's ink
  bool ok = false;
  const GFX_Texture_Desc* d = app->gfx->get_texture_desc(app->gfx, layer.texture, &ok);
  ASSERT_TRUE(ok);
  int32_t tw = d->size[0], th = d->size[1];
  std::vector<uint8_t> px((size_t)tw * th * 4);
  ASSERT_TRUE(gfx_vulkan_read_texture(app->gfx, layer.texture, 0, px.data(), (int64_t)px.size()));
  // Both boxes take pixels of more than about half alpha, 128 of 255 in the texture and 0.5 in the
  // frame, so soft glyph edges are judged alike on both sides.
  Ink_Box texture_ink, frame_ink;
  for (int32_t y = 0; y < th; y++)
    for (int32_t x = 0; x < tw; x++)
      if (px[((size_t)y * tw + x) * 4 + 3] > 128) texture_ink.add(x, y);
  for (int32_t y = 0; y < fh; y++)
    for (int32_t x = 0; x < fw; x++)
      if (_half(frame_px[((size_t)y * fw + x) * 4 + 3]) > 0.5f) frame_ink.add(x, y);
  // With no ink x1 stays -1; stopping here keeps a blank texture from being compared at all.
  ASSERT_GT(texture_ink.x1, 0);
  // The layer is drawn at its own size, so the texture's ink needs only the layer's position added
  // and no scaling.
  EXPECT_NEAR(frame_ink.x0, layer.position[0] + (float)texture_ink.x0, 1);
  EXPECT_NEAR(frame_ink.y0, layer.position[1] + (float)texture_ink.y0, 1);
  EXPECT_NEAR(frame_ink.x1, layer.position[0] + (float)texture_ink.x1, 1);
  EXPECT_NEAR(frame_ink.y1, layer.position[1] + (float)texture_ink.y1, 1);
}

}  // namespace
