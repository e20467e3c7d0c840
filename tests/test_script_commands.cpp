// The document commands of the script server, run through the dispatcher on
// the real application core (in process, Null backend): replies, refusals,
// and the undo steps each command stores.

#include <gtest/gtest.h>

#include <cstring>

#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/scripting/scripting.h"
#include "tests/core_test.h"

namespace {

using nlohmann::json;

// Sends commands by method name and JSON text to a real core and compares the replies, the
// document in app and the undo history kept by the harness. Each test has its own core, so handles
// and positions can be written as fixed numbers, but inside a test the commands build on one
// another and their order matters. Step counts are mostly taken relative to a base read after the
// setup. The menu walk test at the end needs no core and works on hand-made menu arrays.
struct Script_Commands : Core_Script_Test {
  Timeline_Document* timeline() { return app->project.timeline; }

  json track_handle(int64_t i) { return run("tracks.list")["result"][i]["handle"]; }

  Clip_Handle color_clip(int64_t start, int64_t length) {
    // The clip is put straight into the document instead of through a command, so the revision
    // must be raised by hand below. Callers read their base step count after creating clips.
    Clip* c = media_init_color_clip(timeline(), timeline()->video_tracks[0], start);
    c->track_end_ts = c->track_begin_ts + length;
    timeline()->timeline_revision++;
    return c->handle;
  }
};

// Scripts see a handle as two 32-bit numbers, the slot first and the generation second. The handle
// 0x100000004 becomes [4,1].
json handle_json(uint64_t h) { return json::array({(uint32_t)h, (uint32_t)(h >> 32)}); }

// Every refusal names its problem and stores no undo step.
TEST_F(Script_Commands, RefusalsNameTheProblemAndChangeNothing) {
  // This marker lets the table try a duplicate time (100), makes index 1 the first missing index,
  // and gives marker.set a real marker to refuse a negative time for.
  ASSERT_EQ(run("marker.add", R"({"at_ns":100})")["result"]["index"], 0);
  int64_t before = h.steps();
  // Longer than each of the path limits in the table: 4096 bytes to save, 1023 to open and 1024
  // for an action.
  std::string long_path(5000, 'a');
  const struct {
    const char* method;
    std::string params;
    const char* code;
    std::string message;
  } cases[] = {
      {"marker.add", R"({"at_ns":"5"})", "bad_params",
       "The parameter \"at_ns\" must be of the type integer"},
      {"marker.add", R"({"at_ns":5.0})", "bad_params",
       "The parameter \"at_ns\" must be of the type integer"},
      {"marker.add", R"({"at_ns":-1})", "bad_params", "at_ns must not be negative"},
      {"marker.add", R"({"at_ns":1,"text":")" + std::string(65, 'x') + "\"}", "bad_params",
       "The text must not be longer than 64 bytes"},
      {"marker.add", R"({"at_ns":100})", "not_allowed", "A marker is already at this time"},
      {"marker.set", R"({"index":1})", "not_found", "No marker has this index"},
      {"marker.set", R"({"index":-1})", "not_found", "No marker has this index"},
      {"marker.set", R"({"index":0,"at_ns":-3})", "bad_params", "at_ns must not be negative"},
      {"marker.delete", R"({"index":1})", "not_found", "No marker has this index"},
      {"marker.delete", R"({})", "bad_params",
       "The parameter \"index\" must be of the type integer"},
      {"track.add", R"({"kind":"Video"})", "bad_params",
       "The parameter \"kind\" must be \"video\" or \"audio\""},
      {"track.set", R"({"track":[1]})", "bad_params",
       "The parameter \"track\" must be of the type handle"},
      {"track.set", R"({"track":[99,0]})", "not_found", "The track does not exist"},
      {"track.set", R"({"track":[0,0]})", "not_found", "The track does not exist"},
      {"track.set", R"({"track":[1,0],"name":")" + std::string(65, 'n') + "\"}", "bad_params",
       "The name must not be longer than 64 bytes"},
      {"track.move", R"({"track":[1,7],"index":0})", "not_found", "The track does not exist"},
      {"track.delete", R"({"track":[2,0]})", "not_allowed",
       "The track is locked, or it is the last track of its kind"},
      {"track.delete", R"({"track":[1,1]})", "not_found", "The track does not exist"},
      {"project.set", R"({})", "bad_params", "Give one setting or more"},
      {"project.set", R"({"width":1920})", "bad_params", "Give one setting or more"},
      {"project.set", R"({"audio_sample_rate":44101})", "bad_params",
       "Tarno does not have this audio sample rate"},
      {"project.set", R"({"frame_rate":0})", "bad_params", "The frame rate must be from 1 to 240"},
      {"project.set", R"({"video_width":640,"frame_rate":241})", "bad_params",
       "The frame rate must be from 1 to 240"},
      {"project.set", R"({"frame_rate":"30"})", "bad_params",
       "The parameter \"frame_rate\" must be of the type integer"},
      {"project.save", R"({})", "not_allowed",
       "The project has no path. Give the parameter \"path\""},
      {"project.save", R"({"path":")" + long_path + "\"}", "bad_params",
       "The parameter \"path\" must be a path of 1 to 4096 bytes"},
      {"project.open", R"({"path":"/nonexistent/x.tarno"})", "not_found",
       "No project file is at this path"},
      {"project.open", R"({})", "bad_params", "The parameter \"path\" must be of the type string"},
      {"project.open", R"({"path":")" + long_path + "\"}", "bad_params",
       "The parameter \"path\" must be a path of 1 to 1023 bytes"},
      {"action.run", R"({"name":"no_such_action"})", "not_found",
       "No action has the name \"no_such_action\""},
      {"action.run", R"({"name":"timeline_knife_hold"})", "not_found",
       "No action has the name \"timeline_knife_hold\""},
      {"action.run", R"({"name":"none"})", "not_found", "No action has the name \"none\""},
      {"action.run", R"({"name":"Undo"})", "not_found", "No action has the name \"Undo\""},
      {"action.run", R"({"name":"import_media","path":")" + long_path + "\"}", "bad_params",
       "The parameter \"path\" must be a path of 1 to 1024 bytes"},
      {"playhead.set", R"({"position_ns":1.5})", "bad_params",
       "The parameter \"position_ns\" must be of the type integer"},
      {"playhead.set_speed", R"({"speed":"fast"})", "bad_params",
       "The parameter \"speed\" must be of the type number"},
      {"selection.set", R"({"clips":[[1,2],[3]]})", "bad_params",
       "The parameter \"clips\" must be of the type handles"},
      {"selection.set", R"({"clips":[[5,0]]})", "not_found", "The clip does not exist"},
      {"ranges.set", R"({"ranges":{}})", "bad_params",
       "The parameter \"ranges\" must be of the type array"},
  };
  for (const auto& c : cases) {
    // The whole reply is compared, so a changed code, a changed message or an added field fails
    // the case.
    EXPECT_EQ(run(c.method, c.params), core_script_error(c.code, c.message)) << c.method << " " << c.params;
  }
  EXPECT_EQ(h.steps(), before);
  // The state is read once after all cases. It would show a marker moved by the refused time of
  // -3, a track left by a refused track.add, or a path kept from a refused save.
  EXPECT_EQ(run("markers.list"), json::parse(R"({"result":[{"index":0,"ns":100,"text":""}]})"));
  EXPECT_EQ(run("tracks.list")["result"].size(), 2u);
  EXPECT_EQ(run("project.get")["result"]["path"], "");
}

