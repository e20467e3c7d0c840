#pragma once
// MO files for tests: compiled from .po text by msgfmt, or built byte by
// byte (for the big-endian layout and for broken files msgfmt never writes).

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/test_files.h"

struct Mo_Fixture_Pair {
  std::string source;  // [context "\x04"] id ["\0" plural id]
  std::string translation;  // forms separated by "\0"
};

// Header size, then the two string tables, then the strings.
constexpr uint32_t MO_FIXTURE_ORIGINALS = 28;

inline void mo_fixture_put32(std::vector<uint8_t>* bytes, size_t at, uint32_t v, bool big_endian) {
  for (int i = 0; i < 4; i++) (*bytes)[at + i] = (uint8_t)(v >> (big_endian ? 24 - 8 * i : 8 * i));
}

inline std::vector<uint8_t> mo_fixture_build(const std::vector<Mo_Fixture_Pair>& pairs, bool big_endian) {
  uint32_t n = (uint32_t)pairs.size();
  uint32_t translations = MO_FIXTURE_ORIGINALS + 8 * n;
  std::vector<uint8_t> bytes(translations + 8 * n, 0);
  auto put = [&](size_t at, uint32_t v) { mo_fixture_put32(&bytes, at, v, big_endian); };
  put(0, 0x950412deu);
  put(8, n);
  put(12, MO_FIXTURE_ORIGINALS);
  put(16, translations);
  put(24, (uint32_t)bytes.size());  // no hash table
  auto add_string = [&](size_t entry, const std::string& s) {
    put(entry, (uint32_t)s.size());
    put(entry + 4, (uint32_t)bytes.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  };
  for (uint32_t i = 0; i < n; i++) {
    add_string(MO_FIXTURE_ORIGINALS + 8 * i, pairs[i].source);
    add_string(translations + 8 * i, pairs[i].translation);
  }
  return bytes;
}

// msgfmt's MO file of `po` text (endianness "little" or "big"); empty when
// msgfmt fails.
inline std::vector<uint8_t> mo_fixture_compile(const std::string& po, const char* endianness) {
  Temp_Folder folder;
  std::ofstream(folder.path + "/in.po") << po;
  std::string command = "msgfmt --check-format --endianness=" + std::string(endianness) + " -o '" +
                        folder.path + "/out.mo' '" + folder.path + "/in.po'";
  if (std::system(command.c_str()) != 0) return {};
  std::string mo = read_file(folder.path + "/out.mo");
  return std::vector<uint8_t>(mo.begin(), mo.end());
}
