// Keyframe commands: switching a field's keyframes, adding, shaping and
// deleting keyframes by timeline position, and the box selection.

#include <algorithm>
#include <cmath>

#include "src/dynamic/effects/effect_values.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/scripting/commands_common.h"

namespace {

// The shared address and lock checks, then the field's schema row.
const Effect_Field* _kf_target(Script_Context* ctx, const Script_Params& params, Script_Effect_Target* target,
                               Script_Error* e) {
  *e = script_effect_from_params(ctx, params, target);
  // On nullptr the reason is in *e and the caller returns it unchanged. On success *e holds no
  // failure, so the commands go on using the same variable for their later checks.
  if (e->failed) return nullptr;
  // This must follow the lookup, because it reads the document and clip that the lookup put into
  // target.
  if ((*e = script_clip_lock_check(target->doc, target->clip)).failed) return nullptr;
  return &effect_schema(target->effect->params.kind)->fields[target->field_index];
}

Script_Error _kf_not_keyable() { return script_error("not_allowed", "This field cannot have keyframes"); }

// Client times are held inside the timeline before any arithmetic.
int64_t _kf_time(const Script_Params& params, const char* name) {
  // A missing or negative time becomes 0 and one past the end becomes SCRIPT_TIME_MAX, so the
  // mapping to source time gets a bounded number.
  return std::clamp<int64_t>(script_param_int(params, name).value_or(0), 0, SCRIPT_TIME_MAX);
}

// [dt_ns, dv]: an integer and a number that is finite as a 32-bit float.
Script_Error _kf_handle(const nlohmann::json& value, int64_t* dt, float* dv) {
  // The tests run left to right and stop at the first false one, so the elements are read only
  // once the value is known to be an array of two.
  bool ok = value.is_array() && value.size() == 2 && value[0].is_number_integer() && value[1].is_number();
  if (ok) {
    *dt = std::clamp<int64_t>(value[0].get<int64_t>(), -SCRIPT_TIME_MAX, SCRIPT_TIME_MAX);
    *dv = value[1].is_number_integer() ? (float)value[1].get<int64_t>() : (float)value[1].get<double>();
    // A dv of 1e39 is finite as a double but infinite as a float, so the test has to come after
    // the narrowing. dt and dv may already be written when this fails, so callers must drop them
    // on error.
    ok = std::isfinite(*dv);
  }
  if (!ok) return script_error("bad_params", "A handle must be [dt_ns, dv]: an integer and a number");
  return {};
}

Script_Error _kf_no_keyframe() { return script_error("not_found", "The field has no keyframe at this position"); }

// The first keyframe of the channel, in time order, that lies at timeline position `at`; -1 when none does.
int64_t _kf_index_at(const Clip* clip, const Keyframe_Array& a, int64_t at) {
  // Each stored source time is mapped to the timeline and compared exactly, without tolerance. A
  // client therefore has to send the very position the keyframe maps to; one nanosecond off finds
  // nothing.
  for (int64_t k = 0; k < a.count; k++) {
    if (keyframe_timeline_position(clip, a.data[k].time_ns) == at) return k;
  }
  return -1;
}

}  // namespace

Script_Error script_cmd_keyframes_set(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Effect_Target target;
  Script_Error e{};
  const Effect_Field* field = _kf_target(ctx, params, &target, &e);
  if (!field) return e;
  // The checks all come before keyframe_field_configure, so a refused command leaves the field as
  // it was.
  if (!field->keyframable) return _kf_not_keyable();
  std::optional<bool> enabled = script_param_bool(params, "enabled");
  std::optional<bool> coupled = script_param_bool(params, "coupled");
  std::optional<float> smoothing;
  // A smoothing value that is not a number counts as absent, and is an error only when neither of
  // the other two settings is given.
  if (auto it = params.find("smoothing"); it != params.end() && it->is_number()) {
    double v = it->is_number_integer() ? (double)it->get<int64_t>() : it->get<double>();
    // Out-of-range numbers are held, not refused: 1.7 becomes 1 and -0.2 becomes 0.
    smoothing = (float)std::min(std::max(v, 0.0), 1.0);
  }
  // These test presence, not value, so "enabled": false on its own is a valid request.
  if (!smoothing && !enabled && !coupled) {
    return script_error("bad_params", "Give \"enabled\", \"smoothing\", or \"coupled\"");
  }
  // Giving "coupled" as false is refused on such a field too, because the test is for presence.
  if (coupled && (field->kind == Effect_Field_Kind::color || field->components < 2)) {
    return script_error("not_allowed", "Only a field with two or more number components can be coupled");
  }
  // A null pointer marks a setting that was not given, which keeps it apart from an explicit false
  // or 0. The pointers lead to locals and hold only for this call.
  keyframe_field_configure(target.doc, target.effect, target.field_index, coupled ? &*coupled : nullptr,
                           smoothing ? &*smoothing : nullptr, enabled ? &*enabled : nullptr);
  script_write_effect(out, target.doc, target.clip, target.effect);
  return {};
}

