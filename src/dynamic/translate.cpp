#include "src/dynamic/translate.h"

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Message identifier to its translated forms, per context.
struct Language_Catalogue {
  std::string code;
  std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>, std::less<>> contexts;
};

struct Built_In_Catalogue {
  const char* code;
  const uint8_t* bytes;
  int64_t size;
};

// The MO files built into the program; none yet.
constexpr std::array<Built_In_Catalogue, 0> BUILT_IN_CATALOGUES{};

std::atomic<const Language_Catalogue*> g_catalogue{nullptr};

// Replaced catalogues, kept until exit (another thread may still read one).
std::mutex& _retired_lock() {
  static std::mutex lock;
  return lock;
}
std::vector<const Language_Catalogue*>& _retired() {
  static std::vector<const Language_Catalogue*> list;
  return list;
}

const Language_Catalogue* _parse(const Built_In_Catalogue&) {
  // Reading MO files comes with the first built-in translation.
  return nullptr;
}

}  // namespace

void language_catalogue_load(const char* code) {
  const Language_Catalogue* next = nullptr;
  if (code && *code && std::strcmp(code, "en") != 0) {
    for (const Built_In_Catalogue& c : BUILT_IN_CATALOGUES) {
      if (std::strcmp(c.code, code) == 0) next = _parse(c);
    }
  }
  const Language_Catalogue* previous = g_catalogue.exchange(next, std::memory_order_acq_rel);
  if (previous) {
    std::lock_guard<std::mutex> guard(_retired_lock());
    _retired().push_back(previous);
  }
}

const char* language_catalogue_code() {
  const Language_Catalogue* c = g_catalogue.load(std::memory_order_acquire);
  return c ? c->code.c_str() : "";
}

const char* ui_translate_callback(const char* text) {
  const Language_Catalogue* c = g_catalogue.load(std::memory_order_acquire);
  if (!c || !text) return text;
  auto context = c->contexts.find(std::string_view());
  if (context == c->contexts.end()) return text;
  auto entry = context->second.find(std::string_view(text));
  if (entry == context->second.end() || entry->second.empty()) return text;
  return entry->second.front().c_str();
}

const char* menu_translate_callback(const char* text) { return ui_translate_callback(text); }

const char* ui_identity_text(const char* text) { return text; }
const char* ui_identity_text_alt(const char* text) { return text; }

const char* tr(const char* english) { return ui_translate_callback(english); }

std::string text_fill(const char* format, const std::string& text) {
  std::string s = format;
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
