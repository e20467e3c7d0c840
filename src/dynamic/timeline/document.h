#pragma once
// The timeline part of the project document: the clip, track, effect and
// transition pools, the track lists, the clip selection and focus, the clip
// time index and the sequence settings. Meant to sit inside the application
// state block; every timeline operation takes a pointer to it.
//
// Services of subsystems that live elsewhere (undo history, status bar,
// transport, media registry) are reached through `Timeline_Services`; any
// slot may be null, and then the operation does without it.

#include <atomic>
#include <cstdint>

#include "lib/container/slot_map/fixed_slot_map.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/effects/effect_kinds.h"
#include "src/dynamic/timeline/clip.h"
#include "src/dynamic/effects/transitions.h"

constexpr int64_t CLIP_POOL_SIZE = 32768;
constexpr int64_t EFFECT_POOL_SIZE = 32768;
constexpr int64_t TRACK_POOL_SIZE = 2048;
constexpr int64_t TRANSITION_POOL_SIZE = 8192;
constexpr int64_t SELECTED_RANGES_MAX = 64;
// Positions that edits compute are held at or below this (about 104 days), so
// that start plus length and the frame arithmetic cannot overflow.
constexpr int64_t TIMELINE_TIME_MAX = (int64_t)1 << 53;

struct Clip_Time_Index_Entry {
  Clip_Handle clip;
  int64_t start;
  int64_t end;
};

// Growable list that keeps its capacity between builds.
struct Clip_Time_Index_List {
  Clip_Time_Index_Entry* data;
  int64_t count;
  int64_t capacity;
};

struct Clip_Time_Index_Buffer {
  Clip_Time_Index_List lists[TRACK_POOL_SIZE];
  uint8_t kinds_present;
};

struct Media_Clip_Count {
  Asset_Hash hash;  // 0 = empty slot
  int64_t count;
};

struct Clip_Time_Index {
  Clip_Time_Index_Buffer buffers[2];
  std::atomic<int64_t> current;
  // Readers of other threads hold a buffer while they look it up; the builder
  // never rewrites a buffer that a reader still holds.
  std::atomic<int32_t> readers[2];
  int64_t built_at_revision;
  bool built_once;
  // media hash -> clip count of the last build (open addressing, kept)
  Media_Clip_Count* media_counts;
  int64_t media_count_capacity;
};

struct Keyframe_ID {
  Clip_Handle clip;
  Effect_Handle effect;
  int64_t channel_idx;
  int64_t keyframe_idx;
};

struct Keyframe_Channel_ID {
  Clip_Handle clip;
  Effect_Handle effect;
  int64_t channel_idx;
};

struct Keyframe_Handle_Ref {
  Keyframe_ID id;
  bool is_out;
};

enum class Selected_Item_Tag : uint8_t { none = 0, media = 1, font = 2, clip = 3, keyframe = 4 };

struct Selected_Item {
  Selected_Item_Tag tag;
  union {
    Asset_Hash media;
    Asset_Hash font;
    Clip_Handle clip;
    Keyframe_ID keyframe;
  };
};

struct Time_Range {
  Track_Handle track;
  int64_t start;
  int64_t end;
  int64_t reserved;
};

struct Clip_Selection {
  uint64_t bits[CLIP_POOL_SIZE / 64];
  uint32_t generation[CLIP_POOL_SIZE];
  int64_t count;
};

struct Text_Settings {
  Asset_Hash font;
  int32_t face_index;
  uint8_t layout[4];  // align, vertical align, direction, box mode
  Effect_Intrinsic_Text style;
};

// Text of text clips, kept out of the clip records, one entry per clip slot.
struct Clip_Text {
  uint8_t* data;
  int64_t length;
  int64_t capacity;
};

struct Media_Stream_Info {
  bool is_video;
  int32_t time_base_num, time_base_den;
  int32_t avg_frame_rate_num, avg_frame_rate_den;
  int32_t sample_aspect_num, sample_aspect_den;
  int32_t coded_width, coded_height;
  int32_t rotation;  // degrees: 0, 90, 180, 270
};

// A stream's pixel aspect: num / den when both are 1 or more, else square.
float stream_pixel_aspect(int32_t num, int32_t den);
// The sequence size a video stream asks for: its displayed size (pixel
// aspect, then rotation) rounded up to even; false when it gives no size.
bool stream_sequence_size(const Media_Stream_Info& stream, int64_t* width, int64_t* height);

