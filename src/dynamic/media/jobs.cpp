// The frame's collection of background media work: stream tasks and media
// initialisation, a finished copy into the project folder, proxy link
// requests and deferred removals. Everything here runs on the application
// thread; pool tasks only ever see counters raised before they were queued.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/hash/hash.h"
#include "lib/platform/log.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/project/load.h"
#include "src/dynamic/timeline/clip_create.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/translate.h"

namespace {

Media_File* _media(const Media_Services& s, Asset_Hash hash) {
  return s.media_get && hash ? s.media_get(s.user, hash) : nullptr;
}

bool _loading(const Media_File* m) {
  Media_Load_State state = m->load_state.load(std::memory_order_acquire);
  return state == Media_Load_State::none || state == Media_Load_State::working;
}

void _queue_stream_task(Media_Jobs* jobs, Media_File* media, int64_t slot, Pool_Task_Procedure task) {
  if (!task) return;
  // Raised before the task exists, so a removal never frees what it uses.
  media->inflight_tasks.fetch_add(1, std::memory_order_acq_rel);
  media->stream_tasks_running.fetch_add(1, std::memory_order_acq_rel);
  jobs->pending_jobs->fetch_add(1, std::memory_order_acq_rel);
  pool_add_task(jobs->pool, nullptr, task, media, slot);
}

void _start_stream_tasks(Media_Jobs* jobs, Media_File* media) {
  const Media_Services& s = jobs->services;
  media->stream_tasks_deferred = false;
  for (int64_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    const Media_Stream& stream = media->streams[i];
    if (stream.kind == Media_Stream_Kind::audio && !stream.mw_ready) {
      _queue_stream_task(jobs, media, i, s.generate_waveform);
    } else if (stream.kind == Media_Stream_Kind::video && !(stream.gradient_ready && stream.intraframe_ready)) {
      _queue_stream_task(jobs, media, i, s.generate_video_gradient);
    }
  }
}

void _quick_start_clips(Media_Jobs* jobs, Asset_Hash hash, const Media_File* media) {
  for (int64_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    const Media_Stream& stream = media->streams[i];
    Clip_Type type;
    switch (stream.kind) {
      case Media_Stream_Kind::video: type = Clip_Type::video; break;
      case Media_Stream_Kind::audio: type = Clip_Type::audio; break;
      case Media_Stream_Kind::picture: type = Clip_Type::image; break;
      default: continue;
    }
    media_init_clip(jobs->project->timeline, hash, type, stream.index, 0);
  }
}

void _checkpoint(Media_Jobs* jobs, const char* english) {
  timeline_checkpoint(jobs->project->timeline, true, tr(english));
}

void _replace_hash(Media_Jobs* jobs, Asset_Hash from, Asset_Hash to) {
  Project_Document* d = &jobs->project->document;
  for (int64_t i = 0; i < d->sequence_rate_count; i++) {
    if (d->sequence_rates[i].media == from) d->sequence_rates[i].media = to;
  }
  for (int64_t i = 0; i < d->active_media_count; i++) {
    if (d->active_media[i].hash == from) d->active_media[i].hash = to;
  }
  Timeline_Document* t = jobs->project->timeline;
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&t->clips, i)) continue;
    Clip& c = t->clips.records[i];
    if (c.type != Clip_Type::text && c.src == from) c.src = to;
  }
}

// The copy thread says "copied"; a file is only removed when its copy is
// there with the same size, so a short copy never costs the original.
bool _copy_matches(const std::string& original, const std::string& copy) {
  struct stat a{}, b{};
  if (stat(original.c_str(), &a) != 0 || stat(copy.c_str(), &b) != 0) return false;
  return S_ISREG(b.st_mode) && a.st_size == b.st_size;
}

