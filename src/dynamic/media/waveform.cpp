/*
 * Turns one audio stream into peak, rms, low and high points, or takes them from the cache. The
 * build sizes the waveform from the container's duration and the sample rate, then decodes packet
 * by packet, converts to planar float and feeds one multiwave processor per channel. New points
 * are merged into one product that other threads can read while it grows, up to a count stored
 * with release order. At the end that product moves into the stream's record, the ready flags go
 * up and the cache file is written. Cancellation is polled before the input is opened and once per
 * packet.
 */
#include "src/dynamic/media/waveform.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <time.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/ffmpeg/error.h"
#include "lib/platform/log.h"
#include "src/dynamic/common.h"

namespace {

// Redraws are asked for once per this many new points.
constexpr int64_t PUBLISH_POINTS = 512;
// A stream with more channels is still decoded, but swr_ready stays false and none of its samples
// are delivered.
constexpr int32_t CHANNELS_MAX = 64;

bool _cancelled(const Waveform_Job* job) {
  return job->services.cancelled && job->services.cancelled(job->services.user);
}

void _changed(const Waveform_Job* job) {
  // Set before the redraw is asked for, so the drawing it causes can already see the change.
  if (job->waveform_data_changed) job->waveform_data_changed->store(true, std::memory_order_release);
  if (job->services.request_redraw) job->services.request_redraw(job->services.user);
}

// What a build holds open; released whichever way it ends.
struct Decode {
  const Waveform_Job* job;
  AVFormatContext* input;
  AVCodecContext* decoder;
  SwrContext* swr;
  AVFrame* frame;
  AVPacket* packet;
  bool decoder_open;
  bool swr_ready;
  int32_t channels;
  int32_t sample_rate;
  AVSampleFormat sample_format;

  // Runs on every return path, also when only some members were filled: the struct starts zeroed
  // and FFmpeg's free functions accept null.
  ~Decode() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    avcodec_free_context(&decoder);
    if (input) job->services.close_input(job->services.user, input);
  }
};

// Decoder and resampler for the stream: planar float out, the decoder's own
// layout and rate. Failures are logged and leave the waveform empty or flat.
void _open_decoder(Decode* d, const AVStream* stream) {
  const Waveform_Job* job = d->job;
  const char* name = job->media_name.c_str();
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  d->decoder = avcodec_alloc_context3(codec);
  // The parameters are copied even when no decoder was found, because the layout, rate and format
  // below are read from the context.
  int err = d->decoder ? avcodec_parameters_to_context(d->decoder, stream->codecpar) : AVERROR(ENOMEM);
  if (err >= 0 && !codec) err = AVERROR_DECODER_NOT_FOUND;
  if (err >= 0) err = avcodec_open2(d->decoder, codec, nullptr);
  d->decoder_open = err >= 0;
  if (!d->decoder_open) {
    LOG_WARNF(job->logger, "[media] [%s] waveform: audio decoder open failed (%s) for stream %d; waveform will be empty",
              name, ffmpeg_averror_text(err).c_str(), (int)stream->index);
  }
  AVChannelLayout layout = {};
  int count = d->decoder ? d->decoder->ch_layout.nb_channels : stream->codecpar->ch_layout.nb_channels;
  // An unspecified layout is replaced by FFmpeg's default for the channel count, and a count below
  // 1 is taken as stereo.
  if (d->decoder && d->decoder->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && count > 0) {
    av_channel_layout_copy(&layout, &d->decoder->ch_layout);
  } else {
    av_channel_layout_default(&layout, count < 1 ? 2 : count);
  }
  d->channels = layout.nb_channels;
  d->sample_rate = d->decoder ? d->decoder->sample_rate : stream->codecpar->sample_rate;
  d->sample_format = d->decoder ? d->decoder->sample_fmt : AV_SAMPLE_FMT_NONE;
  // Layout and rate are the same on both sides, so only the sample format changes and the points
  // stay in step with the frame total computed from the same rate.
  err = swr_alloc_set_opts2(&d->swr, &layout, AV_SAMPLE_FMT_FLTP, d->sample_rate, &layout, d->sample_format,
                            d->sample_rate, 0, nullptr);
  if (err >= 0) err = swr_init(d->swr);
  av_channel_layout_uninit(&layout);
  d->swr_ready = err >= 0 && d->channels >= 1 && d->channels <= CHANNELS_MAX;
  if (!d->swr_ready) {
    LOG_ERRORF(job->logger, "[media] [%s] waveform swr_init failed (%s); waveform will be flat", name,
               ffmpeg_averror_text(err < 0 ? err : AVERROR(EINVAL)).c_str());
  }
}

struct Waveform_Build {
  // Held by pointer so that the addresses in channel_list stay valid while this vector grows.
  std::vector<std::unique_ptr<Multiwave_Processor>> channels;
  std::vector<const Multiwave_Processor*> channel_list;
  Multiwave_Processor merged;
  std::vector<std::vector<float>> buffers;
  // The merged point count at the last redraw request.
  int64_t published;
};

