/*
 * Runs one export from start to finish on the calling thread: it checks the settings, opens the
 * encoder, encodes the frames into chunks, mixes and encodes the sound, then muxes both and
 * releases everything. The video pass polls job->frames for one picture at a time, and the
 * encoder's packets go to the chunk functions. Other threads steer the run through the atomics
 * pause, cancel and rewind_requested, which the pass checks between frames. A fatal error in the
 * start or the video pass goes through encoder_fail, which also sets cancel so that the later
 * steps are skipped.
 */
#include "src/dynamic/encoder/render_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "lib/ffmpeg/error.h"
#include "lib/platform/log.h"
#include "src/dynamic/encoder/chunks.h"
#include "src/dynamic/encoder/progress.h"
#include "src/dynamic/translate.h"

const char* encoder_failure_name(Encoder_Failure f) {
  switch (f) {
    case Encoder_Failure::none: return "none";
    case Encoder_Failure::encoder_open: return "encoder_open";
    case Encoder_Failure::encoder_resolution: return "encoder_resolution";
    case Encoder_Failure::encoder_error: return "encoder_error";
    case Encoder_Failure::out_of_memory: return "out_of_memory";
    case Encoder_Failure::output_write: return "output_write";
    case Encoder_Failure::media_unavailable: return "media_unavailable";
    case Encoder_Failure::stalled: return "stalled";
    case Encoder_Failure::gpu_stalled: return "gpu_stalled";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "unknown";
}

Encoder_Failure_Text encoder_failure_text(Encoder_Failure f) {
  switch (f) {
    case Encoder_Failure::none: break;
    case Encoder_Failure::encoder_open:
      return {TR_NOOP("The video encoder could not start."), TR_NOOP("Try a different codec or resolution.")};
    case Encoder_Failure::encoder_resolution:
      return {
          TR_NOOP("No H.264 encoder on this machine supports this resolution.\nMost H.264 encoders stop at 4096 pixels "
                  "on either side."),
          TR_NOOP("Render as AV1, or lower the resolution.")};
    case Encoder_Failure::encoder_error:
      return {TR_NOOP("The video encoder stopped with an error."),
              TR_NOOP("Render again. If it keeps failing, try a different encoder or codec.")};
    case Encoder_Failure::out_of_memory:
      return {TR_NOOP("Ran out of memory while preparing frames."),
              TR_NOOP("Close other apps or lower the resolution, then render again.")};
    case Encoder_Failure::gpu_stalled:
      return {TR_NOOP("The GPU stopped returning frames."),
              TR_NOOP("Close other GPU-heavy apps or lower the resolution, then render again.")};
    case Encoder_Failure::media_unavailable:
      return {TR_NOOP("A clip's media could not be loaded."), TR_NOOP("Relink or remove the clip, then render again.")};
    case Encoder_Failure::stalled:
      return {TR_NOOP("The render stopped making progress."),
              TR_NOOP("Check that the timeline plays back at that point, then render again.")};
    case Encoder_Failure::output_write:
      return {TR_NOOP("The output could not be written to disk."),
              TR_NOOP("Check free disk space and write access to the output folder.")};
  }
  // `none` and unknown values end here with empty strings, so a caller can print both parts
  // without a null check.
  return {"", ""};
}

// Expects a single note bit. Notes are collected as a mask, and a mask with two bits set matches
// no case and gives an empty text, so a caller has to pass the bits one by one.
const char* encoder_note_text(uint32_t note) {
  switch (note) {
    case ENCODER_NOTE_NO_AUDIO: return TR_NOOP("Audio could not be rendered, the file has no audio");
    case ENCODER_NOTE_LOW_DISK: return TR_NOOP("Disk space ran low during the render");
    case ENCODER_NOTE_FALLBACK: return TR_NOOP("Chosen encoder unavailable, used automatic selection");
    case ENCODER_NOTE_EIGHT_BIT: return TR_NOOP("No 10-bit output on this encoder, rendered 8-bit");
  }
  return "";
}

void encoder_add_note(Render_Job* job, uint32_t notes) {
  uint32_t before = job->notes.fetch_or(notes, std::memory_order_acq_rel);
  // Only bits that were not set before count as new: with 0b01 already stored, adding 0b11 leaves
  // 0b10, so a repeated note does not notify again.
  uint32_t fresh = notes & ~before;
  // The status text is the application thread's, as with a failure; once the
  // export is cancelled or failed a note no longer matters to the user.
  if (fresh && !job->cancel.load(std::memory_order_acquire)) {
    // The pending bits are published before the callback runs, so whoever it wakes finds them
    // there.
    job->notes_status_pending.fetch_or(fresh, std::memory_order_release);
    if (job->notify.changed) job->notify.changed(job->notify.user);
  }
}

// Limits the text to 512 bytes. In UTF-8 a continuation byte has the top bits 10, so the cut moves
// back until it stands on the first byte of a character: for a three-byte character at bytes 511
// to 513, it moves from 512 to 511 and the whole character is dropped.
std::string encoder_detail_cut(const std::string& detail) {
  constexpr size_t MAX = 512;
  if (detail.size() <= MAX) return detail;
  // Never split a character: the text goes out as JSON and to the log.
  size_t cut = MAX;
  while (cut > 0 && ((uint8_t)detail[cut] & 0xC0) == 0x80) cut--;
  return detail.substr(0, cut);
}

// May be called more than once in a run: each call is logged and cancels the job, but only the
// first one fills in the result.
void encoder_fail(Render_Job* job, Encoder_Failure failure, const std::string& detail) {
  LOG_ERRORF(job->logger, "[Encoder] render failed: %s (%s)", encoder_failure_name(failure), detail.c_str());
  // The first failure is the cause; later ones follow from it.
  if (!(job->result.has_result && job->result.failure != Encoder_Failure::none)) {
    // The result is completed before the release stores below, so a thread that sees either
    // pending flag set with an acquire load also sees the whole result.
    job->result.has_result = true;
    job->result.finished_at_ns = clock_realtime_ns();
    job->result.speed_preset = job->config.settings.advanced.speed;
    job->result.warnings = job->notes.load(std::memory_order_acquire);
    job->result.failure = failure;
    job->result.detail = encoder_detail_cut(detail);
    // The status text is the application thread's, so the job only says a
    // failure is there to show.
    job->failure_status_pending.store(true, std::memory_order_release);
    job->failure_popup_pending.store(true, std::memory_order_release);
  }
  // Cancel is set before the pause is lifted. In the other order a paused job could wake, find no
  // cancel yet and start another frame.
  job->cancel.store(1, std::memory_order_release);
  job->pause.store(0, std::memory_order_release);
  futex_wake(&job->pause, 1);
}

// Pausing takes effect between frames, when the video pass next looks at the flag; a frame being
// encoded is finished first. Only resuming needs a wake, since that is when the job may be asleep
// on this word.
void render_toggle_pause(Render_Job* job) {
  if (job->pause.load(std::memory_order_acquire) == 1) {
    job->pause.store(0, std::memory_order_release);
    futex_wake(&job->pause, 1);
  } else {
    job->pause.store(1, std::memory_order_release);
  }
}

// Only asks for the stop. The job thread notices it at its next check, deletes the chunks, and
// sets the flag back to 0 during its clean-up.
void render_cancel(Render_Job* job) {
  job->cancel.store(1, std::memory_order_release);
  job->pause.store(0, std::memory_order_release);
  futex_wake(&job->pause, 1);
}

// Finds the last chunk that starts at or before the frame, relying on ascending start frames: with
// starts 100, 160 and 220, frame 170 gives 1 and frame 99 gives -1. The lock is needed because the
// job thread changes the list.
int64_t render_frame_list_index(Render_Job* job, uint32_t frame) {
  std::lock_guard<std::mutex> lock(job->chunk_mutex);
  int64_t found = -1;
  for (size_t i = 0; i < job->chunk_start_frames.size() && job->chunk_start_frames[i] <= frame; i++) found = (int64_t)i;
  return found;
}

// Accepts a rewind only during the video stages, with no other one pending, and to a frame that
// has already been encoded. The job goes back to the start of the chunk found for the frame, not
// to the frame itself, so it may encode some earlier frames again.
bool render_request_rewind(Render_Job* job, uint32_t frame) {
  Render_Stage s = job->stage.load(std::memory_order_acquire);
  bool video = s == Render_Stage::video_empty || s == Render_Stage::video_waiting || s == Render_Stage::video_ready;
  if (!video || job->rewind_requested.load(std::memory_order_acquire) != 0) return false;
  if (frame < job->config.begin_frame || frame >= job->read_idx.load(std::memory_order_acquire)) return false;
  int64_t index = render_frame_list_index(job, frame);
  if (index < 0) return false;
  // The chunk is stored before the request flag, so the job that sees the request also sees the
  // chunk that belongs to it.
  job->rewind_chunk.store((uint32_t)index, std::memory_order_release);
  job->rewind_requested.store(1, std::memory_order_release);
  futex_wake(&job->pause, 1);
  // A rewind also ends a pause; otherwise the job would carry it out and then go back to sleep
  // before encoding anything.
  if (job->pause.load(std::memory_order_acquire) == 1) {
    job->pause.store(0, std::memory_order_release);
    futex_wake(&job->pause, 1);
  }
  return true;
}

namespace {

// Holds for a non-negative `a` and a positive `b`; `a + b - 1` must fit in 64 bits.
int64_t _ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Start time of a frame, rounded up so that it never lies before the exact time: at 30 fps frame 1
// starts at 33,333,334 ns and frame 3 at 100,000,000 ns. Rounding down would give a time that
// still belongs to the previous frame.
int64_t _frame_ns(const Render_Config& c, int64_t frame) {
  return c.frame_rate < 1 ? 0 : _ceil_div(frame * 1'000'000'000, c.frame_rate);
}

void _close_video(Render_Job* job) { encoder_close_video(&job->video_context); }

// The first open and the reopen after a rewind both build their request here, so they ask for the
// same size, rate and settings.
Encoder_Video_Request _video_request(const Render_Job* job) {
  const Render_Config& c = job->config;
  Encoder_Video_Request q = {};
  q.settings = c.settings;
  q.width = c.width;
  q.height = c.height;
  q.frame_rate = c.frame_rate;
  q.bits_per_pixel = c.bits_per_pixel;
  q.support = c.support;
  q.open = c.open_video;
  q.hw_device = c.hw_device;
  return q;
}

// Opens the video encoder the settings choose (candidates.h); after a
// rewind the same configuration again. Every keyframe starts a closed GOP,
// so a rewind restarts the encoder at a chunk start.
bool _open_video(Render_Job* job, bool reopen, std::string* detail) {
  Encoder_Video_Request q = _video_request(job);
  uint32_t notes = 0;
  // The first open fills job->opened, and a reopen reads it back to get the same encoder again.
  // Only the first open reports notes.
  bool ok = reopen ? encoder_reopen_video(q, job->opened, &job->video_context, detail)
                   : encoder_init_video(q, &job->video_context, &job->opened, &notes, detail, job->logger);
  if (notes) encoder_add_note(job, notes);
  if (ok) {
    // Set only on success, so after a failed reopen the result still names the encoder that had
    // been running, and the error text can use it.
    job->result.encoder_name = ENCODER_CANDIDATES[job->opened.row].ffmpeg_name;
    job->result.encoder_row = job->opened.row;
  }
  return ok;
}

// Sends one frame (null: end of stream) and moves every packet out.
int _send_video(Render_Job* job, const AVFrame* frame) {
  int64_t started = clock_monotonic_ns();
  for (;;) {
    int sent = avcodec_send_frame(job->video_context, frame);
    int received;
    for (;;) {
      received = avcodec_receive_packet(job->video_context, job->video_packet);
      if (received < 0) break;
      encoder_append_packet_to_chunks(job, job->video_packet);
      av_packet_unref(job->video_packet);
    }
    // EAGAIN (no packet until more input arrives) and EOF (fully drained) are the normal ends of
    // the inner loop; any other code is a real error.
    if (received != AVERROR_EOF && received != AVERROR(EAGAIN)) return received;
    // EAGAIN from the send means the encoder was full and did not take the frame. Its output has
    // just been drained, so the same frame is offered again; any other result is final.
    if (sent != AVERROR(EAGAIN)) return sent;
    // After five seconds of refusals the EAGAIN itself is returned, and the callers treat it as a
    // failed encode.
    if (clock_monotonic_ns() - started > 5'000'000'000) return sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A VAAPI encoder takes the planar frame as a surface of its frames context.
int _upload(Render_Job* job) {
  if (!job->surface_frame && !(job->surface_frame = av_frame_alloc())) return AVERROR(ENOMEM);
  // Gives up our reference to the previous surface before taking the next one from the pool. An
  // encoder still working on that surface holds its own reference.
  av_frame_unref(job->surface_frame);
  int err = av_hwframe_get_buffer(job->video_context->hw_frames_ctx, job->surface_frame, 0);
  if (err >= 0) err = av_hwframe_transfer_data(job->surface_frame, job->encoder_frame, 0);
  // The transfer moves the pixels; this brings over the pts and colour tags, without which the
  // encoder would get a frame with no timestamp.
  if (err >= 0) err = av_frame_copy_props(job->surface_frame, job->encoder_frame);
  return err;
}

// `waiting` means the picture is not ready and the same index must be asked for again. `stopped`
// ends the pass, after a failure or when a cancel came in, even if the frame itself was encoded.
enum class Frame_Step : uint8_t { encoded, waiting, stopped };

// The read-back frame into the encoder's format.
int _convert(Render_Job* job) {
  const Render_Config& c = job->config;
  const uint8_t* pixels = job->pixel_buffer.data();
  bool nv12 = job->frames.layout == Render_Frame_Layout::nv12;
  // NV12 has width * height luma bytes followed by rows of interleaved chroma, so at 1920x1080 the
  // second plane starts at byte 2,073,600. RGBA is a single plane with a stride of 4 * width, and
  // the second pointer is not used for it.
  const uint8_t* src[2] = {pixels, pixels + (size_t)c.width * (size_t)c.height};
  int src_stride[2] = {nv12 ? c.width : c.width * 4, c.width};
  return sws_scale(job->sws_context, src, src_stride, 0, c.height, job->encoder_frame->data,
                   job->encoder_frame->linesize);
}

// Makes one attempt at a frame: fetch, convert, upload if the encoder wants surfaces, then send. A
// `waiting` return leaves the timing and the encoder untouched, so the caller can simply repeat
// the call.
Frame_Step _encode_frame(Render_Job* job, uint32_t index, Render_Timing* timing) {
  const Render_Config& c = job->config;
  int64_t asked = clock_monotonic_ns();
  std::string error;
  // Sized for RGBA, the larger layout: 8,294,400 bytes at 1920x1080, where NV12 fills 3,110,400.
  // After the first frame the resize changes nothing.
  int64_t size = (int64_t)c.width * c.height * 4;
  job->pixel_buffer.resize((size_t)size);
  Encoder_Failure failure = Encoder_Failure::media_unavailable;
  Render_Frame_Status status =
      job->frames.frame(job->frames.user, index, job->pixel_buffer.data(), size, &error, &failure);
  if (status == Render_Frame_Status::waiting) return Frame_Step::waiting;
  if (status == Render_Frame_Status::failed) {
    encoder_fail(job, failure,
                 failure == Encoder_Failure::media_unavailable ? error + " (frame " + std::to_string(index) + ")"
                                                               : error);
    return Frame_Step::stopped;
  }
  int64_t converting = clock_monotonic_ns();
  // The encoder may still hold the buffer of an earlier frame, for lookahead or B-frames. This
  // switches to a fresh buffer in that case, so the conversion does not overwrite a picture still
  // in use.
  int err = av_frame_make_writable(job->encoder_frame);
  if (err >= 0) err = _convert(job);
  if (err < 0) {
    encoder_fail(job, Encoder_Failure::encoder_error,
                 "color conversion at frame " + std::to_string(index) + ": " + ffmpeg_averror_text(err));
    return Frame_Step::stopped;
  }
  // Timestamps count from the start of the range: with begin_frame 100, frame 130 gets 30. They
  // depend on the index alone, so a frame encoded again after a rewind gets the same one.
  job->encoder_frame->pts = index - c.begin_frame;
  const AVFrame* sent = job->encoder_frame;
  if (job->video_context->hw_frames_ctx) {
    err = _upload(job);
    if (err < 0) {
      encoder_fail(job, Encoder_Failure::encoder_error,
                   "upload to the encoder at frame " + std::to_string(index) + ": " + ffmpeg_averror_text(err));
      return Frame_Step::stopped;
    }
    sent = job->surface_frame;
  }
  int64_t encoding = clock_monotonic_ns();
  err = _send_video(job, sent);
  if (err < 0) {
    encoder_fail(job, Encoder_Failure::encoder_error,
                 job->result.encoder_name + " at frame " + std::to_string(index) + ": " + ffmpeg_averror_text(err));
    return Frame_Step::stopped;
  }
  int64_t now = clock_monotonic_ns();
  render_timing_add(timing, now, converting - asked, encoding - converting, now - encoding);
  // A cancel during the encode returns `stopped` before read_idx moves on; the run then deletes
  // the chunks, so the frame just sent does not matter.
  return job->cancel.load(std::memory_order_acquire) == 0 ? Frame_Step::encoded : Frame_Step::stopped;
}

void _execute_rewind(Render_Job* job) {
  uint32_t chunk = job->rewind_chunk.load(std::memory_order_acquire);
  uint32_t start = 0;
  // The cut comes first because it can refuse. In that case the open encoder and read_idx are
  // unchanged, and the export goes on from where it was.
  if (!encoder_cut_chunks(job, chunk, &start)) {
    LOG_ERRORF(job->logger, "[Encoder] rewind chunk %u out of range, ignoring", chunk);
    return;
  }
  // Frames the old encoder still holds belong to the dropped chunks.
  _close_video(job);
  std::string detail;
  if (!_open_video(job, true, &detail)) {
    encoder_fail(job, Encoder_Failure::encoder_error, job->result.encoder_name + " could not reopen after rewinding");
    return;
  }
  // Moves back only once the encoder is open again; the next turn of the video pass picks up this
  // index.
  job->read_idx.store(start, std::memory_order_release);
  job->stage.store(Render_Stage::video_empty, std::memory_order_release);
  LOG_INFOF(job->logger, "[Encoder] rewound to frame %u (chunk %u)", start, chunk);
}

void _wait_while_paused(Render_Job* job) {
  int64_t started = clock_monotonic_ns();
  bool waited = false;
  while (job->pause.load(std::memory_order_acquire) == 1 && job->cancel.load(std::memory_order_acquire) == 0 &&
         job->rewind_requested.load(std::memory_order_acquire) == 0) {
    // A futex wait sleeps only while the word still reads 1, so a resume between the check and
    // this call is not lost. The timeout makes the loop look at cancel and rewind again even
    // without a wake.
    futex_wait(&job->pause, 1, 100'000'000);
    waited = true;
  }
  // The sum is later taken off the video time and used to shift the stall clock.
  if (waited) job->paused_ns.fetch_add(clock_monotonic_ns() - started, std::memory_order_relaxed);
}

// Returns true only when the whole range is encoded, the encoder is drained and the last chunk has
// been flushed. Each turn looks at cancel, rewind and pause, in that order, before it asks for a
// frame.
bool _video_pass(Render_Job* job) {
  const Render_Config& c = job->config;
  // No frame moved for this long: the export is stuck (a decode that never
  // ends, a frame loop that stopped drawing).
  constexpr int64_t STALL_NS = 120'000'000'000;
  int64_t moved_ns = clock_monotonic_ns();
  Render_Timing& timing = job->timing;
  render_timing_start(&timing, moved_ns);
  job->video_setup_ns.store(moved_ns - job->start_ns.load(std::memory_order_relaxed), std::memory_order_relaxed);
  job->low_disk.store(false);
  encoder_check_disk_space(job, job->video_context->bit_rate);
  for (;;) {
    if (job->cancel.load(std::memory_order_acquire)) return false;
    if (job->rewind_requested.load(std::memory_order_acquire)) {
      _execute_rewind(job);
      // Cleared only after the rewind is done: until then render_request_rewind refuses new
      // requests and cannot replace rewind_chunk while it is being used.
      job->rewind_requested.store(0, std::memory_order_release);
      moved_ns = clock_monotonic_ns();
      if (job->cancel.load(std::memory_order_acquire)) return false;
    }
    int64_t paused = job->paused_ns.load(std::memory_order_relaxed);
    _wait_while_paused(job);
    // Pushes the stall clock forward by the time just spent paused, so a pause of ten minutes does
    // not count towards the two-minute limit.
    moved_ns += job->paused_ns.load(std::memory_order_relaxed) - paused;
    if (job->cancel.load(std::memory_order_acquire)) return false;
    // The wait also ends on a rewind request, which has to be handled before another frame is
    // encoded.
    if (job->rewind_requested.load(std::memory_order_acquire)) continue;
    uint32_t index = job->read_idx.load(std::memory_order_relaxed);
    // end_frame is part of the range, so the pass ends one index after it.
    if (index > c.end_frame) break;
    Frame_Step step = _encode_frame(job, index, &timing);
    if (step == Frame_Step::stopped) return false;
    if (step == Frame_Step::waiting) {
      job->stage.store(Render_Stage::video_waiting, std::memory_order_release);
      if (clock_monotonic_ns() - moved_ns > STALL_NS) {
        encoder_fail(job, Encoder_Failure::stalled,
                     "no frame moved for 2m0s, waiting on frame " + std::to_string(index));
        return false;
      }
      // The picture is made elsewhere (decoders, the frame loop, the GPU):
      // a short sleep, not a spin.
      timespec nap = {0, 200'000};
      nanosleep(&nap, nullptr);
      continue;
    }
    moved_ns = clock_monotonic_ns();
    job->stage.store(Render_Stage::video_empty, std::memory_order_release);
    // Advances only after the frame went through the encoder, since render_request_rewind takes
    // indexes below this one as already encoded.
    job->read_idx.store(index + 1, std::memory_order_release);
    uint32_t done = index - c.begin_frame + 1;
    // Counts from the start of the range, so with begin_frame 100 the first progress line comes
    // after frame 219. The last frame always gets one, however short the window.
    if (done % 120 == 0 || index == c.end_frame) {
      render_progress_log(job, &timing, done, c.end_frame - c.begin_frame + 1, clock_monotonic_ns());
      encoder_check_disk_space(job, job->video_context->bit_rate);
    }
  }
  // The encoder may still hold delayed frames; the null frame makes it hand out their packets
  // before the last chunk is flushed.
  int err = _send_video(job, nullptr);
  if (err < 0 && err != AVERROR_EOF) {
    encoder_fail(job, Encoder_Failure::encoder_error,
                 job->result.encoder_name + " while flushing: " + ffmpeg_averror_text(err));
    return false;
  }
  return encoder_flush_chunk_to_disk(job, job->read_idx.load(std::memory_order_relaxed));
}

bool _audio_init_aac(Render_Job* job) {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) {
    LOG_ERRORF(job->logger, "[Encoder] AAC codec not available");
    return false;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return false;
  ctx->bit_rate = job->config.audio_bitrate < 1 ? 192000 : job->config.audio_bitrate;
  ctx->sample_rate = job->audio_sample_rate;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&ctx->ch_layout, 2);
  // With one tick per sample, the frame timestamps are plain sample counts.
  ctx->time_base = AVRational{1, job->audio_sample_rate};
  // Puts the AAC configuration into the context's extradata instead of the stream, as MP4 and MOV
  // expect.
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int err = avcodec_open2(ctx, codec, nullptr);
  if (err < 0) {
    LOG_ERRORF(job->logger, "[Encoder] avcodec_open2(AAC) failed: %s", ffmpeg_averror_text(err).c_str());
    avcodec_free_context(&ctx);
    return false;
  }
  // Handed to the job only once it is open; a context that fails to open is freed above.
  job->audio_context = ctx;
  return true;
}

int _audio_drain(Render_Job* job, AVPacket* packet) {
  int err;
  while ((err = avcodec_receive_packet(job->audio_context, packet)) >= 0) {
    chunk_record_append(&job->audio_packets, packet);
    job->audio_packet_count++;
    av_packet_unref(packet);
  }
  // Needing more input and being fully drained both count as success, so callers only have to test
  // for a negative value.
  return err == AVERROR(EAGAIN) || err == AVERROR_EOF ? 0 : err;
}

// Encodes the mixdown file to AAC packets kept in memory.
bool _audio_encode(Render_Job* job, int fd, int64_t total) {
  if (!_audio_init_aac(job)) return false;
  AVCodecContext* ctx = job->audio_context;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  bool ok = frame && packet;
  if (ok) {
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = ctx->frame_size;
    frame->sample_rate = ctx->sample_rate;
    ok = av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) >= 0 && av_frame_get_buffer(frame, 0) >= 0;
    if (!ok) LOG_ERRORF(job->logger, "[Encoder] audio pass: frame buffer allocation failed");
  }
  std::vector<float> block((size_t)ctx->frame_size * 2);
  // The mixing left the file position at the end, so reading starts with a seek back.
  ok = ok && ::lseek(fd, 0, SEEK_SET) == 0;
  for (int64_t done = 0; ok && done < total;) {
    if (job->cancel.load(std::memory_order_acquire)) {
      ok = false;
      break;
    }
    int64_t want = std::min<int64_t>(ctx->frame_size, total - done);
    // A stereo sample is two 4-byte floats: 1024 samples take 8192 bytes. A read may return fewer
    // bytes than asked, so the loop below collects the rest, and an early end of file fails the
    // audio.
    size_t bytes = (size_t)want * 8, got = 0;
    while (got < bytes) {
      ssize_t n = ::read(fd, (uint8_t*)block.data() + got, bytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += (size_t)n;
    }
    if (got != bytes) {
      LOG_ERRORF(job->logger, "[Encoder] audio pass: the mixdown file is short");
      ok = false;
      break;
    }
    ok = av_frame_make_writable(frame) >= 0;
    if (!ok) break;
    // The mixdown interleaves left and right, while the encoder's planar float format wants each
    // channel in its own buffer.
    float* left = (float*)frame->data[0];
    float* right = (float*)frame->data[1];
    // The last frame is partial: its rest is silence, not stale samples.
    for (int i = 0; i < ctx->frame_size; i++) {
      left[i] = i < want ? block[(size_t)i * 2] : 0.0f;
      right[i] = i < want ? block[(size_t)i * 2 + 1] : 0.0f;
    }
    frame->nb_samples = ctx->frame_size;
    frame->pts = done;
    ok = avcodec_send_frame(ctx, frame) >= 0 && _audio_drain(job, packet) >= 0;
    done += want;
    job->audio_done.fetch_add(want, std::memory_order_relaxed);
  }
  if (ok) ok = avcodec_send_frame(ctx, nullptr) >= 0 && _audio_drain(job, packet) >= 0;
  av_frame_free(&frame);
  av_packet_free(&packet);
  return ok;
}

// The file goes out without sound rather than not at all.
void _audio_lost(Render_Job* job) {
  LOG_WARNF(job->logger, "[Encoder] audio pass failed; proceeding with video-only mux");
  encoder_add_note(job, ENCODER_NOTE_NO_AUDIO);
}

// Mixes the range into "mixdown.f32", then encodes it. A failure here drops
// the audio only: the file is muxed without it.
void _audio_pass(Render_Job* job) {
  const Render_Config& c = job->config;
  job->audio_sample_rate = c.audio_sample_rate < 1 ? 48000 : c.audio_sample_rate;
  // The audio lasts as long as the video: to the end of the last frame.
  int64_t begin_ns = _frame_ns(c, c.begin_frame);
  int64_t end_ns = _frame_ns(c, (int64_t)c.end_frame + 1);
  // Frames 0 to 29 at 30 fps span 1,000,000,000 ns, which is 48,000 samples at 48 kHz. The product
  // is taken in 128 bits because at that rate 64 bits would overflow after about 53 hours.
  int64_t total = (int64_t)((__int128)job->audio_sample_rate * (end_ns - begin_ns) / 1'000'000'000);
  if (!job->audio.mix || total < 1) return;
  // Each sample counts twice, once when mixed and once when encoded, so audio_done runs through
  // both halves of the pass.
  job->audio_total = 2 * total;
  job->audio_done.store(0, std::memory_order_relaxed);
  job->stage_start_ns.store(clock_monotonic_ns(), std::memory_order_relaxed);
  job->stage.store(Render_Stage::audio, std::memory_order_release);
  std::string path = mixdown_file_path(job->chunk_folder);
  // Opened for reading as well, because the encoder reads the samples back through the same
  // descriptor.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    LOG_ERRORF(job->logger, "[Encoder] audio pass: opening %s failed (%s)", path.c_str(), std::strerror(errno));
    _audio_lost(job);
    return;
  }
  std::vector<float> mix(4096 * 2);
  bool ok = true;
  for (int64_t done = 0; done < total;) {
    if (job->cancel.load(std::memory_order_acquire)) {
      ok = false;
      break;
    }
    int32_t n = (int32_t)std::min<int64_t>(4096, total - done);
    // Starts the block as silence, so samples of the previous block cannot remain where the mix
    // writes nothing.
    std::fill(mix.begin(), mix.begin() + (size_t)n * 2, 0.0f);
    // Computed from the total so far and not by adding up block lengths, so rounding errors do not
    // accumulate: after 4096 samples at 48 kHz the offset is 85,333,333 ns.
    int64_t at = begin_ns + (int64_t)((__int128)done * 1'000'000'000 / job->audio_sample_rate);
    job->audio.mix(job->audio.user, mix.data(), n, job->audio_sample_rate, at);
    int error = 0;
    ssize_t written = ::write(fd, mix.data(), (size_t)n * 8);
    // A short write does not set errno, so the value is kept only when the call itself failed.
    if (written < 0) error = errno;
    if (written != (ssize_t)n * 8) {
      LOG_ERRORF(job->logger, "[Encoder] audio pass: writing the mixdown failed (%s)",
                 error ? std::strerror(error) : "short write");
      ok = false;
      break;
    }
    done += n;
    job->audio_done.fetch_add(n, std::memory_order_relaxed);
  }
  if (ok) ok = _audio_encode(job, fd, total);
  ::close(fd);
  ::unlink(path.c_str());
  if (!ok) {
    // Drops the packets encoded before the failure, so the mux is not given a truncated track. A
    // cancelled run skips the note, as its output is thrown away anyway.
    job->audio_packets.clear();
    job->audio_packet_count = 0;
    if (!job->cancel.load(std::memory_order_acquire)) _audio_lost(job);
  }
}

// Does everything that can refuse the export before the first frame. On false, encoder_fail has
// been called, and render_job_run deletes the chunks and releases whatever was allocated so far.
bool _start(Render_Job* job) {
  const Render_Config& c = job->config;
  // Width and height must be even because 4:2:0 formats such as NV12 store chroma at half size in
  // both directions.
  if (c.width < 2 || c.height < 2 || (c.width & 1) || (c.height & 1) || c.frame_rate < 1 ||
      c.end_frame < c.begin_frame) {
    encoder_fail(job, Encoder_Failure::encoder_open,
                 "cannot export " + std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.frame_rate) + " fps");
    return false;
  }
  // Only the containers the mux writes, decided before any work is done.
  const AVOutputFormat* format = av_guess_format(nullptr, c.target_path.c_str(), nullptr);
  if (!format || (std::strcmp(format->name, "mp4") != 0 && std::strcmp(format->name, "mov") != 0)) {
    encoder_fail(job, Encoder_Failure::output_write, "no container for " + c.target_path + " (use .mp4 or .mov)");
    return false;
  }
  struct stat st;
  if (!c.overwrite && ::stat(c.target_path.c_str(), &st) == 0) {
    encoder_fail(job, Encoder_Failure::output_write, c.target_path + " exists already");
    return false;
  }
  // A private working folder beside the target, made fresh: a name chosen
  // by someone else is never written into or deleted.
  std::string pattern = c.target_path + ".chunks-XXXXXX";
  // mkdtemp writes the final name over the six X characters, so it needs a writable,
  // null-terminated copy of the pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) {
    encoder_fail(job, Encoder_Failure::output_write,
                 "creating a working folder for " + c.target_path + ": " + std::strerror(errno));
    return false;
  }
  job->chunk_folder = name.data();
  std::string detail;
  if (!_open_video(job, false, &detail)) {
    LOG_ERRORF(job->logger, "[Encoder] no video encoder available, aborting");
    encoder_delete_chunks(job);
    // Picks the more helpful message: a failed H.264 open at 7680x4320 is reported as a resolution
    // problem, the same failure at 1920x1080 as a general one.
    bool too_big = c.settings.codec == Encoder_Codec::h264 && (c.width > 4096 || c.height > 4096);
    encoder_fail(job, too_big ? Encoder_Failure::encoder_resolution : Encoder_Failure::encoder_open, detail);
    return false;
  }
  job->encoder_frame = av_frame_alloc();
  job->video_packet = av_packet_alloc();
  if (job->encoder_frame) {
    job->encoder_frame->format = job->opened.pixel_format;
    job->encoder_frame->width = c.width;
    job->encoder_frame->height = c.height;
    // These tags describe what the conversion set up below produces. Changing one without the
    // other would make players show wrong colours.
    job->encoder_frame->color_range = AVCOL_RANGE_MPEG;
    job->encoder_frame->color_primaries = AVCOL_PRI_BT709;
    job->encoder_frame->color_trc = AVCOL_TRC_BT709;
    job->encoder_frame->colorspace = AVCOL_SPC_BT709;
  }
  // The buffer is allocated from the format and size set above, so it has to come after them.
  int err = job->encoder_frame ? av_frame_get_buffer(job->encoder_frame, 0) : AVERROR(ENOMEM);
  bool nv12 = job->frames.layout == Render_Frame_Layout::nv12;
  job->sws_context = sws_getContext(c.width, c.height, nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_RGBA, c.width, c.height,
                                    (AVPixelFormat)job->opened.pixel_format,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (job->sws_context) {
    // Limited-range BT.709 YUV out: from full-range RGB, or from NV12 that
    // is already so and has only its chroma de-interleaved.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    // The source range is 0 (limited) for NV12 and 1 (full) for RGBA; the output is limited in
    // both cases. Brightness 0 and 1 << 16 for contrast and saturation, which is 1.0 in 16.16
    // fixed point, leave the picture unchanged.
    sws_setColorspaceDetails(job->sws_context, coefficients, nv12 ? 0 : 1, coefficients, 0, 0, 1 << 16, 1 << 16);
  }
  if (err < 0 || !job->video_packet || !job->sws_context) {
    encoder_fail(job, Encoder_Failure::out_of_memory,
                 "frame buffer " + std::to_string(c.width) + "x" + std::to_string(c.height) + ": " +
                     ffmpeg_averror_text(err < 0 ? err : AVERROR(ENOMEM)));
    return false;
  }
  const char* pixels = av_get_pix_fmt_name((AVPixelFormat)job->opened.pixel_format);
  LOG_INFOF(job->logger, "[Encoder] render start: %s | %dx%d @ %d fps %s via %s (%s) | frames %u..%u",
            c.target_path.c_str(), c.width, c.height, c.frame_rate, pixels, job->result.encoder_name.c_str(),
            ENCODER_CANDIDATES[job->opened.row].is_software ? "software" : "hardware", c.begin_frame, c.end_frame);
  if (job->frames.layout == Render_Frame_Layout::nv12) {
    LOG_INFOF(job->logger, "[Encoder] color conversion: GPU compute RGBA -> nv12 at %dx%d (BT.709)%s", c.width,
              c.height,
              job->opened.pixel_format == AV_PIX_FMT_NV12 ? "" : ", sws replanes for the software encoder");
  } else {
    LOG_INFOF(job->logger,
              "[Encoder] color conversion: software sws_scale rgba -> %s at %dx%d (bilinear, BT.709, threaded)",
              pixels, c.width, c.height);
  }
  return true;
}

void _clean_up(Render_Job* job) {
  sws_freeContext(job->sws_context);
  job->sws_context = nullptr;
  av_frame_free(&job->encoder_frame);
  av_frame_free(&job->surface_frame);
  av_packet_free(&job->video_packet);
  _close_video(job);
  avcodec_free_context(&job->audio_context);
  job->audio_packets.clear();
  job->audio_packets.shrink_to_fit();
  job->audio_packet_count = 0;
  job->chunk_buffer.clear();
  job->chunk_buffer.shrink_to_fit();
  job->pixel_buffer.clear();
  job->pixel_buffer.shrink_to_fit();
  {
    // render_frame_list_index may be walking this list on another thread.
    std::lock_guard<std::mutex> lock(job->chunk_mutex);
    job->chunk_count.store(0, std::memory_order_release);
    job->chunk_start_frames.clear();
  }
  job->read_idx.store(0, std::memory_order_release);
  job->pause.store(0, std::memory_order_release);
  job->cancel.store(0, std::memory_order_release);
  job->rewind_requested.store(0, std::memory_order_release);
  if (job->sources_end.end) job->sources_end.end(job->sources_end.user);
  // Comes last, so a thread that sees `idle` finds the buffers released, the sources ended and the
  // control flags reset for the next run.
  job->stage.store(Render_Stage::idle, std::memory_order_release);
}

}  // namespace

// Resets the state left by the previous run, but not cancel: that is cleared at the end of a run,
// so a cancel set before this thread gets here still stops the export at the start of the video
// pass.
void render_job_run(Render_Job* job) {
  const Render_Config& c = job->config;
  job->result = Render_Result{};
  // Row 0 is a valid encoder, so -1 stands for none opened yet.
  job->result.encoder_row = -1;
  job->notes.store(0, std::memory_order_relaxed);
  job->notes_status_pending.store(0, std::memory_order_relaxed);
  job->failure_status_pending.store(false, std::memory_order_relaxed);
  job->failure_popup_pending.store(false, std::memory_order_relaxed);
  job->paused_ns.store(0, std::memory_order_relaxed);
  job->video_setup_ns.store(0, std::memory_order_relaxed);
  job->stage_start_ns.store(0, std::memory_order_relaxed);
  job->start_ns = clock_monotonic_ns();
  // Two seconds' worth of packets: 60 at 30 fps.
  job->chunk_packet_limit = (uint32_t)std::max(1, 2 * c.frame_rate);
  job->chunk_count.store(0, std::memory_order_relaxed);
  job->chunks_muxed.store(0, std::memory_order_relaxed);
  job->chunk_buffer.clear();
  job->chunk_packets = 0;
  job->chunk_start_frame = 0;
  job->max_reorder = 0;
  job->chunk_folder.clear();
  job->audio_packets.clear();
  job->audio_packet_count = 0;
  job->read_idx.store(c.begin_frame, std::memory_order_release);
  job->stage.store(Render_Stage::video_empty, std::memory_order_release);
  if (!_start(job)) {
    encoder_delete_chunks(job);
    _clean_up(job);
    return;
  }
  bool video_ok = _video_pass(job);
  int64_t video_end = clock_monotonic_ns();
  if (video_ok && !job->cancel.load(std::memory_order_acquire)) _audio_pass(job);
  // Tested again because a cancel can arrive during the audio pass. A lost audio track does not
  // set it, so the mux still runs.
  if (video_ok && !job->cancel.load(std::memory_order_acquire)) {
    int64_t mux_start = clock_monotonic_ns();
    if (encoder_mux_chunks(job)) {
      encoder_delete_chunks(job);
      int64_t now = clock_monotonic_ns();
      struct stat st;
      job->result.has_result = true;
      job->result.finished_at_ns = clock_realtime_ns();
      job->result.speed_preset = c.settings.advanced.speed;
      job->result.failure = Encoder_Failure::none;
      // Runs from the start of the job, so it includes opening the encoder, but leaves out the
      // paused time: 70 s with a 10 s pause count as 60 s.
      job->result.video_ns = video_end - job->start_ns - job->paused_ns.load(std::memory_order_relaxed);
      job->result.audio_ns = mux_start - video_end;
      job->result.mux_ns = now - mux_start;
      job->result.length_ns = _frame_ns(c, (int64_t)c.end_frame - c.begin_frame + 1);
      job->result.output_size = ::stat(c.target_path.c_str(), &st) == 0 ? st.st_size : 0;
      // Read after the audio pass and the mux, so a note about missing sound is included.
      job->result.warnings = job->notes.load(std::memory_order_acquire);
      LOG_INFOF(job->logger, "[Encoder] total wall time: %.2fs", (double)(now - job->start_ns) / 1e9);
      // Must run before the clean-up, which closes the video context that the summary reads.
      render_summary_log(job, &job->timing);
    } else {
      // The chunks stay for a second attempt; the target was never touched.
      LOG_WARNF(job->logger, "[Encoder] chunks preserved at %s", job->chunk_folder.c_str());
    }
  } else {
    encoder_delete_chunks(job);
    LOG_INFOF(job->logger, "[Encoder] render cancelled");
  }
  _clean_up(job);
}
