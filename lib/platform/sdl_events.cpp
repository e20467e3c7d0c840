/*
 * Turns SDL events into Message records on the platform's event queue. sdl_translate_event
 * switches on the event type, resolves the SDL window id through the caller's lookup, fills a
 * Message and hands it to _push, which also asks for a redraw. Key records carry the modifiers of
 * their own event, while text, mouse button, motion and wheel records take them from
 * Platform_State. Window events also update the window slots there, so size, scale, position and
 * visible count follow what SDL reports. Two things last between events in Sdl_Translate: the
 * paths of a drop in progress, and the mark that a window moved during a press.
 */
#include "lib/platform/sdl_events.h"

#include <cmath>
#include <cstring>

namespace {

// SDL key codes for letters are the lowercase ASCII values, so 'c' gives Key::A + 2. This needs A
// to Z and d_0 to d_9 to be contiguous in Key. Anything else yields unknown, which sends
// key_from_sdl on to the scancode.
Key _key_from_char(SDL_Keycode c) {
  if (c >= 'a' && c <= 'z') return (Key)((int)Key::A + (c - 'a'));
  if (c >= '0' && c <= '9') return (Key)((int)Key::d_0 + (c - '0'));
  switch (c) {
    case '\'': return Key::quote;
    case ',': return Key::comma;
    case '-': return Key::minus;
    case '.': return Key::period;
    case '/': return Key::slash;
    case ';': return Key::semicolon;
    case '=': return Key::equal;
    case '[': return Key::l_bracket;
    case '\\': return Key::backslash;
    case ']': return Key::r_bracket;
    case '`': return Key::grave;
    default: return Key::unknown;
  }
}

Key _key_from_scancode(SDL_Scancode s) {
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return (Key)((int)Key::A + (s - SDL_SCANCODE_A));
  // SDL orders the digit row 1 to 9 and then 0, so 0 cannot join this range and sits in the switch
  // below; the keypad is split the same way. SDL_SCANCODE_4 gives d_1 + 3.
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return (Key)((int)Key::d_1 + (s - SDL_SCANCODE_1));
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12) return (Key)((int)Key::F1 + (s - SDL_SCANCODE_F1));
  if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9) {
    return (Key)((int)Key::num_1 + (s - SDL_SCANCODE_KP_1));
  }
  switch (s) {
    case SDL_SCANCODE_0: return Key::d_0;
    case SDL_SCANCODE_RETURN: return Key::enter;
    case SDL_SCANCODE_ESCAPE: return Key::esc;
    case SDL_SCANCODE_BACKSPACE: return Key::backspace;
    case SDL_SCANCODE_TAB: return Key::tab;
    case SDL_SCANCODE_SPACE: return Key::space;
    case SDL_SCANCODE_MINUS: return Key::minus;
    case SDL_SCANCODE_EQUALS: return Key::equal;
    case SDL_SCANCODE_LEFTBRACKET: return Key::l_bracket;
    case SDL_SCANCODE_RIGHTBRACKET: return Key::r_bracket;
    case SDL_SCANCODE_BACKSLASH: return Key::backslash;
    case SDL_SCANCODE_SEMICOLON: return Key::semicolon;
    case SDL_SCANCODE_APOSTROPHE: return Key::quote;
    case SDL_SCANCODE_GRAVE: return Key::grave;
    case SDL_SCANCODE_COMMA: return Key::comma;
    case SDL_SCANCODE_PERIOD: return Key::period;
    case SDL_SCANCODE_SLASH: return Key::slash;
    case SDL_SCANCODE_CAPSLOCK: return Key::caps_lock;
    case SDL_SCANCODE_SCROLLLOCK: return Key::scroll_lock;
    case SDL_SCANCODE_INSERT: return Key::insert;
    case SDL_SCANCODE_HOME: return Key::home;
    case SDL_SCANCODE_PAGEUP: return Key::pgup;
    case SDL_SCANCODE_DELETE: return Key::del;
    case SDL_SCANCODE_END: return Key::end;
    case SDL_SCANCODE_PAGEDOWN: return Key::pgdn;
    case SDL_SCANCODE_RIGHT: return Key::right;
    case SDL_SCANCODE_LEFT: return Key::left;
    case SDL_SCANCODE_DOWN: return Key::down;
    case SDL_SCANCODE_UP: return Key::up;
    case SDL_SCANCODE_NUMLOCKCLEAR: return Key::num_lock;
    case SDL_SCANCODE_KP_DIVIDE: return Key::num_div;
    case SDL_SCANCODE_KP_MULTIPLY: return Key::num_mul;
    case SDL_SCANCODE_KP_MINUS: return Key::num_sub;
    case SDL_SCANCODE_KP_PLUS: return Key::num_add;
    case SDL_SCANCODE_KP_ENTER: return Key::num_enter;
    case SDL_SCANCODE_KP_0: return Key::num_0;
    case SDL_SCANCODE_KP_PERIOD: return Key::num_decimal;
    case SDL_SCANCODE_LCTRL: return Key::l_ctrl;
    case SDL_SCANCODE_LSHIFT: return Key::l_shift;
    case SDL_SCANCODE_LALT: return Key::l_alt;
    case SDL_SCANCODE_LGUI: return Key::l_win;
    case SDL_SCANCODE_RCTRL: return Key::r_ctrl;
    case SDL_SCANCODE_RSHIFT: return Key::r_shift;
    case SDL_SCANCODE_RALT: return Key::r_alt;
    case SDL_SCANCODE_RGUI: return Key::r_win;
    default: return Key::unknown;
  }
}

