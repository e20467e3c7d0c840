#pragma once
// WOFF2 font files turned back into the TrueType/OpenType bytes the font
// loader reads. The caller owns the buffer, so a font can keep it.

#include <cstddef>
#include <cstdint>

// The size the decoded font announces; 0 for bytes that are no WOFF2 file.
size_t text_woff2_decoded_size(const uint8_t* data, size_t size);
// Decodes into `out` (at least `text_woff2_decoded_size` bytes); returns the
// bytes written, 0 when the file does not decode or does not fit.
size_t text_woff2_decode(const uint8_t* data, size_t size, uint8_t* out, size_t out_size);
