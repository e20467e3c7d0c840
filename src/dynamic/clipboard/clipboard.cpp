/*
 * Moves clips and keyframes between a timeline document, in-memory buffers, the system pasteboard
 * and project files. A copy plans its parts, fills a buffer and publishes it; publishing lists the
 * media used and offers buffer 0 to the pasteboard, which asks for the encoded bytes later through
 * a callback. Foreign pasteboard data comes in by polling and is decoded into buffer 0. Pasteboard
 * and projects share one CBOR form, so encoder and decoder must change together. A paste loads
 * missing media, places new clips and then restores the links among them. The state's mutex keeps
 * the render callback from seeing a half-filled buffer.
 */
#include "src/dynamic/clipboard/clipboard.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "lib/hash/hash.h"
#include "lib/platform/pasteboard.h"
#include "src/dynamic/common.h"
#include "src/dynamic/effects/effect_cbor.h"
#include "src/dynamic/timeline/clip_edit.h"
#include "src/dynamic/timeline/time_index.h"
#include "src/dynamic/project/file.h"
#include "src/dynamic/project/migrate.h"
#include "src/dynamic/translate.h"

namespace {

using V = const Cbor_Value&;

// ---- payload helpers

// Short names for the shared readers the payload's fields are read with.
constexpr auto _get = cbor_map_get;
constexpr auto _u = cbor_get_u64;
constexpr auto _i = cbor_get_i64;
constexpr auto _i32 = cbor_get_i32;
constexpr auto _b = cbor_get_bool;
constexpr auto _t = cbor_get_text;
constexpr auto _f = cbor_get_f32;
constexpr auto _enum = cbor_get_enum;
// Times are kept within +-2^61 ns so sums and differences of two stay in range.
int64_t _time(V map, std::string_view key) {
  return std::clamp<int64_t>(_i(map, key), -EFFECT_CBOR_TIME_LIMIT, EFFECT_CBOR_TIME_LIMIT);
}

// Returns a malloc'ed, terminated copy, or null when memory runs out. Asset paths are released
// with std::free, so they have to come from malloc and not from new.
char* _strdup(std::string_view s) {
  char* out = (char*)std::malloc(s.size() + 1);
  if (!out) return nullptr;
  if (!s.empty()) std::memcpy(out, s.data(), s.size());
  out[s.size()] = 0;
  return out;
}

// Replaces the clip's text with a copy of at most CLIPBOARD_TEXT_MAX bytes. The old pointer is
// freed first, so the clip must have been zeroed or hold an earlier malloc'ed text. An empty text
// is stored as null with length 0 and counts as success. The copy has no terminator: readers must
// go by text_length.
bool _set_text(Clipboard_Clip* c, std::string_view text) {
  std::free(c->text);
  c->text = nullptr;
  c->text_length = utf8_cut_length((const uint8_t*)text.data(), (int64_t)text.size(), CLIPBOARD_TEXT_MAX);
  if (c->text_length <= 0) {
    c->text_length = 0;
    return true;
  }
  c->text = (uint8_t*)std::malloc((size_t)c->text_length);
  if (!c->text) {
    c->text_length = 0;
    return false;
  }
  std::memcpy(c->text, text.data(), (size_t)c->text_length);
  return true;
}

// Allocates room for CLIP_MAX_EFFECTS clones on first use, so a clip without effects carries no
// array. The block never grows, which is why callers check the effect count against that maximum
// before they write a slot.
bool _effects_reserve(Clipboard_Clip* c) {
  if (c->effects) return true;
  c->effects = (Effect_Clone*)std::calloc((size_t)CLIP_MAX_EFFECTS, sizeof(Effect_Clone));
  return c->effects != nullptr;
}

// stat follows symbolic links, so a link to a regular file passes, while a folder, a pipe, a
// device or a missing path does not.
bool _is_regular_file(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void _status(Clipboard_State* cb, const std::string& text) { timeline_status(cb->doc, text.c_str()); }
void _log(Clipboard_State* cb, const std::string& line) {
  if (cb->services.log_warning) cb->services.log_warning(cb->services.user, line.c_str());
}

// The position of a track in its section's list; -1 when it is not listed.
int64_t _track_position(const Timeline_Document* doc, Track_Handle track, bool audio) {
  const Track_Handle* list = audio ? doc->audio_tracks : doc->video_tracks;
  int64_t count = audio ? doc->audio_track_count : doc->video_track_count;
  for (int64_t i = 0; i < count; i++) {
    if (list[i] == track) return i;
  }
  return -1;
}

// Builds the CBOR map that _decode_clip reads back by the same key names. `ok` is only ever
// lowered to false here, so the caller sets it to true once and can pass it through a whole list
// of clips.
Cbor_Value _encode_clip(const Clipboard_Clip& c, Arena* arena, bool* ok) {
  Cbor_Record r{arena, {}};
  r.u("type", (uint64_t)c.type);
  r.u("src", c.src);
  r.i("stream_index", c.stream_index);
  r.i("track_index", c.track_index);
  r.i("timeline_offset", c.timeline_offset);
  r.i("track_begin_ts", c.track_begin_ts);
  r.i("track_end_ts", c.track_end_ts);
  r.f("speed", c.speed);
  r.b("reversed", c.reversed);
  r.i("time_base_num", c.time_base_num);
  r.i("time_base_den", c.time_base_den);
  r.u("original_handle", c.original_handle);
  r.u("original_prev", c.original_prev);
  r.u("original_next", c.original_next);
  r.u("sync_group", c.sync_group);
  r.i("sync_clock_offset_ns", c.sync_clock_offset_ns);
  // An absent text is a null pointer, so the length is forced to 0 along with it and the view
  // never reaches into memory.
  r.t("text", std::string_view((const char*)c.text, c.text ? (size_t)c.text_length : 0));
  r.u("font_src", c.font_src);
  r.i("font_stream_index", c.font_stream_index);
  r.u("text_align", c.text_align);
  r.u("text_vertical_align", c.text_vertical_align);
  r.u("text_direction", c.text_direction);
  r.u("text_box_mode", c.text_box_mode);
  r.u("content_type", c.content_type);
  r.i("timer_start_ns", c.timer_start_ns);
  r.b("timer_count_down", c.timer_count_down);
  r.u("timer_largest_unit", c.timer_largest_unit);
  r.u("timer_fraction", c.timer_fraction);
  r.u("timer_frame_rate", c.timer_frame_rate);
  std::vector<Cbor_Value> effects;
  for (int64_t k = 0; k < c.effect_count; k++) {
    std::vector<Cbor_Entry> entries;
    // A failed effect still adds its partial map, which keeps the list in step with the clip; the
    // lowered `ok` then makes the whole encode report failure.
    if (!effect_encode_cbor(&c.effects[k], &entries, arena)) *ok = false;
    effects.push_back(cbor_map(entries.data(), (int64_t)entries.size(), arena));
  }
  r.add("effects", cbor_array_of(effects, arena));
  std::vector<Cbor_Value> transitions;
  for (int64_t k = 0; k < c.transition_count; k++) {
    Cbor_Record t{arena, {}};
    t.u("kind", (uint64_t)c.transitions[k].kind);
    t.i("duration_ns", c.transitions[k].duration_ns);
    transitions.push_back(t.map());
  }
  r.add("transitions", cbor_array_of(transitions, arena));
  return r.map();
}

// Fills a clip that the caller has zeroed: _set_text frees the old text pointer, and the effect
// and transition loops count up from what is already there. Numbers are bounded here only as far
// as later arithmetic needs it. Whether the clip has a length and a usable track is decided by the
// paste.
void _decode_clip(V m, Clipboard_Clip* c) {
  c->type = (Clip_Type)_enum(m, "type", (uint64_t)Clip_Type::color);
  c->src = _u(m, "src");
  c->stream_index = _i32(m, "stream_index");
  // positions beyond the track pool can never be placed
  c->track_index = std::clamp<int64_t>(_i(m, "track_index"), -TRACK_POOL_SIZE, TRACK_POOL_SIZE);
  c->timeline_offset = _time(m, "timeline_offset");
  c->track_begin_ts = _time(m, "track_begin_ts");
  c->track_end_ts = _time(m, "track_end_ts");
  c->speed = _f(m, "speed");
  c->reversed = _b(m, "reversed");
  c->time_base_num = _i32(m, "time_base_num");
  c->time_base_den = _i32(m, "time_base_den");
  c->original_handle = _u(m, "original_handle");
  c->original_prev = _u(m, "original_prev");
  c->original_next = _u(m, "original_next");
  c->sync_group = (uint32_t)_u(m, "sync_group");
  c->sync_clock_offset_ns = _time(m, "sync_clock_offset_ns");
  _set_text(c, _t(m, "text"));
  c->font_src = _u(m, "font_src");
  c->font_stream_index = _i32(m, "font_stream_index");
  c->text_align = (uint8_t)_enum(m, "text_align", 3);
  c->text_vertical_align = (uint8_t)_enum(m, "text_vertical_align", 2);
  c->text_direction = (uint8_t)_enum(m, "text_direction", 2);
  c->text_box_mode = (uint8_t)_enum(m, "text_box_mode", 1);
  c->content_type = (uint8_t)_enum(m, "content_type", 1);
  c->timer_start_ns = _time(m, "timer_start_ns");
  c->timer_count_down = _b(m, "timer_count_down");
  c->timer_largest_unit = (uint8_t)_enum(m, "timer_largest_unit", 2);
  c->timer_fraction = (uint8_t)_enum(m, "timer_fraction", 3);
  c->timer_frame_rate = (uint8_t)_enum(m, "timer_frame_rate", 255);
  for (V e : cbor_items(_get(m, "effects"))) {
    if (c->effect_count >= CLIP_MAX_EFFECTS) break;
    if (!_effects_reserve(c)) break;
    // The slot is wiped before decoding and counted only on success, so an effect that cannot be
    // read leaves no gap: the next one reuses its slot, and the survivors keep their order.
    Effect_Clone* clone = &c->effects[c->effect_count];
    std::memset((void*)clone, 0, sizeof *clone);
    if (effect_decode_cbor(e, clone) == Effect_Decode_Result::ok) c->effect_count++;
  }
  for (V t : cbor_items(_get(m, "transitions"))) {
    if (c->transition_count >= CLIP_MAX_TRANSITIONS) break;
    Clipboard_Transition& tr = c->transitions[c->transition_count++];
    tr.kind = (Transition_Kind)_enum(t, "kind", (uint64_t)Transition_Kind::ramp_out);
    // A negative duration becomes 0, and the upper limit is the one used for the other times.
    tr.duration_ns = std::clamp<int64_t>(_i(t, "duration_ns"), 0, EFFECT_CBOR_TIME_LIMIT);
  }
}

// ---- paste helpers

// Timeline time of a keyframe at source time k on `clip`.
int64_t _keyframe_timeline_time(const Clip* clip, int64_t k) {
  // Divides the source distance by the speed and measures it from the clip's start, or back from
  // its end when reversed. With speed 2, track_begin_ts 4 s and a key at 10 s, the distance is 3
  // s: a clip that starts at 20 s with a length of 8 s has the key at 23 s, or at 25 s reversed. A
  // speed that is not positive counts as 1, which also avoids dividing by zero.
  double s = clip->speed > 0 ? (double)clip->speed : 1.0;
  double g = (double)(k - clip->track_begin_ts) / s;
  // The clamp must come before the cast, because converting a double outside the range of int64_t
  // is undefined.
  g = std::clamp(g, -(double)EFFECT_CBOR_TIME_LIMIT, (double)EFFECT_CBOR_TIME_LIMIT);
  int64_t offset = (int64_t)std::trunc(g);
  return clip->reversed ? clip->timeline_start + clip_length(clip) - offset : clip->timeline_start + offset;
}

// A foreign payload may name any links: only mutual links between pasted
// clips stay, and a chain that closes on itself is cut, as project loads do.
void _links_sanitize(Timeline_Document* doc, const std::unordered_map<Clip_Handle, Clip_Handle>& pasted) {
  std::vector<Clip*> clips;
  for (const auto& [original, h] : pasted) {
    if (Clip* c = clip_get(doc, h)) clips.push_back(c);
  }
  // Drops each link that is dead, points at its own clip or is not returned by the other side. If
  // A names B as next but B names C as prev, A loses its next. What remains is either a chain with
  // a head or a closed ring.
  for (Clip* c : clips) {
    Clip* next = c->next ? clip_get(doc, c->next) : nullptr;
    Clip* prev = c->prev ? clip_get(doc, c->prev) : nullptr;
    if (c->next && (!next || next == c || next->prev != c->handle)) c->next = 0;
    if (c->prev && (!prev || prev == c || prev->next != c->handle)) c->prev = 0;
  }
  // Walks forward from the clips without a prev and records the handles met. Since the links are
  // mutual by now, a clip not reached this way can only sit in a ring.
  std::unordered_set<Clip_Handle> seen;
  auto walk = [&](Clip* head) {
    for (Clip* at = head; at && seen.insert(at->handle).second; at = at->next ? clip_get(doc, at->next) : nullptr) {
    }
  };
  for (Clip* c : clips) {
    if (c->prev == 0) walk(c);
  }
  for (Clip* c : clips) {
    if (seen.count(c->handle)) continue;
    // Opens the ring just before c. For A, B, C and back to A, met at A, C loses its next and A
    // its prev, which leaves the chain A, B, C. The walk that follows marks all three, so the ring
    // is not cut a second time at B or C.
    if (Clip* prev = clip_get(doc, c->prev)) prev->next = 0;
    c->prev = 0;
    walk(c);
  }
}

}  // namespace

// ---------------------------------------------------------------- payload

bool clipboard_buffer_encode(const Clipboard_Buffer* b, std::string_view base, Arena* arena, Cbor_Value* out) {
  // Builds the payload tree in the arena. `out` is assigned even when something failed, so the
  // tree may be used only when the result is true; running out of arena memory is checked once at
  // the end instead of after each node.
  bool ok = true;
  std::vector<Cbor_Value> assets, clips, keyframes, effects;
  for (int64_t i = 0; i < b->asset_count; i++) {
    const Clipboard_Asset& a = b->assets[i];
    std::string path = a.path ? a.path : "";
    Cbor_Record r{arena, {}};
    r.u("hash", a.hash);
    r.t("path", path);
    if (!base.empty() && !path.empty()) {
      // The relative path is written beside the absolute one, so a project moved together with its
      // media can still find them. Base /home/u/proj and path /home/u/media/a.wav give
      // ../media/a.wav. The result is empty when the two have no relative form, for instance one
      // absolute and one relative, and then the key is left out. The pasteboard encodes with an
      // empty base and so writes absolute paths alone.
      std::filesystem::path rel = std::filesystem::path(path).lexically_relative(std::string(base));
      if (!rel.empty()) r.t("rel_path", rel.generic_string());
    }
    assets.push_back(r.map());
  }
  for (int64_t i = 0; i < b->clip_count; i++) clips.push_back(_encode_clip(b->clips[i], arena, &ok));
  for (int64_t i = 0; i < b->keyframe_count; i++) {
    const Clipboard_Keyframe& k = b->keyframes[i];
    // Buffers count effect kinds from 0, while the schema table and effect_kind_from_text count
    // from 1 and keep 0 for no kind: hence the + 1 here and the - 1 on decoding. The payload
    // carries the schema's name rather than the number.
    const Effect_Schema* s = effect_schema(k.effect_kind + 1);
    Cbor_Record r{arena, {}};
    r.t("variant_type", s ? s->name : "");
    r.i("effect_ordinal", k.effect_ordinal);
    r.i("field_idx", k.field_idx);
    r.i("component_idx", k.component_idx);
    r.i("clip_ordinal", k.clip_ordinal);
    r.i("time_offset", k.time_offset);
    r.f("value", k.value);
    r.i("in_dt", k.in_dt);
    r.f("in_dv", k.in_dv);
    r.i("out_dt", k.out_dt);
    r.f("out_dv", k.out_dv);
    r.u("preset", (uint64_t)k.preset);
    r.b("broken", k.broken);
    keyframes.push_back(r.map());
  }
  for (int64_t i = 0; i < b->effect_count; i++) {
    std::vector<Cbor_Entry> entries;
    if (!effect_encode_cbor(&b->effects[i], &entries, arena)) ok = false;
    effects.push_back(cbor_map(entries.data(), (int64_t)entries.size(), arena));
  }
  Cbor_Record root{arena, {}};
  root.u("schema_version", CLIPBOARD_SCHEMA_VERSION);
  root.u("kind", (uint64_t)b->kind);
  root.add("assets", cbor_array_of(assets, arena));
  root.add("clips", cbor_array_of(clips, arena));
  root.add("keyframes", cbor_array_of(keyframes, arena));
  root.add("effects", cbor_array_of(effects, arena));
  *out = root.map();
  return ok && !arena->out_of_memory;
}

bool clipboard_buffer_decode(Cbor_Value* payload, Clipboard_Buffer* b, std::string_view base, Arena* arena) {
  // Reads a payload into `b`. Records are appended at the buffer's current counts, so a caller
  // that wants the payload alone starts from a cleared buffer. A wrong root or schema returns
  // false before anything is added; after that, bad or surplus records are skipped or cut and the
  // result is still true.
  Cbor_Value root = cbor_untag(*payload);
  if (root.kind != Cbor_Kind::map) return false;
  uint64_t schema = _enum(root, "schema_version", UINT64_MAX);
  // A payload of schema 4 is upgraded by the project migration. It is wrapped as the single item
  // of a "clipboard_buffers" array inside a map, the shape that migration is given here, and taken
  // out again afterwards. The wrapper's nodes need an arena, so without one such a payload is
  // refused.
  if (schema == 4) {
    if (!arena) return false;
    // the project migration's last step rewrites clipboard payloads in place
    Cbor_Entry entry = cbor_entry("clipboard_buffers", cbor_array(&root, 1, arena), arena);
    Cbor_Value wrapper = cbor_map(&entry, 1, arena);
    if (arena->out_of_memory || !project_migrate(&wrapper, 11, arena)) return false;
    root = cbor_untag(cbor_array_items(cbor_map_get(wrapper, "clipboard_buffers"))[0]);
    // Checks the version again after the upgrade, so a payload the migration left as it was is
    // refused and not read with the wrong field layout.
    Cbor_Value migrated = _get(root, "schema_version");
    if (root.kind != Cbor_Kind::map || cbor_value_to_u64(migrated) != CLIPBOARD_SCHEMA_VERSION) return false;
  } else if (schema != CLIPBOARD_SCHEMA_VERSION) {
    return false;
  }
  for (V a : cbor_items(_get(root, "assets"))) {
    if (b->asset_count >= CLIPBOARD_MAX_ASSETS) break;
    std::string path(_t(a, "path"));
    std::string rel(_t(a, "rel_path"));
    // a relative path only means something next to a known folder
    if (!rel.empty() && !base.empty()) {
      // Backslashes become slashes so that a path written with them splits into folders here too.
      // Base /home/u/proj and ..\media\a.wav join to /home/u/media/a.wav. The joined path replaces
      // the stored one only if a regular file is there; otherwise the absolute path stays.
      std::replace(rel.begin(), rel.end(), '\\', '/');
      std::string joined = (std::filesystem::path(std::string(base)) / rel).lexically_normal().generic_string();
      if (_is_regular_file(joined)) path = joined;
    }
    // Paths are kept as C strings, so an embedded zero byte would cut the path short and name
    // another file. The asset is left out, while clips that refer to its hash keep the reference.
    if ((int64_t)path.size() > PROJECT_PATH_MAX || path.find('\0') != std::string::npos) continue;
    char* copy = _strdup(path);
    if (!copy) break;
    b->assets[b->asset_count++] = {_u(a, "hash"), copy};
  }
  for (V m : cbor_items(_get(root, "clips"))) {
    if (b->clip_count >= CLIPBOARD_MAX_CLIPS) break;
    // The slot is counted before it is read, since a clip is kept whatever its fields hold.
    // Zeroing it first gives _decode_clip the null pointers and zero counts it starts from.
    Clipboard_Clip* c = &b->clips[b->clip_count++];
    std::memset((void*)c, 0, sizeof *c);
    _decode_clip(m, c);
  }
  for (V m : cbor_items(_get(root, "keyframes"))) {
    if (b->keyframe_count >= CLIPBOARD_MAX_KEYFRAMES) break;
    int kind = effect_kind_from_text(_t(m, "variant_type"));
    // A keyframe of an effect kind this program does not know has no channel to go to and is left
    // out.
    if (kind == 0) continue;
    Clipboard_Keyframe k = {};
    k.effect_kind = kind - 1;
    k.effect_ordinal = _i(m, "effect_ordinal");
    k.field_idx = _i(m, "field_idx");
    k.component_idx = _i(m, "component_idx");
    k.clip_ordinal = _i(m, "clip_ordinal");
    // indices that could name no effect, field or clip would be used to index
    // arrays by whoever pastes: such a record is dropped, not bent into range
    if (k.effect_ordinal < 0 || k.effect_ordinal >= CLIP_MAX_EFFECTS || k.field_idx < 0 ||
        k.field_idx >= EFFECT_CHANNEL_COUNT || k.component_idx < 0 || k.component_idx >= 4 || k.clip_ordinal < 0 ||
        k.clip_ordinal >= CLIPBOARD_MAX_CLIPS) {
      continue;
    }
    k.time_offset = _time(m, "time_offset");
    k.value = _f(m, "value");
    k.in_dt = _time(m, "in_dt");
    k.in_dv = _f(m, "in_dv");
    k.out_dt = _time(m, "out_dt");
    k.out_dv = _f(m, "out_dv");
    k.preset = (Keyframe_Preset)_enum(m, "preset", (uint64_t)Keyframe_Preset::custom);
    k.broken = _b(m, "broken");
    b->keyframes[b->keyframe_count++] = k;
  }
  for (V e : cbor_items(_get(root, "effects"))) {
    if (b->effect_count >= CLIPBOARD_MAX_EFFECTS) break;
    Effect_Clone* clone = &b->effects[b->effect_count];
    std::memset((void*)clone, 0, sizeof *clone);
    if (effect_decode_cbor(e, clone) == Effect_Decode_Result::ok) b->effect_count++;
  }
  b->kind = (Clipboard_Kind)_enum(root, "kind", (uint64_t)Clipboard_Kind::effect_parameters);
  return true;
}

void clipboard_buffer_remap_assets(Clipboard_Buffer* b, std::unordered_map<Asset_Hash, Asset_Hash>* remap,
                                   const Clipboard_Services* services) {
  // Pairs this payload adds are kept apart until its assets are done: a
  // payload that names one stored hash twice, for two paths, must not bend
  // the second asset onto the first one's file. The first asset keeps the
  // references; every asset ends with the hash of the path it holds, so a
  // second decode of what this one encodes finds nothing left to change.
  std::unordered_map<Asset_Hash, Asset_Hash> found;
  // Gives each asset one of two identities. If `remap` knows its stored hash and the services can
  // name a path for the new one, the asset takes over that path and hash; otherwise it gets the
  // FNV-1a hash of its own path. The caller owns `remap` and can pass it along from buffer to
  // buffer, so a hash met again follows the earlier choice.
  for (int64_t i = 0; i < b->asset_count; i++) {
    Clipboard_Asset& a = b->assets[i];
    Asset_Hash stored = a.hash;
    auto known = stored ? remap->find(stored) : remap->end();
    std::string path;
    if (known != remap->end() && services && services->asset_path &&
        services->asset_path(services->user, known->second, &path)) {
      // The path is copied before the old one is freed. If the copy fails, the asset keeps its own
      // path and falls through to being hashed by it, so path and hash still agree.
      if (char* copy = _strdup(path)) {
        std::free(a.path);
        a.path = copy;
        a.hash = known->second;
        continue;
      }
    }
    a.hash = hash_fnv1a64(a.path ? a.path : "");
    // 0 names no media: a reference of 0 stays without one
    if (stored && known == remap->end()) found.emplace(stored, a.hash);
  }
  // Suppose two assets both store hash 7, for paths that hash to 21 and 35. `found` keeps the
  // first pair, 7 to 21; the assets end as 21 and 35, and a clip that referred to 7 now refers to
  // 21. Pairs that change nothing are not recorded.
  for (const auto& [stored, hash] : found) {
    if (hash != stored) remap->emplace(stored, hash);
  }
  // Looks up one step and does not follow chains. With 7 to 21 and 21 to 40 in the map, a
  // reference of 7 becomes 21 and one of 21 becomes 40, as each was meant in the payload.
  auto through = [&](Asset_Hash h) {
    auto it = h ? remap->find(h) : remap->end();
    return it == remap->end() ? h : it->second;
  };
  for (int64_t i = 0; i < b->clip_count; i++) {
    b->clips[i].src = through(b->clips[i].src);
    b->clips[i].font_src = through(b->clips[i].font_src);
  }
}

Clipboard_Bytes_Result clipboard_decode_bytes(const uint8_t* data, size_t size, Clipboard_Buffer* b,
                                              std::string* error) {
  // The buffer is cleared before the bytes are looked at, so its old content is gone even when
  // decoding fails. `error` is written for a malformed result and left alone for an unknown
  // schema.
  clipboard_clear(b);
  Arena arena = {};
  if (!arena_init(&arena, size_t(1) << 30, size_t(1) << 20)) {
    if (error) *error = "out of memory";
    return Clipboard_Bytes_Result::malformed;
  }
  Cbor_Value value;
  Cbor_Decode_Error e = cbor_decode(data, size, &arena, &value);
  Clipboard_Bytes_Result result = Clipboard_Bytes_Result::ok;
  if (e != Cbor_Decode_Error::none) {
    if (error) *error = cbor_decode_error_text(e);
    result = Clipboard_Bytes_Result::malformed;
  } else if (!clipboard_buffer_decode(&value, b, "", &arena)) {
    // Bytes that are valid CBOR but not a map end up here as well, not under malformed. The empty
    // base means that relative paths in the payload are ignored.
    result = Clipboard_Bytes_Result::unknown_schema;
  } else {
    std::unordered_map<Asset_Hash, Asset_Hash> remap;
    // Without services the hashes follow from the payload's own paths, and the map lasts for this
    // one payload.
    clipboard_buffer_remap_assets(b, &remap, nullptr);
  }
  arena_destroy(&arena);
  return result;
}

// ---------------------------------------------------------------- copy

void clipboard_state_init(Clipboard_State* cb, Timeline_Document* doc) { cb->doc = doc; }

void clipboard_state_fini(Clipboard_State* cb) {
  // the pasteboard thread renders buffer 0 while it hands it over
  pasteboard_close(cb->pasteboard);
  cb->pasteboard = nullptr;
  for (Clipboard_Buffer& b : cb->buffers) clipboard_clear(&b);
}

void clipboard_push_clip(const Timeline_Document* doc, Clipboard_Buffer* b, const Clip* clip, int64_t track_index,
                         int64_t timeline_offset, int64_t begin, int64_t end) {
  // Appends one clip, or the part of it between `begin` and `end`. The track is stored as a
  // position in its section's list and not as a handle, so it still means something in another
  // document. A full buffer drops the clip without a word, which is why the copy checks its total
  // beforehand.
  if (b->clip_count >= CLIPBOARD_MAX_CLIPS) return;
  Clipboard_Clip* c = &b->clips[b->clip_count++];
  std::memset((void*)c, 0, sizeof *c);
  c->type = clip->type;
  c->src = clip->src;
  c->stream_index = clip->stream_index;
  c->track_index = track_index;
  c->timeline_offset = timeline_offset;
  c->track_begin_ts = begin;
  c->track_end_ts = end;
  c->speed = clip->speed;
  c->reversed = clip->reversed;
  c->time_base_num = clip->time_base_num;
  c->time_base_den = clip->time_base_den;
  // The three handles are kept as labels: the paste matches them against each other to rebuild
  // links and does not look them up in the document.
  c->original_handle = clip->handle;
  c->original_prev = clip->prev;
  c->original_next = clip->next;
  c->sync_group = (uint32_t)clip->sync_group;
  c->sync_clock_offset_ns = clip->sync_clock_offset_ns;
  // A text clip's src names its font, so the same hash is stored as src and font_src. The remap
  // updates both fields, and publishing finds the font through src.
  if (clip->type == Clip_Type::text) {
    _set_text(c, clip_text_get(doc, clip));
    c->font_src = clip->src;
    c->font_stream_index = clip->stream_index;
    c->text_align = clip->text_align;
    c->text_vertical_align = clip->text_vertical_align;
    c->text_direction = clip->text_direction;
    c->text_box_mode = clip->text_box_mode;
    c->content_type = (uint8_t)clip->content_type;
    c->timer_start_ns = clip->timer_start_ns;
    c->timer_count_down = clip->timer_count_down;
    c->timer_largest_unit = (uint8_t)clip->timer_largest_unit;
    c->timer_fraction = (uint8_t)clip->timer_fraction;
    c->timer_frame_rate = clip->timer_frame_rate;
  }
  for (int64_t k = 0; k < clip->effect_count && k < CLIP_MAX_EFFECTS; k++) {
    const Effect* e = effect_get(doc, clip->effects[k]);
    // An effect that no longer exists, or for which no memory is left, is skipped and the rest are
    // still copied.
    if (!e || !_effects_reserve(c)) continue;
    c->effects[c->effect_count++] = clipboard_effect_clone(e);
  }
  for (int64_t k = 0; k < clip->transition_count && c->transition_count < CLIP_MAX_TRANSITIONS; k++) {
    const Transition* t = transition_get(doc, clip->transitions[k]);
    if (t) c->transitions[c->transition_count++] = {t->kind, t->duration_ns};
  }
}

bool clipboard_copy_clips(Clipboard_State* cb, int64_t index) {
  if (index < 0 || index >= CLIPBOARD_BUFFER_COUNT) return false;
  Timeline_Document* doc = cb->doc;
  std::lock_guard<std::mutex> hold(cb->lock);
  Clipboard_Buffer* b = &cb->buffers[index];
  if (doc->selected_range_count == 0 && doc->clip_selection.count == 0) return false;
  // What will be copied is planned first: a copy larger than a buffer holds
  // is refused whole, so the buffer keeps its content and a cut deletes
  // nothing it could not keep.
  struct Part {
    const Clip* clip;
    int64_t position, start, in, out;
  };
  std::vector<Part> parts;
  std::string message;
  // Time ranges take precedence: whole selected clips are copied only when no range is selected.
  // Slots are scanned from 1, and a clip whose track is not in its section's list is passed over
  // because it has no position to store.
  if (doc->selected_range_count == 0) {
    for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
      if (!fixed_slot_map_is_live(&doc->clips, i) || !clip_is_selected(doc, &doc->clips.records[i])) continue;
      const Clip* clip = &doc->clips.records[i];
      int64_t position = _track_position(doc, clip->track, clip->type == Clip_Type::audio);
      if (position < 0) continue;
      parts.push_back({clip, position, clip->timeline_start, clip->track_begin_ts, clip->track_end_ts});
    }
    message = tr_format("%v clip(s) copied", doc->clip_selection.count);
  } else {
    // The index is brought up to date before the read begins, since the ranges are searched
    // through it and not through the clips. The read must be ended on the way out, so the loop
    // below skips entries but does not return.
    clip_time_index_sync(doc);
    Clip_Time_Index_Reader reader = clip_time_index_read_begin(&doc->time_index);
    for (int64_t r = 0; r < doc->selected_range_count && r < SELECTED_RANGES_MAX; r++) {
      const Time_Range& range = doc->selected_ranges[r];
      const Track* track = track_get(doc, range.track);
      if (!track) continue;
      const Clip_Time_Index_List& list = reader.buffer->lists[handle_index(range.track)];
      const Clip_Time_Index_Entry* first = std::lower_bound(
          list.data, list.data + list.count, range.start,
          [](const Clip_Time_Index_Entry& e, int64_t v) { return e.start < v; });
      // The search finds the first entry that starts at or after the range. The entry before it
      // may start earlier and still reach in, so the walk begins one back, and the end check drops
      // it if it stops by range.start.
      if (first != list.data) first--;
      for (const Clip_Time_Index_Entry* e = first; e < list.data + list.count && e->start < range.end; e++) {
        if (e->end <= range.start) continue;
        const Clip* clip = clip_get(doc, e->clip);
        if (!clip) continue;
        int64_t part_start = std::max(range.start, clip->timeline_start);
        int64_t part_end = std::min(range.end, clip_end(clip));
        if (part_end <= part_start) continue;
        int64_t position = _track_position(doc, clip->track, clip->type == Clip_Type::audio);
        if (position < 0) continue;
        // Moves the cut into the clip's own time. A clip at 10 s with track_begin_ts 2 s, cut by a
        // range from 12 s to 15 s, gives in 4 s and out 7 s, and the part starts at 12 s.
        int64_t in = clip->track_begin_ts + (part_start - clip->timeline_start);
        int64_t out = clip->track_begin_ts + (part_end - clip->timeline_start);
        parts.push_back({clip, position, part_start, in, out});
      }
    }
    clip_time_index_read_end(&doc->time_index, reader);
    message = tr_format("%v range(s) copied", doc->selected_range_count);
  }
  if ((int64_t)parts.size() > CLIPBOARD_MAX_CLIPS) {
    _status(cb, tr_format("Clipboard limit reached (%v clips), nothing copied", CLIPBOARD_MAX_CLIPS));
    return false;
  }
  // Starts are stored relative to the earliest part: parts at 12 s and 15 s get offsets 0 and 3 s,
  // so a paste puts the first one at the playhead and keeps the gap.
  int64_t earliest = INT64_MAX;
  for (const Part& part : parts) earliest = std::min(earliest, part.start);
  clipboard_clear(b);
  b->kind = Clipboard_Kind::clips;
  // Ranges that cover no clip end here with the buffer already emptied, before anything is
  // published or reported.
  if (parts.empty() && doc->selected_range_count > 0) return false;
  for (const Part& part : parts) {
    clipboard_push_clip(doc, b, part.clip, part.position, part.start - earliest, part.in, part.out);
  }
  clipboard_publish(cb, index);
  _status(cb, message);
  return b->clip_count > 0;
}

