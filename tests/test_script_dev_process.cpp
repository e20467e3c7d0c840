// The development-only script commands in the real editor's window under a
// virtual X display, painted by lavapipe: the UI tree with its keys, a
// window capture against the X server's own picture of the window, the
// project dump against the saved file, and synthetic input that clicks a
// block the tree names, with the overlay of the script's pointer drawn over it.
// And the release editor, which serves none of them.

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "lib/mo/mo.h"
#include "src/dynamic/catalogues.h"
#include "src/dynamic/frontend/menu_bar.h"
#include "src/dynamic/translate.h"
#include "tests/development_rows_unknown.h"
#include "tests/png_stripes.h"
#include "tests/process_helpers.h"
#include "tests/script_client.h"
#include "tests/shared_editor_suite.h"
#include "tests/scripted_editor.h"
#include "tests/window_program.h"
#include "tests/windowed_editor.h"

namespace {

using nlohmann::json;

// The real editor in its window, and its replies as text.
struct Dev_Window : Windowed_Editor {
  // The reply's body as the editor wrote it, for replies whose text matters.
  std::string call_text(const std::string& method, const json& params) {
    Test_Script_Frame f;
    f.method = method;
    f.body = params.dump();
    f.request_id = client.next_request_id++;
    Test_Script_Reply r;
    EXPECT_TRUE(test_script_send(&client, f) && test_script_receive(&client, &r, WAIT_MS)) << method;
    return r.body;
  }
};

const json* _block_with_key(const json& tree, const std::string& key) {
  for (const json& b : tree["blocks"]) {
    if (b.value("key", "") == key) return &b;
  }
  return nullptr;
}

// Floats of the file are 32-bit where the dump writes them in their own
// width; everything else must be equal.
bool _same_value(const json& a, const json& b, std::string* where) {
  if (a.is_number() && b.is_number()) {
    double x = a.get<double>(), y = b.get<double>();
    if (std::fabs(x - y) <= 1e-6 * std::max(1.0, std::fabs(x))) return true;
    *where = a.dump() + " vs " + b.dump();
    return false;
  }
  if (a.type() != b.type() || a.size() != b.size()) {
    *where = a.dump().substr(0, 200) + " vs " + b.dump().substr(0, 200);
    return false;
  }
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.contains(it.key()) || !_same_value(it.value(), b[it.key()], where)) {
        *where = it.key() + "/" + *where;
        return false;
      }
    }
    return true;
  }
  if (a.is_array()) {
    for (size_t i = 0; i < a.size(); i++) {
      if (!_same_value(a[i], b[i], where)) {
        *where = std::to_string(i) + "/" + *where;
        return false;
      }
    }
    return true;
  }
  if (a != b) *where = a.dump() + " vs " + b.dump();
  return a == b;
}

// Each test hands the shared editor on with the input its own again; the
// language test runs last.
class DevCommandsWindow : public Shared_Editor_Suite<Dev_Window> {};

