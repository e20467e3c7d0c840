// The export end to end below the frame: composed RGBA frames in, an MP4
// probed with ffprobe and decoded with ffmpeg out.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "src/dynamic/encoder/chunks.h"
#include "src/dynamic/encoder/render_job.h"
#include "src/dynamic/encoder/timeline_audio.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/time_index.h"
#include "tests/core_harness.h"
#include "tests/log_capture.h"
#include "tests/media_fixture.h"
#include "tests/process_helpers.h"
#include "tests/test_files.h"

namespace {

// Runs whole exports on painted frames and a generated tone, then checks the written file with
// ffprobe, ffmpeg or libavformat. Export ties the parts together: it owns the job and points the
// job's callbacks at its own Source and Tone, so a test sets config fields and hooks first and
// then calls run(), which returns when the export has ended. Hooks inside the callbacks let a test
// act in the middle of an export: pause, cancel, read chunk files or damage them. Two tests call
// the job's helper functions directly, without an export.
constexpr int32_t W = 160, H = 96, FPS = 10;

// Frame i: a background colour for each second and a white bar at column
// 4 * (i mod 40), so a decoded frame tells which frame it is.
const uint8_t SECOND_COLOURS[][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {200, 200, 30},
                                     {30, 200, 200}, {200, 30, 200}, {120, 120, 120}, {60, 90, 150},
                                     {150, 90, 60}, {90, 150, 60}};

// Colour and bar together repeat after 200 frames, and the longest export here has 100, so no two
// of its frames look alike. Frames 0 and 40 share the bar column but differ in colour. The last
// bar starts at 4 * 39 = 156 and ends at 160, the frame's width.
void paint_frame(uint32_t index, uint8_t* rgba) {
  const uint8_t* bg = SECOND_COLOURS[(index / FPS) % 10];
  int bar = 4 * (int)(index % 40);
  for (int y = 0; y < H; y++) {
    for (int x = 0; x < W; x++) {
      uint8_t* p = rgba + ((size_t)y * W + x) * 4;
      bool white = x >= bar && x < bar + 4;
      p[0] = white ? 255 : bg[0];
      p[1] = white ? 255 : bg[1];
      p[2] = white ? 255 : bg[2];
      p[3] = 255;
    }
  }
}

// State behind the frame callback. `requested` keeps the indices in the order asked for, repeats
// included, which is how the rewind test sees what was rendered twice.
struct Source {
  Render_Job* job = nullptr;
  std::vector<uint32_t> requested;
  std::function<void(uint32_t)> on_frame;  // runs before the frame is painted
  // Frame indices are unsigned, so -1 matches none of them and the source does not fail.
  int64_t fail_at = -1;
};

Render_Frame_Status source_frame(void* user, uint32_t index, uint8_t* rgba, int64_t size, std::string* error,
                                 Encoder_Failure*) {
  Source* s = (Source*)user;
  // Four bytes a pixel without row padding: 160 * 96 * 4 = 61440.
  EXPECT_EQ(size, (int64_t)W * H * 4);
  // There is no lock around this list, so a test may read it once run() has returned or its thread
  // has been joined.
  s->requested.push_back(index);
  if (s->on_frame) s->on_frame(index);
  if ((int64_t)index == s->fail_at) {
    *error = "clip.mp4 cannot be read";
    return Render_Frame_Status::failed;
  }
  paint_frame(index, rgba);
  return Render_Frame_Status::ready;
}

// Gives tests a place between the two passes: the first mix is asked for once the last chunk is on
// disk. `mixed` keeps the hook from running again for later blocks.
struct Tone {
  std::function<void()> on_first_mix;
  bool mixed = false;
};

// Works out each sample from its absolute time, so the tone runs on across block borders without a
// stored phase: at 48000 Hz, sample 480 of a block that starts at 1 s lies at 1.01 s. Samples are
// added to `out`, an interleaved stereo buffer, so the caller has to hand it over zeroed or
// holding other sound.
void tone_mix(void* user, float* out, int32_t count, int32_t rate, int64_t start_ns) {
  Tone* t = (Tone*)user;
  if (!t->mixed && t->on_first_mix) t->on_first_mix();
  t->mixed = true;
  for (int32_t i = 0; i < count; i++) {
    double seconds = (double)start_ns / 1e9 + (double)i / rate;
    float v = 0.5f * (float)std::sin(2 * M_PI * 440 * seconds);
    out[2 * i] += v;
    out[2 * i + 1] += v;
  }
}

// The job holds the addresses of `source` and `tone`, so an Export must stay where it was made;
// moving it would leave the callbacks with pointers to the old members.
struct Export {
  std::unique_ptr<Render_Job> job = std::make_unique<Render_Job>();
  Source source;
  Tone tone;
  Export(const std::string& target, uint32_t frames, bool audio = true) {
    job->config.target_path = target;
    job->config.width = W;
    job->config.height = H;
    job->config.frame_rate = FPS;
    job->config.begin_frame = 0;
    // The last frame is inclusive: 45 frames are 0 to 44. `frames` must be at least 1, since 0 - 1
    // wraps around in the unsigned type.
    job->config.end_frame = frames - 1;
    job->config.settings = render_settings_new_project();
    job->config.settings.rate_method = Encoder_Rate_Method::crf;
    // A low number means little coding loss, which expect_frame_is needs: it lets a background
    // colour be off by 6 at most.
    job->config.settings.quality_qp = 12;
    job->config.settings.advanced.speed = Encoder_Speed::fast;
    source.job = job.get();
    job->frames = {&source, source_frame, Render_Frame_Layout::rgba};
    // Without this source tone_mix is not called, so a test that hooks on_first_mix has to leave
    // `audio` on.
    if (audio) job->audio = {&tone, tone_mix};
  }
  void run() { render_job_run(job.get()); }
};

// Every decoded frame, RGB24.
std::vector<std::string> decode_frames(const std::string& path) {
  // The output is bare pixels without headers, so frames are cut at a fixed 160 * 96 * 3 = 46080
  // bytes.
  std::string raw = run_capture("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -");
  std::vector<std::string> frames;
  size_t size = (size_t)W * H * 3;
  // An incomplete frame at the end is left out, so a decode that breaks off shows as a lower frame
  // count.
  for (size_t at = 0; at + size <= raw.size(); at += size) frames.push_back(raw.substr(at, size));
  return frames;
}

// Checks that decoded frame n shows frame n: its background and its bar.
void expect_frame_is(const std::string& rgb, uint32_t n) {
  const uint8_t* p = (const uint8_t*)rgb.data();
  const uint8_t* bg = SECOND_COLOURS[(n / FPS) % 10];
  int bar = 4 * (int)(n % 40);
  int y = H / 2;
  // Samples the side of the frame away from the bar. Frame 19 has its bar at 76, so the sample is
  // at 152; frame 20 has it at 80, the middle, so the sample is at 8.
  int background_x = bar >= W / 2 ? 8 : W - 8;
  const uint8_t* b = p + ((size_t)y * W + background_x) * 3;
  // Lossy coding and the trip through YUV shift colours a little, so an exact match cannot be
  // asked for.
  for (int c = 0; c < 3; c++) EXPECT_NEAR(b[c], bg[c], 6) << "frame " << n << " channel " << c;
  // One pixel inside the four-pixel bar, clear of its left edge, where chroma shared with the
  // background would blur the value.
  const uint8_t* white = p + ((size_t)y * W + bar + 1) * 3;
  for (int c = 0; c < 3; c++) EXPECT_GE(white[c], 230) << "frame " << n << " bar at " << bar;
}

// Looks for the first place each box name occurs in the raw bytes instead of walking the boxes.
// With moov in front, a player can start before it has the whole file.
bool moov_before_mdat(const std::string& path) {
  std::string bytes = read_file(path);
  size_t moov = bytes.find("moov"), mdat = bytes.find("mdat");
  return moov != std::string::npos && mdat != std::string::npos && moov < mdat;
}

// The -A flag shows hidden names too, so a leftover dot file is noticed. Into a pipe, ls writes
// one sorted name per line, which the expected strings rely on.
std::string list_folder(const std::string& folder) { return run_capture("ls -A '" + folder + "'"); }

TEST(RenderJob, ExportsFramesInOrderWithAudio) {
  Temp_Folder dir;
  std::string target = dir.path + "/film.mp4";
  // At 20 frames a chunk, 45 frames make two full chunks and a last one of 5, so the short final
  // chunk is covered too.
  Export e(target, 45);
  e.run();
  ASSERT_TRUE(e.job->result.has_result);
  ASSERT_EQ(e.job->result.failure, Encoder_Failure::none) << e.job->result.detail;
  EXPECT_EQ(e.job->result.encoder_name, "libx264");
  EXPECT_EQ(e.job->stage.load(), Render_Stage::idle);
  EXPECT_EQ(list_folder(dir.path), "film.mp4\n") << "no working folder or temporary file is left";

  auto v = ffprobe_stream(target, "v");
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], std::to_string(W));
  EXPECT_EQ(v["height"], std::to_string(H));
  EXPECT_EQ(v["pix_fmt"], "yuv420p");
  EXPECT_EQ(v["color_space"], "bt709");
  EXPECT_EQ(v["color_range"], "tv");
  EXPECT_EQ(v["nb_read_frames"], "45");
  auto a = ffprobe_stream(target, "a");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_EQ(a["channels"], "2");
  // as long as the video (4.5 s), give or take one AAC frame
  EXPECT_NEAR(std::stod(a["duration"]), 4.5, 1024.0 / 48000 + 1e-3);
  EXPECT_TRUE(moov_before_mdat(target));

  std::vector<std::string> frames = decode_frames(target);
  ASSERT_EQ(frames.size(), 45u);
  for (uint32_t n = 0; n < frames.size(); n++) expect_frame_is(frames[n], n);
}

