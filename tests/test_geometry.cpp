// Where a clip's picture lands in the sequence frame: its natural size by
// clip kind and source stream, then the fit by base scale mode, scale,
// anchor, position and rotation.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/playback/geometry.h"
#include "tests/timeline_fixture.h"

namespace {

using M = Base_Scale_Mode;

// Keys into the fixture's files map. Nothing is ever stored under MISSING, so looking it up takes
// the null path, and tests pass 0 as the source of text and colour clips, which have no media.
constexpr Asset_Hash SOURCE = 11, PROXY = 12, STILL = 13, SOUND = 14, MISSING = 15;

Effect_Variant _variant(Effect_Kind kind) {
  Effect_Variant v;
  // Clears the payload along with the kind, so any field a test leaves alone reads as zero. The
  // kind has to be assigned after this or it would be wiped too.
  std::memset((void*)&v, 0, sizeof v);
  v.kind = kind;
  return v;
}

// Scale and anchor are in per cent, so the defaults mean full size, anchored at the picture's
// centre. Position and the remaining fields stay zero from the initialiser.
Effect_Transform _transform(M mode, float sx = 100, float sy = 100, float ax = 50, float ay = 50) {
  Effect_Transform t = {};
  t.base_scale = mode;
  t.scale[0] = sx;
  t.scale[1] = sy;
  t.anchor[0] = ax;
  t.anchor[1] = ay;
  return t;
}

class Geometry_Test : public Timeline_Test {
 protected:
  void SetUp() override {
    Timeline_Test::SetUp();
    frame(1920, 1080);
    services.user = &files;
    // The lambda captures nothing, so it can serve as a plain callback, and it reaches the map
    // through the user pointer set just above. It hands out a borrowed pointer, since the map
    // keeps ownership, and null for an unknown hash.
    services.media_get = [](void* u, Asset_Hash h) -> Media_File* {
      auto& m = *(std::map<Asset_Hash, std::unique_ptr<Media_File>>*)u;
      auto it = m.find(h);
      return it == m.end() ? nullptr : it->second.get();
    };
  }

  void frame(int64_t w, int64_t h) {
    doc->master_video_size_x = w;
    doc->master_video_size_y = h;
  }

  // A media file whose one stream of `kind` has index `index`.
  Media_File* media(Asset_Hash hash, Media_Stream_Kind kind, int32_t w, int32_t h, int32_t rotation = 0,
                    int32_t aspect_num = 1, int32_t aspect_den = 1, int32_t index = 0,
                    Media_Load_State state = Media_Load_State::done) {
    auto m = std::make_unique<Media_File>();
    m->load_state.store(state);
    m->stream_count = 1;
    Media_Stream& s = m->streams[0];
    s.kind = kind;
    s.index = index;
    s.coded_width = w;
    s.coded_height = h;
    s.rotation = rotation;
    s.sample_aspect_num = aspect_num;
    s.sample_aspect_den = aspect_den;
    Media_File* p = m.get();
    // Storing under a hash already in use destroys the earlier Media_File, so a pointer returned
    // for it by a previous call must not be used afterwards. Entries under other hashes keep their
    // addresses.
    files[hash] = std::move(m);
    return p;
  }

  Clip* clip(Clip_Type type, Asset_Hash src = SOURCE) {
    Clip* c = add(video_track(), 0, SEC, 0, type);
    c->src = src;
    return c;
  }

  // The view is taken afresh on each call, so a test may change the document or the media between
  // two measurements.
  Clip_Source_Geometry geometry(const Clip* c) {
    Document_View view = document_view(doc);
    return clip_source_geometry(&view, &services, c, 0);
  }
  Clip_Fit_Rect fit(const Clip* c, const Effect_Transform& t) {
    Document_View view = document_view(doc);
    return clip_fit_rect(&view, &services, c, t, 0);
  }

