// The timeline written as one xmeml document: a sequence with every track,
// clip items referencing shared file definitions, fades as transition
// items, speed as Time Remap and transforms as Basic Motion.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "lib/platform/file_write.h"
#include "lib/platform/log.h"
#include "src/dynamic/effects/effect_evaluate.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/project/file.h"
#include "src/dynamic/translate.h"
#include "src/dynamic/xmeml/xmeml.h"

namespace {

// The state of one export. The document grows in `out` and reaches the disk only at the end.
// `file_ids` records which sources already have a full file definition in this document, so it
// must not be carried over to another one. xml_save replaces the defaults of the timebase and size
// before anything is written.
struct Export {
  Xml_State* xml;
  const Timeline_Document* t;
  std::string out;
  std::unordered_map<Asset_Hash, int64_t> file_ids;
  int64_t next_file = 0;
  int64_t timebase = 60;
  int64_t width = 1920, height = 1080;
};

void _line(Export* e, std::string_view s) {
  e->out.append(s);
  e->out.push_back('\n');
}

std::string _num(int64_t v) { return std::to_string(v); }

// to_chars gives the shortest text that reads back as the same float, with a point as decimal sign
// whatever the locale is. Its longest result fits well within the buffer.
std::string _float(float v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

const char* _bool(bool v) { return v ? "TRUE" : "FALSE"; }

std::string _rate(int64_t timebase, bool ntsc) {
  return "<rate><timebase>" + _num(timebase) + "</timebase><ntsc>" + _bool(ntsc) + "</ntsc></rate>";
}

// The pointer and `loaded` are separate answers: a known file that is not loaded still gives its
// name and path, but callers must not read its streams or duration until `loaded` is set.
const Media_File* _media(Export* e, Asset_Hash hash, bool* loaded) {
  *loaded = false;
  const Media_File* m = e->xml->assets ? asset_get_media(e->xml->assets, hash) : nullptr;
  if (m) {
    Media_Load_State s = m->load_state.load(std::memory_order_acquire);
    *loaded = s == Media_Load_State::success || s == Media_Load_State::done;
  }
  return m;
}

// Returns the raw name, so callers have to escape it before it goes into the document.
std::string _file_name(const Media_File* m) {
  if (!m || m->full_path.empty()) return "missing";
  size_t slash = m->full_path.rfind('/');
  return slash == std::string::npos ? m->full_path : m->full_path.substr(slash + 1);
}

// Fades of pictures and ramps of sound are different transition kinds, so the caller's track type
// picks which pair is searched. Handles that do not resolve are skipped and the first match wins.
const Transition* _fade(const Export* e, const Clip* c, bool in, bool video) {
  Transition_Kind want = video ? (in ? Transition_Kind::fade_in : Transition_Kind::fade_out)
                               : (in ? Transition_Kind::ramp_in : Transition_Kind::ramp_out);
  for (int64_t i = 0; i < std::min<int64_t>(c->transition_count, CLIP_MAX_TRANSITIONS); i++) {
    const Transition* tr = transition_get(e->t, c->transitions[i]);
    if (tr && tr->kind == want) return tr;
  }
  return nullptr;
}

const Effect* _first_effect(const Export* e, const Clip* c, Effect_Kind kind) {
  for (int64_t i = 0; i < std::min<int64_t>(c->effect_count, CLIP_MAX_EFFECTS); i++) {
    const Effect* fx = effect_get(e->t, c->effects[i]);
    if (fx && fx->params.kind == kind) return fx;
  }
  return nullptr;
}

// Maps 0..1 to 0..255, rounding to nearest: 0.5 gives 127.5 + 0.5, so 128. The comparison with 0
// is false for NaN, which therefore becomes 0 instead of reaching the integer cast.
int64_t _byte(float v) {
  float c = v > 0 ? std::min(v, 1.0f) : 0.0f;
  return (int64_t)(c * 255.0f + 0.5f);
}

// `start` and `end` are sequence frames, matching the sequence rate written with them. `alignment`
// goes out unescaped, so it has to be a plain literal.
void _transition(Export* e, int64_t start, int64_t end, const char* alignment, bool video) {
  _line(e, "<transitionitem>");
  _line(e, _rate(e->timebase, false));
  _line(e, "<start>" + _num(start) + "</start><end>" + _num(end) + "</end>");
  _line(e, std::string("<alignment>") + alignment + "</alignment>");
  if (video) {
    _line(e, "<effect><name>Cross Dissolve</name><effectid>Cross Dissolve</effectid>");
    _line(e, "<effectcategory>Dissolve</effectcategory><effecttype>transition</effecttype><mediatype>video</mediatype>");
    _line(e, "<wipecode>0</wipecode><wipeaccuracy>100</wipeaccuracy>");
    _line(e, "<startratio>0</startratio><endratio>1</endratio><reverse>FALSE</reverse></effect>");
  } else {
    _line(e, "<effect><name>Cross Fade (+3dB)</name><effectid>KGAudioTransCrossFade</effectid>");
    _line(e, "<effecttype>transition</effecttype><mediatype>audio</mediatype></effect>");
  }
  _line(e, "</transitionitem>");
}

// Converts the first transform effect into one scale, rotation and centre. It reads the effect's
// stored parameters, not its keyframe channels. Without a transform or a master size it writes
// nothing, which also keeps the divisions by the frame size below from dividing by zero.
void _motion(Export* e, const Clip* c) {
  const Effect* fx = _first_effect(e, c, effect_transform);
  Timeline_Document* t = const_cast<Timeline_Document*>(e->t);
  if (!fx || t->master_video_size_x <= 0 || t->master_video_size_y <= 0) return;
  const Effect_Transform& tf = fx->params.transform;
  float W = (float)t->master_video_size_x, H = (float)t->master_video_size_y;
  // These stay zero when no geometry service is set. The scale parameter is then left out, and the
  // centre is worked out as if the layer filled the frame.
  float g[2] = {0, 0}, aspect = 1;
  int32_t rotation = 0;
  const Xml_Services& s = e->xml->services;
  if (s.source_geometry) s.source_geometry(s.user, c, c->timeline_start, g, &aspect, &rotation);
  float sw = g[0] * aspect, sh = g[1];
  // A quarter turn swaps the sides: a 1920x1080 source with rotation 90 is laid out as 1080 wide
  // and 1920 high. The pixel aspect belongs to the stored width, so it follows that side.
  if (rotation == 90 || rotation == 270) {
    sw = g[1];
    sh = g[0] * aspect;
  }
  float fw = W, fh = H;
  bool sized = sw > 0 && sh > 0;
  if (sized) {
    Base_Scale_Mode mode = c->type == Clip_Type::text ? Base_Scale_Mode::manual : tf.base_scale;
    // For a 1080x1920 source in a 1920x1080 frame, fit takes the smaller ratio 0.5625 and gives
    // 607.5x1080, while fill takes the larger 1.778 and gives 1920x3413. Text ignores the stored
    // mode and keeps its own size.
    switch (mode) {
      case Base_Scale_Mode::fit: {
        float k = std::min(W / sw, H / sh);
        fw = sw * k, fh = sh * k;
        break;
      }
      case Base_Scale_Mode::fill: {
        float k = std::max(W / sw, H / sh);
        fw = sw * k, fh = sh * k;
        break;
      }
      case Base_Scale_Mode::stretch: fw = W, fh = H; break;
      default: fw = sw, fh = sh; break;
    }
  }
  float lw = fw * std::fabs(tf.scale[0]) / 100, lh = fh * std::fabs(tf.scale[1]) / 100;
  float ax = tf.anchor[0] / 100, ay = tf.anchor[1] / 100;
  // A negative scale mirrors the layer, so the anchor is measured from the opposite side: an
  // anchor of 20 percent becomes 0.8.
  if (tf.scale[0] < 0) ax = 1 - ax;
  if (tf.scale[1] < 0) ay = 1 - ay;
  // The distance from the anchor to the layer's middle, plus the position, as a fraction of the
  // frame. A 960 wide layer at position 192 in a 1920 frame gives 192 / 1920 = 0.1 with its anchor
  // at 50 percent, and (480 + 192) / 1920 = 0.35 with its anchor at 0.
  float horiz = (lw * 0.5f + tf.pos[0] - lw * ax) / W;
  float vert = (lh * 0.5f + tf.pos[1] - lh * ay) / H;
  _line(e, "<filter><effect>");
  _line(e, "<name>Basic Motion</name><effectid>basic</effectid>");
  _line(e, "<effectcategory>motion</effectcategory><effecttype>motion</effecttype><mediatype>video</mediatype>");
  if (sized) {
    _line(e, "<parameter><parameterid>scale</parameterid><name>Scale</name>");
    // The percentage is relative to the source's own width, not to the fitted one: a 3840 wide
    // source fitted to 1920 at scale 100 is written as 50. The single value is taken from the
    // horizontal axis.
    _line(e, "<valuemin>0</valuemin><valuemax>1000</valuemax><value>" + _float(fw * std::fabs(tf.scale[0]) / sw) +
                 "</value></parameter>");
  }
  if (tf.rotation != 0) {
    _line(e, "<parameter><parameterid>rotation</parameterid><name>Rotation</name>");
    // The stored rotation counts whole turns, so 0.25 is written as 90 degrees.
    _line(e, "<valuemin>-8640</valuemin><valuemax>8640</valuemax><value>" + _float(tf.rotation * 360.0f) +
                 "</value></parameter>");
  }
  _line(e, "<parameter><parameterid>center</parameterid><name>Center</name>");
  _line(e, "<value><horiz>" + _float(horiz) + "</horiz><vert>" + _float(vert) + "</vert></value></parameter>");
  _line(e, "</effect></filter>");
}

// Positions count from 1, separately for video and audio tracks. A clip whose track is in neither
// list reports 1.
int64_t _track_position(const Export* e, const Clip* c) {
  bool audio = c->type == Clip_Type::audio;
  const Track_Handle* list = audio ? e->t->audio_tracks : e->t->video_tracks;
  int64_t n = audio ? e->t->audio_track_count : e->t->video_track_count;
  for (int64_t i = 0; i < n; i++) {
    if (list[i] == c->track) return i + 1;
  }
  return 1;
}

void _link_line(Export* e, const Clip* c) {
  _line(e, "<link><linkclipref>clip-" + _num((int64_t)c->handle) + "</linkclipref><mediatype>" +
               (c->type == Clip_Type::audio ? "audio" : "video") + "</mediatype><trackindex>" +
               _num(_track_position(e, c)) + "</trackindex><clipindex>1</clipindex></link>");
}

// Links a clip to one direct neighbour of its chain: the next one, or the previous one when there
// is no next. For a video and audio pair the video line comes first whichever clip is being
// written, so both items carry the same links in the same order.
void _links(Export* e, const Clip* c) {
  const Clip* partner = nullptr;
  if (c->next) partner = clip_get(e->t, c->next);
  else if (c->prev) partner = clip_get(e->t, c->prev);
  if (!partner) return;
  if (c->type == Clip_Type::audio) {
    _link_line(e, partner);
    _link_line(e, c);
  } else {
    _link_line(e, c);
    _link_line(e, partner);
  }
}

// Writes the full definition of a source, which later items refer to by its number. Without loaded
// media it still writes a valid shell: the sequence rate, a duration of 1 and an empty media
// element.
void _file_block(Export* e, int64_t number, const Media_File* m, bool loaded) {
  int64_t w = 0, h = 0, channels = 0, sample_rate = 0;
  bool still = false, has_video = false, has_audio = false;
  Xmeml_Rate rate = {e->timebase, false};
  if (m && loaded) {
    for (int32_t i = 0; i < std::min(m->stream_count, MEDIA_STREAMS_MAX); i++) {
      const Media_Stream& s = m->streams[i];
      // The first video or picture stream with a width decides the size, and later ones are passed
      // over. Only a real video stream changes the rate; a picture keeps the sequence rate and is
      // marked as a still, which has no duration or timecode.
      if ((s.kind == Media_Stream_Kind::video || s.kind == Media_Stream_Kind::picture) && w <= 0) {
        w = s.coded_width, h = s.coded_height;
        if (s.rotation == 90 || s.rotation == 270) std::swap(w, h);
        if (s.kind == Media_Stream_Kind::video) {
          rate = xmeml_rate_of(s.avg_frame_rate_num, s.avg_frame_rate_den);
          has_video = true;
        } else {
          still = true;
        }
      } else if (s.kind == Media_Stream_Kind::audio && !has_audio) {
        has_audio = true;
        channels = std::max<int64_t>(s.channels, 1);
        sample_rate = s.sample_rate;
      }
    }
  }
  if (!has_video) rate = {e->timebase, false};
  int64_t duration = 1;
  if (m && loaded && m->duration_us > 0) {
    // Microseconds to nanoseconds, held at the maximum where the multiplication would overflow.
    int64_t ns = m->duration_us > INT64_MAX / 1000 ? INT64_MAX : m->duration_us * 1000;
    duration = std::max<int64_t>(xmeml_ns_to_frames(ns, rate.timebase, rate.ntsc), 1);
  }
  _line(e, "<file id=\"file-" + _num(number) + "\">");
  _line(e, "<name>" + xmeml_escape(_file_name(m)) + "</name>");
  if (m && !m->full_path.empty()) _line(e, "<pathurl>" + xmeml_local_to_pathurl(m->full_path) + "</pathurl>");
  _line(e, _rate(rate.timebase, rate.ntsc));
  if (!still) {
    _line(e, "<duration>" + _num(duration) + "</duration>");
    _line(e, "<timecode><string>00:00:00:00</string><displayformat>NDF</displayformat>");
    _line(e, _rate(rate.timebase, rate.ntsc));
    _line(e, "</timecode>");
  }
  _line(e, "<media>");
  if (w > 0) {
    _line(e, "<video>");
    if (!still) _line(e, "<duration>" + _num(duration) + "</duration>");
    _line(e, "<samplecharacteristics><width>" + _num(w) + "</width><height>" + _num(h) +
                 "</height></samplecharacteristics>");
    _line(e, "</video>");
  }
  if (has_audio) {
    _line(e, "<audio><channelcount>" + _num(channels) + "</channelcount>");
    if (sample_rate > 0) {
      _line(e, "<samplecharacteristics><samplerate>" + _num(sample_rate) +
                   "</samplerate><depth>16</depth></samplecharacteristics>");
    }
    _line(e, "</audio>");
  }
  _line(e, "</media>");
  _line(e, "</file>");
}

// Two clocks meet here: `start` and `end` are frames of the sequence, while the in and out points
// are frames of the source at its own rate. That rate comes from the video stream the clip uses;
// audio clips and media that is not loaded use the sequence rate.
void _clip_item(Export* e, const Clip* c, int64_t start, int64_t end) {
  bool loaded = false;
  const Media_File* m = _media(e, c->src, &loaded);
  Xmeml_Rate rate = {e->timebase, false};
  int32_t audio_ordinal = 1;
  if (m && loaded) {
    int32_t audio_seen = 0;
    for (int32_t i = 0; i < std::min(m->stream_count, MEDIA_STREAMS_MAX); i++) {
      const Media_Stream& s = m->streams[i];
      // Counted before other streams are skipped, because the track index is the position among
      // audio streams only. In a file with video, audio, audio, a clip of the third stream gets 2.
      if (s.kind == Media_Stream_Kind::audio) audio_seen++;
      if (s.index != c->stream_index) continue;
      if (c->type == Clip_Type::video && s.kind == Media_Stream_Kind::video) {
        rate = xmeml_rate_of(s.avg_frame_rate_num, s.avg_frame_rate_den);
      }
      if (s.kind == Media_Stream_Kind::audio) audio_ordinal = audio_seen;
    }
  }
  double speed = clip_speed(c);
  // The source time the clip plays through, which differs from its length on the timeline. A 4 s
  // clip at speed 2 covers 8 s; beginning 1 s into a 25 fps source, it runs from frame 25 to frame
  // 225.
  int64_t source = (int64_t)(speed * (double)clip_length(c));
  int64_t in = xmeml_ns_to_frames(c->track_begin_ts, rate.timebase, rate.ntsc);
  int64_t out = xmeml_ns_to_frames(c->track_begin_ts + source, rate.timebase, rate.ntsc);
  _line(e, "<clipitem id=\"clip-" + _num((int64_t)c->handle) + "\">");
  _line(e, "<name>" + xmeml_escape(_file_name(m)) + "</name>");
  _line(e, "<duration>" + _num(out) + "</duration>");
  _line(e, _rate(rate.timebase, rate.ntsc));
  _line(e, "<start>" + _num(start) + "</start><end>" + _num(end) + "</end>");
  _line(e, "<enabled>TRUE</enabled>");
  _line(e, "<in>" + _num(in) + "</in><out>" + _num(out) + "</out>");
  // Only the first item of a source carries the whole definition; later ones hold an empty element
  // with the same id. The number is stored before the block is written, and lookups go by the
  // source's hash, so two clips of one source share one definition.
  auto known = e->file_ids.find(c->src);
  if (known != e->file_ids.end()) {
    _line(e, "<file id=\"file-" + _num(known->second) + "\"/>");
  } else {
    int64_t number = e->next_file++;
    e->file_ids[c->src] = number;
    _file_block(e, number, m, loaded);
  }
  if (c->type == Clip_Type::audio) {
    _line(e, "<sourcetrack><mediatype>audio</mediatype><trackindex>" + _num(audio_ordinal) +
                 "</trackindex></sourcetrack>");
  } else {
    _motion(e, c);
  }
  // Clips at normal speed get no filter. Reverse play is expressed twice, as a negative speed and
  // as the reverse flag: half speed backwards is written as -50.0000 and TRUE.
  if (speed != 1.0 || c->reversed) {
    char value[64];
    std::snprintf(value, sizeof value, "%.4f", speed * 100.0 * (c->reversed ? -1 : 1));
    _line(e, "<filter><effect><name>Time Remap</name><effectid>timeremap</effectid><effectcategory>motion</"
             "effectcategory><effecttype>motion</effecttype><mediatype>video</mediatype>");
    _line(e, std::string("<parameter><parameterid>speed</parameterid><name>speed</name><value>") + value +
                 "</value></parameter>");
    _line(e, std::string("<parameter><parameterid>reverse</parameterid><name>reverse</name><value>") +
                 _bool(c->reversed) + "</value></parameter>");
    _line(e, "</effect></filter>");
  }
  _links(e, c);
  _line(e, "</clipitem>");
}

// An empty result makes the caller leave the font parameter out. A negative stream index names the
// font by its file's stem, which needs no loaded data; otherwise the name is that of the face with
// the same index.
std::string _font_name(Export* e, const Clip* c) {
  Asset* a = (c->src && e->xml->assets) ? asset_get(e->xml->assets, c->src) : nullptr;
  if (!a || a->variant.tag != Asset_Variant_Tag::font) return "";
  if (c->stream_index < 0) return path_stem(a->path);
  // The variant's data is read as a loaded font only once the state says so.
  if (a->state.load(std::memory_order_acquire) != (int64_t)Asset_State::loaded) return "";
  const Loaded_Font_File* f = (const Loaded_Font_File*)a->variant.data;
  for (int32_t i = 0; f && i < std::min(f->face_count, FONT_FILE_FACES_MAX); i++) {
    if (f->faces[i].face_index == c->stream_index) return std::string(f->faces[i].name);
  }
  return "";
}

std::string _color_value(const float rgba[4]) {
  // The array holds red, green, blue, alpha, but alpha is written first.
  return "<value><alpha>" + _num(_byte(rgba[3])) + "</alpha><red>" + _num(_byte(rgba[0])) + "</red><green>" +
         _num(_byte(rgba[1])) + "</green><blue>" + _num(_byte(rgba[2])) + "</blue></value>";
}

// Text and colour clips have no source file, so their in and out points are taken straight from
// the clip and counted in sequence frames, with no speed applied.
void _generator_item(Export* e, const Clip* c, int64_t start, int64_t end) {
  int64_t in = xmeml_ns_to_frames(c->track_begin_ts, e->timebase, false);
  int64_t out = xmeml_ns_to_frames(c->track_end_ts, e->timebase, false);
  bool color = c->type == Clip_Type::color;
  std::string text;
  if (!color && e->xml->services.text_content) {
    e->xml->services.text_content(e->xml->services.user, c, c->timeline_start, &text);
  }
  // Escaped once here and used both as the item's name and as the text parameter; escaping it
  // again would garble characters such as "&".
  std::string name = color ? "Color" : xmeml_escape(text);
  _line(e, "<generatoritem id=\"clip-" + _num((int64_t)c->handle) + "\">");
  _line(e, "<name>" + name + "</name>");
  _line(e, "<duration>" + _num(out) + "</duration>");
  _line(e, _rate(e->timebase, false));
  _line(e, "<start>" + _num(start) + "</start><end>" + _num(end) + "</end>");
  _line(e, "<enabled>TRUE</enabled>");
  _line(e, "<in>" + _num(in) + "</in><out>" + _num(out) + "</out>");
  _line(e, "<alphatype>straight</alphatype>");
  _line(e, "<effect>");
  if (color) {
    // Opaque black stands in when a colour clip has no colour effect.
    float rgba[4] = {0, 0, 0, 1};
    if (const Effect* fx = _first_effect(e, c, effect_intrinsic_color)) {
      std::copy(fx->params.intrinsic_color.color_start, fx->params.intrinsic_color.color_start + 4, rgba);
    }
    _line(e, "<name>Color</name><effectid>Color</effectid><effectcategory>Matte</effectcategory>");
    _line(e, "<effecttype>generator</effecttype><mediatype>video</mediatype>");
    _line(e, "<parameter><parameterid>fillcolor</parameterid><name>Color</name>" + _color_value(rgba) +
                 "</parameter>");
  } else {
    Effect_Intrinsic_Text style = {};
    // The style is evaluated at the clip's first moment, so animated text is written with the look
    // it has there.
    clip_text_intrinsics_evaluate(e->t, c, c->timeline_start, &style);
    std::string font = _font_name(e, c);
    int64_t align = c->text_align == 1 ? 1 : c->text_align == 2 ? 2 : 0;
    // A size that is not finite becomes 0 and the rest is clamped, because casting an out-of-range
    // float to an integer is undefined. The 0.5 added later rounds, so 36.5 is written as 37.
    float size = std::isfinite(style.size) ? std::clamp(style.size, -1e9f, 1e9f) : 0.0f;
    _line(e, "<name>Text</name><effectid>Text</effectid><effectcategory>Text</effectcategory>");
    _line(e, "<effecttype>generator</effecttype><mediatype>video</mediatype>");
    _line(e, "<parameter><parameterid>str</parameterid><name>Text</name><value>" + name + "</value></parameter>");
    if (!font.empty()) {
      _line(e, "<parameter><parameterid>fontname</parameterid><name>Font</name><value>" + xmeml_escape(font) +
                   "</value></parameter>");
    }
    _line(e, "<parameter><parameterid>fontsize</parameterid><name>Size</name><valuemin>0</valuemin><valuemax>1000<"
             "/valuemax><value>" + _num((int64_t)(size + 0.5f)) + "</value></parameter>");
    _line(e, "<parameter><parameterid>fontcolor</parameterid><name>Font Color</name>" + _color_value(style.color) +
                 "</parameter>");
    _line(e, "<parameter><parameterid>alignment</parameterid><name>Alignment</name><valuemin>0</valuemin><valuemax>"
             "2</valuemax><value>" + _num(align) + "</value></parameter>");
  }
  _line(e, "</effect>");
  _motion(e, c);
  _links(e, c);
  _line(e, "</generatoritem>");
}

// Writes one track in time order, each fade beside the clip it belongs to. Clip bounds are turned
// into frames first, since both the choice of alignment and the joining of neighbouring fades
// compare whole frames rather than nanoseconds.
void _track(Export* e, Track_Handle handle, bool video) {
  _line(e, "<track>");
  std::vector<const Clip*> clips;
  fixed_slot_map_each_live(&e->t->clips, [&](int64_t i) {
    const Clip* c = &e->t->clips.records[i];
    if (c->track != handle) return;
    if (video ? c->type != Clip_Type::audio : c->type == Clip_Type::audio) clips.push_back(c);
  });
  // Equal starts are ordered by handle so that the output is repeatable.
  std::sort(clips.begin(), clips.end(), [](const Clip* a, const Clip* b) {
    return a->timeline_start != b->timeline_start ? a->timeline_start < b->timeline_start : a->handle < b->handle;
  });
  size_t n = clips.size();
  std::vector<int64_t> S(n), E(n);
  // Marks clips whose fade-in was already written as part of a transition shared with the clip
  // before.
  std::vector<bool> in_written(n, false);
  auto frames = [&](int64_t ns) { return xmeml_ns_to_frames(ns, e->timebase, false); };
  for (size_t k = 0; k < n; k++) {
    S[k] = frames(clips[k]->timeline_start);
    // The length is converted on its own and is at least 1, so even a clip shorter than a frame
    // keeps an end after its start.
    E[k] = S[k] + std::max<int64_t>(frames(clip_length(clips[k])), 1);
  }
  auto fade_frames = [&](const Transition* tr, const Clip* c, int64_t length) {
    int64_t d = frames(std::min(tr->duration_ns, clip_length(c)));
    // A fade lasts at least one frame and no longer than its clip.
    return std::clamp<int64_t>(d, 1, std::max<int64_t>(length, 1));
  };
  for (size_t k = 0; k < n; k++) {
    const Clip* c = clips[k];
    int64_t L = E[k] - S[k];
    int64_t d_in = 0;
    if (const Transition* fi = _fade(e, c, true, video)) {
      // Computed even when the fade-in was already written, because the fade-out below must still
      // stay clear of it.
      d_in = fade_frames(fi, c, L);
      if (!in_written[k]) {
        bool joined = k > 0 && E[k - 1] == S[k];
        _transition(e, S[k], S[k] + d_in, joined ? "start" : "start-black", video);
      }
    }
    if (c->type == Clip_Type::text || c->type == Clip_Type::color) _generator_item(e, c, S[k], E[k]);
    else _clip_item(e, c, S[k], E[k]);
    const Transition* fo = _fade(e, c, false, video);
    if (!fo) continue;
    int64_t d_out = fade_frames(fo, c, L);
    bool next_joined = k + 1 < n && S[k + 1] == E[k];
    const Transition* next_in = next_joined ? _fade(e, clips[k + 1], true, video) : nullptr;
    int64_t L2 = next_joined ? E[k + 1] - S[k + 1] : 0;
    // Touching clips with a fade-out and a fade-in share one centred transition of the longer
    // duration. With a cut at frame 100 and fades of 10 and 20 frames it runs from 90 to 110. It
    // may not begin inside this clip's own fade-in or end after the next clip.
    if (next_joined && next_in && L2 >= 1) {
      int64_t d2 = fade_frames(next_in, clips[k + 1], L2);
      int64_t dur = std::max(d_out, d2);
      int64_t ts = std::max(E[k] - dur / 2, S[k] + d_in);
      int64_t te = std::min(ts + dur, E[k + 1]);
      // When no room is left, the flag stays unset and the next clip writes its fade-in itself.
      if (ts < te) {
        _transition(e, ts, te, "center", video);
        in_written[k + 1] = true;
      }
    } else {
      // The fade-in has priority over the fade-out. In a 10 frame clip with 6 frames in and 8 out,
      // the fade-out begins at 6 instead of 2; if the fade-in fills the clip, no fade-out is
      // written.
      int64_t ts = std::max(E[k] - d_out, S[k] + d_in);
      if (ts < E[k]) _transition(e, ts, E[k], next_joined ? "end" : "end-black", video);
    }
  }
  const Track* tr = track_get(e->t, handle);
  // A track handle that does not resolve is written as neither enabled nor locked.
  _line(e, std::string("<enabled>") + _bool(tr && (tr->flags & track_active)) + "</enabled><locked>" +
               _bool(tr && (tr->flags & track_locked)) + "</locked>");
  _line(e, "</track>");
}

}  // namespace

// Builds the complete document in memory, then writes it in one call, so the target is not touched
// before the text is finished. The user is told the outcome either way; the reason for a failure
// goes only to the log.
bool xml_save(Xml_State* xml, const std::string& path) {
  Export e;
  e.xml = xml;
  e.t = xml->project->timeline;
  const Timeline_Document* t = e.t;
  // This fallback serves the format block only: _motion reads the document's own size and writes
  // nothing when it is unset.
  e.width = t->master_video_size_x < 1 ? 1920 : t->master_video_size_x;
  e.height = t->master_video_size_y < 1 ? 1080 : t->master_video_size_y;
  e.timebase = t->sequence_timebase < 1 ? 60 : t->sequence_timebase;
  int64_t sample_rate = xml->project->document.audio_sample_rate;
  if (sample_rate < 1) sample_rate = 48000;

  int64_t duration = 0;
  fixed_slot_map_each_live(&t->clips, [&](int64_t i) {
    const Clip& c = t->clips.records[i];
    // 128 bits, because timebase times nanoseconds can leave 64 bits: at 60 fps that happens for
    // ends past about 1.5e17 ns. Half a second's worth is added to round to the nearest frame, so
    // an end of 1.508 s, or 90.48 frames, gives 90.
    __int128 end = (__int128)c.timeline_start + clip_length(&c);
    __int128 f = ((__int128)e.timebase * end + 500'000'000) / 1'000'000'000;
    if (f > duration) duration = f > INT64_MAX ? INT64_MAX : (int64_t)f;
  });
  // the file name without folder and last extension (".xml" alone leaves nothing)
  std::string_view base = path;
  if (size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  // Only the last extension is cut: "a/cut.v2.xml" gives "cut.v2".
  if (size_t dot = base.rfind('.'); dot != std::string_view::npos) base = base.substr(0, dot);
  std::string name = xmeml_escape(base);
  if (name.empty()) name = "tarno export";

  e.out.reserve(size_t(1) << 16);
  _line(&e, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  _line(&e, "<!DOCTYPE xmeml>");
  _line(&e, "<xmeml version=\"5\"><sequence>");
  _line(&e, "<name>" + name + "</name>");
  _line(&e, "<duration>" + _num(duration) + "</duration>");
  _line(&e, _rate(e.timebase, false));
  _line(&e, "<media>");
  _line(&e, "<video>");
  _line(&e, "<format><samplecharacteristics>");
  _line(&e, "<width>" + _num(e.width) + "</width><height>" + _num(e.height) + "</height>");
  _line(&e, "<pixelaspectratio>square</pixelaspectratio>");
  _line(&e, _rate(e.timebase, false));
  _line(&e, "</samplecharacteristics></format>");
  // Video tracks go first, so a source used by both gets its full definition there and the audio
  // items refer back to it.
  for (int64_t i = 0; i < t->video_track_count; i++) _track(&e, t->video_tracks[i], true);
  _line(&e, "</video>");
  _line(&e, "<audio>");
  _line(&e, "<format><samplecharacteristics>");
  _line(&e, "<depth>16</depth><samplerate>" + _num(sample_rate) + "</samplerate>");
  _line(&e, "</samplecharacteristics></format>");
  for (int64_t i = 0; i < t->audio_track_count; i++) _track(&e, t->audio_tracks[i], false);
  _line(&e, "</audio>");
  _line(&e, "</media></sequence></xmeml>");

  std::string error;
  bool ok = file_write_replace(path, (const uint8_t*)e.out.data(), e.out.size(), 0644, &error);
  if (!ok) LOG_WARNF(xml->logger, "[xmeml] writing %s failed: %s", path.c_str(), error.c_str());
  std::string message =
      tr_format(ok ? "XML timeline saved to: %s." : TR_NOOP("Failed to save XML timeline to: %s."), path);
  if (xml->services.status_message) xml->services.status_message(xml->services.user, message.c_str());
  return ok;
}