// Each codec and container the settings offer writes a file ffprobe reads
// back with that codec, bit depth and tag; the frames stay in order.
TEST(RenderJob, EachCodecWritesItsFile) {
  // The rows also spread the rate methods, one to each: capped_crf, cqp, crf and abr. `tag` is the
  // four-letter name of the sample entry in the container.
  struct Case {
    Encoder_Codec codec;
    Encoder_Bit_Depth depth;
    Encoder_Rate_Method method;
    const char* file;
    const char* encoder;
    const char* codec_name;
    const char* pix_fmt;
    const char* tag;
  } cases[] = {
      {Encoder_Codec::h264, Encoder_Bit_Depth::eight, Encoder_Rate_Method::capped_crf, "h.mp4", "libx264", "h264",
       "yuv420p", "avc1"},
      {Encoder_Codec::h264, Encoder_Bit_Depth::ten, Encoder_Rate_Method::cqp, "h10.mov", "libx264", "h264",
       "yuv420p10le", "avc1"},
      {Encoder_Codec::av1, Encoder_Bit_Depth::ten, Encoder_Rate_Method::crf, "a.mp4", "libsvtav1", "av1",
       "yuv420p10le", "av01"},
      {Encoder_Codec::prores, Encoder_Bit_Depth::ten, Encoder_Rate_Method::abr, "p.mov", "prores_ks", "prores",
       "yuv422p10le", "apch"},
  };
  Temp_Folder dir;
  for (const Case& c : cases) {
    std::string target = dir.path + "/" + c.file;
    Export e(target, 12, false);
    Render_Settings& s = e.job->config.settings;
    s.codec = c.codec;
    s.bit_depth = c.depth;
    s.rate_method = c.method;
    // AV1 encoders use a longer quality scale than H.264 ones, so a middling quality needs a
    // higher number there.
    s.quality_qp = c.codec == Encoder_Codec::av1 ? 40 : 23;
    s.advanced.speed = Encoder_Speed::fast;
    e.job->config.bits_per_pixel = 0.2f;
    e.run();
    ASSERT_EQ(e.job->result.failure, Encoder_Failure::none) << c.file << " " << e.job->result.detail;
    EXPECT_EQ(e.job->result.encoder_name, c.encoder) << c.file;
    EXPECT_EQ(e.job->result.warnings, 0u) << c.file;
    auto v = ffprobe_stream(target, "v");
    EXPECT_EQ(v["codec_name"], c.codec_name) << c.file;
    EXPECT_EQ(v["pix_fmt"], c.pix_fmt) << c.file;
    EXPECT_EQ(v["nb_read_frames"], "12") << c.file;
    std::string tag = run_capture("ffprobe -v error -select_streams v -show_entries stream=codec_tag_string "
                                  "-of default=nw=1:nk=1 '" + target + "'");
    EXPECT_EQ(tag, std::string(c.tag) + "\n") << c.file;
    std::vector<std::string> frames = decode_frames(target);
    ASSERT_EQ(frames.size(), 12u) << c.file;
    for (uint32_t n = 0; n < frames.size(); n++) expect_frame_is(frames[n], n);
  }
}

