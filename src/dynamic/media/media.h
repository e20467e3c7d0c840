#pragma once
// The media library as the frame and the actions use it: the media file
// record, the background jobs the frame starts and collects, and the
// eviction of decoded data.
//
// The jobs reach the registry, the decoders and the audio engine only
// through `Media_Services`, and the editor above them only through
// `Media_Editor_Services`; a slot left null means that part does not exist
// yet, and a media the services cannot find counts as unknown. Media files are
// probed by `media_load_file` (load.h).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/ffmpeg/io.h"
#include "lib/platform/pool.h"
#include "src/dynamic/media/gather.h"
#include "src/dynamic/media/import.h"
#include "src/dynamic/project/history.h"
#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/project/document.h"

struct Logger;
struct Audio_Waveform;
struct Video_Gradient_State;
struct Video_Decode_Stream;
struct Media_Audio_Decoder;
struct Media_Cache_Folders;
struct Project_Files;
struct Asset_Cache;
struct Asset;
struct Media_Registry_Context;
struct Transcode_Queue;
struct Document_View;

enum class Media_Load_State : uint8_t { none, working, success, fail, done };
enum class Media_Stream_Kind : uint8_t { none, video, audio, picture };
enum class General_Thread_State : uint8_t { idle, working, done };

constexpr int32_t MEDIA_STREAMS_MAX = 32;

// One recorded stream of a media file, as `media_load_file` probed it.
struct AVCodecParameters;

struct Media_Stream {
  Media_Stream_Kind kind;
  int32_t index;          // the stream's index in its file; clips name streams by it
  // The analyses the stream tasks build: made on the application thread when
  // the first task of the stream is queued, freed with the media's
  // resources; their readiness flags are inside them.
  Audio_Waveform* waveform;        // audio
  Video_Gradient_State* gradient;  // video: colour strip and frame index
  // video: decoders and decoded-frame caches, made when the file is loaded
  // with a graphics context; null without one
  Video_Decode_Stream* video;
  // audio: the playback mix's decoders (the timeline update thread's; closed
  // when the media is released, with that thread paused)
  Media_Audio_Decoder* audio_decoders[16];
  int32_t audio_decoder_count;
  int32_t time_base_num, time_base_den;  // 1/1 for a picture
  int32_t codec_id;                      // AVCodecID
  int64_t bit_rate;                      // of the codec parameters
  // video: frame rates (0/1 when the file gives none), pixel aspect, coded
  // size and display rotation; a picture: the decoded size
  int32_t frame_rate_num, frame_rate_den;
  int32_t avg_frame_rate_num, avg_frame_rate_den;
  int32_t sample_aspect_num, sample_aspect_den;
  int32_t coded_width, coded_height;
  int32_t rotation;  // degrees: 0, 90, 180, 270
  // video and picture: the source's AVPixelFormat, profile, level and
  // colour tags (FFmpeg's enumeration values) and AVFieldOrder
  int32_t pixel_format, profile, level;
  int32_t color_range, color_primaries, color_trc, color_space, field_order;
  // video: first and last frame times in the stream's time base, known once
  // the frame index exists
  int64_t start_time_pts, last_frame_pts;
  // video: the codec parameters the file's analysis found, so that a decoder
  // opening the same file need not analyse it again. Null when they could
  // not be kept. Freed by `media_load_release`.
  AVCodecParameters* codec_parameters;
  // audio
  int32_t sample_rate, channels, sample_format, bits_per_raw_sample;
  int64_t waveform_total_frames;  // waveform points the file's duration asks for
  // picture: packed 8-bit RGBA rows of `linesize` = width x 4 bytes, top row
  // first (null when nothing was decoded), and a colour summarising it
  // (0xRRGGBBFF; 0 without pixels). Freed by `media_load_release`.
  uint8_t* decoded_data;
  int64_t decoded_size;
  int32_t linesize;
  uint32_t prominent_color;
  // picture: the application frame counter when a frame request last met
  // the picture (any thread, through std::atomic_ref; 0 never), and its
  // texture, made on the application thread while it is in use and read
  // by any thread the same way (0 none)
  mutable uint64_t last_used_frame;
  mutable uint32_t texture;
};

