// The clip, link and sync commands against a real project document, driven
// through the dispatcher as the server drives them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "src/dynamic/project/history.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/scripting/scripting.h"
#include "tests/project_fixture.h"

namespace {

using nlohmann::json;

constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();
constexpr int64_t FRAME_30 = 33'333'334;  // one frame at 30 fps, rounded up

// Media durations (µs) the fake registry knows.
std::map<Asset_Hash, int64_t> g_media;

// Fixture that runs each command by name through script_command_run on a document it fills by
// hand. The callbacks in the context stand in for the host: they store undo steps, refresh the
// time index and say whether a handle is live. Tests set up clips with clip(), then go through
// ok() for a plain success, edit() for a change that must be one undoable step, or refused() for
// an error that must leave no trace.
class Script_Clips : public Project_Test {
 protected:
  void SetUp() override {
    Project_Test::SetUp();
    // The durations live in a global that outlasts each test, so entries from the test before must
    // go first.
    g_media.clear();
    // The lambda captures nothing and so has to look in the global map. A hash that no test
    // registered gives false and leaves the output untouched, which is how a clip with source 0
    // comes to have no known media length.
    doc->services.media_info = [](void*, Asset_Hash h, Media_Info* out) {
      auto it = g_media.find(h);
      if (it == g_media.end()) return false;
      *out = Media_Info{it->second, false, 0};
      return true;
    };
    ctx.commands = SCRIPT_COMMANDS;
    ctx.project = state;
    // The callbacks below cast this pointer straight back to Script_Clips, so it must be exactly
    // this object.
    ctx.user = this;
    ctx.procs.history_checkpoint = [](void* user, bool modified, const char* message) {
      auto* self = (Script_Clips*)user;
      // Inside a batch no step is stored here. The callback only raises the revision for a real
      // modification and notes that something changed, so a batch of several edits ends as a
      // single step. Storing a step here as well would break the count in
      // BatchOfEditsIsOneScriptStep.
      if (self->ctx.script_batch_active) {
        if (modified) self->doc->timeline_revision++;
        self->ctx.script_batch_changed = true;
        return;
      }
      _history_checkpoint(self->state, modified, message);
    };
    ctx.procs.clip_time_index_sync = [](void* user) { clip_time_index_sync(((Script_Clips*)user)->doc); };
    ctx.procs.clip_is_live = [](void* user, uint64_t h) { return clip_get(((Script_Clips*)user)->doc, h) != nullptr; };
  }

  Track_Handle video(int64_t i = 0) const { return doc->video_tracks[i]; }
  Track_Handle audio(int64_t i = 0) const { return doc->audio_tracks[i]; }

  // Builds a clip by writing its slot directly, so there is no snapping, no overlap handling, no
  // lock check and no undo step. The distance from track_begin_ts to track_end_ts is the length on
  // the timeline; the end in the source comes from it and the speed. With begin 1 s, length 3 s
  // and speed 0.5 the source would run from 1 s to 2.5 s.
  Clip* clip(Track_Handle track, int64_t start, int64_t length, Clip_Type type = Clip_Type::video,
             int64_t begin = 0, Asset_Hash src = 0) {
    Clip* c = clip_take_slot(doc, type);
    EXPECT_NE(c, nullptr);
    c->track = track;
    c->timeline_start = start;
    c->track_begin_ts = begin;
    c->track_end_ts = begin + length;
    c->speed = 1;
    c->src = src;
    // The fields were written without a command, so the revision has to be raised by hand, as the
    // checkpoint callback does within a batch.
    doc->timeline_revision++;
    return c;
  }

  // A handle travels as two 32-bit numbers, low half first: 0x300000007 becomes [7,3].
  static json h(Clip_Handle handle) { return json::array({(uint32_t)handle, (uint32_t)(handle >> 32)}); }
  static json h(const Clip* c) { return h(c->handle); }

  json run(const std::string& method, const json& params = json::object()) {
    // The dispatcher writes only the members of the reply object, so the braces are added around
    // its output. Parsing runs with exceptions off: malformed output gives a discarded value, and
    // the expectation then prints the raw text.
    Script_Text out = "{";
    script_command_run(&ctx, method, params, &out);
    out.push_back('}');
    json reply = json::parse(out, nullptr, false);
    EXPECT_FALSE(reply.is_discarded()) << out;
    return reply;
  }
  json ok(const std::string& method, const json& params = json::object()) {
    // A missing result is reported but does not stop the test; the caller then gets a null value
    // and its own checks fail too.
    json r = run(method, params);
    EXPECT_TRUE(r.contains("result")) << method << " " << params.dump() << " -> " << r.dump();
    return r["result"];
  }
  // An edit that must store exactly one undo step named `step`, which undo
  // takes back to the document as it was.
  json edit(const std::string& method, const json& params, const std::string& step) {
    // What the fixture built since the last step becomes a step of its own,
    // so undo has something to go back to.
    _history_checkpoint(state, false, "fixture");
    // The image and the step count must be taken after the fixture checkpoint. Taken earlier, the
    // count would include that extra step and the comparison after undo would have the wrong base.
    Document_Image before = document_image(state);
    int64_t steps = state->history.count;
    json result = ok(method, params);
    EXPECT_EQ(state->history.count, steps + 1) << method;
    EXPECT_EQ(last_step(), step);
    Document_Image after = document_image(state);
    // Undo must give back the first image and redo the second, so the document ends in its edited
    // state and the test can go on from there. Tests also keep using their Clip pointers after
    // this round trip, which relies on clips coming back in the same slots.
    history_undo(state);
    expect_same_document(document_image(state), before, method + " undone");
    history_redo(state);
    expect_same_document(document_image(state), after, method + " redone");
    return result;
  }
  // A refusal: the code and message, and neither a change nor an undo step.
  void refused(const std::string& method, const json& params, const std::string& code,
               const std::string& message) {
    SCOPED_TRACE(method + " " + params.dump());
    Document_Image before = document_image(state);
    int64_t steps = state->history.count;
    json r = run(method, params);
    // ASSERT leaves only this helper, not the calling test. It keeps the lines below from indexing
    // an error that is not there, while the caller goes on with its next case.
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["error"]["code"], code);
    EXPECT_EQ(r["error"]["message"], message);
    EXPECT_EQ(state->history.count, steps);
    expect_same_document(document_image(state), before, "after the refusal");
  }
  std::string last_step() const {
    // After a new step current_step points at that step. The message is read by its stored length,
    // not up to a terminator.
    const History_Snapshot& s = state->history.snapshots[state->history.current_step];
    return std::string(s.message, (size_t)s.message_length);
  }
  // Sets the flag directly, without a command or an undo step, so a test can lock a track after it
  // has put clips on it.
  void lock(Track_Handle t) { track_get(doc, t)->flags |= track_locked; }

