// The executable: the process life of the platform layer around the editor.
// Until the application core exists, the application thread runs a minimal
// core that opens the main window, takes input and quits on request.

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "lib/platform/ffmpeg_log.h"
#include "lib/platform/main_loop.h"
#include "lib/platform/pool.h"
#include "lib/platform/system_info.h"
#include "src/dynamic/main.h"
#include "src/dynamic/program_arguments.h"

namespace {

constexpr int64_t ACTION_LOAD_FROM_PLATFORM = 8;

void _prepare(Platform_State* state) {
  char cwd[PATH_MAX];
  std::string working_folder = getcwd(cwd, sizeof cwd) ? cwd : "";
  if (!state->args.empty()) {
    init_program_arguments(&program_arguments, state->args, &state->source_logger, working_folder);
  }
  state->no_graphics = program_arguments.no_graphics;
  state->no_focus = program_arguments.no_focus;
  state->logical_processor_count = system_logical_processor_count();
  // Tests read every event record the application thread receives.
  if (const char* dump = std::getenv("TARNO_EVENT_DUMP"); dump && dump[0]) {
    state->event_dump_fd = open(dump, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
}

void _init(Platform_State* state) {
  log_system_info(&state->source_logger);
  ffmpeg_log_install();
  state->pool = new Worker_Pool();
  int32_t workers = platform_pool_worker_count(state->logical_processor_count);
  if (!pool_init(state->pool, workers, "worker", pool_worker_init, nullptr, pool_worker_fini,
                 nullptr)) {
    LOG_ERRORF(&state->source_logger, "Cannot start the worker pool");
  }
  if (!state->no_graphics) {
    Window_Handle w = platform_create_window(state, 1280, 720, (float)program_arguments.window_x,
                                             (float)program_arguments.window_y, false, false);
    if (!w) LOG_ERRORF(&state->source_logger, "The main window could not be created");
  }
}

void _loop(Platform_State* state) {
  platform_frame_begin(state);
  state->idle_throttle = true;
  if (state->frame_count == 0) LOG_DEBUGF(&state->source_logger, "first frame");
  for (int64_t i = 0; i < state->frame_event_count; i++) {
    Message_Tag tag = state->frame_events[i].message.tag;
    if (tag != Message_None) state->activity = true;
  }
  if (state->quit_requested.exchange(false)) platform_request_quit(state);
  platform_frame_end(state);
}

void _fini(Platform_State* state) {
  // Workers still inside a long task keep using the pool; it then stays.
  if (state->pool && pool_stop(state->pool, 2000000000ll) == 0) delete state->pool;
  state->pool = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  auto state = std::make_unique<Platform_State>();
  Platform_Start start{};
  start.desc = {"tarno", "Tarno", ACTION_LOAD_FROM_PLATFORM};
  start.hooks = {_init, _loop, _fini};
  start.prepare = _prepare;
  return platform_main(state.get(), argc, argv, start);
}
