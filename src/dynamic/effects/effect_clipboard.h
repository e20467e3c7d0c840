#pragma once
// Copying effects of a clip into a clipboard buffer (static values taken at
// the playhead, keyframes relative to the clip) and pasting them onto other
// clips, plus deleting the chosen effects of a clip.

#include <cstdint>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/media/timeline_document.h"

enum class Clipboard_Kind : uint8_t { none, clips, keyframes, effects, effect_parameters };

constexpr int64_t CLIPBOARD_MAX_EFFECTS = 32;

// The part of a clipboard buffer these operations use; the project
// document's buffers embed it.
struct Clipboard_Buffer {
  Clipboard_Kind kind;
  Effect_Clone effects[CLIPBOARD_MAX_EFFECTS];
  int64_t effect_count;
};

// Releases the clones' keyframe arrays and sets the kind to none.
void clipboard_clear(Clipboard_Buffer* buffer);

void effects_copy_to_clipboard(Timeline_Document* doc, const Clip* clip, const Effect_Handle* chosen,
                               int64_t chosen_count, Clipboard_Buffer* buffer, int64_t buffer_index,
                               Clipboard_Kind kind);
int64_t clipboard_effects_count_accepted(const Clip* clip, const Clipboard_Buffer* buffer);
void effect_overwrite_from_clipboard(Effect* effect, const Effect_Clone* clone, const Clip* target,
                                     bool with_keyframes);
struct Effects_Paste_Result {
  bool pasted;
  bool limited;
};
Effects_Paste_Result effects_paste_from_clipboard(Timeline_Document* doc, Clip* clip, const Clipboard_Buffer* buffer,
                                                  bool with_keyframes);
int64_t effects_delete_selected(Timeline_Document* doc, Clip* clip, const Effect_Handle* chosen,
                                int64_t chosen_count);
