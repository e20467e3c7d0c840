#pragma once
// The Vulkan 1.3 backend of the graphics interface. Everything but
// `gfx_make_vulkan` is for tests, benchmarks and the start-up options.

#include <cstdint>

#include "src/dynamic/graphics/graphics.h"

struct Vulkan_Shader_Blob;

// Allocates the backend record and fills its slots; `init` is the caller's.
GFX_Context* gfx_make_vulkan(GFX_Allocator allocator, GFX_Services services);

// Asks `init` to enable the validation layer (the -gpuvalidation option);
// the environment variable TARNO_GPU_VALIDATION=1 does the same.
void gfx_vulkan_request_validation(GFX_Context* gfx, bool enable);
// Presentation paced by the display (the default) or not (-vsync_off);
// swapchains are rebuilt at the next frame when it changes.
void gfx_vulkan_set_vsync(GFX_Context* gfx, bool vsync);
// Validation messages of error severity seen since `init`.
int64_t gfx_vulkan_validation_error_count(GFX_Context* gfx);

// True when a Vulkan instance can be made and has at least one device.
bool gfx_vulkan_device_exists();

// Waits until every submitted frame and upload has completed and its
// completion work (deferred releases, readback flags) has run.
void gfx_vulkan_wait_idle(GFX_Context* gfx);
// Tears the backend down (tests and benchmarks make and drop contexts).
void gfx_vulkan_destroy(GFX_Context* gfx);

uint64_t gfx_vulkan_current_submission_index(GFX_Context* gfx);
uint64_t gfx_vulkan_completed_submission_index(GFX_Context* gfx);
// GPU objects of released textures still waiting for their submission.
int64_t gfx_vulkan_deferred_release_count(GFX_Context* gfx);

// Holds the queue: work submitted after `hold` does not complete before
// `release` (lets tests observe in-flight state deterministically).
void gfx_vulkan_hold_queue(GFX_Context* gfx);
void gfx_vulkan_release_queue(GFX_Context* gfx);

// Copies one plane of a live texture into tightly packed rows and waits.
bool gfx_vulkan_read_texture(GFX_Context* gfx, GFX_Texture texture, int plane, uint8_t* destination,
                             int64_t destination_size);

// A window with no surface, `width` x `height` pixels, painted like any
// other: its image is read with `capture_window`. Called again for the same
// handle it resizes the window. For tests and benchmarks.
void gfx_vulkan_create_offscreen_window(GFX_Context* gfx, uint64_t window_handle, int32_t width, int32_t height);

// What the UI painter did for a window.
struct GFX_Vulkan_UI_Stats {
  int64_t paints;                 // frames that encoded the window
  int64_t acquires;               // images taken (offscreen windows count their own)
  int64_t tiles_dispatched;       // dirty tiles of the last paint
  int64_t tiles_dispatched_total;
  int64_t shapes;                 // shapes of the last conversion
  int64_t effect_blocks_rendered;  // effect blocks rendered into the atlas by the last paint
  int64_t effect_tiles_rendered;   // their 8 x 8 tiles
};
bool gfx_vulkan_ui_stats(GFX_Context* gfx, uint64_t window_handle, GFX_Vulkan_UI_Stats* out);

// The UI effect atlas of the device.
struct GFX_Vulkan_UI_Effect_Stats {
  int32_t atlas_size;  // pixels per side, 0 before the first effect
  int64_t elements;    // blocks with a cell
  int64_t used_slots;  // 32 x 32 pixel slots taken
  int64_t revision;    // frames that rendered blocks
};
bool gfx_vulkan_ui_effect_stats(GFX_Context* gfx, GFX_Vulkan_UI_Effect_Stats* out);
// Drops the atlas; the next effect makes one of `side` pixels (a power of
// two from 32 to 8192; 0: 8192 on a GPU, 4096 on a CPU device).
void gfx_vulkan_set_ui_effect_atlas_size(GFX_Context* gfx, int32_t side);

// Replaces the shader library; a blob missing from the list leaves its
// pipeline empty (the conversion flags follow).
void gfx_vulkan_load_shaders(GFX_Context* gfx, const Vulkan_Shader_Blob* blobs, int64_t count);
bool gfx_vulkan_pipelines_ready(GFX_Context* gfx);
// Waits until the kernel variants asked for so far are compiled (they are
// made off the frame, which runs the full kernel meanwhile).
void gfx_vulkan_settle_variants(GFX_Context* gfx);
// Compositions a key takes part in before a kernel of just its steps is
// compiled off the frame; 0 makes none (the sanitizer builds' default).
// Gives the value it replaces.
uint32_t gfx_vulkan_set_composite_compile_after(GFX_Context* gfx, uint32_t uses);
// Compositor kernel variants compiled and in use.
int64_t gfx_vulkan_composite_variants_ready(GFX_Context* gfx);
// Where debug builds look for a replacement shader pack ("shaders.spv" in
// the working folder unless set); nullptr turns the check off.
void gfx_vulkan_set_shader_pack_path(GFX_Context* gfx, const char* path);
