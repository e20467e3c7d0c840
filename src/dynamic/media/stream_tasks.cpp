/*
 * Connects the waveform and gradient builders to media files and the worker pool. Queueing packs
 * the media and stream slot into a heap record, raises the counters that keep both in use, and
 * hands the record to the pool. On the worker, an entry function turns the record into a job whose
 * callbacks get back to it through a Task_Input, runs the builder to its end, and leaves through
 * _task_end, which undoes what queueing raised.
 */
#include "src/dynamic/media/stream_tasks.h"

#include <new>

#include "lib/ffmpeg/io.h"
#include "lib/platform/log.h"
#include "lib/platform/pool.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/load.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/registry.h"
#include "src/dynamic/media/waveform.h"

namespace {

// One open of the media for a task: its own reader of the shared file.
struct Task_Input {
  // Borrowed from the pool task; _task_end deletes it, so nothing may go through it after that.
  Media_Stream_Task* task;
  Media_Input reader;
};

AVFormatContext* _open(void* user) {
  auto* in = (Task_Input*)user;
  return media_format_open(in->task->media, &in->reader, in->task->jobs->logger);
}

void _close(void*, AVFormatContext* input) { media_format_close(&input); }

// Shutdown and the media's removal stop a build.
bool _cancelled(void* user) {
  const Media_Stream_Task* t = ((Task_Input*)user)->task;
  return pool_stopping(t->jobs->pool) || t->media->remove_pending.load(std::memory_order_acquire);
}

void _redraw(void* user) {
  const Media_Registry_Context* r = ((Task_Input*)user)->task->jobs->registry_context;
  if (r && r->request_redraw) r->request_redraw(r->redraw_user);
}

// The end of every task: what queueing raised comes down, the record goes.
void _task_end(Media_Stream_Task* t) {
  // Read first, because pending_jobs is still needed after the record is deleted.
  Media_Jobs* jobs = t->jobs;
  t->media->stream_tasks_running.fetch_sub(1, std::memory_order_acq_rel);
  // The last touch of the media: once this count falls a removal may free it, so
  // stream_tasks_running has to come down before it.
  t->media->inflight_tasks.fetch_sub(1, std::memory_order_acq_rel);
  delete t;
  if (jobs->pending_jobs) jobs->pending_jobs->fetch_sub(1, std::memory_order_acq_rel);
}

struct Gradient_Task {
  // Has to stay the first member: the callbacks shared with the waveform task receive a
  // Gradient_Task pointer and cast it to Task_Input.
  Task_Input input;
  Media_Cache_Source source;
  std::string name;
};

void _gradient_cache_load(void* user, Video_Frame_Index* index, bool* index_loaded, std::vector<uint32_t>* strip,
                          bool* strip_loaded) {
  // Index and strip are looked up separately, so one can be found without the other. index_loaded
  // is written only on a hit and must start out false; strip_loaded is written either way.
  auto* g = (Gradient_Task*)user;
  const Media_Stream_Task* t = g->input.task;
  if (media_intraframe_cache_load(&t->folders, &g->source, g->name, t->jobs->logger, index)) {
    gradient_index_finish(index);
    *index_loaded = true;
  }
  *strip_loaded = media_gradient_cache_load(&t->folders, &g->source, g->name, t->jobs->logger, strip);
}

bool _gradient_write_index(void* user, const Video_Frame_Index* index) {
  auto* g = (Gradient_Task*)user;
  const Media_Stream_Task* t = g->input.task;
  return media_intraframe_cache_write(&t->folders, &g->source, t->jobs->logger, index);
}

bool _gradient_write_strip(void* user, const uint32_t* colours, int64_t n) {
  auto* g = (Gradient_Task*)user;
  const Media_Stream_Task* t = g->input.task;
  // A count of zero or less gives an empty span; cast directly, -1 would become a huge size.
  std::span<const uint32_t> strip(colours, n > 0 ? (size_t)n : 0);
  return media_gradient_cache_write(&t->folders, &g->source, t->jobs->logger, strip);
}

}  // namespace

Media_Cache_Source media_stream_cache_source(const Media_File* media, const Media_Stream& stream) {
  Media_Cache_Source s;
  s.file_name = media->file_name;
  if (media->sequence.frame_count > 0) {
    // A sequence is identified by its first frame's path, with the frame count in place of a byte
    // size, so one that grew from 100 to 120 frames yields a different source.
    s.stat_path = media_sequence_frame_path(media->full_path, media->sequence.digit_count,
                                            media->sequence.start_number);
    s.size = media->sequence.frame_count;
  } else {
    s.stat_path = media->full_path;
    s.size = media->input.size;
  }
  s.stream_index = stream.index;
  return s;
}

