// Frame requests at the playhead: which source frame a clip shows at a
// timeline time (checked against the frame number the decoded picture
// carries), the decode queue's rules, nearest-frame substitution and the
// composite element list.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/playback/frame_request.h"
#include "src/dynamic/playback/update.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/time_index.h"
#include "tests/log_capture.h"
#include "tests/timeline_fixture.h"
#include "tests/video_fixture.h"

namespace {

constexpr Asset_Hash MEDIA = 21;

class Frame_Request_Test : public Timeline_Test {
 protected:
  static void SetUpTestSuite() { g_video_dir = new Temp_Folder(); }
  static void TearDownTestSuite() {
    delete g_video_dir;
    g_video_dir = nullptr;
  }

  void SetUp() override {
    Timeline_Test::SetUp();
    doc->sequence_timebase = 30;
    media_services.user = this;
    media_services.media_get = [](void* u, Asset_Hash h) -> Media_File* {
      auto* self = (Frame_Request_Test*)u;
      auto it = self->files.find(h);
      return it == self->files.end() ? nullptr : it->second;
    };
    requests.media = &media_services;
    requests.logger = &log.logger;
    requests.services.user = this;
    requests.services.queue_decode = [](void* u, Decode_Work_Unit* unit) {
      auto* self = (Frame_Request_Test*)u;
      self->queued.push_back(unit->key_pts);
      self->queued_units.push_back({unit->media, unit->key_pts, unit->preroll});
      // run at once, or leave pending to test the queue's rules
      if (self->decode_now) decode_work(unit);
    };
  }
  void TearDown() override {
    // a pending unit still counts on its media
    for (Decode_Queue* q : {&requests.playback, &requests.exports}) {
      for (int32_t i = 0; i < q->count; i++) {
        Decode_Work_Unit& u = q->units[i];
        if (u.state.load() < Decode_Work_Unit_State::success && u.media) {
          u.media->inflight_tasks.fetch_sub(1);
        }
      }
    }
    Timeline_Test::TearDown();
  }

  Loaded_Video* load(const std::string& rate, Asset_Hash hash = MEDIA) {
    std::string name = "counter_" + std::to_string(hash) + "_" + rate + ".mp4";
    for (char& c : name) c = c == '/' ? '_' : c;
    videos.push_back(std::make_unique<Loaded_Video>(counter_clip(name, rate), &log.logger, &gfx.fake.gfx));
    Loaded_Video* v = videos.back().get();
    EXPECT_TRUE(v->ok);
    v->media->load_state.store(Media_Load_State::done);
    requests.decoder = &v->services;
    files[hash] = v->media.get();
    return v;
  }

  Clip* video_clip(int64_t start, int64_t length, int64_t begin = 0, Asset_Hash hash = MEDIA, int64_t track = 0) {
    Clip* c = add(video_track(track), start, length, begin, Clip_Type::video);
    c->src = hash;
    c->stream_index = files.count(hash) ? 0 : -1;
    for (int32_t i = 0; files.count(hash) && i < files[hash]->stream_count; i++) {
      if (files[hash]->streams[i].kind == Media_Stream_Kind::video) c->stream_index = files[hash]->streams[i].index;
    }
    return c;
  }

  Frame_Request_Context context(double rate = 1) {
    clip_time_index_sync(doc);
    view = document_view(doc);
    return {&requests, &view, rate, 0, frame_counter};
  }

  // The list at t, after letting a decode run for it when asked.
  Composite_Element_List frames_at(int64_t t, bool* ready, bool request = true, bool allow_nearest = false) {
    Frame_Request_Context ctx = context();
    Composite_Element_List list;
    timeline_request_frames_at_ns(&ctx, t, request, allow_nearest, false, &list, ready, nullptr);
    if (!*ready && request) timeline_request_frames_at_ns(&ctx, t, false, allow_nearest, false, &list, ready, nullptr);
    return list;
  }

