// Recording from the input onto the selected audio track, through the real
// editor with SDL's disk driver: the capture reads a raw float file, the
// output is written to another.

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/hash/hash.h"
#include "src/dynamic/audio/recording.h"
#include "src/dynamic/project/autosave.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "tests/audio_signal.h"
#include "tests/core_test.h"

namespace {

constexpr int32_t RATE = 48000;  // the disk driver's output rate (no default info)

// Raw mono float of a 1 kHz tone, `seconds` long.
void _write_tone(const std::string& path, double seconds, double frequency) {
  std::vector<float> samples((size_t)(seconds * RATE));
  for (size_t i = 0; i < samples.size(); i++) samples[i] = 0.5f * (float)std::sin(2 * M_PI * frequency * i / RATE);
  std::ofstream out(path, std::ios::binary);
  out.write((const char*)samples.data(), (std::streamsize)(samples.size() * sizeof(float)));
}

// A stereo WAV of a tone made by ffmpeg.
std::string _tone_media(const std::string& folder, int frequency, int seconds) {
  std::string path = folder + "/tone" + std::to_string(frequency) + ".wav";
  std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=" +
                        std::to_string(frequency) + ":sample_rate=48000:duration=" + std::to_string(seconds) +
                        " -ac 2 '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return path;
}

// Power of `frequency` in channel `channel` of interleaved `samples`.
double _power(const std::vector<float>& samples, int32_t channels, int32_t channel, double frequency) {
  double level = signal_tone_level(samples, channels, channel, 0, (int64_t)samples.size() / channels, RATE, frequency);
  return level * level / 4;
}

std::vector<float> _floats(const std::string& bytes) {
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

struct Wav {
  SF_INFO info{};
  std::vector<float> samples;
};
bool _read_wav(const std::string& path, Wav* wav) {
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &wav->info);
  if (!f) return false;
  wav->samples.resize((size_t)(wav->info.frames * wav->info.channels));
  sf_readf_float(f, wav->samples.data(), wav->info.frames);
  sf_close(f);
  return true;
}

std::vector<std::string> _files_in(const std::string& folder) {
  std::vector<std::string> names;
  std::string listing = folder + "/.list";
  std::system(("ls -A '" + folder + "' > '" + listing + "' 2>/dev/null").c_str());
  std::ifstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line != ".list") names.push_back(line);
  }
  unlink(listing.c_str());
  return names;
}

// Live clips of `track` by start.
std::vector<const Clip*> _clips_on(const Timeline_Document* doc, Track_Handle track) {
  std::vector<const Clip*> found;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i) || doc->clips.records[i].track != track) continue;
    found.push_back(&doc->clips.records[i]);
  }
  std::sort(found.begin(), found.end(),
            [](const Clip* a, const Clip* b) { return a->timeline_start < b->timeline_start; });
  return found;
}

// The editor on the disk driver, its input a 3-second 1 kHz tone, two audio
// tracks with the first selected for recording (the track cursor's audio row).
struct Recording_Test : Core_Script_Test {
  Temp_Folder io;
  std::string input, output;
  Timeline_Document* doc = nullptr;

  void SetUp() override {
    input = io.path + "/in.raw";
    output = io.path + "/out.raw";
    _write_tone(input, 3, 1000);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);
    Core_Script_Test::SetUp();
    ASSERT_TRUE(core_harness_frames_until(&h, [&] {
      return app->audio.output_ready.load() && app->audio.sample_rate.load() > 0;
    }));
    ASSERT_EQ(app->audio.sample_rate.load(), RATE);
    doc = app->project.timeline;
    while (doc->audio_track_count < 2) ASSERT_NE(track_create(doc, false), 0u);
    for (int i = 0; i < 2; i++) track_get(doc, doc->audio_tracks[i])->flags = track_active;
    app->editor.track_cursor.index[1] = 0;
  }
  void TearDown() override {
    Core_Script_Test::TearDown();
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIOFILEIN");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }

  std::string recordings() const { return app_get_user_documents_dir(app->folders).value_or("") + "/Recordings"; }
  std::string status() const { return app->status_message.text; }
  bool start() { return run("action.run", R"({"name":"start_audio_recording"})") == nlohmann::json::parse(R"({"result":true})"); }
  // Frames until the recording has run `ns` of wall time.
  void record_for(int64_t ns) {
    int64_t begin = clock_monotonic_ns();
    ASSERT_TRUE(core_harness_frames_until(&h, [&] { return clock_monotonic_ns() - begin > ns; }));
  }
  Clip* place(Asset_Hash hash, Track_Handle track) {
    Clip* c = media_init_clip(doc, hash, Clip_Type::audio, 0, track);
    doc->timeline_revision++;
    return c;
  }
};

