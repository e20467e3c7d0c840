/*
 * Loads one media file or numbered image sequence through FFmpeg and fills its `Media_File` with
 * up to `MEDIA_STREAMS_MAX` usable streams. `media_load_file` opens the input, lets
 * `media_format_open` choose the demuxer, then walks the streams: stills are decoded at once to
 * packed RGBA, while audio and video only have their parameters recorded. Loaders on several
 * threads share a byte budget for picture decoding and one sRGB table. The result is published by
 * a release store to `load_state`, after the other fields are written; a failed load frees what it
 * had gathered first. After a success the pictures, codec parameters and open input stay with the
 * record until `media_load_release`.
 */
#include "src/dynamic/media/load.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "lib/ffmpeg/error.h"
#include "lib/platform/log.h"

namespace {

// Pictures above this many pixels (16,384 x 8,192) are not decoded: their
// 16-bit stage alone would take 1 GiB.
constexpr int64_t PICTURE_PIXELS_MAX = 1LL << 27;
// What all pictures being decoded at once may take: the decoder's frame and
// our conversion of it. Eight loaders run together and a small file can
// claim a huge picture, so a decode waits for room, and one that could never
// fit is refused.
constexpr int64_t PICTURE_DECODE_BYTES_MAX = int64_t(640) << 20;

// `in_use` is the sum of the `reserved` shares of all running decodes. It is read and changed only
// under `lock` and does not exceed `PICTURE_DECODE_BYTES_MAX`.
struct Picture_Budget {
  std::mutex lock;
  std::condition_variable room;
  int64_t in_use = 0;
};

// A function-local static is built once even when several loaders arrive together, so they all
// wait on the same budget.
Picture_Budget& _picture_budget() {
  static Picture_Budget budget;
  return budget;
}

// One decode's share of the budget, handed to the decoder through `opaque`.
struct Picture_Decode {
  // Set before decoding when the codec alone tells that the values are linear light.
  bool linear;
  // Bytes this decode has added to the budget's `in_use`; `_picture_release` must give back
  // exactly this amount.
  int64_t reserved;
  int64_t refused;  // bytes a frame would have needed, when it was refused
};

// The decoder calls this for each frame buffer it needs. The share is taken before the memory is
// allocated, and an error returned here makes the decode fail, which leaves the picture blank.
int _picture_get_buffer(AVCodecContext* cc, AVFrame* frame, int flags) {
  auto* decode = (Picture_Decode*)cc->opaque;
  int frame_bytes = av_image_get_buffer_size((AVPixelFormat)frame->format, frame->width, frame->height, 1);
  if (frame_bytes < 0) return frame_bytes;
  int64_t pixels = (int64_t)frame->width * frame->height;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get((AVPixelFormat)frame->format);
  // Float formats are counted as linear even if `_convert` later takes the short way: reserving
  // too much only delays others, reserving too little would break the limit. The 12 bytes a pixel
  // below are 8 for the 16-bit stage and 4 for the result.
  bool linear = decode->linear || cc->color_trc == AVCOL_TRC_LINEAR || (desc && (desc->flags & AV_PIX_FMT_FLAG_FLOAT));
  // The conversion holds packed RGBA, and a 16-bit stage first for linear light.
  int64_t need = frame_bytes + pixels * (linear ? 12 : 4);
  Picture_Budget& budget = _picture_budget();
  {
    std::unique_lock<std::mutex> hold(budget.lock);
    // Waiting while this decode holds a share could wait for itself.
    if (decode->reserved + need > PICTURE_DECODE_BYTES_MAX ||
        (decode->reserved > 0 && budget.in_use + need > PICTURE_DECODE_BYTES_MAX)) {
      decode->refused = decode->reserved + need;
      return AVERROR(ENOMEM);
    }
    // The wait gives up the lock and rechecks the sum after each wake-up. An 8192 x 8192 picture
    // in 8-bit 4:2:0 needs 96 MiB for the frame and 256 MiB for the conversion, 352 MiB in all, so
    // a second one waits until the first is released.
    budget.room.wait(hold, [&] { return budget.in_use + need <= PICTURE_DECODE_BYTES_MAX; });
    budget.in_use += need;
    decode->reserved += need;
  }
  // Allocation happens outside the lock. If it fails, the share stays noted in `reserved` and is
  // still returned by `_picture_release`.
  return avcodec_default_get_buffer2(cc, frame, flags);
}

void _picture_release(Picture_Decode* decode) {
  if (decode->reserved == 0) return;
  Picture_Budget& budget = _picture_budget();
  {
    std::lock_guard<std::mutex> hold(budget.lock);
    budget.in_use -= decode->reserved;
  }
  decode->reserved = 0;
  // Wakes all waiters because they need different amounts: a single wake-up could go to one that
  // still does not fit while a smaller one could go ahead.
  budget.room.notify_all();
}

// Being listed here does not make a stream a still. Some of these codecs also carry moving
// pictures, so `_is_still` looks at the frame count and duration as well.
const AVCodecID IMAGE_CODECS[] = {
    AV_CODEC_ID_MJPEG,     AV_CODEC_ID_MJPEGB,     AV_CODEC_ID_LJPEG,       AV_CODEC_ID_JPEGLS,
    AV_CODEC_ID_PNG,       AV_CODEC_ID_PPM,        AV_CODEC_ID_PBM,         AV_CODEC_ID_PGM,
    AV_CODEC_ID_PGMYUV,    AV_CODEC_ID_PAM,        AV_CODEC_ID_BMP,         AV_CODEC_ID_JPEG2000,
    AV_CODEC_ID_TARGA,     AV_CODEC_ID_TIFF,       AV_CODEC_ID_GIF,         AV_CODEC_ID_SGI,
    AV_CODEC_ID_PTX,       AV_CODEC_ID_PCX,        AV_CODEC_ID_SUNRAST,     AV_CODEC_ID_DPX,
    AV_CODEC_ID_PICTOR,    AV_CODEC_ID_XWD,        AV_CODEC_ID_XBM,         AV_CODEC_ID_WEBP,
    AV_CODEC_ID_ALIAS_PIX, AV_CODEC_ID_BRENDER_PIX, AV_CODEC_ID_EXR,        AV_CODEC_ID_SGIRLE,
    AV_CODEC_ID_DDS,       AV_CODEC_ID_PGX,        AV_CODEC_ID_MSP2,        AV_CODEC_ID_TARGA_Y216,
    AV_CODEC_ID_APNG,      AV_CODEC_ID_PSD,        AV_CODEC_ID_XPM,         AV_CODEC_ID_FITS,
    AV_CODEC_ID_PFM,       AV_CODEC_ID_PHOTOCD,    AV_CODEC_ID_GEM,         AV_CODEC_ID_VBN,
    AV_CODEC_ID_JPEGXL,    AV_CODEC_ID_QOI,        AV_CODEC_ID_PHM,
};

const char* const HEIF_BRANDS[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"};

// Linear light to 8-bit sRGB, indexed by the top 12 bits of a 16-bit value.
struct Srgb_Table {
  uint8_t entries[4096];
};

const Srgb_Table& _srgb_table() {
  static const Srgb_Table table = [] {
    Srgb_Table t;
    for (int j = 0; j < 4096; j++) {
      // Index 4095 maps to exactly 1.0, so full white stays 255. Index 2048 is about 0.5001, which
      // the curve lifts to about 0.7354 and rounding makes 188.
      double x = j / 4095.0;
      double s = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
      long v = std::lround(255 * s);
      t.entries[j] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return t;
  }();
  return table;
}

// A rate FFmpeg gives as n/0 or negative means it does not know one.
void _rate(AVRational r, int32_t* num, int32_t* den) {
  if (r.num > 0 && r.den > 0) {
    *num = r.num;
    *den = r.den;
  } else {
    *num = 0;
    *den = 1;
  }
}

// For the log only; an unknown rate shows as 0.
double _rate_value(AVRational r) { return r.num > 0 && r.den > 0 ? av_q2d(r) : 0; }

int32_t _rotation(const AVStream* st) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // A display matrix is nine 32-bit integers, 36 bytes; a shorter one is ignored. It is copied out
  // because side data is a plain byte pointer.
  if (!matrix || size < 36) return 0;
  int32_t copy[9];
  std::memcpy(copy, matrix, sizeof copy);
  return media_rotation_from_angle(av_display_rotation_get(copy));
}

void _picture_tags(const AVCodecParameters* par, Media_Stream* out) {
  out->pixel_format = par->format;
  out->profile = par->profile;
  out->level = par->level;
  out->sample_aspect_num = par->sample_aspect_ratio.num;
  out->sample_aspect_den = par->sample_aspect_ratio.den;
  out->color_range = par->color_range;
  out->color_primaries = par->color_primaries;
  out->color_trc = par->color_trc;
  out->color_space = par->color_space;
  out->field_order = par->field_order;
}

// Frames of an image sequence have an image codec too, so `sequence` rules them out first. Either
// a small frame count or a small duration is enough; a container that gives no frame count leaves
// it at 0, which counts as a still.
bool _is_still(const AVStream* st, bool sequence) {
  return !sequence && media_codec_is_image(st->codecpar->codec_id) && (st->nb_frames < 2 || st->duration < 2);
}

// Converts the frame into packed 8-bit RGBA; linear light goes through
// 16 bits and the sRGB curve so it is not shown too dark.
bool _convert(const AVFrame* frame, bool linear, Media_Stream* out) {
  // The product is taken in 64 bits, since two large 32-bit sides could overflow before the limit
  // is compared.
  int32_t w = frame->width, h = frame->height;
  if (w <= 0 || h <= 0 || (int64_t)w * h > PICTURE_PIXELS_MAX) return false;
  auto source = (AVPixelFormat)frame->format;
  AVPixelFormat target = linear ? AV_PIX_FMT_RGBA64LE : AV_PIX_FMT_RGBA;
  // Source and target have the same size, so this changes the pixel format only.
  SwsContext* sws = sws_getContext(w, h, source, w, h, target, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                   nullptr, nullptr, nullptr);
  if (!sws) return false;
  int64_t size = (int64_t)w * h * 4;
  auto* rgba = (uint8_t*)std::malloc((size_t)size);
  // The 16-bit stage holds 8 bytes a pixel, twice the final size, and exists for linear pictures
  // only.
  uint16_t* wide = linear ? (uint16_t*)std::malloc((size_t)size * 2) : nullptr;
  bool ok = rgba && (!linear || wide);
  if (ok) {
    uint8_t* planes[4] = {linear ? (uint8_t*)wide : rgba, nullptr, nullptr, nullptr};
    int strides[4] = {w * (linear ? 8 : 4), 0, 0, 0};
    // `sws_scale` returns the number of rows written; anything but the full height counts as
    // failure.
    ok = sws_scale(sws, frame->data, frame->linesize, 0, h, planes, strides) == h;
  }
  if (ok && linear) {
    const Srgb_Table& table = _srgb_table();
    for (int64_t i = 0; i < (int64_t)w * h; i++) {
      const uint16_t* p = wide + i * 4;
      uint8_t* q = rgba + i * 4;
      // Dividing by 16 keeps the index in the table: 65535 / 16 is 4095. Alpha is coverage and not
      // light, so below it is only narrowed, 65535 becoming 255.
      for (int c = 0; c < 3; c++) q[c] = table.entries[p[c] / 16];
      q[3] = (uint8_t)(p[3] / 256);
    }
  }
  std::free(wide);
  sws_freeContext(sws);
  if (!ok) {
    std::free(rgba);
    return false;
  }
  // The buffer now belongs to the stream and is freed by `_release_pictures`. On failure `out` is
  // left untouched.
  out->decoded_data = rgba;
  out->decoded_size = size;
  out->linesize = w * 4;
  return true;
}

// Decodes the stream's first picture right away, so its upload later needs
// no conversion.
void _decode_image(AVFormatContext* ctx, int32_t index, const Media_File* media, Media_Stream* out,
                   const Logger* logger) {
  const AVCodecParameters* par = ctx->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  AVCodecContext* cc = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool opened = false;
  // EXR is marked linear up front, so the buffer callback reserves room for the 16-bit stage even
  // when the decoder sets no transfer.
  Picture_Decode decode = {par->codec_id == AV_CODEC_ID_EXR, 0, 0};
  if (cc && packet && frame && avcodec_parameters_to_context(cc, par) >= 0) {
    // With one thread the buffer callback runs on this thread, so `decode` needs no lock of its
    // own.
    cc->thread_count = 1;
    cc->opaque = &decode;
    cc->get_buffer2 = _picture_get_buffer;
    // A few header bytes may claim any size; nothing larger than this is shown.
    cc->max_pixels = PICTURE_PIXELS_MAX;
    int code = avcodec_open2(cc, codec, nullptr);
    opened = code == 0;
    if (!opened) {
      LOG_ERRORF(logger, "[media] [%s] image stream %d: avcodec_open2 failed (%s), image will be blank",
                 media->file_name.c_str(), index, ffmpeg_averror_name(code));
    }
  }
  bool got = false;
  if (opened) {
    // Reads on past packets of other streams and stops after the first one of ours, as only one
    // picture is wanted. The packet can be released right after sending because the decoder keeps
    // its own reference.
    while (av_read_frame(ctx, packet) >= 0) {
      bool ours = packet->stream_index == index;
      if (ours) avcodec_send_packet(cc, packet);
      av_packet_unref(packet);
      if (ours) break;
    }
    int code = avcodec_receive_frame(cc, frame);
    if (code == AVERROR(EAGAIN)) {
      // Decoders that hold a frame back give it up when drained.
      avcodec_send_packet(cc, nullptr);
      code = avcodec_receive_frame(cc, frame);
    }
    got = code == 0;
  }
  // The size comes from the decoded frame, not the container. Without a frame the stream stays in
  // the list with no `decoded_data`, and the file still loads.
  if (got) {
    out->coded_width = frame->width;
    out->coded_height = frame->height;
    // EXR leaves the transfer untagged although its values are linear light.
    bool linear = frame->color_trc == AVCOL_TRC_LINEAR ||
                  (par->codec_id == AV_CODEC_ID_EXR && frame->color_trc == AVCOL_TRC_UNSPECIFIED);
    if (_convert(frame, linear, out)) {
      out->prominent_color = media_prominent_color(out->decoded_data, frame->width, frame->height, out->linesize);
    }
  }
  // Frame and decoder are freed before the share is returned; otherwise a waiting decode could
  // start while this memory is still held. The converted picture stays allocated but no longer
  // counts against the budget.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&cc);
  _picture_release(&decode);
  if (decode.refused > 0) {
    LOG_ERRORF(logger, "[media] [%s] image stream %d: the picture would take %lld MiB to decode, more than the %lld MiB "
               "a picture may; image will be blank", media->file_name.c_str(), index,
               (long long)(decode.refused >> 20), (long long)(PICTURE_DECODE_BYTES_MAX >> 20));
  }
}

// Walks the whole array and not just `stream_count` entries. The pointers end up null, so calling
// it again is harmless.
void _release_pictures(Media_File* media) {
  for (Media_Stream& s : media->streams) {
    std::free(s.decoded_data);
    s.decoded_data = nullptr;
    s.decoded_size = 0;
    s.linesize = 0;
    avcodec_parameters_free(&s.codec_parameters);
  }
}

// The fail state is stored last, so a thread that sees it finds the record already emptied.
// Returns false so that callers can return its result directly.
bool _fail(Media_File* media) {
  _release_pictures(media);
  media->stream_count = 0;
  media->duration_us = 0;
  media_input_close(&media->input);
  media->load_state.store(Media_Load_State::fail, std::memory_order_release);
  return false;
}

const char* _open_failure_text(Media_Input_Open_Result r) {
  switch (r) {
    case Media_Input_Open_Result::not_found: return "not found";
    case Media_Input_Open_Result::not_regular: return "not a regular file";
    case Media_Input_Open_Result::empty: return "empty";
    default: return "cannot be read";
  }
}

}  // namespace

bool media_codec_is_image(int32_t codec_id) {
  for (AVCodecID id : IMAGE_CODECS) {
    if (id == codec_id) return true;
  }
  return false;
}

int32_t media_rotation_from_angle(double degrees) {
  if (std::isnan(degrees) || !std::isfinite(degrees)) return 0;
  double turns = std::round(degrees / 90);  // halves away from zero
  int64_t r = ((int64_t)std::fmod(turns, 4) * 90) % 360;
  return (int32_t)(r < 0 ? r + 360 : r);
}

uint8_t media_linear16_to_srgb8(uint16_t value) { return _srgb_table().entries[value / 16]; }

// Weighted average colour, packed with red in the top byte and an alpha of 255. A result of 0
// means there was no colour to take.
uint32_t media_prominent_color(const uint8_t* rgba, int32_t width, int32_t height, int32_t linesize) {
  if (!rgba || width <= 0 || height <= 0) return 0;
  // Bounds the work to fewer than 128 samples each way: 1080 rows give a step of 16 and 68 sampled
  // rows, 1920 columns a step of 30 and 64 sampled columns.
  int32_t row_step = height / 64 > 1 ? height / 64 : 1;
  int32_t column_step = width / 64 > 1 ? width / 64 : 1;
  double sum_r = 0, sum_g = 0, sum_b = 0, sum_w = 0;
  for (int32_t y = 0; y < height; y += row_step) {
    const uint8_t* row = rgba + (int64_t)y * linesize;
    for (int32_t x = 0; x < width; x += column_step) {
      const uint8_t* p = row + x * 4;
      double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0, a = p[3] / 255.0;
      double hi = std::fmax(r, std::fmax(g, b)), lo = std::fmin(r, std::fmin(g, b));
      // Colourful, opaque samples count most; a small floor keeps greys.
      double weight = a * (hi - lo + 0.01);
      sum_r += weight * r;
      sum_g += weight * g;
      sum_b += weight * b;
      sum_w += weight;
    }
  }
  // Happens when each sample is fully transparent; returning here avoids dividing by zero.
  if (!(sum_w > 0)) return 0;
  auto channel = [&](double sum) { return (uint32_t)(std::fmin(std::fmax(sum / sum_w, 0.0), 1.0) * 255); };
  return channel(sum_r) << 24 | channel(sum_g) << 16 | channel(sum_b) << 8 | 0xFFu;
}

// A positive `frame_count` marks a sequence, which is opened by its path pattern and has no
// descriptor, so `out` gets -1. Other media need `media->input` to be open already, or the result
// is null.
AVFormatContext* media_format_open(const Media_File* media, Media_Input* out, const Logger* logger) {
  if (media->sequence.frame_count > 0) {
    *out = {-1, 0, 0};
    // The demuxer takes no rate below 1; durations count such a sequence at 1 too.
    int32_t rate = media->sequence.frame_rate < 1 ? 1 : media->sequence.frame_rate;
    return media_sequence_format_open(media->full_path, media->sequence.start_number, rate, logger);
  }
  if (media->input.fd < 0) return nullptr;
  return media_input_format_open(&media->input, out, logger);
}

// Leaves `load_state` and `stream_count` as they are, so the streams still look present although
// their pictures and codec parameters are gone.
void media_load_release(Media_File* media) {
  _release_pictures(media);
  media_input_close(&media->input);
}

// Returns true with the state at success, or false with it at fail. The record must not be read by
// other threads until one of these states is seen.
bool media_load_file(Media_File* media, const Media_Load_Context* context) {
  const Logger* logger = context->logger;
  // The registry names the file when it makes the record; a record made
  // without it (tests, tools) is named here.
  if (media->file_name.empty()) {
    size_t slash = media->full_path.rfind('/');
    media->file_name = slash == std::string::npos ? media->full_path : media->full_path.substr(slash + 1);
  }
  // Points into `media->file_name`, which therefore must not change during the load.
  const char* name = media->file_name.c_str();
  LOG_INFOF(logger, "[media] [%s] loading file: %s", name, media->full_path.c_str());
  media->stream_count = 0;
  media->duration_us = 0;
  bool sequence = media->sequence.frame_count > 0;

  // A sequence's path is a pattern and not a file, so there is nothing to open at this point.
  if (!sequence) {
    int32_t system_error = 0;
    Media_Input_Open_Result r = media_input_open(media->full_path.c_str(), &media->input, &system_error);
    if (r != Media_Input_Open_Result::ok) {
      LOG_WARNF(logger, "[media] [%s] cannot be loaded: %s%s%s", name, _open_failure_text(r),
                system_error ? ", " : "", system_error ? std::strerror(system_error) : "");
      return _fail(media);
    }
  }

  Media_Input reader;
  AVFormatContext* ctx = media_format_open(media, &reader, logger);
  if (!ctx) return _fail(media);

  // Checked before the stream analysis, so a file that will be dropped costs no probing.
  if (const AVDictionaryEntry* brand = av_dict_get(ctx->metadata, "major_brand", nullptr, 0)) {
    for (const char* heif : HEIF_BRANDS) {
      if (std::strcmp(brand->value, heif) != 0) continue;
      LOG_WARNF(logger, "[media] [%s] HEIF/HEIC ('%s') is not supported yet, file dropped", name, brand->value);
      media_format_close(&ctx);
      return _fail(media);
    }
  }

  // A lone picture needs no stream analysis: its demuxer already knows it.
  bool fast = ctx->nb_streams == 1 && _is_still(ctx->streams[0], sequence);
  if (!fast) {
    int code = avformat_find_stream_info(ctx, nullptr);
    if (ffmpeg_check_error(logger, code) != AV_ERROR_BSF_NOT_FOUND || code < 0) {
      media_format_close(&ctx);
      return _fail(media);
    }
  }

  // FFmpeg gives microseconds, and a negative value when the duration is unknown; that becomes 0.
  int64_t duration = ctx->duration > 0 ? ctx->duration : 0;
  int64_t seconds = duration / 1000000 % 86400;
  LOG_INFOF(logger, "[media] [%s] format=%s, duration=%02d:%02d:%02d, bit_rate=%lld", name,
            ctx->iformat ? ctx->iformat->name : "", (int)(seconds / 3600), (int)(seconds / 60 % 60),
            (int)(seconds % 60), (long long)ctx->bit_rate);
  // Refused here, before sizes and clip lengths are derived from the value.
  if (duration > MEDIA_DURATION_MAX_US) {
    LOG_WARNF(logger, "[media] [%s] claims to last %lld s, which no media file does; file dropped", name,
              (long long)(duration / 1000000));
    media_format_close(&ctx);
    return _fail(media);
  }
  // The container's own count; `stream_count` can be lower because of skipped streams and the
  // table limit.
  media->nb_streams = (int32_t)ctx->nb_streams;
  media->container_name = ctx->iformat ? ctx->iformat->name : nullptr;
  media->container_bit_rate = ctx->bit_rate;
  // The waveform size below is worked out from this capped value, while `duration_us` keeps the
  // real one.
  int64_t sizing_duration = duration < MEDIA_SIZING_DURATION_MAX_US ? duration : MEDIA_SIZING_DURATION_MAX_US;

  uint32_t next = 0;
  // `next` counts container streams and `stream_count` the kept ones. With video, subtitle and
  // audio, slots 0 and 1 are filled and their `index` is 0 and 2.
  for (; next < ctx->nb_streams && media->stream_count < MEDIA_STREAMS_MAX; next++) {
    AVStream* st = ctx->streams[next];
    const AVCodecParameters* par = st->codecpar;
    int32_t index = (int32_t)next;
    if (!avcodec_find_decoder(par->codec_id)) {
      LOG_WARNF(logger, "[media] [%s] stream %d: no decoder for codec %s, stream skipped", name, index,
                avcodec_get_name(par->codec_id));
      continue;
    }
    const char* type = av_get_media_type_string(par->codec_type);
    LOG_INFOF(logger, "[media] [%s] stream %d: %s [%s]", name, index, type ? type : "unknown",
              avcodec_get_name(par->codec_id));
    // The slot is claimed only by the increment at the end of the loop; a stream passed over
    // before that leaves it to the next one.
    Media_Stream* out = &media->streams[media->stream_count];
    *out = {};
    if (fast || _is_still(st, sequence)) {
      out->kind = Media_Stream_Kind::picture;
      _picture_tags(par, out);
      out->rotation = _rotation(st);
      out->time_base_num = 1;
      out->time_base_den = 1;
      _decode_image(ctx, index, media, out, logger);
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      // Set only when an audio or video stream is kept, so a file of stills alone keeps a duration
      // of 0.
      media->duration_us = duration;
      const char* format = av_get_sample_fmt_name((AVSampleFormat)par->format);
      LOG_INFOF(logger, "[media] [%s]   audio: %d Hz, %d ch, %s", name, par->sample_rate, par->ch_layout.nb_channels,
                format ? format : "none");
      out->kind = Media_Stream_Kind::audio;
      out->sample_rate = par->sample_rate > 0 ? par->sample_rate : 0;
      out->channels = par->ch_layout.nb_channels;
      out->sample_format = par->format;
      out->bits_per_raw_sample = par->bits_per_raw_sample;
      // Whole points only: a rest shorter than one point is dropped, and audio no longer than a
      // single point gets no waveform.
      int64_t samples = (int64_t)((double)sizing_duration / 1e6 * out->sample_rate);
      out->waveform_total_frames = samples > MEDIA_WAVEFORM_SAMPLES_PER_POINT ? samples / MEDIA_WAVEFORM_SAMPLES_PER_POINT : 0;
      out->time_base_num = st->time_base.num;
      out->time_base_den = st->time_base.den;
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      media->duration_us = duration;
      const char* format = av_get_pix_fmt_name((AVPixelFormat)par->format);
      LOG_INFOF(logger, "[media] [%s]   video: %dx%d, %s, %g fps (avg %g)", name, par->width, par->height,
                format ? format : "none", _rate_value(st->r_frame_rate), _rate_value(st->avg_frame_rate));
      if (par->color_space == AVCOL_SPC_BT2020_CL) {
        LOG_WARNF(logger,
                  "[media] %s: tagged BT.2020 constant-luminance, decoding with the non-constant-luminance matrix, "
                  "saturated colors may shift",
                  name);
      }
      out->kind = Media_Stream_Kind::video;
      _picture_tags(par, out);
      _rate(st->r_frame_rate, &out->frame_rate_num, &out->frame_rate_den);
      _rate(st->avg_frame_rate, &out->avg_frame_rate_num, &out->avg_frame_rate_den);
      out->coded_width = par->width;
      out->coded_height = par->height;
      out->rotation = _rotation(st);
      out->time_base_num = st->time_base.num;
      out->time_base_den = st->time_base.den;
      // A deep copy, because the demuxer's parameters go away when `ctx` is closed below. If
      // copying fails the pointer is null but the stream is still listed.
      out->codec_parameters = avcodec_parameters_alloc();
      if (out->codec_parameters && avcodec_parameters_copy(out->codec_parameters, par) < 0) {
        avcodec_parameters_free(&out->codec_parameters);
      }
    } else {
      continue;  // subtitles, data and attachments are not used
    }
    out->index = index;
    out->codec_id = par->codec_id;
    out->bit_rate = par->bit_rate;
    media->stream_count++;
  }
  // `next` stops short of the container's count only when the table filled up.
  if (next < ctx->nb_streams) {
    LOG_WARNF(logger, "[media] [%s] stream table full at %d streams, ignoring the remaining %u", name,
              MEDIA_STREAMS_MAX, ctx->nb_streams - next);
  }

  if (sequence) {
    // The length comes from the frame count and replaces what the demuxer claimed: 48 frames at 24
    // last 2,000,000 us. Rates below 2 count as 1, so 300 frames without a rate last 300 s.
    int64_t rate = media->sequence.frame_rate < 2 ? 1 : media->sequence.frame_rate;
    media->duration_us = (int64_t)media->sequence.frame_count * 1000000 / rate;
    // Checked again because the earlier test saw the demuxer's duration, not this one.
    if (media->duration_us > MEDIA_DURATION_MAX_US) {
      LOG_WARNF(logger, "[media] [%s] claims to last %lld s, which no media file does; file dropped", name,
                (long long)(media->duration_us / 1000000));
      media_format_close(&ctx);
      return _fail(media);
    }
  }

  // Analyses cached by an earlier session (waveforms, frame indices).
  if (context->stream_caches_load) {
    // Has to happen before success is published, since other threads may read the streams from
    // then on. Stills have no such analyses.
    for (int32_t i = 0; i < media->stream_count; i++) {
      if (media->streams[i].kind != Media_Stream_Kind::picture) context->stream_caches_load(context->user, media, i);
    }
  }
  // Closes this load's demuxer only; `media->input` stays open for later readers.
  media_format_close(&ctx);
  // Video decoders and frame caches are set up by the video decoding on
  // first use.
  media->load_state.store(Media_Load_State::success, std::memory_order_release);
  return true;
}
