/*
 * Opens media through libavformat while deciding which files it may reach, reading them with pread
 * on descriptors checked to be regular files. A plain media file is probed and opened on a custom
 * input whose callback refuses further files; an image sequence goes to the image2 demuxer, whose
 * callback opens only names that fit the pattern. Both kinds of context carry an Open_State in
 * `opaque`, so they must be closed with media_format_close, which frees it after the demuxer has
 * finished.
 */
#include "lib/ffmpeg/io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "lib/ffmpeg/error.h"
#include "lib/platform/log.h"

namespace {

constexpr int AVIO_BUFFER_SIZE = 64 * 1024;

// What our callbacks know of a context we opened; its `opaque`.
struct Open_State {
  const Logger* logger;
  bool sequence;
  // The sequence's file names: literal prefix, a number, literal suffix.
  std::string prefix, suffix;
};

// The read callback's address identifies our contexts; only then may the context's `opaque` be
// taken for a Media_Input.
bool _is_our_input(const AVIOContext* pb) { return pb && pb->read_packet == media_avio_read; }

// The context keeps a pointer to `input`, which must outlive it. Once created, it also holds the
// buffer, which is released here only if creation fails.
AVIOContext* _input_context(Media_Input* input) {
  auto* buffer = (uint8_t*)av_malloc(AVIO_BUFFER_SIZE);
  if (!buffer) return nullptr;
  AVIOContext* pb = avio_alloc_context(buffer, AVIO_BUFFER_SIZE, 0, input, media_avio_read, nullptr, media_avio_seek);
  if (!pb) av_free(buffer);
  return pb;
}

void _input_context_free(AVIOContext** pb) {
  if (!*pb) return;
  // The buffer is taken from the context and not remembered from its creation, because libavformat
  // may have replaced it, for example while probing. Freeing the context alone would leak it.
  av_freep(&(*pb)->buffer);
  avio_context_free(pb);
}

// A context of ours is only ever the top one: nested demuxers may copy our
// callbacks into contexts whose `opaque` is not ours.
const Open_State* _state_of(AVFormatContext* s) {
  if (!s || !s->opaque) return nullptr;
  // Plain files are recognised by the custom input flag and our read callback, sequences by the
  // demuxer's name, as they have no top-level input of ours.
  if (s->flags & AVFMT_FLAG_CUSTOM_IO) return _is_our_input(s->pb) ? (const Open_State*)s->opaque : nullptr;
  return s->iformat && std::strcmp(s->iformat->name, "image2") == 0 ? (const Open_State*)s->opaque : nullptr;
}

// A plain media file is its own single input: whatever it names (playlist
// entries, references to other files) is not opened.
int _refuse_io_open(AVFormatContext* s, AVIOContext** pb, const char* url, int, AVDictionary**) {
  *pb = nullptr;
  if (const Open_State* state = _state_of(s)) {
    LOG_WARNF(state->logger, "[ffmpeg] the media names another file (%s); not opened", url ? url : "");
  }
  return AVERROR(EPERM);
}

bool _sequence_name_fits(const Open_State* state, std::string_view path) {
  // At least one character must remain between prefix and suffix, which also keeps the two from
  // overlapping. With "/a/f_" and ".png", "/a/f_0012.png" leaves "0012"; the number of digits is
  // not compared with the pattern's width.
  if (path.size() <= state->prefix.size() + state->suffix.size()) return false;
  if (path.substr(0, state->prefix.size()) != state->prefix) return false;
  if (path.substr(path.size() - state->suffix.size()) != state->suffix) return false;
  std::string_view number = path.substr(state->prefix.size(), path.size() - state->prefix.size() - state->suffix.size());
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The image2 demuxer opens each frame through this: frames of the sequence
// only, as plain regular files read by our input.
int _sequence_io_open(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary**) {
  *pb = nullptr;
  const Open_State* state = _state_of(s);
  if (!state || !state->sequence || !url || (flags & AVIO_FLAG_WRITE)) return AVERROR(EPERM);
  std::string_view name = url;
  if (name.substr(0, 5) != "file:" || !_sequence_name_fits(state, name.substr(5))) {
    LOG_WARNF(state->logger, "[ffmpeg] the image sequence asked for %s, which is not one of its frames", url);
    return AVERROR(EPERM);
  }
  // Each frame has its own heap record and descriptor, both released by _io_close2.
  auto* input = (Media_Input*)av_mallocz(sizeof(Media_Input));
  if (!input) return AVERROR(ENOMEM);
  int32_t system_error = 0;
  std::string path(name.substr(5));
  Media_Input_Open_Result r = media_input_open(path.c_str(), input, &system_error);
  if (r != Media_Input_Open_Result::ok) {
    // A failed media_input_open has already closed its descriptor, so only the record is left to
    // free.
    av_free(input);
    if (r == Media_Input_Open_Result::not_regular) return AVERROR(EPERM);
    if (r == Media_Input_Open_Result::empty) return AVERROR_INVALIDDATA;
    // AVERROR(0) would read as success, hence EIO when no system error is known.
    return AVERROR(system_error ? system_error : EIO);
  }
  *pb = _input_context(input);
  if (!*pb) {
    media_input_close(input);
    av_free(input);
    return AVERROR(ENOMEM);
  }
  return 0;
}

int _io_close2(AVFormatContext*, AVIOContext* pb) {
  if (!pb) return 0;
  // Contexts that libavformat opened itself have a different `opaque` and must go back through its
  // own close.
  if (!_is_our_input(pb)) return avio_close(pb);
  // Fetched before the context is freed, since the context holds the only pointer to it.
  auto* input = (Media_Input*)pb->opaque;
  media_input_close(input);
  av_free(input);
  _input_context_free(&pb);
  return 0;
}

// Splits "/a/f_%04d.png" into "/a/f_" and ".png" ("%%" is one "%"); false
// without exactly one number conversion.
bool _split_pattern(std::string_view pattern, std::string* prefix, std::string* suffix) {
  // Text is added to the prefix until the number conversion is met, then to the suffix.
  std::string* part = prefix;
  bool seen = false;
  for (size_t i = 0; i < pattern.size(); i++) {
    char c = pattern[i];
    if (c != '%') {
      part->push_back(c);
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      part->push_back('%');
      i++;
      continue;
    }
    // A second conversion is refused, since a name could then not be split into one prefix, one
    // number and one suffix.
    if (seen) return false;
    i++;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') i++;
    // Only an optional width and "d" may follow the percent sign; a pattern ending in a lone "%"
    // fails here too.
    if (i >= pattern.size() || pattern[i] != 'd') return false;
    seen = true;
    part = suffix;
  }
  return seen;
}

// Demuxers that open further files or network streams by name: playlists,
// manifests, concatenation, the named-file image reader, session
// descriptions, script hosts and devices. A media file never reaches them.
const char* const REFERRING_DEMUXERS[] = {
    "hls", "dash", "concat", "imf", "image2", "sdp", "rtsp", "rtp", "avisynth", "vapoursynth", "lavfi",
};

bool _is_referring(const AVInputFormat* format) {
  for (const char* name : REFERRING_DEMUXERS) {
    // Whole names are compared, so "image2" does not also match "image2pipe".
    if (std::strcmp(format->name, name) == 0) return true;
  }
  return false;
}

}  // namespace

Media_Input_Open_Result media_input_open(const char* path, Media_Input* out, int32_t* system_error) {
  *out = {-1, 0, 0};
  if (system_error) *system_error = 0;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the type
  // check then rejects. O_CLOEXEC keeps the descriptor out of programs started later.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (system_error) *system_error = errno;
    return errno == ENOENT || errno == ENOTDIR ? Media_Input_Open_Result::not_found : Media_Input_Open_Result::error;
  }
  struct stat st;
  // The descriptor is examined, not the path, so the checks apply to the very file that will be
  // read even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    if (system_error) *system_error = errno;
    close(fd);
    return Media_Input_Open_Result::error;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Media_Input_Open_Result::not_regular;
  }
  if (st.st_size <= 0) {
    close(fd);
    return Media_Input_Open_Result::empty;
  }
  *out = {fd, (int64_t)st.st_size, 0};
  return Media_Input_Open_Result::ok;
}

