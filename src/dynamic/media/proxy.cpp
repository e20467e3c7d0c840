#include "src/dynamic/media/proxy.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "src/dynamic/common.h"
#include "src/dynamic/effects/effect.h"
#include "src/dynamic/media/media.h"
#include "src/dynamic/media/registry.h"
#include "src/dynamic/timeline/document.h"
#include "src/dynamic/translate.h"

namespace {

// Kept in lower case because they are compared with stems that have already been lowered.
const char* const BUILT_IN_SUFFIXES[] = {"_proxy", "-proxy", " proxy"};

const Media_Stream* _first_video(const Media_File* m) {
  for (int32_t i = 0; i < m->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    if (m->streams[i].kind == Media_Stream_Kind::video) return &m->streams[i];
  }
  return nullptr;
}

// The acquiring load makes the fields the loader wrote before its releasing store visible here. A
// file that is merely at `success` does not count yet.
bool _done(const Media_File* m) { return m->load_state.load(std::memory_order_acquire) == Media_Load_State::done; }

bool _ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string _lower(std::string_view s) {
  std::string out(s);
  // `tolower` is undefined for negative values, so bytes above 127 must go through `unsigned
  // char`.
  for (char& c : out) c = (char)std::tolower((unsigned char)c);
  return out;
}

bool _name_has_suffix(Media_Jobs* jobs, Asset_Hash media) {
  bool stripped = false;
  proxy_name_key(&jobs->project->document.proxy_suffixes, media_file_name(jobs, media), &stripped);
  return stripped;
}

// Scales a manual transform's scale, keyframes included, so the clip keeps
// its size on screen when its picture gets `factor` times wider.
void _keep_manual_scale(Timeline_Document* doc, Clip* clip, float factor) {
  // Only the clip's first effect is examined; a transform further down the list is left as it is.
  if (clip->effect_count <= 0) return;
  Effect* e = effect_get(doc, clip->effects[0]);
  if (!e || e->params.kind != effect_transform) return;
  if (e->params.transform.base_scale != Base_Scale_Mode::manual) return;
  e->params.transform.scale[0] *= factor;
  e->params.transform.scale[1] *= factor;
  const Effect_Schema* schema = effect_schema(effect_transform);
  for (int64_t f = 0; schema && f < schema->field_count; f++) {
    const Effect_Field& field = schema->fields[f];
    if (std::string_view(field.name) != "scale") continue;
    for (int64_t c = 0; c < field.components; c++) {
      Keyframe_Array& keys = e->channels[field.channel + c].keyframes;
      for (int64_t k = 0; k < keys.count; k++) {
        // The value and both of its `dv` fields get the same factor, so the animation curve is
        // scaled as a whole and keeps its shape.
        keys.data[k].value *= factor;
        keys.data[k].in_dv *= factor;
        keys.data[k].out_dv *= factor;
      }
    }
  }
}

}  // namespace

// Gives known media without repeats, in selection order with the focused media last. The fallback
// to the whole project depends on the filtered result, so a selection holding nothing but unknown
// hashes also triggers it.
bool proxy_selection_collect_media(Media_Jobs* jobs, bool all_if_empty, std::vector<Asset_Hash>* out) {
  out->clear();
  std::vector<Asset_Hash> selected;
  if (jobs->editor.media_selection) jobs->editor.media_selection(jobs->editor.user, &selected, nullptr, false);
  const Timeline_Document* t = jobs->project ? jobs->project->timeline : nullptr;
  if (t && t->focused.tag == Selected_Item_Tag::media) selected.push_back(t->focused.media);
  std::unordered_set<Asset_Hash> seen;
  auto add = [&](Asset_Hash h) {
    if (h != 0 && !seen.count(h) && media_lookup(&jobs->services, h)) {
      seen.insert(h);
      out->push_back(h);
    }
  };
  for (Asset_Hash h : selected) add(h);
  if (out->empty() && all_if_empty && jobs->project) {
    const Project_Document& d = jobs->project->document;
    for (int64_t i = 0; i < d.active_media_count; i++) add(d.active_media[i].hash);
  }
  return true;
}

