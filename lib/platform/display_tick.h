#pragma once
// A timer thread in place of a display link: while the application thread
// wants frames it sets the display tick at the refresh rate, so an active
// editor draws at the display's pace and an idle one is not woken at all.

#include <cstdint>

struct Platform_State;

struct Display_Tick {
  Platform_State* state;
  uint64_t thread;
  int64_t period_ns;
  bool started;
};

bool display_tick_start(Display_Tick* tick, Platform_State* state, int refresh_hz);
// Stops and joins the timer thread.
void display_tick_stop(Display_Tick* tick);
