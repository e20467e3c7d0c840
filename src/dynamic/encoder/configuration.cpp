/*
 * Turns export settings into FFmpeg encoder settings. A preset expands into a full set of values
 * through _preset_values, which also serves to tell whether the user has since changed something
 * and to carry a preset over to another codec. For encoding, encoder_configure_video_context fills
 * the generic codec context first, and encoder_set_codec_options then adds the private options of
 * the chosen encoder. That order matters: the second step reads the ProRes profile set by the
 * first and overrides some of its rate fields. Both have to run before the codec is opened.
 */
#include "src/dynamic/encoder/configuration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
}

#include "src/dynamic/encoder/candidates.h"

// Upper end of the quantizer scale: 63 for AV1, 51 for the rest. Quality values are clamped to it
// both on a codec change and when options are built.
int32_t encoder_qp_max(Encoder_Codec codec) { return codec == Encoder_Codec::av1 ? 63 : 51; }

int32_t encoder_preset_qp(Encoder_Preset preset, Encoder_Codec codec) {
  static const int32_t AV1[] = {35, 30, 27, 24};
  static const int32_t OTHER[] = {28, 23, 20, 18};
  // Values past the fourth preset use the last entry. A lower number means better quality, so the
  // tables fall as presets rise: the second preset gives 30 for AV1 and 23 otherwise.
  size_t i = std::min<size_t>((size_t)preset, 3);
  return codec == Encoder_Codec::av1 ? AV1[i] : OTHER[i];
}

namespace {

// What a preset decides. Two-pass is not here because every preset turns it off.
struct Preset_Values {
  Encoder_Advanced advanced;
  Encoder_Rate_Method rate_method;
  int32_t quality_qp;
};

Preset_Values _preset_values(Encoder_Preset p, Encoder_Codec codec) {
  // `high` is also true for max_quality, so the expressions below that tell the two apart must
  // test `max` first.
  bool high = p == Encoder_Preset::high_quality || p == Encoder_Preset::max_quality;
  bool max = p == Encoder_Preset::max_quality;
  Preset_Values v = {};
  Encoder_Advanced& a = v.advanced;
  // A plain cast, so the speed and preset enumerations have to list their levels in the same
  // order.
  a.speed = (Encoder_Speed)p;
  a.keyframe_seconds = high ? 10 : 2;
  a.scene_cut_keyframes = high;
  a.b_frame_count = 3;
  a.b_frames_as_refs = high;
  a.lookahead_frames = max ? 32 : high ? 16 : 0;
  a.multipass = max ? Encoder_Multipass::full : high ? Encoder_Multipass::quarter : Encoder_Multipass::off;
  a.spatial_aq = high;
  a.temporal_aq = high;
  a.aq_strength = 8;
  a.weighted_prediction = false;
  a.nonref_p_frames = false;
  // The top preset drops the bitrate cap and lets quality alone decide the size; the others keep
  // the cap.
  v.rate_method = max ? Encoder_Rate_Method::crf : Encoder_Rate_Method::capped_crf;
  v.quality_qp = encoder_preset_qp(p, codec);
  return v;
}

// A field added to Encoder_Advanced has to be compared here as well, or a change to it would still
// count as matching the preset.
bool _same_advanced(const Encoder_Advanced& a, const Encoder_Advanced& b) {
  return a.speed == b.speed && a.keyframe_seconds == b.keyframe_seconds &&
         a.scene_cut_keyframes == b.scene_cut_keyframes && a.b_frame_count == b.b_frame_count &&
         a.b_frames_as_refs == b.b_frames_as_refs && a.lookahead_frames == b.lookahead_frames &&
         a.multipass == b.multipass && a.spatial_aq == b.spatial_aq && a.temporal_aq == b.temporal_aq &&
         a.aq_strength == b.aq_strength && a.weighted_prediction == b.weighted_prediction &&
         a.nonref_p_frames == b.nonref_p_frames;
}

void _set(AVDictionary** d, const char* key, const char* value) { av_dict_set(d, key, value, 0); }
// av_dict_set copies the strings, so the temporary from to_string may die at once. Setting a key
// again replaces its earlier value.
void _set(AVDictionary** d, const char* key, int64_t value) { av_dict_set(d, key, std::to_string(value).c_str(), 0); }

bool _quality_method(Encoder_Rate_Method m) {
  return m == Encoder_Rate_Method::cqp || m == Encoder_Rate_Method::crf || m == Encoder_Rate_Method::capped_crf ||
         m == Encoder_Rate_Method::qvbr;
}
bool _capped(Encoder_Rate_Method m) {
  return m == Encoder_Rate_Method::capped_crf || m == Encoder_Rate_Method::qvbr;
}

}  // namespace

