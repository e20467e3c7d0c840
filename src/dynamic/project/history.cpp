/*
 * Undo and redo work by copying the whole timeline and project document into one memory block per
 * step and copying it back. A checkpoint captures the live state, drops the redo steps and then
 * the oldest steps that exceed the limits, and appends the new copy as the current step. Undo and
 * redo restore the neighbouring step and move the current index, leaving the stored steps in
 * place. While a script batch is suspended, checkpoints only set a pending flag, and ending the
 * suspension turns them into one step. The running byte total covers just the stored snapshots, so
 * it is updated when one is appended or freed.
 */
#include "src/dynamic/project/history.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/dynamic/common.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/translate.h"

// The document values of a snapshot: the fixed-size values inline, each list
// only as long as it is used (the arrays point into the snapshot's block).
struct History_Document {
  int64_t video_track_count;
  int64_t audio_track_count;
  int64_t master_video_size_x, master_video_size_y;
  int64_t sequence_timebase;
  uint32_t encode_begin, encode_end;
  bool has_encode_begin, has_encode_end;
  // Clip slot i is bit i % 64 of word i / 64, so slot 130 is bit 2 of word 2.
  uint64_t selection_bits[CLIP_POOL_SIZE / 64];
  int64_t selection_count;
  Selected_Item focused;
  Time_Range ranges[SELECTED_RANGES_MAX];
  int64_t range_count;

  int64_t active_media_count;
  int64_t audio_sample_rate;
  int64_t audio_bitrate;
  float bits_per_pixel;
  Render_Settings render_settings;
  Fixed_List16 proxy_suffixes;
  int64_t sequence_rate_count;
  int64_t marker_count;
  int64_t bin_count;
  Bin_ID next_bin_id;

  // These arrays lie in the snapshot's own block, so they are never freed one by one and die with
  // it.
  Track_Handle* video_tracks;
  Track_Handle* audio_tracks;
  uint32_t* selection_generations;  // one per set selection bit, in slot order
  int64_t selection_generation_count;
  Active_Media* active_media;
  Sequence_Rate* sequence_rates;
  Marker* markers;
  Media_Bin* bins;
};

namespace {

// Memory from here is always released with std::free, by this module or once the document owns it,
// so an allocator hook has to return memory that std::free accepts. A snapshot block also needs
// the alignment malloc gives, because the array offsets are only aligned relative to its start.
void* _alloc(History* h, size_t bytes) {
  if (h->allocator.alloc) return h->allocator.alloc(h->allocator.user, bytes);
  return std::malloc(bytes);
}

void _log(Project_State* state, const char* line) {
  const Project_Services& s = state->services;
  if (s.log_info) s.log_info(s.user, (std::string("[project] ") + line).c_str());
}

// Offsets of the arrays inside one snapshot block.
struct Block_Layout {
  // Bytes taken so far; after the last take it is the size to allocate.
  size_t size = 0;
  template <typename T>
  size_t take(int64_t count) {
    // Rounds up to the alignment of T before the array is placed: at size 10, an 8-byte aligned
    // type starts at (10 + 7) / 8 * 8 = 16, and three 8-byte elements move the size on to 40.
    size = (size + alignof(T) - 1) / alignof(T) * alignof(T);
    size_t at = size;
    size += (size_t)count * sizeof(T);
    return at;
  }
};

template <typename T>
T* _at(void* block, size_t offset) {
  return (T*)((uint8_t*)block + offset);
}

template <typename T, int64_t N, typename H>
int64_t _live_count(const Fixed_Slot_Map<T, N, H>* map) {
  int64_t n = 0;
  // Looks only at words that can hold a live slot: a highest index of 130 reads words 0 to 2. An
  // empty pool still reads word 0 and counts nothing there.
  for (int64_t w = 0; w <= map->highest_index >> 6; w++) n += std::popcount(map->live[w]);
  return n;
}

// Empties a pool and puts `count` records back at the slots their handles
// name. Slots that were live and do not come back get a new generation, so a
// handle to a record the restore removed cannot resolve to a later record in
// that slot; free lists are rebuilt so the lowest free index goes first.
template <typename T, int64_t N, typename H, typename Get>
void _pool_restore(Fixed_Slot_Map<T, N, H>* map, int64_t count, Get get) {
  using Tr = Lf_Handle_Traits<H>;
  // Has to run while the live bits are still set, as they say which slots to advance. The mask
  // makes the generation wrap within the bits a handle has for it.
  fixed_slot_map_each_live(map,
                           [&](int64_t i) { map->generation[i] = (map->generation[i] + 1) & Tr::generation_mask; });
  // Clears up to the old highest index, so it must come before that index is reset.
  std::memset((void*)map->records, 0, sizeof(T) * (size_t)(map->highest_index + 1));
  std::memset(map->live, 0, sizeof map->live);
  map->highest_index = 0;
  for (int64_t k = 0; k < count; k++) {
    const T* source = get(k);
    // The record goes back under its old index and generation, so handles held by other restored
    // records and by the selection resolve again. The bytes are copied before `get` is called
    // again, which lets a caller return the same buffer every time.
    T* r = fixed_slot_map_place(map, Tr::index(source->handle), Tr::generation(source->handle));
    if (r) std::memcpy((void*)r, (const void*)source, sizeof(T));
  }
  fixed_slot_map_rebuild(map);
}

// Counts the set bits themselves rather than relying on the selection's `count`, because the
// capture writes one generation per set bit and the array must have room for exactly that many.
int64_t _selection_generation_count(const Clip_Selection* s) {
  int64_t n = 0;
  for (uint64_t w : s->bits) n += std::popcount(w);
  return n;
}

}  // namespace

