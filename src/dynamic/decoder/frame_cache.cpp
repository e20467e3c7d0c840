/*
 * Keeps decoded pictures as GPU textures in keyed least-recently-used caches and brings evicted
 * textures back into use. `frame_store_upload` lays a picture out as NV12, P010 or RGBA rows in
 * the decoder's staging buffer, fills a recycled or new texture and caches it. An evicted entry
 * reaches the deferred-release list through the cache's callback; there
 * `frame_deferred_release_update` counts the frames it goes unseen, and
 * `frame_deferred_release_pop` may hand it to the next upload before the count runs out. The
 * callback runs under a cache mutex and locks `staging_mutex` itself, which fixes the lock order.
 * `frame_store_init` must come first, since it wires the callback.
 */
#include "src/dynamic/decoder/frame_cache.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/ffmpeg/error.h"
#include "lib/platform/log.h"
#include "src/dynamic/decoder/video.h"

// ---- the caches

Decoded_Frame* frame_lru_get(Frame_LRU* cache, int64_t key) {
  auto it = cache->map.find(key);
  if (it == cache->map.end()) return nullptr;
  // Splicing moves the list node without copying it, so the iterator stored in the map stays
  // valid. The returned pointer points into that node and is good only until the entry is removed,
  // so use it while still holding the mutex.
  cache->order.splice(cache->order.begin(), cache->order, it->second);
  return &it->second->second;
}

bool frame_lru_contains(const Frame_LRU* cache, int64_t key) { return cache->map.count(key) != 0; }

bool frame_lru_remove(Frame_LRU* cache, int64_t key) {
  auto it = cache->map.find(key);
  if (it == cache->map.end()) return false;
  Decoded_Frame frame = it->second->second;
  cache->order.erase(it->second);
  cache->map.erase(it);
  if (cache->on_remove) cache->on_remove(key, frame, cache->on_remove_user);
  return true;
}

void frame_lru_set(Frame_LRU* cache, int64_t key, const Decoded_Frame& frame) {
  // Dropping an entry with the same key first sends its texture through the callback and keeps it
  // from counting against the capacity below.
  frame_lru_remove(cache, key);
  // A cache without room still has to pass the texture on, as if it had been stored and evicted at
  // once. Past this test the capacity is at least 1, so the eviction loop never looks at the back
  // of an empty list.
  if (cache->capacity <= 0) {
    if (cache->on_remove) cache->on_remove(key, frame, cache->on_remove_user);
    return;
  }
  while ((int64_t)cache->map.size() >= cache->capacity) frame_lru_remove(cache, cache->order.back().first);
  cache->order.emplace_front(key, frame);
  cache->map[key] = cache->order.begin();
}

void frame_lru_evict_all(Frame_LRU* cache) {
  std::lock_guard lock(cache->mutex);
  // The keys are collected first because each removal erases a node from the list that the loop
  // would be walking.
  std::vector<int64_t> keys;
  keys.reserve(cache->map.size());
  for (const auto& entry : cache->order) keys.push_back(entry.first);
  for (int64_t key : keys) frame_lru_remove(cache, key);
}

int64_t frame_lru_count(Frame_LRU* cache) {
  std::lock_guard lock(cache->mutex);
  return (int64_t)cache->map.size();
}

Frame_Cache_Capacities frame_cache_capacities(int64_t width, int64_t height) {
  // Compares the product, not either side: 1920x1080 is 2073600 pixels and gets 64, 32 and 32,
  // while 3840x2160 is 8294400 and gets 24, 28 and 12.
  if (width * height <= FRAME_CACHE_LARGE_PIXELS) return {64, 32, 32};
  return {24, 28, 12};
}

// ---- layouts