  Fake_GFX_Scope gfx;
  Captured_Log log;
  Media_Services media_services = {};
  Frame_Requests requests = {};
  std::map<Asset_Hash, Media_File*> files;
  std::vector<std::unique_ptr<Loaded_Video>> videos;
  std::vector<int64_t> queued;
  struct Queued {
    const Media_File* media;
    int64_t key;
    bool preroll;
  };
  std::vector<Queued> queued_units;
  bool decode_now = true;
  uint64_t frame_counter = 1;
  Document_View view;
};

// ---- frame N is frame N

struct Mapping_Case {
  const char* name;
  const char* rate;  // of the source; the sequence runs at 30
  double fps;
  int64_t start, begin;
  float speed;
  bool reversed;
};

TEST_F(Frame_Request_Test, EachSequenceFrameShowsTheSourceFrameItsTimeMapsTo) {
  const Mapping_Case cases[] = {
      {"30 in 30", "30", 30, 0, 0, 1, false},
      {"25 in 30", "25", 25, 0, 0, 1, false},
      {"23.976 in 30", "24000/1001", 24000.0 / 1001, 0, 0, 1, false},
      {"half speed", "30", 30, 0, 0, 0.5f, false},
      {"double speed", "25", 25, 0, 0, 2, false},
      {"reversed", "30", 30, 0, 0, 1, true},
      {"trimmed and mid-timeline", "24000/1001", 24000.0 / 1001, 5 * SEC, SEC / 2, 1, false},
  };
  // stepping, jumping ahead and reading backwards, in sequence frames
  const int64_t walk[] = {0, 1, 2, 3, 17, 18, 40, 12, 11, 5};
  for (const Mapping_Case& k : cases) {
    SCOPED_TRACE(k.name);
    Loaded_Video* v = load(k.rate);
    Clip* c = video_clip(k.start, 2 * SEC, k.begin);
    c->speed = k.speed;
    c->reversed = k.reversed;
    for (int64_t f : walk) {
      int64_t t = k.start + (f * SEC + 29) / 30;
      bool ready = false;
      Composite_Element_List list = frames_at(t, &ready);
      ASSERT_TRUE(ready) << "frame " << f;
      ASSERT_EQ(list.count, 1);
      // the source second this sequence frame shows, and the source frame at or before it
      double local = (double)f / 30;
      double length = 2;
      double source = (double)k.begin / SEC + k.speed * (k.reversed ? length - local : local);
      int32_t expected = (int32_t)std::floor(source * k.fps + 1e-6);
      EXPECT_EQ(fake_stripe_code(list.elements[0].frame), expected) << "frame " << f;
      EXPECT_EQ(list.elements[0].key_pts, v->frame_pts(expected));
    }
    timeline_document_destroy(doc);
    doc = timeline_document_create();
    install_recorder(doc, &rec);
    doc->sequence_timebase = 30;
  }
}

// A 30 fps stream in 1/15360 whose index starts with two frames that
// cannot be decoded (its first keyframe is frame 2).
struct Synthetic_Stream {
  Media_Stream stream = {};
  Video_Gradient_State gradient;
  Synthetic_Stream(bool indexed) {
    stream.kind = Media_Stream_Kind::video;
    stream.time_base_num = 1;
    stream.time_base_den = 15360;
    stream.avg_frame_rate_num = 30;
    stream.avg_frame_rate_den = 1;
    if (!indexed) return;
    for (int64_t i = 0; i < 60; i++) gradient.index.frames.push_back({i * 512, -1, (uint8_t)(i % 10 == 2), {}});
    gradient.index.start_index = 0;
    gradient.index.start_time_pts = gradient.index.last_frame_pts = 0;
    gradient.index.keyframes = {{2 * 512, -1, 2}, {12 * 512, -1, 12}};
    gradient.intraframe_ready.store(true);
    stream.gradient = &gradient;
  }
};

TEST(Frame_Window, WithoutAnIndexTheRateMapsTimesAndBeforeTheFirstKeyframeItIsShown) {
  Synthetic_Stream plain(false), indexed(true);
  Clip clip = {};
  clip.track_end_ts = 2 * SEC;
  clip.speed = 1;
  struct Case {
    Synthetic_Stream* s;
    int64_t t;
    int32_t index;
    int64_t key;
  } cases[] = {
      {&plain, 0, 0, 0},
      {&plain, SEC / 60 - 1, 0, 0},       // rounds to the nearest frame
      {&plain, SEC / 60 + 1, 1, 512},
      {&plain, SEC, 30, 30 * 512},
      {&indexed, 0, 0, 2 * 512},          // frames 0 and 1 show keyframe 2
      {&indexed, SEC / 30, 1, 2 * 512},
      {&indexed, 3 * SEC / 30, 3, 3 * 512},
      {&indexed, SEC / 30 - 100000, 0, 2 * 512},  // the frame at or before
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.t);
    EXPECT_EQ(clip_time_to_frame_index(&clip, &k.s->stream, k.t), k.index);
    int64_t key = -1, target = -1;
    EXPECT_TRUE(clip_decode_window_at(&clip, &k.s->stream, k.t, &key, &target));
    EXPECT_EQ(key, k.key);
  }
  // past the indexed frames (2 s of clip over 60 frames): nothing to show
  int64_t key, target;
  EXPECT_FALSE(clip_decode_window_at(&clip, &indexed.stream, 2 * SEC - 1, &key, &target));
  EXPECT_TRUE(clip_decode_window_at(&clip, &indexed.stream, 2 * SEC - SEC / 30 - 1, &key, &target));
}

