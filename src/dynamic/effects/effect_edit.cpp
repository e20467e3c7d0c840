/*
 * Edits a clip's effects, their fields and keyframes, and the settings of text clips. A field
 * index is resolved through the effect's schema to a field, and effect_row_channels turns that
 * field into a row: the run of channels that is keyed together. The keyframe functions take such a
 * row and let its first channel answer for the whole row, so the row's channels must be keyed
 * alike. Many edits take a checkpoint flag, which lets a caller apply a run of intermediate values
 * and record one step at the end.
 */
#include "src/dynamic/effects/effect_edit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/translate.h"

// Drives both the order of the non-stackable effects in effect_display_list and the order of kinds
// in effect_add_offer. A kind left out of it would not be offered, and a non-stackable one would
// not be listed either. The places of the intrinsic text and tone map entries count only for the
// offer, since the display list puts those two first and last.
const Effect_Kind EFFECT_DISPLAY_ORDER[EFFECT_KIND_COUNT] = {
    effect_intrinsic_color, effect_color_space, effect_transform, effect_chromatic_aberration, effect_sharpen,
    effect_chroma_key, effect_white_balance, effect_exposure, effect_hue, effect_saturation, effect_vibrance,
    effect_contrast, effect_brightness, effect_gamma, effect_levels, effect_black_white, effect_sepia,
    effect_posterize, effect_threshold, effect_invert, effect_vignette, effect_rounded_corners, effect_crop,
    effect_text_reveal, effect_intrinsic_text, effect_tone_map, effect_intrinsic_audio,
};

// The kinds added together by effect_add_color_adjustment, in the order they are added.
const Effect_Kind COLOR_ADJUSTMENT_PRESET[COLOR_ADJUSTMENT_PRESET_COUNT] = {
    effect_exposure, effect_hue, effect_saturation, effect_vibrance, effect_contrast, effect_brightness, effect_gamma,
};

namespace {

// A kind without a schema has no flags, so it counts as neither stackable, singular nor immutable.
uint8_t _schema_flags(Effect_Kind kind) {
  const Effect_Schema* s = effect_schema(kind);
  return s ? s->flags : 0;
}

// `clip_types` holds one bit per clip type: type 2 is tested with 1 << 2 = 4. Types of 8 and above
// are refused before the shift.
bool _accepts(Effect_Kind kind, const Clip* clip) {
  const Effect_Schema* s = effect_schema(kind);
  return s && (int)clip->type < 8 && (s->clip_types & (1u << (int)clip->type));
}

// Handles that resolve to no effect are skipped.
bool _has_kind(const Timeline_Document* doc, const Clip* clip, Effect_Kind kind) {
  for (int64_t i = 0; i < clip->effect_count; i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    if (e && e->params.kind == kind) return true;
  }
  return false;
}

// Returns null for an unknown kind or an index outside the schema, which callers use as their
// check on `field_index`.
const Effect_Field* _edit_field(const Effect* e, int64_t field_index) {
  const Effect_Schema* s = effect_schema(e->params.kind);
  if (!s || field_index < 0 || field_index >= s->field_count) return nullptr;
  return &s->fields[field_index];
}

// Without a schema the result is all zero apart from the kind. The kind is written last so that it
// holds in both cases.
Effect_Variant _defaults(Effect_Kind kind) {
  const Effect_Schema* s = effect_schema(kind);
  Effect_Variant v;
  std::memset((void*)&v, 0, sizeof v);
  if (s) v = s->defaults;
  v.kind = kind;
  return v;
}

}  // namespace

