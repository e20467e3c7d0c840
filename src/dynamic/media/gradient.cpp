/*
 * Builds two things from a video: an index of its frames and a strip with one colour per frame,
 * taken from the keyframes. media_generate_video_gradient drives it: it tries the caches, claims
 * the index, and runs gradient_decode, which reads the packets once for both. Decoded colours
 * reach the shared atomic strip through _progress while the work goes on; smoothing and the cache
 * write follow at the end. Readers on other threads rely on the release stores of the counts and
 * flags, so data has to be written before the flag that announces it. Thread splitting and the
 * count of background jobs are here as well.
 */
#include "src/dynamic/media/gradient.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "lib/container/bytes.h"
#include "lib/ffmpeg/error.h"
#include "lib/platform/log.h"
#include "src/dynamic/common.h"
#include "lib/platform/system_info.h"

// ---- the frame index

void gradient_collect_packet(Video_Frame_Index* index, int64_t pts, int64_t dts, int64_t position, uint32_t flags,
                             int64_t start_time) {
  // Packets without a presentation time fall back to their decode time; with neither there is no
  // place for them in time order and they are dropped.
  int64_t t = pts != GRADIENT_NO_PTS ? pts : dts;
  if (t == GRADIENT_NO_PTS) return;
  // Packets flagged for discard before the start are kept: the decoder
  // needs them to reach the first shown frame.
  if ((flags & GRADIENT_PACKET_DISCARD) && t >= start_time) return;
  // The overflow flag stays set once raised, so the index holds the first GRADIENT_FRAMES_MAX
  // entries and takes no more. The caller refuses such an index as a whole.
  if (index->overflow || (int64_t)index->frames.size() >= GRADIENT_FRAMES_MAX) {
    index->overflow = true;
    return;
  }
  bool key = (flags & GRADIENT_PACKET_KEY) != 0;
  Video_Frame_Entry e = {};
  e.pts = t;
  e.byte_offset = position;
  e.is_intraframe = key ? 1 : 0;
  index->frames.push_back(e);
  // The frame number 0 is only a placeholder. It is not known until gradient_index_finish has
  // sorted the entries.
  if (key) index->keyframes.push_back({t, position, 0});
}

// Packets arrive in decode order, which differs from time order when a stream has B-frames.
// Sorting by pts makes an entry's place its frame number, and the stable sort keeps packets with
// equal times in the order they were read.
void gradient_index_finish(Video_Frame_Index* index) {
  std::stable_sort(index->frames.begin(), index->frames.end(),
                   [](const Video_Frame_Entry& a, const Video_Frame_Entry& b) { return a.pts < b.pts; });
  // Rebuilt from the sorted entries, so each keyframe names its own
  // position even when keyframes arrived out of time order.
  index->keyframes.clear();
  index->start_index = -1;
  for (size_t i = 0; i < index->frames.size(); i++) {
    const Video_Frame_Entry& e = index->frames[i];
    if (e.is_intraframe) index->keyframes.push_back({e.pts, e.byte_offset, (int32_t)i});
    // Finds the first frame at or after the start time. Frames before it are kept in the list but
    // come before start_index; if no frame qualifies, it stays -1.
    if (index->start_index < 0 && e.pts >= index->start_time_pts) index->start_index = (int32_t)i;
  }
}

// ---- the colour strip

int64_t gradient_frame_count(int64_t duration_us, int32_t rate_num, int32_t rate_den) {
  if (duration_us <= 0 || rate_num <= 0 || rate_den <= 0) return 0;
  duration_us = std::min(duration_us, GRADIENT_DURATION_MAX_US);
  double n = (double)duration_us / 1000000.0 * (double)rate_num / (double)rate_den;
  if (!(n < (double)GRADIENT_FRAMES_MAX)) return GRADIENT_FRAMES_MAX;
  return std::max<int64_t>((int64_t)n, 1);
}

int64_t gradient_frame_position(int64_t pts, int32_t time_base_num, int32_t time_base_den, int32_t rate_num,
                                int32_t rate_den, int64_t n) {
  if (n < 1) return 0;
  if (time_base_den == 0 || rate_den == 0) return 0;
  // Times before zero land on the first frame. A pts of 90000 with a time base of 1/90000 is one
  // second, which at 25 frames per second is position 25; in a strip of 20 entries it is held at
  // 19.
  double seconds = std::max(0.0, (double)pts * time_base_num / time_base_den);
  double position = seconds * rate_num / rate_den;
  if (!(position < (double)(n - 1))) return n - 1;
  return position > 0 ? (int64_t)position : 0;
}

