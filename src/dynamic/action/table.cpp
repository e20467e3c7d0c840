#include "src/dynamic/action/table.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "src/dynamic/settings/settings.h"

namespace {

const char* const _action_names[ACTION_TYPE_COUNT] = {
#define TARNO_ACTION_NAME(ident, name) name,
    TARNO_ACTION_TYPES(TARNO_ACTION_NAME)
#undef TARNO_ACTION_NAME
};

constexpr uint8_t ROW_HOLD = 1;
constexpr uint8_t ROW_NO_REPEAT = 2;

struct Action_Row {
  Action_Type type;
  std::initializer_list<const char*> titles;
  std::initializer_list<Key_Chord> chords;
  uint8_t flags = 0;
};

constexpr uint8_t CTRL = KEY_MODIFIER_CTRL;
constexpr uint8_t ALT = KEY_MODIFIER_ALT;
constexpr uint8_t SHIFT = KEY_MODIFIER_SHIFT;

// Actions not listed stay untitled and unbound.
const Action_Row _action_rows[] = {
    {Action_Type::toggle_playback, {"Toggle playback"}, {key_chord_make(0, Key::space)}, ROW_NO_REPEAT},
    {Action_Type::playback_speed_down, {"Playback slower", "Decrease speed"}, {}},
    {Action_Type::playback_speed_up, {"Playback faster", "Increase speed"}, {}},
    {Action_Type::save, {"Save project"}, {key_chord_make(CTRL, Key::S)}},
    {Action_Type::save_as, {"Save project as..."}, {key_chord_make(CTRL|SHIFT, Key::S)}},
    {Action_Type::load, {"Load project", "Open project"}, {key_chord_make(CTRL, Key::O)}},
    {Action_Type::load_recent, {"Load last project", "Open last project"}, {key_chord_make(CTRL|SHIFT, Key::O)}},
    {Action_Type::clear_project, {"New project"}, {key_chord_make(CTRL, Key::N)}},
    {Action_Type::import_media, {"Import media"}, {key_chord_make(CTRL, Key::I)}},
    {Action_Type::import_image_sequence, {"Import image sequence"}, {}},
    {Action_Type::copy_media_to_project, {"Gather media to project folder"}, {}},
    {Action_Type::import_xml_timeline, {"Import XML timeline"}, {}},
    {Action_Type::export_xml_timeline, {"Export XML timeline"}, {}},
    {Action_Type::undo, {"Undo"}, {key_chord_make(CTRL, Key::Z)}},
    {Action_Type::redo, {"Redo"}, {key_chord_make(CTRL|SHIFT, Key::Z)}},
    {Action_Type::copy, {"Copy"}, {key_chord_make(CTRL, Key::C)}},
    {Action_Type::cut, {"Cut"}, {key_chord_make(CTRL, Key::X)}},
    {Action_Type::paste, {"Paste at playhead"}, {key_chord_make(CTRL, Key::V)}},
    {Action_Type::copy_to_buffer, {"Copy to buffer"}, {key_chord_make(CTRL|ALT|SHIFT, Key::C)}},
    {Action_Type::paste_from_buffer, {"Paste from buffer"}, {key_chord_make(CTRL|ALT|SHIFT, Key::V)}},
    {Action_Type::cut_clips, {"Split selected clips at playhead"}, {key_chord_make(0, Key::B)}},
    {Action_Type::toggle_link, {"Toggle link selected clips"}, {key_chord_make(CTRL, Key::L)}},
    {Action_Type::link_selected_clips, {"Link clips"}, {}},
    {Action_Type::unlink_selected_clips, {"Unlink clips"}, {}},
    {Action_Type::set_clips_synced, {"Set as synced"}, {}},
    {Action_Type::clear_clip_sync, {"Clear sync"}, {}},
    {Action_Type::move_clip_into_sync, {"Move into sync"}, {}},
    {Action_Type::slip_clip_into_sync, {"Slip into sync"}, {}},
    {Action_Type::delete_, {"Delete selection"}, {key_chord_make(0, Key::del), key_chord_make(0, Key::backspace), key_chord_make(0, Key::X)}},
    {Action_Type::ripple_delete, {"Ripple delete selection"}, {key_chord_make(SHIFT, Key::X)}},
    {Action_Type::ripple_cut, {"Ripple cut"}, {key_chord_make(CTRL|SHIFT, Key::X)}},
    {Action_Type::ripple_delete_clip_at_playhead, {"Ripple delete clip at playhead"}, {key_chord_make(0, Key::W)}},
    {Action_Type::ripple_delete_gap_at_playhead, {"Ripple delete gap at playhead"}, {key_chord_make(SHIFT, Key::W)}},
    {Action_Type::ripple_trim_start_to_playhead, {"Ripple trim start to playhead"}, {key_chord_make(0, Key::Q)}},
    {Action_Type::ripple_trim_end_to_playhead, {"Ripple trim end to playhead"}, {key_chord_make(0, Key::E)}},
    {Action_Type::trim_start_to_playhead, {"Trim start to playhead"}, {key_chord_make(SHIFT, Key::Q)}},
    {Action_Type::trim_end_to_playhead, {"Trim end to playhead"}, {key_chord_make(SHIFT, Key::E)}},
    {Action_Type::deselect_all, {"Deselect all"}, {key_chord_make(0, Key::esc)}},
    {Action_Type::select_all_clips, {"Select all clips"}, {key_chord_make(CTRL, Key::A)}},
    {Action_Type::select_all_media, {"Select all media"}, {key_chord_make(CTRL, Key::A)}},
    {Action_Type::select_all_effects, {"Select all effects"}, {key_chord_make(CTRL, Key::A)}},
    {Action_Type::select_clip_at_playhead, {"Select clip at playhead"}, {key_chord_make(0, Key::V), key_chord_make(SHIFT, Key::V)}},
    {Action_Type::range_select_column, {"Range select column"}, {key_chord_make(ALT, Key::C)}},
    {Action_Type::go_next_frame, {"Go to next frame"}, {key_chord_make(0, Key::period)}},
    {Action_Type::go_previous_frame, {"Go to previous frame"}, {key_chord_make(0, Key::comma)}},
    {Action_Type::go_next_second, {"Go forward one second"}, {key_chord_make(SHIFT, Key::period)}},
    {Action_Type::go_previous_second, {"Go back one second"}, {key_chord_make(SHIFT, Key::comma)}},
    {Action_Type::go_timeline_start, {"Go to timeline start"}, {key_chord_make(CTRL, Key::left)}},
    {Action_Type::go_timeline_end, {"Go to timeline end"}, {key_chord_make(CTRL, Key::right)}},
    {Action_Type::go_next_clip_edge, {"Go to next clip edge"}, {key_chord_make(0, Key::right)}},
    {Action_Type::go_prev_clip_edge, {"Go to previous clip edge"}, {key_chord_make(0, Key::left)}},
    {Action_Type::track_cursor_up, {"Move track cursor up"}, {key_chord_make(0, Key::up)}},
    {Action_Type::track_cursor_down, {"Move track cursor down"}, {key_chord_make(0, Key::down)}},
    {Action_Type::track_swizzle_up, {"Move selected track up"}, {key_chord_make(CTRL|SHIFT, Key::up)}},
    {Action_Type::track_swizzle_down, {"Move selected track down"}, {key_chord_make(CTRL|SHIFT, Key::down)}},
    {Action_Type::insert_track, {"Insert track above"}, {key_chord_make(CTRL|SHIFT, Key::N)}},
    {Action_Type::track_cursor_swap_section, {"Move track cursor to other section"}, {key_chord_make(0, Key::tab)}},
    {Action_Type::track_toggle_lock, {"Toggle lock on track under cursor"}, {key_chord_make(ALT, Key::L)}},
    {Action_Type::track_toggle_mute, {"Toggle mute/hide on track under cursor"}, {key_chord_make(ALT, Key::M)}},
    {Action_Type::track_toggle_solo, {"Toggle solo on track under cursor"}, {key_chord_make(ALT, Key::S)}},
    {Action_Type::zoom_in_on_playhead, {"Zoom in on playhead"}, {key_chord_make(0, Key::equal)}},
    {Action_Type::zoom_out_on_playhead, {"Zoom out on playhead"}, {key_chord_make(0, Key::minus)}},
    {Action_Type::timeline_knife_hold, {"Knife (hold)"}, {key_chord_make(0, Key::S)}, ROW_HOLD},
    {Action_Type::timeline_slip_hold, {"Slip (hold)"}, {key_chord_make(0, Key::D)}, ROW_HOLD},
    {Action_Type::timeline_text_hold, {"Place text (hold)"}, {key_chord_make(0, Key::T)}, ROW_HOLD},
    {Action_Type::timeline_color_hold, {"Place color clip (hold)"}, {key_chord_make(0, Key::C)}, ROW_HOLD},
    {Action_Type::timeline_range_select_hold, {"Range select (hold)"}, {key_chord_make(0, Key::ctrl_or_cmd)}, ROW_HOLD},
    {Action_Type::timeline_ignore_links_hold, {"Ignore links / delete keyframe (hold)"}, {key_chord_make(0, Key::alt_or_option)}, ROW_HOLD},
    {Action_Type::timeline_add_hold, {"Add (hold)"}, {key_chord_make(0, Key::shift)}, ROW_HOLD},
    {Action_Type::timeline_stretch_hold, {"Rate stretch (hold)"}, {key_chord_make(0, Key::R)}, ROW_HOLD},
    {Action_Type::timeline_ripple_hold, {"Ripple trim (hold)"}, {key_chord_make(0, Key::A)}, ROW_HOLD},
    {Action_Type::timeline_marker_hold, {"Place marker (hold)"}, {key_chord_make(0, Key::M)}, ROW_HOLD},
    {Action_Type::add_text_clip, {"Add text clip"}, {}},
    {Action_Type::add_color_clip, {"Add color clip"}, {}},
    {Action_Type::insert_marker_at_playhead, {"Insert marker at playhead"}, {key_chord_make(SHIFT, Key::M)}},
    {Action_Type::edit_marker, {"Edit marker"}, {}},
    {Action_Type::delete_marker, {"Delete marker"}, {}},
    {Action_Type::delete_track, {"Delete track"}, {}},
    {Action_Type::inspect_media, {"Inspect selection media source"}, {}},
    {Action_Type::inspect_clip, {"Inspect selection"}, {}},
    {Action_Type::remove_media, {"Delete media"}, {key_chord_make(0, Key::del), key_chord_make(0, Key::backspace)}},
    {Action_Type::set_render_params_from_media, {"Set render parameters from media"}, {}},
    {Action_Type::bin_create_from_selection, {"New bin from selection"}, {}},
    {Action_Type::bin_rename, {"Rename bin"}, {}},
    {Action_Type::bin_dissolve, {"Dissolve bin"}, {}},
    {Action_Type::bin_remove, {"Remove bin and contents"}, {}},
    {Action_Type::proxy_set_source, {"Mark media as source"}, {}},
    {Action_Type::proxy_set_proxy, {"Mark media as proxy"}, {}},
    {Action_Type::proxy_link_pair, {"Link selected media as proxy pair"}, {}},
    {Action_Type::proxy_link_by_name, {"Link proxies by name"}, {}},
    {Action_Type::proxy_link_external, {"Link proxy from file"}, {}},
    {Action_Type::proxy_unlink, {"Unlink proxy"}, {}},
    {Action_Type::proxy_swap_roles, {"Swap source and proxy"}, {}},
    {Action_Type::proxy_use_proxy, {"Use proxies"}, {}},
    {Action_Type::proxy_use_source, {"Use sources"}, {}},
    {Action_Type::proxy_generate, {"Generate proxies"}, {}},
    {Action_Type::proxy_enable_all, {"Enable proxies"}, {}},
    {Action_Type::proxy_disable_all, {"Disable proxies"}, {}},
    {Action_Type::edit_effects, {"Edit effects"}, {}},
    {Action_Type::copy_effects, {"Copy effects from clip"}, {}},
    {Action_Type::paste_effects, {"Paste effects to selection"}, {}},
    {Action_Type::paste_effects_static, {"Paste effects to selection without keyframes"}, {}},
    {Action_Type::copy_effect_parameters, {"Copy effect parameters"}, {}},
    {Action_Type::paste_effect_parameters, {"Paste effect parameters"}, {}},
    {Action_Type::paste_effect_parameters_static, {"Paste effect parameters without keyframes"}, {}},
    {Action_Type::duplicate_effects, {"Duplicate effects"}, {}},
    {Action_Type::delete_effects, {"Delete effects"}, {}},
    {Action_Type::reset_clip_speed, {"Reset clip speed"}, {}},
    {Action_Type::toggle_clip_reverse, {"Reverse clip(s)"}, {}},
    {Action_Type::center_in_frame, {"Center clip in frame"}, {}},
    {Action_Type::flip_clip_horizontal, {"Flip clip(s) horizontally"}, {}},
    {Action_Type::flip_clip_vertical, {"Flip clip(s) vertically"}, {}},
    {Action_Type::nudge_clip_left, {"Nudge clip(s) left"}, {key_chord_make(0, Key::left)}},
    {Action_Type::nudge_clip_right, {"Nudge clip(s) right"}, {key_chord_make(0, Key::right)}},
    {Action_Type::nudge_clip_up, {"Nudge clip(s) up"}, {key_chord_make(0, Key::up)}},
    {Action_Type::nudge_clip_down, {"Nudge clip(s) down"}, {key_chord_make(0, Key::down)}},
    {Action_Type::add_transition, {"Add transition"}, {}},
    {Action_Type::delete_transition, {"Delete transition"}, {}},
    {Action_Type::keyframe_set_preset, {"Set keyframe preset"}, {}},
    {Action_Type::keyframe_mirror_handle, {"Mirror keyframe handle"}, {}},
    {Action_Type::keyframe_remove_handle, {"Remove keyframe handle"}, {}},
    {Action_Type::keyframe_couple_components, {"Couple the components"}, {}},
    {Action_Type::keyframe_decouple_components, {"Decouple the components"}, {}},
    {Action_Type::curve_fit_view, {"Fit the curve view"}, {}},
    {Action_Type::quit_application, {"Quit"}, {key_chord_make(CTRL, Key::Q)}},
    {Action_Type::toggle_command_palette, {"Command palette"}, {key_chord_make(CTRL|SHIFT, Key::P), key_chord_make(0, Key::F1)}},
    {Action_Type::select_after_cursor, {"Select clips after the cursor on this track"}, {key_chord_make(CTRL|SHIFT, Key::right)}},
    {Action_Type::select_before_cursor, {"Select clips before the cursor on this track"}, {key_chord_make(CTRL|SHIFT, Key::left)}},
    {Action_Type::select_after_cursor_all, {"Select clips after the cursor on all tracks"}, {key_chord_make(CTRL|ALT|SHIFT, Key::right)}},
    {Action_Type::select_before_cursor_all, {"Select clips before the cursor on all tracks"}, {key_chord_make(CTRL|ALT|SHIFT, Key::left)}},
    {Action_Type::increase_ui_scale, {"Increase UI scale"}, {key_chord_make(CTRL, Key::equal)}},
    {Action_Type::decrease_ui_scale, {"Decrease UI scale"}, {key_chord_make(CTRL, Key::minus)}},
    {Action_Type::render_start, {"Start render"}, {}},
    {Action_Type::render_toggle_pause, {"Pause/unpause render"}, {}},
    {Action_Type::render_cancel, {"Cancel current render"}, {}},
    {Action_Type::render_rewind_playhead, {"Rewind render to playhead"}, {}},
    {Action_Type::render_set_begin_playhead, {"Set render begin to playhead"}, {key_chord_make(0, Key::I)}},
    {Action_Type::render_reset_begin, {"Reset render begin"}, {}},
    {Action_Type::render_set_end_playhead, {"Set render end to playhead"}, {key_chord_make(0, Key::O)}},
    {Action_Type::render_reset_end, {"Reset render end"}, {}},
    {Action_Type::screenshot_monitor, {"Screenshot current monitor frame"}, {key_chord_make(CTRL|SHIFT, Key::E)}},
    {Action_Type::show_third_party_licenses, {"Show third-party licenses"}, {}},
    {Action_Type::open_documentation, {"Open documentation"}, {}},
    {Action_Type::open_logs_folder, {"Open logs folder"}, {}},
    {Action_Type::show_settings, {"Settings"}, {key_chord_make(CTRL, Key::comma)}},
    {Action_Type::toggle_monitor_maximize, {"Maximize monitor"}, {key_chord_make(0, Key::F)}},
    {Action_Type::reset_monitor_zoom, {"Reset monitor zoom"}, {}},
    {Action_Type::pause_monitor_players, {"Pause all monitor players"}, {}},
    {Action_Type::close_monitor_media, {"Close monitor media"}, {key_chord_make(0, Key::esc)}},
    {Action_Type::panel_to_new_window, {"Detach selected panel to its own window"}, {}},
    {Action_Type::playback_stop, {"Stop playback"}, {key_chord_make(0, Key::K)}, ROW_NO_REPEAT},
    {Action_Type::shuttle_forward, {"Shuttle forward"}, {key_chord_make(0, Key::L)}, ROW_NO_REPEAT},
    {Action_Type::shuttle_backward, {"Shuttle backward"}, {key_chord_make(0, Key::J)}, ROW_NO_REPEAT},
    {Action_Type::start_audio_recording, {"Start audio recording"}, {}, ROW_NO_REPEAT},
};

}  // namespace

