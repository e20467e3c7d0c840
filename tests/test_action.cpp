/*
 * Tests the path of an action from request to effect: which subject and payload it gets, whether
 * the state allows it, whether the gate queues it, and how process_actions() drains the queue into
 * the table of bodies. Requests come from push_action(), from key chords or from platform events.
 * Most tests run on a fixture that builds an App_State without start-up and answers media
 * questions from global maps, which SetUp() clears. The last two tests drive the running core
 * frame by frame instead.
 */
#include "src/dynamic/action/action.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "src/dynamic/main.h"
#include "tests/core_harness.h"
#include "tests/log_capture.h"
#include "tests/project_fixture.h"

namespace {

using A = Action_Type;

// Media the registry knows, and their streams, for the rules that ask it.
std::map<Asset_Hash, History_Media> g_media;
// An entry of false means the medium has a stream that is audio; no entry means it has no stream
// at all. Both lookups below depend on the difference, so a test must not read this map with
// operator[] for a hash it did not set.
std::map<Asset_Hash, bool> g_video_stream;
// The same media as the media jobs see them: loaded, their proxy fields
// those of `g_media`, their stream 0 that of `g_video_stream`.
std::map<Asset_Hash, std::unique_ptr<Media_File>> g_files;

// Fills in the stream fields on each lookup instead of when the medium is added. A test can
// therefore call add_media(1) first and set g_video_stream[1] = true afterwards, and the next
// lookup reports one video stream. The pointer belongs to g_files and dies when that map is
// cleared or the hash is added again.
Media_File* _media_get(void*, Asset_Hash hash) {
  auto it = g_files.find(hash);
  if (it == g_files.end()) return nullptr;
  Media_File* m = it->second.get();
  auto stream = g_video_stream.find(hash);
  m->stream_count = stream == g_video_stream.end() ? 0 : 1;
  m->streams[0].kind = stream != g_video_stream.end() && stream->second ? Media_Stream_Kind::video
                                                                         : Media_Stream_Kind::audio;
  return m;
}

struct Services : Project_Recorder {};

// An application state without start-up: the project, the action table, the
// bodies and an empty panel pool, nothing else.
class Action_Test : public ::testing::Test {
 public:
  // Also called by hand for each row of the availability table, so whatever a test can change in
  // the application or in the global maps has to be reset here. The log and the recorder are plain
  // members of the fixture and are not rebuilt by such a call.
  void SetUp() override {
    g_media.clear();
    g_video_stream.clear();
    g_files.clear();
    // An anonymous mapping arrives filled with zeros, and its pages take physical memory only once
    // they are touched. MAP_NORESERVE keeps the kernel from setting swap aside for the full size
    // of App_State.
    void* memory = mmap(nullptr, sizeof(App_State), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    // Placement new does not tie the object to an allocation, so nothing destroys it
    // automatically. TearDown() has to call the destructor and unmap the memory itself.
    app = new (memory) App_State();
    app->logger = &log.logger;
    ASSERT_TRUE(project_state_init(&app->project));
    install_project_recorder(&app->project, &services);
    // Set after install_project_recorder(), so this lookup is the one that stands whatever the
    // recorder put there. It captures nothing and reads the global map. An unknown hash returns
    // false and leaves *out untouched.
    app->project.services.media_entry = [](void*, Asset_Hash hash, History_Media* out) {
      auto it = g_media.find(hash);
      if (it == g_media.end()) return false;
      *out = it->second;
      return true;
    };
    project_clear_with_test_defaults(&app->project);
    doc = app->project.timeline;
    // Knows stream 0 only. The count() test has to come before the operator[] below, which would
    // otherwise insert a false entry and turn a medium without streams into an audio file for
    // later lookups.
    doc->services.media_stream = [](void*, Asset_Hash hash, int32_t index, Media_Stream_Info* out) {
      if (index != 0 || !g_video_stream.count(hash)) return false;
      *out = {};
      out->is_video = g_video_stream[hash];
      return true;
    };
    app->media_jobs.project = &app->project;
    app->media_jobs.services.media_get = _media_get;
    // The selection callback gets this pointer back as its user argument and casts it to
    // App_State, so it must be the application itself and not the fixture.
    app->media_jobs.editor.user = app;
    app->media_jobs.editor.media_selection = [](void* user, std::vector<Asset_Hash>* assets,
                                                std::vector<Bin_ID>* bins, bool) {
      // Reads the live selection of the editor, so tests only have to fill editor.media_selection.
      // Either output may be null when the caller wants just the other list.
      const Media_Selection& sel = ((App_State*)user)->editor.media_selection;
      if (assets) *assets = sel.media;
      if (bins) *bins = sel.bins;
    };
    // These build the real tables of infos and bodies. Tests that need a special chord or body
    // overwrite single entries afterwards, and the next SetUp() brings the real ones back.
    action_infos_make(app->actions, &log.logger);
    action_bodies_make(app->action_bodies);
    tab_panel_pool_clear(&app->editor.panels);
  }
  void TearDown() override {
    // If the first mapping failed, SetUp() returned before app was set, and there is nothing to
    // release.
    if (!app) return;
    project_state_fini(&app->project);
    // The project is finished while the object still lives, then the destructor runs, and only
    // then may the memory go. Unmapping earlier would make the destructor touch pages that no
    // longer exist.
    app->~App_State();
    munmap(app, sizeof(App_State));
  }

  // The tests count on the default project having exactly one video track: cursor position 1 must
  // lie outside the list, and deleting this track must be refused because it is the only one.
  Track_Handle video() const { return doc->video_tracks[0]; }
  Track_Handle audio() const { return doc->audio_tracks[0]; }

  Clip* add_clip(Track_Handle track, int64_t start, int64_t length, Clip_Type type = Clip_Type::video) {
    return fixture_add_clip(doc, track, start, length, type);
  }
  void select(const Clip* c) { clip_select(doc, c); }
  // A video clip with its transform and, unless `extra` is none, one more
  // effect; the payload targets the clip's last effect.
  Action_Params last_effect_targets(Effect_Kind extra) {
    // The clip comes with one effect, its transform. With effect_none the payload below therefore
    // targets index 0, the transform; after effect_add() the count is 2 and it targets index 1,
    // the added effect. The index has to be computed after the add.
    Clip* c = add_clip(video(), 0, SEC);
    if (extra != effect_none) effect_add(doc, c, make(extra), false);
    Action_Params p{};
    p.tag = Action_Params_Tag::effect_targets;
    p.effect_targets.clip = c->handle;
    p.effect_targets.effects[0] = c->effects[c->effect_count - 1];
    p.effect_targets.count = 1;
    return p;
  }
  void focus_item_clip(const Clip* c) {
    // The whole item is reset before the tag is set, so a keyframe or a media hash from an earlier
    // focus does not linger beside the new clip.
    doc->focused = {};
    doc->focused.tag = Selected_Item_Tag::clip;
    doc->focused.clip = c->handle;
  }
  void focus_item_media(Asset_Hash hash, bool font = false) {
    doc->focused = {};
    // A font uses the same hash field as a medium, and only the tag tells them apart. No medium
    // needs to be registered for the hash, which lets tests focus unknown media.
    doc->focused.tag = font ? Selected_Item_Tag::font : Selected_Item_Tag::media;
    doc->focused.media = hash;
  }
  // Sets the handle and the type together, because the editor stores both; a test that removes the
  // focus must clear both too. Each call takes another panel from the pool and leaves the earlier
  // one allocated.
  Tab_Panel* focus_panel(Panel_Type type) {
    Panel_Handle h = tab_panel_alloc(&app->editor.panels, type);
    app->editor.focused_panel = h;
    app->editor.focused_panel_type = type;
    return tab_panel_get(&app->editor.panels, h);
  }
  // Registers a medium in three places: g_media answers the project's lookup, g_files answers the
  // media jobs, and the document's active list makes it part of the project. The proxy fields must
  // agree in both maps. Adding a hash twice replaces its map entries but appends it to the active
  // list again. Streams are not set here; they come from g_video_stream.
  void add_media(Asset_Hash hash, Proxy_Role role = Proxy_Role::none, Asset_Hash proxy = 0, bool use_proxy = false) {
    History_Media m{};
    m.hash = hash;
    m.path = "/media/file.mp4";
    // The length of the path above, without a terminator. The two have to change together.
    m.path_length = 15;
    m.proxy_role = role;
    m.proxy = proxy;
    m.use_proxy = use_proxy;
    g_media[hash] = m;
    auto file = std::make_unique<Media_File>();
    file->load_state = Media_Load_State::done;
    file->full_path = m.path;
    file->proxy_role = role;
    file->proxy = proxy;
    file->use_proxy = use_proxy;
    g_files[hash] = std::move(file);
    Project_Document& d = app->project.document;
    d.active_media[d.active_media_count++] = {hash, 0};
  }
  void press(Key key, bool repeat = false) {
    // A press sets both the pressed and the down bit, and an auto-repeat is a press with one more
    // bit. A chord can thus tell a first press from a repeat, and both from a key that is merely
    // held.
    app->input.keys[(int)key].state = KEY_STATE_PRESSED | KEY_STATE_DOWN | (repeat ? KEY_STATE_REPEAT : 0);
  }
  // Down without pressed: enough for a modifier of a chord, but not enough to fire one.
  void hold(Key key) { app->input.keys[(int)key].state = KEY_STATE_DOWN; }
  void release_all_keys() {
    for (Key_State& k : app->input.keys) k = {};
  }
  // Asks only the rule about the application's state. The focused panel and a focused text field
  // are checked by push_action(), so an action can be available here and still be dropped there,
  // as `delete` is without a fitting panel.
  bool available(A type, const Action_Params& p = action_params_none()) { return action_is_available(app, type, p); }
  std::vector<A> queued() const {
    std::vector<A> out;
    for (const Queued_Action& q : app->action_queue) out.push_back(q.type);
    return out;
  }
  std::string current_message() const {
    // Reads the step the history stands on, which is not the newest one after an undo. The text is
    // taken by its stored length and not up to a terminator.
    const History& h = app->project.history;
    const History_Snapshot& s = h.snapshots[h.current_step];
    return std::string(s.message, (size_t)s.message_length);
  }

  // The application keeps pointers to this logger and to the recorder below. As members of the
  // fixture they are destroyed after TearDown() has finished the application.
  Captured_Log log;
  Services services;
  App_State* app = nullptr;
  Timeline_Document* doc = nullptr;
};

// ---------------------------------------------------------------------------
// Tables

TEST(Action_Tables, SubjectAndChoiceOfEveryAction) {
  struct Row {
    A type;
    Action_Subject subject;
    Action_Choice choice;
  };
  // Lists only the actions that have a subject or a choice. The loop below expects none for any
  // type that has no row, so giving another action a subject fails this test until a row is added
  // here.
  const Row listed[] = {
      {A::clear_clip_sync, Action_Subject::clip, Action_Choice::none},
      {A::move_clip_into_sync, Action_Subject::clip, Action_Choice::none},
      {A::slip_clip_into_sync, Action_Subject::clip, Action_Choice::none},
      {A::copy_effects, Action_Subject::clip, Action_Choice::none},
      {A::add_transition, Action_Subject::clip, Action_Choice::transition_kind},
      {A::delete_transition, Action_Subject::transition, Action_Choice::none},
      {A::edit_marker, Action_Subject::marker, Action_Choice::none},
      {A::delete_marker, Action_Subject::marker, Action_Choice::none},
      {A::delete_track, Action_Subject::track, Action_Choice::none},
      {A::set_render_params_from_media, Action_Subject::media, Action_Choice::none},
      {A::proxy_link_external, Action_Subject::media, Action_Choice::none},
      {A::keyframe_set_preset, Action_Subject::keyframe, Action_Choice::keyframe_preset},
      {A::keyframe_mirror_handle, Action_Subject::keyframe_handle, Action_Choice::none},
      {A::keyframe_remove_handle, Action_Subject::keyframe_handle, Action_Choice::none},
      {A::keyframe_couple_components, Action_Subject::keyframe_channel, Action_Choice::none},
      {A::keyframe_decouple_components, Action_Subject::keyframe_channel, Action_Choice::none},
  };
  std::map<int, Row> by_type;
  for (const Row& r : listed) by_type[(int)r.type] = r;
  for (int t = 0; t < ACTION_TYPE_COUNT; t++) {
    SCOPED_TRACE(action_type_name((A)t));
    auto it = by_type.find(t);
    Action_Subject subject = it == by_type.end() ? Action_Subject::none : it->second.subject;
    Action_Choice choice = it == by_type.end() ? Action_Choice::none : it->second.choice;
    EXPECT_EQ(action_subject((A)t), subject);
    EXPECT_EQ(action_choice((A)t), choice);
  }
  // Numbers outside the table, above or below, must give none and must not be used as an index.
  EXPECT_EQ(action_subject((A)500), Action_Subject::none);
  EXPECT_EQ(action_choice((A)-1), Action_Choice::none);
}

TEST(Action_Tables, PanelMasks) {
  // The sets hold names, not enum values, so they also pin down what action_type_name() returns.
  // An action in none of them, and not among the three special names below, must have no panel
  // restriction.
  const std::set<std::string> timeline = {
      "cut", "cut_clips", "toggle_link", "link_selected_clips", "unlink_selected_clips", "set_clips_synced",
      "clear_clip_sync", "move_clip_into_sync", "slip_clip_into_sync", "ripple_delete", "ripple_cut",
      "ripple_delete_clip_at_playhead", "ripple_delete_gap_at_playhead", "ripple_trim_start_to_playhead",
      "ripple_trim_end_to_playhead", "trim_start_to_playhead", "trim_end_to_playhead", "select_all_clips",
      "select_clip_at_playhead", "range_select_column", "go_next_clip_edge", "go_prev_clip_edge",
      "track_cursor_up", "track_cursor_down", "track_swizzle_up", "track_swizzle_down", "insert_track",
      "track_cursor_swap_section", "track_toggle_lock", "track_toggle_mute", "track_toggle_solo",
      "zoom_in_on_playhead", "zoom_out_on_playhead", "insert_marker_at_playhead", "edit_marker",
      "delete_marker", "reset_clip_speed", "toggle_clip_reverse", "add_transition", "delete_transition",
      "keyframe_set_preset", "keyframe_mirror_handle", "keyframe_remove_handle", "keyframe_couple_components",
      "keyframe_decouple_components", "curve_fit_view"};
  const std::set<std::string> media = {
      "select_all_media", "remove_media", "bin_create_from_selection", "bin_rename", "bin_dissolve",
      "bin_remove", "proxy_set_source", "proxy_set_proxy", "proxy_link_pair", "proxy_link_by_name",
      "proxy_link_external", "proxy_unlink", "proxy_swap_roles", "proxy_use_proxy", "proxy_use_source",
      "proxy_generate", "proxy_enable_all", "proxy_disable_all"};
  const std::set<std::string> effects = {"select_all_effects", "copy_effect_parameters",
                                         "paste_effect_parameters", "paste_effect_parameters_static",
                                         "duplicate_effects", "delete_effects"};
  const std::set<std::string> monitor = {"nudge_clip_left",  "nudge_clip_right",  "nudge_clip_up",
                                         "nudge_clip_down",  "reset_monitor_zoom", "close_monitor_media"};
  // (panel kinds admitted); an empty set means every kind and no panel
  for (int t = 0; t < ACTION_TYPE_COUNT; t++) {
    std::string name = action_type_name((A)t);
    SCOPED_TRACE(name);
    std::set<Panel_Type> admitted;
    if (timeline.count(name)) admitted = {Panel_Type::timeline};
    if (media.count(name)) admitted = {Panel_Type::media};
    if (effects.count(name)) admitted = {Panel_Type::effects};
    if (monitor.count(name)) admitted = {Panel_Type::monitor};
    // These three actions fit more than one panel kind, so they stand in none of the sets above
    // and get their kinds by name.
    if (name == "delete") admitted = {Panel_Type::monitor, Panel_Type::timeline, Panel_Type::effects};
    if (name == "add_text_clip" || name == "add_color_clip") admitted = {Panel_Type::monitor, Panel_Type::timeline};
    uint16_t mask = 0;
    // Panel kind k takes bit k: kinds 2 and 5, say, would give 4 + 32 = 36. An action without
    // restriction has mask 0, which has to be read as admitting everything and not as admitting
    // nothing.
    for (Panel_Type p : admitted) mask |= (uint16_t)(1u << (int)p);
    EXPECT_EQ(action_panel_mask((A)t), mask);
    // Runs past 15, the last bit a 16-bit mask has. For 16 to 20 a restricted action must say no
    // and an unrestricted one yes, so the number cannot simply be used as a shift into the mask.
    for (int64_t p = 0; p <= 20; p++) {
      bool expected = admitted.empty() || admitted.count((Panel_Type)p) > 0;
      EXPECT_EQ(action_panel_admits((A)t, p), expected) << "panel " << p;
    }
  }
}

// ---------------------------------------------------------------------------
// Subjects and payloads

TEST_F(Action_Test, SubjectsResolveFromTheSelection) {
  // One variable serves the whole test on purpose of the checks: it still holds the previous
  // payload when a lookup fails, which is how the tests see that a failure resets the tag to none.
  Action_Params p;
  // none: always true, empty payload
  EXPECT_TRUE(action_subject_params(app, A::save, &p));
  EXPECT_EQ(p.tag, Action_Params_Tag::none);

  // clip: nothing selected fails; then the lowest selected slot; then the last selected clip
  EXPECT_FALSE(action_subject_params(app, A::clear_clip_sync, &p));
  Clip* a = add_clip(video(), 0, SEC);
  Clip* b = add_clip(video(), SEC, SEC);
  // b is selected first, yet a is the expected subject: without a focused item the lowest slot
  // counts and not the order of selecting.
  select(b);
  select(a);
  ASSERT_TRUE(action_subject_params(app, A::clear_clip_sync, &p));
  EXPECT_EQ(p.tag, Action_Params_Tag::clip);
  EXPECT_EQ(p.clip, a->handle);
  // Both clips are still selected, but the focused one now takes precedence over the lower slot.
  focus_item_clip(b);
  ASSERT_TRUE(action_subject_params(app, A::copy_effects, &p));
  EXPECT_EQ(p.clip, b->handle);

  // track: the cursor position of the current section, false outside the list
  app->editor.track_cursor = {1, {0, 0}};
  // In the cursor the first number is the section, 0 for video and 1 for audio, and the braces
  // hold one position per section. {1, {0, 0}} is thus the first audio track.
  ASSERT_TRUE(action_subject_params(app, A::delete_track, &p));
  EXPECT_EQ(p.tag, Action_Params_Tag::track);
  EXPECT_EQ(p.track, audio());
  // Position 1 of a video list with one track. The payload still holds the audio track from the
  // success above, so the check for none shows that a failed lookup clears it.
  app->editor.track_cursor = {0, {1, 0}};
  EXPECT_FALSE(action_subject_params(app, A::delete_track, &p));
  EXPECT_EQ(p.tag, Action_Params_Tag::none);
  // A negative position must be refused as well, before it is used as an index.
  app->editor.track_cursor = {0, {-1, 0}};
  EXPECT_FALSE(action_subject_params(app, A::delete_track, &p));

  // keyframe: only a keyframe as the last item
  EXPECT_FALSE(action_subject_params(app, A::keyframe_set_preset, &p));
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::keyframe;
  // The third value is the channel index, the one the check below expects to find in the payload.
  doc->focused.keyframe = {a->handle, a->effects[0], 2, 1};
  ASSERT_TRUE(action_subject_params(app, A::keyframe_set_preset, &p));
  EXPECT_EQ(p.tag, Action_Params_Tag::keyframe);
  EXPECT_EQ(p.keyframe.channel_idx, 2);

  // keyframe channel: the curve editor's channel when its clip is set
  EXPECT_FALSE(action_subject_params(app, A::keyframe_couple_components, &p));
  // The keyframe on channel 2 is still the focused item, and the lookup above failed in spite of
  // it. The channel comes from the curve editor alone, hence 3 and not 2.
  app->editor.curve_editor.channel = {a->handle, a->effects[0], 3};
  ASSERT_TRUE(action_subject_params(app, A::keyframe_couple_components, &p));
  EXPECT_EQ(p.tag, Action_Params_Tag::keyframe_channel);
  EXPECT_EQ(p.keyframe_channel.channel_idx, 3);

  // media: only a media as the last item
  EXPECT_FALSE(action_subject_params(app, A::proxy_link_external, &p));
  // This hash was never added as a medium. The subject is taken from the focused item as it
  // stands; whether the medium exists is a question for the availability rule.
  focus_item_media(0x77);
  ASSERT_TRUE(action_subject_params(app, A::proxy_link_external, &p));
  EXPECT_EQ(p.tag, Action_Params_Tag::selected_media);
  EXPECT_EQ(p.selected_media.media, 0x77u);

  // transition, keyframe handle and marker never resolve
  for (A t : {A::delete_transition, A::keyframe_mirror_handle, A::keyframe_remove_handle, A::edit_marker,
              A::delete_marker}) {
    // These actions do have a subject in the table, but nothing in the selection can supply it, so
    // they need a caller that brings a payload. On the first turn p still holds the media payload,
    // so the tag check also shows the reset.
    EXPECT_FALSE(action_subject_params(app, t, &p)) << action_type_name(t);
    EXPECT_EQ(p.tag, Action_Params_Tag::none);
  }
}

TEST_F(Action_Test, PayloadWithAChoice) {
  Clip* c = add_clip(video(), 0, SEC);
  select(c);
  struct Row {
    A type;
    // A choice packs its kind and its value into 16 bits, so a value meant for another kind of
    // choice can be recognised and refused, as can 0, which stands for no choice made.
    uint16_t choice;
    bool ok;
    Action_Params_Tag tag;
  };
  // The transition rows keep the clip selected and vary only the choice: the right kind passes,
  // while a preset, no choice and the value 4, which is out of range, fail. An action without a
  // choice ignores the number, so 0x1234 does no harm to copy_effects.
  const Row rows[] = {
      {A::add_transition, action_choice_value(Action_Choice::transition_kind, (uint8_t)Transition_Kind::ramp_out),
       true, Action_Params_Tag::transition},
      {A::add_transition, action_choice_value(Action_Choice::keyframe_preset, 1), false, Action_Params_Tag::none},
      {A::add_transition, 0, false, Action_Params_Tag::none},
      {A::add_transition, action_choice_value(Action_Choice::transition_kind, 4), false, Action_Params_Tag::none},
      {A::copy_effects, 0x1234, true, Action_Params_Tag::clip},  // no choice: the subject payload
      {A::save, 0, true, Action_Params_Tag::none},
      {A::keyframe_set_preset, action_choice_value(Action_Choice::keyframe_preset, 4), false,
       Action_Params_Tag::none},  // no keyframe is the last item
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(action_type_name(r.type)) + " " + std::to_string(r.choice));
    Action_Params p;
    // Starts from a tag that no row expects. A call that returned without writing the payload
    // would leave `marker` behind and fail the check, for the refused rows too.
    p.tag = Action_Params_Tag::marker;
    EXPECT_EQ(action_make_params(app, r.type, r.choice, &p), r.ok);
    EXPECT_EQ(p.tag, r.tag);
  }
  Action_Params p;
  ASSERT_TRUE(action_make_params(
      app, A::add_transition, action_choice_value(Action_Choice::transition_kind, (uint8_t)Transition_Kind::ramp_out), &p));
  EXPECT_EQ(p.transition.clip, c->handle);
  EXPECT_EQ(p.transition.kind, Transition_Kind::ramp_out);

