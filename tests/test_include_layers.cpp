// The include lines keep the layers apart: nothing in lib/ includes src/,
// and only the top layer (the root shell, the actions, the frontends and the
// script commands) includes the core record's header.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace {

namespace fs = std::filesystem;

// Compared as a whole string with a resolved target, and also joined to a root folder by the
// tests, so it must stay a normalized path from the root with forward slashes.
constexpr const char* CORE_HEADER = "src/dynamic/main.h";

// Paths from the root, by prefix; a folder prefix ends in '/'.
const char* const TOP_LAYER[] = {
    "src/shared/",            // the executable host
    "src/dynamic/main",       // the root shell: main.h, main.cpp, main_*.cpp
    "src/dynamic/input.",     //
    "src/dynamic/action/",    //
    "src/dynamic/frontend",   // frontend/, frontend_timeline/, frontend_panels/
    "src/dynamic/scripting/commands_",
};

// compare cuts the count to what s holds, so a shorter s is simply unequal: "src" does not start
// with "src/".
bool _starts_with(std::string_view s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A plain text prefix match: "src/dynamic/main" admits main_frame.cpp, and would admit any new
// file or folder whose name begins that way.
bool _in_top_layer(const std::string& path) {
  return std::any_of(std::begin(TOP_LAYER), std::end(TOP_LAYER), [&](const char* p) { return _starts_with(path, p); });
}

// The match is exact and minds case. Files with an ending outside this list are not scanned, so a
// new kind of source must be added here to be checked.
bool _is_source(const fs::path& p) {
  static const char* const EXTENSIONS[] = {".h", ".hpp", ".inl", ".c", ".cc", ".cpp"};
  std::string ext = p.extension().string();
  return std::any_of(std::begin(EXTENSIONS), std::end(EXTENSIONS), [&](const char* e) { return ext == e; });
}

// Where an include line points, from the root: a path written from the root
// as the house writes them, or one relative to the including file when that
// file exists.
std::string _target(const fs::path& root, const std::string& file, const std::string& written) {
  // Worked out on the text alone: "../main.h" in src/dynamic/clipboard/near.cpp becomes
  // src/dynamic/main.h.
  fs::path relative = (fs::path(file).parent_path() / written).lexically_normal();
  // A path that begins with src/ or lib/ counts from the root without a look at the disk. For
  // others the file must exist, so <vector> is not taken for lib/ui/vector.
  if (!_starts_with(written, "src/") && !_starts_with(written, "lib/") && fs::exists(root / relative)) {
    return relative.generic_string();
  }
  // Normalized as well, so a detour such as src/dynamic/../dynamic/main.h still equals
  // CORE_HEADER.
  return fs::path(written).lexically_normal().generic_string();
}

// The path an include line names, or empty for any other line.
std::string _included(std::string_view line) {
  // Shortens the same view the rest of the function reads, so blanks may stand before the '#',
  // after it and after the word include.
  auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  // A line commented out with // begins with '/' and ends here.
  if (line.empty() || line.front() != '#') return {};
  line.remove_prefix(1);
  skip_blanks();
  if (!_starts_with(line, "include")) return {};
  // The length of "include". A longer word such as include_next leaves "_next", which fails the
  // delimiter test below.
  line.remove_prefix(7);
  skip_blanks();
  if (line.empty() || (line.front() != '"' && line.front() != '<')) return {};
  char close = line.front() == '"' ? '"' : '>';
  line.remove_prefix(1);
  size_t end = line.find(close);
  return end == std::string_view::npos ? std::string() : std::string(line.substr(0, end));
}

// One line per broken rule: "file:line: includes target (why)".
std::vector<std::string> include_layer_faults(const fs::path& root) {
  std::vector<std::string> faults;
  for (const char* top : {"lib", "src"}) {
    // The directory iterator throws on a folder that does not exist, and the small trees of the
    // first test often have no lib/.
    if (!fs::is_directory(root / top)) continue;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / top)) {
      if (!e.is_regular_file() || !_is_source(e.path())) continue;
      // Forward slashes on each platform, as the prefixes are written with them.
      std::string file = fs::relative(e.path(), root).generic_string();
      std::ifstream in(e.path());
      std::string line;
      for (int number = 1; std::getline(in, line); number++) {
        std::string written = _included(line);
        if (written.empty()) continue;
        std::string target = _target(root, file, written);
        const char* why = nullptr;
        // Tested first, so a lib/ file that includes the core header gives one fault, with the
        // lib/ reason.
        if (_starts_with(file, "lib/") && _starts_with(target, "src/")) {
          why = "lib/ never includes src/";
        } else if (target == CORE_HEADER && !_in_top_layer(file)) {
          why = "only the top layer includes the core record";
        }
        if (why) faults.push_back(file + ":" + std::to_string(number) + ": includes " + target + " (" + why + ")");
      }
    }
  }
  std::sort(faults.begin(), faults.end());
  return faults;
}

