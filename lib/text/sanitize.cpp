/*
 * Decodes UTF-8 one code point at a time and repairs text that is not valid. The validity check
 * and the repair both walk the text with the decoder, which reports a bad byte as U+FFFD with
 * width 1. The check stops at the first bad byte, while the repair replaces it and resumes at the
 * next one.
 */
#include "lib/text/sanitize.h"

#include <algorithm>
#include <cstring>

#include "lib/platform/log.h"

int32_t text_utf8_decode(const uint8_t* text, int64_t n, int64_t at, uint32_t* codepoint) {
  uint8_t b0 = text[at];
  *codepoint = 0xFFFD;
  if (b0 < 0x80) {
    *codepoint = b0;
    return 1;
  }
  int32_t width;
  uint32_t value, minimum;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return 1;
  }
  if (n - at < width) return 1;
  for (int32_t i = 1; i < width; i++) {
    uint8_t b = text[at + i];
    if ((b & 0xC0) != 0x80) return 1;
    value = value << 6 | (b & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 gives 0, below 0x800. E2 82 AC gives 0x20AC and
  // passes.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
  *codepoint = value;
  return width;
}

bool text_utf8_valid(const uint8_t* text, int64_t n) {
  for (int64_t at = 0; at < n;) {
    if (text[at] < 0x80) {
      at++;
      continue;
    }
    uint32_t codepoint;
    int32_t width = text_utf8_decode(text, n, at, &codepoint);
    // A U+FFFD really present in the text takes 3 bytes, so width 1 marks an error.
    if (codepoint == 0xFFFD && width == 1) return false;
    at += width;
  }
  return true;
}

bool text_sanitize_utf8(Arena* arena, const uint8_t* text, int64_t n, const Logger* logger, Text_Sanitized* out) {
  *out = {};
  int64_t capacity = std::min<int64_t>(3 * n, TEXT_SANITIZE_MAX);
  uint8_t* copy = arena_push_array<uint8_t>(arena, (size_t)std::max<int64_t>(capacity, 1));
  int32_t* offsets = arena_push_array<int32_t>(arena, (size_t)capacity + 1);
  if (!copy || !offsets) return false;
  int64_t length = 0, at = 0;
  while (at < n) {
    uint32_t codepoint;
    int32_t width = text_utf8_decode(text, n, at, &codepoint);
    bool bad = codepoint == 0xFFFD && width == 1 && text[at] >= 0x80;
    int32_t out_width = bad ? 3 : width;
    if (length + out_width > capacity) break;
    if (bad) {
      std::memcpy(copy + length, "\xEF\xBF\xBD", 3);
    } else {
      std::memcpy(copy + length, text + at, (size_t)width);
    }
    // Each output byte points at the start of its source: 41 FF 42 becomes 41 EF BF BD 42 with
    // offsets 0 1 1 1 2, then 3 for the bytes consumed.
    for (int32_t i = 0; i < out_width; i++) offsets[length + i] = (int32_t)at;
    length += out_width;
    at += width;
  }
  offsets[length] = (int32_t)at;
  if (at < n && logger) {
    LOG_ERRORF(logger, "[text] utf-8 sanitize dropped %lld bytes past offset %lld of %lld", (long long)(n - at),
               (long long)at, (long long)n);
  }
  out->text = copy;
  out->length = length;
  out->offsets = offsets;
  return true;
}
