/*
 * Keeps effect records in a pool held by the document, while a clip holds a packed list of handles
 * into it. Adding or copying takes a slot, fills it and appends its handle; copies clone each
 * channel's keyframe array, so no two records share one. A schema field maps to a run of
 * consecutive channels starting at its `channel`. effect_field_evaluate yields the animated
 * values, effect_field_value_at lays them over the static ones in `params`, and
 * effect_field_set_at writes to whichever of the two is in use.
 */
#include "src/dynamic/effects/effect.h"

#include <algorithm>
#include <cstring>

#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/timeline/document.h"
#include "src/dynamic/translate.h"

Effect* effect_get(Timeline_Document* doc, Effect_Handle h) { return fixed_slot_map_get(&doc->effects, h); }
const Effect* effect_get(const Timeline_Document* doc, Effect_Handle h) {
  return fixed_slot_map_get(&doc->effects, h);
}

void effect_channels_free(Keyframe_Channel* channels) {
  for (int64_t c = 0; c < EFFECT_CHANNEL_COUNT; c++) keyframe_array_free(&channels[c].keyframes);
}

static void _clone_channels(Keyframe_Channel* dst, const Keyframe_Channel* src) {
  for (int64_t c = 0; c < EFFECT_CHANNEL_COUNT; c++) {
    // The assignment copies the source's array pointer too, so the next line must replace it;
    // otherwise both channels would free the same data.
    dst[c] = src[c];
    dst[c].keyframes = keyframe_array_clone(&src[c].keyframes);
  }
}

static bool _clip_has_live_kind(const Timeline_Document* doc, const Clip* clip, int64_t kind) {
  for (int64_t i = 0; i < clip->effect_count; i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    if (e && e->params.kind == kind) return true;
  }
  return false;
}

Effect_Add_Result effect_add(Timeline_Document* doc, Clip* clip, const Effect_Variant& params,
                             bool checkpoint) {
  const Effect_Schema* s = effect_schema(params.kind);
  // `clip_types` is a bit mask indexed by clip type: a type of value 2 tests bit 4. This refusal
  // and the singular one are silent, while the two limits below post a status.
  if (!s || !(s->clip_types & (1u << (int)clip->type))) return {0, false};
  if ((s->flags & effect_schema_singular) && _clip_has_live_kind(doc, clip, params.kind)) return {0, false};
  // Tested before a slot is taken, so a refusal leaves nothing to give back.
  if (clip->effect_count >= CLIP_MAX_EFFECTS) {
    timeline_status(doc, tr_format("Effect limit reached (%v per clip)", CLIP_MAX_EFFECTS).c_str());
    return {0, false};
  }
  Effect_Handle h = fixed_slot_map_alloc(&doc->effects);
  if (!h) {
    timeline_status(doc, tr_format("Effect limit reached (%v total)", EFFECT_POOL_SIZE).c_str());
    return {0, false};
  }
  Effect* e = effect_get(doc, h);
  e->handle = h;
  e->params = params;
  e->flags = s->flags;
  // Runs on the pool's copy of the params, so schema defaults can replace the caller's values
  // there without changing the caller's variant.
  effect_channels_init(&e->params, e->channels);
  clip->effects[clip->effect_count++] = h;
  if (checkpoint) timeline_checkpoint(doc, true, tr("Add effect to clip"));
  return {h, true};
}

void effect_channels_init(Effect_Variant* params, Keyframe_Channel* channels) {
  const Effect_Schema* s = effect_schema(params->kind);
  if (!s) return;
  for (int64_t f = 0; f < s->field_count; f++) {
    const Effect_Field& field = s->fields[f];
    float v[4];
    effect_variant_field_read(params, &field, v);
    for (int64_t j = 0; j < field.components; j++) {
      Keyframe_Channel& ch = channels[field.channel + j];
      // Drops any array pointer without freeing it, so the channels must own nothing when they
      // come in.
      ch = {};
      ch.is_color = field.kind == Effect_Field_Kind::color;
      ch.coupled = field.components > 1 && field.kind != Effect_Field_Kind::color;
      ch.field_idx = f;
      ch.component = j;
      // A default of 0 cannot be told from no default, so the incoming value stays: with 0.5 in
      // `params`, a default of 0 keeps 0.5 and a default of 1 gives 1.
      if (field.default_value != 0) v[j] = field.default_value;
    }
    effect_variant_field_write(params, &field, v);
  }
}

