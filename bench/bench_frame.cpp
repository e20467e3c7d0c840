// One idle frame of the editor with an empty project on the Null backend.

#include <benchmark/benchmark.h>

#include "tests/core_harness.h"

static void BM_IdleFrame(benchmark::State& state) {
  Core_Harness h;
  core_harness_start(&h);
  core_harness_frames(&h, 10);  // past the first frames' composition
  for (auto _ : state) {
    core_harness_frame(&h);
    // A real idle editor drains its request ring; the harness keeps them.
    h.requests.clear();
  }
  core_harness_stop(&h);
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

