#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>

#include "src/dynamic/settings/settings.h"

namespace {

// A well-used record: 30 recent projects and 20 changed key bindings.
App_Config busy_config() {
  App_Config c;
  std::string error;
  settings_defaults_make(settings_table(), nullptr, &c, &error);
  for (int i = 0; i < 30; i++) {
    c.recent_projects.push_back("/home/ann/Videos/projects/project number " + std::to_string(i) +
                                ".tarno");
  }
  for (int i = 0; i < 20; i++) {
    c.keybind_overrides.push_back({"action_" + std::to_string(i), {{true, false, true, "F5"}}});
  }
  return c;
}

// What the frame pays every 500 ms: the snapshot's compact encoding and its
// comparison with the last one.
void BM_SettingsSnapshotUnchanged(benchmark::State& state) {
  App_Config c = busy_config();
  Config_Snapshot_State s{};
  config_snapshot_changed(&s, &c);
  for (auto _ : state) benchmark::DoNotOptimize(config_snapshot_changed(&s, &c));
}
BENCHMARK(BM_SettingsSnapshotUnchanged);

void BM_SettingsLoad(benchmark::State& state) {
  char dir[] = "/tmp/tarno-bench-settings-XXXXXX";
  std::string path = std::string(mkdtemp(dir)) + "/tarno.json";
  App_Config c = busy_config();
  config_save(nullptr, &c, path);
  App_Config out;
  for (auto _ : state) benchmark::DoNotOptimize(config_load(nullptr, App_Config{}, &out, path));
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}
BENCHMARK(BM_SettingsLoad);

}  // namespace
