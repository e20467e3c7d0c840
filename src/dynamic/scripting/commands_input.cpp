// The development-only input commands: a script takes the mouse and
// keyboard, queues timed events that the frames merge in as they fall due,
// reads the progress, and drops files as the file manager would.

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "src/dynamic/media/import.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/scripting/commands_common.h"

namespace {

// Feeds scripted input into the frames through one shared Script_Input_State. script_cmd_input_own
// sets whether the script holds the mouse and keyboard, and script_cmd_input_play turns a JSON
// list into platform events sorted by time and stamps their start. script_input_merge then filters
// a frame's real events, adds the queued ones that are due, and records pointer, held keys, click
// marks and key caps as they go out. Playing needs ownership first and an earlier list that has
// run out. script_cmd_input_status reads the same state, while script_cmd_input_drop bypasses it
// and asks the media import service.
const Script_Type F32_PAIR{.kind = Script_Type_Kind::fixed_array, .element = &SCRIPT_TYPE_F32, .count = 2,
                           .element_size = sizeof(float)};
const Script_Field INPUT_STATUS_FIELDS[] = {
    {"playing", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Reply_Input_Status, playing)},
    {"played", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Input_Status, played)},
    {"total", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Input_Status, total)},
    {"cursor", nullptr, &F32_PAIR, offsetof(Script_Reply_Input_Status, cursor)},
};

// Pointer positions and wheel steps beyond these are no real input; they are
// held here before any conversion to an integer.
constexpr double POSITION_LIMIT = 1e6;
constexpr double SCROLL_LIMIT = 1e4;

double _number(const nlohmann::json& v) {
  if (v.is_number_integer()) return (double)v.get<int64_t>();
  if (v.is_number_float()) return v.get<double>();
  return 0;
}

// Infinity and NaN give 0 rather than the limit, while 2e6 with a limit of 1e6 gives 1e6.
// Converting a float beyond the range of int32_t would be undefined.
double _clamped(double v, double limit) { return std::isfinite(v) ? std::clamp(v, -limit, limit) : 0; }

bool _pair(const nlohmann::json& v) { return v.is_array() && v.size() == 2; }

// The next code point of UTF-8 text at `*at`; a byte that starts no valid
// sequence gives U+FFFD and counts as one byte.
uint32_t _next_code_point(const std::string& text, size_t* at) {
  const uint8_t* s = (const uint8_t*)text.data() + *at;
  size_t left = text.size() - *at;
  uint8_t b = s[0];
  if (b < 0x80) {
    *at += 1;
    return b;
  }
  // n is the number of bytes after the lead byte: 0xC3 gives 1, 0xE2 gives 2, 0xF0 gives 3. A
  // stray continuation byte such as 0x80 gives -1.
  int n = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  if (n < 0 || (size_t)n >= left) {
    *at += 1;
    return 0xFFFD;
  }
  // Keeps the lead byte's payload bits, with a mask of 0x1F, 0x0F or 0x07 for n of 1, 2 or 3. For
  // C3 A9 this leaves 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
  uint32_t c = b & (0x7F >> (n + 1));
  for (int i = 1; i <= n; i++) {
    // A broken sequence uses up just its first byte, so E2 41 42 gives U+FFFD and the next calls
    // still read "A" and "B".
    if ((s[i] & 0xC0) != 0x80) {
      *at += 1;
      return 0xFFFD;
    }
    c = c << 6 | (s[i] & 0x3F);
  }
  // The least value that needs n following bytes, to refuse overlong forms: C0 80 decodes to 0,
  // which is below 0x80. Surrogates are refused too, such as ED A0 80, which decodes to 0xD800.
  static const uint32_t MIN[] = {0, 0x80, 0x800, 0x10000};
  if (c < MIN[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    *at += 1;
    return 0xFFFD;
  }
  *at += (size_t)n + 1;
  return c;
}

Key _key_from_name(const nlohmann::json& v, Script_Error* error) {
  std::string name = v.is_string() ? v.get<std::string>() : std::string();
  for (int k = 0; k < KEY_COUNT; k++) {
    if (name == KEY_NAMES[k]) return (Key)k;
  }
  Script_Text message = "No key has the name ";
  script_append_quoted(&message, name);
  *error = script_error("bad_params", std::move(message));
  return Key::unknown;
}

bool _is_mouse_button(Key k) { return k >= Key::mouse_l && k <= Key::mouse_x2; }
bool _is_scroll_key(Key k) { return k == Key::mouse_scroll_up || k == Key::mouse_scroll_down; }

Platform_Event _event(Window_Handle window, Message_Tag tag) {
  Platform_Event e{};
  e.window = window;
  e.message.tag = tag;
  return e;
}

void _release(std::vector<Platform_Event>* out, Window_Handle window, Key key) {
  Platform_Event e = _event(window, Message_Key_Released);
  e.message.key_released.key = key;
  out->push_back(e);
}

// The range test leans on the order of Message_Tag, so a tag added between the two ends counts as
// real input. Message_Misc belongs here because a double click travels as one.
bool _is_real_input(Message_Tag tag) {
  return (tag >= Message_Mouse_Move && tag <= Message_Text_Composition) || tag == Message_Misc ||
         tag == Message_Kill_Focus;
}

}  // namespace

