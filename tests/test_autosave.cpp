// Autosave: names from the local time, the per-project folder, writing only
// changed projects, and pruning that touches nothing but its own files.

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "lib/platform/pool.h"
#include "src/dynamic/project/autosave.h"
#include "tests/core_harness.h"
#include "tests/project_file_fixture.h"

namespace fs = std::filesystem;

namespace {

// timegm reads the fields as UTC whatever the machine's time zone. `tm` counts years from 1900 and
// months from 0, hence the two subtractions.
int64_t utc_ns(int year, int month, int day, int h, int m, int s) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return (int64_t)timegm(&t) * 1'000'000'000;
}

// Lists everything in the folder, hidden files, links and directories included. The set sorts the
// names, so for autosave stems of one century begin() is the oldest. A missing folder throws, so
// callers make sure it exists first.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Creates the file or replaces its content.
void touch(const std::string& path, const std::string& content = "old") { std::ofstream(path) << content; }

// The names in `dir` that begin with `prefix`.
std::vector<std::string> names_starting(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& n : names_in(dir)) {
    // Searching backwards from position 0 can match only at the start of the name.
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  }
  return out;
}

}  // namespace

// Fractions of a second are cut, not rounded: 23:59:59.9 on the last day of 2029 must not slip
// into the year 30. The year has two digits, so 2100 gives "00". The name check wants the whole
// pattern with nothing before or after it, which is what keeps temporary files and paths out.
TEST(Autosave_Names, DatetimeStem) {
  EXPECT_EQ(datetime_stem(utc_ns(2029, 12, 31, 23, 59, 59) + 900'000'000), "29-12-31_23-59-59");
  EXPECT_EQ(datetime_stem(utc_ns(2028, 2, 29, 7, 5, 3)), "28-02-29_07-05-03");
  EXPECT_EQ(datetime_stem(utc_ns(2100, 3, 1, 0, 0, 0)), "00-03-01_00-00-00");
  for (auto [name, ok] : std::initializer_list<std::pair<const char*, bool>>{
           {"26-01-01_10-00-00.tarno", true}, {"26-01-01_10-00-00.tarno.tmp", false}, {"notes.tarno", false},
           {"26-01-01_10-00-0x.tarno", false}, {"26-01-01-10-00-00.tarno", false}, {"../1-01-01_10-00-00.tarno", false}}) {
    EXPECT_EQ(autosave_name_matches(name), ok) << name;
  }
}

// One job serves a whole test: write() replaces the path and the bytes, while the limit, the
// protected name and the hooks stay as the test last set them. Log lines go to the fake world,
// where a test can read them back.
class Autosave_Test : public Project_File_Test {
 protected:
  void SetUp() override {
    Project_File_Test::SetUp();
    folder = dir + "/autosave/film";
    fs::create_directories(folder);
    job.folder = folder;
    job.max_files = 10;
    job.bytes = {1, 2, 3};
    job.log_user = &world;
    // A lambda without captures converts to the plain function pointer the job takes, so the world
    // has to travel through `log_user`.
    job.log = [](void* u, Project_Log_Level, const char* line) { ((Fake_World*)u)->log.push_back(line); };
  }
  Autosave_Write_Result write(const std::string& name, std::vector<uint8_t> bytes) {
    job.file_path = folder + "/" + name;
    job.bytes = std::move(bytes);
    return autosave_write(&job);
  }
  std::string folder;
  Autosave_Job job;
};

// The comparison is with the newest autosave in the folder. The second write has equal bytes and
// leaves no file, so the log names the first one; the third differs in one byte and is written,
// which makes two files in all.
TEST_F(Autosave_Test, UnchangedProjectIsNotWrittenAgain) {
  EXPECT_EQ(write("26-01-01_10-00-00.tarno", {1, 2, 3}), Autosave_Write_Result::written);
  EXPECT_EQ(write("26-01-01_10-03-00.tarno", {1, 2, 3}), Autosave_Write_Result::unchanged);
  EXPECT_EQ(world.log.back(), "[project] autosave: no changes since 26-01-01_10-00-00.tarno, skipped");
  EXPECT_EQ(write("26-01-01_10-06-00.tarno", {1, 2, 4}), Autosave_Write_Result::written);
  EXPECT_EQ(names_in(folder).size(), 2u);
}

