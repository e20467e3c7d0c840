// Screenshot file names: the frame at the composed time as hours, minutes,
// seconds and frames.

#include <gtest/gtest.h>

#include <cstring>

#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/playback/screenshot.h"

namespace {

TEST(Screenshot, PathNamesTheFrame) {
  const int64_t S = 1'000'000'000;
  struct Case {
    const char* stem;
    int64_t t;
    int64_t fps;
    const char* want;
  } cases[] = {
      {"clip", 3723 * S + 4 * S / 25, 25, "/out/screenshots/clip_01-02-03-04.png"},
      {"clip", 3723 * S + 4 * S / 25, 0, "/out/screenshots/clip_01-02-03-00.png"},
      {"clip", 3723 * S + S / 2, 1, "/out/screenshots/clip_01-02-03-00.png"},
      {"untitled", 0, 30, "/out/screenshots/untitled_00-00-00-00.png"},
      {"untitled", (47 * S + 29) / 30, 30, "/out/screenshots/untitled_00-00-01-17.png"},
      {"long", 100 * 3600 * S, 24, "/out/screenshots/long_100-00-00-00.png"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(screenshot_path_make("/out/screenshots", k.stem, k.t, k.fps), k.want) << k.t << " at " << k.fps;
  }
}

// A readback the frame could not prepare leaves no record: the request is
// served again rather than waiting for pixels that never come.
TEST(Screenshot, AReadbackThatWasNotPreparedPutsTheRequestBack) {
  GFX_Context gfx = *gfx_null_context();
  gfx.readback_is_ready = [](GFX_Context*, GFX_Texture_Readback_Request* r) { return r->internal != nullptr; };
  gfx.finish_readback = [](GFX_Context*, GFX_Texture_Readback_Request* r, uint8_t* out, int64_t n) {
    std::memset(out, 7, (size_t)n);
    r->internal = nullptr;
    return true;
  };
  Screenshot_Capture s;
  s.stage = screenshot_reading_back;
  s.width = 2;
  s.height = 1;
  screenshot_readback_poll(&s, &gfx);
  EXPECT_EQ(s.stage, screenshot_requested);

  int pending = 0;
  s.stage = screenshot_reading_back;
  s.readback.internal = &pending;
  screenshot_readback_poll(&s, &gfx);
  EXPECT_EQ(s.stage, screenshot_writing);
  EXPECT_EQ(s.pixels, std::vector<uint8_t>(8, 7));
}

}  // namespace
