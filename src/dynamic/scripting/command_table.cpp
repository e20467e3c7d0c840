// The command table. Rows keep their fixed order; each command group adds its
// rows where they belong as its handlers are written.

#include "src/dynamic/scripting/commands_media.h"
#include "src/dynamic/scripting/scripting.h"

namespace {

// Each parameter row holds a name, a type, a flag that is true when the caller can leave the
// parameter out, and the help text. The flag covers one parameter at a time, so a dependency, such
// as track needing stream_index, has to be stated in the text. commands.list returns these tables,
// so an edit here changes what script callers read.
const Script_Parameter CLIP_ADD_PARAMETERS[] = {
    {"media", Script_Parameter_Type::string, false,
     "The hash of the media file. Its load state must be \"done\""},
    {"at_ns", Script_Parameter_Type::integer, false, "The start on the timeline"},
    {"stream_index", Script_Parameter_Type::integer, true, "Add only this stream"},
    {"track", Script_Parameter_Type::handle, true, "The track for the stream. It needs stream_index"},
};
// Shared by clip.add_text and clip.add_color. The start snaps to a frame: at 25 frames per second
// a frame is 40,000,000 ns, so 50,000,000 lands on 40,000,000. A script that needs the exact start
// reads it from the returned clip.
#define NEW_CLIP_AT {"at_ns", Script_Parameter_Type::integer, false, \
                     "The start on the timeline. It goes to the nearest frame"}
// Without a track, a clip that is already there at that time leads to a new track. With one, the
// new clip can trim, split, or delete what it lands on, so the two calls can change the timeline
// differently.
#define NEW_CLIP_TRACK {"track", Script_Parameter_Type::handle, true, \
                        "A video track. Without it, the top video track is used, or a new one if a clip is there at that time"}
// The macros expand here, so the #undef lines below do not affect this array. A new table that
// uses them has to stand above those lines.
const Script_Parameter CLIP_ADD_TEXT_PARAMETERS[] = {
    NEW_CLIP_AT,
    NEW_CLIP_TRACK,
    {"text", Script_Parameter_Type::string, true, "The text"},
};
const Script_Parameter CLIP_ADD_COLOR_PARAMETERS[] = {NEW_CLIP_AT, NEW_CLIP_TRACK};
#undef NEW_CLIP_AT
#undef NEW_CLIP_TRACK
// A macro whose body holds commas works here because it is used as a whole table element and is
// not passed on to another macro.
#define TEXT_CLIP {"clip", Script_Parameter_Type::handle, false, "The handle of the text clip"}
// For a clip from 2 s to 5 s, a call without at_ns measures the text at 2,000,000,000 ns of the
// timeline, not at 0 and not at the playhead.
const Script_Parameter TEXT_GET_PARAMETERS[] = {
    TEXT_CLIP,
    {"at_ns", Script_Parameter_Type::integer, true,
     "The timeline position for the size, because the text size can have keyframes. The default is the start of "
     "the clip"},
};
// A call names just what it changes. A new font resets the face to automatic, so a face belongs to
// the font that it was picked with. An empty font_face is a real value, the automatic face, and
// differs from leaving the parameter out. The text size is not here: it is a field of an effect
// and can have keyframes.
const Script_Parameter TEXT_SET_PARAMETERS[] = {
    TEXT_CLIP,
    {"text", Script_Parameter_Type::string, true, "The text"},
    {"content", Script_Parameter_Type::string, true, "\"text\" or \"timer\""},
    {"align", Script_Parameter_Type::string, true, "\"start\", \"center\", \"end\", or \"justify\""},
    {"vertical_align", Script_Parameter_Type::string, true, "\"start\", \"center\", or \"end\""},
    {"direction", Script_Parameter_Type::string, true,
     "\"automatic\", \"left_to_right\", or \"right_to_left\""},
    {"box_mode", Script_Parameter_Type::string, true, "\"width_only\" or \"width_and_height\""},
    {"font", Script_Parameter_Type::string, true,
     "The name of the font, from fonts.list. The font face goes back to automatic"},
    {"font_face", Script_Parameter_Type::string, true,
     "A face of the font, from fonts.list. An empty text is the automatic face"},
    {"timer_start_ns", Script_Parameter_Type::integer, true,
     "The time that the timer shows at the start of the clip"},
    {"timer_count_down", Script_Parameter_Type::boolean, true, "true counts down"},
    {"timer_largest_unit", Script_Parameter_Type::string, true, "\"hours\", \"minutes\", or \"seconds\""},
    {"timer_fraction", Script_Parameter_Type::string, true,
     "\"none\", \"one_digit\", \"two_digits\", or \"three_digits\""},
};
#undef TEXT_CLIP
// The reply comes before the font is ready, so a script polls fonts.list until the font appears
// and then names it in text.set.
const Script_Parameter FONT_IMPORT_PARAMETERS[] = {
    {"path", Script_Parameter_Type::string, false, "The font file"},
};
// The same call adds a transition or changes its duration, depending on what the clip has. The
// default of 1.5 seconds is 1,500,000,000 ns, and the clip length caps it: a clip of one second
// gets at most 1,000,000,000 ns.
const Script_Parameter TRANSITION_SET_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, "The handle of the clip"},
    {"kind", Script_Parameter_Type::string, false,
     "\"fade_in\" or \"fade_out\" for a clip with a picture, \"ramp_in\" or \"ramp_out\" for an audio clip"},
    {"duration_ns", Script_Parameter_Type::integer, true,
     "The duration. The default is 1.5 seconds. It is not longer than the clip"},
};
// The clip and the kind together name the transition, so it needs no handle of its own.
const Script_Parameter TRANSITION_DELETE_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, "The handle of the clip"},
    {"kind", Script_Parameter_Type::string, false, "The kind of the transition, from the clip"},
};

// Effect and keyframe commands.
#define FX_CLIP {"clip", Script_Parameter_Type::handle, false, "The handle of the clip"}
// effect.add can put a second instance of a type on a clip unless the type is singular, and from
// then on the type does not name one instance. The flag cannot say "one of the two", so this row
// and FX_EFFECT are both optional and the text states the rule.
#define FX_TYPE {"type", Script_Parameter_Type::string, true, \
                 "The effect type, when exactly one instance has that type. Supply type or effect"}