void media_input_close(Media_Input* input) {
  // The descriptor becomes -1 afterwards, so closing the same record twice is harmless. Copies
  // share the descriptor number, so only one of them may be closed.
  if (input->fd >= 0) close(input->fd);
  *input = {-1, 0, 0};
}

int media_avio_read(void* opaque, uint8_t* buffer, int size) {
  auto* input = (Media_Input*)opaque;
  int64_t remaining = input->size - input->position;
  if (remaining < 1 || size < 1) return AVERROR_EOF;
  size_t want = (size_t)(remaining < size ? remaining : size);
  for (;;) {
    // pread leaves the descriptor's own offset alone, so several records can share one descriptor
    // and each keep its position. A short read is returned as it is and the position moves by what
    // arrived.
    ssize_t n = pread(input->fd, buffer, want, (off_t)input->position);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    // A file cut short since it was opened simply ends here.
    if (n == 0) return AVERROR_EOF;
    input->position += n;
    return (int)n;
  }
}

int64_t media_avio_seek(void* opaque, int64_t offset, int whence) {
  auto* input = (Media_Input*)opaque;
  // A size query, which must not move the position.
  if (whence & AVSEEK_SIZE) return input->size;
  int64_t target;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR:
      // The sum is checked because the offset comes from the demuxer and may derive from values in
      // the file.
      if (__builtin_add_overflow(input->position, offset, &target)) return AVERROR(EINVAL);
      break;
    case SEEK_END:
      if (__builtin_add_overflow(input->size, offset, &target)) return AVERROR(EINVAL);
      break;
    default: return AVERROR(EINVAL);
  }
  // The end itself is a valid position, where the next read reports the end of file. With size
  // 100, SEEK_END with -10 gives 90, while +1 gives 101 and is refused.
  if (target < 0 || target > input->size) return AVERROR(EINVAL);
  input->position = target;
  return target;
}

