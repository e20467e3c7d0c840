// Effect commands, and what the effect and keyframe commands share: the
// effect type names, addressing an effect and a field, value lists, options
// and the effect reply.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "src/dynamic/effects/effect_edit.h"
#include "src/dynamic/effects/effect_values.h"
#include "src/dynamic/scripting/commands_common.h"

namespace {

// Lists, adds, removes and changes the effects of a clip for script commands, and describes an
// effect back to the script. Commands on an existing effect first resolve their parameters with
// script_effect_from_params; the changing ones then check the clip lock, validate the input,
// write, and reply with the state after the write. A reply is first built as a Script_Reply_Effect
// and then written by script_write_value from the Script_Type tables, so tables, reply structs and
// name lists have to change together. Kinds count from 1, so this table holds a kind's name at
// kind - 1 and must keep the order of the kind numbers.
const char* const EFFECT_TYPE_NAMES[EFFECT_KIND_COUNT] = {
    "transform",  "exposure",        "hue",        "saturation",  "vibrance",        "contrast",
    "brightness", "gamma",           "white_balance", "levels",   "invert",          "black_white",
    "sepia",      "threshold",       "posterize",  "vignette",    "rounded_corners", "chromatic_aberration",
    "sharpen",    "intrinsic_audio", "crop",       "color_space", "tone_map",        "chroma_key",
    "intrinsic_color", "text_reveal", "intrinsic_text",
};
// Indexed by the numeric value of Effect_Field_Kind, so the order must match that enumeration, and
// the value_count of 3 in FX_FIELD_KIND must match the length.
const char* const FIELD_KIND_NAMES[] = {"number", "toggle", "color"};

// The element type is passed by address, so a list type refers to its element's descriptor rather
// than holding one. The same holds for the other list types here.
const Script_Type FX_FLOAT_LIST = script_list_type<std::vector<float>>(&SCRIPT_TYPE_F32);
const Script_Type FX_FIELD_KIND{.kind = Script_Type_Kind::enumeration,
                                .name = "Effect_Field_Kind",
                                .width = sizeof(Effect_Field_Kind),
                                .values = FIELD_KIND_NAMES,
                                .value_count = 3};

// Each entry ties a reply key to a byte offset in the struct. The descriptor type must agree with
// the member's real type, because the compiler can't check a value that is reached through an
// offset.
const Script_Field FX_HANDLES_FIELDS[] = {
    {"in_dt_ns", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Keyframe_Handles, in_dt_ns)},
    {"in_dv", nullptr, &SCRIPT_TYPE_F32, offsetof(Script_Reply_Keyframe_Handles, in_dv)},
    {"out_dt_ns", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Keyframe_Handles, out_dt_ns)},
    {"out_dv", nullptr, &SCRIPT_TYPE_F32, offsetof(Script_Reply_Keyframe_Handles, out_dv)},
};
// field_count is written by hand here and in the records below. A field added to the table without
// raising the count lies outside the range the record declares.
const Script_Type FX_HANDLES{.kind = Script_Type_Kind::record,
                             .name = "Script_Reply_Keyframe_Handles",
                             .fields = FX_HANDLES_FIELDS,
                             .field_count = 4};
const Script_Type FX_HANDLES_LIST = script_list_type<std::vector<Script_Reply_Keyframe_Handles>>(&FX_HANDLES);

}  // namespace

// Stands outside the unnamed namespace, unlike its neighbours, and serves the keyframe records
// below. value_count must stay equal to the number of entries in SCRIPT_KEYFRAME_PRESET_NAMES that
// are in use.
const Script_Type SCRIPT_TYPE_KEYFRAME_PRESET{.kind = Script_Type_Kind::enumeration,
                                              .name = "Keyframe_Preset",
                                              .width = sizeof(Keyframe_Preset),
                                              .values = SCRIPT_KEYFRAME_PRESET_NAMES,
                                              .value_count = 7};

