/*
 * Picks and opens the FFmpeg video encoder for an export from one ordered table of candidates. The
 * probe test-opens rows and stores a feature set for each; the resolving functions read those
 * sets, or the table's assumed ones while the probe is not ready. An export walks the rows of its
 * codec, trims the settings to the row's features and keeps the first context that opens. A row's
 * index ties the table, the probe results and the opened record together, so all three depend on
 * the table's order.
 */
#include "src/dynamic/encoder/candidates.h"

#include <algorithm>
#include <cstring>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "lib/ffmpeg/error.h"
#include "lib/platform/log.h"
#include "src/dynamic/encoder/configuration.h"
#include "src/dynamic/encoder/render_job.h"

namespace {

constexpr uint32_t B(Encoder_Feature f) { return encoder_bit(f); }
using F = Encoder_Feature;

// These sets stand in for the probe's result until it is ready, and they also bound the probe,
// which tests only features listed here. A feature missing from a set is never found for that
// encoder.
constexpr uint32_t NVENC_H264 =
    B(F::encoder_feature_quality_knob) | B(F::encoder_feature_rate_control_cbr) |
    B(F::encoder_feature_rate_control_cqp) | B(F::encoder_feature_rate_control_crf) |
    B(F::encoder_feature_rate_control_capped_crf) | B(F::encoder_feature_rate_control_abr) |
    B(F::encoder_feature_two_pass) | B(F::encoder_feature_scene_cut_keyframes) | B(F::encoder_feature_b_frames) |
    B(F::encoder_feature_b_frames_as_refs) | B(F::encoder_feature_lookahead) | B(F::encoder_feature_multipass) |
    B(F::encoder_feature_spatial_aq) | B(F::encoder_feature_temporal_aq) |
    B(F::encoder_feature_weighted_prediction) | B(F::encoder_feature_nonref_p_frames);
constexpr uint32_t QSV_H264 = B(F::encoder_feature_quality_knob) | B(F::encoder_feature_rate_control_cbr) |
                              B(F::encoder_feature_rate_control_crf) |
                              B(F::encoder_feature_rate_control_capped_crf) |
                              B(F::encoder_feature_rate_control_abr) | B(F::encoder_feature_two_pass) |
                              B(F::encoder_feature_scene_cut_keyframes) | B(F::encoder_feature_b_frames) |
                              B(F::encoder_feature_lookahead) | B(F::encoder_feature_spatial_aq);
// Two passes need a stats file between the passes, which the chunked video
// pass does not make: x264 offers the rest.
constexpr uint32_t X264 =
    B(F::encoder_feature_quality_knob) | B(F::encoder_feature_rate_control_cbr) |
    B(F::encoder_feature_rate_control_cqp) | B(F::encoder_feature_rate_control_crf) |
    B(F::encoder_feature_rate_control_capped_crf) | B(F::encoder_feature_rate_control_abr) |
    B(F::encoder_feature_scene_cut_keyframes) | B(F::encoder_feature_b_frames) |
    B(F::encoder_feature_b_frames_as_refs) | B(F::encoder_feature_lookahead) | B(F::encoder_feature_spatial_aq) |
    B(F::encoder_feature_weighted_prediction) | B(F::encoder_feature_ten_bit);
// The rate modes a VAAPI driver offers vary: the probe finds which open.
constexpr uint32_t VAAPI_H264 = B(F::encoder_feature_quality_knob) | B(F::encoder_feature_rate_control_cbr) |
                                B(F::encoder_feature_rate_control_cqp) | B(F::encoder_feature_rate_control_crf) |
                                B(F::encoder_feature_rate_control_qvbr) | B(F::encoder_feature_rate_control_abr) |
                                B(F::encoder_feature_b_frames);
constexpr uint32_t OPENH264 = B(F::encoder_feature_rate_control_cbr) | B(F::encoder_feature_rate_control_crf) |
                              B(F::encoder_feature_rate_control_abr);
constexpr uint32_t NVENC_AV1 = (NVENC_H264 & ~B(F::encoder_feature_weighted_prediction)) |
                               B(F::encoder_feature_ten_bit);
constexpr uint32_t QSV_AV1 = (QSV_H264 & ~(B(F::encoder_feature_two_pass) | B(F::encoder_feature_spatial_aq))) |
                             B(F::encoder_feature_ten_bit);
constexpr uint32_t SVTAV1 = B(F::encoder_feature_rate_control_cqp) | B(F::encoder_feature_rate_control_crf) |
                            B(F::encoder_feature_rate_control_capped_crf) | B(F::encoder_feature_rate_control_abr) |
                            B(F::encoder_feature_ten_bit);
constexpr uint32_t AOM = B(F::encoder_feature_rate_control_cbr) | B(F::encoder_feature_rate_control_crf) |
                         B(F::encoder_feature_rate_control_capped_crf) | B(F::encoder_feature_rate_control_abr) |
                         B(F::encoder_feature_ten_bit);

// Indexed by the Encoder_Feature value, so the order must match the enum with one name per
// feature. A name left out would shift the later ones and make the last index, 18, read past the
// end.
const char* const FEATURE_NAMES[] = {
    "opens",       "quality_knob",     "rate_control_cbr", "rate_control_cqp",    "rate_control_crf",
    "rate_control_capped_crf", "rate_control_qvbr", "rate_control_abr", "two_pass", "scene_cut_keyframes",
    "b_frames",    "b_frames_as_refs", "lookahead",        "multipass",           "spatial_aq",
    "temporal_aq", "weighted_prediction", "nonref_p_frames", "ten_bit",
};

// Tells only that the linked libavcodec has an encoder of this name; a hardware row can pass here
// and still fail to open.
bool _known(const Encoder_Candidate& c) { return avcodec_find_encoder_by_name(c.ffmpeg_name) != nullptr; }

// ProRes gets 4:2:2 10-bit whatever ten_bit says. Software encoders get planar 4:2:0, hardware
// ones semi-planar NV12 or P010; for VAAPI this is the format of the uploaded frames, not the
// context's final pix_fmt.
int32_t _pixel_format(const Encoder_Candidate& c, bool ten_bit) {
  if (c.codec == Encoder_Codec::prores) return AV_PIX_FMT_YUV422P10LE;
  if (c.is_software) return ten_bit ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
  return ten_bit ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
}

// The plain setup that each probe test starts from. Options not set here are off from the zero
// fill, so a test can switch on just the one it asks about.
Encoder_Advanced _base_advanced() {
  Encoder_Advanced a = {};
  a.speed = Encoder_Speed::balanced;
  a.keyframe_seconds = 2;
  a.b_frame_count = 3;
  a.multipass = Encoder_Multipass::off;
  a.aq_strength = 8;
  return a;
}

std::string _feature_list(uint32_t set) {
  std::string out = "[";
  for (int32_t i = 0; i < ENCODER_FEATURE_COUNT; i++) {
    if (!(set & (1u << i))) continue;
    // The opening bracket makes the size 1, so a larger size means a name is already there: bits 0
    // and 18 give "[opens, ten_bit]", an empty set "[]".
    if (out.size() > 1) out += ", ";
    out += FEATURE_NAMES[i];
  }
  return out + "]";
}

const char* _codec_name(Encoder_Codec c) {
  return c == Encoder_Codec::h264 ? "h264" : c == Encoder_Codec::av1 ? "av1" : "prores";
}

// A VAAPI encoder takes surfaces: the frames context the job uploads its
// planar frames into, in the format the conversion makes.
int _hardware_frames(AVCodecContext* ctx, AVBufferRef* device, int32_t pixel_format) {
  if (!device) return AVERROR(ENODEV);
  AVBufferRef* frames = av_hwframe_ctx_alloc(device);
  if (!frames) return AVERROR(ENOMEM);
  auto* f = (AVHWFramesContext*)frames->data;
  // The size comes from the context, so this must run after it is configured, and all four fields
  // must be set before av_hwframe_ctx_init, which uses them.
  f->format = AV_PIX_FMT_VAAPI;
  f->sw_format = (AVPixelFormat)pixel_format;
  f->width = ctx->width;
  f->height = ctx->height;
  int err = av_hwframe_ctx_init(frames);
  if (err < 0) {
    av_buffer_unref(&frames);
    return err;
  }
  // The context takes over the only reference, so freeing the context frees the frames too; an
  // unref here on success would leave it dangling.
  ctx->hw_frames_ctx = frames;
  ctx->pix_fmt = AV_PIX_FMT_VAAPI;
  return 0;
}

// One open of a configuration; the context is kept on success.
int _open(const Encoder_Video_Request& q, const Encoder_Candidate& c, const Encoder_Opened& o, AVCodecContext** out,
          bool probe = false) {
  const AVCodec* codec = avcodec_find_encoder_by_name(c.ffmpeg_name);
  if (!codec) return AVERROR_ENCODER_NOT_FOUND;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return AVERROR(ENOMEM);
  Encoder_Context_Params p = {q.width, q.height, q.frame_rate, o.bitrate, q.settings.prores_profile};
  encoder_configure_video_context(ctx, c, o.pixel_format, o.adaptive_gop, o.method, o.advanced, p);
  AVDictionary* options = nullptr;
  encoder_set_codec_options(ctx, c, &options, o.advanced_on, o.adaptive_gop, o.method, q.settings.quality_qp,
                            o.bitrate, o.two_pass, o.advanced);
  if (probe) {
    // A probe only asks whether the encoder opens: one thread each keeps the
    // start-up's processor and memory small (SVT-AV1 sizes its buffers by
    // its threads).
    ctx->thread_count = 1;
    if (std::string_view(c.ffmpeg_name) == "libsvtav1") av_dict_set(&options, "svtav1-params", "lp=1", 0);
  }
  // Runs between configuring and opening: the frames context needs the size, and the encoder needs
  // hw_frames_ctx before it opens.
  int err = c.kind == Encoder_Kind::vaapi ? _hardware_frames(ctx, q.hw_device, o.pixel_format) : 0;
  if (err == 0) err = q.open ? q.open(ctx, codec, &options) : avcodec_open2(ctx, codec, &options);
  av_dict_free(&options);
  if (err < 0) {
    avcodec_free_context(&ctx);
    return err;
  }
  *out = ctx;
  return 0;
}

}  // namespace