// The handle still names one instance when the clip has several of the same type, so a script that
// adds effects should keep the handle from the reply.
#define FX_EFFECT {"effect", Script_Parameter_Type::handle, true, "The instance handle from effects.list or effect.add"}
#define FX_FIELD {"field", Script_Parameter_Type::string, false, "The name of the field, from effects.list"}
// effects.list is where a script gets what the other effect commands ask for: instance handles,
// field names, options with their choices, and keyframe positions.
const Script_Parameter EFFECTS_LIST_PARAMETERS[] = {FX_CLIP};
// Shared by effect.get and effect.remove, so a parameter added here reaches both commands.
const Script_Parameter EFFECT_PARAMETERS[] = {FX_CLIP, FX_TYPE, FX_EFFECT};
// FX_TYPE does not fit here: it picks an existing instance and is optional, while this type names
// the effect to create and must be given.
const Script_Parameter EFFECT_ADD_PARAMETERS[] = {
    FX_CLIP,
    {"type", Script_Parameter_Type::string, false, "The effect type, from effect_types.list"},
};
// The value is a list even for a field with one component: [0.5], not 0.5. While the field has
// keyframes that are on, the static value does not show. It applies once they are deleted or
// turned off with keyframes.set.
const Script_Parameter EFFECT_SET_PARAMETERS[] = {
    FX_CLIP, FX_TYPE, FX_EFFECT, FX_FIELD,
    {"value", Script_Parameter_Type::array, false, "One number for each component of the field"},
};
// Options differ in type, so the row can only say "any" and the type that fits comes from
// effects.list. A boolean option takes true, not the text "true".
const Script_Parameter EFFECT_SET_OPTION_PARAMETERS[] = {
    FX_CLIP, FX_TYPE, FX_EFFECT,
    {"option", Script_Parameter_Type::string, false, "The name of the option, from effects.list"},
    {"value", Script_Parameter_Type::any, false,
     "One of the choices as a text, true or false, or a number. The type is that of the value in effects.list"},
};
// Turning enabled off is not a deletion: a script can compare the field with and without its
// animation and then restore it. keyframe.delete is the command that removes a keyframe.
const Script_Parameter KEYFRAMES_SET_PARAMETERS[] = {
    FX_CLIP, FX_TYPE, FX_EFFECT, FX_FIELD,
    {"enabled", Script_Parameter_Type::boolean, true,
     "false makes the field use its static value. The keyframes stay and come back with true"},
    {"smoothing", Script_Parameter_Type::number, true, "From 0 (off) to 1"},
    {"coupled", Script_Parameter_Type::boolean, true,
     "For a field with two or more number components. true gives all components the same keyframe positions"},
};
// The position identifies a keyframe, so adding at a taken position changes that keyframe and does
// not make a second one. The preset therefore has two fallbacks: a new keyframe takes that of the
// keyframe before it, and an existing one keeps its own.
const Script_Parameter KEYFRAME_ADD_PARAMETERS[] = {
    FX_CLIP, FX_TYPE, FX_EFFECT, FX_FIELD,
    {"at_ns", Script_Parameter_Type::integer, false, "The timeline position of the keyframe"},
    {"value", Script_Parameter_Type::array, false, "One number for each component of the field"},
    {"preset", Script_Parameter_Type::string, true,
     "\"linear\", \"hold\", \"ease_in\", \"ease_out\", \"easy_ease\", or \"swish\". The default is the preset of "
     "the keyframe before it"},
};
// In keyframe.set_handles and keyframe.delete the position has to match a keyframe that exists,
// unlike in keyframe.add, where it can be a new one.
#define FX_AT {"at_ns", Script_Parameter_Type::integer, false, "The timeline position of the keyframe, from effects.list"}
// Two clocks meet here: at_ns is timeline time, while dt_ns inside a handle is source time. At a
// clip speed of 2, a handle that reaches half a second along the timeline has a dt_ns of
// 1,000,000,000. The limits on dt_ns keep each handle between its keyframe and the neighbor on
// that side, so the curve does not run back in time.
const Script_Parameter KEYFRAME_SET_HANDLES_PARAMETERS[] = {
    FX_CLIP, FX_TYPE, FX_EFFECT, FX_FIELD, FX_AT,
    {"component", Script_Parameter_Type::integer, true,
     "The component, from 0. The default is 0. A color has one curve for all components, which is component 0"},
    {"in", Script_Parameter_Type::array, true,
     "The handle before the keyframe. Its dt_ns is 0 or less, and it stays after the keyframe before it"},
    {"out", Script_Parameter_Type::array, true,
     "The handle after the keyframe. Its dt_ns is 0 or more, and it stays before the keyframe after it"},
};
// There is no component parameter, unlike in keyframe.set_handles, so a call cannot name a single
// component of the keyframe.
const Script_Parameter KEYFRAME_DELETE_PARAMETERS[] = {FX_CLIP, FX_TYPE, FX_EFFECT, FX_FIELD, FX_AT};
#undef FX_AT
// Both ends count: from 0 to 1,000,000,000 includes a keyframe at exactly 1,000,000,000. To select
// over several fields, set add from the second call on, or each call drops what the one before it
// selected.
const Script_Parameter KEYFRAMES_SELECT_PARAMETERS[] = {
    FX_CLIP, FX_TYPE, FX_EFFECT, FX_FIELD,
    {"from_ns", Script_Parameter_Type::integer, false, "The first timeline position"},
    {"to_ns", Script_Parameter_Type::integer, false, "The last timeline position"},
    {"add", Script_Parameter_Type::boolean, true, "true keeps the keyframes that are selected now"},
};
#undef FX_CLIP
#undef FX_TYPE
#undef FX_EFFECT
#undef FX_FIELD

// The reply carries the UI tree of the captured frame, so one call gives a picture and matching
// rectangles. A separate ui.tree call could describe a different frame. Window indexes can change
// when a menu opens or closes a window, so take the index from a recent tree.
const Script_Parameter WINDOW_CAPTURE_PARAMETERS[] = {
    {"path", Script_Parameter_Type::string, false, "The PNG file. Tarno makes the folder"},
    {"window", Script_Parameter_Type::integer, true,
     "The window index from ui.tree. 0, the main window, by default. A menu that does not fit in its window opens "
     "in a window of its own"},
};
// This has to be on before input.play, and a script should turn it off at the end, because the
// real mouse and keyboard are ignored until then. In key_caps_at, [0, 0] is a marker for the
// default place, so the row cannot be put at that corner.
const Script_Parameter INPUT_OWN_PARAMETERS[] = {
    {"enabled", Script_Parameter_Type::boolean, false,
     "On or off. Off releases the keys and buttons that the script holds"},
    {"cursor", Script_Parameter_Type::boolean, true,
     "Draw the pointer, the clicks, and the pressed keys. Turn it off for still captures"},
    {"key_caps_at", Script_Parameter_Type::array, true,
     "The top center of the row of pressed keys as [x, y] in window pixels, for a recording that shows only a part "
     "of the window. [0, 0] puts the row at the bottom center"},
};
// Times are in seconds here, while the timeline commands use nanoseconds. A click takes two
// events: {"at": 0, "down": "mouse_l"} and {"at": 0.1, "up": "mouse_l"}. A "down" without its "up"
// leaves the button held until input.own is turned off. The reply comes before the events have
// played, so a script waits on input.status.
const Script_Parameter INPUT_PLAY_PARAMETERS[] = {
    {"events", Script_Parameter_Type::array, false,
     "A list of objects with \"at\" (seconds from now) and one of: \"move\": [x, y] in window pixels, \"down\" or "
     "\"up\": a key, \"text\": a string, \"scroll\": [x, y] in wheel steps, \"double_click\": true. Optional "
     "\"window\": the window index, 0 by default. A key is a name of platform.Key, for example mouse_l, mouse_r, "
     "mouse_m, A, F2, space, shift, ctrl_or_cmd, alt_or_option"},
};
// The scan can lead to the import window, so the reply does not mean that the files are in the
// project. A script that knows its files can use media.import or media.import_sequence, which
// return the media.
const Script_Parameter INPUT_DROP_PARAMETERS[] = {
    {"paths", Script_Parameter_Type::array, false, "The files and folders"},
    {"bin", Script_Parameter_Type::integer, true,
     "The bin that the files go into, as a drop onto the row of that bin in the Media panel does"},
};
// If the second of three commands fails, the reply has two entries, one result and one error, and
// the third command does not run. Entries match the commands by position, so a reply shorter than
// the list means an early stop.
const Script_Parameter BATCH_PARAMETERS[] = {
    {"commands", Script_Parameter_Type::array, false,
     "A list of {\"method\": ..., \"params\": ...}"},
};

