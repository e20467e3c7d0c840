#pragma once
// The script server: a loopback TCP port through which other programs on this
// computer run script commands inside the frame loop.
//
// Four receive threads own the sockets; every request is judged and answered
// on the application thread by `script_server_pump`. Nothing here reaches the
// application state directly: the application hands in a `Script_Context`
// with its procedure table, so the server runs the same in tests.
//
// Wiring into the application: the state block holds one `Script_Server`
// (options.config_dir = the settings folder) and one `Script_Context`
// (commands = SCRIPT_COMMANDS, procs, app); the frame calls
// script_server_pump(..., &config.script_server_enabled, 0) before the queued
// actions and again with 1 after the UI is built; shutdown calls
// script_server_stop after the timeline update thread is joined; the undo
// checkpoint looks at ctx.script_batch_active / script_batch_changed.

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/platform/platform.h"
#include "src/dynamic/common.h"
#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/timeline/document.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/effects/transitions.h"

struct App_State;
struct Project_State;
struct Timeline_Document;

constexpr const char* SCRIPT_APP_OS = "linux";

// ---------------------------------------------------------------------------
// Reply text and the JSON writer

// A reply is built as text; handlers append exactly one JSON value.
using Script_Text = std::string;

// JSON string with escaping; bytes that are not valid UTF-8 become U+FFFD so
// a reply is always valid JSON.
void script_write_string(Script_Text* out, std::string_view text);
void script_write_int(Script_Text* out, int64_t value);
void script_write_uint(Script_Text* out, uint64_t value);
void script_write_bool(Script_Text* out, bool value);
// Shortest text that reads back as the same value at the float's width; plain
// notation from 1e-6 to below 1e21, exponent notation otherwise, ".0" added
// when there is neither a point nor an exponent. Non-finite values have no
// JSON form and are written as null.
void script_write_f64(Script_Text* out, double value);
void script_write_f32(Script_Text* out, float value);

// Appends `text` in double quotes with the escapes \" \\ \n \t \r, and \xNN
// for other control bytes and for bytes that are not valid UTF-8: how error
// messages quote a value.
void script_append_quoted(Script_Text* out, std::string_view text);

// Run-time descriptions of reply records and enumerations: the writer walks
// them, and `commands.list`/`types.list` describe replies with them.
enum class Script_Type_Kind : uint8_t {
  integer,      // `width` bytes, `is_signed`
  number,       // float of `width` bytes (4 or 8)
  boolean,
  string,       // std::string
  cstring,      // const char* (constant tables); null is written as ""
  record,       // `fields`
  enumeration,  // stored as an integer of `width` bytes; `values` indexed by it
  fixed_array,  // `count` elements of `element`, `element_size` apart
  list,         // `list_count`/`list_at` over a container of `element`
  map,          // "object"; written from a nlohmann::json object
  handle,       // u64 generational handle, written as [index, generation]
  alias,        // a named type defined as `element`
  any,          // written from a nlohmann::json value
};

struct Script_Type;

struct Script_Field {
  const char* name;
  const char* tag;  // JSON tag ("text,omitempty"), or null
  const Script_Type* type;
  size_t offset;
};

struct Script_Type {
  Script_Type_Kind kind = Script_Type_Kind::any;
  const char* name = nullptr;  // records, enumerations, aliases; null for the basic types
  uint8_t width = 0;
  bool is_signed = false;
  const Script_Type* element = nullptr;
  int64_t count = 0;
  size_t element_size = 0;
  const Script_Field* fields = nullptr;
  int64_t field_count = 0;
  const char* const* values = nullptr;
  int64_t value_count = 0;
  int64_t (*list_count)(const void* container) = nullptr;
  const void* (*list_at)(const void* container, int64_t index) = nullptr;
};

template <typename Container>
int64_t script_list_count(const void* c) {
  return (int64_t)((const Container*)c)->size();
}
template <typename Container>
const void* script_list_at(const void* c, int64_t i) {
  return &(*(const Container*)c)[(size_t)i];
}

// A list type over `Container` (std::vector or std::span) of `element`.
template <typename Container>
constexpr Script_Type script_list_type(const Script_Type* element) {
  Script_Type t{};
  t.kind = Script_Type_Kind::list;
  t.element = element;
  t.list_count = script_list_count<Container>;
  t.list_at = script_list_at<Container>;
  return t;
}

extern const Script_Type SCRIPT_TYPE_I32;
extern const Script_Type SCRIPT_TYPE_I64;
extern const Script_Type SCRIPT_TYPE_U64;
extern const Script_Type SCRIPT_TYPE_F32;
extern const Script_Type SCRIPT_TYPE_F64;
extern const Script_Type SCRIPT_TYPE_BOOL;
extern const Script_Type SCRIPT_TYPE_STRING;
extern const Script_Type SCRIPT_TYPE_CSTRING;
extern const Script_Type SCRIPT_TYPE_HANDLE;
extern const Script_Type SCRIPT_TYPE_OBJECT;
extern const Script_Type SCRIPT_TYPE_ANY;
// A list of strings (std::vector<std::string>).
extern const Script_Type SCRIPT_TYPE_STRING_LIST;
// The transition kinds by their names in requests and replies.
inline constexpr const char* SCRIPT_TRANSITION_KIND_NAMES[] = {"fade_in", "fade_out", "ramp_in", "ramp_out"};

