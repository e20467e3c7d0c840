/*
 * Runs up to eight single-media players that borrow the timeline's decode, texture and compositing
 * paths by posing as clips. An open picks the streams and builds the clips, the target and a fixed
 * layer. From then on the update thread turns elapsed time into a position, requests frames ahead
 * and mixes sound, while the application thread looks up the frame at that position, points the
 * player's lane at it and hands out a one-layer composition. The two threads meet in the atomics
 * of each player, and the players' lock covers opening, closing and reader lifetime. Slots outlive
 * a close, so handles and targets are reused.
 */
#include "src/dynamic/playback/monitor_player.h"

#include <cmath>

#include "src/dynamic/audio/audio.h"
#include "src/dynamic/audio/mixer.h"
#include "src/dynamic/decoder/audio.h"
#include "src/dynamic/graphics/graphics.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/media/registry.h"
#include "src/dynamic/playback/geometry.h"

namespace {

bool _is_picture(const Media_Stream& s) {
  return s.kind == Media_Stream_Kind::video || s.kind == Media_Stream_Kind::picture;
}

// The synthetic clip of a player's stream: the whole media from 0.
Clip _player_clip(const Monitor_Player* p, const Media_Stream& s, Clip_Type type) {
  // Zeroed first, so whatever is not set below, offsets and effects included, stays zero. The
  // handles, media and duration are read from the player and must be filled in before this is
  // called.
  Clip c = {};
  c.type = type;
  c.handle = p->clip_handle;
  c.track = p->track_handle;
  c.src = p->media;
  c.stream_index = s.index;
  c.track_end_ts = p->duration_ns;
  c.speed = 1;
  c.time_base_num = s.time_base_num;
  c.time_base_den = s.time_base_den;
  return c;
}

// Clears both pointers together: audio_media names a record just while a reader on it exists,
// which the release by media relies on to find the readers it must close.
void _audio_close(Monitor_Player* p) {
  media_audio_decoder_close(p->audio_decoder);
  p->audio_decoder = nullptr;
  p->audio_media = nullptr;
}

// Every field back to what a newly made record holds.
void _reset(Monitor_Player* p) {
  // The two handles and the target are left alone. They belong to the slot and carry over from one
  // open to the next, which lets a reopened slot keep a texture of the right size.
  _audio_close(p);
  p->in_use = false;
  p->id = 0;
  p->media = 0;
  p->has_video = p->is_image = p->has_audio = false;
  p->duration_ns = 0;
  p->fps = 0;
  p->target_width = p->target_height = 0;
  p->video_clip = {};
  p->audio_clip = {};
  p->position_ns.store(0, std::memory_order_relaxed);
  p->playing.store(false, std::memory_order_relaxed);
  p->muted.store(false, std::memory_order_relaxed);
  p->scrubbing.store(false, std::memory_order_relaxed);
  p->return_to_start.store(false, std::memory_order_relaxed);
  p->seek_requested.store(false, std::memory_order_relaxed);
  p->seek_target_ns.store(0, std::memory_order_relaxed);
  p->was_playing = p->was_scrubbing = false;
  p->clock_base_pos_ns = p->clock_base_time_ns = 0;
  p->audio_read_pos = 0;
  p->audio_open_failed = false;
  p->last_frame_pts = 0;
  p->last_frame_format = 0;
  p->has_frame = false;
  p->layer = {};
}

// Rounded, then up to even: video encoders and chroma planes want even sizes.
int32_t _even(float v) {
  // 853.3 rounds to 853 and becomes 854; 1080.2 rounds to 1080 and stays.
  int32_t n = (int32_t)std::lround(v);
  return n + (n & 1);
}

// The geometry and effect helpers ask for a document view, but a player's clip belongs to no
// document. The view is static so that the returned reference stays valid after the call.
const Document_View& _no_document() {
  static const Document_View none = {};
  return none;
}

void _wake(const Monitor_Players* players) {
  if (players->services.wake) players->services.wake(players->services.user);
}

// Frame f of a grid of `fps` frames per second, and its first nanosecond.
int64_t _snap(int64_t position, int64_t fps) {
  // At 25 fps a position of 130,000,000 ns gives 3.25, cut to frame 3, which starts at 120,000,000
  // ns. The product is 128 bits wide so that it cannot overflow before the division.
  if (fps < 1 || position < 1) return 0;
  __int128 f = (__int128)position * fps / 1'000'000'000;
  if (f > UINT32_MAX) f = UINT32_MAX;
  return sequence_frame_start((int64_t)f, fps);
}

void _make_target(Monitor_Players* players, Monitor_Player* p) {
  GFX_Context* gfx = players->gfx;
  if (!gfx) return;
  // A reused slot may still hold the target of its previous media. One of the same size is kept; a
  // different size, or a handle the graphics context does not know, is released and replaced.
  if (p->target != GFX_TEXTURE_NONE) {
    bool known = false;
    const GFX_Texture_Desc* d = gfx->get_texture_desc(gfx, p->target, &known);
    if (known && d->size[0] == p->target_width && d->size[1] == p->target_height) return;
    gfx->release_texture(gfx, p->target);
    p->target = GFX_TEXTURE_NONE;
  }
  // Tested after the release, so a player without a usable size ends up with no target and its
  // composite request returns false.
  if (p->target_width < 1 || p->target_height < 1) return;
  GFX_Texture_Desc desc = {{p->target_width, p->target_height, 1}, GFX_Pixel_Format::RGBA8_UNORM,
                           (uint8_t)(GFX_HAS_SRV | GFX_HAS_UAV), GFX_Texture_Dim::DIM_2D};
  p->target = gfx->create_texture(gfx, desc, nullptr, 0, "monitor_player_target");
}

void _frame_shown(Monitor_Players* players, Monitor_Player* p, int64_t pts, int64_t format) {
  // The lookup repeats on each update, also while stopped, and comparing timestamps keeps an
  // unchanged frame from causing a redraw. has_frame is tested too because a reset leaves
  // last_frame_pts at 0, which may be the first frame's real timestamp.
  if (!p->has_frame || pts != p->last_frame_pts) {
    p->last_frame_pts = pts;
    gfx_monitor_redraw(players->gfx);
  }
  p->last_frame_format = format;
  p->has_frame = true;
}

// True when the picture waits for its texture, which the next frame makes
// from the use marked here: an idle editor would otherwise stay black. Asked
// once per wait, so a texture that cannot be made does not keep it busy.
bool _update_image(Monitor_Players* players, Monitor_Player* p, uint64_t frame_counter) {
  const Media_Services* m = players->media;
  Media_File* media = media_lookup(m, p->media);
  if (!media || media->remove_pending.load(std::memory_order_acquire)) return false;
  const Media_Stream* s = media_stream_find(media, p->video_clip.stream_index);
  if (!s || s->kind != Media_Stream_Kind::picture) return false;
  // The exchange marks the use and returns the previous mark in one step. At frame 100 a previous
  // mark of 90 means the wait has just begun, so one more frame is requested; a previous mark of
  // 99 means it was already asked for, since 99 + 1 is not below 100.
  uint64_t marked = std::atomic_ref<uint64_t>(s->last_used_frame).exchange(frame_counter, std::memory_order_relaxed);
  auto texture = (GFX_Texture)std::atomic_ref<uint32_t>(s->texture).load(std::memory_order_acquire);
  if (texture == GFX_TEXTURE_NONE) return s->decoded_data != nullptr && marked + 1 < frame_counter;
  auto it = players->textures->lanes.find(p->track_handle);
  // The lane is rewritten and the monitor redrawn when the still's texture is new to the lane, for
  // example after the first upload or when the texture was made again. Otherwise the update costs
  // a lookup.
  if (it == players->textures->lanes.end() || it->second.texture != texture) {
    Composite_Element e = {};
    e.clip = p->clip_handle;
    e.frame.texture = texture;
    clip_texture_upload(players->textures, p->track_handle, e, media);
    gfx_monitor_redraw(players->gfx);
  }
  p->last_frame_format = MONITOR_PLAYER_IMAGE_FORMAT;
  p->has_frame = true;
  return false;
}

// A player at its end (stopped there, sought there, or a late pass that
// jumped past it) shows the last frame: the start of the last frame on its
// grid, which every time base maps inside the stream.
int64_t _picture_time(const Monitor_Player* p, int64_t position) {
  // One second at 25 fps: (25,000,000,000 - 1) / 1,000,000,000 is 24, so the picture comes from
  // 960 ms. Without the subtraction a duration ending exactly on a frame boundary would give frame
  // 25, which starts at the end itself.
  if (position < p->duration_ns || p->fps < 1 || p->duration_ns < 1) return position;
  int64_t last = (int64_t)(((__int128)p->duration_ns * p->fps - 1) / 1'000'000'000);
  return sequence_frame_start(last, p->fps);
}

void _update_video(Monitor_Players* players, Monitor_Player* p, const Frame_Request_Context* ctx) {
  Clip_Stream resolved = clip_video_stream_ready(players->media, &p->video_clip);
  if (!resolved.stream) return;
  int64_t key, target;
  int64_t t = _picture_time(p, p->position_ns.load(std::memory_order_acquire));
  if (!clip_decode_window_at(&p->video_clip, resolved.stream, t, &key, &target)) return;
  Composite_Element e = {};
  bool found = false;
  bool stopped = !p->playing.load(std::memory_order_acquire);
  bool substituted = frame_send_request(ctx, p->clip_handle, key, target, false, stopped, false, false, &e, &found);
  // With neither the wanted frame nor a substitute, the lane and has_frame stay as they were, so
  // the previous picture remains up until a later update finds something.
  if (!found && !substituted) return;
  clip_texture_upload(players->textures, p->track_handle, e, resolved.media);
  _frame_shown(players, p, e.frame.pts, (int64_t)e.frame.format);
}

// The target size and the layer's fixed part: the source's geometry and
// colour steps do not change while the player is open.
void _layer_prepare(const Media_Services* m, const Media_Stream* picture, Monitor_Player* p) {
  // Reads the player's video clip, so that must be built first. Pixel aspect widens the picture:
  // 1440x1080 at 4:3 pixels becomes 1920x1080.
  Clip_Source_Geometry g = clip_source_geometry(&_no_document(), m, &p->video_clip, 0);
  float w = g.size[0] * g.pixel_aspect, h = g.size[1];
  bool swap = g.rotation_degrees == 90 || g.rotation_degrees == 270;
  p->target_width = _even(swap ? h : w);
  p->target_height = _even(swap ? w : h);

  GFX_Composite_Layer* layer = &p->layer;
  *layer = {};
  layer->size[0] = w;
  layer->size[1] = h;
  // The layer keeps its unrotated size and is centred, then turned about its middle. A 1920x1080
  // picture rotated by 90 degrees has a 1080x1920 target and sits at (-420, 420); the turn makes
  // it fill the target exactly.
  layer->position[0] = ((float)p->target_width - w) / 2;
  layer->position[1] = ((float)p->target_height - h) / 2;
  layer->opacity = 1;
  Clip_Color_Source color = clip_color_source(picture);
  Clip_Color_Descriptor d = clip_color_descriptor(&_no_document(), &p->video_clip, &color);
  layer->color_conversion = d.color_conversion;
  layer->tone_map_white = d.tone_map_white;
  if (g.rotation_degrees != 0) {
    layer->anchor_x = w / 2;
    layer->anchor_y = h / 2;
    // Degrees become turns with the opposite sign: 90 gives -0.25.
    layer->rotation_turns = (float)g.rotation_degrees / -360;
  }
}

}  // namespace

Monitor_Player* monitor_player_find(Monitor_Players* players, uint32_t id) {
  for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) {
    Monitor_Player* p = &players->players[i];
    // A closed slot keeps its old id until it is reused, so the id alone would also find closed
    // players.
    if (p->in_use && p->id == id) return p;
  }
  return nullptr;
}

