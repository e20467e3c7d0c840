#pragma once
// The interface's font table and fallback chains. A font is addressed by its
// index in the table; each font's `fallback` names the next font of its chain.
// Fallback files are memory-mapped once and remembered by their full path
// and face, so asking for the same file again links the font already loaded.
//
// Who owns what: the table owns the Fonts it loaded and the mappings of the
// fallback files; bytes given to `ui_font_push_fallback_from_memory` or
// `ui_font_add` stay the caller's and must outlive the table. Fonts are added
// once, at start-up, and never removed.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/text/font.h"

struct Logger;

constexpr int32_t UI_FONTS_MAX = 32;
constexpr int32_t UI_FALLBACK_FILES_MAX = 32;

struct UI_Fallback_File {
  std::string path;  // in full, so a long path is found again
  int32_t collection_index;
  int32_t font_index;  // -1: the file did not give a font, and links nothing
  const uint8_t* mapping;
  size_t mapping_size;
};

struct UI_Font_Table {
  Font fonts[UI_FONTS_MAX];
  int32_t count;
  UI_Fallback_File files[UI_FALLBACK_FILES_MAX];
  int32_t file_count;
  const Logger* logger;  // may be null
};

void ui_font_table_init(UI_Font_Table* table, const Logger* logger);
void ui_font_table_fini(UI_Font_Table* table);

// Adds a loaded font (its bytes the caller's); -1 when the table is full.
int32_t ui_font_add(UI_Font_Table* table, const Font& font);

// The font itself, then the fonts its fallback links reach, at most
// TEXT_CHAIN_MAX; empty for an index outside the table.
std::vector<const Font*> ui_font_chain(const UI_Font_Table* table, int32_t font_index);
// The same into `out` (room for `max`), without allocating; returns the count.
int32_t ui_font_chain_into(const UI_Font_Table* table, int32_t font_index, const Font** out, int32_t max);

// Adds a face of a font file as a fallback at the end of the chain of every
// listed font that does not hold it yet. Failures are logged and change no
// chain; a file whose face does not load is remembered and never read again.
// Returns the font's index, or -1.
int32_t ui_font_push_fallback_from_file(UI_Font_Table* table, const char* path, int32_t collection_index,
                                        const int32_t* font_indices, int32_t index_count);
int32_t ui_font_push_fallback_from_memory(UI_Font_Table* table, const uint8_t* data, size_t size,
                                          int32_t collection_index, const int32_t* font_indices, int32_t index_count);
