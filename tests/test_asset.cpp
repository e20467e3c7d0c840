// The asset registry: records keyed by path hash that are never freed, loads
// on the loader threads that run once per registration, and the removal
// step that frees media on the application thread once nothing uses them.

#include <sched.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/asset/asset.h"
#include "lib/hash/hash.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/registry.h"
#include "tests/core_test.h"
#include "tests/log_capture.h"

namespace {

// Drives the asset cache with a replaced load procedure that tests can hold, count and make fail,
// so a state in the middle of a load can be checked without depending on timing. A typical test
// closes the gate, registers paths, looks at the records, opens the gate, drains the cache and
// checks again. Loader threads reach the counters through one global pointer, which has to be set
// before a load runs and stay valid until the last one has ended. Tests on the full core also need
// frames, because removals and list additions are carried out there.
constexpr int64_t SECOND_NS = 1000000000;

// A stand-in for probing: counts loads per record and can hold them.
struct Loads {
  // While false, loads spin inside the procedure, already counted in entered. It must be true
  // again before a drain can finish.
  std::atomic<bool> gate{true};
  // Read behind the gate, so a test can still change the outcome of a load that is being held.
  std::atomic<bool> succeed{true};
  std::atomic<int> entered{0};  // loads that reached the probe
  std::atomic<int> executed{0};
  std::atomic<int> loaded_notes{0};
  // Guards per_record only; the other fields are atomics and are used without it.
  std::mutex lock;
  // Keyed by record and not by path: a reload makes a second record for the same path, and each of
  // the two may load once. A count of 2 means that one record ran twice.
  std::map<const Asset*, int> per_record;
};
// The procedure receives only the cache and the record, so it finds the counters of the running
// test through this global.
Loads* g_loads = nullptr;

// Runs on the loader threads, possibly several at a time. It counts entered before the wait and
// executed after it, which lets a test tell a load inside the procedure from one still in the
// queue.
bool _execute(Asset_Cache*, Asset* a) {
  Loads* l = g_loads;
  l->entered++;
  while (!l->gate.load()) sched_yield();
  {
    std::lock_guard<std::mutex> hold(l->lock);
    l->per_record[a]++;
  }
  l->executed++;
  bool ok = l->succeed.load();
  // The tag decides what variant.data points to, so the cast is made for media records only; font
  // records come through here too.
  if (a->variant.tag == Asset_Variant_Tag::media) {
    ((Media_File*)a->variant.data)->load_state.store(ok ? Media_Load_State::success : Media_Load_State::fail);
  }
  return ok;
}

// The application's procedures with the probe replaced.
struct Registry : ::testing::Test {
  Loads loads;
  Captured_Log log;
  // The context holds a bare pointer to this document. TearDown destroys the cache before the
  // fixture's members go, so the document outlives the loaders.
  std::unique_ptr<Project_Document> document = std::make_unique<Project_Document>();
  Media_Registry_Context context;
  Asset_Cache* cache = nullptr;

