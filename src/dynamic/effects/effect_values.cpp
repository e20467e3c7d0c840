/*
 * Applies edits addressed by option or field index to one effect's parameter bytes and keyframe
 * channels. Options come from the kind's member table minus the names its schema lists as fields,
 * joined with a local table of value names and limits. Field edits first resolve the index through
 * the schema, and one that does not resolve leaves the document alone. The other edits change the
 * effect in place and then request a checkpoint, so the stored step holds the finished state. The
 * box selection code instead compares the selection with a mark taken beforehand, and it relies on
 * the conversion from source time to timeline position.
 */
#include "src/dynamic/effects/effect_values.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "src/dynamic/common.h"
#include "src/dynamic/effects/effect_edit.h"
#include "src/dynamic/effects/keyframe_edit.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/selection.h"
#include "src/dynamic/translate.h"

namespace {

// Value names of the choice members, as clients write them.
const char* const BASE_SCALE_NAMES[] = {"manual", "fit", "fill", "stretch"};
const char* const CONTRAST_TYPE_NAMES[] = {"s_curve", "linear"};
const char* const TRANSFER_NAMES[] = {"auto",  "srgb",  "linear", "hlg",          "slog3",   "vlog",
                                      "slog2", "logc3", "logc4",  "clog2",        "clog3",   "bmdfilm_gen5",
                                      "log3g10", "flog", "flog2", "nlog",         "dlog",    "apple_log"};
const char* const GAMUT_NAMES[] = {"auto",    "rec709", "rec2020", "p3d65",        "sgamut3",
                                   "sgamut3_cine", "vgamut", "smpte_c", "ebu",      "awg3",
                                   "awg4",    "cinema_gamut", "bmd_wide_gamut", "red_wide_gamut", "dgamut"};
const char* const OPERATOR_NAMES[] = {"reinhard", "clip"};
const char* const FILL_NAMES[] = {"solid", "gradient"};
const char* const GRADIENT_NAMES[] = {"horizontal", "vertical", "radial"};
const char* const REVEAL_UNIT_NAMES[] = {"character", "word", "line"};

// Joined to a member by kind and exact member name. A row with a null choices pointer supplies
// number limits instead, and only then are min and max read.
struct Option_Extra {
  Effect_Kind kind;
  const char* member;
  const char* const* choices;
  int64_t choice_count;
  float min, max;
};

// The count comes from sizeof, so names must be the array itself; a pointer would compile and give
// a wrong count.
#define CHOICES(kind, member, names) {kind, member, names, sizeof(names) / sizeof(names[0]), 0, 0}
const Option_Extra OPTION_EXTRAS[] = {
    CHOICES(effect_transform, "base_scale", BASE_SCALE_NAMES),
    CHOICES(effect_contrast, "contrast_type", CONTRAST_TYPE_NAMES),
    CHOICES(effect_color_space, "transfer", TRANSFER_NAMES),
    CHOICES(effect_color_space, "gamut", GAMUT_NAMES),
    CHOICES(effect_tone_map, "operator", OPERATOR_NAMES),
    CHOICES(effect_intrinsic_color, "fill", FILL_NAMES),
    CHOICES(effect_intrinsic_color, "gradient", GRADIENT_NAMES),
    CHOICES(effect_text_reveal, "unit", REVEAL_UNIT_NAMES),
    // the panel's range for the white point
    {effect_tone_map, "white_stops", nullptr, 0, 1, 6},
};
#undef CHOICES

// A null schema yields false, so for a kind with members but no schema no member is held back as a
// field.
bool _is_field_name(const Effect_Schema* s, const char* name) {
  for (int64_t f = 0; s && f < s->field_count; f++) {
    if (std::strcmp(s->fields[f].name, name) == 0) return true;
  }
  return false;
}

// Null stands for both an unknown kind and an index out of range. Callers test it before touching
// channels, because f->channel is their base index into the effect's channel array.
const Effect_Field* _fx_field(const Effect* e, int64_t field_index) {
  const Effect_Schema* s = effect_schema(e->params.kind);
  if (!s || field_index < 0 || field_index >= s->field_count) return nullptr;
  return &s->fields[field_index];
}

}  // namespace

