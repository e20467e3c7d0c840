#pragma once
// The Vulkan backend's own records and the procedures its files share
// (device, textures, swapchain, readback, pipelines, frame).
//
// Every image stays in the general layout after its first use and passes are
// separated by full memory barriers, so no per-resource hazard tracking is
// needed. Each frame is one submission that signals a timeline semaphore with
// its number; a completion thread waits on it and does what the finished
// submission allows (deferred releases, readback flags, the slot's wait
// word). Uploads and synchronous copies use a second timeline on the same
// queue.

#include <SDL2/SDL.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/container/slot_map/lock_free_slot_map.h"
#include "src/dynamic/graphics/composite.h"
#include "src/dynamic/graphics/glyph_shapes.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/ui_effects.h"
#include "src/dynamic/graphics/ui_paint.h"
#include "src/dynamic/graphics/vulkan.h"
#include "src/dynamic/graphics/vulkan_offset_buffer.h"
#include "src/dynamic/graphics/vulkan_gpu_data.h"
#include "src/dynamic/graphics/vulkan_placement_heap.h"

constexpr int VULKAN_FRAME_SLOTS = 3;
constexpr int VULKAN_MAX_SWAPCHAINS = 8;
constexpr int VULKAN_MAX_SWAPCHAIN_IMAGES = 8;
constexpr int VULKAN_READBACKS = 16;
constexpr int VULKAN_UPLOAD_COMMANDS = 8;
constexpr int64_t VULKAN_TEXTURE_SLOTS = 16384;
constexpr uint32_t VULKAN_TIMESTAMP_QUERIES = 128;
// First timestamp of each timed stage; a stage takes two per dispatch, up to
// the next stage's first.
constexpr uint32_t VULKAN_GLYPH_SAMPLE_BASE = 16;
constexpr uint32_t VULKAN_UI_PAINT_SAMPLE_BASE = 32;  // two samples per painted window, up to 16 windows
constexpr uint32_t VULKAN_COMPOSITE_SAMPLE_BASE = 64;
constexpr uint32_t VULKAN_EFFECT_SAMPLE_BASE = 82;
constexpr uint32_t VULKAN_TOTAL_SAMPLE_BASE = 124;
constexpr uint32_t VULKAN_COMPOSITE_ROOT_BYTES = 44;

struct Vulkan_Texture {
  GFX_Texture_Desc desc;
  int64_t debug_name_count;
  char debug_name[64];
  GFX_Texture handle;
  VkImage image, image2;
  VkImageView view, view2;
  VkDeviceMemory memory, memory2;  // dedicated memory of images outside the heap
  Vulkan_Offset_Lifetime allocation, allocation2;
};

struct Vulkan_Deferred_Release {
  uint64_t retire_after_submission_index;
  VkImage image, image2;
  VkImageView view, view2;
  VkDeviceMemory memory, memory2;
  Vulkan_Offset_Lifetime allocation, allocation2;
};

struct Vulkan_Arena {
  Vulkan_Host_Buffer buffer;
  int64_t capacity;
  int64_t offset;
  int64_t peak;
};

struct Vulkan_Readback {
  std::atomic<bool> is_ready;
  std::atomic<bool> is_in_use;
  Vulkan_Offset_Lifetime lifetime;
  Vulkan_Host_Buffer standalone;  // used when the pool could not hold the rows
  uint8_t* cpu;
  int64_t row_bytes;
  int64_t row_pitch;
  int64_t height;
};

struct Vulkan_Frame_Slot {
  Vulkan_Arena arena;
  VkCommandPool command_pool;
  VkCommandBuffer command_buffer;
  VkDescriptorPool descriptor_pool;
  VkQueryPool timestamp_pool;  // none when the queue cannot take timestamps
  int64_t composite_sample_count;
  int64_t ui_paint_output_sample_count;
  int64_t glyph_sample_count;
  int64_t effect_sample_count;
  std::atomic<uint32_t> rendering;
  uint64_t submission_index;
  double dt;
  Vulkan_Readback* readbacks[VULKAN_READBACKS];
  int readback_count;
  // The compositor's intermediates of the frames this slot records, at the
  // size of the last target that needed them.
  GFX_Texture composite_textures[COMPOSITE_INTERMEDIATES];
};