  // With a keyframe focused the preset action now resolves; without one it was refused in the last
  // row of the table. The payload checked here is the preset itself.
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::keyframe;
  doc->focused.keyframe = {c->handle, c->effects[0], 0, 0};
  ASSERT_TRUE(action_make_params(app, A::keyframe_set_preset,
                                 action_choice_value(Action_Choice::keyframe_preset, (uint8_t)Keyframe_Preset::swish), &p));
  EXPECT_EQ(p.tag, Action_Params_Tag::keyframe_preset);
  EXPECT_EQ(p.keyframe_preset, Keyframe_Preset::swish);
  EXPECT_FALSE(action_make_params(app, A::keyframe_set_preset,
                                  action_choice_value(Action_Choice::transition_kind, 1), &p));
  // 7 lies beyond the presets, and the call above it used the wrong kind of choice. Both fail
  // although the keyframe is still focused, so the choice is judged on its own.
  EXPECT_FALSE(action_make_params(app, A::keyframe_set_preset, action_choice_value(Action_Choice::keyframe_preset, 7), &p));
  EXPECT_EQ(p.tag, Action_Params_Tag::none);
}

TEST_F(Action_Test, EffectTargets) {
  Clip* c = add_clip(video(), 0, SEC);
  // Starts at 1 because the clip already carries its transform. That fills the list exactly to
  // CLIP_MAX_EFFECTS, as the assertion below confirms.
  for (int i = 1; i < CLIP_MAX_EFFECTS; i++) effect_add(doc, c, make(effect_exposure), false);
  ASSERT_EQ(c->effect_count, CLIP_MAX_EFFECTS);
  select(c);

  // no effects panel focused: nothing
  EXPECT_EQ(action_effect_targets(app, action_params_none()).count, 0);

  Tab_Panel* panel = focus_panel(Panel_Type::effects);
  Panel_State_Effects& s = panel->state.effects;
  s.effect_selection_clip = c->handle;
  // the selection in reverse order: targets come in the clip's order
  for (int i = 0; i < EFFECT_SELECTION_MAX; i++) s.effect_selection[i] = c->effects[EFFECT_SELECTION_MAX - 1 - i];
  // The count claims more entries than the array has. The function has to limit it before reading,
  // and then limit the result again to what a payload can hold.
  s.effect_selection_count = 40;  // more than can be held
  Effect_Targets t = action_effect_targets(app, action_params_none());
  EXPECT_EQ(t.clip, c->handle);
  ASSERT_EQ(t.count, ACTION_EFFECT_TARGETS_MAX);
  for (int i = 0; i < ACTION_EFFECT_TARGETS_MAX; i++) EXPECT_EQ(t.effects[i], c->effects[i]);

  // The two entries that count are now effects[EFFECT_SELECTION_MAX - 1] and the one before it. In
  // the clip's order the lower index comes first, which the check names as CLIP_MAX_EFFECTS - 2,
  // so it relies on both limits being equal.
  s.effect_selection_count = 2;
  t = action_effect_targets(app, action_params_none());
  ASSERT_EQ(t.count, 2);
  EXPECT_EQ(t.effects[0], c->effects[CLIP_MAX_EFFECTS - 2]);

  // the selection belongs to another clip
  s.effect_selection_clip = 0;
  EXPECT_EQ(action_effect_targets(app, action_params_none()).count, 0);

  // an explicit payload is returned as it is; any other payload gives nothing
  Action_Params p{};
  p.tag = Action_Params_Tag::effect_targets;
  // Neither clip 99 nor effect 7 exists. An explicit payload is passed through without a lookup,
  // so a body that uses these targets has to resolve the handles itself.
  p.effect_targets.clip = 99;
  p.effect_targets.count = 1;
  p.effect_targets.effects[0] = 7;
  t = action_effect_targets(app, p);
  EXPECT_EQ(t.clip, 99u);
  EXPECT_EQ(t.effects[0], 7u);
  // A clip payload is neither an effect list nor the empty payload, so it yields nothing and does
  // not fall back on the panel's selection.
  EXPECT_EQ(action_effect_targets(app, action_params_clip(c->handle)).count, 0);
  // a count a payload cannot hold is cut to the list
  p.effect_targets.count = 1000;
  EXPECT_EQ(action_effect_targets(app, p).count, ACTION_EFFECT_TARGETS_MAX);
  // A negative count becomes 0. The delete action is then unavailable, since it would have no
  // effect to work on.
  p.effect_targets.count = -4;
  EXPECT_EQ(action_effect_targets(app, p).count, 0);
  EXPECT_FALSE(action_is_available(app, A::delete_effects, p));
}

TEST_F(Action_Test, BinTargets) {
  Project_Document& d = app->project.document;
  // The document holds the bins in the order 5, 3, 9. The selection {9, 5} below comes back as {5,
  // 9}, the order in which they stand in the document and not the order of selecting.
  for (Bin_ID id : {5, 3, 9}) d.bins[d.bin_count++] = {id, 0, 0, {}};
  EXPECT_TRUE(action_bin_targets(app, action_params_none()).empty());
  app->editor.media_selection.bins = {9, 5};
  EXPECT_EQ(action_bin_targets(app, action_params_none()), (std::vector<Bin_ID>{5, 9}));
  // An explicit bin wins over the two selected ones. Bin 4 does not exist, and the result is then
  // empty and does not fall back on the selection.
  EXPECT_EQ(action_bin_targets(app, action_params_bin(3)), (std::vector<Bin_ID>{3}));
  EXPECT_TRUE(action_bin_targets(app, action_params_bin(4)).empty());
}

TEST_F(Action_Test, PanelTargetClip) {
  Clip* a = add_clip(video(), 0, SEC);
  Clip* b = add_clip(video(), SEC, SEC);
  Panel_State_Effects s{};
  EXPECT_EQ(panel_target_clip(app, &s), 0u);
  // One selected clip is unambiguous and becomes the target even with no focused item.
  select(a);
  EXPECT_EQ(panel_target_clip(app, &s), a->handle);
  select(b);
  EXPECT_EQ(panel_target_clip(app, &s), 0u);  // two selected, no focused item
  // Two clips are still selected, but a focused keyframe belongs to exactly one clip, and that
  // settles the target.
  doc->focused.tag = Selected_Item_Tag::keyframe;
  doc->focused.keyframe = {b->handle, b->effects[0], 0, 0};
  EXPECT_EQ(panel_target_clip(app, &s), b->handle);
  // A focused medium names no clip, and the two selected clips remain ambiguous, so there is no
  // target again.
  focus_item_media(0x55);
  EXPECT_EQ(panel_target_clip(app, &s), 0u);

  // pinned: the pinned clip only while it lives
  Clip* pinned = add_clip(video(), 5 * SEC, SEC);
  // A locked panel uses its own stored item. The medium is still focused and two clips are still
  // selected, yet neither matters while the lock holds.
  s.locked = true;
  s.selection.tag = Selected_Item_Tag::clip;
  s.selection.clip = pinned->handle;
  EXPECT_EQ(panel_target_clip(app, &s), pinned->handle);
  // Once the pinned clip is gone the panel shows nothing. It must not switch to the current
  // selection, because it is still locked.
  clip_free_slot(doc, pinned->handle);
  EXPECT_EQ(panel_target_clip(app, &s), 0u);
}

TEST_F(Action_Test, FocusedPanelAfterAPoolClearIsNone) {
  focus_panel(Panel_Type::timeline);
  ASSERT_NE(focused_panel_get(app), nullptr);
  EXPECT_EQ(focused_panel_get(app)->state.tag, Panel_State_Tag::timeline);
  // Clearing the pool leaves the old handle in editor.focused_panel. The lookup has to notice that
  // the handle is stale and return null, where a plain index into the pool would find a slot that
  // is no longer in use.
  tab_panel_pool_clear(&app->editor.panels);
  EXPECT_EQ(focused_panel_get(app), nullptr);
}

// ---------------------------------------------------------------------------
// Availability

TEST_F(Action_Test, AlwaysAvailableWithoutState) {
  // These pass in a fresh project with nothing selected, nothing focused and no payload. Some
  // would still be stopped later: push_action() checks the panel, and the processor skips `none`.
  // paste_from_buffer passes although the buffers are empty, because it only opens the picker,
  // while paste itself needs content.
  for (A t : {A::none, A::toggle_playback, A::save, A::undo, A::redo, A::paste_from_buffer, A::delete_,
              A::select_all_clips, A::track_cursor_up, A::timeline_knife_hold, A::add_text_clip, A::edit_marker,
              A::delete_marker, A::add_transition, A::quit_application, A::toggle_low_fps}) {
    EXPECT_TRUE(available(t)) << action_type_name(t);
  }
}

TEST_F(Action_Test, AvailabilityRules) {
  struct Row {
    const char* name;
    A type;
    // Prepares a fresh fixture for the row and returns the payload to ask with. It receives the
    // fixture as an argument because the table is built before any row runs.
    std::function<Action_Params(Action_Test*)> setup;
    bool expected;
  };
  auto none = [](Action_Test*) { return action_params_none(); };
  const Row rows[] = {
      {"copy: nothing", A::copy, none, false},
      {"copy: effects panel focused", A::copy, [](Action_Test* f) { f->focus_panel(Panel_Type::effects); return action_params_none(); }, true},
      {"copy: a range", A::copy_to_buffer, [](Action_Test* f) { f->doc->selected_range_count = 1; return action_params_none(); }, true},
      {"copy: a clip", A::copy, [](Action_Test* f) { f->select(f->add_clip(f->video(), 0, SEC)); return action_params_none(); }, true},
      {"copy: selected keyframe of a stale selection", A::copy,
       [](Action_Test* f) {
         Clip* c = f->add_clip(f->video(), 0, SEC);
         f->select(c);
         // Zeroes the count and nothing else, so copy finds neither a selected clip nor a range.
         // The selected keyframe on channel 0 is then what makes the action available.
         f->doc->clip_selection.count = 0;
         Effect* e = effect_get(f->doc, c->effects[0]);
         Keyframe k{};
         k.selected = true;
         keyframe_array_insert(&e->channels[0].keyframes, 0, k);
         return action_params_none();
       },
       true},
      {"cut: nothing", A::cut, none, false},
      {"ripple_cut: a range", A::ripple_cut, [](Action_Test* f) { f->doc->selected_range_count = 2; return action_params_none(); }, true},
      {"paste: empty buffer 0", A::paste, none, false},
      {"paste: empty buffer 3", A::paste, [](Action_Test*) { return action_params_clipboard_buffer(3); }, false},
      {"toggle_link: one clip", A::toggle_link, [](Action_Test* f) { f->select(f->add_clip(f->video(), 0, SEC)); return action_params_none(); }, false},
      {"link: two clips", A::link_selected_clips,
       [](Action_Test* f) {
         // One clip on each kind of track: two selected clips are enough for linking, where the
         // row above shows that one is not enough for toggling a link.
         f->select(f->add_clip(f->video(), 0, SEC));
         f->select(f->add_clip(f->audio(), 0, SEC, Clip_Type::audio));
         return action_params_none();
       },
       true},
      {"unlink: selected, not linked", A::unlink_selected_clips, [](Action_Test* f) { f->select(f->add_clip(f->video(), 0, SEC)); return action_params_none(); }, false},
      {"unlink: selected and linked", A::unlink_selected_clips,
       [](Action_Test* f) {
         Clip* a = f->add_clip(f->video(), 0, SEC);
         Clip* b = f->add_clip(f->audio(), 0, SEC, Clip_Type::audio);
         // A link is stored at both ends, a's next and b's prev. Selecting one of the two is
         // enough for unlinking to be offered.
         a->next = b->handle;
         b->prev = a->handle;
         f->select(a);
         return action_params_none();
       },
       true},
      {"clear_clip_sync: no group", A::clear_clip_sync, [](Action_Test* f) { return action_params_clip(f->add_clip(f->video(), 0, SEC)->handle); }, false},
      {"clear_clip_sync: in a group", A::clear_clip_sync,
       [](Action_Test* f) {
         Clip* c = f->add_clip(f->video(), 0, SEC);
         c->sync_group = 4;
         return action_params_clip(c->handle);
       },
       true},
      {"clear_clip_sync: stale clip", A::clear_clip_sync,
       [](Action_Test* f) {
         Clip* c = f->add_clip(f->video(), 0, SEC);
         c->sync_group = 4;
         // The handle is copied before the slot is freed, because c must not be read afterwards.
         // The row above passes with the same group number, so it is the dead handle that refuses
         // here.
         Clip_Handle h = c->handle;
         clip_free_slot(f->doc, h);
         return action_params_clip(h);
       },
       false},
      {"move_clip_into_sync: no group", A::move_clip_into_sync, [](Action_Test* f) { return action_params_clip(f->add_clip(f->video(), 0, SEC)->handle); }, false},
      {"slip_clip_into_sync: a colour clip", A::slip_clip_into_sync, [](Action_Test* f) { return action_params_clip(f->add_clip(f->video(), 0, SEC, Clip_Type::color)->handle); }, false},
      {"deselect_all: calm", A::deselect_all, none, true},
      {"deselect_all: context menu", A::deselect_all, [](Action_Test* f) { f->app->editor.context_menu_open = true; return action_params_none(); }, false},
      {"deselect_all: the palette's choice", A::deselect_all, [](Action_Test* f) { f->app->open_popup = (int64_t)Popup_Kind::command_palette; f->app->editor.popup_action = (int64_t)A::add_transition; return action_params_none(); }, true},
      {"deselect_all: the palette", A::deselect_all, [](Action_Test* f) { f->app->open_popup = (int64_t)Popup_Kind::command_palette; f->app->editor.popup_action = 0; return action_params_none(); }, false},
      {"deselect_all: another popup", A::deselect_all, [](Action_Test* f) { f->app->open_popup = (int64_t)Popup_Kind::settings; return action_params_none(); }, false},
      {"deselect_all: monitor maximised", A::deselect_all, [](Action_Test* f) { f->app->editor.monitor_maximized = true; return action_params_none(); }, false},
      {"deselect_all: monitor player open", A::deselect_all, [](Action_Test* f) { f->focus_panel(Panel_Type::monitor); core_stand_in_player(f->app, 0, f->app->editor.focused_panel, false); return action_params_none(); }, false},
      {"close_monitor_media: no player", A::close_monitor_media, [](Action_Test* f) { f->focus_panel(Panel_Type::monitor); return action_params_none(); }, false},
      {"close_monitor_media: player open", A::close_monitor_media, [](Action_Test* f) { f->focus_panel(Panel_Type::monitor); core_stand_in_player(f->app, 0, f->app->editor.focused_panel, false); return action_params_none(); }, true},
      {"nudge: player open", A::nudge_clip_up, [](Action_Test* f) { f->focus_panel(Panel_Type::monitor); core_stand_in_player(f->app, 0, f->app->editor.focused_panel, false); return action_params_none(); }, false},
      {"nudge: monitor without player", A::nudge_clip_down, [](Action_Test* f) { f->focus_panel(Panel_Type::monitor); return action_params_none(); }, true},
      {"delete_track: no payload", A::delete_track, none, false},
      {"delete_track: the only video track", A::delete_track, [](Action_Test* f) { return action_params_track(f->video()); }, false},
      {"delete_track: one of two", A::delete_track,
       [](Action_Test* f) {
         // The second video track is what allows the deletion; the row above shows the refusal for
         // the only one.
         track_create(f->doc, true);
         return action_params_track(f->video());
       },
       true},
      {"delete_track: locked", A::delete_track,
       [](Action_Test* f) {
         track_create(f->doc, true);
         // Two video tracks exist here, so the rule about the last track is satisfied and the lock
         // alone has to refuse.
         track_get(f->doc, f->video())->flags |= track_locked;
         return action_params_track(f->video());
       },
       false},
      {"inspect_clip: none", A::inspect_clip, none, false},
      {"inspect_clip: a live clip", A::inspect_clip, [](Action_Test* f) { f->focus_item_clip(f->add_clip(f->video(), 0, SEC)); return action_params_none(); }, true},
      {"inspect_media: a clip of unknown media", A::inspect_media, [](Action_Test* f) { f->focus_item_clip(f->add_clip(f->video(), 0, SEC)); return action_params_none(); }, false},
      {"inspect_media: a clip of known media", A::inspect_media,
       [](Action_Test* f) {
         // This has to be the media hash that fixture_add_clip() gives its clips. The row above is
         // the same without this medium registered, and there the action is refused.
         f->add_media(0x1234);
         f->focus_item_clip(f->add_clip(f->video(), 0, SEC));
         return action_params_none();
       },
       true},
      {"inspect_media: two media selected", A::inspect_media,
       [](Action_Test* f) {
         f->focus_item_media(1);
         f->app->editor.media_selection.media = {1, 2};
         return action_params_none();
       },
       false},
      {"relocate_media: a font", A::relocate_media, [](Action_Test* f) { f->focus_item_media(3, true); return action_params_none(); }, true},
      {"reveal_media: unknown media", A::reveal_media, [](Action_Test* f) { f->focus_item_media(3); return action_params_none(); }, false},
      {"reveal_media: a known file", A::reveal_media,
       [](Action_Test* f) {
         f->add_media(3);
         f->focus_item_media(3);
         return action_params_none();
       },
       true},
      {"remove_media: nothing", A::remove_media, none, false},
      {"remove_media: a bin", A::remove_media, [](Action_Test* f) { f->app->editor.media_selection.bins = {1}; return action_params_none(); }, true},
      {"remove_font: an unknown hash selected", A::remove_font, [](Action_Test* f) { f->app->editor.media_selection.media = {77}; return action_params_none(); }, true},
      {"remove_font_and_clips: last item font", A::remove_font_and_clips, [](Action_Test* f) { f->focus_item_media(5, true); return action_params_none(); }, true},
      {"set_render_params: no payload", A::set_render_params_from_media, none, false},
      {"set_render_params: video media", A::set_render_params_from_media,
       [](Action_Test* f) {
         f->add_media(8);
         // Set after add_media(), which works because both stream lookups read this map at the
         // moment they are asked.
         g_video_stream[8] = true;
         return action_params_selected_media(8, 0);
       },
       true},
      {"set_render_params: audio only", A::set_render_params_from_media,
       [](Action_Test* f) {
         f->add_media(8);
         // The entry exists but is false, so the medium has an audio stream and no picture from
         // which render parameters could be taken.
         g_video_stream[8] = false;
         return action_params_selected_media(8, 0);
       },
       false},
      {"set_render_params: export running", A::set_render_params_from_media,
       [](Action_Test* f) {
         f->add_media(8);
         g_video_stream[8] = true;
         // The medium is the same as in the passing row two above. Any stage other than idle
         // stands for a running export here, and it blocks a change of the render parameters.
         f->app->export_state.job.stage = Render_Stage::video_empty;
         return action_params_selected_media(8, 0);
       },
       false},
      {"bin_create: selected media of the list", A::bin_create_from_selection,
       [](Action_Test* f) {
         f->add_media(8);
         f->app->editor.media_selection.media = {8};
         return action_params_none();
       },
       true},
      {"bin_create: a bin selected too", A::bin_create_from_selection,
       [](Action_Test* f) {
         f->add_media(8);
         f->app->editor.media_selection.media = {8};
         // A bin in the selection spoils an otherwise valid list of media; the row above passes
         // without it.
         f->app->editor.media_selection.bins = {1};
         return action_params_none();
       },
       false},
      {"bin_create: a Bin_ID payload", A::bin_create_from_selection, [](Action_Test*) { return action_params_bin(2); }, true},
      {"bin_create: 256 bins, Bin_ID payload", A::bin_create_from_selection,
       [](Action_Test* f) {
         // Only the count is raised to the limit, the bins themselves stay blank. A payload names
         // its target directly, yet the limit still applies to it.
         f->app->project.document.bin_count = BINS_MAX;
         return action_params_bin(2);
       },
       false},
      {"bin_rename: two selected", A::bin_rename,
       [](Action_Test* f) {
         Project_Document& d = f->app->project.document;
         d.bins[0].id = 1;
         d.bins[1].id = 2;
         d.bin_count = 2;
         // Both bins exist, so it is their number that refuses the rename: the action works on a
         // single bin.
         f->app->editor.media_selection.bins = {1, 2};
         return action_params_none();
       },
       false},
      {"bin_dissolve: one selected", A::bin_dissolve,
       [](Action_Test* f) {
         Project_Document& d = f->app->project.document;
         d.bins[0].id = 1;
         d.bin_count = 1;
         f->app->editor.media_selection.bins = {1};
         return action_params_none();
       },
       true},
      {"proxy_set_source: plain media selected", A::proxy_set_source,
       [](Action_Test* f) {
         f->add_media(1);
         f->app->editor.media_selection.media = {1};
         return action_params_none();
       },
       true},
      {"proxy_set_proxy: the selection is some media's proxy", A::proxy_set_proxy,
       [](Action_Test* f) {
         f->add_media(1, Proxy_Role::source, 2);
         // Medium 1 names 2 as its proxy, and 2 has the role already, so there is nothing left to
         // set on it.
         f->add_media(2, Proxy_Role::proxy);
         f->app->editor.media_selection.media = {2};
         return action_params_none();
       },
       false},
      {"proxy_link_pair: two candidates", A::proxy_link_pair,
       [](Action_Test* f) {
         f->add_media(1);
         f->add_media(2);
         f->app->editor.media_selection.media = {1, 2};
         return action_params_none();
       },
       true},
      {"proxy_link_by_name: whole project, two unlinked", A::proxy_link_by_name,
       [](Action_Test* f) {
         f->add_media(1);
         f->add_media(2);
         // With nothing selected, linking by name looks at the whole project, and two unlinked
         // media are enough to make a pair possible.
         return action_params_none();
       },
       true},
      {"proxy_link_external: payload media has a proxy", A::proxy_link_external,
       [](Action_Test* f) {
         // The proxy 2 is named but never registered. The link stored in medium 1 is enough to
         // refuse a second one.
         f->add_media(1, Proxy_Role::source, 2);
         return action_params_selected_media(1, 0);
       },
       false},
      {"proxy_link_external: some project media without proxy", A::proxy_link_external, [](Action_Test* f) { f->add_media(1); return action_params_none(); }, true},
      {"proxy_unlink: a linked source selected", A::proxy_unlink,
       [](Action_Test* f) {
         f->add_media(1, Proxy_Role::source, 2);
         f->app->editor.media_selection.media = {1};
         return action_params_none();
       },
       true},
      {"proxy_use_proxy: already in use", A::proxy_use_proxy,
       [](Action_Test* f) {
         // The last argument marks the proxy as in use already, so switching to it would change
         // nothing. The next row has the same state and can switch back to the source.
         f->add_media(1, Proxy_Role::source, 2, true);
         f->app->editor.media_selection.media = {1};
         return action_params_none();
       },
       false},
      {"proxy_use_source: in use", A::proxy_use_source,
       [](Action_Test* f) {
         f->add_media(1, Proxy_Role::source, 2, true);
         f->app->editor.media_selection.media = {1};
         return action_params_none();
       },
       true},
      {"proxy_link_pair: one selected, one the last item", A::proxy_link_pair,
       [](Action_Test* f) {
         f->add_media(1);
         f->add_media(2);
         f->app->editor.media_selection.media = {1};
         // The focused item counts together with the selection: 1 is selected, 2 is focused, and
         // that makes the two media a pair needs.
         f->focus_item_media(2);
         return action_params_none();
       },
       true},
      {"proxy_link_pair: unknown hashes do not count", A::proxy_link_pair,
       [](Action_Test* f) {
         f->add_media(1);
         // 99 is selected but not registered, which leaves one candidate, and a pair needs two.
         f->app->editor.media_selection.media = {1, 99};
         return action_params_none();
       },
       false},
      {"proxy_swap_roles: the selected proxy finds its source", A::proxy_swap_roles,
       [](Action_Test* f) {
         f->add_media(1, Proxy_Role::source, 2);
         // Medium 2 carries the proxy role but does not name its source. The rule has to search
         // for the medium whose proxy is 2 and finds 1.
         f->add_media(2, Proxy_Role::proxy);
         f->app->editor.media_selection.media = {2};
         return action_params_none();
       },
       true},
      {"proxy_unlink: nothing selected", A::proxy_unlink, [](Action_Test* f) { f->add_media(1, Proxy_Role::source, 2); return action_params_none(); }, false},
      {"proxy_use_proxy: nothing selected takes every medium", A::proxy_use_proxy, [](Action_Test* f) { f->add_media(1, Proxy_Role::source, 2); return action_params_none(); }, true},
      {"proxy_generate: no video stream", A::proxy_generate, [](Action_Test* f) { f->add_media(1); f->app->editor.media_selection.media = {1}; return action_params_none(); }, false},
      {"proxy_generate: a video file", A::proxy_generate,
       [](Action_Test* f) {
         f->add_media(1);
         // Without this entry the medium would have no stream, which is the refused case in the
         // row above.
         g_video_stream[1] = true;
         f->app->editor.media_selection.media = {1};
         return action_params_none();
       },
       true},
      {"proxy_generate: already linked", A::proxy_generate,
       [](Action_Test* f) {
         f->add_media(1, Proxy_Role::source, 2);
         // The file has video, so only the existing link to a proxy refuses the generation.
         g_video_stream[1] = true;
         f->app->editor.media_selection.media = {1};
         return action_params_none();
       },
       false},
      {"proxy_enable_all: a proxy not in use", A::proxy_enable_all, [](Action_Test* f) { f->add_media(1, Proxy_Role::source, 2); return action_params_none(); }, true},
      {"proxy_disable_all: none in use", A::proxy_disable_all, [](Action_Test* f) { f->add_media(1, Proxy_Role::source, 2); return action_params_none(); }, false},
      {"copy_effects: one selected clip", A::copy_effects, [](Action_Test* f) { f->select(f->add_clip(f->video(), 0, SEC)); return action_params_none(); }, true},
      {"copy_effects: clip payload with an effect", A::copy_effects, [](Action_Test* f) { return action_params_clip(f->add_clip(f->video(), 0, SEC)->handle); }, true},
      {"copy_effects: empty targets payload", A::copy_effects,
       [](Action_Test*) {
         Action_Params p{};
         // A payload that is present but lists no effects differs from having no payload: the
         // action does not go looking for a selected clip and stays unavailable.
         p.tag = Action_Params_Tag::effect_targets;
         return p;
       },
       false},
      {"paste_effects: empty buffer", A::paste_effects, [](Action_Test* f) { f->select(f->add_clip(f->video(), 0, SEC)); return action_params_none(); }, false},
      {"copy_effect_parameters: one target", A::copy_effect_parameters,
       [](Action_Test* f) {
         Clip* c = f->add_clip(f->video(), 0, SEC);
         f->select(c);
         Panel_State_Effects& s = f->focus_panel(Panel_Type::effects)->state.effects;
         // The panel remembers which clip its effect selection belongs to. Without this handle the
         // selected effect would be ignored, as the effect target test shows.
         s.effect_selection_clip = c->handle;
         s.effect_selection[0] = c->effects[0];
         s.effect_selection_count = 1;
         return action_params_none();
       },
       true},
      {"duplicate_effects: transform is unique", A::duplicate_effects, [](Action_Test* f) { return f->last_effect_targets(effect_none); }, false},
      {"duplicate_effects: crop is unique", A::duplicate_effects, [](Action_Test* f) { return f->last_effect_targets(effect_crop); }, false},
      {"duplicate_effects: exposure", A::duplicate_effects, [](Action_Test* f) { return f->last_effect_targets(effect_exposure); }, true},
      {"delete_effects: transform cannot go", A::delete_effects, [](Action_Test* f) { return f->last_effect_targets(effect_none); }, false},
      {"delete_effects: crop may go", A::delete_effects, [](Action_Test* f) { return f->last_effect_targets(effect_crop); }, true},
      {"reset_clip_speed: speed 1", A::reset_clip_speed, [](Action_Test* f) { f->select(f->add_clip(f->video(), 0, SEC)); return action_params_none(); }, false},
      {"reset_clip_speed: speed 2", A::reset_clip_speed,
       [](Action_Test* f) {
         Clip* c = f->add_clip(f->video(), 0, SEC);
         c->speed = 2;
         f->select(c);
         return action_params_none();
       },
       true},
      {"reset_clip_speed: reversed", A::reset_clip_speed,
       [](Action_Test* f) {
         Clip* c = f->add_clip(f->video(), 0, SEC);
         // The speed is still 1; being reversed is by itself something to reset.
         c->reversed = true;
         f->select(c);
         return action_params_none();
       },
       true},
      {"render_start: empty timeline", A::render_start, [](Action_Test* f) { f->app->export_state.encoder_probe_done = true; return action_params_none(); }, false},
      {"render_start: a clip, probe done", A::render_start,
       [](Action_Test* f) {
         f->add_clip(f->video(), 0, SEC);
         f->app->export_state.encoder_probe_done = true;
         return action_params_none();
       },
       true},
      {"render_start: probe not done", A::render_start, [](Action_Test* f) { f->add_clip(f->video(), 0, SEC); return action_params_none(); }, false},
      {"render_start: recording", A::render_start,
       [](Action_Test* f) {
         f->add_clip(f->video(), 0, SEC);
         f->app->export_state.encoder_probe_done = true;
         // The clip and the finished probe satisfy the other two conditions, so the recording
         // alone refuses. The rows above take away the clip and the probe in the same manner.
         f->app->audio.recording_active = true;
         return action_params_none();
       },
       false},
      {"render_cancel: idle", A::render_cancel, none, false},
      {"render_toggle_pause: running", A::render_toggle_pause, [](Action_Test* f) { f->app->export_state.job.stage = Render_Stage::audio; return action_params_none(); }, true},
      {"render_pick_output: running", A::render_pick_output, [](Action_Test* f) { f->app->export_state.job.stage = Render_Stage::muxing; return action_params_none(); }, false},
      {"render_reset_end: done", A::render_reset_end, [](Action_Test* f) { f->app->export_state.job.result.has_result = true; return action_params_none(); }, false},
      {"render_reset_end: idle", A::render_reset_end, none, true},
      {"screenshot_monitor: pending", A::screenshot_monitor, [](Action_Test* f) { f->app->screenshot.stage = screenshot_reading_back; return action_params_none(); }, false},
      {"start_audio_recording: idle", A::start_audio_recording, none, true},
      {"start_audio_recording: exporting", A::start_audio_recording, [](Action_Test* f) { f->app->export_state.job.stage = Render_Stage::video_empty; return action_params_none(); }, false},
      {"copy_media_to_project: never saved", A::copy_media_to_project, [](Action_Test* f) { f->add_media(1); return action_params_none(); }, false},
      {"copy_media_to_project: saved with media", A::copy_media_to_project,
       [](Action_Test* f) {
         f->add_media(1);
         // Copying needs a project that has a place on disk. The row above has the same medium
         // without a path and is refused.
         f->app->project.project_path = "/p/a.tarno";
         return action_params_none();
       },
       true},
      {"copy_media_to_project: a copy runs", A::copy_media_to_project,
       [](Action_Test* f) {
         f->add_media(1);
         f->app->project.project_path = "/p/a.tarno";
         // The path and the medium are as in the passing row, so the copy already under way is
         // what blocks a second one.
         f->app->media_jobs.gather.state = GATHER_COPYING;
         return action_params_none();
       },
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets a fresh application. The first turn takes down what gtest set up, and gtest
    // later takes down what the last turn leaves. The setup must run after SetUp(), which clears
    // the media maps and replaces app and doc.
    TearDown();
    SetUp();
    Action_Params p = r.setup(this);
    EXPECT_EQ(available(r.type, p), r.expected);
  }
}

TEST_F(Action_Test, CoupleAndDecoupleComponents) {
  Clip* c = add_clip(video(), 0, SEC);
  Effect* e = effect_get(doc, c->effects[0]);
  const Effect_Schema* schema = effect_schema(e->params.kind);
  ASSERT_NE(schema, nullptr);
  // a channel of a field with two or more components that is not a colour
  int64_t channel = -1, single = -1;
  for (int64_t i = 0; i < effect_type_channel_count(e); i++) {
    const Effect_Field& f = schema->fields[e->channels[i].field_idx];
    // The colour flag is read from the first channel of the field, f.channel, and not from channel
    // i. The search stops changing each index once it is found, so the lowest match counts.
    if (f.components >= 2 && !e->channels[f.channel].is_color && channel < 0) channel = i;
    if (f.components == 1 && single < 0) single = i;
  }
  ASSERT_GE(channel, 0);
  ASSERT_GE(single, 0);
  auto params = [&](int64_t ch) {
    Action_Params p{};
    p.tag = Action_Params_Tag::keyframe_channel;
    p.keyframe_channel = {c->handle, c->effects[0], ch};
    return p;
  };
  int64_t first = schema->fields[e->channels[channel].field_idx].channel;
  // The coupled flag lives on the first channel of the field and speaks for its siblings. The two
  // actions exclude each other: exactly one is available for any state of the flag.
  e->channels[first].coupled = true;
  EXPECT_FALSE(available(A::keyframe_couple_components, params(channel)));
  EXPECT_TRUE(available(A::keyframe_decouple_components, params(channel)));
  e->channels[first].coupled = false;
  EXPECT_TRUE(available(A::keyframe_couple_components, params(channel)));
  EXPECT_FALSE(available(A::keyframe_decouple_components, params(channel)));
  // A field with one component has nothing to couple with.
  EXPECT_FALSE(available(A::keyframe_couple_components, params(single)));
  // The channel count is one past the last valid index, and the rule must refuse it without
  // reading the channel.
  EXPECT_FALSE(available(A::keyframe_couple_components, params(effect_type_channel_count(e))));
  EXPECT_FALSE(available(A::keyframe_couple_components, action_params_none()));
}

TEST_F(Action_Test, RippleDeleteGapAtPlayhead) {
  // The clips cover seconds 2 to 4 and 6 to 8, which leaves the gaps 0 to 2 and 4 to 6. A clip
  // includes its start and not its end: 4 counts as gap, 2 as clip. At 9 no clip follows, so there
  // is nothing to close up.
  add_clip(video(), 2 * SEC, 2 * SEC);
  add_clip(video(), 6 * SEC, 2 * SEC);
  app->editor.track_cursor = {0, {0, 0}};
  struct Row {
    const char* name;
    int64_t playhead;
    bool locked;
    bool expected;
  };
  const Row rows[] = {
      {"before the first clip", SEC, false, true},
      {"inside a clip", 3 * SEC, false, false},
      {"in the gap between clips", 5 * SEC, false, true},
      {"on a clip's end", 4 * SEC, false, true},
      {"on a clip's start", 2 * SEC, false, false},
      {"after the last clip", 9 * SEC, false, false},
      {"locked track", SEC, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    doc->playhead = r.playhead;
    Track* t = track_get(doc, video());
    // The track lives on from row to row, so the lock is cleared as well as set. The locked row
    // uses second 1, which passes when the track is unlocked.
    t->flags = r.locked ? (t->flags | track_locked) : (t->flags & ~track_locked);
    EXPECT_EQ(available(A::ripple_delete_gap_at_playhead), r.expected);
  }
  // Second 1 lies in a gap, so the refusal has to come from the cursor, which points at position 3
  // of a shorter list.
  app->editor.track_cursor = {0, {3, 0}};  // outside the list
  doc->playhead = SEC;
  EXPECT_FALSE(available(A::ripple_delete_gap_at_playhead));
}

TEST_F(Action_Test, RenderPredicatesFollowTheExportProgress) {
  Render_Job& job = app->export_state.job;
  doc->playhead = 2 * SEC;  // frame 60 at 30 fps
  int64_t index = -1;
  EXPECT_FALSE(render_frame_list_index_at_playhead(app, &index));  // idle
  job.stage = Render_Stage::video_waiting;
  job.config.begin_frame = 30;
  job.read_idx = 90;
  // The playhead's frame 60 falls into the chunk that starts at 50, since the next one starts at
  // 70, so the index is 1. Frames are produced up to 90, which means that frame 60 exists and a
  // rewind to it is possible.
  job.chunk_start_frames = {30, 50, 70};
  ASSERT_TRUE(render_frame_list_index_at_playhead(app, &index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(available(A::render_rewind_playhead));
  EXPECT_FALSE(render_progress_before_playhead(app));  // producing frame 90, past the playhead

  // While a rewind is pending the list gives no position, even though the frame numbers are
  // unchanged.
  job.rewind_requested = 1;
  EXPECT_FALSE(render_frame_list_index_at_playhead(app, &index));
  job.rewind_requested = 0;
  // read_idx is the next frame to produce, so at 60 the playhead's frame is still to come. Only a
  // larger value means it is there.
  job.read_idx = 60;  // the playhead's frame is not rendered yet
  EXPECT_FALSE(render_frame_list_index_at_playhead(app, &index));
  // Frame 40 is before the playhead's 60, so the end of the export can still be moved to the
  // playhead.
  job.read_idx = 40;
  EXPECT_TRUE(render_progress_before_playhead(app));
  EXPECT_TRUE(available(A::render_set_end_playhead));
  // The numbers still say 40 before 60, but no job is running any more. A finished job, here a
  // failed one, has no progress to compare.
  job.stage = Render_Stage::idle;
  job.result.has_result = true;
  job.result.failure = Encoder_Failure::output_write;
  EXPECT_FALSE(render_progress_before_playhead(app));
}

// ---------------------------------------------------------------------------
// The gate

TEST_F(Action_Test, PushActionGate) {
  push_action(app, A::save, action_params_none());
  EXPECT_EQ(queued(), std::vector<A>{A::save});
  app->action_queue.clear();

  // unavailable: nothing
  push_action(app, A::cut, action_params_none());
  EXPECT_TRUE(queued().empty());

  // a focused text field blocks everything, menu commands included
  app->editor.keyboard_focus_id = 12;
  push_action(app, A::save, action_params_none());
  push_action_with_path(app, A::load_from_platform, "/p/a.tarno", 10);
  EXPECT_TRUE(queued().empty());
  app->editor.keyboard_focus_id = 0;

  // `delete` with the media panel focused is dropped; with the timeline it goes
  focus_panel(Panel_Type::media);
  // `delete` is available in any state, so what drops it here is its panel mask, which admits the
  // monitor, the timeline and the effects panel but not media.
  push_action(app, A::delete_, action_params_none());
  EXPECT_TRUE(queued().empty());
  focus_panel(Panel_Type::timeline);
  push_action(app, A::delete_, action_params_none());
  EXPECT_EQ(queued(), std::vector<A>{A::delete_});

  // a masked action without a focused panel is dropped
  app->action_queue.clear();
  // The handle and the type are cleared together, as both describe the focus. An action with a
  // mask needs a panel that fits, and having none does not count as fitting.
  app->editor.focused_panel = 0;
  app->editor.focused_panel_type = Panel_Type::none;
  push_action(app, A::go_next_clip_edge, action_params_none());
  EXPECT_TRUE(queued().empty());
}

TEST_F(Action_Test, PushActionWithPath) {
  std::string path(2000, 'a');
  // 1024 bytes is the longest path a payload holds. The source text is longer, so the given length
  // decides where the path ends, and the check compares exactly that many bytes.
  push_action_with_path(app, A::load_from_platform, path.data(), 1024);
  ASSERT_EQ(app->action_queue.size(), 1u);
  const Action_Params& p = app->action_queue[0].params;
  EXPECT_EQ(p.tag, Action_Params_Tag::file_path);
  EXPECT_EQ(p.file_path.path_len, 1024);
  EXPECT_EQ(std::string(p.file_path.path, 1024), path.substr(0, 1024));

  // longer than a payload holds: refused with a message, never cut
  app->action_queue.clear();
  // The full 2000 bytes do not fit. A shortened path would name a different file, so the action is
  // refused and the status line says why.
  push_action_with_path(app, A::load_from_platform, path.data(), (int64_t)path.size());
  EXPECT_TRUE(queued().empty());
  EXPECT_NE(app->status_message.text.find("too long"), std::string::npos);

  // Without a usable length the action is still queued, but with an empty payload, so its body has
  // to cope with having no path.
  for (int64_t len : {0, -5}) {
    app->action_queue.clear();
    push_action_with_path(app, A::load_from_platform, path.data(), len);
    ASSERT_EQ(app->action_queue.size(), 1u);
    EXPECT_EQ(app->action_queue[0].params.tag, Action_Params_Tag::none);
  }
}

// ---------------------------------------------------------------------------
// Key chords

TEST_F(Action_Test, KeyChords) {
  struct Row {
    const char* name;
    std::vector<Key> pressed;
    std::vector<Key> held;
    bool repeat;
    std::vector<A> expected;
  };
  // The rows use the default key bindings. None of the expected actions is tied to a panel, which
  // is why the test can run without a focused one.
  const Row rows[] = {
      {"first press", {Key::space}, {}, false, {A::toggle_playback}},
      {"no_repeat action on auto-repeat", {Key::space}, {}, true, {}},
      {"repeating action on auto-repeat", {Key::period}, {}, true, {A::go_next_frame}},
      {"exact modifiers", {Key::S}, {Key::ctrl_or_cmd, Key::shift}, false, {A::save_as}},
      {"one modifier too many", {Key::S}, {Key::ctrl_or_cmd, Key::shift, Key::alt_or_option}, false, {}},
      {"a modifier missing", {Key::S}, {Key::shift}, false, {}},
      {"hold actions are never queued", {Key::M}, {}, false, {}},
      {"held without a press", {}, {Key::space}, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Keys and queue survive from one row to the next, so both are emptied first. Held keys go in
    // before pressed ones, though the chord only looks at the state of the frame.
    release_all_keys();
    app->action_queue.clear();
    for (Key k : r.held) hold(k);
    for (Key k : r.pressed) press(k, r.repeat);
    generate_actions_from_keybinds(app);
    EXPECT_EQ(queued(), r.expected);
  }
}

TEST_F(Action_Test, KeyChordsQueueOncePerFiringChordAndDropTypedText) {
  focus_panel(Panel_Type::timeline);
  select(add_clip(video(), 0, SEC));
  // `delete` is bound to delete and backspace: both pressed queue it twice
  press(Key::del);
  // Two bindings of one action fire independently: there is no merging of duplicates in the queue.
  // The selected clip and the timeline panel let both pass the gate.
  press(Key::backspace);
  // Pretends that one character was typed in this frame. A chord that fires must clear it, or the
  // same key press would also arrive as text.
  app->input.text_input_count = 1;
  generate_actions_from_keybinds(app);
  EXPECT_EQ(queued(), (std::vector<A>{A::delete_, A::delete_}));
  EXPECT_EQ(app->input.text_input_count, 0);
}

// Keys typed in the frame of a click: the click may give a text field the
// keyboard, so the chords wait for the frame's interface and the typed text
// stays for the field. A field that read the keys takes them from the chords.
TEST_F(Action_Test, KeyChordsOfAClickFrameWaitForTheFieldTheClickFocuses) {
  focus_panel(Panel_Type::timeline);
  select(add_clip(video(), 0, SEC));
  // Both outcomes start from the same state: a click and a chord in one frame, with one typed
  // character waiting.
  for (bool field_took_keys : {true, false}) {
    SCOPED_TRACE(field_took_keys ? "a field read the keys" : "no field read them");
    release_all_keys();
    app->action_queue.clear();
    // The mouse press is what delays the decision. Without it, the same chord would be queued at
    // once, as in the test above.
    press(Key::mouse_l);
    press(Key::del);
    app->input.text_input_count = 1;
    generate_actions_from_keybinds(app);
    EXPECT_TRUE(queued().empty()) << "decided before the interface";
    EXPECT_EQ(app->input.text_input_count, 1) << "the typed text is dropped before a field could read it";
    // The second half of the decision. With true the held chords are discarded, because a field
    // has used the keys; with false they go to the queue. The held list ends up empty both ways,
    // so nothing carries over into the next frame.
    keybind_actions_settle(app, field_took_keys);
    EXPECT_EQ(queued(), field_took_keys ? std::vector<A>{} : std::vector<A>{A::delete_});
    EXPECT_TRUE(app->chord_actions_held.empty());
  }
}

TEST_F(Action_Test, KeyChordsStopWhileTextOrCaptureHoldsTheKeyboard) {
  press(Key::space);
  app->editor.keyboard_focus_id = 3;
  generate_actions_from_keybinds(app);
  EXPECT_TRUE(queued().empty());
  // The focus is removed before the capture is set, so the second half shows that a capture blocks
  // the chords without any text field.
  app->editor.keyboard_focus_id = 0;
  app->editor.keyboard_capture = 1;
  generate_actions_from_keybinds(app);
  EXPECT_TRUE(queued().empty());
}

TEST_F(Action_Test, ChoiceActionsOpenTheChoicePopup) {
  focus_panel(Panel_Type::timeline);
  Clip* c = add_clip(video(), 0, SEC);
  select(c);
  // The focused keyframe makes the preset action possible and the selected clip makes the
  // transition possible, so both pass their checks before the popup is opened.
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::keyframe;
  doc->focused.keyframe = {c->handle, c->effects[0], 0, 0};
  for (A type : {A::add_transition, A::keyframe_set_preset}) {
    SCOPED_TRACE(action_type_name(type));
    Action_Info& info = app->actions[(int)type];
    // A binding without modifiers that replaces the action's first chord. Only the first
    // chord_count entries are in use.
    info.chords[0] = key_chord_make(0, Key::F7);
    info.chord_count = 1;
    release_all_keys();
    // The popup opened on the first turn would otherwise make the second turn pass without doing
    // anything.
    app->open_popup = 0;
    press(Key::F7);
    app->input.text_input_count = 2;
    generate_actions_from_keybinds(app);
    EXPECT_TRUE(queued().empty());
    // A key can name the action but not the choice. The palette is opened for it and popup_action
    // remembers which action the choice belongs to; nothing is queued until then. The two typed
    // characters are dropped.
    EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::command_palette);
    EXPECT_EQ(app->editor.popup_action, (int64_t)type);
    EXPECT_EQ(app->input.text_input_count, 0);
    // Takes the binding back, so that on the next turn F7 belongs to the other action alone.
    info.chord_count = 0;
  }
}

TEST_F(Action_Test, MarkerActionsRunFromAPayloadButNeverFromKeys) {
  focus_panel(Panel_Type::timeline);
  for (A type : {A::edit_marker, A::delete_marker}) {
    Action_Info& info = app->actions[(int)type];
    info.chords[0] = key_chord_make(0, Key::F8);
    info.chord_count = 1;
  }
  // One key is bound to both marker actions, and neither is queued: a chord brings no payload, and
  // a marker cannot be found from the selection. The pushes below supply marker 0 themselves and
  // pass the same gate.
  press(Key::F8);
  generate_actions_from_keybinds(app);
  EXPECT_TRUE(queued().empty());
  push_action(app, A::delete_marker, action_params_marker(0));
  push_action(app, A::edit_marker, action_params_marker(0));
  EXPECT_EQ(queued(), (std::vector<A>{A::delete_marker, A::edit_marker}));
}

// ---------------------------------------------------------------------------
// The processor

int g_calls = 0;
// Global because the bodies below capture nothing and have only the application to work with.
// Tests that use these two reset them first.
std::vector<A> g_order;

TEST_F(Action_Test, DrainRunsInOrderIncludingActionsQueuedMeanwhile) {
  g_order.clear();
  // Appends another action while the queue is being drained. It lands behind toggle_skip_frames,
  // which was already waiting, and is still run in the same call, which gives the order expected
  // below.
  app->action_bodies[(int)A::toggle_vsync] = [](App_State* a, const Action_Params&) {
    g_order.push_back(A::toggle_vsync);
    action_queue_append(a, A::toggle_thumbnails, action_params_none());
  };
  app->action_bodies[(int)A::toggle_thumbnails] = [](App_State*, const Action_Params&) {
    g_order.push_back(A::toggle_thumbnails);
  };
  app->action_bodies[(int)A::toggle_skip_frames] = [](App_State*, const Action_Params&) {
    g_order.push_back(A::toggle_skip_frames);
  };
  action_queue_append(app, A::toggle_vsync, action_params_none());
  action_queue_append(app, A::toggle_skip_frames, action_params_none());
  process_actions(app);
  EXPECT_EQ(g_order, (std::vector<A>{A::toggle_vsync, A::toggle_skip_frames, A::toggle_thumbnails}));
  EXPECT_TRUE(app->action_queue.empty());
}

TEST_F(Action_Test, NoneAndOutOfRangeAreSkipped) {
  g_calls = 0;
  // Replaces every body by a counter, so any dispatch at all would show. The types tried are
  // `none`, the first number past the table, one far beyond it and two negative ones.
  for (Action_Body& b : app->action_bodies) b = [](App_State*, const Action_Params&) { g_calls++; };
  // Appended directly, since this test is about the processor: it must check the range itself
  // before it uses a type as an index, and it must still remove the entries it skips.
  for (int t : {0, ACTION_TYPE_COUNT, 500, -1, -32768}) action_queue_append(app, (A)t, action_params_none());
  process_actions(app);
  EXPECT_EQ(g_calls, 0);
  EXPECT_TRUE(app->action_queue.empty());
}

TEST_F(Action_Test, HoldActionsAndDebugToggleChangeNothing) {
  add_clip(video(), 0, SEC);
  // Recorded first, so that the count taken below already includes the clip and any later change
  // of it must come from the actions.
  _history_checkpoint(&app->project, true, "Add clip");
  Document_Image before = document_image(&app->project);
  int64_t steps = app->project.history.count;
  std::vector<A> types = {A::toggle_debug_ui};
  // Walks the enum from the first hold action to the last, which relies on them standing next to
  // each other there.
  for (int t = (int)A::timeline_knife_hold; t <= (int)A::timeline_marker_hold; t++) types.push_back((A)t);
  for (A t : types) {
    // Having a body that does nothing differs from having none: the table entry must be filled
    // even for these actions.
    EXPECT_NE(app->action_bodies[(int)t], nullptr) << action_type_name(t);
    action_queue_append(app, t, action_params_none());
  }
  process_actions(app);
  expect_same_document(before, document_image(&app->project), "after the no-op actions");
  EXPECT_EQ(app->project.history.count, steps);
  EXPECT_EQ(app->open_popup, 0);
}

TEST_F(Action_Test, BufferPickersOpenThePopup) {
  struct Row {
    A type;
    A asks;
  };
  for (Row r : {Row{A::copy_to_buffer, A::copy}, Row{A::paste_from_buffer, A::paste}}) {
    app->open_popup = 0;
    // Appended past the gate, because copy_to_buffer is refused by push_action() while nothing is
    // selected. The popup stores the plain action, copy or paste, that is to run once a buffer has
    // been picked.
    action_queue_append(app, r.type, action_params_none());
    process_actions(app);
    EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::clipboard_buffers);
    EXPECT_EQ(app->editor.popup_action, (int64_t)r.asks);
  }
}

TEST_F(Action_Test, UndoAndRedoThroughTheQueueRestoreTheWholeDocument) {
  // The image of step 0, the new project. The clip, its selection and the marker all come after it
  // and are recorded together as step 1.
  Document_Image fresh = document_image(&app->project);
  Clip* c = add_clip(video(), 0, SEC);
  select(c);
  marker_add(&app->project, SEC, (const uint8_t*)"m", 1);
  action_checkpoint(app, true, "Edit");
  Document_Image edited = document_image(&app->project);
  // Set after the checkpoint, as it is not part of the document. Undo must end a running
  // recording, which the check below reads back.
  app->audio.recording_active = true;

  action_queue_append(app, A::undo, action_params_none());
  process_actions(app);
  expect_same_document(fresh, document_image(&app->project), "after undo");
  EXPECT_FALSE(app->audio.recording_active.load());
  ASSERT_FALSE(services.status.empty());
  // The message names the step that undo arrives at, not the one it leaves: step 0 of 1, the new
  // project. Redo then arrives at step 1.
  EXPECT_EQ(services.status.back(), "Undo [0/1]: New project.");

  action_queue_append(app, A::redo, action_params_none());
  process_actions(app);
  expect_same_document(edited, document_image(&app->project), "after redo");
  EXPECT_EQ(services.status.back(), "Redo [1/1]: Edit.");
  EXPECT_EQ(current_message(), "Edit");
}

// A fake nudge body: one position change per run, and the burst stays open.
int g_nudges = 0;
void _fake_nudge(App_State* app, const Action_Params&) {
  g_nudges++;
  app->nudge_burst = true;
}

TEST_F(Action_Test, NudgeBurstIsOneUndoStep) {
  g_nudges = 0;
  app->action_bodies[(int)A::nudge_clip_left] = _fake_nudge;
  focus_panel(Panel_Type::monitor);
  int64_t steps = app->project.history.count;
  // 20 frames with the key down (the first a press, then auto-repeats); each
  // frame drains what the previous one generated, as the frame does.
  for (int frame = 0; frame < 20; frame++) {
    // The drain comes before the key handling, so each turn runs what the turn before it queued.
    // The loop executes 19 nudges, and the call after it runs the twentieth.
    process_actions(app);
    press(Key::left, frame > 0);
    generate_actions_from_keybinds(app);
  }
  process_actions(app);  // key still down: the burst stays open
  EXPECT_EQ(g_nudges, 20);
  EXPECT_EQ(app->project.history.count, steps);
  EXPECT_TRUE(app->nudge_burst);
  release_all_keys();
  // No nudge is waiting and the key is up, which ends the burst and records it as one step: 20
  // nudges, one undo.
  process_actions(app);
  EXPECT_FALSE(app->nudge_burst);
  EXPECT_EQ(app->project.history.count, steps + 1);
  EXPECT_EQ(current_message(), "Clip nudged");
  // The burst is closed now, so a further call must not record a second step.
  process_actions(app);
  EXPECT_EQ(app->project.history.count, steps + 1);
}

TEST_F(Action_Test, NudgeBurstClosesWhenATextFieldTakesTheFocus) {
  app->action_bodies[(int)A::nudge_clip_right] = _fake_nudge;
  focus_panel(Panel_Type::monitor);
  int64_t steps = app->project.history.count;
  press(Key::right);
  generate_actions_from_keybinds(app);
  process_actions(app);
  EXPECT_TRUE(app->nudge_burst);
  // The arrow key still counts as down, but it now belongs to the text field. The burst must close
  // on the focus alone, or edits in the field would run into it.
  app->editor.keyboard_focus_id = 9;  // the key is still down
  process_actions(app);
  EXPECT_FALSE(app->nudge_burst);
  EXPECT_EQ(app->project.history.count, steps + 1);
}

TEST_F(Action_Test, AnEmptyQueueStillClosesABurst) {
  // Opens a burst with no key down and nothing queued. The processor has to look at the burst even
  // when there is nothing to drain, or a last nudge would stay out of the history.
  app->nudge_burst = true;
  int64_t steps = app->project.history.count;
  process_actions(app);
  EXPECT_FALSE(app->nudge_burst);
  EXPECT_EQ(app->project.history.count, steps + 1);
  EXPECT_EQ(current_message(), "Clip nudged");
  EXPECT_TRUE(app->action_queue.empty());
}

// ---------------------------------------------------------------------------
// The running core

class Action_Core_Test : public ::testing::Test {
 protected:
  // Stops the core after a failed assertion too, since gtest runs this when a test body returns
  // early.
  void TearDown() override { core_harness_stop(&h); }
  Core_Harness h;
};

TEST_F(Action_Core_Test, SystemActionsGoThroughTheGate) {
  core_harness_start(&h);
  ASSERT_TRUE(core_harness_frame(&h));
  Platform_Event e = core_event(Message_Action);
  // The event carries the type as a plain number. The popup is open after a single frame, so the
  // event passes the gate and is drained within the frame that delivers it.
  e.message.action.type = (int64_t)A::paste_from_buffer;
  ASSERT_TRUE(core_harness_frame(&h, {e}));
  EXPECT_EQ(h.app()->open_popup, (int64_t)Popup_Kind::clipboard_buffers);
  EXPECT_TRUE(h.app()->action_queue.empty());

  // unavailable through the gate: copying to a buffer with nothing selected
  h.app()->open_popup = 0;
  e.message.action.type = (int64_t)A::copy_to_buffer;
  ASSERT_TRUE(core_harness_frame(&h, {e}));
  EXPECT_EQ(h.app()->open_popup, 0);
}

TEST_F(Action_Core_Test, KeyChordsOfAFrameRunInTheNextFrame) {
  core_harness_start(&h);
  ASSERT_TRUE(core_harness_frame(&h));
  App_State* app = h.app();
  // Builds a clip of one second by hand at the start of the first video track. The checkpoint
  // below makes it step 1, so that there is something for undo to take back.
  Clip* c = clip_take_slot(app->project.timeline, Clip_Type::color);
  c->track = app->project.timeline->video_tracks[0];
  c->track_end_ts = SEC;
  action_checkpoint(app, true, "Add color clip");
  Document_Image with_clip = document_image(&app->project);
  // ctrl+Z in the event stream: queued in this frame, undone in the next
  Platform_Event down = core_event(Message_Key_Pressed);
  down.message.key_pressed.key = Key::ctrl_or_cmd;
  Platform_Event z = core_event(Message_Key_Pressed);
  z.message.key_pressed.key = Key::Z;
  // ctrl has to come before Z, as the state of the keys is built up from the events in order. The
  // frame only queues the undo, so the document must still match the image with the clip.
  ASSERT_TRUE(core_harness_frame(&h, {down, z}));
  EXPECT_EQ(document_image(&app->project), with_clip);
  // A frame without events is enough: it drains the queue at the start and brings the history back
  // to step 0.
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(app->project.history.current_step, 0);
  // Undo may leave the clip storage empty or keep a slot that is no longer live. Both mean that
  // the clip is gone, so the check accepts either.
  EXPECT_TRUE(app->project.timeline->clips.highest_index == 0 ||
              !fixed_slot_map_is_live(&app->project.timeline->clips, 1));
}

}  // namespace
