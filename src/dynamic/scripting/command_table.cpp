// The command table. Rows keep their fixed order; each command group adds its
// rows where they belong as its handlers are written.

#include "src/dynamic/scripting/scripting.h"

namespace {

const Script_Parameter BATCH_PARAMETERS[] = {
    {"commands", Script_Parameter_Type::array, false,
     "A list of {\"method\": ..., \"params\": ...}"},
};

const Script_Type BATCH_REPLY = script_list_type<std::vector<nlohmann::json>>(&SCRIPT_TYPE_OBJECT);
const Script_Type COMMANDS_REPLY =
    script_list_type<std::vector<Script_Reply_Command>>(&SCRIPT_TYPE_COMMAND);
const Script_Type TYPES_REPLY = script_list_type<std::vector<Script_Reply_Type>>(&SCRIPT_TYPE_TYPE);

const Script_Command COMMANDS[] = {
    {"ping", "Replies with \"pong\"", {}, &SCRIPT_TYPE_STRING, false, false, script_cmd_ping},
    {"app.info",
     "Returns the Tarno version, the operating system, and if Tarno has finished the "
     "examination of the video encoders that it does at the start",
     {}, &SCRIPT_TYPE_APP_INFO, false, false, script_cmd_app_info},
    {"app.quit",
     "Closes Tarno with no question. Unsaved changes are lost. The connection closes after the "
     "reply",
     {}, nullptr, false, false, script_cmd_app_quit},
    {"commands.list",
     "Returns the name, the description, the parameters, and the reply type of each command. The "
     "reply type is true, a basic type (boolean, integer, number, string, handle, any, object), a "
     "type that types.list describes, or a list of one of these: []Clip is a list of Clip, "
     "[2]number is a list of two numbers",
     {}, &COMMANDS_REPLY, false, false, script_cmd_commands_list},
    {"types.list",
     "Returns the object types and the enums that the reply types of commands.list name: the "
     "fields of each object type, and the names of each enum",
     {}, &TYPES_REPLY, false, false, script_cmd_types_list},
    {"batch",
     "Runs the commands in order in one frame, as one undo step. Stops at the first error. "
     "Returns one result or one error for each command that ran",
     BATCH_PARAMETERS, &BATCH_REPLY, false, false, script_cmd_batch},
};

}  // namespace

const std::span<const Script_Command> SCRIPT_COMMANDS = COMMANDS;
