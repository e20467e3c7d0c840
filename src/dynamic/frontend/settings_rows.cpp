/*
 * Turns a row of the settings table into a working control. `setting_widget_draw` first tries the
 * rows with drawing code of their own; the others have their key resolved to a typed location
 * inside the configuration, and the generic widgets edit that location in place. Controls are
 * rebuilt on each call, so anything that must last between frames (text edits, a pending scale,
 * counted cache sizes) lives in widget memory found by id. A row with several widgets therefore
 * needs a distinct id for each. Device rows also share state with the audio threads, where the
 * order of the atomic loads and stores matters.
 */
#include "src/dynamic/frontend/settings_rows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "lib/ui/widgets/combo.h"
#include "lib/ui/widgets/text_field.h"
#include "lib/ui/widgets/widgets_internal.h"
#include "src/dynamic/audio/devices.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

constexpr float CONTROL_HEIGHT = 24;
constexpr int32_t COMBO_LAYER = 150;  // above the modal layer that holds the row

// Makes a further id for a second widget or state in the same row. The salt must differ between
// uses within one row, or two widgets would share their stored state.
UI_ID _derived(UI_ID id, uint32_t salt) { return (UI_ID)((uint32_t)ui_id_scramble(id) ^ salt); }

// The type decides how many bytes are read, so it must be the field's real one: an i32 read
// through the default case would give only one of its bytes. `_write_integer` has to keep the same
// mapping.
int64_t _read_integer(const Setting_Field_Ref& f) {
  switch (f.type) {
    case Field_Type::i8: return *(int8_t*)f.location;
    case Field_Type::i32: return *(int32_t*)f.location;
    case Field_Type::i64:
    case Field_Type::timecode_format: return *(int64_t*)f.location;
    default: return *(uint8_t*)f.location;  // the one-byte enumerations
  }
}

// The value is narrowed to the field's width without a check; callers pass an index picked from a
// list, which has to fit.
void _write_integer(const Setting_Field_Ref& f, int64_t v) {
  switch (f.type) {
    case Field_Type::i8: *(int8_t*)f.location = (int8_t)v; break;
    case Field_Type::i32: *(int32_t*)f.location = (int32_t)v; break;
    case Field_Type::i64:
    case Field_Type::timecode_format: *(int64_t*)f.location = v; break;
    case Field_Type::playback_stretch_mode:
      // the update thread reads it while playing
      std::atomic_ref(*(Playback_Stretch_Mode*)f.location).store((Playback_Stretch_Mode)v, std::memory_order_relaxed);
      break;
    default: *(uint8_t*)f.location = (uint8_t)v; break;
  }
}

// A field filling the row's width at the control height.
UI_Text_Edit_Args _edit_args(App_State* app, UI_ID id) {
  UI_Text_Edit_Args a = {};
  a.id = id;
  a.font = -1;
  a.width = -1;
  a.height = CONTROL_HEIGHT;
  a.font_size = app->ui_style->font_size_default;
  return a;
}

// A row whose limits are both 0 has no range at all, so the field is marked unclamped; otherwise 0
// would be the sole value allowed. Without a format of its own a number shows no decimals.
UI_Text_Edit_Args _field_args(App_State* app, UI_ID id, const Setting_Desc& row) {
  UI_Text_Edit_Args a = _edit_args(app, id);
  a.min = row.min;
  a.max = row.max;
  if (row.min == 0 && row.max == 0) a.flags |= ui_field_unclamped;
  a.drag_format = row.format && *row.format ? row.format : "%.0f";
  a.unit = row.unit && *row.unit ? tr(row.unit) : nullptr;
  return a;
}

// Edits the field where it is stored, through the widget made for its type. Types other than f32,
// i32 and i64 draw nothing here.
void _number(App_State* app, const Setting_Desc& row, UI_ID id, const Setting_Field_Ref& f) {
  UI_Text_Edit_Context* c = ui_text_edit_context_stored(&app->widgets, id);
  if (!c) return;
  UI_Text_Edit_Args a = _field_args(app, id, row);
  if (f.type == Field_Type::f32) ui_number_field_f32(&app->widgets, c, (float*)f.location, a);
  else if (f.type == Field_Type::i32) ui_number_field_i32(&app->widgets, c, (int32_t*)f.location, a);
  else if (f.type == Field_Type::i64) ui_number_field_int(&app->widgets, c, (int64_t*)f.location, a);
}

