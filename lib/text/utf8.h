#pragma once
// UTF-8 helpers shared by the toolkit and the editor.

#include <cstdint>

// The longest prefix of at most `max_length` bytes that ends on a whole,
// valid UTF-8 character (or on an ASCII byte).
int64_t utf8_cut_length(const uint8_t* bytes, int64_t count, int64_t max_length);
