// The clip, link and sync commands end to end: the real editor under
// -no_graphics opens a project file this test wrote, and a client drives it
// over the script server on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/project/file.h"
#include "tests/project_fixture.h"
#include "tests/scripted_editor.h"

namespace {

using nlohmann::json;

// Colour clips need no media files: two on the first video track, one on a
// second, and a text clip.
bool write_project(const std::string& path) {
  Project_State* state = project_state_create();
  // A false return fails the assertion in SetUp before the editor starts, so a project that could
  // not be written shows up there and not as a timeout while waiting for clips.
  if (!state) return false;
  project_clear_with_test_defaults(state);
  Timeline_Document* doc = state->timeline;
  Track_Handle v1 = doc->video_tracks[0];
  Track_Handle v2 = track_create(doc, true);
  struct Span {
    Track_Handle track;
    int64_t start, length;
  } spans[] = {{v1, 0, 4 * SEC}, {v1, 5 * SEC, 2 * SEC}, {v2, SEC, 2 * SEC}};
  for (const Span& s : spans) {
    Clip* c = media_init_color_clip(doc, s.track, s.start);
    if (!c) return false;
    // The creating call takes only a start, so the length is set by moving the end: the third span
    // starts at 1 s and ends at 1 s + 2 s = 3 s.
    c->track_end_ts = c->track_begin_ts + s.length;
  }
  if (!media_init_text_clip(doc, v2, 10 * SEC, 0, 0)) return false;
  return project_state_save_and_destroy(state, path);
}

// Each test gets its own project file and editor process. SetUp returns only once the script
// server lists all four clips, so a test body can look them up at once.
struct Editor : ::testing::Test, Scripted_Editor {
  void SetUp() override {
    std::string project = box.root + "/clips.tarno";
    ASSERT_TRUE(write_project(project));
    start({project});
    // The project opens in a frame of its own.
    ASSERT_TRUE(wait_until([&] { return list().size() == 4; })) << read_file(box.log_path());
  }
  // gtest runs TearDown even after a failed assertion in SetUp, so stop() can be reached without
  // start(), and also after a test has already quit the editor.
  void TearDown() override { stop(); }

