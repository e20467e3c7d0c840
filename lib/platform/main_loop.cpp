/*
 * Runs the main thread from start-up to exit, and provides the event pump used without graphics.
 * platform_main sets up the instance lock and log, publishes the shared state, prepares a pump and
 * only then starts the application thread. The headless pump sleeps in poll until its eventfd or a
 * termination signal wakes it, then processes queued messages. After the pump ends, messages are
 * still served until the application thread reports that it is done, and only then is it joined.
 */
#include "lib/platform/main_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "lib/platform/display_tick.h"
#include "lib/platform/folders.h"
#include "lib/platform/instance.h"
#include "lib/platform/requests.h"

namespace {

void _headless_wake(Platform_State* state) {
  Headless_Pump* pump = (Headless_Pump*)state->pump.data;
  uint64_t one = 1;
  // Only an interrupted write is retried. If the counter is full the write fails, but the
  // descriptor is then readable anyway and the pump still wakes.
  while (::write(pump->wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

const Window_System _no_window_system{};

void _raise_stack_limit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_STACK, &rl) != 0) return;
  uint64_t target = stack_limit_target(rl.rlim_cur, rl.rlim_max, RLIM_INFINITY);
  if (target == 0) return;
  // Only the soft limit changes; the target never exceeds the hard limit, so no privilege is
  // needed.
  rl.rlim_cur = target;
  setrlimit(RLIMIT_STACK, &rl);
}

void _sleep_1ms() {
  timespec ts{0, 1000000};
  // nanosleep stores the unslept time back into ts, so a retry finishes the same millisecond.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool headless_pump_init(Headless_Pump* pump, Platform_State* state) {
  pump->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A signalfd receives only signals that are blocked, which is why platform_main blocks both
  // before calling this.
  pump->signal_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (pump->wake_fd < 0 || pump->signal_fd < 0) {
    // One of the two descriptors may have opened; fini closes that one and skips the negative one.
    headless_pump_fini(pump);
    return false;
  }
  state->pump.wake = _headless_wake;
  // The wake callback keeps this pointer, so the pump must outlive every wake call.
  state->pump.data = pump;
  return true;
}

void headless_pump_run(Headless_Pump* pump, Platform_State* state) {
  for (;;) {
    pollfd fds[2] = {{pump->wake_fd, POLLIN, 0}, {pump->signal_fd, POLLIN, 0}};
    int r = poll(fds, 2, -1);
    // An interrupted poll is harmless: revents were set to 0 above, so the pass just processes
    // messages and polls again.
    if (r < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      // The descriptor is non-blocking. The first read resets the counter and the next one fails,
      // which ends the loop.
      while (::read(pump->wake_fd, &v, sizeof v) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      while (::read(pump->signal_fd, &info, sizeof info) == (ssize_t)sizeof info) {
        LOG_INFOF(&state->source_logger, "[platform] Quit on signal %u", info.ssi_signo);
        platform_push_quit(state);
      }
    }
    // Messages are handled after the wake counter is drained, so a wake that arrives meanwhile
    // makes the next poll return at once and is not lost.
    if (process_app_messages(state, &_no_window_system)) break;
  }
}

void headless_pump_fini(Headless_Pump* pump) {
  if (pump->wake_fd >= 0) ::close(pump->wake_fd);
  if (pump->signal_fd >= 0) ::close(pump->signal_fd);
  pump->wake_fd = pump->signal_fd = -1;
}

int platform_main(Platform_State* state, int argc, char** argv, const Platform_Start& start) {
  state->desc = start.desc;
  state->hooks = start.hooks;
  state->event_dump_fd = -1;

  Platform_Folders folders;
  std::string state_folder = ".";
  // Without a home folder the lock, stamp and log go into the working folder.
  if (platform_folders_resolve(&folders)) state_folder = folders.state;
  std::string stamp = launch_stamp_make(::time(nullptr));
  Instance_Start instance;
  instance_start(state_folder, state->desc.name, stamp, &instance);

  state->source_logger = {instance.log_fd, LOG_OPTIONS_SOURCE, LOG_DEBUG, ""};
  state->plain_logger = {instance.log_fd, LOG_OPTIONS_PLAIN, LOG_DEBUG, ""};
  // Start-up failures still reach the terminal after stderr went to the log.
  int terminal = dup(2);
  // dup does not carry over close-on-exec, so it is set here to keep child programs from
  // inheriting the terminal descriptor.
  if (terminal >= 0) fcntl(terminal, F_SETFD, FD_CLOEXEC);
  // From here on, text written to stderr, such as the fatal futex message, lands in the log.
  if (instance.log_fd >= 0) dup2(instance.log_fd, 2);
  state->running_stamp_path = instance.running_stamp_path;
  // The release store comes after the loggers are set, so a thread that loads the pointer with
  // acquire sees them filled in.
  g_platform_state.store(state, std::memory_order_release);

  LOG_INFOF(&state->source_logger, "[platform] %s launched", state->desc.display_name.c_str());
  if (!instance.crash_log_path.empty()) {
    LOG_WARNF(&state->source_logger, "[platform] The previous run did not end cleanly; its log is %s",
              instance.crash_log_path.c_str());
  }
  for (int i = 0; i < argc; i++) state->args.push_back(argv[i]);
  _raise_stack_limit();
  // Has to run before no_graphics is read below, as it may set it.
  if (start.prepare) start.prepare(state);

  // Termination signals are read by the pump; no other thread may take them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The -1 values make the shared fini call at the end do nothing when the SDL pump was used.
  Headless_Pump headless{-1, -1};
  Sdl_Pump* sdl = nullptr;
  if (state->no_graphics) {
    // New threads inherit the signal mask, so the block must come before the display tick and
    // application threads start.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (!headless_pump_init(&headless, state)) {
      LOG_ERRORF(&state->source_logger, "[platform] Cannot start the event loop");
      return 1;
    }
  } else {
    sdl = sdl_pump_init(state);
    if (!sdl) {
      dprintf(terminal >= 0 ? terminal : 2,
              "tarno: cannot open a window (no display?); -no_graphics runs without one\n");
      if (terminal >= 0) ::close(terminal);
      // Removing the stamp keeps the next launch from treating this orderly exit as a crash.
      if (!state->running_stamp_path.empty()) ::unlink(state->running_stamp_path.c_str());
      return 1;
    }
  }
  if (terminal >= 0) ::close(terminal);
  Display_Tick tick{};
  if (state->no_graphics) display_tick_start(&tick, state, 60);

  uint64_t thread = 0;
  if (!platform_thread_start(&thread, _application_thread, state, "application")) {
    LOG_ERRORF(&state->source_logger, "[platform] Cannot start the application thread");
    return 1;
  }
  if (sdl) {
    sdl_pump_run(sdl, state);
  } else {
    headless_pump_run(&headless, state);
  }
  // The application thread may still need the main thread while it ends.
  while (state->app_thread_done.load(std::memory_order_acquire) == 0) {
    // Both branches handle what is queued without waiting, so the done flag is checked again about
    // every millisecond.
    if (sdl) {
      sdl_pump_step(sdl, state);
    } else {
      process_app_messages(state, &_no_window_system);
    }
    _sleep_1ms();
  }
  pthread_join((pthread_t)thread, nullptr);
  display_tick_stop(&tick);
  if (sdl) sdl_pump_fini(sdl, state);
  headless_pump_fini(&headless);
  // Cleared last, once the application thread has been joined and the pumps are closed.
  g_platform_state.store(nullptr, std::memory_order_release);
  return 0;
}
