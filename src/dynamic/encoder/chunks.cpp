/*
 * Collects encoded video packets in memory, spills them to numbered chunk files that begin at
 * keyframes, and later copies those files plus the audio packets into the target container without
 * encoding again. Packets enter through encoder_append_packet_to_chunks, which calls the flush
 * when a chunk is full; the last partial chunk needs its own flush before encoder_mux_chunks,
 * because the mux reads just the files. Render_Job holds the shared state: the buffer and its
 * counters describe the open chunk, while chunk_count and chunk_start_frames describe the files
 * already written and change together under chunk_mutex. Cutting or deleting chunks also discards
 * the open buffer.
 */
#include "src/dynamic/encoder/chunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include "lib/ffmpeg/error.h"
#include "lib/platform/log.h"
#include "src/dynamic/encoder/render_job.h"

std::string chunk_file_path(const std::string& folder, uint32_t index) {
  // The name takes 18 characters plus the terminator, so 32 bytes suffice for any index; index 26
  // gives chunk_0000001a.bin.
  char name[32];
  std::snprintf(name, sizeof name, "chunk_%08x.bin", index);
  return folder + "/" + name;
}

std::string mixdown_file_path(const std::string& folder) { return folder + "/mixdown.f32"; }

namespace {

void _put_u32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t _get_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A decoded view of one record. `data` points into the buffer it was read from, so the view dies
// when that buffer is cleared, refilled or grown.
struct Chunk_Record {
  int64_t pts, dts, duration;
  int32_t flags;
  uint32_t size;
  const uint8_t* data;
};

// Fields are copied with memcpy because records follow payloads of arbitrary length and so may
// start at unaligned addresses. Nothing is bounds-checked here: the caller must know that 32 bytes
// are readable at `p`, and must check `size` itself where the source could be short.
Chunk_Record _record_at(const uint8_t* p) {
  Chunk_Record r;
  std::memcpy(&r.pts, p, 8);
  std::memcpy(&r.dts, p + 8, 8);
  std::memcpy(&r.duration, p + 16, 8);
  std::memcpy(&r.flags, p + 24, 4);
  std::memcpy(&r.size, p + 28, 4);
  r.data = p + CHUNK_RECORD_HEAD_SIZE;
  return r;
}

// Loops because write() may accept just part of the data or be interrupted by a signal. A result
// of zero would leave no errno to report and could loop forever, so it ends the loop as ENOSPC.
bool _write_all(int fd, const uint8_t* data, size_t size, int* error) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : ENOSPC;
      return false;
    }
    data += n;
    size -= (size_t)n;
  }
  return true;
}

// Replaces the contents of `out` with the whole file, read in 64 KiB blocks until read() gives 0.
// Clearing keeps the vector's capacity, so _mux_video reuses one allocation from chunk to chunk.
// After a failed read `out` may hold part of the file.
bool _read_file(const std::string& path, std::vector<uint8_t>* out, int* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  out->clear();
  uint8_t block[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    // errno is saved before close(), which may overwrite it.
    if (n < 0) {
      *error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->insert(out->end(), block, block + n);
  }
  ::close(fd);
  return true;
}

}  // namespace

// Copies the payload, so the packet can be released afterwards. The fixed-width locals pin the
// field sizes to the record layout whatever types AVPacket uses; a 1000-byte packet grows the
// buffer by 1032 bytes.
void chunk_record_append(std::vector<uint8_t>* buffer, const AVPacket* packet) {
  uint8_t head[CHUNK_RECORD_HEAD_SIZE];
  int64_t duration = packet->duration;
  int32_t flags = packet->flags;
  uint32_t size = (uint32_t)packet->size;
  std::memcpy(head, &packet->pts, 8);
  std::memcpy(head + 8, &packet->dts, 8);
  std::memcpy(head + 16, &duration, 8);
  std::memcpy(head + 24, &flags, 4);
  std::memcpy(head + 28, &size, 4);
  buffer->insert(buffer->end(), head, head + sizeof head);
  buffer->insert(buffer->end(), packet->data, packet->data + packet->size);
}

