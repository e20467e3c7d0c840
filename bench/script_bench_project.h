#pragma once
// The project the script benchmarks dispatch against: a new project with the
// usual defaults and a script context over it, without an application.

#include "src/dynamic/project/document.h"
#include "src/dynamic/scripting/scripting.h"
#include "src/dynamic/settings/settings.h"
#include "src/dynamic/timeline/time_index.h"

inline Project_State* script_bench_project_make() {
  Project_State* state = project_state_create();
  New_Project_Defaults d = {};
  d.video_width = 1920;
  d.video_height = 1080;
  d.frame_rate = 30;
  d.audio_sample_rate = 48000;
  d.audio_bitrate = 320000;
  project_clear(state, &d);
  return state;
}

inline void script_bench_context(Script_Context* ctx, Project_State* state) {
  ctx->commands = SCRIPT_COMMANDS;
  ctx->project = state;
  ctx->user = state;
  ctx->procs.clip_time_index_sync = [](void* user) { clip_time_index_sync(((Project_State*)user)->timeline); };
  ctx->procs.clip_is_live = [](void* user, uint64_t h) {
    return clip_get(((Project_State*)user)->timeline, h) != nullptr;
  };
}
