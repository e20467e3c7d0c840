// The audio decoder on files made by the ffmpeg CLI. Position tests read a
// ramp whose left sample is its own frame number / 2^20 (float WAV, at the
// decoder's rate, so values pass through exactly); speed tests read a tone
// that starts after a second of silence.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "src/dynamic/decoder/audio.h"
#include "src/dynamic/media/load.h"
#include "src/dynamic/media/registry.h"
#include "tests/audio_signal.h"
#include "tests/log_capture.h"
#include "tests/media_fixture.h"
#include "tests/test_files.h"

namespace {

// Checks the audio decoder by playing generated signals and measuring what comes out. Helpers
// write files through ffmpeg into a folder shared by the suite, Loaded_Audio loads one and opens
// decoders on it, and play reads in small steps as the mixer does. With the ramp each output
// sample names its source frame, so positions can be compared exactly; with the tone, onset,
// frequency and gaps are measured instead. Tests also set the decoder's speed, mode and synced
// fields directly between reads, which changes how the next position is treated.
constexpr int32_t RATE = 48000;
// A power of two, so dividing by it loses nothing: frame numbers up to 143999 fit a float's 24-bit
// mantissa. Frame 48000 becomes 0.0457763671875 and comes back as 48000.
constexpr double RAMP_SCALE = 1048576.0;

// Set for the whole suite before its first test; the file helpers below need it.
Temp_Folder* g_dir = nullptr;

// Files are kept by name, and an existing one is returned without a look at the arguments.
// Different arguments therefore need a different name.
std::string run_ffmpeg(const std::string& name, const std::string& arguments) {
  std::string path = g_dir->path + "/" + name;
  if (file_exists(path)) return path;
  std::string command = "ffmpeg -hide_banner -loglevel error -y " + arguments + " '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

// Three seconds of ramp; `extra` adds output options (a start offset).
std::string ramp_file(const std::string& name, const std::string& extra = "") {
  std::string raw = g_dir->path + "/ramp.f32";
  if (!file_exists(raw)) {
    std::vector<float> s(3 * RATE * 2);
    // Writes both channels in one go: the left gets i / 2^20 and the right its negative. Three
    // seconds are 144000 frames.
    for (size_t i = 0; 2 * i < s.size(); i++) s[2 * i + 1] = -(s[2 * i] = (float)((double)i / RAMP_SCALE));
    // The stream is a temporary and closes at the end of this statement, so the data is complete
    // before ffmpeg reads it.
    std::ofstream(raw, std::ios::binary).write((const char*)s.data(), (std::streamsize)(s.size() * sizeof(float)));
  }
  return run_ffmpeg(name, "-f f32le -ar 48000 -ac 2 -i '" + raw + "' " + extra);
}

std::string tone_file(const std::string& name, int32_t rate, const std::string& codec) {
  // Silence for the first second, then 440 Hz at half amplitude. The commas are escaped because a
  // bare comma would separate filters in ffmpeg's graph syntax.
  std::string channel = "if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0)";
  return run_ffmpeg(name, "-f lavfi -i \"aevalsrc=" + channel + "|" + channel + ":s=" + std::to_string(rate) +
                              ":d=3\" " + codec);
}

struct Decoder_Deleter {
  void operator()(Media_Audio_Decoder* d) const { media_audio_decoder_close(d); }
};
using Decoder = std::unique_ptr<Media_Audio_Decoder, Decoder_Deleter>;

// A loaded media file, as the loaders leave it, and its first audio stream.
struct Loaded_Audio {
  std::unique_ptr<Media_File> media = std::make_unique<Media_File>();
  // Stays -1 when loading fails or the file has no audio, so check it or the opened decoder before
  // reading.
  int32_t stream = -1;
  const Logger* logger;
  Loaded_Audio(const std::string& path, const Logger* logger) : logger(logger) {
    if (!media_fixture_load(media.get(), path, logger)) return;
    for (int32_t i = 0; i < media->stream_count; i++) {
      // The first audio stream wins. What is kept is the stream's own index field, not the
      // position in the array.
      if (media->streams[i].kind == Media_Stream_Kind::audio && stream < 0) stream = media->streams[i].index;
    }
  }
  // Declare decoders after this object, as the tests do: they are then closed before the media is
  // released.
  ~Loaded_Audio() { media_load_release(media.get()); }
  Decoder open(int32_t rate = RATE) {
    return Decoder(media_audio_decoder_open_media(media.get(), stream, rate, logger));
  }
};

class AudioDecoder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { g_dir = new Temp_Folder(); }
  static void TearDownTestSuite() {
    delete g_dir;
    g_dir = nullptr;
  }
  Captured_Log log;
};

// The ramp's frame number at output frame i.
int64_t ramp_at(const std::vector<float>& out, int64_t i) { return std::llround(out[(size_t)(2 * i)] * RAMP_SCALE); }

// Reads from `position` like the mixer, 10 ms at a time, until `seconds` of
// output or the end.
std::vector<float> play(Media_Audio_Decoder* d, double seconds, int64_t position = 0) {
  // 480 frames, or 10 ms at 48 kHz.
  constexpr int32_t CHUNK = RATE / 100;
  std::vector<float> out, chunk(2 * CHUNK);
  double speed = d->speed;
  for (int64_t k = 0; (int64_t)out.size() / 2 < (int64_t)(seconds * RATE); k++) {
    std::fill(chunk.begin(), chunk.end(), 0.0f);
    // The position is computed from k each time and not summed up, so rounding cannot accumulate.
    // At speed 1.5 the chunks start at 0, 720 and 1440.
    int32_t got = media_audio_decoder_read(d, position + (int64_t)(speed * CHUNK * k), chunk.data(), CHUNK);
    if (got <= 0) break;
    out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * got);
  }
  return out;
}

