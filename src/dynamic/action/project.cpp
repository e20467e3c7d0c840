/*
 * Turns the user's project, media, proxy and export actions into calls on the modules that do the
 * work. The action bodies share one signature, and action_bodies_project stores them in a table
 * indexed by Action_Type. Bodies that need a path go through _ask, which stops the transport
 * before it shows a dialog. Loads of projects and XML timelines pass project_load_request_checked,
 * which posts the request at once or holds it in project_actions until
 * project_unsaved_changes_answer settles it. Bodies that edit the document themselves end with
 * action_checkpoint, so one action gives one history step.
 */
#include "src/dynamic/action/project.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "lib/platform/open_path.h"
#include "src/dynamic/action/action.h"
#include "src/dynamic/project/autosave.h"
#include "src/dynamic/main.h"
#include "src/dynamic/timeline/frame_rate.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/project/file.h"
#include "src/dynamic/media/proxy.h"
#include "src/dynamic/translate.h"
#include "src/dynamic/xmeml/xmeml.h"

namespace {

// Unused extension slots stay null, and a null name marks an unused filter; file_dialog_desc skips
// both.
struct Purpose_Filter {
  const char* name;  // translated when the dialog is made
  const char* extensions[3];
};

// What one kind of dialog looks like. The name field is only the fallback for callers that suggest
// no file name of their own.
struct Purpose_Row {
  File_Dialog_Kind kind;
  const char* title;
  Purpose_Filter filters[2];
  const char* default_extension;
  const char* name;
};

using K = File_Dialog_Kind;
constexpr Purpose_Filter ALL_FILES = {TR_NOOP("All files"), {"*"}};

// Indexed by the numeric value of File_Dialog_Purpose, so the rows must keep the order of that
// enum: a row put in the wrong place gives every later purpose the wrong dialog. The texts are
// only marked here and are translated by file_dialog_desc.
const Purpose_Row PURPOSES[FILE_DIALOG_PURPOSE_COUNT] = {
    {K::open_file, TR_NOOP("Open project"), {{TR_NOOP("Tarno project"), {"tarno"}}}, "", ""},
    {K::save_file, TR_NOOP("Save project"), {{TR_NOOP("Tarno project"), {"tarno"}}}, "tarno", "untitled.tarno"},
    {K::save_file, TR_NOOP("Save theme"), {{TR_NOOP("JSON theme"), {"json"}}, ALL_FILES}, "json", "theme.json"},
    {K::open_file_or_directory, TR_NOOP("Locate media file"), {ALL_FILES}, "", ""},
    {K::open_files, TR_NOOP("Import media"), {ALL_FILES}, "", ""},
    {K::open_file, TR_NOOP("Import image sequence"), {ALL_FILES}, "", ""},
    {K::save_file, TR_NOOP("Export video"), {{TR_NOOP("MP4 video"), {"mp4"}}, ALL_FILES}, "mp4", "untitled_output.mp4"},
    {K::open_file, TR_NOOP("Import font"), {{TR_NOOP("Font files"), {"ttf", "otf", "ttc"}}}, "", ""},
    {K::open_file, TR_NOOP("Import XML timeline"), {{TR_NOOP("FCP XML"), {"xml"}}}, "", ""},
    {K::save_file, TR_NOOP("Export XML timeline"), {{TR_NOOP("FCP XML"), {"xml"}}}, "xml", "timeline.xml"},
    {K::pick_directory, TR_NOOP("Choose proxy folder"), {}, "", ""},
    {K::open_file, TR_NOOP("Choose file to link"), {ALL_FILES}, "", ""},
};

// Before a dialog or a load: a recording is only asked to stop; otherwise a
// playing timeline stops.
void _transport_stop(App_State* app) {
  if (app->audio.recording_active.load(std::memory_order_acquire)) {
    audio_recording_set_active(&app->audio, false);
    // The playing flag stays as it is on this path.
    return;
  }
  app->transport.playing = false;
}

// The first path chosen, or false when the dialog was cancelled.
bool _ask(App_State* app, File_Dialog_Purpose purpose, const std::string& dir, const std::string& name,
          std::string* path, std::vector<std::string>* paths = nullptr) {
  // This happens before the answer is known, so a cancelled dialog leaves playback stopped too.
  _transport_stop(app);
  File_Dialog_Desc desc = file_dialog_desc(purpose, dir, name);
  std::string chosen;
  std::vector<std::string> many;
  Project_Actions_State* s = &app->project_actions;
  // A handler set in project_actions replaces the platform's dialog and fills the same two
  // outputs.
  bool ok = s->show_file_dialog
                ? s->show_file_dialog(s->dialog_user, desc, &chosen, &many)
                : platform_show_file_dialog(app->platform, app->platform->main_window, desc, &chosen, &many);
  // An accepted dialog without a path counts as cancelled. The caller's outputs are not touched in
  // either case.
  if (!ok || chosen.empty()) return false;
  *path = chosen;
  // A dialog may fill only the single path. The list then gets that one path, so a caller that
  // asked for a list never sees an empty one after success.
  if (paths) *paths = many.empty() ? std::vector<std::string>{chosen} : many;
  return true;
}

Timeline_Document* _timeline_of(App_State* app) { return app->project.timeline; }
Media_Jobs* _jobs(App_State* app) { return &app->media_jobs; }

// The hash of the focused media or font. Any other focus, such as a clip, gives false and leaves
// *out as it was.
bool _focused_asset(App_State* app, Asset_Hash* out) {
  const Selected_Item& f = _timeline_of(app)->focused;
  if (f.tag == Selected_Item_Tag::media) *out = f.media;
  else if (f.tag == Selected_Item_Tag::font) *out = f.font;
  else return false;
  return true;
}

// True when the media service knows the hash; the details it fills in are dropped. Without that
// service the answer is false, which _inspect_media reads as a font.
bool _media_loaded(App_State* app, Asset_Hash hash) {
  Timeline_Services& s = _timeline_of(app)->services;
  Media_Info info{};
  return s.media_info && s.media_info(s.user, hash, &info);
}

std::string _lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for negative values, which bytes of non-ASCII text
  // can be where char is signed.
  for (char& c : out) c = (char)std::tolower((unsigned char)c);
  return out;
}

