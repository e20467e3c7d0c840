// FCP7 XML import on the real core (in process, Null backend): the
// hand-written fixtures of tests/xmeml in the shapes other editors export,
// each with its table of clips, and hostile files.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "lib/hash/hash.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/project/load.h"
#include "src/dynamic/xmeml/xmeml.h"
#include "tests/core_test.h"
#include "tests/media_fixture.h"

namespace {

using nlohmann::json;

// Nanoseconds in a millisecond; the tables below are in milliseconds.
constexpr int64_t MS = 1'000'000;

struct Xmeml_Import_Test : Core_Script_Test {
  Timeline_Document* t() { return app->project.timeline; }
  std::string fixture(const std::string& name) { return std::string(TARNO_TEST_SOURCE_DIR) + "/xmeml/" + name; }

  Project_Load_Result load(const std::string& path) { return project_load(&app->project_files, path, false); }

  // The stream is a temporary, so it is flushed and closed before the path is returned. Binary
  // mode lets the text hold null bytes.
  std::string write(const std::string& name, const std::string& text) {
    std::string path = h.folder.path + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Names a track by its kind and its place counted from 1, so the tables do not depend on handle
  // values. A clip on a track in neither list shows up as "?" and fails the comparison.
  std::string track_name(Track_Handle track) {
    for (int64_t i = 0; i < t()->video_track_count; i++) {
      if (t()->video_tracks[i] == track) return "V" + std::to_string(i + 1);
    }
    for (int64_t i = 0; i < t()->audio_track_count; i++) {
      if (t()->audio_tracks[i] == track) return "A" + std::to_string(i + 1);
    }
    return "?";
  }

  // Returns the first transition on the wanted side, or 0 if there is none. Every kind other than
  // fade_in and ramp_in counts as an out transition.
  int64_t fade(const Clip* c, bool in) {
    for (int64_t i = 0; i < c->transition_count; i++) {
      const Transition* tr = transition_get(t(), c->transitions[i]);
      bool is_in = tr->kind == Transition_Kind::fade_in || tr->kind == Transition_Kind::ramp_in;
      if (is_in == in) return tr->duration_ns;
    }
    return 0;
  }

  // One line per clip, by track and start: track, type, start and length
  // in ms, in point in ms, speed, reversal, fades in ms.
  std::vector<std::string> clips() {
    // Indexed by the value of Clip_Type, so the names must stay in the order of that enum.
    static const char* const TYPES[] = {"video", "audio", "image", "text", "color"};
    std::vector<std::pair<std::string, std::string>> rows;
    // Live clips come in slot order, which says nothing about time, so each line is stored with a
    // sort key. Times are cut to whole milliseconds: 41.67 ms prints as 41.
    fixed_slot_map_each_live(&t()->clips, [&](int64_t i) {
      const Clip* c = &t()->clips.records[i];
      char line[256];
      std::snprintf(line, sizeof line, "%s %s %lld+%lld in=%lld sp=%g%s fin=%lld fout=%lld",
                    track_name(c->track).c_str(), TYPES[(int)c->type], (long long)(c->timeline_start / MS),
                    (long long)(clip_length(c) / MS), (long long)(c->track_begin_ts / MS), (double)c->speed,
                    c->reversed ? " rev" : "", (long long)(fade(c, true) / MS), (long long)(fade(c, false) / MS));
      char key[64];
      // The start is padded with zeros to 20 digits so that sorting as text also sorts by time;
      // without it 10 would come before 9. The key uses nanoseconds, so two clips within one
      // millisecond still sort correctly.
      std::snprintf(key, sizeof key, "%s %020lld", track_name(c->track).c_str(), (long long)c->timeline_start);
      rows.emplace_back(key, line);
    });
    // Clips with the same key are ordered by their line, so the result does not depend on slots.
    // Audio tracks come first, as "A" sorts before "V".
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (auto& r : rows) out.push_back(r.second);
    return out;
  }

  // Compares whole milliseconds, so an NTSC start need not be given exactly. Returns null if
  // nothing starts there, and the last match in slot order if several clips do.
  Clip* clip_at(const std::string& track, int64_t start_ms) {
    Clip* found = nullptr;
    fixed_slot_map_each_live(&t()->clips, [&](int64_t i) {
      Clip* c = &t()->clips.records[i];
      if (track_name(c->track) == track && c->timeline_start / MS == start_ms) found = c;
    });
    return found;
  }

  // Returns the first effect of that kind, or null. Handles that no longer resolve are skipped.
  const Effect* effect_of(const Clip* c, Effect_Kind kind) {
    for (int64_t i = 0; i < c->effect_count; i++) {
      const Effect* fx = effect_get(t(), c->effects[i]);
      if (fx && fx->params.kind == kind) return fx;
    }
    return nullptr;
  }
};

TEST_F(Xmeml_Import_Test, ShapesOfVersion5) {
  ASSERT_EQ(load(fixture("shapes_v5.xml")), Project_Load_Result::xml);
  EXPECT_EQ(t()->sequence_timebase, 25);
  EXPECT_EQ(t()->master_video_size_x, 1920);
  EXPECT_EQ(t()->master_video_size_y, 1080);
  EXPECT_EQ(app->project.document.audio_sample_rate, 44100);
  // The project gets no path of its own from an XML import, so the XML file does not become its
  // project file.
  EXPECT_EQ(app->project.project_path, "");
  ASSERT_EQ(t()->video_track_count, 3);
  ASSERT_EQ(t()->audio_track_count, 1);
  const Track* v2 = track_get(t(), t()->video_tracks[1]);
  // Masking with both flags checks two things at once: locked is set and active is not.
  EXPECT_EQ(v2->flags & (track_active | track_locked), (uint32_t)track_locked);
  EXPECT_EQ(track_get(t(), t()->video_tracks[0])->flags & (track_active | track_locked), (uint32_t)track_active);

  // At 25 fps a frame is 40 ms, so the 800 ms fades on both sides of the cut at 4000 are 20 frames
  // each.
  EXPECT_EQ(clips(), (std::vector<std::string>{
                         "A1 audio 0+2000 in=0 sp=1 fin=0 fout=0",
                         "A1 audio 4000+2000 in=0 sp=1 fin=0 fout=0",
                         "V1 video 0+2000 in=0 sp=1 rev fin=0 fout=0",
                         "V1 video 2000+2000 in=0 sp=1 fin=0 fout=800",
                         "V1 video 4000+4000 in=800 sp=1 fin=800 fout=400",
                         "V1 video 8800+2000 in=0 sp=1 fin=400 fout=0",
                         "V2 video 0+1000 in=0 sp=2 fin=0 fout=0",
                         "V2 video 1000+1000 in=0 sp=1 fin=0 fout=0",
                         "V2 color 2000+1000 in=0 sp=1 fin=0 fout=0",
                         "V2 color 3000+1000 in=0 sp=1 fin=0 fout=0",
                         "V2 text 4000+1000 in=0 sp=1 fin=0 fout=0",
                         "V2 text 5000+1000 in=0 sp=1 fin=0 fout=0",
                         "V2 text 8000+1000 in=0 sp=1 fin=0 fout=0",
                     }));

  // media: one file id defined once serves every track; the id defined
  // inside a nested sequence resolves too; a drive letter is a relative path
  Clip* c1 = clip_at("V1", 0);
  Clip* a1 = clip_at("A1", 0);
  ASSERT_TRUE(c1 && a1);
  // A clip's src is the hash of its decoded absolute path, so it can be checked without the media
  // files being there.
  EXPECT_EQ(c1->src, hash_fnv1a64("/media/a clip.mov"));
  EXPECT_EQ(clip_at("V1", 8800)->src, c1->src);
  EXPECT_EQ(clip_at("V2", 0)->src, c1->src);
  EXPECT_EQ(a1->src, c1->src);
  EXPECT_EQ(clip_at("V1", 2000)->src, hash_fnv1a64("/media/b.mov"));
  // "C:/media/c.mov" does not begin with a slash, so it is joined to the folder of the XML file.
  EXPECT_EQ(clip_at("V1", 4000)->src, hash_fnv1a64(std::string(TARNO_TEST_SOURCE_DIR) + "/xmeml/C:/media/c.mov"));
  EXPECT_EQ(clip_at("V2", 1000)->src, hash_fnv1a64("/nested/n.mov"));
  // Six video and two audio clips share four different paths, and each path is counted once.
  EXPECT_EQ(app->project.document.active_media_count, 4);

  // links: c1 with the stereo pair's one clip; the other pair item's id names it too
  EXPECT_TRUE((c1->next == a1->handle && a1->prev == c1->handle) || (a1->next == c1->handle && c1->prev == a1->handle));
  // The bitwise or is 0 only if both handles are 0, which means the clip is linked to nothing.
  EXPECT_EQ(clip_at("A1", 4000)->prev | clip_at("A1", 4000)->next, 0u);

  // Basic Motion: scale 50 %, rotation a quarter turn, centre times the frame
  const Effect* motion = effect_of(c1, effect_transform);
  ASSERT_TRUE(motion);
  // A scale given in the file switches the base scale to manual, so the 50 % is not combined with
  // a fit to the frame.
  EXPECT_EQ(motion->params.transform.base_scale, Base_Scale_Mode::manual);
  EXPECT_FLOAT_EQ(motion->params.transform.scale[0], 50);
  EXPECT_FLOAT_EQ(motion->params.transform.rotation, 0.25f);
  // On a 1920 x 1080 frame, 480 is 0.25 of the width and -540 is -0.5 of the height.
  EXPECT_FLOAT_EQ(motion->params.transform.pos[0], 480);
  EXPECT_FLOAT_EQ(motion->params.transform.pos[1], -540);

  // generators: colour bytes held to 0..255, text with entities and CDATA
  const float red[4] = {1, 0, 0, 1};
  const float slug[4] = {0, 1, 1, 128 / 255.0f};
  // The pairs hold pointers to the two arrays, not copies, so the arrays must outlive the loop.
  for (auto [start, rgba] : {std::pair{2000, red}, std::pair{3000, slug}}) {
    const Effect* fx = effect_of(clip_at("V2", start), effect_intrinsic_color);
    ASSERT_TRUE(fx);
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(fx->params.intrinsic_color.color_start[i], rgba[i]) << start;
  }
  // Spaces at both ends of a text and the line break inside it are kept, and markup written as
  // text arrives as plain characters.
  const struct {
    int64_t start;
    std::string text;
    float size;
    uint8_t align;
  } texts[] = {
      {4000, "  Tom & Jerry <3\nline two  ", 48, 2},
      {5000, "your text here", 90, 1},
      {8000, "a <b> & c", 90, 0},
  };
  for (const auto& c : texts) {
    Clip* clip = clip_at("V2", c.start);
    ASSERT_TRUE(clip) << c.start;
    EXPECT_EQ(clip_text_get(t(), clip), c.text);
    EXPECT_EQ(clip->text_align, c.align) << c.start;
    const Effect* fx = effect_of(clip, effect_intrinsic_text);
    ASSERT_TRUE(fx);
    EXPECT_FLOAT_EQ(fx->params.intrinsic_text.size, c.size) << c.start;
  }
  const Effect* green = effect_of(clip_at("V2", 4000), effect_intrinsic_text);
  EXPECT_FLOAT_EQ(green->params.intrinsic_text.color[1], 1);
  EXPECT_FLOAT_EQ(green->params.intrinsic_text.color[0], 0);

  // the deferred work: every media clip waits for its stream, every text clip for its font
  EXPECT_EQ(app->xml.fixups.streams.size(), 8u);
  EXPECT_EQ(app->xml.fixups.texts.size(), 3u);
  // Starts at -2 so that a missing entry cannot pass for the expected hint.
  int32_t wanted_second = -2;
  for (const Xml_Stream_Fixup& f : app->xml.fixups.streams) {
    if (f.clip == clip_at("A1", 4000)->handle) wanted_second = f.stream_hint;
  }
  EXPECT_EQ(wanted_second, 1);
  // However many clips it creates, the import is one step in the history.
  EXPECT_EQ(h.steps(), 1);
  EXPECT_EQ(h.last_step(), "XML import");
  EXPECT_EQ(app->status_message.text, "XML timeline loaded: " + fixture("shapes_v5.xml"));
}

// The times are compared in nanoseconds here because clip_at only matches whole milliseconds.
// 1,001,000,000 ns is 24 frames at 24 NTSC and also 30 frames at 30 NTSC, so the sequence and the
// source can have different rates and still line up.
TEST_F(Xmeml_Import_Test, NtscVersion4AndPlainPaths) {
  ASSERT_EQ(load(fixture("ntsc_v4.xml")), Project_Load_Result::xml);
  EXPECT_EQ(t()->sequence_timebase, 24);
  EXPECT_EQ(t()->master_video_size_x, 1280);  // odd sizes go up to even
  EXPECT_EQ(t()->video_track_count, 1);
  EXPECT_EQ(t()->audio_track_count, 1);  // no audio element: one empty track
  Clip* v = clip_at("V1", 1001);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->timeline_start, 1'001'000'000);
  EXPECT_EQ(v->track_begin_ts, 1'001'000'000);
  EXPECT_EQ(clip_length(v), 2'002'000'000);
  // The time base is the length of one source frame in seconds: 1001/30000, which is 29.97 fps. It
  // differs from the sequence timebase of 24.
  EXPECT_EQ(v->time_base_num, 1001);
  EXPECT_EQ(v->time_base_den, 30000);
  EXPECT_EQ(v->src, hash_fnv1a64("/abs/plain path.mov"));
  Clip* w = clip_at("V1", 3003);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->speed, 1.0f);  // one frame of difference is tolerated
  // A percent sign with a single digit after it is kept as text in the path.
  EXPECT_EQ(w->src, hash_fnv1a64("/m/x%2"));
}

TEST_F(Xmeml_Import_Test, EmptyMediaGivesOneTrackOfEachKind) {
  ASSERT_EQ(load(fixture("empty_media.xml")), Project_Load_Result::xml);
  EXPECT_EQ(t()->sequence_timebase, 25);  // " 0x19 "; "true" is not TRUE
  EXPECT_EQ(t()->video_track_count, 1);
  EXPECT_EQ(t()->audio_track_count, 1);
  EXPECT_EQ(clips().size(), 0u);
}

// A document around `tracks` at `rate` frames per second, 1920 x 1080.
std::string document(const std::string& video_tracks, const std::string& head = "", int rate = 25) {
  // The head goes in front of the root element, the only place where XML allows a DOCTYPE. At the
  // default rate a frame is 40 ms, which gives the start times used in the tests below.
  return head + "<xmeml version=\"5\"><sequence><rate><timebase>" + std::to_string(rate) +
         "</timebase></rate><media><video><format><samplecharacteristics><width>1920</width><height>1080</height>"
         "</samplecharacteristics></format>" + video_tracks + "</video></media></sequence></xmeml>";
}

// The source range is as long as the timeline range, so the clip has speed 1. The URL goes in
// unescaped, so a caller must not pass "&" or "<" as they are.
std::string clipitem(const std::string& pathurl, int64_t start, int64_t end) {
  return "<clipitem><start>" + std::to_string(start) + "</start><end>" + std::to_string(end) +
         "</end><in>0</in><out>" + std::to_string(end - start) + "</out><file><pathurl>" + pathurl +
         "</pathurl></file></clipitem>";
}

// What a refused file leaves: the open project exactly as it was, and a
// status message that says why.
TEST_F(Xmeml_Import_Test, RefusedFilesChangeNothing) {
  // Gives the project one marker and one clip, so that a refused load which cleared or added
  // anything would be noticed.
  ASSERT_TRUE(run("marker.add", R"({"at_ns":100})").contains("result"));
  ASSERT_TRUE(run("clip.add_color", R"({"at_ns":0})").contains("result"));
  int64_t steps = h.steps();
  std::string big = h.folder.path + "/big.xml";
  std::ofstream(big).close();
  // Extending the empty file makes it one byte larger than the limit without writing 256 MiB of
  // data.
  ASSERT_EQ(::truncate(big.c_str(), XMEML_FILE_MAX_BYTES + 1), 0);
  std::string folder = h.folder.path + "/folder.xml";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const struct {
    std::string path, message;
  } cases[] = {
      {h.folder.path + "/missing.xml", "Could not read the XML timeline: "},
      {folder, "Could not read the XML timeline: "},
      {big, "The XML timeline is larger than 256 MiB: "},
      {write("broken.xml", "<xmeml><sequence><media></sequence></xmeml>"), "The XML timeline is not well-formed: "},
      {write("nomedia.xml", "<xmeml><sequence><rate><timebase>30</timebase></rate></sequence></xmeml>"),
       "The XML timeline has no <media> element: "},
      {write("binary.xml", std::string("\x00\xff\xfe<", 4)), "The XML timeline is not well-formed: "},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so that the message of the row before cannot satisfy the check.
    app->status_message.text.clear();
    // All refusals share one result; the status message tells them apart. The binary row passes
    // its length because its first byte is a null, where a plain literal would end.
    EXPECT_EQ(load(c.path), Project_Load_Result::xml_refused) << c.path;
    EXPECT_EQ(app->status_message.text, c.message + c.path + ".");
    EXPECT_EQ(app->project.document.marker_count, 1);
    EXPECT_EQ(clips().size(), 1u);
    EXPECT_EQ(h.steps(), steps);
  }
}

// Dropping an XML timeline on unsaved work asks first, as a project file does.
TEST_F(Xmeml_Import_Test, DropOnUnsavedWorkAsksFirst) {
  // The clip makes the project differ from what is stored, which is what brings up the question.
  ASSERT_TRUE(run("clip.add_color", R"({"at_ns":0})").contains("result"));
  Platform_Event e{};
  e.message.tag = Message_Drop_Files;
  e.message.drop_files = path_list_make({fixture("empty_media.xml")});
  // One frame is enough to handle the drop. The popup is open after it, no load is waiting, and
  // the clip is still there.
  ASSERT_TRUE(core_harness_frame(&h, {e}));
  EXPECT_EQ(app->open_popup, (int64_t)Popup_Kind::unsaved_changes);
  EXPECT_FALSE(app->project_load_request.pending);
  EXPECT_EQ(clips().size(), 1u);
}

// Entities are never defined by the document: an entity bomb and an external
// entity stay literal text, and no other file is read.
TEST_F(Xmeml_Import_Test, EntityDeclarationsAreNotExpanded) {
  // The file really exists, so an external entity that was resolved would show its text in the
  // clip.
  std::string secret = write("secret.txt", "SECRET");
  std::string head = "<?xml version=\"1.0\"?>\n<!DOCTYPE xmeml [\n<!ENTITY lol \"lol\">\n";
  // Nine levels of ten references each: fully expanded, lol9 would be a billion copies of "lol",
  // about 3 GB.
  for (int i = 1; i <= 9; i++) {
    head += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; k++) head += "&lol" + (i > 1 ? std::to_string(i - 1) : std::string()) + ";";
    head += "\">\n";
  }
  head += "<!ENTITY xxe SYSTEM \"file://" + secret + "\">\n]>\n";
  std::string track = "<track><generatoritem><start>0</start><end>25</end><in>0</in><out>25</out><effect>"
                      "<effectid>Text</effectid><parameter><parameterid>str</parameterid>"
                      "<value>&lol9;&xxe;&amp;&#65;</value></parameter></effect></generatoritem></track>";
  ASSERT_EQ(load(write("bomb.xml", document(track, head))), Project_Load_Result::xml);
  Clip* text = clip_at("V1", 0);
  ASSERT_TRUE(text);
  // The predefined &amp; and the character reference &#65; are still decoded, to "&" and "A",
  // while names declared in the DOCTYPE stay as written.
  EXPECT_EQ(clip_text_get(t(), text), "&lol9;&xxe;&A");
}

// Numbers from the file are held to what the project accepts; items past
// the timeline's time limit are skipped.
TEST_F(Xmeml_Import_Test, HugeNumbersAreClamped) {
  // The first item starts at frame 2^62, far past the time limit. The later items with a start or
  // end of -1 take that edge from the transition beside it, so their huge source times are also
  // used in sums that must not overflow.
  std::string track =
      "<track>" + clipitem("/m/a.mov", int64_t(1) << 62, (int64_t(1) << 62) + 10) + clipitem("/m/b.mov", 0, 10) +
      "<generatoritem><start>10</start><end>20</end><in>0</in><out>10</out><effect><effectid>Text</effectid>"
      "<parameter><parameterid>fontsize</parameterid><value>1e30</value></parameter>"
      "<parameter><parameterid>fontcolor</parameterid><value><red>999</red><green>-5</green><blue>0x10</blue>"
      "<alpha>255</alpha></value></parameter></effect></generatoritem>"
      // edges inside a transition add to source times read from the file
      "<transitionitem><start>30</start><end>40</end><alignment>center</alignment></transitionitem>"
      "<generatoritem><start>-1</start><end>50</end><in>4611686018427387904</in><out>4611686018427387914</out>"
      "<effect><effectid>Color</effectid></effect></generatoritem>"
      "<transitionitem><start>50</start><end>60</end><alignment>center</alignment></transitionitem>"
      "<clipitem><start>-1</start><end>70</end><in>-4611686018427387904</in><out>4611686018427387904</out>"
      "<file><pathurl>/m/c.mov</pathurl></file></clipitem></track>";
  std::string text = "<xmeml><sequence><rate><timebase>4611686018427387904</timebase></rate><media><video><format>"
                     "<samplecharacteristics><width>1000000000</width><height>1000000000</height>"
                     "</samplecharacteristics></format>" + track + "</video><audio><format><samplecharacteristics>"
                     "<samplerate>12345</samplerate></samplecharacteristics></format></audio></media></sequence>"
                     "</xmeml>";
  ASSERT_EQ(load(write("huge.xml", text)), Project_Load_Result::xml);
  // The timebase of 2^62 is held to 240, and the frame numbers in the file are then read at that
  // rate.
  EXPECT_EQ(t()->sequence_timebase, 240);
  EXPECT_EQ(t()->master_video_size_x, 16384);
  EXPECT_EQ(t()->master_video_size_y, 16384);
  // A sample rate of 12345 is not taken over; the project gets the configured rate for new
  // projects.
  EXPECT_EQ(app->project.document.audio_sample_rate, app->config.new_project.audio_sample_rate);
  // Of the five items two are kept; the ones with huge times are left out and the rest of the file
  // still loads.
  ASSERT_EQ(clips().size(), 2u);
  // Frame 10 at 240 fps is 41.67 ms, which clip_at cuts to 41.
  Clip* gen = clip_at("V1", 41);
  ASSERT_TRUE(gen);
  const Effect* fx = effect_of(gen, effect_intrinsic_text);
  ASSERT_TRUE(fx);
  EXPECT_FLOAT_EQ(fx->params.intrinsic_text.size, 1000);
  // Red 999 is held to 255 and green -5 to 0. Blue 0x10 is read as hex, so it is 16 of 255.
  const float want[4] = {1, 0, 16 / 255.0f, 1};
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(fx->params.intrinsic_text.color[i], want[i]);
}

// Media paths: only plain local files; relative ones against the XML file's
// folder with ".." resolved; nothing that is not a regular file.
TEST_F(Xmeml_Import_Test, PathUrlsNameOnlyLocalFiles) {
  // Opening a FIFO for reading normally blocks until something writes to it, so a loader given
  // this path could wait for good.
  std::string fifo = h.folder.path + "/pipe.mov";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((h.folder.path + "/sub").c_str(), 0755), 0);
  // Each of the nine items has its own 10 frames, 400 ms, so the start of a kept clip tells which
  // item it was. The %00 item would put a null byte into the path, and the last one names a
  // folder.
  std::string track = "<track>" + clipitem("http://example.com/a.mov", 0, 10) + clipitem("concat:/m/a|/m/b", 10, 20) +
                      clipitem("pipe:0", 20, 30) + clipitem("file:///m/a%00.mov", 30, 40) +
                      clipitem("file://localhost" + fifo, 40, 50) + clipitem("/dev/zero", 50, 60) +
                      clipitem("sub/../media/r%20x.mov", 60, 70) + clipitem("file:///m/../etc/y.mov", 70, 80) +
                      clipitem(h.folder.path + "/sub", 80, 90) + "</track>";
  ASSERT_EQ(load(write("paths.xml", document(track))), Project_Load_Result::xml);
  // Only the items at frames 60 and 70 are left, at 2400 and 2800 ms. No file was created for
  // either, so a missing file does not rule out an item; a path to something other than a regular
  // file does.
  EXPECT_EQ(clips(), (std::vector<std::string>{"V1 video 2400+400 in=0 sp=1 fin=0 fout=0",
                                               "V1 video 2800+400 in=0 sp=1 fin=0 fout=0"}));
  // The ".." and the %20 are resolved before hashing, so different spellings of one path give the
  // same media.
  EXPECT_EQ(clip_at("V1", 2400)->src, hash_fnv1a64(h.folder.path + "/media/r x.mov"));
  EXPECT_EQ(clip_at("V1", 2800)->src, hash_fnv1a64("/etc/y.mov"));

