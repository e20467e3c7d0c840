// The timeline panel built by real frames of the core: its first-frame
// view, the rows of its sections, the wheel's zoom, pan and row zoom driven
// by scroll events at places the last frame's blocks give, and the playhead
// layer's trail and view follow, the header column's divider and the keyframe
// view's header.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend/host.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/frontend_timeline/panel.h"
#include "src/dynamic/frontend_timeline/playhead.h"
#include "src/dynamic/frontend_timeline/view.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t MAIN = 0x7100;
constexpr int32_t WIDTH = 1600, HEIGHT = 900;
constexpr int64_t SEC = 1000000000;

struct Timeline_Frame {
  Core_Harness h;
  App_State* app = nullptr;

  void start(bool animations = false) {
    core_harness_start(&h);
    app = h.app();
    core_harness_main_window(&h, MAIN, WIDTH, HEIGHT);
    app->config.disable_animations = !animations;
    std::string why;
    ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->fonts != nullptr; }, &why)) << why;
    ASSERT_TRUE(core_harness_frames(&h, 3));
  }
  ~Timeline_Frame() { core_harness_stop(&h); }

  Timeline_Document* doc() { return app->project.timeline; }
  Panel_Handle panel() { return tile_find_panel(app, tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID), Panel_Type::timeline); }
  Panel_State_Timeline* state(Panel_Handle p = 0) {
    Tab_Panel* t = tab_panel_get(&app->editor.panels, p ? p : panel());
    return t ? &t->state.timeline : nullptr;
  }
  // Last frame's rectangle of a block, in window points (scale 1).
  bool rect(UI_ID id, float out[4]) {
    UI_Block* b = ui_block_by_id(&app->ui, id);
    if (!b) return false;
    out[0] = b->final_position[0];
    out[1] = b->final_position[1];
    out[2] = b->final_size[0];
    out[3] = b->final_size[1];
    return true;
  }
  Platform_Event move(float x, float y) {
    Platform_Event e = core_event(Message_Mouse_Move);
    e.window = (Window_Handle)(uintptr_t)MAIN;
    e.message.mouse_move = {{(int32_t)x, (int32_t)y}, {(int32_t)x, (int32_t)y}, {0, 0}};
    return e;
  }
  Platform_Event key(Key k, bool down) { return core_key_event(MAIN, k, down); }
  // One wheel event of `amount` units at (x, y) with `modifier` held; a
  // precise wheel reports its amount as the delta, a notched one as lines.
  bool wheel(float x, float y, float amount, bool precise, Key modifier) {
    Platform_Event s = core_event(Message_Mouse_Scroll_Y);
    s.window = (Window_Handle)(uintptr_t)MAIN;
    s.message.scroll = {precise ? amount : (amount > 0 ? 1.0f : -1.0f), precise ? 0.0f : amount, precise};
    std::vector<Platform_Event> events = {move(x, y)};
    if (modifier != Key::unknown) events.push_back(key(modifier, true));
    events.push_back(s);
    if (!core_harness_frame(&h, events)) return false;
    if (modifier != Key::unknown && !core_harness_frame(&h, {key(modifier, false)})) return false;
    return core_harness_frame(&h);
  }
  // Pointer to (x, y), then a left press and release there, a frame each.
  bool click(float x, float y) {
    return core_harness_frame(&h, {move(x, y)}) && core_harness_frame(&h, {key(Key::mouse_l, true)}) &&
           core_harness_frame(&h, {key(Key::mouse_l, false)}) && core_harness_frame(&h);
  }
  bool click_on(UI_ID id) {
    float r[4];
    return rect(id, r) && click(r[0] + r[2] / 2, r[1] + r[3] / 2);
  }
  // A second timeline panel as the selected tab of the media tile.
  Panel_Handle second_panel(UI_Tile_Tab_List** tabs) {
    UI_Tile_Tree* t = &app->tiles;
    uint64_t media = t->nodes[t->nodes[tile_window_root(t, MAIN_WINDOW_UI_ID)].first].first;
    Panel_Handle second = tab_panel_alloc(&app->editor.panels, Panel_Type::timeline);
    *tabs = &t->tab_lists[media];
    (*tabs)->tabs[(*tabs)->tab_count++] = second;
    (*tabs)->selected_tab = (*tabs)->tab_count - 1;
    return second;
  }
  // The editor with the default timeline panel and a second one, built.
  void start_two(Panel_Handle* first, Panel_Handle* second, UI_Tile_Tab_List** tabs) {
    start();
    *first = panel();
    *second = second_panel(tabs);
    ASSERT_TRUE(core_harness_frames(&h, 2));
  }
  // A fresh list of tracks; the old ones stay in the pool, unlisted.
  void tracks(int video, int audio) {
    doc()->video_track_count = doc()->audio_track_count = 0;
    for (int i = 0; i < video; i++) track_create(doc(), true);
    for (int i = 0; i < audio; i++) track_create(doc(), false);
  }
};