void _text(App_State* app, const Setting_Desc& row, UI_ID id, const Setting_Field_Ref& f) {
  if (f.type != Field_Type::string) return;
  UI_Text_Edit_Context* c = ui_text_edit_context_stored(&app->widgets, id);
  if (!c) return;
  UI_Text_Edit_Args a = _field_args(app, id, row);
  // Drops the unclamped flag that `_field_args` sets for a row without limits, since limits mean
  // nothing for text.
  a.flags = 0;
  ui_text_edit_text(&app->widgets, c, (std::string*)f.location, a);
}

// The reset arrow stores the row's default folder again, then the text field.
void _path(App_State* app, const Setting_Desc& row, UI_ID id, const Setting_Field_Ref& f) {
  if (f.type != Field_Type::string) return;
  UI_Context* ui = &app->ui;
  UI_Block* line = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1), 0,
                                   UI_Layout_Direction::horizontal, 0);
  ui_parent_push(ui, line);
  float side = app->ui_style->font_size_default * 1.2f;
  UI_Button_Args reset = {};
  reset.id = _derived(id, 0x5E7A11u);
  reset.flat = true;
  reset.width = reset.height = side;
  for (float& c : reset.corners) c = -1;
  UI_Block* square = nullptr;
  // The button hands back its block so that the arrow can be drawn inside it as a child.
  reset.out_block = &square;
  if (ui_button_standard(&app->widgets, reset)) {
    // A computed default wins over the fixed one, and is given null when the standard folders
    // could not be determined. A row with neither keeps its text.
    if (row.default_path) {
      *(std::string*)f.location = row.default_path(app->folders_ok ? &app->folders : nullptr);
    } else if (const char* const* text = std::get_if<const char*>(&row.default_value)) {
      *(std::string*)f.location = *text;
    }
  }
  // Drawn after the reset has been handled, so the text field further down already shows the
  // restored folder in the same frame.
  if (square) {
    ui_parent_push(ui, square);
    ui_draw_reset_arrow(&app->widgets, app->ui_style->palette.color_text_0, side, 0);
    ui_parent_pop(ui);
  }
  ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 5), ui_size(UI_Size_Type::pixels, 1), 0,
                  UI_Layout_Direction::horizontal, 0);
  _text(app, row, id, f);
  ui_parent_pop(ui);
}

// `label` null: the current item's text.
UI_Combo_Result _combo(App_State* app, UI_ID id, const std::vector<const char*>& items, int64_t current,
                       float max_list_height = 320, const char* label = nullptr, uint32_t flags = 0) {
  current = std::clamp<int64_t>(current, 0, (int64_t)items.size() - 1);
  UI_Combo_Args a = {};
  a.id = id;
  a.label = label ? label : items.empty() ? "" : items[(size_t)current];
  a.items = items.data();
  a.item_count = (int64_t)items.size();
  a.layer = COMBO_LAYER;
  a.current = current;
  a.width = -1;
  a.height = CONTROL_HEIGHT;
  a.font_size = app->ui_style->font_size_default;
  a.max_list_height = max_list_height;
  a.flags = ui_combo_no_filter | flags;
  return ui_combo(&app->widgets, a);
}

// The index of the picked option is itself the stored value, so a row's options must stand in the
// order of the field's values: picking the third option writes 2. A row without options draws no
// control.
void _choice(App_State* app, const Setting_Desc& row, UI_ID id, const Setting_Field_Ref& f) {
  if (row.options.empty()) return;
  std::vector<const char*> items;
  for (const char* o : row.options) items.push_back(tr(o));
  // An out-of-range stored value shows the nearest option and stays until a pick.
  UI_Combo_Result r = _combo(app, id, items, _read_integer(f));
  if (r.chosen_now && r.chosen >= 0) _write_integer(f, r.chosen);
}

// Reports three things to `settings_color_scheme_row` on each call: the scheme picked now or -1,
// whether the list is open, and the previewed item or -1 while it is closed.
void _color_scheme(App_State* app, UI_ID id) {
  std::vector<const char*> items;
  for (const char* name : THEME_SCHEME_NAMES) items.push_back(tr(name));
  UI_Combo_Result r = _combo(app, id, items, config_theme_scheme_index(&app->config));
  // The combo keeps its state under the same id. It is read after the combo has run, so that it
  // reflects this frame's input.
  const UI_Combo_State* s = (const UI_Combo_State*)ui_memory_get(&app->widgets, id, sizeof(UI_Combo_State));
  Color_Scheme_Row_Input in = {r.chosen_now ? r.chosen : -1, s && s->open, s && s->open ? s->preview : -1};
  settings_color_scheme_row(app, in);
}

