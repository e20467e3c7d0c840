#pragma once
// The export's frames composed on the GPU: the export thread looks up the
// decoded frames of each output frame in the held document snapshot, builds
// the frame's layers, queues them in the composite ring, and reads the
// composed picture back once the frame loop has drawn it. Several frames
// are in flight, each with its own target, layers and readback: the frame
// loop and the GPU compose the next ones while the job encodes one. They are
// queued and read back in frame order; a frame asked for out of that order
// (a rewind) first reads back and drops every frame in flight.
//
// The export thread queues its own decodes (into its own export queue), so
// it never shares a decode queue with the timeline update thread.

#include <atomic>
#include <cstdint>

#include "src/dynamic/encoder/render_job.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/playback/frame_request.h"
#include "src/dynamic/playback/layers.h"

struct Encoder_Composite_Ring;
struct Platform_State;
struct Media_File;
struct Media_Services;

constexpr int64_t RENDER_GPU_FRAMES_IN_FLIGHT = 8;
// What the frames in flight may read back at once: the backend's readback
// pool, which monitors and screenshots share, holds 32 MiB on a CPU device.
// Larger frames have fewer slots, at least one.
constexpr int64_t RENDER_GPU_FRAMES_READBACK_BYTES = 26 << 20;

struct Render_GPU_Frame_Slot {
  GFX_Texture target;
  GFX_Texture planar;  // the NV12 rows read back; none when frames are read as RGBA
  GFX_Texture_Readback_Request readback;
  Composite_Layers layers;  // read by the frame loop until it drew them
  int64_t frame;            // the absolute frame it composes
  uint64_t position;        // its place in the ring
  int64_t drawn_ns;         // when the export first saw it drawn; 0 before
};

struct Render_GPU_Frames {
  GFX_Context* gfx;
  Encoder_Composite_Ring* ring;
  Platform_State* platform;  // woken when a frame is queued; may be null
  const Document_View* view;  // of the export's snapshot, held for the whole export
  const std::atomic<bool>* quitting;  // the frame loop stops for good
  Frame_Requests requests;
  int32_t width, height, frame_rate;
  // Asked before the begin: frames are converted to NV12 on the GPU and a
  // picture shown as it is is read from its own planes. Cleared when the
  // planar targets cannot be made.
  bool planar;
  uint32_t last_frame;  // of the range: no frame after it is queued
  Render_GPU_Frame_Slot slots[RENDER_GPU_FRAMES_IN_FLIGHT];
  int64_t slot_count;   // used of `slots`, by the frame size
  int64_t head, count;  // the frames in flight, oldest at `head`, in frame order
  int64_t next_frame;   // the frame queued after them
};

// The media holding up the frame at `t`: the first one of a visible video
// track (the soloed ones when any is) that failed to load (`failed` set),
// else the first still loading; null when every one is done.
const Media_File* encoder_find_stalled_decoder(const Document_View* view, const Media_Services* media, int64_t t,
                                               bool* failed);

// Makes the composition targets; false when they could not be made. A
// planar target that cannot be made falls back to RGBA readbacks.
bool render_gpu_frames_begin(Render_GPU_Frames* f);
// Waits for the frames in flight (at most 5 s each for the frame loop and
// the readback, none once quitting) and releases the targets.
void render_gpu_frames_end(Render_GPU_Frames* f);
// The job's frame source reading `f`, once it began.
Render_Frame_Source render_gpu_frames_source(Render_GPU_Frames* f);
