/*
 * Runs a timer thread that sets `display_tick` once per refresh period while `wants_frames` is
 * nonzero and otherwise parks on that futex. `display_link_exists` is both the thread's run flag
 * and the sign to the application thread that ticks will come.
 */
#include "lib/platform/display_tick.h"

#include <pthread.h>
#include <time.h>

#include "lib/platform/platform.h"

namespace {

void* _display_tick_thread(void* data) {
  Display_Tick* tick = (Display_Tick*)data;
  Platform_State* state = tick->state;
  while (state->display_link_exists.load(std::memory_order_acquire)) {
    if (state->wants_frames.load(std::memory_order_acquire) == 0) {
      // Returns at once if the value has already left zero, so a wake between the load and the
      // wait is not lost.
      futex_wait(&state->wants_frames, 0, -1);
      continue;
    }
    timespec ts{0, (long)tick->period_ns};
    // An interrupted sleep writes the remaining time back to `ts`, so the retry does not lengthen
    // the period.
    while (nanosleep(&ts, &ts) != 0) {
    }
    state->display_tick.store(1, std::memory_order_release);
    futex_wake(&state->display_tick, 1);
  }
  return nullptr;
}

}  // namespace

bool display_tick_start(Display_Tick* tick, Platform_State* state, int refresh_hz) {
  if (refresh_hz <= 0) refresh_hz = 60;
  tick->state = state;
  tick->period_ns = 1000000000ll / refresh_hz;
  // Set before the thread starts, since its loop ends as soon as it reads zero.
  state->display_link_exists.store(1, std::memory_order_release);
  tick->started = platform_thread_start(&tick->thread, _display_tick_thread, tick, "display_tick");
  if (!tick->started) state->display_link_exists.store(0, std::memory_order_release);
  return tick->started;
}

void display_tick_stop(Display_Tick* tick) {
  if (!tick->started) return;
  Platform_State* state = tick->state;
  state->display_link_exists.store(0, std::memory_order_release);
  // Release a timer parked on `wants_frames` and an application thread
  // waiting for a tick that will not come.
  state->wants_frames.fetch_add(2, std::memory_order_release);
  futex_wake(&state->wants_frames, 1);
  state->display_tick.store(1, std::memory_order_release);
  futex_wake(&state->display_tick, 1);
  pthread_join((pthread_t)tick->thread, nullptr);
  state->wants_frames.fetch_sub(2, std::memory_order_release);
  tick->started = false;
}