// The comparison is case-sensitive, so callers lower the text first. The size test must come
// before substr, because the unsigned subtraction would wrap for a text shorter than the ending.
bool _ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

void _path_too_long(App_State* app, const std::string& path, int64_t limit) {
  // The status line shows only the limit, while the log gets the first 200 bytes of the path.
  action_status(app, tr_format("The path is too long to open (at most %v bytes).", limit).c_str());
  LOG_WARNF(app->logger, "[action] project path refused, longer than %lld bytes: %.200s...", (long long)limit,
            path.c_str());
}

// The load of an action: an autosave is restored as such.
void _request_load(App_State* app, const std::string& path) {
  // The autosave folder is compared only when the folders were set up; otherwise the path loads as
  // an ordinary project.
  bool from_autosave = app->folders_ok && path_is_in_autosave_dir(&app->config, &app->folders, path);
  project_load_request_checked(app, path, from_autosave);
}

void _load_now(App_State* app, const std::string& path, bool from_autosave) {
  // The length was checked by project_load_request_checked.
  project_load_request_set(&app->project_load_request, path, from_autosave);
}

// -- project ------------------------------------------------------------------

void _save(App_State* app, const Action_Params&) { project_save_or_ask(app, false); }
// Passing true forces the dialog even when the project already has a path.
void _save_as(App_State* app, const Action_Params&) { project_save_or_ask(app, true); }

void _load(App_State* app, const Action_Params&) {
  std::string path;
  if (_ask(app, File_Dialog_Purpose::open_project, "", "", &path)) _request_load(app, path);
}

void _load_recent(App_State* app, const Action_Params&) {
  if (app->config.recent_projects.empty()) return;
  _request_load(app, app->config.recent_projects.front());
}

void _load_from_platform(App_State* app, const Action_Params& p) {
  if (p.tag != Action_Params_Tag::file_path || p.file_path.path_len <= 0) return;
  // The clamp keeps the copy within ACTION_PATH_MAX bytes even if path_len claims more. The copy
  // is made before the length is refused because the message needs it.
  std::string path(p.file_path.path, (size_t)std::min(p.file_path.path_len, ACTION_PATH_MAX));
  // A full payload may be the cut front of a longer path: never act on it.
  if (p.file_path.path_len >= ACTION_PATH_MAX) {
    // A length equal to ACTION_PATH_MAX is already refused, so the longest accepted path is one
    // byte shorter.
    _path_too_long(app, path, ACTION_PATH_MAX - 1);
    return;
  }
  // Only the test uses the lowered copy, so "Cut.TARNO" is recognised. The load gets the path as
  // it was given, since file names may be case-sensitive.
  std::string lower = _lower(path);
  if (_ends_with(lower, ".tarno") || _ends_with(lower, ".xml")) {
    _request_load(app, path);
    return;
  }
  // A file handed to the program to open goes on the timeline once loaded.
  Asset_Load_Params params = {};
  params.quick_start = true;
  asset_load_with_hash(app->asset_registry, path, params, true);
  refresh_media_display_paths(&app->project_files);
}

// Only opens the popup; nothing is cleared here.
void _clear_project(App_State* app, const Action_Params&) { app->open_popup = (int64_t)Popup_Kind::new_project; }

// The bin that new media goes into: the first selected bin in document order, else the bin of the
// focused media or font, else 0 for no bin. With bins stored as 7, 4 and both selected, the result
// is 7, whichever was clicked first.
Bin_ID _import_bin(App_State* app) {
  const Project_Document& d = app->project.document;
  const Media_Selection& sel = app->editor.media_selection;
  for (int64_t i = 0; i < d.bin_count; i++) {
    if (bin_selection_has(&sel, d.bins[i].id)) return d.bins[i].id;
  }
  Asset_Hash focused = 0;
  if (_focused_asset(app, &focused)) {
    for (int64_t i = 0; i < d.active_media_count; i++) {
      if (d.active_media[i].hash == focused) return d.active_media[i].bin;
    }
  }
  return 0;
}

void _import_media(App_State* app, const Action_Params&) {
  std::string path;
  std::vector<std::string> paths;
  if (!_ask(app, File_Dialog_Purpose::import_media, "", "", &path, &paths)) return;
  // The target bin is read after the dialog has closed, so it follows the selection at that
  // moment.
  media_import_scan_request(_jobs(app), paths, false, _import_bin(app));
}

void _import_image_sequence(App_State* app, const Action_Params&) {
  std::string path;
  if (!_ask(app, File_Dialog_Purpose::import_image_sequence, "", "", &path)) return;
  // A sequence is named by one of its files and goes to bin 0, whatever bin is selected.
  media_import_scan_request(_jobs(app), {path}, true, 0);
}

