#pragma once
// The real editor in its window under a virtual X display, with its script
// server on and a client connected, in a private folder tree that outlives
// a restart: what the window tests drive. A test's own struct adds its steps
// to it; Shared_Editor_Suite can hold one across a suite's tests.

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process_helpers.h"
#include "tests/script_client.h"

struct Windowed_Editor {
  // A sanitizer build drawing with lavapipe on two loaded cores has taken
  // over a minute for its first frames, and a frame that opens a window for
  // a popup far longer; a wait ends as soon as the state shows.
  static constexpr int WAIT_MS = 180000;

  Editor_Sandbox box;
  std::string config = box.root + "/config/tarno";
  std::string settings = config + "/tarno.json";
  // What the first start finds in the settings file: what lets the test in.
  std::string first_settings = R"({"script_server_enabled": true, "disable_animations": true})";
  pid_t pid = -1;
  Test_Script_Client client;
  std::string win;
  bool told = false;  // the log comes with the first call that got no reply
  nlohmann::json tree;
  std::vector<std::string> env;  // entries the editor gets beside the test's own

  // Started, focused with the pointer in its corner, connected, and drawn
  // with its fonts; a restart keeps the settings file as the editor left it.
  void start() {
    ASSERT_EQ(std::system(("mkdir -p '" + config + "'").c_str()), 0);
    if (read_file(settings).empty()) std::ofstream(settings) << first_settings;
    std::remove((config + "/script_server.json").c_str());
    std::vector<std::string> all = env;
    all.push_back(std::string("LSAN_OPTIONS=suppressions=") + TARNO_TEST_SOURCE_DIR + "/lsan_system.supp");
    pid = box.start({}, all);
    ASSERT_GT(pid, 0);
    win = editor_x_window();
    ASSERT_FALSE(win.empty()) << read_file(box.log_path());
    ASSERT_EQ(std::system(("xdotool windowfocus --sync " + win).c_str()), 0);
    ASSERT_EQ(std::system(("xdotool mousemove --window " + win + " 1 1").c_str()), 0);
    ASSERT_TRUE(
        wait_until([&] { return test_script_connect_from_token_file(&client, config + "/script_server.json"); }, WAIT_MS))
        << read_file(box.log_path());
    // The interface is drawn with its fonts once the menu titles show text.
    ASSERT_TRUE(wait_until([&] { return key_block("menu:1") && has_text(); }, WAIT_MS, 100000)) << "no menu bar";
  }
  nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
    std::string why;
    std::optional<nlohmann::json> r = test_script_call(&client, method, params.dump(), WAIT_MS, &why);
    if (!r) ADD_FAILURE() << method << ": " << why << (told ? "" : "\n" + read_file(box.log_path()));
    told |= !r;
    return r ? *r : nlohmann::json();
  }
  nlohmann::json ok(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
    nlohmann::json r = call(method, params);
    EXPECT_TRUE(r.contains("result")) << method << " " << params.dump() << " -> " << r.dump().substr(0, 2000);
    return r.contains("result") ? r["result"] : nlohmann::json();
  }
  void quit() {
    call("app.quit");
    test_script_close(&client);
    EXPECT_EQ(wait_exit(pid, WAIT_MS), 0);  // the leak check scans a heap of gigabytes
    std::string log = read_file(box.log_path());
    EXPECT_NE(log.find("] clean exit"), std::string::npos) << log;
    pid = -1;
  }

  // Blocks of the last tree fetched, by key and by ID.
  void refresh() { tree = ok("ui.tree"); }
  bool has_text() {
    for (const nlohmann::json& b : tree["blocks"])
      if (b.contains("text")) return true;
    return false;
  }
  const nlohmann::json* key_block(const std::string& key) {
    refresh();
    return test_script_tree_block_by_key(tree, key);
  }
  const nlohmann::json* id_block(int64_t id) {
    refresh();
    return test_script_tree_block_by_id(tree, id);
  }
};
