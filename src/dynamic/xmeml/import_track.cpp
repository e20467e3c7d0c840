// One track of an xmeml document: its items and transitions, the clips of
// its clip items, and the fades its transitions give them.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/hash/hash.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/xmeml/import.h"

namespace {

// A transition in timeline frames. The cut is the frame where the two neighbours meet once the
// overlap is resolved, and the flags tell which of them receives a fade.
struct Xmeml_Transition {
  int64_t start, end, cut;
  bool fade_in_next, fade_out_previous;
};

// Keeps the resolved frames beside the handle, so the fades can be matched in whole frames instead
// of rounded nanoseconds.
struct Imported {
  Clip_Handle clip;
  int64_t start, end;
};

int64_t _ns(const Xmeml_Import* im, int64_t frames) { return xmeml_ns_held(frames, im->rate); }

// Nanoseconds the clip commands accept for a position.
bool _in_range(int64_t ns) { return ns >= 0 && ns <= TIMELINE_TIME_MAX; }

// Frame counts read from a file, held well inside what the arithmetic takes.
int64_t _frames(std::optional<int64_t> v, int64_t fallback) {
  // With both operands within 2^50, the differences of start and end or in and out cannot overflow
  // 64 bits. The fallback is returned as given.
  constexpr int64_t LIMIT = int64_t(1) << 50;
  return v ? std::clamp<int64_t>(*v, -LIMIT, LIMIT) : fallback;
}

float _number_or_zero(pugi::xml_node n) {
  std::optional<double> v = xmeml_parse_number(xmeml_text(n));
  return v ? (float)std::clamp(*v, -1e6, 1e6) : 0.0f;
}

// Reads both shapes of a value: a horiz and vert pair, or a plain number, which lands in out[0]
// with out[1] set to 0. Scale and rotation can therefore go through the same reader as the centre.
void _read_centre(pugi::xml_node value, float out[2]) {
  if (pugi::xml_node h = value.child("horiz")) {
    out[0] = _number_or_zero(h);
    out[1] = _number_or_zero(value.child("vert"));
  } else {
    out[0] = _number_or_zero(value);
    out[1] = 0;
  }
}

Effect* _first_of(Timeline_Document* t, Clip* c, Effect_Kind kind) {
  for (int64_t i = 0; i < std::min<int64_t>(c->effect_count, CLIP_MAX_EFFECTS); i++) {
    Effect* fx = effect_get(t, c->effects[i]);
    if (fx && fx->params.kind == kind) return fx;
  }
  return nullptr;
}

// Finds the path of a file element, which may carry just an id that an earlier element already
// resolved. An empty result makes the caller drop the item.
std::string _resolve_file(Xmeml_Import* im, pugi::xml_node file) {
  const char* id = file.attribute("id").value();
  if (*id) {
    auto known = im->files.find(id);
    if (known != im->files.end()) return known->second;
  }
  pugi::xml_node url = file.child("pathurl");
  if (!url) return "";
  std::string path = xmeml_safe_local_path(im, xmeml_text(url));
  // Only a usable path is remembered, so a later element with the same id can still supply one.
  if (*id && !path.empty()) im->files.emplace(id, path);
  return path;
}

// Only the direction is taken from the time remap: a speed such as "-50" counts through its sign.
// The amount of speed comes from comparing source and timeline lengths in _import_clipitem.
bool _reversed(pugi::xml_node item) {
  for (pugi::xml_node f = item.child("filter"); f; f = f.next_sibling("filter")) {
    pugi::xml_node effect = f.child("effect");
    if (xmeml_text(effect.child("effectid")) != "timeremap") continue;
    for (pugi::xml_node p = effect.child("parameter"); p; p = p.next_sibling("parameter")) {
      std::string id = xmeml_text(p.child("parameterid"));
      std::string value = xmeml_text(p.child("value"));
      if (id == "speed" && !value.empty() && value[0] == '-') return true;
      if (id == "reverse" && (value == "TRUE" || value == "true")) return true;
    }
  }
  return false;
}

// Turns one clip item into a clip with its first effect, or returns null when it has no usable
// file, no valid range or no free slot, or repeats an audio item already imported.
Clip* _import_clipitem(Xmeml_Import* im, const Xmeml_Item& item, Track_Handle track, bool video) {
  Timeline_Document* t = im->t;
  pugi::xml_node el = item.element;
  pugi::xml_node file = el.child("file");
  if (!file) return nullptr;
  std::string path = _resolve_file(im, file);
  if (path.empty()) return nullptr;

  Xmeml_Rate rate = xmeml_read_rate(el, im->rate);
  int64_t in = _frames(xmeml_int(el.child("in")), 0), out = _frames(xmeml_int(el.child("out")), 0);
  int64_t in_ns = xmeml_ns_held(in, rate);
  int64_t out_item_ns = xmeml_ns_held(out, rate);
  // D is the length on the timeline, at the rate of the import; S is the length of the source, at
  // the item's own rate. Their ratio gives the speed.
  int64_t D = _ns(im, item.end - item.start);
  int64_t S = xmeml_ns_held(out - in, rate);
  if (item.fade_in_ns > 0 || item.fade_out_ns > 0) {
    // an edge inside a transition: in and out include the source under it
    in_ns += item.fade_in_ns;
    // Recomputed from the shortened edges. With in 0, out 100 and a fade-in share of 10 frames,
    // the source starts at frame 10 and S covers 90 frames.
    S = (out_item_ns - item.fade_out_ns) - in_ns;
  }
  if (S <= 0 || D <= 0 || !_in_range(in_ns)) return nullptr;
  int64_t frame = _ns(im, 1);
  double speed = 1;
  int64_t L = S;
  // A difference of up to one frame is taken as rounding between the two rates and keeps speed 1.
  // Beyond that the clip is retimed: 50 source frames over 100 timeline frames at 25 per second
  // give S = 2 s, D = 4 s, speed 0.5 and a clip length of 4 s.
  if (std::llabs(S - D) > frame) {
    speed = (double)S / (double)D;
    L = D;
  }
  int64_t out_ns = in_ns + L;
  if (out_ns <= in_ns || !_in_range(out_ns)) return nullptr;

  std::string key;
  int32_t stream = -1;
  if (!video) {
    // The same range of the same file at the same place counts as one sound, even across tracks,
    // since the map belongs to the whole import.
    key = path + "|" + std::to_string(item.start) + "|" + std::to_string(item.end) + "|" + std::to_string(in) + "|" +
          std::to_string(out);
    auto same = im->audio_items.find(key);
    if (same != im->audio_items.end()) {
      const char* id = el.attribute("id").value();
      // The repeated item's id is pointed at the clip already made, so links naming it still lead
      // to a clip. The caller skips the item on null, so this is the only place its id is
      // recorded.
      if (*id) im->clip_ids[id] = same->second;
      return nullptr;
    }
    std::optional<int64_t> index = xmeml_int(el.child("sourcetrack").child("trackindex"));
    // The track index in the file counts from 1 and the stream hint from 0: 2 becomes 1, and a
    // missing index becomes 0.
    stream = (int32_t)std::clamp<int64_t>(index.value_or(1) - 1, 0, MEDIA_STREAMS_MAX);
  }

  Xml_State* xml = im->xml;
  Asset_Hash hash = hash_fnv1a64(path);
  // The insert succeeds only for the first item using this media, so loading and listing happen
  // once per import however many clips share the file.
  if (im->seen_media.insert(hash).second) {
    bool known = xml->assets && asset_get_media(xml->assets, hash);
    if (!known && xml->services.asset_load) xml->services.asset_load(xml->services.user, path);
    project_media_list_add(&xml->project->document, hash, 0);
  }
  if (t->clips.free_count <= 0) return nullptr;
  Clip* c = clip_take_slot(t, video ? Clip_Type::video : Clip_Type::audio);
  c->speed = (float)speed;
  c->track = track;
  c->src = hash;
  // Left undecided here; the entry pushed to the stream fix-ups below settles it once the media is
  // loaded.
  c->stream_index = -1;
  if (Media_File* m = xml->assets ? asset_get_media(xml->assets, hash) : nullptr) {
    m->stream_tasks_wanted.store(true, std::memory_order_release);
  }
  c->reversed = _reversed(el);
  c->timeline_start = _ns(im, item.start);
  c->track_begin_ts = in_ns;
  c->track_end_ts = out_ns;
  // Seconds per frame as a fraction: timebase 30 with ntsc gives 1001/30000, and plain 25 gives
  // 1/25.
  c->time_base_num = rate.ntsc ? 1001 : 1;
  c->time_base_den = (int32_t)(rate.ntsc ? rate.timebase * 1000 : rate.timebase);

  Effect_Variant v;
  std::memset((void*)&v, 0, sizeof v);
  if (video) {
    xml->fixups.streams.push_back({c->handle, -1, 0});
    v.kind = effect_transform;
    v.transform.anchor[0] = v.transform.anchor[1] = 50;
    v.transform.base_scale = Base_Scale_Mode::fit;
    effect_add(t, c, v, false);
    float centre[2];
    if (xmeml_import_motion(im, el, c, centre)) {
      if (Effect* fx = _first_of(t, c, effect_transform)) {
        fx->params.transform.pos[0] = im->frame_size[0] * centre[0];
        fx->params.transform.pos[1] = im->frame_size[1] * centre[1];
      }
    }
  } else {
    // Recorded only once the clip exists, so an item rejected earlier does not hide a later repeat
    // of itself.
    im->audio_items[key] = c->handle;
    xml->fixups.streams.push_back({c->handle, stream, 0});
    v.kind = effect_intrinsic_audio;
    effect_add(t, c, v, false);
  }
  return c;
}

}  // namespace

