/*
 * Builds the tagged parameter records that accompany actions, converts between nanoseconds and
 * frame numbers, and runs queued actions. Each builder starts from a zeroed record, then sets the
 * tag together with the member it names, so a reader must check the tag first.
 * `action_queue_append` stores a type with its parameters in the app's queue; `process_actions`
 * later passes them to the body registered for that type and empties the queue.
 */
#include "src/dynamic/action.h"

#include <cstring>

#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

Action_Params action_params_none() { return Action_Params{}; }

Action_Params action_params_clip(Clip_Handle clip) {
  Action_Params p{};
  p.tag = Action_Params_Tag::clip;
  p.clip = clip;
  return p;
}

Action_Params action_params_track(Track_Handle track) {
  Action_Params p{};
  p.tag = Action_Params_Tag::track;
  p.track = track;
  return p;
}

Action_Params action_params_marker(int64_t index) {
  Action_Params p{};
  p.tag = Action_Params_Tag::marker;
  p.marker.index = index;
  return p;
}

Action_Params action_params_split(int64_t ns, Track_Handle track, bool all, bool ignore_links) {
  Action_Params p{};
  p.tag = Action_Params_Tag::split;
  // The braces fill the fields by position, so reordering the struct's fields means reordering
  // these values too.
  p.split = {ns, track, all, ignore_links};
  return p;
}

Action_Params action_params_transition(Clip_Handle clip, Transition_Kind kind) {
  Action_Params p{};
  p.tag = Action_Params_Tag::transition;
  p.transition = {clip, kind};
  return p;
}

Action_Params action_params_keyframe_preset(Keyframe_Preset preset) {
  Action_Params p{};
  p.tag = Action_Params_Tag::keyframe_preset;
  p.keyframe_preset = preset;
  return p;
}

Action_Params action_params_clipboard_buffer(int64_t index) {
  Action_Params p{};
  p.tag = Action_Params_Tag::clipboard_buffer;
  p.clipboard_buffer = index;
  return p;
}

Action_Params action_params_bin(Bin_ID bin) {
  Action_Params p{};
  p.tag = Action_Params_Tag::bin;
  p.bin = bin;
  return p;
}

Action_Params action_params_selected_media(Asset_Hash media, int32_t stream) {
  Action_Params p{};
  p.tag = Action_Params_Tag::selected_media;
  p.selected_media = {media, stream};
  return p;
}

Action_Params action_params_path(const char* path, int64_t len) {
  Action_Params p{};
  // A null or empty path yields the same record as `action_params_none`, so the tag tells whether
  // a path is present.
  if (len <= 0 || !path) return p;
  // Longer paths are cut to ACTION_PATH_MAX bytes. No terminator is written, so `path_len` gives
  // the extent.
  int64_t n = len < ACTION_PATH_MAX ? len : ACTION_PATH_MAX;
  p.tag = Action_Params_Tag::file_path;
  std::memcpy(p.file_path.path, path, (size_t)n);
  p.file_path.path_len = n;
  return p;
}

int64_t action_frame_at(int64_t frame_rate, int64_t t) {
  if (frame_rate < 1 || t < 1) return 0;
  // Rounds down, with 128 bits because the product can exceed 64. At 30 frames per second,
  // 33333333 ns is still frame 0 and 33333334 ns is frame 1.
  __int128 f = (__int128)frame_rate * t / 1000000000;
  return f > 0xffffffffLL ? 0xffffffffLL : (int64_t)f;
}

int64_t action_frame_start(int64_t frame_rate, int64_t n) {
  if (frame_rate < 1 || n <= 0) return 0;
  // Rounds up to the first nanosecond inside frame `n`, so that `action_frame_at` maps the result
  // back to `n`. Frame 1 at 30 per second starts at 33333334; rounding down would land in frame 0.
  __int128 num = (__int128)n * 1000000000 + frame_rate - 1;
  return (int64_t)(num / frame_rate);
}

void action_checkpoint(App_State* app, bool modified, const char* english) {
  _history_checkpoint(&app->project, modified, tr(english));
}

void action_status(App_State* app, const char* text) { status_message_set(app, text); }

// Stubs until the queue and processor land.
Action_Subject action_subject(Action_Type) { return Action_Subject::none; }
Action_Choice action_choice(Action_Type) { return Action_Choice::none; }
uint16_t action_panel_mask(Action_Type) { return 0; }
bool action_panel_admits(Action_Type, int64_t) { return true; }
void push_action(App_State*, Action_Type, const Action_Params&) {}
void push_action_with_path(App_State*, Action_Type, const char*, int64_t) {}
bool action_queue_append(App_State* app, Action_Type type, const Action_Params& params) {
  app->action_queue.push_back({type, params});
  return true;
}
bool action_is_available(App_State*, Action_Type, const Action_Params&) { return true; }
bool action_subject_params(App_State*, Action_Type, Action_Params* out) {
  *out = {};
  return true;
}
bool action_make_params(App_State*, Action_Type, uint16_t, Action_Params* out) {
  *out = {};
  return false;
}
void generate_actions_from_keybinds(App_State*) {}
Effect_Targets action_effect_targets(App_State*, const Action_Params&) { return Effect_Targets{}; }
std::vector<Bin_ID> action_bin_targets(App_State*, const Action_Params&) { return {}; }
bool selection_has_selected_keyframes(App_State*) { return false; }
bool selection_has_linked_clip(App_State*) { return false; }
bool media_is_remove_pending(App_State*, Asset_Hash) { return false; }
bool track_is_deletable(App_State*, Track_Handle) { return false; }
const Clip_Time_Index_List* focused_track_time_index(App_State*) { return nullptr; }
bool render_frame_list_index_at_playhead(App_State*, int64_t*) { return false; }
bool render_progress_before_playhead(App_State*) { return false; }

void process_actions(App_State* app) {
  // One table serves every call and is filled on the first. The flag is a plain bool, so calls
  // belong on one thread.
  static Action_Body_Table table;
  static bool made;
  if (!made) {
    action_bodies_clip(table);
    action_bodies_view(table);
    action_bodies_project(table);
    action_bodies_marker(table);
    action_bodies_track(table);
    action_bodies_selection(table);
    made = true;
  }
  // The size is read again on each pass, so actions appended by a body run in this same call,
  // after those already waiting. A body that always appends another action would keep the loop
  // from ending.
  for (size_t i = 0; i < app->action_queue.size(); ++i) {
    // Taken by copy, since a body may append to the queue and thereby move its elements.
    Queued_Action a = app->action_queue[i];
    int idx = (int)a.type;
    // Type 0 and values outside the table are dropped before they can index it.
    if (idx <= 0 || idx >= ACTION_TYPE_COUNT) continue;
    if (table[idx]) table[idx](app, a.params);
  }
  // Clearing waits until the loop ends, so a body must not call `process_actions`: the nested call
  // would start again at the first entry.
  app->action_queue.clear();
}
