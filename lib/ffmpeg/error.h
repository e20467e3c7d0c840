#pragma once
// FFmpeg's error codes as one small enumeration, so every part that reports
// a failure of the decoders, the demuxers or the encoders names it the same
// way in the log.

#include <cstdint>
#include <string>

struct Logger;

// 0 also stands for "no error" and for codes not listed.
enum AV_Error : uint8_t {
  AV_ERROR_BSF_NOT_FOUND,
  AV_ERROR_BUG,
  AV_ERROR_BUFFER_TOO_SMALL,
  AV_ERROR_DECODER_NOT_FOUND,
  AV_ERROR_DEMUXER_NOT_FOUND,
  AV_ERROR_ENCODER_NOT_FOUND,
  AV_ERROR_EOF,
  AV_ERROR_EXIT,
  AV_ERROR_EXTERNAL,
  AV_ERROR_FILTER_NOT_FOUND,
  AV_ERROR_INVALIDDATA,
  AV_ERROR_MUXER_NOT_FOUND,
  AV_ERROR_OPTION_NOT_FOUND,
  AV_ERROR_PATCHWELCOME,
  AV_ERROR_PROTOCOL_NOT_FOUND,
  AV_ERROR_STREAM_NOT_FOUND,
  AV_ERROR_BUG2,
  AV_ERROR_UNKNOWN,
  AV_ERROR_EXPERIMENTAL,
  AV_ERROR_INPUT_CHANGED,
  AV_ERROR_OUTPUT_CHANGED,
  AV_ERROR_HTTP_BAD_REQUEST,
  AV_ERROR_HTTP_UNAUTHORIZED,
  AV_ERROR_HTTP_FORBIDDEN,
  AV_ERROR_HTTP_NOT_FOUND,
  AV_ERROR_HTTP_OTHER_4XX,
  AV_ERROR_HTTP_SERVER_ERROR,
  AV_ERROR_EAGAIN,
  AV_ERROR_ENOMEM,
  AV_ERROR_EINVAL,
  AV_ERROR_EPERM,
  AV_ERROR_ENOENT,
  AV_ERROR_ESRCH,
  AV_ERROR_EINTR,
  AV_ERROR_EIO,
  AV_ERROR_ENXIO,
  AV_ERROR_E2BIG,
  AV_ERROR_ENOEXEC,
  AV_ERROR_EBADF,
  AV_ERROR_ECHILD,
  AV_ERROR_EACCES,
  AV_ERROR_EFAULT,
  AV_ERROR_EBUSY,
  AV_ERROR_EEXIST,
  AV_ERROR_EXDEV,
  AV_ERROR_ENODEV,
  AV_ERROR_ENOTDIR,
  AV_ERROR_EISDIR,
  AV_ERROR_ENFILE,
  AV_ERROR_EMFILE,
  AV_ERROR_ENOTTY,
  AV_ERROR_EFBIG,
  AV_ERROR_ENOSPC,
  AV_ERROR_ESPIPE,
  AV_ERROR_EROFS,
  AV_ERROR_EMLINK,
  AV_ERROR_EPIPE,
  AV_ERROR_EDOM,
  AV_ERROR_EDEADLK,
  AV_ERROR_ENAMETOOLONG,
  AV_ERROR_ENOLCK,
  AV_ERROR_ENOSYS,
  AV_ERROR_ENOTEMPTY,
  AV_ERROR_COUNT,
};

AV_Error ffmpeg_error_from_averror(int32_t code);
// The enumerator's name without its prefix ("EOF", "INVALIDDATA").
const char* ffmpeg_error_name(AV_Error error);
// The name of an AVERROR code as `ffmpeg_error_name` gives it.
const char* ffmpeg_averror_name(int32_t code);
// FFmpeg's own text for an AVERROR code.
std::string ffmpeg_averror_text(int32_t code);
// Logs "ffmpeg error: NAME" when the code converts to anything but 0; returns
// the converted value.
AV_Error ffmpeg_check_error(const Logger* logger, int32_t code);