// Works in two passes over the live document: the first measures every list, the second copies
// into a single block of that size. Both must see the same data, so nothing may change the
// document in between. The block's bytes are not added to the history's total here; the checkpoint
// does that when it stores the snapshot. `snapshot` should come in empty, since a block it already
// holds would be overwritten without being freed.
bool history_capture(Project_State* state, History_Snapshot* snapshot) {
  const Timeline_Document* t = state->timeline;
  const Project_Document* d = &state->document;
  const Project_Services& sv = state->services;

  int64_t clip_count = _live_count(&t->clips);
  int64_t text_bytes = 0;
  fixed_slot_map_each_live(&t->clips, [&](int64_t i) { text_bytes += t->clip_texts[i].length; });
  int64_t track_count = _live_count(&t->tracks);
  int64_t effect_count = _live_count(&t->effects);
  int64_t keyframe_count = 0;
  int64_t channel_count = 0;
  fixed_slot_map_each_live(&t->effects, [&](int64_t i) {
    const Effect& e = t->effects.records[i];
    // Sums the keyframes of every channel, while the copy below takes only channels in use. The
    // reserved run can therefore be longer than what gets filled, but not shorter.
    for (const Keyframe_Channel& ch : e.channels) keyframe_count += ch.keyframes.count;
    channel_count += effect_channels_in_use(&e);
  });
  int64_t transition_count = _live_count(&t->transitions);
  int64_t media_count = d->active_media_count;
  int64_t path_bytes = 0;
  for (int64_t i = 0; i < media_count; i++) {
    History_Media m = {};
    // Without the service, or for a hash it does not know, the entry adds no path bytes but still
    // gets its place in the media array.
    if (sv.media_entry && sv.media_entry(sv.user, d->active_media[i].hash, &m)) path_bytes += m.path_length;
  }
  int64_t selected = _selection_generation_count(&t->clip_selection);

  // Each offset is fixed here and turned into a pointer once the block exists. The size is never
  // zero, because one History_Document is always taken.
  Block_Layout L;
  size_t o_clips = L.take<History_Clip>(clip_count);
  size_t o_tracks = L.take<Track>(track_count);
  size_t o_effects = L.take<History_Effect>(effect_count);
  size_t o_channels = L.take<Keyframe_Channel>(channel_count);
  size_t o_keys = L.take<Keyframe>(keyframe_count);
  size_t o_transitions = L.take<Transition>(transition_count);
  size_t o_media = L.take<History_Media>(media_count);
  size_t o_document = L.take<History_Document>(1);
  size_t o_video = L.take<Track_Handle>(t->video_track_count);
  size_t o_audio = L.take<Track_Handle>(t->audio_track_count);
  size_t o_generations = L.take<uint32_t>(selected);
  size_t o_active = L.take<Active_Media>(d->active_media_count);
  size_t o_rates = L.take<Sequence_Rate>(d->sequence_rate_count);
  size_t o_markers = L.take<Marker>(d->marker_count);
  size_t o_bins = L.take<Media_Bin>(d->bin_count);
  size_t o_texts = L.take<uint8_t>(text_bytes);
  size_t o_paths = L.take<char>(path_bytes);

  void* block = _alloc(&state->history, L.size);
  // No field of the snapshot has been written yet, so a failure leaves the caller's struct as it
  // was.
  if (!block) return false;
  History_Snapshot& s = *snapshot;
  s.block = block;
  s.block_bytes = (int64_t)L.size;

  s.clips = _at<History_Clip>(block, o_clips);
  s.texts = _at<uint8_t>(block, o_texts);
  s.clip_count = 0;
  int64_t text_at = 0;
  fixed_slot_map_each_live(&t->clips, [&](int64_t i) {
    History_Clip& c = s.clips[s.clip_count++];
    std::memcpy((void*)&c.record, (const void*)&t->clips.records[i], sizeof(Clip));
    // Clip flags are not part of history: a restored clip comes back with none set.
    c.record.flags = 0;
    const Clip_Text& text = t->clip_texts[i];
    // Texts lie end to end without separators, so offset and length are both needed: lengths 5, 0
    // and 3 give offsets 0, 5 and 5.
    c.text_offset = text_at;
    c.text_length = text.length;
    if (text.length > 0) std::memcpy(s.texts + text_at, text.data, (size_t)text.length);
    text_at += text.length;
  });
  s.text_bytes = text_at;

  s.tracks = _at<Track>(block, o_tracks);
  s.track_count = 0;
  fixed_slot_map_each_live(&t->tracks, [&](int64_t i) {
    std::memcpy((void*)&s.tracks[s.track_count++], (const void*)&t->tracks.records[i], sizeof(Track));
  });

  s.effects = _at<History_Effect>(block, o_effects);
  s.channels = _at<Keyframe_Channel>(block, o_channels);
  s.keyframes = _at<Keyframe>(block, o_keys);
  s.effect_count = 0;
  s.channel_count = 0;
  int64_t key_at = 0;
  fixed_slot_map_each_live(&t->effects, [&](int64_t i) {
    const Effect& source = t->effects.records[i];
    History_Effect& e = s.effects[s.effect_count++];
    // Only the leading bytes of Effect that fit in `head` are copied, and the channels in use
    // follow separately. The restore zeroes whatever is in neither.
    std::memcpy(e.head, (const void*)&source, sizeof e.head);
    // Channels of all effects share one run: effects with 2 and 3 channels in use start at 0 and
    // 2. The restore depends on this order to match keyframe buffers to channels.
    e.channel_first = s.channel_count;
    e.channel_count = effect_channels_in_use(&source);
    e.keyframe_first = key_at;
    for (int64_t c = 0; c < e.channel_count; c++) {
      Keyframe_Channel& ch = s.channels[s.channel_count++];
      std::memcpy((void*)&ch, (const void*)&source.channels[c], sizeof ch);
      int64_t n = ch.keyframes.count;
      // The copied channel still holds the live document's pointer at this point, which is why it
      // can serve as the source. It is cleared right after, so the snapshot never refers to
      // keyframes the document may free.
      if (n > 0) std::memcpy((void*)(s.keyframes + key_at), ch.keyframes.data, (size_t)n * sizeof(Keyframe));
      key_at += n;
      // the count stays to say how many of the run are this channel's
      ch.keyframes.data = nullptr;
      ch.keyframes.capacity = 0;
    }
  });
  s.keyframe_count = key_at;

  s.transitions = _at<Transition>(block, o_transitions);
  s.transition_count = 0;
  fixed_slot_map_each_live(&t->transitions, [&](int64_t i) {
    std::memcpy((void*)&s.transitions[s.transition_count++], (const void*)&t->transitions.records[i],
                sizeof(Transition));
  });

  s.media = _at<History_Media>(block, o_media);
  s.media_count = media_count;
  char* paths = _at<char>(block, o_paths);
  int64_t path_at = 0;
  for (int64_t i = 0; i < media_count; i++) {
    History_Media m = {};
    Asset_Hash hash = d->active_media[i].hash;
    bool known = sv.media_entry && sv.media_entry(sv.user, hash, &m);
    // the registry may not grow a path between the two passes
    if (!known || path_at + m.path_length > path_bytes) m = {};
    // Set after the possible reset, so an entry without registry data still names its media and
    // stays at the same index as in the active media list.
    m.hash = hash;
    if (m.path_length > 0) std::memcpy(paths + path_at, m.path, (size_t)m.path_length);
    // Until here the path points at the registry's memory; from now on it points into the block.
    // Only path_length bytes were copied, so readers must go by the length.
    m.path = paths + path_at;
    path_at += m.path_length;
    s.media[i] = m;
  }

  History_Document* doc = _at<History_Document>(block, o_document);
  s.document = doc;
  *doc = {};
  doc->video_track_count = t->video_track_count;
  doc->audio_track_count = t->audio_track_count;
  doc->master_video_size_x = t->master_video_size_x;
  doc->master_video_size_y = t->master_video_size_y;
  doc->sequence_timebase = t->sequence_timebase;
  doc->encode_begin = t->encode_begin;
  doc->encode_end = t->encode_end;
  doc->has_encode_begin = t->has_encode_begin;
  doc->has_encode_end = t->has_encode_end;
  std::memcpy(doc->selection_bits, t->clip_selection.bits, sizeof doc->selection_bits);
  doc->selection_count = t->clip_selection.count;
  std::memcpy((void*)&doc->focused, (const void*)&t->focused, sizeof(Selected_Item));
  std::memcpy(doc->ranges, t->selected_ranges, sizeof doc->ranges);
  doc->range_count = t->selected_range_count;
  doc->active_media_count = d->active_media_count;
  doc->audio_sample_rate = d->audio_sample_rate;
  doc->audio_bitrate = d->audio_bitrate;
  doc->bits_per_pixel = d->bits_per_pixel;
  doc->render_settings = d->render_settings;
  doc->proxy_suffixes = d->proxy_suffixes;
  doc->sequence_rate_count = d->sequence_rate_count;
  doc->marker_count = d->marker_count;
  doc->bin_count = d->bin_count;
  doc->next_bin_id = d->next_bin_id;

  doc->video_tracks = _at<Track_Handle>(block, o_video);
  std::memcpy(doc->video_tracks, t->video_tracks, (size_t)t->video_track_count * sizeof(Track_Handle));
  doc->audio_tracks = _at<Track_Handle>(block, o_audio);
  std::memcpy(doc->audio_tracks, t->audio_tracks, (size_t)t->audio_track_count * sizeof(Track_Handle));
  doc->selection_generations = _at<uint32_t>(block, o_generations);
  doc->selection_generation_count = 0;
  // Stores generations in ascending slot order without the slot numbers; the restore walks the
  // same bits in the same order to pair them up again.
  for (int64_t w = 0; w < CLIP_POOL_SIZE / 64; w++) {
    uint64_t bits = t->clip_selection.bits[w];
    while (bits) {
      int64_t i = w * 64 + std::countr_zero(bits);
      // Clears the lowest set bit. In word 1, bits 0b10100 give slot 66, then the remaining
      // 0b10000 gives slot 68, then the loop ends.
      bits &= bits - 1;
      doc->selection_generations[doc->selection_generation_count++] = t->clip_selection.generation[i];
    }
  }
  doc->active_media = _at<Active_Media>(block, o_active);
  std::memcpy((void*)doc->active_media, d->active_media, (size_t)d->active_media_count * sizeof(Active_Media));
  doc->sequence_rates = _at<Sequence_Rate>(block, o_rates);
  std::memcpy((void*)doc->sequence_rates, d->sequence_rates, (size_t)d->sequence_rate_count * sizeof(Sequence_Rate));
  doc->markers = _at<Marker>(block, o_markers);
  std::memcpy((void*)doc->markers, d->markers, (size_t)d->marker_count * sizeof(Marker));
  doc->bins = _at<Media_Bin>(block, o_bins);
  std::memcpy((void*)doc->bins, d->bins, (size_t)d->bin_count * sizeof(Media_Bin));
  return true;
}

