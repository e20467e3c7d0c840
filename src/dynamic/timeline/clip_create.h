#pragma once
// Constructors of new clips: media clips (video, audio, image), text clips
// and colour clips, each with the intrinsic effects of its kind.

#include <cstdint>
#include <vector>

#include "src/dynamic/timeline/document.h"

Clip* media_init_clip(Timeline_Document* doc, Asset_Hash media, Clip_Type type, int32_t stream_index,
                      Track_Handle track);
Clip* media_init_text_clip(Timeline_Document* doc, Track_Handle track, int64_t timeline_start, float x, float y);
Clip* media_init_color_clip(Timeline_Document* doc, Track_Handle track, int64_t timeline_start);

// One stream of a media file to place, with the clip type it makes.
struct Media_Place_Stream {
  Clip_Type type;
  int32_t stream_index;
};
// Places one media file at `start`, a clip per listed stream in list order:
// video and image streams on the video rows from `video_row` on, audio
// streams on the audio rows from `audio_row` on (a row below 0 places none of
// that kind). Rows past a list are added as tracks. Each clip clears what
// lay under it; the clips form one link chain and, two or more, one new sync
// group. Stops at the first clip that has no track or slot. Locked rows are
// the caller's to refuse; no undo step is stored.
std::vector<Clip_Handle> media_place_streams(Timeline_Document* doc, Asset_Hash media,
                                             const Media_Place_Stream* streams, int64_t count, int64_t video_row,
                                             int64_t audio_row, int64_t start);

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