TEST_F(Script_Commands, MarkersKeepTimeOrderAndStoreOneStepEach) {
  int64_t base = h.steps();
  // Added out of order on purpose: the list must sort by time, not by the order of the commands.
  for (int64_t at : {30, 10, 20})
    ASSERT_TRUE(run("marker.add", "{\"at_ns\":" + std::to_string(at) + "}").contains("result"));
  EXPECT_EQ(h.steps(), base + 3);
  EXPECT_EQ(h.last_step(), "Add marker");
  // The reply gives the index after sorting. Time 0 comes before 10, 20 and 30, so the newest
  // marker has index 0 and the others move up by one.
  EXPECT_EQ(run("marker.add", R"({"at_ns":0,"text":"start \"here\""})"),
            json::parse(R"({"result":{"index":0,"ns":0,"text":"start \"here\""}})"));

  // Index 1 (at 10) moves to 25 and lands between 20 and 30.
  EXPECT_EQ(run("marker.set", R"({"index":1,"at_ns":25,"text":"moved"})"),
            json::parse(R"({"result":{"index":2,"ns":25,"text":"moved"}})"));
  EXPECT_EQ(h.last_step(), "Edit marker");
  json list = run("markers.list")["result"];
  std::vector<int64_t> times;
  for (const json& m : list) times.push_back(m["ns"]);
  EXPECT_EQ(times, (std::vector<int64_t>{0, 20, 25, 30}));
  // After the move the times are 0, 20, 25 and 30, so index 1 is the marker at 20 and 25 belongs
  // to index 2.
  EXPECT_EQ(run("marker.set", R"({"index":1,"at_ns":25})"),
            core_script_error("not_allowed", "Another marker is already at this time"));
  EXPECT_EQ(run("marker.set", R"({"index":2,"at_ns":25})")["result"]["index"], 2)
      << "a marker may be set to its own time";

  // Read again here because the marker.set just above, to the marker's own time, may have stored a
  // step.
  int64_t before = h.steps();
  EXPECT_EQ(run("marker.set", R"({"index":3})"),
            json::parse(R"({"result":{"index":3,"ns":30,"text":""}})"));
  EXPECT_EQ(h.steps(), before + 1) << "a marker.set with nothing to change still stores its step";

  EXPECT_EQ(run("marker.delete", R"({"index":0})"), json::parse(R"({"result":true})"));
  EXPECT_EQ(h.last_step(), "Delete marker");
  // One step for the empty marker.set and one for the delete.
  EXPECT_EQ(h.steps(), before + 2);
  EXPECT_EQ(run("markers.list")["result"].size(), 3u);
}

