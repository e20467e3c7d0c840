// The encoder choice: resolution and validation over injected probe
// results, the rate-method chains, the presets, the context fields and the
// private options each backend gets, and the real probe of this machine's
// software encoders.

#include <gtest/gtest.h>

#include <map>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
}

#include "src/dynamic/encoder/candidates.h"
#include "src/dynamic/encoder/configuration.h"
#include "src/dynamic/encoder/render_job.h"

namespace {

using M = Encoder_Rate_Method;
using K = Encoder_Kind;
using C = Encoder_Codec;

int64_t row_of(const char* name) {
  for (int64_t i = 0; i < ENCODER_CANDIDATE_COUNT; i++) {
    if (std::string(ENCODER_CANDIDATES[i].ffmpeg_name) == name) return i;
  }
  ADD_FAILURE() << "no row " << name;
  return 0;
}

// A probe result where only the named rows opened, with their static sets.
Encoder_Support opened(std::initializer_list<const char*> names) {
  Encoder_Support s = {};
  s.ready = true;
  for (const char* n : names) {
    int64_t r = row_of(n);
    s.rows[r] = ENCODER_CANDIDATES[r].features | encoder_bit(encoder_feature_opens);
  }
  return s;
}

TEST(EncoderChoice, ResolutionAndValidation) {
  Encoder_Support before = {};
  // Before the probe: auto is the codec's first row with its table set.
  Encoder_Resolved r = encoder_resolved_support(&before, C::h264, K::auto_);
  EXPECT_EQ(r.kind, K::auto_);
  EXPECT_EQ(r.features, ENCODER_CANDIDATES[row_of("h264_nvenc")].features);

  Encoder_Support soft = opened({"libx264", "libsvtav1", "prores_ks"});
  r = encoder_resolved_support(&soft, C::h264, K::auto_);
  EXPECT_EQ(r.kind, K::software);
  EXPECT_EQ(r.row, row_of("libx264"));
  EXPECT_TRUE(encoder_has(r.features, encoder_feature_opens));
  // A (codec, kind) with two rows takes the one that opened.
  Encoder_Support aom = opened({"libaom-av1"});
  EXPECT_EQ(encoder_candidate_row(&aom, C::av1, K::software), row_of("libaom-av1"));
  EXPECT_EQ(encoder_candidate_row(&before, C::av1, K::software), row_of("libsvtav1"));
  // A kind chosen explicitly stays, with its table set, though it failed.
  r = encoder_resolved_support(&soft, C::h264, K::nvenc);
  EXPECT_EQ(r.kind, K::nvenc);
  EXPECT_EQ(r.features, ENCODER_CANDIDATES[row_of("h264_nvenc")].features);
  // Nothing opened: auto stays auto, with nothing.
  Encoder_Support none = {};
  none.ready = true;
  r = encoder_resolved_support(&none, C::av1, K::auto_);
  EXPECT_EQ(r.kind, K::auto_);
  EXPECT_EQ(r.features, 0u);
  // No row for the pair: no capabilities.
  EXPECT_EQ(encoder_resolved_support(&soft, C::prores, K::nvenc).features, 0u);

  struct Case {
    C codec;
    K kind;
    Encoder_Bit_Depth depth;
    K want_kind;
    Encoder_Bit_Depth want_depth;
  } cases[] = {
      {C::prores, K::nvenc, Encoder_Bit_Depth::eight, K::auto_, Encoder_Bit_Depth::ten},
      {C::h264, K::software, Encoder_Bit_Depth::ten, K::software, Encoder_Bit_Depth::ten},  // x264 has 10 bit
      // A chosen row stays though its probe failed; VAAPI H.264 has no 10 bit.
      {C::h264, K::vaapi, Encoder_Bit_Depth::ten, K::vaapi, Encoder_Bit_Depth::eight},
      {C::av1, K::vaapi, Encoder_Bit_Depth::ten, K::auto_, Encoder_Bit_Depth::ten},  // no such row
      {C::av1, K::software, Encoder_Bit_Depth::ten, K::software, Encoder_Bit_Depth::ten},
      {C::h264, K::videotoolbox, Encoder_Bit_Depth::eight, K::auto_, Encoder_Bit_Depth::eight},
  };
  for (const Case& c : cases) {
    Render_Settings s = render_settings_new_project();
    s.codec = c.codec;
    s.encoder = c.kind;
    s.bit_depth = c.depth;
    encoder_validate_selection(&soft, &s);
    EXPECT_EQ(s.encoder, c.want_kind) << (int)c.codec << " " << (int)c.kind;
    EXPECT_EQ(s.bit_depth, c.want_depth) << (int)c.codec << " " << (int)c.kind;
  }
  // OpenH264 alone: no 10 bit, so the depth falls to eight.
  Render_Settings s = render_settings_new_project();
  s.bit_depth = Encoder_Bit_Depth::ten;
  Encoder_Support open264 = opened({"libopenh264"});
  encoder_validate_selection(&open264, &s);
  EXPECT_EQ(s.bit_depth, Encoder_Bit_Depth::eight);
}

TEST(EncoderChoice, RateMethodChains) {
  uint32_t qsv = ENCODER_CANDIDATES[row_of("h264_qsv")].features;
  uint32_t openh264 = ENCODER_CANDIDATES[row_of("libopenh264")].features;
  uint32_t prores = ENCODER_CANDIDATES[row_of("prores_ks")].features;
  uint32_t svt = ENCODER_CANDIDATES[row_of("libsvtav1")].features;
  struct Case {
    M asked;
    uint32_t features;
    M want;
  } cases[] = {
      {M::qvbr, qsv, M::capped_crf},  {M::cqp, openh264, M::crf}, {M::crf, prores, M::abr},
      {M::cbr, prores, M::abr},       {M::cbr, svt, M::abr},      {M::capped_crf, openh264, M::crf},
      {M::crf, svt, M::crf},          {M::abr, openh264, M::abr}, {M::cqp, qsv, M::crf},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoder_pick_supported_option(c.asked, c.features), c.want) << (int)c.asked;
  }
}