  // The clips sorted by track and start, so lists compare whatever the slots.
  std::vector<json> list() {
    // Uses call() and not ok() because SetUp polls this while the project may still be opening: a
    // reply without a result counts as an empty list and the wait goes on.
    json r = call("clips.list");
    std::vector<json> clips;
    if (!r.contains("result")) return clips;
    for (const json& c : r["result"]) clips.push_back(c);
    // The track is compared as JSON text, which gives a repeatable order but not a numeric one.
    // The test compares whole lists element by element and relies on that order staying the same.
    std::sort(clips.begin(), clips.end(), [](const json& a, const json& b) {
      return std::make_pair(a["track"].dump(), a["timeline_start_ns"].get<int64_t>()) <
             std::make_pair(b["track"].dump(), b["timeline_start_ns"].get<int64_t>());
    });
    return clips;
  }
};

// Returns the first clip with exactly this start and type, or a null json if there is none, which
// callers must check before they index into it.
json find_at(const std::vector<json>& clips, int64_t start, const std::string& type = "color") {
  for (const json& c : clips) {
    if (c["timeline_start_ns"] == start && c["type"] == type) return c;
  }
  return json();
}

TEST_F(Editor, SplitMoveTrimLinkAndSyncClips) {
  std::vector<json> before = list();
  // The clips are looked up once, before any edit, and addressed by handle afterwards. Once a is
  // split at 1 s, its right half and c are both colour clips starting at 1 s, and find_at could
  // not tell them apart.
  json a = find_at(before, 0), b = find_at(before, 5 * SEC), c = find_at(before, SEC);
  json text = find_at(before, 10 * SEC, "text");
  ASSERT_FALSE(a.is_null() || b.is_null() || c.is_null() || text.is_null());
  EXPECT_EQ(a["media"], "0000000000000000");
  EXPECT_EQ(a["timeline_end_ns"], 4 * SEC);

  // The cut at 1 s turns the span 0 to 4 s into 0 to 1 s and 1 to 4 s, with no gap or overlap
  // between the halves.
  json split = ok("clip.split", {{"clip", a["handle"]}, {"at_ns", SEC}});
  json left = split["left"], right = split["right"];
  EXPECT_EQ(left["timeline_end_ns"], SEC);
  EXPECT_EQ(right["timeline_start_ns"], SEC);
  EXPECT_EQ(right["timeline_end_ns"], 4 * SEC);

  // Onto the end of the right half: that half is trimmed to where it lands.
  json moved = ok("clip.move", {{"clip", b["handle"]}, {"to_ns", 2'016'666'667}});
  // Positions snap to a grid of 1/30 s. The requested time is 60.5 frames, which goes up to frame
  // 61, and 61/30 s rounded up to a whole nanosecond is 2'033'333'334.
  EXPECT_EQ(moved["timeline_start_ns"], 2'033'333'334);
  EXPECT_EQ(ok("clip.get", {{"clip", right["handle"]}})["timeline_end_ns"], 2'033'333'334);
  // An end before the clip's start at 1 s is not refused: the clip keeps a minimum of one frame,
  // 1/30 s rounded up to 33'333'334 ns.
  json trimmed = ok("clip.trim", {{"clip", c["handle"]}, {"end_ns", 0}});
  EXPECT_EQ(trimmed["timeline_end_ns"], SEC + 33'333'334);

  ok("clips.link", {{"clips", json::array({left["handle"], c["handle"]})}});
  EXPECT_EQ(ok("clip.get", {{"clip", left["handle"]}})["linked_next"], c["handle"]);
  // Syncing takes the clips' current places as the reference, so c belongs at 1 s. Moving it to 5
  // s puts it out of sync, and clip.move_into_sync brings it back to 1 s.
  ok("clips.set_synced", {{"clips", json::array({moved["handle"], c["handle"]})}});
  ok("clip.move", {{"clip", c["handle"]}, {"to_ns", 5 * SEC}});
  json drifted = ok("clip.get", {{"clip", c["handle"]}});
  EXPECT_EQ(drifted["in_sync"], false);
  json back = ok("clip.move_into_sync", {{"clip", c["handle"]}});
  EXPECT_EQ(back["in_sync"], true);
  EXPECT_EQ(back["timeline_start_ns"], SEC);

  std::vector<json> after = list();
  ASSERT_EQ(after.size(), 5u);
  // Only the times are compared, sorted by start and then end, so the two clips that start at 1 s
  // have a fixed order whatever their tracks.
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const json& e : after) spans.push_back({e["timeline_start_ns"], e["timeline_end_ns"]});
  std::sort(spans.begin(), spans.end());
  // The moved clip keeps its 2 s length, from 2'033'333'334 to 4'033'333'334. The text clip's end
  // is compared with itself, since its default length is not under test; the size assertion above
  // makes index 4 valid.
  EXPECT_EQ(spans, (std::vector<std::pair<int64_t, int64_t>>{{0, SEC},
                                                             {SEC, SEC + 33'333'334},
                                                             {SEC, 2'033'333'334},
                                                             {2'033'333'334, 4'033'333'334},
                                                             {10 * SEC, spans[4].second}}))
      << json(after).dump();

  // Refusals change nothing.
  EXPECT_EQ(left["handle"], a["handle"]) << "the split clip keeps its handle";
  EXPECT_EQ(error("clip.get", {{"clip", json::array({1, 999})}})["message"], "The clip does not exist");
  EXPECT_EQ(error("clip.set", {{"clip", left["handle"]}, {"speed", 2}})["code"], "not_allowed");
  EXPECT_EQ(error("clip.slip_into_sync", {{"clip", text["handle"]}})["message"],
            "Only a video or audio clip can slip");
  EXPECT_EQ(error("clip.split", {{"clip", left["handle"]}, {"at_ns", INT64_MAX}})["code"], "bad_params");
  EXPECT_EQ(error("clip.move", {{"clip", left["handle"]}, {"to_ns", 1.5}})["message"],
            "The parameter \"to_ns\" must be of the type integer");
  // Whole clip objects are compared, so a refused command that altered even one listed field would
  // fail here.
  EXPECT_EQ(list(), after);

  // A batch of edits answers each and leaves the document as a list shows.
  json batch = ok("batch", {{"commands", json::array({
                                             {{"method", "clip.move"},
                                              {"params", {{"clip", left["handle"]}, {"to_ns", 20 * SEC}}}},
                                             {{"method", "clip.delete"}, {"params", {{"clip", text["handle"]}}}},
                                             {{"method", "clips.list"}, {"params", {{"brief", true}}}},
                                         })}});
  // One answer per command, in order. The list in the third answer already shows the deletion made
  // by the second: five clips less one.
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[2]["result"].size(), 4u);
  EXPECT_EQ(list().size(), 4u);
  EXPECT_EQ(error("clip.get", {{"clip", text["handle"]}})["message"], "The clip does not exist");
  quit_cleanly();
}

}  // namespace
