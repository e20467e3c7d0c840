#pragma once
// The graphics interface: every GPU operation of the editor goes through one
// record of procedure slots, filled once at start-up for a backend. The rest
// of the program holds `GFX_Texture` handles and never sees backend types.

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum class GFX_Backend : int64_t { Null = 0, D3D11 = 1, Metal = 2, Vulkan = 3 };

const char* gfx_backend_name(GFX_Backend backend);

// Slot index in the low 16 bits, generation in the high 16 bits; 0 is none.
enum class GFX_Texture : uint32_t {};
constexpr GFX_Texture GFX_TEXTURE_NONE = (GFX_Texture)0;

enum class GFX_Pixel_Format : int64_t {
  UNKNOWN,
  RGBA32F,
  RGBA16F,
  RGBA8_UNORM,
  RGBA8_UNORM_SRGB,
  RGBA16_UNORM,
  R8_UNORM,
  R16_UNORM,
  RG8_UNORM,
  NV12,
  P010,
  P016,
  R24G8,
  R16_UINT,
  R32_UINT,
  COUNT,
};

enum GFX_Texture_Flag : uint8_t {
  GFX_HAS_SRV = 1 << 0,
  GFX_HAS_RTV = 1 << 1,
  GFX_HAS_UAV = 1 << 2,
  GFX_IS_SHARED = 1 << 3,
  GFX_IS_DYNAMIC_WRITE = 1 << 4,
  GFX_IS_DYNAMIC_READ = 1 << 5,
  GFX_IS_READBACK = 1 << 6,
  GFX_IS_HARDWARE_ACCELERATED = 1 << 7,
};

enum class GFX_Texture_Dim : uint8_t { DIM_1D, DIM_2D, DIM_3D };

struct GFX_Texture_Desc {
  int32_t size[3];
  GFX_Pixel_Format format;
  uint8_t flags;  // GFX_Texture_Flag bits
  GFX_Texture_Dim dim;
};

// Owned by the caller; `internal` is the backend's record while a readback
// is pending, nullptr otherwise.
struct GFX_Texture_Readback_Request {
  void* internal;
};

struct GFX_Debug_Texture_Allocation {
  int64_t top_left[2];
  int64_t size[2];
};

struct GFX_Debug_Texture_Info {
  uint32_t preview_id;
  const char* name;
  int64_t size[2];
  uint64_t content_revision;
  bool has_allocation_info;
  GFX_Debug_Texture_Allocation* allocations;
  int64_t allocation_count;
};

struct GFX_Timed_Region {
  const char* name;
  double time;
  double time_smooth;
};

// `regions` is allocated with the allocator given to `get_timings` and
// belongs to the caller.
struct GFX_Timings {
  GFX_Timed_Region* regions;
  int64_t region_count;
  double total;
  double total_smooth;
};

// The allocator handed to `gfx_make`, `capture_window` and `get_timings`.
struct GFX_Allocator {
  void* (*alloc)(void* user, size_t size, size_t align);
  void (*free)(void* user, void* memory);
  void* user;
};
// malloc-backed; used when a caller passes none.
extern const GFX_Allocator gfx_default_allocator;

enum class GFX_Log_Level : uint8_t { info = 10, warning = 20, error = 30 };

// What the graphics module needs from the application, given to gfx_make and
// gfx_start and kept in the context. Every slot may be null.
struct GFX_Services {
  void* user;
  // One English line of the module's log. `area` says where it came from,
  // "graphics" for the interface or "vulkan" for the backend, and becomes
  // the line's tag. The module prints nothing itself: without this slot its
  // lines are dropped. Called from any of the module's threads.
  void (*log)(void* user, GFX_Log_Level level, const char* area, const char* line);
};

