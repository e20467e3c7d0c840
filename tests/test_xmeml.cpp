// FCP7 XML interchange: the text forms and time arithmetic as tables, the
// export of a small project against its golden file, and the export
// command's failures, on the real core (in process, Null backend).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/links.h"
#include "src/dynamic/xmeml/xmeml.h"
#include "tests/core_test.h"

namespace {

using nlohmann::json;

// Code points that XML 1.0 forbids become U+FFFD, the bytes EF BF BD, while tab, line feed and
// return pass through. A UTF-8 lead byte with no continuation costs one replacement and the byte
// after it is kept. U+FFFF is valid UTF-8 but no XML character, so it is replaced too. The null is
// added as a char because a C literal would end there, and the expected text is split because "e"
// would extend the hex escape before it.
TEST(Xmeml_Text, Escape) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain é", "plain é"},
      {"a & b", "a &amp; b"},
      {"<x>\"'", "&lt;x&gt;&quot;&apos;"},
      {"tab\tline\nret\r", "tab\tline\nret\r"},
      {std::string("bell\x07null") + '\0' + "esc\x1b", "bell\xEF\xBF\xBDnull\xEF\xBF\xBD" "esc\xEF\xBF\xBD"},
      {"bad \xC3 byte", "bad \xEF\xBF\xBD byte"},
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(xmeml_escape(c.in), c.out) << c.in;
}

// Paths are encoded byte by byte, so é becomes %C3%A9, and a byte that is not UTF-8 is first
// replaced by U+FFFD. Repeated and trailing slashes go: "//m//x/" gives /m/x. A relative path
// gains a leading slash in the URL, so reading it back gives an absolute path.
TEST(Xmeml_Text, PathUrlBothWays) {
  const struct {
    std::string path, url;
  } out[] = {
      {"/Users/a/My Clip.mov", "file://localhost/Users/a/My%20Clip.mov"},
      {"/m/caf\xC3\xA9.mov", "file://localhost/m/caf%C3%A9.mov"},
      {"/m/100% & é.mp4", "file://localhost/m/100%25%20%26%20%C3%A9.mp4"},
      {"//m//x/", "file://localhost/m/x"},
      {"rel/a-b_c~d.mov", "file://localhost/rel/a-b_c~d.mov"},
      {"C:\\media\\a.mov", "file://localhost/C%3A/media/a.mov"},
      {"/m/\xFF.mov", "file://localhost/m/%EF%BF%BD.mov"},
  };
  for (const auto& c : out) EXPECT_EQ(xmeml_local_to_pathurl(c.path), c.url) << c.path;
  // Reading is more lenient than writing. A percent sign without two hex digits stays, a doubled
  // one becomes a single one, and text without a scheme is decoded as well. Only localhost is
  // dropped as a host; another host stays as the first folder.
  const struct {
    std::string url, path;
  } in[] = {
      {"file://localhost/Users/a/My%20Clip.mov", "/Users/a/My Clip.mov"},
      {"file:///Users/a/My%20Clip.mov", "/Users/a/My Clip.mov"},
      {"file://localhost/C:/media/a.mov", "C:/media/a.mov"},
      {"file://localhost/Users/a/x%2", "/Users/a/x%2"},
      {"file://localhost/m/%E2%82%AC", "/m/\xE2\x82\xAC"},
      {"file://localhost/m/100%25%20%26%20%C3%A9.mp4", "/m/100% & é.mp4"},
      {"file://localhost/m/a%%b", "/m/a%b"},
      {"file://host/share/a.mov", "/host/share/a.mov"},
      {"media\\a%20b.mov", "media/a b.mov"},
  };
  for (const auto& c : in) EXPECT_EQ(xmeml_pathurl_to_local(c.url), c.path) << c.url;
}

