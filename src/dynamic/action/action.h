#pragma once
// Editor commands as queued actions: the queue entry and its payload, the
// gate every request passes, availability, key-binding generation, and the
// processor that runs the queue once per frame. The action bodies live in
// one file per topic (action_clip, action_view, action_track, action_project,
// action_marker, action_selection); each fills its rows of the dispatch table.

#include <cstdint>
#include <vector>

#include "src/dynamic/action/table.h"
#include "src/dynamic/effects/keyframe.h"
#include "src/dynamic/timeline/document.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/effects/transitions.h"

struct App_State;

constexpr int64_t ACTION_PATH_MAX = 1024;
constexpr int64_t ACTION_EFFECT_TARGETS_MAX = 32;
constexpr int64_t ACTION_CLIP_LIST_MAX = 2048;

struct Marker_Ref {
  int64_t index;  // position in the time-ordered marker list
};

struct Split_Params {
  int64_t ns;
  Track_Handle track;
  bool all;
  bool ignore_links;
};

struct Selected_Media {
  Asset_Hash media;
  int32_t stream_idx;
};

struct Gather_Params {
  const Asset_Hash* media;  // owned by the caller for the frame
  int64_t count;
};

struct File_Path_Params {
  char path[ACTION_PATH_MAX];  // not terminated
  int64_t path_len;
};

struct Effect_Targets {
  Clip_Handle clip;
  Effect_Handle effects[ACTION_EFFECT_TARGETS_MAX];
  int64_t count;
};

enum class Action_Params_Tag : uint8_t {
  none = 0,
  clip = 1,
  keyframe = 2,
  keyframe_channel = 3,
  keyframe_handle = 4,
  transition = 5,
  marker = 6,
  keyframe_preset = 7,
  split = 8,
  track = 9,
  selected_media = 10,
  gather = 11,
  file_path = 12,
  clipboard_buffer = 13,
  bin = 14,
  effect_targets = 15,
};

// A tagged union; tag none carries no payload.
struct Action_Params {
  Action_Params_Tag tag;
  union {
    Clip_Handle clip;
    Keyframe_ID keyframe;
    Keyframe_Channel_ID keyframe_channel;
    Keyframe_Handle_Ref keyframe_handle;
    Transition_Ref transition;
    Marker_Ref marker;
    Keyframe_Preset keyframe_preset;
    Split_Params split;
    Track_Handle track;
    Selected_Media selected_media;
    Gather_Params gather;
    File_Path_Params file_path;
    int64_t clipboard_buffer;  // 0..5
    Bin_ID bin;
    Effect_Targets effect_targets;
  };
};

struct Queued_Action {
  Action_Type type;
  Action_Params params;
};

enum class Action_Subject : int64_t {
  none,
  clip,
  track,
  keyframe,
  keyframe_channel,
  media,
  transition,
  keyframe_handle,
  marker,
};

enum class Action_Choice : int64_t { none, transition_kind, keyframe_preset };

// A choice value: high byte the `Action_Choice`, low byte the chosen kind or preset.
constexpr uint16_t action_choice_value(Action_Choice choice, uint8_t value) {
  return (uint16_t)(((uint16_t)choice << 8) | value);
}

// Payload builders.
Action_Params action_params_none();
Action_Params action_params_clip(Clip_Handle clip);
Action_Params action_params_track(Track_Handle track);
Action_Params action_params_marker(int64_t index);
Action_Params action_params_split(int64_t ns, Track_Handle track, bool all, bool ignore_links);
Action_Params action_params_transition(Clip_Handle clip, Transition_Kind kind);
Action_Params action_params_keyframe_preset(Keyframe_Preset preset);
Action_Params action_params_clipboard_buffer(int64_t index);
Action_Params action_params_bin(Bin_ID bin);
Action_Params action_params_selected_media(Asset_Hash media, int32_t stream);
// The first min(len, 1,024) bytes; len <= 0 gives an empty payload.
Action_Params action_params_path(const char* path, int64_t len);

// The built-in tables.
Action_Subject action_subject(Action_Type type);
Action_Choice action_choice(Action_Type type);
uint16_t action_panel_mask(Action_Type type);
// Whether the mask of `type` admits a focused panel of `panel_type`.
bool action_panel_admits(Action_Type type, int64_t panel_type);

// The gate: queues a copy when the action is available, no text field has
// the keyboard focus and the focused panel is admitted; otherwise nothing.
void push_action(App_State* app, Action_Type type, const Action_Params& params);
void push_action_with_path(App_State* app, Action_Type type, const char* path, int64_t len);
// Whether `push_action` would queue the action now (menus grey what it would refuse).
bool action_can_push(App_State* app, Action_Type type, const Action_Params& params);
// Appends without the gate (the command palette, popups and the script
// server test availability themselves). False when the queue cannot grow.
bool action_queue_append(App_State* app, Action_Type type, const Action_Params& params);