// Each command in a batch has a reply of its own shape, so the elements stay raw JSON and no named
// type describes them.
const Script_Type BATCH_REPLY = script_list_type<std::vector<nlohmann::json>>(&SCRIPT_TYPE_OBJECT);
// The template argument is the C++ type of the reply and the pointer describes one element, so the
// two have to change together. The command row stores the address of this object, so it must be a
// named constant that lives as long as the table and not a temporary.
const Script_Type COMMANDS_REPLY =
    script_list_type<std::vector<Script_Reply_Command>>(&SCRIPT_TYPE_COMMAND);
const Script_Type TYPES_REPLY = script_list_type<std::vector<Script_Reply_Type>>(&SCRIPT_TYPE_TYPE);

// An action works on the current selection and playhead, so a script sets those first, with
// selection.set, ranges.set, or playhead.set. Which action needs a choice is listed by
// actions.list.
const Script_Parameter ACTION_RUN_PARAMETERS[] = {
    {"name", Script_Parameter_Type::string, false, "The name of the action, from actions.list"},
    {"path", Script_Parameter_Type::string, true,
     "The file for the action load_from_platform, which opens a project or imports a media file"},
    {"choice", Script_Parameter_Type::string, true,
     "The transition kind or the keyframe preset, for an action that needs one"},
};
// A width of 1921 becomes 1922. Rounding up cannot pass the upper limit, because 16384 is even:
// 16383 becomes 16384. The sizes in use are in the reply. The sample rate is a fixed list and not
// a range, so 44000 is not a valid value.
const Script_Parameter PROJECT_SET_PARAMETERS[] = {
    {"video_width", Script_Parameter_Type::integer, true,
     "From 2 to 16384. An odd number goes up to the next even number"},
    {"video_height", Script_Parameter_Type::integer, true,
     "From 2 to 16384. An odd number goes up to the next even number"},
    {"frame_rate", Script_Parameter_Type::integer, true,
     "Frames for each second, from 1 to 240. Playback stops"},
    {"audio_sample_rate", Script_Parameter_Type::integer, true,
     "8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, or 192000"},
};
// An export does not replace project.save, which writes the project file itself.
const Script_Parameter PROJECT_EXPORT_XML_PARAMETERS[] = {
    {"path", Script_Parameter_Type::string, false, "The XML file"},
};
// The project opens at the start of the next frame, after the reply. A batch runs within one
// frame, so commands behind this one in the same batch still act on the old project. Wait until
// project.get shows the new path.
const Script_Parameter PROJECT_OPEN_PARAMETERS[] = {
    {"path", Script_Parameter_Type::string, false, "The project file"},
};
// With a path this works as "save as": the project takes the path before the write, so a later
// save without a path goes to the new file.
const Script_Parameter PROJECT_SAVE_PARAMETERS[] = {
    {"path", Script_Parameter_Type::string, true, "The new project file"},
};
// The limit counts bytes, not characters: of a letter that takes two bytes in UTF-8, 32 fit.
const Script_Parameter MARKER_ADD_PARAMETERS[] = {
    {"at_ns", Script_Parameter_Type::integer, false,
     "The time of the marker, in nanoseconds from the start of the timeline"},
    {"text", Script_Parameter_Type::string, true, "The comment, up to 64 bytes"},
};
// The index follows the time order, so a move can change it. With markers at 1 s, 2 s, and 3 s,
// moving index 0 to 2.5 s makes it index 1, and the marker at 2 s becomes index 0. Use the index
// from the reply for the next call.
const Script_Parameter MARKER_SET_PARAMETERS[] = {
    {"index", Script_Parameter_Type::integer, false, "The index of the marker in markers.list"},
    {"at_ns", Script_Parameter_Type::integer, true,
     "The new time, in nanoseconds from the start of the timeline"},
    {"text", Script_Parameter_Type::string, true, "The new comment, up to 64 bytes"},
};
// A deletion shifts the indexes behind it. To delete indexes 1 and 3, start with 3: deleting 1
// first would turn 3 into 2.
const Script_Parameter MARKER_DELETE_PARAMETERS[] = {
    {"index", Script_Parameter_Type::integer, false, "The index of the marker in markers.list"},
};
// A new track goes to the end of its kind. For another place, call track.move with the handle from
// the reply.
const Script_Parameter TRACK_ADD_PARAMETERS[] = {
    {"kind", Script_Parameter_Type::string, false, "\"video\" or \"audio\""},
};
// Undo has no step for the flags and the height, so a script that wants to put them back has to
// read them from tracks.list before it changes them. The height can come out larger than asked
// for, so read it from the reply.
const Script_Parameter TRACK_SET_PARAMETERS[] = {
    {"track", Script_Parameter_Type::handle, false, "The handle of the track"},
    {"name", Script_Parameter_Type::string, true, "The new name"},
    {"active", Script_Parameter_Type::boolean, true,
     "false hides a video track or mutes an audio track"},
    {"solo", Script_Parameter_Type::boolean, true, "true plays only the solo tracks"},
    {"locked", Script_Parameter_Type::boolean, true, "true locks the track against changes"},
    {"height", Script_Parameter_Type::integer, true,
     "The new height in logical pixels. A height below the smallest track height gives the "
     "smallest track height"},
};
// The index counts within one kind, while tracks.list puts the video tracks before the audio
// tracks. With three video and two audio tracks, the first audio track is entry 3 of that list,
// counted from 0, but index 0 here.
const Script_Parameter TRACK_MOVE_PARAMETERS[] = {
    {"track", Script_Parameter_Type::handle, false, "The handle of the track"},
    {"index", Script_Parameter_Type::integer, false,
     "The new position, where 0 is the first track of its kind in tracks.list"},
};
// The clips go with the track, so move the ones to keep beforehand. To replace the last track of a
// kind, add the new track first, because a kind cannot be left empty.
const Script_Parameter TRACK_DELETE_PARAMETERS[] = {
    {"track", Script_Parameter_Type::handle, false, "The handle of the track"},
};
// 1.5 seconds is 1,500,000,000 here. Set the position before action.run for an action that works
// at the playhead.
const Script_Parameter PLAYHEAD_SET_PARAMETERS[] = {
    {"position_ns", Script_Parameter_Type::integer, false, "The new position in nanoseconds"},
};
const Script_Parameter PLAYHEAD_SET_SPEED_PARAMETERS[] = {
    {"speed", Script_Parameter_Type::number, false,
     "The new speed, 1 is normal. A negative speed plays backward"},
};
// The order of the list matters, because its first handle becomes the primary clip. To act on a
// video clip together with its linked audio, list both handles.
const Script_Parameter SELECTION_SET_PARAMETERS[] = {
    {"clips", Script_Parameter_Type::handles, false,
     "The clips to select. An empty list clears the selection"},
};
// Each item is an object and not a handle, so the type is array and the keys are given in the
// text. Clips picked earlier with selection.set are no longer selected after this call, so the
// next action works on the ranges.
const Script_Parameter RANGES_SET_PARAMETERS[] = {
    {"ranges", Script_Parameter_Type::array, false,
     "A list of {\"track\": handle, \"in_ns\": ..., \"out_ns\": ...}. An empty list removes "
     "the ranges"},
};

