#pragma once
// Monitor players: a monitor panel showing one media file by itself, with
// its own position and transport, apart from the timeline. A player carries
// a synthetic picture clip (and sound clip) spanning the whole media, so the
// ordinary frame requests, decoders, clip textures and compositor serve it.
//
// The application thread opens, closes, starts and stops players and shows
// their frames; the timeline update thread advances playing players and
// requests their frames ahead, under the players' lock.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/graphics/composite.h"
#include "src/dynamic/playback/clip_texture.h"
#include "src/dynamic/playback/frame_request.h"
#include "src/dynamic/timeline/clip.h"

struct Audio_State;
struct Logger;
struct Media_Audio_Decoder;
struct Media_File;
struct Media_Services;

constexpr int64_t MONITOR_PLAYERS_MAX = 8;
// Player lanes and picture clips lie past the track and clip pools.
constexpr uint32_t MONITOR_PLAYER_TRACK_BASE = 2048;
// Frames per second of a video stream without a usable rate.
constexpr int64_t MONITOR_PLAYER_DEFAULT_FPS = 15;
// A still image is shown as this pixel format (`last_frame_format`).
constexpr int64_t MONITOR_PLAYER_IMAGE_FORMAT = 4;
// Frames one step of the players' mix writes at most.
constexpr int64_t MONITOR_PLAYER_MIX_FRAMES = 4096;

constexpr Clip_Handle monitor_player_clip_handle(int64_t slot) {
  return 1ull << 32 | (uint64_t)(MONITOR_PLAYER_CLIP_BASE + (uint32_t)slot);
}
constexpr Track_Handle monitor_player_track_handle(int64_t slot) {
  return 1ull << 32 | (uint64_t)(MONITOR_PLAYER_TRACK_BASE + (uint32_t)slot);
}

struct Monitor_Player {
  bool in_use;
  uint32_t id;  // the owning monitor panel's handle
  Asset_Hash media;
  bool has_video;
  bool is_image;
  bool has_audio;
  int64_t duration_ns;
  int64_t fps;  // whole frames per second of the picture; 0 without video
  int32_t target_width, target_height;
  Clip_Handle clip_handle;  // also the key of the player's decode requests
  Track_Handle track_handle;  // the player's lane in the clip textures
  Clip video_clip;
  Clip audio_clip;
  // shared with the update thread; the seek target is stored before its flag
  std::atomic<int64_t> position_ns;
  std::atomic<bool> playing;
  std::atomic<bool> muted;
  std::atomic<bool> scrubbing;
  std::atomic<bool> return_to_start;
  std::atomic<bool> seek_requested;
  std::atomic<int64_t> seek_target_ns;
  // the update thread's own
  bool was_playing, was_scrubbing;
  int64_t clock_base_pos_ns, clock_base_time_ns;
  // The sound's reader, opened by the update thread on first need and closed
  // under the players' lock; `audio_media` is the record it reads, so a
  // released media can close it.
  Media_Audio_Decoder* audio_decoder = nullptr;
  const Media_File* audio_media = nullptr;
  int64_t audio_read_pos;  // next frame to read, at the output's rate
  bool audio_open_failed;  // not tried again before the next start or seek
  // the application thread's own
  GFX_Texture target;
  int64_t last_frame_pts;
  int64_t last_frame_format;
  bool has_frame;
  // what the player's composition draws, kept until the frame renders; its
  // size, place, rotation and colour steps are fixed at the open
  GFX_Composite_Layer layer;
  GFX_Composite_Effect effects[5];
};

struct Monitor_Player_Services {
  void* user;
  // Stops timeline playback as the transport's stop does.
  void (*timeline_stop)(void* user);
  // Wakes the timeline update thread once.
  void (*wake)(void* user);
};

// Records are made on first need and kept; a closed one is reused.
struct Monitor_Players {
  Monitor_Player players[MONITOR_PLAYERS_MAX];
  int64_t count;
  std::mutex lock;  // open, close and the update thread's pass
  const Media_Services* media;
  Clip_Textures* textures;
  GFX_Context* gfx;
  const Logger* logger;
  Monitor_Player_Services services;
  // the update thread's own: a start, stop or seek since the last mix, the
  // rate the players' readers were opened at, and one step's samples
  bool audio_change;
  int32_t mix_rate;
  float mix_scratch[MONITOR_PLAYER_MIX_FRAMES * 2];
};

// The open player of monitor panel `id`; null when it has none.
Monitor_Player* monitor_player_find(Monitor_Players* players, uint32_t id);

// Opens a loaded media in panel `id`'s player: the stream with the file
// index `stream_index` (an audio stream plays alone; a picture plays with
// the first audio stream), else the first picture and audio streams. The
// panel's previous player closes first. Nothing happens for a media that is
// not loaded, has neither picture nor sound, or when eight players are open.
void monitor_player_open(Monitor_Players* players, uint32_t id, Asset_Hash media, int32_t stream_index);
// Closes panel `id`'s player and drops its lane; its target stays for reuse.
void monitor_player_close(Monitor_Players* players, uint32_t id);
// Closes every player (a new or loaded project).
void monitor_player_close_all(Monitor_Players* players);
// Starts or stops a player. Starting stops the timeline and, at the end,
// rewinds to 0.
void monitor_player_set_playing(Monitor_Players* players, Monitor_Player* player, bool on);
// Stops every open player (the timeline starts).
void monitor_player_pause_all(Monitor_Players* players);

// Per frame on the application thread: looks up each player's frame at its
// position (never queueing a decode; the nearest cached frame while
// stopped), points its lane at it and marks its picture for composing.
// True when another frame is wanted: a player plays, or a still waits for
// its texture.
bool monitor_player_update(Monitor_Players* players, const Frame_Request_Context* ctx, uint64_t frame_counter);

// The composition drawing the player's frame, centred in its target and
// encoded for display; false when there is no picture to draw. The frame
// asks for it while the monitors are redrawn or a screenshot waits for it.
bool monitor_player_composite_request(Monitor_Players* players, Monitor_Player* player,
                                      GFX_Composite_Request* out);

// Per wake of the update thread, which holds the players' lock for the whole
// of its video pass (frame requests read the players' clips): seeks,
// advances playing players at rate 1 from their clock base, snapped to their
// frame grid, stops them at the end and asks for their frame and, while
// playing, the next two.
void monitor_players_step(Monitor_Players* players, Frame_Requests* requests, const Document_View* view,
                          uint64_t frame_counter, int64_t now_ns);
// Whether any open player plays (the update thread's wait).
bool monitor_players_any_playing(const Monitor_Players* players);
// Per wake of the update thread, under the players' lock, when no recording
// runs: keeps about 100 ms of the playing players' sound in the output ring
// (muted and scrubbing players are read, not heard). After a start, stop or
// seek the ring is flushed and every reader starts again at its player's
// position. False when no player plays sound: the timeline is mixed then.
bool monitor_players_mix(Monitor_Players* players, Audio_State* audio);
// The device restarted: the players' sound starts again at their positions.
void monitor_players_audio_resync(Monitor_Players* players);
// Closes the players' readers of `media` (it is being released; the update
// thread is paused).
void monitor_players_media_release(Monitor_Players* players, const Media_File* media);

// The picture clip of the open player in `slot`; null otherwise. For the
// application thread and holders of the players' lock.
const Clip* monitor_player_clip(const Monitor_Players* players, int32_t slot);
// Whether `clip` is the picture clip of an open player (any thread).
bool monitor_player_clip_open(Monitor_Players* players, Clip_Handle clip);

// Releases the players' targets (the program ends).
void monitor_players_release(Monitor_Players* players);