// Writes the value at `value` compactly: records as objects in field order
// (omitempty fields left out when empty), enumerations by name.
void script_write_value(Script_Text* out, const Script_Type* type, const void* value);

// The type's text in the listings ("Clip", "[]Clip", "[2]number", "true" for
// null). With `collected`, named records and enumerations the expression
// reaches are appended once, in the order first reached.
std::string script_type_expression(const Script_Type* type,
                                   std::vector<const Script_Type*>* collected = nullptr);

// ---------------------------------------------------------------------------
// Command table and dispatcher

// The parameter object: a JSON object whose integers (numbers written without
// fraction or exponent) are 64-bit signed integers and other numbers doubles.
using Script_Params = nlohmann::json;

enum class Script_Parameter_Type : int64_t {
  handle = 0,
  handles = 1,
  integer = 2,
  number = 3,
  boolean = 4,
  string = 5,
  array = 6,
  any = 7,
};
extern const Script_Type SCRIPT_TYPE_PARAMETER_TYPE;

struct Script_Parameter {
  const char* name;
  Script_Parameter_Type type;
  bool optional;
  const char* description;
};
extern const Script_Type SCRIPT_TYPE_PARAMETER;

// A handler's result; a zero record is success.
struct Script_Error {
  const char* code;
  std::string message;
  bool failed;
};

Script_Error script_error(const char* code, std::string message);

// One entry of a menu description, as far as the key map reads it.
enum class Script_Menu_Kind : uint8_t { action, submenu, other };
struct Script_Menu_Item {
  Script_Menu_Kind kind;
  const char* title;
  int64_t action;  // Action_Type, for `action` items
  std::span<const Script_Menu_Item> children;
};

struct Script_Context;

using Script_Handler = Script_Error (*)(Script_Context* ctx, const Script_Params& params,
                                        Script_Text* out);

struct Script_Command {
  const char* name;  // at most 32 bytes
  const char* description;
  std::span<const Script_Parameter> parameters;
  const Script_Type* reply_type;  // null: the reply value is true
  bool development_only;
  bool end_of_frame;  // reads the UI built this frame: served in pass 1, refused by batch
  Script_Handler handler;
};

// The editor's command table, in its fixed row order; it holds the rows whose
// handlers exist.
extern const std::span<const Script_Command> SCRIPT_COMMANDS;

// Whether this build serves the `development_only` rows (the build option
// TARNO_DEVELOPMENT_COMMANDS, on for the test builds only). The application
// copies it into `Script_Context::development_commands`.
extern const bool SCRIPT_DEVELOPMENT_COMMANDS;

// What the script commands need of the application, as a procedure table.
// Every procedure gets `user`. Only `request_redraw` is called from other
// threads (the receive threads); the rest run on the application thread.
struct Script_App_Procs {
  void (*request_redraw)(void* user);
  // Queues the quit message for the platform; false when it could not be queued.
  bool (*queue_quit)(void* user);
  // The undo checkpoint; while `script_batch_active` is set it is expected to
  // set `script_batch_changed` instead of storing a snapshot.
  void (*history_checkpoint)(void* user, bool modified, const char* message);
  bool (*encoders_ready)(void* user);
  void (*clip_time_index_sync)(void* user);
  // Whether a clip handle resolves in the clip pool now (index in use,
  // generation equal to the slot's).
  bool (*clip_is_live)(void* user, uint64_t clip);
  void (*log_error)(void* user, const char* text);
  // A batch begins (true) or ends (false): while it runs, the undo history
  // only notes that a step was asked for, and its end stores one "Script"
  // step. Null in tests that count checkpoints through `history_checkpoint`.
  void (*history_batch)(void* user, bool begin);
};

// Application-thread state of the command side.
struct Script_Context {
  std::span<const Script_Command> commands;
  Script_App_Procs procs;
  void* user;
  App_State* app;  // the document that later commands edit; may be null in tests
  // The open project that the clip and link commands read and edit; those
  // commands answer "not_ready" while it is null.
  Project_State* project;
  // Shared with the undo history: set while a batch runs, and set by the
  // history when a command inside the batch asked for a checkpoint.
  bool script_batch_active;
  bool script_batch_changed;
  // The menu bar as `keymap.list` reads it; empty until the menus exist.
  std::span<const Script_Menu_Item> menu_bar;
  // The `development_only` rows are found, served and listed. Off, every
  // lookup passes over them as over a name no row has.
  bool development_commands;
};

