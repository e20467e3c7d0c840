// Media import end to end: the real editor under -no_graphics, driven over
// the script server on loopback, loads files the ffmpeg command line made.

#include <gtest/gtest.h>

#include <string>

#include "tests/scripted_editor.h"

namespace {

using nlohmann::json;

struct Media_Editor : ::testing::Test, Scripted_Editor {
  std::string media;

  void SetUp() override {
    media = box.root + "/media";
    ASSERT_EQ(std::system(("mkdir -p '" + media + "'").c_str()), 0);
    start();
  }
  void TearDown() override { stop(); }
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