void _copy_media_to_project(App_State* app, const Action_Params& p) {
  std::vector<Asset_Hash>& list = app->project_actions.gather_media;
  // The list outlives the action because the popup works from it later. Clearing it first keeps
  // the choice of an earlier call out; without a gather payload it stays empty and the popup still
  // opens.
  list.clear();
  if (p.tag == Action_Params_Tag::gather && p.gather.media) {
    // A negative count is read as 0, which keeps the end pointer from lying before the start.
    list.assign(p.gather.media, p.gather.media + std::max<int64_t>(p.gather.count, 0));
  }
  app->open_popup = (int64_t)Popup_Kind::gather_media;
}

void _import_xml_timeline(App_State* app, const Action_Params&) {
  std::string path;
  // An XML timeline takes the same route as a project file, so unsaved work is asked about first.
  if (_ask(app, File_Dialog_Purpose::import_xml_timeline, "", "", &path)) _request_load(app, path);
}

void _export_xml_timeline(App_State* app, const Action_Params&) {
  const std::string& project = app->project.project_path;
  // The suggestion follows the project's own name: a project with the stem "cut" suggests
  // "cut.xml".
  std::string name = project.empty() ? "timeline.xml" : path_stem(project) + ".xml";
  std::string path;
  if (_ask(app, File_Dialog_Purpose::export_xml_timeline, "", name, &path)) xml_save(&app->xml, path);
}

// -- media --------------------------------------------------------------------

void _inspect_media(App_State* app, const Action_Params&) {
  Timeline_Document* t = _timeline_of(app);
  // A reference, so the assignments below move the timeline's focus itself.
  Selected_Item& f = t->focused;
  if (f.tag == Selected_Item_Tag::clip || f.tag == Selected_Item_Tag::keyframe) {
    // A keyframe stands for the clip it belongs to.
    Clip_Handle handle = f.tag == Selected_Item_Tag::clip ? f.clip : f.keyframe.clip;
    const Clip* clip = fixed_slot_map_get(&t->clips, handle);
    // A handle whose clip no longer exists ends the action with the focus unchanged.
    if (!clip) return;
    Asset_Hash src = clip->src;
    // The whole item is cleared before the new tag is set, so nothing of the old clip or keyframe
    // handle stays behind. The source hash was copied out before this.
    f = {};
    // A clip source is either media or a font, and whatever the media service does not know is
    // taken as a font.
    if (_media_loaded(app, src)) {
      f.tag = Selected_Item_Tag::media;
      f.media = src;
    } else {
      f.tag = Selected_Item_Tag::font;
      f.font = src;
    }
  } else if (f.tag != Selected_Item_Tag::media && f.tag != Selected_Item_Tag::font) {
    return;
  }
  panel_open(app, Panel_Type::inspector);
}

void _inspect_clip(App_State* app, const Action_Params&) { panel_open(app, Panel_Type::inspector); }

void _relocate_media(App_State* app, const Action_Params&) {
  Asset_Hash hash = 0;
  if (_focused_asset(app, &hash)) file_dialog_desc_locate_media(app, hash);
}

void _reveal_media(App_State* app, const Action_Params&) {
  const Selected_Item& f = _timeline_of(app)->focused;
  if (f.tag != Selected_Item_Tag::media) return;
  const Project_Services& s = app->project.services;
  History_Media entry{};
  // The path comes with a length, and the string below is built from exactly that many bytes
  // instead of relying on a terminator.
  if (!s.media_entry || !s.media_entry(s.user, f.media, &entry) || !entry.path || entry.path_length <= 0) return;
  if (!platform_reveal_path(std::string(entry.path, (size_t)entry.path_length))) {
    LOG_WARNF(app->logger, "[action] the file manager could not be started");
  }
}

void _set_render_params_from_media(App_State* app, const Action_Params& p) {
  if (p.tag != Action_Params_Tag::selected_media) return;
  Timeline_Document* t = _timeline_of(app);
  Timeline_Services& s = t->services;
  if (!s.media_stream) return;
  Asset_Hash media = p.selected_media.media;
  Media_Stream_Info stream{};
  // The stream that was asked for wins if it is video. Otherwise the loop takes the first video
  // stream: if stream 1 was chosen but is audio, and stream 0 is video, stream 0 is used.
  bool found = s.media_stream(s.user, media, p.selected_media.stream_idx, &stream) && stream.is_video;
  // Streams are numbered from 0 without gaps: the first miss ends the search.
  for (int32_t i = 0; !found && i < 1024; i++) {
    if (!s.media_stream(s.user, media, i, &stream)) break;
    found = stream.is_video;
  }
  if (!found) return;
  // The sequence rate is a whole number, so the average is rounded: 30000/1001 is about 29.97 and
  // becomes 30. A rate with a part below 1 is skipped, which also rules out a division by zero,
  // and the sequence then keeps its rate.
  if (stream.avg_frame_rate_num >= 1 && stream.avg_frame_rate_den >= 1) {
    timeline_set_frame_rate(t, std::lround((double)stream.avg_frame_rate_num / stream.avg_frame_rate_den), false);
  }
  // A stream that reports no picture size leaves the sequence size alone.
  int64_t w = 0, h = 0;
  if (stream_sequence_size(stream, &w, &h)) {
    t->master_video_size_x = w;
    t->master_video_size_y = h;
  }
  action_checkpoint(app, true, "Render parameters set from media");
  action_status(app, tr("Render parameters set from media"));
}

