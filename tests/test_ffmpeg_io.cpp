// Our FFmpeg input: pread at per-reader positions, regular files only, the
// error enumeration and its log line, and opens that never follow a name.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "lib/ffmpeg/error.h"
#include "lib/ffmpeg/io.h"
#include "tests/log_capture.h"
#include "tests/test_files.h"

namespace {

// Runs the FFmpeg layer against real files, FIFOs and generated media in temporary folders. The
// error tests turn return codes into enumerators, names and a log line. The input tests open one
// descriptor and read it through copies that each carry a position, then check the limit on open
// files. The last tests build whole format contexts on that input and check which files get
// touched. Some steps change the whole process, such as the working folder and the descriptor
// limit.
void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

// Codes without an enumerator fall back to BSF_NOT_FOUND, and so do zero and positive numbers.
// INT32_MIN is in the table because its negation does not fit in 32 bits. EWOULDBLOCK comes back
// as EAGAIN since both are the same number on Linux.
TEST(FfmpegError, CodesMapToTheirNames) {
  struct Case {
    int32_t code;
    const char* name;
  } cases[] = {
      {0, "BSF_NOT_FOUND"},
      {AVERROR_BSF_NOT_FOUND, "BSF_NOT_FOUND"},
      {AVERROR_EOF, "EOF"},
      {AVERROR_INVALIDDATA, "INVALIDDATA"},
      {AVERROR_HTTP_SERVER_ERROR, "HTTP_SERVER_ERROR"},
      {AVERROR_BUG2, "BUG2"},
      {AVERROR(EPERM), "EPERM"},
      {AVERROR(EAGAIN), "EAGAIN"},
      {AVERROR(ENOMEM), "ENOMEM"},
      {AVERROR(EINVAL), "EINVAL"},
      {AVERROR(EDEADLK), "EDEADLK"},
      {AVERROR(ENOTEMPTY), "ENOTEMPTY"},
      {-15, "BSF_NOT_FOUND"},  // ENOTBLK has no enumerator
      {-26, "BSF_NOT_FOUND"},
      {AVERROR(ENOMSG), "BSF_NOT_FOUND"},
      {AVERROR(EWOULDBLOCK), "EAGAIN"},
      {12345, "BSF_NOT_FOUND"},
      {INT32_MIN, "BSF_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ffmpeg_error_name(ffmpeg_error_from_averror(c.code)), c.name) << c.code;
  }
  // Pins the numeric values too, so adding or reordering enumerators cannot shift them unnoticed.
  EXPECT_EQ(ffmpeg_error_from_averror(AVERROR(ENOTEMPTY)), 62);
  EXPECT_EQ(ffmpeg_error_from_averror(AVERROR(EAGAIN)), 27);
}

TEST(FfmpegError, CheckLogsOnlyRealErrors) {
  Captured_Log log;
  EXPECT_EQ(ffmpeg_check_error(&log.logger, 0), AV_ERROR_BSF_NOT_FOUND);
  EXPECT_EQ(ffmpeg_check_error(&log.logger, AVERROR_EOF), AV_ERROR_EOF);
  // Two calls but one line: zero returns its fallback enumerator silently, while end of file is
  // logged.
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ffmpeg error: EOF"), std::string::npos) << lines[0];
}

TEST(FfmpegInput, OpensRegularFilesOnly) {
  Temp_Folder dir;
  write_file(dir.path + "/data", "0123456789");
  write_file(dir.path + "/empty", "");
  ASSERT_EQ(mkfifo((dir.path + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    Media_Input_Open_Result result;
  } cases[] = {
      {dir.path + "/data", Media_Input_Open_Result::ok},
      {dir.path + "/missing", Media_Input_Open_Result::not_found},
      {dir.path, Media_Input_Open_Result::not_regular},
      {dir.path + "/fifo", Media_Input_Open_Result::not_regular},  // and does not wait for a writer
      {dir.path + "/empty", Media_Input_Open_Result::empty},
      {"concat:" + dir.path + "/data|" + dir.path + "/data", Media_Input_Open_Result::not_found},
  };
  // The concat: path would join two files if FFmpeg's protocol parsing saw it. Here it is a
  // literal file name that does not exist, hence not_found.
  for (const Case& c : cases) {
    Media_Input input;
    EXPECT_EQ(media_input_open(c.path.c_str(), &input, nullptr), c.result) << c.path;
    if (c.result == Media_Input_Open_Result::ok) {
      EXPECT_EQ(input.size, 10);
      EXPECT_TRUE(fcntl(input.fd, F_GETFD) & FD_CLOEXEC);
    } else {
      // A failed open leaves fd at -1, and the close below runs for these cases as well, so it has
      // to accept an input that never opened.
      EXPECT_EQ(input.fd, -1);
    }
    media_input_close(&input);
  }
}

TEST(FfmpegInput, ReadersKeepTheirOwnPositionAndSeekWithinTheFile) {
  Temp_Folder dir;
  write_file(dir.path + "/data", "0123456789");
  Media_Input shared;
  ASSERT_EQ(media_input_open((dir.path + "/data").c_str(), &shared, nullptr), Media_Input_Open_Result::ok);
  // The copies share one descriptor and differ only in position. Only shared is closed at the end;
  // closing a copy as well would close the same descriptor number twice.
  Media_Input a = shared, b = shared;
  uint8_t buf[16] = {};
  EXPECT_EQ(media_avio_read(&a, buf, 4), 4);
  EXPECT_EQ(std::string((char*)buf, 4), "0123");
  EXPECT_EQ(media_avio_read(&b, buf, 2), 2);
  EXPECT_EQ(std::string((char*)buf, 2), "01");
  EXPECT_EQ(a.position, 4);

  // AVSEEK_SIZE is a question, not a move: it returns the size and leaves the position at 4.
  EXPECT_EQ(media_avio_seek(&a, 0, AVSEEK_SIZE), 10);
  EXPECT_EQ(a.position, 4);
  // Refused seeks must leave the position alone. With 10 bytes and position 4, 11 is past the end,
  // 4 - 5 is negative, 42 is no known origin, and INT64_MAX added to the size would overflow.
  EXPECT_EQ(media_avio_seek(&a, 11, SEEK_SET), AVERROR(EINVAL));
  EXPECT_EQ(media_avio_seek(&a, -5, SEEK_CUR), AVERROR(EINVAL));
  EXPECT_EQ(media_avio_seek(&a, 1, 42), AVERROR(EINVAL));
  EXPECT_EQ(media_avio_seek(&a, INT64_MAX, SEEK_END), AVERROR(EINVAL));
  EXPECT_EQ(a.position, 4);
  // 10 - 3 = 7, so three bytes remain and the 16-byte request comes back short.
  EXPECT_EQ(media_avio_seek(&a, -3, SEEK_END), 7);
  EXPECT_EQ(media_avio_read(&a, buf, 16), 3);
  EXPECT_EQ(std::string((char*)buf, 3), "789");
  EXPECT_EQ(media_avio_read(&a, buf, 16), AVERROR_EOF);
  // Seeking exactly to the size is allowed, one further is not; the next read there reports end of
  // file instead of 0.
  EXPECT_EQ(media_avio_seek(&a, 10, SEEK_SET), 10);
  EXPECT_EQ(media_avio_read(&a, buf, 16), AVERROR_EOF);

  // Cut short under a reader: its end, never a fault.
  ASSERT_EQ(truncate((dir.path + "/data").c_str(), 3), 0);
  // b stands at 2 and the file now has 3 bytes, so one byte is left even though the size noted at
  // open was 10.
  EXPECT_EQ(media_avio_read(&b, buf, 16), 1);
  EXPECT_EQ(media_avio_read(&b, buf, 16), AVERROR_EOF);
  media_input_close(&shared);
}

TEST(FfmpegInput, RaisesTheOpenFileLimitToTheHardOne) {
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  int64_t now = media_raise_open_file_limit();
  struct rlimit after;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  // An unlimited value has no meaningful signed count, so the returned number is compared only
  // when the limit is finite.
  if (after.rlim_cur != RLIM_INFINITY) {
    EXPECT_EQ(now, (int64_t)after.rlim_cur);
  }
}

TEST(FfmpegOpen, FilesThatNameOtherFilesOpenNothingElse) {
  Temp_Folder dir;
  // Needs the ffmpeg program on the PATH. The clip is real, so a demuxer that followed the name
  // would find something to open.
  ASSERT_TRUE(run("cd " + dir.path +
                  " && ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=s=32x32:d=1 -c:v mpeg2video "
                  "-f mpegts secret.ts"));
  // A playlist, a concatenation list and a file with a protocol prefix of
  // its own, each naming the transport stream beside it.
  write_file(dir.path + "/list.m3u8",
             "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + dir.path + "/secret.ts\n#EXT-X-ENDLIST\n");
  write_file(dir.path + "/list.ffconcat", "ffconcat version 1.0\nfile secret.ts\n");
  for (const char* name : {"list.m3u8", "list.ffconcat"}) {
    Captured_Log log;
    Media_Input shared, reader;
    ASSERT_EQ(media_input_open((dir.path + "/" + name).c_str(), &shared, nullptr), Media_Input_Open_Result::ok);
    // The watch starts after the clip is written, so only later opens and reads are recorded.
    // Non-blocking mode matters for the final read, which would otherwise wait forever when
    // nothing happened.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir.path + "/secret.ts").c_str(), IN_OPEN | IN_ACCESS), 0);
    // The working folder holds the named file too: a relative name finds nothing either way.
    char* cwd = get_current_dir_name();
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    AVFormatContext* ctx = media_input_format_open(&shared, &reader, &log.logger);
    EXPECT_EQ(ctx, nullptr) << name;
    EXPECT_NE(log.text().find("names other files or streams; not opened"), std::string::npos) << log.text();
    // ctx is null here, so closing must accept a null context.
    media_format_close(&ctx);
    ASSERT_EQ(chdir(cwd), 0);
    std::free(cwd);
    media_input_close(&shared);
    char events[4096];
    // An empty queue makes read fail with -1; a single open of the clip would return a positive
    // byte count.
    EXPECT_EQ(read(watch, events, sizeof events), -1) << name << " opened the file it names";
    close(watch);
  }
}

TEST(FfmpegOpen, SequencesReadOnlyTheirOwnFrames) {
  Temp_Folder dir;
  ASSERT_TRUE(run("cd " + dir.path +
                  " && ffmpeg -hide_banner -loglevel error -f lavfi -i color=blue:s=8x8:r=5 -frames:v 5 "
                  "f_%03d.png"));
  Captured_Log log;
  AVFormatContext* ctx = media_sequence_format_open(dir.path + "/f_%03d.png", 1, 5, &log.logger);
  ASSERT_NE(ctx, nullptr) << log.text();
  EXPECT_EQ(avformat_find_stream_info(ctx, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  int frames = 0;
  while (av_read_frame(ctx, packet) >= 0) {
    frames++;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  EXPECT_EQ(frames, 5);
  media_format_close(&ctx);

  // A frame swapped for a FIFO is skipped by our input, never waited on.
  ASSERT_EQ(unlink((dir.path + "/f_003.png").c_str()), 0);
  ASSERT_EQ(mkfifo((dir.path + "/f_003.png").c_str(), 0600), 0);
  ctx = media_sequence_format_open(dir.path + "/f_%03d.png", 1, 5, &log.logger);
  ASSERT_NE(ctx, nullptr);
  packet = av_packet_alloc();
  frames = 0;
  // Bounded at ten reads because an error other than end of file does not stop the loop, and a
  // demuxer that kept failing would never finish.
  for (int reads = 0; reads < 10; reads++) {
    int code = av_read_frame(ctx, packet);
    if (code == AVERROR_EOF) break;
    if (code >= 0) frames++;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // Only an upper bound: the FIFO must not count as a frame, but how many of the other four arrive
  // is left open.
  EXPECT_LT(frames, 5);
  media_format_close(&ctx);

  // Protocol prefixes inside the pattern are plain folder names.
  ctx = media_sequence_format_open("concat:" + dir.path + "/f_%03d.png", 1, 5, &log.logger);
  EXPECT_EQ(ctx, nullptr);
  // A pattern with a second number field is refused as well.
  ctx = media_sequence_format_open(dir.path + "/f_%03d_%d.png", 1, 5, &log.logger);
  EXPECT_EQ(ctx, nullptr);
}