// The names are each language's own, never translated. A stored code that
// is none of them shows English and stays until another pick.
void _language(App_State* app, UI_ID id) {
  std::vector<const char*> items;
  for (const Interface_Language& l : INTERFACE_LANGUAGES) items.push_back(l.name);
  UI_Combo_Result r = _combo(app, id, items, interface_language_index(app->config.language.c_str()), 125);
  // The pick is checked against the language count before it indexes the table. The code is
  // stored, not the index, and the reload itself is left to whoever reads the flag.
  if (!r.chosen_now || r.chosen < 0 || r.chosen >= INTERFACE_LANGUAGE_COUNT) return;
  app->config.language = INTERFACE_LANGUAGES[r.chosen].code;
  app->language_reload = true;
}

// The limits come as parameters, while the unit comes from the row. The value is shown with two
// decimals whatever the row's own format says.
void _slider(App_State* app, const Setting_Desc& row, UI_ID id, const Setting_Field_Ref& f, float min, float max) {
  if (f.type != Field_Type::f32) return;
  UI_Slider_Args a = {};
  a.id = id;
  a.value = (float*)f.location;
  a.min = min;
  a.max = max;
  a.field_mode = ui_field_style_number_box;
  a.format = "%.2f";
  a.unit = row.unit && *row.unit ? tr(row.unit) : nullptr;
  ui_slider(&app->widgets, a);
}


// --- Rows with controls of their own ------------------------------------------

UI_Block* _line(App_State* app) {
  UI_Context* ui = &app->ui;
  UI_Block* line = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1), 0,
                                   UI_Layout_Direction::horizontal, 0);
  line->layout.align[1] = UI_Align::center;
  ui_parent_push(ui, line);
  return line;
}

void _gap(App_State* app, float pixels) {
  ui_widget_block(&app->ui, 0, ui_size(UI_Size_Type::pixels, pixels), ui_size(UI_Size_Type::pixels, 1), 0,
                  UI_Layout_Direction::horizontal, 0);
}

// A width of -1 is passed by rows that give no fixed width. `hint` may be null, and the result is
// true in the frame the button is pressed.
bool _button(App_State* app, UI_ID id, const char* label, float width, bool disabled,
             UI_Button_Color_Style style = UI_Button_Color_Style::default_, const char* hint = nullptr) {
  UI_Button_Args b = {};
  b.id = id;
  b.label = label;
  b.disabled = disabled;
  b.style = style;
  b.width = width;
  b.height = CONTROL_HEIGHT;
  b.font_size = app->ui_style->font_size_default;
  b.hint = hint;
  for (float& c : b.corners) c = -1;
  return ui_button_standard(&app->widgets, b);
}

// A text field showing `value`; an edit that changes the text stores it
// there. `id` keeps the edit state.
void _string_field(App_State* app, UI_ID id, std::string* value) {
  UI_Text_Edit_Context* c = ui_text_edit_context_stored(&app->widgets, id);
  if (!c) return;
  ui_text_edit_text(&app->widgets, c, value, _edit_args(app, id));
}

// The scale of the first window, or 1 without a platform, without windows or with a scale that is
// not above 0. Written as a negated comparison so that NaN also falls back to 1. The result is
// thus safe to divide by.
float _display_scale(const App_State* app) {
  const Platform_State* p = app->platform;
  if (!p || p->window_count <= 0 || !(p->windows[0].backing_scale > 0)) return 1;
  return p->windows[0].backing_scale;
}

// `pending` is the effective scale on the slider, not yet in the configuration. While `editing` is
// false it is overwritten from the configuration on each draw.
struct UI_Scale_Edit {
  float pending;
  bool editing;
};

