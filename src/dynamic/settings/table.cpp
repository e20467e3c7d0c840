// The built-in settings table: each setting's default, range and control.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/dynamic/common.h"
#include "lib/ui/widgets/combo.h"
#include "src/dynamic/settings/settings.h"
#include "src/dynamic/translate.h"

// Turns a table of settings into the record the program starts with. A row reaches its field
// through its dotted key: settings_defaults_make writes the defaults into a zeroed record,
// config_load reads the stored values over a copy of it, and settings_clamp then pulls ranged
// values back, in that order. settings_config_load runs this chain on the built-in table and
// aborts if that table does not fit the record. The same rows carry labels and controls for the
// settings interface, and settings_search_score rates a row against a query. The titles here are
// indexed by Setting_Section, so both must keep the same order.
const char* const SETTING_SECTION_TITLES[SETTING_SECTION_COUNT] = {
    "",
    TR_NOOP("Interface"),
    TR_NOOP("Startup"),
    TR_NOOP("Playback"),
    TR_NOOP("Audio devices"),
    TR_NOOP("Shuttle controls"),
    TR_NOOP("Timeline"),
    TR_NOOP("Monitor"),
    TR_NOOP("Autosave"),
    TR_NOOP("Export"),
    TR_NOOP("Cache"),
    TR_NOOP("New project defaults"),
    TR_NOOP("Proxy generation"),
    TR_NOOP("Scripting"),
};

// Without folders the result is an empty string, which is still a valid default for the field.
std::string default_autosave_dir(const Platform_Folders* folders) {
  return folders ? folders->autosave : std::string();
}

std::string default_output_dir_make(const Platform_Folders* folders) {
  // Stays empty both when there are no folders and when the lookup finds no documents folder; the
  // two cases share one fallback.
  std::optional<std::string> documents;
  if (folders) documents = app_get_user_documents_dir(*folders);
  // The fallback is the relative path "exports", so this default is never empty, unlike the
  // autosave and cache ones.
  return documents ? *documents + "/exports" : std::string("exports");
}

std::string default_cache_dir(const Platform_Folders* folders) {
  return folders ? folders->media_cache : std::string();
}

// Controls just the row's visibility: the stored folder keeps its value while another location is
// selected.
bool setting_proxy_dir_visible(const App_Config* config) {
  return config->proxy_location == Proxy_Location::custom;
}

// ProRes hides the quality row, but proxy_quality stays in the record and is still clamped, so it
// is there again when the codec changes back.
bool setting_proxy_quality_visible(const App_Config* config) {
  return config->proxy_codec != Encoder_Codec::prores;
}

// ProRes codes each frame on its own, so a keyframe interval has no meaning for it; H.264 and AV1
// show the row.
bool setting_proxy_gop_visible(const App_Config* config) {
  return config->proxy_codec != Encoder_Codec::prores;
}

// Maps the 0 to 1 quality onto six equal steps, with exactly 0 having a phrase of its own. The
// result is an untranslated English literal with static lifetime, so the caller must not free it.
const char* settings_proxy_quality_text(const App_Config* config) {
  static constexpr const char* WORDS[] = {
      TR_NOOP("Pretty ugly"),         TR_NOOP("Noticeably blocky"), TR_NOOP("Middle ground"),
      TR_NOOP("Losing fine details"), TR_NOOP("Nice quality"),      TR_NOOP("Wastefully large"),
  };
  float q = config->proxy_quality;
  if (q == 0) return TR_NOOP("Effectively deep fried");
  // 0.7 gives 4.2, cut to 4, "Nice quality"; 0.1 gives 0.6, cut to 0, "Pretty ugly".
  float index = std::trunc(q * 6);
  // A negative or non-finite quality (never stored after the start-up clamp) reads as the lowest word.
  if (!(index >= 0)) index = 0;
  // A quality of exactly 1 gives index 6, one past the last word, so it is held at 5. The limit is
  // applied while the index is still a float, which keeps the conversion to int in range.
  return WORDS[(int)std::min(index, 5.0f)];
}