const char* action_type_name(Action_Type type) {
  int t = (int)type;
  return t >= 0 && t < ACTION_TYPE_COUNT ? _action_names[t] : nullptr;
}

std::optional<Action_Type> action_type_from_name(std::string_view name) {
  for (int t = 0; t < ACTION_TYPE_COUNT; t++) {
    if (name == _action_names[t]) return (Action_Type)t;
  }
  return std::nullopt;
}

std::optional<Key> key_from_name(std::string_view name) {
  for (int k = 0; k < KEY_COUNT; k++) {
    if (name == key_name((Key)k)) return (Key)k;
  }
  return std::nullopt;
}

int action_infos_make(Action_Info* table, const Logger* logger) {
  std::memset((void*)table, 0, sizeof(Action_Info) * ACTION_TYPE_COUNT);
  for (const Action_Row& row : _action_rows) {
    Action_Info* info = &table[(int)row.type];
    for (const char* title : row.titles) info->titles[info->title_count++] = title;
    for (Key_Chord chord : row.chords) {
      info->default_chords[info->default_chord_count++] = chord;
      info->chords[info->chord_count++] = chord;
    }
    info->hold = (row.flags & ROW_HOLD) != 0;
    info->no_repeat = (row.flags & ROW_NO_REPEAT) != 0;
  }
  int warnings = 0;
  for (int t = 1; t < ACTION_TYPE_COUNT; t++) {
    if (table[t].title_count == 0) {
      LOG_WARNF(logger, "[action] Action '.%s' not registered!", _action_names[t]);
      warnings++;
    }
  }
  return warnings;
}