Script_Error script_cmd_keyframe_add(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Effect_Target target;
  Script_Error e{};
  const Effect_Field* field = _kf_target(ctx, params, &target, &e);
  if (!field) return e;
  if (!field->keyframable) return _kf_not_keyable();
  float values[4];
  if ((e = script_value_components(*params.find("value"), *field, values)).failed) return e;
  // Keyframes store source time, so the clamped timeline position is mapped through the clip
  // before it is used.
  int64_t t = clip_source_time_at(target.clip, _kf_time(params, "at_ns"));
  // The preset found here is the default for the enum read below, so it applies when the client
  // names none. Only the field's first channel is consulted.
  Keyframe_Preset preset = keyframe_starting_preset(&target.effect->channels[field->channel], t, Keyframe_Preset::linear);
  bool given = script_param_string(params, "preset").has_value();
  preset = (Keyframe_Preset)script_enum_param(params, "preset", SCRIPT_KEYFRAME_PRESET_NAMES, (int64_t)preset, &e);
  if (e.failed) return e;
  // Only an explicit "custom" is refused. The starting preset may itself be custom, and then it
  // passes.
  if (given && preset == Keyframe_Preset::custom) {
    return script_error("bad_params", "The preset \"custom\" comes from keyframe.set_handles");
  }
  if (!keyframe_field_put(target.doc, target.effect, target.field_index, t, preset, given, values)) {
    return script_error("failed", "The keyframe did not fit in memory");
  }
  script_write_effect(out, target.doc, target.clip, target.effect);
  return {};
}

Script_Error script_cmd_keyframe_set_handles(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Effect_Target target;
  Script_Error e{};
  const Effect_Field* field = _kf_target(ctx, params, &target, &e);
  if (!field) return e;
  int64_t component = script_param_int(params, "component").value_or(0);
  // The component is added to the field's first channel to index the channels, so it must be in
  // range first. With three components starting at channel 4, component 2 reaches channel 6 and
  // component 3 is refused. A color field accepts component 0 only.
  if (component < 0 || component >= field->components || (component != 0 && field->kind == Effect_Field_Kind::color)) {
    return script_error("bad_params", "The field has no curve for this component");
  }
  auto in_it = params.find("in"), out_it = params.find("out");
  Keyframe_Handle_Edit edit{};
  edit.has_in = in_it != params.end();
  edit.has_out = out_it != params.end();
  if (!edit.has_in && !edit.has_out) return script_error("bad_params", "Give \"in\", \"out\", or both");
  // Both handles are parsed before the edit is applied, so a bad "out" does not leave a changed
  // "in" behind.
  if (edit.has_in && (e = _kf_handle(*in_it, &edit.in_dt, &edit.in_dv)).failed) return e;
  if (edit.has_out && (e = _kf_handle(*out_it, &edit.out_dt, &edit.out_dv)).failed) return e;
  int64_t at = script_param_int(params, "at_ns").value_or(0);
  Keyframe_Channel* channel = &target.effect->channels[field->channel + component];
  int64_t index = _kf_index_at(target.clip, channel->keyframes, at);
  if (index < 0) return _kf_no_keyframe();
  keyframe_handles_set(target.doc, channel, index, edit);
  script_write_effect(out, target.doc, target.clip, target.effect);
  return {};
}

Script_Error script_cmd_keyframe_delete(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Effect_Target target;
  Script_Error e{};
  const Effect_Field* field = _kf_target(ctx, params, &target, &e);
  if (!field) return e;
  int64_t at = script_param_int(params, "at_ns").value_or(0);
  bool found = false;
  int64_t t = 0;
  // The components may have keyframes at different times, so the channels are searched in order
  // until one has a keyframe at this position.
  for (int64_t j = 0; j < field->components && !found; j++) {
    const Keyframe_Array& a = target.effect->channels[field->channel + j].keyframes;
    int64_t index = _kf_index_at(target.clip, a, at);
    if (index < 0) continue;
    // The keyframe's own stored source time is kept for the removal, which avoids mapping the
    // position back and perhaps missing it by rounding.
    t = a.data[index].time_ns;
    found = true;
  }
  if (!found) return _kf_no_keyframe();
  // A position maps from one source time, so channels before the one found
  // have no keyframe there: removing from the whole field is the same.
  keyframe_remove_from_field(target.doc, target.effect, target.field_index, t);
  script_write_effect(out, target.doc, target.clip, target.effect);
  return {};
}

Script_Error script_cmd_keyframes_select(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Effect_Target target;
  Script_Error e{};
  const Effect_Field* field = _kf_target(ctx, params, &target, &e);
  if (!field) return e;
  int64_t from = script_param_int(params, "from_ns").value_or(0);
  int64_t to = script_param_int(params, "to_ns").value_or(0);
  bool add = script_param_bool(params, "add").value_or(false);
  // The bounds go on as given, neither ordered nor clamped here. Without "add" the flag is false,
  // and the reply is the returned count instead of the effect.
  int64_t count = keyframe_field_box_select(target.doc, target.clip, target.effect, target.field_index, from, to, add);
  script_write_int(out, count);
  return {};
}
