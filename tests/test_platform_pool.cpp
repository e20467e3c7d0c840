/*
 * Exercises the worker pool, parallel_for and the FFmpeg log callback. The pool tests add tasks,
 * mostly spin until none is outstanding, stop the pool and then read what the tasks recorded.
 * Tasks are lambdas without captures, so they reach the test's state through their data pointer or
 * through statics. The last test publishes a state through the global pointer and reads back what
 * FFmpeg's messages left in a file.
 */
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_files.h"

#include "lib/platform/ffmpeg_log.h"
#include "lib/platform/platform.h"
#include "lib/platform/pool.h"

namespace {

TEST(WorkerPool, PlatformPoolSize) {
  struct {
    int32_t logical, workers;
  } cases[] = {{1, 4}, {2, 4}, {4, 4}, {8, 8}, {32, 32}, {64, 32}};
  // The worker count follows the logical processors within 4 to 32: 1 gives 4, 8 gives 8 and 64
  // gives 32.
  for (auto c : cases) EXPECT_EQ(platform_pool_worker_count(c.logical), c.workers) << c.logical;
}

struct Order {
  std::mutex mutex;
  std::vector<int64_t> started;
};

TEST(WorkerPool, TasksStartInTheOrderTheyWereAdded) {
  auto pool = std::make_unique<Worker_Pool>();
  // A single worker makes the order checkable. With two, tasks could start in order and still
  // record themselves out of order.
  ASSERT_TRUE(pool_init(pool.get(), 1, "test", nullptr, nullptr, nullptr, nullptr));
  Order order;
  // More than the queue's first 16 places, so it has to grow while full.
  for (int64_t i = 0; i < 100; i++) {
    pool_add_task(pool.get(), nullptr, [](Pool_Task* t) {
      Order* o = (Order*)t->data;
      std::lock_guard<std::mutex> lock(o->mutex);
      o->started.push_back(t->index);
    }, &order, i);
  }
  while (pool->outstanding.load() > 0) std::this_thread::yield();
  EXPECT_EQ(pool_stop(pool.get(), 2000000000), 0);
  ASSERT_EQ(order.started.size(), 100u);
  for (int64_t i = 0; i < 100; i++) EXPECT_EQ(order.started[i], i);
}

TEST(WorkerPool, ManyTasksFromManyThreadsRunOnceEach) {
  auto pool = std::make_unique<Worker_Pool>();
  ASSERT_TRUE(pool_init(pool.get(), 6, "test", pool_worker_init, nullptr, pool_worker_fini, nullptr));
  const int producers = 4, each = 2000;
  static std::atomic<int> runs[producers * each];
  static std::atomic<int> without_scratch;
  // Statics keep their values when the test is repeated in one process, so they are cleared here.
  for (auto& r : runs) r = 0;
  without_scratch = 0;
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; p++) {
    // p is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, p] {
      // Every producer has its own block of 2000 indices, so i = 5 in producer 1 is index 2005,
      // and a lost or doubled task shows up in its own counter.
      for (int i = 0; i < each; i++) {
        pool_add_task(pool.get(), nullptr, [](Pool_Task* t) {
          Arena* scratch = platform_temp_arena();
          // Beyond the first committed MiB: committed on demand.
          if (!scratch || !arena_push(scratch, 3u << 20, 16)) without_scratch++;
          // Without the reset the pushes would pile up: 8000 tasks of 3 MiB come to over 23 GiB
          // across six workers.
          if (scratch) arena_reset(scratch);
          runs[t->index]++;
        }, nullptr, p * each + i);
      }
    });
  }
  // The producers must be joined before the wait below, since the outstanding count can touch zero
  // while tasks are still to be added.
  for (auto& t : threads) t.join();
  while (pool->outstanding.load() > 0) std::this_thread::yield();
  EXPECT_EQ(pool_stop(pool.get(), 2000000000), 0);
  for (auto& r : runs) ASSERT_EQ(r.load(), 1);
  EXPECT_EQ(without_scratch.load(), 0);
  EXPECT_EQ(platform_temp_arena(), nullptr) << "only workers have a scratch arena";
}

