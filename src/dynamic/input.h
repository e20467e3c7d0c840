#pragma once
// Input digestion: once per frame the application thread folds the frame's
// platform events into the UI input record (keys, mouse, scroll, text, IME),
// then handles what only the editor knows about (closed windows, dropped and
// dragged files, actions sent by the system, paths queued at start-up).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/platform/log.h"
#include "lib/platform/platform.h"
#include "src/dynamic/action/table.h"

// Per-key state bits; bits 5-7 belong to the UI toolkit and digestion keeps them.
constexpr uint8_t KEY_STATE_PRESSED = 0x01;          // went down this frame
constexpr uint8_t KEY_STATE_RELEASED = 0x02;         // went up this frame
constexpr uint8_t KEY_STATE_DOWN = 0x04;             // currently held
constexpr uint8_t KEY_STATE_RELEASE_PENDING = 0x08;  // down and up within one frame
constexpr uint8_t KEY_STATE_REPEAT = 0x10;           // pressed again while down (auto-repeat)
constexpr uint8_t KEY_STATE_TOOLKIT_BITS = 0xe0;

struct Key_State {
  uint8_t state;
  uint8_t releases;  // releases counted this frame
};
static_assert(sizeof(Key_State) == 2);

// Every text event of a frame's events (see UI_RUNES_MAX).
constexpr int UI_TEXT_INPUT_CAPACITY = (int)EVENT_RING_SIZE;
constexpr int UI_COMPOSITION_CAPACITY = 256;
constexpr int UI_WINDOW_CAPACITY = 8;

struct UI_Input {
  Window_Handle mouse_window;     // kept from frame to frame until an event changes it
  Window_Handle revealed_window;  // reported `window_revealed` this frame
  int32_t mouse_pos[2];           // screen coordinates
  int32_t mouse_pos_previous[2];
  int32_t mouse_delta_px[2];
  float mouse_delta[2];  // raw relative motion of the frame
  float scroll_total[2];
  float scroll[2];  // this frame, after the trackpad axis lock
  float scroll_lines[2];
  bool scroll_precise;
  bool double_click;
  uint8_t scroll_lock;  // 0 none, 1 horizontal, 2 vertical
  float scroll_lock_accum[2];
  int64_t scroll_idle_frames;
  Key_State keys[KEY_COUNT];
  uint32_t text_input[UI_TEXT_INPUT_CAPACITY];
  int64_t text_input_count;
  uint8_t composition_text[UI_COMPOSITION_CAPACITY];
  int64_t composition_length;
  int64_t composition_caret;
  bool composition_active;
  bool modifier_held[KEY_COUNT];  // only shift, ctrl_or_cmd and alt_or_option are used
  bool modifier_release_pending[KEY_COUNT];  // let go in its chord's frame: counts next frame
  Window_Handle moved_windows[UI_WINDOW_CAPACITY];
  int64_t moved_window_count;
  bool invert_scroll_x;
  bool invert_scroll_y;
};

// What digestion reads and writes of the UI toolkit's live windows.
struct Input_Window {
  Window_Handle platform_handle;
  uint64_t id;
  float size[2];  // pixels
  float screen_position[2];
  float backing_factor;  // 0 counts as 1
  bool visible_previous_frame;
  bool destroy_in_this_frame;  // set when the system closed the window
  float mouse_client[2];       // written by digestion
};

struct Input_Window_Set {
  Input_Window windows[UI_WINDOW_CAPACITY];
  int32_t count;
  int32_t current;  // the toolkit's current window (top of its stack); -1 none
};

// The UI window of a platform window; a null handle means the current window.
Input_Window* input_window_find(Input_Window_Set* set, Window_Handle handle);

// True when the key went down this frame.
inline bool input_key_pressed(const UI_Input* input, Key key) {
  return (input->keys[(int)key].state & KEY_STATE_PRESSED) != 0;
}
inline bool input_key_down(const UI_Input* input, Key key) {
  return (input->keys[(int)key].state & KEY_STATE_DOWN) != 0;
}
inline bool input_key_released(const UI_Input* input, Key key) {
  return (input->keys[(int)key].state & KEY_STATE_RELEASED) != 0;
}
inline bool input_key_repeated(const UI_Input* input, Key key) {
  return (input->keys[(int)key].state & KEY_STATE_REPEAT) != 0;
}

