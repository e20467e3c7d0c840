// Video playback in the running editor: a clip of a real file on the
// timeline, the update thread's decode requests and the application
// thread's lookup at the playhead, on the Vulkan backend (lavapipe).

#include <gtest/gtest.h>

#include "src/dynamic/main.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/core_harness.h"
#include "tests/core_video_fixture.h"

namespace {

TEST(Playback, TheTrackUnderThePlayheadShowsTheFrameAtItsTime) {
  Core_Harness h;
  Core_Harness_Options options;
  options.graphics = true;
  Asset_Hash hash = 0;
  Media_File* m = core_harness_start_with_counter_clip(&h, "playback.mp4", options, &hash);
  App_State* app = h.app();
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->streams[0].video, nullptr);

  Timeline_Document* doc = app->project.timeline;
  Track_Handle track = doc->video_tracks[0];
  Clip* clip = media_init_clip(doc, hash, Clip_Type::video, m->streams[0].index, track);
  ASSERT_NE(clip, nullptr);
  clip->timeline_start = 0;
  clip->track_begin_ts = 0;
  clip->track_end_ts = 4 * 1'000'000'000LL;
  doc->timeline_revision++;
  // its frame index: the stream tasks build it once a clip uses the file
  auto indexed = [&] { return m->streams[0].gradient && m->streams[0].gradient->intraframe_ready.load(); };
  ASSERT_TRUE(core_harness_frames_until(&h, indexed));
  // frame 47 at 30 fps
  int64_t t = (47 * 1'000'000'000LL + 29) / 30;
  doc->playhead.store(t);

  const Video_Frame_Index& index = m->streams[0].gradient->index;
  int64_t pts47 = index.frames[(size_t)index.start_index + 47].pts;
  auto shown = [&] {
    auto it = app->clip_textures.lanes.find(track);
    return app->frame_ready && app->frame_time == t && app->frame_elements.count == 1 &&
           it != app->clip_textures.lanes.end() && it->second.pts == pts47;
  };
  ASSERT_TRUE(core_harness_frames_until(&h, shown));
  EXPECT_NE(app->clip_textures.lanes[track].texture, GFX_TEXTURE_NONE);
  EXPECT_EQ(app->clip_textures.lanes[track].media, m);
  EXPECT_EQ(app->frame_elements.elements[0].key_pts, pts47);
  EXPECT_EQ(track_get(doc, track)->shown_frame_ns, t);
  core_harness_stop(&h);
}

}  // namespace
