/*
 * Starts the graphics layer and holds the helpers shared by its backends: logging, the default
 * allocator and pixel format facts. Start-up makes a context for the requested backend, checks
 * that its procedure slots are filled, initialises it, creates the two start textures and finally
 * publishes it as gfx_current. A Vulkan context that cannot be made, is incomplete or fails to
 * initialise is replaced by the Null one, so a successful start may yield another backend than the
 * one asked for.
 */
#include "src/dynamic/graphics/graphics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "src/dynamic/graphics/vulkan.h"

GFX_Context* gfx_current = nullptr;

static void* _default_alloc(void*, size_t size, size_t align) {
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding: 10 bytes
  // at alignment 8 become 16.
  if (align < sizeof(void*)) align = sizeof(void*);
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}
static void _default_free(void*, void* memory) { std::free(memory); }
const GFX_Allocator gfx_default_allocator = {_default_alloc, _default_free, nullptr};

void gfx_logv(const GFX_Services* services, GFX_Log_Level level, const char* area, const char* format,
              va_list args) {
  // Without a log callback the message is dropped silently.
  if (!services || !services->log) return;
  // Longer messages are cut to 1023 characters plus the terminator.
  char line[1024];
  vsnprintf(line, sizeof line, format, args);
  services->log(services->user, level, area, line);
}

void gfx_log(const GFX_Services* services, GFX_Log_Level level, const char* area, const char* format, ...) {
  va_list args;
  va_start(args, format);
  gfx_logv(services, level, area, format, args);
  va_end(args);
}

const char* gfx_backend_name(GFX_Backend backend) {
  switch (backend) {
    case GFX_Backend::Null: return "Null";
    case GFX_Backend::D3D11: return "D3D11";
    case GFX_Backend::Metal: return "Metal";
    case GFX_Backend::Vulkan: return "Vulkan";
  }
  return "unknown";
}

// For the two-plane formats this is the size of one sample of the first plane, not an average over
// both planes. Formats not listed count as 1.
int64_t gfx_format_bytes_per_pixel(GFX_Pixel_Format format) {
  switch (format) {
    case GFX_Pixel_Format::RGBA32F: return 16;
    case GFX_Pixel_Format::RGBA16F: return 8;
    case GFX_Pixel_Format::RGBA8_UNORM:
    case GFX_Pixel_Format::RGBA8_UNORM_SRGB: return 4;
    case GFX_Pixel_Format::RGBA16_UNORM: return 8;
    case GFX_Pixel_Format::R8_UNORM: return 1;
    case GFX_Pixel_Format::R16_UNORM: return 2;
    case GFX_Pixel_Format::RG8_UNORM: return 2;
    case GFX_Pixel_Format::NV12: return 1;
    case GFX_Pixel_Format::P010:
    case GFX_Pixel_Format::P016: return 2;
    case GFX_Pixel_Format::R24G8: return 4;
    case GFX_Pixel_Format::R16_UINT: return 2;
    case GFX_Pixel_Format::R32_UINT: return 4;
    default: return 1;
  }
}

bool gfx_format_is_two_plane(GFX_Pixel_Format format) {
  return format == GFX_Pixel_Format::NV12 || format == GFX_Pixel_Format::P010 ||
         format == GFX_Pixel_Format::P016;
}

// Keeps going after a missing slot, so one run logs every gap in the table.
bool gfx_interface_is_complete(const GFX_Context* gfx) {
  bool complete = true;
#define GFX_CHECK_SLOT(result, name, parameters)                                                    \
  if (gfx->name == nullptr) {                                                                       \
    gfx_log(&gfx->services, GFX_Log_Level::error, "graphics",                                       \
            "Procedure %s is not initialized in gfx when creating %s backend", #name,               \
            gfx_backend_name(gfx->backend));                                                        \
    complete = false;                                                                               \
  }
  GFX_PROCEDURE_SLOTS(GFX_CHECK_SLOT)
#undef GFX_CHECK_SLOT
  return complete;
}

GFX_Make_Result gfx_make(GFX_Backend backend, GFX_Allocator allocator, GFX_Services services) {
  // A missing alloc replaces the whole allocator, so alloc and free always come from the same
  // pair.
  if (!allocator.alloc) allocator = gfx_default_allocator;
  GFX_Context* gfx = nullptr;
  switch (backend) {
    case GFX_Backend::Vulkan: gfx = gfx_make_vulkan(allocator, services); break;
    case GFX_Backend::Null: gfx = gfx_null_context(); break;
    default:
      // A backend without a case here fails outright with a null context; there is no fallback to
      // Null.
      gfx_log(&services, GFX_Log_Level::error, "graphics", "Selected invalid backend for platform: %s",
              gfx_backend_name(backend));
      return {nullptr, false};
  }
  if (!gfx) {
    gfx_log(&services, GFX_Log_Level::error, "graphics", "Failed to allocate the %s graphics context",
            gfx_backend_name(backend));
    return gfx_make(GFX_Backend::Null, allocator, services);
  }
  if (gfx_interface_is_complete(gfx)) return {gfx, true};
  // Ends the recursion: an incomplete Null context is returned with ok false instead of being
  // tried again.
  if (backend == GFX_Backend::Null) return {gfx, false};
  return gfx_make(GFX_Backend::Null, allocator, services);
}

// ---- start-up

static void _make_start_textures(GFX_Context* gfx) {
  constexpr int32_t side = 1024;
  // Created without initial pixels, unlike the noise texture below.
  gfx->ui_thumbnail_atlas_texture = gfx->create_texture(
      gfx, {{side, side, 1}, GFX_Pixel_Format::RGBA8_UNORM_SRGB, GFX_HAS_SRV, GFX_Texture_Dim::DIM_2D}, nullptr, 0,
      "tarno_thumbnail_atlas");
  // A fixed hash of the texel position, so every start looks the same.
  std::vector<uint8_t> noise((size_t)side * side);
  for (uint32_t i = 0; i < noise.size(); i++) {
    // The products wrap modulo 2^32, which is well defined for unsigned values. The shifts fold
    // high bits into low ones between the multiplications, and the top byte of the result becomes
    // the texel.
    uint32_t h = i * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x85EBCA77u;
    h ^= h >> 13;
    noise[i] = (uint8_t)(h >> 24);
  }
  gfx->ui_noise_texture = gfx->create_texture(
      gfx, {{side, side, 1}, GFX_Pixel_Format::R8_UNORM, GFX_HAS_SRV, GFX_Texture_Dim::DIM_2D}, noise.data(),
      (int64_t)noise.size(), "ui_noise_texture");
}

GFX_Context* gfx_start(GFX_Backend backend, GFX_Allocator allocator, GFX_Services services) {
  GFX_Make_Result made = gfx_make(backend, allocator, services);
  // On this path gfx_current keeps its earlier value.
  if (!made.ok) return nullptr;
  GFX_Context* gfx = made.gfx;
  if (!gfx->init(gfx)) {
    // Logged before the context is destroyed, as the message reads its backend field.
    gfx_log(&services, GFX_Log_Level::error, "graphics", "Failed to initialize GFX backend \" %s \"",
            gfx_backend_name(gfx->backend));
    // init may have stopped half-way: what it made so far goes with the record
    if (gfx->backend == GFX_Backend::Vulkan) gfx_vulkan_destroy(gfx);
    gfx = gfx_null_context();
  }
  // Runs after init, since it creates textures through the context, and before gfx_current is set,
  // so code that finds the context there also finds both texture fields assigned.
  _make_start_textures(gfx);
  gfx_current = gfx;
  return gfx;
}