const Script_Type ACTIONS_REPLY =
    script_list_type<std::vector<Script_Reply_Action>>(&SCRIPT_TYPE_ACTION);
// Hold actions are in this list too, so take names for action.run from actions.list, which is
// limited to the actions that it can run.
const Script_Type KEYMAP_REPLY =
    script_list_type<std::vector<Script_Reply_Keymap_Entry>>(&SCRIPT_TYPE_KEYMAP_ENTRY);
// The place in this list is the index that marker.set and marker.delete take. A list read before a
// marker was added, moved, or deleted can hold outdated indexes.
const Script_Type MARKERS_REPLY =
    script_list_type<std::vector<Script_Reply_Marker>>(&SCRIPT_TYPE_MARKER);
const Script_Type TRACKS_REPLY =
    script_list_type<std::vector<Script_Reply_Track>>(&SCRIPT_TYPE_TRACK);


// Clip query and edit, link and sync commands.
constexpr const char* CLIP_HANDLE = "The handle of the clip";

// The two limits select by overlap, and touching does not count. With from_ns 1000 and to_ns 2000,
// a clip from 0 to 1000 and a clip from 2000 to 3000 are both out, while a clip from 999 to 1001
// is in. Sort the reply by start where the order matters.
const Script_Parameter CLIPS_LIST_PARAMETERS[] = {
    {"track", Script_Parameter_Type::handle, true, "Return only the clips of this track"},
    {"from_ns", Script_Parameter_Type::integer, true,
     "Return only the clips that end after this timeline position"},
    {"to_ns", Script_Parameter_Type::integer, true,
     "Return only the clips that start before this timeline position"},
    {"brief", Script_Parameter_Type::boolean, true,
     "true returns only the handle, the type, the track, the start, and the end of each clip"},
};
// Shared by clip.get, clip.delete, clip.clear_sync, and clip.move_into_sync, so a change here
// changes all four commands.
const Script_Parameter CLIP_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, CLIP_HANDLE},
};
// The edges do not count as inside: a clip from 1 s to 3 s can be split at 2 s, but a split at 1 s
// or 3 s would leave one half empty.
const Script_Parameter CLIP_SPLIT_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, CLIP_HANDLE},
    {"at_ns", Script_Parameter_Type::integer, false,
     "The timeline position of the split. It must be inside the clip"},
};
// The clip moves alone, so a linked video and audio pair comes apart. To keep the pair together,
// use clips.move with both handles.
const Script_Parameter CLIP_MOVE_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, CLIP_HANDLE},
    {"to_ns", Script_Parameter_Type::integer, false,
     "The new start on the timeline. A clip that is not audio goes to the nearest frame"},
    {"track", Script_Parameter_Type::handle, true,
     "The new track. An audio clip needs an audio track, all other clips need a video track"},
};
// One snapped shift serves the whole list. At 25 frames per second a frame is 40 ms: with a video
// clip at 0 and an audio clip at 10 ms, a shift of 50 ms puts them at 40 ms and 50 ms, so both
// moved by 40 ms. Clips at 1 s and 3 s with a shift of -2 s stop at 0 s and 2 s, because the first
// one cannot go further.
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
// Both values are timeline positions and not amounts to cut off. The limits of the source media
// and of one frame can stop an edge early, so read the edges that were reached from the reply.
const Script_Parameter CLIP_TRIM_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, CLIP_HANDLE},
    {"start_ns", Script_Parameter_Type::integer, true, "The new start on the timeline"},
    {"end_ns", Script_Parameter_Type::integer, true, "The new end on the timeline"},
};
// The speed changes the length: a clip of 10 s at speed 1 takes 5 s at speed 2 and 20 s at speed
// 0.5, where it can run into the next clip. source_begin_ns works the other way: the length and
// the place stay, and other content shows.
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
// A clip is in one group at a time. If A is linked with B, linking A with C takes A away from B,
// so list A, B, and C to extend the group.
const Script_Parameter CLIPS_LINK_PARAMETERS[] = {
    {"clips", Script_Parameter_Type::handles, false, "The clips to link"},
};
// Clips that are not in the list are not removed from their groups, so name each member to take a
// group apart.
const Script_Parameter CLIPS_UNLINK_PARAMETERS[] = {
    {"clips", Script_Parameter_Type::handles, false, "The clips to unlink"},
};
// The sync is taken from the positions of now, so align the clips before this call. The two
// commands clip.move_into_sync and clip.slip_into_sync later bring a clip back to this relation. A
// skipped reversed clip does not join the group.
const Script_Parameter CLIPS_SET_SYNCED_PARAMETERS[] = {
    {"clips", Script_Parameter_Type::handles, false, "The clips to mark, two or more"},
};
// Slipping moves a source range, so the text asks for a video or audio clip, where CLIP_PARAMETERS
// names no type. clip.move_into_sync mends the same offset by moving the clip, which can cut its
// neighbors. This command leaves the clip in place, but the end of the source media can stop it
// short of full sync.
const Script_Parameter CLIP_SLIP_PARAMETERS[] = {
    {"clip", Script_Parameter_Type::handle, false, "The handle of a video or audio clip"},
};

// Media files are named by a hash string and not by a handle, here and in the proxy commands.
// media.relink changes the hash, so a stored one can go out of date.
const Script_Parameter MEDIA_GET_PARAMETERS[] = {
    {"media", Script_Parameter_Type::string, false,
     "The hash of the media file, from media.list or media.import"},
};
// For nested bins, create the outer bin first and pass the id from its reply as the parent.
const Script_Parameter BINS_CREATE_PARAMETERS[] = {
    {"name", Script_Parameter_Type::string, false, "The name of the bin, up to 64 bytes"},
    {"parent", Script_Parameter_Type::integer, true,
     "The id of the bin that holds the new bin. The default is 0, the root"},
};
// A call gives either media or bin, which the flag cannot express, so both are optional. The
// target is required even for the root, so 0 has to be written out.
const Script_Parameter BINS_MOVE_PARAMETERS[] = {
    {"media", Script_Parameter_Type::string, true, "The hash of the media file to move"},
    {"bin", Script_Parameter_Type::integer, true, "The id of the bin to move"},
    {"to", Script_Parameter_Type::integer, false, "The id of the target bin, 0 for the root"},
};