  Script_Context ctx{};
};

TEST_F(Script_Clips, ClipReplyFillsEveryField) {
  Clip* a = clip(video(), 2 * SEC, 3 * SEC, Clip_Type::video, SEC, 0xabc);
  // Raising the speed field alone leaves the 3 s on the timeline as they are and changes the
  // source span: 3 s times 0.30000001192 is 900000035 ns after the fraction is dropped, so the
  // source ends at 1900000035 ns.
  a->speed = 0.3f;
  a->stream_index = 2;
  transition_add(doc, a, Transition_Kind::fade_out, SEC / 2, false);
  clip_select(doc, a);
  Clip* b = clip(audio(), 0, SEC, Clip_Type::audio);
  // A stored speed of 0 must be reported as 1, with a source end that fits speed 1: 0 plus 1 s.
  b->speed = 0;
  a->next = b->handle;
  b->prev = a->handle;
  Clip* colour = media_init_color_clip(doc, video(), 10 * SEC);
  ASSERT_NE(colour, nullptr);

  json r = ok("clip.get", {{"clip", h(a)}});
  // The texts are compared, not the values, because the JSON library counts 1 and 1.0 as equal and
  // a change of number type would slip through. Parsing the expected text first puts its keys in
  // the same sorted order as the reply.
  EXPECT_EQ(r.dump(), json::parse(R"({"handle":)" + h(a).dump() + R"(,"type":"video","track":)" +
                                  h(video()).dump() + R"(,"media":"0000000000000abc",
      "stream_index":2,"timeline_start_ns":2000000000,"timeline_end_ns":5000000000,
      "source_begin_ns":1000000000,"source_end_ns":1900000035,"speed":0.30000001192092896,
      "reversed":false,"selected":true,"linked_previous":[0,0],"linked_next":)" + h(b).dump() +
                                  R"(,"sync_group":0,"sync_clock_offset_ns":0,"sync_shift_ns":0,
      "in_sync":false,"text":"","transitions":[{"kind":"fade_out","duration_ns":500000000}]})")
                     .dump());
  // The writer keeps the declared field order, which a parsed object loses.
  Script_Text text;
  script_write_clip(&text, doc, a);
  EXPECT_EQ(text.find("{\"handle\":"), 0u);
  EXPECT_LT(text.find("\"sync_shift_ns\""), text.find("\"in_sync\""));

  json zero_speed = ok("clip.get", {{"clip", h(b)}});
  EXPECT_EQ(zero_speed["speed"].dump(), "1.0");
  EXPECT_EQ(zero_speed["source_end_ns"], SEC);
  EXPECT_EQ(zero_speed["linked_previous"], h(a));
  EXPECT_EQ(ok("clip.get", {{"clip", h(colour)}})["media"], "0000000000000000");
}

TEST_F(Script_Clips, ClipsListFilters) {
  Clip* a = clip(video(), 0, 2 * SEC);
  Clip* b = clip(video(), 2 * SEC, 2 * SEC);
  Clip* c = clip(audio(), SEC, 4 * SEC, Clip_Type::audio);
  // The range is half open on both sides: a clip is listed when it ends after from_ns and starts
  // before to_ns. The last case asks from 5 s, exactly where c ends, so nothing is left.
  struct Case {
    json params;
    std::vector<Clip*> expected;
  } cases[] = {
      {json::object(), {a, b, c}},
      {{{"track", h(video())}}, {a, b}},
      {{{"from_ns", 2 * SEC}}, {b, c}},  // a ends at 2 s: left out
      {{{"to_ns", 2 * SEC}}, {a, c}},    // b starts at 2 s: left out
      {{{"from_ns", I64_MIN}, {"to_ns", I64_MAX}}, {a, b, c}},
      {{{"from_ns", 5 * SEC}}, {}},
  };
  for (const Case& k : cases) {
    json list = ok("clips.list", k.params);
    std::vector<json> handles;
    for (const json& e : list) handles.push_back(e["handle"]);
    std::vector<json> expected;
    for (Clip* e : k.expected) expected.push_back(h(e));
    // Vectors are compared, so the order of the reply counts too. Over the whole project it is not
    // the order of start times: b at 2 s comes before c at 1 s.
    EXPECT_EQ(handles, expected) << k.params.dump();
  }
  json brief = ok("clips.list", {{"brief", true}, {"track", h(audio())}});
  // The brief form carries exactly these five fields; an extra one would fail the comparison.
  EXPECT_EQ(brief, json::parse(R"([{"handle":)" + h(c).dump() + R"(,"type":"audio","track":)" +
                               h(audio()).dump() +
                               R"(,"timeline_start_ns":1000000000,"timeline_end_ns":5000000000}])"));
  EXPECT_TRUE(ok("clips.list", {{"brief", false}})[0].contains("in_sync"));
  refused("clips.list", {{"track", json::array({77, 0})}}, "not_found", "The track does not exist");
  refused("clips.list", {{"brief", "yes"}}, "bad_params",
          "The parameter \"brief\" must be of the type boolean");
}

