#include "src/dynamic/media/media.h"

#include "src/dynamic/main.h"

Timeline_Frame_Result timeline_update_prepare_frame(App_State* app) {
  Timeline_Frame_Result r = {app->project.timeline->playhead.load(std::memory_order_acquire), true};
  if (app->timeline_thread_started) {
    app->timeline_thread_wake.fetch_add(1, std::memory_order_acq_rel);
    futex_wake(&app->timeline_thread_wake, 1);
  }
  return r;
}

void media_dispatch_stream_tasks(App_State*) {}
void media_threadsync_copy_to_project(App_State*) {}
void media_process_link_and_remove_requests(App_State*) {}
void media_evict(App_State*) {}

bool asset_is_font(App_State*, uint64_t) { return false; }
bool media_remove_pending(App_State*, uint64_t) { return false; }
