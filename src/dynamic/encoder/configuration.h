#pragma once
// Export settings into an FFmpeg encoder configuration: the context fields,
// each backend's private options, and the four quality presets.

#include <cstdint>

#include "src/dynamic/project/document.h"

struct AVCodecContext;
struct AVDictionary;
struct Encoder_Candidate;

// The QP's range for the codec: 63 for AV1, else 51.
int32_t encoder_qp_max(Encoder_Codec codec);
// The QP a preset gives the codec.
int32_t encoder_preset_qp(Encoder_Preset preset, Encoder_Codec codec);

// Writes the preset's values (advanced record, rate method, QP, two-pass).
void encoder_apply_preset(Render_Settings* r, Encoder_Preset preset);
// True while the settings equal what their preset gives the current codec.
bool encoder_matches_preset(const Render_Settings& r);
// A codec change as the panel and the script command make it: a preset
// that still holds is applied again for the new codec, else the QP is
// clamped into the new codec's range.
void encoder_change_codec(Render_Settings* r, Encoder_Codec codec);

// Width * height * rate * bits per pixel, truncated to whole bits.
int64_t encoder_video_bitrate(int64_t width, int64_t height, int64_t frame_rate, float bits_per_pixel);

struct Encoder_Context_Params {
  int32_t width, height, frame_rate;
  int64_t bitrate;
  Encoder_ProRes_Profile prores_profile;
};
void encoder_configure_video_context(AVCodecContext* ctx, const Encoder_Candidate& c, int32_t pixel_format,
                                     bool adaptive_gop, Encoder_Rate_Method method, const Encoder_Advanced& a,
                                     const Encoder_Context_Params& p);
// Adds the candidate's private options; encoders without a table get none.
void encoder_set_codec_options(AVCodecContext* ctx, const Encoder_Candidate& c, AVDictionary** options,
                               bool advanced_on, bool adaptive_gop, Encoder_Rate_Method method, int32_t qp,
                               int64_t bitrate, bool two_pass, const Encoder_Advanced& a);