TEST_F(Script_Clips, StaleHandlesAndLockedTracksAreRefused) {
  Clip* a = clip(video(), 0, 2 * SEC);
  Clip_Handle stale = a->handle;
  // The clips made next may take the freed slot. The old handle must still be refused instead of
  // reaching the newcomer.
  clip_delete(doc, stale);
  Clip* locked = clip(video(), 0, 2 * SEC);
  Clip* text = media_init_text_clip(doc, video(), 5 * SEC, 0, 0);
  ASSERT_NE(text, nullptr);
  locked->sync_group = 1;
  lock(video());
  struct Case {
    const char* method;
    json params;
  } commands[] = {
      {"clip.get", {}},
      {"clip.split", {{"at_ns", SEC}}},
      {"clip.delete", {}},
      {"clip.move", {{"to_ns", SEC}}},
      {"clip.trim", {{"start_ns", SEC}}},
      {"clip.set", {{"speed", 2}}},
      {"clip.clear_sync", {}},
      {"clip.move_into_sync", {}},
      {"clip.slip_into_sync", {}},
  };
  for (Case& k : commands) {
    json params = k.params;
    params["clip"] = h(stale);
    refused(k.method, params, "not_found", "The clip does not exist");
    params["clip"] = json::array({0, 0});
    refused(k.method, params, "not_found", "The clip does not exist");
    // Both numbers lie outside the range of a 32-bit half. They must end as an unknown clip, not
    // be cut down to some other handle.
    params["clip"] = json::array({I64_MAX, -1});
    refused(k.method, params, "not_found", "The clip does not exist");
    std::string m = k.method;
    // These three leave the loop early: clip.get only reads, clip.clear_sync works on a locked
    // track, and clip.slip_into_sync is tried below with two kinds of clip.
    if (m == "clip.get" || m == "clip.clear_sync" || m == "clip.slip_into_sync") continue;
    params["clip"] = h(locked);
    refused(k.method, params, "not_allowed", "The track of the clip is locked");
  }
  // The kind is judged before the lock; clearing a sync group ignores it.
  refused("clip.slip_into_sync", {{"clip", h(text)}}, "not_allowed", "Only a video or audio clip can slip");
  refused("clip.slip_into_sync", {{"clip", h(locked)}}, "not_allowed", "The track of the clip is locked");
  edit("clip.clear_sync", {{"clip", h(locked)}}, "Clip sync cleared");
  // The edit above undid and redid the clearing, so the clip is out of its group here and a second
  // clearing has nothing to do.
  refused("clip.clear_sync", {{"clip", h(locked)}}, "not_allowed", "The clip is not in a sync group");
  refused("clips.move", {{"clips", json::array({h(locked)})}, {"shift_ns", SEC}}, "not_allowed",
          "The track of a clip is locked");
  refused("clips.set_synced", {{"clips", json::array({h(locked), h(text)})}}, "not_allowed",
          "The track of a clip is locked");
  refused("clips.link", {{"clips", json::array({h(stale)})}}, "not_found", "The clip does not exist");
  refused("clips.unlink", {{"clips", json::array({h(text), h(text)})}}, "bad_params",
          "A clip is in the list two times");
}

TEST_F(Script_Clips, SplitInsideOnlyAndKeepsTheLinkChainWhole) {
  Clip* v = clip(video(), 0, 10 * SEC);
  Clip* a = clip(audio(), 0, 10 * SEC, Clip_Type::audio);
  v->next = a->handle;
  a->prev = v->handle;
  // Both edges, 0 and 10 s, are refused along with everything outside, since a cut there would
  // leave a piece without length. The two integer limits check that the test of the position does
  // not overflow.
  for (int64_t at : {(int64_t)0, 10 * SEC, -SEC, I64_MAX, I64_MIN}) {
    refused("clip.split", {{"clip", h(v)}, {"at_ns", at}}, "bad_params",
            "The parameter \"at_ns\" must be a position inside the clip");
  }
  json split = edit("clip.split", {{"clip", h(v)}, {"at_ns", 4 * SEC}}, "Clip(s) splitted");
  EXPECT_EQ(split["left"]["timeline_end_ns"], 4 * SEC);
  EXPECT_EQ(split["right"]["timeline_start_ns"], 4 * SEC);
  EXPECT_EQ(split["right"]["source_begin_ns"], 4 * SEC);
  // v -> right -> a: the audio clip still spans 4 s, so the chain stays one.
  EXPECT_EQ(split["left"]["linked_next"], split["right"]["handle"]);
  EXPECT_EQ(split["right"]["linked_next"], h(a));
  // Only the named clip is cut. The linked audio clip keeps its 10 s and just gets a new
  // predecessor, which makes three clips in all.
  EXPECT_EQ(ok("clip.get", {{"clip", h(a)}})["timeline_end_ns"], 10 * SEC);
  EXPECT_EQ(ok("clips.list").size(), 3u);
}

