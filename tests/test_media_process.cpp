// Media import end to end: the real editor under -no_graphics, driven over
// the script server on loopback, loads files the ffmpeg command line made.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/process_helpers.h"
#include "tests/script_client.h"

namespace {

using nlohmann::json;

struct Media_Editor : ::testing::Test {
  Editor_Sandbox box;
  pid_t pid = -1;
  Test_Script_Client client;
  std::string media;

  void SetUp() override {
    std::string config = box.root + "/config/tarno";
    media = box.root + "/media";
    ASSERT_EQ(std::system(("mkdir -p '" + config + "' '" + media + "'").c_str()), 0);
    std::ofstream(config + "/tarno.json") << "{\"script_server_enabled\": true}";
    pid = box.start({"-no_graphics"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    ASSERT_GT(pid, 0);
    int port = 0;
    std::string token;
    ASSERT_TRUE(wait_until([&] {
      return test_script_read_token_file(config + "/script_server.json", &port, &token);
    })) << read_file(box.log_path());
    ASSERT_TRUE(test_script_connect(&client, port));
    ASSERT_TRUE(test_script_handshake(&client, token));
  }
  void TearDown() override {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  json call(const std::string& method, const json& params = json::object()) {
    std::optional<json> reply = test_script_call(&client, method, params.dump());
    EXPECT_TRUE(reply.has_value()) << method;
    return reply ? *reply : json();
  }
  void ffmpeg(const std::string& args) {
    std::string command = "cd '" + media + "' && ffmpeg -hide_banner -loglevel error -y " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST_F(Media_Editor, ImportedFilesLoadInTheBackgroundAndBadOnesFail) {
  ffmpeg("-f lavfi -i testsrc=size=320x240:rate=24:duration=2 -c:v libx264 -pix_fmt yuv420p clip.mp4");
  ffmpeg("-f lavfi -i color=c=red:size=16x16 -frames:v 1 red.png");
  ASSERT_EQ(std::system(("head -c 3000 '" + media + "/clip.mp4' > '" + media + "/cut.mp4'").c_str()), 0);
  const struct {
    const char* file;
    const char* state;
    int64_t streams;
  } cases[] = {
      {"clip.mp4", "done", 1},
      {"red.png", "done", 1},
      {"cut.mp4", "fail", 0},
  };
  for (const auto& c : cases) {
    json m = call("media.import", {{"path", media + "/" + c.file}})["result"];
    ASSERT_TRUE(m.is_object()) << c.file;
    // Streams only once they are known (a fast loader may already be done).
    if (m["load_state"] == "working") {
      EXPECT_EQ(m["streams"], json::array()) << c.file;
    }
    json got;
    ASSERT_TRUE(wait_until([&] {
      got = call("media.get", {{"media", m["hash"]}})["result"];
      std::string state = got.value("load_state", "");
      return state == "done" || state == "fail";
    })) << c.file << " " << read_file(box.log_path());
    EXPECT_EQ(got["load_state"], c.state) << c.file;
    EXPECT_EQ((int64_t)got["streams"].size(), c.streams) << c.file;
  }
  json image = call("media.list")["result"][1];
  EXPECT_EQ(image["streams"][0]["type"], "image");
  EXPECT_EQ(image["streams"][0]["width"], 16);
  EXPECT_EQ(call("media.list")["result"].size(), 3u);

  EXPECT_EQ(call("app.quit")["result"], true);
  test_script_close(&client);
  EXPECT_EQ(wait_exit(pid), 0);
  pid = -1;
}

}  // namespace
