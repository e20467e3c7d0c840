#include "src/dynamic/media/media.h"

#include "src/dynamic/media/asset.h"
#include "src/dynamic/main.h"
#include "src/dynamic/translate.h"

Timeline_Frame_Result timeline_update_prepare_frame(App_State* app) {
  Timeline_Frame_Result r = {app->project.timeline->playhead.load(std::memory_order_acquire), true};
  if (app->timeline_thread_started) {
    app->timeline_thread_wake.fetch_add(1, std::memory_order_acq_rel);
    futex_wake(&app->timeline_thread_wake, 1);
  }
  return r;
}

void media_evict(App_State*) {}

bool asset_is_font(App_State* app, uint64_t hash) {
  const Asset* asset = asset_get(app->asset_registry, hash);
  return asset && asset->kind == Asset_Kind::font;
}

bool media_remove_pending(App_State* app, uint64_t hash) {
  const Media_Services& s = app->media_jobs.services;
  const Media_File* media = s.media_get ? s.media_get(s.user, hash) : nullptr;
  return media && media->remove_pending.load(std::memory_order_acquire);
}
namespace {

void _registry_missing(App_State* app, const char* what) {
  status_message_set(app, tr("Media files are not available yet."));
  LOG_WARNF(app->logger, "[media] %s: the media registry is not built yet", what);
}

}  // namespace

void media_import_scan_request(App_State* app, const std::vector<std::string>&, bool, Bin_ID) {
  _registry_missing(app, "import");
}

Asset_Hash asset_load_with_hash(App_State* app, const std::string&) {
  _registry_missing(app, "load");
  return 0;
}

void media_bin_remove(App_State* app, bool) { _registry_missing(app, "remove"); }

void media_schedule_remove(App_State* app, Asset_Hash, bool) { _registry_missing(app, "remove"); }

// No media is ever loaded yet, so there is no cache to empty.
void media_frame_caches_reset_all(App_State*) {}
