// Effect and keyframe commands end to end: the real editor under
// -no_graphics, driven over the script server on loopback, with a colour
// clip, a text clip and a video file made by ffmpeg at test time.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "src/dynamic/project/file.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/project_fixture.h"
#include "tests/scripted_editor.h"

namespace {

using nlohmann::json;

// A colour clip of 4 s at 0 on the first video track, a text clip at 20 s on
// a second one.
bool write_project(const std::string& path) {
  // Each step that can fail returns false, which SetUp turns into a fatal failure before the
  // editor starts. Saving also destroys the state, so neither `state` nor `doc` may be used after
  // the last line.
  Project_State* state = project_state_create();
  if (!state) return false;
  project_clear_with_test_defaults(state);
  Timeline_Document* doc = state->timeline;
  Clip* c = media_init_color_clip(doc, doc->video_tracks[0], 0);
  if (!c) return false;
  // Sets the length outright instead of relying on the one the clip was created with. It ends at 4
  // s, well before the text clip at 20 s and the video that SetUp adds at 40 s.
  c->track_end_ts = c->track_begin_ts + 4 * SEC;
  Track_Handle v2 = track_create(doc, true);
  if (!media_init_text_clip(doc, v2, 20 * SEC, 0, 0)) return false;
  return project_state_save_and_destroy(state, path);
}

// Builds the whole error object of a reply. Tests compare it as a unit, so a changed code or a
// reworded message both fail.
json err(const char* code, const std::string& message) { return {{"code", code}, {"message", message}}; }

// A well-formed handle that no clip or effect here has: commands accept its shape and then answer
// not_found, instead of refusing the parameter.
const json MISSING = json::array({1, 999});

// googletest makes a new fixture object for each test, so each starts its own editor on a newly
// written project and no edits carry over. The four members hold clip handles, not clips; SetUp
// fills them in and the helpers read them.
struct Effects : ::testing::Test, Scripted_Editor {
  json color, text, video, audio;

  void SetUp() override {
    std::string project = box.root + "/effects.tarno";
    ASSERT_TRUE(write_project(project));
    // The source lasts 4 s and has both a picture and a sound stream. The reversed keyframe test
    // relies on that length, and clip.add needs both streams to return two clips.
    std::string command = "cd '" + box.root +
                          "' && ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                          "testsrc=size=64x48:rate=30:duration=4 -f lavfi -i sine=frequency=440:duration=4 "
                          "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest av.mp4";
    ASSERT_EQ(std::system(command.c_str()), 0);
    start({project});
    // The project may not be open yet when the first calls arrive. `call` gives the whole reply,
    // and a reply without a result reads as null with size 0, so the wait simply goes on.
    ASSERT_TRUE(wait_until([&] { return call("clips.list")["result"].size() == 2; })) << read_file(box.log_path());
    // The conditional picks which member to assign. The project holds just these two clips, so
    // whatever is not a colour clip is the text clip.
    for (const json& c : ok("clips.list")) (c["type"] == "color" ? color : text) = c["handle"];
    json media = ok("media.import", {{"path", box.root + "/av.mp4"}});
    // The import goes on after media.import has replied, so the clip is added only once the file's
    // load state is "done".
    ASSERT_TRUE(wait_until([&] { return ok("media.get", {{"media", media["hash"]}})["load_state"] == "done"; }));
    json clips = ok("clip.add", {{"media", media["hash"]}, {"at_ns", 40 * SEC}});
    ASSERT_EQ(clips.size(), 2u);
    // The reply lists the video clip first and the audio clip second; swapping them would send
    // picture effects to the sound clip.
    video = clips[0]["handle"];
    audio = clips[1]["handle"];
    // Later steps edit and select the video clip alone, and the selection check expects exactly
    // that one handle, so the pair must not stay linked.
    ok("clips.unlink", {{"clips", json::array({video, audio})}});
  }
  // Also runs when a failed ASSERT has left the test before its own quit_cleanly.
  void TearDown() override { stop(); }