// After trimming, the whole text must be a number, so "12a" and "25.0" give no value. Prefixes are
// lower case only, and 0z is base 12: "0z10" is 12. One past INT64_MAX gives no value instead of
// wrapping.
TEST(Xmeml_Text, IntegerAndNumberReaders) {
  const struct {
    const char* text;
    std::optional<int64_t> value;
  } ints[] = {
      {" 25 ", 25},       {"0x19", 25},     {"25.0", std::nullopt}, {"", std::nullopt},
      {"-7", -7},         {"+0b101", 5},    {"0o17", 15},           {"0z10", 12},
      {"1_000", 1000},    {"0x", std::nullopt}, {"_", std::nullopt}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt}, {"12a", std::nullopt},
      {"0X19", std::nullopt},
  };
  for (const auto& c : ints) EXPECT_EQ(xmeml_parse_int(c.text), c.value) << c.text;
  // A number must be finite: 1e400 overflows a double and is refused just like nan.
  const struct {
    const char* text;
    std::optional<double> value;
  } numbers[] = {{" 2.5 ", 2.5}, {"-1e3", -1000}, {"1e400", std::nullopt}, {"nan", std::nullopt},
                 {"3x", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : numbers) EXPECT_EQ(xmeml_parse_number(c.text), c.value) << c.text;
}

