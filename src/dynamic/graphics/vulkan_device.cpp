// The Vulkan device: instance, device and queue, the pools made at start-up,
// the backend's slot table, teardown and the hooks tests use.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "src/dynamic/graphics/vulkan.h"
#include "src/dynamic/graphics/vulkan_internal.h"
#include "src/dynamic/graphics/vulkan_shaders.h"

// Brings a Vulkan 1.3 context from a bare record to a working device and back down again. The
// factory fills the record and its slot table without touching Vulkan; the init slot then makes
// instance, device and queue, frame slots, memory pools, texture table, samplers, completion
// thread and first textures, in that order because later steps build on earlier ones. Submission
// goes through one mutex-guarded queue, and progress is tracked by timeline semaphores and a pair
// of submission counters rather than fences. Teardown opens the test gate, drains the work, joins
// the thread and then frees objects before the pools, device and instance they came from.
void vulkan_log(GFX_Context_Vulkan* vk, GFX_Log_Level level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  gfx_logv(&vk->base.services, level, "vulkan", format, args);
  va_end(args);
}

// A global barrier: writes recorded before it are visible to commands recorded after it, whatever
// buffer or image they touch. The source names writes alone, as earlier reads need just the
// execution dependency.
void vulkan_full_barrier(VkCommandBuffer cmd) {
  VkMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  // ALL_COMMANDS does not include the host stage, so HOST is added by hand; the host-read access
  // below needs it for the CPU to see GPU writes to mapped memory once the submission has been
  // waited for.
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_2_HOST_BIT;
  barrier.dstAccessMask =
      VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT | VK_ACCESS_2_HOST_READ_BIT;
  VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.memoryBarrierCount = 1;
  dep.pMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cmd, &dep);
}

// Moves the first mip level and array layer of an image between layouts, with the same wide stages
// as the full barrier. Passing VK_IMAGE_LAYOUT_UNDEFINED as `from` lets the driver drop the old
// contents.
void vulkan_image_barrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect,
                          VkImageLayout from, VkImageLayout to) {
  VkImageMemoryBarrier2 barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
  barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
  barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
  barrier.oldLayout = from;
  barrier.newLayout = to;
  // IGNORED on both sides means no queue family ownership transfer; the device is created with a
  // single queue.
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image;
  barrier.subresourceRange = {aspect, 0, 1, 0, 1};
  VkDependencyInfo dep = {VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
  dep.imageMemoryBarrierCount = 1;
  dep.pImageMemoryBarriers = &barrier;
  vkCmdPipelineBarrier2(cmd, &dep);
}

// Vulkan wants host access to a queue serialised, so submissions take `queue_mutex`. No fence is
// passed: callers learn of completion through the timeline semaphores in their submit info.
VkResult vulkan_queue_submit(GFX_Context_Vulkan* vk, const VkSubmitInfo2* submit) {
  std::lock_guard<std::mutex> lock(vk->queue_mutex);
  return vkQueueSubmit2(vk->queue, 1, submit, VK_NULL_HANDLE);
}

// A failed query reads as 0, which is also a new timeline's starting value, so callers see
// "nothing completed yet" rather than an error.
uint64_t vulkan_semaphore_value(GFX_Context_Vulkan* vk, VkSemaphore semaphore) {
  uint64_t value = 0;
  if (vkGetSemaphoreCounterValue(vk->device, semaphore, &value) != VK_SUCCESS) return 0;
  return value;
}

// Blocks until the timeline reaches `value`, in slices of one second. A timeout just starts
// another slice, so a value nobody signals blocks forever; another error is logged and ends the
// wait, so returning does not prove the value was reached.
void vulkan_semaphore_wait(GFX_Context_Vulkan* vk, VkSemaphore semaphore, uint64_t value) {
  VkSemaphoreWaitInfo wait = {VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wait.semaphoreCount = 1;
  wait.pSemaphores = &semaphore;
  wait.pValues = &value;
  for (;;) {
    VkResult r = vkWaitSemaphores(vk->device, &wait, 1000000000ull);
    if (r == VK_SUCCESS) return;
    if (r != VK_TIMEOUT) {
      vulkan_log(vk, GFX_Log_Level::error, "waiting for the GPU failed (%d)", (int)r);
      return;
    }
  }
}

// Holds the queue lock while it waits, so submissions from other threads stall until the queue has
// drained.
void vulkan_queue_idle(GFX_Context_Vulkan* vk) {
  std::lock_guard<std::mutex> lock(vk->queue_mutex);
  vkQueueWaitIdle(vk->queue);
}

static VkBool32 VKAPI_CALL _debug_callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                           VkDebugUtilsMessageTypeFlagsEXT,
                                           const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  GFX_Context_Vulkan* vk = (GFX_Context_Vulkan*)user;
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    // The counter is atomic because the layer may call back on whichever thread made the offending
    // Vulkan call.
    vk->validation_errors.fetch_add(1);
    vulkan_log(vk, GFX_Log_Level::error, "validation: %s", data->pMessage);
  } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    vulkan_log(vk, GFX_Log_Level::warning, "validation: %s", data->pMessage);
  }
  // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would make it fail.
  return VK_FALSE;
}

