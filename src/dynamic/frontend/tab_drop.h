#pragma once
// Where a dragged tab lands: the insertion point of a tab strip, the three
// centre zones of a tile and the edge zones beside it. The zones are drawn
// by the panel host and the split walk; what they decide is a `Tab_Drop`,
// which the frame builder turns into a tree change and a tab move once the
// panels are built.

#include <cstdint>

#include "src/dynamic/frontend/tiling.h"

struct App_State;

constexpr float TAB_DROP_CENTRE_LENGTH = 164;  // three zones along the axis
constexpr float TAB_DROP_CENTRE_ACROSS = 50;
constexpr float TAB_DROP_EDGE_ALONG = 40;
constexpr float TAB_DROP_EDGE_ACROSS = 60;
constexpr float TAB_DROP_PREVIEW_MAX = 150;

// The strip position the mouse points at: the first tab whose middle lies
// right of `mouse_x` (from the strip's left edge), else the tab count; -1
// when the dragged tab would stay where it is (`own_index` is the dragged
// tab's index when it comes from this strip, else -1).
int64_t tab_strip_insert_index(const float* widths, int32_t count, float gap, float mouse_x, int64_t own_index);
// The axis of a tile's centre zones: across its parent's direction
// (horizontal for a root).
UI_Layout_Direction tab_drop_centre_axis(const UI_Tile_Tree* tree, uint64_t tile);
// The rectangle (x, y, w, h) of an edge zone of a tile along `axis` at its
// leading or trailing edge.
void tab_drop_edge_rect(UI_Layout_Direction axis, const float tile[4], bool leading, float out[4]);
// The preview band of an edge zone inside (or, for an inner leading edge,
// centred on the edge of) the target rectangle.
void tab_drop_edge_preview(UI_Layout_Direction axis, const float target[4], bool leading, bool outer, float out[4]);
// Makes the tree change the drop asks for and returns the ID of the tile
// that receives the tab; 0 when the drop names no tile.
UI_ID tab_drop_apply(UI_Tile_Tree* tree, const Tab_Drop& drop);
// The frame's drop, if any, into the tree and the pending tab move.
void tab_drop_commit(App_State* app);
