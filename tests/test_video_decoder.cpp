// Video decoders, decode jobs and the decoded-frame caches, on clips made by
// the ffmpeg CLI whose top rows carry the frame number in binary (ten
// 32-pixel stripes, bit k white in stripe k), so that frame N is checked to
// be frame N after compression. Textures go to a recording fake of the
// graphics interface whose bytes the tests read back.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/platform/futex.h"
#include "lib/platform/pool.h"
#include "src/dynamic/decoder/frame_pool.h"
#include "src/dynamic/decoder/video.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/load.h"
#include "tests/log_capture.h"
#include "tests/test_files.h"
#include "tests/video_fixture.h"
#include "tests/vulkan_device.h"

namespace {

// Checks decoding from a work unit down to the bytes of the uploaded texture. Decoder tests load a
// clip, run decode jobs on it and compare the number read from the picture with the frame asked
// for; counts of seeks, live decoders and log lines show how the result was reached. Other tests
// use the picture buffer pools through FFmpeg's callback, or feed the frame store synthetic
// pictures without a decoder. The last one repeats playback on a real Vulkan device. Clip files go
// to g_video_dir, which a suite must create before its first test runs.
class VideoDecoder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_video_dir = new Temp_Folder(); }
  static void TearDownTestSuite() {
    delete g_video_dir;
    g_video_dir = nullptr;
  }
  // Both members outlive the Loaded_Video objects in a test body, which keep pointers to the
  // logger and the graphics interface.
  Fake_GFX_Scope gfx;
  Captured_Log log;
  // Counts lines that contain the text, not occurrences. The fixture is built anew for each test,
  // so earlier tests add nothing.
  int32_t count(const std::string& text) const {
    int32_t n = 0;
    for (const std::string& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
  }
};

// ---- frame N is frame N

TEST_F(VideoDecoder, EveryFrameInOrderAndJumpsAtEachRate) {
  for (const char* rate : {"30", "25", "24000/1001"}) {
    // Only "24000/1001" has the character 0 at index 2 ("30" and "25" end there), and its slash
    // could not stand in a file name.
    std::string name = std::string("count_") + (rate[2] == '0' ? "23976" : rate) + ".mp4";
    Loaded_Video v(counter_clip(name, rate), &log.logger, &gfx.fake.gfx);
    ASSERT_TRUE(v.ok) << rate;
    ASSERT_GE(v.frame_count(), 90) << rate;
    for (int32_t n = 0; n < 40; n++) ASSERT_EQ(v.decode(n), n) << rate << " stepping";
    // The jumps mix long ones with the close cases: 60 to 59 is one back, 44 to 45 one forward.
    for (int32_t n : {85, 12, 60, 59, 3, 89, 44, 45}) ASSERT_EQ(v.decode(n), n) << rate << " jumping";
  }
  // A jump back may open a further decoder, so this is a lower bound, while the software notice
  // below comes once for each of the three clips.
  EXPECT_GE(count("video decoder opened: h264 320x240 yuv420p, software"), 3);
  EXPECT_EQ(count("decoding in software (h264, yuv420p)"), 3);
}

// ---- seeks, counted per decoder

TEST_F(VideoDecoder, SeeksOnlyWhenForwardDecodingWouldCostMore) {
  Loaded_Video v(counter_clip("count_30.mp4", "30"), &log.logger, &gfx.fake.gfx);
  ASSERT_TRUE(v.ok);
  ASSERT_EQ(v.gradient.index.keyframes.size() > 3, true);
  // The distances in the table below rest on keyframes at 0, 10, 20 and so on.
  ASSERT_EQ(v.gradient.index.keyframes[1].frame_index - v.gradient.index.start_index, 10) << "a keyframe every 10";
  // A request behind every idle decoder takes a free slot rather than
  // rewind one; seeks are counted over all decoders.
  struct Step {
    int32_t frame;
    // Total over all decoders since the video was loaded, not the seeks of this step alone.
    int64_t seeks;
    size_t decoders;
    const char* what;
  } steps[] = {
      {3, 0, 1, "a fresh decoder in the first GOP reads from the start"},
      {4, 0, 1, "a step forward"},
      {5, 0, 1, "a step forward"},
      {15, 0, 1, "ten ahead, past a keyframe: still forward"},
      {26, 1, 1, "eleven ahead past a keyframe seeks"},
      {25, 2, 2, "one back seeks (on a free slot's decoder)"},
      {33, 2, 2, "seven ahead of the nearest, past a keyframe: forward"},
      {39, 2, 2, "forward within the group"},
      {44, 2, 2, "five ahead past a keyframe: forward"},
      {56, 3, 2, "twelve ahead past a keyframe seeks"},
      {56, 4, 2, "the same frame again is at the position: seeks"},
  };
  // Traced: 15 to 26 is eleven ahead and seeks. 25 then lies behind the single decoder, so a
  // second one opens and seeks, as 25 is past the first group. In the last step the decoder left
  // at 25 is still behind 56, so no third one is opened.
  for (const Step& s : steps) {
    ASSERT_EQ(v.decode(s.frame), s.frame) << s.what;
    // One entry for each decoder the stream holds, so its size is the decoder count.
    std::vector<int64_t> seeks = v.seeks();
    EXPECT_EQ(seeks.size(), s.decoders) << s.what;
    int64_t total = 0;
    for (int64_t n : seeks) total += n;
    EXPECT_EQ(total, s.seeks) << s.what << " (frame " << s.frame << ")";
  }
  // With every slot taken, one back rewinds the decoder itself.
  Loaded_Video full(counter_clip("count_30.mp4", "30"), &log.logger, &gfx.fake.gfx);
  std::vector<Decoder_Handle> held;
  {
    // Decoders are allocated with the map's mutex held, here and in the other tests.
    std::lock_guard lock(full.video.decode_map.mutex);
    // Fourteen of the fifteen slots are taken and never let go, which leaves a single decoder for
    // the calls below.
    for (int32_t i = 0; i < 14; i++) held.push_back(decoder_allocate(&full.video.decode_map, 0, 15360, false));
  }
  ASSERT_EQ(full.decode(30), 30);
  ASSERT_EQ(full.decode(31), 31);
  ASSERT_EQ(full.decode(30), 30);
  EXPECT_EQ(full.seeks().size(), 15u);
  int64_t total = 0;
  for (int64_t n : full.seeks()) total += n;
  // Frame 30 on a fresh decoder is past the first group and seeks, 31 is a step, and 30 again has
  // no free slot to go to and seeks back.
  EXPECT_EQ(total, 2) << "the jump in and the step back";
  Loaded_Video fresh(counter_clip("count_30.mp4", "30"), &log.logger, &gfx.fake.gfx);
  ASSERT_EQ(fresh.decode(55), 55);
  EXPECT_EQ(fresh.seeks(), std::vector<int64_t>{1}) << "a fresh decoder past the first GOP seeks";
}

