// A drag of 500 selected clips over a 10,000-clip timeline: one frame of it
// (the snapped drag time and the live move) and its commit (tracks changed,
// overlaps resolved). The commit's undo snapshot is the history's own cost
// (bench_history); no checkpoint service is installed here.
#include <benchmark/benchmark.h>

#include "src/dynamic/frontend_timeline/group_drag.h"
#include "src/dynamic/frontend_timeline/snap.h"
#include "src/dynamic/timeline/group_move.h"

namespace {

constexpr int64_t SEC = 1'000'000'000;
constexpr int64_t TRACKS = 16;
constexpr int64_t CLIPS = 10000;
constexpr int64_t SELECTED = 500;

// Back-to-back 2-s clips spread round-robin over 16 video tracks; the first
// 500 clips of the even rows are selected, so a move one row up lands every
// one of them on unselected clips.
Timeline_Document* make_drag_timeline() {
  Timeline_Document* doc = timeline_document_create();
  while (doc->video_track_count < TRACKS) track_create(doc, true);
  int64_t selected = 0;
  for (int64_t i = 0; i < CLIPS; i++) {
    Clip* c = clip_take_slot(doc, Clip_Type::video);
    int64_t row = i % TRACKS;
    c->track = doc->video_tracks[row];
    c->timeline_start = (i / TRACKS) * 2 * SEC;
    c->track_end_ts = 2 * SEC;
    c->speed = 1;
    if (row % 2 == 0 && selected < SELECTED) {
      clip_select(doc, c);
      selected++;
    }
  }
  doc->sequence_timebase = 30;
  doc->timeline_revision++;
  return doc;
}

void BM_group_drag_frame(benchmark::State& state) {
  Timeline_Document* doc = make_drag_timeline();
  Panel_State_Timeline* panel = new Panel_State_Timeline();
  Snap_State snap = {};
  const Clip* anchor = clip_get(doc, doc->clips.records[1].handle);
  snap_reset(&snap);
  snap_collect_targets(&snap, doc, snap_drag_params(Snap_Drag::clip, anchor->handle, SELECTED, nullptr, 0, INT64_MAX, false),
                       nullptr, 0);
  constexpr double zoom = 50;
  bool forward = true;
  for (auto _ : state) {
    // the pointer swings between 3.3 s and 0.7 s past the anchor's start
    Snap_Clip_Drag drag = {(forward ? 3.3 : 0.7) * zoom, 0, 0, zoom, 0, 35};
    int64_t t = timeline_clip_drag_time(&snap, doc, anchor, true, clip_length(anchor), drag);
    Group_Drag_Frame applied = group_drag_apply(doc, panel, t - anchor->timeline_start, -1, true);
    benchmark::DoNotOptimize(applied);
    forward = !forward;
  }
  state.counters["targets"] = (double)snap.targets.size();
  delete panel;
  timeline_document_destroy(doc);
}
BENCHMARK(BM_group_drag_frame)->Unit(benchmark::kMicrosecond);

void BM_group_drag_commit(benchmark::State& state) {
  Panel_State_Timeline* panel = new Panel_State_Timeline();
  for (auto _ : state) {
    state.PauseTiming();
    Timeline_Document* doc = make_drag_timeline();
    group_drag_apply(doc, panel, SEC, -1, true);
    state.ResumeTiming();
    Selection_Move_Result r = selection_move_to_tracks(doc, -1, true, "Clip move");
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    timeline_document_destroy(doc);
    state.ResumeTiming();
  }
  delete panel;
}
BENCHMARK(BM_group_drag_commit)->Unit(benchmark::kMillisecond);

}  // namespace
