// Monitor players in the running editor on lavapipe: which streams a player
// takes, its target size, the eight-player limit, start and stop against the
// timeline, the update thread's clock, the frame a player shows, and what
// players sound like through the disk audio driver.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>


#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numbers>
#include <sstream>
#include <thread>

#include "src/dynamic/main.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "tests/audio_signal.h"
#include "tests/core_harness.h"
#include "tests/png_stripes.h"

namespace {

constexpr int64_t SEC = 1'000'000'000;
const char* const COUNTER =
    "color=c=gray:s=320x240:r=30:d=20,format=yuv420p,"
    "geq=lum='if(lt(Y,64),255*mod(floor(N/pow(2,floor(X/32))),2),lum(X,Y))':cb=128:cr=128";

// The media of the suite, made once: a counter clip with sound (video is
// stream 0, audio stream 1), a sound file, a picture, a picture of odd
// width and a video turned to portrait.
struct Suite_Media {
  Temp_Folder folder;
  std::map<std::string, std::string> paths;
  bool ok = true;

  void make(const std::string& name, const std::string& args) {
    std::string path = folder.path + "/" + name;
    std::string command = "ffmpeg -hide_banner -loglevel error -y " + args + " '" + path + "'";
    ok = ok && std::system(command.c_str()) == 0;
    paths[name] = path;
  }
  Suite_Media() {
    std::string x264 = "-c:v libx264 -preset ultrafast -g 10 -bf 2 -sc_threshold 0";
    make("counter.mp4", std::string("-f lavfi -i \"") + COUNTER + "\" -f lavfi -i sine=d=20 " + x264 +
                            " -c:a aac -shortest");
    make("tone.wav", "-f lavfi -i sine=d=2");
    // 440 Hz for a second, then 880 Hz; long enough to play on while a busy
    // machine makes the device wait
    make("steps.wav", "-f lavfi -i sine=f=440:d=1 -f lavfi -i sine=f=880:d=4 -filter_complex concat=n=2:v=0:a=1");
    make("high.wav", "-f lavfi -i sine=f=660:d=5");
    make("still.png", "-f lavfi -i color=c=red:s=64x48 -frames:v 1");
    make("odd.png", "-f lavfi -i color=c=blue:s=1920x1080,scale=1919:1080 -frames:v 1");
    make("wide.mp4", "-f lavfi -i color=c=blue:s=1920x1080:r=30:d=0.5 -pix_fmt yuv420p " + x264);
    make("phone.mp4", "-i '" + paths["wide.mp4"] + "' -c copy -metadata:s:v:0 rotate=90");
  }
};
Suite_Media* g_media = nullptr;

struct Monitor_Player_Test : testing::Test {
  static void SetUpTestSuite() {
    if (!g_media) g_media = new Suite_Media();
  }
  static void TearDownTestSuite() {
    delete g_media;
    g_media = nullptr;
  }

  Core_Harness h;
  App_State* app = nullptr;
  Monitor_Players* players = nullptr;
  std::map<std::string, Asset_Hash> hashes;

  void SetUp() override {
    ASSERT_TRUE(g_media->ok);
    Core_Harness_Options options;
    options.graphics = true;
    core_harness_start(&h, options);
    app = h.app();
    players = &app->monitor_players;
  }
  void TearDown() override { core_harness_stop(&h); }