// Nine old autosaves and the new one come to ten under a limit of 10, and one goes, leaving nine.
// Around them lie entries that must survive: files with other names, a link and a directory that
// carry valid autosave names.
TEST_F(Autosave_Test, PruningKeepsTheLimitAndTouchesOnlyAutosaves) {
  for (int i = 0; i < 9; i++) touch(folder + "/26-01-01_09-0" + std::to_string(i) + "-00.tarno", std::to_string(i));
  touch(folder + "/notes.txt");
  touch(folder + "/.hidden");
  touch(dir + "/outside.tarno", "keep");
  // Being first in order, this link would be the first to go if pruning went by name alone. Its
  // target lies outside the folder and is checked as well.
  fs::create_symlink(dir + "/outside.tarno", folder + "/00-01-01_00-00-00.tarno");  // sorts first
  fs::create_directory(folder + "/00-01-01_00-00-01.tarno");
  ASSERT_EQ(write("26-01-01_10-00-00.tarno", {9}), Autosave_Write_Result::written);
  std::set<std::string> names = names_in(folder);
  EXPECT_FALSE(names.count("26-01-01_09-00-00.tarno")) << "the oldest autosave goes";
  EXPECT_TRUE(names.count("26-01-01_09-01-00.tarno"));
  EXPECT_TRUE(names.count("notes.txt") && names.count(".hidden"));
  EXPECT_TRUE(names.count("00-01-01_00-00-00.tarno")) << "a link is never pruned";
  EXPECT_TRUE(names.count("00-01-01_00-00-01.tarno"));
  EXPECT_TRUE(fs::exists(dir + "/outside.tarno"));
  int autosaves = 0;
  // symlink_status looks at the link itself; following it would count the link to outside.tarno as
  // a tenth autosave.
  for (const std::string& n : names) autosaves += fs::is_regular_file(fs::symlink_status(folder + "/" + n)) && autosave_name_matches(n);
  EXPECT_EQ(autosaves, 9);
}

// Limits of 1 and 2 both end with just the file written last, so the newest one survives even the
// smallest limit.
TEST_F(Autosave_Test, SmallLimitsKeepOnlyTheNewestAndNeverTheRestoredFile) {
  for (int64_t max : {1, 2}) {
    SCOPED_TRACE(max);
    // Each round starts from an empty folder, as files of the round before would be compared and
    // pruned too.
    fs::remove_all(folder);
    fs::create_directories(folder);
    job.max_files = max;
    job.protected_name.clear();
    ASSERT_EQ(write("26-01-01_10-00-00.tarno", {1}), Autosave_Write_Result::written);
    ASSERT_EQ(write("26-01-01_10-03-00.tarno", {2}), Autosave_Write_Result::written);
    EXPECT_EQ(names_in(folder), std::set<std::string>{"26-01-01_10-03-00.tarno"});
  }
  // The limit is still 2 from the last round and this file is the one left in the folder. Two
  // newer writes would push it out if its name were not protected.
  job.protected_name = "26-01-01_10-03-00.tarno";
  ASSERT_EQ(write("26-01-01_10-06-00.tarno", {3}), Autosave_Write_Result::written);
  ASSERT_EQ(write("26-01-01_10-09-00.tarno", {4}), Autosave_Write_Result::written);
  EXPECT_TRUE(names_in(folder).count("26-01-01_10-03-00.tarno"));
}

// The project's folder is itself a link here. The write has to fail and leave the link's target
// empty, so no autosave lands outside the autosave tree.
TEST_F(Autosave_Test, LinkedFolderIsRefused) {
  fs::create_directories(dir + "/elsewhere");
  fs::remove_all(folder);
  fs::create_directory_symlink(dir + "/elsewhere", folder);
  EXPECT_EQ(write("26-01-01_10-00-00.tarno", {1}), Autosave_Write_Result::folder_error);
  EXPECT_TRUE(fs::is_empty(dir + "/elsewhere"));
}