// Ten bits asked of an encoder without them: the file is 8-bit and the note
// says so.
TEST(RenderJob, TenBitsTheEncoderLacksGiveEightAndANote) {
  Temp_Folder dir;
  std::string target = dir.path + "/eight.mp4";
  Export e(target, 4, false);
  Render_Settings& s = e.job->config.settings;
  s.bit_depth = Encoder_Bit_Depth::ten;
  // As if the probe had found x264 without its 10-bit build.
  Encoder_Support& support = e.job->config.support;
  // Marks the table filled in below as a finished probe result.
  support.ready = true;
  for (int64_t i = 0; i < ENCODER_CANDIDATE_COUNT; i++) {
    if (std::string(ENCODER_CANDIDATES[i].ffmpeg_name) == "libx264") {
      // Takes what the candidate table lists for the encoder, adds the `opens` bit and then clears
      // the ten-bit one. The other rows stay as they were.
      support.rows[i] = (ENCODER_CANDIDATES[i].features | encoder_bit(encoder_feature_opens)) &
                        ~encoder_bit(encoder_feature_ten_bit);
    }
  }
  e.run();
  ASSERT_EQ(e.job->result.failure, Encoder_Failure::none) << e.job->result.detail;
  // Compared for equality and not as a bit test, so a second note, such as low disk, would fail
  // here.
  EXPECT_EQ(e.job->result.warnings, (uint32_t)ENCODER_NOTE_EIGHT_BIT);
  EXPECT_EQ(e.job->notes_status_pending.load(), (uint32_t)ENCODER_NOTE_EIGHT_BIT);
  EXPECT_EQ(ffprobe_stream(target, "v")["pix_fmt"], "yuv420p");
}

// An output estimated far beyond the free space is noted, shown in the
// disk fields, and still written.
TEST(RenderJob, ALowDiskIsANoteNotAFailure) {
  Temp_Folder dir;
  Export e(dir.path + "/big.mp4", 12, false);
  // At 160 x 96 and 12 frames this comes to about 2.3e16 bytes, far beyond the free space of an
  // ordinary disk.
  e.job->config.bits_per_pixel = 1e12f;
  e.run();
  ASSERT_EQ(e.job->result.failure, Encoder_Failure::none) << e.job->result.detail;
  EXPECT_EQ(e.job->result.warnings, (uint32_t)ENCODER_NOTE_LOW_DISK);
  EXPECT_EQ(e.job->notes_status_pending.load(), (uint32_t)ENCODER_NOTE_LOW_DISK);
  EXPECT_TRUE(e.job->low_disk.load());
  EXPECT_GT(e.job->disk_free_mib.load(), 0);
  EXPECT_GT(e.job->disk_needed_mib.load(), e.job->disk_free_mib.load());
  EXPECT_EQ(ffprobe_stream(dir.path + "/big.mp4", "v")["nb_read_frames"], "12");
}