bool clipboard_copy_keyframes(Clipboard_State* cb, const std::vector<Clip_Handle>& clips, int64_t index) {
  // Gathers the selected keys into a list first and takes the lock only to fill the buffer, so an
  // empty or oversized selection leaves the old content in place. Each key is stored by the
  // ordinals of its clip and effect, not by handles.
  if (index < 0 || index >= CLIPBOARD_BUFFER_COUNT || clips.empty()) return false;
  const Timeline_Document* doc = cb->doc;
  struct Entry {
    Clipboard_Keyframe k;
    int64_t time;
  };
  std::vector<Entry> entries;
  int64_t smallest_ordinal = INT64_MAX, earliest = INT64_MAX;
  for (size_t ordinal = 0; ordinal < clips.size(); ordinal++) {
    const Clip* clip = clip_get(doc, clips[ordinal]);
    if (!clip) continue;
    int64_t seen[EFFECT_KIND_COUNT + 1] = {};
    for (int64_t e = 0; e < clip->effect_count; e++) {
      const Effect* effect = effect_get(doc, clip->effects[e]);
      if (!effect) continue;
      int64_t kind = effect->params.kind;
      if (kind < 1 || kind > EFFECT_KIND_COUNT) continue;
      // Counts effects per kind within a clip: kinds 2, 5, 2 get ordinals 0, 0, 1. The array has
      // one slot more than there are kinds because kinds start at 1, and the range check above
      // keeps the index inside it.
      int64_t effect_ordinal = seen[kind]++;
      int64_t channels = std::min<int64_t>(effect_kind_channel_count(kind), EFFECT_CHANNEL_COUNT);
      for (int64_t ch = 0; ch < channels; ch++) {
        const Keyframe_Channel& channel = effect->channels[ch];
        for (int64_t i = 0; i < channel.keyframes.count; i++) {
          const Keyframe& key = channel.keyframes.data[i];
          if (!key.selected) continue;
          Entry entry = {};
          entry.k.effect_kind = kind - 1;
          entry.k.effect_ordinal = effect_ordinal;
          entry.k.field_idx = channel.field_idx;
          entry.k.component_idx = channel.component;
          entry.k.clip_ordinal = (int64_t)ordinal;
          entry.k.value = key.value;
          entry.k.in_dt = key.in_dt;
          entry.k.in_dv = key.in_dv;
          entry.k.out_dt = key.out_dt;
          entry.k.out_dv = key.out_dv;
          entry.k.preset = key.preset;
          entry.k.broken = key.broken;
          // Timeline time, not source time, makes keys comparable across clips with different
          // speeds, directions and starts, so one earliest time can serve them all.
          entry.time = _keyframe_timeline_time(clip, key.time_ns);
          smallest_ordinal = std::min(smallest_ordinal, (int64_t)ordinal);
          earliest = std::min(earliest, entry.time);
          entries.push_back(entry);
        }
      }
    }
  }
  if (entries.empty()) return false;
  // A part of the selection would paste as if it were all of it, and a cut
  // would delete keys it never copied: over the limit nothing is copied.
  if ((int64_t)entries.size() > CLIPBOARD_MAX_KEYFRAMES) {
    _status(cb, tr_format("Clipboard limit reached (%v keyframes), nothing copied", CLIPBOARD_MAX_KEYFRAMES));
    return false;
  }
  std::lock_guard<std::mutex> hold(cb->lock);
  Clipboard_Buffer* b = &cb->buffers[index];
  clipboard_clear(b);
  b->kind = Clipboard_Kind::keyframes;
  for (Entry& e : entries) {
    // Ordinals and times are made relative to the first ones that hold a key. Keys in clips 2 and
    // 3 of the list become clips 0 and 1, and keys at 30 s and 32 s get offsets 0 and 2 s.
    e.k.clip_ordinal -= smallest_ordinal;
    e.k.time_offset = e.time - earliest;
    b->keyframes[b->keyframe_count++] = e.k;
  }
  clipboard_publish(cb, index);
  _status(cb, tr_format("%v keyframe(s) copied", b->keyframe_count));
  return true;
}

