// Layout presets in the editor's own frame: saving and loading the panel
// arrangement with its floating windows, the modified check, the title bar
// combo's popups, the load's refusals and rules for hand-made files, the
// layouts folder listing and the names that may not leave it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/cbor/cbor.h"
#include "lib/platform/file_write.h"
#include "lib/ui/widgets/text_field.h"
#include "src/dynamic/frontend/host.h"
#include "src/dynamic/frontend/layout_presets.h"
#include "src/dynamic/frontend/title_bar.h"
#include "tests/core_harness.h"
#include "tests/test_files.h"

namespace {

constexpr uint64_t MAIN = 0x7300;
constexpr int32_t WIDTH = 1280, HEIGHT = 800;
constexpr int64_t CHECK_FRAMES = 32;  // a little over 500 ms at 60 frames a second

// Repeats how a block of the main window gets its id: the name is hashed with the seed, then mixed
// with the window's id. Should the interface change this, click() would find no blocks.
UI_ID main_id(const char* name) {
  return ui_id_mix(ui_id_hash(name, (int64_t)std::strlen(name), (uint32_t)UI_ID_SEED), MAIN_WINDOW_UI_ID);
}

// --- Hand-made preset files -------------------------------------------------

struct Tile {
  // The links are node numbers counted from 1, and 0 means none. They are kept as wide integers so
  // a case can write a number no valid tree has.
  uint64_t index, parent, next, previous, first, last;
  double fraction = 0.5;
  std::vector<uint64_t> tabs = {};
  uint64_t selected = 0;
};
struct Panel {
  uint64_t handle, type;
  // Extra entries of the state map; no map at all when null.
  std::function<void(Cbor_Record&)> state = nullptr;
};
// root is the number of the tile at the top of the window's own tree, which ties a floating window
// to its part of the layout.
struct Window {
  uint64_t root;
  float x, y, width, height;
};

// The slot fills the low 16 bits and the generation stands above them, so handle(1, 4) is 0x40001.
// The same slot with another generation is another handle, which is how a stale tab is told apart.
uint64_t handle(uint64_t slot, uint64_t generation) { return slot | generation << 16; }

// Holds the contents of a preset as plain values. Nothing is checked, so tests can describe files
// that the editor itself would not write.
struct Preset_File {
  std::vector<Tile> tiles;
  std::vector<Panel> panels;
  std::vector<Window> windows;
  bool panels_not_array = false;
};

// Encodes the description with the keys the load reads. One record, r, serves for each tile,
// window and panel in turn and then for the top map, which relies on map() closing the current map
// and leaving the record empty.
std::vector<uint8_t> preset_bytes(const Preset_File& f) {
  Arena arena{};
  EXPECT_TRUE(arena_init(&arena, size_t(64) << 20, size_t(64) << 10));
  Cbor_Record r{&arena, {}};
  std::vector<Cbor_Value> tiles, panels, windows;
  for (const Tile& t : f.tiles) {
    std::vector<Cbor_Value> tabs;
    for (uint64_t h : t.tabs) tabs.push_back(cbor_u64(h));
    r.u("index", t.index);
    r.u("parent", t.parent);
    r.u("next", t.next);
    r.u("previous", t.previous);
    r.u("first", t.first);
    r.u("last", t.last);
    r.u("direction", 0);
    // A finite fraction is narrowed to a float first. NaN goes out as a double, so it reaches the
    // load as a number of the right kind with a value it has to refuse.
    r.add("fraction", std::isnan(t.fraction) ? cbor_f64(t.fraction) : cbor_f32((float)t.fraction));
    r.u("selected_tab", t.selected);
    r.add("tabs", cbor_array_of(tabs, &arena));
    tiles.push_back(r.map());
  }
  for (const Window& w : f.windows) {
    r.u("root", w.root);
    r.f("x", w.x);
    r.f("y", w.y);
    r.f("width", w.width);
    r.f("height", w.height);
    windows.push_back(r.map());
  }
  for (const Panel& p : f.panels) {
    // The state is built in a record of its own before the panel's entries begin, so that the two
    // maps do not mix.
    Cbor_Value state{};
    if (p.state) {
      Cbor_Record s{&arena, {}};
      p.state(s);
      state = s.map();
    }
    r.u("handle", p.handle);
    r.u("type", p.type);
    if (p.state) r.add("state", state);
    panels.push_back(r.map());
  }
  r.add("layout", cbor_array_of(tiles, &arena));
  r.add("panel_windows", cbor_array_of(windows, &arena));
  // The number 3 stands where the list should be: the key is present, but its value is of the
  // wrong kind.
  r.add("panels", f.panels_not_array ? cbor_u64(3) : cbor_array_of(panels, &arena));
  std::vector<uint8_t> out;
  EXPECT_TRUE(cbor_encode(r.map(), &out));
  // The encoded bytes are in out, a vector with its own memory, so the arena and the values in it
  // can go before the return.
  arena_destroy(&arena);
  return out;
}

// A vertical split of two leaves: a timeline (slot 1) over a monitor (slot 2).
Preset_File two_leaves() {
  Preset_File f;
  // Tile 1 is the root with children 2 to 3. Tiles 2 and 3 name it as parent and each other as
  // next and previous, and each has one tab. Tests break one of these links at a time.
  f.tiles = {{1, 0, 0, 0, 2, 3, 1}, {2, 1, 3, 0, 0, 0, 0.5, {handle(1, 4)}}, {3, 1, 0, 2, 0, 0, 0.5, {handle(2, 9)}}};
  f.panels = {{handle(1, 4), (uint64_t)Panel_Type::timeline}, {handle(2, 9), (uint64_t)Panel_Type::monitor}};
  return f;
}

// Runs the editor's real frames on a main window of a fixed size and stands in for the platform
// where floating windows are concerned. Each test starts from the settled default arrangement and
// drives it with input events or by changing the state directly.
struct Layout_Presets : ::testing::Test {
  Core_Harness h;
  App_State* app = nullptr;
  int64_t floating_opened = 0;
  // Each row is x, y, width and height. The second screen begins where the first ends, at x 1920,
  // and reaches to 3200.
  float screens[2][4] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  int32_t screen_count = 2;