TEST_F(Script_Clips, SplitWithEveryClipSlotInUseFails) {
  Clip* v = clip(video(), 0, 10 * SEC);
  // Takes slots until none is left and the call returns null. The position of 1 s below is valid,
  // so the lack of a slot for the right half is the only cause of the refusal, and it comes with
  // the same message as a bad position.
  while (clip_take_slot(doc, Clip_Type::color)) {
  }
  refused("clip.split", {{"clip", h(v)}, {"at_ns", SEC}}, "bad_params",
          "The parameter \"at_ns\" must be a position inside the clip");
}

TEST_F(Script_Clips, MoveSnapsClampsAndResolvesOverlaps) {
  Clip* v = clip(video(), 5 * SEC, SEC);
  Clip* a = clip(audio(), 5 * SEC, SEC, Clip_Type::audio);
  struct Case {
    Clip* c;
    int64_t to;
    int64_t expected;
  } cases[] = {
      {v, -5, 0},
      {v, 16'666'667, FRAME_30},
      {v, 16'666'666, 0},
      {v, 1'020'000'000, 1'033'333'334},
      {a, 16'666'667, 16'666'667},
      {a, -1, 0},
      {v, I64_MAX, script_snap_position(SCRIPT_TIME_MAX, 30)},
      {a, I64_MAX, SCRIPT_TIME_MAX},
      {a, I64_MIN, 0},
  };
  for (const Case& k : cases) {
    json r = edit("clip.move", {{"clip", h(k.c)}, {"to_ns", k.to}}, "Clip move");
    EXPECT_EQ(r["timeline_start_ns"], k.expected) << k.to;
    EXPECT_EQ(r["timeline_end_ns"], k.expected + SEC) << k.to;
  }
  // Same place: still one step.
  edit("clip.move", {{"clip", h(v)}, {"to_ns", 0}}, "Clip move");

  refused("clip.move", {{"clip", h(v)}, {"to_ns", 0}, {"track", h(audio())}}, "not_allowed",
          "An audio clip needs an audio track, all other clips need a video track");
  refused("clip.move", {{"clip", h(a)}, {"to_ns", 0}, {"track", json::array({999, 3})}},
          "not_found", "The track does not exist");
  Track_Handle second = track_create(doc, true);
  lock(second);
  refused("clip.move", {{"clip", h(v)}, {"to_ns", 0}, {"track", h(second)}}, "not_allowed",
          "The new track is locked");

  // Landing in the middle of a longer clip splits it around the mover.
  Clip* under = clip(video(), 10 * SEC, 10 * SEC);
  edit("clip.move", {{"clip", h(v)}, {"to_ns", 12 * SEC}}, "Clip move");
  json list = ok("clips.list", {{"track", h(video())}, {"brief", true}});
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const json& e : list) spans.push_back({e["timeline_start_ns"], e["timeline_end_ns"]});
  // Sorting makes the check independent of the order in which the new piece is listed.
  std::sort(spans.begin(), spans.end());
  EXPECT_EQ(spans, (std::vector<std::pair<int64_t, int64_t>>{
                       {10 * SEC, 12 * SEC}, {12 * SEC, 13 * SEC}, {13 * SEC, 20 * SEC}}));
  // One of the two pieces keeps the handle of the clip that was split, so a script that holds it
  // can go on using it.
  EXPECT_NE(clip_get(doc, under->handle), nullptr);
}

TEST_F(Script_Clips, ClipsMoveShiftsTogether) {
  Track_Handle v2 = track_create(doc, true);
  Clip* a = clip(video(), 2 * SEC, 2 * SEC);
  Clip* b = clip(v2, 3 * SEC, 2 * SEC);
  Clip* s = clip(audio(), 1 * SEC, SEC, Clip_Type::audio);

  // The anchor (earliest non-audio clip) snaps; the others keep their distance.
  json r = edit("clips.move", {{"clips", json::array({h(a), h(b), h(s)})}, {"shift_ns", 16'666'667}},
                "Clip move");
  // The anchor a would go to 2016666667 ns, just over frame 60.5, and snaps to frame 61 at
  // 2033333334 ns. The shift that really took place, 33333334 ns, is then applied to all three
  // clips, even to the audio clip, which would not snap by itself.
  EXPECT_EQ(r[0]["timeline_start_ns"], 2 * SEC + FRAME_30);
  EXPECT_EQ(r[1]["timeline_start_ns"], 3 * SEC + FRAME_30);
  EXPECT_EQ(r[2]["timeline_start_ns"], 1 * SEC + FRAME_30);
  // No clip goes before 0: every clip moves by minus the earliest start.
  r = edit("clips.move", {{"clips", json::array({h(a), h(b), h(s)})}, {"shift_ns", -100 * SEC}}, "Clip move");
  // The audio clip at 1 s plus one frame is the earliest, so the wish for minus 100 s is cut to
  // exactly that amount. Clip a goes from 2 s plus one frame to 1 s, and the distances stay.
  EXPECT_EQ(r[2]["timeline_start_ns"], 0);
  EXPECT_EQ(r[0]["timeline_start_ns"], SEC);
  // A start plus I64_MAX overflows, and I64_MIN has no positive counterpart to negate. The shift
  // has to be limited before it is added to a start.
  for (int64_t shift : {I64_MAX, I64_MIN, SCRIPT_TIME_MAX}) {
    r = edit("clips.move", {{"clips", json::array({h(a), h(s)})}, {"shift_ns", shift}}, "Clip move");
    for (const json& e : r) {
      EXPECT_GE(e["timeline_start_ns"].get<int64_t>(), 0);
      EXPECT_LE(e["timeline_start_ns"].get<int64_t>(), SCRIPT_TIME_MAX);
    }
  }
  ok("clips.move", {{"clips", json::array({h(a), h(b)})}, {"shift_ns", -I64_MAX}});

  // Onto one track with overlapping ranges: overlaps are resolved in list
  // order, so a clip earlier in the list cuts the ones after it.
  ok("clip.move", {{"clip", h(a)}, {"to_ns", 0}});
  ok("clip.move", {{"clip", h(b)}, {"to_ns", SEC}});
  r = edit("clips.move", {{"clips", json::array({h(a), h(b)})}, {"shift_ns", 0}, {"track", h(video())}},
           "Clip move");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["timeline_end_ns"], 2 * SEC);
  EXPECT_EQ(r[1]["timeline_start_ns"], 2 * SEC) << "b is trimmed where a ends";
  EXPECT_EQ(r[1]["track"], h(video()));
  // b covers a whole: a is deleted and missing from the reply.
  ok("clip.trim", {{"clip", h(a)}, {"start_ns", 0}, {"end_ns", SEC}});
  ok("clip.move", {{"clip", h(a)}, {"to_ns", SEC}, {"track", h(v2)}});
  ok("clip.trim", {{"clip", h(b)}, {"start_ns", 0}, {"end_ns", 4 * SEC}});
  // With b first in the list it wins the overlap. Clip a lies at 1 s to 2 s, inside b, so nothing
  // of it remains. The reply has one entry for two given clips, which means a caller must match
  // entries by handle, not by index.
  r = edit("clips.move", {{"clips", json::array({h(b), h(a)})}, {"shift_ns", 0}, {"track", h(video())}},
           "Clip move");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["handle"], h(b));
  EXPECT_EQ(clip_get(doc, a->handle), nullptr);

  refused("clips.move", {{"clips", json::array()}, {"shift_ns", 0}}, "bad_params", "Give one clip or more");
  refused("clips.move", {{"clips", json::array({h(b)})}, {"shift_ns", 0}, {"track", h(audio())}},
          "not_allowed", "Audio clips need an audio track, all other clips need a video track");
}

