// Media dragged from the media panel onto the timeline's tracks: the panels
// of the real editor side by side in the core's UI, driven by pointer
// frames; each drop that makes clips is one "Media placed" step.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/hash/hash.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend_panels/media_panel.h"
#include "src/dynamic/frontend_timeline/drop.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/panel.h"
#include "src/dynamic/frontend_timeline/scrub.h"
#include "src/dynamic/frontend_timeline/section.h"
#include "src/dynamic/input.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/import.h"
#include "src/dynamic/timeline/clip.h"
#include "tests/core_harness.h"
#include "tests/project_fixture.h"

namespace {

constexpr uint64_t WINDOW = 0x7301;
constexpr float WIDTH = 1600, HEIGHT = 800, MEDIA_WIDTH = 500;
constexpr UI_ID TIMELINE = 0x64726f70;

struct Drop_Test : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  UI_ID MEDIA = 0;
  Panel_State_Media* media_state = nullptr;
  std::unique_ptr<Panel_State_Timeline> timeline = std::make_unique<Panel_State_Timeline>();
  Arena arena = {};
  Core_UI_Pointer pointer, previous;
  Asset_Hash av = 0, still = 0;

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(core_harness_start_ui(&h, &why)) << why;
    app = h.app();
    ASSERT_TRUE(arena_init(&arena, 64 << 20, 1 << 20));
    Panel_Handle handle = tab_panel_alloc(&app->editor.panels, Panel_Type::media);
    ASSERT_NE(handle, 0u);
    MEDIA = (UI_ID)handle;
    media_state = &tab_panel_get(&app->editor.panels, handle)->state.media;
    // one video and two audio streams of 2 s, and a still picture
    std::string path = h.folder.path + "/take.mkv", png = h.folder.path + "/still.png";
    std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x36:rate=25:duration=2 "
                       "-f lavfi -i sine=f=440:d=2 -f lavfi -i sine=f=660:d=2 -map 0 -map 1 -map 2 -c:v mpeg4 "
                       "-c:a aac '" + path + "' && ffmpeg -hide_banner -loglevel error -y -f lavfi "
                       "-i color=red:s=32x32 -frames:v 1 '" + png + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    ASSERT_NE(core_harness_load_media(&h, path, &av), nullptr);
    ASSERT_NE(core_harness_load_media(&h, png, &still), nullptr);
    app->project.timeline->sequence_timebase = 25;
    // the harness loads without a step: the state before the drops is one
    action_checkpoint(app, false, "Media imported");
    frames(2);
    timeline->zoom = timeline->target_zoom = 100;  // 100 points a second
    frames(2);
  }
  void TearDown() override {
    timeline_panel_store_free(timeline.get());
    core_harness_stop(&h);
    arena_destroy(&arena);
  }
  void frame() {
    arena_reset(&arena);
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, pointer, &previous, [&] {
      UI_Context* ui = &app->ui;
      UI_Block* row = ui_widget_block(ui, 0x726f77, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1), 0,
                                      UI_Layout_Direction::horizontal, 0);
      ui_parent_push(ui, row);
      ui_parent_push(ui, ui_widget_block(ui, 0x6d6564, ui_size(UI_Size_Type::pixels, MEDIA_WIDTH),
                                         ui_size(UI_Size_Type::fill, 1), ui_block_clip_children,
                                         UI_Layout_Direction::vertical, 0));
      panel_media(app, media_state, MEDIA);
      ui_parent_pop(ui);
      ui_parent_push(ui, ui_widget_block(ui, 0x746c, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1),
                                         ui_block_clip_children, UI_Layout_Direction::vertical, 0));
      panel_timeline(app, timeline.get(), TIMELINE, &arena, WIDTH - MEDIA_WIDTH);
      ui_parent_pop(ui);
      ui_parent_pop(ui);
    });
    timeline_gestures_release_check(app);
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) frame();
  }
  Timeline_Document* doc() { return app->project.timeline; }
  // The media line's centre, as last drawn.
  void media_line(Asset_Hash hash, float out[2]) {
    Media_Panel_Display_Row line = {};
    line.hash = hash;
    line.stream = -1;
    float pos[2], size[2];
    ui_block_logical_rect(&app->ui, media_line_block_id(MEDIA, line), pos, size);
    ASSERT_GT(size[1], 0) << "the media line is not drawn";
    out[0] = pos[0] + 60;
    out[1] = pos[1] + size[1] / 2;
  }
  // A point `seconds` into the timeline on row `row` of a section.
  void track_point(bool video, int64_t row, double seconds, float out[2]) {
    float area[2], size[2];
    ui_block_logical_rect(&app->ui, timeline_track_area_id(TIMELINE, video), area, size);
    ASSERT_GT(size[0], 0);
    out[0] = area[0] + (float)(seconds * timeline->zoom - timeline->scroll_x);
    out[1] = area[1] + track_row_top_any(app, timeline.get(), row, video) + 10;
  }
  // Selects the items (ctrl-clicks when more than one), presses on the first
  // one's line and carries the selection to `to`, the button still down.
  void carry(const std::vector<Asset_Hash>& items, const float to[2]) {
    float at[2];
    for (size_t i = 0; i < items.size() && items.size() > 1; i++) {
      media_line(items[i], at);
      app->widgets.input.ctrl = true;
      pointer = {at[0], at[1], false};
      frame();
      pointer.down = true;
      frame();
      pointer.down = false;
      frame();
      app->widgets.input.ctrl = false;
    }
    media_line(items[0], at);
    pointer = {at[0], at[1], false};
    frame();
    pointer.down = true;
    frame();
    pointer.y -= 15;
    frame();
    pointer = {to[0], to[1], true};
    frames(3);
  }
  // The same, let go there.
  void drag(const std::vector<Asset_Hash>& items, const float to[2]) {
    carry(items, to);
    pointer.down = false;
    frames(3);
  }
  // A file with a video and an audio stream of 2 s, made now and not yet
  // known to the editor.
  std::string fresh_file(const std::string& name) {
    std::string path = h.folder.path + "/" + name;
    std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x36:rate=25:duration=2 "
                       "-f lavfi -i sine=f=440:d=2 -c:v mpeg4 -c:a aac '" + path + "'";
    EXPECT_EQ(std::system(make.c_str()), 0);
    return path;
  }
  // The system lets files go at window point `at`: the pointer goes there,
  // then the drop message takes the input's road, as the SDL pump sends it.
  void system_drop(const float at[2], const std::vector<std::string>& paths) {
    pointer = {at[0], at[1], false};
    frame();
    Window_Handle handle = (Window_Handle)(uintptr_t)WINDOW;
    Input_Window* w = input_window_find(&app->input_windows, handle);
    if (!w) w = input_window_find(&app->input_windows, core_input_window_open(app, WINDOW, MAIN_WINDOW_UI_ID, WIDTH,
                                                                               HEIGHT, 0, 0));
    ASSERT_NE(w, nullptr);
    w->mouse_client[0] = at[0];
    w->mouse_client[1] = at[1];
    app->input.mouse_window = handle;
    Platform_Event e = core_event(Message_Drop_Files);
    e.message.drop_files = path_list_make(paths);
    digest_platform_input(&app->input, &e, 1, false, false, &app->input_windows, &app->input_app,
                          &app->input_services, nullptr);
  }
  // Frames (the import polled as the editor's frame does) until `done`, at
  // most a minute.
  bool frames_until(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      media_import_poll(&app->media_jobs);
      media_dispatch_stream_tasks(&app->media_jobs);
      media_sequence_apply_frame_rates(&app->media_jobs);
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool system_drop_settled() {
    return app->editor.timeline_gestures.system_drop.paths.empty() &&
           app->media_jobs.import.state.load() == IMPORT_IDLE;
  }
  std::vector<const Clip*> clips() {
    std::vector<const Clip*> out;
    Timeline_Document* d = doc();
    for (int64_t i = 1; i <= d->clips.highest_index; i++) {
      if (fixed_slot_map_is_live(&d->clips, i)) out.push_back(&d->clips.records[i]);
    }
    return out;
  }
  // Where `hash` stands in the project's media list; -1 when not listed.
  int64_t listed_at(Asset_Hash hash) {
    const Project_Document* d = &app->project.document;
    for (int64_t i = 0; i < d->active_media_count; i++) {
      if (d->active_media[i].hash == hash) return i;
    }
    return -1;
  }
  int64_t row_of(const Clip* c) {
    Timeline_Document* d = doc();
    bool video = c->type != Clip_Type::audio;
    const Track_Handle* list = video ? d->video_tracks : d->audio_tracks;
    int64_t n = video ? d->video_track_count : d->audio_track_count;
    for (int64_t r = 0; r < n; r++) {
      if (list[r] == c->track) return r;
    }
    return -1;
  }
};

