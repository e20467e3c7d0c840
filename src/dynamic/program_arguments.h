#pragma once
// The command line: switches written "-name", "-name:value" or "-name=value",
// and any number of paths to open.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/platform/log.h"

struct Program_Arguments {
  bool vsync_off;
  bool fullscreen;
  bool gpudebug;
  bool gpuvalidation;
  bool warp;
  bool stable_power_state;
  bool no_graphics;  // forces the Null graphics backend: no window, no GPU
  bool ffmpeg_no_hwaccel;
  bool spall;
  int64_t window_x;
  int64_t window_y;
  bool no_focus;
  bool demo;
  // Every argument that is not an option, made absolute against the folder
  // the program was started from.
  std::vector<std::string> overflow;
};

// The process's arguments, filled once at start-up.
extern Program_Arguments program_arguments;

struct Program_Arguments_Result {
  bool ok;
  bool help;
  std::string error;  // the first error, which ended parsing
};

// `args[0]` (the program path) is skipped. Logs the help text or the error.
Program_Arguments_Result init_program_arguments(Program_Arguments* out,
                                                const std::vector<std::string>& args,
                                                const Logger* logger,
                                                const std::string& working_folder);
