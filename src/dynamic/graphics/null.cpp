// The Null backend: every slot answers "nothing" without touching a GPU. The
// editor runs on it with -no_graphics or when no Vulkan device starts, and
// tests use it as the do-nothing context.
#include "src/dynamic/graphics/graphics.h"

// Start-up succeeds here, and later calls do nothing or hand back zeros, null or false, so callers
// run the same code paths as with a real device. Calls arrive through one constant slot table,
// which gfx_null_context copies into a single static context the first time it is asked for. The
// slot functions ignore the context they are given and keep no state between calls.
static bool _null_init(GFX_Context*) { return true; }
static void _null_create_swapchain(GFX_Context*, const GFX_Window*) {}
static void _null_destroy_swapchain(GFX_Context*, uint64_t) {}
static GFX_Texture _null_create_texture(GFX_Context*, GFX_Texture_Desc, const uint8_t*, int64_t,
                                        const char*) {
  return GFX_TEXTURE_NONE;
}
static void _null_release_texture(GFX_Context*, GFX_Texture) {}
static const GFX_Texture_Desc gfx_zero_texture_desc = {};
// Returns a pointer to a zeroed record rather than null, so a caller that skips `ok` still reads
// size 0 and format UNKNOWN.
static const GFX_Texture_Desc* _null_get_texture_desc(GFX_Context*, GFX_Texture, bool* ok) {
  if (ok) *ok = false;
  return &gfx_zero_texture_desc;
}
static void _null_update_texture(GFX_Context*, GFX_Texture, const uint8_t*, int64_t, int64_t) {}
static void _null_update_texture_region(GFX_Context*, GFX_Texture, const uint8_t*, int64_t,
                                        int64_t, const int64_t[2], const int64_t[2]) {}
static void _null_update_texture_nv12(GFX_Context*, GFX_Texture, const uint8_t*, int64_t, int64_t,
                                      const uint8_t*, int64_t, int64_t) {}
static void _null_transfer_shared_texture(GFX_Context*, void*, GFX_Texture, void*,
                                          const uint32_t[2], int64_t) {}
// Stays false however often it is polled, so a loop that waits for true would not end on this
// backend.
static bool _null_readback_is_ready(GFX_Context*, GFX_Texture_Readback_Request*) { return false; }
static bool _null_finish_readback(GFX_Context*, GFX_Texture_Readback_Request*, uint8_t*, int64_t) {
  return false;
}
static bool _null_read_pixel(GFX_Context*, uint64_t, const int32_t[2], uint8_t color[4]) {
  if (color) color[0] = color[1] = color[2] = color[3] = 0;
  return false;
}
// The allocator is left unused, so there are no rows for the caller to free.
static uint8_t* _null_capture_window(GFX_Context*, uint64_t, GFX_Allocator, int32_t size[2],
                                     bool* ok) {
  if (size) size[0] = size[1] = 0;
  if (ok) *ok = false;
  return nullptr;
}
static void _null_render(GFX_Context*, const GFX_Render_Parameters*) {}
static void _null_present(GFX_Context*, bool) {}
static GFX_Timings _null_get_timings(GFX_Context*, GFX_Allocator) { return {}; }
static bool _null_queue_glyph_cell(GFX_Context*, const stbtt_fontinfo*, uint32_t, int32_t, const GFX_Glyph_Cell*) {
  return false;
}

// Nothing is ever in flight: every texture is idle at once.
static uint64_t _null_texture_retirement_submission(GFX_Context*) { return 0; }
// Must not be below the retirement value: 0 has reached 0, so a texture counts as idle at the
// first test.
static uint64_t _null_completed_submission(GFX_Context*) { return 0; }

const GFX_Texture_Desc* gfx_zero_desc() { return &gfx_zero_texture_desc; }

// Designators have to follow the slots' declaration order. The last slot is optional and null
// here, so callers must test it before calling.
static const GFX_Procedures gfx_null_procedures = {
    .init = _null_init,
    .create_swapchain = _null_create_swapchain,
    .destroy_swapchain = _null_destroy_swapchain,
    .create_texture = _null_create_texture,
    .release_texture = _null_release_texture,
    .get_texture_desc = _null_get_texture_desc,
    .update_texture = _null_update_texture,
    .update_texture_region = _null_update_texture_region,
    .update_texture_nv12 = _null_update_texture_nv12,
    .transfer_shared_texture = _null_transfer_shared_texture,
    .readback_is_ready = _null_readback_is_ready,
    .finish_readback = _null_finish_readback,
    .read_pixel = _null_read_pixel,
    .capture_window = _null_capture_window,
    .render = _null_render,
    .present = _null_present,
    .get_timings = _null_get_timings,
    .queue_glyph_cell = _null_queue_glyph_cell,
    .texture_retirement_submission = _null_texture_retirement_submission,
    .completed_submission = _null_completed_submission,
    .get_backend_debug_textures = nullptr,
};

// Static storage starts zeroed, which is what makes the null test of `init` below a valid "not
// filled yet" mark.
static GFX_Context_Null gfx_null;

// Filled on first use rather than by a global constructor; the slots are
// the same on every call, so a repeat fill is harmless.
GFX_Context* gfx_null_context() {
  GFX_Context* g = &gfx_null.base;
  if (g->init == nullptr) {
    // The cast assigns the procedure slots alone; the context's other fields, such as `services`,
    // keep their values.
    static_cast<GFX_Procedures&>(*g) = gfx_null_procedures;
    g->backend = GFX_Backend::Null;
    g->impl.tag = GFX_Platform_Backends::null;
    g->impl.null_context = &gfx_null;
  }
  return g;
}