// The order is the order of preference: within a codec, hardware comes before software. One codec
// and kind may have two rows, as H.264 software has x264 at 3 and OpenH264 at 4. Moving a row
// changes what a stored index means in Encoder_Support and Encoder_Opened.
const Encoder_Candidate ENCODER_CANDIDATES[ENCODER_CANDIDATE_COUNT] = {
    {Encoder_Codec::h264, Encoder_Kind::nvenc, "h264_nvenc", "NVENC", 3, false, true, NVENC_H264},
    {Encoder_Codec::h264, Encoder_Kind::qsv, "h264_qsv", "QuickSync (Intel)", 3, false, true, QSV_H264},
    {Encoder_Codec::h264, Encoder_Kind::vaapi, "h264_vaapi", "VAAPI", 3, false, false, VAAPI_H264},
    {Encoder_Codec::h264, Encoder_Kind::software, "libx264", "x264 (Software)", 3, true, true, X264},
    {Encoder_Codec::h264, Encoder_Kind::software, "libopenh264", "OpenH264 (Software)", 0, true, false, OPENH264},
    {Encoder_Codec::av1, Encoder_Kind::nvenc, "av1_nvenc", "NVENC", 3, false, true, NVENC_AV1},
    {Encoder_Codec::av1, Encoder_Kind::qsv, "av1_qsv", "QuickSync (Intel)", 3, false, true, QSV_AV1},
    {Encoder_Codec::av1, Encoder_Kind::software, "libsvtav1", "SVT-AV1 (Software)", 0, true, false, SVTAV1},
    {Encoder_Codec::av1, Encoder_Kind::software, "libaom-av1", "AOM AV1 (Software)", 0, true, false, AOM},
    {Encoder_Codec::prores, Encoder_Kind::software, "prores_ks", "ProRes (Software)", 0, true, false,
     B(F::encoder_feature_ten_bit)},
};

