// The frame's collection of background media work, against fake media
// services inside a running core.

#include <sched.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/hash/hash.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/stream_tasks.h"
#include "src/dynamic/media/waveform.h"
#include "src/dynamic/decoder/video.h"
#include "tests/core_test.h"
#include "tests/core_video_fixture.h"

namespace {

// The media library as the jobs see it: records by hash and a log of calls.
// A media record that lets go of its streams' analyses with itself.
struct Media_File_Free {
  void operator()(Media_File* m) const {
    // The analyses hang off the record's streams, so they are freed while the record still exists;
    // with the two lines swapped the walk over the streams would read freed memory.
    media_stream_analyses_free(m);
    delete m;
  }
};

// `files` owns every record, so a `Media_File*` held by a test dies when its entry is erased or
// replaced. `calls` keeps one common order for pause, deinit, resume, remove and the proxy calls,
// which tests compare exactly; loads and resolves are kept apart so they don't disturb that
// comparison.
struct Fake_Media {
  std::map<Asset_Hash, std::unique_ptr<Media_File, Media_File_Free>> files;
  std::vector<std::string> calls;
  std::vector<std::string> loads;
  // Handed back unchanged by `proxy_link_validate`; for a refused pair the same text is expected
  // as the status message.
  std::string validate_error;
  int resolves = 0;
  bool busy = false;  // a loader still holds the record
};

// One entry per task that ran. The slot is the stream's place in its media's `streams` array,
// taken from the pool task's index.
struct Task_Record {
  char kind;  // 'w' waveform, 'g' colour strip
  int64_t slot;
};

// Tasks append from pool threads while the test thread reads and clears the list, so each access
// to `g_tasks` takes this lock.
std::mutex g_tasks_lock;
std::vector<Task_Record> g_tasks;
// While this is false, started tasks spin before doing anything, which lets a test look at the
// counters with work still in flight. It has to be true again before anyone waits for the jobs, or
// that wait never ends.
std::atomic<bool> g_gate_open{true};
// The running core's count of background tasks, which the tasks count down.
std::atomic<std::atomic<int32_t>*> g_pending_jobs{nullptr};

// Does the bookkeeping that the dispatcher leaves to the task: it lowers both counters of the
// media and frees the task data. The media is reached through the task, so the delete comes after
// the last use of it.
void _task_end(Media_Stream_Task* task) {
  task->media->inflight_tasks.fetch_sub(1);
  task->media->stream_tasks_running.fetch_sub(1);
  delete task;
  // Comes last because `wait_for_jobs` returns as soon as this count is zero. By then the media's
  // counters must have fallen, since tests read them straight away and may let the media go.
  g_pending_jobs.load()->fetch_sub(1);
}

// Stands in for a generator: waits at the gate, notes what was asked for and ends the task. It
// builds no waveform or strip, so a stream still lacks its data afterwards. The note is written
// before the counts fall, so a finished wait means a complete list.
void _task(Pool_Task* task, char kind) {
  while (!g_gate_open.load()) sched_yield();
  {
    std::lock_guard<std::mutex> guard(g_tasks_lock);
    g_tasks.push_back({kind, task->index});
  }
  _task_end((Media_Stream_Task*)task->data);
}

// The two entries differ only in the letter they record, which shows a test which generator was
// chosen for a stream.
void _waveform(Pool_Task* task) { _task(task, 'w'); }
void _gradient(Pool_Task* task) { _task(task, 'g'); }

Fake_Media* _fake(void* user) { return (Fake_Media*)user; }

std::string _num(Asset_Hash h) { return std::to_string(h); }

// Points the core's service table at the fake. The lambdas capture nothing and reach the fake
// through the user pointer, so it must outlive every frame and task that uses the table.
void _install(App_State* app, Fake_Media* fake) {
  Media_Services& s = app->media_jobs.services;
  // Drops whatever the started core had put in the table, so no real service runs next to the fake
  // ones.
  s = {};
  s.user = fake;
  // An unknown hash gives null rather than an empty record; the unknown proxy and the removal of
  // hash 99 below depend on that. The pointer stays owned by `files`.
  s.media_get = [](void* u, Asset_Hash h) -> Media_File* {
    auto it = _fake(u)->files.find(h);
    return it == _fake(u)->files.end() ? nullptr : it->second.get();
  };
  // Only notes the path and returns its hash. No record is made, so `media_get` finds nothing
  // under that hash unless a test has added one.
  s.asset_load = [](void* u, const std::string& path, const Media_Sequence*) {
    _fake(u)->loads.push_back(path);
    return (Asset_Hash)hash_fnv1a64(path);
  };
  // Erasing the entry destroys the record and its analyses at once, so pointers to it are dead
  // when this returns.
  s.asset_remove = [](void* u, Asset_Hash h) {
    _fake(u)->calls.push_back("remove " + _num(h));
    _fake(u)->files.erase(h);
  };
  s.asset_busy = [](void* u, Asset_Hash) { return _fake(u)->busy; };
  s.media_deinit = [](void* u, Media_File*) { _fake(u)->calls.push_back("deinit"); };
  s.audio_pause_and_wait = [](void* u) {
    _fake(u)->calls.push_back("pause");
    return true;
  };
  s.audio_resume = [](void* u) { _fake(u)->calls.push_back("resume"); };
  s.clips_resolve_stream_ids = [](void* u) { _fake(u)->resolves++; };
  s.proxy_link_apply = [](void* u, Asset_Hash a, Asset_Hash b) {
    _fake(u)->calls.push_back("apply " + _num(a) + " " + _num(b));
  };
  // Receives pointers to both hashes but neither reads nor changes them. A pair that arrives at
  // `proxy_link_apply` in another order was therefore turned around by the code under test.
  s.proxy_link_validate = [](void* u, Asset_Hash*, Asset_Hash*) { return _fake(u)->validate_error; };
  s.proxy_link_transfer = [](void* u, Asset_Hash a, Asset_Hash b) {
    _fake(u)->calls.push_back("transfer " + _num(a) + " " + _num(b));
  };
  s.sequence_frame_path = [](void*, const std::string& path, const Media_Sequence*, int32_t frame) {
    return path + "." + std::to_string(frame);
  };
  s.refresh_media_display_paths = [](void* u) { _fake(u)->calls.push_back("refresh"); };
  s.generate_waveform = _waveform;
  s.generate_video_gradient = _gradient;
}

struct Media_Jobs_Test : Core_Harness_Test {
  Fake_Media fake;

