// Process start to the first frame of `tarno -no_graphics` (Null backend).

#include <memory>

#include <benchmark/benchmark.h>

#include "tests/process_helpers.h"

namespace {

void BM_StartToFirstFrame(benchmark::State& st) {
  for (auto _ : st) {
    Editor_Sandbox box;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = box.start({"-no_graphics"});
    bool ok = wait_until(
        [&] { return read_file(box.log_path()).find("first frame") != std::string::npos; }, 10000,
        200);
    auto end = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    wait_exit(pid);
    if (!ok) {
      st.SkipWithError("no first frame");
      return;
    }
    st.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
