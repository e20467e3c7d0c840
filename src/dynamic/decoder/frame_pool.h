#pragma once
// Picture buffers shared by every software video decoder of one layout. A
// decoder opened for a jump starts with FFmpeg's own pools empty, so each of
// its first pictures costs a fresh allocation zeroed under the codec's buffer
// lock; here it takes pages another decoder of the same size and pixel format
// has given back, and a new buffer is not zeroed.
//
// Buffers are laid out as FFmpeg's default allocator lays them out (aligned
// dimensions, stride alignment, one buffer per plane, padding after each), so
// codecs see no difference. Hardware frames, paletted and unknown formats go
// to FFmpeg's default allocator.
//
// A layout's FFmpeg pool frees itself once it is let go and its last buffer
// comes back, so a frame may outlive its decoder, the trim and the release.

#include <cstdint>
#include <mutex>

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;

constexpr int32_t VIDEO_FRAME_POOLS_MAX = 16;

struct Video_Frame_Layout {
  int32_t format;  // AVPixelFormat
  int32_t width, height;  // of the frame asked for, before alignment
  int32_t linesize[4];
  int64_t plane_size[4];  // 0: no such plane
};

struct Video_Frame_Pool {
  Video_Frame_Layout layout;
  AVBufferPool* planes[4];  // null for a plane the layout does not have
  int64_t last_used;        // monotonic ns of the last buffer handed out
};

struct Video_Frame_Pools {
  std::mutex mutex;  // the table; buffers are taken under it, so a trim never races a take
  Video_Frame_Pool pools[VIDEO_FRAME_POOLS_MAX] = {};
  int32_t count = 0;
  int64_t fallbacks = 0;  // pictures FFmpeg's default allocator made instead, for tests
};

// The decoder's `get_buffer2`, with the pools as the codec context's
// `opaque`. Thread-safe: frame threads of many decoders call it at once.
int video_frame_pools_get_buffer(AVCodecContext* ctx, AVFrame* frame, int flags);

// Sets the callback on a codec context before it is opened, when the codec
// takes direct buffers; otherwise leaves FFmpeg's own.
void video_frame_pools_attach(Video_Frame_Pools* pools, AVCodecContext* ctx);

// Lets go of the layouts no decoder took a buffer from since `now - idle_ns`:
// their spare buffers are freed, buffers still held are freed on return.
void video_frame_pools_trim(Video_Frame_Pools* pools, int64_t now, int64_t idle_ns);

// Lets go of every layout; no decoder may use the pools after this.
void video_frame_pools_release(Video_Frame_Pools* pools);
