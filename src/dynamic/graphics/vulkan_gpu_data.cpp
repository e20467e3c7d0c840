/*
 * Keeps waveform points and video gradient colours in persistent buffer slices cut from one shared
 * pool. Each update lays the streams out one after another, writes in place when the slice has the
 * right size and the GPU has finished with it, and otherwise moves to a fresh slice. A changed
 * layout raises the caller's flag and reports pending; an exhausted pool drops the slice and
 * reports failed. Submissions that read the slices have to be reported through
 * vulkan_gpu_data_mark_used, because the in-place test relies on that index.
 */
#include "src/dynamic/graphics/vulkan_gpu_data.h"

#include <algorithm>
#include <cstring>

namespace {

// A slice last used by submission 7 is still busy while 6 is the latest completed one, and free to
// overwrite once 7 is.
bool _gpu_done(const Vulkan_Offset_Buffer* pool, const Vulkan_Buffer_Slice* s) {
  return s->lifetime.last_use_submission_index <= pool->completed_submission_index;
}

// Retires the range instead of freeing it at once, since submitted work may still read it. Callers
// also pass slices that hold nothing.
void _release(Vulkan_Offset_Buffer* pool, Vulkan_Buffer_Slice* s) {
  vulkan_offset_buffer_retire(pool, &s->lifetime);
  *s = {};
}

bool _allocate(Vulkan_Offset_Buffer* pool, uint32_t alignment, int64_t count, int64_t element_size,
               Vulkan_Buffer_Slice* out) {
  *out = {};
  // The cap on count keeps the byte size below from wrapping for the small element sizes used
  // here.
  if (!pool->host.cpu || count <= 0 || count > (int64_t(1) << 40)) return false;
  uint64_t bytes = (uint64_t)count * (uint64_t)element_size;
  Vulkan_Offset_Lifetime lifetime;
  if (!vulkan_offset_allocate_aligned(&pool->allocator, bytes, std::max<uint32_t>(alignment, 4), &lifetime))
    return false;
  // The allocator may hand out a range that ends beyond the mapped buffer. The GPU has never seen
  // it, so it goes straight back without being retired.
  if ((uint64_t)lifetime.byte_offset + bytes > pool->host.size) {
    vulkan_offset_buffer_release_unused(pool, &lifetime);
    return false;
  }
  out->lifetime = lifetime;
  out->buffer = pool->host.buffer;
  out->gpu = pool->host.gpu ? pool->host.gpu + lifetime.byte_offset : 0;
  out->cpu = pool->host.cpu + lifetime.byte_offset;
  out->count = count;
  return true;
}

// The release store makes the writes before it visible to a thread that reads the flag with
// acquire. A null flag is accepted.
void _raise(std::atomic<bool>* changed) {
  if (changed) changed->store(true, std::memory_order_release);
}

// Logs the first failure of a run; the buffer goes, so the shapes that read
// it draw nothing rather than another layout's data.
Vulkan_GPU_Data_State _fail(Vulkan_Offset_Buffer* pool, Vulkan_Buffer_Slice* slice, bool* logged,
                            const char* message) {
  if (!*logged) vulkan_log(pool->services, GFX_Log_Level::error, "%s", message);
  *logged = true;
  _release(pool, slice);
  return Vulkan_GPU_Data_State::failed;
}

}  // namespace

// Writes each stream's offset and upload progress back through its pointers, so those values must
// persist between calls. Streams without frames take no space.
Vulkan_GPU_Data_State vulkan_sync_waveform_buffer(Vulkan_Offset_Buffer* pool, Vulkan_GPU_Data* data,
                                                  const GFX_Waveform_Stream* streams, int64_t count,
                                                  std::atomic<bool>* changed) {
  Vulkan_Buffer_Slice* wb = &data->waveform;
  // The sum stops growing past the cap: a list of crafted lengths cannot
  // wrap it back into range.
  int64_t total = 0;
  bool moved = false;
  for (int64_t i = 0; i < count; i++) {
    const GFX_Waveform_Stream& s = streams[i];
    if (s.total_frames <= 0) continue;
    if (*s.gpu_offset != total) moved = true;
    // Lengths of 100, 0 and 50 give offsets 0 and 100 and a total of 150. Clamping to one past the
    // maximum is enough to trip the capacity check below.
    total = std::min(total + std::min(s.total_frames, GFX_WAVEFORM_POINTS_MAX + 1), GFX_WAVEFORM_POINTS_MAX + 1);
  }
  if (total == 0) {
    _release(pool, wb);
    for (int64_t i = 0; i < count; i++) *streams[i].gpu_offset = 0, *streams[i].gpu_uploaded = 0;
    data->waveform_failure_logged = false;
    return Vulkan_GPU_Data_State::ready;
  }
  bool full = moved;
  // Same size and idle means the slice can be written in place. A slice still in flight is
  // replaced, and everything is uploaded again because the new one starts empty.
  if (total == wb->count && wb->lifetime.valid && _gpu_done(pool, wb)) {
    // The old points belong to other offsets now; zeroes stand in until each stream has been
    // written again.
    if (moved) memset(wb->cpu, 0, (size_t)total * sizeof(GFX_Waveform_Frame));
  } else {
    if (total > GFX_WAVEFORM_POINTS_MAX)
      return _fail(pool, wb, &data->waveform_failure_logged, "Waveform data exceeds persistent pool capacity");
    Vulkan_Buffer_Slice fresh;
    if (!_allocate(pool, data->alignment, total, sizeof(GFX_Waveform_Frame), &fresh))
      return _fail(pool, wb, &data->waveform_failure_logged,
                   "Persistent pool exhausted while allocating waveforms");
    _release(pool, wb);
    *wb = fresh;
    memset(wb->cpu, 0, (size_t)total * sizeof(GFX_Waveform_Frame));
    full = true;
  }
  data->waveform_failure_logged = false;

  // The upload: only the points each stream produced since the last one.
  GFX_Waveform_Frame* out = (GFX_Waveform_Frame*)wb->cpu;
  int64_t run = 0;
  for (int64_t i = 0; i < count; i++) {
    const GFX_Waveform_Stream& s = streams[i];
    if (s.total_frames <= 0) {
      *s.gpu_offset = 0;
      continue;
    }
    *s.gpu_offset = run;
    if (full) *s.gpu_uploaded = 0;
    int64_t done = std::max<int64_t>(*s.gpu_uploaded, 0);
    int64_t stop = std::min(s.available, s.total_frames);
    // A stream lacking any of its arrays uploads nothing but keeps its slot, so the offsets after
    // it hold.
    if (!s.peak || !s.rms || !s.low || !s.high) stop = 0;
    // With offset 100, 20 points uploaded and 30 available, slots 120 to 129 are written and the
    // progress becomes 30.
    if (done < stop && run + done < wb->count) {
      int64_t n = std::min(stop - done, wb->count - (run + done));
      GFX_Waveform_Frame* dst = out + run + done;
      for (int64_t k = done; k < done + n; k++) *dst++ = {s.peak[k], s.rms[k], s.low[k], s.high[k], 0};
      *s.gpu_uploaded = done + n;
    }
    run += s.total_frames;
  }
  // Only changed offsets count; a new slice with the same offsets reports ready.
  if (moved) {
    _raise(changed);
    return Vulkan_GPU_Data_State::pending;
  }
  return Vulkan_GPU_Data_State::ready;
}

