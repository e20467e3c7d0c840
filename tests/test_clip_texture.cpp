// The texture each display lane shows, what a layer reading a lane is told,
// and the life of picture textures within their memory budget.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "src/dynamic/media/media.h"
#include "src/dynamic/playback/clip_texture.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "tests/log_capture.h"
#include "tests/timeline_fixture.h"
#include "tests/video_fixture.h"

namespace {

// Checks which texture a display lane holds after uploads, what a reader of a lane gets back, and
// when picture textures are made and given up. The tests run on a fake graphics device that counts
// creations and releases, so ownership can be checked by numbers. SetUp points the shared
// Clip_Textures at that device and at a captured log. The fixture owns what texture() makes and
// lends it to lanes through frame(); TearDown releases what is still live while the base fixture
// still stands.
class Clip_Texture_Test : public Timeline_Test {
 protected:
  void SetUp() override {
    Timeline_Test::SetUp();
    textures.gfx = &gfx.fake.gfx;
    textures.logger = &log.logger;
  }
  GFX_Texture texture() {
    GFX_Texture_Desc desc = {{4, 4, 1}, GFX_Pixel_Format::NV12, GFX_HAS_SRV, GFX_Texture_Dim::DIM_2D};
    // NV12 holds 4 x 4 = 16 luma bytes and 4 x 2 = 8 bytes of interleaved chroma, 24 in all.
    std::vector<uint8_t> bytes(24);
    made.push_back(fake_create(&gfx.fake.gfx, desc, bytes.data(), (int64_t)bytes.size(), "video_texture"));
    return made.back();
  }
  void TearDown() override {
    for (GFX_Texture t : made) {
      // A test may have released a texture itself, as the released row below does, so only handles
      // still live in the fake are released here.
      if (gfx.fake.live.count((uint32_t)t)) fake_release(&gfx.fake.gfx, t);
    }
    Timeline_Test::TearDown();
  }
  Composite_Element frame(GFX_Texture t, int64_t pts) {
    Composite_Element e = {};
    e.frame.texture = t;
    e.frame.pts = pts;
    return e;
  }

