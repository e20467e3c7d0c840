// The editor's frame runs the UI toolkit: the widgets' input comes from the
// platform events, each window's commands reach the painter, and what the
// widgets ask of the platform goes out after the frame.

#include <gtest/gtest.h>

#include <cstdlib>

#include "src/dynamic/graphics/vulkan.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t WINDOW = 0x7100;  // the stand-in system window's handle
constexpr int32_t WIDTH = 320, HEIGHT = 200;

// The main system window as the main thread would have entered it.
void main_window_add(Core_Harness* h) { core_harness_main_window(h, WINDOW, WIDTH, HEIGHT); }

// The editor started with its main window, run until the interface fonts
// are installed (the font task then no longer runs when the test stops).
void start(Core_Harness* h, bool graphics, uint64_t offscreen = 0) {
  Core_Harness_Options options;
  options.graphics = graphics;
  core_harness_start(h, options);
  if (offscreen) gfx_vulkan_create_offscreen_window(h->app()->gfx, offscreen, WIDTH, HEIGHT);
  main_window_add(h);
}

void until_fonts(Core_Harness* h) {
  std::string why;
  ASSERT_TRUE(core_harness_frames_until(h, [h] { return h->app()->fonts != nullptr; }, &why)) << why;
}

Platform_Event event(Message_Tag tag) { return core_window_event(tag, WINDOW); }

TEST(CoreFrameUi, TheFirstFramePaintsTheBackgroundAndAnIdleFrameDispatchesNothing) {
  Core_Harness h;
  start(&h, true, WINDOW);
  GFX_Context* gfx = h.app()->gfx;
  if (gfx->backend != GFX_Backend::Vulkan) {
    until_fonts(&h);
    core_harness_stop(&h);
    GTEST_SKIP() << "no Vulkan device";
  }

  ASSERT_TRUE(core_harness_frame(&h));
  gfx_vulkan_wait_idle(gfx);
  GFX_Vulkan_UI_Stats first = {};
  ASSERT_TRUE(gfx_vulkan_ui_stats(gfx, WINDOW, &first));
  EXPECT_EQ(first.paints, 1);
  EXPECT_GT(first.tiles_dispatched, 0);
  EXPECT_GT(first.shapes, 0);

  // the theme's background fills the window
  int32_t size[2] = {};
  bool ok = false;
  uint8_t* pixels = gfx->capture_window(gfx, WINDOW, {}, size, &ok);
  ASSERT_TRUE(ok && pixels);
  ASSERT_EQ(size[0], WIDTH);
  ASSERT_EQ(size[1], HEIGHT);
  // The painter's dither moves a channel by at most one level. The title
  // bar opens the window above its text, the status bar closes it.
  UI_Color title = 0x131313ffu;
  UI_Color bar = 0x323232ffu;
  struct Probe {
    int x, y;
    UI_Color color;
  } probes[] = {{WIDTH / 2, 1, title}, {WIDTH - 3, 1, title}, {WIDTH - 3, HEIGHT - 3, bar}};
  for (const Probe& probe : probes) {
    const uint8_t* p = pixels + ((size_t)probe.y * WIDTH + probe.x) * 4;
    for (int c = 0; c < 3; c++) {
      EXPECT_NEAR(p[c], (int)((probe.color >> (24 - 8 * c)) & 0xff), 1) << probe.x << "," << probe.y;
    }
  }
  gfx_default_allocator.free(nullptr, pixels);

  // settled: the title bar places the project's name by the bar's width of
  // the frame before, and the timeline's dividers and view settle on whole
  // pixels in its first frames, so those may still move a few tiles; from
  // then on the same commands again dispatch nothing
  until_fonts(&h);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  gfx_vulkan_wait_idle(gfx);
  GFX_Vulkan_UI_Stats settled = {};
  ASSERT_TRUE(gfx_vulkan_ui_stats(gfx, WINDOW, &settled));
  EXPECT_LT(settled.tiles_dispatched_total - first.tiles_dispatched_total, first.tiles_dispatched_total / 2)
      << "only what moved is painted again";
  ASSERT_TRUE(core_harness_frames(&h, 4));
  gfx_vulkan_wait_idle(gfx);
  GFX_Vulkan_UI_Stats idle = {};
  ASSERT_TRUE(gfx_vulkan_ui_stats(gfx, WINDOW, &idle));
  EXPECT_EQ(idle.tiles_dispatched_total, settled.tiles_dispatched_total);
  EXPECT_EQ(idle.paints, settled.paints);
  EXPECT_EQ(h.app()->render_parameters.window_count, 1);
  EXPECT_EQ(gfx_vulkan_validation_error_count(gfx), 0);
  core_harness_stop(&h);
  gfx_vulkan_destroy(gfx);  // the editor keeps its context until the process ends
}