TEST_F(Script_Clips, TrimKeepsTheMinimumLengthAndTheSourceMedia) {
  // Media durations are in microseconds and clip times in nanoseconds, so this equals 20 * SEC.
  g_media[0x10] = 20'000'000;  // 20 s
  Clip* v = clip(video(), 10 * SEC, 5 * SEC, Clip_Type::video, 2 * SEC, 0x10);
  // End before start: one frame at 30 fps.
  json r = edit("clip.trim", {{"clip", h(v)}, {"end_ns", 0}}, "Clip trim");
  EXPECT_EQ(r["timeline_end_ns"].get<int64_t>() - r["timeline_start_ns"].get<int64_t>(), FRAME_30);
  // The start stops where the source begins (2 s of room), the end where it ends.
  r = edit("clip.trim", {{"clip", h(v)}, {"start_ns", 0}, {"end_ns", I64_MAX}}, "Clip trim");
  // The clip starts at 10 s with its source at 2 s, so it can grow only 2 s to the left, to 8 s.
  // The whole 20 s of media then play from there, which puts the end at 28 s.
  EXPECT_EQ(r["timeline_start_ns"], 8 * SEC);
  EXPECT_EQ(r["source_begin_ns"], 0);
  EXPECT_EQ(r["source_end_ns"], 20 * SEC);
  EXPECT_EQ(r["timeline_end_ns"], 28 * SEC);

  // An image has no source to run out of, so its end may go to 1000 s. Its start is still held at
  // 0.
  Clip* image = clip(video(), 40 * SEC, SEC, Clip_Type::image);
  r = edit("clip.trim", {{"clip", h(image)}, {"start_ns", -SEC}, {"end_ns", 1000 * SEC}}, "Clip trim");
  EXPECT_EQ(r["timeline_start_ns"], 0);
  EXPECT_EQ(r["timeline_end_ns"], 1000 * SEC);
  // The same value for start and end asks for a clip of no length at both limits of the type. The
  // result must still be one frame or longer.
  for (int64_t t : {I64_MIN, I64_MAX}) {
    r = edit("clip.trim", {{"clip", h(image)}, {"start_ns", t}, {"end_ns", t}}, "Clip trim");
    EXPECT_GE(r["timeline_end_ns"].get<int64_t>() - r["timeline_start_ns"].get<int64_t>(), FRAME_30);
  }
  refused("clip.trim", {{"clip", h(image)}}, "bad_params", "Give \"start_ns\", \"end_ns\", or both");
  refused("clip.trim", {{"clip", h(image)}, {"end_ns", 1.5}}, "bad_params",
          "The parameter \"end_ns\" must be of the type integer");
}

