// FCP7 XML import on the real core (in process, Null backend): the
// hand-written fixtures of tests/xmeml in the shapes other editors export,
// each with its table of clips, and hostile files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "lib/hash/hash.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/project/load.h"
#include "src/dynamic/xmeml/xmeml.h"
#include "tests/core_test.h"

namespace {

using nlohmann::json;

constexpr int64_t MS = 1'000'000;

struct Xmeml_Import_Test : Core_Script_Test {
  Timeline_Document* t() { return app->project.timeline; }
  std::string fixture(const std::string& name) { return std::string(TARNO_TEST_SOURCE_DIR) + "/xmeml/" + name; }

  Project_Load_Result load(const std::string& path) { return project_load(&app->project_files, path, false); }

  std::string write(const std::string& name, const std::string& text) {
    std::string path = h.folder.path + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string track_name(Track_Handle track) {
    for (int64_t i = 0; i < t()->video_track_count; i++) {
      if (t()->video_tracks[i] == track) return "V" + std::to_string(i + 1);
    }
    for (int64_t i = 0; i < t()->audio_track_count; i++) {
      if (t()->audio_tracks[i] == track) return "A" + std::to_string(i + 1);
    }
    return "?";
  }

  int64_t fade(const Clip* c, bool in) {
    for (int64_t i = 0; i < c->transition_count; i++) {
      const Transition* tr = transition_get(t(), c->transitions[i]);
      bool is_in = tr->kind == Transition_Kind::fade_in || tr->kind == Transition_Kind::ramp_in;
      if (is_in == in) return tr->duration_ns;
    }
    return 0;
  }

  // One line per clip, by track and start: track, type, start and length
  // in ms, in point in ms, speed, reversal, fades in ms.
  std::vector<std::string> clips() {
    static const char* const TYPES[] = {"video", "audio", "image", "text", "color"};
    std::vector<std::pair<std::string, std::string>> rows;
    fixed_slot_map_each_live(&t()->clips, [&](int64_t i) {
      const Clip* c = &t()->clips.records[i];
      char line[256];
      std::snprintf(line, sizeof line, "%s %s %lld+%lld in=%lld sp=%g%s fin=%lld fout=%lld",
                    track_name(c->track).c_str(), TYPES[(int)c->type], (long long)(c->timeline_start / MS),
                    (long long)(clip_length(c) / MS), (long long)(c->track_begin_ts / MS), (double)c->speed,
                    c->reversed ? " rev" : "", (long long)(fade(c, true) / MS), (long long)(fade(c, false) / MS));
      char key[64];
      std::snprintf(key, sizeof key, "%s %020lld", track_name(c->track).c_str(), (long long)c->timeline_start);
      rows.emplace_back(key, line);
    });
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (auto& r : rows) out.push_back(r.second);
    return out;
  }

  Clip* clip_at(const std::string& track, int64_t start_ms) {
    Clip* found = nullptr;
    fixed_slot_map_each_live(&t()->clips, [&](int64_t i) {
      Clip* c = &t()->clips.records[i];
      if (track_name(c->track) == track && c->timeline_start / MS == start_ms) found = c;
    });
    return found;
  }

  const Effect* effect_of(const Clip* c, Effect_Kind kind) {
    for (int64_t i = 0; i < c->effect_count; i++) {
      const Effect* fx = effect_get(t(), c->effects[i]);
      if (fx && fx->params.kind == kind) return fx;
    }
    return nullptr;
  }
};

TEST_F(Xmeml_Import_Test, ShapesOfVersion5) {
  ASSERT_EQ(load(fixture("shapes_v5.xml")), Project_Load_Result::xml);
  EXPECT_EQ(t()->sequence_timebase, 25);
  EXPECT_EQ(t()->master_video_size_x, 1920);
  EXPECT_EQ(t()->master_video_size_y, 1080);
  EXPECT_EQ(app->project.document.audio_sample_rate, 44100);
  EXPECT_EQ(app->project.project_path, "");
  ASSERT_EQ(t()->video_track_count, 3);
  ASSERT_EQ(t()->audio_track_count, 1);
  const Track* v2 = track_get(t(), t()->video_tracks[1]);
  EXPECT_EQ(v2->flags & (track_active | track_locked), (uint32_t)track_locked);
  EXPECT_EQ(track_get(t(), t()->video_tracks[0])->flags & (track_active | track_locked), (uint32_t)track_active);

  EXPECT_EQ(clips(), (std::vector<std::string>{
                         "A1 audio 0+2000 in=0 sp=1 fin=0 fout=0",
                         "A1 audio 4000+2000 in=0 sp=1 fin=0 fout=0",
                         "V1 video 0+2000 in=0 sp=1 rev fin=0 fout=0",
                         "V1 video 2000+2000 in=0 sp=1 fin=0 fout=800",
                         "V1 video 4000+4000 in=800 sp=1 fin=800 fout=400",
                         "V1 video 8800+2000 in=0 sp=1 fin=400 fout=0",
                         "V2 video 0+1000 in=0 sp=2 fin=0 fout=0",
                         "V2 video 1000+1000 in=0 sp=1 fin=0 fout=0",
                         "V2 color 2000+1000 in=0 sp=1 fin=0 fout=0",
                         "V2 color 3000+1000 in=0 sp=1 fin=0 fout=0",
                         "V2 text 4000+1000 in=0 sp=1 fin=0 fout=0",
                         "V2 text 5000+1000 in=0 sp=1 fin=0 fout=0",
                         "V2 text 8000+1000 in=0 sp=1 fin=0 fout=0",
                     }));

  // media: one file id defined once serves every track; the id defined
  // inside a nested sequence resolves too; a drive letter is a relative path
  Clip* c1 = clip_at("V1", 0);
  Clip* a1 = clip_at("A1", 0);
  ASSERT_TRUE(c1 && a1);
  EXPECT_EQ(c1->src, hash_fnv1a64("/media/a clip.mov"));
  EXPECT_EQ(clip_at("V1", 8800)->src, c1->src);
  EXPECT_EQ(clip_at("V2", 0)->src, c1->src);
  EXPECT_EQ(a1->src, c1->src);
  EXPECT_EQ(clip_at("V1", 2000)->src, hash_fnv1a64("/media/b.mov"));
  EXPECT_EQ(clip_at("V1", 4000)->src, hash_fnv1a64(std::string(TARNO_TEST_SOURCE_DIR) + "/xmeml/C:/media/c.mov"));
  EXPECT_EQ(clip_at("V2", 1000)->src, hash_fnv1a64("/nested/n.mov"));
  EXPECT_EQ(app->project.document.active_media_count, 4);

  // links: c1 with the stereo pair's one clip; the other pair item's id names it too
  EXPECT_TRUE((c1->next == a1->handle && a1->prev == c1->handle) || (a1->next == c1->handle && c1->prev == a1->handle));
  EXPECT_EQ(clip_at("A1", 4000)->prev | clip_at("A1", 4000)->next, 0u);

  // Basic Motion: scale 50 %, rotation a quarter turn, centre times the frame
  const Effect* motion = effect_of(c1, effect_transform);
  ASSERT_TRUE(motion);
  EXPECT_EQ(motion->params.transform.base_scale, Base_Scale_Mode::manual);
  EXPECT_FLOAT_EQ(motion->params.transform.scale[0], 50);
  EXPECT_FLOAT_EQ(motion->params.transform.rotation, 0.25f);
  EXPECT_FLOAT_EQ(motion->params.transform.pos[0], 480);
  EXPECT_FLOAT_EQ(motion->params.transform.pos[1], -540);

  // generators: colour bytes held to 0..255, text with entities and CDATA
  const float red[4] = {1, 0, 0, 1};
  const float slug[4] = {0, 1, 1, 128 / 255.0f};
  for (auto [start, rgba] : {std::pair{2000, red}, std::pair{3000, slug}}) {
    const Effect* fx = effect_of(clip_at("V2", start), effect_intrinsic_color);
    ASSERT_TRUE(fx);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(fx->params.intrinsic_color.color_start[i], rgba[i]) << start;
  }
  const struct {
    int64_t start;
    std::string text;
    float size;
    uint8_t align;
  } texts[] = {
      {4000, "  Tom & Jerry <3\nline two  ", 48, 2},
      {5000, "your text here", 90, 1},
      {8000, "a <b> & c", 90, 0},
  };
  for (const auto& c : texts) {
    Clip* clip = clip_at("V2", c.start);
    ASSERT_TRUE(clip) << c.start;
    EXPECT_EQ(clip_text_get(t(), clip), c.text);
    EXPECT_EQ(clip->text_align, c.align) << c.start;
    const Effect* fx = effect_of(clip, effect_intrinsic_text);
    ASSERT_TRUE(fx);
    EXPECT_FLOAT_EQ(fx->params.intrinsic_text.size, c.size) << c.start;
  }
  const Effect* green = effect_of(clip_at("V2", 4000), effect_intrinsic_text);
  EXPECT_FLOAT_EQ(green->params.intrinsic_text.color[1], 1);
  EXPECT_FLOAT_EQ(green->params.intrinsic_text.color[0], 0);

  // the deferred work: every media clip waits for its stream, every text clip for its font
  EXPECT_EQ(app->xml.fixups.streams.size(), 8u);
  EXPECT_EQ(app->xml.fixups.texts.size(), 3u);
  int32_t wanted_second = -2;
  for (const Xml_Stream_Fixup& f : app->xml.fixups.streams) {
    if (f.clip == clip_at("A1", 4000)->handle) wanted_second = f.stream_hint;
  }
  EXPECT_EQ(wanted_second, 1);
  EXPECT_EQ(h.steps(), 1);
  EXPECT_EQ(h.last_step(), "XML import");
  EXPECT_EQ(app->status_message.text, "XML timeline loaded: " + fixture("shapes_v5.xml"));
}

TEST_F(Xmeml_Import_Test, NtscVersion4AndPlainPaths) {
  ASSERT_EQ(load(fixture("ntsc_v4.xml")), Project_Load_Result::xml);
  EXPECT_EQ(t()->sequence_timebase, 24);
  EXPECT_EQ(t()->master_video_size_x, 1280);  // odd sizes go up to even
  EXPECT_EQ(t()->video_track_count, 1);
  EXPECT_EQ(t()->audio_track_count, 1);  // no audio element: one empty track
  Clip* v = clip_at("V1", 1001);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->timeline_start, 1'001'000'000);
  EXPECT_EQ(v->track_begin_ts, 1'001'000'000);
  EXPECT_EQ(clip_length(v), 2'002'000'000);
  EXPECT_EQ(v->time_base_num, 1001);
  EXPECT_EQ(v->time_base_den, 30000);
  EXPECT_EQ(v->src, hash_fnv1a64("/abs/plain path.mov"));
  Clip* w = clip_at("V1", 3003);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->speed, 1.0f);  // one frame of difference is tolerated
  EXPECT_EQ(w->src, hash_fnv1a64("/m/x%2"));
}

TEST_F(Xmeml_Import_Test, EmptyMediaGivesOneTrackOfEachKind) {
  ASSERT_EQ(load(fixture("empty_media.xml")), Project_Load_Result::xml);
  EXPECT_EQ(t()->sequence_timebase, 25);  // " 0x19 "; "true" is not TRUE
  EXPECT_EQ(t()->video_track_count, 1);
  EXPECT_EQ(t()->audio_track_count, 1);
  EXPECT_EQ(clips().size(), 0u);
}

}  // namespace
