#pragma once
// Keyframes: one channel animates one float component of an effect field as
// a curve of keyframes joined by constant, straight or cubic bezier segments.

#include <cstdint>

enum class Keyframe_Preset : uint8_t { linear, hold, ease_in, ease_out, easy_ease, swish, custom };

// Laid out without padding: the compiler copies records field by field, so
// padding would carry whatever the heap held, and undo snapshots, the dope
// sheet's change test and document comparisons all look at the bytes.
struct Keyframe {
  int64_t time_ns;
  int64_t in_dt;
  int64_t out_dt;
  float value;
  float in_dv;
  float out_dv;
  Keyframe_Preset preset;
  bool broken;
  bool selected;
  uint8_t spare;  // always 0; fills the last byte
};
static_assert(sizeof(Keyframe) == 3 * sizeof(int64_t) + 3 * sizeof(float) + 4, "Keyframe must have no padding");

// Owned heap array (malloc/realloc/free); copying a channel record shares it,
// so every copy that must own its keyframes goes through keyframe_array_clone.
struct Keyframe_Array {
  Keyframe* data;
  int64_t count;
  int64_t capacity;
};

// No padding either, for the same reason as Keyframe: effect records are
// snapshotted and compared as bytes.
struct Keyframe_Channel {
  bool enabled;
  bool is_color;
  bool coupled;
  uint8_t spare;  // always 0; fills the byte before `smoothing`
  float smoothing;
  int64_t field_idx;
  int64_t component;
  Keyframe_Array keyframes;
};
static_assert(sizeof(Keyframe_Channel) == 8 + 2 * sizeof(int64_t) + sizeof(Keyframe_Array),
              "Keyframe_Channel must have no padding");

struct Keyframe_Segment {
  int64_t start;
  int64_t duration;
  uint8_t mode;  // 0 constant, 1 straight, 2 bezier
  float x1, x2;
};

// Array storage. Insert grows by doubling; false when memory ran out (the
// array is then unchanged).
bool keyframe_array_insert(Keyframe_Array* a, int64_t index, const Keyframe& k);
void keyframe_array_remove(Keyframe_Array* a, int64_t index);
void keyframe_array_free(Keyframe_Array* a);
// Exact-size copy; an empty array when the source is empty or memory ran out.
Keyframe_Array keyframe_array_clone(const Keyframe_Array* a);

// Interpolation.
Keyframe_Segment keyframe_segment_make(const Keyframe& k0, const Keyframe& k1);
float keyframe_segment_progress(const Keyframe_Segment& segment, int64_t t);
void bezier_handles_clamp_monotonic(float x1, float x2, float* out_x1, float* out_x2);
// A segment's bezier at parameter s: its time as a fraction of the segment
// (handles x1, x2) and its value (end values y0, y1, control values c1, c2).
float bezier_time_at(float x1, float x2, float s);
float bezier_value_at(float y0, float c1, float c2, float y1, float s);
float keyframe_interpolate(const Keyframe& k0, const Keyframe& k1, int64_t t, float y0, float y1);
// The unsmoothed value of a channel's curve at t; false with no keyframes.
bool keyframe_channel_value_at(const Keyframe_Channel* channel, int64_t t, float* out);
bool keyframe_track_evaluate_smoothed(const Keyframe_Channel* channel, int64_t t, float* out);
float keyframe_curve_window_average(const Keyframe_Array* time_keys, const Keyframe_Array* value_keys,
                                    bool fraction, int64_t T, int64_t W);
struct Bezier_Point { float x, y; };
int64_t bezier_flatten_count(const Bezier_Point p[4], float sx, float sy, float s0, float s1,
                             float tolerance);

// Handles from presets.
void keyframe_set_preset(Keyframe_Channel* channel, int64_t index, Keyframe_Preset preset);
void keyframe_channel_update_handles(Keyframe_Channel* channel);
void keyframe_channel_sort(Keyframe_Channel* channel);
// The preset a new keyframe at t starts with: the last non-custom preset of
// the keyframes at or before t, `fallback` when there is none.
Keyframe_Preset keyframe_starting_preset(const Keyframe_Channel* channel, int64_t t,
                                         Keyframe_Preset fallback);