static bool _has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
  for (const VkExtensionProperties& e : list)
    if (strcmp(e.extensionName, name) == 0) return true;
  return false;
}

// Makes the instance, with the validation layer and its messenger when asked. On failure it logs
// the reason and leaves `vk->instance` null, so teardown has nothing to destroy.
static bool _create_instance(GFX_Context_Vulkan* vk, bool validation) {
  uint32_t count = 0;
  // The usual Vulkan pair of calls: the first, with a null array, gives the count and the second
  // fills the list. The other enumerations here work the same way.
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> available(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
  std::vector<const char*> extensions;
  // Surface extensions are enabled as found and none is required, so a machine without a display
  // server still gets an instance for offscreen work.
  for (const char* name : {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_xcb_surface",
                           "VK_KHR_wayland_surface"})
    if (_has_extension(available, name)) extensions.push_back(name);
  const char* layer = "VK_LAYER_KHRONOS_validation";
  if (validation) {
    uint32_t layer_count = 0;
    vkEnumerateInstanceLayerProperties(&layer_count, nullptr);
    std::vector<VkLayerProperties> layers(layer_count);
    vkEnumerateInstanceLayerProperties(&layer_count, layers.data());
    bool found = false;
    for (const VkLayerProperties& l : layers) found |= strcmp(l.layerName, layer) == 0;
    // Validation that was asked for but cannot run makes init fail instead of going on silently
    // without it. The debug-utils extension is needed as well, since the messenger is built on it.
    if (!found || !_has_extension(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
      vulkan_log(vk, GFX_Log_Level::error, "GPU validation was asked for but %s is not installed", layer);
      return false;
    }
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Tarno";
  app.apiVersion = VK_API_VERSION_1_3;
  VkDebugUtilsMessengerCreateInfoEXT messenger = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  messenger.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
  // Performance hints are left out: images stay in the general layout on purpose.
  messenger.messageType =
      VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
  messenger.pfnUserCallback = _debug_callback;
  messenger.pUserData = vk;
  VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  // Chaining the messenger here covers messages raised inside vkCreateInstance and
  // vkDestroyInstance, when the separate messenger made below does not exist.
  info.pNext = validation ? &messenger : nullptr;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = (uint32_t)extensions.size();
  info.ppEnabledExtensionNames = extensions.data();
  // With a count of 0 the layer name pointer is ignored, so it can be set either way.
  info.enabledLayerCount = validation ? 1 : 0;
  info.ppEnabledLayerNames = &layer;
  VkResult r = vkCreateInstance(&info, nullptr, &vk->instance);
  if (r != VK_SUCCESS) {
    vk->instance = VK_NULL_HANDLE;
    vulkan_log(vk, GFX_Log_Level::error, "no usable Vulkan driver (vkCreateInstance returned %d)", (int)r);
    return false;
  }
  if (validation) {
    // Extension functions have to be fetched from the instance. Without validation the debug-utils
    // extension is not enabled and this lookup is skipped.
    vk->set_object_name =
        (PFN_vkSetDebugUtilsObjectNameEXT)vkGetInstanceProcAddr(vk->instance, "vkSetDebugUtilsObjectNameEXT");
    auto create = (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(vk->instance,
                                                                            "vkCreateDebugUtilsMessengerEXT");
    if (create) create(vk->instance, &messenger, nullptr, &vk->messenger);
  }
  return true;
}

// Order of preference between device types, higher first; a software device ranks above a type not
// listed.
static int _device_rank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
  }
}

// Picks the highest-ranked device that speaks Vulkan 1.3 and has a queue family for graphics and
// compute together, and stores its handle, properties and family index. Properties are kept from
// the same pass so they match the handle.
static bool _pick_device(GFX_Context_Vulkan* vk) {
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(vk->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(vk->instance, &count, devices.data());
  // Starting below the lowest rank lets an unlisted type (rank 0) win when nothing better exists,
  // and a value still negative after the loop means no device qualified.
  int best_rank = -1;
  for (VkPhysicalDevice d : devices) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(d, &p);
    // Older devices are skipped because the backend calls core 1.3 functions such as
    // vkQueueSubmit2 and vkCmdPipelineBarrier2 directly.
    if (p.apiVersion < VK_API_VERSION_1_3) continue;
    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(d, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(d, &family_count, families.data());
    for (uint32_t f = 0; f < family_count; f++) {
      VkQueueFlags need = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
      // Both bits must sit in the same family, since a single queue takes the drawing, compute and
      // upload work.
      if ((families[f].queueFlags & need) != need) continue;
      int rank = _device_rank(p.deviceType);
      // Strictly greater, so the first device listed wins a tie: with integrated (3), discrete
      // (4), discrete (4), the choice moves from the first to the second and stays there.
      if (rank > best_rank) {
        best_rank = rank;
        vk->physical_device = d;
        vk->properties = p;
        vk->queue_family = f;
      }
      // The first suitable family of a device is enough; the others would have the same rank.
      break;
    }
  }
  if (best_rank < 0) {
    vulkan_log(vk, GFX_Log_Level::error, "no Vulkan 1.3 device with a graphics and compute queue found");
    return false;
  }
  vkGetPhysicalDeviceMemoryProperties(vk->physical_device, &vk->memory_properties);
  vk->cpu_device = vk->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  return true;
}

// Checks the features the backend cannot do without, then creates the device with one queue.
// `vk->device` is left null on failure, which later tests for a live device rely on.
static bool _create_device(GFX_Context_Vulkan* vk) {
  VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  // The structs are chained features, then f12, then f13, so one query fills all three.
  VkPhysicalDeviceVulkan12Features f12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &f13};
  VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f12};
  vkGetPhysicalDeviceFeatures2(vk->physical_device, &features);
  if (!f12.timelineSemaphore || !f12.bufferDeviceAddress || !f13.synchronization2) {
    vulkan_log(vk, GFX_Log_Level::error, "%s lacks timeline semaphores, buffer device addresses or synchronization2",
               vk->properties.deviceName);
    return false;
  }
  // A second set of structs is used for enabling: passing the queried ones would switch on
  // whatever the device supports. Required features are set outright.
  VkPhysicalDeviceVulkan13Features e13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  e13.synchronization2 = VK_TRUE;
  VkPhysicalDeviceVulkan12Features e12 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &e13};
  e12.timelineSemaphore = VK_TRUE;
  e12.bufferDeviceAddress = VK_TRUE;
  // Optional features are copied from the query, because asking for one the device lacks makes
  // vkCreateDevice fail.
  e12.hostQueryReset = f12.hostQueryReset;
  VkPhysicalDeviceFeatures2 enable = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &e12};
  enable.features.shaderStorageImageWriteWithoutFormat = features.features.shaderStorageImageWriteWithoutFormat;
  enable.features.shaderInt64 = features.features.shaderInt64;
  if (!features.features.shaderStorageImageWriteWithoutFormat)
    vulkan_log(vk, GFX_Log_Level::warning, "%s cannot write storage images without a format; compute passes may fail",
               vk->properties.deviceName);
  uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(vk->physical_device, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> available(count);
  vkEnumerateDeviceExtensionProperties(vk->physical_device, nullptr, &count, available.data());
  std::vector<const char*> extensions;
  // Swapchain support is optional and remembered in a flag, so a device that cannot present is
  // still accepted.
  vk->has_swapchain_extension = _has_extension(available, VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  if (vk->has_swapchain_extension) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = vk->queue_family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  // The features travel in the pNext chain, so pEnabledFeatures must stay null; Vulkan forbids
  // giving both.
  VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &enable};
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = (uint32_t)extensions.size();
  info.ppEnabledExtensionNames = extensions.data();
  if (vkCreateDevice(vk->physical_device, &info, nullptr, &vk->device) != VK_SUCCESS) {
    vk->device = VK_NULL_HANDLE;
    vulkan_log(vk, GFX_Log_Level::error, "Failed to create Vulkan device");
    return false;
  }
  vkGetDeviceQueue(vk->device, vk->queue_family, 0, &vk->queue);
  return true;
}