  // Neither the FIFO nor /dev/zero holds a loader: a file imported after them still loads.
  std::string wav = h.folder.path + "/later.wav";
  ASSERT_TRUE(media_fixture_write_wav(std::vector<float>(9600, 0.25f), wav));
  json media = run("media.import", json{{"path", wav}}.dump());
  ASSERT_TRUE(media.contains("result")) << media.dump();
  std::string state, why;
  // Loading finishes in the background, so the state is asked for again on each frame until it
  // shows an end state or the harness gives up.
  EXPECT_TRUE(core_harness_frames_until(
      &h,
      [&] {
        state = run("media.get", json{{"media", media["result"]["hash"]}}.dump())["result"]["load_state"];
        return state == "done" || state == "success";
      },
      &why))
      << why << " " << state;
}

// Deep nesting and many items finish; items past the clip pool are skipped.
TEST_F(Xmeml_Import_Test, DeepAndLongDocumentsFinish) {
  std::string deep;
  deep.reserve(8'000'000);
  // A million open elements inside each other: a reader that calls itself for each level would run
  // out of stack.
  for (int i = 0; i < 1'000'000; i++) deep += "<x>";
  for (int i = 0; i < 1'000'000; i++) deep += "</x>";
  ASSERT_EQ(load(write("deep.xml", document("<track>" + deep + "</track>"))), Project_Load_Result::xml);
  EXPECT_EQ(clips().size(), 0u);

  // Only the first item gives the path; the others refer to it by id, so each of them needs the
  // lookup to work.
  std::string many = "<track><clipitem><start>0</start><end>1</end><in>0</in><out>1</out>"
                     "<file id=\"f\"><pathurl>/m/a.mov</pathurl></file></clipitem>";
  const std::string item = "<clipitem><start>0</start><end>1</end><in>0</in><out>1</out><file id=\"f\"/></clipitem>";
  for (int i = 1; i < 40'000; i++) many += item;
  many += "</track>";
  ASSERT_EQ(load(write("many.xml", document(many))), Project_Load_Result::xml);
  // 40,000 items are more than the pool holds. The import fills every free slot and still
  // succeeds.
  EXPECT_EQ(t()->clips.free_count, 0);
  // One less than the pool size, because one slot is never given to a clip. Each clip created has
  // its own entry, though all share one file.
  EXPECT_EQ((int64_t)app->xml.fixups.streams.size(), CLIP_POOL_SIZE - 1);
}

// A text clip is centred on its motion centre once its font has measured
// it; a clip deleted before its media loaded leaves no work behind.
TEST_F(Xmeml_Import_Test, FixupsCentreTextAndForgetDeletedClips) {
  // The media file does not exist, so its entry could not be settled by loading. The centre of 0,
  // 0 makes the expected text position depend on the measured size alone.
  std::string track = "<track>" + clipitem("/m/never.mov", 0, 25) +
                      "<generatoritem id=\"t\"><start>25</start><end>50</end><in>0</in><out>25</out><effect>"
                      "<effectid>Text</effectid><parameter><parameterid>str</parameterid><value>Centred</value>"
                      "</parameter></effect><filter><effect><effectid>basic</effectid><parameter>"
                      "<parameterid>center</parameterid><value><horiz>0</horiz><vert>0</vert></value></parameter>"
                      "</effect></filter></generatoritem></track>";
  ASSERT_EQ(load(write("centre.xml", document(track))), Project_Load_Result::xml);
  ASSERT_EQ(app->xml.fixups.streams.size(), 1u);
  Clip* media = clip_at("V1", 0);
  ASSERT_TRUE(media);
  // The 64-bit handle is passed as two 32-bit halves, low half first.
  json handle = json::array({(uint32_t)media->handle, (uint32_t)(media->handle >> 32)});
  ASSERT_TRUE(run("clip.delete", json{{"clip", handle}}.dump()).contains("result"));
  std::string why;
  // The font is measured over later frames, so the test runs frames until both lists are empty.
  // The media entry has to go because its clip was deleted.
  EXPECT_TRUE(core_harness_frames_until(
      &h, [&] { return app->xml.fixups.streams.empty() && app->xml.fixups.texts.empty(); }, &why))
      << why;
  EXPECT_TRUE(app->xml.fixups.streams.empty());
  ASSERT_TRUE(app->xml.fixups.texts.empty());
  Clip* text = clip_at("V1", 1000);
  ASSERT_TRUE(text);
  json size = run("text.get", json{{"clip", {(uint32_t)text->handle, (uint32_t)(text->handle >> 32)}}}.dump())
                  ["result"]["size"];
  const Effect* fx = effect_of(text, effect_transform);
  ASSERT_TRUE(fx);
  // The position is the text's corner, so a centre at 0 puts it at minus half the size: a text 200
  // wide would be at -100.
  EXPECT_NEAR(fx->params.transform.pos[0], -size[0].get<float>() / 2, 0.01);
  EXPECT_NEAR(fx->params.transform.pos[1], -size[1].get<float>() / 2, 0.01);
  // A text that was never measured would have size 0 and pass the two checks above without being
  // centred.
  EXPECT_GT(size[0].get<float>(), 10);
  EXPECT_EQ(h.last_step(), "XML import");
}

}  // namespace