void monitor_player_open(Monitor_Players* players, uint32_t id, Asset_Hash media_hash, int32_t stream_index) {
  const Media_Services* m = players->media;
  Media_File* media = media_lookup(m, media_hash);
  if (!media || media->load_state.load(std::memory_order_acquire) != Media_Load_State::done) return;

  // the streams: the asked one decides, else the first picture and sound
  const Media_Stream* picture = nullptr;
  const Media_Stream* sound = nullptr;
  const Media_Stream* first_picture = nullptr;
  const Media_Stream* first_sound = nullptr;
  bool matched = false;
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    const Media_Stream& s = media->streams[i];
    if (_is_picture(s) && !first_picture) first_picture = &s;
    if (s.kind == Media_Stream_Kind::audio && !first_sound) first_sound = &s;
    // Compared with the stream's own file index, not its place in the array. An index naming a
    // stream that is neither sound nor picture counts as no match.
    if (s.index != stream_index || matched) continue;
    if (s.kind == Media_Stream_Kind::audio) {
      sound = &s;
      matched = true;
    } else if (_is_picture(s)) {
      picture = &s;
      matched = true;
    }
  }
  if (!matched) picture = first_picture;
  // With picture 0 and sounds 1 and 2, asking for 0 gives 0 with 1, asking for 2 gives 2 alone,
  // and asking for 7 falls back to 0 with 1.
  if (!sound && (!matched || picture)) sound = first_sound;
  if (!picture && !sound) return;

  // Done once the request is known to have something to play, so the returns above leave the
  // panel's current player running. It also frees a slot, so the limit below can refuse just a
  // panel that had no player open.
  monitor_player_close(players, id);
  Monitor_Player* p = nullptr;
  {
    // Held until the record is complete: the update thread walks these slots and reads their clips
    // during its pass.
    std::lock_guard hold(players->lock);
    for (int64_t i = 0; i < players->count && !p; i++) {
      if (!players->players[i].in_use) p = &players->players[i];
    }
    if (!p) {
      if (players->count >= MONITOR_PLAYERS_MAX) return;
      int64_t slot = players->count++;
      p = &players->players[slot];
      // Derived from the slot number and set once, when the slot is first used.
      p->clip_handle = monitor_player_clip_handle(slot);
      p->track_handle = monitor_player_track_handle(slot);
      p->target = GFX_TEXTURE_NONE;
    }
    _reset(p);
    p->in_use = true;
    p->id = id;
    p->media = media_hash;
    p->duration_ns = media->duration_us * 1000;
    if (picture) {
      p->is_image = picture->kind == Media_Stream_Kind::picture;
      p->has_video = !p->is_image;
      if (p->has_video) {
        // Whole-number division: 30000/1001 becomes 29, and 1/2 becomes 0, which selects the
        // default. Snapping, the last frame and the look-ahead all use this rate as their grid.
        int64_t rate = picture->avg_frame_rate_den >= 1 ? picture->avg_frame_rate_num / picture->avg_frame_rate_den : 0;
        p->fps = rate >= 1 ? rate : MONITOR_PLAYER_DEFAULT_FPS;
      }
      p->video_clip = _player_clip(p, *picture, p->is_image ? Clip_Type::image : Clip_Type::video);
      _layer_prepare(m, picture, p);
    }
    if (sound) {
      p->audio_clip = _player_clip(p, *sound, Clip_Type::audio);
      p->has_audio = true;
    }
    media->stream_tasks_wanted.store(true, std::memory_order_release);
  }
  // Outside the lock because the target belongs to the application thread; creating a texture then
  // does not hold up the update thread.
  if (picture) _make_target(players, p);
}

