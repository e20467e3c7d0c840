// Docking without frames: the split layout's pixel rounding, divider
// drags, tab fitting, strip insertion points, drop decisions on small
// trees, tab moves, opening panels and asking for floating windows; and
// what the frame build decides before any window: hold modes and the
// selection on locked tracks.

#include <gtest/gtest.h>

#include "src/dynamic/frontend/host.h"
#include "src/dynamic/frontend/tab_drop.h"
#include "src/dynamic/frontend/ui_build.h"
#include "tests/core_test.h"
#include "tests/project_fixture.h"

namespace {

// A split marked horizontal puts its children side by side, one marked vertical stacks them. The
// drop functions take the same value for the axis across which a tile is split, so an edge zone
// for H lies on the left or right side of a tile.
constexpr auto H = UI_Layout_Direction::horizontal;
constexpr auto V = UI_Layout_Direction::vertical;

// The expected extents come from rounding the running boundaries, not each share on its own.
// Thirds of 100 have boundaries at 33.3, 66.7 and 100, rounded to 33, 67 and 100, so the children
// get 33, 34 and 33 and no pixel is lost or counted twice. Fractions count relative to their sum:
// 1 and 3 split 400 into 100 and 300, and a lone 0.3 takes all 77.
TEST(FrameDocking, SplitChildrenEndOnRoundedPixelBoundaries) {
  struct Case {
    const char* name;
    int64_t space;
    std::vector<float> fractions;
    std::vector<int64_t> extents;
  } cases[] = {
      {"halves of an odd width round the boundary away from zero", 1001, {0.5f, 0.5f}, {501, 500}},
      {"relative fractions", 400, {1, 3}, {100, 300}},
      {"thirds: the last child ends at the full space", 100, {1, 1, 1}, {33, 34, 33}},
      {"unnormalised fractions", 300, {2, 2, 2}, {100, 100, 100}},
      {"no space", 0, {0.5f, 0.5f}, {0, 0}},
      {"negative space counts as none", -5, {1}, {0}},
      {"one child takes everything", 77, {0.3f}, {77}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> out(c.fractions.size());
    tile_child_extents(c.space, c.fractions.data(), (int32_t)c.fractions.size(), out.data());
    EXPECT_EQ(out, c.extents) << c.name;
  }
}

TEST(FrameDocking, ADividerMovesSpaceBetweenItsNeighboursDownToAFloor) {
  struct Case {
    const char* name;
    float a, b, delta, extent, want_a, want_b;
  } cases[] = {
      {"a tenth of the extent", 0.5f, 0.5f, 100, 1000, 0.6f, 0.4f},
      {"far past the neighbour stops at 0.01", 0.5f, 0.5f, 5000, 1000, 0.99f, 0.01f},
      {"far back stops at 0.01 too", 0.3f, 0.2f, -5000, 1000, 0.01f, 0.49f},
      {"no extent: nothing moves", 0.5f, 0.5f, 100, 0, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    // Both start at 0, which no case expects, so the row without an extent also proves that the
    // unchanged fractions are written to the outputs.
    float a = 0, b = 0;
    tile_divider_fractions(c.a, c.b, c.delta, c.extent, &a, &b);
    EXPECT_NEAR(a, c.want_a, 1e-5) << c.name;
    EXPECT_NEAR(b, c.want_b, 1e-5) << c.name;
    EXPECT_NEAR(a + b, c.a + c.b, 1e-5) << c.name << ": the pair keeps its sum";
  }
}

TEST(FrameDocking, TabsShrinkTogetherButKeepSomeLabel) {
  float labels[10], widths[10];
  for (int i = 0; i < 10; i++) {
    labels[i] = 60;
    widths[i] = 60 + TAB_FIXED_WIDTH + TAB_ICON_WIDTH;
  }
  // Ten tabs are far too many for 400, so each is pushed down to the label floor plus its fixed
  // parts.
  tab_widths_fit(widths, labels, 10, 400);
  for (float w : widths) EXPECT_FLOAT_EQ(w, TAB_LABEL_MIN + TAB_FIXED_WIDTH + TAB_ICON_WIDTH);
  float roomy[2] = {100, 80}, roomy_labels[2] = {56, 36};
  tab_widths_fit(roomy, roomy_labels, 2, 400);
  EXPECT_FLOAT_EQ(roomy[0], 100) << "tabs that fit keep their width";
  float tight[2] = {100, 100}, tight_labels[2] = {56, 56};
  // Each tab has 44 beside its 56 of label. The factor alone would make it 100 * 0.5 = 50, but the
  // floor holds it at 70. Two such tabs need more than the 106 available, so a crowded strip may
  // overflow rather than lose its labels.
  tab_widths_fit(tight, tight_labels, 2, 106);  // f = (106 - 6) / (206 - 6) = 0.5
  EXPECT_FLOAT_EQ(tight[0], 70) << "the label floor wins over the factor";
}

// The mouse is compared with the middle of a tab, not its far edge: 10 is still before the first
// tab, 30 is already after it. The index counts the dragged tab as if it were still in the strip,
// so both its own index and the one after it mean no move and give -1.
TEST(FrameDocking, TheStripInsertionPointIsBeforeTheFirstTabPastTheMouse) {
  const float widths[3] = {50, 50, 50};
  struct Case {
    float mouse;
    // An `own` of -1 means that no tab of this strip is being dragged, so no position is ruled
    // out.
    int64_t own, want;
  } cases[] = {
      {10, -1, 0}, {30, -1, 1}, {100, -1, 2}, {500, -1, 3},
      {10, 0, -1},  // the dragged tab's own place
      {30, 0, -1},  // just after itself: still its own place
      {100, 0, 2},  // one further moves it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tab_strip_insert_index(widths, 3, TAB_GAP, c.mouse, c.own), c.want) << c.mouse << " own " << c.own;
  }
}

// Rectangles are x, y, width, height, so the tile spans x 100 to 500 and y 50 to 250. A zone is
// centred on the middle of its edge: the left one around (100, 150) starts at (80, 120) with size
// 40 by 60, and the bottom one around (300, 250) swaps those sizes.
TEST(FrameDocking, EdgeZonesAndTheirPreviewBands) {
  const float tile[4] = {100, 50, 400, 200};
  float r[4];
  tab_drop_edge_rect(H, tile, true, r);
  EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{80, 120, 40, 60}));
  tab_drop_edge_rect(V, tile, false, r);
  EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{270, 230, 60, 40}));
  // Half the width would be 200, so the cap of 150 applies, and centring on the edge at 100 gives
  // a start of 100 - 75 = 25.
  tab_drop_edge_preview(H, tile, true, false, r);
  EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{25, 50, 150, 200})) << "inner edge: centred, at most 150";
  tab_drop_edge_preview(H, tile, true, true, r);
  EXPECT_EQ(r[0], 100) << "outer edge: inside the target";
  // Half of the height of 200 is 100, below the cap. The band ends at the tile's bottom edge, 250,
  // and so starts at 150.
  tab_drop_edge_preview(V, tile, false, true, r);
  EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{100, 150, 400, 100})) << "half the extent when smaller";
}

