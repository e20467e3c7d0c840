// The dispatcher: finds a command's row, checks the parameters against their
// declared types and runs the handler, keeping a failed handler's partial
// value out of the reply.

#include "src/dynamic/scripting/scripting.h"

namespace {

// Takes one script call from its raw body to its reply text. script_params_parse turns the body
// into a JSON object, and script_command_run looks up the row, compares each declared parameter
// with its type and calls the handler. The remaining helpers serve handlers, which use them to
// turn checked JSON into handles, clip lists and enum positions. Failures travel as a Script_Error
// and end as one "error" member in the reply. This table is indexed by Script_Parameter_Type, so
// its order must follow that enum.
const char* const PARAMETER_TYPE_NAMES[] = {"handle", "handles", "integer", "number",
                                            "boolean", "string", "array", "any"};

// A handle travels as [index, generation]. Only shape and number kind are checked here; whether
// the handle still refers to something is for the handler to find out.
bool _is_pair_of_integers(const nlohmann::json& v) {
  return v.is_array() && v.size() == 2 && v[0].is_number_integer() && v[1].is_number_integer();
}

// An empty array passes as "handles", so a handler must cope with a list of no elements.
bool _parameter_type_ok(const nlohmann::json& v, Script_Parameter_Type type) {
  switch (type) {
    case Script_Parameter_Type::handle: return _is_pair_of_integers(v);
    case Script_Parameter_Type::handles:
      if (!v.is_array()) return false;
      for (const nlohmann::json& e : v) {
        if (!_is_pair_of_integers(e)) return false;
      }
      return true;
    case Script_Parameter_Type::integer: return v.is_number_integer();
    case Script_Parameter_Type::number: return v.is_number();
    case Script_Parameter_Type::boolean: return v.is_boolean();
    case Script_Parameter_Type::string: return v.is_string();
    case Script_Parameter_Type::array: return v.is_array();
    case Script_Parameter_Type::any: return true;
  }
  return false;
}

}  // namespace

const Script_Type SCRIPT_TYPE_PARAMETER_TYPE{
    .kind = Script_Type_Kind::enumeration,
    .name = "Script_Parameter_Type",
    .width = 8,
    .values = PARAMETER_TYPE_NAMES,
    .value_count = 8,
};

namespace {
const Script_Field PARAMETER_FIELDS[] = {
    {"name", nullptr, &SCRIPT_TYPE_CSTRING, offsetof(Script_Parameter, name)},
    {"type", nullptr, &SCRIPT_TYPE_PARAMETER_TYPE, offsetof(Script_Parameter, type)},
    {"optional", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Parameter, optional)},
    {"description", nullptr, &SCRIPT_TYPE_CSTRING, offsetof(Script_Parameter, description)},
};
}  // namespace

// The count has to follow the field table above, and the fields' offsets are taken from
// Script_Parameter itself.
const Script_Type SCRIPT_TYPE_PARAMETER{
    .kind = Script_Type_Kind::record,
    .name = "Script_Parameter",
    .fields = PARAMETER_FIELDS,
    .field_count = 4,
};

// The final true marks the value as a failure. Handlers return {} for success, and
// script_command_run tells the two apart by that flag alone.
Script_Error script_error(const char* code, std::string message) {
  return Script_Error{code, std::move(message), true};
}

