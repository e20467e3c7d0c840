/*
 * Answers reads by pulling packets through the demuxer, the codec and the resampler into a stash
 * of stereo frames, from which the read modes take their input. One step does one unit of that
 * work, and the loops here repeat it until enough is stashed or eof is set. Once a first frame has
 * been seen, cursor_sample is the source position of the front of the stash, so the two must move
 * together. A read first brings the cursor to its position by continuing, decoding ahead or
 * seeking, and sets synced so that the next read may continue. A seek empties the stash and clears
 * these flags, and the next frame's time places the cursor anew.
 */
#include "src/dynamic/decoder/audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}
#include <sonic.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/ffmpeg/error.h"
#include "lib/platform/futex.h"
#include "lib/platform/log.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/load.h"
#include "src/dynamic/media/registry.h"

namespace {

// Frames moved at once into a stretcher or a sonic stream.
constexpr int64_t CHUNK_FRAMES = 1024;
// The resampler's limit; more channels than this cannot be converted.
constexpr int32_t CHANNELS_MAX = 64;

// How a request was met: reused leaves the cursor where it was, moved has decoded toward the
// position (the end of input may stop it short), none has nothing to give there, and failed is a
// failed seek, which reads return as -1.
enum class Position : uint8_t { reused, moved, none, failed };

// Shared by all decoders, which may run on different threads; 0 means nothing has been logged yet.
std::atomic<int64_t> g_last_failure_log{0};

// Failures of the decoding path are logged at most once a second, whichever
// decoder meets them: a broken file read by the mixer would otherwise log
// at every request.
bool _failure_log_due() {
  int64_t now = clock_monotonic_ns();
  int64_t last = g_last_failure_log.load(std::memory_order_relaxed);
  // When several threads find the log due at once, the exchange succeeds for one of them and the
  // others stay quiet.
  return (last == 0 || now - last >= 1000000000) &&
         g_last_failure_log.compare_exchange_strong(last, now, std::memory_order_relaxed);
}


// Speeds that are not a positive number read at 1; the rest within what a
// clip or a transport can ask for.
double _speed(double speed) {
  // Written as a negation so that NaN, which fails every comparison, is caught together with zero
  // and negative speeds.
  if (!(speed > 0) || !std::isfinite(speed)) return 1.0;
  return std::clamp(speed, 1.0 / 32, 32.0);
}

// ---- the stash

int64_t _stash_frames(const Media_Audio_Decoder* d) {
  // The head counts floats and a frame is two of them: 10 floats with the head at 4 leave 3
  // frames.
  return ((int64_t)d->stash.data.size() - d->stash.head) / 2;
}
// The pointer holds only until the next push or clear, since a push may move the vector's storage;
// take it after decoding, not before.
const float* _stash_at(const Media_Audio_Decoder* d) { return d->stash.data.data() + d->stash.head; }

void _stash_push(Media_Audio_Decoder* d, const float* floats, int64_t count) {
  Audio_Stash& s = d->stash;
  // Consumed floats are erased only once they make up half of the data, so the remaining ones are
  // not shifted at every push.
  if (s.head > 0 && s.head * 2 >= (int64_t)s.data.size()) {
    s.data.erase(s.data.begin(), s.data.begin() + s.head);
    s.head = 0;
  }
  s.data.insert(s.data.end(), floats, floats + count);
}

void _stash_clear(Media_Audio_Decoder* d) {
  d->stash.data.clear();
  d->stash.head = 0;
}

// Drops `frames` frames from the front of the stash; the cursor follows.
void _consume(Media_Audio_Decoder* d, int64_t frames) {
  // Callers pass no more than _stash_frames returns; a larger count would move the cursor past
  // samples that were never there.
  d->stash.head += frames * 2;
  d->cursor_sample += frames;
  if (d->stash.head >= (int64_t)d->stash.data.size()) _stash_clear(d);
}

// ---- resampling

// Sets the resampler up for input of this shape: stereo float at `out_rate`
// out. A layout without a channel order gets the default one for its count.
bool _resampler_setup(Media_Audio_Decoder* d, const AVChannelLayout* layout, int32_t format, int32_t rate) {
  // This also sets the pointer to null, so a setup that fails below leaves no old resampler behind
  // to read frames of the new shape.
  swr_free(&d->swr_ctx);
  AVChannelLayout in = {};
  int32_t channels = layout->nb_channels;
  if (layout->order != AV_CHANNEL_ORDER_UNSPEC && channels > 0) {
    av_channel_layout_copy(&in, layout);
  } else {
    av_channel_layout_default(&in, channels < 1 ? 2 : channels);
  }
  AVChannelLayout out = {};
  av_channel_layout_default(&out, 2);
  // The shape is recorded even when the setup then fails, so later frames of the same shape do not
  // try it again. The channel count is the layout's own, not the default of 2, because _take_frame
  // compares it with the frame's.
  d->in_channels = layout->nb_channels;
  d->in_format = format;
  d->in_rate = rate;
  int err = AVERROR(EINVAL);
  if (in.nb_channels <= CHANNELS_MAX && rate > 0 && format >= 0) {
    err = swr_alloc_set_opts2(&d->swr_ctx, &out, AV_SAMPLE_FMT_FLT, d->out_rate, &in, (AVSampleFormat)format, rate, 0,
                              nullptr);
    if (err >= 0) err = swr_init(d->swr_ctx);
  }
  if (err < 0) {
    swr_free(&d->swr_ctx);
    if (_failure_log_due()) {
      LOG_WARNF(d->logger, "[audio] swr_init failed for stream %d (channel order=%d, channels=%d, format=%d)",
                (int)d->stream_idx, (int)layout->order, (int)layout->nb_channels, (int)format);
    }
  }
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  return err >= 0;
}

void _convert(Media_Audio_Decoder* d, const uint8_t** input, int32_t samples) {
  // This is an upper bound that includes samples the resampler still holds, so the scratch buffer
  // is large enough for whatever the conversion returns.
  int room = swr_get_out_samples(d->swr_ctx, samples);
  if (room < 1) return;
  d->scratch.resize((size_t)room * 2);
  uint8_t* out[1] = {(uint8_t*)d->scratch.data()};
  int got = swr_convert(d->swr_ctx, out, room, input, samples);
  if (got > 0) _stash_push(d, d->scratch.data(), (int64_t)got * 2);
}

// Only the first frame after an open or a seek places the cursor; later frames are appended to the
// stash without a look at their times.
void _take_frame(Media_Audio_Decoder* d) {
  AVFrame* f = d->frame;
  if (!d->first_frame_seen) {
    // A frame without a time continues from where the cursor was.
    int64_t pts = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    // With a time base of 1/90000 and an out_rate of 48000, a pts of 45000 puts the cursor at
    // 24000, half a second in.
    if (pts != AV_NOPTS_VALUE) d->cursor_sample = av_rescale_q(pts, d->stream_time_base, AVRational{1, d->out_rate});
    d->first_frame_seen = true;
  }
  if (f->nb_samples <= 0) return;
  // A stream may change its layout, format or rate midway; such a frame
  // must not be read with the old shape.
  if (f->ch_layout.nb_channels != d->in_channels || f->format != d->in_format || f->sample_rate != d->in_rate) {
    _resampler_setup(d, &f->ch_layout, f->format, f->sample_rate);
  }
  if (!d->swr_ctx) return;
  _convert(d, (const uint8_t**)f->extended_data, f->nb_samples);
}

// Null input makes the resampler give out the samples it has held back, which would otherwise be
// missing from the end of the stream.
void _drain_resampler(Media_Audio_Decoder* d) {
  if (!d->swr_ctx) return;
  while (swr_get_out_samples(d->swr_ctx, 0) > 0) {
    size_t before = d->stash.data.size();
    _convert(d, nullptr, 0);
    // The estimate is an upper bound and may stay above zero with nothing left to give; without
    // this exit the loop would not end.
    if (d->stash.data.size() == before) break;
  }
}

// ---- positioning

bool _first_frame(Media_Audio_Decoder* d) {
  while (!d->first_frame_seen && !d->eof) _media_audio_decoder_step(d);
  // False means that the input ended without a frame, so the cursor has no source time to stand
  // for.
  return d->first_frame_seen;
}

// Drops what lies before `position` and decodes on until the cursor is there.
void _skip_to(Media_Audio_Decoder* d, int64_t position) {
  for (;;) {
    int64_t frames = _stash_frames(d);
    // With the cursor at 1000, 300 frames stashed and a position of 1500, all 300 go and decoding
    // continues from 1300. The minimum keeps frames from the position onward.
    if (frames > 0 && d->cursor_sample < position) _consume(d, std::min(position - d->cursor_sample, frames));
    if (d->cursor_sample >= position || d->eof) return;
    _media_audio_decoder_step(d);
  }
}

// Repositions for a read at `position` unless the last read ended close
// enough to continue: forward by decoding up to a second, else by seeking.
Position _reposition(Media_Audio_Decoder* d, int64_t position) {
  int64_t delta = position - d->cursor_sample;
  // At 48000 a position up to 48000 frames ahead is reached by decoding; one further ahead, or
  // behind the cursor by any amount, needs a seek.
  if (delta >= 0 && delta <= d->out_rate) {
    _skip_to(d, position);
    return Position::moved;
  }
  // The input has already ended, so a position this far ahead is answered without a seek.
  if (delta > d->out_rate && d->eof) return Position::none;
  if (!media_audio_decoder_seek(d, position)) return Position::failed;
  // The seek aims early, so a first frame that still lies past the position means there is nothing
  // to return for it.
  if (!_first_frame(d) || d->cursor_sample > position) return Position::none;
  _skip_to(d, position);
  return Position::moved;
}

Position _position(Media_Audio_Decoder* d, int64_t position) {
  // This comes first because the cursor cannot be compared with anything until a frame has placed
  // it.
  if (!_first_frame(d)) return Position::none;
  // Within a tenth of a second, 4800 frames at 48000, the read goes on from the cursor instead of
  // the exact position, so small jitter in the requests makes no jump in the sound.
  if (d->synced && std::llabs(position - d->cursor_sample) <= d->out_rate / 10) return Position::reused;
  return _reposition(d, position);
}

// ---- the read modes

int32_t _read_direct(Media_Audio_Decoder* d, int64_t position, float* out, int32_t count) {
  Position p = _position(d, position);
  if (p == Position::failed) return -1;
  if (p == Position::none) return 0;
  while (_stash_frames(d) < count && !d->eof) _media_audio_decoder_step(d);
  // Fewer than count frames are left only when the input has ended.
  int64_t n = std::min<int64_t>(count, _stash_frames(d));
  std::memcpy(out, _stash_at(d), (size_t)n * 2 * sizeof(float));
  _consume(d, n);
  d->synced = true;
  return (int32_t)n;
}

int32_t _read_varispeed(Media_Audio_Decoder* d, int64_t position, float* out, int32_t count, double speed) {
  Position p = _position(d, position);
  if (p == Position::failed) return -1;
  if (p == Position::none) return 0;
  // The fractional position is carried over between continuing reads, so interpolation goes on
  // exactly where the last output frame left it.
  if (p != Position::reused) d->resample_position = (double)std::max(position, d->cursor_sample);
  // Four frames at speed 1.5 from 100 read 100, 101.5, 103 and 104.5, and the end is 106. Decoding
  // then runs until the stash reaches 108, which leaves room for the right-hand neighbour of the
  // last frame.
  double end = d->resample_position + speed * count;
  while (d->cursor_sample + _stash_frames(d) < (int64_t)std::ceil(end) + 2 && !d->eof) _media_audio_decoder_step(d);
  const float* s = _stash_at(d);
  int64_t length = _stash_frames(d) * 2;
  int32_t i = 0;
  for (; i < count; i++) {
    double at = d->resample_position;
    int64_t base = (int64_t)std::floor(at);
    // With the cursor at 100, a position of 101.5 gives base 101, k 2 and frac 0.5: the output
    // lies halfway between frames 101 and 102.
    int64_t k = 2 * (base - d->cursor_sample);
    // Index k + 3 is the right sample of the following frame; both frames must be stashed, so the
    // output stops here at the end of input.
    if (k < 0 || k + 3 >= length) break;
    float frac = (float)(at - (double)base);
    out[2 * i] = s[k] + (s[k + 2] - s[k]) * frac;
    out[2 * i + 1] = s[k + 1] + (s[k + 3] - s[k + 1]) * frac;
    d->resample_position += speed;
  }
  // The frame at the rounded-down position stays in the stash, because the next read interpolates
  // from it.
  int64_t drop = std::min((int64_t)std::floor(d->resample_position) - d->cursor_sample, _stash_frames(d));
  if (drop > 0) _consume(d, drop);
  d->synced = true;
  return i;
}

void _push_silence(Lib_Context* stretcher, int64_t frames) {
  static const float zeros[CHUNK_FRAMES * 2] = {};
  for (int64_t done = 0; done < frames;) {
    int64_t n = std::min(frames - done, CHUNK_FRAMES);
    stretch_push_source(stretcher, zeros, n * 2);
    done += n;
  }
}

// The stretcher plays from the position its input began at and keeps its
// preroll of input ahead of what it played, so the cursor runs that far
// ahead of the next position to read.
int32_t _read_spectral(Media_Audio_Decoder* d, int64_t position, float* out, int32_t count, double speed) {
  if (!_first_frame(d)) return 0;
  Lib_Context* s = &d->stretcher;
  if (!s->handle || s->sample_rate != d->out_rate) stretch_init(s, d->out_rate, Playback_Stretch_Mode::spectral);
  if (!s->handle) return 0;
  int64_t lead = stretch_preroll_frames(s, speed);
  // With the cursor at 50000 and a lead of 4000, the next output belongs to source position 46000.
  int64_t playing = d->cursor_sample - lead;
  bool continuing = d->synced && s->primed;
  if (continuing && d->eof && position >= d->cursor_sample) return 0;  // past the last decoded frame
  // Four output frames' worth of source plus four: 12 frames at speed 2.
  int64_t tolerance = (int64_t)(speed * 4 + 4);
  // Past the end of input silence is fed without moving the cursor, so the computed playing
  // position falls behind the requests; a position ahead of it then still counts as continuing.
  if (!(continuing && (std::llabs(position - playing) <= tolerance || (d->eof && position > playing)))) {
    stretch_init(s, d->out_rate, Playback_Stretch_Mode::spectral);
    lead = stretch_preroll_frames(s, speed);
    // The stretcher starts afresh, so the cursor is brought to the position itself and not left
    // within the jitter that _position accepts.
    Position p = _reposition(d, position);
    if (p == Position::failed) return -1;
    if (p == Position::none || d->cursor_sample < position) return 0;
    // A stream that begins after the position starts on silence, up to a
    // second of it.
    int64_t gap = d->cursor_sample - position;
    if (gap > d->out_rate) return 0;
    _push_silence(s, gap);
    if (lead > gap) media_audio_decoder_feed_stretcher(d, lead - gap);
    stretch_output_seek(s, speed);
  }
  // The input must reach as far as this read consumes plus the lead. For position 46000, lead 4000
  // and 1000 frames at speed 1.5 that is 51500, so a cursor at 50000 feeds 1500.
  int64_t wanted = position + lead + (int64_t)std::ceil(speed * count) - d->cursor_sample;
  if (wanted > 0) media_audio_decoder_feed_stretcher(d, wanted);
  int64_t got = stretch_process(s, out, (int64_t)count * 2, speed);
  if (got >= 1) d->synced = true;
  return (int32_t)got;
}

}  // namespace

