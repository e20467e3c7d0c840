#pragma once
// The media library and playback as the frame uses them: the frame request
// of the timeline update thread, background media jobs and the eviction of
// decoded data. Media files cannot be loaded yet, so there is nothing to
// decode, collect or evict: these steps only keep their place in the frame.

#include <cstdint>

struct App_State;

struct Timeline_Frame_Result {
  int64_t time;  // the timeline time in ns this frame shows
  bool ready;    // every frame of the request is decoded
};

// Prepares this frame's request at the playhead and wakes the timeline
// update thread once.
Timeline_Frame_Result timeline_update_prepare_frame(App_State* app);
// Stream tasks of loaded media and their initialisation.
void media_dispatch_stream_tasks(App_State* app);
// Collects a finished copy of media into the project folder.
void media_threadsync_copy_to_project(App_State* app);
// Proxy link requests and deferred media removals that can be handled now.
void media_process_link_and_remove_requests(App_State* app);
// End of frame: image textures above 512 MiB and decoded frames unused for
// 10 frames go.
void media_evict(App_State* app);

constexpr int32_t MEDIA_STREAMS_MAX = 32;
// What the actions ask of the asset registry about one hash; until media
// files load, nothing is a font or waits for removal.
bool asset_is_font(App_State* app, uint64_t hash);
bool media_remove_pending(App_State* app, uint64_t hash);