TEST(RenderJob, RewindReencodesFromTheChunkStart) {
  Temp_Folder dir;
  std::string target = dir.path + "/rewind.mp4";
  Export e(target, 100, false);
  Render_Job* job = e.job.get();
  // Hands control between the two threads: 0 until frame 80 is asked for, 1 once the callback has
  // asked for the pause, 2 when the test thread is about to request the rewind. It is atomic
  // because both threads use it.
  std::atomic<int> phase{0};
  std::string chunk_folder;
  bool second_visit_checked = false;
  e.source.on_frame = [&](uint32_t index) {
    if (index == 80 && phase.load() == 0) {
      // pause here; the test thread asks for the rewind while paused
      render_toggle_pause(job);
      phase.store(1);
    }
    // Frame 20 is asked for twice. On the first visit phase is still 0; on the visit after the
    // rewind it is 2. By then the chunks from frame 20 on have to be gone and chunk 0 has to
    // remain.
    if (index == 20 && phase.load() == 2 && !second_visit_checked) {
      second_visit_checked = true;
      EXPECT_EQ(job->chunk_count.load(), 1u);
      EXPECT_TRUE(file_exists(chunk_file_path(job->chunk_folder, 0)));
      EXPECT_FALSE(file_exists(chunk_file_path(job->chunk_folder, 1)));
      EXPECT_FALSE(file_exists(chunk_file_path(job->chunk_folder, 2)));
    }
  };
  std::thread worker([&] { e.run(); });
  while (phase.load() != 1 || job->read_idx.load() != 81) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The wait above needs both conditions. Phase turns 1 inside the callback, before frame 80 has
  // been handed over; read_idx at 81 shows that it has.
  EXPECT_FALSE(render_request_rewind(job, 81)) << "frame 81 is not encoded yet";
  ASSERT_GE(job->chunk_count.load(), 2u);
  // Chunks hold 20 frames, so frame 25 lies in the one with list index 25 / 20 = 1, which starts
  // at frame 20.
  EXPECT_EQ(render_frame_list_index(job, 25), 1);
  // Set before the request: once that is accepted the worker may reach frame 20 at any moment, and
  // with phase still at 1 the check there would be skipped.
  phase.store(2);
  // No second render_toggle_pause follows, so the rewind itself has to end the pause; otherwise
  // join() below would wait forever.
  ASSERT_TRUE(render_request_rewind(job, 25));
  worker.join();
  ASSERT_EQ(job->result.failure, Encoder_Failure::none) << job->result.detail;
  EXPECT_TRUE(second_visit_checked);
  // 0..80, then again from the chunk start (frame 20) to the end
  std::vector<uint32_t> want;
  // 81 requests up to the pause and 80 after it, 161 in all. Frames 20 to 80 appear twice.
  for (uint32_t i = 0; i <= 80; i++) want.push_back(i);
  for (uint32_t i = 20; i < 100; i++) want.push_back(i);
  EXPECT_EQ(e.source.requested, want);

  std::vector<std::string> frames = decode_frames(target);
  ASSERT_EQ(frames.size(), 100u);
  for (uint32_t n = 0; n < frames.size(); n++) expect_frame_is(frames[n], n);
  // dts rises by exactly one frame per packet across the re-encoded chunks
  std::string dts = run_capture("ffprobe -v error -select_streams v -show_entries packet=dts -of csv=p=0 '" + target + "'");
  std::istringstream lines(dts);
  std::vector<int64_t> values;
  for (std::string line; std::getline(lines, line);) values.push_back(std::stoll(line));
  ASSERT_EQ(values.size(), 100u);
  // Each step is compared with the first one, so a gap or an overlap where one chunk meets the
  // next would show.
  for (size_t i = 1; i < values.size(); i++) EXPECT_EQ(values[i] - values[i - 1], values[1] - values[0]) << i;
  EXPECT_EQ(list_folder(dir.path), "rewind.mp4\n");
}

TEST(RenderJob, CancelLeavesNothing) {
  Temp_Folder dir;
  std::string target = dir.path + "/cancelled.mp4";
  Export e(target, 60);
  e.source.on_frame = [&](uint32_t index) {
    // Frame 35 falls in the middle of the second chunk, frames 20 to 39, so the cancel meets an
    // export with work under way that has to be cleaned up.
    if (index == 35) render_cancel(e.job.get());
  };
  e.run();
  EXPECT_FALSE(e.job->result.has_result) << "a user cancel records no outcome";
  // A cancel takes the working folder away as well, unlike a failed mux, which keeps its chunks.
  EXPECT_EQ(list_folder(dir.path), "");
  EXPECT_EQ(e.job->stage.load(), Render_Stage::idle);
}

TEST(RenderJob, FailuresGiveAMessageAndNoPartialFile) {
  Temp_Folder dir;
  // `plain` is a file that the first case uses as if it were a folder. Both streams are
  // temporaries, closed and flushed at the end of their statement, so the contents are on disk
  // before an export starts.
  std::ofstream(dir.path + "/plain") << "x";
  std::ofstream(dir.path + "/existing.mp4") << "keep me";
  struct Case {
    const char* name;
    std::string target;
    Encoder_Failure failure;
    const char* detail;  // a part of the message
    int64_t fail_at;
  } cases[] = {
      {"folder under a file", dir.path + "/plain/sub/out.mp4", Encoder_Failure::output_write, "Not a directory", -1},
      {"existing target, no overwrite", dir.path + "/existing.mp4", Encoder_Failure::output_write, "exists", -1},
      {"unknown container", dir.path + "/out.xyz", Encoder_Failure::output_write, "no container", -1},
      {"unreadable media", dir.path + "/media.mp4", Encoder_Failure::media_unavailable, "clip.mp4 cannot be read (frame 12)", 12},
  };
  for (const Case& c : cases) {
    Export e(c.target, 30);
    // source_frame reports just that the clip cannot be read. The "(frame 12)" expected in the
    // detail has to be added by the job.
    e.source.fail_at = c.fail_at;
    e.run();
    EXPECT_EQ(e.job->result.failure, c.failure) << c.name;
    EXPECT_NE(e.job->result.detail.find(c.detail), std::string::npos) << c.name << ": " << e.job->result.detail;
    // The two files made above are what may be left after each case: no target, temporary file or
    // working folder.
    EXPECT_EQ(list_folder(dir.path), "existing.mp4\nplain\n") << c.name;
  }
  EXPECT_EQ(read_file(dir.path + "/existing.mp4"), "keep me");
}