const Script_Type SCRIPT_TYPE_INPUT_STATUS{.kind = Script_Type_Kind::record,
                                           .name = "Script_Reply_Input_Status",
                                           .fields = INPUT_STATUS_FIELDS,
                                           .field_count = 4};

// The raw monotonic clock does not follow changes of the wall clock. A frame's now_ns has to come
// from the same clock, since script_input_merge subtracts start_ns from it.
int64_t script_input_clock_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// Rebuilds `out` on each call: the events let through, then releases, then scripted events that
// are due. With ownership on, the result is true while events wait or a click mark or key cap is
// still to be shown.
bool script_input_merge(Script_Input_State* s, Platform_Event* events, int64_t count, const Script_Input_Frame& frame,
                        std::vector<Platform_Event>* out) {
  out->clear();
  out->reserve((size_t)count + 16);
  for (int64_t i = 0; i < count; i++) {
    if (s->owned && _is_real_input(events[i].message.tag)) continue;
    out->push_back(events[i]);
    // What the event owns (dropped paths) is the new list's now.
    if (events[i].message.tag == Message_Drop_Files || events[i].message.tag == Message_Drag_Enter) {
      events[i].message.drop_files = {};
    }
  }
  // Without ownership, the keys the script still holds are released once, so none stays stuck down
  // when input.own is turned off in mid-press.
  if (!s->owned) {
    for (int32_t i = 0; i < s->held_count; i++) _release(out, frame.window0, s->held_keys[i]);
    s->held_count = 0;
    return false;
  }
  // A real key that was down when the script took over would stay down, as its own release is
  // filtered out above. Keys in held_keys are the script's and are spared.
  for (int k = 0; k < KEY_COUNT; k++) {
    if (!frame.key_down || !frame.key_down[k]) continue;
    bool held = false;
    for (int32_t i = 0; i < s->held_count; i++) held |= s->held_keys[i] == (Key)k;
    if (!held) _release(out, frame.window0, (Key)k);
  }
  int64_t elapsed = frame.now_ns - s->start_ns;
  int64_t total = (int64_t)s->events.size();
  // Relies on the list being sorted by time. At 20 ms elapsed, events at 0, 16 and 40 ms give two
  // now and leave the third for a later frame.
  while (s->played < total && s->events[(size_t)s->played].at_ns <= elapsed) {
    const Platform_Event& e = s->events[(size_t)s->played++].event;
    out->push_back(e);
    const Message& m = e.message;
    // The pointer follows moves as they are played, not as they are queued. Click marks, the
    // status reply and the first delta of the next list use it.
    if (m.tag == Message_Mouse_Move) {
      s->pointer[0] = (float)m.mouse_move.pos_client[0];
      s->pointer[1] = (float)m.mouse_move.pos_client[1];
    } else if (m.tag == Message_Key_Pressed) {
      Key k = m.key_pressed.key;
      // The scroll presses that a "scroll" event makes have no release, so a held one would linger
      // until ownership ends.
      if (!_is_scroll_key(k)) {
        bool held = false;
        for (int32_t i = 0; i < s->held_count; i++) held |= s->held_keys[i] == k;
        if (!held && s->held_count < SCRIPT_INPUT_HELD_MAX) s->held_keys[s->held_count++] = k;
      }
      if (_is_mouse_button(k)) {
        if (s->click_count == SCRIPT_INPUT_CLICKS_MAX) {
          std::copy(s->clicks + 1, s->clicks + s->click_count, s->clicks);
          s->click_count--;
        }
        s->clicks[s->click_count++] = {{s->pointer[0], s->pointer[1]}, frame.clock};
      } else if (!_is_scroll_key(k)) {
        if (s->key_cap_count == SCRIPT_INPUT_KEY_CAPS_MAX) {
          std::copy(s->key_caps + 1, s->key_caps + s->key_cap_count, s->key_caps);
          s->key_cap_count--;
        }
        // A release_time of 0 marks a key that is still down, and such a cap does not expire.
        s->key_caps[s->key_cap_count++] = {k, 0};
      }
    } else if (m.tag == Message_Key_Released) {
      Key k = m.key_released.key;
      int32_t kept = 0;
      for (int32_t i = 0; i < s->held_count; i++) {
        if (s->held_keys[i] != k) s->held_keys[kept++] = s->held_keys[i];
      }
      s->held_count = kept;
      for (int32_t i = 0; i < s->key_cap_count; i++) {
        if (s->key_caps[i].key == k && s->key_caps[i].release_time == 0) s->key_caps[i].release_time = frame.clock;
      }
    }
  }
  int32_t first = 0;
  while (first < s->click_count && frame.clock - s->clicks[first].time > SCRIPT_INPUT_CLICK_SECONDS) first++;
  std::copy(s->clicks + first, s->clicks + s->click_count, s->clicks);
  s->click_count -= first;
  int32_t kept = 0;
  // Caps expire by their release, not their press, so the old ones need not be in front: with
  // Shift held while A is tapped, A goes first. Hence the whole array is filtered.
  for (int32_t i = 0; i < s->key_cap_count; i++) {
    const Script_Input_Key_Cap& c = s->key_caps[i];
    if (c.release_time != 0 && frame.clock - c.release_time > SCRIPT_INPUT_KEY_CAP_SECONDS) continue;
    s->key_caps[kept++] = c;
  }
  s->key_cap_count = kept;
  return s->played < total || s->click_count > 0 || s->key_cap_count > 0;
}

