#pragma once
// Key bindings shown and edited: `ui_keybind_display` draws a chord the way
// Linux menus write it ("Ctrl+Shift+K"), and `ui_keybind_widget` is one
// editable binding slot of an action: a press arms it, the next chord is
// stored, a cross clears the slot and a reset arrow brings back the
// action's defaults.
//
// A chord is 32 bits, laid out as the application's key chord: modifier bits
// in the low byte (1 Alt, 2 Ctrl, 4 Shift) and the `Key` in the high 16
// bits; 0 is no binding. Application thread only.

#include <cstdint>

#include "lib/ui/widgets/widgets.h"

constexpr uint8_t UI_CHORD_ALT = 1;
constexpr uint8_t UI_CHORD_CTRL = 2;
constexpr uint8_t UI_CHORD_SHIFT = 4;
constexpr int32_t UI_KEYBIND_SLOTS = 3;

constexpr uint32_t ui_chord(uint8_t modifiers, Key key) { return (uint32_t)(modifiers & 7) | ((uint32_t)(uint16_t)key << 16); }
constexpr Key ui_chord_key(uint32_t chord) { return (Key)(int16_t)(chord >> 16); }
constexpr uint8_t ui_chord_modifiers(uint32_t chord) { return (uint8_t)(chord & 7); }

// The short name of a key ("Esc", "PgUp", "Num 5", "K"); null for keys drawn
// as icons (mouse buttons and the wheel) and for `unknown`.
const char* ui_key_short_name(Key key);
// The chord as text: the modifiers in the order Ctrl, Alt, Shift, each with
// "+", then the key's short name ("Ctrl+Shift+K"). A bare modifier key is its
// own name ("Shift"); a key drawn as an icon leaves only the modifiers
// ("Ctrl+"); key 0 gives `fallback`. Writes at most `capacity` bytes, zero
// included; returns the length.
int64_t ui_chord_text(uint32_t chord, const char* fallback, char* out, int64_t capacity);

// Draws the chord; `text` in `text_color` stands in for a chord without a
// key. Returns the last block drawn (null when nothing was).
UI_Block* ui_keybind_display(UI_Widgets* w, uint32_t chord, UI_Color color, const char* text, UI_Color text_color,
                             float size);

// The binding record of an action as the key-binding editor edits it,
// borrowed for the call: `chords` has room for UI_KEYBIND_SLOTS entries.
struct UI_Key_Binding {
  uint32_t* chords;
  int64_t* chord_count;
  const uint32_t* default_chords;
  int64_t default_count;
  bool* overridden;  // set when the user changed the bindings
  bool hold;         // a hold action: a bare modifier may be the bound key
};

// One binding slot (0..2). With a binding and a row id the slot is
// editable; `action` is the action's number, part of the slot's identity.
UI_Block* ui_keybind_widget(UI_Widgets* w, uint32_t chord, UI_Color color, UI_Key_Binding* binding, int32_t action,
                            int32_t slot, UI_ID row_id, float size);

// Identities of a slot's blocks.
constexpr UI_ID ui_keybind_cell_id(int32_t action, int32_t slot, UI_ID row) {
  return ui_id_mix((uint32_t)ui_id_mix((uint32_t)slot * 0x9E3779B1u, action), row);
}
constexpr UI_ID ui_keybind_clear_id(UI_ID cell) { return (UI_ID)((uint32_t)ui_id_scramble(cell) ^ 0x2B7E1516u); }
constexpr UI_ID ui_keybind_reset_id(UI_ID cell) { return (UI_ID)((uint32_t)ui_id_scramble(cell) ^ 0x7F4A7C15u); }
