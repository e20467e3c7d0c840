/*
 * Turns a saved CBOR project file, or through a service an XML one, into the live timeline and
 * project document. Reading, decoding, version checks and migration of the decoded tree come first
 * and leave the open project in place when they fail; after that the load runs through to the end.
 * One Load_Context then passes through the loaders in a fixed order: media and fonts fill the hash
 * remap, tracks, clips and effects go into their pools under the handles they were saved with, and
 * references are checked once these exist. Older layouts are converted before default effects are
 * added, and the result becomes the first undo step.
 */
#include "src/dynamic/project/load.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "lib/hash/hash.h"
#include "src/dynamic/effects/effect_cbor.h"
#include "src/dynamic/project/migrate.h"
#include "src/dynamic/translate.h"

namespace {

using V = const Cbor_Value&;

// Short names for the shared readers the file's fields are read with.
constexpr auto _u = cbor_get_u64;
constexpr auto _i = cbor_get_i64;
constexpr auto _i32 = cbor_get_i32;
constexpr auto _b = cbor_get_bool;
constexpr auto _t = cbor_get_text;
constexpr auto _has = cbor_has;
constexpr auto _enum = cbor_get_enum;
constexpr auto _f32 = cbor_get_f32;

// Goes through the optional status service; without one the message is dropped and only what was
// logged remains.
void _status(Project_Files* files, const std::string& message) {
  Project_Services& s = files->state->services;
  if (s.status_message) s.status_message(s.user, message.c_str());
}

// Formats in two passes: the first has no buffer and only measures, the second writes. The first
// pass works on a copy of the argument list because a va_list can't be read again once vsnprintf
// has used it.
std::string _fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string _fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error returns a negative length, which gives an empty string here. The extra byte
  // passed below is for the terminator, which falls on the NUL that std::string already keeps.
  std::string out((size_t)std::max(n, 0), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

void _log(Project_Files* files, Project_Log_Level level, const std::string& line) {
  project_files_log(files, level, line.c_str());
}

// Follows symbolic links and accepts folders as well as files. An empty path counts as absent.
bool _exists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// `rel` joined to `base`, with "." and ".." steps resolved, so an unmoved
// project finds its media under the same path (and hash) it saved.
std::string _join(const std::string& base, const std::string& rel) {
  // Stays empty so callers can tell that no path was stored; joined to the base it would name the
  // project folder itself.
  if (rel.empty()) return rel;
  // An absolute `rel` ignores the base. With base "/home/p", "../media/a.mp4" becomes
  // "/home/media/a.mp4". The steps are resolved as text only, so this works for files that don't
  // exist, and symbolic links stay as written.
  std::filesystem::path p = rel[0] == '/' || base.empty() ? std::filesystem::path(rel) : std::filesystem::path(base) / rel;
  return p.lexically_normal().generic_string();
}

// realpath resolves links and needs the file to exist; when it fails the path comes back as it was
// given. The buffer it returns is malloc'd, hence the free.
std::string _absolute(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string out(real);
    std::free(real);
    return out;
  }
  return path;
}

// A text cut to `max` bytes on a character boundary.
int64_t _cut(std::string_view text, int64_t max) {
  return utf8_cut_length((const uint8_t*)text.data(), (int64_t)text.size(), max);
}

// The length test matters because an empty view may have a null data pointer, which memcpy must
// not be given. No terminator is written: the callers' destinations are zeroed beforehand.
void _copy(void* to, std::string_view text, int64_t length) {
  if (length > 0) std::memcpy(to, text.data(), (size_t)length);
}

// Entries of the document's lists are written whole, padding zeroed, so the
// document compares and snapshots byte for byte.
void _put_media(Active_Media* to, Asset_Hash hash, Bin_ID bin) {
  // Built in a zeroed local and moved with memcpy, because a plain struct assignment need not
  // carry the padding bytes along.
  Active_Media m;
  std::memset((void*)&m, 0, sizeof m);
  m.hash = hash;
  m.bin = bin;
  std::memcpy((void*)to, &m, sizeof m);
}

// Places a record at the slot its handle names. nullptr (and a log line)
// when the index lies outside the pool, is taken already, or the generation
// does not fit the pool's handles.
template <typename T, int64_t N, typename H>
T* _place(Project_Files* files, int64_t* skipped, Fixed_Slot_Map<T, N, H>* map, uint64_t handle, const char* what) {
  // The low 32 bits of a handle are the slot index and the high 32 bits its generation:
  // 0x0000000300000007 is slot 7, generation 3.
  int64_t index = (int64_t)(uint32_t)handle;
  uint32_t generation = (uint32_t)(handle >> 32);
  const char* problem = nullptr;
  // Index 0 is refused, which keeps handle 0 free to mean "none" in links and lists.
  if (index < 1 || index >= N) problem = "outside the pool";
  else if (fixed_slot_map_is_live(map, index)) problem = "repeated";
  if (!problem) {
    // The slot is taken first and the pool's own handle for it read back. If that differs from the
    // stored number, references elsewhere in the file could not find the record, so it is
    // rejected.
    T* record = fixed_slot_map_place(map, index, generation);
    if (fixed_slot_map_handle(map, index) == (H)handle) {
      // The slot may still hold bytes of an earlier record; zeroing makes each field the caller
      // doesn't set read as zero.
      std::memset((void*)record, 0, sizeof(T));
      return record;
    }
    // Takes the placement back, so a later record in the file can still claim this index.
    fixed_slot_map_set_live(map, index, false);
    map->generation[index] = 0;
    problem = "with a generation out of range";
  }
  // a damaged file may hold millions of such records: the first few are named
  if ((*skipped)++ < 16) {
    _log(files, Project_Log_Level::warning,
         _fmt("%s record with handle %llu %s, skipped", what, (unsigned long long)handle, problem));
  }
  return nullptr;
}

// Working state of one load, handed from step to step. Early steps fill the tables that later ones
// look up, which is why the calls in project_load_bytes can't be freely reordered.
struct Load_Context {
  Project_Files* files;
  Project_State* state;
  Timeline_Document* t;
  Project_Document* d;
  // The decoded and migrated tree. It belongs to project_load_bytes and is valid only while that
  // function runs, so anything kept longer has to be copied out.
  const Cbor_Value* root;
  // Folder of the project file, against which relative paths are resolved.
  std::string base;
  // Hash saved in the file to the hash the same media or font has now. Holds only those that
  // changed.
  Hash_Remap remap;
  // Current hashes of fonts that were not found; _load_active_media adds them to the media list.
  std::vector<Asset_Hash> missing_fonts;
  // Keyed by the font hash as saved, because that is what a clip's `text_font_asset` holds; the
  // value is the current hash and the face index.
  std::unordered_map<Asset_Hash, std::pair<Asset_Hash, int32_t>> font_faces;
  // Clips whose own varispeed flag has to move to their audio effect, which may not exist until
  // the mandatory effects are added.
  std::vector<Clip_Handle> legacy_varispeed;
  // Pixel width and height of transforms saved without a base scale, by effect handle, kept until
  // _legacy_sizes can convert them.
  std::unordered_map<Effect_Handle, std::pair<float, float>> legacy_size;
  int64_t skipped;  // records dropped for their handle
};

// A hash without an entry comes back unchanged, so media that kept their path need no entry. Only
// one step is followed: the result isn't looked up again.
Asset_Hash _remapped(const Load_Context* c, Asset_Hash h) {
  auto it = c->remap.find(h);
  return it == c->remap.end() ? h : it->second;
}

// Finds each media file again, registers it and records in the remap where its hash changed.
// Hashes are made from paths, so a moved project gives its media new hashes and the saved
// references must be translated afterwards.
void _load_media(Load_Context* c) {
  Project_Files* files = c->files;
  const Project_File_Services& s = files->services;
  V root = *c->root;
  Project_Document* d = c->d;
  // The rates are read before the media because they are keyed by media hash; the media loop
  // rewrites those keys when a file turns up under another path.
  d->sequence_rate_count = 0;
  for (V e : cbor_items(cbor_map_get(root, "sequence_rates"))) {
    if (d->sequence_rate_count >= SEQUENCE_RATES_MAX) break;
    Sequence_Rate r;
    std::memset((void*)&r, 0, sizeof r);
    r.media = _u(e, "media");
    r.frame_rate = _i32(e, "frame_rate");
    std::memcpy((void*)&d->sequence_rates[d->sequence_rate_count++], &r, sizeof r);
  }
  // Drops links still waiting from the project that was open before.
  files->pending_proxies.clear();
  for (V e : cbor_items(cbor_map_get(root, "media"))) {
    if (e.kind != Cbor_Kind::map) continue;
    Asset_Hash stored = _u(e, "hash");
    std::string rel = normalize_path_separators(_t(e, "rel_path"));
    std::string abs = normalize_path_separators(_t(e, "abs_path"));
    Media_Sequence seq = {_i32(e, "seq_start"), _i32(e, "seq_count"), _i32(e, "seq_digits"), 0};
    std::string a = _join(c->base, rel);
    // A hand-edited file may hold a relative "absolute" path: it is read
    // against the project folder too, or the next save would write it as a
    // relative path that names another file.
    std::string b = _join(c->base, abs);
    // Last resort for entries that carry neither of the two other paths.
    if (a.empty() && b.empty()) a = _join(c->base, normalize_path_separators(_t(e, "full_path")));
    // An image sequence is found by its first frame but stays registered by
    // its pattern, which is what its record keeps and the next save writes.
    auto present = [&](const std::string& p) {
      if (p.empty()) return false;
      if (seq.frame_count >= 1 && s.sequence_frame_path) {
        return _exists(s.sequence_frame_path(s.user, p, &seq, seq.start_number));
      }
      return _exists(p);
    };
    // The path relative to the project wins, so a project folder copied with its media uses the
    // copy. With base "/new", "a.mp4" and "/old/a.mp4", the order is "/new/a.mp4", then
    // "/old/a.mp4". If neither exists the relative one is still kept, so the missing media stays
    // registered under a path.
    std::string path = present(a) ? a : present(b) ? b : !a.empty() ? a : b;
    if ((int64_t)path.size() > PROJECT_PATH_MAX) {
      _log(files, Project_Log_Level::warning, "media path longer than the system allows, skipped");
      // Skipped before the hash is taken, so this entry gets no remap and no proxy link.
      continue;
    }
    // For a sequence this hashes the pattern, not the name of the first frame that was tested
    // above.
    Asset_Hash hash = hash_fnv1a64(path);
    if (stored != 0 && hash != stored) {  // 0 names no media: never remapped
      c->remap[stored] = hash;
      for (int64_t i = 0; i < d->sequence_rate_count; i++) {
        if (d->sequence_rates[i].media == stored) d->sequence_rates[i].media = hash;
      }
    }
    // A file the registry already has is not loaded a second time. Without the `media_loaded`
    // service each entry counts as not loaded.
    bool loaded = s.media_loaded && s.media_loaded(s.user, hash);
    // A null sequence tells the loader this is a plain file; a frame count of at least 1 is what
    // marks a sequence.
    if (!loaded && s.asset_load) s.asset_load(s.user, path, seq.frame_count >= 1 ? &seq : nullptr);
    Pending_Proxy link = {hash, (Proxy_Role)_enum(e, "proxy_role", 2), _u(e, "proxy"), _b(e, "use_proxy")};
    files->pending_proxies.push_back(link);
  }
  // Done after the loop because a proxy may be listed later in the file than the media that uses
  // it, and its new hash is only known once its own entry was read.
  for (Pending_Proxy& p : files->pending_proxies) p.proxy = _remapped(c, p.proxy);
  project_apply_pending_proxies(files);
}

// Registers the project's fonts, replacing those not at their saved path by installed ones. A
// replacement has another hash, which goes into the same remap as the media so that text clips
// follow it.
void _load_fonts(Load_Context* c) {
  Project_Files* files = c->files;
  const Project_File_Services& s = files->services;
  for (V e : cbor_items(cbor_map_get(*c->root, "fonts"))) {
    if (e.kind != Cbor_Kind::map) continue;
    Asset_Hash stored = _u(e, "hash");
    // a relative path, as in a hand-edited file, is read against the project folder
    std::string path = _join(c->base, normalize_path_separators(_t(e, "path")));
    if ((int64_t)path.size() > PROJECT_PATH_MAX) continue;
    std::string found;
    // Search order: the saved path, an installed font with the saved hash, then one with the saved
    // name. A step runs only while the path found so far doesn't exist.
    if (!_exists(path) && s.system_font_by_hash && s.system_font_by_hash(s.user, stored, &found)) path = found;
    if (!_exists(path) && s.system_font_by_name) {
      std::string name(_t(e, "name"));
      // Without a saved name the file name serves, without folder and extension.
      if (name.empty()) name = path_stem(path);
      found.clear();
      if (s.system_font_by_name(s.user, name, &found) && _exists(found)) path = found;
    }
    bool missing = !_exists(path);
    if (missing) _log(files, Project_Log_Level::warning, _fmt("font \"%s\" is missing on this system", path.c_str()));
    // A missing font is handed over too, so that it still has a hash clips can refer to. With the
    // service its returned hash is used; the path hash is only for running without one.
    Asset_Hash hash = s.asset_load ? s.asset_load(s.user, path, nullptr) : hash_fnv1a64(path);
    if (stored != 0 && hash != stored) c->remap[stored] = hash;
    if (missing) c->missing_fonts.push_back(hash);
    if (s.font_list_add) s.font_list_add(s.user, path, hash);
    if (_has(e, "face_index")) c->font_faces[stored] = {hash, _i32(e, "face_index")};
  }
}

// Puts the tracks into the pool only. Their order on screen comes later from _load_track_lists,
// which needs the handles to be live.
void _load_tracks(Load_Context* c) {
  Timeline_Document* t = c->t;
  for (V e : cbor_items(cbor_map_get(*c->root, "tracks"))) {
    if (e.kind != Cbor_Kind::map) continue;
    uint64_t handle = _u(e, "handle");
    Track* track = _place(c->files, &c->skipped, &t->tracks, handle, "track");
    if (!track) continue;
    track->handle = handle;
    // Keeps the three known bits; others in the file are cleared.
    track->flags = (uint32_t)_u(e, "flags") & (track_active | track_solo | track_locked);
    // the name is kept NUL-terminated: what follows a NUL would be lost at the next save
    std::string_view name = _t(e, "name");
    name = name.substr(0, name.find('\0'));
    _copy(track->name, name, _cut(name, (int64_t)sizeof track->name));
  }
  // The records were put at chosen slots, so the map is rebuilt once after the last of them,
  // before later steps walk it by `highest_index`. Clips, effects and transitions do the same.
  fixed_slot_map_rebuild(&t->tracks);
  const Project_File_Services& s = c->files->services;
  // Heights are not part of the track record; they go to a service by track handle.
  if (s.track_height_set) {
    for (V e : cbor_items(cbor_map_get(*c->root, "track_heights"))) s.track_height_set(s.user, _u(e, "track"), _i(e, "height"));
  }
}

// Reads the clips with their references still as plain numbers. Effects are not loaded yet, so
// lists and links are checked later by _sanitize_references, and `src` holds the saved hash until
// project_load_bytes translates it.
void _load_clips(Load_Context* c) {
  Timeline_Document* t = c->t;
  for (V e : cbor_items(cbor_map_get(*c->root, "clips"))) {
    if (e.kind != Cbor_Kind::map) continue;
    uint64_t handle = _u(e, "handle");
    Clip* clip = _place(c->files, &c->skipped, &t->clips, handle, "clip");
    if (!clip) continue;
    clip->type = (Clip_Type)_enum(e, "type", (uint64_t)Clip_Type::color);
    clip->handle = handle;
    clip->track = _u(e, "track");
    clip->src = _u(e, "src");
    clip->stream_index = _i32(e, "stream_index");
    clip->prev = _u(e, "prev");
    clip->next = _u(e, "next");
    // Keeps the low 32 bits and reads them as signed, so a stored 4294967295 becomes -1.
    clip->sync_group = (int32_t)(uint32_t)_u(e, "sync_group");
    clip->sync_clock_offset_ns = _i(e, "sync_clock_offset_ns");
    clip->timeline_start = _i(e, "timeline_start");
    clip->track_begin_ts = _i(e, "track_begin_ts");
    clip->track_end_ts = _i(e, "track_end_ts");
    if (_has(e, "reversed")) clip->reversed = _u(e, "reversed") != 0;
    float speed = _f32(e, "speed");
    // The comparison is false for zero, negative numbers and NaN alike; all of them become normal
    // speed.
    clip->speed = speed > 0 ? speed : 1.0f;
    // Only noted here: the flag now lives in an audio effect, and effects come after the clips.
    if (_b(e, "varispeed")) c->legacy_varispeed.push_back(handle);
    clip->time_base_num = _i32(e, "time_base_num");
    clip->time_base_den = _i32(e, "time_base_den");
    for (V h : cbor_items(cbor_map_get(e, "effects"))) {
      // The list in the record has a fixed size, so handles past its end are ignored.
      if (clip->effect_count >= CLIP_MAX_EFFECTS) break;
      clip->effects[clip->effect_count++] = cbor_value_to_u64(h);
    }
    for (V h : cbor_items(cbor_map_get(e, "transitions"))) {
      if (clip->transition_count >= CLIP_MAX_TRANSITIONS) break;
      clip->transitions[clip->transition_count++] = cbor_value_to_u64(h);
    }
    // Some files name a text clip's font in a field of its own. It moves to `src`, with the face
    // index in `stream_index`, the two fields a text clip uses for its font.
    if (clip->type == Clip_Type::text && _has(e, "text_font_asset")) {
      auto face = c->font_faces.find(_u(e, "text_font_asset"));
      if (face != c->font_faces.end()) {
        clip->src = face->second.first;
        clip->stream_index = face->second.second;
      } else if (t->services.text_default_font) {
        int32_t index = 0;
        clip->src = t->services.text_default_font(t->services.user, &index);
        clip->stream_index = clip->src ? index : 0;
      }
    }
    if (_has(e, "text")) clip_text_set(t, clip, _t(e, "text"));
    clip->content_type = (Text_Content_Type)_enum(e, "content_type", 1);
    clip->timer_start_ns = _i(e, "timer_start_ns");
    clip->timer_count_down = _u(e, "timer_count_down") != 0;
    clip->timer_largest_unit = (Timer_Unit)_enum(e, "timer_largest_unit", 2);
    clip->timer_fraction = (Timer_Fraction)_enum(e, "timer_fraction", 3);
    clip->timer_frame_rate = (uint8_t)_enum(e, "timer_frame_rate", 255);
    clip->text_align = (uint8_t)_enum(e, "text_align", 3);
    clip->text_vertical_align = (uint8_t)_enum(e, "text_vertical_align", 2);
    clip->text_direction = (uint8_t)_enum(e, "text_direction", 2);
    clip->text_box_mode = (uint8_t)_enum(e, "text_box_mode", 1);
  }
  fixed_slot_map_rebuild(&t->clips);
}

// Decodes effects straight into their pool slots, then reads the transitions. Which clip owns them
// is settled afterwards in _sanitize_references.
void _load_effects(Load_Context* c) {
  Timeline_Document* t = c->t;
  for (V e : cbor_items(cbor_map_get(*c->root, "effects"))) {
    if (e.kind != Cbor_Kind::map) continue;
    uint64_t handle = _u(e, "handle");
    Effect* effect = _place(c->files, &c->skipped, &t->effects, handle, "effect");
    if (!effect) continue;
    Effect_Decode_Result r = effect_decode_cbor(e, effect);
    if (r != Effect_Decode_Result::ok) {
      // A failed decode may have filled part of the record. Slot, live mark and generation are all
      // put back to empty, so a clip that lists this handle loses it in _sanitize_references.
      std::memset((void*)effect, 0, sizeof *effect);
      int64_t index = (int64_t)(uint32_t)handle;
      fixed_slot_map_set_live(&t->effects, index, false);
      t->effects.generation[index] = 0;
      // Shares its counter with _place, so both kinds of message together stop after 16 and the
      // total is logged once at the end.
      if (c->skipped++ < 16) {
        _log(c->files, Project_Log_Level::warning,
             _fmt("effect %llu dropped: %s", (unsigned long long)handle, effect_decode_result_text(r)));
      }
      continue;
    }
    effect->handle = handle;
    Cbor_Value size = cbor_map_get(e, "Size");
    // A pixel `Size` without `base_scale` marks the older layout. Converting it needs the owning
    // clip's type, which isn't known here, so the size is only remembered.
    if (effect->params.kind == effect_transform && !_has(e, "base_scale") && cbor_array_count(size) == 2) {
      float w = (float)cbor_value_to_f64(cbor_array_items(size)[0]);
      float h = (float)cbor_value_to_f64(cbor_array_items(size)[1]);
      // An infinite or NaN size would spread into the scale and its keyframes, so such a transform
      // is not noted for conversion.
      if (std::isfinite(w) && std::isfinite(h)) c->legacy_size[handle] = {w, h};
    }
  }
  fixed_slot_map_rebuild(&t->effects);
  for (V e : cbor_items(cbor_map_get(*c->root, "transitions"))) {
    if (e.kind != Cbor_Kind::map) continue;
    uint64_t handle = _u(e, "handle");
    Transition* tr = _place(c->files, &c->skipped, &t->transitions, handle, "transition");
    if (!tr) continue;
    tr->handle = handle;
    tr->kind = (Transition_Kind)_enum(e, "kind", 3);
    // A negative duration becomes 0.
    tr->duration_ns = std::max<int64_t>(_i(e, "duration_ns"), 0);
  }
  fixed_slot_map_rebuild(&t->transitions);
}

// Each effect and transition belongs to the first clip that lists it; handles
// that name nothing live go. Link chains keep only mutual, acyclic links.
void _sanitize_references(Load_Context* c) {
  Timeline_Document* t = c->t;
  // One byte per pool slot, indexed by the slot part of the handle. A slot marked once is refused
  // to later clips and to a repeat within the same list.
  std::vector<uint8_t> effect_owned((size_t)EFFECT_POOL_SIZE), transition_owned((size_t)TRANSITION_POOL_SIZE);
  int64_t dropped = 0;
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&t->clips, i)) continue;
    Clip* clip = &t->clips.records[i];
    // `n` counts the kept entries, which move down over the dropped ones. With slot 9 dead, the
    // list 5, 9, 5 becomes 5, 0, 0 with a count of 1 and two drops.
    int64_t n = 0;
    for (int64_t k = 0; k < clip->effect_count; k++) {
      Effect_Handle h = clip->effects[k];
      if (!effect_get(t, h) || effect_owned[handle_index(h)]) {
        dropped++;
        continue;
      }
      effect_owned[handle_index(h)] = 1;
      clip->effects[n++] = h;
    }
    // Clears the tail so no handle that was dropped or moved stays behind the count.
    for (int64_t k = n; k < clip->effect_count; k++) clip->effects[k] = 0;
    clip->effect_count = n;
    n = 0;
    for (int64_t k = 0; k < clip->transition_count; k++) {
      Transition_Handle h = clip->transitions[k];
      if (!transition_get(t, h) || transition_owned[handle_index(h)]) {
        dropped++;
        continue;
      }
      transition_owned[handle_index(h)] = 1;
      clip->transitions[n++] = h;
    }
    for (int64_t k = n; k < clip->transition_count; k++) clip->transitions[k] = 0;
    clip->transition_count = n;
  }
  // links: next must name a live clip whose prev names this one
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&t->clips, i)) continue;
    Clip* clip = &t->clips.records[i];
    Clip* next = clip->next ? clip_get(t, clip->next) : nullptr;
    Clip* prev = clip->prev ? clip_get(t, clip->prev) : nullptr;
    // A clip linked to itself would pass the mutual test, so it is tested separately. One pass is
    // enough: a link is cleared only when the other side doesn't answer it, so clearing never
    // breaks a pair that was already accepted.
    if (clip->next && (!next || next->prev != clip->handle || next == clip)) clip->next = 0, dropped++;
    if (clip->prev && (!prev || prev->next != clip->handle || prev == clip)) clip->prev = 0, dropped++;
  }
  // cycles: walk every chain from its head; clips not reached lie on a cycle
  std::vector<uint8_t> seen((size_t)CLIP_POOL_SIZE);
  auto walk = [&](Clip* head) {
    // Stopping at a clip already seen ends the walk on a closed ring too.
    for (Clip* at = head; at && !seen[handle_index(at->handle)]; at = at->next ? clip_get(t, at->next) : nullptr) {
      seen[handle_index(at->handle)] = 1;
    }
  };
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&t->clips, i) && t->clips.records[i].prev == 0) walk(&t->clips.records[i]);
  }
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&t->clips, i) || seen[(size_t)i]) continue;
    // Links are mutual by now, so a clip without a head lies on a ring. The ring is cut just
    // before it: for 3, 4, 5 and back to 3, clip 3 loses its `prev` and clip 5 its `next`, leaving
    // the chain 3, 4, 5.
    Clip* clip = &t->clips.records[i];
    Clip* prev = clip_get(t, clip->prev);
    if (prev) prev->next = 0;
    clip->prev = 0;
    dropped++;
    // Marks the rest of the opened ring, so it isn't cut a second time.
    walk(clip);
  }
  if (dropped) {
    _log(c->files, Project_Log_Level::warning,
         _fmt("%lld broken clip references removed", (long long)dropped));
  }
}