void clipboard_publish(Clipboard_State* cb, int64_t index) {
  // Rebuilds the buffer's asset list after its clips changed. The copy functions call this while
  // they hold the state's lock, so it must not lock again: std::mutex is not recursive.
  if (index < 0 || index >= CLIPBOARD_BUFFER_COUNT) return;
  Clipboard_Buffer* b = &cb->buffers[index];
  clipboard_assets_clear(b);
  std::unordered_set<Asset_Hash> taken;
  const Clipboard_Services& s = cb->services;
  for (int64_t i = 0; i < b->clip_count && b->asset_count < CLIPBOARD_MAX_ASSETS; i++) {
    Asset_Hash h = b->clips[i].src;
    // A hash counts as taken before its path is looked up, so clips that share one file cause one
    // lookup and one record. If no path is known, the clip keeps its src and the payload simply
    // has no asset for it.
    if (h == 0 || !taken.insert(h).second) continue;
    std::string path;
    if (!s.asset_path || !s.asset_path(s.user, h, &path)) continue;
    if (char* copy = _strdup(path)) b->assets[b->asset_count++] = {h, copy};
  }
  // Buffers other than 0 mark the project as unsaved and go no further; only buffer 0 is offered
  // to other programs.
  if (index != 0) {
    if (cb->project_saved) *cb->project_saved = false;
    return;
  }
  if (cb->pasteboard) {
    // Nothing is encoded at copy time; the callback does it when the bytes are wanted.
    // clipboard_render takes the lock that the copy still holds here, so the callback must not run
    // inside this call. `cb` has to outlive the pasteboard, which is why clipboard_state_fini
    // closes it first.
    pasteboard_declare(cb->pasteboard, [](void* user) { return clipboard_render((Clipboard_State*)user); }, cb);
  }
}