// Reads r->codec for the quantizer, so the codec must be set first. The bitrate is left alone.
void encoder_apply_preset(Render_Settings* r, Encoder_Preset preset) {
  Preset_Values v = _preset_values(preset, r->codec);
  r->preset = preset;
  r->advanced = v.advanced;
  r->rate_method = v.rate_method;
  r->quality_qp = v.quality_qp;
  r->two_pass = false;
}

// Recomputes the preset for the current codec and compares, so settings edited away and then back
// again match once more.
bool encoder_matches_preset(const Render_Settings& r) {
  Preset_Values v = _preset_values(r.preset, r.codec);
  return _same_advanced(r.advanced, v.advanced) && r.rate_method == v.rate_method && r.quality_qp == v.quality_qp &&
         !r.two_pass;
}

void encoder_change_codec(Render_Settings* r, Encoder_Codec codec) {
  if (codec == r->codec) return;
  // Must be tested before the codec changes, because the preset's quantizer depends on the codec.
  // Untouched settings at the second preset go from 23 to 30 when switching from H.264 to AV1,
  // while an edited AV1 value of 60 is only clamped to 51. The rate method needs no update, as it
  // does not vary by codec.
  bool matched = encoder_matches_preset(*r);
  r->codec = codec;
  if (matched) {
    Preset_Values v = _preset_values(r->preset, codec);
    r->advanced = v.advanced;
    r->quality_qp = v.quality_qp;
  } else {
    r->quality_qp = std::clamp(r->quality_qp, 1, encoder_qp_max(codec));
  }
}

int64_t encoder_video_bitrate(int64_t width, int64_t height, int64_t frame_rate, float bits_per_pixel) {
  // Computed in double so that large sizes cannot overflow an integer product. 1920 x 1080 at 60
  // frames and 0.1 bits per pixel gives 12441600.
  double bits = (double)width * (double)height * (double)frame_rate * (double)bits_per_pixel;
  // The limit lies just below INT64_MAX, since converting a larger double to int64_t is undefined.
  return bits <= 0 ? 0 : bits >= 9.2e18 ? INT64_MAX : (int64_t)bits;
}

