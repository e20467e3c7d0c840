/*
 * Checks that mo_read either fills a catalogue or refuses the file and leaves the catalogue empty.
 * The same messages reach it by two routes, PO text run through msgfmt and a list of pairs laid
 * out by hand, each in both byte orders, and one shared set of lookups judges the result. The
 * other tests damage a good file by cutting it, overwriting fields or dropping its last byte, then
 * look at what the catalogue still holds.
 */
#include <gtest/gtest.h>

#include "lib/mo/mo.h"
#include "tests/mo_fixture.h"

namespace {

// The expected strings below and the hand-built pairs repeat these messages, so a change here has
// to be made in all three places.
const char PO[] = R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

msgid "Save"
msgstr "Speichern"

msgctxt "menu"
msgid "Open"
msgstr "Öffnen…"

msgid "Open"
msgstr "Aufmachen"

msgid "%v clip"
msgid_plural "%v clips"
msgstr[0] "%v Clip"
msgstr[1] "%v Clips"

msgid "Not translated yet"
msgstr ""
)";

// A missing message gives an empty list, so a comparison fails with a readable difference instead
// of dereferencing null. Absence itself is tested on mo_find directly.
std::vector<std::string> _forms(const Mo_Catalogue& c, const char* context, const char* id) {
  const std::vector<std::string>* f = mo_find(c, context, id);
  return f ? *f : std::vector<std::string>{};
}

using Strings = std::vector<std::string>;

void _expect_fixture_messages(const Mo_Catalogue& c, const std::string& label) {
  // Four are Save, the two Opens and the clip message, whose two plural forms count as one. The
  // header and the untranslated entry don't count.
  EXPECT_EQ(c.string_count, 4) << label;
  EXPECT_EQ(_forms(c, "", "Save"), Strings{"Speichern"}) << label;
  EXPECT_EQ(_forms(c, "menu", "Open"), Strings{"Öffnen…"}) << label;
  EXPECT_EQ(_forms(c, "", "Open"), Strings{"Aufmachen"}) << label << ": a context keeps its own entry";
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(_forms(c, "", "%v clip"), (Strings{"%v Clip", "%v Clips"})) << label;
  EXPECT_EQ(mo_find(c, "", "%v clips"), nullptr) << label << ": the plural identifier is not a key";
  EXPECT_EQ(mo_find(c, "", "Not translated yet"), nullptr) << label;
  EXPECT_EQ(mo_find(c, "", ""), nullptr) << label << ": the header is no message";
  // Save exists without a context and Open under menu, so these two lookups show that a context
  // miss doesn't fall back to another entry.
  EXPECT_EQ(mo_find(c, "menu", "Save"), nullptr) << label;
  EXPECT_EQ(mo_find(c, "other", "Open"), nullptr) << label;
}

TEST(MoRead, ReadsMsgfmtFilesOfBothByteOrders) {
  for (const char* endianness : {"little", "big"}) {
    std::vector<uint8_t> mo = mo_fixture_compile(PO, endianness);
    ASSERT_FALSE(mo.empty()) << "msgfmt failed";
    // The magic number 0x950412de starts with its low byte, 0xde, in a little-endian file and with
    // 0x95 in a big-endian one. This proves that msgfmt honoured the requested order.
    EXPECT_EQ(mo[0], std::string(endianness) == "little" ? 0xde : 0x95) << endianness;
    Mo_Catalogue c;
    std::string error;
    ASSERT_TRUE(mo_read(mo.data(), mo.size(), &c, &error)) << endianness << ": " << error;
    _expect_fixture_messages(c, endianness);
  }
}

TEST(MoRead, ReadsHandBuiltFilesOfBothByteOrders) {
  // A context is joined to its identifier by byte 4, and plural forms are separated by NUL. The
  // explicit length 16 (7 + 1 + 8) keeps the string from ending at that NUL. Unlike msgfmt, which
  // drops untranslated entries, this list stores one with an empty translation, so the reader
  // itself has to skip it.
  std::vector<Mo_Fixture_Pair> pairs = {
      {"", "Content-Type: text/plain; charset=UTF-8\n"},
      {"Save", "Speichern"},
      {std::string("menu\x04Open"), "Öffnen…"},
      {"Open", "Aufmachen"},
      {std::string("%v clip\0%v clips", 16), std::string("%v Clip\0%v Clips", 16)},
      {"Not translated yet", ""},
  };
  for (bool big : {false, true}) {
    std::vector<uint8_t> mo = mo_fixture_build(pairs, big);
    Mo_Catalogue c;
    std::string error;
    ASSERT_TRUE(mo_read(mo.data(), mo.size(), &c, &error)) << big << ": " << error;
    _expect_fixture_messages(c, big ? "big-endian" : "little-endian");
  }
}

