/*
 * Loads catalogues and checks what tr() and the menu and UI callbacks answer from the current one.
 * That catalogue is shared by the whole process: each load replaces it, and the fixture unloads it
 * after every test so that no language leaks into the next. Unknown codes, missing messages and
 * damaged catalogues fall back to the English source text. Texts handed out earlier must outlive a
 * replacement, which the test with a reading thread depends on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "src/dynamic/translate.h"
#include "tests/catalogue_fixture.h"
#include "tests/log_capture.h"

namespace {

void _load(const char* code, const Logger* logger = nullptr) {
  language_catalogue_load_from(TEST_CATALOGUES, TEST_CATALOGUE_COUNT, code, logger);
}

struct Translate : ::testing::Test {
  void TearDown() override { language_catalogue_load("", nullptr); }
};

struct Code_Case {
  const char* code;
  const char* loaded;  // language_catalogue_code() afterwards
  const char* save;    // tr("Save") afterwards
};

// Case, a trailing space and a bare "pt" for "pt-BR" all prevent a match, and a failed match
// unloads the old catalogue.
TEST_F(Translate, CodesChooseTheirCatalogueByExactMatch) {
  const Code_Case cases[] = {
      {"pt-BR", "pt-BR", "Salvar"}, {"pt-br", "", "Save"}, {"pt", "", "Save"},  {"de", "de", "Speichern"},
      {"DE", "", "Save"},           {"de ", "", "Save"},  {"en", "", "Save"}, {"", "", "Save"},
      {"xx", "", "Save"},           {"fr", "fr", "Enregistrer"},
  };
  for (const Code_Case& k : cases) {
    // Without this, an empty code could simply mean that nothing had ever been loaded.
    _load("de");  // each case replaces a loaded catalogue
    _load(k.code);
    EXPECT_STREQ(language_catalogue_code(), k.loaded) << k.code;
    EXPECT_STREQ(tr("Save"), k.save) << k.code;
    EXPECT_STREQ(menu_translate_callback("Save"), k.save) << k.code;
  }
  _load(nullptr);
  EXPECT_STREQ(language_catalogue_code(), "");
}

TEST_F(Translate, LookupsUseTheEmptyContextAndFallBackToTheText) {
  _load("de");
  const char missing[] = "No such message";
  // Compares pointers, so callers may rely on getting their own string back when there is no
  // translation.
  EXPECT_EQ(ui_translate_callback(missing), missing) << "the text itself, not a copy";
  EXPECT_STREQ(tr("Open"), "Open") << "a message with a context is never found without it";
  EXPECT_EQ(tr(nullptr), nullptr);
  // The message has no placeholder, so the extra argument is dropped.
  EXPECT_EQ(tr_format("Save", std::string("x")), "Speichern");
  const char text[] = "as it is";
  EXPECT_EQ(ui_identity_text(text), text);
  EXPECT_EQ(ui_identity_text_alt(text), text);
}

TEST_F(Translate, AReplacedCatalogueStaysReadable) {
  _load("fr");
  const char* french = tr("Save");
  _load("de");
  EXPECT_STREQ(tr("Save"), "Speichern");
  EXPECT_STREQ(french, "Enregistrer") << "another thread may still hold a text of the old catalogue";
  _load("en");
  EXPECT_STREQ(language_catalogue_code(), "");
  EXPECT_STREQ(tr("Save"), "Save");
}

TEST_F(Translate, ABrokenCatalogueIsRefusedWithALogLineAndLeavesEnglish) {
  const unsigned char* de = nullptr;
  int64_t size = 0;
  for (int32_t i = 0; i < TEST_CATALOGUE_COUNT; i++) {
    if (std::strcmp(TEST_CATALOGUES[i].code, "de") == 0) de = TEST_CATALOGUES[i].bytes, size = TEST_CATALOGUES[i].size;
  }
  ASSERT_NE(de, nullptr);
  // One catalogue lacks its last byte, the other is cut to 12 bytes. The array is both the table
  // to load from and the list of cases.
  const Language_Catalogue_File broken[] = {{"de", de, size - 1}, {"fr", de, 12}};
  for (const Language_Catalogue_File& file : broken) {
    // Starting from a working catalogue shows that a refusal also unloads the previous language.
    _load("pt-BR");
    Captured_Log log;
    language_catalogue_load_from(broken, 2, file.code, &log.logger);
    EXPECT_STREQ(language_catalogue_code(), "") << file.code;
    EXPECT_STREQ(tr("Save"), "Save") << file.code;
    EXPECT_EQ(log.count("[translate] The built-in catalogue \"" + std::string(file.code) + "\" was refused"), 1)
        << log.text();
  }
}

// The check runs one way: each built-in catalogue must be in the list and must load, but a listed
// language need not be built in.
TEST_F(Translate, TheProgramCarriesOnlyInterfaceLanguages) {
  const char* codes[] = {"de", "es", "fr", "it", "nl", "nb", "pt-BR", "ru", "sv", "uk", "zh-Hans", "ja", "ko"};
  for (int32_t i = 0; i < BUILT_IN_CATALOGUE_COUNT; i++) {
    bool known = false;
    for (const char* code : codes) known = known || std::strcmp(code, BUILT_IN_CATALOGUES[i].code) == 0;
    EXPECT_TRUE(known) << BUILT_IN_CATALOGUES[i].code;
    Captured_Log log;
    language_catalogue_load(BUILT_IN_CATALOGUES[i].code, &log.logger);
    EXPECT_STREQ(language_catalogue_code(), BUILT_IN_CATALOGUES[i].code) << log.text();
  }
}

// The application thread replaces the catalogue while the main thread
// translates menu texts with it.
TEST_F(Translate, LoadsWhileAnotherThreadTranslates) {
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const char* s = menu_translate_callback("Save");
      // Any of the three texts is right, depending on which load came last; "en" has no catalogue
      // and gives "Save".
      ASSERT_TRUE(std::strcmp(s, "Save") == 0 || std::strcmp(s, "Speichern") == 0 ||
                  std::strcmp(s, "Enregistrer") == 0)
          << s;
    }
  });
  for (int i = 0; i < 200; i++) _load(i % 3 == 0 ? "de" : i % 3 == 1 ? "fr" : "en");
  // Must come before the join, or the reader would loop for ever.
  stop = true;
  reader.join();
}

}  // namespace