// An NTSC frame lasts 1001 / (timebase x 1000) seconds, so 30 frames at 30 take 1.001 s, and one
// takes 33,366,666.67 ns, rounded up to 33,366,667. A timebase of 0 gives 0 and does not divide.
TEST(Xmeml_Time, FramesAndNanoseconds) {
  const struct {
    int64_t frames, timebase;
    bool ntsc;
    int64_t ns;
  } cases[] = {
      {30, 30, true, 1'001'000'000}, {1, 30, true, 33'366'667}, {1, 25, false, 40'000'000},
      {0, 24, false, 0},             {5, 0, false, 0},          {-1, 25, false, -39'999'999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xmeml_frames_to_ns(c.frames, c.timebase, c.ntsc), c.ns) << c.frames << "@" << c.timebase;
    // The way back is checked only where a rate and a positive count exist. Rounding must not lose
    // a frame: 33,366,667 ns is frame 1 again.
    if (c.timebase > 0 && c.frames > 0) {
      EXPECT_EQ(xmeml_ns_to_frames(c.ns, c.timebase, c.ntsc), c.frames);
    }
  }
  // 10 ms at 30 fps rounds to frame 0; 1 s is frame 30
  EXPECT_EQ(xmeml_ns_to_frames(10'000'000, 30, false), 0);
  EXPECT_EQ(xmeml_ns_to_frames(1'000'000'000, 30, false), 30);
  // numbers from a file saturate instead of overflowing
  EXPECT_EQ(xmeml_frames_to_ns(INT64_MAX, 1, false), INT64_MAX);
  EXPECT_EQ(xmeml_frames_to_ns(INT64_MIN, 30, true), INT64_MIN);
}

// The timebase is the rate rounded to a whole number, and NTSC means the rate lies close to
// timebase x 1000 / 1001. That closeness has a tolerance: 2997/100 is 29.97, not exactly
// 30000/1001, yet counts as NTSC. A zero numerator or denominator falls back to 60, and 1/2 gives
// 1, since a timebase of 0 could not be divided by.
TEST(Xmeml_Time, RateDetection) {
  const struct {
    int32_t num, den;
    int64_t timebase;
    bool ntsc;
  } cases[] = {
      {30000, 1001, 30, true}, {24000, 1001, 24, true}, {60000, 1001, 60, true}, {25, 1, 25, false},
      {30, 1, 30, false},      {0, 1, 60, false},       {30, 0, 60, false},     {1, 2, 1, false},
      {2997, 100, 30, true},   {12345, 1000, 12, false},
  };
  for (const auto& c : cases) {
    Xmeml_Rate r = xmeml_rate_of(c.num, c.den);
    EXPECT_EQ(r.timebase, c.timebase) << c.num << "/" << c.den;
    EXPECT_EQ(r.ntsc, c.ntsc) << c.num << "/" << c.den;
  }
}

// Binary mode keeps the bytes as they are for the golden comparison. A file that cannot be opened
// reads as an empty string.
std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The quotes let the path hold spaces, as "small cut.xml" does; a single quote in the path would
// end them early. xmllint has to be installed, because a missing program gives a non-zero status
// as well.
bool xmllint_accepts(const std::string& path) {
  return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
}

struct Xmeml_Export : Core_Script_Test {
  Timeline_Document* t() { return app->project.timeline; }

  // Fills a pool slot directly, without a command. The range from in to out is the clip's length
  // on the timeline even at another speed: in 0, out 2 s at speed 2 still covers 2 s.
  Clip* take(Clip_Type type, Track_Handle track, int64_t start, int64_t in, int64_t out) {
    Clip* c = clip_take_slot(t(), type);
    c->track = track;
    c->timeline_start = start;
    c->track_begin_ts = in;
    c->track_end_ts = out;
    c->speed = 1;
    c->stream_index = -1;
    return c;
  }
  // Clearing the whole variant first leaves every field not set here at zero, position and scale
  // included. The kind must be set after that, since it tells which member is in use.
  void add_transform(Clip* c, Base_Scale_Mode mode) {
    Effect_Variant v;
    std::memset((void*)&v, 0, sizeof v);
    v.kind = effect_transform;
    v.transform.anchor[0] = v.transform.anchor[1] = 50;
    v.transform.base_scale = mode;
    effect_add(t(), c, v, false);
  }
  // The clip comes with its colour effect already attached, so the colour is written into that
  // effect, found by kind and not by its place in the list.
  Clip* color(Track_Handle track, int64_t start, int64_t length, float r, float g, float b) {
    Clip* c = media_init_color_clip(t(), track, start);
    c->track_end_ts = c->track_begin_ts + length;
    for (int64_t i = 0; i < c->effect_count; i++) {
      Effect* fx = effect_get(t(), c->effects[i]);
      if (fx->params.kind != effect_intrinsic_color) continue;
      float rgba[4] = {r, g, b, 1};
      std::copy(rgba, rgba + 4, fx->params.intrinsic_color.color_start);
    }
    return c;
  }

  // 1280 x 720 at 30 fps: two video and one audio track; a red colour clip
  // fading in, a video clip at speed 2 cut to a colour clip with a fade on
  // both sides of the cut, a text clip with markup characters on a locked
  // track, and a reversed audio clip linked to the video clip, fading out
  // before a gap on an inactive track.
  void build_small_project() {
    t()->master_video_size_x = 1280;
    t()->master_video_size_y = 720;
    t()->sequence_timebase = 30;
    app->project.document.audio_sample_rate = 44100;
    constexpr int64_t S = 1'000'000'000;
    // Relies on a fresh document having one video and one audio track; the second video track is
    // created below.
    Track_Handle v1 = t()->video_tracks[0], a1 = t()->audio_tracks[0];
    Track_Handle v2 = track_create(t(), true);
    track_get(t(), v2)->flags |= track_locked;
    track_get(t(), a1)->flags &= ~(uint32_t)track_active;

    Clip* red = color(v1, 0, S, 1, 0, 0);
    transition_add(t(), red, Transition_Kind::fade_in, S / 2, false);
    // Starts at 1 s and covers 2 s, so it ends at 3 s, exactly where the blue clip begins. The two
    // fades meet at that cut.
    Clip* video = take(Clip_Type::video, v1, S, 0, 2 * S);
    video->src = 0x1234;
    video->speed = 2;
    add_transform(video, Base_Scale_Mode::fit);
    // A third of a second is 333,333,333 ns, just under 10 frames at 30 fps, so the export has to
    // round to the nearest frame.
    transition_add(t(), video, Transition_Kind::fade_out, S / 3, false);
    Clip* blue = color(v1, 3 * S, S, 0, 0, 1);
    transition_add(t(), blue, Transition_Kind::fade_in, S / 3, false);

    Clip* text = media_init_text_clip(t(), v2, S / 2, 0, 0);
    text->src = 0;
    text->stream_index = -1;
    text->track_end_ts = text->track_begin_ts + 2 * S;
    text->text_align = 1;
    clip_text_set(t(), text, "Tom & Jerry <3\nsecond line");

    // Covers 1 s to 3 s like the video clip it is linked to, but starts half a second into its
    // source.
    Clip* audio = take(Clip_Type::audio, a1, S, S / 2, S / 2 + 2 * S);
    audio->src = 0x1234;
    audio->stream_index = 1;
    audio->reversed = true;
    transition_add(t(), audio, Transition_Kind::ramp_out, S / 2, false);
    Clip_Handle pair[2] = {video->handle, audio->handle};
    clips_link(t(), pair, 2);
    t()->timeline_revision++;
  }
};

// The golden file holds the exact bytes; clip ids are the handles the
// fresh document hands out, so they are stable too.
TEST_F(Xmeml_Export, SmallProjectMatchesGoldenFile) {
  build_small_project();
  // Counted after the project is built, so the comparison below shows that the export itself
  // stores no step.
  int64_t steps = h.steps();
  std::string path = h.folder.path + "/small cut.xml";
  EXPECT_EQ(run("project.export_xml", json{{"path", path}}.dump()), json::parse(R"({"result":true})"));
  EXPECT_EQ(h.steps(), steps);
  std::string written = read_all(path);
  std::string golden = read_all(std::string(TARNO_TEST_SOURCE_DIR) + "/xmeml/golden_small.xml");
  EXPECT_EQ(written, golden);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must be exactly 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(xmllint_accepts(path));
}

// Zero stands for a setting that was never made, and the export writes usable defaults instead.
// The file is named just ".xml", so no name is left before the extension and the sequence gets a
// fixed one.
TEST_F(Xmeml_Export, EmptyProjectAndDefaults) {
  t()->master_video_size_x = 0;
  t()->master_video_size_y = 0;
  t()->sequence_timebase = 0;
  app->project.document.audio_sample_rate = 0;
  std::string path = h.folder.path + "/.xml";
  ASSERT_EQ(run("project.export_xml", json{{"path", path}}.dump()), json::parse(R"({"result":true})"));
  std::string text = read_all(path);
  EXPECT_NE(text.find("<name>tarno export</name>\n<duration>0</duration>\n"
                      "<rate><timebase>60</timebase><ntsc>FALSE</ntsc></rate>\n"),
            std::string::npos);
  EXPECT_NE(text.find("<width>1920</width><height>1080</height>\n"), std::string::npos);
  EXPECT_NE(text.find("<depth>16</depth><samplerate>48000</samplerate>\n"), std::string::npos);
  // A track without clips is still written, with its two flags.
  EXPECT_NE(text.find("<track>\n<enabled>TRUE</enabled><locked>FALSE</locked>\n</track>\n"), std::string::npos);
}

// Text no XML may carry is replaced, so the file always reads back.
TEST_F(Xmeml_Export, ControlCharactersAndBadBytesStayWellFormed) {
  Clip* text = media_init_text_clip(t(), t()->video_tracks[0], 0, 0, 0);
  text->src = 0;
  text->track_end_ts = text->track_begin_ts + 1'000'000'000;
  // Besides control characters this holds a lead byte followed by "(", and U+FFFE, which is valid
  // UTF-8 but no XML character. The spaces after the escapes keep "b" and "c" from being read as
  // hex digits.
  clip_text_set(t(), text, std::string("a\x01 b\x1b c\x7f \xC3(") + " \xEF\xBF\xBE");
  std::string path = h.folder.path + "/controls.xml";
  ASSERT_EQ(run("project.export_xml", json{{"path", path}}.dump()), json::parse(R"({"result":true})"));
  EXPECT_TRUE(xmllint_accepts(path)) << read_all(path);
}

// A failed write keeps what was there and says "failed"; nothing is stored.
TEST_F(Xmeml_Export, FailedWriteKeepsTheOldFile) {
  // The target path is a folder with a file in it, which can be neither opened for writing nor
  // replaced by a rename.
  std::string dir = h.folder.path + "/target.xml";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  std::ofstream(dir + "/inside") << "keep";
  int64_t steps = h.steps();
  EXPECT_EQ(run("project.export_xml", json{{"path", dir}}.dump()),
            core_script_error("failed", "The XML file could not be written"));
  // Missing parent folders are not created; the export fails.
  EXPECT_EQ(run("project.export_xml", json{{"path", h.folder.path + "/no/such/folder/x.xml"}}.dump()),
            core_script_error("failed", "The XML file could not be written"));
  EXPECT_EQ(read_all(dir + "/inside"), "keep");
  // A read-only folder holding the old file; root writes there anyway, so the row needs another user.
  std::string locked = h.folder.path + "/locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
  std::ofstream(locked + "/old.xml") << "old";
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  // Mode 0555 allows reading but not creating or replacing entries. The check asks whether this
  // process is really kept out.
  if (::access(locked.c_str(), W_OK) != 0) {
    EXPECT_EQ(run("project.export_xml", json{{"path", locked + "/old.xml"}}.dump()),
              core_script_error("failed", "The XML file could not be written"));
    EXPECT_EQ(read_all(locked + "/old.xml"), "old");
  }
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(h.steps(), steps);
  // A missing parameter is reported under its own code, apart from the failures to write.
  EXPECT_EQ(run("project.export_xml", "{}"),
            core_script_error("bad_params", "The parameter \"path\" must be of the type string"));
}

}  // namespace