// Takes every slot by hand, so that no job can get a decoder, then checks the failed state, the
// rate of the warning and the recovery once a slot is let go.
TEST_F(VideoDecoder, SixteenthConcurrentPositionFailsWithOneWarningPerSecond) {
  Loaded_Video v(counter_clip("count_30.mp4", "30"), &log.logger, &gfx.fake.gfx);
  ASSERT_TRUE(v.ok);
  // Fifteen positions decoding at once hold every decoder.
  std::vector<Decoder_Handle> held;
  {
    std::lock_guard lock(v.video.decode_map.mutex);
    // The positions are frames 0, 5, 10 up to 70; frame 80 is the sixteenth.
    for (int32_t i = 0; i < 15; i++) held.push_back(decoder_allocate(&v.video.decode_map, v.frame_pts(i * 5), 15360, false));
  }
  for (Decoder_Handle h : held) ASSERT_NE(h, 0u);
  // Compared as a difference, so warnings from before this point do not matter.
  int32_t before = count("no decoder available");
  Decode_Work_Unit_State state;
  for (int32_t i = 0; i < 5; i++) {
    EXPECT_EQ(v.decode(80, &state), -1);
    EXPECT_EQ(state, Decode_Work_Unit_State::fail);
  }
  EXPECT_LE(count("no decoder available"), before + 1) << "at most one a second";
  // Slightly longer than the one-second window of the warning, so the next failure must log again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  int32_t after_pause = count("no decoder available");
  EXPECT_EQ(v.decode(80, &state), -1);
  EXPECT_EQ(state, Decode_Work_Unit_State::fail);
  EXPECT_EQ(count("no decoder available"), after_pause + 1) << "a second later it warns again";
  // The message carries the clip's file name and the frame's timestamp, not its number.
  EXPECT_GE(count("[count_30.mp4] no decoder available, frame " + std::to_string(v.frame_pts(80)) + " dropped"), 1);
  EXPECT_EQ(v.media->inflight_tasks.load(), 0) << "failed jobs count down too";
  // One position lets go: the next request gets its decoder.
  {
    std::lock_guard lock(v.video.decode_map.mutex);
    // Setting the state to done is how a job lets its decoder go; the slot can then be taken over
    // by another position.
    lf_get(&v.video.decode_map.data, held[3])->state.store(Media_Decoder_State::done);
  }
  EXPECT_EQ(v.decode(80, &state), 80);
  EXPECT_EQ(state, Decode_Work_Unit_State::done);
}

// A preroll job decodes its frame and leaves its decoder parked there. The next frame in line may
// take that decoder, but a request elsewhere has to find another.
TEST_F(VideoDecoder, ParkedPrerollDecoderIsNotStolen) {
  Loaded_Video v(counter_clip("count_30.mp4", "30"), &log.logger, &gfx.fake.gfx);
  ASSERT_TRUE(v.ok);
  Decode_Work_Unit u;
  v.fill(&u, 60);
  u.preroll = true;
  decode_work(&u);
  // The job was run without the decode helper, so the picture is read from the cache here.
  ASSERT_EQ(v.stripes(60), 60);
  ASSERT_EQ(v.decode(61), 61) << "the continuation takes the parked decoder";
  ASSERT_EQ(v.seeks().size(), 1u);
  // 70 is nine ahead of 61, so this preroll goes on with the same decoder. Had it opened another,
  // the final count would be 3 instead of 2.
  v.fill(&u, 70);
  u.preroll = true;
  decode_work(&u);
  ASSERT_EQ(v.decode(20), 20) << "a request elsewhere";
  EXPECT_EQ(v.seeks().size(), 2u) << "takes a free slot, not the parked decoder";
}

// A decoder idle for 2 s leaves its stream at the next pass; one at work,
// or idle for less, stays. What leaves is freed later, off the map.
TEST_F(VideoDecoder, IdleDecodersLeaveTheirStreamAfterTwoSeconds) {
  Loaded_Video v(counter_clip("count_30.mp4", "30"), &log.logger, &gfx.fake.gfx);
  ASSERT_TRUE(v.ok);
  // a real decoder left at frame 5, an empty one, and one still at work
  ASSERT_EQ(v.decode(5), 5);
  Decoder_Map* map = &v.video.decode_map;
  int64_t idle = 0;
  // Finds the time at which the one used decoder went idle, as the largest value in the map. Slot
  // 0 is not looked at.
  for (int64_t i = 1; i < map->data.base.capacity; i++) idle = std::max(idle, map->data.items[i].time_idle.load());
  ASSERT_GT(idle, 0) << "a job marks its decoder idle when it lets go";
  Decoder_Handle working, empty;
  {
    std::lock_guard lock(map->mutex);
    // Both come back from the allocation as being at work; one of them is turned idle just below.
    working = decoder_allocate(map, v.frame_pts(0), 15360, false);
    empty = decoder_allocate(map, v.frame_pts(0), 15360, false);
  }
  ASSERT_NE(working, 0u);
  ASSERT_NE(empty, 0u);
  lf_get(&map->data, empty)->state.store(Media_Decoder_State::done);
  // One nanosecond later than the real decoder, which lets the passes test both sides of the
  // limit.
  lf_get(&map->data, empty)->time_idle.store(idle + 1);
  // From here first is the real decoder's idle time and idle is the empty one's.
  int64_t first = idle;
  idle += 1;
  Media_File* media = v.media.get();
  std::unique_ptr<Decoder_Batch> batch;
  auto pass = [&](int64_t now) {
    // The old batch goes first, so a pass that reaps nothing leaves the pointer null and counts as
    // 0.
    batch.reset();
    media_reap_idle_decoders(std::span<Media_File* const>(&media, 1), now, &batch);
    return batch ? batch->count : 0;
  };
  struct Pass {
    int64_t now;
    int32_t reaped;
  };
  // In the first pass the real decoder is one nanosecond short of the limit, so nothing leaves. In
  // the second the empty one has reached it exactly and the real one is a nanosecond past it: both
  // go. The third finds just the one at work.
  for (Pass p : {Pass{first + DECODER_IDLE_NS - 1, 0}, Pass{idle + DECODER_IDLE_NS, 2}, Pass{idle + 10 * DECODER_IDLE_NS, 0}}) {
    EXPECT_EQ(pass(p.now), p.reaped) << p.now - first;
    EXPECT_EQ(batch != nullptr, p.reaped > 0) << "a batch only for decoders that leave";
    // A reaped decoder counts as a task in flight until decoder_batch_free has run, which keeps
    // the media from going away under it.
    EXPECT_EQ(media->inflight_tasks.load(), p.reaped) << "the media stays until they are freed";
    if (batch) decoder_batch_free(batch.get());
    EXPECT_EQ(media->inflight_tasks.load(), 0);
  }
  EXPECT_NE(lf_get(&map->data, working), nullptr) << "a decoder at work stays";
  // its idle time starts at the first pass after it lets go
  lf_get(&map->data, working)->state.store(Media_Decoder_State::done);
  int64_t now = idle + 20 * DECODER_IDLE_NS;
  EXPECT_EQ(pass(now), 0);
  // This decoder was set to done without an idle time, so the pass stamps it with its own now and
  // reaps nothing. A full idle period has to follow that stamp.
  EXPECT_EQ(lf_get(&map->data, working)->time_idle.load(), now);
  ASSERT_EQ(pass(now + DECODER_IDLE_NS), 1);
  // The handle no longer resolves once the slot has been given up, even though the variable still
  // holds its old value.
  EXPECT_EQ(lf_get(&map->data, working), nullptr) << "its slot is free, its handle stale";
  decoder_batch_free(batch.get());
  // the stream decodes again with a fresh decoder
  EXPECT_EQ(v.decode(7), 7);
}

// ---- picture buffers shared between decoders

