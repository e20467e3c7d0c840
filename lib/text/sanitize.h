#pragma once
// UTF-8 decoding and the sanitiser that every shaping call applies to text
// that is not valid UTF-8.

#include <cstdint>

#include "lib/memory/arena.h"

struct Logger;

// The longest sanitised text; the rest is dropped and logged.
constexpr int64_t TEXT_SANITIZE_MAX = 65536;

// Decodes the code point at `at` (< n) into `codepoint` and returns its width
// in bytes. A bad lead byte, a bad continuation byte, an overlong form, a
// surrogate or a truncated sequence gives U+FFFD and a width of 1.
int32_t text_utf8_decode(const uint8_t* text, int64_t n, int64_t at, uint32_t* codepoint);
bool text_utf8_valid(const uint8_t* text, int64_t n);

struct Text_Sanitized {
  const uint8_t* text;
  int64_t length;
  // One entry per byte of `text`: the input byte it came from; then one entry
  // with the number of input bytes consumed.
  const int32_t* offsets;
};

// A valid UTF-8 copy of the text in `arena`: every byte that does not start a
// valid sequence becomes U+FFFD (EF BF BD), valid sequences are copied. The
// copy holds at most min(3n, TEXT_SANITIZE_MAX) bytes; what does not fit is
// dropped and logged with the "[text]" tag. False when the arena is full.
bool text_sanitize_utf8(Arena* arena, const uint8_t* text, int64_t n, const Logger* logger, Text_Sanitized* out);
