#pragma once
// What the document commands share: the application's state, parameter
// readers, the undo step and stopping playback.

#include <algorithm>
#include <optional>
#include <string>

#include "src/dynamic/action/action.h"
#include "src/dynamic/audio/audio.h"
#include "src/dynamic/project/autosave.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/project/file.h"
#include "src/dynamic/scripting/scripting.h"
#include "src/dynamic/translate.h"

// The integer parameter `name` when present (the dispatcher has checked its type).
inline std::optional<int64_t> script_param_int(const Script_Params& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

inline std::optional<std::string> script_param_string(const Script_Params& params,
                                                      const char* name) {
  auto it = params.find(name);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

inline std::optional<bool> script_param_bool(const Script_Params& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// One undo step named by the English `message`, translated here.
inline void script_checkpoint(Script_Context* ctx, bool modified, const char* message) {
  if (ctx->procs.history_checkpoint)
    ctx->procs.history_checkpoint(ctx->user, modified, tr(message));
}
