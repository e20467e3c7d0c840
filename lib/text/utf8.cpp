#include "lib/text/utf8.h"

#include "lib/text/sanitize.h"

namespace {

// True when bytes[start, end) is exactly one valid UTF-8 character (the
// decoder gives width 1 to ASCII and to every invalid byte alike).
bool _is_one_character(const uint8_t* b, int64_t start, int64_t end) {
  uint32_t codepoint;
  int32_t width = text_utf8_decode(b, end, start, &codepoint);
  return width == end - start && (width > 1 || b[start] < 0x80);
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
