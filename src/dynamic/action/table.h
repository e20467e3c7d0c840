#pragma once
// Editor actions: every command the user can give is an `Action_Type`. The
// action table holds, per action, its English titles, its key chords (the
// built-in ones and the current ones) and how key matching treats it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/platform/log.h"
#include "lib/platform/platform.h"

struct App_Config;
struct Keybind_Custom_Action;

// The value names double as the names the settings file and the script
// commands use; `delete` is spelled `delete_` in code only.
#define TARNO_ACTION_TYPES(X) \
  X(none, "none") \
  X(toggle_playback, "toggle_playback") \
  X(playback_speed_down, "playback_speed_down") \
  X(playback_speed_up, "playback_speed_up") \
  X(save, "save") \
  X(save_as, "save_as") \
  X(load, "load") \
  X(load_recent, "load_recent") \
  X(load_from_platform, "load_from_platform") \
  X(clear_project, "clear_project") \
  X(import_media, "import_media") \
  X(import_image_sequence, "import_image_sequence") \
  X(copy_media_to_project, "copy_media_to_project") \
  X(import_xml_timeline, "import_xml_timeline") \
  X(export_xml_timeline, "export_xml_timeline") \
  X(undo, "undo") \
  X(redo, "redo") \
  X(copy, "copy") \
  X(cut, "cut") \
  X(paste, "paste") \
  X(copy_to_buffer, "copy_to_buffer") \
  X(paste_from_buffer, "paste_from_buffer") \
  X(cut_clips, "cut_clips") \
  X(split_at_ns, "split_at_ns") \
  X(toggle_link, "toggle_link") \
  X(link_selected_clips, "link_selected_clips") \
  X(unlink_selected_clips, "unlink_selected_clips") \
  X(set_clips_synced, "set_clips_synced") \
  X(clear_clip_sync, "clear_clip_sync") \
  X(move_clip_into_sync, "move_clip_into_sync") \
  X(slip_clip_into_sync, "slip_clip_into_sync") \
  X(delete_, "delete") \
  X(ripple_delete, "ripple_delete") \
  X(ripple_cut, "ripple_cut") \
  X(ripple_delete_clip_at_playhead, "ripple_delete_clip_at_playhead") \
  X(ripple_delete_gap_at_playhead, "ripple_delete_gap_at_playhead") \
  X(ripple_trim_start_to_playhead, "ripple_trim_start_to_playhead") \
  X(ripple_trim_end_to_playhead, "ripple_trim_end_to_playhead") \
  X(trim_start_to_playhead, "trim_start_to_playhead") \
  X(trim_end_to_playhead, "trim_end_to_playhead") \
  X(deselect_all, "deselect_all") \
  X(select_all_clips, "select_all_clips") \
  X(select_all_media, "select_all_media") \
  X(select_all_effects, "select_all_effects") \
  X(select_clip_at_playhead, "select_clip_at_playhead") \
  X(range_select_column, "range_select_column") \
  X(go_next_frame, "go_next_frame") \
  X(go_previous_frame, "go_previous_frame") \
  X(go_next_second, "go_next_second") \
  X(go_previous_second, "go_previous_second") \
  X(go_timeline_start, "go_timeline_start") \
  X(go_timeline_end, "go_timeline_end") \
  X(go_next_clip_edge, "go_next_clip_edge") \
  X(go_prev_clip_edge, "go_prev_clip_edge") \
  X(track_cursor_up, "track_cursor_up") \
  X(track_cursor_down, "track_cursor_down") \
  X(track_swizzle_up, "track_swizzle_up") \
  X(track_swizzle_down, "track_swizzle_down") \
  X(insert_track, "insert_track") \
  X(track_cursor_swap_section, "track_cursor_swap_section") \
  X(track_toggle_lock, "track_toggle_lock") \
  X(track_toggle_mute, "track_toggle_mute") \
  X(track_toggle_solo, "track_toggle_solo") \
  X(zoom_in_on_playhead, "zoom_in_on_playhead") \
  X(zoom_out_on_playhead, "zoom_out_on_playhead") \
  X(timeline_knife_hold, "timeline_knife_hold") \
  X(timeline_slip_hold, "timeline_slip_hold") \
  X(timeline_text_hold, "timeline_text_hold") \
  X(timeline_color_hold, "timeline_color_hold") \
  X(timeline_range_select_hold, "timeline_range_select_hold") \
  X(timeline_ignore_links_hold, "timeline_ignore_links_hold") \
  X(timeline_add_hold, "timeline_add_hold") \
  X(timeline_stretch_hold, "timeline_stretch_hold") \
  X(timeline_ripple_hold, "timeline_ripple_hold") \
  X(timeline_marker_hold, "timeline_marker_hold") \
  X(add_text_clip, "add_text_clip") \
  X(add_color_clip, "add_color_clip") \
  X(insert_marker_at_playhead, "insert_marker_at_playhead") \
  X(edit_marker, "edit_marker") \
  X(delete_marker, "delete_marker") \
  X(delete_track, "delete_track") \
  X(inspect_media, "inspect_media") \
  X(inspect_clip, "inspect_clip") \
  X(relocate_media, "relocate_media") \
  X(reveal_media, "reveal_media") \
  X(remove_media, "remove_media") \
  X(remove_font, "remove_font") \
  X(remove_font_and_clips, "remove_font_and_clips") \
  X(set_render_params_from_media, "set_render_params_from_media") \
  X(bin_create_from_selection, "bin_create_from_selection") \
  X(bin_rename, "bin_rename") \
  X(bin_dissolve, "bin_dissolve") \
  X(bin_remove, "bin_remove") \
  X(proxy_set_source, "proxy_set_source") \
  X(proxy_set_proxy, "proxy_set_proxy") \
  X(proxy_link_pair, "proxy_link_pair") \
  X(proxy_link_by_name, "proxy_link_by_name") \
  X(proxy_link_external, "proxy_link_external") \
  X(proxy_unlink, "proxy_unlink") \
  X(proxy_swap_roles, "proxy_swap_roles") \
  X(proxy_use_proxy, "proxy_use_proxy") \
  X(proxy_use_source, "proxy_use_source") \
  X(proxy_generate, "proxy_generate") \
  X(proxy_enable_all, "proxy_enable_all") \
  X(proxy_disable_all, "proxy_disable_all") \
  X(edit_effects, "edit_effects") \
  X(copy_effects, "copy_effects") \
  X(paste_effects, "paste_effects") \
  X(paste_effects_static, "paste_effects_static") \
  X(copy_effect_parameters, "copy_effect_parameters") \
  X(paste_effect_parameters, "paste_effect_parameters") \
  X(paste_effect_parameters_static, "paste_effect_parameters_static") \
  X(duplicate_effects, "duplicate_effects") \
  X(delete_effects, "delete_effects") \
  X(reset_clip_speed, "reset_clip_speed") \
  X(toggle_clip_reverse, "toggle_clip_reverse") \
  X(center_in_frame, "center_in_frame") \
  X(flip_clip_horizontal, "flip_clip_horizontal") \
  X(flip_clip_vertical, "flip_clip_vertical") \
  X(nudge_clip_left, "nudge_clip_left") \
  X(nudge_clip_right, "nudge_clip_right") \
  X(nudge_clip_up, "nudge_clip_up") \
  X(nudge_clip_down, "nudge_clip_down") \
  X(add_transition, "add_transition") \
  X(delete_transition, "delete_transition") \
  X(keyframe_set_preset, "keyframe_set_preset") \
  X(keyframe_mirror_handle, "keyframe_mirror_handle") \
  X(keyframe_remove_handle, "keyframe_remove_handle") \
  X(keyframe_couple_components, "keyframe_couple_components") \
  X(keyframe_decouple_components, "keyframe_decouple_components") \
  X(curve_fit_view, "curve_fit_view") \
  X(quit_application, "quit_application") \
  X(toggle_command_palette, "toggle_command_palette") \
  X(select_after_cursor, "select_after_cursor") \
  X(select_before_cursor, "select_before_cursor") \
  X(select_after_cursor_all, "select_after_cursor_all") \
  X(select_before_cursor_all, "select_before_cursor_all") \
  X(increase_ui_scale, "increase_ui_scale") \
  X(decrease_ui_scale, "decrease_ui_scale") \
  X(render_start, "render_start") \
  X(render_toggle_pause, "render_toggle_pause") \
  X(render_cancel, "render_cancel") \
  X(render_rewind_playhead, "render_rewind_playhead") \
  X(render_set_begin_playhead, "render_set_begin_playhead") \
  X(render_reset_begin, "render_reset_begin") \
  X(render_set_end_playhead, "render_set_end_playhead") \
  X(render_reset_end, "render_reset_end") \
  X(render_pick_output, "render_pick_output") \
  X(screenshot_monitor, "screenshot_monitor") \
  X(show_third_party_licenses, "show_third_party_licenses") \
  X(open_documentation, "open_documentation") \
  X(open_logs_folder, "open_logs_folder") \
  X(show_settings, "show_settings") \
  X(toggle_monitor_maximize, "toggle_monitor_maximize") \
  X(reset_monitor_zoom, "reset_monitor_zoom") \
  X(pause_monitor_players, "pause_monitor_players") \
  X(close_monitor_media, "close_monitor_media") \
  X(panel_to_new_window, "panel_to_new_window") \
  X(playback_stop, "playback_stop") \
  X(shuttle_forward, "shuttle_forward") \
  X(shuttle_backward, "shuttle_backward") \
  X(toggle_renderer_heatmap, "toggle_renderer_heatmap") \
  X(toggle_debug_ui, "toggle_debug_ui") \
  X(toggle_debug_redraw_ui, "toggle_debug_redraw_ui") \
  X(toggle_sync_debug, "toggle_sync_debug") \
  X(toggle_intraframe_debug, "toggle_intraframe_debug") \
  X(toggle_cache_debug, "toggle_cache_debug") \
  X(toggle_profiler_update, "toggle_profiler_update") \
  X(disable_clip_visualizations, "disable_clip_visualizations") \
  X(toggle_thumbnails, "toggle_thumbnails") \
  X(toggle_vsync, "toggle_vsync") \
  X(toggle_skip_frames, "toggle_skip_frames") \
  X(toggle_low_fps, "toggle_low_fps") \
  X(start_audio_recording, "start_audio_recording") \

