#pragma once
// The process-wide platform record shared by the main thread (system events,
// windows, cursors, dialogs) and the application thread (the editor). The two
// threads never call each other: they meet in the event ring (main ->
// application), the request ring (application -> main) and a few atomic words.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/platform/futex.h"
#include "lib/platform/log.h"
#include "lib/platform/ring.h"

struct Worker_Pool;
struct Platform_State;

// The system window (an SDL_Window*), null for none.
using Window_Handle = void*;

enum class Key : int16_t {
  unknown, l_shift, r_shift, l_ctrl, r_ctrl, l_alt, r_alt, l_win, r_win, shift, ctrl_or_cmd,
  alt_or_option, esc, tab, enter, space, backspace, insert, del, home, end, pgup, pgdn, left,
  right, up, down,
  d_0, d_1, d_2, d_3, d_4, d_5, d_6, d_7, d_8, d_9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  F21, F22, F23, F24,
  num_0, num_1, num_2, num_3, num_4, num_5, num_6, num_7, num_8, num_9,
  num_add, num_sub, num_mul, num_div, num_decimal, num_enter, caps_lock, num_lock, scroll_lock,
  minus, equal, l_bracket, r_bracket, backslash, semicolon, quote, grave, comma, period, slash,
  mouse_l, mouse_r, mouse_m, mouse_x1, mouse_x2, mouse_scroll_up, mouse_scroll_down,
};
constexpr int KEY_COUNT = 124;
static_assert((int)Key::mouse_l == 117 && (int)Key::mouse_scroll_down == KEY_COUNT - 1);

// The value names of `Key`, indexed by value.
extern const char* const KEY_NAMES[KEY_COUNT];
const char* key_name(Key key);
// The keys whose press may type text.
bool key_is_text_key(Key key);

enum class Misc_Event : int8_t {
  mouse_double_click, mouse_leave, window_revealed, swipe_left, swipe_right,
};

enum Message_Tag : uint8_t {
  Message_None,
  Message_Quit,
  Message_Window_Closed,
  Message_Mouse_Move,
  Message_Mouse_Scroll_X,
  Message_Mouse_Scroll_Y,
  Message_Key_Pressed,
  Message_Key_Released,
  Message_Text_Input,
  Message_Text_Composition,
  Message_Drop_Files,
  Message_Drag_Enter,
  Message_Drag_Leave,
  Message_Misc,
  Message_Kill_Focus,
  Message_Action,
};

// Paths carried by drop and drag records: one malloc block holding the
// pointer array and the strings, owned by whoever holds the record.
struct Path_List {
  char** paths;
  int64_t count;
};
Path_List path_list_make(const std::vector<std::string>& paths);
void path_list_free(Path_List* list);

struct Message {
  Message_Tag tag;
  union {
    struct { int32_t pos_screen[2]; int32_t pos_client[2]; float delta[2]; } mouse_move;
    struct { float delta; float lines; bool precision; } scroll;  // _X and _Y
    struct { Key key; bool double_click; } key_pressed;
    struct { Key key; } key_released;
    struct { uint32_t chr; } text_input;
    struct { char text[256]; int32_t length; int32_t caret; bool active; } composition;
    Path_List drop_files;  // _Drop_Files and _Drag_Enter
    struct { Misc_Event event; } misc;
    struct { int64_t type; char* path; } action;  // path: malloc'd or null
  };
};

struct Platform_Event {
  bool control;
  bool option;
  bool shift;
  Window_Handle window;
  Message message;
};

// Frees what the record owns (paths) and clears it.
void platform_event_release(Platform_Event* event);
// One line describing the record ("key_pressed A double_click=0 ctrl=0 ...").
std::string platform_event_describe(const Platform_Event& event);

enum class Cursor : int8_t {
  arrow, hidden, ibeam, size_we, size_ns, size_nwse, size_nesw, move, hand_point, open_hand,
  closed_hand, crosshair,
};
constexpr int CURSOR_COUNT = 12;

