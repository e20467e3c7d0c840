// Proxy transcodes: the size, quality and name rules as tables, and the jobs
// on the real application core (in process), started with proxy.generate on
// media made with ffmpeg and read back with libavformat.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "lib/hash/hash.h"
#include "lib/platform/folders.h"
#include "src/dynamic/encoder/transcode.h"
#include "src/dynamic/scripting/commands_media.h"
#include "tests/core_test.h"

namespace {

using nlohmann::json;

// A positive long edge is a pixel count, and a negative one halves the size that many times: -1
// gives half, -2 a quarter. The sample aspect is applied to the width first, so 1440x1080 at 4:3
// counts as 1920x1080 and a long edge of 960 gives 960x540. A source smaller than the limit keeps
// its size apart from the evening: 101x75 under 1920 becomes 100x74.
TEST(Transcode_Rules, OutputSizeKeepsTheAspectMakesSidesEvenAndNeverEnlarges) {
  const struct {
    // Sample aspects of 0/0, 0/1 and 1/1 all have to behave as square pixels.
    int32_t w, h, sar_num, sar_den;
    int64_t long_edge;
    bool ok;
    int32_t out_w, out_h;
  } cases[] = {
      {3840, 2160, 0, 0, -1, true, 1920, 1080},   // half
      {3840, 2160, 1, 1, 1280, true, 1280, 720},  // a pixel count
      {1280, 720, 0, 1, 1920, true, 1280, 720},   // never enlarged
      {1280, 720, 0, 0, -1, true, 640, 360},      //
      {1920, 1080, 1, 1, -2, true, 480, 270},     // a quarter
      {1440, 1080, 4, 3, 960, true, 960, 540},    // anamorphic: the display size counts
      {101, 75, 0, 0, 1920, true, 100, 74},       // rounded, then even
      {720, 1280, 0, 0, 640, true, 360, 640},     // portrait: the height is the long edge
      {3, 3, 0, 0, -2, false, 0, 0},              // below 2 pixels
      {0, 0, 0, 0, -1, false, 0, 0},              // no size
      {1280, 720, 0, 0, 0, false, 0, 0},          // nothing left of it
  };
  for (const auto& c : cases) {
    int32_t w = 0, h = 0;
    bool ok = transcode_output_size(c.w, c.h, c.sar_num, c.sar_den, c.long_edge, &w, &h);
    EXPECT_EQ(ok, c.ok) << c.w << "x" << c.h << " " << c.long_edge;
    // Sizes are compared only when both sides report success, so a wrong result shows up once and
    // nothing is demanded of the outputs after a refusal.
    if (ok && c.ok) {
      EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
    }
  }
}

TEST(Transcode_Rules, QualityGivesTheQuantiserRoundedHalfAway) {
  const struct {
    float quality;
    Encoder_Codec codec;
    int32_t qp;
  } cases[] = {
      {0.5f, Encoder_Codec::h264, 35}, {0.5f, Encoder_Codec::av1, 41}, {1.0f, Encoder_Codec::h264, 18},
      {0.0f, Encoder_Codec::h264, 51}, {0.0f, Encoder_Codec::av1, 63}, {2.0f, Encoder_Codec::h264, 18},
  };
  for (const auto& c : cases) EXPECT_EQ(transcode_quality_qp(c.quality, c.codec), c.qp) << c.quality;
}

// Works out the name tag separately from the code under test: the 64-bit hash of the whole source
// path is folded to 32 bits by xoring its halves, then printed as an underscore and eight hex
// digits. A hash of 0x0000000100000002 would give "_00000003". The folder is part of the hashed
// path, so clips of the same name in different folders normally get different tags.
std::string _tag(const std::string& path) {
  uint64_t h = hash_fnv1a64(path);
  char text[16];
  std::snprintf(text, sizeof text, "_%08x", (uint32_t)(h >> 32) ^ (uint32_t)h);
  return text;
}

// The rows also cover the fallbacks: a custom location without a folder uses the project's Proxies
// folder, and a project location without a project file uses Proxies under the videos folder. Only
// the last extension is dropped, so "clip.take.MP4" keeps "clip.take", and the codec picks the new
// one: .mov for ProRes, .mp4 for the others.
TEST(Transcode_Rules, TargetPathsFollowTheLocationAndTheNameRule) {
  Platform_Folders folders;
  folders.home = "/home/u";
  folders.videos = "/home/u/Clips";
  const std::string src = "/media/day 1/clip.take.MP4";
  const struct {
    Proxy_Location location;
    const char* dir;
    const char* prefix;
    const char* suffix;
    Encoder_Codec codec;
    const char* project;
    std::string expected;
  } cases[] = {
      {Proxy_Location::next_to_source, "", "", "_proxy", Encoder_Codec::h264, "",
       "/media/day 1/proxies/clip.take_proxy" + _tag(src) + ".mp4"},
      {Proxy_Location::custom, "/fast/px", "p_", "", Encoder_Codec::prores, "/work/a.tarno",
       "/fast/px/p_clip.take" + _tag(src) + ".mov"},
      {Proxy_Location::custom, "", "", "-lo", Encoder_Codec::av1, "/work/a.tarno",
       "/work/Proxies/clip.take-lo" + _tag(src) + ".mp4"},
      {Proxy_Location::project, "", "", "_proxy", Encoder_Codec::h264, "",
       "/home/u/Clips/Proxies/clip.take_proxy" + _tag(src) + ".mp4"},
      // A suffix keeps at most 32 bytes.
      {Proxy_Location::project, "", "", "_0123456789012345678901234567890123456789", Encoder_Codec::h264,
       "/p/x.tarno", "/p/Proxies/clip.take_0123456789012345678901234567890" + _tag(src) + ".mp4"},
  };
  for (const auto& c : cases) {
    // A fresh config for each row keeps one row's settings out of the next.
    App_Config config = {};
    config.proxy_location = c.location;
    config.proxy_dir = c.dir;
    config.proxy_prefix = c.prefix;
    config.proxy_suffix = c.suffix;
    config.proxy_codec = c.codec;
    EXPECT_EQ(transcode_target_path(config, src, c.project, &folders), c.expected);
  }
}

// -- jobs on the core ---------------------------------------------------------

bool _ffmpeg(const std::string& arguments) {
  // With -y an existing output is overwritten without a prompt, which would otherwise stall the
  // test. The string goes through the shell, so callers put paths in single quotes.
  std::string command = "ffmpeg -hide_banner -loglevel error -y " + arguments;
  return std::system(command.c_str()) == 0;
}

// 1280x720 H.264 with 5.1 AAC, `seconds` long.
bool _make_source(const std::string& path, int seconds) {
  std::string d = std::to_string(seconds);
  // The six expressions fill the six channels, the fourth of them silent. The proxy test later
  // expects this 384 kbit/s again in the transcoded audio.
  return _ffmpeg("-f lavfi -i testsrc2=s=1280x720:r=30:d=" + d +
                 " -f lavfi -i 'aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t)|0.1*sin(660*2*PI*t)|0|0.1*sin(330*2*PI*t)|"
                 "0.1*sin(220*2*PI*t):c=5.1:s=48000:d=" +
                 d + "' -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 384k '" + path + "'");
}

json _true() { return json{{"result", true}}; }

// The defaults mean "nothing found". With several streams of a kind the fields describe the last
// one, so the counts have to be checked too.
struct Stream_Facts {
  int32_t width = 0, height = 0, channels = 0, audio_streams = 0, video_streams = 0;
  AVCodecID video_codec = AV_CODEC_ID_NONE, audio_codec = AV_CODEC_ID_NONE;
  int64_t audio_bit_rate = 0;
};

Stream_Facts _read_back(const std::string& path) {
  Stream_Facts f;
  AVFormatContext* ctx = nullptr;
  // A failed open frees the context itself, so there is nothing to close here; the caller sees the
  // defaults and its expectations fail.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return f;
  // Probing reads packets to fill in parameters that the container header may not give.
  avformat_find_stream_info(ctx, nullptr);
  for (unsigned i = 0; i < ctx->nb_streams; i++) {
    const AVCodecParameters* p = ctx->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
      f.video_streams++;
      f.width = p->width;
      f.height = p->height;
      f.video_codec = p->codec_id;
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
      f.audio_streams++;
      f.channels = p->ch_layout.nb_channels;
      f.audio_codec = p->codec_id;
      f.audio_bit_rate = p->bit_rate;
    }
  }
  avformat_close_input(&ctx);
  return f;
}

