/*
 * Keeps a fixed table of loaded fonts and joins them into fallback chains by index. A push takes
 * bytes from a mapped file or from the caller, runs them through one shared loader, puts the font
 * in the table and then hangs it on the chains of the listed fonts. Chains are singly linked
 * through `fallback`, with a negative index as the end, and the chain readers turn these links
 * into a list of pointers into the table. The table must be initialised before any of this.
 */
#include "lib/ui/fonts.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/platform/log.h"
#include "lib/text/shape.h"

namespace {

// Works on chain ends, so fonts whose chains meet share one tail. With links 0 to 2 and 1 to 2,
// pushing font 3 for {0, 1} links 2 to 3 on the first round; the second reaches 2 from 1, sees 3
// already there and adds nothing. A font that is not listed but shares that tail gains the
// fallback too.
void _link(UI_Font_Table* table, int32_t font_index, const int32_t* font_indices, int32_t index_count) {
  for (int32_t i = 0; i < index_count; i++) {
    int32_t at = font_indices[i];
    if (at < 0 || at >= table->count || at == font_index) continue;
    bool holds = false;
    int32_t steps = 0;
    // Walk to the chain's end; a chain is never longer than the table.
    while (steps++ < UI_FONTS_MAX) {
      if (table->fonts[at].fallback == font_index) holds = true;
      int32_t next = table->fonts[at].fallback;
      if (next < 0 || next >= table->count || holds) break;
      at = next;
    }
    // The walk can also stop at its step limit inside a loop of links; `at` then still has a
    // fallback, and this test keeps it from being overwritten.
    if (!holds && table->fonts[at].fallback < 0) table->fonts[at].fallback = font_index;
  }
}

int32_t _add_loaded(UI_Font_Table* table, const uint8_t* data, size_t size, int32_t collection_index,
                    const char* what) {
  Font font;
  const char* why = nullptr;
  if (!font_load_from_memory(&font, data, size, collection_index, &why)) {
    if (table->logger) LOG_WARNF(table->logger, "[ui] fallback font load failed: %s (%s)", what, why ? why : "");
    return -1;
  }
  if (!font.hb_font && table->logger) LOG_WARNF(table->logger, "[ui] fallback font has no shaping coverage: %s", what);
  // The table takes a copy of the struct, so after success the local one is left alone; a refused
  // font is released here.
  int32_t index = ui_font_add(table, font);
  if (index < 0) {
    font_release(&font);
    if (table->logger) LOG_WARNF(table->logger, "[ui] font table full (%d fonts), %s not added", UI_FONTS_MAX, what);
  }
  return index;
}

}  // namespace

void ui_font_table_init(UI_Font_Table* table, const Logger* logger) {
  for (Font& font : table->fonts) font = {};
  table->count = 0;
  for (UI_Fallback_File& file : table->files) file = {};
  table->file_count = 0;
  table->logger = logger;
}

void ui_font_table_fini(UI_Font_Table* table) {
  for (int32_t i = 0; i < table->count; i++) font_release(&table->fonts[i]);
  // Mappings go after the fonts, which were loaded from these bytes.
  for (int32_t i = 0; i < table->file_count; i++) {
    UI_Fallback_File& file = table->files[i];
    if (file.mapping) munmap((void*)file.mapping, file.mapping_size);
    file = {};
  }
  table->count = table->file_count = 0;
}

int32_t ui_font_add(UI_Font_Table* table, const Font& font) {
  if (table->count >= UI_FONTS_MAX) return -1;
  table->fonts[table->count] = font;
  table->fonts[table->count].fallback = -1;
  return table->count++;
}

int32_t ui_font_chain_into(const UI_Font_Table* table, int32_t font_index, const Font** out, int32_t max) {
  int32_t n = 0;
  for (int32_t at = font_index; at >= 0 && at < table->count && n < std::min(max, TEXT_CHAIN_MAX);
       at = table->fonts[at].fallback) {
    out[n++] = &table->fonts[at];
  }
  return n;
}

std::vector<const Font*> ui_font_chain(const UI_Font_Table* table, int32_t font_index) {
  const Font* chain[TEXT_CHAIN_MAX];
  int32_t n = ui_font_chain_into(table, font_index, chain, TEXT_CHAIN_MAX);
  return std::vector<const Font*>(chain, chain + n);
}

int32_t ui_font_push_fallback_from_file(UI_Font_Table* table, const char* path, int32_t collection_index,
                                        const int32_t* font_indices, int32_t index_count) {
  for (int32_t i = 0; i < table->file_count; i++) {
    const UI_Fallback_File& file = table->files[i];
    if (file.collection_index != collection_index || file.path != path) continue;
    if (file.font_index >= 0) _link(table, file.font_index, font_indices, index_count);
    return file.font_index;
  }
  // Checked before the file is opened, so a loaded font is sure to have an entry that keeps its
  // mapping for the final munmap.
  if (table->file_count >= UI_FALLBACK_FILES_MAX) {
    if (table->logger) {
      LOG_WARNF(table->logger, "[ui] fallback file table full (%d files), %s not added", UI_FALLBACK_FILES_MAX, path);
    }
    return -1;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st = {};
  void* mapping = MAP_FAILED;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    mapping = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  // A mapping outlives its descriptor, so the file can be closed at once.
  if (fd >= 0) close(fd);
  if (mapping == MAP_FAILED) {
    if (table->logger) {
      LOG_WARNF(table->logger, "[ui] fallback font file map failed (file missing or unreadable): %s (ttc index %d)",
                path, collection_index);
    }
    return -1;
  }
  int32_t index = _add_loaded(table, (const uint8_t*)mapping, (size_t)st.st_size, collection_index, path);
  if (index >= 0) _link(table, index, font_indices, index_count);
  // A file that gave no font is remembered too, so it is not read again,
  // but keeps no mapping and links nothing.
  if (index < 0) munmap(mapping, (size_t)st.st_size);
  table->files[table->file_count++] = {path, collection_index, index, index >= 0 ? (const uint8_t*)mapping : nullptr,
                                       index >= 0 ? (size_t)st.st_size : 0};
  return index;
}

int32_t ui_font_push_fallback_from_memory(UI_Font_Table* table, const uint8_t* data, size_t size,
                                          int32_t collection_index, const int32_t* font_indices, int32_t index_count) {
  // Bytes in memory are not remembered, so pushing the same ones twice takes two places in the
  // table.
  int32_t index = _add_loaded(table, data, size, collection_index, "font in memory");
  if (index >= 0) _link(table, index, font_indices, index_count);
  return index;
}