// Makes a timeline semaphore starting at 0, the zero-initialised initialValue. The type struct in
// the chain is what makes it a timeline; without it the result would be binary.
static VkSemaphore _timeline(GFX_Context_Vulkan* vk) {
  VkSemaphoreTypeCreateInfo type = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
  VkSemaphore s = VK_NULL_HANDLE;
  vkCreateSemaphore(vk->device, &info, nullptr, &s);
  return s;
}

// Fills one frame slot: a host buffer as arena, a command pool with one primary buffer, a
// descriptor pool and, where supported, a timestamp query pool. On false, what was already made
// stays in the slot for gfx_vulkan_destroy to free.
static bool _create_frame_slot(GFX_Context_Vulkan* vk, Vulkan_Frame_Slot* slot, uint64_t arena_size,
                               uint32_t timestamp_bits) {
  if (!vulkan_host_buffer_create(vk->device, &vk->memory_properties, arena_size,
                                 VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
                                     VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                 &slot->arena.buffer))
    return false;
  slot->arena.capacity = (int64_t)arena_size;
  VkCommandPoolCreateInfo cp = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // There is no per-buffer reset flag, so the slot's command buffer can be recorded again only
  // after resetting the whole pool.
  cp.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  cp.queueFamilyIndex = vk->queue_family;
  if (vkCreateCommandPool(vk->device, &cp, nullptr, &slot->command_pool) != VK_SUCCESS) return false;
  VkCommandBufferAllocateInfo ca = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ca.commandPool = slot->command_pool;
  ca.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ca.commandBufferCount = 1;
  if (vkAllocateCommandBuffers(vk->device, &ca, &slot->command_buffer) != VK_SUCCESS) return false;
  // 40 sampled images per painted window; 105 per set of a composition,
  // one set per chunk of it.
  VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1024},
                                  {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 256},
                                  {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 8192},
                                  {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 256},
                                  {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 256},
                                  {VK_DESCRIPTOR_TYPE_SAMPLER, 256}};
  VkDescriptorPoolCreateInfo dp = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // A composition at its limit of 64 chunks takes 64 x 105 = 6720 sampled images, which leaves
  // 1472 of the 8192, enough for 36 painted windows at 40. Raising the chunk limit or the bindings
  // per set means revisiting these numbers.
  dp.maxSets = 192;
  // Must equal the number of entries in `sizes`.
  dp.poolSizeCount = 6;
  dp.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(vk->device, &dp, nullptr, &slot->descriptor_pool) != VK_SUCCESS) return false;
  // Zero valid bits means the queue family cannot write timestamps. Timing is optional, so a
  // failed query pool is stored as null and the slot still counts as made.
  if (timestamp_bits) {
    VkQueryPoolCreateInfo qp = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    qp.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qp.queryCount = VULKAN_TIMESTAMP_QUERIES;
    if (vkCreateQueryPool(vk->device, &qp, nullptr, &slot->timestamp_pool) != VK_SUCCESS)
      slot->timestamp_pool = VK_NULL_HANDLE;
  }
  return true;
}

