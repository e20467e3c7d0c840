#pragma once
// Video fixtures for the decoder and frame-request suites: a recording fake
// of the graphics interface that keeps texture bytes, clips made by the
// ffmpeg CLI whose top rows carry the frame number in binary (ten 32-pixel
// stripes, bit k white in stripe k), and a loaded file with its frame index.

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "src/dynamic/decoder/frame_pool.h"
#include "src/dynamic/decoder/video.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/load.h"
#include "tests/media_fixture.h"
#include "tests/test_files.h"

// std::mutex dies without a call the thread sanitizer sees, so a later
// test's mutex at the same address would inherit the dead one's lock order
// and report a false inversion; the fixtures say when theirs die.
inline void test_mutex_gone(std::mutex* m) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_destroy(m, 0);
#else
  (void)m;
#endif
}
inline void test_frame_store_gone(Video_Frame_Store* store) {
  test_mutex_gone(&store->lru.mutex);
  test_mutex_gone(&store->encoder_lru.mutex);
  test_mutex_gone(&store->intraframe_lru.mutex);
  test_mutex_gone(&store->staging_mutex);
}

// ---- a graphics interface that keeps texture bytes

struct Fake_Texture {
  GFX_Texture_Desc desc;
  std::vector<uint8_t> bytes;
  int32_t updates;
};

struct Fake_GFX {
  GFX_Context gfx{};
  std::mutex mutex;
  std::map<uint32_t, Fake_Texture> live;
  uint32_t next = 1;
  int32_t created = 0, released = 0;
  bool fail_create = false;
  // The backend's submission figures, set by the tests.
  std::atomic<uint64_t> retirement{0}, completed{0};
};
inline Fake_GFX* g_fake = nullptr;

inline GFX_Texture fake_create(GFX_Context*, GFX_Texture_Desc desc, const uint8_t* data, int64_t size, const char*) {
  std::lock_guard lock(g_fake->mutex);
  if (g_fake->fail_create) return GFX_TEXTURE_NONE;
  uint32_t id = g_fake->next++;
  g_fake->live[id] = {desc, std::vector<uint8_t>(data, data + size), 0};
  g_fake->created++;
  return (GFX_Texture)id;
}
inline void fake_release(GFX_Context*, GFX_Texture t) {
  std::lock_guard lock(g_fake->mutex);
  EXPECT_EQ(g_fake->live.erase((uint32_t)t), 1u) << "texture released twice or never made";
  g_fake->released++;
}
inline const GFX_Texture_Desc* fake_desc(GFX_Context*, GFX_Texture t, bool* ok) {
  std::lock_guard lock(g_fake->mutex);
  auto it = g_fake->live.find((uint32_t)t);
  *ok = it != g_fake->live.end();
  return *ok ? &it->second.desc : nullptr;
}
inline void fake_update(GFX_Context*, GFX_Texture t, const uint8_t* src, int64_t size, int64_t) {
  std::lock_guard lock(g_fake->mutex);
  auto it = g_fake->live.find((uint32_t)t);
  ASSERT_NE(it, g_fake->live.end());
  ASSERT_EQ((int64_t)it->second.bytes.size(), size) << "an upload must fit its texture";
  it->second.bytes.assign(src, src + size);
  it->second.updates++;
}

inline uint64_t fake_retirement(GFX_Context*) { return g_fake->retirement.load(); }
inline uint64_t fake_completed(GFX_Context*) { return g_fake->completed.load(); }

struct Fake_GFX_Scope {
  Fake_GFX fake;
  Fake_GFX_Scope() {
    fake.gfx.create_texture = fake_create;
    fake.gfx.release_texture = fake_release;
    fake.gfx.get_texture_desc = fake_desc;
    fake.gfx.update_texture = fake_update;
    fake.gfx.texture_retirement_submission = fake_retirement;
    fake.gfx.completed_submission = fake_completed;
    g_fake = &fake;
  }
  ~Fake_GFX_Scope() {
    g_fake = nullptr;
    test_mutex_gone(&fake.mutex);
  }
};

// ---- fixtures

inline Temp_Folder* g_video_dir = nullptr;

