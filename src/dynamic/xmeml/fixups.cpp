// What an XML import could not finish before its media and fonts loaded:
// each frame, the clips whose file or font is ready get their stream, their
// image type or their place.

#include <algorithm>

#include "src/dynamic/effects/effect.h"
#include "src/dynamic/media/asset.h"
#include "src/dynamic/project/document.h"
#include "src/dynamic/translate.h"
#include "src/dynamic/xmeml/xmeml.h"

namespace {

// One registry lookup and one state read per media and pass: the lists
// hold a fix-up per clip, and a long import has thousands of clips over a
// few files.
struct Seen_Media {
  Asset_Hash hash;
  const Media_File* media;
  Media_Load_State state;
};
// The cap bounds both the linear search and the stack space the table takes in xmeml_apply_fixups.
constexpr size_t SEEN_MEDIA_MAX = 32;

// Finds the entry for a hash or fills a new one. With 32 distinct hashes held, a further one goes
// to `spare`, which the next uncached hash overwrites, so use the result before calling again.
const Seen_Media* _seen_media(Asset_Cache* assets, Asset_Hash hash, Seen_Media* seen, size_t* count,
                              Seen_Media* spare) {
  for (size_t i = 0; i < *count; i++) {
    if (seen[i].hash == hash) return &seen[i];
  }
  Seen_Media* slot = *count < SEEN_MEDIA_MAX ? &seen[(*count)++] : spare;
  slot->hash = hash;
  slot->media = hash && assets ? asset_get_media(assets, hash) : nullptr;
  // The acquire load keeps later reads of the stream list from moving ahead of the state check.
  slot->state = slot->media ? slot->media->load_state.load(std::memory_order_acquire) : Media_Load_State::none;
  return slot;
}

// Constant-time removal that doesn't keep order: the last entry moves into slot i. Callers walk
// from the end down, so the entry moved in has already been visited.
template <typename T>
void _drop(std::vector<T>* list, size_t i) {
  (*list)[i] = list->back();
  list->pop_back();
}

// true when the clip changed
bool _apply_stream(Clip* c, const Media_File* m, int32_t hint) {
  int32_t n = std::min(m->stream_count, MEDIA_STREAMS_MAX);
  // A negative hint asks for the visual stream: the first picture or video in file order wins.
  // Only a picture changes the clip type, and only a video supplies a time base.
  if (hint < 0) {
    for (int32_t i = 0; i < n; i++) {
      const Media_Stream& s = m->streams[i];
      if (s.kind == Media_Stream_Kind::picture) {
        c->type = Clip_Type::image;
        c->stream_index = s.index;
        return true;
      }
      if (s.kind == Media_Stream_Kind::video) {
        c->stream_index = s.index;
        c->time_base_num = s.time_base_num;
        c->time_base_den = s.time_base_den;
        return true;
      }
    }
    return false;
  }
  const Media_Stream* pick = nullptr;
  int32_t seen = 0;
  for (int32_t i = 0; i < n; i++) {
    if (m->streams[i].kind != Media_Stream_Kind::audio) continue;
    pick = &m->streams[i];
    // The hint counts audio streams only, from 0. With a video at 0 and audio at 1 and 2, hint 1
    // picks stream 2; a hint past the end leaves the last audio stream picked.
    if (seen++ == hint) break;
  }
  if (!pick) return false;
  c->stream_index = pick->index;
  return true;
}

}  // namespace

// Safe to call every frame: entries not yet ready stay listed for the next pass. Changes gathered
// over several passes end in one history checkpoint.
void xmeml_apply_fixups(Xml_State* xml) {
  Xml_Import_Fixups* f = &xml->fixups;
  if (f->streams.empty() && f->texts.empty()) return;
  Project_State* project = xml->project;
  Timeline_Document* t = project->timeline;
  bool changed = false, waiting = false;

  Seen_Media seen[SEEN_MEDIA_MAX], spare;
  size_t seen_count = 0;
  for (size_t i = f->streams.size(); i-- > 0;) {
    Xml_Stream_Fixup fix = f->streams[i];
    Clip* c = clip_get(t, fix.clip);
    const Seen_Media* media = c ? _seen_media(xml->assets, c->src, seen, &seen_count, &spare) : nullptr;
    const Media_File* m = media ? media->media : nullptr;
    // Without a clip or a known media there is nothing left to wait for.
    if (!m) {
      _drop(&f->streams, i);
      continue;
    }
    Media_Load_State state = media->state;
    if (state == Media_Load_State::none || state == Media_Load_State::working) {
      waiting = true;
      continue;
    }
    // A failed load keeps its entry but doesn't set `waiting`, so it can't hold back the
    // checkpoint.
    if (state == Media_Load_State::fail) continue;
    // The call stands first so that `||` can't skip it once something has changed.
    changed = _apply_stream(c, m, fix.stream_hint) || changed;
    _drop(&f->streams, i);
  }

  for (size_t i = f->texts.size(); i-- > 0;) {
    Xml_Text_Fixup fix = f->texts[i];
    Clip* c = clip_get(t, fix.clip);
    if (!c || c->type != Clip_Type::text || !c->src) {
      _drop(&f->texts, i);
      continue;
    }
    Asset* font = xml->assets ? asset_get(xml->assets, c->src) : nullptr;
    if (!font || font->variant.tag != Asset_Variant_Tag::font ||
        font->state.load(std::memory_order_acquire) != (int64_t)Asset_State::loaded) {
      continue;
    }
    float size[2] = {0, 0};
    bool measured = xml->services.text_measure &&
                    xml->services.text_measure(xml->services.user, c, c->timeline_start, size);
    if (measured) {
      for (int64_t k = 0; k < std::min<int64_t>(c->effect_count, CLIP_MAX_EFFECTS); k++) {
        Effect* fx = effect_get(t, c->effects[k]);
        if (!fx || fx->params.kind != effect_transform) continue;
        Effect_Transform& tf = fx->params.transform;
        float W = (float)t->master_video_size_x, H = (float)t->master_video_size_y;
        // Turns a centre given as a fraction of the frame into a corner position; 200 is percent
        // times two. With W 1920, centre 0.5, scale 100 and width 400: 960 - 200 = 760.
        tf.pos[0] = fix.centre[0] * W - tf.scale[0] * size[0] / 200.0f;
        tf.pos[1] = fix.centre[1] * H - tf.scale[1] * size[1] / 200.0f;
        changed = true;
        break;
      }
    }
    // Dropped even when measuring failed; the text then keeps the position it has.
    _drop(&f->texts, i);
  }

  if (changed) {
    f->changed = true;
    t->timeline_revision++;
  }
  // `f->changed` outlives the pass: if one clip is fixed now and another media is still loading,
  // the checkpoint waits for the pass that settles the last one.
  if (!waiting && f->changed && f->texts.empty()) {
    f->changed = false;
    _history_checkpoint(project, true, tr("XML import"));
  }
}