// Finds the memory type for the texture heap by creating a small image, reading which types it
// accepts and destroying it; no memory is bound to it. UINT32_MAX means that the probe failed or
// no type fits.
static uint32_t _heap_memory_type(GFX_Context_Vulkan* vk) {
  // The memory types an ordinary sampled and storage image accepts.
  VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {64, 64, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  VkImage probe;
  if (vkCreateImage(vk->device, &info, nullptr, &probe) != VK_SUCCESS) return UINT32_MAX;
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(vk->device, probe, &req);
  vkDestroyImage(vk->device, probe, nullptr);
  uint32_t type = vulkan_find_memory_type(&vk->memory_properties, req.memoryTypeBits,
                                          VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  // Falls back to an accepted type with no property asked for when none of them is device-local.
  return type != UINT32_MAX ? type : vulkan_find_memory_type(&vk->memory_properties, req.memoryTypeBits, 0);
}

// The `init` slot. A context that already has a device returns true at once. A failing step logs
// and returns false without undoing the earlier ones; their objects stay in the record until
// gfx_vulkan_destroy.
static bool vulkan_init(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk || vk->device) return vk != nullptr;
  const char* env = getenv("TARNO_GPU_VALIDATION");
  // The variable must be exactly "1"; other values leave the choice to the request flag.
  bool validation = vk->validation_requested || (env && strcmp(env, "1") == 0);
  // The order is fixed: picking needs the instance, and the device needs the picked handle and
  // queue family. The first failure stops the chain.
  if (!_create_instance(vk, validation) || !_pick_device(vk) || !_create_device(vk)) return false;
  vulkan_log(vk, GFX_Log_Level::info, "Using Vulkan device: %s", vk->properties.deviceName);
  // A CPU device keeps its "GPU" memory in host RAM: a quarter of the pools
  // lets several processes (parallel tests) run side by side.
  uint64_t scale = vk->cpu_device ? 4 : 1;
  uint64_t mib = 1024 * 1024;
  // Three separate timelines: one for frames, one for texture uploads, and the gate that
  // gfx_vulkan_hold_queue makes the queue wait on.
  vk->frame_timeline = _timeline(vk);
  vk->texture_uploads.timeline = _timeline(vk);
  vk->hold = _timeline(vk);
  uint32_t family_count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(vk->physical_device, &family_count, nullptr);
  std::vector<VkQueueFamilyProperties> families(family_count);
  vkGetPhysicalDeviceQueueFamilyProperties(vk->physical_device, &family_count, families.data());
  uint32_t timestamp_bits = families[vk->queue_family].timestampValidBits;
  vk->timestamp_period_ns = vk->properties.limits.timestampPeriod;
  for (int i = 0; i < VULKAN_FRAME_SLOTS; i++) {
    // 64 MiB per slot on a GPU, 16 MiB on a CPU device. The pools below shrink by the same factor:
    // 256 to 64, 64 to 16, 128 to 32 and the texture heap 512 to 128.
    if (!_create_frame_slot(vk, &vk->frames[i], 64 * mib / scale, timestamp_bits)) {
      vulkan_log(vk, GFX_Log_Level::error, "Failed to create Vulkan frame arena");
      return false;
    }
  }
  if (vulkan_offset_buffer_init(&vk->persistent_pool, vk->device, &vk->memory_properties,
                                (uint32_t)(256 * mib / scale), 4096, &vk->base.services) != Offset_Allocator_Error::none) {
    vulkan_log(vk, GFX_Log_Level::error, "Failed to create Vulkan offset buffer");
    return false;
  }
  // Takes the device's storage buffer offset alignment, capped at 4096.
  vk->gpu_data.alignment = (uint32_t)std::min<VkDeviceSize>(vk->properties.limits.minStorageBufferOffsetAlignment, 4096);
  if (vulkan_offset_buffer_init(&vk->texture_uploads.pool, vk->device, &vk->memory_properties,
                                (uint32_t)(64 * mib / scale), 4096, &vk->base.services) != Offset_Allocator_Error::none) {
    vulkan_log(vk, GFX_Log_Level::error, "Failed to create Vulkan texture upload staging pool");
    return false;
  }
  if (vulkan_offset_buffer_init(&vk->readback_pool, vk->device, &vk->memory_properties,
                                (uint32_t)(128 * mib / scale), 4096, &vk->base.services) != Offset_Allocator_Error::none) {
    vulkan_log(vk, GFX_Log_Level::error, "Failed to create Vulkan texture readback pool");
    return false;
  }
  uint32_t heap_type = _heap_memory_type(vk);
  if (heap_type == UINT32_MAX ||
      vulkan_placement_heap_init(&vk->texture_heap, vk->device, &vk->memory_properties, heap_type,
                                 512 * mib / scale, &vk->base.services) != Offset_Allocator_Error::none) {
    vulkan_log(vk, GFX_Log_Level::error, "Failed to create Vulkan texture heap");
    return false;
  }
  vk->texture_retirement_submission_index = 1;
  // Reserved up front so that the list does not reallocate until more than 16384 releases are
  // waiting.
  vk->deferred_release.reserve(16384);
  // The table has to exist before the glyph atlas and the placeholder are created further down.
  if (lf_init(&vk->textures, VULKAN_TEXTURE_SLOTS) != Lf_Error::none) {
    vulkan_log(vk, GFX_Log_Level::error, "Failed to create Vulkan texture table");
    return false;
  }
  VkCommandPoolCreateInfo cp = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Unlike the frame pools, this one allows resetting buffers one by one, because uploads finish
  // at different times and their command buffers are reused singly.
  cp.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT | VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  cp.queueFamilyIndex = vk->queue_family;
  VkCommandBufferAllocateInfo ca = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ca.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ca.commandBufferCount = VULKAN_UPLOAD_COMMANDS;
  // The comma expression stores the new pool in `ca` after its creation succeeded and before the
  // allocation reads it; a failed creation short-circuits past both.
  if (vkCreateCommandPool(vk->device, &cp, nullptr, &vk->texture_uploads.command_pool) != VK_SUCCESS ||
      (ca.commandPool = vk->texture_uploads.command_pool,
       vkAllocateCommandBuffers(vk->device, &ca, vk->texture_uploads.commands) != VK_SUCCESS)) {
    vulkan_log(vk, GFX_Log_Level::error, "Failed to create Vulkan upload command buffers");
    return false;
  }
  VkSamplerCreateInfo sampler = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  // One create-info serves both samplers: nearest first, then just the filters are changed to
  // linear, so both clamp to the edge.
  sampler.magFilter = sampler.minFilter = VK_FILTER_NEAREST;
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  vkCreateSampler(vk->device, &sampler, nullptr, &vk->nearest_sampler);
  sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
  vkCreateSampler(vk->device, &sampler, nullptr, &vk->linear_sampler);
  // Started once the timelines and pools exist. An init that fails before this line leaves the
  // thread unstarted, which is why teardown tests joinable().
  vk->completion_thread = std::thread(vulkan_completion_thread, vk);
  GFX_Texture_Desc atlas = {{2048, 2048, 1}, GFX_Pixel_Format::R8_UNORM, GFX_HAS_SRV | GFX_HAS_UAV,
                            GFX_Texture_Dim::DIM_2D};
  gfx->ui_glyph_atlas_texture = vulkan_create_texture(gfx, atlas, nullptr, 0, "ui_glyph_atlas");
  GFX_Texture_Desc placeholder = {{1, 1, 1}, GFX_Pixel_Format::RGBA16F, GFX_HAS_SRV | GFX_HAS_UAV,
                                  GFX_Texture_Dim::DIM_2D};
  vk->composite_placeholder = vulkan_create_texture(gfx, placeholder, nullptr, 0, "composite_placeholder");
  // Checked here because vulkan_composite reads the placeholder's view without a null test, using
  // it for descriptor entries that have no texture.
  if (!vulkan_texture_get(vk, vk->composite_placeholder)) {
    vulkan_log(vk, GFX_Log_Level::error, "Failed to create Vulkan compositor placeholder texture");
    return false;
  }
  gfx_vulkan_load_shaders(gfx, vulkan_shader_blobs, vulkan_shader_blob_count);
  return true;
}

static const GFX_Procedures gfx_vulkan_procedures = {
    .init = vulkan_init,
    .create_swapchain = vulkan_create_swapchain,
    .destroy_swapchain = vulkan_destroy_swapchain,
    .create_texture = vulkan_create_texture,
    .release_texture = vulkan_release_texture,
    .get_texture_desc = vulkan_get_texture_desc,
    .update_texture = vulkan_update_texture,
    .update_texture_region = vulkan_update_texture_region,
    .update_texture_nv12 = vulkan_update_texture_nv12,
    .transfer_shared_texture = vulkan_transfer_shared_texture,
    .readback_is_ready = vulkan_readback_is_ready,
    .finish_readback = vulkan_finish_readback,
    .read_pixel = vulkan_read_pixel,
    .capture_window = vulkan_capture_window,
    .render = vulkan_render,
    .present = vulkan_present,
    .get_timings = vulkan_get_timings,
    .queue_glyph_cell = vulkan_queue_glyph_cell,
    .texture_retirement_submission = vulkan_texture_retirement_submission,
    .completed_submission = gfx_vulkan_completed_submission_index,
    .get_backend_debug_textures = nullptr,
};

// Builds the record with placement new in memory from `allocator`, aligned to 64 bytes, and
// returns null when that allocation fails. No Vulkan call is made, so options such as validation
// can still be set before `init`.
GFX_Context* gfx_make_vulkan(GFX_Allocator allocator, GFX_Services services) {
  void* memory = allocator.alloc(allocator.user, sizeof(GFX_Context_Vulkan), 64);
  if (!memory) return nullptr;
  GFX_Context_Vulkan* vk = new (memory) GFX_Context_Vulkan();
  vk->paint_ui_variants.key_words = 4;
  vk->paint_ui_variants.label = "UI paint";
  // Must match the key vulkan_composite builds: words 0 to 6 describe the chunk and 7 to 10 the
  // compiled-in effect chain.
  vk->composite_variants.key_words = 11;
  vk->composite_variants.label = "Composite";
  vk->composite_variants.compile_after = VULKAN_COMPOSITE_COMPILE_AFTER;
  // A copy is kept because gfx_vulkan_destroy frees the record through it.
  vk->allocator = allocator;
  vk->shader_pack_path = "shaders.spv";
  vk->vsync = true;
  GFX_Context* g = &vk->base;
  // Assigns just the procedure-table base of the context, leaving its other members alone. The
  // fields after it are set separately.
  static_cast<GFX_Procedures&>(*g) = gfx_vulkan_procedures;
  g->backend = GFX_Backend::Vulkan;
  g->impl.tag = GFX_Platform_Backends::vulkan;
  g->impl.vulkan_context = vk;
  g->services = services;
  // Points at the copy inside the record, not at the parameter, which is gone after the return;
  // the record must therefore stay at its address.
  vk->glyph_log.services = &g->services;
  return g;
}

void gfx_vulkan_set_vsync(GFX_Context* gfx, bool vsync) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  // An unchanged setting returns early, so repeating it does not force the swapchains to be
  // rebuilt.
  if (!vk || vk->vsync == vsync) return;
  vk->vsync = vsync;
  for (int i = 0; i < vk->swapchain_count; i++) vk->swapchains[i].needs_recreate = true;
}

