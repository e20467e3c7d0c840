#pragma once
// One read-only way into a revision of the timeline document. The live
// document gives one (for the application thread, which edits it), and so
// does a published document snapshot (for every other thread). The
// evaluators read through a view, so they give the same result from either.
//
// A view's pools have the document's live bits and generations by slot, so
// a handle resolves in a view exactly as it does in the live pools. Their
// records are by slot in the live document's view; a snapshot holds only
// the live ones, packed, and says by slot where each one is.

#include <cstdint>
#include <string_view>

#include "lib/container/slot_map/lock_free_slot_map.h"
#include "src/dynamic/timeline/document.h"

template <typename T>
struct View_Pool {
  const T* records;            // by slot, or by place (see `place`)
  const uint64_t* live;        // one bit per slot
  const uint32_t* generation;  // by slot
  const uint32_t* place;       // by slot: a live record's place; null when records are by slot
  int64_t highest_index;       // no slot above it is live
};

// An effect as a view gives it: the record's leading fields and its
// channels up to the last one in use (the later ones are all zero and read
// as empty). Keyframe arrays point into the same revision.
struct View_Effect {
  Effect_Handle handle;
  uint8_t flags;
  Effect_Variant params;
  const Keyframe_Channel* channels;
  int64_t channel_count;
};

struct Document_View {
  View_Pool<Clip> clips;
  const Clip_Text* clip_texts;  // in the order of the clip records
  View_Pool<Track> tracks;
  // Effects: the live document's view reads the pool's whole records; a
  // snapshot holds only `effect_copies` by place (records then null), so
  // that it carries no unused channels.
  View_Pool<Effect> effects;
  const View_Effect* effect_copies;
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

// Where the record of live slot `index` is.
template <typename T>
int64_t view_pool_place(const View_Pool<T>* pool, int64_t index) {
  return pool->place ? (int64_t)pool->place[index] : index;
}

// The record of live slot `index`.
template <typename T>
const T* view_pool_record(const View_Pool<T>* pool, int64_t index) {
  return &pool->records[view_pool_place(pool, index)];
}

template <typename T, typename H>
const T* view_pool_get(const View_Pool<T>* pool, H handle) {
  using Tr = Lf_Handle_Traits<H>;
  int64_t index = Tr::index(handle);
  if (!view_pool_is_live(pool, index)) return nullptr;
  if (pool->generation[index] != Tr::generation(handle)) return nullptr;
  return view_pool_record(pool, index);
}

const Clip* clip_get(const Document_View* view, Clip_Handle h);
const Track* track_get(const Document_View* view, Track_Handle h);
// false when the handle does not resolve in the view (`out` untouched).
bool effect_get(const Document_View* view, Effect_Handle h, View_Effect* out);
const Transition* transition_get(const Document_View* view, Transition_Handle h);
std::string_view clip_text_get(const Document_View* view, const Clip* clip);

// The clip whose [start, end) on track slot `track_slot` contains t; 0 if none.
Clip_Handle clip_time_index_lookup(const Document_View* view, uint32_t track_slot, int64_t t);
// The same search in one list.
Clip_Handle clip_time_list_find(const Clip_Time_Index_List* list, int64_t t);
// The largest clip end of the revision; 0 when it has no clips.
int64_t timeline_end_time(const Document_View* view);
