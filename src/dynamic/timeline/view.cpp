/*
 * Builds the application thread's view directly over the live document's arrays and answers
 * lookups by handle, by time and by text for either kind of view. document_view copies pointers
 * and scalars, so later edits of the records show through while the copied counts and settings
 * stay as they were. A handle resolves only when its slot is live and its generation matches. The
 * time lookups rely on lists that are sorted by start and hold no overlapping clips.
 */
#include "src/dynamic/timeline/view.h"

#include <algorithm>

namespace {

template <typename T, int64_t N, typename H>
View_Pool<T> _pool(const Fixed_Slot_Map<T, N, H>* map) {
  // The null place makes view_pool_place return the slot itself, since live pools keep their
  // records by slot.
  return {map->records, map->live, map->generation, nullptr, map->highest_index};
}

}  // namespace

Document_View document_view(const Timeline_Document* doc) {
  // Zeroing leaves effect_copies null, which is what sends effect_get to the pool's whole records.
  Document_View v = {};
  v.clips = _pool(&doc->clips);
  v.clip_texts = doc->clip_texts;
  v.tracks = _pool(&doc->tracks);
  v.effects = _pool(&doc->effects);
  v.transitions = _pool(&doc->transitions);
  v.video_tracks = doc->video_tracks;
  v.video_track_count = doc->video_track_count;
  v.audio_tracks = doc->audio_tracks;
  v.audio_track_count = doc->audio_track_count;
  // The application thread is the index's only builder, so the current
  // buffer cannot change under it.
  const Clip_Time_Index* time_index = &doc->time_index;
  const Clip_Time_Index_Buffer* index = &time_index->buffers[time_index->current.load(std::memory_order_acquire)];
  v.time_lists = index->lists;
  v.time_list_count = TRACK_POOL_SIZE;
  v.kinds_present = index->kinds_present;
  v.field_editor_clip = doc->field_editor_clip;
  v.revision = doc->timeline_revision;
  v.sequence_timebase = doc->sequence_timebase;
  v.master_video_size_x = doc->master_video_size_x;
  v.master_video_size_y = doc->master_video_size_y;
  v.encode_begin = doc->encode_begin;
  v.encode_end = doc->encode_end;
  v.has_encode_begin = doc->has_encode_begin;
  v.has_encode_end = doc->has_encode_end;
  return v;
}

const Clip* clip_get(const Document_View* view, Clip_Handle h) { return view_pool_get(&view->clips, h); }
const Track* track_get(const Document_View* view, Track_Handle h) { return view_pool_get(&view->tracks, h); }
bool effect_get(const Document_View* view, Effect_Handle h, View_Effect* out) {
  using Tr = Lf_Handle_Traits<Effect_Handle>;
  int64_t index = Tr::index(h);
  const View_Pool<Effect>* pool = &view->effects;
  if (!view_pool_is_live(pool, index) || pool->generation[index] != Tr::generation(h)) return false;
  // In a snapshot the effect records are null, so the copies must be tried before any record is
  // touched.
  if (view->effect_copies) {
    *out = view->effect_copies[view_pool_place(pool, index)];
    return true;
  }
  const Effect* e = &pool->records[index];
  *out = {e->handle, e->flags, e->params, e->channels, effect_channels_in_use(e)};
  return true;
}
const Transition* transition_get(const Document_View* view, Transition_Handle h) {
  return view_pool_get(&view->transitions, h);
}

// Only the slot's live bit is checked, not the generation, so the clip must belong to the view's
// own revision.
std::string_view clip_text_get(const Document_View* view, const Clip* clip) {
  int64_t index = handle_index(clip->handle);
  if (!view_pool_is_live(&view->clips, index)) return {};
  const Clip_Text* text = &view->clip_texts[view_pool_place(&view->clips, index)];
  if (!text->data) return {};
  return std::string_view((const char*)text->data, (size_t)text->length);
}

Clip_Handle clip_time_list_find(const Clip_Time_Index_List* list, int64_t t) {
  if (list->count <= 0) return 0;
  // Finds the first clip that starts after t; only its predecessor can hold t. With clips [0,10)
  // and [20,30), t = 5 finds the first clip, while t = 10 has the same predecessor but fails the
  // end test and gives 0.
  const Clip_Time_Index_Entry* upper = std::upper_bound(
      list->data, list->data + list->count, t, [](int64_t v, const Clip_Time_Index_Entry& e) { return v < e.start; });
  if (upper != list->data && t < (upper - 1)->end) return (upper - 1)->clip;
  return 0;
}

Clip_Handle clip_time_index_lookup(const Document_View* view, uint32_t track_slot, int64_t t) {
  if ((int64_t)track_slot >= view->time_list_count) return 0;
  return clip_time_list_find(&view->time_lists[track_slot], t);
}

int64_t timeline_end_time(const Document_View* view) {
  int64_t end = 0;
  for (int64_t i = 1; i <= view->clips.highest_index; i++) {
    if (view_pool_is_live(&view->clips, i)) end = std::max(end, clip_end(view_pool_record(&view->clips, i)));
  }
  return end;
}
