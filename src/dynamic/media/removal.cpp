// Media removal and the teardown of all assets. Everything here runs on the
// application thread; loaders and pool tasks only ever hand records over.

#include <algorithm>

#include "lib/platform/log.h"
#include "src/dynamic/encoder/transcode.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/registry.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/translate.h"

namespace {

// A state of none counts as busy just like working, so removal waits until the load has moved on
// to another state.
bool _idle(const Media_File* m) {
  Media_Load_State state = m->load_state.load(std::memory_order_acquire);
  return state != Media_Load_State::none && state != Media_Load_State::working &&
         m->inflight_tasks.load(std::memory_order_acquire) <= 0;
}

// Out of the registry: no loader touches a record whose state is final (a
// job dropped as stale leaves it failed without running).
bool _record_idle(const Asset* asset) {
  // Asks the asset's own state instead of load_state, so a record still at none there does not
  // wait forever.
  const auto* media = (const Media_File*)asset->variant.data;
  return !asset_in_flight(asset) && media->inflight_tasks.load(std::memory_order_acquire) <= 0;
}

// An export reads media on its own thread, outside the audio pause and the
// task counts: nothing is released while it runs.
bool _export_running(Media_Jobs* jobs) {
  // Without a project, a timeline or the callback, no export is taken to be running.
  const Timeline_Document* t = jobs->project ? jobs->project->timeline : nullptr;
  return t && t->services.export_running && t->services.export_running(t->services.user);
}

// False when the engine could not be paused (the program quits): the update
// thread may still read the media, so it stays.
bool _release(Media_Jobs* jobs, Media_File* media) {
  const Media_Services& s = jobs->services;
  // A missing pause callback counts as paused. The pause must come before the deinit and the
  // resume after it, since the update thread may read the media in between.
  if (s.audio_pause_and_wait && !s.audio_pause_and_wait(s.user)) return false;
  if (s.media_deinit) s.media_deinit(s.user, media);
  if (s.audio_resume) s.audio_resume(s.user);
  return true;
}

// Deletes the media's clips; the revision moves once when any went.
void _delete_clips_of(Media_Jobs* jobs, Asset_Hash hash) {
  Timeline_Document* t = jobs->project->timeline;
  bool removed = false;
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&t->clips, i)) continue;
    const Clip& c = t->clips.records[i];
    // The `src` of a text clip names a font, so text and color clips are ruled out before the hash
    // is compared.
    if (c.type == Clip_Type::text || c.type == Clip_Type::color || c.src != hash) continue;
    // The compound assignment calls clip_delete for each match; a short-circuiting "or" would stop
    // deleting after the first success.
    removed |= clip_delete(t, c.handle);
  }
  if (removed) t->timeline_revision++;
}

// Clears the link on the first listed media that names this proxy, so the source goes back to
// having none. Finding no such media is fine, which lets _remove call it again on a retry.
void _forget_proxy(Media_Jobs* jobs, Asset_Hash proxy) {
  const Project_Document* d = &jobs->project->document;
  for (int64_t i = 0; i < d->active_media_count; i++) {
    Media_File* m = media_lookup(&jobs->services, d->active_media[i].hash);
    if (m && m->proxy == proxy) {
      m->proxy = 0;
      m->use_proxy = false;
      asset_cache_touch(jobs->registry);
      return;
    }
  }
}

bool _active_media_remove(Project_Document* d, Asset_Hash hash) {
  int64_t n = 0;
  for (int64_t i = 0; i < d->active_media_count; i++) {
    // Compacts in place and keeps the order: removing A from A, B, C moves B and C down and leaves
    // a count of 2.
    if (d->active_media[i].hash != hash) d->active_media[n++] = d->active_media[i];
  }
  bool removed = n != d->active_media_count;
  d->active_media_count = n;
  if (removed) d->media_list_revision++;
  return removed;
}

void _cancel_transcodes(Media_Jobs* jobs, Asset_Hash source) {
  Transcode_Queue* q = jobs->transcodes;
  if (!q) return;
  for (int64_t i = 0; i < q->count; i++) {
    Transcode_Job& job = q->jobs[i];
    if (job.source != source) continue;
    Transcode_Job_State state = job.state.load(std::memory_order_acquire);
    // A running job is asked to stop through its flag and keeps its state for now, while a pending
    // one is marked cancelled directly.
    if (state == Transcode_Job_State::working) job.cancel.store(true, std::memory_order_release);
    if (state == Transcode_Job_State::pending) job.state.store(Transcode_Job_State::cancelled, std::memory_order_release);
  }
}

// What media_process_removals does with a request: drop discards it without a checkpoint, wait
// keeps it for the next call, and removed discards it and asks for a checkpoint.
enum class Removal_Step : uint8_t { drop, wait, removed };

