#pragma once
// The output ring between the mixer (the timeline update thread, its only
// producer) and the playback device callback (its only consumer):
// interleaved float frames, no lock and no allocation after init. Both
// counters only grow and count frames; a frame lives at counter mod capacity.
// Each side hands out contiguous spans (acquire) and publishes them with a
// release store (commit), so the other side sees the samples before the count.

#include <atomic>
#include <cstdint>

struct Audio_Ring {
  float* samples;     // capacity x channels floats, owned
  int64_t capacity;   // frames
  int32_t channels;
  alignas(64) std::atomic<int64_t> write;  // frames committed by the producer
  alignas(64) std::atomic<int64_t> read;   // frames committed by the consumer
};

// False (the ring left empty and unusable) for a size or channel count below 1
// or when the memory cannot be had.
bool audio_ring_init(Audio_Ring* ring, int64_t frames, int32_t channels);
void audio_ring_fini(Audio_Ring* ring);

// Producer: up to `frames` writable frames from the write position, as one
// contiguous span (fewer at the wrap or when the ring is nearly full; 0 when
// full).
int64_t audio_ring_write_acquire(Audio_Ring* ring, int64_t frames, float** span);
// Publishes `frames` of the span acquired last (more than it held are clamped).
void audio_ring_write_commit(Audio_Ring* ring, int64_t frames);

// Consumer: up to `frames` readable frames as one contiguous span.
int64_t audio_ring_read_acquire(Audio_Ring* ring, int64_t frames, const float** span);
void audio_ring_read_commit(Audio_Ring* ring, int64_t frames);

// Frames waiting to be read, and room to write; exact on the calling side's
// own counter, a lower bound of the other side's progress.
int64_t audio_ring_frames(const Audio_Ring* ring);
int64_t audio_ring_space(const Audio_Ring* ring);