  void SetUp() override {
    // Comes before asset_cache_start, since a loader thread may use the pointer as soon as it has
    // a job.
    g_loads = &loads;
    context.document = document.get();
    Asset_Procedures p = media_asset_procedures(&context);
    // Replaced before the cache is created from p; the other procedures stay the application's
    // own.
    p.execute = _execute;
    cache = create_asset_cache(p, &log.logger);
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(asset_cache_start(cache, ASSET_LOADER_THREADS));
  }
  void TearDown() override {
    // A test may end with the gate closed, for example after a failed ASSERT. Loaders would then
    // spin on, and the drain below would wait for them.
    loads.gate = true;
    asset_cache_drain(cache, -1);
    asset_cache_destroy(cache);
    g_loads = nullptr;
  }
  // Returns the path's hash for a duplicate as well. With add set, the media is meant to join the
  // project's list once its load has ended.
  Asset_Hash load(const std::string& path, bool add = false, Asset_Load_Params params = {}) {
    return asset_load_with_hash(cache, path, params, add);
  }
  // The limit of 20 s turns a stuck loader into a failure instead of a hang. The ASSERT leaves
  // only this helper, so the calling test goes on after it.
  void drain() { ASSERT_TRUE(asset_cache_drain(cache, 20 * SECOND_NS)); }
};

TEST_F(Registry, ADuplicateInFlightLoadsOnceWithOneLine) {
  // The closed gate guarantees that the first load is still in flight when the second registration
  // comes.
  loads.gate = false;
  Asset_Hash h = load("/media/take.mov");
  EXPECT_EQ(h, hash_fnv1a64("/media/take.mov"));
  Asset* first = asset_get(cache, h);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->state.load(), (int64_t)Asset_State::loading);
  EXPECT_EQ(load("/media/take.mov"), h);
  EXPECT_EQ(asset_get(cache, h), first) << "the duplicate made no record of its own";
  loads.gate = true;
  drain();
  EXPECT_EQ(loads.executed.load(), 1);
  EXPECT_EQ(log.count("[asset.dup_skip]"), 1);
  EXPECT_EQ(first->state.load(), (int64_t)Asset_State::loaded);
}

// Threads registering the same paths at once: one load per path and one
// warning per registration that lost.
TEST_F(Registry, RacingDuplicatesLoadOnce) {
  struct Case {
    int threads, paths;
  } cases[] = {{2, 300}, {8, 100}};
  int expected_loads = 0, expected_lines = 0;
  for (const Case& c : cases) {
    // A registration that met a finished load would count as a reload and run again, which would
    // make the expected numbers depend on timing.
    loads.gate = false;  // nothing finishes while the race runs
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; t++) {
      threads.emplace_back([&, t] {
        // A start barrier: each thread waits until all have arrived, so that the registrations
        // really overlap.
        ready++;
        while (ready.load() < c.threads) sched_yield();
        // The thread count is part of the path, so the second case registers new paths and does
        // not reload those of the first.
        for (int i = 0; i < c.paths; i++) load("/race/" + std::to_string(c.threads) + "/" + std::to_string(i));
        (void)t;
      });
    }
    for (std::thread& t : threads) t.join();
    loads.gate = true;
    drain();
    // The counters are never reset, so the expectations add up. Two threads on 300 paths give 300
    // loads and 300 skips; eight on 100 add 100 and 700, for totals of 400 and 1000.
    expected_loads += c.paths;
    expected_lines += c.paths * (c.threads - 1);
    EXPECT_EQ(loads.executed.load(), expected_loads) << c.threads << " threads";
    EXPECT_EQ(log.count("[asset.dup_skip]"), expected_lines) << c.threads << " threads";
  }
  std::lock_guard<std::mutex> hold(loads.lock);
  for (auto& [record, count] : loads.per_record) EXPECT_EQ(count, 1);
}

