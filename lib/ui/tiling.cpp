/*
 * Keeps docking tiles in one array linked by indices, with their tab lists in a second array under
 * the same indices. Pushing and splitting only append nodes and relink them, so existing indices
 * hold. Removal is deferred: scheduled indices wait until a rebuild copies the surviving nodes
 * depth first into new arrays, which renumbers them, resets `current` and unregisters roots that
 * are gone. Roots are stored by ID and looked up again for that reason.
 */
#include "lib/ui/tiling.h"

#include <algorithm>

namespace {

// Trees deeper than this are cut: no layout needs it, and a preset file
// that claims it must not exhaust the stack.
constexpr int32_t DEPTH_MAX = 256;

// Index 0 is the reserved node, so an empty link fails here just as one out of range does.
bool _valid(const UI_Tile_Tree* tree, uint64_t i) { return i > 0 && i < tree->nodes.size(); }

// The state of one rebuild. `removed` and `seen` go by old index, `nodes` and `tab_lists` by new
// index, and the old tree stays unchanged until the whole pass is done.
struct Rebuild {
  UI_Tile_Tree* tree;
  std::vector<uint8_t> removed;  // per old node
  std::vector<uint8_t> seen;     // per old node: visited or handed to the callback
  std::vector<UI_Tile_Node> nodes;
  std::vector<UI_Tile_Tab_List> tab_lists;
  UI_Tile_Removal removal;
  void* user;
};

void _drop(Rebuild* r, uint64_t a) {
  if (r->removal) r->removal(r->user, a, r->tree->nodes[a], r->tree->tab_lists[a]);
}

// Copies node `a` and what is kept below it into the new arrays; returns its
// new index, 0 when it is dropped.
uint64_t _visit(Rebuild* r, uint64_t a, int32_t depth) {
  UI_Tile_Tree* t = r->tree;
  // A node reached a second time, as through a looped link, yields nothing, so each one is copied
  // at most once.
  if (!_valid(t, a) || r->seen[a]) return 0;
  r->seen[a] = 1;
  // Only this node is reported here. Its descendants stay unseen, and those that hold tabs are
  // reported by the sweep in `_rebuild`.
  if (r->removed[a] || depth > DEPTH_MAX) {
    _drop(r, a);
    return 0;
  }
  UI_Tile_Node old = t->nodes[a];
  std::vector<uint64_t> kept;
  float sum = 0;
  for (uint64_t c = old.first; _valid(t, c) && !r->seen[c]; c = t->nodes[c].next) {
    if (t->nodes[c].parent != a) break;  // a broken link from a file ends the run
    uint64_t n = _visit(r, c, depth + 1);
    if (!n) continue;
    kept.push_back(n);
    sum += r->nodes[n].fraction;
  }
  bool split = old.first != 0;
  // A split below the root goes away when empty, and a single remaining child takes over its place
  // and its share: under a split of 0.5, a lone child of 0.3 becomes 0.5. A root split stays even
  // then, because `roots` names it by ID.
  if (split && old.parent != 0) {
    if (kept.empty()) return 0;
    if (kept.size() == 1) {
      r->nodes[kept[0]].fraction = old.fraction;
      return kept[0];
    }
  }
  uint64_t index = r->nodes.size();
  UI_Tile_Node copy = {};
  copy.id = old.id;
  copy.direction = old.direction;
  copy.fraction = old.fraction;
  copy.index = index;
  r->nodes.push_back(copy);
  r->tab_lists.push_back(t->tab_lists[a]);
  // Nodes made but never sized share equally instead of dividing by 0.
  bool equal = !(sum > 0);
  // Shares are scaled to sum to 1 again: if 0.25 and 0.25 remain after a third child went, each
  // becomes 0.5.
  for (size_t i = 0; i < kept.size(); i++) {
    UI_Tile_Node& c = r->nodes[kept[i]];
    c.parent = index;
    c.previous = i > 0 ? kept[i - 1] : 0;
    c.next = i + 1 < kept.size() ? kept[i + 1] : 0;
    c.fraction = equal ? 1.0f / (float)kept.size() : c.fraction / sum;
  }
  if (!kept.empty()) {
    r->nodes[index].first = kept.front();
    r->nodes[index].last = kept.back();
  }
  return index;
}

void _rebuild(UI_Tile_Tree* t, const std::vector<uint64_t>& removals, const uint64_t* only_root, UI_Tile_Removal removal,
              void* user) {
  Rebuild r = {t, std::vector<uint8_t>(t->nodes.size()), std::vector<uint8_t>(t->nodes.size()), {}, {}, removal, user};
  for (uint64_t i : removals) {
    if (_valid(t, i)) r.removed[i] = 1;
  }
  r.nodes.reserve(t->nodes.size());
  r.tab_lists.reserve(t->tab_lists.size());
  // The reserved node goes in first, so copied nodes start at index 1 and 0 can still mean none.
  r.nodes.push_back(UI_Tile_Node{});
  r.tab_lists.push_back(UI_Tile_Tab_List{});
  if (only_root) {
    _visit(&r, *only_root, 0);
  } else {
    for (int32_t i = 0; i < t->root_count; i++) _visit(&r, ui_tile_find(t, t->roots[i].root_tile_id), 0);
  }
  // Tiles no registered root reaches still hold panels that must be released.
  for (uint64_t i = 1; i < t->nodes.size(); i++) {
    if (!r.seen[i] && t->tab_lists[i].tab_count > 0) _drop(&r, i);
  }
  t->nodes.swap(r.nodes);
  t->tab_lists.swap(r.tab_lists);
  t->current = 0;
  int32_t kept = 0;
  for (int32_t i = 0; i < t->root_count; i++) {
    // The lookup already runs on the new nodes, so a root whose tile did not survive is squeezed
    // out of the table here.
    if (ui_tile_find(t, t->roots[i].root_tile_id)) t->roots[kept++] = t->roots[i];
  }
  t->root_count = kept;
}

}  // namespace