namespace {

// value and handles are parallel lists: the reply builder gives both one element per component of
// the field, so element 1 of each belongs to the second component.
const Script_Field FX_KEYFRAME_FIELDS[] = {
    {"at_ns", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Keyframe, at_ns)},
    {"value", nullptr, &FX_FLOAT_LIST, offsetof(Script_Reply_Keyframe, value)},
    {"preset", nullptr, &SCRIPT_TYPE_KEYFRAME_PRESET, offsetof(Script_Reply_Keyframe, preset)},
    {"handles", nullptr, &FX_HANDLES_LIST, offsetof(Script_Reply_Keyframe, handles)},
};
const Script_Type FX_KEYFRAME{.kind = Script_Type_Kind::record,
                              .name = "Script_Reply_Keyframe",
                              .fields = FX_KEYFRAME_FIELDS,
                              .field_count = 4};
const Script_Type FX_KEYFRAME_LIST = script_list_type<std::vector<Script_Reply_Keyframe>>(&FX_KEYFRAME);

// The key text and the offset come from the same token, so the key in the reply can't drift from
// the member it reads. Renaming a struct member therefore also renames the key that scripts see.
#define FX_FIELD(name, type) {#name, nullptr, type, offsetof(Script_Reply_Effect_Field, name)}
const Script_Field FX_EFFECT_FIELD_FIELDS[] = {
    FX_FIELD(name, &SCRIPT_TYPE_CSTRING),        FX_FIELD(label, &SCRIPT_TYPE_CSTRING),
    FX_FIELD(kind, &FX_FIELD_KIND),              FX_FIELD(value, &FX_FLOAT_LIST),
    FX_FIELD(keyframes_enabled, &SCRIPT_TYPE_BOOL), FX_FIELD(coupled, &SCRIPT_TYPE_BOOL),
    FX_FIELD(smoothing, &SCRIPT_TYPE_F32),       FX_FIELD(keyframes, &FX_KEYFRAME_LIST),
};
#undef FX_FIELD
const Script_Type FX_EFFECT_FIELD{.kind = Script_Type_Kind::record,
                                  .name = "Script_Reply_Effect_Field",
                                  .fields = FX_EFFECT_FIELD_FIELDS,
                                  .field_count = 8};
const Script_Type FX_EFFECT_FIELD_LIST = script_list_type<std::vector<Script_Reply_Effect_Field>>(&FX_EFFECT_FIELD);

// The value has the type any because an option can hold a choice name, a boolean or a number;
// choices is filled for options stored as a u8.
const Script_Field FX_OPTION_FIELDS[] = {
    {"name", nullptr, &SCRIPT_TYPE_CSTRING, offsetof(Script_Reply_Effect_Option, name)},
    {"value", nullptr, &SCRIPT_TYPE_ANY, offsetof(Script_Reply_Effect_Option, value)},
    {"choices", nullptr, &SCRIPT_TYPE_STRING_LIST, offsetof(Script_Reply_Effect_Option, choices)},
};
const Script_Type FX_OPTION{.kind = Script_Type_Kind::record,
                            .name = "Script_Reply_Effect_Option",
                            .fields = FX_OPTION_FIELDS,
                            .field_count = 3};
const Script_Type FX_OPTION_LIST = script_list_type<std::vector<Script_Reply_Effect_Option>>(&FX_OPTION);
const Script_Type FX_CLIP_TYPE_LIST = script_list_type<std::vector<Clip_Type>>(&SCRIPT_TYPE_CLIP_TYPE);

// Works like FX_FIELD, but takes its offsets from Script_Reply_Effect.
#define FX_EFFECT(name, type) {#name, nullptr, type, offsetof(Script_Reply_Effect, name)}
const Script_Field FX_EFFECT_FIELDS[] = {
    FX_EFFECT(handle, &SCRIPT_TYPE_HANDLE),       FX_EFFECT(type, &SCRIPT_TYPE_STRING),
    FX_EFFECT(name, &SCRIPT_TYPE_CSTRING),        FX_EFFECT(immutable, &SCRIPT_TYPE_BOOL),
    FX_EFFECT(singular, &SCRIPT_TYPE_BOOL),       FX_EFFECT(clip_types, &FX_CLIP_TYPE_LIST),
    FX_EFFECT(fields, &FX_EFFECT_FIELD_LIST),     FX_EFFECT(options, &FX_OPTION_LIST),
};
#undef FX_EFFECT

}  // namespace

