// The Inspector: its value formats, the rows it makes of fixture media
// records, streams, clips and fonts, the decoder kind read from the
// decoders' published words, and the panel built in the editor's UI context
// for focused, pinned, missing, removed and stale items, read back as the
// texts of the last frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "src/dynamic/decoder/video.h"
#include "src/dynamic/frontend/host.h"
#include "src/dynamic/frontend_panels/inspector.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/playback/text_clip.h"
#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/timeline/clip_create.h"
#include "tests/core_harness.h"
#include "tests/media_fixture.h"

namespace {

// Two layers of checks share these constants. The first calls the row and format functions on
// records filled by hand and looks the results up by label. The second starts a whole editor
// through the fixture, sets the focus, the clip selection or the pin, draws a frame, and searches
// the texts left in the UI's previous-frame blocks. A change to the document therefore shows only
// after another frame is drawn. The last tests use the panel in the editor's own layout, with that
// panel's state instead of the fixture's.
constexpr uint64_t WINDOW = 0x7100;
constexpr float WIDTH = 800, HEIGHT = 900;
constexpr UI_ID PANEL = 0x1a51;
// Clip times count nanoseconds, so 3 * SEC / 2 reads as "1.50s". Media durations such as
// duration_us count microseconds, which is why those cases multiply by 1000000 instead.
constexpr int64_t SEC = 1000000000;

// The value of the row labelled `label`; "<none>" when there is no such row.
std::string value(const Inspector_Section& s, const std::string& label) {
  for (const Inspector_Row& r : s.rows) {
    if (r.label == label) return r.value;
  }
  // A marker rather than an empty string, so that a row left out can be told from a row whose
  // value is empty.
  return "<none>";
}

// A missing row also answers false, so expecting true proves both that the row exists and that it
// carries the line, while expecting false alone proves neither.
bool separated(const Inspector_Section& s, const std::string& label) {
  for (const Inspector_Row& r : s.rows) {
    if (r.label == label) return r.separator;
  }
  return false;
}

// The inputs sit on the edges between units. The unit is chosen before rounding: 1048575 bytes is
// one short of a megabyte, so it stays in KB and rounds up to "1024.0 KB". A bit rate of exactly
// 1000000 is still kbps, and one more bit turns it into Mbps. Hours appear only from 3600 s on and
// do not wrap into days. A handle prints its upper 32 bits first, and a channel count without a
// layout name repeats its number.
TEST(InspectorFormats, Values) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {inspector_format_size(0), "0 B"},
      {inspector_format_size(1023), "1023 B"},
      {inspector_format_size(1024), "1.0 KB"},
      {inspector_format_size(1048575), "1024.0 KB"},
      {inspector_format_size(1048576), "1.00 MB"},
      {inspector_format_size(1073741824), "1.00 GB"},
      {inspector_format_duration((59 * 60 + 59) * 1000000ll + 500000), "59:59.500s"},
      {inspector_format_duration(3600 * 1000000ll), "1:00:00.000s"},
      {inspector_format_duration(1500000), "0:01.500s"},
      {inspector_format_duration((26 * 3600 + 61) * 1000000ll + 250000), "26:01:01.250s"},
      {inspector_format_bit_rate(1000000), "1000 kbps"},
      {inspector_format_bit_rate(1000001), "1.00 Mbps"},
      {inspector_format_bit_rate(128000), "128 kbps"},
      {inspector_format_handle((2ull << 32) | 5), "00000002 00000005"},
      {inspector_format_handle(~0ull), "FFFFFFFF FFFFFFFF"},
      {inspector_format_channels(1), "1 (Mono)"},
      {inspector_format_channels(2), "2 (Stereo)"},
      {inspector_format_channels(6), "6 (5.1)"},
      {inspector_format_channels(8), "8 (7.1)"},
      {inspector_format_channels(4), "4 (4)"},
      {inspector_enum_name("yuv420p10le"), "YUV420P10LE"},
      {inspector_enum_name(nullptr), ""},
  };
  // EXPECT rather than ASSERT, so one wrong format does not hide the results of the cases after
  // it.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The full path, display path and file name all differ, so a test can tell which of them a row was
// made from. Size, duration and streams are left to the caller.
std::unique_ptr<Media_File> media_record(Media_Load_State state) {
  auto m = std::make_unique<Media_File>();
  m->load_state.store(state);
  m->full_path = "/footage/day one/clip.mov";
  m->display_path = "day one/clip.mov";
  m->file_name = "clip.mov";
  return m;
}