// The reply already has the media, but the file may still be loading. clip.add needs the load
// state "done", so poll media.get in between.
const Script_Parameter MEDIA_IMPORT_PARAMETERS[] = {
    {"path", Script_Parameter_Type::string, false, "The media file"},
};
// The removal waits until no task uses the file, so media.get can still return the media right
// after this call.
const Script_Parameter MEDIA_REMOVE_PARAMETERS[] = {
    {"media", Script_Parameter_Type::string, false, "The hash of the media file"},
};
// The hash in the call is the old one. Later calls have to use the hash from the reply.
const Script_Parameter MEDIA_RELINK_PARAMETERS[] = {
    {"media", Script_Parameter_Type::string, false, "The hash of the media file"},
    {"path", Script_Parameter_Type::string, false, "The new file"},
};
// One frame names the whole sequence, so do not call this for each file. The frame rate is taken
// from the project, so set that first or correct the sequence afterward with media.set.
const Script_Parameter MEDIA_IMPORT_SEQUENCE_PARAMETERS[] = {
    {"path", Script_Parameter_Type::string, false,
     "One frame of the sequence, for example frame_0001.png. Tarno finds the other frames in its "
     "folder"},
};
const Script_Parameter MEDIA_SET_PARAMETERS[] = {
    {"media", Script_Parameter_Type::string, false, "The hash of the media file"},
    {"sequence_frame_rate", Script_Parameter_Type::integer, false,
     "Frames for each second, from 1 to 240"},
};
// Each value is a peak, so a short loud sound is not lost between two points. With the default of
// 1000 points, 10 s of media gives one value for each 10 ms. The positions are in the media and
// not on the timeline, so a clip that is trimmed or has another speed needs a conversion.
const Script_Parameter MEDIA_LEVELS_PARAMETERS[] = {
    {"media", Script_Parameter_Type::string, false, "The hash of the media file"},
    {"stream_index", Script_Parameter_Type::integer, true,
     "The audio stream. The default is the first audio stream"},
    {"from_ns", Script_Parameter_Type::integer, true, "The start in the media. The default is 0"},
    {"to_ns", Script_Parameter_Type::integer, true,
     "The end in the media. The default is the end of the media"},
    {"points", Script_Parameter_Type::integer, true,
     "The number of values, from 1 to 10000. The default is 1000. Each value is the highest level "
     "in its part of the range"},
};
// The two hashes have no roles, so their order does not matter: the picture size decides. Of
// 1920x1080 and 960x540, which have the same aspect ratio, the second becomes the proxy. The reply
// is the source, which tells the script how the two were assigned.
const Script_Parameter PROXY_LINK_PARAMETERS[] = {
    {"media", Script_Parameter_Type::string, false, "The hash of one media file"},
    {"other", Script_Parameter_Type::string, false, "The hash of the other media file"},
};
// The hash is that of the source and not of the proxy. The reply of proxy.link has it.
const Script_Parameter PROXY_UNLINK_PARAMETERS[] = {
    {"media", Script_Parameter_Type::string, false, "The hash of the source media file"},
};
// Leaving media out is a wide change and not a no-op, so a call meant for one file has to give its
// hash. This picks which file is decoded, while proxy.unlink is the command that removes a proxy.
const Script_Parameter PROXY_USE_PARAMETERS[] = {
    {"use_proxy", Script_Parameter_Type::boolean, false, "true uses the proxy"},
    {"media", Script_Parameter_Type::string, true,
     "The hash of one source media file. Without it, all media files with a proxy change"},
};
const Script_Parameter PROXY_GENERATE_PARAMETERS[] = {
    {"media", Script_Parameter_Type::string, false, "The hash of the media file"},
};

// The final name can differ from the path given here: the codec sets the extension, and with
// overwrite off a number can be added. render.status has the real path. An "idle" state right
// after the start does not mean that the render is over, so wait for another state first.
const Script_Parameter RENDER_START_PARAMETERS[] = {
    {"path", Script_Parameter_Type::string, true,
     "The output file. The extension comes from the codec. Without a path, the file name and the "
     "folder of the render panel apply"},
};

// These values replace what the popup displays, so a step such as failed can be shown without a
// real failure. percent and reason each belong to one step, so give step along with them.
const Script_Parameter UPDATE_POPUP_PARAMETERS[] = {
    {"version", Script_Parameter_Type::string, true, "The offered version"},
    {"installed_version", Script_Parameter_Type::string, true,
     "The version that the popup shows as the installed one, in place of the version of this build"},
    {"changelog", Script_Parameter_Type::string, true, "The notes of the offered version, in the format of CHANGELOG.md"},
    {"install_kind", Script_Parameter_Type::string, true,
     "installed, portable or download_only. A development build is download_only"},
    {"step", Script_Parameter_Type::string, true, "offer, downloading, ready or failed"},
    {"percent", Script_Parameter_Type::integer, true, "The part of the download that is done, for the step downloading"},
    {"reason", Script_Parameter_Type::string, true, "The problem, for the step failed"},
};
// The text argument must be a string literal, because it is joined to "Advanced" by placing the
// two side by side. ADVANCED("b_frame_count", integer, ". From 0 to 4") gives an optional integer
// with the text "Advanced. From 0 to 4". An empty literal leaves just "Advanced". The type is the
// bare enumerator name, which the macro puts behind Script_Parameter_Type::.
#define ADVANCED(name, type, text) {name, Script_Parameter_Type::type, true, "Advanced" text}
// A new codec or preset resets the other settings before the rest applies, so send it in the same
// call as the details or in an earlier one. Sent later, it would undo them. A refusal covers the
// whole call, so one unsupported setting also blocks the valid ones. A quality_qp of 55 fits AV1
// but is above the limit of 51 for the others. For begin_frame and end_frame, -1 removes the
// limit, while 0 is a frame number.
const Script_Parameter RENDER_SETTINGS_SET_PARAMETERS[] = {
    {"codec", Script_Parameter_Type::string, true, "\"h264\", \"av1\", or \"prores\""},
    {"preset", Script_Parameter_Type::string, true, "\"fast\", \"balanced\", \"high_quality\", or \"max_quality\""},
    {"bit_depth", Script_Parameter_Type::string, true, "\"eight\" or \"ten\""},
    {"prores_profile", Script_Parameter_Type::string, true, "\"proxy\", \"lt\", \"standard\", or \"hq\""},
    {"encoder", Script_Parameter_Type::string, true,
     "\"auto\", \"nvenc\", \"qsv\", \"vaapi\", or \"software\""},
    {"rate_method", Script_Parameter_Type::string, true,
     "\"cqp\", \"crf\", \"capped_crf\", \"qvbr\", \"cbr\", or \"abr\""},
    {"quality_qp", Script_Parameter_Type::integer, true,
     "The quantizer, where a lower number is a better picture. From 1 to 51, or to 63 for AV1"},
    {"two_pass", Script_Parameter_Type::boolean, true, "Two passes, for the rate method \"abr\""},
    {"video_bitrate", Script_Parameter_Type::integer, true, "Bits for each second"},
    {"audio_bitrate", Script_Parameter_Type::integer, true, "Bits for each second, from 64000 to 320000"},
    {"begin_frame", Script_Parameter_Type::integer, true,
     "The first frame of the render. A negative number removes the limit"},
    {"end_frame", Script_Parameter_Type::integer, true,
     "The last frame of the render. A negative number removes the limit"},
    {"overwrite", Script_Parameter_Type::boolean, true,
     "true replaces an output file that exists. false adds a number to the name"},
    ADVANCED("keyframe_seconds", integer, ". From 1 to 30"),
    ADVANCED("scene_cut_keyframes", boolean, ""),
    ADVANCED("b_frame_count", integer, ". From 0 to 4"),
    ADVANCED("b_frames_as_refs", boolean, ""),
    ADVANCED("lookahead_frames", integer, ". From 0 to 64"),
    ADVANCED("multipass", string, ". \"off\", \"quarter_res\", or \"full_res\""),
    ADVANCED("spatial_aq", boolean, ""),
    ADVANCED("temporal_aq", boolean, ""),
    ADVANCED("aq_strength", integer, ". From 1 to 15"),
    ADVANCED("weighted_prediction", boolean, ""),
    ADVANCED("nonref_p_frames", boolean, ""),
};
#undef ADVANCED