const Script_Type SCRIPT_TYPE_EFFECT{.kind = Script_Type_Kind::record,
                                     .name = "Script_Reply_Effect",
                                     .fields = FX_EFFECT_FIELDS,
                                     .field_count = 8};
const Script_Type SCRIPT_TYPE_EFFECT_LIST = script_list_type<std::vector<Script_Reply_Effect>>(&SCRIPT_TYPE_EFFECT);

// Turns a kind into its script name, as in 1 to "transform". A kind outside 1 to EFFECT_KIND_COUNT
// gives an empty string instead of reading past the table, so callers can compare the result
// without a range check of their own.
std::string script_effect_type_name(int64_t kind) {
  if (kind < 1 || kind > EFFECT_KIND_COUNT) return {};
  return EFFECT_TYPE_NAMES[kind - 1];
}

namespace {

// Puts a caller's text into a message through script_append_quoted rather than by plain joining.
// It serves messages with one quoted part; the unknown field error has two and is put together by
// hand.
Script_Error _fx_quoted_error(const char* code, const char* before, std::string_view quoted, const char* after) {
  Script_Text message = before;
  script_append_quoted(&message, quoted);
  message.append(after);
  return script_error(code, std::move(message));
}

// How the options of an effect are written by the shared option writer.
Script_Member _fx_member(const Effect_Option& option) {
  // The widths given here decide how many bytes the option writer stores: 1 for a choice or a
  // boolean, 4 for a float. They must match how script_reply_effect_make reads the same option
  // back.
  switch (option.type) {
    case Effect_Member_Type::u8:
      return {Script_Member_Kind::enumeration, 1, option.choices, option.choice_count};
    case Effect_Member_Type::boolean: return {Script_Member_Kind::boolean, 1, nullptr, 0};
    default: return {Script_Member_Kind::f32, 4, nullptr, 0};
  }
}

}  // namespace

// Resolves the clip, then the effect, then the optional field, and stops at the first failure. On
// failure the target may be partly filled, for instance with the first of two matching effects, so
// callers must test failed before they use it.
Script_Error script_effect_from_params(Script_Context* ctx, const Script_Params& params, Script_Effect_Target* out) {
  Script_Error e{};
  *out = {};
  out->doc = script_timeline(ctx, &e);
  if (!out->doc) return e;
  out->clip = script_clip_param(out->doc, params, "clip", &e);
  if (!out->clip) return e;
  std::optional<std::string> type = script_param_string(params, "type");
  auto effect_it = params.find("effect");
  // The stored count is limited to the size of the effects array before it bounds a loop. The
  // other loops over a clip's effects do the same.
  int64_t count = std::clamp<int64_t>(out->clip->effect_count, 0, CLIP_MAX_EFFECTS);
  // A handle takes precedence over a type. If both are given, the type only serves as a check on
  // the effect that the handle names.
  if (effect_it != params.end()) {
    Effect_Handle wanted = script_handle_from_json(*effect_it);
    Effect* found = nullptr;
    for (int64_t i = 0; i < count && !found; i++) {
      // The handle has to be in this clip's own list before it is looked up, so the handle of an
      // effect on another clip gives not_found. A listed handle that no longer resolves ends the
      // same way.
      if (out->clip->effects[i] == wanted) found = effect_get(out->doc, wanted);
    }
    if (!found) return script_error("not_found", "The clip has no effect with this handle");
    if (type && *type != script_effect_type_name(found->params.kind)) {
      return script_error("bad_params", "The effect handle does not match the supplied type");
    }
    out->effect = found;
  } else if (type) {
    for (int64_t i = 0; i < count; i++) {
      Effect* fx = effect_get(out->doc, out->clip->effects[i]);
      // Handles that don't resolve are skipped, so they neither match nor count as a second effect
      // of the type.
      if (!fx || script_effect_type_name(fx->params.kind) != *type) continue;
      // A second match is an error rather than a silent pick of the first. With two blurs of one
      // type on a clip, a change could otherwise land on the wrong one.
      if (out->effect) {
        return _fx_quoted_error("bad_params", "The clip has multiple effects of the type ", *type,
                                ". Supply an effect handle from effects.list");
      }
      out->effect = fx;
    }
    if (!out->effect) return _fx_quoted_error("not_found", "The clip has no effect of the type ", *type, "");
  } else {
    return script_error("bad_params", "Supply either an effect handle or an effect type");
  }
  // Without a field parameter, field_index keeps the value that the reset of the target gave it. A
  // name that is supplied must exist in the schema, even for commands that don't use the field.
  if (std::optional<std::string> field = script_param_string(params, "field")) {
    const Effect_Schema* schema = effect_schema(out->effect->params.kind);
    int64_t index = -1;
    for (int64_t f = 0; schema && f < schema->field_count && index < 0; f++) {
      if (*field == schema->fields[f].name) index = f;
    }
    // An effect without a schema also ends here, since the search loop never runs and index stays
    // at -1.
    if (index < 0) {
      Script_Text message = "The effect ";
      script_append_quoted(&message, script_effect_type_name(out->effect->params.kind));
      message.append(" has no field with the name ");
      script_append_quoted(&message, *field);
      return script_error("not_found", std::move(message));
    }
    out->field_index = index;
  }
  return {};
}