TEST(EncoderChoice, PresetsAndCodecChanges) {
  Render_Settings s = render_settings_new_project();
  EXPECT_TRUE(encoder_matches_preset(s));  // a new project is "Balanced"
  encoder_change_codec(&s, C::av1);
  EXPECT_EQ(s.quality_qp, 30);
  EXPECT_TRUE(encoder_matches_preset(s));
  encoder_apply_preset(&s, Encoder_Preset::high_quality);
  EXPECT_EQ(s.quality_qp, 27);
  EXPECT_EQ(s.advanced.lookahead_frames, 16);
  EXPECT_EQ(s.advanced.multipass, Encoder_Multipass::quarter);
  EXPECT_EQ(s.advanced.keyframe_seconds, 10);
  s.advanced.aq_strength = 9;
  EXPECT_FALSE(encoder_matches_preset(s));
  // Custom settings: only the QP is clamped into the new codec's range.
  s.quality_qp = 60;
  encoder_change_codec(&s, C::h264);
  EXPECT_EQ(s.quality_qp, 51);
  EXPECT_EQ(s.advanced.aq_strength, 9);
  encoder_apply_preset(&s, Encoder_Preset::max_quality);
  EXPECT_EQ(s.rate_method, M::crf);
  EXPECT_EQ(s.quality_qp, 18);
  EXPECT_TRUE(encoder_matches_preset(s));
}

std::map<std::string, std::string> options_of(const char* encoder, M method, int32_t qp, bool two_pass,
                                              Encoder_Advanced a, bool advanced = true, int64_t bitrate = 8'000'000) {
  const Encoder_Candidate& c = ENCODER_CANDIDATES[row_of(encoder)];
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  ctx->profile = 3;
  AVDictionary* d = nullptr;
  encoder_set_codec_options(ctx, c, &d, advanced, false, method, qp, bitrate, two_pass, a);
  std::map<std::string, std::string> out;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) out[e->key] = e->value;
  av_dict_free(&d);
  avcodec_free_context(&ctx);
  return out;
}

