// Effect records of a large project written to and read from CBOR. "Cold"
// iterations start from a fresh arena and output buffer (first-touch page
// faults included), as the first save of a session does; "warm" ones reuse
// them, as later saves do. The two are reported apart.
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
    // With keys = 0 the three channels are enabled but empty. Otherwise keys lie half a second
    // apart and their values scale with the channel number: key 2 of channel 9 is at 1 s with
    // value 18.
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

// Counterpart of make_effects: whoever takes its vector runs this once when done, as the keyframes
// are not released by the callers in any other way.
void free_effects(std::vector<Effect_Clone>* effects) {
  for (Effect_Clone& e : *effects) effect_clone_free(&e);
}

// Builds one map per effect and wraps them all in an array. The tree is made in the given arena,
// so it must be used before that arena is reset or destroyed.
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

// Output side of the benchmarks: start, then any number of writes, then stop. Each write discards
// the previous tree and bytes first, so out holds just the latest encoding, and both building the
// tree and serialising it are part of the cost.
struct Write_Run {
  Arena arena{};
  std::vector<uint8_t> out;
  void start() { arena_init_large(&arena, 1ull << 32, 1 << 20); }
  void stop() {
    arena_destroy(&arena);
    // Assigning a new vector gives up the capacity, which clear() would keep, so the next cold
    // pass has to grow its buffer from nothing.
    out = std::vector<uint8_t>();
  }
  void write(const std::vector<Effect_Clone>& effects) {
    arena_reset(&arena);
    out.clear();
    cbor_encode(encode_all(effects, &arena), &out);
    benchmark::DoNotOptimize(out.data());
  }
};

void BM_EffectRecordsWrite10k_Cold(benchmark::State& state) {
  std::vector<Effect_Clone> effects = make_effects((int)state.range(0));
  Write_Run run;
  size_t bytes = 0;
  for (auto _ : state) {
    // Creating and destroying the arena stay outside the clock; the page faults of first use fall
    // inside write and are counted.
    state.PauseTiming();
    run.start();
    state.ResumeTiming();
    run.write(effects);
    state.PauseTiming();
    // Has to be read before stop, which empties out.
    bytes = run.out.size();
    run.stop();
    state.ResumeTiming();
  }
  state.counters["bytes"] = (double)bytes;
  free_effects(&effects);
}
// The arguments are keys per channel: over 10,000 effects with three keyed channels they make 0,
// 60,000 and 300,000 keyframes. The pass count is fixed at ten instead of being chosen by the
// library.
BENCHMARK(BM_EffectRecordsWrite10k_Cold)->Arg(0)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_EffectRecordsWrite10k_Warm(benchmark::State& state) {
  std::vector<Effect_Clone> effects = make_effects((int)state.range(0));
  Write_Run run;
  run.start();
  run.write(effects);  // touches the memory the measured runs reuse
  for (auto _ : state) run.write(effects);
  state.counters["bytes"] = (double)run.out.size();
  run.stop();
  free_effects(&effects);
}
BENCHMARK(BM_EffectRecordsWrite10k_Warm)->Arg(0)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);

// Input side: read decodes the bytes to a tree in the arena, then turns each item into an effect
// and frees it at once, so at most one decoded effect is alive. The items live in the arena, which
// therefore cannot be reset until the loop ends.
struct Read_Run {
  Arena arena{};
  void start() { arena_init_large(&arena, 1ull << 32, 1 << 20); }
  void stop() { arena_destroy(&arena); }
  void read(const std::vector<uint8_t>& bytes) {
    arena_reset(&arena);
    Cbor_Value tree;
    cbor_decode(bytes.data(), bytes.size(), &arena, &tree);
    for (int64_t i = 0; i < cbor_array_count(tree); i++) {
      Effect_Clone e{};
      effect_decode_cbor(cbor_array_items(tree)[i], &e);
      effect_clone_free(&e);
    }
  }
};

std::vector<uint8_t> encoded_effects(int keys) {
  std::vector<Effect_Clone> effects = make_effects(keys);
  Write_Run run;
  run.start();
  run.write(effects);
  // Copied out before stop, which empties run.out.
  std::vector<uint8_t> bytes = run.out;
  run.stop();
  free_effects(&effects);
  return bytes;
}

void BM_EffectRecordsRead10k_Cold(benchmark::State& state) {
  std::vector<uint8_t> bytes = encoded_effects((int)state.range(0));
  Read_Run run;
  for (auto _ : state) {
    state.PauseTiming();
    // Just the arena is new on each pass; the input bytes were written during setup and are
    // already in memory.
    run.start();
    state.ResumeTiming();
    run.read(bytes);
    state.PauseTiming();
    run.stop();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EffectRecordsRead10k_Cold)->Arg(0)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_EffectRecordsRead10k_Warm(benchmark::State& state) {
  std::vector<uint8_t> bytes = encoded_effects((int)state.range(0));
  Read_Run run;
  run.start();
  // An untimed first pass touches the arena's memory, so the loop measures reuse.
  run.read(bytes);
  for (auto _ : state) run.read(bytes);
  run.stop();
}
BENCHMARK(BM_EffectRecordsRead10k_Warm)->Arg(0)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