// Selects what a removal takes with it, then removes it or asks first when
// clips still use it.
void _remove_selection(App_State* app) {
  const Project_Document& d = app->project.document;
  Media_Selection& sel = app->editor.media_selection;
  // Bins below a selected bin; a broken parent chain stops after 256 levels.
  for (int64_t i = 0; i < d.bin_count; i++) {
    const Media_Bin& bin = d.bins[i];
    // Bins already in the selection need no walk, and skipping them keeps them from being added
    // twice.
    if (bin_selection_has(&sel, bin.id)) continue;
    Bin_ID parent = bin.parent;
    for (int level = 0; level < 256 && parent != 0; level++) {
      // With C inside B inside A and only A selected, the walk from C passes B, finds A and adds
      // C. Bins added during this loop count as selected for later ones, which does not alter the
      // result, as they lie below a selected bin themselves.
      if (bin_selection_has(&sel, parent)) {
        sel.bins.push_back(bin.id);
        break;
      }
      const Media_Bin* up = nullptr;
      for (int64_t k = 0; k < d.bin_count && !up; k++) {
        if (d.bins[k].id == parent) up = &d.bins[k];
      }
      // A parent id that matches no bin becomes 0 and ends the walk.
      parent = up ? up->parent : 0;
    }
  }
  for (int64_t i = 0; i < d.active_media_count; i++) {
    const Active_Media& m = d.active_media[i];
    // Bin 0 means the media lies in no bin, so a bin removal cannot pull it in.
    if (m.bin != 0 && bin_selection_has(&sel, m.bin) && !media_selection_has(&sel, m.hash)) sel.media.push_back(m.hash);
  }
  // A separate copy, used only to count clips: the focused asset joins it without being added to
  // the selection. A duplicate does no harm in the search below.
  std::vector<Asset_Hash> set = sel.media;
  Asset_Hash focused = 0;
  if (_focused_asset(app, &focused)) set.push_back(focused);
  // The binary search below needs sorted input.
  std::sort(set.begin(), set.end());
  const Timeline_Document* t = _timeline_of(app);
  int64_t clips = 0;
  // Slots are numbered from 1 and highest_index is itself included. Slots that are not live are
  // passed over because their records belong to no clip.
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&t->clips, i)) continue;
    // The search gives a bool, so each clip adds 0 or 1.
    clips += std::binary_search(set.begin(), set.end(), t->clips.records[i].src);
  }
  if (clips > 0) {
    app->open_popup = (int64_t)Popup_Kind::remove_selection;
    // Tells the popup how many clips are affected. Nothing has been removed yet, but the widened
    // selection stays in place.
    app->editor.popup_count = clips;
    return;
  }
  media_selection_remove(_jobs(app), true);
}

void _remove_media(App_State* app, const Action_Params&) { _remove_selection(app); }

void _bin_remove(App_State* app, const Action_Params& p) {
  Media_Selection& sel = app->editor.media_selection;
  // The bins of this action replace the earlier selection, and the media list and any asset focus
  // are dropped as well. Without that, _remove_selection would take in media that was chosen
  // before and lies outside these bins.
  sel.bins = action_bin_targets(app, p);
  sel.media.clear();
  Selected_Item& f = _timeline_of(app)->focused;
  if (f.tag == Selected_Item_Tag::media || f.tag == Selected_Item_Tag::font) f = {};
  _remove_selection(app);
}

void _remove_font(App_State* app, const Action_Params&) { media_selection_remove(_jobs(app), false); }
void _remove_font_and_clips(App_State* app, const Action_Params&) { media_selection_remove(_jobs(app), true); }

// -- proxies ------------------------------------------------------------------

void _proxy_set_role(App_State* app, Proxy_Role role) {
  std::vector<Asset_Hash> media;
  if (!proxy_selection_collect_media(_jobs(app), false, &media)) return;
  Proxy_Sources sources;
  // Gathered once before the loop. It stays valid because the loop changes roles only and makes or
  // breaks no link.
  proxy_sources_collect(_jobs(app), &sources);
  bool changed = false;
  for (Asset_Hash m : media) {
    Media_Proxy_Link link{};
    // Only media that is in no pair takes a role: it has no proxy of its own and is not the proxy
    // of another asset.
    if (!media_proxy_link_get(_jobs(app), m, &link) || link.proxy != 0 || proxy_sources_find(sources, m) != 0) continue;
    link.role = role;
    media_proxy_link_set(_jobs(app), m, link);
    changed = true;
  }
  // Without a change no step is stored, so undo gets no empty entry.
  if (changed) action_checkpoint(app, true, "Proxy role set");
}

void _proxy_set_source(App_State* app, const Action_Params&) { _proxy_set_role(app, Proxy_Role::source); }
void _proxy_set_proxy(App_State* app, const Action_Params&) { _proxy_set_role(app, Proxy_Role::proxy); }

void _proxy_link_pair(App_State* app, const Action_Params&) {
  std::vector<Asset_Hash> media;
  if (!proxy_selection_collect_media(_jobs(app), false, &media) || media.size() != 2) return;
  Asset_Hash source = 0, proxy = 0;
  std::string error;
  // The validation decides which of the two is the source and which the proxy, so the order of the
  // selection does not settle it. A refusal reaches the user as its error text.
  if (!proxy_link_validate(_jobs(app), media[0], media[1], &source, &proxy, &error)) {
    action_status(app, error.c_str());
    return;
  }
  proxy_link_apply(_jobs(app), proxy, source);
  action_checkpoint(app, true, "Proxy linked");
}