// Makes the live document equal to the snapshot, which keeps its own memory and can be restored
// again. It returns false with the document unchanged when the snapshot is empty or memory runs
// out. The history's current step is left to the caller.
bool history_restore(Project_State* state, const History_Snapshot* snapshot) {
  const History_Snapshot& s = *snapshot;
  if (!s.block) return false;
  Timeline_Document* t = state->timeline;
  Project_Document* d = &state->document;
  History* h = &state->history;

  // Everything the live document will own is allocated before anything is
  // touched, so running out of memory leaves the live document as it was.
  int64_t owned_count = 0;
  // Counts one buffer per non-empty text and per channel with keyframes; these are what the live
  // document owns separately, unlike the snapshot's single block.
  for (int64_t k = 0; k < s.clip_count; k++) owned_count += s.clips[k].text_length > 0;
  for (int64_t c = 0; c < s.channel_count; c++) owned_count += s.channels[c].keyframes.count > 0;
  // Asks for at least one slot, because an allocation of zero bytes may return null and would look
  // like a failure.
  void** owned = (void**)_alloc(h, (size_t)(owned_count > 0 ? owned_count : 1) * sizeof(void*));
  if (!owned) return false;
  int64_t made = 0;
  bool ok = true;
  for (int64_t k = 0; ok && k < s.clip_count; k++) {
    int64_t n = s.clips[k].text_length;
    if (n <= 0) continue;
    void* p = _alloc(h, (size_t)n);
    if (!p) ok = false;
    else {
      std::memcpy(p, s.texts + s.clips[k].text_offset, (size_t)n);
      // The order in `owned` is a contract: texts in clip order first, then keyframes in channel
      // order. The code below hands them out with one running index and no other link between
      // buffer and owner.
      owned[made++] = p;
    }
  }
  // the channel run and the keyframe run are in the same order
  for (int64_t c = 0, at = 0; ok && c < s.channel_count; c++) {
    int64_t n = s.channels[c].keyframes.count;
    if (n <= 0) continue;
    void* p = _alloc(h, (size_t)n * sizeof(Keyframe));
    if (!p) {
      ok = false;
      break;
    }
    std::memcpy(p, (const void*)(s.keyframes + at), (size_t)n * sizeof(Keyframe));
    at += n;
    owned[made++] = p;
  }
  if (!ok) {
    // Gives back only the buffers that were made; the live document has not been touched yet.
    for (int64_t k = 0; k < made; k++) std::free(owned[k]);
    std::free(owned);
    return false;
  }

  // From here on nothing fails. The revision counts on instead of returning to an older value, so
  // going back a step also shows up as a change.
  t->timeline_revision++;
  state->saved = false;

  // Must come before the pool is restored, which resets the highest index this loop runs to. Slots
  // without a text hold null, which std::free ignores.
  for (int64_t i = 0; i <= t->clips.highest_index; i++) {
    std::free(t->clip_texts[i].data);
    t->clip_texts[i] = {};
  }
  _pool_restore(&t->clips, s.clip_count, [&](int64_t k) { return &s.clips[k].record; });
  int64_t next = 0;
  for (int64_t k = 0; k < s.clip_count; k++) {
    int64_t n = s.clips[k].text_length;
    if (n <= 0) continue;
    // The clip's text slot takes over the buffer, with length and capacity both set to the exact
    // size.
    t->clip_texts[handle_index(s.clips[k].record.handle)] = {(uint8_t*)owned[next++], n, n};
  }

  _pool_restore(&t->tracks, s.track_count, [&](int64_t k) { return &s.tracks[k]; });

  // Has to precede the pool restore, which zeroes the effect records and with them the pointers to
  // the live keyframes.
  effects_free_all(t);
  // One scratch effect serves all records, as the pool copies it out before asking for the next.
  Effect whole;
  _pool_restore(&t->effects, s.effect_count, [&](int64_t k) {
    const History_Effect& e = s.effects[k];
    // Without clearing, an effect with fewer channels would inherit the previous one's keyframe
    // pointers, and two effects would own the same buffer.
    std::memset((void*)&whole, 0, sizeof whole);
    std::memcpy((void*)&whole, e.head, sizeof e.head);
    for (int64_t c = 0; c < e.channel_count; c++) {
      Keyframe_Channel& ch = whole.channels[c];
      std::memcpy((void*)&ch, (const void*)&s.channels[e.channel_first + c], sizeof ch);
      int64_t n = ch.keyframes.count;
      // Replaces the null pointer of the snapshot's channel with the next prepared buffer. Empty
      // channels take none, just as they were skipped when the buffers were made.
      if (n > 0) ch.keyframes = {(Keyframe*)owned[next++], n, n};
    }
    return &whole;
  });
  // Frees only the list of pointers; the buffers themselves now belong to the clips and effects.
  std::free(owned);

  _pool_restore(&t->transitions, s.transition_count, [&](int64_t k) { return &s.transitions[k]; });

  const Project_Services& sv = state->services;
  if (sv.media_restore) {
    // The path in each entry points into the snapshot's block and is valid only as long as that
    // snapshot is kept.
    for (int64_t k = 0; k < s.media_count; k++) sv.media_restore(sv.user, &s.media[k]);
  }

  const History_Document* doc = s.document;
  t->video_track_count = doc->video_track_count;
  std::memcpy(t->video_tracks, doc->video_tracks, (size_t)doc->video_track_count * sizeof(Track_Handle));
  t->audio_track_count = doc->audio_track_count;
  std::memcpy(t->audio_tracks, doc->audio_tracks, (size_t)doc->audio_track_count * sizeof(Track_Handle));
  t->master_video_size_x = doc->master_video_size_x;
  t->master_video_size_y = doc->master_video_size_y;
  t->sequence_timebase = doc->sequence_timebase;
  t->encode_begin = doc->encode_begin;
  t->encode_end = doc->encode_end;
  t->has_encode_begin = doc->has_encode_begin;
  t->has_encode_end = doc->has_encode_end;
  Clip_Selection* sel = &t->clip_selection;
  std::memcpy(sel->bits, doc->selection_bits, sizeof sel->bits);
  sel->count = doc->selection_count;
  int64_t g = 0;
  for (int64_t w = 0; w < CLIP_POOL_SIZE / 64; w++) {
    uint64_t bits = sel->bits[w];
    // The second condition keeps the read within the stored generations. Slots that are not
    // selected keep the generation entry they had.
    while (bits && g < doc->selection_generation_count) {
      int64_t i = w * 64 + std::countr_zero(bits);
      bits &= bits - 1;
      sel->generation[i] = doc->selection_generations[g++];
    }
  }
  std::memcpy((void*)&t->focused, (const void*)&doc->focused, sizeof(Selected_Item));
  std::memcpy(t->selected_ranges, doc->ranges, sizeof t->selected_ranges);
  t->selected_range_count = doc->range_count;

  d->active_media_count = doc->active_media_count;
  std::memcpy((void*)d->active_media, doc->active_media, (size_t)doc->active_media_count * sizeof(Active_Media));
  d->audio_sample_rate = doc->audio_sample_rate;
  d->audio_bitrate = doc->audio_bitrate;
  d->bits_per_pixel = doc->bits_per_pixel;
  d->render_settings = doc->render_settings;
  d->proxy_suffixes = doc->proxy_suffixes;
  d->sequence_rate_count = doc->sequence_rate_count;
  std::memcpy((void*)d->sequence_rates, doc->sequence_rates, (size_t)doc->sequence_rate_count * sizeof(Sequence_Rate));
  d->marker_count = doc->marker_count;
  std::memcpy((void*)d->markers, doc->markers, (size_t)doc->marker_count * sizeof(Marker));
  d->bin_count = doc->bin_count;
  std::memcpy((void*)d->bins, doc->bins, (size_t)doc->bin_count * sizeof(Media_Bin));
  // Advanced rather than restored, like the timeline revision, so the value differs from the one
  // before the restore.
  d->media_list_revision++;
  d->next_bin_id = doc->next_bin_id;

  // Runs last, when clips, media and the active media list are all back in place.
  if (sv.clips_resolve_stream_ids) sv.clips_resolve_stream_ids(sv.user);
  return true;
}