  void SetUp() override {
    core_harness_start(&h);
    core_harness_main_window(&h, MAIN, WIDTH, HEIGHT);
    app = h.app();
    // The screens are the test's.
    Panel_Window_Services& s = app->editor.docking.services;
    // The services are plain function pointers that capture nothing, so this pointer is their way
    // back to the fixture.
    s.user = this;
    // Floating windows open as entries of the input set, as the platform's
    // opener enters them.
    s.open = [](void* user, UI_ID id, float width, float height, float x, float y) {
      Layout_Presets* t = (Layout_Presets*)user;
      t->floating_opened++;
      // The handles count up from MAIN + 1, so a floating window never gets the main window's
      // handle, and the counter also tells tests how many windows were opened.
      return core_input_window_open(t->app, MAIN + (uint64_t)t->floating_opened, id, width, height, x, y);
    };
    s.close = [](void* user, Window_Handle window) {
      Layout_Presets* t = (Layout_Presets*)user;
      // Only marks the window. Removing its entry is left to the frame, since the call may come
      // while the input set is in use.
      if (Input_Window* w = input_window_find(&t->app->input_windows, window)) w->destroy_in_this_frame = true;
    };
    s.move = nullptr;
    s.screens = [](void* user, float (*out)[4], int32_t max) {
      Layout_Presets* t = (Layout_Presets*)user;
      // Never writes more rows than the caller has room for.
      int32_t n = std::min(t->screen_count, max);
      std::memcpy(out, t->screens, sizeof(float) * 4 * (size_t)n);
      return n;
    };
    std::string why;
    // The fonts arrive from a task at some later frame, and text sizes depend on them. Waiting
    // here keeps the layout from changing under a test.
    ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->fonts != nullptr; }, &why)) << why;
    ASSERT_TRUE(core_harness_frames(&h, 2));
    // Node 0 is never a tile, so the arrangement exists only once there are two nodes or more.
    ASSERT_GT(app->tiles.nodes.size(), 1u) << "the default arrangement is built";
    // The timeline's dividers as a user left them; the panel snaps them to
    // whole device pixels in its next frames.
    Panel_State_Timeline& tl = panel_of(Panel_Type::timeline)->state.timeline;
    tl.sidebar_div = 0.15f;
    // The current value and its target are set together, so no movement towards the target is left
    // to run.
    tl.div_0_target = tl.div_0 = 0.5f;
    tl.div_1_target = tl.div_1 = 0.25f;
    tl.curve_split = 0.5f;
    // Lets the panel snap the dividers now. Otherwise an arrangement encoded at the start of a
    // test would differ from one taken a frame later.
    ASSERT_TRUE(core_harness_frames(&h, 2));
  }
  void TearDown() override { core_harness_stop(&h); }

  std::string folder() const { return app->folders.layouts; }
  // Spells out the path without asking the code under test, so a preset written to the wrong place
  // is noticed.
  std::string file(const std::string& name) const { return folder() + "/" + name + ".tarno-layout"; }
  // Encodes the live arrangement with the encoder that saving uses, so it can be compared with a
  // file byte for byte.
  std::vector<uint8_t> arrangement() {
    std::vector<uint8_t> out;
    EXPECT_TRUE(layout_preset_encode(app, &out));
    return out;
  }
  std::vector<uint8_t> file_bytes(const std::string& name) {
    std::string text = read_file(file(name));
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The layouts folder does not exist until something is saved, so a hand-made file has to
    // create it.
    std::filesystem::create_directories(folder());
    std::string error;
    ASSERT_TRUE(file_write_replace(file(name), bytes.data(), bytes.size(), 0644, &error)) << error;
  }
  // Requests the load and runs the frame that takes it.
  void load(const std::string& name) {
    // The request only leaves a note. The arrangement changes within the next frame, so what it
    // holds must not be checked before that.
    ASSERT_TRUE(layout_preset_request_set(&app->layout_preset_request, name));
    ASSERT_TRUE(core_harness_frame(&h));
  }
  // Returns the first live panel of a kind, or null. The pointer goes into the pool's records, so
  // it must be fetched again after a load or a reset has replaced the panels.
  Tab_Panel* panel_of(Panel_Type type) {
    Panel_Pool* pool = &app->editor.panels;
    // Slots count from 1 and highest_index is itself a slot that may be in use, hence the
    // inclusive end.
    for (int64_t i = 1; i <= pool->highest_index; i++) {
      if (fixed_slot_map_is_live(pool, i) && pool->records[i].type == type) return &pool->records[i];
    }
    return nullptr;
  }
  // The same walk, giving the handle instead. A handle stays good while its panel moves between
  // tiles, and 0 means there is none of that kind.
  Panel_Handle handle_of(Panel_Type type) {
    Panel_Pool* pool = &app->editor.panels;
    for (int64_t i = 1; i <= pool->highest_index; i++) {
      if (fixed_slot_map_is_live(pool, i) && pool->records[i].type == type) return fixed_slot_map_handle(pool, i);
    }
    return 0;
  }
  // The tab kinds of every tile, in node order, with the selected tab's kind.
  std::vector<std::string> tabs_shown() {
    std::vector<std::string> out;
    const UI_Tile_Tree* t = &app->tiles;
    // Node 0 is passed over. A tile that only holds other tiles adds an empty row, so the rows
    // also show the shape of the tree.
    for (size_t i = 1; i < t->nodes.size(); i++) {
      const UI_Tile_Tab_List& l = t->tab_lists[i];
      std::string row;
      for (int32_t k = 0; k < l.tab_count; k++) {
        // A tab whose panel no longer resolves is written as "?" and is not left out, so a lost
        // panel shows in the comparison.
        Tab_Panel* p = tab_panel_get(&app->editor.panels, l.tabs[k]);
        row += std::string(k == l.selected_tab ? "*" : "") + (p ? panel_type_name(p->type) : "?") + " ";
      }
      out.push_back(row);
    }
    return out;
  }

  // Clicks a block of the main window by its name (a modal popup's button).
  Platform_Event event(Message_Tag tag) { return core_window_event(tag, MAIN); }
  Platform_Event key(Message_Tag tag, Key k) { return core_key_event(MAIN, k, tag == Message_Key_Pressed); }
  // Aims at the middle of the block as the last frame laid it out. Move, press and release each
  // get a frame of their own, so the block is hovered before the button goes down.
  void click(const char* name) {
    const UI_Block* b = ui_block_by_id(&app->ui, main_id(name));
    ASSERT_NE(b, nullptr) << name << " is not on screen";
    Platform_Event move = event(Message_Mouse_Move);
    for (int i = 0; i < 2; i++) {
      int32_t at = (int32_t)(b->final_position[i] + b->final_size[i] / 2);
      // The main window is treated as lying at the screen's origin, so both positions are the
      // same.
      move.message.mouse_move.pos_client[i] = move.message.mouse_move.pos_screen[i] = at;
    }
    ASSERT_TRUE(core_harness_frame(&h, {move}));
    ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Pressed, Key::mouse_l)}));
    ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Released, Key::mouse_l)}));
  }
  // Sends one event for each byte, which is right for ASCII text only. All of them arrive in one
  // frame, and an empty frame follows so the field can show the result.
  void type(const std::string& text) {
    std::vector<Platform_Event> events;
    for (char c : text) {
      Platform_Event e = event(Message_Text_Input);
      e.message.text_input.chr = (uint32_t)(uint8_t)c;
      events.push_back(e);
    }
    ASSERT_TRUE(core_harness_frame(&h, events));
    ASSERT_TRUE(core_harness_frame(&h));
  }
  void tap(Key k) {
    ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Pressed, k)}));
    ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Released, k)}));
  }
  // Opens a confirmation directly, without the combo, and waits for it to fade in fully before its
  // buttons are clicked.
  void popup(Popup_Kind kind, const std::string& name) {
    ASSERT_TRUE(popup_open_with_text(app, kind, name));
    std::string why;
    ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->editor.popups.opacity == 1; }, &why)) << why;
    ASSERT_TRUE(core_harness_frame(&h));  // laid out at full opacity once
  }
};