// The input lands in a 48 kHz mono float WAV and as one clip at the playhead
// on the selected track, cutting the clip under it; the output meanwhile
// carries the other track but not the recorded one. Undo removes the clip
// and keeps the file.
TEST_F(Recording_Test, RecordsTheInputOntoTheSelectedTrack) {
  Asset_Hash under = 0, beside = 0;
  ASSERT_NE(core_harness_load_media(&h, _tone_media(io.path, 440, 4), &under), nullptr);
  ASSERT_NE(core_harness_load_media(&h, _tone_media(io.path, 660, 4), &beside), nullptr);
  Track_Handle recorded = doc->audio_tracks[0];
  ASSERT_NE(place(under, recorded), nullptr);
  ASSERT_NE(place(beside, doc->audio_tracks[1]), nullptr);
  timeline_checkpoint(doc, true, "Clips placed");  // what the undo returns to
  ASSERT_TRUE(core_harness_frames(&h, 2));
  int64_t steps = h.steps();

  ASSERT_TRUE(start());
  ASSERT_TRUE(app->audio.recording_active.load()) << status();
  EXPECT_EQ(status(), "Recording audio. Press Stop or Space to finish.");
  EXPECT_TRUE(app->transport.playing.load());
  record_for(1'000'000'000);
  ASSERT_TRUE(run("action.run", R"({"name":"toggle_playback"})").contains("result"));
  ASSERT_TRUE(core_harness_frames(&h, 1));
  ASSERT_FALSE(app->audio.recording_active.load());
  EXPECT_FALSE(app->transport.playing.load());

  std::vector<std::string> files = _files_in(recordings());
  ASSERT_EQ(files.size(), 1u);
  std::string path = recordings() + "/" + files[0];
  EXPECT_EQ(files[0], "Recording-" + files[0].substr(10, 17) + "-1.wav");
  EXPECT_TRUE(datetime_stem_matches(files[0].substr(10, 17)));
  EXPECT_EQ(status(), "Recording saved to " + path);
  Wav wav;
  ASSERT_TRUE(_read_wav(path, &wav));
  EXPECT_EQ(wav.info.samplerate, RATE);
  EXPECT_EQ(wav.info.channels, 1);
  EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_GT(wav.info.frames, RATE / 2);
  EXPECT_GT(_power(wav.samples, 1, 0, 1000), 100 * _power(wav.samples, 1, 0, 1500));

  int64_t length = (int64_t)((double)wav.info.frames * 1e9 / RATE);
  std::vector<const Clip*> clips = _clips_on(doc, recorded);
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0]->src, hash_fnv1a64(path));
  EXPECT_EQ(clips[0]->timeline_start, 0);
  EXPECT_EQ(clip_length(clips[0]), length);
  EXPECT_EQ(clips[1]->src, under);
  EXPECT_EQ(clips[1]->timeline_start, length);  // cut where the recording ends
  EXPECT_EQ(clip_end(clips[1]), 4'000'000'000);
  EXPECT_TRUE(h.media_listed(hash_fnv1a64(path)));
  EXPECT_EQ(h.steps(), steps + 1);
  EXPECT_EQ(h.last_step(), "Record audio");

  std::vector<float> out = _floats(read_file(output));
  EXPECT_GT(_power(out, 2, 0, 660), 1000 * _power(out, 2, 0, 440));

  ASSERT_EQ(run("action.run", R"({"name":"undo"})"), nlohmann::json::parse(R"({"result":true})"));
  clips = _clips_on(doc, recorded);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0]->src, under);
  EXPECT_EQ(clips[0]->timeline_start, 0);
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
}

