#pragma once
// The six clipboard buffers of clips, keyframes and effects, copy and paste
// of clips, and the hand-over of buffer 0 to the system pasteboard.

#include <cstdint>

#include "src/dynamic/effects/effect_clipboard.h"

struct App_State;

constexpr int64_t CLIPBOARD_BUFFER_COUNT = 6;

// Buffer `index` (0..5); null outside the range.
Clipboard_Buffer* clipboard_buffer_get(App_State* app, int64_t index);
// Counts of what a buffer holds (0 for a bad index).
int64_t clipboard_buffer_clip_count(App_State* app, int64_t index);
int64_t clipboard_buffer_keyframe_count(App_State* app, int64_t index);
// Copies the selected clips (or the time ranges) into the buffer; false when
// nothing was copied.
bool clipboard_copy_clips(App_State* app, int64_t buffer_index);
// Copies the selected keyframes, times relative to the earliest.
void clipboard_copy_keyframes(App_State* app, int64_t buffer_index);
// Pastes the buffer's clips at the playhead; stores one checkpoint named
// `message` (English) when anything was pasted.
bool clipboard_paste_clips_at_playhead(App_State* app, int64_t buffer_index, const char* message);