// Frames asked of the pools as a decoder asks: by its context, the
// picture's size and its context's pixel format. Null on failure.
AVFrame* _pooled_frame(AVCodecContext* c, int w, int h) {
  AVFrame* f = av_frame_alloc();
  // The get_buffer2 callback reads format, width and height from the frame, so they are set before
  // the call.
  f->format = c->pix_fmt;
  f->width = w;
  f->height = h;
  // av_frame_free also sets f to null, and that is the null returned on failure.
  if (c->get_buffer2(c, f, AV_GET_BUFFER_FLAG_REF) < 0) av_frame_free(&f);
  return f;
}

// Asks for pictures of several layouts from several contexts and checks that one pool serves one
// layout, whichever decoder asks. Line sizes and planes must match those of FFmpeg's own allocator
// on the same context.
TEST(VideoFramePools, OneLayoutOnePoolLaidOutAsFfmpegLaysItOut) {
  Video_Frame_Pools pools;
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_NE(h264, nullptr);
  std::vector<AVCodecContext*> contexts;
  // opened, as FFmpeg's default allocator (the reference) needs
  auto context = [&](AVPixelFormat fmt) {
    AVCodecContext* c = avcodec_alloc_context3(h264);
    // Attached before the open, so the callback is in place for whatever the codec asks for
    // afterwards.
    video_frame_pools_attach(&pools, c);
    EXPECT_GE(avcodec_open2(c, h264, nullptr), 0);
    // Set after the open: no packet is decoded here that would tell the context its pixel format.
    c->pix_fmt = fmt;
    contexts.push_back(c);
    return c;
  };
  AVCodecContext* a = context(AV_PIX_FMT_YUV420P);
  AVCodecContext* b = context(AV_PIX_FMT_YUV420P);
  AVCodecContext* c422 = context(AV_PIX_FMT_YUV422P10LE);
  AVCodecContext* pal = context(AV_PIX_FMT_PAL8);
  EXPECT_EQ(a->get_buffer2, &video_frame_pools_get_buffer);
  struct Case {
    const char* what;
    AVCodecContext* ctx;
    int w, h;
    // Pools and fallbacks are running totals after the case, so the order of the cases matters.
    int32_t pools;
    int64_t fallbacks;
  };
  // The second decoder's 1920x1088 adds no pool; another size, an odd size and another format add
  // one each, up to 4. The paletted picture leaves the pools at 4 and raises the fallbacks to 1.
  const Case cases[] = {
      {"1080p", a, 1920, 1088, 1, 0},         {"the same layout, another decoder", b, 1920, 1088, 1, 0},
      {"another size", a, 640, 480, 2, 0},     {"an odd size", b, 321, 241, 3, 0},
      {"another format", c422, 1920, 1088, 4, 0}, {"paletted: FFmpeg's own", pal, 64, 64, 4, 1},
  };
  for (const Case& k : cases) {
    AVFrame* ours = _pooled_frame(k.ctx, k.w, k.h);
    ASSERT_NE(ours, nullptr) << k.what;
    EXPECT_EQ(pools.count, k.pools) << k.what;
    EXPECT_EQ(pools.fallbacks, k.fallbacks) << k.what;
    // FFmpeg's default allocator on the same context is the reference.
    AVFrame* theirs = av_frame_alloc();
    theirs->format = k.ctx->pix_fmt;
    theirs->width = k.w;
    theirs->height = k.h;
    ASSERT_GE(avcodec_default_get_buffer2(k.ctx, theirs, 0), 0) << k.what;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; i++) {
      EXPECT_EQ(ours->linesize[i], theirs->linesize[i]) << k.what << " plane " << i;
      EXPECT_EQ(ours->buf[i] != nullptr, theirs->buf[i] != nullptr) << k.what << " plane " << i;
      if (ours->buf[i] && theirs->buf[i]) {
        // A pooled buffer may be larger than FFmpeg's but not smaller, since the decoder may write
        // as far as it would there.
        EXPECT_GE(ours->buf[i]->size, theirs->buf[i]->size) << k.what << " plane " << i;
      }
      if (ours->buf[i]) {
        // Checks that the start of the plane is aligned to 16 bytes.
        EXPECT_EQ((uintptr_t)ours->data[i] % 16, 0u) << k.what << " plane " << i;
      }
    }
    av_frame_free(&theirs);
    av_frame_free(&ours);
  }
  // A buffer one decoder gives back is the next another takes: its pages are
  // already touched.
  AVFrame* first = _pooled_frame(a, 1920, 1088);
  ASSERT_NE(first, nullptr);
  // The address is kept to compare it later; the memory itself is not touched after the frame is
  // freed.
  uint8_t* pages = first->data[0];
  av_frame_free(&first);
  // Asked for by the other context, so an equal address shows that the buffer went through the
  // shared pool.
  AVFrame* second = _pooled_frame(b, 1920, 1088);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->data[0], pages);
  for (AVCodecContext* c : contexts) avcodec_free_context(&c);
  // The frame holds its own reference to the buffer, so it can be freed after the contexts. The
  // pools are released last.
  av_frame_free(&second);
  video_frame_pools_release(&pools);
}

