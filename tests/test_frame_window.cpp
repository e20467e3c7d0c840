// The editor's frame in its real window under a virtual X display, painted
// by lavapipe: the first start's window and arrangement, the bar colours of
// two schemes picked in the settings popup, the menu bar's Undo, ticked
// settings and a rebound key reaching the settings file and holding across a
// restart, the command palette, and the quit question that ends it. Clicks and typing go through the script
// server's input at positions read from the UI tree; key chords that must
// reach the editor through the X server are sent with xdotool; results are
// read back from the settings file, the script queries and window captures.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "lib/ui/ui.h"
#include "lib/ui/widgets/key_binding.h"
#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend/host.h"
#include "tests/png_stripes.h"
#include "tests/process_helpers.h"
#include "tests/script_client.h"

namespace {


using nlohmann::json;
using Clock = std::chrono::steady_clock;

UI_ID main_id(const char* name) {
  return ui_id_mix(ui_id_hash(name, (int64_t)std::strlen(name), (uint32_t)UI_ID_SEED), MAIN_WINDOW_UI_ID);
}

constexpr Action_Type INSERT_MARKER = Action_Type::insert_marker_at_playhead;

UI_ID keymap_primary_cell() { return ui_keybind_cell_id((int32_t)INSERT_MARKER, 0, main_id("keymap_row")); }

// A point of a block, in its window's pixels: its visible rect at fractions
// (fx, fy) of its size.
struct Spot {
  float x = 0, y = 0;
  int64_t window = 0;
};

Spot _spot(const json& b, float fx = 0.5f, float fy = 0.5f) {
  const json& r = b["visible_rect"];
  return {r[0].get<float>() + r[2].get<float>() * fx, r[1].get<float>() + r[3].get<float>() * fy,
          b["window"].get<int64_t>()};
}

// The editor with its window and its script server, in a private folder
// tree that outlives a restart.
struct Frame_Window {
  Editor_Sandbox box;
  std::string config = box.root + "/config/tarno";
  std::string settings = config + "/tarno.json";
  pid_t pid = -1;
  Test_Script_Client client;
  std::string win;
  json tree;

  void start() {
    ASSERT_EQ(std::system(("mkdir -p '" + config + "'").c_str()), 0);
    // The first start's file holds only what lets the test in.
    if (read_file(settings).empty()) std::ofstream(settings) << R"({"script_server_enabled": true})";
    std::remove((config + "/script_server.json").c_str());
    pid = box.start({}, {std::string("LSAN_OPTIONS=suppressions=") + TARNO_TEST_SOURCE_DIR + "/lsan_system.supp"});
    ASSERT_GT(pid, 0);
    win = editor_x_window();
    ASSERT_FALSE(win.empty()) << read_file(box.log_path());
    ASSERT_TRUE(
        wait_until([&] { return test_script_connect_from_token_file(&client, config + "/script_server.json"); }, 60000))
        << read_file(box.log_path());
    // The interface is drawn with its fonts once the menu titles show text.
    ASSERT_TRUE(wait_until([&] { return text_block("Edit") != nullptr; }, 60000, 200000)) << "no menu bar";
  }
  // A sanitizer build drawing with lavapipe can take seconds a frame.
  json call(const std::string& method, const json& params = json::object()) {
    std::optional<json> r = test_script_call(&client, method, params.dump(), 60000);
    EXPECT_TRUE(r.has_value()) << method;
    return r ? *r : json();
  }
  json ok(const std::string& method, const json& params = json::object()) {
    json r = call(method, params);
    EXPECT_TRUE(r.contains("result")) << method << " " << params.dump() << " -> " << r.dump().substr(0, 2000);
    return r["result"];
  }
  void refresh() { tree = ok("ui.tree"); }

