/*
 * Runs a decode request on a worker: `decode_work` claims a decoder slot, opens it if needed,
 * chooses between decoding on and seeking, and lets `video_decode_frame_range` walk pictures up to
 * the target and store them in the stream's caches. Slots stay open between jobs so that a
 * following request can carry on from `last_decoded_pts`; setting that to unknown makes the next
 * job seek. A slot is claimed under the map's mutex and then used unlocked while its state is
 * `working`. Idle decoders are moved out of their slots under that mutex and freed later in
 * batches.
 */
#include "src/dynamic/decoder/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/ffmpeg/error.h"
#include "lib/platform/futex.h"
#include "lib/platform/log.h"
#include "src/dynamic/decoder/frame_pool.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/load.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/registry.h"


// ---- slots and maps

static void _decoder_reset(Media_Video_Decoder* d) {
  // Clears the fields without freeing anything, so whatever the slot owned must have been freed or
  // moved to a `Decoder_Remains` before. Zero in `src_size[1]` marks a decoder not opened yet,
  // which `decode_work` tests.
  d->state.store(Media_Decoder_State::none, std::memory_order_relaxed);
  d->format_ctx = nullptr;
  d->codec_ctx = nullptr;
  d->codec = nullptr;
  d->codec_options = nullptr;
  d->time_base = {0, 1};
  d->input = {-1, 0, 0};
  d->src_size[0] = d->src_size[1] = 0;
  d->src_fmt = AV_PIX_FMT_NONE;
  d->device_context = nullptr;
  d->last_decoded_pts = DECODER_PTS_UNKNOWN;
  d->parked_for_preroll = false;
  d->staging_frame = nullptr;
  d->transfer_frame = nullptr;
  d->staging_packet = nullptr;
  d->sws = nullptr;
  d->staging_buffer = nullptr;
  d->staging_capacity = 0;
  d->time_idle.store(0, std::memory_order_relaxed);
  d->use_hw_decoding = false;
  d->input_at_start = false;
  d->last_decode_error_log = 0;
  d->seeks = 0;
  d->stream_info_from_load = false;
  d->kind.store(Video_Decoder_Kind::unknown, std::memory_order_relaxed);
}

static Decoder_Remains _remains(const Media_Video_Decoder* d, Media_File* media) {
  return {d->format_ctx,     d->codec_ctx,      d->codec_options, d->device_context, d->staging_frame,
          d->transfer_frame, d->staging_packet, d->sws,           d->staging_buffer, media};
}

// Also takes decoders that failed halfway through opening: the FFmpeg and C library calls here do
// nothing for null.
static void _remains_free(Decoder_Remains* r) {
  av_frame_free(&r->staging_frame);
  av_frame_free(&r->transfer_frame);
  av_packet_free(&r->staging_packet);
  av_buffer_unref(&r->device_context);
  avcodec_free_context(&r->codec_ctx);
  av_dict_free(&r->codec_options);
  sws_freeContext(r->sws);
  std::free(r->staging_buffer);
  media_format_close(&r->format_ctx);
}

void video_decoder_free(Media_Video_Decoder* d) {
  Decoder_Remains r = _remains(d, nullptr);
  _remains_free(&r);
  _decoder_reset(d);
}

// Moves long-idle decoders out of their slots and leaves the closing to `decoder_batch_free`, so
// the mutex is held only briefly. The lock also keeps `decode_work` from claiming a slot between
// the state check and the reset.
int32_t decoder_map_reap_idle(Decoder_Map* map, Media_File* media, int64_t now, std::unique_ptr<Decoder_Batch>* batch) {
  if (!map->data.items) return 0;
  using T = Lf_Handle_Traits<Decoder_Handle>;
  int32_t reaped = 0;
  std::lock_guard lock(map->mutex);
  for (int64_t i = 1; i < map->data.base.capacity; i++) {
    if (reaped >= DECODER_REAP_PER_STREAM || (*batch && (*batch)->count >= DECODER_BATCH_MAX)) break;
    uint32_t g = map->data.base.generation[i].load(std::memory_order_acquire);
    if (g == 0) break;  // never used: nothing live beyond it
    if (!(g & LF_LIVE_BIT)) continue;
    Media_Video_Decoder* d = &map->data.items[i];
    if (d->state.load(std::memory_order_acquire) == Media_Decoder_State::working) continue;
    int64_t idle = d->time_idle.load(std::memory_order_acquire);
    // No idle time yet: the wait starts now, so such a decoder goes in a later sweep at the
    // earliest.
    if (idle == 0) {
      d->time_idle.store(now, std::memory_order_release);
      continue;
    }
    if (now - idle < DECODER_IDLE_NS) continue;
    if (!*batch) *batch = std::make_unique<Decoder_Batch>();
    (*batch)->items[(*batch)->count++] = _remains(d, media);
    // Counts the batch as work on the media until `decoder_batch_free` has closed the input and
    // takes the count back.
    media->inflight_tasks.fetch_add(1, std::memory_order_acq_rel);
    _decoder_reset(d);
    lf_free(&map->data, T::make((uint32_t)i, g & ~LF_LIVE_BIT));
    reaped++;
  }
  return reaped;
}

