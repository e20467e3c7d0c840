// The panel pool: handing out and reusing slots, what a freed panel
// releases, clears, placed slots with a rebuilt free list, and the reset a
// project load makes.

#include <gtest/gtest.h>

#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/main.h"
#include "src/dynamic/project/file.h"
#include "src/dynamic/project/load.h"
#include "tests/core_test.h"

namespace {

// The base SetUp has to run first, because pool points into the app it provides. Clearing then
// gives each test a pool whose next slot is 1, whatever panels the app had opened.
struct Panel_Pool_Test : Core_Harness_Test {
  Panel_Pool* pool = nullptr;
  void SetUp() override {
    Core_Harness_Test::SetUp();
    pool = &app->editor.panels;
    tab_panel_pool_clear(pool);
  }
  // A handle carries the slot index in its low 16 bits and the slot's generation above them, as in
  // (7u << 16) | 3u further down.
  static uint32_t index(Panel_Handle h) { return h & 0xFFFFu; }
};

TEST_F(Panel_Pool_Test, SlotsAreHandedOutInOrderAndReusedWithANewGeneration) {
  Panel_Handle a = tab_panel_alloc(pool, Panel_Type::media);
  Panel_Handle b = tab_panel_alloc(pool, Panel_Type::timeline);
  Panel_Handle c = tab_panel_alloc(pool, Panel_Type::meters);
  EXPECT_EQ(index(a), 1u);
  EXPECT_EQ(index(b), 2u);
  EXPECT_EQ(index(c), 3u);
  EXPECT_EQ(tab_panel_get(pool, b)->state.tag, Panel_State_Tag::timeline);
  EXPECT_EQ(tab_panel_get(pool, c)->state.tag, Panel_State_Tag::none) << "meters keep no state";

  tab_panel_free(app, b);
  EXPECT_EQ(tab_panel_get(pool, b), nullptr);
  tab_panel_free(app, b);  // a second free of the stale handle changes nothing
  Panel_Handle again = tab_panel_alloc(pool, Panel_Type::effects);
  // The slot is the same as b's but the generation is not, so the old handle can't reach the panel
  // that now lives there.
  EXPECT_EQ(index(again), 2u);
  EXPECT_NE(again, b);
  EXPECT_EQ(tab_panel_get(pool, b), nullptr);
  EXPECT_EQ(tab_panel_get(pool, again)->state.tag, Panel_State_Tag::effects);
  EXPECT_EQ(tab_panel_alloc(pool, Panel_Type::media) & 0xFFFFu, 4u) << "the one freed index was taken";

  // In turn: the null handle, a generation with slot 0, a slot beyond 255, and the right slot with
  // the wrong generation. Freeing any of them must do nothing, which the check on a after the loop
  // confirms.
  for (Panel_Handle bad : {0u, 0x00010000u, 300u, (Panel_Handle)(a + 0x10000u)}) {
    EXPECT_EQ(tab_panel_get(pool, bad), nullptr) << bad;
    tab_panel_free(app, bad);
  }
  EXPECT_NE(tab_panel_get(pool, a), nullptr);
}

TEST_F(Panel_Pool_Test, AFullPoolRefusesAndSaysSoBeforehand) {
  // Slot 0 is not handed out, so that handle 0 can mean no panel. That leaves slots 1 to 255.
  EXPECT_TRUE(tab_panel_pool_has_room(pool, 255));
  EXPECT_FALSE(tab_panel_pool_has_room(pool, 256));
  Panel_Handle last = 0;
  for (int i = 0; i < 255; i++) {
    last = tab_panel_alloc(pool, Panel_Type::media);
    ASSERT_NE(last, 0u) << i;
  }
  EXPECT_EQ(index(last), 255u);
  EXPECT_FALSE(tab_panel_pool_has_room(pool, 1));
  // A full pool answers with handle 0, so callers can test the result or ask
  // tab_panel_pool_has_room first.
  EXPECT_EQ(tab_panel_alloc(pool, Panel_Type::media), 0u);
  tab_panel_free(app, last);
  EXPECT_TRUE(tab_panel_pool_has_room(pool, 1));
  EXPECT_EQ(index(tab_panel_alloc(pool, Panel_Type::media)), 255u);
}

TEST_F(Panel_Pool_Test, ASlotStaysUsableAfterSixtyFiveThousandReuses) {
  Panel_Handle h = 0;
  // The generation has 16 bits, so 70000 rounds on one slot take it past 65535 and around. Each
  // new handle must still resolve after the wrap.
  for (int i = 0; i < 70000; i++) {
    h = tab_panel_alloc(pool, Panel_Type::render);
    ASSERT_NE(tab_panel_get(pool, h), nullptr) << i;
    tab_panel_free(app, h);
  }
  h = tab_panel_alloc(pool, Panel_Type::render);
  EXPECT_EQ(index(h), 1u);
  EXPECT_NE(tab_panel_get(pool, h), nullptr);
}

TEST_F(Panel_Pool_Test, FreeingReleasesWhatTheKindOwns) {
  struct Case {
    Panel_Type type;
    bool closes_player;
  } cases[] = {
      {Panel_Type::monitor, true}, {Panel_Type::media, false}, {Panel_Type::render, false},
      {Panel_Type::inspector, false}, {Panel_Type::meters, false},
  };
  for (const Case& c : cases) {
    Panel_Handle h = tab_panel_alloc(pool, c.type);
    // a player opened for this panel (same handle), as a monitor panel opens it
    core_stand_in_player(app, 0, h, false);
    tab_panel_free(app, h);
    // The handle is stale by now but still serves as the key the player was opened under. The
    // player must be gone for a monitor and still there for the other kinds.
    EXPECT_EQ(monitor_player_find(&app->monitor_players, h) != nullptr, !c.closes_player) << (int)c.type;
    // Closes the player that the other kinds leave open, so it can't be found in the next case.
    monitor_player_close_all(&app->monitor_players);
  }
}

TEST_F(Panel_Pool_Test, AClearStartsAgainAtOneAndOldHandlesStayStale) {
  Panel_Handle a = tab_panel_alloc(pool, Panel_Type::timeline);
  Panel_Handle b = tab_panel_alloc(pool, Panel_Type::monitor);
  // b is in slot 2, which the second allocation after the clear takes again. The focus is left
  // pointing at the old handle on purpose.
  app->editor.focused_panel = b;
  tab_panel_pool_clear(pool);
  EXPECT_EQ(tab_panel_get(pool, a), nullptr);
  Panel_Handle first = tab_panel_alloc(pool, Panel_Type::effects);
  Panel_Handle second = tab_panel_alloc(pool, Panel_Type::media);
  EXPECT_EQ(index(first), 1u);
  EXPECT_EQ(index(second), 2u);
  // a and first are both slot 1. They differ by generation alone, so a clear must not set the
  // generations back to where they started.
  EXPECT_EQ(tab_panel_get(pool, a), nullptr);
  EXPECT_EQ(tab_panel_get(pool, b), nullptr);
  EXPECT_EQ(focused_panel_get(app), nullptr) << "the focus does not move to the new panel in its slot";
}

TEST_F(Panel_Pool_Test, PlacedSlotsThenARebuiltFreeListFillTheGapsLowestFirst) {
  // The arguments are slot and generation: slot 3 with generation 7, then slot 5 with generation
  // 2. The caller picks both, so handles known beforehand can be valid again.
  ASSERT_NE(tab_panel_place(pool, 3, 7, Panel_Type::timeline), nullptr);
  ASSERT_NE(tab_panel_place(pool, 5, 2, Panel_Type::monitor), nullptr);
  // Slot 0 and the slot just past the end are refused with null.
  EXPECT_EQ(tab_panel_place(pool, 0, 1, Panel_Type::media), nullptr);
  EXPECT_EQ(tab_panel_place(pool, PANEL_POOL_SIZE, 1, Panel_Type::media), nullptr);
  // Has to come after the last placement and before the next allocation, so that the free list
  // leaves out the placed slots: 255 - 2 = 253. An allocation from a list that still held slot 3
  // could overwrite the placed panel.
  tab_panel_pool_rebuild_free_list(pool);
  EXPECT_EQ(pool->free_count, 253);
  Tab_Panel* placed = tab_panel_get(pool, (7u << 16) | 3u);
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->state.tag, Panel_State_Tag::timeline);
  uint32_t order[4];
  // Slots 3 and 5 are taken, so the order skips them: 1, 2, 4, 6.
  for (uint32_t& i : order) i = index(tab_panel_alloc(pool, Panel_Type::media));
  EXPECT_EQ(order[0], 1u);
  EXPECT_EQ(order[1], 2u);
  EXPECT_EQ(order[2], 4u);
  EXPECT_EQ(order[3], 6u);
}