TEST(RenderJob, OverwriteReplacesTheTarget) {
  Temp_Folder dir;
  std::string target = dir.path + "/again.mp4";
  std::ofstream(target) << "old";
  Export e(target, 10, false);
  e.job->config.overwrite = true;
  e.run();
  ASSERT_EQ(e.job->result.failure, Encoder_Failure::none) << e.job->result.detail;
  // Ten readable frames show that the three bytes of the old file are gone.
  EXPECT_EQ(ffprobe_stream(target, "v")["nb_read_frames"], "10");
  EXPECT_EQ(e.job->result.output_size, (int64_t)read_file(target).size());
}

// A damaged chunk fails the mux with a message naming it; the chunks stay
// for a later attempt and the target is never created.
TEST(RenderJob, DamagedChunkFailsTheMux) {
  struct Case {
    const char* name;
    // A chunk file has a 32-byte header, and each record has 32 bytes ahead of its data. A cut at
    // 20 leaves the header incomplete. A cut at 32 + 40 = 72 leaves the header and the first
    // record's fields whole but just 8 bytes of its data.
    std::function<void(const std::string& chunk)> damage;
    const char* detail;
  } cases[] = {
      {"short file", [](const std::string& p) { truncate(p.c_str(), 20); }, "chunk 0 failed validation"},
      {"cut record", [](const std::string& p) { truncate(p.c_str(), 32 + 40); }, "chunk 0 is truncated"},
      {"wrong index",
       [](const std::string& p) {
         // Opening for both reading and writing keeps the contents; writing alone would empty the
         // file.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         // Byte 8 is the low byte of the little-endian chunk index, so chunk 0 now says it is
         // chunk 7 while the rest of the file is intact.
         f.seekp(8);
         f.put(7);
       },
       "chunk 0 failed validation"},
      {"missing file", [](const std::string& p) { unlink(p.c_str()); }, "reading "},
  };
  for (const Case& c : cases) {
    Temp_Folder dir;
    std::string target = dir.path + "/damaged.mp4";
    // 30 frames make two chunks. Chunk 0 is damaged, and chunk 1 has to be found in the kept
    // folder afterwards.
    Export e(target, 30);
    // the audio pass runs after the last chunk is written
    e.tone.on_first_mix = [&] { c.damage(chunk_file_path(e.job->chunk_folder, 0)); };
    e.run();
    EXPECT_EQ(e.job->result.failure, Encoder_Failure::output_write) << c.name;
    EXPECT_NE(e.job->result.detail.find(c.detail), std::string::npos) << c.name << ": " << e.job->result.detail;
    EXPECT_FALSE(file_exists(target)) << c.name;
    std::string left = list_folder(dir.path);
    // rfind with position 0 can match at the start alone, so this tests a prefix. What follows the
    // prefix in the folder's name is left open.
    EXPECT_EQ(left.rfind("damaged.mp4.chunks-", 0), 0u) << c.name << ": " << left;
    EXPECT_EQ(std::count(left.begin(), left.end(), '\n'), 1) << c.name << ": only the kept chunks";
    // Cuts the newline off the single listed name to get the folder's path.
    std::string kept = list_folder(dir.path + "/" + left.substr(0, left.size() - 1));
    EXPECT_NE(kept.find("chunk_00000001.bin"), std::string::npos) << c.name << ": " << kept;
  }
}

// The NAL units of an H.264 packet with start codes (as the encoder gives
// it) and with 4-byte lengths (as MP4 stores it).
std::vector<std::string> nal_units_start_codes(const std::string& data) {
  std::vector<std::string> units;
  // The length is given because the literal begins with a zero byte and would otherwise make an
  // empty string.
  size_t at = data.find(std::string("\0\0\1", 3));
  while (at != std::string::npos) {
    size_t begin = at + 3;
    size_t next = data.find(std::string("\0\0\1", 3), begin);
    // Zeros right before the next start code are not part of the unit and are trimmed. In 00 00 01
    // 67 AA 00 00 00 01 68 the next code is found at offset 6, the zero at 5 is dropped, and the
    // first unit is 67 AA. The last unit runs to the end of the data untrimmed.
    size_t end = next == std::string::npos ? data.size() : next;
    while (end > begin && next != std::string::npos && data[end - 1] == 0) end--;
    units.push_back(data.substr(begin, end - begin));
    at = next;
  }
  return units;
}
// Walks units that each follow a 4-byte big-endian length: 00 00 00 02 67 AA gives the unit 67 AA
// and moves on by 6. A length that reaches past the end gives a shortened unit and ends the loop,
// so the comparison with the encoder's units fails.
std::vector<std::string> nal_units_lengths(const std::string& data) {
  std::vector<std::string> units;
  for (size_t at = 0; at + 4 <= data.size();) {
    const uint8_t* p = (const uint8_t*)data.data() + at;
    size_t length = ((size_t)p[0] << 24) | ((size_t)p[1] << 16) | ((size_t)p[2] << 8) | p[3];
    units.push_back(data.substr(at + 4, length));
    at += 4 + length;
  }
  return units;
}