// Copies the first "basic" motion filter into the clip's transform, which the caller must have
// added beforehand. The result tells only whether a centre was found. The centre is handed back as
// read, because picture and text clips place it differently.
bool xmeml_import_motion(Xmeml_Import* im, pugi::xml_node item, Clip* clip, float centre[2]) {
  centre[0] = centre[1] = 0;
  pugi::xml_node effect;
  for (pugi::xml_node f = item.child("filter"); f && !effect; f = f.next_sibling("filter")) {
    pugi::xml_node e = f.child("effect");
    if (xmeml_text(e.child("effectid")) == "basic") effect = e;
  }
  if (!effect) return false;
  Effect* fx = _first_of(im->t, clip, effect_transform);
  if (!fx) return false;
  Effect_Transform& tf = fx->params.transform;
  // The scale of the file replaces the fit or stretch mode the caller chose, even if the filter
  // has no scale parameter.
  tf.base_scale = Base_Scale_Mode::manual;
  bool found = false;
  for (pugi::xml_node p = effect.child("parameter"); p; p = p.next_sibling("parameter")) {
    pugi::xml_node value = p.child("value");
    if (!value) continue;
    std::string id = xmeml_text(p.child("parameterid"));
    float pair[2];
    _read_centre(value, pair);
    if (id == "scale") {
      tf.scale[0] = tf.scale[1] = std::max(pair[0], 0.0f);
    } else if (id == "rotation") {
      // Degrees become turns: 90 gives 0.25, and the limit of 8 turns is reached at 2880 degrees.
      tf.rotation = std::clamp(pair[0] / 360.0f, -8.0f, 8.0f);
    } else if (id == "center") {
      centre[0] = pair[0], centre[1] = pair[1];
      found = true;
    }
  }
  return found;
}

