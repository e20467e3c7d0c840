/*
 * Checks the built-in action table against a hand-written copy of its rows, and checks the name
 * lookups, the packing of key chords and the overrides that come from settings. The expected rows
 * keep chords as text, so two small parsers turn them into packed values before they are compared
 * with what action_infos_make filled in. Tests that need a whole table build a fresh one, so an
 * override applied in one test cannot reach another. Overrides are applied on top of a filled
 * table, and the last test takes the customised actions back out, writes them into a config
 * snapshot and applies that to a second table.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "src/dynamic/action/table.h"
#include "src/dynamic/settings/settings.h"
#include "tests/log_capture.h"

namespace {

// The built-in rows as the table of actions lists them: name, ordinal, titles,
// default chords as written there ("modifier + key", comma separated), flags.
struct Expected_Row {
  const char* name;
  // The numeric value of the action's enumerator. In EXPECTED it runs from 0 to 173 without gaps,
  // so inserting an action in the middle shifts the ordinal of each later row.
  int ordinal;
  // How many of the two titles below count. A 0 marks an action that is not registered: it has no
  // title or chord here, and, apart from "none", building the table logs a warning for it.
  int title_count;
  const char* title;
  const char* second_title;
  // Empty for an action without a default chord. Keys are written by name, so the comma key
  // appears as "comma" and the plus sign and comma stay free as separators. The order matters,
  // since chords are compared index by index.
  const char* chords;
  // One word at most: "hold", "no_repeat" or empty. The row test compares the whole string, so two
  // flags in one row would match neither.
  const char* flags;
};

// One row for each action. Different actions may share a chord: "ctrl_or_cmd + A" belongs to three
// select actions, and "left" to both go_prev_clip_edge and nudge_clip_left, so a chord alone does
// not identify an action.
const Expected_Row EXPECTED[] = {
    {"none", 0, 0, "", "", "", ""},
    {"toggle_playback", 1, 1, "Toggle playback", "", "space", "no_repeat"},
    {"playback_speed_down", 2, 2, "Playback slower", "Decrease speed", "", ""},
    {"playback_speed_up", 3, 2, "Playback faster", "Increase speed", "", ""},
    {"save", 4, 1, "Save project", "", "ctrl_or_cmd + S", ""},
    {"save_as", 5, 1, "Save project as...", "", "ctrl_or_cmd + shift + S", ""},
    {"load", 6, 2, "Load project", "Open project", "ctrl_or_cmd + O", ""},
    {"load_recent", 7, 2, "Load last project", "Open last project", "ctrl_or_cmd + shift + O", ""},
    {"load_from_platform", 8, 0, "", "", "", ""},
    {"clear_project", 9, 1, "New project", "", "ctrl_or_cmd + N", ""},
    {"import_media", 10, 1, "Import media", "", "ctrl_or_cmd + I", ""},
    {"import_image_sequence", 11, 1, "Import image sequence", "", "", ""},
    {"copy_media_to_project", 12, 1, "Gather media to project folder", "", "", ""},
    {"import_xml_timeline", 13, 1, "Import XML timeline", "", "", ""},
    {"export_xml_timeline", 14, 1, "Export XML timeline", "", "", ""},
    {"undo", 15, 1, "Undo", "", "ctrl_or_cmd + Z", ""},
    {"redo", 16, 1, "Redo", "", "ctrl_or_cmd + shift + Z", ""},
    {"copy", 17, 1, "Copy", "", "ctrl_or_cmd + C", ""},
    {"cut", 18, 1, "Cut", "", "ctrl_or_cmd + X", ""},
    {"paste", 19, 1, "Paste at playhead", "", "ctrl_or_cmd + V", ""},
    {"copy_to_buffer", 20, 1, "Copy to buffer", "", "ctrl_or_cmd + alt_or_option + shift + C", ""},
    {"paste_from_buffer", 21, 1, "Paste from buffer", "", "ctrl_or_cmd + alt_or_option + shift + V", ""},
    {"cut_clips", 22, 1, "Split selected clips at playhead", "", "B", ""},
    {"split_at_ns", 23, 0, "", "", "", ""},
    {"toggle_link", 24, 1, "Toggle link selected clips", "", "ctrl_or_cmd + L", ""},
    {"link_selected_clips", 25, 1, "Link clips", "", "", ""},
    {"unlink_selected_clips", 26, 1, "Unlink clips", "", "", ""},
    {"set_clips_synced", 27, 1, "Set as synced", "", "", ""},
    {"clear_clip_sync", 28, 1, "Clear sync", "", "", ""},
    {"move_clip_into_sync", 29, 1, "Move into sync", "", "", ""},
    {"slip_clip_into_sync", 30, 1, "Slip into sync", "", "", ""},
    {"delete", 31, 1, "Delete selection", "", "delete, backspace, X", ""},
    {"ripple_delete", 32, 1, "Ripple delete selection", "", "shift + X", ""},
    {"ripple_cut", 33, 1, "Ripple cut", "", "ctrl_or_cmd + shift + X", ""},
    {"ripple_delete_clip_at_playhead", 34, 1, "Ripple delete clip at playhead", "", "W", ""},
    {"ripple_delete_gap_at_playhead", 35, 1, "Ripple delete gap at playhead", "", "shift + W", ""},
    {"ripple_trim_start_to_playhead", 36, 1, "Ripple trim start to playhead", "", "Q", ""},
    {"ripple_trim_end_to_playhead", 37, 1, "Ripple trim end to playhead", "", "E", ""},
    {"trim_start_to_playhead", 38, 1, "Trim start to playhead", "", "shift + Q", ""},
    {"trim_end_to_playhead", 39, 1, "Trim end to playhead", "", "shift + E", ""},
    {"deselect_all", 40, 1, "Deselect all", "", "esc", ""},
    {"select_all_clips", 41, 1, "Select all clips", "", "ctrl_or_cmd + A", ""},
    {"select_all_media", 42, 1, "Select all media", "", "ctrl_or_cmd + A", ""},
    {"select_all_effects", 43, 1, "Select all effects", "", "ctrl_or_cmd + A", ""},
    {"select_clip_at_playhead", 44, 1, "Select clip at playhead", "", "V, shift + V", ""},
    {"range_select_column", 45, 1, "Range select column", "", "alt_or_option + C", ""},
    {"go_next_frame", 46, 1, "Go to next frame", "", "period", ""},
    {"go_previous_frame", 47, 1, "Go to previous frame", "", "comma", ""},
    {"go_next_second", 48, 1, "Go forward one second", "", "shift + period", ""},
    {"go_previous_second", 49, 1, "Go back one second", "", "shift + comma", ""},
    {"go_timeline_start", 50, 1, "Go to timeline start", "", "ctrl_or_cmd + left", ""},
    {"go_timeline_end", 51, 1, "Go to timeline end", "", "ctrl_or_cmd + right", ""},
    {"go_next_clip_edge", 52, 1, "Go to next clip edge", "", "right", ""},
    {"go_prev_clip_edge", 53, 1, "Go to previous clip edge", "", "left", ""},
    {"track_cursor_up", 54, 1, "Move track cursor up", "", "up", ""},
    {"track_cursor_down", 55, 1, "Move track cursor down", "", "down", ""},
    {"track_swizzle_up", 56, 1, "Move selected track up", "", "ctrl_or_cmd + shift + up", ""},
    {"track_swizzle_down", 57, 1, "Move selected track down", "", "ctrl_or_cmd + shift + down", ""},
    {"insert_track", 58, 1, "Insert track above", "", "ctrl_or_cmd + shift + N", ""},
    {"track_cursor_swap_section", 59, 1, "Move track cursor to other section", "", "tab", ""},
    {"track_toggle_lock", 60, 1, "Toggle lock on track under cursor", "", "alt_or_option + L", ""},
    {"track_toggle_mute", 61, 1, "Toggle mute/hide on track under cursor", "", "alt_or_option + M", ""},
    {"track_toggle_solo", 62, 1, "Toggle solo on track under cursor", "", "alt_or_option + S", ""},
    {"zoom_in_on_playhead", 63, 1, "Zoom in on playhead", "", "equal", ""},
    {"zoom_out_on_playhead", 64, 1, "Zoom out on playhead", "", "minus", ""},
    {"timeline_knife_hold", 65, 1, "Knife (hold)", "", "S", "hold"},
    {"timeline_slip_hold", 66, 1, "Slip (hold)", "", "D", "hold"},
    {"timeline_text_hold", 67, 1, "Place text (hold)", "", "T", "hold"},
    {"timeline_color_hold", 68, 1, "Place color clip (hold)", "", "C", "hold"},
    {"timeline_range_select_hold", 69, 1, "Range select (hold)", "", "ctrl_or_cmd", "hold"},
    {"timeline_ignore_links_hold", 70, 1, "Ignore links / delete keyframe (hold)", "", "alt_or_option", "hold"},
    {"timeline_add_hold", 71, 1, "Add (hold)", "", "shift", "hold"},
    {"timeline_stretch_hold", 72, 1, "Rate stretch (hold)", "", "R", "hold"},
    {"timeline_ripple_hold", 73, 1, "Ripple trim (hold)", "", "A", "hold"},
    {"timeline_marker_hold", 74, 1, "Place marker (hold)", "", "M", "hold"},
    {"add_text_clip", 75, 1, "Add text clip", "", "", ""},
    {"add_color_clip", 76, 1, "Add color clip", "", "", ""},
    {"insert_marker_at_playhead", 77, 1, "Insert marker at playhead", "", "shift + M", ""},
    {"edit_marker", 78, 1, "Edit marker", "", "", ""},
    {"delete_marker", 79, 1, "Delete marker", "", "", ""},
    {"delete_track", 80, 1, "Delete track", "", "", ""},
    {"inspect_media", 81, 1, "Inspect selection media source", "", "", ""},
    {"inspect_clip", 82, 1, "Inspect selection", "", "", ""},
    {"relocate_media", 83, 0, "", "", "", ""},
    {"reveal_media", 84, 0, "", "", "", ""},
    {"remove_media", 85, 1, "Delete media", "", "delete, backspace", ""},
    {"remove_font", 86, 0, "", "", "", ""},
    {"remove_font_and_clips", 87, 0, "", "", "", ""},
    {"set_render_params_from_media", 88, 1, "Set render parameters from media", "", "", ""},
    {"bin_create_from_selection", 89, 1, "New bin from selection", "", "", ""},
    {"bin_rename", 90, 1, "Rename bin", "", "", ""},
    {"bin_dissolve", 91, 1, "Dissolve bin", "", "", ""},
    {"bin_remove", 92, 1, "Remove bin and contents", "", "", ""},
    {"proxy_set_source", 93, 1, "Mark media as source", "", "", ""},
    {"proxy_set_proxy", 94, 1, "Mark media as proxy", "", "", ""},
    {"proxy_link_pair", 95, 1, "Link selected media as proxy pair", "", "", ""},
    {"proxy_link_by_name", 96, 1, "Link proxies by name", "", "", ""},
    {"proxy_link_external", 97, 1, "Link proxy from file", "", "", ""},
    {"proxy_unlink", 98, 1, "Unlink proxy", "", "", ""},
    {"proxy_swap_roles", 99, 1, "Swap source and proxy", "", "", ""},
    {"proxy_use_proxy", 100, 1, "Use proxies", "", "", ""},
    {"proxy_use_source", 101, 1, "Use sources", "", "", ""},
    {"proxy_generate", 102, 1, "Generate proxies", "", "", ""},
    {"proxy_enable_all", 103, 1, "Enable proxies", "", "", ""},
    {"proxy_disable_all", 104, 1, "Disable proxies", "", "", ""},
    {"edit_effects", 105, 1, "Edit effects", "", "", ""},
    {"copy_effects", 106, 1, "Copy effects from clip", "", "", ""},
    {"paste_effects", 107, 1, "Paste effects to selection", "", "", ""},
    {"paste_effects_static", 108, 1, "Paste effects to selection without keyframes", "", "", ""},
    {"copy_effect_parameters", 109, 1, "Copy effect parameters", "", "", ""},
    {"paste_effect_parameters", 110, 1, "Paste effect parameters", "", "", ""},
    {"paste_effect_parameters_static", 111, 1, "Paste effect parameters without keyframes", "", "", ""},
    {"duplicate_effects", 112, 1, "Duplicate effects", "", "", ""},
    {"delete_effects", 113, 1, "Delete effects", "", "", ""},
    {"reset_clip_speed", 114, 1, "Reset clip speed", "", "", ""},
    {"toggle_clip_reverse", 115, 1, "Reverse clip(s)", "", "", ""},
    {"center_in_frame", 116, 1, "Center clip in frame", "", "", ""},
    {"flip_clip_horizontal", 117, 1, "Flip clip(s) horizontally", "", "", ""},
    {"flip_clip_vertical", 118, 1, "Flip clip(s) vertically", "", "", ""},
    {"nudge_clip_left", 119, 1, "Nudge clip(s) left", "", "left", ""},
    {"nudge_clip_right", 120, 1, "Nudge clip(s) right", "", "right", ""},
    {"nudge_clip_up", 121, 1, "Nudge clip(s) up", "", "up", ""},
    {"nudge_clip_down", 122, 1, "Nudge clip(s) down", "", "down", ""},
    {"add_transition", 123, 1, "Add transition", "", "", ""},
    {"delete_transition", 124, 1, "Delete transition", "", "", ""},
    {"keyframe_set_preset", 125, 1, "Set keyframe preset", "", "", ""},
    {"keyframe_mirror_handle", 126, 1, "Mirror keyframe handle", "", "", ""},
    {"keyframe_remove_handle", 127, 1, "Remove keyframe handle", "", "", ""},
    {"keyframe_couple_components", 128, 1, "Couple the components", "", "", ""},
    {"keyframe_decouple_components", 129, 1, "Decouple the components", "", "", ""},
    {"curve_fit_view", 130, 1, "Fit the curve view", "", "", ""},
    {"quit_application", 131, 1, "Quit", "", "ctrl_or_cmd + Q", ""},
    {"toggle_command_palette", 132, 1, "Command palette", "", "ctrl_or_cmd + shift + P, F1", ""},
    {"select_after_cursor", 133, 1, "Select clips after the cursor on this track", "", "ctrl_or_cmd + shift + right", ""},
    {"select_before_cursor", 134, 1, "Select clips before the cursor on this track", "", "ctrl_or_cmd + shift + left", ""},
    {"select_after_cursor_all", 135, 1, "Select clips after the cursor on all tracks", "", "ctrl_or_cmd + alt_or_option + shift + right", ""},
    {"select_before_cursor_all", 136, 1, "Select clips before the cursor on all tracks", "", "ctrl_or_cmd + alt_or_option + shift + left", ""},
    {"increase_ui_scale", 137, 1, "Increase UI scale", "", "ctrl_or_cmd + equal", ""},
    {"decrease_ui_scale", 138, 1, "Decrease UI scale", "", "ctrl_or_cmd + minus", ""},
    {"render_start", 139, 1, "Start render", "", "", ""},
    {"render_toggle_pause", 140, 1, "Pause/unpause render", "", "", ""},
    {"render_cancel", 141, 1, "Cancel current render", "", "", ""},
    {"render_rewind_playhead", 142, 1, "Rewind render to playhead", "", "", ""},
    {"render_set_begin_playhead", 143, 1, "Set render begin to playhead", "", "I", ""},
    {"render_reset_begin", 144, 1, "Reset render begin", "", "", ""},
    {"render_set_end_playhead", 145, 1, "Set render end to playhead", "", "O", ""},
    {"render_reset_end", 146, 1, "Reset render end", "", "", ""},
    {"render_pick_output", 147, 0, "", "", "", ""},
    {"screenshot_monitor", 148, 1, "Screenshot current monitor frame", "", "ctrl_or_cmd + shift + E", ""},
    {"show_third_party_licenses", 149, 1, "Show third-party licenses", "", "", ""},
    {"open_documentation", 150, 1, "Open documentation", "", "", ""},
    {"open_logs_folder", 151, 1, "Open logs folder", "", "", ""},
    {"show_settings", 152, 1, "Settings", "", "ctrl_or_cmd + comma", ""},
    {"toggle_monitor_maximize", 153, 1, "Maximize monitor", "", "F", ""},
    {"reset_monitor_zoom", 154, 1, "Reset monitor zoom", "", "", ""},
    {"pause_monitor_players", 155, 1, "Pause all monitor players", "", "", ""},
    {"close_monitor_media", 156, 1, "Close monitor media", "", "esc", ""},
    {"panel_to_new_window", 157, 1, "Detach selected panel to its own window", "", "", ""},
    {"playback_stop", 158, 1, "Stop playback", "", "K", "no_repeat"},
    {"shuttle_forward", 159, 1, "Shuttle forward", "", "L", "no_repeat"},
    {"shuttle_backward", 160, 1, "Shuttle backward", "", "J", "no_repeat"},
    {"toggle_renderer_heatmap", 161, 0, "", "", "", ""},
    {"toggle_debug_ui", 162, 0, "", "", "", ""},
    {"toggle_debug_redraw_ui", 163, 0, "", "", "", ""},
    {"toggle_sync_debug", 164, 0, "", "", "", ""},
    {"toggle_intraframe_debug", 165, 0, "", "", "", ""},
    {"toggle_cache_debug", 166, 0, "", "", "", ""},
    {"toggle_profiler_update", 167, 0, "", "", "", ""},
    {"disable_clip_visualizations", 168, 0, "", "", "", ""},
    {"toggle_thumbnails", 169, 0, "", "", "", ""},
    {"toggle_vsync", 170, 0, "", "", "", ""},
    {"toggle_skip_frames", 171, 0, "", "", "", ""},
    {"toggle_low_fps", 172, 0, "", "", "", ""},
    {"start_audio_recording", 173, 1, "Start audio recording", "", "", "no_repeat"},
};

// "ctrl_or_cmd + shift + S" -> chord; the key alone for no modifiers. The
// Key named "delete" in the table is the `delete` key.
Key_Chord chord_from_text(const std::string& text) {
  // The text is split at each plus sign. The last part is the key and the parts before it are
  // modifiers, so "ctrl_or_cmd + shift + S" gives three parts, two of them modifiers.
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, '+')) {
    // Trims the spaces around a part: "ctrl_or_cmd " has its first letter at 0 and its last at 10,
    // so 11 characters are kept. A part must hold something other than spaces, because substr
    // throws when b is npos.
    size_t b = part.find_first_not_of(' '), e = part.find_last_not_of(' ');
    parts.push_back(part.substr(b, e - b + 1));
  }
  // The bits are written as plain numbers and not with the KEY_MODIFIER constants, so a change to
  // a constant's value makes the row test fail instead of moving both sides together.
  uint8_t modifiers = 0;
  // Writing i + 1 < size() leaves out the last part, the key, without subtracting from an unsigned
  // size. A lone key such as "space" runs the loop zero times and keeps modifiers at 0.
  for (size_t i = 0; i + 1 < parts.size(); i++) {
    if (parts[i] == "alt_or_option") modifiers |= 1;
    else if (parts[i] == "ctrl_or_cmd") modifiers |= 2;
    else if (parts[i] == "shift") modifiers |= 4;
    else ADD_FAILURE() << "modifier " << parts[i];
  }
  // Key names are matched exactly, which is why the table writes letters in upper case and the
  // named keys in lower case.
  std::optional<Key> key = key_from_name(parts.back());
  EXPECT_TRUE(key.has_value()) << parts.back();
  // Modifiers fill the low bits and the key starts at bit 16. "ctrl_or_cmd + S" becomes 2 | 0x37
  // << 16 = 0x00370002, the value ChordPacking also expects. An unknown name has already failed
  // the expectation above; value_or lets the helper still return a chord, so the test goes on to
  // report the rest.
  return {(uint32_t)modifiers | ((uint32_t)key.value_or(Key::unknown) << 16)};
}

// Splits a chord list at its commas and keeps the written order: "delete, backspace, X" gives
// three chords. The space after a comma is left in place for chord_from_text to trim. Empty text
// gives an empty list, because getline reads nothing from it.
std::vector<Key_Chord> chords_from_text(const std::string& text) {
  std::vector<Key_Chord> chords;
  std::stringstream in(text);
  std::string one;
  while (std::getline(in, one, ',')) chords.push_back(chord_from_text(one));
  return chords;
}

// A freshly built action table. The array lives inside the struct, so each Table has its own rows
// and tests may change them freely.
struct Table {
  Action_Info infos[ACTION_TYPE_COUNT];
  int warnings;
  Table() {
    // The rows without titles are reported while the table is built. They go to this local logger,
    // since the warnings have a test of their own that captures them.
    Logger quiet{-1, 0, 0, ""};
    warnings = action_infos_make(infos, &quiet);
  }
  // The ordinal is used directly as the index, so t has to be one of the built-in actions.
  Action_Info& operator[](Action_Type t) { return infos[(int)t]; }
};

// Looks up each expected row by name and compares what the lookup and the table say about it, so
// name, ordinal and table position are checked against one another.
TEST(ActionTable, EveryRowHasItsOrdinalTitlesChordsAndFlags) {
  // An action added without a row here, or a row without an action, stops the test at once. The
  // loop below visits just the expected rows and would not notice a missing one.
  ASSERT_EQ(std::size(EXPECTED), (size_t)ACTION_TYPE_COUNT);
  Table table;
  for (const Expected_Row& row : EXPECTED) {
    // Adds the action's name to failures inside the loop; without it, a mismatch would not say
    // which of the rows it came from.
    SCOPED_TRACE(row.name);
    std::optional<Action_Type> type = action_type_from_name(row.name);
    // This has to be an assertion that ends the test, because the following lines dereference the
    // optional.
    ASSERT_TRUE(type.has_value());
    EXPECT_EQ((int)*type, row.ordinal);
    EXPECT_STREQ(action_type_name(*type), row.name);
    const Action_Info& info = table[*type];
    // Ends the test on a mismatch, so the titles below are read only when the table has as many as
    // the row expects.
    ASSERT_EQ(info.title_count, row.title_count);
    if (row.title_count > 0) {
      EXPECT_STREQ(info.titles[0], row.title);
    }
    if (row.title_count > 1) {
      EXPECT_STREQ(info.titles[1], row.second_title);
    }
    std::vector<Key_Chord> chords = chords_from_text(row.chords);
    // Both counts are asserted before the loop that indexes the arrays. In a new table the active
    // chords are a copy of the defaults; they part when an override is applied.
    ASSERT_EQ(info.default_chord_count, (int64_t)chords.size());
    ASSERT_EQ(info.chord_count, (int64_t)chords.size());
    for (size_t i = 0; i < chords.size(); i++) {
      EXPECT_EQ(info.default_chords[i], chords[i]) << i;
      EXPECT_EQ(info.chords[i], chords[i]) << i;
    }
    // Wrapping the flags in std::string compares the text. Comparing two const char pointers with
    // == would compare addresses.
    EXPECT_EQ(info.hold, std::string(row.flags) == "hold");
    EXPECT_EQ(info.no_repeat, std::string(row.flags) == "no_repeat");
    EXPECT_FALSE(info.custom);
  }
}

// Lookups that must fail: the name match is exact and case-sensitive, and ordinals just outside
// either end of the range have no name.
TEST(ActionTable, NamesOutsideTheTableAreNotFound) {
  EXPECT_FALSE(action_type_from_name("").has_value());
  // The enumerator is spelled delete_ because delete is a C++ keyword, but the action's name has
  // no underscore. The last line of this test checks the accepted spelling.
  EXPECT_FALSE(action_type_from_name("delete_").has_value());
  EXPECT_FALSE(action_type_from_name("Save").has_value());
  // The first ordinal past the end and, below, the one before the start both give a null pointer,
  // so a caller with an unchecked number has to test the result.
  EXPECT_EQ(action_type_name((Action_Type)ACTION_TYPE_COUNT), nullptr);
  EXPECT_EQ(action_type_name((Action_Type)-1), nullptr);
  EXPECT_EQ(*action_type_from_name("delete"), Action_Type::delete_);
}

// Pins the bit layout of a packed chord with literal numbers. chord_from_text builds on the same
// layout, so a change to it has to be made in both places.
TEST(ActionTable, ChordPacking) {
  EXPECT_EQ(key_chord_make(KEY_MODIFIER_CTRL, Key::S).value, 0x00370002u);
  // Alt is 1 and shift is 4, so the modifiers read back as 5. A scroll direction is a Key like any
  // other and packs the same way.
  Key_Chord c = key_chord_make(KEY_MODIFIER_ALT | KEY_MODIFIER_SHIFT, Key::mouse_scroll_down);
  EXPECT_EQ(key_chord_key(c), Key::mouse_scroll_down);
  EXPECT_EQ(key_chord_modifiers(c), 5);
  // Bits 8 to 15, between the modifiers and the key, stay zero.
  EXPECT_EQ(c.value & 0xff00u, 0u);
}

TEST(ActionTable, KeyNamesRoundTrip) {
  // Goes through each key value, so a key without a name, or two keys sharing one, fails: the
  // lookup can give back just one key for a given name.
  for (int k = 0; k < KEY_COUNT; k++) {
    EXPECT_EQ(key_from_name(key_name((Key)k)), (Key)k) << k;
  }
  EXPECT_FALSE(key_from_name("").has_value());
  EXPECT_FALSE(key_from_name("a").has_value());  // names are exact
  // As with actions, the enumerator del stands in for a C++ keyword while the name is the plain
  // word.
  EXPECT_EQ(key_from_name("delete"), Key::del);
}

// Builds the table with a logger that keeps its output, then checks the returned count and the
// text of each line.
TEST(ActionTable, StartLogsOneWarningPerUntitledAction) {
  Captured_Log log;
  Action_Info infos[ACTION_TYPE_COUNT];
  int warnings = action_infos_make(infos, &log.logger);
  // Listed in ordinal order, since the warnings come out in table order and are compared by index.
  // These are the rows of EXPECTED with title_count 0, without "none", which has no titles either
  // but causes no warning: 20 such rows, 19 warnings.
  const char* untitled[] = {
      "load_from_platform", "split_at_ns", "relocate_media", "reveal_media", "remove_font",
      "remove_font_and_clips", "render_pick_output", "toggle_renderer_heatmap",
      "toggle_debug_ui", "toggle_debug_redraw_ui", "toggle_sync_debug",
      "toggle_intraframe_debug", "toggle_cache_debug", "toggle_profiler_update",
      "disable_clip_visualizations", "toggle_thumbnails", "toggle_vsync", "toggle_skip_frames",
      "toggle_low_fps"};
  EXPECT_EQ(warnings, 19);
  std::vector<std::string> lines = log.lines();
  // Asserted before the loop, because a surplus line would index past the end of untitled.
  ASSERT_EQ(lines.size(), std::size(untitled));
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_EQ(lines[i], std::string("[WARN ] --- [action] Action '.") + untitled[i] + "' not registered!")
        << lines[i];
  }
}

// Shortens the override lists below. The arguments come in the order ctrl, alt, shift, so
// bind(true, false, true, "F5") is ctrl + shift + F5.
Keybind_Override_Bind bind(bool ctrl, bool alt, bool shift, const char* key) {
  return {.ctrl_or_cmd = ctrl, .alt_or_option = alt, .shift = shift, .key = key};
}

// Six overrides go in and three take effect. The others name an action that does not exist, one
// that is not registered, and one in the wrong case.
TEST(ActionTable, OverridesReplaceChordsOfNamedRegisteredActions) {
  Table table;
  App_Config config{};
  config.keybind_overrides = {
      {"save", {bind(true, false, true, "F5")}},
      // Four binds: the first three apply; an unknown key name binds `unknown`.
      {"delete", {bind(false, false, false, "K"), bind(false, true, false, "no_such_key"),
                  bind(true, true, true, "Z"), bind(false, false, false, "Y")}},
      {"toggle_playback", {}},             // no binds: unbound, still custom
      {"no_such_action", {bind(false, false, false, "A")}},
      {"split_at_ns", {bind(false, false, false, "A")}},  // not registered
      {"Save", {bind(false, false, false, "A")}},         // names are exact
  };
  action_infos_apply_overrides(table.infos, &config);

  const Action_Info& save = table[Action_Type::save];
  EXPECT_TRUE(save.custom);
  ASSERT_EQ(save.chord_count, 1);
  // The override replaces the active chords as a whole and does not add to them, so ctrl + S no
  // longer triggers save. The defaults checked on the next line keep it.
  EXPECT_EQ(save.chords[0], key_chord_make(KEY_MODIFIER_CTRL | KEY_MODIFIER_SHIFT, Key::F5));
  EXPECT_EQ(save.default_chords[0], key_chord_make(KEY_MODIFIER_CTRL, Key::S));

  const Action_Info& del = table[Action_Type::delete_];
  // Four binds were given and three are kept, in the order they were listed; the surplus is
  // dropped without rejecting the override.
  ASSERT_EQ(del.chord_count, 3);
  EXPECT_EQ(del.chords[0], key_chord_make(0, Key::K));
  // The unknown key name still uses up a slot and keeps its alt modifier, so the binds after it do
  // not move forward.
  EXPECT_EQ(del.chords[1], key_chord_make(KEY_MODIFIER_ALT, Key::unknown));
  EXPECT_EQ(del.chords[2], key_chord_make(KEY_MODIFIER_ALL, Key::Z));
  // The slot after the last active chord is read on purpose: it is still zero, so the fourth bind,
  // Y, was not written past the count.
  EXPECT_EQ(del.chords[3].value, 0u);
  EXPECT_EQ(del.default_chord_count, 3);

  // An empty bind list is a choice of its own: it removes the default space chord and marks the
  // action as custom, which sets it apart from an action with no override.
  EXPECT_TRUE(table[Action_Type::toggle_playback].custom);
  EXPECT_EQ(table[Action_Type::toggle_playback].chord_count, 0);
  EXPECT_FALSE(table[Action_Type::split_at_ns].custom);
  EXPECT_EQ(table[Action_Type::split_at_ns].chord_count, 0);

  // Adds up the flag over the whole table to catch an override that landed on an unrelated action.
  // The three are save, delete and toggle_playback.
  int custom = 0;
  for (const Action_Info& info : table.infos) custom += info.custom;
  EXPECT_EQ(custom, 3);
}

// The reverse path: customised rows become a list for the settings, which then has to rebuild the
// same table.
TEST(ActionTable, CustomActionsGoBackIntoTheSettingsInActionOrder) {
  Table table;
  App_Config config{};
  config.keybind_overrides = {
      {"toggle_playback", {}},
      {"save", {bind(true, true, false, "F5"), bind(false, false, true, "delete")}},
      {"no_such_action", {bind(false, false, false, "A")}},
  };
  action_infos_apply_overrides(table.infos, &config);
  std::vector<Keybind_Custom_Action> custom = action_infos_custom_actions(table.infos);
  // The list comes from the table and not from the config, so the override for no_such_action,
  // which changed no row, is gone from it.
  ASSERT_EQ(custom.size(), 2u);
  EXPECT_EQ(custom[0].action, "toggle_playback");
  // An action with all its chords removed is still listed, with no chords. Leaving it out would
  // bring its default back on the next start.
  EXPECT_TRUE(custom[0].chords.empty());
  EXPECT_EQ(custom[1].action, "save");
  ASSERT_EQ(custom[1].chords.size(), 2u);
  // Ctrl is 2 and alt is 1, so the two together give 3; shift alone gives 4 in the second chord.
  EXPECT_EQ(custom[1].chords[0].modifiers, 3);
  EXPECT_EQ(custom[1].chords[0].key, "F5");
  EXPECT_EQ(custom[1].chords[1].modifiers, 4);
  // Keys are listed by name and not by number, using the same names key_from_name reads.
  EXPECT_EQ(custom[1].chords[1].key, "delete");

  // Written and read back, the overrides give the same table.
  App_Config snapshot = config_snapshot_make(&config, nullptr, custom);
  // A second table starts from the defaults, so each custom row in it can have come only from the
  // snapshot.
  Table again;
  action_infos_apply_overrides(again.infos, &snapshot);
  for (int t = 0; t < ACTION_TYPE_COUNT; t++) {
    EXPECT_EQ(again.infos[t].custom, table.infos[t].custom) << t;
    // The counts must agree before the chords are compared one by one; the flag above is checked
    // separately, because an unbound action and one without default chords both have a count of 0.
    ASSERT_EQ(again.infos[t].chord_count, table.infos[t].chord_count) << t;
    for (int i = 0; i < table.infos[t].chord_count; i++) {
      EXPECT_EQ(again.infos[t].chords[i], table.infos[t].chords[i]);
    }
  }
}

}  // namespace