Script_Error script_cmd_input_own(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Input_State* s = &ctx->app->script_input;
  // Everything is checked before anything changes.
  float at[2] = {s->key_caps_at[0], s->key_caps_at[1]};
  auto caps = params.find("key_caps_at");
  if (caps != params.end()) {
    bool ok = _pair(*caps);
    for (size_t i = 0; ok && i < 2; i++) {
      const nlohmann::json& v = (*caps)[i];
      double d = _number(v);
      // A position out of range is refused here, while input.play clamps it. The kind is tested as
      // well because _number would turn text into 0.
      ok = v.is_number() && std::isfinite((float)d) && std::fabs(d) <= POSITION_LIMIT;
      if (ok) at[i] = (float)d;
    }
    if (!ok) return script_error("bad_params", "The parameter \"key_caps_at\" must be [x, y]");
  }
  s->owned = params["enabled"].get<bool>();
  if (std::optional<bool> cursor = script_param_bool(params, "cursor")) s->cursor = *cursor;
  s->key_caps_at[0] = at[0];
  s->key_caps_at[1] = at[1];
  // played is reset together with the list so that it stays within the list's size. Held keys are
  // left to the next script_input_merge, which has an event list to put the releases in.
  if (!s->owned) {
    s->events.clear();
    s->played = 0;
  }
  out->append("true");
  return {};
}

