#pragma once
// Proxy transcode jobs: the media the user picked become jobs (or links to a
// proxy file already on disk), the frame starts at most two at a time on the
// platform pool and links each finished proxy to its source. One job decodes
// its source, scales it, encodes the video with the first candidate encoder
// of the proxy codec that opens and every audio stream as AAC, and writes
// "<target>.part", renamed to the target once the file is complete.
//
// Everything but `transcode_thread_run` runs on the application thread.

#include <atomic>
#include <cstdint>
#include <string>

#include "lib/asset/asset.h"
#include "src/dynamic/encoder/candidates.h"
#include "src/dynamic/settings/settings.h"
#include "src/dynamic/timeline/clip.h"

struct Worker_Pool;
struct Pool_Task;
struct Logger;
struct Media_Jobs;
struct Platform_Folders;
struct Export_State;

constexpr int64_t TRANSCODE_JOBS_MAX = 64;
constexpr int64_t TRANSCODE_RUNNING_MAX = 2;
constexpr int64_t TRANSCODE_SUFFIX_MAX = 32;  // bytes of the name suffix a job keeps

enum class Transcode_Job_State : uint8_t { pending, working, done, failed, cancelled };

// Between the application thread and the job's task only `state`, `cancel`,
// `started_ns` and the two frame counts are shared; the rest is the
// application thread's until the job becomes working, then the task's until
// it stores its final state.
struct Transcode_Job {
  std::atomic<Transcode_Job_State> state;  // acquire loads, release stores
  std::atomic<bool> cancel;
  Asset_Hash source;
  std::string source_path;
  int64_t source_size;
  Media_Sequence sequence;  // frame_count > 0: an image sequence
  int32_t video_stream;     // container index of the first video stream; -1 none
  std::string target_path;
  std::string suffix;       // the name suffix, at most TRANSCODE_SUFFIX_MAX bytes
  int32_t gop;              // 1..30
  int64_t long_edge;        // pixels; -1 half, -2 a quarter of the source
  Encoder_Codec codec;
  int32_t qp;
  std::atomic<int32_t> frames_done;  // video packets written
  std::atomic<int32_t> frames_total;  // estimate; 0 without a duration
  std::string error;
  const char* encoder_name;  // the candidate table's text; null before one opened
  std::atomic<int64_t> started_ns;  // monotonic; 0 until the task began
  int64_t elapsed_ns;
  bool load_requested, linked;
  // Set when the task is queued.
  Encoder_Support support;
  const Logger* logger;
  std::atomic<int32_t>* pending_jobs;  // counted down when the task ends
};

// The editor's proxy transcodes, in the order they were made. A running
// task keeps its job's address: jobs move only while none works.
struct Transcode_Queue {
  Transcode_Job jobs[TRANSCODE_JOBS_MAX];
  int64_t count;
  // Set once at start-up; any may be null in tests that drive the jobs alone.
  const Logger* logger;
  Media_Jobs* media;                // media lookups, links, status, undo steps
  const App_Config* config;         // the proxy settings, read when a job is made
  const Platform_Folders* folders;  // home and videos folders
  const Export_State* exporter;     // what the encoder probe found
};

// Starts pending jobs in list order while fewer than two are working.
// Returns how many it started.
int64_t transcode_jobs_start(Transcode_Job* jobs, int64_t count, Worker_Pool* pool,
                             std::atomic<int32_t>* pending_jobs);
// Shutdown: pending jobs become cancelled, working ones get their cancel flag.
void transcode_jobs_cancel_all(Transcode_Job* jobs, int64_t count);
// The user cancels one job: a pending one becomes cancelled, a working one
// gets its cancel flag; a finished one stays as it is.
void transcode_job_cancel(Transcode_Job* job);
// The list may be emptied: nothing is pending or working and every finished
// proxy is linked (or the job did not end done).
bool transcode_jobs_clearable(const Transcode_Queue* queue);
// Empties the list when it is clearable; false, and nothing changed, else.
bool transcode_jobs_clear(Transcode_Queue* queue);
// The pool task of one job (`data`: the Transcode_Job).
void transcode_thread_run(Pool_Task* task);

struct Transcode_Enqueue_Result {
  int64_t queued, relinked, skipped;
};
// Queues proxy transcodes of `media`; a proxy already at a target is linked
// instead (unless the settings overwrite it).
Transcode_Enqueue_Result transcode_jobs_enqueue(Transcode_Queue* queue, const Asset_Hash* media, int64_t count);
// The frame's step: starts pending jobs and links finished proxies.
void transcode_jobs_update(Transcode_Queue* queue, Worker_Pool* pool, std::atomic<int32_t>* pending_jobs);

// The proxy picture size: the display size (coded width times the sample
// aspect when both its terms are above 0) scaled so its longer side is at
// most `long_edge` (-1 half, -2 a quarter), each side rounded and made even;
// never enlarged. False when a side would be below 2.
bool transcode_output_size(int32_t coded_width, int32_t coded_height, int32_t sar_num, int32_t sar_den,
                           int64_t long_edge, int32_t* width, int32_t* height);
// The quantiser of `quality` (0..1): 18 at 1, the codec's largest at 0.
int32_t transcode_quality_qp(float quality, Encoder_Codec codec);
// Where the proxy of `source_path` goes under the settings: the folder by
// the location setting joined with prefix + stem + suffix + "_%08x" + ".mov"
// for ProRes, else ".mp4".
std::string transcode_target_path(const App_Config& config, const std::string& source_path,
                                  const std::string& project_path, const Platform_Folders* folders);