// The slider edits the effective scale (display × setting), so what is shown
// matches what the user sees; Apply divides the display's part out again.
void _ui_scale(App_State* app, UI_ID id) {
  auto* s = (UI_Scale_Edit*)ui_memory_get(&app->widgets, _derived(id, 0x5CA1Eu), sizeof(UI_Scale_Edit));
  if (!s) return;
  float d = _display_scale(app);
  float e = d * app->config.ui_scale;
  // Until the slider is touched it follows the real scale, including a change of display. From the
  // first edit to Apply the pending value is left alone, or the drag would be undone on the next
  // frame.
  if (!s->editing) s->pending = e;
  _line(app);
  UI_Slider_Args a = {};
  a.id = id;
  a.value = &s->pending;
  a.min = 1;
  a.max = 4;
  a.field_mode = ui_field_style_number_box;
  a.format = "%.2f";
  if (ui_slider(&app->widgets, a).changed) s->editing = true;
  _gap(app, 10);
  // Apply is disabled while nothing differs. With a display scale of 2 and a setting of 0.75 the
  // slider shows 1.5; dragged to 3, Apply stores 3 / 2 = 1.5. The clamp bounds the effective scale
  // and not the setting, which at display scale 2 can therefore run from 0.5 to 2.
  if (_button(app, _derived(id, 0xA991Eu), tr("Apply"), 70, s->pending == e)) {
    app->config.ui_scale = std::clamp(s->pending, 1.0f, 4.0f) / d;
    s->editing = false;
  }
  ui_parent_pop(&app->ui);
}

// The box shows the opposite of what is stored: ticked means the drag is enabled. Writing it back
// on each draw is harmless, since an untouched box yields the same value.
void _vertical_drag(App_State* app, UI_ID id) {
  bool shown = !app->config.disable_vertical_value_drag;
  ui_checkbox(&app->widgets, id, (int32_t)app->ui_style->font_size_default + 4, &shown, nullptr);
  app->config.disable_vertical_value_drag = !shown;
}

// Both the output and the audio context must be up before the device rows offer anything.
bool _audio_ready(const Audio_State* audio) {
  return audio->output_ready.load(std::memory_order_acquire) && audio->context_ok;
}

// An empty name stands for the system default and never counts as listed.
bool _device_listed(const std::vector<Audio_Device_Entry>& list, const std::string& name) {
  return !name.empty() && std::any_of(list.begin(), list.end(), [&](const Audio_Device_Entry& e) { return e.name == name; });
}

// Takes a finished refresh's lists (the worker is done with them once it
// published `done`), then offers Refresh.
void _device_list(App_State* app, UI_ID id) {
  Audio_State* audio = &app->audio;
  // The acquire load makes the lists written before `done` visible here. They are moved out, and
  // the sources cleared because a moved-from vector need not be empty.
  if (audio->refresh_state.load(std::memory_order_acquire) == Audio_Devices_Refresh::done) {
    audio->playback_devices = std::move(audio->refreshed_playback_devices);
    audio->capture_devices = std::move(audio->refreshed_capture_devices);
    audio->refreshed_playback_devices.clear();
    audio->refreshed_capture_devices.clear();
    bool was = audio->playback_device_found.load(std::memory_order_acquire);
    bool found = _device_listed(audio->playback_devices, app->config.playback_device);
    audio->capture_device_found = _device_listed(audio->capture_devices, app->config.recording_device);
    // The output restarts only when the configured device appeared or vanished. The new flag is
    // stored before the restart request, so a thread that sees the request with an acquire load
    // also sees the flag.
    if (found != was) {
      audio->playback_device_found.store(found, std::memory_order_release);
      audio->restart_requested.store(true, std::memory_order_release);
    }
    // Stored last: once the state is idle a new refresh may start and write the lists again, so
    // they must no longer be touched here.
    audio->refresh_state.store(Audio_Devices_Refresh::idle, std::memory_order_release);
  }
  // A request made while the device check was listing starts once it ends.
  if (audio->refresh_state.load(std::memory_order_acquire) == Audio_Devices_Refresh::requested) {
    audio_devices_refresh_start(audio);
  }
  // Loaded again, because the steps above may have changed the state. The button stays disabled
  // until a running refresh has ended and its lists were taken.
  bool idle = audio->refresh_state.load(std::memory_order_acquire) == Audio_Devices_Refresh::idle;
  if (_button(app, id, tr("Refresh"), -1, !_audio_ready(audio) || !idle)) audio_devices_refresh_start(audio);
}

