// Gathering media into the project folder: the safe file copy, the plan
// (names, collisions, media already in place) on tiny files, the copy task,
// and the start-to-switch-over run inside a running core.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/hash/hash.h"
#include "tests/core_test.h"
#include "tests/log_capture.h"

namespace {

// Makes the parent folders first, so a test can name a nested path straight away. The path must
// contain a slash, since the part before the last one goes to mkdir. A failed ASSERT returns from
// this helper only: the calling test is marked failed but keeps running.
void _write(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  size_t slash = path.rfind('/');
  std::system(("mkdir -p '" + path.substr(0, slash) + "'").c_str());
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  close(fd);
  // open() takes the umask out of the mode it is given and ignores the mode for a file that
  // already exists. The explicit chmod makes the bits exact: under umask 077 a requested 0640
  // would otherwise end up as 0600.
  chmod(path.c_str(), mode);
}

// Returns the names sorted, because readdir gives them in no fixed order and the tests compare
// with literal lists. A folder that cannot be opened gives the same empty list as an empty folder.
std::vector<std::string> _entries(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

bool _temp_left(const std::string& folder) {
  for (const std::string& n : _entries(folder)) {
    // The size must be above 5, so the last five characters can be compared without running off
    // the front; a file named just ".part" does not count.
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0) return true;
  }
  return false;
}

// Turns the result into text so the case table can hold plain words and a failed comparison prints
// them. The "?" is reached just for a value outside the four named ones.
const char* _result_name(Gather_Plan_Result r) {
  switch (r) {
    case Gather_Plan_Result::planned: return "planned";
    case Gather_Plan_Result::nothing_to_copy: return "nothing_to_copy";
    case Gather_Plan_Result::only_collisions: return "only_collisions";
    case Gather_Plan_Result::folder_failed: return "folder_failed";
  }
  return "?";
}

}  // namespace