Frame_Upload_Layout frame_upload_layout(int32_t av_pixel_format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get((AVPixelFormat)av_pixel_format);
  Frame_Upload_Layout l{};
  l.rgba = false;
  l.deep = false;
  if (desc) {
    bool alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    l.deep = av_pixel_format != AV_PIX_FMT_NV12 && av_pixel_format != AV_PIX_FMT_RGBA && desc->comp[0].depth > 8;
    bool subsampled_both = desc->log2_chroma_w > 0 && desc->log2_chroma_h > 0;
    // Two-plane output halves chroma both ways, so a deep format with finer chroma goes to RGBA
    // instead: 10-bit 4:2:2 becomes RGBA16, 10-bit 4:2:0 becomes P010. Eight-bit 4:2:2 without
    // alpha still becomes NV12. An unknown format skips this block and is treated as NV12.
    l.rgba = alpha || (l.deep && !subsampled_both);
  }
  if (l.rgba) {
    l.format = l.deep ? GFX_Pixel_Format::RGBA16_UNORM : GFX_Pixel_Format::RGBA8_UNORM_SRGB;
    l.convert_to = l.deep ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA;
  } else {
    l.format = l.deep ? GFX_Pixel_Format::P010 : GFX_Pixel_Format::NV12;
    l.convert_to = l.deep ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
  }
  return l;
}

int32_t frame_upload_row_bytes(const Frame_Upload_Layout& layout, int32_t width) {
  // The even width leaves room for whole Cb/Cr pairs: 1919 pixels give 1920 bytes in NV12 and 3840
  // in P010, against 7676 in 8-bit RGBA.
  int32_t row = layout.rgba ? width * 4 : (width + 1) / 2 * 2;
  return layout.deep ? row * 2 : row;
}

// ---- the store

static void release_texture(Video_Frame_Store* store, GFX_Texture texture) {
  if (texture != GFX_TEXTURE_NONE && store->gfx && store->gfx->release_texture) {
    store->gfx->release_texture(store->gfx, texture);
  }
}

// Submissions recorded until now may read a texture a lane holds; the
// backend's retirement point covers them all.
static uint64_t retirement_submission(Video_Frame_Store* store) {
  GFX_Context* gfx = store->gfx;
  return gfx && gfx->texture_retirement_submission ? gfx->texture_retirement_submission(gfx) : 0;
}

static uint64_t completed_submission(Video_Frame_Store* store) {
  GFX_Context* gfx = store->gfx;
  return gfx && gfx->completed_submission ? gfx->completed_submission(gfx) : 0;
}

// Reached through the caches with the store as `user`; `frame_store_upload` also calls it directly
// to hand back a texture it could not fill. It locks `staging_mutex`, so the caller must not hold
// that.
void frame_store_on_remove(int64_t, const Decoded_Frame& frame, void* user) {
  auto* store = (Video_Frame_Store*)user;
  uint64_t retirement = retirement_submission(store);
  {
    std::lock_guard lock(store->staging_mutex);
    if (store->staging_count < FRAME_DEFERRED_MAX) {
      Decoded_Frame& f = store->staging_data[store->staging_count++];
      // Frames are cached with `frame_release` 0, so an entry starts uncounted and cannot be
      // recycled before a per-frame pass has found it unseen.
      f = frame;
      f.last_read_submission = retirement;
      return;
    }
  }
  // Reached with 128 entries waiting. The small-stream capacities add up to 64 + 32 + 32 = 128, so
  // emptying full caches onto a list that already holds entries ends here for the surplus.
  LOG_WARNF(store->logger, "[media] deferred-release list full, releasing an evicted frame immediately");
  release_texture(store, frame.texture);
}

void frame_store_init(Video_Frame_Store* store, int64_t width, int64_t height, GFX_Context* gfx,
                      const Logger* logger, const char* file_name) {
  Frame_Cache_Capacities c = frame_cache_capacities(width, height);
  Frame_LRU* caches[3] = {&store->lru, &store->encoder_lru, &store->intraframe_lru};
  int64_t capacities[3] = {c.playback, c.encoder, c.intraframe};
  for (int i = 0; i < 3; i++) {
    caches[i]->capacity = capacities[i];
    caches[i]->on_remove = frame_store_on_remove;
    caches[i]->on_remove_user = store;
  }
  store->staging_count = 0;
  store->last_decoder_kind.store(Video_Decoder_Kind::unknown);
  store->encoder_last_used_frame.store(0);
  store->gfx = gfx;
  // Clears the services, so a caller has to fill them in after this call, not before.
  store->services = {};
  store->logger = logger;
  // Only the pointer is kept: the name must outlive the store.
  store->file_name = file_name ? file_name : "";
}