// SDL numbers the eight left and right modifier scancodes contiguously from LCTRL to RGUI. Caps
// Lock lies outside that range and is reported as an ordinary key.
bool _is_modifier_scancode(SDL_Scancode s) { return s >= SDL_SCANCODE_LCTRL && s <= SDL_SCANCODE_RGUI; }

// One code point of UTF-8; an invalid or cut sequence is U+FFFD over one byte.
uint32_t _utf8_next(const unsigned char* s, size_t n, size_t* used) {
  // The caller must pass n of at least 1. *used starts at 1 and is raised only once the whole
  // sequence has passed, so after a bad byte decoding resumes at the very next one.
  unsigned char c = s[0];
  *used = 1;
  if (c < 0x80) return c;
  int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || (size_t)extra + 1 > n) return 0xFFFD;
  // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // continuation bytes. For E2 82 AC, extra is 2 and cp goes 0x2, 0x82, 0x20AC.
  uint32_t cp = c & (0x3F >> extra);
  for (int i = 1; i <= extra; i++) {
    if ((s[i] & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  static const uint32_t min[] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
  // below the two-byte minimum of 0x80, and so becomes U+FFFD.
  if (cp < min[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  *used = (size_t)extra + 1;
  return cp;
}

// The longest prefix of at most `max` bytes that ends on a character boundary.
size_t _utf8_cut(const char* s, size_t n, size_t max) {
  if (n <= max) return n;
  // s[cut] is the first byte left out; while it is a continuation byte the cut would split a
  // character, so it moves back. With max 4 and a three-byte character at offsets 2 to 4, cut goes
  // 4, 3, 2 and the character is dropped whole.
  size_t cut = max;
  while (cut > 0 && ((unsigned char)s[cut] & 0xC0) == 0x80) cut--;
  return cut;
}

Sdl_Window_Info _lookup(Sdl_Translate* t, uint32_t id) {
  Sdl_Window_Info info{};
  if (t->lookup) info = t->lookup(t->data, id);
  // Written as a negation so that NaN is caught along with zero and negative values. Callers can
  // then multiply by scale without checking, even for an unknown window.
  if (!(info.scale > 0)) info.scale = 1;
  return info;
}

// The record goes in before the redraw is requested, so the frame that the request brings about
// can find it.
void _push(Sdl_Translate* t, Window_Handle w, uint64_t flags, const Message& m) {
  platform_push_event(t->state, w, flags, m);
  platform_request_redraw(t->state);
}

void _mouse_move(Sdl_Translate* t, const Sdl_Window_Info& w, int32_t x, int32_t y, float dx,
                 float dy, bool held = false) {
  Message m{};
  m.tag = Message_Mouse_Move;
  // Screen positions stay in points while client positions are scaled to pixels and truncated.
  // With the window at x 200, a pointer at 101 and scale 1.5, the screen x is 301 and the client x
  // is 151. The delta is passed on unscaled.
  m.mouse_move.pos_screen[0] = w.x + x;
  m.mouse_move.pos_screen[1] = w.y + y;
  // While a window moves under a held press (a torn-off panel's following
  // the pointer), a place relative to where it was is stale, the screen's
  // is not; every other drag is spared the round trip to the server.
  // Relative mode keeps the pointer itself parked.
  if (!held) t->window_moved_in_press = false;
  // Only the screen position is replaced by the queried one; the client position below still comes
  // from the event's own coordinates.
  if (held && t->window_moved_in_press && !t->state->relative_mouse && t->global_mouse) {
    t->global_mouse(t->data, &m.mouse_move.pos_screen[0], &m.mouse_move.pos_screen[1]);
  }
  m.mouse_move.pos_client[0] = (int32_t)((float)x * w.scale);
  m.mouse_move.pos_client[1] = (int32_t)((float)y * w.scale);
  m.mouse_move.delta[0] = dx;
  m.mouse_move.delta[1] = dy;
  _push(t, w.window, t->state->modifier_flags, m);
}

}  // namespace

// Only sets the mark. It is cleared by the first motion that arrives with no button held, in
// _mouse_move.
void sdl_translate_window_moved(Sdl_Translate* t, bool held) {
  if (held) t->window_moved_in_press = true;
}

namespace {

void _scroll(Sdl_Translate* t, const SDL_MouseWheelEvent& e) {
  Sdl_Window_Info w = _lookup(t, e.windowID);
  float px = e.preciseX, py = e.preciseY;
  // Falls back to the whole-step fields when the precise ones carry nothing.
  if (px == 0 && py == 0) {
    px = (float)e.x;
    py = (float)e.y;
  }
  // SDL marks a reversed scroll direction instead of undoing it, so the sign is turned back here
  // for both axes.
  if (e.direction == SDL_MOUSEWHEEL_FLIPPED) {
    px = -px;
    py = -py;
  }
  // SDL reports no trackpad flag: fractional steps come from smooth scrolling.
  bool precise = px != std::trunc(px) || py != std::trunc(py);
  float x, y, lx, ly;
  // Fractional input is passed through with a line count of 0. Whole steps are split into a
  // direction and a count: a wheel y of -2 gives y = -1 and ly = -2, while 0.25 gives y = 0.25 and
  // ly = 0.
  if (precise) {
    x = px;
    y = py;
    lx = ly = 0;
  } else {
    x = (float)((px > 0) - (px < 0));
    y = (float)((py > 0) - (py < 0));
    lx = px;
    ly = py;
  }
  uint64_t flags = t->state->modifier_flags;
  float vy = y, vly = ly;
  // With Shift held, a purely horizontal step is sent as a vertical one and no X record goes out.
  // Otherwise movement on both axes yields two records, X first.
  if ((flags & MODIFIER_SHIFT) && y == 0 && x != 0) {
    vy = x;
    vly = lx;
  } else if (x != 0) {
    Message m{};
    m.tag = Message_Mouse_Scroll_X;
    m.scroll = {x, lx, precise};
    _push(t, w.window, flags, m);
  }
  if (vy != 0) {
    Message m{};
    m.tag = Message_Mouse_Scroll_Y;
    m.scroll = {vy, vly, precise};
    _push(t, w.window, flags, m);
  }
}

void _window_event(Sdl_Translate* t, const SDL_WindowEvent& e) {
  Platform_State* state = t->state;
  Sdl_Window_Info w = _lookup(t, e.windowID);
  Platform_Window* slot = nullptr;
  // A null window ends the loop at once, so an id that is not ours cannot match a live slot whose
  // handle is null.
  for (int i = 0; i < state->window_count && w.window; i++) {
    if (state->windows[i].live && state->windows[i].window == w.window) slot = &state->windows[i];
  }
  Message m{};
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
      if (w.window && w.window == state->main_window) {
        // The application decides how to quit (it may ask about unsaved work).
        state->quit_requested.store(true);
        platform_request_redraw(state);
        return;
      }
      // Clearing live keeps a second close event from finding the slot again, and the visible test
      // keeps a window that was already hidden from being subtracted twice. The count is read
      // after this: closing one of two visible windows leaves 1 and sends Message_Window_Closed,
      // closing the last one asks to quit.
      if (slot) {
        slot->live = false;
        if (slot->visible) {
          slot->visible = false;
          state->visible_window_count--;
        }
      }
      if (state->visible_window_count > 0) {
        m.tag = Message_Window_Closed;
        _push(t, w.window, 0, m);
      } else {
        platform_push_quit(state);
      }
      return;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      // Keys released while another window has the focus are not reported here, so a modifier
      // still held at this point would otherwise stick.
      state->modifier_flags = 0;
      m.tag = Message_Kill_Focus;
      _push(t, w.window, 0, m);
      return;
    case SDL_WINDOWEVENT_LEAVE:
      m.tag = Message_Misc;
      m.misc.event = Misc_Event::mouse_leave;
      _push(t, w.window, 0, m);
      return;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
      if (slot && e.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
        // A screen of another scale: keep the point size, rescale the pixels.
        float old = slot->backing_scale > 0 ? slot->backing_scale : 1;
        // Dividing by the old scale gives points and multiplying by the new one gives pixels: 800
        // at scale 1 becomes 1600 at scale 2. The old scale must be read before it is overwritten.
        slot->width = slot->width / old * w.scale;
        slot->height = slot->height / old * w.scale;
        slot->backing_scale = w.scale;
        platform_request_redraw(state);
      } else if (slot) {
        slot->backing_scale = w.scale;
        // SDL reports the size in points and the slot holds pixels, so 800 points at scale 1.5 are
        // stored as 1200.
        slot->width = (float)e.data1 * w.scale;
        slot->height = (float)e.data2 * w.scale;
        platform_request_redraw(state);
      }
      return;
    case SDL_WINDOWEVENT_MOVED:
      if (slot) {
        slot->screen_x = (float)e.data1;
        slot->screen_y = (float)e.data2;
      }
      return;
    default:
      return;
  }
}

}  // namespace

Key key_from_sdl(SDL_Keycode sym, SDL_Scancode scancode) {
  // Letters, digits and punctuation follow the user's layout; the rest sit
  // where they sit.
  if (sym >= 0 && sym < 128) {
    // On a French layout the key right of Tab gives 'a' and so Key::A. Enter has a code below 128
    // but no entry in the character table, so it falls through to the scancode, as does a key
    // whose symbol is '&', which lands on its digit.
    Key k = _key_from_char(sym);
    if (k != Key::unknown) return k;
  }
  return _key_from_scancode(scancode);
}

// Each KMOD mask covers the left and right key, so either side sets the flag.
uint64_t modifier_flags_from_sdl(uint16_t mod) {
  uint64_t f = 0;
  if (mod & KMOD_SHIFT) f |= MODIFIER_SHIFT;
  if (mod & KMOD_CTRL) f |= MODIFIER_CONTROL;
  if (mod & KMOD_ALT) f |= MODIFIER_OPTION;
  if (mod & KMOD_GUI) f |= MODIFIER_COMMAND;
  return f;
}

// True means the event was consumed, even when no record was pushed, as for text typed with
// Control held. False is left for unhandled event types and unknown mouse buttons.
bool sdl_translate_event(Sdl_Translate* t, const SDL_Event& event) {
  Platform_State* state = t->state;
  Message m{};
  switch (event.type) {
    case SDL_QUIT:
      platform_push_quit(state);
      return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      Sdl_Window_Info w = _lookup(t, event.key.windowID);
      uint64_t flags = modifier_flags_from_sdl(event.key.keysym.mod);
      // A modifier key produces no key record of its own; its new state goes through
      // platform_flags_changed.
      if (_is_modifier_scancode(event.key.keysym.scancode)) {
        platform_flags_changed(state, w.window, flags);
        return true;
      }
      Key key = key_from_sdl(event.key.keysym.sym, event.key.keysym.scancode);
      // SDL's repeat field is not consulted, so auto-repeat arrives as further presses. The second
      // member of key_pressed marks a double click and is false for keyboard keys.
      if (event.type == SDL_KEYDOWN) {
        m.tag = Message_Key_Pressed;
        m.key_pressed = {key, false};
      } else {
        m.tag = Message_Key_Released;
        m.key_released.key = key;
      }
      _push(t, w.window, flags, m);
      return true;
    }
    case SDL_TEXTINPUT: {
      uint64_t flags = state->modifier_flags;
      // Text that comes with a Control or Command chord is swallowed, so a shortcut does not also
      // type a character.
      if (flags & (MODIFIER_CONTROL | MODIFIER_COMMAND)) return true;
      Sdl_Window_Info w = _lookup(t, event.text.windowID);
      const unsigned char* s = (const unsigned char*)event.text.text;
      size_t n = strnlen(event.text.text, sizeof event.text.text);
      // One SDL event can hold several characters, and each code point becomes its own record. The
      // loop ends because _utf8_next consumes at least one byte.
      for (size_t i = 0; i < n;) {
        size_t used;
        m.tag = Message_Text_Input;
        m.text_input.chr = _utf8_next(s + i, n - i, &used);
        i += used;
        _push(t, w.window, flags & ~MODIFIER_CONTROL, m);
      }
      return true;
    }
    case SDL_TEXTEDITING: {
      Sdl_Window_Info w = _lookup(t, event.edit.windowID);
      size_t n = strnlen(event.edit.text, sizeof event.edit.text);
      // One byte of the record's buffer is kept out of the copy, and the cut falls on a character
      // boundary. An empty string gives length 0 and active false, which tells the receiver that
      // the composition is over.
      size_t cut = _utf8_cut(event.edit.text, n, sizeof m.composition.text - 1);
      m.tag = Message_Text_Composition;
      std::memcpy(m.composition.text, event.edit.text, cut);
      m.composition.length = (int32_t)cut;
      m.composition.caret = event.edit.start;
      m.composition.active = cut > 0;
      _push(t, w.window, 0, m);
      return true;
    }
    case SDL_MOUSEMOTION: {
      Sdl_Window_Info w = _lookup(t, event.motion.windowID);
      _mouse_move(t, w, event.motion.x, event.motion.y, (float)event.motion.xrel,
                  (float)event.motion.yrel, event.motion.state != 0);
      return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      Key key;
      switch (event.button.button) {
        case SDL_BUTTON_LEFT: key = Key::mouse_l; break;
        case SDL_BUTTON_RIGHT: key = Key::mouse_r; break;
        case SDL_BUTTON_MIDDLE: key = Key::mouse_m; break;
        case SDL_BUTTON_X1: key = Key::mouse_x1; break;
        case SDL_BUTTON_X2: key = Key::mouse_x2; break;
        default: return false;
      }
      Sdl_Window_Info w = _lookup(t, event.button.windowID);
      if (event.type == SDL_MOUSEBUTTONDOWN) {
        m.tag = Message_Key_Pressed;
        // Only the second click of the left button counts as a double click; a third click has
        // clicks == 3 and is a plain press again.
        m.key_pressed = {key, key == Key::mouse_l && event.button.clicks == 2};
      } else {
        m.tag = Message_Key_Released;
        m.key_released.key = key;
      }
      _push(t, w.window, state->modifier_flags, m);
      return true;
    }
    case SDL_MOUSEWHEEL:
      _scroll(t, event.wheel);
      return true;
    case SDL_WINDOWEVENT:
      _window_event(t, event.window);
      return true;
    case SDL_DROPBEGIN:
      // Drops leftovers of an earlier drop that did not reach its complete event.
      t->drop_paths.clear();
      return true;
    case SDL_DROPFILE:
      if (event.drop.file) t->drop_paths.push_back(event.drop.file);
      return true;
    case SDL_DROPCOMPLETE: {
      if (t->drop_paths.empty()) return true;
      // SDL2 reports no drop position: the pointer's place at drop time.
      int32_t gx = 0, gy = 0;
      if (t->global_mouse) t->global_mouse(t->data, &gx, &gy);
      Sdl_Window_Info w = _lookup(t, event.drop.windowID);
      // Sent ahead of the drop record, which names no window and carries no position, so the
      // pointer's place is known first. The window origin is subtracted here because _mouse_move
      // adds it back.
      _mouse_move(t, w, gx - w.x, gy - w.y, 0, 0);
      m.tag = Message_Drop_Files;
      m.drop_files = path_list_make(t->drop_paths);
      t->drop_paths.clear();
      _push(t, nullptr, 0, m);
      return true;
    }
    default:
      return false;
  }
}

void sdl_text_input_request(const App_Message& m) {
  // Started again only when something else stopped it: a start resets the
  // input method, and with it a dead key pressed before the caret moved.
  if (!SDL_IsTextInputActive()) SDL_StartTextInput();
  // The rectangle is read only for an active request; an inactive one leaves the input method's
  // window where it was.
  if (!m.set_text_input.active) return;
  const int32_t* r = m.set_text_input.caret_rectangle;
  SDL_Rect rect{r[0], r[1], r[2], r[3]};
  SDL_SetTextInputRect(&rect);
}