// Every index runs once, on the caller and the helper threads, and all have
// run when the call returns; also from inside a pool worker.
TEST(ParallelFor, EveryIndexRunsOnceBeforeItReturns) {
  struct Run {
    std::vector<std::atomic<int>> runs;
    std::mutex mutex;
    std::set<std::thread::id> threads;
    explicit Run(size_t n) : runs(n) {}
  };
  auto task = [](void* data, int64_t i) {
    Run* r = (Run*)data;
    r->runs[(size_t)i]++;
    std::lock_guard<std::mutex> hold(r->mutex);
    r->threads.insert(std::this_thread::get_id());
  };
  for (int32_t threads : {1, 4, 64}) {
    SCOPED_TRACE(threads);
    Run r(5000);
    parallel_for(5000, threads, task, &r);
    for (auto& n : r.runs) ASSERT_EQ(n.load(), 1);
    // An upper bound, because a helper may find no index left by the time it runs.
    EXPECT_LE(r.threads.size(), (size_t)threads);
    if (threads == 1) {
      EXPECT_EQ(*r.threads.begin(), std::this_thread::get_id()) << "one thread: the caller's";
    }
  }
  Run none(1);
  parallel_for(0, 4, task, &none);
  EXPECT_EQ(none.runs[0].load(), 0);

  auto pool = std::make_unique<Worker_Pool>();
  // The nested call occupies the pool's one worker, so parallel_for would hang here if it needed
  // another worker of the same pool.
  ASSERT_TRUE(pool_init(pool.get(), 1, "test", nullptr, nullptr, nullptr, nullptr));
  static Run* in_pool;
  Run r(300);
  in_pool = &r;
  static void (*s_task)(void*, int64_t);
  s_task = task;
  pool_add_task(pool.get(), nullptr, [](Pool_Task*) { parallel_for(300, 4, s_task, in_pool); }, nullptr, 0);
  while (pool->outstanding.load() > 0) std::this_thread::yield();
  EXPECT_EQ(pool_stop(pool.get(), 2000000000), 0);
  for (auto& n : r.runs) ASSERT_EQ(n.load(), 1);
}

TEST(WorkerPool, StopIsCooperativeAndDropsQueuedTasks) {
  auto pool = std::make_unique<Worker_Pool>();
  ASSERT_TRUE(pool_init(pool.get(), 1, "test", nullptr, nullptr, nullptr, nullptr));
  static std::atomic<bool> long_task_running;
  static std::atomic<int> later_runs;
  long_task_running = false;
  later_runs = 0;
  pool_add_task(pool.get(), nullptr, [](Pool_Task* t) {
    long_task_running = true;
    while (!pool_stopping((Worker_Pool*)t->data)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }, pool.get(), 0);
  for (int i = 0; i < 10; i++) {
    pool_add_task(pool.get(), nullptr, [](Pool_Task*) { later_runs++; }, nullptr, i);
  }
  while (!long_task_running.load()) std::this_thread::yield();
  // The long task holds the only worker by now, so the ten later tasks are still queued. It
  // returns once pool_stopping turns true.
  EXPECT_EQ(pool_stop(pool.get(), 2000000000), 0);
  EXPECT_EQ(later_runs.load(), 0);
  pool_add_task(pool.get(), nullptr, [](Pool_Task*) { later_runs++; }, nullptr, 0);
  EXPECT_EQ(later_runs.load(), 0);
}

TEST(FfmpegLog, LevelBands) {
  struct {
    int av, level;
  } cases[] = {{AV_LOG_PANIC, LOG_FATAL}, {8, LOG_FATAL},   {AV_LOG_ERROR, LOG_ERROR},
               {16, LOG_ERROR},           {17, LOG_WARNING}, {AV_LOG_WARNING, LOG_WARNING},
               {AV_LOG_INFO, LOG_INFO},   {32, LOG_INFO},    {33, LOG_DEBUG},
               {AV_LOG_VERBOSE, LOG_DEBUG}, {AV_LOG_TRACE, LOG_DEBUG}};
  // FFmpeg's numbers grow as severity falls, and a value between two named levels goes to the less
  // severe one: 17 is past error at 16 and becomes a warning.
  for (auto c : cases) EXPECT_EQ(ffmpeg_log_level(c.av), c.level) << c.av;
}

TEST(FfmpegLog, MessagesReachTheLogWithoutLineBreaks) {
  char path[] = "/tmp/tarno_ffmpeg_log_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  auto state = std::make_unique<Platform_State>();
  state->source_logger = {fd, LOG_OPTION_LEVEL, LOG_DEBUG, ""};
  ffmpeg_log_install();
  av_log(nullptr, AV_LOG_WARNING, "dropped before start-up\n");
  g_platform_state.store(state.get());
  av_log(nullptr, AV_LOG_WARNING, "bad frame %d\r\n", 7);
  // Verbose maps to LOG_DEBUG, which this logger accepts, so its absence from the file shows that
  // the callback filters before the logger does.
  av_log(nullptr, AV_LOG_VERBOSE, "too chatty\n");
  av_log(nullptr, AV_LOG_ERROR, "\n");
  std::string long_text(3000, 'x');
  av_log(nullptr, AV_LOG_ERROR, "%s", long_text.c_str());
  // The state is unpublished and the default callback restored before the descriptor closes, so no
  // later FFmpeg message can reach either.
  g_platform_state.store(nullptr);
  av_log_set_callback(av_log_default_callback);
  close(fd);
  std::string text = read_file(path);
  unlink(path);
  EXPECT_EQ(text, "[WARN ] --- [ffmpeg] bad frame 7\n[ERROR] --- [ffmpeg] " +
                      std::string(1023, 'x') + "\n");
}

}  // namespace
