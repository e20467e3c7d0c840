// The whole timeline panel's frame on the core's application state: pre-frame
// steps, layout, wheel, time grid, bar, ruler, both sections with their
// header columns, the keyframe view's header, the dividers, the playhead
// layer, the chips and the minimap, then the toolkit's layout and command
// writing (no GPU) and the values the frame scheduled.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/frontend_timeline/clip_draw.h"
#include "src/dynamic/frontend_timeline/dope_sheet.h"
#include "src/dynamic/frontend_timeline/group_drag.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/panel.h"
#include "src/dynamic/frontend_timeline/section.h"
#include "src/dynamic/frontend_timeline/snap.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/time_index.h"
#include "tests/core_harness.h"

namespace {

constexpr int64_t SEC = 1'000'000'000;
constexpr UI_ID WINDOW = 0x7e1e01;
constexpr uint64_t HANDLE = 0x7e1e02;
constexpr UI_ID PANEL = 0x7e1e03;
constexpr float WIDTH = 12800, HEIGHT = 1200;

void _bench_panel_frame(App_State* app, Panel_State_Timeline* state, float width = WIDTH, float height = HEIGHT) {
  UI_Context* ui = &app->ui;
  for (int32_t i = 0; i < ui->window_count; i++) {
    UI_Window& w = ui->windows[i];
    if (w.id != WINDOW) continue;
    w.platform_handle = HANDLE;
    w.size[0] = width, w.size[1] = height;
    w.dpi_scale = w.backing_factor = 1;
    w.mouse_client[0] = w.mouse_client[1] = -1000;
  }
  ui_frame_begin(ui, HANDLE, UI_Mouse_Buttons{});
  float size[2] = {width, height};
  UI_Block* root = ui_window_push(ui, WINDOW, false, nullptr, size, nullptr, nullptr);
  root->layout.layout_direction = UI_Layout_Direction::vertical;
  panel_timeline(app, state, PANEL, &app->frame_arena, width);
  ui_window_pop(ui);
  ui_frame_end(ui, true, 1.0 / 60);
  scheduled_updates_apply(&app->scheduled_updates);
  timeline_track_heights_apply(app);
  arena_reset(&app->frame_arena);
}

// A started editor with its main window and fonts and a timeline with no
// tracks; null (the benchmark told why) when the fonts did not load.
App_State* _bench_editor(Core_Harness* h, benchmark::State& bench) {
  core_harness_start(h);
  App_State* app = h->app();
  core_harness_main_window(h, 0x7100, 1600, 900);
  app->config.disable_animations = true;
  if (!core_harness_frames_until(h, [app] { return app->fonts != nullptr; })) {
    core_harness_stop(h);
    bench.SkipWithError("the interface fonts did not load");
    return nullptr;
  }
  Timeline_Document* doc = app->project.timeline;
  doc->video_track_count = doc->audio_track_count = 0;
  return app;
}

// Five video tracks of colour clips and five audio tracks of audio clips
// whose media is missing, 100 clips each, 120 points wide, all in view.
void BM_TimelinePanelFrameThousandClips(benchmark::State& bench) {
  Core_Harness h;
  App_State* app = _bench_editor(&h, bench);
  if (!app) return;
  Timeline_Document* doc = app->project.timeline;
  for (int i = 0; i < 5; i++) {
    track_create(doc, true);
    track_create(doc, false);
  }
  for (int64_t t = 0; t < 5; t++) {
    for (int64_t k = 0; k < 100; k++) {
      int64_t start = k * 125 * SEC / 100, length = 120 * SEC / 100;
      Clip* v = media_init_color_clip(doc, doc->video_tracks[t], start);
      Clip* a = clip_take_slot(doc, Clip_Type::audio);
      if (!v || !a) {
        core_harness_stop(&h);
        return bench.SkipWithError("the clip pool is full");
      }
      v->timeline_start = start;
      v->track_begin_ts = 0;
      v->track_end_ts = length;
      a->track = doc->audio_tracks[t];
      a->timeline_start = start;
      a->track_begin_ts = 0;
      a->track_end_ts = length;
      a->speed = 1;
    }
  }
  doc->timeline_revision++;
  clip_time_index_sync(doc);
  auto state = std::make_unique<Panel_State_Timeline>();
  for (int i = 0; i < 3; i++) _bench_panel_frame(app, state.get());
  state->zoom = state->target_zoom = 100;
  state->sidebar_div = 0.01f;
  for (int i = 0; i < 3; i++) _bench_panel_frame(app, state.get());
  int64_t drawn = 0;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (ui_block_by_id(&app->ui, timeline_clip_block_id(PANEL, doc->clips.records[i].handle))) drawn++;
  }
  if (drawn != 1000) {
    timeline_panel_store_free(state.get());
    core_harness_stop(&h);
    return bench.SkipWithError(("not every clip is drawn: " + std::to_string(drawn)).c_str());
  }
  for (auto _ : bench) _bench_panel_frame(app, state.get());
  bench.counters["blocks"] = (double)app->ui.blocks_previous.count;
  timeline_panel_store_free(state.get());
  core_harness_stop(&h);
}
BENCHMARK(BM_TimelinePanelFrameThousandClips)->Unit(benchmark::kMillisecond);

