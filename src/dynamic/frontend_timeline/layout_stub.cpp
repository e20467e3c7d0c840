// STUB until the panel layout lands: the track area's identity as the layout
// derives it. Delete this file when layout.cpp defines the function.

#include "src/dynamic/frontend_timeline/layout.h"

__attribute__((weak)) UI_ID timeline_track_area_id(UI_ID panel, bool is_video) {
  return ui_id_mix((uint32_t)(is_video ? Timeline_Block::video_track_area : Timeline_Block::audio_track_area), panel);
}
