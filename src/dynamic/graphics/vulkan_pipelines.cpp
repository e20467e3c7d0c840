// Compute pipelines of the Vulkan backend, built from the shader library and
// rebuilt when a debug build's shader pack changes.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "src/dynamic/graphics/vulkan.h"
#include "src/dynamic/graphics/vulkan_internal.h"
#include "src/dynamic/graphics/vulkan_shaders.h"

// Null handles are skipped and the struct is cleared at the end, so this also cleans up a
// half-built pipeline and does nothing on a second call. The GPU must be done with the pipeline
// before it is called.
void vulkan_pipeline_destroy(GFX_Context_Vulkan* vk, Vulkan_Pipeline* p) {
  if (p->pipeline) vkDestroyPipeline(vk->device, p->pipeline, nullptr);
  if (p->layout) vkDestroyPipelineLayout(vk->device, p->layout, nullptr);
  if (p->set_layout) vkDestroyDescriptorSetLayout(vk->device, p->set_layout, nullptr);
  *p = {};
}

// Linear search by exact name. The result points into `blobs`, and null means the pack has no such
// kernel.
static const Vulkan_Shader_Blob* _blob_find(const Vulkan_Shader_Blob* blobs, int64_t count,
                                            const char* name) {
  for (int64_t i = 0; i < count; i++)
    if (strcmp(blobs[i].name, name) == 0) return &blobs[i];
  return nullptr;
}

// Stops the worker, then drops every variant and the module, leaving the set ready to be filled
// again. The join comes before the entries are touched, because a compile under way still writes
// its pipeline into its entry. The GPU must no longer use any of the variants.
void vulkan_variants_destroy(GFX_Context_Vulkan* vk, Vulkan_Variants* variants) {
  {
    // `stop` is set under the mutex so the worker cannot test it, miss the change and then go to
    // sleep past the wakeup.
    std::lock_guard<std::mutex> lock(variants->mutex);
    variants->stop = true;
    variants->wake.notify_all();
  }
  // a compile under way cannot be stopped; queued ones are dropped
  if (variants->thread.joinable()) variants->thread.join();
  // Cleared so that a worker started after a reload does not quit at once.
  variants->stop = false;
  // Queued entries that were dropped never reach the worker's decrement; without this reset a
  // later settle would wait forever.
  variants->pending = 0;
  for (int i = 0; i < variants->count; i++)
    if (variants->entries[i].pipeline) vkDestroyPipeline(vk->device, variants->entries[i].pipeline, nullptr);
  variants->count = 0;
  variants->later_count = 0;
  variants->candidate_count = 0;
  if (variants->module) vkDestroyShaderModule(vk->device, variants->module, nullptr);
  variants->module = VK_NULL_HANDLE;
  // The layout belongs to the base pipeline, so it is forgotten here and not destroyed.
  variants->layout = VK_NULL_HANDLE;
}

// Builds the kernel with `key` baked in as specialization constants, under the same layout as the
// base pipeline so the same descriptor sets and push constants fit. Returns VK_NULL_HANDLE on
// failure, which callers record as a failed variant.
static VkPipeline _compile_variant(GFX_Context_Vulkan* vk, const Vulkan_Variants* variants, const uint32_t* key) {
  size_t bytes = variants->key_words * sizeof(uint32_t);
  VkSpecializationMapEntry map[VULKAN_VARIANT_KEY_WORDS];
  // Key word i feeds the constant with ID i, four bytes at offset i * 4: word 3 sets constant 3
  // from bytes 12 to 15.
  for (uint32_t i = 0; i < variants->key_words; i++) map[i] = {i, i * 4, 4};
  VkSpecializationInfo spec = {variants->key_words, map, bytes, key};
  VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = variants->module;
  ci.stage.pName = "main";
  ci.stage.pSpecializationInfo = &spec;
  ci.layout = variants->layout;
  VkPipeline out = VK_NULL_HANDLE;
  VkResult r = vkCreateComputePipelines(vk->device, VK_NULL_HANDLE, 1, &ci, nullptr, &out);
  if (r == VK_SUCCESS) return out;
  vulkan_log(vk, GFX_Log_Level::warning, "%s variant not made (VkResult %d); the full kernel runs", variants->label,
             (int)r);
  return VK_NULL_HANDLE;
}

