// The keyframe view's dope sheet, driven through real frames of the editor:
// keys close together merge into bars, presses select, drags move on the
// frame grid (audio by the nanosecond), the add hold duplicates, a
// double-click sets handles, the ignore-links hold deletes whole coupled
// fields, the add hold over a lane adds a key, and a right-button box
// selects the keys it overlaps. Every gesture stores one undo step that one
// undo takes back exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/frontend/context_menus.h"
#include "src/dynamic/frontend_timeline/box_select.h"
#include "src/dynamic/frontend_timeline/dope_sheet.h"
#include "src/dynamic/main.h"
#include "tests/timeline_gesture.h"

namespace {

constexpr int64_t MS = SEC / 1000;
constexpr double ZOOM = 1000;  // points per second: 1 ms a point

// Transform channels: 0 the base zoom (one component), 3 and 4 the
// coupled position.
constexpr int64_t ZOOM_CHANNEL = 0, POS_CHANNEL = 3;

struct Dope_Sheet : ::testing::Test {
  std::unique_ptr<Timeline_Gesture> owned;
  Timeline_Gesture* g = nullptr;
  Clip* clip = nullptr;

  // One video row and one audio row at 1000 points per second, the keyframe
  // view open below the video rows, a selected clip of `type`.
  void scene(Clip_Type type = Clip_Type::video, int64_t fps = 30, float speed = 1, bool reversed = false) {
    // a fresh editor for every scene, so a table's cases share nothing
    owned.reset();
    owned = std::make_unique<Timeline_Gesture>();
    g = owned.get();
    ASSERT_NO_FATAL_FAILURE(g->start_rows(1, 1));
    g->doc()->sequence_timebase = fps;
    bool video = type != Clip_Type::audio;
    clip = g->add_clip(video, 0, 0, reversed ? SEC : 10 * SEC);
    clip->speed = speed;
    clip->reversed = reversed;
    clip_select(g->doc(), clip);
    Panel_State_Timeline* s = g->state();
    s->zoom = s->target_zoom = ZOOM;
    s->scroll_x = s->target_scroll_x = 0;
    s->effects_open = true;
    s->div_0 = s->div_0_target = 0.25f;
    s->div_1 = s->div_1_target = 0.5f;
    g->ready();
  }
  Effect* effect() { return effect_get(g->doc(), clip->effects[0]); }
  Keyframe_Channel* channel(int64_t c) { return &effect()->channels[c]; }
  // A key on the channel (and its coupled siblings), keyframing switched on.
  void key(int64_t c, int64_t t, float value = 1) {
    Keyframe_Channel* ch = channel(c);
    int64_t first = c, count = 1;
    if (ch->coupled) {
      first = c - ch->component;
      count = 2;
    }
    for (int64_t i = first; i < first + count; i++) {
      channel(i)->enabled = true;
      keyframe_channel_add(g->doc(), channel(i), t, Keyframe_Preset::linear, value);
    }
  }
  UI_ID panel() const { return (UI_ID)g->panel(); }
  bool rect(UI_ID id, float out[4]) const { return g->block_rect(id, out); }
  // The centre of a block of the last frame, fractions kept.
  Point exact_centre(UI_ID id) const {
    float r[4];
    if (!rect(id, r)) {
      ADD_FAILURE() << "block was not drawn last frame";
      return {-1000, -1000};
    }
    return {r[0] + r[2] / 2, r[1] + r[3] / 2};
  }
  Point centre(UI_ID id) const {
    Point p = exact_centre(id);
    return {std::round(p[0]), std::round(p[1])};
  }
  UI_ID glyph(int64_t c, int64_t k) const { return dope_glyph_id(panel(), clip->handle, 0, c, k); }
  UI_ID bar(int64_t c, int64_t k) const { return dope_bar_id(panel(), clip->handle, 0, c, k); }
  std::vector<bool> selected(int64_t c) {
    std::vector<bool> out;
    for (int64_t i = 0; i < channel(c)->keyframes.count; i++) out.push_back(channel(c)->keyframes.data[i].selected);
    return out;
  }
  void double_click(Point p) {
    g->move(p);
    g->press();
    g->release();
    Platform_Event e = core_key_event(0x7100, Key::mouse_l, true);
    e.message.key_pressed.double_click = true;
    g->frame({e});
    g->release();
    g->frame();
  }
};

TEST_F(Dope_Sheet, KeysCloserThanSevenPointsMergeIntoOneBar) {
  struct Case {
    const char* what;
    int64_t gap_us;
    bool bar;
  } cases[] = {{"6.9 points apart", 6900, true}, {"7 points apart", 7000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(scene());
    key(ZOOM_CHANNEL, 200 * MS);
    key(ZOOM_CHANNEL, 200 * MS + c.gap_us * 1000);
    g->settle();
    EXPECT_EQ(ui_block_by_id(&g->app->ui, bar(ZOOM_CHANNEL, 0)) != nullptr, c.bar);
    EXPECT_EQ(ui_block_by_id(&g->app->ui, glyph(ZOOM_CHANNEL, 0)) != nullptr, !c.bar);
    EXPECT_EQ(ui_block_by_id(&g->app->ui, glyph(ZOOM_CHANNEL, 1)) != nullptr, !c.bar);
  }
}

TEST_F(Dope_Sheet, AClickOnABarSelectsExactlyItsKeys) {
  ASSERT_NO_FATAL_FAILURE(scene());
  for (int64_t t : {200 * MS, 205 * MS, 500 * MS}) key(ZOOM_CHANNEL, t);
  channel(ZOOM_CHANNEL)->keyframes.data[2].selected = true;
  g->settle();
  g->mark();
  g->click(centre(bar(ZOOM_CHANNEL, 0)));
  EXPECT_EQ(selected(ZOOM_CHANNEL), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(g->app->project.history.current_step, g->current_before) << "selection stores no step";
}

struct Move_Case {
  const char* what;
  Clip_Type type;
  int64_t fps;
  float speed;
  bool reversed;
  int64_t key_ns;   // the key's source time before
  float points;     // pointer travel to the right
  int64_t want_ns;  // the key's source time after the drag
};

TEST_F(Dope_Sheet, KeysMoveOnTheFrameGridOrByTheNanosecondForAudio) {
  const Move_Case cases[] = {
      // 1.05 s is frame 26.25 at 25 fps: the key lands on 1.04 s
      {"video at 25 fps", Clip_Type::video, 25, 1, false, SEC, 50, 1040 * MS},
      {"video at 25 fps, nearer the next frame", Clip_Type::video, 25, 1, false, SEC, 63, 1080 * MS},
      // the grid is on timeline time, the key keeps source time
      {"video at double speed", Clip_Type::video, 25, 2, false, 2 * SEC, 50, 2080 * MS},
      // a 1 s reversed clip shows source 0.2 s at 0.8 s; 0.85 s is frame 21.25
      {"reversed video", Clip_Type::video, 25, 1, true, 200 * MS, 50, 160 * MS},
      {"audio: no grid", Clip_Type::audio, 25, 1, false, SEC, 37.25f, 1037250 * 1000},
  };
  for (const Move_Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(scene(c.type, c.fps, c.speed, c.reversed));
    key(0, c.key_ns);
    g->settle();
    g->mark();
    Point from = centre(glyph(0, 0));
    g->drag(from, {{from[0] + 5, from[1]}, {from[0] + c.points, from[1]}});
    int64_t got = channel(0)->keyframes.data[0].time_ns;
    if (c.type == Clip_Type::audio) {
      EXPECT_NEAR((double)got, (double)c.want_ns, 2000) << "within the pointer's float precision";
      EXPECT_NE(got % (SEC / 25), 0) << "not put on the grid";
    } else {
      EXPECT_EQ(got, c.want_ns);
    }
    g->expect_one_step("Keyframe(s) moved");
  }
}

TEST_F(Dope_Sheet, TheAddHoldAtThePressLeavesUnselectedCopies) {
  ASSERT_NO_FATAL_FAILURE(scene());
  key(ZOOM_CHANNEL, SEC);
  g->settle();
  g->mark();
  Point from = centre(glyph(ZOOM_CHANNEL, 0));
  g->move(from);
  g->key(Key::shift, true);
  g->press();
  g->key(Key::shift, false);
  for (float dx : {5.0f, 60.0f}) g->move({from[0] + dx, from[1]});
  g->release();
  g->frame();
  const Keyframe_Array& a = channel(ZOOM_CHANNEL)->keyframes;
  ASSERT_EQ(a.count, 2);
  EXPECT_EQ(a.data[0].time_ns, SEC);
  EXPECT_FALSE(a.data[0].selected) << "the copy stays where the key was";
  EXPECT_EQ(a.data[1].time_ns, 1066666667) << "frame 32 at 30 fps, the nearest to 1.06 s";
  EXPECT_TRUE(a.data[1].selected);
  g->expect_one_step("Keyframe(s) duplicated");
}

TEST_F(Dope_Sheet, TheAddHoldPressedAfterThePressDoesNotCopy) {
  ASSERT_NO_FATAL_FAILURE(scene());
  key(ZOOM_CHANNEL, SEC);
  g->settle();
  g->mark();
  Point from = centre(glyph(ZOOM_CHANNEL, 0));
  g->move(from);
  g->press();
  g->key(Key::shift, true);
  for (float dx : {5.0f, 60.0f}) g->move({from[0] + dx, from[1]});
  g->release();
  g->key(Key::shift, false);
  EXPECT_EQ(channel(ZOOM_CHANNEL)->keyframes.count, 1);
  g->expect_one_step("Keyframe(s) moved");
}

TEST_F(Dope_Sheet, ADoubleClickGivesTheOnlyKeyHandlesOfSixTenthsOfASecond) {
  ASSERT_NO_FATAL_FAILURE(scene());
  key(ZOOM_CHANNEL, SEC);
  g->settle();
  g->mark();
  double_click(centre(glyph(ZOOM_CHANNEL, 0)));
  const Keyframe& k = channel(ZOOM_CHANNEL)->keyframes.data[0];
  EXPECT_EQ(k.preset, Keyframe_Preset::custom);
  EXPECT_EQ(k.in_dt, -600 * MS);
  EXPECT_EQ(k.out_dt, 600 * MS);
  EXPECT_EQ(k.time_ns, SEC) << "a double-click does not move the key";
  g->expect_one_step("Keyframe preset changed");
}

TEST_F(Dope_Sheet, TheIgnoreLinksHoldDeletesEveryComponentOfACoupledField) {
  ASSERT_NO_FATAL_FAILURE(scene());
  key(POS_CHANNEL, SEC, 5);
  key(POS_CHANNEL, 2 * SEC, 6);
  ASSERT_TRUE(channel(POS_CHANNEL)->coupled);
  g->settle();
  g->mark();
  Point at = centre(glyph(POS_CHANNEL, 0));
  ASSERT_EQ(ui_block_by_id(&g->app->ui, glyph(POS_CHANNEL + 1, 0)), nullptr) << "one row for the coupled field";
  g->key(Key::alt_or_option, true);
  g->click(at);
  g->key(Key::alt_or_option, false);
  for (int64_t c : {POS_CHANNEL, POS_CHANNEL + 1}) {
    ASSERT_EQ(channel(c)->keyframes.count, 1) << c;
    EXPECT_EQ(channel(c)->keyframes.data[0].time_ns, 2 * SEC) << c;
  }
  g->expect_one_step("Removed keyframe from effect channel");
}

TEST_F(Dope_Sheet, TheAddHoldOverALaneAddsAKeyAtTheFrameUnderThePointer) {
  ASSERT_NO_FATAL_FAILURE(scene());
  key(ZOOM_CHANNEL, SEC, 150);
  channel(ZOOM_CHANNEL)->keyframes.data[0].preset = Keyframe_Preset::hold;
  g->settle();
  g->mark();
  Point at = centre(glyph(ZOOM_CHANNEL, 0));
  // the status bar explains the keyframe rows while the pointer is on them,
  // and only then
  float over_clip[4];
  ASSERT_TRUE(g->clip_rect(clip->handle, over_clip));
  g->move({over_clip[0] + 50, over_clip[1] + over_clip[3] / 2});
  g->frame();
  EXPECT_NE(g->app->editor.status_hint_mode, 3);
  g->move({at[0] + 204, at[1]});
  g->frame();
  EXPECT_EQ(g->app->editor.status_hint_mode, 3);
  // 204 points right of the key, 4 points left of the pointer's tip: 1.2 s
  g->key(Key::shift, true);
  g->click({at[0] + 204, at[1]});
  g->key(Key::shift, false);
  const Keyframe_Array& a = channel(ZOOM_CHANNEL)->keyframes;
  ASSERT_EQ(a.count, 2);
  EXPECT_EQ(a.data[1].time_ns, 1200 * MS);
  EXPECT_EQ(a.data[1].value, 150) << "the curve's value there";
  EXPECT_EQ(a.data[1].preset, Keyframe_Preset::hold) << "the earlier key's preset";
  EXPECT_TRUE(a.data[1].selected);
  EXPECT_FALSE(a.data[0].selected);
  g->expect_one_step("Added keyframe to effect channel");
}

// A right-button box from a point of the lanes left of and above the key
// to `to`; the key's square reaches 7 points (0.35 of the row) each side of
// its centre, and only a box that passes an edge catches it.
struct Box_Case {
  const char* what;
  float dx, dy;  // the pointer's end from the key's centre
  bool inside;
  bool next_row;  // the key below it in the coupled row
};

TEST_F(Dope_Sheet, ABoxOverTheLanesSelectsTheKeysWhoseSquaresItOverlaps) {
  const Box_Case cases[] = {
      // the next row's squares begin 13 points below this key's centre
      {"over the key", 20, 10, true, false},
      {"ends at the square's left edge", -7, 10, false, false},
      {"half a point past the left edge", -6.5f, 10, true, false},
      {"ends at the square's top edge", 20, -7, false, false},
      {"half a point past the top edge", 20, -6.5f, true, false},
      {"left of the key", -30, 10, false, false},
      {"ends at the next row's square", 20, 13, true, false},
      {"half a point into the next row", 20, 13.5f, true, true},
  };
  for (const Box_Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(scene());
    key(ZOOM_CHANNEL, 500 * MS);
    key(ZOOM_CHANNEL, 800 * MS);
    key(POS_CHANNEL, 500 * MS);  // the row below
    g->app->project.saved = true;
    g->settle();
    g->mark();
    Point k = exact_centre(glyph(ZOOM_CHANNEL, 0));
    g->drag({k[0] - 100, k[1] - 15}, {{k[0] - 60, k[1] - 5}, {k[0] + c.dx, k[1] + c.dy}}, true);
    EXPECT_EQ(selected(ZOOM_CHANNEL), (std::vector<bool>{c.inside, false})) << "the key 300 points on stays out";
    EXPECT_EQ(selected(POS_CHANNEL), std::vector<bool>{c.next_row});
    EXPECT_EQ(selected(POS_CHANNEL + 1), std::vector<bool>{c.next_row}) << "with its coupled component";
    EXPECT_TRUE(g->app->project.saved) << "a selection does not modify the project";
    EXPECT_EQ(g->app->editor.context_menu.requested_kind, Context_Menu_Kind::none) << "a box opens no menu";
    if (c.inside) {
      // the focus goes to the key, which is the step; the keys' flags alone store none
      EXPECT_EQ(g->doc()->focused.tag, Selected_Item_Tag::keyframe);
      g->expect_one_step("Keyframe box selection");
    } else {
      g->expect_no_step_and_unchanged();
    }
  }
}

TEST_F(Dope_Sheet, ABoxSelectsEveryComponentOfACoupledRowAndIsRedrawnEveryFrame) {
  ASSERT_NO_FATAL_FAILURE(scene());
  key(POS_CHANNEL, 500 * MS);
  key(POS_CHANNEL, 900 * MS);
  g->settle();
  g->mark();
  Point k = centre(glyph(POS_CHANNEL, 0));
  Point from = {k[0] - 50, k[1] - 15};
  g->move(from);
  g->press_right();
  g->move({k[0] - 20, k[1] + 5});
  g->move({k[0] + 10, k[1] + 5});
  float r[4];
  ASSERT_TRUE(rect(box_keyframes_rect_id(panel()), r)) << "the box is drawn over the lanes";
  EXPECT_NEAR(r[0], from[0], 1.0f);
  EXPECT_NEAR(r[1], from[1], 1.0f);
  EXPECT_NEAR(r[0] + r[2], k[0] + 10, 1.0f);
  EXPECT_NEAR(r[1] + r[3], k[1] + 5, 1.0f);
  EXPECT_EQ(selected(POS_CHANNEL), (std::vector<bool>{true, false}));
  EXPECT_EQ(selected(POS_CHANNEL + 1), (std::vector<bool>{true, false})) << "the coupled component with it";
  // moving back off the key lets it go again
  g->move({k[0] - 20, k[1] + 5});
  EXPECT_EQ(selected(POS_CHANNEL), (std::vector<bool>{false, false}));
  g->move({k[0] + 10, k[1] + 5});
  g->release_right();
  g->frame();
  EXPECT_EQ(selected(POS_CHANNEL + 1), (std::vector<bool>{true, false}));
  EXPECT_FALSE(rect(box_keyframes_rect_id(panel()), r)) << "with animations off the box is gone at once";
  g->expect_one_step("Keyframe box selection");
}

TEST_F(Dope_Sheet, TheAddHoldKeepsTheKeysSelectedAtThePress) {
  struct Case {
    const char* what;
    bool add;
    std::vector<bool> want;
  } cases[] = {{"with the add hold", true, {true, true, false}}, {"without it", false, {false, true, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(scene());
    for (int64_t t : {200 * MS, 500 * MS, 800 * MS}) key(ZOOM_CHANNEL, t);
    channel(ZOOM_CHANNEL)->keyframes.data[0].selected = true;
    g->doc()->focused = {};
    g->doc()->focused.tag = Selected_Item_Tag::keyframe;
    g->doc()->focused.keyframe = {clip->handle, effect()->handle, ZOOM_CHANNEL, 0};
    g->settle();
    g->mark();
    Point k = centre(glyph(ZOOM_CHANNEL, 1));
    if (c.add) g->key(Key::shift, true);
    g->drag({k[0] - 50, k[1] - 15}, {{k[0] - 20, k[1] + 5}, {k[0] + 20, k[1] + 15}}, true);
    if (c.add) g->key(Key::shift, false);
    EXPECT_EQ(selected(ZOOM_CHANNEL), c.want);
    if (c.add) {
      // the focused key stays selected and focused: only flags changed
      EXPECT_EQ(g->app->project.history.current_step, g->current_before) << "no step";
    } else {
      EXPECT_EQ(g->doc()->focused.keyframe.keyframe_idx, 1) << "the focus follows the selection";
      g->expect_one_step("Keyframe box selection");
    }
  }
}

TEST_F(Dope_Sheet, ARightClickOnTheLanesFocusesTheClipAndOffersAPasteOfCopiedKeys) {
  struct Case {
    const char* what;
    bool keys_copied;
    Context_Menu_Kind menu;
  } cases[] = {{"keys on the clipboard", true, Context_Menu_Kind::keyframe_channel},
               {"nothing to paste", false, Context_Menu_Kind::none}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(scene());
    key(ZOOM_CHANNEL, 500 * MS);
    if (c.keys_copied) {
      Clipboard_Buffer* b = clipboard_buffer_get(g->app, 0);
      b->kind = Clipboard_Kind::keyframes;
      b->keyframe_count = 1;
    }
    g->doc()->focused = {};
    g->settle();
    g->mark();
    Point k = centre(glyph(ZOOM_CHANNEL, 0));
    g->drag({k[0] + 100, k[1]}, {}, true);
    EXPECT_EQ(g->app->editor.context_menu.requested_kind, c.menu);
    EXPECT_EQ(g->doc()->focused.tag, Selected_Item_Tag::clip);
    EXPECT_EQ(g->doc()->focused.clip, clip->handle);
    g->expect_one_step("Keyframe box selection");
  }
}

TEST_F(Dope_Sheet, RowsFollowTheShownChannelsAndADamagedEffectHasNone) {
  ASSERT_NO_FATAL_FAILURE(scene());
  const float R = 20;
  key(ZOOM_CHANNEL, SEC);
  key(POS_CHANNEL, SEC);  // coupled: one row for both components
  EXPECT_EQ(dope_effect_row_count(effect()), 2);
  EXPECT_FLOAT_EQ(effects_clip_rows_height(g->doc(), clip, R), R * 3 + 11);
  struct Case {
    float y;
    int64_t channel;
  } cases[] = {{100 + 6, -1}, {100 + 6 + R, ZOOM_CHANNEL}, {100 + 6 + 2 * R - 0.5f, ZOOM_CHANNEL},
               {100 + 6 + 2 * R, POS_CHANNEL}, {100 + 6 + 3 * R, -1}};
  for (const Case& c : cases) EXPECT_EQ(effects_row_at(g->doc(), clip, c.y, R, 100).channel, c.channel) << c.y;
  // a kind outside 1..27, keys at one time and values that are no number:
  // no rows, and the frames go on
  channel(ZOOM_CHANNEL)->keyframes.data[0].value = std::nanf("");
  keyframe_array_insert(&channel(ZOOM_CHANNEL)->keyframes, 1, channel(ZOOM_CHANNEL)->keyframes.data[0]);
  g->settle();
  effect()->params.kind = (Effect_Kind)99;
  EXPECT_EQ(dope_effect_row_count(effect()), 0);
  EXPECT_EQ(effects_clip_rows_height(g->doc(), clip, R), 0);
  g->settle();
  effect()->params.kind = effect_transform;
}

TEST_F(Dope_Sheet, RowsFarOutsideTheViewPlaceNoKeysUntilScrolledTo) {
  ASSERT_NO_FATAL_FAILURE(scene());
  // 40 short clips side by side, each keyed once at its start: their rows
  // stack far below the view, their keys all within its width
  clip->track_end_ts = 30 * MS;
  key(ZOOM_CHANNEL, 0);
  std::vector<Clip*> clips = {clip};
  for (int64_t i = 1; i < 40; i++) {
    Clip* c = g->add_clip(true, 0, i * 30 * MS, 30 * MS);
    Effect* e = effect_get(g->doc(), c->effects[0]);
    e->channels[ZOOM_CHANNEL].enabled = true;
    keyframe_channel_add(g->doc(), &e->channels[ZOOM_CHANNEL], 0, Keyframe_Preset::linear, 1);
    clip_select(g->doc(), c);
    clips.push_back(c);
  }
  g->settle();
  auto drawn = [&](const Clip* c) {
    return ui_block_by_id(&g->app->ui, dope_glyph_id(panel(), c->handle, 0, ZOOM_CHANNEL, 0)) != nullptr;
  };
  auto row_built = [&](const Clip* c) {
    return ui_block_by_id(&g->app->ui, dope_row_id(panel(), c->handle, 0, ZOOM_CHANNEL)) != nullptr;
  };
  EXPECT_TRUE(drawn(clips.front()));
  EXPECT_TRUE(row_built(clips.front()));
  EXPECT_FALSE(drawn(clips.back()));
  EXPECT_FALSE(row_built(clips.back()));

  Panel_State_Timeline* s = g->state();
  s->scroll_y_effects_offset[1] = s->scroll_target_effects[1] = 1e6f;  // the view clamps it to the end
  g->settle();
  EXPECT_FALSE(drawn(clips.front()));
  ASSERT_TRUE(drawn(clips.back()));
  EXPECT_TRUE(row_built(clips.back()));
  // the key scrolled to takes presses like any other
  g->click(centre(dope_glyph_id(panel(), clips.back()->handle, 0, ZOOM_CHANNEL, 0)));
  Keyframe_Array& last = effect_get(g->doc(), clips.back()->effects[0])->channels[ZOOM_CHANNEL].keyframes;
  EXPECT_TRUE(last.data[0].selected);

  // while Tab moves through the fields every row keeps its controls
  s->store->tab_navigation.is_in_tab_navigation_mode = true;
  g->settle();
  EXPECT_TRUE(row_built(clips.front()));
  s->store->tab_navigation.is_in_tab_navigation_mode = false;
  g->settle();
  EXPECT_FALSE(row_built(clips.front()));
}

}  // namespace