  // The clips and every clip's effects: what an undo restores. One batch
  // of reads, so it costs one frame.
  json state() {
    // clips.list has to stay the first command, because its reply is picked out below by index 0.
    json commands = json::array({{{"method", "clips.list"}, {"params", json::object()}}});
    for (const json& c : {color, text, video, audio}) {
      commands.push_back({{"method", "effects.list"}, {"params", {{"clip", c}}}});
    }
    json replies = call("batch", {{"commands", commands}})["result"];
    std::vector<json> clips;
    for (const json& c : replies[0]["result"]) clips.push_back(c);
    // Sorted by handle so that a mere change in listing order does not count as a difference.
    // Entry 0 becomes a bare array while the others stay whole replies, which is fine as long as
    // results are compared only with other results of this method.
    std::sort(clips.begin(), clips.end(), [](const json& a, const json& b) { return a["handle"] < b["handle"]; });
    replies[0] = clips;
    return replies;
  }
  void undo() { ok("action.run", {{"name", "undo"}}); }
  // Runs an edit, checks that one undo returns exactly to the state before,
  // and runs it again so that the test goes on from the edited state.
  json edit_undone_redone(const std::string& method, const json& params) {
    // The edit must store exactly one undo step. With none, the undo would take back an earlier
    // step; with two, half of the edit would remain. Either way the state differs from `before`.
    // The parameters must also be valid twice, since the same call is sent again after the undo.
    json before = state();
    json first = ok(method, params);
    undo();
    EXPECT_EQ(state(), before) << method << " " << params.dump();
    json again = ok(method, params);
    // a new effect may take a new generation of its slot
    if (method == "effect.add") first["handle"] = again["handle"];
    // Beyond the handle of an added effect, the repeated edit must give the same reply as the
    // first, so an undo that leaves something behind can show up here too.
    EXPECT_EQ(again, first) << method;
    return again;
  }
  // Every case is refused as written; none stores an undo step, which the
  // undo of a marker added first shows.
  void refusals(const std::vector<std::tuple<std::string, json, json>>& cases) {
    // Clips and effects are all that state() holds, so the marker added next does not disturb the
    // comparison after the cases.
    json before = state();
    ok("marker.add", {{"at_ns", 0}});
    for (const auto& [method, params, reply] : cases) {
      EXPECT_EQ(error(method, params), reply) << method << " " << params.dump();
    }
    EXPECT_EQ(state(), before);
    // If no case stored a step, the marker is the newest step and this removes it. A stored step
    // would be undone instead and the marker would remain. The project must have no markers when
    // this method is called, as the check expects an empty list.
    undo();
    EXPECT_EQ(ok("markers.list"), json::array()) << "a refusal stored an undo step";
  }
  // Works only while the clip has exactly one effect of the type: with two, effect.get asks for a
  // handle and refuses.
  json effect(const json& clip, const std::string& type) { return ok("effect.get", {{"clip", clip}, {"type", type}}); }
  json field(const json& fx, const std::string& name) {
    for (const json& f : fx["fields"]) {
      if (f["name"] == name) return f;
    }
    // Records the failure and returns null, so the caller's own comparison fails too but the test
    // carries on.
    ADD_FAILURE() << name;
    return json();
  }
  // Keyframe commands take positions on the timeline, not offsets into the clip, so tests add
  // their offsets to this value.
  int64_t start_of(const json& clip) { return ok("clip.get", {{"clip", clip}})["timeline_start_ns"]; }
};

bool has(const json& list, const std::string& value) { return std::find(list.begin(), list.end(), value) != list.end(); }

TEST_F(Effects, EveryFieldAndOptionOfEveryTypeIsSetAndRead) {
  json types = ok("effect_types.list");
  // The count and the indices below pin the order of the list as well as its names. Adding or
  // moving a type means updating them together.
  ASSERT_EQ(types.size(), 27u);
  EXPECT_EQ(types[0]["type"], "transform");
  EXPECT_EQ(types[0]["name"], "Transform");
  EXPECT_EQ(types[26]["type"], "intrinsic_text");
  EXPECT_EQ(types[11]["name"], "Black & White");
  json transform_options = json::array();
  for (const json& o : types[0]["options"]) transform_options.push_back(o["name"]);
  EXPECT_EQ(transform_options, json::parse(R"(["base_scale","scale_linked","pos_linked","anchor_linked"])"));
  EXPECT_EQ(types[0]["options"][0]["choices"], json::parse(R"(["manual","fit","fill","stretch"])"));
  for (const json& t : types) {
    // The list describes types, not effects on a clip, so the handle is zero and no field has
    // keyframes.
    EXPECT_EQ(t["handle"], json::array({0, 0}));
    for (const json& f : t["fields"]) EXPECT_EQ(f["keyframes"], json::array());
  }

  // Every type on a clip that accepts it: each field and option set, read
  // back, and undone exactly.
  std::map<std::string, json> clip_of = {{"color", color}, {"text", text}, {"video", video}, {"audio", audio}};
  for (const json& t : types) {
    std::string type = t["type"];
    json clip;
    // Takes the first accepted kind in this order. A type that accepts both colour and video clips
    // is tested on the colour clip, and only a type that accepts nothing else lands on the audio
    // clip.
    for (const char* kind : {"color", "text", "video", "audio"}) {
      if (clip.is_null() && has(t["clip_types"], kind)) clip = clip_of[kind];
    }
    ASSERT_FALSE(clip.is_null()) << type;
    json listed = ok("effects.list", {{"clip", clip}});
    // Some effects come with the clip and are edited in place; only the missing ones are added,
    // which also tests the undo of effect.add.
    bool present = std::any_of(listed.begin(), listed.end(), [&](const json& e) { return e["type"] == type; });
    json fx = present ? effect(clip, type) : edit_undone_redone("effect.add", {{"clip", clip}, {"type", type}});
    EXPECT_EQ(fx["type"], type);
    EXPECT_EQ(fx["fields"].size(), t["fields"].size()) << type;
    // The undo is checked on the first field and option of each type.
    bool first = true;
    // The full check reads the state twice and sends the edit twice. Only the first edit after
    // `first` is set pays for that; the rest are sent once.
    auto edit = [&](const std::string& method, const json& params) {
      json r = first ? edit_undone_redone(method, params) : ok(method, params);
      first = false;
      return r;
    };
    for (const json& f : t["fields"]) {
      json value = json::array();
      // Sends as many ones as the field has components, so "pos" gets [1, 1]. JSON numbers compare
      // by value, so the integer 1 matches a 1.0 read back.
      for (size_t i = 0; i < f["value"].size(); i++) value.push_back(1);
      json set = edit("effect.set", {{"clip", clip}, {"effect", fx["handle"]}, {"field", f["name"]}, {"value", value}});
      json expected = value;
      // the lower limits of the two fields that hold it
      if (type == "transform" && f["name"] == "zoom") expected = {100.0};
      // Like the zoom above, a 1 below the minimum is not refused but raised: zoom becomes 100 and
      // text size 4. The braces make a list of one number, the form in which a value is read back.
      if (type == "intrinsic_text" && f["name"] == "size") expected = {4.0};
      EXPECT_EQ(field(set, f["name"])["value"], expected) << type << "." << f["name"].get<std::string>();
    }
    first = true;
    for (const json& o : t["options"]) {
      // Picks a value by the option's kind: a boolean is flipped, a named choice takes the last
      // one listed ("stretch" for base_scale), and a number becomes 2.
      json value = o["value"].is_boolean() ? json(!o["value"].get<bool>())
                   : o["value"].is_string() ? o["choices"].back()
                                            : json(2);
      json set = edit("effect.set_option", {{"clip", clip}, {"effect", fx["handle"]}, {"option", o["name"]}, {"value", value}});
      // Stays null if the reply lacks the option, which then fails the comparison.
      json read;
      for (const json& x : set["options"]) {
        if (x["name"] == o["name"]) read = x["value"];
      }
      EXPECT_EQ(read, value) << type << "." << o["name"].get<std::string>();
    }
  }

  // Removing, and the limit of 32 effects.
  json exposures = ok("effects.list", {{"clip", color}});
  // The loop above has already left an exposure on this clip, so the type alone would be ambiguous
  // and the removal has to go by handle.
  json added = ok("effect.add", {{"clip", color}, {"type", "exposure"}});
  EXPECT_EQ(edit_undone_redone("effect.remove", {{"clip", color}, {"effect", added["handle"]}}), true);
  size_t count = ok("effects.list", {{"clip", color}}).size();
  // Starts from the number already on the clip, so the filling adapts to how many types the loop
  // put there. It stops at exactly 32, and the next add must fail without changing anything.
  for (; count < 32; count++) ok("effect.add", {{"clip", color}, {"type", "sepia"}});
  json before = state();
  EXPECT_EQ(error("effect.add", {{"clip", color}, {"type", "sepia"}}),
            err("failed", "The project has no space for one more effect"));
  EXPECT_EQ(state(), before);
  quit_cleanly(false);
}

TEST_F(Effects, RefusalsOfTheEffectCommands) {
  // These effects set up the refusals: two exposures make the type ambiguous, the one on the text
  // clip gives a real handle that belongs to another clip, and the crop on the video is there for
  // a second crop to be refused.
  json e1 = ok("effect.add", {{"clip", color}, {"type", "exposure"}});
  json e2 = ok("effect.add", {{"clip", color}, {"type", "exposure"}});
  json other = ok("effect.add", {{"clip", text}, {"type", "exposure"}});
  json transform = effect(color, "transform");
  ok("effect.add", {{"clip", video}, {"type", "crop"}});

  // A clip on a locked track can still be read.
  json tracks = ok("tracks.list");
  // The second track is the one write_project made for the text clip. Locking it leaves the colour
  // and video clips editable.
  json v2 = tracks[1]["handle"];
  ok("track.set", {{"track", v2}, {"locked", true}});
  // The added exposure and the two effects the text clip came with.
  EXPECT_EQ(ok("effects.list", {{"clip", text}}).size(), 3u);
  EXPECT_EQ(ok("effect.get", {{"clip", text}, {"type", "exposure"}})["handle"], other["handle"]);
  // Both type and a matching handle name the effect.
  EXPECT_EQ(ok("effect.get", {{"clip", color}, {"type", "exposure"}, {"effect", e2["handle"]}})["handle"], e2["handle"]);

  const std::string two = "The clip has multiple effects of the type \"exposure\". Supply an effect handle from effects.list";
  const std::string no_option = "The value does not fit the option \"base_scale\". effects.list returns its value and its choices";
  // Some cases also fix the order of the checks. Adding the unknown type "nope" to the locked text
  // clip reports the lock, not the name, and so does removing its intrinsic_text. "Hue" and "Fit"
  // show that names are case-sensitive, and 1e39 is a valid JSON number but exceeds a 32-bit
  // float, whose largest value is about 3.4e38.
  refusals({
      {"effects.list", {{"clip", MISSING}}, err("not_found", "The clip does not exist")},
      {"effect.get", {{"clip", MISSING}, {"type", "exposure"}}, err("not_found", "The clip does not exist")},
      {"effect.get", {{"clip", color}, {"effect", other["handle"]}}, err("not_found", "The clip has no effect with this handle")},
      {"effect.get", {{"clip", color}, {"effect", MISSING}}, err("not_found", "The clip has no effect with this handle")},
      {"effect.get", {{"clip", color}, {"effect", e1["handle"]}, {"type", "hue"}},
       err("bad_params", "The effect handle does not match the supplied type")},
      {"effect.get", {{"clip", color}, {"type", "exposure"}}, err("bad_params", two)},
      {"effect.get", {{"clip", color}, {"type", "hue"}}, err("not_found", "The clip has no effect of the type \"hue\"")},
      {"effect.get", {{"clip", color}}, err("bad_params", "Supply either an effect handle or an effect type")},
      {"effect.get", {{"clip", color}, {"type", "transform"}, {"field", "nope"}},
       err("not_found", "The effect \"transform\" has no field with the name \"nope\"")},
      {"effect.add", {{"clip", MISSING}, {"type", "hue"}}, err("not_found", "The clip does not exist")},
      {"effect.add", {{"clip", text}, {"type", "nope"}}, err("not_allowed", "The track of the clip is locked")},
      {"effect.add", {{"clip", color}, {"type", "Hue"}},
       err("not_found", "No effect type has the name \"Hue\". effect_types.list returns the names")},
      {"effect.add", {{"clip", audio}, {"type", "hue"}}, err("not_allowed", "A clip of the type audio cannot have this effect")},
      {"effect.add", {{"clip", video}, {"type", "crop"}}, err("not_allowed", "The clip already has this singular effect")},
      {"effect.remove", {{"clip", MISSING}, {"type", "hue"}}, err("not_found", "The clip does not exist")},
      {"effect.remove", {{"clip", color}, {"type", "hue"}}, err("not_found", "The clip has no effect of the type \"hue\"")},
      {"effect.remove", {{"clip", text}, {"type", "intrinsic_text"}}, err("not_allowed", "The track of the clip is locked")},
      {"effect.remove", {{"clip", color}, {"effect", transform["handle"]}},
       err("not_allowed", "This effect is a fixed part of the clip")},
      {"effect.set", {{"clip", color}, {"type", "exposure"}, {"field", "exposure"}, {"value", {1}}}, err("bad_params", two)},
      {"effect.set", {{"clip", color}, {"type", "transform"}, {"field", "nope"}, {"value", {1}}},
       err("not_found", "The effect \"transform\" has no field with the name \"nope\"")},
      {"effect.set", {{"clip", text}, {"type", "exposure"}, {"field", "exposure"}, {"value", {1}}},
       err("not_allowed", "The track of the clip is locked")},
      {"effect.set", {{"clip", color}, {"type", "transform"}, {"field", "pos"}, {"value", {1}}},
       err("bad_params", "The parameter \"value\" must be a list of 2 numbers")},
      {"effect.set", {{"clip", color}, {"type", "transform"}, {"field", "pos"}, {"value", {1, 2, 3}}},
       err("bad_params", "The parameter \"value\" must be a list of 2 numbers")},
      {"effect.set", {{"clip", color}, {"type", "transform"}, {"field", "pos"}, {"value", {1, "2"}}},
       err("bad_params", "The parameter \"value\" must be a list of 2 numbers")},
      {"effect.set", {{"clip", color}, {"type", "transform"}, {"field", "opacity"}, {"value", {1e39}}},
       err("bad_params", "The parameter \"value\" must be a list of 1 numbers")},
      {"effect.set_option", {{"clip", MISSING}, {"type", "transform"}, {"option", "base_scale"}, {"value", "fit"}},
       err("not_found", "The clip does not exist")},
      {"effect.set_option", {{"clip", text}, {"type", "transform"}, {"option", "base_scale"}, {"value", "fit"}},
       err("not_allowed", "The track of the clip is locked")},
      {"effect.set_option", {{"clip", color}, {"type", "transform"}, {"option", "zoom"}, {"value", 1}},
       err("not_found", "The effect has no option with the name \"zoom\"")},
      {"effect.set_option", {{"clip", color}, {"type", "transform"}, {"option", "base_scale"}, {"value", "Fit"}},
       err("bad_params", no_option)},
      {"effect.set_option", {{"clip", color}, {"type", "transform"}, {"option", "base_scale"}, {"value", 1}},
       err("bad_params", no_option)},
      {"effect.set_option", {{"clip", color}, {"type", "transform"}, {"option", "base_scale"}},
       err("bad_params", no_option)},
      {"effect.set_option", {{"clip", color}, {"type", "transform"}, {"option", "scale_linked"}, {"value", 1}},
       err("bad_params",
           "The value does not fit the option \"scale_linked\". effects.list returns its value and its choices")},
      {"effect.set_option", {{"clip", video}, {"type", "crop"}, {"option", "nope"}, {"value", 1}},
       err("not_found", "The effect has no option with the name \"nope\"")},
  });
  // The text size is edited at the end of this test, which the lock would refuse.
  ok("track.set", {{"track", v2}, {"locked", false}});
  // A float option takes an integer, and a number past the float range fits nothing.
  json tone = ok("effect.add", {{"clip", video}, {"type", "tone_map"}});
  json set = ok("effect.set_option", {{"clip", video}, {"type", "tone_map"}, {"option", "white_stops"}, {"value", 2}});
  EXPECT_EQ(set["options"][1], json::parse(R"({"name":"white_stops","value":2.0,"choices":[]})"));
  EXPECT_EQ(error("effect.set_option", {{"clip", video}, {"type", "tone_map"}, {"option", "white_stops"}, {"value", 1e39}}),
            err("bad_params",
                "The value does not fit the option \"white_stops\". effects.list returns its value and its choices"));
  // Limits hold where the field has them.
  json text_fx = ok("effect.set", {{"clip", text}, {"type", "intrinsic_text"}, {"field", "size"}, {"value", {9000}}});
  // 9000 is lowered to the upper limit of 4000 instead of being refused.
  EXPECT_EQ(field(text_fx, "size")["value"], json::array({4000.0}));
  quit_cleanly(false);
}

TEST_F(Effects, KeyframesFollowTheClipAndTheirCommands) {
  int64_t start = start_of(video);
  auto rotation = [&](const json& extra) {
    json p = {{"clip", video}, {"type", "transform"}, {"field", "rotation"}};
    // A call with empty braces passes null, not an empty object, and update() throws on null.
    // Otherwise keys in `extra` replace the defaults, which is how later cases swap in another
    // clip, field or type.
    if (extra.is_object()) p.update(extra);
    return p;
  };
  // Returns a copy, which it must: the object that field() returns is a temporary.
  auto keys = [&](const json& fx, const char* name) { return field(fx, name)["keyframes"]; };

  // Speed 2: a keyframe at start + 1 s lies 2 s into the source.
  ok("clip.set", {{"clip", video}, {"speed", 2}});
  json fx = edit_undone_redone("keyframe.add", rotation({{"at_ns", start + SEC}, {"value", {0.5}}}));
  ASSERT_EQ(keys(fx, "rotation").size(), 1u);
  EXPECT_EQ(keys(fx, "rotation")[0]["at_ns"], start + SEC);
  EXPECT_EQ(keys(fx, "rotation")[0]["value"], json::array({0.5}));
  EXPECT_EQ(keys(fx, "rotation")[0]["preset"], "linear");
  EXPECT_EQ(field(fx, "rotation")["keyframes_enabled"], true);
  ok("clip.set", {{"clip", video}, {"speed", 1}});
  // The keyframe keeps its place in the source. At normal speed those 2 s of source take 2 s of
  // timeline, so it moves from 1 s to 2 s after the clip's start.
  EXPECT_EQ(keys(effect(video, "transform"), "rotation")[0]["at_ns"], start + 2 * SEC);
  edit_undone_redone("keyframe.delete", rotation({{"at_ns", start + 2 * SEC}}));
  EXPECT_EQ(keys(effect(video, "transform"), "rotation"), json::array());

  // Reversed: a keyframe at the clip's start lies at the end of the source
  // range, which shows when the clip plays forward again.
  ok("clip.set", {{"clip", video}, {"reversed", true}});
  fx = ok("keyframe.add", rotation({{"at_ns", start}, {"value", {0.25}}}));
  EXPECT_EQ(keys(fx, "rotation")[0]["at_ns"], start);
  ok("clip.set", {{"clip", video}, {"reversed", false}});
  EXPECT_EQ(keys(effect(video, "transform"), "rotation")[0]["at_ns"], start + 4 * SEC);
  // Leaves the field without keyframes again, since the preset checks below count and index them
  // from zero.
  ok("keyframe.delete", rotation({{"at_ns", start + 4 * SEC}}));

  // Presets: the default follows the keyframe before; a given one shapes the handles.
  fx = ok("keyframe.add", rotation({{"at_ns", start}, {"value", {0}}, {"preset", "ease_out"}}));
  fx = edit_undone_redone("keyframe.add", rotation({{"at_ns", start + SEC}, {"value", {1}}}));
  json k = keys(fx, "rotation");
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[1]["preset"], "ease_out");
  // The two keyframes are 1 s apart, so this handle covers 0.7 of the gap; the easy_ease handle
  // below reaches 0.6 of it backwards.
  EXPECT_EQ(k[0]["handles"][0]["out_dt_ns"], 700'000'000);
  // Adding where a keyframe already stands changes that one instead of making a third: index 1 now
  // has the new value and preset.
  fx = edit_undone_redone("keyframe.add", rotation({{"at_ns", start + SEC}, {"value", {0.5}}, {"preset", "easy_ease"}}));
  k = keys(fx, "rotation");
  EXPECT_EQ(k[1]["value"], json::array({0.5}));
  EXPECT_EQ(k[1]["preset"], "easy_ease");
  EXPECT_EQ(k[1]["handles"][0]["in_dt_ns"], -600'000'000);

