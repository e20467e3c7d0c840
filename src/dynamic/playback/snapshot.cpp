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

// The pool's slots up to its highest index, as bytes: dead records come
// along but are never reached, since the view checks the live bits first.
template <typename T, int64_t N, typename H>
T* _copy_pool(Arena* arena, const Fixed_Slot_Map<T, N, H>* map, View_Pool<T>* out) {
  int64_t n = map->highest_index + 1;
  int64_t words = (map->highest_index >> 6) + 1;
  T* records = _push<T>(arena, n);
  uint64_t* live = _push<uint64_t>(arena, words);
  uint32_t* generation = _push<uint32_t>(arena, n);
  if (!records || !live || !generation) return nullptr;
  std::memcpy((void*)records, (const void*)map->records, sizeof(T) * (size_t)n);
  std::memcpy(live, map->live, sizeof(uint64_t) * (size_t)words);
  std::memcpy(generation, map->generation, sizeof(uint32_t) * (size_t)n);
  *out = {records, live, generation, map->highest_index};
  return records;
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

  Clip* clips = _copy_pool(arena, &doc->clips, &v.clips);
  Effect* effects = _copy_pool(arena, &doc->effects, &v.effects);
  if (!clips || !effects || !_copy_pool(arena, &doc->tracks, &v.tracks) ||
      !_copy_pool(arena, &doc->transitions, &v.transitions)) {
    return false;
  }

  // Clip texts: one run of used bytes, one entry per slot.
  int64_t text_bytes = 0;
  fixed_slot_map_each_live(&doc->clips, [&](int64_t i) { text_bytes += doc->clip_texts[i].length; });
  Clip_Text* texts = _push<Clip_Text>(arena, doc->clips.highest_index + 1);
  uint8_t* text_run = _push<uint8_t>(arena, text_bytes);
  if (!texts || !text_run) return false;
  std::memset(texts, 0, sizeof(Clip_Text) * (size_t)(doc->clips.highest_index + 1));
  int64_t at = 0;
  fixed_slot_map_each_live(&doc->clips, [&](int64_t i) {
    const Clip_Text& source = doc->clip_texts[i];
    if (!source.data) return;
    if (source.length > 0) std::memcpy(text_run + at, source.data, (size_t)source.length);
    texts[i] = {text_run + at, source.length, source.length};
    at += source.length;
  });
  v.clip_texts = texts;

  // Keyframes: one run; each live effect's channels point into it.
  int64_t keyframe_count = 0;
  fixed_slot_map_each_live(&doc->effects, [&](int64_t i) {
    for (const Keyframe_Channel& ch : doc->effects.records[i].channels) keyframe_count += ch.keyframes.count;
  });
  Keyframe* keys = _push<Keyframe>(arena, keyframe_count);
  if (!keys) return false;
  int64_t key_at = 0;
  fixed_slot_map_each_live(&doc->effects, [&](int64_t i) {
    for (Keyframe_Channel& ch : effects[i].channels) {
      int64_t n = ch.keyframes.count;
      if (n > 0) std::memcpy((void*)(keys + key_at), (const void*)ch.keyframes.data, sizeof(Keyframe) * (size_t)n);
      ch.keyframes = {n > 0 ? keys + key_at : nullptr, n, n};
      key_at += n;
    }
  });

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
