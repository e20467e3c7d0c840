// Imports arbitrary bytes as an FCP7 XML timeline. Nothing may crash, hang
// or leak; a refused file leaves the project as it was, and an imported
// timeline exports to a file that imports again.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/hash/hash.h"
#include "lib/platform/file_write.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/settings/settings.h"
#include "src/dynamic/xmeml/xmeml.h"

namespace {

const New_Project_Defaults FUZZ_DEFAULTS = {1920, 1080, 30, 48000, 320000, 0.12f};

Xml_State* _xml() {
  static Xml_State xml{};
  if (!xml.project) {
    xml.project = project_state_create();
    if (!xml.project) std::abort();
    project_clear(xml.project, &FUZZ_DEFAULTS);
    xml.project->history.budget_bytes = 64 << 20;
    xml.defaults = &FUZZ_DEFAULTS;
    xml.services.asset_load = [](void*, const std::string& path) { return (Asset_Hash)hash_fnv1a64(path); };
  }
  return &xml;
}

std::string _folder() {
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "/tmp/fuzz_xmeml_XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    folder = pattern;
  }
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Xml_State* xml = _xml();
  std::string input = _folder() + "/input.xml", output = _folder() + "/output.xml", error;
  if (!file_write_replace(input, data, size, 0644, &error)) std::abort();
  int64_t revision = xml->project->timeline->timeline_revision;
  int64_t steps = xml->project->history.count;
  if (!xml_load(xml, input)) {
    if (xml->project->timeline->timeline_revision != revision || xml->project->history.count != steps) std::abort();
    return 0;
  }
  xmeml_apply_fixups(xml);
  if (!xml_save(xml, output)) std::abort();
  if (!xml_load(xml, output)) std::abort();
  if (!xml_save(xml, output)) std::abort();
  return 0;
}