  Asset_Hash load(const std::string& name) {
    if (hashes.count(name)) return hashes[name];
    Asset_Hash hash = 0;
    EXPECT_NE(core_harness_load_media(&h, g_media->paths[name], &hash), nullptr) << name;
    return hashes[name] = hash;
  }
  Monitor_Player* open(uint32_t panel, const std::string& name, int32_t stream) {
    monitor_player_open(players, panel, load(name), stream);
    return monitor_player_find(players, panel);
  }
  int64_t open_count() const {
    int64_t n = 0;
    for (int64_t i = 0; i < players->count; i++) n += players->players[i].in_use;
    return n;
  }
  GFX_Texture_Desc target_desc(const Monitor_Player* p) {
    bool ok = false;
    const GFX_Texture_Desc* d = app->gfx->get_texture_desc(app->gfx, p->target, &ok);
    EXPECT_TRUE(ok);
    return ok ? *d : GFX_Texture_Desc{};
  }
};

TEST_F(Monitor_Player_Test, StreamsAreChosenByTheIndexAskedFor) {
  struct Case {
    const char* name;
    std::string media;
    int32_t stream;
    bool video, image, audio;
    int32_t picture_stream, sound_stream;
  };
  const Case cases[] = {
      {"the audio stream plays alone", "counter.mp4", 1, false, false, true, -1, 1},
      {"the video stream plays with the first audio", "counter.mp4", 0, true, false, true, 0, 1},
      {"an unknown index takes the first of each", "counter.mp4", 7, true, false, true, 0, 1},
      {"a sound file", "tone.wav", 0, false, false, true, -1, 0},
      {"a picture", "still.png", 0, false, true, false, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Monitor_Player* p = open(5, c.media, c.stream);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->has_video, c.video);
    EXPECT_EQ(p->is_image, c.image);
    EXPECT_EQ(p->has_audio, c.audio);
    EXPECT_EQ(open_count(), 1) << "one player per panel";
    if (c.picture_stream >= 0) {
      EXPECT_EQ(p->video_clip.stream_index, c.picture_stream);
      EXPECT_EQ(p->video_clip.type, c.image ? Clip_Type::image : Clip_Type::video);
      EXPECT_EQ(p->video_clip.handle, monitor_player_clip_handle(p - players->players));
      EXPECT_NE(p->target, GFX_TEXTURE_NONE);
    } else {
      // a target an earlier picture left in the record stays for reuse, unused
      GFX_Composite_Request r;
      EXPECT_FALSE(monitor_player_composite_request(players, p, &r)) << "no picture, nothing drawn";
    }
    if (c.sound_stream >= 0) {
      EXPECT_EQ(p->audio_clip.stream_index, c.sound_stream);
      EXPECT_EQ(p->audio_clip.type, Clip_Type::audio);
    }
    EXPECT_EQ(p->position_ns.load(), 0);
    EXPECT_FALSE(p->playing.load());
  }
  // the counter clip plays 20 s at 30 whole frames a second
  Monitor_Player* p = open(5, "counter.mp4", 0);
  EXPECT_EQ(p->fps, 30);
  EXPECT_NEAR((double)p->duration_ns, 20.0 * SEC, 0.1 * SEC);
  EXPECT_EQ(p->video_clip.track_end_ts, p->duration_ns);
  EXPECT_TRUE(app->media_jobs.services.media_get(app->media_jobs.services.user, hashes["counter.mp4"])
                  ->stream_tasks_wanted.load())
      << "opening builds the waveform and colour strip";
}

TEST_F(Monitor_Player_Test, TargetsAreThePictureSizeRoundedUpToEven) {
  struct Case {
    std::string media;
    int32_t w, h;
  };
  const Case cases[] = {{"odd.png", 1920, 1080}, {"phone.mp4", 1080, 1920}, {"still.png", 64, 48}};
  for (const Case& c : cases) {
    Monitor_Player* p = open(3, c.media, 0);
    ASSERT_NE(p, nullptr) << c.media;
    EXPECT_EQ(p->target_width, c.w) << c.media;
    EXPECT_EQ(p->target_height, c.h) << c.media;
    GFX_Texture_Desc d = target_desc(p);
    EXPECT_EQ(d.size[0], c.w) << c.media;
    EXPECT_EQ(d.size[1], c.h) << c.media;
    EXPECT_EQ(d.format, GFX_Pixel_Format::RGBA8_UNORM);
  }
}

// A still's texture is made in the frame after the one that marks it used:
// the update asks for that frame, else an idle editor shows black; once, so
// a texture that could not be made does not keep the editor busy.
TEST_F(Monitor_Player_Test, AStillAsksForTheFrameThatMakesItsTexture) {
  Monitor_Player* p = open(4, "still.png", 0);
  ASSERT_NE(p, nullptr);
  Media_File* m = app->media_jobs.services.media_get(app->media_jobs.services.user, hashes["still.png"]);
  ASSERT_NE(m, nullptr);
  Media_File* media[] = {m};
  Frame_Request_Context ctx = {&app->timeline_update.requests, nullptr, 1.0, 0, 0};
  uint64_t frame = app->platform->frame_count + 10;
  EXPECT_TRUE(monitor_player_update(players, &ctx, frame)) << "the texture's frame is asked for";
  EXPECT_FALSE(monitor_player_update(players, &ctx, frame + 1)) << "no texture came: not asked again";
  EXPECT_FALSE(p->has_frame);
  image_textures_update(app->gfx, media, frame + 2);
  EXPECT_FALSE(monitor_player_update(players, &ctx, frame + 2)) << "shown, the still wants no more frames";
  EXPECT_TRUE(p->has_frame);
}

TEST_F(Monitor_Player_Test, EightPanelsPlayAtOnceAndANinthOpenDoesNothing) {
  for (uint32_t panel = 1; panel <= 8; panel++) {
    Monitor_Player* p = open(panel, "tone.wav", 0);
    ASSERT_NE(p, nullptr) << panel;
    monitor_player_set_playing(players, p, true);
  }
  EXPECT_EQ(open(9, "tone.wav", 0), nullptr);
  EXPECT_EQ(open_count(), 8);
  for (uint32_t panel = 1; panel <= 8; panel++) EXPECT_TRUE(monitor_player_find(players, panel)->playing.load());
  // a closed record is reused by the next open, slot and handles included
  Monitor_Player* third = monitor_player_find(players, 3);
  monitor_player_close(players, 3);
  EXPECT_EQ(monitor_player_find(players, 3), nullptr);
  EXPECT_EQ(open(9, "tone.wav", 0), third);
  EXPECT_EQ(third->track_handle, monitor_player_track_handle(2));
  EXPECT_FALSE(third->playing.load());
  monitor_player_close_all(players);
  EXPECT_EQ(open_count(), 0);
  EXPECT_EQ(players->count, 8);
}

TEST_F(Monitor_Player_Test, PlayersAndTheTimelineNeverPlayTogether) {
  Monitor_Player* p = open(2, "tone.wav", 0);
  ASSERT_NE(p, nullptr);
  playback_set_active(app, true);
  ASSERT_TRUE(app->transport.playing);
  monitor_player_set_playing(players, p, true);
  EXPECT_TRUE(p->playing.load());
  EXPECT_FALSE(app->transport.playing) << "a player starting stops the timeline";
  playback_set_active(app, true);
  EXPECT_TRUE(app->transport.playing);
  EXPECT_FALSE(p->playing.load()) << "the timeline starting stops the player";
}

TEST_F(Monitor_Player_Test, PlayAtTheEndRewindsToTheStart) {
  Monitor_Player* p = open(2, "tone.wav", 0);
  ASSERT_NE(p, nullptr);
  p->position_ns.store(p->duration_ns);
  auto start = std::chrono::steady_clock::now();
  // the update thread plays on from 0 at rate 1, so the position is never
  // ahead of the time since the start (a busy machine may let it run far)
  auto played_on_from_0 = [&] {
    int64_t position = p->position_ns.load();
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    return position <= since.count();
  };
  monitor_player_set_playing(players, p, true);
  EXPECT_EQ(p->seek_target_ns.load(), 0);
  EXPECT_TRUE(played_on_from_0());
  EXPECT_TRUE(p->playing.load());
  // the update thread takes the seek and plays on from there
  auto taken = [&] { return !p->seek_requested.load(); };
  ASSERT_TRUE(core_harness_frames_until(&h, taken));
  EXPECT_TRUE(played_on_from_0());
}

// The update thread's pass with a fake clock, on players made by hand.
TEST(Monitor_Player_Step, PositionsFollowTheClockSnappedToTheFrameGrid) {
  constexpr int64_t MS = 1'000'000;
  struct Case {
    const char* name;
    bool video;
    bool playing;
    bool return_to_start;
    int64_t seek;   // -1 none
    int64_t later;  // ns after the first pass
    int64_t position;
    bool still_playing;
  };
  const Case cases[] = {
      {"plays at rate 1 on the 25 fps grid", true, true, false, -1, 50 * MS, 40 * MS, true},
      {"sound alone is not snapped", false, true, false, -1, 50 * MS, 50 * MS, true},
      {"stops at the end", true, true, false, -1, 1200 * MS, 1000 * MS, false},
      {"or back at the start", true, true, true, -1, 1200 * MS, 0, false},
      {"a seek while stopped lands exactly", true, false, false, 310 * MS, 500 * MS, 310 * MS, false},
      {"a seek while playing restarts the clock there", true, true, false, 300 * MS, 100 * MS, 400 * MS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto players = std::make_unique<Monitor_Players>();
    Media_Services media = {};
    Frame_Requests requests = {};
    requests.media = &media;
    Document_View view = {};
    players->media = &media;
    players->count = 1;
    Monitor_Player* p = &players->players[0];
    p->in_use = true;
    p->has_video = c.video;
    p->fps = c.video ? 25 : 0;
    p->duration_ns = SEC;
    p->return_to_start.store(c.return_to_start);
    p->playing.store(c.playing);
    std::lock_guard hold(players->lock);
    int64_t t0 = 7 * SEC;
    monitor_players_step(players.get(), &requests, &view, 1, t0);
    if (c.seek >= 0) {
      p->seek_target_ns.store(c.seek);
      p->seek_requested.store(true);
      monitor_players_step(players.get(), &requests, &view, 2, t0 + 10 * MS);
      t0 += 10 * MS;
    }
    monitor_players_step(players.get(), &requests, &view, 3, t0 + c.later);
    EXPECT_EQ(p->position_ns.load(), c.position);
    EXPECT_EQ(p->playing.load(), c.still_playing);
    EXPECT_FALSE(p->seek_requested.load());
  }
}

// Frame N is frame N in a player: sought to frame 47 (1 s + 17 at 30 fps),
// the player's lane shows that frame, and a screenshot of its monitor reads
// 47 in the stripes, named after the media and the player's position.
TEST_F(Monitor_Player_Test, APlayerShowsTheFrameAtItsPositionAndItsScreenshotReadsIt) {
  Monitor_Player* p = open(0x10001, "counter.mp4", 0);
  ASSERT_NE(p, nullptr);
  Media_File* m = app->media_jobs.services.media_get(app->media_jobs.services.user, hashes["counter.mp4"]);
  auto indexed = [&] { return m->streams[0].gradient && m->streams[0].gradient->intraframe_ready.load(); };
  ASSERT_TRUE(core_harness_frames_until(&h, indexed));
  const Video_Frame_Index& index = m->streams[0].gradient->index;
  int64_t pts47 = index.frames[(size_t)index.start_index + 47].pts;
  p->seek_target_ns.store((47 * SEC + 29) / 30);
  p->seek_requested.store(true);
  auto shown = [&] {
    auto it = app->clip_textures.lanes.find(p->track_handle);
    return p->has_frame && it != app->clip_textures.lanes.end() && it->second.pts == pts47 && p->last_frame_pts == pts47;
  };
  ASSERT_TRUE(core_harness_frames_until(&h, shown));

  app->editor.last_active_monitor = p->id;
  ASSERT_TRUE(action_queue_append(app, Action_Type::screenshot_monitor, action_params_none()));
  nlohmann::json status;
  auto written = [&] {
    status = core_script_run(&h, "screenshot.status")["result"];
    return status["busy"] == false && !status["paths"].empty();
  };
  // the first composition of its kind compiles a kernel: seconds on lavapipe under a sanitiser
  ASSERT_TRUE(core_harness_frames_until(&h, written, nullptr, 120 * SEC));
  std::string path = status["paths"][0];
  EXPECT_NE(path.find("/screenshots/counter_00-00-01-17.png"), std::string::npos) << path;
  Png_Pixels png = png_read(path);
  ASSERT_FALSE(png.rgba.empty()) << path;
  EXPECT_EQ(png.width, 320);
  EXPECT_EQ(png.height, 240);
  EXPECT_EQ(png_stripe_code(png), 47);
  // the grey below the stripes, encoded for display as the monitor shows it
  EXPECT_NEAR(png.red(160, 200), 128, 4);

  // played on and stopped, it shows the frame it stopped on
  monitor_player_set_playing(players, p, true);
  auto later = [&] { return p->position_ns.load() > 2 * SEC; };
  ASSERT_TRUE(core_harness_frames_until(&h, later, nullptr, 120 * SEC));
  monitor_player_set_playing(players, p, false);
  ASSERT_TRUE(core_harness_frames(&h, 2));  // the update thread's last pass while playing
  // a slow frame can let the clock run past the end: the player then stops there
  int64_t position = p->position_ns.load();
  ASSERT_LE(position, p->duration_ns);
  int64_t last = (int64_t)index.frames.size() - index.start_index - 1;
  int64_t frame = std::min(position * 30 / SEC, last);
  EXPECT_EQ(sequence_frame_start(position * 30 / SEC, 30), position) << "on the frame grid";
  auto shows = [&](int64_t n) {
    int64_t pts = index.frames[(size_t)(index.start_index + n)].pts;
    return [this, p, pts] { return p->last_frame_pts == pts && app->clip_textures.lanes[p->track_handle].pts == pts; };
  };
  ASSERT_TRUE(core_harness_frames_until(&h, shows(frame), nullptr, 120 * SEC)) << frame;

  // sought to its very end, it shows the last frame, never asked for before
  p->seek_target_ns.store(p->duration_ns);
  p->seek_requested.store(true);
  ASSERT_TRUE(core_harness_frames_until(&h, shows(last), nullptr, 120 * SEC)) << last;
}

// Decode jobs run on workers: the clip that asked is looked up in the newest
// snapshot (or among the open players), and a job for one gone since it was
// queued does no work.
TEST_F(Monitor_Player_Test, DecodeJobsAskWhetherTheirClipStillExists) {
  const Decoder_Services& d = app->decoder_services;
  ASSERT_NE(d.clip_resolves, nullptr);
  Monitor_Player* p = open(4, "counter.mp4", 0);
  ASSERT_NE(p, nullptr);
  Timeline_Document* doc = app->project.timeline;
  Clip* clip = media_init_clip(doc, hashes["counter.mp4"], Clip_Type::video, 0, doc->video_tracks[0]);
  ASSERT_NE(clip, nullptr);
  Clip_Handle timeline_clip = clip->handle, player_clip = p->clip_handle;
  doc->timeline_revision++;
  ASSERT_TRUE(core_harness_frames(&h, 1));
  struct Case {
    const char* name;
    uint64_t clip;
    bool resolves;
  };
  const Case before[] = {
      {"a timeline clip", timeline_clip, true},
      {"the same slot, another generation", timeline_clip + (1ull << 32), false},
      {"an open player's clip", player_clip, true},
      {"a player slot never opened", monitor_player_clip_handle(5), false},
  };
  for (const Case& c : before) EXPECT_EQ(d.clip_resolves(d.user, c.clip), c.resolves) << c.name;
  clip_delete(doc, timeline_clip);
  doc->timeline_revision++;
  monitor_player_close(players, 4);
  ASSERT_TRUE(core_harness_frames(&h, 1));
  EXPECT_FALSE(d.clip_resolves(d.user, timeline_clip)) << "deleted";
  EXPECT_FALSE(d.clip_resolves(d.user, player_clip)) << "closed";
}

// A screenshot of a monitor whose player closed, or plays sound alone, has
// no picture to wait for: the capture is dropped, not left busy.
TEST_F(Monitor_Player_Test, AScreenshotOfAMonitorWithoutAPictureIsDropped) {
  for (const char* media : {"still.png", "tone.wav"}) {
    SCOPED_TRACE(media);
    Monitor_Player* p = open(0x10001, media, 0);
    ASSERT_NE(p, nullptr);
    app->screenshot.source_player = p->id;
    app->screenshot.stage = screenshot_requested;
    if (p->is_image) monitor_player_close(players, p->id);
    ASSERT_TRUE(core_harness_frames(&h, 3));
    EXPECT_EQ(app->screenshot.stage, screenshot_idle);
    EXPECT_EQ(core_script_run(&h, "screenshot.status")["result"]["busy"], false);
    EXPECT_TRUE(app->screenshot.paths.empty());
  }
}

// ---- sound

// The editor without graphics, its output going to a file through SDL's disk
// driver: players of sound files, heard.
struct Monitor_Player_Sound : Monitor_Player_Test {
  std::string output;

  void SetUp() override {
    ASSERT_TRUE(g_media->ok);
    output = h.folder.path + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    core_harness_start(&h);
    app = h.app();
    players = &app->monitor_players;
    // the device opens on a start-up worker, behind the font scan: slow on a busy machine
    ASSERT_TRUE(core_harness_frames_until(
        &h, [&] { return app->audio.output_ready.load() && app->audio.sample_rate.load() > 0; }, nullptr,
        120'000'000'000))
        << audio_log();
  }
  std::string audio_log() const {
    std::istringstream in(read_file(h.log_path));
    std::string line, lines;
    while (std::getline(in, line)) {
      if (line.find("audio") != std::string::npos || line.find("busy") != std::string::npos) lines += line + "\n";
    }
    return lines;
  }
  void TearDown() override {
    core_harness_stop(&h);
    unsetenv("SDL_DISKAUDIOFILE");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void seek(Monitor_Player* p, int64_t to) {
    p->seek_target_ns.store(to);
    p->seek_requested.store(true);
  }
  std::vector<float> written() {
    std::string bytes = read_file(output);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }
  // Frames until the device has played `frames` frames past the first sound.
  bool sound_for(int64_t frames) {
    return core_harness_frames_until(&h, [&] {
      std::vector<float> s = written();
      int64_t onset = signal_onset(s, 1e-3f);
      return onset >= 0 && (int64_t)s.size() / 2 >= onset + frames;
    });
  }
  // The output written so far, once the device closed.
  std::vector<float> heard() {
    core_harness_stop(&h);
    return written();
  }
};

// Amplitude of the `hz` component of the left channel over frames [from, to).
double tone_level(const std::vector<float>& s, int64_t from, int64_t to, int32_t rate, double hz) {
  return signal_tone_level(s, 2, 0, from, to, rate, hz);
}

// A mono sine of FFmpeg's (1/8) in each of the two output channels.
const double LEVEL = 0.125 * std::numbers::sqrt2 / 2;

// A sound plays from the player's position (sought into its second half, it
// is heard at 880 Hz, never its first half's 440), two players are heard
// together, a muted one is read but not heard, and one that is scrubbed is
// silent until the scrub ends, then heard from where the scrub left it.
TEST_F(Monitor_Player_Sound, PlayersAreHeardFromTheirPositions) {
  struct Case {
    const char* name;
    const char* second;  // a second player, "" none
    bool second_muted;
    bool scrub;  // the first player starts scrubbed, released at 1.35 s
    double present[2];
    double absent[2];
  };
  const Case cases[] = {
      {"one player, sought", "", false, false, {880, 0}, {440, 660}},
      {"two players", "high.wav", false, false, {880, 660}, {440, 0}},
      {"the second muted", "high.wav", true, false, {880, 0}, {440, 660}},
      {"scrubbed, then released", "", false, true, {880, 0}, {440, 660}},
  };
  int32_t rate = app->audio.sample_rate.load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) {
      core_harness_stop(&h);
      hashes.clear();
      SetUp();
    }
    Monitor_Player* p = open(1, "steps.wav", 0);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->has_audio);
    p->scrubbing.store(c.scrub);
    seek(p, c.scrub ? 1'000'000'000 : 1'200'000'000);
    Monitor_Player* q = *c.second ? open(2, c.second, 0) : nullptr;
    if (*c.second) {
      ASSERT_NE(q, nullptr);
      q->muted.store(c.second_muted);
    }
    int64_t begin = (int64_t)written().size() / 2;
    {
      // both start in one pass of the update thread
      std::lock_guard hold(players->lock);
      if (q) monitor_player_set_playing(players, q, true);
      monitor_player_set_playing(players, p, true);
    }
    if (c.scrub) {
      ASSERT_TRUE(core_harness_frames_until(&h, [&] { return p->position_ns.load() >= 1'350'000'000; }));
      p->scrubbing.store(false);
    }
    // past the fade-in, a fifth of a second
    int64_t skip = rate / 40, span = rate / 5;
    ASSERT_TRUE(sound_for(skip + span));
    std::vector<float> s = heard();
    int64_t onset = signal_onset(s, 1e-3f);
    ASSERT_GE(onset, 0) << "nothing heard in " << s.size() / 2 << " frames";
    if (c.scrub) {
      EXPECT_GE(onset - begin, rate / 4) << "heard while scrubbed";  // 0.35 s of it
    }
    int64_t from = onset + skip, to = from + span;
    ASSERT_LE(2 * to, (int64_t)s.size());
    for (double hz : c.present) {
      if (hz > 0) {
        // a busy machine may starve the device for a moment, which only lowers it
        double level = tone_level(s, from, to, rate, hz);
        EXPECT_GT(level, LEVEL / 2) << hz << " Hz";
        EXPECT_LT(level, LEVEL * 1.05) << hz << " Hz";
      }
    }
    for (double hz : c.absent) {
      if (hz > 0) {
        EXPECT_LT(tone_level(s, from, to, rate, hz), 0.005) << hz << " Hz";
      }
    }
  }
}

// A quit that finds a worker in a task longer than the default wait for it
// still closes the audio device, so the next editor in the process (SDL
// opens one output of the disk driver at a time) gets its own.
TEST_F(Monitor_Player_Sound, AWorkerBusyAtTheQuitLeavesTheNextEditorItsOutput) {
  pool_add_task(app->app_pool, nullptr, [](Pool_Task*) { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); },
                nullptr, 0);
  // as the harness's stop quits, but past its own wait for idle workers
  app_fini(h.platform.get());
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "the output is still open\n" << audio_log();
  core_harness_stop(&h);
  hashes.clear();
  SetUp();
}

// A player whose media is removed while it plays lets go of its reader and
// goes silent; the editor keeps running (under the sanitizers, nothing reads
// the released file).
TEST_F(Monitor_Player_Sound, RemovingThePlayedMediaClosesItsReader) {
  Monitor_Player* p = open(1, "high.wav", 0);
  ASSERT_NE(p, nullptr);
  monitor_player_set_playing(players, p, true);
  auto reading = [&] {
    std::lock_guard hold(players->lock);
    return p->audio_decoder != nullptr;
  };
  ASSERT_TRUE(core_harness_frames_until(&h, reading));
  int32_t rate = app->audio.sample_rate.load();
  ASSERT_TRUE(sound_for(rate / 5));
  media_schedule_remove(&app->media_jobs, hashes["high.wav"], true);
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return app->media_jobs.removals.empty(); }));
  EXPECT_FALSE(h.media_listed(hashes["high.wav"]));
  EXPECT_FALSE(reading());
  // frames the device has taken by now (the driver writes each buffer it plays)
  int64_t played = (int64_t)read_file(output).size() / (2 * sizeof(float));
  ASSERT_GT(played, rate / 10);
  ASSERT_TRUE(core_harness_frames_until(&h, [&] { return (int64_t)written().size() / 2 > played + rate / 2; }));
  EXPECT_FALSE(reading()) << "opened again on a removed media";
  std::vector<float> s = heard();
  // the file holds what the device took: what was queued before the removal
  // plays out within a fifth of a second, silence after it
  int64_t from = played + rate / 5, to = (int64_t)s.size() / 2;
  ASSERT_GT(to - from, rate / 10);
  EXPECT_GT(tone_level(s, played - rate / 10, played, rate, 660), 0.05) << "heard before the removal";
  float loudest = 0;
  for (int64_t i = from; i < to; i++) loudest = std::max(loudest, std::fabs(s[(size_t)(2 * i)]));
  EXPECT_LT(loudest, 1e-3f);
}

}  // namespace
