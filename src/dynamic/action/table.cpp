/*
 * Describes the editor's actions in one static table of titles, default key chords and flags, and
 * turns it into the Action_Info array used at run time. action_infos_make builds that array from
 * the rows, action_infos_apply_overrides then replaces chords with those from the settings, and
 * action_infos_custom_actions goes the other way and lists the changed actions in a form the
 * settings can hold. The order matters: building zeroes the array, and overrides are accepted only
 * for actions that already have a title. Between the settings and the array, actions and keys
 * travel by name, so the name lookups here are what ties the two together.
 */
#include "src/dynamic/action/table.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "src/dynamic/settings/settings.h"
#include "src/dynamic/translate.h"

namespace {

// The list macro is expanded with a helper that keeps only the name of each pair, so a name's
// position is its place in the list. The functions below cast between that position and
// Action_Type, which means the list order and the enum values have to agree. A list shorter than
// ACTION_TYPE_COUNT would leave null pointers at the end, which the search by name cannot compare.
const char* const _action_names[ACTION_TYPE_COUNT] = {
#define TARNO_ACTION_NAME(ident, name) name,
    TARNO_ACTION_TYPES(TARNO_ACTION_NAME)
#undef TARNO_ACTION_NAME
};

// The flags are separate bits, so a row may combine them with |; action_infos_make splits them
// into the two booleans of Action_Info.
constexpr uint8_t ROW_HOLD = 1;
// Carried by the rows for toggling and stopping playback, shuttling and starting a recording.
constexpr uint8_t ROW_NO_REPEAT = 2;

// One row of the static table. The initializer lists do not own their elements: they refer to
// arrays that live as long as the row they were written in. That is the whole run for the table
// below, but a row built inside a function and copied out would be left with dangling lists.
struct Action_Row {
  // Decides which entry the row fills, so the rows can stand in any order. Two rows of the same
  // type would append their titles and chords to one entry, and the flags of the later row would
  // win.
  Action_Type type;
  // At least one is needed, since an action without a title is reported as not registered and
  // cannot be rebound. Further titles are alternatives, as with "Load project" and "Open project".
  // They are only marked for translation here and stored untranslated.
  std::initializer_list<const char*> titles;
  // May be empty, which leaves the action unbound, or hold several, as delete_ does with del,
  // backspace and X. A chord need not be unique: Ctrl+A stands in the rows for clips, media and
  // effects, so a chord alone does not identify an action. The number must fit the arrays of
  // Action_Info, as the copy loop does not check it.
  std::initializer_list<Key_Chord> chords;
  // The default lets rows without special behavior leave the flags out.
  uint8_t flags = 0;
};

// Short forms that keep the rows readable. They are masks and are joined with |, so CTRL|SHIFT
// with Key::S is the chord of save_as.
constexpr uint8_t CTRL = KEY_MODIFIER_CTRL;
constexpr uint8_t ALT = KEY_MODIFIER_ALT;
// This is the mask for a chord with another key. A row that binds the modifier key itself uses the
// key with an empty mask, as timeline_add_hold does with Key::shift.
constexpr uint8_t SHIFT = KEY_MODIFIER_SHIFT;

// Actions not listed stay untitled and unbound.
const Action_Row _action_rows[] = {
    {Action_Type::toggle_playback, {TR_NOOP("Toggle playback")}, {key_chord_make(0, Key::space)}, ROW_NO_REPEAT},
    {Action_Type::playback_speed_down, {TR_NOOP("Playback slower"), TR_NOOP("Decrease speed")}, {}},
    {Action_Type::playback_speed_up, {TR_NOOP("Playback faster"), TR_NOOP("Increase speed")}, {}},
    {Action_Type::save, {TR_NOOP("Save project")}, {key_chord_make(CTRL, Key::S)}},
    {Action_Type::save_as, {TR_NOOP("Save project as...")}, {key_chord_make(CTRL|SHIFT, Key::S)}},
    {Action_Type::load, {TR_NOOP("Load project"), TR_NOOP("Open project")}, {key_chord_make(CTRL, Key::O)}},
    {Action_Type::load_recent, {TR_NOOP("Load last project"), TR_NOOP("Open last project")}, {key_chord_make(CTRL|SHIFT, Key::O)}},
    {Action_Type::clear_project, {TR_NOOP("New project")}, {key_chord_make(CTRL, Key::N)}},
    {Action_Type::import_media, {TR_NOOP("Import media")}, {key_chord_make(CTRL, Key::I)}},
    {Action_Type::import_image_sequence, {TR_NOOP("Import image sequence")}, {}},
    {Action_Type::copy_media_to_project, {TR_NOOP("Gather media to project folder")}, {}},
    {Action_Type::import_xml_timeline, {TR_NOOP("Import XML timeline")}, {}},
    {Action_Type::export_xml_timeline, {TR_NOOP("Export XML timeline")}, {}},
    {Action_Type::undo, {TR_NOOP("Undo")}, {key_chord_make(CTRL, Key::Z)}},
    {Action_Type::redo, {TR_NOOP("Redo")}, {key_chord_make(CTRL|SHIFT, Key::Z)}},
    {Action_Type::copy, {TR_NOOP("Copy")}, {key_chord_make(CTRL, Key::C)}},
    {Action_Type::cut, {TR_NOOP("Cut")}, {key_chord_make(CTRL, Key::X)}},
    {Action_Type::paste, {TR_NOOP("Paste at playhead")}, {key_chord_make(CTRL, Key::V)}},
    {Action_Type::copy_to_buffer, {TR_NOOP("Copy to buffer")}, {key_chord_make(CTRL|ALT|SHIFT, Key::C)}},
    {Action_Type::paste_from_buffer, {TR_NOOP("Paste from buffer")}, {key_chord_make(CTRL|ALT|SHIFT, Key::V)}},
    {Action_Type::cut_clips, {TR_NOOP("Split selected clips at playhead")}, {key_chord_make(0, Key::B)}},
    {Action_Type::toggle_link, {TR_NOOP("Toggle link selected clips")}, {key_chord_make(CTRL, Key::L)}},
    {Action_Type::link_selected_clips, {TR_NOOP("Link clips")}, {}},
    {Action_Type::unlink_selected_clips, {TR_NOOP("Unlink clips")}, {}},
    {Action_Type::set_clips_synced, {TR_NOOP("Set as synced")}, {}},
    {Action_Type::clear_clip_sync, {TR_NOOP("Clear sync")}, {}},
    {Action_Type::move_clip_into_sync, {TR_NOOP("Move into sync")}, {}},
    {Action_Type::slip_clip_into_sync, {TR_NOOP("Slip into sync")}, {}},
    {Action_Type::delete_, {TR_NOOP("Delete selection")}, {key_chord_make(0, Key::del), key_chord_make(0, Key::backspace), key_chord_make(0, Key::X)}},
    {Action_Type::ripple_delete, {TR_NOOP("Ripple delete selection")}, {key_chord_make(SHIFT, Key::X)}},
    {Action_Type::ripple_cut, {TR_NOOP("Ripple cut")}, {key_chord_make(CTRL|SHIFT, Key::X)}},
    {Action_Type::ripple_delete_clip_at_playhead, {TR_NOOP("Ripple delete clip at playhead")}, {key_chord_make(0, Key::W)}},
    {Action_Type::ripple_delete_gap_at_playhead, {TR_NOOP("Ripple delete gap at playhead")}, {key_chord_make(SHIFT, Key::W)}},
    {Action_Type::ripple_trim_start_to_playhead, {TR_NOOP("Ripple trim start to playhead")}, {key_chord_make(0, Key::Q)}},
    {Action_Type::ripple_trim_end_to_playhead, {TR_NOOP("Ripple trim end to playhead")}, {key_chord_make(0, Key::E)}},
    {Action_Type::trim_start_to_playhead, {TR_NOOP("Trim start to playhead")}, {key_chord_make(SHIFT, Key::Q)}},
    {Action_Type::trim_end_to_playhead, {TR_NOOP("Trim end to playhead")}, {key_chord_make(SHIFT, Key::E)}},
    {Action_Type::deselect_all, {TR_NOOP("Deselect all")}, {key_chord_make(0, Key::esc)}},
    {Action_Type::select_all_clips, {TR_NOOP("Select all clips")}, {key_chord_make(CTRL, Key::A)}},
    {Action_Type::select_all_media, {TR_NOOP("Select all media")}, {key_chord_make(CTRL, Key::A)}},
    {Action_Type::select_all_effects, {TR_NOOP("Select all effects")}, {key_chord_make(CTRL, Key::A)}},
    {Action_Type::select_clip_at_playhead, {TR_NOOP("Select clip at playhead")}, {key_chord_make(0, Key::V), key_chord_make(SHIFT, Key::V)}},
    {Action_Type::range_select_column, {TR_NOOP("Range select column")}, {key_chord_make(ALT, Key::C)}},
    {Action_Type::go_next_frame, {TR_NOOP("Go to next frame")}, {key_chord_make(0, Key::period)}},
    {Action_Type::go_previous_frame, {TR_NOOP("Go to previous frame")}, {key_chord_make(0, Key::comma)}},
    {Action_Type::go_next_second, {TR_NOOP("Go forward one second")}, {key_chord_make(SHIFT, Key::period)}},
    {Action_Type::go_previous_second, {TR_NOOP("Go back one second")}, {key_chord_make(SHIFT, Key::comma)}},
    {Action_Type::go_timeline_start, {TR_NOOP("Go to timeline start")}, {key_chord_make(CTRL, Key::left)}},
    {Action_Type::go_timeline_end, {TR_NOOP("Go to timeline end")}, {key_chord_make(CTRL, Key::right)}},
    {Action_Type::go_next_clip_edge, {TR_NOOP("Go to next clip edge")}, {key_chord_make(0, Key::right)}},
    {Action_Type::go_prev_clip_edge, {TR_NOOP("Go to previous clip edge")}, {key_chord_make(0, Key::left)}},
    {Action_Type::track_cursor_up, {TR_NOOP("Move track cursor up")}, {key_chord_make(0, Key::up)}},
    {Action_Type::track_cursor_down, {TR_NOOP("Move track cursor down")}, {key_chord_make(0, Key::down)}},
    {Action_Type::track_swizzle_up, {TR_NOOP("Move selected track up")}, {key_chord_make(CTRL|SHIFT, Key::up)}},
    {Action_Type::track_swizzle_down, {TR_NOOP("Move selected track down")}, {key_chord_make(CTRL|SHIFT, Key::down)}},
    {Action_Type::insert_track, {TR_NOOP("Insert track above")}, {key_chord_make(CTRL|SHIFT, Key::N)}},
    {Action_Type::track_cursor_swap_section, {TR_NOOP("Move track cursor to other section")}, {key_chord_make(0, Key::tab)}},
    {Action_Type::track_toggle_lock, {TR_NOOP("Toggle lock on track under cursor")}, {key_chord_make(ALT, Key::L)}},
    {Action_Type::track_toggle_mute, {TR_NOOP("Toggle mute/hide on track under cursor")}, {key_chord_make(ALT, Key::M)}},
    {Action_Type::track_toggle_solo, {TR_NOOP("Toggle solo on track under cursor")}, {key_chord_make(ALT, Key::S)}},
    {Action_Type::zoom_in_on_playhead, {TR_NOOP("Zoom in on playhead")}, {key_chord_make(0, Key::equal)}},
    {Action_Type::zoom_out_on_playhead, {TR_NOOP("Zoom out on playhead")}, {key_chord_make(0, Key::minus)}},
    {Action_Type::timeline_knife_hold, {TR_NOOP("Knife (hold)")}, {key_chord_make(0, Key::S)}, ROW_HOLD},
    {Action_Type::timeline_slip_hold, {TR_NOOP("Slip (hold)")}, {key_chord_make(0, Key::D)}, ROW_HOLD},
    {Action_Type::timeline_text_hold, {TR_NOOP("Place text (hold)")}, {key_chord_make(0, Key::T)}, ROW_HOLD},
    {Action_Type::timeline_color_hold, {TR_NOOP("Place color clip (hold)")}, {key_chord_make(0, Key::C)}, ROW_HOLD},
    {Action_Type::timeline_range_select_hold, {TR_NOOP("Range select (hold)")}, {key_chord_make(0, Key::ctrl_or_cmd)}, ROW_HOLD},
    {Action_Type::timeline_ignore_links_hold, {TR_NOOP("Ignore links / delete keyframe (hold)")}, {key_chord_make(0, Key::alt_or_option)}, ROW_HOLD},
    {Action_Type::timeline_add_hold, {TR_NOOP("Add (hold)")}, {key_chord_make(0, Key::shift)}, ROW_HOLD},
    {Action_Type::timeline_stretch_hold, {TR_NOOP("Rate stretch (hold)")}, {key_chord_make(0, Key::R)}, ROW_HOLD},
    {Action_Type::timeline_ripple_hold, {TR_NOOP("Ripple trim (hold)")}, {key_chord_make(0, Key::A)}, ROW_HOLD},
    {Action_Type::timeline_marker_hold, {TR_NOOP("Place marker (hold)")}, {key_chord_make(0, Key::M)}, ROW_HOLD},
    {Action_Type::add_text_clip, {TR_NOOP("Add text clip")}, {}},
    {Action_Type::add_color_clip, {TR_NOOP("Add color clip")}, {}},
    {Action_Type::insert_marker_at_playhead, {TR_NOOP("Insert marker at playhead")}, {key_chord_make(SHIFT, Key::M)}},
    {Action_Type::edit_marker, {TR_NOOP("Edit marker")}, {}},
    {Action_Type::delete_marker, {TR_NOOP("Delete marker")}, {}},
    {Action_Type::delete_track, {TR_NOOP("Delete track")}, {}},
    {Action_Type::inspect_media, {TR_NOOP("Inspect selection media source")}, {}},
    {Action_Type::inspect_clip, {TR_NOOP("Inspect selection")}, {}},
    {Action_Type::remove_media, {TR_NOOP("Delete media")}, {key_chord_make(0, Key::del), key_chord_make(0, Key::backspace)}},
    {Action_Type::set_render_params_from_media, {TR_NOOP("Set render parameters from media")}, {}},
    {Action_Type::bin_create_from_selection, {TR_NOOP("New bin from selection")}, {}},
    {Action_Type::bin_rename, {TR_NOOP("Rename bin")}, {}},
    {Action_Type::bin_dissolve, {TR_NOOP("Dissolve bin")}, {}},
    {Action_Type::bin_remove, {TR_NOOP("Remove bin and contents")}, {}},
    {Action_Type::proxy_set_source, {TR_NOOP("Mark media as source")}, {}},
    {Action_Type::proxy_set_proxy, {TR_NOOP("Mark media as proxy")}, {}},
    {Action_Type::proxy_link_pair, {TR_NOOP("Link selected media as proxy pair")}, {}},
    {Action_Type::proxy_link_by_name, {TR_NOOP("Link proxies by name")}, {}},
    {Action_Type::proxy_link_external, {TR_NOOP("Link proxy from file")}, {}},
    {Action_Type::proxy_unlink, {TR_NOOP("Unlink proxy")}, {}},
    {Action_Type::proxy_swap_roles, {TR_NOOP("Swap source and proxy")}, {}},
    {Action_Type::proxy_use_proxy, {TR_NOOP("Use proxies")}, {}},
    {Action_Type::proxy_use_source, {TR_NOOP("Use sources")}, {}},
    {Action_Type::proxy_generate, {TR_NOOP("Generate proxies")}, {}},
    {Action_Type::proxy_enable_all, {TR_NOOP("Enable proxies")}, {}},
    {Action_Type::proxy_disable_all, {TR_NOOP("Disable proxies")}, {}},
    {Action_Type::edit_effects, {TR_NOOP("Edit effects")}, {}},
    {Action_Type::copy_effects, {TR_NOOP("Copy effects from clip")}, {}},
    {Action_Type::paste_effects, {TR_NOOP("Paste effects to selection")}, {}},
    {Action_Type::paste_effects_static, {TR_NOOP("Paste effects to selection without keyframes")}, {}},
    {Action_Type::copy_effect_parameters, {TR_NOOP("Copy effect parameters")}, {}},
    {Action_Type::paste_effect_parameters, {TR_NOOP("Paste effect parameters")}, {}},
    {Action_Type::paste_effect_parameters_static, {TR_NOOP("Paste effect parameters without keyframes")}, {}},
    {Action_Type::duplicate_effects, {TR_NOOP("Duplicate effects")}, {}},
    {Action_Type::delete_effects, {TR_NOOP("Delete effects")}, {}},
    {Action_Type::reset_clip_speed, {TR_NOOP("Reset clip speed")}, {}},
    {Action_Type::toggle_clip_reverse, {TR_NOOP("Reverse clip(s)")}, {}},
    {Action_Type::center_in_frame, {TR_NOOP("Center clip in frame")}, {}},
    {Action_Type::flip_clip_horizontal, {TR_NOOP("Flip clip(s) horizontally")}, {}},
    {Action_Type::flip_clip_vertical, {TR_NOOP("Flip clip(s) vertically")}, {}},
    {Action_Type::nudge_clip_left, {TR_NOOP("Nudge clip(s) left")}, {key_chord_make(0, Key::left)}},
    {Action_Type::nudge_clip_right, {TR_NOOP("Nudge clip(s) right")}, {key_chord_make(0, Key::right)}},
    {Action_Type::nudge_clip_up, {TR_NOOP("Nudge clip(s) up")}, {key_chord_make(0, Key::up)}},
    {Action_Type::nudge_clip_down, {TR_NOOP("Nudge clip(s) down")}, {key_chord_make(0, Key::down)}},
    {Action_Type::add_transition, {TR_NOOP("Add transition")}, {}},
    {Action_Type::delete_transition, {TR_NOOP("Delete transition")}, {}},
    {Action_Type::keyframe_set_preset, {TR_NOOP("Set keyframe preset")}, {}},
    {Action_Type::keyframe_mirror_handle, {TR_NOOP("Mirror keyframe handle")}, {}},
    {Action_Type::keyframe_remove_handle, {TR_NOOP("Remove keyframe handle")}, {}},
    {Action_Type::keyframe_couple_components, {TR_NOOP("Couple the components")}, {}},
    {Action_Type::keyframe_decouple_components, {TR_NOOP("Decouple the components")}, {}},
    {Action_Type::curve_fit_view, {TR_NOOP("Fit the curve view")}, {}},
    {Action_Type::quit_application, {TR_NOOP("Quit")}, {key_chord_make(CTRL, Key::Q)}},
    {Action_Type::toggle_command_palette, {TR_NOOP("Command palette")}, {key_chord_make(CTRL|SHIFT, Key::P), key_chord_make(0, Key::F1)}},
    {Action_Type::select_after_cursor, {TR_NOOP("Select clips after the cursor on this track")}, {key_chord_make(CTRL|SHIFT, Key::right)}},
    {Action_Type::select_before_cursor, {TR_NOOP("Select clips before the cursor on this track")}, {key_chord_make(CTRL|SHIFT, Key::left)}},
    {Action_Type::select_after_cursor_all, {TR_NOOP("Select clips after the cursor on all tracks")}, {key_chord_make(CTRL|ALT|SHIFT, Key::right)}},
    {Action_Type::select_before_cursor_all, {TR_NOOP("Select clips before the cursor on all tracks")}, {key_chord_make(CTRL|ALT|SHIFT, Key::left)}},
    {Action_Type::increase_ui_scale, {TR_NOOP("Increase UI scale")}, {key_chord_make(CTRL, Key::equal)}},
    {Action_Type::decrease_ui_scale, {TR_NOOP("Decrease UI scale")}, {key_chord_make(CTRL, Key::minus)}},
    {Action_Type::render_start, {TR_NOOP("Start render")}, {}},
    {Action_Type::render_toggle_pause, {TR_NOOP("Pause/unpause render")}, {}},
    {Action_Type::render_cancel, {TR_NOOP("Cancel current render")}, {}},
    {Action_Type::render_rewind_playhead, {TR_NOOP("Rewind render to playhead")}, {}},
    {Action_Type::render_set_begin_playhead, {TR_NOOP("Set render begin to playhead")}, {key_chord_make(0, Key::I)}},
    {Action_Type::render_reset_begin, {TR_NOOP("Reset render begin")}, {}},
    {Action_Type::render_set_end_playhead, {TR_NOOP("Set render end to playhead")}, {key_chord_make(0, Key::O)}},
    {Action_Type::render_reset_end, {TR_NOOP("Reset render end")}, {}},
    {Action_Type::screenshot_monitor, {TR_NOOP("Screenshot current monitor frame")}, {key_chord_make(CTRL|SHIFT, Key::E)}},
    {Action_Type::show_third_party_licenses, {TR_NOOP("Show third-party licenses")}, {}},
    {Action_Type::open_documentation, {TR_NOOP("Open documentation")}, {}},
    {Action_Type::open_logs_folder, {TR_NOOP("Open logs folder")}, {}},
    {Action_Type::show_settings, {TR_NOOP("Settings")}, {key_chord_make(CTRL, Key::comma)}},
    {Action_Type::toggle_monitor_maximize, {TR_NOOP("Maximize monitor")}, {key_chord_make(0, Key::F)}},
    {Action_Type::reset_monitor_zoom, {TR_NOOP("Reset monitor zoom")}, {}},
    {Action_Type::pause_monitor_players, {TR_NOOP("Pause all monitor players")}, {}},
    {Action_Type::close_monitor_media, {TR_NOOP("Close monitor media")}, {key_chord_make(0, Key::esc)}},
    {Action_Type::panel_to_new_window, {TR_NOOP("Detach selected panel to its own window")}, {}},
    {Action_Type::playback_stop, {TR_NOOP("Stop playback")}, {key_chord_make(0, Key::K)}, ROW_NO_REPEAT},
    {Action_Type::shuttle_forward, {TR_NOOP("Shuttle forward")}, {key_chord_make(0, Key::L)}, ROW_NO_REPEAT},
    {Action_Type::shuttle_backward, {TR_NOOP("Shuttle backward")}, {key_chord_make(0, Key::J)}, ROW_NO_REPEAT},
    {Action_Type::start_audio_recording, {TR_NOOP("Start audio recording")}, {}, ROW_NO_REPEAT},
};

}  // namespace