// ---- positions

TEST_F(AudioDecoder, ConsecutiveReadsReuseSkipOrSeekByDistance) {
  Loaded_Audio a(ramp_file("ramp.wav", "-c:a pcm_f32le"), &log.logger);
  ASSERT_GE(a.stream, 0);
  Decoder d = a.open();
  ASSERT_TRUE(d);
  std::vector<float> out(2 * 480);
  ASSERT_EQ(media_audio_decoder_read(d.get(), 0, out.data(), 480), 480);
  EXPECT_EQ(ramp_at(out, 0), 0);
  EXPECT_EQ(ramp_at(out, 479), 479);
  struct Step {
    int64_t ask;    // relative to the cursor
    int64_t first;  // the frame served, relative to the cursor
    int64_t seeks;
    const char* what;
  } steps[] = {
      {-2400, 0, 0, "50 ms behind a synced read: served from the cursor"},
      {2400, 0, 0, "50 ms ahead: from the cursor too"},
      {38400, 38400, 0, "0.8 s ahead: decoded across"},
      {57600, 57600, 1, "1.2 s ahead: sought"},
      {-96000, -96000, 2, "2 s back: sought"},
  };
  for (const Step& s : steps) {
    // Taken anew for each step, since each read moves the cursor; ask and first are both relative
    // to it.
    int64_t cursor = d->cursor_sample;
    ASSERT_EQ(media_audio_decoder_read(d.get(), cursor + s.ask, out.data(), 480), 480) << s.what;
    EXPECT_EQ(ramp_at(out, 0), cursor + s.first) << s.what;
    EXPECT_EQ(ramp_at(out, 479), cursor + s.first + 479) << s.what;
    // The decoder's running total, not a count per step: it stays 0 for three steps, then goes to
    // 1 and 2.
    EXPECT_EQ(d->seeks, s.seeks) << s.what;
  }
  // Not synced, the same 50 ms behind is read where it was asked.
  int64_t cursor = d->cursor_sample;
  // Clearing synced removes the tolerance, so the frame asked for is served and not the one at the
  // cursor.
  d->synced = false;
  ASSERT_EQ(media_audio_decoder_read(d.get(), cursor - 2400, out.data(), 480), 480);
  EXPECT_EQ(ramp_at(out, 0), cursor - 2400);
}

