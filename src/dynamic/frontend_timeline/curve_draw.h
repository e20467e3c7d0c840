#pragma once
// Keyframe channels as straight line pieces: the curve of one channel over
// a span of source time (hold steps, straight and bezier segments refined to
// a quarter pixel, smoothed channels sampled), clipped to the window, with
// gaps left around keyframe glyphs. Every piece is a line free shape of one
// group block that paints them as one union, so crossings do not darken.
// Nothing is kept between frames.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/effects/keyframe.h"
#include "src/dynamic/timeline/clip.h"

// A keyframe glyph the curve stops short of. The centre is in window x and
// y below the top of the block that holds the curve.
struct Curve_Exclusion {
  float center[2];
  float radius;
  bool is_diamond;
};

// Where a curve lands on screen: the timeline's horizontal view, an x
// offset `d`, and the value range [lo, lo + r] over a height `h`.
struct Curve_View {
  double zoom;      // pixels per second
  double scroll_x;  // pixels
  double d;
  float lo, r, h;
  float window_width;  // logical
  float dpi;
};

// The view of the current window with the timeline's zoom and scroll.
Curve_View curve_view_make(UI_Context* ui, double zoom, double scroll_x, double d, float lo, float r, float h);

// Timeline time at which the clip shows source time t (the inverse of
// clip_source_time_at), in fractional nanoseconds.
double curve_timeline_time(const Clip* clip, double t);
double curve_x(const Curve_View& v, const Clip* clip, double t);
double curve_y(const Curve_View& v, double value);
// The source time under window x (through the clip's time map).
int64_t curve_source_time_at_x(const Curve_View& v, const Clip* clip, double x);
// The screen point of (t, value).
void curve_point_position(const Curve_View& v, const Clip* clip, double t, double value, float out[2]);

// One straight piece as a line free shape in a box of at least one pixel
// centred on it: appended to `group` (whose fill colour paints it) and
// `group` returned, or without a group a block of its own under the
// current parent, which is returned.
UI_Block* timeline_line_segment(UI_Context* ui, UI_Color color, UI_Block* group, float x0, float y0, float x1, float y1,
                                float thickness);
// One piece of a curve clipped to the window (8 points of margin) with the
// exclusions' gaps cut out of it.
void curve_chord(UI_Context* ui, const Curve_View& v, UI_Block* group, UI_Color color, const Curve_Exclusion* exclusions,
                 int64_t count, double x0, double y0, double x1, double y1, float thickness);
// A hatched one-point line clipped to the rectangle; null when nothing of it
// is inside.
UI_Block* timeline_hatched_segment(UI_Context* ui, UI_Color color, double x0, double y0, double x1, double y1,
                                   double min_x, double min_y, double max_x, double max_y);

// The channel's curve over [min(a, b), max(a, b)] of source time, with
// `static_value` where the channel has no keyframes in use; `extend` runs it
// on to both window edges. Returns the group block that holds the pieces.
UI_Block* timeline_draw_channel_curve(UI_Context* ui, const Curve_View& v, const Clip* clip,
                                      const Keyframe_Channel* channel, int64_t a, int64_t b, UI_Color color,
                                      const Curve_Exclusion* exclusions, int64_t exclusion_count, float static_value,
                                      float thickness, bool extend);
