// Frames of the editor on the Null backend: idle with an empty project, and
// the whole interface rebuilt with every panel open.

#include <benchmark/benchmark.h>

#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend/tiling.h"
#include "src/dynamic/timeline/clip.h"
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


namespace {

constexpr uint64_t FULL_MAIN_WINDOW = 0x7300, FULL_FLOATING_WINDOW = 0x7301;
constexpr int64_t FULL_SEC = 1'000'000'000;

// One frame of the whole editor as a user sees it: the default arrangement
// in a 1920 x 1080 window with every panel kind open, the Meters torn off
// into a floating window, and 1,000 clips on ten tracks. The pointer moves each frame, so the interface is built and laid
// out anew.
void BM_FullEditorFrame(benchmark::State& state) {
  Core_Harness h;
  core_harness_start(&h);
  core_harness_main_window(&h, FULL_MAIN_WINDOW, 1920, 1080);
  App_State* app = h.app();
  Panel_Window_Services& s = app->editor.docking.services;
  s.user = app;
  s.open = [](void* user, UI_ID id, float width, float height, float x, float y) {
    return core_input_window_open((App_State*)user, FULL_FLOATING_WINDOW, id, width, height, x, y);
  };
  s.close = [](void* user, Window_Handle window) {
    if (Input_Window* w = input_window_find(&((App_State*)user)->input_windows, window)) w->destroy_in_this_frame = true;
  };
  s.move = nullptr;
  if (!core_harness_frames_until(&h, [app] { return app->fonts != nullptr; })) {
    return state.SkipWithError("the interface fonts did not load");
  }
  Panel_Handle meters = 0;
  for (Panel_Type type : {Panel_Type::media, Panel_Type::monitor, Panel_Type::inspector, Panel_Type::timeline,
                          Panel_Type::meters, Panel_Type::render, Panel_Type::effects}) {
    Panel_Handle p = panel_open(app, type);
    if (!p) return state.SkipWithError("a panel did not open");
    if (type == Panel_Type::meters) meters = p;
    core_harness_frames(&h, 1);
  }
  uint64_t leaf = tile_of_panel(&app->tiles, meters);
  if (!leaf || !panel_window_request(app, meters, app->tiles.nodes[leaf].id, 1200, 200)) {
    return state.SkipWithError("the Meters did not tear off");
  }
  Timeline_Document* doc = app->project.timeline;
  for (int i = 0; i < 4; i++) {
    track_create(doc, true);
    track_create(doc, false);
  }
  for (int64_t t = 0; t < 10; t++) {
    bool video = t < 5;
    Track_Handle track = video ? doc->video_tracks[t] : doc->audio_tracks[t - 5];
    for (int64_t k = 0; k < 100; k++) {
      Clip* c = clip_take_slot(doc, video ? Clip_Type::video : Clip_Type::audio);
      if (!c) return state.SkipWithError("the clip pool is full");
      c->track = track;
      c->timeline_start = k * FULL_SEC;
      c->track_begin_ts = 0;
      c->track_end_ts = FULL_SEC * 9 / 10;
      c->speed = 1;
    }
  }
  doc->timeline_revision++;
  core_harness_frames(&h, 30);  // the window opens, the dividers and the view settle
  if (app->editor.docking.window_count != 1) return state.SkipWithError("no floating window");
  Platform_Event move = core_window_event(Message_Mouse_Move, FULL_MAIN_WINDOW);
  int32_t x = 900;
  for (auto _ : state) {
    x = x == 900 ? 901 : 900;
    move.message.mouse_move.pos_client[0] = move.message.mouse_move.pos_screen[0] = x;
    move.message.mouse_move.pos_client[1] = move.message.mouse_move.pos_screen[1] = 500;
    core_harness_frame(&h, {move});
    h.requests.clear();
  }
  state.counters["blocks"] = (double)app->ui.blocks_previous.count;
  core_harness_stop(&h);
}

}  // namespace
BENCHMARK(BM_FullEditorFrame)->Unit(benchmark::kMillisecond);
