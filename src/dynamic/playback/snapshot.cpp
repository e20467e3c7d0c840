#include "src/dynamic/playback/snapshot.h"

#include <cstring>

#include "src/dynamic/timeline/time_index.h"

namespace {

// A slot that once held a much larger project gives the excess back.
constexpr size_t KEEP_SLACK_BYTES = size_t(16) << 20;

template <typename T>
T* _push(Arena* arena, int64_t count) {
  return arena_push_array<T>(arena, (size_t)(count > 0 ? count : 1));
}

// Live bits and generations up to the highest slot, and each live slot's
// place among the `count` live records (slot order).
template <typename T, int64_t N, typename H>
bool _copy_slots(Arena* arena, const Fixed_Slot_Map<T, N, H>* map, uint64_t** live, uint32_t** generation,
                 uint32_t** place, int64_t* count) {
  int64_t n = map->highest_index + 1;
  int64_t words = (map->highest_index >> 6) + 1;
  *live = _push<uint64_t>(arena, words);
  *generation = _push<uint32_t>(arena, n);
  *place = _push<uint32_t>(arena, n);
  if (!*live || !*generation || !*place) return false;
  std::memcpy(*live, map->live, sizeof(uint64_t) * (size_t)words);
  std::memcpy(*generation, map->generation, sizeof(uint32_t) * (size_t)n);
  int64_t at = 0;
  fixed_slot_map_each_live(map, [&](int64_t i) { (*place)[i] = (uint32_t)at++; });
  *count = at;
  return true;
}

// The pool's live records packed in slot order; dead slots take no bytes
// beyond their live bit, generation and place.
template <typename T, int64_t N, typename H>
bool _copy_pool(Arena* arena, const Fixed_Slot_Map<T, N, H>* map, View_Pool<T>* out) {
  uint64_t* live;
  uint32_t* generation;
  uint32_t* place;
  int64_t count;
  if (!_copy_slots(arena, map, &live, &generation, &place, &count)) return false;
  T* records = _push<T>(arena, count);
  if (!records) return false;
  // runs of live slots in one copy each (a pool without holes is one run)
  for (int64_t i = 1; i <= map->highest_index;) {
    if (!fixed_slot_map_is_live(map, i)) {
      i++;
      continue;
    }
    int64_t end = i + 1;
    while (end <= map->highest_index && fixed_slot_map_is_live(map, end)) end++;
    std::memcpy((void*)&records[place[i]], (const void*)&map->records[i], sizeof(T) * (size_t)(end - i));
    i = end;
  }
  *out = {records, live, generation, place, map->highest_index};
  return true;
}

// Effects: per live slot the record's leading fields with its channels up
// to the last one in use (a record carries 16, most kinds use a few) in one
// run, their keyframes in another.
bool _copy_effects(Arena* arena, const Timeline_Document* doc, Document_View* v) {
  const auto* map = &doc->effects;
  uint64_t* live;
  uint32_t* generation;
  uint32_t* place;
  int64_t count;
  if (!_copy_slots(arena, map, &live, &generation, &place, &count)) return false;
  View_Effect* copies = _push<View_Effect>(arena, count);
  if (!copies) return false;
  // the count of channels in use is kept in the copy between the passes
  int64_t channel_count = 0, keyframe_count = 0;
  fixed_slot_map_each_live(map, [&](int64_t i) {
    const Effect& e = map->records[i];
    int64_t used = effect_channels_in_use(&e);
    copies[place[i]].channel_count = used;
    channel_count += used;
    for (int64_t c = 0; c < used; c++) keyframe_count += e.channels[c].keyframes.count;
  });
  Keyframe_Channel* channels = _push<Keyframe_Channel>(arena, channel_count);
  Keyframe* keys = _push<Keyframe>(arena, keyframe_count);
  if (!channels || !keys) return false;
  int64_t channel_at = 0, key_at = 0;
  fixed_slot_map_each_live(map, [&](int64_t i) {
    const Effect& e = map->records[i];
    int64_t used = copies[place[i]].channel_count;
    Keyframe_Channel* run = channels + channel_at;
    if (used > 0) std::memcpy((void*)run, (const void*)e.channels, sizeof(Keyframe_Channel) * (size_t)used);
    for (int64_t c = 0; c < used; c++) {
      Keyframe_Array& keyframes = run[c].keyframes;
      int64_t k = keyframes.count;
      if (k > 0) std::memcpy((void*)(keys + key_at), (const void*)keyframes.data, sizeof(Keyframe) * (size_t)k);
      keyframes = {k > 0 ? keys + key_at : nullptr, k, k};
      key_at += k;
    }
    copies[place[i]] = {e.handle, e.flags, e.params, used > 0 ? run : nullptr, used};
    channel_at += used;
  });
  v->effects = {nullptr, live, generation, place, map->highest_index};
  v->effect_copies = copies;
  return true;
}

template <typename T>
T* _copy_array(Arena* arena, const T* source, int64_t count) {
  T* out = _push<T>(arena, count);
  if (out && count > 0) std::memcpy((void*)out, (const void*)source, sizeof(T) * (size_t)count);
  return out;
}

// Fills `slot` with the document's current revision; false when the arena
// ran out (the slot is then unusable until its next fill).
bool _fill(Document_Snapshot* slot, const Timeline_Document* doc, const Project_Document* project) {
  Arena* arena = &slot->memory;
  arena_reset(arena);
  Document_View v = document_view(doc);

  if (!_copy_pool(arena, &doc->clips, &v.clips) || !_copy_pool(arena, &doc->tracks, &v.tracks) ||
      !_copy_pool(arena, &doc->transitions, &v.transitions) || !_copy_effects(arena, doc, &v)) {
    return false;
  }

  // Clip texts: one run of used bytes, one entry per clip record.
  int64_t clip_count = 0, text_bytes = 0;
  fixed_slot_map_each_live(&doc->clips, [&](int64_t i) {
    clip_count++;
    text_bytes += doc->clip_texts[i].length;
  });
  Clip_Text* texts = _push<Clip_Text>(arena, clip_count);
  uint8_t* text_run = _push<uint8_t>(arena, text_bytes);
  if (!texts || !text_run) return false;
  std::memset(texts, 0, sizeof(Clip_Text) * (size_t)clip_count);
  int64_t at = 0;
  fixed_slot_map_each_live(&doc->clips, [&](int64_t i) {
    const Clip_Text& source = doc->clip_texts[i];
    if (!source.data) return;
    if (source.length > 0) std::memcpy(text_run + at, source.data, (size_t)source.length);
    texts[v.clips.place[i]] = {text_run + at, source.length, source.length};
    at += source.length;
  });
  v.clip_texts = texts;

  v.video_tracks = _copy_array(arena, doc->video_tracks, doc->video_track_count);
  v.audio_tracks = _copy_array(arena, doc->audio_tracks, doc->audio_track_count);
  if (!v.video_tracks || !v.audio_tracks) return false;

  // The time lists up to the last one in use, entries in one run.
  const Clip_Time_Index_List* lists = v.time_lists;
  int64_t list_count = 0, entry_count = 0;
  for (int64_t i = 0; i < v.time_list_count; i++) {
    if (lists[i].count > 0) list_count = i + 1;
    entry_count += lists[i].count;
  }
  Clip_Time_Index_List* list_copy = _push<Clip_Time_Index_List>(arena, list_count);
  Clip_Time_Index_Entry* entries = _push<Clip_Time_Index_Entry>(arena, entry_count);
  if (!list_copy || !entries) return false;
  int64_t entry_at = 0;
  for (int64_t i = 0; i < list_count; i++) {
    int64_t n = lists[i].count;
    if (n > 0) std::memcpy(entries + entry_at, lists[i].data, sizeof(Clip_Time_Index_Entry) * (size_t)n);
    list_copy[i] = {entries + entry_at, n, n};
    entry_at += n;
  }
  v.time_lists = list_copy;
  v.time_list_count = list_count;

  slot->view = v;
  slot->settings = {};
  if (project) {
    slot->settings.audio_sample_rate = project->audio_sample_rate;
    slot->settings.audio_bitrate = project->audio_bitrate;
    slot->settings.bits_per_pixel = project->bits_per_pixel;
    slot->settings.render_settings = project->render_settings;
  }
  if (arena->committed > arena->position * 2 + KEEP_SLACK_BYTES) arena_decommit(arena, arena->position * 2);
  return !arena->out_of_memory;
}

}  // namespace

