/*
 * Replaces files through a locked temporary file and a rename, clears out temporary files that
 * killed writers left, and reads whole files up to a limit. The writer and the cleaner cooperate
 * through the name pattern and the flock: the cleaner takes a file when its name matches, it is
 * old enough and no writer holds the lock. Failures in writing and reading are reported as text
 * built from errno.
 */
#include "lib/platform/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "lib/memory/arena.h"

namespace {

// Reads errno, so call it right after the failed step, before another call can change it.
std::string _reason(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool _write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A write that returns zero sets no errno, so one is supplied for the message.
      errno = EIO;
      return false;
    }
    data += n;
    size -= (size_t)n;
  }
  return true;
}

std::string _folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool file_write_replace(const std::string& path, const uint8_t* data, size_t size, int mode,
                        std::string* error, const File_Write_Hooks* hooks) {
  // mkostemp writes the chosen characters over the X's, so the name needs a writable buffer.
  std::vector<char> temp(path.begin(), path.end());
  const char suffix[] = ".tmp.XXXXXX";
  temp.insert(temp.end(), suffix, suffix + sizeof suffix);  // with the terminator
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = _reason("create temporary file");
    return false;
  }
  // Held through the rename on a second descriptor (the first is closed
  // before it to see close errors): a cleaner never takes a file in use.
  // Without lock support the cleaner's age rule alone protects the file.
  ::flock(fd, LOCK_EX | LOCK_NB);
  // A duplicated descriptor shares the lock, which lasts until both are closed.
  int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  bool ok = true;
  if (::fchmod(fd, (mode_t)mode) != 0) {
    *error = _reason("set permissions");
    ok = false;
  }
  if (ok && !_write_all(fd, data, size)) {
    *error = _reason("write");
    ok = false;
  }
  // Flushing before the rename keeps a power cut from leaving the target's name on content that
  // never reached the disk.
  if (ok && ::fsync(fd) != 0) {
    *error = _reason("flush");
    ok = false;
  }
  // Closes the file even after a failure, but keeps the first error's message.
  if (::close(fd) != 0 && ok) {
    *error = _reason("close");
    ok = false;
  }
  if (ok && hooks && hooks->before_rename) hooks->before_rename(hooks->user, temp.data());
  if (ok && ::rename(temp.data(), path.c_str()) != 0) {
    *error = _reason("rename");
    ok = false;
  }
  if (!ok) ::unlink(temp.data());
  if (lock_fd >= 0) ::close(lock_fd);
  if (!ok) return false;
  int dir = ::open(_folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // the content is already safe; a folder that cannot be flushed is not an error
    ::close(dir);
  }
  return true;
}

bool file_write_is_temporary_name(std::string_view name, std::string_view target_suffix) {
  constexpr std::string_view TMP = ".tmp.";
  constexpr size_t RANDOM = 6;
  // Requires at least one character before the suffix and keeps the substr calls in range. For
  // ".proj" the name must exceed 5 + 5 + 6 = 16: "clip.proj.tmp.a1B2c3" has 20 and passes,
  // ".proj.tmp.a1B2c3" has 16 and does not.
  if (name.size() <= target_suffix.size() + TMP.size() + RANDOM) return false;
  std::string_view random = name.substr(name.size() - RANDOM);
  for (char c : random) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  std::string_view target = name.substr(0, name.size() - RANDOM - TMP.size());
  return name.substr(target.size(), TMP.size()) == TMP &&
         target.substr(target.size() - target_suffix.size()) == target_suffix;
}

int64_t file_write_remove_stale(const std::string& folder, std::string_view target_suffix, int64_t min_age_ns) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return 0;
  // On success the stream owns `dir`, and closedir closes it; on failure it is still ours to
  // close.
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return 0;
  }
  // Names are gathered first so that removing files does not disturb the directory scan.
  std::vector<std::string> candidates;
  while (dirent* e = ::readdir(d)) {
    if (file_write_is_temporary_name(e->d_name, target_suffix)) candidates.push_back(e->d_name);
  }
  timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  int64_t now_ns = (int64_t)now.tv_sec * 1'000'000'000 + now.tv_nsec;
  int64_t removed = 0;
  for (const std::string& name : candidates) {
    // Opening without following links leaves symbolic links alone, and O_NONBLOCK keeps a FIFO
    // from stalling the scan.
    int fd = ::openat(dirfd(d), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 now_ns - ((int64_t)st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec) >= min_age_ns;
    // a writer still holding its file is alive, however old the file looks
    if (stale && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) stale = false;
    // Our own lock, if obtained, is held until after the unlink.
    if (stale && ::unlinkat(dirfd(d), name.c_str(), 0) == 0) removed++;
    ::close(fd);
  }
  ::closedir(d);
  return removed;
}

bool file_read_all(const std::string& path, int64_t max_bytes, std::string* out, std::string* error) {
  // Non-blocking so that opening a FIFO does not wait for a writer; it is
  // then refused as not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file";
    ::close(fd);
    return false;
  }
  if (st.st_size > max_bytes) {
    *error = "file larger than " + std::to_string(max_bytes) + " bytes";
    ::close(fd);
    return false;
  }
  out->clear();
  out->reserve((size_t)st.st_size);
  // Comes between reserve and resize because resize fills the buffer with zeros and so touches its
  // pages.
  memory_advise_large_pages(out->data(), out->capacity());
  out->resize((size_t)st.st_size);
  size_t done = 0;
  // Throughout the loop the first `done` bytes of `out` are file content and the rest is room to
  // read into.
  while (true) {
    if (done == out->size()) {
      // The file may have grown since fstat. A small read tells, before the
      // buffer is grown (and copied) for bytes that usually never come.
      char probe[4096];
      // At the limit a single byte is enough to show that the file is too large.
      size_t want = (int64_t)out->size() >= max_bytes ? 1 : sizeof probe;
      ssize_t n = ::read(fd, probe, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = std::strerror(errno);
        ::close(fd);
        return false;
      }
      if (n == 0) break;
      if ((int64_t)(out->size() + (size_t)n) > max_bytes) {
        *error = "file larger than " + std::to_string(max_bytes) + " bytes";
        ::close(fd);
        return false;
      }
      // A full buffer of 10,000 bytes grows to 24,096, capped at `max_bytes`. The probed bytes fit
      // either way: the growth is at least 4,096, and the check above keeps them within the cap.
      out->resize(std::min<size_t>((size_t)max_bytes, out->size() * 2 + 4096));
      std::memcpy(out->data() + done, probe, (size_t)n);
      done += (size_t)n;
      continue;
    }
    ssize_t n = ::read(fd, out->data() + done, out->size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    done += (size_t)n;
  }
  // Cuts off the unused room, including when the file shrank after fstat.
  out->resize(done);
  ::close(fd);
  return true;
}
