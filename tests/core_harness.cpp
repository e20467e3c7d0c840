/*
 * Drives the application core from a test's own thread. Start builds a platform record and
 * initialises the core on it, and the helpers that wait, pace, settle or load media all advance
 * the core through core_harness_frame, which feeds the event ring and drains the request ring.
 * Start has to come first and stop last, and one harness should live at a time, because
 * program_arguments and g_platform_state are shared by the whole process. The remaining helpers
 * fill in windows, pointer input and events by hand, or read back history, log lines and script
 * replies.
 */
#include "tests/core_harness.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "src/dynamic/program_arguments.h"

namespace {

// The returned pointers belong to strings inside the harness, so they hold only while those
// strings are left unchanged. Names not matched here read as unset, which keeps the developer's
// own environment out of the test.
const char* _env(const char* name, void* user) {
  auto* h = (Core_Harness*)user;
  if (std::strcmp(name, "HOME") == 0) return h->home.c_str();
  // The update check never asks the network.
  if (std::strcmp(name, "TARNO_UPDATE_FEED_URL") == 0)
    return h->update_feed_url.empty() ? "http://127.0.0.1:9/releases/tarno.json" : h->update_feed_url.c_str();
  return nullptr;  // the XDG folders follow HOME
}

}  // namespace

void core_harness_start(Core_Harness* h, const Core_Harness_Options& options) {
  h->home = h->folder.path + "/home";
  platform_make_folders(h->home);
  if (!options.settings_text.empty()) {
    // An ofstream creates no folders, so the settings folder has to exist before the file is
    // opened.
    platform_make_folders(h->home + "/.config/tarno");
    std::ofstream(h->settings_path()) << options.settings_text;
  }
  h->platform = std::make_unique<Platform_State>();
  Platform_State* p = h->platform.get();
  // Zero would be a valid descriptor, so "no dump file" needs -1.
  p->event_dump_fd = -1;
  p->desc = {"tarno", "Tarno", 8};
  h->log_path = h->folder.path + "/tarno.log";
  p->source_logger = {open(h->log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600),
                      LOG_OPTIONS_SOURCE, LOG_DEBUG, ""};
  // A copy, so both loggers write through one descriptor; stop closes it once and clears both.
  p->plain_logger = p->source_logger;
  p->plain_logger.options = LOG_OPTIONS_PLAIN;
  p->args = {"tarno"};
  if (!options.graphics) p->args.push_back("-no_graphics");
  else p->create_window_done.store(p->create_window_next_id + 1);  // what a main thread without a display answers
  p->args.insert(p->args.end(), options.args.begin(), options.args.end());
  // The parsed arguments are global, so flags from an earlier harness in this process would
  // otherwise carry over into this one.
  program_arguments = Program_Arguments{};
  app_prepare(p);
  p->hooks = {app_init, app_loop, app_fini};
  // The next harness in this process must find the audio device closed and
  // nothing of this one still running.
  h->update_feed_url = options.update_feed_url;
  App_Init_Options init{_env, h, options.no_home, 120'000'000'000, !options.update_check, !options.encoder_probe};
  app_init_with(p, &init);
}

// The requests are drained even when the turn ended the run, so the quit request itself is still
// recorded. An ended turn leaves the frame count as it was.
bool core_harness_frame(Core_Harness* h, const std::vector<Platform_Event>& events) {
  Platform_State* p = h->platform.get();
  for (const Platform_Event& e : events) ring_push(&p->events, e);
  bool go_on = platform_app_turn(p);
  App_Message m;
  while (ring_pop(&p->requests, &m)) {
    if (m.tag == App_Message_Quit) h->quit = true;
    h->requests.push_back(m);
  }
  if (!go_on) return false;
  // A fixed step, 16666667 ns unless the test changes it, about 60 frames a second whatever the
  // wall time was.
  p->frame_ns = h->frame_ns;
  p->frame_count++;
  return true;
}

bool core_harness_frames(Core_Harness* h, int count) {
  for (int i = 0; i < count; i++) {
    if (!core_harness_frame(h)) return false;
  }
  return true;
}

// At least one frame runs even if the condition already holds, unless the timeout is zero or less.
// The clock is read only between frames, so a slow frame can overrun the limit.
bool core_harness_frames_until(Core_Harness* h, const std::function<bool()>& done, std::string* why,
                               int64_t timeout_ns) {
  auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeout_ns);
  while (std::chrono::steady_clock::now() < end) {
    if (!core_harness_frame(h)) {
      if (why) *why = "the run ended";
      return false;
    }
    if (done()) return true;
    // Gives worker threads a chance to run, since the condition often waits on their results.
    sched_yield();
  }
  if (why) *why = "timed out";
  return false;
}

