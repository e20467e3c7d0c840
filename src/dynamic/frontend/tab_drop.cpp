/*
 * Turns a mouse position over tabs or tiles into a drop position and carries the finished drop
 * out. The geometry functions are pure: they give the strip index, the zone rectangles and the
 * preview band. tab_drop_commit takes the frame's drop from the docking state, has tab_drop_apply
 * reshape the tile tree where needed, then records a pending move of the dragged panel. Nodes
 * refer to each other by index into the tree's vector.
 */
#include "src/dynamic/frontend/tab_drop.h"

#include <algorithm>

#include "src/dynamic/main.h"

namespace {

// Index 0 stands for "no node", so a link of 0 fails here just as one past the end does.
bool _drop_valid(const UI_Tile_Tree* tree, uint64_t i) { return i > 0 && i < tree->nodes.size(); }

// Closes the gap around the node, moving the parent's first or last when it sat at an end. Its own
// parent and fraction stay as they were; _link overwrites the parent.
void _unlink(UI_Tile_Tree* tree, uint64_t n) {
  UI_Tile_Node node = tree->nodes[n];
  if (_drop_valid(tree, node.previous)) tree->nodes[node.previous].next = node.next;
  else if (_drop_valid(tree, node.parent)) tree->nodes[node.parent].first = node.next;
  if (_drop_valid(tree, node.next)) tree->nodes[node.next].previous = node.previous;
  else if (_drop_valid(tree, node.parent)) tree->nodes[node.parent].last = node.previous;
  tree->nodes[n].previous = tree->nodes[n].next = 0;
}

// Links an unlinked node into `ref`'s parent, before or after `ref`.
void _link(UI_Tile_Tree* tree, uint64_t n, uint64_t ref, bool before) {
  uint64_t parent = tree->nodes[ref].parent;
  tree->nodes[n].parent = parent;
  if (before) {
    uint64_t prev = tree->nodes[ref].previous;
    tree->nodes[n].previous = prev;
    tree->nodes[n].next = ref;
    tree->nodes[ref].previous = n;
    if (_drop_valid(tree, prev)) tree->nodes[prev].next = n;
    else tree->nodes[parent].first = n;
  } else {
    uint64_t next = tree->nodes[ref].next;
    tree->nodes[n].next = next;
    tree->nodes[n].previous = ref;
    tree->nodes[ref].next = n;
    if (_drop_valid(tree, next)) tree->nodes[next].previous = n;
    else tree->nodes[parent].last = n;
  }
}

}  // namespace

int64_t tab_strip_insert_index(const float* widths, int32_t count, float gap, float mouse_x, int64_t own_index) {
  int64_t index = count;
  float x = 0;
  for (int32_t i = 0; i < count; i++) {
    if (x + widths[i] / 2 > mouse_x) {
      index = i;
      break;
    }
    x += widths[i] + gap;
  }
  // Indices count gaps with the dragged tab still in place, so the gaps on both its sides mean no
  // move. Widths 100 and 80, gap 4, mouse at 60: the middles are 50 and 144, giving 1, which
  // becomes -1 if the dragged tab is tab 0.
  if (own_index >= 0 && (index == own_index || index == own_index + 1)) return -1;
  return index;
}

UI_Layout_Direction tab_drop_centre_axis(const UI_Tile_Tree* tree, uint64_t tile) {
  uint64_t parent = _drop_valid(tree, tile) ? tree->nodes[tile].parent : 0;
  if (_drop_valid(tree, parent) && tree->nodes[parent].direction == UI_Layout_Direction::horizontal) {
    return UI_Layout_Direction::vertical;
  }
  return UI_Layout_Direction::horizontal;
}

