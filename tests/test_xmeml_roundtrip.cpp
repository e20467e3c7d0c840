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


struct Xmeml_Round_Trip : Core_Script_Test {
  std::string dir;
  void SetUp() override {
    Core_Script_Test::SetUp();
    dir = h.folder.path;
  }
  Timeline_Document* t() { return app->project.timeline; }

  json ok(const std::string& method, const json& params = json::object()) {
    json r = run(method, params.dump());
    EXPECT_TRUE(r.contains("result")) << method << " " << params.dump() << " -> " << r.dump();
    return r["result"];
  }
  template <typename F>
  bool frames_until(F done) {
    return done() || core_harness_frames_until(&h, done);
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
  ASSERT_TRUE(xmeml_make_media(dir));
  Xmeml_Script_Call call = [&](const std::string& m, const json& p) { return ok(m, p); };
  Xmeml_Test_Timeline built = xmeml_build_timeline(call, dir, [&](const std::string& path) { return import(path); });
  json color = built.color, text = built.text;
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