// `out` borrows the descriptor of `shared` with its own position starting at 0. It must stay at
// its address while the context lives, and the descriptor must stay open that long; closing the
// context does not close it.
AVFormatContext* media_input_format_open(const Media_Input* shared, Media_Input* out, const Logger* logger,
                                         int32_t* code_out) {
  if (code_out) *code_out = 0;
  *out = {shared->fd, shared->size, 0};
  AVFormatContext* ctx = avformat_alloc_context();
  auto* state = new (std::nothrow) Open_State{logger, false, {}, {}};
  AVIOContext* pb = ctx && state ? _input_context(out) : nullptr;
  // Any of the three allocations may have failed; both releases below accept null.
  if (!pb) {
    delete state;
    avformat_free_context(ctx);
    ffmpeg_check_error(logger, AVERROR(ENOMEM));
    if (code_out) *code_out = AVERROR(ENOMEM);
    return nullptr;
  }
  ctx->pb = pb;
  // Tells libavformat to leave the input to us when it closes; media_format_close reads the same
  // flag to know that it must free it.
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  ctx->opaque = state;
  ctx->io_open = _refuse_io_open;
  ctx->io_close2 = _io_close2;
  // Probed here rather than by the open, to turn away referring demuxers
  // before they read a line.
  const AVInputFormat* format = nullptr;
  // Probing rewinds what it has read, so the open below starts from the beginning of the data.
  int code = av_probe_input_buffer2(pb, &format, "", ctx, 0, 0);
  if (code >= 0 && format && _is_referring(format)) {
    LOG_WARNF(logger, "[ffmpeg] a %s file names other files or streams; not opened", format->name);
    code = AVERROR(EPERM);
  }
  if (code >= 0) {
    AVDictionary* options = nullptr;
    // A second barrier beside the refusing callback: protocols other than "file" are not allowed.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    code = avformat_open_input(&ctx, "", format, &options);
    av_dict_free(&options);
  } else {
    // The open was never tried, so nobody else has freed the context. Setting it to null lets the
    // shared clean-up below handle both kinds of failure.
    avformat_free_context(ctx);
    ctx = nullptr;
  }
  ffmpeg_check_error(logger, code);
  if (code_out) *code_out = code;
  if (code != 0) {
    // The failed open freed the format context, never a custom input.
    if (ctx) avformat_close_input(&ctx);
    // Follows the release of the format context, whose demuxer may use the input until then. The
    // state goes last because the callbacks reach it through `opaque`.
    _input_context_free(&pb);
    delete state;
    return nullptr;
  }
  return ctx;
}

