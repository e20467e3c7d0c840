// The text field: input processing (focus, mouse, keys, typed text, value
// drags) and drawing (box, text, selection, caret), and the bound text and
// number fields built on them.

#include "lib/ui/widgets/text_field.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "lib/text/layout_cache.h"
#include "lib/text/utf8.h"
#include "lib/ui/fonts.h"
#include "lib/ui/text.h"
#include "lib/ui/widgets/widgets_internal.h"

namespace {

using C = Text_Edit_Command;

// Nanoseconds, the unit in which caret_time_acc is kept.
constexpr int64_t BLINK_NS = 500000000;
// Size of the static rectangle array in ui_render_text_edit. One rectangle is made per line,
// counted from the first line of the range, before lines scrolled out of view are skipped.
constexpr int32_t RECTS_MAX = 16384;
// Alpha is the low byte, here 0x64 or 100 of 255. The text is drawn after the selection and lies
// over it.
constexpr UI_Color SELECTION_COLOR = 0x3A6DAA64;

// Word ends for the double click. The separators are ASCII, and the bytes of a longer UTF-8
// character are 0x80 or above, so a byte by byte walk cannot stop inside a character.
bool _separator(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '-' || ch == '.' || ch == '/' || ch == '\\' || ch == '_';
}

// True on the press and on each auto-repeat, so a held arrow or Backspace keeps acting.
bool _key(const UI_Widgets* w, Key k) { return (w->input.keys[(int)k] & (ui_key_pressed | ui_key_repeat)) != 0; }
// Clears just the press and repeat bits; the other bits of the key's state stay for whoever reads
// them.
void _consume(UI_Widgets* w, Key k) { w->input.keys[(int)k] &= (uint8_t) ~(ui_key_pressed | ui_key_repeat); }
// A press of `k` this frame, consumed so nothing else acts on it.
bool _take(UI_Widgets* w, Key k) {
  bool down = _key(w, k);
  if (down) _consume(w, k);
  return down;
}

// Index 0 is a real font, so a negative index stands for the theme's regular one.
int32_t _font(const UI_Widgets* w, const UI_Text_Edit_Args& a) {
  return a.font >= 0 ? a.font : w->theme.fonts[(int)UI_Font_Style::regular];
}

// The bound fields test this first and return without taking input or drawing when there is no
// usable font.
bool _has_font(const UI_Widgets* w, const UI_Text_Edit_Args& a) {
  int32_t f = _font(w, a);
  return w->ui->fonts && f >= 0 && f < w->ui->fonts->count;
}

float _font_size(const UI_Widgets* w, const UI_Text_Edit_Args& a) {
  return a.font_size > 0 ? a.font_size : w->theme.font_size_default;
}

// The clipboard as the editing model calls it: the application's procedures,
// with a paste cut at a character to the room the field has.
bool _set_clipboard(void* user, const char* text, int64_t length) {
  // `user` is the field's context, set in _first_use. The application's procedures are copied into
  // it each frame; with none set the answer is false.
  auto* c = (UI_Text_Edit_Context*)user;
  return c->set_clipboard && c->set_clipboard(c->clipboard_user_data, text, length);
}

bool _get_clipboard(void* user, std::string* text) {
  auto* c = (UI_Text_Edit_Context*)user;
  if (!c->get_clipboard || !c->get_clipboard(c->clipboard_user_data, text)) return false;
  // A negative room means no limit. The room is set just before the keys are handled and put back
  // to -1 after them.
  if (c->paste_room >= 0 && (int64_t)text->size() > c->paste_room) {
    text->resize((size_t)utf8_cut_length((const uint8_t*)text->data(), (int64_t)text->size(), c->paste_room));
  }
  return true;
}

// The state keeps a pointer to the context as its clipboard user data, so a context must stay at
// one address after its first use. Setting an empty text here gives the builder its buffer before
// other code reads it.
void _first_use(UI_Text_Edit_Context* c) {
  if (c->initialized) return;
  c->sb = Text_Edit_Builder{nullptr, 0, 0, true};
  text_edit_builder_set(&c->sb, "", 0);
  c->state.undo_timeout = TEXT_EDIT_UNDO_TIMEOUT_DEFAULT;
  c->state.set_clipboard = _set_clipboard;
  c->state.get_clipboard = _get_clipboard;
  c->state.clipboard_user_data = c;
  c->initialized = true;
}

int64_t _length(const UI_Text_Edit_Context* c) { return c->sb.data ? c->sb.length : 0; }

// selection[0] is the caret, the end that moves, and selection[1] the anchor. Equal values mean
// nothing is selected; (length, 0) selects everything with the caret at the end.
void _select(UI_Text_Edit_Context* c, int64_t caret, int64_t anchor) {
  c->state.selection[0] = caret;
  c->state.selection[1] = anchor;
}

// Needs the tab index that ui_process_text_edit gave the field this frame. Recording it makes Tab
// go on from a field that was clicked. The blink time restarts so that the caret shows at once.
void _take_focus(UI_Widgets* w, UI_Text_Edit_Context* c, const UI_Text_Edit_Args& a) {
  w->input.focus_id = a.id;
  if (a.tab_navigation) {
    a.tab_navigation->current_tab_index = c->tab_index;
    a.tab_navigation->is_in_tab_navigation_mode = true;
  }
  c->caret_time_acc = 0;
}

void _end_editing(UI_Widgets* w, const UI_Text_Edit_Args& a) {
  // Cleared only while it still names this field; a widget that has taken the focus meanwhile
  // keeps it.
  if (w->input.focus_id == a.id) w->input.focus_id = 0;
}

// Enter and Escape let the field go: Tab navigation would otherwise hand it
// back the next frame, holding the keys with no focus recorded.
void _let_go(UI_Widgets* w, const UI_Text_Edit_Args& a) {
  _end_editing(w, a);
  if (a.tab_navigation) a.tab_navigation->is_in_tab_navigation_mode = false;
}

// Where the pointer is in the coordinates of last frame's text layout.
void _mouse_in_text(UI_Widgets* w, const UI_Text_Edit_Args& a, float out[2]) {
  float p[2], s[2];
  // The content block carries the scroll offset, so measuring from its position leaves no scroll
  // to subtract here.
  ui_block_logical_rect(w->ui, ui_text_edit_content_id(a.id), p, s);
  for (int i = 0; i < 2; i++) out[i] = ui_mouse_logical(w->ui, i) - p[i];
}

// The byte offset in the text nearest the pointer. It reads c->layout, so the layout has to be
// synced first; with no layout the answer is 0.
int64_t _hit(UI_Widgets* w, UI_Text_Edit_Context* c, const UI_Text_Edit_Args& a) {
  float m[2];
  _mouse_in_text(w, a, m);
  return ui_layout_hit_test(c->layout, c->sb.data, _length(c), m[0], m[1]);
}

// Control characters and DEL are refused, so a line break comes from the Enter command and not
// from typed text. Just the characters are checked, not their order: "1-2" can be typed into an
// integer field, fails to parse on commit, and the kept value is shown again.
bool _rune_allowed(UI_Text_Field_Kind kind, uint32_t r) {
  if (r < 32 || r == 127) return false;
  if (kind == UI_Text_Field_Kind::integer) return (r >= '0' && r <= '9') || r == '-';
  if (kind == UI_Text_Field_Kind::real) return (r >= '0' && r <= '9') || r == '-' || r == '.';
  return true;
}

// The line of the layout that holds byte `offset`.
int32_t _line_of(const Layout* l, int64_t offset) {
  // Returns -1 without a layout or lines. The search relies on lines being sorted by
  // cluster_begin; an offset equal to a line's beginning belongs to that line, not to the one
  // before.
  if (!l || l->line_count <= 0) return -1;
  int32_t lo = 0, hi = l->line_count - 1;
  while (lo < hi) {
    // Rounds up so that `lo = mid` makes progress: with lo 0 and hi 1, rounding down would give 0
    // again and loop forever.
    int32_t mid = (lo + hi + 1) / 2;
    if (l->lines[mid].cluster_begin <= offset) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// A line's byte range without its hard break.
void _line_range(const Layout* l, int32_t line, const char* text, int64_t length, int64_t* begin, int64_t* end) {
  // The layout is made before the frame's keys are handled, so the text may have become shorter
  // since. The clamps keep the range inside `length`, with end not before begin.
  const Layout_Line& ln = l->lines[line];
  *begin = std::clamp<int64_t>(ln.cluster_begin, 0, length);
  *end = std::clamp<int64_t>(ln.cluster_end, *begin, length);
  // Leaving out the break puts End, or a click to the right of the line, before the newline
  // instead of at the start of the next line.
  if (*end > *begin && text && text[*end - 1] == '\n') (*end)--;
}

// Spaces on either side are accepted; any other leftover character fails the parse. On failure
// `*out` is untouched.
bool _parse_int(const char* text, int64_t* out) {
  while (*text == ' ') text++;
  if (!*text) return false;
  // strtoll sets errno when it fails but does not clear it on success, so an old error would be
  // taken for this call's.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  while (end && *end == ' ') end++;
  // A number too large for 64 bits sets errno and falls through to the double path:
  // "99999999999999999999" is read there as 1e20 and becomes INT64_MAX. A lone "-" fails on both
  // paths.
  if (end && *end == 0 && errno == 0) {
    *out = v;
    return true;
  }
  // A drag read-out such as "12.00" is a whole number too.
  errno = 0;
  // For "12.75" strtoll stops at the point, strtod reads 12.75, and trunc gives 12.
  double d = std::strtod(text, &end);
  while (end && *end == ' ') end++;
  if (!end || *end != 0 || !std::isfinite(d)) return false;
  // The constant is 2^63, one more than INT64_MAX. Casting a double of that size or more to
  // int64_t is undefined, so the ends are handled before the cast.
  if (d >= 9.2233720368547758e18) {
    *out = INT64_MAX;
  } else if (d <= -9.2233720368547758e18) {
    *out = INT64_MIN;
  } else {
    *out = (int64_t)std::trunc(d);
  }
  return true;
}

bool _parse_float(const char* text, double* out) {
  while (*text == ' ') text++;
  if (!*text) return false;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  while (end && *end == ' ') end++;
  // strtod also reads "inf" and "nan", and turns an overflow such as "1e999" into infinity;
  // isfinite refuses all of these.
  if (!end || *end != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A double as a 64-bit integer, saturated at the type's ends.
int64_t _saturate(double v) {
  // Only NaN differs from itself; it has no integer value and becomes 0.
  if (!(v == v)) return 0;
  if (v >= 9.2233720368547758e18) return INT64_MAX;
  if (v <= -9.2233720368547758e18) return INT64_MIN;
  // The cast drops the fraction towards zero, so a caller that needs another rounding does it
  // first, as _number_field does with its limits.
  return (int64_t)v;
}

void _set_text(UI_Text_Edit_Context* c, const char* text) {
  text_edit_builder_set(&c->sb, text, (int64_t)std::strlen(text));
  _select(c, _length(c), _length(c));
}

// One frame of a value drag on an unfocused number box.
void _value_drag(UI_Widgets* w, UI_Text_Edit_Context* c, const UI_Text_Edit_Args& a, UI_Text_Edit_Result* r) {
  UI_Context* ui = w->ui;
  UI_Widget_Input& in = w->input;
  bool vertical = (a.flags & ui_field_vertical) != 0;
  float mouse[2] = {ui_mouse_logical(ui, 0), ui_mouse_logical(ui, 1)};
  // Text typed before the button came up (a slow frame took the click and
  // the first keys together) makes the press a click into the field: it
  // takes the keyboard now, so those keys are typed into it.
  bool typed = !c->drag_active && in.rune_count > 0;
  // Button up, or text typed before a drag began, ends the gesture. If the pointer had moved far
  // enough it was a drag and the field stays unfocused; otherwise it was a click, which takes the
  // focus and selects the whole number for overtyping.
  if (!ui->mouse_buttons.left_down || typed) {
    if (c->drag_active) {
      // Stays set until the next call of ui_process_text_edit, which clears it in its set-up.
      c->drag_release_checkpoint = true;
    } else {
      _take_focus(w, c, a);
      _select(c, _length(c), 0);
    }
    c->drag_adjusting = false;
    c->drag_active = false;
    return;
  }
  int axis = vertical ? 1 : 0;
  // The distance is measured from the press, not from the last frame, so slow movement adds up
  // until it passes 3 logical pixels. Below that the gesture can still end as a click.
  if (!c->drag_active && std::fabs(mouse[axis] - c->drag_origin[axis]) > 3) {
    c->drag_active = true;
    c->drag_accum = 0;
  }
  c->drag_last[0] = mouse[0];
  c->drag_last[1] = mouse[1];
  if (!c->drag_active) return;
  // Asked for once the drag is active, so a plain click neither hides the pointer nor captures it.
  if (in.relative_mouse_allowed) in.relative_mouse_requested = true;
  ui_request_cursor(ui, UI_Cursor::hidden);
  // Up counts as more on a vertical drag.
  double delta = vertical ? -in.mouse_delta[1] : in.mouse_delta[0];
  // A frame without movement returns before the text is written, and so reports no commit.
  if (delta == 0 || !std::isfinite(delta)) return;
  // With a drag speed of 1, 10 pixels count as 1, as 10 with Shift, or as 0.2 with Ctrl. Ctrl
  // decides the factor when both are held, while the snapping below still follows Shift.
  double factor = in.ctrl ? 0.02 : (in.shift ? 1 : 0.1);
  c->drag_accum += (double)a.drag_speed * delta * factor;
  bool integer = a.kind == UI_Text_Field_Kind::integer;
  double value = 0;
  if (integer) {
    int64_t i = 0;
    // The text itself holds the value between frames of the drag. A text that does not parse
    // counts as 0.
    if (_parse_int(c->sb.data, &i)) value = (double)i;
  } else {
    _parse_float(c->sb.data, &value);
  }
  double next;
  if (in.shift) {
    // Snaps to multiples of the drag speed and carries the rest. With step 5, value 12 and 4
    // accumulated, 16 / 5 rounds to 3, so the value becomes 15 and 1 stays accumulated for the
    // next frame.
    double step = a.drag_speed > 0 ? a.drag_speed : 1;
    next = step * std::round((value + c->drag_accum) / step);
    c->drag_accum = value + c->drag_accum - next;
  } else if (integer) {
    // Whole units move the value and the fraction waits. At speed 1, 7 pixels accumulate 0.7 and
    // change nothing; 7 more make 1.4, which adds 1 and keeps 0.4. Without the carry a slow drag
    // would not move an integer at all.
    double whole = std::trunc(c->drag_accum);
    next = value + whole;
    c->drag_accum -= whole;
  } else {
    next = value + c->drag_accum;
    c->drag_accum = 0;
  }
  // std::clamp needs min <= max, so limits in the wrong order are ignored. Movement past a limit
  // is not stored in drag_accum, so dragging back takes effect without first undoing the
  // overshoot.
  if (!(a.flags & ui_field_unclamped) && a.min <= a.max) next = std::clamp(next, a.min, a.max);
  char text[64];
  if (integer) {
    if (a.drag_format) {
      // A format for an integer drag must take a double. "%.2f" shows 12 as "12.00", which
      // _parse_int reads back through its strtod path.
      std::snprintf(text, sizeof(text), a.drag_format, (double)_saturate(next));
    } else {
      std::snprintf(text, sizeof(text), "%lld", (long long)_saturate(next));
    }
  } else {
    std::snprintf(text, sizeof(text), a.drag_format ? a.drag_format : "%.3f", next);
  }
  _set_text(c, text);
  r->drag_replaced = true;
  // Committed on each frame that moves, so a bound value follows the drag. drag_replaced tells
  // _number_field to leave the text just written as it is.
  r->committed = true;
}

// Supplies the line bounds and the up and down targets for the caret.
void _line_context(UI_Text_Edit_Context* c, bool multi_line) {
  Text_Edit_State& s = c->state;
  int64_t length = _length(c);
  const Layout* l = c->layout;
  int32_t line = multi_line ? _line_of(l, s.selection[0]) : -1;
  // A single-line field, or one with no layout, is treated as one line: up leads to the start of
  // the text and down to its end.
  if (line < 0) {
    s.line_start = 0;
    s.line_end = length;
    s.up_index = 0;
    s.down_index = length;
    return;
  }
  _line_range(l, line, c->sb.data, length, &s.line_start, &s.line_end);
  // Measured again unless the last caret key moved by line. While Up and Down repeat, the x stays,
  // so the caret returns to its column after passing through a shorter line.
  if (!c->vertical_motion) c->desired_caret_x = ui_layout_caret_x(l, s.selection[0], 0).x;
  auto at_line = [&](int32_t n) {
    const Layout_Line& ln = l->lines[n];
    // Half the height of the line, so that the hit test picks this line and no neighbour. The
    // descent is negative: baseline 20, ascent 15 and descent -5 give a top of 5, a height of 20
    // and y = 15.
    float y = ln.baseline_y - ln.ascent + (ln.ascent - ln.descent) * 0.5f;
    return ui_layout_hit_test(l, c->sb.data, length, c->desired_caret_x, y);
  };
  s.up_index = line > 0 ? at_line(line - 1) : 0;
  s.down_index = line + 1 < l->line_count ? at_line(line + 1) : length;
}

// The form of a caret command that moves the caret and leaves the anchor, used while Shift is
// held. A command without such a form comes back unchanged.
Text_Edit_Command _selecting(Text_Edit_Command command) {
  switch (command) {
    case C::left: return C::select_left;
    case C::right: return C::select_right;
    case C::up: return C::select_up;
    case C::down: return C::select_down;
    case C::word_left: return C::select_word_left;
    case C::word_right: return C::select_word_right;
    case C::start: return C::select_start;
    case C::end: return C::select_end;
    case C::line_start: return C::select_line_start;
    case C::line_end: return C::select_line_end;
    default: return command;
  }
}

void _edit_keys(UI_Widgets* w, UI_Text_Edit_Context* c, const UI_Text_Edit_Args& a, UI_Text_Edit_Result* r) {
  UI_Widget_Input& in = w->input;
  Text_Edit_State& s = c->state;
  bool multi = (a.flags & ui_field_multi_line) != 0;
  // Runs before the commands, since the line, up and down moves depend on the bounds and targets
  // it puts in the state.
  _line_context(c, multi);

  // Typed text, filtered by kind and cut to the room left.
  char bytes[UI_RUNES_MAX * 4];
  // `bytes` allows four bytes per character, the longest UTF-8 form, and the loop stops at
  // UI_RUNES_MAX, so neither array can overrun. Each size is kept so that characters are inserted
  // whole.
  int32_t sizes[UI_RUNES_MAX];
  int32_t count = 0, total = 0;
  for (int32_t i = 0; i < std::min(in.rune_count, UI_RUNES_MAX); i++) {
    if (!_rune_allowed(a.kind, in.runes[i])) continue;
    sizes[count] = utf8_encode(in.runes[i], bytes + total);
    total += sizes[count++];
  }
  // A selection is replaced only when some character passed the filter; a letter typed into a
  // number field leaves the selected digits alone. It is deleted before the inserts, so its bytes
  // count as free room under max_length.
  if (count > 0) {
    int64_t lo = std::min(s.selection[0], s.selection[1]), hi = std::max(s.selection[0], s.selection[1]);
    if (hi > lo) text_edit_perform_command(&s, C::backspace);
    int64_t at = std::min(s.selection[0], s.selection[1]);
    for (int32_t i = 0, off = 0; i < count; off += sizes[i++]) {
      // Stops instead of skipping, so a shorter character cannot slip in after one that did not
      // fit. With a maximum of 4 and 3 bytes present, a two-byte character would make 5; it is
      // dropped, and so is an "a" typed after it.
      if (a.max_length > 0 && _length(c) + sizes[i] > a.max_length) break;
      int64_t n = text_edit_insert(&s, at, bytes + off, sizes[i]);
      if (n < sizes[i]) break;
      at += n;
    }
    _select(c, at, at);
  }

  // Taken whole, so the panel around the field does not act on it too.
  bool enter = ui_enter_went_down(w);
  if (enter) ui_enter_consume(w);
  if (enter) {
    // Enter commits a single-line field. In a multi-line one it inserts a break, and Ctrl+Enter
    // commits.
    if (!multi || in.ctrl) {
      _let_go(w, a);
      r->committed = true;
    } else {
      text_edit_perform_command(&s, C::new_line);
    }
  }
  if (_take(w, Key::esc)) {
    _let_go(w, a);
    // The text is not restored here; the bound fields put their value back when they see
    // `cancelled`.
    r->cancelled = true;
  }
  if (in.ctrl) {
    if (_take(w, Key::C)) text_edit_perform_command(&s, C::copy);
    if (_take(w, Key::V)) text_edit_perform_command(&s, C::paste);
    if (_take(w, Key::X)) text_edit_perform_command(&s, C::cut);
    if (_take(w, Key::Z)) text_edit_perform_command(&s, in.shift ? C::redo : C::undo);
    if (_take(w, Key::A)) text_edit_perform_command(&s, C::select_all);
  }
  if (_take(w, Key::backspace)) text_edit_perform_command(&s, in.ctrl ? C::delete_word_left : C::backspace);
  if (_take(w, Key::del)) text_edit_perform_command(&s, in.ctrl ? C::delete_word_right : C::del);

  // Caret moves; a text shown mirrored swaps the keys of that axis.
  Key left = a.mirrored[0] ? Key::right : Key::left, right = a.mirrored[0] ? Key::left : Key::right;
  Key up = a.mirrored[1] ? Key::down : Key::up, down = a.mirrored[1] ? Key::up : Key::down;
  auto move = [&](Text_Edit_Command command, bool vertical) {
    text_edit_perform_command(&s, in.shift ? _selecting(command) : command);
    // False after a horizontal move, which makes _line_context measure the wanted x again on the
    // next frame.
    c->vertical_motion = vertical;
  };
  if (_take(w, left)) move(in.ctrl ? C::word_left : C::left, false);
  if (_take(w, right)) move(in.ctrl ? C::word_right : C::right, false);
  if (_take(w, Key::home)) move(in.ctrl ? C::start : C::line_start, false);
  if (_take(w, Key::end)) move(in.ctrl ? C::end : C::line_end, false);
  // With Ctrl, or in a single-line field, Up and Down go to the start and end of the text and do
  // not count as moves by line.
  bool line_moves = multi && !in.ctrl;
  if (_take(w, up)) move(line_moves ? C::up : C::start, line_moves);
  if (_take(w, down)) move(line_moves ? C::down : C::end, line_moves);
  // Space types; its press must not reach the play/pause binding.
  _consume(w, Key::space);
}

const char* _display(const UI_Text_Edit_Context* c) {
  // While a composition is shown, its merged copy stands in for the text. The pointer goes into
  // the context, so it has to be fetched again after the text is set.
  return c->composition_display.empty() ? (c->sb.data ? c->sb.data : "") : c->composition_display.c_str();
}

}  // namespace

const char* ui_text_edit_text_of(const UI_Text_Edit_Context* c) { return c->sb.data ? c->sb.data : ""; }

// Works before the first frame, since it initializes the context itself. The selection is clamped,
// not moved: setting the same text each frame leaves the caret where it was, and a null text
// empties the field.
void ui_text_edit_set_text(UI_Text_Edit_Context* c, const char* text, int64_t length) {
  _first_use(c);
  text_edit_builder_set(&c->sb, text ? text : "", text ? length : 0);
  int64_t n = _length(c);
  _select(c, std::min(c->state.selection[0], n), std::min(c->state.selection[1], n));
}

bool ui_text_edit_layout_sync(UI_Widgets* w, UI_Text_Edit_Context* c, int32_t font, const Layout_Params& params,
                              const char* text, int64_t length) {
  UI_Context* ui = w->ui;
  // c->layout is borrowed, from the cache or from own_layout, and is looked up again on each call.
  // After a false return it is null, which the other layout functions accept.
  c->layout = nullptr;
  if (!ui->fonts || !ui->text_state) return false;
  const Font* chain[TEXT_CHAIN_MAX];
  int32_t n = ui_font_chain_into(ui->fonts, font, chain, TEXT_CHAIN_MAX);
  if (n == 0) return false;
  // Keyed only for a field that has once laid out on its own: a field the
  // cache serves pays no second hash of its text.
  if (c->own_valid && std::string_view(c->own_text) == std::string_view(text, (size_t)length) &&
      text_layout_key_same(text_layout_key(chain, n, (const uint8_t*)text, length, &params), c->own_key)) {
    c->layout = c->own_layout;
    return true;
  }
  // The shared cache is tried first; when there is none, or it returns null, the field lays out
  // the text itself into own_layout.
  if (ui->layout_cache) {
    c->layout = text_layout_cached(ui->layout_cache, ui->text_state, chain, n, (const uint8_t*)text, length, &params,
                                   nullptr);
  }
  if (!c->layout) {
    if (!c->own_layout) c->own_layout = layout_create();
    if (!c->own_layout) return false;
    layout_text(ui->text_state, c->own_layout, chain, n, (const uint8_t*)text, length, &params);
    c->own_valid = true;
    c->own_key = text_layout_key(chain, n, (const uint8_t*)text, length, &params);
    // Copied because the caller's text may change or go away before the next call compares against
    // it.
    c->own_text.assign(text, (size_t)length);
    c->own_layouts_made++;
    c->layout = c->own_layout;
  }
  return true;
}

// Adds up the advances of the glyphs before `offset` on its line. With origin 0, advances 8, 7, 9
// and clusters 0, 1, 2, offset 2 gives x = 15. Without lines the result is the origin with the
// height passed in.
UI_Caret_Position ui_layout_caret_x(const Layout* l, int64_t offset, float empty_line_height) {
  UI_Caret_Position p = {0, 0, empty_line_height};
  int32_t line = _line_of(l, offset);
  if (line < 0) return p;
  const Layout_Line& ln = l->lines[line];
  p.line_top = ln.baseline_y - ln.ascent;
  p.line_height = ln.ascent - ln.descent;
  float x = ln.origin_x;
  for (int32_t g = ln.glyph_begin; g < ln.glyph_end; g++) {
    if (l->glyphs[g].glyph.cluster >= offset) break;
    x += l->glyphs[g].advance;
  }
  p.x = x;
  return p;
}

int64_t ui_layout_hit_test(const Layout* l, const char* text, int64_t length, float x, float y) {
  // A y above the first line picks the first one, and a y below the last picks the last.
  if (!l || l->line_count <= 0) return 0;
  int32_t line = 0;
  while (line + 1 < l->line_count && y >= l->lines[line + 1].baseline_y - l->lines[line + 1].ascent) line++;
  const Layout_Line& ln = l->lines[line];
  int64_t begin, end;
  _line_range(l, line, text, length, &begin, &end);
  float at = ln.origin_x;
  for (int32_t g = ln.glyph_begin; g < ln.glyph_end; g++) {
    float advance = l->glyphs[g].advance;
    // The middle of a glyph decides the side. For one 10 wide that starts at 20, x = 24 gives its
    // own byte and x = 25 goes on to the next glyph. Past the last glyph the answer is the line's
    // end, before a hard break.
    if (x < at + advance * 0.5f) return std::clamp<int64_t>(l->glyphs[g].glyph.cluster, begin, end);
    at += advance;
  }
  return end;
}

int32_t ui_layout_selection_rects(const Layout* l, int64_t lo, int64_t hi, float (*out)[4], int32_t max) {
  if (!l || hi <= lo) return 0;
  int32_t n = 0;
  for (int32_t i = std::max(_line_of(l, lo), 0); i < l->line_count && n < max; i++) {
    const Layout_Line& ln = l->lines[i];
    if (ln.cluster_begin >= hi) break;
    int64_t a = std::max<int64_t>(lo, ln.cluster_begin), b = std::min<int64_t>(hi, ln.cluster_end);
    float x0 = ui_layout_caret_x(l, a, 0).x, x1 = x0;
    // The end of a line is also the beginning of the next, and ui_layout_caret_x would place it
    // there, so a selection that reaches it takes the full width of the glyphs instead.
    if (b >= ln.cluster_end) {
      x1 = ln.origin_x;
      for (int32_t g = ln.glyph_begin; g < ln.glyph_end; g++) x1 += l->glyphs[g].advance;
    } else {
      x1 = ui_layout_caret_x(l, b, 0).x;
    }
    out[n][0] = std::min(x0, x1);
    out[n][1] = ln.baseline_y - ln.ascent;
    out[n][2] = std::fabs(x1 - x0);
    out[n][3] = ln.ascent - ln.descent;
    n++;
  }
  return n;
}

// Releases both undo lists, the text and the field's own layout, then leaves a fresh context. A
// layout borrowed from the cache is not freed here.
void ui_text_edit_context_destroy(UI_Text_Edit_Context* c) {
  text_edit_undo_clear(&c->state, &c->state.undo);
  text_edit_undo_clear(&c->state, &c->state.redo);
  text_edit_builder_free(&c->sb);
  if (c->own_layout) layout_destroy(c->own_layout);
  *c = UI_Text_Edit_Context{};
}

// Keeps the context in widget memory under `id`. The memory is raw, so the first procedure
// constructs the object in place, and the second frees what the context owns before running the
// destructor.
UI_Text_Edit_Context* ui_text_edit_context_stored(UI_Widgets* w, UI_ID id) {
  return (UI_Text_Edit_Context*)ui_memory_object(
      w, id, sizeof(UI_Text_Edit_Context), [](void* p) { new (p) UI_Text_Edit_Context{}; },
      [](void* p) {
        auto* c = (UI_Text_Edit_Context*)p;
        ui_text_edit_context_destroy(c);
        c->~UI_Text_Edit_Context();
      });
}

UI_Text_Edit_Result ui_process_text_edit(UI_Widgets* w, UI_Text_Edit_Context* c, const UI_Text_Edit_Args& a) {
  UI_Context* ui = w->ui;
  UI_Widget_Input& in = w->input;
  UI_Text_Edit_Result r = {};
  _first_use(c);
  Text_Edit_State& s = c->state;

  // 1. Per-frame set-up.
  s.builder = &c->sb;
  int64_t length = _length(c);
  // The text may have been replaced since the last frame, so both ends are brought back inside it
  // before anything uses them as offsets.
  _select(c, std::clamp<int64_t>(s.selection[0], 0, length), std::clamp<int64_t>(s.selection[1], 0, length));
  s.current_time = in.clock_ns;
  if (s.undo_timeout <= 0) s.undo_timeout = TEXT_EDIT_UNDO_TIMEOUT_DEFAULT;
  c->set_clipboard = in.set_clipboard;
  c->get_clipboard = in.get_clipboard;
  c->clipboard_user_data = in.clipboard_user_data;
  bool multi = (a.flags & ui_field_multi_line) != 0;
  c->layout_params = a.layout_params;
  if (!(c->layout_params.pixel_size > 0)) c->layout_params.pixel_size = _font_size(w, a);
  if (!(c->layout_params.line_spacing > 0)) c->layout_params.line_spacing = 1;
  // A single line gets no box width; text that does not fit the field is reached through scroll_x.
  if (!multi) {
    c->layout_params.box_mode = text_box_width_only;
    c->layout_params.box_width = 0;
    c->layout_params.align = text_align_start;
  } else if (!(c->layout_params.box_width > 0)) {
    float p[2], sz[2];
    ui_block_logical_rect(ui, a.id, p, sz);
    // The field's width less a 6 pixel margin on either side.
    c->layout_params.box_width = std::max(sz[0] - 12, 0.0f);
  }
  c->drag_release_checkpoint = false;

  int64_t selection_before[2] = {s.selection[0], s.selection[1]};

  // 2. Hover, press and tab focus.
  bool disabled = (a.flags & ui_field_disabled) != 0;
  bool hovered = false, pressed = false, tab_focused = false;
  c->tab_index = -1;
  if (!disabled) {
    hovered = ui_hovered(ui, a.id);
    pressed = ui_pressed(ui, a.id);
    if (a.tab_navigation) {
      UI_Tab_Navigation_Context* tab = a.tab_navigation;
      // Numbers are given out in the order the fields are processed in the frame. A disabled field
      // takes none, so Tab passes over it.
      c->tab_index = tab->running_tab_index++;
      tab->largest_tab_index = std::max(tab->largest_tab_index, c->tab_index);
      tab_focused = tab->is_in_tab_navigation_mode && tab->current_tab_index == c->tab_index;
    }
  }
  bool focused = !disabled && (tab_focused || in.focus_id == a.id);
  if (hovered) ui_request_cursor(ui, UI_Cursor::ibeam);

  // The text before this frame's input, to tell edits; kept only when this
  // frame can edit, so an idle field copies nothing.
  std::string before;
  bool watching = focused || pressed || c->drag_adjusting || (a.flags & ui_field_focus_now);
  if (watching) before.assign(c->sb.data, (size_t)length);

  // 3, 4. The composition shown at the caret, and the layout.
  bool composing = focused && in.composition_active;
  c->composition_display.clear();
  if (composing) {
    // The composition is put into a copy for display, not into the field's text. With "abcd", the
    // caret at 2 and "xy" being composed, the copy is "abxycd" and the underlined range is 2 to 4.
    int64_t caret = s.selection[0];
    int32_t n = std::clamp(in.composition_length, 0, UI_COMPOSITION_MAX);
    c->composition_display.assign(c->sb.data, (size_t)caret);
    c->composition_display.append(in.composition, (size_t)n);
    c->composition_display.append(c->sb.data + caret, (size_t)(length - caret));
    r.composition_lo = caret;
    r.composition_hi = caret + n;
  }
  const char* shown = _display(c);
  ui_text_edit_layout_sync(w, c, _font(w, a), c->layout_params, shown, (int64_t)std::strlen(shown));

  if (!disabled) {
    // 5. Focus on request.
    if ((a.flags & ui_field_focus_now) && !focused) {
      _take_focus(w, c, a);
      _select(c, length, 0);
      focused = true;
    }

    // 6. A press on the field.
    bool number_box = a.style == ui_field_style_number_box && a.kind != UI_Text_Field_Kind::text;
    // With ui_field_double_click_focus set, a single press on an unfocused field does nothing.
    if (pressed && (focused || !(a.flags & ui_field_double_click_focus) || in.double_click)) {
      if (in.double_click && !number_box) {
        _take_focus(w, c, a);
        focused = true;
        // Grows from the hit in both directions up to a separator. In "foo-bar" a hit at 5 gives
        // lo 4 and hi 7, with the caret at the end of the word.
        int64_t p = _hit(w, c, a), lo = p, hi = p;
        while (lo > 0 && !_separator(c->sb.data[lo - 1])) lo--;
        while (hi < length && !_separator(c->sb.data[hi])) hi++;
        _select(c, hi, lo);
      } else if (!focused && number_box) {
        // The press alone does not focus a number box; _value_drag finds out whether it becomes a
        // click or a drag.
        c->drag_adjusting = true;
        c->drag_active = false;
        c->drag_origin[0] = c->drag_last[0] = ui_mouse_logical(ui, 0);
        c->drag_origin[1] = c->drag_last[1] = ui_mouse_logical(ui, 1);
      } else if (!focused) {
        _take_focus(w, c, a);
        focused = true;
        // The first click selects the whole text; once focused, a click places the caret and
        // starts a selection.
        _select(c, length, 0);
      } else {
        int64_t p = _hit(w, c, a);
        _select(c, p, p);
        c->dragging = true;
        c->caret_time_acc = 0;
      }
    }
    if (tab_focused && _key(w, Key::tab)) _select(c, length, 0);

    // 7. Selecting by dragging.
    if (c->dragging) {
      if (ui->mouse_buttons.left_down && focused) {
        // The caret follows the pointer while the anchor stays at the press.
        s.selection[0] = _hit(w, c, a);
      } else {
        c->dragging = false;
      }
    }

    // 8. Value drags of number boxes.
    if (c->drag_adjusting) {
      _value_drag(w, c, a, &r);
      // _value_drag may have turned the press into focus. Reading it again lets keys of this same
      // frame reach the field in step 10.
      focused = in.focus_id == a.id || tab_focused;
    }
  }

  // 9. Losing focus: a press elsewhere or Tab ends editing; focus taken by
  // another widget ends it too, and a pending change is still committed.
  if (c->was_focused) {
    bool leave = false;
    if (focused && !(a.flags & ui_field_keep_focus)) {
      leave = (ui->mouse_buttons.left_pressed && !pressed && !ui_mouse_over(ui, a.id)) ||
              (_key(w, Key::tab) && !tab_focused);
    }
    if (leave) {
      _end_editing(w, a);
      focused = false;
    }
    // Reported once: step 13 of this frame clears the flag when the field is unfocused.
    if (!focused && c->modified_while_focused) r.committed = true;
  }

  // 10. Keys and typed text.
  if (focused && !composing && !disabled) {
    int64_t selected = std::abs(s.selection[0] - s.selection[1]);
    // The selection is going to be replaced, so its bytes count as room: a maximum of 10, a length
    // of 8 and 3 selected leave 5. Text typed earlier in the same frame is not counted; step 11
    // cuts what still goes over.
    c->paste_room = a.max_length > 0 ? std::max<int64_t>(a.max_length - length + selected, 0) : -1;
    in.text_keys_taken = true;
    _edit_keys(w, c, a, &r);
    // tab_focused was worked out before Enter or Escape let the field go, so it must not keep the
    // focus after either of them.
    focused = in.focus_id == a.id || (tab_focused && !r.committed && !r.cancelled);
    if (r.cancelled || (r.committed && !multi)) focused = false;
  }

  // 11. The maximum length, cut at a character.
  length = _length(c);
  // Also cuts text that came from outside the keys. A maximum of 4 on "abc" followed by a two-byte
  // character leaves "abc", as the cut does not split the character.
  if (a.max_length > 0 && length > a.max_length) {
    int64_t n = utf8_cut_length((const uint8_t*)c->sb.data, length, a.max_length);
    text_edit_builder_set(&c->sb, c->sb.data, n);
    _select(c, n, n);
    length = n;
  }
  c->paste_room = -1;

  if (watching) {
    // Lengths are compared first, so memcmp runs on two buffers of the same size.
    r.modified = (int64_t)before.size() != length ||
                 (length > 0 && std::memcmp(before.data(), c->sb.data, (size_t)length) != 0);
  }
  if (r.modified || s.selection[0] != selection_before[0] || s.selection[1] != selection_before[1] ||
      focused != c->was_focused) {
    c->caret_time_acc = 0;
  }

  // 12. Where the input method's window goes.
  // Blocks are placed in device pixels; the system takes window
  // coordinates, device pixels over the window's backing factor.
  if (focused) {
    UI_Block* content = ui_block_by_id(ui, ui_text_edit_content_id(a.id));
    UI_Caret_Position cp = ui_layout_caret_x(c->layout, s.selection[0], c->layout_params.pixel_size);
    UI_Window* win = ui_window_current(ui);
    float dpi = content && content->layout.dpi_scale > 0 ? content->layout.dpi_scale : 1;
    float backing = win && win->backing_factor > 0 ? win->backing_factor : 1;
    float origin[2] = {content ? content->final_position[0] : 0, content ? content->final_position[1] : 0};
    in.text_input.active = true;
    in.text_input.window = win ? win->id : 0;
    // The text position is logical, so it is scaled by dpi before the block's device position is
    // added. An origin of 200, a caret at 30, and dpi and backing both 2 give (200 + 60) / 2 =
    // 130.
    in.text_input.rect[0] = (origin[0] + cp.x * dpi) / backing;
    in.text_input.rect[1] = (origin[1] + cp.line_top * dpi) / backing;
    in.text_input.rect[2] = std::max(dpi / backing, 1.0f);
    in.text_input.rect[3] = std::max(cp.line_height * dpi / backing, 1.0f);
  }

  // 13. Focus bookkeeping.
  if (r.modified && focused) c->modified_while_focused = true;
  if (!focused) c->modified_while_focused = false;
  // Written last, because step 9 and the caret's restart compare it with the frame before.
  c->was_focused = focused;

  // Points into the context and, while composing, includes the composition; the caret and
  // selection are offsets in the text without it.
  r.text = _display(c);
  r.length = (int64_t)std::strlen(r.text);
  r.caret = s.selection[0];
  r.selection_lo = std::min(s.selection[0], s.selection[1]);
  r.selection_hi = std::max(s.selection[0], s.selection[1]);
  r.focused = focused;
  return r;
}

void ui_render_text_edit(UI_Widgets* w, UI_Text_Edit_Context* c, const UI_Text_Edit_Args& a,
                         const UI_Text_Edit_Result& r) {
  UI_Context* ui = w->ui;
  ui_widget_half_lives(w);
  const UI_Widget_Theme& t = w->theme;
  int32_t font = _font(w, a);
  float size = _font_size(w, a);
  // Drawing goes by the style and input by the ui_field_multi_line flag, so a multi-line field
  // needs both.
  bool multi = a.style == ui_field_style_multi_line;
  bool disabled = (a.flags & ui_field_disabled) != 0;
  bool hovered = !disabled && ui_hovered(ui, a.id);
  const Layout* l = c->layout;
  float line_h = ui_layout_caret_x(l, 0, size).line_height;
  if (!(line_h > 0)) line_h = size;

  // 1. The outer block.
  UI_Size width = a.width < 0 ? ui_size(UI_Size_Type::fill, 1) : ui_size(UI_Size_Type::pixels, std::max(a.width, 20.0f));
  // A negative height fills the parent, and 0 takes the line height plus 12: a line of 18 gives
  // 30. Fixed heights have a floor of 20 for multi-line fields and 10 for the others.
  float h = a.height > 0 ? a.height : line_h + 12;
  h = std::max(h, multi ? 20.0f : 10.0f);
  UI_Size height = a.height < 0 ? ui_size(UI_Size_Type::fill, 1) : ui_size(UI_Size_Type::pixels, h);
  UI_Block* outer = ui_widget_block(ui, 0, width, height, 0, UI_Layout_Direction::horizontal, 0);
  ui_parent_push(ui, outer);

  // 2, 3. The field block and its fill.
  UI_Block* field = ui_widget_block(ui, a.id, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::fill, 1),
                                    ui_block_clip_children | (disabled ? 0u : (uint32_t)ui_block_hittest),
                                    UI_Layout_Direction::horizontal, 0);
  field->layout.align[1] = multi ? UI_Align::begin : UI_Align::center;
  if (a.center_placeholder && r.length == 0) field->layout.align[0] = UI_Align::center;
  field->layout.margin[0] = 6;
  field->layout.margin[1] = multi ? 6 : 0;
  if (a.style == 0 || a.style == 2 || a.style == 8) {
    for (UI_Half& corner : field->style.corner_roundness) corner = 0.8f * t.corner_roundness_default;
  }
  field->style.animation_flags = ui_animate_color | ui_animate_frame_color;
  field->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[2];
  field->style.animation_alphas[ui_alpha_frame_color] = t.animation_half_lives[2];
  UI_Color fill = disabled ? t.button_disabled_fill : t.palette.color_std_default[0];
  UI_Color hover_fill = t.std_hover[0];
  if (a.style == ui_field_style_transparent) {
    fill &= 0xFFFFFF00u;
  } else if (a.style == ui_field_style_no_fill) {
    fill = 0;
  } else if (a.style == ui_field_style_dark) {
    fill = ui_color_lift(t.background_tints_fine[1], -5.1f);
    field->style.frame_thickness = t.frame_thickness_default;
    field->style.colors[(int)UI_Color_Type::frame] =
        r.focused ? t.palette.color_frame_highlight : ((disabled || !hovered) ? t.background_tints[2] : t.background_tints[4]);
  } else {
    if (hovered) fill = hover_fill;
    // Styles 0 and 2 show focus with a frame; the remaining styles of this branch show it with the
    // hover fill.
    if (r.focused && (a.style == 0 || a.style == 2)) {
      field->style.colors[(int)UI_Color_Type::frame] = t.palette.color_frame_highlight;
      field->style.frame_thickness = t.frame_thickness_default;
    } else if (r.focused) {
      fill = hover_fill;
    }
  }
  field->style.colors[(int)UI_Color_Type::fill] = fill;
  ui_parent_push(ui, field);

  UI_Color dimmed = a.text_color ? a.text_color : t.text_dimmed[0];
  UI_Color text_color = a.text_color ? a.text_color : t.palette.color_text_0;
  float prefix_w = 0;
  if (a.prefix && *a.prefix) {
    UI_Block* p = ui_text(ui, font, dimmed, a.prefix, (int64_t)std::strlen(a.prefix), size, UI_Text_Options{});
    float m[2];
    ui_text_width(ui, font, a.prefix, (int64_t)std::strlen(a.prefix), size, m);
    prefix_w = m[0];
    (void)p;
  }

  // 4. Scrolling.
  float field_p[2], field_s[2];
  ui_block_logical_rect(ui, a.id, field_p, field_s);
  UI_Caret_Position caret = ui_layout_caret_x(l, r.caret, line_h);
  float text_w = l ? l->size[0] : 0, text_h = l ? l->size[1] : line_h;
  if (!multi) {
    // The width left for text: the field less its two 6 pixel margins, and in a number box less
    // the prefix as well.
    float v = field_s[0] - 12 - (a.style == 0 ? 2 : 0) - (a.style == ui_field_style_number_box ? prefix_w : 0);
    if (!r.focused) {
      c->scroll_x = 0;
    } else if (v > 0) {
      // Moves just far enough to show the caret. With 100 visible and the caret at 130, the scroll
      // becomes 30. The last clamp stops the text from leaving a gap on the right: a text 150 wide
      // scrolls at most 50.
      if (caret.x - c->scroll_x > v) c->scroll_x = caret.x - v;
      c->scroll_x = std::min(c->scroll_x, caret.x);
      c->scroll_x = std::clamp(c->scroll_x, 0.0f, std::max(text_w - v, 0.0f));
    }
  } else {
    c->visible_height = std::max(field_s[1] - 12, 0.0f);
    // 20 logical pixels per wheel line. In a focused field the caret is then pulled back into
    // view, so the wheel cannot scroll it away.
    if (ui_hovered(ui, a.id) || ui_mouse_over(ui, a.id)) c->scroll_y -= w->input.wheel_lines[1] * 20;
    if (r.focused && c->visible_height > 0) {
      if (caret.line_top + caret.line_height - c->scroll_y > c->visible_height) {
        c->scroll_y = caret.line_top + caret.line_height - c->visible_height;
      }
      c->scroll_y = std::min(c->scroll_y, caret.line_top);
    }
    c->scroll_y = std::clamp(c->scroll_y, 0.0f, std::max(text_h - c->visible_height, 0.0f));
  }

  // The text in a box of its own size, scrolled; the caret and the
  // selection are placed in its coordinates.
  UI_Block* content = ui_widget_block(ui, ui_text_edit_content_id(a.id),
                                      ui_size(UI_Size_Type::pixels, std::max(text_w, 1.0f)),
                                      ui_size(UI_Size_Type::pixels, multi ? std::max(text_h, line_h) : line_h), 0,
                                      UI_Layout_Direction::horizontal, 0);
  // This block's id is the one ui_process_text_edit looks up on the next frame, for hit tests and
  // for the input method's rectangle, so both follow the scrolling.
  content->layout.position_offset[0] = multi ? 0 : -c->scroll_x;
  content->layout.position_offset[1] = multi ? -c->scroll_y : 0;
  ui_parent_push(ui, content);
  auto place = [](UI_Block* b, float x, float y) {
    b->layout.position[0] = {UI_Position_Type::pixel_offset, x, true};
    b->layout.position[1] = {UI_Position_Type::pixel_offset, y, true};
  };
  // Lines entirely above or below the visible part get no blocks, which keeps a long text cheap to
  // draw.
  auto visible = [&](const float rect[4]) {
    return !multi || (rect[1] + rect[3] > c->scroll_y && rect[1] < c->scroll_y + c->visible_height);
  };
  // 256 KB, too large for the stack. It is shared by all fields and filled anew for the selection
  // and the composition, so two fields must not be drawn at the same time.
  static float rects[RECTS_MAX][4];

  // 5. The selection.
  if (r.focused && r.selection_hi > r.selection_lo && l) {
    int32_t n = ui_layout_selection_rects(l, r.selection_lo, r.selection_hi, rects, RECTS_MAX);
    // A single line gets one rectangle from the start to the end of the selection, with the common
    // line height.
    if (!multi && n > 0) {
      float x0 = ui_layout_caret_x(l, r.selection_lo, line_h).x, x1 = ui_layout_caret_x(l, r.selection_hi, line_h).x;
      rects[0][0] = x0;
      rects[0][1] = 0;
      rects[0][2] = x1 - x0;
      rects[0][3] = line_h;
      n = 1;
    }
    for (int32_t i = 0; i < n; i++) {
      if (!visible(rects[i])) continue;
      // At least one pixel wide, so a selected empty line still shows.
      UI_Block* b = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, std::max(rects[i][2], 1.0f)),
                                    ui_size(UI_Size_Type::pixels, std::max(rects[i][3], 1.0f)), 0,
                                    UI_Layout_Direction::horizontal, SELECTION_COLOR);
      for (UI_Half& corner : b->style.corner_roundness) corner = 2.0f;
      place(b, rects[i][0], rects[i][1]);
    }
  }

  // 7. The text, one label per line; a placeholder when empty.
  if (l && l->line_count > 0 && r.length > 0) {
    for (int32_t i = 0; i < l->line_count; i++) {
      const Layout_Line& ln = l->lines[i];
      int64_t b0, b1;
      _line_range(l, i, r.text, r.length, &b0, &b1);
      // A line holding nothing but its break needs no label.
      if (b1 <= b0) continue;
      float top = ln.baseline_y - ln.ascent;
      float rect[4] = {0, top, 1, ln.ascent - ln.descent};
      if (!visible(rect)) continue;
      UI_Block* b = ui_text(ui, font, text_color, r.text + b0, b1 - b0, size, UI_Text_Options{});
      place(b, ln.origin_x, top);
    }
  }

  // 6. The composition's underline.
  if (r.composition_hi > r.composition_lo && l) {
    int32_t n = ui_layout_selection_rects(l, r.composition_lo, r.composition_hi, rects, RECTS_MAX);
    for (int32_t i = 0; i < n; i++) {
      if (!visible(rects[i])) continue;
      UI_Block* b = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, std::max(rects[i][2], 1.0f)),
                                    ui_size(UI_Size_Type::pixels, 1), 0, UI_Layout_Direction::horizontal,
                                    t.palette.color_text_0);
      // One pixel thick, its top 2 pixels above the bottom of the line.
      place(b, rects[i][0], rects[i][1] + rects[i][3] - 2);
    }
  }

  // 8. The caret: on for 500 ms, off for 500 ms, on again after every change.
  if (r.focused) {
    c->caret_time_acc += (int64_t)(ui->dt * 1e9);
    // Even half-seconds show the caret: 1.2 s / 0.5 s gives 2, on; 1.7 s gives 3, off. Off changes
    // only the alpha, so the block stays and its colour can animate.
    bool on = ((c->caret_time_acc / BLINK_NS) & 1) == 0;
    UI_ID caret_id = a.text_id ? a.text_id : ui_text_edit_caret_id(a.id);
    UI_Block* b = ui_widget_block(ui, caret_id, ui_size(UI_Size_Type::pixels, 1),
                                  ui_size(UI_Size_Type::pixels, caret.line_height > 0 ? caret.line_height : line_h), 0,
                                  UI_Layout_Direction::horizontal, on ? 0xFFFFFFFFu : 0xFFFFFF00u);
    place(b, caret.x, caret.line_top);
    b->style.animation_flags = ui_animate_position | ui_animate_color;
    b->style.animation_alphas[ui_alpha_position] = t.animation_half_lives[1];
    b->style.animation_alphas[ui_alpha_color] = t.animation_half_lives[3];
  }
  ui_parent_pop(ui);

  // The content block is closed by now, so the placeholder and the unit sit beside it in the
  // field's row. r.length counts a composition too, which hides the placeholder as soon as
  // composing begins.
  if (r.length == 0 && a.placeholder && *a.placeholder) {
    ui_text(ui, font, dimmed, a.placeholder, (int64_t)std::strlen(a.placeholder), size, UI_Text_Options{});
  }
  if (a.unit && *a.unit) ui_text(ui, font, dimmed, a.unit, (int64_t)std::strlen(a.unit), size, UI_Text_Options{});
  ui_parent_pop(ui);
  ui_parent_pop(ui);
}