// Files from before effects were stored on their own kept a video clip's
// position as `master_position_x`/`_y` on the clip.
void _legacy_transforms(Load_Context* c) {
  Timeline_Document* t = c->t;
  // Read from the file's root because _load_settings, which fills the live frame size, runs later.
  float half_x = (float)std::clamp<int64_t>(_i(*c->root, "master_video_size_x"), 0, 65536) / 2;
  float half_y = (float)std::clamp<int64_t>(_i(*c->root, "master_video_size_y"), 0, 65536) / 2;
  for (V e : cbor_items(cbor_map_get(*c->root, "clips"))) {
    Clip* clip = clip_get(t, _u(e, "handle"));
    if (!clip || clip->type != Clip_Type::video || !_has(e, "master_position_x")) continue;
    Effect_Variant v;
    std::memset((void*)&v, 0, sizeof v);
    v.kind = effect_transform;
    // The position may be stored as a float or as an integer, and each needs its own reader.
    auto number = [&](std::string_view key) {
      Cbor_Value n = cbor_map_get(e, key);
      return n.kind == Cbor_Kind::f16 || n.kind == Cbor_Kind::f32 || n.kind == Cbor_Kind::f64 ? _f32(e, key)
                                                                                            : (float)_i(e, key);
    };
    // Saved positions count from the frame's corner, live ones from its centre: in a frame 1920
    // wide, 1060 becomes 100.
    v.transform.pos[0] = number("master_position_x") - half_x;
    v.transform.pos[1] = number("master_position_y") - half_y;
    v.transform.anchor[0] = v.transform.anchor[1] = 50;
    v.transform.scale_linked = true;
    v.transform.base_scale = Base_Scale_Mode::manual;
    effect_add(t, clip, v, false);
  }
}

