// Probing media files: fixtures made with the ffmpeg command line at test
// time, loaded through `media_load_file` as the registry's loaders do.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/display.h>
}

#include "src/dynamic/media/load.h"
#include "tests/log_capture.h"
#include "tests/test_files.h"

namespace {

// One load with its own record and log, so that several can exist side by side, even on different
// threads.
struct Loaded {
  std::unique_ptr<Media_File> media = std::make_unique<Media_File>();
  Captured_Log log;
  bool ok = false;
  // The destructor body runs before the members are destroyed, so the release still finds both the
  // record and the log alive.
  ~Loaded() { media_load_release(media.get()); }
  bool logged(const std::string& text) const { return log.text().find(text) != std::string::npos; }
};

// The fixtures take many ffmpeg runs, so they are made once for the whole suite and shared through
// the static folder. Tests should treat them as read-only.
class MediaLoad : public ::testing::Test {
 protected:
  static Temp_Folder* dir;

  // Changes into the temporary folder first, so the arguments can name files without a path. A
  // failing command is reported with its full text.
  static void make(const std::string& args) {
    std::string command = "cd " + dir->path + " && ffmpeg -hide_banner -loglevel error -y " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  static void SetUpTestSuite() {
    dir = new Temp_Folder();
    // The numbers checked later come from here: 320x240, 30000/1001 or about 29.97 frames per
    // second, stereo at 48000 Hz and ten seconds.
    make("-f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=10 -f lavfi -i "
         "sine=frequency=440:sample_rate=48000:duration=10 -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
         "-shortest av.mp4");
    make("-f lavfi -i color=c=red:s=32x32,format=rgb24 -frames:v 1 red.png");
    make("-f lavfi -i color=c=black@0.0:s=32x32,format=rgba -frames:v 1 clear.png");
    make("-f lavfi -i color=0x808080:s=16x16,format=rgb24 -frames:v 1 grey.png");
    make("-f lavfi -i color=0x808080:s=16x16,format=rgb24 -frames:v 1 -c:v exr -pix_fmt gbrpf32le grey.exr");
    // An ordinary H.264 file that merely carries another brand, so a refusal can come only from
    // the brand. The next one does the same with a brand that must not be refused as HEIF.
    make("-f lavfi -i testsrc=s=64x64:d=1 -c:v libx264 -preset ultrafast -brand mif1 heif.mp4");
    make("-f lavfi -i testsrc=s=64x64:d=1 -c:v libx264 -preset ultrafast -brand avif avif.mp4");
    std::string maps;
    // Maps the same input track forty times, which gives forty output tracks, more than the 32 the
    // stream table takes.
    for (int i = 0; i < 40; i++) maps += "-map 0:a ";
    make("-f lavfi -i anullsrc=r=8000:cl=mono -t 0.2 " + maps + "-c:a pcm_s16le tracks40.mkv");
    make("-f lavfi -i color=c=red:s=64x32:d=1 -c:v libx264 -preset ultrafast clip.mov");
    // The stream is copied without encoding, so only the rotation noted in the container differs
    // from clip.mov.
    make("-i clip.mov -c copy -metadata:s:v:0 rotate=270 rot.mov");
    make("-f lavfi -i color=c=blue:s=8x8:r=24 -frames:v 240 frame_%04d.png");
    make("-f lavfi -i anullsrc=r=8000:cl=mono -t 1 -c:a pcm_s16le long.mkv");
    // The container claims 3e9 s: its Duration (milliseconds, a double).
    std::string mkv = read_file(dir->path + "/long.mkv");
    // The match covers the three bytes in front of the value, which is why the value is written
    // from `at + 3` on.
    size_t at = mkv.find("\x44\x89\x88");
    ASSERT_NE(at, std::string::npos);
    // 3e12 milliseconds are 3e9 seconds, the figure expected in the message for long.mkv.
    double claimed = 3e12;
    uint64_t bits;
    std::memcpy(&bits, &claimed, 8);
    // Writes the double with its highest byte first: i = 0 shifts by 56, i = 7 by 0. Eight bytes
    // replace eight, so nothing else in the file moves.
    for (int i = 0; i < 8; i++) mkv[at + 3 + i] = (char)(bits >> (56 - 8 * i));
    write(dir->path + "/long.mkv", mkv);
    std::string mp4 = read_file(dir->path + "/av.mp4");
    // ffmpeg writes the index of an mp4 at the end unless told otherwise, so the first third has
    // media data but no index.
    write(dir->path + "/truncated.mp4", mp4.substr(0, mp4.size() / 3));
    write(dir->path + "/empty.mp4", "");
    // A plain blocking open of a pipe without a writer would hang, so this file also shows that
    // the load comes back at all.
    ASSERT_EQ(mkfifo((dir->path + "/fifo.mp4").c_str(), 0600), 0);
    // The playlist names av.mp4 by its full path, the very file that the bad-input test watches
    // for being opened.
    write(dir->path + "/list.m3u8",
          "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + dir->path + "/av.mp4\n#EXT-X-ENDLIST\n");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // Binary mode and an explicit length keep zero bytes and line ends as they are; an existing file
  // is replaced.
  static void write(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  // Prepares the record as a loader would: path, sequence and state `working`. Absolute paths and
  // `concat:` names pass unchanged; other names are taken from the fixture folder.
  static void load(Loaded* out, const std::string& path, Media_Sequence sequence = {}) {
    out->media->full_path = path[0] == '/' || path.rfind("concat:", 0) == 0 ? path : dir->path + "/" + path;
    out->media->sequence = sequence;
    out->media->load_state.store(Media_Load_State::working);
    Media_Load_Context context = {};
    context.logger = &out->log.logger;
    out->ok = media_load_file(out->media.get(), &context);
    // The return value and the stored state must agree, and this is checked for every load in the
    // suite.
    EXPECT_EQ(out->media->load_state.load(), out->ok ? Media_Load_State::success : Media_Load_State::fail);
  }
};
Temp_Folder* MediaLoad::dir = nullptr;

}  // namespace

TEST_F(MediaLoad, VideoWithStereoAudio) {
  Loaded l;
  load(&l, "av.mp4");
  ASSERT_TRUE(l.ok) << l.log.text();
  const Media_File& m = *l.media;
  EXPECT_EQ(m.file_name, "av.mp4");
  EXPECT_EQ(m.nb_streams, 2);
  ASSERT_EQ(m.stream_count, 2);
  EXPECT_STREQ(m.container_name, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_GT(m.container_bit_rate, 0);
  EXPECT_NEAR((double)m.duration_us, 10e6, 0.1e6);
  const Media_Stream& v = m.streams[0];
  EXPECT_EQ(v.kind, Media_Stream_Kind::video);
  EXPECT_EQ(v.index, 0);
  EXPECT_EQ(v.coded_width, 320);
  EXPECT_EQ(v.coded_height, 240);
  EXPECT_NEAR((double)v.frame_rate_num / v.frame_rate_den, 29.97, 0.01);
  EXPECT_NEAR((double)v.avg_frame_rate_num / v.avg_frame_rate_den, 29.97, 0.01);
  EXPECT_EQ(v.rotation, 0);
  EXPECT_GT(v.time_base_den, 0);
  const Media_Stream& a = m.streams[1];
  EXPECT_EQ(a.kind, Media_Stream_Kind::audio);
  EXPECT_EQ(a.index, 1);
  EXPECT_EQ(a.sample_rate, 48000);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.time_base_den, 48000);
  // 1200 over ten seconds is 120 per second, or one for each 400 samples at 48000 Hz. The small
  // tolerance allows for an audio track that is not exactly ten seconds long.
  EXPECT_NEAR((double)a.waveform_total_frames, 1200, 2);
  EXPECT_TRUE(l.logged("[av.mp4] format=mov,mp4,m4a,3gp,3g2,mj2, duration=00:00:10")) << l.log.text();
  EXPECT_TRUE(l.logged("[av.mp4]   audio: 48000 Hz, 2 ch, fltp"));
  EXPECT_TRUE(l.logged("[av.mp4]   video: 320x240, yuv420p, 29.97")) << l.log.text();
  // Each reader of the loaded file gets its own position over the kept descriptor.
  EXPECT_GE(m.input.fd, 0);
  Media_Input reader;
  AVFormatContext* ctx = media_format_open(&m, &reader, &l.log.logger);
  EXPECT_NE(ctx, nullptr);
  media_format_close(&ctx);
}

TEST_F(MediaLoad, StillPictures) {
  struct Case {
    const char* file;
    // Packed with red in the highest byte and alpha in the lowest, so 0xFF0000FF is opaque red.
    uint32_t prominent;
    int first_red;  // of the decoded picture's first pixel
    int tolerance;  // the float path rounds a step either way; the channel sum truncates
  } cases[] = {
      {"red.png", 0xFF0000FF, 255, 0},
      {"clear.png", 0, 0, 0},
      {"grey.png", 0x808080FF, 128, 1},
      // Linear light through the sRGB curve: 0.5 shows as about 188.
      {"grey.exr", 0xBCBCBCFF, 188, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Loaded l;
    load(&l, c.file);
    ASSERT_TRUE(l.ok) << l.log.text();
    ASSERT_EQ(l.media->stream_count, 1);
    const Media_Stream& s = l.media->streams[0];
    EXPECT_EQ(s.kind, Media_Stream_Kind::picture);
    // A still has no length, and its time base is a plain 1/1.
    EXPECT_EQ(l.media->duration_us, 0);
    EXPECT_EQ(s.time_base_num, 1);
    EXPECT_EQ(s.time_base_den, 1);
    ASSERT_NE(s.decoded_data, nullptr);
    // Four bytes per pixel and no padding at the end of a row: a 32x32 picture has rows of 128
    // bytes and 4096 bytes in all.
    EXPECT_EQ(s.linesize, s.coded_width * 4);
    EXPECT_EQ(s.decoded_size, (int64_t)s.linesize * s.coded_height);
    EXPECT_NEAR(s.decoded_data[0], c.first_red, c.tolerance);
    // Compared channel by channel, because the tolerance is meant per channel; on the packed
    // number one step of red would be a difference of 1 << 24.
    for (int shift : {24, 16, 8, 0}) {
      EXPECT_NEAR((s.prominent_color >> shift) & 0xFF, (c.prominent >> shift) & 0xFF, c.tolerance) << shift;
    }
    // The single picture skipped the stream analysis.
    EXPECT_FALSE(l.logged("ffmpeg error"));
  }
}

TEST_F(MediaLoad, BrandsStreamLimitRotationAndSequences) {
  {
    Loaded l;
    load(&l, "heif.mp4");
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(l.logged("[heif.mp4] HEIF/HEIC ('mif1') is not supported yet, file dropped")) << l.log.text();
    EXPECT_EQ(l.media->input.fd, -1);
  }
  {
    Loaded l;
    // Not refused as HEIF (whether FFmpeg can read it is its own matter).
    load(&l, "avif.mp4");
    EXPECT_FALSE(l.logged("HEIF")) << l.log.text();
  }
  {
    Loaded l;
    load(&l, "tracks40.mkv");
    ASSERT_TRUE(l.ok) << l.log.text();
    // The container's own count stays at 40 while the table stops at 32, which leaves the 8 named
    // in the log.
    EXPECT_EQ(l.media->nb_streams, 40);
    EXPECT_EQ(l.media->stream_count, 32);
    EXPECT_EQ(l.media->streams[31].index, 31);
    EXPECT_TRUE(l.logged("[tracks40.mkv] stream table full at 32 streams, ignoring the remaining 8")) << l.log.text();
  }
  {
    Loaded l;
    load(&l, "rot.mov");
    ASSERT_TRUE(l.ok) << l.log.text();
    EXPECT_EQ(l.media->streams[0].rotation, 270);
  }
  {
    Loaded l;
    // 240 pictures at 24 per second make 10 seconds, or 10000000 microseconds.
    load(&l, "frame_%04d.png", {1, 240, 4, 24});
    ASSERT_TRUE(l.ok) << l.log.text();
    EXPECT_EQ(l.media->duration_us, 10000000);
    ASSERT_EQ(l.media->stream_count, 1);
    // A numbered sequence loads as video although each of its files is a still. No single file
    // stands behind it, so no descriptor is kept.
    EXPECT_EQ(l.media->streams[0].kind, Media_Stream_Kind::video);
    EXPECT_EQ(l.media->input.fd, -1);
  }
  {
    Loaded l;
    // At one picture per second the count is also the length in seconds, far beyond what the
    // loader accepts. The number in the message shows that it did not overflow on the way.
    load(&l, "frame_%04d.png", {1, INT32_MAX, 4, 1});
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(l.logged("claims to last 2147483647 s")) << l.log.text();
  }
  // A rate of 0 gives the same 240 seconds as a rate of 1, so a missing rate never ends in a
  // division by zero.
  for (int32_t rate : {0, 1}) {
    Loaded l;
    load(&l, "frame_%04d.png", {1, 240, 4, rate});
    EXPECT_EQ(l.media->duration_us, 240000000) << rate;
  }
}

// Halves round away from zero before the angle is wrapped: 45 gives 90, and -45 gives -90, which
// is 270. Wrapping first would make -45 into 315 and round it up to 0. Angles that are not finite
// give 0.
TEST_F(MediaLoad, RotationRoundsToQuarterTurns) {
  struct Case {
    double angle;
    int32_t rotation;
  } cases[] = {{-90, 270}, {45, 90}, {-45, 270}, {90, 90}, {180, 180}, {-180, 180}, {0, 0},
               {44.9, 0},  {359, 0}, {NAN, 0},   {INFINITY, 0}, {-270, 90}};
  for (const Case& c : cases) EXPECT_EQ(media_rotation_from_angle(c.angle), c.rotation) << c.angle;
  // The matrix's own angle for -90 (as the mov demuxer reports rotate=270).
  int32_t matrix[9];
  av_display_rotation_set(matrix, 90);  // clockwise; read back as -90
  EXPECT_EQ(media_rotation_from_angle(av_display_rotation_get(matrix)), 270);
}

TEST_F(MediaLoad, SrgbTableAndProminentColour) {
  EXPECT_EQ(media_linear16_to_srgb8(0), 0);
  EXPECT_EQ(media_linear16_to_srgb8(65535), 255);
  // Half of the linear range lands at 188, not 128, the same value the grey EXR picture shows.
  EXPECT_EQ(media_linear16_to_srgb8(32768), 188);
  // Half red, half translucent blue: the opaque saturated half weighs more.
  uint8_t pixels[2 * 4] = {255, 0, 0, 255, 0, 0, 255, 0};
  EXPECT_EQ(media_prominent_color(pixels, 2, 1, 8), 0xFF0000FFu);
  // No pixels give 0, the same answer as a fully clear picture.
  EXPECT_EQ(media_prominent_color(nullptr, 0, 0, 0), 0u);
}

TEST_F(MediaLoad, BadInputFailsWithAMessage) {
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"truncated.mp4", "ffmpeg error:"},
      {"list.m3u8", "names other files or streams; not opened"},
      {"fifo.mp4", "not a regular file"},
      {"empty.mp4", "empty"},
      {"missing.mp4", "not found"},
      {"long.mkv", "claims to last 3000000000 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Loaded l;
    // The watch is set before the load so that it catches any opening of av.mp4 meanwhile. It is
    // non-blocking, because in the expected case there is nothing to read.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (dir->path + "/av.mp4").c_str(), IN_OPEN), 0);
    load(&l, c.path);
    EXPECT_FALSE(l.ok);
    // A failed load leaves no half-filled result behind: no streams and no open descriptor.
    EXPECT_EQ(l.media->stream_count, 0);
    EXPECT_EQ(l.media->input.fd, -1);
    EXPECT_TRUE(l.logged(c.message)) << l.log.text();
    char events[4096];
    // With an empty queue the read fails with -1; a single opening of av.mp4 would have returned
    // an event instead.
    EXPECT_EQ(read(watch, events, sizeof events), -1) << "another file was opened";
    close(watch);
  }
  Loaded l;
  // FFmpeg has a `concat:` protocol that would join both files. Here the whole string is taken as
  // a file name, and no such file exists.
  load(&l, "concat:" + dir->path + "/av.mp4|" + dir->path + "/av.mp4");
  EXPECT_FALSE(l.ok);
  EXPECT_TRUE(l.logged("not found")) << l.log.text();
}

// Four large pictures loaded at once share the decode budget: at most two fit
// together, the others wait for room, and every one is shown in the end.
TEST_F(MediaLoad, LargePicturesLoadedTogetherWaitForRoom) {
  // Decoded at four bytes per pixel, one picture takes 6000 * 6000 * 4 = 144000000 bytes.
  make("-f lavfi -i color=c=red:s=6000x6000,format=rgba -frames:v 1 large.png");
  Loaded loads[4];
  std::vector<std::thread> threads;
  // Each thread works on its own `Loaded`. The array outlives the threads because they are all
  // joined below, before any result is read.
  for (Loaded& l : loads) threads.emplace_back([&l] { load(&l, "large.png"); });
  for (std::thread& t : threads) t.join();
  for (const Loaded& l : loads) {
    ASSERT_TRUE(l.ok) << l.log.text();
    const Media_Stream& s = l.media->streams[0];
    ASSERT_NE(s.decoded_data, nullptr) << l.log.text();
    EXPECT_EQ(s.coded_width, 6000);
    EXPECT_EQ(s.decoded_data[0], 255);
  }
}
