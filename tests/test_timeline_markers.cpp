// Markers, playhead scrubbing and range selection on the timeline: the
// frame rounding they use, moving a marker in the time-ordered list, the
// full list, and the gestures driven through real panel frames (the pointer
// aimed at the last frame's blocks): a marker drag stored as one undo step
// that undo takes back to the document image before it, adding a marker
// with the marker hold, a scrub that pauses and resumes playback, and a
// range selection drag over the rows.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/markers.h"
#include "src/dynamic/frontend_timeline/panel.h"
#include "src/dynamic/frontend_timeline/ruler.h"
#include "src/dynamic/frontend_timeline/scrub.h"
#include "src/dynamic/project/markers.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "tests/core_harness.h"
#include "tests/project_fixture.h"

namespace {

constexpr int64_t MS = 1'000'000;

TEST(TimelineMarkers, TimesRoundToTheNearestFrameStart) {
  struct Case {
    int64_t t, fps, want;
  };
  const Case cases[] = {
      {19'900'000, 25, 0},        {20'000'000, 25, 40 * MS},  {59'999'999, 25, 40 * MS},
      {60'000'000, 25, 80 * MS},  {0, 25, 0},                 {-5 * MS, 25, 0},
      {16 * MS, 30, 0},           {17 * MS, 30, 33'333'334},  {12'345'678, 0, 12'345'678},
      {-1, 0, 0},                 {2 * SEC, 1, 2 * SEC},      {2'500'000'000, 1, 3 * SEC},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_round_to_frame(c.t, c.fps), c.want) << c.t << " ns at " << c.fps << " fps";
  }
}

Project_Document* markers_at(Project_Document* d, std::initializer_list<int64_t> times) {
  d->marker_count = 0;
  for (int64_t t : times) d->markers[d->marker_count++] = Marker{t, 0, {}, 0};
  return d;
}

TEST(TimelineMarkers, AMovedMarkerTakesItsPlaceInTheOrderAndNeverAnOccupiedTime) {
  struct Case {
    int64_t index, to;
    Marker_Move_Result want;
    std::vector<int64_t> times;
  };
  const Case cases[] = {
      {0, 25, {1, true}, {20, 25, 30}},   // past its neighbour
      {2, 5, {0, true}, {5, 10, 20}},     // to the front
      {1, 21, {1, true}, {10, 21, 30}},   // stays in place
      {0, 30, {0, false}, {10, 20, 30}},  // another marker's time: refused
      {1, 20, {1, false}, {10, 20, 30}},  // its own time: nothing to do
      {0, -7, {0, true}, {0, 20, 30}},    // before 0 clamps to 0
      {3, 40, {-1, false}, {10, 20, 30}},
  };
  auto d = std::make_unique<Project_Document>();
  for (const Case& c : cases) {
    markers_at(d.get(), {10, 20, 30});
    d->markers[0].color = 0x11223344u;
    Marker_Move_Result r = marker_move(d.get(), c.index, c.to);
    EXPECT_EQ(r.index, c.want.index) << c.index << " -> " << c.to;
    EXPECT_EQ(r.moved, c.want.moved) << c.index << " -> " << c.to;
    std::vector<int64_t> times;
    for (int64_t i = 0; i < d->marker_count; i++) times.push_back(d->markers[i].time);
    EXPECT_EQ(times, c.times) << c.index << " -> " << c.to;
    // the record moves whole, its colour with it
    if (c.index == 0 && r.index >= 0) {
      EXPECT_EQ(d->markers[r.index].color, 0x11223344u);
    }
  }
  // the other indices follow a move from 0 to 2: 1 and 2 step down
  const int64_t after[] = {2, 0, 1, 3};
  for (int64_t k = 0; k < 4; k++) EXPECT_EQ(marker_index_after_move(k, 0, 2), after[k]);
  const int64_t back[] = {1, 2, 0, 3};
  for (int64_t k = 0; k < 4; k++) EXPECT_EQ(marker_index_after_move(k, 2, 0), back[k]);
}

TEST(TimelineMarkers, AFlagIsAsWideAsItsLabelWhereTheNextMarkerAllows) {
  struct Case {
    float label, gap, want;
  };
  const float R = 20;
  const Case cases[] = {
      {40, 1e30f, 40},  // room: the whole label
      {40, 25, 23},     // two points short of the next marker
      {10, 1e30f, 10},  // an empty comment: half the ruler height
      {40, 3, 3},       // markers 3 points apart: 3 wide, no room for text
      {40, 1, 3},       // never below 3
      {40, 8, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(marker_flag_width(c.label, c.gap, R), c.want) << c.label << " " << c.gap;
}

class Marker_List : public Project_Test {};

TEST_F(Marker_List, The257thMarkerIsRefusedWithTheLimitInTheStatusBar) {
  for (int64_t i = 0; i < MARKERS_MAX; i++) ASSERT_TRUE(marker_add(state, i * SEC, nullptr, 0).added) << i;
  int64_t steps = state->history.count;
  Marker_Add_Result r = marker_add(state, 1000 * SEC, nullptr, 0);
  EXPECT_FALSE(r.added);
  EXPECT_EQ(state->document.marker_count, MARKERS_MAX);
  ASSERT_FALSE(rec.status.empty());
  EXPECT_EQ(rec.status.back(), "Tarno has space for 256 markers.");
  EXPECT_EQ(state->history.count, steps);
}

// --- Gestures through the panel's frames ----------------------------------------

constexpr uint64_t WINDOW = 0x7100;
constexpr float WIDTH = 1400, HEIGHT = 700;
constexpr UI_ID PANEL = 0x6d61726b;
// 5,000 points a second: 1 ms is 5 points, a frame at 25 fps 200
constexpr double ZOOM = 5000;

struct Ruler_Gestures : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  std::unique_ptr<Panel_State_Timeline> state = std::make_unique<Panel_State_Timeline>();
  Arena arena = {};
  Core_UI_Pointer previous;
  Core_UI_Pointer pointer;

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(core_harness_start_ui(&h, &why)) << why;
    app = h.app();
    ASSERT_TRUE(arena_init(&arena, 64 << 20, 1 << 20));
    app->project.timeline->sequence_timebase = 25;
    frame();
    state->zoom = state->target_zoom = ZOOM;
    frames(2);
  }
  void TearDown() override {
    app->transport.playing.store(false);
    timeline_panel_store_free(state.get());
    core_harness_stop(&h);
    arena_destroy(&arena);
  }
  Project_Document* doc() { return &app->project.document; }
  void frame() {
    arena_reset(&arena);
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, pointer, &previous,
                  [&] { panel_timeline(app, state.get(), PANEL, &arena, WIDTH); });
    timeline_gestures_release_check(app);
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) frame();
  }
  // Last frame's rectangle of a block.
  void rect(UI_ID id, float out[4]) {
    UI_Block* b = ui_block_by_id(&app->ui, id);
    ASSERT_NE(b, nullptr) << "no block " << id;
    out[0] = b->final_position[0];
    out[1] = b->final_position[1];
    out[2] = b->final_size[0];
    out[3] = b->final_size[1];
  }
  // The pointer `dx` points right of where time 0 lies on the ruler.
  void aim(float dx) {
    float band[4];
    rect(timeline_ruler_band_id(PANEL), band);
    pointer.x = band[0] + (float)(-state->scroll_x) + dx;
    pointer.y = band[1] + band[3] / 2;
  }
  void press() {
    frame();
    pointer.down = true;
    frame();
  }
  void release() {
    pointer.down = false;
    frames(2);
  }
  // Markers at `at` (no comments), shown for two frames; the undo step
  // count then.
  int64_t markers(std::initializer_list<int64_t> at) {
    for (int64_t t : at) EXPECT_TRUE(marker_add(&app->project, t, nullptr, 0).added) << t;
    frames(2);
    return h.steps();
  }
  std::vector<int64_t> times() {
    std::vector<int64_t> out;
    for (int64_t i = 0; i < doc()->marker_count; i++) out.push_back(doc()->markers[i].time);
    return out;
  }
};

