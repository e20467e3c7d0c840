// Media, bin and proxy commands on the real application core (in process,
// Null backend): replies, refusals in their order, and the undo steps.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "lib/hash/hash.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/scripting/commands_media.h"
#include "tests/core_test.h"

namespace {

using nlohmann::json;

using Script_Media = Core_Script_Test;

// Bin ids count up from 1, and parent 0 stands for the top level, which is also what a bin gets
// when no parent is given. The test creates a bin, nests a second one in it, moves that one out,
// then undoes the move.
TEST_F(Script_Media, BinsAreMadeListedAndMovedWithOneUndoStepEach) {
  EXPECT_EQ(run("bins.list")["result"], json::array());
  int64_t before = h.steps();
  json a = run("bins.create", R"({"name":"Shots"})")["result"];
  EXPECT_EQ(a, json::parse(R"({"id":1,"parent":0,"name":"Shots"})"));
  EXPECT_EQ(h.steps(), before + 1);
  EXPECT_EQ(h.last_step(), "Bin created");
  json b = run("bins.create", R"({"name":"Day 1","parent":1})")["result"];
  EXPECT_EQ(b, json::parse(R"({"id":2,"parent":1,"name":"Day 1"})"));

  // 70 bytes ending in a two-byte character that straddles byte 64.
  std::string name = std::string(63, 'n') + "\xC3\xA9" + "xxxxx";
  // A plain cut at 64 bytes would keep the first half of the two-byte character and leave invalid
  // UTF-8, which the JSON library refuses to dump. The whole character has to go, so 63 bytes
  // remain.
  json c = run("bins.create", json{{"name", name}}.dump())["result"];
  EXPECT_EQ(c["name"], std::string(63, 'n'));

  EXPECT_EQ(run("bins.move", R"({"bin":2,"to":0})")["result"], true);
  EXPECT_EQ(h.last_step(), "Moved to bin");
  // Index 1 is the bin with id 2, since the list keeps the order of creation here.
  EXPECT_EQ(run("bins.list")["result"][1]["parent"], 0);

  // Undo takes the move back and redo restores it, the id counter with it.
  run("action.run", R"({"name":"undo"})");
  // The move is the latest step, so one undo puts bin 2 back under bin 1 and leaves the three
  // created bins in place.
  EXPECT_EQ(run("bins.list")["result"][1]["parent"], 1);
}

// Bin 2 is made inside bin 1 so that moving 1 into 2 would close a loop. The step count is taken
// after this setup, so it covers the refused commands alone.
TEST_F(Script_Media, RefusalsComeInTheirOrderAndChangeNothing) {
  run("bins.create", R"({"name":"A"})");
  run("bins.create", R"({"name":"B","parent":1})");
  int64_t before = h.steps();
  // Each row compares the whole reply, code and message, which pins down which check answered. Bin
  // 0 is the top level and not a bin that can be moved, so it gets the same reply as the unknown
  // id 9.
  const struct {
    const char* method;
    const char* params;
    json reply;
  } cases[] = {
      {"bins.create", R"({"name":"x","parent":9})",
       core_script_error("not_found", "The parent bin does not exist")},
      {"bins.move", R"({"bin":1,"to":9})", core_script_error("not_found", "The target bin does not exist")},
      {"bins.move", R"({"bin":9,"to":0})", core_script_error("not_found", "The bin does not exist")},
      {"bins.move", R"({"bin":0,"to":1})", core_script_error("not_found", "The bin does not exist")},
      {"bins.move", R"({"bin":1,"to":1})",
       core_script_error("not_allowed", "A bin cannot move into itself or into one of its bins")},
      {"bins.move", R"({"bin":1,"to":2})",
       core_script_error("not_allowed", "A bin cannot move into itself or into one of its bins")},
      {"bins.move", R"({"to":0})", core_script_error("bad_params", "Give media or bin")},
      {"bins.move", R"({"media":"00000000000000ab","to":0})",
       core_script_error("not_found", "The media does not exist")},
      {"media.get", R"({"media":"0"})", core_script_error("not_found", "The media does not exist")},
      {"media.get", R"({"media":"zz"})", core_script_error("not_found", "The media does not exist")},
      {"media.get", R"({"media":"+1234_abcd"})", core_script_error("not_found", "The media does not exist")},
  };
  // The three media.get rows fail in different ways: "0" and "zz" both parse to hash 0, which
  // counts as no hash, while "+1234_abcd" parses to the valid hash 0x1234abcd that no media has.
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.method, c.params), c.reply) << c.method << " " << c.params;
  }
  EXPECT_EQ(h.steps(), before);
}