// A row holds the name, the help text, the parameters, the reply type, two flags, and the handler.
// {} means no parameters, and a null reply type stands for a plain true, as in track.move and
// marker.delete. The flags are neighboring bools, so swapping them still compiles: check a new row
// against the struct. Help texts name other commands, so renaming one means searching the texts as
// well. A row must point to its own parameter table, because a wrong one also compiles.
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
    {"actions.list",
     "Returns the actions that action.run can run, with the subject and the choice that each one "
     "needs",
     {}, &ACTIONS_REPLY, false, false, script_cmd_actions_list},
    {"action.run",
     "Runs one action on the current selection and playhead, the same as its key does",
     ACTION_RUN_PARAMETERS, nullptr, false, false, script_cmd_action_run},
    {"keymap.list",
     "Returns each action with its English title, its default keys, and its submenu path in the "
     "menu bar. Hold actions are included",
     {}, &KEYMAP_REPLY, false, false, script_cmd_keymap_list},
    {"project.get", "Returns the path and the sequence settings of the open project", {},
     &SCRIPT_TYPE_PROJECT, false, false, script_cmd_project_get},
    {"project.set",
     "Changes the sequence settings of the project. Returns the same as project.get",
     PROJECT_SET_PARAMETERS, &SCRIPT_TYPE_PROJECT, false, false, script_cmd_project_set},
    {"project.export_xml",
     "Writes the timeline as an FCP7 XML file, which other editors can open. An XML file opens with "
     "project.open",
     PROJECT_EXPORT_XML_PARAMETERS, nullptr, false, false, script_cmd_project_export_xml},
    {"project.new",
     "Replaces the open project with a new empty project. It does not ask about changes that are "
     "not saved",
     {}, nullptr, false, false, script_cmd_project_new},
    {"project.open",
     "Opens a project file at the start of the next frame. project.get shows the new path when "
     "the project is open",
     PROJECT_OPEN_PARAMETERS, nullptr, false, false, script_cmd_project_open},
    {"project.save", "Saves the project. With a path, the project gets that path first",
     PROJECT_SAVE_PARAMETERS, nullptr, false, false, script_cmd_project_save},
    {"project.dump", "Returns the full project in the form of the project file, for a comparison of two states",
     {}, &SCRIPT_TYPE_ANY, true, false, script_cmd_project_dump},
    {"markers.list",
     "Returns the timeline markers in time order. The index of a marker changes when a marker "
     "before it is added, moved, or deleted",
     {}, &MARKERS_REPLY, false, false, script_cmd_markers_list},
    {"marker.add",
     "Adds a marker at a time of the timeline, with an optional comment. Refuses a time that "
     "already has a marker. Makes an undo step. Returns the marker",
     MARKER_ADD_PARAMETERS, &SCRIPT_TYPE_MARKER, false, false, script_cmd_marker_add},
    {"marker.set",
     "Moves a marker, changes its comment, or both. Refuses a time that another marker already "
     "has. Makes an undo step. Returns the marker, with its index after the move",
     MARKER_SET_PARAMETERS, &SCRIPT_TYPE_MARKER, false, false, script_cmd_marker_set},
    {"marker.delete", "Deletes one marker. Makes an undo step. Returns true",
     MARKER_DELETE_PARAMETERS, nullptr, false, false, script_cmd_marker_delete},
    {"tracks.list", "Returns the video tracks, then the audio tracks, in timeline order", {},
     &TRACKS_REPLY, false, false, script_cmd_tracks_list},
    {"track.add", "Adds a track after the last track of its kind. Returns the track",
     TRACK_ADD_PARAMETERS, &SCRIPT_TYPE_TRACK, false, false, script_cmd_track_add},
    {"track.set",
     "Changes the name, the flags, or the height of one track. A new name makes an undo step. The "
     "flags and the height make no undo step, the same as the track buttons and the track "
     "dividers. Returns the track",
     TRACK_SET_PARAMETERS, &SCRIPT_TYPE_TRACK, false, false, script_cmd_track_set},
    {"track.move",
     "Moves one track to a different position among the tracks of its kind. Returns true",
     TRACK_MOVE_PARAMETERS, nullptr, false, false, script_cmd_track_move},
    {"track.delete", "Deletes one track and its clips. Each kind keeps one track or more",
     TRACK_DELETE_PARAMETERS, nullptr, false, false, script_cmd_track_delete},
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
    {"clip.add",
     "Puts a media file on the timeline, the same as a drop from the media panel. Each video or image stream goes "
     "on a video track and each audio stream on an audio track, from the first track of each kind, and the clips "
     "are linked. With stream_index, only that stream goes on the timeline. Returns the clips",
     CLIP_ADD_PARAMETERS, &SCRIPT_TYPE_CLIP_LIST, false, false, script_cmd_clip_add},
    {"clip.add_text", "Adds a text clip. A clip that it lands on is trimmed, split, or deleted. Returns the clip",
     CLIP_ADD_TEXT_PARAMETERS, &SCRIPT_TYPE_CLIP, false, false, script_cmd_clip_add_text},
    {"clip.add_color", "Adds a color clip. A clip that it lands on is trimmed, split, or deleted. Returns the clip",
     CLIP_ADD_COLOR_PARAMETERS, &SCRIPT_TYPE_CLIP, false, false, script_cmd_clip_add_color},
    {"text.get",
     "Returns the text, the style, and the font of one text clip, and the size of the text in pixels of the "
     "project",
     TEXT_GET_PARAMETERS, &SCRIPT_TYPE_TEXT, false, false, script_cmd_text_get},
    {"text.set",
     "Changes the text, the style, the font, or the timer of one text clip. The size, the color, and the box are "
     "fields of the effect \"intrinsic_text\". Returns the same as text.get",
     TEXT_SET_PARAMETERS, &SCRIPT_TYPE_TEXT, false, false, script_cmd_text_set},
    {"fonts.list", "Returns the fonts that a text clip can use, each with its faces", {}, &SCRIPT_TYPE_FONT_LIST,
     false, false, script_cmd_fonts_list},
    {"font.import",
     "Adds one font file to the project. Tarno loads it in the background. fonts.list has the font when it is "
     "loaded",
     FONT_IMPORT_PARAMETERS, nullptr, false, false, script_cmd_font_import},
    {"transition.set",
     "Adds a transition to one clip, or changes the duration of the one that it has. Returns the clip",
     TRANSITION_SET_PARAMETERS, &SCRIPT_TYPE_CLIP, false, false, script_cmd_transition_set},
    {"transition.delete", "Removes one transition from one clip. Returns the clip", TRANSITION_DELETE_PARAMETERS,
     &SCRIPT_TYPE_CLIP, false, false, script_cmd_transition_delete},
    {"media.list", "Returns the media files of the project", {}, &SCRIPT_TYPE_MEDIA_LIST, false,
     false, script_cmd_media_list},
    {"media.get",
     "Returns one media file. The streams are known when the load state is \"done\"",
     MEDIA_GET_PARAMETERS, &SCRIPT_TYPE_MEDIA, false, false, script_cmd_media_get},
    {"media.import",
     "Adds one media file to the project. Tarno loads it in the background. media.get returns "
     "the load state",
     MEDIA_IMPORT_PARAMETERS, &SCRIPT_TYPE_MEDIA, false, false, script_cmd_media_import},
    {"media.remove",
     "Removes one media file and the clips that use it from the project. Tarno removes it in the "
     "background, when no task uses the file. media.get gives \"not_found\" when it is removed",
     MEDIA_REMOVE_PARAMETERS, nullptr, false, false, script_cmd_media_remove},
    {"media.relink",
     "Gives one media file a different file on disk. The clips of the media then use the new "
     "file. Returns the media with its new hash",
     MEDIA_RELINK_PARAMETERS, &SCRIPT_TYPE_MEDIA, false, false, script_cmd_media_relink},
    {"media.import_sequence",
     "Adds an image sequence to the project as one media file, with the frame rate of the "
     "project. Tarno loads it in the background. Returns the media",
     MEDIA_IMPORT_SEQUENCE_PARAMETERS, &SCRIPT_TYPE_MEDIA, false, false,
     script_cmd_media_import_sequence},
    {"media.set",
     "Changes the frame rate of one image sequence. Its clips keep their length on the "
     "timeline. Returns the media",
     MEDIA_SET_PARAMETERS, &SCRIPT_TYPE_MEDIA, false, false, script_cmd_media_set},
    {"bins.list",
     "Returns the media bins of the project. A bin with the parent 0 sits at the root. "
     "media.list gives the bin of each media file",
     {}, &SCRIPT_TYPE_BIN_LIST, false, false, script_cmd_bins_list},
    {"bins.create", "Makes one media bin. Returns the bin", BINS_CREATE_PARAMETERS,
     &SCRIPT_TYPE_BIN, false, false, script_cmd_bins_create},
    {"bins.move", "Moves one media file or one bin into a bin. Give media or bin, not both",
     BINS_MOVE_PARAMETERS, nullptr, false, false, script_cmd_bins_move},
    {"media.levels",
     "Returns the audio levels of one media file over time, from 0 (silence) to 1 (full level). "
     "Tarno has the levels only for media that a clip uses, and some time after the import",
     MEDIA_LEVELS_PARAMETERS, &SCRIPT_TYPE_LEVELS, false, false, script_cmd_media_levels},
    {"proxy.link",
     "Links two media files as source and proxy. Tarno decides which one is the proxy: the one "
     "with the smaller picture. The two must have the same aspect ratio and duration. Returns "
     "the source media",
     PROXY_LINK_PARAMETERS, &SCRIPT_TYPE_MEDIA, false, false, script_cmd_proxy_link},
    {"proxy.unlink",
     "Removes the proxy of one source media file from the project. Returns the source media",
     PROXY_UNLINK_PARAMETERS, &SCRIPT_TYPE_MEDIA, false, false, script_cmd_proxy_unlink},
    {"proxy.use",
     "Selects if Tarno decodes the proxy or the source, for one source media file or for all "
     "that have a proxy",
     PROXY_USE_PARAMETERS, nullptr, false, false, script_cmd_proxy_use},
    {"proxy.generate",
     "Starts the making of a proxy file for one media file with video. Tarno makes it in the background. "
     "media.get shows the proxy when it is linked",
     PROXY_GENERATE_PARAMETERS, nullptr, false, false, script_cmd_proxy_generate},
    {"effect_types.list",
     "Returns each effect type with its fields, its default values, and the clip types that can have it", {},
     &SCRIPT_TYPE_EFFECT_LIST, false, false, script_cmd_effect_types_list},
    {"effects.list",
     "Returns the effects of one clip. Each field has its static value and its keyframes. A value is a list with "
     "one number for each component",
     EFFECTS_LIST_PARAMETERS, &SCRIPT_TYPE_EFFECT_LIST, false, false, script_cmd_effects_list},
    {"effect.get", "Returns one effect of one clip", EFFECT_PARAMETERS, &SCRIPT_TYPE_EFFECT, false, false,
     script_cmd_effect_get},
    {"effect.add",
     "Appends an effect with its default values to one clip. Only types marked singular are limited to one "
     "instance. Returns the effect and its handle",
     EFFECT_ADD_PARAMETERS, &SCRIPT_TYPE_EFFECT, false, false, script_cmd_effect_add},
    {"effect.remove", "Removes one effect from one clip. An effect that is \"immutable\" stays", EFFECT_PARAMETERS,
     nullptr, false, false, script_cmd_effect_remove},
    {"effect.set",
     "Sets the static value of one field. The static value applies while the field has no keyframes. A field with "
     "limits keeps the value inside them. Returns the effect",
     EFFECT_SET_PARAMETERS, &SCRIPT_TYPE_EFFECT, false, false, script_cmd_effect_set},
    {"effect.set_option",
     "Sets one option of an effect. An option is a setting that has no keyframes, for example the base scale of "
     "the transform. effects.list returns the options and the choices of each one. Returns the effect",
     EFFECT_SET_OPTION_PARAMETERS, &SCRIPT_TYPE_EFFECT, false, false, script_cmd_effect_set_option},
    {"keyframes.set",
     "Changes how the keyframes of one field work: on or off, smoothing, and if the components share their "
     "keyframes. Returns the effect",
     KEYFRAMES_SET_PARAMETERS, &SCRIPT_TYPE_EFFECT, false, false, script_cmd_keyframes_set},
    {"keyframe.add",
     "Adds one keyframe to one field, for all its components. A keyframe that is already at that position gets "
     "the new value, and the preset if one is given. Returns the effect",
     KEYFRAME_ADD_PARAMETERS, &SCRIPT_TYPE_EFFECT, false, false, script_cmd_keyframe_add},
    {"keyframe.set_handles",
     "Sets the curve handles of one keyframe, for one component. A handle is [dt_ns, dv]: a time offset and a "
     "value offset from the keyframe. The time is source time, so with a clip speed of 2, one second on the "
     "timeline is 2 seconds here. The preset of the keyframe becomes \"custom\". Returns the effect",
     KEYFRAME_SET_HANDLES_PARAMETERS, &SCRIPT_TYPE_EFFECT, false, false, script_cmd_keyframe_set_handles},
    {"keyframe.delete", "Deletes the keyframe of one field at one position. Returns the effect",
     KEYFRAME_DELETE_PARAMETERS, &SCRIPT_TYPE_EFFECT, false, false, script_cmd_keyframe_delete},
    {"keyframes.select",
     "Selects the keyframes of one field between two timeline positions, both included, as a box in the effects "
     "section does. The clip joins the clip selection. Without \"add\", the keyframes that were selected before "
     "lose their selection. The actions copy, cut, and delete then act on the selected keyframes. Returns the "
     "number of keyframes that this call selected",
     KEYFRAMES_SELECT_PARAMETERS, &SCRIPT_TYPE_I64, false, false, script_cmd_keyframes_select},
    {"render.start",
     "Starts the render of the project into a video file, with the settings of the render panel. "
     "Tarno renders in the background. render.status stays \"idle\" for a moment, until the render "
     "thread has started",
     RENDER_START_PARAMETERS, nullptr, false, false, script_cmd_render_start},
    {"render.status",
     "Returns the state of the render: \"idle\", \"video\", \"audio\", \"muxing\", \"done\", or "
     "\"failed\". A render that was cancelled gives \"idle\". The path is the output file of the last "
     "render that started",
     {}, &SCRIPT_TYPE_RENDER, false, false, script_cmd_render_status},
    {"render.cancel",
     "Stops the render and deletes its output. The render stops in the background. render.status "
     "returns \"idle\" when it has stopped",
     {}, nullptr, false, false, script_cmd_render_cancel},
    {"render.settings.get",
     "Returns the settings of the render panel: codec, preset, rate control, the advanced encoder "
     "settings, and the frame range",
     {}, &SCRIPT_TYPE_RENDER_SETTINGS, false, false, script_cmd_render_settings_get},
    {"render.settings.set",
     "Changes settings of the render panel. A new codec or preset sets the other settings to their "
     "defaults first, the same as in the panel. A setting that the encoder of this computer cannot "
     "do is refused, and then no setting changes: an encoder that cannot encode the codec here, 10 "
     "bit, a rate method, two passes outside the rate method \"abr\", or an advanced setting that "
     "the encoder does not use. Returns the same as render.settings.get",
     RENDER_SETTINGS_SET_PARAMETERS, &SCRIPT_TYPE_RENDER_SETTINGS, false, false,
     script_cmd_render_settings_set},
    {"ui.tree",
     "Returns the windows and the visible UI blocks of this frame: rectangles in window pixels, layer, text, icon "
     "name, and a key for the menu bar's titles, the settings' controls, panels, tabs, media rows, tracks, clips, the parts of a clip, the clips in the monitor, and "
     "the parts of the timeline",
     {}, &SCRIPT_TYPE_UI_TREE, true, true, script_cmd_ui_tree},
    {"window.capture",
     "Writes a PNG file of one window as this frame shows it. Returns the size and the UI tree of the same frame, the "
     "same as ui.tree. Vulkan only",
     WINDOW_CAPTURE_PARAMETERS, &SCRIPT_TYPE_CAPTURE, true, true, script_cmd_window_capture},
    {"update.popup",
     "Opens the update popup, as the title bar button does. The popup shows the release that the "
     "check found; with none, it shows an empty version. The parameters replace what the popup "
     "shows, for screenshots",
     UPDATE_POPUP_PARAMETERS, nullptr, true, false, script_cmd_update_popup},
    {"monitors.list",
     "Returns the monitor panels: if the panel has the focus, the media file that its player shows (empty when the "
     "monitor shows the timeline), and if the player plays",
     {}, &SCRIPT_TYPE_MONITOR_LIST, true, false, script_cmd_monitors_list},
    {"input.own",
     "While it is on, Tarno ignores the real mouse and keyboard and takes input only from input.play. The real "
     "cursor does not move. With cursor, Tarno draws the script pointer, the clicks, and the pressed keys",
     INPUT_OWN_PARAMETERS, nullptr, true, false, script_cmd_input_own},
    {"input.play",
     "Plays mouse and keyboard events, each at its time from now, one frame at a time. Needs input.own. Returns the "
     "duration in seconds. input.status tells when the events are played",
     INPUT_PLAY_PARAMETERS, &SCRIPT_TYPE_F64, true, false, script_cmd_input_play},
    {"input.status",
     "Returns if events of input.play are still playing, how many are played, and the script pointer in window "
     "pixels",
     {}, &SCRIPT_TYPE_INPUT_STATUS, true, false, script_cmd_input_status},
    {"input.drop",
     "Does what a drop of files or folders from the file explorer onto the window does: Tarno scans them, and the "
     "import window opens when they have numbered images",
     INPUT_DROP_PARAMETERS, nullptr, true, false, script_cmd_input_drop},
    {"screenshot.start",
     "Starts a screenshot of the timeline picture at the playhead, in the size of the project. "
     "Tarno writes a PNG file in the background. screenshot.status has the path when it is done. "
     "A monitor panel must be open",
     {}, nullptr, false, false, script_cmd_screenshot_start},
    {"screenshot.status",
     "Returns if a screenshot is in progress, and the paths of the screenshots that Tarno wrote "
     "since its start. The last path is the newest",
     {}, &SCRIPT_TYPE_SCREENSHOT_STATUS, false, false, script_cmd_screenshot_status},
    {"playhead.get", "Returns the playhead position and the playback state", {},
     &SCRIPT_TYPE_PLAYHEAD, false, false, script_cmd_playhead_get},
    {"playhead.set", "Moves the playhead", PLAYHEAD_SET_PARAMETERS, nullptr, false, false,
     script_cmd_playhead_set},
    {"playhead.get_speed",
     "Returns the playback speed of the timeline. 1 is normal, a negative speed plays backward",
     {}, &SCRIPT_TYPE_F32, false, false, script_cmd_playhead_get_speed},
    {"playhead.set_speed",
     "Sets the playback speed of the timeline, as the actions playback_speed_up and "
     "playback_speed_down do. A speed set during a pause applies when playback starts. When "
     "playback stops, the speed goes back to 1",
     PLAYHEAD_SET_SPEED_PARAMETERS, nullptr, false, false, script_cmd_playhead_set_speed},
    {"selection.get",
     "Returns the selected clips, the primary clip, and the selected time ranges. The primary "
     "clip is [0, 0] when no clip is primary",
     {}, &SCRIPT_TYPE_SELECTION, false, false, script_cmd_selection_get},
    {"selection.set",
     "Selects exactly these clips. The first clip becomes the primary clip. Linked clips are not "
     "added",
     SELECTION_SET_PARAMETERS, nullptr, false, false, script_cmd_selection_set},
    {"ranges.set",
     "Selects time ranges on tracks, and clears the clip selection. The actions delete, "
     "ripple_delete, ripple_cut, and copy then act on the ranges, and they cut the clips at the "
     "range edges",
     RANGES_SET_PARAMETERS, nullptr, false, false, script_cmd_ranges_set},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count to be updated. It does not
// own the rows, which is fine because COMMANDS lives as long as the program. A const at namespace
// scope is local to its file unless an earlier declaration says extern, so other files can use
// this name only through such a declaration.
const std::span<const Script_Command> SCRIPT_COMMANDS = COMMANDS;
