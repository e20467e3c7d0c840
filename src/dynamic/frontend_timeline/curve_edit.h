#pragma once
// What the curve editor does to keyframes besides drawing them: the limits
// of a bezier handle, the view range that fits a field, the channels the
// editor shows, and the rescaling of the selection by the transform box.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/timeline/document.h"

// The channels one curve shows: `first` .. `first + count - 1` of the
// effect, the field they belong to and the channel the curve names.
struct Curve_Channels {
  Effect* effect;
  const Effect_Field* field;
  int64_t channel;  // the named channel, inside the shown ones
  int64_t first, count;
  bool is_color, coupled;
};
// The shown channels of `id` (a field's components when it is a colour or
// coupled, else the channel alone); false when the effect is gone or the
// channel lies past the kind's channels.
bool curve_channels_of(Timeline_Document* doc, Keyframe_Channel_ID id, Curve_Channels* out);

struct Curve_Handle_Offsets {
  int64_t dt;
  float dv;
};
// A handle of keyframe i limited to its own side of the keyframe and, with
// a neighbour on that side, to a segment whose time runs forwards.
Curve_Handle_Offsets keyframe_handle_clamp(const Keyframe* keys, int64_t count, int64_t i, bool is_out, int64_t dt,
                                           float dv);

// Clears the selection of every keyframe except those of the given
// channels of `effect`.
void keyframes_deselect_outside(Timeline_Document* doc, Effect_Handle effect, int64_t first, int64_t count);

// The value range that shows every component of the field: keyframe values
// with their handles, the stored value of channels without keyframes, and
// a margin of a tenth of the span (or of max(|v| / 2, 1) for a flat one).
void curve_fit_range(const Curve_Channels& shown, float* lo, float* hi);

// Wheel zoom of the value range [*lo, *hi] around `anchor` by factor f;
// a step that would shrink the range below 0.00001 x max(|anchor|, 1) is
// ignored.
void curve_zoom_range(float* lo, float* hi, float anchor, float f);

// Handles for a keyframe that has none (a double-click): 0.6 of the
// neighbouring spans on each side.
void keyframe_default_handles(Keyframe_Channel* channel, int64_t index);

// --- Drags ------------------------------------------------------------------

enum class Curve_Axis_Lock : int64_t { none = 0, horizontal = 1, vertical = 2 };

// The keyframe drag and the handle drag of the curve editor.
struct Curve_Drag {
  UI_ID id;  // glyph, transform box or new-keyframe ghost that began the keyframe drag; 0 idle
  bool moved;
  // 1: the first move duplicates the selection (add hold at the press);
  // 2: the duplicates were made
  uint8_t duplicate;
  int64_t grab_offset_ns;
  float start_value;
  float start_mouse_y;  // window, logical
  int64_t start_mouse_ns;
  Curve_Axis_Lock axis_lock;
  UI_ID handle_id;  // 0: no handle drag
  bool handle_changed;
  Keyframe_Handle_Ref handle;
  int64_t handle_start_dt;
  float handle_start_dv;
};

// --- Transform box ---------------------------------------------------------

constexpr int64_t CURVE_TRANSFORM_MAX = 4096;

struct Curve_Transform_Entry {
  int64_t channel;
  Keyframe key;   // as it was when the entries were taken
  int64_t now_ns;  // where the last rescaling put it
  bool focused;
};

// The box around the selected keyframes of the curve editor and its grip.
struct Curve_Transform {
  bool active;
  bool changed;
  uint8_t grip;  // edge bits: 1 top, 2 right, 4 bottom, 8 left; 0 none
  UI_ID grip_id;
  int64_t base_min_ns, base_max_ns;
  float base_min_value, base_max_value;
  int64_t min_ns, max_ns;
  float min_value, max_value;
  int64_t grip_start_min_ns, grip_start_max_ns;
  float grip_start_min_value, grip_start_max_value;
  uint64_t shown_since;
  int64_t entry_count;
  Curve_Transform_Entry entries[CURVE_TRANSFORM_MAX];
};

// Takes the entries from the selected keyframes of the shown channels (at
// most CURVE_TRANSFORM_MAX) and makes the box their extent.
void curve_transform_take(Curve_Transform* t, const Timeline_Document* doc, const Curve_Channels& shown);

// Rescales the entries into the box (A, B) x (bottom, top) from the
// entries' base extent. Only the entries' own keyframes are replaced; a step
// that would put two keyframes of a channel at one time changes nothing and
// returns false.
bool curve_transform_scale(Curve_Transform* t, Timeline_Document* doc, const Curve_Channels& shown, int64_t A, int64_t B,
                           float bottom, float top);
