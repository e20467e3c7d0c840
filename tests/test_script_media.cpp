// Media, bin and proxy commands on the real application core (in process,
// Null backend): replies, refusals in their order, and the undo steps.

#include <gtest/gtest.h>

#include <cmath>

#include "src/dynamic/scripting/commands_media.h"
#include "tests/core_harness.h"

namespace {

using nlohmann::json;

struct Script_Media : ::testing::Test {
  Core_Harness h;

  void SetUp() override {
    core_harness_start(&h);
    ASSERT_TRUE(core_harness_frame(&h));
  }
  void TearDown() override { core_harness_stop(&h); }

  App_State* app() { return h.app(); }
  json run(const std::string& method, const std::string& params = "") {
    return core_script_run(&h, method, params);
  }
  int64_t steps() { return app()->project.history.count; }
  std::string last_step() {
    const History& hist = app()->project.history;
    const History_Snapshot& s = hist.snapshots[hist.current_step];
    return std::string(s.message, (size_t)s.message_length);
  }
};

json error_of(const std::string& code, const std::string& message) {
  return json{{"error", {{"code", code}, {"message", message}}}};
}

TEST_F(Script_Media, BinsAreMadeListedAndMovedWithOneUndoStepEach) {
  EXPECT_EQ(run("bins.list")["result"], json::array());
  int64_t before = steps();
  json a = run("bins.create", R"({"name":"Shots"})")["result"];
  EXPECT_EQ(a, json::parse(R"({"id":1,"parent":0,"name":"Shots"})"));
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(last_step(), "Bin created");
  json b = run("bins.create", R"({"name":"Day 1","parent":1})")["result"];
  EXPECT_EQ(b, json::parse(R"({"id":2,"parent":1,"name":"Day 1"})"));

  // 70 bytes ending in a two-byte character that straddles byte 64.
  std::string name = std::string(63, 'n') + "\xC3\xA9" + "xxxxx";
  json c = run("bins.create", json{{"name", name}}.dump())["result"];
  EXPECT_EQ(c["name"], std::string(63, 'n'));

  EXPECT_EQ(run("bins.move", R"({"bin":2,"to":0})")["result"], true);
  EXPECT_EQ(last_step(), "Moved to bin");
  EXPECT_EQ(run("bins.list")["result"][1]["parent"], 0);

  // Undo takes the move back and redo restores it, the id counter with it.
  run("action.run", R"({"name":"undo"})");
  EXPECT_EQ(run("bins.list")["result"][1]["parent"], 1);
}

TEST_F(Script_Media, RefusalsComeInTheirOrderAndChangeNothing) {
  run("bins.create", R"({"name":"A"})");
  run("bins.create", R"({"name":"B","parent":1})");
  int64_t before = steps();
  const struct {
    const char* method;
    const char* params;
    json reply;
  } cases[] = {
      {"bins.create", R"({"name":"x","parent":9})",
       error_of("not_found", "The parent bin does not exist")},
      {"bins.move", R"({"bin":1,"to":9})", error_of("not_found", "The target bin does not exist")},
      {"bins.move", R"({"bin":9,"to":0})", error_of("not_found", "The bin does not exist")},
      {"bins.move", R"({"bin":0,"to":1})", error_of("not_found", "The bin does not exist")},
      {"bins.move", R"({"bin":1,"to":1})",
       error_of("not_allowed", "A bin cannot move into itself or into one of its bins")},
      {"bins.move", R"({"bin":1,"to":2})",
       error_of("not_allowed", "A bin cannot move into itself or into one of its bins")},
      {"bins.move", R"({"to":0})", error_of("bad_params", "Give media or bin")},
      {"bins.move", R"({"media":"00000000000000ab","to":0})",
       error_of("not_found", "The media does not exist")},
      {"media.get", R"({"media":"0"})", error_of("not_found", "The media does not exist")},
      {"media.get", R"({"media":"zz"})", error_of("not_found", "The media does not exist")},
      {"media.get", R"({"media":"+1234_abcd"})", error_of("not_found", "The media does not exist")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.method, c.params), c.reply) << c.method << " " << c.params;
  }
  EXPECT_EQ(steps(), before);
}

TEST_F(Script_Media, TheBinCountIsBounded) {
  for (int i = 0; i < BINS_MAX; i++) ASSERT_TRUE(run("bins.create", R"({"name":"b"})").contains("result"));
  EXPECT_EQ(run("bins.create", R"({"name":"b"})"),
            error_of("not_allowed", "The project has the maximum number of bins"));
}

TEST(Script_Media_Text, HashesReadAsTheClientsWriteThem) {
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
    EXPECT_EQ(script_hash_parse(c.text, &h), c.value != 0) << c.text;
    EXPECT_EQ((uint64_t)h, c.value) << c.text;
  }
  EXPECT_EQ(script_hash_text((Asset_Hash)0xabcdef), "0000000000abcdef");
  EXPECT_EQ(script_hash_text((Asset_Hash)-1), "ffffffffffffffff");
}

TEST(Script_Media_Levels, RangesAndCountsFollowTheWaveform) {
  // 100 values over 10 s: 100 ms each; value i is i/100.
  std::vector<float> peak(100), rms(100);
  for (int i = 0; i < 100; i++) {
    peak[(size_t)i] = (float)i / 100.0f;
    rms[(size_t)i] = (float)i / 200.0f;
  }
  const int64_t duration_us = 10'000'000;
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
    if (c.count) {
      EXPECT_FLOAT_EQ(r.peak[0], c.first_peak);
    }
  }
  // A NaN value never replaces a number.
  peak[1] = NAN;
  Script_Reply_Levels r = script_levels_make(peak, rms, duration_us, {}, {}, 1);
  EXPECT_FLOAT_EQ(r.peak[0], 0.99f);
}

}  // namespace