namespace {

constexpr const char* STRETCH_OPTIONS[] = {TR_NOOP("Spectral (music)"), TR_NOOP("Speech"), TR_NOOP("Varispeed (tape)")};
// One label per Timecode_Format value, in the order of the enumeration; a new format needs its
// label at the same position.
constexpr const char* TIMECODE_OPTIONS[] = {TR_NOOP("HH:MM:SS:FF"), TR_NOOP("HH:MM:SS.mmm"), TR_NOOP("Frames"),
                                            TR_NOOP("Seconds")};
// Follows the order of Selection_Follow_Mode: off, all_tracks, track_cursor.
constexpr const char* FOLLOW_OPTIONS[] = {TR_NOOP("Off"), TR_NOOP("All tracks"), TR_NOOP("Track cursor only")};
// Follows the order of Proxy_Location: next_to_source, custom, project.
constexpr const char* PROXY_LOCATION_OPTIONS[] = {TR_NOOP("Next to original"), TR_NOOP("Custom folder"),
                                                  TR_NOOP("Project folder")};

using S = Setting_Section;
using W = Setting_Widget;
using D = Setting_Custom_Draw;
// As a default this means "store an empty string". Leaving the default out is different: the value
// is then std::monostate, and settings_defaults_make refuses a keyed row that has neither a value
// nor a default_path.
constexpr const char* EMPTY = "";

// Numeric defaults spell out their type because the variant must hold the field's exact type. The
// last two rows have no label and so stay hidden; they are here so that video_height and
// scroll_bindings get defaults, and the height its range. Record fields without a row, such as
// recent_projects or layout_locked, start out zeroed or empty. ui_scale has no min and max here
// because settings_clamp limits it separately. The initializers are designated, so members must be
// given in the order Setting_Desc declares them.
constinit const Setting_Desc SETTINGS_TABLE[] = {
    {.key = "ui_scale", .section = S::interface, .label = TR_NOOP("UI scale"), .widget = W::slider,
     .default_value = 1.0f, .custom_draw = D::ui_scale},
    {.key = "language", .section = S::interface, .label = TR_NOOP("Language"), .widget = W::custom,
     .default_value = EMPTY, .custom_draw = D::language},
    {.key = "disable_animations", .section = S::interface, .label = TR_NOOP("Disable UI animations"),
     .widget = W::toggle, .default_value = false},
    {.key = "disable_vertical_value_drag", .section = S::interface,
     .label = TR_NOOP("Drag vertical effect values vertically"), .widget = W::toggle,
     .default_value = true, .custom_draw = D::vertical_drag},
    {.key = "invert_scroll_x", .section = S::interface, .label = TR_NOOP("Invert horizontal scroll"),
     .widget = W::toggle, .default_value = false},
    {.key = "invert_scroll_y", .section = S::interface, .label = TR_NOOP("Invert vertical scroll"),
     .widget = W::toggle, .default_value = false},
    {.key = "theme_scheme", .section = S::interface, .label = TR_NOOP("Color scheme"), .widget = W::custom,
     .default_value = int8_t{0}, .custom_draw = D::color_scheme},
    {.key = "autoload_last_project", .section = S::startup,
     .label = TR_NOOP("Open last project on startup"), .widget = W::toggle, .default_value = false},
    {.key = "disable_update_check", .section = S::startup, .label = TR_NOOP("Do not check for updates"),
     .widget = W::toggle, .default_value = false},
    {.key = "force_software_decoding", .section = S::playback,
     .label = TR_NOOP("Force software decoding (restart to apply)"), .widget = W::toggle,
     .default_value = false},
    {.key = "stop_playback_on_seek", .section = S::playback, .label = TR_NOOP("Stop playback after seeking"),
     .widget = W::toggle, .default_value = false},
    {.key = EMPTY, .section = S::audio_devices, .label = TR_NOOP("Device list"), .widget = W::custom,
     .custom_draw = D::device_list},
    {.key = "playback_device", .section = S::audio_devices, .label = TR_NOOP("Playback device"),
     .widget = W::custom, .default_value = EMPTY, .custom_draw = D::playback_device},
    {.key = "recording_device", .section = S::audio_devices, .label = TR_NOOP("Recording device"),
     .widget = W::custom, .default_value = EMPTY, .custom_draw = D::recording_device},
    {.key = "shuttle_step_factor", .section = S::shuttle_controls,
     .label = TR_NOOP("Speed step factor (J/K/L)"), .widget = W::number, .default_value = 2.0f,
     .min = 1, .max = 8, .format = "%.2f"},
    {.key = "playback_stretch_mode", .section = S::shuttle_controls, .label = TR_NOOP("Audio at speed"),
     .widget = W::choice, .default_value = Playback_Stretch_Mode::spectral,
     .options = STRETCH_OPTIONS},
    {.key = "scroll_sensitivity", .section = S::timeline, .label = TR_NOOP("Mouse scroll step"),
     .widget = W::slider, .default_value = 1.0f, .min = 0.25f, .max = 4},
    {.key = "zoom_sensitivity", .section = S::timeline, .label = TR_NOOP("Mouse zoom step"),
     .widget = W::slider, .default_value = 1.0f, .min = 0.25f, .max = 4},
    {.key = "keyboard_zoom_sensitivity", .section = S::timeline, .label = TR_NOOP("Keyboard zoom step"),
     .widget = W::slider, .default_value = 1.0f, .min = 0.25f, .max = 4},
    {.key = "snapping_threshold", .section = S::timeline, .label = TR_NOOP("Snapping threshold"),
     .widget = W::slider, .default_value = 35.0f, .min = 0, .max = 100},
    {.key = "timecode_format", .section = S::timeline, .label = TR_NOOP("Timecode"), .widget = W::choice,
     .default_value = Timecode_Format::timecode, .options = TIMECODE_OPTIONS},
    {.key = "selection_follow_mode", .section = S::timeline, .label = TR_NOOP("Selection follows playhead"),
     .description =
         TR_NOOP("Select the clips under the playhead when you scrub, play or step with the keyboard"),
     .widget = W::choice, .default_value = Selection_Follow_Mode::off, .options = FOLLOW_OPTIONS},
    {.key = "monitor_scroll_sensitivity", .section = S::monitor, .label = TR_NOOP("Mouse scroll step"),
     .widget = W::slider, .default_value = 1.0f, .min = 0.25f, .max = 4},
    {.key = "monitor_zoom_sensitivity", .section = S::monitor, .label = TR_NOOP("Mouse zoom step"),
     .widget = W::slider, .default_value = 1.0f, .min = 0.25f, .max = 4},
    {.key = "autosave_interval_minutes", .section = S::autosave, .label = TR_NOOP("Interval (minutes)"),
     .widget = W::number, .default_value = int64_t{3}, .min = 1, .max = 120},
    {.key = "autosave_max_files", .section = S::autosave, .label = TR_NOOP("Keep at most"),
     .widget = W::number, .default_value = int64_t{10}, .min = 1, .max = 100, .unit = TR_NOOP("files")},
    {.key = "autosave_dir", .section = S::autosave, .label = TR_NOOP("Folder"), .widget = W::path,
     .default_path = default_autosave_dir},
    {.key = "default_output_dir", .section = S::export_, .label = TR_NOOP("Untitled output folder"),
     .widget = W::path, .default_path = default_output_dir_make},
    {.key = "default_relative_output_dir", .section = S::export_,
     .label = TR_NOOP("Project output subfolder"), .widget = W::path, .default_value = "exports"},
    {.key = "cache_dir", .section = S::cache, .label = TR_NOOP("General cache folder"), .widget = W::path,
     .default_path = default_cache_dir},
    {.key = EMPTY, .section = S::cache, .label = TR_NOOP("General cache"), .widget = W::custom,
     .custom_draw = D::general_cache},
    {.key = EMPTY, .section = S::cache, .label = TR_NOOP("Project cache folder"), .widget = W::custom,
     .custom_draw = D::project_cache_folder},
    {.key = EMPTY, .section = S::cache, .label = TR_NOOP("Project cache"), .widget = W::custom,
     .custom_draw = D::project_cache},
    {.key = "new_project.video_width", .section = S::new_project_defaults, .label = TR_NOOP("Resolution"),
     .widget = W::custom, .default_value = int32_t{2560}, .min = 2, .max = 16384,
     .custom_draw = D::resolution},
    {.key = "new_project.frame_rate", .section = S::new_project_defaults, .label = TR_NOOP("Frame rate"),
     .widget = W::number, .default_value = int64_t{30}, .min = 1, .max = 240, .unit = TR_NOOP("fps")},
    {.key = "new_project.bits_per_pixel", .section = S::new_project_defaults,
     .label = TR_NOOP("Bits per pixel"), .widget = W::number, .default_value = 0.12f, .min = 0.01f,
     .max = 1, .format = "%.2f"},
    {.key = "new_project.audio_sample_rate", .section = S::new_project_defaults,
     .label = TR_NOOP("Audio sample rate"), .widget = W::number, .default_value = int64_t{48000},
     .min = 8000, .max = 192000, .unit = TR_NOOP("Hz")},
    {.key = "new_project.audio_bitrate", .section = S::new_project_defaults,
     .label = TR_NOOP("Audio bitrate"), .widget = W::number, .default_value = int64_t{192000},
     .min = 32000, .max = 320000, .unit = TR_NOOP("bps")},
    {.key = "proxy_location", .section = S::proxy_generation, .label = TR_NOOP("Location"),
     .widget = W::choice, .default_value = Proxy_Location::next_to_source,
     .options = PROXY_LOCATION_OPTIONS},
    {.key = "proxy_dir", .section = S::proxy_generation, .label = TR_NOOP("Custom folder"),
     .widget = W::custom, .default_value = EMPTY, .custom_draw = D::proxy_folder,
     .visible = setting_proxy_dir_visible},
    {.key = "proxy_prefix", .section = S::proxy_generation, .label = TR_NOOP("Name prefix"),
     .widget = W::text, .default_value = EMPTY},
    {.key = "proxy_suffix", .section = S::proxy_generation, .label = TR_NOOP("Name suffix"),
     .widget = W::text, .default_value = "_proxy"},
    {.key = "proxy_long_edge", .section = S::proxy_generation, .label = TR_NOOP("Long edge"),
     .widget = W::custom, .default_value = int64_t{1920}, .custom_draw = D::proxy_long_edge},
    {.key = "proxy_codec", .section = S::proxy_generation, .label = TR_NOOP("Codec"), .widget = W::choice,
     .default_value = Encoder_Codec::h264, .custom_draw = D::proxy_codec},
    {.key = "proxy_quality", .section = S::proxy_generation, .label = TR_NOOP("Quality"),
     .description_proc = settings_proxy_quality_text, .widget = W::slider,
     .default_value = 0.7f, .min = 0, .max = 1, .custom_draw = D::proxy_quality,
     .visible = setting_proxy_quality_visible},
    {.key = "proxy_gop_frames", .section = S::proxy_generation,
     .label = TR_NOOP("Keyframe every N frames"), .description = TR_NOOP("1 = all intra, fastest scrub, largest files"),
     .widget = W::number, .default_value = int64_t{1}, .min = 1, .max = 30,
     .visible = setting_proxy_gop_visible},
    {.key = "proxy_overwrite", .section = S::proxy_generation, .label = TR_NOOP("Overwrite existing files"),
     .widget = W::toggle, .default_value = false},
    {.key = "script_server_enabled", .section = S::scripting, .label = TR_NOOP("Enable script server"),
     .description = TR_NOOP("Programs on this computer can control Tarno through a local network port"),
     .widget = W::toggle, .default_value = false},
    {.key = "new_project.video_height", .section = S::none, .label = EMPTY, .widget = W::toggle,
     .default_value = int32_t{1440}, .min = 2, .max = 16384},
    {.key = "scroll_bindings", .section = S::none, .label = EMPTY, .widget = W::toggle,
     .default_value = SCROLL_BINDINGS_DEFAULT},
};
// Adding or removing a row stops the build until this count is changed too.
static_assert(std::size(SETTINGS_TABLE) == 50);

// Works because the variant's alternatives and the first Field_Type values share one order: an
// int64_t default has index 4, which is Field_Type::i64. If just one of the two lists were
// reordered, the type check in settings_defaults_make would pass wrong pairs and _store_default
// would write through a wrong pointer type.
Field_Type _value_type(const Setting_Value& v) { return (Field_Type)v.index(); }

// Stores a default of the field's exact type.
void _store_default(const Setting_Value& v, void* location) {
  // The location is untyped, so the casts below rely on the caller having compared the default's
  // type with the field's first.
  std::visit(
      [location](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        // A row without a default stores nothing. Text is the one alternative whose field has
        // another type: the const char* is assigned to a std::string, which takes its own copy of
        // the characters.
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, const char*>) {
          *(std::string*)location = value;
        } else {
          *(T*)location = value;
        }
      },
      v);
}