// A stream whose optional fields mostly hold values that should give no row: a 0:1 sample aspect,
// level 255, unspecified primaries, and an average frame rate equal to the nominal one. A test
// then changes single fields and sees the matching rows appear.
Media_Stream video_stream() {
  Media_Stream s = {};
  s.kind = Media_Stream_Kind::video;
  s.index = 0;
  s.codec_id = AV_CODEC_ID_H264;
  s.coded_width = 1920;
  s.coded_height = 1080;
  s.sample_aspect_num = 0;
  s.sample_aspect_den = 1;
  s.pixel_format = AV_PIX_FMT_YUV420P;
  s.profile = -99;
  s.level = 255;
  s.time_base_num = 1;
  s.time_base_den = 15360;
  s.avg_frame_rate_num = 30000;
  s.avg_frame_rate_den = 1001;
  s.frame_rate_num = 30000;
  s.frame_rate_den = 1001;
  s.color_space = AVCOL_SPC_BT709;
  s.color_primaries = AVCOL_PRI_UNSPECIFIED;
  s.color_trc = 0;
  s.color_range = AVCOL_RANGE_MPEG;
  s.field_order = 1;
  return s;
}

TEST(InspectorRows, MediaOverview) {
  auto m = media_record(Media_Load_State::done);
  m->input.size = 1023;
  m->duration_us = 3600 * 1000000ll;
  m->container_name = "mov,mp4,m4a,3gp,3g2,mj2";
  m->container_bit_rate = 1000001;
  // The count has to agree with the filled entries of streams. The Video and Audio rows are
  // answered from the streams' kinds, so this one video stream gives "Yes" and "No".
  m->stream_count = 1;
  m->streams[0] = video_stream();
  Inspector_Section s = inspector_media_overview(*m);
  EXPECT_EQ(s.title, "Media overview");
  EXPECT_EQ(value(s, "File:"), "clip.mov");
  EXPECT_TRUE(separated(s, "File:"));
  EXPECT_EQ(value(s, "Path:"), "day one/clip.mov");
  EXPECT_EQ(value(s, "File size:"), "1023 B");
  EXPECT_EQ(value(s, "Duration:"), "1:00:00.000s");
  EXPECT_EQ(value(s, "Bitrate:"), "1.00 Mbps");
  EXPECT_EQ(value(s, "Streams:"), "1");
  EXPECT_EQ(value(s, "Video:"), "Yes");
  EXPECT_EQ(value(s, "Audio:"), "No");
  EXPECT_EQ(value(s, "Status:"), "Done");

  // While the loader still writes the record only what it had from the
  // start is shown.
  auto loading = media_record(Media_Load_State::working);
  // With both short names empty the two rows fall back differently: File says "Unknown", while
  // Path uses the full path.
  loading->display_path.clear();
  loading->file_name.clear();
  // A size that is not zero shows that the row is held back by the load state and not by an empty
  // value.
  loading->input.size = 99;
  s = inspector_media_overview(*loading);
  EXPECT_EQ(value(s, "File:"), "Unknown");
  EXPECT_EQ(value(s, "Path:"), "/footage/day one/clip.mov");
  EXPECT_EQ(value(s, "File size:"), "<none>");
  EXPECT_EQ(value(s, "Streams:"), "<none>");
  EXPECT_EQ(value(s, "Status:"), "Loading...");
  EXPECT_EQ(value(inspector_media_overview(*media_record(Media_Load_State::fail)), "Status:"), "Failed");
}