// "System default" and the devices; a configured device missing from the
// list stays configured and reads as unavailable. Returns the picked index
// when it differs from the shown one, else -1.
int64_t _device_combo(App_State* app, UI_ID id, const std::vector<Audio_Device_Entry>& devices,
                      const std::string& current, bool disabled) {
  // Item 0 is the default and device i sits at i + 1, so callers subtract 1 from a pick: 3 means
  // `devices[2]`. The items point into the device names, so the list must not change before the
  // combo returns.
  std::vector<const char*> items = {tr("System default")};
  int64_t shown = 0;
  for (const Audio_Device_Entry& d : devices) {
    items.push_back(d.name.c_str());
    if (d.name == current) shown = (int64_t)items.size() - 1;
  }
  std::string missing;
  if (!current.empty() && shown == 0) {
    char text[512];
    std::snprintf(text, sizeof text, "%s (%s)", current.c_str(), tr("unavailable"));
    missing = text;
  }
  UI_Combo_Result r = _combo(app, id, items, shown, 200, missing.empty() ? nullptr : missing.c_str(),
                             disabled ? ui_combo_disabled : 0u);
  // Picking the item already shown is no change and returns -1, which spares the callers a
  // needless reopening of the device.
  if (!r.chosen_now || r.chosen < 0 || r.chosen >= (int64_t)items.size()) return -1;
  // The default picked over a missing device is a change: it empties the setting.
  return r.chosen != shown || !missing.empty() ? r.chosen : -1;
}

void _playback_device(App_State* app, UI_ID id) {
  Audio_State* audio = &app->audio;
  bool ready = _audio_ready(audio);
  const std::vector<Audio_Device_Entry> none;
  // Before audio is ready an empty list stands in and the combo is disabled; a configured device
  // then reads as unavailable, but its name stays in the configuration.
  const std::vector<Audio_Device_Entry>& devices = ready ? audio->playback_devices : none;
  int64_t picked = _device_combo(app, id, devices, app->config.playback_device, !ready);
  if (picked < 0) return;
  // An empty name is how the system default is stored. The name is copied out of the list before
  // anything is told about the change.
  std::string name = picked == 0 ? std::string() : devices[(size_t)picked - 1].name;
  app->config.playback_device = name;
  // Under the engine's pause: the update thread reopens the output from it.
  audio_playback_device_set(audio, name);
}

void _recording_device(App_State* app, UI_ID id) {
  Audio_State* audio = &app->audio;
  bool ready = _audio_ready(audio);
  const std::vector<Audio_Device_Entry> none;
  const std::vector<Audio_Device_Entry>& devices = ready ? audio->capture_devices : none;
  bool recording = audio->recording_active.load(std::memory_order_acquire);
  // The device cannot be switched while a recording runs.
  int64_t picked = _device_combo(app, id, devices, app->config.recording_device, !ready || recording);
  if (picked < 0) return;
  std::string name = picked == 0 ? std::string() : devices[(size_t)picked - 1].name;
  app->config.recording_device = name;
  audio->capture_device_name = name;
  // False for the default, which agrees with what `_device_listed` gives for an empty name after a
  // refresh.
  audio->capture_device_found = picked > 0;
}

// Decides what clearing may delete. The match is exact in case and looks at the last extension
// only: `a.mw` qualifies, `a.mw.tmp` and `a.MW` do not.
bool _cache_file(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  return ext == ".ifi" || ext == ".ubr" || ext == ".mw";
}

struct Cache_Count {
  int64_t files, bytes;
};

// The cache files directly in `folder`; a folder that cannot be read counts none.
Cache_Count _cache_count(const std::string& folder, bool remove) {
  Cache_Count n = {};
  if (folder.empty()) return n;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return n;
  // The increment reports through `ec` instead of throwing; a listing that fails midway keeps what
  // was counted so far.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::directory_entry& e = *it;
    std::error_code fe;
    // Never a folder; a link is removed itself, never what it points to.
    std::filesystem::file_status status = e.symlink_status(fe);
    if (fe || std::filesystem::is_directory(status) || !_cache_file(e.path())) continue;
    // The size is read before the removal, as afterwards there is nothing to measure. A link, or a
    // file whose size cannot be read, adds 0 bytes but still counts as a file.
    uintmax_t size = std::filesystem::is_regular_file(status) ? e.file_size(fe) : 0;
    if (fe) size = 0;
    // A file that could not be removed is left out, so the status message reports only real
    // deletions.
    if (remove && !std::filesystem::remove(e.path(), fe)) continue;
    n.files++;
    n.bytes += (int64_t)size;
  }
  return n;
}