TEST_F(Script_Clips, SetChangesSpeedDirectionAndSource) {
  g_media[0x20] = 30'000'000;  // 30 s
  Clip* v = clip(video(), 0, 10 * SEC, Clip_Type::video, 0, 0x20);
  // A change of speed keeps the source span and adapts the timeline: 10 s of source at speed 2
  // take 5 s.
  json r = edit("clip.set", {{"clip", h(v)}, {"speed", 2}}, "Clip stretch");
  EXPECT_EQ(r["timeline_end_ns"], 5 * SEC);
  EXPECT_EQ(r["source_end_ns"], 10 * SEC);
  EXPECT_EQ(r["speed"], 2.0);
  // So fast that the length would fall below a frame: a frame, and the speed that fits.
  r = edit("clip.set", {{"clip", h(v)}, {"speed", 1e9}}, "Clip stretch");
  EXPECT_EQ(r["timeline_end_ns"], FRAME_30);
  // 10 s in one frame of 33333334 ns is a speed of about 300. The casts repeat the rounding of the
  // stored float, without which the double would not match exactly.
  EXPECT_EQ(r["speed"], (double)(float)(10.0 * SEC / FRAME_30));
  // Back to speed 1 the clip spans 10 s again, which the slip further down counts on.
  edit("clip.set", {{"clip", h(v)}, {"speed", 1}}, "Clip stretch");

  Clip* a = clip(audio(), 0, 10 * SEC, Clip_Type::audio);
  // The float nearest to 1.0000001 is about 1.00000012, not 1. A reply of 1.0 therefore shows that
  // a speed this close to 1 becomes exactly 1.
  r = edit("clip.set", {{"clip", h(a)}, {"speed", 1.0000001}}, "Clip stretch");
  EXPECT_EQ(r["speed"].dump(), "1.0");

  r = edit("clip.set", {{"clip", h(v)}, {"reversed", true}}, "Clip reverse toggled");
  EXPECT_EQ(r["reversed"], true);
  // The parameter names the wanted direction. Asking for the one the clip already has still stores
  // a step.
  edit("clip.set", {{"clip", h(v)}, {"reversed", true}}, "Clip reverse toggled");
  // Past the media's end the in point stops at duration minus the span.
  r = edit("clip.set", {{"clip", h(v)}, {"source_begin_ns", I64_MAX}}, "Clip slip");
  // 30 s of media minus the 10 s span leaves 20 s as the last possible in point. The place on the
  // timeline does not change.
  EXPECT_EQ(r["source_begin_ns"], 20 * SEC);
  EXPECT_EQ(r["source_end_ns"], 30 * SEC);
  EXPECT_EQ(r["timeline_start_ns"], 0);
  r = edit("clip.set", {{"clip", h(a)}, {"source_begin_ns", I64_MAX}}, "Clip slip");
  EXPECT_EQ(r["source_begin_ns"], SCRIPT_TIME_MAX) << "without media: bounded, no overflow";

  for (double bad : {0.0, -1.0}) {
    refused("clip.set", {{"clip", h(v)}, {"speed", bad}}, "bad_params",
            "The parameter \"speed\" must be more than 0");
  }
  // The value is above 0 but under the lower limit, so it gets a message of its own.
  refused("clip.set", {{"clip", h(v)}, {"speed", 0.001}}, "bad_params",
          "The parameter \"speed\" must be 0.01 or more");
  refused("clip.set", {{"clip", h(v)}}, "bad_params", "Give \"speed\", \"reversed\", or \"source_begin_ns\"");
  Clip* colour = media_init_color_clip(doc, video(), 50 * SEC);
  refused("clip.set", {{"clip", h(colour)}, {"speed", 2}}, "not_allowed",
          "Only a video clip or an audio clip has a speed, a direction, and a source position");
}

TEST_F(Script_Clips, LinkAndUnlinkRebuildChains) {
  Clip* a = clip(video(), 0, SEC);
  Clip* b = clip(video(), 5 * SEC, SEC);
  Clip* c = clip(audio(), 2 * SEC, SEC, Clip_Type::audio);
  // Reads both neighbours through clip.get, so the checks see what a script sees. The pair [0,0]
  // stands for no neighbour.
  auto links = [&](Clip* x) {
    json r = ok("clip.get", {{"clip", h(x)}});
    return std::make_pair(r["linked_previous"], r["linked_next"]);
  };
  json none = json::array({0, 0});
  // The chain follows the order of the list, not the timeline: b at 5 s comes before c at 2 s.
  EXPECT_EQ(edit("clips.link", {{"clips", json::array({h(a), h(b), h(c)})}}, "3 clips linked"), true);
  EXPECT_EQ(links(a), std::make_pair(none, h(b)));
  EXPECT_EQ(links(b), std::make_pair(h(a), h(c)));
  EXPECT_EQ(links(c), std::make_pair(h(b), none));

  edit("clips.unlink", {{"clips", json::array({h(b)})}}, "1 clips unlinked");
  // Taking b out joins its two neighbours, so a and c stay linked to each other.
  EXPECT_EQ(links(a), std::make_pair(none, h(c)));
  EXPECT_EQ(links(b), std::make_pair(none, none));

  ok("clips.link", {{"clips", json::array({h(a), h(b), h(c)})}});
  // Linking c and a anew takes them out of the old chain. That leaves b alone there, and it ends
  // without links.
  edit("clips.link", {{"clips", json::array({h(c), h(a)})}}, "2 clips linked");
  EXPECT_EQ(links(b), std::make_pair(none, none));
  EXPECT_EQ(links(c), std::make_pair(none, h(a)));
  EXPECT_EQ(links(a), std::make_pair(h(c), none));
  // An empty list is accepted here and still stores a step, while clips.move refuses one.
  edit("clips.unlink", {{"clips", json::array()}}, "0 clips unlinked");
}

