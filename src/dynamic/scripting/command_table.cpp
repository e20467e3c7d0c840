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

// Clip query and edit, link and sync commands.
constexpr const char* CLIP_HANDLE = "The handle of the clip";

const Script_Parameter CLIPS_LIST_PARAMETERS[] = {
    {"track", Script_Parameter_Type::handle, true, "Return only the clips of this track"},
    {"from_ns", Script_Parameter_Type::integer, true,
     "Return only the clips that end after this timeline position"},
    {"to_ns", Script_Parameter_Type::integer, true,
     "Return only the clips that start before this timeline position"},
    {"brief", Script_Parameter_Type::boolean, true,
     "true returns only the handle, the type, the track, the start, and the end of each clip"},
};
const Script_Parameter CLIP_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, CLIP_HANDLE},
};
const Script_Parameter CLIP_SPLIT_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, CLIP_HANDLE},
    {"at_ns", Script_Parameter_Type::integer, false,
     "The timeline position of the split. It must be inside the clip"},
};
const Script_Parameter CLIP_MOVE_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, CLIP_HANDLE},
    {"to_ns", Script_Parameter_Type::integer, false,
     "The new start on the timeline. A clip that is not audio goes to the nearest frame"},
    {"track", Script_Parameter_Type::handle, true,
     "The new track. An audio clip needs an audio track, all other clips need a video track"},
};
const Script_Parameter CLIPS_MOVE_PARAMETERS[] = {
    {"clips", Script_Parameter_Type::handles, false, "The clips to move"},
    {"shift_ns", Script_Parameter_Type::integer, false,
     "The time to add to each start. It can be negative. The first clip that is not audio goes "
     "to the nearest frame, and the other clips keep their distance to it. No clip goes before "
     "0"},
    {"track", Script_Parameter_Type::handle, true,
     "The new track for all the clips. Audio clips need an audio track, all other clips need a "
     "video track"},
};
const Script_Parameter CLIP_TRIM_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, CLIP_HANDLE},
    {"start_ns", Script_Parameter_Type::integer, true, "The new start on the timeline"},
    {"end_ns", Script_Parameter_Type::integer, true, "The new end on the timeline"},
};
const Script_Parameter CLIP_SET_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, CLIP_HANDLE},
    {"speed", Script_Parameter_Type::number, true,
     "The new speed, 1 is normal. The clip keeps its start and its source range, so its length "
     "on the timeline changes. A clip that the new end lands on is trimmed, split, or deleted"},
    {"reversed", Script_Parameter_Type::boolean, true, "true plays the clip backward"},
    {"source_begin_ns", Script_Parameter_Type::integer, true,
     "The new start of the source range. The clip keeps its length and its position on the "
     "timeline. The range stays inside the source media"},
};
const Script_Parameter CLIPS_LINK_PARAMETERS[] = {
    {"clips", Script_Parameter_Type::handles, false, "The clips to link"},
};
const Script_Parameter CLIPS_UNLINK_PARAMETERS[] = {
    {"clips", Script_Parameter_Type::handles, false, "The clips to unlink"},
};
const Script_Parameter CLIPS_SET_SYNCED_PARAMETERS[] = {
    {"clips", Script_Parameter_Type::handles, false, "The clips to mark, two or more"},
};
const Script_Parameter CLIP_SLIP_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, "The handle of a video or audio clip"},
};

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
    {"clips.list",
     "Returns the clips of the project. The parameters make the list smaller. The order is not "
     "the timeline order",
     CLIPS_LIST_PARAMETERS, &SCRIPT_TYPE_CLIP_LIST, false, false, script_cmd_clips_list},
    {"clip.get", "Returns one clip", CLIP_PARAMETERS, &SCRIPT_TYPE_CLIP, false, false,
     script_cmd_clip_get},
    {"clip.split", "Splits one clip in two. Returns the left clip and the right clip",
     CLIP_SPLIT_PARAMETERS, &SCRIPT_TYPE_CLIP_SPLIT, false, false, script_cmd_clip_split},
    {"clip.delete", "Deletes one clip. The clips after it do not move", CLIP_PARAMETERS, nullptr,
     false, false, script_cmd_clip_delete},
    {"clip.move",
     "Moves one clip in time, and to a different track if one is given. A clip that it lands on "
     "is trimmed, split, or deleted, the same as after a drag. Linked clips do not move with it. "
     "Returns the clip",
     CLIP_MOVE_PARAMETERS, &SCRIPT_TYPE_CLIP, false, false, script_cmd_clip_move},
    {"clips.move",
     "Moves these clips in time by one shift, the same as a drag of a selection. The clips keep "
     "their positions relative to each other. A clip that they land on is trimmed, split, or "
     "deleted. Linked clips that are not in the list do not move. Returns the clips",
     CLIPS_MOVE_PARAMETERS, &SCRIPT_TYPE_CLIP_LIST, false, false, script_cmd_clips_move},
    {"clip.trim",
     "Moves the start edge, the end edge, or both edges of one clip. The edges stay inside the "
     "source media and the clip keeps a length of one frame or more. A clip that an edge lands "
     "on is trimmed, split, or deleted. Returns the clip",
     CLIP_TRIM_PARAMETERS, &SCRIPT_TYPE_CLIP, false, false, script_cmd_clip_trim},
    {"clip.set",
     "Changes the speed, the direction, or the source position of one video or audio clip. "
     "Linked clips do not change with it. Returns the clip",
     CLIP_SET_PARAMETERS, &SCRIPT_TYPE_CLIP, false, false, script_cmd_clip_set},
    {"clips.link", "Links these clips into one group. Each clip first leaves the group that it "
     "was in",
     CLIPS_LINK_PARAMETERS, nullptr, false, false, script_cmd_clips_link},
    {"clips.unlink", "Removes these clips from their groups", CLIPS_UNLINK_PARAMETERS, nullptr,
     false, false, script_cmd_clips_unlink},
    {"clips.set_synced",
     "Marks these clips as in sync with each other at their positions of now, as one new sync "
     "group. Each clip first leaves the sync group that it was in. A reversed clip is skipped",
     CLIPS_SET_SYNCED_PARAMETERS, nullptr, false, false, script_cmd_clips_set_synced},
    {"clip.clear_sync", "Removes the clip from its sync group", CLIP_PARAMETERS, nullptr, false,
     false, script_cmd_clip_clear_sync},
    {"clip.move_into_sync",
     "Moves the clip in time to where it is in sync with the other members of its sync group. A "
     "clip that it lands on is trimmed, split, or deleted. Returns the clip",
     CLIP_PARAMETERS, &SCRIPT_TYPE_CLIP, false, false, script_cmd_clip_move_into_sync},
    {"clip.slip_into_sync",
     "Keeps the clip where it is and moves its source range so that it is in sync with the "
     "other members of its sync group. The range stays inside the source media. Returns the "
     "clip",
     CLIP_SLIP_PARAMETERS, &SCRIPT_TYPE_CLIP, false, false, script_cmd_clip_slip_into_sync},
};

}  // namespace

const std::span<const Script_Command> SCRIPT_COMMANDS = COMMANDS;
