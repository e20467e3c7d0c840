// Reads arbitrary bytes as a media cache file (cache folders may be shared,
// so their files come from anyone). The first byte picks the kind; its low
// bit set puts a header that matches the source in front of the rest, so the
// payload readers are reached, else the rest is the whole file. Nothing may
// crash, hang, leak or allocate past what the file holds.
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/platform/log.h"
#include "src/dynamic/media/cache.h"

namespace {

struct Place {
  std::string root;
  Media_Cache_Folders folders;
  Media_Cache_Source source;
  int64_t mtime_ns;
  Logger logger;
};

Place* g_place;

int _remove(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The scratch folder goes when the run ends.
void _remove_place() { ::nftw(g_place->root.c_str(), _remove, 16, FTW_DEPTH | FTW_PHYS); }

const Place& _place() {
  static Place* place = [] {
    char t[] = "/tmp/tarno_fuzz_cache_XXXXXX";
    if (!mkdtemp(t)) std::abort();
    Place* p = new Place{};
    std::string root = t;
    p->root = root;
    p->folders = {root + "/edit.tarno", "", root + "/global"};
    p->source = {"clip.wav", root + "/clip.wav", 1234, 1};
    int fd = ::open(p->source.stat_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    ::close(fd);
    struct stat st;
    ::stat(p->source.stat_path.c_str(), &st);
    p->mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    p->logger = {-1, 0, LOG_DEBUG, ""};
    g_place = p;
    std::atexit(_remove_place);
    return p;
  }();
  return *place;
}

void _put(std::vector<uint8_t>* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out->push_back((uint8_t)(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Place& p = _place();
  Media_Cache_Kind kind = (Media_Cache_Kind)((data[0] >> 1) % 3);
  std::vector<uint8_t> file;
  if (data[0] & 1) {
    const Media_Cache_Kind_Info& info = media_cache_kind_info(kind);
    file.insert(file.end(), info.magic, info.magic + 4);
    _put(&file, info.version, 4);
    _put(&file, (uint64_t)p.mtime_ns, 8);
    _put(&file, (uint64_t)p.source.size, 8);
    _put(&file, 1, 4);
    _put(&file, 0, 4);
  }
  file.insert(file.end(), data + 1, data + size);

  std::string path = media_cache_dir(&p.folders) + "/" + media_cache_file_name(&p.source, kind);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (!file.empty() && ::write(fd, file.data(), file.size()) != (ssize_t)file.size()) std::abort();
  ::close(fd);

  if (kind == Media_Cache_Kind::intraframe_index) {
    Video_Frame_Index index;
    if (media_intraframe_cache_load(&p.folders, &p.source, "clip.wav", &p.logger, &index) &&
        (index.frames.empty() || index.frames.size() * 24 > file.size() || index.start_index < 0 ||
         (size_t)index.start_index > index.frames.size())) {
      std::abort();
    }
  } else if (kind == Media_Cache_Kind::video_gradient) {
    std::vector<uint32_t> colours;
    if (media_gradient_cache_load(&p.folders, &p.source, "clip.wav", &p.logger, &colours) &&
        (colours.empty() || colours.size() * 4 > file.size())) {
      std::abort();
    }
  } else {
    Multiwave wave;
    if (media_waveform_cache_load(&p.folders, &p.source, "clip.wav", &p.logger, 400, &wave) &&
        (wave.peak.size() * 6 > file.size() || wave.rms.size() != wave.peak.size() ||
         wave.low.size() != wave.peak.size() || wave.high.size() != wave.peak.size())) {
      std::abort();
    }
  }
  return 0;
}
