// Clip creation, text, font and transition commands end to end: the real
// editor under -no_graphics, driven over the script server on loopback, with
// media made by ffmpeg and a font file copied at test time.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/dynamic/project/file.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/project_fixture.h"
#include "tests/scripted_editor.h"

namespace {

using nlohmann::json;

// Tests the editor through its script commands by checking replies and state rather than pixels. A
// small project is built in this process and saved, then a separate editor is started on it, so
// the commands are the one way the tests reach the clips. The fixture compares snapshots of tracks
// and clips: an edit has to be undone by one step, and a refused command has to leave the snapshot
// and the undo history as they were. Handles in later commands come from earlier replies, so the
// steps inside a test depend on their order.
constexpr const char* DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// One colour clip of 1 s at 0 on the first video track.
bool write_project(const std::string& path) {
  // The state lives in the test process just long enough to be written out.
  // project_state_save_and_destroy ends its life, so neither doc nor c may be used after the
  // return.
  Project_State* state = project_state_create();
  if (!state) return false;
  project_clear_with_test_defaults(state);
  Timeline_Document* doc = state->timeline;
  Clip* c = media_init_color_clip(doc, doc->video_tracks[0], 0);
  if (!c) return false;
  // The length of one second matters later: the fade set without a duration is expected to last
  // exactly 1,000,000,000 ns because of it.
  c->track_end_ts = c->track_begin_ts + SEC;
  return project_state_save_and_destroy(state, path);
}

// Builds the whole expected error object. The cases compare it with ==, so a changed word in a
// message or an additional field in the reply fails the test.
json err(const char* code, const std::string& message) { return {{"code", code}, {"message", message}}; }

// Starts a fresh editor with its own project for each test, since GoogleTest builds a new fixture
// object every time. Scripted_Editor supplies the process and the command helpers; this type adds
// the snapshot, undo and refusal checks on top of them.
struct Create : ::testing::Test, Scripted_Editor {
  void SetUp() override {
    std::string project = box.root + "/create.tarno";
    ASSERT_TRUE(write_project(project));
    start({project});
    // The editor may answer before the project is loaded, so the setup polls until the single
    // colour clip is listed. Tests rely on this when they read clips[0] straight away. On a
    // timeout the editor's log is printed, and the fatal assertion keeps the test body from
    // running.
    ASSERT_TRUE(wait_until([&] { return state()["clips"].size() == 1; })) << read_file(box.log_path());
  }
  void TearDown() override { stop(); }

