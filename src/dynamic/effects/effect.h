#pragma once
// Effect instances on clips: the record in the document's effect pool, adding
// and deleting them, deep copies for clipboards, keyframe time conversion,
// and reading and writing a field's value at a source time.

#include <cstdint>

#include "src/dynamic/effects/effect_kinds.h"
#include "src/dynamic/effects/keyframe.h"
#include "src/dynamic/timeline/clip.h"

struct Effect {
  Effect_Handle handle;
  uint8_t flags;
  Effect_Variant params;
  Keyframe_Channel channels[EFFECT_CHANNEL_COUNT];
};

// An effect without its handle, owning its keyframe arrays; keyframe times
// are relative to the clip's start on the timeline.
struct Effect_Clone {
  uint8_t flags;
  Effect_Variant params;
  Keyframe_Channel channels[EFFECT_CHANNEL_COUNT];
};

struct Effect_Add_Result {
  Effect_Handle handle;
  bool ok;
};

Effect* effect_get(Timeline_Document* doc, Effect_Handle h);
const Effect* effect_get(const Timeline_Document* doc, Effect_Handle h);

// Every channel of the kind's fields starts empty (keyframing off, coupled
// for multi-component fields that are not colours); a field's non-zero
// schema default replaces the value in `params`. Channels own nothing after.
void effect_channels_init(Effect_Variant* params, Keyframe_Channel* channels);

Effect_Add_Result effect_add(Timeline_Document* doc, Clip* clip, const Effect_Variant& params,
                             bool checkpoint);
void effect_delete(Timeline_Document* doc, Clip* clip, int64_t index, bool checkpoint);
// Appends a deep copy of `source` (new slot, own keyframe arrays) to `clip`;
// false when the clip holds 32 effects or the pool is full (no message).
bool effect_copy_to_clip(Timeline_Document* doc, const Effect* source, Clip* clip);

Effect_Clone clipboard_effect_clone(const Effect* effect);
Effect_Clone effect_clone_copy(const Effect_Clone* clone);
void effect_clone_free(Effect_Clone* clone);
// Frees the keyframes of every channel of one effect record.
void effect_channels_free(Keyframe_Channel* channels);
void effects_free_all(Timeline_Document* doc);

enum class Keyframe_Time_Direction : uint8_t { to_relative, to_source };
void effect_keyframes_convert_time(Effect_Clone* clone, const Clip* clip, Keyframe_Time_Direction dir);

// Values of a field at source time t (see effect_field_evaluate).
struct Field_Values {
  float v[4];
  bool has[4];
};
Field_Values effect_field_evaluate(const Effect* effect, int64_t field_index, int64_t t, bool smoothing);
// The same from an effect's kind and its first `channel_count` channels;
// channels past them read as empty ones.
Field_Values effect_field_evaluate(Effect_Kind kind, const Keyframe_Channel* channels, int64_t channel_count,
                                   int64_t field_index, int64_t t, bool smoothing);
// Channels up to the last one that holds anything; the rest are all zero,
// so copies of the effect need not carry them.
int64_t effect_channels_in_use(const Effect* effect);
void effect_field_value_at(const Effect* effect, int64_t field_index, int64_t t, float out[4]);
void effect_field_set_at(Timeline_Document* doc, Effect* effect, int64_t field_index, int64_t t,
                         const float x[4]);
void effect_field_write_vector(Effect* effect, int64_t field_index, float x, float y, float z, float w);
int64_t effect_type_channel_count(const Effect* effect);