TEST(InspectorRows, VideoStream) {
  auto m = media_record(Media_Load_State::done);
  Media_Stream v = video_stream();
  Inspector_Section s = inspector_video_stream_rows(*m, v, "/cache");
  EXPECT_EQ(s.title, "Stream 0: Video");
  EXPECT_EQ(value(s, "Codec:"), "h264");
  // The long codec name is text supplied by FFmpeg, so only the presence of the row is checked and
  // not its wording.
  EXPECT_NE(value(s, "Codec name:"), "<none>");
  EXPECT_EQ(value(s, "Level:"), "<none>");
  EXPECT_EQ(value(s, "Resolution:"), "1920 x 1080");
  // 1920 / 1080 = 1.7778. The 0:1 sample aspect counts as square pixels here and gets no row of
  // its own.
  EXPECT_EQ(value(s, "Display AR:"), "1.7778");
  EXPECT_EQ(value(s, "Pixel AR:"), "<none>");
  EXPECT_EQ(value(s, "Pixel format:"), "YUV420P");
  // The stream was zeroed and has no video decode state attached, so there is no decoder to ask.
  EXPECT_EQ(value(s, "Decoder:"), "Please play a clip of this media file first");
  EXPECT_EQ(value(s, "Frame rate:"), "30000/1001 (29.970 fps)");
  // The inverse of the nominal rate: 1001 / 30000 s is 33.367 ms.
  EXPECT_EQ(value(s, "Frame duration:"), "33.367 ms");
  // The average rate is listed only when it differs from the nominal one, and the fixture sets
  // both to 30000/1001.
  EXPECT_EQ(value(s, "Avg frame rate:"), "<none>");
  EXPECT_EQ(value(s, "Time base:"), "1/15360");
  EXPECT_EQ(value(s, "Scan:"), "Progressive");
  EXPECT_EQ(value(s, "Rotation:"), "<none>");
  EXPECT_EQ(value(s, "Color space:"), "BT709");
  EXPECT_EQ(value(s, "Color primaries:"), "<none>");
  EXPECT_EQ(value(s, "Transfer:"), "<none>");
  EXPECT_EQ(value(s, "Color range:"), "TV");
  EXPECT_EQ(value(s, "Total frames:"), "<none>");
  EXPECT_EQ(value(s, "Start PTS:"), "<none>");
  // rfind with position 0 can match only at the start, so this checks that the path begins with
  // the cache folder passed in.
  EXPECT_EQ(value(s, "UBR cache:").rfind("/cache/", 0), 0u);
  EXPECT_EQ(value(s, "UBR cache:").substr(value(s, "UBR cache:").size() - 4), ".ubr");
  EXPECT_EQ(value(s, "IFI cache:").substr(value(s, "IFI cache:").size() - 4), ".ifi");
  for (const Inspector_Row& r : s.rows) EXPECT_FALSE(r.separator) << r.label;

  // A second value that means no level; 255 from the fixture was the first. Both must leave the
  // row out.
  v.level = -99;
  EXPECT_EQ(value(inspector_video_stream_rows(*m, v, ""), "Level:"), "<none>");
  v.level = 41;
  // Pixels wider than they are high stretch the picture: 1920 * 4 / (1080 * 3) = 7680 / 3240 =
  // 2.3704.
  v.sample_aspect_num = 4;
  v.sample_aspect_den = 3;
  v.rotation = 90;
  // The nominal rate now differs from the average of 30000/1001, which brings up the average row
  // as well.
  v.frame_rate_num = 60;
  v.frame_rate_den = 1;
  // In the stream's time base of 1/15360 s this is 30720 / 15360 = 2.000 s.
  v.last_frame_pts = 30720;
  s = inspector_video_stream_rows(*m, v, "");
  EXPECT_EQ(value(s, "Level:"), "41");
  EXPECT_EQ(value(s, "Pixel AR:"), "4:3 (1.3333)");
  EXPECT_EQ(value(s, "Display AR:"), "2.3704");
  EXPECT_EQ(value(s, "Rotation:"), "90°");
  EXPECT_EQ(value(s, "Frame rate:"), "60/1 (60.000 fps)");
  EXPECT_EQ(value(s, "Avg frame rate:"), "30000/1001 (29.970 fps)");
  EXPECT_EQ(value(s, "Last frame PTS:"), "30720");
  EXPECT_EQ(value(s, "Last frame time:"), "2.000s");
}

TEST(InspectorRows, DecoderKindFromThePublishedWords) {
  Media_Stream v = video_stream();
  auto video = std::make_unique<Video_Decode_Stream>();
  // The map must be set up before a slot can be allocated from it, and it is destroyed at the end
  // of the test while its owner is still alive.
  ASSERT_TRUE(decoder_map_init(&video->decode_map, DECODE_MAP_SLOTS));
  v.video = video.get();
  EXPECT_EQ(inspector_decoder_text(v), "Please play a clip of this media file first");
  Decoder_Handle first = lf_alloc(&video->decode_map.data);
  Decoder_Handle second = lf_alloc(&video->decode_map.data);
  ASSERT_TRUE(first && second);
  // A live decoder that has decoded nothing yet does not decide.
  EXPECT_EQ(inspector_decoder_text(v), "Please play a clip of this media file first");
  // The second slot gets its kind while the first is still undecided, so the right answer needs a
  // search that goes on past a live decoder without a kind.
  lf_get(&video->decode_map.data, second)->kind.store(Video_Decoder_Kind::hardware);
  EXPECT_EQ(inspector_decoder_text(v), "Hardware");
  // Both decoders now have a kind and they disagree; the expected text follows the first slot.
  lf_get(&video->decode_map.data, first)->kind.store(Video_Decoder_Kind::software);
  EXPECT_EQ(inspector_decoder_text(v), "Software");
  // Freed slots are passed over; the stream's last kind answers then.
  lf_free(&video->decode_map.data, first);
  lf_free(&video->decode_map.data, second);
  // This word lies with the stream's frames and not in a decoder slot, so it outlives the
  // decoders. The "(last used)" ending marks an answer taken from it.
  video->frames.last_decoder_kind.store(Video_Decoder_Kind::hardware);
  EXPECT_EQ(inspector_decoder_text(v), "Hardware (last used)");
  video->frames.last_decoder_kind.store(Video_Decoder_Kind::software);
  EXPECT_EQ(inspector_decoder_text(v), "Software (last used)");
  decoder_map_destroy(&video->decode_map);
}

