// The frame's collection of background media work: stream tasks and media
// initialisation, proxy link requests and deferred removals (the copy into
// the project folder is gather.cpp's). Everything here runs on the application
// thread; pool tasks only ever see counters raised before they were queued.

#include "lib/platform/log.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/stream_tasks.h"
#include "src/dynamic/project/load.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/translate.h"

namespace {

// A record nobody has begun to load counts as loading too. The acquire pairs with the loader's
// release store, so once this returns false the fields written before that store can be read here.
bool _loading(const Media_File* m) {
  Media_Load_State state = m->load_state.load(std::memory_order_acquire);
  return state == Media_Load_State::none || state == Media_Load_State::working;
}

// Clears the deferred flag before queueing, so the next frame's pass does not queue the same
// streams again.
void _start_stream_tasks(Media_Jobs* jobs, Media_File* media) {
  media->stream_tasks_deferred = false;
  for (int64_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    if (media_stream_task_wanted(media, i)) media_stream_task_queue(jobs, media, i);
  }
}

// Runs once per finished load, from the step that moves the state from success to done. Streams
// whose kind has no clip type are passed over.
void _quick_start_clips(Media_Jobs* jobs, Asset_Hash hash, const Media_File* media) {
  for (int64_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    const Media_Stream& stream = media->streams[i];
    Clip_Type type;
    if (!media_stream_clip_type(stream.kind, &type)) continue;
    media_init_clip(jobs->project->timeline, hash, type, stream.index, 0);
  }
}

void _checkpoint(Media_Jobs* jobs, const char* english) {
  timeline_checkpoint(jobs->project->timeline, true, tr(english));
}

// False while either media is still loading.
bool _link_proxy(Media_Jobs* jobs, const Proxy_Link_Request& r) {
  const Media_Services& s = jobs->services;
  Media_File* source = media_lookup(&s, r.media);
  Media_File* proxy = media_lookup(&s, r.proxy);
  // True means the request is used up, so one whose media is gone is dropped instead of being
  // retried each frame.
  if (!source || !proxy) return true;
  if (_loading(source) || _loading(proxy)) return false;
  if (proxy->load_state.load(std::memory_order_acquire) == Media_Load_State::fail) {
    media_status(jobs, tr("Proxy link: the file failed to load"));
    return true;
  }
  // The source goes in `a` and its proxy in `b`; a request naming them the other way round is
  // swapped. Validation gets their addresses, so the link is made with whatever it leaves in them.
  Asset_Hash a = r.media, b = r.proxy;
  if (source->proxy_role == Proxy_Role::proxy) std::swap(a, b);
  std::string error = s.proxy_link_validate ? s.proxy_link_validate(s.user, &a, &b) : std::string();
  if (!error.empty()) {
    media_status(jobs, error.c_str());
    return true;
  }
  if (s.proxy_link_apply) s.proxy_link_apply(s.user, a, b);
  _checkpoint(jobs, "Proxy linked");
  return true;
}

}  // namespace

void media_dispatch_stream_tasks(Media_Jobs* jobs) {
  const Media_Services& s = jobs->services;
  if (!s.media_get) return;
  const Project_Document* d = &jobs->project->document;
  bool finished = false;
  for (int64_t i = 0; i < d->active_media_count; i++) {
    Asset_Hash hash = d->active_media[i].hash;
    Media_File* media = media_lookup(&s, hash);
    if (!media) continue;
    Media_Load_State state = media->load_state.load(std::memory_order_acquire);
    if (state != Media_Load_State::success && state != Media_Load_State::done) continue;
    bool wanted = media->stream_tasks_wanted.load(std::memory_order_acquire);
    Media_File* proxy = wanted ? media_lookup(&s, media->proxy) : nullptr;
    // The wish is passed on to the proxy. A proxy later in the list is seen with it in this same
    // pass, an earlier one on the next call.
    if (proxy) proxy->stream_tasks_wanted.store(true, std::memory_order_release);
    // Deferred tasks start only once the counter of running ones is back to zero.
    if (media->stream_tasks_deferred && wanted && media->stream_tasks_running.load(std::memory_order_acquire) == 0) {
      _start_stream_tasks(jobs, media);
    }
    if (state == Media_Load_State::success) {
      if (media->quick_start) _quick_start_clips(jobs, hash, media);
      if (s.video_streams_open) s.video_streams_open(s.user, media);
      // Leaving success here is what makes this block run once per load.
      media->load_state.store(Media_Load_State::done, std::memory_order_release);
      asset_cache_touch(jobs->registry);
      finished = true;
    }
  }
  // Called after the loop, so one call serves all media that finished in this pass.
  if (finished && s.clips_resolve_stream_ids) s.clips_resolve_stream_ids(s.user);
}

void media_process_link_and_remove_requests(Media_Jobs* jobs, std::vector<Proxy_Link_Request>* links) {
  // The links of a loaded project wait for their media as requests do.
  project_apply_pending_proxies(jobs->project_files);
  // Walks backwards because erasing shifts only the entries behind it: with three requests,
  // erasing index 1 moves the old index 2, which was already visited.
  for (size_t i = links->size(); i-- > 0;) {
    if (_link_proxy(jobs, (*links)[i])) links->erase(links->begin() + (ptrdiff_t)i);
  }
  // Comes last, so the link requests above look up their media before this call's removals.
  media_process_removals(jobs);
}
