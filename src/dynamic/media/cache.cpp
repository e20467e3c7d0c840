/*
 * Saves and reloads data derived from a media stream, so that it need not be rebuilt while the
 * source is unchanged. Writing goes through a `Media_Cache_Writer`: `media_cache_begin` lays down
 * the header, the payload is appended to `bytes`, and `media_cache_end` stores the result in the
 * first candidate folder that accepts it. Reading goes the other way: `media_cache_open` accepts a
 * file by its header, `media_cache_read` fetches bounded ranges, and `media_cache_close` must
 * follow each successful open. The index, gradient and waveform functions add their payload
 * formats on top of these steps, and stored integers are little-endian.
 */
#include "src/dynamic/media/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/container/bytes.h"
#include "lib/hash/hash.h"
#include "lib/platform/file_write.h"
#include "lib/platform/folders.h"
#include "lib/platform/log.h"
#include "src/dynamic/common.h"

namespace {

// Indexed by the numeric value of `Media_Cache_Kind`, so the rows must stay in enum order. The
// version is compared for equality on opening: raising one turns the files already stored for that
// kind into misses.
const Media_Cache_Kind_Info KINDS[] = {
    {"ifi", {'I', 'F', 'I', '0'}, 4},
    {"ubr", {'U', 'B', 'R', '0'}, 2},
    {"mw", {'M', 'W', '0', '0'}, 3},
};

// Cache files are the user's, readable by others like any file they make.
constexpr int CACHE_FILE_MODE = 0644;
// Where the complete field sits: 4 bytes of magic, 4 of version, 8 of modification time and 8 of
// size come before it. `media_cache_open` reads the same offset.
constexpr size_t COMPLETE_OFFSET = 24;

std::string _global_dir(const Media_Cache_Folders* f) {
  return f->cache_dir.empty() ? f->user_media_cache : f->cache_dir;
}

// For a project at "/a/b.x" the folder is "/a" and the cache goes in "cache" below it. A slash at
// position 0 is handled apart because `substr(0, 0)` would lose the root and leave an empty
// folder.
std::string _primary_dir(const Media_Cache_Folders* f) {
  if (!f->project_path.empty()) {
    size_t slash = f->project_path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : slash == 0 ? "/" : f->project_path.substr(0, slash);
    return path_join(folder, "cache");
  }
  return _global_dir(f);
}

// Tries the single `mkdir` first and builds the parents only when one is missing. Other errors are
// dropped here, and the write that follows reports them.
void _make_dir(const std::string& path) {
  if (path.empty()) return;
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return;
  if (errno == ENOENT) platform_make_folders(path);  // the user's cache folder may not exist yet
}

// Gives 0 for an empty path or a failed stat. The 0 is stored and compared like any other time, so
// a file written with it matches only while the stat still fails.
int64_t _source_mtime_ns(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  return (int64_t)st.st_mtim.tv_sec * 1000000000 + (int64_t)st.st_mtim.tv_nsec;
}


}  // namespace

// A value outside the enum falls back to the first row instead of reading past the table. The
// literal 3 has to grow along with `KINDS`.
const Media_Cache_Kind_Info& media_cache_kind_info(Media_Cache_Kind kind) {
  return KINDS[(size_t)kind < 3 ? (size_t)kind : 0];
}

std::string media_cache_dir(const Media_Cache_Folders* folders) {
  std::string dir = _primary_dir(folders);
  _make_dir(dir);
  return dir;
}

std::vector<std::string> media_cache_candidates(const Media_Cache_Folders* folders) {
  std::vector<std::string> dirs{_primary_dir(folders)};
  std::string global = _global_dir(folders);
  // For an unsaved project the primary folder is already the global one, and listing it twice
  // would only repeat each failed attempt.
  if (global != dirs[0]) dirs.push_back(global);
  return dirs;
}