Script_Error script_cmd_input_play(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  App_State* app = ctx->app;
  Script_Input_State* s = &app->script_input;
  if (!s->owned) return script_error("not_allowed", "Turn on input.own first");
  if (s->played < (int64_t)s->events.size()) {
    return script_error("not_ready", "The events of the last input.play are still playing");
  }
  // Built apart from the state, so an error in a later element leaves the queue as it was.
  std::vector<Script_Input_Event> list;
  float previous[2] = {s->pointer[0], s->pointer[1]};
  for (const nlohmann::json& element : params["events"]) {
    if (!element.is_object()) return script_error("bad_params", "Each event must be an object");
    int64_t index = 0;
    auto w = element.find("window");
    if (w != element.end() && w->is_number_integer()) index = w->get<int64_t>();
    const UI_Window* window = index >= 0 && index < app->ui.window_count ? &app->ui.windows[index] : nullptr;
    if (!window || !window->platform_handle) {
      return script_error("bad_params", "No window has the index " + std::to_string(index));
    }
    Window_Handle handle = (Window_Handle)(uintptr_t)window->platform_handle;
    const Input_Window* system = input_window_find(&app->input_windows, handle);
    auto at = element.find("at");
    double seconds = at != element.end() ? _number(*at) : 0;
    double ns = std::isfinite(seconds) ? seconds * 1e9 : 0;
    int64_t at_ns = (int64_t)std::clamp(ns, 0.0, (double)SCRIPT_TIME_MAX);
    std::vector<Platform_Event> made;
    auto move = element.find("move");
    auto down = element.find("down");
    auto up = element.find("up");
    auto scroll = element.find("scroll");
    auto text = element.find("text");
    // The keys are tried in this order and the first fit wins, so an object with both "move" and
    // "down" just moves. A "move" that is no pair is passed over in favour of the later keys.
    if (move != element.end() && _pair(*move)) {
      float x = (float)_clamped(_number((*move)[0]), POSITION_LIMIT);
      float y = (float)_clamped(_number((*move)[1]), POSITION_LIMIT);
      float b = system && system->backing_factor > 0 ? system->backing_factor : 1.0f;
      float sx = system ? system->screen_position[0] : 0, sy = system ? system->screen_position[1] : 0;
      Platform_Event e = _event(handle, Message_Mouse_Move);
      e.message.mouse_move.pos_client[0] = (int32_t)x;
      e.message.mouse_move.pos_client[1] = (int32_t)y;
      // The division takes the client position to screen units: x = 300 with a factor of 2, in a
      // window at 100, gives 250.
      e.message.mouse_move.pos_screen[0] = (int32_t)(sx + x / b);
      e.message.mouse_move.pos_screen[1] = (int32_t)(sy + y / b);
      e.message.mouse_move.delta[0] = x - previous[0];
      e.message.mouse_move.delta[1] = y - previous[1];
      previous[0] = x;
      previous[1] = y;
      made.push_back(e);
    } else if (down != element.end() || up != element.end()) {
      Script_Error error{};
      Key key = _key_from_name(down != element.end() ? *down : *up, &error);
      if (error.failed) return error;
      Platform_Event e = _event(handle, down != element.end() ? Message_Key_Pressed : Message_Key_Released);
      if (down != element.end()) e.message.key_pressed = {key, false};
      else e.message.key_released.key = key;
      made.push_back(e);
    } else if (scroll != element.end() && _pair(*scroll)) {
      float x = (float)_clamped(_number((*scroll)[0]), SCROLL_LIMIT);
      float y = (float)_clamped(_number((*scroll)[1]), SCROLL_LIMIT);
      if (x != 0) {
        Platform_Event e = _event(handle, Message_Mouse_Scroll_X);
        e.message.scroll = {x, 3 * x, false};
        made.push_back(e);
      }
      if (y != 0) {
        Platform_Event e = _event(handle, Message_Mouse_Scroll_Y);
        e.message.scroll = {y, 3 * y, false};
        made.push_back(e);
        // A vertical step is a key press as well: [0, 2] gives a scroll event of 2 and a press of
        // mouse_scroll_up.
        Platform_Event k = _event(handle, Message_Key_Pressed);
        k.message.key_pressed = {y > 0 ? Key::mouse_scroll_up : Key::mouse_scroll_down, false};
        made.push_back(k);
      }
    } else if (text != element.end() && text->is_string()) {
      const std::string& t = text->get_ref<const std::string&>();
      // The loop has no step of its own; _next_code_point moves i on by at least one byte, which
      // ends it.
      for (size_t i = 0; i < t.size();) {
        Platform_Event e = _event(handle, Message_Text_Input);
        e.message.text_input.chr = _next_code_point(t, &i);
        made.push_back(e);
      }
    } else if (element.contains("double_click")) {
      Platform_Event e = _event(handle, Message_Misc);
      e.message.misc.event = Misc_Event::mouse_double_click;
      made.push_back(e);
    } else {
      return script_error("bad_params",
                          "Each event needs one of \"move\", \"down\", \"up\", \"scroll\", \"text\", or "
                          "\"double_click\"");
    }
    for (const Platform_Event& e : made) list.push_back({at_ns, e});
  }
  // The sort is stable so that a press and a release given for the same time keep their order;
  // otherwise the release could come first.
  std::stable_sort(list.begin(), list.end(),
                   [](const Script_Input_Event& a, const Script_Input_Event& b) { return a.at_ns < b.at_ns; });
  int64_t last = list.empty() ? 0 : list.back().at_ns;
  s->events = std::move(list);
  s->played = 0;
  // Taken last, so the time spent reading the list is not counted against its events.
  s->start_ns = script_input_clock_ns();
  char duration[32];
  // The reply is the time of the last event in seconds, sent before anything has played:
  // 1500000000 becomes 1.500.
  std::snprintf(duration, sizeof duration, "%.3f", (double)last / 1e9);
  out->append(duration);
  return {};
}