void monitor_player_close(Monitor_Players* players, uint32_t id) {
  Monitor_Player* p = monitor_player_find(players, id);
  if (!p) return;
  Track_Handle lane = p->track_handle;
  {
    // The update thread holds this lock while it uses a player, so the reader is not closed in the
    // middle of a read and the slot does not vanish halfway through a step.
    std::lock_guard hold(players->lock);
    p->in_use = false;
    p->playing.store(false, std::memory_order_release);
    _audio_close(p);
  }
  // lanes only borrow textures: dropping the entry frees nothing
  if (players->textures) players->textures->lanes.erase(lane);
}

void monitor_player_close_all(Monitor_Players* players) {
  for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) {
    if (players->players[i].in_use) monitor_player_close(players, players->players[i].id);
  }
}

void monitor_player_set_playing(Monitor_Players* players, Monitor_Player* p, bool on) {
  if (on) {
    if (players->services.timeline_stop) players->services.timeline_stop(players->services.user);
    if (p->position_ns.load(std::memory_order_acquire) >= p->duration_ns) {
      // The target is stored before the flag, whose release makes it visible to the step that
      // takes the flag. The position is set here too, so the monitor shows the start without
      // waiting for that step.
      p->seek_target_ns.store(0, std::memory_order_relaxed);
      p->position_ns.store(0, std::memory_order_release);
      p->seek_requested.store(true, std::memory_order_release);
      _wake(players);
    }
  }
  // Stored after the rewind: a step that saw the player playing while its position was still at
  // the end would stop it again at once.
  p->playing.store(on, std::memory_order_release);
  _wake(players);
}

