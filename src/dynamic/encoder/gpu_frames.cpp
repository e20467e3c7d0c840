#include "src/dynamic/encoder/gpu_frames.h"

#include <time.h>

#include "lib/platform/platform.h"
#include "src/dynamic/encoder/encoder.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/proxy.h"

namespace {

constexpr int64_t READBACK_TIMEOUT_NS = 10'000'000'000;
constexpr int64_t DRAIN_WAIT_NS = 5'000'000'000;

bool _drawn(const Render_GPU_Frames* f) {
  return f->ring->rendered.load(std::memory_order_acquire) > f->position;
}

void _push(Render_GPU_Frames* f, uint32_t index) {
  Encoder_Composite_Entry e = {};
  e.target = f->target;
  e.layers = f->layers.layers;
  e.layer_count = f->layers.layer_count;
  e.effects = f->layers.effects;
  e.effect_count = f->layers.effect_count;
  e.readback = &f->readback;
  e.apply_srgb = true;
  // At most one entry is ever pending, so the ring has room.
  encoder_composite_ring_push(f->ring, e, &f->position);
  f->pending_frame = index;
  f->drawn_ns = 0;
  if (f->platform) platform_request_redraw(f->platform);
}

// Waits without spinning until `done` holds, `wait_ns` passed or the
// program quits.
template <typename Done>
bool _wait(const Render_GPU_Frames* f, int64_t wait_ns, Done done) {
  int64_t until = clock_monotonic_ns() + wait_ns;
  while (!done()) {
    if (f->quitting->load(std::memory_order_acquire) || clock_monotonic_ns() > until) return false;
    timespec pause = {0, 500'000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

}  // namespace

const Media_File* encoder_find_stalled_decoder(const Document_View* view, const Media_Services* media, int64_t t,
                                               bool* failed) {
  *failed = false;
  uint32_t mask = track_active;
  for (int64_t i = 0; i < view->video_track_count; i++) {
    const Track* track = track_get(view, view->video_tracks[i]);
    if (track && (track->flags & track_solo)) mask = track_solo;
  }
  const Media_File* waiting = nullptr;
  for (int64_t i = 0; i < view->video_track_count; i++) {
    const Track* track = track_get(view, view->video_tracks[i]);
    if (!track || !(track->flags & mask)) continue;
    const Clip* clip = clip_get(view, clip_time_index_lookup(view, handle_index(track->handle), t));
    if (!clip || (clip->type != Clip_Type::video && clip->type != Clip_Type::image)) continue;
    const Media_File* m = clip_resolve_stream(media, clip).media;
    if (!m) continue;
    Media_Load_State state = m->load_state.load(std::memory_order_acquire);
    if (state == Media_Load_State::done) continue;
    if (state == Media_Load_State::fail) {
      *failed = true;
      return m;
    }
    if (!waiting) waiting = m;
  }
  return waiting;
}

namespace {

Render_Frame_Status _frame(void* user, uint32_t index, uint8_t* rgba, int64_t size, std::string* error,
                           Encoder_Failure* failure) {
  Render_GPU_Frames* f = (Render_GPU_Frames*)user;
  if (f->pending_frame >= 0 && f->pending_frame != index) {
    // A rewind asked for another frame: the one in flight is read and dropped.
    if (!_drawn(f)) return Render_Frame_Status::waiting;
    if (f->readback.internal) {
      if (!f->gfx->readback_is_ready(f->gfx, &f->readback)) return Render_Frame_Status::waiting;
      f->gfx->finish_readback(f->gfx, &f->readback, rgba, size);
    }
    f->pending_frame = -1;
  }
  if (f->pending_frame < 0) {
    int64_t t = f->frame_rate < 1 ? 0 : sequence_frame_start(index, f->frame_rate);
    Frame_Request_Context ctx = {&f->requests, f->view, 1.0, index, 0};
    decode_queue_reset_if_idle(&f->requests.exports);
    Composite_Element_List elements;
    bool ready = false;
    timeline_request_frames_at_ns(&ctx, t, true, false, true, &elements, &ready, nullptr);
    if (!ready) {
      bool failed = false;
      const Media_File* m = encoder_find_stalled_decoder(f->view, f->requests.media, t, &failed);
      if (!failed) return Render_Frame_Status::waiting;
      *error = m->file_name;
      return Render_Frame_Status::failed;
    }
    Composite_Layers_Context layers = {f->view, f->requests.media, nullptr};
    composite_layers_build(layers, elements, t, &f->layers);
    _push(f, index);
    return Render_Frame_Status::waiting;
  }
  // Not drawn yet: the frame loop is held up (a busy GPU delays its frames
  // by seconds on a loaded machine), which is no GPU stall. The job's own
  // guard covers a frame loop that stopped; the readback's time starts once
  // the frame is drawn.
  if (!_drawn(f)) return Render_Frame_Status::waiting;
  if (!f->readback.internal) {
    // The frame that drew it could not prepare the readback: build it again
    // and draw it again. Its layers are not reused, since the frame loop
    // placed the text layers among them in place.
    f->pending_frame = -1;
    return Render_Frame_Status::waiting;
  }
  if (f->drawn_ns == 0) f->drawn_ns = clock_monotonic_ns();
  if (!f->gfx->readback_is_ready(f->gfx, &f->readback)) {
    if (clock_monotonic_ns() - f->drawn_ns > READBACK_TIMEOUT_NS) {
      *failure = Encoder_Failure::gpu_stalled;
      *error = "readback for frame " + std::to_string(index) + " never completed";
      return Render_Frame_Status::failed;
    }
    return Render_Frame_Status::waiting;
  }
  if (!f->gfx->finish_readback(f->gfx, &f->readback, rgba, size)) {
    *failure = Encoder_Failure::gpu_stalled;
    *error = "readback for frame " + std::to_string(index) + " could not be read";
    return Render_Frame_Status::failed;
  }
  f->pending_frame = -1;
  return Render_Frame_Status::ready;
}

}  // namespace

bool render_gpu_frames_begin(Render_GPU_Frames* f) {
  f->pending_frame = -1;
  f->position = 0;
  f->readback = {};
  decode_queue_reset_if_idle(&f->requests.exports);
  GFX_Texture_Desc desc = {{f->width, f->height, 1}, GFX_Pixel_Format::RGBA8_UNORM,
                           (uint8_t)(GFX_HAS_SRV | GFX_HAS_UAV), GFX_Texture_Dim::DIM_2D};
  f->target = f->gfx->create_texture(f->gfx, desc, nullptr, 0, "encoder_composition_target");
  return f->target != GFX_TEXTURE_NONE;
}

void render_gpu_frames_end(Render_GPU_Frames* f) {
  if (f->pending_frame >= 0) {
    // The frame loop may still read the layers and write the readback record.
    bool drawn = _wait(f, DRAIN_WAIT_NS, [f] { return _drawn(f); });
    if (drawn && f->readback.internal &&
        _wait(f, DRAIN_WAIT_NS, [f] { return f->gfx->readback_is_ready(f->gfx, &f->readback); })) {
      std::vector<uint8_t> discard((size_t)f->width * (size_t)f->height * 4);
      f->gfx->finish_readback(f->gfx, &f->readback, discard.data(), (int64_t)discard.size());
    }
    f->pending_frame = -1;
  }
  // The decodes still queued write only into their own units and caches.
  _wait(f, DRAIN_WAIT_NS, [f] { return decode_queue_reset_if_idle(&f->requests.exports); });
  if (f->target != GFX_TEXTURE_NONE) f->gfx->release_texture(f->gfx, f->target);
  f->target = GFX_TEXTURE_NONE;
}

Render_Frame_Source render_gpu_frames_source(Render_GPU_Frames* f) { return {f, _frame}; }
