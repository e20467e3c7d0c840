#pragma once
// The message catalogues built into the program: the .po files of po/,
// compiled to little-endian MO files by msgfmt and embedded by the build.

#include <cstdint>

struct Language_Catalogue_File {
  const char* code;  // the file's name: the language code, e.g. "pt-BR"
  const unsigned char* bytes;
  int64_t size;
};
extern const Language_Catalogue_File BUILT_IN_CATALOGUES[];
extern const int32_t BUILT_IN_CATALOGUE_COUNT;
