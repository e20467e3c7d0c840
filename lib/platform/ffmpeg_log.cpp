/*
 * Receives FFmpeg's log calls, formats each accepted one into a line and writes it to the
 * program's log at a mapped level.
 */
#include "lib/platform/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstring>

#include "lib/platform/platform.h"

int ffmpeg_log_level(int av_level) {
  if (av_level < 9) return LOG_FATAL;
  if (av_level <= 16) return LOG_ERROR;
  if (av_level <= 24) return LOG_WARNING;
  if (av_level <= 32) return LOG_INFO;
  return LOG_DEBUG;
}

bool ffmpeg_log_trim(char* text, size_t length) {
  if (length > 1023) length = 1023;
  // Needs a buffer with room for the terminator at `length`, so up to 1,024 bytes.
  text[length] = 0;
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) text[--length] = 0;
  return length > 0;
}

namespace {
thread_local bool t_quiet = false;
}

void ffmpeg_log_quiet(bool on) { t_quiet = on; }

void _ffmpeg_log_callback(void* context, int level, const char* format, va_list args) {
  Platform_State* state = g_platform_state.load(std::memory_order_acquire);
  // FFmpeg leaves the level check to the callback, so it is made here.
  if (level > av_log_get_level() || !state || !format) return;
  char line[1024] = {};
  int print_prefix = 1;
  // Formatting consumes a va_list; the copy leaves the caller's `args` usable.
  va_list copy;
  va_copy(copy, args);
  int n = av_log_format_line2(context, level, format, copy, line, sizeof line, &print_prefix);
  va_end(copy);
  if (n < 1) return;
  if (!ffmpeg_log_trim(line, std::strlen(line))) return;
  int mapped = ffmpeg_log_level(level);
  // Fatal messages keep their level even on a quiet thread.
  if (t_quiet && mapped < LOG_FATAL) mapped = LOG_DEBUG;
  log_write(&state->source_logger, mapped, __LINE__, __func__, "[ffmpeg] %s", line);
}

void ffmpeg_log_install() { av_log_set_callback(_ffmpeg_log_callback); }