// Turns a selection into sources: a media with a proxy stands for itself, a proxy is replaced by
// its source, and unlinked media are dropped. Selecting both halves of a pair yields the source
// once.
bool proxy_selection_collect_sources(Media_Jobs* jobs, bool all_if_empty, std::vector<Asset_Hash>* out) {
  std::vector<Asset_Hash> media;
  proxy_selection_collect_media(jobs, all_if_empty, &media);
  out->clear();
  Proxy_Sources sources;
  proxy_sources_collect(jobs, &sources);
  std::unordered_set<Asset_Hash> seen;
  for (Asset_Hash h : media) {
    const Media_File* m = media_lookup(&jobs->services, h);
    Asset_Hash source = m && m->proxy != 0 ? h : proxy_sources_find(sources, h);
    if (source != 0 && seen.insert(source).second) out->push_back(source);
  }
  return true;
}

bool media_proxy_link_get(Media_Jobs* jobs, Asset_Hash media, Media_Proxy_Link* out) {
  const Media_File* m = media_lookup(&jobs->services, media);
  if (!m) {
    *out = {};
    return false;
  }
  *out = {m->proxy_role, m->proxy, m->use_proxy};
  return true;
}

// Overwrites the three link fields without validating them or touching clips; an unknown media is
// ignored.
void media_proxy_link_set(Media_Jobs* jobs, Asset_Hash media, const Media_Proxy_Link& link) {
  Media_File* m = media_lookup(&jobs->services, media);
  if (!m) return;
  m->proxy_role = link.role;
  m->proxy = link.proxy;
  m->use_proxy = link.use_proxy;
  asset_cache_touch(jobs->registry);
}

std::string media_file_name(Media_Jobs* jobs, Asset_Hash media) {
  const Media_File* m = media_lookup(&jobs->services, media);
  if (!m) return {};
  size_t slash = m->full_path.find_last_of('/');
  return slash == std::string::npos ? m->full_path : m->full_path.substr(slash + 1);
}

// The size as seen: coded width stretched by the pixel aspect, then turned. Coded 1440x1080 with
// an aspect of 4/3 gives 1920x1080, and with a rotation of 90 gives 1080x1920. Without a video
// stream both sides are 0.
Media_Display_Size media_display_size(const Media_File* media) {
  const Media_Stream* v = _first_video(media);
  if (!v) return {0, 0};
  float aspect = stream_pixel_aspect(v->sample_aspect_num, v->sample_aspect_den);
  float w = (float)v->coded_width * aspect, h = (float)v->coded_height;
  if (v->rotation == 90 || v->rotation == 270) std::swap(w, h);
  return {w, h};
}

Asset_Hash proxy_find_source(Media_Jobs* jobs, Asset_Hash proxy) {
  if (proxy == 0 || !jobs->project) return 0;
  const Project_Document& d = jobs->project->document;
  for (int64_t i = 0; i < d.active_media_count; i++) {
    const Media_File* m = media_lookup(&jobs->services, d.active_media[i].hash);
    if (m && m->proxy == proxy) return d.active_media[i].hash;
  }
  return 0;
}

// One pass over the active media, for callers that look up many proxies. The map is a snapshot, so
// collect it again after links change.
void proxy_sources_collect(Media_Jobs* jobs, Proxy_Sources* out) {
  out->of_proxy.clear();
  if (!jobs->project) return;
  const Project_Document& d = jobs->project->document;
  for (int64_t i = 0; i < d.active_media_count; i++) {
    const Media_File* m = media_lookup(&jobs->services, d.active_media[i].hash);
    if (m && m->proxy != 0) out->of_proxy.emplace(m->proxy, d.active_media[i].hash);  // the first keeps it
  }
}

Asset_Hash proxy_sources_find(const Proxy_Sources& sources, Asset_Hash proxy) {
  // Hash 0 means no media and is never looked up.
  auto it = proxy == 0 ? sources.of_proxy.end() : sources.of_proxy.find(proxy);
  return it == sources.of_proxy.end() ? 0 : it->second;
}

// `stem` must already be lower case. At most one suffix is removed, the built-in ones being tried
// first, and on failure `out` still receives the whole stem.
bool proxy_stem_strip_suffix(const Fixed_List16* project_suffixes, std::string_view stem, std::string* out) {
  for (const char* suffix : BUILT_IN_SUFFIXES) {
    if (_ends_with(stem, suffix)) {
      *out = std::string(stem.substr(0, stem.size() - std::strlen(suffix)));
      return true;
    }
  }
  for (int64_t i = 0; project_suffixes && i < project_suffixes->count && i < 16; i++) {
    const Fixed_List16_Entry& e = project_suffixes->entries[i];
    // The stored length is clamped to 0..32 before it bounds the view, and an empty entry is
    // skipped below because it would match every stem.
    std::string suffix = _lower(std::string_view(e.text, (size_t)std::clamp<int64_t>(e.length, 0, 32)));
    if (!suffix.empty() && _ends_with(stem, suffix)) {
      *out = std::string(stem.substr(0, stem.size() - suffix.size()));
      return true;
    }
  }
  *out = std::string(stem);
  return false;
}

