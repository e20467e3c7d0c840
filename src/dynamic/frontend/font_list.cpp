/*
 * Builds and queries the list of installed fonts. A scan walks folders into a private vector
 * without the lock, drops face names an earlier file already gave, sorts the result and merges it
 * under the lock. Lookups hold that lock for their whole search and copy the path out, so no
 * caller keeps a reference into entries that a later append may move. Files can also be entered
 * singly, and the path hash keeps both routes from entering one twice.
 */
#include "src/dynamic/frontend/font_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "lib/hash/hash.h"
#include "lib/text/font_names.h"

namespace {

// Compared with the depth of the folder being read, the root being 0: a folder at depth 3 still
// descends, so files at depth 4 are the deepest found.
constexpr int FONT_SCAN_MAX_DEPTH = 3;

std::string _stem(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // The dot is sought after the last slash, so dots in folder names do not count;
  // "/a.b/Inter.var.ttf" gives "Inter.var".
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

bool _font_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot));
  // The cast matters: tolower is undefined for negative values, which bytes above 127 are where
  // char is signed.
  for (char& c : ext) c = (char)std::tolower((unsigned char)c);
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc";
}

bool _is_dir(const std::string& path, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  // Some file systems report no type, and a link says nothing of its target; for both, stat
  // follows the path and decides. A dangling link counts as no folder.
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool _exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> _face_names(const std::string& path, std::unordered_set<std::string>* taken) {
  std::vector<std::string> faces;
  for (std::string& name : font_file_face_names(path)) {
    // names starting with "." are faces the system hides
    if (name.empty() || name[0] == '.') continue;
    // With a set given, the first file to bring a face name keeps it; null keeps every visible
    // name.
    if (taken && !taken->insert(name).second) continue;
    faces.push_back(std::move(name));
  }
  return faces;
}

// Byte order with A to Z folded to lower case; a prefix sorts first.
bool _entry_less(const Font_List_Entry& a, const Font_List_Entry& b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c; };
  size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; i++) {
    unsigned char x = fold((unsigned char)a.name[i]), y = fold((unsigned char)b.name[i]);
    if (x != y) return x < y;
  }
  return a.name.size() < b.name.size();
}

}  // namespace

std::vector<std::string> font_system_folders(const Platform_Folders* folders) {
  std::vector<std::string> out = {"/usr/share/fonts", "/usr/local/share/fonts"};
  if (folders) {
    // the data folder is $XDG_DATA_HOME/tarno; fonts sit beside it
    size_t slash = folders->data.rfind('/');
    // For "/x/share/tarno" this adds "/x/share/fonts"; a path whose only slash is the leading one
    // adds nothing.
    if (slash != std::string::npos && slash > 0) out.push_back(folders->data.substr(0, slash) + "/fonts");
    if (!folders->home.empty()) out.push_back(folders->home + "/.fonts");
  }
  return out;
}

void font_scan_dir(const std::string& folder, std::unordered_set<std::string>* taken, int depth,
                   std::vector<Font_List_Entry>* out, const std::atomic<bool>* stop) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  // Collected first so that the folder is closed before the recursion; nested levels never hold
  // several open at once.
  std::vector<std::pair<std::string, bool>> items;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + std::string(name);
    items.emplace_back(path, _is_dir(path, e));
  }
  ::closedir(dir);
  for (auto& [path, is_dir] : items) {
    if (stop && stop->load(std::memory_order_acquire)) return;
    if (is_dir) {
      // Linked folders are followed too, so this limit is also what ends a link that loops back to
      // a parent.
      if (depth <= FONT_SCAN_MAX_DEPTH) font_scan_dir(path, taken, depth + 1, out, stop);
      continue;
    }
    if (!_font_extension(path)) continue;
    std::vector<std::string> faces = _face_names(path, taken);
    // A file whose names were all taken gets no entry, so folders scanned earlier win over later
    // ones.
    if (faces.empty()) continue;
    out->push_back({_stem(path), path, hash_fnv1a64(path), std::move(faces), false});
  }
}