// Transforms of files that stored a pixel `Size` instead of a base scale:
// positions become relative to the frame's centre and the size a stretch
// scale of the frame.
void _legacy_sizes(Load_Context* c) {
  if (c->legacy_size.empty()) return;
  Timeline_Document* t = c->t;
  float mx = (float)std::clamp<int64_t>(_i(*c->root, "master_video_size_x"), 0, 65536);
  float my = (float)std::clamp<int64_t>(_i(*c->root, "master_video_size_y"), 0, 65536);
  const Effect_Schema* schema = effect_schema(effect_transform);
  // The indices rely on the transform schema listing position third and scale fourth; a change in
  // that order has to be followed here.
  const Effect_Field& position = schema->fields[2];
  const Effect_Field& scale = schema->fields[3];
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&t->clips, i)) continue;
    Clip* clip = &t->clips.records[i];
    // Only the clip's first transform is looked at.
    Effect* e = nullptr;
    for (int64_t k = 0; k < clip->effect_count && !e; k++) {
      Effect* candidate = effect_get(t, clip->effects[k]);
      if (candidate && candidate->params.kind == effect_transform) e = candidate;
    }
    if (!e) continue;
    auto size = c->legacy_size.find(e->handle);
    // No noted size means the transform was saved with a base scale and is already in the current
    // form.
    if (size == c->legacy_size.end()) continue;
    float half[2] = {mx / 2, my / 2};
    Effect_Transform& tr = e->params.transform;
    for (int j = 0; j < 2; j++) {
      tr.pos[j] -= half[j];
      Keyframe_Array& keys = e->channels[position.channel + j].keyframes;
      // Keyframes hold whole positions, so they shift with the value. Their `in_dv` and `out_dv`
      // are differences, which a shift leaves alone; they change only below, where values are
      // multiplied.
      for (int64_t k = 0; k < keys.count; k++) keys.data[k].value -= half[j];
    }
    // Text has no frame to stretch: the saved size is dropped and the scale becomes 100.
    if (clip->type == Clip_Type::text) {
      tr.base_scale = Base_Scale_Mode::manual;
      tr.scale[0] = tr.scale[1] = 100;
    } else if (mx >= 1 && my >= 1) {
      float master[2] = {mx, my};
      float wh[2] = {size->second.first, size->second.second};
      tr.base_scale = Base_Scale_Mode::stretch;
      for (int j = 0; j < 2; j++) {
        // The size becomes a percentage of the frame: 960 by 540 in a 1920 by 1080 frame gives 50
        // and 50. A keyframe of 960 goes through the same factor, 100 / 1920, and also gives 50.
        tr.scale[j] = 100 * wh[j] / master[j];
        float f = 100 / master[j];
        Keyframe_Array& keys = e->channels[scale.channel + j].keyframes;
        for (int64_t k = 0; k < keys.count; k++) {
          keys.data[k].value *= f;
          keys.data[k].in_dv *= f;
          keys.data[k].out_dv *= f;
        }
      }
    }
  }
}

