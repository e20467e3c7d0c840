/*
 * Implements a ring for one producer and one consumer over a single float array that is zeroed at
 * allocation. A side acquires a span, fills or drains it, then commits; a transfer that crosses
 * the wrap takes two such rounds. Equal counters mean empty and a difference of the full capacity
 * means full, so no slot has to stay unused to tell the two apart. Init and fini reset both
 * counters without synchronizing, so neither side may be running during them.
 */
#include "src/dynamic/audio/ring.h"

#include <algorithm>
#include <new>

bool audio_ring_init(Audio_Ring* ring, int64_t frames, int32_t channels) {
  ring->samples = nullptr;
  ring->capacity = 0;
  ring->channels = 0;
  ring->write.store(0, std::memory_order_relaxed);
  ring->read.store(0, std::memory_order_relaxed);
  if (frames < 1 || channels < 1) return false;
  ring->samples = new (std::nothrow) float[(size_t)(frames * channels)]();
  if (!ring->samples) return false;
  ring->capacity = frames;
  ring->channels = channels;
  return true;
}

void audio_ring_fini(Audio_Ring* ring) {
  delete[] ring->samples;
  ring->samples = nullptr;
  ring->capacity = 0;
  ring->write.store(0, std::memory_order_relaxed);
  ring->read.store(0, std::memory_order_relaxed);
}

namespace {

// The span from `position` of at most `available` frames that stops at the end
// of the buffer.
int64_t _span(const Audio_Ring* ring, int64_t position, int64_t available, int64_t frames) {
  // With capacity 8, position 13, 6 frames available and 6 wanted, the slot is 5 and to_end is 3,
  // so 3 frames come back and the other 3 need a second call.
  int64_t to_end = ring->capacity - position % ring->capacity;
  return std::max<int64_t>(0, std::min({frames, available, to_end}));
}

}  // namespace

int64_t audio_ring_write_acquire(Audio_Ring* ring, int64_t frames, float** span) {
  *span = nullptr;
  if (!ring->samples) return 0;
  int64_t w = ring->write.load(std::memory_order_relaxed);
  int64_t r = ring->read.load(std::memory_order_acquire);
  int64_t n = _span(ring, w, ring->capacity - (w - r), frames);
  if (n > 0) *span = ring->samples + (w % ring->capacity) * ring->channels;
  return n;
}

void audio_ring_write_commit(Audio_Ring* ring, int64_t frames) {
  if (!ring->samples || frames <= 0) return;
  int64_t w = ring->write.load(std::memory_order_relaxed);
  int64_t r = ring->read.load(std::memory_order_acquire);
  // Clamps by the same limits as the acquire. The reader can only have freed more room since then,
  // so a commit of what was acquired goes through whole, while a larger one stops at the wrap.
  frames = _span(ring, w, ring->capacity - (w - r), frames);
  ring->write.store(w + frames, std::memory_order_release);
}

int64_t audio_ring_read_acquire(Audio_Ring* ring, int64_t frames, const float** span) {
  *span = nullptr;
  if (!ring->samples) return 0;
  int64_t r = ring->read.load(std::memory_order_relaxed);
  int64_t w = ring->write.load(std::memory_order_acquire);
  int64_t n = _span(ring, r, w - r, frames);
  if (n > 0) *span = ring->samples + (r % ring->capacity) * ring->channels;
  return n;
}

void audio_ring_read_commit(Audio_Ring* ring, int64_t frames) {
  if (!ring->samples || frames <= 0) return;
  int64_t r = ring->read.load(std::memory_order_relaxed);
  int64_t w = ring->write.load(std::memory_order_acquire);
  frames = _span(ring, r, w - r, frames);
  ring->read.store(r + frames, std::memory_order_release);
}

// The read counter first: it never passes the write counter loaded after it.
int64_t audio_ring_frames(const Audio_Ring* ring) {
  int64_t r = ring->read.load(std::memory_order_acquire);
  int64_t w = ring->write.load(std::memory_order_acquire);
  return std::clamp<int64_t>(w - r, 0, ring->capacity);
}

int64_t audio_ring_space(const Audio_Ring* ring) { return ring->capacity - audio_ring_frames(ring); }
