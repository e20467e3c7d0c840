/*
 * Keeps a list of clip ranges per track slot, sorted by start, and clip counts per media hash.
 * clip_time_index_sync fills the buffer that is not current and then makes it current, while
 * readers pin a buffer through its counter from read_begin to read_end. The media counts lie
 * outside the two buffers and are rewritten in place, so a pin does not cover them. Lookups see
 * the state of the last sync, not later edits.
 */
#include "src/dynamic/timeline/time_index.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "src/dynamic/timeline/view.h"

namespace {

bool _list_push(Clip_Time_Index_List* list, const Clip_Time_Index_Entry& e) {
  // A failed realloc leaves the old block and the count valid; the entry is just not added.
  if (list->count == list->capacity) {
    int64_t capacity = list->capacity < 8 ? 8 : list->capacity * 2;
    auto* data = (Clip_Time_Index_Entry*)std::realloc(list->data, sizeof(e) * (size_t)capacity);
    if (!data) return false;
    list->data = data;
    list->capacity = capacity;
  }
  list->data[list->count++] = e;
  return true;
}

// count < 0 marks a hash seen only as a proxy of a used media file
constexpr int64_t PROXY_ONLY = -1;

// The slot is taken from the low bits alone, so the high bits are folded into them.
uint64_t _mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// Linear probing: returns the slot holding the hash or the first empty one, where hash 0 means
// empty. The mask needs a power of two as capacity, and for an absent hash the loop ends only
// because _media_count_reset keeps slots free.
Media_Clip_Count* _media_slot(Clip_Time_Index* index, Asset_Hash hash) {
  uint64_t mask = (uint64_t)index->media_count_capacity - 1;
  for (uint64_t i = _mix(hash) & mask;; i = (i + 1) & mask) {
    Media_Clip_Count* s = &index->media_counts[i];
    if (s->hash == hash || s->hash == 0) return s;
  }
}

void _media_count_reset(Clip_Time_Index* index, int64_t needed) {
  // Doubling from 16 keeps the capacity a power of two. Ten clips with media ask for 21 entries,
  // and 21 + 10 = 31 takes 16 to 32.
  int64_t capacity = index->media_count_capacity < 16 ? 16 : index->media_count_capacity;
  while (capacity < needed + needed / 2) capacity *= 2;  // load at most 2/3
  if (capacity != index->media_count_capacity) {
    auto* data = (Media_Clip_Count*)std::realloc(index->media_counts, sizeof(Media_Clip_Count) * (size_t)capacity);
    if (!data) {
      // Capacity 0 turns counting off until a later reset succeeds; media_counts keeps the old
      // block for that realloc.
      index->media_count_capacity = 0;
      return;
    }
    index->media_counts = data;
    index->media_count_capacity = capacity;
  }
  std::fill(index->media_counts, index->media_counts + capacity, Media_Clip_Count{0, 0});
}

}  // namespace

Clip_Time_Index_Reader clip_time_index_read_begin(Clip_Time_Index* index) {
  for (;;) {
    int64_t c = index->current.load(std::memory_order_acquire);
    index->readers[c].fetch_add(1, std::memory_order_acq_rel);
    // The builder may have flipped between the load and the increment and found the counter at 0,
    // so a changed current means undoing the pin and trying again.
    if (index->current.load(std::memory_order_acquire) == c) return {&index->buffers[c], c};
    index->readers[c].fetch_sub(1, std::memory_order_acq_rel);
  }
}

void clip_time_index_read_end(Clip_Time_Index* index, Clip_Time_Index_Reader reader) {
  // Uses the index taken at the start, as current may have flipped since.
  index->readers[reader.which].fetch_sub(1, std::memory_order_acq_rel);
}