// Converts a JSON list into the components of one field. The length must match exactly, so a field
// with two components refuses both [1] and [1, 2, 3]. Slots past the component count stay 0, and
// after a failure out may hold some converted numbers. Since out has four slots, a field's
// component count may not exceed four.
Script_Error script_value_components(const nlohmann::json& value, const Effect_Field& field, float out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  bool fits = value.is_array() && (int64_t)value.size() == field.components;
  for (size_t i = 0; fits && i < value.size(); i++) {
    const nlohmann::json& v = value[i];
    // Integers and floating point numbers are read through their own types. Booleans and numeric
    // strings are not numbers in JSON, so they fail the whole list.
    if (v.is_number_integer()) {
      out[i] = (float)v.get<int64_t>();
    } else if (v.is_number()) {
      out[i] = (float)v.get<double>();
    } else {
      fits = false;
      break;
    }
    // a number past the float range has no place in a field
    if (!std::isfinite(out[i])) fits = false;
    else if (field.flags & EFFECT_FIELD_CLAMP) out[i] = std::min(std::max(out[i], field.min), field.max);
  }
  if (!fits) {
    return script_error("bad_params", "The parameter \"value\" must be a list of " + std::to_string(field.components) +
                                          " numbers");
  }
  return {};
}

// Stores a JSON value as raw bytes in the form that member describes, and returns false without
// touching bytes if the types don't fit. The caller's buffer must hold the member: four bytes for
// a float or an integer, one for a boolean, and the member's width for an enumeration.
bool script_effect_option_set(void* bytes, const Script_Member& member, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
    // The JSON library keeps signed and unsigned integers as separate types, and parsing gives
    // non-negative numbers the unsigned one. Both cases are needed for 5 and -5 to be accepted
    // alike.
    case nlohmann::json::value_t::number_unsigned: {
      if (member.kind == Script_Member_Kind::f32) {
        // A float holds whole numbers exactly only up to 16777216, so 16777217 is stored as
        // 16777216.
        float f = value.is_number_unsigned() ? (float)value.get<uint64_t>() : (float)value.get<int64_t>();
        std::memcpy(bytes, &f, sizeof f);
        return true;
      }
      if (member.kind == Script_Member_Kind::integer32) {
        // Keeps the low 32 bits, so -1 becomes 0xFFFFFFFF and the same path serves signed and
        // unsigned members.
        uint32_t low = (uint32_t)(value.is_number_unsigned() ? value.get<uint64_t>() : (uint64_t)value.get<int64_t>());
        std::memcpy(bytes, &low, sizeof low);
        return true;
      }
      return false;
    }
    case nlohmann::json::value_t::number_float: {
      // A number with a fraction part in its JSON form fits only a float member. Even 3.0 is
      // refused for an integer, since the type of the JSON value decides and not its amount.
      if (member.kind != Script_Member_Kind::f32) return false;
      float f = (float)value.get<double>();
      if (!std::isfinite(f)) return false;
      std::memcpy(bytes, &f, sizeof f);
      return true;
    }
    case nlohmann::json::value_t::boolean: {
      // There is no conversion between numbers and booleans: 1 is refused for a boolean member,
      // just as true is refused for a float.
      if (member.kind != Script_Member_Kind::boolean) return false;
      *(uint8_t*)bytes = value.get<bool>() ? 1 : 0;
      return true;
    }
    case nlohmann::json::value_t::string: {
      if (member.kind != Script_Member_Kind::enumeration) return false;
      const std::string& text = value.get_ref<const std::string&>();
      // What gets stored is the position of the name in the list, so the third choice is written
      // as 2. The comparison is exact, including upper and lower case.
      for (int64_t i = 0; i < member.value_count; i++) {
        if (text != member.values[i]) continue;
        uint64_t v = (uint64_t)i;
        // little-endian: the low bytes at the enumeration's own width
        std::memcpy(bytes, &v, std::min<size_t>(member.width, sizeof v));
        return true;
      }
      return false;
    }
    default: return false;
  }
}