void decoder_batch_free(Decoder_Batch* batch) {
  for (int32_t i = 0; i < batch->count; i++) {
    Decoder_Remains& r = batch->items[i];
    _remains_free(&r);
    if (r.media) r.media->inflight_tasks.fetch_sub(1, std::memory_order_acq_rel);
  }
  batch->count = 0;
}

void media_reap_idle_decoders(std::span<Media_File* const> media, int64_t now, std::unique_ptr<Decoder_Batch>* batch) {
  for (Media_File* m : media) {
    if (!media_is_loaded(m) || m->remove_pending.load(std::memory_order_acquire)) continue;
    for (int32_t i = 0; i < m->stream_count && i < MEDIA_STREAMS_MAX; i++) {
      if (Video_Decode_Stream* video = m->streams[i].video) decoder_map_reap_idle(&video->decode_map, m, now, batch);
    }
  }
}

bool decoder_map_init(Decoder_Map* map, int32_t slots) {
  if (lf_init(&map->data, slots) != Lf_Error::none) return false;
  for (int32_t i = 0; i < slots; i++) _decoder_reset(&map->data.items[i]);
  return true;
}

// Frees slots whatever their state, so no job may still be running on the map. Slots never opened
// hold only null pointers from the reset in `decoder_map_init`.
void decoder_map_destroy(Decoder_Map* map) {
  if (!map->data.items) return;
  std::lock_guard lock(map->mutex);
  for (int64_t i = 0; i < map->data.base.capacity; i++) video_decoder_free(&map->data.items[i]);
  lf_destroy(&map->data);
}

// Keeps the `stream` and `gradient` pointers without copying what they point to, so both must
// outlive the decode stream. When the second map fails the first is undone; the caches are still
// empty then and own no textures.
bool video_decode_stream_init(Video_Decode_Stream* video, const Media_Stream* stream, Video_Gradient_State* gradient,
                              GFX_Context* gfx, const Logger* logger, const char* file_name) {
  video->stream = stream;
  video->gradient = gradient;
  frame_store_init(&video->frames, stream->coded_width, stream->coded_height, gfx, logger, file_name);
  if (!decoder_map_init(&video->decode_map, DECODE_MAP_SLOTS)) return false;
  if (!decoder_map_init(&video->thumbnail_decoder_map, THUMBNAIL_DECODER_MAP_SLOTS)) {
    decoder_map_destroy(&video->decode_map);
    return false;
  }
  return true;
}

void video_decode_stream_release(Video_Decode_Stream* video) {
  decoder_map_destroy(&video->decode_map);
  decoder_map_destroy(&video->thumbnail_decoder_map);
  frame_store_release(&video->frames);
}

int32_t decoder_integer_rate(const Media_Stream* stream) {
  if (stream->avg_frame_rate_den <= 0 || stream->avg_frame_rate_num <= 0) return 15;
  // Integer division rounds down: 24000/1001 gives 23, and one frame in two seconds gives 0 and so
  // falls back to 15. The result is used as a divisor and a modulus, so it must never be 0.
  int32_t rate = stream->avg_frame_rate_num / stream->avg_frame_rate_den;
  return rate < 1 ? 15 : rate;
}

