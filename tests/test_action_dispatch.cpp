// Every action type, in enumeration order, run once through the queue and
// the processor on one small document: the undo step it stores (or that it
// stores none), the changed mark, and that undo brings back the whole
// document and redo the edited one. A new action cannot be added without a
// row here.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "src/dynamic/action/project.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/effects/transitions.h"
#include "tests/action_fixture.h"

namespace {

using A = Action_Type;

constexpr Asset_Hash CLIP_MEDIA = 0x1234;  // what fixture_add_clip gives every clip
constexpr Asset_Hash SPARE_MEDIA = 0x99;   // in the bin, used by no clip
// The fixture puts this media in no bin; it is the one hash that _probed_stream answers for.
constexpr Asset_Hash PROBED_MEDIA = 0xF00;

// The document every row starts from: on the first video track A [0, 4 s)
// with a Transform, an Exposure and two position keyframes, and B [6 s, 10 s);
// on a second video track C [1 s, 3 s); on the audio track a [0, 4 s) linked
// to A. A and C are selected, the playhead is at 2 s, the current track is
// the first video track. One marker at 3 s, one bin holding two media. File
// dialogs are cancelled, and "xdg-open" is a stand-in that does nothing.
class Dispatch_Scene : public Clip_Scene {
 public:
  // The order matters. The base scene comes first because A, B and a are used here, and the second
  // video track has to exist before C can go on it. The closing checkpoint and image come last, so
  // that they hold everything the rows start from.
  void SetUp() override {
    Clip_Scene::SetUp();
    track_create(doc, true);
    C = add_clip(video(1), SEC, 2 * SEC)->handle;
    // Added after the transform, which stays at effects[0]; the helpers and many rows below rely
    // on that index.
    exposure = effect_add(doc, clip(A), make(effect_exposure), false).handle;
    Keyframe_Channel* pos = position(A);
    pos->enabled = true;
    keyframe_channel_add(doc, pos, SEC / 2, Keyframe_Preset::linear, 10.0f);
    keyframe_channel_add(doc, pos, 3 * SEC / 2, Keyframe_Preset::linear, 20.0f);
    select(clip(A));
    select(clip(C));
    ASSERT_TRUE(marker_add(&app->project, 3 * SEC, nullptr, 0).added);
    Project_Document* d = &app->project.document;
    Media_Bin bin = {};
    // The id is taken from the document's own counter, as for any new bin, and kept in BIN so that
    // rows can name the bin.
    bin.id = BIN = ++d->next_bin_id;
    d->bins[d->bin_count++] = bin;
    // The clips use CLIP_MEDIA and none uses SPARE_MEDIA. That gives bin_remove a bin whose media
    // is in use, and gives the removal rows a media that no clip depends on.
    d->active_media[d->active_media_count++] = {CLIP_MEDIA, BIN};
    d->active_media[d->active_media_count++] = {SPARE_MEDIA, BIN};

    // Returning false stands for a cancelled dialog. The save, load and import rows can then run
    // unattended and are expected to leave the document as it was.
    app->project_actions.show_file_dialog = [](void*, const File_Dialog_Desc&, std::string*,
                                               std::vector<std::string>*) { return false; };
    std::string bin_dir = h.folder.path + "/bin";
    mkdir(bin_dir.c_str(), 0700);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before its mode is changed to make it executable.
    std::ofstream(bin_dir + "/xdg-open") << "#!/bin/sh\nexit 0\n";
    chmod((bin_dir + "/xdg-open").c_str(), 0700);
    // Copied before PATH is replaced, since the pointer from getenv may not outlive setenv. getenv
    // gives null for an unset variable, which a std::string cannot be built from, hence the test.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin_dir + ":/usr/bin:/bin").c_str(), 1);

    // Stores the finished fixture as a step of its own. When settle() later adds "Setup" on top,
    // one undo lands exactly here, and the undo row compares the result with the image taken next.
    _history_checkpoint(&app->project, false, "Fixture");
    fixture = document_image(&app->project);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the path is put back for the tests that
    // follow in the same run.
    setenv("PATH", old_path.c_str(), 1);
    Clip_Scene::TearDown();
  }

