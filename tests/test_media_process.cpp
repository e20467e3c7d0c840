// Media import end to end: the real editor under -no_graphics, driven over
// the script server on loopback, loads files the ffmpeg command line made.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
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
  // Output names in args are relative, because the command first changes into the media folder. An
  // existing file is overwritten without a prompt.
  void ffmpeg(const std::string& args) {
    std::string command = "cd '" + media + "' && ffmpeg -hide_banner -loglevel error -y " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
};

TEST_F(Media_Editor, ImportedFilesLoadInTheBackgroundAndBadOnesFail) {
  ffmpeg("-f lavfi -i testsrc=size=320x240:rate=24:duration=2 -c:v libx264 -pix_fmt yuv420p clip.mp4");
  ffmpeg("-f lavfi -i color=c=red:size=16x16 -frames:v 1 red.png");
  // An MP4 written with ffmpeg's defaults has its index at the end, so the first 3000 bytes hold
  // the start of the picture data but not the index needed to read it.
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
    // The lambda stores each reply in got, so once the wait succeeds got holds the final state
    // that the checks below read.
    ASSERT_TRUE(wait_until([&] {
      got = call("media.get", {{"media", m["hash"]}})["result"];
      std::string state = got.value("load_state", "");
      return state == "done" || state == "fail";
    })) << c.file << " " << read_file(box.log_path());
    EXPECT_EQ(got["load_state"], c.state) << c.file;
    EXPECT_EQ((int64_t)got["streams"].size(), c.streams) << c.file;
  }
  // Index 1 is red.png, the second import. The count of 3 below includes cut.mp4, so a file that
  // failed to load still stays in the list.
  json image = call("media.list")["result"][1];
  EXPECT_EQ(image["streams"][0]["type"], "image");
  EXPECT_EQ(image["streams"][0]["width"], 16);
  EXPECT_EQ(call("media.list")["result"].size(), 3u);

  EXPECT_EQ(call("app.quit")["result"], true);
  test_script_close(&client);
  EXPECT_EQ(wait_exit(pid), 0);
  pid = -1;
}


// The editor's peak resident size so far, from /proc.
int64_t _peak_rss_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The prefix is six characters, so substr(6) leaves the padded number. stoll skips the leading
    // blanks and stops at the unit: 2048 kB becomes 2,097,152 bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  // Reached when the file cannot be opened or has no such line. The caller's check for a peak
  // above 0 turns this into a failure.
  return -1;
}

// Files made to hurt the loaders: each ends `fail` or as a picture, one too
// large to decode is refused with a message, and the editor's peak stays
// under 1 GiB.
TEST_F(Media_Editor, HostileFilesCostAMessageNeverTheEditor) {
  // Only the brand says HEIC; the content is ordinary H.264 video.
  ffmpeg("-f lavfi -i testsrc=size=64x64:rate=24:duration=1 -c:v libx264 -pix_fmt yuv420p -brand heic heic.mp4");
  ffmpeg("-f lavfi -i color=black:size=16384x8192 -frames:v 1 -pix_fmt rgba64be huge16.png");
  ffmpeg("-f lavfi -i color=black:size=8192x8192 -frames:v 1 -pix_fmt rgba big8.png");
  std::ofstream(media + "/list.m3u8") << "#EXTM3U\n#EXTINF:1,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n";
  std::ofstream(media + "/empty.mov").flush();
  // Nothing ever writes to this pipe, so a plain blocking open for reading would wait forever
  // instead of failing.
  ASSERT_EQ(mkfifo((media + "/pipe.mp4").c_str(), 0600), 0);
  const struct {
    const char* file;
    const char* state;
  } cases[] = {
      {"heic.mp4", "fail"}, {"huge16.png", "done"}, {"big8.png", "done"}, {"list.m3u8", "fail"},
      {"empty.mov", "fail"}, {"pipe.mp4", "fail"},
  };
  for (const auto& c : cases) {
    json m = call("media.import", {{"path", media + "/" + c.file}});
    // The import itself may refuse a file. There is then no hash to poll, so an error reply is
    // enough and the expected state is not compared.
    if (!m.contains("result")) {
      EXPECT_TRUE(m.contains("error")) << c.file << " " << m.dump();
      continue;
    }
    json got;
    ASSERT_TRUE(wait_until([&] {
      got = call("media.get", {{"media", m["result"]["hash"]}})["result"];
      std::string state = got.value("load_state", "");
      return state == "done" || state == "fail";
    }, 60000)) << c.file << " " << read_file(box.log_path());
    EXPECT_EQ(got["load_state"], c.state) << c.file;
  }
  std::string log = read_file(box.log_path());
  // 16384 x 8192 is 134,217,728 pixels, and 1536 MiB is 12 bytes for each. The file still ends as
  // done, so only the log shows the refusal.
  EXPECT_NE(log.find("[huge16.png] image stream 0: the picture would take 1536 MiB to decode"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("[big8.png] image stream 0: the picture"), std::string::npos) << "a 64-megapixel picture is shown";
  // Read before app.quit, because the /proc entry goes away with the process.
  int64_t peak = _peak_rss_bytes(pid);
  std::printf("peak resident size: %lld MiB\n", (long long)(peak >> 20));
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, int64_t(1) << 30);
  EXPECT_EQ(call("app.quit")["result"], true);
  test_script_close(&client);
  EXPECT_EQ(wait_exit(pid), 0);
  pid = -1;
}

}  // namespace
