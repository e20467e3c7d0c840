#pragma once
// Our own input for FFmpeg: media files are read with pread on one kept
// descriptor per file, each reader at its own position, and no path is ever
// handed to FFmpeg as a URL. A file truncated under a reader reads as its
// end (no mapping, so no SIGBUS); protocol prefixes ("concat:", network
// schemes) and demuxers that open further files (playlists, references) get
// nothing but the one file, or the frames of one numbered sequence.

#include <cstdint>
#include <string_view>

struct AVFormatContext;
struct Logger;

// One reader's view of a media file. The descriptor and size belong to the
// media file; every reader (loader, decoders, analyses) copies the record
// and moves only its own `position`.
struct Media_Input {
  int32_t fd;  // -1: none
  int64_t size;
  int64_t position;
};

enum class Media_Input_Open_Result : uint8_t { ok, not_found, not_regular, empty, error };

// Opens a regular file for reading (never blocking on a FIFO or a device);
// `size` from fstat. On failure `out` has fd -1 and `*system_error` (when
// not null) the errno.
Media_Input_Open_Result media_input_open(const char* path, Media_Input* out, int32_t* system_error);
void media_input_close(Media_Input* input);

// The custom input's callbacks; `opaque` is a `Media_Input`.
int media_avio_read(void* opaque, uint8_t* buffer, int size);
int64_t media_avio_seek(void* opaque, int64_t offset, int whence);

// Demuxes `shared` through a reader of its own: `*out` = `shared` with
// position 0 and must outlive the context. Null when the open failed (the
// error is logged through `ffmpeg_check_error`, and given in `*code` when
// that is not null).
AVFormatContext* media_input_format_open(const Media_Input* shared, Media_Input* out, const Logger* logger,
                                         int32_t* code = nullptr);
// Opens a numbered image sequence: the printf pattern (absolute path) with
// the image2 demuxer, from `start_number` at `frame_rate` frames per
// second; only files of that pattern are opened, through our own input.
AVFormatContext* media_sequence_format_open(std::string_view pattern, int32_t start_number, int32_t frame_rate,
                                            const Logger* logger);
// Closes a context from either open and frees its input; `*ctx` becomes null.
void media_format_close(AVFormatContext** ctx);

// Every media file keeps a descriptor open: raise the soft limit on open
// files to the hard one. Returns the soft limit now in force.
int64_t media_raise_open_file_limit();

// The most libav* may allocate at once. A few bytes of a hostile file (a
// RIFF chunk's size, say) would otherwise make a demuxer ask for gigabytes
// before it finds the data is not there; no real frame or packet comes near.
constexpr size_t FFMPEG_ALLOCATION_MAX = size_t(640) << 20;
// Sets that cap for the whole process; once, at start.
void ffmpeg_allocation_limit_install();
