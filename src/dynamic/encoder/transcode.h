#pragma once
// Proxy transcode jobs as the frame sees them: at most two run at a time on
// the platform pool. The transcoder itself is not built yet.

#include <atomic>
#include <cstdint>
#include <string>

#include "src/dynamic/timeline/clip.h"

struct Worker_Pool;
struct Pool_Task;
struct Logger;

constexpr int64_t TRANSCODE_JOBS_MAX = 64;
constexpr int64_t TRANSCODE_RUNNING_MAX = 2;

enum class Transcode_Job_State : uint8_t { pending, working, done, failed, cancelled };

struct Transcode_Job {
  std::atomic<Transcode_Job_State> state;  // the worker writes done/failed
  std::atomic<bool> cancel;
  Asset_Hash source;
  std::atomic<int32_t>* pending_jobs;  // counted down when the task ends
};

// The editor's proxy transcodes, in the order they were queued.
struct Transcode_Queue {
  Transcode_Job jobs[TRANSCODE_JOBS_MAX];
  int64_t count;
  const Logger* logger;  // set once at start-up
};

// Starts pending jobs in list order while fewer than two are working.
// Returns how many it started.
int64_t transcode_jobs_start(Transcode_Job* jobs, int64_t count, Worker_Pool* pool,
                             std::atomic<int32_t>* pending_jobs);
// Shutdown: pending jobs become cancelled, working ones get their cancel flag.
void transcode_jobs_cancel_all(Transcode_Job* jobs, int64_t count);
// The pool task of one job.
void transcode_thread_run(Pool_Task* task);

struct Transcode_Enqueue_Result {
  int64_t queued, relinked, skipped;
};
// Queues proxy transcodes of `media` (proxies already on disk are linked
// instead). The transcoder is not built yet: everything is skipped, and the
// status bar and log say why.
Transcode_Enqueue_Result transcode_jobs_enqueue(Transcode_Queue* queue, const Asset_Hash* media, int64_t count);
