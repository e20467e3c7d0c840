#pragma once
// Constructors of new clips: media clips (video, audio, image), text clips
// and colour clips, each with the intrinsic effects of its kind.

#include <cstdint>

#include "src/dynamic/timeline/document.h"

Clip* media_init_clip(Timeline_Document* doc, Asset_Hash media, Clip_Type type, int32_t stream_index,
                      Track_Handle track);
Clip* media_init_text_clip(Timeline_Document* doc, Track_Handle track, int64_t timeline_start, float x, float y);
Clip* media_init_color_clip(Timeline_Document* doc, Track_Handle track, int64_t timeline_start);

struct Text_Clip_Style {
  Effect_Intrinsic_Text style;
  Asset_Hash font;
  int32_t face_index;
  uint8_t layout[4];  // Align, Vertical_Align, Direction, Box_Mode
};
Text_Clip_Style text_clip_default_style(const Timeline_Document* doc);
// Copies a text clip's font, layout bytes and text style into the current
// text settings.
void text_style_capture_from_clip(Timeline_Document* doc, const Clip* clip);