// The name is the identifier used in the settings, not a title to show. The pointer refers to the
// static array above and must not be freed.
const char* action_type_name(Action_Type type) {
  int t = (int)type;
  // A value outside the enum, for example one cast from a stored number, gives null instead of a
  // read past the array, so callers with unchecked values must be ready for null.
  return t >= 0 && t < ACTION_TYPE_COUNT ? _action_names[t] : nullptr;
}

// A linear search with an exact, case-sensitive match; an unknown name gives an empty result.
std::optional<Action_Type> action_type_from_name(std::string_view name) {
  for (int t = 0; t < ACTION_TYPE_COUNT; t++) {
    // The scan begins at index 0, so Action_Type::none can be found as well; a caller that cannot
    // use it has to reject it, as action_infos_apply_overrides does.
    if (name == _action_names[t]) return (Action_Type)t;
  }
  return std::nullopt;
}

// The inverse of key_name, found by trying each key in turn. Because action_infos_custom_actions
// writes keys with key_name, what it writes can be read back here. Should two keys share a name,
// the one with the lower value is returned.
std::optional<Key> key_from_name(std::string_view name) {
  for (int k = 0; k < KEY_COUNT; k++) {
    if (name == key_name((Key)k)) return (Key)k;
  }
  return std::nullopt;
}

