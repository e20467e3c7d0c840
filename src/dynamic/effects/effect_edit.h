#pragma once
// Edits of a clip's effect stack that the Effects panel, the actions and the
// script commands share: the order the stack is shown in, what "Add effect"
// offers, adding and reordering, writing field values with the link rule,
// keying the channels of one field row, and the text clip's own settings.
// Each function that says so stores exactly one undo step.

#include <cstdint>
#include <string_view>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/timeline/document.h"

// The kinds in the order the panel shows them (not the kind numbers' order).
extern const Effect_Kind EFFECT_DISPLAY_ORDER[EFFECT_KIND_COUNT];
constexpr int64_t COLOR_ADJUSTMENT_PRESET_COUNT = 7;
extern const Effect_Kind COLOR_ADJUSTMENT_PRESET[COLOR_ADJUSTMENT_PRESET_COUNT];

// A clip's live effects in display order: the first Text Intrinsics, the
// first of each other non-stackable kind (Tone Mapping held back), every
// stackable effect in the clip's own order, then Tone Mapping. Entries
// [range_begin, range_end) are the stackable ones, the reorderable range.
struct Effect_Display_List {
  int64_t positions[CLIP_MAX_EFFECTS];  // indices into the clip's effect list
  int64_t count;
  int64_t range_begin, range_end;
  bool text_first;  // entry 0 is the clip's Text Intrinsics
};
Effect_Display_List effect_display_list(const Timeline_Document* doc, const Clip* clip);

// What "Add effect" lists for the clip: the colour adjustment preset when any
// of its kinds may be added, then the kinds in display order that are not
// mandatory, accept the clip's kind and, when unique, are not on it yet.
struct Effect_Add_Offer {
  bool color_adjustment;
  int64_t preset_count;  // preset kinds the clip accepts now
  Effect_Kind kinds[EFFECT_KIND_COUNT];
  int64_t count;
};
Effect_Add_Offer effect_add_offer(const Timeline_Document* doc, const Clip* clip);
// Adds the kind with its schema defaults; one step "Add effect to clip".
bool effect_add_kind(Timeline_Document* doc, Clip* clip, Effect_Kind kind);
// Adds every preset kind the clip accepts, in order, or nothing when the
// clip or the pool lacks room (with the limit message); one step
// "Add Color Adjustment to clip".
bool effect_add_color_adjustment(Timeline_Document* doc, Clip* clip);

// Moves a stackable effect to `slot` of the reorderable range (0 = first)
// by swapping it with its neighbours in the range, so effects outside the
// range keep their places; one step "Effect reordered". False, with no
// step, when the effect is not in the range or already at the slot.
bool effect_reorder(Timeline_Document* doc, Clip* clip, Effect_Handle effect, int64_t slot);

// The link rule of two-component fields: the component that changed carries
// the other in proportion (the new value itself when the old one was 0);
// both stay at least `min`.
void effect_linked_values(const float old_values[2], float values[2], float min);
// The link flag bound to a Transform field row ("Position", "Scale %",
// "Anchor %"); null for every other field.
bool* effect_field_link_flag(Effect* effect, int64_t field_index);
// Writes the field at source time t (the static value, or keyframes where
// the field is keyed) and marks the clip as the one being edited. With
// `checkpoint` one step "Effect <label> changed". False when nothing changed.
bool effect_field_change(Timeline_Document* doc, const Clip* clip, Effect* effect, int64_t field_index, int64_t t,
                         const float values[4], bool checkpoint);
void effect_field_checkpoint(Timeline_Document* doc, const Effect* effect, int64_t field_index);

// The channels one field row acts on: the whole field for component -1, a
// coupled or colour field, else the row's own component.
struct Effect_Row_Channels {
  int64_t first;
  int64_t count;
};
Effect_Row_Channels effect_row_channels(const Effect* effect, int64_t field_index, int64_t component);
// A keyframe on each of the row's channels at t with the field's values
// there; linear for continuous fields, hold otherwise, or the preset of the
// first channel's last keyframe at or before t unless that one is custom.
void keyframe_add_all_channels(Timeline_Document* doc, Effect* effect, int64_t first_channel,
                               int64_t channel_count, int64_t field_index, int64_t t, bool continuous);
bool effect_row_has_keyframe_at(const Effect* effect, Effect_Row_Channels row, int64_t t);
bool effect_row_keyframes_enabled(const Effect* effect, Effect_Row_Channels row);
// Sets the row's keyframe at t on or off without a step; false when the
// row already was so.
bool effect_row_keyframe_set(Timeline_Document* doc, Effect* effect, int64_t field_index, Effect_Row_Channels row,
                             int64_t t, bool on);
// Turns keyframing of the row on (keying the current values at t) or off
// (deselecting its keyframes) without a step; false when already so.
bool effect_row_keyframes_enable(Timeline_Document* doc, Effect* effect, int64_t field_index, Effect_Row_Channels row,
                                 int64_t t, bool on);
// The keyframe toggle as one edit: one step "Added keyframe to effect
// channel" or "Removed keyframe from effect channel".
bool effect_keyframe_toggle(Timeline_Document* doc, Effect* effect, int64_t field_index, int64_t component, int64_t t);
// The time of the row's previous (direction -1) or next (+1) keyframe
// relative to t; false when there is none.
bool effect_row_keyframe_neighbour(const Effect* effect, Effect_Row_Channels row, int64_t t, int direction,
                                   int64_t* out);

// Sets the smoothing (clamped to 0..1) of the row's channels; with
// `checkpoint` one step "Keyframe smoothing changed". False when unchanged
// and no step was asked.
bool effect_row_smoothing_set(Timeline_Document* doc, Effect* effect, Effect_Row_Channels row, float smoothing,
                              bool checkpoint);

// --- The text clip's settings

enum class Text_Clip_Choice : uint8_t {
  content, align, vertical_align, direction, box_mode, timer_direction, timer_units, timer_fraction,
};
// Item counts of the choices, in the order above.
int64_t text_clip_choice_count(Text_Clip_Choice choice);
int64_t text_clip_choice_get(const Clip* clip, Text_Clip_Choice choice);
// Writes the choice (clamped to its items); with `checkpoint` and a change,
// one step named for the choice ("Text alignment" ...). False when unchanged.
bool text_clip_choice_set(Timeline_Document* doc, Clip* clip, Text_Clip_Choice choice, int64_t value,
                          bool checkpoint);
// Replaces the text (cut to the buffer on a whole character); with
// `checkpoint` one step "Edit text clip".
bool text_clip_text_change(Timeline_Document* doc, Clip* clip, std::string_view text, bool checkpoint);
// The font file and face (-1 automatic); captured as the default style of
// new text clips; with `checkpoint` one step "Text font".
bool text_clip_font_change(Timeline_Document* doc, Clip* clip, Asset_Hash font, int32_t face, bool checkpoint);
// Sizes the Box Size field at source time t for a switch to a fixed box:
// the measured text (`measured`, null when measuring failed) at least 16 x
// 16, else, when the box has no height, its width by a quarter of the
// sequence height. No step (the switch stores it).
void text_clip_fixed_box_size(Timeline_Document* doc, Clip* clip, int64_t t, const float* measured);
// Timer start parts: hours (0..99), minutes, seconds (0..59), milliseconds.
void timer_start_split(int64_t start_ns, int32_t parts[4]);
int64_t timer_start_join(const int32_t parts[4]);
// Sets the timer's start; one step "Timer start" when it changed.
bool text_clip_timer_start_change(Timeline_Document* doc, Clip* clip, int64_t start_ns);
