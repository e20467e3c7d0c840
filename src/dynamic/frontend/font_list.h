#pragma once
// The font list: the font files the text clips can use. The start-up font
// task enters the fonts installed on the machine; fonts a project loads are
// added when the list does not know them. The list is read on the
// application thread while the start-up task may still be filling it, so
// every access takes its lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/platform/folders.h"

using Asset_Hash = uint64_t;

struct Font_List_Entry {
  std::string name;  // the file name without folder and extension
  std::string path;
  Asset_Hash hash;   // FNV-1a of the path
  std::vector<std::string> faces;
  bool imported;     // entered by a project or an import, not by the scan
};

struct Font_List {
  std::mutex lock;
  std::vector<Font_List_Entry> entries;
};

// The folders the scan reads, in order: the system's, then the user's.
std::vector<std::string> font_system_folders(const Platform_Folders* folders);

// Appends one entry per font file found under `folder` (four levels of
// sub-folders at most) that has a face name not in `taken`. Ends early once
// `stop` is set (the editor is quitting).
void font_scan_dir(const std::string& folder, std::unordered_set<std::string>* taken, int depth,
                   std::vector<Font_List_Entry>* out, const std::atomic<bool>* stop = nullptr);
// Scans `folders` in order, sorts what it found by name and adds the files
// the list does not hold yet; nothing when stopped early.
void font_list_scan(Font_List* list, const std::vector<std::string>& folders,
                    const std::atomic<bool>* stop = nullptr);

// The path of the entry with `hash`; false when there is none.
bool font_list_path_by_hash(Font_List* list, Asset_Hash hash, std::string* path);
// The path of the first entry named `name` whose file exists.
bool font_list_path_by_name(Font_List* list, std::string_view name, std::string* path);
// The first file, in list order, with a face named exactly `name`, and the
// face's position in that file.
bool font_list_face_by_name(Font_List* list, std::string_view name, std::string* path, int32_t* face_index);
// The font new text clips get: the first face named after a common
// interface family, else the first font's first face; false without fonts.
bool font_list_default_font(Font_List* list, std::string* path, int32_t* face_index);
// Enters a font file the list does not know under `hash` (its face names
// read from the file; none when it cannot be read).
void font_list_add_file(Font_List* list, const std::string& path, Asset_Hash hash, bool imported);