// ---- open and close

Media_Audio_Decoder* media_audio_decoder_open_media(const Media_File* media, int32_t stream_index, int32_t out_rate,
                                                    const Logger* logger) {
  if (!media || !media_is_loaded(media) || out_rate <= 0) return nullptr;
  const Media_Stream* stream = media_stream_find(media, stream_index);
  if (!stream || stream->kind != Media_Stream_Kind::audio) return nullptr;
  // The braces start the decoder's pointers at null, which lets media_audio_decoder_close take one
  // that was only partly opened.
  auto* d = new Media_Audio_Decoder{};
  d->out_rate = out_rate;
  d->stream_idx = stream_index;
  d->speed = 1.0;
  d->logger = logger;
  // The name is borrowed, so the media must outlive the decoder.
  d->file_name = media->file_name.c_str();
  d->file_data = {-1, 0, 0};
  int err = 0;
  d->fmt_ctx = media_format_open(media, &d->file_data, logger);
  if (d->fmt_ctx) err = avformat_find_stream_info(d->fmt_ctx, nullptr);
  AVStream* st = nullptr;
  if (d->fmt_ctx && err >= 0 && stream_index >= 0 && (unsigned)stream_index < d->fmt_ctx->nb_streams) {
    st = d->fmt_ctx->streams[stream_index];
    // Both parts of the time base must be positive, since the cursor and the seek targets are
    // rescaled with it.
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || st->time_base.num <= 0 || st->time_base.den <= 0) {
      st = nullptr;
    }
  }
  // A failed step makes the later ones skip themselves, and the single check after the allocations
  // logs and closes for all of them.
  const AVCodec* codec = st ? avcodec_find_decoder(st->codecpar->codec_id) : nullptr;
  if (st && !codec) err = AVERROR_DECODER_NOT_FOUND;
  if (codec) {
    d->stream_time_base = st->time_base;
    // Only this stream is demuxed; a video beside it costs nothing.
    for (unsigned i = 0; i < d->fmt_ctx->nb_streams; i++) {
      if ((int32_t)i != stream_index) d->fmt_ctx->streams[i]->discard = AVDISCARD_ALL;
    }
    d->dec_ctx = avcodec_alloc_context3(codec);
    err = d->dec_ctx ? avcodec_parameters_to_context(d->dec_ctx, st->codecpar) : AVERROR(ENOMEM);
    if (err >= 0) {
      // Packet times are in the stream's time base, and the codec needs to know it before it is
      // opened.
      d->dec_ctx->pkt_timebase = st->time_base;
      err = avcodec_open2(d->dec_ctx, codec, nullptr);
    }
  }
  d->frame = av_frame_alloc();
  d->pkt = av_packet_alloc();
  if (!codec || err < 0 || !d->frame || !d->pkt) {
    if (_failure_log_due()) {
      LOG_WARNF(logger, "[audio] [%s] stream %d cannot be decoded (%s); it plays silent", d->file_name,
                (int)stream_index, err < 0 ? ffmpeg_averror_name(err) : "no decoder");
    }
    media_audio_decoder_close(d);
    return nullptr;
  }
  // A failure here still returns a decoder; its reads give 0 before any decoding is done.
  d->convertible = _resampler_setup(d, &d->dec_ctx->ch_layout, d->dec_ctx->sample_fmt, d->dec_ctx->sample_rate);
  return d;
}

