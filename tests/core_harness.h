#pragma once
// The application core in process, without a main thread: app_init, frames
// fed with scripted platform events, app_fini. On the Null graphics backend
// unless asked for the real one; HOME and the XDG folders point into a
// private folder, so the settings file, the log and the script server's token
// are the test's own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/platform/platform.h"
#include "src/dynamic/main.h"
#include "tests/test_files.h"

struct Core_Harness_Options {
  std::vector<std::string> args;  // after the program path; "-no_graphics" is added unless `graphics`
  // Start the editor's real graphics backend. No main thread runs here, so
  // the main window request is answered in advance with no window.
  bool graphics = false;
  bool no_home = false;           // start as if the user had no home folder
  // Text of the settings file written before start; empty writes none.
  std::string settings_text;
  // The update check runs only when asked, against this feed address.
  bool update_check = false;
  std::string update_feed_url;
  // The start-up encoder probe runs only when asked: exports wait for it.
  bool encoder_probe = false;
};

struct Core_Harness {
  Temp_Folder folder;
  std::string home;
  std::string update_feed_url;
  std::unique_ptr<Platform_State> platform;
  std::string log_path;
  // What the frames asked of the main thread, in order.
  std::vector<App_Message> requests;
  bool quit = false;  // a quit request reached the main thread
  int64_t frame_ns = 16666667;

  App_State* app() const { return (App_State*)platform->app_state; }
  std::string settings_path() const { return home + "/.config/tarno/tarno.json"; }
  std::string log() const { return read_file(log_path); }
  // The undo steps stored so far (the start's "New project" included).
  int64_t steps() const;
  // The message of the current undo step; "" when there is none.
  std::string last_step() const;
  // The project's media list holds `hash`.
  bool media_listed(Asset_Hash hash) const;
};

// Prepares the platform record, parses the arguments and runs app_init.
void core_harness_start(Core_Harness* h, const Core_Harness_Options& options = {});
// One frame with `events` in the event ring; false when a quit message ended
// the run instead (the core's app_loop then did not run).
bool core_harness_frame(Core_Harness* h, const std::vector<Platform_Event>& events = {});
// `count` frames without events; false when the run ended.
bool core_harness_frames(Core_Harness* h, int count);
// Frames until `done` holds (checked after each), for at most `timeout_ns` of
// wall time; false when the run ended or the time ran out, with `why` (when
// given) saying which.
bool core_harness_frames_until(Core_Harness* h, const std::function<bool()>& done, std::string* why = nullptr,
                               int64_t timeout_ns = 30'000'000'000);
// Runs frames the way the application thread paces them, for `duration_ns`
// of wall time: a frame while the editor is not idle or a redraw was asked
// for, else a short sleep in place of its wait. Returns the frames run;
// false in `ended` (when given) when the run ended.
int64_t core_harness_paced_frames(Core_Harness* h, int64_t duration_ns, bool* ended = nullptr);
// Paced frames until the editor sleeps through `quiet_ns` without a frame,
// for at most `timeout_ns`; false when it never did.
bool core_harness_settle(Core_Harness* h, int64_t quiet_ns, int64_t timeout_ns);
// Registers the file as project media and runs frames until it is loaded
// and done; null when it failed or took longer than `timeout_ns`.
Media_File* core_harness_load_media(Core_Harness* h, const std::string& path, Asset_Hash* hash = nullptr,
                                    int64_t timeout_ns = 60'000'000'000);
// The main system window as the main thread would have entered it: live,
// visible, at scale 1, with the stand-in handle `window`.
void core_harness_main_window(Core_Harness* h, uint64_t window, int32_t width, int32_t height);
// Starts the core, runs frames until the interface fonts are installed and
// turns animations off, for tests that build the interface by hand; false
// (with `why`) when the fonts did not come.
bool core_harness_start_ui(Core_Harness* h, std::string* why, const Core_Harness_Options& options = {});
// app_fini, and the log closed. Safe to call twice.
void core_harness_stop(Core_Harness* h);

// A player record as an open monitor panel leaves it, with no media behind
// it: enough for the actions, which ask only whose it is and whether it plays.
inline Monitor_Player* core_stand_in_player(App_State* app, int64_t slot, uint32_t panel, bool playing) {
  Monitor_Players* players = &app->monitor_players;
  std::lock_guard hold(players->lock);  // as an open: the update thread reads the records
  if (players->count <= slot) players->count = slot + 1;
  Monitor_Player* p = &players->players[slot];
  p->in_use = true;
  p->id = panel;
  p->clip_handle = monitor_player_clip_handle(slot);
  p->track_handle = monitor_player_track_handle(slot);
  p->playing.store(playing);
  return p;
}

// The input of one toolkit frame run by hand: the pointer in the main window
// (points at scale 1), the buttons held and one key going down.
struct Core_UI_Pointer {
  float x = -1000, y = -1000;
  bool down = false;
  Key key = Key::unknown;
  bool right = false;
};
// One frame of the toolkit alone in the main window, `width` x `height` at
// scale 1, handed the platform window `window`, with `build` as its content.
// `previous` holds the last frame's pointer, for the presses and releases.
void core_ui_frame(App_State* app, uint64_t window, float width, float height, const Core_UI_Pointer& pointer,
                   Core_UI_Pointer* previous, const std::function<void()>& build);

Platform_Event core_event(Message_Tag tag);
// An event of the system window with stand-in handle `window`.
Platform_Event core_window_event(Message_Tag tag, uint64_t window);
// A key press (`down`) or release of `k` in that window.
Platform_Event core_key_event(uint64_t window, Key k, bool down);
// A floating window as the platform's opener enters it in the input set,
// without a main thread to ask; 0 when the set is full.
Window_Handle core_input_window_open(App_State* app, uint64_t handle, UI_ID id, float width, float height, float x,
                                     float y);
// The log lines at `level` or above, with their headers cut.
std::vector<std::string> core_log_lines_at_least(const std::string& log, int level);

// Runs one script command through the dispatcher in this frame and returns
// the reply object ({"result": ...} or {"error": ...}).
nlohmann::json core_script_run(Core_Harness* h, const std::string& method, const std::string& params = "");
