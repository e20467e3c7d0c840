/*
 * Decides whether this process is the first instance, preserves the log of a run that left its
 * stamp behind, and opens the log. An exclusive file lock makes the decision, and only its holder
 * touches the stamp or empties the log. The old log is copied before the stamp is overwritten and
 * the log truncated, since both would destroy what the copy needs.
 */
#include "lib/platform/instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/platform/folders.h"

namespace {

bool _read_whole(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, (size_t)n);
  }
  ::close(fd);
  return true;
}

bool _write_whole(const std::string& path, const std::string& bytes, mode_t mode) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a link's
  // target is not truncated.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return false;
  size_t off = 0;
  bool ok = true;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    off += (size_t)n;
  }
  // Some file systems report a failed write only at close, so that counts as failure too.
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

std::string launch_stamp_make(time_t now) {
  struct tm tm {};
  if (!localtime_r(&now, &tm)) gmtime_r(&now, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool launch_stamp_is_valid(std::string_view s) {
  // The length is tested first, which keeps the access to s[8] in range.
  if (s.size() != 15 || s[8] != '-') return false;
  for (size_t i = 0; i < s.size(); i++) {
    if (i != 8 && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

std::string crash_log_name(std::string_view old_stamp, std::string_view new_stamp) {
  // An old stamp "12345678-123456" gives "crash-12345678-123456.log". Requiring digits keeps
  // slashes and other file contents out of the name.
  std::string_view stamp = launch_stamp_is_valid(old_stamp) ? old_stamp : new_stamp;
  return "crash-" + std::string(stamp) + ".log";
}

void instance_start(const std::string& folder, const std::string& name, const std::string& stamp,
                    Instance_Start* out) {
  *out = {};
  out->lock_fd = -1;
  out->log_fd = -1;
  platform_make_folders(folder);
  std::string base = folder + "/";
  out->log_path = base + name + ".log";

  int fd = ::open((base + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_SETLK returns at once if another process holds the lock. Such locks belong to the process,
    // and closing any descriptor of this file releases them, so fd stays open and the file must
    // not be reopened and closed elsewhere.
    if (fcntl(fd, F_SETLK, &lock) == 0) {
      out->holds_lock = true;
      out->lock_fd = fd;
    } else {
      ::close(fd);
    }
  }

  int log_flags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC;
  if (out->holds_lock) {
    out->running_stamp_path = base + name + ".running";
    std::string old_stamp, old_log;
    if (_read_whole(out->running_stamp_path, &old_stamp) && !old_stamp.empty() &&
        _read_whole(out->log_path, &old_log)) {
      std::string crash = base + crash_log_name(old_stamp, stamp);
      if (_write_whole(crash, old_log, 0600)) out->crash_log_path = crash;
    }
    _write_whole(out->running_stamp_path, stamp, 0644);
    // Without the lock the log is only appended to, because the holder may still be writing it.
    log_flags |= O_TRUNC;
  }
  out->log_fd = ::open(out->log_path.c_str(), log_flags, 0600);
}

uint64_t stack_limit_target(uint64_t soft, uint64_t hard, uint64_t infinity) {
  const uint64_t want = 16ull * 1024 * 1024;
  uint64_t limit = hard == infinity || hard > want ? want : hard;
  // A soft limit of 8 MiB under an unlimited hard limit gives 16 MiB; with a hard limit of 8 MiB
  // it gives 0, as nothing can be gained.
  if (soft != infinity && soft < limit) return limit;
  return 0;
}
