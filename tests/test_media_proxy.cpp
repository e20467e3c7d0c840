// Proxies: which of two files is the proxy, when a link is refused, what a
// link does to the clips cut on the proxy, name keys, and which stream a
// clip decodes. The media records stand in for loaded files; loading itself
// is tested with real files elsewhere.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/proxy.h"
#include "tests/project_fixture.h"

namespace {

// The tests fill this by position, so the field order matters. A width of 0 makes a file without a
// video stream.
struct File_Spec {
  int32_t width, height;
  int64_t duration_us;
  int32_t rate_num = 30, rate_den = 1;
  int32_t sar_num = 1, sar_den = 1;
  int32_t rotation = 0;
  int64_t file_size = 1000;
  std::string path = "/m/a.mov";
  bool with_audio = false;
};

// The files map plays the media registry and selection plays the panel's selection. The jobs
// callbacks reach both through the user pointer, so the fixture must outlive each call made with
// jobs.
struct Proxy_Test : Project_Test {
  std::map<Asset_Hash, std::unique_ptr<Media_File>> files;
  Media_Jobs jobs{};
  std::vector<Asset_Hash> selection;

  void SetUp() override {
    Project_Test::SetUp();
    jobs.project = state;
    jobs.services.user = this;
    // A lambda without captures converts to a plain function pointer, which is why the fixture
    // comes in through user. An unknown hash gives null.
    jobs.services.media_get = [](void* user, Asset_Hash h) -> Media_File* {
      auto& f = ((Proxy_Test*)user)->files;
      auto it = f.find(h);
      return it == f.end() ? nullptr : it->second.get();
    };
    jobs.editor.user = this;
    jobs.editor.media_selection = [](void* user, std::vector<Asset_Hash>* assets, std::vector<Bin_ID>*, bool) {
      *assets = ((Proxy_Test*)user)->selection;
    };
  }

  // Audio takes the first slot when present, which moves the video to slot 1. Adding a hash again
  // replaces the file in the map but appends a second entry to active_media.
  Asset_Hash add(Asset_Hash h, const File_Spec& s) {
    auto m = std::make_unique<Media_File>();
    m->load_state = Media_Load_State::done;
    m->full_path = s.path;
    m->duration_us = s.duration_us;
    m->input.size = s.file_size;
    int32_t n = 0;
    if (s.with_audio) {
      Media_Stream& a = m->streams[n++];
      a.kind = Media_Stream_Kind::audio;
      a.index = 0;
    }
    if (s.width > 0) {
      Media_Stream& v = m->streams[n++];
      v.kind = Media_Stream_Kind::video;
      // n has already moved past this slot, so n - 1 is the slot's own position.
      v.index = n - 1;
      v.coded_width = s.width;
      v.coded_height = s.height;
      v.avg_frame_rate_num = s.rate_num;
      v.avg_frame_rate_den = s.rate_den;
      v.sample_aspect_num = s.sar_num;
      v.sample_aspect_den = s.sar_den;
      v.rotation = s.rotation;
      v.time_base_num = 1;
      // The denominator depends on the slot, 15361 in the first and 15362 in the second, so a test
      // can tell which position a clip's time base was taken from.
      v.time_base_den = 15360 + n;
    }
    m->stream_count = n;
    files[h] = std::move(m);
    Project_Document& d = state->document;
    d.active_media[d.active_media_count++] = {h, 0};
    return h;
  }