// Fills the whole table from the rows and returns how many actions have no title. `table` must
// have room for ACTION_TYPE_COUNT entries. Calling it again restores the defaults and loses any
// overrides, so they have to be applied again afterwards.
int action_infos_make(Action_Info* table, const Logger* logger) {
  // The appends below count up from the zeroed counters, and actions without a row keep this
  // state: no title, no chord, not custom. The cast to void* tells the compiler that overwriting
  // the raw bytes of the struct is intended.
  std::memset((void*)table, 0, sizeof(Action_Info) * ACTION_TYPE_COUNT);
  for (const Action_Row& row : _action_rows) {
    Action_Info* info = &table[(int)row.type];
    // Appends in row order, so the first title written in a row stays at index 0.
    for (const char* title : row.titles) info->titles[info->title_count++] = title;
    for (Key_Chord chord : row.chords) {
      // The defaults are kept in a second array because overrides rewrite only `chords`. After an
      // override the entry still shows what the action was bound to originally.
      info->default_chords[info->default_chord_count++] = chord;
      info->chords[info->chord_count++] = chord;
    }
    info->hold = (row.flags & ROW_HOLD) != 0;
    info->no_repeat = (row.flags & ROW_NO_REPEAT) != 0;
  }
  int warnings = 0;
  // Starts at 1 because index 0 is not expected to have a row. An action added to the list without
  // a row is caught here: it has a name, but its title_count is still 0.
  for (int t = 1; t < ACTION_TYPE_COUNT; t++) {
    if (table[t].title_count == 0) {
      LOG_WARNF(logger, "[action] Action '.%s' not registered!", _action_names[t]);
      // The count only reports the gap; the table is complete and usable whatever is returned.
      warnings++;
    }
  }
  return warnings;
}

