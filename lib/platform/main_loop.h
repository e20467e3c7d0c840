#pragma once
// The life of the main thread: folders, lock, stamp, log, the application
// thread, then the event pump until the application quits.

#include "lib/platform/platform.h"

struct Platform_Start {
  App_Desc desc;
  Platform_App_Hooks hooks;
  // Runs on the main thread once the log is open and before any other thread
  // exists; sets up what the hooks need (`state->no_graphics` among it).
  void (*prepare)(Platform_State* state);
};

// Returns the process exit status.
int platform_main(Platform_State* state, int argc, char** argv, const Platform_Start& start);

// The event pump without any window system: waits for wake-ups and for
// SIGINT/SIGTERM (blocked in every thread, read through a signalfd).
struct Headless_Pump {
  int wake_fd;
  int signal_fd;
};
bool headless_pump_init(Headless_Pump* pump, Platform_State* state);
void headless_pump_run(Headless_Pump* pump, Platform_State* state);
void headless_pump_fini(Headless_Pump* pump);

// The SDL event pump (sdl_pump.cpp). False when SDL video cannot start.
struct Sdl_Pump;
Sdl_Pump* sdl_pump_init(Platform_State* state);
void sdl_pump_run(Sdl_Pump* pump, Platform_State* state);
// Handles what is queued without waiting (the drain at shutdown).
void sdl_pump_step(Sdl_Pump* pump, Platform_State* state);
void sdl_pump_fini(Sdl_Pump* pump, Platform_State* state);
