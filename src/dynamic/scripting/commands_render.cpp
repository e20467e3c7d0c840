// Exports from scripts: start one with the render panel's settings, read its
// progress and outcome, cancel it. The export runs in the background.

#include <unistd.h>

#include "src/dynamic/scripting/commands_common.h"

namespace {

const char* const RENDER_STATE_NAMES[] = {"idle", "video", "audio", "muxing", "done", "failed"};
const char* const ENCODER_FAILURE_NAMES[] = {"none",          "encoder_open", "encoder_resolution",
                                             "encoder_error", "out_of_memory", "output_write",
                                             "media_unavailable", "stalled", "gpu_stalled"};
const char* const ENCODER_WARNING_NAMES[] = {"no_audio", "low_disk_space"};

const Script_Type RENDER_STATE{.kind = Script_Type_Kind::enumeration,
                               .name = "Script_Render_State",
                               .width = sizeof(Script_Render_State),
                               .values = RENDER_STATE_NAMES,
                               .value_count = 6};
const Script_Type ENCODER_FAILURE{.kind = Script_Type_Kind::enumeration,
                                  .name = "Encoder_Failure",
                                  .width = sizeof(Encoder_Failure),
                                  .values = ENCODER_FAILURE_NAMES,
                                  .value_count = 9};
const Script_Type ENCODER_WARNING{.kind = Script_Type_Kind::enumeration,
                                  .name = "Encoder_Warning",
                                  .width = sizeof(uint8_t),
                                  .values = ENCODER_WARNING_NAMES,
                                  .value_count = 2};
const Script_Type ENCODER_WARNING_LIST = script_list_type<std::vector<uint8_t>>(&ENCODER_WARNING);

struct Script_Reply_Render {
  Script_Render_State state;
  int32_t frames_done;
  int32_t frames_total;
  std::string path;
  Encoder_Failure failure;
  std::string detail;
  std::vector<uint8_t> warnings;  // Encoder_Warning bit numbers, ascending
};

#define RENDER_FIELD(name, type) {#name, nullptr, type, offsetof(Script_Reply_Render, name)}
const Script_Field RENDER_FIELDS[] = {
    RENDER_FIELD(state, &RENDER_STATE),      RENDER_FIELD(frames_done, &SCRIPT_TYPE_I32),
    RENDER_FIELD(frames_total, &SCRIPT_TYPE_I32), RENDER_FIELD(path, &SCRIPT_TYPE_STRING),
    RENDER_FIELD(failure, &ENCODER_FAILURE), RENDER_FIELD(detail, &SCRIPT_TYPE_STRING),
    RENDER_FIELD(warnings, &ENCODER_WARNING_LIST),
};
#undef RENDER_FIELD

bool _has_clips(const Timeline_Document* doc) {
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i)) return true;
  }
  return false;
}

std::vector<uint8_t> _warnings(uint32_t bits) {
  std::vector<uint8_t> out;
  for (uint8_t i = 0; i < 2; i++) {
    if (bits & (1u << i)) out.push_back(i);
  }
  return out;
}

Script_Reply_Render _render_reply(const Export_State* e) {
  const Render_Job* job = &e->job;
  Script_Reply_Render r = {};
  r.state = export_script_state(e);
  r.path = e->target_path;
  bool running = r.state == Script_Render_State::video || r.state == Script_Render_State::audio ||
                 r.state == Script_Render_State::muxing;
  if (running) {
    r.frames_done = (int32_t)(job->read_idx.load(std::memory_order_acquire) - job->config.begin_frame);
    r.frames_total = (int32_t)(job->config.end_frame - job->config.begin_frame + 1);
    r.failure = Encoder_Failure::none;
    r.warnings = _warnings(job->notes);
  } else {
    r.failure = job->result.failure;
    r.detail = job->result.detail;
    r.warnings = _warnings(job->result.warnings);
  }
  return r;
}

}  // namespace

const Script_Type SCRIPT_TYPE_RENDER{.kind = Script_Type_Kind::record,
                                     .name = "Script_Reply_Render",
                                     .fields = RENDER_FIELDS,
                                     .field_count = 7};

Script_Error script_cmd_render_start(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  App_State* app = ctx->app;
  Export_State* e = &app->export_state;
  if (!_has_clips(app->project.timeline)) return script_error("not_allowed", "The project has no clips");
  if (export_running(e)) return script_error("not_allowed", "A render is in progress");
  if (!e->encoder_probe_done.load(std::memory_order_acquire)) {
    return script_error("not_ready",
                        "Tarno did not yet examine the encoders of this computer. Try again in a moment");
  }
  if (app->audio.recording_active.load(std::memory_order_acquire)) {
    return script_error("not_allowed", "A render cannot start now");
  }
  if (std::optional<std::string> path = script_param_string(params, "path")) {
    std::string full = *path;
    if (full.empty() || full[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + full;
    }
    encoder_output_path_set(&app->project_files, full);
  }
  e->job.result = Render_Result{};
  if (!action_queue_append(app, Action_Type::render_start, action_params_none())) {
    return script_error("failed", "The action queue has no space for the action \"render_start\"");
  }
  process_actions(app);
  out->append("true");
  return {};
}

Script_Error script_cmd_render_status(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  Script_Reply_Render reply = _render_reply(&ctx->app->export_state);
  script_write_value(out, &SCRIPT_TYPE_RENDER, &reply);
  return {};
}

Script_Error script_cmd_render_cancel(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  Export_State* e = &ctx->app->export_state;
  if (!export_running(e)) return script_error("not_allowed", "No render is in progress");
  render_cancel(&e->job);
  out->append("true");
  return {};
}