int64_t core_harness_paced_frames(Core_Harness* h, int64_t duration_ns, bool* ended) {
  int64_t end = clock_monotonic_ns() + duration_ns, frames = 0;
  if (ended) *ended = false;
  for (int64_t now = clock_monotonic_ns(); now < end; now = clock_monotonic_ns()) {
    // A turn slept through is not counted; that is how core_harness_settle recognises quiet.
    if (platform_idle_take_sleep(h->platform.get(), now)) {
      usleep(2000);
      continue;
    }
    if (!core_harness_frame(h)) {
      if (ended) *ended = true;
      break;
    }
    frames++;
  }
  return frames;
}

// Time is cut into windows of `quiet_ns`, and one whole window must pass without a frame. With 100
// ms, a frame at 90 ms spoils that window and a fresh 100 ms begins after it. The timeout is
// checked between windows, so the last one may run past it.
bool core_harness_settle(Core_Harness* h, int64_t quiet_ns, int64_t timeout_ns) {
  int64_t end = clock_monotonic_ns() + timeout_ns;
  while (clock_monotonic_ns() < end) {
    bool ended = false;
    if (core_harness_paced_frames(h, quiet_ns, &ended) == 0) return true;
    if (ended) return false;
  }
  return false;
}

// A null result does not undo the registration: the list entry and `hash` stay set after a failed
// or slow load.
Media_File* core_harness_load_media(Core_Harness* h, const std::string& path, Asset_Hash* hash, int64_t timeout_ns) {
  App_State* app = h->app();
  const Media_Services& s = app->media_jobs.services;
  Asset_Hash added = s.asset_load(s.user, path, nullptr);
  if (hash) *hash = added;
  Project_Document& d = app->project.document;
  d.active_media[d.active_media_count++] = {added, 0};
  d.media_list_revision++;
  Media_File* m = s.media_get(s.user, added);
  if (!m) return nullptr;
  // Failure also ends the wait, so a broken file returns at once instead of using up the timeout.
  auto settled = [&] {
    Media_Load_State state = m->load_state.load();
    return state == Media_Load_State::done || state == Media_Load_State::fail;
  };
  if (!core_harness_frames_until(h, settled, nullptr, timeout_ns)) return nullptr;
  return m->load_state.load() == Media_Load_State::done ? m : nullptr;
}

void core_harness_main_window(Core_Harness* h, uint64_t window, int32_t width, int32_t height) {
  Platform_Window& w = h->platform->windows[0];
  w.window = (Window_Handle)(uintptr_t)window;
  w.live = w.main = w.visible = true;
  w.width = (float)width;
  w.height = (float)height;
  w.backing_scale = 1;
  h->platform->window_count = 1;
}

// On false the core is still running, so the caller must stop it either way.
bool core_harness_start_ui(Core_Harness* h, std::string* why, const Core_Harness_Options& options) {
  core_harness_start(h, options);
  App_State* app = h->app();
  if (!core_harness_frames_until(h, [app] { return app->fonts != nullptr; }, why)) return false;
  app->animations_enabled = false;
  app->widgets.input.animations_enabled = false;
  app->config.disable_animations = true;
  return true;
}

