// Runs under xvfb-run: the paint probe paints rectangles and lines of text in
// several scripts into a real window through the Vulkan painter. What the X
// screen shows must equal the probe's own readback, the colours must come
// through, and every line's ink, found in the picture, must sit in the box
// its layout gives; again after the window system resizes the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "src/dynamic/graphics/vulkan.h"
#include "tests/process_helpers.h"
#include "tests/window_program.h"

namespace {

using Image = Screen_Image;

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

std::ostream& operator<<(std::ostream& o, const Box& b) {
  return o << "(" << b.x0 << "," << b.y0 << ")-(" << b.x1 << "," << b.y1 << ")";
}

bool near(const Box& a, const Box& b, int tolerance) {
  return std::abs(a.x0 - b.x0) <= tolerance && std::abs(a.y0 - b.y0) <= tolerance &&
         std::abs(a.x1 - b.x1) <= tolerance && std::abs(a.y1 - b.y1) <= tolerance;
}

// One round of the probe's output: everything up to its "capture" line.
struct Round {
  int screen_x = 0, screen_y = 0, width = 0, height = 0;
  std::map<std::string, Box> rects;
  std::vector<std::pair<std::string, Box>> lines;
  std::string capture;
};

struct Probe_Process : Window_Program_Process {
  bool start(const std::string& folder) {
    return Window_Program_Process::start(TARNO_PAINT_PROBE, {"-out", folder}, folder);
  }

