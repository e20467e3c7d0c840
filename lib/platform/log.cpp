/*
 * Formats log lines and writes them straight to a file descriptor. log_write filters by level,
 * builds the header in a stack buffer, then appends the message and a newline in a second buffer,
 * moving to the heap only for long messages. The header and text are joined before writing so that
 * a line normally leaves in a single write call.
 */
#include "lib/platform/log.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Header_Writer {
  char* out;
  size_t used;

  void put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (used >= LOG_HEADER_CAPACITY - 1) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out + used, LOG_HEADER_CAPACITY - used, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had, so a cut piece can push used past
    // the buffer; the clamp puts it back on the terminator.
    used += (size_t)n;
    if (used > LOG_HEADER_CAPACITY - 1) used = LOG_HEADER_CAPACITY - 1;
  }
};

void _write_all(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    // An error drops the rest of the line without notice to the caller.
    if (n <= 0) return;
    bytes += n;
    count -= (size_t)n;
  }
}

}  // namespace

const char* log_level_header(int level) {
  // Levels between the named ones fall into the band below: 15 prints as INFO.
  if (level < 10) return "[DEBUG] --- ";
  if (level < 20) return "[INFO ] --- ";
  if (level < 30) return "[WARN ] --- ";
  if (level < 40) return "[ERROR] --- ";
  return "[FATAL] --- ";
}

size_t log_header_format(char* out, uint32_t options, int level, int64_t unix_seconds, int line,
                         const char* procedure, uint64_t thread_id, const char* ident) {
  Header_Writer w{out, 0};
  // Terminates the header even when no option adds a piece.
  out[0] = 0;
  if (options & LOG_OPTION_LEVEL) w.put("%s", log_level_header(level));
  bool date = options & LOG_OPTION_DATE, time = options & LOG_OPTION_TIME;
  if (date || time) {
    time_t t = (time_t)unix_seconds;
    struct tm tm {};
    gmtime_r(&t, &tm);
    w.put("[");
    if (date) w.put("%d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    if (date && time) w.put(" ");
    if (time) w.put("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    w.put("] ");
  }
  bool has_line = options & LOG_OPTION_LINE, has_proc = options & LOG_OPTION_PROCEDURE;
  if (has_line || has_proc) {
    w.put("[");
    if (has_line) w.put("%d", line);
    if (has_line && has_proc) w.put(":");
    if (has_proc) w.put("%s()", procedure ? procedure : "");
    w.put("] ");
  }
  if (options & LOG_OPTION_THREAD_ID) w.put("[%llu] ", (unsigned long long)thread_id);
  if (ident && ident[0]) w.put("[%s] ", ident);
  return w.used;
}

void log_write(const Logger* logger, int level, int line, const char* procedure, const char* format,
               ...) {
  if (!logger || logger->fd < 0 || level < logger->lowest_level) return;
  char header[LOG_HEADER_CAPACITY];
  size_t header_length = log_header_format(header, logger->options, level, (int64_t)::time(nullptr),
                                           line, procedure, (uint64_t)syscall(SYS_gettid),
                                           logger->ident);
  char small[2048];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf consumes args, so a second formatting pass needs its own copy.
  va_copy(again, args);
  size_t room = sizeof small - header_length - 1;
  std::memcpy(small, header, header_length);
  int n = std::vsnprintf(small + header_length, room + 1, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  // The message and its newline must both fit. With a 48-byte header, room is 1999, so up to 1998
  // characters stay on the stack; at that size the newline lands at index 2046 and 2047 bytes are
  // written.
  if ((size_t)n <= room - 1) {
    small[header_length + n] = '\n';
    _write_all(logger->fd, small, header_length + n + 1);
    va_end(again);
    return;
  }
  std::string big(header, header_length);
  // The extra byte first takes vsnprintf's terminator and is then overwritten by the newline, so
  // the whole string can be written.
  big.resize(header_length + (size_t)n + 1);
  std::vsnprintf(big.data() + header_length, (size_t)n + 1, format, again);
  va_end(again);
  big[header_length + n] = '\n';
  _write_all(logger->fd, big.data(), big.size());
}