struct Media_Info {
  int64_t duration_us;
  bool has_image_stream;
  Asset_Hash proxy;
};

struct Timeline_Services {
  void* user;
  // Stores one undo snapshot named by the (translated) message. The document
  // has already counted the timeline revision up.
  void (*checkpoint)(void* user, bool modified, const char* message);
  void (*status_message)(void* user, const char* message);
  void (*log_error)(void* user, const char* line);
  void (*request_redraw)(void* user);
  // transport
  void (*seek)(void* user, int64_t t);
  bool (*export_running)(void* user);
  // media registry: false when the hash is not a loaded media file
  bool (*media_info)(void* user, Asset_Hash media, Media_Info* out);
  bool (*media_stream)(void* user, Asset_Hash media, int32_t stream_index, Media_Stream_Info* out);
  // When some listed media file names `proxy` as its proxy: that source and
  // its stream matching `stream_index`; false otherwise.
  bool (*proxy_source)(void* user, Asset_Hash proxy, int32_t stream_index, Asset_Hash* source,
                       int32_t* source_stream);
  void (*media_stream_tasks_wanted)(void* user, Asset_Hash media);
  // After each index build: the media registry reads the clip counts with
  // clip_time_index_media_count and defers unused media's stream tasks.
  void (*media_usage_changed)(void* user, const Clip_Time_Index* index);
  // The clipboard lock (held while a buffer is rewritten) and the offer of
  // buffer 0 to the system pasteboard after a copy.
  void (*clipboard_lock)(void* user, bool lock);
  void (*clipboard_publish)(void* user, int64_t buffer_index);
  // Font for new text clips when nothing else gives one.
  Asset_Hash (*text_default_font)(void* user, int32_t* face_index);
};

struct Timeline_Document {
  Fixed_Slot_Map<Clip, CLIP_POOL_SIZE, Clip_Handle> clips;
  Clip_Text clip_texts[CLIP_POOL_SIZE];
  Fixed_Slot_Map<Track, TRACK_POOL_SIZE, Track_Handle> tracks;
  Track_Handle video_tracks[TRACK_POOL_SIZE];
  int64_t video_track_count;
  Track_Handle audio_tracks[TRACK_POOL_SIZE];
  int64_t audio_track_count;
  Fixed_Slot_Map<Effect, EFFECT_POOL_SIZE, Effect_Handle> effects;
  Fixed_Slot_Map<Transition, TRANSITION_POOL_SIZE, Transition_Handle> transitions;

  Clip_Selection clip_selection;
  Selected_Item focused;
  Time_Range selected_ranges[SELECTED_RANGES_MAX];
  int64_t selected_range_count;
  Clip_Handle current_text_clip;
  Text_Settings current_text_settings;
  // clip whose effect field the user edits this frame: evaluated unsmoothed
  Clip_Handle field_editor_clip;

  // every edit of clip positions counts it up; readers compare it
  int64_t timeline_revision;
  // The part of `timeline_revision` counted by edits of effects and
  // keyframes alone, which leave every clip where it was: the clip time
  // index stays valid across them.
  int64_t effect_only_revisions;
  Clip_Time_Index time_index;
  double timeline_end_seconds;

  int64_t sequence_timebase;  // frames per second, 1..240
  int64_t master_video_size_x, master_video_size_y;
  uint32_t encode_begin, encode_end;
  bool has_encode_begin, has_encode_end;
  bool sequence_format_set;
  bool has_project_path;
  // the transport's playhead; moved only through the seek service
  std::atomic<int64_t> playhead;

  Timeline_Services services;
};

// Allocates a zeroed document on the heap and resets it; nullptr when out of memory.
Timeline_Document* timeline_document_create();
void timeline_document_destroy(Timeline_Document* doc);
// Empties every pool (keyframe and text memory released), makes one video
// and one audio track, and resets the sequence settings.
void timeline_document_reset(Timeline_Document* doc);

// Counts the revision up and stores one undo checkpoint.
void timeline_checkpoint(Timeline_Document* doc, bool modified, const char* message);
// The same for an edit of effects or keyframes that moved no clip, so that
// a run of such edits (a script's batch) does not rebuild the clip time
// index after each one.
void timeline_checkpoint_effects(Timeline_Document* doc, bool modified, const char* message);
void timeline_status(Timeline_Document* doc, const char* message);
void timeline_log_error(Timeline_Document* doc, const char* line);