std::vector<uint8_t> clipboard_render(Clipboard_State* cb) {
  std::vector<uint8_t> bytes;
  Arena arena = {};
  if (!arena_init(&arena, size_t(1) << 30, size_t(1) << 20)) return bytes;
  {
    // The lock covers building the tree and writing the bytes, so a copy started meanwhile waits
    // and cannot change the buffer halfway. An empty buffer, like a failure, yields no bytes.
    std::lock_guard<std::mutex> hold(cb->lock);
    const Clipboard_Buffer* b = &cb->buffers[0];
    Cbor_Value value;
    if (b->kind != Clipboard_Kind::none) {
      if (!clipboard_buffer_encode(b, "", &arena, &value) || !cbor_encode(value, &bytes)) {
        bytes.clear();
        _log(cb, "[clipboard] encode failed: the payload could not be built");
      }
    }
  }
  arena_destroy(&arena);
  // the reader refuses more anyway; nothing half-usable is offered
  if ((int64_t)bytes.size() > PASTEBOARD_PAYLOAD_MAX) {
    bytes.clear();
    _log(cb, "[clipboard] the copy exceeds the pasteboard's limit (16 MiB) and stays inside this editor");
  }
  return bytes;
}

// ---------------------------------------------------------------- paste

bool clipboard_paste_clips(Clipboard_State* cb, int64_t index, int64_t video_cursor, int64_t audio_cursor,
                           const char* message) {
  // Places the buffer's clips at the playhead, each section counted from its own track cursor. The
  // buffer is only read, so it can be pasted again. A clip that does not fit is passed over, while
  // a full pool stops the loop; what was placed before that stays and is still linked and stored.
  if (index < 0 || index >= CLIPBOARD_BUFFER_COUNT) return false;
  Timeline_Document* doc = cb->doc;
  std::lock_guard<std::mutex> hold(cb->lock);
  const Clipboard_Buffer* b = &cb->buffers[index];
  if (b->clip_count == 0) return false;
  const Clipboard_Services& s = cb->services;
  for (int64_t i = 0; i < b->asset_count; i++) {
    const Clipboard_Asset& a = b->assets[i];
    std::string known;
    // Media the services already know by hash needs no loading, even if the path in the payload is
    // out of date.
    if (s.asset_path && s.asset_path(s.user, a.hash, &known)) continue;
    // a payload may name anything: only regular files are loaded
    std::string path = a.path ? a.path : "";
    if (s.asset_load && _is_regular_file(path)) s.asset_load(s.user, path);
  }
  int64_t playhead = doc->playhead.load(std::memory_order_acquire);
  int64_t lowest[2] = {INT64_MAX, INT64_MAX};  // video, audio
  for (int64_t i = 0; i < b->clip_count; i++) {
    int side = b->clips[i].type == Clip_Type::audio ? 1 : 0;
    // Video and audio are measured apart, since their track positions are counted in separate
    // lists.
    lowest[side] = std::min(lowest[side], b->clips[i].track_index);
  }
  uint32_t largest_group = 0;
  for (int64_t i = 1; i <= doc->clips.highest_index; i++) {
    if (fixed_slot_map_is_live(&doc->clips, i)) {
      largest_group = std::max(largest_group, (uint32_t)doc->clips.records[i].sync_group);
    }
  }
  // Starts above the largest group in the document, so that groups numbered from here do not join
  // clips that were there before. `groups` lasts for the whole paste, which lets clips that shared
  // a group in the buffer share one again.
  uint32_t counter = largest_group + 1;
  std::unordered_map<uint32_t, uint32_t> groups;
  std::unordered_map<Clip_Handle, Clip_Handle> pasted;
  int64_t count = 0, furthest = playhead;
  for (int64_t i = 0; i < b->clip_count; i++) {
    const Clipboard_Clip& c = b->clips[i];
    bool audio = c.type == Clip_Type::audio;
    int64_t cursor = audio ? audio_cursor : video_cursor;
    // Keeps the spacing between tracks while the topmost copied one moves to the cursor. Video
    // positions 2 and 4 with the cursor at 1 become 1 and 3. A negative cursor can push a clip
    // below 0, and that clip is skipped.
    int64_t position = c.track_index + cursor - lowest[audio ? 1 : 0];
    if (position < 0 || position >= TRACK_POOL_SIZE) continue;
    // a foreign payload's times are bounded on reading; a clip that would
    // still end beyond the timeline's range, or that has no length, is not placed
    __int128 end = (__int128)playhead + c.timeline_offset + (c.track_end_ts - c.track_begin_ts);
    if (c.track_end_ts <= c.track_begin_ts || (__int128)playhead + c.timeline_offset < 0 || end > EFFECT_CBOR_TIME_LIMIT) {
      continue;
    }
    // Points into the document so that the loop below sees the count grow with every new track.
    // With 2 tracks and position 4, three are added; a refused track ends the loop and skips the
    // clip.
    const int64_t* track_count = audio ? &doc->audio_track_count : &doc->video_track_count;
    bool no_track = false;
    while (*track_count <= position && !no_track) no_track = track_create(doc, !audio) == 0;
    if (no_track) continue;
    Track_Handle track = (audio ? doc->audio_tracks : doc->video_tracks)[position];
    const Track* t = track_get(doc, track);
    if (t && (t->flags & track_locked)) continue;
    // Checked before a slot is taken, so a clip is not placed with part of its effects because the
    // pool ran out.
    if (doc->effects.free_count < c.effect_count) {
      timeline_status(doc, tr("Effect limit reached, paste stopped"));
      break;
    }
    if (doc->clips.free_count <= 0) {
      timeline_status(doc, tr("Clip limit reached, paste stopped"));
      break;
    }
    Clip* clip = clip_take_slot(doc, c.type);
    if (!clip) break;
    clip->track = track;
    clip->src = c.src;
    clip->stream_index = c.stream_index;
    int64_t length = c.track_end_ts - c.track_begin_ts;
    clip->timeline_start = playhead + c.timeline_offset;
    clip->track_begin_ts = c.track_begin_ts;
    clip->track_end_ts = c.track_end_ts;
    clip->speed = c.speed;
    clip->reversed = c.reversed;
    clip->time_base_num = c.time_base_num;
    clip->time_base_den = c.time_base_den;
    clip->sync_group = (int32_t)sync_group_remap(&groups, &counter, c.sync_group);
    clip->sync_clock_offset_ns = c.sync_clock_offset_ns;
    // The buffer's handle leads to the new one for the link pass. When two parts were cut from the
    // same clip they share the original handle, and the part pasted last holds the entry.
    pasted[c.original_handle] = clip->handle;
    if (clip->src && doc->services.media_info && doc->services.media_stream_tasks_wanted) {
      Media_Info info;
      if (doc->services.media_info(doc->services.user, clip->src, &info)) {
        doc->services.media_stream_tasks_wanted(doc->services.user, clip->src);
      }
    }
    if (c.type == Clip_Type::text) {
      clip_text_set(doc, clip, std::string_view((const char*)c.text, c.text ? (size_t)c.text_length : 0));
      // For text the font is the media reference, so font_src and its stream replace the values
      // set from src above.
      clip->src = c.font_src;
      clip->stream_index = c.font_stream_index;
      clip->text_align = c.text_align;
      clip->text_vertical_align = c.text_vertical_align;
      clip->text_direction = c.text_direction;
      clip->text_box_mode = c.text_box_mode;
      clip->content_type = (Text_Content_Type)c.content_type;
      clip->timer_start_ns = c.timer_start_ns;
      clip->timer_count_down = c.timer_count_down;
      clip->timer_largest_unit = (Timer_Unit)c.timer_largest_unit;
      clip->timer_fraction = (Timer_Fraction)c.timer_fraction;
      clip->timer_frame_rate = c.timer_frame_rate;
    }
    for (int64_t k = 0; k < c.effect_count && clip->effect_count < CLIP_MAX_EFFECTS; k++) {
      Effect_Handle h = fixed_slot_map_alloc(&doc->effects);
      if (!h) break;
      Effect* e = effect_get(doc, h);
      // Each paste makes its own clone, so the effect and the buffer do not share keyframes. The
      // clone's channels pass to the effect and must not be released here.
      Effect_Clone copy = effect_clone_copy(&c.effects[k]);
      e->handle = h;
      e->flags = copy.flags;
      e->params = copy.params;
      for (int64_t ch = 0; ch < EFFECT_CHANNEL_COUNT; ch++) e->channels[ch] = copy.channels[ch];
      clip->effects[clip->effect_count++] = h;
    }
    for (int64_t k = 0; k < c.transition_count; k++) {
      transition_add(doc, clip, c.transitions[k].kind, c.transitions[k].duration_ns, false);
    }
    doc->timeline_revision++;
    // Runs once the clip's times and handle are final. A later clip of the same paste can land on
    // an earlier one, so the link pass finds clips again by handle and does not keep pointers from
    // this loop.
    clip_resolve_overlaps(doc, track, clip->timeline_start, clip->timeline_start + length, clip->handle);
    count++;
    furthest = std::max(furthest, clip->timeline_start + length);
  }
  // links only between clips of this paste
  auto mapped = [&](Clip_Handle h) {
    auto it = h ? pasted.find(h) : pasted.end();
    return it == pasted.end() ? Clip_Handle(0) : it->second;
  };
  // Links need a second pass because a clip's next may be pasted after it. A neighbour that was
  // not pasted maps to 0, so a clip copied out of the middle of a chain comes in unlinked.
  for (int64_t i = 0; i < b->clip_count; i++) {
    const Clipboard_Clip& c = b->clips[i];
    Clip* clip = clip_get(doc, mapped(c.original_handle));
    if (!clip) continue;
    clip->prev = mapped(c.original_prev);
    clip->next = mapped(c.original_next);
  }
  _links_sanitize(doc, pasted);
  // With nothing placed the playhead stays, and no checkpoint or status is made.
  if (count == 0) return false;
  if (doc->services.seek) doc->services.seek(doc->services.user, furthest);
  else doc->playhead.store(std::max<int64_t>(furthest, 0), std::memory_order_release);
  // Comes after the links and the playhead are final, so the single checkpoint holds the finished
  // paste and not a state in between.
  timeline_checkpoint(doc, true, message);
  timeline_status(doc, tr_format("%v clip(s) pasted", count).c_str());
  return true;
}