struct Window_Region {
  float position[2];
  float size[2];
  float corner_radius;
};

enum class File_Dialog_Kind : int8_t {
  open_file, open_files, open_file_or_directory, save_file, pick_directory,
};

struct File_Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct File_Dialog_Desc {
  File_Dialog_Kind kind;
  std::string title;
  std::vector<File_Filter> filters;
  std::string default_extension;
  std::string initial_dir;
  std::string initial_name;
};

enum App_Message_Tag : uint8_t {
  App_Message_None,
  App_Message_Create_Window,
  App_Message_Window,
  App_Message_Set_Cursor,
  App_Message_Set_Mouse_Pos,
  App_Message_Set_Relative_Mouse,
  App_Message_Set_Text_Input,
  App_Message_Quit,
  App_Message_Show_File_Dialog,
  App_Message_Clipboard_Text,
};

enum App_Message_Window_Tag : uint8_t {
  App_Message_Window_None,
  App_Message_Window_Resize,
  App_Message_Window_Reposition,
  App_Message_Window_Set_Region,
  App_Message_Window_Set_Opacity,
  App_Message_Window_Set_Buttons_Opacity,
  App_Message_Window_Hide,
  App_Message_Window_Show,
  App_Message_Window_Minimize,
  App_Message_Window_Maximize,
  App_Message_Window_Maximize_Toggle,
  App_Message_Window_Set_Fullscreen,
  App_Message_Window_Restore,
  App_Message_Window_Close,
  App_Message_Window_Begin_Move,
};

struct App_Message {
  App_Message_Tag tag;
  union {
    struct {
      float dimension[2];
      float screen_position[2];
      Window_Handle parent_window;
      bool is_maximized, popup, click_through, hidden;
      Window_Region region;
      bool translucent;
      uint32_t id;  // answered in `create_window_done`
    } create_window;
    struct {
      Window_Handle window;
      App_Message_Window_Tag tag;
      union {
        float dimension[2];
        float screen_coordinates[2];
        Window_Region region;
        float opacity;
        bool fullscreen;
      };
    } window;
    struct { Cursor desired_cursor; } set_cursor;
    struct { Window_Handle window; bool set_x, set_y; int32_t target[2]; } set_mouse_pos;
    struct { bool enabled; } set_relative_mouse;
    struct { Window_Handle window; bool active; int32_t caret_rectangle[4]; } set_text_input;
    // The description is a heap copy the main thread deletes once done, so a
    // waiter that gave up leaves nothing dangling.
    struct { Window_Handle window; File_Dialog_Desc* desc; uint32_t id; } show_file_dialog;
    // Sets `text` (a malloc'd copy the main thread frees) as the clipboard's
    // plain text, or with null reads it; answered in `clipboard_text_done`.
    struct { char* text; uint32_t id; } clipboard_text;
  };
};

struct Platform_Window {
  Window_Handle window;
  Window_Handle parent;
  float backing_scale;
  bool live, main, maximized, popup, visible;
  float width, height;          // pixels
  float screen_x, screen_y;     // top-left convention
  float minimum_size[2];
  // Written by the application thread, read by the main thread on a
  // mouse-down, hence atomics.
  std::atomic<int32_t> drag_region[4];
  std::atomic<int32_t> drag_exclusions[3][4];
  float title_bar_height;
};

constexpr int PLATFORM_MAX_WINDOWS = 8;
constexpr int64_t EVENT_RING_SIZE = 512;
constexpr int64_t REQUEST_RING_SIZE = 1024;

struct App_Desc {
  std::string name;          // "tarno"
  std::string display_name;  // "Tarno"
  int64_t open_file_action;
};

// The three procedures the application thread runs: once, per frame, once.
struct Platform_App_Hooks {
  void (*init)(Platform_State* state);
  void (*loop)(Platform_State* state);
  void (*fini)(Platform_State* state);
};

// How the application thread wakes the main thread out of its event wait.
struct Platform_Pump {
  void (*wake)(Platform_State* state);
  void* data;
};