TEST_F(Registry, AReloadKeepsProxyLinkAndSequenceAndFreesTheOldMediaOnceItEnds) {
  Media_Sequence frames = {1, 240, 4, 0};
  Asset_Load_Params params = {};
  params.sequence = frames;
  Asset_Hash h = load("/shots/shot_%04d.exr", false, params);
  drain();
  Asset* old_record = asset_get(cache, h);
  auto* old_media = (Media_File*)old_record->variant.data;
  // Starting at 1 with 240 frames, the last number is 240, and both ends are padded to four digits
  // like the %04d in the path.
  EXPECT_EQ(old_media->display_path, "shot_0001-0240.exr");
  EXPECT_EQ(old_media->file_name, "shot_%04d.exr");
  old_media->proxy_role = Proxy_Role::source;
  old_media->proxy = 77;
  old_media->use_proxy = true;
  old_media->stream_count = 1;  // what a probe left: released with the record

  // Built by hand without a core, so a removal step happens exactly where the test calls
  // media_process_removals.
  Media_Jobs jobs = {};
  jobs.registry = cache;
  jobs.registry_context = &context;
  jobs.services.media_get = [](void*, Asset_Hash) -> Media_File* { return nullptr; };
  jobs.services.media_deinit = [](void*, Media_File* m) { media_deinit_by_media_file(m); };

  loads.succeed = true;
  loads.gate = false;
  // Registered without a sequence this time: the 240 frames and the proxy link checked below can
  // only come from the record being replaced.
  load("/shots/shot_%04d.exr");
  Asset* new_record = asset_get(cache, h);
  ASSERT_NE(new_record, old_record);
  EXPECT_EQ(new_record->state.load(), (int64_t)Asset_State::loading);
  auto* new_media = (Media_File*)new_record->variant.data;
  ASSERT_NE(new_media, old_media);
  EXPECT_EQ(new_media->proxy, 77u);
  EXPECT_EQ(new_media->proxy_role, Proxy_Role::source);
  EXPECT_TRUE(new_media->use_proxy);
  EXPECT_EQ(new_media->sequence.frame_count, 240);
  EXPECT_EQ(new_media->display_path, "shot_0001-0240.exr");
  // While the successor is still loading, the removal step has to leave the old media alone.
  media_process_removals(&jobs);
  EXPECT_EQ(old_media->stream_count, 1) << "released before its successor loaded";
  loads.gate = true;
  drain();
  // The drain has ended the load, yet nothing may be released before the next removal step on this
  // thread.
  EXPECT_EQ(old_media->stream_count, 1) << "released on a loader thread";
  media_process_removals(&jobs);
  EXPECT_EQ(old_media->stream_count, 0);
  EXPECT_EQ(old_media->full_path, "/shots/shot_%04d.exr") << "the record itself stays";

  // A failed reload releases the media it replaced too, by the same removal
  // step: nothing can look that record up any more.
  new_media->stream_count = 1;
  // The gate is open here, so the outcome has to be set before the registration; the load may run
  // at once.
  loads.succeed = false;
  load("/shots/shot_%04d.exr");
  drain();
  EXPECT_EQ(new_media->stream_count, 1) << "released on a loader thread";
  media_process_removals(&jobs);
  EXPECT_EQ(new_media->stream_count, 0);
}

TEST_F(Registry, ALookedUpPointerStaysReadableAfterRemovalAndClear) {
  // Readers that keep what they derived (the Media panel) see every step in
  // the revision.
  uint64_t revision = asset_cache_revision(cache);
  // Each call moves the baseline forward, so it reports only what has happened since the call
  // before it. Call it once per step.
  auto counted = [&] {
    uint64_t now = asset_cache_revision(cache);
    bool up = now > revision;
    revision = now;
    return up;
  };
  Asset_Hash a = load("/media/a.mov");
  EXPECT_TRUE(counted()) << "registration";
  Asset_Hash b = load("/media/b.mov");
  drain();
  EXPECT_TRUE(counted()) << "loads ended";
  Asset* ra = asset_get(cache, a);
  Asset* rb = asset_get(cache, b);
  EXPECT_EQ(asset_cache_remove(cache, a), ra);
  EXPECT_TRUE(counted()) << "removal";
  // A second removal finds nothing and must not raise the revision, or readers would rebuild for
  // no change.
  EXPECT_EQ(asset_cache_remove(cache, a), nullptr);
  EXPECT_FALSE(counted()) << "nothing removed";
  asset_cache_clear(cache, nullptr, nullptr);
  EXPECT_TRUE(counted()) << "clear";
  EXPECT_EQ(asset_get(cache, a), nullptr);
  EXPECT_EQ(asset_get(cache, b), nullptr);
  // One record was taken out by remove and the other by clear; both pointers must still be
  // readable.
  EXPECT_EQ(ra->path, "/media/a.mov");
  EXPECT_EQ(((Media_File*)rb->variant.data)->full_path, "/media/b.mov");
  // Registering again makes a new record; the old stays as it was.
  load("/media/a.mov");
  EXPECT_NE(asset_get(cache, a), ra);
  EXPECT_EQ(ra->state.load(), (int64_t)Asset_State::loaded);
}