TEST_F(DevCommandsWindow, TreeCaptureDumpAndInput) {
  Dev_Window& t = *shared;
  ASSERT_EQ(std::system(("xdotool mousemove --window " + t.win + " 1 1").c_str()), 0);

  json clip = t.ok("clip.add_text", {{"text", "a"}, {"at_ns", 2000000000}});
  ASSERT_TRUE(clip.contains("handle")) << clip.dump();
  std::string clip_key = "clip:" + std::to_string(clip["handle"][0].get<int>()) + "," +
                         std::to_string(clip["handle"][1].get<int>());

  // The tree: the main window and the keyed elements of the default layout.
  json tree;
  ASSERT_TRUE(wait_until([&] {
    tree = t.ok("ui.tree");
    return _block_with_key(tree, clip_key) != nullptr;
  }, 60000, 200000)) << "no block with the key " << clip_key;
  ASSERT_GE(tree["windows"].size(), 1u);
  const json& main_window = tree["windows"][0];
  EXPECT_EQ(main_window["index"], 0);
  EXPECT_EQ(main_window["popup"], false);
  float width = main_window["size"][0], height = main_window["size"][1];
  for (const char* key : {"panel:timeline", "tab:timeline", "panel:monitor", "timeline:playhead", "timeline:ruler"}) {
    EXPECT_NE(_block_with_key(tree, key), nullptr) << key;
  }
  std::string track_key = "track:" + std::to_string(clip["track"][0].get<int>()) + "," +
                          std::to_string(clip["track"][1].get<int>());
  EXPECT_NE(_block_with_key(tree, track_key), nullptr) << track_key;
  for (const json& b : tree["blocks"]) {
    EXPECT_GT(b["opacity"].get<float>(), 0.01f);
    EXPECT_GT(b["visible_rect"][2].get<float>(), 0);
    EXPECT_LE(b["visible_rect"][0].get<float>() + b["visible_rect"][2].get<float>(), width + 0.01f);
    EXPECT_LE(b["visible_rect"][1].get<float>() + b["visible_rect"][3].get<float>(), height + 0.01f);
  }
  int icons = 0;
  for (const json& b : tree["blocks"]) {
    if (!b.contains("icon")) continue;
    icons++;
    EXPECT_FALSE(b.contains("text")) << "a block with an icon shows no text";
  }
  EXPECT_GT(icons, 0) << "the track headers' icons are named";
  const json& clip_block = *_block_with_key(tree, clip_key);
  EXPECT_EQ(clip_block["window"], 0);
  EXPECT_FALSE(clip_block["procedure"].get<std::string>().empty());

  // window.capture: refusals, then a PNG equal to the X server's picture.
  std::string cannot = "/proc/no_such_folder/a.png";
  struct Refusal {
    json params;
    const char* code;
    std::string message;
  } refusals[] = {
      {{{"path", t.box.root + "/a.png"}, {"window", -1}}, "not_found", "No window has the index -1"},
      {{{"path", t.box.root + "/a.png"}, {"window", 8}}, "not_found", "No window has the index 8"},
      {{{"path", cannot}}, "failed", "Tarno could not write \"" + cannot + "\""},
  };
  for (const Refusal& r : refusals) {
    json reply = t.call("window.capture", r.params);
    EXPECT_EQ(reply["error"], json({{"code", r.code}, {"message", r.message}})) << r.params.dump();
  }
  std::string shot = t.box.root + "/captures/new/main.png";
  std::string theirs = t.box.root + "/import.png";
  bool same = false;
  std::string why;
  json capture;
  // The picture may change between the two reads (a frame in between):
  // read both again until they agree.
  for (int attempt = 0; attempt < 5 && !same; attempt++) {
    capture = t.ok("window.capture", {{"path", shot}});
    ASSERT_EQ(std::system(("import -window " + t.win + " -depth 8 png:" + theirs + " 2>/dev/null").c_str()), 0);
    Png_Pixels a = png_read(shot), b = png_read(theirs);
    ASSERT_FALSE(a.rgba.empty()) << "the capture is no PNG";
    ASSERT_FALSE(b.rgba.empty());
    ASSERT_EQ(a.width, capture["size"][0].get<int>());
    ASSERT_EQ(a.height, capture["size"][1].get<int>());
    if (a.width != b.width || a.height != b.height) {
      why = "sizes differ";
      continue;
    }
    int64_t differing = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
      differing += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2];
      EXPECT_EQ(a.rgba[i + 3], 255);
    }
    same = differing == 0;
    why = std::to_string(differing) + " pixels differ";
  }
  EXPECT_TRUE(same) << why;
  EXPECT_NE(_block_with_key(capture["tree"], clip_key), nullptr) << "the capture's tree is the frame's";

  // project.dump equals the saved file decoded.
  std::string project = t.box.root + "/p.tarno";
  t.ok("project.save", {{"path", project}});
  json dump = t.ok("project.dump");
  std::string bytes = read_file(project);
  json file = json::from_cbor(bytes.begin(), bytes.end(), true, false, json::cbor_tag_handler_t::ignore);
  ASSERT_FALSE(file.is_discarded());
  std::string where;
  EXPECT_TRUE(_same_value(file, dump, &where)) << where;

  // monitors.list: the default layout's monitor shows the timeline.
  json monitors = t.ok("monitors.list");
  ASSERT_GE(monitors.size(), 1u);
  for (const json& m : monitors) {
    EXPECT_EQ(m["media"], "");
    EXPECT_EQ(m["playing"], false);
  }

  // Synthetic input: refusals first, with nothing queued by any of them.
  auto error_of = [&](const std::string& method, const json& params) { return t.call(method, params)["error"]; };
  auto err = [](const char* code, const std::string& message) { return json({{"code", code}, {"message", message}}); };
  EXPECT_EQ(error_of("input.play", {{"events", json::array()}}), err("not_allowed", "Turn on input.own first"));
  const std::string caps = "The parameter \"key_caps_at\" must be [x, y]";
  for (const json& at : {json::array({1}), json::array({1e39, 0}), json::array({"1", 0}), json::array({1, 2, 3})}) {
    EXPECT_EQ(error_of("input.own", {{"enabled", true}, {"key_caps_at", at}}), err("bad_params", caps)) << at.dump();
  }
  EXPECT_EQ(t.ok("input.status"), json::parse(R"({"playing":false,"played":0,"total":0,"cursor":[0.0,0.0]})"))
      << "a refused input.own changes nothing";
  ASSERT_EQ(t.ok("input.own", {{"enabled", true}, {"cursor", false}, {"key_caps_at", {0, 0}}}), true);
  struct Play_Refusal {
    const char* events;
    std::string message;
  } plays[] = {
      {R"([5])", "Each event must be an object"},
      {R"([{"at": 0, "window": 3, "move": [1, 1]}])", "No window has the index 3"},
      {R"([{"at": 0, "window": -1, "move": [1, 1]}])", "No window has the index -1"},
      {R"([{"at": 0, "down": "shift"}, {"at": 0, "down": "Shift"}])", "No key has the name \"Shift\""},
      {R"([{"at": 0, "up": 7}])", "No key has the name \"\""},
      {R"([{"at": 0}])", "Each event needs one of \"move\", \"down\", \"up\", \"scroll\", \"text\", or \"double_click\""},
      {R"([{"at": 0, "move": [1]}])", "Each event needs one of \"move\", \"down\", \"up\", \"scroll\", \"text\", or \"double_click\""},
  };
  for (const Play_Refusal& r : plays) {
    EXPECT_EQ(error_of("input.play", {{"events", json::parse(r.events)}}), err("bad_params", r.message)) << r.events;
  }
  EXPECT_EQ(t.ok("input.status")["total"], 0) << "a refused play queues nothing";
  EXPECT_EQ(error_of("input.drop", {{"paths", {"a", 1}}}), err("bad_params", "Each path must be a string"));

  // A play waits for the last one; turning ownership off empties the queue.
  EXPECT_EQ(t.ok("input.play", {{"events", {{{"at", 60}, {"move", {1, 1}}}}}}), 60.0);
  EXPECT_EQ(error_of("input.play", {{"events", json::array()}}),
            err("not_ready", "The events of the last input.play are still playing"));
  ASSERT_EQ(t.ok("input.own", {{"enabled", false}}), true);
  EXPECT_EQ(t.ok("input.status")["total"], 0);
  ASSERT_EQ(t.ok("input.own", {{"enabled", true}}), true);
  EXPECT_EQ(t.ok("input.play", {{"events", json::array()}}), 0.0);

  // A click at the centre of the clip's block selects the clip (and gives
  // the timeline panel the focus its key bindings need).
  t.ok("selection.set", {{"clips", json::array()}});
  tree = t.ok("ui.tree");
  const json* b = _block_with_key(tree, clip_key);
  ASSERT_NE(b, nullptr);
  float cx = b->at("visible_rect")[0].get<float>() + b->at("visible_rect")[2].get<float>() / 2;
  float cy = b->at("visible_rect")[1].get<float>() + b->at("visible_rect")[3].get<float>() / 2;
  // The release is played on its own: pressed and released within one slow
  // frame, the release counts a frame later, and its "Select clip" step
  // could come after the marker below.
  t.ok("input.play", {{"events", {{{"at", 0}, {"move", {cx, cy}}}, {{"at", 0.05}, {"down", "mouse_l"}}}}});
  ASSERT_TRUE(wait_until([&] { return t.ok("input.status")["playing"] == false; }, 60000, 100000));
  t.ok("input.play", {{"events", {{{"at", 0}, {"up", "mouse_l"}}}}});
  ASSERT_TRUE(wait_until([&] { return t.ok("input.status")["playing"] == false; }, 60000, 100000));
  // ui.tree answers after the frame's interface, so the click's step is stored
  t.ok("ui.tree");
  json selection;
  ASSERT_TRUE(wait_until([&] {
    selection = t.ok("selection.get");
    return selection["clips"].size() == 1;
  }, 60000, 100000)) << selection.dump();
  EXPECT_EQ(selection["clips"][0], clip["handle"]);
  json status = t.ok("input.status");
  EXPECT_EQ(status["played"], 1);
  EXPECT_EQ(status["total"], 1);
  EXPECT_EQ(status["cursor"], json::array({(int)cx, (int)cy}));

  // The script's Ctrl+Z undoes a step; the real keyboard's Ctrl+Z and
  // Shift+M do nothing while the script owns the input. Sent in that order,
  // either one changes the list: the undo removes the marker, Shift+M adds
  // one at the playhead.
  const int64_t playhead = 5000000000;
  t.ok("playhead.set", {{"position_ns", playhead}});
  size_t markers = t.ok("markers.list").size();
  t.ok("marker.add", {{"at_ns", 3000000000}});
  json added = t.ok("markers.list");
  ASSERT_EQ(added.size(), markers + 1);
  ASSERT_EQ(std::system(("xdotool key --window " + t.win + " ctrl+z").c_str()), 0);
  ASSERT_EQ(std::system("xdotool key shift+m"), 0);
  // A ui.tree reply comes after a frame's interface: the second one from a
  // frame begun after the X server queued the keys, which that frame's key
  // bindings would have seen; the third leaves a whole frame more.
  for (int i = 0; i < 3; i++) t.ok("ui.tree");
  EXPECT_EQ(t.ok("markers.list"), added) << "a real key press reached the editor";
  json played = t.ok("input.play", {{"events", json::parse(R"([{"at": 0, "down": "ctrl_or_cmd"}, {"at": 0, "down": "Z"},
      {"at": 0.05, "up": "Z"}, {"at": 0.05, "up": "ctrl_or_cmd"}])")}});
  EXPECT_EQ(played, 0.05);
  ASSERT_TRUE(wait_until([&] { return t.ok("input.status")["playing"] == false; }, 60000, 100000));
  EXPECT_TRUE(wait_until([&] { return t.ok("markers.list").size() == markers; }, 60000, 100000))
      << "the script's Ctrl+Z did not undo the marker";
  EXPECT_EQ(t.ok("selection.get")["clips"].size(), 1u) << "the script's Ctrl+Z undid more than the marker";

  // The script's Shift+M adds a marker at the playhead.
  EXPECT_EQ(t.call_text("input.play", {{"events", json::parse(R"([{"at": 0, "down": "shift"}, {"at": 0, "down": "M"},
      {"at": 0.05, "up": "M"}, {"at": 0.05, "up": "shift"}])")}}),
            R"({"result":0.050})");
  ASSERT_TRUE(wait_until([&] { return t.ok("input.status")["playing"] == false; }, 60000, 100000));
  json marked;
  EXPECT_TRUE(wait_until([&] {
    marked = t.ok("markers.list");
    return marked.size() == markers + 1;
  }, 60000, 100000)) << "the script's Shift+M added no marker: " << marked.dump();
  bool at_playhead = false;
  for (const json& m : marked) at_playhead |= m["ns"] == playhead;
  EXPECT_TRUE(at_playhead) << marked.dump();

  // With `cursor` on the overlay draws the script's pointer: a capture with
  // it differs from the captures without it just before and after only
  // near the pointer. The key caps of the Ctrl+Z fade first, by the clock:
  // the captures are taken again until the window holds still around them.
  const int reach = 40;  // the largest pointer shape with its outline, around its hot spot
  std::string overlay_why;
  bool overlay_near = false;
  bool captured = true;
  wait_until([&] {
    Png_Pixels shots[3];
    for (int k = 0; k < 3; k++) {
      std::string path = t.box.root + "/overlay_" + std::to_string(k) + ".png";
      t.ok("input.own", {{"enabled", true}, {"cursor", k == 1}});
      t.ok("window.capture", {{"path", path}});
      shots[k] = png_read(path);
      if (shots[k].rgba.empty()) {
        captured = false;
        return true;
      }
    }
    const Png_Pixels &off = shots[0], &on = shots[1], &again = shots[2];
    if (off.rgba != again.rgba || off.width != on.width || off.height != on.height) {
      overlay_why = "the window changed between the captures";
      return false;
    }
    int64_t near = 0, far = 0;
    for (int32_t y = 0; y < on.height; y++) {
      for (int32_t x = 0; x < on.width; x++) {
        size_t i = ((size_t)y * (size_t)on.width + (size_t)x) * 4;
        if (std::equal(&on.rgba[i], &on.rgba[i] + 3, &off.rgba[i])) continue;
        bool close = std::abs(x - (int)cx) <= reach && std::abs(y - (int)cy) <= reach;
        (close ? near : far)++;
      }
    }
    overlay_near = near >= 50 && far == 0;
    overlay_why = std::to_string(near) + " pixels differ near the pointer, " + std::to_string(far) + " elsewhere";
    return overlay_near;
  }, 90000, 100000);
  ASSERT_TRUE(captured) << "a capture is no PNG";
  EXPECT_TRUE(overlay_near) << overlay_why;

  // Off: the queue empties, and the real keyboard's Shift+M counts again.
  EXPECT_EQ(t.ok("input.own", {{"enabled", false}}), true);
  EXPECT_EQ(t.ok("input.status")["total"], 0);
  t.ok("playhead.set", {{"position_ns", 2 * playhead}});
  size_t before_real = t.ok("markers.list").size();
  ASSERT_EQ(std::system("xdotool key shift+m"), 0);
  EXPECT_TRUE(wait_until([&] { return t.ok("markers.list").size() == before_real + 1; }, 60000, 100000))
      << "the real Shift+M adds no marker even without the script owning the input";

  // A drop needs no ownership. A second drop while the first one's scan is
  // not yet finished (the batch runs both before any frame can finish it)
  // is refused and changes nothing. The first drops an empty folder, so no
  // import slows the frames; a drop is accepted again once its scan is over.
  std::string empty = t.box.root + "/drop_empty", png = t.box.root + "/drop/b.png";
  ASSERT_EQ(std::system(("mkdir -p '" + empty + "' '" + t.box.root + "/drop' && " +
                         "ffmpeg -v error -f lavfi -i color=red:s=32x32 -frames:v 1 '" + png + "'").c_str()),
            0);
  size_t media = t.ok("media.list").size();
  json drops = t.ok("batch", {{"commands",
                               {{{"method", "input.drop"}, {"params", {{"paths", {empty}}}}},
                                {{"method", "input.drop"}, {"params", {{"paths", {png}}}}}}}});
  EXPECT_EQ(drops, json::array({{{"result", true}},
                                {{"error", err("not_ready", "An import is still in progress")}}}));
  EXPECT_TRUE(wait_until([&] { return t.call("input.drop", {{"paths", json::array()}}).contains("result"); },
                         60000, 100000))
      << "a drop is still refused after the scan";
  EXPECT_EQ(t.ok("media.list").size(), media) << "the refused drop was imported";
}

// The menu bar's titles as `tree` shows them, by their place in the bar, and
// the row they stand in (y and height, window pixels); empty when the bar is
// not drawn yet.
std::vector<std::string> _menu_titles(const json& tree, size_t count, float row[2]) {
  std::vector<std::string> titles(count);
  float top = 1e9f, bottom = -1e9f;
  for (size_t i = 0; i < count; i++) {
    const json* title = _block_with_key(tree, "menu:" + std::to_string(i));
    if (!title) return {};
    top = std::min(top, title->at("visible_rect")[1].get<float>());
    bottom = std::max(bottom, title->at("visible_rect")[1].get<float>() + title->at("visible_rect")[3].get<float>());
    for (const json& b : tree["blocks"]) {
      if (b["parent"] == title->at("index") && b.contains("text")) titles[i] = b["text"];
    }
  }
  row[0] = top;
  row[1] = bottom - top;
  return titles;
}

// English and the thirteen languages, switched one after another in one
// editor with the Language row of the settings popup: the menu bar reads each
// catalogue's translations of its titles, the captured title rows all differ,
// and the last pick is in the settings file.
TEST_F(DevCommandsWindow, EveryLanguageShowsItsMenuTitles) {
  // What each language's bar must read: the catalogue's first form of every
  // title; the untitled application menu shows the program's name.
  std::vector<Menu_Item> bar = menu_bar_make();
  std::vector<std::vector<std::string>> expected;
  for (const Interface_Language& language : INTERFACE_LANGUAGES) {
    const Language_Catalogue_File* file = nullptr;
    for (int32_t i = 0; i < BUILT_IN_CATALOGUE_COUNT; i++) {
      if (std::strcmp(BUILT_IN_CATALOGUES[i].code, language.code) == 0) file = &BUILT_IN_CATALOGUES[i];
    }
    Mo_Catalogue catalogue;
    std::string error;
    if (std::strcmp(language.code, "en") != 0) {
      ASSERT_NE(file, nullptr) << "the program carries no catalogue for " << language.code;
      ASSERT_TRUE(mo_read(file->bytes, (size_t)file->size, &catalogue, &error)) << language.code << ": " << error;
    }
    std::vector<std::string> titles;
    for (const Menu_Item& menu : bar) {
      const std::vector<std::string>* forms = menu.title.empty() ? nullptr : mo_find(catalogue, "", menu.title);
      titles.push_back(menu.title.empty() ? "Tarno" : forms ? forms->front() : menu.title);
      EXPECT_TRUE(menu.title.empty() || forms || file == nullptr)
          << language.code << " does not translate the menu title \"" << menu.title << "\"";
    }
    expected.push_back(titles);
  }

  Dev_Window& t = *shared;
  ASSERT_EQ(std::system(("xdotool mousemove --window " + t.win + " 1 1").c_str()), 0);
  float row[2] = {};
  json tree;
  // The titles show once the start-up task has installed the fonts.
  ASSERT_TRUE(wait_until([&] {
    tree = t.ok("ui.tree");
    return _menu_titles(tree, bar.size(), row) == expected[0];
  }, 60000, 200000)) << tree.dump().substr(0, 3000);
  t.ok("action.run", {{"name", "show_settings"}});
  ASSERT_EQ(t.ok("input.own", {{"enabled", true}, {"cursor", false}}), true);

  std::vector<Png_Pixels> rows;
  for (int32_t language = 0; language < INTERFACE_LANGUAGE_COUNT; language++) {
    SCOPED_TRACE(INTERFACE_LANGUAGES[language].code);
    if (language > 0) {
      // The Language row's combo: open it, step to the next entry, take it.
      const json* combo = nullptr;
      ASSERT_TRUE(wait_until([&] {
        tree = t.ok("ui.tree");
        combo = _block_with_key(tree, "setting:language");
        return combo != nullptr;
      }, 60000, 200000)) << "the settings popup shows no Language row";
      float x = combo->at("visible_rect")[0].get<float>() + combo->at("visible_rect")[2].get<float>() / 2;
      float y = combo->at("visible_rect")[1].get<float>() + combo->at("visible_rect")[3].get<float>() / 2;
      // Each event in a frame of its own: a slow frame would take a press
      // and its release together.
      for (const json& event : {json{{"move", {x, y}}}, json{{"down", "mouse_l"}}, json{{"up", "mouse_l"}},
                                json{{"down", "down"}}, json{{"up", "down"}}, json{{"down", "enter"}},
                                json{{"up", "enter"}}}) {
        json timed = event;
        timed["at"] = 0;
        t.ok("input.play", {{"events", json::array({timed})}});
        ASSERT_TRUE(wait_until([&] { return t.ok("input.status")["playing"] == false; }, 60000, 50000));
      }
    }
    std::vector<std::string> shown;
    ASSERT_TRUE(wait_until([&] {
      tree = t.ok("ui.tree");
      shown = _menu_titles(tree, bar.size(), row);
      return shown == expected[(size_t)language];
    }, 60000, 200000)) << testing::PrintToString(shown) << " instead of "
                       << testing::PrintToString(expected[(size_t)language]);
    // The title row of the window's own picture, across the whole width.
    std::string path = t.box.root + "/captures/menu_" + INTERFACE_LANGUAGES[language].code + ".png";
    json capture = t.ok("window.capture", {{"path", path}});
    ASSERT_EQ(_menu_titles(capture["tree"], bar.size(), row), expected[(size_t)language]);
    Png_Pixels full = png_read(path);
    ASSERT_FALSE(full.rgba.empty()) << path;
    int top = std::clamp((int)std::floor(row[0]), 0, full.height - 1);
    int bottom = std::clamp((int)std::ceil(row[0] + row[1]), top + 1, full.height);
    Png_Pixels crop;
    crop.width = full.width;
    crop.height = bottom - top;
    crop.rgba.assign(full.rgba.begin() + (long)top * full.width * 4, full.rgba.begin() + (long)bottom * full.width * 4);
    rows.push_back(std::move(crop));
  }
  for (size_t a = 0; a < rows.size(); a++) {
    for (size_t b = a + 1; b < rows.size(); b++) {
      EXPECT_FALSE(rows[a].height == rows[b].height && rows[a].rgba == rows[b].rgba)
          << "the title rows of " << INTERFACE_LANGUAGES[a].code << " and " << INTERFACE_LANGUAGES[b].code
          << " are the same picture";
    }
  }
  // The last pick reaches the settings file.
  std::string settings;
  EXPECT_TRUE(wait_until([&] {
    settings = read_file(t.config + "/tarno.json");
    json j = json::parse(settings, nullptr, false);
    return !j.is_discarded() && j.value("language", "") == INTERFACE_LANGUAGES[INTERFACE_LANGUAGE_COUNT - 1].code;
  }, 90000, 100000)) << settings;
}

// The release build (scripts/test builds it first and names it here) answers
// the development rows as names it does not know, over its socket and in a
// batch, and lists none of them.
TEST(ReleaseEditor, DevelopmentRowsAreUnknownAndUnlisted) {
#ifndef TARNO_RELEASE_EXE
  GTEST_SKIP() << "no release editor given (TARNO_RELEASE_EDITOR)";
#else
  Scripted_Editor e;
  e.box.exe = TARNO_RELEASE_EXE;
  ASSERT_EQ(access(e.box.exe.c_str(), X_OK), 0) << e.box.exe;
  ASSERT_NO_FATAL_FAILURE(e.start());
  expect_development_rows_unknown([&](const std::string& method, const json& params) { return e.call(method, params); },
                                  e.box.root);
  e.quit_cleanly();
#endif
}

}  // namespace