std::string media_cache_media_name(const std::string& full_path) {
  if (full_path.empty()) return ".";
  size_t slash = full_path.rfind('/');
  return slash == std::string::npos ? full_path : full_path.substr(slash + 1);
}

// The numbers are split into bytes by shifting, so the key is the same on any host byte order. The
// modification time is left out on purpose of the key: an edited source of equal size maps to the
// same name, and its new cache file replaces the stale one instead of adding another.
uint32_t media_cache_key(const Media_Cache_Source* source) {
  uint8_t size[8], index[4];
  for (int i = 0; i < 8; i++) size[i] = (uint8_t)((uint64_t)source->size >> (8 * i));
  for (int i = 0; i < 4; i++) index[i] = (uint8_t)((uint32_t)source->stream_index >> (8 * i));
  uint32_t crc = hash_crc32(source->file_name.data(), source->file_name.size());
  crc = hash_crc32(size, sizeof size, crc);
  return hash_crc32(index, sizeof index, crc);
}

std::string media_cache_file_name(const Media_Cache_Source* source, Media_Cache_Kind kind) {
  char name[32];
  // Zero padding keeps the stem at eight digits: key 0x1a2b with the index kind gives
  // "00001a2b.ifi".
  snprintf(name, sizeof name, "%08x.%s", media_cache_key(source), media_cache_kind_info(kind).extension);
  return name;
}

// The order and widths here are the file format: 4 + 4 + 8 + 8 + 4 + 4 = 32 bytes, which must
// equal `MEDIA_CACHE_HEADER_SIZE` and match the offsets checked in `media_cache_open`. Old bytes
// are cleared first, so a writer can be used again.
bool media_cache_begin(const Media_Cache_Folders* folders, const Media_Cache_Source* source, Media_Cache_Kind kind,
                       const Logger* logger, Media_Cache_Writer* out) {
  const Media_Cache_Kind_Info& info = media_cache_kind_info(kind);
  out->folders = media_cache_candidates(folders);
  out->name = media_cache_file_name(source, kind);
  out->logger = logger;
  out->bytes.clear();
  for (char c : info.magic) out->bytes.push_back((uint8_t)c);
  bytes_put_le(&out->bytes, info.version, 4);
  bytes_put_le(&out->bytes, (uint64_t)_source_mtime_ns(source->stat_path), 8);
  bytes_put_le(&out->bytes, (uint64_t)source->size, 8);
  bytes_put_le(&out->bytes, 0, 4);  // complete: set by media_cache_end
  bytes_put_le(&out->bytes, 0, 4);
  return true;
}

void media_cache_write(Media_Cache_Writer* w, const void* data, size_t size) {
  const uint8_t* p = (const uint8_t*)data;
  w->bytes.insert(w->bytes.end(), p, p + size);
}

bool media_cache_end(Media_Cache_Writer* w) {
  // Fewer bytes than a header means the writer was never begun or has already been ended, since
  // both exits below empty `bytes`.
  if (w->bytes.size() < MEDIA_CACHE_HEADER_SIZE) return false;
  // Sets the low byte of the little-endian field, which then reads back as 1.
  w->bytes[COMPLETE_OFFSET] = 1;
  std::string path, error;
  for (size_t i = 0; i < w->folders.size(); i++) {
    _make_dir(w->folders[i]);
    path = path_join(w->folders[i], w->name);
    if (file_write_replace(path, w->bytes.data(), w->bytes.size(), CACHE_FILE_MODE, &error)) {
      w->bytes = {};
      return true;
    }
  }
  // Reached only when no candidate took the file. `path` is then the last one tried, and earlier
  // failures go unlogged.
  LOG_WARNF(w->logger, "[media] media cache: failed to create %s: %s", path.c_str(), error.c_str());
  w->bytes = {};
  return false;
}