// Takes every point the first channel has and the merged result has not.
void waveform_merge_pending(Audio_Waveform* out, Waveform_Build* b) {
  // The first channel can speak for all because each delivered frame gives every channel the same
  // number of samples. With 100 points merged and channel 0 at 103, points 100 to 102 are merged
  // and the count becomes 103.
  int64_t from = b->merged.output_head, to = b->channels[0]->output_head;
  if (to <= from) return;
  multiwave_merge_range(&b->merged.product, b->channel_list.data(), (int32_t)b->channel_list.size(), from, to);
  b->merged.output_head = to;
  // Stored after the points are written, so a reader that loads the count with acquire order sees
  // finished values below it.
  out->waveform_points_built.store(to, std::memory_order_release);
}

// Resamples one decoded frame to planar float and feeds each channel.
void _deliver_frame(Decode* d, Waveform_Build* b) {
  const AVFrame* f = d->frame;
  // A frame whose layout or format differs from the resampler's set-up would
  // be read with the wrong shape: its samples are skipped.
  if (f->ch_layout.nb_channels != d->channels || f->format != d->sample_format || f->nb_samples <= 0) return;
  // An upper bound on the output; the buffers only grow to it and are reused from frame to frame,
  // and just the samples actually returned are delivered.
  int room = swr_get_out_samples(d->swr, f->nb_samples);
  if (room <= 0) return;
  std::vector<uint8_t*> planes((size_t)d->channels);
  for (int32_t c = 0; c < d->channels; c++) {
    if (b->buffers[(size_t)c].size() < (size_t)room) b->buffers[(size_t)c].resize((size_t)room);
    planes[(size_t)c] = (uint8_t*)b->buffers[(size_t)c].data();
  }
  // extended_data rather than data, since planar audio with more than eight channels does not fit
  // in data.
  int got = swr_convert(d->swr, planes.data(), room, (const uint8_t**)f->extended_data, f->nb_samples);
  if (got <= 0) return;
  for (int32_t c = 0; c < d->channels; c++) multiwave_deliver(b->channels[(size_t)c].get(), b->buffers[(size_t)c].data(), got);
}

// Reads the whole input, feeding this stream's samples; false when cancelled.
bool _decode_stream(Decode* d, int32_t stream_index, Waveform_Build* b, Audio_Waveform* out) {
  const Waveform_Job* job = d->job;
  while (!_cancelled(job)) {
    int err = av_read_frame(d->input, d->packet);
    if (err < 0) return true;  // the end of input (or an unreadable rest): what was read counts
    bool ours = d->packet->stream_index == stream_index && d->decoder_open;
    if (ours && avcodec_send_packet(d->decoder, d->packet) >= 0) {
      // Takes every frame the decoder has ready, so that it can accept the next packet.
      while (avcodec_receive_frame(d->decoder, d->frame) >= 0) {
        if (d->swr_ready) _deliver_frame(d, b);
        av_frame_unref(d->frame);
      }
      waveform_merge_pending(out, b);
      // At 400 sample frames per point, 512 points are 204800 frames, about 4.3 seconds of audio
      // at 48 kHz between redraws.
      if (b->merged.output_head - b->published >= PUBLISH_POINTS) {
        b->published = b->merged.output_head;
        _changed(job);
      }
    }
    // Packets of other streams and those the decoder refused are released here too, before the
    // next read reuses the packet.
    av_packet_unref(d->packet);
  }
  return false;
}

}  // namespace