// A loaded media file, owned by the asset registry. Loader threads write the
// load state and pool tasks the counters; everything else belongs to the
// application thread.
struct Media_File {
  std::atomic<Media_Load_State> load_state;
  std::atomic<bool> remove_pending;
  // Pool tasks that still use this record; it is not released before 0.
  std::atomic<int32_t> inflight_tasks;
  std::string full_path;  // for an image sequence its pattern path
  // What the media panel shows: the path relative to the project's folder.
  std::string display_path;
  std::string file_name;  // after the last "/" of `full_path`
  // Written by the loader before its releasing store of `load_state` (read
  // them after an acquiring load that sees success or done): the file's
  // descriptor (none for a sequence), each reader copies it; the duration
  // (0 when unknown); the container's stream count, demuxer and bit rate;
  // the recorded streams.
  Media_Input input{-1, 0, 0};
  int64_t duration_us;
  int32_t nb_streams;
  const char* container_name;  // static text of FFmpeg's; null when none
  int64_t container_bit_rate;
  Media_Stream streams[MEDIA_STREAMS_MAX];
  int32_t stream_count;
  Proxy_Role proxy_role;
  Asset_Hash proxy;
  bool use_proxy;
  int64_t clip_count;  // clips that use the file, as of the last index build
  bool quick_start;  // make one clip per stream once loaded
  bool stream_tasks_deferred;
  std::atomic<bool> stream_tasks_wanted;
  std::atomic<int32_t> stream_tasks_running;
  Media_Sequence sequence;
};

// What the jobs call in the media library, the registry and the audio engine.
struct Media_Services {
  void* user;
  Media_File* (*media_get)(void* user, Asset_Hash hash);  // null: unknown or not a media file
  // Registers and queues a file under the FNV-1a hash of its path.
  Asset_Hash (*asset_load)(void* user, const std::string& path, const Media_Sequence* sequence);
  void (*asset_remove)(void* user, Asset_Hash hash);  // under the registry's write lock
  // True while a loader thread still holds the record (it cannot be removed).
  bool (*asset_busy)(void* user, Asset_Hash hash);
  void (*media_deinit)(void* user, Media_File* media);
  // True: the engine's lock is held until audio_resume. False: the pause
  // gave up (the program quits), nothing is held and nothing may be freed.
  bool (*audio_pause_and_wait)(void* user);
  void (*audio_resume)(void* user);
  void (*clips_resolve_stream_ids)(void* user);
  // A file has just loaded: make the decoding state of its video streams.
  // May be null.
  void (*video_streams_open)(void* user, Media_File* media);
  void (*proxy_link_apply)(void* user, Asset_Hash source, Asset_Hash proxy);
  // Empty when the pair may be linked (it may come back swapped), else the
  // translated reason.
  std::string (*proxy_link_validate)(void* user, Asset_Hash* source, Asset_Hash* proxy);
  void (*proxy_link_transfer)(void* user, Asset_Hash from, Asset_Hash to);
  std::string (*sequence_frame_path)(void* user, const std::string& path, const Media_Sequence* sequence,
                                     int32_t frame);
  void (*refresh_media_display_paths)(void* user);
  // Pool tasks whose data is a `Media_Stream_Task` (stream_tasks.h) they
  // own; they count down `inflight_tasks`, `stream_tasks_running` and the
  // pending jobs.
  Pool_Task_Procedure generate_waveform;
  Pool_Task_Procedure generate_video_gradient;
  // The laid-out size of a text clip at t; false when it cannot be laid out
  // (no font, no size). May be null: text clips then have no natural size.
  bool (*text_measure)(void* user, const Document_View* view, const Clip* clip, int64_t t, float size[2]);
};

// The media record of `hash`; null for 0, an unknown hash or no lookup.
// The clip a stream of this kind makes; false for streams that make none.
inline bool media_stream_clip_type(Media_Stream_Kind kind, Clip_Type* out) {
  switch (kind) {
    case Media_Stream_Kind::video: *out = Clip_Type::video; return true;
    case Media_Stream_Kind::audio: *out = Clip_Type::audio; return true;
    case Media_Stream_Kind::picture: *out = Clip_Type::image; return true;
    default: return false;
  }
}

inline Media_File* media_lookup(const Media_Services* s, Asset_Hash hash) {
  return s && s->media_get && hash ? s->media_get(s->user, hash) : nullptr;
}

struct Media_Removal_Request {
  Asset_Hash media;
  bool remove_clips;
};