// ---------------------------------------------------------------- pasteboard

void clipboard_sync_pump(Clipboard_State* cb) {
  // One polling step that does not wait for an answer: it notices a new change count, starts a
  // read for it and, in this or a later call, takes the result. read_pending carries the state
  // between calls.
  if (!cb->pasteboard) return;
  Pasteboard_Status status = pasteboard_status(cb->pasteboard);
  // Logs only when the failure first appears; the flag stored below keeps later calls quiet until
  // a declare has worked and another one fails.
  if (status.declare_failed && !cb->declare_failed) {
    _log(cb, "[clipboard] could not take clipboard ownership, cross-instance paste is unavailable for this copy");
  }
  cb->declare_failed = status.declare_failed;
  if (status.change_count != cb->last_change_count) {
    cb->last_change_count = status.change_count;
    // A change made by this program needs no read, as buffer 0 already holds it. A foreign one
    // empties buffer 0 at once, so a paste before the answer arrives finds nothing and not the
    // outdated clips.
    if (!status.own) {
      {
        std::lock_guard<std::mutex> hold(cb->lock);
        clipboard_clear(&cb->buffers[0]);
      }
      // the peer answers later; the frame never waits for another program
      pasteboard_read_begin(cb->pasteboard, status.change_count);
      cb->read_pending = true;
    }
  }
  if (!cb->read_pending) return;
  std::vector<uint8_t> bytes;
  int64_t for_change = 0;
  Pasteboard_Read read = pasteboard_read_take(cb->pasteboard, &bytes, &for_change);
  if (read == Pasteboard_Read::pending) return;
  cb->read_pending = false;
  // A read begun for change 8 may finish after this program has itself copied as change 9. Its
  // bytes are dropped here, or they would overwrite the newer copy in buffer 0.
  if (for_change != cb->last_change_count) return;  // a newer change replaced it
  if (read == Pasteboard_Read::too_large) {
    _status(cb, tr_format("Clipboard limit reached (%v MiB), paste ignored", PASTEBOARD_PAYLOAD_MAX >> 20));
    return;
  }
  // Any other outcome leaves buffer 0 empty, as it was when the change was noticed.
  if (read != Pasteboard_Read::data) return;
  std::lock_guard<std::mutex> hold(cb->lock);
  std::string error;
  // The buffer is filled without being published, so the other program stays the pasteboard's
  // owner and this step does not cause a new change.
  Clipboard_Bytes_Result r = clipboard_decode_bytes(bytes.data(), bytes.size(), &cb->buffers[0], &error);
  if (r == Clipboard_Bytes_Result::malformed) {
    _log(cb, "[clipboard] decode failed: " + error);
    clipboard_clear(&cb->buffers[0]);
  } else if (r == Clipboard_Bytes_Result::unknown_schema) {
    clipboard_clear(&cb->buffers[0]);
    _status(cb, tr("Clipboard from a different Tarno version was ignored"));
  }
}