TEST_F(Script_Clips, SyncGroupsFormDriftAndComeBack) {
  g_media[0x30] = 60'000'000;
  Clip* a = clip(video(), 0, 10 * SEC, Clip_Type::video, 0, 0x30);
  Clip* b = clip(audio(), 0, 10 * SEC, Clip_Type::audio, 0, 0x30);
  Clip* c = clip(audio(1 < doc->audio_track_count ? 1 : 0), 20 * SEC, 4 * SEC, Clip_Type::audio, 5 * SEC, 0x30);
  Clip* r = clip(video(), 30 * SEC, SEC);
  r->reversed = true;
  refused("clips.set_synced", {{"clips", json::array({h(a)})}}, "bad_params",
          "A sync group needs two clips or more");
  // The reversed clip r cannot join, so three clips are given and two are counted. It is left out
  // silently, with sync group 0, and the command still succeeds.
  edit("clips.set_synced", {{"clips", json::array({h(a), h(b), h(r)})}}, "2 clips set as synced");
  json ra = ok("clip.get", {{"clip", h(a)}});
  EXPECT_EQ(ra["sync_group"], 1);
  EXPECT_EQ(ra["in_sync"], true);
  EXPECT_EQ(ra["sync_shift_ns"], 0);
  EXPECT_EQ(ok("clip.get", {{"clip", h(r)}})["sync_group"], 0);

  // The group with c at its own place: c's offset keeps the group in sync.
  edit("clips.set_synced", {{"clips", json::array({h(a), h(b), h(c)})}}, "3 clips set as synced");
  EXPECT_EQ(ok("clip.get", {{"clip", h(c)}})["sync_group"], 2);
  for (Clip* x : {a, b, c}) EXPECT_EQ(ok("clip.get", {{"clip", h(x)}})["in_sync"], true);

  // b drifts by 1 s; the others outweigh it.
  ok("clip.move", {{"clip", h(b)}, {"to_ns", SEC}});
  json rb = ok("clip.get", {{"clip", h(b)}});
  EXPECT_EQ(rb["in_sync"], false);
  // The shift is what the clip must move by to be in sync again, so a clip that is 1 s late
  // reports minus 1 s.
  EXPECT_EQ(rb["sync_shift_ns"], -SEC);
  rb = edit("clip.move_into_sync", {{"clip", h(b)}}, "Clip moved into sync");
  EXPECT_EQ(rb["timeline_start_ns"], 0);
  EXPECT_EQ(rb["in_sync"], true);
  // Already in sync: the clip, and no step.
  int64_t steps = state->history.count;
  // Called through ok() because edit() demands a new step, and here there must be none.
  ok("clip.move_into_sync", {{"clip", h(b)}});
  EXPECT_EQ(state->history.count, steps);

  // Slipping instead: the source moves, the clip stays.
  ok("clip.move", {{"clip", h(b)}, {"to_ns", 2 * SEC}});
  // b now starts at 2 s with its source at 4 s, while its group expects the two to be equal.
  // Slipping brings the source back to 2 s and leaves the start alone.
  ok("clip.set", {{"clip", h(b)}, {"source_begin_ns", 4 * SEC}});
  rb = edit("clip.slip_into_sync", {{"clip", h(b)}}, "Clip slipped into sync");
  EXPECT_EQ(rb["timeline_start_ns"], 2 * SEC);
  EXPECT_EQ(rb["source_begin_ns"], 2 * SEC);
  EXPECT_EQ(rb["in_sync"], true);

  // A member at another speed or reversed has no partner.
  ok("clip.set", {{"clip", h(b)}, {"speed", 2}});
  refused("clip.move_into_sync", {{"clip", h(b)}}, "not_allowed",
          "The clip has no sync partner with the same speed and direction");
  ok("clip.set", {{"clip", h(b)}, {"speed", 1}, {"reversed", true}});
  refused("clip.slip_into_sync", {{"clip", h(b)}}, "not_allowed",
          "The clip has no sync partner with the same speed and direction");
  // r was never let into a group, so it gets the message about the group and not the one about a
  // partner.
  refused("clip.move_into_sync", {{"clip", h(r)}}, "not_allowed", "The clip is not in a sync group");

  // Two reversed clips: nothing joins, and the step says so.
  Clip* r2 = clip(video(), 40 * SEC, SEC);
  r2->reversed = true;
  edit("clips.set_synced", {{"clips", json::array({h(r), h(r2)})}}, "0 clips set as synced");
  EXPECT_EQ(ok("clip.get", {{"clip", h(r2)}})["sync_group"], 0);
}

TEST_F(Script_Clips, TwoDriftedClipsEachAimAtTheOther) {
  Clip* a = clip(video(), 0, 2 * SEC);
  Clip* b = clip(audio(), 0, 2 * SEC, Clip_Type::audio);
  ok("clips.set_synced", {{"clips", json::array({h(a), h(b)})}});
  ok("clip.move", {{"clip", h(b)}, {"to_ns", 3 * SEC}});
  // With two clips there is no majority to say which one drifted. Each takes the other as its
  // reference, so the shifts are equal with opposite signs.
  EXPECT_EQ(ok("clip.get", {{"clip", h(a)}})["sync_shift_ns"], 3 * SEC);
  EXPECT_EQ(ok("clip.get", {{"clip", h(b)}})["sync_shift_ns"], -3 * SEC);
  // A target before 0 lands at 0.
  ok("clip.move", {{"clip", h(a)}, {"to_ns", SEC}});
  ok("clip.move", {{"clip", h(b)}, {"to_ns", 0}});
  // b at 0 aims at a, which starts at 1 s, and so moves forward to 1 s.
  EXPECT_EQ(edit("clip.move_into_sync", {{"clip", h(b)}}, "Clip moved into sync")["timeline_start_ns"], SEC);
  ok("clip.move", {{"clip", h(b)}, {"to_ns", 0}});
  ok("clip.move", {{"clip", h(a)}, {"to_ns", SEC / 2 + FRAME_30}});
  EXPECT_EQ(ok("clip.move_into_sync", {{"clip", h(a)}})["timeline_start_ns"], 0);
}