TEST_F(Script_Media, TheBinCountIsBounded) {
  // Equal names are accepted, so the same request can fill the project. The assert ends the test
  // at the first refusal, which proves that exactly BINS_MAX bins fit before the next one is
  // turned down.
  for (int i = 0; i < BINS_MAX; i++) ASSERT_TRUE(run("bins.create", R"({"name":"b"})").contains("result"));
  EXPECT_EQ(run("bins.create", R"({"name":"b"})"),
            core_script_error("not_allowed", "The project has the maximum number of bins"));
}

TEST(Script_Media_Text, HashesReadAsTheClientsWriteThem) {
  // Parsing skips '+' and '_', takes both letter cases and stops at the first other character, so
  // "12g4" gives 0x12. It reads at most 16 digits, the width of a 64-bit value.
  const struct {
    const char* text;
    uint64_t value;
  } cases[] = {
      {"00000000000000ff", 0xff},
      {"+FF", 0xff},
      {"ab_cd", 0xabcd},
      {"12g4", 0x12},
      {"ffffffffffffffff", 0xffffffffffffffffull},
      {"ffffffffffffffff1", 0xffffffffffffffffull},  // stops before the 17th digit
      {"", 0},
      {"0", 0},
  };
  for (const auto& c : cases) {
    Asset_Hash h = 0;
    // The return value says whether the hash is nonzero, not whether the text was well formed: "0"
    // is readable text and still returns false.
    EXPECT_EQ(script_hash_parse(c.text, &h), c.value != 0) << c.text;
    EXPECT_EQ((uint64_t)h, c.value) << c.text;
  }
  // Text output is lower case and padded with zeros to 16 digits, so a small hash has the same
  // length as one with all bits set.
  EXPECT_EQ(script_hash_text((Asset_Hash)0xabcdef), "0000000000abcdef");
  EXPECT_EQ(script_hash_text((Asset_Hash)-1), "ffffffffffffffff");
}

