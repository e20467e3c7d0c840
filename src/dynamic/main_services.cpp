// The services tables of the project, its files, the timeline, the media
// jobs, the clipboard, the export and the asset registry, wired to the rest
// of the core. Every slot
// the shipped editor needs is set here; a test starts the real core and
// checks that none is left null.

#include <sched.h>

#include <chrono>
#include <thread>

#include "lib/hash/hash.h"
#include "src/dynamic/audio/devices.h"
#include "src/dynamic/decoder/audio.h"
#include "src/dynamic/decoder/video.h"
#include "src/dynamic/main.h"
#include "src/dynamic/media/gradient.h"
#include "src/dynamic/media/stream_tasks.h"
#include "src/dynamic/media/load.h"
#include "src/dynamic/media/registry.h"
#include "src/dynamic/playback/clip_texture.h"
#include "src/dynamic/playback/geometry.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/translate.h"

namespace {

// The cast holds because app_services_install stores the App_State itself as the user of the
// tables it fills. A table given another pointer would make these callbacks read the wrong memory.
App_State* _app(void* user) { return (App_State*)user; }
// Read from the application on each call, unlike media_jobs.registry and xml.assets, which
// app_services_install copies once. If the registry pointer were ever replaced, those copies would
// have to be set again.
Asset_Cache* _registry(void* user) { return _app(user)->asset_registry; }

// ---- the project

void _status(void* user, const char* message) { status_message_set(_app(user), message); }
// The line is passed as an argument to "%s", so a percent sign in a path or message is printed and
// not read as a format.
void _log_info(void* user, const char* line) { LOG_INFOF(_app(user)->logger, "%s", line); }
void _recording_stop(void* user) { audio_recording_set_active(&_app(user)->audio, false); }
void _xml_import_reset(void* user) { xml_import_reset(&_app(user)->xml.fixups); }

// Stream tasks read their media record; it is only freed once they are done.
void _media_jobs_wait(void* user) {
  Asset_Cache* registry = _registry(user);
  for (;;) {
    // Each round starts from false and looks at the whole registry again. One media with a task in
    // flight is enough for another round, and a registry without media ends the wait at once.
    bool running = false;
    asset_cache_each(
        registry,
        [](void* data, Asset* asset) {
          const Media_File* media =
              asset->variant.tag == Asset_Variant_Tag::media ? (const Media_File*)asset->variant.data : nullptr;
          // Other kinds of asset leave media null and do not hold up the wait. The lambda captures
          // nothing and reports through data, which points at running.
          if (media && media->inflight_tasks.load(std::memory_order_acquire) > 0) *(bool*)data = true;
        },
        &running);
    // There is no timeout: the caller is blocked until one whole pass finds no task in flight,
    // polling about once a millisecond.
    if (!running) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void _media_deinit_all(void* user) {
  // text textures and the frame's glyphs hold the fonts about to be freed
  text_clips_release(&_app(user)->text_clips, _app(user)->gfx);
  media_deinit_all(&_app(user)->media_jobs);
}

void _track_heights_clear(void* user) { _app(user)->track_heights.clear(); }
void _monitor_players_close_all(void* user) { monitor_player_close_all(&_app(user)->monitor_players); }
void _panels_reset(void* user) { tab_panels_reset_on_project_load(&_app(user)->editor.panels); }

void _export_state_reset(void* user) {
  App_State* app = _app(user);
  // While an export runs, its result and target path are left alone. The render file name and
  // folder kept with the project files are cleared in both cases.
  if (!export_running(&app->export_state)) {
    app->export_state.job.result = Render_Result{};
    app->export_state.target_path.clear();
  }
  app->project_files.render_filename.clear();
  app->project_files.render_dir.clear();
}

void _frame_lists_reset(void* user) { _app(user)->clips_under_playhead.clear(); }

bool _media_entry(void* user, Asset_Hash hash, History_Media* out) {
  return media_history_entry(_registry(user), hash, out);
}
void _media_restore(void* user, const History_Media* entry) { media_history_restore(_registry(user), entry); }
void _clips_resolve_stream_ids(void* user) {
  clips_resolve_stream_ids(_registry(user), _app(user)->project.timeline);
}
void _marker_edit_end(void* user, int64_t index) { marker_edit_end(_app(user), index); }

// ---- project files

void _files_log(void* user, Project_Log_Level level, const char* line) {
  // A level that is neither error nor warning is logged as info, so a level added to the enum
  // later ends up there until it gets its own case.
  int at = level == Project_Log_Level::error     ? LOG_ERROR
           : level == Project_Log_Level::warning ? LOG_WARNING
                                                 : LOG_INFO;
  LOG_AT(_app(user)->logger, at, "%s", line);
}

// font_path is written only when the answer is font. For none, media and other the caller's string
// stays as it was, so the return value has to be checked first.
Asset_Lookup _asset_lookup(void* user, Asset_Hash hash, std::string* font_path) {
  const Asset* asset = asset_get(_registry(user), hash);
  if (!asset) return Asset_Lookup::none;
  if (asset->variant.tag == Asset_Variant_Tag::media) return Asset_Lookup::media;
  if (asset->variant.tag != Asset_Variant_Tag::font) return Asset_Lookup::other;
  *font_path = std::string(asset->path);
  return Asset_Lookup::font;
}

bool _system_font_by_hash(void* user, Asset_Hash hash, std::string* path) {
  return font_list_path_by_hash(&_app(user)->font_list, hash, path);
}
bool _system_font_by_name(void* user, std::string_view name, std::string* path) {
  return font_list_path_by_name(&_app(user)->font_list, name, path);
}

bool _track_height_get(void* user, Track_Handle track, int64_t* height) {
  const auto& heights = _app(user)->track_heights;
  // find is used because operator[] would insert a height of 0 for every track that is merely
  // asked about. When nothing is stored, height is left untouched and false is returned.
  auto found = heights.find(track);
  if (found == heights.end()) return false;
  *height = found->second;
  return true;
}
void _track_height_set(void* user, Track_Handle track, int64_t height) { _app(user)->track_heights[track] = height; }

// Restored or received media are listed in the project once loaded.
Asset_Hash _asset_load(void* user, const std::string& path, const Media_Sequence* sequence) {
  // Without a sequence the params keep their defaults. When frame_count is then 0, asset_make
  // takes over the description from an older media record under the same hash, so a reload by path
  // does not lose it.
  Asset_Load_Params params = {};
  if (sequence) params.sequence = *sequence;
  return asset_load_with_hash(_registry(user), path, params, true);
}

bool _media_loaded(void* user, Asset_Hash hash) {
  // asset_get_media gives null for an unknown hash and for a font, so both count as not loaded,
  // just like a media whose load has not finished.
  const Media_File* media = asset_get_media(_registry(user), hash);
  return media && media_is_loaded(media);
}

bool _proxy_link_set(void* user, const Pending_Proxy* link) {
  Media_File* media = asset_get_media(_registry(user), link->media);
  if (!media) return false;
  media->proxy_role = link->role;
  media->proxy = link->proxy;
  media->use_proxy = link->use_proxy;
  // The link fields were changed directly in a record the registry already holds, so the registry
  // has to be touched. _display_path_set and _media_usage_changed do the same after their changes.
  asset_cache_touch(_registry(user));
  return true;
}

void _stream_tasks_wanted(void* user, Asset_Hash hash) {
  if (Media_File* media = asset_get_media(_registry(user), hash)) {
    // This only raises a flag and starts no work itself. _media_usage_changed takes the flag back
    // with an exchange if no clip uses the media, and marks the tasks as deferred.
    media->stream_tasks_wanted.store(true, std::memory_order_release);
  }
}

std::string _sequence_frame_path(void*, const std::string& path, const Media_Sequence* sequence, int32_t frame) {
  // Without a sequence the digit count passed on is 0. The user pointer is unnamed because the
  // path follows from the arguments alone.
  return media_sequence_frame_path(path, sequence ? sequence->digit_count : 0, frame);
}

bool _xml_load(void* user, const std::string& path) { return xml_load(&_app(user)->xml, path); }

void _display_path_set(void* user, Asset_Hash hash, const std::string& display_path) {
  if (Media_File* media = asset_get_media(_registry(user), hash)) {
    media->display_path = display_path;
    asset_cache_touch(_registry(user));
  }
}

void _relink_load(void* user, Asset_Hash old_hash, const std::string& path, Asset_Hash new_hash) {
  App_State* app = _app(user);
  // The load comes first, so that the new file can have its record before the proxy link is moved
  // to it. The false keeps it from being added to the project's media list a second way, since the
  // relink deals with an entry that exists.
  asset_load_with_hash(app->asset_registry, path, {}, false);
  proxy_link_transfer(app->asset_registry, &app->project.document, old_hash, new_hash);
  Clipboard_State* cb = &app->clipboard;
  // The lock is held over the whole loop, so another holder of it cannot find some buffers with
  // the old hash and others with the new one.
  std::lock_guard<std::mutex> hold(cb->lock);
  for (Clipboard_Buffer& buffer : cb->buffers) {
    // The map is built anew for each buffer because it is passed through a non-const pointer. That
    // way every remap starts from just the one pair, old hash to new hash.
    std::unordered_map<Asset_Hash, Asset_Hash> remap = {{old_hash, new_hash}};
    clipboard_buffer_remap_assets(&buffer, &remap, &cb->services);
  }
}

void _font_list_add(void* user, const std::string& path, Asset_Hash hash) {
  font_list_add_file(&_app(user)->font_list, path, hash, true);
}

// ---- the timeline (its user is the application; checkpoints go to the
// project's history)

void _checkpoint(void* user, bool modified, const char* message) {
  _history_checkpoint(&_app(user)->project, modified, message);
}
void _log_error(void* user, const char* line) { LOG_ERRORF(_app(user)->logger, "%s", line); }
void _request_redraw(void* user) { platform_request_redraw(_app(user)->platform); }
void _seek(void* user, int64_t t) { playhead_seek(_app(user), t); }
bool _export_running(void* user) { return export_running(&_app(user)->export_state); }
bool _media_info(void* user, Asset_Hash media, Media_Info* out) { return media_info_get(_registry(user), media, out); }
bool _media_stream(void* user, Asset_Hash media, int32_t stream_index, Media_Stream_Info* out) {
  return media_stream_info_get(_registry(user), media, stream_index, out);
}
bool _proxy_source(void* user, Asset_Hash proxy, int32_t stream_index, Asset_Hash* source, int32_t* source_stream) {
  return media_proxy_source(_registry(user), &_app(user)->project.document, proxy, stream_index, source,
                            source_stream);
}
// A media no clip uses defers its analysis until one does again.
void _media_usage_changed(void* user, const Clip_Time_Index* index) {
  App_State* app = _app(user);
  const Project_Document* d = &app->project.document;
  // Only media listed in the project are visited. An asset that is in the registry but not in this
  // list keeps its clip count and flags as they were.
  for (int64_t i = 0; i < d->active_media_count; i++) {
    Media_File* media = asset_get_media(app->asset_registry, d->active_media[i].hash);
    // A media that is still loading is passed over and keeps its old count, so it needs another
    // call after its load has ended.
    if (!media || !media_is_loaded(media)) continue;
    bool used = false;
    media->clip_count = clip_time_index_media_count(index, d->active_media[i].hash, &used);
    // The test of used comes first, so the flag of a media in use is not touched. For an unused
    // one the exchange reads and clears the flag in one step: wanted true becomes wanted false
    // with deferred true, and a request stored at the same moment is either taken here or left
    // standing, not overwritten unseen.
    if (!used && media->stream_tasks_wanted.exchange(false, std::memory_order_acq_rel)) {
      media->stream_tasks_deferred = true;
    }
  }
  asset_cache_touch(app->asset_registry);  // the clip counts
}
// Registered, so that a new text clip's font loads and the clip draws.
Asset_Hash _text_default_font(void* user, int32_t* face_index) {
  std::string path;
  // A hash of 0 stands for no font; _media_text_default_font and project_media_list_add read it
  // the same way.
  if (!font_list_default_font(&_app(user)->font_list, &path, face_index)) return 0;
  // The hash comes from the path text, not from the file's bytes, so asking again for the same
  // default font finds the same record.
  Asset_Hash hash = hash_fnv1a64(path);
  // asset_is_font is already true while a font is loading, so a pending load is not started again.
  // The hash says nothing about readiness: font_resolve_chain gives no faces until the record's
  // state is loaded.
  return asset_is_font(_registry(user), hash) ? hash : asset_load_with_hash(_registry(user), path, {}, false);
}

// ---- text clips

void _text_font_chain(void* user, Asset_Hash font, int32_t face_index, std::vector<const Font*>* out) {
  font_resolve_chain(_registry(user), font, face_index, out);
}

bool _text_measure(void* user, const Document_View* view, const Clip* clip, int64_t t, float size[2]) {
  // The context is built for this one call around the caller's view, so a document other than the
  // project's own timeline can be measured.
  return text_clip_measure(app_text_clip_context(_app(user), view), clip, t, size);
}

// ---- the XML timeline interchange

Asset_Hash _xml_asset_load(void* user, const std::string& path) {
  // Passes false where _asset_load passes true, so the load itself does not list the file in the
  // project.
  return asset_load_with_hash(_registry(user), path, {}, false);
}
void _xml_refresh_display_paths(void* user) { refresh_media_display_paths(&_app(user)->project_files); }
void _xml_source_geometry(void* user, const Clip* clip, int64_t t, float size[2], float* aspect,
                          int32_t* rotation) {
  App_State* app = _app(user);
  Document_View view = document_view(app->project.timeline);
  // The geometry is asked for at time t on the project's current timeline. All three outputs are
  // written in every case, so the caller need not preset them.
  Clip_Source_Geometry g = clip_source_geometry(&view, &app->media_jobs.services, clip, t);
  size[0] = g.size[0], size[1] = g.size[1];
  *aspect = g.pixel_aspect;
  *rotation = g.rotation_degrees;
}
void _xml_text_content(void* user, const Clip* clip, int64_t t, std::string* out) {
  Document_View view = document_view(_app(user)->project.timeline);
  // The resolved text may lie in this stack buffer, so it is copied into out before the function
  // returns. Keeping the returned pointer instead would leave it dangling.
  char buffer[TEXT_CLIP_CONTENT_BUFFER];
  out->assign(text_clip_resolve_content(&view, clip, t, buffer));
}
bool _xml_text_measure(void* user, const Clip* clip, int64_t t, float size[2]) {
  Document_View view = document_view(_app(user)->project.timeline);
  return _text_measure(user, &view, clip, t, size);
}
bool _xml_font_face_by_name(void* user, std::string_view name, std::string* path, int32_t* face) {
  return font_list_face_by_name(&_app(user)->font_list, name, path, face);
}

// ---- the media jobs

Media_File* _media_get(void* user, Asset_Hash hash) { return asset_get_media(_registry(user), hash); }
void _asset_remove(void* user, Asset_Hash hash) { asset_cache_remove(_registry(user), hash); }
bool _asset_busy(void* user, Asset_Hash hash) { return asset_in_flight(asset_get(_registry(user), hash)); }
// A decoded frame a track still shows is kept by its stream's frame store.
bool _texture_shown(void* user, GFX_Texture texture) {
  App_State* app = _app(user);
  Document_View view = document_view(app->project.timeline);
  // _video_streams_open hands this check to the frame store of each stream it opens. The view is
  // made per call, so the answer follows the timeline as it is now.
  return clip_textures_showing(&app->clip_textures, &view, texture);
}

// False when the pause gave up at quit: the media must then stay.
bool _audio_pause_and_wait(void* user) { return audio_pause_and_wait(&_app(user)->audio); }
void _audio_resume(void* user) { audio_resume(&_app(user)->audio); }

// ---- the audio engine

bool _audio_quitting(void* user) {
  App_State* app = _app(user);
  // Either the application's own flag or a stopping pool counts as quitting. Without a platform or
  // a pool only the flag decides.
  Worker_Pool* pool = app->platform ? app->platform->pool : nullptr;
  return app->shutting_down.load(std::memory_order_acquire) || (pool && pool_stopping(pool));
}
bool _audio_update_thread_running(void* user) { return _app(user)->timeline_thread_started; }
bool _audio_transport_playing(void* user) {
  return _app(user)->transport.playing.load(std::memory_order_acquire);
}

// Each video stream decodes through its own decoders and frame caches; a
// stream that cannot have them stays without pictures, logged.
void _video_streams_open(void* user, Media_File* media) {
  App_State* app = _app(user);
  // Without a graphics device no stream gets a decode stream. s.video then stays null, which
  // _media_release allows for.
  if (!app->gfx) return;
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    Media_Stream& s = media->streams[i];
    // Streams that already have their decode stream are skipped, so a repeated call opens only
    // those still without one, including any that failed earlier.
    if (s.kind != Media_Stream_Kind::video || s.video) continue;
    // made before any decoder exists, so the decoders see the one index for good
    if (!s.gradient) s.gradient = new (std::nothrow) Video_Gradient_State();
    // If the gradient state could not be allocated, video becomes null too, so the one test below
    // covers both allocations and the init. Deleting a null pointer does nothing. A gradient state
    // that was made stays with the stream and is reused by the next attempt.
    auto* video = s.gradient ? new (std::nothrow) Video_Decode_Stream() : nullptr;
    if (!video || !video_decode_stream_init(video, &s, s.gradient, app->gfx, app->logger, media->file_name.c_str())) {
      delete video;
      LOG_ERRORF(app->logger, "[media] [%s] video stream %d cannot be decoded: out of memory", media->file_name.c_str(),
                 (int)s.index);
      continue;
    }
    // The services are filled in before s.video is set, so code that reaches the decode stream
    // through s.video finds them in place.
    video->frames.services = {app, _texture_shown, timeline_thread_post};
    s.video = video;
  }
}

// No decode job may use the media any more (its task count is 0).
void _media_release(void* user, Media_File* media) {
  App_State* app = _app(user);
  // The monitor players let go of the media before its decoders are closed below, so that none of
  // them is left holding a closed one.
  monitor_players_media_release(&app->monitor_players, media);
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    Media_Stream& s = media->streams[i];
    for (int32_t k = 0; k < s.audio_decoder_count; k++) media_audio_decoder_close(s.audio_decoders[k]);
    // Resetting the count here and s.video below makes a second release find no decoder to close
    // twice. That does happen: _media_deinit releases a media, and asset_finalize calls the same
    // function again through the registry context.
    s.audio_decoder_count = 0;
    if (!s.video) continue;
    // The decode stream has to be released before its object is deleted. s.gradient is not freed
    // here, as this function ends decoding and not the stream's analyses.
    video_decode_stream_release(s.video);
    delete s.video;
    s.video = nullptr;
  }
  if (app->gfx) image_textures_release(app->gfx, media);
}

void _media_deinit(void* user, Media_File* media) {
  // Decoders and textures go first because they work on what the media still holds. asset_finalize
  // keeps the same order.
  _media_release(user, media);
  media_deinit_by_media_file(media);
}
void _proxy_link_apply(void* user, Asset_Hash source, Asset_Hash proxy) {
  // The service takes the source first, while proxy_link_apply takes the proxy first. Both are
  // Asset_Hash, so the compiler would not notice if the two were exchanged.
  proxy_link_apply(&_app(user)->media_jobs, proxy, source);
}
std::string _proxy_link_validate(void* user, Asset_Hash* source, Asset_Hash* proxy) {
  std::string error;
  // The results go into locals and reach the caller's pair only on success. After a failure the
  // caller still has the hashes it passed in, together with the error text; an empty string means
  // success.
  Asset_Hash s = 0, p = 0;
  if (!proxy_link_validate(&_app(user)->media_jobs, *source, *proxy, &s, &p, &error)) return error;
  *source = s;
  *proxy = p;
  return {};
}
void _proxy_link_transfer(void* user, Asset_Hash from, Asset_Hash to) {
  proxy_link_transfer(_registry(user), &_app(user)->project.document, from, to);
}
void _refresh_media_display_paths(void* user) { refresh_media_display_paths(&_app(user)->project_files); }

void _media_removed(void* user, Asset_Hash media) {
  Media_Selection* selection = &_app(user)->editor.media_selection;
  // If the removed media is among the selected ones, the whole media selection is emptied, not
  // just that entry. The selected bins stay, and so does a selection that does not contain it.
  if (media_selection_has(selection, media)) selection->media.clear();
}

bool _media_text_default_font(void* user, Asset_Hash* font, int32_t* face_index) {
  *font = _text_default_font(user, face_index);
  // _text_default_font reports a missing font as 0, which becomes false here. The caller's font is
  // written either way.
  return *font != 0;
}

// Only the entry a project or an import entered; the installed fonts stay.
void _font_removed(void* user, Asset_Hash font) {
  text_clips_drop_font(&_app(user)->text_clips, app_text_clip_context(_app(user), nullptr), font);
  Font_List* list = &_app(user)->font_list;
  // The list's lock is taken only after the text clips have dropped the font, so it is not held
  // during that call.
  std::lock_guard<std::mutex> hold(list->lock);
  // Both conditions must hold. If an installed and an imported entry share the hash, the imported
  // one is erased and the installed one remains.
  std::erase_if(list->entries, [font](const Font_List_Entry& e) { return e.imported && e.hash == font; });
}

void _media_selection(void* user, std::vector<Asset_Hash>* assets, std::vector<Bin_ID>* bins, bool take) {
  Media_Selection* selection = &_app(user)->editor.media_selection;
  // Either list may be null if the caller wants only the other. The copies are made before take
  // clears the selection, and take clears both lists even when only one was asked for.
  if (assets) *assets = selection->media;
  if (bins) *bins = selection->bins;
  if (take) {
    selection->media.clear();
    selection->bins.clear();
  }
}

void _cache_folders(void* user, Media_Cache_Folders* out) {
  App_State* app = _app(user);
  out->project_path = app->project.project_path;
  out->cache_dir = app->config.cache_dir;
  out->user_media_cache = app->folders.media_cache;
}

// ---- the clipboard (effect copies reach its buffers through the timeline's
// services, the saved clipboards through the project's and its files')

Clipboard_State* _clipboard(void* user) { return &_app(user)->clipboard; }

bool _clipboard_asset_path(void* user, Asset_Hash hash, std::string* path) {
  // Any kind of asset will do here, unlike in _asset_lookup, which gives the path of fonts only.
  // For a hash without a record the caller's path stays untouched.
  const Asset* asset = asset_get(_registry(user), hash);
  if (!asset) return false;
  *path = std::string(asset->path);
  return true;
}
void _clipboard_asset_load(void* user, const std::string& path) {
  // Passes true like _asset_load, so pasted media are listed in the project once loaded. The
  // returned hash is not handed on.
  asset_load_with_hash(_registry(user), path, {}, true);
}
void _clipboard_log_warning(void* user, const char* line) { LOG_WARNF(_app(user)->logger, "%s", line); }
void _clipboard_lock(void* user, bool lock) {
  Clipboard_State* c = _clipboard(user);
  // Locking and unlocking are two calls through the service, so each true needs a matching false
  // on the same thread. A std::mutex is not recursive: locking again while holding it, for example
  // from inside the loop of _relink_load, would deadlock.
  lock ? c->lock.lock() : c->lock.unlock();
}
void _clipboard_publish(void* user, int64_t index) { clipboard_publish(_clipboard(user), index); }
void _clipboard_clear(void* user, int64_t index) { clipboard_buffer_clear(_clipboard(user), index); }
bool _clipboard_encode(void* user, int64_t k, std::string_view base, Arena* arena, Cbor_Value* out) {
  return clipboard_project_encode(_clipboard(user), k, base, arena, out);
}
void _clipboard_text_fonts(void* user, int64_t k, std::vector<Asset_Hash>* out) {
  clipboard_project_text_fonts(_clipboard(user), k, out);
}
bool _clipboard_decode(void* user, int64_t k, const Cbor_Value& payload, std::string_view base, Hash_Remap* remap) {
  return clipboard_project_decode(_clipboard(user), k, payload, base, remap);
}

}  // namespace

