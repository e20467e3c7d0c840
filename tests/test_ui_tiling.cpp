// The tiling tree: splits, removals, rebuilds and the release of the panels
// of every dropped tile.

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "lib/ui/tiling.h"

namespace {

constexpr UI_Layout_Direction H = UI_Layout_Direction::horizontal, V = UI_Layout_Direction::vertical;

struct Tiling : ::testing::Test {
  UI_Tile_Tree t;
  std::vector<uint32_t> released;  // panels handed to the removal callback
  void SetUp() override {
    ui_tile_tree_init(&t);
    t.id_seed = 1 + 1;
  }
  static void release(void* user, uint64_t, const UI_Tile_Node&, const UI_Tile_Tab_List& tabs) {
    auto* out = (std::vector<uint32_t>*)user;
    for (int32_t i = 0; i < tabs.tab_count; i++) out->push_back(tabs.tabs[i]);
  }
  void refresh() { ui_tile_refresh(&t, release, &released); }
  UI_Tile_Node& node(UI_ID id) { return t.nodes[ui_tile_find(&t, id)]; }
  void give(uint64_t i, uint32_t panel) {
    UI_Tile_Tab_List& l = t.tab_lists[i];
    l.tabs[l.tab_count++] = panel;
  }
  std::vector<float> fractions(UI_ID parent) {
    std::vector<float> out;
    for (uint64_t c = node(parent).first; c; c = t.nodes[c].next) out.push_back(t.nodes[c].fraction);
    return out;
  }
  // A root leaf of window 1 holding panel 7, split horizontally: returns the
  // IDs of the root, its first and its second child.
  void halves(UI_ID* root, UI_ID* first, UI_ID* second) {
    uint64_t r = ui_tile_push(&t, 1);
    give(r, 7);
    uint64_t b = ui_tile_split(&t, r, H);
    *root = t.nodes[r].id;
    *first = t.nodes[t.nodes[r].first].id;
    *second = t.nodes[b].id;
  }
};

TEST_F(Tiling, SplittingAlongTheParentHalvesTheLeafInsteadOfNesting) {
  UI_ID root, a, b;
  halves(&root, &a, &b);
  EXPECT_EQ(t.tab_lists[ui_tile_find(&t, a)].tabs[0], 7u) << "the panels stay in the first half";
  EXPECT_EQ(t.tab_lists[ui_tile_find(&t, root)].tab_count, 0);
  uint64_t c = ui_tile_split(&t, ui_tile_find(&t, b), H);
  EXPECT_EQ(t.nodes[c].parent, ui_tile_find(&t, root));
  EXPECT_EQ(fractions(root), (std::vector<float>{0.5f, 0.25f, 0.25f}));
  EXPECT_EQ(t.nodes[ui_tile_find(&t, b)].next, c);
}

TEST_F(Tiling, SplittingAcrossTheParentMakesANestedSplitOfHalves) {
  UI_ID root, a, b;
  halves(&root, &a, &b);
  uint64_t leaf = ui_tile_split(&t, ui_tile_find(&t, a), V);
  UI_Tile_Node& split = node(a);
  EXPECT_EQ(split.direction, V);
  EXPECT_EQ(fractions(a), (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(t.tab_lists[split.first].tabs[0], 7u);
  EXPECT_EQ(t.tab_lists[leaf].tab_count, 0);
  EXPECT_EQ(split.fraction, 0.5f) << "the split keeps its share of the root";

  // Splitting that split across its parent again wraps it in a new split
  // that takes its place and share.
  uint64_t wrapped_leaf = ui_tile_split(&t, ui_tile_find(&t, a), V);
  EXPECT_EQ(t.nodes[wrapped_leaf].parent, node(root).first);
  // Splitting the root itself starts the window's tree at the new split.
  ui_tile_split(&t, ui_tile_find(&t, root), V);
  ASSERT_EQ(t.root_count, 1);
  EXPECT_EQ(t.nodes[ui_tile_find(&t, t.roots[0].root_tile_id)].first, ui_tile_find(&t, root));
  refresh();
  t.pending_removals.push_back(0);
  refresh();
  EXPECT_NE(ui_tile_find(&t, a), 0u) << "the whole tree survives a rebuild";
}

TEST_F(Tiling, RemovalsCollapseSplitsAndRenormalise) {
  struct Case {
    const char* what;
    int remove;  // index among the root's children
    int children;
    bool nested;  // the children sit in a split below the root
    std::vector<float> after;
  } cases[] = {
      {"a root split keeps its last child, at 1", 1, 2, false, {1.0f}},
      {"0.5, 0.25, 0.25 without the 0.5", 0, 3, false, {0.5f, 0.5f}},
      {"a nested split with one child left collapses", 0, 2, true, {0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    UI_ID root, a, b;
    halves(&root, &a, &b);
    UI_ID parent = root;
    if (c.nested) {
      ui_tile_split(&t, ui_tile_find(&t, a), V);
      parent = a;
    }
    if (c.children == 3) ui_tile_split(&t, ui_tile_find(&t, b), H);
    std::vector<UI_ID> ids;
    for (uint64_t n = node(parent).first; n; n = t.nodes[n].next) ids.push_back(t.nodes[n].id);
    ui_tile_schedule_remove(&t, ui_tile_find(&t, ids[(size_t)c.remove]));
    refresh();
    EXPECT_EQ(ui_tile_find(&t, ids[(size_t)c.remove]), 0u);
    if (c.nested) {
      EXPECT_EQ(ui_tile_find(&t, a), 0u) << "the split is gone";
      UI_Tile_Node& kept = node(ids[1]);
      EXPECT_EQ(kept.parent, ui_tile_find(&t, root));
      EXPECT_EQ(kept.fraction, 0.5f) << "the kept child takes the split's share";
      EXPECT_EQ(fractions(root), c.after);
    } else {
      EXPECT_EQ(fractions(root), c.after);
    }
    EXPECT_EQ(t.root_count, 1);
  }
}

TEST_F(Tiling, ARootWithoutChildrenStaysAndIdsSurviveRebuilds) {
  UI_ID root, a, b;
  halves(&root, &a, &b);
  uint64_t old_b = ui_tile_find(&t, b);
  ui_tile_schedule_remove(&t, ui_tile_find(&t, a));
  refresh();
  EXPECT_EQ(released, (std::vector<uint32_t>{7})) << "the removed tile's panels are released";
  EXPECT_NE(ui_tile_find(&t, b), old_b) << "indices move";
  ui_tile_schedule_remove(&t, ui_tile_find(&t, b));
  refresh();
  ASSERT_NE(ui_tile_find(&t, root), 0u);
  EXPECT_EQ(node(root).first, 0u);
  EXPECT_EQ(t.nodes.size(), 2u);
  EXPECT_EQ(t.current, 0u);
}

TEST_F(Tiling, UnsizedNodesShareEquallyInsteadOfDividingByZero) {
  t.current = ui_tile_push(&t, 1);
  uint64_t kids[3];
  for (uint64_t& k : kids) k = ui_tile_push(&t, 1);
  UI_ID root = t.nodes[t.current].id;
  ui_tile_schedule_remove(&t, kids[0]);
  refresh();
  EXPECT_EQ(fractions(root), (std::vector<float>{0.5f, 0.5f}));
}

TEST_F(Tiling, TilesOfNoRegisteredRootReleaseTheirPanels) {
  // Nine windows: the ninth root is not registered and its panels are
  // released by the next rebuild instead of vanishing.
  for (UI_ID w = 1; w <= 9; w++) {
    t.id_seed = w + 1;
    uint64_t r = ui_tile_push(&t, w);
    give(r, 100 + (uint32_t)w);
  }
  EXPECT_EQ(t.root_count, 8);
  ui_tile_schedule_remove(&t, ui_tile_find(&t, t.roots[0].root_tile_id));
  refresh();
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<uint32_t>{101, 109}));
  EXPECT_EQ(t.root_count, 7);

  // Pruning to one root releases what the others held.
  released.clear();
  ui_tile_prune_to_root(&t, ui_tile_find(&t, t.roots[0].root_tile_id), release, &released);
  EXPECT_EQ(released.size(), 6u);
  EXPECT_EQ(t.nodes.size(), 2u);
}

TEST_F(Tiling, NodeIdsDifferBetweenWindows) {
  t.id_seed = 1;
  UI_ID in_first = t.nodes[ui_tile_allocate(&t)].id;
  t.id_counter = 0;
  t.id_seed = 2;
  UI_ID in_second = t.nodes[ui_tile_allocate(&t)].id;
  EXPECT_NE(in_first, in_second);
  EXPECT_EQ(in_first, ui_id_mix(1, 1));
  t.id_counter = INT32_MAX;  // the counter wraps without undefined arithmetic
  EXPECT_EQ(t.nodes[ui_tile_allocate(&t)].id, ui_id_mix(0x80000000u, 2));
}

TEST_F(Tiling, BrokenLinksFromAFileDoNotLoop) {
  uint64_t r = ui_tile_push(&t, 1);
  t.current = r;
  uint64_t a = ui_tile_push(&t, 1);
  uint64_t b = ui_tile_push(&t, 1);
  t.nodes[b].next = a;  // a cycle among the children
  t.nodes[a].first = r;  // and a child pointing up
  t.nodes[a].last = 999;
  ui_tile_schedule_remove(&t, 12345);
  refresh();
  EXPECT_NE(ui_tile_find(&t, t.roots[0].root_tile_id), 0u);
  EXPECT_EQ(ui_tile_split(&t, 999, H), 0u);
}

}  // namespace
