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

void media_evict(App_State*) {}
