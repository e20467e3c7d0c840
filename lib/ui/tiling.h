#pragma once
// The tiling tree in which panels are docked: one tree per UI window, whose
// leaves hold tab lists of panels and whose splits share their area among
// their children by fractions along one direction. Node indices change at
// every rebuild; node IDs never do, so what must survive a rebuild keeps IDs.
// The tab lists' content (panel handles) belongs to the editor frame; this
// file only creates, moves and clears the lists.

#include <cstdint>
#include <vector>

#include "lib/ui/ui.h"

constexpr int32_t UI_TILE_TABS_MAX = 16;
constexpr int32_t UI_TILE_ROOTS_MAX = 8;

struct UI_Tile_Tab_List {
  uint32_t tabs[UI_TILE_TABS_MAX];  // panel handles
  int32_t tab_count;
  int32_t selected_tab;
};

// The field names are also the keys under which layout presets store a tree.
struct UI_Tile_Node {
  UI_ID id;
  UI_Layout_Direction direction;  // how a split lays out its children
  float fraction;                 // share of the parent's extent along the parent's direction
  uint64_t index;
  uint64_t parent, next, previous, first, last;  // 0 none
  float size[2];                                 // filled by the panel layout each frame
  float position[2];
};

struct UI_Tile_Root {
  UI_ID window_id;
  UI_ID root_tile_id;
};

struct UI_Tile_Tree {
  std::vector<UI_Tile_Node> nodes;          // element 0 is the empty node
  std::vector<UI_Tile_Tab_List> tab_lists;  // parallel to `nodes`
  UI_Tile_Root roots[UI_TILE_ROOTS_MAX];
  int32_t root_count;
  uint64_t current;  // the node under which `ui_tile_push` appends; 0 starts a new root
  int32_t id_counter;
  std::vector<uint64_t> pending_removals;
  UI_ID id_seed;  // the current window's ID plus 1, set before its tiles are built or changed
};

// Called for every node whose tab list is dropped, so that the panels it
// holds are released.
using UI_Tile_Removal = void (*)(void* user, uint64_t index, const UI_Tile_Node& node, const UI_Tile_Tab_List& tabs);

// An empty tree: only the reserved node 0.
void ui_tile_tree_init(UI_Tile_Tree* tree);
// Appends an unlinked node with a new ID and an empty tab list.
uint64_t ui_tile_allocate(UI_Tile_Tree* tree);
// Appends a node as the last child of `current`; without one, registers it
// as the root of the window `window_id` (at most 8 roots).
uint64_t ui_tile_push(UI_Tile_Tree* tree, UI_ID window_id);
// Splits a tile along `direction` and returns the new empty leaf; 0 for an
// invalid node.
uint64_t ui_tile_split(UI_Tile_Tree* tree, uint64_t node, UI_Layout_Direction direction);
void ui_tile_schedule_remove(UI_Tile_Tree* tree, uint64_t node);
// Applies pending removals by rebuilding every registered tree: emptied
// splits collapse and the fractions of each split sum to 1 again.
void ui_tile_refresh(UI_Tile_Tree* tree, UI_Tile_Removal removal, void* user);
// Rebuilds every registered tree now, as a refresh does: what no root
// reaches is dropped.
void ui_tile_rebuild(UI_Tile_Tree* tree, UI_Tile_Removal removal, void* user);
// Rebuilds the tree from one root, dropping everything not reachable from it.
void ui_tile_prune_to_root(UI_Tile_Tree* tree, uint64_t root, UI_Tile_Removal removal, void* user);
// The node with the ID; 0 when there is none.
uint64_t ui_tile_find(const UI_Tile_Tree* tree, UI_ID id);