void _proxy_link_by_name(App_State* app, const Action_Params&) {
  std::vector<Asset_Hash> media;
  if (!proxy_selection_collect_media(_jobs(app), true, &media)) return;
  std::vector<std::string> keys;
  // Each key is pushed in step with its media, since proxy_name_pairs matches the two lists by
  // index.
  for (Asset_Hash m : media) keys.push_back(proxy_name_key(&app->project.document.proxy_suffixes, media_file_name(_jobs(app), m)));
  std::vector<std::pair<Asset_Hash, Asset_Hash>> pairs = proxy_name_pairs(media, keys);
  int linked = 0, skipped = 0;
  for (const auto& [a, b] : pairs) {
    Asset_Hash source = 0, proxy = 0;
    std::string error;
    // A refused pair is counted and the rest go on. Media whose key did not give exactly two files
    // never gets here and is in neither count.
    if (proxy_link_validate(_jobs(app), a, b, &source, &proxy, &error)) {
      proxy_link_apply(_jobs(app), proxy, source);
      linked++;
    } else {
      skipped++;
    }
  }
  // All links of one run share a single history step. The status below appears even when both
  // counts are 0.
  if (linked > 0) action_checkpoint(app, true, "Proxies linked");
  char text[256];
  std::snprintf(text, sizeof text, tr("Proxies: %d linked, %d skipped"), linked, skipped);
  action_status(app, text);
}

void _proxy_link_external(App_State* app, const Action_Params& p) {
  Asset_Hash media = 0;
  // The media named by the action comes first; the focus is used only when the action carries
  // none.
  if (p.tag == Action_Params_Tag::selected_media) {
    media = p.selected_media.media;
  } else if (_timeline_of(app)->focused.tag == Selected_Item_Tag::media) {
    media = _timeline_of(app)->focused.media;
  }
  if (media == 0) return;
  std::string path;
  if (!_ask(app, File_Dialog_Purpose::link_file, "", "", &path)) return;
  Asset_Hash file = asset_load_with_hash(app->asset_registry, path, {}, false);
  std::vector<Proxy_Link_Request>& requests = app->project_actions.proxy_link_requests;
  // Hash 0 means there is no asset, and a file cannot be the proxy of itself.
  if (file == 0 || file == media) return;
  // When the queue is full the new request is dropped and the waiting ones stay. The file has
  // already been passed to the asset registry by then.
  if ((int64_t)requests.size() >= PROXY_LINK_REQUESTS_MAX) {
    LOG_WARNF(app->logger, "[action] %lld proxy links are already waiting; this one is dropped",
              (long long)PROXY_LINK_REQUESTS_MAX);
    return;
  }
  // The link is not made here; the pair waits in project_actions.
  requests.push_back({media, file});
}

void _proxy_unlink(App_State* app, const Action_Params&) {
  std::vector<Asset_Hash> sources;
  if (!proxy_selection_collect_sources(_jobs(app), false, &sources)) return;
  bool changed = false;
  for (Asset_Hash s : sources) {
    Media_Proxy_Link link{};
    if (!media_proxy_link_get(_jobs(app), s, &link) || link.proxy == 0) continue;
    // Kept aside because the link is cleared before the removal of the proxy is scheduled. The
    // other values of the link stay as they were.
    Asset_Hash proxy = link.proxy;
    link.proxy = 0;
    media_proxy_link_set(_jobs(app), s, link);
    media_schedule_remove(_jobs(app), proxy, true);
    changed = true;
  }
  if (changed) action_checkpoint(app, true, "Proxy unlinked");
}

void _proxy_swap_roles(App_State* app, const Action_Params&) {
  std::vector<Asset_Hash> sources;
  if (!proxy_selection_collect_sources(_jobs(app), false, &sources)) return;
  bool changed = false;
  for (Asset_Hash s : sources) {
    Media_Proxy_Link link{};
    if (!media_proxy_link_get(_jobs(app), s, &link) || link.proxy == 0) continue;
    Asset_Hash proxy = link.proxy;
    bool used = link.use_proxy;
    // The old link goes first; otherwise source and proxy would each name the other as proxy once
    // the reverse link is made.
    link.proxy = 0;
    media_proxy_link_set(_jobs(app), s, link);
    // The arguments are proxy, then source, so the old source s becomes the proxy of the old
    // proxy.
    proxy_link_apply(_jobs(app), s, proxy);
    Media_Proxy_Link now{};
    if (media_proxy_link_get(_jobs(app), proxy, &now)) {
      // Inverted so that the same file stays in use. If A had proxy B and B was in use, B is now
      // the source with proxy A, and the flag must be false to keep B.
      now.use_proxy = !used;
      media_proxy_link_set(_jobs(app), proxy, now);
    }
    changed = true;
  }
  if (changed) action_checkpoint(app, true, "Source and proxy swapped");
}

void _proxy_use(App_State* app, bool use_proxy) {
  std::vector<Asset_Hash> sources;
  if (!proxy_selection_collect_sources(_jobs(app), true, &sources)) return;
  bool changed = false;
  for (Asset_Hash s : sources) {
    Media_Proxy_Link link{};
    if (!media_proxy_link_get(_jobs(app), s, &link)) continue;
    link.use_proxy = use_proxy;
    media_proxy_link_set(_jobs(app), s, link);
    // Set even if the link already had this value, so choosing the current setting again still
    // stores a step.
    changed = true;
  }
  if (changed) action_checkpoint(app, true, use_proxy ? "Proxies in use" : TR_NOOP("Sources in use"));
}

void _proxy_use_proxy(App_State* app, const Action_Params&) { _proxy_use(app, true); }
void _proxy_use_source(App_State* app, const Action_Params&) { _proxy_use(app, false); }