TEST_F(Script_Commands, MarkerLimit) {
  // Each marker needs its own time, since a second marker at the same time is refused for another
  // reason.
  for (int i = 0; i < MARKERS_MAX; i++) {
    ASSERT_TRUE(run("marker.add", "{\"at_ns\":" + std::to_string(i) + "}").contains("result")) << i;
  }
  // The time 100000 is not in use, so only the limit can refuse it. The message spells out 256 and
  // must change together with MARKERS_MAX.
  EXPECT_EQ(run("marker.add", R"({"at_ns":100000})"),
            core_script_error("not_allowed", "Tarno has space for 256 markers"));
  EXPECT_EQ(app->project.document.marker_count, MARKERS_MAX);
}

TEST_F(Script_Commands, TracksAddSetMoveDelete) {
  // A new project has one video and one audio track in slots 1 and 2, so the tracks added below
  // get slots 3 and 4.
  EXPECT_EQ(run("tracks.list"), json::parse(R"({"result":[
      {"handle":[1,0],"kind":"video","name":"","active":true,"solo":false,"locked":false},
      {"handle":[2,0],"kind":"audio","name":"","active":true,"solo":false,"locked":false}]})"));
  int64_t base = h.steps();
  json v2 = run("track.add", R"({"kind":"video"})")["result"];
  EXPECT_EQ(v2, json::parse(R"({"handle":[3,0],"kind":"video","name":"","active":true,
                                "solo":false,"locked":false})"));
  EXPECT_EQ(h.last_step(), "Track inserted");
  run("track.add", R"({"kind":"video"})");
  EXPECT_EQ(h.steps(), base + 2);

  // Flags and height store no step; a name does, even alongside them.
  EXPECT_EQ(run("track.set", R"({"track":[1,0],"active":false,"solo":true,"height":1})"),
            json::parse(R"({"result":{"handle":[1,0],"kind":"video","name":"","active":false,
                                      "solo":true,"locked":false}})"));
  // The requested height of 1 is raised to the minimum. Heights are kept in the app, keyed by
  // track handle, and not in the timeline's track list.
  EXPECT_EQ(app->track_heights[timeline()->video_tracks[0]], TRACK_HEIGHT_MIN);
  run("track.set", R"({"track":[1,0],"height":300})");
  EXPECT_EQ(app->track_heights[timeline()->video_tracks[0]], 300);
  EXPECT_EQ(h.steps(), base + 2);
  // Exactly the longest name allowed; the refusal table covers 65 bytes.
  std::string name64(64, 'n');
  EXPECT_EQ(run("track.set", R"({"track":[2,0],"name":")" + name64 + "\"}")["result"]["name"],
            name64);
  EXPECT_EQ(h.last_step(), "Rename track");
  EXPECT_EQ(h.steps(), base + 3);

  // Positions are clamped into the list; the list keeps its length.
  EXPECT_EQ(run("track.move", R"({"track":[1,0],"index":1000})"),
            json::parse(R"({"result":true})"));
  EXPECT_EQ(h.last_step(), "Track reordered");
  auto video_order = [&] {
    std::vector<uint32_t> order;
    for (int64_t i = 0; i < timeline()->video_track_count; i++) {
      // The cast keeps the low half of the handle, the slot number, which is enough here because
      // no slot has been reused yet.
      order.push_back((uint32_t)timeline()->video_tracks[i]);
    }
    return order;
  };
  // Index 1000 means the last place, so track 1 goes behind 3 and 4, which keep their order.
  EXPECT_EQ(video_order(), (std::vector<uint32_t>{3, 4, 1}));
  // A negative index means the first place: 4 goes to the front and the order becomes 4, 3, 1.
  run("track.move", R"({"track":[4,0],"index":-5})");
  EXPECT_EQ(video_order(), (std::vector<uint32_t>{4, 3, 1}));
  run("track.move", R"({"track":[3,0],"index":1})");
  EXPECT_EQ(video_order(), (std::vector<uint32_t>{4, 3, 1}));
  // Two added tracks, one rename and three moves make six; the flag and height changes add
  // nothing.
  EXPECT_EQ(h.steps(), base + 6) << "a move to the same place still stores its step";

  run("track.set", R"({"track":[3,0],"locked":true})");
  // Two other video tracks exist at this point, so it is the lock that refuses the delete and not
  // the rule about the last track.
  EXPECT_EQ(run("track.delete", R"({"track":[3,0]})"),
            core_script_error("not_allowed", "The track is locked, or it is the last track of its kind"));
  EXPECT_EQ(run("track.delete", R"({"track":[4,0]})"), json::parse(R"({"result":true})"));
  EXPECT_EQ(h.last_step(), "Track deleted");
  EXPECT_EQ(h.steps(), base + 7);
  // The handle of the deleted track must stay dead. The new track below takes the same slot, and
  // only the generation tells the two apart.
  EXPECT_EQ(run("track.set", R"({"track":[4,0],"name":"x"})"),
            core_script_error("not_found", "The track does not exist"));
  EXPECT_EQ(run("track.add", R"({"kind":"video"})")["result"]["handle"], json::parse("[4,1]"))
      << "a freed slot comes back with a new generation";
}