// Picks a slot and marks it working; the caller must hold the map's mutex so that two jobs cannot
// claim the same one. Index 0 is never handed out here and stands for none.
Decoder_Handle decoder_allocate(Decoder_Map* map, int64_t x, int64_t second, bool preroll) {
  using T = Lf_Handle_Traits<Decoder_Handle>;
  uint32_t best = 0, any = 0, last_resort = 0;
  int64_t best_p = 0, any_p = 0;
  for (int64_t i = 1; i < map->data.base.capacity; i++) {
    uint32_t g = map->data.base.generation[i].load(std::memory_order_acquire);
    if (g == 0) break;  // never used: nothing live beyond it
    if (!(g & LF_LIVE_BIT)) continue;
    Media_Video_Decoder* d = &map->data.items[i];
    if (d->state.load(std::memory_order_acquire) == Media_Decoder_State::working) continue;
    int64_t p = d->last_decoded_pts;
    bool known = p != DECODER_PTS_UNKNOWN;
    bool close = known && p <= x && x - p <= second;
    // A decoder parked by a preroll job is kept for targets up to a second ahead of its position;
    // other targets get it only when nothing else is left.
    if (d->parked_for_preroll && !close) {
      last_resort = (uint32_t)i;
      continue;
    }
    // The nearest known position at or before the target needs the least decoding: for `x` =
    // 900000 a decoder at 855000 beats one at 400000.
    if (known && p <= x && (best == 0 || p > best_p)) {
      best = (uint32_t)i;
      best_p = p;
    }
    if (any == 0 || p > any_p) {
      any = (uint32_t)i;
      any_p = p;
    }
  }
  uint32_t chosen = 0;
  auto free_slot = [&]() -> uint32_t {
    Decoder_Handle h = lf_alloc(&map->data);
    if (!h) return 0;
    _decoder_reset(&map->data.items[T::index(h)]);
    return T::index(h);
  };
  if (preroll) {
    // Preroll leaves other decoders in place if it can: with a second of 90000, `x` = 900000
    // reuses a decoder at 855000, but with the nearest at 400000 it tries a free slot first.
    if (best && x - best_p <= second) chosen = best;
    if (!chosen) chosen = free_slot();
    if (!chosen) chosen = best ? best : any ? any : last_resort;
  } else {
    chosen = best;
    // Without a `best`, a value at or below `x` can only be the unknown marker, so this reuses a
    // decoder that has lost its position before opening another.
    if (!chosen && any && any_p <= x) chosen = any;
    if (!chosen) chosen = free_slot();
    if (!chosen) chosen = any ? any : last_resort;
  }
  if (!chosen) return 0;
  Media_Video_Decoder* d = &map->data.items[chosen];
  // Set before the caller lets go of the mutex: from then on the searches and the reaping skip
  // this slot, and the job may use it unlocked.
  d->state.store(Media_Decoder_State::working, std::memory_order_release);
  d->parked_for_preroll = false;
  uint32_t g = map->data.base.generation[chosen].load(std::memory_order_acquire) & ~LF_LIVE_BIT;
  return T::make(chosen, g);
}

// ---- opening

static bool _has_vaapi_config(const AVCodec* codec) {
  // FFmpeg lists a codec's hardware configurations by index and ends with null. Only one that
  // works from a device context will do, since `video_decoder_open` supplies no frames context.
  for (int i = 0;; i++) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
    if (!config) return false;
    if (config->device_type == AV_HWDEVICE_TYPE_VAAPI && (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) {
      return true;
    }
  }
}

bool video_decoder_open(Media_Video_Decoder* d, const AVCodecParameters* params, bool allow_hardware,
                        const Decoder_Services* services) {
  const Logger* logger = services->logger;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get((AVPixelFormat)params->format);
  bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
  bool want_hw = false;
  d->codec = avcodec_find_decoder(params->codec_id);
  if (allow_hardware && !alpha && !services->no_hwaccel && services->hw_available && services->hw_device) {
    if (params->codec_id == AV_CODEC_ID_AV1) {
      // The default AV1 decoder (libdav1d) has no hardware path; FFmpeg's
      // own "av1" decoder has, when the device speaks AV1.
      const AVCodec* av1 = avcodec_find_decoder_by_name("av1");
      if (av1 && _has_vaapi_config(av1)) {
        d->codec = av1;
        want_hw = true;
      }
    } else {
      want_hw = d->codec && _has_vaapi_config(d->codec);
    }
  }
  if (!d->codec) {
    ffmpeg_check_error(logger, AVERROR_DECODER_NOT_FOUND);
    return false;
  }
  d->codec_ctx = avcodec_alloc_context3(d->codec);
  if (!d->codec_ctx) return false;
  d->codec_ctx->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
  d->codec_ctx->thread_count = std::min(std::max(services->cpus, 1), 8);
  d->codec_ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  d->codec_ctx->extra_hw_frames = 4;
  // A decoder opened for a jump takes pages others have touched: its first
  // pictures are not slowed by fresh allocations.
  video_frame_pools_attach(services->frame_pools, d->codec_ctx);
  int err = avcodec_parameters_to_context(d->codec_ctx, params);
  if (err < 0) {
    ffmpeg_check_error(logger, err);
    return false;
  }
  d->use_hw_decoding = false;
  if (want_hw) {
    // Surfaces are copied out as soon as they are decoded, so the pool
    // needs only the codec's own reference frames and a few extra.
    d->codec_ctx->hw_device_ctx = av_buffer_ref(services->hw_device);
    d->device_context = av_buffer_ref(services->hw_device);
    // Means hardware was offered, not that it is in use: FFmpeg may still deliver software
    // pictures, so each picture's format is checked when it comes out.
    d->use_hw_decoding = d->codec_ctx->hw_device_ctx != nullptr;
  }
  err = av_dict_set(&d->codec_options, "threads", "auto", 0);
  if (err < 0) ffmpeg_check_error(logger, err);
  err = avcodec_open2(d->codec_ctx, d->codec, &d->codec_options);
  if (err < 0) {
    ffmpeg_check_error(logger, err);
    return false;
  }
  return true;
}