// Worker loop: takes the first queued entry, compiles it with the mutex released, then stores the
// result under the mutex. It sleeps when nothing is queued and ends once `stop` is set, leaving
// any queued entries behind.
static void _variant_thread(GFX_Context_Vulkan* vk, Vulkan_Variants* variants) {
  // the frames' own work on a CPU device comes before a kernel for later
  setpriority(PRIO_PROCESS, (id_t)gettid(), 10);
  std::unique_lock<std::mutex> lock(variants->mutex);
  for (;;) {
    if (variants->stop) return;
    Vulkan_Variant* next = nullptr;
    for (int i = 0; i < variants->count && !next; i++)
      if (variants->entries[i].state == Vulkan_Variant_State::queued) next = &variants->entries[i];
    if (!next) {
      // The wait has no condition of its own; going round the loop tests `stop` and scans again,
      // which also covers spurious wakeups.
      variants->wake.wait(lock);
      continue;
    }
    // Marking the entry before unlocking makes lookups see it as not ready, so they do not use its
    // pipeline while it is being built.
    next->state = Vulkan_Variant_State::compiling;
    uint32_t key[VULKAN_VARIANT_KEY_WORDS];
    memcpy(key, next->key, sizeof key);
    // the module and layout stay until this thread is joined
    lock.unlock();
    // Compiling without the mutex keeps the frame's lookups from waiting on it. `next` stays good
    // meanwhile, since entries are only appended until the worker has been joined.
    VkPipeline pipeline = _compile_variant(vk, variants, key);
    lock.lock();
    next->pipeline = pipeline;
    next->state = pipeline ? Vulkan_Variant_State::ready : Vulkan_Variant_State::failed;
    // `pending` covers queued entries and the one being compiled, and a failed compile counts down
    // too, so settling does not hang on a bad kernel.
    if (--variants->pending == 0) variants->settled.notify_all();
  }
}

// Counts a use of a key not compiled yet: true once it has earned a kernel.
static bool _candidate_earned(Vulkan_Variants* variants, const uint32_t* key) {
  size_t bytes = variants->key_words * sizeof(uint32_t);
  int fewest = 0;
  for (int i = 0; i < variants->candidate_count; i++) {
    Vulkan_Variant_Candidate* c = &variants->candidates[i];
    if (memcmp(c->key, key, bytes) == 0) {
      // With `compile_after` at 3, the first sight of a key stores it with one use, the second
      // makes two and returns false, and the third reaches the limit and returns true. The earned
      // key then leaves the table, its slot filled by the last candidate since order does not
      // matter.
      if (++c->uses < variants->compile_after) return false;
      *c = variants->candidates[--variants->candidate_count];
      return true;
    }
    // Tracks the lowest count seen so far, the first one winning a tie, for the replacement below.
    if (c->uses < variants->candidates[fewest].uses) fewest = i;
  }
  // a full table gives up its least used key: one-off compositions pass by
  int slot = variants->candidate_count < VULKAN_VARIANT_CANDIDATES ? variants->candidate_count++ : fewest;
  memcpy(variants->candidates[slot].key, key, bytes);
  // A key that takes over a slot starts at one use, and the key pushed out loses its count.
  variants->candidates[slot].uses = 1;
  return variants->compile_after == 1;
}

// The caller holds the mutex. Only the first `key_words` words are compared, the same number that
// `_variant_add` stores.
static Vulkan_Variant* _variant_find(Vulkan_Variants* variants, const uint32_t* key) {
  for (int i = 0; i < variants->count; i++)
    if (memcmp(variants->entries[i].key, key, variants->key_words * sizeof(uint32_t)) == 0)
      return &variants->entries[i];
  return nullptr;
}

// Appends an entry whose state the caller must set before releasing the mutex. Returns null when
// the set has no module or all VULKAN_VARIANTS slots are taken; slots are not freed again until
// the whole set is destroyed.
static Vulkan_Variant* _variant_add(Vulkan_Variants* variants, const uint32_t* key) {
  if (!variants->module || variants->count == VULKAN_VARIANTS) return nullptr;
  Vulkan_Variant* v = &variants->entries[variants->count++];
  memcpy(v->key, key, variants->key_words * sizeof(uint32_t));
  v->pipeline = VK_NULL_HANDLE;  // a failure is remembered, not retried each frame
  return v;
}

// Compiles at first use on the calling thread, with the mutex held throughout, so other users of
// the set wait for it. The base pipeline is returned when the set is full, the compile failed, or
// the same key is still queued or compiling on the worker.
VkPipeline vulkan_pipeline_variant(GFX_Context_Vulkan* vk, Vulkan_Variants* variants, const Vulkan_Pipeline* base,
                                   const uint32_t* key) {
  std::lock_guard<std::mutex> lock(variants->mutex);
  Vulkan_Variant* v = _variant_find(variants, key);
  if (!v) {
    v = _variant_add(variants, key);
    if (!v) return base->pipeline;
    v->pipeline = _compile_variant(vk, variants, key);
    v->state = v->pipeline ? Vulkan_Variant_State::ready : Vulkan_Variant_State::failed;
  }
  return v->state == Vulkan_Variant_State::ready ? v->pipeline : base->pipeline;
}

