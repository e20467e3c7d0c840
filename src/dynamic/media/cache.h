#pragma once
// Media cache files: the frame index ("ifi"), colour strip ("ubr") and
// waveform ("mw") of one stream, stored once they are built so that the next
// open of the same file version reads them instead of decoding.
//
// A file is "%08x.<ext>": the CRC-32 of the media's file name, its size (or
// an image sequence's frame count) and the stream's index. It starts with a
// 32-byte header (magic, version, the source's modification time in ns and
// size, complete, reserved) and is used only when it is a complete regular
// file of the same source version. The cache folders may be shared (the
// "cache" folder beside a project), so a file is written whole to a fresh
// temporary name and renamed over the target, and read without following
// links or blocking on FIFOs, every count and offset bounded by its size; a
// broken file is a miss, never a crash, and is never deleted or repaired
// here (the next build replaces it).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lib/multiwave/multiwave.h"

struct Logger;

enum class Media_Cache_Kind : uint8_t { intraframe_index = 0, video_gradient = 1, waveform = 2 };

struct Media_Cache_Kind_Info {
  const char* extension;
  char magic[4];
  uint32_t version;
};
const Media_Cache_Kind_Info& media_cache_kind_info(Media_Cache_Kind kind);

constexpr size_t MEDIA_CACHE_HEADER_SIZE = 32;
// Larger files are a miss: a sparse file planted under a cache name must not
// make a reader allocate what its size claims (a day of 240 fps frames or of
// waveform points stays well below).
constexpr int64_t MEDIA_CACHE_FILE_MAX = int64_t(512) << 20;

struct Media_Cache_Header {
  char magic[4];
  uint32_t version;
  int64_t source_mtime_ns;  // 0 when the source cannot be stat'ed
  int64_t source_size;      // bytes, or an image sequence's frame count
  uint32_t complete;        // 1: the whole payload is there
  uint32_t reserved;
};

// Where cache files go, in the settings' and the project's terms.
struct Media_Cache_Folders {
  std::string project_path;      // empty while the project is unsaved
  std::string cache_dir;         // the `cache_dir` setting; empty: the user folder
  std::string user_media_cache;  // $XDG_CACHE_HOME/tarno/media_cache
};

// What a stream's cache files are keyed and checked by.
struct Media_Cache_Source {
  std::string file_name;  // the last component of the media's path
  // The file whose modification time is recorded: the media, or an image
  // sequence's first frame.
  std::string stat_path;
  int64_t size;  // the media's size in bytes, or the sequence's frame count
  int32_t stream_index;
};

// The primary folder: "cache" beside a saved project, else the `cache_dir`
// setting, else the user's media cache. Created (mode 0777 less the umask)
// on every call; a failure shows when a file cannot be written.
std::string media_cache_dir(const Media_Cache_Folders* folders);
// The primary folder, then the global one when it differs, named only: a
// folder is made when a file is written into it, never by a read.
std::vector<std::string> media_cache_candidates(const Media_Cache_Folders* folders);
// The media name in log lines: the last component of the path, "." for none.
std::string media_cache_media_name(const std::string& full_path);

uint32_t media_cache_key(const Media_Cache_Source* source);
std::string media_cache_file_name(const Media_Cache_Source* source, Media_Cache_Kind kind);

// A file being written: the header and payload gather in memory and reach
// the disk whole in media_cache_end.
struct Media_Cache_Writer {
  std::vector<std::string> folders;
  std::string name;
  std::vector<uint8_t> bytes;
  const Logger* logger;
};

// Starts a file with its header (complete = 0).
bool media_cache_begin(const Media_Cache_Folders* folders, const Media_Cache_Source* source, Media_Cache_Kind kind,
                       const Logger* logger, Media_Cache_Writer* out);
void media_cache_write(Media_Cache_Writer* w, const void* data, size_t size);
// Marks the file complete and puts it in place: a new temporary file in the
// first candidate folder that takes it, flushed and renamed over the name
// (a link or FIFO there is replaced, what a link points at is untouched).
// After the last candidate fails: the warning "media cache: failed to create
// %s: %v" and false.
bool media_cache_end(Media_Cache_Writer* w);

