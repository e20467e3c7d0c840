// Process start to the first frame of `tarno -no_graphics` (Null backend),
// and to the end of the start-up encoder probe (what `app.info` reports as
// `encoders_ready`); goal 5 s on 8 cores. bench_transcode times each row.

#include <memory>

#include <benchmark/benchmark.h>

#include "tests/process_helpers.h"

namespace {

// Times the start of `tarno -no_graphics` until its log holds `line`.
void _start_until(benchmark::State& st, const char* line, int timeout_ms, int poll_ms, const char* missing) {
  for (auto _ : st) {
    Editor_Sandbox box;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = box.start({"-no_graphics"});
    bool ok = wait_until([&] { return read_file(box.log_path()).find(line) != std::string::npos; }, timeout_ms,
                         poll_ms);
    auto end = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    wait_exit(pid);
    if (!ok) {
      st.SkipWithError(missing);
      return;
    }
    st.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_StartToFirstFrame(benchmark::State& st) { _start_until(st, "first frame", 10000, 200, "no first frame"); }
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_StartToEncodersReady(benchmark::State& st) {
  _start_until(st, "[Encoder] probe finished", 120000, 20, "the encoder probe did not finish");
}
BENCHMARK(BM_StartToEncodersReady)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