// Never compiles on the calling thread: returns the variant if it is ready and otherwise
// VK_NULL_HANDLE, leaving the caller to pick another pipeline. An unknown key is counted and
// queued once it has been used `compile_after` times; a `compile_after` of 0 turns this queueing
// off.
VkPipeline vulkan_pipeline_variant_later(GFX_Context_Vulkan* vk, Vulkan_Variants* variants, const uint32_t* key) {
  std::lock_guard<std::mutex> lock(variants->mutex);
  Vulkan_Variant* v = _variant_find(variants, key);
  if (v) return v->state == Vulkan_Variant_State::ready ? v->pipeline : VK_NULL_HANDLE;
  // these come and go as effects are edited: they take at most half the
  // slots, so the kernels compiled at first use keep their room
  if (!variants->module || variants->compile_after == 0 || variants->later_count >= VULKAN_VARIANTS / 2 ||
      !_candidate_earned(variants, key))
    return VK_NULL_HANDLE;
  v = _variant_add(variants, key);
  if (!v) return VK_NULL_HANDLE;
  // Not lowered when a compile fails, so failed entries count against the half share as well.
  variants->later_count++;
  v->state = Vulkan_Variant_State::queued;
  variants->pending++;
  // The worker starts with the first queued key. It blocks on the mutex held here until this
  // function returns, so it finds the entry fully set up.
  if (!variants->thread.joinable()) variants->thread = std::thread(_variant_thread, vk, variants);
  variants->wake.notify_one();
  return VK_NULL_HANDLE;
}

// Blocks until the worker has finished each queued key, whether it succeeded or failed. Returns at
// once when nothing is pending.
void vulkan_variants_settle(Vulkan_Variants* variants) {
  std::unique_lock<std::mutex> lock(variants->mutex);
  variants->settled.wait(lock, [&] { return variants->pending == 0; });
}

// Bindings of the widest kernel's set.
constexpr uint32_t KERNEL_BINDINGS_MAX = 11;