TEST(TimelinePanel, ANewPanelShowsTheDefaultView) {
  Timeline_Frame f;
  f.start();
  Panel_Handle p = f.panel();
  ASSERT_NE(p, 0u);
  Panel_State_Timeline* s = f.state();
  EXPECT_TRUE(s->init);
  EXPECT_EQ(s->zoom, 10.0);
  EXPECT_EQ(s->target_zoom, 10.0);
  EXPECT_EQ(s->scroll_x, 0.0);
  EXPECT_FLOAT_EQ(s->sidebar_div, 0.15f);
  // snapped so that the section ends on a whole device pixel
  float sections = f.state()->section_viewport_h_video / s->div_0;
  EXPECT_NEAR(s->div_0, 0.3f, 1 / sections);
  EXPECT_EQ(s->div_0 * sections, std::round(s->div_0 * sections));
  EXPECT_EQ(s->div_1, 0.0f);
  EXPECT_EQ(s->effects_mode, Effects_Section_Mode::dope_sheet);
  EXPECT_FALSE(s->effects_open);
  ASSERT_NE(s->store, nullptr);

  // The header column takes 15 % of the panel, the video section 30 % of
  // the height below the ruler, the track area the rest of the width.
  float root[4], content[4], video[4], area[4];
  ASSERT_TRUE(f.rect(timeline_block_id((UI_ID)p, Timeline_Block::root), root));
  ASSERT_TRUE(f.rect(timeline_block_id((UI_ID)p, Timeline_Block::content), content));
  ASSERT_TRUE(f.rect(timeline_block_id((UI_ID)p, Timeline_Block::video_section), video));
  ASSERT_TRUE(f.rect(timeline_track_area_id((UI_ID)p, true), area));
  float inner = root[2] - 4;
  EXPECT_NEAR(area[0] - content[0], std::floor(0.15f * inner), 1.0f);
  EXPECT_NEAR(area[2], inner - std::floor(0.15f * inner), 1.0f);
  EXPECT_NEAR(video[3], 0.3f * (content[3] - TIMELINE_RULER_HEIGHT - 1), 1.0f);
  EXPECT_EQ(s->section_viewport_h_video, video[3]);
  EXPECT_EQ(s->view_width, area[2]);
}

TEST(TimelinePanel, TheHeaderColumnStaysBetween170PointsAnd95Percent) {
  Timeline_Frame f;
  f.start();
  Panel_State_Timeline s = *f.state();
  struct Case {
    float width, share, want_sidebar;
  } cases[] = {
      {1004, 0.15f, 170},  // 15 % of 1000 is below 170 points
      {1004, 0.5f, 500},
      {150, 0.15f, std::floor(0.95f * 146)},   // narrower than 170: 95 % of it
      {2004, 0.99f, std::floor(0.95f * 2000)},  // a divider dragged too far stops at 95 %
  };
  for (const Case& c : cases) {
    s.sidebar_div = c.share;
    Timeline_Columns columns = timeline_layout_columns(f.app, &s, 0, c.width);
    EXPECT_EQ(columns.sidebar, c.want_sidebar) << c.width << " " << c.share;
    EXPECT_EQ(columns.sidebar + columns.track_area, c.width - 4);
  }
}

TEST(TimelinePanel, TwoPanelsKeepTheirOwnViewAndIdentifiers) {
  Timeline_Frame f;
  Panel_Handle first = 0, second = 0;
  UI_Tile_Tab_List* tabs = nullptr;
  ASSERT_NO_FATAL_FAILURE(f.start_two(&first, &second, &tabs));
  ASSERT_NE(first, second);
  EXPECT_TRUE(f.state(second)->init);
  f.state(first)->target_zoom = 50;
  ASSERT_TRUE(core_harness_frames(&f.h, 2));
  EXPECT_EQ(f.state(first)->zoom, 50.0);
  EXPECT_EQ(f.state(second)->zoom, 10.0);
  for (Timeline_Block b : {Timeline_Block::root, Timeline_Block::content, Timeline_Block::video_section,
                           Timeline_Block::playhead_layer}) {
    UI_ID a = timeline_block_id((UI_ID)first, b), c = timeline_block_id((UI_ID)second, b);
    EXPECT_NE(a, c);
    EXPECT_NE(ui_block_by_id(&f.app->ui, a), nullptr);
    EXPECT_NE(ui_block_by_id(&f.app->ui, c), nullptr);
  }
  EXPECT_NE(f.state(first)->store, f.state(second)->store);
  // Closing the panel frees its store (a leak would fail the sanitizer run).
  tab_panel_free(f.app, second);
  tabs->tab_count--;
  tabs->selected_tab = 0;
  ASSERT_TRUE(core_harness_frames(&f.h, 1));
}