TEST(EncoderConfiguration, OptionsByBackend) {
  Encoder_Advanced a = render_settings_new_project().advanced;
  auto nv = options_of("av1_nvenc", M::crf, 63, false, a);
  EXPECT_EQ(nv["cq"], "63");
  EXPECT_EQ(options_of("av1_nvenc", M::cqp, 63, false, a)["qp"], "252");
  EXPECT_EQ(options_of("av1_qsv", M::crf, 63, false, a)["global_quality"], "51");
  auto cbr = options_of("h264_nvenc", M::cbr, 23, false, a);
  EXPECT_EQ(cbr["maxrate"], "8000000");
  EXPECT_EQ(cbr["bufsize"], "16000000");
  EXPECT_EQ(options_of("h264_nvenc", M::abr, 23, false, a)["maxrate"], "12000000");
  // Two passes at abr set multipass even with it off; without, abr passes none.
  EXPECT_EQ(options_of("h264_nvenc", M::abr, 23, true, a)["multipass"], "qres");
  Encoder_Advanced full = a;
  full.multipass = Encoder_Multipass::full;
  EXPECT_EQ(options_of("h264_nvenc", M::abr, 23, false, full).count("multipass"), 0u);

  auto x264 = options_of("libx264", M::crf, 0, false, a);
  EXPECT_EQ(x264["crf"], "1");  // clamped before use
  EXPECT_EQ(x264["preset"], "medium");
  EXPECT_EQ(x264["x264-params"], "open-gop=0:scenecut=0");
  auto capped = options_of("libx264", M::capped_crf, 23, false, a);
  EXPECT_EQ(capped["crf"], "23");
  EXPECT_EQ(capped["maxrate"], "8000000");
  EXPECT_EQ(capped["bufsize"], "16000000");
  Encoder_Advanced fast = a;
  fast.speed = Encoder_Speed::fast;
  EXPECT_EQ(options_of("libx264", M::cqp, 20, false, fast)["qp"], "20");
  EXPECT_EQ(options_of("libx264", M::cqp, 20, false, fast)["preset"], "veryfast");

  auto svt = options_of("libsvtav1", M::capped_crf, 30, false, a);
  EXPECT_EQ(svt["preset"], "8");
  EXPECT_EQ(svt["crf"], "30");
  EXPECT_EQ(svt["maxrate"], "8000000");
  EXPECT_EQ(options_of("libaom-av1", M::crf, 30, false, a)["usage"], "realtime");
  EXPECT_EQ(options_of("prores_ks", M::crf, 30, false, a)["profile"], "hq");

  // VAAPI: one driver rate mode per method; every I-frame an IDR.
  struct Vaapi_Case {
    M method;
    const char* rc_mode;
    const char* qp;  // null: none set
  } vaapi[] = {{M::cqp, "CQP", "20"}, {M::crf, "ICQ", nullptr}, {M::capped_crf, "QVBR", nullptr},
               {M::qvbr, "QVBR", nullptr}, {M::cbr, "CBR", nullptr}, {M::abr, "VBR", nullptr}};
  for (const Vaapi_Case& c : vaapi) {
    auto o = options_of("h264_vaapi", c.method, 20, false, a);
    EXPECT_EQ(o["rc_mode"], c.rc_mode) << (int)c.method;
    EXPECT_EQ(o["idr_interval"], "0") << (int)c.method;
    EXPECT_EQ(o.count("qp"), c.qp ? 1u : 0u) << (int)c.method;
    if (c.qp) {
      EXPECT_EQ(o["qp"], c.qp);
    }
  }
}

