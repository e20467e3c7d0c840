// The editor frame built by real frames of the core: the default
// arrangement of a first start, the status bar, and a tab torn off into a
// floating window and dragged back, driven by mouse events at the places
// the last frame's blocks give.

#include <gtest/gtest.h>

#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend/host.h"
#include "src/dynamic/frontend_panels/render_panel.h"
#include "tests/core_harness.h"

namespace {

// Starts a whole core with a made-up main window and drives it frame by frame with synthetic
// mouse, key and text events. `Frame` owns the harness and replaces the docking services, so that
// opening or closing a floating window just changes the input window set and a counter. A test
// finds a block's position from the last built frame, sends events there, runs more frames and
// then reads the tile tree, docking state or project. Hover, press and release mostly go into
// separate frames, because a later step relies on what the frame before it worked out.
constexpr uint64_t MAIN = 0x7100;      // the stand-in main system window
// One fixed handle serves whatever window is opened, so the tests keep to a single floating window
// at a time.
constexpr uint64_t FLOATING = 0x7200;  // what the stand-in window opener hands out
constexpr int32_t WIDTH = 1600, HEIGHT = 900;

struct Frame {
  Core_Harness h;
  // Null until `start` has run. The harness owns the state; this is a shortcut to it.
  App_State* app = nullptr;
  int opened = 0, closed = 0;

  // Must run before the other helpers. The docking services are replaced before the first frames
  // are run, so no frame reaches the platform's own opener.
  void start() {
    core_harness_start(&h);
    app = h.app();
    core_harness_main_window(&h, MAIN, WIDTH, HEIGHT);
    // Floating windows open as entries of the input set, as the platform's
    // opener enters them, without a main thread to ask.
    app->editor.docking.services.user = this;
    // A lambda without captures converts to the plain function pointer the service needs, which is
    // why the Frame comes in through `user`. That pointer also means a started Frame must stay
    // where it is in memory.
    app->editor.docking.services.open = [](void* user, UI_ID id, float width, float height, float x, float y) {
      Frame* f = (Frame*)user;
      f->opened++;
      return core_input_window_open(f->app, FLOATING, id, width, height, x, y);
    };
    app->editor.docking.services.close = [](void* user, Window_Handle window) {
      Frame* f = (Frame*)user;
      f->closed++;
      // The window is marked and not erased here, leaving the removal to the frame's own handling.
      // An unknown handle finds no entry and just raises the count.
      if (Input_Window* w = input_window_find(&f->app->input_windows, window)) w->destroy_in_this_frame = true;
    };
    app->editor.docking.services.move = nullptr;
    std::string why;
    // Fonts become available some frames after the start, so the wait is on the condition and not
    // on a fixed count. The two frames after it give blocks with settled positions for the tests
    // to look up.
    ASSERT_TRUE(core_harness_frames_until(&h, [this] { return app->fonts != nullptr; }, &why)) << why;
    ASSERT_TRUE(core_harness_frames(&h, 2));
  }
  // Stops the core also when a failed ASSERT leaves the test early.
  ~Frame() { core_harness_stop(&h); }