// Finds a visible row by exact name; null when none. `development_only` rows
// are visible only with `development_commands`.
const Script_Command* script_command_find(const Script_Context* ctx, std::string_view name);

// Runs one command: appends the member "result" and its value, or the member
// "error"; true on success.
bool script_command_run(Script_Context* ctx, std::string_view method, const Script_Params& params,
                        Script_Text* out);

// Appends "error":{"code":...,"message":...}.
void script_error_write(Script_Text* out, std::string_view code, std::string_view message);

// [index, generation] (already checked to be two integers) as a 64-bit handle.
uint64_t script_handle_from_json(const nlohmann::json& value);

// Reads a `handles` parameter (already type-checked) into live clips, in
// order: "not_found" for a handle that does not resolve, "bad_params" for a
// clip named twice. `out` holds the clips read before an error.
Script_Error script_clips_from_json(Script_Context* ctx, const nlohmann::json& value,
                                    std::vector<uint64_t>* out);

// The enum-valued string parameters: `names` are the enumeration's value
// names in declaration order. Returns `current` when the parameter is missing
// or not a string; "bad_params" naming every accepted value when the string
// is not one of them.
int64_t script_enum_param(const Script_Params& params, const char* name,
                          std::span<const char* const> names, int64_t current, Script_Error* error);

// Reads a request body as the parameter object. Empty gives an empty object.
// False (with the reply's message) when the text is not JSON, is not an
// object, or nests too deep. Comments are accepted.
constexpr int SCRIPT_JSON_MAX_DEPTH = 64;
bool script_params_parse(std::string_view body, Script_Params* out, std::string* error_message);

// ---------------------------------------------------------------------------
// Batch and introspection records

struct Script_Reply_App_Info {
  std::string version;
  std::string os;
  bool encoders_ready;
};

struct Script_Reply_Command {
  std::string name;
  std::string description;
  std::span<const Script_Parameter> parameters;
  std::string returns;
  bool development_only;
};

struct Script_Reply_Type_Field {
  std::string name;
  std::string type;
};

struct Script_Reply_Type {
  std::string name;
  std::string kind;
  std::vector<Script_Reply_Type_Field> fields;
  std::vector<std::string> values;
};

extern const Script_Type SCRIPT_TYPE_APP_INFO;
extern const Script_Type SCRIPT_TYPE_COMMAND;
extern const Script_Type SCRIPT_TYPE_TYPE;
extern const Script_Type SCRIPT_TYPE_TYPE_FIELD;

Script_Error script_cmd_ping(Script_Context* ctx, const Script_Params& params, Script_Text* out);
Script_Error script_cmd_update_popup(Script_Context* ctx, const Script_Params& params, Script_Text* out);
Script_Error script_cmd_app_info(Script_Context* ctx, const Script_Params& params,
                                 Script_Text* out);
Script_Error script_cmd_app_quit(Script_Context* ctx, const Script_Params& params,
                                 Script_Text* out);
Script_Error script_cmd_commands_list(Script_Context* ctx, const Script_Params& params,
                                      Script_Text* out);
Script_Error script_cmd_types_list(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out);
Script_Error script_cmd_batch(Script_Context* ctx, const Script_Params& params, Script_Text* out);

// ---------------------------------------------------------------------------
// Project, action, keymap, marker, track, playhead, selection and range
// commands. Their handlers work on `ctx->app`, which must be set.

struct Script_Reply_Action {
  std::string name;
  std::string title;
  int64_t subject;  // Action_Subject
  int64_t choice;   // Action_Choice
};

struct Script_Reply_Keybind {
  std::vector<uint8_t> modifiers;  // Key_Modifier values, in bit order
  int16_t key;                     // Key
};

struct Script_Reply_Keymap_Entry {
  std::string name;
  std::string title;
  bool modal;
  std::vector<Script_Reply_Keybind> keys;
  std::vector<std::string> menu;
};

struct Script_Reply_Project {
  std::string path;
  int64_t video_width;
  int64_t video_height;
  int64_t frame_rate;
  int64_t audio_sample_rate;
  int64_t duration_ns;
  bool saved;
};

struct Script_Reply_Marker {
  int64_t index;
  int64_t ns;
  std::string text;
};

struct Script_Reply_Track {
  uint64_t handle;
  std::string kind;
  std::string name;
  bool active;
  bool solo;
  bool locked;
};

struct Script_Reply_Playhead {
  int64_t position_ns;
  bool playing;
};

struct Script_Reply_Range {
  uint64_t track;
  int64_t in_ns;
  int64_t out_ns;
};

struct Script_Reply_Selection {
  std::vector<uint64_t> clips;
  uint64_t primary_clip;
  std::vector<Script_Reply_Range> ranges;
};

