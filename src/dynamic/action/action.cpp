/*
 * Decides which editor actions may run, queues them with their payloads and runs them. A request
 * carries a tagged payload, built by one of the action_params_ helpers or derived from the
 * selection, and push_action queues it if it passes the shared gate: availability rule, no text
 * focus, and a focused panel that the action admits. Key chords go through the same gate, but can
 * wait in chord_actions_held until keybind_actions_settle queues or drops them. process_actions
 * then walks the queue in order and calls the body registered for the type. The rules, the payload
 * builders and the bodies share state through App_State, mainly the timeline document, its
 * selection and the focused panel.
 */
#include "src/dynamic/action/action.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <unordered_set>

#include "src/dynamic/clipboard/clipboard.h"
#include "src/dynamic/effects/effect_clipboard.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/timeline/sync.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/translate.h"

Action_Params action_params_none() { return Action_Params{}; }

// The builders start from a value-initialised payload and set the tag together with the member it
// names. Readers test the tag before using that member, so the two must be written as a pair.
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

// The index is stored as given, with no range check at this point.
Action_Params action_params_marker(int64_t index) {
  Action_Params p{};
  p.tag = Action_Params_Tag::marker;
  p.marker.index = index;
  return p;
}

// With `all` or `ignore_links` the track is still stored as passed; this builder does not
// reconcile the fields with one another.
Action_Params action_params_split(int64_t ns, Track_Handle track, bool all, bool ignore_links) {
  Action_Params p{};
  p.tag = Action_Params_Tag::split;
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

// The stored path is a byte count plus bytes, cut at ACTION_PATH_MAX. push_action_with_path
// refuses longer paths before it gets here, so the cut matters just for direct callers.
Action_Params action_params_path(const char* path, int64_t len) {
  Action_Params p{};
  // A null path or a length of zero or less returns the payload without the file_path tag, so a
  // reader can tell that no path was given.
  if (len <= 0 || !path) return p;
  int64_t n = len < ACTION_PATH_MAX ? len : ACTION_PATH_MAX;
  p.tag = Action_Params_Tag::file_path;
  std::memcpy(p.file_path.path, path, (size_t)n);
  p.file_path.path_len = n;
  return p;
}

// The sequence timebase serves as the frame rate, and the playhead is an atomic nanosecond
// position, so the result is a snapshot that may be outdated by the next call.
int64_t action_playhead_frame(App_State* app) {
  Timeline_Document* doc = app->project.timeline;
  return action_frame_at(doc->sequence_timebase, doc->playhead.load(std::memory_order_acquire));
}

// Rounds down to the frame that contains time `t`. At 25 frames a second, 39,999,999 ns gives
// frame 0 and 40,000,000 ns gives frame 1. A rate or time below 1 gives frame 0.
int64_t action_frame_at(int64_t frame_rate, int64_t t) {
  if (frame_rate < 1 || t < 1) return 0;
  // The product is formed in 128 bits because rate times nanoseconds can exceed 64 bits for a
  // large `t`.
  __int128 f = (__int128)frame_rate * t / 1000000000;
  // The cap keeps the result within 32 bits, which lets render_frame_list_index_at_playhead cast
  // it to uint32_t without wrapping.
  return f > 0xffffffffLL ? 0xffffffffLL : (int64_t)f;
}

// Rounds up, so that action_frame_at maps the result back to the same frame. At 30 frames a
// second, frame 1 starts at 33,333,334 ns, and 30 times that is just over one second's worth,
// giving frame 1. Rounding down to 33,333,333 would give frame 0.
int64_t action_frame_start(int64_t frame_rate, int64_t n) {
  if (frame_rate < 1 || n <= 0) return 0;
  // Adding the rate minus one before the division is what turns truncation into rounding up.
  __int128 num = (__int128)n * 1000000000 + frame_rate - 1;
  return (int64_t)(num / frame_rate);
}

// Callers pass the English label; it is translated here, at the moment the checkpoint is made.
void action_checkpoint(App_State* app, bool modified, const char* english) {
  _history_checkpoint(&app->project, modified, tr(english));
}

void action_status(App_State* app, const char* text) { status_message_set(app, text); }

// ---------------------------------------------------------------------------
// Built-in tables.

namespace {

using A = Action_Type;

// What an action's payload has to be about, and what further choice the user must make before the
// payload is complete.
struct Subject_Row {
  Action_Subject subject;
  Action_Choice choice;
};

// One bit per panel type, at the position of its enum value. A uint16_t has room for values 0 to
// 15, which is the range action_panel_admits accepts.
constexpr uint16_t MASK_MEDIA = 1u << (int)Panel_Type::media;
constexpr uint16_t MASK_MONITOR = 1u << (int)Panel_Type::monitor;
constexpr uint16_t MASK_TIMELINE = 1u << (int)Panel_Type::timeline;
constexpr uint16_t MASK_EFFECTS = 1u << (int)Panel_Type::effects;

// Types that are not listed keep the zero-initialised row. An action that needs a payload from the
// selection has to be listed here, or action_subject_params will not look for one.
constexpr std::array<Subject_Row, ACTION_TYPE_COUNT> _subject_table() {
  std::array<Subject_Row, ACTION_TYPE_COUNT> t{};
  auto set = [&t](std::initializer_list<A> types, Action_Subject s, Action_Choice c) {
    for (A a : types) t[(size_t)a] = {s, c};
  };
  set({A::clear_clip_sync, A::move_clip_into_sync, A::slip_clip_into_sync, A::copy_effects},
      Action_Subject::clip, Action_Choice::none);
  set({A::add_transition}, Action_Subject::clip, Action_Choice::transition_kind);
  set({A::delete_transition}, Action_Subject::transition, Action_Choice::none);
  set({A::edit_marker, A::delete_marker}, Action_Subject::marker, Action_Choice::none);
  set({A::delete_track}, Action_Subject::track, Action_Choice::none);
  set({A::set_render_params_from_media, A::proxy_link_external}, Action_Subject::media, Action_Choice::none);
  set({A::keyframe_set_preset}, Action_Subject::keyframe, Action_Choice::keyframe_preset);
  set({A::keyframe_mirror_handle, A::keyframe_remove_handle}, Action_Subject::keyframe_handle,
      Action_Choice::none);
  set({A::keyframe_couple_components, A::keyframe_decouple_components}, Action_Subject::keyframe_channel,
      Action_Choice::none);
  return t;
}

// Maps a type to the panels that must have focus for it. A type that is left out keeps mask 0,
// which action_panel_admits reads as no restriction.
constexpr std::array<uint16_t, ACTION_TYPE_COUNT> _mask_table() {
  std::array<uint16_t, ACTION_TYPE_COUNT> t{};
  auto set = [&t](std::initializer_list<A> types, uint16_t mask) {
    // This assigns and does not combine, so a type listed in two groups would keep just the later
    // mask. An action shared by several panels therefore gets one joined mask, as `delete_` does.
    for (A a : types) t[(size_t)a] = mask;
  };
  set({A::cut,
       A::cut_clips,
       A::toggle_link,
       A::link_selected_clips,
       A::unlink_selected_clips,
       A::set_clips_synced,
       A::clear_clip_sync,
       A::move_clip_into_sync,
       A::slip_clip_into_sync,
       A::ripple_delete,
       A::ripple_cut,
       A::ripple_delete_clip_at_playhead,
       A::ripple_delete_gap_at_playhead,
       A::ripple_trim_start_to_playhead,
       A::ripple_trim_end_to_playhead,
       A::trim_start_to_playhead,
       A::trim_end_to_playhead,
       A::select_all_clips,
       A::select_clip_at_playhead,
       A::range_select_column,
       A::go_next_clip_edge,
       A::go_prev_clip_edge,
       A::track_cursor_up,
       A::track_cursor_down,
       A::track_swizzle_up,
       A::track_swizzle_down,
       A::insert_track,
       A::track_cursor_swap_section,
       A::track_toggle_lock,
       A::track_toggle_mute,
       A::track_toggle_solo,
       A::zoom_in_on_playhead,
       A::zoom_out_on_playhead,
       A::insert_marker_at_playhead,
       A::edit_marker,
       A::delete_marker,
       A::reset_clip_speed,
       A::toggle_clip_reverse,
       A::add_transition,
       A::delete_transition,
       A::keyframe_set_preset,
       A::keyframe_mirror_handle,
       A::keyframe_remove_handle,
       A::keyframe_couple_components,
       A::keyframe_decouple_components,
       A::curve_fit_view},
      MASK_TIMELINE);
  set({A::delete_}, MASK_MONITOR | MASK_TIMELINE | MASK_EFFECTS);
  set({A::add_text_clip, A::add_color_clip}, MASK_MONITOR | MASK_TIMELINE);
  set({A::select_all_media, A::remove_media, A::bin_create_from_selection, A::bin_rename, A::bin_dissolve,
       A::bin_remove, A::proxy_set_source, A::proxy_set_proxy, A::proxy_link_pair, A::proxy_link_by_name,
       A::proxy_link_external, A::proxy_unlink, A::proxy_swap_roles, A::proxy_use_proxy, A::proxy_use_source,
       A::proxy_generate, A::proxy_enable_all, A::proxy_disable_all},
      MASK_MEDIA);
  set({A::select_all_effects, A::copy_effect_parameters, A::paste_effect_parameters,
       A::paste_effect_parameters_static, A::duplicate_effects, A::delete_effects},
      MASK_EFFECTS);
  set({A::nudge_clip_left, A::nudge_clip_right, A::nudge_clip_up, A::nudge_clip_down, A::reset_monitor_zoom,
       A::close_monitor_media},
      MASK_MONITOR);
  return t;
}

// Both tables are built at compile time, so a lookup is a plain array read.
constexpr std::array<Subject_Row, ACTION_TYPE_COUNT> SUBJECTS = _subject_table();
constexpr std::array<uint16_t, ACTION_TYPE_COUNT> PANEL_MASKS = _mask_table();

// Guards the table lookups. Zero is rejected along with negative values and those past the end, so
// it can stand for no action.
bool _type_valid(Action_Type type) { return (int)type > 0 && (int)type < ACTION_TYPE_COUNT; }

}  // namespace

Action_Subject action_subject(Action_Type type) {
  return _type_valid(type) ? SUBJECTS[(size_t)type].subject : Action_Subject::none;
}

Action_Choice action_choice(Action_Type type) {
  return _type_valid(type) ? SUBJECTS[(size_t)type].choice : Action_Choice::none;
}

// An invalid type yields 0, the same as an unrestricted action. Such a type has no effect even
// when queued, because process_actions skips it.
uint16_t action_panel_mask(Action_Type type) { return _type_valid(type) ? PANEL_MASKS[(size_t)type] : 0; }

bool action_panel_admits(Action_Type type, int64_t panel_type) {
  uint16_t mask = action_panel_mask(type);
  if (mask == 0) return true;
  // The range is tested before the shift, since a negative shift count is undefined and the mask
  // has no bits above 15.
  if (panel_type < 0 || panel_type >= 16) return false;
  return (mask >> panel_type) & 1u;
}

// ---------------------------------------------------------------------------
// State the rules read.

namespace {

Timeline_Document* _doc(App_State* app) { return app->project.timeline; }

// Handle 0 stands for no clip and is not looked up.
const Clip* _live_clip(App_State* app, Clip_Handle handle) { return handle ? clip_get(_doc(app), handle) : nullptr; }

// A payload of another kind and a clip that is gone both come back as null, so the rules need one
// test for the two cases.
const Clip* _payload_clip(App_State* app, const Action_Params& params) {
  return params.tag == Action_Params_Tag::clip ? _live_clip(app, params.clip) : nullptr;
}

// Calls `f` with each selected clip that is still live with the generation
// it was selected with, in slot order, until `f` returns true.
template <typename F>
bool _any_selected_clip(App_State* app, F f) {
  Timeline_Document* doc = _doc(app);
  const Clip_Selection& sel = doc->clip_selection;
  // The selection is a bitmap with 64 pool slots to a word.
  for (int64_t w = 0; w < CLIP_POOL_SIZE / 64; w++) {
    uint64_t bits = sel.bits[w];
    while (bits) {
      // The word number and the lowest set bit give the slot: word 1 with bits 101000 gives 64 + 3
      // = 67. The loop condition keeps the word nonzero, which __builtin_ctzll requires.
      int64_t i = w * 64 + __builtin_ctzll(bits);
      // Clears the lowest set bit, so 101000 becomes 100000 and the next pass finds bit 5.
      bits &= bits - 1;
      // The handle is rebuilt with the generation stored at selection time, so a slot that has
      // since been reused for another clip does not pass as the selected one.
      const Clip* clip = clip_get(doc, Lf_Handle_Traits<Clip_Handle>::make((uint32_t)i, sel.generation[i]));
      if (clip && f(clip)) return true;
    }
  }
  return false;
}

// Reads the stored count. Unlike _any_selected_clip, it does not look up the clips.
int64_t _selected_count(App_State* app) { return _doc(app)->clip_selection.count; }
int64_t _range_count(App_State* app) { return _doc(app)->selected_range_count; }
const Selected_Item& _last_item(App_State* app) { return _doc(app)->focused; }

bool _text_focused(App_State* app) { return app->editor.keyboard_focus_id != 0; }

// Both the panel type and the state tag must match, because callers go on to read the state member
// that the tag selects.
Tab_Panel* _focused_of(App_State* app, Panel_Type type, Panel_State_Tag tag) {
  Tab_Panel* panel = focused_panel_get(app);
  return panel && panel->type == type && panel->state.tag == tag ? panel : nullptr;
}

bool _focused_effects_panel(App_State* app) {
  return _focused_of(app, Panel_Type::effects, Panel_State_Tag::effects) != nullptr;
}

// Focus on a monitor panel is not enough; a player must also be found under that panel's id.
bool _focused_monitor_player_open(App_State* app) {
  Tab_Panel* panel = _focused_of(app, Panel_Type::monitor, Panel_State_Tag::monitor);
  return panel && monitor_player_find(&app->monitor_players, app->editor.focused_panel);
}

// No context menu, no popup but the palette offering a choice, no maximised monitor.
bool _nothing_modal_open(App_State* app) {
  // A nonzero popup_action marks the palette as asking for a transition kind or a keyframe preset.
  // generate_actions_from_keybinds sets the two fields together.
  bool choice = app->open_popup == (int64_t)Popup_Kind::command_palette && app->editor.popup_action != 0;
  return !app->editor.context_menu_open && (app->open_popup == 0 || choice) &&
         !app->editor.monitor_maximized;
}

// The asset registry's view of a listed media file, through the project's service.
bool _media_entry(App_State* app, Asset_Hash hash, History_Media* out) {
  const Project_Services& sv = app->project.services;
  *out = History_Media{};
  // The order of the tests matters: the callback is reached only with a nonzero hash and when the
  // service is set. The output was reset first, so an early false leaves it empty.
  return hash && sv.media_entry && sv.media_entry(sv.user, hash, out);
}

bool _media_known(App_State* app, Asset_Hash hash) {
  History_Media m;
  return _media_entry(app, hash, &m);
}

bool _media_has_video_stream(App_State* app, Asset_Hash hash) {
  const Timeline_Services& sv = _doc(app)->services;
  // Unknown media and a missing stream service both count as having no video.
  if (!_media_known(app, hash) || !sv.media_stream) return false;
  for (int32_t i = 0; i < MEDIA_STREAMS_MAX; i++) {
    Media_Stream_Info info{};
    // A failed lookup does not end the search, so a video stream is found even if a lower index
    // yields nothing. `info` is fresh on each pass, so no old value carries over.
    if (sv.media_stream(sv.user, hash, i, &info) && info.is_video) return true;
  }
  return false;
}

// The project's media files, in list order.
std::vector<History_Media> _project_media(App_State* app) {
  std::vector<History_Media> out;
  const Project_Document& d = app->project.document;
  for (int64_t i = 0; i < d.active_media_count; i++) {
    History_Media m;
    // Listed files without a registry entry are dropped, so the result can be shorter than the
    // project's list.
    if (_media_entry(app, d.active_media[i].hash, &m)) out.push_back(m);
  }
  return out;
}

// The media and linked sources the proxy actions act on, as their bodies
// collect them.
std::vector<Asset_Hash> _proxy_media(App_State* app, bool all_if_empty) {
  std::vector<Asset_Hash> out;
  proxy_selection_collect_media(&app->media_jobs, all_if_empty, &out);
  return out;
}

std::vector<Asset_Hash> _proxy_sources(App_State* app, bool all_if_empty) {
  std::vector<Asset_Hash> out;
  proxy_selection_collect_sources(&app->media_jobs, all_if_empty, &out);
  return out;
}

Script_Render_State _render_state(App_State* app) { return export_script_state(&app->export_state); }


bool _timeline_has_clip(App_State* app) {
  const auto& clips = _doc(app)->clips;
  // Slots run from 1 to highest_index inclusive. Freed slots in between are skipped by the live
  // test, and the first live one settles the answer.
  for (int64_t i = 1; i <= clips.highest_index; i++)
    if (fixed_slot_map_is_live(&clips, i)) return true;
  return false;
}

const Clipboard_Buffer* _buffer(App_State* app, int64_t index) { return clipboard_buffer_get(app, index); }

// The rule depends on what the buffer holds, so the same paste action can be available for clips
// and unavailable for effects at the same moment.
bool _paste_available(App_State* app, const Action_Params& params) {
  // Without a clipboard_buffer payload the question is about buffer 0, which the effect paste
  // rules below also read.
  int64_t index = params.tag == Action_Params_Tag::clipboard_buffer ? params.clipboard_buffer : 0;
  const Clipboard_Buffer* b = _buffer(app, index);
  if (!b) return false;
  switch (b->kind) {
    case Clipboard_Kind::clips: return clipboard_buffer_clip_count(app, index) > 0;
    case Clipboard_Kind::keyframes: return clipboard_buffer_keyframe_count(app, index) > 0;
    // Effects in the buffer count for a plain paste only while an effects panel has focus.
    // Elsewhere they go through paste_effects, which has its own rule.
    case Clipboard_Kind::effects: return b->effect_count > 0 && _focused_effects_panel(app);
    case Clipboard_Kind::none:
    // Copied parameters are not pasted by this action; _paste_effect_parameters_available covers
    // them.
    case Clipboard_Kind::effect_parameters: return false;
  }
  return false;
}

// Shared by moving and slipping a clip into sync. It needs a live clip payload on an unlocked
// track whose computed offset is valid and not zero.
bool _sync_offset_nonzero(App_State* app, const Action_Params& params, bool slip) {
  const Clip* clip = _payload_clip(app, params);
  if (!clip || clip_on_locked_track(_doc(app), clip)) return false;
  // Slipping is limited to video and audio clips; moving takes the other clip types as well.
  if (slip && clip->type != Clip_Type::video && clip->type != Clip_Type::audio) return false;
  Sync_Offset offset = clip_sync_offset(_doc(app), clip);
  // `ok` is tested first because the shift has meaning only when an offset could be computed. A
  // shift of 0 means that nothing is left to correct.
  return offset.ok && offset.shift != 0;
}

// Example with clips at 0 to 100 and 150 to 200: a playhead at 120 passes the first clip, then
// meets one that starts later, so there is a gap. At 160 it lies inside the second clip, so there
// is none.
bool _gap_at_playhead(App_State* app) {
  // The index is brought up to date first, because focused_track_time_index just returns the
  // current buffer and does not refresh it.
  clip_time_index_sync(_doc(app));
  const Clip_Time_Index_List* list = focused_track_time_index(app);
  if (!list) return false;
  int64_t playhead = _doc(app)->playhead.load(std::memory_order_acquire);
  int64_t largest_end = INT64_MIN;
  for (int64_t i = 0; i < list->count; i++) {
    const Clip_Time_Index_Entry& e = list->data[i];
    // The first entry that ends after the playhead decides the answer, which relies on the list
    // being in time order. An entry that starts at or before the playhead covers it, so there is
    // no gap.
    if (e.end > playhead) return e.start > playhead && e.start > largest_end;
    if (e.end > largest_end) largest_end = e.end;
  }
  // Reached when the playhead is at or past the end of the last clip, or the track is empty. Open
  // space with no clip after it is not a gap to close.
  return false;
}

// A media, a font, or a clip (or keyframe) whose live clip shows one.
bool _inspectable_item(App_State* app) {
  const Selected_Item& item = _last_item(app);
  Clip_Handle clip = 0;
  switch (item.tag) {
    case Selected_Item_Tag::media:
    case Selected_Item_Tag::font: return true;
    case Selected_Item_Tag::clip: clip = item.clip; break;
    case Selected_Item_Tag::keyframe: clip = item.keyframe.clip; break;
    case Selected_Item_Tag::none: return false;
  }
  const Clip* c = _live_clip(app, clip);
  // A clip whose `src` is 0 has no source to show. Otherwise the source must be known either as
  // media or as a font.
  return c && c->src && (_media_known(app, c->src) || asset_is_font(app->asset_registry, c->src));
}

// A focused keyframe stands for the clip it belongs to. Other items give 0, which _live_clip turns
// into null.
Clip_Handle _item_clip(const Selected_Item& item) {
  if (item.tag == Selected_Item_Tag::clip) return item.clip;
  if (item.tag == Selected_Item_Tag::keyframe) return item.keyframe.clip;
  return 0;
}

// One removable thing is enough: a selected bin, a selected media not already waiting for removal,
// or the focused item.
bool _removable_selection(App_State* app) {
  const Media_Selection& sel = app->editor.media_selection;
  if (!sel.bins.empty()) return true;
  for (Asset_Hash hash : sel.media)
    if (!media_is_remove_pending(app, hash)) return true;
  // The focused item is the fallback when the media selection offers nothing, and it is how a font
  // qualifies.
  const Selected_Item& item = _last_item(app);
  if (item.tag == Selected_Item_Tag::font) return true;
  return item.tag == Selected_Item_Tag::media && !media_is_remove_pending(app, item.media);
}

// The bin limit applies first, whatever the payload.
bool _bin_create_available(App_State* app, const Action_Params& params) {
  if (app->project.document.bin_count >= BINS_MAX) return false;
  // A bin payload makes the action available without any selected media.
  if (params.tag == Action_Params_Tag::bin) return true;
  const Media_Selection& sel = app->editor.media_selection;
  // A selection that includes bins is refused, even when media are selected along with them.
  if (!sel.bins.empty()) return false;
  // The selection is checked against the project's own list, so hashes that are no longer in the
  // project do not make the action available. The set keeps the test cheap when both lists are
  // long.
  std::unordered_set<Asset_Hash> selected(sel.media.begin(), sel.media.end());
  const Project_Document& d = app->project.document;
  for (int64_t i = 0; i < d.active_media_count && !selected.empty(); i++)
    if (selected.count(d.active_media[i].hash)) return true;
  return false;
}

// A clip payload asks whether that clip has effects, and an effect payload whether it names any.
// With neither, a single selected clip or a selection in the focused effects panel is enough.
bool _copy_effects_available(App_State* app, const Action_Params& params) {
  if (params.tag == Action_Params_Tag::clip) {
    const Clip* clip = _payload_clip(app, params);
    return clip && clip->effect_count > 0;
  }
  if (params.tag == Action_Params_Tag::effect_targets) return action_effect_targets(app, params).count > 0;
  return _selected_count(app) == 1 || action_effect_targets(app, params).count > 0;
}

// One clip that accepts at least one buffered effect is enough.
bool _paste_effects_available(App_State* app, const Action_Params& params) {
  const Clipboard_Buffer* b = _buffer(app, 0);
  if (!b) return false;
  // A payload that names a clip restricts the question to that clip, and the selection is not
  // consulted.
  if (params.tag == Action_Params_Tag::effect_targets) {
    const Clip* clip = _live_clip(app, params.effect_targets.clip);
    return clip && clipboard_effects_count_accepted(clip, b) > 0;
  }
  if (b->kind != Clipboard_Kind::effects || b->effect_count < 1) return false;
  return _any_selected_clip(app, [b](const Clip* c) { return clipboard_effects_count_accepted(c, b) > 0; });
}

// Parameters fit just the kind of effect they were copied from, so this wants exactly one live
// target, exactly one buffered effect, and equal kinds.
bool _paste_effect_parameters_available(App_State* app, const Action_Params& params) {
  Effect_Targets targets = action_effect_targets(app, params);
  if (targets.count != 1) return false;
  const Effect* effect = effect_get(_doc(app), targets.effects[0]);
  const Clipboard_Buffer* b = _buffer(app, 0);
  return effect && b && b->kind == Clipboard_Kind::effect_parameters && b->effect_count == 1 &&
         b->effects[0].params.kind == effect->params.kind;
}

// Some target whose kind does not carry `flag` (a kind without a schema counts as allowed).
bool _some_target_without(App_State* app, const Action_Params& params, uint8_t flag) {
  // One qualifying target is enough. With two targets, one immutable and one not, delete_effects
  // is still available. Targets whose effect is gone are passed over.
  Effect_Targets targets = action_effect_targets(app, params);
  for (int64_t i = 0; i < targets.count; i++) {
    const Effect* effect = effect_get(_doc(app), targets.effects[i]);
    if (!effect) continue;
    const Effect_Schema* schema = effect_schema(effect->params.kind);
    if (!schema || !(schema->flags & flag)) return true;
  }
  return false;
}

// `couple` is the state the user wants. The answer is true when the channel belongs to a field
// with several components that is not in that state yet.
bool _couple_available(App_State* app, const Action_Params& params, bool couple) {
  if (params.tag != Action_Params_Tag::keyframe_channel) return false;
  const Keyframe_Channel_ID& id = params.keyframe_channel;
  const Effect* effect = effect_get(_doc(app), id.effect);
  // The index comes from the payload, so it is held against both the array size and the number of
  // channels this effect type uses before it is used to read anything.
  if (!effect || id.channel_idx < 0 || id.channel_idx >= EFFECT_CHANNEL_COUNT ||
      id.channel_idx >= effect_type_channel_count(effect)) {
    return false;
  }
  const Effect_Schema* schema = effect_schema(effect->params.kind);
  // Leads from the channel to its field in the schema, since coupling belongs to the field and not
  // to the one component that was named.
  int64_t field_idx = effect->channels[id.channel_idx].field_idx;
  if (!schema || field_idx < 0 || field_idx >= schema->field_count) return false;
  const Effect_Field& field = schema->fields[field_idx];
  if (field.components < 2 || field.channel < 0 || field.channel >= EFFECT_CHANNEL_COUNT) return false;
  // The flag is read from the field's own channel index, whichever component the payload names. If
  // a field starts at channel 4 and the payload says 5, channel 4 is the one consulted.
  const Keyframe_Channel& first = effect->channels[field.channel];
  // Colour channels are excluded, and so is a request that would change nothing.
  return !first.is_color && first.coupled != couple;
}

}  // namespace

// ---------------------------------------------------------------------------
// Predicates.

bool selection_has_selected_keyframes(App_State* app) {
  Timeline_Document* doc = _doc(app);
  return _any_selected_clip(app, [doc](const Clip* clip) {
    // The count stored in the clip is also held to the size of its effect array.
    for (int64_t e = 0; e < clip->effect_count && e < CLIP_MAX_EFFECTS; e++) {
      const Effect* effect = effect_get(doc, clip->effects[e]);
      if (!effect) continue;
      for (const Keyframe_Channel& ch : effect->channels)
        for (int64_t k = 0; k < ch.keyframes.count; k++)
          if (ch.keyframes.data[k].selected) return true;
    }
    return false;
  });
}

// Links form a chain through prev and next, so one neighbour on either side is enough. The
// neighbour itself need not be selected.
bool selection_has_linked_clip(App_State* app) {
  return _any_selected_clip(app, [](const Clip* clip) { return clip->prev != 0 || clip->next != 0; });
}

// Media unknown to the registry count as not pending, without asking the media jobs.
bool media_is_remove_pending(App_State* app, Asset_Hash hash) {
  return _media_known(app, hash) && media_remove_pending(&app->media_jobs, hash);
}

// Video and audio tracks are counted apart, and the last one of either sort cannot go. With one
// video and three audio tracks, an audio track is deletable and the video track is not.
bool track_is_deletable(App_State* app, Track_Handle handle) {
  Timeline_Document* doc = _doc(app);
  const Track* track = handle ? track_get(doc, handle) : nullptr;
  if (!track || (track->flags & track_locked)) return false;
  for (int64_t i = 0; i < doc->video_track_count; i++)
    if (doc->video_tracks[i] == handle) return doc->video_track_count > 1;
  for (int64_t i = 0; i < doc->audio_track_count; i++)
    if (doc->audio_tracks[i] == handle) return doc->audio_track_count > 1;
  return false;
}

// Returns a pointer into the index itself, not a copy. Callers that need fresh data run
// clip_time_index_sync first, and null means no usable track or a locked one.
const Clip_Time_Index_List* focused_track_time_index(App_State* app) {
  Timeline_Document* doc = _doc(app);
  Track_Handle handle = track_cursor_track(app);
  uint32_t slot = handle_index(handle);
  // The slot indexes a fixed array below, so slot 0 and slots past the pool are turned away here.
  if (!handle || slot == 0 || slot >= TRACK_POOL_SIZE) return nullptr;
  const Track* track = track_get(doc, handle);
  if (track && (track->flags & track_locked)) return nullptr;
  int64_t current = doc->time_index.current.load(std::memory_order_acquire);
  // Two buffers take turns, and the low bit of the counter picks the current one: 6 gives buffer 0
  // and 7 gives buffer 1.
  return &doc->time_index.buffers[current & 1].lists[slot];
}

// Finds the rendered frame under the playhead during the video stage. `index` may be null when the
// caller needs only the yes or no, as the availability rule does.
bool render_frame_list_index_at_playhead(App_State* app, int64_t* index) {
  Render_Job* job = &app->export_state.job;
  Script_Render_State s = _render_state(app);
  // A rewind that has been requested but not yet taken up blocks another one.
  if (s != Script_Render_State::video || job->rewind_requested.load(std::memory_order_acquire) != 0) return false;
  int64_t frame = action_playhead_frame(app);
  // The usable range runs from begin_frame up to, but not including, read_idx. With 100 and 250,
  // frames 100 to 249 qualify.
  if (frame < (int64_t)job->config.begin_frame || frame >= (int64_t)job->read_idx.load(std::memory_order_acquire)) {
    return false;
  }
  int64_t found = render_frame_list_index(job, (uint32_t)frame);
  if (found < 0) return false;
  if (index) *index = found;
  return true;
}

bool render_progress_before_playhead(App_State* app) {
  Script_Render_State s = _render_state(app);
  if (s == Script_Render_State::done || s == Script_Render_State::failed) return false;
  // The comparison is strict: with read_idx at 250 a playhead on frame 251 qualifies and one on
  // frame 250 does not.
  return (int64_t)app->export_state.job.read_idx.load(std::memory_order_acquire) < action_playhead_frame(app);
}

// ---------------------------------------------------------------------------
// Availability.

bool action_is_available(App_State* app, Action_Type type, const Action_Params& params) {
  // Says whether the action makes sense in the current state. Text focus and panel focus are left
  // to _gate, so callers that ask here directly get an answer without those two.
  const Media_Selection& media_sel = app->editor.media_selection;
  // Inspecting, relocating and revealing act on the single focused item, so they are withheld when
  // several media are selected.
  bool one_media_at_most = media_sel.media.size() <= 1;
  bool idle = _render_state(app) == Script_Render_State::idle;
  bool recording = app->audio.recording_active.load(std::memory_order_acquire);
  switch (type) {
    case A::copy_media_to_project:
      return !app->project.project_path.empty() && app->project.document.active_media_count > 0 &&
             app->media_jobs.gather.state.load(std::memory_order_acquire) == GATHER_IDLE;
    // Any one source will do: a focused effects panel, selected keyframes, a range or a clip.
    case A::copy:
    case A::copy_to_buffer:
      return _focused_effects_panel(app) || selection_has_selected_keyframes(app) || _range_count(app) > 0 ||
             _selected_count(app) > 0;
    case A::cut:
    case A::ripple_delete:
    case A::ripple_cut:
    case A::range_select_column: return _range_count(app) > 0 || _selected_count(app) > 0;
    case A::paste: return _paste_available(app, params);
    case A::toggle_link:
    case A::link_selected_clips:
    // Linking and syncing relate clips to each other, so at least two must be selected.
    case A::set_clips_synced: return _selected_count(app) > 1;
    case A::unlink_selected_clips: return _selected_count(app) > 0 && selection_has_linked_clip(app);
    case A::clear_clip_sync: {
      const Clip* clip = _payload_clip(app, params);
      return clip && clip->sync_group != 0;
    }
    case A::move_clip_into_sync: return _sync_offset_nonzero(app, params, false);
    case A::slip_clip_into_sync: return _sync_offset_nonzero(app, params, true);
    case A::ripple_delete_gap_at_playhead: return _gap_at_playhead(app);
    // This and close_monitor_media test the same player in opposite ways, so at most one of them
    // is available at a time and both can share a key.
    case A::deselect_all: return _nothing_modal_open(app) && !_focused_monitor_player_open(app);
    case A::close_monitor_media: return _nothing_modal_open(app) && _focused_monitor_player_open(app);
    case A::nudge_clip_left:
    case A::nudge_clip_right:
    case A::nudge_clip_up:
    case A::nudge_clip_down: return !_focused_monitor_player_open(app);
    case A::delete_track: return params.tag == Action_Params_Tag::track && track_is_deletable(app, params.track);
    case A::inspect_media: return one_media_at_most && _inspectable_item(app);
    case A::inspect_clip: return _live_clip(app, _item_clip(_last_item(app))) != nullptr;
    case A::relocate_media: {
      Selected_Item_Tag tag = _last_item(app).tag;
      return one_media_at_most && (tag == Selected_Item_Tag::media || tag == Selected_Item_Tag::font);
    }
    case A::reveal_media: {
      const Selected_Item& item = _last_item(app);
      History_Media m;
      return one_media_at_most && item.tag == Selected_Item_Tag::media && _media_entry(app, item.media, &m) &&
             m.path && m.path_length > 0;
    }
    case A::remove_media:
    case A::remove_font:
    case A::remove_font_and_clips: return _removable_selection(app);
    case A::set_render_params_from_media:
      return one_media_at_most && idle && params.tag == Action_Params_Tag::selected_media &&
             _media_has_video_stream(app, params.selected_media.media);
    case A::bin_create_from_selection: return _bin_create_available(app, params);
    case A::bin_rename: return action_bin_targets(app, params).size() == 1;
    case A::bin_dissolve:
    case A::bin_remove: return !action_bin_targets(app, params).empty();
    case A::proxy_set_source:
    case A::proxy_set_proxy: {
      // The sources are collected once, before the loop, and reused for each candidate. One media
      // that has no proxy and no entry among the sources makes the action available.
      Proxy_Sources sources;
      proxy_sources_collect(&app->media_jobs, &sources);
      for (Asset_Hash m : _proxy_media(app, false)) {
        Media_Proxy_Link link{};
        if (media_proxy_link_get(&app->media_jobs, m, &link) && link.proxy == 0 &&
            proxy_sources_find(sources, m) == 0) {
          return true;
        }
      }
      return false;
    }
    case A::proxy_link_pair: return _proxy_media(app, false).size() == 2;
    case A::proxy_link_by_name: return _proxy_media(app, true).size() > 1;
    case A::proxy_link_external: {
      // A payload narrows the question to the one media it names. Without it, any project media
      // that lacks a proxy is enough.
      if (params.tag == Action_Params_Tag::selected_media) {
        History_Media m;
        return _media_entry(app, params.selected_media.media, &m) && m.proxy == 0;
      }
      for (const History_Media& m : _project_media(app))
        if (m.proxy == 0) return true;
      return false;
    }
    case A::proxy_unlink:
    case A::proxy_swap_roles: return !_proxy_sources(app, false).empty();
    case A::proxy_use_proxy:
    case A::proxy_use_source: {
      // Switching is offered only where it would change something: use_source needs a link whose
      // proxy is in use, and use_proxy needs one whose proxy is not.
      bool want_in_use = type == A::proxy_use_source;
      for (Asset_Hash s : _proxy_sources(app, true)) {
        Media_Proxy_Link link{};
        if (media_proxy_link_get(&app->media_jobs, s, &link) && link.use_proxy == want_in_use) return true;
      }
      return false;
    }
    case A::proxy_generate: {
      Proxy_Sources sources;
      proxy_sources_collect(&app->media_jobs, &sources);
      for (Asset_Hash m : _proxy_media(app, false))
        if (proxy_is_eligible(&app->media_jobs, m, sources)) return true;
      return false;
    }
    case A::proxy_enable_all:
    case A::proxy_disable_all: {
      // The same reasoning as for the two use actions, but over the whole project and regardless
      // of the selection.
      bool want_in_use = type == A::proxy_disable_all;
      for (const History_Media& m : _project_media(app))
        if (m.proxy != 0 && m.use_proxy == want_in_use) return true;
      return false;
    }
    case A::copy_effects: return _copy_effects_available(app, params);
    case A::paste_effects:
    case A::paste_effects_static: return _paste_effects_available(app, params);
    case A::copy_effect_parameters: return action_effect_targets(app, params).count == 1;
    case A::paste_effect_parameters:
    case A::paste_effect_parameters_static: return _paste_effect_parameters_available(app, params);
    case A::duplicate_effects: return _some_target_without(app, params, effect_schema_singular);
    case A::delete_effects: return _some_target_without(app, params, effect_schema_immutable);
    case A::reset_clip_speed:
      // Speed 2.0 qualifies, and so does 1.0 in reverse; 1.0 forward has nothing to reset. A speed
      // of 0 or less does not count as changed by itself.
      return _any_selected_clip(app, [](const Clip* c) { return (c->speed > 0 && c->speed != 1.0f) || c->reversed; });
    case A::keyframe_couple_components: return _couple_available(app, params, true);
    case A::keyframe_decouple_components: return _couple_available(app, params, false);
    // Waits for the encoder probe to finish and excludes a running recording.
    // start_audio_recording has the matching test, so neither can be started while the other is
    // active.
    case A::render_start:
      return _timeline_has_clip(app) && idle &&
             app->export_state.encoder_probe_done.load(std::memory_order_acquire) && !recording;
    case A::render_toggle_pause:
    case A::render_cancel: return !idle;
    case A::render_rewind_playhead: return render_frame_list_index_at_playhead(app, nullptr);
    // The start of the range is fixed once a render is under way. The end has looser rules below
    // and can still move while frames remain ahead.
    case A::render_set_begin_playhead:
    case A::render_reset_begin:
    case A::render_pick_output: return idle;
    case A::render_set_end_playhead: return render_progress_before_playhead(app);
    case A::render_reset_end: {
      Script_Render_State s = _render_state(app);
      return s != Script_Render_State::done && s != Script_Render_State::failed;
    }
    case A::screenshot_monitor: return app->screenshot.stage == screenshot_idle;
    case A::start_audio_recording: return !recording && idle;
    // Types without a rule are available, so a new action that depends on state needs its own
    // case.
    default: return true;
  }
}

// ---------------------------------------------------------------------------
// Payloads from the selection.

bool action_subject_params(App_State* app, Action_Type type, Action_Params* out) {
  *out = Action_Params{};
  // Fills the payload from what is selected or focused, according to the action's subject. False
  // means that no fitting subject exists, and `out` then holds an empty payload.
  Timeline_Document* doc = _doc(app);
  const Selected_Item& item = _last_item(app);
  switch (action_subject(type)) {
    // An action without a subject succeeds with the empty payload.
    case Action_Subject::none: return true;
    case Action_Subject::clip: {
      // The focused clip wins over the rest of the selection.
      if (item.tag == Selected_Item_Tag::clip) {
        *out = action_params_clip(item.clip);
        return true;
      }
      // With no focused clip, the selected clip in the lowest pool slot is taken, which need not
      // be the earliest on the timeline. Its liveness is not tested here; rules that use
      // _payload_clip do that.
      const Clip_Selection& sel = doc->clip_selection;
      for (int64_t w = 0; w < CLIP_POOL_SIZE / 64; w++) {
        // Empty words are skipped because __builtin_ctzll is undefined for 0.
        if (!sel.bits[w]) continue;
        int64_t i = w * 64 + __builtin_ctzll(sel.bits[w]);
        *out = action_params_clip(Lf_Handle_Traits<Clip_Handle>::make((uint32_t)i, sel.generation[i]));
        return true;
      }
      return false;
    }
    case Action_Subject::track: {
      Track_Handle track = track_cursor_track(app);
      if (!track) return false;
      *out = action_params_track(track);
      return true;
    }
    case Action_Subject::keyframe:
      if (item.tag != Selected_Item_Tag::keyframe) return false;
      out->tag = Action_Params_Tag::keyframe;
      out->keyframe = item.keyframe;
      return true;
    case Action_Subject::keyframe_channel: {
      // The channel comes from the curve editor, not from the focused item. A clip handle of 0
      // there means that no channel is chosen.
      const Keyframe_Channel_ID& channel = app->editor.curve_editor.channel;
      if (channel.clip == 0) return false;
      out->tag = Action_Params_Tag::keyframe_channel;
      out->keyframe_channel = channel;
      return true;
    }
    case Action_Subject::media:
      // The focused item supplies the media hash, and the stream is filled in as 0.
      if (item.tag != Selected_Item_Tag::media) return false;
      *out = action_params_selected_media(item.media, 0);
      return true;
    // Nothing in the selection identifies these, so their payload has to come from the caller. A
    // key chord bound to such an action does nothing.
    case Action_Subject::transition:
    case Action_Subject::keyframe_handle:
    case Action_Subject::marker: return false;
  }
  return false;
}

// Combines the subject with a choice packed in 16 bits, the kind of choice in the high byte and
// its value in the low byte: 0x0203 is kind 2, value 3. On failure `out` is left empty.
bool action_make_params(App_State* app, Action_Type type, uint16_t choice, Action_Params* out) {
  Action_Params subject;
  if (!action_subject_params(app, type, &subject)) {
    *out = Action_Params{};
    return false;
  }
  uint8_t high = (uint8_t)(choice >> 8);
  uint8_t low = (uint8_t)(choice & 0xff);
  switch (action_choice(type)) {
    case Action_Choice::none: *out = subject; return true;
    case Action_Choice::transition_kind:
      // The high byte must match the action's own kind of choice, so a preset cannot be read as a
      // transition. The low byte is bounded before the cast to the enum.
      if (high != (uint8_t)Action_Choice::transition_kind || subject.tag != Action_Params_Tag::clip ||
          low > (uint8_t)Transition_Kind::ramp_out) {
        break;
      }
      *out = action_params_transition(subject.clip, (Transition_Kind)low);
      return true;
    case Action_Choice::keyframe_preset:
      // The payload carries just the preset. The keyframe found above is not passed on, but the
      // call fails if none is focused.
      if (high != (uint8_t)Action_Choice::keyframe_preset || low > (uint8_t)Keyframe_Preset::custom) break;
      *out = action_params_keyframe_preset((Keyframe_Preset)low);
      return true;
  }
  *out = Action_Params{};
  return false;
}

// An explicit payload wins, and an empty one falls back to the selection in the focused effects
// panel. Payloads of other kinds name no effects and give an empty list.
Effect_Targets action_effect_targets(App_State* app, const Action_Params& params) {
  Effect_Targets out{};
  if (params.tag == Action_Params_Tag::effect_targets) {
    // Payloads come from scripts too: a count outside the list is cut to it.
    out = params.effect_targets;
    out.count = out.count < 0 ? 0 : out.count > ACTION_EFFECT_TARGETS_MAX ? ACTION_EFFECT_TARGETS_MAX : out.count;
    return out;
  }
  if (params.tag != Action_Params_Tag::none) return out;
  Tab_Panel* panel = _focused_of(app, Panel_Type::effects, Panel_State_Tag::effects);
  if (!panel) return out;
  const Panel_State_Effects& state = panel->state.effects;
  Clip_Handle handle = panel_target_clip(app, &state);
  const Clip* clip = _live_clip(app, handle);
  // The panel remembers which clip its effect selection was made on. If it now targets another
  // clip, that selection is ignored.
  if (!clip || state.effect_selection_clip != handle) return out;
  out.clip = handle;
  int64_t selected = state.effect_selection_count < EFFECT_SELECTION_MAX ? state.effect_selection_count
                                                                          : EFFECT_SELECTION_MAX;
  // The clip's effects drive the outer loop, so targets come out in clip order: effects A, B, C
  // with C and A selected give A, C. Selected effects that have left the clip drop out.
  for (int64_t e = 0; e < clip->effect_count && e < CLIP_MAX_EFFECTS; e++) {
    if (out.count >= ACTION_EFFECT_TARGETS_MAX) break;
    for (int64_t s = 0; s < selected; s++) {
      if (state.effect_selection[s] == clip->effects[e]) {
        out.effects[out.count++] = clip->effects[e];
        // Stops at the first match, so an effect listed twice in the selection is added once.
        break;
      }
    }
  }
  return out;
}

std::vector<Bin_ID> action_bin_targets(App_State* app, const Action_Params& params) {
  std::vector<Bin_ID> out;
  const Project_Document& d = app->project.document;
  for (int64_t i = 0; i < d.bin_count && i < BINS_MAX; i++) {
    Bin_ID id = d.bins[i].id;
    // A bin payload picks that one bin, otherwise the selected bins are taken. The result follows
    // document order, and an id that the document lacks gives an empty list, which makes the bin
    // actions unavailable.
    bool wanted = params.tag == Action_Params_Tag::bin ? id == params.bin
                                                       : bin_selection_has(&app->editor.media_selection, id);
    if (wanted) out.push_back(id);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The gate and the queue.

namespace {

// The single test behind push_action, action_can_push and the key chords. Keeping it in one place
// means that a button's enabled state agrees with what pushing would do.
bool _gate(App_State* app, Action_Type type, const Action_Params& params) {
  return action_is_available(app, type, params) && !_text_focused(app) &&
         action_panel_admits(type, (int64_t)app->editor.focused_panel_type);
}

}  // namespace

// Does not consult the gate; callers that need it must have asked before. False means that memory
// ran out and the action was dropped.
bool action_queue_append(App_State* app, Action_Type type, const Action_Params& params) {
  try {
    app->action_queue.push_back({type, params});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A request that fails the gate is dropped silently. Use action_can_push to learn the answer
// beforehand.
void push_action(App_State* app, Action_Type type, const Action_Params& params) {
  if (_gate(app, type, params)) action_queue_append(app, type, params);
}

bool action_can_push(App_State* app, Action_Type type, const Action_Params& params) {
  return _gate(app, type, params);
}

void push_action_with_path(App_State* app, Action_Type type, const char* path, int64_t len) {
  // A cut path would open or overwrite some other file; refuse it instead.
  if (path && len > ACTION_PATH_MAX) {
    LOG_WARNF(app->logger, "[action] path of %lld bytes refused for %s", (long long)len, action_type_name(type));
    action_status(app, tr_format("The path is too long (%v bytes); nothing was done.", len).c_str());
    return;
  }
  // A null or empty path is still pushed, as a payload without the file_path tag.
  push_action(app, type, action_params_path(path, len));
}

// Reports keys that are down now, not ones just pressed, and looks at neither the gate nor
// keyboard capture.
bool action_chord_held(const App_State* app, Action_Type type) {
  if (!_type_valid(type)) return false;
  const Action_Info& info = app->actions[(int)type];
  uint8_t held = input_modifiers_held(&app->input);
  for (int64_t i = 0; i < info.chord_count && i < ACTION_CHORD_CAPACITY; i++) {
    Key key = key_chord_key(info.chords[i]);
    uint8_t mods = key_chord_modifiers(info.chords[i]);
    // Unknown keys and values outside the key range are skipped before the input state is asked
    // about them.
    if (key == Key::unknown || (int)key < 0 || (int)key >= KEY_COUNT) continue;
    // Extra modifiers are tolerated, but missing ones are not. A chord needing bits 01 matches
    // when 11 is held; a chord needing 11 does not match when 01 is held.
    if (input_key_down(&app->input, key) && (mods & held) == mods) return true;
  }
  return false;
}

// Runs before the interface is built and is paired with keybind_actions_settle afterwards, which
// empties the waiting list.
void generate_actions_from_keybinds(App_State* app) {
  app->chord_actions_held.clear();
  if (app->editor.keyboard_capture != 0) return;
  // A click into a text field gives it the keyboard only while the
  // interface is built, after this: keys typed in the same frame are its.
  bool may_focus = input_key_pressed(&app->input, Key::mouse_l) || input_key_pressed(&app->input, Key::mouse_r);
  for (int t = 1; t < ACTION_TYPE_COUNT; t++) {
    Action_Type type = (Action_Type)t;
    const Action_Info& info = app->actions[t];
    // Hold actions are left out because they are polled through action_chord_held.
    if (info.title_count == 0 || info.hold || info.chord_count == 0) continue;
    // Chords first: the availability rules are pure, and most actions fire on no key.
    int64_t fired = 0;
    // Counts chords, not actions: if two chords of one action trigger in the same frame, it is
    // queued twice.
    for (int64_t c = 0; c < info.chord_count && c < ACTION_CHORD_CAPACITY; c++)
      if (key_chord_triggered(&app->input, info.chords[c], info.no_repeat)) fired++;
    if (fired == 0) continue;
    Action_Params params;
    // The payload comes first, since the availability rules inside the gate may depend on it.
    if (!action_subject_params(app, type, &params) || !_gate(app, type, params)) continue;
    for (int64_t i = 0; i < fired; i++) {
      // An action that still needs a choice is not queued. It opens the palette with popup_action
      // set, and the payload found here is not kept.
      if (action_choice(type) != Action_Choice::none) {
        app->open_popup = (int64_t)Popup_Kind::command_palette;
        app->editor.popup_action = t;
        // Discards the characters typed with the chord, so they do not also arrive as text in the
        // palette.
        app->input.text_input_count = 0;
      } else if (may_focus) {
        // The typed text is kept in this branch, because a text field may still claim it. If
        // memory runs out, the action is dropped.
        try {
          app->chord_actions_held.push_back({type, params});
        } catch (const std::bad_alloc&) {
        }
      } else {
        action_queue_append(app, type, params);
        app->input.text_input_count = 0;
      }
    }
  }
}

// Call it once the interface is built and it is known whether a text field took the keys. If one
// did, the waiting actions are dropped, since the keys were typing.
void keybind_actions_settle(App_State* app, bool text_keys_taken) {
  if (!text_keys_taken) {
    // They passed the gate when the chord fired and are not tested again.
    for (const Queued_Action& a : app->chord_actions_held) action_queue_append(app, a.type, a.params);
  }
  app->chord_actions_held.clear();
}

// ---------------------------------------------------------------------------
// The processor and the rows that belong to no topic.

namespace {

void _undo(App_State* app, const Action_Params&) {
  // A running recording is switched off before the history changes; the same order holds for redo.
  if (app->audio.recording_active.load(std::memory_order_acquire)) audio_recording_set_active(&app->audio, false);
  history_undo(&app->project);
}

void _redo(App_State* app, const Action_Params&) {
  if (app->audio.recording_active.load(std::memory_order_acquire)) audio_recording_set_active(&app->audio, false);
  history_redo(&app->project);
}

// The picker then queues copy or paste with the chosen buffer.
void _copy_to_buffer(App_State* app, const Action_Params&) {
  app->open_popup = (int64_t)Popup_Kind::clipboard_buffers;
  app->editor.popup_action = (int64_t)A::copy;
}

void _paste_from_buffer(App_State* app, const Action_Params&) {
  app->open_popup = (int64_t)Popup_Kind::clipboard_buffers;
  app->editor.popup_action = (int64_t)A::paste;
}

// Hold actions are read as held chords by the timeline; the debug toggle has no effect.
void _nothing(App_State*, const Action_Params&) {}

// The actions whose held chords keep a nudge burst going.
constexpr A NUDGES[] = {A::nudge_clip_left, A::nudge_clip_right, A::nudge_clip_up, A::nudge_clip_down};

bool _nudge_burst_going_on(App_State* app) {
  // Once a text field has the keyboard, held keys belong to it, so the burst counts as over.
  if (_text_focused(app)) return false;
  for (A a : NUDGES)
    if (action_chord_held(app, a)) return true;
  return false;
}

}  // namespace

void action_bodies_make(Action_Body_Table table) {
  // Cleared first, so a type that no group registers stays null and process_actions passes over
  // it. The table must have ACTION_TYPE_COUNT entries.
  for (int i = 0; i < ACTION_TYPE_COUNT; i++) table[i] = nullptr;
  action_bodies_clip(table);
  action_bodies_view(table);
  action_bodies_project(table);
  action_bodies_marker(table);
  action_bodies_track(table);
  action_bodies_selection(table);
  // Set after the topic groups, so these entries win over anything a group wrote for the same
  // types.
  table[(int)A::undo] = _undo;
  table[(int)A::redo] = _redo;
  table[(int)A::copy_to_buffer] = _copy_to_buffer;
  table[(int)A::paste_from_buffer] = _paste_from_buffer;
  // Relies on the hold actions being contiguous in the enum from timeline_knife_hold to
  // timeline_marker_hold. A type inserted between them would lose its body here.
  for (int i = (int)A::timeline_knife_hold; i <= (int)A::timeline_marker_hold; i++) table[i] = _nothing;
  table[(int)A::toggle_debug_ui] = _nothing;
}

// Runs actions in the order they were queued. The gate is not asked again, so a body can meet
// state that an earlier action in the same pass has changed.
void process_actions(App_State* app) {
  // The length is read again each step: bodies may queue more actions.
  for (size_t i = 0; i < app->action_queue.size(); i++) {
    // Copied and not referenced, because a body that queues more actions can make the container
    // move its elements.
    Queued_Action a = app->action_queue[i];
    if (!_type_valid(a.type)) continue;
    Action_Body body = app->action_bodies[(int)a.type];
    if (body) body(app, a.params);
  }
  // Held nudges share one history step. While a nudge chord is down no checkpoint is made here,
  // and the first pass after release records a single one, so ten repeats are undone together.
  if (app->nudge_burst && !_nudge_burst_going_on(app)) {
    app->nudge_burst = false;
    action_checkpoint(app, true, "Clip nudged");
  }
  // Cleared after the loop, so actions queued by bodies have been run too and are not left for the
  // next call.
  app->action_queue.clear();
}