// --- Save and load ------------------------------------------------------------

TEST_F(Layout_Presets, SavingThenLoadingRestoresTheArrangementByteForByte) {
  // A view state in each kind that keeps one, a switched tab and a torn-off panel.
  Tab_Panel* timeline = panel_of(Panel_Type::timeline);
  ASSERT_NE(timeline, nullptr);
  timeline->state.timeline.sidebar_div = 0.2f;
  timeline->state.timeline.div_0_target = 0.6f;
  timeline->state.timeline.div_1_target = 0.3f;
  timeline->state.timeline.curve_split = 0.4f;
  timeline->state.timeline.effects_open = true;
  timeline->state.timeline.effects_mode = Effects_Section_Mode::both;
  panel_of(Panel_Type::monitor)->state.monitor.view_target = -3;
  UI_Table_State& table = panel_of(Panel_Type::media)->state.media.table;
  table.columns[0].width = 300;
  table.columns[2].sort_dir = UI_Sort_Direction::descending;
  table.columns[2].sort_order = -2;
  table.pinned_count = 1;
  // The handle is kept because it names the panel across the move. The tile number below is only
  // good until the tree changes.
  Panel_Handle render = handle_of(Panel_Type::render);
  uint64_t tile = tile_of_panel(&app->tiles, render);
  // Torn off by a drag out of every window, as a user does it.
  UI_Block* tab = ui_block_by_id(&app->ui, tile_block_id(app->tiles.nodes[tile].id, MAIN_WINDOW_UI_ID, 100 + render));
  ASSERT_NE(tab, nullptr);
  int32_t at[2] = {(int32_t)(tab->final_position[0] + tab->final_size[0] / 2),
                   (int32_t)(tab->final_position[1] + tab->final_size[1] / 2)};
  auto move = [&](int32_t x, int32_t y) {
    Platform_Event e = event(Message_Mouse_Move);
    e.message.mouse_move = {{x, y}, {x, y}, {0, 0}};
    return e;
  };
  // The gesture takes these steps in order: hover, press, a short move that turns the press into a
  // drag, a move beyond the window's right edge to x 1580, and the release. Put into one frame,
  // the steps could not be told apart.
  ASSERT_TRUE(core_harness_frame(&h, {move(at[0], at[1])}));
  ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Pressed, Key::mouse_l)}));
  ASSERT_TRUE(core_harness_frame(&h, {move(at[0] + 20, at[1] + 5)}));
  ASSERT_TRUE(core_harness_frame(&h, {move(WIDTH + 300, 400)}));
  ASSERT_TRUE(core_harness_frame(&h));
  ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Released, Key::mouse_l)}));
  ASSERT_TRUE(core_harness_frames(&h, 2));
  ASSERT_EQ(app->editor.docking.window_count, 1);
  UI_ID window = app->editor.docking.windows[0].id;
  // Done after the drag, which changes tabs and selections itself. The second tab is chosen so the
  // saved selection is not the usual 0.
  app->tiles.tab_lists[tile_of_panel(&app->tiles, handle_of(Panel_Type::effects))].selected_tab = 1;
  uint64_t window_root = tile_window_root(&app->tiles, window);
  ASSERT_NE(window_root, 0u);
  ASSERT_NE(tile_of_panel(&app->tiles, render), 0u);
  ASSERT_EQ(app->tiles.nodes[tile_of_panel(&app->tiles, render)].parent, window_root) << "the tab moved in";
  // Sizes unlike the default of 600 by 400, so a restored window cannot pass by having fallen back
  // to it.
  app->editor.docking.windows[0].width = 700;
  app->editor.docking.windows[0].height = 500;
  std::vector<std::string> before_tabs = tabs_shown();

  ASSERT_TRUE(layout_preset_save(app, "Edit"));
  EXPECT_EQ(app->config.layout_preset, "Edit");
  EXPECT_FALSE(app->layout_preset_modified);
  EXPECT_EQ(app->status_message.text, "Layout \"Edit\" saved.");
  std::vector<uint8_t> saved = file_bytes("Edit");
  // The file, the bytes kept for the modified check and a fresh encoding must all agree. If they
  // did not, a preset would count as modified right after its save.
  EXPECT_EQ(saved, app->layout_preset_saved_bytes);
  EXPECT_EQ(saved, arrangement());
  EXPECT_TRUE(std::filesystem::is_empty(folder()) == false);
  for (const auto& e : std::filesystem::directory_iterator(folder())) {
    EXPECT_EQ(e.path().filename(), "Edit.tarno-layout") << "no temporary file is left";
  }

  // Back to the default arrangement, then the preset again.
  tiling_reset(app);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  ASSERT_EQ(app->editor.docking.window_count, 0);
  // Shows that the reset really changed something. Without this, the match after the load would
  // prove nothing.
  ASSERT_NE(arrangement(), saved);
  int64_t opened = floating_opened;
  load("Edit");
  EXPECT_EQ(arrangement(), saved) << "tiles, tabs, selections, panels, states and windows";
  // The load also makes the file the new base of the modified check.
  EXPECT_EQ(app->layout_preset_saved_bytes, saved);
  EXPECT_EQ(tabs_shown(), before_tabs);
  ASSERT_EQ(app->editor.docking.window_count, 1);
  EXPECT_EQ(app->editor.docking.windows[0].width, 700);
  EXPECT_EQ(app->editor.docking.windows[0].height, 500);
  const Panel_State_Timeline& tl = panel_of(Panel_Type::timeline)->state.timeline;
  EXPECT_TRUE(tl.init);
  // Only the target was changed before the save, so the load has to start the divider itself there
  // and not let it travel from its old place.
  EXPECT_FLOAT_EQ(tl.div_0, tl.div_0_target) << "the dividers start at their targets";
  EXPECT_NEAR(tl.div_0, 0.6f, 0.005f) << "kept to the pixel the panel snapped it to";
  EXPECT_EQ(tl.zoom, 10.0);
  EXPECT_EQ(panel_of(Panel_Type::monitor)->state.monitor.view_target, -3);
  EXPECT_EQ(panel_of(Panel_Type::media)->state.media.table.columns[2].sort_order, -2);
  // Enough frames for the half-second check to run at least once on the restored arrangement.
  ASSERT_TRUE(core_harness_frames(&h, CHECK_FRAMES));
  // The count goes up by one over all these frames, so the window is opened once and not again in
  // each frame.
  EXPECT_EQ(floating_opened, opened + 1) << "the floating window opens again";
  EXPECT_EQ(arrangement(), saved) << "the frames that draw the restored arrangement leave it as it was";
  EXPECT_FALSE(app->layout_preset_modified);
}

