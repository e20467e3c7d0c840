/*
 * Pops requests in order and dispatches each by its tag, keeping the records in `Platform_State`
 * in step with what the window system is asked to do. Callbacks may be null, in which case the
 * bookkeeping and replies still happen. Window creation, file dialogs and clipboard text answer
 * their requester by writing the result first, then storing the request id and waking the futex on
 * it. The count of visible windows decides when hiding or closing a window ends the application.
 */
#include "lib/platform/requests.h"

#include <cstdlib>

namespace {

// Called only after a hide or a close, so having no windows yet, or failing to create one, does
// not quit.
bool _quit_test(Platform_State* state) {
  if (state->visible_window_count > 0) return false;
  platform_push_quit(state);
  return true;
}

void _create_window(Platform_State* state, const Window_System* system, const App_Message& m) {
  Window_Geometry g{};
  Window_Handle w = system->create_window ? system->create_window(system->data, state, m, &g)
                                          : nullptr;
  if (!w) {
    LOG_ERRORF(&state->source_logger, "[platform] Failed to create window");
  } else {
    // The first window made becomes the main one; later windows find `main_window` already set.
    bool first = state->main_window == nullptr;
    if (first) state->main_window = w;
    state->visible_window_count += m.create_window.hidden ? 0 : 1;
    Platform_Window* slot = nullptr;
    // Closed slots are reused before the array grows, so `window_count` is the number of slots
    // ever used, not of live windows. After closing the middle one of three it stays 3, and the
    // next window takes index 1.
    for (int i = 0; i < state->window_count; i++) {
      if (!state->windows[i].live) {
        slot = &state->windows[i];
        break;
      }
    }
    if (!slot && state->window_count < PLATFORM_MAX_WINDOWS) {
      slot = &state->windows[state->window_count++];
    }
    if (!slot) {
      LOG_ERRORF(&state->source_logger,
                 "[platform] Window slots exhausted (%d live windows), window will not be tracked",
                 (int)state->window_count);
    } else {
      slot->window = w;
      slot->parent = m.create_window.parent_window;
      // The geometry starts zeroed, so a callback that leaves the scale unset gives 1.
      slot->backing_scale = g.backing_scale > 0 ? g.backing_scale : 1;
      slot->live = true;
      slot->main = first;
      slot->maximized = m.create_window.is_maximized;
      slot->popup = m.create_window.popup;
      slot->visible = !m.create_window.hidden;
      slot->width = g.width;
      slot->height = g.height;
      slot->screen_x = g.screen_x;
      slot->screen_y = g.screen_y;
      slot->minimum_size[0] = slot->minimum_size[1] = 0;
      for (auto& v : slot->drag_region) v.store(0, std::memory_order_relaxed);
      for (auto& r : slot->drag_exclusions) {
        for (auto& v : r) v.store(0, std::memory_order_relaxed);
      }
      slot->title_bar_height = 0;
    }
  }
  // The handle is stored before the id, so a thread that acquires its own id also sees the
  // matching handle. A failed creation replies too, with null, so the requester is not left
  // waiting.
  state->create_window_reply.store(w, std::memory_order_release);
  state->create_window_done.store(m.create_window.id, std::memory_order_release);
  futex_wake(&state->create_window_done, 1);
}

// True when the request left no visible window.
bool _window_request(Platform_State* state, const Window_System* system, const App_Message& m) {
  Platform_Window* slot = platform_window_slot(state, m.window.window);
  bool quit = false;
  switch (m.window.tag) {
    case App_Message_Window_Hide:
      // For a tracked window the count changes only when its visible flag does: hiding it twice
      // subtracts once.
      if (!slot || slot->visible) state->visible_window_count--;
      if (slot) slot->visible = false;
      if (system->window_op) system->window_op(system->data, state, m);
      return _quit_test(state);
    case App_Message_Window_Show:
      if (!slot || !slot->visible) state->visible_window_count++;
      if (slot) slot->visible = true;
      break;
    case App_Message_Window_Minimize:
      if (slot) slot->maximized = false;
      break;
    case App_Message_Window_Maximize:
      if (slot) slot->maximized = true;
      break;
    case App_Message_Window_Restore:
      if (slot) slot->maximized = false;
      break;
    case App_Message_Window_Close:
      if (slot) {
        // The slot is given up before the callback runs, so a `platform_window_slot` lookup from
        // there no longer finds this window. A window that was already hidden has left the count
        // and is not subtracted again.
        slot->live = false;
        if (slot->visible) {
          slot->visible = false;
          state->visible_window_count--;
        }
      }
      if (system->window_op) system->window_op(system->data, state, m);
      return _quit_test(state);
    default:
      break;
  }
  if (system->window_op) system->window_op(system->data, state, m);
  return quit;
}

void _set_cursor(Platform_State* state, const Window_System* system, Cursor c) {
  if (c != Cursor::hidden) {
    // `show` is true only on the first change away from hidden, and repeated hide requests make no
    // further call, so hide and show calls stay paired.
    bool show = state->cursor_hidden;
    state->cursor_hidden = false;
    if ((int)c >= 0 && (int)c < CURSOR_COUNT && system->set_cursor) {
      system->set_cursor(system->data, c, false, show);
    }
  } else if (!state->cursor_hidden) {
    state->cursor_hidden = true;
    if (system->set_cursor) system->set_cursor(system->data, c, true, false);
  }
  state->cursor = c;
}

void _file_dialog(Platform_State* state, const Window_System* system, const App_Message& m) {
  uint32_t id = m.show_file_dialog.id;
  // The top bit says the request has been picked up while the dialog may still be open; the plain
  // id follows when the result is ready. Request 5 shows 0x80000005, then 5. This needs ids below
  // 0x80000000.
  state->file_dialog_done.store(id | 0x80000000u, std::memory_order_release);
  futex_wake(&state->file_dialog_done, 1);
  std::string path;
  std::vector<std::string> paths;
  bool ok = false;
  if (system->run_file_dialog && m.show_file_dialog.desc) {
    ok = system->run_file_dialog(system->data, state, *m.show_file_dialog.desc, &path, &paths);
  }
  // The description belongs to the request and is freed here even when no dialog could run, so the
  // callback must not keep a reference to it.
  delete m.show_file_dialog.desc;
  state->file_dialog_ok = ok;
  // Cleared on failure, so paths from an earlier dialog cannot be taken for this one's. All result
  // fields must be written before the release store of the id.
  state->file_dialog_path = ok ? path : std::string();
  state->file_dialog_paths = ok ? paths : std::vector<std::string>();
  state->file_dialog_done.store(id, std::memory_order_release);
  futex_wake(&state->file_dialog_done, 1);
}

void _clipboard_text(Platform_State* state, const Window_System* system, const App_Message& m) {
  std::string got;
  bool ok = system->clipboard_text && system->clipboard_text(system->data, m.clipboard_text.text, &got);
  // The request owns its text, which must come from `malloc`. Freeing waits until the callback has
  // used it, and a null text is harmless to `free`.
  std::free(m.clipboard_text.text);
  state->clipboard_text_ok = ok;
  state->clipboard_text = ok ? got : std::string();
  state->clipboard_text_done.store(m.clipboard_text.id, std::memory_order_release);
  futex_wake(&state->clipboard_text_done, 1);
}

}  // namespace