void effect_delete(Timeline_Document* doc, Clip* clip, int64_t index, bool checkpoint) {
  if (index < 0 || index >= clip->effect_count) return;
  if (Effect* e = effect_get(doc, clip->effects[index])) {
    // The arrays go while the record is still live; effects_free_all visits live slots only and
    // would miss them later.
    effect_channels_free(e->channels);
    fixed_slot_map_free(&doc->effects, e->handle);
  }
  // Closes the gap so that the list stays packed and in order: deleting index 1 of 4 moves 4 - 1 -
  // 1 = 2 handles down, and the freed last entry becomes 0. An entry whose handle finds no record
  // is removed just the same.
  std::memmove(&clip->effects[index], &clip->effects[index + 1],
               sizeof(Effect_Handle) * (size_t)(clip->effect_count - index - 1));
  clip->effect_count--;
  clip->effects[clip->effect_count] = 0;
  if (checkpoint) timeline_checkpoint(doc, true, tr("Effect deleted from clip"));
}

// Checks neither the schema's clip types nor the singular flag, unlike effect_add, so the caller
// has to know that this clip may take the effect.
bool effect_copy_to_clip(Timeline_Document* doc, const Effect* source, Clip* clip) {
  if (clip->effect_count >= CLIP_MAX_EFFECTS) return false;
  Effect_Handle h = fixed_slot_map_alloc(&doc->effects);
  if (!h) return false;
  Effect* e = effect_get(doc, h);
  e->handle = h;
  e->flags = source->flags;
  e->params = source->params;
  _clone_channels(e->channels, source->channels);
  clip->effects[clip->effect_count++] = h;
  return true;
}

template <typename Source>
static Effect_Clone _clone(const Source* source) {
  Effect_Clone c;
  c.flags = source->flags;
  c.params = source->params;
  _clone_channels(c.channels, source->channels);
  return c;
}

Effect_Clone clipboard_effect_clone(const Effect* effect) { return _clone(effect); }
Effect_Clone effect_clone_copy(const Effect_Clone* clone) { return _clone(clone); }

void effect_clone_free(Effect_Clone* clone) { effect_channels_free(clone->channels); }

void effects_free_all(Timeline_Document* doc) {
  // Index 0 is skipped because a zero handle means no effect, and highest_index is itself
  // included. Slots are not given back, only their keyframes.
  for (int64_t i = 1; i <= doc->effects.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->effects, i)) effect_channels_free(doc->effects.records[i].channels);
  }
}