  // Handles: time offsets stay on their side and short of the neighbour.
  fx = edit_undone_redone("keyframe.set_handles",
                          rotation({{"at_ns", start + SEC}, {"in", {-9'000'000'000LL, 0}}, {"out", {5, 0.25}}}));
  k = keys(fx, "rotation");
  EXPECT_EQ(k[1]["preset"], "custom");
  // The incoming offset of -9 s stops at -1 s, where the previous keyframe stands. The outgoing 5
  // ns is within bounds and is kept as given. Setting handles by hand turns the preset into
  // "custom".
  EXPECT_EQ(k[1]["handles"][0], json::parse(R"({"in_dt_ns":-1000000000,"in_dv":0.0,"out_dt_ns":5,"out_dv":0.25})"));
  fx = ok("keyframe.set_handles", rotation({{"at_ns", start + SEC}, {"in", {5'000'000, 0.5}}}));
  // An incoming offset may not point forward, so +5 ms becomes 0. The outgoing handle was not
  // given and keeps its 5 ns.
  EXPECT_EQ(keys(fx, "rotation")[1]["handles"][0]["in_dt_ns"], 0);
  EXPECT_EQ(keys(fx, "rotation")[1]["handles"][0]["out_dt_ns"], 5);
  // After a custom keyframe the default preset skips it.
  fx = ok("keyframe.add", rotation({{"at_ns", start + 2 * SEC}, {"value", {0}}}));
  EXPECT_EQ(keys(fx, "rotation")[2]["preset"], "ease_out");
  // Client times at the 64-bit extremes are held inside the timeline.
  ok("keyframe.add", rotation({{"at_ns", INT64_MAX}, {"value", {0}}}));
  ok("keyframe.add", rotation({{"at_ns", INT64_MIN}, {"value", {0}}}));
  ok("keyframe.set_handles", rotation({{"at_ns", start + 2 * SEC}, {"in", {INT64_MIN, 0}}, {"out", {INT64_MAX, 0}}}));

  // Switching off, smoothing and coupling.
  fx = edit_undone_redone("keyframes.set", rotation({{"enabled", false}}));
  EXPECT_EQ(field(fx, "rotation")["keyframes_enabled"], false);
  // Switched off, the field lists no keyframes but does not lose them: switching it on again
  // brings back all five.
  EXPECT_EQ(keys(fx, "rotation"), json::array());
  fx = ok("keyframes.set", rotation({{"enabled", true}}));
  EXPECT_EQ(keys(fx, "rotation").size(), 5u);
  // Smoothing is held between 0 and 1, so 1.5 is stored as 1 and -1 as 0, and an integer is
  // accepted as well.
  for (const auto& [given, stored] : std::vector<std::pair<json, double>>{{1.5, 1.0}, {-1, 0.0}, {1, 1.0}, {0.25, 0.25}}) {
    EXPECT_EQ(field(ok("keyframes.set", rotation({{"smoothing", given}})), "rotation")["smoothing"], stored) << given;
  }
  auto pos = [&](const json& extra) {
    json p = {{"clip", video}, {"type", "transform"}, {"field", "pos"}};
    if (extra.is_object()) p.update(extra);
    return p;
  };
  // Coupling is set before the field has any keyframe and has to survive the deletion of its only
  // one, so the next keyframe added is still uncoupled.
  ok("keyframes.set", pos({{"coupled", false}}));
  ok("keyframe.add", pos({{"at_ns", start}, {"value", {1, 2}}}));
  ok("keyframe.delete", pos({{"at_ns", start}}));
  fx = ok("keyframe.add", pos({{"at_ns", start + SEC}, {"value", {3, 4}}}));
  EXPECT_EQ(field(fx, "pos")["coupled"], false);
  fx = edit_undone_redone("keyframes.set", pos({{"coupled", true}}));
  EXPECT_EQ(field(fx, "pos")["coupled"], true);
  EXPECT_EQ(keys(fx, "pos").size(), 1u);
  // Coupling keeps the single keyframe, with one pair of handles for each of the two components.
  EXPECT_EQ(keys(fx, "pos")[0]["handles"].size(), 2u);

  // Box selection: an unselected clip joins the selection in a step that
  // leaves the saved project unmodified.
  ok("selection.set", {{"clips", json::array()}});
  ok("project.save", {{"path", box.root + "/saved.tarno"}});
  ASSERT_EQ(ok("project.get")["saved"], true);
  json before = state();
  // The range runs backwards and so matches no keyframe, yet the clip is still selected. The undo
  // below must take back that selection step; had none been stored, it would undo the coupling
  // edit and the states would differ.
  EXPECT_EQ(ok("keyframes.select", rotation({{"from_ns", start + SEC}, {"to_ns", start}})), 0);
  EXPECT_EQ(ok("selection.get")["clips"], json::array({video}));
  EXPECT_EQ(ok("project.get")["saved"], true);
  undo();
  EXPECT_EQ(state(), before);
  // Both ends of the range count: the keyframes at the start and at 1 s are the two.
  EXPECT_EQ(ok("keyframes.select", rotation({{"from_ns", start}, {"to_ns", start + SEC}})), 2);
  // Again on the selected clip: no step, so the undo takes back the selection itself.
  EXPECT_EQ(ok("keyframes.select", rotation({{"from_ns", 0}, {"to_ns", INT64_MAX}, {"add", true}})), 5);
  undo();
  EXPECT_EQ(state(), before);
  // A coupled field counts each component.
  EXPECT_EQ(ok("keyframes.select", pos({{"from_ns", 0}, {"to_ns", start + SEC}})), 2);

  // A batch of these edits is one step.
  before = state();
  // Three different commands, yet the single undo below has to take back all of them. That also
  // removes the hue effect, which a later refusal expects the video clip not to have.
  json batch = ok("batch", {{"commands", json::array({
                                             {{"method", "keyframe.add"},
                                              {"params", rotation({{"at_ns", start + 3 * SEC}, {"value", {1}}})}},
                                             {{"method", "effect.set"},
                                              {"params", rotation({{"value", {0.5}}})}},
                                             {{"method", "effect.add"}, {"params", {{"clip", video}, {"type", "hue"}}}},
                                         })}});
  ASSERT_EQ(batch.size(), 3u);
  undo();
  EXPECT_EQ(state(), before);

  ok("track.set", {{"track", ok("clip.get", {{"clip", text}})["track"]}, {"locked", true}});
  const std::string no_key = "The field has no keyframe at this position";
  const std::string presets =
      "The parameter \"preset\" must be one of [\"linear\", \"hold\", \"ease_in\", \"ease_out\", \"easy_ease\", "
      "\"swish\", \"custom\"]";
  const std::string handle = "A handle must be [dt_ns, dv]: an integer and a number";
  json varispeed = {{"clip", audio}, {"type", "intrinsic_audio"}, {"field", "varispeed"}};
  // Takes `p` by value, so the shared `varispeed` and `key_color` parameters stay unchanged from
  // one case to the next.
  auto with = [](json p, const json& extra) {
    if (extra.is_object()) p.update(extra);
    return p;
  };
  json key_color = {{"clip", video}, {"type", "chroma_key"}, {"field", "key_color"}};
  ok("effect.add", {{"clip", video}, {"type", "chroma_key"}});
  // With a keyframe at this position, the refusal of component 1 below can only be about the
  // component, not about a missing keyframe.
  ok("keyframe.add", with(key_color, {{"at_ns", start}, {"value", {1, 0, 0}}}));
  // The handle cases use `start`, where rotation has a keyframe, so they fail for the handle or
  // component itself. `start + 1` is a single nanosecond off and already finds nothing: positions
  // must match exactly. Giving smoothing together with a coupling that is not allowed refuses the
  // whole request.
  refusals({
      {"keyframes.set", rotation({{"clip", MISSING}}), err("not_found", "The clip does not exist")},
      {"keyframes.set", rotation({{"field", "spin"}}), err("not_found", "The effect \"transform\" has no field with the name \"spin\"")},
      {"keyframes.set", {{"clip", text}, {"type", "intrinsic_text"}, {"field", "size"}, {"enabled", true}},
       err("not_allowed", "The track of the clip is locked")},
      {"keyframes.set", with(varispeed, {{"enabled", true}}), err("not_allowed", "This field cannot have keyframes")},
      {"keyframes.set", rotation({}), err("bad_params", "Give \"enabled\", \"smoothing\", or \"coupled\"")},
      {"keyframes.set", rotation({{"coupled", true}, {"smoothing", 0.5}}),
       err("not_allowed", "Only a field with two or more number components can be coupled")},
      {"keyframes.set", with(key_color, {{"coupled", true}}),
       err("not_allowed", "Only a field with two or more number components can be coupled")},
      {"keyframe.add", with(varispeed, {{"at_ns", 0}, {"value", {1}}}), err("not_allowed", "This field cannot have keyframes")},
      {"keyframe.add", rotation({{"at_ns", start}, {"value", {1, 2}}}),
       err("bad_params", "The parameter \"value\" must be a list of 1 numbers")},
      {"keyframe.add", rotation({{"at_ns", start}, {"value", {1e39}}}),
       err("bad_params", "The parameter \"value\" must be a list of 1 numbers")},
      {"keyframe.add", rotation({{"at_ns", start}, {"value", {1}}, {"preset", "Linear"}}), err("bad_params", presets)},
      {"keyframe.add", rotation({{"at_ns", start}, {"value", {1}}, {"preset", "custom"}}),
       err("bad_params", "The preset \"custom\" comes from keyframe.set_handles")},
      {"keyframe.set_handles", rotation({{"at_ns", start}, {"component", 1}, {"in", {0, 0}}}),
       err("bad_params", "The field has no curve for this component")},
      {"keyframe.set_handles", rotation({{"at_ns", start}, {"component", -1}, {"in", {0, 0}}}),
       err("bad_params", "The field has no curve for this component")},
      {"keyframe.set_handles", with(key_color, {{"at_ns", start}, {"component", 1}, {"in", {0, 0}}}),
       err("bad_params", "The field has no curve for this component")},
      {"keyframe.set_handles", rotation({{"at_ns", start}}), err("bad_params", "Give \"in\", \"out\", or both")},
      {"keyframe.set_handles", rotation({{"at_ns", start}, {"in", {1.5, 0}}}), err("bad_params", handle)},
      {"keyframe.set_handles", rotation({{"at_ns", start}, {"in", {0, 0}}, {"out", {0}}}), err("bad_params", handle)},
      {"keyframe.set_handles", rotation({{"at_ns", start}, {"in", {0, 1e39}}}), err("bad_params", handle)},
      {"keyframe.set_handles", rotation({{"at_ns", start + 1}, {"in", {0, 0}}}), err("not_found", no_key)},
      {"keyframe.delete", rotation({{"at_ns", start + 1}}), err("not_found", no_key)},
      {"keyframes.select", rotation({{"clip", MISSING}, {"from_ns", 0}, {"to_ns", 1}}), err("not_found", "The clip does not exist")},
      {"keyframes.select", rotation({{"from_ns", 0}, {"to_ns", 1}, {"type", "hue"}}),
       err("not_found", "The clip has no effect of the type \"hue\"")},
  });
  // Colour fields have one curve, component 0.
  EXPECT_EQ(ok("keyframe.set_handles", with(key_color, {{"at_ns", start}, {"out", {0, 0}}}))["type"], "chroma_key");
  quit_cleanly(false);
}

}  // namespace