TEST_F(Script_Commands, ProjectSetClampsAndNamesItsStep) {
  const struct {
    const char* params;
    // The full settings expected after the case, including those it does not name. Values carry
    // over from case to case: the width of 16384 from the third case stays to the end.
    int64_t width, height, rate, sample_rate;
    const char* step;
  } cases[] = {
      {R"({"video_width":1919})", 1920, 1080, 30, 48000, "Resolution changed"},
      {R"({"video_width":1,"video_height":-7})", 2, 2, 30, 48000, "Resolution changed"},
      {R"({"video_width":20000,"video_height":9223372036854775807})", 16384, 16384, 30, 48000,
       "Resolution changed"},
      {R"({"video_height":720,"frame_rate":25})", 16384, 720, 25, 48000, "Resolution changed"},
      {R"({"frame_rate":25})", 16384, 720, 25, 48000, "Sequence frame rate changed"},
      {R"({"audio_sample_rate":44100})", 16384, 720, 25, 44100, "Audio sample rate changed"},
  };
  Timeline_Document* t = timeline();
  // Written directly so that the first case starts from known values, whatever a new project uses.
  t->master_video_size_x = 1920;
  t->master_video_size_y = 1080;
  t->sequence_timebase = 30;
  app->project.document.audio_sample_rate = 48000;
  // Sizes end up even and from 2 to 16384: 1919 becomes 1920, 1 and -7 become 2, and the largest
  // 64-bit integer becomes 16384 without overflowing. A size and a frame rate in one command make
  // one step, named after the resolution.
  for (const auto& c : cases) {
    int64_t before = h.steps();
    json r = run("project.set", c.params)["result"];
    EXPECT_EQ(r["video_width"], c.width) << c.params;
    EXPECT_EQ(r["video_height"], c.height) << c.params;
    EXPECT_EQ(r["frame_rate"], c.rate) << c.params;
    EXPECT_EQ(r["audio_sample_rate"], c.sample_rate) << c.params;
    EXPECT_EQ(r["saved"], false);
    EXPECT_EQ(h.steps(), before + 1) << c.params;
    EXPECT_EQ(h.last_step(), c.step) << c.params;
    // The reply of project.set has to be the same record that project.get returns.
    EXPECT_EQ(run("project.get")["result"], r);
  }
}

TEST_F(Script_Commands, ProjectSetStopsPlaybackForAFrameRate) {
  // The transport is set by hand, so playback at speed 4 needs no media and no audio device.
  app->transport.playing = true;
  app->transport.rate = app->transport.target_rate = 4;
  // The counterpart: a project.set without a frame rate leaves playback running.
  run("project.set", R"({"audio_sample_rate":48000})");
  EXPECT_TRUE(app->transport.playing);
  // Sends the frame rate the project already has, which shows that naming the setting is enough to
  // stop playback, even when the value stays the same. The speed also returns to 1.
  run("project.set", "{\"frame_rate\":" + std::to_string(timeline()->sequence_timebase) + "}");
  EXPECT_FALSE(app->transport.playing);
  EXPECT_EQ(run("playhead.get_speed"), json::parse(R"({"result":1.0})"));
}