void core_harness_stop(Core_Harness* h) {
  // The record is freed at the end, so a second call finds none and returns.
  if (!h->platform) return;
  // The start-up tasks (interface fonts, probes, the font list) and decode
  // jobs reach the platform record when they end. Slowed by a sanitiser on a
  // busy machine they can outlast the core's bounded stop, which leaves them
  // running while the record here is freed; a real process outlives them.
  // Nothing plays any more, so the update thread's timed wakes queue no
  // new decode jobs while the ones in flight end.
  App_State* app = h->app();
  if (app) {
    monitor_player_pause_all(&app->monitor_players);
    app->transport.playing.store(false);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto busy = [](const Worker_Pool* pool) { return pool && pool->outstanding.load() > 0; };
  while ((busy(h->platform->pool) || (app && busy(app->app_pool))) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The log is closed only after this, so lines written during shutdown still reach the file.
  app_fini(h->platform.get());
  if (h->platform->source_logger.fd >= 0) close(h->platform->source_logger.fd);
  h->platform->source_logger.fd = -1;
  h->platform->plain_logger.fd = -1;
  // Cleared before the record is freed, so the global never points at freed memory.
  g_platform_state.store(nullptr);
  h->platform.reset();
}

int64_t Core_Harness::steps() const { return app()->project.history.count; }

std::string Core_Harness::last_step() const {
  const History& history = app()->project.history;
  if (history.count == 0) return "";
  // Reads the step history currently stands on, which need not be the newest one stored.
  const History_Snapshot& s = history.snapshots[history.current_step];
  return std::string(s.message, (size_t)s.message_length);
}

bool Core_Harness::media_listed(Asset_Hash hash) const {
  const Project_Document& d = app()->project.document;
  for (int64_t i = 0; i < d.active_media_count; i++) {
    if (d.active_media[i].hash == hash) return true;
  }
  return false;
}

// Presses and releases are differences from `previous`: down after up is a press, down after down
// is only held, up after down is a release. `pointer` and `previous` must be separate objects, or
// no difference would show.
void core_ui_frame(App_State* app, uint64_t window, float width, float height, const Core_UI_Pointer& p,
                   Core_UI_Pointer* previous, const std::function<void()>& build) {
  UI_Context* ui = &app->ui;
  for (int32_t i = 0; i < ui->window_count; i++) {
    UI_Window& w = ui->windows[i];
    if (w.id != MAIN_WINDOW_UI_ID) continue;
    w.platform_handle = window;
    w.size[0] = width;
    w.size[1] = height;
    w.dpi_scale = w.backing_factor = 1;
    w.mouse_client[0] = w.mouse_logical[0] = p.x;
    w.mouse_client[1] = w.mouse_logical[1] = p.y;
  }
  // Keys are wiped each frame, so a key counts as pressed again in every frame that names it.
  std::fill(std::begin(app->widgets.input.keys), std::end(app->widgets.input.keys), 0);
  if (p.key != Key::unknown) app->widgets.input.keys[(int)p.key] = ui_key_pressed | ui_key_down;
  UI_Mouse_Buttons b = {};
  b.left_down = p.down;
  b.left_pressed = p.down && !previous->down;
  b.left_released = !p.down && previous->down;
  b.right_down = p.right;
  b.right_pressed = p.right && !previous->right;
  b.right_released = !p.right && previous->right;
  *previous = p;
  ui_frame_begin(ui, window, b);
  float size[2] = {width, height};
  ui_window_push(ui, MAIN_WINDOW_UI_ID, false, nullptr, size, size, nullptr);
  build();
  ui_window_pop(ui);
  ui_frame_end(ui, false, 1.0 / 60);
}

Platform_Event core_event(Message_Tag tag) {
  Platform_Event e{};
  e.message.tag = tag;
  return e;
}

Platform_Event core_window_event(Message_Tag tag, uint64_t window) {
  Platform_Event e = core_event(tag);
  e.window = (Window_Handle)(uintptr_t)window;
  return e;
}

Platform_Event core_key_event(uint64_t window, Key k, bool down) {
  Platform_Event e = core_window_event(down ? Message_Key_Pressed : Message_Key_Released, window);
  if (down) e.message.key_pressed.key = k;
  else e.message.key_released.key = k;
  return e;
}

Window_Handle core_input_window_open(App_State* app, uint64_t handle, UI_ID id, float width, float height, float x,
                                     float y) {
  Input_Window_Set* set = &app->input_windows;
  if (set->count >= UI_WINDOW_CAPACITY) return 0;
  Input_Window* w = &set->windows[set->count++];
  *w = Input_Window{};
  w->platform_handle = (Window_Handle)(uintptr_t)handle;
  // Going through uint32_t leaves the upper half zero; a negative 32-bit id would otherwise be
  // sign-extended.
  w->id = (uint64_t)(uint32_t)id;
  w->size[0] = width;
  w->size[1] = height;
  w->screen_position[0] = x;
  w->screen_position[1] = y;
  return w->platform_handle;
}

std::vector<std::string> core_log_lines_at_least(const std::string& log, int level) {
  static const char* headers[] = {"[DEBUG]", "[INFO ]", "[WARN ]", "[ERROR]", "[FATAL]"};
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    // The level divided by ten is the first header accepted: 20 gives index 2, so WARN, ERROR and
    // FATAL lines match. Lines that start with no header, such as the rest of a multi-line
    // message, are dropped.
    for (int i = level / 10; i < 5; i++) {
      if (line.rfind(headers[i], 0) == 0) out.push_back(line);
    }
  }
  return out;
}

nlohmann::json core_script_run(Core_Harness* h, const std::string& method, const std::string& params) {
  Script_Params p;
  std::string error;
  if (!script_params_parse(params, &p, &error)) {
    // Shaped like a refused command, so a test sees its own malformed parameters in the reply.
    return {{"error", {{"code", "test_params_unreadable"}, {"message", error + ": " + params}}}};
  }
  // The command appends only the members of the reply, so the braces are added around it here to
  // make a whole object for the parser.
  Script_Text out = "{";
  script_command_run(&h->app()->script_ctx, method, p, &out);
  out.push_back('}');
  return nlohmann::json::parse(out);
}