// Builds a list of positions in clip->effects, not of handles. Intrinsic text comes first, then
// the other non-stackable kinds in table order, then the stackable effects in clip order, and tone
// map last. range_begin to range_end (exclusive) marks the stackable part, the one effect_reorder
// can change. For a clip holding tone map, exposure and intrinsic text at 0, 1 and 2, with
// exposure stackable, the positions are 2, 1, 0 and the range is 1 to 2.
Effect_Display_List effect_display_list(const Timeline_Document* doc, const Clip* clip) {
  Effect_Display_List out = {};
  auto first_of = [&](Effect_Kind kind) -> int64_t {
    for (int64_t i = 0; i < clip->effect_count; i++) {
      const Effect* e = effect_get(doc, clip->effects[i]);
      if (e && e->params.kind == kind) return i;
    }
    return -1;
  };
  int64_t text = first_of(effect_intrinsic_text);
  if (text >= 0) {
    out.positions[out.count++] = text;
    out.text_first = true;
  }
  int64_t tone = -1;
  for (Effect_Kind kind : EFFECT_DISPLAY_ORDER) {
    if (_schema_flags(kind) & effect_schema_stackable) continue;
    if (kind == effect_intrinsic_text) continue;
    int64_t at = first_of(kind);
    if (at < 0) continue;
    // Held back until the stackable range is closed, so that it lands behind it.
    if (kind == effect_tone_map) tone = at;
    else out.positions[out.count++] = at;
  }
  out.range_begin = out.count;
  for (int64_t i = 0; i < clip->effect_count && out.count < CLIP_MAX_EFFECTS; i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    if (e && (_schema_flags(e->params.kind) & effect_schema_stackable)) out.positions[out.count++] = i;
  }
  out.range_end = out.count;
  if (tone >= 0 && out.count < CLIP_MAX_EFFECTS) out.positions[out.count++] = tone;
  return out;
}

// A singular kind already on the clip is left out of both the preset count and the list. Immutable
// kinds are kept out of the list too, so they can't be added by hand.
Effect_Add_Offer effect_add_offer(const Timeline_Document* doc, const Clip* clip) {
  Effect_Add_Offer out = {};
  for (Effect_Kind kind : COLOR_ADJUSTMENT_PRESET) {
    bool unique_present = (_schema_flags(kind) & effect_schema_singular) && _has_kind(doc, clip, kind);
    if (!unique_present && _accepts(kind, clip)) out.preset_count++;
  }
  out.color_adjustment = out.preset_count > 0;
  for (Effect_Kind kind : EFFECT_DISPLAY_ORDER) {
    uint8_t flags = _schema_flags(kind);
    if (flags & effect_schema_immutable) continue;
    if ((flags & effect_schema_singular) && _has_kind(doc, clip, kind)) continue;
    if (!_accepts(kind, clip)) continue;
    out.kinds[out.count++] = kind;
  }
  return out;
}

bool effect_add_kind(Timeline_Document* doc, Clip* clip, Effect_Kind kind) {
  if (_schema_flags(kind) & effect_schema_immutable) return false;
  return effect_add(doc, clip, _defaults(kind), true).ok;
}

bool effect_add_color_adjustment(Timeline_Document* doc, Clip* clip) {
  Effect_Add_Offer offer = effect_add_offer(doc, clip);
  if (!offer.color_adjustment) return false;
  // Both limits are checked against the whole preset before anything is added, so a lack of room
  // doesn't leave half of it on the clip.
  if (offer.preset_count + clip->effect_count > CLIP_MAX_EFFECTS) {
    timeline_status(doc, tr_format("Effect limit reached (%v per clip)", CLIP_MAX_EFFECTS).c_str());
    return false;
  }
  if (doc->effects.free_count < offer.preset_count) {
    timeline_status(doc, tr_format("Effect limit reached (%v total)", EFFECT_POOL_SIZE).c_str());
    return false;
  }
  bool any = false;
  for (Effect_Kind kind : COLOR_ADJUSTMENT_PRESET) {
    if (_accepts(kind, clip)) any |= effect_add(doc, clip, _defaults(kind), false).ok;
  }
  // The single effects are added with the flag off, so the preset becomes one step here.
  if (any) timeline_checkpoint(doc, true, tr("Add Color Adjustment to clip"));
  return any;
}