// Small trees of the main window for the drop decisions.
struct Frame_Tree_Test : Core_Harness_Test {
  UI_Tile_Tree* t = nullptr;
  void SetUp() override {
    Core_Harness_Test::SetUp();
    t = &app->tiles;
    // The tree and the panel pool are emptied after the base set-up, so a test counts just the
    // tiles and panels it makes itself.
    ui_tile_tree_init(t);
    tab_panel_pool_clear(&app->editor.panels);
  }
  // Adds a node under `parent`, or a new root when `parent` is 0, and returns its index. The push
  // attaches to the tree's current node, which is therefore set first and put back to 0
  // afterwards. `d` says how the node's own children are laid out, not how it sits in its parent.
  uint64_t push(uint64_t parent, UI_Layout_Direction d, float fraction) {
    t->current = parent;
    uint64_t n = ui_tile_push(t, MAIN_WINDOW_UI_ID);
    t->nodes[n].direction = d;
    t->nodes[n].fraction = fraction;
    t->current = 0;
    return n;
  }
  // Appends a new panel straight to the tile's tab list, without touching the selected tab or
  // checking for room. Callers must stay below UI_TILE_TABS_MAX themselves.
  Panel_Handle add(uint64_t tile, Panel_Type type) {
    Panel_Handle h = tab_panel_alloc(&app->editor.panels, type);
    UI_Tile_Tab_List& l = t->tab_lists[tile];
    l.tabs[l.tab_count++] = h;
    return h;
  }
  // Tests keep ids across calls that change the tree and look the index up again, because a drop
  // or move may leave a tile at another index.
  uint64_t find(UI_ID id) { return ui_tile_find(t, id); }
  UI_ID id(uint64_t n) { return t->nodes[n].id; }
  // Child ids of a node in order.
  std::vector<UI_ID> children(uint64_t n) {
    std::vector<UI_ID> out;
    // Index 0 is the nil node, so it ends the sibling chain.
    for (uint64_t c = t->nodes[n].first; c; c = t->nodes[c].next) out.push_back(t->nodes[c].id);
    return out;
  }
};