// The keyframe view's dope sheet over 50 selected colour clips, each with 10
// keyed rows of 1,000 keys (half a million glyphs and bars to decide), all
// clips in view; the whole panel frame as above.
void BM_DopeSheetFiftyClipsTenRowsThousandKeys(benchmark::State& bench) {
  constexpr int64_t CLIPS = 50, ROWS = 10, KEYS = 1000, LENGTH = 10 * SEC;
  Core_Harness h;
  App_State* app = _bench_editor(&h, bench);
  if (!app) return;
  Timeline_Document* doc = app->project.timeline;
  track_create(doc, true);
  track_create(doc, false);
  int64_t keys = 0;
  for (int64_t i = 0; i < CLIPS; i++) {
    Clip* c = media_init_color_clip(doc, doc->video_tracks[0], i * LENGTH);
    if (!c) {
      core_harness_stop(&h);
      return bench.SkipWithError("the clip pool is full");
    }
    c->timeline_start = i * LENGTH;
    c->track_begin_ts = 0;
    c->track_end_ts = LENGTH;
    clip_select(doc, c);
    // Key whole fields (a coupled or colour field's components together)
    // until ten rows show.
    int64_t rows = 0;
    for (int64_t e = 0; e < c->effect_count && rows < ROWS; e++) {
      Effect* effect = effect_get(doc, c->effects[e]);
      int64_t channels = std::min<int64_t>(effect_type_channel_count(effect), EFFECT_CHANNEL_COUNT);
      for (int64_t ch = 0; ch < channels && rows < ROWS; ch++) {
        Keyframe_Channel* channel = &effect->channels[ch];
        if (channel->component != 0) continue;
        for (int64_t part = ch; part < channels && (part == ch || effect->channels[part].component != 0); part++) {
          Keyframe_Channel* k = &effect->channels[part];
          k->enabled = true;
          for (int64_t n = 0; n < KEYS; n++) {
            keyframe_channel_add(doc, k, n * LENGTH / KEYS, Keyframe_Preset::linear, (float)(n % 7) / 7);
          }
          keys += KEYS;
        }
        rows += dope_channel_shown(*channel);
      }
    }
    if (rows < ROWS) {
      core_harness_stop(&h);
      return bench.SkipWithError(("a colour clip offers only " + std::to_string(rows) + " keyed rows").c_str());
    }
  }
  doc->timeline_revision++;
  clip_time_index_sync(doc);
  auto state = std::make_unique<Panel_State_Timeline>();
  for (int i = 0; i < 3; i++) _bench_panel_frame(app, state.get());
  state->zoom = state->target_zoom = (double)(WIDTH - 400) / (double)(CLIPS * LENGTH / SEC);
  state->scroll_x = state->target_scroll_x = 0;
  state->sidebar_div = 0.01f;
  state->effects_open = true;
  state->div_0 = state->div_0_target = 0.1f;  // the keyframe view takes most of the height
  state->div_1 = state->div_1_target = 0.7f;
  for (int i = 0; i < 3; i++) _bench_panel_frame(app, state.get());
  for (auto _ : bench) _bench_panel_frame(app, state.get());
  bench.counters["keys"] = (double)keys;
  bench.counters["blocks"] = (double)app->ui.blocks_previous.count;
  timeline_panel_store_free(state.get());
  core_harness_stop(&h);
}
BENCHMARK(BM_DopeSheetFiftyClipsTenRowsThousandKeys)->Unit(benchmark::kMillisecond);