// Creates set layout, pipeline layout, module and pipeline in that order, each step running only
// if the one before succeeded. On failure `out` ends with null handles, so callers can test
// `out->pipeline`. `binding_count` must not exceed KERNEL_BINDINGS_MAX, the size of the local
// array.
static bool _make_compute_pipeline(GFX_Context_Vulkan* vk, const Vulkan_Shader_Blob* blob,
                                   const VkDescriptorType* bindings, const uint32_t* counts, uint32_t binding_count,
                                   uint32_t push_size, const char* label, Vulkan_Pipeline* out) {
  *out = {};
  if (!blob) return false;
  VkDescriptorSetLayoutBinding b[KERNEL_BINDINGS_MAX] = {};
  for (uint32_t i = 0; i < binding_count; i++) {
    b[i].binding = i;
    b[i].descriptorType = bindings[i];
    // A count left at zero means a single descriptor, so table rows without arrays can omit their
    // counts.
    b[i].descriptorCount = counts[i] ? counts[i] : 1;
    b[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  }
  VkDescriptorSetLayoutCreateInfo sl = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  sl.bindingCount = binding_count;
  sl.pBindings = b;
  VkPushConstantRange push = {VK_SHADER_STAGE_COMPUTE_BIT, 0, push_size};
  VkPipelineLayoutCreateInfo pl = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  // Points at a handle that is still null here; creating the set layout fills it in before the
  // pipeline layout reads it.
  pl.pSetLayouts = &out->set_layout;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &push;
  VkShaderModuleCreateInfo sm = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  sm.codeSize = blob->size;
  sm.pCode = (const uint32_t*)blob->bytes;
  VkShaderModule module = VK_NULL_HANDLE;
  VkResult r = vkCreateDescriptorSetLayout(vk->device, &sl, nullptr, &out->set_layout);
  if (r == VK_SUCCESS) r = vkCreatePipelineLayout(vk->device, &pl, nullptr, &out->layout);
  if (r == VK_SUCCESS) r = vkCreateShaderModule(vk->device, &sm, nullptr, &module);
  if (r == VK_SUCCESS) {
    VkComputePipelineCreateInfo ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = module;
    ci.stage.pName = "main";
    ci.layout = out->layout;
    r = vkCreateComputePipelines(vk->device, VK_NULL_HANDLE, 1, &ci, nullptr, &out->pipeline);
  }
  // Vulkan needs the module only while the pipeline is being created, so it goes on success and
  // failure alike.
  if (module) vkDestroyShaderModule(vk->device, module, nullptr);
  if (r != VK_SUCCESS) {
    vulkan_log(vk, GFX_Log_Level::error, "Failed to create %s pipeline: VkResult %d", label, (int)r);
    vulkan_pipeline_destroy(vk, out);
    return false;
  }
  return true;
}

// Replaces all compute pipelines with those built from `blobs`. A kernel that is missing or fails
// to build is logged and left null while the others still load. Does nothing without a Vulkan
// device.
void gfx_vulkan_load_shaders(GFX_Context* gfx, const Vulkan_Shader_Blob* blobs, int64_t count) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk || !vk->device) return;
  vulkan_queue_idle(vk);  // no submission may still use the old pipelines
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
  // new kernels render every effect block again
  gfx_ui_effects_forget_rendered(&vk->ui_effects.state);
  vulkan_variants_destroy(vk, &vk->composite_variants);
  // One row per kernel. The position in `bindings` is the binding number, so it must match the
  // shader: in the `cs_paint_ui` row, binding 1 is an array of GFX_UI_TEXTURE_ENTRIES sampled
  // images. A wider kernel also needs KERNEL_BINDINGS_MAX raised; `cs_composite` already uses all
  // 11.
  struct Entry {
    const char* name;
    const char* label;
    Vulkan_Pipeline* pipeline;
    VkDescriptorType bindings[KERNEL_BINDINGS_MAX];
    uint32_t binding_count;
    uint32_t push_size;
    uint32_t counts[KERNEL_BINDINGS_MAX];  // array sizes, 0 for one
  } entries[] = {
      {"cs_clear_texture", "clear texture", &vk->compute_clear_texture_pipeline,
       {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}, 1, 32},
      {"cs_nv12_convert", "compute NV12 convert", &vk->compute_nv12_convert_pipeline,
       {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}, 2, 8},
      {"cs_p010_convert", "compute P010 convert", &vk->compute_p010_convert_pipeline,
       {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}, 2, 8},
      {"cs_raster_glyphs", "compute glyph", &vk->compute_glyph_pipeline, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}, 1, 32},
      {"cs_raster_canvas_glyphs", "compute canvas glyph", &vk->compute_canvas_glyph_pipeline,
       {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}, 1, 48},
      {"cs_text_outline", "compute text outline", &vk->compute_text_outline_pipeline,
       {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}, 2, 32},
      {"cs_paint_ui", "UI paint", &vk->compute_paint_ui_pipeline,
       {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLER,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
       7, 24, {1, GFX_UI_TEXTURE_ENTRIES, 1, 1, 1, 1, 1}},
      {"cs_ui_effects", "UI effects", &vk->compute_ui_effects_pipeline,
       {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLER},
       8, 16},
      {"cs_composite", "compute composite", &vk->compute_composite_pipeline,
       {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
        VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLER,
        VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
       11, VULKAN_COMPOSITE_ROOT_BYTES,
       {COMPOSITE_INTERMEDIATES + 1, COMPOSITE_SET_SOURCES, COMPOSITE_SET_SOURCES, COMPOSITE_SET_SOURCES,
        COMPOSITE_INTERMEDIATES, 1, 1, 1, 1, 1, 1}},
  };
  for (Entry& e : entries) {
    const Vulkan_Shader_Blob* blob = _blob_find(blobs, count, e.name);
    if (!blob) {
      vulkan_log(vk, GFX_Log_Level::error, "Failed to find compute function '%s'", e.name);
      continue;
    }
    _make_compute_pipeline(vk, blob, e.bindings, e.counts, e.binding_count, e.push_size, e.label, e.pipeline);
    // kernels compiled per call for what it uses keep their module
    Vulkan_Variants* variants = e.pipeline == &vk->compute_paint_ui_pipeline   ? &vk->paint_ui_variants
                                : e.pipeline == &vk->compute_composite_pipeline ? &vk->composite_variants
                                                                                : nullptr;
    // Without a base pipeline there is no layout to share, so the set keeps its null module and
    // accepts no variants.
    if (variants && e.pipeline->pipeline) {
      VkShaderModuleCreateInfo sm = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      sm.codeSize = blob->size;
      sm.pCode = (const uint32_t*)blob->bytes;
      // If this module cannot be made the base kernel still works: a null module makes
      // `_variant_add` refuse new keys.
      if (vkCreateShaderModule(vk->device, &sm, nullptr, &variants->module) != VK_SUCCESS)
        variants->module = VK_NULL_HANDLE;
      variants->layout = e.pipeline->layout;
    }
  }
  // Set again on each load, so a reload can turn GPU conversion on or off for either format.
  gfx->encoder_gpu_convert_nv12_supported = vk->compute_nv12_convert_pipeline.pipeline != VK_NULL_HANDLE;
  gfx->encoder_gpu_convert_p010_supported = vk->compute_p010_convert_pipeline.pipeline != VK_NULL_HANDLE;
  const char* yes = "supported";
  const char* no = "unsupported (falling back to CPU sws)";
  vulkan_log(vk, GFX_Log_Level::info, "encoder GPU convert: NV12 %s, P010 %s",
             gfx->encoder_gpu_convert_nv12_supported ? yes : no,
             gfx->encoder_gpu_convert_p010_supported ? yes : no);
  vulkan_log(vk, GFX_Log_Level::info, "Vulkan shaders loaded successfully");
}