TEST_F(Registry, HashZeroAndANullCacheFindNothing) {
  load("/media/a.mov");
  EXPECT_EQ(asset_get(cache, 0), nullptr);
  EXPECT_EQ(asset_get(nullptr, hash_fnv1a64("/media/a.mov")), nullptr);
  EXPECT_EQ(asset_get(cache, hash_fnv1a64("/media/b.mov")), nullptr);
}

TEST_F(Registry, FontsByEnding) {
  struct Case {
    const char* path;
    bool font;
  } cases[] = {{"/f/a.ttf", true},    {"/f/a.TTF", true}, {"/f/a.TTC", true},  {"/f/a.Otf", true},
               {"/f/a.woff2", false}, {"/f/ttf", false},  {"/f/a.ttf.mov", false}, {".otf", true}};
  // Case does not matter and only the last ending counts: a.ttf.mov is media, a bare ttf without a
  // dot is no font, and a name that is nothing but .otf is one.
  for (const Case& c : cases) {
    EXPECT_EQ(asset_is_font_path(c.path), c.font) << c.path;
    Asset_Hash h = load(c.path);
    EXPECT_EQ(asset_is_font(cache, h), c.font) << c.path;
    // A font record has no Media_File, so the media lookup gives null for exactly the paths that
    // are fonts.
    EXPECT_EQ(asset_get_media(cache, h) != nullptr, !c.font) << c.path;
  }
  // An empty path still yields a usable file name, the same "." that POSIX basename returns.
  Asset* empty = asset_make(cache, "", 1, {});
  EXPECT_EQ(((Media_File*)empty->variant.data)->file_name, ".");
}

// The loaders' additions reach the project only through the frame, and only
// for records still registered then.
TEST_F(Registry, LoadedMediaJoinTheListOnTheApplicationThreadOnce) {
  Asset_Hash a = load("/media/a.mov", true);
  Asset_Hash b = load("/media/b.mov", false);
  Asset_Hash gone = load("/media/gone.mov", true);
  drain();
  EXPECT_EQ(document->active_media_count, 0) << "loaders never touch the list";
  // Removed after its load ended but before the additions are applied, so the apply step has to
  // look the record up again.
  asset_cache_remove(cache, gone);
  load("/media/a.mov", true);  // a reload of a listed media lists it once
  drain();
  media_registry_apply_loaded(cache, document.get(), nullptr, nullptr);
  // Three finished loads asked to be listed: a twice and gone once. The repeat and the removed
  // record drop out, which leaves one entry.
  ASSERT_EQ(document->active_media_count, 1);
  EXPECT_EQ(document->active_media[0].hash, a);
  (void)b;
}

TEST_F(Registry, FiveThousandRegistrationsAllReachAFinalState) {
  loads.gate = false;  // more pending than the ring's first size
  std::vector<Asset_Hash> hashes;
  for (int i = 0; i < 5000; i++) hashes.push_back(load("/frames/img_" + std::to_string(i) + ".jpg"));
  // With the gate closed each loader can take a single job, so nearly all 5000 have to fit in the
  // queue.
  EXPECT_GT(cache->queue_capacity, (uint64_t)ASSET_LOAD_QUEUE_SIZE) << "the queue grew instead of dropping";
  loads.gate = true;
  drain();
  EXPECT_EQ(loads.executed.load(), 5000);
  for (Asset_Hash h : hashes) EXPECT_EQ(asset_get(cache, h)->state.load(), (int64_t)Asset_State::loaded);
}

TEST_F(Registry, DrainWaitsForTheLastJob) {
  loads.gate = false;
  load("/media/a.mov");
  // A twentieth of a second is 50 ms. The held load cannot end in that time, so the drain has to
  // give up and say so.
  EXPECT_FALSE(asset_cache_drain(cache, SECOND_NS / 20));
  loads.gate = true;
  EXPECT_TRUE(asset_cache_drain(cache, 20 * SECOND_NS));
  EXPECT_EQ(cache->pending.load(), 0);
}