struct Snap_Case {
  int64_t t, fps, snapped;
};

TEST(Frame_Snap, TimesSnapToTheStartOfTheirFrame) {
  const Snap_Case cases[] = {
      {0, 30, 0},
      {-5, 30, 0},
      {1'000'000'000, 30, 1'000'000'000},       // on a boundary
      {33'333'334, 30, 33'333'334},             // frame 1 starts at 33,333,333.3 ns
      {66'666'666, 30, 33'333'334},             // 1 ns before frame 2
      {66'666'667, 30, 66'666'667},
      {123, 0, 0},                              // no rate
      {INT64_MAX, 240, 17'895'697'062'500'000}, // frame count capped at 2^32 - 1
  };
  for (const Snap_Case& k : cases) EXPECT_EQ(timeline_snap_to_frame(k.t, k.fps), k.snapped) << k.t;
}

// ---- the queue's rules

struct Queue_Case {
  const char* name;
  int32_t first, second;  // source frames asked, in order
  double rate;            // transport rate of the second request
  bool first_preroll, second_preroll;
  bool cancelled;  // the first unit
  int32_t queued;  // units queued by both calls
};

TEST_F(Frame_Request_Test, OnePendingDecodePerTrackAndStaleOnesCancelled) {
  const Queue_Case cases[] = {
      {"3 frames ahead waits", 10, 13, 1, false, false, false, 1},
      {"20 frames ahead cancels", 10, 30, 1, false, false, true, 1},
      {"20 frames back cancels", 30, 10, 1, false, false, true, 1},
      {"backwards keeps a later frame", 30, 20, -1, false, false, false, 1},
      {"backwards cancels an earlier frame", 20, 30, -1, false, false, true, 1},
      {"preroll meets preroll", 10, 40, 1, true, true, false, 1},
      {"preroll ignores playback", 10, 40, 1, false, true, false, 2},
      {"playback ignores preroll", 10, 40, 1, true, false, false, 2},
  };
  Loaded_Video* v = load("30");
  decode_now = false;
  for (const Queue_Case& k : cases) {
    SCOPED_TRACE(k.name);
    Clip* c = video_clip(0, 4 * SEC);
    Frame_Request_Context first = context(k.rate);
    Composite_Element e;
    bool found = true;
    queued.clear();
    requests.playback.count = 0;
    frame_send_request(&first, c->handle, v->frame_pts(k.first), v->frame_pts(k.first), true, false, false,
                       k.first_preroll, &e, &found);
    EXPECT_FALSE(found);
    requests.playback.units[0].backwards = k.rate < 0;
    Frame_Request_Context second = context(k.rate);
    frame_send_request(&second, c->handle, v->frame_pts(k.second), v->frame_pts(k.second), true, false, false,
                       k.second_preroll, &e, &found);
    EXPECT_EQ((int32_t)queued.size(), k.queued);
    EXPECT_EQ(requests.playback.units[0].cancelled.load(), k.cancelled);
    // finish what was queued, as the workers would
    for (int32_t i = 0; i < requests.playback.count; i++) {
      requests.playback.units[i].state.store(Decode_Work_Unit_State::fail);
      v->media->inflight_tasks.fetch_sub(1);
    }
    EXPECT_TRUE(decode_queue_reset_if_idle(&requests.playback));
  }
}

TEST_F(Frame_Request_Test, AFinishedUnitsSlotIsReusedAndAFullQueueWarns) {
  Loaded_Video* v = load("30");
  decode_now = false;
  // clips on their own tracks do not hold each other back
  std::vector<Clip*> clips;
  for (int64_t i = 0; i < 33; i++) {
    Track_Handle t = track_create(doc, true);
    clips.push_back(add(t, 0, 4 * SEC, 0, Clip_Type::video));
    clips.back()->src = MEDIA;
    clips.back()->stream_index = v->stream->index;
  }
  Frame_Request_Context ctx = context();
  Composite_Element e;
  bool found;
  for (Clip* c : clips) frame_send_request(&ctx, c->handle, v->frame_pts(5), v->frame_pts(5), true, false, false, false, &e, &found);
  EXPECT_EQ(queued.size(), 32u);
  EXPECT_EQ(log.count("decode queue full, frame"), 1);
  EXPECT_FALSE(decode_queue_reset_if_idle(&requests.playback));

  requests.playback.units[7].state.store(Decode_Work_Unit_State::done);
  v->media->inflight_tasks.fetch_sub(1);
  frame_send_request(&ctx, clips[32]->handle, v->frame_pts(5), v->frame_pts(5), true, false, false, false, &e, &found);
  EXPECT_EQ(queued.size(), 33u);
  EXPECT_EQ(requests.playback.count, 32);
  EXPECT_EQ(requests.playback.units[7].clip, clips[32]->handle);
}

// ---- nearest frames

TEST_F(Frame_Request_Test, AStoppedPlayheadShowsTheNearestCachedFrame) {
  Loaded_Video* v = load("30");
  Clip* c = video_clip(0, 4 * SEC);
  // frame 4 in the keyframe cache, frame 8 in the playback cache
  Decode_Work_Unit u;
  v->fill(&u, 4, &v->video.frames.intraframe_lru);
  decode_work(&u);
  v->fill(&u, 8);
  decode_work(&u);
  decode_now = false;

  Frame_Request_Context ctx = context();
  Composite_Element e;
  bool found = true;
  // frame 6 lies as near to 4 as to 8: the keyframe cache wins
  EXPECT_TRUE(frame_send_request(&ctx, c->handle, v->frame_pts(6), v->frame_pts(6), false, true, false, false, &e,
                                 &found));
  EXPECT_FALSE(found);
  EXPECT_EQ(e.key_pts, v->frame_pts(4));
  EXPECT_EQ(fake_stripe_code(e.frame), 4);
  EXPECT_TRUE(frame_send_request(&ctx, c->handle, v->frame_pts(7), 0, false, true, false, false, &e, &found));
  EXPECT_EQ(fake_stripe_code(e.frame), 8);
  // exact hits are found, not substituted
  EXPECT_FALSE(frame_send_request(&ctx, c->handle, v->frame_pts(8), 0, false, true, false, false, &e, &found));
  EXPECT_TRUE(found);
  // playing (no nearest) and export never substitute
  EXPECT_FALSE(frame_send_request(&ctx, c->handle, v->frame_pts(6), 0, false, false, false, false, &e, &found));
  EXPECT_EQ(e.frame.texture, GFX_TEXTURE_NONE);
  EXPECT_FALSE(frame_send_request(&ctx, c->handle, v->frame_pts(6), 0, false, true, true, false, &e, &found));
  EXPECT_TRUE(queued.empty());
}

// ---- the element list

TEST_F(Frame_Request_Test, TheListHoldsEveryVisibleClipOrNothing) {
  load("30");
  Track_Handle second = track_create(doc, true);
  Clip* text = add(second, 0, 4 * SEC, 0, Clip_Type::text);
  Clip* video = video_clip(0, 4 * SEC);
  bool ready = false;
  Composite_Element_List list = frames_at(SEC, &ready);
  ASSERT_TRUE(ready);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.elements[0].clip, video->handle);
  EXPECT_EQ(list.elements[1].clip, text->handle);

  // a soloed track is the only one drawn
  track_get(doc, second)->flags |= track_solo;
  list = frames_at(SEC, &ready);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.elements[0].clip, text->handle);
  track_get(doc, second)->flags &= ~track_solo;
  // without the active flag a track contributes nothing
  track_get(doc, second)->flags &= ~track_active;
  list = frames_at(SEC, &ready);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.elements[0].clip, video->handle);
}