// The UI painter's state of one window, kept as long as its swapchain.
// Application thread only.
struct Vulkan_UI_Painter {
  uint32_t command_hash;  // of the last successful paint
  bool has_painted;       // command_hash is valid
  bool invalidate_tile_cache;
  GFX_Texture cache;  // the cache image the tile history describes
  GFX_UI_Tiles tiles;
  std::vector<GFX_Shape_Record> records;
  std::vector<GFX_Shape_Command> commands;
  // This frame: set by the preparation, used by the window's paint.
  bool paint;
  uint32_t pending_hash;
  bool effects_logged;  // an unknown effect kind was reported
  bool atlas_full_logged;  // blocks were left out for want of atlas cells; said once until all fit again
  std::vector<float> samples;     // the window's sample list (waveform gains)
  GFX_UI_Effect_Work effect_work;  // this frame's effect blocks
  GFX_Vulkan_UI_Stats stats;
};

// The UI effect atlas and its bookkeeping, shared by the windows.
// Application thread only.
struct Vulkan_UI_Effects_State {
  GFX_UI_Effects state;
  GFX_Texture atlas;  // RGBA16F, made with the first effect
  int32_t size;       // its side; 0: by the device
  bool needs_clear;
  bool atlas_failed;
  bool pipeline_logged;
};

struct Vulkan_Swapchain {
  uint64_t window_handle;
  SDL_Window* window;
  VkSurfaceKHR surface;
  VkSwapchainKHR swapchain;
  VkFormat format;
  VkExtent2D extent;
  int drawable_size[2];  // the window's drawable size the swapchain was built for
  uint32_t image_count;
  VkImage images[VULKAN_MAX_SWAPCHAIN_IMAGES];
  VkSemaphore present_ready[VULKAN_MAX_SWAPCHAIN_IMAGES];
  VkSemaphore acquired[VULKAN_FRAME_SLOTS];
  uint32_t image_index;
  bool needs_recreate;
  bool painted;
  GFX_Texture ui_cache_texture;  // the window as last painted, RGBA8
  // A window without a surface (tests, benchmarks): its "drawable" is this
  // image and nothing is acquired or presented.
  GFX_Texture offscreen_image;
  int32_t offscreen_size[2];
  Vulkan_UI_Painter painter;
};

struct Vulkan_Pipeline {
  VkDescriptorSetLayout set_layout;
  VkPipelineLayout layout;
  VkPipeline pipeline;
};

constexpr int VULKAN_VARIANTS = 32;
// The size of cs_composite's uniform record blocks.
constexpr size_t VULKAN_COMPOSITE_UNIFORM_RECORD_BYTES = 65536;
constexpr int VULKAN_VARIANT_KEY_WORDS = 11;
// A kernel compiled for specialisation constants: what one call uses (the
// UI painter's sampled entries and shape types; the compositor's sources,
// effects, curves and layer steps, and the chain of a one-layer composition).
enum class Vulkan_Variant_State : uint8_t { ready, failed, queued, compiling };
struct Vulkan_Variant {
  uint32_t key[VULKAN_VARIANT_KEY_WORDS];
  VkPipeline pipeline;
  Vulkan_Variant_State state;
};

// A key asked for that has not earned a kernel of its own yet.
struct Vulkan_Variant_Candidate {
  uint32_t key[VULKAN_VARIANT_KEY_WORDS];
  uint32_t uses;
};
constexpr int VULKAN_VARIANT_CANDIDATES = 16;
// Compositions a key takes part in before its kernel is compiled: about a
// quarter second of playback, so a one-off frame costs no compile. The
// sanitizers' allocator makes lavapipe's compiler some twenty times slower
// (about 40 s a kernel), so their builds make none unless a test asks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t VULKAN_COMPOSITE_COMPILE_AFTER = 0;
#else
constexpr uint32_t VULKAN_COMPOSITE_COMPILE_AFTER = 8;
#endif

