#include "src/dynamic/encoder/gpu_frames.h"

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/platform/log.h"
#include "lib/platform/platform.h"
#include "src/dynamic/encoder/encoder.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/proxy.h"

namespace {

constexpr int64_t READBACK_TIMEOUT_NS = 10'000'000'000;
constexpr int64_t DRAIN_WAIT_NS = 5'000'000'000;

bool _drawn(const Render_GPU_Frames* f, const Render_GPU_Frame_Slot* slot) {
  return f->ring->rendered.load(std::memory_order_acquire) > slot->position;
}

Render_GPU_Frame_Slot* _oldest(Render_GPU_Frames* f) { return &f->slots[f->head]; }

void _pop(Render_GPU_Frames* f) {
  f->head = (f->head + 1) % f->slot_count;
  f->count--;
}

void _push(Render_GPU_Frames* f, Render_GPU_Frame_Slot* slot, int64_t frame, GFX_Texture copy_source) {
  Encoder_Composite_Entry e = {};
  e.target = slot->target;
  e.layers = slot->layers.layers;
  e.layer_count = slot->layers.layer_count;
  e.effects = slot->layers.effects;
  e.effect_count = slot->layers.effect_count;
  e.readback = &slot->readback;
  e.apply_srgb = true;
  e.planar_target = slot->planar;
  e.copy_source = copy_source;
  // At most RENDER_GPU_FRAMES_IN_FLIGHT entries are ever pending, so the ring has room.
  encoder_composite_ring_push(f->ring, e, &slot->position);
  slot->frame = frame;
  slot->drawn_ns = 0;
  f->count++;
  f->next_frame = frame + 1;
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

// Reads back and drops the frames in flight, oldest first, into `scratch`;
// true once none is left.
bool _drop_in_flight(Render_GPU_Frames* f, uint8_t* scratch, int64_t size) {
  while (f->count > 0) {
    Render_GPU_Frame_Slot* slot = _oldest(f);
    if (!_drawn(f, slot)) return false;
    if (slot->readback.internal) {
      if (!f->gfx->readback_is_ready(f->gfx, &slot->readback)) return false;
      f->gfx->finish_readback(f->gfx, &slot->readback, scratch, size);
    }
    _pop(f);
  }
  return true;
}

enum class Queue_Step : uint8_t { queued, waiting, failed };

// Builds and queues the frames after those in flight until the slots are
// full, the range ends or a frame's pictures are not decoded yet. Only the
// frame the job waits for (none in flight) reports a media that failed.
Queue_Step _queue_frames(Render_GPU_Frames* f, std::string* error) {
  while (f->count < f->slot_count && f->next_frame <= (int64_t)f->last_frame) {
    int64_t frame = f->next_frame;
    int64_t t = f->frame_rate < 1 ? 0 : sequence_frame_start(frame, f->frame_rate);
    Frame_Request_Context ctx = {&f->requests, f->view, 1.0, (uint32_t)frame, 0};
    decode_queue_reset_if_idle(&f->requests.exports);
    Composite_Element_List elements;
    bool ready = false;
    timeline_request_frames_at_ns(&ctx, t, true, false, true, &elements, &ready, nullptr);
    if (!ready) {
      if (f->count > 0) return Queue_Step::waiting;
      bool failed = false;
      const Media_File* m = encoder_find_stalled_decoder(f->view, f->requests.media, t, &failed);
      if (!failed) return Queue_Step::waiting;
      *error = m->file_name;
      return Queue_Step::failed;
    }
    Render_GPU_Frame_Slot* slot = &f->slots[(f->head + f->count) % f->slot_count];
    Composite_Layers_Context layers = {f->view, f->requests.media, nullptr};
    composite_layers_build(layers, elements, t, &slot->layers);
    GFX_Texture copy_source = GFX_TEXTURE_NONE;
    if (f->planar && elements.count == 1 &&
        composite_layers_show_frame_as_is(slot->layers, elements.elements[0].frame, f->width, f->height))
      copy_source = elements.elements[0].frame.texture;
    _push(f, slot, frame, copy_source);
  }
  return Queue_Step::queued;
}

Render_Frame_Status _frame(void* user, uint32_t index, uint8_t* rgba, int64_t size, std::string* error,
                           Encoder_Failure* failure) {
  Render_GPU_Frames* f = (Render_GPU_Frames*)user;
  if (f->count > 0 && _oldest(f)->frame != (int64_t)index) {
    // A rewind asked for another frame: the ones in flight are read and dropped.
    if (!_drop_in_flight(f, rgba, size)) return Render_Frame_Status::waiting;
  }
  if (f->count == 0) f->next_frame = index;
  if (_queue_frames(f, error) == Queue_Step::failed) return Render_Frame_Status::failed;
  if (f->count == 0) return Render_Frame_Status::waiting;
  Render_GPU_Frame_Slot* slot = _oldest(f);
  // Not drawn yet: the frame loop is held up (a busy GPU delays its frames
  // by seconds on a loaded machine), which is no GPU stall. The job's own
  // guard covers a frame loop that stopped; the readback's time starts once
  // the frame is drawn.
  if (!_drawn(f, slot)) return Render_Frame_Status::waiting;
  if (!slot->readback.internal) {
    // The frame that drew it could not prepare the readback: it is built and
    // drawn again, after the frames behind it are dropped (the next call
    // finds them out of order). Its layers are not reused, since the frame
    // loop placed the text layers among them in place.
    _pop(f);
    return Render_Frame_Status::waiting;
  }
  if (slot->drawn_ns == 0) slot->drawn_ns = clock_monotonic_ns();
  if (!f->gfx->readback_is_ready(f->gfx, &slot->readback)) {
    if (clock_monotonic_ns() - slot->drawn_ns > READBACK_TIMEOUT_NS) {
      *failure = Encoder_Failure::gpu_stalled;
      *error = "readback for frame " + std::to_string(index) + " never completed";
      return Render_Frame_Status::failed;
    }
    return Render_Frame_Status::waiting;
  }
  if (!f->gfx->finish_readback(f->gfx, &slot->readback, rgba, size)) {
    *failure = Encoder_Failure::gpu_stalled;
    *error = "readback for frame " + std::to_string(index) + " could not be read";
    return Render_Frame_Status::failed;
  }
  _pop(f);
  // The freed slot takes the next frame now, so it is composed while the
  // job encodes this one; a failure there is reported once the job asks for it.
  std::string ignored;
  _queue_frames(f, &ignored);
  return Render_Frame_Status::ready;
}

}  // namespace

bool render_gpu_frames_begin(Render_GPU_Frames* f) {
  f->head = 0;
  f->count = 0;
  f->next_frame = 0;
  decode_queue_reset_if_idle(&f->requests.exports);
  GFX_Texture_Desc desc = {{f->width, f->height, 1}, GFX_Pixel_Format::RGBA8_UNORM,
                           (uint8_t)(GFX_HAS_SRV | GFX_HAS_UAV), GFX_Texture_Dim::DIM_2D};
  f->planar = f->planar && f->gfx->encoder_gpu_convert_nv12_supported && f->width % 2 == 0 && f->height % 2 == 0;
  // What one readback takes of the pool: rows padded to 256 bytes.
  int64_t row_bytes = f->planar ? f->width : (int64_t)f->width * 4;
  int64_t rows = f->planar ? f->height + f->height / 2 : f->height;
  int64_t frame_bytes = std::max<int64_t>(1, (row_bytes + 255) / 256 * 256 * rows);
  f->slot_count = std::clamp<int64_t>(RENDER_GPU_FRAMES_READBACK_BYTES / frame_bytes, 1, RENDER_GPU_FRAMES_IN_FLIGHT);
  bool made = true;
  for (Render_GPU_Frame_Slot& slot : f->slots) slot = {};
  for (int64_t i = 0; i < f->slot_count; i++) {
    f->slots[i].target = f->gfx->create_texture(f->gfx, desc, nullptr, 0, "encoder_composition_target");
    made = made && f->slots[i].target != GFX_TEXTURE_NONE;
  }
  GFX_Texture_Desc planar = {{f->width, f->height + f->height / 2, 1}, GFX_Pixel_Format::R8_UNORM,
                             (uint8_t)(GFX_HAS_UAV | GFX_IS_DYNAMIC_READ), GFX_Texture_Dim::DIM_2D};
  for (int64_t i = 0; i < f->slot_count && f->planar; i++) {
    f->slots[i].planar = f->gfx->create_texture(f->gfx, planar, nullptr, 0, "encoder_planar_target");
    if (f->slots[i].planar != GFX_TEXTURE_NONE) continue;
    LOG_WARNF(f->requests.logger, "[Encoder] planar target creation failed, falling back to CPU color conversion");
    f->planar = false;
    for (int64_t j = 0; j < i; j++) {
      f->gfx->release_texture(f->gfx, f->slots[j].planar);
      f->slots[j].planar = GFX_TEXTURE_NONE;
    }
  }
  return made;
}

void render_gpu_frames_end(Render_GPU_Frames* f) {
  std::vector<uint8_t> discard;
  while (f->count > 0) {
    // The frame loop may still read the layers and write the readback record.
    Render_GPU_Frame_Slot* slot = _oldest(f);
    bool drawn = _wait(f, DRAIN_WAIT_NS, [f, slot] { return _drawn(f, slot); });
    if (drawn && slot->readback.internal &&
        _wait(f, DRAIN_WAIT_NS, [f, slot] { return f->gfx->readback_is_ready(f->gfx, &slot->readback); })) {
      discard.resize((size_t)f->width * (size_t)f->height * 4);
      f->gfx->finish_readback(f->gfx, &slot->readback, discard.data(), (int64_t)discard.size());
    }
    _pop(f);
  }
  // The decodes still queued write only into their own units and caches.
  _wait(f, DRAIN_WAIT_NS, [f] { return decode_queue_reset_if_idle(&f->requests.exports); });
  for (Render_GPU_Frame_Slot& slot : f->slots) {
    if (slot.target != GFX_TEXTURE_NONE) f->gfx->release_texture(f->gfx, slot.target);
    if (slot.planar != GFX_TEXTURE_NONE) f->gfx->release_texture(f->gfx, slot.planar);
    slot.target = slot.planar = GFX_TEXTURE_NONE;
  }
}

Render_Frame_Source render_gpu_frames_source(Render_GPU_Frames* f) {
  return {f, _frame, f->planar ? Render_Frame_Layout::nv12 : Render_Frame_Layout::rgba};
}
