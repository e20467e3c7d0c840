// The clipboard's entry points for the actions and the frame, and its
// start-up (its services slots are set with the others in
// main_services.cpp): each hands the application's clipboard state (and
// what the editor knows, such as the track cursor) to the clipboard.

#include "lib/platform/pasteboard.h"
#include "src/dynamic/frontend_timeline/timeline.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

Clipboard_Buffer* clipboard_buffer_get(App_State* app, int64_t index) {
  return clipboard_buffer_get(&app->clipboard, index);
}

int64_t clipboard_buffer_clip_count(App_State* app, int64_t index) {
  return clipboard_buffer_clip_count(&app->clipboard, index);
}

int64_t clipboard_buffer_keyframe_count(App_State* app, int64_t index) {
  return clipboard_buffer_keyframe_count(&app->clipboard, index);
}

bool clipboard_holds_keyframes(App_State* app, int64_t index) {
  return clipboard_buffer_holds_keyframes(&app->clipboard, index);
}

bool clipboard_copy_clips(App_State* app, int64_t buffer_index) {
  return clipboard_copy_clips(&app->clipboard, buffer_index);
}

bool clipboard_copy_keyframes(App_State* app, int64_t buffer_index) {
  return clipboard_copy_keyframes(&app->clipboard, timeline_effects_clips_collect(app), buffer_index);
}

bool clipboard_paste_clips_at_playhead(App_State* app, int64_t buffer_index, const char* message) {
  const Track_Cursor& cursor = app->editor.track_cursor;
  return clipboard_paste_clips(&app->clipboard, buffer_index, cursor.index[0], cursor.index[1],
                               message ? tr(message) : "");
}

void clipboard_sync_pump(App_State* app) { clipboard_sync_pump(&app->clipboard); }

void clipboard_app_init(App_State* app) {
  Clipboard_State* cb = &app->clipboard;
  clipboard_state_init(cb, app->project.timeline);
  cb->project_saved = &app->project.saved;
  // a window-less editor (scripts, tests) keeps buffer 0 to itself
  if (!app->platform->no_graphics) {
    cb->pasteboard = pasteboard_open(nullptr);
    if (!cb->pasteboard) LOG_INFOF(app->logger, "[clipboard] no X11 display: copies stay inside this editor");
  }
}

void clipboard_app_fini(App_State* app) { clipboard_state_fini(&app->clipboard); }
