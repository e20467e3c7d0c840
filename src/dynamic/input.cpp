/*
 * Folds one frame's platform events into a single input record, then acts on the events that
 * concern the editor itself: closed windows, dropped files, file drags and actions.
 * digest_platform_input runs digest_input first, walks the same events again for the editor,
 * drains the queued paths and finally lets an in-editor drag override the hovered window. Between
 * frames the record carries held keys, postponed releases and the scroll lock, so it is digested
 * once per frame, before the query and fill functions read it. Calls into other subsystems go
 * through a table of function pointers.
 */
#include "src/dynamic/input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/hash/hash.h"
#include "lib/ui/widgets/widgets.h"

namespace {

// These logical keys have no press and release path of their own: events only set modifier_held,
// and _virtual_modifier derives their key state after the event loop.
bool _is_modifier(Key key) {
  return key == Key::shift || key == Key::ctrl_or_cmd || key == Key::alt_or_option;
}

// Keys from events index arrays of KEY_COUNT entries, so they pass this range check first.
bool _key_valid(Key key) { return (int)key >= 0 && (int)key < KEY_COUNT; }

// A range test: it relies on the physical modifiers standing together in the Key enum, from
// l_shift to r_win.
bool _is_physical_modifier(Key key) { return key >= Key::l_shift && key <= Key::r_win; }

// `chorded`: another key went down (or the wheel turned) this frame, so a
// modifier let go now, physical or a script's logical one, is held to the
// frame's end, and the chord keeps it.
void _key_release(UI_Input* input, Key key, bool chorded) {
  if (_is_modifier(key)) {
    if (chorded) input->modifier_release_pending[(int)key] = true;
    else input->modifier_held[(int)key] = false;
    return;
  }
  Key_State* k = &input->keys[(int)key];
  // Keyboard keys only count when they went down here; mouse buttons and the
  // wheel keys always (their downs may have gone to another window).
  if (key < Key::mouse_l && !(k->state & KEY_STATE_DOWN)) return;
  // A key that went down this frame stays down until the frame ends, or a quick tap would never be
  // seen as held. A tap goes 0x05, then 0x0d here, and the next digestion turns it into 0x02,
  // released.
  if ((k->state & KEY_STATE_PRESSED) || (chorded && _is_physical_modifier(key))) {
    k->state |= KEY_STATE_RELEASE_PENDING;
    return;
  }
  // An ordinary release takes effect at once. PRESSED is cleared with DOWN, while the toolkit bits
  // survive.
  k->state = (uint8_t)((k->state & ~(KEY_STATE_DOWN | KEY_STATE_PRESSED)) | KEY_STATE_RELEASED);
  k->releases++;
}

void _key_press(UI_Input* input, Key key) {
  if (_is_modifier(key)) {
    input->modifier_held[(int)key] = true;
    input->modifier_release_pending[(int)key] = false;
    return;
  }
  Key_State* k = &input->keys[(int)key];
  // Down, up and down again within one frame cancels the postponed release: the key stays held as
  // one press and is not marked as a repeat.
  if (k->state & KEY_STATE_RELEASE_PENDING) {
    k->state &= (uint8_t)~KEY_STATE_RELEASE_PENDING;
    return;
  }
  // A press of a key that is already down is auto-repeat. PRESSED is set again as well, so readers
  // that want only the first press must also test REPEAT.
  if (k->state & KEY_STATE_DOWN) k->state |= KEY_STATE_REPEAT;
  k->state |= KEY_STATE_PRESSED | KEY_STATE_DOWN;
}

// Both far edges count as inside, unlike the half-open test in _editor_drag_hover.
bool _in_client_bounds(const Input_Window* w, const int32_t pos[2]) {
  return pos[0] >= 0 && pos[1] >= 0 && (float)pos[0] <= w->size[0] && (float)pos[1] <= w->size[1];
}

// A virtual modifier follows its two physical keys and the system's report.
void _virtual_modifier(UI_Input* input, Key modifier, Key left, Key right) {
  // Reads the physical keys' final state, so it runs after the event loop. A postponed release
  // still has DOWN set, which keeps the virtual modifier down for the same frame as its chord.
  bool held = input_key_down(input, left) || input_key_down(input, right) ||
              input->modifier_held[(int)modifier];
  Key_State* k = &input->keys[(int)modifier];
  bool down = (k->state & KEY_STATE_DOWN) != 0;
  // Only a change of state sets an edge bit: holding left shift and then adding right shift gives
  // no second press, and letting one of them go gives no release.
  if (held && !down) {
    k->state |= KEY_STATE_PRESSED | KEY_STATE_DOWN;
  } else if (!held && down) {
    k->state = (uint8_t)((k->state & ~KEY_STATE_DOWN) | KEY_STATE_RELEASED);
    k->releases++;
  }
}

void _scroll_lock_apply(UI_Input* input) {
  float* s = input->scroll;
  // Wheel scrolling that is not precise passes through with both axes intact. Such frames, and
  // frames without motion, count as idle; after three in a row the lock is dropped, so the next
  // gesture can choose a new axis.
  if (!input->scroll_precise || (s[0] == 0 && s[1] == 0)) {
    input->scroll_idle_frames++;
    if (input->scroll_idle_frames >= 3) {
      input->scroll_lock = 0;
      input->scroll_lock_accum[0] = input->scroll_lock_accum[1] = 0;
    }
    return;
  }
  input->scroll_idle_frames = 0;
  // The axis is chosen once the summed motion reaches 1. With (0.3, 0.2) the sums total 0.5, so
  // only x is kept for that frame; (0.2, 0.5) next makes them 0.5 and 0.7, which locks to
  // vertical. A tie goes to vertical.
  if (input->scroll_lock == 0) {
    float* acc = input->scroll_lock_accum;
    acc[0] += std::fabs(s[0]);
    acc[1] += std::fabs(s[1]);
    if (acc[0] + acc[1] >= 1.0f) {
      input->scroll_lock = acc[0] > acc[1] ? 1 : 2;
    } else {
      // No axis chosen yet: this frame keeps only its larger axis.
      if (std::fabs(s[0]) > std::fabs(s[1])) s[1] = 0;
      else s[0] = 0;
      return;
    }
  }
  // Only the frame's scroll is filtered. scroll_total and scroll_lines were summed during the
  // event loop and keep both axes.
  if (input->scroll_lock == 1) s[1] = 0;
  else s[0] = 0;
}

}  // namespace