const char* encoder_feature_name(Encoder_Feature f) {
  return (int32_t)f < ENCODER_FEATURE_COUNT ? FEATURE_NAMES[(int32_t)f] : "";
}

// With H.264 and software, row 4 is returned when the finished probe opened OpenH264 but not x264;
// before the probe is ready, or if neither opened, it is row 3. A result of 0 or more therefore
// does not prove that the encoder opens.
int64_t encoder_candidate_row(const Encoder_Support* s, Encoder_Codec codec, Encoder_Kind kind) {
  int64_t first = -1;
  for (int64_t i = 0; i < ENCODER_CANDIDATE_COUNT; i++) {
    const Encoder_Candidate& c = ENCODER_CANDIDATES[i];
    if (c.codec != codec || c.kind != kind) continue;
    if (first < 0) first = i;
    if (s->ready && encoder_has(s->rows[i], encoder_feature_opens)) return i;
  }
  return first;
}

const Encoder_Candidate* encoder_candidate_for_kind(const Encoder_Support* s, Encoder_Codec codec,
                                                    Encoder_Kind kind) {
  int64_t row = encoder_candidate_row(s, codec, kind);
  return row < 0 ? nullptr : &ENCODER_CANDIDATES[row];
}

Encoder_Resolved encoder_resolved_support(const Encoder_Support* s, Encoder_Codec codec, Encoder_Kind kind) {
  if (kind == Encoder_Kind::auto_) {
    for (int64_t i = 0; i < ENCODER_CANDIDATE_COUNT; i++) {
      const Encoder_Candidate& c = ENCODER_CANDIDATES[i];
      if (c.codec != codec) continue;
      // Nothing is known to open yet, so the kind stays auto_ while the features are those assumed
      // for the codec's first row; for AV1 that is row 5, NVENC, with ten_bit set.
      if (!s->ready) return {Encoder_Kind::auto_, c.features, i};
      if (encoder_has(s->rows[i], encoder_feature_opens)) return {c.kind, s->rows[i], i};
    }
    return {Encoder_Kind::auto_, 0, -1};
  }
  int64_t row = encoder_candidate_row(s, codec, kind);
  if (row < 0) return {kind, 0, -1};
  // A chosen kind keeps its row and the assumed features even when the finished probe could not
  // open it, unlike the automatic case, which skips such rows and may end with row -1.
  bool probed = s->ready && encoder_has(s->rows[row], encoder_feature_opens);
  return {kind, probed ? s->rows[row] : ENCODER_CANDIDATES[row].features, row};
}