TEST(InspectorRows, AudioAndImageStreams) {
  Media_Stream a = {};
  a.kind = Media_Stream_Kind::audio;
  a.index = 1;
  a.codec_id = AV_CODEC_ID_AAC;
  a.sample_rate = 48000;
  a.channels = 6;
  a.sample_format = AV_SAMPLE_FMT_FLTP;
  a.bit_rate = 320000;
  a.time_base_num = 1;
  a.time_base_den = 48000;
  // Frames are counted but the waveform is not marked complete, so the status reads
  // "Processing..." beside the count.
  a.waveform_total_frames = 1200;
  Inspector_Section s = inspector_audio_stream_rows(a);
  EXPECT_EQ(s.title, "Stream 1: Audio");
  EXPECT_EQ(value(s, "Codec:"), "aac");
  EXPECT_EQ(value(s, "Sample rate:"), "48000 Hz");
  EXPECT_EQ(value(s, "Channels:"), "6 (5.1)");
  EXPECT_EQ(value(s, "Sample format:"), "FLTP");
  EXPECT_EQ(value(s, "Bitrate:"), "320 kbps");
  // The bit depth was left at zero, and an unknown depth gives no row.
  EXPECT_EQ(value(s, "Bit depth:"), "<none>");
  EXPECT_EQ(value(s, "Time base:"), "1/48000");
  EXPECT_EQ(value(s, "Waveform:"), "Processing...");
  EXPECT_EQ(value(s, "Waveform frames:"), "1200");
  a.channels = 4;
  EXPECT_EQ(value(inspector_audio_stream_rows(a), "Channels:"), "4 (4)");

  Media_Stream p = {};
  p.kind = Media_Stream_Kind::picture;
  p.index = 0;
  p.codec_id = AV_CODEC_ID_PNG;
  p.coded_width = 640;
  p.coded_height = 480;
  p.pixel_format = AV_PIX_FMT_RGBA;
  p.rotation = 180;
  s = inspector_image_stream_rows(p);
  EXPECT_EQ(s.title, "Stream 0: Image");
  EXPECT_EQ(value(s, "Codec:"), "png");
  EXPECT_EQ(value(s, "Resolution:"), "640 x 480");
  EXPECT_EQ(value(s, "Pixel format:"), "RGBA");
  EXPECT_EQ(value(s, "Rotation:"), "180°");
  // A stream kind without a section gives nothing.
  Media_Stream none = {};
  EXPECT_TRUE(inspector_stream_section(*media_record(Media_Load_State::done), none, "").rows.empty());
}

TEST(InspectorRows, ClipSections) {
  auto m = media_record(Media_Load_State::done);
  m->stream_count = 1;
  m->streams[0] = video_stream();
  Clip c = {};
  c.type = Clip_Type::video;
  c.handle = (2ull << 32) | 5;
  c.stream_index = 0;
  // The clip starts at 1.5 s on the timeline and uses its source from 1 s to 3 s. Its length is 3
  // - 1 = 2 s and its end 1.5 + 2 = 3.5 s, so the source's begin time must not show up as the
  // clip's begin.
  c.timeline_start = 3 * SEC / 2;
  c.track_begin_ts = SEC;
  c.track_end_ts = 3 * SEC;
  int32_t render[2] = {960, 540};
  std::vector<Inspector_Section> s = inspector_clip_sections(c, m.get(), render);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].title, "Info");
  EXPECT_EQ(value(s[0], "Orig size:"), "1920 x 1080");
  EXPECT_TRUE(separated(s[0], "Orig size:"));
  EXPECT_EQ(value(s[0], "Orig aspect:"), "1.778");
  EXPECT_EQ(value(s[0], "Curr aspect:"), "1.778");
  EXPECT_EQ(value(s[0], "Render size:"), "960 x 540");
  EXPECT_EQ(s[1].title, "Clip bounds");
  EXPECT_EQ(value(s[1], "Begin:"), "1.50s");
  EXPECT_EQ(value(s[1], "End:"), "3.50s");
  EXPECT_EQ(value(s[1], "Duration:"), "2.00s");
  EXPECT_EQ(s[2].title, "Timebase");
  EXPECT_EQ(value(s[2], "Time base:"), "1/15360");
  EXPECT_EQ(value(s[2], "Frame rate:"), "30000/1001 (29.970 fps)");
  EXPECT_EQ(value(s[2], "Frame length:"), "33.367 ms");
  EXPECT_EQ(s[3].title, "Debug");
  EXPECT_EQ(value(s[3], "Clip handle:"), "00000002 00000005");
  EXPECT_STREQ(inspector_clip_kind_text(c, m.get()), "Video clip: ");
  // A frame count in the record is enough to turn the same video clip into an image sequence in
  // the heading; the clip's own type is unchanged.
  m->sequence.frame_count = 24;
  EXPECT_STREQ(inspector_clip_kind_text(c, m.get()), "Image sequence clip: ");

  // Missing media: no original size and no timebase; the first row still
  // opens the section with a line. A zero height gives aspect 0.
  int32_t flat[2] = {100, 0};
  s = inspector_clip_sections(c, nullptr, flat);
  // Info, Clip bounds and Debug remain; the Timebase section needs a stream to read from.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(value(s[0], "Orig size:"), "<none>");
  EXPECT_EQ(value(s[0], "Curr aspect:"), "0.000");
  EXPECT_TRUE(separated(s[0], "Curr aspect:"));

  // A color clip has no source to report, so the separating line moves to the render size, which
  // now opens the section.
  c.type = Clip_Type::color;
  s = inspector_clip_sections(c, nullptr, render);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(value(s[0], "Render size:"), "960 x 540");
  EXPECT_TRUE(separated(s[0], "Render size:"));
  EXPECT_STREQ(inspector_clip_kind_text(c, nullptr), "Color clip: ");

  // For sound the Info section names the source file by its display path. The render size is
  // passed as before but has no meaning here and is not shown.
  c.type = Clip_Type::audio;
  s = inspector_clip_sections(c, m.get(), render);
  EXPECT_EQ(value(s[0], "Source:"), "day one/clip.mov");
  EXPECT_EQ(value(s[0], "Render size:"), "<none>");
}

