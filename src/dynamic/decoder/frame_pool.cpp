#include "src/dynamic/decoder/frame_pool.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

#include "lib/platform/futex.h"

// FFmpeg pads every plane so that SIMD reads past its end stay inside it:
// 16 bytes and its widest stride alignment less one.
constexpr int64_t POOL_PLANE_PADDING = 16 + 64 - 1;

// The default allocator's layout: dimensions aligned for the codec, then the
// width widened until every plane's line meets its stride alignment.
static bool _pool_layout(AVCodecContext* ctx, const AVFrame* frame, Video_Frame_Layout* out) {
  AVPixelFormat fmt = (AVPixelFormat)frame->format;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM))) {
    return false;
  }
  if (fmt != ctx->pix_fmt || frame->width <= 0 || frame->height <= 0) return false;
  int w = frame->width, h = frame->height;
  int align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(ctx, &w, &h, align);
  int linesize[4] = {};
  for (int tries = 0;; tries++) {
    if (tries > 32 || av_image_fill_linesizes(linesize, fmt, w) < 0) return false;
    w += w & ~(w - 1);
    bool unaligned = false;
    for (int i = 0; i < 4; i++) unaligned |= align[i] > 0 && linesize[i] % align[i] != 0;
    if (!unaligned) break;
  }
  ptrdiff_t lines[4];
  for (int i = 0; i < 4; i++) lines[i] = linesize[i];
  size_t sizes[4] = {};
  if (av_image_fill_plane_sizes(sizes, fmt, h, lines) < 0) return false;
  *out = {};
  out->format = fmt;
  out->width = frame->width;
  out->height = frame->height;
  for (int i = 0; i < 4; i++) {
    out->linesize[i] = linesize[i];
    out->plane_size[i] = (int64_t)sizes[i];
  }
  return true;
}

static bool _pool_layout_same(const Video_Frame_Layout& a, const Video_Frame_Layout& b) {
  if (a.format != b.format || a.width != b.width || a.height != b.height) return false;
  for (int i = 0; i < 4; i++) {
    if (a.linesize[i] != b.linesize[i] || a.plane_size[i] != b.plane_size[i]) return false;
  }
  return true;
}

static void _pool_uninit(Video_Frame_Pool* p) {
  for (AVBufferPool*& plane : p->planes) {
    if (plane) av_buffer_pool_uninit(&plane);
  }
}

// Under the mutex. Null when the table is full or FFmpeg has no memory.
static Video_Frame_Pool* _pool_find_or_make(Video_Frame_Pools* pools, const Video_Frame_Layout& layout) {
  for (int32_t i = 0; i < pools->count; i++) {
    if (_pool_layout_same(pools->pools[i].layout, layout)) return &pools->pools[i];
  }
  if (pools->count >= VIDEO_FRAME_POOLS_MAX) return nullptr;
  Video_Frame_Pool* p = &pools->pools[pools->count];
  *p = {};
  p->layout = layout;
  for (int i = 0; i < 4; i++) {
    if (layout.plane_size[i] <= 0) continue;
    // Not zeroed: FFmpeg's own pools zero every new buffer inside the
    // allocation, one picture after another, where the decoding threads
    // touch the pages in parallel as they write them. FFmpeg runs its
    // decoders on unzeroed (poisoned) buffers in its memory-poisoning builds.
    p->planes[i] = av_buffer_pool_init((size_t)(layout.plane_size[i] + POOL_PLANE_PADDING), av_buffer_alloc);
    if (!p->planes[i]) {
      _pool_uninit(p);
      return nullptr;
    }
  }
  pools->count++;
  return p;
}

static int _pool_default(Video_Frame_Pools* pools, AVCodecContext* ctx, AVFrame* frame, int flags) {
  if (pools) {
    std::lock_guard lock(pools->mutex);
    pools->fallbacks++;
  }
  return avcodec_default_get_buffer2(ctx, frame, flags);
}

int video_frame_pools_get_buffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  auto* pools = (Video_Frame_Pools*)ctx->opaque;
  Video_Frame_Layout layout;
  if (!pools || ctx->hw_frames_ctx || frame->hw_frames_ctx || !_pool_layout(ctx, frame, &layout)) {
    return _pool_default(pools, ctx, frame, flags);
  }
  for (int i = 0; i < AV_NUM_DATA_POINTERS; i++) {
    if (frame->data[i] || frame->buf[i]) return AVERROR(EINVAL);  // as the default allocator refuses it
  }
  std::unique_lock lock(pools->mutex);
  Video_Frame_Pool* p = _pool_find_or_make(pools, layout);
  if (!p) {
    lock.unlock();
    return _pool_default(pools, ctx, frame, flags);
  }
  p->last_used = clock_monotonic_ns();
  for (int i = 0; i < 4 && p->planes[i]; i++) {
    frame->buf[i] = av_buffer_pool_get(p->planes[i]);
    if (!frame->buf[i]) {
      for (int k = 0; k < i; k++) av_buffer_unref(&frame->buf[k]);
      std::memset(frame->data, 0, sizeof(frame->data));
      std::memset(frame->linesize, 0, sizeof(frame->linesize));
      return AVERROR(ENOMEM);
    }
    frame->data[i] = frame->buf[i]->data;
    frame->linesize[i] = p->layout.linesize[i];
  }
  frame->extended_data = frame->data;
  return 0;
}

void video_frame_pools_attach(Video_Frame_Pools* pools, AVCodecContext* ctx) {
  if (!pools || !ctx->codec || !(ctx->codec->capabilities & AV_CODEC_CAP_DR1)) return;
  ctx->opaque = pools;
  ctx->get_buffer2 = video_frame_pools_get_buffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
  // Without it this FFmpeg hands every frame thread's request to the thread
  // that sends packets, which then waits on each picture in turn.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ctx->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

void video_frame_pools_trim(Video_Frame_Pools* pools, int64_t now, int64_t idle_ns) {
  std::lock_guard lock(pools->mutex);
  for (int32_t i = 0; i < pools->count;) {
    Video_Frame_Pool* p = &pools->pools[i];
    if (now - p->last_used < idle_ns) {
      i++;
      continue;
    }
    _pool_uninit(p);
    *p = pools->pools[--pools->count];
    pools->pools[pools->count] = {};
  }
}

void video_frame_pools_release(Video_Frame_Pools* pools) {
  std::lock_guard lock(pools->mutex);
  for (int32_t i = 0; i < pools->count; i++) {
    _pool_uninit(&pools->pools[i]);
    pools->pools[i] = {};
  }
  pools->count = 0;
}