void frame_store_release(Video_Frame_Store* store) {
  // Evicting moves the textures onto the list, which is why the list is emptied afterwards. The
  // lock comes after the evictions because their callback takes `staging_mutex`, and locking it
  // twice on one thread would deadlock.
  frame_lru_evict_all(&store->lru);
  frame_lru_evict_all(&store->encoder_lru);
  frame_lru_evict_all(&store->intraframe_lru);
  std::lock_guard lock(store->staging_mutex);
  for (int32_t i = 0; i < store->staging_count; i++) release_texture(store, store->staging_data[i].texture);
  store->staging_count = 0;
}

bool frame_deferred_release_pop(Video_Frame_Store* store, bool export_running, Decoded_Frame* out) {
  *out = {};
  if (export_running) return false;
  uint64_t completed = completed_submission(store);
  std::lock_guard lock(store->staging_mutex);
  // Overwriting a texture a lane still shows, or one the GPU still reads,
  // would tear the picture on screen: only frames unseen for a frame whose
  // last reading submission has completed are handed out.
  for (int32_t i = store->staging_count - 1; i >= 0; i--) {
    Decoded_Frame& f = store->staging_data[i];
    if (f.texture == GFX_TEXTURE_NONE || f.frame_release < 1 || completed < f.last_read_submission) continue;
    *out = f;
    store->staging_data[i] = store->staging_data[--store->staging_count];
    return true;
  }
  return false;
}

void frame_deferred_release_update(Video_Frame_Store* store, bool export_running, uint32_t export_progress) {
  // Done before `staging_mutex` is taken, since the eviction locks the cache and then the list.
  // With 100 as the frame last asked for, progress 340 keeps the cache and 341 empties it; testing
  // `export_progress > last` first keeps the unsigned subtraction from wrapping.
  if (export_running) {
    uint32_t last = store->encoder_last_used_frame.load(std::memory_order_relaxed);
    if (last != 0 && export_progress > last && export_progress - last > 240 && frame_lru_count(&store->encoder_lru) > 0) {
      frame_lru_evict_all(&store->encoder_lru);
    }
  }
  uint64_t retirement = retirement_submission(store);
  std::lock_guard lock(store->staging_mutex);
  for (int32_t i = 0; i < store->staging_count; i++) {
    Decoded_Frame& f = store->staging_data[i];
    bool shown = f.texture == GFX_TEXTURE_NONE ||
                 (store->services.texture_shown && store->services.texture_shown(store->services.user, f.texture));
    // The frame just rendered read what the lanes held: a texture shown now
    // or until the last pass waits for it (and the next one) to complete.
    if (shown || f.frame_release == 0) f.last_read_submission = retirement;
    // A pass that sees the texture shown restarts the count. An entry not shown again is at 1
    // after its first pass, when it may be recycled, and at 10 after its tenth.
    f.frame_release = shown ? 0 : f.frame_release + 1;
  }
  // The index stays put after a release, because the last entry has just been moved into that
  // place and needs checking too. The count rises by one a pass and entries leave at ten, so
  // testing for equality is enough.
  for (int32_t i = 0; i < store->staging_count;) {
    Decoded_Frame& f = store->staging_data[i];
    if (f.frame_release != FRAME_RELEASE_AFTER || f.texture == GFX_TEXTURE_NONE) {
      i++;
      continue;
    }
    release_texture(store, f.texture);
    f = store->staging_data[--store->staging_count];
  }
}

static void wake(Video_Frame_Store* store) {
  if (store->services.wake_update_thread) store->services.wake_update_thread(store->services.user);
}

static void redraw_hold(Video_Frame_Store* store) {
  gfx_monitor_redraw(store->gfx);
}

// The kind of stored frames changed: say so once per change.
static void note_kind(Video_Frame_Store* store, Media_Video_Decoder* d, bool hardware) {
  Video_Decoder_Kind kind = hardware ? Video_Decoder_Kind::hardware : Video_Decoder_Kind::software;
  d->kind.store(kind, std::memory_order_relaxed);
  // `exchange` stores the new kind and returns the old one in a single step, so of several workers
  // reporting the same change only one logs it.
  if (store->last_decoder_kind.exchange(kind) == kind) return;
  const char* codec = d->codec ? d->codec->name : "";
  const char* fmt = av_get_pix_fmt_name((AVPixelFormat)d->src_fmt);
  if (!fmt) fmt = "none";
  if (!d->use_hw_decoding || hardware) {
    LOG_INFOF(store->logger, "[%s] decoding in %s (%s, %s)", store->file_name, hardware ? "hardware" : "software",
              codec, fmt);
  } else {
    LOG_WARNF(store->logger, "hardware decode unavailable for %s (%s, %s), switching to software", store->file_name,
              codec, fmt);
  }
}

