// The executable: the process life of the platform layer around the
// application core.

#include <fcntl.h>

#include <cstdlib>
#include <memory>

#include "lib/platform/main_loop.h"
#include "lib/platform/system_info.h"
#include "src/dynamic/main.h"

namespace {

constexpr int64_t ACTION_LOAD_FROM_PLATFORM = 8;

void _prepare(Platform_State* state) {
  app_prepare(state);
  state->logical_processor_count = system_logical_processor_count();
  // Tests read every event record the application thread receives.
  if (const char* dump = std::getenv("TARNO_EVENT_DUMP"); dump && dump[0]) {
    state->event_dump_fd = open(dump, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto state = std::make_unique<Platform_State>();
  Platform_Start start{};
  start.desc = {"tarno", "Tarno", ACTION_LOAD_FROM_PLATFORM};
  start.hooks = {app_init, app_loop, app_fini};
  start.prepare = _prepare;
  return platform_main(state.get(), argc, argv, start);
}