// Expects packets in decode order with pts counted in frames from begin_frame.
void encoder_append_packet_to_chunks(Render_Job* job, const AVPacket* packet) {
  bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  uint32_t frame = job->config.begin_frame + (uint32_t)packet->pts;
  // The limit is a minimum, not a maximum, since a chunk can end only where the next keyframe
  // arrives. With a limit of 100 and a keyframe every 60 frames, the keyframe after 60 packets is
  // appended and the one after 120 starts a new chunk.
  if (key && job->chunk_packets >= job->chunk_packet_limit) {
    // A failed flush has already failed the job, so the packet is dropped and the old buffer stays
    // as it was.
    if (!encoder_flush_chunk_to_disk(job, frame)) return;
  }
  if (key && job->chunk_packets == 0) job->chunk_start_frame = frame;
  // Measures how far a packet's decode position runs ahead of its display position. For pts 0, 3,
  // 1, 2 from frame 0 the positions are 0, 1, 2, 3 and the leads 0, -2, 1, 1, so max_reorder
  // becomes 1. _mux_video shifts dts back by that much to keep dts from passing pts.
  int64_t lead = ((int64_t)job->chunk_packets + job->chunk_start_frame) - ((int64_t)job->config.begin_frame + packet->pts);
  if (lead > job->max_reorder) job->max_reorder = lead;
  chunk_record_append(&job->chunk_buffer, packet);
  job->chunk_packets++;
}

// With nothing buffered this succeeds without making a file or touching next_chunk_start_frame. On
// failure the buffer and counters stay unchanged and chunk_count does not move, so a partly
// written file may remain at index chunk_count.
bool encoder_flush_chunk_to_disk(Render_Job* job, uint32_t next_start) {
  if (job->chunk_packets == 0) return true;
  uint32_t index = job->chunk_count.load(std::memory_order_relaxed);
  std::string path = chunk_file_path(job->chunk_folder, index);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    encoder_fail(job, Encoder_Failure::output_write, "opening " + path + ": " + std::strerror(errno));
    return false;
  }
  uint8_t header[CHUNK_HEADER_SIZE] = {'T', 'R', 'N', 'O'};
  _put_u32(header + 4, 1);
  _put_u32(header + 8, index);
  _put_u32(header + 12, job->chunk_start_frame);
  _put_u32(header + 16, job->chunk_packets);
  int error = 0;
  bool ok = _write_all(fd, header, sizeof header, &error) &&
            _write_all(fd, job->chunk_buffer.data(), job->chunk_buffer.size(), &error);
  ::close(fd);
  if (!ok) {
    encoder_fail(job, Encoder_Failure::output_write, "writing " + path + ": " + std::strerror(error));
    return false;
  }
  LOG_INFOF(job->logger, "[Encoder] chunk %u flushed: %u packets, %zu bytes, start frame %u", index,
            job->chunk_packets, job->chunk_buffer.size() + CHUNK_HEADER_SIZE, job->chunk_start_frame);
  {
    // Published only after the file is written and closed. The count and the list of start frames
    // change under one lock so that a holder of the mutex sees them agree, and the release store
    // pairs with the acquire load in _mux_video.
    std::lock_guard<std::mutex> lock(job->chunk_mutex);
    job->chunk_start_frames.push_back(job->chunk_start_frame);
    job->next_chunk_start_frame = next_start;
    job->chunk_count.store(index + 1, std::memory_order_release);
  }
  job->chunk_buffer.clear();
  job->chunk_packets = 0;
  job->chunk_start_frame = 0;
  return true;
}

void encoder_delete_chunks(Render_Job* job) {
  if (!job->chunk_folder.empty()) {
    // Only the names this job writes: the folder is its own (made private
    // at start), but nothing else in it is ours to remove.
    uint32_t n = job->chunk_count.load(std::memory_order_relaxed);
    // The bound is inclusive because a failed flush can leave a file at index n that was never
    // counted. Unlinking a name that does not exist does no harm.
    for (uint32_t i = 0; i <= n; i++) ::unlink(chunk_file_path(job->chunk_folder, i).c_str());
    ::unlink(mixdown_file_path(job->chunk_folder).c_str());
    // rmdir() removes only an empty folder, so a foreign file in it keeps the folder and leads to
    // the warning.
    if (::rmdir(job->chunk_folder.c_str()) != 0 && errno != ENOENT) {
      LOG_WARNF(job->logger, "[Encoder] could not remove the working folder %s: %s", job->chunk_folder.c_str(),
                std::strerror(errno));
    }
  }
  {
    std::lock_guard<std::mutex> lock(job->chunk_mutex);
    job->chunk_count.store(0, std::memory_order_release);
    job->chunk_start_frames.clear();
  }
  job->chunks_muxed.store(0, std::memory_order_relaxed);
  job->chunk_buffer.clear();
  job->chunk_packets = 0;
  job->chunk_start_frame = 0;
  job->max_reorder = 0;
}