enum class Action_Type : int16_t {
#define TARNO_ACTION_ENUM(ident, name) ident,
  TARNO_ACTION_TYPES(TARNO_ACTION_ENUM)
#undef TARNO_ACTION_ENUM
};
constexpr int ACTION_TYPE_COUNT = 174;

// The enumeration name ("delete" for `Action_Type::delete_`); null outside the range.
const char* action_type_name(Action_Type type);
// The action whose name equals `name` exactly.
std::optional<Action_Type> action_type_from_name(std::string_view name);

// The `Key` whose value name equals `name` exactly (the names of `key_name`).
std::optional<Key> key_from_name(std::string_view name);

// The modifiers of a chord, as bits of its low byte.
enum class Key_Modifier : uint8_t { alt_or_option, ctrl_or_cmd, shift };
constexpr uint8_t KEY_MODIFIER_ALT = 1u << (int)Key_Modifier::alt_or_option;
constexpr uint8_t KEY_MODIFIER_CTRL = 1u << (int)Key_Modifier::ctrl_or_cmd;
constexpr uint8_t KEY_MODIFIER_SHIFT = 1u << (int)Key_Modifier::shift;
constexpr uint8_t KEY_MODIFIER_ALL = KEY_MODIFIER_ALT | KEY_MODIFIER_CTRL | KEY_MODIFIER_SHIFT;