TEST_F(Frame_Request_Test, APictureWithoutItsTextureHoldsTheListBack) {
  Media_File still{};
  still.load_state.store(Media_Load_State::done);
  still.stream_count = 1;
  still.streams[0].kind = Media_Stream_Kind::picture;
  still.streams[0].coded_width = 64;
  still.streams[0].coded_height = 32;
  still.streams[0].linesize = 256;
  files[7] = &still;
  Clip* image = add(video_track(), 0, 4 * SEC, 0, Clip_Type::image);
  image->src = 7;
  Track_Handle second = track_create(doc, true);
  add(second, 0, 4 * SEC, 0, Clip_Type::color);
  frame_counter = 99;

  Frame_Request_Context ctx = context();
  Composite_Element_List list;
  bool ready = true;
  bool empty = timeline_request_frames_at_ns(&ctx, SEC, true, false, false, &list, &ready, nullptr);
  EXPECT_FALSE(ready);
  EXPECT_EQ(list.count, 0);
  EXPECT_FALSE(empty);  // the colour clip was there
  EXPECT_EQ(still.streams[0].last_used_frame, 99u);

  still.streams[0].texture = 5;
  empty = timeline_request_frames_at_ns(&ctx, SEC, true, false, false, &list, &ready, nullptr);
  EXPECT_TRUE(ready);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ((uint32_t)list.elements[0].frame.texture, 5u);
  EXPECT_EQ(list.elements[0].frame.format, GFX_Pixel_Format::RGBA8_UNORM_SRGB);
  EXPECT_EQ(list.elements[0].frame.size[0], 64);
}