// Averages the pixels with a weight that favours strong colours. An empty image leaves the sums at
// zero and gives black.
uint32_t gradient_average_rgba(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
  float sum_r = 0, sum_g = 0, sum_b = 0, sum_w = 0;
  for (int32_t y = 0; y < height; y++) {
    const uint8_t* row = pixels + (ptrdiff_t)y * stride;
    for (int32_t x = 0; x < width; x++) {
      float r = row[x * 4] / 255.0f, g = row[x * 4 + 1] / 255.0f, b = row[x * 4 + 2] / 255.0f;
      float hi = std::max(r, std::max(g, b)), lo = std::min(r, std::min(g, b));
      float saturation = hi > 0 ? (hi - lo) / hi : 0.0f;
      // hi times saturation comes to hi - lo, so a grey pixel weighs 0.01 and a pure red one 1.01.
      // One red and one white pixel therefore average to almost pure red, with green and blue at
      // about 0.01. The small constant keeps the total above zero for an image of greys only.
      float w = hi * saturation + 0.01f;
      sum_r += r * w;
      sum_g += g * w;
      sum_b += b * w;
      sum_w += w;
    }
  }
  if (sum_w > 0) {
    sum_r /= sum_w;
    sum_g /= sum_w;
    sum_b /= sum_w;
  }
  auto byte = [](float v) { return (uint32_t)(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  return gradient_pack(byte(sum_r), byte(sum_g), byte(sum_b));
}

// last is the position of the latest stored colour, with -1 meaning none yet. A negative n gives
// an empty strip.
void gradient_strip_init(Gradient_Strip* strip, int64_t n) {
  strip->colours.assign((size_t)std::max<int64_t>(n, 0), 0);
  strip->last = -1;
}

// Stores a keyframe's colour and fills the gap since the previous one by blending. Returns the
// first position that changed, so the caller can republish from there; a position outside the
// strip changes nothing and returns n.
int64_t gradient_strip_put(Gradient_Strip* strip, int64_t i, uint32_t colour) {
  int64_t n = (int64_t)strip->colours.size();
  if (i < 0 || i >= n) return n;
  int64_t p = strip->last, changed = i;
  if (p >= 0 && i - p >= 2) {
    uint32_t old = strip->colours[(size_t)p];
    for (int64_t k = p + 1; k < i; k++) {
      // With the last colour at 2 and the new one at 6, positions 3, 4 and 5 get t = 0.25, 0.5 and
      // 0.75. A red of 100 going to 200 becomes 125, 150 and 175, and the returned position is 3.
      float t = (float)(k - p) / (float)(i - p);
      uint32_t c[3];
      for (int s = 0; s < 3; s++) {
        float a = (float)(old >> (24 - 8 * s) & 0xFF), b = (float)(colour >> (24 - 8 * s) & 0xFF);
        c[s] = (uint32_t)(a + t * (b - a));
      }
      strip->colours[(size_t)k] = gradient_pack(c[0], c[1], c[2]);
    }
    changed = p + 1;
  }
  strip->colours[(size_t)i] = colour;
  strip->last = i;
  return changed;
}

// Nothing follows the last keyframe to blend towards, so its colour is repeated to the end. With
// no keyframe at all the strip stays as it was set up.
void gradient_strip_fill_tail(Gradient_Strip* strip) {
  if (strip->last < 0) return;
  uint32_t c = strip->colours[(size_t)strip->last];
  std::fill(strip->colours.begin() + strip->last + 1, strip->colours.end(), c);
}

namespace {

struct Box_Pass {
  const uint32_t* in;
  uint32_t* out;
  int64_t n;
};

// One box pass over output positions [begin, end): the window of k is
// k - 24 .. k + 24 clipped to the strip, kept as running sums.
void _box_filter_range(void* data, int32_t, int64_t begin, int64_t end) {
  const Box_Pass* p = (const Box_Pass*)data;
  const int64_t r = GRADIENT_SMOOTH_RADIUS;
  // The sums hold whole numbers, which a float keeps exactly below 2^24, so adding and removing
  // the same value cancels without drift. Each range builds its own first window, and the result
  // does not depend on how the strip was split.
  float sum[3] = {0, 0, 0};
  int64_t count = 0;
  auto add = [&](int64_t k, float sign) {
    uint32_t c = p->in[k];
    sum[0] += sign * (float)(c >> 24 & 0xFF);
    sum[1] += sign * (float)(c >> 16 & 0xFF);
    sum[2] += sign * (float)(c >> 8 & 0xFF);
    count += sign > 0 ? 1 : -1;
  };
  // Fills the window of the first output position. At the strip's left end only the right half
  // exists, and count follows that, so edge colours are not darkened by missing neighbours.
  for (int64_t k = std::max<int64_t>(0, begin - r); k <= std::min(p->n - 1, begin + r); k++) add(k, 1);
  for (int64_t k = begin; k < end; k++) {
    float c = (float)count;
    p->out[k] = gradient_pack((uint32_t)(sum[0] / c), (uint32_t)(sum[1] / c), (uint32_t)(sum[2] / c));
    // Slides the window for the next position: k + r + 1 enters and k - r leaves, each only if it
    // lies inside the strip.
    if (k + r + 1 < p->n) add(k + r + 1, 1);
    if (k - r >= 0) add(k - r, -1);
  }
}

}  // namespace

// Three box passes in a row come close to a Gaussian blur. Strips of fewer than three entries are
// left as they are.
void gradient_smooth(uint32_t* colours, int64_t n, int32_t cpus) {
  if (n < 3) return;
  std::vector<uint32_t> temp((size_t)n);
  // The passes swap the two buffers, since a pass cannot write over the colours it still reads. An
  // odd number of them ends in temp, hence the copy back below.
  Box_Pass passes[3] = {{colours, temp.data(), n}, {temp.data(), colours, n}, {colours, temp.data(), n}};
  // spmd_for_ranges returns after its threads are joined, so a pass finds the output of the one
  // before complete.
  for (Box_Pass& pass : passes) spmd_for_ranges(n, _box_filter_range, &pass, GRADIENT_SMOOTH_GRAIN, cpus);
  std::memcpy(colours, temp.data(), (size_t)n * sizeof(uint32_t));
}

// ---- splitting work over threads

int32_t spmd_worker_count(int64_t n, int64_t grain, int32_t cpus) {
  if (cpus < 1) return 0;
  int64_t w = grain > 0 ? n / grain : n;
  w = std::max<int64_t>(w, 1);
  return (int32_t)std::min<int64_t>(w, cpus - 1);
}

namespace {

struct Spmd_Range {
  Spmd_Body body;
  void* data;
  int32_t worker;
  int64_t begin, end;
};

void* _spmd_thread(void* arg) {
  const Spmd_Range* r = (const Spmd_Range*)arg;
  r->body(r->data, r->worker, r->begin, r->end);
  return nullptr;
}

}  // namespace

// Runs body over [0, n) in pieces and returns when all of them are finished, so data may live on
// the caller's stack. The pieces may run at the same time, so body must not write outside its own
// range without care for the others.
void spmd_for_ranges(int64_t n, Spmd_Body body, void* data, int64_t grain, int32_t cpus) {
  if (n < 1) return;
  // Zero processors stands for asking the system; a positive number sets the limit directly.
  if (cpus == 0) cpus = system_logical_processor_count();
  int32_t workers = spmd_worker_count(n, grain, cpus);
  // With fewer than two workers a thread would gain nothing, so the caller does the whole range as
  // worker 0.
  if (workers < 2) {
    body(data, 0, 0, n);
    return;
  }
  // Sized before the first thread starts: the threads hold pointers into this vector, which must
  // not move while they run.
  std::vector<Spmd_Range> ranges((size_t)workers);
  std::vector<pthread_t> threads((size_t)workers);
  std::vector<bool> started((size_t)workers, false);
  for (int32_t w = 0; w < workers; w++) {
    // Neighbouring ranges share their border value, so there is no gap or overlap even when n does
    // not divide evenly. Ten items on three workers become 0 to 3, 3 to 6 and 6 to 10, with the
    // end left out.
    ranges[(size_t)w] = {body, data, w, n * w / workers, n * (w + 1) / workers};
    started[(size_t)w] = pthread_create(&threads[(size_t)w], nullptr, _spmd_thread, &ranges[(size_t)w]) == 0;
  }
  // A thread that could not be started leaves its range to the caller.
  for (int32_t w = 0; w < workers; w++) {
    if (started[(size_t)w]) {
      pthread_join(threads[(size_t)w], nullptr);
    } else {
      _spmd_thread(&ranges[(size_t)w]);
    }
  }
}

// ---- cache payloads

namespace {

constexpr size_t INDEX_FIXED = 24;
constexpr size_t ENTRY_SIZE = 24;

}  // namespace

// A fixed head of 24 bytes, then 24 per frame, little-endian: three frames take 96 bytes. The
// keyframe list is not written, since it can be rebuilt from the frames' key bytes.
std::vector<uint8_t> gradient_index_serialise(const Video_Frame_Index* index) {
  std::vector<uint8_t> out;
  out.reserve(INDEX_FIXED + index->frames.size() * ENTRY_SIZE);
  bytes_put_le(&out, (uint64_t)index->start_time_pts, 8);
  bytes_put_le(&out, (uint64_t)index->last_frame_pts, 8);
  bytes_put_le(&out, (uint32_t)index->start_index, 4);
  bytes_put_le(&out, (uint32_t)index->frames.size(), 4);
  for (const Video_Frame_Entry& e : index->frames) {
    bytes_put_le(&out, (uint64_t)e.pts, 8);
    bytes_put_le(&out, (uint64_t)e.byte_offset, 8);
    bytes_put_le(&out, e.is_intraframe ? 1 : 0, 1);
    // Padding that brings the entry from 17 to the 24 bytes of ENTRY_SIZE, the step the reader
    // uses.
    bytes_put_le(&out, 0, 7);
  }
  return out;
}

bool gradient_index_deserialise(const uint8_t* bytes, size_t size, Video_Frame_Index* out) {
  if (!bytes || size < INDEX_FIXED) return false;
  int32_t start_index = (int32_t)(uint32_t)bytes_get_le(bytes + 16, 4);
  uint64_t count = bytes_get_le(bytes + 20, 4);
  // Dividing the remaining size avoids a multiplication that could overflow with a huge count.
  // From 96 bytes at most (96 - 24) / 24 = 3 entries are accepted; extra bytes at the end are
  // ignored.
  if (count == 0 || count > (size - INDEX_FIXED) / ENTRY_SIZE) return false;
  if (start_index < 0 || (uint64_t)start_index > count) return false;
  // Built in a local index and moved out at the end, so *out is untouched when the payload is
  // refused.
  Video_Frame_Index index = {};
  index.start_time_pts = (int64_t)bytes_get_le(bytes, 8);
  index.last_frame_pts = (int64_t)bytes_get_le(bytes + 8, 8);
  index.start_index = start_index;
  index.frames.resize((size_t)count);
  for (size_t i = 0; i < count; i++) {
    const uint8_t* p = bytes + INDEX_FIXED + i * ENTRY_SIZE;
    Video_Frame_Entry& e = index.frames[i];
    e.pts = (int64_t)bytes_get_le(p, 8);
    e.byte_offset = (int64_t)bytes_get_le(p + 8, 8);
    e.is_intraframe = p[16] ? 1 : 0;
    // The entries were sorted before they were written, so i is the keyframe's frame number, as in
    // gradient_index_finish.
    if (e.is_intraframe) index.keyframes.push_back({e.pts, e.byte_offset, (int32_t)i});
  }
  *out = std::move(index);
  return true;
}

std::vector<uint8_t> gradient_strip_serialise(const uint32_t* colours, int64_t n) {
  std::vector<uint8_t> out;
  // An empty strip gives an empty payload, which the reader below refuses as too short.
  if (n < 1) return out;
  out.reserve(4 + (size_t)n * 4);
  bytes_put_le(&out, (uint32_t)n, 4);
  for (int64_t i = 0; i < n; i++) bytes_put_le(&out, colours[i], 4);
  return out;
}

bool gradient_strip_deserialise(const uint8_t* bytes, size_t size, std::vector<uint32_t>* out) {
  if (!bytes || size < 4) return false;
  uint64_t count = bytes_get_le(bytes, 4);
  // The count is checked against the bytes present before the resize, so a damaged payload cannot
  // ask for a huge allocation. On refusal *out keeps its old content.
  if (count == 0 || count > (size - 4) / 4 || count > (uint64_t)GRADIENT_FRAMES_MAX) return false;
  out->resize((size_t)count);
  for (size_t i = 0; i < count; i++) (*out)[i] = (uint32_t)bytes_get_le(bytes + 4 + i * 4, 4);
  return true;
}

// ---- the decode

namespace {

// Owns what gradient_decode allocates, so its early returns need no cleanup of their own. The
// FFmpeg free functions accept null, which covers members not yet filled.
struct Decode_Hold {
  AVCodecContext* decoder = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* rgba = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  ~Decode_Hold() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_frame_free(&rgba);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
  }
};

// Translates FFmpeg's packet flags into the index's own. start_time_pts must already be set, as it
// decides which discarded packets are kept.
void _collect(Video_Gradient_Decode* d, const AVPacket* p) {
  uint32_t flags = 0;
  if (p->flags & AV_PKT_FLAG_KEY) flags |= GRADIENT_PACKET_KEY;
  if (p->flags & AV_PKT_FLAG_DISCARD) flags |= GRADIENT_PACKET_DISCARD;
  gradient_collect_packet(&d->index, p->pts, p->dts, p->pos, flags, d->index.start_time_pts);
}

bool _cancelled(const Video_Gradient_Decode* d) { return d->cancelled && d->cancelled(d->user); }

// Scales one decoded keyframe to 8 x 8, averages it and stores it at its
// frame's position.
void _take_frame(Video_Gradient_Decode* d, Decode_Hold* h, const AVStream* stream) {
  AVFrame* f = h->frame;
  // Counted before the frame can be turned down, so unusable frames also bring the decode loop
  // closer to its limit.
  d->decoded++;
  int64_t t = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
  if (t == AV_NOPTS_VALUE || f->width < 1 || f->height < 1) return;
  // The cached context is reused as long as size and format stay the same and replaced when they
  // change in mid-stream. SWS_AREA averages the source pixels that fall into each of the 64
  // results.
  h->scaler = sws_getCachedContext(h->scaler, f->width, f->height, (AVPixelFormat)f->format, 8, 8, AV_PIX_FMT_RGBA,
                                   SWS_AREA, nullptr, nullptr, nullptr);
  if (!h->scaler || sws_scale_frame(h->scaler, h->rgba, f) < 0) return;
  uint32_t colour = gradient_average_rgba(h->rgba->data[0], 8, 8, h->rgba->linesize[0]);
  AVRational rate = stream->avg_frame_rate;
  // A rate given by the job comes first, the stream's average is the fallback. Numerator and
  // denominator are switched together, so the two sources are never mixed.
  int64_t i = gradient_frame_position(t, stream->time_base.num, stream->time_base.den, d->rate_num ? d->rate_num : rate.num,
                                      d->rate_num ? d->rate_den : rate.den, d->frames);
  int64_t changed = gradient_strip_put(&d->strip, i, colour);
  if (d->progress) d->progress(d->user, &d->strip, changed, i + 1, d->decoded);
}

// A decoder can return several frames for one packet or none, so it is read until it has no more
// to give.
void _receive_frames(Video_Gradient_Decode* d, Decode_Hold* h, const AVStream* stream) {
  while (avcodec_receive_frame(h->decoder, h->frame) >= 0) {
    _take_frame(d, h, stream);
    av_frame_unref(h->frame);
  }
}

}  // namespace

// Fills the strip, the index, or both in one pass over the input. False means that the setup
// failed. A cancelled run returns true with reached_end false, so the caller has to ask about
// cancelling itself.
bool gradient_decode(Video_Gradient_Decode* d) {
  d->index = {};
  d->decoded = 0;
  d->reached_end = false;
  d->decoder_failed = false;
  d->error.clear();
  gradient_strip_init(&d->strip, d->frames);
  AVFormatContext* in = d->input;
  if (!in || d->stream_index < 0 || (unsigned)d->stream_index >= in->nb_streams) {
    d->decoder_failed = true;
    d->error = "no such stream";
    return false;
  }
  AVStream* stream = in->streams[d->stream_index];
  // Other streams are never looked at: the demuxer may skip them.
  for (unsigned s = 0; s < in->nb_streams; s++) {
    if ((int)s != d->stream_index) in->streams[s]->discard = AVDISCARD_ALL;
  }
  // Collecting needs every packet; otherwise the demuxer may drop non-key ones.
  stream->discard = d->collect ? AVDISCARD_DEFAULT : AVDISCARD_NONKEY;
  d->index.start_time_pts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  d->index.start_index = -1;

  Decode_Hold h;
  h.packet = av_packet_alloc();
  h.frame = av_frame_alloc();
  h.rgba = av_frame_alloc();
  if (!h.packet || !h.frame || !h.rgba) {
    d->decoder_failed = true;
    d->error = ffmpeg_averror_text(AVERROR(ENOMEM));
    return false;
  }
  // With no frames wanted the decoder is not opened at all, and only the packet loop for the index
  // runs.
  bool decode = d->frames > 0;
  if (decode) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    // The error text stays empty here, and the caller logs only a text that is not empty, so a
    // missing decoder goes by without an ffmpeg error line.
    if (!codec) {
      d->decoder_failed = true;
      return false;
    }
    h.decoder = avcodec_alloc_context3(codec);
    int err = h.decoder ? avcodec_parameters_to_context(h.decoder, stream->codecpar) : AVERROR(ENOMEM);
    if (err >= 0) {
      // Keyframes only, the cheapest way: the strip is 64 pixels per frame.
      h.decoder->skip_loop_filter = AVDISCARD_ALL;
      h.decoder->skip_idct = AVDISCARD_NONKEY;
      h.decoder->skip_frame = AVDISCARD_NONKEY;
      h.decoder->flags2 |= AV_CODEC_FLAG2_FAST;
      h.decoder->thread_count = 2;
      h.decoder->pkt_timebase = stream->time_base;
      err = avcodec_open2(h.decoder, codec, nullptr);
    }
    if (err < 0) {
      d->decoder_failed = true;
      d->error = ffmpeg_averror_text(err);
      return false;
    }
    h.rgba->format = AV_PIX_FMT_RGBA;
    h.rgba->width = 8;
    h.rgba->height = 8;
    if (av_frame_get_buffer(h.rgba, 0) < 0) {
      d->decoder_failed = true;
      d->error = ffmpeg_averror_text(AVERROR(ENOMEM));
      return false;
    }
  }

  bool end = false;
  // Ends early once as many keyframes are decoded as the strip has entries. If the index is wanted
  // too, the second loop reads on from the same place.
  while (decode && d->decoded < d->frames && !_cancelled(d)) {
    if (av_read_frame(in, h.packet) < 0) {
      // The end of the input, or as far as a damaged file can be read.
      end = true;
      // A null packet puts the decoder into draining, which hands out the frames it still holds
      // back.
      if (avcodec_send_packet(h.decoder, nullptr) >= 0) _receive_frames(d, &h, stream);
      break;
    }
    if (h.packet->stream_index != d->stream_index) {
      av_packet_unref(h.packet);
      continue;
    }
    // The packet is collected before the next line clears its discard flag, because the index
    // needs that flag. The decoder must not see it, or it would drop the decoded frame.
    if (d->collect) _collect(d, h.packet);
    h.packet->flags &= ~AV_PKT_FLAG_DISCARD;
    int err = avcodec_send_packet(h.decoder, h.packet);
    // EAGAIN means that the decoder takes no input until its output is fetched. The packet was not
    // consumed, so the same one is sent again, and it may be released only after that.
    if (err == AVERROR(EAGAIN)) {
      _receive_frames(d, &h, stream);
      err = avcodec_send_packet(h.decoder, h.packet);
    }
    av_packet_unref(h.packet);
    // A packet the decoder refuses costs its frame, not the strip.
    _receive_frames(d, &h, stream);
  }
  // The rest of the index comes from the packets alone.
  while (d->collect && !end && !_cancelled(d)) {
    if (av_read_frame(in, h.packet) < 0) {
      end = true;
      break;
    }
    if (h.packet->stream_index == d->stream_index) _collect(d, h.packet);
    av_packet_unref(h.packet);
  }
  // True only when reading came to its end. After cancelling the index is partial, and after a
  // strip-only run it is empty, so it is sorted and used only in this case.
  d->reached_end = end;
  gradient_strip_fill_tail(&d->strip);
  if (d->collect && end) gradient_index_finish(&d->index);
  return true;
}