// A key binding in 32 bits: modifier bits in bits 0-7, zero in 8-15, the
// `Key` in 16-31 (0x00370002 is ctrl_or_cmd + S).
struct Key_Chord {
  uint32_t value;
  friend bool operator==(Key_Chord, Key_Chord) = default;
};
constexpr Key_Chord key_chord_make(uint8_t modifiers, Key key) {
  return {(uint32_t)(modifiers & KEY_MODIFIER_ALL) | ((uint32_t)(uint16_t)key << 16)};
}
constexpr Key key_chord_key(Key_Chord chord) { return (Key)(int16_t)(chord.value >> 16); }
constexpr uint8_t key_chord_modifiers(Key_Chord chord) { return (uint8_t)(chord.value & 0xff); }

constexpr int ACTION_CHORD_CAPACITY = 4;
// Writers of current chords (settings overrides, the key-binding editor) keep at most this many.
constexpr int ACTION_CHORD_USER_MAX = 3;

struct Action_Info {
  const char* titles[2];  // English; message identifiers translated when shown
  int64_t title_count;    // 0: not registered, never matched against key chords
  Key_Chord chords[ACTION_CHORD_CAPACITY];  // current: what menus show and key matching uses
  int64_t chord_count;
  Key_Chord default_chords[ACTION_CHORD_CAPACITY];
  int64_t default_chord_count;
  bool custom;     // current chords come from the user; written back into the settings
  bool hold;       // selects a timeline tool mode while held; never queued itself
  bool no_repeat;  // key auto-repeat does not queue it again
};

// Fills `table` (ACTION_TYPE_COUNT entries, indexed by `Action_Type`) with the
// built-in titles, chords and flags, and logs "[action] Action '.<name>' not registered!"
// at Warning for every untitled action. Returns the number of such warnings.
int action_infos_make(Action_Info* table, const Logger* logger);

// Applies the user's key-binding overrides at start: each entry naming a
// registered action replaces its current chords (at most 3; unknown key names
// become `Key::unknown`) and marks it custom, also when it has no binds.
void action_infos_apply_overrides(Action_Info* table, const App_Config* config);

// The actions marked custom, in enumeration order, with their current chords,
// as `config_snapshot_make` takes them.
std::vector<Keybind_Custom_Action> action_infos_custom_actions(const Action_Info* table);