  Fake_GFX_Scope gfx;
  Captured_Log log;
  Clip_Textures textures = {};
  std::vector<GFX_Texture> made;
  Media_File a, b;
};

TEST_F(Clip_Texture_Test, ALaneFollowsTheFramesItIsGiven) {
  uint64_t lane = video_track();
  GFX_Texture t1 = texture(), t2 = texture();
  clip_texture_upload(&textures, lane, frame(t1, 100), &a);
  EXPECT_EQ(textures.lanes[lane].texture, t1);
  // the same frame again changes nothing; a frame without a texture keeps the picture
  clip_texture_upload(&textures, lane, frame(t1, 100), &a);
  clip_texture_upload(&textures, lane, frame(GFX_TEXTURE_NONE, 200), &a);
  EXPECT_EQ(textures.lanes[lane].texture, t1);
  // The frame without a texture carried pts 200, yet the lane stays at 100: its pts belongs to the
  // picture it holds, not to the last upload call.
  EXPECT_EQ(textures.lanes[lane].pts, 100);
  clip_texture_upload(&textures, lane, frame(t2, 200), &b);
  EXPECT_EQ(textures.lanes[lane].texture, t2);
  EXPECT_EQ(textures.lanes[lane].media, &b);
  // the same frame decoded again into another texture moves the lane along
  GFX_Texture t3 = texture();
  clip_texture_upload(&textures, lane, frame(t3, 200), &b);
  EXPECT_EQ(textures.lanes[lane].texture, t3);
  // another track gets its own lane; the first keeps its picture
  Track_Handle other = track_create(doc, true);
  clip_texture_upload(&textures, other, frame(t1, 100), &a);
  EXPECT_EQ(textures.lanes[lane].texture, t3);
  EXPECT_EQ(textures.lanes[other].texture, t1);
  EXPECT_EQ(gfx.fake.released, 0);  // lanes only borrow
}

// One row of the table: the flags say how the lane is prepared before the read, and warning is
// text that the one new log line must contain.
struct Reader_Case {
  const char* name;
  bool entry;
  bool null_texture;
  bool other_media;
  bool released;
  const char* warning;  // null: none
};

TEST_F(Clip_Texture_Test, AReaderIsToldWhatIsWrongWithTheLane) {
  const Reader_Case cases[] = {
      {"no lane", false, false, false, false, "no texture for clip"},
      {"null texture", true, true, false, false, "null texture for clip"},
      {"another source", true, false, true, false, "is showing another source's texture"},
      {"released", true, false, false, true, "references a released texture"},
      {"well", true, false, false, false, nullptr},
  };
  for (const Reader_Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The rows share one fixture, so the lanes of the row before are dropped first.
    clip_textures_clear(&textures);
    GFX_Texture t = texture();
    if (k.entry) textures.lanes[video_track()] = {k.null_texture ? GFX_TEXTURE_NONE : t, 1, k.other_media ? &b : &a};
    if (k.released) fake_release(&gfx.fake.gfx, t);
    // The captured log grows over all rows, so each row compares against the count just before its
    // own read.
    int before = (int)log.lines().size();
    GFX_Texture got = clip_texture_for_layer(&textures, 7, video_track(), &a);
    std::vector<std::string> lines = log.lines();
    if (!k.warning) {
      EXPECT_EQ((int)lines.size(), before);
      EXPECT_EQ(got, t);
      continue;
    }
    ASSERT_EQ((int)lines.size(), before + 1);
    EXPECT_NE(lines.back().find(k.warning), std::string::npos) << lines.back();
    // Another source's texture and a released one are warned about but still returned; a missing
    // lane or a null texture gives no texture.
    EXPECT_EQ(got, k.entry && !k.null_texture ? t : GFX_TEXTURE_NONE);
  }
}

TEST_F(Clip_Texture_Test, OnlyLanesOfLiveTracksAndPlayersKeepAFrameShown) {
  GFX_Texture shown = texture(), gone = texture(), player = texture();
  Track_Handle deleted = track_create(doc, true);
  textures.lanes[video_track()] = {shown, 1, &a};
  textures.lanes[deleted] = {gone, 1, &a};
  // The low half of this key lies beyond the track pool, so it can name no track; such a lane
  // counts as a player's and needs no live track.
  textures.lanes[((uint64_t)1 << 32) | (TRACK_POOL_SIZE + 3)] = {player, 1, &a};
  track_delete(doc, deleted);
  Document_View view = document_view(doc);
  EXPECT_TRUE(clip_textures_showing(&textures, &view, shown));
  EXPECT_FALSE(clip_textures_showing(&textures, &view, gone));
  EXPECT_TRUE(clip_textures_showing(&textures, &view, player));
  EXPECT_FALSE(clip_textures_showing(&textures, &view, texture()));
}

// ---- picture textures

struct Picture {
  // The stream only points into pixels, so a Picture has to outlive the updates that may read its
  // decoded data.
  std::unique_ptr<Media_File> media = std::make_unique<Media_File>();
  std::vector<uint8_t> pixels;
  Picture(int32_t w, int32_t h) {
    media->stream_count = 1;
    Media_Stream& s = media->streams[0];
    s.kind = Media_Stream_Kind::picture;
    s.coded_width = w;
    s.coded_height = h;
    s.linesize = w * 4;
    pixels.assign((size_t)w * h * 4, 0x80);
    s.decoded_data = pixels.data();
    s.decoded_size = (int64_t)pixels.size();
  }
  Media_Stream& stream() { return media->streams[0]; }
};

TEST_F(Clip_Texture_Test, PicturesGetTexturesWhenAskedForAndGiveThemUpOnlyOverTheBudget) {
  // 64 MiB each
  std::vector<std::unique_ptr<Picture>> pictures;
  std::vector<Media_File*> media;
  for (int i = 0; i < 9; i++) {
    pictures.push_back(std::make_unique<Picture>(4096, 4096));
    media.push_back(pictures.back()->media.get());
  }
  Picture never(16, 16);
  media.push_back(never.media.get());
  // asked for at frames 1..8, oldest first
  for (int i = 0; i < 8; i++) pictures[(size_t)i]->stream().last_used_frame = (uint64_t)i + 1;
  // The ninth picture and the small one were not asked for, so they get no texture whatever the
  // budget.
  image_textures_update(&gfx.fake.gfx, media, 10);
  for (int i = 0; i < 8; i++) EXPECT_NE(pictures[(size_t)i]->stream().texture, 0u) << i;
  EXPECT_EQ(pictures[8]->stream().texture, 0u);
  EXPECT_EQ(never.stream().texture, 0u);
  EXPECT_EQ(gfx.fake.created, 8);

  // 512 MiB is within the budget; a ninth picture asked for much later is
  // over it, and the least recently asked picture unused for 240 frames goes
  pictures[8]->stream().last_used_frame = 300;
  pictures[3]->stream().last_used_frame = 299;
  // Nine textures would be 576 MiB. Picture 0, last asked for at frame 1, has been idle for 299
  // frames and goes; picture 1 is idle for 298, but 512 MiB fits again, so it stays.
  image_textures_update(&gfx.fake.gfx, media, 300);
  EXPECT_NE(pictures[8]->stream().texture, 0u);
  EXPECT_EQ(pictures[0]->stream().texture, 0u);
  EXPECT_NE(pictures[1]->stream().texture, 0u);
  EXPECT_EQ(gfx.fake.released, 1);

  // pictures in use are kept even over the budget
  for (auto& p : pictures) p->stream().last_used_frame = 400;
  pictures[0]->stream().last_used_frame = 400;
  // Picture 0 gets its texture back, which makes 576 MiB again, but each picture was asked for one
  // frame ago, so none may go.
  image_textures_update(&gfx.fake.gfx, media, 401);
  EXPECT_EQ(gfx.fake.released, 1);
  int with_texture = 0;
  for (auto& p : pictures) with_texture += p->stream().texture != 0;
  EXPECT_EQ(with_texture, 9);

  for (Media_File* m : media) image_textures_release(&gfx.fake.gfx, m);
  EXPECT_TRUE(gfx.fake.live.empty());
}

}  // namespace