void font_list_scan(Font_List* list, const std::vector<std::string>& folders, const std::atomic<bool>* stop) {
  std::unordered_set<std::string> taken;
  taken.reserve(512);
  std::vector<Font_List_Entry> found;
  for (const std::string& folder : folders) font_scan_dir(folder, &taken, 0, &found, stop);
  // A stopped scan may have found only part of the fonts, so its result is dropped whole.
  if (stop && stop->load(std::memory_order_acquire)) return;
  std::sort(found.begin(), found.end(), _entry_less);
  // Locked only now, with the slow file reading done; readers wait for the merge alone.
  std::lock_guard<std::mutex> hold(list->lock);
  std::unordered_set<Asset_Hash> known;
  for (const Font_List_Entry& e : list->entries) known.insert(e.hash);
  for (Font_List_Entry& e : found) {
    // Skips files already listed, so scanning again adds no duplicates. New entries go behind the
    // existing ones, and only the added run is sorted.
    if (known.insert(e.hash).second) list->entries.push_back(std::move(e));
  }
}

bool font_list_path_by_hash(Font_List* list, Asset_Hash hash, std::string* path) {
  std::lock_guard<std::mutex> hold(list->lock);
  for (const Font_List_Entry& e : list->entries) {
    if (e.hash == hash && !e.path.empty()) {
      *path = e.path;
      return true;
    }
  }
  return false;
}

bool font_list_path_by_name(Font_List* list, std::string_view name, std::string* path) {
  std::lock_guard<std::mutex> hold(list->lock);
  for (const Font_List_Entry& e : list->entries) {
    // Names can repeat across folders and extensions, so when one file is gone the search goes on
    // to the next of that name.
    if (e.name == name && _exists(e.path)) {
      *path = e.path;
      return true;
    }
  }
  return false;
}

bool font_list_face_by_name(Font_List* list, std::string_view name, std::string* path, int32_t* face_index) {
  std::lock_guard<std::mutex> hold(list->lock);
  for (const Font_List_Entry& e : list->entries) {
    for (size_t k = 0; k < e.faces.size(); k++) {
      if (e.faces[k] != name) continue;
      *path = e.path;
      *face_index = (int32_t)k;
      return true;
    }
  }
  return false;
}

bool font_list_default_font(Font_List* list, std::string* path, int32_t* face_index) {
  // the families of other systems first, then the ones Linux desktops ship;
  // Linux fonts name their regular face in full ("Inter Regular")
  static const char* const FAMILIES[] = {"Segoe UI", "Helvetica Neue", "Helvetica", "SF Pro Text",   "Arial",
                                         "Inter",    "Inter Regular",  "Roboto",    "Calibri",       "Verdana",
                                         "Noto Sans", "DejaVu Sans",   "Liberation Sans"};
  std::lock_guard<std::mutex> hold(list->lock);
  // Families are the outer loop, so their order beats list order: "Helvetica" in the last entry
  // wins over "Arial" in the first.
  for (const char* family : FAMILIES) {
    for (const Font_List_Entry& e : list->entries) {
      for (size_t k = 0; k < e.faces.size(); k++) {
        if (e.faces[k] == family) {
          *path = e.path;
          *face_index = (int32_t)k;
          return true;
        }
      }
    }
  }
  if (list->entries.empty()) {
    *face_index = -1;
    return false;
  }
  *path = list->entries[0].path;
  *face_index = 0;
  return true;
}

void font_list_add_file(Font_List* list, const std::string& path, Asset_Hash hash, bool imported) {
  {
    std::lock_guard<std::mutex> hold(list->lock);
    for (const Font_List_Entry& e : list->entries) {
      if (e.hash == hash) return;
    }
  }
  // Read without the lock, as file access may be slow; another thread can enter the same hash
  // meanwhile, hence the second check below.
  std::vector<std::string> faces = _face_names(path, nullptr);
  std::lock_guard<std::mutex> hold(list->lock);
  for (const Font_List_Entry& e : list->entries) {
    if (e.hash == hash) return;
  }
  list->entries.push_back({_stem(path), path, hash, std::move(faces), imported});
}