TEST(EncoderConfiguration, ContextFields) {
  Encoder_Advanced a = render_settings_new_project().advanced;
  a.keyframe_seconds = 45;
  a.b_frame_count = 7;
  Encoder_Context_Params p = {640, 360, 30, 8'000'000, Encoder_ProRes_Profile::lt};
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  encoder_configure_video_context(ctx, ENCODER_CANDIDATES[row_of("libx264")], AV_PIX_FMT_YUV420P, false, M::abr, a, p);
  EXPECT_EQ(ctx->gop_size, 900);  // 30 s at most
  EXPECT_EQ(ctx->keyint_min, 900);
  EXPECT_EQ(ctx->max_b_frames, 4);
  EXPECT_EQ(ctx->bit_rate, 8'000'000);
  EXPECT_TRUE(ctx->flags & AV_CODEC_FLAG_CLOSED_GOP);
  avcodec_free_context(&ctx);
  ctx = avcodec_alloc_context3(nullptr);
  encoder_configure_video_context(ctx, ENCODER_CANDIDATES[row_of("libsvtav1")], AV_PIX_FMT_YUV420P, false, M::crf, a,
                                  p);
  EXPECT_EQ(ctx->max_b_frames, 0);  // the row takes none
  EXPECT_EQ(ctx->bit_rate, 0);
  avcodec_free_context(&ctx);
  ctx = avcodec_alloc_context3(nullptr);
  encoder_configure_video_context(ctx, ENCODER_CANDIDATES[row_of("prores_ks")], AV_PIX_FMT_YUV422P10LE, false, M::abr,
                                  a, p);
  EXPECT_EQ(ctx->gop_size, 1);
  EXPECT_EQ(ctx->bit_rate, 0);
  EXPECT_EQ(ctx->profile, 1);
  avcodec_free_context(&ctx);
  EXPECT_EQ(encoder_video_bitrate(1920, 1080, 30, 0.1f), 6220800);
}

// The real probe: the software encoders of this system open; hardware rows
// fail quietly.
TEST(EncoderProbe, SoftwareEncodersOpen) {
  Encoder_Support s = {};
  encoder_probe_all(&s, nullptr);
  for (const char* name : {"libx264", "libsvtav1", "libaom-av1", "prores_ks"}) {
    uint32_t set = s.rows[row_of(name)];
    EXPECT_TRUE(encoder_has(set, encoder_feature_opens)) << name;
    EXPECT_TRUE(encoder_has(set, encoder_feature_ten_bit)) << name;
  }
  EXPECT_TRUE(encoder_has(s.rows[row_of("libx264")], encoder_feature_rate_control_crf));
  EXPECT_TRUE(encoder_has(s.rows[row_of("libx264")], encoder_feature_spatial_aq));
  EXPECT_FALSE(encoder_has(s.rows[row_of("h264_nvenc")], encoder_feature_opens));
  EXPECT_FALSE(encoder_has(s.rows[row_of("libopenh264")], encoder_feature_opens));
  // VAAPI needs a device; with none it is closed.
  AVBufferRef* device = nullptr;
  if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) {
    EXPECT_FALSE(encoder_has(s.rows[row_of("h264_vaapi")], encoder_feature_opens));
  }
  av_buffer_unref(&device);
}

// A VAAPI row opens only on a device. Chosen where the probe found it but
// with no device to open on, the export takes the next row and notes the
// fallback.
TEST(EncoderChoice, VaapiWithoutADeviceFallsBackToTheNextRow) {
  Encoder_Video_Request q = {};
  q.settings = render_settings_new_project();
  q.settings.encoder = K::vaapi;
  q.width = 320;
  q.height = 240;
  q.frame_rate = 30;
  q.support = opened({"h264_vaapi", "libx264"});
  AVCodecContext* ctx = nullptr;
  Encoder_Opened o = {};
  uint32_t notes = 0;
  std::string detail;
  ASSERT_TRUE(encoder_init_video(q, &ctx, &o, &notes, &detail, nullptr)) << detail;
  EXPECT_EQ(o.row, row_of("libx264"));
  EXPECT_EQ(notes, (uint32_t)ENCODER_NOTE_FALLBACK);
  encoder_close_video(&ctx);
  EXPECT_FALSE(encoder_probe(ENCODER_CANDIDATES[row_of("h264_vaapi")], o.advanced, M::abr, false, false, nullptr));
}

// A quit stops the probe between opens: stopped before the first, no row is probed.
TEST(EncoderProbe, AStopBeforeTheFirstOpenProbesNothing) {
  Encoder_Support s = {};
  std::atomic<bool> stop{true};
  encoder_probe_all(&s, nullptr, &stop);
  for (uint32_t row : s.rows) EXPECT_EQ(row, 0u);
}

}  // namespace
