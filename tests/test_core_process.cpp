// The real editor under -no_graphics: start, frames driven by script
// commands, and a quit asked for by a script, clean under the sanitizers
// (a leak or a sanitizer report makes the exit status non-zero).

#include <fstream>

#include <gtest/gtest.h>

#include "tests/process_helpers.h"
#include "tests/script_client.h"

namespace {

TEST(CoreProcess, StartHundredScriptFramesAndQuitRunClean) {
  Editor_Sandbox box;
  std::string config = box.root + "/config/tarno";
  ASSERT_EQ(std::system(("mkdir -p '" + config + "'").c_str()), 0);
  // The setting must be on disk before the launch: the wait below needs the script server running,
  // and this file is what asks for it.
  std::ofstream(config + "/tarno.json") << "{\"script_server_enabled\": true}";
  pid_t pid = box.start({"-no_graphics"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
  ASSERT_GT(pid, 0);
  // Declared right after the pid is known, because a failed ASSERT returns from the test at once
  // and only destructors still run on that way out.
  Child_Guard guard{pid};

  int port = 0;
  std::string token;
  // The editor picks up its start in its own time, so the token file is polled. The lambda fills
  // port and token by reference, and both are used only once the wait has succeeded.
  ASSERT_TRUE(wait_until([&] {
    return test_script_read_token_file(config + "/script_server.json", &port, &token);
  })) << read_file(box.log_path());
  Test_Script_Client client;
  ASSERT_TRUE(test_script_connect(&client, port));
  ASSERT_TRUE(test_script_handshake(&client, token));
  // Every request is answered inside a frame.
  for (int i = 0; i < 100; i++) {
    // An empty optional means no reply came at all, while a reply without "result" is a refusal.
    // The two are asserted apart so that a failure shows which one happened, and at which round.
    std::optional<nlohmann::json> reply = test_script_call(&client, "ping");
    ASSERT_TRUE(reply.has_value()) << i;
    ASSERT_TRUE(reply->contains("result")) << reply->dump();
  }
  std::optional<nlohmann::json> quit = test_script_call(&client, "app.quit");
  ASSERT_TRUE(quit.has_value());
  test_script_close(&client);
  EXPECT_EQ(wait_exit(pid), 0);

  // Read only after the exit, since the "clean exit" line and any leak report are written at the
  // very end.
  std::string log = read_file(box.log_path());
  EXPECT_NE(log.find("Initializing tarno."), std::string::npos);
  EXPECT_NE(log.find("Build: 0.5.2 ("), std::string::npos);
  EXPECT_NE(log.find("] clean exit\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  // UndefinedBehaviorSanitizer words its findings as "runtime error", and such a line need not
  // contain "Sanitizer", so both texts are searched for.
  EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  EXPECT_FALSE(file_exists(config + "/script_server.json")) << "the server removes its token file";
}

// The editor under -no_graphics with the script server on and one
// authenticated client.
struct Scripted_Editor {
  Editor_Sandbox box;
  // Built from box.root, so box has to stay declared above it: members are initialized in the
  // order of their declaration.
  std::string config = box.root + "/config/tarno";
  pid_t pid = -1;
  Test_Script_Client client;

  // Stops at the first step that fails and returns false, leaving the caller to print the log. The
  // ASSERT macros can't be used here, as they need a function returning void.
  bool start() {
    if (std::system(("mkdir -p '" + config + "'").c_str()) != 0) return false;
    std::ofstream(config + "/tarno.json") << "{\"script_server_enabled\": true}";
    pid = box.start({"-no_graphics"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
    if (pid <= 0) return false;
    int port = 0;
    std::string token;
    if (!wait_until([&] {
          return test_script_read_token_file(config + "/script_server.json", &port, &token);
        })) {
      return false;
    }
    return test_script_connect(&client, port) && test_script_handshake(&client, token);
  }

  // params is JSON text, not a json value. A missing reply turns into the string "no reply", which
  // equals none of the expected objects, so a comparison fails with a readable text.
  nlohmann::json call(const std::string& method, const std::string& params = "") {
    std::optional<nlohmann::json> reply = test_script_call(&client, method, params);
    return reply ? *reply : nlohmann::json("no reply");
  }

  // The connection stays open until the quit request has been made, and closes before the wait for
  // the process. Returns the exit status.
  int quit() {
    call("app.quit");
    test_script_close(&client);
    return wait_exit(pid);
  }
};

// Builds the entire reply, {"error":{"code":...,"message":...}}, so a comparison covers the exact
// message and would also fail on an extra key.
nlohmann::json error_reply(const std::string& code, const std::string& message) {
  return {{"error", {{"code", code}, {"message", message}}}};
}

TEST(CoreProcess, ScriptCommandsEditSaveAndReopenAProject) {
  Scripted_Editor ed;
  ASSERT_TRUE(ed.start()) << read_file(ed.box.log_path());
  Child_Guard guard{ed.pid};
  using nlohmann::json;
  const json ok = json::parse(R"({"result":true})");

  EXPECT_EQ(ed.call("project.new"), ok);
  EXPECT_EQ(ed.call("marker.add", R"({"at_ns":2000000000,"text":"two"})"),
            json::parse(R"({"result":{"index":0,"ns":2000000000,"text":"two"}})"));
  // Markers are ordered by time: the one at 1 s takes index 0 and moves "two", at 2 s, to index 1.
  // Were this an error reply, indexing it would give null and the comparison would fail.
  EXPECT_EQ(ed.call("marker.add", R"({"at_ns":1000000000})")["result"]["index"], 0);
  EXPECT_EQ(ed.call("marker.add", R"({"at_ns":1000000000})"),
            error_reply("not_allowed", "A marker is already at this time"));
  EXPECT_EQ(ed.call("marker.delete", R"({"index":5})"),
            error_reply("not_found", "No marker has this index"));
  EXPECT_EQ(ed.call("marker.add", R"({"at_ns":"soon"})"),
            error_reply("bad_params", "The parameter \"at_ns\" must be of the type integer"));

  json track = ed.call("track.add", R"({"kind":"video"})")["result"];
  EXPECT_EQ(track["kind"], "video");
  json locked = ed.call(
      "track.set", json{{"track", track["handle"]}, {"locked", true}, {"name", "Titles"}}.dump());
  EXPECT_EQ(locked["result"]["locked"], true);
  // The track was locked just above, which is enough for the refusal.
  EXPECT_EQ(ed.call("track.delete", json{{"track", track["handle"]}}.dump()),
            error_reply("not_allowed", "The track is locked, or it is the last track of its kind"));
  json spare = ed.call("track.add", R"({"kind":"audio"})")["result"];
  EXPECT_EQ(ed.call("track.delete", json{{"track", spare["handle"]}}.dump()), ok);
  // The handle of a deleted track must be refused, not resolve to another track.
  EXPECT_EQ(ed.call("track.set", json{{"track", spare["handle"]}}.dump()),
            error_reply("not_found", "The track does not exist"));
  // Two tracks were added and one deleted, so the new project began with two.
  EXPECT_EQ(ed.call("tracks.list")["result"].size(), 3u);

  EXPECT_EQ(ed.call("playhead.set", R"({"position_ns":1500000000})"), ok);
  EXPECT_EQ(ed.call("playhead.get"),
            json::parse(R"({"result":{"position_ns":1500000000,"playing":false}})"));
  EXPECT_EQ(ed.call("playhead.set_speed", R"({"speed":0.5})"), ok);
  EXPECT_EQ(ed.call("playhead.get_speed"), json::parse(R"({"result":0.5})"));
  // The frame drops selected ranges on locked tracks: the ranges go on the
  // track while it is open.
  ed.call("track.set", json{{"track", track["handle"]}, {"locked", false}}.dump());
  EXPECT_EQ(
      ed.call("ranges.set", json{{"ranges",
                                  {{{"track", track["handle"]}, {"in_ns", 0}, {"out_ns", 10}},
                                   {{"track", track["handle"]}, {"in_ns", 10}, {"out_ns", 20}}}}}
                                .dump()),
      ok);
  // The ranges 0 to 10 and 10 to 20 touch, so they come back merged as 0 to 20. This has to be
  // read before the track is locked again.
  EXPECT_EQ(ed.call("selection.get")["result"]["ranges"],
            json::array({{{"track", track["handle"]}, {"in_ns", 0}, {"out_ns", 20}}}));
  ed.call("track.set", json{{"track", track["handle"]}, {"locked", true}}.dump());
  EXPECT_EQ(ed.call("selection.set", R"({"clips":[[1,0]]})"),
            error_reply("not_found", "The clip does not exist"));

  std::string path = ed.box.root + "/edit.tarno";
  EXPECT_EQ(ed.call("project.save"),
            error_reply("not_allowed", "The project has no path. Give the parameter \"path\""));
  // The reply carries the width the project accepted, 1280, not the 1279 that was sent.
  EXPECT_EQ(
      ed.call(
          "project.set",
          R"({"video_width":1279,"video_height":720,"frame_rate":25})")["result"]["video_width"],
      1280);
  EXPECT_EQ(ed.call("project.save", json{{"path", path}}.dump()), ok);
  json saved = ed.call("project.get")["result"];
  EXPECT_EQ(saved["path"], path);
  EXPECT_EQ(saved["saved"], true);
  // Kept as the reference for two later checks: the reopened project and the undone batch must
  // both match these lists.
  json markers = ed.call("markers.list");
  json tracks = ed.call("tracks.list");

  // Empties the editor first, so that the markers found after the reopen can only come from the
  // file.
  EXPECT_EQ(ed.call("project.new"), ok);
  EXPECT_EQ(ed.call("markers.list"), json::parse(R"({"result":[]})"));
  EXPECT_EQ(ed.call("project.open", json{{"path", path + ".missing"}}.dump()),
            error_reply("not_found", "No project file is at this path"));
  EXPECT_EQ(ed.call("project.open", json{{"path", path}}.dump()), ok);
  // The load ran at the start of the frame that serves this request.
  EXPECT_EQ(ed.call("project.get")["result"], saved);
  EXPECT_EQ(ed.call("markers.list"), markers);
  EXPECT_EQ(ed.call("tracks.list"), tracks);

  // A batch is one undo step; the editor's own undo takes it back whole.
  json batch = ed.call("batch", R"({"commands":[
      {"method":"marker.add","params":{"at_ns":7}},
      {"method":"track.add","params":{"kind":"audio"}},
      {"method":"marker.delete","params":{"index":1}}]})");
  ASSERT_EQ(batch["result"].size(), 3u) << batch.dump();
  EXPECT_NE(ed.call("markers.list"), markers);
  // A single undo has to restore the markers and the tracks together; one step per command would
  // leave part of the batch in place.
  EXPECT_EQ(ed.call("action.run", R"({"name":"undo"})"), ok);
  EXPECT_EQ(ed.call("markers.list"), markers);
  EXPECT_EQ(ed.call("tracks.list"), tracks);
  EXPECT_EQ(ed.call("action.run", R"({"name":"add_transition"})"),
            error_reply("bad_params",
                        "The action \"add_transition\" needs the parameter \"choice\" with a "
                        "transition_kind"));

  EXPECT_EQ(ed.quit(), 0);
  std::string log = read_file(ed.box.log_path());
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
  EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

}  // namespace
