// The waveform and colour-strip buffers on a persistent pool backed by
// processor memory (no device): layouts, incremental uploads, reuse while
// the GPU is done and replacement while it may still read, the layout hash
// and the failures that must not hold the interface back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "src/dynamic/graphics/gpu_data.h"
#include "src/dynamic/graphics/vulkan_gpu_data.h"

namespace {

using State = Vulkan_GPU_Data_State;

std::vector<std::string>* log_lines = nullptr;
void collect(void*, GFX_Log_Level, const char*, const char* line) {
  if (log_lines) log_lines->push_back(line);
}

struct Pool {
  Vulkan_Offset_Buffer pool = {};
  std::vector<uint8_t> memory;
  GFX_Services services = {nullptr, collect};
  std::vector<std::string> lines;
  Vulkan_GPU_Data data = {};
  std::atomic<bool> changed{false};

  explicit Pool(uint32_t size, uint8_t stale = 0xAB) {
    log_lines = &lines;
    EXPECT_EQ(vulkan_offset_pool_init(&pool, size, 64, &services), Offset_Allocator_Error::none);
    memory.assign(size, stale);  // every element must be written or zeroed
    pool.host.cpu = memory.data();
    pool.host.size = size;
    pool.host.gpu = 1 << 20;
  }
  ~Pool() {
    vulkan_gpu_data_release(&pool, &data);
    pool.host = {};
    vulkan_offset_buffer_destroy(&pool, VK_NULL_HANDLE);
    log_lines = nullptr;
  }
  // The GPU read the buffers in `submission` and has finished `completed`.
  void gpu(uint64_t submission, uint64_t completed) {
    if (submission) vulkan_gpu_data_mark_used(&pool, &data, submission);
    vulkan_offset_buffer_collect(&pool, completed);
  }
  const GFX_Waveform_Frame* points() const { return (const GFX_Waveform_Frame*)data.waveform.cpu; }
  bool take_changed() { return changed.exchange(false); }
};

// An audio stream whose point i holds recognisable values.
struct Source {
  std::vector<uint16_t> peak, rms;
  std::vector<uint8_t> low, high;
  int64_t total = 0, available = 0, offset = 0, uploaded = 0;
  uint16_t seed = 0;

