#pragma once
// Worker pools: a fixed set of threads taking tasks from a first-in first-out
// queue. Stopping is cooperative: the running flag is cleared, idle workers
// leave at once, and a task that runs long should look at `pool_stopping`.
// Threads are never cancelled where they stand (that would skip unlocks and
// destructors and could leave files half-written).

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/memory/arena.h"
#include "lib/platform/futex.h"

struct Worker_Pool;
struct Pool_Task;

using Pool_Task_Procedure = void (*)(Pool_Task* task);
using Pool_Worker_Procedure = void (*)(Worker_Pool* pool, int32_t worker_index, void* data);

struct Pool_Task {
  Pool_Task_Procedure procedure;
  void* data;
  int64_t index;
  void* allocator;
};

struct Worker_Pool {
  std::mutex mutex;            // guards the queue
  std::vector<Pool_Task> queue;  // ring: capacity starts at 16 and doubles
  int64_t head;
  int64_t count;
  Wait_Word semaphore;         // queued tasks
  std::atomic<bool> running;
  std::atomic<int64_t> outstanding;  // queued or running
  std::atomic<int32_t> alive;        // workers that have not ended
  std::vector<pthread_t> threads;
  Pool_Worker_Procedure start, end;
  void* start_data;
  void* end_data;
  const char* name;
};

// clamp(logical processors, 4, 32): the platform pool's size.
int32_t platform_pool_worker_count(int32_t logical_processors);

bool pool_init(Worker_Pool* pool, int32_t workers, const char* name, Pool_Worker_Procedure start,
               void* start_data, Pool_Worker_Procedure end, void* end_data);
// Any thread. The task is dropped when the pool is stopping.
void pool_add_task(Worker_Pool* pool, void* allocator, Pool_Task_Procedure procedure, void* data,
                   int64_t index);
bool pool_stopping(const Worker_Pool* pool);
// Clears the running flag, drops queued tasks, wakes every worker and joins
// those that end within `wait_ns`. Returns how many are still busy; while
// any is, the pool's memory must stay alive.
int32_t pool_stop(Worker_Pool* pool, int64_t wait_ns);

// Runs task(data, i) once for every i in [0, count) on up to `threads`
// threads, the caller's among them, each taking the next index until none
// is left; returns when every call has returned. The helper threads are
// made for the call and joined before it returns, so a pool worker may use
// it without waiting for its own pool; when a thread cannot be made the
// others do its share.
void parallel_for(int64_t count, int32_t threads, void (*task)(void* data, int64_t index), void* data);

// The worker start and end procedures the editor's pools use: each worker
// gets a scratch arena (1 GiB reserved, 1 MiB committed) as its temporary
// allocator.
void pool_worker_init(Worker_Pool* pool, int32_t worker_index, void* data);
void pool_worker_fini(Worker_Pool* pool, int32_t worker_index, void* data);
// The calling thread's scratch arena; null on threads without one.
Arena* platform_temp_arena();