void encoder_configure_video_context(AVCodecContext* ctx, const Encoder_Candidate& c, int32_t pixel_format,
                                     bool adaptive_gop, Encoder_Rate_Method method, const Encoder_Advanced& a,
                                     const Encoder_Context_Params& p) {
  // Keeps the time base and frame rate valid when the rate is zero or negative.
  int32_t rate = std::max(1, p.frame_rate);
  ctx->width = p.width;
  ctx->height = p.height;
  ctx->pix_fmt = (AVPixelFormat)pixel_format;
  // One tick is one frame, so pts values are frame counts; the chunk code relies on this when it
  // turns pts into frame numbers.
  ctx->time_base = AVRational{1, rate};
  ctx->framerate = AVRational{rate, 1};
  ctx->sample_aspect_ratio = AVRational{1, 1};
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_BT709;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_range = AVCOL_RANGE_MPEG;
  // Puts the codec's parameter sets into extradata instead of repeating them in the stream, which
  // MP4 and MOV need in their header.
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // ProRes has only intra frames and takes its rate from the profile, so the GOP and rate-control
  // setup below is skipped.
  if (c.codec == Encoder_Codec::prores) {
    ctx->gop_size = 1;
    ctx->bit_rate = 0;
    ctx->max_b_frames = 0;
    ctx->profile = std::min((int)p.prores_profile, 3);
    return;
  }
  bool by_rate = method == Encoder_Rate_Method::cbr || method == Encoder_Rate_Method::abr;
  // Zero for the quality-driven methods, so that no average rate competes with the quality target.
  ctx->bit_rate = by_rate ? p.bitrate : 0;
  // Two seconds at 60 frames per second gives a keyframe at most every 120 frames. Without
  // adaptive placement the minimum distance is set to the same number, which asks for even
  // spacing.
  ctx->gop_size = std::clamp(a.keyframe_seconds, 1, 30) * rate;
  if (!adaptive_gop) ctx->keyint_min = ctx->gop_size;
  // The candidate's value only says whether B-frames are possible at all; their number comes from
  // the settings.
  ctx->max_b_frames = c.max_b_frames != 0 ? std::clamp(a.b_frame_count, 0, 4) : 0;
  // Every keyframe starts a closed GOP: a rewind restarts the encoder there.
  ctx->flags |= AV_CODEC_FLAG_CLOSED_GOP;
  if (method == Encoder_Rate_Method::cbr) {
    ctx->rc_max_rate = p.bitrate;
    ctx->rc_min_rate = p.bitrate;
    // Two seconds of data, limited because the field is an int: 8 Mbit/s gives 16000000.
    ctx->rc_buffer_size = (int)std::min<int64_t>(2 * p.bitrate, INT32_MAX);
  }
}