TEST_F(Frame_Tree_Test, ASingleTileSplitsForTheCentreZones) {
  for (Tab_Drop_Kind kind : {Tab_Drop_Kind::centre_leading, Tab_Drop_Kind::centre_trailing}) {
    // The drop of the previous pass has already split the root, so each zone needs a fresh tree.
    ui_tile_tree_init(t);
    uint64_t root = push(0, H, 1);
    add(root, Panel_Type::media);
    UI_ID root_id = id(root);
    UI_ID target = tab_drop_apply(t, {kind, root_id, -1});
    ASSERT_NE(target, 0);
    // The root keeps its id and becomes the split, while its former tabs move into one of the two
    // children.
    std::vector<UI_ID> kids = children(find(root_id));
    ASSERT_EQ(kids.size(), 2u);
    bool leading = kind == Tab_Drop_Kind::centre_leading;
    EXPECT_EQ(kids[leading ? 0 : 1], target) << "the new tile's side";
    EXPECT_EQ(t->tab_lists[find(kids[leading ? 1 : 0])].tab_count, 1) << "the old tabs on the other side";
    EXPECT_EQ(t->nodes[find(root_id)].direction, H) << "a root splits side by side";
  }
}

TEST_F(Frame_Tree_Test, CentreZonesInsideAHorizontalSplitStackVertically) {
  uint64_t root = push(0, H, 1);
  uint64_t a = push(root, H, 0.5f);
  push(root, H, 0.5f);
  add(a, Panel_Type::media);
  UI_ID a_id = id(a);
  // The centre zones split across the parent's direction: inside a side-by-side split, they stack.
  EXPECT_EQ(tab_drop_centre_axis(t, a), V);
  UI_ID target = tab_drop_apply(t, {Tab_Drop_Kind::centre_leading, a_id, -1});
  // After the split the old id may name either the tile that still holds the tabs or the new split
  // above it. Both are accepted; in the second case the tabs are in the last child, since the new
  // tile leads.
  uint64_t held = t->tab_lists[find(a_id)].tab_count ? find(a_id) : t->nodes[find(a_id)].last;
  ASSERT_EQ(t->tab_lists[held].tab_count, 1) << "the tabs stay together";
  uint64_t split = t->nodes[held].parent;
  EXPECT_EQ(t->nodes[split].direction, V);
  EXPECT_EQ(children(split), (std::vector<UI_ID>{target, t->nodes[held].id})) << "the new tile on top";
  EXPECT_EQ(t->nodes[split].parent, find(id(root)));
  // The middle zone needs the tile that holds the tabs, whichever id that has now.
  a_id = t->nodes[held].id;
  EXPECT_EQ(tab_drop_apply(t, {Tab_Drop_Kind::centre_middle, a_id, -1}), a_id) << "the middle zone adds a tab";
}