TEST_F(Ruler_Gestures, AMarkerDragLandsOnWholeFramesAndIsOneUndoStep) {
  ASSERT_TRUE(marker_add(&app->project, 0, (const uint8_t*)"cue", 3).added);
  action_checkpoint(app, true, "Add marker");
  frames(2);
  Document_Image before = document_image(&app->project);
  int64_t steps = h.steps();

  aim(4);  // on the flag, 0.8 ms after its time
  press();
  EXPECT_TRUE(app->editor.marker_drag.active);
  struct Step {
    float dx;  // from the press
    int64_t want;
  };
  // the pointer 19.9 ms after the press rounds to 0, 20.1 ms to 40 ms
  const Step path[] = {{99.5f, 0}, {100.5f, 40 * MS}, {300.5f, 80 * MS}, {299.5f, 40 * MS}};
  for (const Step& s : path) {
    aim(4 + s.dx);
    frame();
    EXPECT_EQ(times(), std::vector<int64_t>{s.want}) << s.dx;
  }
  EXPECT_EQ(h.steps(), steps) << "nothing is stored while the button is held";
  release();
  EXPECT_FALSE(app->editor.marker_drag.active);
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Move marker");
  Document_Image after = document_image(&app->project);

  history_undo(&app->project);
  expect_same_document(document_image(&app->project), before, "after undo");
  history_redo(&app->project);
  expect_same_document(document_image(&app->project), after, "after redo");
}