std::string _format(const char* format, const char* a, const char* b = "", const char* c = "") {
  char text[512];
  // Messages beyond 511 characters are cut off, not overrun. Arguments the format does not use are
  // ignored, so one helper serves messages with one, two or three strings.
  snprintf(text, sizeof text, format, a, b, c);
  return text;
}

}  // namespace

std::span<const Setting_Desc> settings_table() { return SETTINGS_TABLE; }

// Stops at the first bad row with `error` set; `out` then holds the defaults of the rows before it
// and must not be used as a complete record.
bool settings_defaults_make(std::span<const Setting_Desc> table, const Platform_Folders* folders,
                            App_Config* out, std::string* error) {
  *out = App_Config{};
  for (const Setting_Desc& row : table) {
    // Rows such as "Device list" have an empty key: they show something but have no field to fill.
    if (!row.key || !row.key[0]) continue;
    // Resolved inside `out` itself, so writing to the returned location fills the result directly.
    std::optional<Setting_Field_Ref> field = settings_key_resolve(out, row.key);
    if (!field) {
      *error = _format("[config] setting '%s' names no field of App_Config", row.key);
      return false;
    }
    // A computed folder takes precedence over default_value, and its field must be a string
    // because the function returns one.
    if (row.default_path) {
      if (field->type != Field_Type::string) {
        *error = _format("[config] setting '%s': a default path needs a string field, the field is a %s",
                         row.key, field_type_name(field->type));
        return false;
      }
      *(std::string*)field->location = row.default_path(folders);
      // Path rows leave default_value unset, so the type comparison below would reject them.
      continue;
    }
    // The match is exact, without conversion. Writing 3 instead of int64_t{3} for
    // autosave_interval_minutes would make an int32_t default, and the row would be refused
    // because its field is an int64_t.
    Field_Type value_type = _value_type(row.default_value);
    if (value_type != field->type) {
      *error = _format("[config] setting '%s': the default is a %s, the field is a %s", row.key,
                       field_type_name(value_type), field_type_name(field->type));
      return false;
    }
    _store_default(row.default_value, field->location);
  }
  return true;
}

