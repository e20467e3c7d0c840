/*
 * Drives the application thread from the init hook to the fini hook. A normal pass waits until a
 * frame is due, moves the queued input events into one array, lets the loop hook use them and then
 * releases what is left of them. A quit ends the loop before the hook sees that batch, and the
 * main thread learns of it through the request queue.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/platform/platform.h"
#include "lib/platform/display_tick.h"

namespace {

void _dump_events(Platform_State* state) {
  if (state->event_dump_fd < 0) return;
  std::string text;
  for (int64_t i = 0; i < state->frame_event_count; i++) {
    text += platform_event_describe(state->frame_events[i]);
    text += '\n';
  }
  size_t off = 0;
  // A write may take just part of the text, so the rest is retried from `off`; an error drops the
  // remainder of this frame's dump.
  while (off < text.size()) {
    ssize_t n = ::write(state->event_dump_fd, text.data() + off, text.size() - off);
    if (n <= 0) break;
    off += (size_t)n;
  }
}

void _idle_wait(Platform_State* state) {
  int64_t now = clock_monotonic_ns();
  int64_t idle = platform_idle_elapsed(state, now);
  if (state->idle_throttle) {
    bool want = idle < PLATFORM_IDLE_LIMIT_NS;
    uint32_t old = state->wants_frames.exchange(want ? 1 : 0);
    // Signalling just the changes wakes a timer thread parked on zero without a futex call on
    // steady frames.
    if (old != (uint32_t)want) futex_wake(&state->wants_frames, 1);
    if (want && state->display_link_exists.load(std::memory_order_acquire)) {
      if (state->display_tick.load(std::memory_order_acquire) == 0) {
        futex_wait(&state->display_tick, 0, 100 * 1000000ll);
      }
      state->display_tick.store(0, std::memory_order_release);
    }
  } else if (state->wants_frames.exchange(0) != 0) {
    futex_wake(&state->wants_frames, 1);
  }
  if (idle >= PLATFORM_IDLE_LIMIT_NS) {
    // Raised before the decision to sleep and lowered after the wait, so a thread that reads it
    // cannot find it false while this one is blocked on the semaphore.
    state->sleeping.store(true);
    if (platform_idle_take_sleep(state, now)) {
      int64_t limit = platform_idle_sleep_ns(state, clock_monotonic_ns());
      if (limit < 0) semaphore_wait(&state->sleep_semaphore);
      else if (limit > 0) semaphore_wait_for(&state->sleep_semaphore, limit);
      state->redraw_requested.store(false);
    }
    state->sleeping.store(false);
  }
}

}  // namespace

bool platform_app_turn(Platform_State* state) {
  // The cap ends the drain even while producers keep pushing; what remains stays in the ring.
  int64_t n = 0;
  Platform_Event e;
  while (n < EVENT_RING_SIZE && ring_pop(&state->events, &e)) state->frame_event_storage[n++] = e;
  state->frame_events = state->frame_event_storage;
  state->frame_event_count = n;
  _dump_events(state);

  int64_t dropped = state->events_dropped.load(std::memory_order_relaxed);
  if (dropped != state->events_dropped_logged) {
    // The counter is cumulative, so the difference is logged: 12 drops with 5 already logged
    // reports 7.
    LOG_WARNF(&state->source_logger, "[platform] %lld input events were dropped: the event queue was full",
              (long long)(dropped - state->events_dropped_logged));
    state->events_dropped_logged = dropped;
  }

  int64_t quits = 0;
  for (int64_t i = 0; i < n; i++) quits += state->frame_event_storage[i].message.tag == Message_Quit;
  // A quit whose record a full ring dropped still counts once.
  if (quits == 0 && state->quit_pending.load(std::memory_order_acquire) > 0) quits = 1;
  if (quits > 0) {
    App_Message m{};
    m.tag = App_Message_Quit;
    for (int64_t i = 0; i < quits; i++) platform_push_request(state, m);
    for (int64_t i = 0; i < n; i++) platform_event_release(&state->frame_event_storage[i]);
    platform_wake_main(state);
    return false;
  }

  if (state->hooks.loop) state->hooks.loop(state);
  // Payloads the frame did not take out of their records are freed here.
  for (int64_t i = 0; i < n; i++) platform_event_release(&state->frame_event_storage[i]);
  // The records were just released, so the count goes to zero before anyone can walk them again.
  state->frame_event_count = 0;

  if (ring_count(&state->requests) > 0) platform_wake_main(state);
  return true;
}

void* _application_thread(void* data) {
  Platform_State* state = (Platform_State*)data;
  if (state->hooks.init) state->hooks.init(state);
  int64_t last = clock_realtime_ns();
  for (;;) {
    _idle_wait(state);
    if (!platform_app_turn(state)) break;
    int64_t now = clock_realtime_ns();
    // Spans the idle wait as well as the turn, so the frame after a sleep includes the time slept.
    state->frame_ns = now - last;
    last = now;
    state->frame_count++;
  }
  LOG_INFOF(&state->source_logger, "[platform] %s shutting down", state->desc.display_name.c_str());
  if (state->hooks.fini) state->hooks.fini(state);
  LOG_INFOF(&state->source_logger, "[platform] clean exit");
  if (!state->running_stamp_path.empty()) ::unlink(state->running_stamp_path.c_str());
  // Set after fini and the removal of the stamp, so whoever sees 1 knows that both are over.
  state->app_thread_done.store(1, std::memory_order_release);
  futex_wake(&state->app_thread_done, 1);
  platform_wake_main(state);
  return nullptr;
}