void action_infos_apply_overrides(Action_Info* table, const App_Config* config) {
  for (const Keybind_Override& entry : config->keybind_overrides) {
    std::optional<Action_Type> type = action_type_from_name(entry.action);
    if (!type || *type == Action_Type::none) continue;
    Action_Info* info = &table[(int)*type];
    if (info->title_count == 0) continue;
    std::memset(info->chords, 0, sizeof info->chords);
    info->chord_count = 0;
    for (const Keybind_Chord_Name& c : keybind_override_chords(entry)) {
      Key key = key_from_name(c.key).value_or(Key::unknown);
      info->chords[info->chord_count++] = key_chord_make(c.modifiers, key);
    }
    info->custom = true;
  }
}

std::vector<Keybind_Custom_Action> action_infos_custom_actions(const Action_Info* table) {
  std::vector<Keybind_Custom_Action> actions;
  for (int t = 0; t < ACTION_TYPE_COUNT; t++) {
    const Action_Info* info = &table[t];
    if (!info->custom) continue;
    Keybind_Custom_Action& a = actions.emplace_back();
    a.action = _action_names[t];
    int64_t count = std::min<int64_t>(info->chord_count, ACTION_CHORD_CAPACITY);
    for (int64_t i = 0; i < count; i++) {
      a.chords.push_back({key_chord_modifiers(info->chords[i]),
                          key_name(key_chord_key(info->chords[i]))});
    }
  }
  return actions;
}