// The configured folder first, then the standard one; empty if neither is known, which
// `_cache_count` takes as nothing to count.
std::string _general_cache_folder(const App_State* app) {
  if (!app->config.cache_dir.empty()) return app->config.cache_dir;
  return app->folders_ok ? app->folders.media_cache : std::string();
}

// The folder `cache` next to the project file: `/work/film.prj` gives `/work/cache`. Empty for a
// project that has no file yet.
std::string _project_cache_folder(const App_State* app) {
  const std::string& file = app->project.project_path;
  if (file.empty()) return {};
  return (std::filesystem::path(file).parent_path() / "cache").string();
}

struct Cache_Sizes {
  bool counted;
  Cache_Count general, project;
};

// Counted when the settings open or a cache was cleared, not every frame.
const Cache_Sizes& _cache_sizes(App_State* app) {
  static Cache_Sizes fallback;
  const char* name = "settings cache sizes";
  UI_ID id = ui_id_from_string(&app->ui, name, (int64_t)std::strlen(name));
  auto* s = (Cache_Sizes*)ui_memory_get(&app->widgets, id, sizeof(Cache_Sizes));
  if (!s) return fallback;
  if (app->editor.view.cache_sizes_stale || !s->counted) {
    s->general = _cache_count(_general_cache_folder(app), false);
    s->project = _cache_count(_project_cache_folder(app), false);
    s->counted = true;
    app->editor.view.cache_sizes_stale = false;
  }
  return *s;
}

// `bytes` is the size counted earlier, for display only; the message uses what the deletion itself
// returns. `message` is a printf format taking an int and then a string, and its translations must
// keep both in that order.
void _cache_clear(App_State* app, UI_ID id, int64_t bytes, const std::string& folder, bool enabled,
                  const char* hint, const char* message) {
  UI_Context* ui = &app->ui;
  _line(app);
  UI_Block* cell = ui_widget_block(ui, 0, ui_size(UI_Size_Type::pixels, 100), ui_size(UI_Size_Type::children, 1), 0,
                                   UI_Layout_Direction::horizontal, 0);
  ui_parent_push(ui, cell);
  std::string size = enabled ? bytes_text(bytes) : std::string();
  const UI_Widget_Theme& t = *app->ui_style;
  ui_text(ui, t.font_size_default, t.palette.color_text_0, size.c_str(), (int64_t)size.size());
  ui_parent_pop(ui);
  if (_button(app, id, tr("Clear cache"), -1, !enabled, UI_Button_Color_Style::alert, hint)) {
    Cache_Count n = _cache_count(folder, true);
    char text[512];
    std::snprintf(text, sizeof text, message, (int)n.files, bytes_text(n.bytes).c_str());
    status_message_set(app, text);
    // Makes the next `_cache_sizes` call count again, so the size shown follows the deletion.
    app->editor.view.cache_sizes_stale = true;
  }
  ui_parent_pop(ui);
}

void _general_cache(App_State* app, UI_ID id) {
  const Cache_Sizes& s = _cache_sizes(app);
  _cache_clear(app, id, s.general.bytes, _general_cache_folder(app), true,
               tr("Delete all generated cache files (waveforms, thumbnails, frame indexes)."),
               tr("Cache cleared: %d file(s), %s freed"));
}

void _project_cache_folder_row(App_State* app, UI_ID id) {
  std::string folder = _project_cache_folder(app);
  std::string shown = folder.empty() ? std::string(tr("Open/save a project first")) : folder;
  // Shown only: an edit lands in this copy and is gone the next frame.
  _string_field(app, id, &shown);
}

// Without a project file the folder is empty: no size is shown and the button is disabled.
void _project_cache(App_State* app, UI_ID id) {
  const Cache_Sizes& s = _cache_sizes(app);
  std::string folder = _project_cache_folder(app);
  _cache_clear(app, id, s.project.bytes, folder, !folder.empty(), tr("Delete this project's cache files."),
               tr("Project cache cleared: %d file(s), %s freed"));
}

UI_Text_Edit_Args _resolution_args(App_State* app, UI_ID id) {
  UI_Text_Edit_Args a = _edit_args(app, id);
  a.min = 2;
  a.max = 16384;
  a.drag_format = "%.0f";
  return a;
}