// A recycled texture must match the new picture, or the upload would write
// past it or show a wrong layout; one that does not is retired.
static bool texture_matches(Video_Frame_Store* store, GFX_Texture texture, const int32_t size[2],
                            GFX_Pixel_Format format) {
  if (!store->gfx || !store->gfx->get_texture_desc) return false;
  bool ok = false;
  const GFX_Texture_Desc* desc = store->gfx->get_texture_desc(store->gfx, texture, &ok);
  return ok && desc && desc->size[0] == size[0] && desc->size[1] == size[1] && desc->format == format;
}

// The cache mutex is held for the first lookup and again for the final store, not during
// conversion and row copying. Another worker may store the same key in between; its entry is then
// replaced and that texture goes to the deferred list. `d` must belong to the calling worker, as
// its scaler and staging buffer are used unlocked.
int32_t frame_store_upload(Video_Frame_Store* store, Frame_LRU* cache, Media_Video_Decoder* d, AVFrame* frame,
                           bool hardware, int64_t key) {
  note_kind(store, d, hardware);
  {
    std::lock_guard lock(cache->mutex);
    if (frame_lru_contains(cache, key)) {
      redraw_hold(store);
      wake(store);
      return 0;
    }
  }
  Frame_Upload_Layout layout = frame_upload_layout(frame->format);
  AVFrame* picture = frame;
  AVFrame* converted = nullptr;
  // 8-bit 4:2:0 planar, the common case, is interleaved straight into the
  // staging rows: a conversion frame would cost two more passes over it.
  bool planar_420 = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
  if (!planar_420 && frame->format != AV_PIX_FMT_NV12 && frame->format != AV_PIX_FMT_RGBA &&
      frame->format != layout.convert_to) {
    converted = av_frame_alloc();
    int err = AVERROR(ENOMEM);
    if (converted) {
      converted->width = frame->width;
      converted->height = frame->height;
      converted->format = layout.convert_to;
      converted->color_trc = frame->color_trc;
      converted->color_primaries = frame->color_primaries;
      // Matrix and range describe YUV values; an RGBA result no longer holds any, so it does not
      // take over the source's.
      if (!layout.rgba) {
        converted->colorspace = frame->colorspace;
        converted->color_range = frame->color_range;
      }
      d->sws = sws_getCachedContext(d->sws, frame->width, frame->height, (AVPixelFormat)frame->format, frame->width,
                                    frame->height, (AVPixelFormat)layout.convert_to, SWS_BILINEAR, nullptr, nullptr,
                                    nullptr);
      err = d->sws ? av_frame_get_buffer(converted, 0) : AVERROR(EINVAL);
      if (err >= 0) err = sws_scale_frame(d->sws, converted, frame);
      converted->pts = frame->pts;
    }
    if (err < 0) {
      LOG_ERRORF(store->logger, "sws_scale_frame failed: %s", ffmpeg_averror_name(err));
      av_frame_free(&converted);
      d->last_decoded_pts = DECODER_PTS_UNKNOWN;
      wake(store);
      return 0;
    }
    picture = converted;
  }
  d->last_decoded_pts = picture->pts;

  int32_t width = picture->width, height = picture->height;
  int32_t row_bytes = frame_upload_row_bytes(layout, width);
  int32_t chroma_rows = layout.rgba ? 0 : ((height + 1) / 2 > 0 ? (height + 1) / 2 : 1);
  int64_t staging_size = (int64_t)row_bytes * (height + chroma_rows);

  Decoded_Frame recycled{};
  // The list's mutex is taken and dropped inside this call, before the cache mutex is locked
  // below, so the lock order holds. With nothing to recycle, `recycled.texture` stays none and a
  // texture is created later.
  frame_deferred_release_pop(store, false, &recycled);
  Decoded_Frame n = recycled;
  n.size[0] = width;
  n.size[1] = height;
  n.linesize = row_bytes;
  n.format = layout.format;
  n.pts = picture->pts;
  n.frame_release = 0;

  // The decoder keeps its staging rows between frames: a fresh block of a
  // few megabytes each frame would fault in every page again.
  if (staging_size > d->staging_capacity) {
    // Freed and allocated anew rather than resized, as the old rows need not be kept. A failed
    // allocation leaves the capacity at 0, so the next picture tries again.
    std::free(d->staging_buffer);
    d->staging_buffer = (uint8_t*)std::malloc((size_t)staging_size);
    d->staging_capacity = d->staging_buffer ? staging_size : 0;
  }
  uint8_t* staging = staging_size > 0 ? d->staging_buffer : nullptr;
  if (!staging || !picture->data[0]) {
    LOG_ERRORF(store->logger, "[%s] staging buffer unavailable (%lld bytes, alloc %s), frame dropped", store->file_name,
               (long long)staging_size, staging ? "ok" : "out of memory");
    // The recycled texture is no longer on the list, so it is put back or nothing would own it.
    if (n.texture != GFX_TEXTURE_NONE) frame_store_on_remove(key, n, store);
    av_frame_free(&converted);
    wake(store);
    return -1;
  }
  int32_t luma_bytes = layout.rgba ? row_bytes : width * (layout.deep ? 2 : 1);
  for (int32_t y = 0; y < height; y++) {
    std::memcpy(staging + (int64_t)y * row_bytes, picture->data[0] + (int64_t)y * picture->linesize[0],
                (size_t)luma_bytes);
  }
  if (planar_420 && picture->data[1] && picture->data[2]) {
    uint8_t* chroma = staging + (int64_t)row_bytes * height;
    int32_t chroma_width = (width + 1) / 2;
    for (int32_t y = 0; y < chroma_rows; y++) {
      const uint8_t* cb = picture->data[1] + (int64_t)y * picture->linesize[1];
      const uint8_t* cr = picture->data[2] + (int64_t)y * picture->linesize[2];
      uint8_t* out = chroma + (int64_t)y * row_bytes;
      for (int32_t x = 0; x < chroma_width; x++) {
        out[2 * x] = cb[x];
        out[2 * x + 1] = cr[x];
      }
    }
  } else if (!layout.rgba && picture->data[1]) {
    uint8_t* chroma = staging + (int64_t)row_bytes * height;
    int32_t chroma_bytes = row_bytes < picture->linesize[1] ? row_bytes : picture->linesize[1];
    for (int32_t y = 0; y < chroma_rows; y++) {
      std::memcpy(chroma + (int64_t)y * row_bytes, picture->data[1] + (int64_t)y * picture->linesize[1],
                  (size_t)chroma_bytes);
    }
  }

  int32_t result = 0;
  {
    std::lock_guard lock(cache->mutex);
    // The picture's own size, not the one recorded at open: a stream that
    // changes size mid-way must not be uploaded past its texture.
    int32_t texture_size[2] = {width, height};
    if (n.texture != GFX_TEXTURE_NONE && !texture_matches(store, n.texture, texture_size, n.format)) {
      // A popped texture has passed the unseen and GPU tests, so it can be released right away
      // without another wait.
      release_texture(store, n.texture);
      n.texture = GFX_TEXTURE_NONE;
    }
    if (n.texture != GFX_TEXTURE_NONE) {
      store->gfx->update_texture(store->gfx, n.texture, staging, staging_size, row_bytes);
    } else if (store->gfx && store->gfx->create_texture) {
      GFX_Texture_Desc desc{};
      desc.size[0] = texture_size[0];
      desc.size[1] = texture_size[1];
      desc.size[2] = 1;
      desc.format = n.format;
      desc.flags = GFX_HAS_SRV | GFX_IS_DYNAMIC_WRITE;
      desc.dim = GFX_Texture_Dim::DIM_2D;
      n.texture = store->gfx->create_texture(store->gfx, desc, staging, staging_size, "video_texture");
    }
    if (n.texture != GFX_TEXTURE_NONE) {
      frame_lru_remove(cache, key);
      frame_lru_set(cache, key, n);
    } else {
      result = -1;
    }
  }
  if (result != 0) LOG_ERRORF(store->logger, "[%s] video texture allocation failed, frame dropped", store->file_name);
  av_frame_free(&converted);
  wake(store);
  return result;
}