// Removes pools while a frame from one of them is still held, and shows by writing to the memory
// that neither trimming nor releasing takes the frame's buffer away.
TEST(VideoFramePools, TrimmedOrReleasedPoolsLeaveHeldFramesIntact) {
  Video_Frame_Pools pools;
  AVCodecContext* c = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
  ASSERT_NE(c, nullptr);
  // The codec is not opened: these pictures come from the pools, and FFmpeg's default allocator is
  // not used.
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  video_frame_pools_attach(&pools, c);
  AVFrame* held = _pooled_frame(c, 320, 240);
  AVFrame* other = _pooled_frame(c, 640, 480);
  ASSERT_NE(held, nullptr);
  ASSERT_NE(other, nullptr);
  // One layout now has no frame in use while the other does, so the trim below meets both cases.
  av_frame_free(&other);
  // Read after the requests, so neither pool was last used later than this.
  int64_t used = clock_monotonic_ns();
  struct Trim {
    int64_t now, idle;
    int32_t left;
  };
  // With no time passed both pools stay. Ten seconds on, with a limit of one, both go, the one
  // whose frame is held included.
  for (Trim t : {Trim{used, 1'000'000'000, 2}, Trim{used + 10'000'000'000, 1'000'000'000, 0}}) {
    video_frame_pools_trim(&pools, t.now, t.idle);
    EXPECT_EQ(pools.count, t.left) << t.now - used;
  }
  // the frame outlives its pool, and the layout gets a new one
  std::memset(held->data[0], 200, (size_t)held->linesize[0] * 240);
  AVFrame* fresh = _pooled_frame(c, 320, 240);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(pools.count, 1);
  // The held buffer is not handed out a second time.
  EXPECT_NE(fresh->data[0], held->data[0]);
  video_frame_pools_release(&pools);
  EXPECT_EQ(pools.count, 0);
  avcodec_free_context(&c);
  std::memset(fresh->data[0], 7, (size_t)fresh->linesize[0] * 240);
  // First byte of the last row: still 200 after the new frame was filled with 7, so the two share
  // no memory.
  EXPECT_EQ(held->data[0][held->linesize[0] * 239], 200);
  av_frame_free(&fresh);
  av_frame_free(&held);
}

TEST_F(VideoDecoder, AFreshDecoderSharesBuffersAndAnMp4TakesTheLoadedAnalysis) {
  struct Case {
    const char* name;
    const char* extra;
    // The MP4's decoders take the stream analysis made at load; the MKV's do not, though both
    // decode the same frames.
    bool from_load;
  };
  const Case cases[] = {
      {"count_30.mp4", "", true},
      {"count_30.mkv", "-c:v libx264 -preset ultrafast -g 10 -bf 2 -sc_threshold 0", false},
  };
  for (const Case& c : cases) {
    Loaded_Video v(counter_clip(c.name, "30", "320x240", c.extra), &log.logger, &gfx.fake.gfx);
    ASSERT_TRUE(v.ok) << c.name;
    // 5 lies behind the decoder at 60 and opens a second; 61 and 6 then continue the two positions
    // in turn.
    for (int32_t n : {60, 5, 61, 6, 33}) ASSERT_EQ(v.decode(n), n) << c.name;
    Decoder_Map* map = &v.video.decode_map;
    int32_t live = 0;
    for (int64_t i = 1; i < map->data.base.capacity; i++) {
      // A free slot can still hold data of an earlier decoder, so the live bit of its generation
      // decides what is checked.
      if (!(map->data.base.generation[i].load() & LF_LIVE_BIT)) continue;
      live++;
      EXPECT_EQ(map->data.items[i].stream_info_from_load, c.from_load) << c.name;
    }
    EXPECT_GE(live, 2) << c.name << ": a jump behind the open decoder opens another";
    // The decoders of one clip ask for the same layout, so they share a pool.
    EXPECT_EQ(v.frame_pools.count, 1) << c.name;
    EXPECT_EQ(v.frame_pools.fallbacks, 0) << c.name;
  }
}

// ---- jobs on the worker pool

TEST_F(VideoDecoder, PositionsDecodeInParallelOnThePool) {
  // Plays three positions side by side on four workers: frames 2 to 11, 40 to 49 and 75 to 84, one
  // step of each per round.
  Loaded_Video v(counter_clip("count_30.mp4", "30"), &log.logger, &gfx.fake.gfx);
  ASSERT_TRUE(v.ok);
  Worker_Pool pool;
  ASSERT_TRUE(pool_init(&pool, 4, "decode", pool_worker_init, nullptr, pool_worker_fini, nullptr));
  const int32_t starts[3] = {2, 40, 75};
  for (int32_t step = 0; step < 10; step++) {
    // The tasks point at these units on the stack, so the round may not end before the wait below
    // has seen each of them finish.
    Decode_Work_Unit units[3];
    for (int32_t i = 0; i < 3; i++) {
      v.fill(&units[i], starts[i] + step);
      pool_add_task(&pool, nullptr, [](Pool_Task* t) { decode_work((Decode_Work_Unit*)t->data); }, &units[i], i);
    }
    // States below 2 are unfinished. The acquire load makes the job's results visible here before
    // the stripes are read.
    for (Decode_Work_Unit& u : units) {
      while ((uint8_t)u.state.load(std::memory_order_acquire) < 2) std::this_thread::yield();
      EXPECT_EQ(u.state.load(), Decode_Work_Unit_State::done);
    }
    for (int32_t start : starts) ASSERT_EQ(v.stripes(start + step), start + step);
  }
  EXPECT_EQ(pool_stop(&pool, 5'000'000'000), 0);
  std::vector<int64_t> seeks = v.seeks();
  // An upper bound, as a position may pick up a decoder that another has just let go.
  EXPECT_LE(seeks.size(), 3u) << "each position keeps its decoder";
  int64_t total = 0;
  for (int64_t s : seeks) total += s;
  // At most the jump into each position. The one at frame 2 lies in the first group and needs
  // none.
  EXPECT_LE(total, 3) << "steps forward never seek";
  EXPECT_EQ(v.media->inflight_tasks.load(), 0);
}

// Refuses a job in two ways, by draining and by a clip that no longer resolves. In both the job
// must fail before it takes a decoder and still give back its counts.
TEST_F(VideoDecoder, DrainingOrStaleClipFailsAtOnce) {
  Loaded_Video v(counter_clip("count_30.mp4", "30"), &log.logger, &gfx.fake.gfx);
  ASSERT_TRUE(v.ok);
  Media_Background_Jobs jobs;
  jobs.pending.store(0);
  jobs.draining.store(true);
  jobs.stop.store(false);
  v.services.background = &jobs;
  // Stands in for the code that queues a job and counts it as pending; the job itself counts down,
  // also when it fails.
  jobs.pending.fetch_add(1);
  Decode_Work_Unit_State state;
  EXPECT_EQ(v.decode(5, &state), -1);
  EXPECT_EQ(state, Decode_Work_Unit_State::fail);
  EXPECT_EQ(jobs.pending.load(), 0);
  // Draining is off again, so the second failure can come just from the clip check.
  jobs.draining.store(false);
  v.services.clip_resolves = [](void*, uint64_t) { return false; };
  jobs.pending.fetch_add(1);
  EXPECT_EQ(v.decode(5, &state), -1);
  EXPECT_EQ(state, Decode_Work_Unit_State::fail);
  EXPECT_EQ(jobs.pending.load(), 0);
  EXPECT_EQ(v.media->inflight_tasks.load(), 0);
  EXPECT_TRUE(v.seeks().empty()) << "no decoder was taken";
}

// ---- bad input

TEST_F(VideoDecoder, TruncatedAndCorruptFilesDecodeWhatTheyCanWithoutACrash) {
  std::string whole = read_file(counter_clip("count_30.mp4", "30"));
  std::string truncated = g_video_dir->path + "/truncated.mp4";
  {
    std::ofstream out(truncated);
    // Cuts the file in half; the load must still succeed and find frames.
    out << whole.substr(0, whole.size() / 2);
  }
  Loaded_Video v(truncated, &log.logger, &gfx.fake.gfx);
  ASSERT_TRUE(v.ok);
  int32_t frames = v.frame_count();
  ASSERT_GT(frames, 10);
  EXPECT_EQ(v.decode(5), 5);
  // The index says where the file ends; past it the frame does not exist.
  Decode_Work_Unit u;
  v.fill(&u, frames - 1);
  // Aims past the last indexed frame. The job ends as done, not as failed: a picture that does not
  // exist is no decoder failure.
  u.key_pts = u.target_pts = v.frame_pts(frames - 1) + 10 * 512;
  decode_work(&u);
  EXPECT_EQ(u.state.load(), Decode_Work_Unit_State::done);
  EXPECT_EQ(v.decode(3), 3) << "the decoder recovers by seeking";

  // Garbage over the middle third of the pictures.
  std::string corrupt = whole;
  // Every seventh byte of the middle third gets a value made from its position, so the start of
  // the file stays as it was.
  for (size_t i = whole.size() / 3; i < whole.size() * 2 / 3; i += 7) corrupt[i] = (char)(i * 131);
  std::string corrupt_path = g_video_dir->path + "/corrupt.mp4";
  {
    std::ofstream out(corrupt_path);
    out << corrupt;
  }
  Loaded_Video c(corrupt_path, &log.logger, &gfx.fake.gfx);
  ASSERT_TRUE(c.ok);
  for (int32_t n = 0; n < c.frame_count(); n += 3) {
    Decode_Work_Unit_State state;
    // The returned number is not checked, since a damaged picture may be missing or wrong; the
    // state must still be done.
    c.decode(n, &state);
    EXPECT_EQ(state, Decode_Work_Unit_State::done);
  }
  EXPECT_EQ(c.decode(2), 2) << "frames before the damage still decode";
  EXPECT_LE(count("[Decoder] video decode error"), 4) << "decode errors are rate limited per decoder";
}

TEST_F(VideoDecoder, BrokenPicturesLogOneDecodeErrorPerSecond) {
  // Intra-only pictures, so that every broken packet is its own error.
  std::string path = counter_clip("count_mjpeg.avi", "30", "320x240", "-c:v mjpeg -q:v 3");
  std::string bytes = read_file(path);
  // Overwrites every 97th byte in the middle half, so the first quarter of the file, with the
  // early pictures, stays intact.
  for (size_t i = bytes.size() / 4; i < bytes.size() * 3 / 4; i += 97) bytes[i] = (char)0xFF;
  std::string broken = g_video_dir->path + "/broken_mjpeg.avi";
  {
    std::ofstream out(broken);
    out << bytes;
  }
  Loaded_Video v(broken, &log.logger, &gfx.fake.gfx);
  ASSERT_TRUE(v.ok);
  auto started = std::chrono::steady_clock::now();
  for (int32_t n = 0; n < v.frame_count(); n++) {
    Decode_Work_Unit_State state;
    v.decode(n, &state);
    ASSERT_EQ(state, Decode_Work_Unit_State::done);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  int32_t errors = count("[Decoder] video decode error (");
  EXPECT_GE(errors, 1) << "the damage is reported";
  // Whole seconds plus one, times the number of decoders: a run of 2.7 seconds with one decoder
  // allows 3 lines.
  EXPECT_LE(errors, (int32_t)seconds * (int32_t)v.seeks().size() + (int32_t)v.seeks().size()) << "once a second per decoder";
  EXPECT_EQ(v.decode(1), 1) << "pictures before the damage decode";
}

// ---- hardware

TEST_F(VideoDecoder, VaapiWhereADeviceOpensElseSoftware) {
  Loaded_Video v(counter_clip("count_30.mp4", "30"), &log.logger, &gfx.fake.gfx);
  ASSERT_TRUE(v.ok);
  AVBufferRef* device = nullptr;
  // Opened just to see whether the node exists and may be used; the device context opens the path
  // itself.
  int fd = open("/dev/dri/renderD128", O_RDWR);
  if (fd >= 0) {
    close(fd);
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, "/dev/dri/renderD128", nullptr, 0) < 0) device = nullptr;
  }
  // Set before the first decode, so the decoders of this video find the device when they open.
  v.services.hw_device = device;
  v.services.hw_available = device != nullptr;
  for (int32_t n : {0, 1, 2, 30, 12}) ASSERT_EQ(v.decode(n), n);
  Video_Decoder_Kind kind = v.video.frames.last_decoder_kind.load();
  if (!device) {
    EXPECT_EQ(kind, Video_Decoder_Kind::software) << "the fallback without a device";
    EXPECT_GE(count("320x240 yuv420p, software"), 1);
    EXPECT_EQ(count("(VAAPI)"), 0);
    // With no device the pointer is null, which av_buffer_unref accepts.
    av_buffer_unref(&device);
    GTEST_SKIP() << "no VAAPI device opens here (/dev/dri/renderD128); software fallback asserted";
  }
  // Two good outcomes: the hardware decoder is reported once, or the switch to software is.
  EXPECT_TRUE(count("hardware (VAAPI)") == 1 || count("switching to software") == 1);
  v.services.no_hwaccel = true;
  Loaded_Video sw(counter_clip("count_30.mp4", "30"), &log.logger, &gfx.fake.gfx);
  sw.services.hw_device = device;
  sw.services.hw_available = true;
  // The device is offered here as well, so a software decoder shows that the switch wins over it.
  sw.services.no_hwaccel = true;
  ASSERT_EQ(sw.decode(4), 4);
  EXPECT_EQ(sw.video.frames.last_decoder_kind.load(), Video_Decoder_Kind::software) << "ffmpeg_no_hwaccel";
  // The streams are released by hand, so that their decoders are gone before this test drops its
  // reference to the device.
  video_decode_stream_release(&v.video);
  video_decode_stream_release(&sw.video);
  v.ok = sw.ok = false;
  av_buffer_unref(&device);
}

// ---- caches

TEST(FrameCache, CapacitiesBySize) {
  // The pixel count decides: 2048x1025 is 2,099,200 pixels and keeps the large caches, 2048x1026
  // is 2,101,248 and gets the small ones.
  struct Case {
    int64_t w, h;
    Frame_Cache_Capacities want;
  } cases[] = {
      {1920, 1080, {64, 32, 32}}, {320, 240, {64, 32, 32}}, {2048, 1025, {64, 32, 32}},
      {2048, 1026, {24, 28, 12}}, {3840, 2160, {24, 28, 12}},
  };
  for (const Case& c : cases) {
    Frame_Cache_Capacities got = frame_cache_capacities(c.w, c.h);
    EXPECT_EQ(got.playback, c.want.playback) << c.w << "x" << c.h;
    EXPECT_EQ(got.encoder, c.want.encoder) << c.w << "x" << c.h;
    EXPECT_EQ(got.intraframe, c.want.intraframe) << c.w << "x" << c.h;
  }
}

TEST(FrameCache, UploadLayoutByPixelFormat) {
  struct Case {
    AVPixelFormat in;
    GFX_Pixel_Format format;
    AVPixelFormat convert;
    // An odd width shows the rounding. Two-plane formats store chroma in pairs, so 321 becomes 322
    // samples: 322 bytes in NV12, 644 in P010. The RGBA formats keep 321 pixels at 4 or 8 bytes.
    int32_t row_bytes_321;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, GFX_Pixel_Format::NV12, AV_PIX_FMT_NV12, 322},
      {AV_PIX_FMT_NV12, GFX_Pixel_Format::NV12, AV_PIX_FMT_NV12, 322},
      {AV_PIX_FMT_YUV444P, GFX_Pixel_Format::NV12, AV_PIX_FMT_NV12, 322},
      {AV_PIX_FMT_YUV420P10LE, GFX_Pixel_Format::P010, AV_PIX_FMT_P010LE, 644},
      {AV_PIX_FMT_YUV422P10LE, GFX_Pixel_Format::RGBA16_UNORM, AV_PIX_FMT_RGBA64LE, 321 * 8},
      {AV_PIX_FMT_YUV444P12LE, GFX_Pixel_Format::RGBA16_UNORM, AV_PIX_FMT_RGBA64LE, 321 * 8},
      {AV_PIX_FMT_YUVA420P, GFX_Pixel_Format::RGBA8_UNORM_SRGB, AV_PIX_FMT_RGBA, 321 * 4},
      {AV_PIX_FMT_RGBA, GFX_Pixel_Format::RGBA8_UNORM_SRGB, AV_PIX_FMT_RGBA, 321 * 4},
      {AV_PIX_FMT_YUVA444P10LE, GFX_Pixel_Format::RGBA16_UNORM, AV_PIX_FMT_RGBA64LE, 321 * 8},
  };
  for (const Case& c : cases) {
    // 8-bit 4:4:4 without alpha also ends as NV12, while 10-bit 4:2:2 and formats with alpha go to
    // RGBA.
    Frame_Upload_Layout l = frame_upload_layout(c.in);
    EXPECT_EQ(l.format, c.format) << av_get_pix_fmt_name(c.in);
    EXPECT_EQ(l.convert_to, c.convert) << av_get_pix_fmt_name(c.in);
    EXPECT_EQ(frame_upload_row_bytes(l, 321), c.row_bytes_321) << av_get_pix_fmt_name(c.in);
  }
}

// A store fed with synthetic NV12 pictures.
struct Store_Fixture {
  Fake_GFX_Scope gfx;
  Captured_Log log;
  Video_Frame_Store store;
  Media_Video_Decoder decoder{};
  // Keyed by texture. A texture that was not entered reads as false, so it counts as not shown.
  std::map<uint32_t, bool> shown;
  // The clip size sets the cache capacities (64, 32 and 32 at the default), independent of the
  // small pictures that put uploads.
  Store_Fixture(int64_t w = 1920, int64_t h = 1080) {
    frame_store_init(&store, w, h, &gfx.fake.gfx, &log.logger, "clip.mp4");
    // The callback gets the fixture's address, so the object must stay where it was built.
    store.services.user = this;
    store.services.texture_shown = [](void* user, GFX_Texture t) { return ((Store_Fixture*)user)->shown[(uint32_t)t]; };
    decoder.last_decoded_pts = DECODER_PTS_UNKNOWN;
    decoder.src_fmt = AV_PIX_FMT_NV12;
  }
  // The store goes first, then the check that nothing of it is left, then the decoder that the
  // uploads worked with.
  ~Store_Fixture() {
    frame_store_release(&store);
    test_frame_store_gone(&store);
    sws_free();
  }
  void sws_free() { video_decoder_free(&decoder); }
  // Makes a picture filled with the low seven bits of the key and uploads it under that key into
  // the given cache. Returns the upload's result: 0, or -1 when the frame was dropped.
  int32_t put(Frame_LRU* cache, int64_t key, int32_t w = 64, int32_t h = 36, AVPixelFormat fmt = AV_PIX_FMT_NV12) {
    AVFrame* f = av_frame_alloc();
    f->width = w;
    f->height = h;
    f->format = fmt;
    f->pts = key;
    EXPECT_GE(av_frame_get_buffer(f, 0), 0);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    for (int p = 0; p < 4 && f->data[p]; p++) {
      // Planes 1 and 2 have the chroma height, rounded up (35 rows give 18 in 4:2:0); plane 3, the
      // alpha, has the full height.
      int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h;
      memset(f->data[p], (int)(key & 0x7F), (size_t)f->linesize[p] * rows);
    }
    int32_t r = frame_store_upload(&store, cache, &decoder, f, false, key);
    av_frame_free(&f);
    return r;
  }
  // Takes the staging mutex itself, so a caller must not hold it.
  int32_t deferred() {
    std::lock_guard lock(store.staging_mutex);
    return store.staging_count;
  }
};

TEST(FrameCache, SixtyFifthFrameEvictsTheLeastRecentIntoTheDeferredList) {
  Store_Fixture s;
  for (int64_t k = 0; k < 64; k++) ASSERT_EQ(s.put(&s.store.lru, k * 512), 0);
  {
    std::lock_guard lock(s.store.lru.mutex);
    // The lookup changes the order of use, unlike frame_lru_contains below, which is why key 512
    // and not key 0 is evicted.
    ASSERT_NE(frame_lru_get(&s.store.lru, 0), nullptr);  // 0 becomes the most recent; 512 the least
  }
  EXPECT_EQ(s.put(&s.store.lru, 64 * 512), 0);
  EXPECT_EQ(frame_lru_count(&s.store.lru), 64);
  EXPECT_EQ(s.deferred(), 1);
  std::lock_guard lock(s.store.lru.mutex);
  EXPECT_FALSE(frame_lru_contains(&s.store.lru, 512));
  EXPECT_TRUE(frame_lru_contains(&s.store.lru, 0));
  EXPECT_EQ(s.store.staging_data[0].pts, 512);
}

TEST(FrameCache, StoringAKeyTwiceKeepsOneFrame) {
  Store_Fixture s;
  ASSERT_EQ(s.put(&s.store.lru, 7), 0);
  ASSERT_EQ(s.put(&s.store.lru, 7), 0);
  EXPECT_EQ(frame_lru_count(&s.store.lru), 1);
  // The second upload of the key makes no second texture.
  EXPECT_EQ(g_fake->created, 1);
  // The field is a plain integer in the graphics struct, hence the atomic_ref.
  EXPECT_EQ(std::atomic_ref<int64_t>(s.store.gfx->monitor_redraw_hold).load(), 4);
}

TEST(FrameCache, FullDeferredListReleasesAtOnceWithAWarning) {
  Store_Fixture s;
  for (int64_t k = 0; k < 128; k++) ASSERT_EQ(s.put(&s.store.intraframe_lru, k), 0);  // 96 evicted
  frame_lru_evict_all(&s.store.intraframe_lru);                                         // and 32
  EXPECT_EQ(s.deferred(), 128);
  EXPECT_EQ(s.log.text().find("deferred-release list full"), std::string::npos);
  // The list is full with 128 entries. One more frame goes in and is evicted, so it has no place
  // to wait.
  ASSERT_EQ(s.put(&s.store.intraframe_lru, 5000), 0);
  frame_lru_evict_all(&s.store.intraframe_lru);
  EXPECT_EQ(s.deferred(), 128);
  EXPECT_NE(s.log.text().find("[media] deferred-release list full, releasing an evicted frame immediately"),
            std::string::npos);
  // 129 textures were made and one was released at once; those in the list are untouched.
  EXPECT_EQ((int64_t)g_fake->live.size(), 128);
}

TEST(FrameCache, ShownFramesStayAndUnseenOnesGoAfterTenFrames) {
  Store_Fixture s;
  ASSERT_EQ(s.put(&s.store.lru, 1), 0);
  ASSERT_EQ(s.put(&s.store.lru, 2), 0);
  // Eviction moves the frames to the deferred list; their textures stay alive there until the
  // per-frame update lets them go.
  frame_lru_evict_all(&s.store.lru);
  ASSERT_EQ(s.deferred(), 2);
  uint32_t shown_texture = (uint32_t)s.store.staging_data[0].texture;
  s.shown[shown_texture] = true;
  // One call stands for one rendered frame.
  for (int i = 0; i < 9; i++) frame_deferred_release_update(&s.store, false, 0);
  EXPECT_EQ(s.deferred(), 2);
  frame_deferred_release_update(&s.store, false, 0);
  EXPECT_EQ(s.deferred(), 1) << "the unseen one goes on the tenth frame";
  EXPECT_EQ((uint32_t)s.store.staging_data[0].texture, shown_texture);
  // While shown, the texture does not age. Its ten frames are counted from here, so nine updates
  // keep it and the tenth releases it.
  s.shown[shown_texture] = false;
  for (int i = 0; i < 9; i++) frame_deferred_release_update(&s.store, false, 0);
  EXPECT_EQ(s.deferred(), 1);
  frame_deferred_release_update(&s.store, false, 0);
  EXPECT_EQ(s.deferred(), 0) << "ten frames after it stops being shown";
  EXPECT_EQ(g_fake->live.size(), 0u);
}

// The figures are the backend's: `retirement` is the submission that a
// texture given up now waits for, `completed` the last one done.
TEST(FrameCache, RecyclesOnlyUnseenTexturesWhoseLastReadingSubmissionCompleted) {
  // One rendered frame: whether the texture was shown in it, and the submission that a texture
  // given up at that point would wait for.
  struct Pass {
    bool shown;
    uint64_t retirement;
  };
  struct Case {
    // Set before the eviction, so it is the figure in force when the frame enters the deferred
    // list.
    uint64_t evicted_at;  // retirement when the frame left its cache
    std::vector<Pass> passes;
    uint64_t completed;
    int32_t w;
    AVPixelFormat fmt;
    bool recycled;
    const char* what;
  } cases[] = {
      {5, {{false, 5}}, 5, 64, AV_PIX_FMT_NV12, true, "unseen, its submissions done, same layout: recycled"},
      {5, {{false, 6}}, 5, 64, AV_PIX_FMT_NV12, false,
       "the frame rendered since it left the cache may have read it: not before that one completes"},
      {5, {{false, 6}}, 6, 64, AV_PIX_FMT_NV12, true, "...and recycled once it has"},
      {5, {}, 9, 64, AV_PIX_FMT_NV12, false, "no frame has passed since it left the cache"},
      {5, {{true, 6}}, 9, 64, AV_PIX_FMT_NV12, false, "shown in the last frame"},
      {5, {{true, 6}, {true, 8}, {false, 9}}, 8, 64, AV_PIX_FMT_NV12, false,
       "shown until the last frame: waits for the submission after the one that last showed it"},
      {5, {{true, 6}, {true, 8}, {false, 9}, {false, 10}}, 9, 64, AV_PIX_FMT_NV12, true,
       "unseen for two frames: later submissions do not hold it back"},
      {5, {{false, 5}}, 4, 64, AV_PIX_FMT_NV12, false, "the GPU still reads it"},
      {5, {{false, 5}}, 5, 128, AV_PIX_FMT_NV12, false, "another size: retired, a fresh texture"},
      {5, {{false, 5}}, 5, 64, AV_PIX_FMT_YUV420P10LE, false, "another format: retired, a fresh texture"},
  };
  // Traced: evicted at 5, shown at 6 and 8, unseen at 9. The texture then waits for 9, so
  // completed 8 is too early. A further unseen pass at 10 does not move the mark, and completed 9
  // allows the reuse.
  for (const Case& c : cases) {
    Store_Fixture s;
    ASSERT_EQ(s.put(&s.store.lru, 1), 0);
    g_fake->retirement = c.evicted_at;
    frame_lru_evict_all(&s.store.lru);
    // The texture is remembered by its handle, which tells a recycled one from a new one after the
    // second upload.
    uint32_t old = (uint32_t)s.store.staging_data[0].texture;
    for (const Pass& p : c.passes) {
      s.shown[old] = p.shown;
      g_fake->retirement = p.retirement;
      frame_deferred_release_update(&s.store, false, 0);
    }
    // Set before the upload, since the upload is what looks for a texture to reuse.
    g_fake->completed = c.completed;
    ASSERT_EQ(s.put(&s.store.lru, 2, c.w, 36, c.fmt), 0);
    std::lock_guard lock(s.store.lru.mutex);
    Decoded_Frame* f = frame_lru_get(&s.store.lru, 2);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ((uint32_t)f->texture == old, c.recycled) << c.what;
    EXPECT_EQ(g_fake->live.at((uint32_t)f->texture).desc.size[0], c.w) << c.what;
    bool mismatched = c.w != 64 || c.fmt != AV_PIX_FMT_NV12;
    // A texture that is merely too early stays alive in the list; one of another size or format is
    // of no use to this upload and is gone after it.
    EXPECT_EQ(g_fake->live.count(old), mismatched ? 0u : 1u) << c.what << ": a mismatched texture is released";
    if (c.recycled) {
      // The recycled texture is written once by an update, without being created again.
      EXPECT_EQ(g_fake->live.at(old).updates, 1) << c.what;
    }
  }
}

TEST(FrameCache, ConvertedLayoutsAndOddWidthRows) {
  struct Case {
    AVPixelFormat fmt;
    int32_t w;
    GFX_Pixel_Format want;
    int32_t linesize;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, 321, GFX_Pixel_Format::NV12, 322},
      {AV_PIX_FMT_YUV420P10LE, 64, GFX_Pixel_Format::P010, 128},
      {AV_PIX_FMT_YUV422P10LE, 64, GFX_Pixel_Format::RGBA16_UNORM, 512},
      {AV_PIX_FMT_YUVA420P, 64, GFX_Pixel_Format::RGBA8_UNORM_SRGB, 256},
  };
  for (const Case& c : cases) {
    Store_Fixture s;
    // The decoder's source format must agree with the picture that is uploaded.
    s.decoder.src_fmt = c.fmt;
    ASSERT_EQ(s.put(&s.store.lru, 9, c.w, 35, c.fmt), 0) << av_get_pix_fmt_name(c.fmt);
    std::lock_guard lock(s.store.lru.mutex);
    Decoded_Frame* f = frame_lru_get(&s.store.lru, 9);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->format, c.want) << av_get_pix_fmt_name(c.fmt);
    EXPECT_EQ(f->linesize, c.linesize) << av_get_pix_fmt_name(c.fmt);
    bool two_plane = c.want == GFX_Pixel_Format::NV12 || c.want == GFX_Pixel_Format::P010;
    // Height 35 gives 18 chroma rows, so the 321-wide NV12 texture has 322 * 53 = 17,066 bytes.
    // The RGBA layouts have one plane of 35 rows.
    EXPECT_EQ((int64_t)g_fake->live.at((uint32_t)f->texture).bytes.size(), (int64_t)c.linesize * (two_plane ? 35 + 18 : 35))
        << av_get_pix_fmt_name(c.fmt);
  }
}

