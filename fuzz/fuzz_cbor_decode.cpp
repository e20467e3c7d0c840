// Decodes arbitrary bytes; whatever decodes must re-encode to a fixed point.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/cbor/cbor.h"

// Decodes each input into one static arena that is reset first, calls the readers on the value,
// then encodes, decodes and encodes again, aborting if a step fails or the two encodings differ.
static Arena* _arena() {
  static Arena arena{};
  if (!arena.base && !arena_init(&arena, 256ull << 20, 1 << 20)) std::abort();
  return &arena;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Arena* arena = _arena();
  arena_reset(arena);
  Cbor_Value v;
  if (cbor_decode(data, size, arena, &v) != Cbor_Decode_Error::none) return 0;
  // Readers must take any value.
  (void)cbor_value_to_u64(v);
  (void)cbor_value_to_i64(v);
  (void)cbor_value_to_text(v);
  (void)cbor_map_get(v, "schema_version");
  std::vector<uint8_t> once, twice;
  if (!cbor_encode(v, &once)) std::abort();
  Cbor_Value again;
  if (cbor_decode(once.data(), once.size(), arena, &again) != Cbor_Decode_Error::none) std::abort();
  if (!cbor_encode(again, &twice)) std::abort();
  // Compares the two encodings with each other, not with the input, which may encode differently.
  if (once != twice) std::abort();
  return 0;
}