// Centres the zone on the edge itself, so half lies outside the tile. For the tile 100, 50, 400,
// 300, the horizontal leading zone is 80, 170, 40, 60.
void tab_drop_edge_rect(UI_Layout_Direction axis, const float t[4], bool leading, float out[4]) {
  float half_along = TAB_DROP_EDGE_ALONG / 2, half_across = TAB_DROP_EDGE_ACROSS / 2;
  if (axis == UI_Layout_Direction::horizontal) {
    out[0] = (leading ? t[0] : t[0] + t[2]) - half_along;
    out[1] = t[1] + t[3] / 2 - half_across;
    out[2] = TAB_DROP_EDGE_ALONG;
    out[3] = TAB_DROP_EDGE_ACROSS;
  } else {
    out[0] = t[0] + t[2] / 2 - half_across;
    out[1] = (leading ? t[1] : t[1] + t[3]) - half_along;
    out[2] = TAB_DROP_EDGE_ACROSS;
    out[3] = TAB_DROP_EDGE_ALONG;
  }
}

void tab_drop_edge_preview(UI_Layout_Direction axis, const float t[4], bool leading, bool outer, float out[4]) {
  // `a` indexes the position along the axis and `c` the one across it; adding 2 gives the matching
  // size.
  int a = axis == UI_Layout_Direction::horizontal ? 0 : 1, c = 1 - a;
  float p = std::min(TAB_DROP_PREVIEW_MAX, t[2 + a] / 2);
  out[c] = t[c];
  out[2 + c] = t[2 + c];
  out[2 + a] = p;
  if (leading) out[a] = outer ? t[a] : t[a] - p / 2;
  else out[a] = t[a] + t[2 + a] - p;
}

UI_ID tab_drop_apply(UI_Tile_Tree* tree, const Tab_Drop& drop) {
  uint64_t tile = ui_tile_find(tree, drop.tile);
  if (!tile) return 0;
  switch (drop.kind) {
    case Tab_Drop_Kind::none: return 0;
    case Tab_Drop_Kind::strip:
    case Tab_Drop_Kind::centre_middle: return drop.tile;
    case Tab_Drop_Kind::centre_leading:
    case Tab_Drop_Kind::centre_trailing: {
      uint64_t leaf = ui_tile_split(tree, tile, tab_drop_centre_axis(tree, tile));
      if (!leaf) return 0;
      if (drop.kind == Tab_Drop_Kind::centre_leading) {
        // The split leaves the new tile right after what the tile held;
        // the leading zone puts it before.
        uint64_t held = tree->nodes[leaf].previous;
        if (_drop_valid(tree, held)) {
          _unlink(tree, leaf);
          _link(tree, leaf, held, true);
        }
      }
      return tree->nodes[leaf].id;
    }
    case Tab_Drop_Kind::edge_leading:
    case Tab_Drop_Kind::edge_trailing: {
      // Without a parent there is no sibling list to join; checking before the allocation avoids
      // leaving a stray node.
      if (!_drop_valid(tree, tree->nodes[tile].parent)) return 0;
      uint64_t fresh = ui_tile_allocate(tree);
      _link(tree, fresh, tile, drop.kind == Tab_Drop_Kind::edge_leading);
      // Both tiles share the old fraction, so the siblings' total is unchanged: 0.5 becomes 0.25
      // and 0.25.
      float half = tree->nodes[tile].fraction / 2;
      tree->nodes[tile].fraction = half;
      tree->nodes[fresh].fraction = half;
      return tree->nodes[fresh].id;
    }
  }
  return 0;
}

void tab_drop_commit(App_State* app) {
  Docking_State* d = &app->editor.docking;
  Tab_Drop drop = d->drop;
  // Cleared before the early returns, so a rejected drop isn't tried again next frame.
  d->drop = {};
  // A move still pending blocks this one before the tree is touched, so no new tile is made
  // without a tab to fill it.
  if (drop.kind == Tab_Drop_Kind::none || !d->drag.panel || d->pending.panel) return;
  UI_ID target = tab_drop_apply(&app->tiles, drop);
  if (!target) return;
  d->pending = {d->drag.panel, d->drag.source_tile, target, drop.kind == Tab_Drop_Kind::strip ? drop.index : -1};
  app->editor.focused_panel = d->drag.panel;
}