void monitor_player_pause_all(Monitor_Players* players) {
  // Positions stay where they are. The next step notices the stop by comparing with was_playing
  // and has the sound restarted.
  for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) {
    if (players->players[i].in_use) players->players[i].playing.store(false, std::memory_order_release);
  }
}

bool monitor_player_update(Monitor_Players* players, const Frame_Request_Context* ctx, uint64_t frame_counter) {
  bool again = false;
  for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) {
    Monitor_Player* p = &players->players[i];
    if (!p->in_use) continue;
    if (p->is_image && players->textures) again |= _update_image(players, p, frame_counter);
    else if (p->has_video && players->textures) _update_video(players, p, ctx);
    again |= p->playing.load(std::memory_order_acquire);
  }
  return again;
}

bool monitor_player_composite_request(Monitor_Players* players, Monitor_Player* p, GFX_Composite_Request* out) {
  if (!p->in_use || !p->has_frame || p->target == GFX_TEXTURE_NONE || !players->textures) return false;
  auto it = players->textures->lanes.find(p->track_handle);
  if (it == players->textures->lanes.end() || it->second.texture == GFX_TEXTURE_NONE) return false;

  GFX_Composite_Layer* layer = &p->layer;
  layer->texture = it->second.texture;
  // The layer persists between calls, so the flag left by an earlier frame is cleared before the
  // current frame's format decides it.
  layer->color_conversion &= ~COLOR_CONVERSION_AS_SAMPLED;
  if (p->last_frame_format == (int64_t)GFX_Pixel_Format::RGBA16_UNORM) {
    layer->color_conversion |= COLOR_CONVERSION_AS_SAMPLED;
  }
  // the clip is synthetic and has no effects: the list is the colour steps
  Composite_Effect_List effects = {p->effects, 0, (int64_t)(sizeof p->effects / sizeof p->effects[0])};
  composite_effects_append(&_no_document(), &p->video_clip, 0, layer->color_conversion, layer->tone_map_white, 0,
                           layer->opacity, &effects, &layer->effect_start, &layer->effect_end);
  *out = {};
  // The request points into the player's own layer and effects, so they must stay untouched until
  // it has been drawn; the next call for this player rewrites them.
  out->target = p->target;
  out->num_layers_previous_frame = 1;
  out->layers = layer;
  out->layer_count = 1;
  out->effects = p->effects;
  out->effect_count = effects.count;
  // stored encoded for display: 8 bits of linear light would band in the
  // shadows, and a screenshot reads the same picture the monitor shows
  out->apply_srgb = true;
  return true;
}

