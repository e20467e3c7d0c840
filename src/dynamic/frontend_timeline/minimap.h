#pragma once
// The minimap: a strip along the timeline panel that shows the whole
// timeline at once (a lane of clip bars per track, the markers, the
// playhead) and a rectangle for the part the tracks show. Dragging the
// rectangle scrolls, dragging its edges zooms, a click beside it centres the
// view there and a double click fits the whole timeline. It writes only the
// panel's zoom and scroll targets and its own minimap_* gesture fields.

#include <cstdint>

#include "lib/ui/widgets/widgets.h"
#include "src/dynamic/frontend_timeline/layout.h"
#include "src/dynamic/timeline/document.h"

struct App_State;
struct Marker;
struct Panel_State_Timeline;
struct Timeline_Draw_Context;

constexpr float TIMELINE_MINIMAP_HANDLE_WIDTH = 4.5f;
constexpr double TIMELINE_MINIMAP_SPAN_MIN = 10;     // seconds across the strip at least
constexpr float TIMELINE_MINIMAP_RECT_MIN = 8;       // points of the view rectangle at least
constexpr float TIMELINE_MINIMAP_FIT_MARGIN = 16;    // points left free by the double-click fit

// Where times fall on the strip: t seconds is at width * (t - start) / span.
struct Minimap_Map {
  double start, span;          // seconds
  double view_start, view_end;  // seconds the tracks show
};
Minimap_Map minimap_map(double zoom, double scroll_x, double width, double timeline_end);

// The view rectangle: x and width in points.
void minimap_view_rect(const Minimap_Map& m, double width, double out[2]);

struct Minimap_Lanes {
  int64_t count;     // at least 1
  float height;      // of one lane, 1 to 5 points
  float gap;         // 1 or 0
  float pitch;       // height + gap
  float block;       // the lanes' block: count * pitch - gap
  bool audio_nudge;  // audio lanes go one point down, to sit on whole pixels
};
Minimap_Lanes minimap_lanes(int64_t video_tracks, int64_t audio_tracks);

// One track's clip ranges in start order.
struct Minimap_Lane {
  const Clip_Time_Index_Entry* ranges;
  int64_t count;
};

struct Minimap_Input {
  float width;          // points of the track area
  double timeline_end;  // seconds
  // In list order: the first video track is the lowest video lane.
  const Minimap_Lane* video;
  int64_t video_count;
  const Minimap_Lane* audio;
  int64_t audio_count;
  const Marker* markers;
  int64_t marker_count;
  int64_t playhead;  // ns
};

UI_ID timeline_minimap_strip_id(UI_ID panel);
UI_ID timeline_minimap_lanes_id(UI_ID panel);
UI_ID timeline_minimap_rect_id(UI_ID panel);
UI_ID timeline_minimap_handle_id(UI_ID panel, bool end);
UI_ID timeline_minimap_playhead_id(UI_ID panel);

// One lane's bars into the current parent: every range at least 2 points
// wide, ranges closer than a point merged. Returns the bars made.
int64_t minimap_emit(UI_Context* ui, const Clip_Time_Index_Entry* ranges, int64_t count, UI_Color color, float y,
                     float lane_height, double width, double map_start, double map_span);

// The gestures on last frame's strip, then the strip in the current parent.
void timeline_minimap_build(UI_Widgets* w, Panel_State_Timeline* state, UI_ID panel, const Minimap_Input& in);
// The panel frame's call, after the mode chips; `width` is the track area's.
// The playhead is the frame's reading in `draw`.
void timeline_minimap(App_State* app, Panel_State_Timeline* state, const Timeline_Draw_Context* draw, UI_ID panel,
                      float width);