  // The result is an index into `nodes`, with 0 meaning that the window has no tiles.
  uint64_t root() { return tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID); }
  // The tile holding the panel, and the centre of its tab in the window.
  // The Effects tab of the Inspector tile in the default arrangement.
  Panel_Handle inspector_tile_effects() {
    const UI_Tile_Tree* t = &app->tiles;
    // From the root down: its first child is the upper row, that row's last child the Inspector
    // tile, and tab 1 of Inspector, Effects, Render is Effects. This holds just until a test
    // rearranges the tiles.
    return t->tab_lists[t->nodes[t->nodes[root()].first].last].tabs[1];
  }
  // Gives window coordinates of the tab as last drawn, or false when the panel is in no tile or
  // its tab has no block in `window`. After a tab has moved, a frame must be built before asking.
  bool tab_centre(Panel_Handle panel, UI_ID window, int32_t out[2]) {
    uint64_t tile = tile_of_panel(&app->tiles, panel);
    if (!tile) return false;
    UI_Block* b = ui_block_by_id(&app->ui, tile_block_id(app->tiles.nodes[tile].id, window, 100 + panel));
    if (!b) return false;
    out[0] = (int32_t)(b->final_position[0] + b->final_size[0] / 2);
    out[1] = (int32_t)(b->final_position[1] + b->final_size[1] / 2);
    return true;
  }
  // `cx`, `cy` are relative to the window and `sx`, `sy` to the screen; the message takes the
  // screen pair first. Tests pass the same pair twice for the main window, which puts its corner
  // at the screen's origin.
  Platform_Event move(uint64_t window, int32_t cx, int32_t cy, int32_t sx, int32_t sy) {
    Platform_Event e = core_event(Message_Mouse_Move);
    e.window = (Window_Handle)(uintptr_t)window;
    e.message.mouse_move = {{sx, sy}, {cx, cy}, {0, 0}};
    return e;
  }
  // Mouse buttons travel as key messages. The event names the main window even when the press is
  // meant for a floating one: the position comes from the `move` sent before it.
  Platform_Event button(bool down) {
    Platform_Event e = core_event(down ? Message_Key_Pressed : Message_Key_Released);
    e.window = (Window_Handle)(uintptr_t)MAIN;
    if (down) e.message.key_pressed.key = Key::mouse_l;
    else e.message.key_released.key = Key::mouse_l;
    return e;
  }
};

TEST(FrameBuild, AFirstStartShowsTheDefaultArrangementAndTheStatusBar) {
  Frame f;
  f.start();
  App_State* app = f.app;
  UI_Tile_Tree* t = &app->tiles;
  uint64_t root = f.root();
  ASSERT_NE(root, 0u);
  EXPECT_EQ(t->nodes[root].direction, UI_Layout_Direction::vertical);
  struct Leaf {
    std::vector<Panel_Type> tabs;
    float fraction;
  };
  std::vector<Leaf> leaves;
  // Visits the rows from top to bottom and the tiles in each from left to right, so `leaves` ends
  // up in reading order.
  for (uint64_t row = t->nodes[root].first; row; row = t->nodes[row].next) {
    EXPECT_FLOAT_EQ(t->nodes[row].fraction, 0.5f);
    EXPECT_EQ(t->nodes[row].direction, UI_Layout_Direction::horizontal);
    for (uint64_t c = t->nodes[row].first; c; c = t->nodes[c].next) {
      Leaf leaf = {{}, t->nodes[c].fraction};
      const UI_Tile_Tab_List& l = t->tab_lists[c];
      for (int32_t k = 0; k < l.tab_count; k++) {
        leaf.tabs.push_back(tab_panel_get(&app->editor.panels, l.tabs[k])->type);
        // The low 16 bits of a handle are its slot. `leaves.size()` is still the current tile's
        // index here: tile 2 with tabs 0 to 2 gives slots 3, 4 and 5, and tile 3 gives 3 + 0 + 1 +
        // 2 = 6. The extra 2 makes up for the third tile's two additional tabs.
        EXPECT_EQ(l.tabs[k] & 0xffffu, (uint32_t)leaves.size() + (uint32_t)k + 1 +
                                           (leaves.size() > 2 ? 2u : 0u))
            << "panels take the slots 1 to 7 in order";
      }
      EXPECT_EQ(l.selected_tab, 0);
      leaves.push_back(leaf);
    }
  }
  using P = Panel_Type;
  ASSERT_EQ(leaves.size(), 5u);
  EXPECT_EQ(leaves[0].tabs, std::vector<P>{P::media});
  EXPECT_EQ(leaves[1].tabs, std::vector<P>{P::monitor});
  EXPECT_EQ(leaves[2].tabs, (std::vector<P>{P::inspector, P::effects, P::render}));
  EXPECT_EQ(leaves[3].tabs, std::vector<P>{P::timeline});
  EXPECT_EQ(leaves[4].tabs, std::vector<P>{P::meters});
  EXPECT_NEAR(leaves[0].fraction, 1.0 / 3, 1e-6);
  EXPECT_NEAR(leaves[3].fraction, 0.95, 1e-6);

  // The tiles fill the window below the title row; the status bar closes it.
  uint64_t timeline = t->nodes[t->nodes[root].last].first;
  EXPECT_NEAR(t->nodes[timeline].position[0], 3, 0.5);
  // 900 - 19 - 1 is 880. The status bar is 18 high and so starts at 882, which leaves a small gap
  // under the tiles.
  EXPECT_NEAR(t->nodes[timeline].position[1] + t->nodes[timeline].size[1], HEIGHT - 19 - 1, 1.0);
  UI_Block* bar = ui_block_by_id(&app->ui, STATUS_BAR_BLOCK_ID);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->style.colors[(int)UI_Color_Type::fill], 0x323232ffu) << "the default scheme's status bar";
  EXPECT_EQ(bar->final_position[1] + bar->final_size[1], HEIGHT);
  EXPECT_EQ(bar->final_size[1], 18);
  EXPECT_EQ(bar->final_size[0], WIDTH);
  // Two dividers of 2 between three columns in 1600 - 6: the columns take
  // 1590 pixels, rounded at their boundaries.
  float sum = 0;
  // Adds the widths across the upper row, so rounding may shift pixels between columns but not
  // lose one.
  for (uint64_t c = t->nodes[t->nodes[root].first].first; c; c = t->nodes[c].next) sum += t->nodes[c].size[0];
  EXPECT_FLOAT_EQ(sum, WIDTH - 6 - 4);

  // A status message shows instead of the panel name and fades after 2.4 s.
  status_message_set(app, "Saved");
  ASSERT_TRUE(core_harness_frames(&f.h, 1));
  EXPECT_GT(app->status_message.remaining_ms, 2300);
  // At 16 ms a frame, 2400 ms take 150 frames, so 160 leaves some to spare.
  ASSERT_TRUE(core_harness_frames(&f.h, 160));
  EXPECT_EQ(app->status_message.remaining_ms, 0) << "16 ms a frame at most";
}

