#pragma once
// The user's settings: the record, the built-in table that gives most of its
// defaults and ranges, and the JSON file it is kept in ("tarno.json" in the
// config folder).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/audio_stretch/stretch.h"
#include "lib/platform/folders.h"
#include "lib/platform/log.h"

// These enumerations are stored in the settings; their integer values are the
// file's values, so the order of the names never changes.
enum class Selection_Follow_Mode : uint8_t { off, all_tracks, track_cursor };
enum class Timecode_Format : int64_t { timecode, timecode_ms, frames, seconds };
enum class Proxy_Location : uint8_t { next_to_source, custom, project };
enum class Encoder_Codec : uint8_t { h264, av1, prores };

// The timeline wheel gestures, and the modifier held with the wheel that selects one.
enum class Scroll_Binding : uint8_t { pan_y, pan_x, zoom_x, zoom_y };
enum class Scroll_Modifier : uint8_t { none, ctrl_or_cmd, shift, alt_or_option };
constexpr int SCROLL_BINDING_COUNT = 4;
// One modifier per gesture, indexed by `Scroll_Binding`. Valid bindings use
// every modifier once; the record may hold anything the file held until the
// start-up check (`config_scroll_bindings_check`).
using Scroll_Bindings = std::array<Scroll_Modifier, SCROLL_BINDING_COUNT>;
constexpr Scroll_Bindings SCROLL_BINDINGS_DEFAULT = {
    Scroll_Modifier::none,           // pan_y
    Scroll_Modifier::alt_or_option,  // pan_x
    Scroll_Modifier::ctrl_or_cmd,    // zoom_x
    Scroll_Modifier::shift,          // zoom_y
};

// The main window as last seen.
struct Config {
  int32_t window_size[2];  // width, height in pixels; below 320 x 240 opens at 1600 x 900
  bool window_maximized;
};

// Sequence settings of a new project.
struct New_Project_Defaults {
  int32_t video_width;
  int32_t video_height;
  int64_t frame_rate;
  int64_t audio_sample_rate;
  int64_t audio_bitrate;  // bits per second
  float bits_per_pixel;
};

struct Keybind_Override_Bind {
  bool ctrl_or_cmd;
  bool alt_or_option;
  bool shift;
  std::string key;  // the value name of the `Key`
};

// An action whose chords differ from the built-in ones.
struct Keybind_Override {
  std::string action;  // the value name of the `Action_Type`
  std::vector<Keybind_Override_Bind> binds;
};

// The user's settings, in the order of the file. An all-zero record
// (`App_Config{}`) is the "no defaults" record.
struct App_Config {
  std::string last_project;
  std::vector<std::string> recent_projects;  // most recent first
  Config plt;
  float ui_scale;
  std::string language;
  bool autoload_last_project;
  bool disable_update_check;
  bool disable_animations;
  bool disable_vertical_value_drag;
  bool force_software_decoding;
  bool script_server_enabled;
  bool invert_timeline_scroll;
  bool invert_scroll_x;
  bool invert_scroll_y;
  bool stop_playback_on_seek;
  Selection_Follow_Mode selection_follow_mode;
  Playback_Stretch_Mode playback_stretch_mode;
  std::string playback_device;
  std::string recording_device;
  float shuttle_step_factor;
  float scroll_sensitivity;
  float zoom_sensitivity;
  float keyboard_zoom_sensitivity;
  float monitor_scroll_sensitivity;
  float monitor_zoom_sensitivity;
  Timecode_Format timecode_format;
  std::string default_output_dir;
  std::string cache_dir;
  float snapping_threshold;
  std::string default_relative_output_dir;
  int64_t autosave_interval_minutes;
  int64_t autosave_max_files;
  std::string autosave_dir;
  New_Project_Defaults new_project;
  std::string layout_preset;
  bool layout_locked;
  int8_t theme_scheme;  // outside 0 to 5 counts as 5
  std::vector<Keybind_Override> keybind_overrides;
  Scroll_Bindings scroll_bindings;
  Proxy_Location proxy_location;
  std::string proxy_dir;
  std::string proxy_prefix;
  std::string proxy_suffix;
  int64_t proxy_long_edge;
  float proxy_quality;
  int64_t proxy_gop_frames;
  Encoder_Codec proxy_codec;
  bool proxy_overwrite;
};

