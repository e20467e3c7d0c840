// What an audio recording asks of the editor: the track and the start, the
// folder and name stem of its file, the transport, and placing the finished
// file as a clip with one undo step.

#include <cstdio>

#include "lib/platform/log.h"
#include "src/dynamic/audio/recording.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/frontend/frontend.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/import.h"
#include "src/dynamic/project/autosave.h"
#include "src/dynamic/project/file.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/translate.h"

namespace {

// Each callback below gets the editor state back through this unchecked cast, so the user pointer
// passed to it must be an App_State.
App_State* _recording_app(void* user) { return (App_State*)user; }

// Callers pass the English text marked with TR_NOOP, and translation happens here. With an
// argument the text is a format that takes it; with null it is shown as it stands.
void _message(void* user, const char* english, const char* argument) {
  status_message_set(_recording_app(user), argument ? tr_format(english, argument).c_str() : tr(english));
}

// Checks run in order and the first that fails sets the refusal, an untranslated literal. Track
// and start are written only once all have passed, so a caller must not read them after false.
bool _target(void* user, uint64_t* track, int64_t* start_ns, const char** refusal) {
  App_State* app = _recording_app(user);
  Timeline_Document* doc = app->project.timeline;
  // the selected audio track is the track cursor's row in the audio section
  int64_t index = app->editor.track_cursor.index[1];
  // Must come before the array read: with two audio tracks, 0 and 1 pass while -1 and 2 are
  // refused.
  if (index < 0 || index >= doc->audio_track_count) {
    *refusal = TR_NOOP("Select an audio track before recording.");
    return false;
  }
  const Track* t = track_get(doc, doc->audio_tracks[index]);
  if (!t) {
    *refusal = TR_NOOP("The selected audio track is no longer available.");
    return false;
  }
  if (t->flags & track_locked) {
    *refusal = TR_NOOP("Unlock the selected audio track before recording.");
    return false;
  }
  // This holds only for the moment of asking. Slots can be used up while recording runs, so _place
  // tests again.
  if (doc->clips.free_count == 0) {
    *refusal = TR_NOOP("The timeline is full. Remove a clip before recording.");
    return false;
  }
  if (export_running(&app->export_state)) {
    *refusal = TR_NOOP("Finish exporting before recording.");
    return false;
  }
  *track = t->handle;
  *start_ns = doc->playhead.load(std::memory_order_acquire);
  return true;
}

// Beside the project file, or for a project never saved in the program's
// documents folder.
void _place_name(void* user, std::string* folder, std::string* stem) {
  App_State* app = _recording_app(user);
  const std::string& project = app->project.project_path;
  // A project at /work/cut.ext gives /work. A path without a slash falls through to the documents
  // folder, and if app->folders_ok is false too, the caller's folder string stays unchanged.
  size_t slash = project.rfind('/');
  if (!project.empty() && slash != std::string::npos) {
    *folder = project.substr(0, slash);
  } else if (app->folders_ok) {
    *folder = app_get_user_documents_dir(app->folders).value_or("");
  }
  *stem = datetime_stem(time_now_local_ns());
}

void _playback(void* user, bool start, int64_t start_ns) {
  App_State* app = _recording_app(user);
  Playback_Transport* tr = &app->transport;
  // Playback stops for both requests, so on a start the transport is reset before it is set going
  // again. For a stop, start_ns is ignored.
  playback_set_active(app, false);
  if (!start) return;
  monitor_player_pause_all(&app->monitor_players);
  tr->scrubbing = false;
  tr->resume_after_scrub = false;
  // Normal speed keeps timeline time in step with recorded time, matching the clip speed of 1.0
  // set in _place.
  tr->rate.store(1.0f, std::memory_order_relaxed);
  tr->target_rate.store(1.0f, std::memory_order_relaxed);
  // Playhead and seek target both get the start, and any pending seek is dropped, before playback
  // becomes active.
  app->project.timeline->playhead.store(start_ns, std::memory_order_release);
  tr->seek_target_ns.store(start_ns, std::memory_order_release);
  tr->seek_pending.store(false, std::memory_order_release);
  playback_set_active(app, true);
  tr->follow_playhead_request = true;
}

void _place(void* user, const Audio_Recording_Result* r) {
  App_State* app = _recording_app(user);
  Timeline_Document* doc = app->project.timeline;
  const char* path = r->path.c_str();
  // A start of 5 s and a duration of 3 s give an end of 8 s. The playhead goes there even if no
  // clip can be placed.
  int64_t end = r->start_ns + r->duration_ns;
  playhead_seek(app, end);
  // Both early returns come before any clip is made, so they leave no undo step; the message gives
  // the path of the saved file.
  if (!track_get(doc, r->track)) {
    _message(user, TR_NOOP("Recording saved, but its track was removed: %s"), path);
    return;
  }
  Clip* clip = doc->clips.free_count > 0 ? clip_take_slot(doc, Clip_Type::audio) : nullptr;
  if (!clip) {
    _message(user, TR_NOOP("Recording saved, but the timeline is full: %s"), path);
    return;
  }
  clip->src = media_add_path(&app->media_jobs, r->path, 0);
  clip->track = r->track;
  clip->speed = 1.0f;
  // Timeline position and source range are separate: in the same example the clip starts at 5 s
  // and plays the file from 0 to 3 s.
  clip->timeline_start = r->start_ns;
  clip->track_begin_ts = 0;
  clip->track_end_ts = r->duration_ns;
  clip->stream_index = 0;
  Effect_Variant audio = {};
  audio.kind = effect_intrinsic_audio;
  effect_add(doc, clip, audio, false);
  // From here on the clip is reached by handle, not by pointer.
  Clip_Handle handle = clip->handle;
  clip_resolve_overlaps(doc, r->track, r->start_ns, end, handle);
  doc->timeline_revision++;
  selection_clear(app);
  selection_add_clip(app, handle, true);
  doc->focused = {};
  doc->focused.tag = Selected_Item_Tag::clip;
  doc->focused.clip = handle;
  // Taken after the overlap changes and the new selection, so a single step covers them together
  // with the clip.
  timeline_checkpoint(doc, true, tr("Record audio"));
  refresh_media_display_paths(&app->project_files);
  LOG_INFOF(app->logger, "audio recording: clip placed at %lld ns, %lld ns long", (long long)r->start_ns,
            (long long)r->duration_ns);
  // An interrupted recording is placed just like a complete one; only the message differs.
  _message(user,
           r->interrupted ? TR_NOOP("Recording interrupted. Captured audio was saved to %s")
                          : TR_NOOP("Recording saved to %s"),
           path);
}

}  // namespace

void app_recording_services_install(App_State* app) {
  Audio_Services& s = app->audio.services;
  s.recording_target = _target;
  s.recording_place_name = _place_name;
  s.recording_playback = _playback;
  s.recording_place = _place;
  s.message = _message;
  s.recording_write = audio_recording_file_write;
}