TEST(Asset_Lock, AReaderArrivingWhileAWriterWaitsWaits) {
  Asset_Lock lock;
  asset_lock_init(&lock);
  // Held until both threads exist: the writer cannot get in before that, and so becomes the
  // waiting writer the test needs.
  asset_lock_read(&lock);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    asset_lock_write(&lock);
    written = true;
    asset_lock_unlock(&lock);
  });
  // Once the writer waits, a new reader is turned away.
  bool refused = false;
  // Nothing shows from outside when the writer has begun to wait, so the loop probes for it, for
  // 10 s at most.
  int64_t deadline = clock_monotonic_ns() + 10 * SECOND_NS;
  while (!refused && clock_monotonic_ns() < deadline) {
    if (asset_lock_try_read(&lock)) {
      // A successful try holds the lock a second time. Without this release the writer could never
      // get in.
      asset_lock_unlock(&lock);
      sched_yield();
    } else {
      refused = true;
    }
  }
  EXPECT_TRUE(refused) << "readers overtook the waiting writer";
  std::atomic<bool> reader_saw_write{false};
  std::thread reader([&] {
    asset_lock_read(&lock);
    reader_saw_write = written.load();
    asset_lock_unlock(&lock);
  });
  // Must come before the joins: the writer waits for this read lock, and joining it first would
  // deadlock.
  asset_lock_unlock(&lock);
  writer.join();
  reader.join();
  EXPECT_TRUE(reader_saw_write.load()) << "the later reader went before the writer";
  asset_lock_destroy(&lock);
}

// The real core: a new project while 500 loads wait.
TEST(Asset_Core, ANewProjectWithQueuedLoadsKeepsThemOutAndLoadsNothingTwice) {
  // Declared before the harness, so it is destroyed after it.
  Loads loads;
  g_loads = &loads;
  Core_Harness h;
  core_harness_start(&h);
  App_State* app = h.app();
  app->asset_registry->procedures.execute = _execute;
  // Closed before the first registration, so at most one job per loader thread is taken and the
  // others are still queued when the project changes.
  loads.gate = false;
  std::vector<Asset_Hash> hashes;
  for (int i = 0; i < 500; i++) {
    hashes.push_back(asset_load_with_hash(app->asset_registry, "/queued/" + std::to_string(i) + ".mov", {}, true));
  }
  EXPECT_EQ(core_script_run(&h, "project.new")["result"], true);
  // Some come back into the new project on their own.
  for (int i = 0; i < 10; i++) asset_load_with_hash(app->asset_registry, "/queued/" + std::to_string(i) + ".mov", {}, true);
  loads.gate = true;
  ASSERT_TRUE(asset_cache_drain(app->asset_registry, 20 * SECOND_NS));
  // Finished loads enter the media list in a frame, so the drain alone would leave the list empty.
  ASSERT_TRUE(core_harness_frames(&h, 2));
  {
    std::lock_guard<std::mutex> hold(loads.lock);
    for (auto& [record, count] : loads.per_record) EXPECT_EQ(count, 1);
    // The ten registered again must run. Beyond them, only loads a loader had already taken before
    // the change may run, at most one per thread.
    EXPECT_LE(loads.executed.load(), 10 + ASSET_LOADER_THREADS) << "stale jobs ran";
  }
  const Project_Document& d = app->project.document;
  EXPECT_EQ(d.active_media_count, 10);
  for (int64_t i = 0; i < d.active_media_count; i++) {
    // The first ten hashes belong to the paths registered again; the end of that range is what
    // find returns for a media that should have stayed out.
    EXPECT_NE(std::find(hashes.begin(), hashes.begin() + 10, d.active_media[i].hash), hashes.begin() + 10);
  }
  core_harness_stop(&h);
  g_loads = nullptr;
}