TEST_F(Ruler_Gestures, ADraggedMarkerPassesItsNeighbourInOrderAndMarkerEditsWait) {
  int64_t steps = markers({0, 80 * MS});
  aim(4);
  press();
  aim(4 + 601);  // 120.2 ms
  frame();
  // sorted at once: the dragged marker is now the second
  EXPECT_EQ(times(), (std::vector<int64_t>{80 * MS, 120 * MS}));
  EXPECT_EQ(app->editor.marker_drag.index, 1);
  // the list changes of the keyboard wait for the drag to end
  app->project.timeline->playhead.store(200 * MS);
  auto run = [&](Action_Type type, const Action_Params& params) { app->action_bodies[(int)type](app, params); };
  run(Action_Type::insert_marker_at_playhead, {});
  run(Action_Type::delete_marker, action_params_marker(0));
  EXPECT_EQ(times(), (std::vector<int64_t>{80 * MS, 120 * MS}));
  // onto the neighbour's time: the marker stays where it was
  aim(4 + 401);
  frame();
  EXPECT_EQ(times(), (std::vector<int64_t>{80 * MS, 120 * MS}));
  release();
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Move marker");
  // once the drag ended the same actions go through
  run(Action_Type::insert_marker_at_playhead, {});
  EXPECT_EQ(times(), (std::vector<int64_t>{80 * MS, 120 * MS, 200 * MS}));
}

TEST_F(Ruler_Gestures, AClickWithoutMovingStoresNothingAndARightClickOpensTheMarkerMenu) {
  int64_t steps = markers({0, 80 * MS});
  aim(4);
  press();
  release();
  EXPECT_EQ(h.steps(), steps);
  EXPECT_FALSE(app->editor.marker_drag.active);

  aim(404);  // the second marker's flag
  frame();
  pointer.right = true;
  frame();
  pointer.right = false;
  frame();
  EXPECT_EQ(app->editor.context_menu.requested_kind, Context_Menu_Kind::marker);
  EXPECT_EQ(app->editor.context_menu.requested_data.tag, Context_Menu_Data_Tag::marker);
  EXPECT_EQ(app->editor.context_menu.requested_data.marker.index, 1);
}

TEST_F(Ruler_Gestures, ACutCommentBecomesTheFlagsTooltip) {
  const char* long_comment = "Cut to the reaction shot here";
  ASSERT_TRUE(marker_add(&app->project, 0, (const uint8_t*)long_comment, (int64_t)std::strlen(long_comment)).added);
  ASSERT_TRUE(marker_add(&app->project, 4 * MS, nullptr, 0).added);  // 20 points on: the first flag is narrow
  ASSERT_TRUE(marker_add(&app->project, 80 * MS, (const uint8_t*)"ok", 2).added);
  frames(2);
  struct Case {
    float dx;
    const char* tooltip;  // null: none
  };
  for (Case c : {Case{4, long_comment}, Case{404, nullptr}}) {
    aim(c.dx);
    frame();
    ui_widgets_frame_begin(&app->widgets);
    frame();
    const UI_Tooltip& tip = app->widgets.tooltip;
    if (!c.tooltip) {
      EXPECT_EQ(tip.id, 0) << "a comment that fits needs no tooltip";
      continue;
    }
    EXPECT_EQ(tip.id, timeline_marker_flag_id(PANEL, 0));
    EXPECT_EQ(std::string(tip.text, (size_t)tip.length), c.tooltip);
  }
}

TEST_F(Ruler_Gestures, ADoubleClickOnAFlagEditsItsCommentInPlace) {
  int64_t steps = markers({0});
  aim(4);
  press();
  release();
  app->widgets.input.double_click = true;
  press();
  app->widgets.input.double_click = false;
  release();
  ASSERT_TRUE(app->editor.marker_editing);
  EXPECT_EQ(app->editor.editing_marker, 0);
  EXPECT_NE(app->widgets.input.focus_id, 0) << "the comment field takes the focus";
  const char32_t typed[] = U"cue";
  for (int i = 0; i < 3; i++) app->widgets.input.runes[i] = typed[i];
  app->widgets.input.rune_count = 3;
  frame();
  app->widgets.input.rune_count = 0;
  pointer.key = Key::enter;
  frame();
  pointer.key = Key::unknown;
  frame();
  EXPECT_EQ(std::string((const char*)doc()->markers[0].comment, (size_t)doc()->markers[0].comment_length), "cue");
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Edit marker text");
  // a click elsewhere takes the focus away and ends the editing
  aim(900);
  pointer.y += 200;
  press();
  release();
  EXPECT_FALSE(app->editor.marker_editing);
  EXPECT_EQ(app->widgets.input.focus_id, 0);
}