void effect_keyframes_convert_time(Effect_Clone* clone, const Clip* clip, Keyframe_Time_Direction dir) {
  double s = clip_speed(clip);
  int64_t B = clip->track_begin_ts, E = clip->track_end_ts;
  bool relative = dir == Keyframe_Time_Direction::to_relative;
  for (Keyframe_Channel& ch : clone->channels) {
    Keyframe_Array& a = ch.keyframes;
    for (int64_t i = 0; i < a.count; i++) {
      Keyframe& k = a.data[i];
      if (relative) {
        // With B = 1000, E = 2000 and speed 2, source time 1600 gives r = 300, or 1000 - 300 = 700
        // on a reversed clip. The other branch undoes it: 1000 - 700 = 300, then 1000 + 2 * 300 =
        // 1600. Tangent lengths only scale, as they are offsets and not positions.
        int64_t r = (int64_t)((double)(k.time_ns - B) / s);
        k.time_ns = clip->reversed ? (E - B) - r : r;
        k.in_dt = (int64_t)((double)k.in_dt * (1 / s));
        k.out_dt = (int64_t)((double)k.out_dt * (1 / s));
      } else {
        double r = clip->reversed ? (double)((E - B) - k.time_ns) : (double)k.time_ns;
        k.time_ns = B + (int64_t)(s * r);
        k.in_dt = (int64_t)((double)k.in_dt * s);
        k.out_dt = (int64_t)((double)k.out_dt * s);
      }
      k.selected = false;
    }
    // Mirroring time turns ascending keys into descending ones, so the array is reversed to keep
    // it sorted for the searches. Each key's sides trade places as well: in_dt -20 and out_dt 50
    // become -50 and 20. The value offsets swap without a sign change because only the time axis
    // is mirrored.
    if (clip->reversed) {
      std::reverse(a.data, a.data + a.count);
      for (int64_t i = 0; i < a.count; i++) {
        Keyframe& k = a.data[i];
        int64_t in_dt = k.in_dt;
        k.in_dt = -k.out_dt;
        k.out_dt = -in_dt;
        std::swap(k.in_dv, k.out_dv);
        if (k.preset == Keyframe_Preset::ease_in) k.preset = Keyframe_Preset::ease_out;
        else if (k.preset == Keyframe_Preset::ease_out) k.preset = Keyframe_Preset::ease_in;
      }
    }
  }
}

static const Effect_Field* _field(const Effect* e, int64_t field_index) {
  const Effect_Schema* s = effect_schema(e->params.kind);
  if (!s || field_index < 0 || field_index >= s->field_count) return nullptr;
  return &s->fields[field_index];
}

Field_Values effect_field_evaluate(const Effect* effect, int64_t field_index, int64_t t, bool smoothing) {
  return effect_field_evaluate(effect->params.kind, effect->channels, EFFECT_CHANNEL_COUNT, field_index, t,
                               smoothing);
}

int64_t effect_channels_in_use(const Effect* effect) {
  static const Keyframe_Channel zero = {};
  // The result is a length and not a tally: if only channel 4 holds something, it is 5. Raw bytes
  // are compared, so a channel merely marked coupled already counts.
  int64_t n = EFFECT_CHANNEL_COUNT;
  while (n > 0 && std::memcmp((const void*)&effect->channels[n - 1], (const void*)&zero, sizeof zero) == 0) n--;
  return n;
}

Field_Values effect_field_evaluate(Effect_Kind kind, const Keyframe_Channel* channels, int64_t channel_count,
                                   int64_t field_index, int64_t t, bool smoothing) {
  static const Keyframe_Channel empty = {};
  Field_Values out = {};
  const Effect_Schema* s = effect_schema(kind);
  if (!s || field_index < 0 || field_index >= s->field_count) return out;
  const Effect_Field* F = &s->fields[field_index];
  // Channels past the given count read as disabled and without keys, which lets callers pass an
  // array cut to effect_channels_in_use.
  auto channel = [&](int64_t c) { return c >= 0 && c < channel_count ? &channels[c] : &empty; };
  const Keyframe_Channel* C0 = channel(F->channel);
  // Colours take segment, factor and enabled state from the first channel, so that their
  // components move in step.
  if (C0->is_color) {
    int64_t n = C0->keyframes.count;
    if (!C0->enabled || n == 0) return out;
    const Keyframe* k = C0->keyframes.data;
    int64_t i = 0, j = 0;
    if (t >= k[n - 1].time_ns) {
      i = j = n - 1;
    } else if (t > k[0].time_ns) {
      // Finds the last key at or before t: for times 0, 100, 200 and t = 100 the upper bound is
      // index 2, so i = 1 and j = 2. Outside the keys i equals j, which holds the end value
      // whatever the factor.
      i = std::upper_bound(k, k + n, t, [](int64_t x, const Keyframe& key) { return x < key.time_ns; }) - k - 1;
      i = std::clamp<int64_t>(i, 0, n - 2);
      j = i + 1;
    }
    float f = keyframe_interpolate(k[i], k[j], t, 0, 1);
    // The window grows with the square of the setting, in nanoseconds: 0.5 gives 0.25 * 1e9, a
    // quarter of a second.
    int64_t W = smoothing ? (int64_t)(C0->smoothing * C0->smoothing * 1e9f) : 0;
    for (int64_t m = 0; m < F->components; m++) {
      const Keyframe_Channel* Cm = channel(F->channel + m);
      // a component channel that lost step with the first one has no value
      if (Cm->keyframes.count != n) continue;
      if (W > 0) {
        out.v[m] = keyframe_curve_window_average(&C0->keyframes, &Cm->keyframes, true, t, W);
      } else {
        float a = Cm->keyframes.data[i].value, b = Cm->keyframes.data[j].value;
        out.v[m] = a + f * (b - a);
      }
      out.has[m] = true;
    }
    return out;
  }
  for (int64_t m = 0; m < F->components; m++) {
    const Keyframe_Channel* Cm = channel(F->channel + m);
    if (!Cm->enabled) continue;
    out.has[m] = smoothing ? keyframe_track_evaluate_smoothed(Cm, t, &out.v[m])
                           : keyframe_channel_value_at(Cm, t, &out.v[m]);
  }
  return out;
}