// One frame of a drag of 500 selected clips over 10,000: back-to-back 2-s
// video clips round-robin over 16 tracks (the first 500 of the even rows
// selected), in a 1920 x 1080 window at 50 points a second. Per frame the
// clip drag's snapped time, `group_drag_apply` and the whole panel frame
// that draws the moved clips.
void BM_GroupDragPanelFrame(benchmark::State& bench) {
  constexpr int64_t TRACKS = 16, CLIPS = 10000, SELECTED = 500;
  constexpr float DRAG_WIDTH = 1920, DRAG_HEIGHT = 1080;
  constexpr double ZOOM = 50;
  Core_Harness h;
  App_State* app = _bench_editor(&h, bench);
  if (!app) return;
  Timeline_Document* doc = app->project.timeline;
  while (doc->video_track_count < TRACKS) track_create(doc, true);
  track_create(doc, false);
  int64_t selected = 0;
  Clip_Handle anchor = 0;
  for (int64_t i = 0; i < CLIPS; i++) {
    Clip* c = clip_take_slot(doc, Clip_Type::video);
    if (!c) {
      core_harness_stop(&h);
      return bench.SkipWithError("the clip pool is full");
    }
    int64_t row = i % TRACKS;
    c->track = doc->video_tracks[row];
    c->timeline_start = (i / TRACKS) * 2 * SEC;
    c->track_begin_ts = 0;
    c->track_end_ts = 2 * SEC;
    c->speed = 1;
    if (row % 2 == 0 && selected < SELECTED) {
      clip_select(doc, c);
      if (!anchor) anchor = c->handle;
      selected++;
    }
  }
  doc->sequence_timebase = 30;
  doc->timeline_revision++;
  clip_time_index_sync(doc);
  auto state = std::make_unique<Panel_State_Timeline>();
  for (int i = 0; i < 3; i++) _bench_panel_frame(app, state.get(), DRAG_WIDTH, DRAG_HEIGHT);
  state->zoom = state->target_zoom = ZOOM;
  state->sidebar_div = 0.01f;
  for (int i = 0; i < 3; i++) _bench_panel_frame(app, state.get(), DRAG_WIDTH, DRAG_HEIGHT);

  Snap_State snap = {};
  snap_reset(&snap);
  snap_collect_targets(&snap, doc, snap_drag_params(Snap_Drag::clip, anchor, SELECTED, nullptr, 0, INT64_MAX, false),
                       nullptr, 0);
  bool forward = true;
  for (auto _ : bench) {
    // the pointer swings between 3.3 s and 0.7 s past the anchor's start
    const Clip* a = clip_get(doc, anchor);
    Snap_Clip_Drag drag = {(forward ? 3.3 : 0.7) * ZOOM, 0, 0, ZOOM, 0, 35};
    int64_t t = timeline_clip_drag_time(&snap, doc, a, true, clip_length(a), drag);
    Group_Drag_Frame applied = group_drag_apply(doc, state.get(), t - a->timeline_start, -1, true);
    benchmark::DoNotOptimize(applied);
    _bench_panel_frame(app, state.get(), DRAG_WIDTH, DRAG_HEIGHT);
    forward = !forward;
  }
  int64_t drawn = 0;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    drawn += ui_block_by_id(&app->ui, timeline_clip_block_id(PANEL, doc->clips.records[i].handle)) != nullptr;
  }
  bench.counters["targets"] = (double)snap.targets.size();
  bench.counters["clips_drawn"] = (double)drawn;
  bench.counters["blocks"] = (double)app->ui.blocks_previous.count;
  timeline_panel_store_free(state.get());
  core_harness_stop(&h);
}
BENCHMARK(BM_GroupDragPanelFrame)->Unit(benchmark::kMillisecond);

}  // namespace
