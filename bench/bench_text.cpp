// Text layout: a cold layout of a 2,000-byte mixed-script paragraph against
// bare HarfBuzz shaping of the same runs plus ICU line breaks of the same
// text, and layouts whose shaping is cached.
#include <benchmark/benchmark.h>
#include <hb.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/text/layout.h"
#include "lib/text/layout_cache.h"
#include "lib/text/shape.h"
#include "tests/text_fonts.h"

namespace {

// The faces the benchmarks use, loaded once.
struct Bench_Fonts {
  Test_Font latin, cjk;
  const Font* chain[2] = {&latin.font, &cjk.font};
  bool ok = latin.load(TEXT_FONT_DEJAVU) && cjk.load(TEXT_FONT_CJK);
};

Bench_Fonts& fonts() {
  static Bench_Fonts f;
  return f;
}

// About 2,000 bytes of Latin, Hebrew, Arabic and CJK, cut on a character.
std::string paragraph(const std::string& prefix) {
  std::string text = prefix;
  const std::string sentence =
      "The editor shows every title in its own face. שלום עולם, this is Hebrew. "
      "مرحبا بالعالم ١٢٣ and Arabic. 漢字かなカナ混じりの文章です。 Back to Latin, with digits 2025. ";
  while (text.size() < 2000) text += sentence;
  size_t cut = 2000;
  while ((text[cut] & 0xC0) == 0x80) cut--;
  text.resize(cut);
  return text;
}

Layout_Params params() {
  Layout_Params p = {};
  p.pixel_size = 16;
  p.box_width = 400;
  return p;
}

void BM_LayoutCold(benchmark::State& bench) {
  if (!fonts().ok) return bench.SkipWithError("fonts missing");
  Text_State_Owner state;
  Layout* layout = layout_create();
  Layout_Params p = params();
  // Distinct texts, so each iteration misses the shaping cache.
  std::vector<std::string> texts;
  for (int i = 0; i < 1024; i++) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%05d ", i);
    texts.push_back(paragraph(prefix));
  }
  size_t i = 0;
  for (auto _ : bench) {
    const std::string& t = texts[i++ % texts.size()];
    layout_text(state.get(), layout, fonts().chain, 2, (const uint8_t*)t.data(), (int64_t)t.size(), &p);
    benchmark::DoNotOptimize(layout->glyph_count);
  }
  bench.counters["bytes"] = (double)texts[0].size();
  layout_destroy(layout);
}
BENCHMARK(BM_LayoutCold)->Unit(benchmark::kMicrosecond);

// The same work without our layout: HarfBuzz shapes the runs the layout
// shapes (same byte ranges, faces and directions, script guessed by
// HarfBuzz), and ICU finds the line breaks of the whole text.
void BM_BareShapeAndLineBreaks(benchmark::State& bench) {
  if (!fonts().ok) return bench.SkipWithError("fonts missing");
  std::string t = paragraph("00000 ");
  Text_State_Owner state;
  std::vector<Shaped_Glyph> glyphs(4096);
  std::vector<Shaped_Run> runs(TEXT_RUNS_MAX);
  Shape_Output out = {glyphs.data(), (int32_t)glyphs.size(), 0, runs.data(), (int32_t)runs.size(), 0};
  Font_Chain_Entry chain[2] = {{fonts().chain[0], 0}, {fonts().chain[1], 1}};
  shape_text(state.get(), chain, 2, (const uint8_t*)t.data(), (int64_t)t.size(), text_direction_automatic, &out);
  runs.resize((size_t)out.run_count);
  hb_buffer_t* buffer = hb_buffer_create();
  UErrorCode error = U_ZERO_ERROR;
  UBreakIterator* lines = ubrk_open(UBRK_LINE, "", nullptr, 0, &error);
  std::vector<UChar> units(t.size() + 1);
  for (auto _ : bench) {
    for (const Shaped_Run& run : runs) {
      hb_buffer_clear_contents(buffer);
      hb_buffer_add_utf8(buffer, t.data(), (int)t.size(), (unsigned)run.cluster_begin,
                         run.cluster_end - run.cluster_begin);
      hb_buffer_set_direction(buffer, run.direction == text_run_direction_rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(fonts().chain[run.font_index]->hb_font, buffer, nullptr, 0);
    }
    int32_t length = 0;
    u_strFromUTF8(units.data(), (int32_t)units.size(), &length, t.data(), (int32_t)t.size(), &error);
    ubrk_setText(lines, units.data(), length, &error);
    int32_t breaks = 0;
    for (int32_t at = ubrk_first(lines); at != UBRK_DONE; at = ubrk_next(lines)) breaks++;
    benchmark::DoNotOptimize(breaks);
  }
  bench.counters["runs"] = (double)runs.size();
  ubrk_close(lines);
  hb_buffer_destroy(buffer);
}
BENCHMARK(BM_BareShapeAndLineBreaks)->Unit(benchmark::kMicrosecond);

void BM_LayoutShapingCached(benchmark::State& bench) {
  if (!fonts().ok) return bench.SkipWithError("fonts missing");
  Text_State_Owner state;
  Layout* layout = layout_create();
  Layout_Params p = params();
  std::string t = bench.range(0) ? paragraph("") : std::string("Render settings שלום");
  for (auto _ : bench) {
    layout_text(state.get(), layout, fonts().chain, 2, (const uint8_t*)t.data(), (int64_t)t.size(), &p);
    benchmark::DoNotOptimize(layout->glyph_count);
  }
  bench.counters["bytes"] = (double)t.size();
  layout_destroy(layout);
}
BENCHMARK(BM_LayoutShapingCached)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The shared layout cache handing out a stored layout of the paragraph.
void BM_LayoutCacheHit(benchmark::State& bench) {
  if (!fonts().ok) return bench.SkipWithError("fonts missing");
  Text_State_Owner state;
  Text_Layout_Cache* cache = new Text_Layout_Cache{};
  text_layout_cache_init(cache);
  Layout_Params p = params();
  std::string t = paragraph("");
  for (auto _ : bench) {
    const Layout* layout = text_layout_cached(cache, state.get(), fonts().chain, 2, (const uint8_t*)t.data(),
                                              (int64_t)t.size(), &p, nullptr);
    benchmark::DoNotOptimize(layout);
  }
  bench.counters["bytes"] = (double)t.size();
  text_layout_cache_fini(cache);
  delete cache;
}
BENCHMARK(BM_LayoutCacheHit)->Unit(benchmark::kMicrosecond);

}  // namespace