// The selected audio track is the track cursor's audio row: moved down one
// row by its action, the recording lands on the second audio track.
TEST_F(Recording_Test, TheTrackCursorChoosesTheTrack) {
  app->editor.track_cursor = {1, {0, 0}};
  ASSERT_EQ(run("action.run", R"({"name":"track_cursor_down"})")["result"], true);
  ASSERT_EQ(app->editor.track_cursor.index[1], 1);
  ASSERT_TRUE(start()) << status();
  record_for(300'000'000);
  ASSERT_TRUE(run("action.run", R"({"name":"toggle_playback"})").contains("result"));
  ASSERT_TRUE(core_harness_frames(&h, 1));
  ASSERT_FALSE(app->audio.recording_active.load());
  EXPECT_TRUE(_clips_on(doc, doc->audio_tracks[0]).empty());
  EXPECT_EQ(_clips_on(doc, doc->audio_tracks[1]).size(), 1u);
}

// Each refusal shows its message and leaves no input device, writer or file.
TEST_F(Recording_Test, RefusalsLeaveNothingBehind) {
  Temp_Folder other;
  std::string plain = other.path + "/plain";
  std::ofstream(plain) << "x";
  std::string documents;
  struct Row {
    const char* why;
    std::function<void()> make, undo;
    std::string message;
  } rows[] = {
      {"no track", [&] { app->editor.track_cursor.index[1] = -1; },
       [&] { app->editor.track_cursor.index[1] = 0; }, "Select an audio track before recording."},
      {"past the list", [&] { app->editor.track_cursor.index[1] = doc->audio_track_count; },
       [&] { app->editor.track_cursor.index[1] = 0; }, "Select an audio track before recording."},
      {"stale track", [&] { doc->audio_tracks[0] += uint64_t{1} << 32; },
       [&] { doc->audio_tracks[0] -= uint64_t{1} << 32; }, "The selected audio track is no longer available."},
      {"locked", [&] { track_get(doc, doc->audio_tracks[0])->flags |= track_locked; },
       [&] { track_get(doc, doc->audio_tracks[0])->flags = track_active; },
       "Unlock the selected audio track before recording."},
      {"exporting", [&] { app->export_state.job.stage = Render_Stage::video_empty; },
       [&] { app->export_state.job.stage = Render_Stage::idle; }, "Finish exporting before recording."},
      {"no output", [&] { app->audio.output_ready.store(false); }, [&] { app->audio.output_ready.store(true); },
       "No audio output device is available."},
      {"no input", [&] {
         app->audio.capture_device_name = "no such input";
         app->audio.capture_device_found = true;
       },
       [&] {
         app->audio.capture_device_name.clear();
         app->audio.capture_device_found = false;
       },
       "Could not open the recording input. Check microphone access and device settings."},
      {"no documents folder", [&] { documents.swap(app->folders.documents); },
       [&] { documents.swap(app->folders.documents); },
       "Save the project before recording."},
      {"folder not makeable", [&] { app->project.project_path = plain + "/p.tarno"; },
       [&] { app->project.project_path.clear(); }, "Could not create the recording folder: " + plain + "/Recordings"},
  };
  int64_t steps = h.steps();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    row.make();
    audio_recording_set_active(&app->audio, true);
    row.undo();
    EXPECT_EQ(status(), row.message);
    EXPECT_FALSE(app->audio.recording_active.load());
    EXPECT_EQ(app->audio.recording.capture_device, 0u);
    EXPECT_FALSE(app->audio.recording.writer_started);
    EXPECT_EQ(app->audio.recording.file, nullptr);
    EXPECT_EQ(app->audio.recording.fd, -1);
    EXPECT_FALSE(app->transport.playing.load());
    EXPECT_TRUE(_files_in(recordings()).empty());
    EXPECT_TRUE(app->audio.engine_lock.try_lock());
    app->audio.engine_lock.unlock();
  }
  EXPECT_EQ(h.steps(), steps);
  EXPECT_NE(h.log().find("audio recording: Select an audio track before recording."), std::string::npos);
}