// Works on the active media of the whole document, not on the selection. Assets without a proxy
// are passed over, and if none has one no step is stored.
void _proxy_use_all(App_State* app, bool use_proxy) {
  const Project_Document& d = app->project.document;
  int64_t count = 0;
  for (int64_t i = 0; i < d.active_media_count; i++) {
    Media_Proxy_Link link{};
    if (!media_proxy_link_get(_jobs(app), d.active_media[i].hash, &link) || link.proxy == 0) continue;
    link.use_proxy = use_proxy;
    media_proxy_link_set(_jobs(app), d.active_media[i].hash, link);
    count++;
  }
  if (count > 0) action_checkpoint(app, true, use_proxy ? "Proxies in use" : TR_NOOP("Sources in use"));
}

void _proxy_enable_all(App_State* app, const Action_Params&) { _proxy_use_all(app, true); }
void _proxy_disable_all(App_State* app, const Action_Params&) { _proxy_use_all(app, false); }

void _proxy_generate(App_State* app, const Action_Params&) {
  std::vector<Asset_Hash> collected;
  if (!proxy_selection_collect_media(_jobs(app), false, &collected)) return;
  // Sorted for the binary search in the loop below.
  std::sort(collected.begin(), collected.end());
  const Project_Document& d = app->project.document;
  Asset_Hash queue[PROXY_GENERATE_MAX];
  int64_t count = 0;
  Proxy_Sources sources;
  proxy_sources_collect(_jobs(app), &sources);
  // Walking the document instead of the selection queues the files in document order. When the
  // queue is full, later files are left out without being counted.
  for (int64_t i = 0; i < d.active_media_count && count < PROXY_GENERATE_MAX; i++) {
    Asset_Hash m = d.active_media[i].hash;
    bool chosen = std::binary_search(collected.begin(), collected.end(), m);
    // Ineligible media never reaches the enqueue call, so the skipped count in the message covers
    // only what that call turned down.
    if (chosen && proxy_is_eligible(_jobs(app), m, sources)) queue[count++] = m;
  }
  Transcode_Enqueue_Result r = transcode_jobs_enqueue(&app->transcodes, queue, count);
  char text[256];
  std::snprintf(text, sizeof text, tr("Proxies: %d queued, %d relinked, %d skipped"), (int)r.queued,
                (int)r.relinked, (int)r.skipped);
  action_status(app, text);
}

// -- export -------------------------------------------------------------------

const char* _render_extension(const App_State* app) {
  // ProRes goes into a MOV file, the other codecs into MP4. The render start and the output dialog
  // both take the extension from here, so their paths agree.
  return app->project.document.render_settings.codec == Encoder_Codec::prores ? ".mov" : ".mp4";
}

// The export's settings from the project: the sequence's size and rate, the
// render range, and the quality and speed of the render panel.
Render_Config _render_config(App_State* app) {
  const Timeline_Document* t = _timeline_of(app);
  const Project_Document* d = &app->project.document;
  const Render_Settings& rs = d->render_settings;
  Render_Config c = {};
  c.width = (int32_t)t->master_video_size_x;
  c.height = (int32_t)t->master_video_size_y;
  c.frame_rate = (int32_t)t->sequence_timebase;
  c.begin_frame = t->has_encode_begin ? t->encode_begin : 0;
  // The end is never before the begin: with begin 120 and a computed end of 100 it becomes 120.
  // Without a set end the range follows the end of the timeline.
  c.end_frame = std::max(c.begin_frame, encoder_range_end_frame(t->has_encode_end, t->encode_end,
                                                                timeline_end_time(t), t->sequence_timebase));
  c.settings = encoder_effective_settings(&app->export_state, rs);
  c.support = encoder_support_of(&app->export_state);
  c.audio_sample_rate = (int32_t)d->audio_sample_rate;
  c.audio_bitrate = d->audio_bitrate;
  c.bits_per_pixel = d->bits_per_pixel;
  c.open_video = app->export_state.open_video;
  c.hw_device = app->hw_device_ctx;
  return c;
}

void _render_start(App_State* app, const Action_Params&) {
  // No render starts while audio is being recorded.
  if (app->audio.recording_active.load(std::memory_order_acquire)) return;
  Export_State* e = &app->export_state;
  Project_Files* files = &app->project_files;
  Render_Config config = _render_config(app);
  config.overwrite = e->overwrite;
  // The resolved path goes both into the config and into the export state.
  config.target_path = encoder_resolve_target_path(encoder_compute_target_dir(files, &app->config, &app->folders),
                                                   files->render_filename, _render_extension(app), e->overwrite);
  e->target_path = config.target_path;
  media_frame_caches_reset_all(_jobs(app));
  // The braces fill the fields by position, so the order must match Export_Start.
  Export_Start start = {config,          &app->document_snapshots,          app->asset_registry, app->gfx,
                        &app->encoder_ring, &app->timeline_update.requests, app->app_pool,       app->platform};
  // After a refusal the caches have already been reset and the target path is already set.
  if (!encoder_export_start(e, start)) action_status(app, tr("The render could not start. Try again in a moment."));
}

void _render_toggle_pause(App_State* app, const Action_Params&) { render_toggle_pause(&app->export_state.job); }

void _render_cancel(App_State* app, const Action_Params&) { render_cancel(&app->export_state.job); }