  std::map<Asset_Hash, std::unique_ptr<Media_File>> files;
  // Callbacks start out null. SetUp fills in the media lookup, while text_measure stays null until
  // a test supplies one.
  Media_Services services = {};
};

struct Mode_Case {
  M mode;
  float w, h;
};

TEST_F(Geometry_Test, ModesFitLandscapeIntoPortrait) {
  frame(1080, 1920);
  media(SOURCE, Media_Stream_Kind::video, 1920, 1080);
  Clip* c = clip(Clip_Type::video);
  // Fit takes the smaller ratio, 1080 / 1920 = 0.5625, giving 1080 x 607.5. Fill takes the larger,
  // 1920 / 1080 = 1.7778, giving 3413.33 x 1920 and overflowing the sides. Stretch scales each
  // axis on its own, and manual keeps the source size.
  const Mode_Case cases[] = {
      {M::fit, 1080, 607.5f}, {M::fill, 3413.3333f, 1920}, {M::stretch, 1080, 1920}, {M::manual, 1920, 1080}};
  for (const Mode_Case& k : cases) {
    SCOPED_TRACE((int)k.mode);
    Clip_Fit_Rect r = fit(c, _transform(k.mode));
    EXPECT_FLOAT_EQ(r.size[0], k.w);
    EXPECT_FLOAT_EQ(r.size[1], k.h);
    // anchored at its centre, the layer is centred in the frame
    EXPECT_FLOAT_EQ(r.position[0], 540 - k.w / 2);
    EXPECT_FLOAT_EQ(r.position[1], 960 - k.h / 2);
  }
}

TEST_F(Geometry_Test, RotationSwapsTheDisplayedSize) {
  media(SOURCE, Media_Stream_Kind::video, 1920, 1080, 90);
  // The quarter turn makes the picture 1080 x 1920 as displayed, and fitting that into the frame
  // scales it by 1080 / 1920 = 0.5625 to 607.5 x 1080. The layer size is the same rectangle before
  // turning, 1080 x 607.5, so its axes are swapped relative to size.
  Clip_Fit_Rect r = fit(clip(Clip_Type::video), _transform(M::fit));
  EXPECT_FLOAT_EQ(r.source_size[0], 1080);
  EXPECT_FLOAT_EQ(r.source_size[1], 1920);
  EXPECT_FLOAT_EQ(r.size[0], 607.5f);
  EXPECT_FLOAT_EQ(r.size[1], 1080);
  EXPECT_FLOAT_EQ(r.layer_size[0], 1080);
  EXPECT_FLOAT_EQ(r.layer_size[1], 607.5f);
  EXPECT_EQ(r.rotation_degrees, 90);
}

struct Anchor_Case {
  int32_t rotation;
  float sx, sy;
  float anchor[2];  // after mirroring
  float factor[2];  // of the layer size that the anchor sits at
  // Flags are per layer axis, not per screen axis: at 90 or 270 degrees a negative horizontal
  // scale shows up as a vertical mirror, and the other way round.
  bool mirror[2];
};

// A negative scale first reflects the anchor on its axis, 0.25 becoming 0.75. Rotation then maps
// (x, y) to layer fractions: (1 - y, x) at 90, (1 - x, 1 - y) at 180 and (y, 1 - x) at 270. With
// 90 degrees and a scale of -100, (0.75, 0.1) becomes (0.9, 0.75).
TEST_F(Geometry_Test, NegativeScaleMirrorsAndTheAnchorFollowsTheRotation) {
  // anchor (25, 10) per cent of a 100 x 50 manual-size picture
  const Anchor_Case cases[] = {
      {0, 100, 100, {0.25f, 0.1f}, {0.25f, 0.1f}, {false, false}},
      {0, -100, 100, {0.75f, 0.1f}, {0.75f, 0.1f}, {true, false}},
      {90, 100, 100, {0.25f, 0.1f}, {0.9f, 0.25f}, {false, false}},
      {90, -100, 100, {0.75f, 0.1f}, {0.9f, 0.75f}, {false, true}},
      {180, 100, -100, {0.25f, 0.9f}, {0.75f, 0.1f}, {false, true}},
      {270, 100, 100, {0.25f, 0.1f}, {0.1f, 0.75f}, {false, false}},
      {270, 100, -100, {0.25f, 0.9f}, {0.9f, 0.75f}, {true, false}},
  };
  for (const Anchor_Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.rotation << " " << k.sx << " " << k.sy);
    media(SOURCE, Media_Stream_Kind::video, 100, 50, k.rotation);
    Effect_Transform t = _transform(M::manual, k.sx, k.sy, 25, 10);
    t.pos[0] = 7;
    t.pos[1] = -3;
    Clip_Fit_Rect r = fit(clip(Clip_Type::video), t);
    // the layer keeps the picture's own orientation whatever the rotation
    float lw = 100, lh = 50;
    EXPECT_FLOAT_EQ(r.anchor[0], k.anchor[0]);
    EXPECT_FLOAT_EQ(r.anchor[1], k.anchor[1]);
    EXPECT_FLOAT_EQ(r.layer_size[0], lw);
    EXPECT_FLOAT_EQ(r.layer_size[1], lh);
    EXPECT_FLOAT_EQ(r.anchor_offset[0], lw * k.factor[0]);
    EXPECT_FLOAT_EQ(r.anchor_offset[1], lh * k.factor[1]);
    // Position plus anchor offset is the frame centre moved by pos, (967, 537), in every case. At
    // 90 degrees unmirrored the offset is (90, 12.5), so the layer starts at (877, 524.5).
    EXPECT_FLOAT_EQ(r.position[0], 960 + 7 - lw * k.factor[0]);
    EXPECT_FLOAT_EQ(r.position[1], 540 - 3 - lh * k.factor[1]);
    EXPECT_EQ(r.mirror[0], k.mirror[0]);
    EXPECT_EQ(r.mirror[1], k.mirror[1]);
  }
}

