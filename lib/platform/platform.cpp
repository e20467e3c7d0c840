/*
 * Implements the calls by which the main thread and the application thread reach each other
 * through one shared `Platform_State`. Input goes into the event ring with `platform_push_event`;
 * window, cursor, dialog and clipboard requests go the other way with `platform_push_request`.
 * Calls that need an answer number their request, block in `_wait_for_answer` until the main
 * thread stores that number, and only then read the reply fields. An idle stopwatch, started by
 * `platform_frame_begin` and reset by `platform_frame_end` after activity, tells the application
 * thread when it may sleep. Small helpers for keys, path lists, rectangles and threads complete
 * it.
 */
#include "lib/platform/platform.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<Platform_State*> g_platform_state{nullptr};

// The order must follow `Key` exactly: a name left out in the middle would shift the later ones,
// and one missing at the end would leave a null pointer that key_name hands out.
const char* const KEY_NAMES[KEY_COUNT] = {
    "unknown", "l_shift", "r_shift", "l_ctrl", "r_ctrl", "l_alt", "r_alt", "l_win", "r_win",
    "shift", "ctrl_or_cmd", "alt_or_option", "esc", "tab", "enter", "space", "backspace",
    "insert", "delete", "home", "end", "pgup", "pgdn", "left", "right", "up", "down",
    "d_0", "d_1", "d_2", "d_3", "d_4", "d_5", "d_6", "d_7", "d_8", "d_9",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R",
    "S", "T", "U", "V", "W", "X", "Y", "Z",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14",
    "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    "num_0", "num_1", "num_2", "num_3", "num_4", "num_5", "num_6", "num_7", "num_8", "num_9",
    "num_add", "num_sub", "num_mul", "num_div", "num_decimal", "num_enter", "caps_lock",
    "num_lock", "scroll_lock", "minus", "equal", "l_bracket", "r_bracket", "backslash",
    "semicolon", "quote", "grave", "comma", "period", "slash",
    "mouse_l", "mouse_r", "mouse_m", "mouse_x1", "mouse_x2", "mouse_scroll_up",
    "mouse_scroll_down",
};

namespace {

// `r` is x, y, width, height, with the right and bottom edges outside: {0, 0, 800, 30} holds (799,
// 29) but not (800, 29).
bool _inside(const int32_t r[4], int32_t px, int32_t py) {
  return r[0] <= px && px < r[0] + r[2] && r[1] <= py && py < r[1] + r[3];
}

// How long the application thread waits for the main thread to take a
// request it blocks on (window creation, file dialog) before giving up.
constexpr int64_t MAIN_THREAD_ANSWER_LIMIT_NS = 10ll * 1000000000;

// Waits, waking the main thread every 100 ms, until `word` holds `id`. The
// main thread may mark the request taken (id with the high bit set); from
// then on the wait has no limit, before it gives up after a while.
bool _wait_for_answer(Platform_State* state, Wait_Word* word, uint32_t id) {
  int64_t start = clock_monotonic_ns();
  for (;;) {
    // The acquire load makes the reply fields written before the id visible to the caller, so
    // those plain members may be read only after this function returned true. Another id in the
    // word is the answer to some other request and is waited past.
    uint32_t done = word->load(std::memory_order_acquire);
    if (done == id) return true;
    // Request 7, for example, is marked taken as 0x80000007 and answered as 7.
    bool taken = done == (id | 0x80000000u);
    if (!taken && clock_monotonic_ns() - start > MAIN_THREAD_ANSWER_LIMIT_NS) return false;
    platform_wake_main(state);
    // `done` is the value the word is expected to hold, so an answer stored between the load and
    // this call ends the wait at once instead of being slept through.
    futex_wait(word, done, 100 * 1000000ll);
  }
}

}  // namespace

const char* key_name(Key key) {
  int k = (int)key;
  return k >= 0 && k < KEY_COUNT ? KEY_NAMES[k] : "unknown";
}

// Relies on the order of `Key`: digits and letters lie between d_0 and Z, keypad digits and
// operators between num_0 and num_decimal (num_enter comes just after and is left out),
// punctuation between minus and slash. A key inserted into one of these ranges counts as a text
// key.
bool key_is_text_key(Key key) {
  int k = (int)key;
  if (key == Key::space) return true;
  if (k >= (int)Key::d_0 && k <= (int)Key::Z) return true;
  if (k >= (int)Key::num_0 && k <= (int)Key::num_decimal) return true;
  return k >= (int)Key::minus && k <= (int)Key::slash;
}