  // The tracks and the clips (sorted by track and start): what an undo restores.
  json state() {
    // Sorting makes two snapshots comparable even if clips.list returns the same clips in another
    // order after an undo. The track handle is compared as text, so [10,1] comes before [2,1]; the
    // order is repeatable but says nothing about which track is on top.
    std::vector<json> clips;
    json listed = call("clips.list");
    for (const json& c : listed["result"]) clips.push_back(c);
    std::sort(clips.begin(), clips.end(), [](const json& a, const json& b) {
      return std::make_pair(a["track"].dump(), a["timeline_start_ns"].get<int64_t>()) <
             std::make_pair(b["track"].dump(), b["timeline_start_ns"].get<int64_t>());
    });
    // Tracks stay in the order the editor lists them, so an undo that restored the right tracks in
    // the wrong order would be noticed. Markers are not part of the snapshot.
    return {{"tracks", call("tracks.list")["result"]}, {"clips", clips}};
  }
  void undo() { ok("action.run", {{"name", "undo"}}); }
  // Runs an edit, checks that one undo returns exactly to the state before,
  // and runs it again so that the test goes on from the edited state.
  json edit_undone_redone(const std::string& method, const json& params) {
    json before = state();
    json first = ok(method, params);
    undo();
    EXPECT_EQ(state(), before) << method << " " << params.dump();
    // The reply comes from the second run, because the undo took back what the first run made.
    // Callers must use the handles in this reply for their next commands.
    return ok(method, params);
  }
  // Every case is refused as written; none stores an undo step, which the
  // undo of a marker added first shows. (Track locks are no undo steps, so
  // the lock the cases need stays.)
  void refusals(const std::vector<std::tuple<std::string, json, json>>& cases) {
    // Expects a project without markers, as the check after the undo wants an empty marker list.
    // Locks and other preparations have to be made before the call.
    json before = state();
    ok("marker.add", {{"at_ns", 0}});
    json marked = state();
    for (const auto& [method, params, reply] : cases) {
      EXPECT_EQ(error(method, params), reply) << method << " " << params.dump();
    }
    // Compared once after all the cases, so a difference here does not tell which case caused it;
    // the replies above are reported case by case.
    EXPECT_EQ(state(), marked);
    undo();
    // The undo takes back the latest step. If a refused command had stored one, that step would be
    // undone instead and the marker would still be listed.
    EXPECT_EQ(ok("markers.list"), json::array()) << "a refusal stored an undo step";
    EXPECT_EQ(state()["clips"], before["clips"]);
  }
};

TEST_F(Create, TextAndColorClipsFontsAndTransitions) {
  // Taken while the project holds a single clip, so index 0 is surely the colour clip from the
  // setup. Its handle is used until the end of the test.
  json color = state()["clips"][0];
  json v1 = color["track"];

  // Free at [2 s, 7 s): the top track takes the clip; the start goes to a frame.
  json c = edit_undone_redone("clip.add_color", {{"at_ns", 2'010'000'000}});
  EXPECT_EQ(c["type"], "color");
  EXPECT_EQ(c["track"], v1);
  // The requested 2.01 s moves to the frame at 2 s, and the end at 7 s shows a default length of 5
  // s. The clip from the setup ends at 1 s, so the two do not overlap and no new track is needed.
  EXPECT_EQ(c["timeline_start_ns"], 2'000'000'000);
  EXPECT_EQ(c["timeline_end_ns"], 7'000'000'000);

  // The first clip lies at 0: a new top track is made for the text clip.
  json t = edit_undone_redone("clip.add_text", {{"at_ns", 0}, {"text", "Hello"}});
  EXPECT_EQ(t["type"], "text");
  EXPECT_EQ(t["text"], "Hello");
  json tracks = ok("tracks.list");
  // Video tracks are listed before audio tracks, so the new video track takes index 1, right after
  // the first video track.
  ASSERT_EQ(tracks[1]["kind"], "video");
  EXPECT_EQ(t["track"], tracks[1]["handle"]);

  // A locked top track counts as taken even where it is free.
  ok("track.set", {{"track", t["track"]}, {"locked", true}});
  // No clip lies at 30 s, so the lock is what keeps this clip off the track of t. The missing text
  // parameter also shows the placeholder text.
  json t2 = ok("clip.add_text", {{"at_ns", 30 * SEC}});
  EXPECT_NE(t2["track"], t["track"]);
  EXPECT_EQ(t2["text"], "your text here");
  ok("track.set", {{"track", t["track"]}, {"locked", false}});

  // Text too long for a clip keeps 65,535 bytes, cut to a whole character.
  std::string long_text = std::string(65534, 'a') + "\xC3\xA9";
  // The é takes two bytes, which makes 65,534 + 2 = 65,536. A plain cut at 65,535 would keep half
  // of it and leave invalid UTF-8, so the whole character goes and 65,534 bytes remain.
  json t3 = ok("clip.add_text", {{"at_ns", 60 * SEC}, {"text", long_text}});
  EXPECT_EQ(t3["text"], std::string(65534, 'a'));

  // Client times at the 64-bit extremes are clamped before any arithmetic.
  json far = ok("clip.add_color", {{"at_ns", INT64_MAX}});
  // The bounds form a window, not an exact value: the start must lie above 2^52 ns and less than
  // one second past 2^53 ns, about 104 days. This leaves room for the move to a frame.
  EXPECT_GT(far["timeline_start_ns"].get<int64_t>(), int64_t(1) << 52);
  EXPECT_LT(far["timeline_start_ns"].get<int64_t>(), (int64_t(1) << 53) + SEC);
  EXPECT_EQ(ok("clip.add_color", {{"at_ns", INT64_MIN}})["timeline_start_ns"], 0);
  EXPECT_TRUE(ok("text.get", {{"clip", t["handle"]}, {"at_ns", INT64_MIN}}).contains("size"));

  json text = ok("text.get", {{"clip", t["handle"]}});
  EXPECT_EQ(text["text"], "Hello");
  EXPECT_EQ(text["size"].size(), 2u);
  EXPECT_EQ(text["timer_start_ns"], 0);

  // Seven parameters in one command must form one undo step. The negative timer start is accepted
  // and stored as 0, not refused.
  json set = edit_undone_redone("text.set", {{"clip", t["handle"]},
                                             {"align", "center"},
                                             {"content", "timer"},
                                             {"timer_start_ns", -5},
                                             {"timer_count_down", true},
                                             {"timer_fraction", "two_digits"},
                                             {"text", "Bye"}});
  EXPECT_EQ(set["align"], "center");
  EXPECT_EQ(set["content"], "timer");
  EXPECT_EQ(set["timer_start_ns"], 0);
  EXPECT_EQ(set["timer_count_down"], true);
  EXPECT_EQ(set["timer_fraction"], "two_digits");
  EXPECT_EQ(set["text"], "Bye");
  // The reply of text.set has the same form and content as text.get, so a client need not ask
  // again after an edit.
  EXPECT_EQ(ok("text.get", {{"clip", t["handle"]}}), set);

  // A font file with its extension in capitals, imported twice.
  std::string font = box.root + "/Upper.TTF";
  // The copy is named differently from the original, which lets the test find it in the list as
  // "Upper", the file name without its extension.
  ASSERT_EQ(std::system(("cp '" + std::string(DEJAVU_BOLD) + "' '" + font + "'").c_str()), 0);
  std::string words = box.root + "/words.txt";
  ASSERT_EQ(std::system(("echo hi > '" + words + "'").c_str()), 0);
  EXPECT_EQ(ok("font.import", {{"path", font}}), true);
  json fonts;
  // A reply of true does not mean that the font is listed yet, so the list is polled. The last
  // list fetched stays in fonts for the lookup below and for the failure message.
  ASSERT_TRUE(wait_until([&] {
    fonts = ok("fonts.list");
    return std::any_of(fonts.begin(), fonts.end(), [](const json& f) { return f["name"] == "Upper"; });
  })) << fonts.dump();
  json upper;
  for (const json& f : fonts) {
    if (f["name"] == "Upper") upper = f;
  }
  EXPECT_EQ(upper["imported"], true);
  ASSERT_FALSE(upper["faces"].empty());
  {
    // The second import stores no step: the undo after it takes back the colour clip.
    json before = state();
    ok("clip.add_color", {{"at_ns", 90 * SEC}});
    EXPECT_EQ(ok("font.import", {{"path", font}}), true);
    undo();
    // Had the second import stored a step, the undo would have taken that back and the colour clip
    // at 90 s would still be there.
    EXPECT_EQ(state(), before);
  }

  json styled = ok("text.set", {{"clip", t["handle"]}, {"font", "Upper"}, {"font_face", upper["faces"][0]}});
  EXPECT_EQ(styled["font"], "Upper");
  EXPECT_EQ(styled["font_face"], upper["faces"][0]);
  json automatic = ok("text.set", {{"clip", t["handle"]}, {"font_face", ""}});
  // Sending just the face leaves the font name as it was.
  EXPECT_EQ(automatic["font"], "Upper");
  EXPECT_EQ(automatic["font_face"], "");

  // A 1 s clip: the default fade is as long as the clip, then resized.
  json faded = edit_undone_redone("transition.set", {{"clip", color["handle"]}, {"kind", "fade_in"}});
  EXPECT_EQ(faded["transitions"], json::parse(R"([{"kind":"fade_in","duration_ns":1000000000}])"));
  // Setting a kind that the clip already has changes the existing entry; the new length is read at
  // index 0.
  json resized = ok("transition.set", {{"clip", color["handle"]}, {"kind", "fade_in"}, {"duration_ns", 500'000'000}});
  EXPECT_EQ(resized["transitions"][0]["duration_ns"], 500'000'000);
  // A negative duration is raised to 0, and the fade of length 0 is still stored as a second
  // entry. That gives the delete below something to remove.
  json zero = ok("transition.set", {{"clip", color["handle"]}, {"kind", "fade_out"}, {"duration_ns", INT64_MIN}});
  EXPECT_EQ(zero["transitions"][1], json::parse(R"({"kind":"fade_out","duration_ns":0})"));
  json removed = edit_undone_redone("transition.delete", {{"clip", color["handle"]}, {"kind", "fade_out"}});
  // The fade_in is left. The missing fade_out is needed by the last refusal case, which deletes it
  // again and expects not_found.
  EXPECT_EQ(removed["transitions"].size(), 1u);

  // Locks the track of t2 but not that of t, as shown by the differing tracks above. Cases on t2
  // therefore meet the lock, while those on t get as far as the checks of their parameters.
  ok("track.set", {{"track", t2["track"]}, {"locked", true}});
  const json missing = json::array({1, 999});
  const std::string fade_rule =
      "An audio clip has \"ramp_in\" and \"ramp_out\". All other clips have \"fade_in\" and \"fade_out\"";
  // Some cases carry two faults to fix the order of the checks: a bad timer unit is reported
  // before an unknown font. An unknown font also refuses the valid text sent with it. The last
  // listed track serves as the audio track, and the tracks.list call runs while the table is
  // built, before the first snapshot.
  refusals({
      {"clip.add_text", {{"at_ns", 0}, {"track", missing}}, err("not_found", "The track does not exist")},
      {"clip.add_color", {{"at_ns", 0}, {"track", ok("tracks.list").back()["handle"]}},
       err("not_allowed", "This clip needs a video track")},
      {"clip.add_color", {{"at_ns", 0}, {"track", t2["track"]}}, err("not_allowed", "The track is locked")},
      {"text.get", {{"clip", missing}}, err("not_found", "The clip does not exist")},
      {"text.get", {{"clip", color["handle"]}}, err("not_allowed", "The clip is not a text clip")},
      {"text.set", {{"clip", missing}}, err("not_found", "The clip does not exist")},
      {"text.set", {{"clip", color["handle"]}}, err("not_allowed", "The clip is not a text clip")},
      {"text.set", {{"clip", t2["handle"]}}, err("not_allowed", "The track of the clip is locked")},
      {"text.set", {{"clip", t["handle"]}, {"align", "Center"}},
       err("bad_params", "The parameter \"align\" must be one of [\"start\", \"center\", \"end\", \"justify\"]")},
      {"text.set", {{"clip", t["handle"]}, {"timer_largest_unit", "days"}, {"font", "Nope"}},
       err("bad_params", "The parameter \"timer_largest_unit\" must be one of [\"hours\", \"minutes\", \"seconds\"]")},
      {"text.set", {{"clip", t["handle"]}, {"font", "Nope"}, {"text", "x"}},
       err("not_found", "No font has the name \"Nope\". fonts.list returns the names")},
      {"text.set", {{"clip", t["handle"]}, {"font_face", "Nope"}},
       err("not_found", "The font has no face with the name \"Nope\"")},
      {"font.import", {{"path", box.root + "/none.ttf"}}, err("not_found", "The file does not exist")},
      {"font.import", {{"path", box.root}}, err("not_found", "The file does not exist")},
      {"font.import", {{"path", words}}, err("not_allowed", "The file is not a font")},
      {"transition.set", {{"clip", missing}, {"kind", "fade_in"}}, err("not_found", "The clip does not exist")},
      {"transition.set", {{"clip", t2["handle"]}, {"kind", "fade_in"}},
       err("not_allowed", "The track of the clip is locked")},
      {"transition.set", {{"clip", color["handle"]}, {"kind", "wipe"}},
       err("bad_params",
           "The parameter \"kind\" must be one of [\"fade_in\", \"fade_out\", \"ramp_in\", \"ramp_out\"]")},
      {"transition.set", {{"clip", color["handle"]}, {"kind", "ramp_in"}}, err("not_allowed", fade_rule)},
      {"transition.delete", {{"clip", missing}, {"kind", "fade_in"}}, err("not_found", "The clip does not exist")},
      {"transition.delete", {{"clip", color["handle"]}, {"kind", "ramp_out"}}, err("not_allowed", fade_rule)},
      {"transition.delete", {{"clip", color["handle"]}, {"kind", "fade_out"}},
       err("not_found", "The clip has no transition of this kind")},
  });
  quit_cleanly();
}

// A new text clip takes an installed font, which loads, so the reply
// carries the laid-out size of its text (without graphics too).
TEST_F(Create, ANewTextClipIsMeasuredInTheDefaultFont) {
  json t = ok("clip.add_text", {{"at_ns", 0}, {"text", "Hello"}});
  json size;
  // The size is polled because the font may finish loading after the clip is made. A width above 2
  // is taken as the sign that real text has been laid out.
  ASSERT_TRUE(wait_until([&] {
    size = ok("text.get", {{"clip", t["handle"]}})["size"];
    return size[0].get<double>() > 2;
  })) << size.dump();
  EXPECT_GT(size[1].get<double>(), 1);
  // No polling is needed here: the font has loaded by now, so the reply to text.set already
  // carries the new size. The width grows while the height stays.
  json longer = ok("text.set", {{"clip", t["handle"]}, {"text", "Hello, wide world"}})["size"];
  EXPECT_GT(longer[0].get<double>(), size[0].get<double>());
  EXPECT_EQ(longer[1], size[1]) << "one line either way";
  quit_cleanly();
}

TEST_F(Create, MediaGoesOnLinkedClipsInOneSyncGroup) {
  // Makes a two-second video with one picture stream and two sine tones as separate audio streams,
  // mapped in that order, and a PNG of a single frame. The && chain makes system return nonzero if
  // either step fails.
  std::string command = "cd '" + box.root +
                        "' && ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                        "testsrc=size=160x120:rate=30:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
                        "-f lavfi -i sine=frequency=660:duration=2 -map 0:v -map 1:a -map 2:a -c:v libx264 "
                        "-pix_fmt yuv420p -c:a aac -shortest av.mp4 && ffmpeg -hide_banner -loglevel error -y "
                        "-f lavfi -i color=c=red:size=64x48 -frames:v 1 still.png";
  ASSERT_EQ(std::system(command.c_str()), 0);
  json media = ok("media.import", {{"path", box.root + "/av.mp4"}});
  json still = ok("media.import", {{"path", box.root + "/still.png"}});
  for (const json& m : {media, still}) {
    ASSERT_TRUE(wait_until([&] { return ok("media.get", {{"media", m["hash"]}})["load_state"] == "done"; }));
  }
  // Read after load_state is "done", so that the three streams of the file are known.
  json streams = ok("media.get", {{"media", media["hash"]}})["streams"];
  ASSERT_EQ(streams.size(), 3u);

  json before = state();
  json v1 = before["tracks"][0]["handle"], a1 = before["tracks"][1]["handle"];
  // The start of -1 is raised to 0. The picture is expected on the first video track even though
  // the setup put a colour clip at 0 there, unlike clip.add_text, which makes a new track.
  json clips = edit_undone_redone("clip.add", {{"media", media["hash"]}, {"at_ns", -1}});
  ASSERT_EQ(clips.size(), 3u);
  json tracks = ok("tracks.list");
  // One video and one audio track exist at first. The second audio stream needs a track of its
  // own, which is listed last and brings the count to three.
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(clips[0]["type"], "video");
  EXPECT_EQ(clips[0]["track"], v1);
  EXPECT_EQ(clips[1]["track"], a1);
  EXPECT_EQ(clips[2]["track"], tracks[2]["handle"]);
  EXPECT_EQ(tracks[2]["kind"], "audio");
  // The links form a chain in stream order: video, first audio, second audio. The handle [0, 0]
  // marks an end of the chain.
  EXPECT_EQ(clips[0]["linked_previous"], json::array({0, 0}));
  EXPECT_EQ(clips[0]["linked_next"], clips[1]["handle"]);
  EXPECT_EQ(clips[1]["linked_next"], clips[2]["handle"]);
  EXPECT_EQ(clips[2]["linked_previous"], clips[1]["handle"]);
  EXPECT_EQ(clips[2]["linked_next"], json::array({0, 0}));
  for (const json& c : clips) {
    EXPECT_EQ(c["timeline_start_ns"], 0);
    EXPECT_NE(c["sync_group"], 0);
    EXPECT_EQ(c["sync_group"], clips[0]["sync_group"]);
  }

  // One stream between two frames, on a track given for it: the start is kept.
  int32_t second_audio = streams[2]["index"];
  json one = ok("clip.add", {{"media", media["hash"]}, {"at_ns", 10 * SEC + 1}, {"stream_index", second_audio},
                             {"track", a1}});
  // The reply is an array even for one clip. A clip added alone belongs to no sync group, which is
  // shown as 0.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["timeline_start_ns"], 10 * SEC + 1);
  EXPECT_EQ(one[0]["sync_group"], 0);
  json picture = ok("clip.add", {{"media", still["hash"]}, {"at_ns", 20 * SEC}});
  ASSERT_EQ(picture.size(), 1u);
  EXPECT_EQ(picture[0]["type"], "image");

  json audio = clips[1];
  json ramp = edit_undone_redone("transition.set", {{"clip", audio["handle"]}, {"kind", "ramp_out"}});
  EXPECT_EQ(ramp["transitions"][0]["kind"], "ramp_out");

  // A batch of edits is one undo step.
  json batched = state();
  json batch = ok("batch", {{"commands", json::array({
                                             {{"method", "clip.add_color"}, {"params", {{"at_ns", 40 * SEC}}}},
                                             {{"method", "transition.delete"},
                                              {"params", {{"clip", audio["handle"]}, {"kind", "ramp_out"}}}},
                                         })}});
  ASSERT_EQ(batch.size(), 2u);
  undo();
  EXPECT_EQ(state(), batched);

  // With the second audio track locked, adding all streams at 0 must be refused as a whole. The
  // snapshot in refusals would show a video or first audio clip left behind on the unlocked
  // tracks.
  ok("track.set", {{"track", tracks[2]["handle"]}, {"locked", true}});
  const std::string mixed = "An audio stream needs an audio track, all other streams need a video track";
  refusals({
      {"clip.add", {{"media", "00000000000000ab"}, {"at_ns", 0}}, err("not_found", "The media does not exist")},
      {"clip.add", {{"media", media["hash"]}, {"at_ns", 0}, {"track", v1}},
       err("bad_params", "The parameter \"track\" needs the parameter \"stream_index\"")},
      {"clip.add", {{"media", media["hash"]}, {"at_ns", 0}, {"stream_index", second_audio}, {"track", json::array({1, 999})}},
       err("not_found", "The track does not exist")},
      {"clip.add", {{"media", media["hash"]}, {"at_ns", 0}, {"stream_index", second_audio}, {"track", v1}},
       err("not_allowed", mixed)},
      {"clip.add", {{"media", media["hash"]}, {"at_ns", 0}}, err("not_allowed", "The track is locked")},
      {"clip.add", {{"media", media["hash"]}, {"at_ns", 0}, {"stream_index", 9}},
       err("not_found", "The media has no stream with this index")},
      {"transition.set", {{"clip", audio["handle"]}, {"kind", "fade_in"}},
       err("not_allowed",
           "An audio clip has \"ramp_in\" and \"ramp_out\". All other clips have \"fade_in\" and \"fade_out\"")},
  });
  quit_cleanly(false);
}

}  // namespace