TEST(InspectorRows, FontFileAndFaces) {
  auto font = std::make_unique<Loaded_Font_File>();
  font->face_count = 2;
  font->faces[0].face_index = 0;
  font->faces[1].face_index = 1;
  Inspector_Section s;
  // A face index of -1 asks for the file as a whole; zero or more asks for one face. The result is
  // false when there is nothing to describe, as with the null font and the index beyond face_count
  // below.
  ASSERT_TRUE(inspector_font_section(font.get(), "/fonts/Family.ttc", -1, &s));
  EXPECT_EQ(s.title, "Font file overview");
  EXPECT_EQ(value(s, "Path:"), "/fonts/Family.ttc");
  EXPECT_EQ(value(s, "Faces:"), "2");
  EXPECT_EQ(value(s, "Fonts:"), "<none>");  // every face is unnamed
  font->faces[0].name = "Family Regular";
  font->faces[1].name = "Family Bold";
  ASSERT_TRUE(inspector_font_section(font.get(), "/fonts/Family.ttc", -1, &s));
  EXPECT_EQ(value(s, "Fonts:"), "Family Regular, Family Bold");
  ASSERT_TRUE(inspector_font_section(font.get(), "/fonts/Family.ttc", 1, &s));
  EXPECT_EQ(s.title, "Font overview");
  EXPECT_EQ(value(s, "Name:"), "Family Bold");
  EXPECT_EQ(value(s, "Face index:"), "1");
  ASSERT_TRUE(inspector_font_section(font.get(), "/fonts/Family.ttc", 0, &s));
  // Index 0 is not worth a row. The section still held "1" from the call before, so this also
  // shows that each call replaces the old rows instead of adding to them.
  EXPECT_EQ(value(s, "Face index:"), "<none>");
  EXPECT_FALSE(inspector_font_section(font.get(), "/fonts/Family.ttc", 7, &s));
  EXPECT_FALSE(inspector_font_section(nullptr, "", -1, &s));
}

// The choice is made from the two items alone: neither the clip 7 nor the media 0xABC exists
// anywhere, and nothing looks them up.
TEST(InspectorRows, PinnedTargetWinsOnlyWhenSet) {
  Selected_Item focused = {};
  focused.tag = Selected_Item_Tag::clip;
  focused.clip = 7;
  Panel_State_Inspector state = {};
  EXPECT_EQ(inspector_target(&state, focused).clip, 7u);
  state.locked = true;  // pinned to nothing yet: the focus shows
  EXPECT_EQ(inspector_target(&state, focused).clip, 7u);
  state.selection.tag = Selected_Item_Tag::media;
  state.selection.media = 0xABC;
  EXPECT_EQ(inspector_target(&state, focused).tag, Selected_Item_Tag::media);
  // Unlocking leaves the stored selection in place, so the lock alone must decide that it is
  // ignored.
  state.locked = false;
  EXPECT_EQ(inspector_target(&state, focused).tag, Selected_Item_Tag::clip);
}

// --- the panel in the editor's UI context

struct Inspector : ::testing::Test {
  Core_Harness h;
  // app and doc point into the harness, which owns them; they are valid from SetUp until TearDown
  // stops it.
  App_State* app = nullptr;
  Timeline_Document* doc = nullptr;
  Panel_State_Inspector state = {};
  // The pointer state of the frame before, kept in the fixture because each call of texts() hands
  // it on to the next frame.
  Core_UI_Pointer previous;

  void SetUp() override {
    std::string why;
    // A failure here makes GoogleTest skip the test body but still run TearDown, so the harness is
    // stopped even after a failed start.
    ASSERT_TRUE(core_harness_start_ui(&h, &why)) << why;
    app = h.app();
    doc = app->project.timeline;
  }
  void TearDown() override { core_harness_stop(&h); }

