#pragma once
// FFmpeg's own messages in the program's log, from whatever thread FFmpeg
// logs on, at a level mapped from FFmpeg's.

#include <cstdarg>
#include <cstddef>

// The log level for an FFmpeg level.
int ffmpeg_log_level(int av_level);

// Cuts a formatted FFmpeg line to 1,023 bytes and strips its line breaks;
// false when nothing is left.
bool ffmpeg_log_trim(char* text, size_t length);

// While on for the calling thread, FFmpeg's errors and warnings from that
// thread are logged at debug level: a probe that tries what an encoder may
// refuse expects them.
void ffmpeg_log_quiet(bool on);

void _ffmpeg_log_callback(void* context, int level, const char* format, va_list args);
void ffmpeg_log_install();