// Expects a table that has already passed settings_defaults_make, and `defaults` made from it: the
// casts below trust that each default has its field's type.
void settings_clamp(std::span<const Setting_Desc> table, const App_Config* defaults,
                    App_Config* config) {
  for (const Setting_Desc& row : table) {
    if (!row.key || !row.key[0]) continue;
    std::optional<Setting_Field_Ref> field = settings_key_resolve(config, row.key);
    // An unknown key is skipped here; reporting it is the job of settings_defaults_make.
    if (!field) continue;
    // The cast is needed because settings_key_resolve takes a mutable record; `defaults` is only
    // read through the result.
    std::optional<Setting_Field_Ref> fallback =
        settings_key_resolve(const_cast<App_Config*>(defaults), row.key);
    // Infinity cannot be clamped into a meaning; the default can.
    if (field->type == Field_Type::f32 && !std::isfinite(*(float*)field->location)) {
      *(float*)field->location = *(float*)fallback->location;
    }
    // Both ends must be 0 to mean "no range", so snapping_threshold with 0 to 100 is still
    // clamped.
    if (row.min == 0 && row.max == 0) continue;
    switch (_value_type(row.default_value)) {
      case Field_Type::i64: {
        // Integers are compared as integers, with the float bounds converted first, so a large
        // stored value loses no digits. For autosave_interval_minutes (1 to 120), 0 becomes 1 and
        // 500 becomes 120.
        auto* v = (int64_t*)field->location;
        *v = std::min(std::max(*v, (int64_t)std::trunc(row.min)), (int64_t)std::trunc(row.max));
      } break;
      case Field_Type::i32: {
        auto* v = (int32_t*)field->location;
        *v = std::min(std::max(*v, (int32_t)std::trunc(row.min)), (int32_t)std::trunc(row.max));
      } break;
      case Field_Type::f32: {
        // NaN has been replaced by the default above, so these comparisons see ordinary numbers: a
        // shuttle_step_factor of 0.5 becomes 1.
        auto* v = (float*)field->location;
        *v = std::min(std::max(*v, row.min), row.max);
      } break;
      // Flags, strings and enumerations have no numeric range to apply and stay as they were read.
      default: break;
    }
  }
  // The scale has no range of its own; a scale of zero or below would make
  // the interface collapse, one far above the largest effective scale (4)
  // would make it unusable.
  if (!(config->ui_scale > 0)) config->ui_scale = defaults->ui_scale;
  // A stored 6 becomes 4, while a small positive scale such as 0.3 is kept.
  config->ui_scale = std::min(config->ui_scale, 4.0f);
}