// The variants of one kernel, kept until the shaders are replaced. Most
// are compiled at their first use, in the caller. Some can wait: a key asked
// for `compile_after` times is then compiled on a low-priority thread, as a
// compile takes seconds on a CPU device, which a frame cannot wait for.
struct Vulkan_Variants {
  VkShaderModule module;
  VkPipelineLayout layout;  // of the base kernel, for the compile thread
  Vulkan_Variant entries[VULKAN_VARIANTS];
  int count;
  uint32_t key_words;  // specialisation constants 0 .. key_words - 1
  const char* label;
  uint32_t compile_after;  // for the variants that can wait; 0: none are made
  int later_count;         // entries of those
  Vulkan_Variant_Candidate candidates[VULKAN_VARIANT_CANDIDATES];
  int candidate_count;
  // entries, count, module and the compile thread's state
  std::mutex mutex;
  std::condition_variable wake;     // work queued or stop asked
  std::condition_variable settled;  // nothing queued or compiling
  std::thread thread;
  bool stop;
  int pending;  // entries queued or compiling
};

struct Vulkan_Texture_Uploads {
  Vulkan_Offset_Buffer pool;
  std::mutex mutex;  // pool, command ring, pending layouts and upload submissions
  VkSemaphore timeline;
  uint64_t submission_index;  // upload submissions made so far
  VkCommandPool command_pool;
  VkCommandBuffer commands[VULKAN_UPLOAD_COMMANDS];
  uint64_t command_values[VULKAN_UPLOAD_COMMANDS];
  // images not yet moved out of their undefined initial layout
  std::unordered_map<VkImage, VkImageAspectFlags> pending_layout;
  std::vector<std::pair<Vulkan_Host_Buffer, uint64_t>> standalone;  // staging beyond the pool
};

struct Vulkan_Stage_Timing {
  double time, smooth;
  bool valid;
};

struct Vulkan_Timings {
  double total, total_smooth;
  Vulkan_Stage_Timing glyphs, effects, ui_paint_output, composite;
  uint64_t submission_index;
};

// Timestamps before and after one timed dispatch of a stage whose samples
// start at `base` in the frame's query pool and end before `limit`; the
// end counts the pair. False (nothing written) without room or a pool.
bool vulkan_stage_timestamp_begin(Vulkan_Frame_Slot* slot, VkCommandBuffer cmd, uint32_t base, uint32_t limit,
                                  int64_t count);
void vulkan_stage_timestamp_end(Vulkan_Frame_Slot* slot, VkCommandBuffer cmd, uint32_t base, int64_t* count);

// Interface glyphs waiting for their atlas cells to be rasterised: kept
// until a frame encodes them, so a cell whose update was not encoded (no
// pipeline yet, the frame arena full) is filled by a later frame, never
// left blank. Application thread only.
struct Vulkan_Glyph_Queue {
  GFX_Glyph_Curves curves;
  GFX_Glyph_Shape_Map shapes;
  std::vector<GFX_Glyph_Instance> instances;
  int64_t texels;  // sum over the instances, at most the atlas's
  bool full_logged;
};

using Vulkan_Texture_Map = Lock_Free_Slot_Map<GFX_Texture, Vulkan_Texture>;

struct alignas(64) GFX_Context_Vulkan {
  GFX_Context base;
  GFX_Allocator allocator;
  bool validation_requested;
  std::atomic<int64_t> validation_errors;

  VkInstance instance;
  VkDebugUtilsMessengerEXT messenger;
  VkPhysicalDevice physical_device;
  VkPhysicalDeviceProperties properties;
  VkPhysicalDeviceMemoryProperties memory_properties;
  VkDevice device;
  uint32_t queue_family;
  VkQueue queue;
  std::mutex queue_mutex;  // the queue is used by the frame, uploads and synchronous copies
  bool has_swapchain_extension;
  bool cpu_device;
  bool vsync;  // FIFO presentation; without it MAILBOX, else IMMEDIATE, where offered
  PFN_vkSetDebugUtilsObjectNameEXT set_object_name;  // with validation only