Input_Window* input_window_find(Input_Window_Set* set, Window_Handle handle) {
  if (!set) return nullptr;
  // The count is clamped to the array size, so a bad count cannot lead the search past the array.
  // The result points into the set itself, so writes through it change the live entry.
  int32_t count = std::clamp(set->count, 0, UI_WINDOW_CAPACITY);
  if (!handle) {
    return set->current >= 0 && set->current < count ? &set->windows[set->current] : nullptr;
  }
  for (int32_t i = 0; i < count; i++) {
    if (set->windows[i].platform_handle == handle) return &set->windows[i];
  }
  return nullptr;
}

void digest_input(UI_Input* input, const Platform_Event* events, int64_t count,
                  bool invert_scroll_x, bool invert_scroll_y, Input_Window_Set* windows,
                  const Logger* logger) {
  input->invert_scroll_x = invert_scroll_x;
  input->invert_scroll_y = invert_scroll_y;

  // The earliest in-bounds move of the frame decides the hovered window.
  for (int64_t i = count - 1; i >= 0; i--) {
    const Platform_Event& e = events[i];
    if (e.message.tag != Message_Mouse_Move) continue;
    const Input_Window* w = input_window_find(windows, e.window);
    if (w && _in_client_bounds(w, e.message.mouse_move.pos_client)) input->mouse_window = e.window;
  }

  // Only per-frame values are reset. The pointer position, hovered window, scroll_total, held keys
  // and composition carry over until an event changes them.
  input->scroll[0] = input->scroll[1] = 0;
  input->scroll_lines[0] = input->scroll_lines[1] = 0;
  input->mouse_delta[0] = input->mouse_delta[1] = 0;
  input->revealed_window = nullptr;
  input->text_input_count = 0;
  input->moved_window_count = 0;
  input->scroll_precise = false;
  input->double_click = false;
  input->mouse_pos_previous[0] = input->mouse_pos[0];
  input->mouse_pos_previous[1] = input->mouse_pos[1];
  for (Key_State& k : input->keys) {
    k.releases = 0;
    uint8_t toolkit = k.state & KEY_STATE_TOOLKIT_BITS;
    // A release postponed in the last frame is delivered now, before new events: 0x0d becomes
    // 0x02, and with a toolkit bit 0x2d becomes 0x22. Other keys lose their edge bits but keep
    // DOWN.
    if (k.state & KEY_STATE_RELEASE_PENDING) k.state = toolkit | KEY_STATE_RELEASED;
    else k.state &= (uint8_t)~(KEY_STATE_PRESSED | KEY_STATE_RELEASED | KEY_STATE_REPEAT);
  }
  // Logical modifiers postponed by a chord are let go here, so _virtual_modifier reports the
  // release in this frame unless something still holds them.
  for (int i = 0; i < KEY_COUNT; i++) {
    if (!input->modifier_release_pending[i]) continue;
    input->modifier_release_pending[i] = false;
    input->modifier_held[i] = false;
  }

  // Order of arrival matters. With ctrl held from an earlier frame, C down then ctrl up keeps ctrl
  // for the frame, while ctrl up then C down lets it go at once.
  bool chorded = false;
  for (int64_t i = 0; i < count; i++) {
    const Platform_Event& e = events[i];
    const Message& m = e.message;
    switch (m.tag) {
      case Message_Mouse_Move: {
        Input_Window* w = input_window_find(windows, e.window);
        if (w) {
          w->mouse_client[0] = (float)m.mouse_move.pos_client[0];
          w->mouse_client[1] = (float)m.mouse_move.pos_client[1];
          // Repeated moves list their window again, so the list can fill. A window left off it has
          // its client position worked out from screen coordinates if an editor drag hovers over
          // it.
          if (input->moved_window_count < UI_WINDOW_CAPACITY) {
            input->moved_windows[input->moved_window_count++] = w->platform_handle;
          }
        }
        // The position is taken from the last move, while the deltas add up over all of them. Both
        // are updated even when no UI window matches the event.
        input->mouse_pos[0] = m.mouse_move.pos_screen[0];
        input->mouse_pos[1] = m.mouse_move.pos_screen[1];
        input->mouse_delta[0] += m.mouse_move.delta[0];
        input->mouse_delta[1] += m.mouse_move.delta[1];
        break;
      }
      case Message_Mouse_Scroll_X:
      case Message_Mouse_Scroll_Y: {
        // Scrolling sent to a window other than the hovered one is ignored, and does not count as
        // a chord either.
        if (e.window != input->mouse_window) break;
        int axis = m.tag == Message_Mouse_Scroll_X ? 0 : 1;
        bool invert = axis == 0 ? invert_scroll_x : invert_scroll_y;
        float delta = invert ? -m.scroll.delta : m.scroll.delta;
        float lines = invert ? -m.scroll.lines : m.scroll.lines;
        input->scroll[axis] += delta;
        input->scroll_total[axis] += delta;
        input->scroll_lines[axis] += lines;
        if (m.scroll.precision) input->scroll_precise = true;
        // A wheel turned with a modifier is a chord: a slow frame can gather
        // the turn and the modifier's release, and the wheel keeps its
        // modifier for the frame.
        chorded = true;
        break;
      }
      case Message_Key_Pressed:
        if (_key_valid(m.key_pressed.key)) {
          _key_press(input, m.key_pressed.key);
          // Modifiers alone never make a chord, so ctrl and shift tapped together do not hold each
          // other. Mouse buttons do count.
          chorded |= !_is_modifier(m.key_pressed.key) && !_is_physical_modifier(m.key_pressed.key);
        }
        if (m.key_pressed.double_click) input->double_click = true;
        break;
      case Message_Key_Released:
        if (_key_valid(m.key_released.key)) _key_release(input, m.key_released.key, chorded);
        break;
      case Message_Text_Input:
        if (input->text_input_count < UI_TEXT_INPUT_CAPACITY) {
          // Characters beyond the capacity are dropped, each with a logged error; those already
          // stored stay in order.
          input->text_input[input->text_input_count++] = m.text_input.chr;
        } else {
          LOG_ERRORF(logger, "[core] Text input overflowed!");
        }
        break;
      case Message_Text_Composition: {
        input->composition_active = m.composition.active;
        // Each event replaces the whole composition. The length is clamped to the buffer and the
        // caret to that length, so a caret of 9 in a text of 5 bytes becomes 5.
        int64_t length = std::clamp<int64_t>(m.composition.length, 0, UI_COMPOSITION_CAPACITY);
        input->composition_length = length;
        input->composition_caret = std::clamp<int64_t>(m.composition.caret, 0, length);
        if (length > 0) std::memcpy(input->composition_text, m.composition.text, (size_t)length);
        break;
      }
      case Message_Drag_Leave:
        // Only a leave from the hovered window clears the hover. When the pointer crosses from one
        // window to another, a late leave from the old one must not erase the new one.
        if (e.window == input->mouse_window) input->mouse_window = nullptr;
        break;
      case Message_Misc:
        switch (m.misc.event) {
          case Misc_Event::mouse_double_click: input->double_click = true; break;
          case Misc_Event::mouse_leave:
            if (e.window == input->mouse_window) input->mouse_window = nullptr;
            break;
          case Misc_Event::window_revealed: input->revealed_window = e.window; break;
          default: break;
        }
        break;
      case Message_Kill_Focus:
        // Releases that happen while another window has the focus may not arrive here, so held
        // keys are let go now. Mouse buttons are left out and stay down until their own release
        // event.
        for (int k = 0; k < KEY_COUNT; k++) {
          Key key = (Key)k;
          if (key == Key::mouse_l || key == Key::mouse_r || key == Key::mouse_m) continue;
          if (input->keys[k].state & KEY_STATE_DOWN) _key_release(input, key, false);
        }
        // Runs after the loop, so no logical modifier or postponed modifier release outlives the
        // loss of focus.
        std::memset(input->modifier_held, 0, sizeof input->modifier_held);
        std::memset(input->modifier_release_pending, 0, sizeof input->modifier_release_pending);
        break;
      default:
        break;
    }
  }

  // The lock judges the frame's total motion, so it waits until every scroll event has been added.
  _scroll_lock_apply(input);

  const Input_Window* hovered = input_window_find(windows, input->mouse_window);
  float scale = hovered && hovered->backing_factor > 1.0f ? hovered->backing_factor : 1.0f;
  for (int axis = 0; axis < 2; axis++) {
    // Taken from screen positions, not from the raw deltas, and widened to 64 bits before
    // subtracting. The scaled result is cut toward zero: a move of -3 at a factor of 1.5 gives
    // -4.5, stored as -4.
    float moved = (float)((int64_t)input->mouse_pos[axis] - input->mouse_pos_previous[axis]);
    input->mouse_delta_px[axis] = (int32_t)std::trunc(moved * scale);
  }

  // Ctrl stands for the Command key of other systems.
  _virtual_modifier(input, Key::ctrl_or_cmd, Key::l_ctrl, Key::r_ctrl);
  _virtual_modifier(input, Key::alt_or_option, Key::l_alt, Key::r_alt);
  _virtual_modifier(input, Key::shift, Key::l_shift, Key::r_shift);
}

