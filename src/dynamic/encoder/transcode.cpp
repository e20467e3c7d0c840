#include "src/dynamic/encoder/transcode.h"

#include "lib/platform/log.h"
#include "lib/platform/pool.h"

int64_t transcode_jobs_start(Transcode_Job* jobs, int64_t count, Worker_Pool* pool,
                             std::atomic<int32_t>* pending_jobs) {
  int64_t working = 0;
  for (int64_t i = 0; i < count; i++) {
    working += jobs[i].state.load(std::memory_order_acquire) == Transcode_Job_State::working;
  }
  int64_t started = 0;
  for (int64_t i = 0; i < count && working < TRANSCODE_RUNNING_MAX; i++) {
    if (jobs[i].state.load(std::memory_order_acquire) != Transcode_Job_State::pending) continue;
    jobs[i].state.store(Transcode_Job_State::working, std::memory_order_release);
    jobs[i].pending_jobs = pending_jobs;
    pending_jobs->fetch_add(1);
    pool_add_task(pool, nullptr, transcode_thread_run, &jobs[i], i);
    working++;
    started++;
  }
  return started;
}

void transcode_jobs_cancel_all(Transcode_Job* jobs, int64_t count) {
  for (int64_t i = 0; i < count; i++) {
    Transcode_Job_State s = jobs[i].state.load(std::memory_order_acquire);
    if (s == Transcode_Job_State::pending) {
      jobs[i].state.store(Transcode_Job_State::cancelled, std::memory_order_release);
    } else if (s == Transcode_Job_State::working) {
      jobs[i].cancel.store(true, std::memory_order_release);
    }
  }
}

void transcode_thread_run(Pool_Task* task) {
  // No transcoder yet: a job that starts fails at once.
  auto* job = (Transcode_Job*)task->data;
  job->state.store(Transcode_Job_State::failed, std::memory_order_release);
  if (job->pending_jobs) job->pending_jobs->fetch_sub(1);
}

Transcode_Enqueue_Result transcode_jobs_enqueue(Transcode_Queue* queue, const Asset_Hash*, int64_t count) {
  LOG_WARNF(queue->logger, "[encoder] the transcoder is not built yet; %lld proxies skipped", (long long)count);
  return {0, 0, count};
}
