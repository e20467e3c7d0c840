// Key bindings: a chord drawn as Linux writes it, and the binding slot that
// captures the next chord.

#include "lib/ui/widgets/key_binding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"

namespace {

struct Key_Text {
  Key key;
  const char* text;
};

// Searched from the start by ui_key_short_name, ahead of the digit ranges and key_name, so an
// entry here decides how its key is written.
constexpr Key_Text NAMES[] = {
    {Key::esc, "Esc"},         {Key::tab, "Tab"},         {Key::enter, "Enter"},   {Key::space, "Space"},
    {Key::backspace, "Backspace"}, {Key::insert, "Ins"},  {Key::del, "Del"},       {Key::home, "Home"},
    {Key::end, "End"},         {Key::pgup, "PgUp"},       {Key::pgdn, "PgDn"},     {Key::left, "Left"},
    {Key::right, "Right"},     {Key::up, "Up"},           {Key::down, "Down"},     {Key::num_add, "Num +"},
    {Key::num_sub, "Num -"},   {Key::num_mul, "Num *"},   {Key::num_div, "Num /"}, {Key::num_decimal, "Num ."},
    {Key::num_enter, "Num Enter"}, {Key::minus, "-"},     {Key::equal, "="},       {Key::l_bracket, "["},
    {Key::r_bracket, "]"},     {Key::backslash, "\\"},    {Key::semicolon, ";"},   {Key::quote, "'"},
    {Key::grave, "`"},         {Key::comma, ","},         {Key::period, "."},      {Key::slash, "/"},
    {Key::shift, "Shift"},     {Key::ctrl_or_cmd, "Ctrl"}, {Key::alt_or_option, "Alt"},
};
constexpr const char* DIGITS[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr const char* NUM_DIGITS[] = {"Num 0", "Num 1", "Num 2", "Num 3", "Num 4",
                                      "Num 5", "Num 6", "Num 7", "Num 8", "Num 9"};

// Mouse keys are drawn as icons, not words. Both scroll directions share one icon, and `none`
// marks a key that isn't drawn this way.
UI_Icon _mouse_icon(Key key) {
  switch (key) {
    case Key::mouse_l: return UI_Icon::keymap_mouse_left;
    case Key::mouse_r: return UI_Icon::keymap_mouse_right;
    case Key::mouse_m: return UI_Icon::keymap_mouse_middle;
    case Key::mouse_scroll_up:
    case Key::mouse_scroll_down: return UI_Icon::keymap_mouse_scroll;
    default: return UI_Icon::none;
  }
}

// A bare modifier key joins the modifier bits: it is drawn once, by name.
uint8_t _modifier_bit(Key key) {
  switch (key) {
    case Key::shift: return UI_CHORD_SHIFT;
    case Key::ctrl_or_cmd: return UI_CHORD_CTRL;
    case Key::alt_or_option: return UI_CHORD_ALT;
    default: return 0;
  }
}

// Appends what fits and keeps the text terminated, while `at` goes on counting the full length.
// With a capacity of 8, "Ctrl+" and then "Shift+" leave "Ctrl+Sh" in the buffer and 11 in `at`.
void _append(char* out, int64_t capacity, int64_t* at, const char* text) {
  for (const char* p = text; *p; p++) {
    if (*at + 1 < capacity) out[*at] = *p;
    (*at)++;
  }
  if (capacity > 0) out[std::min(*at, capacity - 1)] = 0;
}

// Ends capturing; the focus goes back when the slot held it.
void _end_capture(UI_Widgets* w, UI_ID cell) {
  // Each ID is cleared only if this cell holds it, so ending one slot's capture can't take the
  // capture or focus from another widget.
  if (w->input.capture_id == cell) w->input.capture_id = 0;
  if (w->input.focus_id == cell) w->input.focus_id = 0;
}

// Stores `chord` in the slot, appending empty slots up to it.
void _store(UI_Key_Binding* b, int32_t slot, uint32_t chord) {
  if (slot < 0 || slot >= UI_KEYBIND_SLOTS) return;
  int64_t count = std::clamp<int64_t>(*b->chord_count, 0, UI_KEYBIND_SLOTS);
  // Storing to slot 1 of an empty list writes 0 to slot 0 and makes the count 2. The count never
  // shrinks here: clearing a slot stores 0 in place, so the later slots keep their indexes.
  for (int64_t i = count; i < slot; i++) b->chords[i] = 0;
  b->chords[slot] = chord;
  *b->chord_count = std::max<int64_t>(count, slot + 1);
  if (b->overridden) *b->overridden = true;
}

UI_Block* _label(UI_Widgets* w, int32_t font, float size, UI_Color color, const char* text) {
  UI_Block* b = ui_text(w->ui, font, color, text, (int64_t)std::strlen(text), size, UI_Text_Options{});
  return b;
}

UI_Block* _icon(UI_Widgets* w, UI_Icon icon, float size, UI_Color color) {
  return ui_icon_glyph(w->ui, w->theme, (uint32_t)icon, color, false, size);
}

void _spacer(UI_Widgets* w, float width) {
  ui_widget_block(w->ui, 0, ui_size(UI_Size_Type::pixels, width), ui_size(UI_Size_Type::pixels, 1), 0,
                  UI_Layout_Direction::horizontal, 0);
}

}  // namespace

// Returns null for a key without a written name: the unknown key, mouse keys, which have an icon,
// and values outside the key range.
const char* ui_key_short_name(Key key) {
  for (const Key_Text& k : NAMES) {
    if (k.key == key) return k.text;
  }
  int k = (int)key;
  // Relies on the digit keys being consecutive in the enum; the distance from the first is the
  // index into the table.
  if (k >= (int)Key::d_0 && k <= (int)Key::d_9) return DIGITS[k - (int)Key::d_0];
  if (k >= (int)Key::num_0 && k <= (int)Key::num_9) return NUM_DIGITS[k - (int)Key::num_0];
  if (key == Key::unknown || _mouse_icon(key) != UI_Icon::none || k < 0 || k >= KEY_COUNT) return nullptr;
  return key_name(key);
}

// Returns the length of the whole text even if `out` was too small for it, so the result may
// exceed what the buffer holds.
int64_t ui_chord_text(uint32_t chord, const char* fallback, char* out, int64_t capacity) {
  Key key = ui_chord_key(chord);
  // For the Ctrl key with the Ctrl bit set, the bit is dropped and the text is "Ctrl", not
  // "Ctrl+Ctrl".
  uint8_t m = ui_chord_modifiers(chord) & (uint8_t)~_modifier_bit(key);
  int64_t at = 0;
  if (capacity > 0) out[0] = 0;
  if (key == Key::unknown) {
    // Only a chord with neither key nor modifiers uses the fallback. Modifiers without a key go on
    // and give "Ctrl+", which the capturing slot shows while waiting.
    if (m == 0) {
      if (fallback) _append(out, capacity, &at, fallback);
      return at;
    }
  }
  if (m & UI_CHORD_CTRL) _append(out, capacity, &at, "Ctrl+");
  if (m & UI_CHORD_ALT) _append(out, capacity, &at, "Alt+");
  if (m & UI_CHORD_SHIFT) _append(out, capacity, &at, "Shift+");
  const char* name = ui_key_short_name(key);
  if (name) _append(out, capacity, &at, name);
  return at;
}

// Draws the chord into the current parent and returns the last block added, or null if there was
// nothing to draw. `text` stands in for an empty chord.
UI_Block* ui_keybind_display(UI_Widgets* w, uint32_t chord, UI_Color color, const char* text, UI_Color text_color,
                             float size) {
  const UI_Widget_Theme& t = w->theme;
  ui_widget_half_lives(w);
  Key key = ui_chord_key(chord);
  int32_t bold = t.fonts[(int)UI_Font_Style::regular_bold];
  UI_Block* last = nullptr;
  if (key == Key::unknown && ui_chord_modifiers(chord) == 0) {
    if (text && *text) last = _label(w, bold, size, text_color, text);
    return last;
  }
  char label[64];
  // A mouse key has no name, so with Ctrl the label is "Ctrl+" and the icon follows. Without
  // modifiers the text is empty and the icon stands alone.
  if (ui_chord_text(chord, nullptr, label, sizeof(label)) > 0) last = _label(w, bold, size, color, label);
  UI_Icon icon = _mouse_icon(key);
  if (icon != UI_Icon::none) last = _icon(w, icon, 0.9f * t.font_size_default, color);
  return last;
}

// Handles the input first, then draws the slot as that input left it. A press on the cell starts
// the capture, and later frames look for a key until one is stored or a click ends it. Without an
// editable binding it just draws the `chord` it was given.
UI_Block* ui_keybind_widget(UI_Widgets* w, uint32_t chord, UI_Color color, UI_Key_Binding* b, int32_t action,
                            int32_t slot, UI_ID row_id, float size) {
  UI_Context* ui = w->ui;
  ui_widget_half_lives(w);
  UI_Widget_Input& in = w->input;
  const UI_Widget_Theme& t = w->theme;
  // All of these must hold before the binding is touched. Below, `editable` guards each use of `b`
  // and its arrays.
  bool editable = b && b->chords && b->chord_count && row_id != 0 && slot >= 0 && slot < UI_KEYBIND_SLOTS;
  UI_ID cell = ui_keybind_cell_id(action, slot, row_id);
  UI_ID clear = ui_keybind_clear_id(cell), reset = ui_keybind_reset_id(cell);
  if (editable) {
    int64_t count = std::clamp<int64_t>(*b->chord_count, 0, UI_KEYBIND_SLOTS);
    // An editable slot shows its own stored chord in place of the argument; a slot past the count
    // is empty.
    chord = slot < count ? b->chords[slot] : 0;
  }
  bool overridden = editable && b->overridden && *b->overridden;
  // The one `capture_id` is shared through the widget input, so at most one slot listens at a
  // time.
  bool capturing = editable && in.capture_id == cell;

  if (editable) {
    // The cross and the reset arrow answer whether or not the slot listens.
    if (chord != 0 && ui_pressed(ui, clear)) {
      if (slot < *b->chord_count) _store(b, slot, 0);
      _end_capture(w, cell);
      capturing = false;
    } else if (overridden && ui_pressed(ui, reset)) {
      int64_t n = std::clamp<int64_t>(b->default_count, 0, UI_KEYBIND_SLOTS);
      // Reset restores the whole binding, not just this slot, because `overridden` applies to all
      // its chords. Slots beyond the defaults are set to 0.
      for (int64_t i = 0; i < UI_KEYBIND_SLOTS; i++) b->chords[i] = i < n && b->default_chords ? b->default_chords[i] : 0;
      *b->chord_count = n;
      if (b->overridden) *b->overridden = false;
      _end_capture(w, cell);
      capturing = false;
    } else if (!capturing && ui_pressed(ui, cell)) {
      // Keys are read only in the capturing branch, so the capture begins with the next frame and
      // not with the press that started it.
      in.capture_id = cell;
      in.focus_id = cell;
    } else if (capturing) {
      uint8_t m = (in.alt ? UI_CHORD_ALT : 0) | (in.ctrl ? UI_CHORD_CTRL : 0) | (in.shift ? UI_CHORD_SHIFT : 0);
      Key captured = Key::unknown;
      // Takes the first newly pressed key in enum order. The scan starts at Esc, so Esc can be
      // bound like other keys and doesn't cancel the capture.
      for (int k = (int)Key::esc; k <= (int)Key::slash; k++) {
        if (in.keys[k] & ui_key_pressed) {
          captured = (Key)k;
          // Removes the press and repeat bits, so code that reads the keys later this frame
          // doesn't also act on the new chord.
          in.keys[k] &= (uint8_t)~(ui_key_pressed | ui_key_repeat);
          break;
        }
      }
      // Only a hold binding accepts a modifier by itself, and only on its release. While Ctrl is
      // down it may still become the start of a chord such as Ctrl+K.
      if (captured == Key::unknown && b->hold) {
        const Key order[3] = {Key::ctrl_or_cmd, Key::shift, Key::alt_or_option};
        for (Key k : order) {
          if (in.keys[(int)k] & ui_key_released) {
            captured = k;
            break;
          }
        }
      }
      // A left press on the cell, the cross or the reset arrow doesn't count as outside. One
      // anywhere else ends the capture and leaves the stored chord as it was, as does a right
      // press.
      bool outside = ui->mouse_buttons.left_pressed && !ui_mouse_over(ui, cell) && !ui_mouse_over(ui, clear) &&
                     !ui_mouse_over(ui, reset);
      if (captured != Key::unknown) {
        _store(b, slot, ui_chord(m, captured));
        _end_capture(w, cell);
      } else if (outside || ui->mouse_buttons.right_pressed) {
        _end_capture(w, cell);
      }
      capturing = in.capture_id == cell;
      // Shows the modifiers held now in place of the stored chord.
      if (capturing) chord = ui_chord(m, Key::unknown);
    }
    if (editable) {
      int64_t count = std::clamp<int64_t>(*b->chord_count, 0, UI_KEYBIND_SLOTS);
      // Read again, since the input above may have stored, cleared or reset it; the new chord
      // shows in the same frame.
      if (!capturing) chord = slot < count ? b->chords[slot] : 0;
      overridden = b->overridden && *b->overridden;
    }
  }

  UI_Block* row = ui_widget_block(ui, 0, ui_size(UI_Size_Type::children, 1), ui_size(UI_Size_Type::children, 1), 0,
                                  UI_Layout_Direction::horizontal, 0);
  row->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, row);
  bool hovered = editable && (ui_hovered(ui, cell) || ui_hovered(ui, clear) || ui_hovered(ui, reset));
  // Only an editable cell carries its ID and takes part in hit testing. A display-only chord gets
  // neither, so it can't start a capture.
  UI_Block* c = ui_widget_block(ui, editable ? cell : 0, ui_size(UI_Size_Type::children, 1),
                                ui_size(UI_Size_Type::children, 1), editable ? (uint32_t)ui_block_hittest : 0u,
                                UI_Layout_Direction::horizontal, 0);
  c->layout.align[1] = UI_Align::center;
  c->layout.margin[0] = 4;
  c->layout.margin[1] = 2;
  c->style.frame_thickness = 1;
  for (UI_Half& r : c->style.corner_roundness) r = 3.0f;
  c->style.animation_flags = ui_animate_color | ui_animate_frame_color;
  c->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[1];
  c->style.animation_alphas[ui_alpha_frame_color] = t.animation_half_lives[2];
  if (capturing) {
    c->style.colors[(int)UI_Color_Type::frame] = t.palette.color_frame_highlight;
  } else if (hovered) {
    c->style.colors[(int)UI_Color_Type::frame] = t.text_dimmed[1];
    c->style.colors[(int)UI_Color_Type::fill] = ui_color_alpha_scaled(t.text_dimmed[3], 0.5f);
    ui_request_cursor(ui, UI_Cursor::hand_point);
  }
  ui_parent_push(ui, c);
  UI_Block* last;
  if (capturing) {
    // The held modifiers, then an ellipsis until a key comes.
    char text[64];
    int64_t n = ui_chord_text(chord, nullptr, text, sizeof(text));
    // `n` can be used as an offset here because the chord has no key: the longest text is
    // "Ctrl+Alt+Shift+", 15 characters, well inside the buffer.
    std::snprintf(text + n, sizeof(text) - (size_t)n, "...");
    last = _label(w, t.fonts[(int)UI_Font_Style::regular_bold], size, color, text);
  } else {
    // An empty slot shows a faint "+", at 35 % of the color's alpha.
    last = ui_keybind_display(w, chord, color, "+", ui_color_alpha_scaled(color, 0.35f), size);
  }
  if (editable && chord != 0 && !capturing) {
    _spacer(w, 4);
    UI_Block* x = _label(w, t.fonts[(int)UI_Font_Style::regular_bold], 0.9f * size,
                         ui_hovered(ui, clear) ? t.palette.color_text_0 : t.text_dimmed[1], "\xC3\x97");
    // The text block itself becomes the clear button: with this ID and hit testing, the press
    // check near the top can find it. It is absent on an empty slot and during capture.
    x->id = clear;
    x->layout.flags |= ui_block_hittest;
    last = x;
  }
  // `overridden` was refreshed after the input, so the arrow appears in the frame that stores a
  // chord and is gone in the one that resets.
  if (overridden) {
    _spacer(w, 2);
    UI_Color rc = ui_hovered(ui, reset) ? t.palette.color_text_0 : t.text_dimmed[1];
    UI_Block* r = ui_widget_block(ui, reset, ui_size(UI_Size_Type::pixels, 1.2f * size),
                                  ui_size(UI_Size_Type::pixels, 1.2f * size), ui_block_hittest,
                                  UI_Layout_Direction::horizontal, 0);
    r->layout.align[0] = r->layout.align[1] = UI_Align::center;
    ui_parent_push(ui, r);
    // The arrow's size is the square's side in pixels, so its arc and head
    // both scale with the square.
    float dpi = r->layout.dpi_scale > 0 ? r->layout.dpi_scale : 1;
    ui_draw_reset_arrow(w, rc, 1.2f * size * dpi, 0);
    ui_parent_pop(ui);
    last = r;
  }
  ui_parent_pop(ui);
  ui_parent_pop(ui);
  return last;
}