TEST_F(Layout_Presets, TheDefaultArrangementLoadsBackAsSaved) {
  ASSERT_TRUE(layout_preset_save(app, "Default"));
  std::vector<uint8_t> saved = file_bytes("Default");
  std::vector<std::string> tabs = tabs_shown();
  load("Default");
  EXPECT_EQ(arrangement(), saved);
  EXPECT_EQ(tabs_shown(), tabs);
  // Node 0 adds no row, so the eight rows are 1 root, 2 rows and 5 leaves.
  EXPECT_EQ(tabs_shown().size(), 8u) << "root, two rows, five leaves";
  // The width of the media table's name column, 260, takes a half float.
  const uint8_t half_260[] = {0xf9, 0x5c, 0x10};
  // 0xf9 announces a half float in CBOR and 0x5c10 is its value: exponent 23 - 15 = 8 and fraction
  // 16/1024 give 256 * 1.015625 = 260. Finding the bytes shows that numbers are written in the
  // shortest form that keeps them exact.
  EXPECT_NE(std::search(saved.begin(), saved.end(), half_260, half_260 + 3), saved.end());
}

TEST_F(Layout_Presets, TheModifiedFlagFollowsTheArrangementEveryHalfSecond) {
  EXPECT_FALSE(app->layout_preset_modified) << "nothing selected, nothing to compare";
  ASSERT_TRUE(layout_preset_save(app, "Edit"));
  // A split beside the timeline: a change of the timeline's height would
  // move its dividers, which keep to whole pixels of that height.
  uint64_t root = tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID);
  uint64_t top = app->tiles.nodes[app->tiles.nodes[root].first].first;
  ASSERT_NE(top, 0u);
  float fraction = app->tiles.nodes[top].fraction;
  app->tiles.nodes[top].fraction = 0.7f;
  // Starts the interval afresh, so the ten frames below, about 167 ms, are sure to end before a
  // check is due.
  app->layout_timer_ms = 0;
  ASSERT_TRUE(core_harness_frames(&h, 10));
  EXPECT_FALSE(app->layout_preset_modified) << "no check before 500 ms";
  ASSERT_TRUE(core_harness_frames(&h, CHECK_FRAMES));
  EXPECT_TRUE(app->layout_preset_modified);
  // Puts back the very value read before, since the check compares encoded bytes and a nearby
  // fraction would still count as a change.
  app->tiles.nodes[top].fraction = fraction;
  ASSERT_TRUE(core_harness_frames(&h, CHECK_FRAMES));
  EXPECT_FALSE(app->layout_preset_modified) << "equal again";
  app->tiles.nodes[top].fraction = 0.7f;
  ASSERT_TRUE(core_harness_frames(&h, CHECK_FRAMES));
  ASSERT_TRUE(app->layout_preset_modified);
  ASSERT_TRUE(layout_preset_save(app, "Edit"));
  // The save clears the flag itself, with no wait for the next timed check.
  EXPECT_FALSE(app->layout_preset_modified) << "an overwrite makes it the base";
}

