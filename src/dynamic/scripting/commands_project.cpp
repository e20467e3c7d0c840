// Commands about the project as a whole and the editor's actions: listing and
// running actions, the key map, the sequence settings, and new, open and save.

#include <sys/stat.h>

#include "src/dynamic/scripting/commands_common.h"
#include "src/dynamic/translate.h"

namespace {

// Script command handlers that read or change the application state behind the context and append
// their reply to `out`. A reply is either the bare word true or a C++ value that
// script_write_value writes out by following the type tables below, which tie each output name to
// a member's offset. Refusals are returned as a Script_Error before anything is appended. Handlers
// that change the frame rate, or that replace, save or export the project, stop playback first. An
// action runs through the editor's queue before its reply, while opening a project only files a
// request.
const char* const ACTION_SUBJECT_NAMES[] = {
    "none",  "clip",       "track",           "keyframe", "keyframe_channel",
    "media", "transition", "keyframe_handle", "marker"};
// Indexed by the numeric value of Action_Choice, both for the action list and for the message in
// script_cmd_action_run, so the order must follow that enum.
const char* const ACTION_CHOICE_NAMES[] = {"none", "transition_kind", "keyframe_preset"};
// The position is a bit number in the chord's modifier mask, bit 0 being alt_or_option.
// script_cmd_keymap_list stores these bit numbers and the writer turns them into names.
const char* const KEY_MODIFIER_NAMES[] = {"alt_or_option", "ctrl_or_cmd", "shift"};
// The position is the number handed to action_choice_value, so "ease_in" becomes 2. Reordering the
// names would make scripts pick a different preset.
const char* const KEYFRAME_PRESET_NAMES[] = {"linear",    "hold",  "ease_in", "ease_out",
                                             "easy_ease", "swish", "custom"};
// script_cmd_project_set compares with these exactly and does no rounding: 44100 is accepted,
// 44000 is refused.
const int64_t AUDIO_SAMPLE_RATES[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                      48000, 88200, 96000, 176400, 192000};

// The width is the size in bytes of the stored number, 8 here because script_cmd_actions_list
// casts the subject to int64_t. The count is kept by hand and must match the names, as must the
// bound 9 in script_cmd_action_run.
const Script_Type ACTION_SUBJECT_TYPE{.kind = Script_Type_Kind::enumeration,
                                      .name = "Action_Subject",
                                      .width = 8,
                                      .values = ACTION_SUBJECT_NAMES,
                                      .value_count = 9};
const Script_Type ACTION_CHOICE_TYPE{.kind = Script_Type_Kind::enumeration,
                                     .name = "Action_Choice",
                                     .width = 8,
                                     .values = ACTION_CHOICE_NAMES,
                                     .value_count = 3};
// Width 1, since the modifiers are elements of a std::vector<uint8_t>.
const Script_Type KEY_MODIFIER_TYPE{.kind = Script_Type_Kind::enumeration,
                                    .name = "Key_Modifier",
                                    .width = 1,
                                    .values = KEY_MODIFIER_NAMES,
                                    .value_count = 3};
// Width 2, matching the cast to int16_t where the key map fills in the key.
const Script_Type KEY_TYPE{.kind = Script_Type_Kind::enumeration,
                           .name = "Key",
                           .width = 2,
                           .values = KEY_NAMES,
                           .value_count = KEY_COUNT};

// A row holds only an address and an offset, so the compiler does not check that its type fits the
// member. When a member changes type, its row must change with it.
const Script_Field ACTION_FIELDS[] = {
    {"name", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Action, name)},
    {"title", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Action, title)},
    {"subject", nullptr, &ACTION_SUBJECT_TYPE, offsetof(Script_Reply_Action, subject)},
    {"choice", nullptr, &ACTION_CHOICE_TYPE, offsetof(Script_Reply_Action, choice)},
};

// The template argument names the real container and the pointer describes its elements. The two
// must agree: uint8_t elements go with a type of width 1.
const Script_Type MODIFIER_LIST = script_list_type<std::vector<uint8_t>>(&KEY_MODIFIER_TYPE);
const Script_Field KEYBIND_FIELDS[] = {
    {"modifiers", nullptr, &MODIFIER_LIST, offsetof(Script_Reply_Keybind, modifiers)},
    {"key", nullptr, &KEY_TYPE, offsetof(Script_Reply_Keybind, key)},
};
const Script_Type KEYBIND_TYPE{.kind = Script_Type_Kind::record,
                               .name = "Script_Reply_Keybind",
                               .fields = KEYBIND_FIELDS,
                               .field_count = 2};