// Live, unique handles, each track in one list; live tracks in neither list
// are appended (to the video list).
void _load_track_lists(Load_Context* c) {
  Timeline_Document* t = c->t;
  std::vector<uint8_t> listed((size_t)TRACK_POOL_SIZE);
  // `listed` is shared by both calls, so a track named in both lists stays in the video list,
  // which is read first.
  auto read = [&](std::string_view key, Track_Handle* out, int64_t* count) {
    *count = 0;
    for (V h : cbor_items(cbor_map_get(*c->root, key))) {
      if (*count >= TRACK_POOL_SIZE) break;
      Track_Handle handle = cbor_value_to_u64(h);
      // A dead or repeated handle is skipped without using a place in the list.
      if (!track_get(t, handle) || listed[handle_index(handle)]) continue;
      listed[handle_index(handle)] = 1;
      out[(*count)++] = handle;
    }
  };
  read("video_tracks", t->video_tracks, &t->video_track_count);
  read("audio_tracks", t->audio_tracks, &t->audio_track_count);
  for (int64_t i = 1; i <= t->tracks.highest_index; i++) {
    if (fixed_slot_map_is_live(&t->tracks, i) && !listed[(size_t)i] && t->video_track_count < TRACK_POOL_SIZE) {
      t->video_tracks[t->video_track_count++] = t->tracks.records[i].handle;
    }
  }
}