TEST_F(Ruler_Gestures, TheMarkerHoldAddsAMarkerOnTheNearestFrame) {
  app->editor.hold_modes.marker = true;
  int64_t steps = h.steps();
  aim(601);  // 120.2 ms: the frame at 120 ms
  press();
  release();
  EXPECT_EQ(times(), std::vector<int64_t>{120 * MS});
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Add marker");
  // pressed again within 6 points the hold takes that marker instead
  aim(604);
  press();
  EXPECT_TRUE(app->editor.marker_drag.active);
  release();
  EXPECT_EQ(times(), std::vector<int64_t>{120 * MS});
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_FALSE(app->transport.scrubbing) << "the marker hold never scrubs";
}

TEST_F(Ruler_Gestures, AScrubPausesPlaybackAndResumesItAtTheRelease) {
  struct Case {
    bool playing, stop_on_seek, playing_after;
  };
  const Case cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    app->config.stop_playback_on_seek = c.stop_on_seek;
    app->transport.playing.store(c.playing);
    aim(405);  // 81 ms: the frame at 80 ms
    press();
    EXPECT_TRUE(app->transport.scrubbing);
    EXPECT_FALSE(app->transport.playing.load()) << "playback pauses while the playhead is dragged";
    EXPECT_EQ(app->project.timeline->playhead.load(), 80 * MS);
    aim(595);  // 119 ms: 120 ms
    frame();
    EXPECT_EQ(app->project.timeline->playhead.load(), 120 * MS);
    EXPECT_EQ(app->transport.play_start_ns.load(), 120 * MS);
    release();
    EXPECT_FALSE(app->transport.scrubbing);
    EXPECT_EQ(app->transport.playing.load(), c.playing_after) << c.playing << c.stop_on_seek;
    app->transport.playing.store(false);
  }
}

TEST_F(Ruler_Gestures, AScrubEndsWhenTheButtonIsUpEvenWithoutItsPanel) {
  app->transport.playing.store(true);
  aim(405);
  press();
  ASSERT_TRUE(app->transport.scrubbing);
  // the panel is not built any more when the button comes up
  pointer.down = false;
  core_ui_frame(app, WINDOW, WIDTH, HEIGHT, pointer, &previous, [] {});
  timeline_gestures_release_check(app);
  EXPECT_FALSE(app->transport.scrubbing);
  EXPECT_TRUE(app->transport.playing.load()) << "play works again";
}

TEST_F(Ruler_Gestures, ARangeSelectionTakesThePartsOfTheClipsUnderTheSpan) {
  Timeline_Document* t = app->project.timeline;
  struct Case {
    bool option;
    std::vector<std::pair<bool, std::pair<int64_t, int64_t>>> want;  // video side, span
  };
  const Case cases[] = {
      // the clip part and its linked partner's, both ends as dragged
      {false, {{true, {100 * MS, 300'200'000}}, {false, {100 * MS, 300'200'000}}}},
      // with the option key the bare span on the video row, on whole frames
      {true, {{true, {0, 280 * MS}}}},
  };
  for (const Case& c : cases) {
    project_clear(&app->project, &app->config.new_project);
    t->sequence_timebase = 25;
    Clip* v = fixture_add_clip(t, t->video_tracks[0], 100 * MS, 400 * MS);
    Clip* a = fixture_add_clip(t, t->audio_tracks[0], 100 * MS, 400 * MS, Clip_Type::audio);
    v->next = a->handle;
    a->prev = v->handle;
    frames(2);
    int64_t steps = h.steps();
    float area[4];
    rect(timeline_track_area_id(PANEL, true), area);
    float row = track_row_top(app, state.get(), 0, true) + 10;
    app->input.keys[(int)Key::ctrl_or_cmd].state = KEY_STATE_DOWN;  // the range-select hold
    if (c.option) app->widgets.input.alt = true;
    aim(101);  // 20.2 ms: the press lands on the start of its frame, 0
    pointer.y = area[1] + row;
    press();
    EXPECT_FALSE(app->transport.scrubbing);
    EXPECT_EQ(app->editor.range_drag.phase, 1);
    aim(1501);  // 300.2 ms
    pointer.y = area[1] + row;
    frame();
    frame();
    release();
    app->input.keys[(int)Key::ctrl_or_cmd].state = 0;
    app->widgets.input.alt = false;
    std::vector<std::pair<bool, std::pair<int64_t, int64_t>>> got;
    for (int64_t i = 0; i < t->selected_range_count; i++) {
      const Time_Range& r = t->selected_ranges[i];
      got.push_back({r.track == t->video_tracks[0], {r.start, r.end}});
    }
    EXPECT_EQ(got, c.want) << c.option;
    EXPECT_EQ(h.steps(), steps + 1);
    EXPECT_EQ(h.last_step(), "Range selection");
  }
}

}  // namespace
