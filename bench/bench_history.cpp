#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/playback/snapshot.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/timeline/time_index.h"

namespace {

constexpr int64_t SEC = 1'000'000'000;

Effect_Variant make(Effect_Kind kind) {
  Effect_Variant v;
  std::memset((void*)&v, 0, sizeof v);
  v.kind = kind;
  return v;
}

// An edited-looking project: linked video and audio pairs on 8 + 8 tracks,
// each clip with its intrinsic effect, every tenth video clip with an
// exposure effect keyed 8 times, every twentieth clip a text clip.
Project_State* make_project(int64_t clips) {
  Project_State* state = project_state_create();
  Timeline_Document* doc = state->timeline;
  timeline_document_reset(doc);
  while (doc->video_track_count < 8) track_create(doc, true);
  while (doc->audio_track_count < 8) track_create(doc, false);
  for (int64_t i = 0; i < clips; i++) {
    bool video = i % 2 == 0;
    Clip_Type type = i % 20 == 0 ? Clip_Type::text : video ? Clip_Type::video : Clip_Type::audio;
    Clip* c = clip_take_slot(doc, type);
    c->track = video ? doc->video_tracks[(i / 2) % 8] : doc->audio_tracks[(i / 2) % 8];
    c->timeline_start = (i / 16) * 4 * SEC;
    c->track_end_ts = 4 * SEC;
    c->speed = 1;
    c->src = 1 + (uint64_t)(i % 300);
    effect_add(doc, c, make(video ? effect_transform : effect_intrinsic_audio), false);
    if (type == Clip_Type::text) clip_text_set(doc, c, "A title line of an ordinary length, about eighty bytes long.");
    if (video && i % 10 == 0) {
      Effect* e = effect_get(doc, effect_add(doc, c, make(effect_exposure), false).handle);
      float v[4] = {0.5f, 0, 0, 0};
      for (int64_t k = 0; k < 8; k++) keyframe_add_to_field(doc, e, 0, k * SEC / 2, false, Keyframe_Preset::linear, v);
    }
  }
  doc->timeline_revision++;
  return state;
}

int64_t resident_bytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

void BM_history_checkpoint_10000_clips(benchmark::State& bs) {
  Project_State* state = make_project(10000);
  for (auto _ : bs) {
    _history_checkpoint(state, true, "Clip nudged");
    bs.PauseTiming();
    history_free_all(&state->history);
    bs.ResumeTiming();
  }
  project_state_destroy(state);
}
BENCHMARK(BM_history_checkpoint_10000_clips)->Unit(benchmark::kMillisecond);

void BM_history_undo_10000_clips(benchmark::State& bs) {
  Project_State* state = make_project(10000);
  _history_checkpoint(state, true, "one");
  _history_checkpoint(state, true, "two");
  bool undo = true;
  for (auto _ : bs) {
    if (undo) history_undo(state);
    else history_redo(state);
    undo = !undo;
  }
  project_state_destroy(state);
}
BENCHMARK(BM_history_undo_10000_clips)->Unit(benchmark::kMillisecond);

// 512 steps of a 1,000-clip project: the bytes the snapshots own and the
// growth of the resident set while they are stored.
void BM_history_512_checkpoints_1000_clips(benchmark::State& bs) {
  for (auto _ : bs) {
    Project_State* state = make_project(1000);
    int64_t before = resident_bytes();
    for (int i = 0; i < 512; i++) _history_checkpoint(state, true, "Clip nudged");
    bs.counters["snapshot_MiB"] = (double)state->history.bytes / (1 << 20);
    bs.counters["rss_growth_MiB"] = (double)(resident_bytes() - before) / (1 << 20);
    bs.counters["steps"] = (double)state->history.count;
    project_state_destroy(state);
  }
}
BENCHMARK(BM_history_512_checkpoints_1000_clips)->Unit(benchmark::kMillisecond)->Iterations(1);

// The copy other threads read after each change, of the same project as the
// checkpoint above: a nudge of every clip, then the publish. Two slots take
// turns, as with readers that hold a snapshot briefly.
void BM_snapshot_publish_10000_clips(benchmark::State& bs) {
  Project_State* state = make_project(10000);
  Timeline_Document* doc = state->timeline;
  Document_Snapshots* snaps = new Document_Snapshots();
  document_snapshots_init(snaps, nullptr);
  for (auto _ : bs) {
    bs.PauseTiming();
    for (int64_t i = 1; i <= doc->clips.highest_index; i++) doc->clips.records[i].timeline_start ^= 1;
    doc->timeline_revision++;
    clip_time_index_sync(doc);
    bs.ResumeTiming();
    if (document_snapshot_publish(snaps, doc, &state->document) != Snapshot_Publish::published) {
      bs.SkipWithError("publish failed");
      break;
    }
  }
  bs.counters["snapshot_MiB"] = (double)snaps->slots[0].memory.position / (1 << 20);
  document_snapshots_fini(snaps);
  delete snaps;
  project_state_destroy(state);
}
BENCHMARK(BM_snapshot_publish_10000_clips)->Unit(benchmark::kMillisecond);

}  // namespace
