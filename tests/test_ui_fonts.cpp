// The interface's font table: fallback files loaded once and linked into
// several chains, failures that link nothing, and chains.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/ui/fonts.h"
#include "tests/log_capture.h"
#include "tests/text_fonts.h"

namespace {

// One test drives a single table through a fixed sequence, and each step counts on the fonts the
// earlier ones left there. Two base fonts go in first, then fallbacks are pushed from a file, from
// bad files and from memory. After the pushes the chains are read back as pointers into the
// table's own font array. Table_Owner pairs init with fini; declared after the log, it runs fini
// before the log is destroyed.
struct Table_Owner {
  std::unique_ptr<UI_Font_Table> table = std::make_unique<UI_Font_Table>();
  explicit Table_Owner(const Logger* logger) { ui_font_table_init(table.get(), logger); }
  ~Table_Owner() { ui_font_table_fini(table.get()); }
  UI_Font_Table* get() { return table.get(); }
};

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // The search resumes one character on, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

TEST(UIFonts, FallbackFileLoadsOnceAndLinksIntoEveryListedChain) {
  // Declared before the table, so the font bytes are still there when fini runs.
  std::vector<uint8_t> dejavu = text_read_file(TEXT_FONT_DEJAVU), inter = text_read_file(TEXT_FONT_INTER);
  if (dejavu.empty() || inter.empty() || !std::filesystem::exists(TEXT_FONT_CJK)) GTEST_SKIP() << "test fonts missing";
  Captured_Log log;
  Table_Owner table(&log.logger);
  Font a, b;
  ASSERT_TRUE(font_load_from_memory(&a, dejavu.data(), dejavu.size(), 0));
  ASSERT_TRUE(font_load_from_memory(&b, inter.data(), inter.size(), 0));
  int32_t ia = ui_font_add(table.get(), a), ib = ui_font_add(table.get(), b);
  int32_t both[] = {ia, ib};

  // A path longer than 260 bytes is found again.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tarno-ui-fonts-" + std::to_string(getpid()));
  // The names alone give 120 + 120 + 60 = 300 characters, split up because file systems commonly
  // limit one name to 255 bytes.
  std::filesystem::path deep = dir / std::string(120, 'd') / std::string(120, 'e') / std::string(60, 'f');
  std::filesystem::create_directories(deep);
  std::filesystem::path cjk = deep / "cjk.ttc";
  std::filesystem::create_symlink(TEXT_FONT_CJK, cjk);
  ASSERT_GT(cjk.string().size(), 260u);

  int32_t first = ui_font_push_fallback_from_file(table.get(), cjk.c_str(), 0, both, 2);
  int32_t again = ui_font_push_fallback_from_file(table.get(), cjk.c_str(), 0, both, 2);
  EXPECT_GE(first, 0);
  EXPECT_EQ(again, first);
  // Two base fonts plus one fallback: the repeated push added no entry.
  EXPECT_EQ(table.get()->count, 3);
  EXPECT_EQ(table.get()->file_count, 1);
  EXPECT_EQ(ui_font_chain(table.get(), ia),
            (std::vector<const Font*>{&table.get()->fonts[ia], &table.get()->fonts[first]}));
  EXPECT_EQ(ui_font_chain(table.get(), ib),
            (std::vector<const Font*>{&table.get()->fonts[ib], &table.get()->fonts[first]}));

  // A second face of the same file is another font, linked after the first.
  int32_t mono = ui_font_push_fallback_from_file(table.get(), cjk.c_str(), 1, &ia, 1);
  // The chain holds the font itself, then face 0, then face 1.
  EXPECT_EQ(ui_font_chain(table.get(), ia).size(), 3u);
  EXPECT_EQ(ui_font_chain(table.get(), ia).back(), &table.get()->fonts[mono]);

  // Failures change no chain; a file whose face does not load is not read again.
  std::vector<const Font*> before_a = ui_font_chain(table.get(), ia), before_b = ui_font_chain(table.get(), ib);
  std::filesystem::path junk = dir / "junk.ttf";
  std::ofstream(junk) << "not a font at all";
  EXPECT_EQ(ui_font_push_fallback_from_file(table.get(), (dir / "missing.ttf").c_str(), 0, both, 2), -1);
  EXPECT_EQ(ui_font_push_fallback_from_file(table.get(), junk.c_str(), 0, both, 2), -1);
  EXPECT_EQ(ui_font_push_fallback_from_file(table.get(), junk.c_str(), 0, both, 2), -1);
  EXPECT_EQ(count_of(log.text(), "[ui] fallback font file map failed (file missing or unreadable): "), 1u);
  // The junk file was pushed twice, yet the failure is logged once.
  EXPECT_EQ(count_of(log.text(), "[ui] fallback font load failed"), 1u);
  // Two base fonts and two faces; the three failed pushes took no slot.
  EXPECT_EQ(table.get()->count, 4);
  EXPECT_EQ(ui_font_chain(table.get(), ia), before_a);
  EXPECT_EQ(ui_font_chain(table.get(), ib), before_b);

  // From memory: the caller's bytes.
  int32_t from_memory = ui_font_push_fallback_from_memory(table.get(), dejavu.data(), dejavu.size(), 0, &ib, 1);
  EXPECT_EQ(ui_font_chain(table.get(), ib).back(), &table.get()->fonts[from_memory]);
  EXPECT_TRUE(ui_font_chain(table.get(), 99).empty());
  // -1 is also what a failed push returns, so that result can be passed on as an index and gives
  // an empty chain.
  EXPECT_TRUE(ui_font_chain(table.get(), -1).empty());
  // Removes the symlink itself, not the font it points to.
  std::filesystem::remove_all(dir);
}

}  // namespace
