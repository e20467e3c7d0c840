// The clipboard's entry points for the actions and the frame, and its
// wiring at start-up: each hands the application's clipboard state (and
// what the editor knows, such as the track cursor) to the clipboard.

#include "lib/platform/pasteboard.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

namespace {

Clipboard_State* _clipboard(void* user) { return &((App_State*)user)->clipboard; }

bool _project_encode(void* user, int64_t k, std::string_view base, Arena* arena, Cbor_Value* out) {
  return clipboard_project_encode(_clipboard(user), k, base, arena, out);
}

void _project_text_fonts(void* user, int64_t k, std::vector<Asset_Hash>* out) {
  clipboard_project_text_fonts(_clipboard(user), k, out);
}

bool _project_decode(void* user, int64_t k, const Cbor_Value& payload, std::string_view base, Hash_Remap* remap) {
  return clipboard_project_decode(_clipboard(user), k, payload, base, remap);
}

}  // namespace

Clipboard_Buffer* clipboard_buffer_get(App_State* app, int64_t index) {
  return clipboard_buffer_get(&app->clipboard, index);
}

int64_t clipboard_buffer_clip_count(App_State* app, int64_t index) {
  return clipboard_buffer_clip_count(&app->clipboard, index);
}

int64_t clipboard_buffer_keyframe_count(App_State* app, int64_t index) {
  return clipboard_buffer_keyframe_count(&app->clipboard, index);
}

bool clipboard_copy_clips(App_State* app, int64_t buffer_index) {
  return clipboard_copy_clips(&app->clipboard, buffer_index);
}

void clipboard_copy_keyframes(App_State* app, int64_t buffer_index) {
  clipboard_copy_keyframes(&app->clipboard, timeline_effects_clips_collect(app), buffer_index);
}

bool clipboard_paste_clips_at_playhead(App_State* app, int64_t buffer_index, const char* message) {
  const Track_Cursor& cursor = app->editor.track_cursor;
  return clipboard_paste_clips(&app->clipboard, buffer_index, cursor.index[0], cursor.index[1],
                               tr(message ? message : ""));
}

void clipboard_sync_pump(App_State* app) { clipboard_sync_pump(&app->clipboard); }

void clipboard_app_init(App_State* app) {
  Clipboard_State* cb = &app->clipboard;
  clipboard_state_init(cb, app->project.timeline);
  cb->project_saved = &app->project.saved;
  cb->services.user = app;
  cb->services.log_warning = [](void* user, const char* line) { LOG_WARNF(((App_State*)user)->logger, "%s", line); };
  // effect copies reach the buffers through the timeline's services, whose
  // user is the application
  Timeline_Services& t = app->project.timeline->services;
  t.clipboard_lock = [](void* user, bool lock) {
    Clipboard_State* c = _clipboard(user);
    lock ? c->lock.lock() : c->lock.unlock();
  };
  t.clipboard_publish = [](void* user, int64_t index) { clipboard_publish(_clipboard(user), index); };
  app->project.services.clipboard_clear = [](void* user, int64_t index) {
    clipboard_buffer_clear(_clipboard(user), index);
  };
  Project_File_Services& f = app->project_files.services;
  f.clipboard_encode = _project_encode;
  f.clipboard_text_fonts = _project_text_fonts;
  f.clipboard_decode = _project_decode;
  // a window-less editor (scripts, tests) keeps buffer 0 to itself
  if (!app->platform->no_graphics) {
    cb->pasteboard = pasteboard_open(nullptr);
    if (!cb->pasteboard) LOG_INFOF(app->logger, "[clipboard] no X11 display: copies stay inside this editor");
  }
}

void clipboard_app_fini(App_State* app) { clipboard_state_fini(&app->clipboard); }