void clip_time_index_sync(Timeline_Document* doc) {
  Clip_Time_Index* index = &doc->time_index;
  // Both counts only grow, and the effect-only one by what those edits
  // added to the revision: any other edit changes the difference.
  int64_t revision = doc->timeline_revision - doc->effect_only_revisions;
  // With revision 12 and an effect-only count of 3 the key is 9; one more effect-only revision
  // gives 13 - 4, still 9, and nothing is rebuilt.
  if (index->built_once && revision == index->built_at_revision) return;
  index->built_at_revision = revision;
  index->built_once = true;
  int64_t c = index->current.load(std::memory_order_acquire);
  int64_t target = 1 - c;
  // A reader that loaded the target before the last flip may still be in it.
  while (index->readers[target].load(std::memory_order_acquire) != 0) std::this_thread::yield();
  Clip_Time_Index_Buffer* buffer = &index->buffers[target];
  for (auto& list : buffer->lists) list.count = 0;
  buffer->kinds_present = 0;

  int64_t live_media = 0;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i) && doc->clips.records[i].src) live_media++;
  }
  // every media hash, and at most as many proxy hashes
  _media_count_reset(index, live_media * 2 + 1);
  bool counting = index->media_count_capacity > 0;

  int64_t largest_end = 0;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* clip = &doc->clips.records[i];
    if (clip->src && counting) {
      Media_Clip_Count* s = _media_slot(index, clip->src);
      // A new slot or one with the proxy mark starts from 0; counting up from -1 would lose a
      // clip.
      if (s->hash == 0 || s->count == PROXY_ONLY) s->count = 0;
      s->hash = clip->src;
      s->count++;
      Media_Info info;
      if (doc->services.media_info && doc->services.media_info(doc->services.user, clip->src, &info) &&
          info.proxy) {
        Media_Clip_Count* p = _media_slot(index, info.proxy);
        // A proxy that a clip also uses directly keeps its real count.
        if (p->hash == 0) {
          p->hash = info.proxy;
          p->count = PROXY_ONLY;
        }
      }
    }
    int64_t end = clip_end(clip);
    _list_push(&buffer->lists[handle_index(clip->track) % TRACK_POOL_SIZE], {clip->handle, clip->timeline_start, end});
    if ((int64_t)clip->type < 8) buffer->kinds_present |= (uint8_t)(1u << (int)clip->type);
    largest_end = std::max(largest_end, end);
  }
  doc->timeline_end_seconds = (double)largest_end / 1e9;
  for (auto& list : buffer->lists) {
    if (list.count > 1) {
      std::sort(list.data, list.data + list.count,
                [](const Clip_Time_Index_Entry& a, const Clip_Time_Index_Entry& b) { return a.start < b.start; });
    }
  }
  // The release store pairs with the acquire loads in read_begin: whoever sees the new index sees
  // the finished lists, so this buffer may not be written after it.
  index->current.store(target, std::memory_order_release);
  if (doc->services.media_usage_changed) doc->services.media_usage_changed(doc->services.user, index);
}

int64_t clip_time_index_media_count(const Clip_Time_Index* index, Asset_Hash media, bool* used) {
  if (used) *used = false;
  if (!media || index->media_count_capacity == 0) return 0;
  const Media_Clip_Count* s = _media_slot(const_cast<Clip_Time_Index*>(index), media);
  if (s->hash != media) return 0;
  if (used) *used = true;
  return s->count == PROXY_ONLY ? 0 : s->count;
}

Clip_Handle clip_time_index_lookup(Timeline_Document* doc, uint32_t track_slot, int64_t t) {
  if (track_slot >= TRACK_POOL_SIZE) return 0;
  Clip_Time_Index_Reader r = clip_time_index_read_begin(&doc->time_index);
  Clip_Handle found = clip_time_list_find(&r.buffer->lists[track_slot], t);
  clip_time_index_read_end(&doc->time_index, r);
  return found;
}

int64_t timeline_end_time(const Timeline_Document* doc) {
  Document_View view = document_view(doc);
  return timeline_end_time(&view);
}

Track_Handle video_track_for_range(Timeline_Document* doc, int64_t start, int64_t length) {
  if (doc->video_track_count == 0) return track_create(doc, true);
  Track_Handle last = doc->video_tracks[doc->video_track_count - 1];
  // Compares half-open ranges of the clips themselves, so a stale index does not matter. With a
  // clip over 0 to 10 on the last track, a start of 10 fits there and a start of 9 gets a new
  // track.
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    const Clip* c = &doc->clips.records[i];
    if (c->track == last && c->timeline_start < start + length && start < clip_end(c)) {
      return track_create(doc, true);
    }
  }
  return last;
}