// Picks one branch by the FFmpeg encoder name, as each encoder spells the same choices
// differently; a name that matches none adds nothing. The caller owns the dictionary.
// `advanced_on` gates the fine-tuning options, and without it the encoder keeps the defaults of
// its preset.
void encoder_set_codec_options(AVCodecContext* ctx, const Encoder_Candidate& c, AVDictionary** d, bool advanced_on,
                               bool adaptive_gop, Encoder_Rate_Method method, int32_t qp, int64_t bitrate,
                               bool two_pass, const Encoder_Advanced& a) {
  using M = Encoder_Rate_Method;
  int32_t range = encoder_qp_max(c.codec);
  int32_t clamped = std::clamp(qp, 1, range);
  // Maps the AV1 scale onto 1 to 51 for Quick Sync: 30 becomes 1530 / 63 = 24. The clamp is needed
  // because 1 would otherwise round down to 0.
  int32_t qp51 = c.codec == Encoder_Codec::av1 ? std::clamp(clamped * 51 / 63, 1, 51) : clamped;
  // NVENC's constant quantizer for AV1 runs to 255, so 30 becomes 120 and 63 becomes 252.
  int32_t qp255 = c.codec == Encoder_Codec::av1 ? clamped * 4 : clamped;
  size_t speed = std::min<size_t>((size_t)a.speed, 3);
  const char* name = c.ffmpeg_name;
  bool advanced = advanced_on;

  if (!std::strcmp(name, "libx264")) {
    static const char* const PRESETS[] = {"veryfast", "medium", "slow", "slower"};
    _set(d, "preset", PRESETS[speed]);
    if (method == M::cqp) _set(d, "qp", clamped);
    if (method == M::crf || _capped(method)) _set(d, "crf", clamped);
    if (_capped(method) || method == M::cbr) _set(d, "maxrate", bitrate);
    // Average bitrate may peak at one and a half times the target: 8 Mbit/s allows 12 Mbit/s.
    if (method == M::abr) _set(d, "maxrate", bitrate * 3 / 2);
    if (_capped(method) || method == M::cbr || method == M::abr) _set(d, "bufsize", 2 * bitrate);
    // Collected into one string because x264-params is a single option. Constant bitrate without
    // adaptive keyframes gives open-gop=0:scenecut=0:nal-hrd=cbr.
    std::string params = "open-gop=0";
    if (!adaptive_gop) params += ":scenecut=0";
    if (method == M::cbr) params += ":nal-hrd=cbr";
    _set(d, "x264-params", params.c_str());
    if (advanced) {
      _set(d, "b-pyramid", a.b_frames_as_refs ? "normal" : "none");
      // Zero means no override, so the lookahead of the x264 preset stays in force.
      if (a.lookahead_frames > 0) _set(d, "rc-lookahead", (int64_t)a.lookahead_frames);
      _set(d, "aq-mode", a.spatial_aq ? "1" : "0");
      if (a.spatial_aq) {
        char strength[16];
        // The setting's middle value 8 maps to x264's neutral 1.000; 1 gives 0.125 and 15 gives
        // 1.875.
        std::snprintf(strength, sizeof strength, "%.3f", std::clamp(a.aq_strength, 1, 15) / 8.0);
        _set(d, "aq-strength", strength);
      }
      _set(d, "weightp", a.weighted_prediction ? "2" : "0");
    }
    return;
  }
  if (!std::strcmp(name, "libsvtav1")) {
    static const char* const PRESETS[] = {"10", "8", "6", "5"};
    _set(d, "preset", PRESETS[speed]);
    if (method == M::cqp) _set(d, "qp", clamped);
    if (method == M::crf || _capped(method)) _set(d, "crf", clamped);
    if (_capped(method)) {
      _set(d, "maxrate", bitrate);
      _set(d, "bufsize", 2 * bitrate);
    }
    // The target rate itself is already in ctx->bit_rate, so only the buffer is added.
    if (method == M::cbr || method == M::abr) _set(d, "bufsize", 2 * bitrate);
    return;
  }
  if (!std::strcmp(name, "libaom-av1")) {
    static const char* const CPU_USED[] = {"8", "7", "6", "5"};
    _set(d, "usage", "realtime");
    _set(d, "cpu-used", CPU_USED[speed]);
    _set(d, "row-mt", "1");
    // Constant quantizer is handled as crf here too. The rate-driven methods add no option and
    // rely on ctx->bit_rate.
    if (_quality_method(method)) _set(d, "crf", clamped);
    if (_capped(method)) {
      _set(d, "maxrate", bitrate);
      _set(d, "bufsize", 2 * bitrate);
    }
    return;
  }
  if (!std::strcmp(name, "prores_ks")) {
    static const char* const PROFILES[] = {"proxy", "lt", "standard", "hq"};
    // Needs the profile that encoder_configure_video_context stored in the context.
    _set(d, "profile", PROFILES[std::clamp(ctx->profile, 0, 3)]);
    _set(d, "vendor", "apl0");
    return;
  }
  if (!std::strcmp(name, "libopenh264")) {
    if (_quality_method(method)) {
      _set(d, "rc_mode", "quality");
      // libavcodec keeps global_quality in lambda units, 118 per quantizer step, so 23 is stored
      // as 2714.
      ctx->global_quality = clamped * FF_QP2LAMBDA;
    } else {
      _set(d, "rc_mode", "bitrate");
    }
    return;
  }
  if (!std::strcmp(name, "h264_vaapi")) {
    // ICQ is the driver's constant quality; every I-frame an IDR, so each
    // keyframe starts a closed GOP.
    if (method == M::cqp) {
      _set(d, "rc_mode", "CQP");
      _set(d, "qp", clamped);
    } else if (method == M::crf) {
      _set(d, "rc_mode", "ICQ");
      ctx->global_quality = clamped;
    } else if (_capped(method)) {
      _set(d, "rc_mode", "QVBR");
      ctx->global_quality = clamped;
      ctx->bit_rate = bitrate;  // the driver's QVBR needs a rate as well
      ctx->rc_max_rate = bitrate;
    } else if (method == M::cbr) {
      // The rate, its limits and the buffer were already set on the context for this method.
      _set(d, "rc_mode", "CBR");
    } else {
      _set(d, "rc_mode", "VBR");
      ctx->rc_max_rate = bitrate * 3 / 2;
    }
    _set(d, "idr_interval", "0");
    return;
  }
  bool nvenc = !std::strcmp(name, "h264_nvenc") || !std::strcmp(name, "av1_nvenc");
  if (nvenc) {
    static const char* const PRESETS[] = {"p2", "p4", "p6", "p7"};
    _set(d, "preset", PRESETS[speed]);
    if (method == M::cqp) {
      _set(d, "rc", "constqp");
      _set(d, "qp", qp255);
    } else if (method == M::cbr) {
      _set(d, "rc", "cbr");
    } else {
      // Quality-driven methods also run as vbr; the cq value below then steers them.
      _set(d, "rc", "vbr");
    }
    if (method == M::crf || _capped(method)) _set(d, "cq", clamped);
    if (_capped(method) || method == M::cbr) _set(d, "maxrate", bitrate);
    if (method == M::abr) _set(d, "maxrate", bitrate * 3 / 2);
    if (_capped(method) || method == M::cbr || method == M::abr) _set(d, "bufsize", 2 * bitrate);
    _set(d, "no-scenecut", adaptive_gop ? "0" : "1");
    _set(d, "forced-idr", "1");
    // Everything but full maps to quarter resolution, so two-pass still gets a first pass when the
    // multipass setting is off.
    const char* multipass = a.multipass == Encoder_Multipass::full ? "fullres" : "qres";
    if (method == M::abr && two_pass) _set(d, "multipass", multipass);
    if (advanced) {
      if (a.speed == Encoder_Speed::high_quality || a.speed == Encoder_Speed::max_quality) _set(d, "tune", "hq");
      if (a.lookahead_frames > 0) _set(d, "rc-lookahead", (int64_t)a.lookahead_frames);
      if (a.spatial_aq) {
        _set(d, "spatial-aq", "1");
        _set(d, "aq-strength", (int64_t)a.aq_strength);
      }
      if (a.temporal_aq) _set(d, "temporal-aq", "1");
      // Average bitrate is excluded because two_pass alone decides multipass for it above.
      if (method != M::abr && a.multipass != Encoder_Multipass::off) _set(d, "multipass", multipass);
      if (a.b_frames_as_refs) _set(d, "b_ref_mode", "middle");
      if (a.weighted_prediction) _set(d, "weighted_pred", "1");
      if (a.nonref_p_frames) _set(d, "nonref_p", "1");
    }
    return;
  }
  bool qsv = !std::strcmp(name, "h264_qsv") || !std::strcmp(name, "av1_qsv");
  if (qsv) {
    static const char* const PRESETS[] = {"fast", "medium", "slow", "veryslow"};
    _set(d, "preset", PRESETS[speed]);
    if (_quality_method(method)) _set(d, "global_quality", qp51);
    if (_capped(method) || method == M::cbr) _set(d, "maxrate", bitrate);
    if (method == M::abr) _set(d, "maxrate", bitrate * 3 / 2);
    _set(d, "idr_interval", "0");
    _set(d, "forced_idr", "1");
    _set(d, "adaptive_i", adaptive_gop ? "1" : "0");
    _set(d, "adaptive_b", "0");
    // Two-pass is expressed as lookahead. If the advanced block below also runs, it writes the
    // same depth again.
    if (method == M::abr && two_pass) {
      _set(d, "look_ahead", "1");
      if (a.lookahead_frames > 0) _set(d, "look_ahead_depth", (int64_t)a.lookahead_frames);
    }
    if (advanced && a.spatial_aq) _set(d, "mbbrc", "1");
    if (advanced && a.lookahead_frames > 0) {
      _set(d, "extbrc", "1");
      _set(d, "look_ahead_depth", (int64_t)a.lookahead_frames);
    }
    return;
  }
}
