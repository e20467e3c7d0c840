#pragma once

#include <atomic>
// Which video encoder an export uses: the ordered candidate rows per codec,
// what the start-up probe found of each, how a choice resolves, and the
// opening of the encoder with fallbacks (notes tell the compromises).

#include <cstdint>
#include <span>
#include <string>

#include "src/dynamic/project/document.h"

struct AVBufferRef;
struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct Logger;
struct Render_Job;

enum Encoder_Feature : uint8_t {
  encoder_feature_opens,
  encoder_feature_quality_knob,
  encoder_feature_rate_control_cbr,
  encoder_feature_rate_control_cqp,
  encoder_feature_rate_control_crf,
  encoder_feature_rate_control_capped_crf,
  encoder_feature_rate_control_qvbr,
  encoder_feature_rate_control_abr,
  encoder_feature_two_pass,
  encoder_feature_scene_cut_keyframes,
  encoder_feature_b_frames,
  encoder_feature_b_frames_as_refs,
  encoder_feature_lookahead,
  encoder_feature_multipass,
  encoder_feature_spatial_aq,
  encoder_feature_temporal_aq,
  encoder_feature_weighted_prediction,
  encoder_feature_nonref_p_frames,
  encoder_feature_ten_bit,
};
constexpr int32_t ENCODER_FEATURE_COUNT = 19;
constexpr uint32_t encoder_bit(Encoder_Feature f) { return 1u << (uint32_t)f; }
inline bool encoder_has(uint32_t set, Encoder_Feature f) { return (set & encoder_bit(f)) != 0; }
const char* encoder_feature_name(Encoder_Feature f);

// "h264", "av1" or "prores".
const char* encoder_codec_name(Encoder_Codec codec);

struct Encoder_Candidate {
  Encoder_Codec codec;
  Encoder_Kind kind;
  const char* ffmpeg_name;
  const char* display_name;
  int32_t max_b_frames;   // 0: never B-frames
  bool is_software;
  bool scene_cut_option;  // its options can switch adaptive GOP on
  uint32_t features;      // assumed before the probe; never `opens`
};

constexpr int64_t ENCODER_CANDIDATE_COUNT = 10;
extern const Encoder_Candidate ENCODER_CANDIDATES[ENCODER_CANDIDATE_COUNT];

// What the probe found, one feature set per candidate row. `ready` is the
// probe's finished flag as the reader saw it; before it the static sets hold.
struct Encoder_Support {
  uint32_t rows[ENCODER_CANDIDATE_COUNT];
  bool ready;
};

// The row for (codec, kind): with the probe done the first such row that
// opened, else the first such row; -1 for none (always for `auto_`).
int64_t encoder_candidate_row(const Encoder_Support* s, Encoder_Codec codec, Encoder_Kind kind);
const Encoder_Candidate* encoder_candidate_for_kind(const Encoder_Support* s, Encoder_Codec codec,
                                                    Encoder_Kind kind);

struct Encoder_Resolved {
  Encoder_Kind kind;   // `auto_` when nothing resolved
  uint32_t features;   // empty when the kind has no row
  int64_t row;         // -1 when none
};
Encoder_Resolved encoder_resolved_support(const Encoder_Support* s, Encoder_Codec codec, Encoder_Kind kind);

// Makes the encoder kind and bit depth fit the codec and what opened.
void encoder_validate_selection(const Encoder_Support* s, Render_Settings* r);

// The rate method a backend with `features` uses for `method`.
Encoder_Rate_Method encoder_pick_supported_option(Encoder_Rate_Method method, uint32_t features);
Encoder_Feature encoder_rate_method_feature(Encoder_Rate_Method method);

// Opens one candidate at 256x144 with a test configuration; nothing is encoded.
// VAAPI rows open on `hw_device` only.
bool encoder_probe(const Encoder_Candidate& c, const Encoder_Advanced& advanced, Encoder_Rate_Method method,
                   bool two_pass, bool ten_bit, AVBufferRef* hw_device = nullptr);
// The features candidate `row` really has: `opens` and what its test opens
// accepted, zero when it does not open. Stops between opens once `stop` is set.
uint32_t encoder_probe_row(int64_t row, const std::atomic<bool>* stop = nullptr);
// Probes every row into `s->rows` (not `ready`; the caller publishes that).
// Returns early, leaving the rows not reached at zero, once `stop` is set.
void encoder_probe_all(Encoder_Support* s, const Logger* logger, const std::atomic<bool>* stop = nullptr);

// Opens a configured encoder context, as avcodec_open2 does.
using Encoder_Open_Proc = int (*)(AVCodecContext* ctx, const AVCodec* codec, AVDictionary** options);

// What an export asks of its encoder.
struct Encoder_Video_Request {
  Render_Settings settings;
  int32_t width, height, frame_rate;
  float bits_per_pixel;
  Encoder_Support support;
  Encoder_Open_Proc open;  // null: avcodec_open2; the tests put a refusing one here
  AVBufferRef* hw_device;  // the VAAPI device; null: VAAPI rows do not open
};

// What opened: kept in the job to reopen the same configuration after a rewind.
struct Encoder_Opened {
  int64_t row;  // -1 before anything opened
  Encoder_Advanced advanced;
  Encoder_Rate_Method method;
  bool two_pass, advanced_on, adaptive_gop, ten_bit;
  int32_t pixel_format;  // AVPixelFormat
  int64_t bitrate;
};

// Walks the candidates of the codec and opens the first that works, most
// ambitious configuration first. On success `*out` holds the opened context
// and `opened` what it took; `notes` gets ENCODER_NOTE_* bits. On failure the
// detail text names every candidate tried with its last error.
bool encoder_init_video(const Encoder_Video_Request& request, AVCodecContext** out, Encoder_Opened* opened,
                        uint32_t* notes, std::string* detail, const Logger* logger);
// Frees an encoder context. SVT-AV1 hangs when closed without an end of
// stream, so that one is ended and drained (its packets dropped) first.
void encoder_close_video(AVCodecContext** ctx);
// Opens the configuration that opened before (after a rewind).
bool encoder_reopen_video(const Encoder_Video_Request& request, const Encoder_Opened& opened, AVCodecContext** out,
                          std::string* detail);