// The analysis decodes a few pictures on one thread: most of a new
// decoder's opening. The MP4/QuickTime demuxer knows every stream and every
// packet's times from its header alone, so it takes the analysis the load
// made of the same file instead; other demuxers may find streams or derive
// times while reading, and analyse as before.
static bool _take_loaded_stream_info(AVFormatContext* ctx, const Media_File* media) {
  if (!ctx->iformat || std::strcmp(ctx->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0) return false;
  if ((ctx->ctx_flags & AVFMTCTX_NOHEADER) || (int32_t)ctx->nb_streams != media->nb_streams) return false;
  bool any = false;
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    const Media_Stream& s = media->streams[i];
    if (s.kind != Media_Stream_Kind::video) continue;
    if (!s.codec_parameters || s.index < 0 || s.index >= (int32_t)ctx->nb_streams) return false;
    const AVCodecParameters* par = ctx->streams[s.index]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->codec_id != s.codec_parameters->codec_id) return false;
    any = true;
  }
  if (!any) return false;
  // Copies only after each video stream has passed the checks above, so a mismatch leaves the
  // demuxer's own parameters untouched for the full analysis.
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    const Media_Stream& s = media->streams[i];
    if (s.kind != Media_Stream_Kind::video) continue;
    if (avcodec_parameters_copy(ctx->streams[s.index]->codecpar, s.codec_parameters) < 0) return false;
  }
  return true;
}

// Whether the load's analysis was taken.
static bool _read_stream_info(AVFormatContext* ctx, const Media_File* media, const Logger* logger) {
  if (_take_loaded_stream_info(ctx, media)) return true;
  int err = avformat_find_stream_info(ctx, nullptr);
  if (err < 0) {
    LOG_ERRORF(logger,
               "[Decoder] avformat_find_stream_info failed (%s); stream params may be wrong, clip may decode black",
               ffmpeg_averror_name(err));
  }
  return false;
}

// On failure `format_ctx` stays null while the codec context is kept, so the next job that gets
// this decoder tries the reopening again. The seek and retry paths in `decode_work` flush the
// codec after a successful reopening.
bool decoder_reopen_input(Media_Video_Decoder* d, const Media_File* media, const Logger* logger) {
  media_format_close(&d->format_ctx);
  d->format_ctx = media_format_open(media, &d->input, logger);
  d->last_decoded_pts = DECODER_PTS_UNKNOWN;
  if (!d->format_ctx) return false;
  d->stream_info_from_load = _read_stream_info(d->format_ctx, media, logger);
  d->input_at_start = true;
  return true;
}

// ---- decoding

static int64_t _second(AVRational tb) {
  // One second in time base units, at least 1: 90000 for 1/90000, 29 for 1001/30000.
  return tb.num > 0 ? std::max<int64_t>(1, tb.den / tb.num) : 1;
}