Media_Audio_Decoder* media_audio_decoder_open(Asset_Cache* registry, const Clip* clip, int32_t out_rate,
                                              const Logger* logger) {
  if (!registry || !clip || clip->src == 0) return nullptr;
  // A null media is turned away by the called function.
  return media_audio_decoder_open_media(asset_get_media(registry, clip->src), clip->stream_index, out_rate, logger);
}

// Also the way out of a failed open, so pointers may be null here: the FFmpeg frees accept that,
// and the sonic stream is tested first.
void media_audio_decoder_close(Media_Audio_Decoder* d) {
  if (!d) return;
  av_frame_free(&d->frame);
  av_packet_free(&d->pkt);
  swr_free(&d->swr_ctx);
  avcodec_free_context(&d->dec_ctx);
  media_format_close(&d->fmt_ctx);
  stretch_destroy(&d->stretcher);
  if (d->speech.stream) sonicDestroyStream(d->speech.stream);
  delete d;
}

// ---- decoding

void _media_audio_decoder_step(Media_Audio_Decoder* d) {
  if (d->eof) return;
  // The codec is asked for output first, and a packet is read only when it wants input, so packets
  // with several frames give them up one step at a time.
  int err = avcodec_receive_frame(d->dec_ctx, d->frame);
  if (err >= 0) {
    _take_frame(d);
    av_frame_unref(d->frame);
    return;
  }
  if (err == AVERROR(EAGAIN)) {
    if (av_read_frame(d->fmt_ctx, d->pkt) < 0) {
      // The end of input, or an unreadable rest: the codec gives what it holds.
      avcodec_send_packet(d->dec_ctx, nullptr);
      // The null packet starts the codec's draining: later steps receive the frames it holds, and
      // eof is set only after the codec reports its end.
      return;
    }
    if (d->pkt->stream_index == d->stream_idx) {
      // A damaged packet is skipped; the next one may decode.
      int sent = avcodec_send_packet(d->dec_ctx, d->pkt);
      if (sent < 0 && sent != AVERROR(EAGAIN) && _failure_log_due()) {
        LOG_WARNF(d->logger, "[audio] [%s] damaged audio packet skipped (%s)", d->file_name, ffmpeg_averror_name(sent));
      }
    }
    // Packets of other streams are released here too, before the next read fills the same packet.
    av_packet_unref(d->pkt);
    return;
  }
  // Any error other than EAGAIN ends the stream; only the codec's normal end goes unlogged.
  if (err != AVERROR_EOF && _failure_log_due()) {
    LOG_WARNF(d->logger, "[audio] [%s] audio decode error (%s); the rest of the stream plays silent", d->file_name,
              ffmpeg_averror_name(err));
  }
  // This must precede eof, because callers stop stepping once it is set and take what the stash
  // holds as the last of the sound.
  _drain_resampler(d);
  d->eof = true;
}

