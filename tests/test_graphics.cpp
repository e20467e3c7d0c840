/*
 * Exercises the graphics interface: a context is a table of procedures that a backend fills in,
 * and the tests call it through those procedures or through the backend's own hooks. The first
 * groups need no device, since they check the Null table, the slot checks, the offset pools and,
 * near the end, the frame arena. The larger group runs on a Vulkan context and checks results by
 * reading textures back. There a render call submits the work, a wait makes it complete, and
 * finishing the readback copies the bytes and gives up its record. Log lines are collected by a
 * capture and counted, so a message that is lost or repeated fails a test. The last tests run
 * whole editor sessions and follow waveforms into GPU memory.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "src/dynamic/graphics/composite.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/vulkan.h"
#include "src/dynamic/graphics/vulkan_internal.h"
#include "src/dynamic/graphics/vulkan_offset_buffer.h"
#include "src/dynamic/graphics/vulkan_shaders.h"
#include "tests/vulkan_device.h"
#include "tests/core_harness.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/waveform.h"
#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/timeline/clip_create.h"

namespace {

// Counts matches, not lines. The search resumes one character after the start of each match, so
// two hits on one line count twice and overlapping hits count too: "aa" is found twice in "aaa".
int count_lines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

using Log_Capture = Gfx_Log_Capture;

// ---- interface and Null backend

TEST(Graphics, NullSlotsAnswerNothing) {
  GFX_Make_Result made = gfx_make(GFX_Backend::Null, {}, {});
  ASSERT_TRUE(made.ok);
  GFX_Context* g = made.gfx;
  EXPECT_EQ(g->backend, GFX_Backend::Null);
  EXPECT_TRUE(g->init(g));
  GFX_Texture_Desc desc = {{4, 4, 1}, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV, GFX_Texture_Dim::DIM_2D};
  uint8_t data[64] = {};
  EXPECT_EQ(g->create_texture(g, desc, data, sizeof data, "x"), GFX_TEXTURE_NONE);
  bool ok = true;
  // The description is read below although the lookup fails, so a failed lookup must still return
  // a pointer to an empty description and never null.
  const GFX_Texture_Desc* d = g->get_texture_desc(g, (GFX_Texture)0x10001, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(d->size[0], 0);
  EXPECT_EQ(d->format, GFX_Pixel_Format::UNKNOWN);
  // The colour starts out nonzero so that the check below proves the failed call cleared it. A
  // caller that ignores the result then sees zeros and not leftover bytes.
  uint8_t color[4] = {1, 2, 3, 4};
  int32_t pixel[2] = {3, 3};
  EXPECT_FALSE(g->read_pixel(g, 7, pixel, color));
  EXPECT_EQ(color[0] | color[1] | color[2] | color[3], 0);
  // Same idea for the window size: it starts as 5 and must come back as 0 together with the null
  // pointer and the cleared flag.
  int32_t size[2] = {5, 5};
  EXPECT_EQ(g->capture_window(g, 7, {}, size, &ok), nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(size[0], 0);
  GFX_Texture_Readback_Request request = {};
  EXPECT_FALSE(g->readback_is_ready(g, &request));
  EXPECT_FALSE(g->finish_readback(g, &request, data, sizeof data));
  GFX_Timings t = g->get_timings(g, {});
  EXPECT_EQ(t.region_count, 0);
  EXPECT_EQ(t.total, 0.0);
  GFX_Render_Parameters params = {};
  // These last calls have no result to check. They pass by returning, which lets callers use the
  // Null context without testing for it first.
  g->render(g, &params);
  g->present(g, true);
  g->release_texture(g, (GFX_Texture)1);
}

// The module's lines go to its services, never to stderr.
TEST(Graphics, UnsupportedBackendsAreRefusedWithoutFallback) {
  for (GFX_Backend b : {GFX_Backend::D3D11, GFX_Backend::Metal}) {
    Log_Capture log;
    testing::internal::CaptureStderr();
    GFX_Make_Result made = gfx_make(b, {}, log.services());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(made.gfx, nullptr);
    EXPECT_FALSE(made.ok);
    // The line must name the refused backend. Together with the size check below it proves that
    // nothing else was logged, such as an attempt to start another backend.
    EXPECT_EQ(log.count(GFX_Log_Level::error, std::string("[graphics] Selected invalid backend for platform: ") +
                                                  gfx_backend_name(b)),
              1)
        << log.text();
    EXPECT_EQ(log.lines.size(), 1u) << log.text();
  }
  EXPECT_EQ(gfx_make(GFX_Backend::Metal, {}, {}).gfx, nullptr);  // no log procedure: the line is dropped
}

// One row per procedure slot, from the list that declares the slots.
struct Slot_Row {
  const char* name;
  void (*clear)(GFX_Context* gfx);
};
// The second use of the name is the member itself, so a row cannot clear another slot than the one
// it names. A slot added to the list gets its row here with no further edit.
#define SLOT_ROW(result, name, parameters) {#name, [](GFX_Context* g) { g->name = nullptr; }},
const Slot_Row slot_rows[] = {GFX_PROCEDURE_SLOTS(SLOT_ROW)};
#undef SLOT_ROW

TEST(Graphics, EachMissingSlotIsLoggedOnce) {
  for (const Slot_Row& row : slot_rows) {
    SCOPED_TRACE(row.name);
    Log_Capture log;
    // The slot is cleared in a copy of the struct. Other tests compare against and use the context
    // that gfx_null_context returns, so that one has to stay complete.
    GFX_Context copy = *gfx_null_context();
    copy.services = log.services();
    row.clear(&copy);
    copy.get_backend_debug_textures = nullptr;  // optional, never reported
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gfx_interface_is_complete(&copy));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log.count(GFX_Log_Level::error, "is not initialized in gfx when creating Null backend"), 1)
        << log.text();
    // The space after the name ends the match, so a slot whose name is the beginning of another
    // slot's name is not counted for both.
    EXPECT_EQ(log.count(GFX_Log_Level::error, std::string("[graphics] Procedure ") + row.name + " "), 1)
        << log.text();
  }
  Log_Capture log;
  // With every pointer null the check must go through the whole list and report each slot, not
  // stop at the first one missing. The expected count is the number of rows in the table above.
  GFX_Context bare = {};
  bare.backend = GFX_Backend::Vulkan;
  bare.services = log.services();
  EXPECT_FALSE(gfx_interface_is_complete(&bare));
  EXPECT_EQ(log.count(GFX_Log_Level::error, "is not initialized in gfx when creating Vulkan backend"),
            (int)std::size(slot_rows));
  EXPECT_TRUE(gfx_interface_is_complete(gfx_null_context()));
}

// Each backend's table names every slot: making a context (no device needed)
// reports nothing missing and keeps the backend asked for.
TEST(Graphics, EveryBackendTableFillsEverySlot) {
  for (GFX_Backend b : {GFX_Backend::Null, GFX_Backend::Vulkan}) {
    SCOPED_TRACE(gfx_backend_name(b));
    Log_Capture log;
    GFX_Make_Result made = gfx_make(b, {}, log.services());
    ASSERT_TRUE(made.ok);
    EXPECT_EQ(made.gfx->backend, b);
    EXPECT_EQ(log.text(), "");
    // The context is destroyed without init ever having been called on it, so the destroy call has
    // to cope with a context that has no device yet.
    if (b == GFX_Backend::Vulkan) gfx_vulkan_destroy(made.gfx);
  }
}

// ---- offset pools (no device needed)

TEST(OffsetPool, RefusesBadSizesAndAlignments) {
  Vulkan_Offset_Buffer pool;
  ASSERT_EQ(vulkan_offset_pool_init(&pool, 1 << 20, 64, nullptr), Offset_Allocator_Error::none);
  // Zero size, zero alignment and an alignment of 3, which is no power of two, are refused. In the
  // fourth row the size is 2^32 - 255, and adding the 255 bytes of possible padding gives exactly
  // 2^32, one more than 32 bits can hold. The last row is too large before any padding.
  struct {
    uint64_t size, alignment;
  } bad[] = {{0, 256}, {16, 0}, {16, 3}, {(1ull << 32) - 256 + 1, 256}, {1ull << 33, 1}};
  for (auto c : bad) {
    Vulkan_Offset_Lifetime l;
    EXPECT_FALSE(vulkan_offset_allocate_aligned(&pool.allocator, c.size, c.alignment, &l));
    EXPECT_FALSE(l.valid);
  }
  // A refused request must leave the allocator as it was, otherwise failed calls would slowly eat
  // the pool.
  EXPECT_EQ(pool.allocator.allocation_count, 0u);
  Vulkan_Offset_Lifetime l;
  ASSERT_TRUE(vulkan_offset_allocate_aligned(&pool.allocator, 100, 256, &l));
  EXPECT_EQ(l.byte_offset % 256, 0u);
  // The lifetime reports the 100 bytes asked for, without whatever padding the alignment of 256
  // needed.
  EXPECT_EQ(l.byte_size, 100u);
  // This way of giving a range back is for one that was never marked as used. It returns at once,
  // with no submission to wait for, and clears the valid flag.
  vulkan_offset_buffer_release_unused(&pool, &l);
  EXPECT_FALSE(l.valid);
  vulkan_offset_buffer_destroy(&pool, VK_NULL_HANDLE);
}

TEST(OffsetPool, RetiredRangesReturnOnlyAfterTheirSubmission) {
  Vulkan_Offset_Buffer pool;
  ASSERT_EQ(vulkan_offset_pool_init(&pool, 4096, 16, nullptr), Offset_Allocator_Error::none);
  // Sets by hand what a device would report, so the pool's timing can be tested without one:
  // submissions up to 5 count as finished.
  pool.completed_submission_index = 5;
  Vulkan_Offset_Lifetime done;
  ASSERT_TRUE(vulkan_offset_allocate_aligned(&pool.allocator, 1024, 256, &done));
  vulkan_offset_mark_used(&pool, &done, 4);
  vulkan_offset_buffer_retire(&pool, &done);  // already complete: freed at once
  EXPECT_EQ(pool.retired_count, 0u);
  Vulkan_Offset_Lifetime l[4];
  // The order is chosen for the collection below. With 7 complete, dropping entry 0 of {7, 6, 9,
  // 6} moves the last 6 into its place, so that position has to be looked at again before going
  // on. An index that always advanced would leave a finished range behind.
  uint64_t last_use[4] = {7, 6, 9, 6};
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(vulkan_offset_allocate_aligned(&pool.allocator, 512, 256, &l[i]));
    vulkan_offset_mark_used(&pool, &l[i], last_use[i]);
    vulkan_offset_buffer_retire(&pool, &l[i]);
  }
  EXPECT_EQ(pool.retired_count, 4u);
  Vulkan_Offset_Lifetime big;
  // The four ranges ask for 4 x 512 = 2048 of the 4096 bytes, and retiring has returned none of
  // them. What is left cannot hold another 2048 with its alignment, so the request must fail.
  EXPECT_FALSE(vulkan_offset_allocate_aligned(&pool.allocator, 2048, 256, &big));
  vulkan_offset_buffer_collect(&pool, 7);  // 7, 6, 6 go; the swapped-in entries are examined too
  EXPECT_EQ(pool.retired_count, 1u);
  EXPECT_EQ(pool.retired[0].retire_after_submission_index, 9u);
  vulkan_offset_buffer_collect(&pool, 3);  // never lowers what is known complete
  EXPECT_EQ(pool.completed_submission_index, 7u);
  vulkan_offset_buffer_collect(&pool, 9);
  EXPECT_EQ(pool.retired_count, 0u);
  // The pool is empty again. Asking for all 4096 bytes may fail because of room kept for
  // alignment, so 4096 - 256 = 3840 is accepted as well; either one needs the freed ranges to have
  // merged.
  EXPECT_TRUE(vulkan_offset_allocate_aligned(&pool.allocator, 4096, 256, &big) ||
              vulkan_offset_allocate_aligned(&pool.allocator, 3840, 256, &big));
  vulkan_offset_buffer_destroy(&pool, VK_NULL_HANDLE);
}

// An internal fault stops the program, and its line reaches the log first
// (so it lands in the crash log). The sink here writes to stderr because the
// death test reads that.
TEST(OffsetPool, AnInternalFaultIsLoggedBeforeTheStop) {
  // The threadsafe style runs the statement in a freshly started process instead of a bare fork,
  // which matters when the test program may already have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GFX_Services services = {nullptr, [](void*, GFX_Log_Level level, const char* area, const char* line) {
                             fprintf(stderr, "%d [%s] %s\n", (int)level, area, line);
                           }};
  // The pattern is a regular expression, hence the escaped brackets. The 30 in it is the level as
  // the sink above prints it, so the test fixes the severity and the area as well as the text.
  EXPECT_DEATH(
      {
        Vulkan_Offset_Buffer pool;
        vulkan_offset_pool_init(&pool, 4096, 16, &services);
        Vulkan_Offset_Lifetime l;
        vulkan_offset_allocate_aligned(&pool.allocator, 256, 256, &l);
        vulkan_offset_mark_used(&pool, &l, 3);
        vulkan_offset_buffer_release_unused(&pool, &l);  // used by the GPU: a caller's fault
      },
      "30 \\[vulkan\\] internal fault: lifetime->last_use_submission_index == 0");
}

// ---- Vulkan backend on the machine's device (lavapipe in CI)

Gfx_Log_Capture& shared_log = test_vulkan_log;  // the lines of the shared device

// Helpers for tests that create textures and read them back through the context g. Each test
// releases the textures it makes, as nothing here keeps track of them.
class Vulkan : public Vulkan_Device_Test {
 protected:
  // Without data the pointer is null and the size 0, which creates the texture and uploads
  // nothing. With data, the size passed is that of the vector, so a vector that is too short
  // reaches the backend as such.
  GFX_Texture make(int w, int h, GFX_Pixel_Format f, uint8_t flags, const std::vector<uint8_t>* data = nullptr) {
    GFX_Texture_Desc d = {{w, h, 1}, f, flags, GFX_Texture_Dim::DIM_2D};
    return g->create_texture(g, d, data ? data->data() : nullptr, data ? (int64_t)data->size() : 0, "test");
  }

  // Runs one frame with a conversion request and collects the planar rows.
  // One frame with an encoder request that reads `target` (or its planar
  // conversion) back.
  void render_readback(GFX_Texture target, GFX_Texture planar, GFX_Texture_Readback_Request* rb,
                       const GFX_Composite_Layer* layer = nullptr) {
    // The request and the parameters are locals, so render must be done with both when it returns.
    // The readback record belongs to the caller and has to live until it is finished.
    GFX_Composite_Request req = {};
    req.target = target;
    req.layers = layer;
    req.layer_count = layer ? 1 : 0;
    req.planar_target = planar;
    req.readback = rb;
    GFX_Render_Parameters p = {};
    p.encoder_composite_requests = &req;
    p.encoder_composite_request_count = 1;
    g->render(g, &p);
  }

  // Renders, waits for the device to go idle and then collects the result, so the readback must be
  // ready by the first check. The caller gives the byte count: width x bytes per sample x the rows
  // of both planes. A failed check does not end the function, and a vector of the right size is
  // still returned.
  std::vector<uint8_t> convert(GFX_Texture source, GFX_Texture planar, int64_t bytes,
                               const GFX_Composite_Layer* layer = nullptr) {
    GFX_Texture_Readback_Request rb = {};
    render_readback(source, planar, &rb, layer);
    gfx_vulkan_wait_idle(g);
    std::vector<uint8_t> out((size_t)bytes);
    EXPECT_TRUE(g->readback_is_ready(g, &rb));
    EXPECT_TRUE(g->finish_readback(g, &rb, out.data(), bytes));
    return out;
  }

};

TEST_F(Vulkan, AllPipelinesBuild) {
  EXPECT_TRUE(gfx_vulkan_pipelines_ready(g));
  EXPECT_TRUE(g->encoder_gpu_convert_nv12_supported);
  EXPECT_TRUE(g->encoder_gpu_convert_p010_supported);
  bool ok = false;
  const GFX_Texture_Desc* atlas = g->get_texture_desc(g, g->ui_glyph_atlas_texture, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(atlas->size[0], 2048);
}

TEST_F(Vulkan, StartUpMakesTheInterfaceTextures) {
  // This is a second context beside the fixture's own, so the test has to destroy it itself.
  GFX_Context* started = gfx_start(GFX_Backend::Vulkan, {}, {});
  ASSERT_EQ(started->backend, GFX_Backend::Vulkan);
  EXPECT_EQ(gfx_current, started);
  struct {
    GFX_Texture texture;
    GFX_Pixel_Format format;
    int32_t side;
  } expected[] = {{started->ui_thumbnail_atlas_texture, GFX_Pixel_Format::RGBA8_UNORM_SRGB, 1024},
                  {started->ui_noise_texture, GFX_Pixel_Format::R8_UNORM, 1024},
                  {started->ui_glyph_atlas_texture, GFX_Pixel_Format::R8_UNORM, 2048}};
  for (auto& e : expected) {
    bool ok = false;
    const GFX_Texture_Desc* d = started->get_texture_desc(started, e.texture, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(d->format, e.format);
    EXPECT_EQ(d->size[0], e.side);
    EXPECT_EQ(d->size[1], e.side);
  }
  std::vector<uint8_t> noise(1024 * 1024);
  ASSERT_TRUE(gfx_vulkan_read_texture(started, started->ui_noise_texture, 0, noise.data(), (int64_t)noise.size()));
  int64_t histogram[2] = {};
  // The shift keeps the top bit, which sorts the texels into 0 to 127 and 128 to 255.
  for (uint8_t v : noise) histogram[v >> 7]++;
  // The tolerance of 0.01 is about 10,486 of the 1,048,576 texels. A constant texture would give a
  // share of 0 or 1.
  EXPECT_NEAR((double)histogram[0] / (double)noise.size(), 0.5, 0.01);  // noise, not a constant
  EXPECT_EQ(gfx_vulkan_validation_error_count(started), 0);
  // The global pointer is cleared before its context goes away, so nothing later in the process
  // can follow it to freed memory.
  gfx_current = nullptr;
  gfx_vulkan_destroy(started);
}

// The editor's start-up is gfx_start: its context holds the same interface
// textures, the noise texel for texel.
TEST_F(Vulkan, TheEditorStartsThroughGfxStart) {
  // Holds copies of the descriptions and texels, because the editor's context is destroyed before
  // the second one is started and compared.
  struct Texture_Image {
    GFX_Texture_Desc atlas, noise;
    std::vector<uint8_t> noise_texels;
  };
  auto image = [](GFX_Context* gfx) {
    Texture_Image m = {};
    bool ok = false;
    m.atlas = *gfx->get_texture_desc(gfx, gfx->ui_thumbnail_atlas_texture, &ok);
    EXPECT_TRUE(ok);
    m.noise = *gfx->get_texture_desc(gfx, gfx->ui_noise_texture, &ok);
    EXPECT_TRUE(ok);
    m.noise_texels.resize(1024 * 1024);
    EXPECT_TRUE(gfx_vulkan_read_texture(gfx, gfx->ui_noise_texture, 0, m.noise_texels.data(),
                                        (int64_t)m.noise_texels.size()));
    EXPECT_EQ(gfx_vulkan_validation_error_count(gfx), 0);
    return m;
  };
  Core_Harness h;
  Core_Harness_Options options;
  options.graphics = true;
  // Only the start is captured, which is when the device line is written. Finding it on stderr
  // would mean that the backend had bypassed the editor's logger.
  testing::internal::CaptureStderr();
  core_harness_start(&h, options);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Using Vulkan device"), std::string::npos) << err;
  GFX_Context* editor = h.app()->gfx;
  ASSERT_EQ(editor->backend, GFX_Backend::Vulkan);
  EXPECT_EQ(gfx_current, editor);
  Texture_Image from_editor = image(editor);
  // the editor gives the backend its logger: the device line is in its log, tagged
  std::string log = h.log();
  EXPECT_NE(editor->services.log, nullptr);
  int device_lines = 0;
  for (const std::string& line : core_log_lines_at_least(log, LOG_INFO))
    device_lines += line.rfind("[INFO ]", 0) == 0 && line.find("[vulkan] Using Vulkan device: ") != std::string::npos;
  EXPECT_EQ(device_lines, 1) << log;
  // The editor is stopped first, while its context still exists, and the context is destroyed
  // after that. The log was read before, while the harness was running.
  core_harness_stop(&h);
  gfx_vulkan_destroy(editor);  // the editor keeps its context until the process ends

  GFX_Context* started = gfx_start(GFX_Backend::Vulkan, {}, {});
  ASSERT_EQ(started->backend, GFX_Backend::Vulkan);
  Texture_Image from_start = image(started);
  gfx_current = nullptr;
  gfx_vulkan_destroy(started);
  // Flattens a description to a list of numbers, so one comparison covers every field and a
  // mismatch prints both lists.
  auto fields = [](const GFX_Texture_Desc& d) {
    return std::vector<int64_t>{d.size[0], d.size[1], d.size[2], (int64_t)d.format, d.flags, (int64_t)d.dim};
  };
  EXPECT_EQ(fields(from_editor.atlas), fields(from_start.atlas));
  EXPECT_EQ(fields(from_editor.noise), fields(from_start.noise));
  EXPECT_TRUE(from_editor.noise_texels == from_start.noise_texels) << "the editor made another noise texture";
}

TEST_F(Vulkan, ALibraryWithoutTheNv12KernelReportsIt) {
  // Copies the built-in set except for one kernel. The entries are copied as they are, so the
  // bytes still belong to the built-in table.
  std::vector<Vulkan_Shader_Blob> partial;
  for (int64_t i = 0; i < vulkan_shader_blob_count; i++)
    if (strcmp(vulkan_shader_blobs[i].name, "cs_nv12_convert") != 0) partial.push_back(vulkan_shader_blobs[i]);
  gfx_vulkan_load_shaders(g, partial.data(), (int64_t)partial.size());
  // A missing kernel switches off the one conversion that needs it. P010 has its own kernel and
  // must stay available.
  EXPECT_FALSE(g->encoder_gpu_convert_nv12_supported);
  EXPECT_TRUE(g->encoder_gpu_convert_p010_supported);
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "[vulkan] Failed to find compute function 'cs_nv12_convert'"), 1)
      << shared_log.text();
  EXPECT_EQ(shared_log.count(GFX_Log_Level::info, "[vulkan] encoder GPU convert: NV12 unsupported (falling back to CPU sws)"),
            1)
      << shared_log.text();
  // Puts the full set back, since this context is not the test's own and later tests expect both
  // conversions.
  gfx_vulkan_load_shaders(g, vulkan_shader_blobs, vulkan_shader_blob_count);
  EXPECT_TRUE(gfx_vulkan_pipelines_ready(g));
}

// Repeatable test bytes from a linear congruential generator that wraps at 32 bits. The top byte
// is taken because the low bits of such a generator repeat after short periods. With seed 0 the
// first state is 1013904223, whose top byte is 60.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1664525u + 1013904223u;
    v[i] = (uint8_t)(seed >> 24);
  }
  return v;
}

TEST_F(Vulkan, UploadsReadBackByteExact) {
  // The odd sizes matter for the two-plane formats, whose chroma is half size and rounded up. NV12
  // of 1 x 1 is the smallest case: a pitch of 2, one luma row and one chroma row, so 4 bytes.
  struct Case {
    GFX_Pixel_Format format;
    int w, h;
  } cases[] = {
      {GFX_Pixel_Format::NV12, 1921, 1081}, {GFX_Pixel_Format::P010, 1921, 1081},
      {GFX_Pixel_Format::P016, 33, 17},     {GFX_Pixel_Format::NV12, 1, 1},
      {GFX_Pixel_Format::RGBA8_UNORM, 257, 3}, {GFX_Pixel_Format::RGBA16F, 5, 7},
      {GFX_Pixel_Format::R16_UNORM, 129, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.format << " " << c.w << "x" << c.h);
    int64_t bpp = gfx_format_bytes_per_pixel(c.format);
    bool planar = gfx_format_is_two_plane(c.format);
    int64_t pitch = (planar ? (c.w + 1) / 2 * 2 : c.w) * bpp;  // 1,922 bytes for NV12 of width 1,921
    // Half the rows, rounded up: 1,081 rows of luma come with 541 of chroma. The NV12 upload is
    // then 1,922 x 1,622 = 3,117,484 bytes.
    int64_t chroma_rows = planar ? (c.h + 1) / 2 : 0;
    std::vector<uint8_t> data = pattern((size_t)(pitch * (c.h + chroma_rows)), c.w * 31 + c.h);
    GFX_Texture t = make(c.w, c.h, c.format, GFX_HAS_SRV, &data);
    ASSERT_NE(t, GFX_TEXTURE_NONE);
    // The readback is packed to the exact width, 1,921 bytes a row for the first case, while the
    // uploaded rows are 1,922 apart. That is why the rows are compared one at a time.
    std::vector<uint8_t> luma((size_t)(c.w * bpp * c.h));
    ASSERT_TRUE(gfx_vulkan_read_texture(g, t, 0, luma.data(), (int64_t)luma.size()));
    for (int y = 0; y < c.h; y++)
      ASSERT_EQ(memcmp(luma.data() + y * c.w * bpp, data.data() + y * pitch, (size_t)(c.w * bpp)), 0) << "row " << y;
    if (planar) {
      // A chroma sample is a pair, so a row has (1,921 + 1) / 2 = 961 pairs, or 1,922 bytes in
      // NV12. This equals the upload pitch, which lets both planes share one buffer.
      int64_t chroma_row = (c.w + 1) / 2 * bpp * 2;
      std::vector<uint8_t> chroma((size_t)(chroma_row * chroma_rows));
      ASSERT_TRUE(gfx_vulkan_read_texture(g, t, 1, chroma.data(), (int64_t)chroma.size()));
      EXPECT_EQ(chroma_row, pitch);
      EXPECT_EQ(memcmp(chroma.data(), data.data() + pitch * c.h, chroma.size()), 0);
      // separate planes with their own pitches replace the whole content
      std::vector<uint8_t> y_plane = pattern((size_t)((c.w * bpp + 64) * c.h), 7);
      // The planes get different padding, 64 bytes a row for luma and 32 for chroma. An upload
      // that ignored the padding or used one pitch for both planes would read the wrong bytes.
      std::vector<uint8_t> uv_plane = pattern((size_t)((chroma_row + 32) * chroma_rows), 9);
      g->update_texture_nv12(g, t, y_plane.data(), (int64_t)y_plane.size(), c.w * bpp + 64, uv_plane.data(),
                             (int64_t)uv_plane.size(), chroma_row + 32);
      ASSERT_TRUE(gfx_vulkan_read_texture(g, t, 1, chroma.data(), (int64_t)chroma.size()));
      for (int64_t y = 0; y < chroma_rows; y++)
        ASSERT_EQ(memcmp(chroma.data() + y * chroma_row, uv_plane.data() + y * (chroma_row + 32), (size_t)chroma_row), 0);
      ASSERT_TRUE(gfx_vulkan_read_texture(g, t, 0, luma.data(), (int64_t)luma.size()));
      // An error in the pitch grows with every row, so the last row is the one to compare.
      EXPECT_EQ(memcmp(luma.data() + (c.h - 1) * c.w * bpp, y_plane.data() + (c.h - 1) * (c.w * bpp + 64), (size_t)(c.w * bpp)), 0);
    }
    g->release_texture(g, t);
  }
}

TEST_F(Vulkan, EveryFormatMakesATexture) {
  std::vector<GFX_Texture> made;
  // Walks the enum by value from RGBA32F up to COUNT. A format added between the two is therefore
  // tested here without an edit.
  for (int f = (int)GFX_Pixel_Format::RGBA32F; f < (int)GFX_Pixel_Format::COUNT; f++) {
    GFX_Texture t = make(7, 5, (GFX_Pixel_Format)f, GFX_HAS_SRV | GFX_HAS_UAV | GFX_HAS_RTV);
    EXPECT_NE(t, GFX_TEXTURE_NONE) << "format " << f;
    bool ok = false;
    EXPECT_EQ(g->get_texture_desc(g, t, &ok)->format, (GFX_Pixel_Format)f);
    made.push_back(t);
  }
  GFX_Render_Parameters p = {};
  g->render(g, &p);  // takes every new image out of its initial layout
  for (GFX_Texture t : made) g->release_texture(g, t);
}

// The errors reach the context's services and nothing of ours reaches stderr
// (the driver may print there itself).
TEST_F(Vulkan, ShortOrBadInputIsRefused) {
  std::vector<uint8_t> small(10);
  testing::internal::CaptureStderr();
  // 16 x 16 texels of 4 bytes need 1,024 bytes and 10 are given. The texture must not be handed
  // out half filled, so creation as a whole fails.
  EXPECT_EQ(make(16, 16, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV, &small), GFX_TEXTURE_NONE);
  EXPECT_EQ(make(0, 16, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV), GFX_TEXTURE_NONE);
  EXPECT_EQ(make(16, 16, GFX_Pixel_Format::UNKNOWN, GFX_HAS_SRV), GFX_TEXTURE_NONE);
  EXPECT_EQ(make(1 << 20, 16, GFX_Pixel_Format::R8_UNORM, GFX_HAS_SRV), GFX_TEXTURE_NONE);
  // A valid texture for the update calls below. NV12 of this size needs 256 bytes of luma and 128
  // of chroma, so 10 bytes are too few for either.
  GFX_Texture t = make(16, 16, GFX_Pixel_Format::NV12, GFX_HAS_SRV);
  ASSERT_NE(t, GFX_TEXTURE_NONE);
  g->update_texture(g, t, small.data(), (int64_t)small.size(), 16);
  g->update_texture_nv12(g, t, small.data(), (int64_t)small.size(), 16, small.data(), 10, 16);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("upload failed"), std::string::npos) << err;
  EXPECT_EQ(err.find("invalid texture description"), std::string::npos) << err;
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "[vulkan] initial texture upload failed"), 1) << shared_log.text();
  // The three are the zero width, the unknown format and the width of 1,048,576. The short upload
  // had a valid description and is counted separately above.
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "[vulkan] invalid texture description"), 3) << shared_log.text();
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "[vulkan] texture upload failed"), 1) << shared_log.text();
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "[vulkan] NV12 upload failed"), 1) << shared_log.text();
  g->release_texture(g, t);
}

TEST_F(Vulkan, StagingLargerThanThePoolStillUploads) {
  // 4096 x 4096 RGBA8 is 64 MiB, beyond the upload pool on any device.
  int w = 4096, h = 4097;
  // The extra row makes 4096 x 4097 x 4 = 67,125,248 bytes, 16,384 more than 64 MiB. A pool of
  // exactly 64 MiB cannot hold it, so the upload has to get its staging memory in another way.
  std::vector<uint8_t> data = pattern((size_t)w * h * 4, 3);
  GFX_Texture t = make(w, h, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV, &data);
  ASSERT_NE(t, GFX_TEXTURE_NONE);
  std::vector<uint8_t> back(data.size());
  ASSERT_TRUE(gfx_vulkan_read_texture(g, t, 0, back.data(), (int64_t)back.size()));
  EXPECT_EQ(back, data);
  g->release_texture(g, t);
}

TEST_F(Vulkan, AFullStagingPoolWaitsForTheLastUpload) {
  // Each upload takes over half of the staging pool (16 MiB on a CPU device,
  // 64 MiB on a GPU), so the second must wait for the first to complete.
  int w = 2048, h = 1088;
  // One upload is 2048 x 1088 x 4 = 8,912,896 bytes, or 8.5 MiB. Two of them exceed 16 MiB, and
  // eight take 68 MiB, which exceeds 64 MiB. This is where the eight rounds below come from.
  std::vector<uint8_t> a = pattern((size_t)w * h * 4, 11), b = pattern((size_t)w * h * 4, 12);
  GFX_Texture ta = make(w, h, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV);
  GFX_Texture tb = make(w, h, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV);
  // From here until the release, submitted work does not complete, so staging memory in use stays
  // in use.
  gfx_vulkan_hold_queue(g);
  std::atomic<int> done{0};
  // The uploads run on their own thread because one of them will block. On this thread that would
  // deadlock, since the queue is released further down.
  std::thread uploader([&] {
    for (int i = 0; i < 8; i++) {  // enough to fill the larger pool too
      g->update_texture(g, i % 2 ? tb : ta, (i % 2 ? b : a).data(), (int64_t)a.size(), w * 4);
      done++;
    }
  });
  // The pause gives a faulty uploader time to run through. A slow machine can only make the
  // counter smaller, so the check after it does not depend on speed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(done.load(), 8);  // held: the pool cannot be reused yet
  // Must come before the join, or the uploader would wait for the queue and this thread for the
  // uploader.
  gfx_vulkan_release_queue(g);
  uploader.join();
  EXPECT_EQ(done.load(), 8);
  std::vector<uint8_t> back(a.size());
  ASSERT_TRUE(gfx_vulkan_read_texture(g, ta, 0, back.data(), (int64_t)back.size()));
  // Even rounds write a into ta and odd rounds b into tb. A staging range reused too early would
  // show as bytes of the other picture.
  EXPECT_TRUE(back == a);
  ASSERT_TRUE(gfx_vulkan_read_texture(g, tb, 0, back.data(), (int64_t)back.size()));
  EXPECT_TRUE(back == b);
  g->release_texture(g, ta);
  g->release_texture(g, tb);
}

// The expected codes are given for 8 bits. The 10-bit checks multiply them by 4, so 235 becomes
// 940 and 128 becomes 512.
struct Convert_Case {
  uint8_t value;
  int luma;    // 8-bit code
  int chroma;  // 8-bit code
};

TEST_F(Vulkan, PlanarConversionOfWhiteAndBlack) {
  // Video range: white is luma 235 and black is 16, not 255 and 0. Both are colourless, so chroma
  // sits at its middle value 128.
  Convert_Case cases[] = {{255, 235, 128}, {0, 16, 128}};
  int w = 64, h = 36;
  for (bool p010 : {false, true}) {
    for (const Convert_Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (p010 ? "P010 " : "NV12 ") << (int)c.value);
      // the picture is composed into a writable target, as the export's are
      GFX_Texture src = make(w, h, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV | GFX_HAS_UAV);
      GFX_Composite_Layer picture = {};
      picture.size[0] = (float)w;
      picture.size[1] = (float)h;
      picture.fill_type = 1;
      picture.fill_color_start = c.value ? 0xFFFFFFFFu : 0x000000FFu;
      GFX_Pixel_Format f = p010 ? GFX_Pixel_Format::R16_UNORM : GFX_Pixel_Format::R8_UNORM;
      // Both planes share one single-channel texture, chroma below luma. For 64 x 36 that is 36 +
      // 18 = 54 rows, and a chroma row is as wide as a luma row because it holds 32 pairs.
      GFX_Texture dst = make(w, h + h / 2, f, GFX_HAS_SRV | GFX_HAS_UAV);
      ASSERT_NE(src, GFX_TEXTURE_NONE);
      ASSERT_NE(dst, GFX_TEXTURE_NONE);
      int64_t bpp = p010 ? 2 : 1;
      std::vector<uint8_t> out = convert(src, dst, w * bpp * (h + h / 2), &picture);
      // Returns one sample as a plain code. For P010 the two bytes are joined low byte first and
      // shifted down by 6: white is stored as 940 x 64 = 0xEB00 and comes back as 940.
      auto code = [&](int x, int y) -> int {
        size_t i = (size_t)(y * w + x);
        if (!p010) return out[i];
        uint16_t v = (uint16_t)(out[2 * i] | out[2 * i + 1] << 8);
        EXPECT_EQ(v & 63, 0);  // 10 bits in the high bits of 16
        return v >> 6;
      };
      int tolerance = p010 ? 1 : 0;  // P010 dithers by at most one code
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) ASSERT_NEAR(code(x, y), p010 ? c.luma * 4 : c.luma, tolerance) << x << "," << y;
      for (int y = h; y < h + h / 2; y++)
        for (int x = 0; x < w; x++) ASSERT_NEAR(code(x, y), p010 ? c.chroma * 4 : c.chroma, tolerance) << x << "," << y;
      g->release_texture(g, src);
      g->release_texture(g, dst);
    }
  }
}

TEST_F(Vulkan, OddWidthConvertsTheLastColumn) {
  int w = 9, h = 5;
  std::vector<uint8_t> rgba((size_t)w * h * 4, 255);
  GFX_Texture src = make(w, h, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV, &rgba);
  // Five luma rows and (5 + 1) / 2 = 3 chroma rows make 8 rows of 9 bytes. No layer is passed
  // here, so the conversion reads the uploaded pixels directly.
  GFX_Texture dst = make(w, h + 3, GFX_Pixel_Format::R8_UNORM, GFX_HAS_UAV);
  std::vector<uint8_t> out = convert(src, dst, w * (h + 3));
  // Checks column 8, which has no neighbour to form a pair. A conversion that worked through the
  // width in whole pairs and rounded down would leave it unwritten.
  for (int y = 0; y < h; y++) EXPECT_EQ(out[(size_t)(y * w + w - 1)], 235) << y;
  g->release_texture(g, src);
  g->release_texture(g, dst);
}

TEST_F(Vulkan, ReadbackRowsArePackedAndNeedRoom) {
  // A row is 1,921 x 4 = 7,684 bytes, which is no multiple of 256. If the copy on the device pads
  // its rows, the padding must be gone from the result.
  int w = 1921, h = 3;
  std::vector<uint8_t> rgba = pattern((size_t)w * h * 4, 5);
  GFX_Texture t = make(w, h, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV, &rgba);
  GFX_Texture_Readback_Request rb = {};
  render_readback(t, GFX_TEXTURE_NONE, &rb);
  gfx_vulkan_wait_idle(g);
  ASSERT_TRUE(g->readback_is_ready(g, &rb));
  std::vector<uint8_t> out(rgba.size());
  // One byte too few is refused, and the request must survive it: the record stays attached, so
  // the caller can try again with enough room.
  EXPECT_FALSE(g->finish_readback(g, &rb, out.data(), (int64_t)out.size() - 1));
  EXPECT_NE(rb.internal, nullptr);
  EXPECT_TRUE(g->finish_readback(g, &rb, out.data(), (int64_t)out.size()));
  // Success hands the record back and clears the pointer. The request then counts as not ready, so
  // it cannot be finished twice.
  EXPECT_EQ(rb.internal, nullptr);
  EXPECT_EQ(out, rgba);
  EXPECT_FALSE(g->readback_is_ready(g, &rb));
  g->release_texture(g, t);
}

TEST_F(Vulkan, SixteenPendingReadbacksAtMost) {
  std::vector<uint8_t> rgba(8 * 8 * 4, 3);
  GFX_Texture t = make(8, 8, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV, &rgba);
  GFX_Texture_Readback_Request rb[17] = {};
  GFX_Composite_Request req[8] = {};
  // There is no wait between the two frames and no readback is finished, so the requests add up:
  // the first frame takes rb[0] to rb[7] and the second rb[8] to rb[15].
  for (int frame = 0; frame < 2; frame++) {  // eight encoder requests per frame
    // The values go by position, so this line depends on the order of the fields in
    // GFX_Composite_Request. The texture is the target, with no layers and no planar conversion.
    for (int i = 0; i < 8; i++) req[i] = {t, 0, nullptr, 0, nullptr, 0, &rb[frame * 8 + i], false, GFX_TEXTURE_NONE, GFX_TEXTURE_NONE};
    GFX_Render_Parameters p = {};
    p.encoder_composite_requests = req;
    p.encoder_composite_request_count = 8;
    g->render(g, &p);
  }
  // The seventeenth request finds no free record. The frame itself still runs, and the request is
  // left without a record, so it never becomes ready.
  render_readback(t, GFX_TEXTURE_NONE, &rb[16]);
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "[vulkan] readback allocation failed"), 1) << shared_log.text();
  EXPECT_EQ(rb[16].internal, nullptr);
  gfx_vulkan_wait_idle(g);
  EXPECT_FALSE(g->readback_is_ready(g, &rb[16]));
  std::vector<uint8_t> out(rgba.size());
  // Each finished readback frees its record. The extra request can succeed below for that reason,
  // not because the device went idle.
  for (int i = 0; i < 16; i++) {
    ASSERT_TRUE(g->finish_readback(g, &rb[i], out.data(), (int64_t)out.size())) << i;
    EXPECT_EQ(out, rgba);
  }
  render_readback(t, GFX_TEXTURE_NONE, &rb[16]);  // records are free again
  EXPECT_NE(rb[16].internal, nullptr);
  gfx_vulkan_wait_idle(g);
  EXPECT_TRUE(g->finish_readback(g, &rb[16], out.data(), (int64_t)out.size()));
  g->release_texture(g, t);
}

TEST_F(Vulkan, MissingPlanarTargetWithholdsTheReadback) {
  std::vector<uint8_t> rgba(16 * 16 * 4, 9);
  GFX_Texture src = make(16, 16, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV, &rgba);
  GFX_Texture_Readback_Request rb = {};
  // The caller asked for planar bytes. Handing over the RGBA pixels of the target instead would
  // give it data in the wrong layout, so it gets nothing and the reason is logged.
  render_readback(src, (GFX_Texture)0x00050007, &rb);  // a planar target never made
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "[vulkan] planar convert pass unavailable, encoder readback withheld"),
            1)
      << shared_log.text();
  EXPECT_EQ(rb.internal, nullptr);
  EXPECT_FALSE(g->readback_is_ready(g, &rb));
  g->release_texture(g, src);
}

TEST_F(Vulkan, TextureLimitHolds) {
  std::vector<GFX_Texture> made;
  // Creates textures until one is refused. The assertion inside bounds the loop, so a missing
  // limit ends the test instead of using up memory.
  for (;;) {
    GFX_Texture t = make(1, 1, GFX_Pixel_Format::R8_UNORM, GFX_HAS_SRV);
    if (t == GFX_TEXTURE_NONE) break;
    made.push_back(t);
    ASSERT_LE(made.size(), 16383u);
  }
  // the glyph atlas and the compositor's placeholder hold two of the
  // 16,383 usable slots
  EXPECT_EQ(made.size(), 16381u);
  // The refusal that ended the loop has already logged this line, so the log is emptied to count
  // the next one alone.
  shared_log.clear();
  EXPECT_EQ(make(1, 1, GFX_Pixel_Format::R8_UNORM, GFX_HAS_SRV), GFX_TEXTURE_NONE);
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "[vulkan] Failed to allocate texture"), 1) << shared_log.text();
  for (GFX_Texture t : made) g->release_texture(g, t);
  // Released textures wait for a frame that comes after them. One empty frame that completes is
  // enough to clear the whole list.
  GFX_Render_Parameters p = {};
  g->render(g, &p);
  gfx_vulkan_wait_idle(g);
  EXPECT_EQ(gfx_vulkan_deferred_release_count(g), 0);
}

TEST_F(Vulkan, ReleasedTextureLivesUntilItsFrameCompletes) {
  std::vector<uint8_t> rgba(32 * 32 * 4, 200);
  GFX_Texture t = make(32, 32, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV, &rgba);
  // Lets earlier work finish, so the count of deferred releases starts at 0 and the 1 below can
  // only be this texture.
  gfx_vulkan_wait_idle(g);
  ASSERT_EQ(gfx_vulkan_deferred_release_count(g), 0);
  gfx_vulkan_hold_queue(g);
  GFX_Texture_Readback_Request rb = {};
  render_readback(t, GFX_TEXTURE_NONE, &rb);
  g->release_texture(g, t);  // the frame still reads it
  bool ok = true;
  g->get_texture_desc(g, t, &ok);
  EXPECT_FALSE(ok);  // the handle is dead at once
  // Gives a release that came too early time to happen. With the queue held, neither the image nor
  // the readback may move on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gfx_vulkan_deferred_release_count(g), 1);  // the image is not
  EXPECT_FALSE(g->readback_is_ready(g, &rb));
  EXPECT_LT(gfx_vulkan_completed_submission_index(g), gfx_vulkan_current_submission_index(g));
  gfx_vulkan_release_queue(g);
  gfx_vulkan_wait_idle(g);
  ASSERT_TRUE(g->readback_is_ready(g, &rb));
  // released after that frame was committed, so it is stamped with the next one
  EXPECT_EQ(gfx_vulkan_deferred_release_count(g), 1);
  // An empty frame commits the submission that the release is waiting for. Once it completes, the
  // image can go.
  GFX_Render_Parameters empty = {};
  g->render(g, &empty);
  gfx_vulkan_wait_idle(g);
  EXPECT_EQ(gfx_vulkan_deferred_release_count(g), 0);
  std::vector<uint8_t> out(rgba.size());
  // The readback still delivers the right pixels, although its texture was released before the
  // device had read it.
  ASSERT_TRUE(g->finish_readback(g, &rb, out.data(), (int64_t)out.size()));
  EXPECT_EQ(out, rgba);
}

TEST_F(Vulkan, FourthFrameWaitsForTheFirst) {
  gfx_vulkan_hold_queue(g);
  GFX_Render_Parameters p = {};
  // Three frames may be in flight at once, so these return even though the queue is held and none
  // of them completes.
  for (int i = 0; i < 3; i++) g->render(g, &p);
  std::atomic<bool> fourth_done{false};
  // The fourth call has to wait for the first frame, so it runs on another thread while this one
  // stays free to release the queue.
  std::thread t([&] {
    g->render(g, &p);
    fourth_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fourth_done.load());
  gfx_vulkan_release_queue(g);
  t.join();
  EXPECT_TRUE(fourth_done.load());
}

TEST_F(Vulkan, SeventyThousandCyclesKeepHandlesWorking) {
  // Lives through all the cycles, to show at the end that reusing slots did not disturb a texture
  // that was never released.
  GFX_Texture keep = make(4, 4, GFX_Pixel_Format::R8_UNORM, GFX_HAS_SRV);
  ASSERT_NE(keep, GFX_TEXTURE_NONE);
  GFX_Render_Parameters p = {};
  GFX_Texture previous = GFX_TEXTURE_NONE;
  // 70,000 is more than 65,536, so a count of 16 bits would wrap within the loop and could make an
  // old handle valid again.
  for (int i = 0; i < 70000; i++) {
    GFX_Texture t = make(1, 1, GFX_Pixel_Format::R8_UNORM, GFX_HAS_SRV);
    ASSERT_NE(t, GFX_TEXTURE_NONE) << "cycle " << i;
    bool ok = false;
    ASSERT_EQ(g->get_texture_desc(g, t, &ok)->size[0], 1);
    ASSERT_TRUE(ok);
    // The handle of the cycle before was released and may name a slot that the new texture now
    // uses. Looking it up must fail, and releasing it again must do nothing.
    if (previous != GFX_TEXTURE_NONE) {
      g->get_texture_desc(g, previous, &ok);
      ASSERT_FALSE(ok) << "a stale handle reached the new texture, cycle " << i;
      g->release_texture(g, previous);  // must not touch the live one
      g->get_texture_desc(g, t, &ok);
      ASSERT_TRUE(ok);
    }
    g->release_texture(g, t);
    previous = t;
    // Deferred releases need frames to complete. A frame at 0, 4,096 and so on up to 69,632 makes
    // 18 of them, which keeps the list from growing through the whole loop.
    if (i % 4096 == 0) g->render(g, &p);
  }
  bool ok = false;
  EXPECT_EQ(g->get_texture_desc(g, keep, &ok)->size[0], 4);
  EXPECT_TRUE(ok);
  g->release_texture(g, keep);
  g->render(g, &p);
}

TEST_F(Vulkan, NoWindowMeansNoPixels) {
  uint8_t color[4] = {9, 9, 9, 9};
  // The position is out of range in both directions too, but without a window there is nothing to
  // measure it against. The call must fail and clear the colour.
  int32_t pixel[2] = {-5, 10000};
  EXPECT_FALSE(g->read_pixel(g, 42, pixel, color));
  EXPECT_EQ(color[0] | color[1] | color[2] | color[3], 0);
  int32_t size[2] = {1, 1};
  bool ok = true;
  EXPECT_EQ(g->capture_window(g, 42, {}, size, &ok), nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(size[0], 0);
  EXPECT_EQ(size[1], 0);
}

TEST_F(Vulkan, TimingsCoverTheCompositionStage) {
  GFX_Render_Parameters p = {};
  g->render(g, &p);
  gfx_vulkan_wait_idle(g);
  GFX_Timings t = g->get_timings(g, {});
  EXPECT_EQ(t.region_count, 0);  // no composition in that frame
  std::vector<uint8_t> rgba(64 * 64 * 4, 1);
  GFX_Texture src = make(64, 64, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV, &rgba);
  // 64 luma rows and 32 chroma rows give 96. The conversion gives the next frame some composition
  // work to time.
  GFX_Texture dst = make(64, 96, GFX_Pixel_Format::R8_UNORM, GFX_HAS_UAV);
  convert(src, dst, 64 * 96);
  t = g->get_timings(g, {});
  if (t.region_count) {  // devices without timestamps report none
    EXPECT_EQ(t.region_count, 1);
    EXPECT_STREQ(t.regions[0].name, "Compositor");
    EXPECT_GE(t.regions[0].time, 0.0);
    EXPECT_GT(t.total, 0.0);
    // The regions belong to the caller. get_timings was given an empty allocator, so they are
    // returned through the default one.
    gfx_default_allocator.free(nullptr, t.regions);
  }
  g->release_texture(g, src);
  g->release_texture(g, dst);
}

TEST_F(Vulkan, ConcurrentCreateUploadRelease) {
  std::vector<std::thread> threads;
  // The worker threads count their failures here, and the main thread checks the sum once after
  // the join.
  std::atomic<int> failures{0};
  for (int k = 0; k < 4; k++) {
    // The index k is captured by value, because the loop changes it while earlier threads are
    // already running.
    threads.emplace_back([&, k] {
      for (int i = 0; i < 200; i++) {
        // The seed differs for every thread and cycle, since i stays below 1,000: thread 1 in
        // cycle 5 uses 1005. Data that ended up in another thread's texture therefore does not
        // compare equal.
        std::vector<uint8_t> data = pattern(8 * 8 * 4, (uint32_t)(k * 1000 + i));
        GFX_Texture t = make(8, 8, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV, &data);
        if (t == GFX_TEXTURE_NONE) {
          failures++;
          continue;
        }
        std::vector<uint8_t> back(data.size());
        if (!gfx_vulkan_read_texture(g, t, 0, back.data(), (int64_t)back.size()) || back != data) failures++;
        g->release_texture(g, t);
      }
    });
  }
  GFX_Render_Parameters p = {};
  // Frames run on this thread meanwhile, so creation, upload, readback and release are mixed with
  // submissions from another thread.
  for (int i = 0; i < 50; i++) g->render(g, &p);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ShaderPack, RoundTripsAndRefusesMalformedPacks) {
  std::vector<uint8_t> pack = vulkan_shader_pack_build(vulkan_shader_blobs, vulkan_shader_blob_count);
  std::vector<Vulkan_Shader_Blob> blobs;
  ASSERT_TRUE(vulkan_shader_pack_parse(pack.data(), pack.size(), &blobs));
  ASSERT_EQ((int64_t)blobs.size(), vulkan_shader_blob_count);
  for (size_t i = 0; i < blobs.size(); i++) {
    EXPECT_STREQ(blobs[i].name, vulkan_shader_blobs[i].name);
    ASSERT_EQ(blobs[i].size, vulkan_shader_blobs[i].size);
    EXPECT_EQ(memcmp(blobs[i].bytes, vulkan_shader_blobs[i].bytes, blobs[i].size), 0);
  }
  // Each row breaks the pack in one place: a changed byte in the header fields at offsets 0, 4 and
  // 8, or a new length. A length above the old one appends zero bytes, which must not be ignored
  // as trailing data.
  struct Damage {
    const char* what;
    size_t at;  // byte to change, or the new size when `truncate`
    uint8_t value;
    bool truncate;
  } damages[] = {
      {"magic", 0, 'X', false},          {"count too high", 4, 0xFF, false},
      {"name length not padded", 8, 5, false}, {"truncated code", pack.size() - 1, 0, true},
      {"trailing bytes", pack.size() + 4, 0, true}, {"empty", 0, 0, true},
  };
  for (const Damage& d : damages) {
    // Every case starts from an undamaged copy, so the refusal is due to that one change.
    std::vector<uint8_t> bad = pack;
    if (d.truncate)
      bad.resize(d.at);
    else
      bad[d.at] = d.value;
    EXPECT_FALSE(vulkan_shader_pack_parse(bad.data(), bad.size(), &blobs)) << d.what;
    // On the first pass the vector still holds the entries parsed above, so this proves that a
    // failed parse empties it and leaves no stale shaders to be loaded.
    EXPECT_TRUE(blobs.empty()) << d.what;
  }
}

#ifndef NDEBUG
TEST_F(Vulkan, DebugBuildsReloadAChangedShaderPack) {
  // mkstemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char path[] = "/tmp/tarno_shaders_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // Sets the modification time by hand. The steps from 1000 to 2000 to 3000 seconds make each
  // write look like a change, however quickly the writes follow one another.
  auto write_pack = [&](const std::vector<uint8_t>& bytes, int64_t mtime_s) {
    FILE* f = fopen(path, "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    timespec times[2] = {{mtime_s, 0}, {mtime_s, 0}};
    utimensat(AT_FDCWD, path, times, 0);
  };
  std::vector<Vulkan_Shader_Blob> without_p010;
  for (int64_t i = 0; i < vulkan_shader_blob_count; i++)
    if (strcmp(vulkan_shader_blobs[i].name, "cs_p010_convert") != 0) without_p010.push_back(vulkan_shader_blobs[i]);
  GFX_Render_Parameters p = {};
  write_pack(vulkan_shader_pack_build(without_p010.data(), (int64_t)without_p010.size()), 1000);
  // Setting the path does not have to load anything at once; the checks come after a render, which
  // is where a changed file is picked up.
  gfx_vulkan_set_shader_pack_path(g, path);
  g->render(g, &p);
  EXPECT_FALSE(g->encoder_gpu_convert_p010_supported);
  EXPECT_TRUE(g->encoder_gpu_convert_nv12_supported);
  g->render(g, &p);  // unchanged: not loaded again
  EXPECT_FALSE(g->encoder_gpu_convert_p010_supported);
  // Four bytes that are no pack, with a newer time. The file is read and refused, and the working
  // pipelines have to survive that.
  write_pack({'n', 'o', 'p', 'e'}, 2000);
  shared_log.clear();
  g->render(g, &p);
  EXPECT_EQ(shared_log.count(GFX_Log_Level::error, "[vulkan] shader pack " + std::string(path) + " is not valid"), 1)
      << shared_log.text();
  EXPECT_TRUE(g->encoder_gpu_convert_nv12_supported);  // the loaded shaders stay
  // The complete pack also brings back the P010 conversion, so the context is left able to do
  // everything again.
  write_pack(vulkan_shader_pack_build(vulkan_shader_blobs, vulkan_shader_blob_count), 3000);
  g->render(g, &p);
  EXPECT_TRUE(gfx_vulkan_pipelines_ready(g));
  // The path is cleared before the file is deleted, so later frames do not look for a file that is
  // gone.
  gfx_vulkan_set_shader_pack_path(g, nullptr);
  unlink(path);
}
#endif

// Registered as its own test with no Vulkan driver installed.
TEST(VulkanNoDriver, FallsBackToNullWithALogLine) {
  if (!getenv("TARNO_TEST_NO_DRIVER")) GTEST_SKIP() << "runs only with VK_ICD_FILENAMES pointing nowhere";
  Log_Capture log;
  // The start still returns a usable context when Vulkan fails, and it becomes the current one.
  // The create call at the end shows that it answers like the Null backend.
  GFX_Context* gfx = gfx_start(GFX_Backend::Vulkan, {}, log.services());
  EXPECT_EQ(gfx->backend, GFX_Backend::Null);
  EXPECT_EQ(gfx_current, gfx);
  EXPECT_EQ(log.count(GFX_Log_Level::error, "[graphics] Failed to initialize GFX backend \" Vulkan \""), 1)
      << log.text();
  EXPECT_EQ(log.count(GFX_Log_Level::error, "[vulkan] no usable Vulkan driver"), 1) << log.text();
  EXPECT_EQ(gfx->create_texture(gfx, {{4, 4, 1}, GFX_Pixel_Format::R8_UNORM, 0, GFX_Texture_Dim::DIM_2D},
                                nullptr, 0, "x"),
            GFX_TEXTURE_NONE);
}

// The editor falls back the same way; the failed Vulkan context is torn
// down, which the leak check at exit verifies.
TEST(VulkanNoDriver, TheEditorRunsOnNullAndDropsTheFailedContext) {
  if (!getenv("TARNO_TEST_NO_DRIVER")) GTEST_SKIP() << "runs only with VK_ICD_FILENAMES pointing nowhere";
  Core_Harness h;
  Core_Harness_Options options;
  options.graphics = true;
  core_harness_start(&h, options);
  GFX_Context* gfx = h.app()->gfx;
  EXPECT_EQ(gfx, gfx_null_context());
  EXPECT_EQ(gfx_current, gfx);
  // the editor's log has the lines, tagged with their areas
  std::string log = h.log();
  // Keeps the lines of error level and above. The two counts below search the whole log, and this
  // list then shows that both lines were written as errors.
  std::vector<std::string> errors = core_log_lines_at_least(log, LOG_ERROR);
  EXPECT_EQ(count_lines(log, "[graphics] Failed to initialize GFX backend \" Vulkan \""), 1) << log;
  EXPECT_EQ(count_lines(log, "[vulkan] no usable Vulkan driver"), 1) << log;
  int tagged_errors = 0;
  for (const std::string& line : errors)
    tagged_errors += line.find("[graphics] Failed to initialize") != std::string::npos ||
                     line.find("[vulkan] no usable Vulkan driver") != std::string::npos;
  EXPECT_EQ(tagged_errors, 2) << log;
  EXPECT_EQ(gfx->ui_thumbnail_atlas_texture, GFX_TEXTURE_NONE);  // what the Null context makes
  EXPECT_EQ(gfx->ui_noise_texture, GFX_TEXTURE_NONE);
  // Just the harness is stopped. The context is the one from gfx_null_context, so there is no
  // Vulkan context here for the test to destroy.
  core_harness_stop(&h);
}

}  // namespace

namespace {

TEST(FrameArena, BumpsAlignsAndFillsExactly) {
  // No buffer is created. A capacity and a made-up base address are enough, because an allocation
  // only works out offsets and addresses from them.
  Vulkan_Arena arena = {};
  arena.capacity = 256;
  arena.buffer.gpu = 0x10000;
  Vulkan_Arena_Allocation a;
  ASSERT_TRUE(vulkan_arena_alloc(&arena, 28, 4, &a));
  // The first 28 bytes end at 28, and an alignment of 32 moves the next start to 32. Adding 64
  // bytes takes the offset to 96, which the refusal below must leave unchanged.
  ASSERT_TRUE(vulkan_arena_alloc(&arena, 64, 32, &a));
  EXPECT_EQ(a.offset, 32);
  EXPECT_EQ(a.gpu, 0x10000u + 32);
  EXPECT_FALSE(vulkan_arena_alloc(&arena, 161, 1, &a));  // 96 + 161 > 256
  EXPECT_EQ(arena.offset, 96);
  EXPECT_TRUE(vulkan_arena_alloc(&arena, 160, 1, &a));  // exactly the rest
  // The peak reaches the full capacity, as 96 + 160 = 256. After that even one byte is refused.
  EXPECT_EQ(arena.peak, 256);
  EXPECT_FALSE(vulkan_arena_alloc(&arena, 1, 1, &a));
}

}  // namespace

namespace {

// The editor keeps the waveform buffer in step with its media list: a
// file's finished waveform reaches the GPU, and a file listed before it
// moves it behind its own points.
// Sanitised decoding and software rendering on a busy machine.
constexpr int64_t SLOW_WAIT_NS = 120'000'000'000;

TEST(VulkanGpuData, TheMediaListsWaveformsReachTheGpuInLayoutOrder) {
  Core_Harness h;
  Core_Harness_Options options;
  options.graphics = true;
  core_harness_start(&h, options);
  App_State* app = h.app();
  // the editor keeps its context until the process ends: the test ends it
  struct Stop {
    Core_Harness* h;
    ~Stop() {
      GFX_Context* gfx = h->app()->gfx;
      core_harness_stop(h);
      if (gfx->backend == GFX_Backend::Vulkan) gfx_vulkan_destroy(gfx);
      gfx_current = nullptr;
    }
  } stop = {&h};
  if (app->gfx->backend != GFX_Backend::Vulkan) GTEST_SKIP() << "no Vulkan device on this machine";
  GFX_Context_Vulkan* vk = vulkan_of(app->gfx);
  Timeline_Document* doc = app->project.timeline;
  // The clips made below go on the first audio track, so there has to be one.
  if (doc->audio_track_count == 0) {
    ASSERT_NE(track_create(doc, false), 0u);
  }
  // 48 kHz tones: 3 s and 2 s make 360 and 240 points
  auto load = [&](const char* name, int seconds, Asset_Hash* hash) -> Audio_Waveform* {
    std::string path = h.folder.path + "/" + name;
    std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=220:duration=" +
                          std::to_string(seconds) + " -ar 48000 -c:a pcm_s16le '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Media_File* m = core_harness_load_media(&h, path, hash, SLOW_WAIT_NS);
    EXPECT_NE(m, nullptr) << name << " did not load\n" << h.log();
    if (!m) return nullptr;
    EXPECT_NE(media_init_clip(doc, *hash, Clip_Type::audio, m->streams[0].index, doc->audio_tracks[0]), nullptr);
    doc->timeline_revision++;
    return m->streams[0].waveform ? m->streams[0].waveform : nullptr;
  };
  // Ready and fully uploaded. The last condition rules out the time before any points exist, when
  // the uploaded and total counts could both be 0 and look equal.
  auto uploaded = [&](Media_File* m) {
    Audio_Waveform* w = m->streams[0].waveform;
    return w && w->waveform_ready.load() && w->waveform_gpu_uploaded == w->waveform_total_frames.load() &&
           w->waveform_gpu_uploaded > 0;
  };
  // Counts the points in the mapped GPU buffer that match the waveform in memory. The offset is in
  // points, not bytes, because it is added to a typed pointer.
  auto in_buffer = [&](const Audio_Waveform* w) {
    const GFX_Waveform_Frame* f = (const GFX_Waveform_Frame*)vk->gpu_data.waveform.cpu + w->waveform_gpu_offset;
    int64_t same = 0;
    for (size_t i = 0; i < w->waveform.peak.size(); i++)
      same += f[i].peak == w->waveform.peak[i] && f[i].low == w->waveform.low[i] && f[i].high == w->waveform.high[i];
    return same;
  };
  Asset_Hash a_hash = 0, b_hash = 0;
  load("a.mkv", 3, &a_hash);
  const Media_Services& s = app->media_jobs.services;
  Media_File* a = s.media_get(s.user, a_hash);
  ASSERT_NE(a, nullptr);
  std::string why;
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return uploaded(a); }, &why, SLOW_WAIT_NS)) << why << "\n"
                                                                                              << h.log();
  Audio_Waveform* aw = a->streams[0].waveform;
  EXPECT_EQ(aw->waveform_total_frames.load(), 360);
  EXPECT_EQ(aw->waveform_gpu_offset, 0);
  EXPECT_EQ(vk->gpu_data.waveform.count, 360);
  EXPECT_EQ(in_buffer(aw), 360);

  // the second file goes first in the list
  load("b.mkv", 2, &b_hash);
  Media_File* b = s.media_get(s.user, b_hash);
  ASSERT_NE(b, nullptr);
  Project_Document& d = app->project.document;
  ASSERT_EQ(d.active_media[d.active_media_count - 1].hash, b_hash);
  // The new file was added at the end of the list. Swapping the last two entries puts it in front,
  // so the layout has to change for a waveform that is already uploaded.
  std::swap(d.active_media[d.active_media_count - 1], d.active_media[d.active_media_count - 2]);
  ASSERT_TRUE(core_harness_frames_until(
      &h, [&] { return uploaded(b) && aw->waveform_gpu_offset == 240; }, &why, SLOW_WAIT_NS))
      << why << ", offset of the first " << aw->waveform_gpu_offset << "\n"
      << h.log();
  // Further frames must not disturb the layout that the wait has just reached.
  ASSERT_TRUE(core_harness_frames(&h, 2));
  Audio_Waveform* bw = b->streams[0].waveform;
  EXPECT_EQ(bw->waveform_gpu_offset, 0);
  // 240 points of the second file and then 360 of the first make 600. Both are compared in full,
  // so a move that changed the offset but not the points would fail.
  EXPECT_EQ(vk->gpu_data.waveform.count, 600);
  EXPECT_EQ(in_buffer(bw), 240);
  EXPECT_EQ(in_buffer(aw), 360);
  EXPECT_EQ(gfx_vulkan_validation_error_count(app->gfx), 0);
}

}  // namespace
