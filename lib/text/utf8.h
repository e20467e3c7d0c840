#pragma once
// UTF-8 helpers shared by the toolkit and the editor.

#include <cstdint>

// The longest prefix of at most `max_length` bytes that ends on a whole,
// valid UTF-8 character (or on an ASCII byte).
int64_t utf8_cut_length(const uint8_t* bytes, int64_t count, int64_t max_length);

// Writes the code point as UTF-8 and returns its byte count (1 to 4); a
// surrogate or a value above U+10FFFF is written as U+FFFD.
int32_t utf8_encode(uint32_t codepoint, char out[4]);