// ---- the build

std::vector<uint32_t> gradient_strip_snapshot(const Video_Gradient_State* state) {
  std::vector<uint32_t> out;
  int64_t total = state->total_frames.load(std::memory_order_acquire);
  int64_t ready = std::min(state->frames_ready.load(std::memory_order_acquire), total);
  // The pointer is read only after a count that was stored after it.
  if (ready <= 0 || !state->strip) return out;
  out.resize((size_t)ready);
  for (int64_t i = 0; i < ready; i++) out[(size_t)i] = state->strip[i].load(std::memory_order_relaxed);
  return out;
}

namespace {

// The callback data of one decode. published_decoded remembers the frame count at the last notice,
// so that redraws can be spaced out.
struct Gradient_Build {
  Video_Gradient_Job* job;
  int64_t published_decoded;
};

bool _job_cancelled(void* user) {
  const Video_Gradient_Job* job = ((const Gradient_Build*)user)->job;
  return job->services.cancelled && job->services.cancelled(job->services.user);
}

bool _job_cancelled(const Video_Gradient_Job* job) {
  return job->services.cancelled && job->services.cancelled(job->services.user);
}

void _changed(const Video_Gradient_Job* job) {
  if (job->video_gradient_data_changed) job->video_gradient_data_changed->store(true, std::memory_order_release);
  if (job->services.request_redraw) job->services.request_redraw(job->services.user);
}

// The strip is allocated once per stream and reused by a later build, since
// the interface may be reading it.
bool _strip_room(Video_Gradient_State* out, int64_t n) {
  // The room is never enlarged. A later build that needs more entries than the first gets false,
  // and the caller then goes on without a strip.
  if (!out->strip) {
    out->strip = std::make_unique<std::atomic<uint32_t>[]>((size_t)n);
    out->strip_capacity = n;
  }
  return out->strip_capacity >= n;
}

void _publish(Video_Gradient_State* out, const uint32_t* colours, int64_t from, int64_t to) {
  // Relaxed stores are enough for the colours themselves; the order for readers comes from the
  // release store of frames_ready that follows.
  for (int64_t k = std::max<int64_t>(from, 0); k < to; k++) out->strip[k].store(colours[k], std::memory_order_relaxed);
}

void _progress(void* user, const Gradient_Strip* strip, int64_t changed_from, int64_t ready, int64_t decoded) {
  Gradient_Build* b = (Gradient_Build*)user;
  Video_Gradient_State* out = b->job->out;
  int64_t last = strip->last;
  // changed_from includes the blended gap before the new keyframe, so these colours go out
  // together with it.
  _publish(out, strip->colours.data(), changed_from, last + 1);
  out->frames_ready.store(ready, std::memory_order_release);
  // The colours are published for every keyframe, but the interface is notified only after 50 more
  // decoded frames.
  if (decoded - b->published_decoded >= 50) {
    b->published_decoded = decoded;
    _changed(b->job);
  }
}

// The caller must hold the collect claim, since the index itself is not atomic. The ready flag is
// stored last, so a reader that sees it finds the finished index, and the claim is kept for good.
void _index_ready(Video_Gradient_Job* job, Video_Frame_Index&& index) {
  Video_Gradient_State* out = job->out;
  out->index = std::move(index);
  if (job->services.index_ready) job->services.index_ready(job->services.user, &out->index);
  out->intraframe_ready.store(true, std::memory_order_release);
}

void _load_caches(Video_Gradient_Job* job) {
  Video_Gradient_State* out = job->out;
  const Video_Gradient_Services& s = job->services;
  bool need_index = !out->intraframe_ready.load(std::memory_order_acquire);
  bool need_strip = !out->gradient_ready.load(std::memory_order_acquire);
  if (!s.cache_load || !(need_index || need_strip)) return;
  Video_Frame_Index index = {};
  std::vector<uint32_t> strip;
  bool index_loaded = false, strip_loaded = false;
  s.cache_load(s.user, &index, &index_loaded, &strip, &strip_loaded);
  if (need_index && index_loaded && !index.frames.empty()) {
    bool expected = false;
    // The claim is taken for a cached index as well, so this cannot clash with another build that
    // is collecting. If the claim is already held, the loaded index is dropped.
    if (out->intraframe_collect_claimed.compare_exchange_strong(expected, true)) _index_ready(job, std::move(index));
  }
  int64_t n = (int64_t)strip.size();
  if (need_strip && strip_loaded && n > 0 && n <= GRADIENT_FRAMES_MAX && _strip_room(out, n)) {
    _publish(out, strip.data(), 0, n);
    // Colours first, then the counts, then the ready flag: a thread that sees gradient_ready also
    // sees a full strip.
    out->total_frames.store(n, std::memory_order_release);
    out->frames_ready.store(n, std::memory_order_release);
    out->gradient_ready.store(true, std::memory_order_release);
    _changed(job);
  }
}

}  // namespace