// `slot` counts within the stackable range of the display list, and a slot past its end means the
// last one. An effect outside that range is not found, and the call returns false.
bool effect_reorder(Timeline_Document* doc, Clip* clip, Effect_Handle effect, int64_t slot) {
  Effect_Display_List list = effect_display_list(doc, clip);
  int64_t n = list.range_end - list.range_begin;
  int64_t from = -1;
  for (int64_t i = 0; i < n; i++) {
    if (clip->effects[list.positions[list.range_begin + i]] == effect) from = i;
  }
  if (from < 0 || slot < 0) return false;
  slot = std::min(slot, n - 1);
  if (slot == from) return false;
  const int64_t* range = list.positions + list.range_begin;
  int step = slot > from ? 1 : -1;
  // Neighbouring swaps carry the effect to its slot and shift those between by one, while
  // positions outside the range keep their effects. With A, B, C at positions 1, 3, 4, moving A to
  // slot 2 swaps 1 with 3, then 3 with 4, giving B, C, A.
  for (int64_t i = from; i != slot; i += step) std::swap(clip->effects[range[i]], clip->effects[range[i + step]]);
  timeline_checkpoint(doc, true, tr("Effect reordered"));
  return true;
}

// Scales the other component by the ratio of the change: from (100, 50), setting the first to 150
// makes the second 50 * 1.5 = 75. The ratio is taken without its sign, so the other component
// keeps its own. An old value of 0 has no ratio, and the other component then takes the new value.
// If both components changed, the first one decides.
void effect_linked_values(const float old_values[2], float values[2], float min) {
  auto follow = [](float old_self, float new_self, float other) {
    return old_self == 0 ? new_self : other * std::fabs(new_self / old_self);
  };
  if (values[0] != old_values[0]) values[1] = follow(old_values[0], values[0], old_values[1]);
  else if (values[1] != old_values[1]) values[0] = follow(old_values[1], values[1], old_values[0]);
  else return;
  values[0] = std::max(values[0], min);
  values[1] = std::max(values[1], min);
}

// Matches the schema's untranslated label, so renaming one of these labels there would silently
// drop its link.
bool* effect_field_link_flag(Effect* effect, int64_t field_index) {
  if (effect->params.kind != effect_transform) return nullptr;
  const Effect_Field* f = _edit_field(effect, field_index);
  if (!f) return nullptr;
  Effect_Transform& t = effect->params.transform;
  if (std::strcmp(f->label, "Position") == 0) return &t.pos_linked;
  if (std::strcmp(f->label, "Scale %") == 0) return &t.scale_linked;
  if (std::strcmp(f->label, "Anchor %") == 0) return &t.anchor_linked;
  return nullptr;
}

// Compares with the value shown at `t`, keyframes included, and returns false without a checkpoint
// when nothing differs. A caller that has already applied the final value must call
// effect_field_checkpoint itself.
bool effect_field_change(Timeline_Document* doc, const Clip* clip, Effect* effect, int64_t field_index, int64_t t,
                         const float values[4], bool checkpoint) {
  const Effect_Field* f = _edit_field(effect, field_index);
  if (!f) return false;
  float before[4], x[4] = {values[0], values[1], values[2], values[3]};
  effect_field_value_at(effect, field_index, t, before);
  // A NaN or infinite number falls back to the component's current value.
  if (f->kind == Effect_Field_Kind::number) {
    // Typed values outside the field's range never reach the document.
    for (int64_t j = 0; j < f->components; j++) x[j] = std::isfinite(x[j]) ? std::clamp(x[j], f->min, f->max) : before[j];
  }
  bool* link = effect_field_link_flag(effect, field_index);
  // Runs after the clamp so that the ratio is taken from the accepted value, not the typed one.
  if (link && *link && f->components >= 2) effect_linked_values(before, x, f->min);
  if (std::memcmp(before, x, sizeof(float) * (size_t)f->components) == 0) return false;
  effect_field_set_at(doc, effect, field_index, t, x);
  if (effect->params.kind == effect_transform && clip) doc->field_editor_clip = clip->handle;
  doc->timeline_revision++;
  if (checkpoint) effect_field_checkpoint(doc, effect, field_index);
  return true;
}

void effect_field_checkpoint(Timeline_Document* doc, const Effect* effect, int64_t field_index) {
  const Effect_Field* f = _edit_field(effect, field_index);
  timeline_checkpoint_effects(doc, true,
                              tr_format("Effect %s changed", f ? std::string(tr(f->label)) : std::string()).c_str());
}