// Gathers the effect's schema data, static values, keyframes and options into one reply. A null
// clip leaves the keyframe lists empty, because timeline positions can't be worked out without
// one. A kind without a schema gets an empty name, no clip types and no fields.
Script_Reply_Effect script_reply_effect_make(const Timeline_Document* doc, const Clip* clip, const Effect* effect) {
  (void)doc;
  Script_Reply_Effect r{};
  const Effect_Schema* schema = effect_schema(effect->params.kind);
  r.handle = effect->handle;
  r.type = script_effect_type_name(effect->params.kind);
  r.name = schema ? schema->name : "";
  // Read from the effect's own flags, while singular comes from the schema. The removal command
  // tests the same effect flag, so the reply agrees with what removal will refuse.
  r.immutable = effect->flags & effect_schema_immutable;
  r.singular = schema && (schema->flags & effect_schema_singular);
  // Bit i of the mask stands for the Clip_Type with the value i. A mask of 5, binary 00101, gives
  // the types 0 and 2. The limit of five bits matches the mask 31 in script_cmd_effect_types_list.
  for (int bit = 0; schema && bit < 5; bit++) {
    if (schema->clip_types >> bit & 1) r.clip_types.push_back((Clip_Type)bit);
  }
  for (int64_t f = 0; schema && f < schema->field_count; f++) {
    const Effect_Field& field = schema->fields[f];
    // v and values below have four slots, so the count is limited before it is used to copy from
    // them.
    int64_t n = std::clamp<int64_t>(field.components, 0, 4);
    Script_Reply_Effect_Field out{};
    out.name = field.name;
    out.label = field.label;
    out.kind = field.kind;
    float v[4];
    // This is the value stored in the effect's parameters. Values at keyframes are worked out
    // separately below.
    effect_variant_field_read(&effect->params, &field, v);
    out.value.assign(v, v + n);
    // A field's components use consecutive channels from field.channel on, and the first one
    // supplies the enabled, coupled and smoothing settings reported for the whole field.
    const Keyframe_Channel* channels = effect->channels + field.channel;
    out.keyframes_enabled = channels[0].enabled;
    out.coupled = channels[0].coupled;
    out.smoothing = channels[0].smoothing;
    if (clip) {
      // For a color or a coupled field only the first channel's keyframes are collected, so the
      // field reports one set of times instead of one per component.
      bool shared = channels[0].is_color || channels[0].coupled;
      struct Entry {
        int64_t at;
        int64_t t;
        const Keyframe* k;
      };
      // Merges the channels' keyframes into one list by timeline position. With x keyed at 0 and
      // 100 and y at 100 and 200, the list becomes 0, 100, 100, 200 and then 0, 100, 200 once
      // duplicates are removed.
      std::vector<Entry> entries;
      for (int64_t m = 0; m < n; m++) {
        const Keyframe_Channel& ch = channels[m];
        if (!ch.enabled || ch.keyframes.count == 0 || (shared && m != 0)) continue;
        for (int64_t i = 0; i < ch.keyframes.count; i++) {
          const Keyframe& k = ch.keyframes.data[i];
          entries.push_back({keyframe_timeline_position(clip, k.time_ns), k.time_ns, &k});
        }
      }
      // The sort must be stable: entries at the same position stay in component order, and the
      // removal that follows keeps the first. The reported preset thus comes from the lowest
      // component keyed there. Sorting also has to come first because std::unique only drops
      // neighbours.
      std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });
      entries.erase(std::unique(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.at == b.at; }),
                    entries.end());
      // Entries of one channel come in time order (reversed clips: the
      // other way), so each component's search resumes where it stopped.
      int64_t cursor[4] = {0, 0, 0, 0};
      bool backward = clip->reversed;
      for (const Entry& entry : entries) {
        Script_Reply_Keyframe kf{};
        kf.at_ns = entry.at;
        float values[4];
        // Samples the whole field at the keyframe's own time, not its timeline position, so a
        // component without a keyframe there still gets a value.
        effect_field_value_at(effect, f, entry.t, values);
        kf.value.assign(values, values + n);
        kf.preset = entry.k->preset;
        // Resizing fills the handles with zeros, and that is what a component without a keyframe
        // at this time reports.
        kf.handles.resize((size_t)n);
        for (int64_t m = 0; m < n; m++) {
          const Keyframe_Array& a = channels[m].keyframes;
          if (backward) {
            // a linear walk is only needed for the rare reversed clip
            cursor[m] = 0;
          }
          while (cursor[m] < a.count && a.data[cursor[m]].time_ns < entry.t) cursor[m]++;
          // The search stops at the first keyframe not earlier than the entry, so an equality test
          // is still needed to tell a keyframe at this time from a later one.
          if (cursor[m] < a.count && a.data[cursor[m]].time_ns == entry.t) {
            const Keyframe& k = a.data[cursor[m]];
            kf.handles[(size_t)m] = {k.in_dt, k.in_dv, k.out_dt, k.out_dv};
          }
        }
        out.keyframes.push_back(std::move(kf));
      }
    }
    r.fields.push_back(std::move(out));
  }
  Effect_Option options[EFFECT_OPTION_MAX];
  int64_t option_count = effect_options(effect->params.kind, options);
  for (int64_t i = 0; i < option_count; i++) {
    const Effect_Option& o = options[i];
    const uint8_t* bytes = effect->params.bytes + o.offset;
    Script_Reply_Effect_Option out{};
    out.name = o.name;
    if (o.type == Effect_Member_Type::u8) {
      // A stored byte past the choices is reported as its number instead of indexing the list.
      // With three choices, a byte of 1 gives the second name and a byte of 5 gives 5.
      if (*bytes < o.choice_count) out.value = o.choices[*bytes];
      else out.value = (int64_t)*bytes;
      out.choices.assign(o.choices, o.choices + o.choice_count);
    } else if (o.type == Effect_Member_Type::boolean) {
      out.value = *bytes != 0;
    } else {
      float f;
      // Copied rather than read through a float pointer, since the parameters are a byte array and
      // the offset need not be aligned for a float.
      std::memcpy(&f, bytes, sizeof f);
      out.value = (double)f;
    }
    r.options.push_back(std::move(out));
  }
  return r;
}

