/*
 * Runs project actions such as save, load, render range, media removal and reveal through the
 * app's action queue and checks the state they leave behind. The fixture swaps the file dialog for
 * a scripted one, so a test queues the user's answers first, then runs an action, then reads both
 * what the dialog was asked and what changed in the app. Dialog requests, clips and the document
 * last for a whole test, so later steps and table cases build on earlier ones unless a field is
 * reset by hand. Two plain tests call the dialog table and the proxy pairing directly, without an
 * app.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "src/dynamic/action/project.h"
#include "src/dynamic/main.h"
#include "lib/hash/hash.h"
#include "src/dynamic/media/registry.h"
#include "tests/core_test.h"

namespace {

// One second in nanoseconds, the unit of clip times and of the playhead: 3 * SEC at 30 frames per
// second is frame 90.
constexpr int64_t SEC = 1'000'000'000;

// Stands in for the person at the file dialog: records what was asked and
// gives the queued answers in order ("" cancels; no answer left cancels).
struct Fake_Dialog {
  // Grows for the whole test and is not reset between steps, so an index or size counts every
  // dialog since the test began.
  std::vector<File_Dialog_Desc> asked;
  // One inner list for each dialog, used from the front. Several paths in one list are a single
  // multiple selection, not several dialogs.
  std::vector<std::vector<std::string>> answers;
};

// Installed as the app's dialog callback, with user pointing at the fixture's Fake_Dialog. The
// request is recorded before the answer is looked at, so cancelled dialogs count in asked too. On
// a cancel the function returns false and leaves both outputs untouched.
bool _answer(void* user, const File_Dialog_Desc& desc, std::string* path, std::vector<std::string>* paths) {
  auto* d = (Fake_Dialog*)user;
  d->asked.push_back(desc);
  if (d->answers.empty()) return false;
  // Copied out first, because the erase on the next line destroys the front element.
  std::vector<std::string> a = d->answers.front();
  d->answers.erase(d->answers.begin());
  // By now the answer is already off the queue, so a cancel uses up its entry and the next dialog
  // gets the following one.
  if (a.empty() || a[0].empty()) return false;
  *path = a[0];
  *paths = a;
  return true;
}

struct Project_Actions_Test : Core_Harness_Test {
  Fake_Dialog dialog;

  void SetUp() override {
    Core_Harness_Test::SetUp();
    // Set after the base SetUp because app comes from the harness. The callback gets a pointer to
    // a member of this fixture, which therefore has to outlive any action that can open a dialog.
    app->project_actions.show_file_dialog = _answer;
    app->project_actions.dialog_user = &dialog;
  }
  // Queues one action and processes the queue at once, so a test can check results as soon as this
  // returns. A failed ASSERT_TRUE leaves only this helper; the calling test carries on.
  void run(Action_Type type, const Action_Params& params = Action_Params{}) {
    ASSERT_TRUE(action_queue_append(app, type, params));
    process_actions(app);
  }
  // Must be called before the action that opens the dialog, as the callback answers at once from
  // what is queued.
  void answer(std::vector<std::string> paths) { dialog.answers.push_back(std::move(paths)); }


  // Puts a video clip on the first video track. The length goes in as track_end_ts with speed 1,
  // so add_clip(0x77, 0, 10 * SEC) covers 0 to 10 s. Callers that need several clips pass
  // different starts to lay them end to end. EXPECT_NE is used because ASSERT macros need a
  // function that returns void.
  Clip* add_clip(Asset_Hash src, int64_t start = 0, int64_t length = SEC) {
    Timeline_Document* t = app->project.timeline;
    Clip* c = clip_take_slot(t, Clip_Type::video);
    EXPECT_NE(c, nullptr);
    c->track = t->video_tracks[0];
    c->src = src;
    c->timeline_start = start;
    c->track_end_ts = length;
    c->speed = 1;
    return c;
  }
  // Unsaved work: a clip, and the saved flag clear.
  void make_unsaved_work() {
    add_clip(0x51);
    app->project.saved = false;
  }
  const Project_Load_Request& request() const { return app->project_load_request; }
  // The request holds its path with a separate length, so the string is built from that length and
  // not from a terminator.
  std::string requested_path() const { return std::string(request().path, (size_t)request().path_length); }
};

TEST(FileDialogPurpose, TableRowsAndCallerValues) {
  using K = File_Dialog_Kind;
  // One expected table row. ext and name are what the descriptor must hold when the caller passes
  // no folder and no name.
  struct Row {
    File_Dialog_Purpose purpose;
    K kind;
    const char* title;
    std::vector<File_Filter> filters;
    const char* ext;
    const char* name;
  } rows[] = {
      {File_Dialog_Purpose::open_project, K::open_file, "Open project", {{"Tarno project", {"tarno"}}}, "", ""},
      {File_Dialog_Purpose::save_project, K::save_file, "Save project", {{"Tarno project", {"tarno"}}}, "tarno",
       "untitled.tarno"},
      {File_Dialog_Purpose::save_theme, K::save_file, "Save theme", {{"JSON theme", {"json"}}, {"All files", {"*"}}},
       "json", "theme.json"},
      {File_Dialog_Purpose::locate_media, K::open_file_or_directory, "Locate media file", {{"All files", {"*"}}}, "",
       ""},
      {File_Dialog_Purpose::import_media, K::open_files, "Import media", {{"All files", {"*"}}}, "", ""},
      {File_Dialog_Purpose::import_image_sequence, K::open_file, "Import image sequence", {{"All files", {"*"}}}, "",
       ""},
      {File_Dialog_Purpose::export_video, K::save_file, "Export video", {{"MP4 video", {"mp4"}}, {"All files", {"*"}}},
       "mp4", "untitled_output.mp4"},
      {File_Dialog_Purpose::import_font, K::open_file, "Import font", {{"Font files", {"ttf", "otf", "ttc"}}}, "", ""},
      {File_Dialog_Purpose::import_xml_timeline, K::open_file, "Import XML timeline", {{"FCP XML", {"xml"}}}, "", ""},
      {File_Dialog_Purpose::export_xml_timeline, K::save_file, "Export XML timeline", {{"FCP XML", {"xml"}}}, "xml",
       "timeline.xml"},
      {File_Dialog_Purpose::proxy_folder, K::pick_directory, "Choose proxy folder", {}, "", ""},
      {File_Dialog_Purpose::link_file, K::open_file, "Choose file to link", {{"All files", {"*"}}}, "", ""},
  };
  // Ties the rows to the number of purposes, so adding a purpose without a row here fails the
  // test.
  ASSERT_EQ(std::size(rows), (size_t)FILE_DIALOG_PURPOSE_COUNT);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.title);
    // Empty caller values: the name must fall back to the table's default, while the folder stays
    // empty.
    File_Dialog_Desc d = file_dialog_desc(r.purpose, "", "");
    EXPECT_EQ(d.kind, r.kind);
    EXPECT_EQ(d.title, r.title);
    // Must stop the test on a mismatch, because the loop below indexes d.filters by the expected
    // size.
    ASSERT_EQ(d.filters.size(), r.filters.size());
    for (size_t i = 0; i < r.filters.size(); i++) {
      EXPECT_EQ(d.filters[i].name, r.filters[i].name);
      EXPECT_EQ(d.filters[i].extensions, r.filters[i].extensions);
    }
    EXPECT_EQ(d.default_extension, r.ext);
    EXPECT_EQ(d.initial_dir, "");
    EXPECT_EQ(d.initial_name, r.name);
  }
  // Values from the caller win over the table: "cut 2.tarno" replaces "untitled.tarno".
  File_Dialog_Desc d = file_dialog_desc(File_Dialog_Purpose::save_project, "/home/u/films", "cut 2.tarno");
  EXPECT_EQ(d.initial_dir, "/home/u/films");
  EXPECT_EQ(d.initial_name, "cut 2.tarno");
}

// One continuous story: each step starts from the path and saved flag the step before left, so the
// order of the blocks matters.
TEST_F(Project_Actions_Test, SaveUsesTheProjectPathAndSaveAsAlwaysAsks) {
  std::string first = h.folder.path + "/first.tarno";
  std::string second = h.folder.path + "/second.tarno";

  // No path yet: save asks, with no folder and the untitled name.
  answer({first});
  // Set so that the check further down can show that saving stops playback.
  app->transport.playing = true;
  run(Action_Type::save);
  ASSERT_EQ(dialog.asked.size(), 1u);
  EXPECT_EQ(dialog.asked[0].title, "Save project");
  EXPECT_EQ(dialog.asked[0].initial_dir, "");
  EXPECT_EQ(dialog.asked[0].initial_name, "untitled.tarno");
  EXPECT_FALSE(app->transport.playing);
  EXPECT_EQ(app->project.project_path, first);
  EXPECT_TRUE(app->project.saved);
  EXPECT_TRUE(file_exists(first));

  // With a path: no dialog.
  app->project.saved = false;
  run(Action_Type::save);
  EXPECT_EQ(dialog.asked.size(), 1u);
  EXPECT_TRUE(app->project.saved);

  // Save as asks even with a path.
  answer({second});
  run(Action_Type::save_as);
  EXPECT_EQ(dialog.asked.size(), 2u);
  EXPECT_EQ(app->project.project_path, second);
  EXPECT_TRUE(file_exists(second));

  // Cancelled: nothing changes.
  app->project.saved = false;
  answer({""});
  run(Action_Type::save_as);
  EXPECT_EQ(app->project.project_path, second);
  EXPECT_FALSE(app->project.saved);

  // A failed save keeps the old path, and the user is told.
  answer({h.folder.path + "/missing/folder/x.tarno"});
  // The folder does not exist, so the file cannot be written. The saved flag is still false from
  // the cancelled step and must stay so.
  run(Action_Type::save_as);
  EXPECT_EQ(app->project.project_path, second);
  EXPECT_FALSE(app->project.saved);
  EXPECT_NE(app->status_message.text.find("Failed to save project"), std::string::npos);

  // A restored autosave is never written over on its own.
  app->project_files.save_needs_target = true;
  answer({first});
  run(Action_Type::save);
  // Dialogs so far: first save 1, save with a path 0, save as 1, cancelled 1, failed 1, and this
  // one 1, which makes 5. The project had a path, so only save_needs_target can have caused the
  // last.
  EXPECT_EQ(dialog.asked.size(), 5u);
  EXPECT_EQ(app->project.project_path, first);
}

// Each load action ends in at most one pending request, which the test reads without carrying out
// the load. The request, the recent list and the playing flag are set afresh for each case, while
// the dialog log and the asset registry carry over to the checks after the loop.
TEST_F(Project_Actions_Test, LoadsBecomeOneRequestEach) {
  std::string project = h.folder.path + "/film.tarno";
  struct Case {
    const char* name;
    Action_Type type;
    std::string payload;                 // load_from_platform
    std::vector<std::string> recent;     // load_recent
    std::vector<std::string> dialog;     // the answer, if asked
    std::string requested;               // "" = no request
    // True for the cancelled load as well: playback stops even if the user then picks nothing. It
    // stays on where there is nothing to load, as with an empty recent list or a media file.
    bool stops_playback;
  } cases[] = {
      {"load", Action_Type::load, "", {}, {project}, project, true},
      {"load cancelled", Action_Type::load, "", {}, {""}, "", true},
      {"recent", Action_Type::load_recent, "", {project, "/b.tarno"}, {}, project, true},
      {"recent, empty list", Action_Type::load_recent, "", {}, {}, "", false},
      {"platform, capital extension", Action_Type::load_from_platform, "/x/FILM.TARNO", {}, {}, "/x/FILM.TARNO", true},
      {"platform, XML", Action_Type::load_from_platform, "/x/cut.Xml", {}, {}, "/x/cut.Xml", true},
      {"platform, media", Action_Type::load_from_platform, "/x/take.mov", {}, {}, "", false},
      {"XML timeline", Action_Type::import_xml_timeline, "", {}, {"/x/seq.xml"}, "/x/seq.xml", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->project_load_request = {};
    app->config.recent_projects = c.recent;
    app->transport.playing = true;
    // Queued only for cases that should ask; a leftover answer would be handed to the next case's
    // dialog.
    if (!c.dialog.empty()) answer(c.dialog);
    // The params are given a pointer into c.payload, which stays alive for the whole case.
    Action_Params p = c.payload.empty() ? Action_Params{} : action_params_path(c.payload.data(), (int64_t)c.payload.size());
    run(c.type, p);
    EXPECT_EQ(request().pending, !c.requested.empty());
    if (!c.requested.empty()) {
      EXPECT_EQ(requested_path(), c.requested);
    }
    EXPECT_EQ(app->transport.playing, !c.stops_playback);
  }
  // These work because the first and the last case are both ones that ask.
  EXPECT_EQ(dialog.asked[0].title, "Open project");
  EXPECT_EQ(dialog.asked.back().title, "Import XML timeline");
  // The media path is registered, to go on the timeline once loaded.
  const Media_File* media = asset_get_media(app->asset_registry, hash_fnv1a64("/x/take.mov"));
  // The registry key is the hash of the path text, so the string handed to the action is enough to
  // find the entry.
  ASSERT_NE(media, nullptr);
  EXPECT_TRUE(media->quick_start);
}

// With unsaved work a load is held back while the popup is open. Discard, or a save that succeeds,
// turns the held load into a request; cancel, or a cancelled save dialog, drops it. In all four
// cases held_load is clear once the answer has been given.
TEST_F(Project_Actions_Test, LoadingOverUnsavedWorkAsksFirst) {
  std::string saved_to = h.folder.path + "/mine.tarno";
  std::string other = h.folder.path + "/other.tarno";
  struct Case {
    const char* name;
    Unsaved_Changes_Answer reply;
    std::vector<std::string> save_dialog;  // asked when the project has no path
    bool loads;
  } cases[] = {
      {"cancel", Unsaved_Changes_Answer::cancel, {}, false},
      {"discard", Unsaved_Changes_Answer::discard, {}, true},
      {"save, dialog cancelled", Unsaved_Changes_Answer::save, {""}, false},
      {"save", Unsaved_Changes_Answer::save, {saved_to}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->project_load_request = {};
    // Without a path the save reply has to open the save dialog, which is what lets the third case
    // cancel there.
    app->project.project_path.clear();
    make_unsaved_work();
    app->config.recent_projects = {other};
    run(Action_Type::load_recent);
    // Checked before the answer: the request must not be pending while the question is still open.
    EXPECT_FALSE(request().pending);
    EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::unsaved_changes);
    EXPECT_TRUE(app->project_actions.held_load);

    if (!c.save_dialog.empty()) answer(c.save_dialog);
    // Called directly with the reply, not through the action queue.
    project_unsaved_changes_answer(app, c.reply);
    EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::none);
    EXPECT_FALSE(app->project_actions.held_load);
    EXPECT_EQ(request().pending, c.loads);
    if (c.loads) {
      EXPECT_EQ(requested_path(), other);
    }
  }
  EXPECT_TRUE(file_exists(saved_to));

  // Saved work, and an empty project, load without a question.
  app->project_load_request = {};
  // The clips from the cases above are still in the project, so here the saved flag alone is what
  // lets the load through.
  app->project.saved = true;
  run(Action_Type::load_recent);
  EXPECT_TRUE(request().pending);
  EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::none);
}

// Checks both sides of the 1023 byte limit for both ways a path can arrive. The files are not
// created, since only the request or the message matters.
TEST_F(Project_Actions_Test, PathsTooLongAreRefusedWithAMessageNeverCut) {
  std::string dir = h.folder.path + "/";
  // Builds a path of exactly the wanted length; the 6 is the length of ".tarno". With a 20 byte
  // dir and length 1023 it adds 997 letters. The length must be at least dir.size() + 6, as the
  // subtraction is unsigned.
  auto path_of = [&](size_t length) { return dir + std::string(length - dir.size() - 6, 'p') + ".tarno"; };
  struct Case {
    const char* name;
    bool from_dialog;
    size_t length;
    bool requested;
  } cases[] = {
      {"1,023 bytes from the system", false, 1023, true},
      {"1,024 bytes from the system (maybe cut)", false, 1024, false},
      {"2,000 bytes from the system", false, 2000, false},
      {"1,023 bytes from the dialog", true, 1023, true},
      {"1,024 bytes from the dialog", true, 1024, false},
      {"3,000 bytes from the dialog", true, 3000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->project_load_request = {};
    // Cleared so that a message from the case before cannot satisfy the check.
    app->status_message.text.clear();
    std::string path = path_of(c.length);
    if (c.from_dialog) {
      answer({path});
      run(Action_Type::load);
    } else {
      run(Action_Type::load_from_platform, action_params_path(path.data(), (int64_t)path.size()));
    }
    EXPECT_EQ(request().pending, c.requested);
    if (c.requested) {
      EXPECT_EQ(requested_path(), path);
    } else {
      EXPECT_EQ(app->status_message.text, "The path is too long to open (at most 1023 bytes).");
    }
  }
}

// A playhead time becomes a frame by rounding down: at 30 frames per second 33333333 ns is
// 0.99999999 frames and gives 0, while 33333334 ns gives 1. A new begin at or past a set end
// clears the end, and a new end before the begin clears the begin.
TEST_F(Project_Actions_Test, RenderRangeFramesAndCheckpoints) {
  Timeline_Document* t = app->project.timeline;
  t->sequence_timebase = 30;
  add_clip(0x77, 0, 10 * SEC);  // the timeline ends at frame 300
  struct Case {
    const char* name;
    Action_Type type;
    int64_t playhead;
    // Flag and number are separate: clearing or resetting an end of the range drops only the flag.
    // After "reset end" the numbers are still 5 and 9, so a frame number counts only while its
    // flag is set.
    bool begin_set, end_set;  // before
    uint32_t begin, end;      // before
    bool want_begin_set, want_end_set;
    uint32_t want_begin, want_end;
    const char* checkpoint;
  } cases[] = {
      {"begin at 1.5 s", Action_Type::render_set_begin_playhead, 1500000000, false, false, 0, 0, true, false, 45, 0,
       "Render begin frame set"},
      {"just before frame 1", Action_Type::render_set_begin_playhead, 33333333, false, true, 0, 90, true, true, 0, 90,
       "Render begin frame set"},
      {"on frame 1", Action_Type::render_set_begin_playhead, 33333334, false, true, 0, 90, true, true, 1, 90,
       "Render begin frame set"},
      {"begin at the end clears the end", Action_Type::render_set_begin_playhead, 3 * SEC, false, true, 0, 90, true,
       false, 90, 90, "Render begin frame set"},
      {"begin at the timeline end, no end set", Action_Type::render_set_begin_playhead, 10 * SEC, false, false, 0, 0,
       true, false, 300, 0, "Render begin frame set"},
      {"end after the begin", Action_Type::render_set_end_playhead, 2 * SEC, true, false, 30, 0, true, true, 30, 60,
       "Render end frame set"},
      {"end before the begin clears the begin", Action_Type::render_set_end_playhead, SEC / 2, true, false, 30, 0,
       false, true, 30, 15, "Render end frame set"},
      {"end at frame 0, no begin", Action_Type::render_set_end_playhead, 0, false, false, 0, 0, false, true, 0, 0,
       "Render end frame set"},
      {"reset begin", Action_Type::render_reset_begin, 0, true, true, 5, 9, false, true, 5, 9,
       "Render begin frame reset"},
      {"reset end", Action_Type::render_reset_end, 0, true, true, 5, 9, true, false, 5, 9, "Render end frame reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t->playhead.store(c.playhead);
    t->has_encode_begin = c.begin_set;
    t->has_encode_end = c.end_set;
    t->encode_begin = c.begin;
    t->encode_end = c.end;
    // Taken just before the action, so the check proves that one action adds exactly one undo
    // step, even when it changes both ends.
    int64_t before = h.steps();
    run(c.type);
    EXPECT_EQ(t->has_encode_begin, c.want_begin_set);
    EXPECT_EQ(t->has_encode_end, c.want_end_set);
    EXPECT_EQ(t->encode_begin, c.want_begin);
    EXPECT_EQ(t->encode_end, c.want_end);
    EXPECT_EQ(h.steps(), before + 1);
    EXPECT_EQ(h.last_step(), c.checkpoint);
  }
  // Undo brings the range back with the rest of the document.
  history_undo(&app->project);
  // The last case was "reset end", which left this flag false, so only the undo can have set it
  // again.
  EXPECT_TRUE(t->has_encode_end);
}

TEST_F(Project_Actions_Test, RenderPauseAndCancelWords) {
  Render_Job& e = app->export_state.job;
  run(Action_Type::render_toggle_pause);
  EXPECT_EQ(e.pause.load(), 1u);
  run(Action_Type::render_toggle_pause);
  EXPECT_EQ(e.pause.load(), 0u);
  // Pauses again so that the cancel below has a pause to clear; the cancel must leave pause at 0
  // as well as set its own word.
  run(Action_Type::render_toggle_pause);
  run(Action_Type::render_cancel);
  EXPECT_EQ(e.cancel.load(), 1u);
  EXPECT_EQ(e.pause.load(), 0u);
  // No export runs: nothing to rewind.
  run(Action_Type::render_rewind_playhead);
  EXPECT_EQ(e.rewind_requested.load(), 0u);
}

// One picked path is stored in three forms: the name without extension, the folder, and the full
// target. The first two feed the next dialog, and the extension offered there follows the codec.
TEST_F(Project_Actions_Test, RenderOutputPickedSetsNameFolderAndTarget) {
  answer({"/videos/final cut.mp4"});
  run(Action_Type::render_pick_output);
  ASSERT_EQ(dialog.asked.size(), 1u);
  EXPECT_EQ(dialog.asked[0].title, "Export video");
  EXPECT_EQ(dialog.asked[0].initial_name, "untitled_output.mp4");
  EXPECT_EQ(app->project_files.render_filename, "final cut");
  EXPECT_EQ(app->project_files.render_dir, "/videos");
  EXPECT_EQ(app->export_state.target_path, "/videos/final cut.mp4");

  // With this codec the next suggestion must end in .mov: "final cut" from the first pick becomes
  // "final cut.mov".
  app->project.document.render_settings.codec = Encoder_Codec::prores;
  answer({"/out.mov"});
  run(Action_Type::render_pick_output);
  EXPECT_EQ(dialog.asked[1].initial_dir, "/videos");
  EXPECT_EQ(dialog.asked[1].initial_name, "final cut.mov");
  // A file directly under the root keeps "/" as its folder and does not end up with an empty
  // string.
  EXPECT_EQ(app->project_files.render_dir, "/");
  EXPECT_EQ(app->export_state.target_path, "/out.mov");
}

// Media removal: what the selection grows to, and how many clips the
// question names.
TEST_F(Project_Actions_Test, RemovingMediaThatClipsUseAsksWithTheirCount) {
  Project_Document& d = app->project.document;
  // Bins: 1 > 2 > 3, and 4 on its own.
  Bin_ID parents[] = {0, 1, 2, 0};
  // Each bin is given its id, i + 1, and its parent's id, where 0 means top level.
  for (int i = 0; i < 4; i++) d.bins[i] = {i + 1, parents[i], 0, {}};
  d.bin_count = 4;
  const Asset_Hash A = 0xA, B = 0xB, C = 0xC, D = 0xD;
  // Each entry pairs a media hash with its bin: A in 3, B in 4, C in none, D in 2.
  d.active_media[0] = {A, 3};
  d.active_media[1] = {B, 4};
  d.active_media[2] = {C, 0};
  d.active_media[3] = {D, 2};
  d.active_media_count = 4;
  // Clips for each media: A 2, B 1, C 1 and D 0. These give the counts wanted below.
  add_clip(A);
  add_clip(A, SEC);
  add_clip(B, 2 * SEC);
  add_clip(C, 3 * SEC);
  Media_Selection& sel = app->editor.media_selection;
  Timeline_Document* t = app->project.timeline;

  // The count is of clips, not media. Bin 1 reaches bins 2 and 3, so it takes D with 0 clips and A
  // with 2, which gives 2; the focused C adds one more and gives 3.
  struct Case {
    const char* name;
    std::vector<Bin_ID> bins;
    std::vector<Asset_Hash> media;
    Asset_Hash focused;  // 0 = none
    int64_t want_count;  // 0: removed at once
  } cases[] = {
      {"a top bin takes its sub-bins' media", {1}, {}, 0, 2},
      {"plus the focused media", {1}, {}, C, 3},
      {"an unused selection goes at once", {}, {D}, 0, 0},
      {"a bin of its own", {4}, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sel.bins = c.bins;
    sel.media = c.media;
    t->focused = {};
    if (c.focused) {
      t->focused.tag = Selected_Item_Tag::media;
      t->focused.media = c.focused;
    }
    // Popup and count are reset so that a case which should open nothing cannot pass or fail on
    // what the last one left.
    app->open_popup = 0;
    app->editor.popup_count = 0;
    app->status_message.text.clear();
    run(Action_Type::remove_media);
    if (c.want_count > 0) {
      EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::remove_selection);
      EXPECT_EQ(app->editor.popup_count, c.want_count);
    } else {
      EXPECT_EQ(app->open_popup, 0);
      // taken by the removal, which schedules what the registry knows
      EXPECT_TRUE(sel.media.empty());
      EXPECT_TRUE(sel.bins.empty());
    }
  }
  // The selection grew by the sub-bins and their media.
  sel.bins = {1};
  sel.media.clear();
  // Bin 3 lies two levels below bin 1, so this also shows that the walk goes further down than
  // direct children.
  run(Action_Type::remove_media);
  EXPECT_TRUE(bin_selection_has(&sel, 2));
  EXPECT_TRUE(bin_selection_has(&sel, 3));
  EXPECT_FALSE(bin_selection_has(&sel, 4));
  EXPECT_TRUE(media_selection_has(&sel, A));
  EXPECT_TRUE(media_selection_has(&sel, D));
  EXPECT_FALSE(media_selection_has(&sel, B));
}

// The bin in the action's params replaces the earlier selection and focus; it is not added to
// them.
TEST_F(Project_Actions_Test, BinRemoveReplacesTheSelectionByItsTargets) {
  Project_Document& d = app->project.document;
  d.bins[0] = {1, 0, 0, {}};
  d.bins[1] = {2, 0, 0, {}};
  d.bin_count = 2;
  d.active_media[0] = {0xA, 1};
  d.active_media[1] = {0xB, 2};
  d.active_media_count = 2;
  add_clip(0xB);
  add_clip(0xB, SEC);
  // This media is focused below. If the focus were still counted, the popup would name 3 clips and
  // not 2.
  add_clip(0xC, 2 * SEC);
  Media_Selection& sel = app->editor.media_selection;
  sel.bins = {1};
  sel.media = {0xA};
  Timeline_Document* t = app->project.timeline;
  t->focused.tag = Selected_Item_Tag::media;
  t->focused.media = 0xC;
  run(Action_Type::bin_remove, action_params_bin(2));
  EXPECT_EQ(sel.bins, std::vector<Bin_ID>{2});
  EXPECT_EQ(t->focused.tag, Selected_Item_Tag::none);
  EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::remove_selection);
  EXPECT_EQ(app->editor.popup_count, 2);
}

// The cases run in order and lean on each other: "no frame rate" keeps the 24 set before it, and
// "no picture size" keeps 480 by 640.
TEST_F(Project_Actions_Test, RenderParametersFromMedia) {
  Timeline_Document* t = app->project.timeline;
  // a probed file in the registry, as the media loader leaves it
  Asset_Hash hash = asset_load_with_hash(app->asset_registry, "/media/take.mov", {}, false);
  while (asset_in_flight(asset_get(app->asset_registry, hash))) sched_yield();
  // Fetched after the wait above, so that no load is still in flight when the test writes the
  // streams itself.
  Media_File* media = asset_get_media(app->asset_registry, hash);
  ASSERT_NE(media, nullptr);
  // Marks the entry as loaded by hand, so the streams filled in below stand as its probe result.
  media->load_state.store(Media_Load_State::done);
  struct Case {
    const char* name;
    // 30000/1001 is 29.97 and rounds to 30. Width is scaled by the sample aspect, 1440 * 4/3 =
    // 1920, and a rotation of 90 or 270 swaps the sides while 180 does not. A sample aspect of 0/1
    // counts as square.
    int32_t rate_num, rate_den, sar_num, sar_den, width, height, rotation;
    int64_t want_rate, want_w, want_h;
  } cases[] = {
      {"NTSC, square pixels", 30000, 1001, 1, 1, 1920, 1080, 0, 30, 1920, 1080},
      {"anamorphic, rotated", 25, 1, 4, 3, 1440, 1080, 90, 25, 1080, 1920},
      {"odd sizes round up to even", 24, 1, 0, 1, 721, 405, 180, 24, 722, 406},
      {"no frame rate keeps the rate", 0, 0, 1, 1, 640, 480, 270, 24, 480, 640},
      {"no picture size keeps the size", 25, 1, 1, 1, 0, 0, 0, 25, 480, 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stream 0 is audio: the given index misses, the first video stream serves.
    media->streams[0] = {};
    media->streams[0].kind = Media_Stream_Kind::audio;
    Media_Stream& v = media->streams[1];
    v = {};
    v.kind = Media_Stream_Kind::video;
    v.index = 1;
    v.time_base_num = 1;
    v.time_base_den = 90000;
    v.avg_frame_rate_num = c.rate_num;
    v.avg_frame_rate_den = c.rate_den;
    v.sample_aspect_num = c.sar_num;
    v.sample_aspect_den = c.sar_den;
    v.coded_width = c.width;
    v.coded_height = c.height;
    v.rotation = c.rotation;
    media->stream_count = 2;
    // Index 0 names the audio stream, so the action has to fall back to the video stream at index
    // 1.
    run(Action_Type::set_render_params_from_media, action_params_selected_media(hash, 0));
    EXPECT_EQ(t->sequence_timebase, c.want_rate);
    EXPECT_EQ(t->master_video_size_x, c.want_w);
    EXPECT_EQ(t->master_video_size_y, c.want_h);
    EXPECT_EQ(h.last_step(), "Render parameters set from media");
    EXPECT_EQ(app->status_message.text, "Render parameters set from media");
  }
  int64_t before = h.steps();
  // A hash the registry does not hold must leave no undo step behind.
  run(Action_Type::set_render_params_from_media, action_params_selected_media(0xBAD, 0));
  EXPECT_EQ(h.steps(), before);
}

// Knows one media hash, 0xF00. A clip with any other source, such as 0xF0F, is then expected to be
// taken as text with a font.
bool _media_info(void*, Asset_Hash media, Media_Info* out) {
  *out = {};
  return media == 0xF00;
}

TEST_F(Project_Actions_Test, InspectingAClipFocusesItsMediaOrFont) {
  Timeline_Document* t = app->project.timeline;
  Timeline_Services saved = t->services;
  t->services.media_info = _media_info;
  Clip* video = add_clip(0xF00);
  Clip* text = add_clip(0xF0F, SEC);
  struct Case {
    Selected_Item_Tag tag;
    // Adding 1 << 32 changes only the upper half of the handle, which is enough to make it stale;
    // the focus must then stay as it was.
    Clip_Handle clip;
    Selected_Item_Tag want;
    Asset_Hash hash;
  } cases[] = {
      {Selected_Item_Tag::clip, video->handle, Selected_Item_Tag::media, 0xF00},
      {Selected_Item_Tag::keyframe, text->handle, Selected_Item_Tag::font, 0xF0F},
      {Selected_Item_Tag::clip, text->handle + ((Clip_Handle)1 << 32), Selected_Item_Tag::clip, 0},  // stale handle
  };
  for (const Case& c : cases) {
    t->focused = {};
    t->focused.tag = c.tag;
    // The focus is tagged, so the handle goes into the field that matches the tag. A keyframe
    // carries its clip's handle and has to lead to the same lookup.
    if (c.tag == Selected_Item_Tag::clip) t->focused.clip = c.clip;
    else t->focused.keyframe = {c.clip, 0, 0, 0};
    run(Action_Type::inspect_media);
    EXPECT_EQ(t->focused.tag, c.want);
    if (c.hash != 0) {
      EXPECT_EQ(c.want == Selected_Item_Tag::media ? t->focused.media : t->focused.font, c.hash);
    }
  }
  t->services = saved;
}

// media and keys run side by side, one key for each file. With keys b, a, c, a, b the files 1 and
// 5 share b and 2 and 4 share a; b is seen first, so its pair comes first, and the lone c gives
// nothing.
TEST(ProxyNamePairs, OnlyKeysSharedByExactlyTwo) {
  using P = std::vector<std::pair<Asset_Hash, Asset_Hash>>;
  struct Case {
    const char* name;
    std::vector<Asset_Hash> media;
    std::vector<std::string> keys;
    P want;
  } cases[] = {
      {"one pair", {1, 2}, {"a", "a"}, P{{1, 2}}},
      {"three sharing a key link none", {1, 2, 3}, {"a", "a", "a"}, P{}},
      {"pairs in first-key order", {1, 2, 3, 4, 5}, {"b", "a", "c", "a", "b"}, P{{1, 5}, {2, 4}}},
      {"a lone file", {7}, {"x"}, P{}},
  };
  for (const Case& c : cases) EXPECT_EQ(proxy_name_pairs(c.media, c.keys), c.want) << c.name;
}

// The one entry that the callback below can find. It is global because the callback makes no use
// of its context pointer.
History_Media g_entry;
int g_entry_asked;

// Counts a call before comparing the hash, so a count of 0 means that no lookup was made at all.
bool _media_entry(void*, Asset_Hash hash, History_Media* out) {
  g_entry_asked++;
  if (hash != g_entry.hash) return false;
  *out = g_entry;
  return true;
}

// A stand-in "xdg-open" on PATH writes what it was given.
TEST_F(Project_Actions_Test, RevealShowsTheFolderOfTheFocusedMedia) {
  std::string tool = h.folder.path + "/xdg-open";
  std::string out = h.folder.path + "/opened";
  // Each argument is written with a "|" after it, which shows where one ends. The text goes to a
  // .part file that is then renamed, so the polling loop below cannot read a half written result.
  std::ofstream(tool) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << out << ".part'\nmv '" << out << ".part' '" << out
                      << "'\n";
  chmod(tool.c_str(), 0700);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The test folder comes first so its tool is found before an installed one; /usr/bin and /bin
  // stay so the script can find mv.
  setenv("PATH", (h.folder.path + ":/usr/bin:/bin").c_str(), 1);

  // The spaces and the "-rf" would show up as extra arguments if the path were ever split by a
  // shell.
  static const char path[] = "/media/-rf my clips/take 1.mov";
  g_entry = {};
  g_entry.hash = 0xF00;
  g_entry.path = path;
  // Leaves out the terminating zero that sizeof counts.
  g_entry.path_length = sizeof path - 1;
  Project_Services saved = app->project.services;
  app->project.services.media_entry = _media_entry;
  Timeline_Document* t = app->project.timeline;
  g_entry_asked = 0;
  t->focused.tag = Selected_Item_Tag::font;  // fonts are not revealed
  t->focused.font = 0xF00;
  run(Action_Type::reveal_media);
  EXPECT_EQ(g_entry_asked, 0);
  t->focused.tag = Selected_Item_Tag::media;
  t->focused.media = 0xF00;
  run(Action_Type::reveal_media);
  // The tool runs as a separate process, so its file may appear later. This waits at most 500 * 10
  // ms, or 5 s.
  for (int i = 0; i < 500 && !file_exists(out); i++) usleep(10000);
  // A single "|" at the end proves that the folder arrived as one argument, without the file name.
  EXPECT_EQ(read_file(out), "/media/-rf my clips|");
  app->project.services = saved;
  setenv("PATH", old_path.c_str(), 1);
}

TEST_F(Project_Actions_Test, DialogsAndPopupsOfTheOtherProjectActions) {
  run(Action_Type::clear_project);
  EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::new_project);

  Asset_Hash gather[] = {1, 2, 3};
  Action_Params p{};
  p.tag = Action_Params_Tag::gather;
  p.gather = {gather, 3};
  // An old list that the action must replace, not extend.
  app->project_actions.gather_media = {9};
  run(Action_Type::copy_media_to_project, p);
  EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::gather_media);
  EXPECT_EQ(app->project_actions.gather_media, (std::vector<Asset_Hash>{1, 2, 3}));

  app->project.project_path = "/films/summer trip.tarno";
  answer({""});
  run(Action_Type::export_xml_timeline);
  // The suggested name is the project's file name with its extension changed to .xml; with no
  // project path it falls back to "timeline.xml".
  EXPECT_EQ(dialog.asked.back().initial_name, "summer trip.xml");
  app->project.project_path.clear();
  answer({"/x/t.xml"});
  run(Action_Type::export_xml_timeline);
  EXPECT_EQ(dialog.asked.back().initial_name, "timeline.xml");
  // the dialog's path goes to the export, which reports on its own
  EXPECT_EQ(app->status_message.text, "Failed to save XML timeline to: /x/t.xml.");

  answer({"/a.mov", "/b.mov"});
  run(Action_Type::import_media);
  EXPECT_EQ(dialog.asked.back().kind, File_Dialog_Kind::open_files);

  // Locate media opens in the project's folder, "/" kept when it is the root.
  struct Locate {
    const char* project;
    const char* dir;
  } locate[] = {{"/films/a.tarno", "/films"}, {"/a.tarno", "/"}, {"a.tarno", ""}};
  // The folder is whatever comes before the last slash, so a bare "a.tarno" gives an empty one.
  // The call is direct and its dialog is cancelled, as only the recorded request matters.
  for (const Locate& l : locate) {
    app->project.project_path = l.project;
    answer({""});
    file_dialog_desc_locate_media(app, 0xA);
    EXPECT_EQ(dialog.asked.back().title, "Locate media file");
    EXPECT_EQ(dialog.asked.back().initial_dir, l.dir) << l.project;
  }
}

}  // namespace