// An accepted cache file, open for reading.
struct Media_Cache_File {
  int fd;
  int64_t size;  // of the whole file, header included
};

// The first candidate whose file is a complete regular file of this kind,
// version and source version. A miss logs nothing.
bool media_cache_open(const Media_Cache_Folders* folders, const Media_Cache_Source* source, Media_Cache_Kind kind,
                      Media_Cache_File* out);
// Reads exactly `size` bytes at `offset`; false when they are not all inside
// the file or the read comes up short.
bool media_cache_read(const Media_Cache_File* file, int64_t offset, void* out, size_t size);
void media_cache_close(Media_Cache_File* file);

// One frame of a video stream's index, 24 bytes as stored.
struct Media_Frame_Index_Entry {
  int64_t pts;          // stream time base
  int64_t byte_offset;  // the packet's position, -1 when unknown
  uint8_t is_intraframe;
  uint8_t padding[7];  // written as zeros, ignored on reading
};
static_assert(sizeof(Media_Frame_Index_Entry) == 24);

struct Video_Keyframe_Entry {
  int64_t pts;
  int64_t byte_offset;
  int32_t frame_index;  // position of this keyframe in `frames`
};

// A video stream's frame index, as the strip builder makes it and an IFI0
// file stores it (start time, last frame time, start index and frames; the
// keyframes are rebuilt from the frames).
struct Video_Frame_Index {
  int64_t start_time_pts;  // the stream's start time
  int64_t last_frame_pts;
  int32_t start_index;  // first entry at or after the start time; -1 when none
  std::vector<Media_Frame_Index_Entry> frames;  // by pts once finished
  std::vector<Video_Keyframe_Entry> keyframes;
  bool overflow;  // more packets than the builder takes: the index is unusable
};

// Writes an IFI0 file; nothing (false) when there are no frames.
bool media_intraframe_cache_write(const Media_Cache_Folders* folders, const Media_Cache_Source* source,
                                  const Logger* logger, const Video_Frame_Index* index);
// Reads an IFI0 file into the start time, last frame time, start index and
// frames of `out` (its keyframes emptied). A count of 0, a count the file
// cannot hold or a start index outside 0..count is a miss and leaves `out`
// as it was. Logs "[%s] intraframe index cache hit".
bool media_intraframe_cache_load(const Media_Cache_Folders* folders, const Media_Cache_Source* source,
                                 const std::string& media_name, const Logger* logger, Video_Frame_Index* out);

// Writes a UBR0 file of colours (0xRRGGBBFF); false when there are none or
// the file cannot be written.
bool media_gradient_cache_write(const Media_Cache_Folders* folders, const Media_Cache_Source* source,
                                const Logger* logger, std::span<const uint32_t> colours);
// Reads a UBR0 file; a count of 0 or past the file's end is a miss. Logs
// "[%s] video gradient cache hit".
bool media_gradient_cache_load(const Media_Cache_Folders* folders, const Media_Cache_Source* source,
                               const std::string& media_name, const Logger* logger, std::vector<uint32_t>* out);

// Appends the multiwave blob of `levels` to a file begun with kind waveform.
bool media_waveform_cache_write(const Multiwave* levels, size_t count, Media_Cache_Writer* w);
// Reads an MW00 file's first level into `out` when its ratio is
// `base_ratio`. Blob faults log their error; a hit logs "[%s] waveform cache
// hit: %d points".
bool media_waveform_cache_load(const Media_Cache_Folders* folders, const Media_Cache_Source* source,
                               const std::string& media_name, const Logger* logger, int64_t base_ratio,
                               Multiwave* out);

// Cache files directly in `folder` (names ending in exactly ".ifi", ".ubr"
// or ".mw") and their total size; 0, 0 when it cannot be read.
struct Media_Cache_Stats {
  int64_t files;
  int64_t bytes;
};
Media_Cache_Stats media_cache_stats(const std::string& folder);