TEST_F(Panel_Pool_Test, AProjectLoadResetsTimelineViewsAndUnpinsEffects) {
  Panel_Handle t = tab_panel_alloc(pool, Panel_Type::timeline);
  Panel_Handle e = tab_panel_alloc(pool, Panel_Type::effects);
  Panel_Handle m = tab_panel_alloc(pool, Panel_Type::monitor);
  // tl and fx are references into the pool and are read again after the load. The load therefore
  // has to reset these panels where they are, not free and recreate them elsewhere.
  Panel_State_Timeline& tl = tab_panel_get(pool, t)->state.timeline;
  // The values set from here on differ from those expected after the load, so a reset that did
  // nothing would be noticed.
  tl.zoom = 250;
  tl.scroll_x = 900;
  Panel_State_Effects& fx = tab_panel_get(pool, e)->state.effects;
  fx.locked = true;
  fx.locked_clip = 42;
  fx.selection.tag = Selected_Item_Tag::clip;
  tab_panel_get(pool, m)->state.monitor.view_zoom_target = 2;

  std::string file = h.folder.path + "/film.tarno";
  // Saving first gives the load a valid file to succeed on.
  ASSERT_TRUE(project_save(&app->project_files, file));
  ASSERT_EQ(project_load(&app->project_files, file, false), Project_Load_Result::loaded);
  EXPECT_EQ(tl.zoom, 10.0);
  EXPECT_EQ(tl.scroll_x, 0.0);
  EXPECT_FALSE(fx.locked);
  EXPECT_EQ(fx.locked_clip, 0u);
  EXPECT_EQ(fx.selection.tag, Selected_Item_Tag::none);
  // Looked up by handle again, so this also shows that m is still valid after the load.
  EXPECT_EQ(tab_panel_get(pool, m)->state.monitor.view_zoom_target, 2.0f) << "monitors keep their view";
}

TEST_F(Panel_Pool_Test, PanelKindNames) {
  struct Case {
    Panel_Type type;
    const char* name;
  } cases[] = {{Panel_Type::none, ""},
               {Panel_Type::media, "Media"},
               {Panel_Type::effects, "Effects"},
               {Panel_Type::dev_debug_texture_inspector, "Debug Texture"},
               {(Panel_Type)99, ""}};
  // Unknown kinds such as 99 must give an empty string and not null: EXPECT_STREQ treats the two
  // as different.
  for (const Case& c : cases) EXPECT_STREQ(panel_type_name(c.type), c.name) << (int)c.type;
}

}  // namespace