TEST_F(Script_Clips, BatchOfEditsIsOneScriptStep) {
  Clip* a = clip(video(), 0, 4 * SEC);
  // Closes the fixture's work as a step of its own, as edit() does. Otherwise undoing the batch
  // would also take away the clip that the test built.
  _history_checkpoint(state, false, "fixture");
  Document_Image before = document_image(state);
  int64_t steps = state->history.count;
  json r = ok("batch", {{"commands", json::array({
                                         {{"method", "clip.split"}, {"params", {{"clip", h(a)}, {"at_ns", SEC}}}},
                                         {{"method", "clips.list"}, {"params", {{"brief", true}}}},
                                         {{"method", "clip.move"}, {"params", {{"clip", h(a)}, {"to_ns", 10 * SEC}}}},
                                     })}});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1]["result"].size(), 2u) << "the list sees the split";
  EXPECT_EQ(state->history.count, steps + 1);
  EXPECT_EQ(last_step(), "Script");
  // One undo must take back both the split and the move, as they share a single step.
  history_undo(state);
  expect_same_document(document_image(state), before, "batch undone");
}

TEST_F(Script_Clips, NoProjectIsNotReady) {
  ctx.project = nullptr;
  json r = run("clips.list");
  EXPECT_EQ(r["error"]["code"], "not_ready");
}

// Every numeric parameter at the edges of its type, on every clip kind: each
// reply is a result or an error, never a crash or a sanitizer report.
TEST_F(Script_Clips, ExtremeValuesNeverBreakTheDocument) {
  g_media[0x40] = 5'000'000;
  std::vector<Clip*> clips = {
      clip(video(), 0, 2 * SEC, Clip_Type::video, SEC, 0x40),
      clip(audio(), SEC, 2 * SEC, Clip_Type::audio, 0, 0x40),
      clip(video(), 4 * SEC, SEC, Clip_Type::image),
  };
  clips[0]->speed = 3.5f;
  clips[1]->reversed = true;
  ok("clips.set_synced", {{"clips", json::array({h(clips[0]), h(clips[1])})}});
  const int64_t values[] = {I64_MIN, -SEC, -1, 0, 1, SEC, SCRIPT_TIME_MAX, I64_MAX};
  const char* methods[][2] = {{"clip.split", "at_ns"},    {"clip.move", "to_ns"},
                              {"clip.trim", "start_ns"},  {"clip.trim", "end_ns"},
                              {"clip.set", "source_begin_ns"}, {"clip.set", "speed"}};
  for (const auto& m : methods) {
    for (int64_t v : values) {
      for (Clip* c : clips) {
        // An earlier move or trim may have covered this clip and deleted it, so it is skipped once
        // its handle no longer resolves.
        if (!clip_get(doc, c->handle)) continue;
        json r = run(m[0], {{"clip", h(c)}, {m[1], v}});
        ASSERT_TRUE(r.contains("result") || r.contains("error")) << r.dump();
        // The outcome of these three calls is open, as many of the values are refused. run() still
        // checks that each reply is well-formed JSON.
        run("clips.move", {{"clips", json::array({h(c)})}, {"shift_ns", v}});
        run("clip.move_into_sync", {{"clip", h(c)}});
        run("clip.slip_into_sync", {{"clip", h(c)}});
      }
    }
  }
  // After the whole sweep the surviving clips must keep the basic rules: no start before 0, a
  // length above 0, and no source position before 0.
  for (const json& e : ok("clips.list")) {
    EXPECT_GE(e["timeline_start_ns"].get<int64_t>(), 0) << e.dump();
    EXPECT_GT(e["timeline_end_ns"].get<int64_t>(), e["timeline_start_ns"].get<int64_t>()) << e.dump();
    EXPECT_GE(e["source_begin_ns"].get<int64_t>(), 0) << e.dump();
  }
}

TEST_F(Script_Clips, ListingsDescribeTheClipCommands) {
  json commands = ok("commands.list");
  // Stays null when the command is not listed, so the comparisons below fail.
  json move;
  for (const json& c : commands) {
    if (c["name"] == "clips.move") move = c;
  }
  EXPECT_EQ(move["returns"], "[]Clip");
  // Names, types, order and descriptions are compared word for word. A change to the wording of a
  // parameter in the command table has to be made here as well.
  EXPECT_EQ(move["parameters"], json::parse(R"([
      {"name":"clips","type":"handles","optional":false,"description":"The clips to move"},
      {"name":"shift_ns","type":"integer","optional":false,"description":"The time to add to each start. It can be negative. The first clip that is not audio goes to the nearest frame, and the other clips keep their distance to it. No clip goes before 0"},
      {"name":"track","type":"handle","optional":true,"description":"The new track for all the clips. Audio clips need an audio track, all other clips need a video track"}])"));
  json types = ok("types.list");
  std::map<std::string, json> by_name;
  for (const json& t : types) by_name[t["name"]] = t;
  ASSERT_TRUE(by_name.count("Clip"));
  // The count and the first and last index pin down the order of the fields. A new field in the
  // clip reply changes this number and also the expected text in ClipReplyFillsEveryField.
  EXPECT_EQ(by_name["Clip"]["fields"].size(), 20u);
  EXPECT_EQ(by_name["Clip"]["fields"][0], json::parse(R"({"name":"handle","type":"handle"})"));
  EXPECT_EQ(by_name["Clip"]["fields"][19], json::parse(R"({"name":"transitions","type":"[]Transition"})"));
  EXPECT_EQ(by_name["Clip_Split"]["fields"][1], json::parse(R"({"name":"right","type":"Clip"})"));
  EXPECT_EQ(by_name["Clip_Type"]["values"], json::parse(R"(["video","audio","image","text","color"])"));
  EXPECT_EQ(by_name["Transition_Kind"]["values"], json::parse(R"(["fade_in","fade_out","ramp_in","ramp_out"])"));
}

}  // namespace
