// Exports from scripts: start one with the render panel's settings, read its
// progress and outcome, cancel it. The export runs in the background.

#include <unistd.h>

#include "src/dynamic/encoder/configuration.h"
#include "src/dynamic/scripting/commands_common.h"

namespace {

// Replies leave through descriptor tables: each field entry pairs a name and a type with an offset
// into a reply struct, and script_write_value gets the descriptor with the struct's address.
// Starting a render queues an action and processes it in the same call; its progress is then
// polled from the job's atomics while a stage runs and from the stored result otherwise. The
// settings commands share one reply builder, and the setter finishes its tests on a local copy
// before it writes to the project, the timeline and the export state. Starting a render and
// changing settings are both refused while an export runs.
const char* const RENDER_STATE_NAMES[] = {"idle", "video", "audio", "muxing", "done", "failed"};
// A name table is indexed by the numeric value of its enumeration, so names must stand in the
// enumeration's order, and a new value needs both a name here and a higher value_count in the
// descriptor.
const char* const ENCODER_FAILURE_NAMES[] = {"none",          "encoder_open", "encoder_resolution",
                                             "encoder_error", "out_of_memory", "output_write",
                                             "media_unavailable", "stalled", "gpu_stalled"};
// Indexed by warning bit number, not by mask: bit 0 is "encoder_fallback" and bit 4 is "no_audio".
const char* const ENCODER_WARNING_NAMES[] = {"encoder_fallback", "eight_bit", "software_encoder", "low_disk_space",
                                             "no_audio"};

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
// The width is that of uint8_t because the reply stores bit numbers as bytes. The count is the
// same constant that bounds the loop in _warnings, so the name table must hold at least that many
// entries.
const Script_Type ENCODER_WARNING{.kind = Script_Type_Kind::enumeration,
                                  .name = "Encoder_Warning",
                                  .width = sizeof(uint8_t),
                                  .values = ENCODER_WARNING_NAMES,
                                  .value_count = ENCODER_NOTE_COUNT};
const Script_Type ENCODER_WARNING_LIST = script_list_type<std::vector<uint8_t>>(&ENCODER_WARNING);

// Read through the offsets in RENDER_FIELDS, so a member's C++ type must agree with the descriptor
// given for it there. A member without an entry in that table does not reach the script.
struct Script_Reply_Render {
  Script_Render_State state;
  // Both counters stay 0 unless a stage is running, so a script cannot use them to tell a finished
  // render from an idle one; it has to read the state.
  int32_t frames_done;
  int32_t frames_total;
  std::string path;
  Encoder_Failure failure;
  std::string detail;
  std::vector<uint8_t> warnings;  // Encoder_Warning bit numbers, ascending
};

// The member's own name becomes the key that scripts see, so renaming a member of the reply struct
// changes the script interface.
#define RENDER_FIELD(name, type) {#name, nullptr, type, offsetof(Script_Reply_Render, name)}
const Script_Field RENDER_FIELDS[] = {
    RENDER_FIELD(state, &RENDER_STATE),      RENDER_FIELD(frames_done, &SCRIPT_TYPE_I32),
    RENDER_FIELD(frames_total, &SCRIPT_TYPE_I32), RENDER_FIELD(path, &SCRIPT_TYPE_STRING),
    RENDER_FIELD(failure, &ENCODER_FAILURE), RENDER_FIELD(detail, &SCRIPT_TYPE_STRING),
    RENDER_FIELD(warnings, &ENCODER_WARNING_LIST),
};
#undef RENDER_FIELD

// Turns a bit mask into the list of its set bit numbers, lowest first. For example 0b10010 gives
// {1, 4}, which is written as "eight_bit" and "no_audio". Bits at or above ENCODER_NOTE_COUNT are
// dropped, as they have no name.
std::vector<uint8_t> _warnings(uint32_t bits) {
  std::vector<uint8_t> out;
  for (uint8_t i = 0; i < ENCODER_NOTE_COUNT; i++) {
    if (bits & (1u << i)) out.push_back(i);
  }
  return out;
}

// Reads the state once and chooses the source of the other fields by it, so one reply does not mix
// live progress with the stored outcome.
Script_Reply_Render _render_reply(const Export_State* e) {
  const Render_Job* job = &e->job;
  // Zero initialization matters: each branch below fills only some fields, and the rest must read
  // as 0 or as an empty string.
  Script_Reply_Render r = {};
  r.state = export_script_state(e);
  r.path = e->target_path;
  bool running = r.state == Script_Render_State::video || r.state == Script_Render_State::audio ||
                 r.state == Script_Render_State::muxing;
  if (running) {
    // read_idx counts in timeline frames, so the start of the range is taken off: with begin_frame
    // 100 and read_idx 130 the reply says 30.
    r.frames_done = (int32_t)(job->read_idx.load(std::memory_order_acquire) - job->config.begin_frame);
    // end_frame belongs to the range, hence the + 1: frames 100 to 199 are 100 frames.
    r.frames_total = (int32_t)(job->config.end_frame - job->config.begin_frame + 1);
    // A running job reports no failure and leaves detail empty; job->result is read only in the
    // other branch, when no stage is running.
    r.failure = Encoder_Failure::none;
    r.warnings = _warnings(job->notes.load(std::memory_order_acquire));
  } else {
    // Covers idle, done and failed. After a start has reset the result, these fields describe the
    // newest run and not the one before it.
    r.failure = job->result.failure;
    r.detail = job->result.detail;
    r.warnings = _warnings(job->result.warnings);
  }
  return r;
}

}  // namespace