// Fills the media list under the current hashes, adds missing fonts and asks for stream work on
// the clips' sources. Needs the finished remap, and clip sources already translated.
void _load_active_media(Load_Context* c) {
  Project_Document* d = c->d;
  d->active_media_count = 0;
  d->media_list_revision++;
  for (V e : cbor_items(cbor_map_get(*c->root, "active_media"))) {
    if (d->active_media_count >= ACTIVE_MEDIA_MAX) break;
    _put_media(&d->active_media[d->active_media_count++], _u(e, "hash"), (Bin_ID)(uint32_t)_u(e, "bin"));
  }
  // Two saved entries can now lead to the same file. The first keeps its place and bin and later
  // ones go: with A remapped to C, the list A, B, C becomes C, B.
  if (!c->remap.empty()) {
    std::unordered_set<Asset_Hash> kept;
    int64_t n = 0;
    for (int64_t i = 0; i < d->active_media_count; i++) {
      Active_Media m = d->active_media[i];
      m.hash = _remapped(c, m.hash);
      if (kept.insert(m.hash).second) _put_media(&d->active_media[n++], m.hash, m.bin);
    }
    d->active_media_count = n;
  }
  // A missing font gets an entry in the media list, in bin 0, if it isn't there yet and there is
  // room.
  for (Asset_Hash h : c->missing_fonts) {
    bool present = false;
    for (int64_t i = 0; i < d->active_media_count && !present; i++) present = d->active_media[i].hash == h;
    if (!present && d->active_media_count < ACTIVE_MEDIA_MAX) _put_media(&d->active_media[d->active_media_count++], h, 0);
  }
  const Project_File_Services& s = c->files->services;
  // Asked clip by clip, so a source used twice is asked for twice; sources that are not loaded are
  // left out.
  if (s.stream_tasks_wanted) {
    for (int64_t i = 1; i <= c->t->clips.highest_index; i++) {
      if (!fixed_slot_map_is_live(&c->t->clips, i)) continue;
      Asset_Hash src = c->t->clips.records[i].src;
      if (src && s.media_loaded && s.media_loaded(s.user, src)) s.stream_tasks_wanted(s.user, src);
    }
  }
}

// Fills the advanced encoder values a preset stands for. `balanced` gives a keyframe every 2
// seconds and no lookahead, `max_quality` every 10 seconds, 32 frames and full multipass. Fields
// not set here stay zero.
Encoder_Advanced _advanced_from_preset(Encoder_Preset p) {
  Encoder_Advanced a = {};
  bool high = p == Encoder_Preset::high_quality || p == Encoder_Preset::max_quality;
  // Cast by number, so the presets and the speeds have to stay in the same order.
  a.speed = (Encoder_Speed)p;
  a.keyframe_seconds = high ? 10 : 2;
  a.scene_cut_keyframes = a.b_frames_as_refs = a.spatial_aq = a.temporal_aq = high;
  a.b_frame_count = 3;
  a.lookahead_frames = p == Encoder_Preset::max_quality ? 32 : high ? 16 : 0;
  a.multipass = p == Encoder_Preset::max_quality  ? Encoder_Multipass::full
                : p == Encoder_Preset::high_quality ? Encoder_Multipass::quarter
                                                    : Encoder_Multipass::off;
  a.aq_strength = 8;
  return a;
}

