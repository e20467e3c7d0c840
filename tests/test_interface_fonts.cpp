// The interface fonts: the six slots decoded from the embedded WOFF2 files,
// the icon font's table over every icon, fallbacks from the system's files
// (missing ones skipped without a word), the one hand-over from the font
// task to the application thread, the frame that installs the fonts, and a
// glyph for every character of every built-in catalogue.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/mo/mo.h"
#include "lib/platform/pool.h"
#include "lib/text/font_names.h"
#include "lib/text/sanitize.h"
#include "lib/text/woff2.h"
#include "src/dynamic/catalogues.h"
#include "src/dynamic/frontend/fonts.h"
#include "src/dynamic/frontend/menu_bar.h"
#include "src/dynamic/translate.h"
#include "tests/core_harness.h"
#include "tests/log_capture.h"
#include "tests/test_files.h"
#include "tests/text_fonts.h"

namespace {

// Takes over the set that a build returns and destroys it when the test ends, also when an ASSERT
// returns early. Copying is deleted because a second owner would destroy the same set again.
struct Fonts_Owner {
  Interface_Fonts* fonts;
  explicit Fonts_Owner(Interface_Fonts* f) : fonts(f) {}
  ~Fonts_Owner() { interface_fonts_destroy(fonts); }
  Fonts_Owner(const Fonts_Owner&) = delete;
  Fonts_Owner& operator=(const Fonts_Owner&) = delete;
  Interface_Fonts* operator->() const { return fonts; }
  // Two steps lead to a font: the style picks an entry of slots, and that entry is an index into
  // table.fonts. An unset slot holds -1 and is not caught here, so the index must be known to be 0
  // or more before this is called.
  const Font& slot(UI_Font_Style style) const { return fonts->table.fonts[fonts->slots[(int)style]]; }
};

// Builds from the shipped files and the given fallback rows. The rows carry plain path pointers,
// so strings made in a test must outlive the call. An empty list passes a count of 0.
Interface_Fonts* build(const std::vector<Interface_Font_Fallback>& fallbacks, const Logger* logger = nullptr) {
  return interface_fonts_build(INTERFACE_FONT_FILES, INTERFACE_FONT_FILE_COUNT, fallbacks.data(),
                               (int32_t)fallbacks.size(), logger);
}

// Name ID 4 of a font's name table is its full name, family and style together, which tells "Inter
// Bold" from "Inter Semi Bold" where the family alone would not.
std::string full_name(const Font& font) {
  std::string name;
  font_name(font.data, font.data_size, font.collection_index, 4, &name);
  return name;
}

// Lists the names in the order of the chain, the slot's own font first, so one comparison checks
// the members, their order and that nothing is chained twice.
std::vector<std::string> chain_names(const Interface_Fonts* fonts, UI_Font_Style style) {
  std::vector<std::string> names;
  for (const Font* font : ui_font_chain(&fonts->table, fonts->slots[(int)style])) names.push_back(full_name(*font));
  return names;
}

// Five files fill six slots, because the semibold file serves both regular_semibold and medium.
TEST(InterfaceFonts, SixSlotsLoadFromTheEmbeddedWoff2) {
  ASSERT_EQ(INTERFACE_FONT_FILE_COUNT, 5);
  for (int32_t i = 0; i < INTERFACE_FONT_FILE_COUNT; i++) {
    const Interface_Font_File& file = INTERFACE_FONT_FILES[i];
    // Stops the test before the next line reads four bytes from a shorter file.
    ASSERT_GT(file.size, 4u) << file.name;
    EXPECT_EQ(std::string((const char*)file.data, 4), "wOF2") << file.name;
    // WOFF2 is a compressed format, so the decoded font has to be larger than its file. A decoded
    // size of 0 would fail here as well.
    EXPECT_GT(text_woff2_decoded_size(file.data, file.size), file.size) << file.name;
  }
  Fonts_Owner fonts(build({}));
  ASSERT_NE(fonts.fonts, nullptr);
  struct Row {
    UI_Font_Style style;
    const char* name;
  } rows[] = {
      {UI_Font_Style::regular, "Inter Regular"},     {UI_Font_Style::regular_semibold, "Inter Semi Bold"},
      {UI_Font_Style::regular_bold, "Inter Bold"},   {UI_Font_Style::medium, "Inter Semi Bold"},
      {UI_Font_Style::mono, "DejaVu Sans Mono"},     {UI_Font_Style::icon, "FontAwesome"},
  };
  // With no fallbacks the table holds just the slots' own fonts. Were medium to share the semibold
  // entry, the count would be one less.
  EXPECT_EQ(fonts->table.count, UI_FONT_STYLE_COUNT) << "medium is a font of its own";
  for (const Row& row : rows) {
    int32_t index = fonts->slots[(int)row.style];
    // Has to pass before slot() below, which indexes the table without a check.
    ASSERT_GE(index, 0) << row.name;
    const Font& font = fonts.slot(row.style);
    EXPECT_EQ(full_name(font), row.name);
    EXPECT_EQ((uintptr_t)font.data % 16, 0u) << row.name;
    EXPECT_NE(font.hb_font, nullptr) << row.name;
    // -1 ends a chain, so each font stands alone here.
    EXPECT_EQ(font.fallback, -1) << "no fallbacks were asked for";
    // The icon font carries no ordinary letters, so the sample text is tried on the other five
    // slots.
    if (row.style != UI_Font_Style::icon) {
      for (char c : std::string("Hamburgefonstiv 0123")) EXPECT_TRUE(font_has_codepoint(&font, (uint8_t)c)) << row.name;
    }
  }
  // Medium is decoded a second time: equal bytes, its own buffer.
  const Font& semibold = fonts.slot(UI_Font_Style::regular_semibold);
  const Font& medium = fonts.slot(UI_Font_Style::medium);
  EXPECT_NE(semibold.data, medium.data);
  // Equal sizes must be certain before memcmp, which reads medium's size from both buffers.
  ASSERT_EQ(semibold.data_size, medium.data_size);
  EXPECT_EQ(std::memcmp(semibold.data, medium.data, medium.data_size), 0);
}

TEST(InterfaceFonts, AFileThatDoesNotDecodeLeavesItsSlotsUnset) {
  // The signature is right but the data ends after 12 bytes, short of the 48 bytes a WOFF2 header
  // takes. The failure therefore has to be found past the signature.
  static const uint8_t junk[] = {'w', 'O', 'F', '2', 0, 1, 0, 0, 9, 9, 9, 9};
  // A copy of the file table, so that one entry can be replaced without touching the shipped one.
  std::vector<Interface_Font_File> files(INTERFACE_FONT_FILES, INTERFACE_FONT_FILES + INTERFACE_FONT_FILE_COUNT);
  files[1] = {"semibold", junk, sizeof junk};  // feeds regular_semibold and medium
  Fonts_Owner fonts(interface_fonts_build(files.data(), (int32_t)files.size(), nullptr, 0, nullptr));
  ASSERT_NE(fonts.fonts, nullptr);
  // A file that fails takes no place in the table, so the later fonts move up: slots 1 and 3 stay
  // at -1, and slot 2 gets index 1 where a full build would have put another font before it.
  int32_t expected[] = {0, -1, 1, -1, 2, 3};
  for (int32_t slot = 0; slot < UI_FONT_STYLE_COUNT; slot++) EXPECT_EQ(fonts->slots[slot], expected[slot]) << slot;
}

TEST(InterfaceFonts, EveryIconMapsToAGlyphTheIconFontHas) {
  Fonts_Owner fonts(build({}));
  ASSERT_GE(fonts->slots[(int)UI_Font_Style::icon], 0);
  const Font& icon = fonts.slot(UI_Font_Style::icon);
  Text_State_Owner text;
  for (int64_t value = UI_ICON_FIRST; value <= UI_ICON_LAST; value++) {
    uint32_t codepoint = (uint32_t)value;
    // The table starts at the first icon, so an icon's entry is its value less UI_ICON_FIRST. A
    // new icon needs an entry at the same distance.
    uint32_t target = INTERFACE_ICON_CODEPOINTS[value - UI_ICON_FIRST];
    SCOPED_TRACE(testing::Message() << "icon " << value << " -> U+" << std::hex << target);
    uint16_t glyph = font_glyph_index(&icon, codepoint);
    EXPECT_NE(glyph, 0);
    // The icon's own small value and the code point the table gives for it must lead to one glyph.
    // The line before rules out that both are merely missing, since glyph 0 stands for no glyph.
    EXPECT_EQ(glyph, font_glyph_index(&icon, target));
    EXPECT_TRUE(font_has_codepoint(&icon, codepoint));
    // The shaper finds the same glyph for the icon's one-character string.
    char utf8[2] = {(char)codepoint, 0};
    Shaped_Glyph out[4];
    Shape_Output shaped = {out, 4, 0, nullptr, 0, 0};
    // One byte is passed as the whole text, which is valid UTF-8 only while icon values stay below
    // 0x80.
    shape_run(text.get(), &icon, (const uint8_t*)utf8, 1, text_direction_left_to_right, &shaped);
    // out[0] is read next, so a run that shaped to nothing has to end the test here.
    ASSERT_EQ(shaped.glyph_count, 1);
    EXPECT_EQ(out[0].glyph_index, glyph);
    EXPECT_GT(out[0].advance_x, 0);
  }
  // Outside the icons the font answers through its own character map.
  EXPECT_NE(font_glyph_index(&icon, 0xF000), 0);
  // 'z' is neither an icon value nor in the font's own map, so it gets glyph 0 and is not mistaken
  // for an icon.
  EXPECT_EQ(font_glyph_index(&icon, 'z'), 0);
}

TEST(InterfaceFonts, MissingFallbackFilesAreSkippedSilently) {
  Temp_Folder dir;
  std::string junk = dir.path + "/junk.ttf";
  std::ofstream(junk, std::ios::binary) << "not a font at all";
  std::string missing = dir.path + "/missing.ttf";
  // A row's mask has one bit for each style, at the position of the style's number.
  const uint32_t text_slots = (1u << (int)UI_Font_Style::regular) | (1u << (int)UI_Font_Style::mono);
  // Sets the bit of every style: with six styles, (1 << 6) - 1 is 63, six ones in a row.
  const uint32_t every_slot = (1u << UI_FONT_STYLE_COUNT) - 1;
  if (!std::filesystem::exists(TEXT_FONT_DEJAVU)) GTEST_SKIP() << "font missing: " << TEXT_FONT_DEJAVU;
  Captured_Log log;
  // The order of the rows matters. The DejaVu file comes twice, first for two slots and later for
  // all, with a missing path and a junk file in between, so the build must carry on past both and
  // recognise a file it has already loaded.
  Fonts_Owner fonts(build({{missing.c_str(), 0, every_slot},
                           {TEXT_FONT_DEJAVU, 0, text_slots},
                           {"/nonexistent/tarno/NotoSansCJK-Regular.ttc", 2, every_slot},
                           {junk.c_str(), 0, every_slot},
                           {TEXT_FONT_DEJAVU, 0, every_slot}},
                          &log.logger));
  ASSERT_NE(fonts.fonts, nullptr);
  // Six slot fonts and one shared fallback make seven. A second load of the DejaVu file, or an
  // entry for the junk file, would raise the count.
  EXPECT_EQ(fonts->table.count, UI_FONT_STYLE_COUNT + 1) << "DejaVu Sans loaded once, nothing else";
  // The first and the last rows for DejaVu both name this slot, yet the font may stand in its
  // chain only once.
  std::vector<std::string> with_dejavu = {"Inter Regular", "DejaVu Sans"};
  EXPECT_EQ(chain_names(fonts.fonts, UI_Font_Style::regular), with_dejavu);
  EXPECT_EQ(chain_names(fonts.fonts, UI_Font_Style::mono),
            (std::vector<std::string>{"DejaVu Sans Mono", "DejaVu Sans"}));
  // Bold is named only by the last DejaVu row, so this shows that a row for a file already loaded
  // still chains the slots it adds.
  EXPECT_EQ(chain_names(fonts.fonts, UI_Font_Style::regular_bold),
            (std::vector<std::string>{"Inter Bold", "DejaVu Sans"}));
  EXPECT_EQ(chain_names(fonts.fonts, UI_Font_Style::icon), (std::vector<std::string>{"FontAwesome"}))
      << "a row naming the icon slot does not chain it";
  std::string text = log.text();
  // A missing file is normal on a user's system, so its path must not reach the log. The junk file
  // exists and cannot be used, and that is reported.
  EXPECT_EQ(text.find("missing.ttf"), std::string::npos) << text;
  EXPECT_EQ(text.find("NotoSansCJK"), std::string::npos) << text;
  EXPECT_NE(text.find("junk.ttf"), std::string::npos) << "a file that is there but no font is worth a line";
}

TEST(InterfaceFonts, ShippedFallbacksChainTheTextSlotsButNotTheIcon) {
  Fonts_Owner fonts(build(std::vector<Interface_Font_Fallback>(
      INTERFACE_FONT_FALLBACKS, INTERFACE_FONT_FALLBACKS + INTERFACE_FONT_FALLBACK_COUNT)));
  ASSERT_NE(fonts.fonts, nullptr);
  // This and the table's limit are checked before the skip, so they hold on machines without the
  // fallback fonts too.
  EXPECT_EQ(fonts.slot(UI_Font_Style::icon).fallback, -1);
  EXPECT_LE(fonts->table.count, UI_FONTS_MAX);
  if (!std::filesystem::exists(TEXT_FONT_DEJAVU) || !std::filesystem::exists(TEXT_FONT_CJK)) {
    GTEST_SKIP() << "fallback fonts missing (run scripts/install-deps)";
  }
  // Hebrew, Arabic and Han are found along every text slot's chain.
  for (UI_Font_Style style : {UI_Font_Style::regular, UI_Font_Style::regular_semibold, UI_Font_Style::regular_bold,
                              UI_Font_Style::medium, UI_Font_Style::mono}) {
    // One letter stands for each script: U+05D0 is Hebrew alef, U+0645 is Arabic meem and U+6F22
    // is a Han character.
    for (uint32_t codepoint : {0x05D0u, 0x0645u, 0x6F22u}) {
      bool covered = false;
      for (const Font* font : ui_font_chain(&fonts->table, fonts->slots[(int)style])) {
        // It is enough that one font of the chain has the character; which one does not matter
        // here.
        covered = covered || font_has_codepoint(font, codepoint);
      }
      EXPECT_TRUE(covered) << "slot " << (int)style << " U+" << std::hex << codepoint;
    }
  }
}

// The shipped table names Noto Sans CJK faces by index; where the
// collections are installed, each index holds the language it stands for.
TEST(InterfaceFonts, NotoCjkFaceIndexesNameTheirLanguages) {
  // Counts the rows really looked at, so a machine without the collections reports a skip and not
  // an empty pass.
  int32_t checked = 0;
  for (int32_t i = 0; i < INTERFACE_FONT_FALLBACK_COUNT; i++) {
    const Interface_Font_Fallback& row = INTERFACE_FONT_FALLBACKS[i];
    if (std::string(row.path).find("NotoSansCJK") == std::string::npos || !std::filesystem::exists(row.path)) continue;
    std::vector<std::string> names = font_file_face_names(row.path);
    // Guards the lookup below: a collection with fewer faces than the row's index would be read
    // past its end.
    ASSERT_LT((size_t)row.face, names.size()) << row.path;
    // Face 0 must be the Japanese one and face 1 the Korean one; a row with another index is taken
    // to mean Simplified Chinese. A row for a further language needs its own case here.
    const char* language = row.face == 0 ? " JP" : row.face == 1 ? " KR" : " SC";
    EXPECT_NE(names[(size_t)row.face].find(language), std::string::npos) << names[(size_t)row.face];
    checked++;
  }
  if (checked == 0) GTEST_SKIP() << "Noto Sans CJK is not installed";
}

constexpr UI_Font_Style TEXT_SLOTS[] = {UI_Font_Style::regular, UI_Font_Style::regular_semibold,
                                        UI_Font_Style::regular_bold, UI_Font_Style::medium, UI_Font_Style::mono};

// The characters of `line` that the chain shapes to glyph 0, as "U+XXXX".
std::set<std::string> unshaped(Text_State* text, const std::vector<Font_Chain_Entry>& chain, const std::string& line) {
  std::set<std::string> missing;
  if (line.empty()) return missing;
  // Leaves room for four glyphs a byte and 16 more, as shaping can give more glyphs than
  // characters. A line of 3 bytes gets 28 places.
  std::vector<Shaped_Glyph> glyphs(line.size() * 4 + 16);
  Shape_Output out = {glyphs.data(), (int32_t)glyphs.size(), 0, nullptr, 0, 0};
  // The direction is left to the shaper, so Hebrew and Arabic lines are shaped right to left as
  // they would be shown.
  shape_text(text, chain.data(), (int32_t)chain.size(), (const uint8_t*)line.data(), (int64_t)line.size(),
             text_direction_automatic, &out);
  for (int32_t g = 0; g < out.glyph_count; g++) {
    if (glyphs[(size_t)g].glyph_index != 0) continue;
    uint32_t codepoint = 0;
    // A glyph's cluster is the byte offset in the line where its text starts, so decoding there
    // names the character. If several characters share a cluster, the first is reported.
    text_utf8_decode((const uint8_t*)line.data(), (int64_t)line.size(), glyphs[(size_t)g].cluster, &codepoint);
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", codepoint);
    missing.insert(name);
  }
  return missing;
}

// Every translated form of every catalogue the program carries, and each
// language's top-level menu titles above all, shape to real glyphs with the
// interface's regular text chain; every character of them is in the chain of
// every text slot. A message's line breaks and tabs are layout, not glyphs.
TEST(InterfaceFonts, EveryCataloguesTextHasAGlyphInEveryTextSlot) {
  std::set<std::string> expected, carried;
  // Starts at 1 because entry 0 is English, whose texts are the message ids themselves and need no
  // catalogue.
  for (int32_t i = 1; i < INTERFACE_LANGUAGE_COUNT; i++) expected.insert(INTERFACE_LANGUAGES[i].code);
  for (int32_t i = 0; i < BUILT_IN_CATALOGUE_COUNT; i++) carried.insert(BUILT_IN_CATALOGUES[i].code);
  EXPECT_EQ(carried, expected) << "the program carries a catalogue for each interface language but English";
  if (!std::filesystem::exists(TEXT_FONT_DEJAVU) || !std::filesystem::exists(TEXT_FONT_CJK)) {
    GTEST_SKIP() << "fallback fonts missing (run scripts/install-deps)";
  }
  Fonts_Owner fonts(build(std::vector<Interface_Font_Fallback>(
      INTERFACE_FONT_FALLBACKS, INTERFACE_FONT_FALLBACKS + INTERFACE_FONT_FALLBACK_COUNT)));
  ASSERT_NE(fonts.fonts, nullptr);
  std::vector<Font_Chain_Entry> regular;
  for (const Font* font : ui_font_chain(&fonts->table, fonts->slots[(int)UI_Font_Style::regular])) {
    // The entry's number is the chain's length before the push, so the first font gets 0 and the
    // numbers follow the chain.
    regular.push_back({font, (int16_t)regular.size()});
  }
  Text_State_Owner text;
  std::vector<Menu_Item> bar = menu_bar_make();
  ASSERT_GT(bar.size(), 5u);
  for (int32_t i = 0; i < BUILT_IN_CATALOGUE_COUNT; i++) {
    const Language_Catalogue_File& file = BUILT_IN_CATALOGUES[i];
    SCOPED_TRACE(file.code);
    Mo_Catalogue catalogue;
    std::string error;
    ASSERT_TRUE(mo_read(file.bytes, (size_t)file.size, &catalogue, &error)) << error;
    for (const Menu_Item& menu : bar) {
      if (menu.title.empty()) continue;  // the application menu shows the program's name
      const std::vector<std::string>* forms = mo_find(catalogue, "", menu.title);
      EXPECT_TRUE(forms && !forms->front().empty()) << "no translation of the menu title \"" << menu.title << "\"";
    }
    // Two checks share this walk: shaping with the regular chain is done line by line, while the
    // characters are gathered here and looked up afterwards in each text slot's chain.
    std::set<uint32_t> codepoints;
    std::map<std::string, std::set<std::string>> misses;  // message -> characters
    for (const auto& [context, messages] : catalogue.contexts) {
      for (const auto& [id, forms] : messages) {
        for (const std::string& form : forms) {
          std::istringstream lines(form);
          for (std::string line; std::getline(lines, line);) {
            // Working on single bytes is fine in UTF-8, since the bytes of a tab or a carriage
            // return do not occur inside a longer sequence.
            for (char& c : line) c = c == '\t' || c == '\r' ? ' ' : c;
            std::set<std::string> m = unshaped(text.get(), regular, line);
            if (!m.empty()) misses[id].insert(m.begin(), m.end());
            for (int64_t at = 0; at < (int64_t)line.size();) {
              uint32_t codepoint = 0;
              // Moves on by at least one byte, so a sequence that decodes to no length cannot hold
              // the loop in place.
              at += std::max(1, text_utf8_decode((const uint8_t*)line.data(), (int64_t)line.size(), at, &codepoint));
              // Leaves out the space and the control characters below it, which need no visible
              // glyph.
              if (codepoint > ' ') codepoints.insert(codepoint);
            }
          }
        }
      }
    }
    for (const auto& [id, characters] : misses) {
      std::string list;
      for (const std::string& c : characters) list += " " + c;
      ADD_FAILURE() << "the translation of \"" << id << "\" has no glyph for" << list;
    }
    for (UI_Font_Style style : TEXT_SLOTS) {
      std::vector<const Font*> chain = ui_font_chain(&fonts->table, fonts->slots[(int)style]);
      // Gathers all the gaps of a slot, so one failure lists each missing character and not just
      // the first.
      std::string uncovered;
      for (uint32_t codepoint : codepoints) {
        bool covered = false;
        for (const Font* font : chain) covered = covered || font_has_codepoint(font, codepoint);
        char name[16];
        std::snprintf(name, sizeof name, " U+%04X", codepoint);
        if (!covered) uncovered += name;
      }
      EXPECT_EQ(uncovered, "") << "slot " << (int)style << " lacks these characters";
    }
  }
}

TEST(InterfaceFonts, TheTaskPublishesOnceAndTheApplicationThreadInstallsOnce) {
  Interface_Fonts_Handoff handoff{};
  UI_Widget_Theme style{};
  // -1 marks a slot as unset, which makes it visible whether an install wrote to the theme.
  for (int32_t& f : style.fonts) f = -1;
  Interface_Fonts* installed = nullptr;
  EXPECT_FALSE(interface_fonts_install(&handoff, &installed, &style)) << "nothing published yet";
  EXPECT_EQ(style.fonts[0], -1);

  // The task on its own thread; the application thread polls as frames do.
  Pool_Task task = {ui_thread_init_fonts, &handoff, 0, nullptr};
  std::thread worker([&] { ui_thread_init_fonts(&task); });
  bool done = false;
  // Gives up after 20000 polls with a pause of 1 ms each, so at least 20 seconds, and does not
  // hang if the task never publishes.
  for (int i = 0; i < 20000 && !done; i++) {
    done = interface_fonts_install(&handoff, &installed, &style);
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  // The fonts may be published after the last poll. Once the thread is joined the task is over, so
  // one more try settles it.
  ASSERT_TRUE(done || interface_fonts_install(&handoff, &installed, &style));
  ASSERT_NE(installed, nullptr);
  for (int32_t slot = 0; slot < UI_FONT_STYLE_COUNT; slot++) EXPECT_EQ(style.fonts[slot], installed->slots[slot]);
  EXPECT_GE(style.fonts[(int)UI_Font_Style::icon], 0);

  // A second publication changes nothing the application thread holds.
  ui_thread_init_fonts(&task);
  // The first set stays published, so the pointer the application thread took remains good and
  // there is nothing new to install.
  EXPECT_EQ(handoff.ready.load(), installed);
  EXPECT_FALSE(interface_fonts_install(&handoff, &installed, &style));
  // The handoff clears its pointer here. The test held installed only on loan, so it neither
  // destroys it nor reads it after this call.
  interface_fonts_handoff_fini(&handoff);
  EXPECT_EQ(handoff.ready.load(), nullptr);
}

TEST(InterfaceFonts, AFrameInstallsTheFontsTheStartUpTaskBuilt) {
  Core_Harness h;
  core_harness_start(&h);
  App_State* app = h.app();
  ASSERT_NE(app, nullptr);
  bool installed = false;
  // The start-up task runs beside the frames, so the number of frames needed is not fixed. The
  // pauses give it at least 4 seconds before the test fails.
  for (int i = 0; i < 2000 && !installed; i++) {
    ASSERT_TRUE(core_harness_frames(&h, 1));
    installed = app->fonts != nullptr;
    if (!installed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(installed);
  for (int32_t slot = 0; slot < UI_FONT_STYLE_COUNT; slot++) {
    EXPECT_EQ(app->ui_style->fonts[slot], app->fonts->slots[slot]);
    EXPECT_GE(app->ui_style->fonts[slot], 0) << slot;
  }
  core_harness_stop(&h);
}

}  // namespace