TEST_F(Frame_Tree_Test, TheLeadingEdgeOfTheFirstChildInsertsAtTheFarLeft) {
  uint64_t root = push(0, H, 1);
  uint64_t a = push(root, H, 0.5f), b = push(root, H, 0.25f), c = push(root, H, 0.25f);
  UI_ID ids[3] = {id(a), id(b), id(c)};
  // An edge drop adds a sibling instead of nesting a split. The new tile takes half of its
  // target's share, so 0.5 becomes 0.25 and 0.25 and the parent's fractions keep their sum.
  UI_ID fresh = tab_drop_apply(t, {Tab_Drop_Kind::edge_leading, ids[0], -1});
  ASSERT_NE(fresh, 0);
  EXPECT_EQ(children(find(id(root))), (std::vector<UI_ID>{fresh, ids[0], ids[1], ids[2]}));
  EXPECT_FLOAT_EQ(t->nodes[find(fresh)].fraction, 0.25f);
  EXPECT_FLOAT_EQ(t->nodes[find(ids[0])].fraction, 0.25f);
  EXPECT_FLOAT_EQ(t->nodes[find(ids[1])].fraction, 0.25f) << "the others keep their share";
  UI_ID last = tab_drop_apply(t, {Tab_Drop_Kind::edge_trailing, ids[2], -1});
  EXPECT_EQ(children(find(id(root))).back(), last);
  EXPECT_EQ(tab_drop_apply(t, {Tab_Drop_Kind::edge_leading, id(root), -1}), 0) << "a root has no edge zone";
  EXPECT_EQ(tab_drop_apply(t, {Tab_Drop_Kind::centre_middle, 12345, -1}), 0) << "an unknown tile";
}

// A move names the panel, its source tile, its target tile and a position, where -1 appends.
// Within one list the position is counted before the tab is taken out, as the strip's insertion
// point is: moving the first of three tabs to 2 puts it between the other two.
TEST_F(Frame_Tree_Test, PendingMovesFollowTheirTable) {
  uint64_t root = push(0, H, 1);
  uint64_t a = push(root, H, 0.5f), b = push(root, H, 0.5f);
  Panel_Handle p[3], q = 0;
  for (Panel_Handle& h : p) h = add(a, Panel_Type::media);
  q = add(b, Panel_Type::timeline);
  UI_ID A = id(a), B = id(b);
  // Looks the tile up by id and copies its handles, so each check sees the list as it is after the
  // latest move.
  auto tabs = [&](UI_ID tile) {
    const UI_Tile_Tab_List& l = t->tab_lists[find(tile)];
    return std::vector<Panel_Handle>(l.tabs, l.tabs + l.tab_count);
  };
  // reorder in one list
  EXPECT_FALSE(pending_tab_move_apply(app, {p[0], A, A, 0})) << "its own place";
  EXPECT_FALSE(pending_tab_move_apply(app, {p[0], A, A, 1})) << "right after itself is its own place too";
  EXPECT_TRUE(pending_tab_move_apply(app, {p[0], A, A, 2}));
  EXPECT_EQ(tabs(A), (std::vector<Panel_Handle>{p[1], p[0], p[2]}));
  EXPECT_TRUE(pending_tab_move_apply(app, {p[1], A, A, -1}));
  EXPECT_EQ(tabs(A), (std::vector<Panel_Handle>{p[0], p[2], p[1]}));
  // The moved tab becomes the selected one, here at the end of its list.
  EXPECT_EQ(t->tab_lists[find(A)].selected_tab, 2);
  // to another list: the source's selection stays on its panel
  t->tab_lists[find(A)].selected_tab = 2;
  // The source holds p0, p2, p1 with p1 selected at 2. Taking p0 out shifts p1 to 1, and the
  // selection index has to follow it.
  EXPECT_TRUE(pending_tab_move_apply(app, {p[0], A, B, 0}));
  EXPECT_EQ(tabs(B), (std::vector<Panel_Handle>{p[0], q}));
  EXPECT_EQ(t->tab_lists[find(B)].selected_tab, 0);
  EXPECT_EQ(t->tab_lists[find(A)].selected_tab, 1) << "still the same panel";
  // refusals
  EXPECT_FALSE(pending_tab_move_apply(app, {p[0], A, B, 0})) << "not in the named source and nowhere else either";
  EXPECT_FALSE(pending_tab_move_apply(app, {p[2], A, 999, 0})) << "no target";
  EXPECT_FALSE(pending_tab_move_apply(app, {p[2], A, id(root), 0})) << "a split holds no tabs";
  while (t->tab_lists[find(B)].tab_count < UI_TILE_TABS_MAX) add(find(B), Panel_Type::meters);
  EXPECT_FALSE(pending_tab_move_apply(app, {p[2], A, B, 0})) << "a full list takes no tab";
  // A refusal must come before the tab leaves its source, or the panel would end up in no tile at
  // all.
  EXPECT_EQ(tabs(A), (std::vector<Panel_Handle>{p[2], p[1]})) << "the tab stayed where it was";
}