TEST(Script_Media_Levels, RangesAndCountsFollowTheWaveform) {
  // 100 values over 10 s: 100 ms each; value i is i/100.
  std::vector<float> peak(100), rms(100);
  for (int i = 0; i < 100; i++) {
    // The peaks rise steadily, so the highest value of a group is its last one. A first peak of
    // 0.11 therefore shows that values 10 and 11 were merged, where 0.10 would mean value 10 stood
    // alone.
    peak[(size_t)i] = (float)i / 100.0f;
    rms[(size_t)i] = (float)i / 200.0f;
  }
  // The duration is in microseconds but ranges are in nanoseconds, so 10'000'000 here matches the
  // 10'000'000'000 in the table.
  const int64_t duration_us = 10'000'000;
  // A range grows outward to whole values: 1.05 s to 1.95 s becomes 1 s to 2 s, which is values 10
  // to 19. Five points over those ten values make groups of two. Ends outside the waveform are
  // clamped to 0 and 10 s, and an end before its start is raised to the start, giving an empty
  // range.
  const struct {
    std::optional<int64_t> from, to, points;
    int64_t from_ns, to_ns;
    size_t count;
    float first_peak;
  } cases[] = {
      {{}, {}, {}, 0, 10'000'000'000, 100, 0.00f},
      {{}, {}, 0, 0, 10'000'000'000, 1, 0.99f},         // 0 is raised to 1: the highest value
      {{}, {}, 20000, 0, 10'000'000'000, 100, 0.00f},   // never more than the values
      {1'000'000'000, 2'000'000'000, 5, 1'000'000'000, 2'000'000'000, 5, 0.11f},
      {1'050'000'000, 1'950'000'000, {}, 1'000'000'000, 2'000'000'000, 10, 0.10f},
      {5'000'000'000, 1'000'000'000, {}, 5'000'000'000, 5'000'000'000, 0, 0.0f},  // from > to
      {-5, int64_t(9e18), {}, 0, 10'000'000'000, 100, 0.00f},
  };
  for (const auto& c : cases) {
    Script_Reply_Levels r = script_levels_make(peak, rms, duration_us, c.from, c.to, c.points);
    EXPECT_EQ(r.from_ns, c.from_ns);
    EXPECT_EQ(r.to_ns, c.to_ns);
    ASSERT_EQ(r.peak.size(), c.count);
    ASSERT_EQ(r.rms.size(), c.count);
    // An empty range has no first peak to read.
    if (c.count) {
      EXPECT_FLOAT_EQ(r.peak[0], c.first_peak);
    }
  }
  // A NaN value never replaces a number.
  peak[1] = NAN;
  // One point puts all 100 values in one group, so the NaN at index 1 meets the running maximum
  // early. Had it been taken, later comparisons with it would be false and it would stay to the
  // end.
  Script_Reply_Levels r = script_levels_make(peak, rms, duration_us, {}, {}, 1);
  EXPECT_FLOAT_EQ(r.peak[0], 0.99f);
}

}  // namespace

namespace {

// Files made for the import commands, in the harness's own folder.
struct Script_Media_Files : Script_Media {
  std::string dir;
  void SetUp() override {
    // The base set-up has to run first, because the folder path read below comes from the harness
    // it prepares.
    Script_Media::SetUp();
    dir = h.folder.path + "/files";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  }
  // Writes the bytes to a file in the test folder, replacing an earlier one of the same name, and
  // returns its full path. The default single byte makes a file that exists but holds no real
  // media.
  std::string touch(const std::string& name, const std::string& bytes = "x") {
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  // Frames until `done` holds or 400 frames passed.
  template <typename F>
  bool frames_until(F done) {
    // The condition is tested before each frame, so one that already holds costs nothing. It may
    // run up to 401 times and must bear repeating.
    for (int i = 0; i < 400; i++) {
      if (done()) return true;
      core_harness_frame(&h);
      // The pause gives background threads time to work between frames. 400 pauses of 2 ms make a
      // wait of at least 0.8 s before giving up.
      usleep(2000);
    }
    // Without this last test, the effect of the final frame would go unseen.
    return done();
  }
};

TEST_F(Script_Media_Files, ImportRefusesWhatIsNoMediaFile) {
  std::string fifo = dir + "/pipe";
  // Opening a pipe for reading blocks until a writer appears, and here there is none, so the
  // import has to refuse it by file type instead of opening it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  touch("font.TTF");
  int64_t before = h.steps();
  // The "concat:" row is a form that ffmpeg itself would accept as input, yet it names no file on
  // disk. The font does exist, so its refusal comes from the extension, matched here in upper
  // case.
  const struct {
    std::string path;
    json reply;
  } cases[] = {
      {dir, core_script_error("not_found", "The file does not exist")},
      {fifo, core_script_error("not_found", "The file does not exist")},
      {"concat:" + dir + "/a|" + dir + "/b", core_script_error("not_found", "The file does not exist")},
      {dir + "/missing.mov", core_script_error("not_found", "The file does not exist")},
      {"", core_script_error("not_found", "The file does not exist")},
      {dir + "/font.TTF", core_script_error("not_allowed", "This command does not import fonts")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("media.import", json{{"path", c.path}}.dump()), c.reply) << c.path;
  }
  EXPECT_EQ(h.steps(), before);
}

TEST_F(Script_Media_Files, AnImportIsListedOnceWithOneStepAndRemovedInTheBackground) {
  // The content is no movie, so loading cannot succeed. The test needs the loader to finish, not
  // to succeed.
  std::string file = touch("clip.mov", "not really a movie");
  int64_t before = h.steps();
  json m = run("media.import", json{{"path", dir + "/./clip.mov"}}.dump())["result"];
  EXPECT_EQ(m["path"], file) << "the resolved path is imported";
  // The hash is computed from the text of the resolved path, not from the file's content. Both
  // spellings of the path thus lead to the same media, which is how the second import finds it.
  EXPECT_EQ(m["hash"], script_hash_text((Asset_Hash)hash_fnv1a64(file)));
  EXPECT_EQ(h.steps(), before + 1);
  EXPECT_EQ(h.last_step(), "Media imported");
  run("media.import", json{{"path", file}}.dump());
  EXPECT_EQ(h.steps(), before + 1) << "importing it again stores nothing";
  ASSERT_EQ(run("media.list")["result"].size(), 1u);

  json request = json{{"media", m["hash"]}};
  // Waits until the loader has settled in some final state, so the removal below does not run
  // against a load in progress.
  ASSERT_TRUE(frames_until([&] {
    std::string state = run("media.get", request.dump())["result"].value("load_state", "");
    return state != "working" && state != "none";
  }));
  EXPECT_EQ(run("media.remove", request.dump())["result"], true);
  // The reply to media.remove can come before the media is gone, so frames are run until media.get
  // reports an error.
  ASSERT_TRUE(frames_until([&] { return run("media.get", request.dump()).contains("error"); }));
  EXPECT_EQ(run("media.get", request.dump()), core_script_error("not_found", "The media does not exist"));
  EXPECT_EQ(run("media.list")["result"], json::array());
  EXPECT_EQ(h.last_step(), "Media removed");
}

TEST_F(Script_Media_Files, ASequenceIsFoundFromOneFrameAtTheProjectRate) {
  touch("frame_0001.png");
  touch("frame_0002.png");
  touch("lonely_0007.png");
  // The rate is read from the project, so the test does not depend on its default value.
  int64_t rate = run("project.get")["result"]["frame_rate"];
  json m = run("media.import_sequence", json{{"path", dir + "/frame_0001.png"}}.dump());
  ASSERT_TRUE(m.contains("result")) << m.dump();
  EXPECT_EQ(m["result"]["sequence_frame_count"], 2);
  EXPECT_EQ(m["result"]["sequence_frame_rate"], rate);
  // The four digits of 0001 become %04d, a pattern that stands for the frames of the sequence.
  EXPECT_EQ(m["result"]["path"], dir + "/frame_%04d.png");
  EXPECT_EQ(h.last_step(), "Media imported");

  EXPECT_EQ(run("media.import_sequence", json{{"path", dir + "/lonely_0007.png"}}.dump()),
            core_script_error("not_allowed",
                     "The file is not a frame of an image sequence. A sequence has two or more "
                     "files with numbers in sequence"));

  json request = {{"media", m["result"]["hash"]}, {"sequence_frame_rate", 12}};
  json set = run("media.set", request.dump());
  ASSERT_TRUE(set.contains("result")) << set.dump();
  EXPECT_EQ(set["result"]["sequence_frame_rate"], 12);
  EXPECT_EQ(h.last_step(), "Sequence frame rate changed");
  // These are the nearest values outside the accepted range of 1 to 240.
  for (int64_t bad : {0, 241}) {
    request["sequence_frame_rate"] = bad;
    EXPECT_EQ(run("media.set", request.dump()),
              core_script_error("bad_params", "The frame rate must be from 1 to 240"));
  }
  json file = run("media.import", json{{"path", touch("still.png")}}.dump())["result"];
  // The rate of 12 is valid, so this refusal can come from nothing but the kind of media.
  EXPECT_EQ(run("media.set", json{{"media", file["hash"]}, {"sequence_frame_rate", 12}}.dump()),
            core_script_error("not_allowed", "The media is not an image sequence"));
}

TEST_F(Script_Media_Files, ProxyCommandsRefuseInTheirOrder) {
  // Both files hold a single byte and can never load, which lets the link of a and b reach the
  // last check.
  json a = run("media.import", json{{"path", touch("a.mov")}}.dump())["result"];
  json b = run("media.import", json{{"path", touch("b.mov")}}.dump())["result"];
  int64_t before = h.steps();
  // The link rows show the order of checks: both media must exist, then differ, then be loaded.
  // Linking a to itself also breaks the loading rule, yet the reply is about the two files being
  // the same. The last row names no media and succeeds, still without an undo step.
  const struct {
    const char* method;
    json params;
    json reply;
  } cases[] = {
      {"proxy.link", {{"media", "01"}, {"other", b["hash"]}},
       core_script_error("not_found", "The media does not exist")},
      {"proxy.link", {{"media", a["hash"]}, {"other", "01"}},
       core_script_error("not_found", "The media does not exist")},
      {"proxy.link", {{"media", a["hash"]}, {"other", a["hash"]}},
       core_script_error("bad_params", "Give two different media files")},
      {"proxy.link", {{"media", a["hash"]}, {"other", b["hash"]}},
       core_script_error("not_allowed", "Proxy link: both files must be loaded")},
      {"proxy.unlink", {{"media", a["hash"]}}, core_script_error("not_allowed", "The media has no proxy")},
      {"proxy.use", {{"media", a["hash"]}, {"use_proxy", true}},
       core_script_error("not_allowed", "The media has no proxy")},
      {"proxy.use", {{"use_proxy", true}}, json{{"result", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.method, c.params.dump()), c.reply) << c.method << c.params;
  EXPECT_EQ(h.steps(), before);
}

}  // namespace

namespace {

// Real files made by the ffmpeg command line, loaded by the editor's own
// loaders, analysed by its stream tasks and read back over the commands.
TEST_F(Script_Media_Files, AnImportLoadsReportsItsStreamsAndGivesItsLevels) {
  // The sine source is mono, so -ac 2 is what makes the two channels expected below.
  std::string command = "cd '" + dir +
                        "' && ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                        "testsrc=size=320x240:rate=30000/1001:duration=10 -f lavfi -i "
                        "sine=frequency=440:sample_rate=48000:duration=10 -ac 2 -c:v libx264 "
                        "-pix_fmt yuv420p -c:a aac -shortest clip.mp4";
  ASSERT_EQ(std::system(command.c_str()), 0);
  json m = run("media.import", json{{"path", dir + "/clip.mp4"}}.dump())["result"];
  // Streams only once they are known (a fast loader may already be done).
  if (m["load_state"] == "working") {
    EXPECT_EQ(m["streams"], json::array());
  }
  json request = {{"media", m["hash"]}};
  json got;
  ASSERT_TRUE(frames_until([&] {
    got = run("media.get", request.dump())["result"];
    return got["load_state"] == "done";
  })) << got.dump();
  ASSERT_EQ(got["streams"].size(), 2u);
  // The order of the streams in the file is not assumed; each is found by its type.
  json video = got["streams"][0]["type"] == "video" ? got["streams"][0] : got["streams"][1];
  json audio = got["streams"][0]["type"] == "audio" ? got["streams"][0] : got["streams"][1];
  EXPECT_EQ(video["width"], 320);
  EXPECT_EQ(video["height"], 240);
  // 30000/1001 is about 29.970 frames per second.
  EXPECT_NEAR(video["frame_rate"].get<double>(), 29.97, 0.01);
  EXPECT_EQ(audio["sample_rate"], 48000);
  EXPECT_EQ(audio["channels"], 2);
  EXPECT_NEAR(got["duration_ns"].get<double>(), 10e9, 0.1e9);

  // Loading alone does not produce levels. This check has to stay ahead of the clip below, which
  // starts the analysis.
  EXPECT_EQ(run("media.levels", request.dump()),
            core_script_error("not_ready",
                     "Tarno does not have the levels of this media. Put the media on the timeline, "
                     "then try again in a moment"));
  // A clip on the timeline asks for the analyses.
  Asset_Hash hash = 0;
  ASSERT_TRUE(script_hash_parse(m["hash"].get<std::string>(), &hash));
  Timeline_Document* t = app->project.timeline;
  ASSERT_NE(media_init_clip(t, hash, Clip_Type::audio, audio["index"].get<int32_t>(), t->audio_tracks[0]), nullptr);
  // The clip is added directly, not through a command, so the revision is raised by hand to mark
  // the timeline as changed.
  t->timeline_revision++;
  json levels;
  ASSERT_TRUE(frames_until([&] {
    levels = run("media.levels", request.dump());
    return levels.contains("result");
  })) << levels.dump();
  // This refers into levels, so levels must not be assigned again while r is in use.
  const json& r = levels["result"];
  // With no points given the reply holds 1000, fewer than the 1201 values the waveform has.
  EXPECT_EQ(r["peak"].size(), 1000u);
  EXPECT_EQ(r["rms"].size(), 1000u);
  EXPECT_EQ(r["from_ns"], 0);
  float loudest = 0;
  for (const json& v : r["peak"]) loudest = std::max(loudest, v.get<float>());
  EXPECT_GT(loudest, 0.05f) << "a tone is not silence";
  const struct {
    json params;
    size_t count;
  } cases[] = {
      {{{"points", 0}}, 1},
      // never more than the waveform's values: 10 s at 48 kHz, one per 400
      // samples, and one more for the encoder's padding
      {{{"points", 20000}}, 1201},
      {{{"from_ns", 5'000'000'000}, {"to_ns", 1'000'000'000}}, 0},
  };
  for (const auto& c : cases) {
    json p = c.params;
    p["media"] = m["hash"];
    EXPECT_EQ(run("media.levels", p.dump())["result"]["peak"].size(), c.count) << p.dump();
  }
  // The levels are ready by now and the file has two streams, so index 7 is the one reason left to
  // refuse.
  json p = {{"media", m["hash"]}, {"stream_index", 7}};
  EXPECT_EQ(run("media.levels", p.dump()),
            core_script_error("not_found", "The media has no audio stream with this index"));
}

}  // namespace