// A negative component asks for the whole field. Coupled, colour and single-component fields also
// give the whole field, whichever component is asked for. Otherwise the row is one channel: with
// first channel 4 and 3 components, component 1 gives {5, 1}, and component 7 is held to the last,
// {6, 1}. An invalid field gives a count of 0, which the row functions treat as nothing to do.
Effect_Row_Channels effect_row_channels(const Effect* effect, int64_t field_index, int64_t component) {
  const Effect_Field* f = _edit_field(effect, field_index);
  if (!f || f->components < 1) return {0, 0};
  const Keyframe_Channel& c0 = effect->channels[f->channel];
  if (component < 0 || c0.coupled || c0.is_color || f->components == 1) return {f->channel, f->components};
  return {f->channel + std::min(component, f->components - 1), 1};
}

void keyframe_add_all_channels(Timeline_Document* doc, Effect* effect, int64_t first_channel,
                               int64_t channel_count, int64_t field_index, int64_t t, bool continuous) {
  const Effect_Field* f = _edit_field(effect, field_index);
  if (!f || channel_count < 1 || first_channel < 0 || first_channel + channel_count > EFFECT_CHANNEL_COUNT) return;
  float v[4];
  // Read once before any keyframe is added, so that a new keyframe in one channel can't alter the
  // values stored in the next.
  effect_field_value_at(effect, field_index, t, v);
  Keyframe_Preset preset = continuous ? Keyframe_Preset::linear : Keyframe_Preset::hold;
  const Keyframe_Array& a = effect->channels[first_channel].keyframes;
  // Walks back to the last keyframe at or before `t` in the first channel and takes over its
  // preset. A custom one is not taken over; the default chosen above stays.
  for (int64_t i = a.count - 1; i >= 0; i--) {
    if (a.data[i].time_ns > t) continue;
    if (a.data[i].preset != Keyframe_Preset::custom) preset = a.data[i].preset;
    break;
  }
  for (int64_t c = first_channel; c < first_channel + channel_count; c++) {
    int64_t component = c - f->channel;
    if (component < 0 || component >= 4) continue;
    keyframe_channel_add(doc, &effect->channels[c], t, preset, v[component]);
  }
}

bool effect_row_has_keyframe_at(const Effect* effect, Effect_Row_Channels row, int64_t t) {
  if (row.count < 1) return false;
  // keys are in time order (a load sorts them), and a keyed sheet asks
  // this for every row of every frame
  const Keyframe_Array& a = effect->channels[row.first].keyframes;
  const Keyframe* k = std::lower_bound(a.data, a.data + a.count, t,
                                       [](const Keyframe& key, int64_t x) { return key.time_ns < x; });
  return k != a.data + a.count && k->time_ns == t;
}

bool effect_row_keyframes_enabled(const Effect* effect, Effect_Row_Channels row) {
  return row.count > 0 && effect->channels[row.first].enabled;
}

// Returns false if the row is already in the wanted state. It makes no checkpoint, unlike
// effect_keyframe_toggle, which builds on it.
bool effect_row_keyframe_set(Timeline_Document* doc, Effect* effect, int64_t field_index, Effect_Row_Channels row,
                             int64_t t, bool on) {
  const Effect_Field* f = _edit_field(effect, field_index);
  if (!f || !f->keyframable || row.count < 1) return false;
  if (effect_row_has_keyframe_at(effect, row, t) == on) return false;
  if (on) {
    keyframe_add_all_channels(doc, effect, row.first, row.count, field_index, t, f->interpolated);
  } else {
    for (int64_t c = row.first; c < row.first + row.count; c++) keyframe_channel_remove_at(doc, &effect->channels[c], t);
  }
  doc->timeline_revision++;
  return true;
}

