#pragma once
// The timeline bar: the strip in the panel's top-left corner, above the
// track headers and level with the ruler. The playhead time, the playback
// speed, the record button, the transport buttons and the end-of-playback
// toggle; groups fold away one after another as the column narrows (speed
// first, then transport and end, then record, then the toggle; the time
// never folds).

#include <cstdint>

#include "lib/ui/widgets/widgets.h"

struct App_State;
struct Timeline_Draw_Context;

struct Timeline_Bar_Input {
  float width;  // points of the track-header column
  const char* time_text;  // the playhead in the project's time display
  int64_t time_length;
  bool playing;
  float speed;  // negative plays backwards
  bool recording;
  int64_t frames_captured;
  int32_t capture_rate;
  bool return_on;  // playback returns to the stored position at the end
};

// What was clicked this frame; the record button counts already when pressed.
struct Timeline_Bar_Result {
  bool record;
  bool go_start;
  bool toggle_playback;
  bool go_end;
  bool toggle_return;
};

enum class Timeline_Bar_Group : uint32_t { speed, record, transport, end, return_toggle };
constexpr int32_t TIMELINE_BAR_GROUP_COUNT = 5;

UI_ID timeline_bar_id(UI_ID panel);
UI_ID timeline_bar_time_id(UI_ID panel);
UI_ID timeline_bar_speed_id(UI_ID panel);  // the read-out's text
// A group's folding block: as wide as its content, 0 when folded.
UI_ID timeline_bar_group_id(UI_ID panel, Timeline_Bar_Group group);
UI_ID timeline_bar_record_id(UI_ID panel);
UI_ID timeline_bar_record_dot_id(UI_ID panel);
// The buttons' clickable blocks: go to start, play or pause, go to end, the
// return toggle.
UI_ID timeline_bar_button_id(UI_ID panel, int32_t button);

// Whether the group folds at `width` with the time text `time_width` and
// the speed sample `speed_width` wide (points).
bool timeline_bar_group_folded(Timeline_Bar_Group group, float width, float time_width, float speed_width);

Timeline_Bar_Result timeline_bar_build(UI_Widgets* w, UI_ID panel, const Timeline_Bar_Input& in);
// The panel frame's call, before the ruler: the bar, then what it asked
// for, through the same actions the keys queue. The playhead and the
// playback state are the frame's reading in `draw`.
void timeline_bar(App_State* app, const Timeline_Draw_Context* draw, UI_ID panel, float width);
