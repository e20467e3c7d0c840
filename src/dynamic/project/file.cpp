/*
 * Turns the open project into a CBOR tree, encodes it and writes it to disk, and keeps the values
 * that depend on the project's path up to date. A save goes through `project_save`, which has the
 * document gathered into a scratch arena, encoded into a reused byte buffer and only then written
 * over the target. Clips and effects enter the tree as compact copies that become records during
 * encoding, so the arena must stay untouched until the encoder is done. The scratch arena and the
 * buffers in `Project_Files` are shared by the encodes, so two of them must not overlap on the
 * same object.
 */
#include "src/dynamic/project/file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include "lib/hash/hash.h"
#include "lib/platform/pool.h"
#include "lib/platform/system_info.h"
#include "src/dynamic/effects/effect_cbor.h"
#include "src/dynamic/translate.h"

// The keys stand in the order `project_save_gather` adds them to the root map. A new key goes into
// both places and into PROJECT_ROOT_KEY_COUNT; a count larger than this list would leave null
// pointers at the end.
const char* const PROJECT_ROOT_KEYS[PROJECT_ROOT_KEY_COUNT] = {
    "schema_version", "app_version", "min_reader_version", "media", "sequence_rates", "tracks",
    "track_heights", "clips", "effects", "transitions", "video_tracks", "audio_tracks", "active_media", "bins",
    "next_bin_id", "fonts", "master_video_size_x", "master_video_size_y", "sequence_timebase",
    "audio_sample_rate", "audio_bitrate", "bits_per_pixel", "encoder_preset", "rate_method", "quality_qp",
    "two_pass", "enc_choice", "enc_codec", "enc_bit_depth", "enc_prores_profile", "enc_speed",
    "enc_keyframe_sec", "enc_scene_cut", "enc_b_frames", "enc_b_refs", "enc_lookahead", "enc_multipass",
    "enc_spatial_aq", "enc_temporal_aq", "enc_aq_strength", "enc_weighted_pred", "enc_nonref_p", "playhead",
    "encode_begin", "has_encode_begin", "encode_end", "has_encode_end", "render_filename", "render_dir",
    "proxy_suffixes", "markers", "clipboard_buffers", "project_path",
};

void project_files_log(Project_Files* files, Project_Log_Level level, const char* line) {
  // The prefixed line is a temporary, so a log service that keeps the text has to copy it during
  // the call.
  if (files->services.log) files->services.log(files->services.user, level, (std::string("[project] ") + line).c_str());
}