  // The base set-up comes first because it provides `app`, whose counter and service table are
  // used next. The task list and the gate are globals that outlive a single test, so they are put
  // back to a known state here.
  void SetUp() override {
    Core_Harness_Test::SetUp();
    g_pending_jobs = &app->pending_jobs;
    _install(app, &fake);
    std::lock_guard<std::mutex> guard(g_tasks_lock);
    g_tasks.clear();
    g_gate_open = true;
  }
  // The gate opens before the wait because a test may have ended early with it shut, leaving tasks
  // spinning. The wait comes before the base tear-down because running tasks still count down in
  // `app` and in the fake's media.
  void TearDown() override {
    g_gate_open = true;
    wait_for_jobs();
    Core_Harness_Test::TearDown();
  }

  // Makes a record owned by the fake and returns a plain pointer to it. With `listed` it is also
  // entered in the project's active media; otherwise it can be reached only by its hash, as for a
  // proxy behind its source.
  Media_File* add_media(Asset_Hash hash, Media_Load_State state, bool listed = true) {
    std::unique_ptr<Media_File, Media_File_Free> file(new Media_File());
    file->load_state = state;
    Media_File* m = file.get();
    fake.files[hash] = std::move(file);
    if (listed) {
      Project_Document& d = app->project.document;
      d.active_media[d.active_media_count++] = {hash, 0};
    }
    return m;
  }
  // Fills the next free slot, so the order of the calls decides the slot numbers that tests
  // expect. The count rises only at the end, because the slot and its index are taken from the old
  // value. For a picture both flags are ignored.
  static void add_stream(Media_File* m, Media_Stream_Kind kind, bool a = false, bool b = false) {
    Media_Stream& s = m->streams[m->stream_count];
    s = {};
    s.kind = kind;
    s.index = m->stream_count;
    // a: the waveform or the colour strip is built, b: the frame index.
    if (kind == Media_Stream_Kind::audio && a) {
      s.waveform = new Audio_Waveform();
      s.waveform->waveform_ready = true;
    }
    // One state holds both the strip and the frame index, so it is made when either is ready. With
    // neither flag the stream's `gradient` stays as the reset left it, without a state.
    if (kind == Media_Stream_Kind::video && (a || b)) {
      s.gradient = new Video_Gradient_State();
      s.gradient->gradient_ready = a;
      s.gradient->intraframe_ready = b;
    }
    m->stream_count++;
  }
  // Puts the clip straight into the timeline's slots, on the first video track whatever its type.
  // The handle is returned instead of the pointer because `clip_get` on it gives null once the
  // clip has been removed.
  Clip_Handle add_clip(Asset_Hash src, Clip_Type type = Clip_Type::video) {
    Clip* c = clip_take_slot(app->project.timeline, type);
    c->src = src;
    c->track = app->project.timeline->video_tracks[0];
    return c->handle;
  }
  void wait_for_jobs() {
    while (app && app->pending_jobs.load() != 0) sched_yield();
  }
  // Waits first and then returns a copy, so the caller reads a complete list without the lock.
  // Calling it with the gate shut would hang.
  std::vector<Task_Record> tasks() {
    wait_for_jobs();
    std::lock_guard<std::mutex> guard(g_tasks_lock);
    return g_tasks;
  }
};

// Slots 0, 2 and 3 lack something and get one task each. Slot 2 misses only the frame index and
// slot 3 only the colour strip, yet both are served by the same video generator, hence 'g' for
// both.
TEST_F(Media_Jobs_Test, StreamTasksStartOnlyForStreamsThatLackTheirData) {
  Media_File* m = add_media(11, Media_Load_State::done);
  add_stream(m, Media_Stream_Kind::audio);               // 0: waveform
  add_stream(m, Media_Stream_Kind::audio, true);         // 1: waveform ready
  add_stream(m, Media_Stream_Kind::video, true, false);  // 2: no keyframe index
  add_stream(m, Media_Stream_Kind::video, false, true);  // 3: no colour strip
  add_stream(m, Media_Stream_Kind::video, true, true);   // 4: both ready
  add_stream(m, Media_Stream_Kind::picture);             // 5: nothing
  m->stream_tasks_deferred = true;
  m->stream_tasks_wanted = true;
  // Holds the tasks back so the counters can be read before any task lowers them: one waveform and
  // two video tasks make 3.
  g_gate_open = false;
  media_dispatch_stream_tasks(&app->media_jobs);
  // Counted before the tasks run.
  EXPECT_EQ(m->inflight_tasks.load(), 3);
  EXPECT_EQ(m->stream_tasks_running.load(), 3);
  EXPECT_EQ(app->pending_jobs.load(), 3);
  // The flag falls when the tasks are started, not when they end; the gate is still shut here.
  EXPECT_FALSE(m->stream_tasks_deferred);
  g_gate_open = true;
  std::vector<Task_Record> t = tasks();
  ASSERT_EQ(t.size(), 3u);
  // Pool threads may finish in any order, so the records are sorted by slot before comparing. A
  // multimap keeps duplicates, so a task started twice for one slot would still show.
  std::multimap<int64_t, char> by_slot;
  for (const Task_Record& r : t) by_slot.insert({r.slot, r.kind});
  EXPECT_EQ(by_slot, (std::multimap<int64_t, char>{{0, 'w'}, {2, 'g'}, {3, 'g'}}));
  EXPECT_EQ(m->inflight_tasks.load(), 0);

  // Nothing more until something defers the tasks again.
  media_dispatch_stream_tasks(&app->media_jobs);
  // The fake generators built nothing, so slots 0, 2 and 3 still lack their data. It is the
  // cleared deferred flag that keeps the second dispatch from starting them again.
  EXPECT_EQ(tasks().size(), 3u);
}

// The first two rows meet all conditions, for both loaded states; each later row spoils exactly
// one of them.
TEST_F(Media_Jobs_Test, StreamTasksWaitForTheirConditions) {
  struct Case {
    const char* name;
    Media_Load_State state;
    bool deferred, wanted;
    int32_t running;
    bool starts;
  } cases[] = {
      {"loaded", Media_Load_State::done, true, true, 0, true},
      {"just loaded", Media_Load_State::success, true, true, 0, true},
      {"still loading", Media_Load_State::working, true, true, 0, false},
      {"failed", Media_Load_State::fail, true, true, 0, false},
      {"not deferred", Media_Load_State::done, false, true, 0, false},
      {"not wanted", Media_Load_State::done, true, false, 0, false},
      {"tasks running", Media_Load_State::done, true, true, 1, false},
  };
  // Raised before use, so the rows get hashes 101 to 107 and no row replaces the record of an
  // earlier one.
  Asset_Hash hash = 100;
  for (const Case& c : cases) {
    Media_File* m = add_media(++hash, c.state);
    add_stream(m, Media_Stream_Kind::audio);
    m->stream_tasks_deferred = c.deferred;
    m->stream_tasks_wanted = c.wanted;
    // In the last row this stands for a task that does not exist, so nothing ever lowers it and
    // the media keeps looking occupied.
    m->stream_tasks_running = c.running;
    media_dispatch_stream_tasks(&app->media_jobs);
    wait_for_jobs();
    EXPECT_EQ(m->inflight_tasks.load(), 0) << c.name;
    // After the wait the in-flight count is zero whether or not a task ran, so the deferred flag
    // tells the two apart: it is cleared by a start and otherwise keeps the row's value.
    EXPECT_EQ(m->stream_tasks_deferred, c.deferred && !c.starts) << c.name;
    // Empties the list so that the next dispatch sees only the media of its own row.
    app->project.document.active_media_count = 0;
  }
  // Two rows start, with one audio stream each.
  EXPECT_EQ(tasks().size(), 2u);
}

// The proxy is not listed in the project, so the dispatcher can reach it only through the source's
// `proxy` hash. The first dispatch shows that the link alone is not enough; the source has to be
// wanted itself.
TEST_F(Media_Jobs_Test, AWantedSourceMakesItsProxyWanted) {
  Media_File* source = add_media(1, Media_Load_State::done);
  Media_File* proxy = add_media(2, Media_Load_State::done, false);
  source->proxy = 2;
  media_dispatch_stream_tasks(&app->media_jobs);
  EXPECT_FALSE(proxy->stream_tasks_wanted.load());
  source->stream_tasks_wanted = true;
  media_dispatch_stream_tasks(&app->media_jobs);
  EXPECT_TRUE(proxy->stream_tasks_wanted.load());
}

// A media in state `success` is moved to `done` by the dispatch. With `quick_start` set it also
// gets one clip per stream; the plain one beside it shows that no clips are made otherwise.
TEST_F(Media_Jobs_Test, ALoadedMediaIsFinishedOnceWithItsQuickStartClips) {
  Timeline_Services& ts = app->project.timeline->services;
  // Belongs to the timeline's own services, not to the table `_install` fills, and gives the same
  // answer for every hash.
  ts.media_info = [](void*, Asset_Hash, Media_Info* out) {
    *out = {2000000, false, 0};
    return true;
  };
  Media_File* quick = add_media(7, Media_Load_State::success);
  quick->quick_start = true;
  add_stream(quick, Media_Stream_Kind::video, true, true);
  add_stream(quick, Media_Stream_Kind::audio, true);
  add_stream(quick, Media_Stream_Kind::picture);
  Media_File* plain = add_media(8, Media_Load_State::success);
  add_stream(plain, Media_Stream_Kind::video, true, true);

  media_dispatch_stream_tasks(&app->media_jobs);
  EXPECT_EQ(quick->load_state.load(), Media_Load_State::done);
  EXPECT_EQ(plain->load_state.load(), Media_Load_State::done);
  // Two media were finished in this pass but the stream ids were resolved once: the call is made
  // per pass, not per media.
  EXPECT_EQ(fake.resolves, 1);
  std::vector<Clip_Type> types;
  auto& pool = app->project.timeline->clips;
  // Slots run from 1 up to and including `highest_index`, and dead ones are skipped. Each live
  // clip must come from hash 7, so a clip made for hash 8 would fail here.
  for (int64_t i = 1; i <= pool.highest_index; i++) {
    if (fixed_slot_map_is_live(&pool, i)) {
      EXPECT_EQ(pool.records[i].src, 7u);
      types.push_back(pool.records[i].type);
    }
  }
  // Clips follow the order of the streams, and a picture stream becomes an image clip.
  EXPECT_EQ(types, (std::vector<Clip_Type>{Clip_Type::video, Clip_Type::audio, Clip_Type::image}));

  media_dispatch_stream_tasks(&app->media_jobs);
  EXPECT_EQ(fake.resolves, 1) << "a finished media is not finished again";
}

// A request stays queued while either side is loading, and a state of `none` counts as loading
// too. Otherwise it leaves the queue: with a message if the proxy failed or the pair was refused,
// without one if the proxy is unknown, or as a link with one step.
TEST_F(Media_Jobs_Test, ProxyLinkRequests) {
  struct Case {
    const char* name;
    Media_Load_State source, proxy;
    bool proxy_known;
    const char* error;
    bool kept;
    const char* status;
    bool linked;
  } cases[] = {
      {"proxy loading", Media_Load_State::done, Media_Load_State::working, true, "", true, "", false},
      {"source loading", Media_Load_State::none, Media_Load_State::done, true, "", true, "", false},
      {"proxy failed", Media_Load_State::done, Media_Load_State::fail, true, "", false,
       "Proxy link: the file failed to load", false},
      {"refused", Media_Load_State::done, Media_Load_State::done, true, "Not a proxy pair", false, "Not a proxy pair",
       false},
      {"linked", Media_Load_State::done, Media_Load_State::done, true, "", false, "", true},
      {"proxy unknown", Media_Load_State::done, Media_Load_State::done, false, "", false, "", false},
  };
  for (const Case& c : cases) {
    // The rows reuse hashes 1 and 2 and share one log and status line, so leftovers of the
    // previous row are cleared first.
    fake.files.clear();
    fake.calls.clear();
    app->status_message.text.clear();
    add_media(1, c.source, false);
    if (c.proxy_known) add_media(2, c.proxy, false);
    fake.validate_error = c.error;
    app->project_actions.proxy_link_requests = {{1, 2}};
    // Taken anew for each row, because the row that links adds a step of its own.
    int64_t before = h.steps();
    media_process_link_and_remove_requests(app);
    EXPECT_EQ(app->project_actions.proxy_link_requests.size(), c.kept ? 1u : 0u) << c.name;
    EXPECT_EQ(app->status_message.text, c.status) << c.name;
    EXPECT_EQ(fake.calls, c.linked ? std::vector<std::string>{"apply 1 2"} : std::vector<std::string>{}) << c.name;
    EXPECT_EQ(h.steps(), before + (c.linked ? 1 : 0)) << c.name;
    if (c.linked) {
      EXPECT_EQ(h.last_step(), "Proxy linked");
    }
  }
}

// Hash 1 is named as the source but already has the proxy role, so the link is applied as 2 to 1
// instead of being refused.
TEST_F(Media_Jobs_Test, ALinkRequestNamingAProxyAsSourceIsTurnedAround) {
  add_media(1, Media_Load_State::done, false)->proxy_role = Proxy_Role::proxy;
  add_media(2, Media_Load_State::done, false);
  app->project_actions.proxy_link_requests = {{1, 2}};
  media_process_link_and_remove_requests(app);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"apply 2 1"});
}