bool effect_row_keyframes_enable(Timeline_Document* doc, Effect* effect, int64_t field_index, Effect_Row_Channels row,
                                 int64_t t, bool on) {
  const Effect_Field* f = _edit_field(effect, field_index);
  if (!f || !f->keyframable || row.count < 1) return false;
  if (effect_row_keyframes_enabled(effect, row) == on) return false;
  if (on) {
    // The values shown before keying become the first keyframe.
    for (int64_t c = row.first; c < row.first + row.count; c++) effect->channels[c].enabled = true;
    float v[4];
    // Reads the static parameters rather than the value at `t`: the channels are already enabled,
    // so older keyframes still stored in them could otherwise supply the value.
    effect_variant_field_read(&effect->params, f, v);
    Keyframe_Preset preset = f->interpolated ? Keyframe_Preset::linear : Keyframe_Preset::hold;
    for (int64_t c = row.first; c < row.first + row.count; c++) {
      int64_t component = c - f->channel;
      if (component >= 0 && component < 4) keyframe_channel_add(doc, &effect->channels[c], t, preset, v[component]);
    }
  } else {
    // Switching off keeps the keyframes in the channel but deselects them, so that later edits of
    // the selection don't touch keyframes that are disabled. The keyframe focus is checked once
    // the selection is gone.
    for (int64_t c = row.first; c < row.first + row.count; c++) {
      Keyframe_Channel& ch = effect->channels[c];
      ch.enabled = false;
      for (int64_t i = 0; i < ch.keyframes.count; i++) ch.keyframes.data[i].selected = false;
    }
    keyframe_focus_ensure(doc);
  }
  doc->timeline_revision++;
  return true;
}

// Works only on a row whose keyframes are enabled; it does not enable them.
bool effect_keyframe_toggle(Timeline_Document* doc, Effect* effect, int64_t field_index, int64_t component,
                            int64_t t) {
  Effect_Row_Channels row = effect_row_channels(effect, field_index, component);
  if (!effect_row_keyframes_enabled(effect, row)) return false;
  bool on = !effect_row_has_keyframe_at(effect, row, t);
  if (!effect_row_keyframe_set(doc, effect, field_index, row, t, on)) return false;
  timeline_checkpoint(doc, true, on ? tr("Added keyframe to effect channel") : tr("Removed keyframe from effect channel"));
  return true;
}

// Relies on keyframes in time order. Going back, the scan keeps overwriting `out` until the last
// keyframe before `t`; going forward, it stops at the first one after. With keyframes at 10, 20
// and 30 and `t` = 20, the results are 10 and 30. A keyframe exactly at `t` is not a neighbour,
// and `out` is untouched when false is returned.
bool effect_row_keyframe_neighbour(const Effect* effect, Effect_Row_Channels row, int64_t t, int direction,
                                   int64_t* out) {
  if (row.count < 1) return false;
  const Keyframe_Array& a = effect->channels[row.first].keyframes;
  bool found = false;
  for (int64_t i = 0; i < a.count; i++) {
    int64_t k = a.data[i].time_ns;
    if (direction < 0 && k < t) {
      *out = k;
      found = true;
    }
    if (direction > 0 && k > t) {
      *out = k;
      return true;
    }
  }
  return found;
}

// Values are held to 0 to 1, and a non-finite one becomes 0. With `checkpoint` set, the step is
// recorded and true returned even if the value is already in place, so a closing call after a run
// of changes still counts.
bool effect_row_smoothing_set(Timeline_Document* doc, Effect* effect, Effect_Row_Channels row, float smoothing,
                              bool checkpoint) {
  if (row.count < 1 || row.first < 0 || row.first + row.count > EFFECT_CHANNEL_COUNT) return false;
  smoothing = std::isfinite(smoothing) ? std::clamp(smoothing, 0.0f, 1.0f) : 0.0f;
  bool changed = false;
  for (int64_t c = row.first; c < row.first + row.count; c++) {
    changed |= effect->channels[c].smoothing != smoothing;
    effect->channels[c].smoothing = smoothing;
  }
  if (changed) doc->timeline_revision++;
  if (checkpoint) timeline_checkpoint(doc, true, tr("Keyframe smoothing changed"));
  return changed || checkpoint;
}

// --- text clip settings

