#pragma once
// Per-track sorted lists of clip ranges, rebuilt when the timeline revision
// changed and published to other threads through a double buffer.

#include <cstdint>

#include "src/dynamic/timeline/document.h"

void clip_time_index_sync(Timeline_Document* doc);
// The clip whose [start, end) on track slot `track_slot` contains t; 0 if none.
Clip_Handle clip_time_index_lookup(Timeline_Document* doc, uint32_t track_slot, int64_t t);

// Readers on other threads hold the current buffer while they read it; the
// builder waits for them before it rewrites that buffer. Hold it briefly and
// never across a sync on the same thread.
struct Clip_Time_Index_Reader {
  const Clip_Time_Index_Buffer* buffer;
  int64_t which;
};
Clip_Time_Index_Reader clip_time_index_read_begin(Clip_Time_Index* index);
void clip_time_index_read_end(Clip_Time_Index* index, Clip_Time_Index_Reader reader);

// Clip count of a media file in the last build; `used` also counts it as a
// used proxy of a clip's media.
int64_t clip_time_index_media_count(const Clip_Time_Index* index, Asset_Hash media, bool* used);

int64_t timeline_end_time(const Timeline_Document* doc);
Track_Handle video_track_for_range(Timeline_Document* doc, int64_t start, int64_t length);
