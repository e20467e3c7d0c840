#pragma once
// The stream tasks: a media file's waveforms, colour strips and frame
// indexes, built once on pool workers through our own input and kept in the
// media cache files so the next open reads them instead.

#include <cstdint>

#include "src/dynamic/media/cache.h"

struct Media_File;
struct Media_Stream;
struct Media_Jobs;
struct Pool_Task;

// What one queued task owns: its media (kept alive by the media's
// `inflight_tasks`), the stream's slot and where its cache files go.
struct Media_Stream_Task {
  Media_Jobs* jobs;
  Media_File* media;
  int64_t slot;
  Media_Cache_Folders folders;
};

// What the stream's cache files are keyed and checked by.
Media_Cache_Source media_stream_cache_source(const Media_File* media, const Media_Stream& stream);

// Queues the task for the stream in `slot`, making the stream's analysis
// record first; false (nothing queued) when memory ran out.
bool media_stream_task_queue(Media_Jobs* jobs, Media_File* media, int64_t slot);
// Whether the stream still wants its task: an audio stream without its
// waveform, a video stream without its strip or its index.
bool media_stream_task_wanted(const Media_File* media, int64_t slot);

// The pool tasks (Media_Services' generate_waveform and
// generate_video_gradient).
void media_thread_generate_waveform(Pool_Task* task);
void media_thread_generate_video_gradient(Pool_Task* task);

// Frees the streams' analysis records (the media's resources are being
// released and no task holds it).
void media_stream_analyses_free(Media_File* media);
