#pragma once
// The machine's Vulkan device (lavapipe in CI) for the GPU tests, made once
// per test program by a suite's set-up and shared by its tests.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/vulkan.h"

// The started Vulkan backend with the embedded shaders (no pack from the
// test folder); null when the machine has no device or it did not start.
inline GFX_Context* test_vulkan_start(GFX_Services services) {
  if (!gfx_vulkan_device_exists()) return nullptr;
  GFX_Make_Result made = gfx_make(GFX_Backend::Vulkan, {}, services);
  GFX_Context* gfx = nullptr;
  if (made.ok && made.gfx->backend == GFX_Backend::Vulkan && made.gfx->init(made.gfx)) gfx = made.gfx;
  gfx_vulkan_set_shader_pack_path(gfx, nullptr);
  return gfx;
}

// The window's last image, RGBA8 rows of `size` pixels; empty when it
// could not be read.
inline std::vector<uint8_t> test_capture_window(GFX_Context* gfx, uint64_t window, int32_t size[2]) {
  bool ok = false;
  uint8_t* pixels = gfx->capture_window(gfx, window, {}, size, &ok);
  EXPECT_TRUE(ok);
  std::vector<uint8_t> out;
  if (pixels) out.assign(pixels, pixels + (size_t)size[0] * size[1] * 4);
  gfx_default_allocator.free(nullptr, pixels);
  return out;
}

// What the UI painter did for the window.
inline GFX_Vulkan_UI_Stats test_ui_stats(GFX_Context* gfx, uint64_t window) {
  GFX_Vulkan_UI_Stats s;
  EXPECT_TRUE(gfx_vulkan_ui_stats(gfx, window, &s));
  return s;
}

// Takes the lines the graphics module hands to its services' log, as
// "[area] line"; the backend's completion thread may log too.
// The names of the regions the last completed frame timed, in report
// order; empty on a device that takes no timestamps.
inline std::vector<std::string> test_timed_regions(GFX_Context* gfx) {
  GFX_Timings t = gfx->get_timings(gfx, {});
  std::vector<std::string> names;
  for (int64_t i = 0; i < t.region_count; i++) names.emplace_back(t.regions[i].name);
  gfx_default_allocator.free(nullptr, t.regions);
  return names;
}

struct Gfx_Log_Capture {
  std::mutex mutex;
  std::vector<std::pair<GFX_Log_Level, std::string>> lines;

  GFX_Services services() { return {this, take}; }
  static void take(void* user, GFX_Log_Level level, const char* area, const char* line) {
    Gfx_Log_Capture* c = (Gfx_Log_Capture*)user;
    std::lock_guard<std::mutex> lock(c->mutex);
    c->lines.push_back({level, std::string("[") + area + "] " + line});
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string out;
    for (auto& [level, line] : lines) out += line + "\n";
    return out;
  }
  // Lines that contain `needle`, at `level` or at any level.
  int count(GFX_Log_Level level, const std::string& needle) { return _count(&level, needle); }
  int count(const std::string& needle) { return _count(nullptr, needle); }

 private:
  int _count(const GFX_Log_Level* level, const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (auto& [at, line] : lines) n += (!level || at == *level) && line.find(needle) != std::string::npos;
    return n;
  }
};

// The device a test program's suites share, and the lines it logged.
inline GFX_Context* test_vulkan_shared = nullptr;
inline Gfx_Log_Capture test_vulkan_log;

// A test on the shared device: skipped on a machine without one, and failed
// by any validation error it caused (with TARNO_GPU_VALIDATION set).
class Vulkan_Device_Test : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test_vulkan_shared) test_vulkan_shared = test_vulkan_start(test_vulkan_log.services());
  }
  void SetUp() override {
    if (!gfx_vulkan_device_exists()) GTEST_SKIP() << "no Vulkan device on this machine";
    ASSERT_NE(test_vulkan_shared, nullptr) << "a Vulkan device exists but the backend did not initialise";
    g = test_vulkan_shared;
    errors_before = gfx_vulkan_validation_error_count(g);
    test_vulkan_log.clear();
  }
  void TearDown() override {
    if (!g) return;
    gfx_vulkan_wait_idle(g);
    EXPECT_EQ(gfx_vulkan_validation_error_count(g), errors_before) << "validation errors:\n" << test_vulkan_log.text();
  }

  GFX_Context* g = nullptr;
  int64_t errors_before = 0;
};