// Links are stored as pairs of ids, not handles, because the clip referred to may belong to an
// item or track that is read later. A reference of an item to itself is dropped.
void xmeml_register_clip_id_and_links(Xmeml_Import* im, pugi::xml_node item, Clip_Handle clip) {
  std::string id = item.attribute("id").value();
  if (id.empty()) return;
  im->clip_ids[id] = clip;
  for (pugi::xml_node l = item.child("link"); l; l = l.next_sibling("link")) {
    std::string ref = xmeml_text(l.child("linkclipref"));
    if (!ref.empty() && ref != id) im->links.emplace_back(id, ref);
  }
}

// Reads one track in three passes. Items and transitions must be collected first, because an
// item's end may depend on the transition after it; fades come last, because they need the
// finished clips on both sides.
void xmeml_import_track(Xmeml_Import* im, pugi::xml_node track, bool video) {
  Timeline_Document* t = im->t;
  Track_Handle handle = track_create(t, video);
  if (!handle) return;
  Track* tr = track_get(t, handle);
  if (xmeml_text(track.child("enabled")) == "FALSE") tr->flags &= ~(uint32_t)track_active;
  if (xmeml_text(track.child("locked")) == "TRUE") tr->flags |= track_locked;

  // First pass: items and transitions, edges inside transitions resolved.
  std::vector<Xmeml_Item> items;
  std::vector<Xmeml_Transition> transitions;
  int64_t last = -1;  // the last accepted transition
  // Index of the item whose end is -1 and waits for a transition to supply it. An index is kept
  // rather than a pointer, since the vector may move as it grows.
  int64_t pending = -1;
  for (pugi::xml_node n = track.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    const char* name = n.name();
    bool clip = std::strcmp(name, "clipitem") == 0, generator = std::strcmp(name, "generatoritem") == 0;
    int64_t start = _frames(xmeml_int(n.child("start")), -1), end = _frames(xmeml_int(n.child("end")), -1);
    if (clip || generator) {
      Xmeml_Item item = {n, generator, start, end, 0, 0};
      // A start of -1 means the edge lies under the transition just before. Without an accepted
      // one the -1 stays, and the second pass drops the item.
      if (start == -1 && last >= 0) {
        const Xmeml_Transition& x = transitions[(size_t)last];
        item.start = x.cut;
        item.fade_in_ns = _ns(im, x.cut - x.start);
      }
      items.push_back(item);
      if (end == -1) pending = (int64_t)items.size() - 1;
      last = -1;
    } else if (std::strcmp(name, "transitionitem") == 0) {
      // An ignored transition leaves both indexes alone, so it neither resolves a waiting end nor
      // offers a cut to the next item.
      if (!(0 <= start && start < end)) continue;
      std::string alignment = xmeml_text(n.child("alignment"));
      // Centred by default: frames 100 to 120 cut at 110 and fade both sides. Start alignment cuts
      // at 100 and fades only the next clip in; end alignment cuts at 120 and fades only the
      // previous clip out.
      Xmeml_Transition x = {start, end, start + (end - start) / 2, true, true};
      if (alignment == "start" || alignment == "start-black") x = {start, end, start, true, false};
      else if (alignment == "end" || alignment == "end-black") x = {start, end, end, false, true};
      transitions.push_back(x);
      if (pending >= 0) {
        items[(size_t)pending].end = x.cut;
        // The out point of the item includes the source up to the end of the transition, so the
        // part beyond the cut is what has to be taken off.
        items[(size_t)pending].fade_out_ns = _ns(im, x.end - x.cut);
        pending = -1;
      }
      last = (int64_t)transitions.size() - 1;
    }
  }

  // Second pass: the clips.
  std::vector<Imported> imported;
  for (const Xmeml_Item& item : items) {
    // Also drops the items whose -1 edge was never resolved.
    if (item.start < 0 || item.start >= item.end) continue;
    if (!_in_range(_ns(im, item.start)) || !_in_range(_ns(im, item.end))) continue;
    Clip* c = nullptr;
    if (item.generator) {
      // Generators make pictures, so on an audio track they leave no clip.
      if (video) c = xmeml_import_generator(im, item, handle);
    } else {
      c = _import_clipitem(im, item, handle, video);
    }
    if (!c) continue;
    xmeml_register_clip_id_and_links(im, item.element, c->handle);
    imported.push_back({c->handle, item.start, item.end});
  }
  if (imported.empty()) return;

  // Third pass: fades. Clips are found by their frames, not compared with
  // every transition.
  Transition_Kind in_kind = video ? Transition_Kind::fade_in : Transition_Kind::ramp_in;
  Transition_Kind out_kind = video ? Transition_Kind::fade_out : Transition_Kind::ramp_out;
  std::vector<std::pair<int64_t, size_t>> by_start, by_end;
  for (size_t i = 0; i < imported.size(); i++) {
    by_start.emplace_back(imported[i].start, i);
    by_end.emplace_back(imported[i].end, i);
  }
  // Sorted by frame because the search below is a binary one.
  std::sort(by_start.begin(), by_start.end());
  std::sort(by_end.begin(), by_end.end());
  auto near = [](const std::vector<std::pair<int64_t, size_t>>& list, int64_t cut, std::vector<size_t>* out) {
    // Pairs compare by frame first, and index 0 is the smallest second part, so this lands on the
    // first clip at cut - 1 or later. A cut at 110 accepts edges at 109, 110 and 111.
    auto it = std::lower_bound(list.begin(), list.end(), std::make_pair(cut - 1, size_t(0)));
    for (; it != list.end() && it->first <= cut + 1; ++it) out->push_back(it->second);
  };
  std::vector<size_t> hits;
  for (const Xmeml_Transition& x : transitions) {
    int64_t duration = _ns(im, x.end - x.start);
    if (duration < 1) continue;
    hits.clear();
    if (x.fade_in_next) near(by_start, x.cut, &hits);
    // Hits before this position start at the cut and fade in; those after it end there and fade
    // out. The two searches must keep this order.
    size_t ins = hits.size();
    if (x.fade_out_previous) near(by_end, x.cut, &hits);
    for (size_t k = 0; k < hits.size(); k++) {
      if (Clip* c = clip_get(t, imported[hits[k]].clip)) {
        transition_add(t, c, k < ins ? in_kind : out_kind, duration, false);
      }
    }
  }
}
