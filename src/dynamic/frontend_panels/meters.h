#pragma once
// The Meters panel: the output level as two bars, left and right, with a
// held peak each. The mixer publishes the peaks of what it mixed whenever
// the read counter moved; the shared levels below are smoothed and their
// peaks held once per frame, however many Meters panels are drawn, so a
// second panel neither doubles the smoothing nor halves the hold.

#include <cstdint>

#include "lib/ui/theme.h"
#include "lib/ui/ui.h"

struct App_State;

// Seconds a raised peak is held before it starts to fall.
constexpr float METER_PEAK_HOLD_S = 1;
// The fall per frame grows by this much for every second past the hold.
constexpr float METER_PEAK_FALL = 0.1f;
// Level boundaries of the zones: yellow above -6.02 dB, red above -2.5 dB.
constexpr float METER_LEVEL_YELLOW = 0.5f;
constexpr float METER_LEVEL_RED = 0.75f;
constexpr float METER_BAR_GAP = 2;
constexpr float METER_LABEL_SHARE = 0.05f;

// Shared by every Meters panel (application thread).
struct Meters_State {
  float level[2];  // smoothed, linear
  float peak[2];   // held
  float hold[2];   // seconds since the peak was last raised
  int64_t stepped_frame;  // the toolkit frame whose step is done
  bool settled;           // the last step changed nothing that is drawn
};

// The fraction of a bar's height from the bottom that a linear level
// reaches: 0 at or below silence, 1 at full scale, -144 dB at the bottom.
float meter_bar_fraction(float level);
// The share of the distance to the mixer's peak covered in `dt` seconds
// when half of it is covered every `half_life` (0: all of it).
float meter_smoothing_factor(double dt, float half_life);
// One step of both channels towards `mixer` (left, right): smoothing, then
// the peak hold. Sets `settled` when nothing drawn moves any more.
void meters_step(Meters_State* s, const float mixer[2], double dt, float half_life);
// The peak marker's colour; 0 (none) when the marker sits at the bottom.
UI_Color meter_peak_color(const UI_Theme_Palette& palette, float peak);

// The identity of a bar's level cover, by channel (0 left, 1 right).
UI_ID meter_cover_id(UI_ID panel, int32_t channel);
// The identity of a bar's peak marker.
UI_ID meter_marker_id(UI_ID panel, int32_t channel);

// The panel body: steps the shared levels once per frame (and asks for
// another frame while they move), then draws both bars.
void panel_meters(App_State* app, UI_ID panel);
// One bar of `channel` with its zones, level cover, peak marker and label.
void amplitude_bar(App_State* app, int32_t channel, UI_ID panel, float level, float peak);