TEST(FrameCache, PlanarChromaIsInterleavedIntoTheSecondPlane) {
  Store_Fixture s;
  s.decoder.src_fmt = AV_PIX_FMT_YUV420P;
  AVFrame* f = av_frame_alloc();
  f->width = 321;
  f->height = 35;
  f->format = AV_PIX_FMT_YUV420P;
  f->pts = 4;
  ASSERT_GE(av_frame_get_buffer(f, 0), 0);
  // Each row holds its own number, and U and V run in opposite directions below, so a swapped
  // plane or a shifted row shows in the bytes.
  for (int y = 0; y < 35; y++) memset(f->data[0] + y * f->linesize[0], y, 321);
  // Both chroma planes are 161 by 18, the halves of 321 by 35 rounded up.
  for (int y = 0; y < 18; y++) {
    memset(f->data[1] + y * f->linesize[1], 0x40 + y, 161);
    memset(f->data[2] + y * f->linesize[2], 0xC0 - y, 161);
  }
  ASSERT_EQ(frame_store_upload(&s.store, &s.store.lru, &s.decoder, f, false, 4), 0);
  av_frame_free(&f);
  std::lock_guard lock(s.store.lru.mutex);
  Decoded_Frame* d = frame_lru_get(&s.store.lru, 4);
  ASSERT_NE(d, nullptr);
  const std::vector<uint8_t>& b = g_fake->live.at((uint32_t)d->texture).bytes;
  ASSERT_EQ(b.size(), 322u * (35 + 18));
  // Last pixel of the last luma row; column 321 after it is the padding of the odd width.
  EXPECT_EQ(b[322 * 34 + 320], 34);
  for (int y : {0, 17}) {
    for (int x : {0, 160}) {
      // The chroma plane starts at 322 * 35 = 11,270. For y 17 and x 160 U is at 17,064 and V at
      // 17,065, the last byte of the texture, with the values 0x51 and 0xAF.
      EXPECT_EQ(b[322 * 35 + 322 * y + 2 * x], 0x40 + y) << y << "," << x;
      EXPECT_EQ(b[322 * 35 + 322 * y + 2 * x + 1], 0xC0 - y) << y << "," << x;
    }
  }
}