// A proxy link the project actions asked for, made once both files loaded.
struct Proxy_Link_Request {
  Asset_Hash media;
  Asset_Hash proxy;  // linked once its file has loaded
};

// What the media jobs need of the editor above them; any slot may be null.
struct Media_Editor_Services {
  void* user;
  // Shows an already translated text in the status bar.
  void (*status_message)(void* user, const char* message);
  // A media file was removed: the media panel lets go of it.
  void (*media_removed)(void* user, Asset_Hash media);
  // The media panel's selection: its assets in selection order and its bins
  // (either out may be null; repeats and non-media are the caller's to skip).
  // With `take` the panel's selection is left empty.
  void (*media_selection)(void* user, std::vector<Asset_Hash>* assets, std::vector<Bin_ID>* bins, bool take);
  // Where the analyses' cache files go: the project's folder, the setting and
  // the user's cache folder, as they are now.
  void (*cache_folders)(void* user, Media_Cache_Folders* out);
  // The font new text clips get, as an asset hash and face index; false
  // when there is none (the removed font's text clips then keep theirs).
  bool (*text_default_font)(void* user, Asset_Hash* font, int32_t* face_index);
  // A font asset was removed: the font list drops the entry a project or an
  // import entered for it.
  void (*font_removed)(void* user, Asset_Hash font);
};

// The frame's background work on media. The proxy link requests are the
// project actions' (`Project_Actions_State`); the frame hands them in.
struct Media_Jobs {
  Media_Services services;
  Media_Editor_Services editor;
  // Set once at start-up: the project the jobs change, where stream tasks
  // run, and the core's count of background tasks (any thread).
  Project_State* project;
  Project_Files* project_files;
  Asset_Cache* registry;
  Media_Registry_Context* registry_context;
  Transcode_Queue* transcodes;  // proxy transcodes a removal cancels
  Worker_Pool* pool;
  std::atomic<int32_t>* pending_jobs;
  const Logger* logger;
  Import_Scan import;  // the import waiting to be scanned or finished
  Gather_State gather;  // the copy of media into the project folder
  std::vector<Media_Removal_Request> removals;  // handled last first
  // Media out of the registry whose resources still wait for their users to
  // finish: records a reload replaced and media a teardown found busy.
  std::vector<Asset*> released;
};

// Shows a translated text through the editor's status line.
void media_status(Media_Jobs* jobs, const char* text);

// Stream tasks of loaded media and their initialisation.
void media_dispatch_stream_tasks(Media_Jobs* jobs);
// Proxy link requests (those handled are taken out of `links`) and deferred
// media removals that can be handled now.
void media_process_link_and_remove_requests(Media_Jobs* jobs, std::vector<Proxy_Link_Request>* links);
// End of frame: image textures above 512 MiB and decoded frames unused for
// 10 frames go.
void media_evict(Media_Jobs* jobs);

// Whether a removal of the media is waiting for it to be free.
bool media_remove_pending(const Media_Jobs* jobs, Asset_Hash hash);

// Services of the media registry that the project actions call. The registry
// is not built yet: each says so in the status bar and the log, and changes
// nothing.

// Removes the media panel's selection and the current media: media are
// scheduled (with `remove_clips` their clips go too), selected bins leave
// the bin list at once with one undo step.
void media_selection_remove(Media_Jobs* jobs, bool remove_clips);

// Removal, in two steps. Scheduling marks the media (and its proxy) and
// queues it, once; the frame's removal step releases it on the application
// thread once it is neither loading nor used by a task nor read by a running
// export, then takes it out of the registry and the project media list and
// stores one undo step for the frame's removals.
void media_schedule_remove(Media_Jobs* jobs, Asset_Hash media, bool remove_clips);
// Removes a font asset at once: its text clips are deleted (`delete_clips`)
// or moved to the default text font, it leaves the project's media list and
// the font list, and its bytes are freed. A media hash is handed to
// `media_schedule_remove` instead.
void font_remove(Media_Jobs* jobs, Asset_Hash hash, bool delete_clips);
void media_process_removals(Media_Jobs* jobs);
// A new project or a project load: every asset leaves the registry and the
// project media list; media still loading or in use are kept on `released`
// and freed by the removal step once idle.
void media_deinit_all(Media_Jobs* jobs);
// Empties the decoded-frame caches of every loaded video stream and resets
// their decoders (before an export reads them).
void media_frame_caches_reset_all(Media_Jobs* jobs);