// The seed, the ID counter and the roots are reset too, so a seed has to be set after this call.
void ui_tile_tree_init(UI_Tile_Tree* tree) {
  *tree = UI_Tile_Tree{};
  tree->nodes.push_back(UI_Tile_Node{});
  tree->tab_lists.push_back(UI_Tile_Tab_List{});
}

uint64_t ui_tile_find(const UI_Tile_Tree* tree, UI_ID id) {
  for (uint64_t i = 1; i < tree->nodes.size(); i++) {
    if (tree->nodes[i].id == id) return i;
  }
  return 0;
}

uint64_t ui_tile_allocate(UI_Tile_Tree* tree) {
  if (tree->nodes.empty()) ui_tile_tree_init(tree);
  // Counted in unsigned arithmetic, so the counter wraps without signed overflow.
  uint32_t c = (uint32_t)tree->id_counter + 1u;
  tree->id_counter = (int32_t)c;
  UI_Tile_Node n = {};
  n.id = ui_id_mix(c, tree->id_seed);
  n.index = tree->nodes.size();
  tree->nodes.push_back(n);
  tree->tab_lists.push_back(UI_Tile_Tab_List{});
  return n.index;
}

uint64_t ui_tile_push(UI_Tile_Tree* tree, UI_ID window_id) {
  // Allocation can move the node array, so it comes before any reference into it is taken.
  uint64_t i = ui_tile_allocate(tree);
  uint64_t cur = tree->current;
  if (_valid(tree, cur)) {
    UI_Tile_Node& p = tree->nodes[cur];
    UI_Tile_Node& n = tree->nodes[i];
    if (p.last) {
      tree->nodes[p.last].next = i;
      n.previous = p.last;
    } else {
      p.first = i;
    }
    p.last = i;
    n.parent = cur;
  } else if (tree->root_count < UI_TILE_ROOTS_MAX) {
    tree->roots[tree->root_count++] = {window_id, tree->nodes[i].id};
  }
  return i;
}