// Backwards playback reads each earlier window forwards, with `synced`
// cleared as the mixer clears it for a clip heard in reverse.
TEST_F(AudioDecoder, BackwardsWindowsAreReadWhereAsked) {
  Loaded_Audio a(ramp_file("ramp.wav", "-c:a pcm_f32le"), &log.logger);
  Decoder d = a.open();
  ASSERT_TRUE(d);
  std::vector<float> out(2 * 480);
  for (int64_t k = 1; k <= 30; k++) {
    // Windows run from frame 95520 down to 81600, each starting 480 frames before the last one.
    int64_t position = 2 * RATE - 480 * k;
    // The next window begins 960 frames, or 20 ms, behind the end of the last. A synced read would
    // accept that distance and go on from the cursor.
    d->synced = false;
    ASSERT_EQ(media_audio_decoder_read(d.get(), position, out.data(), 480), 480) << k;
    ASSERT_EQ(ramp_at(out, 0), position) << k;
    ASSERT_EQ(ramp_at(out, 479), position + 479) << k;
  }
}

TEST_F(AudioDecoder, TheEndGivesWhatIsLeftThenNothing) {
  Loaded_Audio a(ramp_file("ramp.wav", "-c:a pcm_f32le"), &log.logger);
  Decoder d = a.open();
  ASSERT_TRUE(d);
  // 7.0 lies far outside the ramp, so it shows which part of the buffer was not written.
  std::vector<float> out(2 * 4800, 7.0f);
  int64_t last = 3 * RATE;
  // The file has 144000 frames, so a read at 143000 finds 1000 of the 4800 asked for.
  ASSERT_EQ(media_audio_decoder_read(d.get(), last - 1000, out.data(), 4800), 1000);
  EXPECT_EQ(ramp_at(out, 999), last - 1);
  EXPECT_EQ(out[2 * 1000], 7.0f) << "the rest of the destination is left alone";
  EXPECT_EQ(media_audio_decoder_read(d.get(), last, out.data(), 4800), 0);
  EXPECT_EQ(media_audio_decoder_read(d.get(), last + 2 * RATE, out.data(), 4800), 0) << "past the end: no seek";
  int64_t seeks = d->seeks;
  ASSERT_EQ(media_audio_decoder_read(d.get(), 1000, out.data(), 480), 480) << "behind the cursor decodes again";
  EXPECT_EQ(ramp_at(out, 0), 1000);
  // Reaching the end is not final: one seek brings the decoder back.
  EXPECT_EQ(d->seeks, seeks + 1);
}

TEST_F(AudioDecoder, NothingBeforeTheFirstFrameOfALateStream) {
  Loaded_Audio a(ramp_file("late.mka", "-c:a pcm_f32le -output_ts_offset 2"), &log.logger);
  Decoder d = a.open();
  ASSERT_TRUE(d);
  std::vector<float> out(2 * 480);
  // Before the stream's first frame the result is 0 frames, not a buffer of silence.
  EXPECT_EQ(media_audio_decoder_read(d.get(), 0, out.data(), 480), 0);
  EXPECT_EQ(media_audio_decoder_read(d.get(), RATE / 2, out.data(), 480), 0);
  ASSERT_EQ(media_audio_decoder_read(d.get(), 2 * RATE + 100, out.data(), 480), 480);
  // The stream begins at 2 s, so position 96100 is its frame 100. The empty reads before must not
  // have stopped the decoder.
  EXPECT_EQ(ramp_at(out, 0), 100);
}

TEST_F(AudioDecoder, VarispeedInterpolatesBetweenNeighbours) {
  Loaded_Audio a(ramp_file("ramp.wav", "-c:a pcm_f32le"), &log.logger);
  Decoder d = a.open();
  ASSERT_TRUE(d);
  d->varispeed = true;
  for (double speed : {2.0, 1.5, 0.5}) {
    d->speed = speed;
    // Each speed starts over at 24000; a synced decoder might go on from where the last speed
    // stopped.
    d->synced = false;
    std::vector<float> out = play(d.get(), 0.2, 24000);
    ASSERT_EQ((int64_t)out.size() / 2, RATE / 5) << speed;
    for (int64_t i : {0, 1, 2, 3, 777, 9599}) {
      // Compared without rounding, since the fraction matters: at speed 1.5, output frame 1 lies
      // at 24001.5, halfway between two source frames.
      EXPECT_NEAR(out[(size_t)(2 * i)] * RAMP_SCALE, 24000 + speed * (double)i, 0.01) << speed << " frame " << i;
    }
  }
  // Close to the end it stops rather than read past what was decoded.
  d->speed = 2.0;
  d->synced = false;
  std::vector<float> out(2 * 4800);
  int32_t got = media_audio_decoder_read(d.get(), 3 * RATE - 1000, out.data(), 4800);
  EXPECT_GT(got, 0);
  // At speed 2, the 1000 source frames left can fill 500 output frames at most.
  EXPECT_LE(got, 500);
}

