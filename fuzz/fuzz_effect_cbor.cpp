// Reads arbitrary CBOR as an effect record. Whatever reads must evaluate
// without undefined behaviour, and writing it out and reading that back must
// give the same bytes again. The upgrade steps of older schemas must take
// the same input, and the reader whatever they make of it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/dynamic/effects/effect_cbor.h"
#include "src/dynamic/effects/effect_migrate.h"

// Tries to decode each input as an effect record. A record that reads is evaluated, then written,
// read and written again, and the two encodings must match; a record that does not read skips
// this. Both paths end in the upgrade steps. The CBOR values live in one static arena, reset per
// input, while decoded clones are freed by hand.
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

// Builds a temporary Effect from the clone and evaluates each schema field at both ends of the
// time limit and at points near zero.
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

// Frees the clone whether or not the decode succeeded, so whatever a failed decode left in it is
// released too.
static void _read_and_drop(const Cbor_Value& record) {
  Effect_Clone e{};
  if (effect_decode_cbor(record, &e) == Effect_Decode_Result::ok) _evaluate(e);
  effect_clone_free(&e);
}

// Splits the record as it came in, before the later steps get to change it, and reads each piece
// whatever ok says. The steps then run in sequence on the same record, each taking what the last
// one left.
static void _migrate(Cbor_Value* record, Arena* arena) {
  Cbor_Value split[EFFECT_SPLIT_MAX];
  bool ok = true;
  int64_t n = effect_record_split_legacy(*record, split, arena, &ok);
  for (int64_t i = 0; i < n; i++) _read_and_drop(split[i]);
  effect_record_migrate_transform_anchor(record, arena);
  effect_record_migrate_transform_channels(record, arena);
  effect_record_migrate_keyframes(record, arena);
  effect_record_migrate_text_style(record, *record, arena);
  effect_record_migrate_box_size(record, arena);
  effect_keyframe_record_remap_legacy(record, arena);
  (void)effect_order_rank(cbor_value_to_text(cbor_map_get(*record, "variant_type")));
  _read_and_drop(*record);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Arena* arena = _arena();
  arena_reset(arena);
  Cbor_Value v;
  if (cbor_decode(data, size, arena, &v) != Cbor_Decode_Error::none) return 0;
  Effect_Clone first{};
  if (effect_decode_cbor(v, &first) != Effect_Decode_Result::ok) {
    effect_clone_free(&first);
    _migrate(&v, arena);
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
  // Comes after the round trip because the steps may change v.
  _migrate(&v, arena);
  return 0;
}
