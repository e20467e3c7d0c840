#include <benchmark/benchmark.h>

#include <vector>

#include "src/dynamic/effects/effect_cbor.h"

namespace {

constexpr int EFFECTS = 10000;

// 10,000 Transform effects (one per clip of a large project), each with
// Position and Opacity keyed `keys` times.
std::vector<Effect_Clone> make_effects(int keys) {
  std::vector<Effect_Clone> effects(EFFECTS);
  const Effect_Schema* s = effect_schema(effect_transform);
  for (Effect_Clone& e : effects) {
    e = {};
    e.params = s->defaults;
    effect_channels_init(&e.params, e.channels);
    for (int c : {3, 4, 9}) {
      e.channels[c].enabled = true;
      for (int i = 0; i < keys; i++) {
        Keyframe k = {};
        k.time_ns = (int64_t)i * 500000000;
        k.value = (float)(i * c);
        k.preset = Keyframe_Preset::easy_ease;
        keyframe_array_insert(&e.channels[c].keyframes, i, k);
      }
    }
  }
  return effects;
}

Cbor_Value encode_all(const std::vector<Effect_Clone>& effects, Arena* arena) {
  std::vector<Cbor_Value> records(effects.size());
  std::vector<Cbor_Entry> entries;
  for (size_t i = 0; i < effects.size(); i++) {
    entries.clear();
    effect_encode_cbor(&effects[i], &entries, arena);
    records[i] = cbor_map(entries.data(), (int64_t)entries.size(), arena);
  }
  return cbor_array(records.data(), (int64_t)records.size(), arena);
}

void BM_EffectRecordsWrite10k(benchmark::State& state) {
  std::vector<Effect_Clone> effects = make_effects((int)state.range(0));
  Arena arena{};
  arena_init(&arena, 1ull << 32, 1 << 20);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    arena_reset(&arena);
    out.clear();
    cbor_encode(encode_all(effects, &arena), &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = (double)out.size();
  for (Effect_Clone& e : effects) effect_clone_free(&e);
  arena_destroy(&arena);
}
BENCHMARK(BM_EffectRecordsWrite10k)->Arg(0)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_EffectRecordsRead10k(benchmark::State& state) {
  std::vector<Effect_Clone> effects = make_effects((int)state.range(0));
  Arena arena{};
  arena_init(&arena, 1ull << 32, 1 << 20);
  std::vector<uint8_t> bytes;
  cbor_encode(encode_all(effects, &arena), &bytes);
  for (Effect_Clone& e : effects) effect_clone_free(&e);
  for (auto _ : state) {
    arena_reset(&arena);
    Cbor_Value tree;
    cbor_decode(bytes.data(), bytes.size(), &arena, &tree);
    for (int64_t i = 0; i < cbor_array_count(tree); i++) {
      Effect_Clone e{};
      effect_decode_cbor(cbor_array_items(tree)[i], &e);
      effect_clone_free(&e);
    }
  }
  arena_destroy(&arena);
}
BENCHMARK(BM_EffectRecordsRead10k)->Arg(0)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