bool media_audio_decoder_seek(Media_Audio_Decoder* d, int64_t position) {
  d->seeks++;
  // The decoder gets a second to run in, and _skip_to later drops the surplus. Position 96000 at
  // 48000 aims at 48000, which is 1000 in a time base of 1/1000.
  int64_t before = position - d->out_rate;
  AVRational out_tb = {1, d->out_rate};
  int64_t target = av_rescale_q(std::max<int64_t>(before, 0), out_tb, d->stream_time_base);
  int64_t start = d->fmt_ctx->streams[d->stream_idx]->start_time;
  // Near the start, a stream that begins before 0 is sought at its start.
  if (start != AV_NOPTS_VALUE && before <= 0) target = std::min(target, start);
  if (av_seek_frame(d->fmt_ctx, d->stream_idx, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
  // The flush discards frames from the old position and also ends draining, so a decoder that had
  // reached the end can decode again.
  avcodec_flush_buffers(d->dec_ctx);
  // Initialising again empties the resampler, whose held samples belong to the old position.
  if (d->swr_ctx && swr_init(d->swr_ctx) < 0) return false;
  _stash_clear(d);
  // The cursor keeps its old value until the next frame is taken, so callers go through
  // _first_frame before they use it.
  d->first_frame_seen = d->synced = d->eof = false;
  return true;
}

void media_audio_decoder_feed_stretcher(Media_Audio_Decoder* d, int64_t frames) {
  while (frames > 0) {
    int64_t piece = std::min(frames, CHUNK_FRAMES);
    while (_stash_frames(d) < piece && !d->eof) _media_audio_decoder_step(d);
    // A short remainder at the end of input is pushed first; the next pass finds the stash empty
    // and fills up with silence.
    int64_t n = std::min(piece, _stash_frames(d));
    if (n > 0) {
      stretch_push_source(&d->stretcher, _stash_at(d), n * 2);
      _consume(d, n);
    } else {
      // Past the end of input the stretcher hears silence.
      _push_silence(&d->stretcher, piece);
      n = piece;
    }
    frames -= n;
  }
}

int32_t media_audio_decoder_read_speech(Media_Audio_Decoder* d, int64_t position, float* out, int32_t count) {
  if (!d || !out || count <= 0 || !d->convertible || !_first_frame(d)) return 0;
  float speed = (float)_speed(d->speed);
  // The cursor stands behind the input already written to sonic, and a stream made for another
  // rate cannot be continued.
  bool reuse = d->synced && d->speech.stream && d->speech.sample_rate == d->out_rate &&
               std::llabs(position - d->cursor_sample) <= d->out_rate / 10;
  if (!reuse) {
    Position p = _reposition(d, position);
    if (p == Position::failed) return -1;
    if (p == Position::none) return 0;
    // The old stream may still hold sound from the previous position, so a move replaces it.
    if (d->speech.stream) sonicDestroyStream(d->speech.stream);
    d->speech.stream = sonicCreateStream(d->out_rate, 2);
    d->speech.sample_rate = d->out_rate;
    if (!d->speech.stream) return 0;
  }
  sonicSetSpeed(d->speech.stream, speed);
  while (sonicSamplesAvailable(d->speech.stream) < count) {
    int64_t frames = _stash_frames(d);
    // Sonic gets full chunks while the stash has them; otherwise one step decodes more, and only
    // at the end of input is a shorter piece written.
    if (frames >= CHUNK_FRAMES) {
      sonicWriteFloatToStream(d->speech.stream, const_cast<float*>(_stash_at(d)), (int)CHUNK_FRAMES);
      _consume(d, CHUNK_FRAMES);
    } else if (!d->eof) {
      _media_audio_decoder_step(d);
    } else {
      int64_t n = std::min(frames, CHUNK_FRAMES);
      if (n > 0) {
        sonicWriteFloatToStream(d->speech.stream, const_cast<float*>(_stash_at(d)), (int)n);
        _consume(d, n);
      }
      if (_stash_frames(d) == 0) {
        // The flush makes sonic release what it was holding back for more input. None will come,
        // so the loop ends even when fewer than count frames are available.
        sonicFlushStream(d->speech.stream);
        break;
      }
    }
  }
  int got = sonicReadFloatFromStream(d->speech.stream, out, count);
  if (got < 1) return 0;
  d->synced = true;
  return got;
}

int32_t media_audio_decoder_read(Media_Audio_Decoder* d, int64_t position, float* out, int32_t count) {
  if (!d || !out || count <= 0 || !d->convertible) return 0;
  // Exactly 1.0 is read directly whatever the mode flags say. An invalid speed such as 0 does not
  // match here; it goes through the modes below at 1.0.
  if (d->speed == 1.0) return _read_direct(d, position, out, count);
  double speed = _speed(d->speed);
  // Varispeed wins when both flags are set, and spectral is the mode when neither is.
  if (d->varispeed) return _read_varispeed(d, position, out, count, speed);
  if (d->speech_mode) return media_audio_decoder_read_speech(d, position, out, count);
  return _read_spectral(d, position, out, count, speed);
}