// ---------------------------------------------------------------------------
// Field descriptions: the record's type information, used by the settings
// table to find its fields and by the file reader and writer.

// The first values are those of `Setting_Value`'s variants, in the same order.
enum class Field_Type : uint8_t {
  none,
  bool_,
  f32,
  i32,
  i64,
  i8,
  string,
  timecode_format,
  proxy_location,
  selection_follow_mode,
  encoder_codec,
  playback_stretch_mode,
  scroll_bindings,
  // Only in the record, never a setting's default.
  string_list,
  window_size,
  record,
  keybind_overrides,
};
const char* field_type_name(Field_Type type);

struct Config_Field {
  const char* name;
  Field_Type type;
  void* (*locate)(void* record);  // the field inside its record
  std::span<const Config_Field> fields;  // of a `record` field
};
std::span<const Config_Field> app_config_fields();

struct Setting_Field_Ref {
  void* location;
  Field_Type type;
};
// The field a dotted key ("new_project.frame_rate") names inside `config`;
// nothing for an empty key or a key that names no field.
std::optional<Setting_Field_Ref> settings_key_resolve(App_Config* config, std::string_view key);

// ---------------------------------------------------------------------------
// The settings table.

enum class Setting_Widget : uint8_t { toggle, slider, number, choice, text, path, custom };

enum class Setting_Section : uint8_t {
  none,
  interface,
  startup,
  playback,
  audio_devices,
  shuttle_controls,
  timeline,
  monitor,
  autosave,
  export_,
  cache,
  new_project_defaults,
  proxy_generation,
  scripting,
};
constexpr int SETTING_SECTION_COUNT = 14;
extern const char* const SETTING_SECTION_TITLES[SETTING_SECTION_COUNT];

// The row's own control, drawn by the settings interface instead of the
// standard control of its widget kind.
enum class Setting_Custom_Draw : uint8_t {
  none,
  ui_scale,
  language,
  vertical_drag,
  color_scheme,
  device_list,
  playback_device,
  recording_device,
  general_cache,
  project_cache_folder,
  project_cache,
  resolution,
  proxy_folder,
  proxy_long_edge,
  proxy_codec,
  proxy_quality,
};

// A row's default; the variant must be the exact type of the field.
// `std::monostate`: the row has no default.
using Setting_Value =
    std::variant<std::monostate, bool, float, int32_t, int64_t, int8_t, const char*,
                 Timecode_Format, Proxy_Location, Selection_Follow_Mode, Encoder_Codec,
                 Playback_Stretch_Mode, Scroll_Bindings>;

struct Setting_Desc {
  const char* key = "";  // dotted field path; empty for rows that only show things
  Setting_Section section = Setting_Section::none;
  const char* label = "";  // English; empty hides the row
  const char* description = "";
  const char* (*description_proc)(const App_Config* config) = nullptr;  // replaces `description`
  Setting_Widget widget = Setting_Widget::toggle;
  Setting_Value default_value = {};
  // A folder computed at start-up (and for the reset arrow); null folders:
  // there is no home folder.
  std::string (*default_path)(const Platform_Folders* folders) = nullptr;
  float min = 0, max = 0;  // both 0: no range
  const char* format = "";  // of `number` rows; empty means "%.0f"
  const char* unit = "";
  std::span<const char* const> options = {};  // labels of a `choice` row's values
  Setting_Custom_Draw custom_draw = Setting_Custom_Draw::none;
  bool (*visible)(const App_Config* config) = nullptr;
};

std::span<const Setting_Desc> settings_table();
// The best fuzzy score of `query` against the row's label, alone and after
// its section's title, in English and translated; below 0 when none matches.
int64_t settings_search_score(const Setting_Desc& row, std::string_view query);

std::string default_autosave_dir(const Platform_Folders* folders);
std::string default_output_dir_make(const Platform_Folders* folders);
std::string default_cache_dir(const Platform_Folders* folders);
bool setting_proxy_dir_visible(const App_Config* config);
bool setting_proxy_quality_visible(const App_Config* config);
bool setting_proxy_gop_visible(const App_Config* config);
const char* settings_proxy_quality_text(const App_Config* config);

// The table's defaults over an all-zero record. False with `error` set when a
// row names no field or its default does not fit the field.
bool settings_defaults_make(std::span<const Setting_Desc> table, const Platform_Folders* folders,
                            App_Config* out, std::string* error);
