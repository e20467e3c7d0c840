// Loads arbitrary bytes as a saved layout in a running editor core, then
// draws a frame with whatever was applied. Nothing may crash or leak; a file
// the load accepts must save back to bytes that load again unchanged, and a
// refused file must leave the arrangement as it was.
#include <sanitizer/lsan_interface.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/platform/file_write.h"
#include "src/dynamic/frontend/layout_presets.h"
#include "tests/core_harness.h"

namespace {

constexpr uint64_t FUZZ_MAIN_WINDOW = 0x7300;

Core_Harness* fuzz_core;
int64_t fuzz_windows_opened;

void fuzz_core_stop() {
  __lsan_unregister_root_region(fuzz_core->app(), sizeof(App_State));
  core_harness_stop(fuzz_core);
  delete fuzz_core;
}

// Floating windows open as entries of the input set, the way the platform's
// opener enters them, so restored panel windows take part in the frame.
Window_Handle fuzz_window_open(void*, UI_ID id, float width, float height, float x, float y) {
  return core_input_window_open(fuzz_core->app(), FUZZ_MAIN_WINDOW + (uint64_t)++fuzz_windows_opened, id, width,
                                height, x, y);
}

void fuzz_window_close(void*, Window_Handle window) {
  if (Input_Window* w = input_window_find(&fuzz_core->app()->input_windows, window)) w->destroy_in_this_frame = true;
}

int32_t fuzz_screens(void*, float (*out)[4], int32_t max) {
  if (max < 1) return 0;
  out[0][0] = 0;
  out[0][1] = 0;
  out[0][2] = 1920;
  out[0][3] = 1080;
  return 1;
}

void fuzz_core_start() {
  fuzz_core = new Core_Harness();
  core_harness_start(fuzz_core);
  core_harness_main_window(fuzz_core, FUZZ_MAIN_WINDOW, 1280, 800);
  // The state block is a mapping of its own; the leak checker must look
  // inside it to see what the editor still owns between inputs.
  __lsan_register_root_region(fuzz_core->app(), sizeof(App_State));
  atexit(fuzz_core_stop);
  Panel_Window_Services& s = fuzz_core->app()->editor.docking.services;
  s.user = nullptr;
  s.open = fuzz_window_open;
  s.close = fuzz_window_close;
  s.move = nullptr;
  s.screens = fuzz_screens;
  App_State* app = fuzz_core->app();
  if (!core_harness_frames_until(fuzz_core, [app] { return app->fonts != nullptr; })) std::abort();
  if (!core_harness_frames(fuzz_core, 2)) std::abort();
}

std::vector<uint8_t> fuzz_arrangement() {
  std::vector<uint8_t> out;
  if (!layout_preset_encode(fuzz_core->app(), &out)) std::abort();
  return out;
}

void fuzz_write(const std::string& name, const uint8_t* data, size_t size) {
  std::string path, error;
  if (!layout_preset_path(fuzz_core->app(), name, &path)) std::abort();
  if (!file_write_replace(path, data, size, 0644, &error)) std::abort();
}

// Runs frames until the arrangement stops changing: dividers ease toward
// their targets and snap to whole pixels over a few frames.
std::vector<uint8_t> fuzz_settled() {
  std::vector<uint8_t> last = fuzz_arrangement();
  for (int i = 0; i < 600; i++) {
    if (!core_harness_frame(fuzz_core)) std::abort();
    std::vector<uint8_t> now = fuzz_arrangement();
    if (now == last) return now;
    last = std::move(now);
  }
  std::abort();
}

void fuzz_load(const std::string& name) {
  if (!layout_preset_request_set(&fuzz_core->app()->layout_preset_request, name)) std::abort();
  if (!core_harness_frame(fuzz_core)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_core_start();
  std::vector<uint8_t> base = fuzz_settled();
  std::string dir;
  if (!layout_presets_dir(fuzz_core->app(), &dir)) std::abort();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) std::abort();
  fuzz_write("base", base.data(), base.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  App_State* app = fuzz_core->app();
  std::vector<uint8_t> before = fuzz_arrangement();  // settled by the last input
  fuzz_write("input", data, size);
  fuzz_load("input");
  bool taken = app->config.layout_preset == "input";
  std::vector<uint8_t> applied = fuzz_settled();
  if (!taken) {
    if (applied != before) std::abort();
  } else {
    // What the editor made of the file is a layout it can reload as is. One
    // round is allowed to move a divider by a pixel: the load clamps shares
    // that the panel's pixel snap may leave just under the minimum.
    std::vector<uint8_t> again = applied;
    for (int round = 0; round < 2; round++) {
      applied = again;
      fuzz_write("again", applied.data(), applied.size());
      fuzz_load("again");
      if (app->config.layout_preset != "again") std::abort();
      again = fuzz_settled();
    }
    if (again != applied) std::abort();
  }
  fuzz_load("base");
  if (app->config.layout_preset != "base") std::abort();
  fuzz_settled();
  return 0;
}