// Records, for each action, the submenu titles that lead to its first item in
// depth-first order (`paths` is indexed by Action_Type; an action already
// recorded keeps its path). A submenu without a title is skipped with its items.
void script_menu_walk(std::span<const Script_Menu_Item> items, std::vector<std::string>* path,
                      std::vector<std::vector<std::string>>* paths, std::vector<bool>* found);

extern const Script_Type SCRIPT_TYPE_ACTION;
extern const Script_Type SCRIPT_TYPE_KEYMAP_ENTRY;
extern const Script_Type SCRIPT_TYPE_PROJECT;
extern const Script_Type SCRIPT_TYPE_MARKER;
extern const Script_Type SCRIPT_TYPE_TRACK;
extern const Script_Type SCRIPT_TYPE_PLAYHEAD;
extern const Script_Type SCRIPT_TYPE_SELECTION;

struct Script_Reply_Screenshot_Status {
  bool busy;
  std::vector<std::string> paths;
};
extern const Script_Type SCRIPT_TYPE_SCREENSHOT_STATUS;
// The reply of render.status.
extern const Script_Type SCRIPT_TYPE_RENDER;
// The reply of render.settings.get and render.settings.set.
extern const Script_Type SCRIPT_TYPE_RENDER_SETTINGS;

#define SCRIPT_HANDLER(name) \
  Script_Error name(Script_Context* ctx, const Script_Params& params, Script_Text* out)
SCRIPT_HANDLER(script_cmd_actions_list);
SCRIPT_HANDLER(script_cmd_screenshot_start);
SCRIPT_HANDLER(script_cmd_screenshot_status);
SCRIPT_HANDLER(script_cmd_render_start);
SCRIPT_HANDLER(script_cmd_render_status);
SCRIPT_HANDLER(script_cmd_render_cancel);
SCRIPT_HANDLER(script_cmd_render_settings_get);
SCRIPT_HANDLER(script_cmd_render_settings_set);
SCRIPT_HANDLER(script_cmd_action_run);
SCRIPT_HANDLER(script_cmd_keymap_list);
SCRIPT_HANDLER(script_cmd_project_get);
SCRIPT_HANDLER(script_cmd_project_set);
SCRIPT_HANDLER(script_cmd_project_new);
SCRIPT_HANDLER(script_cmd_project_export_xml);
SCRIPT_HANDLER(script_cmd_project_open);
SCRIPT_HANDLER(script_cmd_project_save);
SCRIPT_HANDLER(script_cmd_markers_list);
SCRIPT_HANDLER(script_cmd_marker_add);
SCRIPT_HANDLER(script_cmd_marker_set);
SCRIPT_HANDLER(script_cmd_marker_delete);
SCRIPT_HANDLER(script_cmd_tracks_list);
SCRIPT_HANDLER(script_cmd_track_add);
SCRIPT_HANDLER(script_cmd_track_set);
SCRIPT_HANDLER(script_cmd_track_move);
SCRIPT_HANDLER(script_cmd_track_delete);
SCRIPT_HANDLER(script_cmd_playhead_get);
SCRIPT_HANDLER(script_cmd_playhead_set);
SCRIPT_HANDLER(script_cmd_playhead_get_speed);
SCRIPT_HANDLER(script_cmd_playhead_set_speed);
SCRIPT_HANDLER(script_cmd_selection_get);
SCRIPT_HANDLER(script_cmd_selection_set);
SCRIPT_HANDLER(script_cmd_ranges_set);
#undef SCRIPT_HANDLER

// ---------------------------------------------------------------------------
// Clip query, edit, link and sync commands

// Client positions are clamped to the timeline's limit before any arithmetic.
constexpr int64_t SCRIPT_TIME_MAX = TIMELINE_TIME_MAX;
// Slower speeds are refused: the sync clock divides the in point by the
// speed, and the quotient must stay a 64-bit integer.
constexpr double SCRIPT_SPEED_MIN = 0.01;

struct Script_Reply_Clip {
  Clip_Handle handle;
  Clip_Type type;
  Track_Handle track;
  std::string media;  // "%016x"
  int32_t stream_index;
  int64_t timeline_start_ns;
  int64_t timeline_end_ns;
  int64_t source_begin_ns;
  int64_t source_end_ns;
  double speed;
  bool reversed;
  bool selected;
  Clip_Handle linked_previous;
  Clip_Handle linked_next;
  int32_t sync_group;
  int64_t sync_clock_offset_ns;
  int64_t sync_shift_ns;
  bool in_sync;
  std::string text;
  std::vector<Script_Reply_Transition> transitions;
};

struct Script_Reply_Clip_Brief {
  Clip_Handle handle;
  Clip_Type type;
  Track_Handle track;
  int64_t timeline_start_ns;
  int64_t timeline_end_ns;
};

struct Script_Reply_Clip_Split {
  Script_Reply_Clip left;
  Script_Reply_Clip right;
};

