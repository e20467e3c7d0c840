/*
 * Runs a script server on its own thread, the way an application's frame loop would. start() fills
 * in the server and the context and only then launches the thread, because _run() reads both at
 * once. Each turn of the loop pumps pass 0 and then pass 1 until the destructor sets quit and
 * joins. The callbacks find the loop through the user pointer and leave their counts in atomics
 * that tests poll.
 */
#include "tests/script_test_loop.h"

#include <chrono>
#include <string>

namespace {

void _request_redraw(void* user) {
  auto* f = (Test_Frame_Loop*)user;
  f->redraws++;
  std::lock_guard lock(f->mutex);
  f->redraw_requested = true;
  f->wake.notify_one();
}

bool _queue_quit(void* user) {
  auto* f = (Test_Frame_Loop*)user;
  if (!f->quit_queues) return false;
  f->quits++;
  if (f->quit_stops_server) f->want_enabled = false;
  return true;
}

void _log_error(void* user, const char* text) {
  if (std::string(text) == "[scripting] the script server could not start")
    ((Test_Frame_Loop*)user)->start_failures++;
}

void _run(Test_Frame_Loop* f) {
  while (!f->quit) {
    {
      std::unique_lock lock(f->mutex);
      // The predicate catches a redraw requested before the wait began. The 5 ms limit bounds how
      // long a quit, which notifies nobody, goes unnoticed.
      f->wake.wait_for(lock, std::chrono::milliseconds(5), [f] { return f->redraw_requested; });
      f->redraw_requested = false;
    }
    bool enabled = f->want_enabled;
    f->current_pass = 0;
    script_server_pump(&f->server, &f->ctx, &enabled, 0);
    f->current_pass = 1;
    script_server_pump(&f->server, &f->ctx, &enabled, 1);
    if (!enabled) f->want_enabled = false;
    f->frames++;
  }
  bool off = false;
  script_server_pump(&f->server, &f->ctx, &off, 0);
}

}  // namespace

void Test_Frame_Loop::start(const Script_Server_Options& options,
                            std::span<const Script_Command> table) {
  server.options = options;
  ctx.commands = table;
  ctx.procs.request_redraw = _request_redraw;
  ctx.procs.queue_quit = _queue_quit;
  ctx.procs.log_error = _log_error;
  ctx.user = this;
  thread = std::thread(_run, this);
}

void Test_Frame_Loop::wait_frames(int n) {
  int64_t until = frames + n;
  while (frames < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Test_Frame_Loop::~Test_Frame_Loop() {
  quit = true;
  if (thread.joinable()) thread.join();
}
