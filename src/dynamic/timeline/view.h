#pragma once
// One read-only way into a revision of the timeline document. The live
// document gives one (for the application thread, which edits it), and so
// does a published document snapshot (for every other thread). The
// evaluators read through a view, so they give the same result from either.
//
// A view's pools are indexed by slot like the document's own, with the
// document's live bits and generations, so a handle resolves in a view
// exactly as it does in the live pools.

#include <cstdint>
#include <string_view>

#include "lib/container/slot_map/lock_free_slot_map.h"
#include "src/dynamic/timeline/document.h"

template <typename T>
struct View_Pool {
  const T* records;            // by slot, 0 .. highest_index
  const uint64_t* live;        // one bit per slot
  const uint32_t* generation;  // by slot
  int64_t highest_index;       // no slot above it is live
};

struct Document_View {
  View_Pool<Clip> clips;
  const Clip_Text* clip_texts;  // by clip slot
  View_Pool<Track> tracks;
  View_Pool<Effect> effects;  // keyframe arrays point into the same revision
  View_Pool<Transition> transitions;
  const Track_Handle* video_tracks;
  int64_t video_track_count;
  const Track_Handle* audio_tracks;
  int64_t audio_track_count;
  // The time index of this revision: per track slot, clips sorted by start.
  const Clip_Time_Index_List* time_lists;
  int64_t time_list_count;
  uint8_t kinds_present;
  // clip whose effect field is being edited: evaluated unsmoothed
  Clip_Handle field_editor_clip;
  int64_t revision;
  int64_t sequence_timebase;
  int64_t master_video_size_x, master_video_size_y;
  uint32_t encode_begin, encode_end;
  bool has_encode_begin, has_encode_end;
};

// The live document's view. Only for the thread that edits the document:
// it reads the pools and the time index without any hold. The time index
// must be in sync (clip_time_index_sync) for the time lists to match.
Document_View document_view(const Timeline_Document* doc);

template <typename T>
bool view_pool_is_live(const View_Pool<T>* pool, int64_t index) {
  return index > 0 && index <= pool->highest_index && (pool->live[index >> 6] >> (index & 63) & 1) != 0;
}

template <typename T, typename H>
const T* view_pool_get(const View_Pool<T>* pool, H handle) {
  using Tr = Lf_Handle_Traits<H>;
  int64_t index = Tr::index(handle);
  if (!view_pool_is_live(pool, index)) return nullptr;
  if (pool->generation[index] != Tr::generation(handle)) return nullptr;
  return &pool->records[index];
}

const Clip* clip_get(const Document_View* view, Clip_Handle h);
const Track* track_get(const Document_View* view, Track_Handle h);
const Effect* effect_get(const Document_View* view, Effect_Handle h);
const Transition* transition_get(const Document_View* view, Transition_Handle h);
std::string_view clip_text_get(const Document_View* view, const Clip* clip);

// The clip whose [start, end) on track slot `track_slot` contains t; 0 if none.
Clip_Handle clip_time_index_lookup(const Document_View* view, uint32_t track_slot, int64_t t);
// The same search in one list.
Clip_Handle clip_time_list_find(const Clip_Time_Index_List* list, int64_t t);
// The largest clip end of the revision; 0 when it has no clips.
int64_t timeline_end_time(const Document_View* view);