  // Returns an empty string when the link is allowed, otherwise the error. The optional outputs
  // are written in both cases, so they mean something only after an empty result.
  std::string validate(Asset_Hash a, Asset_Hash b, Asset_Hash* source = nullptr, Asset_Hash* proxy = nullptr) {
    Asset_Hash s = 0, p = 0;
    std::string error;
    bool ok = proxy_link_validate(&jobs, a, b, &s, &p, &error);
    if (source) *source = s;
    if (proxy) *proxy = p;
    return ok ? "" : error;
  }
};

TEST_F(Proxy_Test, ValidationRefusesInItsOrderAndPicksTheSmallerPicture) {
  // With a 4:3 sample aspect, 1440 x 1080 shows as 1920 x 1080 and matches. Turned by 90 degrees,
  // 960 x 540 shows as 540 x 960 and does not. Durations may differ by 99,999 us but not by
  // 100,000, and the rows without a frame rate expect the same limit.
  const struct {
    const char* name;
    File_Spec a, b;
    const char* error;
  } cases[] = {
      {"no video", {0, 0, 1000000}, {1920, 1080, 1000000}, "Proxy link: both files must contain video"},
      {"aspect", {1920, 1080, 1000000}, {1080, 1080, 1000000}, "Proxy link: aspect ratios differ"},
      {"rotated proxy", {1920, 1080, 1000000}, {960, 540, 1000000, 30, 1, 1, 1, 90},
       "Proxy link: aspect ratios differ"},
      {"sample aspect", {1920, 1080, 1000000}, {1440, 1080, 1000000, 30, 1, 4, 3}, ""},
      // three frames at 30 fps: 3 x 33,333 us
      {"three frames", {1920, 1080, 1000000}, {960, 540, 1099999}, ""},
      {"past three frames", {1920, 1080, 1000000}, {960, 540, 1100000}, "Proxy link: durations differ"},
      {"no rate", {1920, 1080, 1000000, 0, 0}, {960, 540, 1099999}, ""},
      {"no rate, past", {1920, 1080, 1000000, 0, 0}, {960, 540, 1100000}, "Proxy link: durations differ"},
  };
  for (const auto& c : cases) {
    // Each row reuses hashes 1 and 2, so both the map and the document's list must start empty.
    files.clear();
    state->document.active_media_count = 0;
    add(1, c.a);
    add(2, c.b);
    EXPECT_EQ(validate(1, 2), c.error) << c.name;
  }
  // The last row's files are still here and their durations differ, so getting this error shows
  // that the load state is checked before the durations. The unknown hash 99 gives the same
  // answer.
  files[1]->load_state = Media_Load_State::working;
  EXPECT_EQ(validate(1, 2), "Proxy link: both files must be loaded");
  EXPECT_EQ(validate(1, 99), "Proxy link: both files must be loaded");
}

TEST_F(Proxy_Test, TheSmallerPictureIsTheProxyInEitherOrder) {
  add(1, {3840, 2160, 5000000});
  add(2, {1920, 1080, 5000000});
  Asset_Hash s = 0, p = 0;
  ASSERT_EQ(validate(1, 2, &s, &p), "");
  EXPECT_EQ(s, 1);
  EXPECT_EQ(p, 2);
  ASSERT_EQ(validate(2, 1, &s, &p), "");
  EXPECT_EQ(s, 1);
  EXPECT_EQ(p, 2);
  // Roles already given decide first.
  files[1]->proxy_role = Proxy_Role::proxy;
  // File 1 has the larger picture, yet its given role makes it the proxy.
  ASSERT_EQ(validate(1, 2, &s, &p), "");
  EXPECT_EQ(p, 1);
  // Equal pictures: the smaller file, then the name with a proxy suffix.
  files[1]->proxy_role = Proxy_Role::none;
  // Same picture as file 2, but 500 bytes against 1000.
  add(3, {1920, 1080, 5000000, 30, 1, 1, 1, 0, 500, "/m/a_proxy.mov"});
  ASSERT_EQ(validate(2, 3, &s, &p), "");
  EXPECT_EQ(p, 3);
  // Now the sizes match as well, and only the name is left to decide, in either argument order.
  files[3]->input.size = 1000;
  ASSERT_EQ(validate(3, 2, &s, &p), "");
  EXPECT_EQ(p, 3);
  ASSERT_EQ(validate(2, 3, &s, &p), "");
  EXPECT_EQ(p, 3);
  // Neither the size nor the name separates file 4 from file 2, so the argument order decides and
  // the second one becomes the proxy.
  add(4, {1920, 1080, 5000000, 30, 1, 1, 1, 0, 1000, "/m/b.mov"});
  ASSERT_EQ(validate(2, 4, &s, &p), "");
  EXPECT_EQ(p, 4) << "nothing decides: the first is the source";
  ASSERT_EQ(validate(4, 2, &s, &p), "");
  EXPECT_EQ(p, 2) << "nothing decides: the first is the source";
}

TEST_F(Proxy_Test, LinkingMovesTheProxysClipsAndKeepsAManualScaleOnScreen) {
  add(1, {3840, 2160, 5000000, 30, 1, 1, 1, 0, 1000, "/m/a.mov", true});
  add(2, {1920, 1080, 5000000});
  Clip* c = add_clip(doc->video_tracks[0], 0, 1000);
  c->src = 2;
  c->stream_index = 0;
  Effect* t = effect_get(doc, c->effects[0]);
  t->params.transform.base_scale = Base_Scale_Mode::manual;
  t->params.transform.scale[0] = t->params.transform.scale[1] = 200;
  Keyframe k{};
  k.value = 200;
  k.in_dv = 10;
  k.out_dv = 20;
  const Effect_Schema* schema = effect_schema(effect_transform);
  int64_t channel = -1;
  // The channel is looked up by field name, so the test does not depend on the schema's order. If
  // the name is not found, channel stays -1 and the assertion below stops the test.
  for (int64_t f = 0; f < schema->field_count; f++) {
    if (std::string_view(schema->fields[f].name) == "scale") channel = schema->fields[f].channel;
  }
  ASSERT_GE(channel, 0);
  ASSERT_TRUE(keyframe_array_insert(&t->channels[channel].keyframes, 0, k));

  Asset_Hash s = 0, p = 0;
  ASSERT_EQ(validate(2, 1, &s, &p), "");
  // The proxy comes first here and the source second.
  proxy_link_apply(&jobs, p, s);
  EXPECT_EQ(c->src, 1);
  EXPECT_EQ(c->stream_index, 1) << "the source's first video stream comes after its audio";
  EXPECT_EQ(c->time_base_den, files[1]->streams[1].time_base_den);
  // The proxy is half as wide as the source, so scales are halved: 1920 at 200 covers the same
  // width as 3840 at 100. The keyframe's value and both its deltas shrink by the same factor,
  // which keeps the curve's shape.
  EXPECT_FLOAT_EQ(t->params.transform.scale[0], 100);
  EXPECT_FLOAT_EQ(t->params.transform.scale[1], 100);
  const Keyframe& after = t->channels[channel].keyframes.data[0];
  EXPECT_FLOAT_EQ(after.value, 100);
  EXPECT_FLOAT_EQ(after.in_dv, 5);
  EXPECT_FLOAT_EQ(after.out_dv, 10);
  EXPECT_EQ(files[1]->proxy, 2);
  EXPECT_EQ(files[1]->proxy_role, Proxy_Role::source);
  // Linking turned this on because a clip was moved off the proxy.
  EXPECT_TRUE(files[1]->use_proxy);
  EXPECT_EQ(files[2]->proxy_role, Proxy_Role::proxy);
  Proxy_Sources sources;
  proxy_sources_collect(&jobs, &sources);
  EXPECT_FALSE(proxy_is_eligible(&jobs, 1, sources));
  EXPECT_FALSE(proxy_is_eligible(&jobs, 2, sources));
  EXPECT_EQ(proxy_find_source(&jobs, 2), 1);
  EXPECT_EQ(proxy_sources_find(sources, 2), 1);
  // The lookup goes from proxy to source, so asking for the source itself finds nothing and gives
  // 0.
  EXPECT_EQ(proxy_sources_find(sources, 1), 0);
  EXPECT_EQ(validate(1, 2), "Proxy link: one of the files is already linked");
}

TEST_F(Proxy_Test, AClipDecodesTheProxyWhenAskedOrWhenTheSourceCannotBeUsed) {
  add(1, {3840, 2160, 5000000});
  add(2, {1920, 1080, 5000000});
  proxy_link_apply(&jobs, 2, 1);
  EXPECT_FALSE(files[1]->use_proxy) << "no clip moved";
  // This clip is never added to the document, so the link above had no clip to move.
  Clip clip{};
  clip.type = Clip_Type::video;
  clip.src = 1;
  clip.stream_index = 0;
  const struct {
    const char* name;
    bool use_proxy;
    Media_Load_State source, proxy;
    bool removing;
    Asset_Hash decoded;
  } cases[] = {
      {"source", false, Media_Load_State::done, Media_Load_State::done, false, 1},
      {"proxies on", true, Media_Load_State::done, Media_Load_State::done, false, 2},
      {"source missing", false, Media_Load_State::fail, Media_Load_State::done, false, 2},
      {"proxy loading", true, Media_Load_State::done, Media_Load_State::working, false, 1},
      {"proxy removed", true, Media_Load_State::done, Media_Load_State::done, true, 1},
  };
  // Each row sets all four inputs, so nothing carries over from the row before. The proxy is used
  // only when it is loaded and not being removed, even if proxies are switched on.
  for (const auto& c : cases) {
    files[1]->use_proxy = c.use_proxy;
    files[1]->load_state = c.source;
    files[2]->load_state = c.proxy;
    files[2]->remove_pending = c.removing;
    Clip_Stream r = clip_resolve_stream(&jobs.services, &clip);
    EXPECT_EQ(r.media, files[c.decoded].get()) << c.name;
    ASSERT_NE(r.stream, nullptr) << c.name;
  }
  clip.type = Clip_Type::audio;
  // These three lines restore the state in which a video clip would decode the proxy, so the
  // clip's type alone explains the result.
  files[1]->use_proxy = true;
  files[1]->load_state = Media_Load_State::done;
  files[2]->remove_pending = false;
  EXPECT_EQ(clip_resolve_stream(&jobs.services, &clip).media, files[1].get()) << "audio keeps its own file";
}

TEST(Proxy_Names, KeysMatchASourceAndItsProxies) {
  // The custom suffix is given in mixed case and must still match shot_lowres.mov. Its length is
  // stored separately from the text and has to agree with it.
  Fixed_List16 suffixes{};
  std::strcpy(suffixes.entries[0].text, "_LowRes");
  suffixes.entries[0].length = 7;
  suffixes.count = 1;
  // Eight hex digits are dropped only when they follow a proxy suffix. The g in 1a2b3c4g is not a
  // hex digit, so that name keeps its whole stem.
  const struct {
    const char* name;
    const char* key;
    bool stripped;
  } cases[] = {
      {"Clip01.mov", "clip01", false},
      {"/x/y/Clip01_proxy.mov", "clip01", true},
      {"Clip01 Proxy.mp4", "clip01", true},
      {"clip01-proxy.mov", "clip01", true},
      {"clip01_proxy_1a2b3c4d.mov", "clip01", true},
      {"clip01_1a2b3c4d.mov", "clip01_1a2b3c4d", false},
      {"clip01_proxy_1A2B3C4D.mov", "clip01", true},  // the stem is lower-cased first
      {"clip01_proxy_1a2b3c4g.mov", "clip01_proxy_1a2b3c4g", false},
      {"shot_lowres.mov", "shot", true},
      {"archive.tar.gz", "archive.tar", false},
      {"noext", "noext", false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so the check fails if the function leaves it
    // unwritten.
    bool stripped = !c.stripped;
    EXPECT_EQ(proxy_name_key(&suffixes, c.name, &stripped), c.key) << c.name;
    EXPECT_EQ(stripped, c.stripped) << c.name;
  }
}

TEST_F(Proxy_Test, SelectionsCollectMediaAndTheirSources) {
  add(1, {3840, 2160, 5000000});
  add(2, {1920, 1080, 5000000});
  add(3, {1920, 1080, 5000000});
  proxy_link_apply(&jobs, 2, 1);
  std::vector<Asset_Hash> out;
  // A repeat, the null hash and an unknown hash are mixed in; only 2 and 3 should come out, once
  // each.
  selection = {2, 2, 0, 77, 3};
  ASSERT_TRUE(proxy_selection_collect_media(&jobs, false, &out));
  EXPECT_EQ(out, (std::vector<Asset_Hash>{2, 3}));
  // File 2 leads to its source 1, and file 3 has no link and adds nothing. The earlier contents of
  // out must be replaced, not added to.
  ASSERT_TRUE(proxy_selection_collect_sources(&jobs, false, &out));
  EXPECT_EQ(out, (std::vector<Asset_Hash>{1}));
  selection.clear();
  ASSERT_TRUE(proxy_selection_collect_media(&jobs, false, &out));
  EXPECT_TRUE(out.empty());
  // With an empty selection, the flag decides between no files and all the active ones.
  ASSERT_TRUE(proxy_selection_collect_media(&jobs, true, &out));
  EXPECT_EQ(out, (std::vector<Asset_Hash>{1, 2, 3}));
}

}  // namespace
