/*
 * Looks interface texts up in at most one loaded catalogue, reached through a single atomic
 * pointer that is null for English. Loading parses the new catalogue completely, then exchanges
 * the pointer and moves the old catalogue to a retired list, so strings handed out earlier stay
 * valid. Readers take no lock, and a text without a translation comes back as the same pointer.
 * The formatting helpers translate first and then fill one placeholder in a copy.
 */
#include "src/dynamic/translate.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lib/mo/mo.h"
#include "lib/platform/log.h"
#include "src/dynamic/catalogues.h"

namespace {

struct Language_Catalogue {
  std::string code;
  Mo_Catalogue messages;
};

std::atomic<const Language_Catalogue*> g_catalogue{nullptr};

// Replaced catalogues, kept until exit (another thread may still read one).
std::mutex& _retired_lock() {
  static std::mutex lock;
  return lock;
}
// Never destroyed: the catalogues must stay reachable to the very end.
std::vector<const Language_Catalogue*>& _retired() {
  static auto* list = new std::vector<const Language_Catalogue*>();
  return *list;
}

const Language_Catalogue* _read(const Language_Catalogue_File& file, const Logger* logger) {
  Language_Catalogue* c = new Language_Catalogue{file.code, {}};
  std::string error;
  if (!mo_read(file.bytes, (size_t)file.size, &c->messages, &error)) {
    LOG_ERRORF(logger, "[translate] The built-in catalogue \"%s\" was refused: %s; the interface stays English",
               file.code, error.c_str());
    // The catalogue was never published, so no reader can hold it and it is deleted rather than
    // retired.
    delete c;
    return nullptr;
  }
  return c;
}

}  // namespace

const Interface_Language INTERFACE_LANGUAGES[INTERFACE_LANGUAGE_COUNT] = {
    {"en", "English"},    {"de", "Deutsch"},  {"es", "Español"},     {"fr", "Français"},
    {"it", "Italiano"},   {"nl", "Nederlands"}, {"nb", "Norsk"},     {"pt-BR", "Português (Brasil)"},
    {"ru", "Русский"},    {"sv", "Svenska"},  {"uk", "Українська"},  {"zh-Hans", "简体中文"},
    {"ja", "日本語"},     {"ko", "한국어"},
};

int32_t interface_language_index(const char* code) {
  // A null code skips the loop and gives 0, the same as an unknown one.
  for (int32_t i = 0; code && i < INTERFACE_LANGUAGE_COUNT; i++) {
    if (std::strcmp(INTERFACE_LANGUAGES[i].code, code) == 0) return i;
  }
  return 0;
}

void language_catalogue_load_from(const Language_Catalogue_File* files, int32_t count, const char* code,
                                  const Logger* logger) {
  // Stays null for English, an unknown code or a refused catalogue. The exchange below still
  // happens, so a failed load also drops the language that was loaded before.
  const Language_Catalogue* next = nullptr;
  if (code && *code && std::strcmp(code, "en") != 0) {
    for (int32_t i = 0; i < count; i++) {
      if (std::strcmp(files[i].code, code) == 0) {
        next = _read(files[i], logger);
        break;
      }
    }
  }
  // The release half publishes the filled catalogue to the readers' acquire loads.
  const Language_Catalogue* previous = g_catalogue.exchange(next, std::memory_order_acq_rel);
  if (previous) {
    std::lock_guard<std::mutex> guard(_retired_lock());
    _retired().push_back(previous);
  }
}

void language_catalogue_load(const char* code, const Logger* logger) {
  language_catalogue_load_from(BUILT_IN_CATALOGUES, BUILT_IN_CATALOGUE_COUNT, code, logger);
}

const char* language_catalogue_code() {
  const Language_Catalogue* c = g_catalogue.load(std::memory_order_acquire);
  return c ? c->code.c_str() : "";
}

const char* ui_translate_callback(const char* text) {
  const Language_Catalogue* c = g_catalogue.load(std::memory_order_acquire);
  if (!c || !text) return text;
  const std::vector<std::string>* forms = mo_find(c->messages, std::string_view(), text);
  return forms ? forms->front().c_str() : text;
}

const char* menu_translate_callback(const char* text) { return ui_translate_callback(text); }

const char* ui_identity_text(const char* text) { return text; }
const char* ui_identity_text_alt(const char* text) { return text; }

const char* tr(const char* english) { return ui_translate_callback(english); }

std::string text_fill(const char* format, const std::string& text) {
  std::string s = format;
  // Only the first placeholder is replaced and the inserted text is not searched again, so a "%s"
  // inside a path survives. A message without the placeholder comes back unchanged.
  size_t at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, text);
  return s;
}

std::string tr_format(const char* english, const std::string& text) { return text_fill(tr(english), text); }

std::string tr_format(const char* english, int64_t value) {
  std::string s = tr(english);
  size_t at = s.find("%v");
  if (at != std::string::npos) s.replace(at, 2, std::to_string(value));
  return s;
}
