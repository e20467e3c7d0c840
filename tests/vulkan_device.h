#pragma once
// The machine's Vulkan device (lavapipe in CI) for the GPU tests, made once
// per test program by a suite's set-up and shared by its tests.

#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/graphics/vulkan.h"

// The started Vulkan backend with the embedded shaders (no pack from the
// test folder); null when the machine has no device or it did not start.
inline GFX_Context* test_vulkan_start(GFX_Services services) {
  if (!gfx_vulkan_device_exists()) return nullptr;
  GFX_Make_Result made = gfx_make(GFX_Backend::Vulkan, {}, services);
  GFX_Context* gfx = nullptr;
  if (made.ok && made.gfx->backend == GFX_Backend::Vulkan && made.gfx->init(made.gfx)) gfx = made.gfx;
  gfx_vulkan_set_shader_pack_path(gfx, nullptr);
  return gfx;
}