// Tests the clear and the two video conversion pipelines only; true says nothing about the glyph,
// UI or composite kernels.
bool gfx_vulkan_pipelines_ready(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  return vk && vk->compute_clear_texture_pipeline.pipeline && vk->compute_nv12_convert_pipeline.pipeline &&
         vk->compute_p010_convert_pipeline.pipeline;
}

// Frame step: a changed shader pack replaces the pipelines. The time is
// kept even when the file cannot be read, so a broken file is tried again
// only after it changes; a malformed pack keeps the loaded shaders.
void vulkan_check_reload_shaders(GFX_Context_Vulkan* vk) {
  struct stat st;
  int64_t mtime = 0;
  // Seconds and nanoseconds are joined into one number, so two writes within the same second still
  // differ: 5 s and 250 ns give 5000000250. It stays 0 when no path is set or the file cannot be
  // examined, which skips the reload.
  if (vk->shader_pack_path && stat(vk->shader_pack_path, &st) == 0)
    mtime = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
  if (mtime == 0 || mtime == vk->shader_pack_mtime_ns) return;
  vk->shader_pack_mtime_ns = mtime;
  FILE* f = fopen(vk->shader_pack_path, "rb");
  if (!f) return;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  // Reads until the end of the file, an error, or 64 MiB held, which bounds the memory a wrong
  // file can take.
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() < (64u << 20);)
    bytes.insert(bytes.end(), chunk, chunk + n);
  // `fread` returns 0 for an error as well as for the end of the file, so the stream is asked
  // before it is closed.
  bool read_ok = !ferror(f);
  fclose(f);
  std::vector<Vulkan_Shader_Blob> blobs;
  if (!read_ok || !vulkan_shader_pack_parse(bytes.data(), bytes.size(), &blobs)) {
    vulkan_log(vk, GFX_Log_Level::error, "shader pack %s is not valid; the loaded shaders stay", vk->shader_pack_path);
    return;
  }
  gfx_vulkan_load_shaders(&vk->base, blobs.data(), (int64_t)blobs.size());
}

// Keeps the pointer, not a copy, so the string must outlive its use here. The zeroed time makes
// the next check load the pack even if the file has not changed.
void gfx_vulkan_set_shader_pack_path(GFX_Context* gfx, const char* path) {
  if (GFX_Context_Vulkan* vk = vulkan_of(gfx)) {
    vk->shader_pack_path = path;
    vk->shader_pack_mtime_ns = 0;
  }
}

void gfx_vulkan_settle_variants(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk) return;
  vulkan_variants_settle(&vk->paint_ui_variants);
  vulkan_variants_settle(&vk->composite_variants);
}

// Counts variants that compiled, whether at first use or on the worker; queued and failed ones are
// left out. The lock is needed because the worker changes states.
int64_t gfx_vulkan_composite_variants_ready(GFX_Context* gfx) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk) return 0;
  Vulkan_Variants* variants = &vk->composite_variants;
  std::lock_guard<std::mutex> lock(variants->mutex);
  int64_t ready = 0;
  for (int i = 0; i < variants->count; i++) ready += variants->entries[i].state == Vulkan_Variant_State::ready;
  return ready;
}

// Returns the old limit so that a caller can restore it, or 0 without a Vulkan context. Uses
// already counted are kept and measured against the new limit at each key's next use.
uint32_t gfx_vulkan_set_composite_compile_after(GFX_Context* gfx, uint32_t uses) {
  GFX_Context_Vulkan* vk = vulkan_of(gfx);
  if (!vk) return 0;
  std::lock_guard<std::mutex> lock(vk->composite_variants.mutex);
  uint32_t was = vk->composite_variants.compile_after;
  vk->composite_variants.compile_after = uses;
  return was;
}