// ---- speeds other than 1

TEST_F(AudioDecoder, SpeedsKeepPitchAndPlaceTheOnset) {
  Loaded_Audio a(tone_file("tone.flac", 48000, "-c:a flac"), &log.logger);
  for (const char* mode : {"spectral", "speech", "varispeed"}) {
    for (double speed : {0.5, 1.5, 2.0}) {
      SCOPED_TRACE(testing::Message() << mode << " at " << speed);
      // A new decoder for each combination, so no stretcher state carries over from the one
      // before.
      Decoder d = a.open();
      ASSERT_TRUE(d);
      d->speed = speed;
      d->varispeed = mode[0] == 'v';
      // Both names begin with "spe"; the fourth letter tells speech from spectral.
      d->speech_mode = mode[1] == 'p' && mode[2] == 'e' && mode[3] == 'e';
      // Covers 2.5 s of source at each speed: 5 s of output at 0.5 and 1.25 s at 2.0.
      std::vector<float> out = play(d.get(), 2.5 / speed);
      // One second of source silence lasts 96000 output frames at 0.5, 32000 at 1.5 and 24000 at
      // 2.0.
      int64_t onset_expected = (int64_t)(RATE / speed);
      ASSERT_GT((int64_t)out.size() / 2, onset_expected + RATE / 2);
      EXPECT_NEAR((double)signal_onset(out, 0.1f), (double)onset_expected, RATE / 100.0) << "the onset within 10 ms";
      // Measures from 100 ms after the onset to 50 ms before the end, to keep both edges out of
      // the result.
      int64_t from = onset_expected + RATE / 10, to = (int64_t)out.size() / 2 - RATE / 20;
      // Varispeed moves the pitch with the speed, 440 Hz becoming 880 at 2.0 and 220 at 0.5. The
      // other two modes must keep it.
      double expected = d->varispeed ? 440 * speed : 440;
      EXPECT_NEAR(signal_frequency(out, from, to, RATE), expected, expected * 0.01);
      EXPECT_LE(signal_longest_zero_run(out, from, to), RATE / 1000) << "no gap over 1 ms once playing";
    }
  }
}

TEST_F(AudioDecoder, SpectralFromTheFirstFrameStartsOnSilence) {
  Loaded_Audio a(run_ffmpeg("sine.wav", "-f lavfi -i sine=f=440:r=48000:d=2 -ac 2 -c:a pcm_f32le"), &log.logger);
  Decoder d = a.open();
  ASSERT_TRUE(d);
  d->speed = 1.5;
  std::vector<float> out(2 * 480);
  ASSERT_EQ(media_audio_decoder_read(d.get(), 0, out.data(), 480), 480);
  EXPECT_TRUE(d->stretcher.primed);
  EXPECT_EQ(d->seeks, 0) << "no preroll before the stream's start to seek for";
  // The first read used 480 * 1.5 = 720 source frames, so this goes on exactly where it ended.
  std::vector<float> rest = play(d.get(), 0.5, 720);
  EXPECT_NEAR(signal_frequency(rest, 0, (int64_t)rest.size() / 2, RATE), 440, 4.4);
}

TEST_F(AudioDecoder, ResampledToTheOutputRate) {
  Loaded_Audio a(tone_file("tone44.flac", 44100, "-c:a flac"), &log.logger);
  Decoder d = a.open();
  ASSERT_TRUE(d);
  std::vector<float> out = play(d.get(), 2.5);
  // 2.5 s are 120000 frames; one chunk of 480 may be missing at the end.
  ASSERT_GE((int64_t)out.size() / 2, RATE * 5 / 2 - 480);
  EXPECT_NEAR(signal_frequency(out, RATE + RATE / 10, 2 * RATE, RATE), 440, 1);
  // Without resampling the onset would come at frame 44100, far outside the 480 frames allowed.
  EXPECT_NEAR((double)signal_onset(out, 0.1f), RATE, RATE / 100.0);
}