// Every record of every chunk file reaches the file's video stream
// unchanged: the same NAL units, presentation time and keyframe flag, in
// chunk order, with the decode time one frame apart.
TEST(RenderJob, ChunkRecordsReachTheFileUnchanged) {
  Temp_Folder dir;
  std::string target = dir.path + "/round.mp4";
  Export e(target, 50);
  struct Record {
    int64_t pts;
    int32_t flags;
    std::string data;
  };
  std::vector<Record> written;
  // the audio pass starts once the last chunk is on disk
  e.tone.on_first_mix = [&] {
    // The chunks have to be read here, in the middle of the export, because a successful export
    // removes its working folder.
    for (uint32_t i = 0; i < e.job->chunk_count.load(); i++) {
      std::string chunk = read_file(chunk_file_path(e.job->chunk_folder, i));
      ASSERT_GE(chunk.size(), 32u);
      uint32_t count;
      std::memcpy(&count, chunk.data() + 16, 4);
      size_t at = 32;
      for (uint32_t r = 0; r < count; r++) {
        Record rec;
        uint32_t size;
        // In a record the presentation time is at byte 0, the flags at 24, the data size at 28 and
        // the data from 32 on. memcpy is used since records follow data of any length and their
        // fields may lie unaligned.
        std::memcpy(&rec.pts, chunk.data() + at, 8);
        std::memcpy(&rec.flags, chunk.data() + at + 24, 4);
        std::memcpy(&size, chunk.data() + at + 28, 4);
        rec.data = chunk.substr(at + 32, size);
        written.push_back(rec);
        at += 32 + size;
      }
      // The records have to fill the file exactly; a wrong size in one of them would move `at` off
      // the end.
      EXPECT_EQ(at, chunk.size()) << "chunk " << i;
    }
  };
  e.run();
  ASSERT_EQ(e.job->result.failure, Encoder_Failure::none) << e.job->result.detail;
  ASSERT_EQ(written.size(), 50u);

  AVFormatContext* in = nullptr;
  ASSERT_EQ(avformat_open_input(&in, target.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
  int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(video, 0);
  AVRational tb = in->streams[video]->time_base;
  AVPacket* packet = av_packet_alloc();
  size_t k = 0;
  int64_t first_dts = 0;
  while (av_read_frame(in, packet) >= 0) {
    if (packet->stream_index == video && k < written.size()) {
      const Record& rec = written[k];
      // A record counts time in frames, the file in its own time base. Rescaled to tenths of a
      // second both agree: frame 25 is 25, at 2.5 s.
      EXPECT_EQ(av_rescale_q(packet->pts, tb, AVRational{1, FPS}), rec.pts) << k;
      EXPECT_EQ(packet->flags & AV_PKT_FLAG_KEY, rec.flags & AV_PKT_FLAG_KEY) << k;
      std::vector<std::string> stored = nal_units_lengths(std::string((const char*)packet->data, (size_t)packet->size));
      EXPECT_FALSE(stored.empty()) << k;
      EXPECT_EQ(stored, nal_units_start_codes(rec.data)) << k;
      int64_t dts = av_rescale_q(packet->dts, tb, AVRational{1, FPS});
      // The first decode time need not be 0, since reordered frames can push it below, so later
      // ones are measured from it.
      if (k == 0) first_dts = dts;
      EXPECT_EQ(dts, first_dts + (int64_t)k) << k;
      k++;
    } else if (packet->stream_index == video) {
      // Packets beyond the recorded ones are still counted, so a file with too many video packets
      // fails the final check.
      k++;
    }
    // av_read_frame hands over a reference with each packet; it has to be released for audio
    // packets too, or their data would leak.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&in);
  EXPECT_EQ(k, written.size());
}

// The first failure of an export is its outcome; every one is logged. A
// long detail is cut to 512 bytes without splitting a character.
TEST(RenderJob, FirstFailureWinsAndDetailsKeepWholeCharacters) {
  Captured_Log log;
  Render_Job job{};
  job.logger = &log.logger;
  encoder_fail(&job, Encoder_Failure::stalled, "no frame moved for 2m0s, waiting on frame 7");
  encoder_fail(&job, Encoder_Failure::output_write, "writing /x/chunk_00000001.bin: No space left on device");
  EXPECT_EQ(job.result.failure, Encoder_Failure::stalled);
  EXPECT_EQ(job.result.detail, "no frame moved for 2m0s, waiting on frame 7");
  // A failure raises the same flag as a user's cancel, so the flag alone does not tell which of
  // the two stopped the export.
  EXPECT_EQ(job.cancel.load(), 1u);
  EXPECT_EQ(log.count("[Encoder] render failed: stalled (no frame moved for 2m0s, waiting on frame 7)"), 1);
  EXPECT_EQ(log.count("[Encoder] render failed: output_write (writing /x/chunk_00000001.bin"), 1);

  struct Case {
    std::string detail;
    size_t kept;
  } cases[] = {
      {std::string(600, 'a'), 512},
      {std::string(511, 'a') + "\u00e9" + std::string(88, 'b'), 511},            // 2 bytes over 511-512
      {std::string(510, 'a') + "\u20ac" + std::string(88, 'b'), 510},            // 3 bytes over 510-512
      {std::string(509, 'a') + "\u20ac" + std::string(88, 'b'), 512},            // ends at 512
      {std::string(512, 'a'), 512},
  };
  for (const Case& c : cases) {
    // The limit counts bytes. A character that would cross it is dropped whole: with two bytes at
    // 511 and 512 the cut moves back to 511, while three bytes at 509 to 511 end right at the
    // limit and stay.
    std::string kept = encoder_detail_cut(c.detail);
    EXPECT_EQ(kept.size(), c.kept);
    EXPECT_EQ(kept, c.detail.substr(0, c.kept));
  }
}

// A note goes to the status bar the first time an export raises it; the
// application thread takes it from `notes_status_pending`. After a failure
// or a cancel only the record keeps it.
TEST(RenderJob, EachNoteIsRaisedOncePerExport) {
  Render_Job job{};
  encoder_add_note(&job, ENCODER_NOTE_LOW_DISK);
  EXPECT_EQ(job.notes_status_pending.exchange(0), (uint32_t)ENCODER_NOTE_LOW_DISK);
  encoder_add_note(&job, ENCODER_NOTE_LOW_DISK);
  // Both bits are passed, but low disk was raised before, so just the fallback bit becomes
  // pending. Taking a note with exchange(0), as the application thread does, must not let it be
  // raised again.
  encoder_add_note(&job, ENCODER_NOTE_FALLBACK | ENCODER_NOTE_LOW_DISK);
  EXPECT_EQ(job.notes_status_pending.exchange(0), (uint32_t)ENCODER_NOTE_FALLBACK);
  job.cancel.store(1);
  encoder_add_note(&job, ENCODER_NOTE_NO_AUDIO);
  EXPECT_EQ(job.notes_status_pending.load(), 0u);
  EXPECT_EQ(job.notes.load(), (uint32_t)(ENCODER_NOTE_LOW_DISK | ENCODER_NOTE_FALLBACK | ENCODER_NOTE_NO_AUDIO));
  for (int32_t i = 0; i < ENCODER_NOTE_COUNT; i++) {
    // Compares two truths: the text is empty, and the note is the software one. It fails for a
    // note that lacks its text and also if the software note gains one.
    EXPECT_EQ(encoder_note_text(1u << i)[0] == 0, (1u << i) == ENCODER_NOTE_SOFTWARE) << i;
  }
}

TEST(RenderJob, ChunkFileLayout) {
  Temp_Folder dir;
  std::string target = dir.path + "/layout.mp4";
  Export e(target, 50, false);
  std::string chunk0;
  e.source.on_frame = [&](uint32_t index) {
    // At the last frame the working folder still exists and chunk 0, frames 0 to 19, has to be
    // complete. If it were not there yet, the size check after the run would fail.
    if (index == 49) chunk0 = read_file(chunk_file_path(e.job->chunk_folder, 0));
  };
  e.run();
  ASSERT_GE(chunk0.size(), 32u);
  const uint8_t* p = (const uint8_t*)chunk0.data();
  // The header is four letters, then version, chunk index, first frame and record count at 4 bytes
  // each, then zeros up to byte 32.
  EXPECT_EQ(std::memcmp(p, "TRNO", 4), 0);
  uint32_t version, index, start, count;
  std::memcpy(&version, p + 4, 4);
  std::memcpy(&index, p + 8, 4);
  std::memcpy(&start, p + 12, 4);
  std::memcpy(&count, p + 16, 4);
  EXPECT_EQ(version, 1u);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(count, 20u) << "two seconds at 10 fps, a keyframe every 20 frames";
  for (int i = 20; i < 32; i++) EXPECT_EQ(p[i], 0) << i;
  size_t at = 32;
  // Steps from record to record by the size stored at byte 28. Ending exactly at the end of the
  // file shows that the count and the sizes agree with what was written.
  for (uint32_t r = 0; r < count; r++) {
    uint32_t size;
    std::memcpy(&size, p + at + 28, 4);
    at += 32 + size;
  }
  EXPECT_EQ(at, chunk0.size());
}

}  // namespace

namespace {

// The timeline's audio through a published snapshot: a 440 Hz tone clip
// at 1-3 s of a 4 s export is heard there and nowhere else.
TEST(RenderJobTimeline, AudioComesFromTheSnapshotMix) {
  Temp_Folder dir;
  // Three seconds of stereo: 48000 * 3 * 2 = 288000 floats, so the source reaches the 3 s at which
  // the clip ends.
  std::vector<float> tone(48000 * 3 * 2);
  for (size_t i = 0; i < tone.size() / 2; i++) {
    float v = 0.5f * (float)std::sin(2 * M_PI * 440 * (double)i / 48000);
    tone[2 * i] = tone[2 * i + 1] = v;
  }
  std::string wav = dir.path + "/tone.wav";
  ASSERT_TRUE(media_fixture_write_wav(tone, wav));

  Core_Harness h;
  core_harness_start(&h);
  App_State* app = h.app();
  Timeline_Document* doc = app->project.timeline;
  Asset_Hash hash = 0;
  ASSERT_NE(core_harness_load_media(&h, wav, &hash), nullptr);
  if (doc->audio_track_count < 1) {
    ASSERT_NE(track_create(doc, false), 0u);
  }
  // Assigned, not added with an or, so other flags the track may have had are cleared.
  track_get(doc, doc->audio_tracks[0])->flags = track_active;
  Clip* c = media_init_clip(doc, hash, Clip_Type::audio, 0, doc->audio_tracks[0]);
  ASSERT_NE(c, nullptr);
  // The clip plays source time 1 s to 3 s and starts at 1 s on the timeline, so it ends at 3 s
  // there.
  c->timeline_start = 1'000'000'000;
  c->track_begin_ts = 1'000'000'000;
  c->track_end_ts = 3'000'000'000;
  // A direct edit of a clip needs these steps in this order: raise the revision, bring the time
  // index up to date, then run a frame that publishes the result.
  doc->timeline_revision++;
  clip_time_index_sync(doc);
  ASSERT_TRUE(core_harness_frame(&h));  // publishes the snapshot

  Render_Timeline_Audio audio = {};
  ASSERT_TRUE(render_timeline_audio_begin(&audio, &app->document_snapshots, app->asset_registry, app->logger));
  // an edit after the start does not reach the export
  c->timeline_start = 0;
  doc->timeline_revision++;
  clip_time_index_sync(doc);
  // Publishes the moved clip as well, so a newer snapshot exists by the time the export mixes. If
  // the export used it, sound would appear before 1 s.
  ASSERT_TRUE(core_harness_frame(&h));

  std::string target = dir.path + "/mix.mp4";
  Export e(target, 40, false);
  e.job->audio = render_timeline_audio_source(&audio);
  std::thread worker([&] { e.run(); });
  worker.join();
  // Order matters: the job mixes through `audio`, and `audio` was begun on the harness's
  // snapshots. So the worker is joined first, then the audio ends, then the harness stops.
  render_timeline_audio_end(&audio);
  core_harness_stop(&h);
  // Checked after the teardown, so an early return from a failed ASSERT does not skip it.
  ASSERT_EQ(e.job->result.failure, Encoder_Failure::none) << e.job->result.detail;

  // the left channel (a mono downmix would add its own pan law)
  std::string raw = run_capture("ffmpeg -v error -i '" + target + "' -af 'pan=mono|c0=c0' -f f32le -ar 48000 -");
  ASSERT_FALSE(raw.empty());
  std::vector<float> s(raw.size() / 4);
  std::memcpy(s.data(), raw.data(), s.size() * 4);
  // The 0.03 s leaves room for one AAC frame, 1024 / 48000 = 0.021 s.
  ASSERT_NEAR((double)s.size() / 48000, 4.0, 0.03);
  auto rms_db = [&](double from, double to) {
    double sum = 0;
    size_t a = (size_t)(from * 48000), b = std::min(s.size(), (size_t)(to * 48000));
    for (size_t i = a; i < b; i++) sum += (double)s[i] * s[i];
    // The tiny addend keeps pure silence from giving the logarithm of zero; it comes out as -300
    // dB.
    return 10 * std::log10(sum / (double)(b - a) + 1e-30);
  };
  // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2) = 0.354, about -9.03 dB.
  double want = 20 * std::log10(0.5 / std::sqrt(2.0));
  EXPECT_NEAR(rms_db(1.2, 2.8), want, 0.5);
  // The windows stay at least 0.1 s away from the clip's edges at 1 s and 3 s, as the codec
  // spreads sound a little past them.
  EXPECT_LT(rms_db(0.0, 0.9), -60);
  EXPECT_LT(rms_db(3.1, 4.0), -60);
}

}  // namespace

namespace {

// A full disk, as a file size limit: below one chunk the video pass stops;
// between a chunk and the whole file the mux fails. Neither leaves a target
// or a temporary file. Each export runs in a child, where the limit holds.
TEST(RenderJob, FullDiskFailsWithoutAPartialFile) {
  Temp_Folder dir;
  int64_t whole = 0;
  {
    Export e(dir.path + "/measure.mp4", 45, false);
    e.run();
    ASSERT_EQ(e.job->result.failure, Encoder_Failure::none) << e.job->result.detail;
    // The size of an unlimited export, measured so that the second case can set its limit at three
    // quarters of it, more than a chunk but less than the file.
    whole = e.job->result.output_size;
    unlink((dir.path + "/measure.mp4").c_str());
  }
  struct Case {
    const char* name;
    int64_t limit;
    const char* detail;
  } cases[] = {{"below one chunk", 1000, "chunk_00000000.bin"}, {"between a chunk and the file", whole * 3 / 4, "full.mp4"}};
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      // The default action of this signal ends the process. When it is ignored, a write past the
      // limit fails with EFBIG, the "File too large" the parent looks for.
      signal(SIGXFSZ, SIG_IGN);
      // The hard limit is lowered too, and an ordinary process cannot raise that again, so it has
      // to be set in a child.
      struct rlimit limit = {(rlim_t)c.limit, (rlim_t)c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      Export e(dir.path + "/full.mp4", 45, false);
      e.run();
      std::string report = std::string(encoder_failure_name(e.job->result.failure)) + "\n" + e.job->result.detail;
      // The file size limit does not apply to pipes, so the report gets through even with a limit
      // of 1000 bytes.
      ssize_t ignored = write(fds[1], report.data(), report.size());
      (void)ignored;
      // Leaves without running destructors or exit handlers, so the child does not destroy its
      // copy of `dir` while the parent still checks the folder.
      _exit(0);
    }
    // The parent has to close its own write end: as long as one is open, read() does not report
    // the end and the loop below would hang.
    close(fds[1]);
    std::string report;
    char buf[1024];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(report.rfind("output_write\n", 0), 0u) << c.name << ": " << report;
    EXPECT_NE(report.find(c.detail), std::string::npos) << c.name << ": " << report;
    EXPECT_NE(report.find("File too large"), std::string::npos) << c.name << ": " << report;
    EXPECT_FALSE(file_exists(dir.path + "/full.mp4")) << c.name;
    // grep -c prints 0 when nothing matches, so this says that no name in the folder contains
    // "part".
    EXPECT_EQ(run_capture("ls -A '" + dir.path + "' | grep -c part"), "0\n") << c.name;
    // A failed mux keeps its chunks, so they are removed here before the next case. The pattern
    // stands outside the quotes for the shell to expand it.
    std::system(("rm -rf '" + dir.path + "'/full.mp4.chunks-*").c_str());
  }
}

}  // namespace
