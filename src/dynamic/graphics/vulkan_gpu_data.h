#pragma once
// The waveform and colour-strip buffers of the Vulkan backend: two ranges of
// the persistent pool, written in place by the processor (the pool is host
// coherent) and read by the UI effect kernel. Application thread only. The
// procedures need the pool and its mapping, not a device, so the tests run
// them on a pool with processor memory.

#include <atomic>
#include <cstdint>

#include "src/dynamic/graphics/gpu_data.h"
#include "src/dynamic/graphics/vulkan_offset_buffer.h"

// A range of the persistent pool holding `count` elements.
struct Vulkan_Buffer_Slice {
  Vulkan_Offset_Lifetime lifetime;
  VkBuffer buffer;
  uint64_t gpu;  // device address of the first element
  uint8_t* cpu;  // the mapped elements
  int64_t count;
};

// What a buffer procedure tells the frame: `pending` (the layout changed;
// the changed flag is raised and windows wait one frame for the new one),
// `failed` (the buffer could not be made: its shapes draw transparent, and
// windows still paint, so a file too large for the pool cannot freeze the
// interface).
enum class Vulkan_GPU_Data_State : uint8_t { ready, pending, failed };

struct Vulkan_GPU_Data {
  // Start alignment of the ranges: the device's storage buffer offset
  // alignment, since the kernel binds each range on its own (0: 4 bytes).
  uint32_t alignment;
  Vulkan_Buffer_Slice waveform;        // GFX_Waveform_Frame elements
  Vulkan_Buffer_Slice video_gradient;  // u32 colours
  uint64_t video_gradient_layout_hash;
  // The layout whose colours could not be placed: not asked for again until
  // the layout changes.
  uint64_t video_gradient_failed_hash;
  bool video_gradient_failed;
  // A failure is logged once until the buffer is made again.
  bool waveform_failure_logged;
  bool video_gradient_failure_logged;
};

// Brings the waveform buffer in step with `streams` (called when the frame
// marks the waveforms dirty): lays the offsets out, allocates when the size
// changes or the GPU may still read the old range, and uploads only the
// points not yet uploaded while the layout stays.
Vulkan_GPU_Data_State vulkan_sync_waveform_buffer(Vulkan_Offset_Buffer* pool, Vulkan_GPU_Data* data,
                                                  const GFX_Waveform_Stream* streams, int64_t count,
                                                  std::atomic<bool>* changed);

// Takes the colours handed in this frame (`colour_count` 0: none) when they
// match the layout of `streams`, in place when the GPU is done with the
// range, else into a new one.
Vulkan_GPU_Data_State vulkan_update_video_gradient_buffer(Vulkan_Offset_Buffer* pool, Vulkan_GPU_Data* data,
                                                          const GFX_Video_Gradient_Stream* streams,
                                                          int64_t count, const uint32_t* colours,
                                                          int64_t colour_count, std::atomic<bool>* changed);

// Both buffers go back to the pool (retired while the GPU may read them);
// the alignment stays.
void vulkan_gpu_data_release(Vulkan_Offset_Buffer* pool, Vulkan_GPU_Data* data);

// A painted window's effect pass read the valid buffers in `submission_index`.
void vulkan_gpu_data_mark_used(Vulkan_Offset_Buffer* pool, Vulkan_GPU_Data* data, uint64_t submission_index);