TEST(FrameCache, ExportCacheDroppedWhenNotAskedFor240Frames) {
  Store_Fixture s;
  ASSERT_EQ(s.put(&s.store.encoder_lru, 1), 0);
  s.store.encoder_last_used_frame.store(100);
  // 340 is exactly 240 frames after the last use at 100, and the cache stays; one frame more
  // empties it.
  frame_deferred_release_update(&s.store, true, 340);
  EXPECT_EQ(frame_lru_count(&s.store.encoder_lru), 1);
  frame_deferred_release_update(&s.store, true, 341);
  EXPECT_EQ(frame_lru_count(&s.store.encoder_lru), 0);
  Decoded_Frame out;
  EXPECT_FALSE(frame_deferred_release_pop(&s.store, true, &out)) << "nothing is recycled during an export";
}

TEST(FrameCache, TextureFailureDropsTheFrameWithAMessage) {
  Store_Fixture s;
  g_fake->fail_create = true;
  EXPECT_EQ(s.put(&s.store.lru, 3), -1);
  // The key must be absent, so that a later lookup does not find a frame without a texture.
  EXPECT_EQ(frame_lru_count(&s.store.lru), 0);
  EXPECT_NE(s.log.text().find("[clip.mp4] video texture allocation failed, frame dropped"), std::string::npos);
}