// Has to run after action_infos_make, whose titles it tests and whose chords it replaces. Entries
// are taken in the order of the settings, and since each one clears the chords first, the last of
// several entries for the same action wins.
void action_infos_apply_overrides(Action_Info* table, const App_Config* config) {
  for (const Keybind_Override& entry : config->keybind_overrides) {
    std::optional<Action_Type> type = action_type_from_name(entry.action);
    // A name that matches no action is passed over without a message, and the remaining entries
    // still apply.
    if (!type || *type == Action_Type::none) continue;
    Action_Info* info = &table[(int)*type];
    // An action without a title was never registered, so it gets no chords from the settings
    // either.
    if (info->title_count == 0) continue;
    // An override replaces the defaults and does not add to them. If delete_, with its three
    // default chords, is overridden with a single one, chord_count becomes 1 while
    // default_chord_count stays 3. An override with no chords leaves the action unbound.
    std::memset(info->chords, 0, sizeof info->chords);
    info->chord_count = 0;
    for (const Keybind_Chord_Name& c : keybind_override_chords(entry)) {
      // A key name that is not recognized still takes its slot, as Key::unknown with its
      // modifiers, so the other chords of the entry keep their positions.
      Key key = key_from_name(c.key).value_or(Key::unknown);
      info->chords[info->chord_count++] = key_chord_make(c.modifiers, key);
    }
    // Set even when the new chords equal the defaults or there are none. It marks that the
    // settings named this action, and action_infos_custom_actions goes by this mark without
    // comparing chords.
    info->custom = true;
  }
}

