// Window swapchains of the Vulkan backend.
#include <SDL2/SDL_vulkan.h>

#include <algorithm>

#include "src/dynamic/graphics/vulkan_internal.h"

// The result points into the swapchain table. vulkan_destroy_swapchain shifts later entries down,
// so do not keep the pointer across that call.
Vulkan_Swapchain* vulkan_swapchain_find(GFX_Context_Vulkan* vk, uint64_t window_handle) {
  for (int i = 0; i < vk->swapchain_count; i++)
    if (vk->swapchains[i].window_handle == window_handle) return &vk->swapchains[i];
  return nullptr;
}

// The images belong to the swapchain and are just forgotten, while the semaphores are owned here
// and destroyed. The queue must be idle first, since a pending present may still wait on one of
// them.
static void _swapchain_release_images(GFX_Context_Vulkan* vk, Vulkan_Swapchain* sc) {
  for (uint32_t i = 0; i < sc->image_count; i++) {
    if (sc->present_ready[i]) vkDestroySemaphore(vk->device, sc->present_ready[i], nullptr);
    sc->present_ready[i] = VK_NULL_HANDLE;
    sc->images[i] = VK_NULL_HANDLE;
  }
  sc->image_count = 0;
}

// Builds the swapchain or replaces the current one. A failure before the queue is idled leaves the
// old swapchain usable; a failure in vkCreateSwapchainKHR leaves the entry with none. In both
// cases needs_recreate keeps its value.
bool vulkan_swapchain_build(GFX_Context_Vulkan* vk, Vulkan_Swapchain* sc) {
  int dw = 0, dh = 0;
  SDL_Vulkan_GetDrawableSize(sc->window, &dw, &dh);
  VkSurfaceCapabilitiesKHR caps;
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vk->physical_device, sc->surface, &caps) != VK_SUCCESS)
    return false;
  VkExtent2D extent = caps.currentExtent;
  // This width means the surface has no size of its own and takes that of the swapchain, so the
  // window's drawable size is used, then clamped to the surface limits.
  if (extent.width == UINT32_MAX) extent = {(uint32_t)dw, (uint32_t)dh};
  extent.width = std::max(caps.minImageExtent.width, std::min(caps.maxImageExtent.width, extent.width));
  extent.height =
      std::max(caps.minImageExtent.height, std::min(caps.maxImageExtent.height, extent.height));
  if (extent.width == 0 || extent.height == 0) return false;  // minimised
  uint32_t format_count = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(vk->physical_device, sc->surface, &format_count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(format_count);
  vkGetPhysicalDeviceSurfaceFormatsKHR(vk->physical_device, sc->surface, &format_count,
                                       formats.data());
  if (formats.empty()) return false;
  VkSurfaceFormatKHR chosen = formats[0];
  for (const VkSurfaceFormatKHR& f : formats)
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM) {
      chosen = f;
      break;
    }
  // Three images are wanted within the surface limits, and a maximum of zero means no limit. A
  // minimum of 2 gives 3 and a minimum of 4 gives 4, before the cap set by the size of the image
  // arrays.
  uint32_t image_count = std::max(caps.minImageCount, 3u);
  if (caps.maxImageCount) image_count = std::min(image_count, caps.maxImageCount);
  image_count = std::min(image_count, (uint32_t)VULKAN_MAX_SWAPCHAIN_IMAGES);
  VkSwapchainCreateInfoKHR info = {VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = sc->surface;
  info.minImageCount = image_count;
  info.imageFormat = chosen.format;
  info.imageColorSpace = chosen.colorSpace;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  // The images are transfer targets, not colour attachments, so a frame reaches them by copy or
  // blit. Reading them back is enabled where the surface supports it.
  info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)
    info.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  // Without opaque support, x & -x picks the lowest supported bit: a mask of 6 (binary 110) gives
  // 2. Vulkan requires exactly one bit here.
  info.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                            ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                            : (VkCompositeAlphaFlagBitsKHR)(caps.supportedCompositeAlpha &
                                                            -caps.supportedCompositeAlpha);
  info.presentMode = VK_PRESENT_MODE_FIFO_KHR;  // always offered
  if (!vk->vsync) {
    uint32_t mode_count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(vk->physical_device, sc->surface, &mode_count, nullptr);
    std::vector<VkPresentModeKHR> modes(mode_count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(vk->physical_device, sc->surface, &mode_count, modes.data());
    // Without vsync, mailbox comes first because it does not tear, then immediate. If neither is
    // offered, FIFO stays.
    for (VkPresentModeKHR wanted : {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}) {
      if (std::find(modes.begin(), modes.end(), wanted) != modes.end()) {
        info.presentMode = wanted;
        break;
      }
    }
  }
  info.clipped = VK_TRUE;
  info.oldSwapchain = sc->swapchain;
  // Frames in flight may still use the old images and semaphores, so the queue has to drain before
  // they are destroyed below.
  vulkan_queue_idle(vk);
  VkSwapchainKHR swapchain;
  VkResult r = vkCreateSwapchainKHR(vk->device, &info, nullptr, &swapchain);
  // Passing a swapchain as oldSwapchain retires it even when creation fails, so it is destroyed
  // before the result is checked.
  if (sc->swapchain) vkDestroySwapchainKHR(vk->device, sc->swapchain, nullptr);
  sc->swapchain = VK_NULL_HANDLE;
  _swapchain_release_images(vk, sc);
  if (r != VK_SUCCESS) {
    vulkan_log(vk, GFX_Log_Level::error, "swapchain creation failed (%d)", (int)r);
    return false;
  }
  sc->swapchain = swapchain;
  sc->format = chosen.format;
  sc->extent = extent;
  // Kept beside the extent because clamping, or a size dictated by the surface, can make the two
  // differ.
  sc->drawable_size[0] = dw;
  sc->drawable_size[1] = dh;
  uint32_t count = 0;
  vkGetSwapchainImagesKHR(vk->device, swapchain, &count, nullptr);
  count = std::min(count, (uint32_t)VULKAN_MAX_SWAPCHAIN_IMAGES);
  vkGetSwapchainImagesKHR(vk->device, swapchain, &count, sc->images);
  sc->image_count = count;
  VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  // There is one semaphore per image, rebuilt along with the images.
  for (uint32_t i = 0; i < count; i++) vkCreateSemaphore(vk->device, &si, nullptr, &sc->present_ready[i]);
  sc->needs_recreate = false;
  return true;
}

