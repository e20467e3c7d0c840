#include "lib/text/utf8.h"

namespace {

// True when bytes[start, end) is exactly one valid UTF-8 character.
bool _is_one_character(const uint8_t* b, int64_t start, int64_t end) {
  int64_t n = end - start;
  uint8_t c = b[start];
  int64_t want;
  uint32_t cp;
  if (c < 0x80) return n == 1;
  if (c >= 0xC2 && c <= 0xDF) want = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) want = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) want = 4, cp = c & 0x07;
  else return false;
  if (n != want) return false;
  for (int64_t i = 1; i < n; i++) {
    if ((b[start + i] & 0xC0) != 0x80) return false;
    cp = cp << 6 | (b[start + i] & 0x3F);
  }
  if (want == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
  if (want == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
  return true;
}

}  // namespace

int64_t utf8_cut_length(const uint8_t* bytes, int64_t count, int64_t max_length) {
  int64_t n = count < max_length ? count : max_length;
  while (n > 0) {
    if (bytes[n - 1] < 0x80) break;
    int64_t start = n - 1;
    for (int steps = 0; steps < 3 && start > 0 && (bytes[start] & 0xC0) == 0x80; steps++) start--;
    if (_is_one_character(bytes, start, n)) break;
    n--;
  }
  return n;
}
