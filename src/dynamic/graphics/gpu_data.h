#pragma once
// The waveform and colour-strip data the interface's effect shapes read on
// the GPU: the elements as the kernels take them, and the streams the frame
// hands in, in layout order (the project's media list, then each file's
// streams in index order). The graphics module sees no media records: the
// frame describes each stream with the arrays it may read and the two
// fields the backend writes back.

#include <cstdint>

// One waveform point, 8 bytes: peak and rms as 16-bit floats, the low and
// high band shares as bytes.
struct GFX_Waveform_Frame {
  uint16_t peak;
  uint16_t rms;
  uint8_t low;
  uint8_t high;
  uint16_t pad;
};
static_assert(sizeof(GFX_Waveform_Frame) == 8);

// One video frame's colour, 0xRRGGBBAA as the colour strip stores it.
struct GFX_Video_Gradient_Frame {
  uint32_t color;
};
static_assert(sizeof(GFX_Video_Gradient_Frame) == 4);

// An audio stream of the waveform buffer's layout.
struct GFX_Waveform_Stream {
  int64_t total_frames;  // points the finished waveform has; 0 takes no space
  int64_t available;     // points readable now from the arrays below
  const uint16_t* peak;  // half floats
  const uint16_t* rms;
  const uint8_t* low;
  const uint8_t* high;
  int64_t* gpu_offset;    // written by the backend: first element in the buffer
  int64_t* gpu_uploaded;  // written by the backend: points already in the buffer
};

// A video stream of the colour-strip buffer's layout.
struct GFX_Video_Gradient_Stream {
  uint64_t asset_hash;
  int32_t stream_index;
  int64_t gpu_offset;  // as the frame laid it out
  int64_t total_frames;
};

// Points the waveform buffer can hold: the persistent pool's whole size.
constexpr int64_t GFX_WAVEFORM_POINTS_MAX = 33554432;

// The layout's hash, which tells the backend whether the colours it holds
// were laid out as the streams are now: FNV-1a steps from 0 over the hash,
// index, offset and length of each stream with frames.
uint64_t gfx_video_gradient_layout_hash(const GFX_Video_Gradient_Stream* streams, int64_t count);

// Lays the colour strips out one after another: sets each stream's
// `gpu_offset` (0 for one without frames) and returns the total (64-bit,
// a crafted file's count must not wrap it).
int64_t gfx_prepare_video_gradient_layout(GFX_Video_Gradient_Stream* streams, int64_t count);