// Takes effect only if called before `init`, which reads the flag when it creates the instance.
void gfx_vulkan_request_validation(GFX_Context* gfx, bool enable) {
  if (GFX_Context_Vulkan* vk = vulkan_of(gfx)) vk->validation_requested = enable;
}

int64_t gfx_vulkan_validation_error_count(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  return vk ? vk->validation_errors.load() : 0;
}

// Works without a context, on a temporary instance it destroys again. Devices are merely counted:
// version, queue families and features are not looked at, so `init` can still turn down what is
// found here.
bool gfx_vulkan_device_exists() {
  VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  VkInstance instance;
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return false;
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  vkDestroyInstance(instance, nullptr);
  return count > 0;
}

// Uploads are drained first, then frames. Must not be called while the queue is held: the held
// submission signals the upload timeline, so the wait would not end before
// gfx_vulkan_release_queue.
void gfx_vulkan_wait_idle(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk || !vk->device) return;
  // Comes first so that work this flush submits is covered by the waits below.
  vulkan_flush_pending_layouts(vk);
  {
    std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
    // Index 0 means nothing was ever uploaded. The mutex is held during the wait, so no new upload
    // can slip in before the finished ones are collected.
    if (vk->texture_uploads.submission_index)
      vulkan_semaphore_wait(vk, vk->texture_uploads.timeline, vk->texture_uploads.submission_index);
    vulkan_upload_collect(vk);
  }
  // The target is read once, so frames submitted after this point are not waited for.
  uint64_t target = vk->current_submission_index.load();
  // The atomic wait sleeps while the counter still equals `seen`. With target 5 and 3 completed it
  // sleeps until the value leaves 3, sees 4, sleeps again and stops at 5. Whoever advances the
  // counter must also notify it.
  for (uint64_t seen = vk->completed_submission_index.load(); seen < target;
       seen = vk->completed_submission_index.load())
    vk->completed_submission_index.wait(seen);
}