// ---------------------------------------------------------------- the buffers by index

namespace {

bool _valid(int64_t index) { return index >= 0 && index < CLIPBOARD_BUFFER_COUNT; }

}  // namespace

Clipboard_Buffer* clipboard_buffer_get(Clipboard_State* cb, int64_t index) {
  return _valid(index) ? &cb->buffers[index] : nullptr;
}

int64_t clipboard_buffer_clip_count(Clipboard_State* cb, int64_t index) {
  if (!_valid(index)) return 0;
  std::lock_guard<std::mutex> hold(cb->lock);
  return cb->buffers[index].clip_count;
}

int64_t clipboard_buffer_keyframe_count(Clipboard_State* cb, int64_t index) {
  if (!_valid(index)) return 0;
  std::lock_guard<std::mutex> hold(cb->lock);
  return cb->buffers[index].keyframe_count;
}

bool clipboard_buffer_holds_keyframes(Clipboard_State* cb, int64_t index) {
  if (!_valid(index)) return false;
  std::lock_guard<std::mutex> hold(cb->lock);
  const Clipboard_Buffer& b = cb->buffers[index];
  // The kind is checked as well as the count, because a decoded payload can carry clips and
  // keyframes at once and its kind says which of them it is.
  return b.kind == Clipboard_Kind::keyframes && b.keyframe_count >= 1;
}

