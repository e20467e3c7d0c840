#pragma once
// Frame requests at the playhead. Video frames are never decoded on the
// thread that wants them: an asker looks the frame up in its stream's
// caches and, when it may, queues a decode that a pool worker runs while the
// asker carries on. Only the timeline update thread queues; the application
// thread, the monitor players and the export composition only look up.
//
// Times are nanoseconds on the timeline; pts are in the stream's time base.
// Clips are read through a document view (a snapshot on the update thread).

#include <cstdint>

#include "src/dynamic/decoder/video.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/timeline/view.h"

struct Logger;
struct Media_Services;
struct Media_File;
struct Media_Stream;
struct Video_Frame_Index;

constexpr int32_t DECODE_QUEUE_SLOTS = 32;
constexpr int32_t COMPOSITE_ELEMENTS_MAX = 32;
// A clip handle whose slot index is at least this names the picture clip of
// the monitor player in slot (index - this).
constexpr uint32_t MONITOR_PLAYER_CLIP_BASE = 32768;

// A frame a clip shows: what a lookup hands out and what the composite list
// holds. A text or colour clip's element carries the clip only; a picture's
// frame is its image texture.
struct Composite_Element {
  uint64_t clip;
  int64_t key_pts;     // of the frame carried (the nearest one when substituted)
  int64_t target_pts;  // 0 when nothing was queued for it
  Decoded_Frame frame;
};

struct Composite_Element_List {
  Composite_Element elements[COMPOSITE_ELEMENTS_MAX];
  int64_t count;
};

// One producer (the update thread); workers write only a unit's state. A
// slot whose state is success or later is free.
struct Decode_Queue {
  Decode_Work_Unit units[DECODE_QUEUE_SLOTS];
  int32_t count;
};

struct Frame_Request_Services {
  void* user;
  // Runs `decode_work(unit)` on the application pool.
  void (*queue_decode)(void* user, Decode_Work_Unit* unit);
  // The picture clip of the open monitor player in `slot`; null when closed
  // or when there are no players. May be null.
  const Clip* (*player_clip)(void* user, int32_t slot);
};

struct Frame_Requests {
  Decode_Queue playback;
  Decode_Queue exports;
  const Decoder_Services* decoder;  // every queued unit carries it
  const Media_Services* media;
  Frame_Request_Services services;
  const Logger* logger;
};

// What a lookup reads besides the clips: the moment's transport and counters.
struct Frame_Request_Context {
  Frame_Requests* requests;
  const Document_View* view;
  double rate;            // transport rate; negative reads sources backwards
  uint32_t export_frame;  // the export's current frame number
  uint64_t frame_counter; // the application's frame counter
};

// The clip's stream (a linked proxy's when it plays) when it is a video
// stream that can be decoded now: its media done and not being removed.
// Otherwise both are null.
Clip_Stream clip_video_stream_ready(const Media_Services* media, const Clip* clip);

// The stream's frame index once it is built; null before.
const Video_Frame_Index* stream_frame_index(const Media_Stream* stream);

// The source frame index a video clip shows at timeline time t.
int32_t clip_time_to_frame_index(const Clip* clip, const Media_Stream* stream, int64_t t);
// The canonical pts of frame `index` of a video stream.
int64_t frame_index_to_pts(const Media_Stream* stream, uint32_t index);

// The cache key and decode target of the frame a clip shows at t; false
// when the frame lies beyond what the stream can deliver.
bool clip_decode_window_at(const Clip* clip, const Media_Stream* stream, int64_t t, int64_t* key, int64_t* target);

// Looks the frame `key` of `clip` up: `found` is an exact cache hit; true
// when a nearest cached frame was substituted (only with `allow_nearest`,
// never for export). With `request` and no exact hit, queues a decode unless
// a pending one for the clip's track covers it (a stale one is cancelled).
bool frame_send_request(const Frame_Request_Context* ctx, uint64_t clip, int64_t key, int64_t target, bool request,
                        bool allow_nearest, bool exporting, bool preroll, Composite_Element* result, bool* found);

// Per visited video track, the time to record as the track's shown frame.
struct Shown_Frames {
  Track_Handle track[TRACK_POOL_SIZE];
  int64_t ns[TRACK_POOL_SIZE];
  int64_t count;
};

// t snapped to the start of its sequence frame (0 for t <= 0).
int64_t timeline_snap_to_frame(int64_t t, int64_t fps);
// The first nanosecond of sequence frame `frame` (fps >= 1).
int64_t sequence_frame_start(int64_t frame, int64_t fps);

// The composite element list at t: one element per visible clip, in video
// track order, carrying the frame it shows. `ready` only when every clip
// has its frame; a list that is not ready comes back empty. Returns `empty`:
// nothing to draw and nothing held back. With `shown`, the tracks whose
// shown-frame time changes are listed there.
bool timeline_request_frames_at_ns(const Frame_Request_Context* ctx, int64_t t, bool request, bool allow_nearest,
                                   bool exporting, Composite_Element_List* out, bool* ready, Shown_Frames* shown);

// True when every unit of the queue below its count is finished; the queue
// is then emptied.
bool decode_queue_reset_if_idle(Decode_Queue* queue);