void encoder_validate_selection(const Encoder_Support* s, Render_Settings* r) {
  // The kind is settled before the depth because the features depend on it: AV1 with VAAPI has no
  // row and becomes auto_, then the automatic choice's features decide whether ten bits stay.
  if (encoder_candidate_row(s, r->codec, r->encoder) < 0) r->encoder = Encoder_Kind::auto_;
  Encoder_Resolved resolved = encoder_resolved_support(s, r->codec, r->encoder);
  if (!encoder_has(resolved.features, encoder_feature_ten_bit)) r->bit_depth = Encoder_Bit_Depth::eight;
  if (r->codec == Encoder_Codec::prores) r->bit_depth = Encoder_Bit_Depth::ten;
}

Encoder_Feature encoder_rate_method_feature(Encoder_Rate_Method method) {
  switch (method) {
    case Encoder_Rate_Method::cqp: return encoder_feature_rate_control_cqp;
    case Encoder_Rate_Method::crf: return encoder_feature_rate_control_crf;
    case Encoder_Rate_Method::capped_crf: return encoder_feature_rate_control_capped_crf;
    case Encoder_Rate_Method::qvbr: return encoder_feature_rate_control_qvbr;
    case Encoder_Rate_Method::cbr: return encoder_feature_rate_control_cbr;
    case Encoder_Rate_Method::abr: break;
  }
  return encoder_feature_rate_control_abr;
}