TEST(TimelinePanel, RowsAnswerTheirTrackAndTheNewTrackBands) {
  Timeline_Frame f;
  f.start();
  f.tracks(3, 2);
  Panel_State_Timeline s = {};
  s.section_viewport_h_video = 300;
  timeline_snapshot_track_heights(f.app, &s);
  for (int64_t i = 0; i < 3; i++) EXPECT_EQ(track_height(f.app, &s, f.doc()->video_tracks[i]), 45.0f);
  // 24 + 135 fits in 300: the rows sit at the bottom, from y 165.
  EXPECT_EQ(section_tracks_top(f.app, &s, Timeline_Section_Type::video), 165.0f);
  struct Case {
    bool video;
    float y;
    int64_t row;
    bool new_track;
    float top;
  } cases[] = {
      {true, 0, 3, true, 120},     {true, 164.9f, 3, true, 120}, {true, 165, 2, false, 165},
      {true, 254.9f, 1, false, 210}, {true, 299, 0, false, 255},   {true, 300, -1, false, 0},
      {false, -1, -1, false, 0},     {false, 0, 0, false, 0},      {false, 89.9f, 1, false, 45},
      {false, 90, 2, true, 90},      {false, 4000, 2, true, 90},
  };
  for (const Case& c : cases) {
    Track_Handle track = 1;
    bool new_track = true;
    float top = -5;
    int64_t row = track_row_at_y(f.app, &s, c.video, c.y, &track, &new_track, &top);
    SCOPED_TRACE(testing::Message() << (c.video ? "video " : "audio ") << c.y);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(new_track, c.new_track);
    EXPECT_EQ(top, c.top);
    const Track_Handle* list = c.video ? f.doc()->video_tracks : f.doc()->audio_tracks;
    EXPECT_EQ(track, row >= 0 && !c.new_track ? list[row] : 0);
    if (row >= 0) {
      EXPECT_EQ(track_row_top_any(f.app, &s, row, c.video), c.top);
    }
  }
  // No tracks: the whole video section is the new-track band.
  f.tracks(0, 0);
  timeline_snapshot_track_heights(f.app, &s);
  bool new_track = false;
  EXPECT_EQ(track_row_at_y(f.app, &s, true, 299, nullptr, &new_track, nullptr), 0);
  EXPECT_TRUE(new_track);
}

TEST(TimelinePanel, HeightsSnapToDevicePixelsAndScheduledHeightsGoByTrack) {
  Timeline_Frame f;
  f.start();
  f.tracks(1, 1);
  f.h.platform->windows[0].backing_scale = 1.5f;
  ASSERT_TRUE(core_harness_frames(&f.h, 2));
  Panel_State_Timeline* s = f.state();
  Track_Handle v = f.doc()->video_tracks[0], a = f.doc()->audio_tracks[0];
  float h = s->frame_track_heights[handle_index(v)];
  EXPECT_EQ(f.app->track_heights[v], 45);
  EXPECT_FLOAT_EQ(h * 1.5f, 68.0f) << "45 points are 67.5 device pixels, rounded away from zero";
  // A height scheduled for a track is written after the frame's interface,
  // even when the map grew meanwhile; a deleted track's is dropped, and a
  // height below the least is raised to it.
  timeline_track_height_schedule(f.app, a, 80);
  timeline_track_height_schedule(f.app, v, 3);
  Track_Handle gone = track_create(f.doc(), false);
  f.doc()->audio_track_count--;
  fixed_slot_map_free(&f.doc()->tracks, gone);
  timeline_track_height_schedule(f.app, gone, 60);
  for (int i = 0; i < 50; i++) f.app->track_heights[0x100000000ull * 7 + 900 + i] = 45;
  ASSERT_TRUE(core_harness_frames(&f.h, 1));
  EXPECT_EQ(f.app->track_heights[a], 80);
  EXPECT_EQ(f.app->track_heights[v], TRACK_HEIGHT_MIN);
  EXPECT_EQ(f.app->track_heights.count(gone), 0u);
  EXPECT_TRUE(f.app->track_height_updates.empty());
}