// The record is written by address, so r has to live until script_write_value returns. Anything
// that changes the effect must be done before this call for the reply to show it.
void script_write_effect(Script_Text* out, const Timeline_Document* doc, const Clip* clip, const Effect* effect) {
  Script_Reply_Effect r = script_reply_effect_make(doc, clip, effect);
  script_write_value(out, &SCRIPT_TYPE_EFFECT, &r);
}

Script_Error script_cmd_effect_types_list(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  (void)ctx;
  (void)params;
  out->push_back('[');
  bool first = true;
  for (int64_t kind = 1; kind <= EFFECT_KIND_COUNT; kind++) {
    const Effect_Schema* schema = effect_schema(kind);
    // Kinds without a schema, and kinds that none of the five clip types can have, are left out of
    // the list.
    if (!schema || !(schema->clip_types & 31)) continue;
    // a scratch effect outside the pool, set up as a new one would be
    static Effect scratch;
    // The scratch effect is static and shared by all calls, so two calls may not overlap. It is
    // cleared for each kind to keep the channels of the previous one out of the reply.
    scratch = {};
    scratch.flags = schema->flags;
    scratch.params = schema->defaults;
    // Has to follow the assignment of the defaults, because the channels are set up from the
    // parameters.
    effect_channels_init(&scratch.params, scratch.channels);
    if (!first) out->push_back(',');
    first = false;
    // There is no document or clip here, so the entries describe default values and carry no
    // keyframes.
    script_write_effect(out, nullptr, nullptr, &scratch);
  }
  out->push_back(']');
  return {};
}

