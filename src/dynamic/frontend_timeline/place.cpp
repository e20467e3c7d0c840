#include "src/dynamic/frontend_timeline/place.h"

UI_Block* timeline_place(UI_Context* ui, UI_ID id, float x, float y, float w, float h, UI_Color fill, uint32_t flags,
                         UI_Source_Location location) {
  UI_Block_Layout l = {};
  l.size[0] = w < 0 ? UI_Size{UI_Size_Type::fraction_of_parent, 1, 0, 0, false} : UI_Size{UI_Size_Type::pixels, w, 0, 0, true};
  l.size[1] = h < 0 ? UI_Size{UI_Size_Type::fraction_of_parent, 1, 0, 0, false} : UI_Size{UI_Size_Type::pixels, h, 0, 0, true};
  // sub-pixel, so a tick or a bar lands where its time maps and not a
  // rounding away from the neighbour it is compared with
  l.position[0] = {UI_Position_Type::pixel_offset, x, true};
  l.position[1] = {UI_Position_Type::pixel_offset, y, true};
  l.flags = flags;
  UI_Block_Style s = {};
  s.colors[(int)UI_Color_Type::fill] = fill;
  UI_Block* b = ui_block(ui, l, s, location);
  b->id = id;
  return b;
}
