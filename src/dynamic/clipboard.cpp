/*
 * Answers the clipboard calls with empty results: no buffer, a count of zero or false. Copying
 * keyframes does nothing, and no argument is looked at.
 */
#include "src/dynamic/clipboard.h"

#include "src/dynamic/main.h"

// Stubs until the clipboard lands.
Clipboard_Buffer* clipboard_buffer_get(App_State*, int64_t) { return nullptr; }
int64_t clipboard_buffer_clip_count(App_State*, int64_t) { return 0; }
int64_t clipboard_buffer_keyframe_count(App_State*, int64_t) { return 0; }
bool clipboard_copy_clips(App_State*, int64_t) { return false; }
void clipboard_copy_keyframes(App_State*, int64_t) {}
bool clipboard_paste_clips_at_playhead(App_State*, int64_t, const char*) { return false; }