// `source` and `hash` select the media that the helpers below work on. A test that switches to
// another file has to set both, or the target path and the job lookup would refer to different
// media.
struct Transcode_Core : Core_Script_Test {
  Temp_Folder media;
  std::string source;
  Asset_Hash hash = 0;

  // A failed ASSERT only returns from this function, so tests wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop there as well.
  void load(int seconds) {
    source = media.path + "/shot.mp4";
    ASSERT_TRUE(_make_source(source, seconds));
    ASSERT_NE(core_harness_load_media(&h, source, &hash), nullptr);
    // Half size is the starting point of the tests: 1280x720 becomes 640x360. A test that wants
    // another size changes this after load() and before generate().
    app->config.proxy_long_edge = -1;
  }
  // Relies on the configured location and name rule being next to the source, with no prefix and
  // the suffix "_proxy".
  std::string target() const { return media.path + "/proxies/shot_proxy" + _tag(source) + ".mp4"; }
  json generate() { return run("proxy.generate", json{{"media", script_hash_text(hash)}}.dump()); }
  json get() { return run("media.get", json{{"media", script_hash_text(hash)}}.dump()); }
  // Searches from the newest job back, so a later job for the same source hides an earlier one.
  // Ended jobs are found too, which lets a test read the final state and error.
  const Transcode_Job* job() const {
    const Transcode_Queue& q = app->transcodes;
    for (int64_t i = q.count; i-- > 0;) {
      if (q.jobs[i].source == hash) return &q.jobs[i];
    }
    return nullptr;
  }
  // Without a job this also answers pending, so pending alone does not prove that a job exists.
  Transcode_Job_State state() const {
    const Transcode_Job* j = job();
    return j ? j->state.load() : Transcode_Job_State::pending;
  }
  // Frames until the job has ended one way or the other.
  void finish() {
    std::string why;
    bool over = core_harness_frames_until(
        &h,
        [&] {
          // One read serves both comparisons, so they judge the same state even if the job moves
          // on meanwhile.
          Transcode_Job_State s = state();
          return job() && s != Transcode_Job_State::pending && s != Transcode_Job_State::working;
        },
        &why, 90'000'000'000);
    // Done, failed and cancelled all count as ended; the caller must check state() to learn which
    // it was.
    ASSERT_TRUE(over) << why;
  }
};

TEST_F(Transcode_Core, ProxyGenerateMakesALinkedHalfSizeProxyWithSixChannelAudio) {
  ASSERT_NO_FATAL_FAILURE(load(2));
  EXPECT_EQ(generate(), _true());
  // The job of the source is open: a second request starts nothing.
  EXPECT_EQ(generate(), core_script_error("failed", "Tarno could not start the proxy job"));
  std::string why;
  // Waits for the link in media.get rather than for the job's end, because the link is what the
  // checks below read.
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return get()["result"]["proxy"] != ""; }, &why, 90'000'000'000))
      << why << "\n" << h.log();
  json m = get()["result"];
  EXPECT_EQ(m["proxy_role"], "source");
  EXPECT_TRUE(m["use_proxy"]);
  // The proxy is itself a media item whose hash is that of its path, so the expected value can be
  // worked out from the target name alone.
  EXPECT_EQ(m["proxy"], script_hash_text(hash_fnv1a64(target())));
  EXPECT_EQ(h.last_step(), "Proxy generated");
  // The output is written under a .part name, which must be gone once the proxy is linked.
  EXPECT_FALSE(file_exists(target() + ".part"));