// Opening a kind first looks for an existing panel to select, then adds a tab beside one that is
// locked, and splits the focused panel's tile when there is none of that kind.
TEST_F(Frame_Tree_Test, OpeningAPanelSelectsSplitsOrAddsBesideAPinnedOne) {
  uint64_t root = push(0, H, 1);
  uint64_t a = push(root, H, 0.5f), b = push(root, H, 0.5f);
  Panel_Handle media = add(a, Panel_Type::media);
  Panel_Handle fx = add(b, Panel_Type::effects);
  add(b, Panel_Type::render);
  // The other tab is selected first, so that opening the effects panel has a selection to change.
  t->tab_lists[find(id(b))].selected_tab = 1;
  EXPECT_EQ(panel_open(app, Panel_Type::effects), fx);
  EXPECT_EQ(t->tab_lists[b].selected_tab, 0);
  EXPECT_EQ(app->editor.focused_panel, fx);

  // A locked effects panel no longer answers the request, so a second one is made. It becomes the
  // third tab of the tile, at index 2, and is selected.
  tab_panel_get(&app->editor.panels, fx)->state.effects.locked = true;
  Panel_Handle second = panel_open(app, Panel_Type::effects);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, fx);
  EXPECT_EQ(tile_of_panel(t, second), b) << "beside the pinned one";
  EXPECT_EQ(t->tab_lists[b].selected_tab, 2);

  // none exists: the focused panel's tile splits, side by side without a shape
  app->editor.focused_panel = media;
  UI_ID a_id = id(a);
  Panel_Handle inspector = panel_open(app, Panel_Type::inspector);
  ASSERT_NE(inspector, 0u);
  uint64_t placed = tile_of_panel(t, inspector);
  EXPECT_EQ(t->nodes[placed].parent, t->nodes[find(a_id)].parent) << "a sibling in the horizontal split";
  // The parent is already horizontal, so the new tile goes directly after the focused one instead
  // of into a nested split.
  EXPECT_EQ(t->nodes[placed].previous, find(a_id));

  // a full pool refuses before anything is made
  while (tab_panel_pool_has_room(&app->editor.panels, 1)) tab_panel_alloc(&app->editor.panels, Panel_Type::meters);
  // The node count is taken before the refused call, to show that the pool is checked before the
  // tree is changed.
  size_t nodes = t->nodes.size();
  EXPECT_EQ(panel_open(app, Panel_Type::timeline), 0u);
  EXPECT_EQ(t->nodes.size(), nodes) << "no tile split for nothing";
  EXPECT_FALSE(app->status_message.text.empty());
}