// field_count is written by hand and must equal the number of entries in RENDER_FIELDS. The nested
// types are reached through the pointers in that table.
const Script_Type SCRIPT_TYPE_RENDER{.kind = Script_Type_Kind::record,
                                     .name = "Script_Reply_Render",
                                     .fields = RENDER_FIELDS,
                                     .field_count = 7};

// Tests that the project has clips, that no export runs, that the encoder probe is done and that
// no audio is being recorded, and only then touches the path or the old result. A start refused by
// one of these tests therefore leaves the last outcome readable. The "true" in the reply covers
// the queued action; the course of the export comes from script_cmd_render_status.
Script_Error script_cmd_render_start(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  App_State* app = ctx->app;
  Export_State* e = &app->export_state;
  if (!render_timeline_has_clips(app->project.timeline)) return script_error("not_allowed", "The project has no clips");
  if (export_running(e)) return script_error("not_allowed", "A render is in progress");
  // The acquire load makes what was written before a matching release store of the flag visible to
  // this thread.
  if (!e->encoder_probe_done.load(std::memory_order_acquire)) {
    return script_error("not_ready",
                        "Tarno did not yet examine the encoders of this computer. Try again in a moment");
  }
  if (app->audio.recording_active.load(std::memory_order_acquire)) {
    return script_error("not_allowed", "A render cannot start now");
  }
  // The path is optional. Without it the output path is not touched here, and the render uses what
  // is already set.
  if (std::optional<std::string> path = script_param_string(params, "path")) {
    std::string full = *path;
    // A relative path is joined to the working directory of the process: "out.mp4" in /home/a
    // becomes "/home/a/out.mp4". getcwd returns null when it fails, for example when the directory
    // does not fit the buffer, and then the path goes on as given.
    if (full.empty() || full[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + full;
    }
    encoder_output_path_set(&app->project_files, full);
  }
  // Must come before the action is processed, or the reset could erase a failure that the new run
  // has just stored.
  e->job.result = Render_Result{};
  if (!action_queue_append(app, Action_Type::render_start, action_params_none())) {
    return script_error("failed", "The action queue has no space for the action \"render_start\"");
  }
  // Handles the queue now instead of leaving it for a later pass, so a status request that follows
  // directly sees the action already processed.
  process_actions(app);
  out->append("true");
  return {};
}

Script_Error script_cmd_render_status(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  Script_Reply_Render reply = _render_reply(&ctx->app->export_state);
  // The reply goes in as a bare address, so the descriptor must be the one built for
  // Script_Reply_Render; the compiler cannot catch a mismatch.
  script_write_value(out, &SCRIPT_TYPE_RENDER, &reply);
  return {};
}

// Refuses when nothing runs, so a script can tell a cancel that came too late from one that was
// passed on. The state is not read again before the answer; a script that needs the end of the job
// polls script_cmd_render_status.
Script_Error script_cmd_render_cancel(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  Export_State* e = &ctx->app->export_state;
  if (!export_running(e)) return script_error("not_allowed", "No render is in progress");
  render_cancel(&e->job);
  out->append("true");
  return {};
}

// -- render.settings.get / render.settings.set ---------------------------------

namespace {

// The setter parses with these tables and the reply writes with them, so a value a script has read
// can be sent back unchanged. Here too the position of a name is its numeric value.
const char* const CODEC_NAMES[] = {"h264", "av1", "prores"};
const char* const BIT_DEPTH_NAMES[] = {"eight", "ten"};
const char* const PRESET_NAMES[] = {"fast", "balanced", "high_quality", "max_quality"};
const char* const PRORES_PROFILE_NAMES[] = {"proxy", "lt", "standard", "hq"};
const char* const ENCODER_KIND_NAMES[] = {"auto",  "nvenc",        "amf",      "qsv",  "vulkan",
                                          "media_foundation", "videotoolbox", "software", "vaapi"};
// The setter walks these six names by index to list the methods an encoder can use, so its loop
// bound changes together with this table.
const char* const RATE_METHOD_NAMES[] = {"cqp", "crf", "capped_crf", "qvbr", "cbr", "abr"};
const char* const MULTIPASS_NAMES[] = {"off", "quarter_res", "full_res"};

// Fixes the width at one byte, so it suits only enumerations that are stored in one byte. The
// count is not derived from the array and must be passed to match it.
constexpr Script_Type render_enum_type(const char* name, const char* const* values, int64_t count) {
  Script_Type t{};
  t.kind = Script_Type_Kind::enumeration;
  t.name = name;
  t.width = 1;
  t.values = values;
  t.value_count = count;
  return t;
}
const Script_Type CODEC_TYPE = render_enum_type("Encoder_Codec", CODEC_NAMES, 3);
const Script_Type BIT_DEPTH_TYPE = render_enum_type("Encoder_Bit_Depth", BIT_DEPTH_NAMES, 2);
// Also describes Encoder_Advanced::speed, which _write_advanced parses with the same names. A
// change to these names therefore affects two settings.
const Script_Type PRESET_TYPE = render_enum_type("Encoder_Preset", PRESET_NAMES, 4);
const Script_Type PRORES_PROFILE_TYPE = render_enum_type("Encoder_ProRes_Profile", PRORES_PROFILE_NAMES, 4);
const Script_Type ENCODER_KIND_TYPE = render_enum_type("Encoder_Kind", ENCODER_KIND_NAMES, 9);
const Script_Type RATE_METHOD_TYPE = render_enum_type("Encoder_Rate_Method", RATE_METHOD_NAMES, 6);
const Script_Type MULTIPASS_TYPE = render_enum_type("Encoder_Multipass", MULTIPASS_NAMES, 3);

// These offsets count from the start of Encoder_Advanced. The settings record adds the offset of
// its own advanced member through its field entry.
#define ADV_FIELD(name, type) {#name, nullptr, type, offsetof(Encoder_Advanced, name)}
const Script_Field ADVANCED_FIELDS[] = {
    ADV_FIELD(speed, &PRESET_TYPE),
    ADV_FIELD(keyframe_seconds, &SCRIPT_TYPE_I32),
    ADV_FIELD(scene_cut_keyframes, &SCRIPT_TYPE_BOOL),
    ADV_FIELD(b_frame_count, &SCRIPT_TYPE_I32),
    ADV_FIELD(b_frames_as_refs, &SCRIPT_TYPE_BOOL),
    ADV_FIELD(lookahead_frames, &SCRIPT_TYPE_I32),
    ADV_FIELD(multipass, &MULTIPASS_TYPE),
    ADV_FIELD(spatial_aq, &SCRIPT_TYPE_BOOL),
    ADV_FIELD(temporal_aq, &SCRIPT_TYPE_BOOL),
    ADV_FIELD(aq_strength, &SCRIPT_TYPE_I32),
    ADV_FIELD(weighted_prediction, &SCRIPT_TYPE_BOOL),
    ADV_FIELD(nonref_p_frames, &SCRIPT_TYPE_BOOL),
};
#undef ADV_FIELD
const Script_Type ADVANCED_TYPE{.kind = Script_Type_Kind::record,
                                .name = "Encoder_Advanced",
                                .fields = ADVANCED_FIELDS,
                                .field_count = 12};

// Gathers values that live in different places: the render settings and bitrates of the project
// document, the frame range of the timeline and the overwrite flag of the export state.
struct Script_Reply_Render_Settings {
  Encoder_Codec codec;
  Encoder_Bit_Depth bit_depth;
  Encoder_Preset preset;
  // Worked out for each reply and not stored: true when the settings no longer equal what their
  // preset stands for.
  bool custom;
  Encoder_ProRes_Profile prores_profile;
  Encoder_Kind encoder;
  Encoder_Rate_Method rate_method;
  int32_t quality_qp;
  bool two_pass;
  int64_t video_bitrate;
  int64_t audio_bitrate;
  Encoder_Advanced advanced;
  int32_t begin_frame;
  int32_t end_frame;
  // Tells an explicit start from the default, since begin_frame is 0 in both cases when a script
  // has set it to 0. end_frame_set does the same for the end.
  bool begin_frame_set;
  bool end_frame_set;
  bool overwrite;
};

#define SETTINGS_FIELD(name, type) {#name, nullptr, type, offsetof(Script_Reply_Render_Settings, name)}
const Script_Field SETTINGS_FIELDS[] = {
    SETTINGS_FIELD(codec, &CODEC_TYPE),
    SETTINGS_FIELD(bit_depth, &BIT_DEPTH_TYPE),
    SETTINGS_FIELD(preset, &PRESET_TYPE),
    SETTINGS_FIELD(custom, &SCRIPT_TYPE_BOOL),
    SETTINGS_FIELD(prores_profile, &PRORES_PROFILE_TYPE),
    SETTINGS_FIELD(encoder, &ENCODER_KIND_TYPE),
    SETTINGS_FIELD(rate_method, &RATE_METHOD_TYPE),
    SETTINGS_FIELD(quality_qp, &SCRIPT_TYPE_I32),
    SETTINGS_FIELD(two_pass, &SCRIPT_TYPE_BOOL),
    SETTINGS_FIELD(video_bitrate, &SCRIPT_TYPE_I64),
    SETTINGS_FIELD(audio_bitrate, &SCRIPT_TYPE_I64),
    SETTINGS_FIELD(advanced, &ADVANCED_TYPE),
    SETTINGS_FIELD(begin_frame, &SCRIPT_TYPE_I32),
    SETTINGS_FIELD(end_frame, &SCRIPT_TYPE_I32),
    SETTINGS_FIELD(begin_frame_set, &SCRIPT_TYPE_BOOL),
    SETTINGS_FIELD(end_frame_set, &SCRIPT_TYPE_BOOL),
    SETTINGS_FIELD(overwrite, &SCRIPT_TYPE_BOOL),
};
#undef SETTINGS_FIELD

// Passes the explicit end with its flag, and the timeline's end time to fall back on. The reply
// and the range test in the setter both use it, so they agree on where the range ends.
uint32_t _render_end_frame(const Timeline_Document* t) {
  return encoder_range_end_frame(t->has_encode_end, t->encode_end, timeline_end_time(t), t->sequence_timebase);
}

// Reads the stored state afresh. The setter calls it after its writes, so a script gets back the
// values after clamping and validation, which can differ from those it sent.
Script_Reply_Render_Settings _settings_reply(const App_State* app) {
  const Timeline_Document* t = app->project.timeline;
  const Project_Document& d = app->project.document;
  const Render_Settings& r = d.render_settings;
  Script_Reply_Render_Settings s = {};
  s.codec = r.codec;
  s.bit_depth = r.bit_depth;
  s.preset = r.preset;
  s.custom = !encoder_matches_preset(r);
  s.prores_profile = r.prores_profile;
  s.encoder = r.encoder;
  s.rate_method = r.rate_method;
  s.quality_qp = r.quality_qp;
  s.two_pass = r.two_pass;
  // The project stores bits per pixel, not a bitrate, so this number follows a change of picture
  // size or timebase even when no script touched the bitrate.
  s.video_bitrate =
      encoder_video_bitrate(t->master_video_size_x, t->master_video_size_y, t->sequence_timebase, d.bits_per_pixel);
  s.audio_bitrate = d.audio_bitrate;
  s.advanced = r.advanced;
  // The stored encode_begin counts only while its flag is set; otherwise the range starts at 0.
  s.begin_frame = t->has_encode_begin ? (int32_t)t->encode_begin : 0;
  s.end_frame = (int32_t)_render_end_frame(t);
  s.begin_frame_set = t->has_encode_begin;
  s.end_frame_set = t->has_encode_end;
  s.overwrite = app->export_state.overwrite;
  return s;
}

// The advanced settings in declaration order with the capability each needs.
struct Advanced_Setting {
  const char* name;
  // When false the setter skips the capability test and does not look at feature, so the feature
  // in such a row has no effect.
  bool gated;
  Encoder_Feature feature;
};
// Each name is also the parameter key that the setter looks for. aq_strength is tied to the
// spatial_aq capability, so an encoder without that capability refuses both.
const Advanced_Setting ADVANCED_SETTINGS[] = {
    {"speed", false, encoder_feature_opens},
    {"keyframe_seconds", false, encoder_feature_opens},
    {"scene_cut_keyframes", true, encoder_feature_scene_cut_keyframes},
    {"b_frame_count", true, encoder_feature_b_frames},
    {"b_frames_as_refs", true, encoder_feature_b_frames_as_refs},
    {"lookahead_frames", true, encoder_feature_lookahead},
    {"multipass", true, encoder_feature_multipass},
    {"spatial_aq", true, encoder_feature_spatial_aq},
    {"temporal_aq", true, encoder_feature_temporal_aq},
    {"aq_strength", true, encoder_feature_spatial_aq},
    {"weighted_prediction", true, encoder_feature_weighted_prediction},
    {"nonref_p_frames", true, encoder_feature_nonref_p_frames},
};

std::string _quoted(const char* text) { return std::string("\"") + text + "\""; }

// Changes only the settings that were given, then clamps the four numbers whether given or not, so
// a stored value out of range is corrected too. multipass is left to the caller, which parses it
// before the first write so that a wrong name can still be refused.
void _write_advanced(const Script_Params& params, Encoder_Advanced* a) {
  auto i32 = [&](const char* name, int32_t* field) {
    // Saturates before narrowing. A plain cast would wrap 4294967301 to 5, which looks valid; here
    // it becomes INT32_MAX, and the clamp below turns that into 30 for keyframe_seconds.
    if (std::optional<int64_t> v = script_param_int(params, name)) {
      *field = (int32_t)std::clamp<int64_t>(*v, INT32_MIN, INT32_MAX);
    }
  };
  auto flag = [&](const char* name, bool* field) {
    if (std::optional<bool> v = script_param_bool(params, name)) *field = *v;
  };
  Script_Error ignored{};
  a->speed = (Encoder_Speed)script_enum_param(params, "speed", PRESET_NAMES, (int64_t)a->speed, &ignored);
  i32("keyframe_seconds", &a->keyframe_seconds);
  flag("scene_cut_keyframes", &a->scene_cut_keyframes);
  i32("b_frame_count", &a->b_frame_count);
  flag("b_frames_as_refs", &a->b_frames_as_refs);
  i32("lookahead_frames", &a->lookahead_frames);
  flag("spatial_aq", &a->spatial_aq);
  flag("temporal_aq", &a->temporal_aq);
  i32("aq_strength", &a->aq_strength);
  flag("weighted_prediction", &a->weighted_prediction);
  flag("nonref_p_frames", &a->nonref_p_frames);
  a->keyframe_seconds = std::clamp(a->keyframe_seconds, 1, 30);
  a->b_frame_count = std::clamp(a->b_frame_count, 0, 4);
  a->lookahead_frames = std::clamp(a->lookahead_frames, 0, 64);
  a->aq_strength = std::clamp(a->aq_strength, 1, 15);
}

}  // namespace

// The count is 17 because the nested advanced record is one field here, with its own 12 fields in
// ADVANCED_FIELDS.
const Script_Type SCRIPT_TYPE_RENDER_SETTINGS{.kind = Script_Type_Kind::record,
                                              .name = "Render_Settings",
                                              .fields = SETTINGS_FIELDS,
                                              .field_count = 17};

Script_Error script_cmd_render_settings_get(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  Script_Reply_Render_Settings reply = _settings_reply(ctx->app);
  script_write_value(out, &SCRIPT_TYPE_RENDER_SETTINGS, &reply);
  return {};
}

// Works in two phases. The first only reads and may refuse; the second only writes and has no way
// to fail. A new test belongs in the first phase, since a refusal after a write would leave the
// settings half changed.
Script_Error script_cmd_render_settings_set(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  App_State* app = ctx->app;
  Export_State* e = &app->export_state;
  if (export_running(e)) return script_error("not_allowed", "A render is in progress");
  Encoder_Support support = encoder_support_of(e);
  if (!support.ready) {
    return script_error("not_ready",
                        "Tarno did not yet examine the encoders of this computer. Try again in a moment");
  }
  // Phase 1: every test before anything is written.
  Render_Settings r = app->project.document.render_settings;
  Script_Error error{};
  // Keeps the first error: after one parameter has failed, the later ones are not parsed and
  // return their current value. That lets the calls below run in a row with a single test at the
  // end.
  auto parsed = [&](const char* name, std::span<const char* const> names, int64_t current) {
    if (!error.failed) {
      Script_Error e1{};
      int64_t v = script_enum_param(params, name, names, current, &e1);
      if (e1.failed) error = e1;
      return v;
    }
    return current;
  };
  Encoder_Codec codec = (Encoder_Codec)parsed("codec", CODEC_NAMES, (int64_t)r.codec);
  Encoder_Preset preset = (Encoder_Preset)parsed("preset", PRESET_NAMES, (int64_t)r.preset);
  Encoder_Bit_Depth depth = (Encoder_Bit_Depth)parsed("bit_depth", BIT_DEPTH_NAMES, (int64_t)r.bit_depth);
  Encoder_ProRes_Profile profile =
      (Encoder_ProRes_Profile)parsed("prores_profile", PRORES_PROFILE_NAMES, (int64_t)r.prores_profile);
  Encoder_Kind kind = (Encoder_Kind)parsed("encoder", ENCODER_KIND_NAMES, (int64_t)r.encoder);
  Encoder_Rate_Method method = (Encoder_Rate_Method)parsed("rate_method", RATE_METHOD_NAMES, (int64_t)r.rate_method);
  Encoder_Multipass multipass =
      (Encoder_Multipass)parsed("multipass", MULTIPASS_NAMES, (int64_t)r.advanced.multipass);
  if (error.failed) return error;

  // Only an encoder named in this call can be refused. A stored one that does not suit a new codec
  // is handled further down by falling back to auto.
  bool has_encoder = params.contains("encoder") && params["encoder"].is_string();
  if (has_encoder && kind != Encoder_Kind::auto_) {
    int64_t row = encoder_candidate_row(&support, codec, kind);
    // A negative row means there is no candidate for this codec and encoder. It is tested first so
    // that it is not used as an index.
    if (row < 0 || !encoder_has(support.rows[row], encoder_feature_opens)) {
      return script_error("not_allowed", "The encoder " + _quoted(ENCODER_KIND_NAMES[(int)kind]) +
                                             " cannot encode " + _quoted(CODEC_NAMES[(int)codec]) +
                                             " on this computer");
    }
  }
  // With a stored encoder that has no row for the new codec, the capabilities below are those of
  // the automatic choice.
  Encoder_Kind asked = encoder_candidate_row(&support, codec, kind) >= 0 ? kind : Encoder_Kind::auto_;
  Encoder_Resolved resolved = encoder_resolved_support(&support, codec, asked);
  const char* display = resolved.row >= 0 ? ENCODER_CANDIDATES[resolved.row].display_name : "";
  // The capability tests that follow look at the encoder that would really run, which matters for
  // auto, where the name alone says nothing about features.
  uint32_t features = resolved.features;
  bool has_depth = params.contains("bit_depth") && params["bit_depth"].is_string();
  // As with the encoder, only a depth given in this call is refused; a stored ten bit setting goes
  // on to encoder_validate_selection. ProRes skips the capability test.
  if (has_depth && depth == Encoder_Bit_Depth::ten && codec != Encoder_Codec::prores &&
      !encoder_has(features, encoder_feature_ten_bit)) {
    return script_error("not_allowed", std::string("The encoder ") + display + " cannot encode 10 bit");
  }
  bool has_method = params.contains("rate_method") && params["rate_method"].is_string();
  // Tested ahead of the general capability check so that ProRes gets a message of its own and not
  // a list of usable methods.
  if (has_method && codec == Encoder_Codec::prores) {
    return script_error("not_allowed", "ProRes has no rate control. Its profile sets the size");
  }
  if (has_method && !encoder_has(features, encoder_rate_method_feature(method))) {
    // Builds the list for the message from the same capability bits as the test, for example
    // "cqp", "cbr" with the quotes included.
    std::string can;
    for (int32_t m = 0; m < 6; m++) {
      if (!encoder_has(features, encoder_rate_method_feature((Encoder_Rate_Method)m))) continue;
      if (!can.empty()) can += ", ";
      can += _quoted(RATE_METHOD_NAMES[m]);
    }
    return script_error("not_allowed", std::string("The encoder ") + display + " cannot use the rate method " +
                                           _quoted(RATE_METHOD_NAMES[(int)method]) + ". It can use " + can);
  }
  std::optional<bool> two_pass = script_param_bool(params, "two_pass");
  bool has_preset = params.contains("preset") && params["preset"].is_string();
  if (two_pass && *two_pass) {
    // Works out the method that will be in force after the writes. A method in this call decides;
    // a preset without a method counts as not abr, because it may replace the stored one; only
    // without both does the stored method count. So two_pass with just a preset is refused even if
    // abr is stored.
    bool abr = has_method ? method == Encoder_Rate_Method::abr : !has_preset && r.rate_method == Encoder_Rate_Method::abr;
    if (!abr) return script_error("not_allowed", "Two passes need the rate method \"abr\"");
    if (!encoder_has(features, encoder_feature_two_pass)) {
      return script_error("not_allowed", std::string("The encoder ") + display + " cannot do two passes");
    }
  }
  for (const Advanced_Setting& s : ADVANCED_SETTINGS) {
    // The presence of the key is enough, whatever its value: "temporal_aq": false is refused too
    // on an encoder without that capability.
    if (s.gated && params.contains(s.name) && !encoder_has(features, s.feature)) {
      return script_error("not_allowed", std::string("The encoder ") + display + " does not use the setting " +
                                             _quoted(s.name));
    }
  }

  // Phase 2: the writes, in order.
  Timeline_Document* t = app->project.timeline;
  Project_Document* d = &app->project.document;
  // Goes from general to specific: codec, then preset, then single values, so that a value given
  // in the same call wins over the preset. The codec must also come before quality_qp, whose upper
  // limit is read from r.codec.
  encoder_change_codec(&r, codec);
  if (has_preset) encoder_apply_preset(&r, preset);
  if (has_method) r.rate_method = method;
  if (std::optional<int64_t> qp = script_param_int(params, "quality_qp")) {
    r.quality_qp = (int32_t)std::clamp<int64_t>(*qp, 1, encoder_qp_max(r.codec));
  }
  if (two_pass) r.two_pass = *two_pass;
  if (std::optional<int64_t> bitrate = script_param_int(params, "video_bitrate")) {
    // Turns the bitrate into bits per pixel: 6220800 at 1920 x 1080 and timebase 30 is divided by
    // 62208000 and gives 0.1. At that size the clamp allows about 622 thousand to 62 million bits
    // per second. A picture without pixels avoids the division and ends at 0.01.
    double pixels = (double)t->master_video_size_x * (double)t->master_video_size_y * (double)t->sequence_timebase;
    float bpp = pixels > 0 ? (float)((double)*bitrate / pixels) : 0.0f;
    d->bits_per_pixel = std::clamp(bpp, 0.01f, 1.0f);
  }
  if (std::optional<int64_t> audio = script_param_int(params, "audio_bitrate")) {
    d->audio_bitrate = std::clamp<int64_t>(*audio, 64000, 320000);
  }
  if (std::optional<bool> overwrite = script_param_bool(params, "overwrite")) e->overwrite = *overwrite;
  // After the preset, so that single advanced settings override what the preset chose.
  _write_advanced(params, &r.advanced);
  if (params.contains("multipass")) r.advanced.multipass = multipass;
  if (std::optional<int64_t> begin = script_param_int(params, "begin_frame")) {
    // A negative value removes the explicit start, so -1 returns the range to frame 0.
    t->has_encode_begin = *begin >= 0;
    t->encode_begin = (uint32_t)std::clamp<int64_t>(*begin, 0, UINT32_MAX);
    // The start just given wins over an older end: with an end of 200 and a new start of 250 the
    // explicit end is dropped and the range runs to the default end.
    if (*begin >= 0 && _render_end_frame(t) <= t->encode_begin) t->has_encode_end = false;
  }
  if (std::optional<int64_t> end = script_param_int(params, "end_frame")) {
    t->has_encode_end = *end >= 0;
    t->encode_end = (uint32_t)std::clamp<int64_t>(*end, 0, UINT32_MAX);
    uint32_t begin = t->has_encode_begin ? t->encode_begin : 0;
    // The mirror case, and it runs second, so the end wins when one call gives both in the wrong
    // order: start 300 with end 200 leaves the range 0 to 200. An end equal to the start also
    // drops the start.
    if (*end >= 0 && begin >= t->encode_end) t->has_encode_begin = false;
  }
  // These three hold either the parameter or the value from before the call, so they replace
  // whatever the codec change or the preset put there.
  r.prores_profile = profile;
  r.bit_depth = depth;
  r.encoder = kind;
  // Must see the final combination, so it runs after the last change to r and before the copy goes
  // into the project.
  encoder_validate_selection(&support, &r);
  d->render_settings = r;
  script_checkpoint(ctx, true, "Encoder setting changed");
  Script_Reply_Render_Settings reply = _settings_reply(app);
  script_write_value(out, &SCRIPT_TYPE_RENDER_SETTINGS, &reply);
  return {};
}
