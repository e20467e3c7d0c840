#pragma once
// What the parts of the timeline panel's frame share: identities derived
// from the panel's, blocks placed at pixel offsets inside their parent, and
// the zoom range every view change keeps to.

#include <cstdint>

#include "lib/ui/theme.h"
#include "lib/ui/ui.h"

constexpr double TIMELINE_ZOOM_MIN = 0.01;     // pixels per second
constexpr double TIMELINE_ZOOM_MAX = 20000.0;

// A block of the timeline panel: a fixed constant hashed with the panel's
// ID, so two panels never share a block or its remembered state.
constexpr UI_ID timeline_part_id(UI_ID panel, uint32_t part) { return ui_id_mix(part, panel); }
// The same with a small index folded into the constant (one of many
// like blocks: chips, lanes).
constexpr UI_ID timeline_part_id(UI_ID panel, uint32_t part, uint32_t index) {
  return ui_id_mix(part + index * 0x9E3779B9u, panel);
}

// A block at (x, y) from its parent's top left, w by h points, taken out of
// the parent's flow. Sizes below 0 fill the parent on that axis.
UI_Block* timeline_place(UI_Context* ui, UI_ID id, float x, float y, float w, float h, UI_Color fill,
                         uint32_t flags = 0, UI_Source_Location location = UI_Source_Location::current());
// A ghost of a clip about to be made (a tool's or a drop's): placed as
// above, in `fill` with the theme's ghost frame and the clips' corners.
UI_Block* timeline_place_ghost(UI_Context* ui, const UI_Widget_Theme& theme, UI_ID id, float x, float y, float w,
                               float h, UI_Color fill);
