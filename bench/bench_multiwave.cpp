#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "lib/multiwave/multiwave.h"

namespace {

constexpr int32_t RATE = 48000;
constexpr int64_t HOUR_FRAMES = (int64_t)RATE * 3600;
constexpr int64_t CHUNK = 1024;  // about one decoded AAC frame

// One hour of stereo: each channel through its processor in decoder-sized
// chunks, then the merge, as the builder runs them. The source is one
// second of noise and tone repeated, so the bench measures the filters, not
// the generator.
void BM_MultiwaveHourStereo(benchmark::State& state) {
  std::vector<float> second[2] = {std::vector<float>(RATE), std::vector<float>(RATE)};
  std::mt19937 random(5);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  for (int32_t i = 0; i < RATE; i++) {
    second[0][(size_t)i] = noise(random) + 0.3f * (float)std::sin(2.0 * M_PI * 110.0 * i / RATE);
    second[1][(size_t)i] = noise(random);
  }
  int64_t points = 0;
  for (auto _ : state) {
    Multiwave_Processor channels[2] = {multiwave_create_processor(HOUR_FRAMES, RATE, 400),
                                       multiwave_create_processor(HOUR_FRAMES, RATE, 400)};
    Multiwave_Processor merged = multiwave_create_processor(HOUR_FRAMES, RATE, 400);
    const Multiwave_Processor* list[] = {&channels[0], &channels[1]};
    for (int64_t at = 0, n = 0; at < HOUR_FRAMES; at += n) {
      int64_t in_second = at % RATE;
      n = std::min<int64_t>({CHUNK, HOUR_FRAMES - at, RATE - in_second});
      for (int c = 0; c < 2; c++) multiwave_deliver(&channels[c], second[c].data() + in_second, n);
      int64_t from = merged.output_head;
      multiwave_merge_range(&merged.product, list, 2, from, channels[0].output_head);
      merged.output_head = channels[0].output_head;
    }
    points = merged.output_head;
    benchmark::DoNotOptimize(merged.product.peak.data());
  }
  state.counters["points"] = (double)points;
  state.SetItemsProcessed(state.iterations() * HOUR_FRAMES * 2);
}
BENCHMARK(BM_MultiwaveHourStereo)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
