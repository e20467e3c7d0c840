/*
 * Moves effects between clips through a clipboard buffer and deletes chosen ones from a clip.
 * Copying stores clones whose static values are sampled at the playhead and whose keyframe times
 * are relative to the clip; pasting duplicates a clone and converts its times to the target clip's
 * source time. The buffer owns the clones' keyframe arrays until clipboard_clear runs. Copying
 * takes the clipboard lock itself, but counting and pasting do not, so a caller using the shared
 * buffer 0 must already hold it.
 */
#include "src/dynamic/effects/effect_clipboard.h"

#include <cstdlib>

#include "src/dynamic/translate.h"

namespace {

bool _chosen(const Effect_Handle* chosen, int64_t count, Effect_Handle h) {
  for (int64_t i = 0; i < count; i++) {
    if (chosen[i] == h) return true;
  }
  return false;
}

bool _accepts(const Clip* clip, const Effect_Clone& clone) {
  const Effect_Schema* s = effect_schema(clone.params.kind);
  return s && (s->clip_types & (1u << (int)clip->type));
}

}  // namespace

void clipboard_assets_clear(Clipboard_Buffer* buffer) {
  for (int64_t i = 0; i < buffer->asset_count; i++) std::free(buffer->assets[i].path);
  buffer->asset_count = 0;
}

// The loops trust the counts, so a new buffer must start zeroed. A second call frees nothing
// because the counts are back at 0.
void clipboard_clear(Clipboard_Buffer* buffer) {
  for (int64_t i = 0; i < buffer->effect_count; i++) effect_clone_free(&buffer->effects[i]);
  buffer->effect_count = 0;
  for (int64_t i = 0; i < buffer->clip_count; i++) {
    Clipboard_Clip& c = buffer->clips[i];
    for (int64_t k = 0; k < c.effect_count; k++) effect_clone_free(&c.effects[k]);
    std::free(c.effects);
    std::free(c.text);
    c.effects = nullptr;
    c.text = nullptr;
  }
  buffer->clip_count = 0;
  buffer->keyframe_count = 0;
  clipboard_assets_clear(buffer);
  buffer->kind = Clipboard_Kind::none;
}

// Effects are stored in clip order, whatever the order of `chosen`. Chosen effects beyond
// CLIPBOARD_MAX_EFFECTS are left out.
void effects_copy_to_clipboard(Timeline_Document* doc, const Clip* clip, const Effect_Handle* chosen,
                               int64_t chosen_count, Clipboard_Buffer* buffer, int64_t buffer_index,
                               Clipboard_Kind kind) {
  if (chosen_count < 0) chosen_count = 0;
  const Timeline_Services& sv = doc->services;
  if (sv.clipboard_lock) sv.clipboard_lock(sv.user, true);
  clipboard_clear(buffer);
  buffer->kind = kind;
  // Field values are evaluated in the clip's source time, so the playhead's timeline position is
  // converted first.
  int64_t p = clip_source_time_at(clip, doc->playhead.load());
  for (int64_t i = 0; i < clip->effect_count; i++) {
    if (!_chosen(chosen, chosen_count, clip->effects[i])) continue;
    const Effect* e = effect_get(doc, clip->effects[i]);
    if (!e || buffer->effect_count >= CLIPBOARD_MAX_EFFECTS) continue;
    Effect_Clone clone = clipboard_effect_clone(e);
    effect_keyframes_convert_time(&clone, clip, Keyframe_Time_Direction::to_relative);
    if (const Effect_Schema* s = effect_schema(e->params.kind)) {
      for (int64_t f = 0; f < s->field_count; f++) {
        float v[4];
        // Sampled from the document's effect, not the clone: the clone's keyframes are already
        // relative to the clip, while `p` is source time.
        effect_field_value_at(e, f, p, v);
        effect_variant_field_write(&clone.params, &s->fields[f], v);
      }
    }
    // The struct copy hands the clone's keyframe arrays to the buffer, so `clone` must not be
    // freed here.
    buffer->effects[buffer->effect_count++] = clone;
  }
  // Published while the lock is still held, after the list is complete.
  if (sv.clipboard_publish) sv.clipboard_publish(sv.user, buffer_index);
  timeline_status(doc, kind == Clipboard_Kind::effect_parameters ? tr("Effect parameters copied") : tr("Effects copied"));
  if (sv.clipboard_lock) sv.clipboard_lock(sv.user, false);
}

