#pragma once
// Stands in for the application around a script server: a frame-loop thread
// that sleeps until a redraw is requested (or 5 ms pass) and then runs both
// server passes. The thread owns the server and the context; tests and
// benchmarks only talk to it over sockets and the atomics below.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "src/dynamic/scripting/scripting.h"

struct Test_Frame_Loop {
  Script_Server server{};
  Script_Context ctx{};
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool redraw_requested = false;  // under `mutex`
  std::atomic<bool> quit{false};
  std::atomic<bool> want_enabled{true};  // the setting; a failed start switches it off
  std::atomic<int64_t> frames{0};
  std::atomic<int> redraws{0};
  std::atomic<int> current_pass{-1};
  std::atomic<bool> quit_queues{true};
  std::atomic<int> quits{0};
  // A queued quit switches the server off, as the shutdown would.
  std::atomic<bool> quit_stops_server{false};
  std::atomic<int> start_failures{0};

  void start(const Script_Server_Options& options, std::span<const Script_Command> table);
  void wait_frames(int n);
  ~Test_Frame_Loop();
};