void monitor_players_step(Monitor_Players* players, Frame_Requests* requests, const Document_View* view,
                          uint64_t frame_counter, int64_t now_ns) {
  Frame_Request_Context ctx = {requests, view, 1.0, 0, frame_counter};
  for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) {
    Monitor_Player* p = &players->players[i];
    if (!p->in_use) continue;
    bool playing = p->playing.load(std::memory_order_acquire);
    int64_t position = p->position_ns.load(std::memory_order_acquire);
    bool moved = false;
    // Taking and clearing the flag in one exchange leaves a seek posted meanwhile for the next
    // step. A seek moves stopped players too. While scrubbing it does not restart the sound, which
    // the mix realigns when the scrub ends.
    if (p->seek_requested.exchange(false, std::memory_order_acq_rel)) {
      position = p->seek_target_ns.load(std::memory_order_acquire);
      p->clock_base_pos_ns = position;
      p->clock_base_time_ns = now_ns;
      moved = true;
      if (!p->scrubbing.load(std::memory_order_acquire)) players->audio_change = true;
    }
    // Rebasing at a start keeps the time spent stopped out of the position.
    if (playing != p->was_playing) {
      p->clock_base_pos_ns = position;
      p->clock_base_time_ns = now_ns;
      players->audio_change = true;
    }
    p->was_playing = playing;
    if (playing) {
      moved = true;
      // Computed from the base each time, so uneven wakes add no drift: base position 2 s taken at
      // clock 10 s gives 2.5 s at clock 10.5 s.
      position = p->clock_base_pos_ns + (now_ns - p->clock_base_time_ns);
      if (p->has_video) position = _snap(position, p->fps);
      if (position >= p->duration_ns) {
        p->playing.store(false, std::memory_order_release);
        playing = false;
        // Cleared here so that the next step does not take the natural end for a user's stop and
        // request a sound restart.
        p->was_playing = false;
        position = p->return_to_start.load(std::memory_order_acquire) ? 0 : p->duration_ns;
      }
    }
    // a stopped player's position is the application thread's to set
    if (moved) p->position_ns.store(position, std::memory_order_release);

    if (!p->has_video) continue;
    Clip_Stream resolved = clip_video_stream_ready(requests->media, &p->video_clip);
    if (!resolved.stream) continue;
    int64_t frame = p->fps >= 1 ? sequence_frame_start(1, p->fps) : 0;
    // At 25 fps a playing player at 2 s asks for 2.00, 2.04 and 2.08 s. A stopped one asks for its
    // single frame, which is how a seek while stopped gets its picture.
    for (int64_t n = 0; n < (playing ? 3 : 1); n++) {
      int64_t t = position + n * frame;
      if (n > 0 && t >= p->duration_ns) break;
      t = _picture_time(p, t);
      int64_t key, target;
      if (!clip_decode_window_at(&p->video_clip, resolved.stream, t, &key, &target)) break;
      Composite_Element e;
      bool found;
      // The returned element is not used: the call is made to queue the decode, and the
      // application thread looks the frame up in its own update.
      frame_send_request(&ctx, p->clip_handle, key, target, true, false, false, false, &e, &found);
    }
  }
}

