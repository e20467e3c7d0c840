// The editor's frame in its real window under a virtual X display, painted
// by lavapipe: the first start's window and arrangement, the bar colours of
// two schemes picked in the settings popup, the menu bar's Undo, ticked
// settings and a rebound key reaching the settings file and holding across a
// restart, the command palette, tabs docked, torn off into a window of
// their own that follows the pointer to the release and docked back, and
// the quit question that ends it. Clicks and typing go through the script
// server's input at positions read from the UI tree; key chords and tab
// drags that must reach the editor through the X server are sent with
// xdotool; results are read back from the settings file, a layout preset,
// the script queries, the X server's windows and window captures.

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "lib/cbor/cbor.h"
#include "lib/memory/arena.h"
#include "lib/ui/ui.h"
#include "lib/ui/widgets/key_binding.h"
#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend/host.h"
#include "tests/png_stripes.h"
#include "tests/process_helpers.h"
#include "tests/script_client.h"
#include "tests/windowed_editor.h"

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

// The real editor in its window, with the steps of this test.
struct Frame_Window : Windowed_Editor {
  // The first start's file holds only what lets the test in.
  Frame_Window() { first_settings = R"({"script_server_enabled": true})"; }

  // The holder of a text in the last tree fetched (the text's own block
  // takes no size).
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
      ASSERT_TRUE(wait_until([&] { return ok("input.status")["playing"] == false; }, 180000, 50000));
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

// --- Docking with the X server's pointer ------------------------------------

// A window's place and size as the X server has them.
struct X_Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

X_Geometry _x_geometry(const std::string& win) {
  X_Geometry g;
  std::istringstream lines(run_capture("xdotool getwindowgeometry --shell " + win));
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// The editor's shown X windows other than the main one.
std::vector<std::string> _x_floating_windows(const Frame_Window& t) {
  std::vector<std::string> out;
  std::istringstream lines(run_capture("xdotool search --onlyvisible --name '^Tarno$'"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line != t.win) out.push_back(line);
  }
  return out;
}

// Copies of blocks of a fresh tree (the next fetch replaces the tree): the
// block with a key in a window, and the ancestor of a block that is its
// whole tile, the first one taller than a tab strip (a tab sits in the
// strip, a panel's body right in the tile). Null when there is none.
json _keyed(Frame_Window& t, const std::string& key, int64_t window) {
  t.refresh();
  for (const json& b : t.tree["blocks"])
    if (b.value("key", "") == key && b["window"].get<int64_t>() == window) return b;
  return nullptr;
}
json _tile_of(const json& tree, const json& block) {
  if (block.is_null()) return nullptr;
  std::map<int64_t, const json*> by_index;
  for (const json& b : tree["blocks"]) by_index[b["index"].get<int64_t>()] = &b;
  const json* at = &block;
  for (;;) {
    auto up = by_index.find(at->at("parent").get<int64_t>());
    if (up == by_index.end()) return nullptr;
    at = up->second;
    if (at->at("rect")[3].get<float>() > 2 * TAB_STRIP_HEIGHT) return *at;
  }
}
json _keyed_tile(Frame_Window& t, const std::string& key, int64_t window) {
  return _tile_of(t.tree, _keyed(t, key, window));
}
// The preview of the drop zone under the pointer in the main window.
json _drop_preview(Frame_Window& t) {
  const json* b = t.id_block(tile_block_id(0, MAIN_WINDOW_UI_ID, 901));
  return b ? *b : json(nullptr);
}

bool _inside(const json& block, Spot p) {
  if (block.is_null()) return false;
  const json& r = block["visible_rect"];
  return p.x >= r[0].get<float>() && p.x < r[0].get<float>() + r[2].get<float>() && p.y >= r[1].get<float>() &&
         p.y < r[1].get<float>() + r[3].get<float>();
}

// Real pointer input, a step at a time, each seen by a frame of its own (a
// script round trip waits for one): the press, the drag past its threshold
// and the hover over a zone must not be taken together.
void _x_pointer(Frame_Window& t, const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  for (int i = 0; i < 2; i++) t.ok("ping");
}
void _x_press_and_move(Frame_Window& t, int x0, int y0, int x1, int y1) {
  ASSERT_NO_FATAL_FAILURE(_x_pointer(t, "mousemove " + std::to_string(x0) + " " + std::to_string(y0)));
  ASSERT_NO_FATAL_FAILURE(_x_pointer(t, "mousedown 1"));
  constexpr int STEPS = 10;
  for (int i = 1; i <= STEPS; i++) {
    int x = x0 + (x1 - x0) * i / STEPS, y = y0 + (y1 - y0) * i / STEPS;
    ASSERT_NO_FATAL_FAILURE(_x_pointer(t, "mousemove " + std::to_string(x) + " " + std::to_string(y)));
  }
}

// The tiles of a saved layout preset, and its panels' kinds by handle.
struct Preset_Tile {
  uint64_t index = 0, parent = 0, next = 0, first = 0, direction = 0;
  std::vector<uint64_t> tabs;
};
struct Preset {
  std::vector<Preset_Tile> tiles;
  std::map<uint64_t, uint64_t> kinds;
  const Preset_Tile* holding(Panel_Type kind) const {
    for (const Preset_Tile& t : tiles)
      for (uint64_t h : t.tabs)
        if (kinds.count(h) && kinds.at(h) == (uint64_t)kind) return &t;
    return nullptr;
  }
  const Preset_Tile* at(uint64_t index) const {
    for (const Preset_Tile& t : tiles)
      if (index && t.index == index) return &t;
    return nullptr;
  }
};

Preset _preset_read(const std::string& path) {
  Preset p;
  std::string bytes = read_file(path);
  Arena arena{};
  if (!arena_init(&arena, size_t(16) << 20, size_t(64) << 10)) return p;
  Cbor_Value v{};
  if (cbor_decode((const uint8_t*)bytes.data(), bytes.size(), &arena, &v) == Cbor_Decode_Error::none) {
    Cbor_Value layout = cbor_map_get(v, "layout");
    for (int64_t i = 0; i < cbor_array_count(layout); i++) {
      const Cbor_Value& m = cbor_untag(cbor_array_items(layout)[i]);
      Preset_Tile tile{cbor_get_u64(m, "index"), cbor_get_u64(m, "parent"), cbor_get_u64(m, "next"),
                       cbor_get_u64(m, "first"), cbor_get_u64(m, "direction"), {}};
      Cbor_Value tabs = cbor_map_get(m, "tabs");
      for (int64_t k = 0; k < cbor_array_count(tabs); k++) {
        tile.tabs.push_back(cbor_value_to_u64(cbor_untag(cbor_array_items(tabs)[k])));
      }
      p.tiles.push_back(tile);
    }
    Cbor_Value panels = cbor_map_get(v, "panels");
    for (int64_t i = 0; i < cbor_array_count(panels); i++) {
      const Cbor_Value& m = cbor_untag(cbor_array_items(panels)[i]);
      p.kinds[cbor_get_u64(m, "handle")] = cbor_get_u64(m, "type");
    }
  }
  arena_destroy(&arena);
  return p;
}

// The Effects tab dragged onto the trailing centre zone of the Timeline's
// tile splits it, as a preset saved with "+ New layout" records; dragged
// off the window it opens a 600 x 400 window of its own; that window's only
// tab dragged back onto the Inspector's tile closes the window.
void _docking(Frame_Window& t) {
  ASSERT_EQ(t.ok("input.own", {{"enabled", false}}), true);
  X_Geometry main = _x_geometry(t.win);
  ASSERT_GT(main.width, 0);
  t.refresh();
  const int64_t main_window = t.tree["windows"][0]["index"].get<int64_t>();

  // The Timeline's parent splits side by side, so its centre zones are
  // stacked and the trailing one lies a third of their run below the
  // tile's middle.
  json tab = _keyed(t, "tab:effects", main_window);
  json tile = _keyed_tile(t, "panel:timeline", main_window);
  ASSERT_FALSE(tab.is_null() || tile.is_null()) << _texts(t);
  Spot from = _spot(tab), to = _spot(tile);
  to.y += TAB_DROP_CENTRE_LENGTH / 3;
  ASSERT_NO_FATAL_FAILURE(
      _x_press_and_move(t, main.x + (int)from.x, main.y + (int)from.y, main.x + (int)to.x, main.y + (int)to.y));
  // Before the release the preview shows the lower half of the tile.
  json preview;
  EXPECT_TRUE(wait_until(
      [&] {
        preview = _drop_preview(t);
        return !preview.is_null() && _inside(tile, _spot(preview));
      },
      30000, 50000))
      << "no preview over the Timeline";
  if (!preview.is_null()) {
    EXPECT_GT(_spot(preview).y, _spot(tile).y) << preview.dump();
  }
  ASSERT_NO_FATAL_FAILURE(_x_pointer(t, "mouseup 1"));
  // The Effects panel now shows under the Timeline, as wide.
  json effects, timeline;
  EXPECT_TRUE(wait_until(
      [&] {
        effects = _keyed(t, "panel:effects", main_window);
        timeline = _keyed(t, "panel:timeline", main_window);
        return !effects.is_null() && !timeline.is_null() && _spot(effects).y > _spot(timeline, 0.5f, 1.0f).y;
      },
      30000, 50000))
      << "the Effects panel is not under the Timeline: " << effects.dump();
  if (!effects.is_null() && !timeline.is_null()) {
    EXPECT_NEAR(_spot(effects).x, _spot(timeline).x, 1.0f);
  }

  // "+ New layout" saves the arrangement as "Docked".
  ASSERT_EQ(t.ok("input.own", {{"enabled", true}, {"cursor", false}}), true);
  const json* combo = t.settled([&] { return t.id_block(main_id("title_bar_layout_combo")); }, "the layout combo");
  ASSERT_NE(combo, nullptr);
  t.click(_spot(*combo));
  const json* add = t.settled([&] { return t.id_block(main_id("title_bar_layout_new")); }, "+ New layout");
  ASSERT_NE(add, nullptr);
  t.click(_spot(*add));
  ASSERT_NE(t.settled([&] { return t.id_block(main_id("title_bar_layout_name")); }, "the name field"), nullptr);
  t.type("Docked");
  t.chord({"enter"});
  std::string path;
  ASSERT_TRUE(wait_until(
      [&] {
        path = run_capture("find '" + t.box.root + "' -name 'Docked.tarno-layout'");
        while (!path.empty() && path.back() == '\n') path.pop_back();
        return !path.empty();
      },
      30000, 100000))
      << "no preset file";
  ASSERT_EQ(t.ok("input.own", {{"enabled", false}}), true);
  Preset preset = _preset_read(path);
  const Preset_Tile* held = preset.holding(Panel_Type::timeline);
  ASSERT_NE(held, nullptr) << path;
  const Preset_Tile* split = preset.at(held->parent);
  const Preset_Tile* after = preset.at(held->next);
  ASSERT_TRUE(split && after) << "the Timeline's tile was not split";
  EXPECT_EQ(split->direction, 1u) << "the split does not stack its tiles";
  EXPECT_EQ(split->first, held->index) << "the Timeline does not come first";
  EXPECT_EQ(after->next, 0u);
  EXPECT_EQ(held->tabs.size(), 1u);
  ASSERT_EQ(after->tabs.size(), 1u);
  EXPECT_EQ(preset.kinds[after->tabs[0]], (uint64_t)Panel_Type::effects);

  // Off the window, beside it where the screen has room: a window of its
  // own opens, 600 x 400, and follows the pointer.
  tab = _keyed(t, "tab:effects", main_window);
  ASSERT_FALSE(tab.is_null());
  from = _spot(tab);
  int screen_width = std::atoi(run_capture("xdotool getdisplaygeometry").c_str());
  int away_x = main.x + main.width + 150, away_y = main.y + main.height / 3;
  if (away_x > screen_width - 20) {
    away_x = main.x + main.width / 2;
    away_y = main.y + main.height + 40;
  }
  ASSERT_NO_FATAL_FAILURE(_x_press_and_move(t, main.x + (int)from.x, main.y + (int)from.y, away_x, away_y));
  std::vector<std::string> floating;
  EXPECT_TRUE(wait_until([&] { return (floating = _x_floating_windows(t)).size() == 1; }, 30000, 100000))
      << "no window of its own";
  ASSERT_EQ(floating.size(), 1u);
  // The rest of the press carries the window along, also where the pointer
  // runs ahead of it: of two steps 20 ms apart (less than a frame) the
  // second starts off the window. The release leaves it there.
  X_Geometry before = _x_geometry(floating[0]);
  constexpr int MOVE_X = -90, MOVE_Y = -60;
  std::string step = "mousemove_relative -- " + std::to_string(MOVE_X / 2) + " " + std::to_string(MOVE_Y / 2);
  ASSERT_NO_FATAL_FAILURE(_x_pointer(t, step + " sleep 0.02 " + step));
  X_Geometry carried;
  EXPECT_TRUE(wait_until(
      [&] {
        carried = _x_geometry(floating[0]);
        return carried.x == before.x + MOVE_X && carried.y == before.y + MOVE_Y;
      },
      30000, 100000))
      << "the window went from " << before.x << "," << before.y << " to " << carried.x << "," << carried.y
      << " for a pointer move of " << MOVE_X << "," << MOVE_Y;
  ASSERT_NO_FATAL_FAILURE(_x_pointer(t, "mouseup 1"));
  ASSERT_NO_FATAL_FAILURE(_x_pointer(t, "mousemove_relative -- 40 30"));
  for (int i = 0; i < 3; i++) t.ok("ping");
  X_Geometry released = _x_geometry(floating[0]);
  EXPECT_TRUE(released.x == carried.x && released.y == carried.y)
      << "the window moved after the release to " << released.x << "," << released.y;
  X_Geometry torn = _x_geometry(floating[0]);
  EXPECT_EQ(torn.width, 600);
  EXPECT_EQ(torn.height, 400);
  int64_t torn_window = -1;
  ASSERT_TRUE(wait_until(
      [&] {
        t.refresh();
        for (const json& b : t.tree["blocks"])
          if (b.value("key", "") == "tab:effects") torn_window = b["window"].get<int64_t>();
        return torn_window >= 0 && torn_window != main_window;
      },
      30000, 50000))
      << "the Effects tab is not in the new window";
  EXPECT_TRUE(_keyed(t, "tab:effects", main_window).is_null());
  // The editor knows where its window went.
  int reported = 0;
  for (const json& w : t.tree["windows"]) {
    if (w["index"].get<int64_t>() != torn_window) continue;
    reported++;
    EXPECT_EQ(w["screen_position"], json::array({(double)released.x, (double)released.y}));
  }
  EXPECT_EQ(reported, 1);
  // The window shows the tab's panel at that size.
  json capture = t.ok("window.capture", {{"path", t.box.root + "/captures/torn.png"}, {"window", torn_window}});
  EXPECT_EQ(capture["size"], json::array({600, 400}));

  // Back onto the Inspector's tile: the window closes, the tab is home.
  tab = _keyed(t, "tab:effects", torn_window);
  tile = _keyed_tile(t, "tab:inspector", main_window);
  ASSERT_FALSE(tab.is_null() || tile.is_null());
  from = _spot(tab);
  to = _spot(tile);
  torn = _x_geometry(floating[0]);
  ASSERT_NO_FATAL_FAILURE(
      _x_press_and_move(t, torn.x + (int)from.x, torn.y + (int)from.y, main.x + (int)to.x, main.y + (int)to.y));
  EXPECT_TRUE(wait_until(
      [&] {
        preview = _drop_preview(t);
        return !preview.is_null() && _inside(_keyed_tile(t, "tab:inspector", main_window), _spot(preview));
      },
      30000, 50000))
      << "no preview over the Inspector's tile";
  ASSERT_NO_FATAL_FAILURE(_x_pointer(t, "mouseup 1"));
  EXPECT_TRUE(wait_until([&] { return _x_floating_windows(t).empty(); }, 30000, 100000)) << "the window stays";
  EXPECT_TRUE(wait_until([&] { return !_keyed(t, "tab:effects", main_window).is_null(); }, 30000, 50000))
      << "the Effects tab is not back";
  // One tree for both tabs: each fetch waits for a frame, and a frame of a
  // loaded machine is slow.
  json effects_tile = _keyed_tile(t, "tab:effects", main_window), inspector_tile;
  for (const json& b : t.tree["blocks"]) {
    if (b.value("key", "") == "tab:inspector" && b["window"].get<int64_t>() == main_window) {
      inspector_tile = _tile_of(t.tree, b);
    }
  }
  EXPECT_FALSE(effects_tile.is_null());
  EXPECT_EQ(effects_tile, inspector_tile) << "the Effects tab is not in the Inspector's tile";
  for (const json& w : t.tree["windows"]) {
    EXPECT_TRUE(w["index"].get<int64_t>() == main_window || w["popup"].get<bool>()) << w.dump();
  }
}

TEST(FrameWindow, FirstStartSchemesMenusSettingsPaletteBindingsAndDocking) {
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

  ASSERT_NO_FATAL_FAILURE(_docking(t));
  // The editor ends here through its quit question instead of the script.
  ASSERT_NO_FATAL_FAILURE(_quit_through_question(t));
  guard.pid = -1;
}

}  // namespace