// Three requests are handled in one call: one keeps its clips, one takes them along and one names
// a hash nobody knows.
TEST_F(Media_Jobs_Test, RemovalsTakeTheMediaTheirClipsAndOneStep) {
  Media_File* a = add_media(1, Media_Load_State::done);
  add_media(2, Media_Load_State::done);
  Media_File* user = add_media(3, Media_Load_State::done);
  // Media 3 uses media 1 as its proxy, so removing 1 must also reset this link; otherwise 3 would
  // name a hash that no longer exists.
  user->proxy = 1;
  user->use_proxy = true;
  Clip_Handle of_a = add_clip(1), of_b = add_clip(2), other = add_clip(3);
  Timeline_Document* t = app->project.timeline;
  clip_select(t, clip_get(t, of_a));
  // Media 3 stays in the project, yet the selection is expected to be empty afterwards: a removal
  // clears all of it, not just the removed hash.
  app->editor.media_selection.media = {1, 3};
  // The second field says whether the clips go too: the clip of 2 survives and the clip of 1 does
  // not. Hash 99 has no record, so its request is dropped without any service call.
  app->media_jobs.removals = {{2, false}, {1, true}, {99, true}};
  (void)a;
  int64_t before = h.steps();
  int64_t revision = t->timeline_revision;
  media_process_link_and_remove_requests(app);

  EXPECT_TRUE(app->media_jobs.removals.empty());
  EXPECT_EQ(clip_get(t, of_a), nullptr);
  EXPECT_NE(clip_get(t, of_b), nullptr) << "removed without its clips";
  EXPECT_NE(clip_get(t, other), nullptr);
  EXPECT_EQ(t->clip_selection.count, 0);
  EXPECT_GT(t->timeline_revision, revision);
  EXPECT_EQ(user->proxy, 0u);
  EXPECT_TRUE(app->editor.media_selection.media.empty());
  Project_Document& d = app->project.document;
  ASSERT_EQ(d.active_media_count, 1);
  // The list is closed up after the removals, so media 3 moves from the third place to the first.
  EXPECT_EQ(d.active_media[0].hash, 3u);
  // Last request first; the engine is paused around each release.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"pause", "deinit", "resume", "remove 1", "pause", "deinit",
                                                  "resume", "remove 2"}));
  // The whole batch makes a single step, not one per media.
  EXPECT_EQ(h.steps(), before + 1);
  EXPECT_EQ(h.last_step(), "Media removed");
}

