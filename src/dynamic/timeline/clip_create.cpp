#include "src/dynamic/timeline/clip_create.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/timeline/sync.h"
#include "src/dynamic/timeline/time_index.h"

namespace {

Effect_Intrinsic_Text _default_text_style(const Timeline_Document* doc) {
  Effect_Intrinsic_Text s = {};
  s.size = std::max((float)doc->master_video_size_y / 12, 24.0f);
  for (float& c : s.color) c = 1;
  s.line_spacing = 1;
  s.outline_color[3] = 1;
  return s;
}

Effect_Variant _transform(Base_Scale_Mode mode, float x, float y) {
  Effect_Variant v = {};
  v.kind = effect_transform;
  v.transform.pos[0] = x;
  v.transform.pos[1] = y;
  v.transform.anchor[0] = v.transform.anchor[1] = 50;
  v.transform.base_scale = mode;
  v.transform.scale_linked = true;
  return v;
}

Track_Handle _first_track(const Timeline_Document* doc, bool video) {
  if (video) return doc->video_track_count > 0 ? doc->video_tracks[0] : 0;
  return doc->audio_track_count > 0 ? doc->audio_tracks[0] : 0;
}

const Effect* _first_of_kind(const Timeline_Document* doc, const Clip* clip, Effect_Kind kind) {
  for (int64_t i = 0; i < clip->effect_count; i++) {
    const Effect* e = effect_get(doc, clip->effects[i]);
    if (e && e->params.kind == kind) return e;
  }
  return nullptr;
}

// Text and colour clips: 5 s at `timeline_start` on `track`.
Clip* _take_generated(Timeline_Document* doc, Clip_Type type, Track_Handle track, int64_t timeline_start) {
  Clip* clip = clip_take_slot(doc, type);
  if (!clip) return nullptr;
  clip->track = track;
  clip->timeline_start = timeline_start;
  clip->speed = 1;
  clip->track_end_ts = 5'000'000'000;
  return clip;
}

}  // namespace

float stream_pixel_aspect(int32_t num, int32_t den) {
  return num >= 1 && den >= 1 ? (float)num / (float)den : 1.0f;
}

bool stream_sequence_size(const Media_Stream_Info& stream, int64_t* width, int64_t* height) {
  float aspect = stream_pixel_aspect(stream.sample_aspect_num, stream.sample_aspect_den);
  int64_t w = std::llround((double)stream.coded_width * aspect);
  int64_t h = stream.coded_height;
  if (stream.rotation == 90 || stream.rotation == 270) std::swap(w, h);
  if (w < 1 || h < 1) return false;
  *width = w + (w & 1);
  *height = h + (h & 1);
  return true;
}

Clip* media_init_clip(Timeline_Document* doc, Asset_Hash media, Clip_Type type, int32_t stream_index,
                      Track_Handle track) {
  const Timeline_Services& sv = doc->services;
  Asset_Hash source = 0;
  int32_t source_stream = 0;
  if (sv.proxy_source && sv.proxy_source(sv.user, media, stream_index, &source, &source_stream)) {
    media = source;
    stream_index = source_stream;
  }
  Media_Info info = {};
  if (!media || !sv.media_info || !sv.media_info(sv.user, media, &info)) return nullptr;
  Media_Stream_Info stream = {};
  bool found = sv.media_stream && sv.media_stream(sv.user, media, stream_index, &stream);

  if (type == Clip_Type::video && !doc->sequence_format_set) {
    doc->sequence_format_set = true;
    bool no_clip = doc->clips.free_count == CLIP_POOL_SIZE - 1;
    if (no_clip && !doc->has_project_path && found && stream.avg_frame_rate_num >= 1 &&
        stream.avg_frame_rate_den >= 1) {
      int64_t rate = (int64_t)((double)stream.avg_frame_rate_num / stream.avg_frame_rate_den + 0.5);
      timeline_set_frame_rate(doc, rate, false);
    }
    clip_time_index_sync(doc);
    int64_t c = doc->time_index.current.load(std::memory_order_acquire);
    bool has_video = (doc->time_index.buffers[c].kinds_present >> (int)Clip_Type::video) & 1;
    int64_t w = 0, h = 0;
    if (found && !has_video && stream_sequence_size(stream, &w, &h)) {
      doc->master_video_size_x = w;
      doc->master_video_size_y = h;
    }
  }

  Clip* clip = clip_take_slot(doc, type);
  if (!clip) return nullptr;
  clip->src = media;
  clip->stream_index = stream_index;
  clip->track_begin_ts = 0;
  clip->track_end_ts = info.duration_us * 1000;
  clip->speed = 1;
  if (sv.media_stream_tasks_wanted) sv.media_stream_tasks_wanted(sv.user, media);
  Effect_Variant transform = _transform(Base_Scale_Mode::fill, 0, 0);
  switch (type) {
    case Clip_Type::video:
      clip->track = track ? track : _first_track(doc, true);
      if (!found) return clip;
      clip->time_base_num = stream.time_base_num;
      clip->time_base_den = stream.time_base_den;
      effect_add(doc, clip, transform, false);
      break;
    case Clip_Type::audio: {
      clip->track = track ? track : _first_track(doc, false);
      Effect_Variant audio = {};
      audio.kind = effect_intrinsic_audio;
      effect_add(doc, clip, audio, false);
      break;
    }
    case Clip_Type::image:
      clip->track = track ? track : _first_track(doc, true);
      effect_add(doc, clip, transform, false);
      // A still has no duration of its own: without one it lasts 5 s, as a
      // picture with no image stream does, never 0.
      if (!info.has_image_stream || clip->track_end_ts <= 0) clip->track_end_ts = 5'000'000'000;
      break;
    default: break;
  }
  return clip;
}