// --- The confirmations of the title bar's combo ----------------------------------

TEST_F(Layout_Presets, OverwriteAndDeleteRunThroughTheirConfirmations) {
  ASSERT_TRUE(layout_preset_save(app, "Edit"));
  // The second save selects "Other", so the overwrite below also has to move the selection back to
  // "Edit".
  ASSERT_TRUE(layout_preset_save(app, "Other"));
  uint64_t root = tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID);
  app->tiles.nodes[app->tiles.nodes[root].first].fraction = 0.7f;
  ASSERT_TRUE(core_harness_frames(&h, 2));  // the timeline's dividers settle in its new height
  // Taken once the dividers are still, so that the overwritten file can be compared with it
  // exactly.
  std::vector<uint8_t> changed = arrangement();

  popup(Popup_Kind::layout_overwrite, "Edit");
  click("popup_no");
  EXPECT_EQ(app->open_popup, 0);
  EXPECT_NE(file_bytes("Edit"), changed) << "\"No\" keeps the file";
  popup(Popup_Kind::layout_overwrite, "Edit");
  click("popup_yes");
  EXPECT_EQ(app->open_popup, 0);
  EXPECT_EQ(file_bytes("Edit"), changed);
  EXPECT_EQ(app->config.layout_preset, "Edit");
  EXPECT_EQ(app->status_message.text, "Layout \"Edit\" saved.");

  popup(Popup_Kind::layout_delete, "Other");
  click("popup_yes");
  EXPECT_FALSE(std::filesystem::exists(file("Other")));
  EXPECT_EQ(app->config.layout_preset, "Edit") << "deleting another preset keeps the selection";
  EXPECT_EQ(app->status_message.text, "Layout \"Other\" deleted.");

  popup(Popup_Kind::layout_delete, "Edit");
  ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Pressed, Key::enter)}));
  ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Released, Key::enter)}));
  EXPECT_FALSE(std::filesystem::exists(file("Edit"))) << "Enter answers yes";
  EXPECT_EQ(app->config.layout_preset, "") << "the selected preset is gone";
  // With no preset selected there must be no base either, or the modified check would go on
  // comparing with a deleted file.
  EXPECT_TRUE(app->layout_preset_saved_bytes.empty());

  // The file is already gone, so a confirmed delete now has to report its failure.
  popup(Popup_Kind::layout_delete, "Edit");
  click("popup_yes");
  EXPECT_EQ(app->status_message.text, "Failed to delete layout \"Edit\".");
}

TEST_F(Layout_Presets, TheTitleBarComboNamesListsAndLoadsPresets) {
  EXPECT_EQ(title_bar_layout_text(app), "Layout");
  click("title_bar_layout_combo");
  ASSERT_TRUE(app->editor.layout_combo.open);
  EXPECT_TRUE(app->editor.layout_combo.names.empty());
  click("title_bar_layout_new");
  ASSERT_TRUE(app->editor.layout_combo.naming);
  // Gives the name field a frame to appear before characters are sent to it.
  ASSERT_TRUE(core_harness_frame(&h));
  type("a/b");
  tap(Key::enter);
  EXPECT_EQ(app->status_message.text, "A layout name cannot contain any of \\/:*?\"<>|");
  EXPECT_TRUE(app->editor.layout_combo.naming) << "the field stays open";
  EXPECT_TRUE(layout_preset_scan(app).empty()) << "nothing saved";
  UI_Text_Edit_Context* field = ui_text_edit_context_stored(&app->widgets, title_bar_layout_name_id(app));
  ASSERT_NE(field, nullptr);
  // The refused name is still in the field and typing would add to it, so the field is emptied
  // through its stored edit state.
  ui_text_edit_set_text(field, "", 0);
  type("  Edit  ");
  tap(Key::enter);
  EXPECT_FALSE(app->editor.layout_combo.open);
  EXPECT_EQ(layout_preset_scan(app), std::vector<std::string>{"Edit"}) << "saved trimmed";
  EXPECT_EQ(title_bar_layout_text(app), "Edit");
  // The flag is set by hand to check the star in the title alone, without waiting for the timed
  // check.
  app->layout_preset_modified = true;
  EXPECT_EQ(title_bar_layout_text(app), "Edit *");
  app->layout_preset_modified = false;

  // The same name again asks before overwriting.
  click("title_bar_layout_combo");
  click("title_bar_layout_new");
  ASSERT_TRUE(core_harness_frame(&h));
  type("Edit");
  tap(Key::enter);
  EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::layout_overwrite);
  // Closes the question without an answer, so "Edit" keeps its contents for the steps below.
  app->open_popup = 0;
  ASSERT_TRUE(core_harness_frames(&h, CHECK_FRAMES));

  // A row's press loads its preset.
  tiling_reset(app);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  uint64_t root = tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID);
  // Moves a split as well as resetting, so the arrangement is certain to differ from the preset.
  app->tiles.nodes[app->tiles.nodes[root].first].fraction = 0.8f;
  ASSERT_TRUE(core_harness_frames(&h, CHECK_FRAMES));
  EXPECT_EQ(title_bar_layout_text(app), "Edit *");
  click("title_bar_layout_combo");
  ASSERT_EQ(app->editor.layout_combo.names, std::vector<std::string>{"Edit"});
  // A row's id comes from its place in the list and not from a fixed name, so click() cannot be
  // used and the same steps are written out here.
  const UI_Block* row = ui_block_by_id(&app->ui, title_bar_layout_row_id(app, 0));
  ASSERT_NE(row, nullptr);
  Platform_Event move = event(Message_Mouse_Move);
  for (int i = 0; i < 2; i++) {
    int32_t at = (int32_t)(row->final_position[i] + (i == 0 ? 20 : row->final_size[i] / 2));
    move.message.mouse_move.pos_client[i] = move.message.mouse_move.pos_screen[i] = at;
  }
  ASSERT_TRUE(core_harness_frame(&h, {move}));
  ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Pressed, Key::mouse_l)}));
  ASSERT_TRUE(core_harness_frame(&h, {key(Message_Key_Released, Key::mouse_l)}));
  // The press asks for a load, and one more frame makes sure that it has been taken.
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_FALSE(app->editor.layout_combo.open);
  EXPECT_EQ(arrangement(), file_bytes("Edit"));
  EXPECT_EQ(title_bar_layout_text(app), "Edit");
}