  // Frame state belongs to the application thread (render); a slot's
  // readback list and timestamps are read by the completion thread only
  // after its submission, and the slot is reused only after `rendering`.
  Vulkan_Frame_Slot frames[VULKAN_FRAME_SLOTS];
  Vulkan_Frame_Slot* frame;
  Vulkan_Swapchain swapchains[VULKAN_MAX_SWAPCHAINS];
  int swapchain_count;

  VkSampler nearest_sampler;
  VkSampler linear_sampler;  // clamped to the edge
  Vulkan_Pipeline compute_paint_ui_pipeline;  // every feature compiled: the fallback
  // The paint kernel compiled for what a frame's shapes use; new keys past
  // the last slot use the fallback.
  Vulkan_Variants paint_ui_variants;
  Vulkan_Pipeline compute_clear_texture_pipeline;
  Vulkan_Pipeline compute_ui_effects_pipeline;
  Vulkan_UI_Effects_State ui_effects;
  Vulkan_Pipeline compute_nv12_convert_pipeline;
  Vulkan_Pipeline compute_p010_convert_pipeline;
  Vulkan_Pipeline compute_glyph_pipeline;
  Vulkan_Pipeline compute_canvas_glyph_pipeline;
  Vulkan_Pipeline compute_text_outline_pipeline;
  Vulkan_Pipeline compute_composite_pipeline;  // every entry and effect compiled: the fallback
  Vulkan_Variants composite_variants;
  // Bound where a composition has no source or intermediate; application
  // thread only, as is the plan, kept so its storage is reused.
  GFX_Texture composite_placeholder;
  Composite_Plan composite_plan;
  Vulkan_Glyph_Queue glyph_queue;
  // Text clip jobs of one frame share one curve buffer and shape map; kept
  // here only so their storage is reused.
  GFX_Glyph_Curves text_curves;
  GFX_Glyph_Shape_Map text_shapes;
  GFX_Glyph_Log glyph_log;

  std::atomic<uint64_t> current_submission_index;    // raised by render
  std::atomic<uint64_t> completed_submission_index;  // raised by the completion thread
  VkSemaphore frame_timeline;

  Vulkan_Placement_Heap texture_heap;
  Vulkan_Offset_Buffer persistent_pool;  // application thread only
  Vulkan_GPU_Data gpu_data;  // ranges of persistent_pool; application thread only
  // This frame's state of the two buffers (application thread).
  Vulkan_GPU_Data_State waveform_state, video_gradient_state;
  Vulkan_Texture_Uploads texture_uploads;
  Vulkan_Offset_Buffer readback_pool;  // application thread only
  // Prepared and reclaimed by render; is_ready set by the completion
  // thread; finished by the application or the export thread.
  Vulkan_Readback readbacks[VULKAN_READBACKS];

  Vulkan_Timings timings;
  std::mutex timings_mutex;
  double timestamp_period_ns;

  Vulkan_Texture_Map textures;  // lock-free: any thread creates, looks up and releases
  // Guards the next two; taken by releasing threads, render and the
  // completion thread; before texture_heap.mutex.
  std::mutex deferred_release_mutex;
  std::vector<Vulkan_Deferred_Release> deferred_release;
  uint64_t texture_retirement_submission_index;

  // The completion thread waits on the frame timeline and runs what the
  // finished submission allows: releases, readback flags, the slot's word.
  std::thread completion_thread;
  std::mutex completion_mutex;
  std::condition_variable completion_wake;
  uint64_t submitted_index;  // under completion_mutex
  bool completion_stop;

  VkSemaphore hold;  // host-signalled gate for tests
  uint64_t hold_value;

  // Debug builds replace the built-in shaders with this pack whenever its
  // modification time changes.
  const char* shader_pack_path;
  int64_t shader_pack_mtime_ns;  // last seen; 0 before any
};