UI_Text_Edit_Text_Result ui_text_edit_text(UI_Widgets* w, UI_Text_Edit_Context* c, std::string* value,
                                           const UI_Text_Edit_Args& args) {
  UI_Text_Edit_Text_Result out = {};
  if (!_has_font(w, args)) return out;
  UI_Text_Edit_Args a = args;
  a.kind = UI_Text_Field_Kind::text;
  a.min = -INFINITY;
  a.max = INFINITY;
  // The bound value is loaded only while the field is idle. was_focused covers the frame in which
  // focus is lost: loading then would overwrite the typed text before step 9 commits it.
  if (value && w->input.focus_id != a.id && !c->was_focused) ui_text_edit_set_text(c, value->data(), (int64_t)value->size());
  UI_Text_Edit_Result r = ui_process_text_edit(w, c, a);
  if (value && (r.committed || ((a.flags & ui_field_live) && r.modified))) {
    value->assign(c->sb.data, (size_t)_length(c));
  }
  if (value && r.cancelled) {
    ui_text_edit_set_text(c, value->data(), (int64_t)value->size());
    // Setting the text may have replaced the buffer that r.text pointed to, so it is fetched again
    // before drawing.
    r.text = _display(c);
    r.length = (int64_t)std::strlen(r.text);
  }
  ui_render_text_edit(w, c, a, r);
  out.committed = r.committed;
  out.modified = r.modified;
  return out;
}