TEST(FrameBuild, ThePlusButtonOpensAPanelOfTheKindTypedAndChosenWithEnter) {
  Frame f;
  f.start();
  App_State* app = f.app;
  UI_Tile_Tree* t = &app->tiles;
  uint64_t media = t->nodes[t->nodes[f.root()].first].first;
  // The number 10 picks the plus button among the blocks of this tile, as 100 plus the panel picks
  // a tab in `tab_centre`.
  UI_ID plus = tile_block_id(t->nodes[media].id, MAIN_WINDOW_UI_ID, 10);
  UI_Block* b = ui_block_by_id(&app->ui, plus);
  ASSERT_NE(b, nullptr);
  int32_t x = (int32_t)(b->final_position[0] + b->final_size[0] / 2), y = (int32_t)(b->final_position[1] + 5);
  ASSERT_TRUE(core_harness_frame(&f.h, {f.move(MAIN, x, y, x, y)}));
  ASSERT_TRUE(core_harness_frame(&f.h, {f.button(true)}));
  ASSERT_TRUE(core_harness_frame(&f.h, {f.button(false)}));
  EXPECT_EQ(app->editor.docking.selector.owner, plus);
  std::vector<Platform_Event> typed;
  // The letters go in as text messages alone, in one frame, and must narrow the list to the
  // Monitor kind before Enter arrives in the next.
  for (char c : std::string("mon")) {
    Platform_Event e = core_event(Message_Text_Input);
    e.window = (Window_Handle)(uintptr_t)MAIN;
    e.message.text_input.chr = (uint32_t)c;
    typed.push_back(e);
  }
  ASSERT_TRUE(core_harness_frame(&f.h, typed));
  Platform_Event enter = core_event(Message_Key_Pressed);
  enter.window = (Window_Handle)(uintptr_t)MAIN;
  enter.message.key_pressed.key = Key::enter;
  ASSERT_TRUE(core_harness_frame(&f.h, {enter}));
  // The tile is found again by its id, since the index from before the panel was opened need not
  // hold after the tree has changed.
  const UI_Tile_Tab_List& l = t->tab_lists[ui_tile_find(t, t->nodes[media].id)];
  ASSERT_EQ(l.tab_count, 2);
  EXPECT_EQ(tab_panel_get(&app->editor.panels, l.tabs[1])->type, Panel_Type::monitor);
  // The new tab goes behind the existing one and is selected.
  EXPECT_EQ(l.selected_tab, 1);
  EXPECT_EQ(app->editor.docking.selector.owner, 0) << "a choice closes the list";
}