  Source(int64_t total_points, uint16_t s) : total(total_points), seed(s) {
    size_t n = (size_t)std::min<int64_t>(total_points, 1 << 16);
    for (size_t i = 0; i < n; i++) {
      peak.push_back((uint16_t)(seed + i)), rms.push_back((uint16_t)(seed * 3 + i));
      low.push_back((uint8_t)(i * 7 + seed)), high.push_back((uint8_t)(i * 5));
    }
  }
  GFX_Waveform_Stream view() {
    bool arrays = !peak.empty();
    return {total,       available,
            arrays ? peak.data() : nullptr,
            arrays ? rms.data() : nullptr,
            arrays ? low.data() : nullptr,
            arrays ? high.data() : nullptr,
            &offset,     &uploaded};
  }
  bool matches(const GFX_Waveform_Frame& f, int64_t i) const {
    return f.peak == peak[(size_t)i] && f.rms == rms[(size_t)i] && f.low == low[(size_t)i] &&
           f.high == high[(size_t)i] && f.pad == 0;
  }
};

State sync(Pool* p, std::vector<Source*> sources) {
  std::vector<GFX_Waveform_Stream> streams;
  for (Source* s : sources) streams.push_back(s->view());
  return vulkan_sync_waveform_buffer(&p->pool, &p->data, streams.data(), (int64_t)streams.size(), &p->changed);
}

int64_t count_written(const Pool& p, const Source& s, int64_t from, int64_t to) {
  int64_t n = 0;
  for (int64_t i = from; i < to; i++) n += s.matches(p.points()[s.offset + i], i);
  return n;
}

TEST(WaveformBuffer, BuildingWaveformUploadsOnlyItsNewPoints) {
  // 1,000 of 5,000 points produced, then 2,500 more: the second dirty frame
  // writes those 2,500 and leaves the first 1,000 alone.
  Pool p(1 << 20);
  Source s(5000, 11);
  s.available = 1000;
  ASSERT_EQ(sync(&p, {&s}), State::ready);
  EXPECT_FALSE(p.take_changed());
  ASSERT_EQ(p.data.waveform.count, 5000);
  EXPECT_EQ(s.uploaded, 1000);
  EXPECT_EQ(count_written(p, s, 0, 1000), 1000);
  for (int64_t i = 1000; i < 5000; i++) ASSERT_EQ(p.points()[i].peak | p.points()[i].low, 0) << i;

  GFX_Waveform_Frame marker = {0x1234, 0, 0, 0, 0};
  GFX_Waveform_Frame* elements = (GFX_Waveform_Frame*)p.data.waveform.cpu;
  for (int i = 0; i < 1000; i++) elements[i] = marker;  // not written again
  uint32_t where = p.data.waveform.lifetime.byte_offset;
  s.available = 3500;
  ASSERT_EQ(sync(&p, {&s}), State::ready);
  EXPECT_EQ(p.data.waveform.lifetime.byte_offset, where);
  EXPECT_EQ(s.uploaded, 3500);
  EXPECT_EQ(elements[0].peak, 0x1234);
  EXPECT_EQ(elements[999].peak, 0x1234);
  EXPECT_EQ(count_written(p, s, 1000, 3500), 2500);
  EXPECT_EQ(p.points()[3500].peak, 0);
  EXPECT_TRUE(p.lines.empty());
}

TEST(WaveformBuffer, RangeTheGpuMayReadIsReplacedNotWritten) {
  Pool p(1 << 20);
  Source s(3000, 5);
  s.available = 1000;
  ASSERT_EQ(sync(&p, {&s}), State::ready);
  uint32_t first = p.data.waveform.lifetime.byte_offset;
  p.gpu(4, 3);  // submission 4 reads it and is not finished
  s.available = 2000;
  ASSERT_EQ(sync(&p, {&s}), State::ready);
  EXPECT_NE(p.data.waveform.lifetime.byte_offset, first);
  EXPECT_EQ(p.pool.retired_count, 1u);
  EXPECT_EQ(count_written(p, s, 0, 2000), 2000);  // the new range has everything
  p.gpu(0, 4);
  EXPECT_EQ(p.pool.retired_count, 0u);
}

TEST(WaveformBuffer, LayoutCases) {
  struct Case {
    const char* name;
    std::vector<int64_t> before, after;  // stream lengths; after.back() repeats before's first stream
    State first, second;                 // the frame that sees `after`, and the next
    bool changed;
  } cases[] = {
      // a file added before the others moves their points: everything is
      // rewritten and the windows wait one frame
      {"added before", {2000}, {700, 2000}, State::pending, State::ready, true},
      {"same layout", {2000}, {2000}, State::ready, State::ready, false},
      // no audio at all: nothing to hold, nothing to wait for
      {"no audio", {2000}, {0}, State::ready, State::ready, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pool p(1 << 20);
    std::vector<Source> sources;
    for (int64_t n : c.before) sources.emplace_back(n, 1);
    for (Source& s : sources) s.available = s.total;
    std::vector<Source*> list;
    for (Source& s : sources) list.push_back(&s);
    ASSERT_EQ(sync(&p, list), State::ready);
    Source& kept = sources[0];
    std::vector<Source> added;
    added.reserve(c.after.size());
    for (size_t i = 0; i + 1 < c.after.size(); i++) added.emplace_back(c.after[i], 9), added.back().available = c.after[i];
    list.clear();
    for (Source& s : added) list.push_back(&s);
    kept.total = c.after.back();
    kept.available = std::min(kept.available, kept.total);
    list.push_back(&kept);
    EXPECT_EQ(sync(&p, list), c.first);
    EXPECT_EQ(p.take_changed(), c.changed);
    int64_t run = 0;
    for (Source* s : list) {
      EXPECT_EQ(s->offset, s->total ? run : 0);
      if (s->total) {
        EXPECT_EQ(count_written(p, *s, 0, s->total), s->total);
      }
      run += s->total;
    }
    EXPECT_EQ(p.data.waveform.count, run);
    EXPECT_EQ(p.data.waveform.lifetime.valid, run > 0);
    EXPECT_EQ(sync(&p, list), c.second);
    EXPECT_FALSE(p.take_changed());
  }
}

TEST(WaveformBuffer, TooLargeOrNoRoomDrawsNothingAndLogsOnce) {
  // exactly the cap is taken (the allocator rounds the range up to its
  // size classes, so the pool is a little larger); one point more is
  // refused before any allocation, and the old buffer goes
  Pool big((uint32_t)(GFX_WAVEFORM_POINTS_MAX * 8 / 4 * 5), 0);
  Source cap(GFX_WAVEFORM_POINTS_MAX, 0);
  cap.peak.clear();  // nothing produced yet
  EXPECT_EQ(sync(&big, {&cap}), State::ready);
  EXPECT_EQ(big.data.waveform.count, GFX_WAVEFORM_POINTS_MAX);
  Source one_more(GFX_WAVEFORM_POINTS_MAX + 1, 0);
  one_more.peak.clear();
  for (int frame = 0; frame < 3; frame++) EXPECT_EQ(sync(&big, {&one_more}), State::failed);
  EXPECT_FALSE(big.data.waveform.lifetime.valid);
  EXPECT_FALSE(big.take_changed());  // not asked for again every frame
  ASSERT_EQ(big.lines.size(), 1u);
  EXPECT_EQ(big.lines[0], "Waveform data exceeds persistent pool capacity");

  Pool small(4096);
  Source s(1000, 3);
  s.available = 1000;
  EXPECT_EQ(sync(&small, {&s}), State::failed);
  EXPECT_EQ(sync(&small, {&s}), State::failed);
  ASSERT_EQ(small.lines.size(), 1u);
  EXPECT_EQ(small.lines[0], "Persistent pool exhausted while allocating waveforms");
  s.total = 400;  // fits now
  s.available = 400;
  EXPECT_EQ(sync(&small, {&s}), State::ready);
  EXPECT_EQ(count_written(small, s, 0, 400), 400);
}

// A builder on another thread publishes points (release) while the frame
// uploads what it sees (acquire), as the editor's waveform tasks do.
TEST(WaveformBuffer, PointsPublishedByAWorkerArriveInPieces) {
  Pool p(1 << 20);
  Source s(20000, 7);
  std::vector<uint16_t> peak(20000, 0);
  std::atomic<int64_t> built{0};
  std::thread worker([&] {
    for (int64_t i = 0; i < 20000; i++) {
      peak[(size_t)i] = s.peak[(size_t)i];
      if (i % 512 == 511 || i == 19999) built.store(i + 1, std::memory_order_release);
    }
  });
  int frames = 0;
  while (s.uploaded < 20000) {
    GFX_Waveform_Stream v = s.view();
    v.peak = peak.data();
    v.available = built.load(std::memory_order_acquire);
    ASSERT_EQ(vulkan_sync_waveform_buffer(&p.pool, &p.data, &v, 1, &p.changed), State::ready);
    frames++;
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_GE(frames, 1);
  EXPECT_EQ(count_written(p, s, 0, 20000), 20000);
}

// ---- colour strips

struct Strips {
  std::vector<GFX_Video_Gradient_Stream> streams;
  std::vector<uint32_t> colours;

  // Streams of `lengths` (asset i + 1, stream index 0), laid out, with
  // colours that tell the streams apart.
  explicit Strips(std::vector<int64_t> lengths) {
    for (size_t i = 0; i < lengths.size(); i++) streams.push_back({i + 1, 0, 0, lengths[i]});
    int64_t total = gfx_prepare_video_gradient_layout(streams.data(), (int64_t)streams.size());
    for (int64_t i = 0; i < total; i++) colours.push_back(0x10203000u + (uint32_t)i);
  }
};

State update(Pool* p, const Strips& s, bool hand_in, int64_t count = -1) {
  return vulkan_update_video_gradient_buffer(&p->pool, &p->data, s.streams.data(), (int64_t)s.streams.size(),
                                             hand_in ? s.colours.data() : nullptr,
                                             hand_in ? (count < 0 ? (int64_t)s.colours.size() : count) : 0,
                                             &p->changed);
}

TEST(ColourStripBuffer, HandInsAreTakenOnlyWhenTheyMatchTheLayout) {
  Pool p(1 << 20);
  Strips s({120, 80});
  EXPECT_EQ(gfx_prepare_video_gradient_layout(s.streams.data(), 2), 200);
  EXPECT_EQ(s.streams[1].gpu_offset, 120);
  struct Step {
    const char* name;
    bool hand_in;
    int64_t count;  // -1: the right length
    State want;
    bool changed;
  } steps[] = {
      {"nothing handed in yet", false, -1, State::pending, true},
      {"one colour short", true, 199, State::pending, true},
      {"taken, a layout the buffer did not know", true, -1, State::pending, true},
      {"nothing new", false, -1, State::ready, false},
      {"the same again, in place", true, -1, State::ready, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(update(&p, s, step.hand_in, step.count), step.want);
    EXPECT_EQ(p.take_changed(), step.changed);
  }
  ASSERT_EQ(p.data.video_gradient.count, 200);
  EXPECT_EQ(memcmp(p.data.video_gradient.cpu, s.colours.data(), 800), 0);
  // the GPU still reads it: the next hand-in goes to a fresh range
  uint32_t first = p.data.video_gradient.lifetime.byte_offset;
  p.gpu(8, 7);
  s.colours[5] = 0xFFFFFFFF;
  EXPECT_EQ(update(&p, s, true), State::ready);
  EXPECT_NE(p.data.video_gradient.lifetime.byte_offset, first);
  EXPECT_EQ(((const uint32_t*)p.data.video_gradient.cpu)[5], 0xFFFFFFFFu);
  EXPECT_EQ(p.pool.retired_count, 1u);
}

TEST(ColourStripBuffer, RemovingAStreamChangesTheHashAtTheSameLength) {
  Strips three({100, 60, 40}), two({100, 100});
  two.streams[1].asset_hash = 2;  // the second file's stream grew by what the third had
  int64_t n3 = 0, n2 = 0;
  for (auto& s : three.streams) n3 += s.total_frames;
  for (auto& s : two.streams) n2 += s.total_frames;
  ASSERT_EQ(n3, n2);
  EXPECT_NE(gfx_video_gradient_layout_hash(three.streams.data(), 3), gfx_video_gradient_layout_hash(two.streams.data(), 2));
  // streams without frames take no space and leave the hash alone
  Strips with_empty({100, 0, 60, 40});
  with_empty.streams[2].asset_hash = 2, with_empty.streams[3].asset_hash = 3;
  EXPECT_EQ(gfx_video_gradient_layout_hash(with_empty.streams.data(), 4),
            gfx_video_gradient_layout_hash(three.streams.data(), 3));
  EXPECT_EQ(gfx_video_gradient_layout_hash(nullptr, 0), 0u);

  Pool p(1 << 20);
  update(&p, three, true);
  EXPECT_EQ(update(&p, three, false), State::ready);
  p.take_changed();
  EXPECT_EQ(update(&p, two, false), State::pending);  // a new hand-in is asked for
  EXPECT_TRUE(p.take_changed());
  EXPECT_EQ(update(&p, two, true), State::pending);
  EXPECT_EQ(update(&p, two, false), State::ready);
  // every video stream gone: released, one frame to settle
  Strips none(std::vector<int64_t>{});
  EXPECT_EQ(update(&p, none, false), State::pending);
  EXPECT_FALSE(p.data.video_gradient.lifetime.valid);
  EXPECT_EQ(update(&p, none, false), State::ready);
}

TEST(ColourStripBuffer, NoRoomDrawsNothingWithoutAskingEveryFrame) {
  Pool p(1024);
  Strips s({400});  // 1,600 bytes
  EXPECT_EQ(update(&p, s, false), State::pending);
  EXPECT_EQ(update(&p, s, true), State::failed);
  p.take_changed();
  for (int frame = 0; frame < 3; frame++) EXPECT_EQ(update(&p, s, false), State::failed);
  EXPECT_FALSE(p.take_changed());
  ASSERT_EQ(p.lines.size(), 1u);
  EXPECT_EQ(p.lines[0], "Persistent pool exhausted while allocating video gradients");
  // a new layout is tried again, and one that fits is taken
  Strips smaller({100});
  EXPECT_EQ(update(&p, smaller, false), State::pending);
  EXPECT_EQ(update(&p, smaller, true), State::pending);
  EXPECT_EQ(update(&p, smaller, false), State::ready);
}

}  // namespace