const Script_Type KEYBIND_LIST = script_list_type<std::vector<Script_Reply_Keybind>>(&KEYBIND_TYPE);
const Script_Field KEYMAP_ENTRY_FIELDS[] = {
    {"name", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Keymap_Entry, name)},
    {"title", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Keymap_Entry, title)},
    {"modal", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Reply_Keymap_Entry, modal)},
    {"keys", nullptr, &KEYBIND_LIST, offsetof(Script_Reply_Keymap_Entry, keys)},
    {"menu", nullptr, &SCRIPT_TYPE_STRING_LIST, offsetof(Script_Reply_Keymap_Entry, menu)},
};

const Script_Field PROJECT_FIELDS[] = {
    {"path", nullptr, &SCRIPT_TYPE_STRING, offsetof(Script_Reply_Project, path)},
    {"video_width", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Project, video_width)},
    {"video_height", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Project, video_height)},
    {"frame_rate", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Project, frame_rate)},
    {"audio_sample_rate", nullptr, &SCRIPT_TYPE_I64,
     offsetof(Script_Reply_Project, audio_sample_rate)},
    {"duration_ns", nullptr, &SCRIPT_TYPE_I64, offsetof(Script_Reply_Project, duration_ns)},
    {"saved", nullptr, &SCRIPT_TYPE_BOOL, offsetof(Script_Reply_Project, saved)},
};

}  // namespace

// The field count is written by hand, so adding or removing a row in ACTION_FIELDS means changing
// it here too. The same goes for the two records below.
const Script_Type SCRIPT_TYPE_ACTION{.kind = Script_Type_Kind::record,
                                     .name = "Script_Reply_Action",
                                     .fields = ACTION_FIELDS,
                                     .field_count = 4};
const Script_Type SCRIPT_TYPE_KEYMAP_ENTRY{.kind = Script_Type_Kind::record,
                                           .name = "Script_Reply_Keymap_Entry",
                                           .fields = KEYMAP_ENTRY_FIELDS,
                                           .field_count = 5};
const Script_Type SCRIPT_TYPE_PROJECT{.kind = Script_Type_Kind::record,
                                      .name = "Script_Reply_Project",
                                      .fields = PROJECT_FIELDS,
                                      .field_count = 7};

namespace {

const Script_Type ACTION_LIST =
    script_list_type<std::vector<Script_Reply_Action>>(&SCRIPT_TYPE_ACTION);
const Script_Type KEYMAP_LIST =
    script_list_type<std::vector<Script_Reply_Keymap_Entry>>(&SCRIPT_TYPE_KEYMAP_ENTRY);

// The name in double quotes, as the messages show it.
std::string _quoted(std::string_view text) {
  Script_Text q;
  script_append_quoted(&q, text);
  return q;
}

// Shared by the get and set commands, so a successful set answers with the values as stored, after
// clamping and rounding, rather than with those the client sent.
Script_Error _project_write(Script_Context* ctx, Script_Text* out) {
  App_State* app = ctx->app;
  const Timeline_Document* t = app->project.timeline;
  // Filled by position, so the order here must be the member order of Script_Reply_Project.
  // Swapping two numbers would still compile and give a wrong reply.
  Script_Reply_Project p{app->project.project_path,
                         t->master_video_size_x,
                         t->master_video_size_y,
                         t->sequence_timebase,
                         app->project.document.audio_sample_rate,
                         timeline_end_time(t),
                         app->project.saved};
  script_write_value(out, &SCRIPT_TYPE_PROJECT, &p);
  return {};
}

// Longer paths are refused rather than cut: a cut path may name another file.
bool _path_fits(const std::string& path, int64_t max) {
  // The limit is inclusive and counts bytes, not characters, so a name with accents in UTF-8
  // reaches it sooner. An empty path never fits.
  return !path.empty() && (int64_t)path.size() <= max;
}

// `max` should be the limit that was given to _path_fits, so that the message states the bound
// actually applied.
Script_Error _path_error(int64_t max) {
  return script_error("bad_params", "The parameter \"path\" must be a path of 1 to " +
                                        std::to_string(max) + " bytes");
}

}  // namespace