void _render_rewind_playhead(App_State* app, const Action_Params&) {
  // Clamped before the cast, since -1 would turn into 4294967295 as an unsigned frame.
  render_request_rewind(&app->export_state.job, (uint32_t)std::max<int64_t>(0, action_playhead_frame(app)));
}

void _render_set_begin_playhead(App_State* app, const Action_Params&) {
  Timeline_Document* t = _timeline_of(app);
  int64_t begin = action_playhead_frame(app);
  int64_t end = t->has_encode_end ? (int64_t)t->encode_end : action_frame_at(t->sequence_timebase, timeline_end_time(t));
  // The new begin wins over an end it has reached or passed: with the end at 100 and the playhead
  // at 150, the begin becomes 150 and the set end is dropped. The range then runs to the end of
  // the timeline.
  if (begin >= end) t->has_encode_end = false;
  t->encode_begin = (uint32_t)begin;
  t->has_encode_begin = true;
  action_checkpoint(app, true, "Render begin frame set");
}

void _render_reset_begin(App_State* app, const Action_Params&) {
  // Only the flag is cleared. The old frame number stays stored but is ignored, and the range
  // starts at 0 again.
  _timeline_of(app)->has_encode_begin = false;
  action_checkpoint(app, true, "Render begin frame reset");
}

void _render_set_end_playhead(App_State* app, const Action_Params&) {
  Timeline_Document* t = _timeline_of(app);
  int64_t end = action_playhead_frame(app);
  int64_t begin = t->has_encode_begin ? (int64_t)t->encode_begin : 0;
  // The mirror of setting the begin: with the begin at 100 and the playhead at 100 or earlier, the
  // begin is dropped and the range starts at 0.
  if (begin >= end) t->has_encode_begin = false;
  t->encode_end = (uint32_t)end;
  t->has_encode_end = true;
  action_checkpoint(app, true, "Render end frame set");
}

void _render_reset_end(App_State* app, const Action_Params&) {
  _timeline_of(app)->has_encode_end = false;
  action_checkpoint(app, true, "Render end frame reset");
}

void _render_pick_output(App_State* app, const Action_Params&) {
  Project_Files* files = &app->project_files;
  const char* ext = _render_extension(app);
  std::string dir = encoder_compute_target_dir(files, &app->config, &app->folders);
  // Kept without an extension, because the codec's extension is added for the dialog.
  std::string name = files->render_filename.empty() ? "untitled_output" : files->render_filename;
  std::string path;
  if (!_ask(app, File_Dialog_Purpose::export_video, dir, name + ext, &path)) return;
  encoder_output_path_set(files, path);
  // Worked out again because storing the chosen path has changed the settings it depends on; dir
  // still holds the old folder.
  std::string target = encoder_compute_target_dir(files, &app->config, &app->folders);
  // A slash is added only where it is missing: "/out" and "/out/" both give "/out/a.mp4" for the
  // name "a". An empty folder gets none, as that would point to the root.
  app->export_state.target_path = target + (target.empty() || target.back() == '/' ? "" : "/") +
                                  files->render_filename + ext;
}

}  // namespace

File_Dialog_Desc file_dialog_desc(File_Dialog_Purpose purpose, const std::string& initial_dir,
                                  const std::string& initial_name) {
  File_Dialog_Desc desc{};
  int64_t i = (int64_t)purpose;
  // A purpose outside the table gives an empty description instead of a read past the array.
  if (i < 0 || i >= FILE_DIALOG_PURPOSE_COUNT) return desc;
  const Purpose_Row& row = PURPOSES[i];
  desc.kind = row.kind;
  // Translated on each call, so the dialog follows the language in use at that time.
  desc.title = tr(row.title);
  for (const Purpose_Filter& f : row.filters) {
    if (!f.name) continue;
    File_Filter filter{tr(f.name), {}};
    for (const char* e : f.extensions) {
      if (e) filter.extensions.push_back(e);
    }
    desc.filters.push_back(filter);
  }
  desc.default_extension = row.default_extension;
  desc.initial_dir = initial_dir;
  desc.initial_name = initial_name.empty() ? row.name : initial_name;
  return desc;
}

void file_dialog_desc_locate_media(App_State* app, Asset_Hash media) {
  const std::string& project = app->project.project_path;
  size_t slash = project.rfind('/');
  // The dialog starts in the project's folder: "/a/b.tarno" gives "/a". For "/b.tarno" the slash
  // is at 0 and one character is kept, giving "/" instead of nothing. A path without a slash gives
  // an empty folder.
  std::string dir = slash == std::string::npos ? "" : project.substr(0, slash == 0 ? 1 : slash);
  std::string path;
  if (_ask(app, File_Dialog_Purpose::locate_media, dir, "", &path)) media_relink(&app->project_files, media, path);
}

// Pairs media whose key occurs exactly twice. For media 1, 2, 3, 4 with keys a, b, a, c the result
// is the pair (1, 3). A key seen three times is ambiguous and gives no pair. If the lists differ
// in length, the surplus entries are ignored.
std::vector<std::pair<Asset_Hash, Asset_Hash>> proxy_name_pairs(const std::vector<Asset_Hash>& media,
                                                                const std::vector<std::string>& keys) {
  // Groups in the order their key first appears.
  std::vector<std::pair<std::string, std::vector<Asset_Hash>>> groups;
  for (size_t i = 0; i < media.size() && i < keys.size(); i++) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == keys[i]; });
    if (it == groups.end()) {
      groups.push_back({keys[i], {media[i]}});
    } else {
      it->second.push_back(media[i]);
    }
  }
  std::vector<std::pair<Asset_Hash, Asset_Hash>> pairs;
  for (const auto& g : groups) {
    if (g.second.size() == 2) pairs.push_back({g.second[0], g.second[1]});
  }
  return pairs;
}

