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
// A hovered control publishes its hint (for the status bar and as its
// tooltip) and asks for the pointing hand.
void ui_widget_hover(UI_Widgets* w, UI_ID id, const char* hint);
// `x` mixed like a name with the current window: the window's ID XOR
// `window_xor`, or `seed_no_window` outside any window.
UI_ID ui_widget_mixed_id(UI_Context* ui, UI_ID x, uint32_t seed_no_window, uint32_t window_xor);
// Registers a control's tab stop: its index, and whether it is the current
// stop while the panel navigates by keyboard. -1 and false without a context.
int32_t ui_tab_stop(UI_Tab_Navigation_Context* tab, bool* current);
// A key that went down (or repeated) this frame, and taking it from the
// controls built after.
bool ui_key_went_down(const UI_Widgets* w, Key key);
void ui_key_consume(UI_Widgets* w, Key key);
// Enter or keypad Enter this frame, and consuming both.
bool ui_enter_went_down(const UI_Widgets* w);
void ui_enter_consume(UI_Widgets* w);