TEST_F(Drop_Test, ItemsMakeTheirLanesInEachSection) {
  Media_Drag_Item take = {av, -1, false}, first_audio = {av, 1, false}, picture = {still, -1, false};
  Media_Drag_Item unknown = {0x1234, -1, false};
  struct Row {
    const char* what;
    Media_Drag_Item item;
    uint16_t video_mask, audio_mask;
    int64_t video_lanes, audio_lanes;
    int64_t duration_ns;
  } rows[] = {
      {"every stream", take, 0x101, 0x101, 1, 2, 2'000'000'000},
      {"one audio stream", first_audio, 0x100, 0x001, 0, 1, 2'000'000'000},
      {"a still", picture, 0x001, 0x100, 1, 0, 5'000'000'000},
      {"not registered", unknown, 0, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(drop_item_section_mask(app, r.item, true), r.video_mask) << r.what;
    EXPECT_EQ(drop_item_section_mask(app, r.item, false), r.audio_mask) << r.what;
    EXPECT_EQ(drop_item_lanes(app, r.item, true, nullptr), r.video_lanes) << r.what;
    EXPECT_EQ(drop_item_lanes(app, r.item, false, nullptr), r.audio_lanes) << r.what;
    // the media's own duration, to the container's rounding
    EXPECT_NEAR((double)drop_item_duration(app, r.item), (double)r.duration_ns, 50'000'000.0) << r.what;
  }
}

// A file with a video and two audio streams let go over the first video row
// at 3 s: a video clip there and two audio clips on the first two audio rows
// (the second one made), one link chain and one sync group, one step that
// one undo takes back exactly.
TEST_F(Drop_Test, AFileDroppedOnTheTracksPlacesEveryStreamInOneStep) {
  ASSERT_EQ(doc()->audio_track_count, 1);
  Document_Image before = document_image(&app->project);
  int64_t steps = h.steps();
  float to[2];
  track_point(true, 0, 3.0, to);
  // While it hovers, a ghost per lane: one on the video row, two on the audio rows.
  carry({av}, to);
  EXPECT_TRUE(app->editor.media_panel.drag_over_timeline);
  int ghosts = 0;
  for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
    const UI_Block& b = app->ui.blocks_previous.data[i];
    ghosts += b.style.colors[(int)UI_Color_Type::fill] != 0 &&
              (b.style.colors[(int)UI_Color_Type::frame] == app->ui_style->palette.color_ghost_frame) &&
              b.style.frame_thickness == 1 && (float)b.style.corner_roundness[0] == 5.0f;
  }
  EXPECT_EQ(ghosts, 3);
  EXPECT_TRUE(clips().empty()) << "nothing is made before the drop";
  pointer.down = false;
  frames(3);

  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Media placed");
  std::vector<const Clip*> made = clips();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(doc()->audio_track_count, 2);
  int64_t audio_rows = 0;
  for (const Clip* c : made) {
    EXPECT_NEAR((double)c->timeline_start, 3e9, 1e9 / timeline->zoom * 2) << "at the pointer";
    EXPECT_EQ(c->timeline_start, made[0]->timeline_start);
    EXPECT_NE(c->sync_group, 0);
    EXPECT_EQ(c->sync_group, made[0]->sync_group);
    if (c->type == Clip_Type::audio) audio_rows |= 1 << row_of(c);
    else EXPECT_EQ(row_of(c), 0);
  }
  EXPECT_EQ(audio_rows, 3) << "audio rows 0 and 1";
  // one chain through all three
  int64_t heads = 0, links = 0;
  for (const Clip* c : made) {
    heads += c->prev == 0;
    links += c->next != 0;
  }
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(links, 2);
  EXPECT_TRUE(app->editor.media_panel.drag_items.empty());
  EXPECT_FALSE(app->editor.media_panel.drop_pending);

  push_action(app, Action_Type::undo, Action_Params{});
  ASSERT_TRUE(core_harness_frame(&h));
  expect_same_document(before, document_image(&app->project), "after undo");

  // The same from the system, with a file the editor does not know yet: it
  // is imported and, once loaded, placed where it was let go, in one step.
  std::string late = fresh_file("late.mkv");
  frames(2);
  track_point(true, 0, 6.0, to);
  ASSERT_NO_FATAL_FAILURE(system_drop(to, {late}));
  ASSERT_FALSE(app->editor.timeline_gestures.system_drop.paths.empty()) << "the timeline waits for it";
  ASSERT_TRUE(frames_until([&] { return system_drop_settled(); })) << "the drop was never placed";
  made = clips();
  ASSERT_EQ(made.size(), 2u) << "a video and an audio clip";
  for (const Clip* c : made) {
    EXPECT_NEAR((double)c->timeline_start, 6e9, 1e9 / timeline->zoom * 2) << "where it was let go";
    EXPECT_EQ(row_of(c), 0);
    EXPECT_EQ(c->src, hash_fnv1a64(late));
  }
  EXPECT_EQ(made[0]->sync_group, made[1]->sync_group);
  EXPECT_EQ(h.last_step(), "Media placed");
  // one undo takes the placing back; the import, a step before it, stays
  push_action(app, Action_Type::undo, Action_Params{});
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_TRUE(clips().empty());
  EXPECT_EQ(h.last_step(), "Media imported");
  EXPECT_TRUE(h.media_listed(hash_fnv1a64(late)));
}

// Two items follow each other from the pointer, the still picture 5 s long.
TEST_F(Drop_Test, TwoItemsArePlacedEndToEnd) {
  float to[2];
  track_point(true, 0, 1.0, to);
  drag({av, still}, to);
  EXPECT_EQ(h.last_step(), "Media placed");
  const Clip* picture = nullptr;
  const Clip* video = nullptr;
  for (const Clip* c : clips()) {
    if (c->type == Clip_Type::image) picture = c;
    if (c->type == Clip_Type::video) video = c;
  }
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(video, nullptr);
  // in the media panel's order, the second one where the first one ends
  if (video->timeline_start < picture->timeline_start) {
    EXPECT_EQ(picture->timeline_start, video->timeline_start + drop_item_duration(app, {av, -1, false}));
  } else {
    EXPECT_EQ(video->timeline_start, picture->timeline_start + 5'000'000'000);
  }
  EXPECT_EQ(clip_length(picture), 5'000'000'000);
  EXPECT_NE(picture->sync_group, video->sync_group) << "each item is its own chain";
}

// Over a locked row nothing is shown and nothing made; let go away from the
// tracks, nothing either: no step in both cases.
TEST_F(Drop_Test, NoStepWhenNothingIsPlaced) {
  int64_t steps = h.steps();
  Track* locked = track_get(doc(), doc()->video_tracks[0]);
  locked->flags |= track_locked;
  float to[2];
  track_point(true, 0, 2.0, to);
  drag({av}, to);
  EXPECT_TRUE(clips().empty());
  EXPECT_FALSE(app->editor.media_panel.drag_over_timeline);
  locked->flags &= ~(uint32_t)track_locked;
  float away[2] = {MEDIA_WIDTH / 2, HEIGHT - 5};
  drag({av}, away);
  EXPECT_TRUE(clips().empty());
  EXPECT_EQ(h.steps(), steps);
  EXPECT_FALSE(app->editor.media_panel.drop_pending);
  EXPECT_TRUE(app->editor.media_panel.drag_items.empty());

  // From the system: over a locked row the file is imported, waited for and
  // refused with a message; over the media panel it is only imported.
  std::string late = fresh_file("late.mkv");
  locked->flags |= track_locked;
  track_point(true, 0, 2.0, to);
  ASSERT_NO_FATAL_FAILURE(system_drop(to, {late}));
  ASSERT_TRUE(frames_until([&] { return system_drop_settled(); }));
  EXPECT_TRUE(clips().empty());
  EXPECT_EQ(std::string(app->status_message.text), "The dropped files were not placed: the track is locked");
  EXPECT_NE(asset_get_media(app->asset_registry, hash_fnv1a64(late)), nullptr) << "imported all the same";
  locked->flags &= ~(uint32_t)track_locked;
  EXPECT_EQ(h.last_step(), "Media imported") << "the import's step only";
  steps = h.steps();
  ASSERT_NO_FATAL_FAILURE(system_drop(away, {late}));
  ASSERT_TRUE(frames_until([&] { return system_drop_settled(); }));
  EXPECT_TRUE(clips().empty()) << "not the timeline's";
  EXPECT_EQ(h.steps(), steps) << h.last_step();
}

// Folders and numbered images dropped from the system: what the import
// registered for them is placed where they were let go, item after item in
// the order it was imported (a numbered run as one sequence clip), in one
// step that one undo takes back; an empty folder places nothing.
TEST_F(Drop_Test, DroppedFoldersAndSequencesPlaceWhatTheImportListed) {
  const std::string& root = h.folder.path;
  std::string make = "mkdir -p '" + root + "/pair' '" + root + "/frames' '" + root + "/mixed' '" + root + "/empty'" +
                     " && ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=32x32:rate=10 -frames:v 4 '" +
                     root + "/frames/f_%04d.png' && ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                     "testsrc=size=32x32:rate=10 -frames:v 3 '" + root + "/mixed/shot_%03d.png'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string a = fresh_file("pair/a.mkv"), b = fresh_file("pair/b.mkv"), c = fresh_file("mixed/c.mkv");
  Asset_Hash frames_seq = hash_fnv1a64(root + "/frames/f_%04d.png");
  Asset_Hash shots_seq = hash_fnv1a64(root + "/mixed/shot_%03d.png");
  // sequences take the project's rate: 4 frames last 0.4 s, 3 frames 0.3 s
  doc()->sequence_timebase = 10;
  std::vector<std::string> numbered;
  for (int i = 1; i <= 4; i++) numbered.push_back(root + "/frames/f_000" + std::to_string(i) + ".png");
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::vector<Asset_Hash> items;  // what is placed; in this order when `ordered`
    bool ordered;
  } cases[] = {
      {"a folder of two clips", {root + "/pair"}, {hash_fnv1a64(a), hash_fnv1a64(b)}, false},
      {"numbered images", numbered, {frames_seq}, true},
      {"a folder holding a sequence", {root + "/mixed"}, {shots_seq, hash_fnv1a64(c)}, true},
      {"an empty folder", {root + "/empty"}, {}, true},
  };
  float to[2];
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Twice: new to the editor (imported, waited for, placed), then known.
    for (bool known : {false, true}) {
      SCOPED_TRACE(known ? "known" : "new");
      ASSERT_TRUE(clips().empty());
      frames(2);  // the panels drawn again after the harness's own frames
      Document_Image before = document_image(&app->project);
      int64_t steps = h.steps();
      std::string step = h.last_step();
      track_point(true, 0, 1.0, to);
      ASSERT_NO_FATAL_FAILURE(system_drop(to, k.paths));
      ASSERT_TRUE(frames_until([&] { return system_drop_settled(); })) << "the drop was never placed";
      std::vector<const Clip*> made = clips();
      if (k.items.empty()) {
        EXPECT_TRUE(made.empty());
        EXPECT_EQ(h.steps(), steps) << h.last_step();
        continue;
      }
      EXPECT_EQ(h.last_step(), "Media placed");
      // The items' first clips, by start: each where the one before ends.
      std::vector<const Clip*> firsts;
      for (const Clip* x : made) {
        EXPECT_EQ(row_of(x), 0);
        if (x->type != Clip_Type::audio) firsts.push_back(x);
      }
      ASSERT_EQ(firsts.size(), k.items.size());
      std::sort(firsts.begin(), firsts.end(),
                [](const Clip* p, const Clip* q) { return p->timeline_start < q->timeline_start; });
      EXPECT_NEAR((double)firsts[0]->timeline_start, 1e9, 1e9 / timeline->zoom * 2) << "where it was let go";
      for (size_t i = 0; i < firsts.size(); i++) {
        if (k.ordered) {
          EXPECT_EQ(firsts[i]->src, k.items[i]) << i;
        } else {
          EXPECT_NE(std::find(k.items.begin(), k.items.end(), firsts[i]->src), k.items.end()) << i;
        }
        if (i == 0) continue;
        EXPECT_EQ(firsts[i]->timeline_start, firsts[i - 1]->timeline_start + clip_length(firsts[i - 1])) << i;
        EXPECT_LT(listed_at(firsts[i - 1]->src), listed_at(firsts[i]->src)) << "in the import's order";
        EXPECT_NE(firsts[i]->sync_group, firsts[i - 1]->sync_group) << "each item is its own chain";
      }
      for (const Clip* x : made) {
        double frames_long = x->src == frames_seq ? 4 : x->src == shots_seq ? 3 : 0;
        if (frames_long > 0) {
          EXPECT_NEAR((double)clip_length(x), frames_long * 0.1e9, 0.05e9) << "at 10 frames a second";
        }
      }
      // one undo takes the placing back; the import, a step before it, stays
      push_action(app, Action_Type::undo, Action_Params{});
      ASSERT_TRUE(core_harness_frame(&h));
      EXPECT_TRUE(clips().empty());
      // known media are not imported again: one undo is back where it began
      EXPECT_EQ(h.last_step(), known ? step : "Media imported");
      if (known) expect_same_document(before, document_image(&app->project), "after undo");
      for (Asset_Hash item : k.items) EXPECT_GE(listed_at(item), 0);
    }
  }

  // Over a locked row the folder's media are waited for and refused.
  Track* locked = track_get(doc(), doc()->video_tracks[0]);
  locked->flags |= track_locked;
  int64_t steps = h.steps();
  frames(2);
  track_point(true, 0, 1.0, to);
  ASSERT_NO_FATAL_FAILURE(system_drop(to, {root + "/mixed"}));
  ASSERT_TRUE(frames_until([&] { return system_drop_settled(); }));
  EXPECT_TRUE(clips().empty());
  EXPECT_EQ(std::string(app->status_message.text), "The dropped files were not placed: the track is locked");
  EXPECT_EQ(h.steps(), steps);
  locked->flags &= ~(uint32_t)track_locked;
}

}  // namespace