TEST_F(Script_Commands, SaveOpenAndNew) {
  std::string path = h.folder.path + "/one.tarno";
  run("marker.add", R"({"at_ns":5,"text":"kept"})");
  run("track.add", R"({"kind":"audio"})");
  // The audio track just added is in slot 3. Its height is set too, because it has to come back
  // from the file although it is not part of the track list.
  run("track.set", R"({"track":[3,0],"name":"Voice","height":80})");
  EXPECT_EQ(run("project.save", R"({"path":")" + path + "\"}"), json::parse(R"({"result":true})"));
  json saved = run("project.get")["result"];
  EXPECT_EQ(saved["path"], path);
  EXPECT_EQ(saved["saved"], true);

  // A failed save keeps the last good path.
  EXPECT_EQ(run("project.save", R"({"path":")" + h.folder.path + "/missing/two.tarno\"}"),
            core_script_error("failed", "The project file could not be written"));
  EXPECT_EQ(run("project.get")["result"]["path"], path);

  EXPECT_EQ(run("project.new"), json::parse(R"({"result":true})"));
  EXPECT_EQ(run("markers.list"), json::parse(R"({"result":[]})"));
  EXPECT_EQ(run("project.get")["result"]["path"], "");
  // An absolute count: a new project starts its history over with a single step, so no undo can
  // lead back into the old project.
  EXPECT_EQ(h.steps(), 1);
  EXPECT_EQ(h.last_step(), "New project");
  // Heights are keyed by handle, and a new project hands out the same handles again. Old entries
  // would give their heights to unrelated tracks.
  EXPECT_TRUE(app->track_heights.empty());

  // The reply only says that the load was accepted. A script has to let a frame pass before it
  // reads the opened project.
  EXPECT_EQ(run("project.open", R"({"path":")" + path + "\"}"), json::parse(R"({"result":true})"));
  EXPECT_EQ(run("project.get")["result"]["path"], "") << "the load waits for the next frame";
  // Runs the one frame in which the waiting load takes place.
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(run("project.get")["result"]["path"], path);
  EXPECT_EQ(run("markers.list"), json::parse(R"({"result":[{"index":0,"ns":5,"text":"kept"}]})"));
  json tracks = run("tracks.list")["result"];
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[2]["name"], "Voice");
  // The handle is taken from the reply and not assumed to be [3,0], so the check does not depend
  // on the slots the load assigns.
  EXPECT_EQ(app->track_heights[script_handle_from_json(tracks[2]["handle"])], 80);

  // Saving again without a path goes to the same file.
  run("marker.add", R"({"at_ns":6})");
  EXPECT_EQ(run("project.save"), json::parse(R"({"result":true})"));
  EXPECT_EQ(run("project.get")["result"]["saved"], true);
}

TEST_F(Script_Commands, PlayheadAndSpeed) {
  EXPECT_EQ(run("playhead.get"), json::parse(R"({"result":{"position_ns":0,"playing":false}})"));
  // A negative position is moved to 0 and not refused, unlike the negative time of a marker.
  run("playhead.set", R"({"position_ns":-5})");
  EXPECT_EQ(run("playhead.get")["result"]["position_ns"], 0);
  // The project has no clips, so the playhead may stand past the end of the content.
  run("playhead.set", R"({"position_ns":90000000000})");
  EXPECT_EQ(run("playhead.get")["result"]["position_ns"], 90000000000);

  // Both ends of the range are allowed in both directions. The 2 comes last because the checks
  // after the refusals expect that speed to remain.
  const char* accepted[] = {"0.125", "-0.125", "32", "-32", "2"};
  for (const char* s : accepted) {
    EXPECT_EQ(run("playhead.set_speed", std::string("{\"speed\":") + s + "}"),
              json::parse(R"({"result":true})"))
        << s;
  }
  EXPECT_EQ(run("playhead.get_speed"), json::parse(R"({"result":2.0})"));
  // Zero and anything closer to it than 0.125 are refused in either direction. The value 1e300
  // fits a double but not a float, and must be refused like 33.
  const char* refused[] = {"0", "0.1", "33", "-40", "1e300", "-1e300", "0.0"};
  for (const char* s : refused) {
    EXPECT_EQ(run("playhead.set_speed", std::string("{\"speed\":") + s + "}"),
              core_script_error("bad_params",
                       "The parameter \"speed\" must be from 0.125 to 32, or from -0.125 to -32"))
        << s;
  }
  EXPECT_EQ(app->transport.target_rate, 2.0f);

  // While audio is recorded, the speed cannot change and a seek only asks the
  // recording to stop.
  app->audio.recording_active.store(true);
  EXPECT_EQ(run("playhead.set_speed", R"({"speed":1})"),
            core_script_error("not_allowed", "The playback speed cannot change during an audio recording"));
  run("playhead.set", R"({"position_ns":7})");
  // Still the position from the start of the test: the seek to 7 was not carried out, it only
  // raised the stop request.
  EXPECT_EQ(run("playhead.get")["result"]["position_ns"], 90000000000);
  EXPECT_TRUE(app->audio.recording_stop_requested.load());
  // Both flags are put back so that the core does not shut down believing a recording is under
  // way.
  app->audio.recording_active.store(false);
  app->audio.recording_stop_requested.store(false);
}