// Removal through the frame, on the real core (probing always fails there,
// which leaves media idle).
struct Removal : Core_Harness_Test {
  // Puts the media in the list directly instead of leaving it to the loaded step, then waits for
  // the load, so the caller gets a listed media with no load running.
  Asset_Hash add(const std::string& path) {
    Asset_Hash hash = asset_load_with_hash(app->asset_registry, path, {}, false);
    project_media_list_add(&app->project.document, hash, 0);
    EXPECT_TRUE(asset_cache_drain(app->asset_registry, 20 * SECOND_NS));
    return hash;
  }
  // Looks the hash up anew on each call and gives null once the media is removed. Take the pointer
  // beforehand where the record is needed later.
  Media_File* media(Asset_Hash hash) { return asset_get_media(app->asset_registry, hash); }
  // Returns the handle and not the pointer, because a handle can still be asked afterwards whether
  // its clip exists.
  Clip_Handle clip_of(Asset_Hash src) {
    Clip* c = clip_take_slot(app->project.timeline, Clip_Type::video);
    c->src = src;
    c->track = app->project.timeline->video_tracks[0];
    return c->handle;
  }
};

TEST_F(Removal, TheRemovalTable) {
  struct Case {
    const char* name;
    // The flags on this line set the case up; those on the next are what must hold after the
    // removal.
    bool with_proxy, delete_clips, remove_proxy_only, busy, twice;
    bool source_gone, proxy_gone, clip_gone, source_link_cleared;
  } cases[] = {
      {"source alone keeps its clips", false, false, false, false, false, true, false, false, false},
      {"source alone with its clips", false, true, false, false, false, true, false, true, false},
      {"scheduled twice is queued once", false, true, false, false, true, true, false, true, false},
      {"a source takes its proxy along", true, false, false, false, false, true, true, false, false},
      {"a proxy clears its source's link", true, false, true, false, false, false, true, false, true},
      {"a busy media waits for its task", false, true, false, true, false, true, false, true, false},
  };
  // Gives each case its own folder and so its own hashes, as the cases share one project.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = "/removal/" + std::to_string(n++);
    Asset_Hash source = add(base + "/take.mov");
    Asset_Hash proxy = c.with_proxy ? add(base + "/take_proxy.mov") : 0;
    if (proxy) {
      media(source)->proxy = proxy;
      media(source)->use_proxy = true;
    }
    Clip_Handle clip = clip_of(source);
    Media_File* held = media(source);
    if (c.busy) held->inflight_tasks = 1;
    int64_t before = h.steps();
    Asset_Hash target = c.remove_proxy_only ? proxy : source;
    media_schedule_remove(&app->media_jobs, target, c.delete_clips);
    if (c.twice) media_schedule_remove(&app->media_jobs, target, c.delete_clips);
    // One entry for the target, plus one for the proxy when its source is removed: 1 + 1 = 2.
    // Removing only the proxy gives 1, and so does scheduling twice.
    EXPECT_EQ(app->media_jobs.removals.size(), (size_t)(1 + (proxy && !c.remove_proxy_only)));
    if (c.busy) {
      // Frames pass while the task count is 1; the request must stay queued without touching the
      // list or the undo history.
      ASSERT_TRUE(core_harness_frames(&h, 2));
      EXPECT_TRUE(h.media_listed(source)) << "removed under a running task";
      EXPECT_EQ(h.steps(), before);
      held->inflight_tasks = 0;
    }
    ASSERT_TRUE(core_harness_frame(&h));
    EXPECT_TRUE(app->media_jobs.removals.empty());
    EXPECT_EQ(!h.media_listed(source), c.source_gone);
    EXPECT_EQ(media(source) == nullptr, c.source_gone);
    if (proxy) {
      EXPECT_EQ(!h.media_listed(proxy), c.proxy_gone);
    }
    EXPECT_EQ(clip_get(app->project.timeline, clip) == nullptr, c.clip_gone);
    if (c.source_link_cleared) {
      EXPECT_EQ(media(source)->proxy, 0u);
    }
    EXPECT_EQ(h.steps(), before + 1) << "one undo step";
    EXPECT_EQ(held->full_path, base + "/take.mov") << "the record stays readable";
  }
}

