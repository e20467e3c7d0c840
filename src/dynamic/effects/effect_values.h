#pragma once
// Edits of an effect by field and option name, as script clients make them:
// the settings of a parameter record that no keyframe animates (its
// options), a field's static value, the conversion between keyframe source
// times and timeline positions, and keying one whole field. Each function
// that says so stores exactly one undo step.

#include <cstdint>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/timeline/document.h"
#include "src/dynamic/timeline/selection.h"

// A member of a parameter record that is no schema field: a choice (an
// enumeration byte), a switch (bool) or a plain number (32-bit float).
struct Effect_Option {
  const char* name;
  int64_t offset;
  Effect_Member_Type type;  // u8, boolean or f32
  const char* const* choices;  // value names of a u8 member, in value order
  int64_t choice_count;
  float min, max;  // a number is kept inside them
};
constexpr int64_t EFFECT_OPTION_MAX = 8;

// The options of the kind in member order; 0 for an unknown kind.
int64_t effect_options(int64_t kind, Effect_Option out[EFFECT_OPTION_MAX]);
// Writes the option from `value` (the member's own width: one byte for a
// choice or a switch, a float for a number; a choice past its names and a
// number outside its limits are brought inside them); one step
// "Effect <name> changed".
void effect_option_write(Timeline_Document* doc, Effect* effect, const Effect_Option& option, const void* value);

// Writes the field's static value (also while it has keyframes; keyed
// components keep following their curves); one step "Effect <label> changed".
void effect_field_static_set(Timeline_Document* doc, Effect* effect, int64_t field_index, const float values[4]);

// The timeline position of source time t on the clip, and back; both
// truncate toward zero, so a position taken from a keyframe leads back to it.
int64_t keyframe_timeline_position(const Clip* clip, int64_t t);

// --- Keying one field (all its channels)

// Couples the channels (rekeying them at the union of their times) or
// uncouples them, then sets the smoothing, then switches the keyframes on or
// off (off deselects them); each part only when given. One step
// "Effect <label> changed".
void keyframe_field_configure(Timeline_Document* doc, Effect* effect, int64_t field_index, const bool* coupled,
                              const float* smoothing, const bool* enabled);
// Switches the field's keyframes on and puts a keyframe at source time t on
// every channel with `values`; a keyframe already there takes the value
// only. With `reshape` each keyframe gets `preset` and handles shaped from
// it and its neighbours. One step "Added keyframe to effect channel"; false
// when memory ran out.
bool keyframe_field_put(Timeline_Document* doc, Effect* effect, int64_t field_index, int64_t t,
                        Keyframe_Preset preset, bool reshape, const float values[4]);
// Sets the given handles of one keyframe, each kept on its side and short of
// the neighbouring keyframe; the keyframe becomes custom with broken
// handles. One step "Keyframe handle adjusted".
struct Keyframe_Handle_Edit {
  bool has_in, has_out;
  int64_t in_dt, out_dt;
  float in_dv, out_dv;
};
void keyframe_handles_set(Timeline_Document* doc, Keyframe_Channel* channel, int64_t index,
                          const Keyframe_Handle_Edit& edit);
// The box of the effects section over one field: the clip joins the
// selection (a text clip lends its style), the keyframes whose timeline
// positions lie in [from, to] are selected (the others first deselected
// unless `add`). One step "Keyframe box selection", not marking the project
// modified, when the clip selection or the focus changed. Returns the count
// of keyframes it selected.
int64_t keyframe_field_box_select(Timeline_Document* doc, const Clip* clip, Effect* effect, int64_t field_index,
                                  int64_t from, int64_t to, bool add);
// The parts of a keyframe box that the timeline's box gesture shares with
// the command: selecting the keys of one channel whose timeline positions
// lie in [from, to] (returns how many), and the box's end, which stores the
// one step "Keyframe box selection" (not marking the project modified) when
// the clip selection or the focus differs from `before`; true when it did.
int64_t keyframe_channel_span_select(const Clip* clip, Keyframe_Channel* channel, int64_t from, int64_t to);
bool keyframe_box_selection_end(Timeline_Document* doc, const Selection_Mark& before);