// Also cleans up after a partly failed `init`, hence the tests on handles. Drains and stops the
// users of the device first, then frees what was made from it, then the device, instance and
// record.
void gfx_vulkan_destroy(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk) return;
  if (vk->device) {
    // Opens the gate first; with the queue still held, the wait on the next line would not return.
    gfx_vulkan_release_queue(gfx);
    gfx_vulkan_wait_idle(gfx);
    while (vk->swapchain_count) vulkan_destroy_swapchain(gfx, vk->swapchains[0].window_handle);
  }
  if (vk->completion_thread.joinable()) {
    {
      // The flag is set under the mutex so that the thread cannot check it, miss the notification
      // and then sleep for good.
      std::lock_guard<std::mutex> lock(vk->completion_mutex);
      vk->completion_stop = true;
      vk->completion_wake.notify_one();
    }
    // Joined before anything is destroyed, so the thread cannot touch freed objects.
    vk->completion_thread.join();
  }
  if (vk->device) {
    vkDeviceWaitIdle(vk->device);
    // Everything submitted has finished, so releases still queued can be carried out without
    // looking at their submission index.
    for (Vulkan_Deferred_Release& r : vk->deferred_release) vulkan_destroy_release(vk, &r);
    vk->deferred_release.clear();
    if (vk->textures.items) {
      // Slot 0 is skipped. Looking up the slot's own handle and getting the same record back shows
      // that it holds a live texture; free slots fail the test.
      for (int64_t i = 1; i < vk->textures.base.capacity; i++) {
        Vulkan_Texture* rec = &vk->textures.items[i];
        if (vulkan_texture_get(vk, rec->handle) == rec) vulkan_texture_destroy(vk, rec->handle);
      }
      // Destroying textures above can queue their GPU objects as new deferred releases, so the
      // list is drained a second time while the heap still exists.
      for (Vulkan_Deferred_Release& r : vk->deferred_release) vulkan_destroy_release(vk, &r);
      vk->deferred_release.clear();
    }
    for (Vulkan_Readback& rb : vk->readbacks) {
      rb.is_in_use = false;
      rb.lifetime = {};
      if (rb.standalone.buffer) vulkan_host_buffer_destroy(vk->device, &rb.standalone);
    }
    for (auto& s : vk->texture_uploads.standalone) vulkan_host_buffer_destroy(vk->device, &s.first);
    vulkan_pipeline_destroy(vk, &vk->compute_clear_texture_pipeline);
    vulkan_pipeline_destroy(vk, &vk->compute_nv12_convert_pipeline);
    vulkan_pipeline_destroy(vk, &vk->compute_p010_convert_pipeline);
    vulkan_pipeline_destroy(vk, &vk->compute_glyph_pipeline);
    vulkan_pipeline_destroy(vk, &vk->compute_canvas_glyph_pipeline);
    vulkan_pipeline_destroy(vk, &vk->compute_text_outline_pipeline);
    vulkan_pipeline_destroy(vk, &vk->compute_paint_ui_pipeline);
    vulkan_pipeline_destroy(vk, &vk->compute_ui_effects_pipeline);
    vulkan_pipeline_destroy(vk, &vk->compute_composite_pipeline);
    vulkan_variants_destroy(vk, &vk->paint_ui_variants);
    vulkan_variants_destroy(vk, &vk->composite_variants);
    if (vk->nearest_sampler) vkDestroySampler(vk->device, vk->nearest_sampler, nullptr);
    if (vk->linear_sampler) vkDestroySampler(vk->device, vk->linear_sampler, nullptr);
    for (Vulkan_Frame_Slot& s : vk->frames) {
      vulkan_host_buffer_destroy(vk->device, &s.arena.buffer);
      if (s.command_pool) vkDestroyCommandPool(vk->device, s.command_pool, nullptr);
      if (s.descriptor_pool) vkDestroyDescriptorPool(vk->device, s.descriptor_pool, nullptr);
      if (s.timestamp_pool) vkDestroyQueryPool(vk->device, s.timestamp_pool, nullptr);
    }
    if (vk->texture_uploads.command_pool)
      vkDestroyCommandPool(vk->device, vk->texture_uploads.command_pool, nullptr);
    // The block goes back to the persistent pool before that pool is destroyed on the next line.
    vulkan_gpu_data_release(&vk->persistent_pool, &vk->gpu_data);
    vulkan_offset_buffer_destroy(&vk->persistent_pool, vk->device);
    vulkan_offset_buffer_destroy(&vk->texture_uploads.pool, vk->device);
    vulkan_offset_buffer_destroy(&vk->readback_pool, vk->device);
    // Comes after the textures, whose memory is placed in this heap.
    vulkan_placement_heap_destroy(&vk->texture_heap);
    for (VkSemaphore s : {vk->frame_timeline, vk->texture_uploads.timeline, vk->hold})
      if (s) vkDestroySemaphore(vk->device, s, nullptr);
    // Last in this block, since a device may be destroyed only once its child objects are gone.
    vkDestroyDevice(vk->device, nullptr);
  }
  if (vk->textures.items) lf_destroy(&vk->textures);
  // The messenger belongs to the instance and has to go before it.
  if (vk->messenger) {
    auto destroy = (PFN_vkDestroyDebugUtilsMessengerEXT)vkGetInstanceProcAddr(vk->instance,
                                                                              "vkDestroyDebugUtilsMessengerEXT");
    if (destroy) destroy(vk->instance, vk->messenger, nullptr);
  }
  if (vk->instance) vkDestroyInstance(vk->instance, nullptr);
  // Copied out first, because the destructor ends the life of the member that the free call needs.
  // The record was made with placement new, so its destructor is run by hand.
  GFX_Allocator allocator = vk->allocator;
  vk->~GFX_Context_Vulkan();
  allocator.free(allocator.user, vk);
}