// A file or link already under a name is skipped, never opened.
TEST(Recording_Files, TakenNamesAreNeverWritten) {
  Temp_Folder f;
  std::string target = f.path + "/target";
  std::ofstream(target) << "keep";
  struct Row {
    const char* why;
    std::function<void()> plant;
    const char* expected;
  } rows[] = {
      {"nothing", [] {}, "Recording-S-1.wav"},
      {"file", [&] { std::ofstream(f.path + "/Recording-S-1.wav") << "old"; }, "Recording-S-2.wav"},
      {"link", [&] { ASSERT_EQ(symlink(target.c_str(), (f.path + "/Recording-S-1.wav").c_str()), 0); },
       "Recording-S-2.wav"},
      {"dangling link",
       [&] { ASSERT_EQ(symlink((f.path + "/gone").c_str(), (f.path + "/Recording-S-1.wav").c_str()), 0); },
       "Recording-S-2.wav"},
      {"two taken",
       [&] {
         ASSERT_EQ(symlink(target.c_str(), (f.path + "/Recording-S-1.wav").c_str()), 0);
         std::ofstream(f.path + "/Recording-S-2.wav") << "old";
       },
       "Recording-S-3.wav"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::system(("rm -f '" + f.path + "'/Recording-*").c_str());
    row.plant();
    std::string path;
    int fd = audio_recording_file_create(f.path, "S", &path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(path, f.path + "/" + row.expected);
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_EQ(read_file(path), "new");
  }
  EXPECT_EQ(read_file(f.path + "/Recording-S-2.wav"), "old");
  std::string path;
  EXPECT_EQ(audio_recording_file_create(f.path + "/missing", "S", &path), -1);
}

// A planted link under the editor's own next name is passed over.
TEST_F(Recording_Test, PlantedLinkUnderTheNextNameIsPassedOver) {
  std::string target = io.path + "/target";
  std::ofstream(target) << "keep";
  ASSERT_EQ(system(("mkdir -p '" + recordings() + "'").c_str()), 0);
  // the stems of this second and the next few: the start falls in one of them
  int64_t now = time_now_local_ns();
  for (int64_t s = 0; s < 4; s++) {
    std::string name = recordings() + "/Recording-" + datetime_stem(now + s * 1'000'000'000) + "-1.wav";
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
  }
  ASSERT_TRUE(start());
  ASSERT_TRUE(app->audio.recording_active.load()) << status();
  std::string path = app->audio.recording.path;
  EXPECT_EQ(path.substr(path.size() - 6), "-2.wav");
  record_for(300'000'000);
  audio_recording_set_active(&app->audio, false);
  EXPECT_EQ(read_file(target), "keep");
  Wav wav;
  ASSERT_TRUE(_read_wav(path, &wav));
  EXPECT_GT(wav.info.frames, 0);
}

// A write that fails ends the recording as interrupted at the next frame;
// what was written is placed.
int64_t g_writes = 0;
int64_t _write_once(void* user, SNDFILE* file, const float* frames, int64_t count) {
  return g_writes++ == 0 ? audio_recording_file_write(user, file, frames, count) : 0;
}
TEST_F(Recording_Test, FailedWriteEndsAsInterrupted) {
  g_writes = 0;
  app->audio.services.recording_write = _write_once;
  ASSERT_TRUE(start());
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return !app->audio.recording_active.load(); }));
  std::string path = recordings() + "/" + _files_in(recordings()).at(0);
  EXPECT_EQ(status(), "Recording interrupted. Captured audio was saved to " + path);
  Wav wav;
  ASSERT_TRUE(_read_wav(path, &wav));
  EXPECT_GT(wav.info.frames, 0);
  EXPECT_LE(wav.info.frames, RECORDING_WRITE_FRAMES);
  std::vector<const Clip*> clips = _clips_on(doc, doc->audio_tracks[0]);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clip_length(clips[0]), (int64_t)((double)wav.info.frames * 1e9 / RATE));
  EXPECT_EQ(h.last_step(), "Record audio");
}