// Registers a window with its surface and acquire semaphores. The swapchain itself is not built
// here: needs_recreate marks the entry for vulkan_swapchain_build. A window that is already
// registered, or a full table, is ignored without a message.
void vulkan_create_swapchain(GFX_Context* gfx, const GFX_Window* window) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk || !vk->device || !window || !window->sdl_window) return;
  if (!vk->has_swapchain_extension) {
    vulkan_log(vk, GFX_Log_Level::error, "the device cannot present to windows");
    return;
  }
  if (vk->swapchain_count >= VULKAN_MAX_SWAPCHAINS || vulkan_swapchain_find(vk, window->handle)) return;
  Vulkan_Swapchain sc = {};
  sc.window_handle = window->handle;
  sc.window = (SDL_Window*)window->sdl_window;
  if (!SDL_Vulkan_CreateSurface(sc.window, vk->instance, &sc.surface)) {
    vulkan_log(vk, GFX_Log_Level::error, "SDL_Vulkan_CreateSurface failed: %s", SDL_GetError());
    return;
  }
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(vk->physical_device, vk->queue_family, sc.surface, &supported);
  if (!supported) {
    vulkan_log(vk, GFX_Log_Level::error, "the queue cannot present to this window");
    // The surface is not in the table yet, so nothing else would destroy it.
    vkDestroySurfaceKHR(vk->instance, sc.surface, nullptr);
    return;
  }
  VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  for (VkSemaphore& s : sc.acquired) vkCreateSemaphore(vk->device, &si, nullptr, &s);
  sc.needs_recreate = true;
  vk->swapchains[vk->swapchain_count++] = sc;
}

// Gives a handle without a real window an RGBA8 texture to stand in for its swapchain. Such an
// entry has a null window pointer, which is how it is told apart from a real one. Calling again
// with a new size replaces the texture; the same size keeps it.
void gfx_vulkan_create_offscreen_window(GFX_Context* gfx, uint64_t window_handle, int32_t width, int32_t height) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk || !vk->device || width <= 0 || height <= 0) return;
  Vulkan_Swapchain* sc = vulkan_swapchain_find(vk, window_handle);
  if (sc && sc->window) return;  // a real window keeps its surface
  if (!sc) {
    if (vk->swapchain_count >= VULKAN_MAX_SWAPCHAINS) return;
    sc = &vk->swapchains[vk->swapchain_count++];
    *sc = {};
    sc->window_handle = window_handle;
  }
  if (sc->offscreen_size[0] == width && sc->offscreen_size[1] == height) return;
  vulkan_texture_destroy(vk, sc->offscreen_image);
  GFX_Texture_Desc d = {{width, height, 1}, GFX_Pixel_Format::RGBA8_UNORM, GFX_HAS_SRV, GFX_Texture_Dim::DIM_2D};
  sc->offscreen_image = vulkan_create_texture(gfx, d, nullptr, 0, "offscreen window");
  sc->offscreen_size[0] = width;
  sc->offscreen_size[1] = height;
  sc->extent = {(uint32_t)width, (uint32_t)height};
}

// Removes a window or offscreen entry and what it owns. The two textures go through the deferred
// release list, but the swapchain objects are destroyed here directly, which is why the queue is
// idled first.
void vulkan_destroy_swapchain(GFX_Context* gfx, uint64_t window_handle) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk) return;
  Vulkan_Swapchain* sc = vulkan_swapchain_find(vk, window_handle);
  if (!sc) return;
  vulkan_texture_destroy(vk, sc->ui_cache_texture);
  vulkan_texture_destroy(vk, sc->offscreen_image);
  vulkan_queue_idle(vk);
  _swapchain_release_images(vk, sc);
  if (sc->swapchain) vkDestroySwapchainKHR(vk->device, sc->swapchain, nullptr);
  for (VkSemaphore s : sc->acquired)
    if (s) vkDestroySemaphore(vk->device, s, nullptr);
  // The surface goes last because the swapchain was created from it and must be destroyed before
  // it.
  if (sc->surface) vkDestroySurfaceKHR(vk->instance, sc->surface, nullptr);
  int index = (int)(sc - vk->swapchains);
  // Closes the gap so that the live entries stay contiguous and in order. The vacated last entry
  // is then cleared, so no second copy of its handles remains.
  for (int i = index; i + 1 < vk->swapchain_count; i++) vk->swapchains[i] = vk->swapchains[i + 1];
  vk->swapchains[--vk->swapchain_count] = {};
}

void vulkan_present(GFX_Context*, bool) {}