bool monitor_players_any_playing(const Monitor_Players* players) {
  for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) {
    const Monitor_Player* p = &players->players[i];
    if (p->in_use && p->playing.load(std::memory_order_acquire)) return true;
  }
  return false;
}

namespace {

int64_t _frames_at(int64_t position_ns, int32_t rate) {
  // 1.5 s at 48000 is frame 72000. A 64-bit product would overflow after about 53 hours at that
  // rate.
  return (int64_t)((__int128)position_ns * rate / 1'000'000'000);
}

// The reader of the player's sound while its media can be read; a media
// gone, failed or waiting for removal closes it. An open that failed is not
// tried again before the next start or seek: each try reads the file.
Media_Audio_Decoder* _audio_reader(Monitor_Players* players, Monitor_Player* p, int32_t rate) {
  const Media_File* media = media_lookup(players->media, p->media);
  if (!media || media->load_state.load(std::memory_order_acquire) != Media_Load_State::done ||
      media->remove_pending.load(std::memory_order_acquire)) {
    _audio_close(p);
    return nullptr;
  }
  // The same media may come back as another record; a reader of the old one must not be used for
  // it.
  if (p->audio_decoder && p->audio_media != media) _audio_close(p);
  if (!p->audio_decoder && !p->audio_open_failed) {
    p->audio_decoder = media_audio_decoder_open_media(media, p->audio_clip.stream_index, rate, players->logger);
    p->audio_media = p->audio_decoder ? media : nullptr;
    p->audio_open_failed = !p->audio_decoder;
  }
  return p->audio_decoder;
}

}  // namespace

bool monitor_players_mix(Monitor_Players* players, Audio_State* audio) {
  int32_t rate = audio->sample_rate.load(std::memory_order_acquire);
  Audio_Ring* ring = &audio->output_ring;
  Monitor_Player* listed[MONITOR_PLAYERS_MAX];
  int64_t count = 0;
  for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) {
    Monitor_Player* p = &players->players[i];
    if (!p->in_use) continue;
    bool scrubbing = p->scrubbing.load(std::memory_order_acquire);
    if (p->was_scrubbing && !scrubbing) {
      // heard again from where the picture is once the queued sound has played
      p->audio_read_pos = _frames_at(p->position_ns.load(std::memory_order_acquire), rate) + audio_ring_frames(ring);
      if (p->audio_decoder) p->audio_decoder->synced = false;
    }
    p->was_scrubbing = scrubbing;
    if (p->has_audio && p->playing.load(std::memory_order_acquire)) listed[count++] = p;
  }
  if (rate != players->mix_rate) {
    // readers deliver at the rate they were opened for: the sound starts again
    for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) _audio_close(&players->players[i]);
    players->mix_rate = rate;
    if (count > 0) players->audio_change = true;
  }
  if (players->audio_change) {
    players->audio_change = false;
    for (int64_t k = 0; k < count; k++) {
      Monitor_Player* p = listed[k];
      p->audio_read_pos = _frames_at(p->position_ns.load(std::memory_order_acquire), rate);
      p->audio_open_failed = false;
      if (p->audio_decoder) p->audio_decoder->synced = false;
    }
    // Reached with no player listed as well, so a stop also flushes the sound that is still
    // queued.
    audio->flush_request.store(true, std::memory_order_release);
  }
  if (count == 0) return false;
  // Nothing is written while a flush is pending, as it could be thrown away with the old sound.
  // True is still returned: the players own the output even though this step adds nothing.
  if (!audio->output_ready.load(std::memory_order_acquire) || audio->flush_request.load(std::memory_order_acquire) ||
      rate <= 0 || !ring->samples) {
    return true;
  }
  // As the timeline's mix: one step writes the ring's target at most, so a
  // device faster than the decoders cannot hold the thread.
  int64_t target = rate / MIXER_TARGET_DIVISOR;
  float* scratch = players->mix_scratch;
  for (int64_t written = 0; written < target && audio_ring_frames(ring) < target;) {
    float* span = nullptr;
    int64_t g = audio_ring_write_acquire(ring, MONITOR_PLAYER_MIX_FRAMES, &span);
    if (g <= 0) break;
    // Two floats per frame. Players are added onto the span, so it has to start as silence.
    std::fill(span, span + 2 * g, 0.0f);
    bool produced = false;
    for (int64_t k = 0; k < count; k++) {
      Monitor_Player* p = listed[k];
      Media_Audio_Decoder* d = _audio_reader(players, p, rate);
      if (!d) continue;
      int32_t got = media_audio_decoder_read(d, p->audio_read_pos, scratch, (int32_t)g);
      // Advances by the span, not by what was read, to keep the player in time: 1000 frames read
      // out of 4096 leave 3096 silent, and the next read starts after them.
      p->audio_read_pos += g;
      if (got < 0) {
        _audio_close(p);  // opened again at the next step
        continue;
      }
      // Counted before the mute test, so a muted player that still delivers keeps the loop going
      // and its read position moving.
      produced |= got > 0;
      if (p->muted.load(std::memory_order_acquire) || p->scrubbing.load(std::memory_order_acquire)) continue;
      for (int64_t f = 0; f < 2 * (int64_t)got; f++) span[f] += scratch[f];
    }
    audio_ring_write_commit(ring, g);
    written += g;
    // When no reader delivered anything, one silent block is enough for this step; going on would
    // fill the ring with silence.
    if (!produced) break;
  }
  return true;
}