// The colours arrive as one array covering all streams, so they are usable only when their number
// equals the summed frames. The layout hash decides whether the stored data still fits the
// streams.
Vulkan_GPU_Data_State vulkan_update_video_gradient_buffer(Vulkan_Offset_Buffer* pool, Vulkan_GPU_Data* data,
                                                          const GFX_Video_Gradient_Stream* streams,
                                                          int64_t count, const uint32_t* colours,
                                                          int64_t colour_count, std::atomic<bool>* changed) {
  Vulkan_Buffer_Slice* vg = &data->video_gradient;
  int64_t sum = 0;
  for (int64_t i = 0; i < count; i++)
    if (streams[i].total_frames > 0) sum = std::min(sum + streams[i].total_frames, int64_t(1) << 50);
  uint64_t hash = gfx_video_gradient_layout_hash(streams, count);
  auto pending = [&] {
    _raise(changed);
    return Vulkan_GPU_Data_State::pending;
  };
  if (sum == 0) {
    _release(pool, vg);
    data->video_gradient_failed = false;
    data->video_gradient_failure_logged = false;
  } else if (data->video_gradient_failed && data->video_gradient_failed_hash == hash) {
    // Asking again for the same layout would fail again, every frame.
    return Vulkan_GPU_Data_State::failed;
  } else if (colour_count == 0) {
    // No new colours were supplied: the existing slice stays good as long as it was filled for
    // this same layout.
    return vg->lifetime.valid && data->video_gradient_layout_hash == hash ? Vulkan_GPU_Data_State::ready
                                                                           : pending();
  } else if (colour_count != sum || !colours) {
    return pending();
  } else if (colour_count == vg->count && vg->lifetime.valid && _gpu_done(pool, vg)) {
    memcpy(vg->cpu, colours, (size_t)colour_count * 4);
  } else {
    Vulkan_Buffer_Slice fresh;
    if (!_allocate(pool, data->alignment, colour_count, 4, &fresh)) {
      // Remembering the failed hash stops retries until the layout changes or the streams become
      // empty.
      data->video_gradient_failed = true;
      data->video_gradient_failed_hash = hash;
      data->video_gradient_layout_hash = 0;
      return _fail(pool, vg, &data->video_gradient_failure_logged,
                   "Persistent pool exhausted while allocating video gradients");
    }
    memcpy(fresh.cpu, colours, (size_t)colour_count * 4);
    _release(pool, vg);
    *vg = fresh;
  }
  if (sum > 0) data->video_gradient_failed = false, data->video_gradient_failure_logged = false;
  // The hash is stored before returning, so a new layout reports pending once and the next call
  // with the same layout can report ready.
  bool differed = data->video_gradient_layout_hash != hash;
  data->video_gradient_layout_hash = hash;
  return differed ? pending() : Vulkan_GPU_Data_State::ready;
}

void vulkan_gpu_data_release(Vulkan_Offset_Buffer* pool, Vulkan_GPU_Data* data) {
  _release(pool, &data->waveform);
  _release(pool, &data->video_gradient);
  // The alignment is a setting rather than content, so it survives the wipe and later allocations
  // still honour it.
  uint32_t alignment = data->alignment;
  *data = {};
  data->alignment = alignment;
}

// Call this for each submission that reads the buffers; without it _gpu_done would let an update
// overwrite data still being read.
void vulkan_gpu_data_mark_used(Vulkan_Offset_Buffer* pool, Vulkan_GPU_Data* data, uint64_t submission_index) {
  if (data->waveform.lifetime.valid) vulkan_offset_mark_used(pool, &data->waveform.lifetime, submission_index);
  if (data->video_gradient.lifetime.valid)
    vulkan_offset_mark_used(pool, &data->video_gradient.lifetime, submission_index);
}