// The bytes go to a temporary file that is renamed at the end, so a writer that dies before the
// rename leaves the final name absent and the older autosave whole.
TEST_F(Autosave_Test, KilledWriterLeavesNoHalfFile) {
  ASSERT_EQ(write("26-01-01_10-00-00.tarno", {1, 2, 3}), Autosave_Write_Result::written);
  EXPECT_TRUE(kill_writer_before_rename(&job.write_hooks,
                                        [&] { write("26-01-01_10-03-00.tarno", std::vector<uint8_t>(1 << 20, 7)); }));
  EXPECT_FALSE(fs::exists(folder + "/26-01-01_10-03-00.tarno"));
  EXPECT_EQ(read_file(folder + "/26-01-01_10-00-00.tarno"), std::string("\x01\x02\x03"));
  // the leftover temporary file is no autosave: the next write compares with the old one
  EXPECT_EQ(write("26-01-01_10-06-00.tarno", {1, 2, 3}), Autosave_Write_Result::unchanged);
}

// The folder takes the project file's name without its last extension, so "My.Cut.tarno" gives
// "My.Cut". A project without a path goes under "untitled" in a folder of its run, which keeps
// unsaved projects of different runs apart.
TEST_F(Autosave_Test, FoldersPerProjectAndRun) {
  Platform_Folders folders = {};
  folders.autosave = dir + "/data/autosave";
  folders.cache = dir + "/cache";
  EXPECT_EQ(project_subdir_make("autosave", &config, &folders, "/a/My.Cut.tarno", "run"), dir + "/data/autosave/My.Cut");
  EXPECT_EQ(project_subdir_make("autosave", &config, &folders, "", "26-01-01_10-00-00"),
            dir + "/data/autosave/untitled/26-01-01_10-00-00");
  EXPECT_TRUE(fs::is_directory(dir + "/data/autosave/untitled/26-01-01_10-00-00"));
  EXPECT_TRUE(path_is_in_autosave_dir(&config, &folders, dir + "/data/autosave/My.Cut/x.tarno"));
  EXPECT_FALSE(path_is_in_autosave_dir(&config, &folders, dir + "/data/other.tarno"));
  // A folder set in the config wins over the platform's one, for making folders as well as for the
  // path check.
  config.autosave_dir = dir + "/mine";
  EXPECT_EQ(project_subdir_make("autosave", &config, &folders, "/a/film.tarno", "run"), dir + "/mine/film");
  EXPECT_TRUE(path_is_in_autosave_dir(&config, &folders, dir + "/mine/film/x.tarno"));
  // With neither a configured nor a platform folder there is no place to write, and the result is
  // empty instead of a path.
  Platform_Folders none = {};
  config.autosave_dir.clear();
  EXPECT_EQ(project_subdir_make("autosave", &config, &none, "", "run"), std::nullopt);
}

// No submit function is set, so the write is done when the frame step returns and the folder can
// be checked at once.
TEST_F(Autosave_Test, FrameStepWritesAfterTheIntervalAndSkipsUnchangedProjects) {
  Platform_Folders folders = {};
  folders.autosave = dir + "/data/autosave";
  config.autosave_interval_minutes = 1;
  config.autosave_max_files = 10;
  build_rich_document();
  Autosave_State autosave = {};
  autosave.folders = &folders;
  autosave.run_stem = "26-01-01_10-00-00";
  // Frame times add up: 59 s is short of the one-minute interval, and the next second completes
  // it. The timer then starts again from 0.
  project_process_autosave(&autosave, &files, 59 * SEC);
  EXPECT_FALSE(fs::exists(dir + "/data/autosave/film"));
  project_process_autosave(&autosave, &files, 1 * SEC);
  ASSERT_EQ(names_in(dir + "/data/autosave/film").size(), 1u);
  EXPECT_EQ(autosave.timer_ms, 0);
  // Names resolve to one second. Without the wait, a wrong second write could reuse the name and
  // the count would still be 1.
  sleep(1);  // a new name
  project_process_autosave(&autosave, &files, 60 * SEC);
  EXPECT_EQ(names_in(dir + "/data/autosave/film").size(), 1u) << "unchanged project";
  std::string file = dir + "/data/autosave/film/" + *names_in(dir + "/data/autosave/film").begin();
  // the autosave loads like the project, and keeps its path
  ASSERT_EQ(project_load(&files, file, true), Project_Load_Result::loaded);
  EXPECT_EQ(state->project_path, dir + "/film.tarno");
  EXPECT_EQ(files.restored_autosave, file);
  // with room for one file, later autosaves still spare the restored one
  config.autosave_max_files = 1;
  for (int i = 0; i < 2; i++) {
    sleep(1);
    // Moving the playhead, to 7 s and then 8 s, makes the project differ from the last autosave;
    // otherwise the step would skip it.
    doc->playhead.store((i + 7) * SEC);
    project_process_autosave(&autosave, &files, 60 * SEC);
  }
  EXPECT_TRUE(fs::exists(file));
  // The restored file and the newest one: protection comes on top of the limit of one.
  EXPECT_EQ(names_in(dir + "/data/autosave/film").size(), 2u);
  autosave_fini(&autosave);
}