extern const Script_Type SCRIPT_TYPE_CLIP_TYPE;
extern const Script_Type SCRIPT_TYPE_TRANSITION_KIND;
extern const Script_Type SCRIPT_TYPE_TRANSITION;
extern const Script_Type SCRIPT_TYPE_CLIP;
extern const Script_Type SCRIPT_TYPE_CLIP_BRIEF;
extern const Script_Type SCRIPT_TYPE_CLIP_SPLIT;
extern const Script_Type SCRIPT_TYPE_CLIP_LIST;

// The reply record of a live clip; changes nothing.
Script_Reply_Clip script_reply_clip_make(const Timeline_Document* doc, const Clip* clip);

// The open project's timeline, or "not_ready" when no project is open.
Timeline_Document* script_timeline(Script_Context* ctx, Script_Error* error);
// The clip named by the handle parameter `name` (already type-checked), or
// "not_found" "The clip does not exist".
Clip* script_clip_param(Timeline_Document* doc, const Script_Params& params, const char* name,
                        Script_Error* error);
// "not_allowed" "The track of the clip is locked" when it is; a clip whose
// track does not resolve passes.
Script_Error script_clip_lock_check(const Timeline_Document* doc, const Clip* clip);
// The first nanosecond of the frame nearest to t at `rate` frames per second
// (t clamped to 0..SCRIPT_TIME_MAX first); t itself when rate < 1.
int64_t script_snap_position(int64_t t, int64_t rate);
// start + length, saturating instead of overflowing on a damaged clip.
int64_t script_clip_end(const Clip* clip);
// One frame at `rate` (0 when rate < 1), and at least 1 ms.
int64_t script_min_clip_length(int64_t rate);
// Stores the command's one undo step: `message` is translated first.
void script_checkpoint(Script_Context* ctx, const char* message);
void script_checkpoint_text(Script_Context* ctx, const std::string& translated);
// The clip's reply record written to `out`.
void script_write_clip(Script_Text* out, const Timeline_Document* doc, const Clip* clip);

Script_Error script_cmd_clips_list(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out);
Script_Error script_cmd_clip_get(Script_Context* ctx, const Script_Params& params,
                                 Script_Text* out);
Script_Error script_cmd_clip_split(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out);
Script_Error script_cmd_clip_delete(Script_Context* ctx, const Script_Params& params,
                                    Script_Text* out);
Script_Error script_cmd_clip_move(Script_Context* ctx, const Script_Params& params,
                                  Script_Text* out);
Script_Error script_cmd_clips_move(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out);
Script_Error script_cmd_clip_trim(Script_Context* ctx, const Script_Params& params,
                                  Script_Text* out);
Script_Error script_cmd_clip_set(Script_Context* ctx, const Script_Params& params,
                                 Script_Text* out);

Script_Error script_clips_link_set(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out, bool link);
Script_Error script_cmd_clips_link(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out);
Script_Error script_cmd_clips_unlink(Script_Context* ctx, const Script_Params& params,
                                     Script_Text* out);
Script_Error script_cmd_clips_set_synced(Script_Context* ctx, const Script_Params& params,
                                         Script_Text* out);
Script_Error script_cmd_clip_clear_sync(Script_Context* ctx, const Script_Params& params,
                                        Script_Text* out);
Script_Error script_cmd_clip_move_into_sync(Script_Context* ctx, const Script_Params& params,
                                            Script_Text* out);
Script_Error script_cmd_clip_slip_into_sync(Script_Context* ctx, const Script_Params& params,
                                            Script_Text* out);

// ---------------------------------------------------------------------------
// Clip creation, text, font and transition commands

struct Script_Reply_Text {
  std::string text;
  Text_Content_Type content;
  uint8_t align;           // Text_Align
  uint8_t vertical_align;  // Text_Vertical_Align
  uint8_t direction;       // Text_Direction
  uint8_t box_mode;        // Text_Box_Mode
  std::string font;        // the font list's name for the clip's font; "" when it has none
  std::string font_face;   // "" for the automatic face
  int64_t timer_start_ns;
  bool timer_count_down;
  Timer_Unit timer_largest_unit;
  Timer_Fraction timer_fraction;
  float size[2];  // the laid-out text in project pixels
};

struct Script_Reply_Font {
  std::string name;
  std::vector<std::string> faces;
  bool imported;
};

extern const Script_Type SCRIPT_TYPE_TEXT;
extern const Script_Type SCRIPT_TYPE_FONT;
extern const Script_Type SCRIPT_TYPE_FONT_LIST;

// The text reply of a text clip with its size measured at timeline time `t`.
Script_Reply_Text script_reply_text_make(Script_Context* ctx, Timeline_Document* doc, const Clip* clip,
                                         int64_t t);

#define SCRIPT_HANDLER(name) \
  Script_Error name(Script_Context* ctx, const Script_Params& params, Script_Text* out)