bool media_stream_task_wanted(const Media_File* media, int64_t slot) {
  const Media_Stream& s = media->streams[slot];
  // A missing record counts as wanted, and so does one whose task is queued or running, since only
  // the ready flags are looked at.
  if (s.kind == Media_Stream_Kind::audio) return !s.waveform || !s.waveform->waveform_ready.load();
  if (s.kind == Media_Stream_Kind::video) {
    return !s.gradient || !s.gradient->gradient_ready.load() || !s.gradient->intraframe_ready.load();
  }
  return false;
}

bool media_stream_task_queue(Media_Jobs* jobs, Media_File* media, int64_t slot) {
  Media_Stream& s = media->streams[slot];
  Pool_Task_Procedure procedure = nullptr;
  if (s.kind == Media_Stream_Kind::audio) {
    procedure = jobs->services.generate_waveform;
    // Made only when there is a procedure to fill it; a record left by an earlier task is reused.
    if (procedure && !s.waveform) s.waveform = new (std::nothrow) Audio_Waveform();
    if (!s.waveform) return false;
  } else if (s.kind == Media_Stream_Kind::video) {
    procedure = jobs->services.generate_video_gradient;
    if (procedure && !s.gradient) s.gradient = new (std::nothrow) Video_Gradient_State();
    if (!s.gradient) return false;
  }
  // Streams that are neither audio nor video end here, as do those whose service is not set.
  if (!procedure) return false;
  auto* t = new (std::nothrow) Media_Stream_Task{jobs, media, slot, {}};
  if (!t) return false;
  if (jobs->editor.cache_folders) jobs->editor.cache_folders(jobs->editor.user, &t->folders);
  // Raised before the task exists, so a removal never frees what it uses.
  media->inflight_tasks.fetch_add(1, std::memory_order_acq_rel);
  media->stream_tasks_running.fetch_add(1, std::memory_order_acq_rel);
  if (jobs->pending_jobs) jobs->pending_jobs->fetch_add(1, std::memory_order_acq_rel);
  // The worker may finish and delete the record before this call returns, so the counters are
  // raised above and the record is not touched below.
  pool_add_task(jobs->pool, nullptr, procedure, t, slot);
  return true;
}

void media_thread_generate_waveform(Pool_Task* task) {
  auto* t = (Media_Stream_Task*)task->data;
  const Media_Stream& stream = t->media->streams[t->slot];
  Task_Input input{t, {-1, 0, 0}};
  Waveform_Job job{};
  // The callbacks get a pointer to a local, which works because the builder runs to its end inside
  // this function.
  job.services = {&input, _open, _close, _cancelled, _redraw};
  job.logger = t->jobs->logger;
  job.media_name = media_cache_media_name(t->media->full_path);
  job.cache_folders = t->folders;
  job.cache_source = media_stream_cache_source(t->media, stream);
  job.out = stream.waveform;
  const Media_Registry_Context* r = t->jobs->registry_context;
  job.waveform_data_changed = r ? r->waveform_changed : nullptr;
  media_generate_waveform(&job);
  // Reached whatever the builder returned. A build that was cancelled or failed leaves
  // waveform_ready unset, so media_stream_task_wanted still answers true.
  _task_end(t);
}

void media_thread_generate_video_gradient(Pool_Task* task) {
  auto* t = (Media_Stream_Task*)task->data;
  const Media_Stream& stream = t->media->streams[t->slot];
  Gradient_Task g{{t, {-1, 0, 0}}, media_stream_cache_source(t->media, stream), media_cache_media_name(t->media->full_path)};
  Video_Gradient_Job job{};
  // The gradient's own callbacks read this as a Gradient_Task, the shared ones as the Task_Input
  // at its start.
  job.services.user = &g;
  job.services.open_input = _open;
  job.services.close_input = _close;
  job.services.cancelled = _cancelled;
  job.services.request_redraw = _redraw;
  job.services.cache_load = _gradient_cache_load;
  job.services.cache_write_index = _gradient_write_index;
  job.services.cache_write_strip = _gradient_write_strip;
  job.logger = t->jobs->logger;
  job.media_name = g.name;
  job.stream_index = stream.index;
  job.duration_us = t->media->duration_us;
  job.frame_rate_num = stream.frame_rate_num;
  job.frame_rate_den = stream.frame_rate_den;
  job.last_frame_pts = stream.last_frame_pts;
  job.out = stream.gradient;
  const Media_Registry_Context* r = t->jobs->registry_context;
  job.video_gradient_data_changed = r ? r->video_gradient_changed : nullptr;
  media_generate_video_gradient(&job);
  _task_end(t);
}

void media_stream_analyses_free(Media_File* media) {
  for (Media_Stream& s : media->streams) {
    if (s.waveform) multiwave_free_product(&s.waveform->waveform);
    delete s.waveform;
    delete s.gradient;
    // Cleared so that a second call finds nothing to free and a later queueing makes new records.
    s.waveform = nullptr;
    s.gradient = nullptr;
  }
}