// Two things hold a removal back, tested in turn: a load state that is still `working`, and a
// loader that has not let go of the record. In both cases the request stays queued and is tried
// again on the next call.
TEST_F(Media_Jobs_Test, AMediaStillLoadingIsRemovedLater) {
  Media_File* m = add_media(1, Media_Load_State::working);
  app->media_jobs.removals = {{1, true}};
  int64_t before = h.steps();
  media_process_link_and_remove_requests(app);
  EXPECT_EQ(app->media_jobs.removals.size(), 1u);
  EXPECT_EQ(h.steps(), before);
  // A failed load counts as finished, so a broken file can be removed as well.
  m->load_state = Media_Load_State::fail;
  fake.busy = true;
  media_process_link_and_remove_requests(app);
  EXPECT_EQ(app->media_jobs.removals.size(), 1u) << "the loader still holds the record";
  fake.busy = false;
  media_process_link_and_remove_requests(app);
  EXPECT_TRUE(app->media_jobs.removals.empty());
  EXPECT_EQ(app->project.document.active_media_count, 0);
}

// The running task holds a pointer to the media, so freeing the record now would leave the task
// with dead memory. The removal therefore waits until the task has ended.
TEST_F(Media_Jobs_Test, RemovingAMediaWhileItsWaveformIsBuiltWaitsForTheTask) {
  Media_File* m = add_media(1, Media_Load_State::done);
  add_stream(m, Media_Stream_Kind::audio);
  m->stream_tasks_deferred = true;
  m->stream_tasks_wanted = true;
  Clip_Handle clip = add_clip(1, Clip_Type::audio);
  g_gate_open = false;
  media_dispatch_stream_tasks(&app->media_jobs);
  app->media_jobs.removals = {{1, true}};
  int64_t before = h.steps();
  // Repeated calls must leave everything alone: the clip lives, no service is called, not even the
  // pause, and no step is made.
  for (int frame = 0; frame < 3; frame++) media_process_link_and_remove_requests(app);
  EXPECT_NE(clip_get(app->project.timeline, clip), nullptr);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(h.steps(), before);

  // Once the wait returns, the media's task counts are back at zero, and the request that was kept
  // goes through without being made again.
  g_gate_open = true;
  wait_for_jobs();
  media_process_link_and_remove_requests(app);
  EXPECT_EQ(clip_get(app->project.timeline, clip), nullptr);
  EXPECT_EQ(fake.files.count(1), 0u);
  EXPECT_EQ(h.steps(), before + 1);
  EXPECT_EQ(h.last_step(), "Media removed");
}