  // Blocks of the last tree fetched, by key, by ID, and the holder of a text
  // (the text's own block takes no size).
  const json* key_block(const std::string& key) {
    refresh();
    for (const json& b : tree["blocks"])
      if (b.value("key", "") == key) return &b;
    return nullptr;
  }
  const json* id_block(UI_ID id) {
    refresh();
    for (const json& b : tree["blocks"])
      if (b["id"].get<int64_t>() == id) return &b;
    return nullptr;
  }
  const json* text_block(const std::string& text) {
    refresh();
    std::map<int64_t, const json*> by_index;
    for (const json& b : tree["blocks"]) by_index[b["index"].get<int64_t>()] = &b;
    for (const json& b : tree["blocks"]) {
      if (b.value("text", "") != text) continue;
      auto holder = by_index.find(b["parent"].get<int64_t>());
      return holder != by_index.end() ? holder->second : &b;
    }
    return nullptr;
  }
  bool shows(const std::string& text) { return text_block(text) != nullptr; }

  // Waits for a block to be drawn fully opaque: a fading popup takes no input.
  const json* settled(const std::function<const json*()>& find, const std::string& what) {
    const json* b = nullptr;
    bool found = wait_until(
        [&] {
          b = find();
          return b && b->at("opacity").get<float>() >= 0.999f;
        },
        60000, 100000);
    std::string texts;
    if (!found) {
      for (const json& x : tree["blocks"])
        if (x.contains("text") || x.contains("key")) texts += x.dump() + "\n";
    }
    EXPECT_TRUE(found) << what << " is not drawn; " << (b ? b->dump() : "none") << "\n" << texts;
    return found ? b : nullptr;
  }

  // Each event in a frame of its own: a slow frame would take a press and
  // its release together.
  void play(const std::vector<json>& events) {
    for (const json& event : events) {
      json timed = event;
      timed["at"] = 0;
      ok("input.play", {{"events", json::array({timed})}});
      ASSERT_TRUE(wait_until([&] { return ok("input.status")["playing"] == false; }, 60000, 50000));
    }
  }
  void click(Spot at) {
    play({{{"move", {at.x, at.y}}, {"window", at.window}},
          {{"down", "mouse_l"}, {"window", at.window}},
          {{"up", "mouse_l"}, {"window", at.window}}});
  }
  void chord(const std::vector<std::string>& keys) {
    std::vector<json> events;
    for (const std::string& k : keys) events.push_back({{"down", k}});
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) events.push_back({{"up", *k}});
    play(events);
  }
  void type(const std::string& text) { play({{{"text", text}}}); }

  // The settings file as last written, or null while it cannot be read.
  json stored() { return json::parse(read_file(settings), nullptr, false); }

  size_t markers() { return ok("markers.list").size(); }
  // Markers need distinct times: the playhead moves on before each one.
  void playhead_to(int64_t seconds) { ok("playhead.set", {{"position_ns", seconds * 1000000000}}); }
  // A key chord through the X server, with the script's input off.
  void x_key(const char* chord) {
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + win + " key " + chord).c_str()), 0);
    for (int i = 0; i < 5; i++) ok("ping");
  }

  void quit() {
    call("app.quit");
    test_script_close(&client);
    EXPECT_EQ(wait_exit(pid), 0);
    std::string log = read_file(box.log_path());
    EXPECT_NE(log.find("] clean exit"), std::string::npos) << log;
    pid = -1;
  }
};

// The most frequent colour of a block's inside in a window capture, as
// 0xRRGGBB; the bar's own fill outnumbers what it holds.
uint32_t _fill_colour(const Png_Pixels& png, const json& block) {
  const json& r = block["visible_rect"];
  int x0 = (int)std::ceil(r[0].get<float>()), y0 = (int)std::ceil(r[1].get<float>());
  int x1 = (int)std::floor(r[0].get<float>() + r[2].get<float>());
  int y1 = (int)std::floor(r[1].get<float>() + r[3].get<float>());
  std::map<uint32_t, int64_t> counts;
  for (int y = std::max(y0, 0); y < std::min(y1, png.height); y++) {
    for (int x = std::max(x0, 0); x < std::min(x1, png.width); x++) {
      const uint8_t* p = &png.rgba[((size_t)y * (size_t)png.width + (size_t)x) * 4];
      counts[(uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]]++;
    }
  }
  uint32_t best = 0xFFFFFFFF;
  int64_t most = 0;
  for (auto [colour, n] : counts) {
    if (n > most) best = colour, most = n;
  }
  return best;
}