// Reads frame size, render settings, markers and bins, bringing numbers into range or giving them
// a default. Runs after _load_active_media, whose entries have their bins checked here, and before
// the mandatory effects, which take their size from the frame.
void _load_settings(Load_Context* c) {
  V root = *c->root;
  Timeline_Document* t = c->t;
  Project_Document* d = c->d;
  t->master_video_size_x = std::clamp<int64_t>(_i(root, "master_video_size_x"), 0, 65536);
  t->master_video_size_y = std::clamp<int64_t>(_i(root, "master_video_size_y"), 0, 65536);
  t->sequence_timebase = _i(root, "sequence_timebase");
  // A rate outside 1 to 240 is replaced by 30 and not moved to the nearest limit.
  if (t->sequence_timebase < 1 || t->sequence_timebase > 240) t->sequence_timebase = 30;
  d->audio_sample_rate = _i(root, "audio_sample_rate");
  d->audio_bitrate = _i(root, "audio_bitrate");
  float bpp = _f32(root, "bits_per_pixel");
  d->bits_per_pixel = bpp > 0 ? bpp : 0.12f;

  Render_Settings r = {};
  uint64_t preset = _has(root, "encoder_preset") ? _u(root, "encoder_preset") : (uint64_t)Encoder_Preset::balanced;
  // Files without `rate_method` number the presets one higher: a stored 3 means 2 here, and 0
  // stays 0. The default for a missing preset is already in today's numbering and is not shifted.
  if (_has(root, "encoder_preset") && !_has(root, "rate_method") && preset > 0) preset--;
  r.preset = (Encoder_Preset)std::min<uint64_t>(preset, (uint64_t)Encoder_Preset::max_quality);
  // A missing codec means h264, while a number that is too large ends at the last codec.
  r.codec = _has(root, "enc_codec") ? (Encoder_Codec)std::min<uint64_t>(_u(root, "enc_codec"), (uint64_t)Encoder_Codec::prores)
                                    : Encoder_Codec::h264;
  r.bit_depth = _u(root, "enc_bit_depth") != 0 ? Encoder_Bit_Depth::ten : Encoder_Bit_Depth::eight;
  r.prores_profile = _has(root, "enc_prores_profile")
                         ? (Encoder_ProRes_Profile)std::min<uint64_t>(_u(root, "enc_prores_profile"), 3)
                         : Encoder_ProRes_Profile::hq;
  if (_has(root, "rate_method")) r.rate_method = (Encoder_Rate_Method)std::min<uint64_t>(_u(root, "rate_method"), 5);
  else r.rate_method = _u(root, "enc_rate_control") == 1 ? Encoder_Rate_Method::cbr : Encoder_Rate_Method::abr;
  // The top of the range depends on the codec, so this has to follow the codec. A missing value
  // gives 23, a stored 0 gives 1.
  int64_t qp_max = r.codec == Encoder_Codec::av1 ? 63 : 51;
  r.quality_qp = _has(root, "quality_qp") ? (int32_t)std::clamp<uint64_t>(_u(root, "quality_qp"), 1, (uint64_t)qp_max) : 23;
  r.two_pass = _b(root, "two_pass");
  r.advanced = _advanced_from_preset(r.preset);
  // This one field tells whether the file has its own advanced values; otherwise those of the
  // preset stand. Of the others only `enc_speed` is tested separately and keeps the preset's speed
  // when absent.
  if (_has(root, "enc_keyframe_sec")) {
    Encoder_Advanced& a = r.advanced;
    if (_has(root, "enc_speed")) a.speed = (Encoder_Speed)std::min<uint64_t>(_u(root, "enc_speed"), 3);
    a.keyframe_seconds = (int32_t)std::clamp<uint64_t>(_u(root, "enc_keyframe_sec"), 1, 30);
    a.scene_cut_keyframes = _b(root, "enc_scene_cut");
    a.b_frame_count = (int32_t)std::min<uint64_t>(_u(root, "enc_b_frames"), 4);
    a.b_frames_as_refs = _b(root, "enc_b_refs");
    a.lookahead_frames = (int32_t)std::min<uint64_t>(_u(root, "enc_lookahead"), 64);
    a.multipass = (Encoder_Multipass)std::min<uint64_t>(_u(root, "enc_multipass"), 2);
    a.spatial_aq = _b(root, "enc_spatial_aq");
    a.temporal_aq = _b(root, "enc_temporal_aq");
    a.aq_strength = (int32_t)std::clamp<uint64_t>(_u(root, "enc_aq_strength"), 1, 15);
    a.weighted_prediction = _b(root, "enc_weighted_pred");
    a.nonref_p_frames = _b(root, "enc_nonref_p");
  }
  r.encoder = (Encoder_Kind)std::min<uint64_t>(_u(root, "enc_choice"), (uint64_t)Encoder_Kind::vaapi);
  d->render_settings = r;
  t->encode_begin = (uint32_t)_u(root, "encode_begin");
  t->encode_end = (uint32_t)_u(root, "encode_end");
  t->has_encode_begin = _b(root, "has_encode_begin");
  t->has_encode_end = _b(root, "has_encode_end");
  t->playhead.store(std::max<int64_t>(_i(root, "playhead"), 0));

  Project_Files* files = c->files;
  std::string name(_t(root, "render_filename"));
  // An empty or missing name leaves the current one in place.
  if (!name.empty()) {
    // At most one ending is removed: "a.mov.mp4" becomes "a.mov". Mixed case such as ".Mp4" is
    // kept.
    for (const char* ext : {".mov", ".mp4", ".MOV", ".MP4"}) {
      size_t n = std::strlen(ext);
      if (name.size() >= n && name.compare(name.size() - n, n, ext) == 0) {
        name.erase(name.size() - n);
        break;
      }
    }
    files->render_filename = name;
  }
  files->render_dir = std::string(_t(root, "render_dir"));

  d->proxy_suffixes.count = 0;
  for (V e : cbor_items(cbor_map_get(root, "proxy_suffixes"))) {
    std::string_view text = cbor_value_to_text(e);
    // Empty suffixes are passed over and don't count towards the 16.
    if (text.empty()) continue;
    if (d->proxy_suffixes.count >= 16) break;
    Fixed_List16_Entry entry = {};
    entry.length = _cut(text, 32);
    _copy(entry.text, text, entry.length);
    fixed_list16_push(&d->proxy_suffixes, entry);
  }
  d->marker_count = 0;
  for (V e : cbor_items(cbor_map_get(root, "markers"))) {
    if (d->marker_count >= MARKERS_MAX) break;
    Marker& m = d->markers[d->marker_count++];
    std::memset((void*)&m, 0, sizeof m);
    m.time = std::max<int64_t>(_i(e, "ns"), 0);
    m.color = (uint32_t)_u(e, "color");
    std::string_view text = _t(e, "text");
    m.comment_length = _cut(text, MARKER_COMMENT_MAX);
    _copy(m.comment, text, m.comment_length);
  }
  markers_sort_by_time(d);
  d->bin_count = 0;
  d->media_list_revision++;
  for (V e : cbor_items(cbor_map_get(root, "bins"))) {
    if (d->bin_count >= BINS_MAX) break;
    Media_Bin& b = d->bins[d->bin_count++];
    std::memset((void*)&b, 0, sizeof b);
    b.id = (Bin_ID)(uint32_t)_u(e, "id");
    b.parent = (Bin_ID)(uint32_t)_u(e, "parent");
    std::string_view text = _t(e, "name");
    b.name_length = _cut(text, BIN_NAME_MAX);
    _copy(b.name, text, b.name_length);
  }
  // Taken from the file as it stands, so numbering of new bins goes on from where the saved
  // project was.
  d->next_bin_id = (Bin_ID)(uint32_t)_u(root, "next_bin_id");
  auto bin_known = [&](Bin_ID id) {
    for (int64_t i = 0; i < d->bin_count; i++) {
      if (d->bins[i].id == id) return true;
    }
    return false;
  };
  // A parent that names no bin in the list becomes 0.
  for (int64_t i = 0; i < d->bin_count; i++) {
    if (!bin_known(d->bins[i].parent)) d->bins[i].parent = 0;
  }
  // The same for media, which is why the media list has to be filled before this.
  for (int64_t i = 0; i < d->active_media_count; i++) {
    if (!bin_known(d->active_media[i].bin)) d->active_media[i].bin = 0;
  }
}

// Runs once the remap is complete, because the decoder gets it, along with the project folder, to
// find the media of the stored clips.
void _load_clipboards(Load_Context* c) {
  Project_Files* files = c->files;
  Project_State* state = c->state;
  const Project_File_Services& s = files->services;
  Cbor_Value buffers = cbor_map_get(*c->root, "clipboard_buffers");
  for (int64_t k = 1; k <= PROJECT_CLIPBOARD_BUFFERS; k++) {
    // Cleared even when the file has nothing for this buffer, so no contents of the previous
    // project remain. Buffers count from 1 and the file's list from 0: buffer 1 is item 0.
    if (state->services.clipboard_clear) state->services.clipboard_clear(state->services.user, k);
    if (k - 1 >= cbor_array_count(buffers) || !s.clipboard_decode) continue;
    if (!s.clipboard_decode(s.user, k, cbor_array_items(buffers)[k - 1], c->base, &c->remap)) {
      _log(files, Project_Log_Level::warning,
           _fmt("clipboard buffer %d is from a different Tarno version and was dropped", (int)k));
    }
  }
}

}  // namespace