TEST_F(Script_Commands, SelectionSetGetAndItsSteps) {
  EXPECT_EQ(run("selection.get"),
            json::parse(R"({"result":{"clips":[],"primary_clip":[0,0],"ranges":[]}})"));
  Clip_Handle a = color_clip(0, 1000000000);
  Clip_Handle b = color_clip(2000000000, 1000000000);
  // Set by hand so that a selection that marked the project modified would show below.
  app->project.saved = true;
  int64_t base = h.steps();

  // Sends b before a, so the order of the request differs from the slot order. The list comes back
  // in slot order, while the first clip sent becomes the primary one.
  EXPECT_EQ(
      run("selection.set", json{{"clips", json::array({handle_json(b), handle_json(a)})}}.dump()),
      json::parse(R"({"result":true})"));
  json sel = run("selection.get")["result"];
  EXPECT_EQ(sel["clips"], json::array({handle_json(a), handle_json(b)})) << "slot order";
  EXPECT_EQ(sel["primary_clip"], handle_json(b));
  EXPECT_EQ(h.steps(), base + 1);
  EXPECT_EQ(h.last_step(), "Select clip");
  EXPECT_TRUE(app->project.saved) << "a selection step does not mark the project modified";

  // Names b twice. The repeat is dropped, the set and the primary clip stay the same, and so no
  // step is stored.
  run("selection.set",
      json{{"clips", json::array({handle_json(b), handle_json(a), handle_json(b)})}}.dump());
  EXPECT_EQ(h.steps(), base + 1) << "the same selection again stores nothing";
  EXPECT_EQ(timeline()->clip_selection.count, 2);

  // The second handle has the slot of a with the wrong generation. A valid clip comes before it,
  // so every handle has to be checked before the selection is touched.
  EXPECT_EQ(
      run("selection.set",
          json{{"clips", json::array({handle_json(a), json::array({a & 0xffffffff, 9})})}}.dump()),
      core_script_error("not_found", "The clip does not exist"));
  EXPECT_EQ(run("selection.get")["result"], sel) << "a refused selection keeps the old one";

  run("selection.set", R"({"clips":[]})");
  EXPECT_EQ(run("selection.get"),
            json::parse(R"({"result":{"clips":[],"primary_clip":[0,0],"ranges":[]}})"));
  EXPECT_EQ(h.steps(), base + 2);
  // Clearing an empty selection changes nothing, so the count stays where the first clearing left
  // it.
  run("selection.set", R"({"clips":[]})");
  EXPECT_EQ(h.steps(), base + 2);
}

TEST_F(Script_Commands, RangesReplaceMergeAndClearTheClipSelection) {
  Clip_Handle a = color_clip(0, 1000000000);
  // A selected clip shows both that refusals leave the selection alone and that an accepted range
  // list clears it.
  run("selection.set", json{{"clips", json::array({handle_json(a)})}}.dump());
  std::string too_many = "[";
  // Builds 65 entries, one over the limit, each a bare 7. A single 7 gets the shape error below,
  // so this reply shows that the count is checked first.
  for (int i = 0; i < 65; i++) too_many += std::string(i ? "," : "") + "7";
  too_many += "]";
  EXPECT_EQ(run("ranges.set", "{\"ranges\":" + too_many + "}"),
            core_script_error("bad_params", "Tarno has space for 64 ranges"));
  const std::string shape =
      "A range must be {\"track\": handle, \"in_ns\": ..., \"out_ns\": ...}, with the end after "
      "the start";
  // The first shape looks valid, but a start before 0 is moved to 0, which leaves a range from 0
  // to 0 with no length.
  const char* bad_shapes[] = {
      R"([{"track":[1,0],"in_ns":-10,"out_ns":0}])",
      R"([{"track":[1,0],"in_ns":5,"out_ns":5}])",
      R"([{"track":[1,0],"in_ns":0}])",
      R"([{"track":[1],"in_ns":0,"out_ns":5}])",
      R"([{"track":[1,0],"in_ns":0.5,"out_ns":5}])",
      R"([7])",
  };
  for (const char* r : bad_shapes) {
    EXPECT_EQ(run("ranges.set", std::string("{\"ranges\":") + r + "}"),
              core_script_error("bad_params", shape))
        << r;
  }
  // The first range is good and the second names a missing track; the good one must not be applied
  // alone.
  EXPECT_EQ(run("ranges.set", R"({"ranges":[{"track":[1,0],"in_ns":0,"out_ns":5},
                                            {"track":[9,0],"in_ns":0,"out_ns":5}]})"),
            core_script_error("not_found", "The track does not exist"));
  EXPECT_EQ(timeline()->clip_selection.count, 1) << "refusals change nothing";

  int64_t base = h.steps();
  // On track 1 the start of -10 becomes 0, and the range 0 to 5 touches 5 to 8, so they merge into
  // 0 to 8 although another range stands between them in the request. The ranges on track 2 have a
  // gap from 20 to 30 and stay apart.
  run("ranges.set", R"({"ranges":[{"track":[1,0],"in_ns":-10,"out_ns":5},
                                  {"track":[2,0],"in_ns":10,"out_ns":20},
                                  {"track":[1,0],"in_ns":5,"out_ns":8},
                                  {"track":[2,0],"in_ns":30,"out_ns":40}]})");
  EXPECT_EQ(run("selection.get"), json::parse(R"({"result":{"clips":[],"primary_clip":[0,0],
      "ranges":[{"track":[1,0],"in_ns":0,"out_ns":8},{"track":[2,0],"in_ns":10,"out_ns":20},
                {"track":[2,0],"in_ns":30,"out_ns":40}]}})"));
  EXPECT_EQ(h.steps(), base + 1);
  EXPECT_EQ(h.last_step(), "Range select column");
  run("ranges.set", R"({"ranges":[]})");
  EXPECT_EQ(run("selection.get")["result"]["ranges"], json::array());
  EXPECT_EQ(h.steps(), base + 2) << "an empty list stores its step too";
}