SCRIPT_HANDLER(script_cmd_clip_add);
SCRIPT_HANDLER(script_cmd_clip_add_text);
SCRIPT_HANDLER(script_cmd_clip_add_color);
SCRIPT_HANDLER(script_cmd_text_get);
SCRIPT_HANDLER(script_cmd_text_set);
SCRIPT_HANDLER(script_cmd_fonts_list);
SCRIPT_HANDLER(script_cmd_font_import);
SCRIPT_HANDLER(script_cmd_transition_set);
SCRIPT_HANDLER(script_cmd_transition_delete);
#undef SCRIPT_HANDLER

// ---------------------------------------------------------------------------
// Effect and keyframe commands

struct Script_Reply_Keyframe_Handles {
  int64_t in_dt_ns;
  float in_dv;
  int64_t out_dt_ns;
  float out_dv;
};

struct Script_Reply_Keyframe {
  int64_t at_ns;
  std::vector<float> value;
  Keyframe_Preset preset;
  std::vector<Script_Reply_Keyframe_Handles> handles;
};

struct Script_Reply_Effect_Field {
  const char* name;
  const char* label;
  Effect_Field_Kind kind;
  std::vector<float> value;
  bool keyframes_enabled;
  bool coupled;
  float smoothing;
  std::vector<Script_Reply_Keyframe> keyframes;
};

struct Script_Reply_Effect_Option {
  const char* name;
  nlohmann::json value;
  std::vector<std::string> choices;
};

struct Script_Reply_Effect {
  Effect_Handle handle;
  std::string type;
  const char* name;
  bool immutable;
  bool singular;
  std::vector<Clip_Type> clip_types;
  std::vector<Script_Reply_Effect_Field> fields;
  std::vector<Script_Reply_Effect_Option> options;
};

extern const Script_Type SCRIPT_TYPE_EFFECT;
extern const Script_Type SCRIPT_TYPE_EFFECT_LIST;
extern const Script_Type SCRIPT_TYPE_KEYFRAME_PRESET;
inline constexpr const char* SCRIPT_KEYFRAME_PRESET_NAMES[] = {"linear",    "hold",  "ease_in", "ease_out",
                                                              "easy_ease", "swish", "custom"};

// The script name of kind 1..27: the member type's name without "Effect_",
// in lower case.
std::string script_effect_type_name(int64_t kind);

// The clip, the effect and the field a request names ("clip", then "effect"
// or "type", then "field"; the field is 0 without "field").
struct Script_Effect_Target {
  Timeline_Document* doc;
  Clip* clip;
  Effect* effect;
  int64_t field_index;
};
Script_Error script_effect_from_params(Script_Context* ctx, const Script_Params& params, Script_Effect_Target* out);
// The "value" list as the field's components, inside the field's limits
// where they apply; "bad_params" naming the component count otherwise.
Script_Error script_value_components(const nlohmann::json& value, const Effect_Field& field, float out[4]);

// A member of a settings record that a client can set by name.
enum class Script_Member_Kind : uint8_t { f32, integer32, boolean, enumeration };
struct Script_Member {
  Script_Member_Kind kind;
  uint8_t width;  // enumerations: the stored width in bytes
  const char* const* values;
  int64_t value_count;
};
// Writes `value` into the member's bytes when it fits the member's kind (a
// number that is not finite as a 32-bit float fits nothing).
bool script_effect_option_set(void* bytes, const Script_Member& member, const nlohmann::json& value);

// The reply of one effect; `clip` null gives positions relative to no clip.
Script_Reply_Effect script_reply_effect_make(const Timeline_Document* doc, const Clip* clip, const Effect* effect);
void script_write_effect(Script_Text* out, const Timeline_Document* doc, const Clip* clip, const Effect* effect);

#define SCRIPT_HANDLER(name) \
  Script_Error name(Script_Context* ctx, const Script_Params& params, Script_Text* out)
SCRIPT_HANDLER(script_cmd_effect_types_list);
SCRIPT_HANDLER(script_cmd_effects_list);
SCRIPT_HANDLER(script_cmd_effect_get);
SCRIPT_HANDLER(script_cmd_effect_add);
SCRIPT_HANDLER(script_cmd_effect_remove);
SCRIPT_HANDLER(script_cmd_effect_set);
SCRIPT_HANDLER(script_cmd_effect_set_option);
SCRIPT_HANDLER(script_cmd_keyframes_set);
SCRIPT_HANDLER(script_cmd_keyframe_add);
SCRIPT_HANDLER(script_cmd_keyframe_set_handles);
SCRIPT_HANDLER(script_cmd_keyframe_delete);
SCRIPT_HANDLER(script_cmd_keyframes_select);
#undef SCRIPT_HANDLER

// ---------------------------------------------------------------------------
// Transport

