#pragma once
// The ruler: the time scale across the top of the timeline panel. Five
// levels of ticks from a fixed table of intervals, blended as the zoom moves
// between two entries, hour:minute:second labels on the two coarsest, frame
// ticks with frame numbers when zoomed in far enough, and the marks of the
// render range. It draws only; the scrub that a press on its band starts
// belongs to the panel's gestures, which find the band by
// `timeline_ruler_band_id`.

#include <cstdint>
#include <string>

#include "lib/ui/widgets/widgets.h"

struct App_State;
struct Panel_State_Timeline;

constexpr float TIMELINE_RULER_HEIGHT = 20;  // points
constexpr float TIMELINE_RULER_FRAME_LABEL_SIZE = 16;
// Ticks and labels are made this far beyond both ends of the width, so text
// entering from the left is already laid out.
constexpr float TIMELINE_RULER_MARGIN = 200;
// Seconds, ascending.
constexpr double TIMELINE_RULER_INTERVALS[] = {1,    5,    10,   30,    60,    300,   600,
                                               1800, 3600, 7200, 14400, 28800, 86400, 604800};
constexpr int32_t TIMELINE_RULER_INTERVAL_COUNT = 14;
constexpr int32_t TIMELINE_RULER_FRAME_STEPS_MAX = 8;

struct Ruler_Levels {
  double interval[5];     // seconds, level 0 the coarsest
  double blend;           // how far the wanted interval has moved from level 0 toward level 1
  float height[5];        // share of the ruler height; 0 or below draws nothing
  float label_opacity[5];
};
// The levels for `zoom` pixels per second: level 0 the first interval not
// below 310 pixels of time.
Ruler_Levels ruler_levels(double zoom);

// The frame steps below one second at `fps`, coarsest first; returns how
// many (0 below 2 frames per second).
int32_t ruler_frame_steps(int64_t fps, int64_t steps[TIMELINE_RULER_FRAME_STEPS_MAX]);

// Appends `value` in `base` (2 to 16).
void write_u32(std::string* out, uint32_t value, uint32_t base = 10);
// Two digits, a leading 0 below 10; three digits, leading zeros below 100.
void write_2digit(std::string* out, int64_t value);
void write_3digit(std::string* out, int64_t value);
// The hours, then minutes when the level's interval is below an hour, then
// seconds when it is below a minute: "2", "1:05", "0:00:30".
void format_timeline_ruler_label(std::string* out, int64_t seconds, double interval);
// The frame within its second: two digits below 100 frames per second,
// three otherwise.
void format_frame_ruler_label(std::string* out, int64_t frame, int64_t fps);

// Everything the ruler reads, so it can be built without the application.
struct Ruler_Input {
  double zoom;      // pixels per second
  double scroll_x;  // pixels; time 0 is at -scroll_x
  float width;      // points of the ruler's content
  int64_t fps;      // the sequence's frames per second; below 1 no frame grid
  bool begin_frame_set, end_frame_set;
  uint32_t begin_frame, end_frame;  // the render range
  bool scrubbing;
};

// The band a press on which starts the playhead scrub.
UI_ID timeline_ruler_band_id(UI_ID panel);
// The layer holding the time ticks (as one shape group), the labels, the
// frame ticks and the render range marks, in that order.
UI_ID timeline_ruler_layer_id(UI_ID panel);
// The render range marks' strips.
UI_ID timeline_ruler_range_id(UI_ID panel, bool end);

// Builds the ruler in the current parent: a block as wide as the parent and
// the ruler height tall, with its shadow below.
void timeline_ruler_build(UI_Widgets* w, UI_ID panel, const Ruler_Input& in);
// The panel frame's call, after the timeline bar and before the markers.
void timeline_ruler(App_State* app, const Panel_State_Timeline* state, UI_ID panel, float width);