// Walks the menu depth first. `path` is a stack of the submenu titles around the current item;
// each push is undone after the recursion, so it returns as it came in. An action under File, then
// Export, gets {"File", "Export"}, without its own title. `paths` must be at least as long as
// `found`, because only the size of `found` is checked.
void script_menu_walk(std::span<const Script_Menu_Item> items, std::vector<std::string>* path,
                      std::vector<std::vector<std::string>>* paths, std::vector<bool>* found) {
  for (const Script_Menu_Item& item : items) {
    if (item.kind == Script_Menu_Kind::submenu) {
      // A submenu without a title is passed over together with its children, so an action that
      // appears only there keeps an empty path.
      if (!item.title || !*item.title) continue;
      path->push_back(item.title);
      script_menu_walk(item.children, path, paths, found);
      path->pop_back();
    } else if (item.kind == Script_Menu_Kind::action) {
      // The first place in the menu wins when an action appears twice. A separate flag is needed
      // because an action at the top level has an empty path, which looks the same as not found.
      if (item.action < 0 || item.action >= (int64_t)found->size() || (*found)[item.action]) {
        continue;
      }
      (*found)[item.action] = true;
      (*paths)[item.action] = *path;
    }
  }
}

Script_Error script_cmd_actions_list(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  std::vector<Script_Reply_Action> list;
  for (int i = 0; i < ACTION_TYPE_COUNT; i++) {
    const Action_Info& info = ctx->app->actions[i];
    // script_cmd_action_run applies the same test, so what is left out here cannot be run by name
    // either.
    if (info.title_count == 0 || info.hold) continue;
    list.push_back({action_type_name((Action_Type)i), info.titles[0],
                    (int64_t)action_subject((Action_Type)i),
                    (int64_t)action_choice((Action_Type)i)});
  }
  script_write_value(out, &ACTION_LIST, &list);
  return {};
}

// The steps build on each other: the name gives the type, the type decides whether a choice is
// needed, and the choice goes into the payload. Availability is tested last, on the final payload,
// and only then is the action queued.
Script_Error script_cmd_action_run(Script_Context* ctx, const Script_Params& params,
                                   Script_Text* out) {
  App_State* app = ctx->app;
  // Read without a lookup, so "name" must already be known to be present and a string. The
  // optional "choice" and "path" go through find instead.
  const std::string& name = params["name"].get_ref<const std::string&>();
  std::optional<Action_Type> found = action_type_from_name(name);
  if (!found || app->actions[(int)*found].title_count == 0 || app->actions[(int)*found].hold) {
    return script_error("not_found", "No action has the name " + _quoted(name));
  }
  Action_Type type = *found;

  // Stays empty when the parameter is absent or not a string. An empty choice matches no name, so
  // an action that needs one is refused; other actions ignore the parameter.
  std::string choice;
  auto c = params.find("choice");
  if (c != params.end() && c->is_string()) choice = c->get<std::string>();
  Action_Choice wanted = action_choice(type);
  int64_t chosen = -1;
  if (wanted == Action_Choice::keyframe_preset || wanted == Action_Choice::transition_kind) {
    std::span<const char* const> names = wanted == Action_Choice::keyframe_preset
                                             ? std::span<const char* const>(KEYFRAME_PRESET_NAMES)
                                             : std::span<const char* const>(SCRIPT_TRANSITION_KIND_NAMES);
    for (size_t i = 0; i < names.size(); i++) {
      if (choice == names[i]) chosen = (int64_t)i;
    }
    if (chosen < 0) {
      return script_error("bad_params", "The action " + _quoted(name) +
                                            " needs the parameter \"choice\" with a " +
                                            ACTION_CHOICE_NAMES[(int)wanted]);
    }
  }

  // The subject comes from the selection and the playhead; the choice was
  // checked above, so a refusal here means the subject is missing.
  Action_Params payload{};
  // A negative `chosen` can only mean that the action takes no choice, since a failed match has
  // already returned. "hold" for a preset arrives here as 1.
  uint16_t choice_value = chosen < 0 ? 0 : action_choice_value(wanted, (uint8_t)chosen);
  if (!action_make_params(app, type, choice_value, &payload)) {
    int64_t subject = (int64_t)action_subject(type);
    return script_error("not_allowed", "The action " + _quoted(name) + " needs a selected " +
                                           (subject >= 0 && subject < 9
                                                ? ACTION_SUBJECT_NAMES[subject]
                                                : "subject"));
  }
  // A path replaces the whole payload made from the selection. The subject check has already run
  // by then, so giving a path does not lift the need for a subject.
  auto p = params.find("path");
  if (p != params.end() && p->is_string()) {
    const std::string& path = p->get_ref<const std::string&>();
    if (!_path_fits(path, ACTION_PATH_MAX)) return _path_error(ACTION_PATH_MAX);
    payload = action_params_path(path.data(), (int64_t)path.size());
  }
  if (!action_is_available(app, type, payload)) {
    return script_error("not_allowed", "The action " + _quoted(name) + " is not available now");
  }
  if (!action_queue_append(app, type, payload)) {
    return script_error("failed", "The action queue has no space for the action " + _quoted(name));
  }
  // Runs the queue now, so the client gets its answer after the processing. The reply "true" says
  // the action was accepted and the queue processed; it carries no result from the action itself.
  process_actions(app);
  out->append("true");
  return {};
}