int64_t effect_options(int64_t kind, Effect_Option out[EFFECT_OPTION_MAX]) {
  int64_t member_count = 0;
  const Effect_Member* members = effect_kind_members(kind, &member_count);
  const Effect_Schema* schema = effect_schema(kind);
  int64_t n = 0;
  for (int64_t m = 0; m < member_count && n < EFFECT_OPTION_MAX; m++) {
    const Effect_Member& member = members[m];
    bool kind_ok = member.type == Effect_Member_Type::u8 || member.type == Effect_Member_Type::boolean ||
                   member.type == Effect_Member_Type::f32;
    // A member that shares its name with a schema field is edited as a field, so listing it here
    // too would give it two ways in.
    if (!kind_ok || _is_field_name(schema, member.name)) continue;
    Effect_Option o = {member.name, member.offset, member.type, nullptr, 0, -FLT_MAX, FLT_MAX};
    for (const Option_Extra& x : OPTION_EXTRAS) {
      if (x.kind != kind || std::strcmp(x.member, member.name) != 0) continue;
      o.choices = x.choices;
      o.choice_count = x.choice_count;
      // Rows with choices carry 0, 0 as limits. Copying those would replace the open float range
      // set above, so they are taken from number rows only.
      if (!x.choices) {
        o.min = x.min;
        o.max = x.max;
      }
    }
    out[n++] = o;
  }
  return n;
}

void effect_option_write(Timeline_Document* doc, Effect* effect, const Effect_Option& option, const void* value) {
  uint8_t* member = effect->params.bytes + option.offset;
  switch (option.type) {
    case Effect_Member_Type::u8: {
      uint8_t v = *(const uint8_t*)value;
      // With the two contrast types, a byte of 200 is stored as 1. A u8 member without a table row
      // has a count of 0 and keeps its byte as given.
      if (option.choice_count > 0) v = (uint8_t)std::min<int64_t>(v, option.choice_count - 1);
      *member = v;
      break;
    }
    case Effect_Member_Type::boolean: *(bool*)member = *(const uint8_t*)value != 0; break;
    case Effect_Member_Type::f32: {
      float v = *(const float*)value;
      // Clamping passes NaN through, so finiteness is tested first. For white_stops, 9 becomes 6
      // and NaN becomes 1.
      v = std::isfinite(v) ? std::clamp(v, option.min, option.max) : option.min;
      std::memcpy(member, &v, sizeof v);
      break;
    }
    default: return;
  }
  timeline_checkpoint_effects(doc, true, tr_format("Effect %s changed", std::string(option.name)).c_str());
}

void effect_field_static_set(Timeline_Document* doc, Effect* effect, int64_t field_index, const float values[4]) {
  const Effect_Field* f = _fx_field(effect, field_index);
  if (!f) return;
  effect_variant_field_write(&effect->params, f, values);
  effect_field_checkpoint(doc, effect, field_index);
}

// Source distance from the clip's begin is divided by speed, then counted from the clip's start,
// or back from its end when reversed. With start 10 s, begin 2 s and speed 2, a key at 6 s is 4 s
// in, or 2 s on the timeline, and lands at 12 s; reversed with a length of 5 s it lands at 13 s.
int64_t keyframe_timeline_position(const Clip* clip, int64_t t) {
  int64_t diff = 0;
  // The subtraction is repeated in doubles only when the integer one overflows, so ordinary times
  // keep an exact difference.
  double span = __builtin_sub_overflow(t, clip->track_begin_ts, &diff) ? (double)t - (double)clip->track_begin_ts
                                                                         : (double)diff;
  double d = span / clip_speed(clip);
  // Far outside any clip a damaged time stays a number instead of overflowing.
  d = std::clamp(d, -9.0e18, 9.0e18);
  int64_t local = (int64_t)d;
  if (clip->reversed) return i64_add_saturating(i64_add_saturating(clip->timeline_start, clip_length(clip)), -local);
  return i64_add_saturating(clip->timeline_start, local);
}

// Coupling runs first because rekeying can change the set of keyframes, and the loop that switches
// channels off must deselect the final set. Focus is settled after that, before the step is
// stored.
void keyframe_field_configure(Timeline_Document* doc, Effect* effect, int64_t field_index, const bool* coupled,
                              const float* smoothing, const bool* enabled) {
  const Effect_Field* f = _fx_field(effect, field_index);
  if (!f) return;
  Keyframe_Channel* channels = effect->channels + f->channel;
  if (coupled) {
    if (*coupled) {
      keyframe_field_rekey_all(doc, effect, field_index);
    } else {
      for (int64_t j = 0; j < f->components; j++) channels[j].coupled = false;
    }
  }
  if (smoothing) effect_row_smoothing_set(doc, effect, {f->channel, f->components}, *smoothing, false);
  if (enabled) {
    for (int64_t j = 0; j < f->components; j++) {
      channels[j].enabled = *enabled;
      if (*enabled) continue;
      for (int64_t k = 0; k < channels[j].keyframes.count; k++) channels[j].keyframes.data[k].selected = false;
    }
    keyframe_focus_ensure(doc);
  }
  effect_field_checkpoint(doc, effect, field_index);
}