Script_Error script_cmd_input_status(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  const Script_Input_State* s = &ctx->app->script_input;
  int64_t total = (int64_t)s->events.size();
  Script_Reply_Input_Status reply{s->played < total, s->played, total, {s->pointer[0], s->pointer[1]}};
  script_write_value(out, &SCRIPT_TYPE_INPUT_STATUS, &reply);
  return {};
}

Script_Error script_cmd_input_drop(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  App_State* app = ctx->app;
  std::vector<std::string> paths;
  for (const nlohmann::json& p : params["paths"]) {
    if (!p.is_string()) return script_error("bad_params", "Each path must be a string");
    paths.push_back(p.get<std::string>());
  }
  int64_t bin = script_param_int(params, "bin").value_or(0);
  // A drop during a scan would be refused with only a status line; the
  // client is told to come back.
  if (app->media_jobs.import.state.load(std::memory_order_acquire) != IMPORT_IDLE) {
    return script_error("not_ready", "An import is still in progress");
  }
  const Input_Services* services = &app->input_services;
  if (services->media_import_scan_request) {
    // Clamped before the narrowing to int32_t: -3 becomes 0 and 5000000000 becomes INT32_MAX.
    services->media_import_scan_request(services->data, paths, (int32_t)std::clamp<int64_t>(bin, 0, INT32_MAX));
  }
  out->append("true");
  return {};
}
