// The XML round trip in the real editor under -no_graphics, driven over the
// script server: a timeline over media made by ffmpeg, with a text clip in
// a font of $XDG_DATA_HOME/fonts, exported, replaced by a new project and
// opened again.

#include <gtest/gtest.h>

#include <string>

#include "tests/scripted_editor.h"
#include "tests/xmeml_summary.h"

namespace {

using nlohmann::json;

constexpr int64_t SEC = 1'000'000'000;

struct Xmeml_Process : ::testing::Test, Scripted_Editor {
  void TearDown() override { stop(); }
  bool ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -hide_banner -loglevel error -y " + args).c_str()) == 0;
  }
  Xmeml_Script_Call call_fn() {
    return [this](const std::string& m, const json& p) { return ok(m, p); };
  }
  json import(const std::string& path) {
    json m = ok("media.import", {{"path", path}});
    EXPECT_TRUE(wait_until([&] {
      json state = ok("media.get", {{"media", m["hash"]}})["load_state"];
      return state == "done" || state == "success";
    })) << path;
    return m;
  }
};

TEST_F(Xmeml_Process, ExportNewOpenKeepsTheCut) {
  std::string dir = box.root;
  std::string fonts = box.root + "/data/fonts";
  ASSERT_EQ(std::system(("mkdir -p '" + fonts + "' && cp /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf '" +
                         fonts + "/'").c_str()),
            0);
  std::string av = "-f lavfi -i testsrc=size=320x240:rate=30:duration=2 "
                   "-f lavfi -i sine=frequency=440:duration=2:sample_rate=48000 -ac 2 "
                   "-c:v libx264 -pix_fmt yuv420p -c:a aac ";
  ASSERT_TRUE(ffmpeg(av + "'" + dir + "/a.mp4'"));
  ASSERT_TRUE(ffmpeg(av + "'" + dir + "/100% & é.mp4'"));
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=2 "
                     "-f lavfi -i sine=frequency=220:duration=2 -f lavfi -i sine=frequency=660:duration=2 "
                     "-map 0 -map 1 -map 2 -c:v libx264 -pix_fmt yuv420p -c:a aac '" + dir + "/ntsc.mp4'"));
  ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=blue:size=64x48 -frames:v 1 '" + dir + "/still.png'"));
  start();

  ok("project.set", {{"frame_rate", 30}, {"video_width", 1280}, {"video_height", 720}});
  json a = import(dir + "/a.mp4"), ntsc = import(dir + "/ntsc.mp4"), still = import(dir + "/still.png"),
       odd = import(dir + "/100% & é.mp4");
  ok("track.add", {{"kind", "video"}});
  ok("track.add", {{"kind", "audio"}});
  json tracks = ok("tracks.list");
  json v1 = tracks[0]["handle"], v2 = tracks[1]["handle"], a1 = tracks[2]["handle"], a2 = tracks[3]["handle"];

  json first = ok("clip.add", {{"media", a["hash"]}, {"at_ns", 0}});
  ASSERT_EQ(first.size(), 2u);
  ok("clip.set", {{"clip", first[0]["handle"]}, {"speed", 2.0}});
  json video = ok("clip.add", {{"media", ntsc["hash"]}, {"at_ns", 3 * SEC}, {"stream_index", 0}, {"track", v2}});
  json left = ok("clip.add", {{"media", ntsc["hash"]}, {"at_ns", 4 * SEC}, {"stream_index", 1}, {"track", a2}});
  json right = ok("clip.add", {{"media", ntsc["hash"]}, {"at_ns", 3 * SEC}, {"stream_index", 2}, {"track", a1}});
  ok("clip.set", {{"clip", left[0]["handle"]}, {"reversed", true}});
  ok("clips.link", {{"clips", {video[0]["handle"], left[0]["handle"], right[0]["handle"]}}});
  json png = ok("clip.add", {{"media", still["hash"]}, {"at_ns", 6 * SEC}, {"stream_index", 0}, {"track", v1}})[0];
  png = ok("clip.trim", {{"clip", png["handle"]}, {"end_ns", 11 * SEC}});
  json color = ok("clip.add_color", {{"at_ns", png["timeline_end_ns"]}, {"track", v1}});
  ok("transition.set", {{"clip", png["handle"]}, {"kind", "fade_out"}, {"duration_ns", SEC / 2}});
  ok("transition.set", {{"clip", color["handle"]}, {"kind", "fade_in"}, {"duration_ns", SEC / 2}});
  ok("clip.add", {{"media", odd["hash"]}, {"at_ns", 20 * SEC}});
  json text = ok("clip.add_text", {{"at_ns", 12 * SEC}, {"track", v2}, {"text", "Tom & Jerry <3\nline two"}});
  ok("text.set", {{"clip", text["handle"]}, {"font", "DejaVuSans-Bold"}, {"font_face", "DejaVu Sans Bold"},
                  {"align", "center"}});
  ok("track.set", {{"track", v2}, {"locked", true}});
  ok("track.set", {{"track", a2}, {"active", false}});
  ASSERT_TRUE(wait_until([&] { return xmeml_streams_set(call_fn()); }));
  json before = xmeml_without_handles(xmeml_timeline_summary(call_fn(), 30));

  std::string xml = dir + "/round trip.xml";
  EXPECT_EQ(ok("project.export_xml", {{"path", xml}}), true);
  EXPECT_EQ(xmeml_without_handles(xmeml_timeline_summary(call_fn(), 30)), before);
  EXPECT_EQ(std::system(("xmllint --noout '" + xml + "'").c_str()), 0);

  ok("project.new");
  ok("project.open", {{"path", xml}});
  ASSERT_TRUE(wait_until([&] { return !ok("clips.list").empty() && xmeml_streams_set(call_fn()); }));
  // the text clip's font loads in the background too
  json after;
  ASSERT_TRUE(wait_until([&] {
    after = xmeml_without_handles(xmeml_timeline_summary(call_fn(), 30));
    return after == before;
  })) << after.dump(1) << "\n" << before.dump(1);
  quit_cleanly(false);
}

}  // namespace
