/*
 * Declares the document-level keyframe edits, from one channel through whole fields to selections
 * across clips. Callers pass channels and effects that live in the document, or channels
 * elsewhere, for which the focus is left alone.
 */
#pragma once
// Editing keyframe channels inside the document: adding, removing and
// inserting keyframes (keeping the focused keyframe pointing at the same
// keyframe), keying whole fields, selection, moving and deleting.

#include <cstdint>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/timeline/document.h"

int64_t keyframe_channel_add(Timeline_Document* doc, Keyframe_Channel* channel, int64_t t,
                             Keyframe_Preset preset, float value);
bool keyframe_channel_remove_at(Timeline_Document* doc, Keyframe_Channel* channel, int64_t t);
// Returns the index of the keyframe at t, or -1 when the channel is empty or the insert fails.
int64_t keyframe_channel_insert_keep_shape(Timeline_Document* doc, Keyframe_Channel* channel, int64_t t);
void keyframe_add_to_field(Timeline_Document* doc, Effect* effect, int64_t field_index, int64_t t,
                           bool checkpoint, Keyframe_Preset preset, const float values[4]);
bool keyframe_remove_from_field(Timeline_Document* doc, Effect* effect, int64_t field_index, int64_t t);
void keyframe_field_key_current_value(Timeline_Document* doc, Effect* effect, int64_t field_index, int64_t t);
void keyframe_field_rekey_all(Timeline_Document* doc, Effect* effect, int64_t field_index);

void keyframes_deselect_all(Timeline_Document* doc);
void keyframes_select_at_time(Timeline_Document* doc, Clip_Handle clip, Effect_Handle effect,
                              int64_t channel_idx, int64_t t, bool additive);
int64_t keyframes_count_selected(const Timeline_Document* doc, const Clip* clip);
// Returns false, with nothing changed, for a zero delta, a collision or a focused clip on a locked
// track. Takes no checkpoint, so the caller decides when the move is recorded.
bool keyframe_selection_move(Timeline_Document* doc, int64_t delta, bool duplicate);
bool keyframes_delete_selected(Timeline_Document* doc, Clip* clip, bool checkpoint);
void keyframe_focus_ensure(Timeline_Document* doc);
