/*
 * Loads, saves and checks the application settings kept as a JSON file. Tables of field
 * descriptions drive dotted-key lookup, the JSON writer and the JSON reader, so one row makes a
 * setting reachable by all three. Loading overlays the file on given defaults and moves a file
 * that does not parse aside; saving encodes to text, writes a temporary file and renames it over
 * the old one. The remaining functions build a snapshot of the running state, tell whether it
 * differs from the last one seen, and supply start-up values such as the window size and the
 * project to reopen.
 */
#include "src/dynamic/settings/settings.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

// Every line of this module carries its area tag.
#define SETTINGS_LOG(logger, level, format, ...) LOG_AT(logger, level, "[settings] " format, __VA_ARGS__)

// ---------------------------------------------------------------------------
// Field descriptions

#define FIELD(Record, member, type) \
  Config_Field { #member, type, [](void* r) -> void* { return &((Record*)r)->member; }, {} }
// A row for a nested struct. Its locate function yields the address of that struct, and the
// functions in the nested table take this address as their record, so nested rows must name the
// nested struct and not App_Config.
#define RECORD(Record, member, fields)                                                  \
  Config_Field {                                                                        \
    #member, Field_Type::record, [](void* r) -> void* { return &((Record*)r)->member; }, \
        fields                                                                          \
  }

static constexpr Config_Field PLT_FIELDS[] = {
    FIELD(Config, window_size, Field_Type::window_size),
    FIELD(Config, window_maximized, Field_Type::bool_),
};

// The C++ type of a member and the type tag in its row must agree, because the reader and writer
// cast the located address by the tag alone. Tagging an i32 member as i64 would touch four bytes
// beyond it.
static constexpr Config_Field NEW_PROJECT_FIELDS[] = {
    FIELD(New_Project_Defaults, video_width, Field_Type::i32),
    FIELD(New_Project_Defaults, video_height, Field_Type::i32),
    FIELD(New_Project_Defaults, frame_rate, Field_Type::i64),
    FIELD(New_Project_Defaults, audio_sample_rate, Field_Type::i64),
    FIELD(New_Project_Defaults, audio_bitrate, Field_Type::i64),
    FIELD(New_Project_Defaults, bits_per_pixel, Field_Type::f32),
};

// Row order is the order of members in the written file, and the member name doubles as the JSON
// key. Renaming a struct member therefore makes the value under the old key an ignored member on
// the next load, and a member without a row is neither saved nor loaded.
static constexpr Config_Field APP_CONFIG_FIELDS[] = {
    FIELD(App_Config, last_project, Field_Type::string),
    FIELD(App_Config, recent_projects, Field_Type::string_list),
    RECORD(App_Config, plt, PLT_FIELDS),
    FIELD(App_Config, ui_scale, Field_Type::f32),
    FIELD(App_Config, language, Field_Type::string),
    FIELD(App_Config, autoload_last_project, Field_Type::bool_),
    FIELD(App_Config, disable_update_check, Field_Type::bool_),
    FIELD(App_Config, disable_animations, Field_Type::bool_),
    FIELD(App_Config, disable_vertical_value_drag, Field_Type::bool_),
    FIELD(App_Config, force_software_decoding, Field_Type::bool_),
    FIELD(App_Config, script_server_enabled, Field_Type::bool_),
    FIELD(App_Config, invert_timeline_scroll, Field_Type::bool_),
    FIELD(App_Config, invert_scroll_x, Field_Type::bool_),
    FIELD(App_Config, invert_scroll_y, Field_Type::bool_),
    FIELD(App_Config, stop_playback_on_seek, Field_Type::bool_),
    FIELD(App_Config, selection_follow_mode, Field_Type::selection_follow_mode),
    FIELD(App_Config, playback_stretch_mode, Field_Type::playback_stretch_mode),
    FIELD(App_Config, playback_device, Field_Type::string),
    FIELD(App_Config, recording_device, Field_Type::string),
    FIELD(App_Config, shuttle_step_factor, Field_Type::f32),
    FIELD(App_Config, scroll_sensitivity, Field_Type::f32),
    FIELD(App_Config, zoom_sensitivity, Field_Type::f32),
    FIELD(App_Config, keyboard_zoom_sensitivity, Field_Type::f32),
    FIELD(App_Config, monitor_scroll_sensitivity, Field_Type::f32),
    FIELD(App_Config, monitor_zoom_sensitivity, Field_Type::f32),
    FIELD(App_Config, timecode_format, Field_Type::timecode_format),
    FIELD(App_Config, default_output_dir, Field_Type::string),
    FIELD(App_Config, cache_dir, Field_Type::string),
    FIELD(App_Config, snapping_threshold, Field_Type::f32),
    FIELD(App_Config, default_relative_output_dir, Field_Type::string),
    FIELD(App_Config, autosave_interval_minutes, Field_Type::i64),
    FIELD(App_Config, autosave_max_files, Field_Type::i64),
    FIELD(App_Config, autosave_dir, Field_Type::string),
    RECORD(App_Config, new_project, NEW_PROJECT_FIELDS),
    FIELD(App_Config, layout_preset, Field_Type::string),
    FIELD(App_Config, layout_locked, Field_Type::bool_),
    FIELD(App_Config, theme_scheme, Field_Type::i8),
    FIELD(App_Config, keybind_overrides, Field_Type::keybind_overrides),
    FIELD(App_Config, scroll_bindings, Field_Type::scroll_bindings),
    FIELD(App_Config, proxy_location, Field_Type::proxy_location),
    FIELD(App_Config, proxy_dir, Field_Type::string),
    FIELD(App_Config, proxy_prefix, Field_Type::string),
    FIELD(App_Config, proxy_suffix, Field_Type::string),
    FIELD(App_Config, proxy_long_edge, Field_Type::i64),
    FIELD(App_Config, proxy_quality, Field_Type::f32),
    FIELD(App_Config, proxy_gop_frames, Field_Type::i64),
    FIELD(App_Config, proxy_codec, Field_Type::encoder_codec),
    FIELD(App_Config, proxy_overwrite, Field_Type::bool_),
};

#undef FIELD
#undef RECORD

std::span<const Config_Field> app_config_fields() { return APP_CONFIG_FIELDS; }

// Gives each field type a fixed display name; the returned pointers are string literals, so the
// caller must not free them.
const char* field_type_name(Field_Type type) {
  switch (type) {
    case Field_Type::none: return "nothing";
    case Field_Type::bool_: return "bool";
    case Field_Type::f32: return "f32";
    case Field_Type::i32: return "i32";
    case Field_Type::i64: return "i64";
    case Field_Type::i8: return "i8";
    case Field_Type::string: return "string";
    case Field_Type::timecode_format: return "Timecode_Format";
    case Field_Type::proxy_location: return "Proxy_Location";
    case Field_Type::selection_follow_mode: return "Selection_Follow_Mode";
    case Field_Type::encoder_codec: return "Encoder_Codec";
    case Field_Type::playback_stretch_mode: return "Playback_Stretch_Mode";
    case Field_Type::scroll_bindings: return "[Scroll_Binding]Scroll_Modifier";
    case Field_Type::string_list: return "[dynamic]string";
    case Field_Type::window_size: return "[2]i32";
    case Field_Type::record: return "record";
    case Field_Type::keybind_overrides: return "[dynamic]Keybind_Override";
  }
  // Reached only when the value is none of the enumerators. With no default case above, a compiler
  // can warn when a new type lacks a name.
  return "?";
}

// Walks the tables one dotted part at a time and returns the address and type of the field inside
// the given config, so the result is valid only as long as that config. For "plt.window_size", the
// first pass finds the record plt and moves record and fields to it, and the second finds
// window_size there. A key that stops at a record, such as "plt", yields the record itself.
std::optional<Setting_Field_Ref> settings_key_resolve(App_Config* config, std::string_view key) {
  if (key.empty()) return std::nullopt;
  std::span<const Config_Field> fields = APP_CONFIG_FIELDS;
  void* record = config;
  Setting_Field_Ref ref{};
  while (true) {
    size_t dot = key.find('.');
    // Without a dot, find gives npos and substr takes the whole remaining key, which makes this
    // the last part.
    std::string_view part = key.substr(0, dot);
    const Config_Field* found = nullptr;
    for (const Config_Field& f : fields) {
      if (part == f.name) {
        found = &f;
        break;
      }
    }
    if (!found) return std::nullopt;
    ref = {found->locate(record), found->type};
    if (dot == std::string_view::npos) return ref;
    // Only records have something below them, so "ui_scale.x" fails here. A trailing dot as in
    // "plt." passes, then fails in the next round because the empty part matches no name.
    if (found->type != Field_Type::record) return std::nullopt;
    record = ref.location;
    fields = found->fields;
    key.remove_prefix(dot + 1);
  }
}

// The `Scroll_Binding` names key the four entries of `scroll_bindings` in the
// file, each holding the modifier of that gesture.
static constexpr const char* SCROLL_BINDINGS_KEYS[SCROLL_BINDING_COUNT] = {
    "pan_y", "pan_x", "zoom_x", "zoom_y"};
// The `Scroll_Modifier` names, in value order.
static constexpr const char* SCROLL_MODIFIER_KEYS[SCROLL_BINDING_COUNT] = {
    "none", "ctrl_or_cmd", "shift", "alt_or_option"};

// ---------------------------------------------------------------------------
// Writing

std::string config_f32_text(float value) {
  // JSON has no notation for NaN or infinity, so the empty result is the failure signal that
  // Json_Writer::f32 turns into a failed encoding.
  if (!std::isfinite(value)) return {};
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest digits that read back as the same float, then laid out the
  // way JavaScript prints numbers: plain between 1e-6 and 1e21, else with an
  // exponent.
  char sci[64];
  auto result = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view s(sci, (size_t)(result.ptr - sci));
  std::string out;
  if (s[0] == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  // The digits are gathered without the point and the exponent is read apart, so the value equals
  // 0.DIGITS times ten to the n. For 1.5 the text is "1.5e+00", giving digits "15", k = 2 and n =
  // 1.
  size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars does not accept a leading plus, so it is skipped; a minus is left in place.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exponent);
  int k = (int)digits.size();
  int n = exponent + 1;  // digits before the decimal point
  // All digits lie before the point: 100 has digits "1" and n = 3, so two zeros are added and the
  // result is "100.0". The ".0" keeps a whole number recognisable as a float.
  if (k <= n && n <= 21) {
    out += digits;
    out.append((size_t)(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, (size_t)n);
    out += '.';
    out += digits.substr((size_t)n);
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append((size_t)-n, '0');
    out += digits;
  } else {
    // Exponent form, with n - 1 restoring the exponent of the scientific text: 1e-7 has n = -6,
    // just outside the branch above, and is written as "1e-7".
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

namespace {

// Decodes each sequence and checks the resulting code point as well as the byte pattern. For
// example C3 A9 gives 3 << 6 | 0x29 = 0xE9, which is accepted. An empty string is valid.
bool _utf8_valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = (uint8_t)s[i];
    int extra;
    uint32_t cp;
    if (c < 0x80) {
      i++;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra and must lie inside the string, so a sequence
    // cut off at the end is refused before it is read.
    if (i + (size_t)extra >= s.size()) return false;
    for (int j = 1; j <= extra; j++) {
      uint8_t cc = (uint8_t)s[i + (size_t)j];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t MIN[4] = {0, 0x80, 0x800, 0x10000};
    // The table is indexed by the number of continuation bytes and refuses overlong forms: C0 80
    // decodes to 0, below the 0x80 that two bytes must reach. Values past 0x10FFFF and surrogates
    // are not valid in UTF-8 either.
    if (cp < MIN[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += (size_t)extra + 1;
  }
  return true;
}

// Appends JSON to a string owned by the caller. A value that cannot be written sets failed and the
// walk carries on, so the text is only meaningful if failed is still false at the end;
// config_encode checks this. Each open needs a matching close, since depth sets the indentation.
struct Json_Writer {
  std::string* out;
  bool pretty;
  int depth;
  bool failed;

  void newline() {
    if (!pretty) return;
    *out += '\n';
    out->append((size_t)depth, '\t');
  }
  // Puts the separating comma before a member instead of after it, so no trailing comma can arise;
  // the caller says which member is first.
  void key(const char* name, bool first) {
    if (!first) *out += ',';
    newline();
    string(name);
    *out += pretty ? ": " : ":";
  }
  void open(char c) {
    *out += c;
    depth++;
  }
  // Depth drops before the line break so that the closing bracket lines up with the line that
  // opened it. An empty container gets no break and stays as "[]" or "{}".
  void close(char c, bool empty) {
    depth--;
    if (!empty) newline();
    *out += c;
  }
  // The text is checked before anything is appended, because JSON text has to be valid UTF-8.
  // Bytes from 0x80 up are then copied unescaped.
  void string(std::string_view s) {
    if (!_utf8_valid(s)) {
      failed = true;
      return;
    }
    *out += '"';
    for (char ch : s) {
      switch (ch) {
        case '"': *out += "\\\""; break;
        case '\\': *out += "\\\\"; break;
        case '\b': *out += "\\b"; break;
        case '\f': *out += "\\f"; break;
        case '\n': *out += "\\n"; break;
        case '\r': *out += "\\r"; break;
        case '\t': *out += "\\t"; break;
        default:
          // The cast matters where char is signed: a byte such as 0xC3 would otherwise be
          // negative, compare below 0x20 and be escaped as if it were a control character.
          if ((uint8_t)ch < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", (unsigned)(uint8_t)ch);
            *out += esc;
          } else {
            *out += ch;
          }
      }
    }
    *out += '"';
  }
  void boolean(bool b) { *out += b ? "true" : "false"; }
  void integer(int64_t v) { *out += std::to_string(v); }
  void f32(float v) {
    std::string text = config_f32_text(v);
    if (text.empty()) failed = true;
    *out += text;
  }

  // Casts the address by the type tag and writes the value there. Enumerations go out as their
  // numbers, so renumbering an enumerator changes the meaning of files already saved.
  void value(const Config_Field& field, void* location) {
    switch (field.type) {
      case Field_Type::none: failed = true; break;
      case Field_Type::bool_: boolean(*(bool*)location); break;
      case Field_Type::f32: f32(*(float*)location); break;
      case Field_Type::i32: integer(*(int32_t*)location); break;
      case Field_Type::i64: integer(*(int64_t*)location); break;
      case Field_Type::i8: integer(*(int8_t*)location); break;
      case Field_Type::string: string(*(std::string*)location); break;
      case Field_Type::timecode_format: integer((int64_t) * (Timecode_Format*)location); break;
      case Field_Type::proxy_location: integer((int64_t) * (Proxy_Location*)location); break;
      case Field_Type::selection_follow_mode:
        integer((int64_t) * (Selection_Follow_Mode*)location);
        break;
      case Field_Type::encoder_codec: integer((int64_t) * (Encoder_Codec*)location); break;
      case Field_Type::playback_stretch_mode:
        integer((int64_t) * (Playback_Stretch_Mode*)location);
        break;
      // Written as an object keyed by gesture, with the number of the modifier as value:
      // {"pan_y":2} means that pan_y uses shift.
      case Field_Type::scroll_bindings: {
        auto* b = (Scroll_Bindings*)location;
        open('{');
        for (int i = 0; i < SCROLL_BINDING_COUNT; i++) {
          key(SCROLL_BINDINGS_KEYS[i], i == 0);
          integer((int64_t)(*b)[(size_t)i]);
        }
        close('}', false);
      } break;
      case Field_Type::string_list: {
        auto* list = (std::vector<std::string>*)location;
        open('[');
        for (size_t i = 0; i < list->size(); i++) {
          if (i) *out += ',';
          newline();
          string((*list)[i]);
        }
        close(']', list->empty());
      } break;
      case Field_Type::window_size: {
        auto* size = (int32_t*)location;
        open('[');
        newline();
        integer(size[0]);
        *out += ',';
        newline();
        integer(size[1]);
        close(']', false);
      } break;
      case Field_Type::record: record(field.fields, location); break;
      case Field_Type::keybind_overrides: {
        auto* list = (std::vector<Keybind_Override>*)location;
        open('[');
        for (size_t i = 0; i < list->size(); i++) {
          const Keybind_Override& o = (*list)[i];
          if (i) *out += ',';
          newline();
          open('{');
          key("action", true);
          string(o.action);
          key("binds", false);
          open('[');
          for (size_t j = 0; j < o.binds.size(); j++) {
            const Keybind_Override_Bind& b = o.binds[j];
            if (j) *out += ',';
            newline();
            open('{');
            key("ctrl_or_cmd", true);
            boolean(b.ctrl_or_cmd);
            key("alt_or_option", false);
            boolean(b.alt_or_option);
            key("shift", false);
            boolean(b.shift);
            key("key", false);
            string(b.key);
            close('}', false);
          }
          close(']', o.binds.empty());
          close('}', false);
        }
        close(']', list->empty());
      } break;
    }
  }

  // Calls value for each row, which calls back here for nested records, so the depth of nesting is
  // set by the tables alone.
  void record(std::span<const Config_Field> fields, void* location) {
    open('{');
    bool first = true;
    for (const Config_Field& f : fields) {
      key(f.name, first);
      first = false;
      value(f, f.locate(location));
    }
    close('}', fields.empty());
  }
};

}  // namespace

// Encodes the whole config and returns false with an empty string if any value could not be
// written, so a caller cannot pick up partial text. The const is cast away only because locate
// takes a plain void pointer; the writer just reads.
bool config_encode(const App_Config* config, bool pretty, std::string* out) {
  out->clear();
  Json_Writer w{out, pretty, 0, false};
  w.record(APP_CONFIG_FIELDS, (void*)config);
  if (pretty) *out += '\n';
  if (w.failed) out->clear();
  return !w.failed;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

using Json = nlohmann::json;

// Stores the number only if it fits the target type, and leaves the target alone otherwise: 200
// for an i8 is refused, not wrapped. A number written with a fraction, even 1.0, is a float to the
// parser and is refused as well.
template <typename T>
bool _read_integer(const Json& v, T* out) {
  // This test has to come first, because the library also reports unsigned numbers as integers,
  // and values above the int64 maximum would be misread by the signed branch.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > (uint64_t)std::numeric_limits<T>::max()) return false;
    *out = (T)u;
    return true;
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i < (int64_t)std::numeric_limits<T>::min() || i > (int64_t)std::numeric_limits<T>::max()) {
      return false;
    }
    *out = (T)i;
    return true;
  }
  return false;
}

// Enumerations keep any value of their storage type: an unknown value is
// shown as the nearest choice until the user picks one.
template <typename E>
bool _read_enum(const Json& v, E* out) {
  // Range checking uses the storage type, so a number too large for it fails while an unlisted one
  // that fits is kept.
  std::underlying_type_t<E> raw;
  if (!_read_integer(v, &raw)) return false;
  *out = (E)raw;
  return true;
}

bool _read_string(const Json& v, std::string* out) {
  if (!v.is_string()) return false;
  *out = v.get_ref<const std::string&>();
  return true;
}

bool _read_bool(const Json& v, bool* out) {
  if (!v.is_boolean()) return false;
  *out = v.get<bool>();
  return true;
}

// Declared ahead because _read_value and _read_record call each other for nested records.
bool _read_record(std::span<const Config_Field> fields, const Json& object, void* record);

// Returns false when the JSON value has the wrong type or range, which fails the whole parse.
// Lists are collected locally and moved into place at the end, so a bad item leaves the old list
// intact; window_size, records and scroll_bindings are written piece by piece.
bool _read_value(const Config_Field& field, const Json& v, void* location) {
  switch (field.type) {
    case Field_Type::none: return false;
    case Field_Type::bool_: return _read_bool(v, (bool*)location);
    case Field_Type::f32: {
      // Integers count as numbers here, so a scale entered by hand as 2 is read the same as 2.0.
      if (!v.is_number()) return false;
      double d = v.get<double>();
      // Like an integer too large for its field, a number no float can hold
      // is a wrong value, not something to round.
      if (!(std::fabs(d) <= std::numeric_limits<float>::max())) return false;
      *(float*)location = (float)d;
      return true;
    }
    case Field_Type::i32: return _read_integer(v, (int32_t*)location);
    case Field_Type::i64: return _read_integer(v, (int64_t*)location);
    case Field_Type::i8: return _read_integer(v, (int8_t*)location);
    case Field_Type::string: return _read_string(v, (std::string*)location);
    case Field_Type::timecode_format: return _read_enum(v, (Timecode_Format*)location);
    case Field_Type::proxy_location: return _read_enum(v, (Proxy_Location*)location);
    case Field_Type::selection_follow_mode: return _read_enum(v, (Selection_Follow_Mode*)location);
    case Field_Type::encoder_codec: return _read_enum(v, (Encoder_Codec*)location);
    case Field_Type::playback_stretch_mode: return _read_enum(v, (Playback_Stretch_Mode*)location);
    case Field_Type::scroll_bindings: {
      if (!v.is_object()) return false;
      auto* b = (Scroll_Bindings*)location;
      for (auto& [key, value] : v.items()) {
        int index = -1;
        for (int i = 0; i < SCROLL_BINDING_COUNT; i++) {
          if (key == SCROLL_BINDINGS_KEYS[i]) index = i;
        }
        if (index >= 0) {
          if (!_read_enum(value, &(*b)[(size_t)index])) return false;
          continue;
        }
        // The other form, keyed by modifier with the gesture as value, is
        // read too, so such a file is not moved aside as broken.
        int modifier = -1;
        for (int i = 0; i < SCROLL_BINDING_COUNT; i++) {
          if (key == SCROLL_MODIFIER_KEYS[i]) modifier = i;
        }
        uint8_t gesture = 0;
        // Here key and value swap roles: {"shift":0} finds modifier 2 and gesture 0, and so sets
        // pan_y to shift. The range check must precede the store because gesture is used as an
        // index. A key that belongs to neither form fails too.
        if (modifier < 0 || !_read_integer(value, &gesture) || gesture >= SCROLL_BINDING_COUNT) return false;
        (*b)[gesture] = (Scroll_Modifier)modifier;
      }
      return true;
    }
    case Field_Type::string_list: {
      if (!v.is_array()) return false;
      std::vector<std::string> list;
      for (const Json& item : v) {
        if (!_read_string(item, &list.emplace_back())) return false;
      }
      *(std::vector<std::string>*)location = std::move(list);
      return true;
    }
    case Field_Type::window_size: {
      if (!v.is_array() || v.size() != 2) return false;
      auto* size = (int32_t*)location;
      return _read_integer(v[0], &size[0]) && _read_integer(v[1], &size[1]);
    }
    case Field_Type::record: return v.is_object() && _read_record(field.fields, v, location);
    // Unknown members of an override or a bind are skipped, while a known member of the wrong type
    // fails the parse. Missing members keep the initial values of the struct.
    case Field_Type::keybind_overrides: {
      if (!v.is_array()) return false;
      std::vector<Keybind_Override> list;
      for (const Json& item : v) {
        if (!item.is_object()) return false;
        Keybind_Override& o = list.emplace_back();
        for (auto& [key, value] : item.items()) {
          if (key == "action") {
            if (!_read_string(value, &o.action)) return false;
          } else if (key == "binds") {
            if (!value.is_array()) return false;
            for (const Json& bind : value) {
              if (!bind.is_object()) return false;
              Keybind_Override_Bind& b = o.binds.emplace_back();
              for (auto& [bkey, bvalue] : bind.items()) {
                bool ok = true;
                if (bkey == "ctrl_or_cmd") ok = _read_bool(bvalue, &b.ctrl_or_cmd);
                else if (bkey == "alt_or_option") ok = _read_bool(bvalue, &b.alt_or_option);
                else if (bkey == "shift") ok = _read_bool(bvalue, &b.shift);
                else if (bkey == "key") ok = _read_string(bvalue, &b.key);
                if (!ok) return false;
              }
            }
          }
        }
      }
      *(std::vector<Keybind_Override>*)location = std::move(list);
      return true;
    }
  }
  return false;
}

// Members naming a field replace it; other members are ignored.
bool _read_record(std::span<const Config_Field> fields, const Json& object, void* record) {
  // Fields absent from the file are not touched, which is how defaults survive for settings that
  // an existing file does not mention. On failure, fields handled earlier stay changed, so the
  // caller should parse into a copy.
  for (auto& [key, value] : object.items()) {
    for (const Config_Field& f : fields) {
      if (key == f.name) {
        if (!_read_value(f, value, f.locate(record))) return false;
        break;
      }
    }
  }
  return true;
}

// The whole file, or nothing when it cannot be opened or read. Only regular
// files are read: a pipe or a device in its place must not stall start-up.
std::optional<std::string> _read_file(const std::string& path) {
  // O_NONBLOCK keeps open from waiting on a pipe with no writer; it makes no difference to reading
  // a regular file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  // Checking the open descriptor instead of the path ensures that the file examined is the one
  // read, even if the path is replaced in between.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, (size_t)n);
  }
  close(fd);
  return text;
}

// Moves a file aside to "<path>.corrupt", or "<path>.corrupt.N" when earlier
// copies exist, so that no earlier copy is lost. Empty when it could not.
std::string _move_aside(const std::string& path) {
  // Tries ".corrupt", then ".corrupt.1" up to ".corrupt.999", and gives up after that.
  for (int i = 0; i < 1000; i++) {
    std::string target = path + ".corrupt";
    if (i) {
      target += '.';
      target += std::to_string(i);
    }
    // The kernel refuses with EEXIST if the target exists, so the check and the rename are one
    // step and another process cannot slip a file in between.
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return target;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return {};
    // A file system without the no-replace rename: check first.
    struct stat st{};
    // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
    if (lstat(target.c_str(), &st) == 0) continue;
    if (rename(path.c_str(), target.c_str()) == 0) return target;
    return {};
  }
  return {};
}

}  // namespace

// Overlays JSON text on the given config. The top level must be an object; a syntax error yields a
// discarded value instead of an exception. After a false result the config may be partly updated.
bool config_parse(std::string_view text, App_Config* config) {
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  return !json.is_discarded() && json.is_object() && _read_record(APP_CONFIG_FIELDS, json, config);
}

// Returns true only if the file was parsed; in every other case out holds the defaults. A missing,
// unreadable or empty file is left where it is without a warning.
bool config_load(const Logger* logger, App_Config defaults, App_Config* out, const std::string& path) {
  *out = defaults;
  if (path.empty()) return false;
  std::optional<std::string> text = _read_file(path);
  if (!text || text->empty()) return false;

  // Parsed into a separate copy so that a file failing halfway does not leave a mix of file values
  // and defaults in out.
  App_Config parsed = defaults;
  if (config_parse(*text, &parsed)) {
    *out = std::move(parsed);
    return true;
  }

  // config_save renames its new file over this path, so without the move the next save would
  // destroy the user's unparsed settings.
  std::string moved = _move_aside(path);
  if (moved.empty()) {
    SETTINGS_LOG(logger, LOG_WARNING,
                 "Config file failed to parse and could not be moved aside (%s); starting from defaults",
                 strerror(errno));
  } else {
    SETTINGS_LOG(logger, LOG_WARNING, "Config file failed to parse, moved to %s and starting from defaults",
                 moved.c_str());
  }
  return false;
}

// ---------------------------------------------------------------------------
// Saving

std::string config_file_path(const Platform_Folders* folders) {
  // An empty path means there is nowhere to keep settings; config_load and config_save both return
  // false for it.
  if (!folders || folders->config.empty()) return {};
  return folders->config + "/tarno.json";
}

// Replaces the settings file as a whole: encode, write a temporary file, flush, close, rename.
// Until the rename, the previous file stays untouched, so any earlier failure costs only the new
// values.
bool config_save(const Logger* logger, const App_Config* config, const std::string& path,
                 const Config_Save_Hooks* hooks) {
  if (path.empty()) return false;
  std::string text;
  if (!config_encode(config, true, &text)) {
    // The logging macro places a comma before its arguments, so it needs at least one; hence the
    // "%s" for a fixed message.
    SETTINGS_LOG(logger, LOG_ERROR, "%s", "settings not saved: a value cannot be written as JSON");
    return false;
  }
  size_t slash = path.rfind('/');
  // A bare file name uses the current folder. For a path directly under the root, slash is 0 and
  // one character is kept, giving "/" and not an empty string.
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  if (!platform_make_folders(folder)) {
    SETTINGS_LOG(logger, LOG_ERROR, "settings not saved: cannot create %s (%s)", folder.c_str(), strerror(errno));
    return false;
  }

  // A temporary name of our own, so that two running instances never write
  // into the same file.
  std::string temp = path + ".tmp.XXXXXX";
  // The X characters are replaced in place, so temp holds the real name afterwards. It lies in the
  // same folder as the target because rename cannot cross file systems.
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    SETTINGS_LOG(logger, LOG_ERROR, "settings not saved: cannot create a file in %s (%s)", folder.c_str(),
                 strerror(errno));
    return false;
  }
  // Names the first step that failed and doubles as the stop flag for those after it. The error
  // number is saved alongside, since close and unlink may overwrite errno before the message is
  // logged.
  const char* step = nullptr;
  int error = 0;
  // mkostemp creates the file readable by its owner only; this gives the settings file its usual
  // mode, independent of the umask.
  if (fchmod(fd, 0644) != 0) {
    step = "set the mode of";
    error = errno;
  }
  for (size_t done = 0; !step && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // write may take only part of the text, so the loop goes on from done. A return of zero sets
    // no errno and could repeat forever, so it is treated as an I/O error.
    if (n <= 0) {
      step = "write";
      error = n < 0 ? errno : EIO;
      break;
    }
    done += (size_t)n;
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the new name
  // pointing at an empty or partial file.
  if (!step && fsync(fd) != 0) {
    step = "flush";
    error = errno;
  }
  // Closes the descriptor on every path, but reports a close failure only if nothing failed
  // earlier.
  if (close(fd) != 0 && !step) {
    step = "close";
    error = errno;
  }
  // The hook runs when the temporary file is complete and closed while the old file is still in
  // place.
  if (!step && hooks && hooks->before_rename) hooks->before_rename(hooks->user);
  if (!step && rename(temp.c_str(), path.c_str()) != 0) {
    step = "rename";
    error = errno;
  }
  if (step) {
    unlink(temp.c_str());
    SETTINGS_LOG(logger, LOG_ERROR, "settings not saved: cannot %s %s (%s)", step, temp.c_str(), strerror(error));
    return false;
  }
  // The rename itself is only durable once the folder is flushed.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // Only a warning, because the new file is already in place and readable at this point.
    if (fsync(dir) != 0) SETTINGS_LOG(logger, LOG_WARNING, "cannot flush %s (%s)", folder.c_str(), strerror(errno));
    close(dir);
  }
  return true;
}

// Compares compact encodings, so just the fields listed in the tables count as a change. The first
// successful call stores a reference and returns false. A change is reported once, since the new
// text becomes the reference at once; a snapshot that cannot be encoded leaves the state as it
// was.
bool config_snapshot_changed(Config_Snapshot_State* state, const App_Config* snapshot) {
  std::string encoding;
  if (!config_encode(snapshot, false, &encoding)) return false;
  if (!state->has_encoding) {
    state->last_encoding = std::move(encoding);
    state->has_encoding = true;
    return false;
  }
  if (encoding == state->last_encoding) return false;
  state->last_encoding = std::move(encoding);
  return true;
}

// ---------------------------------------------------------------------------
// Snapshot and start-up checks

Keybind_Override keybind_override_make(const Keybind_Custom_Action& action) {
  // The modifier bits are 1 for alt_or_option, 2 for ctrl_or_cmd and 4 for shift, so 6 becomes
  // ctrl_or_cmd plus shift. keybind_override_chords packs the same bits and must change together
  // with this.
  Keybind_Override o;
  o.action = action.action;
  for (const Keybind_Chord_Name& c : action.chords) {
    o.binds.push_back({
        .ctrl_or_cmd = (c.modifiers & 2) != 0,
        .alt_or_option = (c.modifiers & 1) != 0,
        .shift = (c.modifiers & 4) != 0,
        .key = c.key,
    });
  }
  return o;
}

std::vector<Keybind_Chord_Name> keybind_override_chords(const Keybind_Override& o) {
  std::vector<Keybind_Chord_Name> chords;
  for (const Keybind_Override_Bind& b : o.binds) {
    // At most three chords are taken from an override; further binds in the file are ignored.
    if (chords.size() == 3) break;
    uint8_t modifiers = (uint8_t)((b.alt_or_option ? 1 : 0) | (b.ctrl_or_cmd ? 2 : 0) | (b.shift ? 4 : 0));
    chords.push_back({modifiers, b.key});
  }
  return chords;
}

// Copies the config and replaces the parts that live elsewhere while running: the window geometry
// and the key bindings. The given config is not modified.
App_Config config_snapshot_make(const App_Config* config, const Config_Main_Window* window,
                                std::span<const Keybind_Custom_Action> custom_actions) {
  App_Config snapshot = *config;
  // A missing or very small window keeps the stored geometry. A NaN size fails these comparisons
  // too, so it never reaches the integer conversion below.
  if (window && window->exists && window->width >= 320 && window->height >= 240) {
    // While maximized, the last normal size is kept, so that restoring the window later does not
    // give it the size of the screen.
    if (!window->maximized) {
      constexpr float LIMIT = (float)(1 << 30);  // far beyond any screen, and a safe conversion
      snapshot.plt.window_size[0] = (int32_t)std::min(window->width, LIMIT);
      snapshot.plt.window_size[1] = (int32_t)std::min(window->height, LIMIT);
    }
    snapshot.plt.window_maximized = window->maximized;
  }
  // The list is rebuilt from the current actions, so an action no longer customised drops out and
  // an empty span clears the list.
  snapshot.keybind_overrides.clear();
  for (const Keybind_Custom_Action& a : custom_actions) {
    snapshot.keybind_overrides.push_back(keybind_override_make(a));
  }
  return snapshot;
}

// Falls back to 1600 by 900 as a pair: a stored 1000 by 200 uses neither of its values. The
// minimum matches the one in config_snapshot_make, so a size stored there is usable here.
void config_window_initial_size(const App_Config* config, int32_t* width, int32_t* height) {
  const int32_t* size = config->plt.window_size;
  bool usable = size[0] >= 320 && size[1] >= 240;
  *width = usable ? size[0] : 1600;
  *height = usable ? size[1] : 900;
}

// Requires every gesture to have a modifier of its own, which the reader does not check. Modifiers
// 1, 1, 2, 3 fail at the second 1, and the whole set returns to the defaults. Returns true when it
// had to reset them.
bool config_scroll_bindings_check(App_Config* config) {
  bool used[SCROLL_BINDING_COUNT] = {};
  bool valid = true;
  for (Scroll_Modifier m : config->scroll_bindings) {
    size_t i = (size_t)m;
    // The range test must come first, as a file may hold any number that fits the enumeration and
    // i indexes used.
    if (i >= SCROLL_BINDING_COUNT || used[i]) {
      valid = false;
      break;
    }
    used[i] = true;
  }
  if (!valid) config->scroll_bindings = SCROLL_BINDINGS_DEFAULT;
  return !valid;
}

// Seeds an empty recent list with last_project. config_autoload_path looks only at the recent
// list, so this has to run before it for a config that has just last_project set.
void config_recent_projects_from_last(App_Config* config) {
  if (config->recent_projects.empty() && !config->last_project.empty()) {
    config->recent_projects.push_back(config->last_project);
  }
}

// Gives the first recent project, or nothing if the option is off, a path was already given or the
// list is empty.
std::optional<std::string> config_autoload_path(const App_Config* config, bool path_given) {
  if (!config->autoload_last_project || path_given || config->recent_projects.empty()) {
    return std::nullopt;
  }
  const std::string& path = config->recent_projects[0];
  struct stat st{};
  // stat follows symbolic links, so a link to a regular file is accepted, while a deleted project
  // or a folder yields nothing.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

// Any stored number outside 0 to 5 becomes 5, so the result stays within that range even if the
// file held -1 or 100.
int config_theme_scheme_index(const App_Config* config) {
  int8_t s = config->theme_scheme;
  return s >= 0 && s <= 5 ? s : 5;
}