// Reads the virtual modifiers, which are current only once digest_input has finished.
uint8_t input_modifiers_held(const UI_Input* input) {
  return (uint8_t)((input_key_down(input, Key::alt_or_option) ? KEY_MODIFIER_ALT : 0) |
                   (input_key_down(input, Key::ctrl_or_cmd) ? KEY_MODIFIER_CTRL : 0) |
                   (input_key_down(input, Key::shift) ? KEY_MODIFIER_SHIFT : 0));
}

bool key_chord_triggered(const UI_Input* input, Key_Chord chord, bool no_repeat) {
  Key key = key_chord_key(chord);
  if (key == Key::unknown || !_key_valid(key)) return false;
  uint8_t state = input->keys[(int)key].state;
  if (!(state & KEY_STATE_PRESSED)) return false;
  // The match is exact: a chord of ctrl and S does not fire while shift is held too. The modifiers
  // are those at the end of the frame, which is why digestion postpones their release in a chord.
  if (key_chord_modifiers(chord) != input_modifiers_held(input)) return false;
  return !(state & KEY_STATE_REPEAT) || !no_repeat;
}

// ---------------------------------------------------------------------------
// The application stage

namespace {

// Only the path is lowered, and only its ASCII letters, so the ending must be given in lower case:
// "A.TTF" matches ".ttf".
bool _ends_with_lower(std::string_view path, std::string_view ending) {
  if (path.size() < ending.size()) return false;
  std::string_view tail = path.substr(path.size() - ending.size());
  for (size_t i = 0; i < tail.size(); i++) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

bool _path_is_font(std::string_view path) {
  return _ends_with_lower(path, ".ttf") || _ends_with_lower(path, ".ttc") ||
         _ends_with_lower(path, ".otf");
}

// A path that cannot be examined counts as not being a directory. A symbolic link is followed to
// its target.
bool _is_directory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing table or entry turns the call into nothing, and its arguments are then not evaluated.
// The void() arm gives both branches the same type.
#define SERVICE(services, name, ...) \
  ((services) && (services)->name ? (services)->name((services)->data, ##__VA_ARGS__) : void())
#define SERVICE_QUERY(services, name, ...) \
  ((services) && (services)->name ? (services)->name((services)->data, ##__VA_ARGS__) : false)

// Copies the strings, so the result outlives the event's own list, which the caller frees
// afterwards. Null entries are skipped.
std::vector<std::string> _paths_of(const Path_List& list) {
  std::vector<std::string> paths;
  if (!list.paths) return paths;
  for (int64_t i = 0; i < list.count; i++) {
    if (list.paths[i]) paths.emplace_back(list.paths[i]);
  }
  return paths;
}

void _window_closed(Input_Window_Set* windows, const Input_Services* services,
                    Window_Handle handle) {
  // A null handle is refused here because input_window_find would answer with the current window,
  // and the wrong window would be marked for destruction.
  Input_Window* w = handle ? input_window_find(windows, handle) : nullptr;
  if (!w) return;
  w->destroy_in_this_frame = true;
  SERVICE(services, window_closed, w->id);
}

void _drop_routed_by_ending(const std::vector<std::string>& paths,
                            const Input_Services* services) {
  // Everything that is not a project or timeline, folders included, is gathered into one scan
  // request for bin 0 instead of one request per file.
  std::vector<std::string> media;
  for (const std::string& path : paths) {
    if (_ends_with_lower(path, ".tarno")) SERVICE(services, project_load, path, false);
    // an XML timeline replaces the project like a project file, so it asks first
    else if (_ends_with_lower(path, ".xml")) SERVICE(services, project_load, path, false);
    else media.push_back(path);
  }
  if (!media.empty()) SERVICE(services, media_import_scan_request, media, 0);
}

void _drop_into_bin(Input_App_State* app, const Input_Services* services) {
  std::vector<std::string> paths;
  // Uses the items recorded when the drag entered, not the list that came with the drop. The bin
  // target must be read before os_drag_end resets it.
  for (const OS_Drag_Item& item : app->os_drag_items) paths.push_back(item.path);
  SERVICE(services, media_import_scan_request, paths, app->os_drag_bin_target.bin);
  for (OS_Drag_Item& item : app->os_drag_items) {
    if (!item.preview_loaded) continue;
    SERVICE(services, import_scan_provisional_add, item.hash);
    item.preview_loaded = false;  // the import scan decides now, not `os_drag_end`
  }
  os_drag_end(app, services);
}

void _drop_on_editor(Input_App_State* app, const Input_Services* services) {
  // Remembered before the clear below, since it still decides how each item is handed on.
  bool media_drag = SERVICE_QUERY(services, media_drag_active);
  if (media_drag) SERVICE(services, media_drag_clear);
  int64_t handed_on = 0;
  for (OS_Drag_Item& item : app->os_drag_items) {
    bool font = _path_is_font(item.path);
    // Asked before the load is requested, so that a file first loaded by this drop is not taken
    // for one ready to show.
    bool present = SERVICE_QUERY(services, asset_present, item.hash, font);
    if (!present) SERVICE(services, asset_load, item.path, false);
    bool added = SERVICE_QUERY(services, media_add, item.path, item.hash,
                               app->os_drag_bin_target.bin);
    if (added && !font) SERVICE(services, media_gpu_data_changed, item.hash);
    item.preview_loaded = false;
    if (!present) continue;  // loaded only now: nothing to show yet
    // A media drag takes every item already present; otherwise only the first such item opens in a
    // monitor. If the second and third of three files are present, the drag gets both, but the
    // monitor gets just the second.
    if (media_drag) {
      SERVICE(services, media_drag_append, item.hash, (uint8_t)(font ? 2 : 1));
      handed_on++;
    } else if (handed_on == 0) {
      SERVICE(services, monitor_open, item.hash);
      handed_on++;
    }
  }
  if (media_drag && handed_on > 0) SERVICE(services, media_drag_items_ready);
  os_drag_end(app, services);
}

void _drag_enter(Input_App_State* app, const Input_Services* services,
                 const std::vector<std::string>& paths) {
  // Ends an earlier drag first, so its items and previews do not mix with the new ones.
  os_drag_end(app, services);
  if (paths.empty()) return;
  // Projects, timelines and folders are not previewed; their drop is routed by ending.
  for (const std::string& path : paths) {
    // One such path rules out the whole drag: os_drag_active stays false, and the later drop goes
    // to _drop_routed_by_ending with all its paths.
    if (_ends_with_lower(path, ".tarno") || _ends_with_lower(path, ".xml") ||
        _is_directory(path.c_str())) {
      return;
    }
  }
  app->os_drag_active = true;
  for (const std::string& path : paths) {
    app->os_drag_items.push_back({path, hash_fnv1a64(path), false});
  }
}

void _editor_drag_hover(UI_Input* input, Input_Window_Set* windows,
                        const Input_Services* services) {
  if (!services || !services->editor_drag) return;
  Editor_Drag_View drag = services->editor_drag(services->data);
  if (!drag.in_progress) return;
  // The floating window sits under the pointer, so the position is asked for globally.
  // mouse_delta_px has already been computed and does not include this correction.
  if (drag.floating_window) {
    int32_t pos[2];
    if (SERVICE_QUERY(services, global_mouse, pos)) {
      input->mouse_pos[0] = pos[0];
      input->mouse_pos[1] = pos[1];
    }
  }
  Window_Handle inside = nullptr;
  int32_t count = windows ? std::clamp(windows->count, 0, UI_WINDOW_CAPACITY) : 0;
  int32_t excluded = std::clamp(drag.excluded_count, 0, 2);
  // There is no early exit: where windows overlap, the last match in the array wins. If none
  // matches, the hover is cleared, even if digest_input had set one.
  for (int32_t i = 0; i < count; i++) {
    Input_Window* w = &windows->windows[i];
    if (!w->platform_handle || !w->visible_previous_frame) continue;
    bool skip = false;
    for (int32_t x = 0; x < excluded; x++) skip |= w->id == drag.excluded_ids[x];
    if (skip) continue;
    // Sizes are in pixels and positions in screen units. At scale 2, a window at 100 that is 800
    // pixels wide covers 100 up to but not including 500, and a pointer at 150 lies at client
    // position 100.
    float scale = w->backing_factor != 0 ? w->backing_factor : 1.0f;
    float mouse[2] = {(float)input->mouse_pos[0], (float)input->mouse_pos[1]};
    bool in = true;
    for (int axis = 0; axis < 2; axis++) {
      in &= w->screen_position[axis] <= mouse[axis] &&
            mouse[axis] < w->screen_position[axis] + w->size[axis] / scale;
    }
    if (!in) continue;
    bool moved = false;
    for (int64_t m = 0; m < input->moved_window_count; m++) {
      moved |= input->moved_windows[m] == w->platform_handle;
    }
    // A window that had a move event already holds its client position from that event.
    if (!moved) {
      for (int axis = 0; axis < 2; axis++) {
        w->mouse_client[axis] = (mouse[axis] - w->screen_position[axis]) * scale;
      }
    }
    inside = w->platform_handle;
  }
  input->mouse_window = inside;
}

}  // namespace

void os_drag_end(Input_App_State* app, const Input_Services* services) {
  // Whoever wants to keep an item clears its preview_loaded before calling this, as both drop
  // handlers do.
  for (const OS_Drag_Item& item : app->os_drag_items) {
    if (item.preview_loaded) SERVICE(services, media_schedule_remove, item.hash);
  }
  app->os_drag_items.clear();
  app->os_drag_bin_target = {};
  app->os_drag_active = false;
}

void digest_platform_input(UI_Input* input, Platform_Event* events, int64_t count,
                           bool invert_scroll_x, bool invert_scroll_y, Input_Window_Set* windows,
                           Input_App_State* app, const Input_Services* services,
                           const Logger* logger) {
  // Must come before the loop below, which frees the path lists held by the events.
  digest_input(input, events, count, invert_scroll_x, invert_scroll_y, windows, logger);

  bool refresh = false;
  for (int64_t i = 0; i < count; i++) {
    Platform_Event& e = events[i];
    Message& m = e.message;
    switch (m.tag) {
      case Message_Window_Closed:
        _window_closed(windows, services, e.window);
        break;
      case Message_Drop_Files: {
        std::vector<std::string> paths = _paths_of(m.drop_files);
        // Without a recorded drag the drop is routed by ending. With one it goes to the bin,
        // unless a media drag is active or the pointer is over a monitor drop target.
        if (!app->os_drag_active) {
          _drop_routed_by_ending(paths, services);
        } else if (!SERVICE_QUERY(services, media_drag_active) &&
                   !SERVICE_QUERY(services, monitor_drop_target)) {
          _drop_into_bin(app, services);
        } else {
          _drop_on_editor(app, services);
          refresh = true;
        }
        path_list_free(&m.drop_files);
        break;
      }
      case Message_Drag_Enter:
        _drag_enter(app, services, _paths_of(m.drop_files));
        path_list_free(&m.drop_files);
        break;
      case Message_Drag_Leave:
        os_drag_end(app, services);
        break;
      case Message_Action: {
        int64_t type = m.action.type;
        // The number comes from outside the program, so it is checked before the cast; zero and
        // below are refused too.
        if (type <= 0 || type >= ACTION_TYPE_COUNT) {
          LOG_WARNF(logger, "[core] ignoring an unknown action %lld from the system", (long long)type);
          break;
        }
        // Paths still queued are discarded, or the loop after the events would open them as well.
        // An action without a path passes on an empty string.
        if ((Action_Type)type == Action_Type::load_from_platform) app->pending_open_paths.clear();
        std::string path = m.action.path ? m.action.path : "";
        SERVICE(services, push_action, (Action_Type)type, path);
        break;
      }
      default:
        break;
    }
  }

  // Drained after all events, so an action in this frame can still cancel the queue. Each path is
  // taken out before its service is called.
  while (!app->pending_open_paths.empty()) {
    std::string path = std::move(app->pending_open_paths.back());
    app->pending_open_paths.pop_back();
    if (path.empty()) continue;
    if (_ends_with_lower(path, ".tarno")) {
      bool autosave = SERVICE_QUERY(services, path_is_in_autosave_dir, path);
      SERVICE(services, project_load, path, autosave);
    } else if (_ends_with_lower(path, ".xml")) {
      SERVICE(services, project_load, path, false);
    } else {
      SERVICE(services, asset_load, path, true);
      refresh = true;
    }
  }
  // One refresh covers all the drops and loads of the frame.
  if (refresh) SERVICE(services, refresh_media_display_paths);

  // Runs last so that its choice of hovered window stands for the rest of the frame.
  _editor_drag_hover(input, windows, services);
}

void input_widget_fill(const UI_Input* input, UI_Widget_Input* out) {
  const UI_Input& in = *input;
  // Lines are filled for every kind of scrolling, while the precise values stay zero unless the
  // frame had precise scrolling. Fields of `out` not set here keep what the caller put there.
  out->wheel_lines[0] = in.scroll_lines[0];
  out->wheel_lines[1] = in.scroll_lines[1];
  out->wheel_precise[0] = in.scroll_precise ? in.scroll[0] : 0.0f;
  out->wheel_precise[1] = in.scroll_precise ? in.scroll[1] : 0.0f;
  // The virtual modifiers: they follow the physical keys, and one let go in
  // the frame it went down (a chord typed faster than a frame) still holds.
  out->shift = input_key_down(&in, Key::shift);
  out->ctrl = input_key_down(&in, Key::ctrl_or_cmd);
  out->alt = input_key_down(&in, Key::alt_or_option);
  // Keeps the postponed release and the toolkit bits from the widgets: 0x2d is passed on as 0x05.
  // The assertion below lets the bits be copied without translation.
  constexpr uint8_t mask = ui_key_pressed | ui_key_released | ui_key_down | ui_key_repeat;
  static_assert(ui_key_pressed == KEY_STATE_PRESSED && ui_key_released == KEY_STATE_RELEASED &&
                ui_key_down == KEY_STATE_DOWN && ui_key_repeat == KEY_STATE_REPEAT);
  for (int k = 0; k < KEY_COUNT; k++) out->keys[k] = in.keys[k].state & mask;
  out->enter_pressed = input_key_pressed(&in, Key::enter) || input_key_pressed(&in, Key::num_enter);
  out->middle_pressed = input_key_pressed(&in, Key::mouse_m);
  static_assert(UI_RUNES_MAX >= UI_TEXT_INPUT_CAPACITY, "the widgets take all of a frame's text");
  int64_t runes = std::min<int64_t>(in.text_input_count, UI_RUNES_MAX);
  for (int64_t i = 0; i < runes; i++) out->runes[i] = in.text_input[i];
  out->rune_count = (int32_t)std::max<int64_t>(runes, 0);
  out->double_click = in.double_click;
  out->mouse_delta[0] = in.mouse_delta[0];
  out->mouse_delta[1] = in.mouse_delta[1];
  out->clock_ns = clock_monotonic_ns();
  out->composition_active = in.composition_active;
  // The text is copied without a terminator, so readers must go by the length. The caret is
  // clamped again in case this buffer is the shorter one.
  int64_t length = std::clamp<int64_t>(in.composition_length, 0, UI_COMPOSITION_MAX);
  std::copy(in.composition_text, in.composition_text + length, (uint8_t*)out->composition);
  out->composition_length = (int32_t)length;
  out->composition_caret = (int32_t)std::clamp<int64_t>(in.composition_caret, 0, length);
}

// Clears the record first, so a field not filled here reads as zero. A click made within one frame
// shows as pressed and down now, and as released in the next frame.
void input_mouse_buttons(const UI_Input* input, UI_Mouse_Buttons* out) {
  *out = {};
  out->left_down = input_key_down(input, Key::mouse_l);
  out->left_pressed = input_key_pressed(input, Key::mouse_l);
  out->left_released = input_key_released(input, Key::mouse_l);
  out->right_down = input_key_down(input, Key::mouse_r);
  out->right_pressed = input_key_pressed(input, Key::mouse_r);
  out->right_released = input_key_released(input, Key::mouse_r);
}
