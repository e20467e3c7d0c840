/*
 * Hands tasks to long-lived worker threads through a ring buffer under the pool mutex, with a
 * semaphore signalled after each add to wake a worker. Stopping clears `running` first, then
 * empties the ring and signals again so that waiting workers see the flag and leave their loop.
 * `parallel_for` uses none of this: it starts its own threads, which share one atomic counter. The
 * scratch arena is thread-local, so the start and end procedures run on the worker itself.
 */
#include "lib/platform/pool.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "lib/platform/platform.h"

namespace {

thread_local Arena t_scratch;
thread_local bool t_has_scratch;

struct Worker_Start {
  Worker_Pool* pool;
  int32_t index;
};

void* _worker(void* data) {
  Worker_Start* ws = (Worker_Start*)data;
  Worker_Pool* pool = ws->pool;
  int32_t index = ws->index;
  // The worker owns its start record and frees it once the fields are copied out.
  delete ws;
  if (pool->start) pool->start(pool, index, pool->start_data);
  for (;;) {
    semaphore_wait(&pool->semaphore);
    if (!pool->running.load(std::memory_order_acquire)) break;
    Pool_Task task{};
    {
      std::lock_guard<std::mutex> lock(pool->mutex);
      // A worker can pass the `running` check just before `pool_stop` empties the ring, so a
      // wake-up does not guarantee a task.
      if (pool->count == 0) continue;
      task = pool->queue[pool->head];
      pool->head = (pool->head + 1) % (int64_t)pool->queue.size();
      pool->count--;
    }
    // Runs outside the lock, so other workers can take tasks meanwhile and the task may itself add
    // more.
    task.procedure(&task);
    pool->outstanding.fetch_sub(1, std::memory_order_release);
  }
  if (pool->end) pool->end(pool, index, pool->end_data);
  pool->alive.fetch_sub(1, std::memory_order_release);
  return nullptr;
}

struct Parallel_For {
  std::atomic<int64_t> next;
  int64_t count;
  void (*task)(void* data, int64_t index);
  void* data;
};

void* _parallel_for_thread(void* data) {
  auto* run = (Parallel_For*)data;
  // Each `fetch_add` returns a different value, so no index runs twice. Relaxed order is enough
  // because the counter only hands out numbers; thread start and join order the data.
  for (int64_t i; (i = run->next.fetch_add(1, std::memory_order_relaxed)) < run->count;) run->task(run->data, i);
  return nullptr;
}

}  // namespace

void parallel_for(int64_t count, int32_t threads, void (*task)(void* data, int64_t index), void* data) {
  if (count <= 0) return;
  Parallel_For run;
  run.next.store(0, std::memory_order_relaxed);
  run.count = count;
  run.task = task;
  run.data = data;
  // The caller is one of the threads, hence the minus one: 8 threads for 3 items gives 2 helpers.
  // With `threads` at 0 the loop starts none and the caller does everything.
  int64_t helpers = std::min<int64_t>(threads, count) - 1;
  std::vector<uint64_t> started;
  for (int64_t h = 0; h < helpers; h++) {
    uint64_t t;
    if (!platform_thread_start(&t, _parallel_for_thread, &run, "parallel")) break;
    started.push_back(t);
  }
  _parallel_for_thread(&run);
  // `run` lives on this stack frame, so every helper must have ended before the function returns.
  for (uint64_t t : started) pthread_join((pthread_t)t, nullptr);
}

int32_t platform_pool_worker_count(int32_t n) { return n < 4 ? 4 : n > 32 ? 32 : n; }

bool pool_init(Worker_Pool* pool, int32_t workers, const char* name, Pool_Worker_Procedure start,
               void* start_data, Pool_Worker_Procedure end, void* end_data) {
  pool->queue.assign(16, Pool_Task{});
  pool->head = pool->count = 0;
  pool->running.store(true);
  pool->start = start;
  pool->end = end;
  pool->start_data = start_data;
  pool->end_data = end_data;
  pool->name = name;
  for (int32_t i = 0; i < workers; i++) {
    char thread_name[32];
    // At most six characters of the name are kept and the number wraps at 100: "renderer" with
    // index 3 becomes "render_03".
    std::snprintf(thread_name, sizeof thread_name, "%.6s_%02d", name ? name : "worker",
                  (int)(i % 100));
    uint64_t t;
    // Counted before the thread exists, so a worker that ends at once cannot take `alive` below
    // zero.
    pool->alive.fetch_add(1);
    if (!platform_thread_start(&t, _worker, new Worker_Start{pool, i}, thread_name)) {
      pool->alive.fetch_sub(1);
      return false;
    }
    pool->threads.push_back((pthread_t)t);
  }
  return true;
}

void pool_add_task(Worker_Pool* pool, void* allocator, Pool_Task_Procedure procedure, void* data,
                   int64_t index) {
  if (!pool->running.load(std::memory_order_acquire)) return;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    int64_t cap = (int64_t)pool->queue.size();
    if (pool->count == cap) {
      std::vector<Pool_Task> bigger(cap * 2);
      // Copies in queue order, starting at `head`, so the ring is straight again. With capacity 16
      // and head 14, old slots 14, 15, 0 become 0, 1, 2, and the new task lands in slot 16.
      for (int64_t i = 0; i < pool->count; i++) bigger[i] = pool->queue[(pool->head + i) % cap];
      pool->queue.swap(bigger);
      pool->head = 0;
      cap *= 2;
    }
    pool->queue[(pool->head + pool->count) % cap] = {procedure, data, index, allocator};
    pool->count++;
    pool->outstanding.fetch_add(1, std::memory_order_relaxed);
  }
  semaphore_signal(&pool->semaphore);
}

bool pool_stopping(const Worker_Pool* pool) { return !pool->running.load(std::memory_order_acquire); }

int32_t pool_stop(Worker_Pool* pool, int64_t wait_ns) {
  pool->running.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    // Dropped tasks never reach the worker's own decrement, so they are taken off here; tasks
    // already running still count.
    pool->outstanding.fetch_sub(pool->count);
    pool->count = 0;
  }
  for (size_t i = 0; i < pool->threads.size(); i++) semaphore_signal(&pool->semaphore);
  // The join takes an absolute wall-clock time, so all threads share one deadline and the whole
  // loop waits about `wait_ns`, not that long per thread.
  int64_t deadline = clock_realtime_ns() + wait_ns;
  int32_t busy = 0;
  for (pthread_t t : pool->threads) {
    timespec ts{(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
    if (pthread_timedjoin_np(t, nullptr, &ts) != 0) {
      // Still in a long task: it ends on its own once it looks at the flag.
      pthread_detach(t);
      busy++;
    }
  }
  pool->threads.clear();
  return busy;
}

void pool_worker_init(Worker_Pool*, int32_t, void*) {
  t_has_scratch = arena_init(&t_scratch, 1ull << 30, 1ull << 20);
}

void pool_worker_fini(Worker_Pool*, int32_t, void*) {
  if (t_has_scratch) arena_destroy(&t_scratch);
  t_has_scratch = false;
}

// Also null when `arena_init` failed on this worker, and again after `pool_worker_fini`.
Arena* platform_temp_arena() { return t_has_scratch ? &t_scratch : nullptr; }
