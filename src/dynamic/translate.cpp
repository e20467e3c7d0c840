#include "src/dynamic/translate.h"

#include <cstring>

const char* tr(const char* english) { return english; }

std::string tr_format(const char* english, int64_t value) {
  std::string s = tr(english);
  size_t at = s.find("%v");
  if (at != std::string::npos) s.replace(at, 2, std::to_string(value));
  return s;
}