TEST_F(Script_Commands, BatchFoldsEveryEditIntoOneScriptStep) {
  int64_t base = h.steps();
  // Each command sees the work of those before it: the delete at index 0 removes the marker added
  // by the first command.
  json r = run("batch", R"({"commands":[
      {"method":"marker.add","params":{"at_ns":1}},
      {"method":"track.add","params":{"kind":"audio"}},
      {"method":"marker.delete","params":{"index":0}},
      {"method":"project.set","params":{"frame_rate":24}}]})");
  ASSERT_EQ(r["result"].size(), 4u) << r.dump();
  for (const json& e : r["result"]) EXPECT_TRUE(e.contains("result")) << e.dump();
  EXPECT_EQ(h.steps(), base + 1);
  EXPECT_EQ(h.last_step(), "Script");
  EXPECT_FALSE(app->project.saved);

  // A refused first command makes no step at all.
  r = run("batch", R"({"commands":[{"method":"marker.delete","params":{"index":3}},
                                   {"method":"marker.add","params":{"at_ns":1}}]})");
  // The batch stops at the first refusal. One reply for two commands means that the marker.add
  // after it never ran.
  EXPECT_EQ(r["result"].size(), 1u);
  EXPECT_EQ(h.steps(), base + 1);
  // Edits after a batch store their own steps again.
  run("marker.add", R"({"at_ns":2})");
  EXPECT_EQ(h.steps(), base + 2);
  EXPECT_EQ(h.last_step(), "Add marker");
}

TEST_F(Script_Commands, ActionsAndKeymap) {
  json actions = run("actions.list")["result"];
  ASSERT_FALSE(actions.empty());
  bool has_undo = false;
  // Names ending in "_hold" belong to keys that are held down and cannot be run, and "none" is no
  // action. Both are left out here, just as action.run refuses them.
  for (const json& a : actions) {
    EXPECT_NE(a["name"], "none");
    EXPECT_EQ(a["name"].get<std::string>().find("_hold"), std::string::npos) << a.dump();
    has_undo =
        has_undo ||
        a == json::parse(R"({"name":"undo","title":"Undo","subject":"none","choice":"none"})");
  }
  EXPECT_TRUE(has_undo);

  json keymap = run("keymap.list")["result"];
  bool knife = false, save_as = false;
  for (const json& e : keymap) {
    // The keymap does list the held actions and marks them as modal, so a script can find the key
    // even though it cannot run the action.
    if (e["name"] == "timeline_knife_hold") {
      knife = true;
      EXPECT_EQ(e["modal"], true);
    }
    if (e["name"] == "save_as") {
      save_as = true;
      // Modifiers use the platform-neutral name "ctrl_or_cmd", so this check holds on macOS as
      // well as elsewhere.
      EXPECT_EQ(e["keys"], json::parse(R"([{"modifiers":["ctrl_or_cmd","shift"],"key":"S"}])"));
      EXPECT_EQ(e["menu"], json::array({"File"}));
    }
  }
  EXPECT_TRUE(knife);
  EXPECT_TRUE(save_as);

  EXPECT_EQ(run("action.run", R"({"name":"undo"})"), json::parse(R"({"result":true})"));
  EXPECT_TRUE(app->action_queue.empty()) << "the queue runs before the reply";
}

