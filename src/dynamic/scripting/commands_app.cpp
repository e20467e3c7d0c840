// Commands about the server itself: ping, app.info, app.quit, the two
// listings, and batch.

#include "src/dynamic/scripting/scripting.h"

namespace {

// Each row ties a reply key to a type descriptor and a byte offset, because script_write_value
// receives the reply struct only as a pointer plus its Script_Type. Type and offset must both
// agree with the struct member, or the writer would read the wrong bytes.
const Script_Field APP_INFO_FIELDS[] = {
    {"version", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_App_Info, version)},
    {"os", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_App_Info, os)},
    {"encoders_ready", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Reply_App_Info, encoders_ready)},
};

// The template argument names the container that holds the elements: a span here, but a vector for
// the lists built inside the handlers. Changing a container means changing it here too.
const Script_Type PARAMETER_LIST =
    script_list_type<std::span<const Script_Parameter>>(&SCRIPT_TYPE_PARAMETER);

const Script_Field COMMAND_FIELDS[] = {
    {"name", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Command, name)},
    {"description", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Command, description)},
    {"parameters", nullptr, &PARAMETER_LIST, offsetof(Script_Reply_Command, parameters)},
    {"returns", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Command, returns)},
    {"development_only", nullptr, &SCRIPT_TYPE_BOOL,
     offsetof(Script_Reply_Command, development_only)},
};

const Script_Field TYPE_FIELD_FIELDS[] = {
    {"name", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Type_Field, name)},
    {"type", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Type_Field, type)},
};

}  // namespace

// The field_count values in these records are written by hand. Adding a row to a field table needs
// the matching count raised, otherwise loops bounded by it, such as the one in
// script_cmd_types_list, stop before the new row.
const Script_Type SCRIPT_TYPE_APP_INFO{.kind = Script_Type_Kind::record,
                                       .name = "Script_Reply_App_Info",
                                       .fields = APP_INFO_FIELDS,
                                       .field_count = 3};
const Script_Type SCRIPT_TYPE_COMMAND{.kind = Script_Type_Kind::record,
                                      .name = "Script_Reply_Command",
                                      .fields = COMMAND_FIELDS,
                                      .field_count = 5};
const Script_Type SCRIPT_TYPE_TYPE_FIELD{.kind = Script_Type_Kind::record,
                                         .name = "Script_Reply_Type_Field",
                                         .fields = TYPE_FIELD_FIELDS,
                                         .field_count = 2};

namespace {

const Script_Type TYPE_FIELD_LIST =
    script_list_type<std::vector<Script_Reply_Type_Field>>(&SCRIPT_TYPE_TYPE_FIELD);

const Script_Field TYPE_FIELDS[] = {
    {"name", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Type, name)},
    {"kind", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Type, kind)},
    {"fields", nullptr, &TYPE_FIELD_LIST, offsetof(Script_Reply_Type, fields)},
    {"values", nullptr, &SCRIPT_TYPE_STRING_LIST, offsetof(Script_Reply_Type, values)},
};

}  // namespace

const Script_Type SCRIPT_TYPE_TYPE{.kind = Script_Type_Kind::record,
                                   .name = "Script_Reply_Type",
                                   .fields = TYPE_FIELDS,
                                   .field_count = 4};

namespace {
const Script_Type COMMAND_LIST =
    script_list_type<std::vector<Script_Reply_Command>>(&SCRIPT_TYPE_COMMAND);
const Script_Type TYPE_LIST = script_list_type<std::vector<Script_Reply_Type>>(&SCRIPT_TYPE_TYPE);
}  // namespace

Script_Error script_cmd_ping(Script_Context*, const Script_Params&, Script_Text* out) {
  // Handlers append finished JSON, so the quotes are part of the reply text.
  out->append("\"pong\"");
  return {};
}

Script_Error script_cmd_app_info(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  // The encoders_ready callback is optional; when it is not set the reply says false.
  Script_Reply_App_Info info{APP_VERSION, SCRIPT_APP_OS,
                             ctx->procs.encoders_ready && ctx->procs.encoders_ready(ctx->user)};
  script_write_value(out, &SCRIPT_TYPE_APP_INFO, &info);
  return {};
}

Script_Error script_cmd_app_quit(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  // A reply of true promises that the program is about to end; a client that
  // got it may wait for that, so a quit that was not queued is an error.
  if (!ctx->procs.queue_quit || !ctx->procs.queue_quit(ctx->user)) {
    return script_error("failed",
                        "Tarno could not queue the quit request because its message queue is "
                        "full; try again");
  }
  out->append("true");
  return {};
}

Script_Error script_cmd_commands_list(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  std::vector<Script_Reply_Command> list;
  for (const Script_Command& row : ctx->commands) {
    // script_cmd_types_list applies the same test, so the two listings cover the same commands.
    if (row.development_only && !ctx->development_commands) continue;
    list.push_back({row.name, row.description, row.parameters,
                    script_type_expression(row.reply_type), row.development_only});
  }
  script_write_value(out, &COMMAND_LIST, &list);
  return {};
}