// There are three cases: a parent that already splits along `d` gets a sibling right after `a`, a
// leaf turns into a split of two, and a split along another direction is wrapped in a new one.
uint64_t ui_tile_split(UI_Tile_Tree* tree, uint64_t a, UI_Layout_Direction d) {
  if (!_valid(tree, a)) return 0;
  // Looks the node up at each use, since an allocation in between may have moved the array.
  auto N = [&](uint64_t i) -> UI_Tile_Node& { return tree->nodes[i]; };
  uint64_t parent = N(a).parent;
  if (_valid(tree, parent) && N(parent).direction == d) {
    uint64_t s = ui_tile_allocate(tree);
    uint64_t next = N(a).next;
    N(s).parent = parent;
    N(s).previous = a;
    N(s).next = next;
    if (_valid(tree, next)) {
      N(next).previous = s;
    } else {
      N(parent).last = s;
    }
    N(a).next = s;
    // The two share the old extent, so the parent's sum is unchanged: 0.4 becomes 0.2 and 0.2.
    float f = N(a).fraction;
    N(a).fraction = f / 2;
    N(s).fraction = f / 2;
    return s;
  }
  if (!N(a).first) {
    uint64_t first = ui_tile_allocate(tree);
    uint64_t second = ui_tile_allocate(tree);
    N(a).direction = d;
    // The tile itself becomes the split and keeps its ID and links, so neither its parent nor the
    // root table changes; its tabs move to the first child.
    tree->tab_lists[first] = tree->tab_lists[a];
    tree->tab_lists[a] = UI_Tile_Tab_List{};
    N(first).parent = N(second).parent = a;
    N(first).next = second;
    N(second).previous = first;
    N(first).fraction = N(second).fraction = 0.5f;
    N(a).first = first;
    N(a).last = second;
    return second;
  }
  // A split that splits the other way: a new split takes its place.
  uint64_t wrap = ui_tile_allocate(tree);
  uint64_t leaf = ui_tile_allocate(tree);
  // A copy, because the links of `a` are overwritten below while its old neighbours are still
  // being patched.
  UI_Tile_Node old = N(a);
  N(wrap).parent = old.parent;
  N(wrap).previous = old.previous;
  N(wrap).next = old.next;
  N(wrap).fraction = old.fraction;
  N(wrap).direction = d;
  if (_valid(tree, old.previous)) {
    N(old.previous).next = wrap;
  } else if (_valid(tree, old.parent)) {
    N(old.parent).first = wrap;
  }
  if (_valid(tree, old.next)) {
    N(old.next).previous = wrap;
  } else if (_valid(tree, old.parent)) {
    N(old.parent).last = wrap;
  }
  if (!_valid(tree, old.parent)) {
    // A root split: the window's tree now starts at the new split.
    for (int32_t i = 0; i < tree->root_count; i++) {
      if (tree->roots[i].root_tile_id == old.id) tree->roots[i].root_tile_id = N(wrap).id;
    }
  }
  N(a).parent = wrap;
  N(a).previous = 0;
  N(a).next = leaf;
  N(a).fraction = 0.5f;
  N(leaf).parent = wrap;
  N(leaf).previous = a;
  N(leaf).fraction = 0.5f;
  N(wrap).first = a;
  N(wrap).last = leaf;
  return leaf;
}

// The index must still name the same node when the next rebuild runs.
void ui_tile_schedule_remove(UI_Tile_Tree* tree, uint64_t node) { tree->pending_removals.push_back(node); }

void ui_tile_refresh(UI_Tile_Tree* tree, UI_Tile_Removal removal, void* user) {
  if (tree->pending_removals.empty()) return;
  ui_tile_rebuild(tree, removal, user);
}

void ui_tile_rebuild(UI_Tile_Tree* tree, UI_Tile_Removal removal, void* user) {
  std::vector<uint64_t> removals;
  // The list is emptied along with the pass, since its indices mean nothing once the nodes are
  // renumbered.
  removals.swap(tree->pending_removals);
  _rebuild(tree, removals, nullptr, removal, user);
}

// Roots of other windows are unregistered as well, and their tiles that hold tabs go to the
// callback.
void ui_tile_prune_to_root(UI_Tile_Tree* tree, uint64_t root, UI_Tile_Removal removal, void* user) {
  _rebuild(tree, {}, &root, removal, user);
}
