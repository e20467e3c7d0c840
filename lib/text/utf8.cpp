/*
 * Cuts UTF-8 text to a byte limit without splitting its last character, and encodes single code
 * points. Cutting relies on the shared decoder to judge validity, while encoding does its own bit
 * work.
 */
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
    // Steps back over at most three continuation bytes, as a character has at most four bytes. If
    // the bytes up to n are not one whole character, n drops by one: C3 A9 cut to one byte leaves
    // a lone C3, so n becomes 0.
    int64_t start = n - 1;
    for (int steps = 0; steps < 3 && start > 0 && (bytes[start] & 0xC0) == 0x80; steps++) start--;
    if (_is_one_character(bytes, start, n)) break;
    n--;
  }
  return n;
}

int32_t utf8_encode(uint32_t r, char out[4]) {
  // Done before the width is chosen, so a replaced value takes the three-byte branch.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = 0xFFFD;
  if (r < 0x80) {
    out[0] = (char)r;
    return 1;
  }
  if (r < 0x800) {
    out[0] = (char)(0xC0 | (r >> 6));
    out[1] = (char)(0x80 | (r & 0x3F));
    return 2;
  }
  if (r < 0x10000) {
    out[0] = (char)(0xE0 | (r >> 12));
    out[1] = (char)(0x80 | ((r >> 6) & 0x3F));
    out[2] = (char)(0x80 | (r & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | (r >> 18));
  out[1] = (char)(0x80 | ((r >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((r >> 6) & 0x3F));
  out[3] = (char)(0x80 | (r & 0x3F));
  return 4;
}