TEST(TimelinePanel, WheelZoomKeepsTheTimeUnderThePointerAndStopsAtItsLimits) {
  Timeline_Frame f;
  f.start();
  f.app->config.zoom_sensitivity = 1;
  Panel_Handle p = f.panel();
  float area[4];
  ASSERT_TRUE(f.rect(timeline_track_area_id((UI_ID)p, true), area));
  float px = area[0] + 300, py = area[1] + area[3] / 2;
  struct Case {
    const char* name;
    double zoom, scroll;
    float amount;
    bool precise;
    double want_zoom;
  } cases[] = {
      {"one notch in", 10, 0, 1, false, 13.3},
      {"two notches out", 100, 500, -2, false, 100 / 1.33 / 1.33},
      {"a trackpad zooms with a tenth of the exponent", 10, 40, 2.5f, true, 10 * std::pow(1.33, 0.25)},
      {"stops at 20,000", 19000, 1000, 1, false, 20000},
      {"stops at 0.01", 0.011, 1000, -1, false, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panel_State_Timeline* s = f.state();
    s->zoom = s->target_zoom = c.zoom;
    s->scroll_x = s->target_scroll_x = c.scroll;
    double time = (c.scroll + 300) / c.zoom;
    ASSERT_TRUE(f.wheel(px, py, c.amount, c.precise, Key::ctrl_or_cmd));
    EXPECT_NEAR(s->target_zoom, c.want_zoom, c.want_zoom * 1e-9);
    EXPECT_NEAR((s->target_scroll_x + 300) / s->target_zoom, time, 1e-9) << "the time under the pointer stays";
    // without animations the shown view has reached the targets
    EXPECT_EQ(s->zoom, s->target_zoom);
    EXPECT_EQ(s->scroll_x, s->target_scroll_x);
  }
}

// As a slow frame sees a real Ctrl+wheel: Ctrl went down frames before, and
// the wheel and Ctrl's release arrive in one frame. The wheel zooms.
TEST(TimelinePanel, AWheelZoomsWhenCtrlIsLetGoInTheWheelsFrame) {
  Timeline_Frame f;
  f.start();
  f.app->config.zoom_sensitivity = 1;
  float area[4];
  ASSERT_TRUE(f.rect(timeline_track_area_id((UI_ID)f.panel(), true), area));
  Platform_Event s = core_event(Message_Mouse_Scroll_Y);
  s.window = (Window_Handle)(uintptr_t)MAIN;
  s.message.scroll = {1, 1, false};
  s.control = true;
  ASSERT_TRUE(core_harness_frame(&f.h, {f.move(area[0] + 300, area[1] + area[3] / 2)}));
  ASSERT_TRUE(core_harness_frame(&f.h, {f.key(Key::l_ctrl, true)}));
  ASSERT_TRUE(core_harness_frame(&f.h, {s, f.key(Key::l_ctrl, false)}));
  ASSERT_TRUE(core_harness_frames(&f.h, 2));
  Panel_State_Timeline* st = f.state();
  EXPECT_NEAR(st->zoom, 13.3, 1e-9);
  EXPECT_NEAR((st->scroll_x + 300) / st->zoom, 30.0, 1e-9) << "the time under the pointer stays";
}

TEST(TimelinePanel, AltWheelPansAndATrackpadPansFiveTimesAsFar) {
  Timeline_Frame f;
  f.start();
  f.app->config.scroll_sensitivity = 1;
  Panel_Handle p = f.panel();
  float area[4];
  ASSERT_TRUE(f.rect(timeline_track_area_id((UI_ID)p, true), area));
  Panel_State_Timeline* s = f.state();
  struct Case {
    float amount;
    bool precise;
    double start, want;
  } cases[] = {
      {1, false, 1000, 1000 - TIMELINE_SCROLL_STEP},
      {-1, false, 1000, 1000 + TIMELINE_SCROLL_STEP},
      {1.5f, true, 1000, 1000 - 1.5 * 5 * TIMELINE_SCROLL_STEP},
      {3, false, 10, 0},  // never before time 0
  };
  for (const Case& c : cases) {
    s->scroll_x = s->target_scroll_x = c.start;
    ASSERT_TRUE(f.wheel(area[0] + 100, area[1] + 10, c.amount, c.precise, Key::alt_or_option));
    EXPECT_NEAR(s->target_scroll_x, c.want, 1e-6) << c.amount << (c.precise ? " precise" : "");
    EXPECT_EQ(s->zoom, 10.0);
  }
}

TEST(TimelinePanel, RowZoomKeepsTheRowUnderThePointerAndLeavesLockedTracks) {
  Timeline_Frame f;
  f.start();
  f.tracks(1, 8);
  Track_Handle locked = f.doc()->audio_tracks[5];
  fixed_slot_map_get(&f.doc()->tracks, locked)->flags |= track_locked;
  ASSERT_TRUE(core_harness_frames(&f.h, 2));
  Panel_Handle p = f.panel();
  Panel_State_Timeline* s = f.state();
  float area[4];
  ASSERT_TRUE(f.rect(timeline_track_area_id((UI_ID)p, false), area));
  ASSERT_GT(8 * 45, s->section_viewport_h_audio) << "the rows must overflow for the section to scroll";
  // 20 points into audio row 2
  float py = area[1] + 2 * 45 + 20;
  ASSERT_TRUE(f.wheel(area[0] + 50, py, 1, false, Key::shift));
  EXPECT_EQ(s->zoom_pending_audio, 0.0f) << "applied in one frame without animations";
  for (int64_t i = 0; i < 8; i++) {
    Track_Handle t = f.doc()->audio_tracks[i];
    EXPECT_EQ(f.app->track_heights[t], t == locked ? 45 : 45 + 7) << "round(45 * 0.15) = 7 per row, row " << i;
  }
  float y = py - area[1] + s->scroll_y_audio_offset[1];
  float top = 0;
  EXPECT_EQ(track_row_at_y(f.app, s, false, y, nullptr, nullptr, &top), 2);
  EXPECT_NEAR((y - top) / 52, 20.0 / 45, 1e-4) << "the pointer stays at the same place in its row";
  EXPECT_EQ(s->scroll_target_audio[1], s->scroll_y_audio_offset[1]);

  // Zooming far out stops every row at the least height.
  ASSERT_TRUE(f.wheel(area[0] + 50, py, -30, false, Key::shift));
  ASSERT_TRUE(core_harness_frames(&f.h, 3));
  for (int64_t i = 0; i < 8; i++) {
    Track_Handle t = f.doc()->audio_tracks[i];
    EXPECT_EQ(f.app->track_heights[t], t == locked ? 45 : TRACK_HEIGHT_MIN);
  }
}

TEST(TimelinePanel, WithAnimationsTheViewEasesTowardItsTargets) {
  Timeline_Frame f;
  f.start(true);
  Panel_State_Timeline* s = f.state();
  s->target_zoom = 100;
  ASSERT_TRUE(core_harness_frame(&f.h));
  EXPECT_GT(s->zoom, 10.0);
  EXPECT_LT(s->zoom, 100.0);
  ASSERT_TRUE(core_harness_frames(&f.h, 60));
  EXPECT_EQ(s->zoom, 100.0);
  // The keyboard zoom moves view and targets together.
  f.app->editor.focused_panel = f.panel();
  f.app->config.keyboard_zoom_sensitivity = 1;
  ASSERT_TRUE(core_harness_frame(&f.h));
  push_action(f.app, Action_Type::zoom_in_on_playhead, {});
  ASSERT_TRUE(core_harness_frames(&f.h, 2));
  EXPECT_NEAR(s->zoom, 133, 1e-9);
  EXPECT_EQ(s->target_zoom, s->zoom);
}

TEST(TimelinePanel, PlayheadTrailAndColours) {
  struct Case {
    double zoom;
    float want;
  } cases[] = {{10, 12}, {0.01, 10.002f}, {2450, 500}, {20000, 500}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(timeline_playhead_trail_width(c.zoom), c.want) << c.zoom;
  // grey goes darker; a colour darker and less saturated; alpha stays
  EXPECT_EQ(timeline_playhead_dimmed(0x808080ffu), 0x1a1a1affu);
  UI_Color dimmed = timeline_playhead_dimmed(0xff4020c0u);
  EXPECT_EQ(dimmed & 0xff, 0xc0u);
  EXPECT_LT(dimmed >> 24, 0xffu);
  EXPECT_EQ(timeline_playhead_dimmed(0x000000ffu), 0x000000ffu);

  Timeline_Frame f;
  f.start();
  Panel_State_Timeline* s = f.state();
  // At 60 frames a second the trail covers a third of the way each frame.
  f.app->transport.playing.store(true);
  ASSERT_TRUE(core_harness_frames(&f.h, 4));
  double grown = 1 - std::pow(2.0 / 3, 4);
  EXPECT_NEAR(s->cursor_trail_scale, grown, 1e-3);
  f.app->transport.playing.store(false);
  ASSERT_TRUE(core_harness_frames(&f.h, 4));
  EXPECT_NEAR(s->cursor_trail_scale, grown * std::pow(2.0 / 3, 4), 1e-3);
}

TEST(TimelinePanel, ViewFollowPagesOnlyTheActivePanel) {
  Timeline_Frame f;
  Panel_Handle first = 0, second = 0;
  UI_Tile_Tab_List* tabs = nullptr;
  ASSERT_NO_FATAL_FAILURE(f.start_two(&first, &second, &tabs));
  EXPECT_EQ(f.app->editor.active_timeline, first) << "the first one built until one is clicked";
  Panel_State_Timeline* s = f.state(first);
  double w = s->view_width;
  ASSERT_GT(w, 100);
  struct Case {
    double start_scroll;
    int64_t playhead;
    double want;
  } cases[] = {
      {0, 1000 * SEC, 1000 * 10 - w + 0.15 * w},  // far right: 15 % inside the right edge
      {5000, 100 * SEC, 1000 - 0.15 * w},         // left of the view
      {500, 60 * SEC, 500},                       // in view: stays
      {500, 10 * SEC, 0},                          // never before time 0
  };
  for (const Case& c : cases) {
    s->scroll_x = s->target_scroll_x = c.start_scroll;
    f.state(second)->scroll_x = f.state(second)->target_scroll_x = 0;
    f.doc()->playhead.store(c.playhead);
    f.app->transport.follow_playhead_request = true;
    ASSERT_TRUE(core_harness_frame(&f.h));
    EXPECT_NEAR(s->target_scroll_x, std::max(c.want, 0.0), 1e-6) << c.playhead / SEC;
    EXPECT_FALSE(f.app->transport.follow_playhead_request);
    EXPECT_EQ(f.state(second)->target_scroll_x, 0.0) << "an inactive panel does not move";
  }
  // A click on the other panel makes it the active one.
  float root[4];
  ASSERT_TRUE(f.rect(timeline_block_id((UI_ID)second, Timeline_Block::root), root));
  ASSERT_TRUE(core_harness_frame(&f.h, {f.move(root[0] + root[2] / 2, root[1] + root[3] / 2)}));
  ASSERT_TRUE(core_harness_frame(&f.h, {f.key(Key::mouse_l, true)}));
  ASSERT_TRUE(core_harness_frame(&f.h, {f.key(Key::mouse_l, false)}));
  EXPECT_EQ(f.app->editor.active_timeline, second);
}

TEST(TimelinePanel, ADamagedProjectDrawsWithAFiniteView) {
  Timeline_Frame f;
  f.start();
  Timeline_Document* d = f.doc();
  f.tracks(2, 2);
  d->video_tracks[1] = 0xdead00000007ull;  // stale handle
  d->audio_tracks[0] = 0;
  f.app->track_heights[d->video_tracks[0]] = -50;
  f.app->track_heights[d->audio_tracks[1]] = 1ll << 60;
  d->sequence_timebase = 0;  // no whole frame rate: no frame lines
  Clip* c = clip_take_slot(d, Clip_Type::video);
  c->track = 0xbeef00000009ull;  // on no listed track
  c->speed = -1;
  c->track_end_ts = SEC;
  Panel_State_Timeline* s = f.state();
  s->target_zoom = std::nan("");
  s->target_scroll_x = INFINITY;
  s->div_0_target = std::nan("");
  s->zoom = 1e6;  // a ruler's worth of frame lines if the rate were there
  ASSERT_TRUE(core_harness_frames(&f.h, 3));
  EXPECT_TRUE(std::isfinite(s->zoom) && s->zoom >= TIMELINE_ZOOM_MIN && s->zoom <= TIMELINE_ZOOM_MAX);
  EXPECT_TRUE(std::isfinite(s->scroll_x));
  EXPECT_TRUE(std::isfinite(s->section_viewport_h_video));
  EXPECT_TRUE(std::isfinite(s->section_viewport_h_audio));
  EXPECT_EQ(track_height(f.app, s, d->video_tracks[0]), (float)TRACK_HEIGHT_MIN);
  EXPECT_LE(track_height(f.app, s, d->audio_tracks[1]), 4096.0f);
}


TEST(TimelinePanel, TheHeaderColumnsDividerSetsItsShareAndStopsAt170Points) {
  Timeline_Frame f;
  f.start();
  Panel_Handle p = f.panel();
  UI_ID area_id = timeline_track_area_id((UI_ID)p, true);
  float area[4], content[4], grip[4];
  ASSERT_TRUE(f.rect(area_id, area));
  ASSERT_TRUE(f.rect(timeline_block_id((UI_ID)p, Timeline_Block::content), content));
  ASSERT_TRUE(f.rect(timeline_block_id((UI_ID)p, Timeline_Block::divider_sidebar), grip));
  float length = area[0] + area[2] - content[0];
  float column = area[0] - content[0];
  EXPECT_NEAR(grip[0] + grip[2] / 2, area[0], 0.5f) << "on the boundary of the header column and the tracks";
  ASSERT_NE(ui_block_by_id(&f.app->ui, timeline_sidebar_divider_line_id((UI_ID)p)), nullptr);
  EXPECT_EQ(ui_block_by_id(&f.app->ui, timeline_sidebar_divider_line_id((UI_ID)p))->style.colors[0],
            f.app->ui_style->background_shade);

  // Pressed a point off its middle and dragged 300 points right: the
  // column grows by the drag, not by where the press landed.
  float x = grip[0] + grip[2] / 2 + 1, y = grip[1] + grip[3] / 2;
  ASSERT_TRUE(core_harness_frame(&f.h, {f.move(x, y)}));
  EXPECT_EQ(f.app->ui.hot_id, timeline_block_id((UI_ID)p, Timeline_Block::divider_sidebar));
  ASSERT_TRUE(core_harness_frame(&f.h, {f.key(Key::mouse_l, true)}));
  for (float dx : {100.0f, 200.0f, 300.0f}) ASSERT_TRUE(core_harness_frame(&f.h, {f.move(x + dx, y)}));
  ASSERT_TRUE(core_harness_frame(&f.h, {f.key(Key::mouse_l, false)}));
  ASSERT_TRUE(core_harness_frames(&f.h, 2));
  Panel_State_Timeline* s = f.state();
  EXPECT_NEAR(s->sidebar_div, (column + 300) / length, 1 / length);
  ASSERT_TRUE(f.rect(area_id, area));
  EXPECT_NEAR(area[0] - content[0], column + 300, 1.0f);

  // Dragged far left it stops at 170 points, far right at 95 %.
  for (float to : {content[0] - 500, content[0] + length * 2}) {
    ASSERT_TRUE(f.rect(timeline_block_id((UI_ID)p, Timeline_Block::divider_sidebar), grip));
    x = grip[0] + grip[2] / 2;
    ASSERT_TRUE(core_harness_frame(&f.h, {f.move(x, y)}));
    ASSERT_TRUE(core_harness_frame(&f.h, {f.key(Key::mouse_l, true)}));
    ASSERT_TRUE(core_harness_frame(&f.h, {f.move(to, y)}));
    ASSERT_TRUE(core_harness_frame(&f.h, {f.key(Key::mouse_l, false)}));
    ASSERT_TRUE(core_harness_frames(&f.h, 2));
    ASSERT_TRUE(f.rect(area_id, area));
    float want = to < content[0] ? 170.0f : std::floor(0.95f * length);
    EXPECT_NEAR(area[0] - content[0], want, 1.0f) << to;
  }
}

TEST(TimelinePanel, TheKeyframeViewOpensFromItsHeaderAndClosingRemembersItsShare) {
  Timeline_Frame f;
  f.start();
  Panel_Handle p = f.panel();
  Panel_State_Timeline* s = f.state();
  UI_ID header = timeline_block_id((UI_ID)p, Timeline_Block::effects_header);
  float content[4], h[4], video[4];
  ASSERT_TRUE(f.rect(timeline_block_id((UI_ID)p, Timeline_Block::content), content));
  ASSERT_TRUE(f.rect(header, h));
  ASSERT_TRUE(f.rect(timeline_block_id((UI_ID)p, Timeline_Block::video_section), video));
  float H = content[3] - TIMELINE_RULER_HEIGHT - 1;
  float m = timeline_divider_margin(H);
  // Closed, the header sits on the divider under the video section, over
  // the header column.
  EXPECT_NEAR(h[1] + h[3] / 2, video[1] + video[3] + TIMELINE_SECTION_GAP / 2, 0.5f);
  EXPECT_EQ(h[0], content[0]);
  ASSERT_TRUE(core_harness_frame(&f.h, {f.move(h[0] + h[2] - 4, h[1] + h[3] / 2)}));
  EXPECT_STREQ(f.app->widgets.hover_hint, "Expand keyframe timeline view.");

  // The first opening gives the view half the sections.
  ASSERT_TRUE(f.click(h[0] + h[2] - 4, h[1] + h[3] / 2));
  EXPECT_TRUE(s->effects_open);
  EXPECT_NEAR(s->div_1_target, 0.5f, 1 / H);
  EXPECT_NEAR(s->div_0_target, std::clamp(0.3f - 0.25f, m, 1 - m - 0.5f), 1 / H);
  ASSERT_TRUE(core_harness_frames(&f.h, 2));
  EXPECT_NEAR(s->section_viewport_h_effects, 0.5f * H, 1.0f);
  EXPECT_NE(ui_block_by_id(&f.app->ui, timeline_block_id((UI_ID)p, Timeline_Block::effects_section)), nullptr);
  float effects[4];
  ASSERT_TRUE(f.rect(timeline_block_id((UI_ID)p, Timeline_Block::effects_section), effects));
  ASSERT_TRUE(f.rect(header, h));
  EXPECT_EQ(h[1], effects[1]) << "open, it heads the view";

  // The chips choose what the view shows; the current one is lit.
  EXPECT_EQ(s->effects_mode, Effects_Section_Mode::dope_sheet);
  ASSERT_TRUE(f.click_on(timeline_effects_chip_id((UI_ID)p, Effects_Section_Mode::curve_editor)));
  EXPECT_EQ(s->effects_mode, Effects_Section_Mode::curve_editor);
  EXPECT_TRUE(s->effects_open) << "a chip does not close the view";
  UI_Color lit = f.app->ui_style->palette.color_std_default[(int)UI_Button_Color_Style::highlight];
  EXPECT_EQ(ui_block_by_id(&f.app->ui, timeline_effects_chip_id((UI_ID)p, Effects_Section_Mode::curve_editor))
                ->style.colors[0],
            lit);
  float chip[4];
  ASSERT_TRUE(f.rect(timeline_effects_chip_id((UI_ID)p, Effects_Section_Mode::both), chip));
  ASSERT_TRUE(core_harness_frame(&f.h, {f.move(chip[0] + 2, chip[1] + 2)}));
  EXPECT_STREQ(f.app->widgets.hover_hint, "Dope sheet and curve editor");

  // Closing remembers the share and gives it back to the video section;
  // reopening restores it.
  s->div_1_target = 0.4f;
  ASSERT_TRUE(core_harness_frames(&f.h, 2));
  float before_close = s->div_0_target;
  float div_1 = s->div_1_target;
  ASSERT_TRUE(f.click_on(timeline_effects_close_id((UI_ID)p)));
  EXPECT_FALSE(s->effects_open);
  EXPECT_EQ(s->div_1_last, div_1);
  EXPECT_EQ(s->div_1_target, 0.0f);
  EXPECT_NEAR(s->div_0_target, std::clamp(before_close + div_1 * 0.5f, m, 1 - m), 1 / H);
  ASSERT_TRUE(core_harness_frames(&f.h, 2));
  EXPECT_EQ(s->section_viewport_h_effects, 0.0f);
  EXPECT_EQ(ui_block_by_id(&f.app->ui, timeline_block_id((UI_ID)p, Timeline_Block::effects_section)), nullptr);
  ASSERT_TRUE(f.rect(header, h));
  ASSERT_TRUE(f.click(h[0] + h[2] - 4, h[1] + h[3] / 2)) << "beside the chips";
  EXPECT_TRUE(s->effects_open);
  EXPECT_NEAR(s->div_1_target, div_1, 1 / H);

  // A remembered share that would squeeze its neighbours is cut to leave
  // each its margin.
  Panel_State_Timeline copy = *s;
  copy.div_1_last = 0.99f;
  copy.div_0_target = 0.3f;
  timeline_effects_open(f.app, &copy, H);
  scheduled_updates_apply(&f.app->scheduled_updates);
  EXPECT_FLOAT_EQ(copy.div_1_target, 1 - 2 * m);
  EXPECT_FLOAT_EQ(copy.div_0_target, m);
}

}  // namespace
