// A timeline exported as FCP7 XML and opened again keeps its clips: media
// made by ffmpeg at test time, built and checked through the script
// commands of the real core (in process, Null backend), with the deferred
// fix-ups run by the frames.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/core_test.h"
#include "tests/xmeml_summary.h"

namespace {

using nlohmann::json;

constexpr int64_t SEC = 1'000'000'000;

struct Xmeml_Round_Trip : Core_Script_Test {
  std::string dir;
  void SetUp() override {
    Core_Script_Test::SetUp();
    dir = h.folder.path;
  }
  Timeline_Document* t() { return app->project.timeline; }

  bool ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -hide_banner -loglevel error -y " + args).c_str()) == 0;
  }
  json ok(const std::string& method, const json& params = json::object()) {
    json r = run(method, params.dump());
    EXPECT_TRUE(r.contains("result")) << method << " " << params.dump() << " -> " << r.dump();
    return r["result"];
  }
  template <typename F>
  bool frames_until(F done, int frames = 1500) {
    for (int i = 0; i < frames; i++) {
      if (done()) return true;
      core_harness_frame(&h);
      usleep(2000);
    }
    return done();
  }
  json import(const std::string& path) {
    json m = ok("media.import", {{"path", path}});
    EXPECT_TRUE(frames_until([&] {
      json state = ok("media.get", {{"media", m["hash"]}})["load_state"];
      return state == "done" || state == "success";
    }))
        << path << " " << ok("media.get", {{"media", m["hash"]}}).dump();
    return m;
  }
  json track(int64_t i) { return ok("tracks.list")[i]["handle"]; }

  // The script summary, plus what no command reads yet: text size and colour.
  json summary() {
    Xmeml_Script_Call call = [&](const std::string& m, const json& p) { return ok(m, p); };
    json out = xmeml_timeline_summary(call, t()->sequence_timebase);
    for (json& row : out["clips"]) {
      const Clip* clip = clip_get(t(), (Clip_Handle)row["handle"][0].get<uint64_t>() |
                                           ((Clip_Handle)row["handle"][1].get<uint64_t>() << 32));
      if (clip && row["type"] == "text") {
        Effect_Intrinsic_Text style = {};
        clip_text_intrinsics_evaluate(t(), clip, clip->timeline_start, &style);
        row["size"] = std::lround(style.size);
      }
      if (clip && row["type"] == "color") {
        Effect_Intrinsic_Color color = {};
        clip_color_intrinsics_evaluate(t(), clip, clip->timeline_start, &color);
        row["color"] = {color.color_start[0], color.color_start[1], color.color_start[2], color.color_start[3]};
      }
    }
    return xmeml_without_handles(out);
  }

  bool streams_set() {
    Xmeml_Script_Call call = [&](const std::string& m, const json& p) { return ok(m, p); };
    return xmeml_streams_set(call) && app->xml.fixups.streams.empty() && app->xml.fixups.texts.empty();
  }
};

