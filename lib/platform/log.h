#pragma once
// The log file format every part of the program writes through. A line is a
// header (level, UTC date and time, source line and procedure, thread id)
// followed by the text. Each line goes out in one write() on an O_APPEND
// descriptor, so lines of threads and of a second instance never tear.

#include <cstddef>
#include <cstdint>

enum Log_Level : int {
  LOG_DEBUG = 0,
  LOG_INFO = 10,
  LOG_WARNING = 20,
  LOG_ERROR = 30,
  LOG_FATAL = 40,
};

enum Log_Option : uint32_t {
  LOG_OPTION_LEVEL = 1u << 0,
  LOG_OPTION_DATE = 1u << 1,
  LOG_OPTION_TIME = 1u << 2,
  LOG_OPTION_LINE = 1u << 3,
  LOG_OPTION_PROCEDURE = 1u << 4,
  LOG_OPTION_THREAD_ID = 1u << 5,
};

constexpr uint32_t LOG_OPTIONS_SOURCE = LOG_OPTION_LEVEL | LOG_OPTION_DATE | LOG_OPTION_TIME |
                                        LOG_OPTION_LINE | LOG_OPTION_PROCEDURE |
                                        LOG_OPTION_THREAD_ID;
constexpr uint32_t LOG_OPTIONS_PLAIN =
    LOG_OPTION_LEVEL | LOG_OPTION_DATE | LOG_OPTION_TIME | LOG_OPTION_THREAD_ID;

constexpr size_t LOG_HEADER_CAPACITY = 1024;

// A logger with `fd` < 0 writes nothing. Loggers hold no lock and may be used
// from any thread.
struct Logger {
  int fd;
  uint32_t options;
  int lowest_level;
  const char* ident;  // empty or null: no identity piece
};

// Writes the header into `out` (LOG_HEADER_CAPACITY bytes, always
// terminated) and returns its length; a longer header is cut.
size_t log_header_format(char* out, uint32_t options, int level, int64_t unix_seconds, int line,
                         const char* procedure, uint64_t thread_id, const char* ident);

const char* log_level_header(int level);

void log_write(const Logger* logger, int level, int line, const char* procedure, const char* format,
               ...) __attribute__((format(printf, 5, 6)));

#define LOG_AT(logger, level, ...) log_write((logger), (level), __LINE__, __func__, __VA_ARGS__)
#define LOG_DEBUGF(logger, ...) LOG_AT(logger, LOG_DEBUG, __VA_ARGS__)
#define LOG_INFOF(logger, ...) LOG_AT(logger, LOG_INFO, __VA_ARGS__)
#define LOG_WARNF(logger, ...) LOG_AT(logger, LOG_WARNING, __VA_ARGS__)
#define LOG_ERRORF(logger, ...) LOG_AT(logger, LOG_ERROR, __VA_ARGS__)
