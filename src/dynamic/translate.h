#pragma once
// Every message the user sees goes through tr() so the message catalogues
// can replace it; until a catalogue is loaded it returns the English text.
//
// One catalogue is loaded at a time, for the interface language. It is
// swapped in with one pointer store, and a replaced catalogue is kept until
// the process ends, because the main thread may still be reading it.

#include <cstdint>
#include <string>

struct Language_Catalogue_File;
struct Logger;

// Marks a text translated later, where it is shown (tables of names,
// labels, titles, hints), so the catalogue check extracts it. Only for
// display texts: a text that is also a key stays unmarked.
#define TR_NOOP(english) english
// The same for a text that is also a stable key: effect names and field
// labels name their records in project files and scripts. Shown translated,
// but the English text itself must never change.
#define TR_NOOP_KEY(english) english

const char* tr(const char* english);
// tr() of a message with one "%v" placeholder, filled with `value`.
std::string tr_format(const char* english, int64_t value);
// `format` with its one "%s" placeholder filled with `text` (untranslated,
// for log lines), and tr() of such a message filled the same way.
std::string text_fill(const char* format, const std::string& text);
std::string tr_format(const char* english, const std::string& text);

// The interface languages the Language setting offers, English first: the
// code stored in the settings and the name shown, in its own language.
struct Interface_Language {
  const char* code;
  const char* name;
};
constexpr int32_t INTERFACE_LANGUAGE_COUNT = 14;
extern const Interface_Language INTERFACE_LANGUAGES[INTERFACE_LANGUAGE_COUNT];
// The entry whose code equals `code` exactly; 0 (English) for any other.
int32_t interface_language_index(const char* code);

// Replaces the loaded catalogue with the built-in one of `code` (exact
// match, e.g. "pt-BR"); "", "en" and unknown codes give none (English).
// A catalogue that does not read as a whole is refused with a log line
// (`logger` may be null) and leaves English.
void language_catalogue_load(const char* code, const Logger* logger);
// The same, choosing among `files` instead of the built-in catalogues.
void language_catalogue_load_from(const Language_Catalogue_File* files, int32_t count, const char* code,
                                  const Logger* logger);
// The code of the loaded catalogue; "" for English.
const char* language_catalogue_code();
// The first translated form of `text` in the loaded catalogue's empty
// context, else `text` itself. The UI's and the menus' translate hooks.
const char* ui_translate_callback(const char* text);
const char* menu_translate_callback(const char* text);
// Text hooks that return their text unchanged.
const char* ui_identity_text(const char* text);
const char* ui_identity_text_alt(const char* text);