// A development-only row is skipped as if it did not exist when the context has those commands
// off, so the caller gets the same "unknown_method" reply as for a misspelt name.
const Script_Command* script_command_find(const Script_Context* ctx, std::string_view name) {
  for (const Script_Command& row : ctx->commands) {
    if (row.development_only && !ctx->development_commands) continue;
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Writes a bare member without outer braces, which the caller has to supply. The code goes in
// unescaped and so must hold no quotes or backslashes; the message is escaped.
void script_error_write(Script_Text* out, std::string_view code, std::string_view message) {
  out->append("\"error\":{\"code\":\"");
  out->append(code);
  out->append("\",\"message\":");
  script_write_string(out, message);
  out->push_back('}');
}

bool script_command_run(Script_Context* ctx, std::string_view method, const Script_Params& params,
                        Script_Text* out) {
  const Script_Command* row = script_command_find(ctx, method);
  if (!row) {
    Script_Text message = "No command has the name ";
    script_append_quoted(&message, method);
    script_error_write(out, "unknown_method", message);
    return false;
  }
  static const Script_Params empty = Script_Params::object();
  // Parameters that are not an object count as none given, so required ones are then reported one
  // at a time by the loop below.
  const Script_Params& p = params.is_object() ? params : empty;
  for (const Script_Parameter& declared : row->parameters) {
    auto it = p.find(declared.name);
    bool ok;
    // A missing "any" parameter passes even when it is not marked optional, so its handler must
    // check for it.
    if (it == p.end()) ok = declared.optional || declared.type == Script_Parameter_Type::any;
    else ok = _parameter_type_ok(*it, declared.type);
    if (!ok) {
      Script_Text message = "The parameter ";
      script_append_quoted(&message, declared.name);
      message.append(" must be of the type ");
      message.append(PARAMETER_TYPE_NAMES[(int64_t)declared.type]);
      script_error_write(out, "bad_params", message);
      return false;
    }
  }
  if (ctx->procs.clip_time_index_sync) ctx->procs.clip_time_index_sync(ctx->user);
  // The mark is taken before the "result" key. If the handler fails after writing half a value,
  // cutting back to it removes key and value together, and the error member takes their place.
  size_t mark = out->size();
  out->append("\"result\":");
  Script_Error e = row->handler(ctx, p, out);
  if (!e.failed) return true;
  out->resize(mark);
  script_error_write(out, e.code ? e.code : "failed", e.message);
  return false;
}

// The value must already have passed the handle check, since both elements are read without one.
// The generation fills the upper 32 bits and the index the lower: [5, 2] becomes 2 * 2^32 + 5 =
// 8589934597.
uint64_t script_handle_from_json(const nlohmann::json& value) {
  uint64_t index = (uint32_t)value[0].get<int64_t>();
  uint64_t generation = (uint32_t)value[1].get<int64_t>();
  return generation << 32 | index;
}

// Keeps the order of the list and stops at the first dead or repeated clip, leaving the clips
// before it in the output. Callers should use the output only on success.
Script_Error script_clips_from_json(Script_Context* ctx, const nlohmann::json& value,
                                    std::vector<uint64_t>* out) {
  out->clear();
  for (const nlohmann::json& element : value) {
    uint64_t clip = script_handle_from_json(element);
    // Index 0 is refused outright, and without a clip_is_live callback no clip counts as live.
    bool live =
        (uint32_t)clip != 0 && ctx->procs.clip_is_live && ctx->procs.clip_is_live(ctx->user, clip);
    if (!live) return script_error("not_found", "The clip does not exist");
    for (uint64_t seen : *out) {
      if (seen == clip) return script_error("bad_params", "A clip is in the list two times");
    }
    out->push_back(clip);
  }
  return {};
}

// Returns the position of the text in the names. A missing or non-string parameter keeps the
// current value without an error; an unknown name also returns the current value but sets the
// error, so the caller has to look at the error and not just the result.
int64_t script_enum_param(const Script_Params& params, const char* name,
                          std::span<const char* const> names, int64_t current,
                          Script_Error* error) {
  *error = Script_Error{};
  if (!params.is_object()) return current;
  auto it = params.find(name);
  if (it == params.end() || !it->is_string()) return current;
  const std::string& text = it->get_ref<const std::string&>();
  for (size_t i = 0; i < names.size(); i++) {
    if (text == names[i]) return (int64_t)i;
  }
  Script_Text message = "The parameter ";
  script_append_quoted(&message, name);
  message.append(" must be one of [");
  for (size_t i = 0; i < names.size(); i++) {
    if (i) message.append(", ");
    script_append_quoted(&message, names[i]);
  }
  message.push_back(']');
  *error = script_error("bad_params", std::move(message));
  return current;
}

// An empty body means no parameters. On failure the output is still left as an empty object, never
// as a half-parsed value.
bool script_params_parse(std::string_view body, Script_Params* out, std::string* error_message) {
  if (body.empty()) {
    *out = Script_Params::object();
    return true;
  }
  bool too_deep = false;
  // Integers are kept as signed 64-bit values, so every reader sees one kind;
  // one beyond that range is no 64-bit integer and is kept as a float.
  auto shape = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (depth >= SCRIPT_JSON_MAX_DEPTH) {
      // A value refused by the callback is merely dropped from its parent, so the rest could still
      // pass as a valid object. The flag makes the whole body fail instead.
      too_deep = true;
      return false;
    }
    if (event == nlohmann::json::parse_event_t::value && parsed.is_number_unsigned()) {
      uint64_t v = parsed.get<uint64_t>();
      // The library reads 5 as unsigned and -5 as signed, hence the conversion.
      // 9223372036854775808 is one past the limit, becomes a float and then fails the "integer"
      // check.
      if (v <= (uint64_t)INT64_MAX) parsed = (int64_t)v;
      else parsed = (double)v;
    }
    return true;
  };
  *out = nlohmann::json::parse(body.begin(), body.end(), shape, /*allow_exceptions=*/false,
                               /*ignore_comments=*/true);
  if (too_deep) {
    *error_message = "The body nests arrays and objects deeper than " +
                     std::to_string(SCRIPT_JSON_MAX_DEPTH) + " levels";
    *out = Script_Params::object();
    return false;
  }
  // With exceptions off, a syntax error shows up as a discarded value.
  if (out->is_discarded() || !out->is_object()) {
    *error_message = "The body is not a JSON object";
    *out = Script_Params::object();
    return false;
  }
  return true;
}
