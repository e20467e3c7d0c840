// Frames of the editor on the Null backend: idle with an empty project, and
// the whole interface rebuilt with every panel open.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "src/dynamic/effects/effect_edit.h"
#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend/tiling.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/project/bins.h"
#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/timeline/clip_create.h"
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

// `count` pictures (links to one small PNG) spread over `bin_count` bins of
// the project, loaded.
bool _load_pictures(Core_Harness* h, int64_t count, int64_t bin_count, std::string* why) {
  App_State* app = h->app();
  std::string png = h->folder.path + "/one.png";
  std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0x3366CC:s=64x48 -frames:v 1 '" +
                        png + "'";
  if (std::system(command.c_str()) != 0) return *why = "ffmpeg made no picture", false;
  Project_Document* d = &app->project.document;
  std::vector<Bin_ID> bins;
  for (int64_t b = 0; b < bin_count; b++) bins.push_back(bin_create(d, 0, "Bin " + std::to_string(b)));
  const Media_Services& ms = app->media_jobs.services;
  std::vector<Asset_Hash> hashes;
  for (int64_t i = 0; i < count; i++) {
    std::string path = h->folder.path + "/m" + std::to_string(i) + ".png";
    std::error_code ec;
    std::filesystem::create_hard_link(png, path, ec);
    if (ec) return *why = "no link", false;
    Asset_Hash hash = ms.asset_load(ms.user, path, nullptr);
    d->active_media[d->active_media_count++] = {hash, bins.empty() ? 0 : bins[(size_t)i % bins.size()]};
    hashes.push_back(hash);
  }
  d->media_list_revision++;
  auto loaded = [&] {
    for (Asset_Hash hash : hashes) {
      Media_File* m = ms.media_get(ms.user, hash);
      if (!m) continue;
      Media_Load_State l = m->load_state.load();
      if (l != Media_Load_State::done && l != Media_Load_State::fail) return false;
    }
    return true;
  };
  return core_harness_frames_until(h, loaded, why, 600'000'000'000);
}

// The Media panel sorted by type, then by name.
void _sort_by_type_and_name(UI_Table_State* table) {
  for (Media_Panel_Column_Type c : {Media_Panel_Column_Type::type, Media_Panel_Column_Type::name}) {
    for (int32_t i = 0; i < table->column_count; i++) {
      if (table->columns[i].id == (int32_t)c) ui_table_sort_click(table, i, c == Media_Panel_Column_Type::name);
    }
  }
}

// Media for every body: 2,000 pictures in 50 bins, the Media panel sorted
// by two columns; a coloured clip with 32 effects selected for the Effects
// panel and the Inspector.
bool _fill_bodies(Core_Harness* h, Panel_Handle media_panel, std::string* why) {
  App_State* app = h->app();
  if (!_load_pictures(h, 2000, 50, why)) return false;
  Tab_Panel* panel = tab_panel_get(&app->editor.panels, media_panel);
  if (!panel) return *why = "no Media panel", false;
  _sort_by_type_and_name(&panel->state.media.table);
  Timeline_Document* doc = app->project.timeline;
  Clip* clip = media_init_color_clip(doc, doc->video_tracks[0], 2000 * FULL_SEC);
  if (!clip) return *why = "no coloured clip", false;
  while (clip->effect_count < 32) {
    Effect_Add_Offer offer = effect_add_offer(doc, clip);
    int64_t before = clip->effect_count;
    for (int64_t k = 0; k < offer.count && clip->effect_count < 32; k++) effect_add_kind(doc, clip, offer.kinds[k]);
    if (clip->effect_count == before) return *why = "the clip took no more effects", false;
  }
  clip_select(doc, clip);
  doc->timeline_revision++;
  return true;
}

// One frame of the whole editor as a user sees it: the default arrangement
// in a 1920 x 1080 window with every panel kind open, the Meters torn off
// into a floating window, and 1,000 clips on ten tracks; with `bodies`, the
// media and the effects of _fill_bodies too. The pointer moves each frame, so
// the interface is built and laid out anew.
void _full_editor_frame(benchmark::State& state, bool bodies) {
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
  Panel_Handle meters = 0, media = 0;
  for (Panel_Type type : {Panel_Type::media, Panel_Type::monitor, Panel_Type::inspector, Panel_Type::timeline,
                          Panel_Type::meters, Panel_Type::render, Panel_Type::effects}) {
    Panel_Handle p = panel_open(app, type);
    if (!p) return state.SkipWithError("a panel did not open");
    if (type == Panel_Type::meters) meters = p;
    if (type == Panel_Type::media) media = p;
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
  std::string why;
  if (bodies && !_fill_bodies(&h, media, &why)) return state.SkipWithError(why.c_str());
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

void BM_FullEditorFrame(benchmark::State& state) { _full_editor_frame(state, false); }
void BM_FullEditorFrameEveryBody(benchmark::State& state) { _full_editor_frame(state, true); }

// The Media panel's body alone over a full project's media list, sorted by
// two columns, in a 1200 x 800 window, the pointer moving over its rows.
void BM_MediaPanelFrame(benchmark::State& state) {
  Core_Harness h;
  std::string why;
  if (!core_harness_start_ui(&h, &why)) return state.SkipWithError(why.c_str());
  App_State* app = h.app();
  Panel_Handle handle = tab_panel_alloc(&app->editor.panels, Panel_Type::media);
  if (!handle) return state.SkipWithError("no Media panel");
  Panel_State_Media* media = &tab_panel_get(&app->editor.panels, handle)->state.media;
  if (!_load_pictures(&h, state.range(0), 50, &why)) return state.SkipWithError(why.c_str());
  _sort_by_type_and_name(&media->table);
  Core_UI_Pointer pointer, previous;
  auto frame = [&] {
    core_ui_frame(app, FULL_MAIN_WINDOW, 1200, 800, pointer, &previous,
                  [&] { panel_media(app, media, (UI_ID)handle); });
  };
  pointer.x = 600;
  for (int i = 0; i < 10; i++) frame();
  for (auto _ : state) {
    pointer.y = pointer.y == 300 ? 301 : 300;
    frame();
  }
  state.counters["blocks"] = (double)app->ui.blocks_previous.count;
  core_harness_stop(&h);
}

}  // namespace
BENCHMARK(BM_MediaPanelFrame)->Arg(2000)->Arg(36864)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullEditorFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullEditorFrameEveryBody)->Unit(benchmark::kMillisecond);