bool settings_config_load_table(const Logger* logger, std::span<const Setting_Desc> table,
                                const Platform_Folders* folders, const std::string& path,
                                App_Config* out, std::string* error) {
  App_Config defaults;
  // Can fail only because of the table, before the settings file is touched.
  if (!settings_defaults_make(table, folders, &defaults, error)) return false;
  // The defaults are passed by value, so the local copy stays intact for the clamp. The result is
  // not needed: a file with invalid content leaves the defaults in `out`, and start-up goes on
  // with them.
  config_load(logger, defaults, out, path);
  // Must come after the load, since the file may hold numbers outside the ranges.
  settings_clamp(table, &defaults, out);
  return true;
}

App_Config settings_config_load(const Logger* logger, const Platform_Folders* folders) {
  App_Config config;
  std::string error;
  // A false result means that a row and App_Config disagree, a programming error that nothing in
  // the user's settings file can cause.
  if (!settings_config_load_table(logger, SETTINGS_TABLE, folders, config_file_path(folders), &config,
                                  &error)) {
    LOG_AT(logger, LOG_FATAL, "[settings] %s", error.c_str());
    // There is no usable record to return at this point, so the program ends after the message is
    // logged.
    std::abort();
  }
  return config;
}

int64_t settings_search_score(const Setting_Desc& row, std::string_view query) {
  // The clamp keeps a section value outside the enumeration from reading past the titles.
  const char* section = SETTING_SECTION_TITLES[std::clamp((int)row.section, 0, SETTING_SECTION_COUNT - 1)];
  // The title is joined in because labels repeat: "Mouse zoom step" exists under both Timeline and
  // Monitor, and a query like "monitor zoom" can tell them apart. The English texts stay
  // searchable when the interface runs in another language.
  std::string texts[4] = {row.label, tr(row.label), std::string(section) + " " + row.label,
                          std::string(tr(section)) + " " + tr(row.label)};
  // Starting at -1 makes "no match" come out below 0 when none of the four texts scores higher.
  int64_t best = -1;
  for (const std::string& text : texts) {
    // Lengths are passed along because a string_view need not end in a null character.
    best = std::max(best, ui_fuzzy_match_score(query.data(), (int64_t)query.size(), text.data(), (int64_t)text.size()));
  }
  return best;
}