Script_Error script_cmd_keymap_list(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  // One slot per action type, because the walk uses the action's number as the index into both
  // vectors.
  std::vector<std::vector<std::string>> paths(ACTION_TYPE_COUNT);
  std::vector<bool> found(ACTION_TYPE_COUNT);
  std::vector<std::string> path;
  script_menu_walk(ctx->menu_bar, &path, &paths, &found);
  std::vector<Script_Reply_Keymap_Entry> list;
  for (int i = 0; i < ACTION_TYPE_COUNT; i++) {
    const Action_Info& info = ctx->app->actions[i];
    // Hold actions stay in this list, unlike in script_cmd_actions_list, and are marked by
    // `modal`.
    if (info.title_count == 0) continue;
    Script_Reply_Keymap_Entry entry{
        action_type_name((Action_Type)i), info.titles[0], info.hold, {}, std::move(paths[i])};
    // Bounded by the capacity as well as the count, so a count that is too large cannot read past
    // the chord array.
    for (int64_t k = 0; k < info.default_chord_count && k < ACTION_CHORD_CAPACITY; k++) {
      Key_Chord chord = info.default_chords[k];
      Script_Reply_Keybind bind{{}, (int16_t)key_chord_key(chord)};
      // Turns the mask into a list of bit numbers. A mask of 6 has bits 1 and 2 set and gives
      // ctrl_or_cmd and shift.
      for (uint8_t bit = 0; bit < 3; bit++) {
        if (key_chord_modifiers(chord) >> bit & 1) bind.modifiers.push_back(bit);
      }
      entry.keys.push_back(std::move(bind));
    }
    list.push_back(std::move(entry));
  }
  script_write_value(out, &KEYMAP_LIST, &list);
  return {};
}

Script_Error script_cmd_project_get(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  return _project_write(ctx, out);
}

// Both rates are checked before anything is stored, so a refused call leaves every setting as it
// was. Sizes are never refused, only adjusted. New checks belong above the first assignment.
Script_Error script_cmd_project_set(Script_Context* ctx, const Script_Params& params,
                                    Script_Text* out) {
  App_State* app = ctx->app;
  if (export_running(&app->export_state)) {
    return script_error("not_allowed", "A render is in progress");
  }
  std::optional<int64_t> width = script_param_int(params, "video_width");
  std::optional<int64_t> height = script_param_int(params, "video_height");
  std::optional<int64_t> rate = script_param_int(params, "frame_rate");
  std::optional<int64_t> sample_rate = script_param_int(params, "audio_sample_rate");
  if (!width && !height && !rate && !sample_rate) {
    return script_error("bad_params", "Give one setting or more");
  }
  if (sample_rate) {
    bool known = false;
    for (int64_t r : AUDIO_SAMPLE_RATES) known = known || r == *sample_rate;
    if (!known) return script_error("bad_params", "Tarno does not have this audio sample rate");
  }
  if (rate && (*rate < 1 || *rate > 240)) {
    return script_error("bad_params", "The frame rate must be from 1 to 240");
  }
  // Clamped before an odd size goes up to even, so no value can overflow.
  auto even_size = [](int64_t v) {
    // 1 becomes 2, 1919 becomes 1920 and 20000 becomes 16384. The upper bound is even, so rounding
    // up cannot pass it.
    v = std::clamp<int64_t>(v, 2, 16384);
    return v + (v & 1);
  };
  Timeline_Document* t = app->project.timeline;
  if (width) t->master_video_size_x = even_size(*width);
  if (height) t->master_video_size_y = even_size(*height);
  if (rate) {
    playback_set_active(app, false);
    timeline_set_frame_rate(t, *rate, false);
  }
  if (sample_rate) app->project.document.audio_sample_rate = *sample_rate;
  // One checkpoint covers the whole call, and its title names the first kind that applies: size,
  // then frame rate, then sample rate. Setting width and sample rate together gives "Resolution
  // changed".
  script_checkpoint(ctx, true,
                    width || height ? "Resolution changed"
                    : rate          ? TR_NOOP("Sequence frame rate changed")
                                    : TR_NOOP("Audio sample rate changed"));
  return _project_write(ctx, out);
}

