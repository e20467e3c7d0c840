#include "lib/platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

std::string _reason(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

bool _write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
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
  std::vector<char> temp(path.begin(), path.end());
  const char suffix[] = ".tmp.XXXXXX";
  temp.insert(temp.end(), suffix, suffix + sizeof suffix);  // with the terminator
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    *error = _reason("create temporary file");
    return false;
  }
  bool ok = true;
  if (::fchmod(fd, (mode_t)mode) != 0) {
    *error = _reason("set permissions");
    ok = false;
  }
  if (ok && !_write_all(fd, data, size)) {
    *error = _reason("write");
    ok = false;
  }
  if (ok && ::fsync(fd) != 0) {
    *error = _reason("flush");
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    *error = _reason("close");
    ok = false;
  }
  if (ok && hooks && hooks->before_rename) hooks->before_rename(hooks->user, temp.data());
  if (ok && ::rename(temp.data(), path.c_str()) != 0) {
    *error = _reason("rename");
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.data());
    return false;
  }
  int dir = ::open(_folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // the content is already safe; a folder that cannot be flushed is not an error
    ::close(dir);
  }
  return true;
}

bool file_read_all(const std::string& path, int64_t max_bytes, std::string* out, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
  out->resize((size_t)st.st_size);
  size_t done = 0;
  while (true) {
    if (done == out->size()) {
      // the file may have grown since fstat; read on up to the cap
      if ((int64_t)out->size() >= max_bytes) {
        char probe;
        ssize_t n = ::read(fd, &probe, 1);
        if (n > 0) {
          *error = "file larger than " + std::to_string(max_bytes) + " bytes";
          ::close(fd);
          return false;
        }
        break;
      }
      out->resize(std::min<size_t>((size_t)max_bytes, out->size() * 2 + 4096));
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
  out->resize(done);
  ::close(fd);
  return true;
}