Removal_Step _remove(Media_Jobs* jobs, const Media_Removal_Request& r) {
  const Media_Services& s = jobs->services;
  Media_File* media = media_lookup(&s, r.media);
  if (!media) return Removal_Step::drop;
  // Tested before anything is changed, so a busy media keeps its clips and links while its request
  // waits.
  if (!_idle(media) || (s.asset_busy && s.asset_busy(s.user, r.media))) return Removal_Step::wait;
  if (r.remove_clips) _delete_clips_of(jobs, r.media);
  _forget_proxy(jobs, r.media);
  if (!_release(jobs, media)) return Removal_Step::wait;  // tried again; the steps above repeat harmlessly
  // The registry lets go of the record only after its streams were released, as `media` is still
  // needed for that.
  if (s.asset_remove) s.asset_remove(s.user, r.media);
  bool listed = _active_media_remove(&jobs->project->document, r.media);
  Selected_Item& current = jobs->project->timeline->focused;
  // The focus must not go on naming a hash that is no longer registered.
  if (current.tag == Selected_Item_Tag::media && current.media == r.media) current = {};
  if (jobs->editor.media_removed) jobs->editor.media_removed(jobs->editor.user, r.media);
  // A media that was not in the project's list is gone too, but the project's list did not change,
  // so it adds no checkpoint.
  return listed ? Removal_Step::removed : Removal_Step::drop;
}

// Records a reload replaced and media a teardown skipped: freed once idle.
void _release_idle(Media_Jobs* jobs) {
  if (jobs->registry_context) media_registry_take_replaced(jobs->registry_context, &jobs->released);
  // Runs backwards because erasing entry i shifts only the entries after it, which were already
  // visited.
  for (size_t i = jobs->released.size(); i-- > 0;) {
    Asset* asset = jobs->released[i];
    auto* media = (Media_File*)asset->variant.data;
    // Entries that are still in use, or whose release fails below, stay in the list for the next
    // call.
    if (!_record_idle(asset)) continue;
    if (!_release(jobs, media)) continue;
    jobs->released.erase(jobs->released.begin() + (ptrdiff_t)i);
  }
}

struct Teardown {
  Media_Jobs* jobs;
  bool exporting;
};

// Called by asset_cache_clear for an asset while media_deinit_all holds the audio pause. That is
// why it calls media_deinit directly: _release would resume the audio between two records.
void _teardown_one(void* data, Asset* asset) {
  auto* t = (Teardown*)data;
  // A loaded font's bytes go now; one still loading keeps them until the
  // end of the process (its loader is still writing the payload).
  if (asset->variant.tag == Asset_Variant_Tag::font && asset->variant.data) {
    if (asset->state.load(std::memory_order_acquire) == (int64_t)Asset_State::loaded) {
      font_asset_free((Loaded_Font_File*)asset->variant.data);
    }
    return;
  }
  if (asset->variant.tag != Asset_Variant_Tag::media || !asset->variant.data) return;
  auto* media = (Media_File*)asset->variant.data;
  const Media_Services& s = t->jobs->services;
  // While an export runs, even idle media go to `released`, and _release_idle frees them on a
  // later call.
  if (!t->exporting && !asset_in_flight(asset) && _idle(media)) {
    if (s.media_deinit) s.media_deinit(s.user, media);
  } else {
    t->jobs->released.push_back(asset);
  }
}

}  // namespace

void media_schedule_remove(Media_Jobs* jobs, Asset_Hash hash, bool remove_clips) {
  // Along the proxy link: removing a source removes its proxy too. The
  // bound stops a link loop.
  for (int guard = 0; hash && guard < 64; guard++) {
    Media_File* media = media_lookup(&jobs->services, hash);
    // Setting and testing the flag in one step keeps a media from being queued twice. It also ends
    // a loop: with A and B naming each other, the walk stops on coming back to A.
    if (!media || media->remove_pending.exchange(true, std::memory_order_acq_rel)) return;
    asset_cache_touch(jobs->registry);
    // The source is queued ahead of its proxy, and media_process_removals works from the end. So
    // the proxy is normally removed first, and its source is unlinked before its own turn.
    jobs->removals.push_back({hash, remove_clips});
    _cancel_transcodes(jobs, hash);
    hash = media->proxy;
  }
}