// ---- bad input

// A WAV header announcing `channels` and `rate` over a little PCM.
std::string wav_with(const std::string& name, int16_t channels, int32_t rate) {
  std::string path = g_dir->path + "/" + name;
  std::ofstream f(path, std::ios::binary);
  // Writes the bytes in the machine's own order, which matches WAV only on a little-endian one.
  auto u32 = [&](uint32_t v) { f.write((const char*)&v, 4); };
  auto u16 = [&](uint16_t v) { f.write((const char*)&v, 2); };
  uint32_t data = 64000;
  f.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for
  // the data chunk's header make 36.
  u32(36 + data);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16((uint16_t)channels);
  u32((uint32_t)rate);
  u32((uint32_t)(rate * channels * 2));
  u16((uint16_t)(channels * 2));
  u16(16);
  f.write("data", 4);
  u32(data);
  std::vector<char> pcm(data, 3);
  f.write(pcm.data(), data);
  return path;
}

TEST_F(AudioDecoder, BadFilesPlaySilentWithoutCrashing) {
  std::string aac = run_ffmpeg("good.aac", "-f lavfi -i sine=f=440:r=48000:d=3 -ac 2 -c:a aac");
  std::string garbage = g_dir->path + "/garbage.aac", truncated = g_dir->path + "/truncated.aac";
  // One file has 20000 good bytes followed by a million random ones; the other is cut off after
  // 9000 bytes.
  ASSERT_EQ(std::system(("head -c 20000 '" + aac + "' > '" + garbage + "' && head -c 1000000 /dev/urandom >> '" +
                         garbage + "' && head -c 9000 '" + aac + "' > '" + truncated + "'")
                            .c_str()),
            0);
  struct Case {
    std::string path;
    bool opens;
  } cases[] = {
      {wav_with("channels.wav", 300, 48000), false},
      {wav_with("zero_hz.wav", 2, 0), false},
      {garbage, true},
      {truncated, true},
  };
  auto started = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Loaded_Audio a(c.path, &log.logger);
    Decoder d = a.stream >= 0 ? a.open() : nullptr;
    std::vector<float> out(2 * 4800);
    for (double speed : {1.0, 2.0}) {
      if (!d) break;
      d->speed = speed;
      d->synced = false;
      // Forty reads 100 ms apart, going on past the end of the 3 s source. A result of 0 does not
      // stop the loop, so reads after the end are covered too.
      for (int64_t p = 0; p < 4 * RATE; p += 4800) {
        int32_t got = media_audio_decoder_read(d.get(), p, out.data(), 4800);
        ASSERT_GE(got, 0);
        for (int32_t i = 0; i < 2 * got; i++) ASSERT_TRUE(std::isfinite(out[(size_t)i]));
      }
    }
    if (c.opens) {
      EXPECT_TRUE(d) << "the good part plays";
    } else if (d) {
      // Such a stream may fail to open or may open marked as not convertible; both outcomes are
      // accepted.
      EXPECT_FALSE(d->convertible) << "a stream that cannot be converted yields nothing";
    }
  }
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(log.count("[audio]"), 1);
  // The whole seconds are rounded down, so 2.9 s allow three lines: one at the start and one for
  // each full second.
  EXPECT_LE(log.count("[audio]"), 1 + seconds) << "at most a line a second";
}

TEST_F(AudioDecoder, OpenRefusesWhatIsNotALoadedAudioStream) {
  Loaded_Audio a(ramp_file("ramp.wav", "-c:a pcm_f32le"), &log.logger);
  EXPECT_FALSE(Decoder(media_audio_decoder_open_media(a.media.get(), a.stream + 1, RATE, &log.logger)));
  EXPECT_FALSE(Decoder(media_audio_decoder_open_media(a.media.get(), a.stream, 0, &log.logger)));
  Clip clip = {};
  clip.src = 1;
  EXPECT_FALSE(Decoder(media_audio_decoder_open(nullptr, &clip, RATE, &log.logger)));
  Media_File unloaded;
  EXPECT_FALSE(Decoder(media_audio_decoder_open_media(&unloaded, 0, RATE, &log.logger)));
  // Closing null must be accepted and do nothing.
  media_audio_decoder_close(nullptr);
}

}  // namespace