TEST_F(Geometry_Test, AnamorphicVideoIsWidenedBeforeFitting) {
  media(SOURCE, Media_Stream_Kind::video, 1440, 1080, 0, 4, 3);
  // The 4:3 pixel aspect widens 1440 to 1920 before the fit, so the picture matches the frame
  // exactly and is not scaled further.
  Clip_Fit_Rect r = fit(clip(Clip_Type::video), _transform(M::fit));
  EXPECT_FLOAT_EQ(r.source_size[0], 1920);
  EXPECT_FLOAT_EQ(r.size[0], 1920);
  EXPECT_FLOAT_EQ(r.size[1], 1080);
  // an aspect term below 1 is unknown, not a squeeze
  media(SOURCE, Media_Stream_Kind::video, 1440, 1080, 0, 0, 1);
  EXPECT_FLOAT_EQ(geometry(clip(Clip_Type::video)).pixel_aspect, 1);
}

struct Source_Case {
  const char* name;
  Clip_Type type;
  Asset_Hash src;
  int32_t stream_index;
  float w, h;
};

// The video stream sits in slot 0 but carries index 3, so the first case passes only if streams
// are matched by their index field. The last case points an audio clip at that same stream and
// still expects no size. The pixel aspect stays 1 even where the size is zero.
TEST_F(Geometry_Test, SourceSizeByClipAndStream) {
  media(SOURCE, Media_Stream_Kind::video, 1280, 720, 0, 1, 1, 3);
  media(STILL, Media_Stream_Kind::picture, 640, 480);
  media(SOUND, Media_Stream_Kind::audio, 0, 0);
  const Source_Case cases[] = {
      {"video stream by its index", Clip_Type::video, SOURCE, 3, 1280, 720},
      {"image stream", Clip_Type::image, STILL, 0, 640, 480},
      {"audio stream", Clip_Type::video, SOUND, 0, 0, 0},
      {"missing media", Clip_Type::video, MISSING, 0, 0, 0},
      {"audio clip", Clip_Type::audio, SOURCE, 3, 0, 0},
  };
  for (const Source_Case& k : cases) {
    SCOPED_TRACE(k.name);
    Clip* c = clip(k.type, k.src);
    c->stream_index = k.stream_index;
    Clip_Source_Geometry g = geometry(c);
    EXPECT_FLOAT_EQ(g.size[0], k.w);
    EXPECT_FLOAT_EQ(g.size[1], k.h);
    EXPECT_FLOAT_EQ(g.pixel_aspect, 1);
  }
}

