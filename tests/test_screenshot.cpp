// Screenshot file names: the frame at the composed time as hours, minutes,
// seconds and frames.

#include <gtest/gtest.h>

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

}  // namespace