  // The texts the panel drew, in order.
  std::vector<std::string> texts() {
    // Draws a fresh frame first, so the texts reflect the focus and pin as they are at the call.
    // The panel is built directly under PANEL with the fixture's state, apart from any Inspector
    // in the editor's layout.
    core_ui_frame(app, WINDOW, WIDTH, HEIGHT, {}, &previous, [&] { panel_inspector(app, PANEL, &state); });
    std::vector<std::string> out;
    // Block 0 is skipped. Texts are copied by their stored length, which keeps the list usable
    // after later frames replace the blocks. The repeats removed below are only neighbouring ones,
    // so the same text further down stays in the list.
    for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
      const UI_Block& b = app->ui.blocks_previous.data[i];
      if (b.text && b.text_length > 0) out.emplace_back(b.text, (size_t)b.text_length);
    }
    // A text with a shadow is drawn twice; keep one of each.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  // A click on the block `id` as the last frame drew it, in the editor's
  // own frames.
  void click(UI_ID id) {
    // Two frames first, so the position read below belongs to the current layout. An ASSERT that
    // fails in this helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(core_harness_frames(&h, 2));
    const UI_Block* b = ui_block_by_id(&app->ui, id);
    ASSERT_NE(b, nullptr) << "the block is drawn";
    Platform_Event move = core_window_event(Message_Mouse_Move, WINDOW);
    for (int i = 0; i < 2; i++) {
      int32_t at = (int32_t)(b->final_position[i] + b->final_size[i] / 2);
      move.message.mouse_move.pos_client[i] = move.message.mouse_move.pos_screen[i] = at;
    }
    // Move, press and release each get their own frame, so the block is already under the pointer
    // when the button goes down. The last frame draws what the click changed.
    ASSERT_TRUE(core_harness_frame(&h, {move}));
    ASSERT_TRUE(core_harness_frame(&h, {core_key_event(WINDOW, Key::mouse_l, true)}));
    ASSERT_TRUE(core_harness_frame(&h, {core_key_event(WINDOW, Key::mouse_l, false)}));
    ASSERT_TRUE(core_harness_frames(&h, 1));
  }
  // The panel of `type` in the editor's own window, selected in its tab
  // list; the tile that holds it into `tile`. 0 when the layout has none.
  Panel_Handle editor_panel(Panel_Type type, UI_ID* tile) {
    if (!core_harness_frames(&h, 2)) return 0;
    // Despite its name this variable holds the panel of whichever type was asked for; the Effects
    // test uses it too.
    Panel_Handle inspector = tile_find_panel(app, tile_window_root(&app->tiles, MAIN_WINDOW_UI_ID), type);
    for (size_t i = 0; i < app->tiles.tab_lists.size() && inspector; i++) {
      UI_Tile_Tab_List& list = app->tiles.tab_lists[i];
      for (int32_t k = 0; k < list.tab_count; k++) {
        if (list.tabs[k] != inspector) continue;
        // Only the selected tab of a list is drawn, so the panel is brought to the front here and
        // shows from the next frame on. Entry i of tab_lists belongs to entry i of nodes, which is
        // how the tile's id is found. If no list holds the panel, tile is left untouched, so
        // callers start it at 0.
        list.selected_tab = k;
        *tile = app->tiles.nodes[i].id;
      }
    }
    return inspector;
  }
  static bool has(const std::vector<std::string>& t, const std::string& s) {
    return std::find(t.begin(), t.end(), s) != t.end();
  }
  // The value drawn after `label`.
  static std::string after(const std::vector<std::string>& t, const std::string& label) {
    // Finds the first use of the label and relies on the panel drawing a value straight after it.
    // For a label used in several sections this gives the topmost one.
    auto it = std::find(t.begin(), t.end(), label);
    return it != t.end() && it + 1 != t.end() ? *(it + 1) : "<none>";
  }
  void focus(Selected_Item_Tag tag, uint64_t what) {
    // Cleared as a whole first, so no word of the previous item is left behind in the union.
    doc->focused = {};
    doc->focused.tag = tag;
    if (tag == Selected_Item_Tag::keyframe) doc->focused.keyframe.clip = what;
    else doc->focused.media = what;  // the union's first word names every kind
  }
  // A clip with one second of source at normal speed on the first track of its sort. The fields
  // are written directly into the document, so the revision is raised by hand to mark the change.
  Clip* add(Clip_Type type, int64_t start) {
    Clip* c = clip_take_slot(doc, type);
    c->track = type == Clip_Type::audio ? doc->audio_tracks[0] : doc->video_tracks[0];
    c->timeline_start = start;
    c->track_end_ts = SEC;
    c->speed = 1;
    doc->timeline_revision++;
    return c;
  }
};

TEST_F(Inspector, NothingSelected) {
  std::vector<std::string> t = texts();
  EXPECT_TRUE(has(t, "Nothing selected."));
  EXPECT_TRUE(has(t, "Click on a clip or a media item to show its info."));
}

TEST_F(Inspector, MissingMediaAndFontsSayWhatIsMissing) {
  focus(Selected_Item_Tag::media, 0x1234);
  std::vector<std::string> t = texts();
  EXPECT_TRUE(has(t, "Media info"));
  EXPECT_TRUE(has(t, "No media selected."));
  focus(Selected_Item_Tag::font, 0x5678);
  t = texts();
  EXPECT_TRUE(has(t, "Font info"));
  EXPECT_TRUE(has(t, "No font selected."));
}

