#pragma once
// The real editor under -no_graphics in a sandbox of its own, with its script
// server on and a client connected: what the end-to-end tests drive.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "src/dynamic/project/file.h"
#include "tests/process_helpers.h"
#include "tests/script_client.h"

// Writes a project a test built at `path`, for an editor to open, and frees it.
inline bool project_state_save_and_destroy(Project_State* state, const std::string& path) {
  Project_Files files{};
  files.state = state;
  bool ok = project_save(&files, path);
  project_files_fini(&files);
  project_state_destroy(state);
  return ok;
}

struct Scripted_Editor {
  Editor_Sandbox box;
  pid_t pid = -1;
  Test_Script_Client client;

  std::string config_dir() const { return box.root + "/config/tarno"; }

  // Starts the editor with `args` after -no_graphics and connects; fails the
  // test (with the editor's log) when either does not happen.
  void start(const std::vector<std::string>& args = {}) {
    ASSERT_EQ(std::system(("mkdir -p '" + config_dir() + "'").c_str()), 0);
    std::ofstream(config_dir() + "/tarno.json") << "{\"script_server_enabled\": true}";
    std::vector<std::string> all = {"-no_graphics"};
    all.insert(all.end(), args.begin(), args.end());
    pid = box.start(all, {"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_GT(pid, 0);
    int port = 0;
    std::string token;
    ASSERT_TRUE(wait_until([&] {
      return test_script_read_token_file(config_dir() + "/script_server.json", &port, &token);
    })) << read_file(box.log_path());
    ASSERT_TRUE(test_script_connect(&client, port));
    ASSERT_TRUE(test_script_handshake(&client, token));
  }

  // Kills an editor the test left running.
  void stop() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
    std::optional<nlohmann::json> reply = test_script_call(&client, method, params.dump());
    EXPECT_TRUE(reply.has_value()) << method;
    return reply ? *reply : nlohmann::json();
  }
  // The result of a call that must succeed, and the error of one that must fail.
  nlohmann::json ok(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
    nlohmann::json r = call(method, params);
    EXPECT_TRUE(r.contains("result")) << method << " " << params.dump() << " -> " << r.dump();
    return r["result"];
  }
  nlohmann::json error(const std::string& method, const nlohmann::json& params) {
    nlohmann::json r = call(method, params);
    EXPECT_TRUE(r.contains("error")) << method << " " << params.dump() << " -> " << r.dump();
    return r["error"];
  }
  // Quits and checks the log. Without a GPU the frame store logs each video
  // frame it cannot upload as an error, so a test with video on the
  // timeline skips that check.
  void quit_cleanly(bool no_error_lines = true) {
    ok("app.quit");
    test_script_close(&client);
    EXPECT_EQ(wait_exit(pid), 0);
    std::string log = read_file(box.log_path());
    if (no_error_lines) {
      EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  }
};