// Reduces a name to the key a source and its proxy share: "Shot.mov" and "Shot_proxy.mp4" both
// give "shot".
std::string proxy_name_key(const Fixed_List16* project_suffixes, std::string_view file_name, bool* stripped) {
  size_t slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name = file_name.substr(slash + 1);
  size_t dot = file_name.find_last_of('.');
  std::string stem = _lower(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
  std::string key;
  bool found = proxy_stem_strip_suffix(project_suffixes, stem, &key);
  // A transcode names its proxy "<stem><suffix>_<8 hex digits>".
  if (!found && stem.size() > 9 && stem[stem.size() - 9] == '_' &&
      std::all_of(stem.end() - 8, stem.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    // "shot_proxy_0012abcd" loses its last 9 characters, then the suffix, leaving "shot".
    found = proxy_stem_strip_suffix(project_suffixes, std::string_view(stem).substr(0, stem.size() - 9), &key);
  }
  // The second attempt may have left a stem without its hex digits in `key`; with no suffix found,
  // the full stem is restored.
  if (!found) key = stem;
  if (stripped) *stripped = found;
  return key;
}

// Matches by position among streams of the same kind, since the two files may number their streams
// differently: the second audio stream maps to the other file's second audio stream. Null when
// `index` is unknown or the other file has too few.
const Media_Stream* proxy_find_matching_stream(const Media_File* media, int32_t index, const Media_File* other) {
  const Media_Stream* s = nullptr;
  int32_t ordinal = 0;
  for (int32_t i = 0; i < media->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    if (media->streams[i].index == index) {
      s = &media->streams[i];
      break;
    }
  }
  if (!s) return nullptr;
  for (int32_t i = 0; i < media->stream_count && &media->streams[i] != s; i++) {
    ordinal += media->streams[i].kind == s->kind;
  }
  for (int32_t i = 0; i < other->stream_count && i < MEDIA_STREAMS_MAX; i++) {
    if (other->streams[i].kind != s->kind) continue;
    if (ordinal-- == 0) return &other->streams[i];
  }
  return nullptr;
}

// `source` and `proxy` are written only on success and `error` only on failure. The order of `a`
// and `b` does not say which is the proxy.
bool proxy_link_validate(Media_Jobs* jobs, Asset_Hash a, Asset_Hash b, Asset_Hash* source, Asset_Hash* proxy,
                         std::string* error) {
  const Media_File* ma = media_lookup(&jobs->services, a);
  const Media_File* mb = media_lookup(&jobs->services, b);
  if (!ma || !mb || !_done(ma) || !_done(mb)) {
    *error = tr("Proxy link: both files must be loaded");
    return false;
  }
  const Media_Stream* va = _first_video(ma);
  if (!va || !_first_video(mb)) {
    *error = tr("Proxy link: both files must contain video");
    return false;
  }
  // Refusing a file that is on either side of a link keeps links one to one and prevents chains.
  if (ma->proxy != 0 || mb->proxy != 0 || proxy_find_source(jobs, a) != 0 || proxy_find_source(jobs, b) != 0) {
    *error = tr("Proxy link: one of the files is already linked");
    return false;
  }
  Media_Display_Size da = media_display_size(ma), db = media_display_size(mb);
  double ratio = ((double)da.width / da.height) / ((double)db.width / db.height);
  // Written as a negated comparison so that a NaN, which zero sizes can produce, is refused too.
  if (!(std::fabs(ratio - 1.0) <= 0.01)) {
    *error = tr("Proxy link: aspect ratios differ");
    return false;
  }
  // Three frames at the average rate of `a`, in microseconds: 25/1 gives 3 x 40000 = 120000.
  // Without a usable rate the limit is 99999.
  int64_t tolerance = va->avg_frame_rate_num >= 1 && va->avg_frame_rate_den >= 1
                          ? 3 * ((int64_t)va->avg_frame_rate_den * 1000000 / va->avg_frame_rate_num)
                          : 99999;
  if (std::llabs(ma->duration_us - mb->duration_us) > tolerance) {
    *error = tr("Proxy link: durations differ");
    return false;
  }
  bool a_is_proxy;
  bool pa = ma->proxy_role == Proxy_Role::proxy, pb = mb->proxy_role == Proxy_Role::proxy;
  bool sa = ma->proxy_role == Proxy_Role::source, sb = mb->proxy_role == Proxy_Role::source;
  // A role held by just one of the files decides. Otherwise the smaller display area is the proxy,
  // then the smaller file, then the name with a suffix; if all of these tie, `b` becomes the
  // proxy.
  if (pa != pb) {
    a_is_proxy = pa;
  } else if (sa != sb) {
    a_is_proxy = sb;
  } else {
    double area_a = (double)da.width * da.height, area_b = (double)db.width * db.height;
    if (area_a != area_b) a_is_proxy = area_a < area_b;
    else if (ma->input.size != mb->input.size) a_is_proxy = ma->input.size < mb->input.size;
    else a_is_proxy = _name_has_suffix(jobs, a) && !_name_has_suffix(jobs, b);
  }
  *source = a_is_proxy ? b : a;
  *proxy = a_is_proxy ? a : b;
  return true;
}

// Takes the proxy first, unlike the outputs of `proxy_link_validate`, and does not check the pair
// itself.
void proxy_link_apply(Media_Jobs* jobs, Asset_Hash proxy, Asset_Hash source) {
  Media_File* s = media_lookup(&jobs->services, source);
  Media_File* p = media_lookup(&jobs->services, proxy);
  if (!s || !p) return;
  Media_Display_Size ds = media_display_size(s), dp = media_display_size(p);
  // A 960 wide proxy of a 1920 wide source gives 0.5: the clip's picture becomes twice as wide, so
  // its manual scale is halved.
  float factor = ds.width > 0 ? dp.width / ds.width : 1.0f;
  bool moved = false;
  Timeline_Document* doc = jobs->project ? jobs->project->timeline : nullptr;
  for (int64_t i = 1; doc && i <= doc->clips.highest_index; i++) {
    if (!fixed_slot_map_is_live(&doc->clips, i)) continue;
    Clip* clip = &doc->clips.records[i];
    if (clip->src != proxy) continue;
    const Media_Stream* match = proxy_find_matching_stream(p, clip->stream_index, s);
    // A clip whose stream has no counterpart in the source stays on the proxy file.
    if (!match) continue;
    clip->src = source;
    clip->stream_index = match->index;
    // The clip carries its own copy of the stream's time base, which must follow the switch to the
    // source's stream.
    clip->time_base_num = match->time_base_num;
    clip->time_base_den = match->time_base_den;
    _keep_manual_scale(doc, clip, factor);
    moved = true;
  }
  if (moved) doc->timeline_revision++;
  s->proxy = proxy;
  s->proxy_role = Proxy_Role::source;
  // Moved clips were showing the proxy, so it stays in use for them; with none moved, the source
  // is read.
  s->use_proxy = moved;
  if (moved) s->stream_tasks_wanted.store(true, std::memory_order_release);
  p->proxy_role = Proxy_Role::proxy;
  asset_cache_touch(jobs->registry);
}

// Tells whether a proxy could be made for the media: loaded, with video, and on neither side of a
// link. `sources` must reflect the current links.
bool proxy_is_eligible(Media_Jobs* jobs, Asset_Hash media, const Proxy_Sources& sources) {
  const Media_File* m = media_lookup(&jobs->services, media);
  return m && _done(m) && m->proxy == 0 && m->proxy_role != Proxy_Role::proxy &&
         proxy_sources_find(sources, media) == 0 && _first_video(m) != nullptr;
}

// Only video clips are redirected; other clips read the file they name. The returned stream can be
// null even when the media is not.
Clip_Stream clip_resolve_stream(const Media_Services* services, const Clip* clip) {
  Media_File* media = media_lookup(services, clip->src);
  if (!media) return {nullptr, nullptr};
  const Media_Stream* stream = media_stream_find(media, clip->stream_index);
  if (clip->type == Clip_Type::video && media->proxy != 0) {
    Media_File* p = media_lookup(services, media->proxy);
    // A proxy also steps in while its source is not loaded, even with `use_proxy` off, but not
    // once its own removal is pending.
    if (p && _done(p) && !p->remove_pending.load(std::memory_order_acquire) && (media->use_proxy || !_done(media))) {
      const Media_Stream* ps = proxy_find_matching_stream(media, clip->stream_index, p);
      // The first video stream is a guess allowed only when the source's stream is unknown too. If
      // the source has the stream and the proxy lacks a match, the source is read.
      if (!ps && !stream) ps = _first_video(p);
      if (ps) return {p, ps};
    }
  }
  return {media, stream};
}
