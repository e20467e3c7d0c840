/*
 * Computes where a clip's picture sits in the sequence frame. clip_source_geometry finds the
 * natural size, pixel aspect and rotation; clip_fit_rect turns these into a displayed size, scales
 * it by the transform, then converts back to the picture's unrotated orientation to place the
 * layer. A size of (0, 0) stands for unknown throughout and makes the layer start from the full
 * frame.
 */
#include "src/dynamic/playback/geometry.h"

#include <cmath>
#include <utility>

#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/media/registry.h"

namespace {

Clip_Source_Geometry _stream_geometry(const Media_Stream* s) {
  Clip_Source_Geometry g = {{0, 0}, 1, 0};
  if (!s || (s->kind != Media_Stream_Kind::video && s->kind != Media_Stream_Kind::picture)) return g;
  g.size[0] = (float)s->coded_width;
  g.size[1] = (float)s->coded_height;
  g.pixel_aspect = stream_pixel_aspect(s->sample_aspect_num, s->sample_aspect_den);
  g.rotation_degrees = s->rotation;
  return g;
}

}  // namespace

Clip_Source_Geometry clip_source_geometry(const Document_View* view, const Media_Services* media, const Clip* clip,
                                          int64_t t) {
  Clip_Source_Geometry g = {{0, 0}, 1, 0};
  switch (clip->type) {
    case Clip_Type::video:
    case Clip_Type::image: {
      // the source's own stream keeps the clip's size while a smaller proxy plays
      const Media_File* own = media_lookup(media, clip->src);
      // A source that is not loaded, or lacks the stream, falls through to the stream that the
      // clip resolves to.
      const Media_Stream* s = own && media_is_loaded(own) ? media_stream_find(own, clip->stream_index) : nullptr;
      if (!s) {
        Clip_Stream resolved = clip_resolve_stream(media, clip);
        if (resolved.media && media_is_loaded(resolved.media)) s = resolved.stream;
      }
      return _stream_geometry(s);
    }
    case Clip_Type::text: {
      float size[2] = {0, 0};
      // The measure callback is optional; without it, or when it fails, the size stays unknown.
      if (media && media->text_measure && media->text_measure(media->user, view, clip, t, size)) {
        g.size[0] = size[0];
        g.size[1] = size[1];
      }
      return g;
    }
    case Clip_Type::color: {
      Effect_Intrinsic_Color color = {};
      if (clip_color_intrinsics_evaluate(view, clip, t, &color)) {
        g.size[0] = color.size[0];
        g.size[1] = color.size[1];
      }
      return g;
    }
    default: return g;
  }
}

Clip_Fit_Rect clip_fit_rect(const Document_View* view, const Media_Services* media, const Clip* clip,
                            const Effect_Transform& transform, int64_t t) {
  Clip_Fit_Rect r = {};
  Clip_Source_Geometry g = clip_source_geometry(view, media, clip, t);
  bool swap = g.rotation_degrees == 90 || g.rotation_degrees == 270;
  float fw = (float)view->master_video_size_x, fh = (float)view->master_video_size_y;
  // Pixel aspect widens the picture before the swap: 1440x1080 at aspect 4/3 displays as
  // 1920x1080, and as 1080x1920 when turned by 90.
  float d[2] = {g.size[0] * g.pixel_aspect, g.size[1]};
  if (swap) std::swap(d[0], d[1]);
  r.source_size[0] = d[0];
  r.source_size[1] = d[1];

  // Stretch and an unknown size both keep this full frame size.
  float b[2] = {fw, fh};
  if (d[0] > 0 && d[1] > 0) {
    Base_Scale_Mode mode = clip->type == Clip_Type::text ? Base_Scale_Mode::manual : transform.base_scale;
    switch (mode) {
      case Base_Scale_Mode::fit:
      case Base_Scale_Mode::fill: {
        float kx = fw / d[0], ky = fh / d[1];
        // For a 1080x1920 source in a 1920x1080 frame the factors are 1.78 and 0.5625: fit gives
        // 607.5x1080, fill about 1920x3413.
        float k = mode == Base_Scale_Mode::fit ? std::fmin(kx, ky) : std::fmax(kx, ky);
        b[0] = d[0] * k;
        b[1] = d[1] * k;
        break;
      }
      case Base_Scale_Mode::stretch: break;
      default:
        b[0] = d[0];
        b[1] = d[1];
        break;
    }
  }

  for (int i = 0; i < 2; i++) {
    // Scale is a percentage whose sign only mirrors: -50 with anchor 25 halves the size, moves the
    // anchor to 0.75 and sets the mirror flag.
    r.size[i] = b[i] * std::fabs(transform.scale[i]) / 100;
    float a = transform.anchor[i] / 100;
    r.anchor[i] = transform.scale[i] < 0 ? 1 - a : a;
    r.mirror[i] = transform.scale[i] < 0;
  }
  r.layer_size[0] = r.size[0];
  r.layer_size[1] = r.size[1];
  // From here on sizes and mirrors follow the picture's own axes, so a quarter turn swaps them
  // back.
  if (swap) {
    std::swap(r.layer_size[0], r.layer_size[1]);
    std::swap(r.mirror[0], r.mirror[1]);
  }

  float ax = r.anchor[0], ay = r.anchor[1], f[2];
  // Carries the anchor from displayed to picture axes; at 90, the displayed corner (0, 0) becomes
  // (1, 0).
  switch (g.rotation_degrees) {
    case 90: f[0] = 1 - ay, f[1] = ax; break;
    case 180: f[0] = 1 - ax, f[1] = 1 - ay; break;
    case 270: f[0] = ay, f[1] = 1 - ax; break;
    default: f[0] = ax, f[1] = ay; break;
  }
  float half[2] = {fw / 2, fh / 2};
  for (int i = 0; i < 2; i++) {
    r.anchor_offset[i] = r.layer_size[i] * f[i];
    // Puts the anchor point at the frame's centre plus the transform's offset: a 960 wide layer
    // anchored in its middle starts at 480 in a 1920 frame.
    r.position[i] = half[i] + transform.pos[i] - r.anchor_offset[i];
  }
  r.rotation_degrees = g.rotation_degrees;
  return r;
}

// The stream must not be null; its colour fields are cast to the FFmpeg enums without a range
// check.
Clip_Color_Source clip_color_source(const Media_Stream* s) {
  Clip_Color_Source c = {};
  c.is_video = s->kind == Media_Stream_Kind::video;
  c.color_space = (AVColorSpace)s->color_space;
  c.color_range = (AVColorRange)s->color_range;
  c.color_trc = (AVColorTransferCharacteristic)s->color_trc;
  c.color_primaries = (AVColorPrimaries)s->color_primaries;
  c.width = s->coded_width;
  c.height = s->coded_height;
  return c;
}