uint64_t gfx_vulkan_current_submission_index(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  return vk ? vk->current_submission_index.load() : 0;
}

// Also fills the `completed_submission` slot of the procedure table. Gives 0 without a context.
uint64_t gfx_vulkan_completed_submission_index(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  return vk ? vk->completed_submission_index.load() : 0;
}

int64_t gfx_vulkan_deferred_release_count(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk) return 0;
  // Other threads may change the list, so even its size is read under the lock.
  std::lock_guard<std::mutex> lock(vk->deferred_release_mutex);
  return (int64_t)vk->deferred_release.size();
}

// Submits an upload command buffer that waits for a gate value not yet signalled. Timeline
// semaphores allow a wait to be submitted before its signal, so the call returns at once and the
// queue stays blocked until gfx_vulkan_release_queue.
void gfx_vulkan_hold_queue(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk || !vk->device) return;
  std::lock_guard<std::mutex> lock(vk->texture_uploads.mutex);
  VkCommandBuffer cmd = vulkan_upload_begin(vk);
  // The barrier is a command that cannot run before the gate opens, so every
  // later signal on the queue waits for it too.
  vulkan_full_barrier(cmd);
  vkEndCommandBuffer(cmd);
  // The hold takes a regular upload index and records it for its command buffer, so that buffer
  // counts as busy until the timeline reaches the index.
  uint64_t value = ++vk->texture_uploads.submission_index;
  vk->texture_uploads.command_values[value % VULKAN_UPLOAD_COMMANDS] = value;
  // One past the last value released: the first hold waits for 1, and after a release has
  // signalled 1 the next hold waits for 2.
  VkSemaphoreSubmitInfo wait = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, vk->hold,
                                vk->hold_value + 1, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0};
  VkSemaphoreSubmitInfo signal = {VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr,
                                  vk->texture_uploads.timeline, value,
                                  VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0};
  VkCommandBufferSubmitInfo cmd_info = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, cmd, 0};
  VkSubmitInfo2 submit = {VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
  submit.waitSemaphoreInfoCount = 1;
  submit.pWaitSemaphoreInfos = &wait;
  submit.commandBufferInfoCount = 1;
  submit.pCommandBufferInfos = &cmd_info;
  submit.signalSemaphoreInfoCount = 1;
  submit.pSignalSemaphoreInfos = &signal;
  vulkan_queue_submit(vk, &submit);
}

// Opens the gate by signalling the next value from the CPU. Calling it with nothing held is
// harmless: the value moves on and the next hold waits for the one after it.
void gfx_vulkan_release_queue(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk || !vk->device || !vk->hold) return;
  if (vulkan_semaphore_value(vk, vk->hold) > vk->hold_value) return;
  VkSemaphoreSignalInfo signal = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
  signal.semaphore = vk->hold;
  // Raised before the signal because timeline values must strictly increase, and so that the next
  // hold computes a value not yet reached.
  signal.value = ++vk->hold_value;
  vkSignalSemaphore(vk->device, &signal);
}