std::string _hex(uint32_t c) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", c);
  return text;
}

// The title bar's and the status bar's fills in a capture of the main window.
void _bar_colours(Frame_Window& t, const char* name, std::string* title, std::string* status) {
  std::string path = t.box.root + "/captures/" + name + ".png";
  json capture = t.ok("window.capture", {{"path", path}});
  Png_Pixels png = png_read(path);
  ASSERT_FALSE(png.rgba.empty()) << path;
  const json *title_bar = nullptr, *status_bar = nullptr;
  for (const json& b : capture["tree"]["blocks"]) {
    if (b["id"].get<int64_t>() == main_id("title_bar")) title_bar = &b;
    if (b["id"].get<int64_t>() == STATUS_BAR_BLOCK_ID) status_bar = &b;
  }
  ASSERT_NE(title_bar, nullptr) << "no title bar in the capture's tree";
  ASSERT_NE(status_bar, nullptr) << "no status bar in the capture's tree";
  *title = _hex(_fill_colour(png, *title_bar));
  *status = _hex(_fill_colour(png, *status_bar));
}

// Waits until the settings file holds `key` with `value`; the time it took
// from now in milliseconds, or -1 when it never did.
int64_t _stored_within(Frame_Window& t, const char* key, const json& value, int timeout_ms = 30000) {
  Clock::time_point from = Clock::now();
  bool done = wait_until(
      [&] {
        json j = t.stored();
        return !j.is_discarded() && j.contains(key) && j[key] == value;
      },
      timeout_ms, 20000);
  if (!done) return -1;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

// How long a frame of the editor takes just now: the write is due within a
// second of frame time, and the frame that carries it may be slow itself.
int64_t _frame_ms(Frame_Window& t) {
  Clock::time_point from = Clock::now();
  t.refresh();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

// Opens the settings popup with its shortcut and waits for it to settle.
void _open_settings(Frame_Window& t) {
  t.chord({"ctrl_or_cmd", "comma"});
  ASSERT_NE(t.settled([&] { return t.key_block("setting:theme_scheme"); }, "the settings popup"), nullptr);
}

// In the open settings popup, the bindings of "Insert marker at playhead"
// brought into view through both search fields; the Primary cell's block.
const json* _find_binding(Frame_Window& t) {
  const json* field = t.settled([&] { return t.id_block(main_id("settings_search")); }, "the settings search");
  if (!field) return nullptr;
  t.click(_spot(*field));
  t.type("keyb");
  field = t.settled([&] { return t.id_block(main_id("keymap_search")); }, "the key bindings' search");
  if (!field) return nullptr;
  t.click(_spot(*field));
  t.type("insert marker at");
  return t.settled([&] { return t.id_block(keymap_primary_cell()); }, "the Primary cell");
}

// Clicks into the timeline panel's track area (below the ruler), which makes
// it the focused panel its key bindings need; the script's input is left
// off, for keys sent through the X server.
void _focus_timeline(Frame_Window& t) {
  const json* ruler = t.key_block("timeline:ruler");
  ASSERT_NE(ruler, nullptr);
  Spot at = _spot(*ruler, 0.6f, 1.0f);
  at.y += 40;
  ASSERT_EQ(t.ok("input.own", {{"enabled", true}, {"cursor", false}}), true);
  t.click(at);
  ASSERT_EQ(t.ok("input.own", {{"enabled", false}}), true);
}

// A row of the command palette's list.
UI_ID _palette_row(int64_t index) { return ui_combine_id(main_id("palette_row"), (UI_ID)index); }

// The texts the last tree shows, for a failure's message.
std::string _texts(Frame_Window& t) {
  std::string out;
  for (const json& b : t.tree["blocks"])
    if (b.contains("text")) out += b["text"].get<std::string>() + " | ";
  return out;
}

// The quit question is up, settled, with its three answers.
const json* _quit_question_shown(Frame_Window& t) {
  const json* discard = t.settled([&] { return t.id_block(main_id("quit_discard")); }, "the quit question");
  if (!discard) return nullptr;
  for (const char* answer : {"quit_save", "quit_cancel"})
    EXPECT_NE(t.id_block(main_id(answer)), nullptr) << answer << ": " << _texts(t);
  EXPECT_TRUE(t.shows("You have unsaved changes.")) << _texts(t);
  return t.id_block(main_id("quit_discard"));
}

void _quit_question_withdrawn(Frame_Window& t) {
  EXPECT_TRUE(wait_until([&] { return t.id_block(main_id("quit_discard")) == nullptr; }, 30000, 100000))
      << "Escape leaves the quit question up";
  EXPECT_EQ(t.ok("ping"), "pong");
}

// A new track is work the quit asks about; Ctrl+Q, from the script's input
// and through the X server, asks, Escape withdraws the question, and
// "Don't save" ends the editor with nothing written.
void _quit_through_question(Frame_Window& t) {
  t.ok("track.add", {{"kind", "video"}});
  ASSERT_EQ(t.ok("input.own", {{"enabled", true}, {"cursor", false}}), true);
  t.chord({"ctrl_or_cmd", "Q"});
  ASSERT_NE(_quit_question_shown(t), nullptr);
  t.chord({"esc"});
  _quit_question_withdrawn(t);

  ASSERT_EQ(t.ok("input.own", {{"enabled", false}}), true);
  ASSERT_NO_FATAL_FAILURE(t.x_key("ctrl+q"));
  ASSERT_NE(_quit_question_shown(t), nullptr);
  ASSERT_NO_FATAL_FAILURE(t.x_key("Escape"));
  _quit_question_withdrawn(t);

  ASSERT_EQ(t.ok("input.own", {{"enabled", true}, {"cursor", false}}), true);
  t.chord({"ctrl_or_cmd", "Q"});
  const json* discard = _quit_question_shown(t);
  ASSERT_NE(discard, nullptr);
  Spot at = _spot(*discard);
  t.play({{{"move", {at.x, at.y}}, {"window", at.window}}, {{"down", "mouse_l"}, {"window", at.window}}});
  // The release ends the editor: no status to wait for.
  t.ok("input.play", {{"events", json::array({{{"up", "mouse_l"}, {"window", at.window}, {"at", 0}}})}});
  test_script_close(&t.client);
  EXPECT_EQ(wait_exit(t.pid), 0);
  t.pid = -1;
  std::string log = read_file(t.box.log_path());
  EXPECT_NE(log.find("] clean exit"), std::string::npos) << log;
  std::string written = run_capture("find '" + t.box.root + "' -name '*.tarno' -not -path '*/autosave/*'");
  EXPECT_EQ(written, "") << "\"Don't save\" wrote the project";
}

TEST(FrameWindow, FirstStartSchemesMenusSettingsPaletteAndBindings) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  Frame_Window t;
  Child_Guard guard{-1};
  ASSERT_NO_FATAL_FAILURE(t.start());
  guard.pid = t.pid;
  ASSERT_EQ(std::system(("xdotool mousemove --window " + t.win + " 1 1").c_str()), 0);

  // First start: a 1600 x 900 window with the default arrangement.
  t.refresh();
  ASSERT_GE(t.tree["windows"].size(), 1u);
  EXPECT_EQ(t.tree["windows"][0]["size"], json::array({1600.0, 900.0}));
  std::string geometry = run_capture("xdotool getwindowgeometry " + t.win);
  EXPECT_NE(geometry.find("Geometry: 1600x900"), std::string::npos) << geometry;
  for (const char* tab : {"media", "monitor", "inspector", "effects", "render", "timeline", "meters"}) {
    EXPECT_NE(t.key_block(std::string("tab:") + tab), nullptr) << "no " << tab << " tab";
  }
  std::string title, status;
  ASSERT_NO_FATAL_FAILURE(_bar_colours(t, "default", &title, &status));
  EXPECT_EQ(title, "131313");
  EXPECT_EQ(status, "323232");

  ASSERT_EQ(t.ok("input.own", {{"enabled", true}, {"cursor", false}}), true);

  // Edit > Undo, clicked in the menu bar, takes back a script's marker.
  ASSERT_EQ(t.markers(), 0u);
  t.ok("marker.add", {{"at_ns", 3000000000}});
  ASSERT_EQ(t.markers(), 1u);
  const json* edit = t.settled([&] { return t.text_block("Edit"); }, "the Edit menu");
  ASSERT_NE(edit, nullptr);
  t.click(_spot(*edit));
  const json* undo = t.settled([&] { return t.text_block("Undo"); }, "the Undo entry");
  ASSERT_NE(undo, nullptr);
  t.click(_spot(*undo));
  EXPECT_TRUE(wait_until([&] { return t.markers() == 0; }, 30000, 100000)) << "Edit > Undo left the marker";

  // Settings: the Void scheme and ticked animations reach the file within a
  // second (the frame writes it every half second).
  ASSERT_NO_FATAL_FAILURE(_open_settings(t));
  const json* scheme = t.settled([&] { return t.key_block("setting:theme_scheme"); }, "the Color scheme row");
  ASSERT_NE(scheme, nullptr);
  // The combo opens on a click; the arrow keys step from Default to Void.
  t.click(_spot(*scheme));
  for (int i = 0; i < 4; i++) t.chord({"down"});
  t.chord({"enter"});
  int64_t ms = _stored_within(t, "theme_scheme", 4);
  int64_t frame_ms = _frame_ms(t);
  EXPECT_GE(ms, 0) << read_file(t.settings);
  EXPECT_LE(ms, 1000 + frame_ms) << "\"theme_scheme\": 4 took " << ms << " ms to reach the file";
  const json* animations = t.settled([&] { return t.key_block("setting:disable_animations"); }, "the animations box");
  ASSERT_NE(animations, nullptr);
  t.click(_spot(*animations));
  ms = _stored_within(t, "disable_animations", true);
  EXPECT_GE(ms, 0) << read_file(t.settings);
  EXPECT_LE(ms, 1000 + _frame_ms(t)) << "\"disable_animations\": true took " << ms << " ms to reach the file";
  t.chord({"esc"});
  ASSERT_TRUE(wait_until([&] { return t.key_block("setting:theme_scheme") == nullptr; }, 30000, 100000));
  // The captures are taken with the script's input off: its key caps are
  // drawn over the window while it owns the input.
  ASSERT_EQ(t.ok("input.own", {{"enabled", false}}), true);
  ASSERT_NO_FATAL_FAILURE(_bar_colours(t, "void", &title, &status));
  EXPECT_EQ(title, "000000");
  EXPECT_EQ(status, "242424");
  ASSERT_EQ(t.ok("input.own", {{"enabled", true}, {"cursor", false}}), true);

  // The palette: "zzzz" matches nothing, "snap" offers the Snapping threshold
  // row, "insert marker" and Enter run the timeline's command.
  ASSERT_NO_FATAL_FAILURE(_focus_timeline(t));
  ASSERT_EQ(t.ok("input.own", {{"enabled", true}, {"cursor", false}}), true);
  t.playhead_to(1);
  t.chord({"F1"});
  ASSERT_NE(t.settled([&] { return t.text_block("Search commands & settings"); }, "the palette"), nullptr);
  // The tree lists no row labels (they take no size of their own): the
  // rows are told by their blocks, the offered setting by its control.
  t.type("zzzz");
  EXPECT_TRUE(wait_until([&] { return t.shows("zzzz"); }, 30000, 100000)) << "the typed text is not the query";
  EXPECT_EQ(t.id_block(_palette_row(0)), nullptr) << "\"zzzz\" matches a command: " << _texts(t);
  for (int i = 0; i < 4; i++) t.chord({"backspace"});
  t.type("snap");
  EXPECT_TRUE(wait_until([&] { return t.key_block("setting:snapping_threshold") != nullptr; }, 30000, 100000))
      << "\"snap\" does not offer the Snapping threshold row: " << _texts(t);
  for (int i = 0; i < 4; i++) t.chord({"backspace"});
  t.type("insert marker");
  EXPECT_TRUE(wait_until([&] { return t.id_block(_palette_row(0)) != nullptr; }, 30000, 100000));
  t.chord({"enter"});
  EXPECT_TRUE(wait_until([&] { return t.markers() == 1; }, 30000, 100000)) << "the palette added no marker";
  EXPECT_TRUE(wait_until([&] { return !t.shows("Search commands & settings"); }, 30000, 100000))
      << "the palette stays open";

  // The Primary binding of "Insert marker at playhead" becomes F8.
  ASSERT_NO_FATAL_FAILURE(_open_settings(t));
  const json* cell = _find_binding(t);
  ASSERT_NE(cell, nullptr);
  Spot at = _spot(*cell, 0, 0.5f);
  at.x += 4;  // clear of the slot's own buttons
  t.click(at);
  t.chord({"F8"});
  std::string file;
  EXPECT_TRUE(wait_until([&] { return (file = read_file(t.settings)).find("\"F8\"") != std::string::npos; }, 30000,
                         50000))
      << file;
  t.chord({"esc"});
  ASSERT_TRUE(wait_until([&] { return t.key_block("setting:theme_scheme") == nullptr; }, 30000, 100000));
  // Through the X server: F8 adds a marker, Shift+M no longer does.
  ASSERT_NO_FATAL_FAILURE(_focus_timeline(t));
  t.playhead_to(2);
  ASSERT_NO_FATAL_FAILURE(t.x_key("F8"));
  EXPECT_TRUE(wait_until([&] { return t.markers() == 2; }, 30000, 100000)) << "F8 added no marker";
  t.playhead_to(3);
  ASSERT_NO_FATAL_FAILURE(t.x_key("shift+m"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 5; i++) t.ok("ping");
  EXPECT_EQ(t.markers(), 2u) << "Shift+M still adds a marker";

  // A restart keeps the scheme, the ticked box and the binding.
  t.quit();
  guard.pid = -1;
  ASSERT_NO_FATAL_FAILURE(t.start());
  guard.pid = t.pid;
  json stored = t.stored();
  EXPECT_EQ(stored.value("theme_scheme", -1), 4);
  EXPECT_EQ(stored.value("disable_animations", false), true);
  ASSERT_NO_FATAL_FAILURE(_focus_timeline(t));
  size_t markers = t.markers();
  t.playhead_to(4);
  ASSERT_NO_FATAL_FAILURE(t.x_key("F8"));
  EXPECT_TRUE(wait_until([&] { return t.markers() == markers + 1; }, 30000, 100000))
      << "F8 added no marker after the restart";

  // The reset arrow brings Shift+M back, F8 no longer adds, and the file
  // loses the override.
  ASSERT_EQ(t.ok("input.own", {{"enabled", true}, {"cursor", false}}), true);
  ASSERT_NO_FATAL_FAILURE(_open_settings(t));
  cell = _find_binding(t);
  ASSERT_NE(cell, nullptr);
  const json* reset = t.settled([&] { return t.id_block(ui_keybind_reset_id(keymap_primary_cell())); }, "the reset arrow");
  ASSERT_NE(reset, nullptr);
  t.click(_spot(*reset));
  EXPECT_TRUE(wait_until([&] { return (file = read_file(t.settings)).find("\"F8\"") == std::string::npos; }, 30000,
                         50000))
      << file;
  t.chord({"esc"});
  ASSERT_TRUE(wait_until([&] { return t.key_block("setting:theme_scheme") == nullptr; }, 30000, 100000));
  ASSERT_NO_FATAL_FAILURE(_focus_timeline(t));
  markers = t.markers();
  t.playhead_to(5);
  ASSERT_NO_FATAL_FAILURE(t.x_key("F8"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 5; i++) t.ok("ping");
  EXPECT_EQ(t.markers(), markers) << "F8 still adds a marker after the reset";
  ASSERT_NO_FATAL_FAILURE(t.x_key("shift+m"));
  EXPECT_TRUE(wait_until([&] { return t.markers() == markers + 1; }, 30000, 100000))
      << "Shift+M adds no marker after the reset";

  // The editor ends here through its quit question instead of the script.
  ASSERT_NO_FATAL_FAILURE(_quit_through_question(t));
  guard.pid = -1;
}

}  // namespace