TEST(MoRead, EveryTruncationIsRefusedWhole) {
  for (const char* endianness : {"little", "big"}) {
    std::vector<uint8_t> mo = mo_fixture_compile(PO, endianness);
    ASSERT_FALSE(mo.empty());
    for (size_t size = 0; size < mo.size(); size++) {
      // A copy of exactly `size` bytes, so the sanitizer sees any read past it.
      std::vector<uint8_t> cut(mo.begin(), mo.begin() + (ptrdiff_t)size);
      Mo_Catalogue c;
      std::string error;
      EXPECT_FALSE(mo_read(cut.data(), cut.size(), &c, &error)) << endianness << " cut to " << size;
      EXPECT_TRUE(c.contexts.empty()) << size;
      EXPECT_EQ(c.string_count, 0) << size;
      EXPECT_FALSE(error.empty()) << size;
    }
  }
}

struct Broken_Case {
  const char* name;
  size_t at;       // header or table field to overwrite
  uint32_t value;  // its new value
  const char* reason;  // part of the error text
};

TEST(MoRead, BrokenHeadersAndTablesAreRefusedWhole) {
  std::vector<Mo_Fixture_Pair> pairs = {{"", "header"}, {"Save", "Speichern"}, {"Open", "Öffnen"}};
  // Each table entry is 8 bytes, a length followed by an offset, and the translations table
  // follows the originals. n has to match the number of pairs, or the translation cases hit the
  // wrong field.
  const uint32_t n = 3, translations = MO_FIXTURE_ORIGINALS + 8 * n;
  // Both identifiers after the header are four bytes long, so a stored length of 5 puts the
  // expected terminator one byte too far.
  const Broken_Case cases[] = {
      {"wrong magic", 0, 0x12345678u, "magic"},
      {"unknown major revision", 4, 2u << 16, "revision"},
      {"count past the end", 8, 0xffffffffu, "past the end"},
      {"originals table past the end", 12, 0xfffffff0u, "past the end"},
      {"translations table past the end", 16, 0x7fffffffu, "past the end"},
      {"hash table past the end", 20, 0x40000000u, "hash table"},
      {"string length past the end", MO_FIXTURE_ORIGINALS + 8, 0xffffu, "outside the file"},
      {"string offset past the end", MO_FIXTURE_ORIGINALS + 12, 0xfffffff0u, "outside the file"},
      {"offset plus length wraps 32 bits", translations + 16 + 4, 0xfffffffcu, "outside the file"},
      {"string not terminated", MO_FIXTURE_ORIGINALS + 8, 5, "not terminated"},
      {"no strings", 8, 0, "no translated messages"},
      {"only the header", 8, 1, "no translated messages"},
  };
  for (bool big : {false, true}) {
    std::vector<uint8_t> good = mo_fixture_build(pairs, big);
    Mo_Catalogue c;
    // Filled once per byte order: the first broken case has to empty c, and the later ones have to
    // leave it empty.
    ASSERT_TRUE(mo_read(good.data(), good.size(), &c, nullptr));
    for (const Broken_Case& k : cases) {
      std::vector<uint8_t> mo = good;
      mo_fixture_put32(&mo, k.at, k.value, big);
      // This case needs two fields: 0xfffffffc + 0x10 is 0x10000000c, which cut to 32 bits becomes
      // 12, an end that would seem to lie inside the file.
      if (std::string(k.name) == "offset plus length wraps 32 bits") {
        mo_fixture_put32(&mo, translations + 16, 0x10u, big);
      }
      std::string error;
      EXPECT_FALSE(mo_read(mo.data(), mo.size(), &c, &error)) << k.name << (big ? " (big)" : "");
      EXPECT_TRUE(c.contexts.empty()) << k.name;
      EXPECT_NE(error.find(k.reason), std::string::npos) << k.name << ": " << error;
    }
  }
  Mo_Catalogue c;
  std::string error;
  EXPECT_FALSE(mo_read(nullptr, 0, &c, &error));
  EXPECT_NE(error.find("shorter than an MO header"), std::string::npos) << error;
}

TEST(MoRead, ARefusedFileLeavesNothingOfAnEarlierRead) {
  std::vector<uint8_t> good = mo_fixture_build({{"Save", "Speichern"}}, false);
  Mo_Catalogue c;
  ASSERT_TRUE(mo_read(good.data(), good.size(), &c, nullptr));
  good.pop_back();  // the last string loses its terminator
  EXPECT_FALSE(mo_read(good.data(), good.size(), &c, nullptr));
  EXPECT_EQ(mo_find(c, "", "Save"), nullptr);
}

}  // namespace
