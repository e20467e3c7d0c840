#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/timeline/clip_selected.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "src/dynamic/common.h"
#include "src/dynamic/timeline/document.h"
#include "src/dynamic/translate.h"

int64_t clip_source_time_at(const Clip* c, int64_t t) {
  int64_t local = t - c->timeline_start;
  if (c->reversed) local = clip_length(c) - local;
  return c->track_begin_ts + (int64_t)(clip_speed(c) * (double)local);
}

Clip* clip_get(Timeline_Document* doc, Clip_Handle h) { return fixed_slot_map_get(&doc->clips, h); }
const Clip* clip_get(const Timeline_Document* doc, Clip_Handle h) {
  return fixed_slot_map_get(&doc->clips, h);
}

Clip* clip_take_slot(Timeline_Document* doc, Clip_Type type) {
  Clip_Handle h = fixed_slot_map_alloc(&doc->clips);
  if (!h) {
    timeline_log_error(doc, "Can't add clip, max number of clips reached!");
    // the user sees the refusal too, naming the pool's size like the
    // effect and transition limits do
    timeline_status(doc, tr_format("Clip limit reached (%v total)", CLIP_POOL_SIZE).c_str());
    return nullptr;
  }
  Clip* c = clip_get(doc, h);
  c->handle = h;
  c->type = type;
  doc->clip_texts[handle_index(h)].length = 0;
  return c;
}

Clip* clip_copy_to_new_slot(Timeline_Document* doc, const Clip* clip) {
  if (doc->clips.free_count <= 0) return nullptr;
  Clip* copy = clip_take_slot(doc, clip->type);
  Clip_Handle h = copy->handle;
  *copy = *clip;
  copy->handle = h;
  if (clip->type == Clip_Type::text && !clip_text_set(doc, copy, clip_text_get(doc, clip))) {
    clip_free_slot(doc, h);
    return nullptr;
  }
  return copy;
}

bool clip_free_slot(Timeline_Document* doc, Clip_Handle h) {
  if (!clip_get(doc, h)) return false;
  Clip_Text* text = &doc->clip_texts[handle_index(h)];
  std::free(text->data);
  *text = {};
  return fixed_slot_map_free(&doc->clips, h);
}

std::string_view clip_text_get(const Timeline_Document* doc, const Clip* clip) {
  const Clip_Text* text = &doc->clip_texts[handle_index(clip->handle)];
  if (!text->data) return {};
  return std::string_view((const char*)text->data, (size_t)text->length);
}

bool clip_text_set(Timeline_Document* doc, const Clip* clip, std::string_view s) {
  Clip_Text* text = &doc->clip_texts[handle_index(clip->handle)];
  int64_t n = utf8_cut_length((const uint8_t*)s.data(), (int64_t)s.size(), TEXT_BUFFER_MAX_LENGTH);
  if (n > text->capacity) {
    auto* data = (uint8_t*)std::realloc(text->data, (size_t)n);
    if (!data) return false;
    text->data = data;
    text->capacity = n;
  }
  if (n > 0) std::memmove(text->data, s.data(), (size_t)n);
  text->length = n;
  return true;
}

Track* track_get(Timeline_Document* doc, Track_Handle h) { return fixed_slot_map_get(&doc->tracks, h); }
const Track* track_get(const Timeline_Document* doc, Track_Handle h) {
  return fixed_slot_map_get(&doc->tracks, h);
}

bool clip_on_locked_track(const Timeline_Document* doc, const Clip* clip) {
  const Track* t = track_get(doc, clip->track);
  return t && (t->flags & track_locked) != 0;
}

Track_Handle track_insert(Timeline_Document* doc, bool video, int64_t at) {
  Track_Handle* list = video ? doc->video_tracks : doc->audio_tracks;
  int64_t* count = video ? &doc->video_track_count : &doc->audio_track_count;
  // a track that could not be listed would be unreachable: refuse first
  if (*count >= TRACK_POOL_SIZE) return 0;
  Track_Handle h = fixed_slot_map_alloc(&doc->tracks);
  if (!h) return 0;
  Track* t = track_get(doc, h);
  t->handle = h;
  t->flags = track_active;
  at = std::clamp<int64_t>(at, 0, *count);
  std::memmove(list + at + 1, list + at, (size_t)(*count - at) * sizeof *list);
  list[at] = h;
  (*count)++;
  return h;
}

Track_Handle track_create(Timeline_Document* doc, bool video) {
  return track_insert(doc, video, video ? doc->video_track_count : doc->audio_track_count);
}

void track_move(Timeline_Document* doc, bool video, int64_t from, int64_t to) {
  Track_Handle* list = video ? doc->video_tracks : doc->audio_tracks;
  Track_Handle h = list[from];
  if (to < from) std::memmove(list + to + 1, list + to, (size_t)(from - to) * sizeof *list);
  if (to > from) std::memmove(list + from, list + from + 1, (size_t)(to - from) * sizeof *list);
  list[to] = h;
}

bool clip_is_selected(const Timeline_Document* doc, const Clip* clip) {
  return clip_handle_is_selected(doc, clip->handle);
}

void clip_select(Timeline_Document* doc, const Clip* clip) {
  uint32_t i = handle_index(clip->handle);
  Clip_Selection& s = doc->clip_selection;
  if (!(s.bits[i >> 6] >> (i & 63) & 1)) s.count++;
  s.bits[i >> 6] |= (uint64_t)1 << (i & 63);
  s.generation[i] = Lf_Handle_Traits<Clip_Handle>::generation(clip->handle);
}

void clip_deselect(Timeline_Document* doc, const Clip* clip) {
  uint32_t i = handle_index(clip->handle);
  Clip_Selection& s = doc->clip_selection;
  if (s.bits[i >> 6] >> (i & 63) & 1) {
    s.bits[i >> 6] &= ~((uint64_t)1 << (i & 63));
    s.count--;
  }
}

void clip_selection_clear(Timeline_Document* doc) {
  std::memset(doc->clip_selection.bits, 0, sizeof doc->clip_selection.bits);
  doc->clip_selection.count = 0;
}
