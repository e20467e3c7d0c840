#pragma once
// The media library and playback as the frame uses them: the frame request
// of the timeline update thread, background media jobs and the eviction of
// decoded data. Media files cannot be loaded yet, so there is nothing to
// decode, collect or evict: these steps only keep their place in the frame.

#include <cstdint>
#include <string>
#include <vector>

#include "src/dynamic/media/clip.h"
#include "src/dynamic/project_document.h"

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

// Services of the media registry that the project actions call. The registry
// is not built yet: each says so in the status bar and the log, and changes
// nothing.

// Scans `paths` on a worker and imports what it finds into `bin` (as one
// image sequence when `image_sequence`).
void media_import_scan_request(App_State* app, const std::vector<std::string>& paths, bool image_sequence,
                               Bin_ID bin);
// Registers the file and queues its load; its hash (0 when nothing was registered).
Asset_Hash asset_load_with_hash(App_State* app, const std::string& path);
// Removes the media panel's selection (media, fonts, bins); with
// `remove_clips` the clips that use them go too.
void media_bin_remove(App_State* app, bool remove_clips);
// Removes one media file once nothing uses it any more.
void media_schedule_remove(App_State* app, Asset_Hash media, bool remove_clips);
// Empties the decoded-frame caches of every loaded video stream and resets
// their decoders (before an export reads them).
void media_frame_caches_reset_all(App_State* app);