  // The channel's index is read from the transform's schema, where position is field 2, so the
  // tests do not depend on how channels are numbered.
  static int64_t position_channel() { return effect_schema(effect_transform)->fields[2].channel; }
  Keyframe_Channel* position(Clip_Handle h) { return &transform(h)->channels[position_channel()]; }
  // Builds the payload of the effect actions: one clip and the handles of the effects meant. The
  // braces zero the count, which then serves as both the write index and the final length.
  Action_Params targets(Clip_Handle h, std::initializer_list<Effect_Handle> effects) {
    Action_Params p{};
    p.tag = Action_Params_Tag::effect_targets;
    p.effect_targets.clip = h;
    for (Effect_Handle e : effects) p.effect_targets.effects[p.effect_targets.count++] = e;
    return p;
  }
  // The out (or in) handle of A's first position keyframe.
  Action_Params key_handle(bool out) {
    Action_Params p{};
    p.tag = Action_Params_Tag::keyframe_handle;
    // The key is named by clip, effect, channel and its index in the channel, here 0 for the
    // first. The flag next to it picks which of the key's two handles is meant.
    p.keyframe_handle = {{A, clip(A)->effects[0], position_channel(), 0}, out};
    return p;
  }
  Action_Params position_channel_params() {
    Action_Params p{};
    p.tag = Action_Params_Tag::keyframe_channel;
    p.keyframe_channel = {A, clip(A)->effects[0], position_channel()};
    return p;
  }
  // A direct edit that the undo and redo rows use as their setup: B goes from 6 s to 12 s, which
  // makes the "Setup" image differ from the fixture. The revision is raised by hand because the
  // start is written without an edit function.
  void move_b() {
    clip(B)->timeline_start = 12 * SEC;
    doc->timeline_revision++;
  }