// Meant for snapshots whose bytes were added to the history's total, since it subtracts them. On
// an emptied snapshot it does nothing: the size is zero and the block null.
void history_free_snapshot(History* history, History_Snapshot* snapshot) {
  history->bytes -= snapshot->block_bytes;
  std::free(snapshot->block);
  *snapshot = {};
}

void history_free_all(History* history) {
  for (int64_t i = 0; i < history->count; i++) history_free_snapshot(history, &history->snapshots[i]);
  history->count = 0;
  history->current_step = 0;
  history->bytes = 0;
}

// Needs at least one stored step. The current step moves down with the snapshots, so it still
// names the same one: with the current step at 3, the snapshot it meant is now at 2.
static void _drop_oldest(History* h) {
  history_free_snapshot(h, &h->snapshots[0]);
  std::memmove((void*)&h->snapshots[0], (const void*)&h->snapshots[1], (size_t)(h->count - 1) * sizeof(History_Snapshot));
  h->count--;
  // The vacated last slot still holds a copy of the pointers that moved down one place; clearing
  // it leaves each block with a single owner.
  h->snapshots[h->count] = {};
  h->current_step = h->current_step > 0 ? h->current_step - 1 : 0;
}

// Stores the live document as the newest step. False means only that memory ran out; a checkpoint
// folded into a suspended batch counts as success. The modified mark is set first, so it holds in
// every case.
bool _history_checkpoint(Project_State* state, bool mark_modified, const char* message) {
  History* h = &state->history;
  if (mark_modified) {
    state->saved = false;
    state->timeline->timeline_revision++;
  }
  if (h->suspended) {
    // The message is not kept; the whole batch gets one step with its own label.
    h->pending = true;
    return true;
  }

  // Captured aside first: a snapshot that cannot be had leaves every stored
  // step, redo steps included, as they were.
  History_Snapshot fresh = {};
  if (!history_capture(state, &fresh)) {
    _log(state, "history checkpoint dropped: out of memory");
    project_status(state, tr("Undo history: out of memory"));
    return false;
  }

  // A new step replaces everything that could have been redone: with 5 steps and the current one
  // at 2, steps 3 and 4 are freed and the count becomes 3.
  for (int64_t i = h->current_step + 1; i < h->count; i++) history_free_snapshot(h, &h->snapshots[i]);
  if (h->count > h->current_step + 1) h->count = h->current_step + 1;
  int64_t budget = h->budget_bytes > 0 ? h->budget_bytes : HISTORY_DEFAULT_BUDGET_BYTES;
  // Makes room in both slots and bytes. With a budget of 100, 90 bytes stored and 30 new ones, the
  // oldest steps go until at most 70 remain. A snapshot larger than the whole budget empties the
  // list and is stored all the same, so the latest state is always kept.
  while (h->count > 0 && (h->count >= HISTORY_MAX_SNAPSHOTS || h->bytes + fresh.block_bytes > budget)) {
    _drop_oldest(h);
  }

  const char* text = message ? message : "";
  int64_t n = utf8_cut_length((const uint8_t*)text, (int64_t)std::strlen(text), HISTORY_MESSAGE_MAX);
  // No terminator is written, and a message of full length leaves no room for one, so readers must
  // use message_length.
  std::memcpy(fresh.message, text, (size_t)n);
  fresh.message_length = n;
  // The struct is copied and with it the ownership of the block; `fresh` must not be freed
  // afterwards.
  h->snapshots[h->count++] = fresh;
  h->bytes += fresh.block_bytes;
  h->current_step = h->count - 1;

  char line[96];
  std::snprintf(line, sizeof line, "Checkpoint stored <- step %d/%d", (int)h->current_step, (int)(h->count - 1));
  _log(state, line);
  return true;
}