Script_Error script_cmd_effects_list(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = script_clip_param(doc, params, "clip", &e);
  if (!clip) return e;
  out->push_back('[');
  bool first = true;
  int64_t count = std::clamp<int64_t>(clip->effect_count, 0, CLIP_MAX_EFFECTS);
  for (int64_t i = 0; i < count; i++) {
    const Effect* fx = effect_get(doc, clip->effects[i]);
    if (!fx) continue;
    // The comma depends on what was written and not on i. If the first handle doesn't resolve, the
    // list still starts without a stray comma.
    if (!first) out->push_back(',');
    first = false;
    script_write_effect(out, doc, clip, fx);
  }
  out->push_back(']');
  return {};
}

// Only reads, so it needs no lock check and works on a locked clip too.
Script_Error script_cmd_effect_get(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Effect_Target target;
  Script_Error e = script_effect_from_params(ctx, params, &target);
  if (e.failed) return e;
  script_write_effect(out, target.doc, target.clip, target.effect);
  return {};
}

// Checks the lock, the type name, the clip's type and the singular rule in that order, and adds
// the effect only after they pass. A refused request therefore leaves the clip's effect list as it
// was.
Script_Error script_cmd_effect_add(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Error e{};
  Timeline_Document* doc = script_timeline(ctx, &e);
  if (!doc) return e;
  Clip* clip = script_clip_param(doc, params, "clip", &e);
  if (!clip) return e;
  if ((e = script_clip_lock_check(doc, clip)).failed) return e;
  std::string type = script_param_string(params, "type").value_or("");
  int64_t kind = 0;
  for (int64_t k = 1; k <= EFFECT_KIND_COUNT && !kind; k++) {
    if (type == EFFECT_TYPE_NAMES[k - 1]) kind = k;
  }
  if (!kind) {
    return _fx_quoted_error("not_found", "No effect type has the name ", type, ". effect_types.list returns the names");
  }
  const Effect_Schema* schema = effect_schema(kind);
  // Tests the bit of the clip's type: with a mask of 5, a clip type of 2 passes and a clip type of
  // 1 is refused.
  if (!(schema->clip_types >> (int)clip->type & 1)) {
    Script_Text message = "A clip of the type ";
    int64_t t = (int64_t)clip->type;
    // The type is checked against the name count before it indexes the names, so an unexpected
    // value still gives a readable message.
    message.append(t >= 0 && t < SCRIPT_TYPE_CLIP_TYPE.value_count ? SCRIPT_TYPE_CLIP_TYPE.values[t] : "unknown");
    message.append(" cannot have this effect");
    return script_error("not_allowed", std::move(message));
  }
  int64_t count = std::clamp<int64_t>(clip->effect_count, 0, CLIP_MAX_EFFECTS);
  if (schema->flags & effect_schema_singular) {
    for (int64_t i = 0; i < count; i++) {
      const Effect* fx = effect_get(doc, clip->effects[i]);
      // Compares the kind of live effects only, so a handle that doesn't resolve doesn't block the
      // addition.
      if (fx && fx->params.kind == kind) return script_error("not_allowed", "The clip already has this singular effect");
    }
  }
  // The panel's road; an immutable kind (one that comes with its clip) is
  // added the same way, which that road refuses.
  bool added = (schema->flags & effect_schema_immutable) ? effect_add(doc, clip, schema->defaults, true).ok
                                                         : effect_add_kind(doc, clip, (Effect_Kind)kind);
  if (!added) return script_error("failed", "The project has no space for one more effect");
  // The new effect is taken from the end of the list, which relies on both ways of adding to
  // append. effect_count is read again because count was taken before the addition.
  script_write_effect(out, doc, clip, effect_get(doc, clip->effects[clip->effect_count - 1]));
  return {};
}