namespace {

enum class Number_Type { i32, i64, i64_drag, f32 };

template <class T>
void _format(UI_Text_Edit_Context* c, Number_Type type, T value, const char* format) {
  // The default format needs at most 44 characters for a float: a sign, 39 digits, the point and 3
  // decimals.
  char text[64];
  if (type == Number_Type::f32) {
    std::snprintf(text, sizeof(text), format ? format : "%.3f", (double)value);
  } else {
    std::snprintf(text, sizeof(text), "%lld", (long long)value);
  }
  ui_text_edit_set_text(c, text, (int64_t)std::strlen(text));
}

template <class T>
bool _number_field(UI_Widgets* w, UI_Text_Edit_Context* c, T* value, const UI_Text_Edit_Args& args, Number_Type type) {
  if (!_has_font(w, args) || !value) return false;
  UI_Text_Edit_Args a = args;
  a.kind = type == Number_Type::f32 ? UI_Text_Field_Kind::real : UI_Text_Field_Kind::integer;
  const char* format = type == Number_Type::f32 ? args.drag_format : nullptr;
  if (type == Number_Type::i64_drag) {
    // Replaces the caller's style, format and limits. The limits lie far outside the 64-bit range,
    // so they cut nothing.
    a.style = ui_field_style_number_box;
    a.drag_format = "%.2f";
    a.min = -3.4028235e38;
    a.max = 3.4028235e38;
  } else if (type != Number_Type::f32) {
    a.drag_format = nullptr;
  }
  _first_use(c);
  // During a value drag the text holds the dragged number, so formatting the bound value over it
  // is held back as well.
  if (w->input.focus_id != a.id && !c->was_focused && !c->drag_adjusting) _format(c, type, *value, format);
  UI_Text_Edit_Result r = ui_process_text_edit(w, c, a);
  bool changed = false;
  if (r.committed) {
    T next = *value;
    bool ok;
    // ui_field_unclamped is honoured here for floats only; integer fields keep to their limits.
    // Limits in the wrong order are ignored.
    bool clamp = !(type == Number_Type::f32 && (a.flags & ui_field_unclamped)) && a.min <= a.max;
    if (type == Number_Type::f32) {
      double v = 0;
      ok = _parse_float(c->sb.data, &v);
      if (clamp) v = std::clamp(v, a.min, a.max);
      // The largest finite float on either side, so the conversion to T cannot overflow.
      v = std::clamp(v, -3.4028234663852886e38, 3.4028234663852886e38);
      next = (T)v;
    } else {
      int64_t v = 0;
      ok = _parse_int(c->sb.data, &v);
      // Clamped as 64-bit integers, so large values keep every digit.
      double lo = clamp ? a.min : -9.3e18, hi = clamp ? a.max : 9.3e18;
      if (type == Number_Type::i32) {
        lo = std::max(lo, (double)INT32_MIN);
        hi = std::min(hi, (double)INT32_MAX);
      }
      // Rounded inwards, so the result stays within fractional limits: 0.5 to 3.5 allows 1 to 3.
      // Limits with no whole number between them, such as 0.2 to 0.8, give 1 and 0, and the clamp
      // is skipped because std::clamp needs ordered bounds.
      int64_t ilo = lo <= -9.2233720368547758e18 ? INT64_MIN : _saturate(std::ceil(lo));
      int64_t ihi = hi >= 9.2233720368547758e18 ? INT64_MAX : _saturate(std::floor(hi));
      if (ilo <= ihi) v = std::clamp(v, ilo, ihi);
      next = (T)v;
    }
    if (ok) {
      // Reports a different value, not a commit: committing the same number returns false.
      changed = next != *value;
      *value = next;
    }
    // A text that is no number shows the kept value again; so does a
    // clamped one, unless the field is still being typed into.
    if (!ok || !r.focused) {
      if (!r.drag_replaced) _format(c, type, *value, format);
    }
  }
  if (r.cancelled) _format(c, type, *value, format);
  // _format may have rewritten the text, so the pointer and length for drawing are read again.
  if (r.cancelled || (r.committed && !r.drag_replaced)) {
    r.text = _display(c);
    r.length = (int64_t)std::strlen(r.text);
  }
  ui_render_text_edit(w, c, a, r);
  return changed;
}

}  // namespace

bool ui_number_field_i32(UI_Widgets* w, UI_Text_Edit_Context* c, int32_t* value, const UI_Text_Edit_Args& args) {
  return _number_field(w, c, value, args, Number_Type::i32);
}
bool ui_number_field_int(UI_Widgets* w, UI_Text_Edit_Context* c, int64_t* value, const UI_Text_Edit_Args& args) {
  return _number_field(w, c, value, args, Number_Type::i64);
}
bool ui_number_field_int_drag(UI_Widgets* w, UI_Text_Edit_Context* c, int64_t* value, const UI_Text_Edit_Args& args) {
  return _number_field(w, c, value, args, Number_Type::i64_drag);
}
// The one variant whose drag_format also shapes the text of an idle field.
bool ui_number_field_f32(UI_Widgets* w, UI_Text_Edit_Context* c, float* value, const UI_Text_Edit_Args& args) {
  return _number_field(w, c, value, args, Number_Type::f32);
}
