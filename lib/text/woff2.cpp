/*
 * Wraps the woff2 library: one call reads the announced size, the other decodes into a buffer the
 * caller made.
 */
#include "lib/text/woff2.h"

#include <woff2/decode.h>
#include <woff2/output.h>

size_t text_woff2_decoded_size(const uint8_t* data, size_t size) {
  if (!data || size == 0) return 0;
  return woff2::ComputeWOFF2FinalSize(data, size);
}

size_t text_woff2_decode(const uint8_t* data, size_t size, uint8_t* out, size_t out_size) {
  if (!data || size == 0 || !out || out_size == 0) return 0;
  // Writes past out_size are refused, which fails the conversion.
  woff2::WOFF2MemoryOut sink(out, out_size);
  if (!woff2::ConvertWOFF2ToTTF(data, size, &sink)) return 0;
  return sink.Size();
}