// Brings the ranged values of `config` into their rows' ranges; values a file
// cannot sensibly mean (an infinite float, a scale of 0) take the default.
void settings_clamp(std::span<const Setting_Desc> table, const App_Config* defaults,
                    App_Config* config);
// The start-up record: `table`'s defaults, read over by the settings file at
// `path`, clamped. False with `error` set for a broken table. Every function
// of this module that reads or writes the file logs its failures to `logger`
// ("[settings] ..."); a null logger logs nothing.
bool settings_config_load_table(const Logger* logger, std::span<const Setting_Desc> table,
                                const Platform_Folders* folders, const std::string& path,
                                App_Config* out, std::string* error);
// The same with the built-in table and the user's settings file; a broken
// built-in table stops the program. Null folders: no settings file.
App_Config settings_config_load(const Logger* logger, const Platform_Folders* folders);

// ---------------------------------------------------------------------------
// The settings file.

// "tarno.json" in the config folder; empty (no file) without folders.
std::string config_file_path(const Platform_Folders* folders);

// Reads the file at `path` over a copy of `defaults` into `out`. True when the
// file was read. A file that is not valid JSON or holds a value of the wrong
// kind is moved aside (".corrupt") and `out` gets `defaults`.
bool config_load(const Logger* logger, App_Config defaults, App_Config* out, const std::string& path);

// Reads a settings text over `config`. False for text that is not a JSON
// object or holds a value of the wrong kind; `config` is then partly read.
bool config_parse(std::string_view text, App_Config* config);

struct Config_Save_Hooks {
  void (*before_rename)(void* user);  // for tests: the moment a crash must not hurt
  void* user;
};
// Writes `config` to `path` without ever leaving a partly written file there.
// False (and a log line) when it could not; the old file then stays.
bool config_save(const Logger* logger, const App_Config* config, const std::string& path,
                 const Config_Save_Hooks* hooks = nullptr);

// The file's text: pretty (tabs, one member per line) or compact. False when
// the record cannot be written as JSON (a non-finite float, a string that is
// not UTF-8).
bool config_encode(const App_Config* config, bool pretty, std::string* out);
// A 32-bit float as the file writes it; empty for NaN and infinities.
std::string config_f32_text(float value);

// The settings snapshot of the frame: the first encoding of a run is only
// remembered; a later one that differs is remembered and must be saved.
struct Config_Snapshot_State {
  std::string last_encoding;
  bool has_encoding;
};
bool config_snapshot_changed(Config_Snapshot_State* state, const App_Config* snapshot);

// The main window as the snapshot sees it.
struct Config_Main_Window {
  bool exists;
  float width, height;
  bool maximized;
};
// A key chord as the settings keep it: modifier bits (1 alt_or_option,
// 2 ctrl_or_cmd, 4 shift) and the `Key` value name.
struct Keybind_Chord_Name {
  uint8_t modifiers;
  std::string key;
};
struct Keybind_Custom_Action {
  std::string action;  // `Action_Type` value name
  std::vector<Keybind_Chord_Name> chords;
};
Keybind_Override keybind_override_make(const Keybind_Custom_Action& action);
// The chords an override gives its action: at most the first 3 binds.
std::vector<Keybind_Chord_Name> keybind_override_chords(const Keybind_Override& o);

// The record to write: `config` with the main window's size (when it is at
// least 320 x 240) and the overrides rebuilt from the actions marked custom,
// in action order.
App_Config config_snapshot_make(const App_Config* config, const Config_Main_Window* window,
                                std::span<const Keybind_Custom_Action> custom_actions);

// Start-up checks on the loaded record.
// The size the main window opens at: the stored one, unless it is smaller
// than 320 x 240 (a file that never stored one included): then 1600 x 900.
void config_window_initial_size(const App_Config* config, int32_t* width, int32_t* height);
// Resets `scroll_bindings` unless it uses every modifier once; true when reset.
bool config_scroll_bindings_check(App_Config* config);
// Files from older releases only had `last_project`.
void config_recent_projects_from_last(App_Config* config);
// The project to reopen at start, if any.
std::optional<std::string> config_autoload_path(const App_Config* config, bool path_given);
// The colour scheme to apply (0 to 5).
int config_theme_scheme_index(const App_Config* config);