// The pts the cache keys a frame by: the index entry at or before it, or
// without an index the frame number its time rounds to, mapped back.
static int64_t _canonical_pts(Video_Decode_Stream* video, AVRational tb, int64_t q) {
  Video_Gradient_State* g = video->gradient;
  if (g && g->intraframe_ready.load(std::memory_order_acquire) && !g->index.frames.empty()) {
    const auto& frames = g->index.frames;
    auto it = std::upper_bound(frames.begin(), frames.end(), q,
                               [](int64_t v, const Video_Frame_Entry& e) { return v < e.pts; });
    if (it != frames.begin()) return std::prev(it)->pts;
    return frames.front().pts;
  }
  const Media_Stream* s = video->stream;
  if (s->avg_frame_rate_num <= 0 || s->avg_frame_rate_den <= 0) return q;
  AVRational frame = {s->avg_frame_rate_den, s->avg_frame_rate_num};
  // With a time base of 1/1000 and 30000/1001 frames a second, 33 and 34 both round to frame 1,
  // which starts at 33.37 and maps back to 34, so both times share one key.
  int64_t n = av_rescale_q_rnd(q, tb, frame, (AVRounding)(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  return av_rescale_q_rnd(n, frame, tb, (AVRounding)(AV_ROUND_UP | AV_ROUND_PASS_MINMAX));
}

static int64_t _frame_duration(const AVFrame* f) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
  return f->duration;
#else
  return f->pkt_duration;
#endif
}

// At most once a second per decoder.
static void _log_decode_error(Media_Video_Decoder* d, const Logger* logger, int err) {
  int64_t now = clock_monotonic_ns();
  if (d->last_decode_error_log != 0 && now - d->last_decode_error_log < 1000000000) return;
  d->last_decode_error_log = now;
  LOG_WARNF(logger, "[Decoder] video decode error (%s); frame may be black/stale", ffmpeg_averror_name(err));
}

// Returns `got` when the target was stored or already cached; a non-zero `error` makes
// `decode_work` forget the decoder's position. Each round first takes a picture the codec has
// ready and reads a packet only when the codec wants more input. The unit's cancel flag is looked
// at after each picture that comes before the target.
Decode_Range_Result video_decode_frame_range(Media_Video_Decoder* d, Video_Decode_Stream* video, int64_t x,
                                             Decode_Work_Unit* u) {
  const Logger* logger = video->frames.logger;
  int32_t rate = decoder_integer_rate(video->stream);
  int32_t stream_index = u->stream_index;
  bool ready = video->gradient && video->gradient->intraframe_ready.load(std::memory_order_acquire);
  int64_t n = 0;
  bool flushed = false;
  Decode_Range_Result result{false, 0};
  bool held = false;
  int64_t held_pts = 0, held_duration = 0;
  for (;;) {
    int err = avcodec_receive_frame(d->codec_ctx, d->staging_frame);
    if (err == AVERROR(EAGAIN)) {
      if (flushed) return {false, 0};
      err = av_read_frame(d->format_ctx, d->staging_packet);
      d->input_at_start = false;
      if (err < 0) {
        // End of input (or a read error): drain what the codec still holds.
        avcodec_send_packet(d->codec_ctx, nullptr);
        flushed = true;
        continue;
      }
      if (d->staging_packet->stream_index != stream_index) {
        av_packet_unref(d->staging_packet);
        continue;
      }
      // A picture before the target that no other picture refers to is never
      // shown nor needed: skipping it shortens the walk from a keyframe after
      // a seek. Playing backwards keeps every picture before the target.
      int64_t packet_pts = d->staging_packet->pts;
      bool before = packet_pts != AV_NOPTS_VALUE && packet_pts < x && !u->backwards;
      // A packet without a pts is decoded in full, since it could be the target.
      d->codec_ctx->skip_frame = before ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      // The codec has just asked for input, so it accepts this packet; sending one before taking
      // its finished pictures could be refused.
      err = avcodec_send_packet(d->codec_ctx, d->staging_packet);
      av_packet_unref(d->staging_packet);
      if (err < 0) {
        // Codecs without frame threads report a broken picture here.
        _log_decode_error(d, logger, err);
        d->last_decoded_pts = DECODER_PTS_UNKNOWN;
        return {false, err};
      }
      continue;
    }
    if (err < 0) {
      if (err != AVERROR_EOF) _log_decode_error(d, logger, err);
      d->last_decoded_pts = DECODER_PTS_UNKNOWN;
      return {false, 0};
    }
    AVFrame* f = d->staging_frame;
    bool hardware = false;
    if (f->format == AV_PIX_FMT_VAAPI) {
      // Surfaces go back to the decoder's pool at once: the picture is
      // copied into system memory and uploaded like a software frame.
      av_frame_unref(d->transfer_frame);
      int terr = av_hwframe_transfer_data(d->transfer_frame, f, 0);
      // The transfer copies pixels only; the timestamps, duration and colour properties used later
      // come with this call.
      if (terr >= 0) terr = av_frame_copy_props(d->transfer_frame, f);
      av_frame_unref(f);
      if (terr < 0) {
        LOG_ERRORF(logger, "[%s] hardware frame has no backing data, frame dropped", video->frames.file_name);
        d->last_decoded_pts = DECODER_PTS_UNKNOWN;
        return {false, -1};
      }
      f = d->transfer_frame;
      hardware = true;
    }
    int64_t q = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    bool known = q != AV_NOPTS_VALUE;
    d->last_decoded_pts = known ? q : DECODER_PTS_UNKNOWN;
    // With the index loaded the target must match exactly. Without it the first picture at or past
    // the target is taken: for `x` = 3003 one at 3010 will do, and it is stored under `key_pts`,
    // not its own time.
    if (known && (ready ? q == x : q >= x)) {
      held = true;
      held_pts = q;
      held_duration = _frame_duration(f);
      bool present = false;
      {
        std::lock_guard lock(u->target_cache->mutex);
        present = frame_lru_contains(u->target_cache, u->key_pts);
      }
      // The two caches are locked one after the other and not together, as jobs locking them in
      // opposite order could deadlock.
      if (!present && u->keyframe_cache) {
        std::lock_guard lock(u->keyframe_cache->mutex);
        present = frame_lru_contains(u->keyframe_cache, u->key_pts);
      }
      if (present) {
        gfx_monitor_redraw(video->frames.gfx);
        result = {true, 0};
      } else {
        int32_t stored = frame_store_upload(&video->frames, u->target_cache, d, f, hardware, u->key_pts);
        result = {true, stored};
      }
      av_frame_unref(f);
      break;
    }
    if (u->backwards && known && q < x) {
      bool present;
      {
        std::lock_guard lock(u->target_cache->mutex);
        present = frame_lru_contains(u->target_cache, q);
      }
      // Going backwards, the pictures before the target are the ones wanted next, so the walk from
      // the keyframe leaves them in the cache, keyed by their own pts.
      if (!present) frame_store_upload(&video->frames, u->target_cache, d, f, hardware, q);
    } else if (u->keyframe_cache && n % rate == 0 && known) {
      // One picture in `rate` is kept as a sample, about one a second, starting with the first: at
      // 30 that is 0, 30, 60. The canonical key keeps slightly different times for one frame from
      // making two entries.
      int64_t k = _canonical_pts(video, d->time_base, q);
      bool present;
      {
        std::lock_guard lock(u->keyframe_cache->mutex);
        present = frame_lru_contains(u->keyframe_cache, k);
      }
      if (!present) {
        std::lock_guard lock(u->target_cache->mutex);
        present = frame_lru_contains(u->target_cache, k);
      }
      if (present) {
        gfx_monitor_redraw(video->frames.gfx);
      } else {
        frame_store_upload(&video->frames, u->keyframe_cache, d, f, hardware, k);
      }
    }
    av_frame_unref(f);
    if (!known || q > x) return {false, 0};  // the target frame does not exist
    n++;
    if (u->cancelled.load(std::memory_order_acquire)) return {false, -1};
  }
  // A frame without a duration at the target is the stream's last: the
  // codec is drained so that it holds nothing stale, and the next job seeks.
  if (held && held_pts >= x && held_duration <= 0) {
    avcodec_send_packet(d->codec_ctx, nullptr);
    d->last_decoded_pts = DECODER_PTS_UNKNOWN;
    // The error does not mean the target is missing: `got` is kept, and the -1 keeps `decode_work`
    // from parking the decoder or relying on its position.
    return {result.got, -1};
  }
  return result;
}

// ---- the job

static std::atomic<int64_t> g_no_decoder_log{0};

// Each way out of `decode_work` passes through here once, so the media's count and the background
// job count are given back once a job.
static void _finish(Decode_Work_Unit* u, Decode_Work_Unit_State state) {
  // The requester may reuse the unit as soon as it sees the final state, so
  // everything read from it is read first and the state is stored last.
  Media_File* media = u->media;
  const Decoder_Services* services = u->services;
  if (media) media->inflight_tasks.fetch_sub(1, std::memory_order_acq_rel);
  if (services->background) media_stream_job_done(services->background);
  u->state.store(state, std::memory_order_release);
  if (services->wake_update_thread) services->wake_update_thread(services->user);
}

static void _no_decoder(Decode_Work_Unit* u) {
  int64_t now = clock_monotonic_ns();
  int64_t last = g_no_decoder_log.load(std::memory_order_relaxed);
  // The compare-exchange lets only one of several workers failing at once write the line, so there
  // is about one a second for the whole process.
  if ((last == 0 || now - last >= 1000000000) && g_no_decoder_log.compare_exchange_strong(last, now)) {
    LOG_WARNF(u->services->logger, "[%s] no decoder available, frame %lld dropped",
              u->media ? u->media->file_name.c_str() : "", (long long)u->key_pts);
  }
  _finish(u, Decode_Work_Unit_State::fail);
}

// Gives a slot whose decoder could not be opened back, fresh.
static void _drop_slot(Decoder_Map* map, Decoder_Handle h, Media_Video_Decoder* d) {
  // Freeing sets the state away from `working`, so without the lock another job could claim the
  // slot before `lf_free` gives it back.
  std::lock_guard lock(map->mutex);
  video_decoder_free(d);
  lf_free(&map->data, h);
}

static bool _first_gop(const Video_Gradient_State* g, int64_t x) {
  if (!g || !g->intraframe_ready.load(std::memory_order_acquire) || g->index.keyframes.empty()) return false;
  const auto& k = g->index.keyframes;
  // With keyframes at 0 and 90000 a target of 89999 is in the first group and 90000 is not. With a
  // single keyframe the group runs up to and including the last frame.
  int64_t end = k.size() > 1 ? k[1].pts : g->index.last_frame_pts + 1;
  return k[0].pts <= x && x < end;
}

// Fails early, without touching a decoder, if the jobs are being stopped, the clip is gone or the
// unit does not fit its stream. Once claimed, a slot is held until the locked block near the end
// marks it `done`, or until `_drop_slot` gives it up.
void decode_work(Decode_Work_Unit* u) {
  const Decoder_Services* services = u->services;
  const Logger* logger = services->logger;
  Media_Background_Jobs* bg = services->background;
  if (bg && (bg->stop.load(std::memory_order_acquire) || bg->draining.load(std::memory_order_acquire))) {
    return _finish(u, Decode_Work_Unit_State::fail);
  }
  if (services->clip_resolves && !services->clip_resolves(services->user, u->clip)) {
    return _finish(u, Decode_Work_Unit_State::fail);
  }
  u->state.store(Decode_Work_Unit_State::working, std::memory_order_release);
  Video_Decode_Stream* video = u->video;
  Media_File* media = u->media;
  if (!media || !video || !video->stream || video->stream->index != u->stream_index ||
      video->stream->kind != Media_Stream_Kind::video) {
    return _finish(u, Decode_Work_Unit_State::fail);
  }
  const Media_Stream* stream = video->stream;
  int64_t started = clock_monotonic_ns();
  int64_t x = u->target_pts;
  Decoder_Map* map = u->decoder_map;
  // A coded height of 0 must not get further: fresh slots have 0 in `src_size[1]`, so the
  // comparison below would take one for already open.
  if (!map || !map->data.items || stream->coded_height == 0) return _no_decoder(u);

  AVRational tb = {stream->time_base_num, stream->time_base_den};
  int64_t second = _second(tb);
  Decoder_Handle h;
  {
    // The lock covers only the choice; holding it while decoding would block the map's other jobs.
    std::lock_guard lock(map->mutex);
    h = decoder_allocate(map, x, second, u->preroll);
  }
  if (!h) return _no_decoder(u);
  Media_Video_Decoder* d = lf_get(&map->data, h);

  if (d->src_size[1] == stream->coded_height && !d->format_ctx && !decoder_reopen_input(d, media, logger)) {
    // An earlier reopen failed and this one too: the file is gone or broken.
    _drop_slot(map, h, d);
    return _no_decoder(u);
  }
  if (d->src_size[1] != stream->coded_height) {
    d->src_size[0] = stream->coded_width;
    d->src_size[1] = stream->coded_height;
    d->src_fmt = stream->pixel_format;
    bool opened = false;
    if (!d->format_ctx) {
      d->format_ctx = media_format_open(media, &d->input, logger);
      if (d->format_ctx) d->stream_info_from_load = _read_stream_info(d->format_ctx, media, logger);
      d->input_at_start = true;
    }
    if (d->format_ctx && u->stream_index >= 0 && (unsigned)u->stream_index < d->format_ctx->nb_streams) {
      opened = video_decoder_open(d, d->format_ctx->streams[u->stream_index]->codecpar, true, services);
    }
    if (!opened) {
      _drop_slot(map, h, d);
      return _no_decoder(u);
    }
    const char* fmt = av_get_pix_fmt_name((AVPixelFormat)d->src_fmt);
    LOG_INFOF(logger, "[%s] video decoder opened: %s %dx%d %s, %s", media->file_name.c_str(), d->codec->name,
              d->src_size[0], d->src_size[1], fmt ? fmt : "none", d->use_hw_decoding ? "hardware (VAAPI)" : "software");
    d->staging_frame = av_frame_alloc();
    d->transfer_frame = av_frame_alloc();
    d->staging_packet = av_packet_alloc();
    d->last_decoded_pts = DECODER_PTS_UNKNOWN;
    if (!d->staging_frame || !d->transfer_frame || !d->staging_packet) {
      _drop_slot(map, h, d);
      return _no_decoder(u);
    }
  }
  d->time_base = tb;

  // Decoding forward is cheaper than seeking while the target is within ten
  // frames or before the next keyframe.
  int64_t p = d->last_decoded_pts;
  bool known = p != DECODER_PTS_UNKNOWN;
  Video_Gradient_State* g = video->gradient;
  bool index_ready = g && g->intraframe_ready.load(std::memory_order_acquire);
  // `k` is the point past which a seek could pay: the next keyframe after `p`, or a second ahead
  // when the index is not ready or has no later keyframe.
  int64_t k = known ? p + second : 0;
  if (known && index_ready) {
    for (const Video_Keyframe_Entry& e : g->index.keyframes) {
      if (e.pts > p) {
        k = e.pts;
        break;
      }
    }
  }
  int32_t rate = decoder_integer_rate(stream);
  // At 1/90000 and 30 frames a second this is 900000 / 30 = 30000.
  int64_t ten_frames = tb.num > 0 ? 10 * (int64_t)tb.den / ((int64_t)rate * tb.num) : 10;
  // With those numbers, `p` = 90000 and the next keyframe at 180000: 170000 is reached by decoding
  // on, as no keyframe lies between; 200000 seeks, being past the keyframe and 110000 away. A
  // target at or before `p` seeks too, because the codec cannot go back.
  bool seek = !known || x <= p || (x > k && x - p > ten_frames);
  bool retry = false;
  int stream_index = u->stream_index;
  // Demuxers search keyframes by decode time, which runs ahead of the
  // presentation time when pictures are reordered: seeking to the target
  // itself can land on the keyframe after it. The index's keyframe at or
  // before the target is a time no later keyframe's decode time reaches.
  int64_t seek_to = x;
  if (index_ready) {
    for (const Video_Keyframe_Entry& e : g->index.keyframes) {
      if (e.pts > x) break;
      seek_to = e.pts;
    }
  }
  if (seek) {
    // In the first group, reading from the start of the file leads to the target, so a seek that
    // fails, or succeeds without leading to the picture, can be answered by reopening the input.
    if (_first_gop(g, x)) {
      if (!known && d->input_at_start) {
        // A fresh demuxer is already where the first picture is.
      } else {
        d->seeks++;
        if (av_seek_frame(d->format_ctx, stream_index, seek_to, AVSEEK_FLAG_BACKWARD) >= 0) {
          avcodec_flush_buffers(d->codec_ctx);
          retry = true;
        } else if (decoder_reopen_input(d, media, logger)) {
          avcodec_flush_buffers(d->codec_ctx);
        }
      }
    } else {
      d->seeks++;
      int err = av_seek_frame(d->format_ctx, stream_index, seek_to, AVSEEK_FLAG_BACKWARD);
      if (err < 0) {
        LOG_WARNF(logger, "[Decoder] av_seek_frame to pts=%lld failed (%s); clip may show the wrong frame",
                  (long long)x, ffmpeg_averror_name(err));
      }
      // Flushed even after a failed seek, so pictures still queued from the old position are
      // dropped; reading then goes on from wherever the input stands.
      avcodec_flush_buffers(d->codec_ctx);
    }
  }

  Decode_Range_Result r{false, 0};
  if (d->format_ctx) r = video_decode_frame_range(d, video, x, u);
  if (retry && !r.got && decoder_reopen_input(d, media, logger)) {
    avcodec_flush_buffers(d->codec_ctx);
    r = video_decode_frame_range(d, video, x, u);
  }
  if (r.error != 0 || !d->format_ctx) d->last_decoded_pts = DECODER_PTS_UNKNOWN;

  {
    // The idle stamp, the parked mark and the state change together under the lock that the slot
    // search and the reaping also run under. After this block the slot may belong to another job,
    // so `d` must not be used any more.
    std::lock_guard lock(map->mutex);
    d->time_idle.store(clock_monotonic_ns(), std::memory_order_release);
    d->parked_for_preroll = r.error == 0 && u->preroll;
    d->state.store(Media_Decoder_State::done, std::memory_order_release);
  }
  int64_t elapsed = clock_monotonic_ns() - started;
  if (u->target_cache == &video->frames.encoder_lru && elapsed >= 250000001) {
    LOG_WARNF(logger, "[%s] slow export decode: %.3f ms%s target_pts=%lld", media->file_name.c_str(),
              (double)elapsed / 1e6, seek ? " (seeked)" : "", (long long)x);
  }
  // `done` tells that the job ran, not that the picture was found: it is set even when `got` is
  // false, so the requester has to look in the cache.
  _finish(u, Decode_Work_Unit_State::done);
}
