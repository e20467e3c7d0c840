/*
 * Sets up a Vulkan-painted window with fonts, text state and a toolkit context, and carries each
 * frame from toolkit commands to presentation. All state sits in the caller's UI_Window_Program:
 * open fills it step by step and can stop midway, so close checks how far it got. In a frame,
 * prepare runs before the toolkit build and paint after it, because paint reads the command range
 * the build left on the toolkit window. The system window's handle, cast to uint64_t, ties toolkit
 * window, swapchain and painted frame together.
 */
#include "tests/ui_window.h"

#include <cmath>
#include <cstdio>

#include "lib/ui/atlas.h"
#include "lib/ui/draw.h"
#include "lib/ui/fonts.h"
#include "src/dynamic/graphics/vulkan.h"

namespace {

void _gfx_log(void*, GFX_Log_Level, const char* area, const char* line) { fprintf(stderr, "[%s] %s\n", area, line); }

}  // namespace

const char* ui_window_program_open(UI_Window_Program* p, Platform_State* state, UI_ID window_id, float width,
                                   float height) {
  p->platform = state;
  p->window_id = window_id;
  p->gfx = gfx_start(GFX_Backend::Vulkan, gfx_default_allocator, {nullptr, _gfx_log});
  if (!p->gfx || p->gfx->backend != GFX_Backend::Vulkan) return "no Vulkan device";
  p->window = platform_create_window(state, width, height, 0, 0, false, false);
  if (!p->window) return "no window";
  GFX_Window gw = {(uint64_t)(uintptr_t)p->window, p->window};
  p->gfx->create_swapchain(p->gfx, &gw);
  p->fonts = interface_fonts_build(INTERFACE_FONT_FILES, INTERFACE_FONT_FILE_COUNT, INTERFACE_FONT_FALLBACKS,
                                   INTERFACE_FONT_FALLBACK_COUNT, &state->source_logger);
  if (!p->fonts) return "no fonts";
  // Both results are stored before either is tested, so close can undo just the one that
  // succeeded.
  p->text_ok = text_init(&p->text, &state->source_logger);
  p->layouts = new Text_Layout_Cache();
  text_layout_cache_init(p->layouts);
  p->ui_ok = ui_init(&p->ui);
  if (!p->text_ok || !p->ui_ok) return "no text or toolkit state";
  p->ui.logger = &state->source_logger;
  p->ui.fonts = &p->fonts->table;
  p->ui.text_state = &p->text;
  p->ui.layout_cache = p->layouts;
  return nullptr;
}

void ui_window_program_fail(UI_Window_Program* p, const char* why) {
  printf("error %s\n", why);
  // Into a pipe stdout is block-buffered; without the flush a reader waiting for this line would
  // not see it yet.
  fflush(stdout);
  p->exit_code = 1;
  platform_request_quit(p->platform);
}

const Platform_Window* ui_window_program_slot(const UI_Window_Program* p) {
  const Platform_State* state = p->platform;
  for (int64_t k = 0; k < state->window_count && k < PLATFORM_MAX_WINDOWS; k++) {
    if (state->windows[k].live && state->windows[k].window == p->window) return &state->windows[k];
  }
  return nullptr;
}

void ui_window_program_frame_prepare(UI_Window_Program* p, const Platform_Window& slot, const float mouse[2]) {
  ui_atlas_begin_frame(&p->ui.glyph_atlas);
  text_set_stamp(&p->text, p->platform->frame_count + 1);
  text_layout_cache_next_frame(p->layouts);
  if (UI_Window* w = ui_window_find(&p->ui, p->window_id)) {
    w->platform_handle = (uint64_t)(uintptr_t)p->window;
    w->size[0] = slot.width, w->size[1] = slot.height;
    w->dpi_scale = w->backing_factor = 1;
    w->mouse_client[0] = mouse[0], w->mouse_client[1] = mouse[1];
  }
}

void ui_window_program_paint(UI_Window_Program* p, UI_Color clear) {
  const UI_Window* w = ui_window_find(&p->ui, p->window_id);
  const uint8_t* stream = ui_command_stream(&p->ui);
  p->frame = {};
  p->frame.window_handle = (uint64_t)(uintptr_t)p->window;
  for (int c = 0; c < 4; c++) {
    // The first channel sits in the top byte: the shifts run 24, 16, 8, 0. A byte of 128 gives
    // 0.502, which becomes about 0.216 linear, or stays 0.502 as alpha.
    float v = (float)((clear >> (24 - 8 * c)) & 0xffu) / 255.0f;
    // Our colours are sRGB; the clear colour is linear (alpha stays).
    p->frame.clear_color[c] = c == 3 ? v : v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  }
  // With an empty range the zeroed frame carries no commands, yet it is still rendered with its
  // clear colour and presented. Otherwise it points into the toolkit's own stream without a copy.
  if (w && stream && w->platform_handle && w->end_command_byte > w->begin_command_byte) {
    p->frame.commands = stream + w->begin_command_byte;
    p->frame.command_bytes = w->end_command_byte - w->begin_command_byte;
  }
  p->params = {};
  p->params.dt = 1.0 / 60;
  p->params.windows = &p->frame;
  p->params.window_count = 1;
  p->params.ui_glyph_atlas = &p->ui.glyph_atlas;
  p->params.ui_fonts = &p->fonts->table;
  p->gfx->render(p->gfx, &p->params);
  p->gfx->present(p->gfx, true);
}

void ui_window_program_close(UI_Window_Program* p) {
  if (p->gfx && p->gfx->backend == GFX_Backend::Vulkan) {
    // The GPU may still be using the swapchain and device, so they go only after it is idle.
    gfx_vulkan_wait_idle(p->gfx);
    printf("validation_errors %lld\n", (long long)gfx_vulkan_validation_error_count(p->gfx));
    if (p->window) p->gfx->destroy_swapchain(p->gfx, (uint64_t)(uintptr_t)p->window);
    gfx_vulkan_destroy(p->gfx);
  }
  // The context holds pointers to the fonts, text state and layout cache, so it ends before them.
  if (p->ui_ok) ui_fini(&p->ui);
  if (p->layouts) {
    text_layout_cache_fini(p->layouts);
    delete p->layouts;
  }
  if (p->text_ok) text_fini(&p->text);
  interface_fonts_destroy(p->fonts);
  fflush(stdout);
}