// --- Files the load refuses ---------------------------------------------------------

TEST_F(Layout_Presets, ADamagedFileChangesNothing) {
  ASSERT_TRUE(layout_preset_save(app, "Edit"));
  std::vector<uint8_t> good = file_bytes("Edit");
  // Each case starts from a valid file and changes one thing, so a refusal can only be due to that
  // change.
  auto with = [](std::function<void(Preset_File&)> change) {
    Preset_File f = two_leaves();
    change(f);
    return preset_bytes(f);
  };
  // 0x81 begins an array of one element, so this is a 0 inside 100 arrays. It is well-formed CBOR
  // and has to be refused for its depth alone.
  std::vector<uint8_t> nested(100, 0x81);  // arrays in arrays, past the depth limit
  nested.push_back(0x00);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty file", {}},
      {"not CBOR", {'h', 'e', 'l', 'l', 'o'}},
      {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 7)},
      {"trailing bytes", [&] {
         std::vector<uint8_t> b = good;
         b.push_back(0);
         return b;
       }()},
      {"an array at the top", {0x81, 0x01}},
      {"nested past the limit", nested},
      {"no panels", [&] {
         std::vector<uint8_t> b = preset_bytes(two_leaves());
         Arena arena{};
         arena_init(&arena, size_t(1) << 20, size_t(64) << 10);
         Cbor_Value v{};
         cbor_decode(b.data(), b.size(), &arena, &v);
         // The key is taken out of the decoded map, which is then encoded again. The values live
         // in the arena, so it can be destroyed only after the encoding.
         cbor_map_remove(&v, "panels");
         b.clear();
         cbor_encode(v, &b);
         arena_destroy(&arena);
         return b;
       }()},
      {"no tiles", with([](Preset_File& f) { f.tiles.clear(); })},
      {"a parent past the last node", with([](Preset_File& f) { f.tiles[2].parent = 4; })},
      {"a fraction that is no number", with([](Preset_File& f) { f.tiles[1].fraction = std::nan(""); })},
      {"an index that is not the position", with([](Preset_File& f) { f.tiles[1].index = 3; })},
      {"a child missing from its parent's list", with([](Preset_File& f) {
         // Tile 3 still names tile 1 as its parent, but the parent's list now ends at tile 2. A
         // walk down from the root would never meet it.
         f.tiles[0].last = 2;
         f.tiles[1].next = 0;
       })},
      {"a cycle", with([](Preset_File& f) {
         // Tiles 2 and 3 are parent and child of each other, so following parents upward never
         // ends, while tile 1 alone looks like a proper tree.
         f.tiles = {{1, 0, 0, 0, 0, 0}, {2, 3, 0, 0, 3, 3}, {3, 2, 0, 0, 2, 2}};
       })},
      {"a panel of unknown kind", with([](Preset_File& f) { f.panels[1].type = 42; })},
      {"a panel of no kind", with([](Preset_File& f) { f.panels[0].type = 0; })},
  };
  // The arrangement before and the selection stay.
  std::vector<uint8_t> before = arrangement();
  for (const Case& c : cases) {
    write("Bad", c.bytes);
    load("Bad");
    EXPECT_EQ(app->status_message.text, "Layout \"Bad\" could not be opened.") << c.name;
    EXPECT_EQ(arrangement(), before) << c.name;
    EXPECT_EQ(app->config.layout_preset, "Edit") << c.name;
    EXPECT_EQ(app->layout_preset_saved_bytes, good) << c.name;
  }
  // A file too large is refused before it is read.
  {
    std::filesystem::create_directories(folder());
    FILE* f = std::fopen(file("Huge").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Makes the file one byte over the limit without writing its contents.
    std::filesystem::resize_file(file("Huge"), (uintmax_t)LAYOUT_PRESET_FILE_MAX + 1);
    load("Huge");
    EXPECT_EQ(app->status_message.text, "Layout \"Huge\" could not be opened.");
    EXPECT_EQ(arrangement(), before);
  }
  // A damaged file of the selected preset keeps the selection; a missing one is forgotten.
  write("Edit", {0xff});
  load("Edit");
  EXPECT_EQ(app->config.layout_preset, "Edit");
  std::filesystem::remove(file("Edit"));
  load("Edit");
  EXPECT_EQ(app->status_message.text, "Layout \"Edit\" could not be opened.");
  // A missing file clears the selection where a damaged one kept it, since no preset of that name
  // is left to save over or compare with.
  EXPECT_EQ(app->config.layout_preset, "");
  EXPECT_TRUE(app->layout_preset_saved_bytes.empty());
  EXPECT_EQ(arrangement(), before);
}

// --- What the load makes of hand-made files ------------------------------------------