TEST_F(Inspector, StaleClipsShowNothing) {
  Clip* c = add(Clip_Type::color, 0);
  // The handle is copied before the slot is freed, because the clip must not be read afterwards.
  Clip_Handle gone = c->handle;
  clip_free_slot(doc, gone);
  focus(Selected_Item_Tag::clip, gone);
  EXPECT_TRUE(texts().empty());
  focus(Selected_Item_Tag::keyframe, gone);
  EXPECT_TRUE(texts().empty());
  // Handle 0 names no clip and must behave like a stale one. The result is an empty panel and not
  // the "Nothing selected." hint, since the focus does have a kind.
  focus(Selected_Item_Tag::clip, 0);
  EXPECT_TRUE(texts().empty());
  // Pinned to a clip that was deleted since: nothing, whatever has the focus.
  state.locked = true;
  state.selection.tag = Selected_Item_Tag::clip;
  state.selection.clip = gone;
  focus(Selected_Item_Tag::none, 0);
  EXPECT_TRUE(texts().empty());
  // Pinned to a media that is not (or no longer) registered.
  state.selection.tag = Selected_Item_Tag::media;
  state.selection.media = 0x9999;
  EXPECT_TRUE(has(texts(), "No media selected."));
}

TEST_F(Inspector, SelectedClipsAndKeyframes) {
  Clip* a = add(Clip_Type::color, 0);
  Clip* b = add(Clip_Type::color, 2 * SEC);
  Clip_Handle first = a->handle, second = b->handle;
  clip_select(doc, a);
  clip_select(doc, b);
  // With several clips selected the focus decides which one is described, so the second clip's
  // handle and its start at 2 s are expected.
  focus(Selected_Item_Tag::clip, second);
  std::vector<std::string> t = texts();
  EXPECT_TRUE(has(t, "2 clips selected"));
  EXPECT_TRUE(has(t, "Color clip: "));
  EXPECT_EQ(after(t, "Clip handle:"), inspector_format_handle(second));
  EXPECT_EQ(after(t, "Begin:"), "2.00s");

  // One clip selected: that clip, whichever clip the focus names.
  clip_deselect(doc, b);
  t = texts();
  EXPECT_FALSE(has(t, "2 clips selected"));
  EXPECT_EQ(after(t, "Clip handle:"), inspector_format_handle(first));

  // The focus on an unselected clip's keyframe shows that clip.
  focus(Selected_Item_Tag::keyframe, second);
  EXPECT_EQ(after(texts(), "Clip handle:"), inspector_format_handle(second));

  // No clip selected: a focused clip shows nothing unless pinned.
  clip_selection_clear(doc);
  focus(Selected_Item_Tag::clip, second);
  EXPECT_TRUE(texts().empty());
  state.locked = true;
  // Copies the focused item into the panel's state, as a click on the pin does; the pinned clip
  // needs no selection to be shown.
  state.selection = doc->focused;
  EXPECT_EQ(after(texts(), "Clip handle:"), inspector_format_handle(second));
}

TEST_F(Inspector, LoadedMediaWithItsStreams) {
  std::string path = h.folder.path + "/probe.mkv";
  // Needs ffmpeg on the path. The tiny picture and the mono tone give values that are easy to
  // recognise below: "64 x 36" and "1 (Mono)". The video stream comes first in the file, hence
  // stream 0.
  std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x36:rate=25:duration=0.4 "
                        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.4 -c:v mpeg4 -c:a pcm_s16le '" +
                        path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Asset_Hash hash = 0;
  // The focus names media by hash, so the hash filled in here is what the test goes on with; the
  // returned record only proves that loading worked.
  ASSERT_NE(core_harness_load_media(&h, path, &hash), nullptr);
  focus(Selected_Item_Tag::media, hash);
  std::vector<std::string> t = texts();
  EXPECT_TRUE(has(t, "Media overview"));
  EXPECT_EQ(after(t, "File:"), "probe.mkv");
  EXPECT_EQ(after(t, "Streams:"), "2");
  EXPECT_EQ(after(t, "Video:"), "Yes");
  EXPECT_EQ(after(t, "Audio:"), "Yes");
  EXPECT_TRUE(has(t, "Stream 0: Video"));
  EXPECT_TRUE(has(t, "Stream 1: Audio"));
  EXPECT_EQ(after(t, "Resolution:"), "64 x 36");
  EXPECT_EQ(after(t, "Channels:"), "1 (Mono)");
  EXPECT_FALSE(has(t, "No media selected."));
}

// A text clip's render size is its text laid out in its font.
TEST_F(Inspector, ATextClipShowsItsLaidOutSize) {
  Asset_Hash font = asset_load_with_hash(app->asset_registry, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", {},
                                         false);
  // Loading a font is asynchronous. Without waiting for it the text could not be measured yet; the
  // wait is limited to 20 s.
  ASSERT_TRUE(asset_cache_drain(app->asset_registry, 20 * SEC));
  Clip* c = media_init_text_clip(doc, doc->video_tracks[0], 0, 100, 100);
  ASSERT_NE(c, nullptr);
  c->src = font;
  c->stream_index = 0;
  ASSERT_TRUE(clip_text_set(doc, c, "A wide line of text"));
  doc->timeline_revision++;
  Document_View view = document_view(doc);
  float size[2] = {};
  // The expected size comes from the same measurement with the same font, so no font metrics are
  // written into the test. The panel shows whole pixels, hence the casts to int below.
  ASSERT_TRUE(text_clip_measure(app_text_clip_context(app, &view), c, 0, size));
  clip_select(doc, c);
  focus(Selected_Item_Tag::clip, c->handle);
  std::vector<std::string> t = texts();
  EXPECT_TRUE(has(t, "Text clip: "));
  EXPECT_EQ(after(t, "Render size:"), std::to_string((int)size[0]) + " x " + std::to_string((int)size[1]));
}