// Digits typed into the Render panel's width field as a fast typist types
// beside slow frames: in the very frame of the click that gives the field
// the keyboard, and more keys in one frame than a typist fits in a second.
// Every digit reaches the field, in order, and Enter stores the number.
TEST(FrameBuild, TextTypedWithTheFocusingClickOrInOneSlowFrameReachesTheFieldInOrder) {
  // The first case sends the click and 4 digits as 2 + 12 = 14 events in one frame. The second
  // sends 64 digits as 192 events; its 60 leading zeros add length without changing the number, so
  // a lost or swapped digit at the end would show in the stored 3000.
  struct Case {
    const char* name;
    bool with_click;     // typed in the frame of the click, else in the next
    std::string typed;   // all in one frame
    int64_t stored;
  } cases[] = {
      {"in the click's frame", true, "1234", 1234},
      {"a slow frame after the click", false, std::string(60, '0') + "3000", 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    f.start();
    App_State* app = f.app;
    const UI_Tile_Tree* t = &app->tiles;
    Panel_Handle render = t->tab_lists[t->nodes[t->nodes[f.root()].first].last].tabs[2];
    ASSERT_EQ(tab_panel_get(&app->editor.panels, render)->type, Panel_Type::render);
    int32_t at[2];
    ASSERT_TRUE(f.tab_centre(render, MAIN_WINDOW_UI_ID, at));
    ASSERT_TRUE(core_harness_frame(&f.h, {f.move(MAIN, at[0], at[1], at[0], at[1])}));
    ASSERT_TRUE(core_harness_frame(&f.h, {f.button(true)}));
    ASSERT_TRUE(core_harness_frame(&f.h, {f.button(false)}));
    // The click selected the Render tab; one more frame makes sure that its controls are drawn and
    // the width field has a block to look up.
    ASSERT_TRUE(core_harness_frame(&f.h));
    UI_Block* field = ui_block_by_id(&app->ui, render_control_id((UI_ID)render, "width"));
    ASSERT_NE(field, nullptr) << "the width field is drawn";
    int32_t x = (int32_t)(field->final_position[0] + field->final_size[0] / 2);
    int32_t y = (int32_t)(field->final_position[1] + field->final_size[1] / 2);
    // Moves the mouse one frame ahead, so that the field is already under it when the press comes.
    ASSERT_TRUE(core_harness_frame(&f.h, {f.move(MAIN, x, y, x, y)}));

    std::vector<Platform_Event> frame = {f.button(true), f.button(false)};
    // Sends the click by itself and empties the list, so the next frame holds nothing but typing.
    if (!c.with_click) {
      ASSERT_TRUE(core_harness_frame(&f.h, frame));
      frame.clear();
    }
    for (char ch : c.typed) {
      Platform_Event key = core_event(Message_Key_Pressed);
      key.window = (Window_Handle)(uintptr_t)MAIN;
      // Works for the characters 0 to 9 alone and relies on the digit keys having consecutive
      // values.
      key.message.key_pressed.key = (Key)((int)Key::d_0 + (ch - '0'));
      Platform_Event text = core_event(Message_Text_Input);
      text.window = key.window;
      text.message.text_input.chr = (uint32_t)ch;
      Platform_Event up = core_event(Message_Key_Released);
      up.window = key.window;
      up.message.key_released.key = key.message.key_pressed.key;
      // Press, text and release stay together per digit, the order in which a keyboard delivers
      // them. Grouping them by kind would no longer test that text and keys keep their order.
      frame.insert(frame.end(), {key, text, up});
    }
    // Guards the test itself: more events than the ring holds would fail for a reason other than
    // the one being tested.
    ASSERT_LE(frame.size(), (size_t)EVENT_RING_SIZE) << "what one frame can take";
    ASSERT_TRUE(core_harness_frame(&f.h, frame));
    EXPECT_NE(app->editor.keyboard_focus_id, 0u) << "the field has the keyboard";
    Platform_Event enter = core_event(Message_Key_Pressed);
    enter.window = (Window_Handle)(uintptr_t)MAIN;
    enter.message.key_pressed.key = Key::enter;
    ASSERT_TRUE(core_harness_frame(&f.h, {enter}));
    // The project is read one frame after Enter, which leaves the edit time to be applied.
    ASSERT_TRUE(core_harness_frame(&f.h));
    // Both cases end in the same check on the project, so it covers the whole way from the events
    // through the field to the stored width.
    EXPECT_EQ(app->project.timeline->master_video_size_x, c.stored);
  }
}

TEST(FrameBuild, ATabDraggedOffOpensAWindowAndItsOnlyTabDraggedBackClosesIt) {
  Frame f;
  f.start();
  App_State* app = f.app;
  Docking_State* d = &app->editor.docking;
  UI_Tile_Tree* t = &app->tiles;
  Panel_Handle effects = f.inspector_tile_effects();
  ASSERT_EQ(tab_panel_get(&app->editor.panels, effects)->type, Panel_Type::effects);
  int32_t at[2];
  ASSERT_TRUE(f.tab_centre(effects, MAIN_WINDOW_UI_ID, at));

  ASSERT_TRUE(core_harness_frame(&f.h, {f.move(MAIN, at[0], at[1], at[0], at[1])}));
  ASSERT_TRUE(core_harness_frame(&f.h, {f.button(true)}));
  EXPECT_EQ(d->drag.panel, effects);
  EXPECT_EQ(t->tab_lists[tile_of_panel(t, effects)].selected_tab, 1) << "pressing selects";
  EXPECT_FALSE(d->drag.active) << "not before 10 points";
  // 20 across and 5 down is about 20.6 points, past the threshold of 10, while still inside the
  // main window. The drag is thus active before any window opens.
  ASSERT_TRUE(core_harness_frame(&f.h, {f.move(MAIN, at[0] + 20, at[1] + 5, at[0] + 20, at[1] + 5)}));
  EXPECT_TRUE(d->drag.active);
  // Out of every window: a 600 x 400 window opens and takes the tab.
  ASSERT_TRUE(core_harness_frame(&f.h, {f.move(MAIN, WIDTH + 300, 400, WIDTH + 300, 400)}));
  // The docking state lists the window in this same frame. The opener's count and the tiles are
  // looked at one frame later.
  ASSERT_EQ(d->window_count, 1);
  UI_ID window = d->windows[0].id;
  ASSERT_TRUE(core_harness_frame(&f.h));
  EXPECT_EQ(f.opened, 1);
  EXPECT_EQ(d->windows[0].width, 600);
  EXPECT_EQ(d->windows[0].height, 400);
  uint64_t floating_root = tile_window_root(t, window);
  ASSERT_NE(floating_root, 0u);
  EXPECT_EQ(tile_find_panel(app, floating_root, Panel_Type::effects), effects);
  // The same handle moved: it is found under the floating root and no longer under the main one,
  // so the panel was not copied.
  EXPECT_EQ(tile_find_panel(app, f.root(), Panel_Type::effects), 0u);
  EXPECT_EQ(app->editor.focused_panel, effects);
  ASSERT_TRUE(core_harness_frame(&f.h, {f.button(false)}));
  EXPECT_FALSE(d->drag.active);
  ASSERT_TRUE(core_harness_frames(&f.h, 2));
  EXPECT_EQ(d->window_count, 1) << "the window stays after the drop";

  // Back: press its only tab (the window follows at once), release over the
  // middle zone of the Timeline tile.
  int32_t tab[2];
  ASSERT_TRUE(f.tab_centre(effects, window, tab));
  float wx = d->windows[0].x, wy = d->windows[0].y;
  // The screen position is the floating window's corner plus the place inside it. With the corner
  // at 1500, 380 and the tab at 40, 10 that is 1540, 390.
  ASSERT_TRUE(core_harness_frame(&f.h, {f.move(FLOATING, tab[0], tab[1], (int32_t)wx + tab[0], (int32_t)wy + tab[1])}));
  ASSERT_TRUE(core_harness_frame(&f.h, {f.button(true)}));
  EXPECT_TRUE(d->drag.active);
  EXPECT_EQ(d->drag.moving_window, window);
  uint64_t timeline = t->nodes[t->nodes[f.root()].last].first;
  // A copy, because the tile's id is needed after the drop has changed the tree.
  const UI_Tile_Node n = t->nodes[timeline];
  // The middle of the area below the tab strip: the strip's height is added before halving. With a
  // top of 500, a height of 380 and a strip of 20 this gives 700, halfway between 520 and 880.
  int32_t cx = (int32_t)(n.position[0] + n.size[0] / 2), cy = (int32_t)(n.position[1] + (n.size[1] + TAB_STRIP_HEIGHT) / 2);
  // The place inside the floating window is deliberately useless, so the target must be worked out
  // from the screen position, which lies over the Timeline tile.
  ASSERT_TRUE(core_harness_frame(&f.h, {f.move(FLOATING, -5000, -5000, cx, cy)}));
  EXPECT_EQ(app->input.mouse_window, (Window_Handle)(uintptr_t)MAIN) << "the following window is looked through";
  ASSERT_TRUE(core_harness_frame(&f.h, {f.button(false)}));
  EXPECT_EQ(d->window_count, 0) << "its last tab left it";
  EXPECT_EQ(f.closed, 1);
  // Dropping on the middle zone adds the tab to that tile instead of splitting it, so the tile
  // with the old id now holds the panel.
  EXPECT_EQ(tile_of_panel(t, effects), ui_tile_find(t, n.id));
  ASSERT_TRUE(core_harness_frames(&f.h, 2));
  // Two frames after the drop, both the UI's window and its tile root are gone, not just the
  // docking entry.
  EXPECT_EQ(ui_window_find(&app->ui, window), nullptr);
  EXPECT_EQ(tile_window_root(t, window), 0u);
}

}  // namespace