TEST_F(Layout_Presets, TheLoadBoundsWhatItTakes) {
  // Links to the last node, clamped fractions, dropped tabs and the selection limit.
  Preset_File f;
  std::vector<uint64_t> many;
  for (uint64_t s = 3; s <= 20; s++) many.push_back(handle(s, 1));  // 18 tabs
  // Tile 3 is the root and comes last, so tiles 1 and 2 link forward to a node not yet read. Its
  // fractions lie on both sides of the allowed range, 500 and 0 becoming 100 and 0.01.
  f.tiles = {{1, 3, 2, 0, 0, 0, 500, {handle(1, 2), handle(2, 5), handle(1, 2)}, 9},
             {2, 3, 0, 1, 0, 0, 0, many},
             {3, 0, 0, 0, 1, 2, 1}};
  f.panels.push_back({handle(1, 2), (uint64_t)Panel_Type::timeline, [](Cbor_Record& s) {
                        s.f("sidebar_div", 0.25f);
                        // Both targets are below their ranges, and the limits differ: the first
                        // comes out as 0.05 and the second as 0.
                        s.f("div_0_target", -1);
                        s.f("div_1_target", -1);
                        s.u("effects_mode", 7);
                      }});
  f.panels.push_back({handle(2, 4), (uint64_t)Panel_Type::monitor});  // the tab names generation 5
  for (uint64_t s = 3; s <= 20; s++) f.panels.push_back({handle(s, 1), (uint64_t)Panel_Type::meters});
  f.panels.push_back({handle(30, 1), (uint64_t)Panel_Type::inspector});  // in no tab
  f.panels.push_back({handle(31, 0), (uint64_t)Panel_Type::media, [](Cbor_Record& s) {
                        // The list of columns is empty, which does not fit the table. The columns
                        // then keep their defaults, while the pinned count beside them is still
                        // taken.
                        s.add("columns", cbor_array(nullptr, 0, s.arena));
                        s.u("pinned_count", 2);
                      }});
  f.tiles[0].tabs.push_back(handle(31, 0));
  write("Bounds", preset_bytes(f));
  load("Bounds");
  ASSERT_EQ(app->config.layout_preset, "Bounds") << app->status_message.text;
  const UI_Tile_Tree* t = &app->tiles;
  // Three tiles and the unused node 0.
  ASSERT_EQ(t->nodes.size(), 4u);
  EXPECT_EQ(t->nodes[1].fraction, 100.0f);
  EXPECT_EQ(t->nodes[2].fraction, 0.01f);
  // Of the four tabs in the file, the stale handle(2, 5) and the second handle(1, 2) fall away.
  // Slots 1 and 31 remain.
  EXPECT_EQ(t->tab_lists[1].tab_count, 2) << "a stale generation and a repeated panel are dropped";
  EXPECT_EQ(t->tab_lists[1].selected_tab, 1) << "selected tab 9 of two selects the last";
  EXPECT_EQ(t->tab_lists[2].tab_count, UI_TILE_TABS_MAX);
  EXPECT_EQ(tile_window_root(t, MAIN_WINDOW_UI_ID), 3u) << "the tree without parent is the main window's";
  Panel_Pool* pool = &app->editor.panels;
  EXPECT_FALSE(fixed_slot_map_is_live(pool, 2)) << "a panel no tab shows is freed";
  EXPECT_FALSE(fixed_slot_map_is_live(pool, 30));
  // Slots 3 to 20 are the 18 tabs. The first 16 end at slot 18, so 19 is the first one without a
  // place.
  EXPECT_FALSE(fixed_slot_map_is_live(pool, 19)) << "the 17th tab's panel";
  const Panel_State_Timeline& tl = pool->records[1].state.timeline;
  EXPECT_FLOAT_EQ(tl.sidebar_div, 0.25f);
  EXPECT_FLOAT_EQ(tl.div_0_target, 0.05f);
  EXPECT_FLOAT_EQ(tl.div_1_target, 0.0f);
  EXPECT_FLOAT_EQ(tl.curve_split, 0.5f) << "missing: the middle";
  // Mode 7 does not exist, so the load falls back to this mode and keeps the rest of the panel's
  // state.
  EXPECT_EQ(tl.effects_mode, Effects_Section_Mode::dope_sheet);
  const UI_Table_State& table = pool->records[31].state.media.table;
  EXPECT_EQ(table.column_count, 9) << "columns that do not fit give the defaults";
  EXPECT_EQ(table.columns[0].width, 260);
  EXPECT_EQ(table.pinned_count, 2);
  // The low 16 bits of a handle are its slot. Slots 1, 3 to 18 and 31 are in use, so the free ones
  // are handed out as 2 and then 19.
  EXPECT_EQ(tab_panel_alloc(pool, Panel_Type::render) & 0xffff, 2u) << "the lowest free slot comes first";
  EXPECT_EQ(tab_panel_alloc(pool, Panel_Type::render) & 0xffff, 19u);
}