// Two number fields on one line. The width uses the row's id and the height an id made from its
// own key, so that each keeps its own edit state. Both are limited to 2 through 16384.
void _resolution(App_State* app, UI_ID id) {
  UI_Context* ui = &app->ui;
  const char* height_key = "new_project.video_height";
  UI_ID height_id = ui_id_from_string(ui, height_key, (int64_t)std::strlen(height_key));
  _line(app);
  if (UI_Text_Edit_Context* c = ui_text_edit_context_stored(&app->widgets, id)) {
    ui_number_field_i32(&app->widgets, c, &app->config.new_project.video_width, _resolution_args(app, id));
  }
  _gap(app, 6);
  const UI_Widget_Theme& t = *app->ui_style;
  ui_text(ui, t.font_size_default, t.palette.color_text_0, "x", 1);
  _gap(app, 6);
  if (UI_Text_Edit_Context* c = ui_text_edit_context_stored(&app->widgets, height_id)) {
    ui_number_field_i32(&app->widgets, c, &app->config.new_project.video_height, _resolution_args(app, height_id));
  }
  ui_parent_pop(ui);
}

// The folder can be typed or picked. The dialog starts from the current folder, and the setting
// changes only when the dialog call returns true.
void _proxy_folder(App_State* app, UI_ID id) {
  _line(app);
  _string_field(app, id, &app->config.proxy_dir);
  _gap(app, 6);
  if (_button(app, _derived(id, 0xB5095Eu), tr("Browse"), 70, false)) {
    std::string chosen;
    if (file_dialog_ask(app, File_Dialog_Purpose::proxy_folder, &chosen, app->config.proxy_dir)) {
      app->config.proxy_dir = chosen;
    }
  }
  ui_parent_pop(&app->ui);
}

// The stored value for each item of the list in `_proxy_long_edge`, index by index; both must be
// changed together. Negative values mark the sizes relative to the source (-2 a quarter, -1 a
// half), the others are pixels: picking item 3 stores 1280.
constexpr int64_t PROXY_LONG_EDGES[] = {-2, -1, 960, 1280, 1920, 2560};

// A stored edge that is none of the items shows the first and stays until a pick.
void _proxy_long_edge(App_State* app, UI_ID id) {
  std::vector<const char*> items = {tr("Quarter size"), tr("Half size"), "960 px", "1280 px", "1920 px", "2560 px"};
  int64_t shown = 0;
  for (size_t i = 0; i < std::size(PROXY_LONG_EDGES); i++) {
    if (PROXY_LONG_EDGES[i] == app->config.proxy_long_edge) shown = (int64_t)i;
  }
  UI_Combo_Result r = _combo(app, id, items, shown);
  if (r.chosen_now && r.chosen >= 0 && r.chosen < (int64_t)std::size(PROXY_LONG_EDGES)) {
    app->config.proxy_long_edge = PROXY_LONG_EDGES[r.chosen];
  }
}

// The item's index is cast straight to the codec, so the names must stand in the order of the
// enumeration's values.
void _proxy_codec(App_State* app, UI_ID id) {
  std::vector<const char*> items = {"H.264", "AV1", "ProRes"};
  UI_Combo_Result r = _combo(app, id, items, (int64_t)app->config.proxy_codec);
  if (r.chosen_now && r.chosen >= 0 && r.chosen < (int64_t)items.size()) {
    app->config.proxy_codec = (Encoder_Codec)r.chosen;
  }
}

}  // namespace

// The id comes from the key, or from the untranslated label for a row without one, so switching
// the language does not lose a widget's state. A row needs at least one of the two.
UI_ID setting_widget_id(const UI_Context* ui, const Setting_Desc& row) {
  const char* name = row.key && *row.key ? row.key : row.label;
  return ui_id_from_string(ui, name, (int64_t)std::strlen(name));
}

