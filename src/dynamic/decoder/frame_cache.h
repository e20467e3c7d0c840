#pragma once
// Decoded video frames live on the GPU, in three least-recently-used caches
// per video stream keyed by the frame's canonical pts: playback (and the
// monitors), export, and sparse samples that let a stopped or scrubbing
// playhead show something close at once. Frames pushed out of a cache wait
// on the stream's deferred-release list, from which a decoder may recycle
// the texture, until no track has shown them for ten frames.
//
// Who owns what: the caches and the list belong to the stream's
// `Video_Frame_Store`; a texture is owned by exactly one cache entry or one
// list entry. Locks: a cache's mutex, then `staging_mutex`; never two cache
// mutexes at once, never a cache mutex while holding `staging_mutex`.
//
// VAAPI surfaces never reach a cache: the decoder copies a hardware frame
// into system memory first, so every stored frame is an uploaded texture.

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "src/dynamic/graphics/graphics.h"

struct AVFrame;
struct Logger;
struct Media_Video_Decoder;

enum class Video_Decoder_Kind : uint8_t { unknown, software, hardware };

struct Decoded_Frame {
  GFX_Texture texture;  // "video_texture"; none when 0
  int64_t size[2];      // width and height of the uploaded picture
  int32_t linesize;     // bytes per row of the uploaded picture
  GFX_Pixel_Format format;
  int64_t pts;            // of the decoded frame, in the stream's time base
  int32_t frame_release;  // frames in a row in which nothing showed it while it waits for release
  // While it waits for release: the GPU submission after which nothing read
  // it; the texture may be overwritten once that submission has completed.
  uint64_t last_read_submission;
};

struct Frame_LRU;
using Frame_LRU_On_Remove = void (*)(int64_t key, const Decoded_Frame& frame, void* user);

// Every access, the callback included, happens under `mutex`.
struct Frame_LRU {
  std::mutex mutex;
  std::list<std::pair<int64_t, Decoded_Frame>> order;  // most recent first
  std::unordered_map<int64_t, std::list<std::pair<int64_t, Decoded_Frame>>::iterator> map;
  int64_t capacity;
  Frame_LRU_On_Remove on_remove;
  void* on_remove_user;
};

// Caller holds the mutex. `get` moves the entry to the front.
Decoded_Frame* frame_lru_get(Frame_LRU* cache, int64_t key);
bool frame_lru_contains(const Frame_LRU* cache, int64_t key);
// A new key evicts the least recent entry first when the cache is full; an
// existing key is replaced (the old value goes through the callback).
void frame_lru_set(Frame_LRU* cache, int64_t key, const Decoded_Frame& frame);
bool frame_lru_remove(Frame_LRU* cache, int64_t key);
// Takes the mutex and removes every entry through the callback.
void frame_lru_evict_all(Frame_LRU* cache);
int64_t frame_lru_count(Frame_LRU* cache);  // takes the mutex

constexpr int32_t FRAME_DEFERRED_MAX = 128;
// Frames unseen this many frames in a row are released by the per-frame pass.
constexpr int32_t FRAME_RELEASE_AFTER = 10;
// Streams above this many pixels get the smaller capacities.
constexpr int64_t FRAME_CACHE_LARGE_PIXELS = 2100000;

struct Frame_Cache_Capacities {
  int64_t playback, encoder, intraframe;
};
Frame_Cache_Capacities frame_cache_capacities(int64_t width, int64_t height);

// The texture layout a software frame is uploaded in, from its pixel format.
struct Frame_Upload_Layout {
  GFX_Pixel_Format format;  // NV12, P010, RGBA8_UNORM_SRGB or RGBA16_UNORM
  int32_t convert_to;       // AVPixelFormat the picture is converted to first
  bool rgba, deep;
};
Frame_Upload_Layout frame_upload_layout(int32_t av_pixel_format);
// Bytes per uploaded row: width x 4 for RGBA, else the width rounded up to
// even; doubled when deep.
int32_t frame_upload_row_bytes(const Frame_Upload_Layout& layout, int32_t width);

// What the store needs of the GPU side besides the graphics context.
struct Frame_Store_Services {
  void* user;
  // True when the track or player lanes still show the texture; the
  // per-frame pass keeps such frames. May be null (nothing shown).
  bool (*texture_shown)(void* user, GFX_Texture texture);
  void (*wake_update_thread)(void* user);  // after every store; may be null
};

// A video stream's caches, deferred-release list and decoder kind.
struct Video_Frame_Store {
  Frame_LRU lru;             // playback, monitors, timeline
  Frame_LRU encoder_lru;     // export
  Frame_LRU intraframe_lru;  // sampled frames for nearest-frame display
  std::mutex staging_mutex;  // guards the two fields below
  Decoded_Frame staging_data[FRAME_DEFERRED_MAX];
  int32_t staging_count;
  std::atomic<Video_Decoder_Kind> last_decoder_kind;  // of the last frame stored; any thread
  std::atomic<uint32_t> encoder_last_used_frame;      // export frame number last asked; 0 never
  GFX_Context* gfx;  // the texture calls; set before any decode
  Frame_Store_Services services;
  const Logger* logger;
  const char* file_name;  // as log lines name the media
};

// Sets capacities from the stream's size and the callbacks; the store's
// memory must not move afterwards.
void frame_store_init(Video_Frame_Store* store, int64_t width, int64_t height, GFX_Context* gfx,
                      const Logger* logger, const char* file_name);
// Empties the caches and releases every texture, the list's too.
void frame_store_release(Video_Frame_Store* store);

// Stores the decoded frame under `key` (a decode worker). 0 when stored or
// already there, -1 when dropped. `hardware` says the picture came out of
// a hardware surface (already copied into system memory); `codec_name`
// and `src_fmt` name the decoder in log lines. The frame is not released.
int32_t frame_store_upload(Video_Frame_Store* store, Frame_LRU* cache, Media_Video_Decoder* decoder,
                           AVFrame* frame, bool hardware, int64_t key);

// The deferred-release list's callback for all three caches.
void frame_store_on_remove(int64_t key, const Decoded_Frame& frame, void* store);
// Takes a recyclable entry: the last one not shown for at least a frame
// whose last reading submission the GPU has completed (the graphics
// context's figures). Nothing while `export_running`.
bool frame_deferred_release_pop(Video_Frame_Store* store, bool export_running, Decoded_Frame* out);
// Once per frame on the application thread: counts unseen frames and
// releases entries unseen for ten frames. During an export, an export cache
// not asked for 240 frames of the export's progress is emptied.
void frame_deferred_release_update(Video_Frame_Store* store, bool export_running, uint32_t export_progress);