TEST_F(Frame_Tree_Test, FloatingWindowRequestsAndTheirRefusals) {
  uint64_t root = push(0, H, 1);
  Panel_Handle only = add(root, Panel_Type::media);
  // The window holds a single tab here, and tearing it off would leave the window empty. The leaf
  // added next brings a second tab, which lifts this refusal.
  EXPECT_EQ(panel_window_request(app, only, id(root), 0, 0), 0) << "the last tab of a window stays";
  uint64_t leaf = push(root, H, 1);
  Panel_Handle torn = add(leaf, Panel_Type::timeline);
  EXPECT_EQ(panel_window_request(app, 0, id(leaf), 0, 0), 0);
  EXPECT_EQ(panel_window_request(app, torn, 0, 0, 0), 0);
  EXPECT_EQ(panel_window_request(app, torn, 4242, 0, 0), 0);
  // A request records a window entry, with its size and position but not yet opened, and notes the
  // panel to move. The panel itself stays in its tile for now.
  UI_ID w = panel_window_request(app, torn, id(leaf), 30, 40);
  ASSERT_NE(w, 0);
  // A reference, so the later checks see the windows added further down.
  const Docking_State& d = app->editor.docking;
  ASSERT_EQ(d.window_count, 1);
  EXPECT_EQ(d.windows[0].width, 600);
  EXPECT_EQ(d.windows[0].height, 400);
  EXPECT_EQ(d.windows[0].x, 30);
  EXPECT_FALSE(d.windows[0].opened);
  EXPECT_EQ(d.request.panel, torn);
  EXPECT_EQ(panel_window_request(app, torn, id(leaf), 0, 0), 0) << "one request per frame";
  // Clearing the panel marks the pending request as used up; until then further requests are
  // refused.
  app->editor.docking.request.panel = 0;
  // Starts at 1 because the request above already took one window entry.
  for (int i = 1; i < PANEL_WINDOWS_CREATED_MAX; i++) {
    EXPECT_NE(panel_window_request(app, torn, id(leaf), 0, 0), 0) << i;
    app->editor.docking.request.panel = 0;
  }
  EXPECT_EQ(panel_window_request(app, torn, id(leaf), 0, 0), 0) << "six windows at most";
  std::vector<UI_ID> ids;
  for (int i = 0; i < d.window_count; i++) ids.push_back(d.windows[i].id);
  // std::unique drops just adjacent duplicates, so the ids must be sorted for it to find them all.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "window ids differ";
}

TEST_F(Frame_Tree_Test, TheDetachActionTearsTheFocusedPanelOffAtThePointer) {
  Action_Body_Table view = {};
  action_bodies_view(view);
  Action_Body detach = view[(int)Action_Type::panel_to_new_window];
  ASSERT_NE(detach, nullptr);
  uint64_t root = push(0, H, 1);
  // Two tiles with a tab each, so that tearing off the effects panel does not empty the window.
  uint64_t a = push(root, H, 0.5f), b = push(root, H, 0.5f);
  Panel_Handle lone = add(a, Panel_Type::media);
  Panel_Handle fx = add(b, Panel_Type::effects);
  app->input.mouse_pos[0] = 700;
  app->input.mouse_pos[1] = 300;
  detach(app, Action_Params{});
  EXPECT_EQ(app->editor.docking.window_count, 0) << "nothing focused";
  app->editor.focused_panel = fx;
  detach(app, Action_Params{});
  ASSERT_EQ(app->editor.docking.window_count, 1);
  EXPECT_EQ(app->editor.docking.request.panel, fx);
  // The action gets empty parameters: it finds the source tile from the focused panel and the
  // window's position from the mouse.
  EXPECT_EQ(app->editor.docking.request.source_tile, id(b));
  EXPECT_EQ(app->editor.docking.windows[0].x, 700);
  EXPECT_EQ(app->editor.docking.windows[0].y, 300);
  (void)lone;
}

