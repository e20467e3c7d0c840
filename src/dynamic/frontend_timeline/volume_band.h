#pragma once
// An audio clip's volume on the timeline: the volume field of its audio
// intrinsics effect drawn over the clip as a line with its keys, edited in
// place. Keys are dragged in time and value, the line is dragged up and
// down (the pointer captured in relative mode while the button is down),
// and the add hold adds keys on the line or removes a clicked key.

#include <cstdint>

#include "lib/ui/ui.h"
#include "src/dynamic/frontend_timeline/timeline.h"

struct App_State;
struct Timeline_Clip_Row;

// How much of an unselected key shows at `d` points from its nearer
// neighbour: hidden closer than 10 points, whole from 24.
float volume_band_key_visibility(float d);
// The value change of a line drag after `accum` points of pointer travel
// (down positive): nothing within 3 points, then 0.005 a point, kept so
// that both start values stay within [minimum, minimum + range]. Start
// values already outside the range never reverse the bounds.
float volume_band_drag_offset(float accum, float start_low, float start_high, float minimum, float range);

UI_ID volume_band_id(UI_ID panel, Clip_Handle clip);
UI_ID volume_band_key_id(UI_ID panel, Clip_Handle clip, int64_t key);
UI_ID volume_band_line_id(UI_ID panel, Clip_Handle clip);
// The ghost of the key a click with the add hold would add on the line.
UI_ID volume_band_ghost_id(UI_ID panel, Clip_Handle clip);

// The band of an audio clip, in the current parent (the clip's block):
// `clip_x` is where the clip starts in the block, `visible` the block's
// width. Nothing for clips without the audio intrinsics effect.
void timeline_volume_band(App_State* app, Panel_State_Timeline* panel, Clip_Handle clip, const Timeline_Clip_Row& row,
                          double clip_x, float visible, UI_ID panel_id);