// Adapter for a callback slot: `user` must be the Project_State, and the result is dropped because
// a failure has already been logged and shown in the status bar.
void history_checkpoint_service(void* user, bool modified, const char* message) {
  _history_checkpoint((Project_State*)user, modified, message);
}

void history_suspend(Project_State* state) { state->history.suspended = true; }

// Closes a batch with at most one step, and with none if no checkpoint was asked for. The
// suspension has to end first, or the checkpoint would only set the pending flag again. It passes
// false for the modified mark because each folded checkpoint already set its own.
void history_end_suspension(Project_State* state) {
  History* h = &state->history;
  h->suspended = false;
  if (h->pending) {
    h->pending = false;
    _history_checkpoint(state, false, tr("Script"));
  }
}

static void _restore_step(Project_State* state, bool undo);

// Inside a script batch the edits so far become their own "Script" step,
// which the undo then takes back; the batch stays suspended, so what it does
// afterwards still folds into one step at its end.
static void _step(Project_State* state, bool undo) {
  History* h = &state->history;
  const Project_Services& sv = state->services;
  if (sv.audio_recording_stop) sv.audio_recording_stop(sv.user);
  // Read before the suspension ends, as that call clears the flag.
  bool in_batch = h->suspended;
  history_end_suspension(state);
  _restore_step(state, undo);
  if (in_batch) history_suspend(state);
}