// Rows with their own drawing return from the first switch and never need a resolvable key. The
// rest go on to the generic widgets, which write straight into the configuration; a key that
// resolves to no field leaves the control empty.
void setting_widget_draw(App_State* app, const Setting_Desc& row, UI_ID id) {
  switch (row.custom_draw) {
    case Setting_Custom_Draw::none: break;
    case Setting_Custom_Draw::ui_scale: _ui_scale(app, id); return;
    case Setting_Custom_Draw::language: _language(app, id); return;
    case Setting_Custom_Draw::vertical_drag: _vertical_drag(app, id); return;
    case Setting_Custom_Draw::color_scheme: _color_scheme(app, id); return;
    case Setting_Custom_Draw::device_list: _device_list(app, id); return;
    case Setting_Custom_Draw::playback_device: _playback_device(app, id); return;
    case Setting_Custom_Draw::recording_device: _recording_device(app, id); return;
    case Setting_Custom_Draw::general_cache: _general_cache(app, id); return;
    case Setting_Custom_Draw::project_cache_folder: _project_cache_folder_row(app, id); return;
    case Setting_Custom_Draw::project_cache: _project_cache(app, id); return;
    case Setting_Custom_Draw::resolution: _resolution(app, id); return;
    case Setting_Custom_Draw::proxy_folder: _proxy_folder(app, id); return;
    case Setting_Custom_Draw::proxy_long_edge: _proxy_long_edge(app, id); return;
    case Setting_Custom_Draw::proxy_codec: _proxy_codec(app, id); return;
    case Setting_Custom_Draw::proxy_quality: break;  // the standard slider from 0 to 1
  }
  std::optional<Setting_Field_Ref> field = settings_key_resolve(&app->config, row.key);
  if (!field) return;
  const Setting_Field_Ref& f = *field;
  switch (row.widget) {
    case Setting_Widget::toggle:
      // The field is edited through a bool pointer, so a toggle row on any other type draws
      // nothing.
      if (f.type == Field_Type::bool_) ui_checkbox(&app->widgets, id, (int32_t)app->ui_style->font_size_default + 4, (bool*)f.location, nullptr);
      break;
    case Setting_Widget::slider:
      _slider(app, row, id, f, row.min, row.max);
      break;
    case Setting_Widget::number:
      _number(app, row, id, f);
      break;
    case Setting_Widget::choice:
      _choice(app, row, id, f);
      break;
    case Setting_Widget::custom:
      break;
    case Setting_Widget::text:
      _text(app, row, id, f);
      break;
    case Setting_Widget::path:
      _path(app, row, id, f);
      break;
  }
}

// The text lives in the edit state stored under `name`, not in a caller's string, and is returned
// as a copy each frame. Two fields drawn with the same name would share their text. Without stored
// state the query is empty, which filters nothing out.
std::string settings_search_field(App_State* app, const char* name, float width, const char* placeholder,
                                  int64_t max_length) {
  UI_ID id = ui_id_from_string(&app->ui, name, (int64_t)std::strlen(name));
  UI_Text_Edit_Context* c = ui_text_edit_context_stored(&app->widgets, id);
  if (!c) return "";
  UI_Text_Edit_Args a = {};
  a.id = id;
  a.font = -1;
  a.width = width;
  a.height = CONTROL_HEIGHT;
  a.max_length = max_length;
  a.placeholder = placeholder;
  a.flags = ui_field_live;
  ui_text_edit_text(&app->widgets, c, nullptr, a);
  return ui_text_edit_text_of(c);
}

// A height of 0 or less fills the parent, as the settings popup asks for; a positive one is fixed
// in pixels. Only the vertical axis scrolls. `wheel_in_popup` is set because these lists are drawn
// inside the popup.
UI_Scroll_View_Args settings_list_scroll(float height, float wheel_step) {
  UI_Scroll_View_Args scroll = {};
  scroll.size[0] = ui_size(UI_Size_Type::fill, 1);
  scroll.size[1] = height > 0 ? ui_size(UI_Size_Type::pixels, height) : ui_size(UI_Size_Type::fill, 1);
  scroll.axis_enabled[1] = true;
  scroll.direction = UI_Layout_Direction::vertical;
  scroll.wheel = true;
  scroll.smooth = 1;
  scroll.wheel_in_popup = true;
  scroll.wheel_step = wheel_step;
  return scroll;
}

// Leaves the box as the current parent: the section's rows are drawn into it, and the caller must
// pop it afterwards.
void settings_section_box_push(App_State* app) {
  UI_Context* ui = &app->ui;
  UI_Block* box = ui_widget_block(ui, 0, ui_size(UI_Size_Type::fill, 1), ui_size(UI_Size_Type::children, 1), 0,
                                  UI_Layout_Direction::vertical, app->ui_style->palette.color_background_0);
  for (UI_Half& r : box->style.corner_roundness) r = 6.0f;
  box->layout.margin[0] = 10;
  box->layout.margin[1] = 12;
  ui_parent_push(ui, box);
}