// The frame only gathers; a pool worker encodes and writes.
TEST_F(Autosave_Test, WritesOnAPoolWorker) {
  auto pool = std::make_unique<Worker_Pool>();
  ASSERT_TRUE(pool_init(pool.get(), 2, "autosave", nullptr, nullptr, nullptr, nullptr));
  Platform_Folders folders = {};
  folders.autosave = dir + "/data/autosave";
  config.autosave_interval_minutes = 1;
  config.autosave_max_files = 10;
  build_rich_document();
  Autosave_State autosave = {};
  autosave.folders = &folders;
  autosave.submit = autosave_submit_to_pool;
  autosave.submit_user = pool.get();
  project_process_autosave(&autosave, &files, 60 * SEC);
  while (pool->outstanding.load() > 0) std::this_thread::yield();
  // The outstanding count has reached zero by now, so the stop finds no work left and the file is
  // complete before it is read.
  EXPECT_EQ(pool_stop(pool.get(), 2'000'000'000), 0);
  ASSERT_EQ(names_in(dir + "/data/autosave/film").size(), 1u);
  std::string file = dir + "/data/autosave/film/" + *names_in(dir + "/data/autosave/film").begin();
  std::vector<uint8_t> expected;
  // Nothing has changed the document since the frame step, so encoding it now must give the bytes
  // the worker wrote.
  ASSERT_TRUE(project_encode(&files, dir, &expected));
  EXPECT_TRUE(read_file(file) == std::string(expected.begin(), expected.end()));
  autosave_fini(&autosave);
}

// A writer killed before its rename leaves "<name>.tmp.XXXXXX"; pruning takes
// such files once they are stale, and nothing that merely looks like them.
TEST_F(Autosave_Test, StaleTemporaryFilesOfKilledWritersArePruned) {
  ASSERT_EQ(write("26-01-01_10-00-00.tarno", {1}), Autosave_Write_Result::written);
  ASSERT_TRUE(kill_writer_before_rename(&job.write_hooks, [&] { write("26-01-01_10-03-00.tarno", {2}); }));
  std::vector<std::string> left = names_starting(folder, "26-01-01_10-03-00.tarno.tmp.");
  ASSERT_EQ(left.size(), 1u);
  // Age is one of the conditions for pruning, so the file is made old here instead of waiting.
  make_stale(folder + "/" + left[0]);
  // All are old enough to go, and each breaks the name pattern in one way: a suffix of five
  // characters, one of seven, a base name that is no autosave, and a hyphen in the suffix.
  const char* look_alikes[] = {"26-01-01_10-04-00.tarno.tmp.ABC12", "26-01-01_10-04-00.tarno.tmp.ABCDEFG",
                               "notes.txt.tmp.ABC123", "26-01-01_10-04-00.tarno.tmp.AB-123"};
  for (const char* n : look_alikes) {
    touch(folder + "/" + n);
    make_stale(folder + "/" + n);
  }
  touch(dir + "/outside", "keep");
  // Name and suffix length fit the pattern here, so being a link is what has to save it.
  fs::create_symlink(dir + "/outside", folder + "/26-01-01_10-05-00.tarno.tmp.Link12");
  make_stale(folder + "/26-01-01_10-05-00.tarno.tmp.Link12");
  touch(folder + "/26-01-01_10-06-00.tarno.tmp.Fresh1");  // a writer may have just made it

  // The bytes differ from the first autosave, so this is a real write, and pruning comes with it.
  ASSERT_EQ(write("26-01-01_10-09-00.tarno", {3}), Autosave_Write_Result::written);
  std::set<std::string> names = names_in(folder);
  EXPECT_FALSE(names.count(left[0])) << "the killed writer's file goes";
  for (const char* n : look_alikes) EXPECT_TRUE(names.count(n)) << n;
  EXPECT_TRUE(names.count("26-01-01_10-05-00.tarno.tmp.Link12")) << "links are never removed";
  EXPECT_TRUE(fs::exists(dir + "/outside"));
  EXPECT_TRUE(names.count("26-01-01_10-06-00.tarno.tmp.Fresh1")) << "too fresh to tell";
}

// A writer that is still at work holds its temporary file, however old the
// file looks; once the writer is gone the file goes.
TEST_F(Autosave_Test, ARunningWritersTemporaryFileIsKept) {
  // Filled in by the callback that runs while the writer is held before its rename, and used again
  // after the writer is gone.
  std::string temp;
  ASSERT_TRUE(kill_writer_before_rename(
      &job.write_hooks, [&] { write("26-01-01_10-00-00.tarno", {1}); },
      [&] {
        std::vector<std::string> left = names_starting(folder, "26-01-01_10-00-00.tarno.tmp.");
        ASSERT_EQ(left.size(), 1u);
        temp = folder + "/" + left[0];
        make_stale(temp);
        // Pruning runs here with the other writer still alive. The file is old and its name fits,
        // so only the writer's hold on it can keep it.
        ASSERT_EQ(write("26-01-01_10-03-00.tarno", {2}), Autosave_Write_Result::written);
        EXPECT_TRUE(fs::exists(temp)) << "its writer still holds it";
      }));
  // A failed ASSERT in the callback leaves just the callback, so the test checks here that it got
  // as far as finding the file.
  ASSERT_FALSE(temp.empty());
  ASSERT_TRUE(fs::exists(temp));
  // The same file with the same age is pruned now; the one thing that changed is that its writer
  // has ended.
  ASSERT_EQ(write("26-01-01_10-06-00.tarno", {3}), Autosave_Write_Result::written);
  EXPECT_FALSE(fs::exists(temp));
}

// The frame only gathers: the job carries the project as a tree, and the
// worker's encoding of it is the project file's, whatever the document does
// after the hand-over.
TEST_F(Autosave_Test, TheFrameGathersAndTheWorkerEncodes) {
  Platform_Folders folders = {};
  folders.autosave = dir + "/data/autosave";
  config.autosave_interval_minutes = 1;
  config.autosave_max_files = 10;
  build_rich_document();
  std::vector<uint8_t> expected;
  // Encoded before the hand-over, as the reference for what the first job must produce after the
  // document has changed.
  ASSERT_TRUE(project_encode(&files, dir, &expected));
  std::vector<Autosave_Job*> handed;
  Autosave_State autosave = {};
  autosave.folders = &folders;
  // Collects the jobs without running them, so the test decides when each is encoded and has to
  // free them itself.
  autosave.submit = [](void* user, Autosave_Job* j) { ((std::vector<Autosave_Job*>*)user)->push_back(j); };
  autosave.submit_user = &handed;
  project_process_autosave(&autosave, &files, 60 * SEC);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_TRUE(handed[0]->bytes.empty()) << "nothing is encoded on the application thread";
  EXPECT_EQ(handed[0]->tree.kind, Cbor_Kind::map);
  // The tree lives in the autosave state's own arena, which stays lent to this job until the tree
  // is encoded or the job is freed.
  EXPECT_EQ(handed[0]->arena, &autosave.arena);

  // the document changes after the hand-over
  Clip* title = nullptr;
  // Slots are walked from 1 to the highest index, and dead ones are passed over. If there are
  // several text clips the last one is taken.
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i) && doc->clips.records[i].type == Clip_Type::text) title = &doc->clips.records[i];
  }
  ASSERT_NE(title, nullptr);
  // Text, a keyframe value and the playhead all change. A tree that still pointed into the
  // document would pick these up and no longer match the reference.
  ASSERT_TRUE(clip_text_set(doc, title, "changed"));
  Effect* e = effect_of(title, 0);
  e->channels[0].keyframes.data[0].value = 42;
  doc->playhead.store(9 * SEC);

  // a second autosave while the first job holds the frame's arena gets one of its own
  project_process_autosave(&autosave, &files, 60 * SEC);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[1]->arena, &handed[1]->own_arena);

  EXPECT_EQ(autosave_run(handed[0]), Autosave_Write_Result::written);
  EXPECT_TRUE(handed[0]->bytes == expected) << "the worker's encoding is the project file's";
  EXPECT_FALSE(autosave.arena_lent.load()) << "the arena went back once the tree was encoded";
  autosave_job_free(handed[0]);
  // This job was never run; freeing it drops its tree together with its own arena.
  autosave_job_free(handed[1]);

  // the next autosave reuses the frame's arena, and reserves from the last size
  project_process_autosave(&autosave, &files, 60 * SEC);
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(handed[2]->arena, &autosave.arena);
  EXPECT_GE(handed[2]->encode_reserve, expected.size());
  // Freeing a job that was not run must also give the arena back, or later autosaves would find it
  // lent for good. It also has to come before autosave_fini, as the job points into that state.
  autosave_job_free(handed[2]);
  EXPECT_FALSE(autosave.arena_lent.load());
  autosave_fini(&autosave);
}