bool action_is_available(App_State* app, Action_Type type, const Action_Params& params);
bool action_subject_params(App_State* app, Action_Type type, Action_Params* out);
bool action_make_params(App_State* app, Action_Type type, uint16_t choice, Action_Params* out);
// Queues the actions of this frame's key chords. In a frame with a mouse
// press the click may give a text field the keyboard: the actions are held
// and the typed text kept, and keybind_actions_settle decides after the
// interface is built.
void generate_actions_from_keybinds(App_State* app);
// Queues the held chord actions, or drops them when a text field read this
// frame's keys (`text_keys_taken`): the keys were typed into it.
void keybind_actions_settle(App_State* app, bool text_keys_taken);
Effect_Targets action_effect_targets(App_State* app, const Action_Params& params);
// In stored order; the list lives on the frame's temporary allocator.
std::vector<Bin_ID> action_bin_targets(App_State* app, const Action_Params& params);

// Predicates of the availability rules.
// A 5-second text clip (its text at `at`, frame pixels; the frame's centre
// when null) or colour clip at the playhead on the track the add actions
// pick, made the selection and the focus with one undo step; 0 when the
// project has no room for it.
Clip_Handle action_add_generated_clip(App_State* app, bool text, const float* at);
bool selection_has_selected_keyframes(App_State* app);
bool selection_has_linked_clip(App_State* app);
bool media_is_remove_pending(App_State* app, Asset_Hash hash);
bool track_is_deletable(App_State* app, Track_Handle track);
// The time-index list of the track under the cursor; null when the cursor
// is outside the list or the track is locked.
const Clip_Time_Index_List* focused_track_time_index(App_State* app);
bool render_frame_list_index_at_playhead(App_State* app, int64_t* index);
bool render_progress_before_playhead(App_State* app);

// Runs every queued action in order, closes a finished nudge burst, and
// empties the queue. Application thread only.
void process_actions(App_State* app);
// Whether a chord of `type` is held: its key down with at least its modifiers.
bool action_chord_held(const App_State* app, Action_Type type);

// One action body. Bodies check their payload's tag themselves and do
// nothing on a mismatch.
using Action_Body = void (*)(App_State* app, const Action_Params& params);
using Action_Body_Table = Action_Body[ACTION_TYPE_COUNT];

// Each topic file fills its rows; rows left null do nothing.
void action_bodies_clip(Action_Body_Table table);       // clip editing
void action_bodies_view(Action_Body_Table table);       // playback, navigation, view, help
void action_bodies_project(Action_Body_Table table);    // project, files, media, render
void action_bodies_marker(Action_Body_Table table);     // markers
void action_bodies_track(Action_Body_Table table);      // tracks, bins, effects, keyframes, transitions, copy/paste
void action_bodies_selection(Action_Body_Table table);  // selection
// The whole table: the topic rows, then undo, redo, the buffer pickers and
// the rows that do nothing. Built once by app_init.
void action_bodies_make(Action_Body_Table table);

// Shared by the bodies.
// The sequence frame at `t` (0 when R < 1 or t < 1, at most 2^32 - 1).
int64_t action_frame_at(int64_t frame_rate, int64_t t);
// The frame under the playhead at the sequence's rate.
int64_t action_playhead_frame(App_State* app);
// The start of frame `n`: ceil(n * 10^9 / R).
int64_t action_frame_start(int64_t frame_rate, int64_t n);
// Stores one undo checkpoint; `english` is translated here.
void action_checkpoint(App_State* app, bool modified, const char* english);
// Shows an already translated and formatted text in the status bar.
void action_status(App_State* app, const char* text);
// Starts or stops timeline playback; during an audio recording a stop only
// asks the recording to stop. A stop sets the speed back to 1.
void playback_set_active(App_State* app, bool active);
// The frame: a stop the transport clock asked for at an end of the timeline.
// Backwards at 0 stops as the user stops; past the end playback stops with
// its rates kept and, with return to start, goes back to where it started
// (or to the end when that lay beyond).
void playback_take_stop_request(App_State* app);
// Moves the playhead (negative times to 0); during an audio recording it only
// asks the recording to stop, and with stop_playback_on_seek playback stops first.
void playhead_seek(App_State* app, int64_t t);
// The stores of a seek alone, for a scrub, which pauses playback itself: the
// playhead, the seek target and the position a stop returns to. Nothing
// during an audio recording (the scrub's start asked it to stop).
void playhead_scrub_to(App_State* app, int64_t t);

// One copied keyframe as the keyframe paste reads it: the effect kind counted
// from 0 (kind 1 is 0), which effect of that kind on the clip, the field and
// component, which target clip, and the keyframe itself, whose time is the
// offset after the earliest copied keyframe.
struct Keyframe_Paste_Item {
  int64_t effect_kind;
  int64_t effect_ordinal;
  int64_t field_idx;
  int64_t component_idx;
  int64_t clip_ordinal;
  Keyframe key;
};
// The keyframe branch of `paste`: keys at the playhead plus each offset on
// the focused clip and the selected clips after it; the number pasted.
int64_t action_keyframes_paste(App_State* app, const Keyframe_Paste_Item* items, int64_t count);

// Clip editing helpers shared with other bodies.
// The clips at `t`: the selected ones on unlocked tracks that hold t, or,
// with no selection, the current track's clip at t and the linked clips that
// hold t. Fills `out` (ACTION_CLIP_LIST_MAX entries); returns the count.
int64_t clips_under_time_collect(App_State* app, int64_t t, Clip_Handle* out);
// Deletes the selection (or the time ranges) and closes the gaps; stores
// `english` (null: "Ripple delete") when anything changed.
void ripple_delete_selection(App_State* app, const char* english);