Encoder_Rate_Method encoder_pick_supported_option(Encoder_Rate_Method method, uint32_t features) {
  using M = Encoder_Rate_Method;
  if (encoder_has(features, encoder_rate_method_feature(method))) return method;
  // Each chain stays close to what was asked: constant quality falls to the other quality mode,
  // capped quality to the other capped mode and then to plain quality, a bitrate mode to the other
  // bitrate mode. capped_crf on the VAAPI set finds no capped_crf and takes qvbr.
  static const M QUALITY[] = {M::crf, M::cqp};
  static const M HYBRID[] = {M::capped_crf, M::qvbr, M::crf, M::cqp};
  static const M BITRATE[] = {M::abr, M::cbr};
  std::span<const M> chain = method == M::cqp || method == M::crf               ? std::span<const M>(QUALITY)
                             : method == M::capped_crf || method == M::qvbr ? std::span<const M>(HYBRID)
                                                                            : std::span<const M>(BITRATE);
  for (M m : chain) {
    if (encoder_has(features, encoder_rate_method_feature(m))) return m;
  }
  return M::abr;
}

// Accepts a null context, so encoder_probe can call it after a failed open too.
void encoder_close_video(AVCodecContext** ctx) {
  if (!*ctx) return;
  AVCodecContext* c = *ctx;
  if (c->codec && !std::strcmp(c->codec->name, "libsvtav1") && avcodec_is_open(c)) {
    // Its end of stream hangs too when no frame came before: one blank
    // frame first (refused once the stream has ended), then the end.
    AVPacket* packet = av_packet_alloc();
    AVFrame* blank = av_frame_alloc();
    bool ok = packet && blank;
    if (ok) {
      blank->format = c->pix_fmt;
      blank->width = c->width;
      blank->height = c->height;
      blank->pts = INT32_MAX;
      ok = av_frame_get_buffer(blank, 0) >= 0;
    }
    if (ok && avcodec_send_frame(c, blank) >= 0 && avcodec_send_frame(c, nullptr) >= 0) {
      while (avcodec_receive_packet(c, packet) >= 0) av_packet_unref(packet);
    }
    av_frame_free(&blank);
    av_packet_free(&packet);
  }
  avcodec_free_context(ctx);
}

bool encoder_probe(const Encoder_Candidate& c, const Encoder_Advanced& advanced, Encoder_Rate_Method method,
                   bool two_pass, bool ten_bit, AVBufferRef* hw_device) {
  if (!_known(c)) return false;
  Encoder_Video_Request q = {};
  q.hw_device = hw_device;
  q.width = 256;
  q.height = 144;
  q.frame_rate = 30;
  q.settings.quality_qp = 23;
  q.settings.prores_profile = Encoder_ProRes_Profile::hq;
  Encoder_Opened o = {};
  o.advanced = advanced;
  o.method = method;
  o.two_pass = two_pass;
  o.advanced_on = true;
  o.adaptive_gop = false;
  o.pixel_format = _pixel_format(c, ten_bit || c.codec == Encoder_Codec::prores);
  o.bitrate = 8'000'000;
  AVCodecContext* ctx = nullptr;
  int err = _open(q, c, o, &ctx, true);
  encoder_close_video(&ctx);
  return err == 0;
}