TEST_F(Geometry_Test, MissingMediaFillsTheFrame) {
  // With no source size the frame stands in for it, and the clip's scale still applies: 50 per
  // cent of 1920 x 1080 is 960 x 540. The reported source size remains zero.
  Clip_Fit_Rect r = fit(clip(Clip_Type::video, MISSING), _transform(M::manual, 50, 50));
  EXPECT_FLOAT_EQ(r.source_size[0], 0);
  EXPECT_FLOAT_EQ(r.size[0], 960);
  EXPECT_FLOAT_EQ(r.size[1], 540);
}

TEST_F(Geometry_Test, TheSourceKeepsItsSizeWhileAProxyPlays) {
  Media_File* source = media(SOURCE, Media_Stream_Kind::video, 3840, 2160);
  media(PROXY, Media_Stream_Kind::video, 960, 540);
  source->proxy = PROXY;
  // Even with the proxy switched on, a loaded source is measured by its own stream, so the size
  // does not change with the proxy setting.
  source->use_proxy = true;
  Clip* c = clip(Clip_Type::video);
  EXPECT_FLOAT_EQ(geometry(c).size[0], 3840);
  // a source not loaded yet is measured by the proxy that stands in for it
  source->load_state.store(Media_Load_State::working);
  EXPECT_FLOAT_EQ(geometry(c).size[0], 960);
  // With the source still loading and no proxy to look up, there is nothing to measure and the
  // size falls to zero.
  source->proxy = 0;
  EXPECT_FLOAT_EQ(geometry(c).size[0], 0);
}

TEST_F(Geometry_Test, TextAndColourClipsTakeTheirIntrinsicSize) {
  Clip* text = clip(Clip_Type::text, 0);
  Effect_Variant tv = _variant(effect_intrinsic_text);
  tv.intrinsic_text.size = 80;
  effect_add(doc, text, tv, false);
  // the laid-out size comes from the text clips' measure
  services.text_measure = [](void*, const Document_View* view, const Clip* c, int64_t t, float size[2]) {
    Effect_Intrinsic_Text s = {};
    if (!clip_text_intrinsics_evaluate(view, c, t, &s)) return false;
    // Width and height come from different formulas, so swapped axes would be caught: a text size
    // of 80 gives 242 x 80.
    size[0] = 3 * s.size + 2;
    size[1] = s.size;
    return true;
  };
  Clip_Source_Geometry g = geometry(text);
  EXPECT_FLOAT_EQ(g.size[0], 242);
  EXPECT_FLOAT_EQ(g.size[1], 80);
  // text is never scaled to the frame
  Clip_Fit_Rect r = fit(text, _transform(M::fill));
  // Fill would otherwise enlarge the text by 1080 / 80 = 13.5.
  EXPECT_FLOAT_EQ(r.size[0], 242);
  EXPECT_FLOAT_EQ(r.size[1], 80);
  // a text clip that cannot be measured has no size and fills the frame
  EXPECT_FLOAT_EQ(fit(clip(Clip_Type::text, 0), _transform(M::manual)).size[0], 1920);
  // A missing measure callback must be tolerated and give a zero size, even for a clip that was
  // measurable a moment ago.
  services.text_measure = nullptr;
  EXPECT_FLOAT_EQ(geometry(text).size[0], 0);

  Clip* colour = clip(Clip_Type::color, 0);
  Effect_Variant cv = _variant(effect_intrinsic_color);
  cv.intrinsic_color.size[0] = 400;
  cv.intrinsic_color.size[1] = 300;
  effect_add(doc, colour, cv, false);
  // Unlike text, a colour clip does follow the scale mode: 400 x 300 is scaled by the smaller of
  // 4.8 and 3.6, giving 1440 x 1080.
  r = fit(colour, _transform(M::fit));
  EXPECT_FLOAT_EQ(r.size[0], 1440);
  EXPECT_FLOAT_EQ(r.size[1], 1080);
}

}  // namespace