  bool round(Round* r) {
    std::string text;
    while (line(&text)) {
      std::istringstream in(text);
      std::string kind, name;
      in >> kind;
      Box b;
      if (kind == "window") {
        in >> r->screen_x >> r->screen_y >> r->width >> r->height;
      } else if (kind == "rect" && (in >> name >> b.x0 >> b.y0 >> b.x1 >> b.y1)) {
        r->rects[name] = b;
      } else if (kind == "line" && (in >> name >> b.x0 >> b.y0 >> b.x1 >> b.y1)) {
        r->lines.push_back({name, b});
      } else if (kind == "capture") {
        int w = 0, h = 0;
        in >> w >> h >> r->capture;
        return w == r->width && h == r->height;
      } else {
        ADD_FAILURE() << "the probe said: " << text;
        return false;
      }
    }
    return false;
  }
};

constexpr uint8_t BACKGROUND = 0x19;
// A pixel is ink when a channel is this far from the background: about an
// eighth of the text's coverage, so a box edge is where the outline is.
constexpr int INK_LEVELS = 28;

bool is_ink(const uint8_t* p) {
  for (int c = 0; c < 3; c++) {
    if (std::abs((int)p[c] - BACKGROUND) > INK_LEVELS) return true;
  }
  return false;
}

// The window's part of the screen, as the test sees it.
Image window_part(const Image& screen, const Round& r) {
  Image w;
  w.width = r.width, w.height = r.height;
  w.rgb.resize((size_t)w.width * (size_t)w.height * 3);
  for (int y = 0; y < w.height; y++) {
    for (int x = 0; x < w.width; x++) {
      const uint8_t* p = screen.at(r.screen_x + x, r.screen_y + y);
      std::copy(p, p + 3, &w.rgb[((size_t)y * (size_t)w.width + (size_t)x) * 3]);
    }
  }
  return w;
}

// The box of the pixels of one colour (each channel within one level) in
// the rows above `bottom`; the text's edges hold every grey.
Box color_box(const Image& w, const uint8_t rgb[3], int bottom) {
  Box b = {w.width, w.height, -1, -1};
  for (int y = 0; y < bottom; y++) {
    for (int x = 0; x < w.width; x++) {
      const uint8_t* p = w.at(x, y);
      bool same = true;
      for (int c = 0; c < 3; c++) same &= std::abs((int)p[c] - (int)rgb[c]) <= 1;
      if (!same) continue;
      b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
      b.x1 = std::max(b.x1, x + 1), b.y1 = std::max(b.y1, y + 1);
    }
  }
  return b;
}

// The ink below `top`, in bands of rows with ink parted by rows without;
// each band's box.
std::vector<Box> ink_bands(const Image& w, int top) {
  std::vector<Box> bands;
  bool inside = false;
  for (int y = top; y <= w.height; y++) {
    int x0 = w.width, x1 = -1;
    for (int x = 0; y < w.height && x < w.width; x++) {
      if (is_ink(w.at(x, y))) x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
    }
    if (x1 < 0) {
      inside = false;
      continue;
    }
    if (!inside) bands.push_back({x0, y, x1, y + 1});
    inside = true;
    Box& b = bands.back();
    b.x0 = std::min(b.x0, x0), b.x1 = std::max(b.x1, x1), b.y1 = y + 1;
  }
  return bands;
}

void check_round(const Round& r, const std::string& folder) {
  SCOPED_TRACE("window " + std::to_string(r.width) + "x" + std::to_string(r.height));
  Image screen;
  ASSERT_TRUE(screenshot(folder, &screen));
  ASSERT_LE(r.screen_x + r.width, screen.width);
  ASSERT_LE(r.screen_y + r.height, screen.height);
  Image w = window_part(screen, r);

  // the screen shows what the painter's readback holds
  std::string capture = read_file(r.capture);
  ASSERT_EQ(capture.size(), (size_t)r.width * (size_t)r.height * 4);
  int64_t differing = 0;
  std::string first;
  for (int y = 0; y < r.height; y++) {
    for (int x = 0; x < r.width; x++) {
      const uint8_t* s = w.at(x, y);
      const uint8_t* c = (const uint8_t*)&capture[((size_t)y * (size_t)r.width + (size_t)x) * 4];
      bool same = true;
      for (int k = 0; k < 3; k++) same &= std::abs((int)s[k] - (int)c[k]) <= 1;
      if (!same && differing++ == 0) {
        first = std::to_string(x) + "," + std::to_string(y) + ": screen " + std::to_string(s[0]) + " " +
                std::to_string(s[1]) + " " + std::to_string(s[2]) + ", readback " + std::to_string(c[0]) + " " +
                std::to_string(c[1]) + " " + std::to_string(c[2]);
      }
    }
  }
  EXPECT_EQ(differing, 0) << "first at " << first;

  // the rectangles' colours, where the layout put them
  ASSERT_EQ(r.rects.count("red"), 1u);
  ASSERT_EQ(r.rects.count("grey"), 1u);
  const uint8_t red[3] = {255, 0, 0}, grey[3] = {128, 128, 128};
  Box red_box = r.rects.at("red"), grey_box = r.rects.at("grey");
  // full channels exactly, the grey within the dither's level, everywhere
  int off_colour = 0;
  for (int y = red_box.y0; y < red_box.y1; y++) {
    for (int x = red_box.x0; x < red_box.x1; x++) {
      const uint8_t* p = w.at(x, y);
      off_colour += p[0] != 255 || p[1] != 0 || p[2] != 0;
    }
  }
  EXPECT_EQ(off_colour, 0) << "red pixels that are not (255, 0, 0)";
  off_colour = 0;
  for (int y = grey_box.y0; y < grey_box.y1; y++) {
    for (int x = grey_box.x0; x < grey_box.x1; x++) {
      const uint8_t* p = w.at(x, y);
      for (int c = 0; c < 3; c++) off_colour += std::abs(p[c] - 128) > 1;
    }
  }
  EXPECT_EQ(off_colour, 0) << "grey channels beyond 128 +- 1";
  int text_top = r.height;
  for (const auto& line : r.lines) text_top = std::min(text_top, line.second.y0 - 1);
  Box found = color_box(w, red, text_top);
  EXPECT_PRED3(near, found, red_box, 0) << found << " vs " << red_box;
  found = color_box(w, grey, text_top);
  EXPECT_PRED3(near, found, grey_box, 0) << found << " vs " << grey_box;

  // each line's ink sits in its layout box
  std::vector<Box> bands = ink_bands(w, std::max(red_box.y1, grey_box.y1));
  ASSERT_EQ(bands.size(), r.lines.size());
  for (size_t i = 0; i < bands.size(); i++) {
    EXPECT_PRED3(near, bands[i], r.lines[i].second, 1)
        << r.lines[i].first << ": ink " << bands[i] << ", layout " << r.lines[i].second;
  }
}

TEST(PaintProbe, TheScreenShowsThePaintedTextAndRectanglesAlsoAfterAResize) {
  if (!gfx_vulkan_device_exists()) GTEST_SKIP() << "no Vulkan device";
  Temp_Folder folder;
  Probe_Process probe;
  ASSERT_TRUE(probe.start(folder.path));
  Round first;
  ASSERT_TRUE(probe.round(&first));
  EXPECT_EQ(first.width, 800);
  EXPECT_EQ(first.height, 600);
  ASSERT_EQ(first.lines.size(), 5u);
  check_round(first, folder.path);

  // resized by the window system behind the program's back
  ASSERT_EQ(system("xdotool search --name '^paint_probe$' windowsize 801 600 2>/dev/null"), 0);
  Round second;
  ASSERT_TRUE(probe.round(&second));
  EXPECT_EQ(second.width, 801);
  EXPECT_EQ(second.height, 600);
  check_round(second, folder.path);
  for (size_t i = 0; i < first.lines.size() && i < second.lines.size(); i++) {
    EXPECT_PRED3(near, first.lines[i].second, second.lines[i].second, 0) << first.lines[i].first;
  }

  ASSERT_EQ(write(probe.to, "quit\n", 5), 5);
  std::string last;
  EXPECT_TRUE(probe.line(&last));
  EXPECT_EQ(last, "validation_errors 0");
  EXPECT_EQ(wait_exit(probe.pid), 0);
  probe.pid = -1;
}

}  // namespace