namespace {

struct Probe_Row {
  Encoder_Feature feature;
  Encoder_Rate_Method method;
  bool two_pass, ten_bit;
};
using M = Encoder_Rate_Method;
// Five features have no row: opens, the quality knob, ABR, scene-cut keyframes and B-frames, which
// are settled by the first plain open. A new advanced option needs both a row here and a switch in
// _probe_features.
const Probe_Row PROBE_TESTS[] = {
    {encoder_feature_rate_control_cbr, M::cbr, false, false},
    {encoder_feature_rate_control_cqp, M::cqp, false, false},
    {encoder_feature_rate_control_crf, M::crf, false, false},
    {encoder_feature_rate_control_capped_crf, M::capped_crf, false, false},
    {encoder_feature_rate_control_qvbr, M::qvbr, false, false},
    {encoder_feature_two_pass, M::abr, true, false},
    {encoder_feature_b_frames_as_refs, M::abr, false, false},
    {encoder_feature_lookahead, M::abr, false, false},
    {encoder_feature_multipass, M::abr, false, false},
    {encoder_feature_spatial_aq, M::abr, false, false},
    {encoder_feature_temporal_aq, M::abr, false, false},
    {encoder_feature_weighted_prediction, M::abr, false, false},
    {encoder_feature_nonref_p_frames, M::abr, false, false},
    {encoder_feature_ten_bit, M::abr, false, true},
};

// One plain open decides whether the candidate works at all; after that each row of the table gets
// its own open, so one refusal costs only its own bit. The features are not tested all together.
uint32_t _probe_features(const Encoder_Candidate& c, AVBufferRef* device, const std::atomic<bool>* stop) {
  Encoder_Advanced base = _base_advanced();
  auto stopped = [&] { return stop && stop->load(std::memory_order_acquire); };
  const uint32_t TRUSTED = encoder_bit(encoder_feature_quality_knob) | encoder_bit(encoder_feature_rate_control_abr) |
                           encoder_bit(encoder_feature_scene_cut_keyframes) | encoder_bit(encoder_feature_b_frames);
  if (stopped() || !encoder_probe(c, base, M::abr, false, false, device)) return 0;
  // The bits in the mask are copied from the assumed set without a test of their own. The result
  // is never more than the assumed set plus opens.
  uint32_t set = encoder_bit(encoder_feature_opens) | (c.features & TRUSTED);
  for (const Probe_Row& t : PROBE_TESTS) {
    if (!encoder_has(c.features, t.feature) || stopped()) continue;
    Encoder_Advanced a = base;
    if (t.feature == encoder_feature_b_frames_as_refs) a.b_frames_as_refs = true;
    if (t.feature == encoder_feature_lookahead) a.lookahead_frames = 16;
    if (t.feature == encoder_feature_multipass) a.multipass = Encoder_Multipass::quarter;
    if (t.feature == encoder_feature_spatial_aq) a.spatial_aq = true;
    // Tried together with lookahead, so this bit tells that the pair opens, not that temporal AQ
    // opens alone.
    if (t.feature == encoder_feature_temporal_aq) {
      a.temporal_aq = true;
      a.lookahead_frames = 16;
    }
    if (t.feature == encoder_feature_weighted_prediction) a.weighted_prediction = true;
    if (t.feature == encoder_feature_nonref_p_frames) a.nonref_p_frames = true;
    if (encoder_probe(c, a, t.method, t.two_pass, t.ten_bit, device)) set |= encoder_bit(t.feature);
  }
  return set;
}

}  // namespace

uint32_t encoder_probe_row(int64_t row, const std::atomic<bool>* stop) {
  auto stopped = [&] { return stop && stop->load(std::memory_order_acquire); };
  const Encoder_Candidate& c = ENCODER_CANDIDATES[row];
  // One device for the row's opens; none here leaves the row closed, quietly.
  AVBufferRef* device = nullptr;
  // A failed create leaves device null, and each open of the row then fails with ENODEV, giving an
  // empty set.
  if (c.kind == Encoder_Kind::vaapi && _known(c) && !stopped())
    av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
  uint32_t set = _probe_features(c, device, stop);
  av_buffer_unref(&device);
  return set;
}

void encoder_probe_all(Encoder_Support* s, const Logger* logger, const std::atomic<bool>* stop) {
  auto stopped = [&] { return stop && stop->load(std::memory_order_acquire); };
  for (int64_t i = 0; i < ENCODER_CANDIDATE_COUNT && !stopped(); i++) {
    const Encoder_Candidate& c = ENCODER_CANDIDATES[i];
    uint32_t set = encoder_probe_row(i, stop);
    // Rows after a stop are not written, so they read as zero only if the caller cleared them
    // first.
    s->rows[i] = set;
    // Hardware that does not open is not logged, nor is a software encoder the library lacks; the
    // warning is for one that is present and still refuses.
    if (encoder_has(set, encoder_feature_opens)) {
      LOG_INFOF(logger, "[Encoder] probe: %s available, supports %s", c.ffmpeg_name, _feature_list(set).c_str());
    } else if (c.is_software && _known(c)) {
      LOG_WARNF(logger, "[Encoder] probe: software encoder %s failed to open, %s has no fallback", c.ffmpeg_name,
                _codec_name(c.codec));
    }
  }
}