// The rows depend on the search text, passed with its length, and on which panels exist already.
// An empty search lists eight kinds in a fixed order.
TEST_F(Frame_Tree_Test, ThePlusListOffersKindsByScoreAndAtMostEightMonitors) {
  using P = Panel_Type;
  Panel_Type rows[PANEL_SELECTOR_ROWS_MAX];
  int32_t n = panel_selector_rows(&app->editor.panels, "", 0, rows);
  EXPECT_EQ(std::vector<P>(rows, rows + n), (std::vector<P>{P::media, P::monitor, P::inspector, P::timeline, P::meters,
                                                            P::render, P::effects, P::dev_debug_texture_inspector}));
  n = panel_selector_rows(&app->editor.panels, "mon", 3, rows);
  // Other kinds may match the text too, so just the best match is pinned down.
  ASSERT_GT(n, 0);
  EXPECT_EQ(rows[0], P::monitor);
  // No panel exists before this loop, so it brings the monitors exactly to their limit, and the
  // list shrinks from eight kinds to seven.
  for (int i = 0; i < 8; i++) tab_panel_alloc(&app->editor.panels, P::monitor);
  n = panel_selector_rows(&app->editor.panels, "", 0, rows);
  EXPECT_EQ(std::count(rows, rows + n, P::monitor), 0) << "a ninth monitor is not offered";
  EXPECT_EQ(n, 7);
  EXPECT_EQ(panel_selector_rows(&app->editor.panels, "zzzz", 4, rows), 0);
}

TEST_F(Frame_Tree_Test, ResetLeavesTheNilNodeAndSubtreeQueriesSeeEveryTab) {
  uint64_t root = push(0, V, 1);
  uint64_t a = push(root, H, 0.5f), b = push(root, H, 0.5f);
  add(a, Panel_Type::media);
  Panel_Handle mon = add(b, Panel_Type::monitor);
  add(b, Panel_Type::render);
  EXPECT_EQ(tile_panel_count(t, root), 3);
  EXPECT_TRUE(tile_has_panels(t, root));
  // The search covers the tile and what lies below it: from the root it reaches the monitor in
  // `b`, from `a` it does not.
  EXPECT_EQ(tile_find_panel(app, root, Panel_Type::monitor), mon);
  EXPECT_EQ(tile_find_panel(app, a, Panel_Type::monitor), 0u);
  tile_panels_free(app, b);
  // Freeing a tile's panels makes their handles resolve to null, and they drop out of the
  // subtree's count: 3 - 2 = 1.
  EXPECT_EQ(tab_panel_get(&app->editor.panels, mon), nullptr);
  EXPECT_EQ(tile_panel_count(t, root), 1);
  int32_t counter = t->id_counter;
  tiling_reset(app);
  EXPECT_EQ(t->nodes.size(), 1u);
  EXPECT_EQ(t->root_count, 0);
  // The reset keeps the counter running, so an id remembered from before cannot match a tile made
  // afterwards.
  EXPECT_EQ(t->id_counter, counter) << "ids are never reused";
}

using A = Action_Type;