// Formats one line and hands it to `services->log`; the only way lines
// leave the module.
void gfx_log(const GFX_Services* services, GFX_Log_Level level, const char* area, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void gfx_logv(const GFX_Services* services, GFX_Log_Level level, const char* area, const char* format,
              va_list args) __attribute__((format(printf, 4, 0)));

// What the platform layer hands over for a window that gets a swapchain.
struct GFX_Window {
  uint64_t handle;    // the platform's window handle, also given to the other slots
  void* sdl_window;   // SDL_Window*, created with SDL_WINDOW_VULKAN
};

// Records of the compositor, the text rasteriser and the data buffers; they
// are defined with those modules.
struct GFX_Composite_Layer;
struct GFX_Composite_Effect;
struct GFX_Text_Raster_Job;
struct GFX_Waveform_Frame;
struct GFX_Video_Gradient_Frame;
struct GFX_Waveform_Stream;
struct GFX_Video_Gradient_Stream;

// Frames a monitor picture is composed again after it changed.
constexpr int64_t MONITOR_REDRAW_FRAMES = 4;

struct GFX_Composite_Request {
  GFX_Texture target;
  int64_t num_layers_previous_frame;
  const GFX_Composite_Layer* layers;
  int64_t layer_count;
  const GFX_Composite_Effect* effects;
  int64_t effect_count;
  GFX_Texture_Readback_Request* readback;  // optional
  bool apply_srgb;
  GFX_Texture planar_target;  // optional R8 (NV12) or R16 (P010) target of 1.5 x height rows
  // Optional, with a planar readback: an NV12 texture of the target's size
  // that is the composed picture itself. Its planes are read back as they
  // are, nothing is composed.
  GFX_Texture copy_source;
};

// One window of the frame. With commands, the UI painter draws them
// (lib/ui/commands.h, walked by each record's size) and repaints only the
// tiles that changed; a window whose commands did not change is left as it
// is, nothing acquired or presented. Without commands the window's image is
// cleared to `clear_color` (linear RGBA, 0..1).
struct GFX_Window_Frame {
  uint64_t window_handle;
  float clear_color[4];
  const uint8_t* commands;  // the window's range of the toolkit's command stream; may be null
  uint64_t command_bytes;
};

constexpr int64_t GFX_MAX_ENCODER_SLOTS = 8;

struct UI_Atlas;
struct UI_Font_Table;

struct GFX_Render_Parameters {
  double dt;
  GFX_Composite_Request viewport_composite_request;
  GFX_Composite_Request* encoder_composite_requests;
  int64_t encoder_composite_request_count;
  const GFX_Text_Raster_Job* text_raster_jobs;
  int64_t text_raster_job_count;
  // The GPU data of waveforms and colour strips (gpu_data.h). The waveform
  // streams are read when `waveform_dirty` is set; the colour-strip streams
  // every frame, and their concatenated colours only in the frames that
  // hand them in (count 0 otherwise). The flags are raised (release) when
  // the backend needs the layout again; either may be null.
  const GFX_Waveform_Stream* waveform_streams;
  int64_t waveform_stream_count;
  const GFX_Video_Gradient_Stream* video_gradient_streams;
  int64_t video_gradient_stream_count;
  const GFX_Video_Gradient_Frame* updated_video_gradient_buffer_data;
  int64_t updated_video_gradient_buffer_count;
  bool waveform_dirty;
  std::atomic<bool>* waveform_data_changed;
  std::atomic<bool>* video_gradient_data_changed;
  uint64_t revealed_window;
  GFX_Texture composition_target;
  uint32_t ui_composition_texture_id;
  GFX_Texture ui_textures[8];  // pictures stored sRGB-encoded (the monitor players')
  float wall_time;
  const GFX_Window_Frame* windows;
  int64_t window_count;
  // The toolkit's glyph atlas and fonts: glyph commands take their cells
  // there, and new cells are rasterised this frame. Either may be null (no
  // glyphs are drawn).
  UI_Atlas* ui_glyph_atlas;
  const UI_Font_Table* ui_fonts;
};

struct GFX_Context;
struct GFX_Context_Null;
struct GFX_Context_Vulkan;

// Lets a backend procedure reach its own record from the interface pointer.
struct GFX_Platform_Backends {
  enum Tag : uint8_t { none = 0, null = 1, metal = 2, vulkan = 3 } tag;
  union {
    GFX_Context_Null* null_context;
    GFX_Context_Vulkan* vulkan_context;
  };
};

struct stbtt_fontinfo;

// A new cell of the UI glyph atlas that the backend fills with a glyph's
// coverage, computed on the GPU from the outline.
struct GFX_Glyph_Cell {
  float size_in_pixels[2];    // the glyph box (font bbox times scale) in pixels
  float offset_in_pixels[2];  // where the box starts inside the cell's first texel, >= 0
  int32_t texel_top_left[2];  // the cell in the atlas
  uint32_t texel_size[2];
};

// Every procedure slot of a backend, in record order: result, name and
// parameters. GFX_Procedures is declared from this list and the
// completeness check names the slots from it, so a slot is written once.
#define GFX_PROCEDURE_SLOTS(X)                                                                              \
  X(bool, init, (GFX_Context* gfx))                                                                         \
  X(void, create_swapchain, (GFX_Context* gfx, const GFX_Window* window))                                   \
  X(void, destroy_swapchain, (GFX_Context* gfx, uint64_t window_handle))                                    \
  X(GFX_Texture, create_texture,                                                                            \
    (GFX_Context* gfx, GFX_Texture_Desc desc, const uint8_t* data, int64_t data_size,                       \
     const char* debug_name))                                                                               \
  X(void, release_texture, (GFX_Context* gfx, GFX_Texture handle))                                          \
  X(const GFX_Texture_Desc*, get_texture_desc, (GFX_Context* gfx, GFX_Texture handle, bool* ok))            \
  X(void, update_texture,                                                                                   \
    (GFX_Context* gfx, GFX_Texture texture, const uint8_t* src, int64_t src_size, int64_t src_pitch))       \
  X(void, update_texture_region,                                                                            \
    (GFX_Context* gfx, GFX_Texture texture, const uint8_t* src, int64_t src_size, int64_t src_pitch,        \
     const int64_t left_top[2], const int64_t right_bottom[2]))                                             \
  X(void, update_texture_nv12,                                                                              \
    (GFX_Context* gfx, GFX_Texture handle, const uint8_t* y_src, int64_t y_size, int64_t y_pitch,           \
     const uint8_t* uv_src, int64_t uv_size, int64_t uv_pitch))                                             \
  X(void, transfer_shared_texture,                                                                          \
    (GFX_Context* gfx, void* src_device, GFX_Texture dst_handle, void* src_handle,                          \
     const uint32_t dst_size[2], int64_t subresource))                                                      \
  X(bool, readback_is_ready, (GFX_Context* gfx, GFX_Texture_Readback_Request* request))                     \
  X(bool, finish_readback,                                                                                  \
    (GFX_Context* gfx, GFX_Texture_Readback_Request* request, uint8_t* destination,                         \
     int64_t destination_size))                                                                             \
  X(bool, read_pixel, (GFX_Context* gfx, uint64_t window_handle, const int32_t pixel[2], uint8_t color[4])) \
  /* Returns the RGBA8 rows (allocated with `allocator`, the caller's) or */                                \
  /* nullptr; `size` is set in every case. */                                                               \
  X(uint8_t*, capture_window,                                                                               \
    (GFX_Context* gfx, uint64_t window_handle, GFX_Allocator allocator, int32_t size[2], bool* ok))         \
  X(void, render, (GFX_Context* gfx, const GFX_Render_Parameters* params))                                  \
  X(void, present, (GFX_Context* gfx, bool vsync))                                                          \
  X(GFX_Timings, get_timings, (GFX_Context* gfx, GFX_Allocator allocator))                                  \
  /* Queues glyph `glyph` of `font` (the toolkit's font `font_index`) for */                                 \
  /* its new atlas cell; the next frame rendered rasterises it, and it */                                   \
  /* stays queued until a frame does. False: not queued, the cell stays */                                  \
  /* empty and should be given back. */                                                                     \
  X(bool, queue_glyph_cell,                                                                                 \
    (GFX_Context* gfx, const stbtt_fontinfo* font, uint32_t font_index, int32_t glyph,                      \
     const GFX_Glyph_Cell* cell))                                                                           \
  /* The submission that textures given up now must see completed before */                                 \
  /* they are written again or freed: it covers every frame recorded so */                                  \
  /* far and the next. Any thread. */                                                                       \
  X(uint64_t, texture_retirement_submission, (GFX_Context* gfx))                                            \
  /* The last submission the GPU has completed; any thread. A texture */                                    \
  /* is idle once this reaches its retirement submission. */                                                \
  X(uint64_t, completed_submission, (GFX_Context* gfx))

// A backend's procedures: each backend declares one static const table of
// them with designated initializers, naming every slot (the build's missing
// initializer warning stops a table that leaves one out).
struct GFX_Procedures {
#define GFX_DECLARE_SLOT(result, name, parameters) result(*name) parameters;
  GFX_PROCEDURE_SLOTS(GFX_DECLARE_SLOT)
#undef GFX_DECLARE_SLOT
  // Optional (may be null), so the completeness check leaves it out.
  GFX_Debug_Texture_Info* (*get_backend_debug_textures)(GFX_Context* gfx, GFX_Allocator allocator,
                                                        int64_t* count);
};

// The procedures are the base, so callers write `gfx->render(gfx, ...)`.
struct GFX_Context : GFX_Procedures {
  GFX_Backend backend;
  GFX_Platform_Backends impl;
  GFX_Services services;  // set by gfx_make, before any thread of the backend starts
  uint32_t composition_texture_content_id;
  // Frames the monitors are still composed after a change; decode workers
  // raise it when a frame arrives and the frame counts it down, each through
  // std::atomic_ref (the record stays copyable).
  alignas(8) int64_t monitor_redraw_hold;
  uint32_t waveform_content_id;
  uint32_t video_gradient_content_id;

  bool was_reloaded;
  uint64_t frame_index;
  bool render_tile_heatmap;
  bool debug_redraw;
  bool encoder_gpu_convert_nv12_supported;
  bool encoder_gpu_convert_p010_supported;
  uint32_t number_of_shapes_last_frame;
  uint32_t number_of_glyph_shape_point_coordinates_last_frame;
  GFX_Texture ui_glyph_atlas_texture;
  GFX_Texture ui_thumbnail_atlas_texture;
  GFX_Texture ui_noise_texture;
};

// Any thread: the monitors are composed again for the next
// MONITOR_REDRAW_FRAMES frames. Without graphics (null) nothing is composed.
inline void gfx_monitor_redraw(GFX_Context* gfx) {
  if (gfx) std::atomic_ref<int64_t>(gfx->monitor_redraw_hold).store(MONITOR_REDRAW_FRAMES, std::memory_order_relaxed);
}

struct GFX_Context_Null {
  GFX_Context base;
};

// The context in use; set before any other thread starts.
extern GFX_Context* gfx_current;

struct GFX_Make_Result {
  GFX_Context* gfx;
  bool ok;
};

// Makes (does not init) the context of a backend, which keeps `services`
// (the Null context, one static record shared by every make, keeps none: it
// has nothing to log). An incomplete backend record falls back to the Null
// context; D3D11 and Metal are refused here.
GFX_Make_Result gfx_make(GFX_Backend backend, GFX_Allocator allocator, GFX_Services services);

// The one start-up of the graphics module, used by the editor and the tests:
// makes the context of `backend` and runs `init`; when `init` fails, logs
// the failed-initialisation line, tears the half-made context down and takes
// the Null context instead. Then creates the thumbnail atlas and the noise
// texture and sets gfx_current. nullptr, with nothing made, when gfx_make
// refuses the backend.
GFX_Context* gfx_start(GFX_Backend backend, GFX_Allocator allocator, GFX_Services services);

// The static context whose slots do nothing.
GFX_Context* gfx_null_context();

// Logs one "Procedure ... is not initialized" line per empty slot of
// GFX_PROCEDURE_SLOTS, through the context's services.
bool gfx_interface_is_complete(const GFX_Context* gfx);

// Bytes per pixel of the first plane; two-plane formats report their luma plane.
int64_t gfx_format_bytes_per_pixel(GFX_Pixel_Format format);
bool gfx_format_is_two_plane(GFX_Pixel_Format format);