void clipboard_buffer_clear(Clipboard_State* cb, int64_t index) {
  if (!_valid(index)) return;
  std::lock_guard<std::mutex> hold(cb->lock);
  clipboard_clear(&cb->buffers[index]);
}

bool clipboard_project_encode(Clipboard_State* cb, int64_t index, std::string_view base, Arena* arena,
                              Cbor_Value* out) {
  if (!_valid(index)) return false;
  std::lock_guard<std::mutex> hold(cb->lock);
  return clipboard_buffer_encode(&cb->buffers[index], base, arena, out);
}

void clipboard_project_text_fonts(Clipboard_State* cb, int64_t index, std::vector<Asset_Hash>* out) {
  if (!_valid(index)) return;
  const Clipboard_Buffer& b = cb->buffers[index];
  for (int64_t i = 0; i < b.clip_count; i++) {
    // Appends to the list without clearing it or removing repeats, so a font used by three clips
    // appears three times.
    if (b.clips[i].type == Clip_Type::text && b.clips[i].font_src) out->push_back(b.clips[i].font_src);
  }
}

bool clipboard_project_decode(Clipboard_State* cb, int64_t index, const Cbor_Value& payload, std::string_view base,
                              std::unordered_map<Asset_Hash, Asset_Hash>* remap) {
  if (!_valid(index)) return false;
  Arena arena = {};
  if (!arena_init(&arena, size_t(1) << 30, size_t(1) << 20)) return false;
  std::lock_guard<std::mutex> hold(cb->lock);
  // the load's tree is dropped after the load: an old payload may be upgraded in place
  bool ok = clipboard_buffer_decode(const_cast<Cbor_Value*>(&payload), &cb->buffers[index], base, &arena);
  // Unlike pasteboard data, a project payload is resolved through the services and the caller's
  // map, so its assets can take the paths already known there. This needs the decoded asset list,
  // and a refused payload skips it, leaving the map unchanged.
  if (ok) clipboard_buffer_remap_assets(&cb->buffers[index], remap, &cb->services);
  arena_destroy(&arena);
  return ok;
}
