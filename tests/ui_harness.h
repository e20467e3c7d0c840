#pragma once
// A headless stand-in for the application around the UI toolkit: fake
// system windows (ID, handle, size, dpi), input set frame by frame (pointer,
// buttons, frame time, an injected clock), and the window upkeep the
// application does between frames. Blocks are read back with
// `ui_block_by_id` after `end`.

#include <functional>
#include <vector>

#include "lib/ui/draw.h"
#include "lib/ui/ui.h"
#include "tests/log_capture.h"

struct UI_Harness_Window {
  UI_ID id;
  uint64_t handle;  // the fake system window
  float width, height;
  float dpi;
};

struct UI_Harness {
  UI_Context ui{};
  Captured_Log log;
  std::vector<UI_Harness_Window> windows;
  int64_t clock_ns = 0;  // advanced by every frame's dt
  uint64_t pointer_window = 0;
  float pointer[2] = {0, 0};
  bool left_down = false, right_down = false;
  bool left_was_down = false, right_was_down = false;
  bool left_pressed_again = false;  // a release and a press in one frame
  // The application's last word on the buttons before the frame begins
  // (the screen pick swallows them); may be empty.
  std::function<void(UI_Mouse_Buttons*)> before_begin;

  UI_Harness() {
    ui.logger = &log.logger;
    ui_init(&ui);
  }
  ~UI_Harness() { ui_fini(&ui); }
  UI_Harness(const UI_Harness&) = delete;
  UI_Harness& operator=(const UI_Harness&) = delete;

  void add_window(UI_ID id, uint64_t handle, float width, float height, float dpi = 1) {
    windows.push_back({id, handle, width, height, dpi});
  }
  UI_Harness_Window* fake(UI_ID id) {
    for (UI_Harness_Window& w : windows) {
      if (w.id == id) return &w;
    }
    return nullptr;
  }
  void move(uint64_t window, float x, float y) {
    pointer_window = window;
    pointer[0] = x;
    pointer[1] = y;
  }

  // The application's side between frames: system windows exist for the
  // toolkit's windows the harness knows, destroyed ones are gone, and every
  // window learns its size, scale and the pointer.
  void upkeep() {
    for (int32_t i = 0; i < ui.window_count; i++) {
      UI_Window& w = ui.windows[i];
      UI_Harness_Window* f = fake(w.id);
      if (!f || (w.flags & ui_window_destroy_in_this_frame)) {
        w.platform_handle = 0;
        continue;
      }
      w.platform_handle = f->handle;
      w.size[0] = f->width;
      w.size[1] = f->height;
      w.dpi_scale = f->dpi;
      w.backing_factor = f->dpi;
      bool here = f->handle == pointer_window;
      w.mouse_client[0] = here ? pointer[0] : -100000;
      w.mouse_client[1] = here ? pointer[1] : -100000;
    }
  }

  void begin() {
    upkeep();
    UI_Mouse_Buttons b = {};
    b.left_down = left_down;
    b.left_pressed = (left_down && !left_was_down) || left_pressed_again;
    b.left_released = (!left_down && left_was_down) || left_pressed_again;
    b.right_down = right_down;
    b.right_pressed = right_down && !right_was_down;
    b.right_released = !right_down && right_was_down;
    left_was_down = left_down;
    right_was_down = right_down;
    left_pressed_again = false;
    if (before_begin) before_begin(&b);
    ui_frame_begin(&ui, pointer_window, b);
  }

  // Pushes a window the harness knows, at its fake's size.
  UI_Block* push(UI_ID id, bool popup = false) {
    UI_Harness_Window* f = fake(id);
    float size[2] = {f ? f->width : 0, f ? f->height : 0};
    return ui_window_push(&ui, id, popup, nullptr, size, nullptr, nullptr);
  }

  void end(double dt = 1.0 / 60) {
    ui_frame_end(&ui, true, dt);
    clock_ns += (int64_t)(dt * 1e9);
  }

  // One whole frame: begin, the build, end.
  void frame(const std::function<void()>& build, double dt = 1.0 / 60) {
    begin();
    build();
    end(dt);
  }
};

// The window's records of the last frame end, walked by their sizes. A
// record whose size is not a known kind's ends the walk.
inline std::vector<const UI_Command*> ui_test_commands(const UI_Context& ui, const UI_Window* w) {
  std::vector<const UI_Command*> out;
  const uint8_t* stream = ui_command_stream(&ui);
  if (!w || !stream) return out;
  for (uint64_t at = w->begin_command_byte; at < w->end_command_byte;) {
    auto* c = (const UI_Command*)(stream + at);
    int64_t tag = (int64_t)c->variant.tag;
    if (tag <= 0 || tag >= UI_COMMAND_TAG_COUNT || c->size != UI_COMMAND_SIZES[tag]) break;
    out.push_back(c);
    at += (uint64_t)c->size;
  }
  return out;
}

// The colour scheme the widget tests share: dark grey, light text, orange
// highlight.
inline UI_Theme_Palette ui_test_palette() {
  UI_Theme_Palette p = {};
  p.color_background_0 = 0x202020FF;
  p.color_text_0 = 0xE0E0E0FF;
  p.color_frame_highlight = 0xFF5500FF;
  p.contrast = 1;
  p.text_contrast = 1;
  return p;
}

// Layout and style records for tests, in the toolkit's units.
inline UI_Size ui_test_px(float v) { return {UI_Size_Type::pixels, v, 0, 0, false}; }
inline UI_Size ui_test_fraction(float v) { return {UI_Size_Type::fraction_of_parent, v, 0, 0, false}; }
inline UI_Size ui_test_fill() { return {UI_Size_Type::fill, 0, 0, 0, false}; }
inline UI_Size ui_test_children() { return {UI_Size_Type::children, 0, 0, 0, false}; }

inline UI_Block_Layout ui_test_layout(UI_Size x, UI_Size y, uint32_t flags = 0,
                                      UI_Layout_Direction direction = UI_Layout_Direction::horizontal) {
  UI_Block_Layout l = {};
  l.size[0] = x;
  l.size[1] = y;
  l.flags = flags;
  l.layout_direction = direction;
  return l;
}

// A block with an ID, pushed as the parent while `inside` runs.
inline UI_Block* ui_test_block(UI_Context* ui, UI_ID id, const UI_Block_Layout& layout,
                               const std::function<void()>& inside = {}) {
  UI_Block* b = ui_block(ui, layout, UI_Block_Style{});
  b->id = id;
  if (inside) {
    ui_parent_push(ui, b);
    inside();
    ui_parent_pop(ui);
  }
  return b;
}