namespace {

struct Choice_Info {
  int64_t count;
  // Checkpoint text, only marked for translation here; text_clip_choice_set passes it to tr().
  const char* step;
};

Choice_Info _choice_info(Text_Clip_Choice c) {
  switch (c) {
    case Text_Clip_Choice::content: return {2, TR_NOOP("Text content type")};
    case Text_Clip_Choice::align: return {4, TR_NOOP("Text alignment")};
    case Text_Clip_Choice::vertical_align: return {3, TR_NOOP("Text vertical alignment")};
    case Text_Clip_Choice::direction: return {3, TR_NOOP("Text direction")};
    case Text_Clip_Choice::box_mode: return {2, TR_NOOP("Text box mode")};
    case Text_Clip_Choice::timer_direction: return {2, TR_NOOP("Timer direction")};
    case Text_Clip_Choice::timer_units: return {3, TR_NOOP("Timer units")};
    case Text_Clip_Choice::timer_fraction: return {4, TR_NOOP("Timer decimals")};
  }
  return {0, ""};
}

}  // namespace

int64_t text_clip_choice_count(Text_Clip_Choice choice) { return _choice_info(choice).count; }

int64_t text_clip_choice_get(const Clip* clip, Text_Clip_Choice choice) {
  switch (choice) {
    case Text_Clip_Choice::content: return (int64_t)clip->content_type;
    case Text_Clip_Choice::align: return clip->text_align;
    case Text_Clip_Choice::vertical_align: return clip->text_vertical_align;
    case Text_Clip_Choice::direction: return clip->text_direction;
    case Text_Clip_Choice::box_mode: return clip->text_box_mode;
    case Text_Clip_Choice::timer_direction: return clip->timer_count_down ? 1 : 0;
    case Text_Clip_Choice::timer_units: return (int64_t)clip->timer_largest_unit;
    case Text_Clip_Choice::timer_fraction: return (int64_t)clip->timer_fraction;
  }
  return 0;
}

// The value is clamped before it is compared, so an alignment of 9 becomes 3 and changes nothing
// if 3 is already set. Clips other than text clips are refused.
bool text_clip_choice_set(Timeline_Document* doc, Clip* clip, Text_Clip_Choice choice, int64_t value,
                          bool checkpoint) {
  Choice_Info info = _choice_info(choice);
  value = std::clamp<int64_t>(value, 0, info.count - 1);
  if (clip->type != Clip_Type::text || text_clip_choice_get(clip, choice) == value) return false;
  switch (choice) {
    case Text_Clip_Choice::content: clip->content_type = (Text_Content_Type)value; break;
    case Text_Clip_Choice::align: clip->text_align = (uint8_t)value; break;
    case Text_Clip_Choice::vertical_align: clip->text_vertical_align = (uint8_t)value; break;
    case Text_Clip_Choice::direction: clip->text_direction = (uint8_t)value; break;
    case Text_Clip_Choice::box_mode: clip->text_box_mode = (uint8_t)value; break;
    case Text_Clip_Choice::timer_direction: clip->timer_count_down = value != 0; break;
    case Text_Clip_Choice::timer_units: clip->timer_largest_unit = (Timer_Unit)value; break;
    case Text_Clip_Choice::timer_fraction: clip->timer_fraction = (Timer_Fraction)value; break;
  }
  doc->timeline_revision++;
  if (checkpoint) timeline_checkpoint(doc, true, tr(info.step));
  return true;
}

// A failed store returns false with neither a new revision nor a checkpoint. Unlike smoothing,
// unchanged text makes no checkpoint even when one is asked for.
bool text_clip_text_change(Timeline_Document* doc, Clip* clip, std::string_view text, bool checkpoint) {
  if (clip->type != Clip_Type::text) return false;
  bool changed = clip_text_get(doc, clip) != text;
  if (changed && !clip_text_set(doc, clip, text)) return false;
  if (changed) doc->timeline_revision++;
  if (checkpoint && changed) timeline_checkpoint(doc, true, tr("Edit text clip"));
  return changed;
}