bool version_parse(std::string_view text, int out[3]) {
  int part = 0;
  int64_t value = 0;
  bool digits = false;
  for (char ch : text) {
    if (ch >= '0' && ch <= '9') {
      value = value * 10 + (ch - '0');
      // Tested after each digit, so a long run of digits can't overflow and the value fits an int.
      if (value > 1'000'000) return false;
      digits = true;
    } else if (ch == '.' && digits && part < 2) {
      out[part++] = (int)value;
      value = 0;
      digits = false;
    } else {
      return false;
    }
  }
  if (!digits || part != 2) return false;
  out[2] = (int)value;
  return true;
}

// Offers each waiting link to the service and keeps those it turns down, in order, so the call can
// be repeated later. Without the service the whole list keeps waiting.
void project_apply_pending_proxies(Project_Files* files) {
  const Project_File_Services& s = files->services;
  if (!s.proxy_link_set) return;
  std::vector<Pending_Proxy>& list = files->pending_proxies;
  size_t n = 0;
  for (const Pending_Proxy& p : list) {
    if (!s.proxy_link_set(s.user, &p)) list[n++] = p;
  }
  list.resize(n);
}

// Gives each live clip the effects its type requires and leaves kinds it already has alone, so a
// second run doesn't add another. New text and colour effects take their size from the frame,
// which must be set by then.
void project_add_mandatory_effects(Project_State* state) {
  Timeline_Document* t = state->timeline;
  float w = (float)t->master_video_size_x, h = (float)t->master_video_size_y;
  auto has = [&](const Clip* clip, Effect_Kind kind) {
    for (int64_t k = 0; k < clip->effect_count; k++) {
      const Effect* e = effect_get(t, clip->effects[k]);
      if (e && e->params.kind == kind) return true;
    }
    return false;
  };
  auto add = [&](Clip* clip, const Effect_Variant& v) {
    if (!has(clip, v.kind)) effect_add(t, clip, v, false);
  };
  auto transform = [](Base_Scale_Mode mode) {
    Effect_Variant v;
    std::memset((void*)&v, 0, sizeof v);
    v.kind = effect_transform;
    v.transform.base_scale = mode;
    v.transform.anchor[0] = v.transform.anchor[1] = 50;
    v.transform.scale_linked = true;
    return v;
  };
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&t->clips, i)) continue;
    Clip* clip = &t->clips.records[i];
    Effect_Variant v;
    std::memset((void*)&v, 0, sizeof v);
    switch (clip->type) {
      case Clip_Type::video:
      case Clip_Type::image: add(clip, transform(Base_Scale_Mode::fit)); break;
      case Clip_Type::text:
        v.kind = effect_intrinsic_text;
        // A twelfth of the frame height but at least 24: 1080 gives 90, and heights below 288 give
        // 24.
        v.intrinsic_text.size = std::max(h / 12.0f, 24.0f);
        for (float& ch : v.intrinsic_text.color) ch = 1;
        v.intrinsic_text.line_spacing = 1;
        v.intrinsic_text.outline_color[3] = 1;
        add(clip, v);
        add(clip, transform(Base_Scale_Mode::manual));
        break;
      case Clip_Type::color:
        v.kind = effect_intrinsic_color;
        v.intrinsic_color.size[0] = w;
        v.intrinsic_color.size[1] = h;
        v.intrinsic_color.color_start[3] = 1;
        for (float& ch : v.intrinsic_color.color_end) ch = 1;
        add(clip, v);
        add(clip, transform(Base_Scale_Mode::fit));
        break;
      case Clip_Type::audio:
        v.kind = effect_intrinsic_audio;
        add(clip, v);
        break;
    }
  }
}

// Entry point for a path. Sends XML to its importer by file ending, in upper or lower case, and
// otherwise reads the whole file and hands the bytes to project_load_bytes. A file that can't be
// read leaves the open document as it was.
Project_Load_Result project_load(Project_Files* files, const std::string& path, bool from_autosave) {
  Project_State* state = files->state;
  const Project_File_Services& s = files->services;
  if (s.stop_recording) s.stop_recording(s.user);
  std::string lower = path;
  for (char& ch : lower) ch = (char)std::tolower((unsigned char)ch);
  if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".xml") == 0) {
    bool imported = s.xml_load && s.xml_load(s.user, path);
    return imported ? Project_Load_Result::xml : Project_Load_Result::xml_refused;
  }
  if (state->services.xml_import_reset) state->services.xml_import_reset(state->services.user);

  std::string bytes, error;
  // An overlong path is never opened, so the reader gives no error text for it and the next line
  // supplies one.
  bool read = (int64_t)path.size() <= PROJECT_PATH_MAX && file_read_all(path, PROJECT_FILE_MAX_BYTES, &bytes, &error);
  if ((int64_t)path.size() > PROJECT_PATH_MAX) error = "path too long";
  if (!read) {
    // Logged here because project_load_bytes, which normally writes this line, is not reached.
    _log(files, Project_Log_Level::info, "Loading project: " + path);
    _log(files, Project_Log_Level::error, _fmt("Failed to read project file: %s, %s", path.c_str(), error.c_str()));
    _status(files, _fmt(tr("Failed to read project file: %s (%s)."), path.c_str(), error.c_str()));
    return Project_Load_Result::unreadable;
  }
  return project_load_bytes(files, path, _absolute(path), (const uint8_t*)bytes.data(), bytes.size(), from_autosave);
}

// Memory the decoded tree may take: 12 bytes for each byte of the file, at least 4 MiB. A 1 MiB
// file gets 12 MiB, a 100 KiB one the minimum. The division tests for overflow before multiplying,
// and such a size gets SIZE_MAX.
size_t project_decode_budget(size_t file_bytes) {
  constexpr size_t TREE_BYTES_PER_FILE_BYTE = 12;
  constexpr size_t MIN_BYTES = size_t(4) << 20;
  if (file_bytes > SIZE_MAX / TREE_BYTES_PER_FILE_BYTE) return SIZE_MAX;
  return std::max(MIN_BYTES, file_bytes * TREE_BYTES_PER_FILE_BYTE);
}