// One block holds the pointers first, which keeps them aligned, then the strings with their
// terminators. With 8-byte pointers, "/a" and "/bc" need 16 + 3 + 4 = 23 bytes, with the strings
// at offsets 16 and 19. No paths or a failed allocation give an empty list.
Path_List path_list_make(const std::vector<std::string>& paths) {
  size_t bytes = paths.size() * sizeof(char*);
  for (const auto& p : paths) bytes += p.size() + 1;
  Path_List list{};
  if (paths.empty()) return list;
  char* block = (char*)std::malloc(bytes);
  if (!block) return list;
  list.paths = (char**)block;
  char* text = block + paths.size() * sizeof(char*);
  for (const auto& p : paths) {
    std::memcpy(text, p.c_str(), p.size() + 1);
    list.paths[list.count++] = text;
    text += p.size() + 1;
  }
  return list;
}

void path_list_free(Path_List* list) {
  // The pointer array starts the block, so this one call frees the strings too; none of them may
  // be freed alone.
  std::free(list->paths);
  *list = {};
}

void platform_event_release(Platform_Event* event) {
  switch (event->message.tag) {
    case Message_Drop_Files:
    case Message_Drag_Enter:
      path_list_free(&event->message.drop_files);
      break;
    case Message_Action:
      std::free(event->message.action.path);
      event->message.action.path = nullptr;
      break;
    default:
      break;
  }
  // With the tag cleared, releasing the same record again frees nothing.
  event->message.tag = Message_None;
}

// `buf` is filled by the switch alone, so a new message tag needs a case here. Composed text and
// file paths appear only as a length or a count.
std::string platform_event_describe(const Platform_Event& e) {
  char buf[512];
  const Message& m = e.message;
  switch (m.tag) {
    case Message_None: std::snprintf(buf, sizeof buf, "none"); break;
    case Message_Quit: std::snprintf(buf, sizeof buf, "quit"); break;
    case Message_Window_Closed: std::snprintf(buf, sizeof buf, "window_closed"); break;
    case Message_Mouse_Move:
      std::snprintf(buf, sizeof buf, "mouse_move screen=%d,%d client=%d,%d delta=%g,%g",
                    m.mouse_move.pos_screen[0], m.mouse_move.pos_screen[1],
                    m.mouse_move.pos_client[0], m.mouse_move.pos_client[1],
                    (double)m.mouse_move.delta[0], (double)m.mouse_move.delta[1]);
      break;
    case Message_Mouse_Scroll_X:
    case Message_Mouse_Scroll_Y:
      std::snprintf(buf, sizeof buf, "%s delta=%g lines=%g precision=%d",
                    m.tag == Message_Mouse_Scroll_X ? "scroll_x" : "scroll_y",
                    (double)m.scroll.delta, (double)m.scroll.lines, m.scroll.precision);
      break;
    case Message_Key_Pressed:
      std::snprintf(buf, sizeof buf, "key_pressed %s double_click=%d",
                    key_name(m.key_pressed.key), m.key_pressed.double_click);
      break;
    case Message_Key_Released:
      std::snprintf(buf, sizeof buf, "key_released %s", key_name(m.key_released.key));
      break;
    case Message_Text_Input:
      // At least four hex digits: 0x41 prints as U+0041, 0x1F600 as U+1F600.
      std::snprintf(buf, sizeof buf, "text_input U+%04X", m.text_input.chr);
      break;
    case Message_Text_Composition:
      std::snprintf(buf, sizeof buf, "text_composition length=%d caret=%d active=%d",
                    m.composition.length, m.composition.caret, m.composition.active);
      break;
    case Message_Drop_Files:
    case Message_Drag_Enter:
      std::snprintf(buf, sizeof buf, "%s count=%lld",
                    m.tag == Message_Drop_Files ? "drop_files" : "drag_enter",
                    (long long)m.drop_files.count);
      break;
    case Message_Drag_Leave: std::snprintf(buf, sizeof buf, "drag_leave"); break;
    case Message_Misc: std::snprintf(buf, sizeof buf, "misc %d", (int)m.misc.event); break;
    case Message_Kill_Focus: std::snprintf(buf, sizeof buf, "kill_focus"); break;
    case Message_Action:
      std::snprintf(buf, sizeof buf, "action %lld", (long long)m.action.type);
      break;
  }
  std::string s = buf;
  std::snprintf(buf, sizeof buf, " ctrl=%d alt=%d shift=%d window=%d", e.control, e.option, e.shift,
                e.window != nullptr);
  return s + buf;
}