bool document_snapshots_init(Document_Snapshots* snapshots, const Logger* logger) {
  snapshots->logger = logger;
  snapshots->current.store(-1, std::memory_order_seq_cst);
  snapshots->published_once = false;
  snapshots->published_revision = 0;
  snapshots->ready = true;
  for (Document_Snapshot& slot : snapshots->slots) {
    slot.readers.store(0, std::memory_order_relaxed);
    if (!arena_init_large(&slot.memory, DOCUMENT_SNAPSHOT_RESERVE, 0)) snapshots->ready = false;
  }
  if (!snapshots->ready) {
    LOG_ERRORF(logger, "[playback] The document snapshots could not reserve their memory");
    document_snapshots_fini(snapshots);
  }
  return snapshots->ready;
}

void document_snapshots_fini(Document_Snapshots* snapshots) {
  snapshots->current.store(-1, std::memory_order_seq_cst);
  for (Document_Snapshot& slot : snapshots->slots) {
    arena_destroy(&slot.memory);
    slot.view = {};
  }
  snapshots->ready = false;
  snapshots->published_once = false;
}

Snapshot_Publish document_snapshot_publish(Document_Snapshots* snapshots, Timeline_Document* doc,
                                           const Project_Document* project) {
  clip_time_index_sync(doc);
  if (snapshots->published_once && doc->timeline_revision == snapshots->published_revision) {
    return Snapshot_Publish::unchanged;
  }
  if (!snapshots->ready) return Snapshot_Publish::out_of_memory;
  int32_t current = snapshots->current.load(std::memory_order_seq_cst);
  // The lowest free slot, so that with brief readers two slots take turns
  // and the others keep no pages.
  Document_Snapshot* slot = nullptr;
  for (int32_t i = 0; i < DOCUMENT_SNAPSHOT_SLOTS && !slot; i++) {
    // A reader that counts itself in after this check sees that the slot is
    // not the newest and backs out (both sides are sequentially consistent).
    if (i != current && snapshots->slots[i].readers.load(std::memory_order_seq_cst) == 0) {
      slot = &snapshots->slots[i];
    }
  }
  if (!slot) {
    snapshots->busy_count++;
    return Snapshot_Publish::busy;
  }
  if (!_fill(slot, doc, project)) {
    // once per revision: the frame tries again until the next change
    if (doc->timeline_revision != snapshots->failed_revision) {
      LOG_ERRORF(snapshots->logger, "[playback] Revision %lld could not be copied for playback: out of memory",
                 (long long)doc->timeline_revision);
    }
    snapshots->failed_revision = doc->timeline_revision;
    arena_reset(&slot->memory);
    return Snapshot_Publish::out_of_memory;
  }
  snapshots->current.store((int32_t)(slot - snapshots->slots), std::memory_order_seq_cst);
  snapshots->published_revision = doc->timeline_revision;
  snapshots->published_once = true;
  snapshots->publish_count++;
  return Snapshot_Publish::published;
}

const Document_Snapshot* document_snapshot_acquire(Document_Snapshots* snapshots) {
  for (;;) {
    int32_t c = snapshots->current.load(std::memory_order_seq_cst);
    if (c < 0) return nullptr;
    Document_Snapshot* slot = &snapshots->slots[c];
    slot->readers.fetch_add(1, std::memory_order_seq_cst);
    // Still the newest: the publisher cannot pick it until we count out.
    if (snapshots->current.load(std::memory_order_seq_cst) == c) return slot;
    slot->readers.fetch_sub(1, std::memory_order_seq_cst);
  }
}

void document_snapshot_release(Document_Snapshots* snapshots, const Document_Snapshot* snapshot) {
  if (!snapshot) return;
  snapshots->slots[snapshot - snapshots->slots].readers.fetch_sub(1, std::memory_order_seq_cst);
}