constexpr int SCRIPT_CLIENT_COUNT = 4;
constexpr int64_t SCRIPT_HEADER_SIZE = 64;
constexpr int64_t SCRIPT_METHOD_CAPACITY = 32;
constexpr uint32_t SCRIPT_BODY_MAX = 1048576;
constexpr int64_t SCRIPT_TOKEN_LENGTH = 64;

enum class Script_Event_Kind : uint8_t {
  handshake = 1,
  heartbeat = 2,
  reply = 3,
  client_command = 5,
  close = 254,
};

// The 64-byte frame header, little-endian on the wire.
struct Script_Event_Header {
  uint8_t magic[8];
  uint8_t version_major;
  uint8_t version_minor;
  uint8_t kind;
  uint8_t method_length;
  uint8_t method[32];
  uint32_t body_length;
  uint32_t body_crc32;
  uint32_t request_id;
  int64_t timestamp_ns;
};

void script_event_header_decode(const uint8_t bytes[64], Script_Event_Header* out);
void script_event_header_encode(const Script_Event_Header& header, uint8_t bytes[64]);
// What the receive thread judges: magic, name length and body length.
bool script_event_header_framing_ok(const Script_Event_Header& header);

struct Script_Server;

struct Script_Client {
  Script_Server* server;
  pthread_t thread;
  bool thread_started;
  // Only the slot's receive thread opens and closes it.
  int socket;
  std::atomic<uint8_t> connected;
  // 1 from a complete request until its reply is ready (receive thread sets,
  // application thread clears).
  std::atomic<uint8_t> pending;
  // 1 from a ready reply until the receive thread has sent or dropped it.
  std::atomic<uint8_t> sending;
  // Counting semaphore the receive thread waits on for its reply.
  std::atomic<uint32_t> wake_count;
  // Both are written by the application thread while `pending` is 1 and read
  // by the receive thread after its wait; reset per connection.
  bool authenticated;
  bool close_after_reply;
  Script_Event_Header request_header;  // receive thread, while not pending
  std::vector<uint8_t> request_body;
  Script_Event_Header reply_header;  // application thread, while pending
  Script_Text reply_body;
};

using Script_Accept_Proc = int (*)(int listener, sockaddr* address, socklen_t* length);

// Set once by the application; kept when the server stops.
struct Script_Server_Options {
  std::string config_dir;  // the settings folder; the token file goes beside the settings
  // A connection that has not passed the handshake by then is closed, so idle
  // connections cannot hold the four slots.
  int64_t handshake_timeout_ms = 5000;
  Script_Accept_Proc accept_proc = nullptr;  // tests inject failures; null is accept4
};

struct Script_Server {
  Script_Server_Options options;
  bool started;
  std::atomic<uint8_t> stopping;
  int listener;
  int stop_event;  // eventfd made readable by the stop; wakes every receive thread
  int64_t port;
  char token[64];
  Script_Client clients[SCRIPT_CLIENT_COUNT];
  // Copied from the context at start: the one procedure the receive threads call.
  void (*request_redraw)(void* user);
  void* redraw_user;
};

// The token file's path; false when the settings folder is unknown.
bool script_server_json_path(const Script_Server_Options& options, std::string* out);

// Called twice per frame on the application thread: starts or stops the server
// to match `*enabled` (writing false into it when a start fails) and serves the
// pending requests that belong to `pass` (0 early, 1 after the UI is built).
void script_server_pump(Script_Server* server, Script_Context* ctx, bool* enabled, int pass);

// Closes every connection, joins the threads and deletes the token file.
void script_server_stop(Script_Server* server);

// Serves one pending request of `client`: checks its version and checksum,
// answers a handshake or runs a command, and fills in the reply (application
// thread); exposed for the fuzz target and benchmarks.
void script_client_serve(Script_Server* server, Script_Context* ctx, Script_Client* client);

// Whether the token `candidate` equals the server's, in constant time.
bool script_token_equal(const Script_Server* server, const uint8_t* candidate, size_t length);

// ---------------------------------------------------------------------------
// Development-only inspection commands (served with `development_commands`)

struct Script_Reply_Window {
  int64_t index;  // in the toolkit's window list; 0 is the main window
  float size[2];
  float screen_position[2];
  float dpi_scale;
  float opacity;
  bool popup;
};

struct Script_Reply_Block {
  int32_t index;
  int32_t parent;
  int64_t window;
  int32_t layer;
  int64_t depth;
  int32_t id;
  float rect[4];          // x, y, width, height in window pixels
  float visible_rect[4];  // after clipping
  float opacity;
  bool hittest;
  std::string text;
  std::string icon;
  std::string key;
  std::string procedure;
};

struct Script_Reply_UI_Tree {
  std::vector<Script_Reply_Window> windows;
  std::vector<Script_Reply_Block> blocks;
};

struct Script_Reply_Capture {
  int32_t size[2];
  Script_Reply_UI_Tree tree;
};