AVFormatContext* media_sequence_format_open(std::string_view pattern, int32_t start_number, int32_t frame_rate,
                                            const Logger* logger) {
  auto* state = new (std::nothrow) Open_State{logger, true, {}, {}};
  if (!state) return nullptr;
  if (!_split_pattern(pattern, &state->prefix, &state->suffix)) {
    // The length is passed along because a string_view need not end in a zero byte.
    LOG_ERRORF(logger, "[ffmpeg] %.*s is not an image sequence pattern", (int)pattern.size(), pattern.data());
    delete state;
    return nullptr;
  }
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) {
    delete state;
    ffmpeg_check_error(logger, AVERROR(ENOMEM));
    return nullptr;
  }
  // The custom input flag stays unset here: the demuxer gets its frames one by one through
  // io_open.
  ctx->opaque = state;
  ctx->io_open = _sequence_io_open;
  ctx->io_close2 = _io_close2;
  // The longest value, -2147483648, takes 11 characters and the closing zero.
  char number[16];
  AVDictionary* options = nullptr;
  // Makes the demuxer count through the number in the pattern instead of expanding it as a glob.
  av_dict_set(&options, "pattern_type", "sequence", 0);
  std::snprintf(number, sizeof number, "%d", start_number);
  av_dict_set(&options, "start_number", number, 0);
  std::snprintf(number, sizeof number, "%d", frame_rate);
  av_dict_set(&options, "framerate", number, 0);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // "file:" keeps protocol prefixes inside the path from meaning anything.
  std::string url = "file:";
  url.append(pattern);
  // The format is named outright, so nothing is probed and the demuxer matches the one _state_of
  // expects.
  int code = avformat_open_input(&ctx, url.c_str(), av_find_input_format("image2"), &options);
  av_dict_free(&options);
  ffmpeg_check_error(logger, code);
  if (code != 0) {
    if (ctx) avformat_close_input(&ctx);
    delete state;
    return nullptr;
  }
  return ctx;
}

void media_format_close(AVFormatContext** ctx) {
  if (!*ctx) return;
  // State and input are picked out first, because closing frees the context and sets the caller's
  // pointer to null. `opaque` is cast unchecked, so the context must come from one of the two open
  // functions here.
  auto* state = (Open_State*)(*ctx)->opaque;
  AVIOContext* pb = ((*ctx)->flags & AVFMT_FLAG_CUSTOM_IO) ? (*ctx)->pb : nullptr;
  avformat_close_input(ctx);
  _input_context_free(&pb);
  delete state;
}

// The limit applies to each single block from FFmpeg's allocator, throughout the process.
void ffmpeg_allocation_limit_install() { av_max_alloc(FFMPEG_ALLOCATION_MAX); }

int64_t media_raise_open_file_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  // A process may raise its soft limit to the hard one without privileges: 1024 with a hard limit
  // of 4096 becomes 4096. If that fails, the old limit is reported.
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = {limit.rlim_max, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // An unlimited value is mapped to INT64_MAX so that the cast cannot turn it into -1, which
  // stands for a limit that could not be read.
  return limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : (int64_t)limit.rlim_cur;
}