// The strip and the index are independent: either may come from the cache, be built here, or be
// left out, and the result tells mostly about the strip. The caller must have set job->out and, if
// open_input can succeed, close_input.
Video_Gradient_Result media_generate_video_gradient(Video_Gradient_Job* job) {
  const Video_Gradient_Services& s = job->services;
  Video_Gradient_State* out = job->out;
  const char* name = job->media_name.c_str();
  if (_job_cancelled(job)) return Video_Gradient_Result::cancelled;
  double started = monotonic_seconds();
  LOG_INFOF(job->logger, "[media] [%s] generating video gradient", name);

  _load_caches(job);
  bool strip_cached = out->gradient_ready.load(std::memory_order_acquire);
  if (strip_cached && out->intraframe_ready.load(std::memory_order_acquire)) {
    LOG_INFOF(job->logger, "[media] [%s] video gradient served from cache (%.2fs)", name, monotonic_seconds() - started);
    return Video_Gradient_Result::cache_hit;
  }
  if (job->duration_us <= 0) {
    LOG_INFOF(job->logger, "[media] [%s] container has no duration, skipping video gradient", name);
    return Video_Gradient_Result::no_duration;
  }
  // Without a usable rate there is no strip; the index is still read.
  int64_t n = strip_cached ? 0 : gradient_frame_count(job->duration_us, job->frame_rate_num, job->frame_rate_den);
  // A strip that does not fit the room is given up, but the index can still be built.
  if (n > 0 && !_strip_room(out, n)) n = 0;
  if (n > 0) {
    out->total_frames.store(n, std::memory_order_release);
    _changed(job);
  }

  bool collect = false;
  if (!out->intraframe_ready.load(std::memory_order_acquire)) {
    bool expected = false;
    // Of several builds that share this state only one wins the exchange and collects; the others
    // go on with the strip alone.
    collect = out->intraframe_collect_claimed.compare_exchange_strong(expected, true);
  }
  // Gives the claim back on paths that produced no index, so a later build can try again. It does
  // nothing when this build never held the claim.
  auto release_claim = [&] {
    if (collect) out->intraframe_collect_claimed.store(false, std::memory_order_release);
  };
  if (n == 0 && !collect) {
    if (strip_cached) {
      LOG_INFOF(job->logger, "[media] [%s] video gradient served from cache (%.2fs)", name, monotonic_seconds() - started);
      return Video_Gradient_Result::cache_hit;
    }
    LOG_INFOF(job->logger, "[media] [%s] container has no duration, skipping video gradient", name);
    return Video_Gradient_Result::no_duration;
  }

  AVFormatContext* input = s.open_input ? s.open_input(s.user) : nullptr;
  if (!input) {
    LOG_ERRORF(job->logger, "[media] [%s] failed to open video for gradient", name);
    release_claim();
    return Video_Gradient_Result::open_failed;
  }
  Gradient_Build build = {job, 0};
  Video_Gradient_Decode d = {};
  d.input = input;
  d.stream_index = job->stream_index;
  d.frames = n;
  d.rate_num = job->frame_rate_num;
  d.rate_den = job->frame_rate_den;
  d.collect = collect;
  d.cancelled = _job_cancelled;
  d.user = &build;
  d.progress = _progress;
  d.logger = job->logger;
  // Back to zero before decoding, so that readers do not take colours of an earlier run for ready
  // ones.
  if (n > 0) out->frames_ready.store(0, std::memory_order_release);
  bool decoded = gradient_decode(&d);
  s.close_input(s.user, input);
  if (!decoded) {
    if (!d.error.empty()) LOG_ERRORF(job->logger, "[media] ffmpeg error: %s", d.error.c_str());
    release_claim();
    return Video_Gradient_Result::decoder_failed;
  }
  // gradient_decode also returns true when it was cancelled, so this check keeps a half-filled
  // strip from being smoothed and cached.
  if (_job_cancelled(job)) {
    LOG_INFOF(job->logger, "[media] [%s] video gradient generation cancelled", name);
    release_claim();
    return Video_Gradient_Result::cancelled;
  }

  // An index is used only when it covers the whole input. last_frame_pts comes from the job and is
  // set before the cache write, so the cached copy has it too.
  if (collect && d.reached_end && !d.index.overflow && !d.index.frames.empty()) {
    d.index.last_frame_pts = job->last_frame_pts;
    // An index without a start frame is not cached, because the reader refuses a negative
    // start_index. It is still used in this session.
    if (d.index.start_index >= 0 && s.cache_write_index) s.cache_write_index(s.user, &d.index);
    // The size is read first, as the move on the next line takes the frames away.
    int64_t frames = (int64_t)d.index.frames.size();
    _index_ready(job, std::move(d.index));
    if (n == 0) {
      LOG_INFOF(job->logger, "[media] [%s] intraframe index built: %d frames in %.2fs", name, (int)frames,
                monotonic_seconds() - started);
    }
  } else {
    if (collect && d.index.overflow) {
      LOG_WARNF(job->logger, "[media] [%s] frame index passes %lld packets, not kept", name,
                (long long)GRADIENT_FRAMES_MAX);
    }
    release_claim();
  }
  if (n == 0) return strip_cached ? Video_Gradient_Result::index_built : Video_Gradient_Result::no_duration;

  // Smoothing can change any entry, so the whole strip is published again over the raw colours
  // shown during the decode.
  gradient_smooth(d.strip.colours.data(), n, job->cpus);
  _publish(out, d.strip.colours.data(), 0, n);
  out->gradient_ready.store(true, std::memory_order_release);
  out->frames_ready.store(n, std::memory_order_release);
  _changed(job);
  // Cancelling at this late point only skips the cache write. The strip is already published, so
  // the result is still built.
  bool written = !_job_cancelled(job) && s.cache_write_strip && s.cache_write_strip(s.user, d.strip.colours.data(), n);
  double elapsed = monotonic_seconds() - started;
  if (written) {
    LOG_INFOF(job->logger, "[media] [%s] video gradient built: %d frames in %.2fs", name, (int)d.decoded, elapsed);
  } else {
    LOG_WARNF(job->logger, "[media] [%s] video gradient built (%d frames, %.2fs) but cache write skipped", name,
              (int)d.decoded, elapsed);
  }
  return Video_Gradient_Result::built;
}

// ---- background jobs of the stream builders

void media_stream_job_queued(Media_Background_Jobs* jobs) { jobs->pending.fetch_add(1, std::memory_order_acq_rel); }

// fetch_sub returns the value before the change, so 1 means that this was the last job. Waiters
// are woken only then.
void media_stream_job_done(Media_Background_Jobs* jobs) {
  if (jobs->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) jobs->pending.notify_all();
}

void media_background_jobs_wait(Media_Background_Jobs* jobs) {
  jobs->draining.store(true, std::memory_order_release);
  // The count is read again after each wake-up, because a new job may have been queued in between.
  // wait returns at once if the count no longer equals v, so a job that finishes between the load
  // and the wait is not missed.
  for (int32_t v; (v = jobs->pending.load(std::memory_order_acquire)) > 0;) jobs->pending.wait(v);
  jobs->draining.store(false, std::memory_order_release);
}
