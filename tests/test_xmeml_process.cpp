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

struct Xmeml_Process : ::testing::Test, Scripted_Editor {
  void TearDown() override { stop(); }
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
  ASSERT_TRUE(xmeml_make_media(dir));
  start();
  xmeml_build_timeline(call_fn(), dir, [&](const std::string& path) { return import(path); });
  ASSERT_TRUE(wait_until([&] { return xmeml_streams_set(call_fn()); }));
  json before = xmeml_without_handles(xmeml_timeline_summary(call_fn(), 30));

  std::string xml = dir + "/round trip.xml";
  EXPECT_EQ(ok("project.export_xml", {{"path", xml}}), true);
  EXPECT_EQ(xmeml_without_handles(xmeml_timeline_summary(call_fn(), 30)), before);
  EXPECT_EQ(std::system(("xmllint --noout '" + xml + "'").c_str()), 0);

  ok("project.new");
  ok("project.open", {{"path", xml}});
  ASSERT_TRUE(wait_until([&] { return !ok("clips.list").empty() && xmeml_streams_set(call_fn()); }));
  // The text clip's font loads in the background too; on two loaded cores
  // under the sanitizers that has taken longer than the default wait.
  json after;
  ASSERT_TRUE(wait_until(
      [&] {
        after = xmeml_without_handles(xmeml_timeline_summary(call_fn(), 30));
        return after == before;
      },
      90000))
      << after.dump(1) << "\n" << before.dump(1);
  quit_cleanly(false);
}

}  // namespace