void font_remove(Media_Jobs* jobs, Asset_Hash hash, bool delete_clips) {
  // Accepts media hashes as well, so media_selection_remove can pass a mixed selection through
  // here. Media are only queued, while a font is removed before this returns.
  if (media_lookup(&jobs->services, hash)) {
    media_schedule_remove(jobs, hash, delete_clips);
    return;
  }
  if (!asset_is_font(jobs->registry, hash)) return;
  Timeline_Document* t = jobs->project->timeline;
  if (t->focused.tag == Selected_Item_Tag::font && t->focused.font == hash) t->focused = {};
  Asset_Hash fallback = 0;
  int32_t fallback_face = 0;
  // A replacement is looked up only when the clips are to stay, and the font being removed cannot
  // replace itself. With no replacement, text clips keep their old `src`.
  bool has_fallback = !delete_clips && jobs->editor.text_default_font &&
                      jobs->editor.text_default_font(jobs->editor.user, &fallback, &fallback_face) &&
                      fallback != hash;
  bool deleted = false;
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&t->clips, i)) continue;
    Clip& c = t->clips.records[i];
    if (c.type != Clip_Type::text || c.src != hash) continue;
    if (delete_clips) {
      deleted |= clip_delete(t, c.handle);
    } else if (has_fallback) {
      c.src = fallback;
      // For text clips this field holds the face within the font, so it has to change together
      // with `src`.
      c.stream_index = fallback_face;
    }
  }
  if (deleted) t->timeline_revision++;
  _active_media_remove(&jobs->project->document, hash);
  if (jobs->editor.font_removed) jobs->editor.font_removed(jobs->editor.user, hash);
  // Comes last, after the clips, the media list and the editor have been dealt with under this
  // hash.
  font_asset_remove(jobs->registry, hash);
}

void media_process_removals(Media_Jobs* jobs) {
  // Without the lookup no request could be matched to a record, so the queue is emptied instead of
  // growing.
  if (!jobs->services.media_get) {
    jobs->removals.clear();
    return;
  }
  // Requests stay queued and are tried again on the next call after the export has ended.
  if (_export_running(jobs)) return;
  _release_idle(jobs);
  bool removed = false;
  for (size_t i = jobs->removals.size(); i-- > 0;) {
    Removal_Step step = _remove(jobs, jobs->removals[i]);
    if (step == Removal_Step::wait) continue;
    removed |= step == Removal_Step::removed;
    jobs->removals.erase(jobs->removals.begin() + (ptrdiff_t)i);
  }
  // One checkpoint covers the whole pass: three media removed in the same call share it, and
  // requests that still wait get theirs in a later pass.
  if (removed) timeline_checkpoint(jobs->project->timeline, true, tr("Media removed"));
}

void media_deinit_all(Media_Jobs* jobs) {
  const Media_Services& s = jobs->services;
  Teardown t = {jobs, _export_running(jobs)};
  // Nothing has been changed at this point, so a failed pause leaves the registry and the project
  // as they were.
  if (s.audio_pause_and_wait && !s.audio_pause_and_wait(s.user)) {
    LOG_WARNF(jobs->logger, "[media] quitting: media stay loaded for the process's last moments");
    return;
  }
  // One pause spans the whole clear, and _teardown_one either releases a media or hands it to
  // `released`.
  asset_cache_clear(jobs->registry, _teardown_one, &t);
  if (s.audio_resume) s.audio_resume(s.user);
  if (jobs->project) {
    jobs->project->document.active_media_count = 0;
    jobs->project->document.media_list_revision++;
  }
  // The queued hashes name assets that were just cleared. The `released` list is kept, since its
  // records still have to be freed by later calls of media_process_removals.
  jobs->removals.clear();
  if (!jobs->released.empty()) {
    LOG_INFOF(jobs->logger, "[media] %zu media are released once no load, task or export uses them",
              jobs->released.size());
  }
}

void media_selection_remove(Media_Jobs* jobs, bool remove_clips) {
  std::vector<Asset_Hash> assets;
  std::vector<Bin_ID> bins;
  if (jobs->editor.media_selection) jobs->editor.media_selection(jobs->editor.user, &assets, &bins, true);
  Timeline_Document* t = jobs->project->timeline;
  const Selected_Item& current = t->focused;
  if (current.tag == Selected_Item_Tag::media || current.tag == Selected_Item_Tag::font) {
    // Copied by value, because `current` refers to the live focus, which font_remove may reset
    // below.
    Asset_Hash hash = current.tag == Selected_Item_Tag::media ? current.media : current.font;
    // The focused item may be part of the selection already and is added only when it is not.
    if (std::find(assets.begin(), assets.end(), hash) == assets.end()) assets.push_back(hash);
  }
  // Fonts go at once; media wait for their users.
  for (Asset_Hash hash : assets) font_remove(jobs, hash, remove_clips);
  Project_Document* d = &jobs->project->document;
  int64_t n = 0;
  for (int64_t i = 0; i < d->bin_count; i++) {
    // Keeps the bins that were not selected, in their old order, by moving them down over the
    // removed ones.
    if (std::find(bins.begin(), bins.end(), d->bins[i].id) == bins.end()) d->bins[n++] = d->bins[i];
  }
  bool removed = n != d->bin_count;
  d->bin_count = n;
  if (removed) d->media_list_revision++;
  // Covers the bins alone; media queued above get their checkpoint from media_process_removals
  // once they are really gone.
  if (removed) timeline_checkpoint(t, true, tr("Bin removed"));
}