TEST_F(Removal, NothingIsReleasedWhileAnExportRuns) {
  Asset_Hash take = add("/removal/take.mov");
  media(take)->stream_count = 1;
  app->project.timeline->services.export_running = [](void*) { return true; };
  media_schedule_remove(&app->media_jobs, take, false);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_TRUE(h.media_listed(take));
  EXPECT_EQ(media(take)->stream_count, 1);
  // The request was kept, so one frame after the export is enough and nothing is scheduled again.
  app->project.timeline->services.export_running = [](void*) { return false; };
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_FALSE(h.media_listed(take));
}

TEST_F(Removal, ASelectionLosesItsBinsAtOnceAndItsMediaAFrameLater) {
  Asset_Hash a = add("/selection/a.mov");
  Asset_Hash b = add("/selection/b.mov");
  Asset_Hash c = add("/selection/c.mov");
  Project_Document& d = app->project.document;
  d.bins[0] = {1, 0, 0, {}};
  d.bins[1] = {2, 0, 0, {}};
  d.bin_count = 2;
  // Three ways to be affected: a is selected, b is only focused, and c is neither and has to
  // survive.
  app->editor.media_selection.media = {a};
  app->editor.media_selection.bins = {1};
  app->project.timeline->focused.tag = Selected_Item_Tag::media;
  app->project.timeline->focused.media = b;
  int64_t before = h.steps();
  media_selection_remove(&app->media_jobs, false);
  EXPECT_TRUE(app->editor.media_selection.media.empty());
  EXPECT_TRUE(app->editor.media_selection.bins.empty());
  ASSERT_EQ(d.bin_count, 1);
  EXPECT_EQ(d.bins[0].id, 2);
  // The bins make an undo step of their own at once; the media follow with a second one in the
  // next frame.
  EXPECT_EQ(h.steps(), before + 1);
  EXPECT_TRUE(h.media_listed(a));
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_FALSE(h.media_listed(a));
  EXPECT_FALSE(h.media_listed(b)) << "the current media goes too";
  EXPECT_TRUE(h.media_listed(c));
  EXPECT_EQ(h.steps(), before + 2);
  EXPECT_EQ(app->project.timeline->focused.tag, Selected_Item_Tag::none);
}

// The project's own wait covers analysis tasks; a media still loading when
// the teardown comes is kept aside and released once its load is over.
TEST_F(Removal, ATeardownReleasesAMediaStillLoadingOnceItsLoadEnds) {
  Loads loads;
  g_loads = &loads;
  app->asset_registry->procedures.execute = _execute;
  Asset_Hash idle = add("/teardown/idle.mov");
  // Closed only now, because add above waits for the idle media's load to end.
  loads.gate = false;
  Asset_Hash loading = asset_load_with_hash(app->asset_registry, "/teardown/loading.mov", {}, true);
  // Both pointers are taken before the teardown, since the lookups give null afterwards.
  Media_File* m_idle = media(idle);
  Media_File* m_loading = media(loading);
  m_idle->stream_count = 1;
  m_loading->stream_count = 1;
  while (loads.entered.load() < 2) sched_yield();  // a loader is in its probe
  EXPECT_EQ(core_script_run(&h, "project.new")["result"], true);
  EXPECT_EQ(asset_get(app->asset_registry, idle), nullptr);
  EXPECT_EQ(asset_get(app->asset_registry, loading), nullptr);
  EXPECT_EQ(app->project.document.active_media_count, 0);
  // The idle media is released within the teardown itself, without waiting for a frame.
  EXPECT_EQ(m_idle->stream_count, 0);
  EXPECT_EQ(m_loading->stream_count, 1) << "released under its load";
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(m_loading->stream_count, 1);
  loads.gate = true;
  ASSERT_TRUE(asset_cache_drain(app->asset_registry, 20 * SECOND_NS));
  // The end of the load releases nothing by itself; the frame after it does, on the application
  // thread.
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(m_loading->stream_count, 0);
  EXPECT_TRUE(app->media_jobs.released.empty());
  EXPECT_EQ(app->project.document.active_media_count, 0) << "a load across the teardown joined the new project";
  g_loads = nullptr;
}

}  // namespace
