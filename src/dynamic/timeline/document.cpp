/*
 * Allocates, empties and frees the timeline document, and passes checkpoints, status text and
 * error lines on to its services. Creation sets up the pools and then runs the same reset that
 * later empties a used document, so both end with one video and one audio track. The three
 * forwarding calls test their service slot for null first, so a document without services still
 * counts its revisions.
 */
#include "src/dynamic/timeline/document.h"

#include <cstdlib>
#include <cstring>
#include <string>

Timeline_Document* timeline_document_create() {
  // calloc: pages of the large pools are only touched as slots are used
  auto* doc = (Timeline_Document*)std::calloc(1, sizeof(Timeline_Document));
  if (!doc) return nullptr;
  fixed_slot_map_init(&doc->clips);
  fixed_slot_map_init(&doc->tracks);
  fixed_slot_map_init(&doc->effects);
  fixed_slot_map_init(&doc->transitions);
  timeline_document_reset(doc);
  return doc;
}

// Has to run before the pools are cleared, since the walk over the texts is bounded by
// `highest_index`. Zeroing each entry keeps a second pass from freeing the same text twice.
static void _release_owned_memory(Timeline_Document* doc) {
  effects_free_all(doc);
  for (int64_t i = 0; i <= doc->clips.highest_index; i++) {
    std::free(doc->clip_texts[i].data);
    doc->clip_texts[i] = {};
  }
}

void timeline_document_destroy(Timeline_Document* doc) {
  if (!doc) return;
  _release_owned_memory(doc);
  // Only destruction frees the time index; a reset keeps its lists and their capacity.
  for (auto& buffer : doc->time_index.buffers) {
    for (auto& list : buffer.lists) std::free(list.data);
  }
  std::free(doc->time_index.media_counts);
  std::free(doc);
}

void timeline_document_reset(Timeline_Document* doc) {
  _release_owned_memory(doc);
  fixed_slot_map_clear(&doc->clips);
  fixed_slot_map_clear(&doc->tracks);
  fixed_slot_map_clear(&doc->effects);
  fixed_slot_map_clear(&doc->transitions);
  doc->video_track_count = doc->audio_track_count = 0;
  std::memset(&doc->clip_selection, 0, sizeof doc->clip_selection);
  doc->focused = {};
  doc->selected_range_count = 0;
  doc->current_text_clip = 0;
  doc->current_text_settings = {};
  doc->field_editor_clip = 0;
  // Counted up, not zeroed, so that readers comparing revisions notice the new content.
  doc->timeline_revision++;
  doc->timeline_end_seconds = 0;
  doc->sequence_timebase = 30;
  doc->master_video_size_x = doc->master_video_size_y = 0;
  doc->encode_begin = doc->encode_end = 0;
  doc->has_encode_begin = doc->has_encode_end = false;
  doc->sequence_format_set = false;
  doc->has_project_path = false;
  doc->playhead.store(0);
  track_create(doc, true);
  track_create(doc, false);
}

void timeline_checkpoint(Timeline_Document* doc, bool modified, const char* message) {
  doc->timeline_revision++;
  if (doc->services.checkpoint) doc->services.checkpoint(doc->services.user, modified, message);
}

void timeline_checkpoint_effects(Timeline_Document* doc, bool modified, const char* message) {
  // Measured as a difference, so revisions the checkpoint service itself adds are included.
  int64_t before = doc->timeline_revision;
  timeline_checkpoint(doc, modified, message);
  doc->effect_only_revisions += doc->timeline_revision - before;
}

void timeline_status(Timeline_Document* doc, const char* message) {
  if (doc->services.status_message) doc->services.status_message(doc->services.user, message);
}

void timeline_log_error(Timeline_Document* doc, const char* line) {
  if (doc->services.log_error) doc->services.log_error(doc->services.user, (std::string("[timeline] ") + line).c_str());
}
