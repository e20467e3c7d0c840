#pragma once
// The colour picker: a swatch that opens a panel with a hue ring around a
// saturation/value triangle, H/S/V and R/G/B number fields, a hexadecimal
// field, a screen pick of our own windows and, with alpha, an opacity slider.
// The panel edits HSV; the caller's colour is rebuilt from it whenever
// something changes, and a separate bit says when to store the undo step.

#include <cstdint>

#include "lib/ui/widgets/drag_value.h"
#include "lib/ui/widgets/widgets.h"

// h, s, v and r, g, b in 0..1; the hue is one turn.
void ui_hsv_to_rgb(float h, float s, float v, float rgb[3]);
void ui_rgb_to_hsv(const float rgb[3], float hsv[3]);
// Channels 0..1 and alpha 0..100 % to 0xRRGGBBAA, each rounded to the nearest step.
UI_Color ui_color_pack(const float rgb[3], float alpha_percent);
void ui_color_unpack(UI_Color c, float rgb[3]);

enum UI_Color_Picker_Result : uint16_t {
  ui_color_picker_written = 0x1,  // the colour was written this frame
  ui_color_picker_commit = 0x100,  // store the undo step now
};

enum : int64_t { ui_color_drag_none = 0, ui_color_drag_ring = 1, ui_color_drag_triangle = 2 };

// The fields; each keeps its text edit context in the widget store under its
// own ID.
enum UI_Color_Field : int32_t { ui_color_field_h, ui_color_field_s, ui_color_field_v, ui_color_field_r,
                                ui_color_field_g, ui_color_field_b, ui_color_field_hex, UI_COLOR_FIELD_COUNT };

struct UI_Color_Picker_State {
  UI_ID open_id;  // the swatch whose panel is open, 0 closed
  float position[2];
  bool dirty;  // changed with no commit reported since
  float hue, saturation, value;
  float alpha_percent;
  int64_t drag_mode;
};

struct UI_Color_Picker_Args {
  UI_ID id;  // the swatch
  UI_Color* color;
  bool with_alpha;
  int32_t root_order;  // the panel's layer; the pick preview takes the next
  UI_Tab_Navigation_Context* tab_navigation;  // may be null
  float width, height;  // negative width: fill the parent
  float corner_radius;
};

// Returns UI_Color_Picker_Result bits.
uint16_t ui_color_picker(UI_Widgets* w, const UI_Color_Picker_Args& args);

// The screen pick's frame step, run by the frame loop before `ui_frame_begin`
// with the buttons it is about to pass. While a pick is active it reads the
// pixel under the pointer from the window under it, swallows every mouse
// button, ends with `done` (for one frame) on a left press and is cancelled
// by a right press, Escape, or the loss of its requester's block.
void ui_screen_pick_step(UI_Widgets* w, uint64_t mouse_window, UI_Mouse_Buttons* buttons);

constexpr float UI_COLOR_PANEL_WIDTH = 244;
constexpr float UI_COLOR_WHEEL_SIZE = 220;

constexpr UI_ID ui_color_panel_id(UI_ID swatch) { return (UI_ID)((uint32_t)ui_id_scramble(swatch) ^ 0x1B873593u); }
constexpr UI_ID ui_color_wheel_id(UI_ID swatch) { return (UI_ID)((uint32_t)ui_id_scramble(swatch) ^ 0x5BD1E995u); }
constexpr UI_ID ui_color_pick_button_id(UI_ID swatch) {
  return (UI_ID)((uint32_t)ui_id_scramble(swatch) ^ 0x2545F491u);
}
constexpr UI_ID ui_color_alpha_id(UI_ID swatch) { return (UI_ID)((uint32_t)ui_id_scramble(swatch) ^ 0x68E31DA4u); }
constexpr UI_ID ui_color_preview_id(UI_ID swatch) { return (UI_ID)((uint32_t)ui_id_scramble(swatch) ^ 0x7A3D9B0Eu); }
constexpr UI_ID ui_color_field_id(UI_ID swatch, int32_t field) {
  return ui_combine_id((UI_ID)((uint32_t)ui_id_scramble(swatch) ^ 0x4CF5AD43u), field + 1);
}