Text_Clip_Context app_text_clip_context(App_State* app, const Document_View* view) {
  Text_Clip_Context ctx = {};
  // The view is stored as a pointer and has to outlive the context. It may be null, as in
  // _font_removed, where no document is involved.
  ctx.view = view;
  ctx.gfx = app->gfx;
  ctx.text = app->ui_text;
  ctx.layouts = app->ui_layouts;
  ctx.services = {app, _text_font_chain};
  // Without a platform the frame number is 0 on every call.
  ctx.frame = app->platform ? (uint64_t)app->platform->frame_count : 0;
  return ctx;
}

Asset_Procedures app_asset_procedures(App_State* app) {
  // The table keeps the address of app->media_registry, not a copy. Its fields can therefore be
  // filled in by app_services_install separately, but the struct must stay where it is while a
  // cache uses the procedures.
  Asset_Procedures p = media_asset_procedures(&app->media_registry);
  return p;
}

// The logger, the asset registry and the timeline must be in place before this runs, because their
// pointers are copied into the tables. The callbacks themselves read the application only when
// called, so what they look up there may change later.
void app_services_install(App_State* app) {
  Audio_Services& audio = app->audio.services;
  audio.user = app;
  audio.logger = app->logger;
  audio.pool = app->platform ? app->platform->pool : nullptr;
  audio.quitting = _audio_quitting;
  audio.update_thread_running = _audio_update_thread_running;
  audio.wake_update_thread = timeline_thread_post;
  audio.transport_playing = _audio_transport_playing;
  app_recording_services_install(app);

  Project_Services& p = app->project.services;
  p.user = app;
  p.status_message = _status;
  p.log_info = _log_info;
  p.audio_recording_stop = _recording_stop;
  p.xml_import_reset = _xml_import_reset;
  p.media_jobs_wait = _media_jobs_wait;
  p.media_deinit_all = _media_deinit_all;
  p.track_heights_clear = _track_heights_clear;
  p.monitor_players_close_all = _monitor_players_close_all;
  p.panels_reset = _panels_reset;
  p.export_state_reset = _export_state_reset;
  p.frame_lists_reset = _frame_lists_reset;
  p.media_entry = _media_entry;
  p.media_restore = _media_restore;
  p.clips_resolve_stream_ids = _clips_resolve_stream_ids;
  p.marker_edit_end = _marker_edit_end;
  p.clipboard_clear = _clipboard_clear;

  // From here on the parts of the application point at each other, so the App_State must not be
  // moved or copied elsewhere.
  app->project_files.state = &app->project;
  app->project_files.config = &app->config;
  Project_File_Services& f = app->project_files.services;
  f.user = app;
  f.log = _files_log;
  f.asset_lookup = _asset_lookup;
  f.system_font_by_hash = _system_font_by_hash;
  f.system_font_by_name = _system_font_by_name;
  f.track_height_get = _track_height_get;
  f.track_height_set = _track_height_set;
  f.asset_load = _asset_load;
  f.media_loaded = _media_loaded;
  f.proxy_link_set = _proxy_link_set;
  f.stream_tasks_wanted = _stream_tasks_wanted;
  f.sequence_frame_path = _sequence_frame_path;
  f.xml_load = _xml_load;
  // The same function also serves the project's audio_recording_stop, so both tables end a
  // recording in the same way.
  f.stop_recording = _recording_stop;
  f.display_path_set = _display_path_set;
  f.relink_load = _relink_load;
  f.font_list_add = _font_list_add;
  f.clipboard_encode = _clipboard_encode;
  f.clipboard_text_fonts = _clipboard_text_fonts;
  f.clipboard_decode = _clipboard_decode;

  // This table lives inside the timeline object. If app->project.timeline were pointed at another
  // one, its services would have to be set again, as would the registry context's timeline pointer
  // further down.
  Timeline_Services& t = app->project.timeline->services;
  t.user = app;
  t.checkpoint = _checkpoint;
  t.status_message = _status;
  t.log_error = _log_error;
  t.request_redraw = _request_redraw;
  t.seek = _seek;
  t.export_running = _export_running;
  t.media_info = _media_info;
  t.media_stream = _media_stream;
  t.proxy_source = _proxy_source;
  t.media_stream_tasks_wanted = _stream_tasks_wanted;
  t.media_usage_changed = _media_usage_changed;
  t.text_default_font = _text_default_font;
  t.clipboard_lock = _clipboard_lock;
  t.clipboard_publish = _clipboard_publish;

  Media_Services& m = app->media_jobs.services;
  m.user = app;
  m.media_get = _media_get;
  m.asset_load = _asset_load;
  m.asset_remove = _asset_remove;
  m.asset_busy = _asset_busy;
  m.media_deinit = _media_deinit;
  m.video_streams_open = _video_streams_open;
  m.audio_pause_and_wait = _audio_pause_and_wait;
  m.audio_resume = _audio_resume;
  m.clips_resolve_stream_ids = _clips_resolve_stream_ids;
  m.proxy_link_apply = _proxy_link_apply;
  m.generate_waveform = media_thread_generate_waveform;
  m.generate_video_gradient = media_thread_generate_video_gradient;
  m.proxy_link_validate = _proxy_link_validate;
  m.proxy_link_transfer = _proxy_link_transfer;
  m.sequence_frame_path = _sequence_frame_path;
  m.refresh_media_display_paths = _refresh_media_display_paths;
  m.text_measure = _text_measure;
  Media_Editor_Services& me = app->media_jobs.editor;
  me.user = app;
  me.status_message = _status;
  me.media_removed = _media_removed;
  me.media_selection = _media_selection;
  me.cache_folders = _cache_folders;
  me.text_default_font = _media_text_default_font;
  me.font_removed = _font_removed;
  // The asset procedures reach this context through the user pointer of the cache. asset_make
  // reads the document and timeline for sequence rates, asset_on_loaded raises the two changed
  // flags, and asset_finalize calls media_release.
  Media_Registry_Context& mr = app->media_registry;
  mr.document = &app->project.document;
  mr.timeline = app->project.timeline;
  mr.waveform_changed = &app->waveform_changed;
  mr.video_gradient_changed = &app->video_gradient_changed;
  mr.request_redraw = _request_redraw;
  mr.logger = app->logger;
  mr.media_release = _media_release;
  // The release and the redraw callback each have a user field of their own. Both must be set,
  // even though both are the application here.
  mr.media_release_user = app;
  mr.redraw_user = app;
  app->media_jobs.registry = app->asset_registry;
  app->media_jobs.registry_context = &app->media_registry;
  app->media_jobs.transcodes = &app->transcodes;
  app->media_jobs.project = &app->project;
  app->media_jobs.project_files = &app->project_files;
  app->media_jobs.pool = app->platform->pool;
  app->media_jobs.pending_jobs = &app->pending_jobs;
  app->media_jobs.logger = app->logger;

  Clipboard_Services& c = app->clipboard.services;
  c.user = app;
  c.asset_path = _clipboard_asset_path;
  c.asset_load = _clipboard_asset_load;
  c.log_warning = _clipboard_log_warning;

  Encoder_Services& e = app->export_state.services;
  e.user = app;
  e.status_message = _status;
  app->export_state.logger = app->logger;

  Xml_Services& x = app->xml.services;
  x.user = app;
  x.status_message = _status;
  x.asset_load = _xml_asset_load;
  x.refresh_display_paths = _xml_refresh_display_paths;
  x.source_geometry = _xml_source_geometry;
  x.text_content = _xml_text_content;
  // The XML service has no view parameter, so it gets the wrapper that supplies the project's
  // timeline, not _text_measure itself as the media jobs do.
  x.text_measure = _xml_text_measure;
  x.font_face_by_name = _xml_font_face_by_name;
  app->xml.project = &app->project;
  app->xml.assets = app->asset_registry;
  app->xml.defaults = &app->config.new_project;
  app->xml.logger = app->logger;
  app->transcodes.logger = app->logger;
  // The transcodes and the media jobs now refer to each other, so neither can be torn down while
  // the other is still in use.
  app->transcodes.media = &app->media_jobs;
  app->transcodes.config = &app->config;
  app->transcodes.folders = &app->folders;
  app->transcodes.exporter = &app->export_state;
}
