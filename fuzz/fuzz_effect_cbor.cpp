// Reads arbitrary CBOR as an effect record. Whatever reads must evaluate
// without undefined behaviour, and writing it out and reading that back must
// give the same bytes again.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/dynamic/effects/effect_cbor.h"

static Arena* _arena() {
  static Arena arena{};
  if (!arena.base && !arena_init(&arena, 256ull << 20, 1 << 20)) std::abort();
  return &arena;
}

static bool _write(const Effect_Clone& e, Arena* arena, std::vector<uint8_t>* out) {
  std::vector<Cbor_Entry> entries;
  if (!effect_encode_cbor(&e, &entries, arena)) return false;
  Cbor_Value map = cbor_map(entries.data(), (int64_t)entries.size(), arena);
  return cbor_encode(map, out);
}

static void _evaluate(const Effect_Clone& clone) {
  Effect e{};
  e.params = clone.params;
  std::memcpy((void*)e.channels, clone.channels, sizeof e.channels);
  const Effect_Schema* s = effect_schema(e.params.kind);
  for (int64_t f = 0; f < s->field_count; f++) {
    for (int64_t t : {-EFFECT_CBOR_TIME_LIMIT, int64_t(-1), int64_t(0), int64_t(500000000), EFFECT_CBOR_TIME_LIMIT}) {
      float v[4];
      effect_field_value_at(&e, f, t, v);
      (void)effect_field_evaluate(&e, f, t, true);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Arena* arena = _arena();
  arena_reset(arena);
  Cbor_Value v;
  if (cbor_decode(data, size, arena, &v) != Cbor_Decode_Error::none) return 0;
  Effect_Clone first{};
  if (effect_decode_cbor(v, &first) != Effect_Decode_Result::ok) {
    effect_clone_free(&first);
    return 0;
  }
  _evaluate(first);
  std::vector<uint8_t> once, twice;
  if (!_write(first, arena, &once)) std::abort();
  Cbor_Value again;
  if (cbor_decode(once.data(), once.size(), arena, &again) != Cbor_Decode_Error::none) std::abort();
  Effect_Clone second{};
  int64_t repaired = 0;
  if (effect_decode_cbor(again, &second, &repaired) != Effect_Decode_Result::ok) std::abort();
  // what the writer wrote needs no repair
  if (repaired != 0) std::abort();
  if (!_write(second, arena, &twice)) std::abort();
  if (once != twice) std::abort();
  effect_clone_free(&first);
  effect_clone_free(&second);
  return 0;
}
