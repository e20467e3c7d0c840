// Probes arbitrary bytes as a media file, as a dropped or imported file is
// probed: containers, stream tables, still pictures decoded at once. Nothing
// may crash, hang, leak or open another file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "lib/ffmpeg/io.h"
#include "lib/platform/log.h"
#include "src/dynamic/media/load.h"

namespace {

// One file rewritten for every input, opened by path as the loader does.
struct Fuzz_File {
  int fd;
  std::string path;
};

Fuzz_File* _file() {
  static Fuzz_File* file = [] {
    av_log_set_level(AV_LOG_QUIET);
    ffmpeg_allocation_limit_install();  // as the editor does at start
    auto* f = new Fuzz_File{memfd_create("media", 0), {}};
    if (f->fd < 0) std::abort();
    f->path = "/proc/self/fd/" + std::to_string(f->fd);
    return f;
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz_File* file = _file();
  if (ftruncate(file->fd, 0) != 0 || pwrite(file->fd, data, size, 0) != (ssize_t)size) std::abort();
  Logger quiet = {-1, 0, LOG_FATAL, ""};
  auto media = std::make_unique<Media_File>();
  media->full_path = file->path;
  Media_Load_Context context = {};
  context.logger = &quiet;
  bool ok = media_load_file(media.get(), &context);
  if (ok != (media->load_state.load() == Media_Load_State::success)) std::abort();
  if (media->stream_count < 0 || media->stream_count > MEDIA_STREAMS_MAX) std::abort();
  if (media->duration_us < 0 || media->duration_us > MEDIA_DURATION_MAX_US) std::abort();
  for (int32_t i = 0; i < media->stream_count; i++) {
    const Media_Stream& s = media->streams[i];
    if (s.decoded_data && s.decoded_size != (int64_t)s.linesize * s.coded_height) std::abort();
    if (s.rotation % 90 != 0 || s.rotation < 0 || s.rotation > 270) std::abort();
    if (s.kind == Media_Stream_Kind::video && (s.frame_rate_den <= 0 || s.avg_frame_rate_den <= 0)) std::abort();
  }
  media_load_release(media.get());
  return 0;
}
