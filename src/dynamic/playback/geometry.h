#pragma once
// Where a clip's picture lands in the sequence frame, in two steps shared by
// the compositor's layers, the monitor players and the clip actions: the
// clip's natural size, pixel aspect and rotation, then that size fitted into
// the frame by the clip's Transform. All arithmetic is in 32-bit floats so
// every reader places a clip on the same pixels.

#include <cstdint>

#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/effects/effect_kinds.h"
#include "src/dynamic/timeline/view.h"

struct Media_Services;
struct Media_Stream;

struct Clip_Source_Geometry {
  float size[2];       // natural width and height in source pixels
  float pixel_aspect;  // 1 when unknown
  int32_t rotation_degrees;  // 0, 90, 180 or 270
};

struct Clip_Fit_Rect {
  float source_size[2];  // displayed source size: width x aspect, swapped for 90 and 270
  float size[2];         // fitted size x |scale| / 100, in displayed orientation
  float anchor[2];       // anchor / 100, mirrored on an axis whose scale is negative
  float layer_size[2];   // `size` in the picture's own orientation
  float position[2];     // top-left of the layer before rotation, in frame pixels
  float anchor_offset[2];
  bool mirror[2];  // along x and y in the picture's orientation
  int32_t rotation_degrees;
};

// The clip's natural picture at time t: a video or image clip's own source
// stream (even while a proxy plays in its place), else the stream it
// resolves to; a text clip's laid-out size (through the services' measure); a colour clip's
// intrinsic size. Nothing known: size (0, 0), aspect 1, rotation 0.
Clip_Source_Geometry clip_source_geometry(const Document_View* view, const Media_Services* media, const Clip* clip,
                                          int64_t t);

// The layer rectangle of the clip in the sequence frame, for `transform`
// already evaluated at t. Text clips ignore the base scale mode; a clip of
// unknown size fills the frame.
Clip_Fit_Rect clip_fit_rect(const Document_View* view, const Media_Services* media, const Clip* clip,
                            const Effect_Transform& transform, int64_t t);

// The colour description of a picture stream, as the colour descriptor of
// its clips reads it.
Clip_Color_Source clip_color_source(const Media_Stream* stream);
