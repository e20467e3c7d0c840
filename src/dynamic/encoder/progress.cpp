/*
 * Keeps two running sums of frame times, one for the current log window and one for the whole
 * video pass, and estimates whether the output will fit on disk. The clock has to be started
 * before the first frame is added, because each frame is measured from the end of the one before.
 * A progress line empties the window and leaves the pass sum growing for the final summary. The
 * disk check is independent of the timing and leaves its figures in the job's atomics.
 */
#include "src/dynamic/encoder/progress.h"

#include <sys/statvfs.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "lib/platform/log.h"
#include "src/dynamic/encoder/render_job.h"

void render_timing_start(Render_Timing* t, int64_t now) {
  *t = {};
  t->window_start_ns = t->pass_start_ns = t->last_frame_end_ns = now;
}

void render_timing_add(Render_Timing* t, int64_t now, int64_t readback, int64_t convert, int64_t encode) {
  // Waiting for the picture, a pause or a rewind since the previous frame all fall into this total
  // but into none of the three parts, so they show up as wait time.
  int64_t total = now - t->last_frame_end_ns;
  t->last_frame_end_ns = now;
  for (Render_Timing_Sums* s : {&t->window, &t->pass}) {
    s->total += total;
    s->readback += readback;
    s->convert += convert;
    s->encode += encode;
    s->peak = std::max(s->peak, total);
    s->frames++;
  }
}

void render_progress_log(Render_Job* job, Render_Timing* t, uint32_t done, uint32_t total, int64_t now) {
  const Render_Timing_Sums& w = t->window;
  double n = w.frames > 0 ? (double)w.frames : 1.0;
  // Turns a sum in nanoseconds into an average in milliseconds: 2,400,000,000 ns over 120 frames
  // gives 20 ms. An empty window divides by 1 instead of 0.
  double ms = 1e-6 / n;
  double seconds = (double)(now - t->window_start_ns) / 1e9;
  double wait = std::max(0.0, (double)(w.total - w.readback - w.convert - w.encode) * ms);
  LOG_INFOF(job->logger,
            "[Encoder] progress %u/%u %.1f%% | %.1f fps | frame avg %.1fms = wait %.1f + readback %.1f + convert "
            "%.1f + encode %.1f | peak %.0fms",
            done, total, (float)done / (float)std::max(1u, total) * 100.0f, seconds > 0 ? (double)w.frames / seconds : 0.0,
            (double)w.total * ms, wait, (double)w.readback * ms, (double)w.convert * ms, (double)w.encode * ms,
            (double)w.peak * 1e-6);
  // last_frame_end_ns is left alone, so the first frame of the new window is still measured from
  // the previous frame.
  t->window = {};
  t->window_start_ns = now;
}

void encoder_check_disk_space(Render_Job* job, int64_t video_bit_rate) {
  const Render_Config& c = job->config;
  size_t slash = c.target_path.rfind('/');
  // "/a/b.mp4" gives "/a", "/b.mp4" gives "/", and a bare "b.mp4" gives the current folder.
  std::string folder = slash == std::string::npos ? std::string(".") : c.target_path.substr(0, slash == 0 ? 1 : slash);
  struct statvfs fs;
  // On failure the disk fields and the low_disk flag keep their earlier values.
  if (::statvfs(folder.c_str(), &fs) != 0) return;
  uint64_t free = (uint64_t)fs.f_bavail * (uint64_t)fs.f_frsize;
  job->disk_free_mib.store((int64_t)(free >> 20));
  // The larger rate wins, so an encoder that reports no bit rate still gets an estimate from the
  // picture size.
  double bits = std::max((double)video_bit_rate, (double)c.width * c.height * c.frame_rate * c.bits_per_pixel);
  double frames = (double)c.end_frame - c.begin_frame + 1;
  double audio = (double)(c.audio_bitrate < 1 ? 192000 : c.audio_bitrate);
  // 300 frames at 30 fps with 8,000,000 video and 192,000 audio bits per second give 10,240,000
  // bytes.
  uint64_t estimate = (uint64_t)(frames / std::max(1, c.frame_rate) * (bits + audio) / 8);
  // Shifting by 19 instead of 20 yields twice the estimate in MiB, the same doubled amount that
  // `low` compares against.
  job->disk_needed_mib.store((int64_t)(estimate >> 19));
  bool low = free < 2 * estimate;
  // The exchange returns the previous state, so the warning appears when space becomes low and not
  // at each later check that finds it still low.
  bool was = job->low_disk.exchange(low);
  if (low && !was) {
    LOG_WARNF(job->logger, "[Encoder] low disk space at %s: %lld MiB free, ~%lld MiB needed (2x estimated output)",
              folder.c_str(), (long long)(free >> 20), (long long)(estimate >> 19));
    encoder_add_note(job, ENCODER_NOTE_LOW_DISK);
  }
}