// A text clip keeps its font file in `src` and the face in `stream_index`, so both must match for
// the font to count as unchanged.
bool text_clip_font_change(Timeline_Document* doc, Clip* clip, Asset_Hash font, int32_t face, bool checkpoint) {
  if (clip->type != Clip_Type::text) return false;
  if (clip->src == font && clip->stream_index == face) return false;
  clip->src = font;
  clip->stream_index = face;
  // Must follow the two assignments, since it reads the style from the clip.
  text_style_capture_from_clip(doc, clip);
  doc->timeline_revision++;
  if (checkpoint) timeline_checkpoint(doc, true, tr("Text font"));
  return true;
}

// Sets the box size of the clip's intrinsic text effect at `t`, without a checkpoint. A measured
// size is used with 2 taken off the width and both sides held to at least 16: 300 by 80 gives 298
// by 80. Without one, only a height of 0 or less is replaced, by a quarter of the video height
// (1080 gives 270), and a box that already has a height is left alone.
void text_clip_fixed_box_size(Timeline_Document* doc, Clip* clip, int64_t t, const float* measured) {
  for (int64_t i = 0; i < clip->effect_count; i++) {
    Effect* e = effect_get(doc, clip->effects[i]);
    if (!e || e->params.kind != effect_intrinsic_text) continue;
    const Effect_Schema* s = effect_schema(effect_intrinsic_text);
    for (int64_t f = 0; f < s->field_count; f++) {
      // Looked up by the field's internal name, so the schema must keep "box_size".
      if (std::strcmp(s->fields[f].name, "box_size") != 0) continue;
      float v[4];
      effect_field_value_at(e, f, t, v);
      if (measured) {
        v[0] = std::max(measured[0] - 2, 16.0f);
        v[1] = std::max(measured[1], 16.0f);
      } else if (v[1] <= 0) {
        v[1] = (float)doc->master_video_size_y * 0.25f;
      } else {
        return;
      }
      effect_field_set_at(doc, e, f, t, v);
      doc->timeline_revision++;
      return;
    }
  }
}

// Splits into hours, minutes, seconds and milliseconds: 3,725,250,000,000 ns is 3725 s and 250 ms,
// giving 1, 2, 5, 250. Negative input counts as 0, and anything below a millisecond is dropped.
// Hours stop at 99 without affecting the rest, so 100 h 30 min reads as 99, 30, 0, 0.
void timer_start_split(int64_t start_ns, int32_t parts[4]) {
  constexpr int64_t S = 1'000'000'000;
  start_ns = std::max<int64_t>(start_ns, 0);
  int64_t seconds = start_ns / S;
  parts[0] = (int32_t)std::min<int64_t>(seconds / 3600, 99);
  parts[1] = (int32_t)(seconds / 60 % 60);
  parts[2] = (int32_t)(seconds % 60);
  parts[3] = (int32_t)(start_ns % S / 1'000'000);
}

// Clamps each part by itself and carries nothing over: 75 seconds become 59, not 1 minute 15. It
// reverses timer_start_split for whole milliseconds below 100 hours. The multiplication by the
// 64-bit `S` keeps the sums out of 32-bit range, which 99 hours in nanoseconds would exceed.
int64_t timer_start_join(const int32_t parts[4]) {
  constexpr int64_t S = 1'000'000'000;
  return std::clamp(parts[0], 0, 99) * 3600 * S + std::clamp(parts[1], 0, 59) * 60 * S +
         std::clamp(parts[2], 0, 59) * S + std::clamp(parts[3], 0, 999) * (int64_t)1'000'000;
}

// A negative start is stored as 0. There is no checkpoint flag, so each call that changes the
// start records its own step.
bool text_clip_timer_start_change(Timeline_Document* doc, Clip* clip, int64_t start_ns) {
  start_ns = std::max<int64_t>(start_ns, 0);
  if (clip->type != Clip_Type::text || clip->timer_start_ns == start_ns) return false;
  clip->timer_start_ns = start_ns;
  doc->timeline_revision++;
  timeline_checkpoint(doc, true, tr("Timer start"));
  return true;
}