// Moves one step and reports it. A missing neighbour or a failed restore leaves both the document
// and the current step unchanged.
static void _restore_step(Project_State* state, bool undo) {
  History* h = &state->history;
  // The current step is the snapshot of the present state, so undo restores the one before it.
  // With a single stored step there is nothing to undo, and with none both directions fall outside
  // the range.
  int64_t target = h->current_step + (undo ? -1 : 1);
  if (target < 0 || target >= h->count) {
    _log(state, undo ? "Nothing to undo" : "Nothing to redo");
    return;
  }
  if (!history_restore(state, &h->snapshots[target])) {
    _log(state, "history restore failed: out of memory");
    project_status(state, tr("Undo history: out of memory"));
    return;
  }
  h->current_step = target;
  char line[96];
  std::snprintf(line, sizeof line, undo ? "Undo -> step %d/%d" : "Redo -> step %d/%d", (int)target,
                (int)(h->count - 1));
  _log(state, line);
  const History_Snapshot& s = h->snapshots[target];
  // The stored message has no guaranteed terminator, so a string is built from its length before
  // it is used with %s.
  std::string message(s.message, (size_t)s.message_length);
  char text[HISTORY_MESSAGE_MAX + 128];
  std::snprintf(text, sizeof text, tr(undo ? "Undo [%d/%d]: %s." : TR_NOOP("Redo [%d/%d]: %s.")), (int)target,
                (int)(h->count - 1), message.c_str());
  project_status(state, text);
}

void history_undo(Project_State* state) { _step(state, true); }
void history_redo(Project_State* state) { _step(state, false); }