TEST(Media_Gather, ACopyKeepsBytesModeAndTimesAndLeavesNoTemporaryFile) {
  Temp_Folder f;
  std::string bytes;
  // 3 MiB plus 17 bytes, so a copy working in power-of-two blocks ends on a partial one. The
  // pattern repeats after 768 bytes, which divides no power of two: a block repeated or shifted by
  // 4096 bytes changes i / 3 by 85 or 86 and shows up in the comparison.
  for (int i = 0; i < 3 * 1024 * 1024 + 17; i++) bytes += (char)(i * 7 + i / 3);
  _write(f.path + "/src/a.mov", bytes, 0640);
  // utimensat takes the access time first and the modification time second. They are set after the
  // write, which would move them, and the odd nanoseconds catch a copy that keeps whole seconds
  // only.
  timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, (f.path + "/src/a.mov").c_str(), times, 0), 0);
  // The target folder has to exist before the call: a missing one makes gather_copy_file fail, as
  // the table in the next test shows.
  std::system(("mkdir -p '" + f.path + "/dst'").c_str());
  std::string error;
  ASSERT_TRUE(gather_copy_file(f.path + "/src/a.mov", f.path + "/dst/a.mov", &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat((f.path + "/dst/a.mov").c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the permission bits: 0100640 becomes 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  // Reading a file can move its access time, so the stat comes before read_file opens the copy
  // below. The copying reads the source too, so the old value here means the times were taken
  // before that read.
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  // Comparing the full listing catches a leftover under whatever name, not just one ending in
  // .part.
  EXPECT_EQ(_entries(f.path + "/dst"), (std::vector<std::string>{"a.mov"}));
  EXPECT_EQ(read_file(f.path + "/dst/a.mov"), bytes);

  // An empty file copies as an empty file.
  _write(f.path + "/src/empty.wav", "");
  ASSERT_TRUE(gather_copy_file(f.path + "/src/empty.wav", f.path + "/dst/empty.wav", &error)) << error;
  EXPECT_TRUE(file_exists(f.path + "/dst/empty.wav"));
}

TEST(Media_Gather, ACopyThatCannotBeMadeWholeLeavesNothingBehind) {
  Temp_Folder f;
  std::string s = f.path + "/src", d = f.path + "/dst";
  _write(s + "/a.mov", "source");
  _write(d + "/taken.mov", "already here");
  ASSERT_EQ(mkdir((d + "/folder.mov").c_str(), 0755), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // This is the case the timeout below exists for.
  ASSERT_EQ(mkfifo((s + "/pipe.mov").c_str(), 0644), 0);
  ASSERT_EQ(symlink((s + "/nowhere").c_str(), (s + "/dangling.mov").c_str()), 0);
  struct Case {
    const char* name;
    std::string source, target;
    const char* error;  // the start of the message
  } cases[] = {
      {"target exists", s + "/a.mov", d + "/taken.mov", "the target exists"},
      {"target is a folder", s + "/a.mov", d + "/folder.mov", "the target is a folder"},
      {"source missing", s + "/missing.mov", d + "/m.mov", "No such file"},
      {"source a dangling link", s + "/dangling.mov", d + "/l.mov", "No such file"},
      {"source a folder", s, d + "/f.mov", "the source is a folder"},
      {"source a FIFO", s + "/pipe.mov", d + "/p.mov", "the source is not a regular file"},
      // procfs says 0 bytes and reads more: the sizes disagree.
      {"size check", "/proc/self/status", d + "/status", "size check failed"},
      {"target folder missing", s + "/a.mov", f.path + "/none/a.mov", "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // Runs on its own thread so that a blocked copy becomes a failure after 20 seconds. The lambda
    // holds references to c and error; done is declared after error, so it is destroyed first, and
    // its destructor waits for the thread before error goes away.
    auto done = std::async(std::launch::async, [&] { return gather_copy_file(c.source, c.target, &error); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the copy hung";
    EXPECT_FALSE(done.get());
    // rfind with position 0 looks at the start of the message only, so this is a prefix test. "No
    // such file" therefore accepts the full system text "No such file or directory".
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_FALSE(_temp_left(d));
  }
  // After the whole table the file that blocked a copy and the source used by several cases must
  // still hold their first contents.
  EXPECT_EQ(read_file(d + "/taken.mov"), "already here");
  EXPECT_EQ(read_file(s + "/a.mov"), "source");
  // Just the two entries made by the setup may remain, so a half-written target under its final
  // name would show here as well.
  EXPECT_EQ(_entries(d), (std::vector<std::string>{"folder.mov", "taken.mov"}));
}

TEST(Media_Gather, PlansNameCopiesAndFindCollisions) {
  struct Source {
    const char* path;  // relative to the test folder; "DEST" is the destination
    Media_Sequence sequence;
  };
  // One plan: the files on disk beforehand, the media offered, and the jobs and collisions
  // expected. Targets are listed in job order, and a source that gets no job has no entry there.
  struct Case {
    const char* name;
    std::vector<const char*> existing;  // files made before the plan
    std::vector<Source> sources;
    const char* dest;
    bool rename;
    const char* result;
    std::vector<std::string> targets;  // relative to the test folder
    std::vector<int> collisions;       // indexes into sources
  };
  // In the first rows neither target exists on disk, so the second clip.mov must lose to the name
  // already given to the first job. With clip.mov and clip (1).mov on disk, the next free name is
  // clip (2).mov. The path dest/./in.mov counts as inside dest although its text differs. Sequence
  // paths are printf patterns, where %% stands for one percent sign: 50%%_%03d.png names
  // 50%_001.png.
  const std::vector<Case> cases = {
      {"two clip.mov with renaming", {"a/clip.mov", "b/clip.mov"},
       {{"a/clip.mov", {}}, {"b/clip.mov", {}}}, "dest", true, "planned",
       {"dest/clip.mov", "dest/clip (1).mov"}, {}},
      {"two clip.mov without renaming", {"a/clip.mov", "b/clip.mov"},
       {{"a/clip.mov", {}}, {"b/clip.mov", {}}}, "dest", false, "planned",
       {"dest/clip.mov"}, {1}},
      {"a name differing in case only is taken", {"a/Clip.mov", "b/clip.MOV"},
       {{"a/Clip.mov", {}}, {"b/clip.MOV", {}}}, "dest", true, "planned",
       {"dest/Clip.mov", "dest/clip (1).MOV"}, {}},
      {"a name on disk is taken", {"a/clip.mov", "dest/clip.mov", "dest/clip (1).mov"},
       {{"a/clip.mov", {}}}, "dest", true, "planned",
       {"dest/clip (2).mov"}, {}},
      {"media already in the folder stay", {"dest/in.mov", "a/out.wav"},
       {{"dest/in.mov", {}}, {"dest/./in.mov", {}}, {"a/out.wav", {}}}, "dest", true, "planned",
       {"dest/out.wav"}, {}},
      {"a folder differing in case is another folder", {"Dest/in.mov"},
       {{"Dest/in.mov", {}}}, "dest", true, "planned",
       {"dest/in.mov"}, {}},
      {"nothing to copy", {"dest/in.mov"},
       {{"dest/in.mov", {}}}, "dest", true, "nothing_to_copy", {}, {}},
      {"only collisions", {"a/x.mov", "dest/x.mov"},
       {{"a/x.mov", {}}}, "dest", false, "only_collisions", {}, {0}},
      {"a sequence goes into a folder named by its prefix", {"s/shot_0001.exr", "s/shot_0002.exr"},
       {{"s/shot_%04d.exr", {1, 2, 4, 0}}}, "dest", true, "planned",
       {"dest/shot/shot_%04d.exr"}, {}},
      {"frames named by number only take their folder's name", {"plates/0001.exr"},
       {{"plates/%04d.exr", {1, 2, 4, 0}}}, "dest", true, "planned",
       {"dest/plates/%04d.exr"}, {}},
      {"a % in a sequence name stays escaped in the pattern", {"p/50%_001.png"},
       {{"p/50%%_%03d.png", {1, 2, 3, 0}}}, "dest", true, "planned",
       {"dest/50%%/50%%_%03d.png"}, {}},
      {"a gathered sequence stays", {"dest/shot/shot_0001.exr"},
       {{"dest/shot/shot_%04d.exr", {1, 2, 4, 0}}}, "dest", true, "nothing_to_copy", {}, {}},
      {"a sequence folder name taken", {"s/shot_0001.exr", "dest/shot"},
       {{"s/shot_%04d.exr", {1, 2, 4, 0}}}, "dest", true, "planned",
       {"dest/shot (1)/shot_%04d.exr"}, {}},
      {"a folder that cannot be made", {"a/x.mov"},
       {{"a/x.mov", {}}}, "no/such/dest", true, "folder_failed", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so files made for one plan cannot take names in the next.
    Temp_Folder f;
    for (const char* e : c.existing) _write(f.path + "/" + e, "x");
    std::vector<Gather_Source> sources;
    // The increment comes before use, so source 0 gets hash 101, source 1 gets 102 and so on. The
    // checks below subtract or add 101 to go between a hash and its index.
    Asset_Hash hash = 100;
    for (const Source& s : c.sources) sources.push_back({++hash, f.path + "/" + s.path, s.sequence});
    Captured_Log log;
    auto g = std::make_unique<Gather_State>();
    g->logger = &log.logger;
    g->collisions.push_back(1);  // a plan starts over
    Gather_Plan_Result r = gather_plan(g.get(), sources, f.path + "/" + c.dest, c.rename);
    EXPECT_STREQ(_result_name(r), c.result);
    std::vector<std::string> targets;
    for (const Gather_Job& j : g->jobs) {
      // Cuts off the test folder and the slash after it, leaving the relative form used in the
      // table.
      targets.push_back(j.target.substr(f.path.size() + 1));
      // Planning copies nothing, so no job may be marked as done yet.
      EXPECT_FALSE(j.ok);
      // Finds the source through the job's hash, not its position, because skipped sources leave
      // gaps: in the row with media already in the folder, the single job has hash 103 and belongs
      // to sources[2].
      EXPECT_EQ(j.source, f.path + "/" + c.sources[j.media - 101].path);
    }
    EXPECT_EQ(targets, c.targets);
    std::vector<Asset_Hash> collisions;
    for (int i : c.collisions) collisions.push_back(101 + i);
    // Also proves that the stale entry 1 pushed before the plan is gone.
    EXPECT_EQ(g->collisions, collisions);
    if (!c.collisions.empty()) {
      EXPECT_NE(log.text().find("[media] copy name collision in " + f.path + "/" + c.dest), std::string::npos)
          << log.text();
    }
  }
}

// Fills the job list by hand and calls gather_run directly on this thread, so the results can be
// read as soon as it returns.
TEST(Media_Gather, TheCopyTaskCopiesFilesAndSequencesAndStopsASequenceAtItsFirstFailure) {
  Temp_Folder f;
  std::string p = f.path;
  _write(p + "/a/x.mov", "movie");
  for (int n = 1; n <= 3; n++) _write(p + "/s/shot_000" + std::to_string(n) + ".exr", "frame" + std::to_string(n));
  _write(p + "/t/take_01.png", "1");
  _write(p + "/t/take_03.png", "3");  // frame 2 is missing
  _write(p + "/t/take_04.png", "4");
  Captured_Log log;
  auto g = std::make_unique<Gather_State>();
  g->logger = &log.logger;
  g->jobs.push_back({1, p + "/a/x.mov", p + "/d/x.mov", {}, false});
  // The sequence {1, 3, 4, 0} goes with frames 1 to 3 and a four-digit number in the pattern.
  g->jobs.push_back({2, p + "/s/shot_%04d.exr", p + "/d/shot/shot_%04d.exr", {1, 3, 4, 0}, false});
  // Frame 1 can be copied and frame 2 is missing. Frames 3 and 4 exist, so their absence from the
  // target shows that the job ended at frame 2 instead of skipping it.
  g->jobs.push_back({3, p + "/t/take_%02d.png", p + "/d/take/take_%02d.png", {1, 4, 2, 0}, false});
  g->jobs.push_back({4, p + "/a/none.mov", p + "/d/none.mov", {}, false});
  // Just d is made here. The frames that arrive in d/shot and d/take show that the run makes a
  // sequence's folder itself.
  std::system(("mkdir -p '" + p + "/d'").c_str());
  g->state = GATHER_COPYING;
  gather_run(g.get());
  // The state says that the run has ended, not that it succeeded: two of the four jobs failed.
  // Success is kept per job in ok.
  EXPECT_EQ(g->state.load(), GATHER_COPIED);
  EXPECT_TRUE(g->jobs[0].ok);
  EXPECT_TRUE(g->jobs[1].ok);
  EXPECT_FALSE(g->jobs[2].ok);
  EXPECT_FALSE(g->jobs[3].ok);
  EXPECT_EQ(read_file(p + "/d/x.mov"), "movie");
  EXPECT_EQ(_entries(p + "/d/shot"), (std::vector<std::string>{"shot_0001.exr", "shot_0002.exr", "shot_0003.exr"}));
  EXPECT_EQ(read_file(p + "/d/shot/shot_0003.exr"), "frame3");
  // The frame copied before the failure stays in the folder, although its job counts as failed.
  EXPECT_EQ(_entries(p + "/d/take"), (std::vector<std::string>{"take_01.png"}));
  std::string text = log.text();
  EXPECT_NE(text.find("[media] copy success: " + p + "/a/x.mov -> " + p + "/d/x.mov"), std::string::npos) << text;
  EXPECT_NE(text.find("[media] copy success: 3 frames " + p + "/s/shot_%04d.exr -> " + p + "/d/shot/shot_%04d.exr"),
            std::string::npos)
      << text;
  // A failure names the one frame with its number filled in, while a success line gives the
  // pattern and the frame count.
  EXPECT_NE(text.find("[media] copy No such file or directory: " + p + "/t/take_02.png -> " + p + "/d/take/take_02.png"),
            std::string::npos)
      << text;
}

// ---------------------------------------------------------------------------
// Inside a running core, with the registry's side played by a fake.

namespace {

// Stands in for the registry behind the service callbacks and records what the gather asks of it.
struct Fake_Registry {
  // Owns the media; media_get hands out plain pointers into it, which stay valid while entries are
  // added.
  std::map<Asset_Hash, std::unique_ptr<Media_File>> files;
  std::vector<std::string> loads;
  // Transfers and refreshes share one list, so a test can check their order.
  std::vector<std::string> calls;
};

// Runs the real media jobs of a core while their service table points at the fake. SetUp puts the
// fake in and TearDown takes it out again.
struct Gather_Core_Test : Core_Harness_Test {
  Media_Jobs* jobs = nullptr;
  Fake_Registry fake;
  Media_Services saved;
  Temp_Folder folder;

  void SetUp() override {
    Core_Harness_Test::SetUp();
    jobs = &app->media_jobs;
    // Kept so TearDown can put the real services back before the core shuts down.
    saved = jobs->services;
    Media_Services& s = jobs->services;
    // The callbacks below capture nothing, so they reach the fake through this user pointer alone.
    s.user = &fake;
    s.media_get = [](void* u, Asset_Hash hash) -> Media_File* {
      auto* f = (Fake_Registry*)u;
      auto it = f->files.find(hash);
      return it == f->files.end() ? nullptr : it->second.get();
    };
    // Returns the hash of the path, which lets a test work out a copy's hash in advance. A
    // sequence adds its frame count to the record, as in " seq2". Nothing is added to files, so
    // media_get gives null for the new hash.
    s.asset_load = [](void* u, const std::string& path, const Media_Sequence* sequence) {
      auto* f = (Fake_Registry*)u;
      f->loads.push_back(path + (sequence ? " seq" + std::to_string(sequence->frame_count) : ""));
      return (Asset_Hash)hash_fnv1a64(path);
    };
    s.proxy_link_transfer = [](void* u, Asset_Hash a, Asset_Hash b) {
      ((Fake_Registry*)u)->calls.push_back("transfer " + std::to_string(a) + " " + std::to_string(b));
    };
    s.refresh_media_display_paths = [](void* u) { ((Fake_Registry*)u)->calls.push_back("refresh"); };
    // A gather needs a saved project: with an empty path the start does nothing.
    app->project.project_path = folder.path + "/project.tarno";
  }
  // Waits up to 30 seconds for a running copy before the services are restored and the core is
  // torn down, since the copy still works on the gather state and on files in the test folder.
  void TearDown() override {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (jobs->gather.state.load() == GATHER_COPYING && std::chrono::steady_clock::now() < end) sched_yield();
    jobs->services = saved;
    Core_Harness_Test::TearDown();
  }

  // Enters a medium both in the fake and in the project's list, under the same path hash that
  // asset_load would return. Bin 3 is a mark that the switch-over has to carry along.
  Asset_Hash add_media(const std::string& path, Media_Sequence sequence = {}) {
    Asset_Hash hash = hash_fnv1a64(path);
    auto m = std::make_unique<Media_File>();
    m->full_path = path;
    m->sequence = sequence;
    m->load_state = Media_Load_State::done;
    fake.files[hash] = std::move(m);
    Project_Document& d = app->project.document;
    d.active_media[d.active_media_count++] = {hash, 3};
    return hash;
  }
  // Runs core frames until the gather is idle. Call it after a start: a gather that has not begun
  // is idle too and would return true at once. On a timeout it records the state and the log, and
  // the caller decides whether to stop.
  bool run_until_idle() {
    std::string why;
    if (core_harness_frames_until(&h, [&] { return jobs->gather.state.load() == GATHER_IDLE; }, &why)) return true;
    ADD_FAILURE() << why << ": state " << jobs->gather.state.load() << " jobs " << jobs->gather.jobs.size() << "\n"
                  << h.log();
    return false;
  }
};

}  // namespace

TEST_F(Gather_Core_Test, AGatherCopiesSwitchesOverInOneStepAndDeletesOnlyWholeCopies) {
  std::string p = folder.path;
  _write(p + "/a/one.mov", "one", 0600);
  _write(p + "/b/two.wav", "two");
  _write(p + "/s/shot_01.png", "f1");
  _write(p + "/s/shot_02.png", "f2");
  _write(p + "/media/three.mov", "taken");
  _write(p + "/media/in.mov", "in");  // the target name of three.mov holds another file
  Asset_Hash one = add_media(p + "/a/one.mov");
  Asset_Hash two = add_media(p + "/b/two.wav");
  Asset_Hash seq = add_media(p + "/s/shot_%02d.png", {1, 2, 2, 0});
  Asset_Hash gone = add_media(p + "/c/three.mov");  // the source is missing
  Asset_Hash already = add_media(p + "/media/in.mov");
  Project_Document& d = app->project.document;
  // A frame rate stored for the sequence, which must follow it to its new hash.
  d.sequence_rates[d.sequence_rate_count++] = {seq, 24};
  Clip* clip = clip_take_slot(app->project.timeline, Clip_Type::video);
  clip->src = one;
  clip->track = app->project.timeline->video_tracks[0];
  // The clip is looked up again through its handle after the run, not through the pointer taken
  // before it.
  Clip_Handle clip_handle = clip->handle;
  int64_t before = h.steps();

  // The empty list stands for the project's media as a whole. The two flags turn on renaming and
  // the deletion of originals.
  media_copy_to_project_start(jobs, {}, p + "/media", true, true);
  EXPECT_EQ(app->status_message.text, "Copying project media files...");
  // A second start while the first runs changes nothing.
  media_copy_to_project_start(jobs, {}, p + "/other", true, true);
  EXPECT_FALSE(file_exists(p + "/other"));
  ASSERT_TRUE(run_until_idle());

  // Two files and one sequence were copied and the missing source failed. The medium already in
  // the folder counts as neither.
  EXPECT_EQ(app->status_message.text, "Copy media: 3 copied, 1 failed");
  // The whole switch-over is one step, however many media it moved.
  EXPECT_EQ(h.steps(), before + 1);
  EXPECT_EQ(h.last_step(), "Copy media to project folder");
  Asset_Hash one2 = hash_fnv1a64(p + "/media/one.mov"), two2 = hash_fnv1a64(p + "/media/two.wav");
  Asset_Hash seq2 = hash_fnv1a64(p + "/media/shot/shot_%02d.png");
  // Loads follow the order of the media list, and the failed job loads nothing.
  EXPECT_EQ(fake.loads, (std::vector<std::string>{p + "/media/one.mov", p + "/media/two.wav",
                                                   p + "/media/shot/shot_%02d.png seq2"}));
  ASSERT_EQ(d.active_media_count, 5);
  std::vector<Asset_Hash> listed;
  for (int64_t i = 0; i < d.active_media_count; i++) {
    listed.push_back(d.active_media[i].hash);
    EXPECT_EQ(d.active_media[i].bin, 3);
  }
  // Each copy takes the place of its original in the list; the failed medium and the one already
  // in place keep their hashes.
  EXPECT_EQ(listed, (std::vector<Asset_Hash>{one2, two2, seq2, gone, already}));
  EXPECT_EQ(d.sequence_rates[0].media, seq2);
  EXPECT_EQ(clip_get(app->project.timeline, clip_handle)->src, one2);
  EXPECT_NE(std::find(fake.calls.begin(), fake.calls.end(),
                      "transfer " + std::to_string(one) + " " + std::to_string(one2)),
            fake.calls.end());
  // The display paths are refreshed after the transfers, at the end of the switch-over.
  EXPECT_EQ(fake.calls.back(), "refresh");
  // The copies are there with their modes; the originals are gone.
  EXPECT_EQ(read_file(p + "/media/one.mov"), "one");
  struct stat st {};
  ASSERT_EQ(stat((p + "/media/one.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(p + "/media/three.mov"), "taken");
  EXPECT_FALSE(file_exists(p + "/a/one.mov"));
  EXPECT_FALSE(file_exists(p + "/b/two.wav"));
  EXPECT_FALSE(file_exists(p + "/s/shot_01.png"));
  EXPECT_TRUE(file_exists(p + "/media/shot/shot_02.png"));
  // This file was its own original, so deleting originals must not touch it.
  EXPECT_TRUE(file_exists(p + "/media/in.mov"));
  EXPECT_TRUE(jobs->gather.jobs.empty());
  std::string log = h.log();
  EXPECT_NE(log.find("[media] delete success: " + p + "/a/one.mov"), std::string::npos) << log;
  EXPECT_NE(log.find("[media] delete 2 of 2 frames: " + p + "/s/shot_%02d.png"), std::string::npos) << log;
  (void)two;
}

TEST_F(Gather_Core_Test, WhatTheStartSaysWhenThereIsNothingToDo) {
  std::string p = folder.path;
  _write(p + "/media/in.mov", "in");
  _write(p + "/a/x.mov", "x");
  _write(p + "/media/x.mov", "other x");
  // The two x.mov files exist on disk, but only in.mov is in the project so far, so the first
  // start finds nothing to copy.
  add_media(p + "/media/in.mov");
  int64_t before = h.steps();

  media_copy_to_project_start(jobs, {}, p + "/media", false, true);
  EXPECT_EQ(app->status_message.text, "Copy media: nothing to copy");
  EXPECT_EQ(jobs->gather.state.load(), GATHER_IDLE);

  // Only a collision: the popup lists it, the status line stays.
  Asset_Hash x = add_media(p + "/a/x.mov");
  // Cleared so that an empty text afterwards proves the start wrote no message.
  app->status_message.text.clear();
  media_copy_to_project_start(jobs, {x}, p + "/media", false, false);
  EXPECT_EQ(app->status_message.text, "");
  EXPECT_EQ(jobs->gather.collisions, (std::vector<Asset_Hash>{x}));
  EXPECT_EQ(jobs->gather.state.load(), GATHER_IDLE);

  // The parent folders are missing as well, and the start does not create a whole chain of them.
  // The medium x still needs a copy, so the plan gets as far as the folder.
  media_copy_to_project_start(jobs, {}, p + "/no/such/folder", false, true);
  EXPECT_EQ(app->status_message.text, "Copy media: cannot create " + p + "/no/such/folder");

  // An unsaved project gathers nothing.
  app->project.project_path.clear();
  app->status_message.text.clear();
  media_copy_to_project_start(jobs, {x}, p + "/elsewhere", false, true);
  EXPECT_FALSE(file_exists(p + "/elsewhere"));
  EXPECT_EQ(app->status_message.text, "");
  EXPECT_EQ(h.steps(), before);
}

TEST_F(Gather_Core_Test, FailedCopiesStoreNoStepAndAMismatchedCopyKeepsItsOriginal) {
  std::string p = folder.path;
  _write(p + "/a/x.mov", "xxxx");
  _write(p + "/d/x.mov", "xx");  // shorter than the original
  // The state is filled in as if a copy run had just ended, which lets the switch-over be called
  // directly without any thread.
  Gather_State* g = &jobs->gather;
  g->jobs.push_back({hash_fnv1a64(p + "/a/none.mov"), p + "/a/none.mov", p + "/d/none.mov", {}, false});
  g->delete_originals = true;
  g->state = GATHER_COPIED;
  int64_t before = h.steps();
  media_threadsync_copy_to_project(jobs);
  EXPECT_EQ(app->status_message.text, "Copy media: 0 copied, 1 failed");
  // With no copy to switch to, the project is unchanged and no step may be stored.
  EXPECT_EQ(h.steps(), before);

  // A copy reported whole that is not: the switch-over happens, the
  // original stays.
  Asset_Hash x = add_media(p + "/a/x.mov");
  // ok is true although the copy has 2 bytes and the original 4. The delete line expected below
  // also shows that delete_originals is still on from the first call.
  g->jobs.push_back({x, p + "/a/x.mov", p + "/d/x.mov", {}, true});
  g->state = GATHER_COPIED;
  media_threadsync_copy_to_project(jobs);
  EXPECT_EQ(h.steps(), before + 1);
  EXPECT_TRUE(file_exists(p + "/a/x.mov"));
  EXPECT_NE(h.log().find("[media] delete failed the copy does not match the original: " + p + "/a/x.mov"),
            std::string::npos)
      << h.log();
}