TEST_F(Frame_Request_Test, ShownFramesAndClipsPastTheLastFrame) {
  Loaded_Video* v = load("30");
  // 4 s of source, the clip asks for 6 s
  Clip* c = video_clip(0, 6 * SEC);
  Track_Handle empty_track = track_create(doc, true);
  Frame_Request_Context ctx = context();
  Composite_Element_List list;
  Shown_Frames shown;
  bool ready = false;
  timeline_request_frames_at_ns(&ctx, SEC, true, false, false, &list, &ready, &shown);
  EXPECT_FALSE(ready);
  // nothing shown yet: the clip's track keeps its time, the empty one is 0
  ASSERT_EQ(shown.count, 1);
  EXPECT_EQ(shown.track[0], empty_track);
  EXPECT_EQ(shown.ns[0], 0);

  timeline_request_frames_at_ns(&ctx, SEC + 10'000'000, false, false, false, &list, &ready, &shown);
  EXPECT_TRUE(ready);
  ASSERT_EQ(shown.count, 2);
  EXPECT_EQ(shown.track[0], c->track);
  EXPECT_EQ(shown.ns[0], SEC);  // the frame's own time, not the playhead's
  (void)v;

  // past the source's last frame: no element, and nothing held back; its
  // last frame is still shown
  bool empty = timeline_request_frames_at_ns(&ctx, 5 * SEC, true, false, false, &list, &ready, nullptr);
  EXPECT_TRUE(ready);
  EXPECT_EQ(list.count, 0);
  EXPECT_FALSE(empty);
  int64_t last = 4 * SEC - 1;
  EXPECT_FALSE(timeline_request_frames_at_ns(&ctx, last, true, false, false, &list, &ready, nullptr));
  timeline_request_frames_at_ns(&ctx, last, false, false, false, &list, &ready, nullptr);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(fake_stripe_code(list.elements[0].frame), 119);
}