// Channels are handled one by one, and a failed insertion does not stop the rest. After a false
// return some components may have the new keyframe, and the step is stored all the same.
bool keyframe_field_put(Timeline_Document* doc, Effect* effect, int64_t field_index, int64_t t,
                        Keyframe_Preset preset, bool reshape, const float values[4]) {
  const Effect_Field* f = _fx_field(effect, field_index);
  if (!f) return false;
  bool ok = true;
  for (int64_t j = 0; j < f->components; j++) {
    Keyframe_Channel* ch = &effect->channels[f->channel + j];
    ch->enabled = true;
    int64_t index = keyframe_channel_add(doc, ch, t, preset, values[j]);
    if (index < 0) {
      ok = false;
      continue;
    }
    // Shaping has to follow the insertion, since it reads the neighbours at the new index.
    if (reshape) keyframe_set_preset(ch, index, preset);
  }
  timeline_checkpoint_effects(doc, true, tr("Added keyframe to effect channel"));
  return ok;
}

// Relies on keyframes being in time order. With keys at 100, 250 and 300, an in_dt of -200 on the
// middle one becomes -150 and an out_dt of 80 becomes 50. The outer side of the first and last
// keyframe has no time limit, and value offsets are stored as given.
void keyframe_handles_set(Timeline_Document* doc, Keyframe_Channel* channel, int64_t index,
                          const Keyframe_Handle_Edit& edit) {
  Keyframe_Array& a = channel->keyframes;
  if (index < 0 || index >= a.count) return;
  Keyframe& k = a.data[index];
  if (edit.has_in) {
    int64_t dt = std::min<int64_t>(edit.in_dt, 0);
    if (index > 0) dt = std::max(dt, a.data[index - 1].time_ns - k.time_ns);
    k.in_dt = dt;
    k.in_dv = edit.in_dv;
  }
  if (edit.has_out) {
    int64_t dt = std::max<int64_t>(edit.out_dt, 0);
    if (index + 1 < a.count) dt = std::min(dt, a.data[index + 1].time_ns - k.time_ns);
    k.out_dt = dt;
    k.out_dv = edit.out_dv;
  }
  k.preset = Keyframe_Preset::custom;
  k.broken = true;
  timeline_checkpoint_effects(doc, true, tr("Keyframe handle adjusted"));
}

int64_t keyframe_field_box_select(Timeline_Document* doc, const Clip* clip, Effect* effect, int64_t field_index,
                                  int64_t from, int64_t to, bool add) {
  const Effect_Field* f = _fx_field(effect, field_index);
  if (!f) return 0;
  Selection_Mark mark;
  // The mark must be taken before anything is deselected or selected, or the closing comparison
  // would miss those changes.
  selection_mark_take(doc, &mark);
  if (!add) keyframes_deselect_all(doc);
  // Read before clip_select changes the answer; the text style is captured only when the clip
  // newly joins the selection.
  bool was_selected = clip_is_selected(doc, clip);
  clip_select(doc, clip);
  if (!was_selected && clip->type == Clip_Type::text) text_style_capture_from_clip(doc, clip);
  int64_t count = 0;
  for (int64_t j = 0; j < f->components; j++) {
    count += keyframe_channel_span_select(clip, &effect->channels[f->channel + j], from, to);
  }
  keyframe_focus_ensure(doc);
  keyframe_box_selection_end(doc, mark);
  return count;
}

// Each key is tested without stopping at the first one past the range, because on a reversed clip
// positions fall as source times rise. Both ends are inclusive, and a key that was already
// selected is counted too.
int64_t keyframe_channel_span_select(const Clip* clip, Keyframe_Channel* channel, int64_t from, int64_t to) {
  Keyframe_Array& a = channel->keyframes;
  int64_t count = 0;
  for (int64_t k = 0; k < a.count; k++) {
    int64_t at = keyframe_timeline_position(clip, a.data[k].time_ns);
    if (at < from || at > to) continue;
    a.data[k].selected = true;
    count++;
  }
  return count;
}

bool keyframe_box_selection_end(Timeline_Document* doc, const Selection_Mark& before) {
  // The revision moves even when no step is stored, because keyframe flags may have changed while
  // the mark still matches.
  doc->timeline_revision++;
  if (!selection_mark_changed(doc, before)) return false;
  timeline_checkpoint_effects(doc, false, tr("Keyframe box selection"));
  return true;
}