Script_Error script_cmd_effect_remove(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Effect_Target target;
  Script_Error e = script_effect_from_params(ctx, params, &target);
  if (e.failed) return e;
  if ((e = script_clip_lock_check(target.doc, target.clip)).failed) return e;
  // Tests the flag on the effect itself, before anything is changed.
  if (target.effect->flags & effect_schema_immutable) {
    return script_error("not_allowed", "This effect is a fixed part of the clip");
  }
  int64_t count = std::clamp<int64_t>(target.clip->effect_count, 0, CLIP_MAX_EFFECTS);
  // effect_delete takes a position in the clip's list, while the target holds the effect, so the
  // handle is searched for again.
  for (int64_t i = 0; i < count; i++) {
    if (target.clip->effects[i] != target.effect->handle) continue;
    effect_delete(target.doc, target.clip, i, true);
    // The loop must end here: its condition reads target.effect, which has just been deleted, and
    // the positions in the list may have changed.
    break;
  }
  // The effect is gone, so the reply is a plain true instead of a description.
  out->append("true");
  return {};
}

// Sets a field's static value from a list of components. The list is converted into a local array
// first, so one that doesn't fit is refused before the effect is written, and the reply shows
// values after any clamping to the field's range.
Script_Error script_cmd_effect_set(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Effect_Target target;
  Script_Error e = script_effect_from_params(ctx, params, &target);
  if (e.failed) return e;
  if ((e = script_clip_lock_check(target.doc, target.clip)).failed) return e;
  const Effect_Field& field = effect_schema(target.effect->params.kind)->fields[target.field_index];
  float values[4];
  if ((e = script_value_components(*params.find("value"), field, values)).failed) return e;
  effect_field_static_set(target.doc, target.effect, target.field_index, values);
  script_write_effect(out, target.doc, target.clip, target.effect);
  return {};
}

Script_Error script_cmd_effect_set_option(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  Script_Effect_Target target;
  Script_Error e = script_effect_from_params(ctx, params, &target);
  if (e.failed) return e;
  if ((e = script_clip_lock_check(target.doc, target.clip)).failed) return e;
  std::string name = script_param_string(params, "option").value_or("");
  Effect_Option options[EFFECT_OPTION_MAX];
  int64_t option_count = effect_options(target.effect->params.kind, options);
  const Effect_Option* option = nullptr;
  // The options are looked up by kind, so a name that belongs to another kind of effect is
  // reported as not found.
  for (int64_t i = 0; i < option_count && !option; i++) {
    if (name == options[i].name) option = &options[i];
  }
  if (!option) return _fx_quoted_error("not_found", "The effect has no option with the name ", name, "");
  auto value_it = params.find("value");
  // The value is first converted into this local buffer, so a refused one never reaches the
  // effect. Eight bytes are enough, as _fx_member describes members of at most four.
  uint8_t bytes[8] = {};
  // The end check must come first, since the iterator may not be dereferenced when the value is
  // absent. An absent value and one of the wrong type give the same error.
  if (value_it == params.end() || !script_effect_option_set(bytes, _fx_member(*option), *value_it)) {
    return _fx_quoted_error("bad_params", "The value does not fit the option ", name,
                            ". effects.list returns its value and its choices");
  }
  effect_option_write(target.doc, target.effect, *option, bytes);
  script_write_effect(out, target.doc, target.clip, target.effect);
  return {};
}