// Collects the overridden actions in the form of names and modifiers, the reverse of
// action_infos_apply_overrides. The result follows the order of the action list, not the order in
// which the overrides were given, and is empty when nothing is custom.
std::vector<Keybind_Custom_Action> action_infos_custom_actions(const Action_Info* table) {
  std::vector<Keybind_Custom_Action> actions;
  for (int t = 0; t < ACTION_TYPE_COUNT; t++) {
    const Action_Info* info = &table[t];
    // Actions still on their defaults are left out, so a later change to a default in the table
    // reaches them.
    if (!info->custom) continue;
    // The reference stays valid for this pass of the loop, since the vector does not grow again
    // until the next one.
    Keybind_Custom_Action& a = actions.emplace_back();
    a.action = _action_names[t];
    // Keeps the loop within ACTION_CHORD_CAPACITY even if the stored count is larger. The type is
    // spelled out so that both arguments convert to it. With a count of 0 the action is still
    // listed, with no chords, which preserves a binding that was removed.
    int64_t count = std::min<int64_t>(info->chord_count, ACTION_CHORD_CAPACITY);
    for (int64_t i = 0; i < count; i++) {
      // Takes the packed chord apart again: CTRL|SHIFT with Key::S becomes that mask and the name
      // of Key::S, the two values from which an override builds the chord.
      a.chords.push_back({key_chord_modifiers(info->chords[i]),
                          key_name(key_chord_key(info->chords[i]))});
    }
  }
  return actions;
}