TEST(CoreFrameUi, KeysTextAndModifiersReachTheWidgetsInput) {
  Core_Harness h;
  start(&h, false);
  until_fonts(&h);
  Platform_Event ctrl = event(Message_Key_Pressed);
  ctrl.message.key_pressed.key = Key::ctrl_or_cmd;
  Platform_Event key = event(Message_Key_Pressed);
  key.message.key_pressed.key = Key::F24;  // a chord no action has: the text is not taken
  Platform_Event text = event(Message_Text_Input);
  text.message.text_input.chr = 0xE9;  // é
  ASSERT_TRUE(core_harness_frame(&h, {ctrl, key, text}));
  const UI_Widget_Input& in = h.app()->widgets.input;
  EXPECT_TRUE(in.keys[(int)Key::F24] & ui_key_pressed);
  EXPECT_TRUE(in.keys[(int)Key::F24] & ui_key_down);
  EXPECT_TRUE(in.ctrl);
  EXPECT_FALSE(in.shift);
  ASSERT_EQ(in.rune_count, 1);
  EXPECT_EQ(in.runes[0], 0xE9u);
  EXPECT_GT(in.clock_ns, 0);
  EXPECT_NE(in.read_pixel, nullptr);
  EXPECT_NE(in.get_clipboard, nullptr);
  // the main window was pushed and knows its system window
  const UI_Window* w = ui_window_find(&h.app()->ui, MAIN_WINDOW_UI_ID);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->platform_handle, WINDOW);
  EXPECT_EQ(w->size[0], (float)WIDTH);

  // the next frame: the press is over, the key still held, no text
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_FALSE(in.keys[(int)Key::F24] & ui_key_pressed);
  EXPECT_TRUE(in.keys[(int)Key::F24] & ui_key_down);
  EXPECT_EQ(in.rune_count, 0);
  core_harness_stop(&h);
}

int relative_mouse_requests(const Core_Harness& h, bool enabled) {
  int n = 0;
  for (const App_Message& m : h.requests) {
    n += m.tag == App_Message_Set_Relative_Mouse && m.set_relative_mouse.enabled == enabled;
  }
  return n;
}

TEST(CoreFrameUi, RelativeMouseIsReleasedWhenNoWidgetAssertsIt) {
  Core_Harness h;
  start(&h, false);
  until_fonts(&h);
  EXPECT_EQ(relative_mouse_requests(h, true) + relative_mouse_requests(h, false), 0);  // never held, never sent
  // a value drag asserts it for three frames, then lets go
  for (int i = 0; i < 3; i++) {
    h.app()->widgets.input.relative_mouse_requested = true;
    ASSERT_TRUE(core_harness_frame(&h));
  }
  EXPECT_EQ(relative_mouse_requests(h, true), 1);
  EXPECT_EQ(relative_mouse_requests(h, false), 0);
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(relative_mouse_requests(h, false), 1);
  EXPECT_FALSE(h.app()->relative_mouse_on);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_EQ(relative_mouse_requests(h, false), 1);  // released once
  core_harness_stop(&h);
}

// A window the system closed leaves the toolkit at the next frame begin.
TEST(CoreFrameUi, TheMainWindowIsDroppedOnceItsSystemWindowIsClosed) {
  Core_Harness h;
  start(&h, false);
  until_fonts(&h);
  ASSERT_NE(ui_window_find(&h.app()->ui, MAIN_WINDOW_UI_ID), nullptr);
  h.platform->windows[0].live = false;
  ASSERT_TRUE(core_harness_frame(&h, {event(Message_Window_Closed)}));
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(ui_window_find(&h.app()->ui, MAIN_WINDOW_UI_ID), nullptr);
  EXPECT_EQ(h.app()->render_parameters.window_count, 0);
  core_harness_stop(&h);
}

}  // namespace
