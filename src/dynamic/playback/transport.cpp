/*
 * Advances the playhead from elapsed monotonic time and derives how long the update thread sleeps
 * between wakes. Each clock update settles starts and seeks first, then picks one of three paths:
 * enter the freeze, stay in it until frames are ready, or ease the rate and move. The base
 * position and base time carry over between wakes, so every path that holds the playhead must
 * still renew the time.
 */
#include "src/dynamic/playback/transport.h"

#include <algorithm>
#include <cmath>

#include "src/dynamic/playback/frame_request.h"

void transport_clock_update(Playback_Transport* tr, std::atomic<int64_t>* playhead, const Transport_Clock_Input& in) {
  bool playing = tr->playing.load(std::memory_order_acquire);
  // a start is a seek to where the playhead stands: the clock begins frozen
  bool seeked = playing && !tr->clock_running;
  tr->clock_running = playing;
  // Clearing the flag before reading the target lets a seek posted in between set it again for the
  // next wake. This runs while stopped too.
  if (tr->seek_pending.exchange(false, std::memory_order_acq_rel)) {
    playhead->store(tr->seek_target_ns.load(std::memory_order_acquire), std::memory_order_release);
    seeked = true;
  }
  if (seeked) {
    tr->clock_base_pos_ns = playhead->load(std::memory_order_acquire);
    tr->clock_base_time_ns = in.now_ns;
  }
  if (!playing) return;
  // a stop asked of the application thread holds the clock until it is taken
  if (tr->stop_request.load(std::memory_order_acquire) != Transport_Stop::none) {
    tr->clock_base_time_ns = in.now_ns;
    return;
  }

  int64_t p0 = playhead->load(std::memory_order_acquire);
  float target = tr->target_rate.load(std::memory_order_relaxed);
  float rate = tr->rate.load(std::memory_order_relaxed);
  if (seeked) {
    tr->frozen = true;
  } else if (tr->frozen) {
    // Renewing the base each frozen wake keeps the held time out of the next elapsed value.
    tr->clock_base_pos_ns = p0;
    tr->clock_base_time_ns = in.now_ns;
    if (in.ahead_ready) {
      tr->frozen = false;
      tr->freeze_time_ns = 0;
      rate = target;
    }
  } else {
    int64_t elapsed = in.now_ns - tr->clock_base_time_ns;
    double tau = in.shown ? TRANSPORT_EASE_SHOWN_NS : TRANSPORT_EASE_LAGGING_NS;
    float k = std::exp((float)(-(double)elapsed / tau));
    // A zero or negative target makes slow equal the target, so the clamps below yield the target
    // at once, without easing.
    float slow = std::min(target, TRANSPORT_SLOW_RATE);
    float eased = rate + ((in.shown ? target : slow) - rate) * (1 - k);
    if (in.shown) {
      tr->freeze_time_ns = 0;
      // within 0.02 of the target the rate snaps to it
      float v = std::fabs(target - eased) <= 0.02f ? target : eased;
      rate = std::min(std::max(v, slow), target);
    } else {
      rate = std::min(std::max(eased, slow), target);
      // frames that cannot keep up even at the slowest rate: hold the clock
      if (target > 0 && rate <= slow + 0.001f) {
        // Easing from 1 towards 0.5 takes about 750 ms of lag to reach 0.501; only then does this
        // count start.
        tr->freeze_time_ns += elapsed;
        if (tr->freeze_time_ns >= TRANSPORT_LAG_FREEZE_NS) tr->frozen = true;
      }
    }
    if (tr->frozen) {
      tr->clock_base_pos_ns = p0;
    } else {
      // Builds on the unsnapped base, so part-frame progress survives snapping.
      int64_t pos = tr->clock_base_pos_ns + (int64_t)((double)elapsed * rate);
      playhead->store(in.fps >= 1 ? timeline_snap_to_frame(pos, in.fps) : pos, std::memory_order_release);
      tr->clock_base_pos_ns = pos;
    }
    tr->clock_base_time_ns = in.now_ns;
  }
  tr->rate.store(rate, std::memory_order_relaxed);

  int64_t p = playhead->load(std::memory_order_acquire);
  // Only crossing the end counts: a playhead already there, say after a seek, requests no stop.
  if (rate < 0 && p <= 0) {
    tr->stop_request.store(Transport_Stop::at_start, std::memory_order_release);
  } else if (in.timeline_end > 0 && p0 < in.timeline_end && p >= in.timeline_end) {
    tr->stop_request.store(Transport_Stop::at_end, std::memory_order_release);
  }
}

int64_t transport_wait_ns(const Playback_Transport* tr, int64_t fps) {
  int64_t frame = fps >= 1 ? sequence_frame_start(1, fps) : 16'666'667;
  float speed = std::fabs(tr->target_rate.load(std::memory_order_relaxed));
  // At rate 2 without a frame rate, this gives 8,333,333 ns.
  return speed > 1 ? (int64_t)((double)frame / speed) : frame;
}