// The shipped wiring: the frame hands the gathered project to the platform
// pool, whose worker encodes and writes it; the file equals a save of the
// same project.
TEST(Autosave_Core, AFrameAutosaveWritesWhatASaveWrites) {
  Core_Harness h;
  core_harness_start(&h);
  App_State* app = h.app();
  ASSERT_NE(app, nullptr);
  Timeline_Document* t = app->project.timeline;
  // Three one-second clips end to end, at 0, 1 and 2 s.
  for (int i = 0; i < 3; i++) {
    Clip* c = clip_take_slot(t, Clip_Type::color);
    ASSERT_NE(c, nullptr);
    c->track = t->video_tracks[0];
    c->timeline_start = i * SEC;
    c->track_end_ts = SEC;
    c->speed = 1;
  }
  // Has to run before the lookup below, which takes the first clip's first effect.
  project_add_mandatory_effects(&app->project);
  Effect* e = effect_get(t, clip_get(t, t->clips.records[1].handle)->effects[0]);
  ASSERT_NE(e, nullptr);
  // Keys at 0, 0.25 and 0.5 s, inserted at the index that matches their time order.
  for (int k = 0; k < 3; k++) {
    Keyframe key = {};
    key.time_ns = k * SEC / 4;
    key.value = (float)k;
    ASSERT_TRUE(keyframe_array_insert(&e->channels[0].keyframes, k, key));
  }
  std::string path = h.folder.path + "/film.tarno";
  app->project.project_path = path;
  // The save comes first and nothing edits the project afterwards, so it can be compared with the
  // autosave byte for byte.
  ASSERT_TRUE(project_save(&app->project_files, path));

  // Each frame now counts as ten minutes, so two frames are enough to set off an autosave without
  // real waiting.
  h.frame_ns = 10 * 60 * SEC;  // past any autosave interval
  ASSERT_TRUE(core_harness_frames(&h, 2));
  std::string folder = app->folders.autosave + "/film";
  std::string written;
  // The write happens on another thread, so the test polls, for about ten seconds at most, and
  // stops at the first match.
  for (int i = 0; i < 1000 && written.empty(); i++) {
    // The folder may not exist yet, and listing a missing one would throw.
    if (fs::is_directory(folder)) {
      for (const std::string& n : names_in(folder)) {
        // A temporary file's name does not match, so a write still in progress is not picked up.
        if (autosave_name_matches(n)) written = folder + "/" + n;
      }
    }
    if (written.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(written.empty()) << "no autosave in " << folder;
  // the rename makes the file appear whole
  EXPECT_EQ(read_file(written), read_file(path));
  core_harness_stop(&h);
}
