// Saving, loading and autosaving a 10,000-clip project with two keyframed
// effects per clip. "Cold" runs start from fresh project-file memory, as the
// first save of a session does; "warm" runs reuse it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "src/dynamic/project/autosave.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/project/load.h"

namespace {

constexpr int64_t SEC = 1'000'000'000;

// 10,000 video clips over 16 tracks; every clip keys its Transform position
// 4 times and carries an Exposure keyed 8 times.
Project_State* make_keyed_project() {
  Project_State* state = project_state_create();
  Timeline_Document* doc = state->timeline;
  timeline_document_reset(doc);
  while (doc->video_track_count < 16) track_create(doc, true);
  for (int64_t i = 0; i < 10000; i++) {
    Clip* c = clip_take_slot(doc, Clip_Type::video);
    c->track = doc->video_tracks[i % 16];
    c->timeline_start = (i / 16) * 4 * SEC;
    c->track_end_ts = 4 * SEC;
    c->speed = 1;
    c->src = 1 + (uint64_t)(i % 300);
    Effect_Variant v;
    std::memset((void*)&v, 0, sizeof v);
    float value[4] = {10, 20, 0, 0};
    v.kind = effect_transform;
    Effect* e = effect_get(doc, effect_add(doc, c, v, false).handle);
    for (int64_t k = 0; k < 4; k++) keyframe_add_to_field(doc, e, 2, k * SEC, false, Keyframe_Preset::linear, value);
    v.kind = effect_exposure;
    e = effect_get(doc, effect_add(doc, c, v, false).handle);
    for (int64_t k = 0; k < 8; k++) keyframe_add_to_field(doc, e, 0, k * SEC / 2, false, Keyframe_Preset::linear, value);
  }
  return state;
}

struct Bench_Project {
  Project_Files files = {};
  std::string dir;
  Bench_Project() {
    files.state = make_keyed_project();
    char tmpl[] = "/tmp/tarno_bench_XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    files.state->project_path = dir + "/bench.tarno";
  }
  ~Bench_Project() {
    project_files_fini(&files);
    project_state_destroy(files.state);
    std::filesystem::remove_all(dir);
  }
};

// The first save of a session: no scratch memory yet, no earlier size.
void BM_project_save_cold_10000_clips(benchmark::State& bs) {
  Bench_Project p;
  for (auto _ : bs) {
    bs.PauseTiming();
    project_files_fini(&p.files);
    Project_Files fresh = {};
    fresh.state = p.files.state;
    p.files = std::move(fresh);
    bs.ResumeTiming();
    if (!project_save(&p.files, p.files.state->project_path)) bs.SkipWithError("save failed");
  }
  bs.counters["bytes"] = (double)std::filesystem::file_size(p.files.state->project_path);
}
BENCHMARK(BM_project_save_cold_10000_clips)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_project_save_warm_10000_clips(benchmark::State& bs) {
  Bench_Project p;
  if (!project_save(&p.files, p.files.state->project_path)) bs.SkipWithError("save failed");
  for (auto _ : bs) {
    if (!project_save(&p.files, p.files.state->project_path)) bs.SkipWithError("save failed");
  }
}
BENCHMARK(BM_project_save_warm_10000_clips)->Unit(benchmark::kMillisecond);

void BM_project_load_10000_clips(benchmark::State& bs) {
  Bench_Project p;
  std::string path = p.files.state->project_path;
  if (!project_save(&p.files, path)) bs.SkipWithError("save failed");
  for (auto _ : bs) {
    if (project_load(&p.files, path, false) != Project_Load_Result::loaded) bs.SkipWithError("load failed");
  }
  // how much tree a real project needs per file byte (the load's budget)
  std::string bytes, error;
  file_read_all(path, PROJECT_FILE_MAX_BYTES, &bytes, &error);
  Arena arena = {};
  arena_init(&arena, size_t(4) << 30, size_t(1) << 20);
  Cbor_Value root;
  cbor_decode((const uint8_t*)bytes.data(), bytes.size(), &arena, &root);
  bs.counters["tree_per_file_byte"] = (double)arena.position / (double)bytes.size();
  arena_destroy(&arena);
}
BENCHMARK(BM_project_load_10000_clips)->Unit(benchmark::kMillisecond);

void BM_project_gather_10000_clips(benchmark::State& bs) {
  Bench_Project p;
  Arena arena = {};
  arena_init_large(&arena, size_t(4) << 30, size_t(1) << 20);
  for (auto _ : bs) {
    arena_reset(&arena);
    Cbor_Value root;
    if (!project_save_gather(&p.files, p.dir, &arena, &root)) bs.SkipWithError("gather failed");
  }
  bs.counters["tree_bytes"] = (double)arena.position;
  arena_destroy(&arena);
}
BENCHMARK(BM_project_gather_10000_clips)->Unit(benchmark::kMillisecond);

void BM_project_encode_10000_clips(benchmark::State& bs) {
  Bench_Project p;
  Arena arena = {};
  arena_init_large(&arena, size_t(4) << 30, size_t(1) << 20);
  Cbor_Value root;
  project_save_gather(&p.files, p.dir, &arena, &root);
  std::vector<uint8_t> out;
  std::vector<std::vector<uint8_t>> parts;
  for (auto _ : bs) {
    out.clear();
    if (!project_encode_tree(root, &out, &parts)) bs.SkipWithError("encode failed");
  }
  arena_destroy(&arena);
}
BENCHMARK(BM_project_encode_10000_clips)->Unit(benchmark::kMillisecond);

// What an autosave costs the frame: everything project_process_autosave
// does on the application thread; the job it hands over is freed outside
// the timing, as a worker would.
void BM_autosave_frame_10000_clips(benchmark::State& bs) {
  Bench_Project p;
  Platform_Folders folders = {};
  folders.autosave = p.dir + "/autosave";
  App_Config config = {};
  config.autosave_interval_minutes = 1;
  config.autosave_max_files = 10;
  p.files.config = &config;
  Autosave_State autosave = {};
  autosave.folders = &folders;
  autosave.run_stem = "26-01-01_10-00-00";
  static Autosave_Job* handed = nullptr;
  autosave.submit = [](void*, Autosave_Job* job) { handed = job; };
  auto run = [&] {
    project_process_autosave(&autosave, &p.files, 60 * SEC);
    if (!handed) bs.SkipWithError("no autosave job");
  };
  run();  // the first autosave of a session sets its memory up
  autosave_job_free(handed);
  for (auto _ : bs) {
    handed = nullptr;
    run();
    bs.PauseTiming();
    autosave_job_free(handed);
    bs.ResumeTiming();
  }
  autosave_fini(&autosave);
}
BENCHMARK(BM_autosave_frame_10000_clips)->Unit(benchmark::kMillisecond);

}  // namespace
