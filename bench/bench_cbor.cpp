/*
 * Times CBOR encoding, decoding and a full round trip over one tree of 10,000 small maps.
 * make_tree builds the tree in an arena its caller owns, and each benchmark calls it before the
 * timed loop, so construction stays out of the figures. Decoded trees go to a second arena that is
 * reset on each pass, apart from the one holding the source tree. Throughput is derived from the
 * length of the encoded bytes.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/cbor/cbor.h"

namespace {

// A 10,000-entry map of small records, the shape of a project's clip list.
Cbor_Value make_tree(Arena* arena) {
  std::vector<Cbor_Entry> entries(10000);
  for (int i = 0; i < 10000; i++) {
    // For i = 7 the record has type 2, offset 280,000,000, speed 1.1, name "clip 7" and is not
    // reversed; its key is "c7". The offset is widened before multiplying because i = 9,999 gives
    // 399,960,000,000, past 32 bits.
    Cbor_Entry fields[] = {
        cbor_entry("type", cbor_u64((uint64_t)(i % 5)), arena),
        cbor_entry("timeline_offset", cbor_i64((int64_t)i * 40000000), arena),
        cbor_entry("speed", cbor_f32(1.0f + (float)(i % 3) * 0.1f), arena),
        cbor_entry("name", cbor_string(std::string("clip ").append(std::to_string(i)), arena), arena),
        cbor_entry("reversed", cbor_bool(i % 2 == 0), arena),
    };
    entries[i] = cbor_entry(std::string("c").append(std::to_string(i)), cbor_map(fields, 5, arena), arena);
  }
  return cbor_map(entries.data(), (int64_t)entries.size(), arena);
}

void BM_CborEncode10kMap(benchmark::State& state) {
  Arena arena{};
  arena_init(&arena, 1ull << 30, 1 << 20);
  Cbor_Value tree = make_tree(&arena);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    cbor_encode(tree, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out.size());
  arena_destroy(&arena);
}
BENCHMARK(BM_CborEncode10kMap)->Unit(benchmark::kMicrosecond);

void BM_CborDecode10kMap(benchmark::State& state) {
  Arena arena{}, scratch{};
  arena_init(&arena, 1ull << 30, 1 << 20);
  arena_init(&scratch, 1ull << 30, 1 << 20);
  std::vector<uint8_t> bytes;
  cbor_encode(make_tree(&arena), &bytes);
  for (auto _ : state) {
    // Drops the previous pass's tree, so memory use does not grow with the iteration count; the
    // reset itself is timed.
    arena_reset(&scratch);
    Cbor_Value v;
    cbor_decode(bytes.data(), bytes.size(), &scratch, &v);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
  arena_destroy(&arena);
  arena_destroy(&scratch);
}
BENCHMARK(BM_CborDecode10kMap)->Unit(benchmark::kMicrosecond);

void BM_CborEncodeDecode10kMap(benchmark::State& state) {
  Arena arena{}, scratch{};
  arena_init(&arena, 1ull << 30, 1 << 20);
  arena_init(&scratch, 1ull << 30, 1 << 20);
  Cbor_Value tree = make_tree(&arena);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    arena_reset(&scratch);
    cbor_encode(tree, &out);
    Cbor_Value v;
    cbor_decode(out.data(), out.size(), &scratch, &v);
    benchmark::DoNotOptimize(v);
  }
  // A round trip counts its bytes once, though they are both written and read.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)out.size());
  arena_destroy(&arena);
  arena_destroy(&scratch);
}
BENCHMARK(BM_CborEncodeDecode10kMap)->Unit(benchmark::kMicrosecond);

}  // namespace
