#pragma once
// The Vulkan backend's own records, shared by the files of the backend
// (device, textures and frame here; compositor and painter beside them).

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
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/vulkan_offset_buffer.h"
#include "src/dynamic/graphics/vulkan_placement_heap.h"

constexpr int VULKAN_FRAME_SLOTS = 3;
constexpr int VULKAN_MAX_SWAPCHAINS = 8;
constexpr int VULKAN_MAX_SWAPCHAIN_IMAGES = 8;
constexpr int VULKAN_READBACKS = 16;
constexpr int VULKAN_UPLOAD_COMMANDS = 8;
constexpr int64_t VULKAN_TEXTURE_SLOTS = 16384;
constexpr uint32_t VULKAN_TIMESTAMP_QUERIES = 128;
constexpr uint32_t VULKAN_COMPOSITE_SAMPLE_BASE = 64;
constexpr uint32_t VULKAN_TOTAL_SAMPLE_BASE = 124;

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
  std::atomic<uint32_t> rendering;
  uint64_t submission_index;
  double dt;
  Vulkan_Readback* readbacks[VULKAN_READBACKS];
  int readback_count;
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
};

struct Vulkan_Pipeline {
  VkDescriptorSetLayout set_layout;
  VkPipelineLayout layout;
  VkPipeline pipeline;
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

struct Vulkan_Timings {
  double total, total_smooth;
  double composite, composite_smooth;
  bool composite_valid;
  uint64_t submission_index;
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
  GFX_Texture cleared_viewport_target;
  Vulkan_Swapchain swapchains[VULKAN_MAX_SWAPCHAINS];
  int swapchain_count;

  VkSampler nearest_sampler;
  Vulkan_Pipeline compute_clear_texture_pipeline;
  Vulkan_Pipeline compute_nv12_convert_pipeline;
  Vulkan_Pipeline compute_p010_convert_pipeline;

  std::atomic<uint64_t> current_submission_index;    // raised by render
  std::atomic<uint64_t> completed_submission_index;  // raised by the completion thread
  VkSemaphore frame_timeline;

  Vulkan_Placement_Heap texture_heap;
  Vulkan_Offset_Buffer persistent_pool;  // application thread only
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

struct Vulkan_Arena_Allocation {
  VkBuffer buffer;
  uint64_t gpu;  // device address of the first byte
  uint8_t* cpu;
  int64_t offset;
  int64_t size;
};

// Bump allocation in the current frame's arena; false when it is full.
bool vulkan_arena_alloc(Vulkan_Arena* arena, int64_t size, int64_t alignment, Vulkan_Arena_Allocation* out);

// The live texture record of a handle, nullptr for a stale or zero handle.
Vulkan_Texture* vulkan_texture_get(GFX_Context_Vulkan* vk, GFX_Texture handle);

// Makes every earlier write visible to every later access; the backend keeps
// images in the general layout, so hazards need no finer tracking.
void vulkan_full_barrier(VkCommandBuffer cmd);