bool media_cache_open(const Media_Cache_Folders* folders, const Media_Cache_Source* source, Media_Cache_Kind kind,
                      Media_Cache_File* out) {
  const Media_Cache_Kind_Info& info = media_cache_kind_info(kind);
  std::string name = media_cache_file_name(source, kind);
  // Taken once before the loop, so every candidate is judged against the same source time.
  int64_t mtime = _source_mtime_ns(source->stat_path);
  *out = {-1, 0};
  for (const std::string& folder : media_cache_candidates(folders)) {
    std::string path = path_join(folder, name);
    // A link or FIFO planted under the name is not ours: a miss, without
    // following it or waiting for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    uint8_t h[MEDIA_CACHE_HEADER_SIZE];
    // The order matters: the file is checked through its descriptor, so what was checked is what
    // gets read, and `h` is examined only after `pread` has filled it. The upper size limit also
    // bounds what the loaders later allocate from `size`.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= (off_t)MEDIA_CACHE_HEADER_SIZE &&
              st.st_size <= (off_t)MEDIA_CACHE_FILE_MAX &&
              ::pread(fd, h, sizeof h, 0) == (ssize_t)sizeof h && std::memcmp(h, info.magic, 4) == 0 &&
              (uint32_t)bytes_get_le(h + 4, 4) == info.version && (int64_t)bytes_get_le(h + 8, 8) == mtime &&
              (int64_t)bytes_get_le(h + 16, 8) == source->size && (uint32_t)bytes_get_le(h + 24, 4) == 1;
    // The descriptor now belongs to the caller. On a miss `out` keeps fd -1, which
    // `media_cache_close` ignores.
    if (ok) {
      *out = {fd, (int64_t)st.st_size};
      return true;
    }
    ::close(fd);
  }
  return false;
}