void monitor_players_audio_resync(Monitor_Players* players) { players->audio_change = true; }

void monitor_players_media_release(Monitor_Players* players, const Media_File* media) {
  std::lock_guard hold(players->lock);
  for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) {
    // Matched by record, not by hash, because the reader holds on to this particular record.
    if (players->players[i].audio_media == media) _audio_close(&players->players[i]);
  }
}

const Clip* monitor_player_clip(const Monitor_Players* players, int32_t slot) {
  if (slot < 0 || slot >= players->count || slot >= MONITOR_PLAYERS_MAX) return nullptr;
  const Monitor_Player* p = &players->players[slot];
  return p->in_use && (p->has_video || p->is_image) ? &p->video_clip : nullptr;
}

bool monitor_player_clip_open(Monitor_Players* players, Clip_Handle clip) {
  std::lock_guard hold(players->lock);
  // The handle's index less the base gives the slot. Indexes of ordinary clips lie below the base,
  // come out negative and are refused by the range check.
  const Clip* c = monitor_player_clip(players, (int32_t)(handle_index(clip) - MONITOR_PLAYER_CLIP_BASE));
  // The index covers just part of the handle, so the whole handle is compared as well.
  return c && c->handle == clip;
}

void monitor_players_release(Monitor_Players* players) {
  for (int64_t i = 0; i < players->count && i < MONITOR_PLAYERS_MAX; i++) {
    Monitor_Player* p = &players->players[i];
    // Closed slots are included because they keep their target. Resetting the handle afterwards
    // means a second call has nothing left to release.
    if (p->target != GFX_TEXTURE_NONE && players->gfx) players->gfx->release_texture(players->gfx, p->target);
    p->target = GFX_TEXTURE_NONE;
  }
}
