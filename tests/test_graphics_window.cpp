// Runs under xvfb-run: a Vulkan window presents cleared frames, the X
// screen shows them, and the swapchain follows resizes.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/dynamic/frontend/theme.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/vulkan.h"
#include "tests/process_helpers.h"

namespace {

// The backend's lines go to the test's output, so a validation message shows
// beside the failure it causes.
void print_line(void*, GFX_Log_Level, const char* area, const char* line) {
  fprintf(stderr, "[%s] %s\n", area, line);
}

struct Screen {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool ok = false;
};

// The whole X screen as RGB bytes, taken the way a user's screenshot tool would.
Screen screenshot() {
  Screen s;
  char path[] = "/tmp/tarno_screen_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return s;
  close(fd);
  std::string cmd = std::string("import -window root -depth 8 rgb:") + path + " 2>/dev/null";
  if (system(cmd.c_str()) != 0) {
    unlink(path);
    return s;
  }
  FILE* f = fopen(path, "rb");
  if (f) {
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    s.rgb.resize((size_t)n);
    s.ok = fread(s.rgb.data(), 1, (size_t)n, f) == (size_t)n;
    fclose(f);
  }
  unlink(path);
  s.width = 1920;
  s.height = (int)(s.rgb.size() / 3 / 1920);
  return s;
}

void expect_color(const Screen& s, int x, int y, const uint8_t rgb[3]) {
  ASSERT_TRUE(x >= 0 && y >= 0 && x < s.width && y < s.height) << x << "," << y;
  const uint8_t* p = &s.rgb[((size_t)y * s.width + x) * 3];
  EXPECT_EQ(p[0], rgb[0]) << "at " << x << "," << y;
  EXPECT_EQ(p[1], rgb[1]) << "at " << x << "," << y;
  EXPECT_EQ(p[2], rgb[2]) << "at " << x << "," << y;
}

void pump() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
  }
}

void frames(GFX_Context* g, const float color[4], int count) {
  GFX_Window_Frame w = {1, {color[0], color[1], color[2], color[3]}, nullptr, 0};  // cleared, no commands
  GFX_Render_Parameters p = {};
  p.windows = &w;
  p.window_count = 1;
  for (int i = 0; i < count; i++) {
    pump();
    g->render(g, &p);
    g->present(g, true);
  }
  gfx_vulkan_wait_idle(g);
  SDL_Delay(200);  // let the X server show the last image
  pump();
}

TEST(GraphicsWindow, PresentsCapturesAndSurvivesResize) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("tarno window test", 100, 100, 320, 240,
                                        SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  GFX_Make_Result made = gfx_make(GFX_Backend::Vulkan, {}, {nullptr, print_line});
  ASSERT_TRUE(made.ok);
  GFX_Context* g = made.gfx;
  ASSERT_TRUE(g->init(g));
  GFX_Window w = {1, window};
  g->create_swapchain(g, &w);

  const float red[4] = {1, 0, 0, 1};
  frames(g, red, 5);
  int wx = 0, wy = 0;
  SDL_GetWindowPosition(window, &wx, &wy);
  Screen s = screenshot();
  ASSERT_TRUE(s.ok);
  const uint8_t red_rgb[3] = {255, 0, 0};
  expect_color(s, wx + 160, wy + 120, red_rgb);
  expect_color(s, wx + 319, wy + 239, red_rgb);

  uint8_t color[4] = {};
  int32_t corner[2] = {-5, 10000};  // clamped to the bottom-left pixel
  EXPECT_TRUE(g->read_pixel(g, 1, corner, color));
  EXPECT_EQ(color[0], 255);
  EXPECT_EQ(color[1], 0);
  EXPECT_EQ(color[3], 255);
  int32_t size[2] = {};
  bool ok = false;
  uint8_t* pixels = g->capture_window(g, 1, {}, size, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(size[0], 320);
  EXPECT_EQ(size[1], 240);
  EXPECT_EQ(pixels[(size_t)(size[0] * size[1] - 1) * 4 + 0], 255);
  gfx_default_allocator.free(nullptr, pixels);

  // resized by the program, then by the window system behind its back
  SDL_SetWindowSize(window, 500, 300);
  const float green[4] = {0, 1, 0, 1};
  frames(g, green, 5);
  s = screenshot();
  const uint8_t green_rgb[3] = {0, 255, 0};
  SDL_GetWindowPosition(window, &wx, &wy);
  expect_color(s, wx + 450, wy + 250, green_rgb);
  pixels = g->capture_window(g, 1, {}, size, &ok);
  EXPECT_EQ(size[0], 500);
  EXPECT_EQ(size[1], 300);
  gfx_default_allocator.free(nullptr, pixels);

  std::string xdotool = "xdotool search --name 'tarno window test' windowsize 640 360 2>/dev/null";
  ASSERT_EQ(system(xdotool.c_str()), 0);
  SDL_Delay(100);
  const float blue[4] = {0, 0, 1, 1};
  frames(g, blue, 5);
  s = screenshot();
  SDL_GetWindowPosition(window, &wx, &wy);
  const uint8_t blue_rgb[3] = {0, 0, 255};
  expect_color(s, wx + 600, wy + 340, blue_rgb);
  pixels = g->capture_window(g, 1, {}, size, &ok);
  EXPECT_EQ(size[0], 640);
  EXPECT_EQ(size[1], 360);
  gfx_default_allocator.free(nullptr, pixels);

  // without vsync the swapchain is rebuilt with another present mode
  gfx_vulkan_set_vsync(g, false);
  frames(g, red, 3);
  s = screenshot();
  expect_color(s, wx + 320, wy + 180, red_rgb);

  g->destroy_swapchain(g, 1);
  EXPECT_FALSE(g->read_pixel(g, 1, corner, color));
  EXPECT_EQ(gfx_vulkan_validation_error_count(g), 0);
  gfx_vulkan_destroy(g);
  SDL_DestroyWindow(window);
  // SDL_Quit is left out: it unloads the X libraries, and the leak checker
  // could then no longer tell their leftovers from ours.
}

// The editor itself: its main window shows the theme's background once the
// frame loop has drawn the interface.
TEST(GraphicsWindow, TheEditorShowsTheThemeBackground) {
  if (!gfx_vulkan_device_exists()) GTEST_SKIP() << "no Vulkan device";
  UI_Color bg = theme_default_palette().color_background_0;
  uint8_t want[3] = {(uint8_t)(bg >> 24), (uint8_t)(bg >> 16), (uint8_t)(bg >> 8)};
  Editor_Sandbox sandbox;
  Child_Guard child{sandbox.start({"-window_x", "0", "-window_y", "0", "-no_focus"})};
  ASSERT_GT(child.pid, 0);
  // The painter's dither moves a channel by at most one level.
  auto near = [&](const Screen& s, int x, int y) {
    const uint8_t* p = &s.rgb[((size_t)y * s.width + x) * 3];
    for (int c = 0; c < 3; c++)
      if (std::abs((int)p[c] - (int)want[c]) > 1) return false;
    return true;
  };
  Screen s;
  bool shown = wait_until(
      [&] {
        s = screenshot();
        return s.ok && s.height >= 400 && near(s, 200, 200) && near(s, 400, 300);
      },
      120000, 200000);
  EXPECT_TRUE(shown) << "the window did not show the background "
                     << (s.ok && s.height > 200 ? std::to_string(s.rgb[(200 * 1920 + 200) * 3]) : std::string("?"));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(wait_exit(child.pid), 0);
}

}  // namespace