Platform_Window* platform_window_slot(Platform_State* state, Window_Handle window) {
  if (!window) return nullptr;
  for (int i = 0; i < state->window_count; i++) {
    // A closed slot keeps its old handle, so the `live` test is needed to stop it matching.
    if (state->windows[i].live && state->windows[i].window == window) return &state->windows[i];
  }
  return nullptr;
}

bool process_app_messages(Platform_State* state, const Window_System* system) {
  App_Message m;
  while (ring_pop(&state->requests, &m)) {
    switch (m.tag) {
      case App_Message_Create_Window:
        _create_window(state, system, m);
        break;
      case App_Message_Window:
        // Quitting returns at once and leaves later requests in the ring.
        if (_window_request(state, system, m)) return true;
        break;
      case App_Message_Set_Cursor:
        _set_cursor(state, system, m.set_cursor.desired_cursor);
        break;
      case App_Message_Set_Mouse_Pos:
        if (system->set_mouse_pos) system->set_mouse_pos(system->data, m);
        break;
      case App_Message_Set_Relative_Mouse:
        // Only a real change is passed on; repeating the current mode makes no system call.
        if (m.set_relative_mouse.enabled != state->relative_mouse) {
          state->relative_mouse = m.set_relative_mouse.enabled;
          if (system->set_relative_mouse) system->set_relative_mouse(system->data, state->relative_mouse);
        }
        break;
      case App_Message_Set_Text_Input:
        if (system->set_text_input) system->set_text_input(system->data, m);
        break;
      case App_Message_Quit:
        platform_push_quit(state);
        return true;
      case App_Message_Show_File_Dialog:
        _file_dialog(state, system, m);
        break;
      case App_Message_Clipboard_Text:
        _clipboard_text(state, system, m);
        break;
      default:
        break;
    }
  }
  // Looked at only once the ring has been found empty, so requests the application thread queued
  // before ending are carried out first.
  return state->app_thread_done.load(std::memory_order_acquire) != 0;
}