// ---- recycled textures on the Vulkan backend

class FrameRecyclingGpu : public Vulkan_Device_Test {
 protected:
  // This function hides the base class's one, so the device setup has to be called explicitly.
  static void SetUpTestSuite() {
    Vulkan_Device_Test::SetUpTestSuite();
    g_video_dir = new Temp_Folder();
  }
  static void TearDownTestSuite() {
    delete g_video_dir;
    g_video_dir = nullptr;
  }
  Captured_Log log;
};

// The frame number in an NV12 texture's stripes, read back from the GPU.
int32_t gpu_stripe_code(GFX_Context* g, GFX_Texture t, int32_t w, int32_t h) {
  std::vector<uint8_t> luma((size_t)w * h);
  if (!gfx_vulkan_read_texture(g, t, 0, luma.data(), (int64_t)luma.size())) return -1;
  int32_t code = 0;
  for (int32_t bit = 0; bit < 10 && bit * 32 + 16 < w; bit++) {
    if (luma[(size_t)(32 * w + bit * 32 + 16)] > 128) code |= 1 << bit;
  }
  return code;
}

// Two lanes: one stays on frame 0 (a paused player), one follows the
// playhead; each frame renders, then the per-frame pass runs, as the frame
// loop does.
TEST_F(FrameRecyclingGpu, PlaybackReusesIdleTexturesAndFrameNStillReadsN) {
  Loaded_Video v(counter_clip("count_30.mp4", "30"), &log.logger, g);
  ASSERT_TRUE(v.ok);
  struct Lanes {
    GFX_Texture pinned = GFX_TEXTURE_NONE, playhead = GFX_TEXTURE_NONE;
  } lanes;
  v.video.frames.services.user = &lanes;
  // Tells the store which textures are on screen; the lanes are updated before the per-frame pass
  // asks.
  v.video.frames.services.texture_shown = [](void* user, GFX_Texture t) {
    auto* l = (Lanes*)user;
    return t == l->pinned || t == l->playhead;
  };
  Frame_LRU* cache = &v.video.frames.intraframe_lru;  // 32 frames: evictions start early
  std::map<uint32_t, uint64_t> last_read;  // texture -> the submission after its last showing
  int32_t frames = v.frame_count(), reused = 0;
  ASSERT_GE(frames, 100);
  for (int32_t n = 0; n < frames; n++) {
    Decode_Work_Unit u;
    v.fill(&u, n, cache);
    decode_work(&u);
    GFX_Texture t = GFX_TEXTURE_NONE;
    {
      std::lock_guard lock(cache->mutex);
      Decoded_Frame* f = frame_lru_get(cache, v.frame_pts(n));
      ASSERT_NE(f, nullptr) << "frame " << n;
      // The handle is copied under the lock; the frame entry itself may not be used after it.
      t = f->texture;
    }
    ASSERT_EQ(gpu_stripe_code(g, t, 320, 240), n);
    auto seen = last_read.find((uint32_t)t);
    // A texture already in the map has been drawn before, so meeting it again means it was
    // recycled for this frame.
    if (seen != last_read.end()) {
      reused++;
      EXPECT_NE(t, lanes.pinned) << "frame " << n << " overwrote a shown texture";
      EXPECT_NE(t, lanes.playhead) << "frame " << n << " overwrote a shown texture";
      // The last submission that could read the old picture must be complete before the new one is
      // written over it.
      EXPECT_GE(g->completed_submission(g), seen->second) << "frame " << n << " overwrote a texture still read";
    }
    // Frame 0 stays shown to the end, although its cache entry is evicted once 32 newer frames are
    // in.
    if (n == 0) lanes.pinned = t;
    lanes.playhead = t;
    GFX_Render_Parameters p = {};
    g->render(g, &p);
    last_read[(uint32_t)t] = g->texture_retirement_submission(g);
    // No submission number reaches this value, so a reuse of the pinned texture would fail the
    // check above.
    if (t == lanes.pinned) last_read[(uint32_t)t] = UINT64_MAX;  // never to be reused
    // Lets the submission finish, so textures become free for reuse at a steady pace instead of
    // depending on the GPU's speed.
    gfx_vulkan_wait_idle(g);
    frame_deferred_release_update(&v.video.frames, false, 0);
  }
  // Each texture made once; the cache's 32 and the few waiting to be idle.
  int32_t made = (int32_t)last_read.size();
  EXPECT_LE(made, 40) << "of " << frames << " frames decoded";
  // The counterpart of the limit above: decodes that did not make a texture took an old one.
  EXPECT_GE(reused, frames - 40);
  EXPECT_EQ(gpu_stripe_code(g, lanes.pinned, 320, 240), 0) << "the paused lane keeps its picture";
  std::lock_guard lock(cache->mutex);
  // The last 32 frames fill the cache. Reading them again at the end shows that no reuse has
  // overwritten a picture still in it.
  for (int32_t n = frames - 32; n < frames; n++) {
    Decoded_Frame* f = frame_lru_get(cache, v.frame_pts(n));
    ASSERT_NE(f, nullptr) << "frame " << n;
    EXPECT_EQ(gpu_stripe_code(g, f->texture, 320, 240), n) << "no cached frame lost its picture";
  }
}

}  // namespace