// The output device lost (or changed) under a recording: the device check
// ends the recording as interrupted and places what was captured, then
// restarts the output.
TEST_F(Recording_Test, ALostOutputEndsTheRecordingAsInterrupted) {
  ASSERT_TRUE(start());
  record_for(200'000'000);
  app->audio.restart_requested.store(true);
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return !app->audio.recording_active.load(); }));
  std::string path = recordings() + "/" + _files_in(recordings()).at(0);
  EXPECT_EQ(status(), "Recording interrupted. Captured audio was saved to " + path);
  std::vector<const Clip*> clips = _clips_on(doc, doc->audio_tracks[0]);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_GT(clip_length(clips[0]), 100'000'000);
  EXPECT_EQ(h.last_step(), "Record audio");
  EXPECT_TRUE(core_harness_frames_until(&h, [&] { return h.log().find("audio: device restarted at") != std::string::npos; }));
}

// Nothing reached the file: it is removed and no clip is placed.
int64_t _write_none(void*, SNDFILE*, const float*, int64_t) { return 0; }
TEST_F(Recording_Test, NothingWrittenLeavesNoFile) {
  int64_t steps = h.steps();
  app->audio.services.recording_write = _write_none;
  ASSERT_TRUE(start());
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return !app->audio.recording_active.load(); }));
  EXPECT_EQ(status(), "No audio was recorded.");
  EXPECT_TRUE(_files_in(recordings()).empty());
  EXPECT_TRUE(_clips_on(doc, doc->audio_tracks[0]).empty());
  EXPECT_EQ(h.steps(), steps);
}

// The file on disk is a readable WAV while the recording runs, its header
// following the writes: an editor killed mid-recording leaves it so.
TEST_F(Recording_Test, TheFileReadsWhileTheRecordingRuns) {
  ASSERT_TRUE(start());
  Wav wav;
  auto readable = [&] {
    std::vector<std::string> files = _files_in(recordings());
    return files.size() == 1 && _read_wav(recordings() + "/" + files[0], &wav) && wav.info.frames >= RATE / 5;
  };
  ASSERT_TRUE(core_harness_frames_until(&h, readable));
  EXPECT_TRUE(app->audio.recording_active.load());
  EXPECT_EQ(wav.info.channels, 1);
  EXPECT_GT(_power(wav.samples, 1, 0, 1000), 100 * _power(wav.samples, 1, 0, 1500));
  ASSERT_TRUE(run("action.run", R"({"name":"toggle_playback"})").contains("result"));
  ASSERT_TRUE(core_harness_frames(&h, 1));
  EXPECT_FALSE(app->audio.recording_active.load());
}

// Quitting while recording finishes the file and places it first.
TEST_F(Recording_Test, QuittingPlacesTheRecording) {
  ASSERT_TRUE(start());
  record_for(300'000'000);
  std::string folder = recordings();
  core_harness_stop(&h);
  std::vector<std::string> files = _files_in(folder);
  ASSERT_EQ(files.size(), 1u);
  Wav wav;
  ASSERT_TRUE(_read_wav(folder + "/" + files[0], &wav));
  EXPECT_GT(wav.info.frames, RATE / 10);
  EXPECT_NE(h.log().find("audio recording: clip placed at 0 ns"), std::string::npos);
}

}  // namespace

namespace {

// The recorded track deleted while recording: the file stays and the
// message says where; no clip and no undo step of its own.
TEST_F(Recording_Test, RemovedTrackKeepsTheFile) {
  Track_Handle recorded = doc->audio_tracks[0];
  ASSERT_TRUE(start());
  // the playhead follows the input once some has arrived
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return doc->playhead.load() > 0; }));
  track_delete(doc, recorded);
  int64_t steps = h.steps();
  audio_recording_set_active(&app->audio, false);
  std::vector<std::string> files = _files_in(recordings());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(status(), "Recording saved, but its track was removed: " + recordings() + "/" + files[0]);
  EXPECT_TRUE(_clips_on(doc, recorded).empty());
  EXPECT_EQ(h.steps(), steps);
}

}  // namespace