struct Platform_State {
  std::vector<std::string> args;
  std::atomic<bool> quit_requested;
  Window_Handle main_window;
  int64_t frame_ns;
  uint64_t frame_count;
  Logger source_logger;
  Logger plain_logger;
  Platform_Window windows[PLATFORM_MAX_WINDOWS];
  int64_t window_count;
  int32_t visible_window_count;
  Platform_Event* frame_events;
  int64_t frame_event_count;
  App_Desc desc;
  void* app_state;
  Platform_App_Hooks hooks;

  Spsc_Ring<App_Message, REQUEST_RING_SIZE> requests;

  // Idle stopwatch (application thread only).
  bool idle_running;
  int64_t idle_start;
  int64_t idle_accumulated;
  bool activity;
  // A monotonic time the idle sleep ends by, so timed work such as an
  // autosave still runs in a sleeping editor (0: sleep until woken).
  int64_t wake_at_ns;
  Wait_Word sleep_semaphore;
  std::atomic<bool> sleeping;
  std::atomic<bool> redraw_requested;
  bool idle_throttle;
  bool no_focus;
  bool no_graphics;

  // The reply to a window request: `create_window_done` holds the id of the
  // request answered last, so a late answer never satisfies a newer request.
  std::atomic<Window_Handle> create_window_reply;
  Wait_Word create_window_done;
  uint32_t create_window_next_id;  // application thread

  Spsc_Ring<Platform_Event, EVENT_RING_SIZE> events;
  Platform_Event frame_event_storage[EVENT_RING_SIZE];

  // Main thread only.
  uint64_t modifier_flags;
  Cursor cursor;
  bool cursor_hidden;
  bool relative_mouse;
  // A script owns the input (application thread): the application then
  // neither moves the system pointer nor switches relative mouse mode.
  bool scripted_input;

  // The display tick stands in for a display link: a timer thread sets
  // `display_tick` at the refresh rate while `wants_frames` is set.
  Wait_Word wants_frames;
  Wait_Word display_link_exists;
  Wait_Word display_tick;

  // File dialogs: `file_dialog_done` holds the id of the last answered request.
  Wait_Word file_dialog_done;
  bool file_dialog_ok;
  std::string file_dialog_path;
  std::vector<std::string> file_dialog_paths;
  uint32_t file_dialog_next_id;  // application thread

  // Plain-text clipboard requests: `clipboard_text_done` holds the id of the
  // request answered last, written after the answer below.
  Wait_Word clipboard_text_done;
  bool clipboard_text_ok;
  std::string clipboard_text;
  uint32_t clipboard_text_next_id;  // application thread

  int32_t logical_processor_count;
  Worker_Pool* pool;

  // A quit that must not be lost to a full ring: counted here as well.
  std::atomic<uint32_t> quit_pending;
  std::atomic<int64_t> events_dropped;
  std::atomic<int64_t> requests_dropped;
  int64_t events_dropped_logged;

  std::string running_stamp_path;  // set only in the instance holding the lock
  Platform_Pump pump;
  Wait_Word app_thread_done;
  int event_dump_fd;               // tests: every frame event as a text line
};

// The process's platform record once start-up made it (the FFmpeg log hook
// and signal paths find it here); null before.
extern std::atomic<Platform_State*> g_platform_state;

// Modifier flag bits of `modifier_flags` and of `platform_flags_changed`.
constexpr uint64_t MODIFIER_SHIFT = 1ull << 17;
constexpr uint64_t MODIFIER_CONTROL = 1ull << 18;
constexpr uint64_t MODIFIER_OPTION = 1ull << 19;
constexpr uint64_t MODIFIER_COMMAND = 1ull << 20;

// Ring pushes. A push into a full ring is dropped (and counted); the payload
// of a dropped event is freed. Quit is never lost (see platform_push_quit).
bool platform_push_event(Platform_State* state, Window_Handle window, uint64_t modifier_flags,
                         const Message& message);