bool project_has_unsaved_work(const Project_State* state) {
  // A saved project has nothing to lose, whatever it contains.
  if (state->saved) return false;
  const Timeline_Document* t = state->timeline;
  const Project_Document& d = state->document;
  bool any_clip = false;
  // Stops at the first live clip, since one is enough.
  for (int64_t i = 1; i <= t->clips.highest_index && !any_clip; i++) any_clip = fixed_slot_map_is_live(&t->clips, i);
  // Any stored step counts too: tracks, bins and sequence values are work as
  // well, and only the start's own step leaves the project as it began.
  return any_clip || d.active_media_count > 0 || d.marker_count > 0 || t->selected_range_count > 0 ||
         state->history.count > 1;
}

// True means the load was accepted, either posted or held for the user's answer, not that the
// project is open. False means the path was empty or too long, and nothing was stopped or changed.
bool project_load_request_checked(App_State* app, const std::string& path, bool from_autosave) {
  if (path.empty()) return false;
  if ((int64_t)path.size() >= PROJECT_LOAD_PATH_MAX) {
    _path_too_long(app, path, PROJECT_LOAD_PATH_MAX - 1);
    return false;
  }
  _transport_stop(app);
  audio_recording_set_active(&app->audio, false);
  if (project_has_unsaved_work(&app->project)) {
    Project_Actions_State* s = &app->project_actions;
    // There is room for one held load, so a further request replaces the one that waits. The path
    // is copied because it must outlast this call.
    s->held_load = true;
    s->held_load_from_autosave = from_autosave;
    s->held_load_path = path;
    app->open_popup = (int64_t)Popup_Kind::unsaved_changes;
    return true;
  }
  _load_now(app, path, from_autosave);
  return true;
}

void project_unsaved_changes_answer(App_State* app, Unsaved_Changes_Answer answer) {
  // Another popup that has opened in the meantime is left alone.
  if (app->open_popup == (int64_t)Popup_Kind::unsaved_changes) app->open_popup = (int64_t)Popup_Kind::none;
  Project_Actions_State* s = &app->project_actions;
  // Without a held load, for example on a second answer, nothing happens.
  if (!s->held_load) return;
  // Any answer other than discard or a successful save ends with the load dropped.
  bool load = answer == Unsaved_Changes_Answer::discard;
  if (answer == Unsaved_Changes_Answer::save) {
    _transport_stop(app);
    // A save that failed or was cancelled keeps the open project and drops
    // the load: the user sees why in the status bar.
    load = project_save_or_ask(app, false);
  }
  // This must run before the lines below, which clear the held path it reads.
  if (load) _load_now(app, s->held_load_path, s->held_load_from_autosave);
  s->held_load = false;
  s->held_load_path.clear();
}

bool project_save_or_ask(App_State* app, bool ask) {
  Project_State* state = &app->project;
  Project_Files* files = &app->project_files;
  // A known path is not enough: save_needs_target sends the user to the dialog even then.
  if (!ask && !state->project_path.empty() && !files->save_needs_target) {
    return project_save(files, state->project_path);
  }
  std::string path;
  // A cancelled dialog counts as a failed save, which is what makes project_unsaved_changes_answer
  // drop its load.
  if (!_ask(app, File_Dialog_Purpose::save_project, "", "untitled.tarno", &path)) return false;
  // A failed save leaves the project where it was.
  return project_save(files, path);
}

void action_bodies_project(Action_Body_Table table) {
// Builds both names from one word: ROW(save) becomes table[(int)Action_Type::save] = _save. A body
// must therefore be named like its action with an underscore in front, or the row does not
// compile.
#define ROW(name) table[(int)Action_Type::name] = _##name
  ROW(save);
  ROW(save_as);
  ROW(load);
  ROW(load_recent);
  ROW(load_from_platform);
  ROW(clear_project);
  ROW(import_media);
  ROW(import_image_sequence);
  ROW(copy_media_to_project);
  ROW(import_xml_timeline);
  ROW(export_xml_timeline);
  ROW(inspect_media);
  ROW(inspect_clip);
  ROW(relocate_media);
  ROW(reveal_media);
  ROW(set_render_params_from_media);
  ROW(remove_media);
  ROW(bin_remove);
  ROW(remove_font);
  ROW(remove_font_and_clips);
  ROW(proxy_set_source);
  ROW(proxy_set_proxy);
  ROW(proxy_link_pair);
  ROW(proxy_link_by_name);
  ROW(proxy_link_external);
  ROW(proxy_unlink);
  ROW(proxy_swap_roles);
  ROW(proxy_use_proxy);
  ROW(proxy_use_source);
  ROW(proxy_enable_all);
  ROW(proxy_disable_all);
  ROW(proxy_generate);
  ROW(render_start);
  ROW(render_toggle_pause);
  ROW(render_cancel);
  ROW(render_rewind_playhead);
  ROW(render_set_begin_playhead);
  ROW(render_reset_begin);
  ROW(render_set_end_playhead);
  ROW(render_reset_end);
  ROW(render_pick_output);
#undef ROW
}

// Opens _ask to other modules. The suggested name comes from the purpose's row, and from a dialog
// for several files only the first path is returned.
bool file_dialog_ask(App_State* app, File_Dialog_Purpose purpose, std::string* path, const std::string& initial_dir) {
  return _ask(app, purpose, initial_dir, "", path);
}