// The first five modes exclude everything after them. Stretch and ripple, the last two, may be on
// together, but an earlier mode switches both off: marker, stretch and ripple held give marker
// alone.
TEST_F(Core_Harness_Test, HoldModesExcludeTheLaterOnesInTheirOrder) {
  // The order is the order of the flags in Timeline_Hold_Modes, so index i here, in `keys` and in
  // the expected values means the same mode.
  const A holds[] = {A::timeline_knife_hold, A::timeline_slip_hold,    A::timeline_text_hold,
                     A::timeline_color_hold, A::timeline_marker_hold,  A::timeline_stretch_hold,
                     A::timeline_ripple_hold};
  const Key keys[] = {Key::F13, Key::F14, Key::F15, Key::F16, Key::F17, Key::F18, Key::F19};
  for (int i = 0; i < 7; i++) {
    Action_Info& info = app->actions[(int)holds[i]];
    // Each action gets one key of its own in place of its usual chords, so that a case can hold
    // any mix of modes.
    info.chords[0] = key_chord_make(0, keys[i]);
    info.chord_count = 1;
  }
  struct Case {
    std::vector<int> held;  // indices into `holds`
    Timeline_Hold_Modes want;
  } cases[] = {
      {{}, {}},
      {{0, 1, 2}, {true, false, false, false, false, false, false}},
      {{1, 2}, {false, true, false, false, false, false, false}},
      {{3, 4}, {false, false, false, true, false, false, false}},
      {{4, 5, 6}, {false, false, false, false, true, false, false}},
      {{5, 6}, {false, false, false, false, false, true, true}},
      {{6}, {false, false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    // All seven keys are released first, since the state would otherwise carry over from the
    // previous case.
    for (Key k : keys) app->input.keys[(int)k].state = 0;
    for (int i : c.held) app->input.keys[(int)keys[i]].state = KEY_STATE_DOWN;
    Timeline_Hold_Modes m = hold_modes_read(app);
    // Compares raw bytes, which works as long as the struct is nothing but its flags; padding
    // bytes could make equal values differ.
    EXPECT_EQ(std::memcmp(&m, &c.want, sizeof m), 0) << c.held.size() << " held, first " << (c.held.empty() ? -1 : c.held[0]);
  }
  app->input.keys[(int)keys[0]].state = KEY_STATE_DOWN;
  // The knife key is still down, so the focus id, being nonzero, is what turns the mode off.
  app->editor.keyboard_focus_id = 77;  // typing: no tool mode
  Timeline_Hold_Modes none = hold_modes_read(app);
  EXPECT_FALSE(none.knife);
}

TEST_F(Core_Harness_Test, LockedTracksKeepNothingSelected) {
  Timeline_Document* doc = app->project.timeline;
  Track_Handle open = doc->video_tracks[0], closed = doc->audio_tracks[0];
  Clip* a = fixture_add_clip(doc, open, 0, 1000, Clip_Type::video);
  Clip* b = fixture_add_clip(doc, closed, 0, 1000, Clip_Type::audio);
  clip_select(doc, a);
  clip_select(doc, b);
  // The track is locked after both clips are selected, so the selection really holds something on
  // a locked track when it is filtered.
  track_get(doc, closed)->flags |= track_locked;
  doc->focused.tag = Selected_Item_Tag::keyframe;
  // The focused keyframe belongs to the clip on the locked track, so the focus has to be cleared
  // along with the clip's selection.
  doc->focused.keyframe = {b->handle, 0, 0, 0};
  doc->selected_ranges[0] = {closed, 0, 10, 0};
  doc->selected_ranges[1] = {open, 5, 10, 0};
  doc->selected_ranges[2] = {closed, 20, 30, 0};
  doc->selected_range_count = 3;
  // The two ranges on the locked track surround the one on the open track. The survivor must
  // therefore move from index 1 to 0 as the list closes up, and the last range must not be
  // skipped.
  selection_drop_locked(doc);
  EXPECT_TRUE(clip_is_selected(doc, a));
  EXPECT_FALSE(clip_is_selected(doc, b));
  EXPECT_EQ(doc->clip_selection.count, 1);
  EXPECT_EQ(doc->focused.tag, Selected_Item_Tag::none);
  ASSERT_EQ(doc->selected_range_count, 1);
  EXPECT_EQ(doc->selected_ranges[0].track, open);
}

}  // namespace
