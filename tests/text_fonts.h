/*
 * Reads a font file into memory, opens a face from it and releases the face again, and wraps a
 * text state so that its set-up and tear-down follow a C++ scope. A test usually names one of the
 * fixed paths and passes it with a Test_Font to TEXT_NEED_FONT, which loads it or skips the test.
 * A failed read shows up as an empty byte vector, so missing and unreadable files take the same
 * path.
 */
#pragma once
// System fonts for the text tests, from fixed Debian paths (scripts/install-deps
// installs them). A test that needs a missing one skips with the path named.

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/text/font.h"
#include "lib/text/layout.h"
#include "lib/text/shape.h"

constexpr const char* TEXT_FONT_DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* TEXT_FONT_CJK = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr const char* TEXT_FONT_INTER = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";

inline std::vector<uint8_t> text_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The empty braces make the end-of-stream iterator. A file that cannot be opened yields no
  // bytes, not an error.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A font file and its loaded face; released with the fixture.
struct Test_Font {
  std::vector<uint8_t> bytes;
  Font font{};
  bool loaded = false;
  Test_Font() = default;
  // A copy would release the same face twice.
  Test_Font(const Test_Font&) = delete;
  Test_Font& operator=(const Test_Font&) = delete;
  ~Test_Font() {
    if (loaded) font_release(&font);
  }
  bool load(const std::string& path, int32_t index = 0) {
    bytes = text_read_file(path);
    // The empty check comes first, so the loader is not called without data.
    loaded = !bytes.empty() && font_load_from_memory(&font, bytes.data(), bytes.size(), index);
    return loaded;
  }
};

// GTEST_SKIP returns from the enclosing function, so this belongs directly in the test body or
// SetUp; inside a helper only the helper would end.
#define TEXT_NEED_FONT(fixture, path)                                                                       \
  do {                                                                                                      \
    if (!(fixture).load(path)) GTEST_SKIP() << "font missing: " << (path) << " (run scripts/install-deps)"; \
  } while (0)

struct Text_State_Owner {
  std::unique_ptr<Text_State> state = std::make_unique<Text_State>();
  explicit Text_State_Owner(const Logger* logger = nullptr) { text_init(state.get(), logger); }
  // The destructor body runs before the members are destroyed, so the state is finished while its
  // memory still exists.
  ~Text_State_Owner() { text_fini(state.get()); }
  Text_State* get() { return state.get(); }
};

// The pointer belongs to the string: it must outlive the use and not be changed meanwhile.
inline const uint8_t* text_bytes(const std::string& s) { return (const uint8_t*)s.data(); }