struct Vulkan_Format_Info {
  VkFormat plane0;
  VkFormat plane1;  // chroma of two-plane formats
  int64_t plane1_bytes;
};

struct Vulkan_Arena_Allocation {
  VkBuffer buffer;
  uint64_t gpu;  // device address of the first byte
  uint8_t* cpu;
  int64_t offset;
  int64_t size;
};

// The backend record behind the interface, nullptr for another backend's.
inline GFX_Context_Vulkan* vulkan_of(GFX_Context* gfx) {
  if (!gfx || gfx->impl.tag != GFX_Platform_Backends::vulkan) return nullptr;
  return gfx->impl.vulkan_context;
}

inline int64_t vulkan_align(int64_t v, int64_t a) { return (v + a - 1) / a * a; }

// The Null backend's all-zero description, answered for unknown handles.
const GFX_Texture_Desc* gfx_zero_desc();

// ---- device (vulkan_device.cpp): command helpers and the shared queue

// One line of the backend's log through the context's services.
void vulkan_log(GFX_Context_Vulkan* vk, GFX_Log_Level level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Makes every earlier write visible to every later access; the backend keeps
// images in the general layout, so hazards need no finer tracking.
void vulkan_full_barrier(VkCommandBuffer cmd);
void vulkan_image_barrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect,
                          VkImageLayout from, VkImageLayout to);
VkResult vulkan_queue_submit(GFX_Context_Vulkan* vk, const VkSubmitInfo2* submit);
void vulkan_queue_idle(GFX_Context_Vulkan* vk);
uint64_t vulkan_semaphore_value(GFX_Context_Vulkan* vk, VkSemaphore semaphore);
void vulkan_semaphore_wait(GFX_Context_Vulkan* vk, VkSemaphore semaphore, uint64_t value);

// ---- textures (vulkan_textures.cpp): formats, the texture table, uploads

Vulkan_Format_Info vulkan_format(GFX_Pixel_Format format);
bool vulkan_is_depth(VkFormat f);
VkImageAspectFlags vulkan_aspect(VkFormat f);
// Sizes of the chroma plane of a two-plane texture.
void vulkan_plane_sizes(const Vulkan_Texture* rec, uint32_t* w2, uint32_t* h2);

// The live texture record of a handle, nullptr for a stale or zero handle.
Vulkan_Texture* vulkan_texture_get(GFX_Context_Vulkan* vk, GFX_Texture handle);
// Frees the slot at once; its GPU objects wait for the submission stamped on
// them. A stale or repeated handle changes nothing.
void vulkan_texture_destroy(GFX_Context_Vulkan* vk, GFX_Texture handle);
// Takes a texture made while a frame records out of the pending-layout
// list and moves it to the general layout in that frame's commands.
void vulkan_texture_layout_in_frame(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_Texture* rec);
// Destroys the GPU objects of a release whose submission has completed.
void vulkan_destroy_release(GFX_Context_Vulkan* vk, Vulkan_Deferred_Release* r);

// Starts a command buffer of the upload queue: staging copies, first layout
// transitions and synchronous copies. Called with texture_uploads.mutex held.
VkCommandBuffer vulkan_upload_begin(GFX_Context_Vulkan* vk);
// Submits the upload command buffer; returns its timeline value (0 on failure).
uint64_t vulkan_upload_end(GFX_Context_Vulkan* vk, VkCommandBuffer cmd);
// Gives back the staging of uploads that have completed.
void vulkan_upload_collect(GFX_Context_Vulkan* vk);
// Moves images created since the last submission out of their undefined
// layout, so the frame that follows may use them.
void vulkan_flush_pending_layouts(GFX_Context_Vulkan* vk);

// ---- swapchain (vulkan_swapchain.cpp)

Vulkan_Swapchain* vulkan_swapchain_find(GFX_Context_Vulkan* vk, uint64_t window_handle);
// Builds (or rebuilds, after a resize or an out-of-date report) the window's
// swapchain at its current drawable size.
bool vulkan_swapchain_build(GFX_Context_Vulkan* vk, Vulkan_Swapchain* sc);