inline std::string counter_clip(const std::string& name, const std::string& rate, const std::string& size = "320x240",
                         const std::string& extra = "") {
  std::string path = g_video_dir->path + "/" + name;
  if (file_exists(path)) return path;
  std::string command =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"color=c=gray:s=" + size + ":r=" + rate +
      ":d=4,format=yuv420p,geq=lum='if(lt(Y,64),255*mod(floor(N/pow(2,floor(X/32))),2),lum(X,Y))':cb=128:cr=128\" " +
      (extra.empty() ? "-c:v libx264 -preset ultrafast -g 10 -bf 2 -sc_threshold 0 -movflags +faststart" : extra) +
      " '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

// The frame number a decoded frame's texture shows in its stripes (luma of
// row 32); -1 when the fake does not know the texture.
inline int32_t fake_stripe_code(const Decoded_Frame& f) {
  std::lock_guard fake_lock(g_fake->mutex);
  auto it = g_fake->live.find((uint32_t)f.texture);
  if (it == g_fake->live.end()) return -1;
  int32_t code = 0;
  for (int32_t bit = 0; bit < 10; bit++) {
    int32_t x = bit * 32 + 16;
    if (x >= f.size[0]) break;
    if (it->second.bytes[(size_t)(32 * f.linesize + x)] > 128) code |= 1 << bit;
  }
  return code;
}

// A loaded file with its index built, as the stream tasks leave it; its
// video stream record points at the index and the decoding state.
struct Loaded_Video {
  std::unique_ptr<Media_File> media = std::make_unique<Media_File>();
  Video_Gradient_State gradient;
  Video_Frame_Pools frame_pools;
  Video_Decode_Stream video;
  Decoder_Services services{};
  const Media_Stream* stream = nullptr;
  bool ok = false;

  Loaded_Video(const std::string& path, const Logger* logger, GFX_Context* gfx) {
    if (!media_fixture_load(media.get(), path, logger)) return;
    for (int32_t i = 0; i < media->stream_count; i++) {
      if (media->streams[i].kind == Media_Stream_Kind::video) stream = &media->streams[i];
    }
    if (!stream) return;
    Media_Input input;
    AVFormatContext* ctx = media_format_open(media.get(), &input, logger);
    if (!ctx) return;
    avformat_find_stream_info(ctx, nullptr);
    Video_Gradient_Decode d = {};
    d.input = ctx;
    d.stream_index = stream->index;
    d.collect = true;
    d.logger = logger;
    gradient_decode(&d);
    media_format_close(&ctx);
    gradient.index = std::move(d.index);
    gradient.intraframe_ready.store(true);
    services.logger = logger;
    services.cpus = 2;
    services.frame_pools = &frame_pools;
    ok = video_decode_stream_init(&video, stream, &gradient, gfx, logger, media->file_name.c_str());
    if (ok) {
      Media_Stream* s = &media->streams[stream - media->streams];
      s->gradient = &gradient;
      s->video = &video;
    }
  }
  ~Loaded_Video() {
    if (ok) video_decode_stream_release(&video);
    video_frame_pools_release(&frame_pools);
    test_mutex_gone(&frame_pools.mutex);
    test_frame_store_gone(&video.frames);
    media_load_release(media.get());
  }
  int64_t frame_pts(int32_t n) const {
    const Video_Frame_Index& index = gradient.index;
    return index.frames[(size_t)(index.start_index + n)].pts;
  }
  int32_t frame_count() const { return (int32_t)gradient.index.frames.size() - gradient.index.start_index; }

  void fill(Decode_Work_Unit* u, int32_t n, Frame_LRU* cache = nullptr) {
    u->state.store(Decode_Work_Unit_State::none);
    u->media = media.get();
    u->video = &video;
    u->stream_index = stream->index;
    u->clip = 1;
    u->key_pts = u->target_pts = frame_pts(n);
    u->decoder_map = &video.decode_map;
    u->target_cache = cache ? cache : &video.frames.lru;
    u->keyframe_cache = nullptr;
    u->cancelled.store(false);
    u->preroll = u->backwards = false;
    u->services = &services;
    media->inflight_tasks.fetch_add(1);
  }
  // Runs one request on this thread; the decoded frame's stripe code, -1
  // when no frame was stored.
  int32_t decode(int32_t n, Decode_Work_Unit_State* state = nullptr) {
    Decode_Work_Unit u;
    fill(&u, n);
    decode_work(&u);
    if (state) *state = u.state.load();
    return stripes(n);
  }
  int32_t stripes(int32_t n) {
    std::lock_guard lock(video.frames.lru.mutex);
    Decoded_Frame* f = frame_lru_get(&video.frames.lru, frame_pts(n));
    return f ? fake_stripe_code(*f) : -1;
  }
  // Seeks of every live decoder, by slot.
  std::vector<int64_t> seeks() {
    std::vector<int64_t> out;
    std::lock_guard lock(video.decode_map.mutex);
    for (int64_t i = 1; i < video.decode_map.data.base.capacity; i++) {
      if (video.decode_map.data.base.generation[i].load() & LF_LIVE_BIT) out.push_back(video.decode_map.data.items[i].seeks);
    }
    return out;
  }
};