struct Script_Reply_Monitor {
  bool focused;
  std::string media;  // "%016x"; empty when the monitor shows the timeline
  bool playing;
};

extern const Script_Type SCRIPT_TYPE_WINDOW;
extern const Script_Type SCRIPT_TYPE_BLOCK;
extern const Script_Type SCRIPT_TYPE_UI_TREE;
extern const Script_Type SCRIPT_TYPE_CAPTURE;
extern const Script_Type SCRIPT_TYPE_MONITOR;
extern const Script_Type SCRIPT_TYPE_MONITOR_LIST;

// The name of the icon drawn as `code_point` in the icon font; "" for none.
const char* script_icon_name(uint32_t code_point);
// The windows and visible blocks of the frame the toolkit finished last,
// with the stable keys of the editor's elements.
Script_Reply_UI_Tree script_ui_tree_make(App_State* app);

#define SCRIPT_HANDLER(name) \
  Script_Error name(Script_Context* ctx, const Script_Params& params, Script_Text* out)
SCRIPT_HANDLER(script_cmd_project_dump);
SCRIPT_HANDLER(script_cmd_ui_tree);
SCRIPT_HANDLER(script_cmd_window_capture);
SCRIPT_HANDLER(script_cmd_monitors_list);
#undef SCRIPT_HANDLER

// ---------------------------------------------------------------------------
// Development-only input commands: a script owns the mouse and keyboard and
// plays timed events into the frames

struct Script_Input_Event {
  int64_t at_ns;  // from the play's start
  Platform_Event event;
};

constexpr int32_t SCRIPT_INPUT_HELD_MAX = 16;
constexpr int32_t SCRIPT_INPUT_CLICKS_MAX = 8;
constexpr int32_t SCRIPT_INPUT_KEY_CAPS_MAX = 8;
constexpr double SCRIPT_INPUT_CLICK_SECONDS = 0.45;
constexpr double SCRIPT_INPUT_KEY_CAP_SECONDS = 0.8;

struct Script_Input_Click {
  float position[2];  // window pixels
  double time;        // application clock
};

struct Script_Input_Key_Cap {
  Key key;
  double release_time;  // application clock; 0 while held
};

// Zero at start, and so while nothing has taken the input: the merge then
// passes every frame's events through.
struct Script_Input_State {
  bool owned;
  bool cursor;
  std::vector<Script_Input_Event> events;  // sorted by time
  int64_t played;
  int64_t start_ns;  // CLOCK_MONOTONIC_RAW at the play
  float pointer[2];
  Key held_keys[SCRIPT_INPUT_HELD_MAX];
  int32_t held_count;
  Script_Input_Click clicks[SCRIPT_INPUT_CLICKS_MAX];
  int32_t click_count;
  Script_Input_Key_Cap key_caps[SCRIPT_INPUT_KEY_CAPS_MAX];
  int32_t key_cap_count;
  float key_caps_at[2];
};

struct Script_Reply_Input_Status {
  bool playing;
  int64_t played;
  int64_t total;
  float cursor[2];
};
extern const Script_Type SCRIPT_TYPE_INPUT_STATUS;

// The raw monotonic clock (CLOCK_MONOTONIC_RAW) in nanoseconds.
int64_t script_input_clock_ns();

// What the merge reads of the frame besides its events.
struct Script_Input_Frame {
  const bool* key_down;  // KEY_COUNT entries: the UI's input has the key down
  Window_Handle window0;  // the UI's window 0, where releases go
  int64_t now_ns;         // script_input_clock_ns()
  double clock;           // the application clock
};

// The frame's events as digestion is to see them (in `out`): while the
// script owns the input, real mouse, keyboard and text events are dropped,
// keys held on the real keyboard are released, and the queued events that
// are due go in; once it no longer owns it, the keys it held are released.
// An event passed on that owns paths moves to `out`. True when the frame
// must be followed by another at full rate (events to come, fading marks).
bool script_input_merge(Script_Input_State* s, Platform_Event* events, int64_t count, const Script_Input_Frame& frame,
                        std::vector<Platform_Event>* out);

#define SCRIPT_HANDLER(name) \
  Script_Error name(Script_Context* ctx, const Script_Params& params, Script_Text* out)
SCRIPT_HANDLER(script_cmd_input_own);
SCRIPT_HANDLER(script_cmd_input_play);
SCRIPT_HANDLER(script_cmd_input_status);
SCRIPT_HANDLER(script_cmd_input_drop);
#undef SCRIPT_HANDLER

// Draws the script's pointer, clicks and pressed keys over the main window
// while a script owns the input with `cursor` on; nothing otherwise. Its
// layer is the main window's one block of this root order.
constexpr int32_t SCRIPT_INPUT_OVERLAY_ORDER = 1000;  // above the popups and the palette
void script_input_overlay(App_State* app);