namespace {

// Attempt 0 asks for what the row can do; attempt 1 drops to ABR, one pass and no advanced
// options. The bit depth and pixel format are the same in both, so a retry does not turn a ten-bit
// render into an eight-bit one.
Encoder_Opened _attempt(const Encoder_Video_Request& q, const Encoder_Candidate& c, int64_t row, uint32_t features,
                        int32_t j) {
  const Render_Settings& r = q.settings;
  Encoder_Opened o = {};
  o.row = row;
  o.advanced = r.advanced;
  Encoder_Advanced& a = o.advanced;
  if (!encoder_has(features, encoder_feature_lookahead)) a.lookahead_frames = 0;
  if (!encoder_has(features, encoder_feature_multipass)) a.multipass = Encoder_Multipass::off;
  if (!encoder_has(features, encoder_feature_spatial_aq)) a.spatial_aq = false;
  if (!encoder_has(features, encoder_feature_temporal_aq)) a.temporal_aq = false;
  if (!encoder_has(features, encoder_feature_b_frames_as_refs)) a.b_frames_as_refs = false;
  if (!encoder_has(features, encoder_feature_weighted_prediction)) a.weighted_prediction = false;
  if (!encoder_has(features, encoder_feature_nonref_p_frames)) a.nonref_p_frames = false;
  if (!encoder_has(features, encoder_feature_scene_cut_keyframes)) a.scene_cut_keyframes = false;
  bool first = j == 0;
  // The advanced options depend on the quality knob bit: the assumed sets of OpenH264, SVT-AV1,
  // AOM and ProRes lack it, so those run with advanced_on false.
  o.advanced_on = first && encoder_has(features, encoder_feature_quality_knob);
  o.adaptive_gop = o.advanced_on && a.scene_cut_keyframes && c.scene_cut_option;
  o.method = first ? encoder_pick_supported_option(r.rate_method, features) : Encoder_Rate_Method::abr;
  o.two_pass = first && r.two_pass && encoder_has(features, encoder_feature_two_pass);
  o.ten_bit = c.codec == Encoder_Codec::prores ||
              (r.bit_depth == Encoder_Bit_Depth::ten && encoder_has(features, encoder_feature_ten_bit));
  o.pixel_format = _pixel_format(c, o.ten_bit);
  o.bitrate = encoder_video_bitrate(q.width, q.height, q.frame_rate, q.bits_per_pixel);
  return o;
}

// Tells whether a retry would have something to drop. Speed, keyframe spacing and scene-cut
// keyframes are not counted, so a plain ABR request that fails moves on to the next candidate at
// once.
bool _configured(const Encoder_Opened& o) {
  const Encoder_Advanced& a = o.advanced;
  return o.method != Encoder_Rate_Method::abr || a.lookahead_frames > 0 || a.spatial_aq || a.temporal_aq ||
         a.multipass != Encoder_Multipass::off || a.b_frames_as_refs || a.weighted_prediction || a.nonref_p_frames ||
         o.two_pass;
}

}  // namespace

