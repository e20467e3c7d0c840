#pragma once
// Small block-building helpers shared by the widget files.

#include "lib/ui/widgets/widgets.h"

UI_Color ui_color_alpha_scaled(UI_Color c, float k);
UI_Size ui_size(UI_Size_Type type, float value);
UI_Block* ui_widget_block(UI_Context* ui, UI_ID id, UI_Size x, UI_Size y, uint32_t flags, UI_Layout_Direction direction,
                          UI_Color fill, UI_Source_Location location = UI_Source_Location::current());
// Last frame's block `id` in logical units; zeros when absent.
void ui_block_logical_rect(UI_Context* ui, UI_ID id, float position[2], float size[2]);
float ui_mouse_logical(UI_Context* ui, int axis);
// The theme's animation half-lives, all 0 while animations are off.
void ui_widget_half_lives(UI_Widgets* w);