Script_Error script_cmd_project_new(Script_Context* ctx, const Script_Params&, Script_Text* out) {
  App_State* app = ctx->app;
  playback_set_active(app, false);
  // The cleared project takes its settings from the configuration's new_project.
  project_clear(&app->project, &app->config.new_project);
  out->append("true");
  return {};
}

Script_Error script_cmd_project_export_xml(Script_Context* ctx, const Script_Params& params,
                                           Script_Text* out) {
  App_State* app = ctx->app;
  const std::string& path = params["path"].get_ref<const std::string&>();
  playback_set_active(app, false);
  if (!xml_save(&app->xml, path)) return script_error("failed", "The XML file could not be written");
  out->append("true");
  return {};
}

Script_Error script_cmd_project_open(Script_Context* ctx, const Script_Params& params,
                                     Script_Text* out) {
  App_State* app = ctx->app;
  const std::string& path = params["path"].get_ref<const std::string&>();
  if (!_path_fits(path, PROJECT_LOAD_PATH_MAX - 1)) return _path_error(PROJECT_LOAD_PATH_MAX - 1);
  // The load itself runs next frame and reports to the status bar only, so a
  // path that names no file is refused here where the client can see it.
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted, while a directory is
  // refused. The file's content is not looked at here.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return script_error("not_found", "No project file is at this path");
  }
  // Playback and recording stop only after the path has passed its checks, so a mistyped path does
  // not interrupt them.
  playback_set_active(app, false);
  audio_recording_set_active(&app->audio, false);
  bool autosave = path_is_in_autosave_dir(&app->config, &app->folders, path);
  if (!project_load_request_set(&app->project_load_request, path, autosave)) {
    return _path_error(PROJECT_LOAD_PATH_MAX - 1);
  }
  // Means that the load was requested, not that it succeeded.
  out->append("true");
  return {};
}

Script_Error script_cmd_project_save(Script_Context* ctx, const Script_Params& params,
                                     Script_Text* out) {
  App_State* app = ctx->app;
  // Defaults to the project's current file; a string "path" takes its place and makes this a save
  // under another name.
  std::string target = app->project.project_path;
  auto p = params.find("path");
  if (p != params.end() && p->is_string()) {
    target = p->get<std::string>();
    if (!_path_fits(target, PROJECT_PATH_MAX)) return _path_error(PROJECT_PATH_MAX);
  }
  // An empty "path" was refused above, so an empty target here means that the project itself has
  // no file yet.
  if (target.empty()) {
    return script_error("not_allowed", "The project has no path. Give the parameter \"path\"");
  }
  // A project restored from an autosave has no file of its own yet; saving
  // it in place would write into the autosave folder.
  if (p == params.end() && app->project_files.save_needs_target) {
    return script_error("not_allowed",
                        "The project was restored from an autosave and has no file of its own. Give the parameter "
                        "\"path\"");
  }
  playback_set_active(app, false);
  // The project takes the new path only once the file is written, so a
  // failed save leaves it pointing at its last good file.
  if (!project_save(&app->project_files, target)) {
    return script_error("failed", "The project file could not be written");
  }
  out->append("true");
  return {};
}