// `path` is used in messages, while `absolute` becomes the project path. Every failing return lies
// before the open project is touched; past the migration the only result is `loaded`.
Project_Load_Result project_load_bytes(Project_Files* files, const std::string& path, const std::string& absolute,
                                       const uint8_t* data, size_t size, bool from_autosave) {
  Project_State* state = files->state;
  _log(files, Project_Log_Level::info, "Loading project: " + absolute);
  Arena* arena = project_files_scratch(files);
  if (!arena) {
    _log(files, Project_Log_Level::error, "Failed to reserve memory for decoding the project file");
    return Project_Load_Result::unreadable;
  }
  // Hands the scratch memory back on every way out, early returns included. The tree's values live
  // there, so nothing may point into it after this function.
  struct Scratch_Guard {
    Project_Files* files;
    ~Scratch_Guard() { project_files_scratch_done(files); }
  } guard{files};
  Cbor_Value root = {};
  Cbor_Decode_Limits limits;
  limits.max_bytes = project_decode_budget(size);
  Cbor_Decode_Error decode = cbor_decode(data, size, arena, &root, limits);
  const char* reason = decode != Cbor_Decode_Error::none ? cbor_decode_error_text(decode)
                       : root.kind != Cbor_Kind::map      ? "not a project (the top item is not a map)"
                                                          : nullptr;
  if (reason) {
    _log(files, Project_Log_Level::error, _fmt("Failed to decode project file: %s", reason));
    _status(files, _fmt(tr("Failed to decode project file: %s (%s)."), path.c_str(), reason));
    return Project_Load_Result::undecodable;
  }

  uint64_t schema = _u(root, "schema_version");
  int current[3] = {};
  version_parse(APP_VERSION, current);
  // Files without this field skip the check.
  std::string min_reader(_t(root, "min_reader_version"));
  if (!min_reader.empty()) {
    int needed[3] = {};
    if (!version_parse(min_reader, needed)) {
      const char* text = tr("Project file corrupted. Cannot retrieve project file version");
      _log(files, Project_Log_Level::error, text);
      _status(files, text);
      return Project_Load_Result::version_corrupt;
    }
    // Compares number by number and not as text, so 1.9.0 counts as older than 1.10.0.
    if (std::lexicographical_compare(current, current + 3, needed, needed + 3)) {
      _log(files, Project_Log_Level::error,
           _fmt("Project schema v%d requires Tarno version %s or later, this build is version %s", (int)std::min<uint64_t>(schema, INT_MAX),
                min_reader.c_str(), APP_VERSION));
      _status(files, _fmt(tr("This project file (schema %d) requires Tarno version %s or later. You have version %s "
                             "installed. Please update Tarno"),
                          (int)std::min<uint64_t>(schema, INT_MAX), min_reader.c_str(), APP_VERSION));
      return Project_Load_Result::reader_too_old;
    }
  }
  // A newer schema alone only gives a warning and the load goes on; `min_reader_version` above is
  // what refuses a file.
  if (schema > PROJECT_SCHEMA_VERSION) {
    _log(files, Project_Log_Level::warning,
         _fmt("Project schema v%d is newer than this build understands (v%d), written by Tarno %.*s",
              (int)std::min<uint64_t>(schema, INT_MAX), (int)PROJECT_SCHEMA_VERSION,
              (int)std::min<size_t>(_t(root, "app_version").size(), 64), _t(root, "app_version").data()));
    _status(files, tr("Project was saved by a newer version of Tarno. Saving over it may lose data."));
  }
  // Changes the tree itself before any loader reads it, and is the last step that can fail.
  if (!project_migrate(&root, schema, arena)) {
    _log(files, Project_Log_Level::error, "Project migration exceeds the effect capacity");
    _status(files, tr("This project needs more effect slots than this build supports after migration."));
    return Project_Load_Result::migration_failed;
  }

  // From here on the open project is replaced.
  Load_Context c = {};
  c.files = files;
  c.state = state;
  c.t = state->timeline;
  c.d = &state->document;
  c.root = &root;
  state->project_path = absolute;
  std::string stored_path(_t(root, "project_path"));
  // An autosave lies away from its project, so the path saved inside it is used. Relative media
  // paths then resolve against the project's own folder.
  if (from_autosave && !stored_path.empty() && (int64_t)stored_path.size() <= PROJECT_PATH_MAX) {
    state->project_path = stored_path;
  }
  size_t slash = state->project_path.rfind('/');
  // "/home/x/p" gives "/home/x", a file directly in the root gives "/", and a path without a slash
  // gives ".".
  c.base = slash == std::string::npos ? "." : state->project_path.substr(0, std::max<size_t>(slash, 1));

  Project_Services& ps = state->services;
  // The wait comes first so that media jobs have finished when the media are taken down.
  if (ps.media_jobs_wait) ps.media_jobs_wait(ps.user);
  if (ps.media_deinit_all) ps.media_deinit_all(ps.user);
  c.d->active_media_count = 0;
  c.d->media_list_revision++;
  // Media and fonts go before the timeline because _load_clips needs the font faces and everything
  // after relies on the remap.
  _load_media(&c);
  _load_fonts(&c);

  Timeline_Document* t = c.t;
  // The selected ranges are copied out and put back so that they outlive the reset.
  Time_Range ranges[SELECTED_RANGES_MAX];
  int64_t range_count = t->selected_range_count;
  std::memcpy(ranges, t->selected_ranges, sizeof ranges);
  timeline_document_reset(t);  // frees texts and keyframes, empties the pools
  std::memcpy(t->selected_ranges, ranges, sizeof ranges);
  t->selected_range_count = range_count;
  // Emptied before loading because _place refuses a slot that is still live.
  fixed_slot_map_clear(&t->tracks);
  t->video_track_count = t->audio_track_count = 0;
  if (ps.track_heights_clear) ps.track_heights_clear(ps.user);
  _load_tracks(&c);
  _load_clips(&c);
  _load_effects(&c);
  _sanitize_references(&c);
  if (c.skipped > 16) {
    _log(files, Project_Log_Level::warning, _fmt("%lld records skipped in all", (long long)c.skipped));
  }
  // No `effects` list at all marks the oldest layout. Added now, these transforms are found by
  // project_add_mandatory_effects, which then doesn't add a default one.
  if (!_has(root, "effects")) _legacy_transforms(&c);
  for (int64_t i = 1; i <= t->clips.highest_index; i++) {
    // Done in one go for all clips, before _load_active_media asks for stream work by source.
    if (fixed_slot_map_is_live(&t->clips, i)) t->clips.records[i].src = _remapped(&c, t->clips.records[i].src);
  }
  _legacy_sizes(&c);
  if (ps.monitor_players_close_all) ps.monitor_players_close_all(ps.user);
  if (ps.panels_reset) ps.panels_reset(ps.user);
  _load_track_lists(&c);
  _load_active_media(&c);
  if (ps.export_state_reset) ps.export_state_reset(ps.user);
  _load_settings(&c);
  // after the file's frame size is known, so added intrinsics get its size
  project_add_mandatory_effects(state);
  // Older files marked varispeed on the clip; it now lives in the audio
  // intrinsics, which clips of such files only have from the line above.
  for (Clip_Handle h : c.legacy_varispeed) {
    Clip* clip = clip_get(t, h);
    for (int64_t k = 0; clip && k < clip->effect_count; k++) {
      Effect* e = effect_get(t, clip->effects[k]);
      if (e && e->params.kind == effect_intrinsic_audio) {
        e->params.intrinsic_audio.varispeed = 1.0f;
        break;
      }
    }
  }
  _load_clipboards(&c);

  project_path_set(state, state->project_path);
  project_remember_file(files, state->project_path);
  refresh_media_display_paths(files);
  // Selection and focus hold handles of the old document, and the new one may use the same numbers
  // for other clips.
  clip_selection_clear(t);
  t->focused = {};
  t->timeline_revision++;
  // Old snapshots belong to the previous project. The checkpoint then stores the loaded state as
  // the first step, so undo can't go back past the load.
  history_free_all(&state->history);
  _history_checkpoint(state, true, tr("Project loaded"));
  // Has to follow the checkpoint, which is asked to mark the project modified.
  state->saved = true;
  files->encoded_size_hint = size;
  // After restoring an autosave the next save has to ask where to write, and the autosave's own
  // path is remembered; a normal load clears both.
  files->save_needs_target = from_autosave;
  files->restored_autosave = from_autosave ? absolute : std::string();
  _log(files, Project_Log_Level::info, "Project loaded: " + path);
  _status(files, _fmt(tr("Project loaded: %s."), path.c_str()));
  return Project_Load_Result::loaded;
}