// The event stage: folds the frame's events into `input`. Allocates nothing.
void digest_input(UI_Input* input, const Platform_Event* events, int64_t count,
                  bool invert_scroll_x, bool invert_scroll_y, Input_Window_Set* windows,
                  const Logger* logger);

struct UI_Widget_Input;
struct UI_Mouse_Buttons;
// What the widgets read of the frame's digested input: wheel, modifiers,
// keys, typed text, composition, the pointer's motion and the clock. The
// fields only the application knows (focus, clipboard, settings, the pixel
// reader) are left to it.
void input_widget_fill(const UI_Input* input, UI_Widget_Input* out);
// The toolkit's view of the left and right buttons this frame.
void input_mouse_buttons(const UI_Input* input, UI_Mouse_Buttons* out);

// The modifier bits (`KEY_MODIFIER_*`) held in this frame's input.
uint8_t input_modifiers_held(const UI_Input* input);
// True when the chord's key went down this frame with exactly its modifiers
// held; an auto-repeat counts unless `no_repeat`.
bool key_chord_triggered(const UI_Input* input, Key_Chord chord, bool no_repeat);

// ---------------------------------------------------------------------------
// The application stage: what only the editor knows about.

struct OS_Drag_Item {
  std::string path;
  uint64_t hash;  // FNV-1a 64 of the path as received
  bool preview_loaded;  // loaded only to show it during the drag; removed unless dropped
};

struct OS_Drag_Bin_Target {
  int32_t bin;  // 0: none
  int32_t panel;
};

// The members of `App_State` this stage owns.
struct Input_App_State {
  bool os_drag_active = false;
  std::vector<OS_Drag_Item> os_drag_items;
  OS_Drag_Bin_Target os_drag_bin_target = {};
  std::vector<std::string> pending_open_paths;  // handled last first
};

// The in-editor drag as the application stage sees it.
struct Editor_Drag_View {
  bool in_progress;        // a panel tab drag or a media drag
  bool floating_window;    // the tab drag has its own window under the pointer
  uint64_t excluded_ids[2];  // the tab drag's window and the media drag ghost window
  int32_t excluded_count;
};

// What the application stage calls in the other subsystems. Any entry may be null: it is
// then skipped (queries answer false).
struct Input_Services {
  void* data;
  void (*project_load)(void* data, const std::string& path, bool autosave);
  void (*media_import_scan_request)(void* data, std::span<const std::string> paths, int32_t bin);
  void (*import_scan_provisional_add)(void* data, uint64_t hash);
  void (*media_schedule_remove)(void* data, uint64_t hash);
  bool (*path_is_in_autosave_dir)(void* data, const std::string& path);
  void (*asset_load)(void* data, const std::string& path, bool explicit_import);
  // The full path (empty for none); the action queue applies its own rules.
  void (*push_action)(void* data, Action_Type type, const std::string& path);
  void (*refresh_media_display_paths)(void* data);
  // The floating tiling root and the panel window of a closed UI window.
  void (*window_closed)(void* data, uint64_t window_id);
  // Drops on the editor itself (timeline media drop or a Monitor panel).
  bool (*media_drag_active)(void* data);
  bool (*monitor_drop_target)(void* data);
  void (*media_drag_clear)(void* data);
  bool (*asset_present)(void* data, uint64_t hash, bool font);
  // True when the media list did not hold the hash before.
  bool (*media_add)(void* data, const std::string& path, uint64_t hash, int32_t bin);
  void (*media_gpu_data_changed)(void* data, uint64_t hash);
  void (*media_drag_append)(void* data, uint64_t hash, uint8_t kind);  // 1 media, 2 font
  void (*media_drag_items_ready)(void* data);
  void (*monitor_open)(void* data, uint64_t hash);
  Editor_Drag_View (*editor_drag)(void* data);
  bool (*global_mouse)(void* data, int32_t pos[2]);
};

// Ends a file drag from the system: previews are removed again.
void os_drag_end(Input_App_State* app, const Input_Services* services);

// Both stages. Frees the paths the frame's drop and drag events own.
void digest_platform_input(UI_Input* input, Platform_Event* events, int64_t count,
                           bool invert_scroll_x, bool invert_scroll_y, Input_Window_Set* windows,
                           Input_App_State* app, const Input_Services* services,
                           const Logger* logger);