void _delete_original(Media_Jobs* jobs, const Media_Copy_Entry& e) {
  const Media_Services& s = jobs->services;
  if (e.sequence_count <= 0) {
    if (!_copy_matches(e.old_path, e.new_path)) {
      LOG_WARNF(jobs->logger, "[media] delete failed %s: %s", "the copy does not match the original", e.old_path.c_str());
    } else if (unlink(e.old_path.c_str()) == 0) {
      LOG_INFOF(jobs->logger, "[media] delete success: %s", e.old_path.c_str());
    } else {
      LOG_WARNF(jobs->logger, "[media] delete failed %s: %s", std::strerror(errno), e.old_path.c_str());
    }
    return;
  }
  if (!s.sequence_frame_path) return;
  Media_Sequence sequence = {e.sequence_start, e.sequence_count, e.sequence_digits, e.sequence_frame_rate};
  int32_t removed = 0;
  for (int32_t k = 0; k < e.sequence_count; k++) {
    int32_t frame = e.sequence_start + k;
    std::string old_frame = s.sequence_frame_path(s.user, e.old_path, &sequence, frame);
    std::string new_frame = s.sequence_frame_path(s.user, e.new_path, &sequence, frame);
    if (_copy_matches(old_frame, new_frame) && unlink(old_frame.c_str()) == 0) removed++;
  }
  LOG_INFOF(jobs->logger, "[media] delete %d of %d frames: %s", removed, e.sequence_count, e.old_path.c_str());
}

// False while either media is still loading.
bool _link_proxy(Media_Jobs* jobs, const Proxy_Link_Request& r) {
  const Media_Services& s = jobs->services;
  Media_File* source = _media(s, r.media);
  Media_File* proxy = _media(s, r.proxy);
  if (!source || !proxy) return true;
  if (_loading(source) || _loading(proxy)) return false;
  if (proxy->load_state.load(std::memory_order_acquire) == Media_Load_State::fail) {
    media_status(jobs, tr("Proxy link: the file failed to load"));
    return true;
  }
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
    Media_File* media = _media(s, hash);
    if (!media) continue;
    Media_Load_State state = media->load_state.load(std::memory_order_acquire);
    if (state != Media_Load_State::success && state != Media_Load_State::done) continue;
    bool wanted = media->stream_tasks_wanted.load(std::memory_order_acquire);
    Media_File* proxy = wanted ? _media(s, media->proxy) : nullptr;
    if (proxy) proxy->stream_tasks_wanted.store(true, std::memory_order_release);
    if (media->stream_tasks_deferred && wanted && media->stream_tasks_running.load(std::memory_order_acquire) == 0) {
      _start_stream_tasks(jobs, media);
    }
    if (state == Media_Load_State::success) {
      if (media->quick_start) _quick_start_clips(jobs, hash, media);
      media->load_state.store(Media_Load_State::done, std::memory_order_release);
      finished = true;
    }
  }
  if (finished && s.clips_resolve_stream_ids) s.clips_resolve_stream_ids(s.user);
}

void media_threadsync_copy_to_project(Media_Jobs* jobs) {
  Media_Copy_State* copy = &jobs->copy;
  if (copy->state.load(std::memory_order_acquire) != General_Thread_State::done) return;
  const Media_Services& s = jobs->services;
  int copied = 0, failed = 0;
  for (const Media_Copy_Entry& e : copy->entries) {
    if (!e.copied) {
      failed++;
      continue;
    }
    copied++;
    Asset_Hash new_hash = hash_fnv1a64(e.new_path);
    if (new_hash != e.old_hash) {
      Media_Sequence sequence = {e.sequence_start, e.sequence_count, e.sequence_digits, e.sequence_frame_rate};
      if (s.asset_load) s.asset_load(s.user, e.new_path, &sequence);
      _replace_hash(jobs, e.old_hash, new_hash);
      if (Media_File* media = _media(s, new_hash)) media->stream_tasks_wanted.store(true, std::memory_order_release);
      if (s.proxy_link_transfer) s.proxy_link_transfer(s.user, e.old_hash, new_hash);
    }
    if (copy->delete_originals) _delete_original(jobs, e);
  }
  if (copied > 0) {
    if (s.refresh_media_display_paths) s.refresh_media_display_paths(s.user);
    _checkpoint(jobs, "Copy media to project folder");
  }
  char text[256];
  std::snprintf(text, sizeof text, tr("Copy media: %d copied, %d failed"), copied, failed);
  media_status(jobs, text);
  copy->entries.clear();
  copy->state.store(General_Thread_State::idle, std::memory_order_release);
}

void media_process_link_and_remove_requests(Media_Jobs* jobs, std::vector<Proxy_Link_Request>* links) {
  // The links of a loaded project wait for their media as requests do.
  project_apply_pending_proxies(jobs->project_files);
  for (size_t i = links->size(); i-- > 0;) {
    if (_link_proxy(jobs, (*links)[i])) links->erase(links->begin() + (ptrdiff_t)i);
  }
  media_process_removals(jobs);
}