TEST_F(Layout_Presets, RestoredWindowsAreSizedPlacedAndCounted) {
  // Eight window trees of one leaf each, and the main tree last.
  Preset_File f;
  for (uint64_t i = 1; i <= 8; i++) {
    f.tiles.push_back({i, 0, 0, 0, 0, 0, 1, {handle(i, 1)}});
    f.panels.push_back({handle(i, 1), (uint64_t)Panel_Type::meters});
  }
  // The main tree has the one timeline among panels of another kind, so the test can tell which
  // tree became the main window's. Tree 8 has no window either, and it must not be taken.
  f.tiles.push_back({9, 0, 0, 0, 0, 0, 1, {handle(9, 1)}});
  f.panels.push_back({handle(9, 1), (uint64_t)Panel_Type::timeline});
  // Seven windows for trees 1 to 7; tree 8 has none.
  f.windows = {{1, 100, 100, 100, 300},   // too small: the default size
               {2, 5000, 5000, 640, 480},  // on no screen: centred on the main one
               {3, 2000, 100, 640, 480},   // on the second screen
               {4, 0, 0, 640, 480},        {5, 0, 0, 640, 480}, {6, 0, 0, 640, 480}, {7, 0, 0, 640, 480}};
  write("Windows", preset_bytes(f));
  load("Windows");
  ASSERT_EQ(app->config.layout_preset, "Windows") << app->status_message.text;
  const Docking_State& d = app->editor.docking;
  ASSERT_EQ(d.window_count, PANEL_WINDOWS_CREATED_MAX) << "the seventh is not restored";
  // A width of 100 is too small, and then both sides take the default. The height of 300 is not
  // kept on its own.
  EXPECT_EQ(d.windows[0].width, 600);
  EXPECT_EQ(d.windows[0].height, 400);
  // The place 5000, 5000 is beyond both screens, so the window keeps its size and is centred on
  // the first: x is 640 and y is 300.
  EXPECT_EQ(d.windows[1].x, (1920 - 640) / 2.0f);
  EXPECT_EQ(d.windows[1].y, (1080 - 480) / 2.0f);
  // x 2000 is past the first screen but inside the second, which spans 1920 to 3200, so the place
  // is kept.
  EXPECT_EQ(d.windows[2].x, 2000);
  uint64_t main_root = tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID);
  ASSERT_NE(main_root, 0u);
  Tab_Panel* main_panel = tab_panel_get(&app->editor.panels, app->tiles.tab_lists[main_root].tabs[0]);
  ASSERT_NE(main_panel, nullptr);
  EXPECT_EQ(main_panel->type, Panel_Type::timeline);
  // The unused node 0, six window trees and the main tree make eight. Trees 7 and 8 are removed
  // and the others close the gap.
  EXPECT_EQ(app->tiles.nodes.size(), 8u) << "the trees of windows not restored are gone";
  EXPECT_FALSE(fixed_slot_map_is_live(&app->editor.panels, 7)) << "with their panels";
  EXPECT_FALSE(fixed_slot_map_is_live(&app->editor.panels, 8));
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_EQ(floating_opened, PANEL_WINDOWS_CREATED_MAX);
}

TEST_F(Layout_Presets, APanelsValueThatIsNoArrayLoadsTheTreeWithoutTabs) {
  Preset_File f = two_leaves();
  f.panels_not_array = true;
  write("Bare", preset_bytes(f));
  load("Bare");
  ASSERT_EQ(app->config.layout_preset, "Bare");
  // No panel came from the file, and those of the arrangement before are gone as well. The tabs in
  // the file therefore name nothing and are dropped.
  EXPECT_EQ(app->editor.panels.highest_index, 0);
  for (const UI_Tile_Tab_List& l : app->tiles.tab_lists) EXPECT_EQ(l.tab_count, 0);
}

// --- Names and the folder --------------------------------------------------------------

TEST_F(Layout_Presets, NamesStayInsideTheLayoutsFolder) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"Edit", true},
      {"Colour grading 2", true},
      {"..", true},  // becomes "...tarno-layout", a file inside the folder
      {"", false},
      {"a/b", false},
      {"../../evil", false},
      {"/etc/passwd", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"back\\slash", false},
      {"colon:", false},
      {std::string(256, 'x'), true},
      {std::string(257, 'x'), false},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(layout_preset_path(app, c.name, &path), c.valid) << c.name;
    if (c.valid) {
      // A name that is accepted must give a file directly in the folder, neither above it nor in a
      // folder below.
      EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(folder())) << c.name;
    }
  }
  EXPECT_EQ(layout_preset_name_trim("  Edit  "), "Edit");
  EXPECT_EQ(layout_preset_name_trim(" \t "), "");

  // Refused where they come in: a save writes nothing, a load changes nothing.
  std::vector<uint8_t> before = arrangement();
  EXPECT_FALSE(layout_preset_save(app, "../escape"));
  EXPECT_EQ(app->status_message.text, "Failed to save layout \"../escape\".");
  // Looks where the file would have landed if the name had been followed out of the folder.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder()).parent_path() / "escape.tarno-layout"));
  load("../escape");
  EXPECT_EQ(app->status_message.text, "Layout \"../escape\" could not be opened.");
  EXPECT_EQ(arrangement(), before);
  Layout_Preset_Request request{};
  // 300 characters are past the limit of 256. Cutting the name could select another preset, so the
  // request must stay unset.
  EXPECT_FALSE(layout_preset_request_set(&request, std::string(300, 'x'))) << "refused, not cut";
  EXPECT_FALSE(request.pending);
}

TEST_F(Layout_Presets, TheListHoldsPresetFilesInByteOrder) {
  EXPECT_TRUE(layout_preset_scan(app).empty()) << "no folder yet";
  // A folder whose name ends like a preset's must not be listed.
  std::filesystem::create_directories(folder() + "/Folder.tarno-layout");
  for (const char* name : {"b.tarno-layout", "Studio.tarno-layout", "Studio 2.tarno-layout", "notes.txt",
                           "Edit.tarno-layout.tmp.abc123", ".tarno-layout", "a\tb.tarno-layout"}) {
    std::FILE* f = std::fopen((folder() + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fclose(f);
  }
  // The names are sorted without their ending. With it, "Studio 2" would come first, since a space
  // is below a dot. Capitals come before small letters in byte order, so "b" is last.
  EXPECT_EQ(layout_preset_scan(app), (std::vector<std::string>{"Studio", "Studio 2", "b"}));
}

TEST_F(Layout_Presets, ASaveThatCannotWriteSaysSoAndKeepsTheSelection) {
  ASSERT_TRUE(layout_preset_save(app, "Edit"));
  std::vector<uint8_t> base = app->layout_preset_saved_bytes;
  std::filesystem::remove_all(folder());
  // A plain file under the folder's name makes the save fail whatever rights the test runs with,
  // which taking away write permission would not.
  std::FILE* f = std::fopen(folder().c_str(), "wb");  // a file where the folder should be
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(layout_preset_save(app, "Other"));
  EXPECT_EQ(app->status_message.text, "Failed to save layout \"Other\".");
  // The selection and the base change only after a write has succeeded, so the earlier preset
  // stays the one compared with.
  EXPECT_EQ(app->config.layout_preset, "Edit");
  EXPECT_EQ(app->layout_preset_saved_bytes, base);
  EXPECT_NE(h.log().find("layout preset save failed"), std::string::npos);
}

}  // namespace