  Clip_Handle C = 0;
  Effect_Handle exposure = 0;
  // Stays 0 until SetUp gives the bin its id, so payloads that need it are built by a function
  // when the test runs, not in the table.
  Bin_ID BIN = 0;
  Document_Image fixture;
  std::string old_path;
};

// A media registry that knows one video file.
bool _probed_stream(void*, Asset_Hash media, int32_t index, Media_Stream_Info* out) {
  // One media with one stream: any other hash, or an index above 0, is reported as not found and
  // leaves *out untouched.
  if (media != PROBED_MEDIA || index != 0) return false;
  *out = {true, 1, 90000, 25, 1, 1, 1, 1280, 720, 0};
  return true;
}

enum class Quiet : uint8_t {
  no,       // no step and nothing in the document changes
  changes,  // no step by design, yet the document changes (state that is not an edit)
};

// Setup and payload are plain function pointers and the texts are literals, which lets the whole
// table be constexpr and its order be checked while compiling. The lambdas in it must therefore
// capture nothing and get everything from the scene they are handed.
struct Dispatch_Row {
  Action_Type type;
  void (*setup)(Dispatch_Scene*);               // null: the fixture as it is
  Action_Params (*params)(Dispatch_Scene*);     // null: no payload
  const char* message;                          // null: no step
  // Only read for rows with a message. Steps that merely change the selection are stored too, but
  // they leave the project marked as saved.
  bool modified;                                // the step marks the project changed
  // Only read for rows without a message, where it tells whether the document must stay equal or
  // must differ.
  Quiet quiet = Quiet::no;
  const char* status = nullptr;                 // the status bar's text afterwards; null: not checked
};

// gtest prints the parameter on failure; the action's name says enough
void PrintTo(const Dispatch_Row& row, std::ostream* os) { *os << action_type_name(row.type); }

// Null, not an empty string: the runner tests the pointer to choose between its two branches.
constexpr const char* NO_STEP = nullptr;
// What the services that are not built yet say instead of acting.
constexpr bool MODIFIED = true, SELECTION = false;

// clang-format off
constexpr Dispatch_Row ROWS[] = {
    {A::none, nullptr, nullptr, NO_STEP, false},
    {A::toggle_playback, nullptr, nullptr, NO_STEP, false},
    {A::playback_speed_down, nullptr, nullptr, NO_STEP, false},
    {A::playback_speed_up, nullptr, nullptr, NO_STEP, false},
    {A::save, nullptr, nullptr, NO_STEP, false},  // no path yet: asks, and the dialog is cancelled
    {A::save_as, nullptr, nullptr, NO_STEP, false},
    {A::load, nullptr, nullptr, NO_STEP, false},
    {A::load_recent, nullptr, nullptr, NO_STEP, false},
    {A::load_from_platform, nullptr,
     [](Dispatch_Scene*) { return action_params_path("/nowhere/film.tarno", 19); }, NO_STEP, false},
    {A::clear_project, nullptr, nullptr, NO_STEP, false},
    {A::import_media, nullptr, nullptr, NO_STEP, false},
    {A::import_image_sequence, nullptr, nullptr, NO_STEP, false},
    {A::copy_media_to_project, nullptr, nullptr, NO_STEP, false},
    {A::import_xml_timeline, nullptr, nullptr, NO_STEP, false},
    {A::export_xml_timeline, nullptr, nullptr, NO_STEP, false},
    // undo and redo move through the history; the runner checks them apart
    {A::undo, [](Dispatch_Scene* s) { s->move_b(); }, nullptr, NO_STEP, false},
    {A::redo, [](Dispatch_Scene* s) { s->move_b(); }, nullptr, NO_STEP, false},
    {A::copy, nullptr, nullptr, NO_STEP, false},
    {A::cut, nullptr, nullptr, "Cut", MODIFIED},
    {A::paste, [](Dispatch_Scene* s) { s->run(A::copy, action_params_clipboard_buffer(0)); },
     [](Dispatch_Scene*) { return action_params_clipboard_buffer(0); }, "Clip(s) pasted", MODIFIED},
    {A::copy_to_buffer, nullptr, nullptr, NO_STEP, false},
    {A::paste_from_buffer, nullptr, nullptr, NO_STEP, false},
    {A::cut_clips, nullptr, nullptr, "Clip(s) splitted", MODIFIED},
    {A::split_at_ns, nullptr,
     [](Dispatch_Scene* s) { return action_params_split(2 * SEC, s->video(), false, false); },
     "Clip(s) split at cursor", MODIFIED},
    // A has a link neighbour: the toggle unlinks
    {A::toggle_link, nullptr, nullptr, "2 clips unlinked", MODIFIED, Quiet::no, "2 clips unlinked"},
    {A::link_selected_clips, nullptr, nullptr, "2 clips linked", MODIFIED, Quiet::no, "2 clips linked"},
    {A::unlink_selected_clips, nullptr, nullptr, "2 clips unlinked", MODIFIED, Quiet::no, "2 clips unlinked"},
    {A::set_clips_synced, nullptr, nullptr, "2 clips set as synced", MODIFIED, Quiet::no, "2 clips set as synced"},
    {A::clear_clip_sync, [](Dispatch_Scene* s) { s->clip(s->A)->sync_group = 3; },
     [](Dispatch_Scene* s) { return action_params_clip(s->A); }, "Clip sync cleared", MODIFIED},
    {A::move_clip_into_sync, [](Dispatch_Scene* s) { s->group_out_of_sync(); },
     [](Dispatch_Scene* s) { return action_params_clip(s->B); }, "Clip moved into sync", MODIFIED},
    {A::slip_clip_into_sync,
     [](Dispatch_Scene* s) {
       // The sync has to be off before the action runs, or there would be nothing to correct. The
       // service below then answers the slip's question about the media, with the same values for
       // any hash.
       s->group_out_of_sync();
       s->doc->services.media_info = [](void*, Asset_Hash, Media_Info* out) {
         *out = {60'000'000, false, 0};
         return true;
       };
     },
     [](Dispatch_Scene* s) { return action_params_clip(s->B); }, "Clip slipped into sync", MODIFIED},
    {A::delete_, nullptr, nullptr, "Clip(s) deleted", MODIFIED},
    {A::ripple_delete, nullptr, nullptr, "Ripple delete", MODIFIED},
    {A::ripple_cut, nullptr, nullptr, "Ripple cut", MODIFIED},
    {A::ripple_delete_clip_at_playhead, nullptr, nullptr, "Ripple delete at playhead", MODIFIED},
    {A::ripple_delete_gap_at_playhead, [](Dispatch_Scene* s) { s->set_playhead(5 * SEC); }, nullptr,
     "Ripple delete gap at playhead", MODIFIED},
    {A::ripple_trim_start_to_playhead, nullptr, nullptr, "Ripple trim start to playhead", MODIFIED},
    {A::ripple_trim_end_to_playhead, nullptr, nullptr, "Ripple trim end to playhead", MODIFIED},
    {A::trim_start_to_playhead, nullptr, nullptr, "Trim start to playhead", MODIFIED},
    {A::trim_end_to_playhead, nullptr, nullptr, "Trim end to playhead", MODIFIED},
    {A::deselect_all, nullptr, nullptr, "Deselect all", SELECTION},
    {A::select_all_clips, nullptr, nullptr, "Select all clips", SELECTION},
    {A::select_all_media, nullptr, nullptr, NO_STEP, false},
    {A::select_all_effects, nullptr, nullptr, NO_STEP, false},
    {A::select_clip_at_playhead, nullptr, nullptr, "Select clip at playhead", SELECTION},
    {A::range_select_column, nullptr, nullptr, "Range select column", SELECTION},
    {A::go_next_frame, nullptr, nullptr, NO_STEP, false},
    {A::go_previous_frame, nullptr, nullptr, NO_STEP, false},
    {A::go_next_second, nullptr, nullptr, NO_STEP, false},
    {A::go_previous_second, nullptr, nullptr, NO_STEP, false},
    {A::go_timeline_start, nullptr, nullptr, NO_STEP, false},
    {A::go_timeline_end, nullptr, nullptr, NO_STEP, false},
    {A::go_next_clip_edge, nullptr, nullptr, NO_STEP, false},
    {A::go_prev_clip_edge, nullptr, nullptr, NO_STEP, false},
    {A::track_cursor_up, nullptr, nullptr, NO_STEP, false},
    {A::track_cursor_down, nullptr, nullptr, NO_STEP, false},
    {A::track_swizzle_up, nullptr, nullptr, "Track reordered", MODIFIED},
    {A::track_swizzle_down, [](Dispatch_Scene* s) { s->cursor(0, 1); }, nullptr, "Track reordered", MODIFIED},
    {A::insert_track, nullptr, nullptr, "Track inserted", MODIFIED, Quiet::no, "Track inserted"},
    {A::track_cursor_swap_section, nullptr, nullptr, NO_STEP, false},
    // track flags change without a step
    {A::track_toggle_lock, nullptr, nullptr, NO_STEP, false, Quiet::changes},
    {A::track_toggle_mute, nullptr, nullptr, NO_STEP, false, Quiet::changes},
    {A::track_toggle_solo, nullptr, nullptr, NO_STEP, false, Quiet::changes},
    {A::zoom_in_on_playhead, nullptr, nullptr, NO_STEP, false},
    {A::zoom_out_on_playhead, nullptr, nullptr, NO_STEP, false},
    {A::timeline_knife_hold, nullptr, nullptr, NO_STEP, false},
    {A::timeline_slip_hold, nullptr, nullptr, NO_STEP, false},
    {A::timeline_text_hold, nullptr, nullptr, NO_STEP, false},
    {A::timeline_color_hold, nullptr, nullptr, NO_STEP, false},
    {A::timeline_range_select_hold, nullptr, nullptr, NO_STEP, false},
    {A::timeline_ignore_links_hold, nullptr, nullptr, NO_STEP, false},
    {A::timeline_add_hold, nullptr, nullptr, NO_STEP, false},
    {A::timeline_stretch_hold, nullptr, nullptr, NO_STEP, false},
    {A::timeline_ripple_hold, nullptr, nullptr, NO_STEP, false},
    {A::timeline_marker_hold, nullptr, nullptr, NO_STEP, false},
    {A::add_text_clip, [](Dispatch_Scene* s) { s->focus_panel(Panel_Type::timeline); }, nullptr, "Add text clip",
     MODIFIED},
    {A::add_color_clip, nullptr, nullptr, "Add color clip", MODIFIED},
    {A::insert_marker_at_playhead, nullptr, nullptr, "Add marker", MODIFIED},
    {A::edit_marker, nullptr, [](Dispatch_Scene*) { return action_params_marker(0); }, NO_STEP, false},
    {A::delete_marker, nullptr, [](Dispatch_Scene*) { return action_params_marker(0); }, "Delete marker", MODIFIED},
    {A::delete_track, [](Dispatch_Scene* s) { track_create(s->doc, true); },
     [](Dispatch_Scene* s) { return action_params_track(s->video(2)); }, "Track deleted", MODIFIED, Quiet::no,
     "Track deleted"},
    // the focus moves from the clip to its media: not an edit
    {A::inspect_media,
     [](Dispatch_Scene* s) {
       // The action needs a focused clip to find the media to inspect. As the focus is part of the
       // compared image, the row is marked Quiet::changes.
       s->doc->focused.tag = Selected_Item_Tag::clip;
       s->doc->focused.clip = s->A;
     },
     nullptr, NO_STEP, false, Quiet::changes},
    {A::inspect_clip, nullptr, nullptr, NO_STEP, false},
    {A::relocate_media, nullptr, nullptr, NO_STEP, false},
    {A::reveal_media, nullptr, nullptr, NO_STEP, false},
    // Removals are scheduled: their step comes with the frame that removes,
    // and a media the registry does not know is not removed at all.
    {A::remove_media, [](Dispatch_Scene* s) { s->app->editor.media_selection.media = {SPARE_MEDIA}; }, nullptr,
     NO_STEP, false},
    {A::remove_font, [](Dispatch_Scene* s) { s->app->editor.media_selection.media = {SPARE_MEDIA}; }, nullptr,
     NO_STEP, false},
    {A::remove_font_and_clips, [](Dispatch_Scene* s) { s->app->editor.media_selection.media = {SPARE_MEDIA}; },
     nullptr, NO_STEP, false},
    {A::set_render_params_from_media,
     [](Dispatch_Scene* s) { s->doc->services.media_stream = _probed_stream; },
     [](Dispatch_Scene*) { return action_params_selected_media(PROBED_MEDIA, 0); },
     "Render parameters set from media", MODIFIED, Quiet::no, "Render parameters set from media"},
    {A::bin_create_from_selection, nullptr, nullptr, "Bin created", MODIFIED},
    {A::bin_rename, nullptr, [](Dispatch_Scene* s) { return action_params_bin(s->BIN); }, NO_STEP, false},
    {A::bin_dissolve, nullptr, [](Dispatch_Scene* s) { return action_params_bin(s->BIN); }, "Bin dissolved",
     MODIFIED},
    // the bin's media is used by clips: the removal asks first
    {A::bin_remove, nullptr, [](Dispatch_Scene* s) { return action_params_bin(s->BIN); }, NO_STEP, false},
    // Proxy links live in the media registry, which is not built yet: the
    // proxy actions say so (or find no link) and store no step.
    {A::proxy_set_source, nullptr, nullptr, NO_STEP, false, Quiet::no, nullptr},
    {A::proxy_set_proxy, nullptr, nullptr, NO_STEP, false, Quiet::no, nullptr},
    {A::proxy_link_pair, nullptr, nullptr, NO_STEP, false, Quiet::no, nullptr},
    {A::proxy_link_by_name, nullptr, nullptr, NO_STEP, false, Quiet::no, nullptr},
    {A::proxy_link_external, nullptr, nullptr, NO_STEP, false},
    {A::proxy_unlink, nullptr, nullptr, NO_STEP, false, Quiet::no, nullptr},
    {A::proxy_swap_roles, nullptr, nullptr, NO_STEP, false, Quiet::no, nullptr},
    {A::proxy_use_proxy, nullptr, nullptr, NO_STEP, false, Quiet::no, nullptr},
    {A::proxy_use_source, nullptr, nullptr, NO_STEP, false, Quiet::no, nullptr},
    {A::proxy_generate, nullptr, nullptr, NO_STEP, false, Quiet::no, "Proxies: 0 queued, 0 relinked, 0 skipped"},
    {A::proxy_enable_all, nullptr, nullptr, NO_STEP, false},  // no media has a proxy yet
    {A::proxy_disable_all, nullptr, nullptr, NO_STEP, false},  // no media has a proxy yet
    {A::edit_effects, nullptr, nullptr, NO_STEP, false},
    {A::copy_effects, nullptr, nullptr, NO_STEP, false},
    {A::paste_effects, [](Dispatch_Scene* s) { s->run(A::copy_effects, action_params_clip(s->A)); }, nullptr,
     "Effects pasted", MODIFIED, Quiet::no, "Effects pasted to 2 clip(s)"},
    {A::paste_effects_static, [](Dispatch_Scene* s) { s->run(A::copy_effects, action_params_clip(s->A)); }, nullptr,
     "Effects pasted", MODIFIED, Quiet::no, "Effects pasted to 2 clip(s)"},
    {A::copy_effect_parameters, nullptr,
     [](Dispatch_Scene* s) { return s->targets(s->A, {s->clip(s->A)->effects[0]}); }, NO_STEP, false},
    {A::paste_effect_parameters,
     [](Dispatch_Scene* s) { s->run(A::copy_effect_parameters, s->targets(s->A, {s->clip(s->A)->effects[0]})); },
     [](Dispatch_Scene* s) { return s->targets(s->C, {s->clip(s->C)->effects[0]}); }, "Effect parameters pasted",
     MODIFIED, Quiet::no, "Effect parameters pasted"},
    {A::paste_effect_parameters_static,
     [](Dispatch_Scene* s) {
       // Set before the copy, because the copy takes the values as they are at that moment; a
       // later change to A would not reach the paste into C.
       s->transform(s->A)->params.transform.pos[0] = 100;
       s->run(A::copy_effect_parameters, s->targets(s->A, {s->clip(s->A)->effects[0]}));
     },
     [](Dispatch_Scene* s) { return s->targets(s->C, {s->clip(s->C)->effects[0]}); }, "Effect parameters pasted",
     MODIFIED, Quiet::no, "Effect parameters pasted"},
    {A::duplicate_effects, nullptr, [](Dispatch_Scene* s) { return s->targets(s->A, {s->exposure}); },
     "Effect duplicated", MODIFIED},
    {A::delete_effects, nullptr, [](Dispatch_Scene* s) { return s->targets(s->A, {s->exposure}); },
     "Effect deleted from clip", MODIFIED},
    {A::reset_clip_speed, [](Dispatch_Scene* s) { s->clip(s->A)->speed = 2; }, nullptr, "Reset clip speed", MODIFIED},
    {A::toggle_clip_reverse, nullptr, nullptr, "Clip reverse toggled", MODIFIED},
    {A::center_in_frame, [](Dispatch_Scene* s) { s->transform(s->C)->params.transform.pos[0] = 100; }, nullptr,
     "Center clip in frame", MODIFIED},
    {A::flip_clip_horizontal, nullptr, nullptr, "Clip flipped", MODIFIED},
    {A::flip_clip_vertical, nullptr, nullptr, "Clip flipped", MODIFIED},
    // no nudge key is held: the burst ends in the same drain
    {A::nudge_clip_left, nullptr, nullptr, "Clip nudged", MODIFIED},
    {A::nudge_clip_right, nullptr, nullptr, "Clip nudged", MODIFIED},
    {A::nudge_clip_up, nullptr, nullptr, "Clip nudged", MODIFIED},
    {A::nudge_clip_down, nullptr, nullptr, "Clip nudged", MODIFIED},
    {A::add_transition, nullptr,
     [](Dispatch_Scene*) { return action_params_transition(0, Transition_Kind::fade_in); }, "Transition added",
     MODIFIED},
    {A::delete_transition,
     [](Dispatch_Scene* s) { transition_add(s->doc, s->clip(s->A), Transition_Kind::fade_in, SEC, false); },
     [](Dispatch_Scene* s) { return action_params_transition(s->A, Transition_Kind::fade_in); },
     "Transition removed", MODIFIED},
    {A::keyframe_set_preset, [](Dispatch_Scene* s) { s->position(s->A)->keyframes.data[0].selected = true; },
     [](Dispatch_Scene*) { return action_params_keyframe_preset(Keyframe_Preset::ease_out); },
     "Keyframe preset changed", MODIFIED},
    {A::keyframe_mirror_handle,
     [](Dispatch_Scene* s) { keyframe_set_preset(s->position(s->A), 0, Keyframe_Preset::ease_in); },
     [](Dispatch_Scene* s) { return s->key_handle(false); }, "Keyframe handle mirrored", MODIFIED},
    {A::keyframe_remove_handle,
     [](Dispatch_Scene* s) { keyframe_set_preset(s->position(s->A), 0, Keyframe_Preset::easy_ease); },
     [](Dispatch_Scene* s) { return s->key_handle(true); }, "Keyframe handle removed", MODIFIED},
    {A::keyframe_couple_components, nullptr, [](Dispatch_Scene* s) { return s->position_channel_params(); },
     "Components coupled", MODIFIED},
    {A::keyframe_decouple_components,
     [](Dispatch_Scene* s) { s->run(A::keyframe_couple_components, s->position_channel_params()); },
     [](Dispatch_Scene* s) { return s->position_channel_params(); }, "Components decoupled", MODIFIED},
    {A::curve_fit_view, nullptr, nullptr, NO_STEP, false},
    {A::quit_application, nullptr, nullptr, NO_STEP, false},
    {A::toggle_command_palette, nullptr, nullptr, NO_STEP, false},
    {A::select_after_cursor, nullptr, nullptr, "Select clips after cursor on current track", SELECTION},
    {A::select_before_cursor, nullptr, nullptr, "Select clips before cursor on current track", SELECTION},
    {A::select_after_cursor_all, nullptr, nullptr, "Select clips after cursor on all tracks", SELECTION},
    {A::select_before_cursor_all, nullptr, nullptr, "Select clips before cursor on all tracks", SELECTION},
    {A::increase_ui_scale, nullptr, nullptr, NO_STEP, false},
    {A::decrease_ui_scale, nullptr, nullptr, NO_STEP, false},
    {A::render_start, nullptr, nullptr, NO_STEP, false, Quiet::no, "The render could not start. Try again in a moment."},
    {A::render_toggle_pause, nullptr, nullptr, NO_STEP, false},
    {A::render_cancel, nullptr, nullptr, NO_STEP, false},
    {A::render_rewind_playhead, nullptr, nullptr, NO_STEP, false},
    {A::render_set_begin_playhead, nullptr, nullptr, "Render begin frame set", MODIFIED},
    {A::render_reset_begin,
     [](Dispatch_Scene* s) {
       // The value only counts while its flag is set, so both are written. Without them the reset
       // would have nothing to clear and could store no step.
       s->doc->has_encode_begin = true;
       s->doc->encode_begin = 15;
     },
     nullptr, "Render begin frame reset", MODIFIED},
    {A::render_set_end_playhead, nullptr, nullptr, "Render end frame set", MODIFIED},
    {A::render_reset_end,
     [](Dispatch_Scene* s) {
       // As for the begin frame above: the flag makes the end frame count, and the reset needs one
       // to remove.
       s->doc->has_encode_end = true;
       s->doc->encode_end = 90;
     },
     nullptr, "Render end frame reset", MODIFIED},
    {A::render_pick_output, nullptr, nullptr, NO_STEP, false},
    {A::screenshot_monitor, nullptr, nullptr, NO_STEP, false},
    {A::show_third_party_licenses, nullptr, nullptr, NO_STEP, false},
    {A::open_documentation, nullptr, nullptr, NO_STEP, false},
    {A::open_logs_folder, nullptr, nullptr, NO_STEP, false},
    {A::show_settings, nullptr, nullptr, NO_STEP, false},
    {A::toggle_monitor_maximize, nullptr, nullptr, NO_STEP, false},
    {A::reset_monitor_zoom, nullptr, nullptr, NO_STEP, false},
    {A::pause_monitor_players, nullptr, nullptr, NO_STEP, false},
    {A::close_monitor_media, nullptr, nullptr, NO_STEP, false},
    {A::panel_to_new_window, nullptr, nullptr, NO_STEP, false},
    {A::playback_stop, nullptr, nullptr, NO_STEP, false},
    {A::shuttle_forward, nullptr, nullptr, NO_STEP, false},
    {A::shuttle_backward, nullptr, nullptr, NO_STEP, false},
    {A::toggle_renderer_heatmap, nullptr, nullptr, NO_STEP, false},
    {A::toggle_debug_ui, nullptr, nullptr, NO_STEP, false},
    {A::toggle_debug_redraw_ui, nullptr, nullptr, NO_STEP, false},
    {A::toggle_sync_debug, nullptr, nullptr, NO_STEP, false},
    {A::toggle_intraframe_debug, nullptr, nullptr, NO_STEP, false},
    {A::toggle_cache_debug, nullptr, nullptr, NO_STEP, false},
    {A::toggle_profiler_update, nullptr, nullptr, NO_STEP, false},
    {A::disable_clip_visualizations, nullptr, nullptr, NO_STEP, false},
    {A::toggle_thumbnails, nullptr, nullptr, NO_STEP, false},
    {A::toggle_vsync, nullptr, nullptr, NO_STEP, false},
    {A::toggle_skip_frames, nullptr, nullptr, NO_STEP, false},
    {A::toggle_low_fps, nullptr, nullptr, NO_STEP, false},
    {A::start_audio_recording, nullptr, nullptr, NO_STEP, false},
};
// clang-format on

constexpr bool rows_follow_the_enumeration() {
  // Compares each row's index with the value of its action type. With copy and cut swapped, for
  // example, the first of the two rows would already give false and the build would stop at the
  // assertion below.
  for (int i = 0; i < (int)std::size(ROWS); i++) {
    if (ROWS[i].type != (Action_Type)i) return false;
  }
  return true;
}
// The two assertions need each other. The order check alone would accept a table that ends early,
// and the size check alone would accept one type listed twice in place of another. Together they
// give each type exactly one row, so adding an action breaks the build until its row is in the
// right place.
static_assert(std::size(ROWS) == ACTION_TYPE_COUNT, "one row per action type");
static_assert(rows_follow_the_enumeration(), "rows in enumeration order, each type once");

// Runs each row through both TEST_P bodies below, each time on a scene built anew, so what one
// action leaves behind cannot reach the next.
class Dispatch_Table : public Dispatch_Scene, public ::testing::WithParamInterface<Dispatch_Row> {};

// Undo goes back to the fixture; redo, after an undo, forward to the setup.
void expect_history_move(Dispatch_Scene* s, Action_Type type) {
  // Taken before any move through the history: this is the state, with B at 12 s, that redo has to
  // bring back.
  Document_Image setup = document_image(&s->app->project);
  // Redo needs a step that was undone, so one undo is made directly on the history first. Only the
  // redo itself goes through the queue.
  if (type == A::redo) history_undo(&s->app->project);
  int64_t before_steps = s->steps();
  s->run(type);
  // Moving through the history neither adds nor removes steps; only the current position changes,
  // which the message of the last checkpoint then shows.
  EXPECT_EQ(s->steps(), before_steps);
  EXPECT_EQ(s->last_checkpoint(), type == A::undo ? "Fixture" : "Setup");
  expect_same_document(type == A::undo ? s->fixture : setup, document_image(&s->app->project), "history");
}

TEST_P(Dispatch_Table, StoresTheNamedStepAndUndoRestoresTheDocument) {
  const Dispatch_Row& row = GetParam();
  if (row.setup) row.setup(this);
  // Turns whatever the setup did into the "Setup" step, so that the counts, the images and the
  // saved mark below measure the action alone.
  settle();
  // Undo and redo store no step of their own yet change the document, which fits neither branch
  // below.
  if (row.type == A::undo || row.type == A::redo) return expect_history_move(this, row.type);

  int64_t before_steps = steps();
  Document_Image before = document_image(&app->project);
  run(row.type, row.params ? row.params(this) : action_params_none());
  Document_Image after = document_image(&app->project);
  if (row.status) {
    EXPECT_EQ(status(), row.status);
  }
  if (!row.message) {
    EXPECT_EQ(steps(), before_steps);
    EXPECT_EQ(last_checkpoint(), "Setup");
    // Rows without a step are checked in both directions. Quiet::no demands an equal document,
    // while Quiet::changes demands a different one, so a row marked that way fails if its action
    // stops having an effect.
    if (row.quiet == Quiet::no) expect_same_document(before, after, "no step, no change");
    else EXPECT_NE(before, after) << "the fixture lets the action act";
    EXPECT_TRUE(app->project.saved);
    return;
  }
  // An assertion, not an expectation: if no step was stored, the undo below would take back the
  // setup instead and the comparisons would mislead.
  ASSERT_EQ(steps(), before_steps + 1);
  EXPECT_EQ(last_checkpoint(), row.message);
  // settle() leaves the project saved, so a step that counts as a modification must clear the mark
  // and a selection step must keep it.
  EXPECT_EQ(app->project.saved, !row.modified);
  EXPECT_NE(before, after) << "a stored step changes the document";
  // A full round trip: undo has to give the image from before the action and redo the one from
  // after it, so a change that the step fails to record shows up in one of the two comparisons.
  history_undo(&app->project);
  expect_same_document(before, document_image(&app->project), "undo");
  history_redo(&app->project);
  expect_same_document(after, document_image(&app->project), "redo");
}

// The edits whose step stands with every track locked: they change tracks,
// markers, bins or the sequence, or place new clips where no lock is.
constexpr bool edits_past_locks(Action_Type type) {
  switch (type) {
    case A::track_swizzle_up:
    case A::track_swizzle_down:
    case A::insert_track:
    case A::add_text_clip:
    case A::add_color_clip:
    case A::insert_marker_at_playhead:
    case A::delete_marker:
    case A::set_render_params_from_media:
    case A::bin_create_from_selection:
    case A::bin_dissolve:
    case A::render_set_begin_playhead:
    case A::render_reset_begin:
    case A::render_set_end_playhead:
    case A::render_reset_end:
      return true;
    // Anything not listed is held to the lock rule, so a new editing action is tested against
    // locked tracks unless it is added above on purpose.
    default:
      return false;
  }
}

// Every other edit leaves clips on locked tracks, their effects, keyframes
// and transitions as they were, and stores nothing.
TEST_P(Dispatch_Table, LeavesClipsOnLockedTracksAlone) {
  const Dispatch_Row& row = GetParam();
  // Rows without a step have nothing to hold back, and selecting clips on a locked track is not an
  // edit of them. Such rows return here and count as passed.
  if (!row.message || !row.modified || edits_past_locks(row.type)) return;
  // Runs while the tracks are still open, because some setups perform edits themselves, such as
  // coupling the components that the decouple row needs.
  if (row.setup) row.setup(this);
  // Goes by the current count, so a track that the setup has just created is locked as well. The
  // delete_track row depends on it: its target is such a track.
  for (int64_t i = 0; i < doc->video_track_count; i++) lock(video(i));
  lock(audio());
  settle();
  int64_t before_steps = steps();
  Document_Image before = document_image(&app->project);
  run(row.type, row.params ? row.params(this) : action_params_none());
  Document_Image after = document_image(&app->project);
  // For delete_track this is the check that matters: its target holds no clips, so the comparisons
  // below would pass even if the track were gone.
  EXPECT_EQ(steps(), before_steps);
  EXPECT_EQ(before.clips, after.clips);
  EXPECT_EQ(before.effects, after.effects);
  EXPECT_EQ(before.transitions, after.transitions);
}

// A payload pairs a clip with another clip's effect (a script can send any
// handles): the clip's own effects are the only ones edited, so a lock on
// the other clip's track cannot be passed by.
TEST_F(Dispatch_Scene, AnEffectOfAnotherClipIsNotEdited) {
  // Only the first video track is locked. C, on the second, may be edited, so a refusal below has
  // to come from the effect not belonging to C and not from a lock on C.
  lock(video());
  Effect_Handle locked_transform = clip(A)->effects[0];
  Action_Params foreign_key = key_handle(true);
  // Only the clip is exchanged. The effect, channel and key still name A's transform, so the
  // payload mixes an open clip with an effect on a locked track.
  foreign_key.keyframe_handle.id.clip = C;
  Action_Params foreign_channel = position_channel_params();
  foreign_channel.keyframe_channel.clip = C;
  // Fills the effect clipboard from C's own transform, so that the paste below has parameters to
  // offer and is not refused merely for lack of them.
  run(A::copy_effect_parameters, targets(C, {clip(C)->effects[0]}));
  settle();
  Document_Image before = document_image(&app->project);
  run(A::keyframe_mirror_handle, foreign_key);
  run(A::keyframe_remove_handle, foreign_key);
  run(A::keyframe_couple_components, foreign_channel);
  run(A::paste_effect_parameters, targets(C, {locked_transform}));
  EXPECT_EQ(last_checkpoint(), "Setup");
  expect_same_document(before, document_image(&app->project), "foreign effect");
}

TEST_F(Dispatch_Scene, KeyframesAreNotPastedOntoALockedTrack) {
  lock(video());
  // Clears the whole focus before the clip is set, so nothing from an earlier focus remains. A is
  // then the focused clip, on the track just locked.
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::clip;
  doc->focused.clip = A;
  Keyframe_Paste_Item item = {};
  // The item stores the effect kind counted from one lower than the enumeration, hence the
  // subtraction. Field 2 is the position, the same field that position_channel() looks up.
  item.effect_kind = effect_transform - 1;
  item.field_idx = 2;
  item.key.value = 7;
  settle();
  // The function is called directly, not through the queue, and returns how many keys it pasted.
  // One was offered and none may be taken.
  EXPECT_EQ(action_keyframes_paste(app, &item, 1), 0);
  EXPECT_EQ(last_checkpoint(), "Setup");
}

// The action's name alone can serve as the test name because the assertions above guarantee one
// row per type; gtest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(EveryAction, Dispatch_Table, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<Dispatch_Row>& info) {
                           return std::string(action_type_name(info.param.type));
                         });

}  // namespace