void effect_field_value_at(const Effect* effect, int64_t field_index, int64_t t, float out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  const Effect_Field* F = _field(effect, field_index);
  if (!F) return;
  effect_variant_field_read(&effect->params, F, out);
  Field_Values kv = effect_field_evaluate(effect, field_index, t, false);
  for (int m = 0; m < 4; m++) {
    if (!kv.has[m]) continue;
    // The clamp here touches only animated components; the others stay as
    // effect_variant_field_read gave them.
    out[m] = (F->flags & EFFECT_FIELD_CLAMP) ? std::clamp(kv.v[m], F->min, F->max) : kv.v[m];
  }
}

void effect_field_set_at(Timeline_Document* doc, Effect* effect, int64_t field_index, int64_t t,
                         const float x[4]) {
  const Effect_Field* F = _field(effect, field_index);
  if (!F) return;
  Keyframe_Channel* C = &effect->channels[F->channel];
  float cur[4];
  effect_field_value_at(effect, field_index, t, cur);
  Keyframe_Preset p0 = F->interpolated ? Keyframe_Preset::linear : Keyframe_Preset::hold;
  if (C->is_color || C->coupled) {
    if (!C->enabled) {
      effect_variant_field_write(&effect->params, F, x);
      return;
    }
    // An unchanged value adds no key. All four entries are compared, so callers should hand back
    // unused ones as effect_field_value_at filled them.
    if (x[0] == cur[0] && x[1] == cur[1] && x[2] == cur[2] && x[3] == cur[3]) return;
    // Chosen once, before any key is added, so all components share a preset. Each gets a key at t
    // even if just one changed, which keeps their key times equal.
    Keyframe_Preset p = keyframe_starting_preset(C, t, p0);
    for (int64_t j = 0; j < F->components; j++) keyframe_channel_add(doc, C + j, t, p, x[j]);
    return;
  }
  // Starts from the static values, so a component whose change goes to a keyframe keeps its static
  // value. With x not animated and y animated, x lands in s[0] while y gets a key and s[1] stays.
  float s[4];
  effect_variant_field_read(&effect->params, F, s);
  for (int64_t j = 0; j < F->components; j++) {
    if (x[j] == cur[j]) continue;
    Keyframe_Channel* Cj = C + j;
    if (!Cj->enabled) s[j] = x[j];
    else keyframe_channel_add(doc, Cj, t, keyframe_starting_preset(Cj, t, p0), x[j]);
  }
  effect_variant_field_write(&effect->params, F, s);
}

void effect_field_write_vector(Effect* effect, int64_t field_index, float x, float y, float z, float w) {
  const Effect_Field* F = _field(effect, field_index);
  if (!F) return;
  float v[4] = {x, y, z, w};
  effect_variant_field_write(&effect->params, F, v);
}

int64_t effect_type_channel_count(const Effect* effect) {
  return effect_kind_channel_count(effect->params.kind);
}