TEST(FrameBuild, TheDetachActionOpensAWindowThatKeepsItsPanel) {
  Frame f;
  f.start();
  App_State* app = f.app;
  Docking_State* d = &app->editor.docking;
  UI_Tile_Tree* t = &app->tiles;
  Panel_Handle effects = f.inspector_tile_effects();
  ASSERT_EQ(tab_panel_get(&app->editor.panels, effects)->type, Panel_Type::effects);
  // The action gets empty parameters, so the panel to detach is taken from the focus set here.
  app->editor.focused_panel = effects;
  app->input.mouse_pos[0] = 700;
  app->input.mouse_pos[1] = 300;
  // The table starts out empty and is filled by the call below, after which the action's body is
  // called directly, without a key or menu.
  Action_Body_Table view = {};
  action_bodies_view(view);
  view[(int)Action_Type::panel_to_new_window](app, Action_Params{});
  ASSERT_EQ(d->window_count, 1);
  UI_ID window = d->windows[0].id;
  // The checks run after each of four frames, so a window that closes or loses its panel shortly
  // after opening is caught with the frame's number.
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(core_harness_frame(&f.h)) << i;
    ASSERT_EQ(d->window_count, 1) << "frame " << i;
    ASSERT_NE(tab_panel_get(&app->editor.panels, effects), nullptr) << "frame " << i;
    uint64_t root = tile_window_root(t, window);
    ASSERT_NE(root, 0u) << "frame " << i;
    EXPECT_EQ(tile_find_panel(app, root, Panel_Type::effects), effects) << "frame " << i;
  }
  // Opened once over the four frames: the request must not be repeated while the window already
  // exists.
  EXPECT_EQ(f.opened, 1);
  EXPECT_EQ(f.closed, 0);
}