// Takes over the paths inside `message` whether the push succeeds or not, since a dropped record
// is released here. The caller must not use or free them afterwards.
bool platform_push_event(Platform_State* state, Window_Handle window, uint64_t flags,
                         const Message& message) {
  Platform_Event e{};
  e.control = (flags & MODIFIER_CONTROL) != 0;
  e.option = (flags & MODIFIER_OPTION) != 0;
  e.shift = (flags & MODIFIER_SHIFT) != 0;
  e.window = window;
  e.message = message;
  if (ring_push(&state->events, e)) return true;
  state->events_dropped.fetch_add(1, std::memory_order_relaxed);
  platform_event_release(&e);
  return false;
}

// Unlike platform_push_event this frees nothing on failure: a caller whose request carries heap
// data must free it when false comes back.
bool platform_push_request(Platform_State* state, const App_Message& message) {
  if (ring_push(&state->requests, message)) return true;
  state->requests_dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// The flag is stored before `sleeping` is read, both sequentially consistent. With weaker ordering
// this thread could still see the other awake while the other, about to sleep, misses the flag,
// and the redraw would wait for the next wake.
void platform_request_redraw(Platform_State* state) {
  state->redraw_requested.store(true, std::memory_order_seq_cst);
  if (state->sleeping.load(std::memory_order_seq_cst)) semaphore_signal(&state->sleep_semaphore);
}

void platform_wake_main(Platform_State* state) {
  if (state->pump.wake) state->pump.wake(state);
}

void platform_push_key_released(Platform_State* state, Window_Handle window, uint64_t flags,
                                Key key) {
  Message m{};
  m.tag = Message_Key_Released;
  m.key_released.key = key;
  platform_push_event(state, window, flags, m);
  platform_request_redraw(state);
}

void platform_push_quit(Platform_State* state) {
  // Counted first: when the ring is full the record is lost, the quit is not.
  state->quit_pending.fetch_add(1, std::memory_order_release);
  Message m{};
  m.tag = Message_Quit;
  platform_push_event(state, nullptr, 0, m);
  platform_request_redraw(state);
}

// Turns a change of the modifier bits into key records, one for each bit that differs. From shift
// to shift + control gives one press of l_ctrl, carrying both modifiers. The bits do not tell
// sides apart, so the left key stands for either.
void platform_flags_changed(Platform_State* state, Window_Handle window, uint64_t flags) {
  uint64_t old = state->modifier_flags;
  state->modifier_flags = flags;
  const struct {
    uint64_t bit;
    Key key;
  } bits[] = {{MODIFIER_SHIFT, Key::l_shift},
              {MODIFIER_CONTROL, Key::l_ctrl},
              {MODIFIER_OPTION, Key::l_alt},
              {MODIFIER_COMMAND, Key::l_win}};
  for (const auto& b : bits) {
    bool now = flags & b.bit, before = old & b.bit;
    if (now == before) continue;
    Message m{};
    if (now) {
      m.tag = Message_Key_Pressed;
      m.key_pressed.key = b.key;
    } else {
      m.tag = Message_Key_Released;
      m.key_released.key = b.key;
    }
    platform_push_event(state, window, flags, m);
    platform_request_redraw(state);
  }
}

bool platform_show_file_dialog(Platform_State* state, Window_Handle window,
                               const File_Dialog_Desc& desc, std::string* path,
                               std::vector<std::string>* paths) {
  // Cleared first, so both outputs are empty when the request is dropped or goes unanswered.
  if (path) path->clear();
  if (paths) paths->clear();
  uint32_t id = ++state->file_dialog_next_id;
  // When the counter wraps, 0 is skipped, so no request ever carries that id.
  if (id == 0) id = ++state->file_dialog_next_id;
  App_Message m{};
  m.tag = App_Message_Show_File_Dialog;
  m.show_file_dialog.window = window;
  m.show_file_dialog.desc = new File_Dialog_Desc(desc);
  m.show_file_dialog.id = id;
  if (!platform_push_request(state, m)) {
    // No answer can ever come for a request that never reached the main thread.
    delete m.show_file_dialog.desc;
    LOG_ERRORF(&state->source_logger, "[platform] File dialog request dropped: the request queue is full");
    return false;
  }
  // Bounded only until the main thread has taken the request: a person may
  // keep the dialog open as long as they like.
  if (!_wait_for_answer(state, &state->file_dialog_done, id)) {
    LOG_ERRORF(&state->source_logger, "[platform] File dialog request was not answered; giving up");
    return false;
  }
  // Copied before the result is looked at, so the outputs hold whatever the main thread stored
  // even when false is returned.
  if (path) *path = state->file_dialog_path;
  if (paths) *paths = state->file_dialog_paths;
  return state->file_dialog_ok;
}

namespace {

// Takes ownership of `text`; null asks for a read. A dropped request frees it here, but after a
// successful push the main thread owns it, so giving up on the wait must not free it.
bool _clipboard_text_request(Platform_State* state, char* text) {
  uint32_t id = ++state->clipboard_text_next_id;
  // Ids stay below the high bit because that bit marks a request as taken: for an id of 0x80000000
  // or more, the taken mark would equal the id itself and pass for the answer.
  if (id == 0 || id >= 0x80000000u) id = state->clipboard_text_next_id = 1;
  App_Message m{};
  m.tag = App_Message_Clipboard_Text;
  m.clipboard_text.text = text;
  m.clipboard_text.id = id;
  if (!platform_push_request(state, m)) {
    std::free(text);
    return false;
  }
  return _wait_for_answer(state, &state->clipboard_text_done, id) && state->clipboard_text_ok;
}

}  // namespace

// `text` needs no terminator, as the copy gets its own. Length 0 is valid and sends an empty
// string, which differs from the null pointer that would ask for a read.
bool _clipboard_set_text(Platform_State* state, const char* text, int64_t length) {
  if (!text || length < 0) return false;
  char* copy = (char*)std::malloc((size_t)length + 1);
  if (!copy) return false;
  std::memcpy(copy, text, (size_t)length);
  copy[length] = 0;
  return _clipboard_text_request(state, copy);
}

bool _clipboard_get_text(Platform_State* state, std::string* out) {
  out->clear();
  if (!_clipboard_text_request(state, nullptr)) return false;
  *out = state->clipboard_text;
  // An empty clipboard therefore looks the same as a failed read.
  return !out->empty();
}

void platform_set_relative_mouse(Platform_State* state, bool enabled) {
  // With a script in charge of the input, the request is not even queued.
  if (state->scripted_input) return;
  App_Message m{};
  m.tag = App_Message_Set_Relative_Mouse;
  m.set_relative_mouse.enabled = enabled;
  platform_push_request(state, m);
  platform_wake_main(state);
}

// Queues the request without waking the main thread, unlike platform_window_request, so it waits
// until that thread next gets to the ring.
void platform_window_reposition(Platform_State* state, Window_Handle window, float x, float y) {
  App_Message m{};
  m.tag = App_Message_Window;
  m.window.window = window;
  m.window.tag = App_Message_Window_Reposition;
  m.window.screen_coordinates[0] = x;
  m.window.screen_coordinates[1] = y;
  platform_push_request(state, m);
}

void platform_window_begin_move(Platform_State* state, Window_Handle window) {
  platform_window_request(state, window, App_Message_Window_Begin_Move);
}

void platform_window_request(Platform_State* state, Window_Handle window, App_Message_Window_Tag tag) {
  App_Message m{};
  m.tag = App_Message_Window;
  m.window.window = window;
  m.window.tag = tag;
  platform_push_request(state, m);
  platform_wake_main(state);
}

void platform_window_set_fullscreen(Platform_State* state, Window_Handle window, bool fullscreen) {
  App_Message m{};
  m.tag = App_Message_Window;
  m.window.window = window;
  m.window.tag = App_Message_Window_Set_Fullscreen;
  m.window.fullscreen = fullscreen;
  platform_push_request(state, m);
  platform_wake_main(state);
}

void platform_set_cursor(Platform_State* state, Cursor cursor) {
  App_Message m{};
  m.tag = App_Message_Set_Cursor;
  m.set_cursor.desired_cursor = cursor;
  platform_push_request(state, m);
}

void platform_request_quit(Platform_State* state) {
  App_Message m{};
  m.tag = App_Message_Quit;
  if (!platform_push_request(state, m)) {
    // The main thread must still learn of it: quit through the event side.
    state->quit_pending.fetch_add(1, std::memory_order_release);
  }
  platform_wake_main(state);
}

// Blocks the application thread until the window exists or the wait gives up. Fields not set here
// stay zero: no parent, not maximized, not translucent.
Window_Handle platform_create_window(Platform_State* state, float width, float height, float x,
                                     float y, bool popup, bool hidden) {
  App_Message m{};
  m.tag = App_Message_Create_Window;
  m.create_window.dimension[0] = width;
  m.create_window.dimension[1] = height;
  m.create_window.screen_position[0] = x;
  m.create_window.screen_position[1] = y;
  m.create_window.popup = popup;
  m.create_window.hidden = hidden;
  uint32_t id = ++state->create_window_next_id;
  if (id == 0) id = ++state->create_window_next_id;
  m.create_window.id = id;
  if (!platform_push_request(state, m)) {
    LOG_ERRORF(&state->source_logger, "[platform] Window request dropped: the request queue is full");
    return nullptr;
  }
  if (!_wait_for_answer(state, &state->create_window_done, id)) {
    LOG_ERRORF(&state->source_logger, "[platform] Window creation was not answered; giving up");
    return nullptr;
  }
  return state->create_window_reply.load(std::memory_order_acquire);
}

bool platform_window_hit_test(const Platform_Window* slot, int32_t px, int32_t py) {
  int32_t region[4];
  for (int i = 0; i < 4; i++) region[i] = slot->drag_region[i].load(std::memory_order_relaxed);
  if (!_inside(region, px, py)) return false;
  for (int e = 0; e < 3; e++) {
    int32_t r[4];
    for (int i = 0; i < 4; i++) r[i] = slot->drag_exclusions[e][i].load(std::memory_order_relaxed);
    // An exclusion without a positive width and height is unused and excludes nothing.
    if (r[2] > 0 && r[3] > 0 && _inside(r, px, py)) return false;
  }
  return true;
}

// Sharing only an edge is no overlap: against a screen {0, 0, 1920, 1080} a window at x = 1920
// fails 1920 < 1920, while one at x = 1919 and y = 0 with a positive size overlaps by a pixel
// column. No screens gives false.
bool rect_overlaps_any(const float r[4], const float (*screens)[4], int n) {
  for (int i = 0; i < n; i++) {
    const float* f = screens[i];
    if (r[0] < f[0] + f[2] && r[0] + r[2] > f[0] && r[1] < f[1] + f[3] && r[1] + r[3] > f[1]) {
      return true;
    }
  }
  return false;
}

// `idle_start` is taken from clock_monotonic_ns, so `now_raw_ns` must come from the same clock.
int64_t platform_idle_elapsed(const Platform_State* state, int64_t now_raw_ns) {
  int64_t e = state->idle_accumulated;
  if (state->idle_running) e += now_raw_ns - state->idle_start;
  return e;
}

// Below the limit the redraw flag is left untouched. Past it, the exchange takes the flag: after
// 1.2 s idle with a redraw pending, the first call clears it and returns false, and the next
// returns true unless a new redraw or activity came in between.
bool platform_idle_take_sleep(Platform_State* state, int64_t now_raw_ns) {
  if (platform_idle_elapsed(state, now_raw_ns) < PLATFORM_IDLE_LIMIT_NS) return false;
  return !state->redraw_requested.exchange(false);
}

// With `wake_at_ns` at 5 s, a call at 3 s gives 2 s and a call at 6 s gives 0, so an overdue time
// never turns into the negative value that means no limit.
int64_t platform_idle_sleep_ns(const Platform_State* state, int64_t now_ns) {
  if (state->wake_at_ns <= 0) return -1;
  return state->wake_at_ns > now_ns ? state->wake_at_ns - now_ns : 0;
}

// A stopwatch already running is left alone, so idle time adds up across frames, the waits between
// them included. `activity` must be set between this call and platform_frame_end to count.
void platform_frame_begin(Platform_State* state) {
  state->activity = false;
  if (!state->idle_running) {
    state->idle_running = true;
    state->idle_start = clock_monotonic_ns();
  }
}

void platform_frame_end(Platform_State* state) {
  if (state->activity) {
    state->idle_accumulated = 0;
    state->idle_running = false;
  }
}

// `*thread` is written only on success and after the new thread may already be running, so
// `procedure` must not depend on it.
bool platform_thread_start(uint64_t* thread, void* (*procedure)(void*), void* data,
                           const char* name) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, PLATFORM_THREAD_STACK_SIZE);
  pthread_t t;
  int r = pthread_create(&t, &attr, procedure, data);
  pthread_attr_destroy(&attr);
  if (r != 0) return false;
  if (name) {
    // Linux accepts thread names of at most 15 characters plus the terminator and rejects longer
    // ones, so the name is cut to fit.
    char short_name[16];
    std::snprintf(short_name, sizeof short_name, "%s", name);
    pthread_setname_np(t, short_name);
  }
  *thread = (uint64_t)t;
  return true;
}