bool encoder_init_video(const Encoder_Video_Request& q, AVCodecContext** out, Encoder_Opened* opened,
                        uint32_t* notes, std::string* detail, const Logger* logger) {
  const Render_Settings& r = q.settings;
  *detail = std::string(_codec_name(r.codec)) + " " + std::to_string(q.width) + "x" + std::to_string(q.height) + ":";
  // The rows of the chosen kind go first and the codec's other rows follow in table order: H.264
  // with VAAPI gives 2, 0, 1, 3, 4. No row enters twice, so the array cannot overflow.
  int64_t order[ENCODER_CANDIDATE_COUNT];
  int64_t count = 0;
  if (r.encoder != Encoder_Kind::auto_) {
    for (int64_t i = 0; i < ENCODER_CANDIDATE_COUNT; i++) {
      if (ENCODER_CANDIDATES[i].codec == r.codec && ENCODER_CANDIDATES[i].kind == r.encoder) order[count++] = i;
    }
  }
  for (int64_t i = 0; i < ENCODER_CANDIDATE_COUNT; i++) {
    const Encoder_Candidate& c = ENCODER_CANDIDATES[i];
    if (c.codec == r.codec && (r.encoder == Encoder_Kind::auto_ || c.kind != r.encoder)) order[count++] = i;
  }
  bool fell_back = false;
  for (int64_t n = 0; n < count; n++) {
    int64_t row = order[n];
    const Encoder_Candidate& c = ENCODER_CANDIDATES[row];
    if (!_known(c)) continue;
    // Counts as a fallback only when the kind changes: going from x264 to OpenH264 under a
    // software choice gives no note. The flag keeps the warning to one.
    if (r.encoder != Encoder_Kind::auto_ && c.kind != r.encoder && !fell_back) {
      fell_back = true;
      LOG_WARNF(logger, "[Encoder] chosen encoder %d is unavailable, falling back to automatic selection",
                (int)r.encoder);
      *notes |= ENCODER_NOTE_FALLBACK;
    }
    // A row the finished probe could not open has an empty set but is still tried, in one bare ABR
    // attempt, eight-bit except for ProRes.
    uint32_t features = q.support.ready ? q.support.rows[row] : c.features;
    Encoder_Opened probe = _attempt(q, c, row, features, 0);
    // A second attempt needs something to drop and the quality knob bit. By the assumed sets, x264
    // with CRF gets two; OpenH264 with CRF gets one, and a refusal leads to the next row.
    int32_t attempts = 1 + (_configured(probe) && encoder_has(features, encoder_feature_quality_knob) ? 1 : 0);
    int err = 0;
    for (int32_t j = 0; j < attempts; j++) {
      Encoder_Opened o = _attempt(q, c, row, features, j);
      AVCodecContext* ctx = nullptr;
      err = _open(q, c, o, &ctx);
      if (err == 0) {
        *out = ctx;
        *opened = o;
        LOG_INFOF(logger,
                  "[Encoder] using %s encoder: %s (method=%d, qp=%d, two_pass=%d, speed=%d, advanced=%d, "
                  "adaptive_gop=%d, max_keyint=%d, max_b_frames=%d, %s)",
                  c.is_software ? "software" : "hardware", c.ffmpeg_name, (int)o.method, r.quality_qp, o.two_pass,
                  (int)o.advanced.speed, o.advanced_on, o.adaptive_gop, ctx->gop_size, ctx->max_b_frames,
                  av_get_pix_fmt_name((AVPixelFormat)o.pixel_format));
        // The lower depth is accepted and reported, not treated as a failure, so H.264 NVENC is
        // used for a ten-bit request even though x264 further down lists that feature.
        if (r.bit_depth == Encoder_Bit_Depth::ten && !o.ten_bit) {
          LOG_WARNF(logger, "[Encoder] 10-bit requested but %s cannot output it, rendering 8-bit", c.ffmpeg_name);
          *notes |= ENCODER_NOTE_EIGHT_BIT;
        }
        return true;
      }
      if (j + 1 < attempts) {
        LOG_INFOF(logger,
                  "[Encoder] %s failed to open with the configured options (%s), retrying with plain ABR and no "
                  "advanced options",
                  c.ffmpeg_name, ffmpeg_averror_text(err).c_str());
      }
    }
    // err holds the last attempt's error here, so a first failure that was retried shows up only
    // in the retry's log line.
    LOG_INFOF(logger, "[Encoder] encoder candidate %s failed to open (%s), trying next", c.ffmpeg_name,
              ffmpeg_averror_text(err).c_str());
    *detail += std::string(" ") + c.ffmpeg_name + " " + ffmpeg_averror_text(err);
  }
  LOG_ERRORF(logger, "[Encoder] no %s encoder available (hardware candidates and the software encoder all failed)",
             _codec_name(r.codec));
  return false;
}

bool encoder_reopen_video(const Encoder_Video_Request& q, const Encoder_Opened& o, AVCodecContext** out,
                          std::string* detail) {
  if (o.row < 0 || o.row >= ENCODER_CANDIDATE_COUNT) return false;
  const Encoder_Candidate& c = ENCODER_CANDIDATES[o.row];
  // No search and no fallback: the method, bitrate and pixel format come from the record, while
  // the size, frame rate, quality value and device come from the request, which must therefore
  // match the first open.
  int err = _open(q, c, o, out);
  if (err < 0) *detail = std::string(c.ffmpeg_name) + ": " + ffmpeg_averror_text(err);
  return err == 0;
}

const char* encoder_codec_name(Encoder_Codec codec) { return _codec_name(codec); }
