/*
 * Transcodes source media into smaller proxy files and links the results back to their sources.
 * Enqueueing turns media into pending jobs; an update hands pending jobs to the worker pool and
 * later links what has finished. A worker runs one job as a chain: it opens the input, decoder,
 * encoder and muxer, writes a ".part" file, then syncs and renames it. The job's atomic state is
 * the hand-over between threads: the worker fills in the outcome first and stores the final state
 * last, and a finished job counts as open until it is marked linked.
 */
#include "src/dynamic/encoder/transcode.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "lib/ffmpeg/error.h"
#include "lib/ffmpeg/io.h"
#include "lib/hash/hash.h"
#include "lib/platform/folders.h"
#include "lib/platform/futex.h"
#include "lib/platform/log.h"
#include "lib/platform/pool.h"
#include "lib/text/utf8.h"
#include "src/dynamic/encoder/configuration.h"
#include "src/dynamic/encoder/encoder.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/timeline/document.h"
#include "src/dynamic/translate.h"

namespace {

// The AAC encoders, their time bases and the resamplers share this one rate, so an audio timestamp
// is a plain sample count.
constexpr int32_t AUDIO_RATE = 48000;
constexpr size_t ERROR_MAX = 128;

// -- job records --------------------------------------------------------------

void _job_reset(Transcode_Job* j) {
  // The atomics rule out assigning a whole job, so the fields are listed by hand. A field added to
  // the job has to be reset here and carried over in _job_move, or a reused slot keeps a stale
  // value.
  j->state.store(Transcode_Job_State::pending, std::memory_order_relaxed);
  j->cancel.store(false, std::memory_order_relaxed);
  j->frames_done.store(0, std::memory_order_relaxed);
  j->source = 0;
  j->source_path.clear();
  j->source_size = 0;
  j->sequence = {};
  j->video_stream = -1;
  j->target_path.clear();
  j->suffix.clear();
  j->gop = 1;
  j->long_edge = -1;
  j->codec = Encoder_Codec::h264;
  j->qp = 0;
  j->frames_total.store(0, std::memory_order_relaxed);
  j->error.clear();
  j->encoder_name = nullptr;
  j->started_ns.store(0, std::memory_order_relaxed);
  j->elapsed_ns = 0;
  j->load_requested = j->linked = false;
  j->support = {};
  j->logger = nullptr;
  j->pending_jobs = nullptr;
}

// Only while no job works: no task holds either address.
void _job_move(Transcode_Job* to, Transcode_Job* from) {
  to->state.store(from->state.load(std::memory_order_acquire), std::memory_order_relaxed);
  to->cancel.store(from->cancel.load(std::memory_order_acquire), std::memory_order_relaxed);
  to->frames_done.store(from->frames_done.load(std::memory_order_acquire), std::memory_order_relaxed);
  to->source = from->source;
  // Strings are moved out, which leaves `from` with unspecified text until its slot is reset or
  // overwritten.
  to->source_path = std::move(from->source_path);
  to->source_size = from->source_size;
  to->sequence = from->sequence;
  to->video_stream = from->video_stream;
  to->target_path = std::move(from->target_path);
  to->suffix = std::move(from->suffix);
  to->gop = from->gop;
  to->long_edge = from->long_edge;
  to->codec = from->codec;
  to->qp = from->qp;
  to->frames_total.store(from->frames_total.load(std::memory_order_relaxed), std::memory_order_relaxed);
  to->error = std::move(from->error);
  to->encoder_name = from->encoder_name;
  to->started_ns.store(from->started_ns.load(std::memory_order_relaxed), std::memory_order_relaxed);
  to->elapsed_ns = from->elapsed_ns;
  to->load_requested = from->load_requested;
  to->linked = from->linked;
  to->support = from->support;
  to->logger = from->logger;
  to->pending_jobs = from->pending_jobs;
}

bool _any_working(const Transcode_Queue* q) {
  for (int64_t i = 0; i < q->count; i++) {
    // The acquire pairs with the worker's release store of the final state, so a job seen as
    // finished has its other fields visible too.
    if (q->jobs[i].state.load(std::memory_order_acquire) == Transcode_Job_State::working) return true;
  }
  return false;
}

// Finished jobs leave the list, but only while none works.
void _remove_finished(Transcode_Queue* q) {
  // A worker holds the address of its job, so compacting the list under it would put another job
  // into the slot it writes to.
  if (_any_working(q)) return;
  int64_t n = 0;
  for (int64_t i = 0; i < q->count; i++) {
    Transcode_Job_State s = q->jobs[i].state.load(std::memory_order_acquire);
    // A finished proxy stays listed until it is linked; dropping it earlier would lose the link.
    bool over = s == Transcode_Job_State::failed || s == Transcode_Job_State::cancelled ||
                (s == Transcode_Job_State::done && q->jobs[i].linked);
    if (over) continue;
    // Kept jobs slide down in order. From failed, pending, done but unlinked, the pending one goes
    // to slot 0 and the done one to slot 1, slot 2 is reset and the count becomes 2.
    if (n != i) _job_move(&q->jobs[n], &q->jobs[i]);
    n++;
  }
  for (int64_t i = n; i < q->count; i++) _job_reset(&q->jobs[i]);
  q->count = n;
}

// Tells whether a source already has a job under way. A done job that is not linked yet still
// counts, so no second job starts between encoding and linking; failed and cancelled jobs do not
// block a new try.
bool _has_open_job(const Transcode_Queue* q, Asset_Hash source) {
  for (int64_t i = 0; i < q->count; i++) {
    const Transcode_Job& j = q->jobs[i];
    if (j.source != source) continue;
    Transcode_Job_State s = j.state.load(std::memory_order_acquire);
    if (s == Transcode_Job_State::pending || s == Transcode_Job_State::working) return true;
    if (s == Transcode_Job_State::done && !j.linked) return true;
  }
  return false;
}

const Media_Stream* _first_video(const Media_File* m) {
  for (int32_t i = 0; i < m->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    if (m->streams[i].kind == Media_Stream_Kind::video) return &m->streams[i];
  }
  return nullptr;
}

// -- names --------------------------------------------------------------------

std::string _folder_of(const std::string& path) {
  // "/a/b.mov" gives "/a", "/b.mov" gives "/" and a bare "b.mov" gives ".", so the result can be
  // joined or created in each case.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string _join(std::string_view a, std::string_view b) {
  // The path is normalised as text, without looking at the disk or resolving links. An absolute
  // `b` replaces `a` altogether.
  return (std::filesystem::path(a) / std::filesystem::path(b)).lexically_normal().string();
}

// The limit counts bytes, not characters. The target name and the suffix kept in the job both go
// through here, so the two agree.
std::string _cut_suffix(const std::string& suffix) {
  int64_t n = utf8_cut_length((const uint8_t*)suffix.data(), (int64_t)suffix.size(), TRANSCODE_SUFFIX_MAX);
  return suffix.substr(0, (size_t)n);
}

// -- linking ------------------------------------------------------------------

bool _is_builtin_suffix(const std::string& s) {
  for (const char* b : {"_proxy", "-proxy", " proxy"}) {
    if (strcasecmp(s.c_str(), b) == 0) return true;
  }
  return false;
}

void _remember_suffix(Project_Document* d, const std::string& suffix) {
  // Built-in suffixes need no entry, and the list stops growing at 16. A relinked job has an empty
  // suffix, so it adds nothing either.
  if (suffix.empty() || _is_builtin_suffix(suffix) || d->proxy_suffixes.count >= 16) return;
  for (int64_t i = 0; i < d->proxy_suffixes.count; i++) {
    const Fixed_List16_Entry& e = d->proxy_suffixes.entries[i];
    // Suffixes that differ in letter case alone count as one. The entry carries its own length,
    // hence the length test before the bounded comparison.
    if ((size_t)e.length == suffix.size() && strncasecmp(e.text, suffix.data(), suffix.size()) == 0) return;
  }
  Fixed_List16_Entry entry = {};
  entry.length = (int64_t)std::min(suffix.size(), sizeof entry.text);
  std::memcpy(entry.text, suffix.data(), (size_t)entry.length);
  fixed_list16_push(&d->proxy_suffixes, entry);
}

// Fails a job whose encoding had already succeeded, while it is being linked. As in the worker,
// the error text is written before the release store that makes the failure visible.
void _job_fail_on_app(const Transcode_Queue* q, Transcode_Job* job, const char* message) {
  job->error = message;
  LOG_ERRORF(q->logger, "[Transcode] %s failed: %s", job->target_path.c_str(), message);
  job->state.store(Transcode_Job_State::failed, std::memory_order_release);
}

// Linking takes several updates, and each call moves the job on as far as it can: the first asks
// for the proxy to be loaded, later ones return until the load has ended, and the last one changes
// the document.
void _link_finished(Transcode_Queue* q, Transcode_Job* job) {
  Media_Jobs* mj = q->media;
  const Media_Services& s = mj->services;
  if (!job->load_requested) {
    if (s.asset_load) s.asset_load(s.user, job->target_path, nullptr);
    job->load_requested = true;
    return;
  }
  // The proxy is looked up by the hash of its path, the same value the source later stores as its
  // proxy. A null result means there is nothing to link yet, and the next update tries again.
  Asset_Hash proxy_hash = hash_fnv1a64(job->target_path);
  Media_File* proxy = media_lookup(&s, proxy_hash);
  if (!proxy) return;
  Media_Load_State loaded = proxy->load_state.load(std::memory_order_acquire);
  if (loaded == Media_Load_State::fail) {
    // A file that cannot load would keep the source from ever getting a
    // new job.
    job->linked = true;
    _job_fail_on_app(q, job, tr("the proxy file failed to load"));
    return;
  }
  if (loaded != Media_Load_State::done) return;
  // From here on the job is closed whatever happens, so the exits below do not bring it back at
  // the next update.
  job->linked = true;
  Media_File* source = media_lookup(&s, job->source);
  if (!source || source->remove_pending.load(std::memory_order_acquire)) {
    LOG_WARNF(q->logger, "[Transcode] source is gone, proxy left unlinked: %s", job->target_path.c_str());
    return;
  }
  // A job may have taken over an existing file just by its name, so the loaded file still has to
  // prove that it holds a picture.
  if (!_first_video(proxy)) {
    _job_fail_on_app(q, job, tr("output has no video stream"));
    return;
  }
  // A source has one proxy. The earlier one, if it is still known, loses its role before the new
  // link is made.
  if (source->proxy != 0 && source->proxy != proxy_hash) {
    if (Media_File* old = media_lookup(&s, source->proxy)) old->proxy_role = Proxy_Role::none;
    source->proxy = 0;
  }
  Project_Document* d = &mj->project->document;
  // A proxy also serves one source: if another medium of the document is found with this file as
  // its proxy, it lets go first. The search ends at the first match, even when that is the source
  // itself.
  for (int64_t i = 0; i < d->active_media_count; i++) {
    Media_File* m = media_lookup(&s, d->active_media[i].hash);
    if (m && m->proxy == proxy_hash) {
      if (d->active_media[i].hash != job->source) m->proxy = 0;
      break;
    }
  }
  proxy_link_apply(mj, proxy_hash, job->source);
  source->use_proxy = true;
  asset_cache_touch(mj->registry);
  _remember_suffix(d, job->suffix);
  // The checkpoint comes after the link and the suffix, so that one step covers both changes.
  timeline_checkpoint(mj->project->timeline, true, tr("Proxy generated"));
}

// -- the task -----------------------------------------------------------------

struct Audio_Out {
  // Index in the input file, for matching packets; `stream` is the output's own stream and may
  // have another index.
  int32_t source_index;
  AVCodecContext* decoder;
  AVCodecContext* encoder;
  SwrContext* resampler;
  AVStream* stream;
  AVFrame* decoded;
  AVFrame* frame;
  int32_t channels, frame_size;
  // Timestamp of the next encoder frame in samples. It starts at 0 and grows by frame_size,
  // whatever timestamps the source had.
  int64_t next;
  std::vector<float> queue;  // interleaved, not yet encoded
};

struct Scaler {
  SwsContext* ctx;
  // The input geometry the context was built for; _scaler compares it to decide whether the
  // context can be used again.
  int32_t width, height, format;
};

// Everything one job's run opens or allocates. It starts out zeroed, and _run_free releases
// whatever had been reached when the run ended.
struct Run {
  Transcode_Job* job;
  std::string name;  // the target's file name, for log lines
  std::string part;
  Media_Input input{-1, 0, 0};
  Media_Input reader{-1, 0, 0};
  AVFormatContext* in;
  AVStream* video_in;
  AVCodecContext* decoder;
  AVCodecContext* encoder;
  AVFormatContext* out;
  // True while the ".part" file belongs to this run; _run_free then deletes it.
  bool part_made;
  AVStream* video_out;
  std::vector<Audio_Out> audio;
  // The first converts in one step. The other two serve linear sources, with the sRGB table
  // applied between them.
  Scaler scaler, linear_to_rgb, rgb_to_yuv;
  bool linear;
  AVColorSpace matrix;
  AVColorRange range;
  AVColorTransferCharacteristic transfer;
  AVColorPrimaries primaries;
  AVFrame *decoded, *scaled, *rgb;
  AVPacket *packet, *out_packet;
  // The timestamp last given to the encoder, valid once have_pts is set; the next one has to be
  // greater.
  int64_t last_pts;
  bool have_pts;
  int32_t width, height;
  double frame_rate;
  // The first failure's text. It stays empty when a cancel alone stopped the run.
  std::string error;
};

bool _fail(Run* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Records why the run failed and returns false, so a step can return the call itself. A later
// message is dropped, since the first one is closest to the cause. Text beyond 511 bytes is cut
// off by vsnprintf.
bool _fail(Run* r, const char* format, ...) {
  if (!r->error.empty()) return false;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  r->error = text;
  return false;
}

const char* _err(int code) { return ffmpeg_averror_name(code); }

bool _open_input(Run* r) {
  Transcode_Job* job = r->job;
  // An image sequence has no single file to open, so it gets its own demuxer and `input` stays
  // unused.
  if (job->sequence.frame_count > 0) {
    r->in = media_sequence_format_open(job->source_path, job->sequence.start_number, job->sequence.frame_rate,
                                       job->logger);
    if (!r->in) return _fail(r, "could not open the image sequence");
  } else {
    int32_t system_error = 0;
    Media_Input_Open_Result opened = media_input_open(job->source_path.c_str(), &r->input, &system_error);
    if (opened != Media_Input_Open_Result::ok) {
      // The system's error is the default, with EINVAL if there is none. The two named results
      // then override it, so that a missing or empty source gets its own message.
      int code = system_error != 0 ? AVERROR(system_error) : AVERROR(EINVAL);
      if (opened == Media_Input_Open_Result::not_found) code = AVERROR(ENOENT);
      if (opened == Media_Input_Open_Result::empty) code = AVERROR_INVALIDDATA;
      return _fail(r, "could not open the source (%s)", _err(code));
    }
    int32_t code = 0;
    r->in = media_input_format_open(&r->input, &r->reader, job->logger, &code);
    if (!r->in) return _fail(r, "could not open the source (%s)", _err(code ? code : AVERROR_INVALIDDATA));
  }
  // Some containers reveal frame rate, duration or pixel format only once packets have been read,
  // and _plan_picture needs those values.
  int code = avformat_find_stream_info(r->in, nullptr);
  if (code < 0) return _fail(r, "could not open the source (%s)", _err(code));
  return true;
}

bool _open_decoder(Run* r) {
  int32_t index = r->job->video_stream;
  // The index was noted when the job was queued, so it is checked against the file as it is now.
  // -1 stands for a medium without video.
  if (index < 0 || (unsigned)index >= r->in->nb_streams ||
      r->in->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    return _fail(r, "no video stream");
  }
  r->video_in = r->in->streams[index];
  const AVCodec* codec = avcodec_find_decoder(r->video_in->codecpar->codec_id);
  if (!codec) return _fail(r, "no decoder for the source codec");
  r->decoder = avcodec_alloc_context3(codec);
  if (!r->decoder) return _fail(r, "decoder failed to open (%s)", _err(AVERROR(ENOMEM)));
  avcodec_parameters_to_context(r->decoder, r->video_in->codecpar);
  // The decoder needs the unit of the packet timestamps to work out those of its frames.
  r->decoder->pkt_timebase = r->video_in->time_base;
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1
  // thread and holds large machines to 8.
  r->decoder->thread_count = (int)std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8);
  r->decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  int code = avcodec_open2(r->decoder, codec, nullptr);
  if (code < 0) return _fail(r, "decoder failed to open (%s)", _err(code));
  return true;
}

// Settles the output size, the frame rate, the expected frame count and the colour description
// before the encoder opens, because all but the count go into the encoder's context.
bool _plan_picture(Run* r) {
  const AVCodecParameters* p = r->video_in->codecpar;
  if (!transcode_output_size(p->width, p->height, p->sample_aspect_ratio.num, p->sample_aspect_ratio.den,
                             r->job->long_edge, &r->width, &r->height)) {
    return _fail(r, "source has no frame size");
  }
  AVRational rate = r->video_in->avg_frame_rate;
  // The average rate comes first, then the container's base rate, then 30, so the bit rate and the
  // frame estimate have a positive rate to work with.
  if (rate.num <= 0 || rate.den <= 0) rate = r->video_in->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
  r->frame_rate = av_q2d(rate);
  if (r->in->duration > 0) {
    // The container's duration is in microseconds: 10 s at 25 frames per second gives 10000000 /
    // 1e6 * 25 = 250. This is an estimate for progress, and the total stays 0 when the duration is
    // unknown.
    double frames = (double)r->in->duration / 1e6 * r->frame_rate;
    r->job->frames_total.store((int32_t)std::clamp(frames, 0.0, (double)INT32_MAX), std::memory_order_relaxed);
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get((AVPixelFormat)p->format);
  bool rgb = desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
  r->primaries = p->color_primaries;
  r->linear = rgb && p->color_trc == AVCOL_TRC_LINEAR;
  if (rgb) {
    // RGB has no YUV matrix to carry over, so the output becomes limited-range BT.709. A linear
    // source is tagged sRGB because _convert applies that curve to the samples.
    r->matrix = AVCOL_SPC_BT709;
    r->range = AVCOL_RANGE_MPEG;
    r->transfer = r->linear ? AVCOL_TRC_IEC61966_2_1 : p->color_trc;
  } else {
    // YUV keeps the source's description, and the scaler then converts to the same matrix and
    // range it came from.
    r->matrix = p->color_space;
    r->range = p->color_range;
    r->transfer = p->color_trc;
  }
  return true;
}

// Tries the candidates of the job's codec in table order and keeps the first that opens. One that
// fails costs a log line, not the job; the job fails when none is left or a context can't be
// allocated.
bool _open_encoder(Run* r) {
  Transcode_Job* job = r->job;
  const Encoder_Support& support = job->support;
  bool prores = job->codec == Encoder_Codec::prores;
  for (int64_t i = 0; i < ENCODER_CANDIDATE_COUNT; i++) {
    const Encoder_Candidate& c = ENCODER_CANDIDATES[i];
    if (c.codec != job->codec) continue;
    // With probe results at hand, rows that did not open then are skipped. Without them each
    // encoder of the codec that FFmpeg knows is tried.
    if (support.ready && !encoder_has(support.rows[i], encoder_feature_opens)) continue;
    const AVCodec* codec = avcodec_find_encoder_by_name(c.ffmpeg_name);
    if (!codec) continue;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return _fail(r, "frame allocation failed");
    ctx->width = r->width;
    ctx->height = r->height;
    // ProRes is a 10-bit 4:2:2 format; the other codecs get 8-bit 4:2:0, whatever depth the source
    // has.
    ctx->pix_fmt = prores ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV420P;
    // transcode_output_size has already worked the source's pixel shape into the width, so the
    // output's pixels are square.
    ctx->sample_aspect_ratio = AVRational{1, 1};
    ctx->framerate = av_d2q(r->frame_rate, 100000);
    // Sharing the source stream's time base lets decoded timestamps go to the encoder unchanged,
    // variable frame rates included.
    ctx->time_base = r->video_in->time_base;
    ctx->color_primaries = r->primaries;
    ctx->color_trc = r->transfer;
    ctx->colorspace = r->matrix;
    ctx->color_range = r->range;
    ctx->max_b_frames = 0;
    // The same value as maximum and minimum keyframe distance asks for evenly spaced keyframes,
    // which is what makes seeking in a proxy quick. With a GOP of 1 each frame is a keyframe.
    ctx->gop_size = job->gop;
    ctx->keyint_min = job->gop;
    ctx->i_quant_factor = 1.0f;
    // MP4 and MOV keep the codec's parameter sets in the file header, so the encoder has to hand
    // them over as extradata instead of repeating them in the packets.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (job->codec == Encoder_Codec::av1) ctx->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    // For NVENC a GOP size of 0 is the value that selects intra-only coding.
    if (c.kind == Encoder_Kind::nvenc && job->gop == 1) ctx->gop_size = 0;
    uint32_t features = support.ready ? support.rows[i] : c.features;
    // Constant qp is preferred, then constant quality; a plain average bit rate is the last
    // resort, for an encoder that offers neither.
    Encoder_Rate_Method method = encoder_has(features, encoder_feature_rate_control_cqp)   ? Encoder_Rate_Method::cqp
                                 : encoder_has(features, encoder_feature_rate_control_crf) ? Encoder_Rate_Method::crf
                                                                                            : Encoder_Rate_Method::abr;
    // 0.15 bits per pixel: 960x540 at 30 frames per second comes to about 2.3 Mbit/s.
    int64_t bitrate = (int64_t)(r->frame_rate * r->width * r->height * 0.15);
    if (method == Encoder_Rate_Method::abr) ctx->bit_rate = bitrate;
    if (prores) {
      // Profile 0 is ProRes 422 Proxy, which matches the 'apco' tag set in _open_output. ProRes
      // frames are all intra, so the bit rate and GOP chosen above are replaced.
      ctx->profile = 0;
      ctx->bit_rate = 0;
      ctx->gop_size = 1;
      ctx->keyint_min = 1;
    }
    Encoder_Advanced advanced = {};
    advanced.speed = Encoder_Speed::fast;
    advanced.keyframe_seconds = 2;
    advanced.b_frame_count = 3;
    advanced.aq_strength = 8;
    AVDictionary* options = nullptr;
    encoder_set_codec_options(ctx, c, &options, false, false, method, job->qp, bitrate, false, advanced);
    int code = avcodec_open2(ctx, codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed after
    // success and failure alike.
    av_dict_free(&options);
    if (code < 0) {
      LOG_INFOF(job->logger, "[Transcode] %s: encoder %s did not open (%s)", r->name.c_str(), c.ffmpeg_name,
                _err(code));
      avcodec_free_context(&ctx);
      continue;
    }
    // Indexed by the method's value, so the names have to stay in the order of the enumeration.
    static const char* const METHODS[] = {"cqp", "crf", "capped_crf", "qvbr", "cbr", "abr"};
    r->encoder = ctx;
    job->encoder_name = c.ffmpeg_name;
    LOG_INFOF(job->logger, "[Transcode] %s: %dx%d -> %dx%d via %s (%s, qp %d, gop %d)", r->name.c_str(),
              r->video_in->codecpar->width, r->video_in->codecpar->height, r->width, r->height, c.ffmpeg_name,
              METHODS[(int)method], job->qp, ctx->gop_size);
    return true;
  }
  return _fail(r, "no %s encoder opened, see the log", encoder_codec_name(job->codec));
}

bool _open_output(Run* r) {
  std::error_code ignored;
  // An error here is ignored because it shows up again, with a proper message, when _open_file
  // can't create the file in that folder.
  std::filesystem::create_directories(_folder_of(r->job->target_path), ignored);
  bool prores = r->job->codec == Encoder_Codec::prores;
  // The container is named outright, since FFmpeg could not guess it from a path that ends in
  // ".part".
  avformat_alloc_output_context2(&r->out, nullptr, prores ? "mov" : "mp4", r->part.c_str());
  if (!r->out) return _fail(r, "output muxer unavailable");
  r->video_out = avformat_new_stream(r->out, nullptr);
  if (!r->video_out) return _fail(r, "output muxer unavailable");
  // This has to follow the opening of the encoder, which is what fills in the extradata copied
  // here.
  avcodec_parameters_from_context(r->video_out->codecpar, r->encoder);
  r->video_out->time_base = r->encoder->time_base;
  r->video_out->avg_frame_rate = r->encoder->framerate;
  if (prores) r->video_out->codecpar->codec_tag = MKTAG('a', 'p', 'c', 'o');
  size_t size = 0;
  // The picture is encoded as stored, not rotated, so the display matrix has to travel along or a
  // rotated clip would show a proxy lying on its side.
  const uint8_t* matrix = av_stream_get_side_data(r->video_in, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix && size > 0) {
    uint8_t* copy = av_stream_new_side_data(r->video_out, AV_PKT_DATA_DISPLAYMATRIX, size);
    if (copy) std::memcpy(copy, matrix, size);
  }
  return true;
}

// The encoder's layout for `channels`: the default one when the encoder
// takes it, else the first it lists with that many channels.
AVChannelLayout _aac_layout(const AVCodec* codec, int32_t channels) {
  AVChannelLayout layout = {};
  av_channel_layout_default(&layout, channels);
  // Without a list the encoder states no restriction, and the default layout goes as it is.
  if (!codec->ch_layouts) return layout;
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; l++) {
    // The comparison gives 0 for equal layouts, hence the negation.
    if (!av_channel_layout_compare(l, &layout)) return layout;
  }
  for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; l++) {
    if (l->nb_channels == channels) {
      av_channel_layout_uninit(&layout);
      av_channel_layout_copy(&layout, l);
      return layout;
    }
  }
  // Nothing fits: the default goes back anyway, and if the encoder refuses it, _open_audio leaves
  // this stream out.
  return layout;
}

void _audio_free(Audio_Out* a) {
  avcodec_free_context(&a->decoder);
  avcodec_free_context(&a->encoder);
  swr_free(&a->resampler);
  av_frame_free(&a->decoded);
  av_frame_free(&a->frame);
}

// Sets up a decoder, a resampler and an AAC encoder for each audio stream. Audio is optional: a
// stream that can't be set up is left out and the job goes on. It runs before _open_file, because
// the header fixes the file's list of streams.
void _open_audio(Run* r) {
  const AVCodec* aac = avcodec_find_encoder_by_name("aac");
  if (!aac) return;
  r->audio.reserve(r->in->nb_streams);
  for (unsigned i = 0; i < r->in->nb_streams; i++) {
    const AVStream* st = r->in->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) continue;
    Audio_Out a = {};
    a.source_index = (int32_t)i;
    a.decoder = avcodec_alloc_context3(codec);
    if (!a.decoder || avcodec_parameters_to_context(a.decoder, st->codecpar) < 0) {
      _audio_free(&a);
      continue;
    }
    a.decoder->pkt_timebase = st->time_base;
    if (avcodec_open2(a.decoder, codec, nullptr) < 0) {
      _audio_free(&a);
      continue;
    }
    int32_t reported = a.decoder->ch_layout.nb_channels;
    // An unknown channel count is taken as stereo, and more than 8 channels are mixed down to 8.
    a.channels = reported <= 0 ? 2 : std::clamp(reported, 1, 8);
    a.encoder = avcodec_alloc_context3(aac);
    int code = a.encoder ? 0 : AVERROR(ENOMEM);
    if (a.encoder) {
      a.encoder->sample_rate = AUDIO_RATE;
      a.encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
      // 64 kbit/s a channel: 128 for stereo, 384 for six channels.
      a.encoder->bit_rate = 64000LL * a.channels;
      a.encoder->time_base = AVRational{1, AUDIO_RATE};
      a.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      a.encoder->ch_layout = _aac_layout(aac, a.channels);
      code = avcodec_open2(a.encoder, aac, nullptr);
    }
    if (code < 0) {
      LOG_WARNF(r->job->logger, "[Transcode] %s: audio encoder failed on stream %d (%s)", r->name.c_str(), (int)i,
                _err(code));
      _audio_free(&a);
      continue;
    }
    AVChannelLayout in_layout = {};
    // The resampler needs a real layout. When the decoder gives just a channel count, the default
    // layout for that count stands in.
    if (reported > 0 && a.decoder->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_copy(&in_layout, &a.decoder->ch_layout);
    } else {
      av_channel_layout_default(&in_layout, reported > 0 ? reported : 2);
    }
    // The resampler's output is interleaved float, so it can be appended to one queue;
    // _audio_drain splits it into the planes the encoder wants.
    code = swr_alloc_set_opts2(&a.resampler, &a.encoder->ch_layout, AV_SAMPLE_FMT_FLT, AUDIO_RATE, &in_layout,
                               a.decoder->sample_fmt, a.decoder->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    if (code >= 0) code = swr_init(a.resampler);
    // An encoder that states no frame size gets blocks of 1024 samples.
    a.frame_size = a.encoder->frame_size > 0 ? a.encoder->frame_size : 1024;
    a.decoded = av_frame_alloc();
    a.frame = av_frame_alloc();
    if (code >= 0 && (!a.decoded || !a.frame)) code = AVERROR(ENOMEM);
    if (code >= 0) {
      a.frame->format = AV_SAMPLE_FMT_FLTP;
      a.frame->nb_samples = a.frame_size;
      a.frame->sample_rate = AUDIO_RATE;
      code = av_channel_layout_copy(&a.frame->ch_layout, &a.encoder->ch_layout);
      if (code >= 0) code = av_frame_get_buffer(a.frame, 0);
    }
    if (code >= 0) {
      // The output stream is created last, once nothing else can fail. It can't be taken back, so
      // an earlier failure would leave an empty stream in the file.
      a.stream = avformat_new_stream(r->out, nullptr);
      if (!a.stream) code = AVERROR(ENOMEM);
    }
    if (code < 0) {
      LOG_WARNF(r->job->logger, "[Transcode] %s: audio encoder failed on stream %d (%s)", r->name.c_str(), (int)i,
                _err(code));
      _audio_free(&a);
      continue;
    }
    avcodec_parameters_from_context(a.stream->codecpar, a.encoder);
    a.stream->time_base = a.encoder->time_base;
    // The vector's copy takes over the raw pointers, so the local one must not be freed from here
    // on.
    r->audio.push_back(std::move(a));
  }
  LOG_INFOF(r->job->logger, "[Transcode] %s: %d audio stream(s)", r->name.c_str(), (int)r->audio.size());
}

bool _open_file(Run* r) {
  // "<target>.part" is this job's own name: a leftover of an interrupted
  // run goes, and the new file is made here, never opened through a link.
  ::unlink(r->part.c_str());
  int fd = ::open(r->part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return _fail(r, "could not create the output file (%s)", _err(AVERROR(errno)));
  ::close(fd);
  // From this point a failed or cancelled run removes the file in _run_free.
  r->part_made = true;
  AVDictionary* io_options = nullptr;
  av_dict_set(&io_options, "protocol_whitelist", "file", 0);
  av_opt_set(r->out, "protocol_whitelist", "file", 0);
  // The explicit "file:" keeps a path that contains a colon from being read as some other
  // protocol.
  std::string url = "file:" + r->part;
  int code = avio_open2(&r->out->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &io_options);
  av_dict_free(&io_options);
  if (code < 0) return _fail(r, "could not create the output file (%s)", _err(code));
  // The faststart pass opens the file again by this name.
  av_free(r->out->url);
  r->out->url = av_strdup(url.c_str());
  AVDictionary* options = nullptr;
  // Moves the index to the front of the file when the trailer is written, so a reader finds it
  // without seeking to the end.
  av_dict_set(&options, "movflags", "+faststart", 0);
  code = avformat_write_header(r->out, &options);
  av_dict_free(&options);
  if (code < 0) return _fail(r, "could not write the output header (%s)", _err(code));
  return true;
}

// Every packet the encoder has ready goes to the file.
bool _drain(Run* r, AVCodecContext* encoder, AVStream* stream, bool count) {
  for (;;) {
    int code = avcodec_receive_packet(encoder, r->out_packet);
    // EAGAIN means the encoder wants more input, EOF that it has been flushed and is empty; both
    // are a normal end here.
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    // No message is set for errors, since the caller knows whether it was writing video or audio.
    if (code < 0) return false;
    r->out_packet->stream_index = stream->index;
    // The muxer may have replaced the stream's time base while writing the header, so it is read
    // from the stream for each packet.
    av_packet_rescale_ts(r->out_packet, encoder->time_base, stream->time_base);
    // The muxer may hold packets back to order the streams by time. The write also takes over the
    // packet's data, so the unref that follows finds an empty packet.
    code = av_interleaved_write_frame(r->out, r->out_packet);
    av_packet_unref(r->out_packet);
    if (code < 0) return false;
    // Counts video packets written, not frames decoded. _frames also uses this to tell whether the
    // output has a picture at all.
    if (count) r->job->frames_done.fetch_add(1, std::memory_order_relaxed);
  }
}

bool _scaler(Scaler* s, int32_t w, int32_t h, int32_t format, int32_t out_w, int32_t out_h, int32_t out_format,
             const Run* r, bool source_side) {
  // The context is rebuilt when the input's size or format changes in mid-stream. The output side
  // is not compared, since it stays the same for each scaler throughout a run.
  if (s->ctx && s->width == w && s->height == h && s->format == format) return true;
  sws_freeContext(s->ctx);
  s->ctx = sws_alloc_context();
  if (!s->ctx) return false;
  av_opt_set_int(s->ctx, "srcw", w, 0);
  av_opt_set_int(s->ctx, "srch", h, 0);
  av_opt_set_int(s->ctx, "src_format", format, 0);
  av_opt_set_int(s->ctx, "dstw", out_w, 0);
  av_opt_set_int(s->ctx, "dsth", out_h, 0);
  av_opt_set_int(s->ctx, "dst_format", out_format, 0);
  av_opt_set_int(s->ctx, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(s->ctx, "threads", 2, 0);
  if (sws_init_context(s->ctx, nullptr, nullptr) < 0) {
    sws_freeContext(s->ctx);
    // Cleared so that _run_free does not free it a second time.
    s->ctx = nullptr;
    return false;
  }
  const AVCodecParameters* p = r->video_in->codecpar;
  // On the source side the stream's own matrix and range apply. The second step of the linear path
  // reads the full-range RGB made by the first.
  int src_space = source_side ? p->color_space : AVCOL_SPC_BT709;
  bool src_full = source_side ? p->color_range == AVCOL_RANGE_JPEG : true;
  const AVPixFmtDescriptor* out_desc = av_pix_fmt_desc_get((AVPixelFormat)out_format);
  bool out_rgb = out_desc && (out_desc->flags & AV_PIX_FMT_FLAG_RGB);
  // RGB output uses the full range; YUV output follows the range planned for the encoder, so
  // samples and file tags agree.
  bool dst_full = out_rgb || r->range == AVCOL_RANGE_JPEG;
  // Brightness stays at 0, while contrast and saturation are 16.16 fixed point, where 1 << 16 is
  // 1.0: no change.
  sws_setColorspaceDetails(s->ctx, sws_getCoefficients(src_space), src_full, sws_getCoefficients(r->matrix), dst_full,
                           0, 1 << 16, 1 << 16);
  s->width = w;
  s->height = h;
  s->format = format;
  return true;
}

// The sRGB encoding of a linear 16-bit value.
const uint16_t* _srgb_table() {
  static uint16_t table[65536];
  static std::once_flag once;
  // Several jobs can run at once and share the table; call_once makes the first one build it while
  // the others wait.
  std::call_once(once, [] {
    for (int i = 0; i < 65536; i++) {
      double v = i / 65535.0;
      // The standard sRGB curve, a straight line near black and a power above it. Linear 0.5
      // becomes about 0.735, and 0 and 65535 map to themselves.
      double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
      table[i] = (uint16_t)std::clamp(std::lround(e * 65535.0), 0L, 65535L);
    }
  });
  return table;
}

bool _convert(Run* r, const AVFrame* f) {
  // The encoder may still hold a reference to the previous picture's buffer. This gives the frame
  // a fresh buffer in that case, so the picture isn't overwritten while it is being encoded.
  if (av_frame_make_writable(r->scaled) < 0) return _fail(r, "frame allocation failed");
  int32_t out_format = r->scaled->format;
  if (!r->linear) {
    if (!_scaler(&r->scaler, f->width, f->height, f->format, r->width, r->height, out_format, r, true)) return false;
    return sws_scale(r->scaler.ctx, f->data, f->linesize, 0, f->height, r->scaled->data, r->scaled->linesize) > 0;
  }
  // Linear sources are scaled while still linear, at 16 bits a channel, and get the sRGB curve
  // afterwards. Going to 8 bits first would leave too few steps in the shadows.
  if (!_scaler(&r->linear_to_rgb, f->width, f->height, f->format, r->width, r->height, AV_PIX_FMT_RGBA64, r, true)) {
    return false;
  }
  if (!_scaler(&r->rgb_to_yuv, r->width, r->height, AV_PIX_FMT_RGBA64, r->width, r->height, out_format, r, false)) {
    return false;
  }
  if (sws_scale(r->linear_to_rgb.ctx, f->data, f->linesize, 0, f->height, r->rgb->data, r->rgb->linesize) <= 0) {
    return false;
  }
  const uint16_t* table = _srgb_table();
  for (int32_t y = 0; y < r->height; y++) {
    // linesize counts bytes and may include padding, so the row is found in bytes before the cast
    // to 16-bit values.
    auto* row = (uint16_t*)(r->rgb->data[0] + (ptrdiff_t)y * r->rgb->linesize[0]);
    for (int32_t x = 0; x < r->width; x++) {
      // Three of the four channels go through the table; alpha isn't a light value and stays as it
      // is.
      for (int k = 0; k < 3; k++) row[4 * x + k] = table[row[4 * x + k]];
    }
  }
  return sws_scale(r->rgb_to_yuv.ctx, r->rgb->data, r->rgb->linesize, 0, r->height, r->scaled->data,
                   r->scaled->linesize) > 0;
}

bool _encode_video(Run* r, const AVFrame* f) {
  // The frame's own timestamp comes first, then the decoder's best guess, then one past the last,
  // and 0 for a first frame that has neither.
  int64_t pts = f->pts != AV_NOPTS_VALUE                      ? f->pts
                : f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp
                : r->have_pts                                ? r->last_pts + 1
                                                             : 0;
  // Encoders and muxers need rising timestamps. Source values 10, 10, 11 go out as 10, 11, 12: a
  // repeated one is moved by a tick and the frame is kept.
  if (r->have_pts && pts <= r->last_pts) pts = r->last_pts + 1;
  r->last_pts = pts;
  r->have_pts = true;
  if (f->width <= 0 || f->height <= 0 || !_convert(r, f)) return _fail(r, "frame conversion failed");
  r->scaled->pts = pts;
  int code = avcodec_send_frame(r->encoder, r->scaled);
  if (code < 0) {
    return _fail(r, "encoder rejected frame %d (%s)", r->job->frames_done.load(std::memory_order_relaxed),
                 _err(code));
  }
  if (!_drain(r, r->encoder, r->video_out, true)) return _fail(r, "write failed (disk full?)");
  return true;
}

// Whole encoder frames of the queued samples; with `flush` the rest too,
// padded with silence.
bool _audio_drain(Run* r, Audio_Out* a, bool flush) {
  // Counted in floats, not samples: 1024 samples of stereo make 2048 queue entries.
  size_t whole = (size_t)a->frame_size * (size_t)a->channels;
  size_t head = 0;
  bool ok = true;
  // With 5000 stereo floats queued and frames of 1024 samples, two frames take 4096 and 904 stay
  // for the next call. A flush sends those as 452 samples followed by 572 of silence.
  while (ok && (a->queue.size() - head >= whole || (flush && a->queue.size() > head))) {
    // As with video, the encoder may still refer to the last frame's buffer.
    if (av_frame_make_writable(a->frame) < 0) {
      ok = false;
      break;
    }
    size_t samples = std::min(whole, a->queue.size() - head) / (size_t)a->channels;
    const float* q = a->queue.data() + head;
    for (int32_t c = 0; c < a->channels; c++) {
      auto* plane = (float*)a->frame->extended_data[c];
      for (size_t s = 0; s < samples; s++) plane[s] = q[s * (size_t)a->channels + (size_t)c];
      std::fill(plane + samples, plane + a->frame_size, 0.0f);
    }
    a->frame->pts = a->next;
    a->next += a->frame_size;
    // At least one sample is taken each time, so the loop ends even if the rest is smaller than
    // one sample of all channels; the next line keeps the position inside the queue.
    head += std::max<size_t>(samples, 1) * (size_t)a->channels;
    head = std::min(head, a->queue.size());
    ok = avcodec_send_frame(a->encoder, a->frame) >= 0 && _drain(r, a->encoder, a->stream, false);
  }
  // The used part is removed once after the loop, because erasing per frame would move the
  // remaining samples again and again.
  a->queue.erase(a->queue.begin(), a->queue.begin() + (ptrdiff_t)head);
  return ok;
}

// Appends one decoded frame to the queue at the output rate. A null frame instead draws out the
// samples the resampler still holds back.
bool _resample(Run* r, Audio_Out* a, const AVFrame* f) {
  int capacity = swr_get_out_samples(a->resampler, f ? f->nb_samples : 0);
  if (capacity < 0) return false;
  if (capacity == 0) return true;
  size_t before = a->queue.size();
  // The capacity is an upper bound, so the queue grows by that much first and shrinks to the real
  // count after the conversion. The write pointer is taken after the resize, which may move the
  // data.
  a->queue.resize(before + (size_t)capacity * (size_t)a->channels);
  auto* out = (uint8_t*)(a->queue.data() + before);
  int got = swr_convert(a->resampler, &out, capacity, f ? (const uint8_t**)f->extended_data : nullptr,
                        f ? f->nb_samples : 0);
  a->queue.resize(before + (size_t)std::max(got, 0) * (size_t)a->channels);
  (void)r;
  return got >= 0;
}

// Decoded frames of one stream; a damaged packet is skipped, as players do.
bool _decode_video(Run* r, const AVPacket* p) {
  // A null packet puts the decoder into draining, and the loop then receives the frames it was
  // holding back. Emptying it after each packet also leaves room for the next one.
  avcodec_send_packet(r->decoder, p);
  for (;;) {
    int code = avcodec_receive_frame(r->decoder, r->decoded);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    // A decoding error ends this packet's frames without failing the job; an encoding or write
    // error below does fail it.
    if (code < 0) return true;
    bool ok = _encode_video(r, r->decoded);
    av_frame_unref(r->decoded);
    if (!ok) return false;
  }
}

bool _decode_audio(Run* r, Audio_Out* a, const AVPacket* p) {
  avcodec_send_packet(a->decoder, p);
  for (;;) {
    int code = avcodec_receive_frame(a->decoder, a->decoded);
    if (code < 0) break;
    bool ok = _resample(r, a, a->decoded);
    av_frame_unref(a->decoded);
    if (!ok) return _fail(r, "audio encode failed");
  }
  // Only whole encoder frames leave the queue here, even at the end of the input, because the
  // resampler's tail still has to be added behind them.
  if (!_audio_drain(r, a, false)) return _fail(r, "audio encode failed");
  return true;
}

// Checked between packets, and once more by the worker to tell a cancelled run from a failed one.
bool _cancelled(const Run* r) { return r->job->cancel.load(std::memory_order_acquire); }

// False on failure and on cancel.
bool _frames(Run* r) {
  r->decoded = av_frame_alloc();
  r->scaled = av_frame_alloc();
  r->packet = av_packet_alloc();
  r->out_packet = av_packet_alloc();
  if (!r->decoded || !r->scaled || !r->packet || !r->out_packet) return _fail(r, "frame allocation failed");
  // The frame carries the encoder's format and the planned colour tags, so the encoder gets
  // pictures that match its own settings.
  r->scaled->format = r->encoder->pix_fmt;
  r->scaled->width = r->width;
  r->scaled->height = r->height;
  r->scaled->color_primaries = r->primaries;
  r->scaled->color_trc = r->transfer;
  r->scaled->colorspace = r->matrix;
  r->scaled->color_range = r->range;
  if (av_frame_get_buffer(r->scaled, 0) < 0) return _fail(r, "frame allocation failed");
  if (r->linear) {
    r->rgb = av_frame_alloc();
    if (!r->rgb) return _fail(r, "frame allocation failed");
    r->rgb->format = AV_PIX_FMT_RGBA64;
    r->rgb->width = r->width;
    r->rgb->height = r->height;
    if (av_frame_get_buffer(r->rgb, 0) < 0) return _fail(r, "frame allocation failed");
  }
  int32_t video = r->video_in->index;
  for (;;) {
    // No error text is set; the worker recognises this end by the cancel flag.
    if (_cancelled(r)) return false;
    if (av_read_frame(r->in, r->packet) < 0) break;
    bool ok = true;
    if (r->packet->stream_index == video) {
      ok = _decode_video(r, r->packet);
    } else {
      // Packets of streams without an entry here, such as subtitles or audio that could not be
      // opened, match nothing and are dropped.
      for (Audio_Out& a : r->audio) {
        if (a.source_index == r->packet->stream_index) ok = _decode_audio(r, &a, r->packet);
      }
    }
    av_packet_unref(r->packet);
    if (!ok) return false;
  }
  if (_cancelled(r)) return false;
  // Draining goes from front to back: first the decoders, then the video encoder, and for each
  // audio stream the resampler, the padded rest of the queue and its encoder. Flushing an encoder
  // earlier would end it before its last input arrived.
  if (!_decode_video(r, nullptr)) return false;
  for (Audio_Out& a : r->audio) {
    if (!_decode_audio(r, &a, nullptr)) return false;
  }
  // The end of input: every encoder gives what it holds.
  avcodec_send_frame(r->encoder, nullptr);
  if (!_drain(r, r->encoder, r->video_out, true)) return _fail(r, "write failed (disk full?)");
  for (Audio_Out& a : r->audio) {
    if (!_resample(r, &a, nullptr) || !_audio_drain(r, &a, true)) return _fail(r, "audio encode failed");
    avcodec_send_frame(a.encoder, nullptr);
    if (!_drain(r, a.encoder, a.stream, false)) return _fail(r, "write failed (disk full?)");
  }
  // A file without a picture is no proxy, whatever the container says.
  if (r->job->frames_done.load(std::memory_order_relaxed) == 0) return _fail(r, "no video frames decoded");
  return true;
}

bool _finish(Run* r) {
  // Writes out the packets the muxer still holds, then the index, and runs the faststart pass.
  int code = av_write_trailer(r->out);
  if (code < 0) return _fail(r, "could not finalize the output file (%s)", _err(code));
  // Closing flushes the last buffered bytes, so a full disk may show up only here.
  code = avio_closep(&r->out->pb);
  if (code < 0) return _fail(r, "could not finalize the output file (%s)", _err(code));
  // The data has to reach the disk before the rename, or a crash could leave an incomplete file
  // under the final name. A descriptor opened for reading is enough for fsync.
  int fd = ::open(r->part.c_str(), O_RDONLY | O_CLOEXEC);
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  // Saved at once, since close may overwrite errno.
  int sync_error = errno;
  if (fd >= 0) ::close(fd);
  if (!synced) return _fail(r, "could not finalize the output file (%s)", _err(AVERROR(sync_error)));
  // The rename replaces an older proxy in one step.
  if (::rename(r->part.c_str(), r->job->target_path.c_str()) != 0) {
    return _fail(r, "could not rename the output file (%s)", _err(AVERROR(errno)));
  }
  // The name no longer exists, so _run_free has nothing to delete.
  r->part_made = false;
  return true;
}

// Works from any point the run reached, since the FFmpeg free calls accept null pointers. It runs
// after success as well.
void _run_free(Run* r) {
  if (r->out) {
    // _finish leaves this pointer null, so the file is closed here only when the run stopped
    // early.
    if (r->out->pb) avio_closep(&r->out->pb);
    avformat_free_context(r->out);
  }
  for (Audio_Out& a : r->audio) _audio_free(&a);
  avcodec_free_context(&r->decoder);
  avcodec_free_context(&r->encoder);
  for (Scaler* s : {&r->scaler, &r->linear_to_rgb, &r->rgb_to_yuv}) sws_freeContext(s->ctx);
  av_frame_free(&r->decoded);
  av_frame_free(&r->scaled);
  av_frame_free(&r->rgb);
  av_packet_free(&r->packet);
  av_packet_free(&r->out_packet);
  // The demuxer goes before the input it was opened on.
  media_format_close(&r->in);
  media_input_close(&r->input);
  if (r->part_made) ::unlink(r->part.c_str());
}

}  // namespace

// Fills the free places up to TRANSCODE_RUNNING_MAX with pending jobs, the earliest in the list
// first, and returns how many it started. Jobs from earlier calls that still work take up places
// too.
int64_t transcode_jobs_start(Transcode_Job* jobs, int64_t count, Worker_Pool* pool,
                             std::atomic<int32_t>* pending_jobs) {
  int64_t working = 0;
  for (int64_t i = 0; i < count; i++) {
    working += jobs[i].state.load(std::memory_order_acquire) == Transcode_Job_State::working;
  }
  int64_t started = 0;
  for (int64_t i = 0; i < count && working < TRANSCODE_RUNNING_MAX; i++) {
    if (jobs[i].state.load(std::memory_order_acquire) != Transcode_Job_State::pending) continue;
    // The state changes before the task is queued, so the next call can't start the same job
    // twice, and the worker can't have its final state overwritten by this store.
    jobs[i].state.store(Transcode_Job_State::working, std::memory_order_release);
    jobs[i].pending_jobs = pending_jobs;
    // Counted before the task exists; a quick worker could otherwise subtract first and take the
    // counter below what is really running.
    pending_jobs->fetch_add(1);
    pool_add_task(pool, nullptr, transcode_thread_run, &jobs[i], i);
    working++;
    started++;
  }
  return started;
}

void transcode_jobs_cancel_all(Transcode_Job* jobs, int64_t count) {
  for (int64_t i = 0; i < count; i++) {
    Transcode_Job_State s = jobs[i].state.load(std::memory_order_acquire);
    if (s == Transcode_Job_State::pending) {
      // A pending job has no worker that could react to a flag, so it is closed on the spot. A
      // working one gets the flag and stores its own final state.
      jobs[i].state.store(Transcode_Job_State::cancelled, std::memory_order_release);
    } else if (s == Transcode_Job_State::working) {
      jobs[i].cancel.store(true, std::memory_order_release);
    }
  }
}

void transcode_job_cancel(Transcode_Job* job) {
  // Only the application thread starts a job, so a pending one cannot start
  // meanwhile; the exchange keeps a finished state from being overwritten.
  Transcode_Job_State s = Transcode_Job_State::pending;
  if (job->state.compare_exchange_strong(s, Transcode_Job_State::cancelled, std::memory_order_acq_rel)) return;
  // The failed exchange has put the actual state into `s`. A job that is already over is left
  // alone.
  if (s == Transcode_Job_State::working) job->cancel.store(true, std::memory_order_release);
}

// True when clearing would lose nothing: no job waits or works, and no finished proxy still needs
// its link. Failed and cancelled jobs don't stand in the way, and an empty list is clearable.
bool transcode_jobs_clearable(const Transcode_Queue* q) {
  for (int64_t i = 0; i < q->count; i++) {
    Transcode_Job_State s = q->jobs[i].state.load(std::memory_order_acquire);
    if (s == Transcode_Job_State::pending || s == Transcode_Job_State::working) return false;
    if (s == Transcode_Job_State::done && !q->jobs[i].linked) return false;
  }
  return true;
}

bool transcode_jobs_clear(Transcode_Queue* q) {
  if (!transcode_jobs_clearable(q)) return false;
  for (int64_t i = 0; i < q->count; i++) _job_reset(&q->jobs[i]);
  q->count = 0;
  return true;
}

void transcode_thread_run(Pool_Task* task) {
  auto* job = (Transcode_Job*)task->data;
  // Copied up front because the job must not be touched once its final state is stored, and the
  // counter is lowered after that.
  std::atomic<int32_t>* pending = job->pending_jobs;
  const Logger* logger = job->logger;
  int64_t started = clock_monotonic_ns();
  job->started_ns.store(started, std::memory_order_release);
  // Zeroed pointers let _run_free tell what was opened when an early step fails.
  Run r = {};
  r.job = job;
  size_t slash = job->target_path.rfind('/');
  r.name = slash == std::string::npos ? job->target_path : job->target_path.substr(slash + 1);
  r.part = job->target_path + ".part";
  // The order matters: the decoder needs the demuxer's streams, the plan needs the decoder's
  // stream, the encoder needs the planned size and colours, and the muxer needs the opened
  // encoder. The first failure skips the rest.
  bool ok = _open_input(&r) && _open_decoder(&r) && _plan_picture(&r) && _open_encoder(&r) && _open_output(&r);
  if (ok) _open_audio(&r);
  ok = ok && _open_file(&r) && _frames(&r) && _finish(&r);
  // Cleaning up before the final state is stored means that a job seen as over has its files
  // closed and an unfinished part file removed.
  _run_free(&r);
  job->elapsed_ns = clock_monotonic_ns() - started;
  Transcode_Job_State final_state = Transcode_Job_State::done;
  if (ok) {
    LOG_INFOF(logger, "[Transcode] done: %s (%.1fs)", job->target_path.c_str(), job->elapsed_ns / 1e9);
  } else if (_cancelled(&r)) {
    LOG_INFOF(logger, "[Transcode] cancelled: %s", r.name.c_str());
    final_state = Transcode_Job_State::cancelled;
  } else {
    LOG_ERRORF(logger, "[Transcode] %s failed: %s", r.name.c_str(), r.error.c_str());
    // The log gets the whole text; the job keeps at most 128 bytes of it.
    int64_t n = utf8_cut_length((const uint8_t*)r.error.data(), (int64_t)r.error.size(), ERROR_MAX);
    job->error = r.error.substr(0, (size_t)n);
    final_state = Transcode_Job_State::failed;
  }
  // The job may move as soon as its state is final: nothing of it is read after.
  job->state.store(final_state, std::memory_order_release);
  // Last of all, so a counter of zero means that no worker touches a job any more.
  if (pending) pending->fetch_sub(1);
}

bool transcode_output_size(int32_t coded_width, int32_t coded_height, int32_t sar_num, int32_t sar_den,
                           int64_t long_edge, int32_t* width, int32_t* height) {
  // Non-square pixels are worked into the width: 1440x1080 with a ratio of 4:3 counts as
  // 1920x1080. A missing ratio counts as square.
  double aspect = sar_num > 0 && sar_den > 0 ? (double)sar_num / sar_den : 1.0;
  double w = coded_width * aspect, h = coded_height;
  double longer = std::max(w, h);
  if (!(longer > 0)) return false;
  // -1 means half the size and -2 a quarter; other values are the longer side in pixels. 1920x1080
  // gives 960x540 for -1, 480x270 for -2 and 1280x720 for 1280.
  double target = long_edge == -1 ? longer / 2 : long_edge == -2 ? longer / 4 : (double)long_edge;
  // The limit of 1 keeps a small source at its own size instead of enlarging it.
  double scale = std::min(target / longer, 1.0);
  double out_w = std::floor(w * scale + 0.5), out_h = std::floor(h * scale + 0.5);
  // Written as a negated test so that NaN fails too. The sizes are then rounded down to even,
  // which 4:2:0 needs: half of 854x480 is 427x240 and becomes 426x240.
  if (!(out_w >= 2 && out_h >= 2) || out_w > INT32_MAX || out_h > INT32_MAX) return false;
  *width = (int32_t)out_w & ~1;
  *height = (int32_t)out_h & ~1;
  return true;
}

int32_t transcode_quality_qp(float quality, Encoder_Codec codec) {
  double q = std::clamp((double)quality, 0.0, 1.0);
  double range = codec == Encoder_Codec::av1 ? 63 : 51;
  // A straight line from the codec's worst qp at quality 0 to 18 at quality 1. Quality 0.5 gives 9
  // + 25.5 = 34.5, rounded to 35, with a range of 51, and 9 + 31.5 = 40.5, rounded to 41, for AV1.
  return (int32_t)std::lround(q * 18 + range * (1 - q));
}

// Builds the proxy's path from the settings and the source path alone, so the same input gives the
// same file again. This is what lets enqueueing find a proxy made earlier.
std::string transcode_target_path(const App_Config& config, const std::string& source_path,
                                  const std::string& project_path, const Platform_Folders* folders) {
  std::string folder;
  if (config.proxy_location == Proxy_Location::next_to_source) {
    folder = _join(_folder_of(source_path), "proxies");
  } else if (config.proxy_location == Proxy_Location::custom && !config.proxy_dir.empty()) {
    // A custom location without a folder falls through to the project's folder, and without a
    // saved project to the user's videos.
    folder = config.proxy_dir;
  } else if (!project_path.empty()) {
    folder = _join(_folder_of(project_path), "Proxies");
  } else {
    std::string videos = folders && !folders->videos.empty() ? folders->videos
                         : folders                           ? _join(folders->home, "Videos")
                                                             : std::string(".");
    folder = _join(videos, "Proxies");
  }
  size_t slash = source_path.rfind('/');
  std::string file = slash == std::string::npos ? source_path : source_path.substr(slash + 1);
  size_t dot = file.rfind('.');
  // A leading dot doesn't start an extension: ".clip" stays whole, while "clip.v2.mov" becomes
  // "clip.v2".
  std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
  uint64_t h = hash_fnv1a64(source_path);
  char tag[16];
  // Folds the 64-bit hash of the full path into 8 hex digits, so that sources of the same name
  // from different folders get separate proxies in a shared folder.
  std::snprintf(tag, sizeof tag, "_%08x", (uint32_t)(h >> 32) ^ (uint32_t)h);
  std::string name = config.proxy_prefix + stem + _cut_suffix(config.proxy_suffix) + tag +
                     (config.proxy_codec == Encoder_Codec::prores ? ".mov" : ".mp4");
  return _join(folder, name);
}

// Makes a job for each medium that can have a proxy and counts what became of each one: queued,
// relinked or skipped. Nothing starts here; transcode_jobs_update does that.
Transcode_Enqueue_Result transcode_jobs_enqueue(Transcode_Queue* q, const Asset_Hash* media, int64_t count) {
  Transcode_Enqueue_Result result = {};
  if (!q->media || !q->config) {
    result.skipped = count;
    return result;
  }
  // Clears out old jobs first, which makes room under TRANSCODE_JOBS_MAX.
  _remove_finished(q);
  const App_Config& config = *q->config;
  Media_Jobs* mj = q->media;
  Proxy_Sources sources;
  proxy_sources_collect(mj, &sources);
  const std::string& project_path = mj->project ? mj->project->project_path : std::string();
  for (int64_t i = 0; i < count; i++) {
    Asset_Hash hash = media[i];
    const Media_File* m = proxy_is_eligible(mj, hash, sources) ? media_lookup(&mj->services, hash) : nullptr;
    if (!m) {
      result.skipped++;
      continue;
    }
    std::string target = transcode_target_path(config, m->full_path, project_path, q->folders);
    // Skips a source that has an open job, a target that is the source itself, which the final
    // rename would replace, and anything beyond the list's limit. Paths are compared without
    // regard to case, for file systems that ignore it.
    if (_has_open_job(q, hash) || strcasecmp(target.c_str(), m->full_path.c_str()) == 0 ||
        q->count >= TRANSCODE_JOBS_MAX) {
      result.skipped++;
      continue;
    }
    Transcode_Job& job = q->jobs[q->count];
    _job_reset(&job);
    job.source = hash;
    job.source_path = m->full_path;
    job.target_path = target;
    struct stat st;
    if (!config.proxy_overwrite && ::stat(target.c_str(), &st) == 0) {
      LOG_INFOF(q->logger, "[Transcode] target exists, linking existing: %s", target.c_str());
      // The job starts out as done, so no worker sees it, and the next update loads and links the
      // file like a fresh one.
      job.state.store(Transcode_Job_State::done, std::memory_order_release);
      q->count++;
      result.relinked++;
      continue;
    }
    const Media_Stream* video = _first_video(m);
    const AVPixFmtDescriptor* desc = video ? av_pix_fmt_desc_get((AVPixelFormat)video->pixel_format) : nullptr;
    // Just a notice, because the output formats used here carry no alpha; the job is queued all
    // the same.
    if (desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA)) {
      char text[512];
      std::snprintf(text, sizeof text, tr("%s: the proxy has no alpha channel"), m->file_name.c_str());
      media_status(mj, text);
    }
    job.source_size = m->input.size;
    job.sequence = m->sequence;
    // Without a video stream the job is still queued, and _open_decoder fails it with a message.
    job.video_stream = video ? video->index : -1;
    job.suffix = _cut_suffix(config.proxy_suffix);
    // Keeps the keyframe distance between 1 and 30 frames, so 0 becomes intra-only.
    job.gop = (int32_t)std::clamp<int64_t>(config.proxy_gop_frames, 1, 30);
    job.long_edge = config.proxy_long_edge;
    job.codec = config.proxy_codec;
    job.qp = transcode_quality_qp(config.proxy_quality, config.proxy_codec);
    job.logger = q->logger;
    job.state.store(Transcode_Job_State::pending, std::memory_order_release);
    // The count grows after the slot is filled, so the list doesn't take in a half-written job.
    q->count++;
    result.queued++;
  }
  return result;
}

// Runs one round of the queue: it gives pending jobs the current encoder support, starts as many
// as fit, then moves finished ones towards their link. It has to be called repeatedly, since
// linking takes more than one round.
void transcode_jobs_update(Transcode_Queue* q, Worker_Pool* pool, std::atomic<int32_t>* pending_jobs) {
  Encoder_Support support = q->exporter ? encoder_support_of(q->exporter) : Encoder_Support{};
  for (int64_t i = 0; i < q->count; i++) {
    Transcode_Job& job = q->jobs[i];
    if (job.state.load(std::memory_order_acquire) != Transcode_Job_State::pending) continue;
    // Set before the start, while no worker can be reading the job. Each round refreshes it, so a
    // job that waited gets the newest probe result.
    job.support = support;
    job.logger = q->logger;
  }
  transcode_jobs_start(q->jobs, q->count, pool, pending_jobs);
  // Jobs run without media services too, but there is nothing to link them to.
  if (!q->media) return;
  for (int64_t i = 0; i < q->count; i++) {
    Transcode_Job& job = q->jobs[i];
    if (job.state.load(std::memory_order_acquire) == Transcode_Job_State::done && !job.linked) {
      _link_finished(q, &job);
    }
  }
}