Clip* media_init_text_clip(Timeline_Document* doc, Track_Handle track, int64_t timeline_start, float x, float y) {
  Clip* clip = _take_generated(doc, Clip_Type::text, track, timeline_start);
  if (!clip) return nullptr;
  Text_Clip_Style style = text_clip_default_style(doc);
  clip->src = style.font;
  clip->stream_index = style.face_index;
  std::memcpy(&clip->text_align, style.layout, 4);
  clip_text_set(doc, clip, "your text here");
  Effect_Variant text = {};
  text.kind = effect_intrinsic_text;
  text.intrinsic_text = _default_text_style(doc);
  effect_add(doc, clip, text, false);
  for (int64_t i = 0; i < clip->effect_count; i++) {
    Effect* e = effect_get(doc, clip->effects[i]);
    if (e && e->params.kind == effect_intrinsic_text) {
      e->params.intrinsic_text = style.style;
      break;
    }
  }
  float w = (float)doc->master_video_size_x, h = (float)doc->master_video_size_y;
  effect_add(doc, clip, _transform(Base_Scale_Mode::manual, x - w / 2, y - h / 2), false);
  return clip;
}

Clip* media_init_color_clip(Timeline_Document* doc, Track_Handle track, int64_t timeline_start) {
  Clip* clip = _take_generated(doc, Clip_Type::color, track, timeline_start);
  if (!clip) return nullptr;
  Effect_Variant color = {};
  color.kind = effect_intrinsic_color;
  color.intrinsic_color.size[0] = (float)doc->master_video_size_x;
  color.intrinsic_color.size[1] = (float)doc->master_video_size_y;
  color.intrinsic_color.color_start[3] = 1;
  for (float& c : color.intrinsic_color.color_end) c = 1;
  color.intrinsic_color.fill = Color_Clip_Fill::solid;
  color.intrinsic_color.gradient = Color_Clip_Gradient::horizontal;
  effect_add(doc, clip, color, false);
  effect_add(doc, clip, _transform(Base_Scale_Mode::stretch, 0, 0), false);
  return clip;
}

Text_Clip_Style text_clip_default_style(const Timeline_Document* doc) {
  Text_Clip_Style out = {};
  out.style = _default_text_style(doc);
  const Clip* current = clip_get(doc, doc->current_text_clip);
  if (current && current->type == Clip_Type::text) {
    out.font = current->src;
    out.face_index = current->stream_index;
    std::memcpy(out.layout, &current->text_align, 4);
    if (const Effect* e = _first_of_kind(doc, current, effect_intrinsic_text)) out.style = e->params.intrinsic_text;
  } else if (doc->current_text_settings.font != 0) {
    const Text_Settings& s = doc->current_text_settings;
    out.font = s.font;
    out.face_index = s.face_index;
    std::memcpy(out.layout, s.layout, 4);
    out.style = s.style;
  } else if (doc->services.text_default_font) {
    out.font = doc->services.text_default_font(doc->services.user, &out.face_index);
  }
  if (out.style.line_spacing <= 0) out.style.line_spacing = 1;
  return out;
}

void text_style_capture_from_clip(Timeline_Document* doc, const Clip* clip) {
  if (clip->type != Clip_Type::text) return;
  Text_Settings& s = doc->current_text_settings;
  s.font = clip->src;
  s.face_index = clip->stream_index;
  std::memcpy(s.layout, &clip->text_align, 4);
  if (const Effect* e = _first_of_kind(doc, clip, effect_intrinsic_text)) s.style = e->params.intrinsic_text;
}

std::vector<Clip_Handle> media_place_streams(Timeline_Document* doc, Asset_Hash media,
                                             const Media_Place_Stream* streams, int64_t count, int64_t video_row,
                                             int64_t audio_row, int64_t start) {
  std::vector<Clip_Handle> made;
  int64_t next_row[2] = {video_row, audio_row};  // video, audio
  Clip* previous = nullptr;
  for (int64_t i = 0; i < count; i++) {
    bool video = streams[i].type != Clip_Type::audio;
    int64_t row = next_row[video ? 0 : 1];
    if (row < 0) continue;
    next_row[video ? 0 : 1]++;
    int64_t* listed = video ? &doc->video_track_count : &doc->audio_track_count;
    while (row >= *listed && track_create(doc, video)) {
    }
    if (row >= *listed) break;
    Track_Handle track = (video ? doc->video_tracks : doc->audio_tracks)[row];
    Clip* clip = media_init_clip(doc, media, streams[i].type, streams[i].stream_index, track);
    if (!clip) break;
    clip->timeline_start = start;
    clip_resolve_overlaps(doc, track, start, clip_end(clip), clip->handle);
    if (previous) {
      previous->next = clip->handle;
      clip->prev = previous->handle;
    }
    previous = clip;
    made.push_back(clip->handle);
  }
  if (made.size() >= 2) {
    int32_t group = sync_group_new(doc);
    for (Clip_Handle h : made) clip_get(doc, h)->sync_group = group;
  }
  return made;
}