// ---- readback (vulkan_readback.cpp)

// Gives a readback record's staging memory back: to the pool once the GPU
// is done with it, a standalone buffer at once (the record is not in use,
// so its copy has completed or never ran).
void vulkan_readback_empty(GFX_Context_Vulkan* vk, Vulkan_Readback* rb);
// Records the copy of the request's target (or its planar conversion) into
// a free readback record and hands the record to the request.
// True when the request's copy source can be read back as its planar
// target would be: an NV12 texture of the target's size, even on both sides.
bool vulkan_readback_can_copy_planes(GFX_Context_Vulkan* vk, const GFX_Composite_Request* request);
// `copy_planes`: the copy source's planes are read, not the target.
void vulkan_prepare_readback(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, GFX_Composite_Request* request,
                             bool copy_planes = false);

// ---- pipelines (vulkan_pipelines.cpp)

void vulkan_pipeline_destroy(GFX_Context_Vulkan* vk, Vulkan_Pipeline* p);
// The kernel of `base` specialised for `key` (`variants->key_words` words),
// or `base` itself when it cannot be made or every slot is taken; a failure
// is remembered, not retried. Variants are freed with the shaders.
VkPipeline vulkan_pipeline_variant(GFX_Context_Vulkan* vk, Vulkan_Variants* variants, const Vulkan_Pipeline* base,
                                   const uint32_t* key);
// The kernel for `key` if it is compiled; otherwise it counts a use, queues
// the compile off the frame once the key has earned it, and gives
// VK_NULL_HANDLE.
VkPipeline vulkan_pipeline_variant_later(GFX_Context_Vulkan* vk, Vulkan_Variants* variants, const uint32_t* key);
void vulkan_variants_destroy(GFX_Context_Vulkan* vk, Vulkan_Variants* variants);
// Waits until no variant is queued or compiling.
void vulkan_variants_settle(Vulkan_Variants* variants);
// Frame step of debug builds: a changed shader pack replaces the pipelines.
void vulkan_check_reload_shaders(GFX_Context_Vulkan* vk);

// ---- frame (vulkan_frame.cpp)

// Bump allocation in the current frame's arena; false when it is full.
bool vulkan_arena_alloc(Vulkan_Arena* arena, int64_t size, int64_t alignment, Vulkan_Arena_Allocation* out);
void vulkan_completion_thread(GFX_Context_Vulkan* vk);

// Descriptor helpers of the compute passes.
VkDescriptorSet vulkan_descriptor_set(GFX_Context_Vulkan* vk, Vulkan_Pipeline* p);
void vulkan_write_image(GFX_Context_Vulkan* vk, VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                        VkImageView view);
bool vulkan_image_usage_has(GFX_Context_Vulkan* vk, const Vulkan_Texture* rec, VkFormatFeatureFlags f);
// Fills a storage-capable texture with one colour; false when it cannot.
bool vulkan_clear_texture(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_Texture* rec, const float color[4]);

// ---- compositor (vulkan_composite.cpp)

// Draws the request's layers into its target; a request that cannot be
// drawn is logged and leaves the target as it was.
void vulkan_composite(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, const GFX_Composite_Request* request);

// ---- glyphs (vulkan_glyphs.cpp)

// Frame step: rasterises the queued interface glyphs into the UI glyph
// atlas ("Glyph Atlas Update"); what cannot be encoded stays queued.
void vulkan_encode_glyph_atlas_update(GFX_Context_Vulkan* vk, VkCommandBuffer cmd);
// Frame step: the text clip jobs' glyphs into their textures, outlined
// where asked.
void vulkan_render_text_raster_jobs(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, const GFX_Render_Parameters* params);

// ---- UI painter (vulkan_ui.cpp)

// Frame step before the glyph atlas update: converts the window's commands,
// takes its glyph cells and decides whether the window is painted at all.
void vulkan_ui_prepare(GFX_Context_Vulkan* vk, Vulkan_Swapchain* sc, const GFX_Window_Frame* window,
                       const GFX_Render_Parameters* params);