  Stream_Facts f = _read_back(target());
  EXPECT_EQ(f.video_streams, 1);
  EXPECT_EQ(f.video_codec, AV_CODEC_ID_H264);
  EXPECT_EQ(std::make_pair(f.width, f.height), std::make_pair(640, 360));
  EXPECT_EQ(f.audio_streams, 1);
  EXPECT_EQ(f.audio_codec, AV_CODEC_ID_AAC);
  EXPECT_EQ(f.channels, 6);
  // The encoder need not hit the rate exactly: 345600 to 422400 bit/s passes.
  EXPECT_NEAR((double)f.audio_bit_rate, 384000.0, 384000.0 * 0.1);
  EXPECT_NE(h.log().find("via libx264"), std::string::npos);

  // A second request for a source that has its proxy is refused.
  EXPECT_EQ(generate(),
            core_script_error("not_allowed", "The media must be loaded, must have video, and must have no proxy"));
}

TEST_F(Transcode_Core, RemovingTheSourceWhileItWorksCancelsAndLeavesNoFile) {
  ASSERT_NO_FATAL_FAILURE(load(20));
  // The limit is above the source's 1280 and nothing is enlarged, so the proxy stays at 1280x720.
  app->config.proxy_long_edge = 1920;  // full size: slow enough to be caught working
  EXPECT_EQ(generate(), _true());
  std::string why;
  // A finished frame proves that encoding has begun, so the removal interrupts real work and not a
  // queued job. The state is tested first, since it is working only when job() is not null.
  ASSERT_TRUE(core_harness_frames_until(
      &h, [&] { return state() == Transcode_Job_State::working && job()->frames_done.load() > 0; }, &why,
      90'000'000'000))
      << why;
  json removed = run("media.remove", json{{"media", script_hash_text(hash)}}.dump());
  EXPECT_EQ(removed, _true());
  // Removal only asks for the cancel; the files can be checked once the job has really ended. The
  // job is still found by its hash although the media is gone.
  ASSERT_NO_FATAL_FAILURE(finish());
  EXPECT_EQ(state(), Transcode_Job_State::cancelled);
  EXPECT_FALSE(file_exists(target() + ".part"));
  EXPECT_FALSE(file_exists(target()));
  EXPECT_NE(h.log().find("[Transcode] cancelled: shot_proxy"), std::string::npos);
}

TEST_F(Transcode_Core, AnExistingTargetIsLinkedUntouched) {
  ASSERT_NO_FATAL_FAILURE(load(1));
  // The folder must not exist yet in the fresh temporary folder, and ffmpeg would not create it
  // for the file below.
  ASSERT_EQ(::mkdir((media.path + "/proxies").c_str(), 0755), 0);
  ASSERT_TRUE(_ffmpeg("-f lavfi -i testsrc2=s=640x360:r=30:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                      target() + "'"));
  std::string before = read_file(target());
  EXPECT_EQ(generate(), _true());
  // Already done without waiting for frames, as linking an existing file needs no encoding.
  EXPECT_EQ(state(), Transcode_Job_State::done);
  std::string why;
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return get()["result"]["proxy"] != ""; }, &why)) << why;
  EXPECT_EQ(read_file(target()), before);
  EXPECT_NE(h.log().find("[Transcode] target exists, linking existing: " + target()), std::string::npos);
  // The encoder line that a real transcode logs must be missing, so the file was not encoded again
  // to the same bytes.
  EXPECT_EQ(h.log().find("via libx264"), std::string::npos);
}

TEST_F(Transcode_Core, ALinearLightSourceIsEncodedAsSrgb) {
  // Made by hand instead of with load(), because the transfer curve has to be tagged as linear.
  source = media.path + "/linear.mov";
  // Mid grey in linear light is 0.5; its sRGB encoding is about 0.735.
  ASSERT_TRUE(_ffmpeg("-f lavfi -i color=c=0x808080:s=320x240:r=10:d=0.5 -vf format=rgb48be -c:v png "
                      "-color_trc linear -movflags +write_colr '" + source + "'"));
  ASSERT_NE(core_harness_load_media(&h, source, &hash), nullptr);
  app->config.proxy_long_edge = -1;
  EXPECT_EQ(generate(), _true());
  ASSERT_NO_FATAL_FAILURE(finish());
  ASSERT_EQ(state(), Transcode_Job_State::done) << job()->error;
  std::string proxy = media.path + "/proxies/linear_proxy" + _tag(source) + ".mp4";
  Stream_Facts f = _read_back(proxy);
  EXPECT_EQ(std::make_pair(f.width, f.height), std::make_pair(160, 120));
  // One luma sample of the first frame, read back as full-range grey: 0.735
  // of 255 (the linear value would give 128).
  std::string luma = media.path + "/y.raw";
  ASSERT_TRUE(_ffmpeg("-i '" + proxy + "' -frames:v 1 -f rawvideo -pix_fmt gray '" + luma + "'"));
  std::string y = read_file(luma);
  ASSERT_FALSE(y.empty());
  // The raw file has one byte per pixel, 160 x 120 = 19200, so this is byte 9600, at the start of
  // row 60. The cast matters where char is signed: 187 would read as -69. With the tolerance, 184
  // to 191 passes.
  EXPECT_NEAR((uint8_t)y[y.size() / 2], 0.735 * 255, 4);
}

// Each file is intact when it is loaded and is spoilt only afterwards, so the error arises in the
// job and not in the import.
TEST_F(Transcode_Core, AHostileSourceFailsItsJobWithAMessage) {
  ASSERT_NO_FATAL_FAILURE(load(1));
  const struct {
    const char* what;
    const char* shell;  // done to the source after it loaded
    const char* error;
  } cases[] = {
      {"garbage", "head -c 65536 /dev/urandom > '%s'", "could not open the source (INVALIDDATA)"},
      {"gone", "rm '%s'", "could not open the source (ENOENT)"},
      {"fifo", "rm '%s' && mkfifo '%s'", "could not open the source (EINVAL)"},
  };
  const std::string good = source;
  for (const auto& c : cases) {
    std::string copy = media.path + "/" + c.what + ".mp4";
    // Each case spoils its own copy, and the separate path gives it a separate hash, so job()
    // cannot pick up the job of an earlier case.
    ASSERT_EQ(std::system(("cp '" + good + "' '" + copy + "'").c_str()), 0);
    Asset_Hash h_copy = 0;
    ASSERT_NE(core_harness_load_media(&h, copy, &h_copy), nullptr) << c.what << "\n" << h.log();
    char command[1024];
    // The path is passed twice because the fifo command uses it twice; the other formats ignore
    // the extra argument.
    std::snprintf(command, sizeof command, c.shell, copy.c_str(), copy.c_str());
    ASSERT_EQ(std::system(command), 0) << c.what;
    hash = h_copy;
    source = copy;
    // The command still succeeds, since a bad source is reported through the job's state and
    // error.
    EXPECT_EQ(generate(), _true()) << c.what;
    // The fifo has no writer, so a job that blocked on opening it would never end and this wait
    // would fail.
    ASSERT_NO_FATAL_FAILURE(finish());
    EXPECT_EQ(state(), Transcode_Job_State::failed) << c.what;
    EXPECT_EQ(job()->error, c.error) << c.what;
    EXPECT_EQ(get()["result"]["proxy"], "") << c.what;
    // This is the final target, built here because target() always uses the name "shot".
    std::string part = media.path + "/proxies/" + c.what + "_proxy" + _tag(copy) + ".mp4";
    EXPECT_FALSE(file_exists(part)) << c.what;
    EXPECT_FALSE(file_exists(part + ".part")) << c.what;
  }
}

}  // namespace