Waveform_Result media_generate_waveform(Waveform_Job* job) {
  Audio_Waveform* out = job->out;
  const char* name = job->media_name.c_str();
  if (_cancelled(job)) return Waveform_Result::cancelled;
  LOG_INFOF(job->logger, "[media] [%s] generating waveform", name);
  double started = monotonic_seconds();

  Decode d = {};
  d.job = job;
  d.input = job->services.open_input(job->services.user);
  int32_t index = job->cache_source.stream_index;
  if (!d.input || index < 0 || (unsigned)index >= d.input->nb_streams ||
      d.input->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    LOG_ERRORF(job->logger, "[media] [%s] failed to open audio for waveform analysis", name);
    return Waveform_Result::open_failed;
  }
  _open_decoder(&d, d.input->streams[index]);

  // The container's claim sizes the points: bounded, so a crafted duration or
  // rate cannot ask for gigabytes.
  int64_t duration = d.input->duration;
  if (duration == AV_NOPTS_VALUE || duration < 0) duration = 0;
  if (duration > WAVEFORM_DURATION_MAX_US) duration = WAVEFORM_DURATION_MAX_US;
  // Ten seconds at 48000 Hz give 480000 frames, hence 1200 points. An unknown duration or rate
  // gives 0 and is refused just below.
  int64_t total = d.sample_rate > 0 ? (int64_t)((double)duration / 1000000.0 * (double)d.sample_rate) : 0;
  if (total <= waveform_base_ratio) {
    LOG_WARNF(job->logger, "[media] [%s] audio too short for waveform analysis", name);
    return Waveform_Result::too_short;
  }
  int64_t points = total / waveform_base_ratio;
  // The extra one counts the merged product. A full day at 48 kHz is 10368000 points: stereo needs
  // 31104000 and passes, six channels need 72576000 and are refused.
  if (points * (d.channels + 1) > WAVEFORM_POINTS_MAX) {
    LOG_WARNF(job->logger, "[media] [%s] audio too long for waveform analysis", name);
    return Waveform_Result::too_short;
  }
  out->waveform_total_frames.store((int32_t)points, std::memory_order_relaxed);

  // Tried only after the stream has passed the checks above. A hit fills the finished waveform
  // directly, and the ready flags follow with release order.
  if (media_waveform_cache_load(&job->cache_folders, &job->cache_source, job->media_name, job->logger,
                                waveform_base_ratio, &out->waveform)) {
    out->waveform_processor.store(nullptr, std::memory_order_release);
    out->waveform_ready.store(true, std::memory_order_release);
    out->mw_ready.store(true, std::memory_order_release);
    _changed(job);
    return Waveform_Result::cache_hit;
  }

  Waveform_Build b = {};
  int32_t channels = d.channels < 1 ? 1 : d.channels;
  for (int32_t c = 0; c < channels; c++) {
    b.channels.push_back(std::make_unique<Multiwave_Processor>(
        multiwave_create_processor(total, d.sample_rate, waveform_base_ratio)));
    b.channel_list.push_back(b.channels.back().get());
    b.buffers.emplace_back();
    b.buffers.back().reserve(8192);
  }
  b.merged = multiwave_create_processor(total, d.sample_rate, waveform_base_ratio);
  // The merged processor never receives samples, only points merged from the channels, so it needs
  // its product but not its working buffers.
  multiwave_free_buffers(&b.merged);
  // Reset before the processor is published, so a reader does not pair the new arrays with an
  // older count.
  out->waveform_points_built.store(0, std::memory_order_relaxed);
  Multiwave& merged = b.merged.product;
  // These pointers last because the arrays are not resized during the build, and moving a vector
  // later hands over its storage without relocating it.
  out->building_peak = merged.peak.data(), out->building_rms = merged.rms.data();
  out->building_low = merged.low.data(), out->building_high = merged.high.data();
  // The shortest of the four arrays, so that one bound holds for all of them.
  out->building_size = (int64_t)std::min({merged.peak.size(), merged.rms.size(), merged.low.size(), merged.high.size()});
  out->waveform_processor.store(&b.merged, std::memory_order_release);
  _changed(job);

  d.frame = av_frame_alloc();
  d.packet = av_packet_alloc();
  bool finished = d.frame && d.packet && _decode_stream(&d, index, &b, out);
  // The merged processor is a local, so its address is withdrawn before its product is moved out
  // and before this function returns.
  out->waveform_processor.store(nullptr, std::memory_order_release);
  if (!finished) {
    // The interface may still be copying the points it saw to the GPU in
    // this frame: their storage stays with the stream, never ready.
    out->waveform = std::move(b.merged.product);
    LOG_INFOF(job->logger, "[media] [%s] waveform generation cancelled (shutdown)", name);
    return Waveform_Result::cancelled;
  }

  // A stream shorter than its container claims repeats its last window up to
  // the announced count: analysed once, then copied, since a file claiming a
  // day that holds a second must not keep a worker filtering for minutes.
  for (auto& p : b.channels) {
    int64_t points = (int64_t)p->product.peak.size();
    if (p->output_head < points) {
      // The index of the last point relies on this call having advanced output_head, even when no
      // sample arrived. With 700 of 1200 points built, it adds point 700, whose values then fill
      // 701 to 1199.
      multiwave_compute_point(p.get());
      Multiwave& m = p->product;
      size_t last = (size_t)p->output_head - 1;
      std::fill(m.peak.begin() + p->output_head, m.peak.end(), m.peak[last]);
      std::fill(m.rms.begin() + p->output_head, m.rms.end(), m.rms[last]);
      std::fill(m.low.begin() + p->output_head, m.low.end(), m.low[last]);
      std::fill(m.high.begin() + p->output_head, m.high.end(), m.high[last]);
      p->output_head = points;
    }
    multiwave_free_buffers(p.get());
  }
  // Brings the points filled in above into the merged product, which has to happen before that
  // product is moved away.
  waveform_merge_pending(out, &b);
  out->waveform = std::move(b.merged.product);
  out->waveform_ready.store(true, std::memory_order_release);
  out->mw_ready.store(true, std::memory_order_release);
  _changed(job);

  Media_Cache_Writer writer;
  // Written after the waveform is announced, so readers need not wait for the disk. If the file
  // cannot be begun or written, the result still counts as built.
  if (media_cache_begin(&job->cache_folders, &job->cache_source, Media_Cache_Kind::waveform, job->logger, &writer) &&
      media_waveform_cache_write(&out->waveform, 1, &writer)) {
    media_cache_end(&writer);
  }
  LOG_INFOF(job->logger, "[media] [%s] waveform built: %d points in %.2fs", name, (int)out->waveform.peak.size(),
            monotonic_seconds() - started);
  return Waveform_Result::built;
}