bool media_cache_read(const Media_Cache_File* file, int64_t offset, void* out, size_t size) {
  // Comparing with the remaining length avoids computing `offset + size`, which could overflow. In
  // a 100-byte file at offset 90, a size of 10 passes and 11 fails.
  if (offset < 0 || offset > file->size || size > (uint64_t)(file->size - offset)) return false;
  size_t done = 0;
  // `pread` may return fewer bytes than asked for, so the loop continues from `done`. An
  // interrupted call is simply retried.
  while (done < size) {
    ssize_t n = ::pread(file->fd, (uint8_t*)out + done, size - done, (off_t)(offset + (int64_t)done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the file shrank under us
    done += (size_t)n;
  }
  return true;
}

// Resetting fd to -1 makes a second close harmless.
void media_cache_close(Media_Cache_File* file) {
  if (file->fd >= 0) ::close(file->fd);
  file->fd = -1;
}

bool media_intraframe_cache_write(const Media_Cache_Folders* folders, const Media_Cache_Source* source,
                                  const Logger* logger, const Video_Frame_Index* index) {
  // The count is stored in 32 bits, so a longer list is refused rather than truncated.
  if (index->frames.empty() || index->frames.size() > UINT32_MAX) return false;
  Media_Cache_Writer w;
  media_cache_begin(folders, source, Media_Cache_Kind::intraframe_index, logger, &w);
  bytes_put_le(&w.bytes, (uint64_t)index->start_time_pts, 8);
  bytes_put_le(&w.bytes, (uint64_t)index->last_frame_pts, 8);
  bytes_put_le(&w.bytes, (uint32_t)index->start_index, 4);
  bytes_put_le(&w.bytes, (uint32_t)index->frames.size(), 4);
  w.bytes.reserve(w.bytes.size() + 24 * index->frames.size());
  // Entries are written field by field, 8 + 8 + 1 + 7 = 24 bytes, so the stored form does not
  // depend on the struct's memory layout. The loader steps through them by the same 24.
  for (const Media_Frame_Index_Entry& e : index->frames) {
    bytes_put_le(&w.bytes, (uint64_t)e.pts, 8);
    bytes_put_le(&w.bytes, (uint64_t)e.byte_offset, 8);
    bytes_put_le(&w.bytes, e.is_intraframe, 1);
    bytes_put_le(&w.bytes, 0, 7);  // padding: zeros, not whatever memory held
  }
  return media_cache_end(&w);
}

bool media_intraframe_cache_load(const Media_Cache_Folders* folders, const Media_Cache_Source* source,
                                 const std::string& media_name, const Logger* logger, Video_Frame_Index* out) {
  Media_Cache_File f;
  if (!media_cache_open(folders, source, Media_Cache_Kind::intraframe_index, &f)) return false;
  // Zeroed because `start` is decoded from it even when the read fails.
  uint8_t fields[24] = {};
  int64_t at = MEDIA_CACHE_HEADER_SIZE;
  // Success proves the file holds at least 32 + 24 = 56 bytes, so the subtraction in the count
  // check cannot go negative. With 3 frames the file needs 56 + 72 = 128 bytes.
  bool ok = media_cache_read(&f, at, fields, sizeof fields);
  uint32_t count = ok ? (uint32_t)bytes_get_le(fields + 20, 4) : 0;
  // A stored -1 comes back negative through this cast, and the range check below refuses it.
  int32_t start = (int32_t)bytes_get_le(fields + 16, 4);
  // The count is bounded by the file before anything is sized by it.
  ok = ok && count > 0 && (uint64_t)count * 24 <= (uint64_t)(f.size - at - 24) && start >= 0 &&
       (uint32_t)start <= count;
  std::vector<uint8_t> raw;
  if (ok) {
    raw.resize((size_t)count * 24);
    ok = media_cache_read(&f, at + 24, raw.data(), raw.size());
  }
  // Everything needed is in `raw` by now, so one close serves both outcomes, and `out` is first
  // touched after the check that follows.
  media_cache_close(&f);
  if (!ok) return false;
  out->start_time_pts = (int64_t)bytes_get_le(fields, 8);
  out->last_frame_pts = (int64_t)bytes_get_le(fields + 8, 8);
  out->start_index = start;
  out->frames.assign(count, Media_Frame_Index_Entry{});
  out->keyframes.clear();
  int64_t keyframes = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = raw.data() + (size_t)i * 24;
    out->frames[i].pts = (int64_t)bytes_get_le(e, 8);
    out->frames[i].byte_offset = (int64_t)bytes_get_le(e + 8, 8);
    // Any nonzero byte becomes 1, so later code sees only 0 or 1.
    out->frames[i].is_intraframe = e[16] != 0;
    keyframes += e[16] != 0;
  }
  LOG_INFOF(logger, "[media] [%s] intraframe index cache hit: %d frames, %d keyframes", media_name.c_str(),
            (int)count, (int)keyframes);
  return true;
}

bool media_gradient_cache_write(const Media_Cache_Folders* folders, const Media_Cache_Source* source,
                                const Logger* logger, std::span<const uint32_t> colours) {
  if (colours.empty() || colours.size() > UINT32_MAX) return false;
  Media_Cache_Writer w;
  media_cache_begin(folders, source, Media_Cache_Kind::video_gradient, logger, &w);
  // The payload is a 4-byte count followed by 4 bytes per colour: 10 colours make a file of 32 + 4
  // + 40 = 76 bytes.
  bytes_put_le(&w.bytes, (uint32_t)colours.size(), 4);
  for (uint32_t c : colours) bytes_put_le(&w.bytes, c, 4);
  return media_cache_end(&w);
}

bool media_gradient_cache_load(const Media_Cache_Folders* folders, const Media_Cache_Source* source,
                               const std::string& media_name, const Logger* logger, std::vector<uint32_t>* out) {
  Media_Cache_File f;
  if (!media_cache_open(folders, source, Media_Cache_Kind::video_gradient, &f)) return false;
  int64_t at = MEDIA_CACHE_HEADER_SIZE;
  uint8_t field[4];
  bool ok = media_cache_read(&f, at, field, 4);
  uint32_t count = ok ? (uint32_t)bytes_get_le(field, 4) : 0;
  // The product is taken in 64 bits so that a large stored count cannot wrap and pass. The 4-byte
  // read before it ensures the right side is not negative.
  ok = ok && count > 0 && (uint64_t)count * 4 <= (uint64_t)(f.size - at - 4);
  std::vector<uint8_t> raw;
  if (ok) {
    raw.resize((size_t)count * 4);
    ok = media_cache_read(&f, at + 4, raw.data(), raw.size());
  }
  media_cache_close(&f);
  if (!ok) return false;
  out->resize(count);
  for (uint32_t i = 0; i < count; i++) (*out)[i] = (uint32_t)bytes_get_le(raw.data() + (size_t)i * 4, 4);
  LOG_INFOF(logger, "[media] [%s] video gradient cache hit: %d frames", media_name.c_str(), (int)count);
  return true;
}

// Only appends to the writer. Unlike the index and gradient writers, it leaves `media_cache_begin`
// and `media_cache_end` to the caller.
bool media_waveform_cache_write(const Multiwave* levels, size_t count, Media_Cache_Writer* w) {
  return multiwave_blob_write(levels, count, &w->bytes);
}

bool media_waveform_cache_load(const Media_Cache_Folders* folders, const Media_Cache_Source* source,
                               const std::string& media_name, const Logger* logger, int64_t base_ratio,
                               Multiwave* out) {
  Media_Cache_File f;
  if (!media_cache_open(folders, source, Media_Cache_Kind::waveform, &f)) return false;
  // Cannot be negative, because `media_cache_open` refuses files shorter than the header. An empty
  // payload skips the read and is left for `multiwave_blob_read` to judge.
  int64_t payload = f.size - (int64_t)MEDIA_CACHE_HEADER_SIZE;
  std::vector<uint8_t> blob((size_t)payload);
  bool read = payload < 1 || media_cache_read(&f, MEDIA_CACHE_HEADER_SIZE, blob.data(), blob.size());
  media_cache_close(&f);
  std::vector<Multiwave> levels;
  std::string error;
  if (!read) {
    LOG_ERRORF(logger, "[media] multiwave: data too small for header");
    return false;
  }
  if (!multiwave_blob_read(blob.data(), blob.size(), &levels, &error)) {
    LOG_ERRORF(logger, "[media] %s", error.c_str());
    return false;
  }
  // A different ratio is a silent miss, not an error: the blob was readable but was built at
  // another resolution.
  if (levels.empty() || levels[0].ratio != base_ratio) return false;  // the builder rewrites it
  *out = std::move(levels[0]);
  LOG_INFOF(logger, "[media] [%s] waveform cache hit: %d points", media_name.c_str(), (int)out->peak.size());
  return true;
}

Media_Cache_Stats media_cache_stats(const std::string& folder) {
  Media_Cache_Stats stats = {0, 0};
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return stats;
  // On success the stream owns `dir_fd`, and `closedir` closes it; only the failure branch closes
  // it directly. Until then it also serves the `fstatat` calls below.
  DIR* d = ::fdopendir(dir_fd);
  if (!d) {
    ::close(dir_fd);
    return stats;
  }
  while (struct dirent* e = ::readdir(d)) {
    // The last dot decides, so "a.ifi.tmp" is skipped.
    const char* dot = std::strrchr(e->d_name, '.');
    if (!dot || (std::strcmp(dot, ".ifi") != 0 && std::strcmp(dot, ".ubr") != 0 && std::strcmp(dot, ".mw") != 0))
      continue;
    struct stat st;
    // A link is counted with its own size, not its target's. An entry that vanishes between
    // listing and stat is passed over.
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    stats.files++;
    stats.bytes += (int64_t)st.st_size;
  }
  ::closedir(d);
  return stats;
}
