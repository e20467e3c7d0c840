#include "src/dynamic/frontend_timeline/place.h"

#include "lib/ui/widgets/widgets_internal.h"

UI_Block* timeline_place(UI_Context* ui, UI_ID id, float x, float y, float w, float h, UI_Color fill, uint32_t flags,
                         UI_Source_Location location) {
  auto size = [](float v) {
    return v < 0 ? ui_size(UI_Size_Type::fraction_of_parent, 1) : UI_Size{UI_Size_Type::pixels, v, 0, 0, true};
  };
  UI_Block* b = ui_widget_block(ui, id, size(w), size(h), flags, UI_Layout_Direction::horizontal, fill, location);
  // sub-pixel, so a tick or a bar lands where its time maps and not a
  // rounding away from the neighbour it is compared with
  b->layout.position[0] = {UI_Position_Type::pixel_offset, x, true};
  b->layout.position[1] = {UI_Position_Type::pixel_offset, y, true};
  return b;
}

UI_Block* timeline_place_ghost(UI_Context* ui, const UI_Widget_Theme& theme, UI_ID id, float x, float y, float w,
                               float h, UI_Color fill) {
  UI_Block* ghost = timeline_place(ui, id, x, y, w, h, fill);
  ghost->style.colors[(int)UI_Color_Type::frame] = theme.palette.color_ghost_frame;
  ghost->style.frame_thickness = 1;
  for (UI_Half& r : ghost->style.corner_roundness) r = 5.0f;
  return ghost;
}
