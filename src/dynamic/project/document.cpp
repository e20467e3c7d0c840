/*
 * Creates, empties and destroys the state of the open project, and keeps its marker list in time
 * order. The state is zeroed memory with one constructed string and a separately allocated
 * timeline document, so init and fini have to be paired. A new project and an XML import share one
 * emptying path, which reaches the other subsystems through optional service calls; only the new
 * project then drops the history and stores a first step.
 */
#include "src/dynamic/project/document.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "src/dynamic/settings/settings.h"
#include "src/dynamic/translate.h"

namespace {

// A null hook is skipped, so the project code also runs with no subsystems attached. `__VA_OPT__`
// adds the comma only when there are arguments after `user`.
#define PROJECT_CALL(state, hook, ...)                                                   \
  do {                                                                                   \
    if ((state)->services.hook) (state)->services.hook((state)->services.user __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

}  // namespace

void project_status(Project_State* state, const char* message) {
  const Project_Services& s = state->services;
  if (s.status_message) s.status_message(s.user, message);
}

bool project_state_init(Project_State* state) {
  // the path string is the one member that needs constructing
  new (&state->project_path) std::string();
  state->timeline = timeline_document_create();
  if (!state->timeline) {
    // On failure the caller frees raw memory and runs no destructor, so the string built above has
    // to be destroyed here.
    state->project_path.~basic_string();
    return false;
  }
  state->history.budget_bytes = HISTORY_DEFAULT_BUDGET_BYTES;
  project_state_install_timeline_services(state);
  return true;
}

void project_state_fini(Project_State* state) {
  history_free_all(&state->history);
  timeline_document_destroy(state->timeline);
  state->timeline = nullptr;
  state->project_path.~basic_string();
}

Project_State* project_state_create() {
  // calloc: the large lists are only touched as they fill
  auto* state = (Project_State*)std::calloc(1, sizeof(Project_State));
  if (state && !project_state_init(state)) {
    std::free(state);
    return nullptr;
  }
  return state;
}

void project_state_destroy(Project_State* state) {
  if (!state) return;
  project_state_fini(state);
  std::free(state);
}

void project_state_install_timeline_services(Project_State* state) {
  Timeline_Services& t = state->timeline->services;
  t.user = state;
  t.checkpoint = history_checkpoint_service;
  t.status_message = [](void* user, const char* message) { project_status((Project_State*)user, message); };
  // Timeline errors go out through the `log_info` slot. The services are read at call time, so a
  // slot filled in later is still used.
  t.log_error = [](void* user, const char* line) {
    const Project_Services& s = ((Project_State*)user)->services;
    if (s.log_info) s.log_info(s.user, line);
  };
}

Render_Settings render_settings_new_project() {
  Render_Settings r = {};
  r.rate_method = Encoder_Rate_Method::capped_crf;
  r.quality_qp = 23;
  r.two_pass = false;
  r.preset = Encoder_Preset::balanced;
  r.advanced.speed = Encoder_Speed::balanced;
  r.advanced.keyframe_seconds = 2;
  r.advanced.b_frame_count = 3;
  r.advanced.multipass = Encoder_Multipass::off;
  r.advanced.aq_strength = 8;
  r.encoder = Encoder_Kind::auto_;
  r.codec = Encoder_Codec::h264;
  r.bit_depth = Encoder_Bit_Depth::eight;
  r.prores_profile = Encoder_ProRes_Profile::hq;
  return r;
}

namespace {

// What a new project and an XML import share: everything of the open
// project goes; an import keeps the clipboard buffers.
void _project_empty(Project_State* state, const New_Project_Defaults* defaults, bool clear_clipboard) {
  // These four hooks run while the media list is still filled; below the count reset they would
  // find it empty.
  PROJECT_CALL(state, audio_recording_stop);
  PROJECT_CALL(state, xml_import_reset);
  PROJECT_CALL(state, media_jobs_wait);
  PROJECT_CALL(state, media_deinit_all);
  Project_Document* d = &state->document;
  d->active_media_count = 0;
  d->media_list_revision++;
  PROJECT_CALL(state, track_heights_clear);
  PROJECT_CALL(state, monitor_players_close_all);
  PROJECT_CALL(state, panels_reset);

  // Frees keyframe and text memory, resets the four pools (first handles
  // 1, 2, ... with generation 0), empties selection, ranges and the current
  // text clip, zeroes the playhead and the export in/out frames, clears the
  // flag that lets the first video clip set the frame rate, and makes track 1
  // (video) and track 2 (audio).
  Timeline_Document* t = state->timeline;
  timeline_document_reset(t);
  t->master_video_size_x = defaults->video_width;
  t->master_video_size_y = defaults->video_height;
  t->sequence_timebase = defaults->frame_rate;
  d->audio_sample_rate = defaults->audio_sample_rate;
  d->audio_bitrate = defaults->audio_bitrate;
  d->bits_per_pixel = defaults->bits_per_pixel;
  d->render_settings = render_settings_new_project();

  PROJECT_CALL(state, export_state_reset);
  state->project_path.clear();
  d->sequence_rate_count = 0;
  d->proxy_suffixes.count = 0;
  d->marker_count = 0;
  d->bin_count = 0;
  // Ids start over at 1, since `bin_create` counts up before it uses the value.
  d->next_bin_id = 0;
  // The flag sits in the loop condition, so an import makes no call at all. The buffers are
  // numbered 1 to 5.
  for (int64_t i = 1; clear_clipboard && i <= 5; i++) PROJECT_CALL(state, clipboard_clear, i);
  PROJECT_CALL(state, frame_lists_reset);
}

}  // namespace

void project_empty_for_import(Project_State* state, const New_Project_Defaults* defaults) {
  _project_empty(state, defaults, false);
  // the import makes its own tracks
  Timeline_Document* t = state->timeline;
  // The reset has just made tracks 1 and 2. Both the pool and the two list counts are emptied, so
  // no list entry names a cleared track.
  fixed_slot_map_clear(&t->tracks);
  t->video_track_count = t->audio_track_count = 0;
}

void project_clear(Project_State* state, const New_Project_Defaults* defaults) {
  _project_empty(state, defaults, true);
  // The old steps go after the document is emptied, and the checkpoint that follows is then the
  // only step.
  history_free_all(&state->history);
  _history_checkpoint(state, true, tr("New project"));
  project_status(state, tr("New project."));
}

Marker_Add_Result marker_add(Project_State* state, int64_t time, const uint8_t* comment, int64_t comment_length) {
  Project_Document* d = &state->document;
  if (d->marker_count >= MARKERS_MAX) {
    char text[256];
    std::snprintf(text, sizeof text, tr("Tarno has space for %d markers."), (int)MARKERS_MAX);
    project_status(state, text);
    return {-1, false};
  }
  int64_t t = std::max<int64_t>(time, 0);
  Marker* begin = d->markers;
  Marker* end = d->markers + d->marker_count;
  // Finds the first marker later than `t`, so an equal time can only sit right before it. With 10,
  // 20 and 30 stored, 25 gets index 2 and moves one marker, while 20 is refused without a message.
  Marker* at = std::upper_bound(begin, end, t, [](int64_t v, const Marker& m) { return v < m.time; });
  if (at != begin && at[-1].time == t) return {-1, false};
  int64_t index = at - begin;
  std::memmove(at + 1, at, (size_t)(end - at) * sizeof(Marker));
  d->marker_count++;
  Marker* m = &d->markers[index];
  *m = {};
  m->time = t;
  // A null comment or a negative length gives an empty comment; a longer one is cut to fit
  // MARKER_COMMENT_MAX bytes.
  int64_t n = comment ? utf8_cut_length(comment, std::max<int64_t>(comment_length, 0), MARKER_COMMENT_MAX) : 0;
  if (n > 0) std::memcpy(m->comment, comment, (size_t)n);
  m->comment_length = n;
  return {index, true};
}

void marker_delete(Project_State* state, int64_t index) {
  Project_Document* d = &state->document;
  if (index < 0 || index >= d->marker_count) return;
  // Has to run before the shift, while `index` still names the marker being deleted.
  PROJECT_CALL(state, marker_edit_end, index);
  std::memmove(&d->markers[index], &d->markers[index + 1], (size_t)(d->marker_count - index - 1) * sizeof(Marker));
  d->marker_count--;
  // After the shift the last slot holds a leftover copy, so it is zeroed.
  d->markers[d->marker_count] = {};
  _history_checkpoint(state, true, tr("Delete marker"));
}

void markers_sort_by_time(Project_Document* document) {
  if (document->marker_count < 2) return;
  // A stable sort keeps markers of equal time in their previous order.
  std::stable_sort(document->markers, document->markers + document->marker_count,
                   [](const Marker& a, const Marker& b) { return a.time < b.time; });
}