// Frame step: repaints the dirty tiles of a prepared window into its cache
// image and blits the cache to the window's next image. False when the
// window is left as it is (nothing acquired).
bool vulkan_ui_paint(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_Swapchain* sc,
                     const GFX_Render_Parameters* params, int slot_index);

// ---- UI effects (vulkan_ui_effects.cpp)

// Frame step before the windows are prepared: evicts the atlas cells the
// last frame did not use.
void vulkan_ui_effects_begin_frame(GFX_Context_Vulkan* vk);
// Turns the painter's effect shapes into atlas samples and lists the blocks
// to render; false when the window is not painted this frame.
bool vulkan_ui_effects_prepare(GFX_Context_Vulkan* vk, Vulkan_UI_Painter* painter, int32_t width, int32_t height);
// Clears a new atlas and renders the window's new blocks; false when they
// could not be rendered.
bool vulkan_ui_effects_encode(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_UI_Painter* painter);
Vulkan_Texture* vulkan_ui_effect_atlas(GFX_Context_Vulkan* vk);
// Takes the window's next image (an offscreen window has one, always
// there); false when none could be taken.
bool vulkan_window_acquire(GFX_Context_Vulkan* vk, Vulkan_Swapchain* sc, int slot_index);
// Copies the cache image into the taken image and marks the window painted.
void vulkan_window_blit(GFX_Context_Vulkan* vk, VkCommandBuffer cmd, Vulkan_Swapchain* sc);

// ---- the interface slots, one file each by concern

void vulkan_create_swapchain(GFX_Context* gfx, const GFX_Window* window);
void vulkan_destroy_swapchain(GFX_Context* gfx, uint64_t window_handle);
void vulkan_present(GFX_Context* gfx, bool vsync);
GFX_Texture vulkan_create_texture(GFX_Context* gfx, GFX_Texture_Desc desc, const uint8_t* data, int64_t data_size,
                                  const char* debug_name);
void vulkan_release_texture(GFX_Context* gfx, GFX_Texture handle);
uint64_t vulkan_texture_retirement_submission(GFX_Context* gfx);
const GFX_Texture_Desc* vulkan_get_texture_desc(GFX_Context* gfx, GFX_Texture handle, bool* ok);
void vulkan_update_texture(GFX_Context* gfx, GFX_Texture texture, const uint8_t* src, int64_t src_size,
                           int64_t src_pitch);
void vulkan_update_texture_region(GFX_Context* gfx, GFX_Texture texture, const uint8_t* src, int64_t src_size,
                                  int64_t src_pitch, const int64_t left_top[2], const int64_t right_bottom[2]);
void vulkan_update_texture_nv12(GFX_Context* gfx, GFX_Texture handle, const uint8_t* y_src, int64_t y_size,
                                int64_t y_pitch, const uint8_t* uv_src, int64_t uv_size, int64_t uv_pitch);
void vulkan_transfer_shared_texture(GFX_Context* gfx, void* src_device, GFX_Texture dst_handle, void* src_handle,
                                    const uint32_t dst_size[2], int64_t subresource);
bool vulkan_readback_is_ready(GFX_Context* gfx, GFX_Texture_Readback_Request* request);
bool vulkan_finish_readback(GFX_Context* gfx, GFX_Texture_Readback_Request* request, uint8_t* destination,
                            int64_t destination_size);
bool vulkan_read_pixel(GFX_Context* gfx, uint64_t window_handle, const int32_t pixel[2], uint8_t color[4]);
uint8_t* vulkan_capture_window(GFX_Context* gfx, uint64_t window_handle, GFX_Allocator allocator, int32_t size[2],
                               bool* ok);
void vulkan_render(GFX_Context* gfx, const GFX_Render_Parameters* params);
GFX_Timings vulkan_get_timings(GFX_Context* gfx, GFX_Allocator allocator);
bool vulkan_queue_glyph_cell(GFX_Context* gfx, const stbtt_fontinfo* font, uint32_t font_index, int32_t glyph,
                             const GFX_Glyph_Cell* cell);