TEST_F(Script_Commands, ActionRunChecksNameChoiceSubjectAndAvailabilityInThatOrder) {
  // Nothing is selected in this test. The first three cases would fail the subject check as well,
  // so their message shows that the choice is checked earlier. Choices match by exact case:
  // "Linear" is refused while "ease_in" passes on to the subject check.
  const struct {
    std::string params;
    const char* code;
    const char* message;
  } cases[] = {
      {R"({"name":"add_transition"})", "bad_params",
       "The action \"add_transition\" needs the parameter \"choice\" with a transition_kind"},
      {R"({"name":"add_transition","choice":"dissolve"})", "bad_params",
       "The action \"add_transition\" needs the parameter \"choice\" with a transition_kind"},
      {R"({"name":"keyframe_set_preset","choice":"Linear"})", "bad_params",
       "The action \"keyframe_set_preset\" needs the parameter \"choice\" with a "
       "keyframe_preset"},
      {R"({"name":"add_transition","choice":"fade_in"})", "not_allowed",
       "The action \"add_transition\" needs a selected clip"},
      {R"({"name":"copy_effects","path":"/tmp/x"})", "not_allowed",
       "The action \"copy_effects\" needs a selected clip"},
      {R"({"name":"keyframe_set_preset","choice":"ease_in"})", "not_allowed",
       "The action \"keyframe_set_preset\" needs a selected keyframe"},
      {R"({"name":"ripple_delete"})", "not_allowed",
       "The action \"ripple_delete\" is not available now"},
  };
  int64_t base = h.steps();
  for (const auto& c : cases) {
    EXPECT_EQ(run("action.run", c.params), core_script_error(c.code, c.message)) << c.params;
  }
  EXPECT_EQ(h.steps(), base);
  // A refused action must not stay queued, or it would run later with some other command.
  EXPECT_TRUE(app->action_queue.empty());
}

TEST_F(Script_Commands, ActionRunUndoAndRedoWalkTheSteps) {
  run("marker.add", R"({"at_ns":1})");
  // Three kinds of edit in one batch, so that the undo and redo below have to restore markers,
  // tracks and project settings together.
  run("batch", R"({"commands":[{"method":"marker.add","params":{"at_ns":2}},
                               {"method":"track.add","params":{"kind":"video"}},
                               {"method":"project.set","params":{"video_width":640}}]})");
  EXPECT_EQ(run("action.run", R"({"name":"undo"})"), json::parse(R"({"result":true})"));
  EXPECT_EQ(run("markers.list")["result"].size(), 1u) << "one undo takes back the whole batch";
  EXPECT_EQ(run("tracks.list")["result"].size(), 2u);
  // The default width is not written here; it only has to differ from the 640 set by the batch.
  EXPECT_NE(run("project.get")["result"]["video_width"], 640);
  run("action.run", R"({"name":"undo"})");
  EXPECT_EQ(run("markers.list")["result"].size(), 0u);
  // Two redos bring back the single marker and then the batch, which ends in the state before the
  // first undo.
  run("action.run", R"({"name":"redo"})");
  run("action.run", R"({"name":"redo"})");
  EXPECT_EQ(run("markers.list")["result"].size(), 2u);
  EXPECT_EQ(run("tracks.list")["result"].size(), 3u);
  EXPECT_EQ(run("project.get")["result"]["video_width"], 640);
}

TEST(Script_Menu_Walk, FirstItemInMenuOrderWins) {
  // Used twice, under File > Recent and directly under Edit, so action 4 has two places and the
  // walk has to keep the first.
  const Script_Menu_Item recent[] = {{Script_Menu_Kind::action, "", 4, {}}};
  const Script_Menu_Item hidden[] = {{Script_Menu_Kind::action, "", 9, {}}};
  const Script_Menu_Item file[] = {
      {Script_Menu_Kind::other, "Project", 0, {}},
      {Script_Menu_Kind::action, "", 5, {}},
      {Script_Menu_Kind::submenu, "Recent", 0, recent},
      {Script_Menu_Kind::submenu, "", 0, hidden},
  };
  const Script_Menu_Item bar[] = {
      {Script_Menu_Kind::action, "", 7, {}},
      {Script_Menu_Kind::submenu, "File", 0, file},
      {Script_Menu_Kind::submenu, "Edit", 0, recent},
  };
  // Both lists are indexed by action number, so their size must be above the highest number used,
  // which is 9.
  std::vector<std::vector<std::string>> paths(16);
  std::vector<bool> found(16);
  std::vector<std::string> path;
  script_menu_walk(bar, &path, &paths, &found);
  EXPECT_TRUE(found[7]);
  // An action directly on the bar has an empty path, the same as one that was not found. Only the
  // found flag tells them apart.
  EXPECT_TRUE(paths[7].empty());
  // The item of the kind "other" before this action adds nothing to the path, even though it has a
  // title.
  EXPECT_EQ(paths[5], (std::vector<std::string>{"File"}));
  EXPECT_EQ(paths[4], (std::vector<std::string>{"File", "Recent"}));
  EXPECT_FALSE(found[9]) << "a submenu without a title is skipped with its items";
  // The path is working storage for the walk: each submenu title added on the way down has to be
  // removed on the way back.
  EXPECT_TRUE(path.empty());
}

}  // namespace