bool platform_push_request(Platform_State* state, const App_Message& message);

void platform_request_redraw(Platform_State* state);
void platform_wake_main(Platform_State* state);

// Main-thread producers.
void platform_push_key_released(Platform_State* state, Window_Handle window, uint64_t flags,
                                Key key);
void platform_push_quit(Platform_State* state);
void platform_flags_changed(Platform_State* state, Window_Handle window, uint64_t flags);

// Application-thread producers.
bool platform_show_file_dialog(Platform_State* state, Window_Handle window,
                               const File_Dialog_Desc& desc, std::string* path,
                               std::vector<std::string>* paths);
// Plain text on the system clipboard, carried out by the main thread. Set:
// true when the clipboard took the text. Get: true with the text when the
// clipboard held non-empty text. Both give up (false) when the main thread
// does not answer in time.
bool _clipboard_set_text(Platform_State* state, const char* text, int64_t length);
bool _clipboard_get_text(Platform_State* state, std::string* out);
void platform_set_relative_mouse(Platform_State* state, bool enabled);
void platform_window_reposition(Platform_State* state, Window_Handle window, float x, float y);
void platform_window_begin_move(Platform_State* state, Window_Handle window);
// Asks the main thread to minimise, maximise or restore a window (the window
// sub-messages without arguments).
void platform_window_request(Platform_State* state, Window_Handle window, App_Message_Window_Tag tag);
void platform_window_set_fullscreen(Platform_State* state, Window_Handle window, bool fullscreen);
void platform_set_cursor(Platform_State* state, Cursor cursor);
void platform_request_quit(Platform_State* state);
// Asks the main thread for a window and waits for it (bounded); null on failure.
Window_Handle platform_create_window(Platform_State* state, float width, float height, float x,
                                     float y, bool popup, bool hidden);

// True when the point (pixels) is inside the slot's drag region and outside
// each of its excluded rectangles.
bool platform_window_hit_test(const Platform_Window* slot, int32_t px, int32_t py);

// True when the rectangle (x, y, width, height) overlaps any of the screens
// (same layout); used when restoring floating windows.
bool rect_overlaps_any(const float rect[4], const float (*screens)[4], int screen_count);
// The same against the screens SDL reports (main thread, SDL video running).
bool rect_on_any_screen(const float rect[4]);
// The screens' frames (x, y, width, height), the main screen first; how many
// were written, at most `max`, 0 while SDL video is not running. SDL answers
// from the display list it keeps, so the application thread may ask too.
int platform_screen_frames(float (*out)[4], int max);

// Idle stopwatch, driven by the frame.
int64_t platform_idle_elapsed(const Platform_State* state, int64_t now_raw_ns);
// A second after the last frame that asked for another, the application
// thread stops drawing and sleeps until a redraw is requested.
constexpr int64_t PLATFORM_IDLE_LIMIT_NS = 1'000'000'000;
// Before a frame: true when the thread would sleep now (idle past the limit
// and no redraw asked for since it last looked; the ask is taken).
bool platform_idle_take_sleep(Platform_State* state, int64_t now_raw_ns);
// How long that sleep may last from `now_ns` (monotonic): -1 until woken,
// else the time left to `wake_at_ns`, at least 0.
int64_t platform_idle_sleep_ns(const Platform_State* state, int64_t now_ns);
void platform_frame_begin(Platform_State* state);
void platform_frame_end(Platform_State* state);

// The application thread's procedure: init, frames, fini, then marks itself done.
void* _application_thread(void* platform_state);
// One turn of the application loop without the waits (tests drive it);
// false when the thread must shut down.
bool platform_app_turn(Platform_State* state);

// Thread with an explicit stack size (16 MiB for the application thread and
// pool workers: glibc takes the default from the rlimit at process start).
constexpr size_t PLATFORM_THREAD_STACK_SIZE = 16u * 1024 * 1024;
bool platform_thread_start(uint64_t* thread, void* (*procedure)(void*), void* data,
                           const char* name);