namespace {

void _status(Project_Files* files, const char* message) {
  Project_Services& s = files->state->services;
  if (s.status_message) s.status_message(s.user, message);
}

std::string _format(const char* format, const std::string& a) {
  // The first call only measures; the second writes, with one byte more for the terminator the
  // string already has room for. A format error gives a negative length and so an empty string.
  // `format` must hold exactly one `%s`, in every translation too.
  int n = std::snprintf(nullptr, 0, format, a.c_str());
  std::string out((size_t)std::max(n, 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, a.c_str());
  return out;
}



// Looks for forward slashes only: "/a/b.tarno" gives "/a", "/b.tarno" gives "/", and a bare
// "b.tarno" gives an empty string, which callers have to read as the current folder.
std::string _folder_part(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

struct Font_Pool {
  // Hashes already looked at, whatever came of it, so a font used by many clips is looked up,
  // saved or reported once.
  std::unordered_set<Asset_Hash> handled;
  std::vector<Cbor_Value> records;
  bool registry_missing;  // no registry to ask: the list would be wrong
};

// Collects one font for the file. The asset registry is asked first, and the system fonts serve as
// fallback when it doesn't know the hash or has no path for it.
void _add_font_pool_entry(Project_Files* files, Asset_Hash hash, Font_Pool* pool, Arena* arena) {
  if (hash == 0 || !pool->handled.insert(hash).second) return;
  const Project_File_Services& s = files->services;
  if (!s.asset_lookup) {
    pool->registry_missing = true;
    return;
  }
  std::string path;
  Asset_Lookup kind = s.asset_lookup(s.user, hash, &path);
  // Hashes from the media list come through here too; those that aren't fonts are left out
  // silently.
  if (kind == Asset_Lookup::media || kind == Asset_Lookup::other) return;
  if (kind == Asset_Lookup::none) path.clear();
  if (path.empty() && s.system_font_by_hash) s.system_font_by_hash(s.user, hash, &path);
  // A font without a path is logged and dropped, but the save goes on. Only a missing registry
  // makes the gather fail.
  if (path.empty()) {
    char line[160];
    std::snprintf(line, sizeof line, "font %llu has no resolvable path, it will not be saved",
                  (unsigned long long)hash);
    project_files_log(files, Project_Log_Level::error, line);
    return;
  }
  Cbor_Record r{arena, {}};
  r.u("hash", hash);
  r.t("path", path);
  r.t("name", path_stem(path));
  pool->records.push_back(r.map());
}

// Stands in for a buffer when there is no clipboard service, so the file still gets its
// PROJECT_CLIPBOARD_BUFFERS entries.
Cbor_Value _empty_clipboard_payload(Arena* arena) {
  Cbor_Record r{arena, {}};
  r.u("schema_version", 5);
  r.u("kind", 0);
  r.add("assets", cbor_array(nullptr, 0, arena));
  r.add("clips", cbor_array(nullptr, 0, arena));
  r.add("keyframes", cbor_array(nullptr, 0, arena));
  r.add("effects", cbor_array(nullptr, 0, arena));
  return r.map();
}

// ---- clip and effect records
//
// The gather copies what a record is made from into the tree's arena (a few
// hundred bytes per clip or effect instead of a few KiB of nodes); the
// encoder builds each record from its copy when it reaches it. The copies
// hold everything the record reads, so the tree stays valid whatever
// happens to the document afterwards.

struct Clip_Copy {
  Clip clip;
  // Lies in the tree's arena without a terminator, so `text_length` is needed to read it; null
  // when the clip has no text.
  const char* text;
  int64_t text_length;
};

// Called back by the encoder with a `Clip_Copy`. It must read nothing but that copy, since the
// document may have changed since the gather.
bool _build_clip(const void* data, Arena* arena, Cbor_Value* out) {
  const Clip_Copy& copy = *(const Clip_Copy*)data;
  const Clip& c = copy.clip;
  Cbor_Record r{arena, {}};
  // Room for the 29 entries added below, so the vector doesn't regrow for each clip.
  r.entries.reserve(30);
  r.u("handle", c.handle);
  r.u("type", (uint64_t)c.type);
  r.u("src", c.src);
  r.i("stream_index", c.stream_index);
  r.u("track", c.track);
  r.u("prev", c.prev);
  r.u("next", c.next);
  r.u("sync_group", (uint32_t)c.sync_group);
  r.i("sync_clock_offset_ns", c.sync_clock_offset_ns);
  r.i("timeline_start", c.timeline_start);
  r.i("track_begin_ts", c.track_begin_ts);
  r.i("track_end_ts", c.track_end_ts);
  r.add("speed", cbor_f32(c.speed));
  r.u("reversed", c.reversed ? 1 : 0);
  r.i("time_base_num", c.time_base_num);
  r.i("time_base_den", c.time_base_den);
  r.add("text", cbor_text_borrowed(std::string_view(copy.text ? copy.text : "", (size_t)copy.text_length)));
  r.u("content_type", (uint64_t)c.content_type);
  r.i("timer_start_ns", c.timer_start_ns);
  r.u("timer_count_down", c.timer_count_down ? 1 : 0);
  r.u("timer_largest_unit", (uint64_t)c.timer_largest_unit);
  r.u("timer_fraction", (uint64_t)c.timer_fraction);
  r.u("timer_frame_rate", c.timer_frame_rate);
  r.u("text_align", c.text_align);
  r.u("text_vertical_align", c.text_vertical_align);
  r.u("text_direction", c.text_direction);
  r.u("text_box_mode", c.text_box_mode);
  // One local array, sized for the longer of the two lists, serves both in turn. The code counts
  // on `cbor_array` having copied the items into `arena` before they are overwritten.
  Cbor_Value handles[std::max(CLIP_MAX_EFFECTS, CLIP_MAX_TRANSITIONS)];
  // The clamp keeps a bad count from reading or writing past the fixed arrays.
  int64_t n = std::clamp<int64_t>(c.effect_count, 0, CLIP_MAX_EFFECTS);
  for (int64_t i = 0; i < n; i++) handles[i] = cbor_u64(c.effects[i]);
  r.add("effects", cbor_array(handles, n, arena));
  n = std::clamp<int64_t>(c.transition_count, 0, CLIP_MAX_TRANSITIONS);
  for (int64_t i = 0; i < n; i++) handles[i] = cbor_u64(c.transitions[i]);
  r.add("transitions", cbor_array(handles, n, arena));
  *out = r.map();
  // The arena remembers a failed allocation, so one check at the end covers the whole record.
  return !arena->out_of_memory;
}

// Copies a clip and its text for `_build_clip`. When the arena is full it returns an empty value
// and reports nothing itself; the gather finds out through `out_of_memory` at its end.
Cbor_Value _clip_deferred(const Timeline_Document* t, const Clip& c, Arena* arena) {
  auto* copy = arena_push_array<Clip_Copy>(arena, 1);
  if (!copy) return Cbor_Value{};
  std::memcpy((void*)&copy->clip, &c, sizeof c);
  // The text is owned by the timeline document and not by the clip, so copying the clip alone
  // would not keep it.
  std::string_view text = clip_text_get(t, &c);
  copy->text = nullptr;
  copy->text_length = 0;
  if (!text.empty()) {
    char* p = (char*)arena_push(arena, text.size(), 1);
    if (!p) return Cbor_Value{};
    std::memcpy(p, text.data(), text.size());
    copy->text = p;
    copy->text_length = (int64_t)text.size();
  }
  return cbor_deferred(_build_clip, copy, arena);
}

// An effect up to its last channel in use; those beyond `channel_count` are
// left zero when the record is built.
struct Effect_Copy {
  Effect_Handle handle;
  uint8_t flags;
  Effect_Variant params;
  // Index of the last channel in use plus one; 0 when none is, and `channels` is then null.
  int64_t channel_count;
  Keyframe_Channel* channels;
};

// Rebuilds a whole effect on the stack, because `effect_encode_cbor` takes an `Effect`, and adds
// its entries behind the handle.
bool _build_effect(const void* data, Arena* arena, Cbor_Value* out) {
  const Effect_Copy& copy = *(const Effect_Copy*)data;
  Effect e;
  // Zeroes everything first, so the channels that were not copied read as disabled and without
  // keyframes.
  std::memset((void*)&e, 0, sizeof e);
  e.handle = copy.handle;
  e.flags = copy.flags;
  e.params = copy.params;
  // Skipped at 0 because `channels` is null then, and memcpy must not be given a null pointer even
  // for no bytes.
  if (copy.channel_count) {
    std::memcpy((void*)e.channels, copy.channels, sizeof(Keyframe_Channel) * (size_t)copy.channel_count);
  }
  Cbor_Record r{arena, {}};
  r.entries.reserve(24);
  r.u("handle", e.handle);
  bool ok = effect_encode_cbor(&e, &r.entries, arena);
  *out = r.map();
  return ok && !arena->out_of_memory;
}

Cbor_Value _effect_deferred(const Effect& e, Arena* arena) {
  // Channels after the last one in use (neither keyframing nor keyed) read
  // like zeroed ones: a field in use has its first channel at or before that
  // one, and its other channels give empty curves either way.
  int64_t count = 0;
  // Unused channels in between are kept, so that positions stay right: with only channels 0 and 4
  // in use the count is 5.
  for (int64_t i = 0; i < EFFECT_CHANNEL_COUNT; i++) {
    if (e.channels[i].enabled || e.channels[i].keyframes.count > 0) count = i + 1;
  }
  auto* copy = arena_push_array<Effect_Copy>(arena, 1);
  Keyframe_Channel* channels = count ? arena_push_array<Keyframe_Channel>(arena, (size_t)count) : nullptr;
  if (!copy || (count && !channels)) return Cbor_Value{};
  copy->handle = e.handle;
  copy->flags = e.flags;
  copy->params = e.params;
  copy->channel_count = count;
  copy->channels = channels;
  for (int64_t i = 0; i < count; i++) {
    // Copies the channel's values first, then points its keyframe list at the arena copy. Without
    // that swap the tree would still refer to the document's keyframes, which an edit can move or
    // free.
    Keyframe_Channel ch = e.channels[i];
    int64_t n = std::max<int64_t>(ch.keyframes.count, 0);
    Keyframe* keys = n ? arena_push_array<Keyframe>(arena, (size_t)n) : nullptr;
    if (n && !keys) return Cbor_Value{};
    if (n) std::memcpy((void*)keys, ch.keyframes.data, sizeof(Keyframe) * (size_t)n);
    ch.keyframes = {keys, n, n};
    std::memcpy((void*)&channels[i], &ch, sizeof ch);
  }
  return cbor_deferred(_build_effect, copy, arena);
}

// Calls `f` with the index and record of each live slot, in ascending slot order. Slots count from
// 1, and freed ones in between are passed over.
template <typename T, int64_t N, typename H, typename F>
void _each_live(const Fixed_Slot_Map<T, N, H>* map, F f) {
  for (int64_t i = 1; i <= map->highest_index; i++) {
    if (fixed_slot_map_is_live(map, i)) f(i, map->records[i]);
  }
}

}  // namespace

// The folder that media paths are written relative to: the project's own if it has a path,
// otherwise the target's. An empty target gives ".", while a bare file name gives an empty base,
// which `path_relative_to` answers with the unchanged path.
std::string project_save_base_folder(const std::string& target, const std::string& project_path) {
  auto folder = [](const std::string& p) -> std::string { return p.empty() ? "." : _folder_part(p); };
  if (!project_path.empty()) return _folder_part(project_path);
  return folder(target);
}

std::string path_relative_to(const std::string& path, const std::string& base) {
  if (base.empty()) return path;
  // Works on the text alone and never touches the disk: "/a/media/x.mp4" from "/a/proj" becomes
  // "../media/x.mp4". The result is empty when no relative path exists, such as between an
  // absolute and a relative one, and the path then stays as it is.
  std::filesystem::path rel = std::filesystem::path(path).lexically_relative(base);
  if (rel.empty()) return path;
  return rel.generic_string();
}

std::string path_stem(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // Only the last extension goes, so "clip.tar.gz" becomes "clip.tar". A leading dot doesn't count
  // as one, and ".hidden" keeps its name.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

std::string normalize_path_separators(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Builds the root map of the project file in `arena`. It fails when a registry that is needed is
// missing, a clipboard buffer can't be encoded or the arena runs out. `out` may already be filled
// in the last two cases, so the caller must check the result before it encodes.
bool project_save_gather(Project_Files* files, std::string_view base_view, Arena* arena, Cbor_Value* out) {
  Project_State* state = files->state;
  const Timeline_Document* t = state->timeline;
  const Project_Document* d = &state->document;
  const Project_File_Services& s = files->services;
  std::string base(base_view);
  // One record is reused for all the small maps below. This relies on `map()` handing over the
  // entries and leaving the record empty for the next one.
  Cbor_Record r{arena, {}};
  std::vector<Cbor_Value> list;

  // Without the registry the media and font lists would come out empty: the
  // file must not be written rather than lose them.
  if (d->active_media_count > 0 && !state->services.media_entry) {
    project_files_log(files, Project_Log_Level::error,
                      "the media registry is not connected, the media list cannot be saved");
    return false;
  }

  // media
  std::vector<Cbor_Value> media;
  if (state->services.media_entry) {
    for (int64_t i = 0; i < d->active_media_count; i++) {
      History_Media m = {};
      // A hash the registry doesn't know gets no media record here, but it stays in "active_media"
      // further down, so the list keeps its entry.
      if (!state->services.media_entry(state->services.user, d->active_media[i].hash, &m)) continue;
      // The path is copied at once because it is only readable until the next `media_entry` call.
      std::string full(m.path ? m.path : "", m.path ? (size_t)m.path_length : 0);
      r.u("hash", m.hash);
      r.t("rel_path", path_relative_to(full, base));
      r.t("abs_path", full);
      r.u("proxy_role", (uint64_t)m.proxy_role);
      r.u("proxy", m.proxy);
      r.b("use_proxy", m.use_proxy);
      r.i("seq_start", m.sequence.start_number);
      r.i("seq_count", m.sequence.frame_count);
      r.i("seq_digits", m.sequence.digit_count);
      media.push_back(r.map());
    }
  }
  // sequence rates
  std::vector<Cbor_Value> rates;
  for (int64_t i = 0; i < d->sequence_rate_count; i++) {
    r.u("media", d->sequence_rates[i].media);
    r.i("frame_rate", d->sequence_rates[i].frame_rate);
    rates.push_back(r.map());
  }
  // fonts
  Font_Pool fonts{};
  for (int64_t i = 0; i < d->active_media_count; i++) _add_font_pool_entry(files, d->active_media[i].hash, &fonts, arena);
  _each_live(&t->clips, [&](int64_t, const Clip& c) {
    // For a text clip `src` is the hash of its font, not of a media file.
    if (c.type == Clip_Type::text) _add_font_pool_entry(files, c.src, &fonts, arena);
  });
  if (s.clipboard_text_fonts) {
    for (int64_t k = 1; k <= PROJECT_CLIPBOARD_BUFFERS; k++) {
      std::vector<Asset_Hash> hashes;
      s.clipboard_text_fonts(s.user, k, &hashes);
      for (Asset_Hash h : hashes) _add_font_pool_entry(files, h, &fonts, arena);
    }
  }
  if (fonts.registry_missing) {
    project_files_log(files, Project_Log_Level::error,
                      "the asset registry is not connected, the fonts cannot be saved");
    return false;
  }
  // tracks and heights
  std::vector<Cbor_Value> tracks, heights;
  _each_live(&t->tracks, [&](int64_t, const Track& tr) {
    r.u("handle", tr.handle);
    r.u("flags", tr.flags);
    // `strnlen` stops at the array's end, so a name that fills it without a terminator is still
    // read within bounds.
    r.t("name", std::string_view(tr.name, strnlen(tr.name, sizeof tr.name)));
    tracks.push_back(r.map());
    int64_t height = 0;
    // Heights go into a list of their own, keyed by track handle, and only tracks for which the
    // service has a height get an entry.
    if (s.track_height_get && s.track_height_get(s.user, tr.handle, &height)) {
      r.u("track", tr.handle);
      r.i("height", height);
      heights.push_back(r.map());
    }
  });
  // clips, effects, transitions; clips and effects as compact copies
  // that become records only while they are encoded
  std::vector<Cbor_Value> clips;
  // The highest index is an upper bound; freed slots leave some of the room unused.
  clips.reserve((size_t)t->clips.highest_index);
  _each_live(&t->clips, [&](int64_t, const Clip& c) { clips.push_back(_clip_deferred(t, c, arena)); });
  std::vector<Cbor_Value> effects;
  effects.reserve((size_t)t->effects.highest_index);
  _each_live(&t->effects, [&](int64_t, const Effect& e) { effects.push_back(_effect_deferred(e, arena)); });
  std::vector<Cbor_Value> transitions;
  _each_live(&t->transitions, [&](int64_t, const Transition& tr) {
    r.u("handle", tr.handle);
    r.u("kind", (uint64_t)tr.kind);
    r.i("duration_ns", tr.duration_ns);
    transitions.push_back(r.map());
  });
  // clipboard buffers 1 to 5
  std::vector<Cbor_Value> clipboards;
  bool clipboards_ok = true;
  for (int64_t k = 1; k <= PROJECT_CLIPBOARD_BUFFERS; k++) {
    Cbor_Value payload = {};
    if (s.clipboard_encode) {
      // A failed buffer doesn't end the loop, but it makes the whole gather fail at the end.
      if (!s.clipboard_encode(s.user, k, base, arena, &payload)) clipboards_ok = false;
    } else {
      payload = _empty_clipboard_payload(arena);
    }
    clipboards.push_back(payload);
  }
  // track lists, media list, bins, suffixes, markers
  std::vector<Cbor_Value> video, audio, active, bins, suffixes, markers;
  for (int64_t i = 0; i < t->video_track_count; i++) video.push_back(cbor_u64(t->video_tracks[i]));
  for (int64_t i = 0; i < t->audio_track_count; i++) audio.push_back(cbor_u64(t->audio_tracks[i]));
  for (int64_t i = 0; i < d->active_media_count; i++) {
    r.u("hash", d->active_media[i].hash);
    // The cast keeps the value at 32 bits: -1 would be written as 4294967295 and not as a 64-bit
    // number. The same goes for the other signed fields cast to `uint32_t` below.
    r.u("bin", (uint32_t)d->active_media[i].bin);
    active.push_back(r.map());
  }
  for (int64_t i = 0; i < d->bin_count; i++) {
    const Media_Bin& b = d->bins[i];
    r.u("id", (uint32_t)b.id);
    r.u("parent", (uint32_t)b.parent);
    r.t("name", std::string_view(b.name, (size_t)std::clamp<int64_t>(b.name_length, 0, BIN_NAME_MAX)));
    bins.push_back(r.map());
  }
  for (int64_t i = 0; i < d->proxy_suffixes.count; i++) {
    const Fixed_List16_Entry& e = d->proxy_suffixes.entries[i];
    suffixes.push_back(cbor_string(std::string_view(e.text, (size_t)std::clamp<int64_t>(e.length, 0, 32)), arena));
  }
  for (int64_t i = 0; i < d->marker_count; i++) {
    const Marker& m = d->markers[i];
    r.i("ns", m.time);
    r.t("text", std::string_view((const char*)m.comment,
                                 (size_t)std::clamp<int64_t>(m.comment_length, 0, MARKER_COMMENT_MAX)));
    r.u("color", m.color);
    markers.push_back(r.map());
  }

  // the root map
  const Render_Settings& rs = d->render_settings;
  const Encoder_Advanced& a = rs.advanced;
  Cbor_Record root{arena, {}};
  root.entries.reserve(PROJECT_ROOT_KEY_COUNT);
  root.u("schema_version", PROJECT_SCHEMA_VERSION);
  root.t("app_version", APP_VERSION);
  root.t("min_reader_version", PROJECT_MIN_READER_VERSION);
  root.add("media", cbor_array_of(media, arena));
  root.add("sequence_rates", cbor_array_of(rates, arena));
  root.add("tracks", cbor_array_of(tracks, arena));
  root.add("track_heights", cbor_array_of(heights, arena));
  root.add("clips", cbor_array_of(clips, arena));
  root.add("effects", cbor_array_of(effects, arena));
  root.add("transitions", cbor_array_of(transitions, arena));
  root.add("video_tracks", cbor_array_of(video, arena));
  root.add("audio_tracks", cbor_array_of(audio, arena));
  root.add("active_media", cbor_array_of(active, arena));
  root.add("bins", cbor_array_of(bins, arena));
  root.u("next_bin_id", (uint32_t)d->next_bin_id);
  root.add("fonts", cbor_array_of(fonts.records, arena));
  root.i("master_video_size_x", t->master_video_size_x);
  root.i("master_video_size_y", t->master_video_size_y);
  root.i("sequence_timebase", t->sequence_timebase);
  root.i("audio_sample_rate", d->audio_sample_rate);
  root.i("audio_bitrate", d->audio_bitrate);
  root.add("bits_per_pixel", cbor_f32(d->bits_per_pixel));
  root.u("encoder_preset", (uint64_t)rs.preset);
  root.u("rate_method", (uint64_t)rs.rate_method);
  root.u("quality_qp", (uint64_t)(uint32_t)rs.quality_qp);
  root.b("two_pass", rs.two_pass);
  root.u("enc_choice", (uint64_t)rs.encoder);
  root.u("enc_codec", (uint64_t)rs.codec);
  root.u("enc_bit_depth", (uint64_t)rs.bit_depth);
  root.u("enc_prores_profile", (uint64_t)rs.prores_profile);
  root.u("enc_speed", (uint64_t)a.speed);
  root.u("enc_keyframe_sec", (uint64_t)(uint32_t)a.keyframe_seconds);
  root.b("enc_scene_cut", a.scene_cut_keyframes);
  root.u("enc_b_frames", (uint64_t)(uint32_t)a.b_frame_count);
  root.b("enc_b_refs", a.b_frames_as_refs);
  root.u("enc_lookahead", (uint64_t)(uint32_t)a.lookahead_frames);
  root.u("enc_multipass", (uint64_t)a.multipass);
  root.b("enc_spatial_aq", a.spatial_aq);
  root.b("enc_temporal_aq", a.temporal_aq);
  root.u("enc_aq_strength", (uint64_t)(uint32_t)a.aq_strength);
  root.b("enc_weighted_pred", a.weighted_prediction);
  root.b("enc_nonref_p", a.nonref_p_frames);
  // The playhead is read through `load()`, so the file gets the value it has at this moment, which
  // need not be that of the gather's start.
  root.i("playhead", t->playhead.load());
  root.u("encode_begin", t->encode_begin);
  root.b("has_encode_begin", t->has_encode_begin);
  root.u("encode_end", t->encode_end);
  root.b("has_encode_end", t->has_encode_end);
  root.t("render_filename", files->render_filename);
  root.t("render_dir", files->render_dir);
  root.add("proxy_suffixes", cbor_array_of(suffixes, arena));
  root.add("markers", cbor_array_of(markers, arena));
  root.add("clipboard_buffers", cbor_array_of(clipboards, arena));
  // During a save this is already the target, since `project_save` sets it before the gather.
  root.t("project_path", state->project_path);
  *out = root.map();
  return clipboards_ok && !arena->out_of_memory;
}

void project_files_fini(Project_Files* files) {
  arena_destroy(&files->scratch);
  // Assigning a fresh vector gives the memory back; `clear()` would keep the capacity.
  files->encoded = std::vector<uint8_t>();
  files->encode_parts = {};
}

Arena* project_files_scratch(Project_Files* files) {
  // The arena is set up at the first use and kept from then on. The `size_t` matters: 64 << 30 is
  // 2 to the power of 36 and would overflow a 32-bit int.
  if (!files->scratch.base && !arena_init_large(&files->scratch, size_t(64) << 30, size_t(1) << 20)) return nullptr;
  // Discards whatever was built in the arena before, so a tree from an earlier call is invalid
  // from here on.
  arena_reset(&files->scratch);
  return &files->scratch;
}

void project_files_scratch_done(Project_Files* files) {
  arena_reset(&files->scratch);
  arena_decommit(&files->scratch, PROJECT_SCRATCH_KEEP_BYTES);
  size_t parts = 0;
  // Counts capacity rather than size, because that is the memory the buffers really hold between
  // encodes.
  for (const std::vector<uint8_t>& p : files->encode_parts) parts += p.capacity();
  if (parts > PROJECT_SCRATCH_KEEP_BYTES) files->encode_parts = {};
}

size_t project_encode_reserve(size_t last_bytes, size_t tree_bytes) {
  // Allows for a little growth since the last encode, or twice the tree if that is more. With
  // 1,600,000 bytes last time and a tree of 1,000,000, the guess is 2,000,000 over 1,704,096. The
  // first encode has no last size and goes by the tree, with 4096 as the least.
  return std::max(last_bytes + last_bytes / 16 + 4096, 2 * tree_bytes);
}

namespace {

// Threads a project encode may use at most: the record lists of a large
// project take tens of milliseconds on one.
constexpr int32_t ENCODE_THREADS_MAX = 8;
// Shorter lists are not worth starting threads for.
constexpr int64_t ENCODE_PARALLEL_MIN_ITEMS = 1024;

void _encode_for_each(void*, int64_t count, void (*task)(void* data, int64_t index), void* data) {
  // 16 logical processors give 8 threads, and a count of 0 still gives 1.
  parallel_for(count, std::clamp(system_logical_processor_count(), 1, ENCODE_THREADS_MAX), task, data);
}

}  // namespace

bool project_encode_tree(const Cbor_Value& root, std::vector<uint8_t>* out,
                         std::vector<std::vector<uint8_t>>* part_buffers) {
  const Cbor_Parallel parallel = {_encode_for_each, nullptr, ENCODE_PARALLEL_MIN_ITEMS, part_buffers};
  return cbor_encode(root, out, parallel);
}

// Appends the encoded project to `out` and keeps what is already in it. On failure `out` may hold
// part of an encoding, so the caller must not use it.
bool project_encode(Project_Files* files, std::string_view base, std::vector<uint8_t>* out) {
  Arena* arena = project_files_scratch(files);
  if (!arena) return false;
  Cbor_Value root;
  bool ok = project_save_gather(files, base, arena, &root);
  if (ok) {
    // `reserve` takes the total capacity, so the bytes already in `out` count too.
    size_t want = out->size() + project_encode_reserve(files->encoded_size_hint, arena->position);
    if (out->capacity() < want) {
      out->reserve(want);
      // Only a newly reserved block gets the advice; a buffer that was large enough is left as it
      // is.
      memory_advise_large_pages(out->data(), out->capacity());
    }
    size_t start = out->size();
    ok = project_encode_tree(root, out, &files->encode_parts);
    // Only a successful encode updates the hint, and it counts just the bytes added by this one.
    if (ok) files->encoded_size_hint = out->size() - start;
  }
  // Runs on failure as well, and only after encoding, because the tree and the clip and effect
  // copies lie in the scratch arena.
  project_files_scratch_done(files);
  return ok;
}

std::string project_path_absolute(const std::string& path) {
  if (path.empty()) return path;
  std::filesystem::path p(path);
  if (!p.is_absolute()) {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    // Without a current folder the path comes back as given, so the result can still be relative.
    if (error) return path;
    p = cwd / p;
  }
  // Resolves "." and ".." in the text only, so "/a/../b/p" becomes "/b/p"; symbolic links are not
  // followed.
  return p.lexically_normal().generic_string();
}

void project_path_set(Project_State* state, const std::string& path) {
  state->project_path = path;
  // The timeline's flag mirrors whether a path is set. Setting `project_path` directly leaves the
  // flag behind, so a lasting change goes through here.
  state->timeline->has_project_path = !path.empty();
}

void project_remember_file(Project_Files* files, const std::string& path) {
  if (!files->config) return;
  recent_projects_push(files->config, path);
  // Takes the path back from the list's front, because `recent_projects_push` may have resolved it
  // to another spelling.
  files->config->last_project = files->config->recent_projects.empty() ? path : files->config->recent_projects[0];
}

bool project_save(Project_Files* files, const std::string& given) {
  Project_State* state = files->state;
  // Comes before the gather, so whatever stopping does to the project is part of the file.
  if (files->services.stop_recording) files->services.stop_recording(files->services.user);
  std::vector<uint8_t>& bytes = files->encoded;
  bytes.clear();
  std::string target = project_path_absolute(given);
  std::string error;
  bool ok = false;
  // The file is gathered as the project at its new place: media paths
  // relative to the target's folder and the target as its own path. A
  // failed save keeps the project where it was.
  std::string previous = state->project_path;
  if (target.empty() || (int64_t)target.size() > PROJECT_PATH_MAX) {
    error = "path empty or too long";
  } else {
    state->project_path = target;
    // Encoding ends before the target is touched, so a project that can't be encoded leaves an
    // existing file as it was.
    if (!project_encode(files, project_save_base_folder(target, target), &bytes)) {
      error = "the project could not be encoded";
    } else {
      ok = file_write_replace(target, bytes.data(), bytes.size(), 0644, &error, &files->write_hooks);
    }
  }
  // Placed before the result is checked, so a very large buffer is released after a failed save
  // too.
  if (bytes.capacity() > PROJECT_SCRATCH_KEEP_BYTES) bytes = std::vector<uint8_t>();
  if (!ok) {
    // Restoring the string is enough, since the timeline's path flag hasn't been touched yet.
    state->project_path = previous;
    _status(files, _format(tr("Failed to save project to: %s."), given).c_str());
    project_files_log(files, Project_Log_Level::error, ("project save failed: " + given + " (" + error + ")").c_str());
    return false;
  }
  // The string already holds the target; this call is needed for the timeline's flag.
  project_path_set(state, target);
  std::string folder = _folder_part(target);
  file_write_remove_stale(folder.empty() ? "." : folder, ".tarno", PROJECT_STALE_TEMPORARY_NS);
  _status(files, _format(tr("Project saved to: %s."), target).c_str());
  state->saved = true;
  files->save_needs_target = false;
  files->restored_autosave.clear();
  project_remember_file(files, target);
  // Has to follow the change of path, because display paths are relative to the project's new
  // folder.
  refresh_media_display_paths(files);
  return true;
}

void recent_projects_push(App_Config* config, const std::string& given) {
  if (given.empty()) return;
  std::string path = given;
  // Resolves links, so one file reached by two paths is listed once. `realpath` returns null when
  // the file doesn't exist, and the path is then used as given. Its result is allocated with
  // malloc and must be freed.
  if (char* real = ::realpath(given.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  std::vector<std::string>& list = config->recent_projects;
  for (size_t i = 0; i < list.size(); i++) {
    if (list[i] == path) {
      // Removes the older entry before the path goes to the front: pushing c onto a, b, c gives c,
      // a, b. One match is enough, as each push keeps its path single.
      list.erase(list.begin() + (ptrdiff_t)i);
      break;
    }
  }
  list.insert(list.begin(), path);
  while ((int64_t)list.size() > RECENT_PROJECTS_MAX) list.pop_back();
}

void refresh_media_display_paths(Project_Files* files) {
  Project_State* state = files->state;
  const Project_File_Services& s = files->services;
  if (!state->services.media_entry || !s.display_path_set) return;
  // For a project without a path the folder is empty, and the full media paths are shown.
  std::string folder = _folder_part(state->project_path);
  for (int64_t i = 0; i < state->document.active_media_count; i++) {
    History_Media m = {};
    if (!state->services.media_entry(state->services.user, state->document.active_media[i].hash, &m)) continue;
    std::string full(m.path ? m.path : "", m.path ? (size_t)m.path_length : 0);
    s.display_path_set(s.user, m.hash, path_relative_to(full, folder));
  }
}

// Gives a media file a new path. The hash is computed from the path, so it changes too, and the
// list entry and the clips that use it have to be switched over. It stores no undo step.
void media_relink(Project_Files* files, Asset_Hash old_hash, const std::string& new_path) {
  Project_State* state = files->state;
  const Project_File_Services& s = files->services;
  Asset_Hash new_hash = hash_fnv1a64(new_path);
  // Called with both hashes while the document still uses the old one.
  if (s.relink_load) s.relink_load(s.user, old_hash, new_path, new_hash);
  Project_Document* d = &state->document;
  for (int64_t i = 0; i < d->active_media_count; i++) {
    if (d->active_media[i].hash == old_hash) {
      d->active_media[i].hash = new_hash;
      break;
    }
  }
  d->media_list_revision++;
  Timeline_Document* t = state->timeline;
  // Unlike the list search above, this goes through all live clips, since many can use the same
  // file.
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&t->clips, i) && t->clips.records[i].src == old_hash) t->clips.records[i].src = new_hash;
  }
  refresh_media_display_paths(files);
}
