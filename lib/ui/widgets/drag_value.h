#pragma once
// The drag value box: one float shown as text in a rounded box, changed by
// dragging over the box (relative, past the screen's edges), by dragging the
// knob of a bounded value, by the arrows of an unbounded one, or by typing.
// Results tell the caller when to store its undo step: once per gesture.

#include <cstdint>

#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets.h"

// --- Number text ----------------------------------------------------------------

// A whole decimal number ("-1.5", "2", ".5"), locale-independent; false for
// anything else ("", "-", "1-2") or a value outside the float range.
bool ui_parse_number(const char* text, int64_t length, double* out);
// `value` formatted with a pattern of one float conversion ("%.1f"); any
// other pattern falls back to "%g", so a caller's pattern never reads
// arguments that are not there.
int32_t ui_format_number(char* out, int32_t capacity, const char* format, double value);

// --- Drag value box --------------------------------------------------------------

enum UI_Value_Flag : uint32_t {
  ui_value_disabled = 0x4,
  ui_value_vertical = 0x10,
  ui_value_keyframed = 0x20,
  ui_value_unclamped = 0x80,
  ui_value_logarithmic = 0x100,
  ui_value_text_only = 0x200,
  ui_value_text_only_no_arrows = 0x400,
};

enum UI_Value_Result : uint32_t {
  ui_value_changed = 0x1,
  ui_value_in_progress = 0x100,  // a drag or a wheel-while-typing goes on: defer the undo step
  ui_value_ended = 0x10000,      // the gesture ended this frame: store the undo step now
  ui_value_engaged = 0x1000000,  // pressed or being typed into
};

struct UI_Value_Drag_State {
  bool pressed;
  bool dragging;
  bool slider;  // the press was on the knob
  bool edit_requested;
  float start_value;
  float start_mouse[2];
  double accumulated;
  bool wheel_edited;
};

struct UI_Value_Args {
  UI_Text_Edit_Context* edit;  // the caller's, one per widget ID, for typing; null: no typing
  UI_ID id;
  float* value;
  const char* format;  // one float conversion, "%.2f"
  const char* suffix;  // may be null
  float width, height, font_size;
  float min, max;  // the lowest or highest float as a bound: unbounded
  double step;
  const char* label;  // drawn inside on the left; may be null
  uint32_t flags;     // UI_Value_Flag
  float corners[4];   // negative: the theme's default
  const char* hint;
  UI_Tab_Navigation_Context* tab_navigation;
};

// Returns UI_Value_Result bits.
uint32_t ui_effect_value_widget(UI_Widgets* w, const UI_Value_Args& args);

bool ui_value_unbounded(float min, float max);
// Knob position 0..1 of `value` (logarithmic scale when asked) and back.
float ui_value_position(float value, float min, float max, bool logarithmic);
float ui_value_at_position(float position, float min, float max, bool logarithmic);

constexpr UI_ID ui_value_knob_id(UI_ID id) { return (UI_ID)((uint32_t)ui_id_scramble(id) ^ 0x2B7E1516u); }
constexpr UI_ID ui_value_arrow_id(UI_ID id, bool increment) {
  return (UI_ID)((uint32_t)ui_id_scramble(id) ^ (increment ? 0x28AED2A6u : 0x3F6A8885u));
}
constexpr UI_ID ui_value_box_id(UI_ID id) { return (UI_ID)((uint32_t)ui_id_scramble(id) ^ 0x13198A2Eu); }
