// Loads arbitrary bytes as a project file. Nothing may crash or leak, the
// pools must stay usable, and whatever was loaded must save and load back to
// the same file.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/hash/hash.h"
#include "src/dynamic/project/load.h"

// A registry that knows every file the load asked for: saving refuses to run
// without one, since it would drop the media list.
struct Fuzz_Media {
  std::string path;
  Media_Sequence sequence;
};

static std::unordered_map<Asset_Hash, Fuzz_Media>& _media() {
  static std::unordered_map<Asset_Hash, Fuzz_Media> media;
  return media;
}

static Project_Files* _files() {
  static Project_Files files{};
  if (!files.state) {
    files.state = project_state_create();
    if (!files.state) std::abort();
    New_Project_Defaults d = {1920, 1080, 30, 48000, 320000, 0.12f};
    project_clear(files.state, &d);
    files.services.asset_load = [](void*, const std::string& path, const Media_Sequence* seq) {
      Asset_Hash h = hash_fnv1a64(path);
      _media()[h] = {path, seq ? *seq : Media_Sequence{}};
      return h;
    };
    files.services.asset_lookup = [](void*, Asset_Hash h, std::string*) {
      return _media().count(h) ? Asset_Lookup::media : Asset_Lookup::none;
    };
    files.state->services.media_entry = [](void*, Asset_Hash h, History_Media* out) {
      auto it = _media().find(h);
      if (it == _media().end()) return false;
      *out = {};
      out->hash = h;
      out->path = it->second.path.c_str();
      out->path_length = (int64_t)it->second.path.size();
      out->sequence = it->second.sequence;
      return true;
    };
    files.state->history.budget_bytes = 64 << 20;
  }
  return &files;
}

static std::vector<uint8_t> _save(Project_Files* files) {
  std::vector<uint8_t> out;
  if (!project_encode(files, "/fuzz", &out)) std::abort();
  return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Project_Files* files = _files();
  if (project_load_bytes(files, "/fuzz/p.tarno", "/fuzz/p.tarno", data, size, false) != Project_Load_Result::loaded) {
    return 0;
  }
  Timeline_Document* t = files->state->timeline;
  Clip* c = clip_take_slot(t, Clip_Type::video);
  if (c) clip_free_slot(t, c->handle);
  std::vector<uint8_t> first = _save(files);
  if (project_load_bytes(files, "/fuzz/p.tarno", "/fuzz/p.tarno", first.data(), first.size(), false) !=
      Project_Load_Result::loaded) {
    std::abort();
  }
  if (_save(files) != first) std::abort();
  return 0;
}
