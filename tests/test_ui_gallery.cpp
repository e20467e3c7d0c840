// Runs under xvfb-run: the widget gallery in a real window, worked by
// xdotool the way a user works it, with the places of the widgets taken from
// what the gallery prints (never fixed coordinates). Typing with words cut
// by Ctrl+Backspace, a checkbox whose tick shows on the X screen, a combo
// filtered by typing, a slider dragged, a chord captured, and a layout that
// follows the window system's resize.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "src/dynamic/graphics/vulkan.h"
#include "tests/process_helpers.h"
#include "tests/window_program.h"

namespace {

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
};

// One layout round: the window's place and size and the widgets' boxes.
struct Layout {
  int screen_x = 0, screen_y = 0, width = 0, height = 0;
  std::map<std::string, Box> rects;
  Box at(const std::string& name) const {
    auto it = rects.find(name);
    EXPECT_NE(it, rects.end()) << name;
    return it == rects.end() ? Box{} : it->second;
  }
};

void xdotool(const std::string& arguments) {
  std::string command = "xdotool " + arguments + " 2>/dev/null";
  ASSERT_EQ(system(command.c_str()), 0) << command;
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Gallery_Process : Window_Program_Process {
  Layout layout;

  // Reads up to the next line starting with `prefix`; a layout round on the
  // way is taken in. The line's rest, or "(none)" after the time-out.
  std::string until(const std::string& prefix, int timeout_ms = 15000) {
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      int left =
          (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (!line(&text, std::max(left, 1))) break;
      if (text.rfind("layout ", 0) == 0) {
        Layout l;
        std::istringstream in(text.substr(7));
        in >> l.screen_x >> l.screen_y >> l.width >> l.height;
        while (line(&text, 5000) && text != "ready") {
          std::istringstream r(text);
          std::string kind, name;
          Box b;
          if (r >> kind >> name >> b.x0 >> b.y0 >> b.x1 >> b.y1 && kind == "rect") l.rects[name] = b;
        }
        layout = l;
        if (prefix == "layout") return "";
        continue;
      }
      if (text.rfind(prefix, 0) == 0) return text.substr(prefix.size());
      if (text.rfind("error", 0) == 0) ADD_FAILURE() << "the gallery said: " << text;
    }
    return "(none)";
  }

  // The screen point at (x, y) in the window.
  std::string screen(int x, int y) const {
    return std::to_string(layout.screen_x + x) + " " + std::to_string(layout.screen_y + y);
  }
  void click(const Box& b) {
    xdotool("mousemove " + screen(b.cx(), b.cy()));
    pause_ms(60);
    xdotool("click 1");
    pause_ms(60);
  }
};

// The window's pixel at (x, y) on the X screen comes within `tolerance` of
// `rgb` within a second (the frame after the change may still be on its way).
bool screen_pixel_near(const Gallery_Process& g, const std::string& folder, int x, int y, const int rgb[3],
                       int tolerance, std::string* seen) {
  for (int attempt = 0; attempt < 10; attempt++) {
    Screen_Image image;
    if (!screenshot(folder, &image)) return false;
    int sx = g.layout.screen_x + x, sy = g.layout.screen_y + y;
    if (sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) return false;
    const uint8_t* p = image.at(sx, sy);
    bool near = true;
    for (int c = 0; c < 3; c++) near &= std::abs((int)p[c] - rgb[c]) <= tolerance;
    *seen = std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    if (near) return true;
    pause_ms(100);
  }
  return false;
}

TEST(UiGallery, TheWidgetsAnswerARealKeyboardAndMouseAndTheLayoutFollowsAResize) {
  if (!gfx_vulkan_device_exists()) GTEST_SKIP() << "no Vulkan device";
  Temp_Folder folder;
  Gallery_Process g;
  ASSERT_TRUE(g.start(TARNO_UI_GALLERY, {}, folder.path));
  // A sanitised Vulkan start on software rendering takes long on a busy machine.
  ASSERT_EQ(g.until("layout", 120000), "");
  const Layout first = g.layout;
  for (const char* name : {"field", "apply", "checkbox", "slider", "slider_knob", "combo", "value", "swatch",
                           "keybind", "scroll"}) {
    Box b = first.at(name);
    EXPECT_TRUE(b.x1 > b.x0 && b.y1 > b.y0 && b.x0 >= 0 && b.y0 >= 0 && b.x1 <= first.width &&
                b.y1 <= first.height)
        << name;
  }

  // Two words typed, the first taken back by word.
  g.click(first.at("field"));
  {
    std::string command = "LANG=C.UTF-8 xdotool type --delay 120 'h\xC3\xA9llo w\xC3\xB6rld' 2>/dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  xdotool("key --delay 40 ctrl+Left ctrl+BackSpace Return");
  EXPECT_EQ(g.until("text: "), "w\xC3\xB6rld");

  // The ticked box is filled with the highlight colour.
  Box box = first.at("checkbox");
  g.click(box);
  EXPECT_EQ(g.until("checkbox: "), "1");
  const int highlight[3] = {255, 85, 0};
  std::string seen;
  EXPECT_TRUE(screen_pixel_near(g, folder.path, box.cx(), box.cy(), highlight, 2, &seen))
      << "the centre shows " << seen;

  // The popup's filter takes the typing; the best match is chosen.
  g.click(first.at("combo"));
  pause_ms(100);
  xdotool("type --delay 40 ab");
  pause_ms(100);
  xdotool("key Return");
  EXPECT_EQ(g.until("combo: "), "2");

  // The knob's centre runs from half a knob in from the track's left end to
  // half a knob in from its right end.
  Box track = first.at("slider"), knob = first.at("slider_knob");
  int knob_width = knob.x1 - knob.x0;
  int target = track.x0 + (int)std::lround(knob_width / 2.0 + 0.75 * (track.x1 - track.x0 - knob_width));
  xdotool("mousemove " + g.screen(knob.cx(), knob.cy()));
  pause_ms(60);
  xdotool("mousedown 1");
  pause_ms(60);
  xdotool("mousemove " + g.screen((knob.cx() + target) / 2, knob.cy()));
  pause_ms(60);
  xdotool("mousemove " + g.screen(target, knob.cy()));
  pause_ms(60);
  xdotool("mouseup 1");
  std::string slider = g.until("slider: ");
  EXPECT_NEAR(std::atoi(slider.c_str()), 75, 1) << slider;

  // A press arms the slot; the next chord is stored.
  g.click(first.at("keybind"));
  pause_ms(100);
  xdotool("key ctrl+shift+k");
  EXPECT_EQ(g.until("keybind: "), "Ctrl+Shift+K");

  // Resized by the window system: the filling widgets keep their margins to
  // the window's edges, the fixed ones their size.
  xdotool("search --name '^ui_gallery$' windowsize 800 600");
  ASSERT_EQ(g.until("layout", 60000), "");
  const Layout second = g.layout;
  EXPECT_EQ(second.width, 800);
  EXPECT_EQ(second.height, 600);
  EXPECT_EQ(second.at("field").x1 - second.width, first.at("field").x1 - first.width);
  EXPECT_EQ(second.at("slider").x1 - second.width, first.at("slider").x1 - first.width);
  EXPECT_EQ(second.at("scroll").x1 - second.width, first.at("scroll").x1 - first.width);
  EXPECT_EQ(second.at("scroll").y1 - second.height, first.at("scroll").y1 - first.height);
  EXPECT_EQ(second.at("checkbox").x1 - second.at("checkbox").x0, box.x1 - box.x0);
  EXPECT_EQ(second.at("apply").x0, first.at("apply").x0);

  kill(g.pid, SIGTERM);
  EXPECT_EQ(g.until("validation_errors "), "0");
  EXPECT_EQ(wait_exit(g.pid), 0);
  g.pid = -1;
}

}  // namespace