void render_summary_log(const Render_Job* job, const Render_Timing* t) {
  const Render_Config& c = job->config;
  const Render_Result& r = job->result;
  const Render_Timing_Sums& p = t->pass;
  double n = p.frames > 0 ? (double)p.frames : 1.0;
  double ms = 1e-6 / n;
  double wait = std::max(0.0, (double)(p.total - p.readback - p.convert - p.encode) * ms);
  double video = (double)r.video_ns / 1e9, audio = (double)r.audio_ns / 1e9, mux = (double)r.mux_ns / 1e9;
  double render = video + audio + mux;
  // This span includes pauses, which video_ns leaves out, and frames encoded again after a rewind
  // count again in p.frames.
  double pass_seconds = (double)(t->last_frame_end_ns - t->pass_start_ns) / 1e9;
  const AVCodecContext* v = job->video_context;
  const char* pixels = av_get_pix_fmt_name((AVPixelFormat)job->opened.pixel_format);
  if (!pixels) pixels = "?";
  LOG_INFOF(job->logger,
            "[Encoder] render summary\n  output      : %s\n  size        : %.1f MiB\n  length      : %.2fs (frames "
            "%u..%u, %u total @ %d fps)\n  render time : %.2fs = video %.2f + audio %.2f + mux %.2f (x%.1f "
            "realtime)\n  throughput  : %.0f frames in %.1fs, %.1f fps\n  frame avg   : %.1fms = wait %.1f + "
            "readback %.1f + convert %.1f + encode %.1f (peak %.0fms)\n  video       : %dx%d %s, %lld kbps, "
            "gop %d, %d b-frames\n  encoder     : %s (%s), qp %d, speed %d\n  audio       : %d Hz, %lld "
            "kbps\n  conversion  : %s RGBA -> %s",
            c.target_path.c_str(), (double)r.output_size / 1048576.0, (double)r.length_ns / 1e9, c.begin_frame,
            c.end_frame, c.end_frame - c.begin_frame + 1, c.frame_rate, render, video, audio, mux,
            render > 0 ? (double)r.length_ns / 1e9 / render : 0.0, (double)p.frames, pass_seconds,
            pass_seconds > 0 ? (double)p.frames / pass_seconds : 0.0, (double)p.total * ms, wait,
            (double)p.readback * ms, (double)p.convert * ms, (double)p.encode * ms, (double)p.peak * 1e-6,
            v ? v->width : c.width, v ? v->height : c.height, pixels, (long long)(v ? v->bit_rate / 1000 : 0),
            v ? v->gop_size : 0, v ? v->max_b_frames : 0, r.encoder_name.c_str(),
            job->opened.row >= 0 && !ENCODER_CANDIDATES[job->opened.row].is_software ? "hardware" : "software",
            c.settings.quality_qp, (int)job->opened.advanced.speed, job->audio_sample_rate,
            (long long)((c.audio_bitrate < 1 ? 192000 : c.audio_bitrate) / 1000),
            job->frames.layout == Render_Frame_Layout::nv12 ? "GPU compute" : "CPU sws_scale", pixels);
}