// The stream is a temporary, closed at the end of its statement, so a scan that follows reads the
// full text.
void _write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Each case gets its own folder, so the count of faults belongs to that one file.
TEST(Include_Layers, TheCheckFindsEachKindOfFault) {
  struct Case {
    const char* file;
    const char* text;
    bool fault;
  };
  const Case cases[] = {
      {"lib/ui/ui.cpp", "#include \"src/dynamic/common.h\"\n", true},
      {"lib/ui/angled.cpp", "  #  include <src/dynamic/common.h>\n", true},
      {"lib/ui/relative.cpp", "#include \"../../src/dynamic/common.h\"\n", true},
      {"lib/ui/own.cpp", "#include \"lib/ui/ui.h\"\n#include <vector>\n", false},
      {"lib/ui/comment.cpp", "// #include \"src/dynamic/common.h\"\n", false},
      {"src/dynamic/media/jobs.cpp", "#include \"src/dynamic/main.h\"\n", true},
      {"src/dynamic/clipboard/near.cpp", "#include \"../main.h\"\n", true},
      {"src/dynamic/scripting/server.cpp", "#include \"src/dynamic/main.h\"\n", true},
      {"src/dynamic/common.cpp", "#include \"src/dynamic/main.h\"\n", true},
      {"src/dynamic/media/media.cpp", "#include \"src/dynamic/media/media.h\"\n", false},
      {"src/dynamic/main_frame.cpp", "#include \"src/dynamic/main.h\"\n", false},
      {"src/dynamic/action/clip.cpp", "#include \"src/dynamic/main.h\"\n", false},
      {"src/dynamic/frontend_panels/media.cpp", "#include \"src/dynamic/main.h\"\n", false},
      {"src/dynamic/scripting/commands_clips.cpp", "#include \"src/dynamic/main.h\"\n", false},
      {"src/shared/main.cpp", "#include \"src/dynamic/main.h\"\n", false},
  };
  for (const Case& c : cases) {
    Temp_Folder root;
    _write(fs::path(root.path) / CORE_HEADER, "#pragma once\n");
    // Must exist, or the "../../src/dynamic/common.h" case would stay as written, not begin with
    // src/ and go unnoticed.
    _write(fs::path(root.path) / "src/dynamic/common.h", "#pragma once\n");
    _write(fs::path(root.path) / c.file, c.text);
    std::vector<std::string> faults = include_layer_faults(root.path);
    EXPECT_EQ(faults.size(), c.fault ? 1u : 0u) << c.file << ": " << c.text;
    if (!faults.empty()) {
      EXPECT_TRUE(_starts_with(faults[0], std::string(c.file) + ":1: includes ")) << faults[0];
    }
  }
}

TEST(Include_Layers, TheTreeKeepsItsLayers) {
  fs::path root = TARNO_SOURCE_DIR;
  // Needed because absent folders are skipped: with a wrong root the list would be empty and the
  // test would pass.
  ASSERT_TRUE(fs::is_regular_file(root / CORE_HEADER)) << root;
  std::vector<std::string> faults = include_layer_faults(root);
  std::string listed;
  for (const std::string& f : faults) listed += f + "\n";
  EXPECT_TRUE(faults.empty()) << listed;
}

}  // namespace