TEST_F(Xmeml_Round_Trip, ExportNewOpenKeepsEveryClip) {
  std::string lavfi_a = "-f lavfi -i testsrc=size=320x240:rate=30:duration=2 "
                        "-f lavfi -i sine=frequency=440:duration=2:sample_rate=48000 ";
  ASSERT_TRUE(ffmpeg(lavfi_a + "-ac 2 -c:v libx264 -pix_fmt yuv420p -c:a aac '" + dir + "/a.mp4'"));
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=2 "
                     "-f lavfi -i sine=frequency=220:duration=2 -f lavfi -i sine=frequency=660:duration=2 "
                     "-map 0 -map 1 -map 2 -c:v libx264 -pix_fmt yuv420p -c:a aac '" + dir + "/ntsc.mp4'"));
  ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=blue:size=64x48 -frames:v 1 '" + dir + "/still.png'"));
  ASSERT_TRUE(ffmpeg(lavfi_a + "-ac 2 -c:v libx264 -pix_fmt yuv420p -c:a aac '" + dir + "/100% & é.mp4'"));

  ok("project.set", {{"frame_rate", 30}, {"video_width", 1280}, {"video_height", 720}});
  json a = import(dir + "/a.mp4"), ntsc = import(dir + "/ntsc.mp4"), still = import(dir + "/still.png"),
       odd = import(dir + "/100% & é.mp4");
  ok("track.add", {{"kind", "video"}});
  ok("track.add", {{"kind", "audio"}});
  json v1 = track(0), v2 = track(1), a2 = track(3);

  json first = ok("clip.add", {{"media", a["hash"]}, {"at_ns", 0}});
  ASSERT_EQ(first.size(), 2u);  // video and its linked audio
  ok("clip.set", {{"clip", first[0]["handle"]}, {"speed", 2.0}});
  // the 29.97 file: its video on the second video track, its two audio
  // streams on both audio tracks, one reversed, all three linked. (Two
  // items of one file with equal times on two audio tracks read as the two
  // channels of a stereo pair, so the streams start apart.)
  json second = ok("clip.add", {{"media", ntsc["hash"]}, {"at_ns", 3 * SEC}, {"stream_index", 0}, {"track", v2}});
  json left = ok("clip.add", {{"media", ntsc["hash"]}, {"at_ns", 4 * SEC}, {"stream_index", 1}, {"track", a2}});
  json right = ok("clip.add", {{"media", ntsc["hash"]}, {"at_ns", 3 * SEC}, {"stream_index", 2}, {"track", track(2)}});
  ASSERT_TRUE(second.size() == 1 && left.size() == 1 && right.size() == 1);
  ok("clip.set", {{"clip", left[0]["handle"]}, {"reversed", true}});
  ok("clips.link", {{"clips", {second[0]["handle"], left[0]["handle"], right[0]["handle"]}}});
  json png = ok("clip.add", {{"media", still["hash"]}, {"at_ns", 6 * SEC}, {"stream_index", 0}, {"track", v1}})[0];
  png = ok("clip.trim", {{"clip", png["handle"]}, {"end_ns", 11 * SEC}});
  json color = ok("clip.add_color", {{"at_ns", png["timeline_end_ns"]}, {"track", v1}});
  ok("transition.set", {{"clip", png["handle"]}, {"kind", "fade_out"}, {"duration_ns", SEC / 2}});
  ok("transition.set", {{"clip", color["handle"]}, {"kind", "fade_in"}, {"duration_ns", SEC / 2}});
  ok("transition.set", {{"clip", color["handle"]}, {"kind", "fade_out"}, {"duration_ns", SEC / 3}});
  ok("clip.add", {{"media", odd["hash"]}, {"at_ns", 20 * SEC}});
  json text = ok("clip.add_text", {{"at_ns", 12 * SEC}, {"track", v2}, {"text", "Tom & Jerry <3\nline two"}});
  // a face of the system font list, found again by its name
  ok("text.set", {{"clip", text["handle"]}, {"font", "DejaVuSans-Bold"}, {"font_face", "DejaVu Sans Bold"},
                  {"align", "center"}});
  // the colour has no script command yet: set on the document
  {
    Clip* c = clip_get(t(), (Clip_Handle)color["handle"][0].get<uint64_t>() |
                                ((Clip_Handle)color["handle"][1].get<uint64_t>() << 32));
    ASSERT_TRUE(c);
    for (int64_t i = 0; i < c->effect_count; i++) {
      Effect* fx = effect_get(t(), c->effects[i]);
      if (fx->params.kind != effect_intrinsic_color) continue;
      const float red[4] = {1, 0, 0, 1};
      std::copy(red, red + 4, fx->params.intrinsic_color.color_start);
    }
  }
  ok("track.set", {{"track", v2}, {"locked", true}});
  ok("track.set", {{"track", a2}, {"active", false}});
  ASSERT_TRUE(frames_until([&] { return streams_set() && ok("text.get", {{"clip", text["handle"]}})["size"][0] > 1; }));
  json before = summary();

  int64_t steps = h.steps();
  std::string xml = dir + "/round trip.xml";
  EXPECT_EQ(ok("project.export_xml", {{"path", xml}}), true);
  EXPECT_EQ(h.steps(), steps) << "an export stores nothing";
  EXPECT_EQ(summary(), before) << "an export changes nothing";
  EXPECT_EQ(std::system(("xmllint --noout '" + xml + "'").c_str()), 0);

  ok("project.new");
  ok("project.open", {{"path", xml}});
  ASSERT_TRUE(frames_until([&] { return !ok("clips.list").empty() && streams_set(); }))
      << ok("clips.list").dump();
  json after = summary();
  // the fades at the cut left as one centred item and came back as two
  EXPECT_EQ(after["tracks"], before["tracks"]);
  ASSERT_EQ(after["clips"].size(), before["clips"].size()) << after.dump(1) << "\n" << before.dump(1);
  for (size_t i = 0; i < before["clips"].size(); i++) {
    EXPECT_EQ(after["clips"][i], before["clips"][i]) << i;
  }
  EXPECT_EQ(std::count_if(after["clips"].begin(), after["clips"].end(),
                          [](const json& c) { return c["type"] == "image"; }),
            1);

  // one undo goes back to before the fix-ups; the import itself is the oldest step
  EXPECT_EQ(h.last_step(), "XML import");
  ok("action.run", {{"name", "undo"}});
  json undone = summary();
  EXPECT_NE(undone, after);
  ok("action.run", {{"name", "undo"}});
  EXPECT_EQ(summary(), undone);
}

}  // namespace
