// Saving and loading a 10,000-clip project with effects and keyframes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/project_load.h"

namespace {

constexpr int64_t SEC = 1'000'000'000;

// 10,000 clips over 8 video and 8 audio tracks; every video clip keys its
// Transform 4 times, every fifth carries an exposure keyed 8 times.
Project_State* make_keyed_project() {
  Project_State* state = project_state_create();
  Timeline_Document* doc = state->timeline;
  timeline_document_reset(doc);
  while (doc->video_track_count < 8) track_create(doc, true);
  while (doc->audio_track_count < 8) track_create(doc, false);
  for (int64_t i = 0; i < 10000; i++) {
    bool video = i % 2 == 0;
    Clip* c = clip_take_slot(doc, video ? Clip_Type::video : Clip_Type::audio);
    c->track = video ? doc->video_tracks[(i / 2) % 8] : doc->audio_tracks[(i / 2) % 8];
    c->timeline_start = (i / 16) * 4 * SEC;
    c->track_end_ts = 4 * SEC;
    c->speed = 1;
    c->src = 1 + (uint64_t)(i % 300);
    Effect_Variant v;
    std::memset((void*)&v, 0, sizeof v);
    v.kind = video ? effect_transform : effect_intrinsic_audio;
    Effect* e = effect_get(doc, effect_add(doc, c, v, false).handle);
    float value[4] = {10, 20, 0, 0};
    if (video) {
      for (int64_t k = 0; k < 4; k++) keyframe_add_to_field(doc, e, 2, k * SEC, false, Keyframe_Preset::linear, value);
    }
    if (video && i % 10 == 0) {
      v.kind = effect_exposure;
      e = effect_get(doc, effect_add(doc, c, v, false).handle);
      for (int64_t k = 0; k < 8; k++) keyframe_add_to_field(doc, e, 0, k * SEC / 2, false, Keyframe_Preset::linear, value);
    }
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

void BM_project_save_10000_clips(benchmark::State& bs) {
  Bench_Project p;
  for (auto _ : bs) {
    if (!project_save(&p.files, p.files.state->project_path)) bs.SkipWithError("save failed");
  }
  bs.counters["bytes"] = (double)std::filesystem::file_size(p.files.state->project_path);
}
BENCHMARK(BM_project_save_10000_clips)->Unit(benchmark::kMillisecond);

void BM_project_load_10000_clips(benchmark::State& bs) {
  Bench_Project p;
  std::string path = p.files.state->project_path;
  if (!project_save(&p.files, path)) bs.SkipWithError("save failed");
  for (auto _ : bs) {
    if (project_load(&p.files, path, false) != Project_Load_Result::loaded) bs.SkipWithError("load failed");
  }
}
BENCHMARK(BM_project_load_10000_clips)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void BM_project_gather_10000_clips(benchmark::State& bs) {
  Bench_Project p;
  Arena arena = {};
  arena_init(&arena, size_t(4) << 30, size_t(1) << 20);
  for (auto _ : bs) {
    arena_reset(&arena);
    Cbor_Value root;
    if (!project_save_gather(&p.files, p.dir, &arena, &root)) bs.SkipWithError("gather failed");
  }
  arena_destroy(&arena);
}
BENCHMARK(BM_project_gather_10000_clips)->Unit(benchmark::kMillisecond);

void BM_project_encode_10000_clips(benchmark::State& bs) {
  Bench_Project p;
  Arena arena = {};
  arena_init(&arena, size_t(4) << 30, size_t(1) << 20);
  Cbor_Value root;
  project_save_gather(&p.files, p.dir, &arena, &root);
  std::vector<uint8_t> out;
  for (auto _ : bs) {
    out.clear();
    if (!cbor_encode(root, &out)) bs.SkipWithError("encode failed");
  }
  arena_destroy(&arena);
}
BENCHMARK(BM_project_encode_10000_clips)->Unit(benchmark::kMillisecond);

}  // namespace