int64_t clipboard_effects_count_accepted(const Clip* clip, const Clipboard_Buffer* buffer) {
  if (buffer->kind != Clipboard_Kind::effects) return 0;
  int64_t n = 0;
  for (int64_t i = 0; i < buffer->effect_count; i++) n += _accepts(clip, buffer->effects[i]);
  return n;
}

void effect_overwrite_from_clipboard(Effect* effect, const Effect_Clone* clone, const Clip* target,
                                     bool with_keyframes) {
  // The channels are overwritten below, so the old arrays must be freed first or they would leak.
  for (Keyframe_Channel& ch : effect->channels) keyframe_array_free(&ch.keyframes);
  // Converting times or dropping keyframes works on this copy; the buffer's clone stays as it was
  // and can be pasted again.
  Effect_Clone copy = effect_clone_copy(clone);
  if (with_keyframes) {
    effect_keyframes_convert_time(&copy, target, Keyframe_Time_Direction::to_source);
  } else {
    for (Keyframe_Channel& ch : copy.channels) {
      keyframe_array_free(&ch.keyframes);
      ch.enabled = false;
    }
  }
  effect->flags = copy.flags;
  effect->params = copy.params;
  // Ownership of the copy's keyframe arrays passes to the effect here. The effect's handle is left
  // alone.
  for (int64_t c = 0; c < EFFECT_CHANNEL_COUNT; c++) effect->channels[c] = copy.channels[c];
}

// Makes no checkpoint; that is left to the caller. Reaching a limit ends the loop but keeps what
// was already pasted, so `pasted` and `limited` can both be true.
Effects_Paste_Result effects_paste_from_clipboard(Timeline_Document* doc, Clip* clip, const Clipboard_Buffer* buffer,
                                                  bool with_keyframes) {
  Effects_Paste_Result r = {false, false};
  if (buffer->kind != Clipboard_Kind::effects || buffer->effect_count == 0) return r;
  for (int64_t i = 0; i < buffer->effect_count; i++) {
    const Effect_Clone& clone = buffer->effects[i];
    if (clone.params.kind == 0 || !_accepts(clip, clone)) continue;
    const Effect_Schema* s = effect_schema(clone.params.kind);
    Effect* existing = nullptr;
    if (s->flags & effect_schema_singular) {
      // The clip's current list is searched, so a second clone of a singular kind in the buffer
      // overwrites the one just pasted.
      for (int64_t k = 0; k < clip->effect_count && !existing; k++) {
        Effect* e = effect_get(doc, clip->effects[k]);
        if (e && e->params.kind == clone.params.kind) existing = e;
      }
    }
    if (existing) {
      effect_overwrite_from_clipboard(existing, &clone, clip, with_keyframes);
      r.pasted = true;
      continue;
    }
    if (clip->effect_count >= CLIP_MAX_EFFECTS) {
      timeline_status(doc, tr_format("Effect limit reached (%v per clip)", CLIP_MAX_EFFECTS).c_str());
      r.limited = true;
      break;
    }
    Effect_Handle h = fixed_slot_map_alloc(&doc->effects);
    if (!h) {
      timeline_status(doc, tr_format("Effect limit reached (%v total)", EFFECT_POOL_SIZE).c_str());
      r.limited = true;
      break;
    }
    Effect* e = effect_get(doc, h);
    e->handle = h;
    clip->effects[clip->effect_count++] = h;
    effect_overwrite_from_clipboard(e, &clone, clip, with_keyframes);
    r.pasted = true;
  }
  return r;
}

int64_t effects_delete_selected(Timeline_Document* doc, Clip* clip, const Effect_Handle* chosen,
                                int64_t chosen_count) {
  if (chosen_count < 0) chosen_count = 0;
  int64_t deleted = 0;
  // Runs from the end so that a removal does not shift the positions still to be visited.
  for (int64_t i = clip->effect_count - 1; i >= 0; i--) {
    if (!_chosen(chosen, chosen_count, clip->effects[i])) continue;
    const Effect* e = effect_get(doc, clip->effects[i]);
    if (!e) continue;
    const Effect_Schema* s = effect_schema(e->params.kind);
    if (s && (s->flags & effect_schema_immutable)) continue;
    effect_delete(doc, clip, i, false);
    deleted++;
  }
  // One checkpoint covers the whole deletion, however many effects went.
  if (deleted == 1) timeline_checkpoint(doc, true, tr("Effect deleted from clip"));
  else if (deleted > 1) timeline_checkpoint(doc, true, tr("Effects deleted from clip"));
  return deleted;
}