TEST_F(Inspector, TheEditorDrawsItsInspectorPanel) {
  core_harness_main_window(&h, WINDOW, 1600, 900);
  UI_ID tile = 0;
  Panel_Handle inspector = editor_panel(Panel_Type::inspector, &tile);
  ASSERT_NE(inspector, 0u);
  focus(Selected_Item_Tag::media, 0x4242);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  ASSERT_NE(ui_block_by_id(&app->ui, inspector_content_id((UI_ID)inspector)), nullptr);
  bool notice = false;
  // Reads the blocks the editor's own frame left. Calling texts() here would draw the panel by
  // itself and could find the notice even if the editor had not drawn it.
  for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
    const UI_Block& b = app->ui.blocks_previous.data[i];
    notice = notice || (b.text && std::string(b.text, (size_t)b.text_length) == "No media selected.");
  }
  EXPECT_TRUE(notice);
}

// The pin beside the Inspector's tab, clicked in the editor's own frames:
// disabled while nothing has the focus, it keeps the focused clip shown
// after the focus moves, and a second click lets the panel follow again.
TEST_F(Inspector, ThePinKeepsTheFocusedItem) {
  core_harness_main_window(&h, WINDOW, 1600, 900);
  UI_ID tile = 0;
  Panel_Handle inspector = editor_panel(Panel_Type::inspector, &tile);
  ASSERT_NE(inspector, 0u);
  ASSERT_NE(tile, 0u);
  // Hides the fixture's member of the same name on purpose of use: the pin acts on the state
  // stored with the editor's panel, and that is what must be checked.
  Panel_State_Inspector* state = &tab_panel_get(&app->editor.panels, inspector)->state.inspector;
  UI_ID pin = tab_pin_id(tile, MAIN_WINDOW_UI_ID, inspector);
  // Looks at the last frame without drawing one, so frames have to be run before it is asked.
  auto shows = [&](const std::string& text) {
    for (uint32_t i = 1; i < app->ui.blocks_previous.count; i++) {
      const UI_Block& b = app->ui.blocks_previous.data[i];
      if (b.text && std::string(b.text, (size_t)b.text_length) == text) return true;
    }
    return false;
  };

  // Nothing in focus: the pin does nothing.
  focus(Selected_Item_Tag::none, 0);
  click(pin);
  EXPECT_FALSE(state->locked);

  Clip* c = add(Clip_Type::color, 0);
  Clip_Handle handle = c->handle;
  clip_select(doc, c);
  focus(Selected_Item_Tag::clip, handle);
  // Now that a clip is in focus, the click stores a copy of the focused item along with the lock,
  // and later focus changes do not touch that copy.
  click(pin);
  EXPECT_TRUE(state->locked);
  EXPECT_EQ(state->selection.tag, Selected_Item_Tag::clip);
  EXPECT_EQ(state->selection.clip, handle);

  // The focus goes elsewhere; the pinned panel keeps the clip.
  clip_selection_clear(doc);
  // No media has this hash, so a panel following the focus would say "No media selected."; its
  // absence shows that the pin holds.
  focus(Selected_Item_Tag::media, 0x4242);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_TRUE(shows("Color clip: "));
  EXPECT_FALSE(shows("No media selected."));

  // Unpinned, it follows the focus again.
  click(pin);
  EXPECT_FALSE(state->locked);
  ASSERT_TRUE(core_harness_frames(&h, 2));
  EXPECT_TRUE(shows("No media selected."));
  EXPECT_FALSE(shows("Color clip: "));
}

// The Effects tab carries the same pin: it keeps the clip then in focus.
TEST_F(Inspector, TheEffectsTabHasThePinToo) {
  core_harness_main_window(&h, WINDOW, 1600, 900);
  UI_ID tile = 0;
  Panel_Handle effects = editor_panel(Panel_Type::effects, &tile);
  // This panel depends on the default layout, so its absence skips the test instead of failing it.
  if (effects == 0) GTEST_SKIP() << "the default layout has no Effects panel";
  Clip* c = add(Clip_Type::color, 0);
  Clip_Handle handle = c->handle;
  clip_select(doc, c);
  focus(Selected_Item_Tag::clip, handle);
  click(tab_pin_id(tile, MAIN_WINDOW_UI_ID, effects));
  const Panel_State_Effects& state = tab_panel_get(&app->editor.panels, effects)->state.effects;
  EXPECT_TRUE(state.locked);
  EXPECT_EQ(state.selection.tag, Selected_Item_Tag::clip);
  EXPECT_EQ(state.selection.clip, handle);
  // With no clip selected any more, the panel has to find its clip through the stored pin.
  clip_selection_clear(doc);
  EXPECT_EQ(panel_target_clip(app, &state), handle) << "the pinned panel keeps its clip";
}

}  // namespace