// With chunks starting at frames 0, 120 and 240, cutting chunk 1 removes files 1 and 2, yields 120
// and leaves a count of 1. Packets still in the buffer come after the cut and are dropped too.
// max_reorder is kept, since a surviving chunk may have set it.
bool encoder_cut_chunks(Render_Job* job, uint32_t chunk, uint32_t* start_frame) {
  uint32_t n = job->chunk_count.load(std::memory_order_relaxed);
  if (chunk >= n) return false;
  for (uint32_t i = chunk; i < n; i++) ::unlink(chunk_file_path(job->chunk_folder, i).c_str());
  {
    std::lock_guard<std::mutex> lock(job->chunk_mutex);
    *start_frame = job->chunk_start_frames[chunk];
    // The start frame has to be read before this resize removes its entry.
    job->chunk_start_frames.resize(chunk);
    job->next_chunk_start_frame = *start_frame;
    job->chunk_count.store(chunk, std::memory_order_release);
  }
  job->chunks_muxed.store(0, std::memory_order_relaxed);
  job->chunk_buffer.clear();
  job->chunk_packets = 0;
  job->chunk_start_frame = 0;
  return true;
}

namespace {

// State of one mux run. _mux_run fills it step by step and may return at any point;
// encoder_mux_chunks then releases whatever is set. `opened` means the output's I/O context still
// needs closing, and a non-empty temp_path means a temporary file still needs deleting. The job is
// borrowed, and the streams belong to `out`.
struct Mux {
  Render_Job* job = nullptr;
  AVFormatContext* out = nullptr;
  AVPacket* packet = nullptr;
  AVStream* video = nullptr;
  AVStream* audio = nullptr;
  std::string temp_path;
  bool opened = false;
};

bool _mux_fail(Mux* m, const std::string& detail) {
  encoder_fail(m->job, Encoder_Failure::output_write, detail);
  return false;
}

// Writes one record in place (the packet borrows its data) to `stream`.
int _mux_write(Mux* m, const Chunk_Record& rec, int64_t dts, AVStream* stream, AVRational from) {
  av_packet_unref(m->packet);
  m->packet->data = const_cast<uint8_t*>(rec.data);
  m->packet->size = (int)rec.size;
  m->packet->pts = rec.pts;
  m->packet->dts = dts;
  m->packet->duration = rec.duration;
  m->packet->flags = rec.flags;
  m->packet->stream_index = stream->index;
  // Reads the stream's time base at each write because avformat_write_header may have replaced the
  // one requested. Going from 1/30 to 1/15360, a pts of 3 becomes 1536.
  av_packet_rescale_ts(m->packet, from, stream->time_base);
  // The packet has no reference-counted buffer, so libavformat copies data it needs to keep. That
  // lets the caller reuse the memory behind `rec`; the pointer is cleared below so the packet does
  // not keep a stale address.
  int err = av_interleaved_write_frame(m->out, m->packet);
  m->packet->data = nullptr;
  m->packet->size = 0;
  return err;
}

// Copies every chunk's records into the video stream, dts rising by one
// per packet from the first record's lead.
bool _mux_video(Mux* m) {
  Render_Job* job = m->job;
  uint32_t n = job->chunk_count.load(std::memory_order_acquire);
  std::vector<uint8_t> file;
  // `k` counts packets across all chunks, not within one, so dts keeps rising by one even where a
  // rewind restarted the encoder between two chunks.
  int64_t k = 0, offset = 0;
  for (uint32_t i = 0; i < n; i++) {
    std::string path = chunk_file_path(job->chunk_folder, i);
    int error = 0;
    if (!_read_file(path, &file, &error)) return _mux_fail(m, "reading " + path + ": " + std::strerror(error));
    // The stored index must match the file's place in the sequence, which catches a chunk sitting
    // under the wrong name.
    if (file.size() < (size_t)CHUNK_HEADER_SIZE || std::memcmp(file.data(), "TRNO", 4) != 0 ||
        _get_u32(file.data() + 8) != i) {
      return _mux_fail(m, "chunk " + std::to_string(i) + " failed validation");
    }
    uint32_t count = _get_u32(file.data() + 16);
    uint64_t at = CHUNK_HEADER_SIZE;
    for (uint32_t r = 0; r < count; r++, k++) {
      // The head must fit before it is decoded, and then the payload before it is used. `at` is
      // 64-bit, so adding a 32-bit size cannot wrap around the check.
      if (at + CHUNK_RECORD_HEAD_SIZE > file.size()) return _mux_fail(m, "chunk " + std::to_string(i) + " is truncated");
      Chunk_Record rec = _record_at(file.data() + at);
      if (at + CHUNK_RECORD_HEAD_SIZE + rec.size > file.size()) {
        return _mux_fail(m, "chunk " + std::to_string(i) + " is truncated");
      }
      // Fixed once, at the first packet, because a later change would make dts jump. With an
      // offset of 1, pts 0, 3, 1, 2 get dts -1, 0, 1, 2, none later than its pts.
      if (k == 0) offset = std::max(job->max_reorder, rec.pts - rec.dts);
      int err = _mux_write(m, rec, k - offset, m->video, job->video_context->time_base);
      if (err < 0) return _mux_fail(m, "writing video to " + job->config.target_path + ": " + ffmpeg_averror_text(err));
      at += CHUNK_RECORD_HEAD_SIZE + rec.size;
    }
    job->chunks_muxed.store(i + 1, std::memory_order_relaxed);
  }
  return true;
}

// Audio records come from memory and keep their own dts. audio_packet_count has to match the
// records in audio_packets, as it alone ends the walk.
bool _mux_audio(Mux* m) {
  Render_Job* job = m->job;
  const std::vector<uint8_t>& buffer = job->audio_packets;
  uint64_t at = 0;
  for (uint32_t r = 0; r < job->audio_packet_count; r++) {
    Chunk_Record rec = _record_at(buffer.data() + at);
    int err = _mux_write(m, rec, rec.dts, m->audio, job->audio_context->time_base);
    if (err < 0) return _mux_fail(m, "writing audio to " + job->config.target_path + ": " + ffmpeg_averror_text(err));
    at += CHUNK_RECORD_HEAD_SIZE + rec.size;
  }
  return true;
}

// Flushes the finished file to the disk before it takes the target's name,
// so a crash leaves either the old target or the whole new one.
bool _sync_file(const std::string& path, int* error) {
  // A fresh descriptor works because fsync() flushes the file itself, not only what was written
  // through that descriptor.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  bool ok = ::fsync(fd) == 0;
  if (!ok) *error = errno;
  ::close(fd);
  return ok;
}

// The steps run in a fixed order: temporary file, streams, header, packets, trailer, close, sync,
// then the final name. mkstemp creates the file with mode 0600, so it is widened to 0644 before it
// is published.
bool _mux_run(Mux* m) {
  Render_Job* job = m->job;
  const std::string& target = job->config.target_path;
  // The container is chosen from the target's name, since the temporary name ends in a random
  // suffix that tells libavformat nothing.
  const AVOutputFormat* format = av_guess_format(nullptr, target.c_str(), nullptr);
  if (!format) return _mux_fail(m, "no container for " + target + " (use .mp4 or .mov)");
  // A unique name in the target's folder, made exclusively: nothing that
  // already exists is opened, and the rename below stays on one file system.
  std::string pattern = target + ".part-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return _mux_fail(m, "opening " + target + ": " + std::strerror(errno));
  ::close(fd);
  // Recorded as soon as the file exists, so each later failure gets it deleted.
  m->temp_path = name.data();
  int err = avformat_alloc_output_context2(&m->out, format, nullptr, m->temp_path.c_str());
  if (err < 0 || !m->out) return _mux_fail(m, "opening " + target + ": " + ffmpeg_averror_text(err));
  m->video = avformat_new_stream(m->out, nullptr);
  if (!m->video) return _mux_fail(m, "opening " + target + ": no memory for the video stream");
  avcodec_parameters_from_context(m->video->codecpar, job->video_context);
  m->video->time_base = job->video_context->time_base;
  m->video->avg_frame_rate = job->video_context->framerate;
  if (job->audio_context && job->audio_packet_count > 0) {
    m->audio = avformat_new_stream(m->out, nullptr);
    if (!m->audio) return _mux_fail(m, "opening " + target + ": no memory for the audio stream");
    avcodec_parameters_from_context(m->audio->codecpar, job->audio_context);
    m->audio->time_base = job->audio_context->time_base;
  }
  // Only plain files: the name never selects another protocol.
  AVDictionary* io_options = nullptr;
  av_dict_set(&io_options, "protocol_whitelist", "file", 0);
  av_opt_set(m->out, "protocol_whitelist", "file", 0);
  std::string url = "file:" + m->temp_path;
  err = avio_open2(&m->out->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &io_options);
  av_dict_free(&io_options);
  if (err < 0) return _mux_fail(m, "opening " + target + ": " + ffmpeg_averror_text(err));
  m->opened = true;
  // The faststart pass reopens the output through this url to move data within it, so it must name
  // the file just opened. The old string is owned by the context and is freed first.
  av_free(m->out->url);
  m->out->url = av_strdup(url.c_str());
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  err = avformat_write_header(m->out, &options);
  av_dict_free(&options);
  if (err < 0) return _mux_fail(m, "writing the header of " + target + ": " + ffmpeg_averror_text(err));
  m->packet = av_packet_alloc();
  if (!m->packet) return _mux_fail(m, "writing video to " + target + ": no memory");
  if (!_mux_video(m)) return false;
  if (m->audio && !_mux_audio(m)) return false;
  err = av_write_trailer(m->out);
  if (err < 0) return _mux_fail(m, "finalizing " + target + ": " + ffmpeg_averror_text(err));
  // Closing writes out buffered bytes, so its result counts as a write error and it must come
  // before the sync. `opened` is cleared even on failure, because avio_closep has already released
  // the context.
  err = avio_closep(&m->out->pb);
  m->opened = false;
  if (err < 0) return _mux_fail(m, "finalizing " + target + ": " + ffmpeg_averror_text(err));
  int error = 0;
  if (!_sync_file(m->temp_path, &error)) return _mux_fail(m, "finalizing " + target + ": " + std::strerror(error));
  ::chmod(m->temp_path.c_str(), 0644);
  if (!job->config.overwrite) {
    // link() refuses an existing name, so a target made meanwhile survives.
    if (::link(m->temp_path.c_str(), target.c_str()) != 0) {
      return _mux_fail(m, "writing " + target + ": " + std::strerror(errno));
    }
    ::unlink(m->temp_path.c_str());
  } else if (::rename(m->temp_path.c_str(), target.c_str()) != 0) {
    return _mux_fail(m, "writing " + target + ": " + std::strerror(errno));
  }
  // The temporary name is gone now, so the caller's cleanup has nothing to delete.
  m->temp_path.clear();
  return true;
}

}  // namespace

bool encoder_mux_chunks(Render_Job* job) {
  // Stored before the stage, whose release store makes the new start time visible to a thread that
  // reads the stage with acquire and sees muxing.
  job->stage_start_ns.store(clock_monotonic_ns(), std::memory_order_relaxed);
  job->stage.store(Render_Stage::muxing, std::memory_order_release);
  LOG_INFOF(job->logger, "[Encoder] muxing %u chunks into %s", job->chunk_count.load(), job->config.target_path.c_str());
  Mux m;
  m.job = job;
  bool ok = _mux_run(&m);
  // Reached on success and failure alike. The I/O context is closed before the format context that
  // points to it is freed, and the temporary file is unlinked last.
  if (m.opened) avio_closep(&m.out->pb);
  if (m.out) avformat_free_context(m.out);
  av_packet_free(&m.packet);
  if (!m.temp_path.empty()) ::unlink(m.temp_path.c_str());
  return ok;
}