// Describes the named types reachable from the replies of the visible commands. Parameter types
// are not gathered here. The replies seed the collected list, and describing a record's fields can
// append more types to it.
Script_Error script_cmd_types_list(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  std::vector<const Script_Type*> collected;
  for (const Script_Command& row : ctx->commands) {
    if (!row.development_only || ctx->development_commands)
      script_type_expression(row.reply_type, &collected);
  }
  std::vector<Script_Reply_Type> list;
  // The list grows while it is walked: types named by fields are described
  // after the ones the replies name.
  for (size_t i = 0; i < collected.size(); i++) {
    // The pointer is copied out and the loop goes by index because collected can reallocate
    // further down, which would invalidate iterators and references into it.
    const Script_Type* t = collected[i];
    Script_Reply_Type entry;
    entry.name = script_type_expression(t);
    // Whatever is not a record is listed as an enum, so a third kind of collected type would need
    // its own branch.
    if (t->kind == Script_Type_Kind::record) {
      entry.kind = "object";
      for (int64_t f = 0; f < t->field_count; f++) {
        const Script_Field& field = t->fields[f];
        std::string_view name =
            field.tag ? std::string_view(field.tag) : std::string_view(field.name);
        // A tag can carry options after a comma: "size,extra" becomes "size". Without a comma,
        // find gives npos and substr keeps the whole name.
        name = name.substr(0, name.find(','));
        entry.fields.push_back({std::string(name), script_type_expression(field.type, &collected)});
      }
    } else {
      entry.kind = "enum";
      for (int64_t v = 0; v < t->value_count; v++) entry.values.push_back(t->values[v]);
    }
    list.push_back(std::move(entry));
  }
  script_write_value(out, &TYPE_LIST, &list);
  return {};
}

// Runs the commands in order and stops at the first failure, without undoing those before it. If
// the second of three fails, the array has two entries, the last holding the error.
Script_Error script_cmd_batch(Script_Context* ctx, const Script_Params& params, Script_Text* out) {
  // A batch inside a batch belongs to the outer one's undo step.
  bool outer = ctx->script_batch_active;
  ctx->script_batch_active = true;
  // Only the outermost batch opens and closes the history batch. There must be no early return
  // between here and the closing block, or the batch would stay open and the active flag set.
  if (!outer && ctx->procs.history_batch) ctx->procs.history_batch(ctx->user, true);
  static const Script_Params empty = Script_Params::object();
  static const Script_Params none = Script_Params::array();
  auto found = params.find("commands");
  // Missing or non-array commands give an empty reply array. Both arms are const lvalues, so this
  // binds a reference without copying, and the static fallback outlives it.
  const Script_Params& commands = found != params.end() && found->is_array() ? *found : none;
  out->push_back('[');
  for (size_t i = 0; i < commands.size(); i++) {
    if (i) out->push_back(',');
    const Script_Params& element = commands[i];
    std::string_view method;
    const Script_Params* element_params = &empty;
    // A malformed element is not skipped: it keeps an empty method or empty params and goes
    // through the same lookup and run as the others.
    if (element.is_object()) {
      auto m = element.find("method");
      if (m != element.end() && m->is_string()) method = m->get_ref<const std::string&>();
      auto p = element.find("params");
      if (p != element.end() && p->is_object()) element_params = &*p;
    }
    out->push_back('{');
    const Script_Command* row = script_command_find(ctx, method);
    // An unknown name leaves row null and is passed on to script_command_run. A refused command
    // writes its error and closes its object before leaving the loop, so the JSON stays balanced
    // and the cleanup below still runs.
    if (row && row->end_of_frame) {
      Script_Text message = "The command ";
      script_append_quoted(&message, method);
      message.append(" reads the UI at the end of a frame and cannot run in a batch");
      script_error_write(out, "not_allowed", message);
      out->push_back('}');
      break;
    }
    bool ok = script_command_run(ctx, method, *element_params, out);
    out->push_back('}');
    if (!ok) break;
  }
  out->push_back(']');
  if (!outer) {
    ctx->script_batch_active = false;
    if (ctx->procs.history_batch) ctx->procs.history_batch(ctx->user, false);
    // A nested batch leaves the changed flag for the outer one, so several changes end in one
    // checkpoint, made after the history batch is closed. Clearing the flag keeps it from leaking
    // into the next batch.
    if (ctx->script_batch_changed) {
      ctx->script_batch_changed = false;
      if (ctx->procs.history_checkpoint) ctx->procs.history_checkpoint(ctx->user, false, "Script");
    }
  }
  // The batch itself succeeds even when a command failed; callers find the failure in the last
  // array entry.
  return {};
}