TEST_F(Frame_Request_Test, NoVideoTrackIsReadyAndEmpty) {
  // the editor keeps one, but a document may come without any
  doc->video_track_count = 0;
  Frame_Request_Context ctx = context();
  Composite_Element_List list;
  bool ready = false;
  EXPECT_TRUE(timeline_request_frames_at_ns(&ctx, SEC, true, false, false, &list, &ready, nullptr));
  EXPECT_TRUE(ready);
  EXPECT_EQ(list.count, 0);
}

}  // namespace

// ---- the update thread's video pass while playing

// Prefetches are the pass's preroll requests: the first frames of clips
// about to start, and for clips read backwards the frame before a keyframe.
struct Update_Case {
  const char* name;
  int64_t later_start;  // ns of a clip of the second file on another track; -1 none
  bool reversed;        // the clip under the playhead
  double rate;
  int32_t source_frame;  // the clip's frame at the playhead
  std::vector<std::pair<int, int32_t>> prefetched;  // (file 0 or 1, frame), all of them
};

TEST_F(Frame_Request_Test, WhilePlayingThePassPrefetchesWhatPlaybackWillNeed) {
  const int64_t SEC = 1'000'000'000;
  while (doc->video_track_count < 2) ASSERT_NE(track_create(doc, true), 0u);
  const Update_Case cases[] = {
      {"a clip 1.5 s ahead gets its first two frames", 1'500'000'000, false, 1, 0, {{1, 0}, {1, 1}}},
      {"a clip 2.5 s ahead gets none yet", 2'500'000'000, false, 1, 0, {}},
      {"backwards, 8 frames after a keyframe: the frame before it", -1, false, -1, 18, {{0, 9}}},
      {"backwards, 9 frames after: not yet", -1, false, -1, 19, {}},
      {"forwards there is no need", -1, false, 1, 12, {}},
      {"a reversed clip played forwards reads backwards", -1, true, 1, 18, {{0, 9}}},
      {"in the first group there is nothing before", -1, false, -1, 5, {}},
  };
  Asset_Hash hash = 100;
  for (const Update_Case& c : cases) {
    SCOPED_TRACE(c.name);
    // files of their own, so that no frame is cached from an earlier case;
    // keyframes every 10 frames
    Asset_Hash main = hash++, other = hash++;
    Loaded_Video* files[2] = {load("30", main), load("30", other)};
    Clip* clip = video_clip(0, 3 * SEC, 0, main);
    clip->reversed = c.reversed;
    Clip_Handle handles[2] = {clip->handle, 0};
    if (c.later_start >= 0) handles[1] = video_clip(c.later_start, SEC, 0, other, 1)->handle;
    // the playhead on the sequence frame that shows `source_frame`
    int64_t t = -1;
    for (int64_t f = 0; f < 90 && t < 0; f++) {
      int64_t tf = sequence_frame_start(f, 30);
      if (clip_time_to_frame_index(clip, files[0]->stream, tf) == c.source_frame) t = tf;
    }
    ASSERT_GE(t, 0);
    queued_units.clear();
    auto u = std::make_unique<Timeline_Update>();
    u->requests.media = requests.media;
    u->requests.logger = requests.logger;
    u->requests.services = requests.services;
    u->requests.decoder = requests.decoder;
    u->playing.store(true);
    u->rate.store((float)c.rate);
    u->playhead.store(t);
    u->frame_counter.store(1);
    clip_time_index_sync(doc);
    view = document_view(doc);
    timeline_update_video(u.get(), &view);
    std::vector<std::pair<int, int32_t>> prefetched;
    for (const Queued& q : queued_units) {
      if (!q.preroll) continue;
      int file = q.media == files[1]->media.get() ? 1 : 0;
      int32_t frame = -1;
      for (int32_t n = 0; n < 120 && frame < 0; n++) {
        if (files[file]->frame_pts(n) == q.key) frame = n;
      }
      prefetched.push_back({file, frame});
    }
    std::sort(prefetched.begin(), prefetched.end());
    EXPECT_EQ(prefetched, c.prefetched);
    for (Clip_Handle h : handles) {
      if (h) clip_delete(doc, h);
    }
  }
}