// Runs whole frames instead of calling the step directly. Requests that cannot be looked up are
// dropped, because keeping them would leave them in the queue for good.
TEST_F(Media_Jobs_Test, WithoutAMediaLibraryTheFrameRunsTheStepsAsNoOps) {
  app->media_jobs.services = {};
  app->media_jobs.services.media_get = nullptr;
  app->project_actions.proxy_link_requests = {{1, 2}};
  app->media_jobs.removals = {{3, true}};
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_TRUE(app->project_actions.proxy_link_requests.empty());
  EXPECT_TRUE(app->media_jobs.removals.empty());
  EXPECT_EQ(h.steps(), 1);
}

}  // namespace

namespace {

// The registry's own road: records made and loaded through its callbacks, as
// the media library will make them.
TEST(Media_Jobs_Registry, AMediaLoadedThroughTheRegistryIsFinishedAndRemovedByTheFrame) {
  Core_Harness h;
  core_harness_start(&h);
  App_State* app = h.app();
  // A probe that always succeeds, behind the application's own records.
  app->asset_registry->procedures.execute = [](Asset_Cache*, Asset* a) {
    // The registry keeps the media record inside its asset, so the probe fills that record in
    // place.
    auto* m = (Media_File*)a->variant.data;
    m->streams[0] = {};
    m->streams[0].kind = Media_Stream_Kind::audio;
    m->stream_count = 1;
    // Stored last: the frame may act on the media as soon as it sees `success`, so the stream and
    // the count must already be there.
    m->load_state.store(Media_Load_State::success);
    return true;
  };

  const Media_Services& s = app->media_jobs.services;
  Asset_Hash hash = s.asset_load(s.user, "/media/take.wav", nullptr);
  Project_Document& d = app->project.document;
  // The hash is entered in the project by hand, so that the frames find the media among the active
  // ones and finish it.
  d.active_media[d.active_media_count++] = {hash, 0};
  Media_File* m = s.media_get(s.user, hash);
  ASSERT_NE(m, nullptr);
  // `none` has to count as loading as well, because the loader may not have picked the media up
  // when the first frame runs.
  auto loading = [&] {
    Media_Load_State state = m->load_state.load();
    return state == Media_Load_State::none || state == Media_Load_State::working;
  };
  while (loading()) ASSERT_TRUE(core_harness_frame(&h));
  // The loop can end on `success`, which is not yet finished; one more frame is given to turn it
  // into `done`.
  ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(m->load_state.load(), Media_Load_State::done);

  app->media_jobs.removals.push_back({hash, true});
  // Read before the frames that carry out the removal, so the difference at the end is the
  // removal's own step.
  int64_t steps = app->project.history.count;
  // The loader may still hold its record for a moment; the removal waits.
  while (!app->media_jobs.removals.empty()) ASSERT_TRUE(core_harness_frame(&h));
  EXPECT_EQ(s.media_get(s.user, hash), nullptr);
  EXPECT_EQ(d.active_media_count, 0);
  EXPECT_EQ(app->project.history.count, steps + 1);
  core_harness_stop(&h);
}


// A real video loaded by the running core gets its decoders and frame
// caches when it is done; they go with the media.
TEST(Media_Jobs_Registry, ALoadedVideoGetsItsDecodingStateAndLosesItWithTheMedia) {
  Core_Harness h;
  Asset_Hash hash = 0;
  Media_File* m = core_harness_start_with_counter_clip(&h, "decode_state.mp4", {}, &hash);
  App_State* app = h.app();
  const Media_Services& s = app->media_jobs.services;
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->stream_count, 1);
  const Media_Stream& stream = m->streams[0];
  ASSERT_NE(stream.video, nullptr);
  // The decoding state points back at this very stream and shares its gradient, so it must not
  // outlive the media record that holds them.
  EXPECT_EQ(stream.video->stream, &stream);
  EXPECT_EQ(stream.video->gradient, stream.gradient);
  EXPECT_EQ(stream.video->frames.lru.capacity, 64);
  EXPECT_EQ(stream.video->frames.gfx, app->gfx);

  app->media_jobs.removals.push_back({hash, true});
  while (!app->media_jobs.removals.empty()) ASSERT_TRUE(core_harness_frame(&h));
  // From here `m` and `stream` refer to a record that is gone, so the check goes by hash.
  EXPECT_EQ(s.media_get(s.user, hash), nullptr);
  core_harness_stop(&h);
}

}  // namespace
